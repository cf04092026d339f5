// CPU bodies and registration of the SLURRY kernels, and the CPU melt walk.
#include "looks/slurry/slurry_kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "looks/slurry/slurry.h"
#include "runtime/registry.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace lume {

int32_t warpReachRows(const WarpArgs& a) {
  const int32_t all = a.height > 0 ? a.height : 0;
  if (!a.motion || a.gridWidth <= 0 || a.gridHeight <= 0) return all;
  // The largest vertical motion of the field: every vector a pixel blends
  // comes from it.
  double d = 0.0;
  const int64_t n = (int64_t)a.gridWidth * a.gridHeight;
  for (int64_t i = 0; i < n; ++i) {
    const double v = std::fabs((double)a.motion[i].dy);
    if (v != v) return all;  // a vector that is not a number sends its pixels to the first row
    d = std::max(d, v);
  }
  // The bilinear blend stays within the vectors it blends; pulling toward the
  // own block by a hardness outside 0 .. 1 reaches beyond them.
  const double h = a.hardness;
  double reach = (h >= 0.0 && h <= 1.0) ? d : d * (1.0 + 2.0 * std::fabs(h));
  reach *= std::fabs((double)a.step) * std::fabs((double)a.push);
  const double scale = std::fabs((double)a.scale);
  if (a.selfFlow > 0.0f) {
    // A flow angle that is not a number turns the push into one (read from the first row).
    if (!std::isfinite(a.time) || !std::isfinite(a.flowScale)) return all;
    reach += 2.5 * a.selfFlow * scale + 2.0 * a.selfFlow * std::fabs((double)a.tilt) * scale;
  }
  if (a.runDown > 0.0f) reach += 7.5 * scale * std::min(a.runDown, 1.5f);
  if (a.crack > 0.0f) reach += std::fabs((double)a.range) * std::fabs((double)a.step);
  // Room for the float arithmetic's rounding and for the half-pixel rounding
  // of the sample position.
  reach = reach * 1.001 + 2.0;
  if (!(reach < (double)all)) return all;
  return (int32_t)std::ceil(reach);
}

int32_t finalReachRows(const MeltFinalArgs& f) {
  const int32_t all = f.height > 0 ? f.height : 0;
  // A mirrored lower half reads rows above its own.
  if (!(f.offsetLength > 0.01f)) return 0;
  const double reach = std::fabs((double)f.offsetY) + 2.0;  // and the rounding of the offset position
  if (!(reach < (double)all)) return all;
  return (int32_t)std::ceil(reach);
}

namespace {

constexpr int kWalkBandRows = 8;
// How many bands a step may run ahead of the step after it beyond the rows
// that one reads: enough that every thread finds a band to work on, few
// enough that the rows between the steps stay in the caches.
constexpr int kWalkSlack = 3;

inline void walkRelax() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
  _mm_pause();
#endif
}

// The bands of every stage (the seed, then the steps), claimed by the threads
// of one walk. A band of a stage may start once the stage before it has
// finished every band up to `reach` bands below it, and while it lies fewer
// than `window` bands ahead of the finished bands of the stage after it.
class Walk {
 public:
  Walk(const MeltInitArgs* seed, const MeltWalkStep* steps, int32_t count, const MeltFinalArgs* finish)
      : seed_(seed), steps_(steps), finish_(finish), count_(count), stages_(count + (seed ? 1 : 0) + (finish ? 1 : 0)) {
    const int32_t W = seed ? seed->width : steps[0].warp.width;
    const int32_t H = seed ? seed->height : steps[0].warp.height;
    width_ = W;
    height_ = H;
    // Every step's column values, worked out once for all its bands.
    cols_.resize((size_t)count * W);
    for (int32_t k = 0; k < count; ++k)
      for (int32_t x = 0; x < W; ++x) cols_[(size_t)k * W + x] = warpCol(steps[k].warp, x);
    bands_ = (H + kWalkBandRows - 1) / kWalkBandRows;
    // One reach for every step: a step then never writes rows of a picture
    // that the step before it still has to read.
    int32_t rows = 0;
    for (int32_t k = 0; k < count; ++k) rows = std::max(rows, warpReachRows(steps[k].warp));
    if (finish) rows = std::max(rows, finalReachRows(*finish));
    reach_ = std::min(bands_, (rows + kWalkBandRows - 1) / kWalkBandRows);
    window_ = reach_ + 1 + kWalkSlack;
    next_ = std::make_unique<std::atomic<int>[]>(stages_);
    finished_ = std::make_unique<std::atomic<int>[]>(stages_);
    done_ = std::make_unique<std::atomic<uint8_t>[]>((size_t)stages_ * bands_);
    for (int s = 0; s < stages_; ++s) {
      next_[s].store(0);
      finished_[s].store(0);
    }
    for (size_t i = 0; i < (size_t)stages_ * bands_; ++i) done_[i].store(0);
  }

