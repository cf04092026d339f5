// Pre-render: the control snapshot, the input checkout and the frames a look
// will read, learnt by a dry run of its render on a backend that does nothing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "host/ae/glue.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/log.h"

namespace tandrell {

namespace {

// Host memory, launches that do nothing: the look's host-side logic runs, its
// kernels do not. Blocks are zero-filled; all but the smallest come straight
// from the system, whose pages are only made where the host-side logic
// writes: from the heap, every block of every dry run (a look's analysis
// images and fields among them) would be cleared byte by byte.
class NullBackend final : public lume::Backend {
 public:
  static constexpr size_t kPagedBytes = (size_t)1 << 16;
  bool isGpu() const override { return false; }
  void* alloc(size_t bytes) override {
    return bytes >= kPagedBytes ? os::zeroPages(bytes) : std::calloc(bytes ? bytes : 1, 1);
  }
  void release(void* ptr, size_t bytes) override {
    if (bytes >= kPagedBytes)
      os::freePages(ptr, bytes);
    else
      std::free(ptr);
  }
  void upload(void* dst, const void* src, size_t bytes) override {
    if (bytes) std::memcpy(dst, src, bytes);
  }
  void download(void* dst, const void* src, size_t bytes) override {
    if (bytes) std::memcpy(dst, src, bytes);
  }
  void launch(const char*, const void*, size_t, int, int) override {}
  void sync() override {}
};

std::atomic<bool> dryCheckDone{false};

// Planning rounds of one pre-render, and the frames it checks out at most.
constexpr int kPlanRounds = 8;
constexpr size_t kMaxPlannedFrames = 64;

// One checkout of a host parameter at the current time, checked back in when it goes.
struct ParamCheckout {
  PF_InData* in;
  PF_ParamDef def{};
  bool ok = false;
  PF_Err err = PF_Err_INVALID_CALLBACK;
  ParamCheckout(PF_InData* in_data, PF_ParamIndex index) : in(in_data) {
    if (in->inter.checkout_param) {
      err = in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step, in->time_scale, &def);
      ok = err == PF_Err_NONE;
    }
  }
  ~ParamCheckout() {
    if (ok && in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &def);
  }
};

A_long scaledSize(A_long size, const PF_RationalScale& s) {
  if (s.den == 0) return size;
  return (A_long)std::ceil((double)size * (double)s.num / (double)s.den);
}

}  // namespace

lume::Backend* nullBackend() {
  static NullBackend b;
  return &b;
}

std::vector<double> neededTimes(const lume::Params& params, double t, double fps, lume::Backend* backend, int w,
                                int h, const std::vector<int64_t>& missing) {
  const lume::LookDescriptor& d = wiredLook();
  w = std::max(w, 1);
  h = std::max(h, 1);
  std::vector<double> asked;
  // The dry run's blocks (a frame and a working image at least, 20 bytes a
  // pixel) go back to the device once the plan is made: planning keeps none.
  struct TrimAfter {
    lume::Backend* b;
    ~TrimAfter() {
      if (b == nullBackend()) lume::poolTrim(lume::poolFor(b), 0);
    }
  } trim{backend};
  lume::StateStore privateStore;
  lume::Ctx ctx;
  ctx.backend = backend;
  ctx.pool = lume::poolFor(backend);
  ctx.width = w;
  ctx.height = h;
  ctx.time = t;
  ctx.scale = (float)h / 1080.0f;
  ctx.fps = fps;
  ctx.store = &privateStore;
  const size_t frameBytes = (size_t)w * (size_t)h * 4;
  lume::DBufPtr blank = lume::poolAlloc(ctx.pool, frameBytes);
  if (backend->isGpu()) {
    std::vector<uint8_t> zeros(frameBytes, 0);
    backend->upload(blank->ptr, zeros.data(), frameBytes);
  } else if (backend != nullBackend()) {
    std::memset(blank->ptr, 0, frameBytes);  // host memory on the CPU backend
  }
  // (The null backend's pool keeps no block between dry runs, so the blank
  // frame, its first block, is a new one, zero-filled.)
  ctx.frames[lume::frameKey(t)] = blank;
  ctx.frame = [&asked, &blank, &missing](double at) -> lume::DBufPtr {
    const int64_t key = lume::frameKey(at);
    if (key < 0) return nullptr;  // before the clip: no host has a frame there
    asked.push_back(at);
    if (std::find(missing.begin(), missing.end(), key) != missing.end()) return nullptr;
    return blank;
  };
  ctx.out = lume::poolAlloc(ctx.pool, (size_t)w * (size_t)h * 16);
  try {
    d.render(ctx, params);
  } catch (...) {
    // The times asked before the failure are the plan.
  }
  return asked;
}

