/*
 * Checks how an image's rows are split into chunks and that the threads sharing them run every row
 * exactly once. planRows gives the chunk count, chunk size and thread count; chunksOf turns these
 * into row ranges, and runAndRecord collects the ranges that parallelRows really hands out, so
 * plan and execution can be compared. Ranges are half-open, and a plan with zero chunks means one
 * call on the calling thread. The tests that change process limits or the core mask do so in a
 * child process, which keeps the change away from the other tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

#include "platform/os/os.h"
#include "runtime/registry.h"

using lume::planRows;

namespace {

// The last three fields are the expected plan. All three are zero when the caller runs the rows
// alone.
struct PlanCase {
  int rows;
  unsigned cores;
  int chunks, chunk, threads;
};

// The chunks a plan hands out: [i x chunk, min((i + 1) x chunk, rows)).
std::vector<std::pair<int, int>> chunksOf(int rows, const lume::RowPlan& p) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < p.chunks; ++i) {
    // The product is formed in 64 bits and the end is clamped to rows. For 33 rows in 7 chunks of
    // 5, the last range is [30, 33).
    const long long s = (long long)i * p.chunk, e = std::min<long long>(s + p.chunk, rows);
    out.emplace_back((int)s, (int)e);
  }
  return out;
}

struct Call {
  int y0, y1;
  std::thread::id thread;
};

// Returns the calls sorted by first row, since chunks finish in no fixed order. parallelRows
// returns only after its chunks are done, so the list is complete and can be sorted without the
// lock.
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

TEST(ParallelRows, ChunkPlanCases) {
  // The figures follow from rounding twice. For 33 rows on 8 cores, four rows a chunk allow 33 / 4
  // = 8 chunks; 33 / 8 rounded up is 5 rows each, and 33 / 5 rounded up leaves 7 chunks, hence 7
  // threads. A core count of 0 is planned as 4.
  const PlanCase cases[] = {
      // few rows, one core: the caller alone
      {7, 16, 0, 0, 0}, {0, 16, 0, 0, 0}, {-5, 16, 0, 0, 0}, {64, 1, 0, 0, 0},
      // at least four rows a chunk on average
      {8, 16, 2, 4, 2}, {9, 16, 2, 5, 2}, {12, 16, 3, 4, 3}, {64, 8, 16, 4, 8},
      // four chunks a core
      {1080, 8, 32, 34, 8}, {1080, 2, 8, 135, 2}, {1080, 15, 60, 18, 15}, {100, 0, 15, 7, 4},
      // the last chunk shorter, never empty
      {33, 8, 7, 5, 7}, {1081, 8, 32, 34, 8},
  };
  for (const PlanCase& c : cases) {
    const lume::RowPlan p = planRows(c.rows, c.cores);
    EXPECT_EQ(p.chunks, c.chunks) << c.rows << " rows, " << c.cores << " cores";
    EXPECT_EQ(p.chunk, c.chunk) << c.rows << " rows, " << c.cores << " cores";
    EXPECT_EQ(p.threads, c.threads) << c.rows << " rows, " << c.cores << " cores";
  }
}

TEST(ParallelRows, EveryPlanCoversAllRowsExactlyOnce) {
  // One core is left out because its plan has no chunks and would fail the lower bound of two. The
  // row loop starts at 8 for the same reason.
  for (unsigned cores : {0u, 2u, 3u, 7u, 8u, 15u, 16u, 64u}) {
    for (int rows = 8; rows <= 1200; ++rows) {
      const lume::RowPlan p = planRows(rows, cores);
      const unsigned threads = cores == 0 ? 4u : cores;
      ASSERT_GE(p.chunks, 2) << rows << " rows, " << cores << " cores";
      ASSERT_LE(p.chunks, std::max(2, rows / 4));
      ASSERT_LE((unsigned)p.chunks, threads * lume::kChunksPerThread);
      ASSERT_LE((unsigned)p.threads, threads);
      // No thread is planned without at least one chunk to take.
      ASSERT_LE(p.threads, p.chunks);
      // Each chunk must start where the previous one ended. With no empty chunk and the last end
      // equal to rows, gaps and overlaps are ruled out.
      int next = 0;
      for (const auto& c : chunksOf(rows, p)) {
        ASSERT_EQ(c.first, next) << rows << " rows, " << cores << " cores";
        ASSERT_LT(c.first, c.second) << "empty chunk: " << rows << " rows, " << cores << " cores";
        next = c.second;
      }
      ASSERT_EQ(next, rows) << rows << " rows, " << cores << " cores";
    }
  }
}

TEST(ParallelRows, SmallAndEmptyLaunchesRunOnTheCaller) {
  // The callable is called once even for zero or negative counts, and gets the count unchanged: -3
  // arrives as (0, -3). A row body must therefore accept an end at or below its start.
  for (int rows : {0, -3, 1, 7}) {
    const auto calls = runAndRecord(rows);
    ASSERT_EQ(calls.size(), 1u) << rows;
    EXPECT_EQ(calls[0].y0, 0);
    EXPECT_EQ(calls[0].y1, rows);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  }
}

TEST(ParallelRows, SmallBoxesAfterAQuietSpellRunOnTheCaller) {
  // Once the workers sleep, a 64 x 64 box wakes none of them: every chunk runs on the caller.
  const auto caller = std::this_thread::get_id();
  // Gets the workers running first, so that the pause below tests sleeping workers and not ones
  // that never started.
  lume::parallelRows(1080, 1920, [](int, int) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the workers' spin
  std::mutex m;
  std::vector<std::pair<int, int>> calls;
  bool others = false;
  lume::parallelRows(64, 64, [&](int y0, int y1) {
    std::lock_guard<std::mutex> lock(m);
    calls.emplace_back(y0, y1);
    others |= std::this_thread::get_id() != caller;
  });
  EXPECT_FALSE(others);
  std::sort(calls.begin(), calls.end());
  // Checks coverage only; how many chunks the caller ran is left open.
  int next = 0;
  for (const auto& c : calls) {
    EXPECT_EQ(c.first, next);
    next = c.second;
  }
  EXPECT_EQ(next, 64);
}

TEST(ParallelRows, LargeLaunchesRunEachChunkOfThePlanOnce) {
  // The expected plan must use the same core count as parallelRows, or the ranges would differ on
  // a machine with a restricted mask.
  const unsigned cores = os::allowedCores();
  for (int rows : {8, 9, 33, 100, 1080, 1081}) {
    const auto calls = runAndRecord(rows);
    const auto expected = chunksOf(rows, planRows(rows, cores));
    if (expected.empty()) {  // one allowed core
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
      continue;
    }
    // Asserted because the loop below indexes expected by the position in calls.
    ASSERT_EQ(calls.size(), expected.size()) << rows;
    for (size_t i = 0; i < calls.size(); ++i)
      EXPECT_EQ(std::make_pair(calls[i].y0, calls[i].y1), expected[i]) << rows << " rows, chunk " << i;
  }
}

TEST(ParallelRows, SlowChunksAreSharedOutAcrossThreads) {
  // While one chunk sleeps, the rest of the launch goes on on other threads.
  if (os::allowedCores() < 2) GTEST_SKIP() << "one allowed core";
  std::mutex m;
  std::vector<std::thread::id> seen;
  lume::parallelRows(64, [&](int y0, int) {
    // Sleeps before taking the lock, so the other threads can record themselves in the meantime.
    if (y0 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(m);
    if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
      seen.push_back(std::this_thread::get_id());
  });
  EXPECT_GE(seen.size(), 2u);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
TEST(ParallelRowsDeathTest, RunsEveryRowWhenNoThreadCanStart) {
  // In a fresh process whose address space cannot take another thread stack,
  // no worker starts and the caller runs every chunk itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child allocates hits first and then lowers its address-space limit to the current size
  // plus 1 MiB. Exit codes 3 to 6 tell which step failed.
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::vector<int> hits(1080, 0);
        {
          FILE* f = std::fopen("/proc/self/statm", "r");
          unsigned long pages = 0;
          if (!f || std::fscanf(f, "%lu", &pages) != 1) std::_Exit(3);
          std::fclose(f);
          limit.rlim_cur = (rlim_t)pages * 4096 + (1u << 20);
          if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
        }
        bool thread_failed = false;
        try {
          // Proves that the limit really stops new threads. If this one starts, the child exits
          // with 5, since the launch below would show nothing.
          std::thread([] {}).join();
        } catch (...) {
          thread_failed = true;
        }
        if (!thread_failed) std::_Exit(5);
        lume::parallelRows(1080, [&](int y0, int y1) {
          // Needs no lock, as each row belongs to one chunk and so has a single writer.
          for (int y = y0; y < y1; ++y) ++hits[(size_t)y];
        });
        for (int v : hits)
          if (v != 1) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ParallelRowsDeathTest, CountsTheCoresOfTheProcessMask) {
  // A process pinned to two cores plans for two, whatever the machine has.
  if (os::hardwareThreads() < 2) GTEST_SKIP() << "one hardware thread";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child picks its two cores from the mask it already has, because the system may refuse
  // others. The mask is set before the first launch in this process, so workers start under it.
  EXPECT_EXIT(
      {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0) std::_Exit(3);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int c = 0; c < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++c)
          if (CPU_ISSET(c, &set)) CPU_SET(c, &two);
        if (CPU_COUNT(&two) < 2 || sched_setaffinity(0, sizeof two, &two) != 0) std::_Exit(4);
        if (os::allowedCores() != 2) std::_Exit(5);
        std::vector<int> hits(1080, 0);
        lume::parallelRows(1080, [&](int y0, int y1) {
          for (int y = y0; y < y1; ++y) ++hits[(size_t)y];
        });
        for (int v : hits)
          if (v != 1) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(ParallelRows, LaunchesFromChunksAndFromSeveralThreadsAllFinish) {
  // A chunk that itself runs rows, and several callers at once: every row of
  // every launch runs exactly once.
  constexpr int kCallers = 6, kRows = 64;
  // Sized in full before any thread starts. Each caller has its own vector and each (y, x) pair
  // its own element, so the increments need no lock.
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
  // Joining comes before reading the counts. A nested launch that waited forever for a free worker
  // would hang here.
  for (auto& t : callers) t.join();
  for (const auto& h : hits)
    for (int v : h) ASSERT_EQ(v, 1);
}
