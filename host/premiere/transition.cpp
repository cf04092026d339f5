// The transition road: parameters, weight and envelope, the transition core,
// the After Effects transition render with its frame source, and the loader
// of the transition GPU module.
#include "host/premiere/transition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "gpu/gpu_images.h"
#include "host/ae/suites.h"
#include "host/premiere/transition_kernels.h"
#include "runtime/backend.h"
#include "runtime/log.h"

namespace tandrell {

namespace {

// Turns two clip pictures and a progress into one transition frame, in trCore for Premiere Pro's
// device frames with their CPU fallback and in TrRender for host worlds on the CPU. Both blend the
// clips by a crossfade weight, store that frame, run the look on it, mix the look in by an
// envelope and export. trCore finds frames of other times in the cache alone, while TrRender
// builds absent ones from the host's layers. The backend and identity checks must come before
// anything is stored. The caches are shared: TrRender takes renderMutex() itself, trCore's caller
// holds it.
constexpr size_t kMiB = 1048576u;

float clampUnit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

// Keeps the switch point within 0.05 to 0.95, so the envelope's divisions by s and by 1 - s cannot
// reach zero. NaN fails the first test and gives 0.05.
float clampedSwitch(float s) {
  if (!(s >= 0.05f)) return 0.05f;
  return s > 0.95f ? 0.95f : s;
}

// Transition renders counted for their performance lines (both roads).
int32_t& transitionPerfCount() {
  static int32_t n = 0;
  return n;
}

bool countPerfLine() {
  const int32_t n = ++transitionPerfCount();
  // The first 600 renders are each logged, then one in 24, starting with number 624.
  return n <= 600 || n % 24 == 0;
}

// The cache checks of a new identity and a new backend.
void checkBackend(lume::Backend* backend) {
  if (backend != lastBackend()) {
    // A change between GPU and CPU empties everything, so a buffer made for one backend is not
    // handed to the other.
    clearCaches();
    lastBackend() = backend;
  }
}
void checkIdentity(const std::string& identity) {
  // The identity holds the size, the scale, the switch point and the dissolve width. Stored frames
  // were blended under those, so a change in any of them makes them useless.
  if (identity != lastCacheIdentity()) {
    clearInstanceCaches();
    lastCacheIdentity() = identity;
  }
}

// The current frame stored under its key (with the signature check) for looks
// that read other frames, and in the render's frame map. `host` is the
// signature of the host pixels it was made from (hostSigned: known).
void storeCurrent(lume::Ctx& ctx, const lume::LookDescriptor& d, const lume::DBufPtr& current,
                  const CachedFrame& host = CachedFrame{}) {
  const int64_t key = lume::frameKey(ctx.time);
  if (d.needsOtherFrames) {
    const uint64_t sig = frameSignature(ctx, current);
    auto it = frameCache().find(key);
    // Another picture at a time already stored means the clip was edited, so the rest of the
    // instance's frames are suspect too. The clearing has to come before the store below, which
    // would otherwise be lost.
    if (it != frameCache().end() && it->second.signature != sig) clearInstanceCaches();
    frameCache()[key] = CachedFrame{current, sig, host.hostSignature, host.hostSigned};
  }
  // Done for every look, so the current frame can be found in the render's own map even when
  // nothing goes into the cache.
  ctx.frames[key] = current;
}

// Both inputs are packed working frames of 4 bytes a pixel, and so is the result, which can
// therefore be cached like an imported frame.
lume::DBufPtr blendOnCpu(const ImportState& imp, const lume::DBufPtr& a, const lume::DBufPtr& b, float w) {
  lume::DBufPtr out = lume::poolAlloc(imp.pool, (size_t)imp.width * (size_t)imp.height * 4);
  lume::TrBlendArgs r{imp.width, imp.height, a->as<uint32_t>(), b->as<uint32_t>(), w, 0, out->as<uint32_t>()};
  imp.backend->launch("k_trblend", &r, sizeof r, imp.width, imp.height);
  return out;
}

void launchExport(lume::Backend* backend, const lume::DBufPtr& image, const WorkingSize& ws, int w, int h,
                  const HostImg& src, const HostImg& dst, float mix) {
  if (w <= 0 || h <= 0) return;
  const lume::ExportArgs e = exportArgs(image, ws, w, h, src, dst, mix);
  backend->launch("k_export", &e, sizeof e, w, h);
}

// Widens the packed working frame into the float format the look writes, so the export reads the
// same kind of image whether or not the look ran.
void launchUnpack(lume::Backend* backend, const lume::DBufPtr& frame, const lume::DBufPtr& out, const WorkingSize& ws) {
  lume::UnpackArgs u{ws.width, ws.height, frame->as<uint32_t>(), out->as<lume::F4>()};
  backend->launch("k_h2f", &u, sizeof u, ws.width, ws.height);
}

PF_Err hostCopy(PF_InData* in_data, PF_LayerDef* src, PF_LayerDef* dst) {
  if (!in_data->utils || !in_data->utils->copy) return PF_Err_INVALID_CALLBACK;
  // Null rectangles stand for the whole frame in the host's copy call.
  return in_data->utils->copy(in_data->effect_ref, src, dst, nullptr, nullptr);
}

// A parameter checked out at a time, checked back in when it goes.
struct ParamCheckout {
  PF_InData* in;
  PF_ParamDef def{};
  bool ok = false;
  ParamCheckout(PF_InData* in_data, PF_ParamIndex index, A_long time, A_long step) : in(in_data) {
    if (in->inter.checkout_param)
      ok = in->inter.checkout_param(in->effect_ref, index, time, step, in->time_scale, &def) == PF_Err_NONE;
  }
  ~ParamCheckout() {
    // Checked in only after a successful checkout, so the host's calls stay paired.
    if (ok && in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &def);
  }
  // A copy would check the same parameter in twice.
  ParamCheckout(const ParamCheckout&) = delete;
  ParamCheckout& operator=(const ParamCheckout&) = delete;
  // Null for an unset layer or one without pixels. The pointer is good only as long as this
  // checkout lives.
  PF_LayerDef* layer() { return ok && def.u.ld.data && def.u.ld.width > 0 && def.u.ld.height > 0 ? &def.u.ld : nullptr; }
};

// The After Effects progress at host time T: "Transition Completion" / 100;
// in Premiere Pro the host's time over its total time.
float progressAt(PF_InData* in_data, bool premiere, A_long T, A_long step) {
  float p = 0.0f;
  if (premiere) {
    // A total time of zero or less leaves the progress at 0 instead of dividing by it.
    p = in_data->total_time > 0 ? (float)((double)T / (double)in_data->total_time) : 0.0f;
  } else {
    ParamCheckout c(in_data, kTrCompletion, T, step);
    // The parameter is read at the asked time, so a keyframed completion gives other frames their
    // own progress. A failed checkout leaves 0, the start of the transition.
    if (c.ok) p = (float)(c.def.u.fs_d.value / 100.0);
  }
  return clampUnit(p);
}

// What the transition frame source of one render captures.
struct FrameSourceState {
  // The pointers here borrow locals of the running render, so neither this state nor a callback
  // holding it may outlive that call.
  const lume::LookDescriptor* look;
  bool premiere;
  PF_InData* in_data;
  double step;
  TransitionSettings settings;
  int32_t W, H;
  const ImportState* imp;
  // A pointer, so that the frame source can count the frames it builds although it receives this
  // state as const.
  int32_t* fetched;
  const lume::Ctx* ctx;
};

// The signature of the host pixels a transition frame is made of: its
// crossfade weight and the layers it reads at its time.
struct LayerSignature {
  uint64_t value;
  bool any = false;  // a layer with pixels took part
  explicit LayerSignature(float weight) {
    // The exact bits of the weight go in first, so the same layers under another weight give
    // another signature.
    uint32_t bits = 0;
    std::memcpy(&bits, &weight, sizeof bits);
    value = foldSignature(0x14650FB0739D0383ull, bits);
  }
  void add(PF_InData* in_data, PF_LayerDef* layer) {
    uint64_t sig = 0;
    const bool ok = layer && signHostWorld(in_data, layer, kTagBadf, sig);
    any = any || ok;
    // A layer without pixels folds in a 0 rather than being left out, so a layer that disappears
    // changes the signature as well.
    value = foldSignature(value, ok ? sig : 0);
  }
};

// The crossfade weight of the frame at t.
float weightAt(const FrameSourceState& s, double t) {
  // t counts frames and the host wants its own time units: frame 12 at a step of 1001 is time
  // 12012.
  const float p = progressAt(s.in_data, s.premiere, (A_long)std::llround(t * s.step), (A_long)s.step);
  return crossfadeWeight(s.settings, p);
}

// Hands visit(incoming, layer) the layers the frame at t of weight h is made
// of, each checked out at that time while it holds it: the outgoing clip when
// h < 1, then the incoming one when h > 0 (layer null when it has no pixels).
template <class Visit>
void visitLayersAt(const FrameSourceState& s, double t, float h, Visit visit) {
  const A_long T = (A_long)std::llround(t * s.step);
  const A_long step = (A_long)s.step;
  if (h < 1.0f) {
    // Parameter 0 is the effect's own input, the outgoing clip. The checkout ends with this block,
    // so a visitor has to finish with the pixels before it returns.
    ParamCheckout c(s.in_data, 0, T, step);
    visit(false, c.layer());
  }
  if (h > 0.0f) {
    ParamCheckout c(s.in_data, kTrIncoming, T, step);
    visit(true, c.layer());
  }
}

// One clip's picture at a time: its layer read in place when it has the
// output's size and a readable format, else converted (resampled) into its
// float image.
struct ClipPicture {
  PF_LayerDef* layer = nullptr;  // read in place when inPlace
  PF_PixelFormat format = kTagBadf;
  std::vector<float>* image = nullptr;  // the float image it is (or may be) converted into
  bool inPlace = false;
  bool ok = false;
};

ClipPicture pictureOf(PF_InData* in_data, PF_LayerDef* layer, std::vector<float>& image, int W, int H) {
  ClipPicture p;
  // Set even for a picture read in place, because TrRender may still have to convert it when the
  // output cannot be written directly.
  p.image = &image;
  if (!layer) return p;
  p.layer = layer;
  p.format = worldPixelFormat(in_data, layer);
  p.inPlace = layer->width == W && layer->height == H && worldReadable(layer, p.format);
  // The short circuit spares the conversion when the layer can be read in place. If both ways
  // fail, ok is false and the image must not be used.
  p.ok = p.inPlace || incomingFrameToFloat(in_data, layer, image, W, H);
  return p;
}

lume::DBufPtr importPicture(PF_InData* in_data, const ImportState& imp, const ClipPicture& p) {
  return p.inPlace ? importWorldInPlace(in_data, imp, p.layer, p.format) : importFloatFrame(imp, p.image->data());
}

// The clip's frame at time t, built from the two layers at that time.
lume::DBufPtr transitionFrameAt(const FrameSourceState& s, double t) {
  if (!s.look->needsOtherFrames) return nullptr;
  const int64_t key = lume::frameKey(t);
  auto hit = frameCache().find(key);
  // Returned without looking at the host's layers again; revalidateCachedFrames has already
  // dropped outdated entries before the look runs.
  if (hit != frameCache().end()) return hit->second.frame;
  if (key < 0) return nullptr;  // before the clip
  const float h = weightAt(s, t);
  // Only the layers the weight needs are visited (the outgoing one while
  // h < 1, the incoming one while h > 0); both there, they are crossfaded.
  lume::DBufPtr a, b;
  LayerSignature host(h);
  visitLayersAt(s, t, h, [&](bool incoming, PF_LayerDef* l) {
    host.add(s.in_data, l);
    // These scratch images are separate from the kScratchTr ones, which hold the current frame's
    // clips and are still needed for the export.
    const ClipPicture p = pictureOf(s.in_data, l, scratch(incoming ? kScratchIncoming : kScratchOutgoing), s.W, s.H);
    if (p.ok) (incoming ? b : a) = importPicture(s.in_data, *s.imp, p);
  });
  // With one readable layer the frame is that layer alone, whatever the weight.
  const lume::DBufPtr frame = a && b ? blendOnCpu(*s.imp, a, b, h) : a ? a : b;
  if (!frame) return nullptr;
  ++*s.fetched;
  // The host signature is kept with the frame, so a later render can tell whether its layers
  // changed without building it again.
  frameCache()[key] = CachedFrame{frame, frameSignature(*s.ctx, frame), host.value, host.any};
  return frame;
}

// Cached frames at other times whose layers the host now hands over with
// other pixels (an edit upstream) are dropped, to be built again from the
// layers, and the look's state, built from them, starts afresh.
void revalidateCachedFrames(const FrameSourceState& s, int64_t currentKey) {
  bool changed = false;
  FrameCache& fc = frameCache();
  for (auto e = fc.begin(); e != fc.end();) {
    // The current entry is passed over because it was made from this render's pixels. An entry
    // without a host signature has nothing to compare and stays.
    if (e->first != currentKey && e->second.hostSigned) {
      // The cache key counts thousandths of a frame, so key 12000 is frame 12.
      const double t = (double)e->first / 1000.0;
      const float h = weightAt(s, t);
      LayerSignature host(h);
      // Adds the layers in the same order as transitionFrameAt and TrRender do; in another order
      // unchanged layers would look edited.
      visitLayersAt(s, t, h, [&](bool, PF_LayerDef* l) { host.add(s.in_data, l); });
      // When the host hands over no pixels at all there is no proof of an edit, so the stored
      // frame is kept.
      if (host.any && host.value != e->second.hostSignature) {
        // erase returns the next entry, so the loop goes on without the increment below.
        e = fc.erase(e);
        changed = true;
        continue;
      }
    }
    ++e;
  }
  // Done once after the loop, since a single dropped frame already makes the look's state
  // doubtful.
  if (changed) clearStateStore();
}

}  // namespace

// ---------------------------------------------------------------- weight and envelope

float crossfadeWeight(const TransitionSettings& st, float p) {
  const float s = clampedSwitch(st.switchPoint);
  const float dw = st.dissolveWidth;
  // A width that is negative, NaN or under 0.001 makes a hard cut at the switch point, and keeps
  // the division below away from zero.
  if (!(dw >= 0.0f) || std::min(dw, 1.0f) < 0.001f) return p >= s ? 1.0f : 0.0f;
  const float d = std::min(dw, 1.0f);
  const float start = s - d / 2.0f;
  // The dissolve is centred on the switch point. With s = 0.5 and d = 0.2 it starts at 0.4: p =
  // 0.45 gives u = 0.25 and a weight of 0.0625 * 2.5 = 0.15625, p = 0.5 gives 0.5, and from 0.6 on
  // it is 1.
  const float u = (p - start) / d;
  // Negated so that a NaN progress gives 0, the outgoing clip.
  if (!(u >= 0.0f)) return 0.0f;
  const float c = std::min(u, 1.0f);
  const float cc = c * c;
  const float shape = 3.0f - 2.0f * c;
  return cc * shape;
}

float transitionEnvelope(const TransitionSettings& st, float p, float mix) {
  const float pc = clampUnit(p);
  const float s = clampedSwitch(st.switchPoint);
  // Rises from 0 to 1 up to the switch point and falls back to 0 at the end, with each side scaled
  // to its own length.
  const float e = pc < s ? pc / s : (1.0f - pc) / (1.0f - s);
  float q = 1.0f;
  // The hold lowers the level at which the peak counts as reached. With s = 0.5 and a hold of 0.2,
  // q is 0.8, so the envelope stays at its peak from p = 0.4 to p = 0.6. A negative or NaN hold
  // leaves a single peak.
  if (st.holdAtPeak >= 0.0f) q = std::max(1.0f - std::min(st.holdAtPeak, 0.95f), 0.02f);
  const float v = std::min(1.0f, e / q);
  float shaped;
  // At v = 0.75 the linear curve gives 0.75, the cubic one about 0.42 and the smooth one about
  // 0.84. Every value other than 1 and 2 takes the smooth curve.
  if (st.buildCurve == 1) {
    shaped = v;
  } else if (st.buildCurve == 2) {
    const float vv = v * v;
    shaped = vv * v;
  } else {
    const float vv = v * v;
    const float k = 3.0f - 2.0f * v;
    shaped = vv * k;
  }
  const float env = mix * shaped;
  return clampUnit(env);
}

// A look without a "mix" parameter counts as fully mixed. The key is searched by name, so its
// place in the look's list does not matter.
float lookMix(const lume::LookDescriptor& d, const lume::Params& params) {
  float mix = 1.0f;
  for (size_t i = 0; i < d.params.size(); ++i)
    if (d.params[i].key == "mix" && i < params.values.size()) mix = (float)params.values[i];
  return mix;
}

std::string transitionIdentity(int w, int h, int scale, const TransitionSettings& s) {
  char tail[64];
  // Four decimals are kept, so settings that differ by less than that may share an identity and
  // with it the cached frames.
  std::snprintf(tail, sizeof tail, "|%.4f|%.4f", (double)s.switchPoint, (double)s.dissolveWidth);
  return cacheIdentity(w, h, scale) + tail;
}

const std::string& transitionName() {
  static const std::string name = wiredLook().title + " Transition";
  return name;
}

// ---------------------------------------------------------------- parameters

PF_Err addTransitionParams(PF_InData* in_data) {
  if (!in_data->inter.add_param) return PF_Err_INVALID_CALLBACK;
  auto add = [in_data](PF_ParamDef& def) { return in_data->inter.add_param(in_data->effect_ref, -1, &def); };
  auto named = [](PF_ParamDef& def, const char* name) {
    std::strncpy(def.name, name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    // strncpy writes no terminator when the name fills the whole length.
    def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
  };
  auto slider = [&](const char* name, A_long id, float lo, float hi, float dephault, int precision, A_long flags,
                    A_short display) {
    PF_ParamDef def{};
    def.param_type = PF_Param_FLOAT_SLIDER;
    named(def, name);
    def.uu.id = id;
    def.flags = flags;
    def.u.fs_d.valid_min = def.u.fs_d.slider_min = lo;
    def.u.fs_d.valid_max = def.u.fs_d.slider_max = hi;
    def.u.fs_d.dephault = dephault;
    def.u.fs_d.value = (double)dephault;
    def.u.fs_d.precision = (A_short)precision;
    def.u.fs_d.display_flags = display;
    return def;
  };
  const bool premiere = isPremiere(in_data);

  // The order of the add calls fixes the parameter indices, since index 0 is the input layer. The
  // kTr constants, trCore and TrRender read by these indices, so a parameter added or moved here
  // shifts what all of them read.
  PF_ParamDef start{};
  start.param_type = PF_Param_GROUP_START;
  named(start, "Transition");
  // The host matches saved projects by these ids, not by position, so an id must keep its
  // parameter.
  start.uu.id = 8001;
  if (PF_Err e = add(start)) return e;
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  named(layer, "Incoming Clip");
  layer.uu.id = 8002;
  layer.u.ld.dephault = PF_LayerDefault_NONE;
  if (PF_Err e = add(layer)) return e;
  if (premiere) {
    // Premiere Pro learns which layer is the transition's other input.
    ScopedSuite<PF_TransitionSuite1> ts(in_data, kPFTransitionSuite, kPFTransitionSuiteVersion1);
    // A host without the suite is no error; the layer parameter exists either way.
    if (ts && ts->RegisterTransitionInputParam) ts->RegisterTransitionInputParam(in_data->effect_ref, kTrIncoming);
  }
  PF_ParamDef completion = slider("Transition Completion", 8003, 0.0f, 100.0f, 0.0f, 1, 0, PF_ValueDisplayFlag_PERCENT);
  // Hidden in Premiere Pro because progressAt takes the progress from the host's time there and
  // does not read this slider.
  if (premiere) completion.ui_flags = PF_PUI_INVISIBLE;
  if (PF_Err e = add(completion)) return e;
  // Not keyframable, like the dissolve width: one value serves the weights of all frames in a
  // render and is part of the cache identity, so a value changing over time would empty the caches
  // again and again.
  PF_ParamDef sw = slider("Switch Point", 8004, 0.1f, 0.9f, 0.5f, 3, PF_ParamFlag_CANNOT_TIME_VARY, 0);
  if (PF_Err e = add(sw)) return e;
  PF_ParamDef dw = slider("Dissolve Width", 8005, 0.0f, 1.0f, 0.2f, 3, PF_ParamFlag_CANNOT_TIME_VARY, 0);
  if (PF_Err e = add(dw)) return e;
  PF_ParamDef hold = slider("Hold At Peak", 8006, 0.0f, 0.9f, 0.2f, 3, 0, 0);
  if (PF_Err e = add(hold)) return e;
  PF_ParamDef push = slider("Peak Push", 8007, 0.5f, 3.0f, 1.5f, 3, 0, 0);
  if (PF_Err e = add(push)) return e;
  PF_ParamDef curve{};
  curve.param_type = PF_Param_POPUP;
  named(curve, "Build Curve");
  curve.uu.id = 8008;
  curve.u.pd.num_choices = 3;
  // Popup values count from 1 in the host, so "Smooth" is 1 here. TrRender subtracts 1 to get the
  // 0, 1 and 2 that transitionEnvelope expects.
  curve.u.pd.dephault = 1;
  curve.u.pd.value = 1;
  curve.u.pd.u.namesptr = "Smooth|Linear|Sharp peak";
  if (PF_Err e = add(curve)) return e;
  PF_ParamDef end{};
  end.param_type = PF_Param_GROUP_END;
  end.uu.id = 8009;
  return add(end);
}

// ---------------------------------------------------------------- transition core

bool trCore(lume::Backend* backend, void* stream, const std::vector<double>& params, float progress, double time,
            double fps, int32_t width, int32_t height, const HostImg* outgoing, const HostImg* incoming,
            const HostImg& out, const char* path, std::chrono::steady_clock::time_point start, std::string* error) {
  const lume::LookDescriptor& d = wiredLook();
  const bool gpu = backend->isGpu();
  // A list that is too short reads as 0 instead of running past its end.
  auto at = [&params](size_t i) { return i < params.size() ? params[i] : 0.0; };
  TransitionSettings st;
  st.switchPoint = (float)at(kTrSwitchPoint);
  st.dissolveWidth = (float)at(kTrDissolveWidth);
  st.holdAtPeak = (float)at(kTrHoldAtPeak);
  // Popup values arrive as doubles counted from 0, and rounding keeps a value just under a whole
  // number from falling to the choice below.
  st.buildCurve = (int32_t)std::lround(at(kTrBuildCurve));
  const int quality = (int)std::lround(at(kTrFirstEffectParam + 1));

  // Comes before the pool and the imports, because a change of backend empties the caches they
  // fill.
  checkBackend(backend);
  lume::BufferPool* pool = lume::poolFor(backend);
  pool->budget.store(gpu ? 256 * kMiB : 512 * kMiB, std::memory_order_relaxed);
  // An error left by an earlier CPU render would otherwise be taken for one of this render after
  // the sync below.
  if (!gpu) lume::cpuBackendObject().clearError();
  const WorkingSize ws = workingSize(width, height, quality);
  checkIdentity(transitionIdentity(width, height, ws.scale, st));

  int32_t missing = 0;
  lume::Ctx ctx;
  ctx.backend = backend;
  ctx.pool = pool;
  ctx.width = ws.width;
  ctx.height = ws.height;
  ctx.time = time;
  // Lets a look scale its pixel distances with the working height: 540 lines give 0.5, 2160 give
  // 2.
  ctx.scale = (float)ws.height / 1080.0f;
  ctx.fps = fps;
  ctx.store = &stateStore();
  // The callback refers to a local counter, so it is cleared before the function returns normally.
  ctx.frame = [&missing](double t) { return cachedFrameAt(&missing, t); };
  const ImportState imp{backend, pool, &ctx, ws.width, ws.height, width, height, ws.scale};

  const float w = crossfadeWeight(st, progress);
  const bool both = outgoing && incoming;
  // A failed kernel launch on the GPU does not return at once. The flag is carried to the sync, so
  // work already queued has finished before the caches are emptied.
  bool ok = true;
  lume::DBufPtr current;
  const HostImg* dominant = nullptr;
  // Both clips are imported and blended only strictly inside the dissolve; at weight 0 or 1 a
  // single clip is enough.
  if (both && w > 0.0f && w < 1.0f) {
    lume::DBufPtr a = importHostImg(imp, *outgoing);
    lume::DBufPtr b = importHostImg(imp, *incoming);
    current = lume::poolAlloc(pool, (size_t)ws.width * (size_t)ws.height * 4);
    lume::TrBlendArgs r{ws.width, ws.height, a->as<uint32_t>(), b->as<uint32_t>(), w, 0, current->as<uint32_t>()};
    if (gpu)
      ok = launchTransitionKernel(transitionDriver(), (CUstream)stream, true, &r, ws.width, ws.height, error);
    else
      backend->launch("k_trblend", &r, sizeof r, ws.width, ws.height);
    dominant = w >= 0.5f ? incoming : outgoing;
  } else {
    // With one clip given, that clip is shown whatever the weight. With both, the weight is at an
    // end here and names the clip.
    dominant = !both ? (outgoing ? outgoing : incoming) : (w <= 0.0f ? outgoing : incoming);
    if (!dominant) {
      if (error) *error = "no clip to show";
      return false;
    }
    current = importHostImg(imp, *dominant);
  }
  storeCurrent(ctx, d, current);

  lume::Params lp = defaultParams();
  const ParameterTable& table = paramTable();
  for (size_t i = 0; i < d.params.size() && i < table.hostIndex.size(); ++i) {
    const int32_t m = table.hostIndex[i];
    // Nine transition parameters, from group start to group end, stand before the look's own, so
    // effect index 1 is at 10 here. A negative m has no host parameter, and that value stays at
    // its default.
    if (m >= 0 && (size_t)m + 9 < params.size()) lp.values[i] = controlValue(d.params[i], params[(size_t)m + 9]);
  }
  const float env = transitionEnvelope(st, progress, lookMix(d, lp));
  const bool alone = w <= 0.0f || w >= 1.0f || !both;
  ctx.out = lume::poolAlloc(pool, (size_t)ws.width * (size_t)ws.height * 16);

  float exportMix = 1.0f;
  // Outside the dissolve an envelope of nearly zero leaves nothing of the look to see, so it is
  // not run and the clip is exported with a mix of 0.
  if (alone && env <= 0.0001f) {
    launchUnpack(backend, current, ctx.out, ws);
    exportMix = 0.0f;
  } else {
    try {
      d.render(ctx, lp);
    } catch (const std::bad_alloc&) {
      // Passed on, so that the GPU road can catch it and make the frame on the CPU instead of
      // reporting a failed effect.
      throw;
    } catch (...) {
      if (error) *error = "effect failed";
      return false;
    }
    // A single clip can be mixed in by the export itself. During the dissolve the export's source
    // is just one of the clips, so the look is first mixed with the blended frame and then
    // exported at full strength.
    if (alone) {
      exportMix = env;
    } else {
      lume::TrMixArgs m{ws.width, ws.height, ctx.out->as<lume::F4>(), current->as<uint32_t>(), env, 0};
      if (gpu) {
        std::string mixError;
        // When the blend has already failed, this launch writes its message into a spare string,
        // so the first error is the one reported.
        const bool mixOk = launchTransitionKernel(transitionDriver(), (CUstream)stream, false, &m, ws.width, ws.height,
                                                  ok ? error : &mixError);
        ok = ok && mixOk;
      } else {
        backend->launch("k_trmix", &m, sizeof m, ws.width, ws.height);
      }
    }
  }
  launchExport(backend, ctx.out, ws, width, height, *dominant, out, exportMix);
  // Queued kernels report their errors only once they have run, so lastError() is read after the
  // sync.
  backend->sync();
  const std::string err = backend->lastError();
  if (!err.empty()) {
    if (error) *error = err;
    // The current frame is already in the cache and may come from a kernel that failed, so nothing
    // stored is kept.
    clearCaches();
    return false;
  }
  if (!ok) {
    clearCaches();
    return false;
  }
  trimFrameCache(d, lp, ctx);
  // The render's own references go before the limits are applied, so they do not keep buffers in
  // use that could be given back.
  ctx.frames.clear();
  ctx.frame = nullptr;
  ctx.out.reset();
  current.reset();
  boundCaches(pool, time);
  trimAfterRender(backend, pool, width, height);

  if (countPerfLine()) {
    char line[280];
    std::snprintf(line, sizeof line,
                  "AE PERF %s Transition t=%.0f p=%.3f env=%.3f %dx%d q=%d total=%.1f ms missing=%d cached=%zu "
                  "path=%s host=Premiere",
                  d.title.c_str(), time, (double)progress, (double)env, width, height, ws.scale, msSince(start),
                  missing, frameCache().size(), path ? path : "");
    lume::logLine(line);
  }
  return true;
}

// ---------------------------------------------------------------- After Effects transition render

PF_Err TrRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params, PF_LayerDef* output) {
  (void)out_data;
  if (!in_data || !params || !output) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(renderMutex());
  const auto start = std::chrono::steady_clock::now();
  const lume::LookDescriptor& d = wiredLook();
  const bool premiere = isPremiere(in_data);
  // At least 1, since the step is a divisor below.
  const double step = in_data->time_step > 0 ? (double)in_data->time_step : 1.0;
  const int W = output->width, H = output->height;
  if (W <= 0 || H <= 0) return PF_Err_NONE;

  auto floatAt = [params](int i, float fallback) {
    return params[i] ? (float)params[i]->u.fs_d.value : fallback;
  };
  TransitionSettings st;
  st.switchPoint = floatAt(kTrSwitchPoint, 0.5f);
  st.dissolveWidth = floatAt(kTrDissolveWidth, 0.2f);
  st.holdAtPeak = floatAt(kTrHoldAtPeak, 0.2f);
  // The host counts popup choices from 1, the envelope from 0.
  st.buildCurve = params[kTrBuildCurve] ? (int32_t)params[kTrBuildCurve]->u.pd.value - 1 : 0;
  const double t = (double)in_data->current_time / step;
  // The After Effects time goes through the same rounding as in weightAt, so a frame gets the same
  // weight when it is rendered and when another frame asks for it.
  const float p = premiere ? progressAt(in_data, true, in_data->current_time, (A_long)step)
                           : progressAt(in_data, false, (A_long)std::llround(t * step), (A_long)step);
  const float w = crossfadeWeight(st, p);

  PF_LayerDef* input = params[0] ? &params[0]->u.ld : nullptr;
  const bool inputHasPixels = input && input->data && input->width > 0 && input->height > 0;
  // The incoming layer stays checked out until the result is written: a
  // picture of the output's size is read in place, by the import and by the
  // export, and only pictures of other sizes are converted into float images.
  ParamCheckout incoming(in_data, kTrIncoming, in_data->current_time, in_data->time_step);
  ClipPicture outgoingPic = pictureOf(in_data, inputHasPixels ? input : nullptr, scratch(kScratchTrOutgoing), W, H);
  ClipPicture incomingPic = pictureOf(in_data, incoming.layer(), scratch(kScratchTrIncoming), W, H);
  const bool outOk = outgoingPic.ok, inOk = incomingPic.ok;
  // The host pixels of the current frame, signed as the frame source signs a frame of this weight.
  LayerSignature host(w);
  // Signing reads the layers' pixels, so it is skipped for looks that use the current frame alone.
  // The order and the weight tests are those of visitLayersAt.
  if (d.needsOtherFrames) {
    if (w < 1.0f) host.add(in_data, inputHasPixels ? input : nullptr);
    if (w > 0.0f) host.add(in_data, incoming.layer());
  }
  const bool inputIsOutputSize = inputHasPixels && input->width == W && input->height == H;
  // With no readable clip the input is handed on as it is, provided it has the output's size.
  if (!outOk && !inOk) return inputIsOutputSize ? hostCopy(in_data, input, output) : PF_Err_NONE;
  // The clip with the greater weight, or the other one when that one could not be read.
  ClipPicture& dominant = w >= 0.5f ? (inOk ? incomingPic : outgoingPic) : (outOk ? outgoingPic : incomingPic);

  lume::Backend* backend = lume::cpuBackend();
  checkBackend(backend);
  selectInstance(in_data->effect_ref);
  lume::BufferPool* pool = lume::poolFor(backend);
  pool->budget.store(512 * kMiB, std::memory_order_relaxed);
  lume::cpuBackendObject().clearError();

  // The look's parameters in the effect numbering: the input layer, then Look, Quality and the controls.
  const int32_t effectCount = effectParamCount();
  std::vector<PF_ParamDef*> effectParams((size_t)effectCount, nullptr);
  effectParams[0] = params[0];
  // Moves the look's parameters down to the places they have without the transition group: effect
  // index 1 is taken from kTrFirstEffectParam, while the input stays at 0.
  for (int32_t i = 1; i < effectCount; ++i) effectParams[(size_t)i] = params[kTrFirstEffectParam - 1 + i];
  const lume::Params lp = paramsFromParamDefs(effectParams.data());
  const int quality = effectParams[2] ? effectParams[2]->u.pd.value - 1 : 0;
  const WorkingSize ws = workingSize(W, H, quality);
  checkIdentity(transitionIdentity(W, H, ws.scale, st));

  lume::Ctx ctx;
  ctx.backend = backend;
  ctx.pool = pool;
  ctx.width = ws.width;
  ctx.height = ws.height;
  ctx.time = t;
  ctx.scale = (float)ws.height / 1080.0f;
  // Time scale over time step is the frame rate: 30000 over 1001 gives about 29.97. Without usable
  // values 24 is taken.
  ctx.fps = in_data->time_scale != 0 && in_data->time_step > 0 ? (double)in_data->time_scale / step : 24.0;
  ctx.store = &stateStore();
  const ImportState imp{backend, pool, &ctx, ws.width, ws.height, W, H, ws.scale};

  lume::DBufPtr current;
  if (outOk && inOk && w > 0.0f && w < 1.0f) {
    lume::DBufPtr a = importPicture(in_data, imp, outgoingPic);
    lume::DBufPtr b = importPicture(in_data, imp, incomingPic);
    current = blendOnCpu(imp, a, b, w);
  } else if (outOk && inOk) {
    current = importPicture(in_data, imp, w <= 0.0f ? outgoingPic : incomingPic);
  } else {
    current = importPicture(in_data, imp, outOk ? outgoingPic : incomingPic);
  }
  int32_t fetched = 0;
  const FrameSourceState source{&d, premiere, in_data, step, st, W, H, &imp, &fetched, &ctx};
  storeCurrent(ctx, d, current, CachedFrame{nullptr, 0, host.value, host.any});
  // transitionFrameAt trusts whatever is in the cache, so outdated frames have to go before the
  // look asks for any.
  if (d.needsOtherFrames) revalidateCachedFrames(source, lume::frameKey(t));
  ctx.frame = [&source](double at) { return transitionFrameAt(source, at); };

  const float env = transitionEnvelope(st, p, lookMix(d, lp));
  const bool alone = w <= 0.0f || w >= 1.0f || !(outOk && inOk);
  ctx.out = lume::poolAlloc(pool, (size_t)ws.width * (size_t)ws.height * 16);
  float exportMix = 1.0f;
  if (alone && env <= 0.0001f) {
    launchUnpack(backend, current, ctx.out, ws);
    exportMix = 0.0f;
  } else {
    try {
      d.render(ctx, lp);
    } catch (const std::bad_alloc&) {
      // Running out of memory is left to the caller; every other failure of the look ends in the
      // host's copy below.
      throw;
    } catch (...) {
      lume::logLine(d.title + ": AE transition render failed");
      return inputIsOutputSize ? hostCopy(in_data, input, output) : PF_Err_NONE;
    }
    if (alone) {
      exportMix = env;
    } else {
      lume::TrMixArgs m{ws.width, ws.height, ctx.out->as<lume::F4>(), current->as<uint32_t>(), env, 0};
      backend->launch("k_trmix", &m, sizeof m, ws.width, ws.height);
    }
  }
  // The result blends from the dominant picture and takes its alpha: written
  // straight into the output world from the dominant layer when both fit,
  // else through float images.
  HostWorlds worlds;
  worlds.input = dominant.layer;
  worlds.output = output;
  worlds.inFormat = dominant.format;
  worlds.outFormat = worldPixelFormat(in_data, output);
  // Direct export needs the dominant clip still in its layer, because the blend and the alpha are
  // read from there pixel by pixel.
  const bool direct = dominant.inPlace && worldsFit(worlds);
  std::vector<float>& result = scratch(kScratchTrResult);
  if (direct) {
    exportToWorld(exportArgs(ctx.out, ws, W, H, HostImg{}, HostImg{}, exportMix), worlds);
  } else {
    // A picture read in place has not been converted so far, and the float export needs it as its
    // source.
    if (dominant.inPlace) incomingFrameToFloat(in_data, dominant.layer, *dominant.image, W, H);
    result.assign((size_t)W * (size_t)H * 4, 0.0f);
    launchExport(backend, ctx.out, ws, W, H, floatImg(*dominant.image, W, H), floatImg(result, W, H), exportMix);
  }
  backend->sync();

  trimFrameCache(d, lp, ctx);
  ctx.frames.clear();
  ctx.frame = nullptr;
  ctx.out.reset();
  current.reset();
  boundCaches(pool, t);
  trimAfterRender(backend, pool, W, H);

  if (countPerfLine()) {
    char line[260];
    std::snprintf(line, sizeof line,
                  "AE PERF %s Transition t=%.0f p=%.3f env=%.3f %dx%d q=%d total=%.1f ms fetched=%d cached=%zu host=%s",
                  d.title.c_str(), t, (double)p, (double)env, W, H, ws.scale, msSince(start), fetched,
                  frameCache().size(), premiere ? "Premiere" : "AE");
    lume::logLine(line);
  }
  if (direct) return PF_Err_NONE;
  // The float result still has to be written into the output's own pixel format, with the dominant
  // image alongside it.
  return fromFloat(in_data, output, result, dominant.image, 0, 0, W, H, kTagBadf) ? PF_Err_NONE
                                                                                 : PF_Err_BAD_CALLBACK_PARAM;
}

// ---------------------------------------------------------------- transition GPU module

TransitionDriver& transitionDriver() {
  // Set up once, at the first launch. Without a driver library no entry point is resolved, and
  // launchTransitionKernel checks for each of them before use.
  static TransitionDriver driver = [] {
    TransitionDriver d;
    if (os::Library lib = cuapi::openDriver()) {
      cuapi::resolve(lib, d.ctxGetCurrent, "cuCtxGetCurrent");
      cuapi::resolve(lib, d.moduleLoadDataEx, "cuModuleLoadDataEx");
      cuapi::resolve(lib, d.moduleGetFunction, "cuModuleGetFunction");
      cuapi::resolve(lib, d.launchKernel, "cuLaunchKernel");
    }
    return d;
  }();
  return driver;
}

namespace {

// Loads the transition module into an entry; false with the driver's code in `error`.
bool loadTransitionModule(TransitionDriver& drv, TransitionModule& m, std::string* error) {
  const lume::gpu::Image image = lume::gpu::transitionPtx();
  CUmodule loaded = nullptr;
  // Without an embedded image the driver is not called, and the failure is reported with its code
  // for an invalid image.
  const CUresult r = image.data ? drv.moduleLoadDataEx(&loaded, image.data, 0, nullptr, nullptr)
                                : (CUresult)cuapi::kErrorInvalidImage;
  if (r != cuapi::kSuccess || !loaded) {
    // Leaves the entry without a module, so the next launch in this context tries to load it
    // again.
    m = TransitionModule{};
    if (error) *error = "transition kernels: load error " + std::to_string(r);
    return false;
  }
  m.module = loaded;
  m.blend = nullptr;
  m.mix = nullptr;
  // One absent kernel does not fail the load: the other can still run, and a launch of the absent
  // one reports it.
  if (drv.moduleGetFunction(&m.blend, loaded, "k_trblend") != cuapi::kSuccess) m.blend = nullptr;
  if (drv.moduleGetFunction(&m.mix, loaded, "k_trmix") != cuapi::kSuccess) m.mix = nullptr;
  return true;
}

}  // namespace

bool launchTransitionKernel(TransitionDriver& drv, CUstream stream, bool blend, const void* record, int32_t width,
                            int32_t height, std::string* error) {
  CUcontext ctx = nullptr;
  if (!drv.ctxGetCurrent || !drv.moduleLoadDataEx || !drv.moduleGetFunction || !drv.launchKernel ||
      drv.ctxGetCurrent(&ctx) != cuapi::kSuccess || !ctx) {
    if (error) *error = "no CUDA context for the transition kernels";
    return false;
  }
  auto it = drv.modules.find(ctx);
  // Remembers whether the module was there before this call. A module loaded just now cannot be
  // left over from an earlier context, so its errors are not retried.
  const bool known = it != drv.modules.end() && it->second.module;
  if (it == drv.modules.end()) it = drv.modules.emplace(ctx, TransitionModule{}).first;
  if (!it->second.module && !loadTransitionModule(drv, it->second, error)) return false;
  if (width <= 0 || height <= 0) return true;  // nothing to draw; the driver would refuse the empty grid
  // The kernel takes a single argument, the record itself by value. The driver copies it during
  // the launch, so callers may pass a local that ends before the kernel runs.
  void* args[1] = {const_cast<void*>(record)};
  const unsigned gx = ((unsigned)width + 15u) / 16u, gy = ((unsigned)height + 15u) / 16u;
  // The return value says whether the kernel exists, and r what the driver said about launching
  // it; just the second can lead to the reload below.
  auto launch = [&](const TransitionModule& m, CUresult& r) {
    CUfunction fn = blend ? m.blend : m.mix;
    if (!fn) return false;
    r = drv.launchKernel(fn, gx, gy, 1, 16, 16, 1, 0, stream, args, nullptr);
    return true;
  };
  CUresult r = cuapi::kSuccess;
  if (!launch(it->second, r)) {
    if (error) *error = "transition kernels missing";
    return false;
  }
  // A module loaded in an earlier context under the same handle is not this
  // context's: the entry is dropped and the module loaded again, once.
  if (r != cuapi::kSuccess && known &&
      (r == cuapi::kErrorInvalidHandle || r == cuapi::kErrorInvalidContext || r == cuapi::kErrorNotFound)) {
    drv.modules.erase(it);
    it = drv.modules.emplace(ctx, TransitionModule{}).first;
    if (!loadTransitionModule(drv, it->second, error)) return false;
    if (!launch(it->second, r)) {
      if (error) *error = "transition kernels missing";
      return false;
    }
  }
  // Covers the first launch and the one after a reload, so a second failure is reported rather
  // than tried a third time.
  if (r != cuapi::kSuccess) {
    if (error) *error = "transition kernel error " + std::to_string(r);
    return false;
  }
  return true;
}

}  // namespace tandrell
