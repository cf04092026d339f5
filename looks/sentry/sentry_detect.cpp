// SENTRY shape detection on the host: threshold, joining, 4-connected
// labelling, size limits and tiles; and the marker candidates.
#include <algorithm>
#include <cmath>

#include "looks/sentry/sentry.h"

namespace lume {

namespace {

// A score as the detection reads it: a value that is not a number counts as 0
// (the analysis block of a dry run holds whatever the pool gave it).
inline float scoreOf(const F4& p) { return p.r == p.r ? p.r : 0.0f; }

// One pass of the square dilation along rows (dx 1) or columns.
void dilate(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t w, int32_t h, int32_t r, bool rows) {
  // Clears out before in is read, so the two must be different vectors.
  out.assign(in.size(), 0);
  if (rows) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = in.data() + (size_t)y * w;
      uint8_t* d = out.data() + (size_t)y * w;
      // The start value lies far below x - r, so a row yields 0 until a set column has been met.
      int32_t last = -1000000;  // the last set column at or before x + r
      // probe carries on from one x to the next, so a row costs about w steps whatever r is.
      for (int32_t x = 0, probe = 0; x < w; ++x) {
        for (; probe <= std::min(x + r, w - 1); ++probe)
          if (s[probe]) last = probe;
        // last is the nearest set column from the right end of the window, so testing it alone is
        // enough. With r = 2, a set column 5 fills columns 3 to 7.
        d[x] = last >= x - r ? 1 : 0;
      }
    }
  } else {
    for (int32_t x = 0; x < w; ++x) {
      int32_t last = -1000000;
      for (int32_t y = 0, probe = 0; y < h; ++y) {
        for (; probe <= std::min(y + r, h - 1); ++probe)
          if (in[(size_t)probe * w + x]) last = probe;
        out[(size_t)y * w + x] = last >= y - r ? 1 : 0;
      }
    }
  }
}

}  // namespace

// Follows parents up to the root, the entry that is its own parent. Each step also links x to its
// grandparent, which shortens later walks and is why parent is not const.
int32_t ufFind(std::vector<int32_t>& parent, int32_t x) {
  while (parent[(size_t)x] != x) {
    parent[(size_t)x] = parent[(size_t)parent[(size_t)x]];
    x = parent[(size_t)x];
  }
  return x;
}

