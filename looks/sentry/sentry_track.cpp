// SENTRY host rules: control values, the id hash, tracking across frames,
// frame rectangles, the colour cycle, connection patterns and tag texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "looks/sentry/sentry.h"
#include "runtime/text.h"

namespace lume {

namespace {

// lroundf that stays defined for NaN and values beyond the int range.
int32_t roundToInt(float v) {
  // NaN is the one value that differs from itself. It has to leave here because std::clamp would
  // hand it on and lround has no defined result for it.
  if (!(v == v)) return 0;
  // The bound of 1e9 lies inside the int32_t range of about 2.147e9, so neither the rounding nor
  // the cast can overflow.
  return (int32_t)std::lround(std::clamp(v, -1.0e9f, 1.0e9f));
}

// (int) of a float, truncated toward zero, held inside +-1e9 (NaN to 0).
int32_t truncToInt(float v) {
  if (!(v == v)) return 0;
  return (int32_t)std::clamp(v, -1.0e9f, 1.0e9f);
}

float dist(float ax, float ay, float bx, float by) { return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by)); }

}  // namespace

// ---- control values ----

double sentryValue(const Params& p, int32_t index) {
  // A value that is absent or not finite falls back to the descriptor's default, so callers need
  // no check of their own. The index must be a valid descriptor index, since the fallback does not
  // test it.
  if ((size_t)index < p.values.size() && std::isfinite(p.values[(size_t)index])) return p.values[(size_t)index];
  return sentryDescriptor().params[(size_t)index].defaultValue;
}

int32_t sentryRound(const Params& p, int32_t index) {
  return (int32_t)std::lround(std::clamp(sentryValue(p, index), -1.0e9, 1.0e9));
}

bool sentryOn(const Params& p, int32_t index) { return sentryValue(p, index) > 0.5; }

// The result refers either into p or into the descriptor, so a caller must not keep it beyond the
// life of p.
const std::string& sentryText(const Params& p, int32_t index) {
  if ((size_t)index < p.texts.size()) return p.texts[(size_t)index];
  return sentryDescriptor().params[(size_t)index].defaultText;
}

float sentryIntensity(const Params& p) {
  // Rounded values other than 0 and 2 give the neutral factor 1.0, including ones outside the
  // popup's range.
  const int32_t i = sentryRound(p, kSnIntensity);
  return i == 0 ? 0.55f : (i == 2 ? 1.6f : 1.0f);
}

// ---- ids ----

uint32_t idHash(uint32_t id, uint32_t salt) {
  // Unsigned arithmetic wraps by definition, and no state is kept. The same id and salt therefore
  // give the same hash on any frame, in whatever order frames are rendered.
  uint32_t x = (id * 0x9E3779B1u) ^ (salt + id * 64u + id / 4u + 0x9E3779B9u);
  x ^= x >> 15;
  x *= 0x85EBCA77u;
  x ^= x >> 13;
  return x;
}

// Uses the low 24 bits, which a float holds exactly. Both ends are reachable: 0xFFFFFF gives
// exactly 1.0, so code that multiplies the result into an index must handle the top value.
float idUnit(uint32_t hash) { return (float)(hash & 0xFFFFFFu) / 16777215.0f; }

// Hashes the cell of a 64 by 64 grid that holds the corner, giving an id from 1 to 400. With x0 =
// 480 and Wf = 1920, gx is 16. Different cells can share an id.
int32_t gridId(float x0, float y0, float Wf, float Hf) {
  const int32_t gx = truncToInt(x0 / Wf * 64.0f), gy = truncToInt(y0 / Hf * 64.0f);
  return (int32_t)(idHash((uint32_t)gx, (uint32_t)gy) % 400u) + 1;
}

// ---- tracking ----

std::string traceSettingsKey(int32_t W, int32_t H, const Params& p) {
  std::string key = std::to_string(W) + "x" + std::to_string(H);
  // Relies on the enum order: a control placed between these two indices joins the key, and
  // changing it then restarts tracking.
  for (int32_t i = kSnTrack; i <= kSnTrackObjects; ++i) {
    const double v = (size_t)i < p.values.size() ? p.values[(size_t)i] : sentryValue(p, i);
    // The first call measures the text, because %f can print hundreds of digits for a large
    // double. The extra byte below is for the terminator and is cut off again before appending.
    const int n = std::snprintf(nullptr, 0, ",%f", v);
    if (n <= 0) continue;
    std::string part((size_t)n + 1, '\0');
    std::snprintf(part.data(), part.size(), ",%f", v);
    part.resize((size_t)n);
    key += part;
  }
  return key;
}

