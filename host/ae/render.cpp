// The render roads: smart render (the CPU road here; the GPU road is behind
// smartRenderGpu) and plain render, with their frame sources.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "host/ae/glue.h"
#include "runtime/backend.h"
#include "runtime/log.h"

namespace tandrell {

// PreRender offers the GPU road only while this count is at most 2. It is atomic because it is
// read without the render mutex.
std::atomic<int32_t> aeGpuFailCount{0};

namespace {

// Numbers the smart render calls across threads; calls 0 to 29 write an enter and a leave line to
// the log.
std::atomic<int32_t> smartRenderCallCount{0};

bool usableWorld(const PF_LayerDef* w) { return w && w->data && w->width > 0 && w->height > 0; }

// A layer parameter checked out at another time, checked back in when it goes.
struct LayerCheckout {
  // The time counts frames, and multiplying by the step gives host time: frame 12 at a step of
  // 1001 is asked for at 12012. Copying is deleted because two owners would check the same layer
  // in twice.
  PF_InData* in = nullptr;
  double time = 0;
  PF_ParamDef def{};
  bool ok = false;
  LayerCheckout(PF_InData* in_data, double t, double step) : in(in_data), time(t) {
    if (in->inter.checkout_param)
      ok = in->inter.checkout_param(in->effect_ref, 0, (A_long)std::llround(t * step), (A_long)step, in->time_scale,
                                    &def) == PF_Err_NONE;
  }
  ~LayerCheckout() {
    if (ok && in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &def);
  }
  LayerCheckout(const LayerCheckout&) = delete;
  LayerCheckout& operator=(const LayerCheckout&) = delete;
};

PF_Err hostCopy(PF_InData* in_data, PF_LayerDef* src, PF_LayerDef* dst) {
  if (!in_data->utils || !in_data->utils->copy) return PF_Err_INVALID_CALLBACK;
  return in_data->utils->copy(in_data->effect_ref, src, dst, nullptr, nullptr);
}

}  // namespace

// Takes no lock itself: SmartRender holds the render mutex around the call. ox and oy place the
// output inside a larger input. If the core fails, the input is passed on as the picture and the
// call can still return success.
PF_Err renderOnCpu(PF_InData* in_data, PreData* pre, PF_LayerDef* input, PF_LayerDef* output, int ox, int oy,
                   const std::function<PF_LayerDef*(double)>& frameAt, PF_PixelFormat format, const char* path,
                   std::chrono::steady_clock::time_point start) {
  if (!usableWorld(input) || !pre) return PF_Err_BAD_CALLBACK_PARAM;
  // kTagBadf as the format means that each world is asked for its own; another value is taken as
  // the format of all of them. The same choice is made for the output and for frames at other
  // times.
  const PF_PixelFormat inFormat = format == kTagBadf ? worldPixelFormat(in_data, input) : format;
  if (!isConvertible(inFormat)) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_PixelFormat outFormat =
      !usableWorld(output) ? kTagBadf : format == kTagBadf ? worldPixelFormat(in_data, output) : format;
  // Worlds that fit are read and written in place; anything else goes through
  // float copies of the worlds, which fail where they do not fit.
  const HostWorlds worlds{input, output, inFormat, outFormat, ox, oy};
  const bool direct = worldsFit(worlds);
  std::vector<float>& in = scratch(kScratchIn);
  std::vector<float>& out = scratch(kScratchOut);
  int W = input->width, H = input->height;
  // toFloat also sets W and H, and the result buffer is sized to match the input copy before the
  // core gets both images.
  if (!direct) {
    if (!toFloat(in_data, input, in, W, H, inFormat)) return PF_Err_BAD_CALLBACK_PARAM;
    out.resize(in.size());
  }
  const double inMs = msSince(start);

  // Supplies a frame at another time through a float copy. False means there is no such frame: the
  // world is missing, its format cannot be converted, or its size differs from the input's.
  const FrameSource source = [&](double t, HostImg& img) -> bool {
    PF_LayerDef* world = frameAt ? frameAt(t) : nullptr;
    if (!usableWorld(world)) return false;
    const PF_PixelFormat f = format == kTagBadf ? worldPixelFormat(in_data, world) : format;
    if (!isConvertible(f)) return false;
    std::vector<float>& frame = scratch(kScratchFrame);
    int fw = 0, fh = 0;
    if (!toFloat(in_data, world, frame, fw, fh, f) || fw != W || fh != H) return false;
    img = floatImg(frame, W, H);
    return true;
  };
  // The host signature of the world at t: the input at the current time, else the road's frame.
  const A_long step = in_data ? in_data->time_step : 1;
  const double now = in_data ? (double)in_data->current_time / (step > 0 ? (double)step : 1.0) : 0.0;
  CoreFrames frames;
  if (direct) frames.worlds = &worlds;
  frames.importAt = [&](const ImportState& s, double t) {
    return importWorldInPlace(in_data, s, frameAt ? frameAt(t) : nullptr, format);
  };
  // Signs the worlds in one batch. Since some items may have no signable world, `of` maps each job
  // back to its item: if item 1 of 0, 1 and 2 is skipped, `of` is {0, 2} and job 1 fills item 2.
  // Skipped items are left as they came.
  frames.probe = [&](std::vector<FrameProbeItem>& items) {
    std::vector<HostSignJob> jobs;
    std::vector<size_t> of;
    for (size_t i = 0; i < items.size(); ++i) {
      const double t = items[i].time;
      // Times are compared by frame key, not as doubles, so a tiny rounding difference still finds
      // the input.
      PF_LayerDef* world = lume::frameKey(t) == lume::frameKey(now) ? input : (frameAt ? frameAt(t) : nullptr);
      if (const int bpp = signableBytesPerPixel(in_data, world, format)) {
        jobs.push_back(HostSignJob{world, bpp});
        of.push_back(i);
      }
    }
    signHostWorlds(jobs);
    for (size_t j = 0; j < jobs.size(); ++j) {
      items[of[j]].signature = jobs[j].signature;
      items[of[j]].known = true;
    }
  };
  const HostImg none{};
  // On the direct road the core gets empty images, because it reaches the pixels through
  // frames.worlds instead.
  const bool ok = runCore(in_data, lume::cpuBackend(), W, H, pre->params, pre->quality,
                          direct ? none : floatImg(in, W, H), direct ? none : floatImg(out, W, H), source, path, inMs,
                          start, &frames);
  if (direct) {
    if (!ok) passWorldThrough(worlds);  // the frame passes through unchanged
    return PF_Err_NONE;
  }
  if (!ok) out = in;
  return fromFloat(in_data, output, out, &in, ox, oy, W, H, outFormat) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Fetches the layers PreRender checked out, works out where the output lies in the input, and
// hands both to the GPU or the CPU road. The PreData is only borrowed here: PreRender gave the
// host the function that deletes it.
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu) {
  (void)out_data;
  if (!in_data || !extra || !extra->input || !extra->cb || !extra->input->pre_render_data)
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  SmartFrames f;
  f.pre = static_cast<PreData*>(extra->input->pre_render_data);
  f.start = std::chrono::steady_clock::now();
  const int32_t n = smartRenderCallCount.fetch_add(1);
  if (n <= 29) {
    char line[160];
    std::snprintf(line, sizeof line, "AE SR enter #%d gpu=%d t=%ld thread=%lu others=%zu fails=%d", n, gpu ? 1 : 0,
                  (long)in_data->current_time,
                  (unsigned long)std::hash<std::thread::id>()(std::this_thread::get_id()), f.pre->frameTimes.size(),
                  aeGpuFailCount.load());
    lume::logLine(line);
  }
  // Logs from its destructor, so the early returns below get their leave line as well.
  struct LeaveLine {
    int32_t n;
    std::chrono::steady_clock::time_point start;
    ~LeaveLine() {
      if (n > 29) return;
      char line[96];
      std::snprintf(line, sizeof line, "AE SR leave #%d %.1f ms", n, msSince(start));
      lume::logLine(line);
    }
  } leave{n, f.start};

  PF_SmartRenderCallbacks& cb = *extra->cb;
  if (!cb.checkout_layer_pixels || !cb.checkout_output) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Id 0 is the input at the current time, as PreRender registered it.
  if (PF_Err e = cb.checkout_layer_pixels(in_data->effect_ref, 0, &f.input)) return e;
  if (PF_Err e = cb.checkout_output(in_data->effect_ref, &f.output)) return e;
  if (!f.output || f.output->width <= 0 || f.output->height <= 0) return PF_Err_NONE;  // nothing to draw
  // An output without an input to draw it from is an error, never an unwritten success.
  if (!f.input || f.input->width <= 0 || f.input->height <= 0) return PF_Err_BAD_CALLBACK_PARAM;

  if (f.input->width != f.output->width || f.input->height != f.output->height) {
    const PF_LRect& req = extra->input->output_request.rect;
    // The output's left edge measured from the input's, kept so that the output stays inside. With
    // an input 1920 wide from 0, an output 960 wide and a request from 1200, the offset is held at
    // 960.
    f.ox = std::clamp<int>(req.left - f.pre->inputRect.left, 0, std::max(0, f.input->width - f.output->width));
    f.oy = std::clamp<int>(req.top - f.pre->inputRect.top, 0, std::max(0, f.input->height - f.output->height));
  }

  // Stays parallel to frameTimes: a null entry marks a frame that was empty, refused or of another
  // size than the input, and the later entries keep their index.
  f.extra.assign(f.pre->frameTimes.size(), nullptr);
  for (size_t i = 0; i < f.pre->frameTimes.size(); ++i) {
    if (i >= f.pre->frameValid.size() || !f.pre->frameValid[i]) continue;
    PF_EffectWorld* w = nullptr;
    // PreRender numbered the planned frames from 1 in the order of frameTimes, so entry i has id i
    // + 1.
    if (cb.checkout_layer_pixels(in_data->effect_ref, (A_long)i + 1, &w) != PF_Err_NONE || !w) continue;
    if (w->width == f.input->width && w->height == f.input->height) f.extra[i] = w;
  }

  if (gpu) return smartRenderGpu(in_data, extra, f);

  // Taken only for the CPU road; smartRenderGpu is called without it. It must cover the whole of
  // renderOnCpu, which works in shared scratch buffers.
  std::lock_guard<std::mutex> lock(renderMutex());
  const PreData& pre = *f.pre;
  const std::vector<PF_LayerDef*>& layers = f.extra;
  return renderOnCpu(
      in_data, f.pre, f.input, f.output, f.ox, f.oy, [&pre, &layers](double t) { return layerAtTime(pre, layers, t); },
      kTagBadf, "smart-cpu", f.start);
}

// The plain road has no pre-render, so it plans and imports the other frames itself, then renders
// under the render mutex. When input and output differ in size, nothing is rendered and the host
// copies one to the other.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output) {
  (void)out_data;
  const auto start = std::chrono::steady_clock::now();
  if (!in_data || !params || !params[0]) return PF_Err_BAD_CALLBACK_PARAM;
  PF_LayerDef* input = &params[0]->u.ld;
  if (!usableWorld(input) || !output) return PF_Err_BAD_CALLBACK_PARAM;
  if (input->width != output->width || input->height != output->height) return hostCopy(in_data, input, output);

