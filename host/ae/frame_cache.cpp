// The frame lookups, the frame signature and the frame importers.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/ae/glue.h"
#include "runtime/registry.h"

namespace tandrell {

uint64_t frameSignature(const lume::Ctx& ctx, const lume::DBufPtr& frame) {
  constexpr int kSamples = kSignatureSamples;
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

namespace {

// Each row is sampled by one span of its pixel bytes, four cache lines long:
// the cost of a sample is mostly reaching the row's memory page, so a span of
// neighbouring lines costs little more than one line. The spans of successive
// rows start at the golden-ratio sequence of fractions of the row, which
// spreads any run of n rows evenly across the width (gaps of about a
// row / n): every band a few spans wide is read within a few dozen rows.
constexpr int64_t kLine = 64;
constexpr int64_t kSpanBytes = 4 * kLine;
// Rows whose spans are asked for ahead of the one being signed: the span of
// every row lies on a page of its own, and misses in flight together take
// little longer than one.
constexpr int kRowsAhead = 8;

// The first byte of row y's span in a row of rowBytes bytes.
int64_t spanStart(int64_t rowBytes, int y) {
  const uint64_t fraction = ((uint64_t)(uint32_t)y * 0x9E3779B97F4A7C15ull) >> 32;  // frac(y / phi), 32 bits
  const int64_t at = (int64_t)((fraction * (uint64_t)rowBytes) >> 32);
  // The span starts at a multiple of a line's length from the row's start
  // (so that the same pixels sign the same wherever they lie) and stays within the row.
  return std::max<int64_t>(0, std::min(at - at % kLine, rowBytes - kSpanBytes));
}

// Asks for the lines of row y's span.
void prefetchSpan(const uint8_t* row, int64_t rowBytes, int y) {
#if defined(LUME_CPU_SSE)
  const int64_t first = spanStart(rowBytes, y), end = std::min(first + kSpanBytes, rowBytes);
  for (int64_t b = first; b < end; b += kLine) _mm_prefetch(reinterpret_cast<const char*>(row + b), _MM_HINT_T0);
#else
  (void)row;
  (void)rowBytes;
  (void)y;
#endif
}

// The signature of row y's span, read in 8-byte words (the last one of a
// short row zero-padded).
uint64_t signRow(const uint8_t* row, int64_t rowBytes, int y) {
  const int64_t first = spanStart(rowBytes, y);
  const int64_t end = std::min(first + kSpanBytes, rowBytes);
  uint64_t h = foldSignature(0, (uint64_t)(uint32_t)y);
  for (int64_t b = first; b < end; b += 8) {
    uint64_t word = 0;
    std::memcpy(&word, row + b, (size_t)std::min<int64_t>(8, end - b));
    h = foldSignature(h, word);
  }
  return h;
}

}  // namespace

void signHostWorlds(std::vector<HostSignJob>& jobs) {
  // Every job's rows in one parallel pass: row r of the pass is row
  // r - first[j] of job j. Each row is signed on its own; a world's row
  // signatures are then folded in row order.
  std::vector<int64_t> first(jobs.size() + 1, 0);
  for (size_t j = 0; j < jobs.size(); ++j) {
    const PF_LayerDef* w = jobs[j].world;
    const bool any = w && w->data && w->width > 0 && w->height > 0 && jobs[j].bytesPerPixel > 0;
    first[j + 1] = first[j] + (any ? w->height : 0);
  }
  const int64_t total = first.back();
  if (total > INT32_MAX) {  // more rows than one pass takes: one world at a time
    for (HostSignJob& job : jobs) {
      std::vector<HostSignJob> one{job};
      signHostWorlds(one);
      job.signature = one[0].signature;
    }
    return;
  }
  std::vector<uint64_t> rows((size_t)total);
  // Row r of the pass: its job's world, the row's bytes and length, and y.
  struct PassRow {
    const uint8_t* bytes;
    int64_t length;
    int y;
  };
  const auto passRow = [&](size_t j, int r) {
    const PF_LayerDef* w = jobs[j].world;
    const int y = (int)(r - first[j]);
    return PassRow{static_cast<const uint8_t*>(w->data) + (ptrdiff_t)y * (ptrdiff_t)w->rowbytes,
                   (int64_t)w->width * jobs[j].bytesPerPixel, y};
  };
  lume::parallelRows((int)total, kSpanBytes / 4, [&](int r0, int r1) {
    size_t j = (size_t)(std::upper_bound(first.begin(), first.end(), (int64_t)r0) - first.begin()) - 1, ahead = j;
    for (int r = r0; r < std::min(r1, r0 + kRowsAhead); ++r) {
      while (r >= first[ahead + 1]) ++ahead;
      const PassRow p = passRow(ahead, r);
      prefetchSpan(p.bytes, p.length, p.y);
    }
    for (int r = r0; r < r1; ++r) {
      if (r + kRowsAhead < r1) {
        while (r + kRowsAhead >= first[ahead + 1]) ++ahead;
        const PassRow p = passRow(ahead, r + kRowsAhead);
        prefetchSpan(p.bytes, p.length, p.y);
      }
      while (r >= first[j + 1]) ++j;
      const PassRow p = passRow(j, r);
      rows[(size_t)r] = signRow(p.bytes, p.length, p.y);
    }
  });
  for (size_t j = 0; j < jobs.size(); ++j) {
    const PF_LayerDef* w = jobs[j].world;
    if (first[j + 1] == first[j]) {
      jobs[j].signature = 0;
      continue;
    }
    uint64_t h = foldSignature(0x14650FB0739D0383ull, ((uint64_t)(uint32_t)w->width << 32) ^ (uint32_t)w->height);
    for (int64_t r = first[j]; r < first[j + 1]; ++r) h = foldSignature(h, rows[(size_t)r]);
    jobs[j].signature = h;
  }
}

uint64_t hostPixelSignature(const PF_LayerDef* world, int bytesPerPixel) {
  std::vector<HostSignJob> one{HostSignJob{world, bytesPerPixel, 0}};
  signHostWorlds(one);
  return one[0].signature;
}

int signableBytesPerPixel(PF_InData* in_data, PF_LayerDef* world, PF_PixelFormat format) {
  if (!world || !world->data || world->width < 1 || world->height < 1) return 0;
  const int bpp = bytesPerPixel(format == kTagBadf ? worldPixelFormat(in_data, world) : format);
  if (bpp == 0 || std::llabs((long long)world->rowbytes) < (long long)world->width * bpp) return 0;
  return bpp;
}

bool signHostWorld(PF_InData* in_data, PF_LayerDef* world, PF_PixelFormat format, uint64_t& signature) {
  const int bpp = signableBytesPerPixel(in_data, world, format);
  if (bpp == 0) return false;
  signature = hostPixelSignature(world, bpp);
  return true;
}

void deletePreData(void* pre) { delete static_cast<PreData*>(pre); }

PF_LayerDef* layerAtTime(const PreData& pre, const std::vector<PF_LayerDef*>& layers, double t) {
  const int64_t key = lume::frameKey(t);
  for (size_t i = 0; i < pre.frameTimes.size() && i < layers.size(); ++i)
    if (lume::frameKey(pre.frameTimes[i]) == key) return layers[i];
  return nullptr;
}

}  // namespace tandrell
