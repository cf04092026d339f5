#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/os.h"
#include "runtime/registry.h"

using lume::planRows;

namespace {

struct PlanCase {
  int rows;
  unsigned hc;
  int workers;
  int chunk;
};

// The chunks a plan hands out: [i x chunk, min((i + 1) x chunk, rows)), empty ones dropped.
std::vector<std::pair<int, int>> chunksOf(int rows, const lume::RowPlan& p) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < p.workers; ++i) {
    const long long s = (long long)i * p.chunk, e = std::min<long long>(s + p.chunk, rows);
    if (s < e) out.emplace_back((int)s, (int)e);
  }
  return out;
}

struct Call {
  int y0, y1;
  std::thread::id thread;
};

std::vector<Call> runAndRecord(int rows) {
  std::mutex m;
  std::vector<Call> calls;
  lume::parallelRows(rows, [&](int y0, int y1) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back({y0, y1, std::this_thread::get_id()});
  });
  std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.y0 < b.y0; });
  return calls;
}

}  // namespace

TEST(ParallelRows, ChunkPlanFollowsTheWorkedCases) {
  const PlanCase cases[] = {
      {8, 16, 2, 4}, {1080, 8, 8, 135}, {33, 8, 8, 5}, {100, 0, 4, 25}, {7, 16, 0, 0},
      {0, 16, 0, 0}, {-5, 16, 0, 0},    {64, 1, 0, 0}, {8, 0, 2, 4},    {8, 2, 2, 4},
      {11, 2, 2, 6}, {12, 16, 3, 4},    {9, 0, 2, 5},  {1080, 15, 15, 72},
  };
  for (const PlanCase& c : cases) {
    const lume::RowPlan p = planRows(c.rows, c.hc);
    EXPECT_EQ(p.workers, c.workers) << c.rows << " rows, " << c.hc << " threads";
    EXPECT_EQ(p.chunk, c.chunk) << c.rows << " rows, " << c.hc << " threads";
  }
  // 33 rows on 8 threads: seven chunks, the last [30, 33), no eighth.
  const auto chunks = chunksOf(33, planRows(33, 8));
  ASSERT_EQ(chunks.size(), 7u);
  EXPECT_EQ(chunks.back(), std::make_pair(30, 33));
}

TEST(ParallelRows, EveryPlanCoversAllRowsExactlyOnce) {
  for (unsigned hc : {0u, 2u, 3u, 7u, 8u, 15u, 16u, 64u}) {
    for (int rows = 8; rows <= 1200; ++rows) {
      const lume::RowPlan p = planRows(rows, hc);
      ASSERT_GE(p.workers, 2) << rows << " rows, " << hc << " threads";
      ASSERT_LE(p.workers, rows / 4);
      ASSERT_LE((unsigned)p.workers, hc == 0 ? 4u : hc);
      int next = 0;
      for (const auto& c : chunksOf(rows, p)) {
        ASSERT_EQ(c.first, next) << rows << " rows, " << hc << " threads";
        next = c.second;
      }
      ASSERT_EQ(next, rows) << rows << " rows, " << hc << " threads";
    }
  }
}

TEST(ParallelRows, SmallAndEmptyLaunchesRunOnTheCaller) {
  for (int rows : {0, -3, 1, 7}) {
    const auto calls = runAndRecord(rows);
    ASSERT_EQ(calls.size(), 1u) << rows;
    EXPECT_EQ(calls[0].y0, 0);
    EXPECT_EQ(calls[0].y1, rows);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  }
}

TEST(ParallelRows, LargeLaunchesRunTheirPlanOnWorkerThreads) {
  const unsigned hc = os::hardwareThreads();
  for (int rows : {8, 9, 33, 100, 1080, 1081}) {
    const auto calls = runAndRecord(rows);
    const auto expected = chunksOf(rows, planRows(rows, hc));
    if (expected.empty()) {  // a one-thread machine
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
      continue;
    }
    ASSERT_EQ(calls.size(), expected.size()) << rows;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(std::make_pair(calls[i].y0, calls[i].y1), expected[i]) << rows << " rows, chunk " << i;
      EXPECT_NE(calls[i].thread, std::this_thread::get_id()) << "the caller runs no chunk";
    }
  }
}

TEST(ParallelRows, LaunchesFromChunksAndFromSeveralThreadsAllFinish) {
  // A chunk that itself runs rows, and several callers at once: every row of
  // every launch runs exactly once.
  constexpr int kCallers = 6, kRows = 64;
  std::vector<std::vector<int>> hits(kCallers, std::vector<int>(kRows * kRows, 0));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&, c] {
      lume::parallelRows(kRows, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          lume::parallelRows(kRows, [&, y](int x0, int x1) {
            for (int x = x0; x < x1; ++x) ++hits[c][(size_t)y * kRows + x];
          });
      });
    });
  for (auto& t : callers) t.join();
  for (const auto& h : hits)
    for (int v : h) ASSERT_EQ(v, 1);
}