// Edits boxes in place: narrows them to one target if asked, applies the limit, gives ids, then
// files the result under this frame. The next frame matches against these smoothed boxes, not the
// raw ones, so smoothing accumulates.
void traceBoxes(TraceState& st, std::vector<Box>& boxes, const std::string& key, const Params& p, int64_t frame,
                float Wf, float Hf) {
  // Boxes found under other settings are not comparable, so both the history and the id counter
  // start again.
  if (key != st.settingsKey) {
    st.history.clear();
    st.settingsKey = key;
    st.nextId = 1;
  }
  const std::vector<Box>* prev = nullptr;
  // Just the directly preceding frame counts. After a jump, prev stays null and ids come from
  // position instead. The pointer survives the later insertion because std::map does not move its
  // elements.
  if (auto it = st.history.find(frame - 1); it != st.history.end()) prev = &it->second;

  // One target.
  if (sentryRound(p, kSnSelect) == 1 && !boxes.empty()) {
    // The pick point's y is measured from the bottom while boxes measure from the top: 0.25 in a
    // frame 1080 high becomes 810.
    float tx = (float)sentryValue(p, kSnPickX) * Wf, ty = (1.0f - (float)sentryValue(p, kSnPickY)) * Hf;
    // Once a target exists, its last centre replaces the pick point, so the choice follows the
    // object instead of returning to the picked spot.
    if (prev && !prev->empty()) {
      tx = ((*prev)[0].x0 + (*prev)[0].x1) * 0.5f;
      ty = ((*prev)[0].y0 + (*prev)[0].y1) * 0.5f;
    }
    size_t best = 0;
    float bestD = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const float cx = (boxes[i].x0 + boxes[i].x1) * 0.5f - tx, cy = (boxes[i].y0 + boxes[i].y1) * 0.5f - ty;
      const float d = cx * cx + cy * cy;
      // Squared distances are enough for comparing, and on a tie the earlier box stays.
      if (i == 0 || d < bestD) best = i, bestD = d;
    }
    // Copied first, because assign overwrites the storage that boxes[best] lives in.
    const Box keep = boxes[best];
    boxes.assign(1, keep);
  }

  // Frame limit.
  const float f = sentryIntensity(p);
  // Intensity scales the limit by its square root. A setting of 20 gives 15 at 0.55 and 25 at 1.6,
  // and the result stays within 1 to 64.
  const int32_t limit =
      std::clamp(roundToInt(std::sqrt(f) * (float)std::clamp(sentryRound(p, kSnMaxBoxes), -100000, 100000)), 1, 64);
  // Drops boxes from the end, so the incoming order decides which survive.
  if (boxes.size() > (size_t)limit) boxes.resize((size_t)limit);

  // Ids.
  if (prev) {
    std::vector<char> matched(prev->size(), 0);
    // With following off, a previous frame still leads into this branch, and each box then takes a
    // fresh id.
    const bool follow = sentryOn(p, kSnTrackObjects) && !prev->empty();
    // The share of the old position kept. At smoothing 1 it is 0.85, so an edge moving from 100 to
    // 200 is placed at 115.
    const float a = 0.85f * (float)sentryValue(p, kSnTrackSmooth);
    for (Box& b : boxes) {
      int64_t found = -1;
      if (follow) {
        // The search radius grows with the box's longer side plus 4% of the frame width: a 100 by
        // 60 box at width 1920 searches 75 + 76.8 = 151.8.
        const float radius = std::max(b.y1 - b.y0, b.x1 - b.x0) * 0.75f + Wf * 0.04f;
        const float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
        float bestD = radius;
        for (size_t j = 0; j < prev->size(); ++j) {
          // A previous box can be claimed once, which keeps two boxes from inheriting one id.
          // Earlier boxes choose first.
          if (matched[j]) continue;
          const Box& q = (*prev)[j];
          const float d = dist(cx, cy, (q.x0 + q.x1) * 0.5f, (q.y0 + q.y1) * 0.5f);
          if (d < bestD) bestD = d, found = (int64_t)j;
        }
      }
      if (found >= 0) {
        const Box& q = (*prev)[(size_t)found];
        matched[(size_t)found] = 1;
        b.id = q.id;
        // Keeps the counter above any id carried over, so a new box cannot repeat it. At INT32_MAX
        // it stops instead of overflowing.
        st.nextId = std::max(st.nextId, q.id < INT32_MAX ? q.id + 1 : q.id);
        b.x0 = q.x0 * a + b.x0 * (1.0f - a);
        b.y0 = q.y0 * a + b.y0 * (1.0f - a);
        b.x1 = q.x1 * a + b.x1 * (1.0f - a);
        b.y1 = q.y1 * a + b.y1 * (1.0f - a);
      } else {
        b.id = st.nextId;
        if (st.nextId < INT32_MAX) st.nextId += 1;
      }
    }
  } else {
    for (Box& b : boxes) {
      // With no previous frame the id depends on the box corner alone, so starting from this frame
      // again gives the same ids. Raising nextId keeps later new ids clear of them.
      b.id = gridId(b.x0, b.y0, Wf, Hf);
      st.nextId = std::max(st.nextId, b.id + 1);
    }
  }

  // History.
  st.history[frame] = boxes;
  while (st.history.size() > kTraceHistory) st.history.erase(st.history.begin());
}

