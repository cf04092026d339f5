// The SENTRY render: scores on a small analysis image, shapes found and
// tracked on the host, the graded picture, the overlay of frames, markers and
// connections with its glow, and the text tags on top.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/shared_kernels.h"
#include "looks/sentry/sentry.h"
#include "runtime/text.h"

namespace lume {

namespace {

// [lo, hi) of a primitive's launch box along one axis: floor(a) to ceil(b),
// clipped to [0, limit); empty for NaN.
struct Span {
  int32_t lo = 0, hi = 0;
  bool empty() const { return hi <= lo; }
};
// Both ends are clamped to ±1e9 first because converting a float beyond int32 range is undefined.
// With limit 100, -3.2 to 10.4 gives [0, 11). A box wholly past the edge, say 120 to 130, gives lo
// 120 and hi 100, which empty() reports as empty.
Span spanOf(float a, float b, int32_t limit) {
  Span s;
  // NaN passes through std::clamp unchanged, so it is caught here and the default [0, 0) span is
  // returned.
  if (!(a == a) || !(b == b)) return s;
  s.lo = std::max(0, (int32_t)std::floor(std::clamp(a, -1.0e9f, 1.0e9f)));
  s.hi = std::min(limit, (int32_t)std::ceil(std::clamp(b, -1.0e9f, 1.0e9f)));
  return s;
}

// Everything the drawing steps share within one render.
struct Painter {
  // Context and parameters are held by reference and the overlay as a bare pointer, so a Painter
  // must not outlive the render that made it.
  Ctx& ctx;
  const Params& p;
  int32_t W, H;
  float Wf, Hf, scale;
  F4* overlay;
  F4 palette[5];
  // Zero means no colour cycling: frames, markers and links then take palette[0].
  int32_t cycle;

  Painter(Ctx& c, const Params& params, F4* ov)
      : ctx(c), p(params), W(c.width), H(c.height), Wf((float)c.width), Hf((float)c.height), scale(c.scale),
        overlay(ov), cycle(sentryRound(params, kSnPalette)) {
    // The palette is read by offset from kSnPal1R, so its fifteen parameters must stay consecutive
    // in R, G, B order; colour k = 2 reads offsets 6, 7 and 8. The fixed alpha of 1 later becomes
    // the opacity of the primitive.
    for (int32_t k = 0; k < 5; ++k)
      palette[k] = f4((float)sentryValue(p, kSnPal1R + 3 * k), (float)sentryValue(p, kSnPal1R + 3 * k + 1),
                      (float)sentryValue(p, kSnPal1R + 3 * k + 2), 1.0f);
  }

  // The result of cycleIndex is used directly as a palette index, so it has to stay within 0 to 4.
  F4 cycled(int32_t position, int32_t id, float x) const {
    return palette[cycleIndex(cycle, position, id, x, ctx.time, p, Wf)];
  }

  // Fills the fields that the overlay records have in common, by name. Callers drop empty spans
  // first, so the launch size is positive. Columns [10, 25) give width 15 and originX 10, which
  // makes grid cell 0 overlay column 10.
  template <class R>
  void head(R& a, const Span& cols, const Span& rows) const {
    a.width = cols.hi - cols.lo;
    a.height = rows.hi - rows.lo;
    a.overlay = overlay;
    a.overlayWidth = W;
    a.overlayHeight = H;
    a.originX = cols.lo;
    a.originY = rows.lo;
  }

  // One solid or dashed segment.
  void drawLine(float x0, float y0, float x1, float y1, float thickness, const F4& colour, float dash, float gap,
                float phase) const {
    // Line coverage reaches zero at thickness / 2 + 0.5 from the segment, so this margin leaves
    // room for the soft edge. A thickness of 3 fades out at 2 pixels, while the box extends 5.
    const float pad = thickness + 2.0f;
    const Span cols = spanOf(std::min(x0, x1) - pad, std::max(x0, x1) + pad, W);
    const Span rows = spanOf(std::min(y0, y1) - pad, std::max(y0, y1) + pad, H);
    if (cols.empty() || rows.empty()) return;
    TlineArgs a{};
    head(a, cols, rows);
    a.x0 = x0;
    a.y0 = y0;
    a.x1 = x1;
    a.y1 = y1;
    a.thickness = thickness;
    a.r = colour.r;
    a.g = colour.g;
    a.b = colour.b;
    a.opacity = colour.a;
    a.dash = dash;
    a.gap = gap;
    a.phase = phase;
    ctx.backend->launch("k_tline", &a, sizeof a, a.width, a.height);
  }

