// The frame lookups, the frame signature and the frame importers.
#include <cstring>

#include "host/ae/glue.h"

namespace tandrell {

uint64_t frameSignature(const lume::Ctx& ctx, const lume::DBufPtr& frame) {
  constexpr int kSamples = 256;
  lume::DBufPtr block = lume::poolAlloc(ctx.pool, kSamples * sizeof(lume::F4));
  lume::SigArgs a{kSamples, 1, frame ? frame->as<uint32_t>() : nullptr, ctx.width, ctx.height, block->as<lume::F4>()};
  ctx.backend->launch("k_sig", &a, sizeof a, kSamples, 1);
  std::vector<lume::F4> host(kSamples, lume::F4{0, 0, 0, 0});
  ctx.backend->download(host.data(), block->ptr, kSamples * sizeof(lume::F4));
  uint64_t h = 0x14650FB0739D0383ull;
  for (const lume::F4& s : host) {
    const uint32_t r = (uint32_t)(int32_t)(s.r * 1023.0f);
    const uint32_t g = (uint32_t)(int32_t)(s.g * 1023.0f);
    const uint32_t b = (uint32_t)(int32_t)(s.b * 1023.0f);
    const uint32_t q = (g << 10) ^ (b << 20) ^ r;
    h = (h ^ (uint64_t)q) * 0x100000001B3ull;
  }
  return h;
}

lume::DBufPtr importHostImg(const ImportState& s, const HostImg& img) {
  lume::DBufPtr block = lume::poolAlloc(s.pool, (size_t)s.ctx->width * (size_t)s.ctx->height * 4);
  if (s.width > 0 && s.height > 0) {
    lume::ImportArgs a{s.width, s.height, img, 0, 0, s.fullHeight, s.factor, block->as<uint32_t>()};
    s.backend->launch("k_import", &a, sizeof a, s.width, s.height);
  }
  return block;
}

lume::DBufPtr importFloatFrame(const ImportState& s, const float* rgba) {
  HostImg img{const_cast<float*>(rgba), (int64_t)s.fullWidth * 16, 4, 0, 0, s.fullWidth, s.fullHeight, 0};
  return importHostImg(s, img);
}

void trimFrameCache(const lume::LookDescriptor& d, const lume::Params& params, const lume::Ctx& ctx) {
  if (!d.needsOtherFrames) {
    clearFrameCache();
    return;
  }
  const int32_t H = d.framesNeeded ? d.framesNeeded(params) : 1;
  const double lo = ctx.time - H - 4, hi = ctx.time + 2;
  FrameCache& fc = frameCache();
  for (auto it = fc.begin(); it != fc.end();) {
    const double ft = (double)it->first / 1000.0;
    const auto read = ctx.frames.find(it->first);
    if ((ft > hi || ft < lo) && (read == ctx.frames.end() || !read->second))
      it = fc.erase(it);
    else
      ++it;
  }
}

lume::DBufPtr cachedFrameAt(int32_t* misses, double t) {
  const FrameCache& fc = frameCache();
  auto it = fc.lower_bound(lume::frameKey(t));
  if (it != fc.end() && it->first == lume::frameKey(t)) return it->second.frame;
  if (t >= 0 && misses) ++*misses;
  return nullptr;
}

uint64_t hostPixelSignature(const PF_LayerDef* world, int bytesPerPixel) {
  if (!world || !world->data || world->width < 1 || world->height < 1 || bytesPerPixel < 1) return 0;
  constexpr int kColumns = 64;
  const int64_t W = world->width;
  uint64_t h = (0x14650FB0739D0383ull ^ ((uint64_t)(uint32_t)world->width << 32) ^ (uint32_t)world->height) *
               0x100000001B3ull;
  for (int y = 0; y < world->height; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(world->data) + (ptrdiff_t)y * (ptrdiff_t)world->rowbytes;
    for (int i = 0; i < kColumns; ++i) {
      const int64_t x = ((int64_t)i * W / kColumns + (int64_t)y * 7) % W;
      const uint8_t* px = row + x * bytesPerPixel;
      for (int b = 0; b < bytesPerPixel; ++b) h = (h ^ px[b]) * 0x100000001B3ull;
    }
  }
  return h;
}

void deletePreData(void* pre) { delete static_cast<PreData*>(pre); }

PF_LayerDef* layerAtTime(const PreData& pre, const std::vector<PF_LayerDef*>& layers, double t) {
  const int64_t key = lume::frameKey(t);
  for (size_t i = 0; i < pre.frameTimes.size() && i < layers.size(); ++i)
    if (lume::frameKey(pre.frameTimes[i]) == key) return layers[i];
  return nullptr;
}

}  // namespace tandrell