// ---- layout ----

FrameRect frameRectOf(const Box& b, const Params& p, float scale, float Wf) {
  const float pad = (float)sentryValue(p, kSnPadding) * scale;
  const float fixed = (float)sentryValue(p, kSnFixedSize) * Wf;
  const float cx = (b.x0 + b.x1) * 0.5f, cy = (b.y0 + b.y1) * 0.5f;
  // A fixed size takes precedence over padding and the square option; just the box centre is used.
  if (fixed > 0.0f) return FrameRect{cx - fixed * 0.5f, cy - fixed * 0.5f, cx + fixed * 0.5f, cy + fixed * 0.5f};
  // The half extent is at least 1, so a negative padding cannot turn the frame inside out.
  float hw = std::max(((b.x1 + pad) - (b.x0 - pad)) * 0.5f, 1.0f);
  float hh = std::max(((b.y1 + pad) - (b.y0 - pad)) * 0.5f, 1.0f);
  if (sentryOn(p, kSnSquareBoxes)) hw = hh = std::max(hw, hh);
  return FrameRect{cx - hw, cy - hh, cx + hw, cy + hh};
}

int32_t cycleIndex(int32_t mode, int32_t position, int32_t id, float x, double t, const Params& p, float Wf) {
  const int64_t frame = std::llround(std::clamp(t, -1.0e15, 1.0e15));
  const int32_t seed = sentryRound(p, kSnSeed);
  int64_t v;
  switch (mode) {
    case 1: v = position; break;
    case 2: v = id; break;
    // Moves one colour on per 6 frames: id 7 at t = 13 gives 7 + 2 = 9, which is colour 4.
    case 3: v = (int64_t)id + (int64_t)std::clamp(t / 6.0, -1.0e15, 1.0e15); break;
    // idUnit can return exactly 1, making v 5; the remainder below wraps that to 0.
    case 4: v = (int64_t)(idUnit(idHash((uint32_t)id, (uint32_t)(frame + seed))) * 5.0f); break;
    default: v = truncToInt(x / Wf * 5.0f); break;
  }
  // The C++ remainder keeps the sign, so 5 is added: -3 gives -3, then 2.
  return (int32_t)(((v % 5) + 5) % 5);
}

