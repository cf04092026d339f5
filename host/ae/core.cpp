// The process-wide objects of the host glue and the render core.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <new>

#include "host/ae/glue.h"
#include "runtime/backend.h"
#include "runtime/log.h"

namespace tandrell {

namespace {

// The caches of one effect instance.
struct InstanceCaches {
  FrameCache frames;
  lume::StateStore store;
  std::string identity;  // cache identity of the instance's last render
  uint64_t lastUse = 0;  // use clock of its last selection
};

// Built when the module is loaded, in this order, and destroyed in reverse.
struct HostGlueUnit {
  std::mutex renderMutex;
  std::map<const void*, InstanceCaches> instances;
  std::vector<float> scratch[kScratchCount];
  lume::Backend* lastBackend = nullptr;
  const void* lastInstance = nullptr;
  uint64_t useClock = 0;
  size_t cacheByteBudget = 0;
  int32_t perfRenderCount = 0;
  int64_t lastPremiereOwner = -1;
  lume::Backend* lastPremiereBackend = nullptr;
};
HostGlueUnit initHostGlueUnit;

// More instances than this keep no caches: the least recently used go first.
constexpr size_t kMaxInstances = 32;

InstanceCaches& currentCaches() { return initHostGlueUnit.instances[initHostGlueUnit.lastInstance]; }

// Empties an instance's caches, its frames first.
void emptyInstance(InstanceCaches& c) {
  c.frames.clear();
  c.store.clear();
}

// The least recently used instance other than the current one, or end().
std::map<const void*, InstanceCaches>::iterator leastRecentOther() {
  auto& all = initHostGlueUnit.instances;
  auto best = all.end();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->first == initHostGlueUnit.lastInstance) continue;
    if (best == all.end() || it->second.lastUse < best->second.lastUse) best = it;
  }
  return best;
}

constexpr int32_t kQualityScale[5] = {1, 1, 2, 4, 8};

}  // namespace

std::mutex& renderMutex() { return initHostGlueUnit.renderMutex; }
FrameCache& frameCache() { return currentCaches().frames; }
lume::StateStore& stateStore() { return currentCaches().store; }
lume::Backend*& lastBackend() { return initHostGlueUnit.lastBackend; }
std::string& lastCacheIdentity() { return currentCaches().identity; }
const void*& lastInstance() { return initHostGlueUnit.lastInstance; }
int32_t& perfRenderCount() { return initHostGlueUnit.perfRenderCount; }
int64_t& lastPremiereOwner() { return initHostGlueUnit.lastPremiereOwner; }
lume::Backend*& lastPremiereBackend() { return initHostGlueUnit.lastPremiereBackend; }
std::vector<float>& scratch(ScratchId id) { return initHostGlueUnit.scratch[id]; }
size_t& cacheByteBudget() { return initHostGlueUnit.cacheByteBudget; }

void clearFrameCache() { currentCaches().frames.clear(); }

void clearStateStore() { currentCaches().store.clear(); }

void clearInstanceCaches() { emptyInstance(currentCaches()); }

void clearCaches() {
  auto& all = initHostGlueUnit.instances;
  for (auto& [instance, c] : all) c.frames.clear();
  for (auto& [instance, c] : all) c.store.clear();
  all.clear();
}

void selectInstance(const void* instance) {
  HostGlueUnit& u = initHostGlueUnit;
  u.lastInstance = instance;
  currentCaches().lastUse = ++u.useClock;
  while (u.instances.size() > kMaxInstances) {
    auto victim = leastRecentOther();
    if (victim == u.instances.end()) break;
    emptyInstance(victim->second);
    u.instances.erase(victim);
  }
}

size_t instanceCount() { return initHostGlueUnit.instances.size(); }