std::vector<double> filterTimes(const std::vector<double>& asked, double t, bool dropCached) {
  std::vector<double> kept;
  std::vector<int64_t> keys;
  const int64_t now = lume::frameKey(t);
  for (double a : asked) {
    if (kept.size() >= 64) break;
    const int64_t k = lume::frameKey(a);
    if (k == now) continue;
    if (dropCached && frameCache().count(k)) continue;
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    keys.push_back(k);
    kept.push_back(a);
  }
  return kept;
}

std::vector<double> planFrames(const lume::Params& params, double t, double fps, int w, int h,
                               const std::function<bool(double)>& checkout,
                               const std::function<void(const std::vector<double>&, double)>& firstRun) {
  std::vector<double> planned;
  std::vector<int64_t> tried{lume::frameKey(t)}, missing;
  for (int round = 0; round < kPlanRounds && planned.size() < kMaxPlannedFrames; ++round) {
    std::vector<double> fresh;
    {
      std::lock_guard<std::mutex> lock(renderMutex());
      const auto t0 = std::chrono::steady_clock::now();
      const std::vector<double> asked = neededTimes(params, t, fps, nullBackend(), w, h, missing);
      if (round == 0 && firstRun) firstRun(asked, msSince(t0));
      for (double a : asked) {
        if (planned.size() + fresh.size() >= kMaxPlannedFrames) break;
        const int64_t k = lume::frameKey(a);
        if (std::find(tried.begin(), tried.end(), k) != tried.end()) continue;
        tried.push_back(k);
        fresh.push_back(a);
      }
    }
    bool refused = false;
    for (double time : fresh) {
      planned.push_back(time);
      if (!checkout(time)) {
        missing.push_back(lume::frameKey(time));
        refused = true;
      }
    }
    // Only a refused frame can change what the render reads.
    if (!refused) break;
  }
  return planned;
}

std::vector<double> premiereFrameTimes(const std::vector<double>& values, double t, double fps, int64_t owner,
                                       int w, int h) {
  (void)owner;  // every asked frame is requested, whoever rendered last
  if (!wiredLook().needsOtherFrames) return {};
  int quality = 0;
  const lume::Params params = paramsFromValues(values, &quality);
  const WorkingSize ws = workingSize(w, h, quality);
  std::lock_guard<std::mutex> lock(renderMutex());
  return filterTimes(neededTimes(params, t, fps, nullBackend(), ws.width, ws.height), t, false);
}