  // Step 1: frames around the boxes.
  void frames(const std::vector<Box>& boxes, const std::vector<FrameRect>& rects) const {
    // The floor keeps thin lines visible at small scales. At 0.6 the coverage half-width is 0.8,
    // so a pixel centred on the line still gets 0.8 coverage.
    const float lineW = std::max((float)sentryValue(p, kSnThickness) * scale, 0.6f);
    if (!sentryOn(p, kSnShowBoxes) || boxes.empty()) return;
    const bool dashed = sentryRound(p, kSnBoxLine) == 1;
    // Lengths follow the render scale so the pattern looks alike at other sizes. Zero for both
    // makes dashVisible treat the line as solid.
    const float dash = dashed ? 7.0f * scale : 0.0f, gap = dashed ? 5.0f * scale : 0.0f;
    const bool cycles = cycle != 0 && sentryOn(p, kSnColourBoxes);
    const int32_t style = sentryRound(p, kSnBoxStyle);
    // rects[i] is the rectangle of boxes[i]; sentryRender builds both lists in the same order, and
    // the box id used for the colour depends on that pairing.
    for (size_t i = 0; i < rects.size(); ++i) {
      const FrameRect& r = rects[i];
      const float w = r.x1 - r.x0, h = r.y1 - r.y0, cx = (r.x0 + r.x1) * 0.5f, cy = (r.y0 + r.y1) * 0.5f;
      const F4 col = cycles ? cycled((int32_t)i, boxes[i].id, cx) : palette[0];
      const Span cols = spanOf(r.x0 - lineW - 2.0f, r.x1 + lineW + 2.0f, W);
      const Span rows = spanOf(r.y0 - lineW - 2.0f, r.y1 + lineW + 2.0f, H);
      if (cols.empty() || rows.empty()) continue;
      switch (style) {
        // Corner brackets: two arms per corner, a quarter of the shorter side long, so a 200 by 80
        // frame gets arms of 20. The arms start at the corner, where the dash position is 0, so a
        // dashed corner begins with a visible dash. The shared corner does not brighten, because
        // the blend takes the maximum.
        case 1: {
          const float arm = std::min(w, h) * 0.25f;
          drawLine(r.x0, r.y0, r.x0 + arm, r.y0, lineW, col, dash, gap, 0);
          drawLine(r.x0, r.y0, r.x0, r.y0 + arm, lineW, col, dash, gap, 0);
          drawLine(r.x1, r.y0, r.x1 - arm, r.y0, lineW, col, dash, gap, 0);
          drawLine(r.x1, r.y0, r.x1, r.y0 + arm, lineW, col, dash, gap, 0);
          drawLine(r.x0, r.y1, r.x0 + arm, r.y1, lineW, col, dash, gap, 0);
          drawLine(r.x0, r.y1, r.x0, r.y1 - arm, lineW, col, dash, gap, 0);
          drawLine(r.x1, r.y1, r.x1 - arm, r.y1, lineW, col, dash, gap, 0);
          drawLine(r.x1, r.y1, r.x1, r.y1 - arm, lineW, col, dash, gap, 0);
          break;
        }
        // Two full-height sides with short ticks turned inwards at top and bottom. The tick is
        // limited by both dimensions: a frame 100 wide and 200 high gets min(60, 18) = 18. Ticks
        // stay solid when the sides are dashed, since a dash pattern could swallow much of so
        // short a line.
        case 2: {
          drawLine(r.x0, r.y0, r.x0, r.y1, lineW, col, dash, gap, 0);
          drawLine(r.x1, r.y0, r.x1, r.y1, lineW, col, dash, gap, 0);
          const float tick = std::min(h * 0.3f, w * 0.18f);
          drawLine(r.x0, r.y0, r.x0 + tick, r.y0, lineW, col, 0, 0, 0);
          drawLine(r.x0, r.y1, r.x0 + tick, r.y1, lineW, col, 0, 0, 0);
          drawLine(r.x1, r.y0, r.x1 - tick, r.y0, lineW, col, 0, 0, 0);
          drawLine(r.x1, r.y1, r.x1 - tick, r.y1, lineW, col, 0, 0, 0);
          break;
        }
        case 5: {
          // This record takes a centre and half extents instead of corners: a 120 by 80 frame
          // becomes 60 and 40 around its middle.
          TringArgs a{};
          head(a, cols, rows);
          a.cx = cx;
          a.cy = cy;
          a.rx = w * 0.5f;
          a.ry = h * 0.5f;
          a.thickness = lineW;
          a.fill = 0;
          a.r = col.r;
          a.g = col.g;
          a.b = col.b;
          a.opacity = col.a;
          a.dash = dash;
          a.gap = gap;
          ctx.backend->launch("k_tring", &a, sizeof a, a.width, a.height);
          break;
        }
        default: {  // 0 Outline, 3 Outline + fill, 4 Target (and any other value)
          TrectArgs a{};
          head(a, cols, rows);
          a.x0 = r.x0;
          a.y0 = r.y0;
          a.x1 = r.x1;
          a.y1 = r.y1;
          // The parameter is a fraction of half the shorter side, so a 100 by 60 frame with a
          // setting of 0.5 gets a radius of 15.
          a.radius = (float)sentryValue(p, kSnCornerRadius) * std::min(w, h) * 0.5f;
          a.thickness = lineW;
          a.fill = style == 3 ? (float)sentryValue(p, kSnFillAmt) : 0.0f;
          a.r = col.r;
          a.g = col.g;
          a.b = col.b;
          a.opacity = col.a;
          a.dash = dash;
          a.gap = gap;
          ctx.backend->launch("k_trect", &a, sizeof a, a.width, a.height);
          // Adds an inward tick at the middle of each side and a small cross at the centre. For a
          // 200 by 100 frame the ticks are 18 long and the cross reaches 9 either way, so its arms
          // span one tick length.
          if (style == 4) {
            const float tick = std::min(w, h) * 0.18f;
            drawLine(r.x0, cy, r.x0 + tick, cy, lineW, col, 0, 0, 0);
            drawLine(r.x1 - tick, cy, r.x1, cy, lineW, col, 0, 0, 0);
            drawLine(cx, r.y0, cx, r.y0 + tick, lineW, col, 0, 0, 0);
            drawLine(cx, r.y1 - tick, cx, r.y1, lineW, col, 0, 0, 0);
            drawLine(cx - tick * 0.5f, cy, cx + tick * 0.5f, cy, lineW, col, 0, 0, 0);
            drawLine(cx, cy - tick * 0.5f, cx, cy + tick * 0.5f, lineW, col, 0, 0, 0);
          }
          break;
        }
      }
    }
  }