  int stages() const { return stages_; }
  int bands() const { return bands_; }

  // Works bands until the last stage is finished.
  void work() {
    int idle = 0;
    while (finished_[stages_ - 1].load(std::memory_order_acquire) < bands_) {
      int stage, band;
      if (claim(stage, band)) {
        run(stage, band);
        finish(stage, band);
        idle = 0;
      } else if (++idle < 4096) {
        walkRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }

 private:
  // Takes the ready band of the latest stage that has one.
  bool claim(int& stage, int& band) {
    for (int s = stages_ - 1; s >= 0; --s) {
      int b = next_[s].load(std::memory_order_relaxed);
      if (b >= bands_) continue;
      if (s > 0 && finished_[s - 1].load(std::memory_order_acquire) < std::min(bands_, b + reach_ + 1)) continue;
      if (s + 1 < stages_ && b >= finished_[s + 1].load(std::memory_order_acquire) + window_) continue;
      if (next_[s].compare_exchange_strong(b, b + 1, std::memory_order_acq_rel)) {
        stage = s;
        band = b;
        return true;
      }
      ++s;  // the band went to another thread: look at this stage again
    }
    return false;
  }

  void run(int stage, int band) const {
    const int y0 = band * kWalkBandRows, y1 = std::min(height_, y0 + kWalkBandRows);
    if (seed_ && stage == 0) {
      k_meltinit_rows(*seed_, y0, y1);
      return;
    }
    const int k = stage - (seed_ ? 1 : 0);
    if (k == count_) {
      k_meltfinal_rows(*finish_, y0, y1);
      return;
    }
    const MeltWalkStep& st = steps_[k];
    const WarpCol* cols = cols_.data() + (size_t)k * width_;
    for (int x0 = 0; x0 < width_; x0 += kWarpStrip)
      warpStripRows(st.warp, cols + x0, x0, std::min(kWarpStrip, width_ - x0), y0, y1);
    if (st.bits.count > 0) k_bits_rows(st.bits, y0, y1);
  }

  // Marks the band done and moves the stage's finished count over every band
  // done in a row from there.
  void finish(int stage, int band) {
    done_[(size_t)stage * bands_ + band].store(1, std::memory_order_seq_cst);
    std::atomic<int>& f = finished_[stage];
    for (int p = f.load(std::memory_order_seq_cst);
         p < bands_ && done_[(size_t)stage * bands_ + p].load(std::memory_order_seq_cst);) {
      if (f.compare_exchange_weak(p, p + 1, std::memory_order_seq_cst)) ++p;
    }
  }

  const MeltInitArgs* seed_;
  const MeltWalkStep* steps_;
  const MeltFinalArgs* finish_;
  int count_;
  int stages_;
  int width_ = 0, height_ = 0, bands_ = 0, reach_ = 0, window_ = 1;
  std::vector<WarpCol> cols_;                     // per step, every column
  std::unique_ptr<std::atomic<int>[]> next_;      // the next band to claim, per stage
  std::unique_ptr<std::atomic<int>[]> finished_;  // bands [0, finished) done, per stage
  std::unique_ptr<std::atomic<uint8_t>[]> done_;  // per stage and band
};

}  // namespace

void walkMeltCpu(const MeltInitArgs* seed, const MeltWalkStep* steps, int32_t count, const MeltFinalArgs* finish) {
  if (count < 0) count = 0;
  if (!seed && count == 0 && !finish) return;
  const int32_t W = seed ? seed->width : count > 0 ? steps[0].warp.width : finish->width;
  const int32_t H = seed ? seed->height : count > 0 ? steps[0].warp.height : finish->height;
  if (W <= 0 || H <= 0) return;
  // Every step's smoothed motion in one go: the steps' grid rows side by side.
  int32_t gridRows = 0;
  for (int32_t k = 0; k < count; ++k) gridRows = std::max(gridRows, steps[k].coh.out ? steps[k].coh.height : 0);
  if (gridRows > 0)
    parallelRows(count * gridRows, (int64_t)steps[0].coh.width, [steps, gridRows](int r0, int r1) {
      for (int r = r0; r < r1; ++r) {
        const CohArgs& c = steps[r / gridRows].coh;
        if (c.out && r % gridRows < c.height) k_coh_rows(c, r % gridRows, r % gridRows + 1);
      }
    });
  Walk walk(seed, steps, count, finish);
  // The walk's threads are the row runner's: each chunk it hands out works
  // bands until the walk is done, so a chunk that starts late finds nothing.
  parallelRows(walk.stages() * walk.bands(), [&walk](int, int) { walk.work(); });
}

}  // namespace lume
