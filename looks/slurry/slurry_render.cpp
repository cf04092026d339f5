// SLURRY's render: the melt rebuilt from the frame `memory` steps back, pushed
// along cached block motion one frame at a time, then composited over the live frame.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "looks/slurry/slurry.h"
#include "platform/os/os.h"

namespace lume {

namespace {

// lround that stays defined for NaN and for values outside the int range.
int32_t roundInt(double v) {
  if (!(v == v)) return 0;
  return (int32_t)std::lround(std::clamp(v, -1.0e9, 1.0e9));
}
int32_t roundInt(float v) {
  if (!(v == v)) return 0;
  return (int32_t)std::lroundf(std::clamp(v, -1.0e9f, 1.0e9f));
}
int32_t floorInt(double v) {
  if (!(v == v)) return 0;
  return (int32_t)std::floor(std::clamp(v, -1.0e9, 1.0e9));
}

// A control's value; its default when the host gave none or one that is not finite.
double value(const Params& p, int32_t i) {
  if (i < (int32_t)p.values.size() && std::isfinite(p.values[i])) return p.values[i];
  return slurryDescriptor().params[i].defaultValue;
}
float valuef(const Params& p, int32_t i) { return (float)value(p, i); }

float intensityFactor(const Params& p) {
  const int32_t i = roundInt(value(p, kSlIntensity));
  return i == 0 ? 0.55f : (i == 2 ? 1.6f : 1.0f);
}

// The luminance image of a source frame, from the cache or computed and filed.
DBufPtr lumaFor(Ctx& ctx, MeltCache& cache, const MeltSizes& z, int64_t key, const DBufPtr& frame) {
  auto it = cache.lumas.find(key);
  if (it != cache.lumas.end()) return it->second;
  DBufPtr lum = poolAlloc(ctx.pool, (size_t)z.aw * (size_t)z.ah * sizeof(float));
  LumsArgs a{};
  a.width = z.aw;
  a.height = z.ah;
  a.src = frame->as<const uint32_t>();
  a.srcWidth = ctx.width;
  a.srcHeight = ctx.height;
  a.step = z.step;
  a.out = lum->as<float>();
  ctx.backend->launch("k_lums", &a, sizeof a, a.width, a.height);
  cache.lumas.emplace(key, lum);
  return lum;
}

// The raw motion field between two luminance images, filed under the later frame.
DBufPtr motionFor(Ctx& ctx, MeltCache& cache, const MeltSizes& z, int64_t key, const DBufPtr& earlier,
                  const DBufPtr& later) {
  auto it = cache.motions.find(key);
  if (it != cache.motions.end()) return it->second;
  DBufPtr field = poolAlloc(ctx.pool, (size_t)z.gw * (size_t)z.gh * sizeof(BlockMotion));
  BmArgs a{};
  a.width = z.gw;
  a.height = z.gh;
  a.earlier = earlier->as<const float>();
  a.later = later->as<const float>();
  a.lumWidth = z.aw;
  a.lumHeight = z.ah;
  a.block = z.block;
  a.range = z.range;
  a.out = field->as<BlockMotion>();
  ctx.backend->launch("k_bm", &a, sizeof a, a.width, a.height);
  cache.motions.emplace(key, field);
  return field;
}

void pruneOutside(std::map<int64_t, DBufPtr>& m, double lo, double hi) {
  for (auto it = m.begin(); it != m.end();) {
    const double ft = (double)it->first / 1000.0;
    it = (ft > hi || ft < lo) ? m.erase(it) : std::next(it);
  }
}

}  // namespace

MeltSizes meltSizes(int32_t W, int32_t H, float scale, const Params& p) {
  static const int32_t kBlocks[5] = {4, 8, 16, 32, 64};
  MeltSizes z;
  z.factor = std::max<int32_t>(1, roundInt((double)W / 480.0));
  // The analysis never samples finer than the frame: a side under 8 pixels is
  // analysed at its own length, so the step stays at least 1 and the block
  // size and search range it divides stay those of the frame.
  z.aw = std::max<int32_t>(8, W / z.factor);
  z.ah = std::max<int32_t>(8, H / z.factor);
  if (W >= 1) z.aw = std::min(z.aw, W);
  if (H >= 1) z.ah = std::min(z.ah, H);
  z.step = (float)W / (float)z.aw;
  const int32_t b0 = kBlocks[std::clamp<int32_t>(roundInt(value(p, kSlBlockSize)), 0, 4)];
  const int32_t full = std::max<int32_t>(4, roundInt((float)b0 * scale));
  z.block = std::max<int32_t>(2, roundInt((float)full / z.step));
  z.range = std::max<int32_t>(1, roundInt(valuef(p, kSlSearchRange) * scale / z.step));
  // No search reaches farther than the analysis picture's shorter side.
  z.range = std::min(z.range, std::max<int32_t>(1, std::min(z.aw, z.ah)));
  z.steps = slurryFramesNeeded(p);
  z.gw = (z.aw + z.block - 1) / z.block;
  z.gh = (z.ah + z.block - 1) / z.block;
  z.blockPx = (float)z.block * z.step;
  z.settingsKey = std::to_string(W) + "x" + std::to_string(H) + ":" + std::to_string(z.block) + ":" +
                  std::to_string(z.range) + ":" + std::to_string(z.aw);
  return z;
}

int32_t slurryFramesNeeded(const Params& p) { return std::max<int32_t>(1, roundInt(value(p, kSlMemory))); }

int32_t chooseBands(int32_t frame, float faults, int32_t W, int32_t H, float scale, BitsArgs& rec) {
  const uint32_t fi = (uint32_t)frame;
  const float u0 = (float)(lowbias32((fi * 73856093u) ^ 0x55450AF6u) & 0xFFFFFFu) / 16777215.0f;
  const int32_t n = (int32_t)(u0 * faults * 3.0f + 3.0f * faults);
  int32_t count = 0;
  for (int32_t i = 0; i < n && count < kMaxBands; ++i) {
    if (hash01(frame, i, 77u) > 0.6f * faults) continue;
    rec.top[count] = (int32_t)(hash01(frame, i, 78u) * (float)H);
    rec.rows[count] = std::max<int32_t>(1, (int32_t)((hash01(frame, i, 79u) * 28.0f + 2.0f) * scale));
    rec.shift[count] = (int32_t)((hash01(frame, i, 80u) - 0.5f) * (float)W * 0.3f);
    rec.hue[count] = hash01(frame, i, 81u);
    ++count;
  }
  rec.count = count;
  return count;
}

std::vector<float> punchMask(const BlockMotion* field, int32_t gw, int32_t gh, float growth) {
  std::vector<float> mask((size_t)gw * (size_t)gh, 0.0f);
  // A reach beyond the grid sees nothing more than the whole grid.
  const int32_t r = std::min(roundInt(growth * 3.0f), std::max(gw, gh));
  for (int32_t by = 0; by < gh; ++by)
    for (int32_t bx = 0; bx < gw; ++bx) {
      float m = 0.0f;
      for (int32_t y = by - r; y <= by + r; ++y)
        for (int32_t x = bx - r; x <= bx + r; ++x)
          m = std::max(m, field[(size_t)std::clamp(y, 0, gh - 1) * gw + std::clamp(x, 0, gw - 1)].magnitude);
      float v = (m - 0.15f) / 0.3f;
      if (v < 0.0f) continue;
      v = std::min(v, 1.0f);
      mask[(size_t)by * gw + bx] = v * v * (3.0f - 2.0f * v);
    }
  return mask;
}

void slurryRender(Ctx& ctx, const Params& p) {
  const double t = ctx.time;
  const DBufPtr cur = fetchFrameNearest(ctx, t);
  if (!cur) return;

  const int32_t W = ctx.width, H = ctx.height;
  const MeltSizes z = meltSizes(W, H, ctx.scale, p);
  const int32_t M = z.steps;
  const double t0 = t - (double)M;

  // A frame without pixels draws nothing, but still asks for every frame the
  // walk reads so that frame planning sees the same times.
  if (W <= 0 || H <= 0) {
    fetchFrameNearest(ctx, t0);
    for (int32_t k = 1; k <= M; ++k) fetchFrameNearest(ctx, t0 + (double)k);
    return;
  }

  std::shared_ptr<MeltCache> ownCache;
  MeltCache* cache;
  if (ctx.store) {
    cache = &stateFor<MeltCache>(ctx, "melt");
  } else {
    ownCache = std::make_shared<MeltCache>();
    cache = ownCache.get();
  }
  if (cache->settingsKey != z.settingsKey) {
    cache->lumas.clear();
    cache->motions.clear();
    cache->settingsKey = z.settingsKey;
  }
  pruneOutside(cache->lumas, t0 - 3.0, t + 3.0);
  pruneOutside(cache->motions, t0 - 3.0, t + 3.0);

  const float I = intensityFactor(p);
  const float scale = ctx.scale;
  const size_t imageBytes = (size_t)W * (size_t)H * sizeof(F4);
  const size_t fieldBytes = (size_t)z.gw * (size_t)z.gh * sizeof(BlockMotion);

  // The CPU backend walks the seed and the steps itself, a band of rows at a
  // time (walkMeltCpu), where several cores share the bands; one core, and
  // any other backend, gets a launch per kernel and step.
  const bool walkHere = ctx.backend == cpuBackend() && os::allowedCores() != 1;

  // Seed.
  DBufPtr old = fetchFrameNearest(ctx, t0);
  if (!old) old = cur;
  DBufPtr current = poolAlloc(ctx.pool, imageBytes);
  DBufPtr scratch = poolAlloc(ctx.pool, imageBytes);
  MeltInitArgs seed{};
  seed.width = W;
  seed.height = H;
  seed.src = old->as<const uint32_t>();
  seed.out = current->as<F4>();
  if (!walkHere) ctx.backend->launch("k_meltinit", &seed, sizeof seed, W, H);
  DBufPtr lumPrev = lumaFor(ctx, *cache, z, frameKey(t0), old);
  if (!walkHere) old.reset();

  // The walk.
  const float coherence = valuef(p, kSlCoherence);
  const float E = valuef(p, kSlBitErrors) * I;
  DBufPtr smoothed = poolAlloc(ctx.pool, fieldBytes);
  DBufPtr used;  // the motion field of the last step

  WarpArgs w{};
  w.width = W;
  w.height = H;
  w.gridWidth = z.gw;
  w.gridHeight = z.gh;
  w.range = z.range;
  w.area = roundInt(value(p, kSlWhere));
  w.invert = value(p, kSlZoneInvert) > 0.5 ? 1 : 0;
  w.blockPx = z.blockPx;
  w.step = z.step;
  w.push = valuef(p, kSlMotionStrength) * std::sqrt(I);
  w.hardness = valuef(p, kSlBlocky);
  w.selfFlow = valuef(p, kSlDrift) * I;
  w.flowScale = std::max(valuef(p, kSlDriftSize) * scale, 8.0f);
  w.tilt = valuef(p, kSlDriftLean);
  w.runDown = valuef(p, kSlDrip) * I;
  w.runWidth = std::max(valuef(p, kSlDripWidth) * scale, 1.0f);
  w.crack = valuef(p, kSlShards) * I;
  w.threshold = valuef(p, kSlZoneThreshold);
  w.softness = std::max(valuef(p, kSlZoneSoftness), 0.005f);
  w.recovery = std::clamp(valuef(p, kSlReturns) / std::sqrt(I), 0.0f, 1.0f);
  w.repair = valuef(p, kSlHeal);
  w.chroma = valuef(p, kSlColErrors) * I;
  w.scale = scale;

  // The CPU walk's steps, run a group at a time: a group holds its source
  // frames and smoothed fields until it is walked. Its pictures alternate
  // between `current` (the seed's) and `scratch`; a step with stream faults
  // warps into `faults` and paints from there.
  constexpr int32_t kWalkGroup = 16;
  std::vector<MeltWalkStep> group;
  std::vector<DBufPtr> held;  // the group's source frames and fields
  DBufPtr faults;
  DBufPtr pictures[2] = {current, scratch};
  bool seeded = false;
  auto walkGroup = [&](const MeltFinalArgs* finish) {
    if (group.empty()) return;
    walkMeltCpu(seeded ? nullptr : &seed, group.data(), (int32_t)group.size(), finish);
    seeded = true;
    old.reset();
    group.clear();
    held.clear();
  };

  const int64_t curKey = frameKey(t);
  for (int32_t k = 1; k <= M; ++k) {
    const double tk = t0 + (double)k;
    const int64_t key = frameKey(tk);
    DBufPtr src = fetchFrameNearest(ctx, tk);
    if (!src) src = cur;
    DBufPtr lum = lumaFor(ctx, *cache, z, key, src);
    used = motionFor(ctx, *cache, z, key, lumPrev, lum);
    CohArgs c{};
    if (coherence > 0.0f) {
      // The CPU walk smooths every field of a group at once, each into its own block.
      if (walkHere) {
        held.push_back(used);
        smoothed = poolAlloc(ctx.pool, fieldBytes);
      }
      c.width = z.gw;
      c.height = z.gh;
      c.in = used->as<const BlockMotion>();
      c.out = smoothed->as<BlockMotion>();
      c.amount = coherence;
      if (!walkHere) ctx.backend->launch("k_coh", &c, sizeof c, c.width, c.height);
      used = smoothed;
    }

    const int32_t fi = floorInt(tk);
    w.live = src->as<const uint32_t>();
    w.motion = used->as<const BlockMotion>();
    w.frame = fi;
    w.time = (float)tk;
    BitsArgs b{};
    const bool painted = E > 0.0f && chooseBands(fi, E, W, H, scale, b) > 0;
    b.width = W;
    b.height = H;

    if (walkHere) {
      F4* picture = pictures[k % 2]->as<F4>();
      w.prev = pictures[(k - 1) % 2]->as<const F4>();
      if (painted) {
        if (!faults) faults = poolAlloc(ctx.pool, imageBytes);
        w.out = faults->as<F4>();
        b.in = faults->as<const F4>();
        b.out = picture;
      } else {
        w.out = picture;
        b.count = 0;
      }
      group.push_back(MeltWalkStep{c, w, b});
      held.push_back(src);
      held.push_back(used);
      if ((int32_t)group.size() == kWalkGroup && k < M) walkGroup(nullptr);
      current = pictures[k % 2];
    } else {
      w.prev = current->as<const F4>();
      w.out = scratch->as<F4>();
      ctx.backend->launch("k_warp", &w, sizeof w, W, H);
      if (painted) {
        b.in = scratch->as<const F4>();
        b.out = current->as<F4>();
        ctx.backend->launch("k_bits", &b, sizeof b, W, H);
      } else {
        std::swap(current, scratch);
      }
    }

    // Source frames of the walk are not needed again by this render.
    if (key != curKey) ctx.frames.erase(key);
    lumPrev = std::move(lum);
  }

  // Punch-through mask from the last step's motion (on the CPU smoothed by the walk).
  const float P = valuef(p, kSlHoles) * I;
  if (P > 0.0f) walkGroup(nullptr);
  std::vector<float> mask((size_t)z.gw * (size_t)z.gh, 0.0f);
  if (P > 0.0f) {
    std::vector<BlockMotion> field((size_t)z.gw * (size_t)z.gh);
    ctx.backend->download(field.data(), used->ptr, fieldBytes);
    mask = punchMask(field.data(), z.gw, z.gh, valuef(p, kSlHoleGrowth));
  }
  const DBufPtr maskBuf = poolAllocUpload(ctx, mask);

  if (ctx.out) {
    MeltFinalArgs f{};
    f.width = W;
    f.height = H;
    f.melt = current->as<const F4>();
    f.live = cur->as<const uint32_t>();
    f.mask = maskBuf->as<const float>();
    f.out = ctx.out->as<F4>();
    f.gridWidth = z.gw;
    f.gridHeight = z.gh;
    f.fill = roundInt(value(p, kSlHoleFill));
    f.composite = roundInt(value(p, kSlBlend));
    f.mirror = roundInt(value(p, kSlMirror));
    f.posterise = roundInt(value(p, kSlPosterize));
    f.blockPx = z.blockPx;
    f.punch = P;
    const float d = valuef(p, kSlColourSplit) * scale;
    const float angle = valuef(p, kSlSplitDir) * 3.1415927f / 180.0f;
    f.offsetX = d * std::cos(angle);
    f.offsetY = d * std::sin(angle);
    f.offsetLength = d;
    // The CPU walk composites each band once the last step has finished the rows it reads.
    if (walkHere && !group.empty())
      walkGroup(&f);
    else
      ctx.backend->launch("k_meltfinal", &f, sizeof f, W, H);
  }
  walkGroup(nullptr);
  ctx.backend->sync();
}

}  // namespace lume