  // Shared with drawTags so that a tag matches its marker. Without cycling this gives the first
  // palette colour; with cycling but point colouring off, the second. Adding 1000 to the index
  // keeps marker ids apart from box ids below 1000.
  F4 markerColour(int32_t k, float x) const {
    if (cycle == 0) return palette[0];
    return sentryOn(p, kSnColourPoints) ? cycled(k, k + 1000, x) : palette[1];
  }

  // Step 2: markers.
  void markers(const std::vector<MarkerPoint>& points) const {
    const float lineW = std::max((float)sentryValue(p, kSnThickness) * scale, 0.6f);
    const float size = std::max((float)sentryValue(p, kSnPointSize) * scale, 1.0f);
    // Half the side of the launch box, so a marker shape that extends further is cut off. Size 10
    // with a line width of 2 gives 22 pixels each way.
    const float reach = size * 1.8f + lineW + 2.0f;
    const int32_t style = sentryRound(p, kSnPointStyle);
    for (size_t k = 0; k < points.size(); ++k) {
      const MarkerPoint& m = points[k];
      const Span cols = spanOf(m.x - reach, m.x + reach, W), rows = spanOf(m.y - reach, m.y + reach, H);
      if (cols.empty() || rows.empty()) continue;
      const F4 col = markerColour((int32_t)k, m.x);
      TmarkArgs a{};
      head(a, cols, rows);
      a.x = m.x;
      a.y = m.y;
      a.size = size;
      a.thickness = std::max(lineW * 0.8f, 0.8f);
      a.style = style;
      a.r = col.r;
      a.g = col.g;
      a.b = col.b;
      a.opacity = col.a;
      ctx.backend->launch("k_tmark", &a, sizeof a, a.width, a.height);
    }
  }