PF_Err PreRender(PF_InData* in_data, PF_PreRenderExtra* extra) {
  if (!in_data || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_BAD_CALLBACK_PARAM;
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();
  std::unique_ptr<PreData> pre(new PreData());
  pre->params = defaultParams();

  {
    // Settings that cannot be read fail the render: it never draws with defaults in their place.
    ParamCheckout q(in_data, 2);
    if (!q.ok) return q.err;
    pre->quality = q.def.u.pd.value - 1;
  }
  for (size_t i = 0; i < d.params.size(); ++i) {
    const int32_t hi = table.hostIndex[i];
    if (hi < 0) continue;
    ParamCheckout c(in_data, hi);
    if (!c.ok) return c.err;
    double v = 0;
    switch (d.params[i].kind) {
      case lume::kParamFloat:
        v = c.def.u.fs_d.value;
        break;
      case lume::kParamInt:
        v = c.def.u.sd.value;
        break;
      case lume::kParamCheckbox:
        v = c.def.u.bd.value != 0 ? 1 : 0;
        break;
      case lume::kParamPopup:
        v = c.def.u.pd.value - 1;
        break;
      default:
        break;
    }
    pre->params.values[i] = controlValue(d.params[i], v);
  }

  PF_RenderRequest req = extra->input->output_request;
  req.rect.left = 0;
  req.rect.top = 0;
  req.rect.right = scaledSize(in_data->width, in_data->downsample_x);
  req.rect.bottom = scaledSize(in_data->height, in_data->downsample_y);
  PF_CheckoutResult in_result{};
  if (PF_Err e = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &req, in_data->current_time,
                                           in_data->time_step, in_data->time_scale, &in_result))
    return e;
  pre->inputRect = in_result.result_rect;

  if (d.needsOtherFrames) {
    const double step = in_data->time_step > 0 ? (double)in_data->time_step : 1.0;
    const double t = (double)in_data->current_time / step;
    const double fps = in_data->time_scale == 0 ? 24.0 : (double)in_data->time_scale / step;
    // The dry run runs at the size the render will work at, so that looks whose
    // frame choice depends on the size plan exactly the frames they read.
    int fullW = pre->inputRect.right - pre->inputRect.left, fullH = pre->inputRect.bottom - pre->inputRect.top;
    if (fullW < 1 || fullH < 1) {
      fullW = req.rect.right;
      fullH = req.rect.bottom;
    }
    const WorkingSize ws = workingSize(fullW, fullH, pre->quality);
    const auto firstRun = [&](const std::vector<double>& asked, double dryMs) {
      if (os::getEnv("TANDRELL_DRYCHECK") && !dryCheckDone.exchange(true)) {
        long asks = 0, mismatched = 0;
        for (int i = 0; i < 400; ++i) {
          const auto a = neededTimes(pre->params, i, fps, nullBackend(), ws.width, ws.height);
          const auto b = neededTimes(pre->params, i, fps, lume::cpuBackend(), ws.width, ws.height);
          asks += (long)b.size();
          if (a != b) ++mismatched;
        }
        lume::logLine("AE DRYCHECK " + d.title + " frames=400 asks=" + std::to_string(asks) +
                      " mismatched=" + std::to_string(mismatched));
      }
      if (perfRenderCount() < 600 || perfRenderCount() % 24 == 0) {
        char line[128];
        std::snprintf(line, sizeof line, "AE PR t=%.0f dry=%.2f ms asks=%zu", t, dryMs, asked.size());
        lume::logLine(line);
      }
    };
    // Every planned frame is checked out, cached or not: the cache may be
    // emptied before the render (a size or quality change, a changed clip, a
    // GPU fallback, the memory bound), and the render can ask the host for
    // nothing more. A frame the host refuses is planned again as missing, so
    // that the frames the render falls back to are checked out too.
    const auto checkout = [&](double time) -> bool {
      PF_CheckoutResult r{};
      const A_long id = (A_long)pre->frameTimes.size() + 1;
      if (extra->cb->checkout_layer(in_data->effect_ref, 0, id, &req, (A_long)std::llround(step * time),
                                    in_data->time_step, in_data->time_scale, &r) != PF_Err_NONE)
        return false;
      const bool valid = r.result_rect.right > r.result_rect.left && r.result_rect.bottom > r.result_rect.top;
      pre->frameTimes.push_back(time);
      pre->frameValid.push_back(valid ? 1 : 0);
      return valid;
    };
    planFrames(pre->params, t, fps, ws.width, ws.height, checkout, firstRun);
  }

  PF_PreRenderOutput& out = *extra->output;
  out.result_rect = in_result.result_rect;
  out.max_result_rect = in_result.max_result_rect;
  out.flags = PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
  if (extra->input->what_gpu == PF_GPU_Framework_CUDA && aeAvailable(nullptr) && aeGpuFailCount.load() <= 2)
    out.flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE;
  out.pre_render_data = pre.release();
  out.delete_pre_render_data_func = deletePreData;
  return PF_Err_NONE;
}

}  // namespace tandrell