std::vector<Link> buildLinks(const std::vector<LinkItem>& items, int32_t pattern, int32_t neighbours, float meshReach) {
  std::vector<Link> links;
  const int32_t n = (int32_t)items.size();
  const auto d = [&](int32_t i, int32_t j) { return dist(items[i].x, items[i].y, items[j].x, items[j].y); };
  switch (pattern) {
    case 1:
      for (int32_t i = 0; i + 1 < n && links.size() < kMaxLinks; ++i) links.push_back(Link{i, i + 1});
      break;
    case 2: {
      const int32_t K = std::clamp(neighbours, 1, 6);
      std::set<std::pair<int32_t, int32_t>> have;
      std::vector<int32_t> order((size_t)n);
      for (int32_t i = 0; i < n && links.size() < kMaxLinks; ++i) {
        // Reset for each item so that the stable sort settles equal distances by item index, not
        // by the previous item's order.
        for (int32_t j = 0; j < n; ++j) order[(size_t)j] = j;
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return d(i, a) < d(i, b); });
        // When no other item shares its position, item i itself sorts into slot 0 at distance 0,
        // hence the start at 1.
        for (int32_t k = 1; k <= std::min(K, n - 1); ++k) {
          const int32_t j = order[(size_t)k];
          // Skips a pair already linked from the other end. An item can still end up with more
          // than K links, because others may choose it.
          if (j <= i && have.count({j, i})) continue;
          links.push_back(Link{i, j});
          have.insert({i, j});
        }
      }
      break;
    }
    case 3:
      for (int32_t i = 1; i < n && links.size() < kMaxLinks; ++i) links.push_back(Link{0, i});
      break;
    case 4:
      for (int32_t i = 0; i < n && links.size() < kMaxLinks; ++i)
        for (int32_t j = i + 1; j < n && links.size() < kMaxLinks; ++j)
          if (d(i, j) < meshReach) links.push_back(Link{i, j});
      break;
    case 5: {
      std::vector<Link> pairs;
      pairs.reserve((size_t)n * (size_t)std::max(n - 1, 0) / 2);
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) pairs.push_back(Link{i, j});
      // Longest pairs first, so the greedy pass below spends each item's two allowed links on the
      // farthest partners.
      std::stable_sort(pairs.begin(), pairs.end(), [&](const Link& a, const Link& b) { return d(a.a, a.b) > d(b.a, b.b); });
      std::vector<int32_t> uses((size_t)n, 0);
      for (const Link& l : pairs) {
        if (links.size() >= (size_t)n) break;
        if (uses[(size_t)l.a] <= 1 && uses[(size_t)l.b] <= 1) {
          links.push_back(l);
          ++uses[(size_t)l.a];
          ++uses[(size_t)l.b];
        }
      }
      break;
    }
    default: break;
  }
  // Pattern 2 tests the limit once per item and pattern 5 not at all, so both can overshoot before
  // this cut.
  if (links.size() > kMaxLinks) links.resize(kMaxLinks);
  return links;
}

std::vector<LinkPiece> linkPieces(float ax, float ay, float bx, float by, float c, float scale) {
  std::vector<LinkPiece> pieces;
  int32_t s = 1;
  // Near-straight links stay one piece. The negated test sends a NaN bend to the curved branch.
  if (!(std::fabs(c) <= 0.01f)) {
    // Longer and more bent links get more pieces: length 400, bend 0.5 and scale 1 give 10, held
    // within 4 to 20.
    const float q = dist(ax, ay, bx, by) * (std::fabs(c) + 0.5f) / (40.0f * scale);
    s = q == q ? std::clamp(truncToInt(q), 4, 20) : 4;
  }
  // Control point of a quadratic curve, pushed sideways from the midpoint. From (0,0) to (100,0)
  // with c = 0.5 it is (50,25), and the curve itself passes through (50,12.5).
  const float cx = (ax + bx) * 0.5f - c * (by - ay) * 0.5f, cy = (ay + by) * 0.5f + c * (bx - ax) * 0.5f;
  float px = ax, py = ay, phase = 0.0f;
  for (int32_t k = 1; k <= s; ++k) {
    const float u = (float)k / (float)s, v = 1.0f - u;
    const float qx = v * v * ax + 2.0f * v * u * cx + u * u * bx;
    const float qy = v * v * ay + 2.0f * v * u * cy + u * u * by;
    // phase is the length of the pieces before this one, so a pattern drawn along the link can
    // continue across joints.
    pieces.push_back(LinkPiece{px, py, qx, qy, phase});
    phase += dist(px, py, qx, qy);
    px = qx;
    py = qy;
  }
  return pieces;
}

