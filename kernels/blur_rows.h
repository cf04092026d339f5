// The CPU rows of k_blur for one instruction set. shared_kernels.h includes
// this file once for each set it builds, with LUME_BLUR_NS naming the
// namespace and LUME_BLUR_LANES the register of pixels side by side (the AVX2
// copy inside a target region), so it has no include guard.
//
// Every pixel's sum takes the same values in the same order as the rule (k
// from -radius to radius, starting from zero, then one multiply), lane by
// lane, so every pixel keeps the rule's bits. What changes is how many sums
// run at once and where their values are read from:
// - along rows, a register holds P neighbours and B registers sit side by
//   side, so B x P outputs are summed together; pixels whose windows reach
//   past the row's ends are summed one at a time with clamped reads;
// - along rows packed as red, green and blue alone (r g b r g b ..., the
//   ends repeated beforehand), three registers hold the channels of F
//   neighbours (F the floats of a register), and neighbours lie three floats
//   apart;
// - along columns, a register holds P neighbours of one row. Where the
//   window rows of a whole row fit the second-level cache, each output row
//   reads them straight along; longer windows take strips of columns from the
//   top to the bottom, B output rows below each other at a time, with the
//   strip's window rows copied into a small ring (rows of a frame lie a
//   multiple of 2 KiB apart and would evict each other in the first-level
//   cache).
// Where the B windows overlap enough, each value read is added to every
// window that holds it; the values only some windows hold are unrolled so
// that the sums stay in registers.