  const lume::LookDescriptor& d = wiredLook();
  const lume::Params values = paramsFromParamDefs(params);
  // Popup values count from 1 and the quality from 0; without the parameter the quality is 0.
  const int quality = params[2] ? params[2]->u.pd.value - 1 : 0;
  const double step = in_data->time_step > 0 ? (double)in_data->time_step : 1.0;
  // Host time becomes a frame number: at a step of 1001 and a scale of 30000, time 12012 is frame
  // 12 at about 29.97 fps.
  const double t = (double)in_data->current_time / step;
  const double fps = in_data->time_scale == 0 ? 24.0 : (double)in_data->time_scale / step;

  // Frames at other times are asked of the host before the render mutex is
  // taken (the host may render another instance to answer); each is imported
  // at the working size and checked back in at once, so the host never holds
  // more than one of them for us.
  CoreFrames frames;
  std::map<int64_t, uint64_t> hostSignatures;
  if (d.needsOtherFrames) {
    const WorkingSize ws = workingSize(input->width, input->height, quality);
    // This context only serves the imports, so it carries just the CPU backend, its pool and the
    // working size.
    lume::Ctx importCtx;
    importCtx.backend = lume::cpuBackend();
    importCtx.pool = lume::poolFor(importCtx.backend);
    importCtx.width = ws.width;
    importCtx.height = ws.height;
    const ImportState imp{importCtx.backend, importCtx.pool, &importCtx, ws.width, ws.height,
                          input->width,      input->height,  ws.scale};
    const std::string identity = cacheIdentity(input->width, input->height, ws.scale);
    // Returning false makes planFrames run the look again with this frame missing, so the frames
    // it falls back to are fetched too.
    const auto checkout = [&](double time) -> bool {
      // Declared before the lock on purpose: the host is asked without the mutex held, and on
      // leaving the mutex is released before the layer is checked back in.
      LayerCheckout c(in_data, time, step);
      PF_LayerDef* world = &c.def.u.ld;
      if (!c.ok || !usableWorld(world)) return false;
      std::lock_guard<std::mutex> lock(renderMutex());
      const PF_PixelFormat f = worldPixelFormat(in_data, world);
      const int64_t key = lume::frameKey(time);
      uint64_t sig = 0;
      const bool signedOk = signHostWorld(in_data, world, f, sig);
      // A frame this instance has cached from the same pixels is held, not imported again.
      lume::DBufPtr block = signedOk ? cachedHostFrame(in_data->effect_ref, identity, key, sig) : nullptr;
      if (!block) block = importWorldInPlace(in_data, imp, world, f);
      if (!block) {
        // The slower way for a world that cannot be imported in place. A frame whose size differs
        // from the input's counts as missing.
        std::vector<float>& frame = scratch(kScratchFrame);
        int fw = 0, fh = 0;
        if (!toFloat(in_data, world, frame, fw, fh, f) || fw != input->width || fh != input->height) return false;
        block = importHostImg(imp, floatImg(frame, fw, fh));
      }
      frames.packed[key] = block;
      // Kept for the probe below, since the world itself is checked in again when this lambda
      // returns.
      if (signedOk) hostSignatures[key] = sig;
      return true;
    };
    // planFrames locks the render mutex for each dry run and the checkout locks it again, so it
    // must not be held here: the mutex is not recursive.
    planFrames(values, t, fps, ws.width, ws.height, checkout);
  }