std::vector<Box> detect(const std::vector<F4>& scores, int32_t w, int32_t h, const Params& p, float outW, float outH) {
  std::vector<Box> boxes;
  if (w <= 0 || h <= 0) return boxes;
  const size_t n = (size_t)w * (size_t)h;
  if (scores.size() < n) return boxes;

  // 1. Threshold.
  float t = (float)sentryValue(p, kSnThreshold);
  // Adaptive mode turns the threshold into a rank: a setting of 0.5 gives q = 0.961, so about 3.9%
  // of the pixels can score above t.
  if (sentryOn(p, kSnAdaptive)) {
    std::vector<float> copy(n);
    for (size_t i = 0; i < n; ++i) copy[i] = scoreOf(scores[i]);
    const float thr = (float)sentryValue(p, kSnThreshold);
    const float q = 1.0f - ((1.0f - thr) * 0.07f + 0.004f);
    int64_t k = (int64_t)(q * (float)n);
    if (k >= (int64_t)n - 1)
      k = (int64_t)n - 1;
    else if (k < 1)
      k = 0;
    // nth_element reorders its input, hence the copy. It also needs an ordering without NaN, which
    // scoreOf ensures.
    std::nth_element(copy.begin(), copy.begin() + k, copy.end());
    // The floor of 0.02 keeps near-zero noise out of the mask when most of the frame scores 0.
    t = std::max(copy[(size_t)k], 0.02f);
  }

  // 2. Mask.
  std::vector<uint8_t> mask(n);
  for (size_t i = 0; i < n; ++i) mask[i] = scoreOf(scores[i]) > t ? 1 : 0;

  // 3. Joining.
  int32_t r = sentryRound(p, kSnMergeNearby);
  std::vector<uint8_t> joined;
  if (r > 0) {
    r = std::min(r, 8);
    std::vector<uint8_t> across;
    // Row and column passes in turn give a square of side 2r + 1. Pixels in one row join across a
    // gap of up to 2r: with r = 2, columns 10 and 15 grow to 12 and 13 and touch.
    dilate(mask, across, w, h, r, true);
    dilate(across, joined, w, h, r, false);
  } else {
    joined = mask;
  }

  // 4. Labelling, 4-connected, raster order.
  std::vector<int32_t> label(n, -1);
  std::vector<int32_t> parent;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      if (!joined[i]) continue;
      // Raster order means that only the left and upper neighbours already have labels.
      const int32_t left = x > 0 ? label[i - 1] : -1;
      const int32_t up = y > 0 ? label[i - (size_t)w] : -1;
      if (left < 0 && up < 0) {
        label[i] = (int32_t)parent.size();
        parent.push_back(label[i]);
      } else if (left < 0 || up < 0) {
        label[i] = left < 0 ? up : left;
      } else {
        // Two provisional labels meet, as at the bottom of a U. The smaller root wins, so parents
        // never point to a larger label; pixels labelled earlier are resolved by ufFind in step 5.
        const int32_t a = ufFind(parent, left), b = ufFind(parent, up);
        label[i] = std::min(a, b);
        parent[(size_t)std::max(a, b)] = std::min(a, b);
      }
    }

  // 5. Accumulation over the shapes' own (undilated) pixels.
  std::map<int32_t, ShapeStats> stats;
  for (size_t i = 0; i < n; ++i) {
    // Pixels added by the dilation connect parts but count towards neither the bounds nor the
    // score.
    if (label[i] < 0 || !mask[i]) continue;
    ShapeStats& s = stats[ufFind(parent, label[i])];
    const int32_t x = (int32_t)(i % (size_t)w), y = (int32_t)(i / (size_t)w);
    s.minX = std::min(s.minX, x);
    s.maxX = std::max(s.maxX, x);
    s.minY = std::min(s.minY, y);
    s.maxY = std::max(s.maxY, y);
    s.count += 1;
    s.total += (double)scoreOf(scores[i]);
  }

  // 6. Boxes.
  const float sx = outW / (float)w, sy = outH / (float)h;
  // Both limits are fractions of the output width, for tall shapes too.
  const float minSide = (float)sentryValue(p, kSnMinBlob) * outW;
  const float maxSide = (float)sentryValue(p, kSnMaxBlob) * outW;
  const int32_t large = sentryRound(p, kSnLargeBlobs);
  // The map runs in root order, which the stable sort below keeps for boxes of equal weight.
  for (const auto& [root, s] : stats) {
    (void)root;
    const float x0 = (float)s.minX * sx, y0 = (float)s.minY * sy;
    // maxX and maxY are inclusive, hence the + 1: columns 3 to 5 at sx = 4 span 12 to 24.
    const float x1 = (float)(s.maxX + 1) * sx, y1 = (float)(s.maxY + 1) * sy;
    const float bw = x1 - x0, bh = y1 - y0, side = std::max(bw, bh);
    if (side < minSide) continue;
    const float conf = (float)(s.total / (double)std::max(s.count, 1));
    // The weight is the summed score, so a large faint shape can outrank a small bright one; conf
    // is the mean.
    const float weight = (float)s.total;
    // Oversized shapes are dropped for 0, tiled for 1 and kept whole for other values.
    if (side > maxSide) {
      if (large == 0) continue;
      if (large == 1) {
        // ceil of the ratio, never more tiles than the shape has analysis
        // pixels across (or down) and at most 64: neither bound is reached
        // within the control ranges (the smallest Largest Shape gives 50), but
        // a frame of a few pixels would otherwise cut one shape into thousands.
        const auto pieces = [&](float extent, int32_t pixels) {
          const float q = std::ceil(extent / maxSide);
          // The cap is applied before the cast, so a huge or infinite ratio never reaches the
          // integer conversion.
          return q >= 1.0f ? (int32_t)std::min(q, (float)std::min(pixels, 64)) : 1;
        };
        const int32_t cols = pieces(bw, s.maxX - s.minX + 1), rows = pieces(bh, s.maxY - s.minY + 1);
        // Tiles split the weight evenly but keep the shape's full conf.
        const float share = weight / (float)(rows * cols);
        for (int32_t k = 1; k <= rows; ++k)
          for (int32_t l = 1; l <= cols; ++l)
            boxes.push_back(Box{x0 + (float)(l - 1) * bw / (float)cols, y0 + (float)(k - 1) * bh / (float)rows,
                                x0 + (float)l * bw / (float)cols, y0 + (float)k * bh / (float)rows, share, conf, 0});
        continue;
      }
    }
    boxes.push_back(Box{x0, y0, x1, y1, weight, conf, 0});
  }

  // 7. Strongest first.
  std::stable_sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.weight > b.weight; });
  return boxes;
}

std::vector<MarkerPoint> findPoints(const std::vector<F4>& scores, int32_t w, int32_t h, bool cornerMode,
                                    int32_t maxCount, float outW, float outH, const std::vector<Box>& boxes,
                                    bool insideOnly) {
  std::vector<MarkerPoint> points;
  // A 5 x 5 neighbourhood must fit, so smaller images give no points.
  if (maxCount <= 0 || w < 5 || h < 5 || scores.size() < (size_t)w * (size_t)h) return points;
  const auto value = [&](int32_t x, int32_t y) {
    const F4& s = scores[(size_t)y * w + x];
    const float edge = s.g == s.g ? s.g : 0.0f;
    return cornerMode ? edge : 0.5f * edge + 0.5f * scoreOf(s);
  };
  for (int32_t y = 2; y <= h - 3; ++y)
    for (int32_t x = 2; x <= w - 3; ++x) {
      const float v = value(x, y);
      if (!(v >= 0.12f)) continue;
      // Only a strictly greater neighbour rules a pixel out, so equal neighbours can each become a
      // point.
      bool peak = true;
      for (int32_t dy = -2; dy <= 2 && peak; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
          if ((dx != 0 || dy != 0) && value(x + dx, y + dy) > v) {
            peak = false;
            break;
          }
      if (!peak) continue;
      const float px = ((float)x + 0.5f) * outW / (float)w, py = ((float)y + 0.5f) * outH / (float)h;
      // Filtering comes before the cut to maxCount, so points outside the boxes use up no places.
      // With no boxes, nothing passes.
      if (insideOnly) {
        bool held = false;
        for (const Box& b : boxes)
          if (b.x0 <= px && px < b.x1 && b.y0 <= py && py < b.y1) {
            held = true;
            break;
          }
        if (!held) continue;
      }
      points.push_back(MarkerPoint{px, py, v});
    }
  std::stable_sort(points.begin(), points.end(),
                   [](const MarkerPoint& a, const MarkerPoint& b) { return a.score > b.score; });
  // Cutting after the sort keeps the highest scores, with ties in raster order.
  if (points.size() > (size_t)maxCount) points.resize((size_t)maxCount);
  return points;
}

}  // namespace lume