lume::DBufPtr cachedHostFrame(const void* instance, const std::string& identity, int64_t key,
                              uint64_t hostSignature) {
  HostGlueUnit& u = initHostGlueUnit;
  if (u.lastBackend != lume::cpuBackend()) return nullptr;  // the caches hold no host frames
  auto it = u.instances.find(instance);
  if (it == u.instances.end() || it->second.identity != identity) return nullptr;
  auto f = it->second.frames.find(key);
  if (f == it->second.frames.end() || !f->second.hostSigned || f->second.hostSignature != hostSignature) return nullptr;
  return f->second.frame;
}

void boundCaches(lume::BufferPool* pool, double t) {
  HostGlueUnit& u = initHostGlueUnit;
  const size_t budget = u.cacheByteBudget ? u.cacheByteBudget : pool->budget.load(std::memory_order_relaxed);
  auto over = [pool, budget] { return pool->liveBytes.load(std::memory_order_relaxed) > budget; };
  // Other instances first, least recently used first: their frames, then their state.
  while (over()) {
    auto victim = leastRecentOther();
    if (victim == u.instances.end()) break;
    if (!victim->second.frames.empty()) {
      victim->second.frames.clear();
      continue;
    }
    emptyInstance(victim->second);
    u.instances.erase(victim);
  }
  // Then the current instance's frames, the farthest from t first.
  FrameCache& fc = currentCaches().frames;
  const int64_t now = lume::frameKey(t);
  while (over() && !fc.empty()) {
    auto first = fc.begin(), last = std::prev(fc.end());
    const int64_t dFirst = now - first->first, dLast = last->first - now;
    fc.erase(dLast > dFirst ? last : first);
  }
}