  std::lock_guard<std::mutex> lock(renderMutex());
  // Worlds that fit are read and written in place, anything else goes through
  // float copies of the worlds.
  const PF_PixelFormat inFormat = worldPixelFormat(in_data, input);
  const HostWorlds worlds{input, output, inFormat, worldPixelFormat(in_data, output), 0, 0};
  const bool direct = worldsFit(worlds);
  std::vector<float>& in = scratch(kScratchIn);
  std::vector<float>& out = scratch(kScratchOut);
  int W = input->width, H = input->height;
  if (!direct) {
    if (!toFloat(in_data, input, in, W, H, inFormat)) return PF_Err_BAD_CALLBACK_PARAM;
    out.resize(in.size());
  }
  const double inMs = msSince(start);
  if (direct) frames.worlds = &worlds;
  uint64_t inputSignature = 0;
  const bool inputSigned = signHostWorld(in_data, input, inFormat, inputSignature);
  // Answers from the signatures taken earlier, as the other worlds are gone by now. A time without
  // one is left as it came.
  frames.probe = [&](std::vector<FrameProbeItem>& items) {
    for (FrameProbeItem& item : items) {
      const int64_t key = lume::frameKey(item.time);
      if (key == lume::frameKey(t)) {
        item.signature = inputSignature;
        item.known = inputSigned;
        continue;
      }
      auto it = hostSignatures.find(key);
      if (it == hostSignatures.end()) continue;
      item.signature = it->second;
      item.known = true;
    }
  };
  // Every other frame the render reads was imported above.
  const FrameSource renderFrameSource;
  const HostImg none{};
  if (!runCore(in_data, lume::cpuBackend(), W, H, values, quality, direct ? none : floatImg(in, W, H),
               direct ? none : floatImg(out, W, H), renderFrameSource, "cpu", inMs, start, &frames)) {
    // After a failed render the host copies the input over the output, except in Premiere, where
    // the input is passed through in place or by way of the float copy.
    if (!isPremiere(in_data)) return hostCopy(in_data, input, output);
    if (direct) {
      passWorldThrough(worlds);
      return PF_Err_NONE;
    }
    out = in;
  }
  if (direct) return PF_Err_NONE;
  return fromFloat(in_data, output, out, &in, 0, 0, W, H, kTagBadf) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

}  // namespace tandrell
