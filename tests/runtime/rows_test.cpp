#include <gtest/gtest.h>

#include "runtime/registry.h"

using lume::planRows;

struct PlanCase {
  int rows;
  unsigned hc;
  int workers;
  int chunk;
};

TEST(ParallelRows, ChunkPlanFollowsTheWorkedCases) {
  const PlanCase cases[] = {
      {8, 16, 2, 4}, {1080, 8, 8, 135}, {33, 8, 8, 5}, {100, 0, 4, 25}, {7, 16, 0, 0},
      {0, 16, 0, 0}, {-5, 16, 0, 0},    {64, 1, 0, 0}, {8, 0, 2, 4},
  };
  for (const PlanCase& c : cases) {
    const lume::RowPlan p = planRows(c.rows, c.hc);
    EXPECT_EQ(p.workers, c.workers) << c.rows << " rows, " << c.hc << " threads";
    EXPECT_EQ(p.chunk, c.chunk) << c.rows << " rows, " << c.hc << " threads";
  }
}