void tagPosition(const FrameRect& r, int32_t labelPos, float s, float& x, float& y) {
  switch (labelPos) {
    case 1: x = r.x0 + 0.3f * s, y = r.y0 + 0.25f * s; break;
    case 2: x = r.x0, y = r.y1 + 0.15f * s; break;
    case 3: x = r.x1 + 0.4f * s, y = r.y0; break;
    default:
      x = r.x0;
      y = r.y0 - 1.15f * s;
      // A tag that would start above the picture moves below the frame: y0 = 20 and s = 24 give
      // -7.6, so it flips.
      if (y < 0.0f) y = r.y1 + 0.15f * s;
      break;
  }
}

float echoOpacity(int32_t k, int32_t n, float labelEcho) {
  // Dividing by n + 1 keeps the last echo visible: with n = 3 and labelEcho 1, echo 1 gets 0.4125
  // and echo 3 gets 0.1375.
  return (1.0f - (float)k / (float)(n + 1)) * labelEcho * 0.55f;
}

// ---- tags ----

std::string formatTag(const std::string& tmpl, const Box& box, int32_t frame, int32_t count, const std::string& word,
                      float refW, float outW) {
  std::string out;
  const float k = outW / refW;
  // Capped so that {pct} never reads above 99%.
  const float conf = std::min(box.conf, 0.99f);
  char buf[32];
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '{') {
      out += tmpl[i];
      continue;
    }
    const size_t close = tmpl.find('}', i + 1);
    // An unclosed brace is printed as it stands, and the text after it is still copied.
    if (close == std::string::npos) {
      out += '{';
      continue;
    }
    const std::string token = tmpl.substr(i + 1, close - i - 1);
    buf[0] = '\0';
    bool known = true;
    if (token == "x")
      std::snprintf(buf, sizeof buf, "%d", roundToInt(k * (box.x0 + box.x1) * 0.5f));
    else if (token == "y")
      std::snprintf(buf, sizeof buf, "%d", roundToInt(k * (box.y0 + box.y1) * 0.5f));
    else if (token == "w")
      std::snprintf(buf, sizeof buf, "%d", roundToInt(k * (box.x1 - box.x0)));
    else if (token == "h")
      std::snprintf(buf, sizeof buf, "%d", roundToInt(k * (box.y1 - box.y0)));
    else if (token == "id")
      std::snprintf(buf, sizeof buf, "%d", box.id);
    else if (token == "n")
      std::snprintf(buf, sizeof buf, "%02d", box.id % 100);
    else if (token == "num")
      std::snprintf(buf, sizeof buf, "%03u", idHash((uint32_t)box.id, 77u) % 1000u);
    else if (token == "conf")
      std::snprintf(buf, sizeof buf, "%.2f", conf);
    else if (token == "pct")
      std::snprintf(buf, sizeof buf, "%d%%", roundToInt(conf * 100.0f));
    else if (token == "frame")
      std::snprintf(buf, sizeof buf, "%d", frame);
    else if (token == "count")
      std::snprintf(buf, sizeof buf, "%d", count);
    else if (token == "word")
      std::snprintf(buf, sizeof buf, "%s", word.substr(0, 24).c_str());
    else
      known = false;
    // Unknown tokens are put back with their braces, so a typing error stays visible in the tag.
    if (known)
      out += buf;
    else
      out += "{" + token + "}";
    i = close;
  }
  return out;
}

std::vector<int32_t> tagGlyphs(std::string& text, float scramble, int32_t seed, int64_t frame, int32_t salt) {
  if (scramble > 0.0f) {
    static const char kSwap[] = "0123456789ABCDEFXYZ#%";
    const uint32_t f = (uint32_t)frame, s = (uint32_t)seed, sl = (uint32_t)salt;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == ' ') continue;
      const uint32_t d = sl + 7u * (uint32_t)i;
      // Halving means full scramble swaps about half the characters. Both hashes take in the
      // frame, so the pattern changes over time yet repeats when a frame is rendered again.
      if (scramble * 0.5f > idUnit(idHash(d, f * 3u + s))) text[i] = kSwap[idHash((uint32_t)i, sl + f) % 21u];
    }
  }
  std::vector<int32_t> glyphs = utf8ToGlyphs(text, false);
  // Cut after decoding, so the limit counts glyphs and not bytes.
  if (glyphs.size() > (size_t)kTagMaxGlyphs) glyphs.resize((size_t)kTagMaxGlyphs);
  return glyphs;
}

}  // namespace lume