  // Step 3: connections.
  void connections(const std::vector<Box>& boxes, const std::vector<MarkerPoint>& points) const {
    const int32_t pattern = sentryRound(p, kSnConnect);
    if (pattern == 0) return;
    std::vector<LinkItem> items;
    const int32_t what = sentryRound(p, kSnConnectWhat);
    // A value of 0 links boxes, 1 links markers and 2 links both; other values fall back to boxes
    // alone.
    if (what != 1)
      for (const Box& b : boxes) items.push_back(LinkItem{(b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f, b.id});
    // The offset of 5000 separates marker ids from lower box ids. The id follows the place in the
    // list, so a marker that moves to another place may gain or lose links or bend the other way.
    if (what == 1 || what == 2)
      for (size_t k = 0; k < points.size(); ++k)
        items.push_back(LinkItem{points[k].x, points[k].y, 5000 + (int32_t)k});
    // The mesh distance is a fraction of the picture width: 0.25 at 1920 pixels is 480. The links
    // refer to items by index, so items must not be reordered after this call.
    const std::vector<Link> links =
        buildLinks(items, pattern, sentryRound(p, kSnNeighbours), (float)sentryValue(p, kSnMeshDist) * Wf);

    const float linkW = std::max((float)sentryValue(p, kSnLinkThick) * scale, 0.6f);
    const bool dashed = sentryRound(p, kSnLinkLine) == 1;
    const float dash = dashed ? 6.0f * scale : 0.0f, gap = dash;
    const uint32_t seed = (uint32_t)sentryRound(p, kSnSeed);
    const float share = (float)sentryValue(p, kSnLinkShare);
    const float curvature = (float)sentryValue(p, kSnCurvature);
    const bool bothWays = sentryRound(p, kSnCurveMode) == 1;
    for (const Link& l : links) {
      const LinkItem &A = items[(size_t)l.a], &B = items[(size_t)l.b];
      const uint32_t ia = (uint32_t)A.id, ib = (uint32_t)B.id;
      // Keeps a share of the links, chosen from the two ids and the seed without time or position,
      // so a moving pair does not flicker between linked and unlinked. The mix depends on order:
      // ids 2 and 3 give 265, 3 and 2 give 395. The negated test also drops the link if the share
      // is NaN.
      if (!(idUnit(idHash(ia * 131u + ib, seed + 9u)) <= share)) continue;
      const F4 col = cycle != 0 ? cycled(l.a, A.id, A.x) : palette[0];
      // In the two-way mode the lowest hash bit picks the side the curve bends to. It again
      // depends on the ids alone, so a link does not flip from frame to frame.
      const float c = bothWays && (idHash(ia, ib) & 1u) ? -curvature : curvature;
      // The phase of the piece enters the dash test, which lets one pattern run on across the
      // pieces of a curve. With dash and gap both 6, a piece with phase 20 starts at 20 mod 12 =
      // 8, inside a gap.
      for (const LinkPiece& piece : linkPieces(A.x, A.y, B.x, B.y, c, scale))
        drawLine(piece.x0, piece.y0, piece.x1, piece.y1, linkW, col, dash, gap, piece.phase);
    }
  }
};

// The tag writer of one render: shuffle, layout and one k_ttext launch per tag.
struct Tagger {
  // drawTags fills this struct by position, so the order of the fields must match its initializer
  // list.
  Ctx& ctx;
  const Params& p;
  const uint8_t* atlas;
  float size, advance;
  float scramble, backing, halo;
  int32_t seed;
  int64_t frame;