namespace lume {
namespace LUME_BLUR_NS {

using Lanes = LUME_BLUR_LANES;
constexpr int B = 8;  // registers of sums side by side

// Register i (of Regs side by side) sums src(N i + k) for k = 0 .. 2r, in
// that order.
template <class L, int N, int Regs, int T, class Src>
inline void blurHead(const Src& src, typename L::V* s) {  // src(T) for registers 0 .. T / N
  const typename L::V p = src(T);
  for (int i = 0; i <= T / N; ++i) s[i] = L::add(s[i], p);
}
template <class L, int N, int Regs, int U, class Src>
inline void blurTail(const Src& src, int n, typename L::V* s) {  // src(n + 1 + U) for (U + 1) / N, rounded up, .. Regs - 1
  const typename L::V p = src(n + 1 + U);
  for (int i = (U + N) / N; i < Regs; ++i) s[i] = L::add(s[i], p);
}
template <class L, int N, int Regs, class Src, int... T>
inline void blurShared(const Src& src, int r, typename L::V* s, std::integer_sequence<int, T...>) {
  const int n = 2 * r;  // the last value of register 0
  (blurHead<L, N, Regs, T>(src, s), ...);
  for (int t = N * (Regs - 1); t <= n; ++t) {  // every register takes it
    const typename L::V p = src(t);
    for (int i = 0; i < Regs; ++i) s[i] = L::add(s[i], p);
  }
  (blurTail<L, N, Regs, T>(src, n, s), ...);
}
template <class L, int N, int Regs = B, class Src>
inline void blurWindows(const Src& src, int r, typename L::V* s) {
  for (int i = 0; i < Regs; ++i) s[i] = L::zero();
  if (N * (Regs - 1) <= 2 * r + 1) {
    blurShared<L, N, Regs>(src, r, s, std::make_integer_sequence<int, N * (Regs - 1)>());
  } else {  // short windows share too little: each reads its own
    for (int k = 0; k <= 2 * r; ++k)
      for (int i = 0; i < Regs; ++i) s[i] = L::add(s[i], src(N * i + k));
  }
}

// One register of P outputs whose k-th value is src(k).
template <class L, class Src>
inline typename L::V blurOne(const Src& src, int r) {
  typename L::V s = L::zero();
  for (int k = 0; k <= 2 * r; ++k) s = L::add(s, src(k));
  return s;
}

inline void blurAlongRow(const BlurArgs& a, int y, float inv) {
  using One = BlurOnePixel;
  const int w = a.width, r = a.radius;
  const F4* row = a.src + (int64_t)y * w;
  F4* out = a.dst + (int64_t)y * w;
  // Pixels x with x - r >= 0 and x + r < w need no clamping: [xa, xb).
  const int64_t lo = r, hi = (int64_t)w - r;
  const int xa = (int)(lo < w ? lo : w), xb = (int)(hi > xa ? hi : xa);
  const auto clamped = [&](int x) {
    One::store(out + x, blurOne<One>([row, x, r, w](int k) { return One::load(row + clampi(x - r + k, 0, w - 1)); }, r),
               inv);
  };
  for (int x = 0; x < xa; ++x) clamped(x);
  constexpr int P = Lanes::P;
  typename Lanes::V s[B];
  int x = xa;
  for (; x + B * P <= xb; x += B * P) {
    const F4* base = row + x - r;
    blurWindows<Lanes, P>([base](int t) { return Lanes::load(base + t); }, r, s);
    for (int i = 0; i < B; ++i) Lanes::store(out + x + P * i, s[i], inv);
  }
  for (; x + P <= xb; x += P) {
    const F4* base = row + x - r;
    Lanes::store(out + x, blurOne<Lanes>([base](int k) { return Lanes::load(base + k); }, r), inv);
  }
  for (; x < w; ++x) clamped(x);
}

// The red, green and blue of F neighbouring pixels packed as r g b r g b
// ... (F the floats of a register), in three registers.
struct BlurPackedPixels {
  using L = Lanes;
  static constexpr int F = L::kFloats;
  struct V {
    typename L::V a, b, c;
  };
  static V zero() { return {L::zero(), L::zero(), L::zero()}; }
  static V load(const float* p) { return {L::loadFloats(p), L::loadFloats(p + F), L::loadFloats(p + 2 * F)}; }
  static V add(V s, V p) { return {L::add(s.a, p.a), L::add(s.b, p.b), L::add(s.c, p.c)}; }
  static void store(float* d, V s, float inv) {
    L::storeFloats(d, s.a, inv);
    L::storeFloats(d + F, s.b, inv);
    L::storeFloats(d + 2 * F, s.c, inv);
  }
};

// The pass along a row of red, green and blue alone, packed: ext holds the
// row of w pixels with r copies of each end pixel beyond it (pixel x at
// float 3 (x + r), for x from -r to w + r - 1), and out[j] (j < 3w), channel
// j mod 3 of pixel j / 3, sums ext[j + 3k] for k = 0 .. 2r, the rule's
// values of that channel in the rule's order. Every value is a channel's
// own, so a channel that is not a number stays in its channel. Three
// registers of packed pixels sit side by side (9 registers of sums), then
// single registers, then single floats.
inline void blurAlongPackedRow(const float* ext, int w, int r, float* out, float inv) {
  using Packed = BlurPackedPixels;
  constexpr int F = Lanes::kFloats, Regs = 3;
  const int64_t n = 3 * (int64_t)w;
  typename Packed::V s[Regs];
  int64_t j = 0;
  for (; j + 3 * F * Regs <= n; j += 3 * F * Regs) {
    const float* base = ext + j;
    blurWindows<Packed, F, Regs>([base](int t) { return Packed::load(base + 3 * (int64_t)t); }, r, s);
    for (int i = 0; i < Regs; ++i) Packed::store(out + j + 3 * F * i, s[i], inv);
  }
  for (; j + F <= n; j += F) {
    const float* base = ext + j;
    Lanes::storeFloats(out + j, blurOne<Lanes>([base](int k) { return Lanes::loadFloats(base + 3 * (int64_t)k); }, r),
                       inv);
  }
  for (; j < n; ++j) {
    float one = 0.0f;
    for (int k = 0; k <= 2 * r; ++k) one += ext[j + 3 * (int64_t)k];
    out[j] = one * inv;
  }
}

// B output rows of the pass along columns, over the columns [x0, x0 + n):
// rows[k] (k = 0 .. 2r + B - 1) is the row at window position k of the
// first output row, edges already repeated, and out[i] receives the n sums
// of output row i. Each value read is added to every window that holds it.
inline void blurColumnBlock(const F4* const* rows, int r, int x0, int n, F4* const* out, float inv) {
  using One = BlurOnePixel;
  constexpr int P = Lanes::P;
  typename Lanes::V s[B];
  typename One::V s1[B];
  const int64_t at = x0;
  int x = 0;
  for (; x + P <= n; x += P) {
    blurWindows<Lanes, 1>([rows, at, x](int t) { return Lanes::load(rows[t] + at + x); }, r, s);
    for (int i = 0; i < B; ++i) Lanes::store(out[i] + x, s[i], inv);
  }
  for (; x < n; ++x) {
    blurWindows<One, 1>([rows, at, x](int t) { return One::load(rows[t] + at + x); }, r, s1);
    for (int i = 0; i < B; ++i) One::store(out[i] + x, s1[i], inv);
  }
}

// Rows [y0, y1) of the pass along columns when the 2r + 1 window rows of a
// whole row stay in the second-level cache: each output row on its own, its B
// x P neighbours side by side, reading the window rows straight along.
inline void blurColumnsShort(const BlurArgs& a, int y0, int y1, float inv) {
  using One = BlurOnePixel;
  constexpr int P = Lanes::P;
  const int w = a.width, h = a.height, r = a.radius;
  std::vector<const F4*> rows((size_t)(2 * r + 1));
  typename Lanes::V s[B];
  for (int y = y0; y < y1; ++y) {
    for (int k = 0; k <= 2 * r; ++k) rows[(size_t)k] = a.src + (int64_t)clampi(y - r + k, 0, h - 1) * w;
    const F4* const* rp = rows.data();
    F4* out = a.dst + (int64_t)y * w;
    int x = 0;
    for (; x + B * P <= w; x += B * P) {
      for (int i = 0; i < B; ++i) s[i] = Lanes::zero();
      for (int k = 0; k <= 2 * r; ++k) {
        const F4* p = rp[k] + x;
        for (int i = 0; i < B; ++i) s[i] = Lanes::add(s[i], Lanes::load(p + P * i));
      }
      for (int i = 0; i < B; ++i) Lanes::store(out + x + P * i, s[i], inv);
    }
    for (; x + P <= w; x += P) Lanes::store(out + x, blurOne<Lanes>([rp, x](int k) { return Lanes::load(rp[k] + x); }, r), inv);
    for (; x < w; ++x) One::store(out + x, blurOne<One>([rp, x](int k) { return One::load(rp[k] + x); }, r), inv);
  }
}

// The strip of the pass along columns for longer windows: as many columns as
// keep the ring of 2 (2r + B) rows within about 40 KiB.
inline int blurStrip(int r) {
  const int64_t ringRows = 2 * (2 * (int64_t)r + B);
  int strip = 256;
  while (strip > 8 && ringRows * strip * (int64_t)sizeof(F4) > 40 * 1024) strip /= 2;
  return strip;
}

// Strips [strip0, strip1) of the pass along columns, each taken from the top
// to the bottom, B output rows at a time. Virtual row v (before clamping to
// the frame) is copied into slots v mod R and v mod R + R of a ring of 2R
// rows (R = 2r + B), so that the window rows of B output rows follow each
// other in the ring. While B output rows are summed, the source rows the
// next B will add are fetched, a line at a time.
inline void blurColumnsLong(const BlurArgs& a, int strip0, int strip1, float inv) {
  using One = BlurOnePixel;
  constexpr int P = Lanes::P;
  const int w = a.width, h = a.height, r = a.radius;
  const int64_t R = 2 * (int64_t)r + B;
  const int strip = blurStrip(r);
  std::vector<F4> ring((size_t)(2 * R * strip));
  const auto rowOf = [h](int64_t v) { return v < 0 ? 0 : v >= h ? h - 1 : v; };
  typename Lanes::V s[B];
  typename One::V s1[B];
  for (int64_t x0 = (int64_t)strip0 * strip; x0 < w && x0 < (int64_t)strip1 * strip; x0 += strip) {
    const int n = w - x0 < strip ? (int)(w - x0) : strip;
    int64_t filled = -r;  // the next virtual row to copy
    const auto fillTo = [&](int64_t last) {
      for (; filled <= last; ++filled) {
        const F4* from = a.src + rowOf(filled) * w + x0;
        F4* to = ring.data() + ((filled + R) % R) * strip;
        std::copy(from, from + n, to);
        std::copy(from, from + n, to + R * strip);
      }
    };
    // The window rows of output row y start at ring row (y - r) mod R.
    const auto window = [&](int64_t y) { return (const F4*)ring.data() + ((y - r + R) % R) * strip; };
    int y = 0;
    for (; y + B <= h; y += B) {
      fillTo((int64_t)y + r + B - 1);
      const F4* base = window(y);
      F4* out = a.dst + (int64_t)y * w + x0;
      const F4* next[B];
      for (int i = 0; i < B; ++i) next[i] = a.src + rowOf((int64_t)y + r + B + i) * w + x0;
      int x = 0;
      for (; x + P <= n; x += P) {
        if ((x * (int)sizeof(F4)) % 64 == 0)
          for (int i = 0; i < B; ++i) blurPrefetch(next[i] + x);
        const F4* p = base + x;
        blurWindows<Lanes, 1>([p, strip](int t) { return Lanes::load(p + (int64_t)t * strip); }, r, s);
        for (int i = 0; i < B; ++i) Lanes::store(out + (int64_t)i * w + x, s[i], inv);
      }
      for (; x < n; ++x) {
        const F4* p = base + x;
        blurWindows<One, 1>([p, strip](int t) { return One::load(p + (int64_t)t * strip); }, r, s1);
        for (int i = 0; i < B; ++i) One::store(out + (int64_t)i * w + x, s1[i], inv);
      }
    }
    for (; y < h; ++y) {  // the last rows, one at a time
      fillTo((int64_t)y + r);
      const F4* base = window(y);
      F4* out = a.dst + (int64_t)y * w + x0;
      int x = 0;
      for (; x + P <= n; x += P) {
        const F4* p = base + x;
        Lanes::store(out + x, blurOne<Lanes>([p, strip](int k) { return Lanes::load(p + (int64_t)k * strip); }, r), inv);
      }
      for (; x < n; ++x) {
        const F4* p = base + x;
        One::store(out + x, blurOne<One>([p, strip](int k) { return One::load(p + (int64_t)k * strip); }, r), inv);
      }
    }
  }
}

// One pass of a radius from 0 to 32768: along rows split by rows; along columns split by rows for short
// windows, by strips of columns for long ones.
inline void blurPass(const BlurArgs& a) {
  const float inv = 1.0f / (2.0f * (float)a.radius + 1.0f);
  const int w = a.width, h = a.height;
  if (a.horizontal) {
    parallelRows(h, w, [&a, inv](int y0, int y1) {
      for (int y = y0; y < y1; ++y) blurAlongRow(a, y, inv);
    });
  } else if ((2 * (int64_t)a.radius + 1) * w * (int64_t)sizeof(F4) <= 512 * 1024) {
    parallelRows(h, w, [&a, inv](int y0, int y1) { blurColumnsShort(a, y0, y1, inv); });
  } else {
    const int strip = blurStrip(a.radius);
    parallelRows((w + strip - 1) / strip, (int64_t)strip * h,
                 [&a, inv](int s0, int s1) { blurColumnsLong(a, s0, s1, inv); });
  }
}

}  // namespace LUME_BLUR_NS
}  // namespace lume
