/*
 * Launches small kernels by name through the CPU backend and checks what reaches their pixels, the
 * registry and the error text. The kernels defined here enter the same process-wide registry as
 * the module's own, so the test of the full kernel set skips names by prefix. A launch hands over
 * a type-erased record, and that record, not the grid passed beside it, decides which pixels are
 * written. The error text is kept per thread and lasts until cleared, so tests that read it or
 * provoke it clear it themselves. The band test uses plain launches as the reference for
 * launchRows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include "kernels/device.h"
#include "runtime/backend.h"
#include "runtime/registry.h"

namespace {

// With 8-byte pointers the fields sit at 0, 4, 8, 16 and 20, so pad fills the record to 24 bytes
// and no hidden tail padding is left.
struct FillArgs {
  int32_t width, height;
  uint32_t* dst;
  uint32_t value;
  int32_t pad;
};

// Sits at namespace scope so that captureless callables can reach it. They add 1 and 100, so the
// total tells which ran: 1 the first, 100 the second, 101 both.
int g_calls = 0;

// A step of a launch sequence: each pixel of dst from its own pixel.
struct StepArgs {
  int32_t width, height;
  uint32_t* dst;
  uint32_t mul, add;
};

}  // namespace

// The cast comes before the multiplication, so the row offset is computed in 64 bits and cannot
// overflow an int. The record's width is also the row stride.
LUME_KERNEL(k_test_fill, FillArgs) { a.dst[(int64_t)y * a.width + x] = a.value; }
LUME_KERNEL(k_test_step, StepArgs) {
  uint32_t& p = a.dst[(int64_t)y * a.width + x];
  // Reads and rewrites the same pixel, so a row run twice, skipped or run out of order ends with
  // another value. For pixel (0, 0) holding 1, the steps (3, 1) then (5, 9) give 4 and then 29,
  // while the reverse order gives 14 and then 43. Unsigned arithmetic makes the wrap-around well
  // defined.
  p = p * a.mul + a.add + (uint32_t)(x * 7 + y * 131);
}
// The same rule whose CPU form is not split by rows.
LUME_KERNEL_CPU(k_test_step_whole, StepArgs, stepWhole) {
  uint32_t& p = a.dst[(int64_t)y * a.width + x];
  p = p * a.mul + a.add + (uint32_t)(x * 7 + y * 131);
}
// The whole-image form named in the macro above. It takes its bounds from the record and calls the
// per-pixel body in row order on the calling thread.
static void stepWhole(const void* record) {
  const StepArgs& a = *static_cast<const StepArgs*>(record);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) k_test_step_whole_px(a, x, y);
}

TEST(KernelRegistry, KernelMacroRegistersTheBodyAndTheRecordSize) {
  ASSERT_EQ(lume::kernelRegistry().count("k_test_fill"), 1u);
  EXPECT_EQ(lume::kernelRecordSizes().at("k_test_fill"), sizeof(FillArgs));
  uint32_t px[6] = {};
  FillArgs a{3, 2, px, 7u, 0};
  lume::cpuBackend()->launch("k_test_fill", &a, sizeof a, 3, 2);
  for (uint32_t v : px) EXPECT_EQ(v, 7u);
}

// Three records meet the same 3 x 2 grid: one without rows, one without columns and one of 2 x 1.
// The first two must leave all six pixels at 1.
TEST(KernelRegistry, ALaunchIgnoresItsGridAndFollowsTheRecord) {
  uint32_t px[6] = {1, 1, 1, 1, 1, 1};
  FillArgs none{3, 0, px, 9u, 0};
  lume::cpuBackend()->launch("k_test_fill", &none, sizeof none, 3, 2);
  FillArgs narrow{0, 2, px, 9u, 0};
  lume::cpuBackend()->launch("k_test_fill", &narrow, sizeof narrow, 3, 2);
  for (uint32_t v : px) EXPECT_EQ(v, 1u);
  FillArgs part{2, 1, px, 5u, 0};  // the record's size wins over a larger grid
  lume::cpuBackend()->launch("k_test_fill", &part, sizeof part, 3, 2);
  EXPECT_EQ(px[0], 5u);
  EXPECT_EQ(px[1], 5u);
  // The first pixel past the 2 x 1 record, still 1 although the grid would have included it.
  EXPECT_EQ(px[2], 1u);
}

TEST(KernelRegistry, RegisteringANameTwiceKeepsTheLaterCallable) {
  // Taken first so that the check holds however many kernels are already registered. Two
  // registrations of one name must add a single entry.
  const size_t before = lume::kernelRegistry().size();
  lume::KernelReg first("k_test_twice", [](const void*) { g_calls += 1; }, 8);
  lume::KernelReg second("k_test_twice", [](const void*) { g_calls += 100; }, 16);
  EXPECT_EQ(lume::kernelRegistry().size(), before + 1);
  EXPECT_EQ(lume::kernelRecordSizes().at("k_test_twice"), 16u);
  g_calls = 0;
  int32_t rec[2] = {1, 1};
  lume::cpuBackend()->launch("k_test_twice", rec, sizeof rec, 1, 1);
  EXPECT_EQ(g_calls, 100);
}

TEST(CpuBackend, AMissingKernelLeavesItsTargetAndSaysSoOncePerLaunch) {
  auto* cpu = static_cast<lume::CpuBackend*>(lume::cpuBackend());
  // An earlier test on this thread may have left an error behind.
  cpu->clearError();
  uint32_t px[2] = {3, 4};
  // The fill value 0 differs from both pixels, so a launch that wrote anything would show.
  FillArgs a{2, 1, px, 0u, 0};
  testing::internal::CaptureStderr();
  cpu->launch("k_no_such_kernel", &a, sizeof a, 2, 1);
  // Repeated to show that the message is not suppressed after its first appearance.
  cpu->launch("k_no_such_kernel", &a, sizeof a, 2, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "TANDRELL FX: missing kernel k_no_such_kernel\nTANDRELL FX: missing kernel k_no_such_kernel\n");
  EXPECT_EQ(px[0], 3u);
  EXPECT_EQ(px[1], 4u);
  EXPECT_EQ(cpu->lastError(), "no kernel k_no_such_kernel");

  // The failure belongs to the thread that launched.
  std::string other = "unset";
  // Joining before the comparison makes the write to other visible here and keeps the captured
  // locals alive while the thread runs.
  std::thread([&] { other = cpu->lastError(); }).join();
  EXPECT_EQ(other, "");

  cpu->clearError();
  EXPECT_EQ(cpu->lastError(), "");
  lume::cpuBackend()->launch("k_test_fill", &a, sizeof a, 2, 1);
  EXPECT_EQ(cpu->lastError(), "") << "a good launch reports nothing";
}

TEST(CpuBackend, HostMemoryOperations) {
  lume::Backend* cpu = lume::cpuBackend();
  EXPECT_FALSE(cpu->isGpu());
  // Repeated calls give the same backend object, which is why other tests can fetch it anew for
  // each launch.
  EXPECT_EQ(cpu, lume::cpuBackend());
  void* zero = cpu->alloc(0);
  EXPECT_NE(zero, nullptr) << "an empty block is not a failure";
  cpu->release(zero, 0);
  float src[4] = {1, 2, 3, 4}, dst[4] = {};
  void* block = cpu->alloc(sizeof src);
  // Asserted, not just expected, because the copies below go through this pointer.
  ASSERT_NE(block, nullptr);
  cpu->upload(block, src, sizeof src);
  cpu->sync();
  cpu->download(dst, block, sizeof dst);
  cpu->release(block, sizeof src);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[i], src[i]);
}

// Every module registers the same 84 kernels: the shared ones, each look's and
// the families no look launches, and one more, ECHOLOT's resolve of its
// fixed-point additive splats (which keeps them the same on every run).
// Registration is by name, so the registry's order is that of the names; what
// must hold is the set.
TEST(KernelRegistry, HoldsTheEightyFourKernelsOfEveryModule) {
  const std::set<std::string> table = {
      "k_import", "k_export", "k_sig", "k_h2f", "k_copyf",
      "k_slit", "k_echo", "k_split", "k_motion", "k_stut", "k_finish", "k_blocks", "k_strip", "k_contact",
      "k_lums", "k_bm", "k_coh", "k_meltinit", "k_warp", "k_bits", "k_meltfinal",
      "k_cells", "k_quant", "k_edge", "k_display", "k_small",
      "k_blur", "k_text",
      "k_gcell", "k_gstats", "k_gtone", "k_ggrow", "k_gmap", "k_grender", "k_gfx",
      "k_fsense", "k_fchroma", "k_ftape", "k_fdct", "k_fidct", "k_fdisplay", "k_fglow", "k_fview",
      "k_opwarp", "k_opdebug",
      "k_tscore", "k_tgrade", "k_tline", "k_trect", "k_tring", "k_tmark", "k_ttext", "k_tcomp", "k_tclear",
      "k_shard", "k_shardfin",
      "k_sdown", "k_sclear", "k_ssplat", "k_scomp", "k_sglowsrc",
      "k_signal", "k_grprep", "k_grdown", "k_grblur", "k_grcomp", "k_grfin", "k_y2prep", "k_y2k", "k_y2hot", "k_y2fin",
      "k_crtdown", "k_crtsig", "k_crtbeam", "k_crtfin", "k_crthud", "k_crtbox", "k_crtlink", "k_mtapply", "k_mtglow",
      "k_mtfin", "k_facet", "k_facetfin", "k_facet3"};
  // A set silently drops duplicates, so a name typed twice above would show up here as a count
  // below 84.
  ASSERT_EQ(table.size(), 84u);
  const std::set<std::string> added = {"k_sfix"};
  for (const std::string& name : added) EXPECT_EQ(lume::kernelRegistry().count(name), 1u) << name;
  for (const std::string& name : table) EXPECT_EQ(lume::kernelRegistry().count(name), 1u) << name << " is not registered";
  for (const auto& [name, body] : lume::kernelRegistry()) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (name.rfind("k_test_", 0) == 0 || name.rfind("k_bench_", 0) == 0) continue;  // this test program's own
    // The reverse direction of the two loops above: a registered name must be in exactly one of
    // the sets. A name in both would sum to 2 and fail, as would a stray one with 0.
    EXPECT_EQ(table.count(name) + added.count(name), 1u) << name << " is registered but not one of the module's kernels";
  }
}

// A sequence of launches in bands gives every pixel the value of the
// launches one after the other, fills each row it reads exactly once before
// the first launch reads it, and hands each row over exactly once, after the
// last launch has written it.
TEST(CpuBackend, LaunchRowsRunsTheSequenceBandByBand) {
  struct Case {
    const char* what;
    int w, h;
    // With an unknown name here, the expected image is that of the first launch alone.
    const char* second;  // the second launch's kernel
    // When it is less than h, the rows below it get only the first launch: with 16 of 17 rows, row
    // 16 keeps the first step's result.
    int recordHeight;    // of the second record
  };
  const Case cases[] = {
      {"1 x 1", 1, 1, "k_test_step", 1},
      {"odd sizes, bands of many rows", 37, 101, "k_test_step", 101},
      {"rows wider than a band", 20000, 9, "k_test_step", 9},
      {"a launch without row body", 53, 29, "k_test_step_whole", 29},
      {"a record of another grid", 31, 17, "k_test_step", 16},
      {"an unknown kernel", 13, 11, "k_no_such_kernel", 11},
  };
  auto* cpu = static_cast<lume::CpuBackend*>(lume::cpuBackend());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = (size_t)c.w * c.h;
    // The filler in got makes a row that was never filled differ from the expected result.
    std::vector<uint32_t> start(n), want(n), got(n, 0xDEADBEEFu);
    // The multiplier is odd, so the products stay distinct after truncation to 32 bits and a row
    // copied to the wrong place is noticed.
    for (size_t i = 0; i < n; ++i) want[i] = start[i] = (uint32_t)(i * 2654435761u);
    testing::internal::CaptureStderr();
    StepArgs first{c.w, c.h, want.data(), 3u, 1u}, second{c.w, c.recordHeight, want.data(), 5u, 9u};
    cpu->launch("k_test_step", &first, sizeof first, c.w, c.h);
    cpu->launch(c.second, &second, sizeof second, c.w, c.h);
    // The launch sequence holds pointers to these two records, so changing dst here moves the same
    // work from want to got.
    first.dst = second.dst = got.data();
    const lume::KernelLaunch seq[] = {{"k_test_step", &first, sizeof first}, {c.second, &second, sizeof second}};
    // The callbacks may run on several threads. This lock guards both counters and the final flag.
    std::mutex m;
    std::vector<int> filled((size_t)c.h, 0), handed((size_t)c.h, 0);
    bool final = true;
    const auto fill = [&](int y0, int y1) {
      std::lock_guard<std::mutex> lock(m);
      for (int y = y0; y < y1; ++y) ++filled[(size_t)y];
      std::copy(start.begin() + (ptrdiff_t)y0 * c.w, start.begin() + (ptrdiff_t)y1 * c.w,
                got.begin() + (ptrdiff_t)y0 * c.w);
    };
    cpu->launchRows(seq, 2, c.w, c.h, fill, [&](int y0, int y1) {
      std::lock_guard<std::mutex> lock(m);
      for (int y = y0; y < y1; ++y) {
        ++handed[(size_t)y];
        // Compares at the moment of hand-over. A comparison after launchRows returns would miss a
        // row handed over too early and finished later.
        for (int x = 0; x < c.w; ++x) final = final && got[(size_t)y * c.w + x] == want[(size_t)y * c.w + x];
      }
    });
    testing::internal::GetCapturedStderr();
    // The unknown kernel leaves an error on this thread, which must not reach the next case or
    // test.
    cpu->clearError();
    EXPECT_EQ(got, want);
    EXPECT_TRUE(final) << "a row was handed over before its last launch";
    EXPECT_EQ(filled, std::vector<int>((size_t)c.h, 1));
    EXPECT_EQ(handed, std::vector<int>((size_t)c.h, 1));
  }
  // Without anyone to hand rows to, and with no launches at all.
  uint32_t px[6] = {1, 2, 3, 4, 5, 6};
  StepArgs one{3, 2, px, 2u, 0u};
  const lume::KernelLaunch only[] = {{"k_test_step", &one, sizeof one}};
  cpu->launchRows(only, 1, 3, 2, nullptr, nullptr);
  EXPECT_EQ(px[0], 2u);
  // Pixel (2, 1) starts at 6: 6 * 2 + 0 + 2 * 7 + 131 = 157.
  EXPECT_EQ(px[5], 12u + 2 * 7 + 131);
  int rows = 0;
  // Even with nothing to launch, both rows are still handed over.
  cpu->launchRows(nullptr, 0, 3, 2, nullptr, [&](int y0, int y1) { rows += y1 - y0; });
  EXPECT_EQ(rows, 2);
}