  // Tags are written straight to the output image, not to the overlay, so they must follow the
  // composite. The salt gives tags with the same text and frame separate inputs to the shuffle.
  void drawTag(std::string text, float x, float y, const F4& colour, float opacity, int32_t salt) const {
    if (text.empty()) return;
    const std::vector<int32_t> glyphs = tagGlyphs(text, scramble, seed, frame, salt);
    const int32_t n = (int32_t)glyphs.size();
    const float Wf = (float)ctx.width, Hf = (float)ctx.height;
    // Moves the tag back inside the picture with a one-pixel margin. At width 1920, ten glyphs
    // with an advance of 12 may start no further right than 1799. The left limit is applied last,
    // so a tag wider than the picture keeps its beginning visible and is cut at the right.
    x = std::max(std::min(x, Wf - (float)n * advance - 1.0f), 1.0f);
    y = std::max(std::min(y, Hf - size - 1.0f), 1.0f);
    // Room around the glyphs for backing and halo: at size 20 the box extends 6 pixels past the
    // text on each side.
    const float m = 0.3f * size;
    const Span cols = spanOf(x - m, x + (float)n * advance + m, ctx.width);
    const Span rows = spanOf(y - m, y + 1.3f * size, ctx.height);
    if (cols.empty() || rows.empty() || !ctx.out) return;
    TtextArgs a;
    // Clears padding and unused glyph slots too, because the record is handed to the launch as raw
    // bytes and just the first n glyphs are set.
    std::memset(&a, 0, sizeof a);
    a.width = cols.hi - cols.lo;
    a.height = rows.hi - rows.lo;
    a.target = ctx.out->as<F4>();
    a.targetWidth = ctx.width;
    a.targetHeight = ctx.height;
    a.originX = cols.lo;
    a.originY = rows.lo;
    a.atlas = atlas;
    for (int32_t i = 0; i < n; ++i) a.glyphs[i] = glyphs[(size_t)i];
    a.glyphCount = n;
    a.x = x;
    a.y = y;
    a.size = size;
    a.advance = advance;
    a.r = colour.r;
    a.g = colour.g;
    a.b = colour.b;
    a.a = colour.a;
    a.opacity = opacity;
    a.backing = backing > 0.0f ? 1 : 0;
    a.backOpacity = backing;
    a.halo = halo;
    ctx.backend->launch("k_ttext", &a, sizeof a, a.width, a.height);
  }
};

// Step 4 of the layout: frame tags with their echo trails, then marker tags.
void drawTags(Ctx& ctx, const Params& p, const Painter& paint, const TraceState& st, const std::vector<Box>& boxes,
              const std::vector<FrameRect>& rects, const std::vector<MarkerPoint>& points, const uint8_t* atlas) {
  // Time counts in frames, and the clamp keeps the rounding within int64 range. This must round as
  // sentryRender does, since that frame number goes to traceBoxes and the echo lookups here search
  // the history by it.
  const int64_t frame = std::llround(std::clamp(ctx.time, -1.0e15, 1.0e15));
  Tagger tag{ctx, p, atlas, 0, 0, 0, 0, 0, sentryRound(p, kSnSeed), frame};
  tag.size = std::max((float)sentryValue(p, kSnLabelSize) * ctx.scale, 6.0f);
  tag.advance = tag.size * 0.6f;
  tag.scramble = (float)sentryValue(p, kSnScramble);
  tag.backing = (float)sentryValue(p, kSnLabelBg);
  tag.halo = sentryValue(p, kSnGlow) > 0 ? 0.6f : 0.0f;
  const int32_t labelPos = sentryRound(p, kSnLabelPos);
  const float Wf = (float)ctx.width;
  const std::string& word = sentryText(p, kSnWord);
  // The text formatter gets a 32-bit frame number; history lookups keep the 64-bit one.
  const int32_t frame32 = (int32_t)std::clamp<int64_t>(frame, INT32_MIN, INT32_MAX);

  if (sentryOn(p, kSnBoxLabels) && sentryOn(p, kSnShowBoxes) && !boxes.empty()) {
    const std::string& tmpl = sentryText(p, kSnBoxText);
    const int32_t path = sentryRound(p, kSnEchoPath);
    // A positive path setting is the number of echoes; otherwise there are five.
    const int32_t N = path > 0 ? std::max(1, path) : 5;
    const float echo = (float)sentryValue(p, kSnLabelEcho);
    const bool cycles = paint.cycle != 0 && sentryOn(p, kSnColourBoxes);
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      const FrameRect& R = rects[i];
      const F4 col = cycles ? paint.cycled((int32_t)i, b.id, (R.x0 + R.x1) * 0.5f) : paint.palette[0];
      if (echo > 0.0f) {
        // Launches the oldest echo first and the current tag after the loop, so newer text lands
        // over older text.
        for (int32_t k = N; k >= 1; --k) {
          const auto it = st.history.find(frame - k);
          // A frame absent from the history leaves a hole in the trail; no neighbouring frame
          // stands in for it.
          if (it == st.history.end() || it->second.empty()) continue;
          for (const Box& q : it->second) {
            if (q.id != b.id) continue;
            float x, y;
            // The old box is laid out with the current settings, so changing the label position
            // moves the whole trail at once.
            tagPosition(frameRectOf(q, p, ctx.scale, Wf), labelPos, tag.size, x, y);
            // Older echoes also sink: at size 20, the echo two frames back is drawn 22 pixels
            // below its own position.
            y += tag.size * (float)k * 0.55f;
            // An echo shows the values of its own time: the old box, the old frame number and the
            // number of boxes in that frame.
            const std::string text =
                formatTag(tmpl, q, frame32 - k, (int32_t)it->second.size(), word, Wf, Wf);
            // Box 2 uses salt 62 for its current tag and 65 for echo 3, so the tags of one trail
            // differ in salt.
            tag.drawTag(text, x, y, col, echoOpacity(k, N, echo), 31 * (int32_t)i + k);
          }
        }
      }
      float x, y;
      tagPosition(R, labelPos, tag.size, x, y);
      tag.drawTag(formatTag(tmpl, b, frame32, (int32_t)boxes.size(), word, Wf, Wf), x, y, col, 1.0f, 31 * (int32_t)i);
    }
  }