std::string effectName() {
  return std::string("TANDRELL ") + buildInfo().lookWord + (buildInfo().transition ? " Transition" : "");
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

WorkingSize workingSize(int w, int h, int quality) {
  int s = quality <= 0 ? 1 : quality > 4 ? 8 : kQualityScale[quality];
  while (s > 1 && (w / s < 64 || h / s < 36)) s /= 2;
  if (s <= 1) return WorkingSize{1, std::max(w, 1), std::max(h, 1)};
  return WorkingSize{s, w / s, h / s};
}

lume::ExportArgs exportArgs(const lume::DBufPtr& image, const WorkingSize& ws, int w, int h, const HostImg& src,
                            const HostImg& dst, float mix) {
  lume::ExportArgs e{};
  e.width = w;
  e.height = h;
  e.image = image->as<lume::F4>();
  e.imageWidth = ws.width;
  e.imageHeight = ws.height;
  e.upscale = ws.scale;
  e.src = src;
  e.dst = dst;
  e.areaWidth = w;
  e.areaHeight = h;
  e.mix = mix;
  return e;
}

size_t gpuTrimTarget(int32_t w, int32_t h) {
  const size_t pixels = (size_t)std::max(w, 0) * (size_t)std::max(h, 0);
  return std::min<size_t>(805306368u, pixels * 96u + 67108864u);
}

void trimAfterRender(lume::Backend* backend, lume::BufferPool* pool, int w, int h) {
  // Host memory keeps the blocks of a render up to the budget, so that the
  // next frame of the same size reuses them instead of faulting in fresh
  // pages; device memory, shared with the host application, is trimmed tighter.
  lume::poolTrim(pool, backend->isGpu() ? gpuTrimTarget(w, h) : pool->budget.load(std::memory_order_relaxed));
}

std::string cacheIdentity(int w, int h, int scale) {
  return std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(scale);
}

bool runCore(PF_InData* in_data, lume::Backend* backend, int w, int h, const lume::Params& params, int quality,
             const HostImg& src, const HostImg& dst, const FrameSource& frameSource, const char* path, double inMs,
             std::chrono::steady_clock::time_point start, const CoreFrames* frames) {
  const lume::LookDescriptor& d = wiredLook();
  const FrameProbe* probe = frames && frames->probe ? &frames->probe : nullptr;
  const HostWorlds* worlds = frames && !backend->isGpu() ? frames->worlds : nullptr;

  // The caches hold what earlier renders learned about this clip; anything that
  // changes what they would hold empties them.
  if (backend != lastBackend()) {
    clearCaches();
    lastBackend() = backend;
  }
  // Every instance of the look has its own clip and history, kept apart.
  selectInstance(in_data ? in_data->effect_ref : nullptr);
  lume::BufferPool* pool = lume::poolFor(backend);
  pool->budget.store(backend->isGpu() ? 268435456u : 536870912u, std::memory_order_relaxed);
  if (!backend->isGpu()) lume::cpuBackendObject().clearError();

  const WorkingSize ws = workingSize(w, h, quality);
  const std::string identity = cacheIdentity(w, h, ws.scale);
  if (identity != lastCacheIdentity()) {
    clearInstanceCaches();
    lastCacheIdentity() = identity;
  }

  lume::Ctx ctx;
  ctx.backend = backend;
  ctx.pool = pool;
  ctx.width = ws.width;
  ctx.height = ws.height;
  const A_long step = in_data ? in_data->time_step : 1;
  const A_long now = in_data ? in_data->current_time : 0;
  const A_u_long timeScale = in_data ? in_data->time_scale : 0;
  const double divisor = step > 0 ? (double)step : 1.0;
  ctx.time = (double)now / divisor;
  ctx.scale = (float)ws.height / 1080.0f;
  ctx.fps = timeScale == 0 ? 24.0 : (double)timeScale / divisor;
  ctx.store = &stateStore();

  ImportState imp{backend, pool, &ctx, ws.width, ws.height, w, h, ws.scale};
  const int64_t key = lume::frameKey(ctx.time);
  // At full size, a look that reads the current frame only row by row in its
  // last launches gets it imported a band at a time just ahead of them: each
  // input row is then read from memory once, for the import and for the
  // export's alpha. Until the render, the block holds its signature's pixels.
  const bool currentByRows =
      worlds && ws.scale == 1 && w > 0 && h > 0 && d.currentByRows && d.currentByRows(params);
  lume::DBufPtr current = currentByRows ? importWorldSamples(imp, *worlds)
                          : worlds      ? importWorld(imp, *worlds)
                                        : importHostImg(imp, src);
  int32_t fetched = 0;

  if (d.needsOtherFrames) {
    const uint64_t sig = frameSignature(ctx, current);
    auto it = frameCache().find(key);
    if (it != frameCache().end() && it->second.signature != sig) clearInstanceCaches();
    // Cached frames at other times that the host now hands over with other
    // pixels (an edit upstream) are imported again, and the look's state,
    // built from them, starts afresh.
    // The current frame's host signature is taken in the same pass.
    std::vector<FrameProbeItem> hostSigs{FrameProbeItem{ctx.time}};
    if (probe) {
      for (const auto& [k, e] : frameCache())
        if (k != key && e.hostSigned) hostSigs.push_back(FrameProbeItem{(double)k / 1000.0});
      (*probe)(hostSigs);
      bool changed = false;
      for (size_t i = 1; i < hostSigs.size(); ++i) {
        auto e = frameCache().find(lume::frameKey(hostSigs[i].time));
        if (hostSigs[i].known && hostSigs[i].signature != e->second.hostSignature) {
          frameCache().erase(e);
          changed = true;
        }
      }
      if (changed) clearStateStore();
    } else if (frames && frames->revalidateByImport && frameSource) {
      bool changed = false;
      for (auto& [k, e] : frameCache()) {
        HostImg img{};
        if (k == key || !frameSource((double)k / 1000.0, img)) continue;
        lume::DBufPtr fresh = importHostImg(imp, img);
        const uint64_t freshSig = frameSignature(ctx, fresh);
        if (freshSig == e.signature) continue;
        e = CachedFrame{fresh, freshSig};
        changed = true;
      }
      if (changed) clearStateStore();
    }
    frameCache()[key] = CachedFrame{current, sig, hostSigs[0].signature, hostSigs[0].known};
  }
  ctx.frames[key] = current;

  ctx.frame = [&d, &frameSource, &imp, &ctx, &fetched, frames, probe](double t) -> lume::DBufPtr {
    if (!d.needsOtherFrames) return nullptr;
    const int64_t k = lume::frameKey(t);
    if (k < 0) return nullptr;  // before the clip, as the pre-render plan has it
    auto hit = frameCache().find(k);
    if (hit != frameCache().end()) return hit->second.frame;
    lume::DBufPtr block;
    if (frames) {
      auto p = frames->packed.find(k);
      if (p != frames->packed.end()) block = p->second;
    }
    if (!block && frames && frames->importAt && !ctx.backend->isGpu()) block = frames->importAt(imp, t);
    if (!block) {
      HostImg img{};
      if (!frameSource || !frameSource(t, img)) return nullptr;
      block = importHostImg(imp, img);
    }
    ++fetched;
    std::vector<FrameProbeItem> host{FrameProbeItem{t}};
    if (probe) (*probe)(host);
    frameCache()[k] = CachedFrame{block, frameSignature(ctx, block), host[0].signature, host[0].known};
    return block;
  };
  ctx.out = lume::poolAlloc(pool, (size_t)ws.width * (size_t)ws.height * 16);

  float mix = 1.0f;
  for (size_t i = 0; i < d.params.size(); ++i)
    if (d.params[i].key == "mix" && i < params.values.size()) mix = (float)params.values[i];
  const lume::ExportArgs e = exportArgs(ctx.out, ws, w, h, src, dst, mix);
  // At full size every output row reads its own working row only: a look may
  // hand its rows over as they are finished, each written into the output
  // world while still in cache.
  if (worlds && ws.scale == 1 && w > 0 && h > 0)
    ctx.outRows = [&e, worlds](int v0, int v1) { exportImageRows(e, *worlds, v0, v1); };
  if (currentByRows)
    ctx.currentRows = [&imp, worlds, &current](int y0, int y1) { importWorldRows(imp, *worlds, current, y0, y1); };
  // A render that ends before its last launches leaves the current frame to
  // be imported whole; one that fails leaves no part-imported frame cached.
  const auto dropPartFrame = [&] {
    if (currentByRows && !ctx.currentDelivered) frameCache().erase(key);
  };

  try {
    d.render(ctx, params);
  } catch (const std::bad_alloc&) {
    dropPartFrame();
    throw;
  } catch (...) {
    dropPartFrame();
    lume::logLine(d.title + ": AE render failed");
    return false;
  }
  if (currentByRows && !ctx.currentDelivered) importWorldInto(imp, *worlds, current);
  const double fxEndMs = msSince(start);

  if (w > 0 && h > 0 && !ctx.outDelivered) {
    if (worlds)
      exportToWorld(e, *worlds);
    else
      backend->launch("k_export", &e, sizeof e, w, h);
  }
  backend->sync();
  const std::string err = backend->lastError();
  if (!err.empty()) {
    lume::logLine(d.title + (backend->isGpu() ? ": AE GPU error: " : ": AE render failed: ") + err);
    clearCaches();
    return false;
  }

  trimFrameCache(d, params, ctx);
  // The render's own blocks go back before the caches are weighed.
  const double renderTime = ctx.time;
  ctx.frames.clear();
  ctx.frame = nullptr;
  ctx.out.reset();
  current.reset();
  boundCaches(pool, renderTime);

  trimAfterRender(backend, pool, w, h);

  const int32_t before = perfRenderCount()++;
  if (before < 600 || perfRenderCount() % 24 == 0) {
    char line[260];
    std::snprintf(line, sizeof line,
                  "AE PERF %s t=%.0f %dx%d q=%d in=%.1f fx=%.1f total=%.1f ms fetched=%d cached=%zu path=%s host=%s",
                  d.title.c_str(), renderTime, w, h, ws.scale, inMs, fxEndMs - inMs, msSince(start), fetched,
                  frameCache().size(), path, isPremiere(in_data) ? "Premiere" : "AE");
    lume::logLine(line);
  }
  return true;
}

}  // namespace tandrell