  if (sentryOn(p, kSnPointLabels) && sentryOn(p, kSnShowPoints) && !points.empty()) {
    const std::string& tmpl = sentryText(p, kSnPointText);
    const float size = std::max((float)sentryValue(p, kSnPointSize) * ctx.scale, 1.0f);
    for (size_t k = 0; k < points.size(); ++k) {
      const MarkerPoint& m = points[k];
      // Wraps the marker in a box of zero size so that the same formatter serves both kinds of
      // tag. The id shown counts from 1.
      const Box b{m.x, m.y, m.x, m.y, m.score, m.score, (int32_t)k + 1};
      const F4 col = paint.markerColour((int32_t)k, m.x);
      // Places the tag to the right of the marker and raises it by half its height, which centres
      // it on the marker. Salts from 7000 lie above those of the first two hundred boxes.
      tag.drawTag(formatTag(tmpl, b, frame32, (int32_t)points.size(), word, Wf, Wf), m.x + 1.6f * size,
                  m.y - 0.5f * tag.size, col, 0.9f, 7000 + (int32_t)k);
    }
  }
}

}  // namespace

// Keeps the picture's proportions at the chosen width: 1920 by 1080 at width 320 gives a height of
// 180, if that is under the bound. The minimum of 16 wins over the proportions for very wide
// pictures: 6400 by 100 at width 64 would give 1 and is raised to 16.
AnalysisSize analysisSize(int32_t W, int32_t H, const Params& p) {
  const int32_t aw = std::clamp(sentryRound(p, kSnAnalysisDetail), 64, 640);
  if (W <= 0 || H <= 0) return AnalysisSize{aw, 16};
  const float Wf = (float)W, Hf = (float)H, shaped = (float)aw * Hf / Wf;
  const int32_t tallest = kAnalysisTallest * aw;
  // Compared before rounding, so that no height past the bound is ever made an integer.
  if (shaped < (float)tallest + 0.5f) return AnalysisSize{aw, std::max(16, (int32_t)std::lroundf(shaped))};
  // Too tall for the bound: the height is fixed and the width shrinks to keep the proportions, so
  // the width can fall below the requested minimum of 64 but not below 16.
  return AnalysisSize{std::max(16, (int32_t)std::lroundf((float)tallest * Wf / Hf)), tallest};
}

void sentryRender(Ctx& ctx, const Params& p) {
  Backend& be = *ctx.backend;
  const int32_t W = ctx.width, H = ctx.height;
  // An output pixel is four floats, 16 bytes. The casts widen before multiplying, so large
  // pictures do not overflow 32 bits.
  const bool draws = W > 0 && H > 0 && ctx.out && ctx.out->ptr && ctx.out->bytes >= (size_t)W * (size_t)H * 16;
  const double t = ctx.time;
  DBufPtr cur = fetchFrameNearest(ctx, t);
  const size_t frameBytes = (size_t)std::max(W, 0) * (size_t)std::max(H, 0) * 4;
  // A source block smaller than W by H packed 4-byte pixels counts as missing, because the kernels
  // are told to read the full size.
  if (cur && (!cur->ptr || cur->bytes < frameBytes)) cur.reset();
  if (!cur) {
    // Nothing to analyse or show: the output is cleared rather than left with
    // whatever its block held.
    if (draws) {
      TclearArgs c{W, H, ctx.out->as<F4>()};
      be.launch("k_tclear", &c, sizeof c, W, H);
    }
    be.sync();
    return;
  }
  const float Wf = (float)W, Hf = (float)H;
  const int64_t frame = std::llround(std::clamp(t, -1.0e15, 1.0e15));
  const int32_t seed = sentryRound(p, kSnSeed);
  const int32_t findBy = sentryRound(p, kSnTrack);
  DBufPtr prev;
  // Motion is the one mode that needs the frame before. If that frame is missing or too small,
  // just the comparison is lost and the render goes on.
  if (findBy == kFindMotion) {
    prev = fetchFrameNearest(ctx, t - 1.0);
    if (prev && (!prev->ptr || prev->bytes < frameBytes)) prev.reset();
  }
  const AtlasBufs* atlas = getAtlas(ctx);
  // Checked after the fetches and the atlas request, so those are made even when there is no
  // usable output.
  if (!draws) {
    be.sync();
    return;
  }

  // 2. Scores on the analysis image.
  const AnalysisSize analysis = analysisSize(W, H, p);
  const int32_t aw = analysis.width, ah = analysis.height;
  const size_t scoreBytes = (size_t)aw * (size_t)ah * sizeof(F4);
  DBufPtr scoreBuf = poolAlloc(ctx.pool, scoreBytes);
  TscoreArgs sa{};
  sa.width = aw;
  sa.height = ah;
  sa.source = cur->as<const uint32_t>();
  // A nearest-frame fetch can return the same block for both times; comparing a picture with
  // itself would show no motion, so that case is passed as having no previous frame.
  sa.previous = prev && prev != cur ? prev->as<const uint32_t>() : nullptr;
  sa.sourceWidth = W;
  sa.sourceHeight = H;
  sa.findBy = findBy;
  sa.invert = sentryOn(p, kSnFlipMask) ? 1 : 0;
  sa.keyR = (float)sentryValue(p, kSnKeyR);
  sa.keyG = (float)sentryValue(p, kSnKeyG);
  sa.keyB = (float)sentryValue(p, kSnKeyB);
  sa.hueTolerance = (float)sentryValue(p, kSnHueTol);
  sa.scores = scoreBuf->as<F4>();
  be.launch("k_tscore", &sa, sizeof sa, aw, ah);
  std::vector<F4> scores((size_t)aw * (size_t)ah, f4(0, 0, 0, 0));
  be.download(scores.data(), scoreBuf->ptr, scoreBytes);
  // A block that no kernel wrote (a dry run) holds anything: no NaN goes on.
  for (F4& s : scores) {
    if (!(s.r == s.r)) s.r = 0.0f;
    if (!(s.g == s.g)) s.g = 0.0f;
  }

  // 3.-8. Shapes, the trace state and ids.
  std::vector<Box> boxes = detect(scores, aw, ah, p, Wf, Hf);
  TraceState& st = stateFor<TraceState>(ctx, "trace");
  // Must come before drawTags, which reads the echo trails from st.history.
  traceBoxes(st, boxes, traceSettingsKey(W, H, p), p, frame, Wf, Hf);

  // 9. Frame rectangles.
  std::vector<FrameRect> rects;
  rects.reserve(boxes.size());
  for (const Box& b : boxes) rects.push_back(frameRectOf(b, p, ctx.scale, Wf));
  // Room for at least one rectangle, so the grade kernel gets a real pointer even when nothing was
  // found. The placeholder uploaded then is not counted, as rectCount stays 0.
  DBufPtr rectBuf = poolAlloc(ctx.pool, std::max<size_t>(rects.size(), 1) * sizeof(FrameRect));
  if (rects.empty()) {
    const FrameRect none{-1, -1, -1, -1};
    be.upload(rectBuf->ptr, &none, sizeof none);
  } else {
    be.upload(rectBuf->ptr, rects.data(), rects.size() * sizeof(FrameRect));
  }

  // 10. Grade.
  const size_t imageBytes = (size_t)W * (size_t)H * sizeof(F4);
  DBufPtr graded = poolAlloc(ctx.pool, imageBytes);
  TgradeArgs ga{};
  ga.width = W;
  ga.height = H;
  ga.source = cur->as<const uint32_t>();
  ga.sourceWidth = W;
  ga.sourceHeight = H;
  // The kernel sees the rectangles as a flat float array, so FrameRect must remain plain floats
  // without padding.
  ga.rects = rectBuf->as<const float>();
  ga.rectCount = (int32_t)rects.size();
  ga.grade = sentryRound(p, kSnGrade);
  ga.contrast = (float)sentryValue(p, kSnContrast);
  ga.dim = (float)sentryValue(p, kSnDarken);
  ga.grain = (float)sentryValue(p, kSnGrain);
  // Frame and seed are mixed in unsigned arithmetic, which wraps instead of overflowing. The grain
  // changes from frame to frame but repeats for the same frame and seed: frame 2 with seed 5 gives
  // 31.
  ga.grainSeed = (int32_t)((uint32_t)frame * 13u + (uint32_t)seed);
  ga.inside = sentryRound(p, kSnInside);
  ga.insideAmount = (float)sentryValue(p, kSnInsideStr);
  ga.insidePunch = (float)sentryValue(p, kSnInsideCon);
  ga.duoDark = f4((float)sentryValue(p, kSnDuo1R), (float)sentryValue(p, kSnDuo1G), (float)sentryValue(p, kSnDuo1B), 1);
  ga.duoLight =
      f4((float)sentryValue(p, kSnDuo2R), (float)sentryValue(p, kSnDuo2G), (float)sentryValue(p, kSnDuo2B), 1);
  ga.pattern = sentryRound(p, kSnInsideTex);
  ga.patternSize = (float)sentryValue(p, kSnTexSize);
  ga.keepHighlights = sentryOn(p, kSnTexHi) ? 1 : 0;
  ga.outside = sentryRound(p, kSnOutside);
  ga.outsideAmount = (float)sentryValue(p, kSnOutsideStr);
  ga.scale = ctx.scale;
  ga.out = graded->as<F4>();
  // The mask view overrides the grade and switches off the inside and outside treatments. It has
  // to follow the assignments above and precede the launch; contrast, darkening and grain keep
  // their settings.
  if (sentryOn(p, kSnViewMask)) {
    ga.grade = 1;
    ga.inside = ga.outside = 0;
  }
  be.launch("k_tgrade", &ga, sizeof ga, W, H);

  // 11.-12. Overlay: frames, markers, connections.
  DBufPtr overlay = poolAlloc(ctx.pool, imageBytes);
  // The overlay blend takes the maximum with what is already there, so leftovers in a reused pool
  // block would show through without this clear.
  TclearArgs ca{W, H, overlay->as<F4>()};
  be.launch("k_tclear", &ca, sizeof ca, W, H);
  Painter paint(ctx, p, overlay->as<F4>());
  paint.frames(boxes, rects);
  // Stays empty when markers are off, which also leaves the links and marker tags without points.
  std::vector<MarkerPoint> points;
  if (sentryOn(p, kSnShowPoints)) {
    // The count is limited before scaling so that the rounded product fits an integer. A setting
    // of 200 at intensity 0.5 asks for 100 points.
    const int32_t maxCount =
        (int32_t)std::lroundf((float)std::clamp(sentryRound(p, kSnMaxPoints), -100000, 100000) * sentryIntensity(p));
    points = findPoints(scores, aw, ah, sentryRound(p, kSnPointsOn) == 1, maxCount, Wf, Hf, boxes,
                        sentryOn(p, kSnPointsInside));
    paint.markers(points);
  }
  // Follows the marker step because it links the points found there. Links between boxes are drawn
  // even when the frames themselves are hidden.
  paint.connections(boxes, points);

  // 13. Glow.
  DBufPtr glowA, glowB;
  const float glow = (float)sentryValue(p, kSnGlow);
  if (glow > 0.0f) {
    glowA = poolAlloc(ctx.pool, imageBytes);
    glowB = poolAlloc(ctx.pool, imageBytes);
    // The radius follows the render scale, is bounded before rounding and is at least 1: a size of
    // 12 at scale 0.5 gives 6.
    const float gs = std::clamp((float)sentryValue(p, kSnGlowSize) * ctx.scale, -1.0e6f, 1.0e6f);
    const int32_t radius = std::max(1, (int32_t)std::lroundf(gs));
    launchBoxBlur(be, W, H, overlay->as<const F4>(), glowA->as<F4>(), glowB->as<F4>(), radius);
  }

  // 14. Composite.
  TcompArgs co{};
  co.width = W;
  co.height = H;
  co.graded = graded->as<const F4>();
  co.overlay = overlay->as<const F4>();
  // glowB is the blurred image the composite reads, while the overlay stays sharp for its own
  // layer. A null pointer stands for no glow.
  co.glow = glow > 0.0f ? glowB->as<const F4>() : nullptr;
  co.glowAmount = glow * 1.5f;
  co.out = ctx.out->as<F4>();
  be.launch("k_tcomp", &co, sizeof co, W, H);

  // 15. Tags.
  if (atlas) drawTags(ctx, p, paint, st, boxes, rects, points, atlas->atlas->as<const uint8_t>());

  // 16.
  be.sync();
}

}  // namespace lume
