// The CPU rows of the KAIROS kernels for one instruction set: kairos_kernels.h
// includes this file once for each set it builds, with LUME_KAIROS_NS naming
// the namespace and LUME_KAIROS_LANES the lane type (kernels/lanes.h; the AVX2
// copy inside a target region), so it has no include guard.
//
// Each body takes L::N pixels of a row at a time through the operations of
// the kernel's pixel rule in the rule's order, so every pixel keeps the rule's
// bits; the rows leave what is left of a row to the rule itself.

namespace lume {
namespace kairos {
namespace LUME_KAIROS_NS {

using L = LUME_KAIROS_LANES;
using F = L::F;
using I = L::I;

// ---- k_echo ----

// echoBegin, echoStep and echoEnd (the weight total of Average is the same for
// every pixel: the caller passes it).
template <int B>
inline void echoBeginLanes(F cr, F cg, F cb, F& r, F& g, F& b) {
  if (B == 0) {
    r = g = b = L::zero();
  } else if (B == 2) {
    r = g = b = L::set(1.0f);
  } else {
    r = cr;
    g = cg;
    b = cb;
  }
}

template <int B>
inline F echoStepLane(F v, F p, F w) {
  if (B == 0) return L::add(v, L::mul(p, w));
  if (B == 1) return L::max(v, L::mul(p, w));
  if (B == 2) {
    const F s = L::mul(p, w);
    const F one = L::set(1.0f);
    return L::mul(v, L::select(L::lt(s, L::zero()), one, L::sub(one, L::min(s, one))));
  }
  if (B == 3) return L::min(v, L::add(L::mul(L::sub(p, L::set(1.0f)), w), L::set(1.0f)));
  return L::add(v, L::mul(L::mul(L::set(0.5f), p), w));
}

template <int B>
inline F echoEndLane(F v, float total) {
  if (B == 0) return total != 0.0f ? L::div(v, L::set(total)) : L::zero();
  if (B == 2) return L::sub(L::set(1.0f), v);
  return v;
}

inline F lumaLanes(F r, F g, F b) {
  return L::add(L::add(L::mul(L::set(0.2126f), r), L::mul(L::set(0.7152f), g)), L::mul(L::set(0.0722f), b));
}

// smooth01 of kairos_kernels.h: (s > 0 ? (s < 1 ? s : 1) : 0), then the smooth step.
inline F smooth01Lanes(F s) {
  const F m = L::min(L::max(s, L::zero()), L::set(1.0f));
  return L::mul(L::mul(m, m), L::sub(L::set(3.0f), L::mul(L::set(2.0f), m)));
}

// echoTint of frame k.
inline void echoTintLanes(const EchoArgs& a, int k, F Lc, F& pr, F& pg, F& pb) {
  const F Lk = lumaLanes(pr, pg, pb);
  const F J = a.keepStill ? smooth01Lanes(L::div(L::sub(L::abs(L::sub(Lk, Lc)), L::set(0.02f)), L::set(0.08f)))
                          : L::set(1.0f);
  const F k135 = L::set(1.35f);
  pr = L::add(pr, L::mul(L::sub(L::mul(L::mul(L::set(a.tint[k][0]), Lk), k135), pr), J));
  pg = L::add(pg, L::mul(L::sub(L::mul(L::mul(L::set(a.tint[k][1]), Lk), k135), pg), J));
  pb = L::add(pb, L::mul(L::sub(L::mul(L::mul(L::set(a.tint[k][2]), Lk), k135), pb), J));
}

// The n pixels from index i (n a multiple of L::N) under blend rule B, every
// frame of a pixel in the rule's order.
template <int B, bool Tinted>
inline void echoSpan(const EchoArgs& a, int64_t i, int n, float total) {
  const int frames = clampi(a.frameCount, 0, 32);
  const bool keepRed = a.colourMode == 4;
  for (int x = 0; x < n; x += L::N, i += L::N) {
    const I q = L::loadI(a.frame[0] + i);
    const F cr = L::red(q), cg = L::green(q), cb = L::blue(q);
    const F Lc = Tinted ? lumaLanes(cr, cg, cb) : L::zero();
    F r, g, b;
    echoBeginLanes<B>(cr, cg, cb, r, g, b);
    for (int k = echoFirst<B>(); k < frames; ++k) {
      const F w = L::set(a.weight[k]);
      F pr = cr, pg = cg, pb = cb;
      if (k > 0) {
        const I p = L::loadI(a.frame[k] + i);
        pr = L::red(p);
        pg = L::green(p);
        pb = L::blue(p);
        if (Tinted) echoTintLanes(a, k, Lc, pr, pg, pb);
      }
      r = echoStepLane<B>(r, pr, w);
      g = echoStepLane<B>(g, pg, w);
      b = echoStepLane<B>(b, pb, w);
    }
    r = echoEndLane<B>(r, total);
    L::storePixels(a.out + i, keepRed ? cr : r, echoEndLane<B>(g, total), echoEndLane<B>(b, total), L::alpha(q));
  }
}

// Lighten without tints where every frame after the current one has weight 1:
// each channel is the largest of its values, and as n / 1023 grows with n,
// that is the value of the largest code. The codes are compared as integers.
inline void echoLightenSpan(const EchoArgs& a, int64_t i, int n) {
  const int frames = clampi(a.frameCount, 0, 32);
  const bool keepRed = a.colourMode == 4;
  const I m = L::setI(1023);
  for (int x = 0; x < n; x += L::N, i += L::N) {
    const I q = L::loadI(a.frame[0] + i);
    I r = L::andI(q, m), g = L::andI(L::shiftRight<10>(q), m), b = L::andI(L::shiftRight<20>(q), m);
    const I red = r;
    for (int k = 1; k < frames; ++k) {
      const I p = L::loadI(a.frame[k] + i);
      r = L::maxSmall(r, L::andI(p, m));
      g = L::maxSmall(g, L::andI(L::shiftRight<10>(p), m));
      b = L::maxSmall(b, L::andI(L::shiftRight<20>(p), m));
    }
    L::storePixels(a.out + i, L::unit10(keepRed ? red : r), L::unit10(g), L::unit10(b), L::alpha(q));
  }
}

// ---- k_slit ----

// floorFast of kairos_kernels.h.
inline F floorFastLanes(F v) {
  const F t = L::toFloat(L::truncate(v));
  return L::select(L::lt(L::abs(v), L::set(8388608.0f)), L::select(L::gt(t, v), L::sub(t, L::set(1.0f)), t), v);
}

// slitAcross of pixels in columns fx of row fy.
inline F slitAcrossLanes(const SlitArgs& a, F fx, float fy) {
  const float W = (float)a.width, H = (float)a.height;
  switch (a.shape) {
    case 1:
      return L::set(fy / H);
    case 2:
      return L::add(L::div(L::arcTan2(L::set(fy - a.centreY), L::sub(fx, L::set(a.centreX))), L::set(6.2831855f)),
                    L::set(0.5f));
    case 6: {
      const float cs = cosf(a.scanAngle), sn = sinf(a.scanAngle);
      return L::add(L::div(L::sub(L::set(cs * (fy - H * 0.5f)), L::mul(L::set(sn), L::sub(fx, L::set(W * 0.5f)))),
                           L::set(W + H)),
                    L::set(0.5f));
    }
    case 7:
      return L::div(L::distanceOf(L::sub(fx, L::set(a.centreX)), L::set(fy - a.centreY)), L::set(a.radius));
    default:
      return L::div(fx, L::set(W));
  }
}

// slitTime of pixels in columns fx of row fy whose current colours are c.
inline F slitTimeLanes(const SlitArgs& a, F fx, float fy, F cr, F cg, F cb) {
  const float W = (float)a.width, H = (float)a.height;
  const float kTau = 6.2831855f;
  F d;
  switch (a.shape) {
    case 0:
      d = L::set(fy / (a.height < 2 ? 1.0f : H - 1.0f));
      break;
    case 1:
      d = L::div(fx, L::set(a.width < 2 ? 1.0f : W - 1.0f));
      break;
    case 2:
      d = L::div(L::distanceOf(L::sub(fx, L::set(a.centreX)), L::set(fy - a.centreY)), L::set(a.radius));
      break;
    case 3:
      d = L::div(lumaLanes(cr, cg, cb), L::set(a.ceiling));
      break;
    case 4: {
      const F mx = L::max(cr, L::max(cg, cb)), mn = L::min(cr, L::min(cg, cb));
      d = L::div(L::select(L::gt(mx, L::set(1e-6f)), L::div(L::sub(mx, mn), mx), L::zero()), L::set(a.ceiling));
      break;
    }
    case 5: {
      const F mx = L::max(cr, L::max(cg, cb)), mn = L::min(cr, L::min(cg, cb));
      const F dl = L::sub(mx, mn), six = L::set(6.0f);
      const F hr = L::div(L::add(L::div(L::sub(cg, cb), dl), L::select(L::gt(cb, cg), six, L::zero())), six);
      const F hg = L::div(L::add(L::set(2.0f), L::div(L::sub(cb, cr), dl)), six);
      const F hb = L::div(L::add(L::set(4.0f), L::div(L::sub(cr, cg), dl)), six);
      d = L::select(L::lt(dl, L::set(1e-6f)), L::zero(),
                    L::select(L::eq(cr, mx), hr, L::select(L::eq(cg, mx), hg, hb)));
      break;
    }
    case 6: {
      const float cs = cosf(a.scanAngle), sn = sinf(a.scanAngle);
      d = L::add(L::div(L::add(L::mul(L::set(cs), L::sub(fx, L::set(W * 0.5f))), L::set(sn * (fy - H * 0.5f))),
                        L::set(fabsf(cs) * W + fabsf(sn) * H)),
                 L::set(0.5f));
      break;
    }
    case 7:
      d = L::add(L::add(L::div(L::arcTan2(L::set(fy - a.centreY), L::sub(fx, L::set(a.centreX))), L::set(kTau)),
                        L::set(0.5f)),
                 L::set(a.scanAngle / kTau));
      d = L::sub(d, floorFastLanes(d));
      break;
    default:
      d = L::set(fabsf(fy - a.centreY) / maxf(a.centreY, H - a.centreY));
      break;
  }
  if (a.drift != 0.0f) {
    d = L::add(d, L::set(a.drift * a.time));
    d = L::sub(d, floorFastLanes(d));
  }
  if (a.wobble > 0.0f) {
    F s, c;
    L::sinCosTurns(L::add(L::set(a.wobbleSpeed * a.time / 24.0f), L::mul(slitAcrossLanes(a, fx, fy), L::set(a.wobbleFreq))),
                   s, c);
    d = L::add(d, L::mul(L::set(0.25f * a.wobble), s));
  }
  return d;
}

// The frames a stretch of a row of k_slit reads: for each pixel the older and
// the newer of its two moments and the blend between them.
constexpr int kSlitStretch = 256;
struct SlitStretch {
  alignas(32) int32_t lo[kSlitStretch];
  alignas(32) int32_t hi[kSlitStretch];
  alignas(32) float fr[kSlitStretch];
};

// The moments of the n pixels of row y from column x (n a multiple of L::N, at
// most kSlitStretch).
inline void slitMoments(const SlitArgs& a, int y, int x, int n, SlitStretch& m) {
  const int frames = clampi(a.frameCount, 1, 64);
  const bool colour = a.shape >= 3 && a.shape <= 5;
  const float fy = (float)y;
  const F one = L::set(1.0f);
  for (int j = 0; j < n; j += L::N) {
    const int64_t i = (int64_t)y * a.width + x + j;
    const F fx = L::toFloat(L::addI(L::setI(x + j), L::iota()));
    F cr = L::zero(), cg = L::zero(), cb = L::zero();
    if (colour) {
      const I q = L::loadI(a.current + i);
      cr = L::red(q);
      cg = L::green(q);
      cb = L::blue(q);
    }
    const F d = slitTimeLanes(a, fx, fy, cr, cg, cb);
    const F now = L::ge(d, L::zero());  // below 0 (or not a number): now, unmirrored
    F v = L::min(d, one);
    if (a.mirror > 1) {
      const F mv = L::mul(L::set((float)a.mirror), L::select(now, v, L::zero()));
      const I k = L::truncate(mv);
      const F fr = L::sub(mv, L::toFloat(k));
      const F odd = L::asFloat(L::eqI(L::andI(k, L::setI(1)), L::setI(1)));
      v = L::min(L::select(odd, L::sub(one, fr), fr), one);
    }
    v = L::select(now, v, L::zero());
    const F p = L::mul(L::set((float)(frames - 1)), a.flip ? L::sub(one, v) : v);
    const I lo = L::truncate(p);  // p >= 0: the floor
    const I next = L::addI(lo, L::setI(1));
    L::storeI(m.lo + j, lo);
    L::storeI(m.hi + j, L::addI(next, L::eqI(next, L::setI(frames))));  // lo + 1 < frames ? lo + 1 : frames - 1
    L::store(m.fr + j, L::sub(p, L::toFloat(lo)));
  }
}

// k_slit for the n pixels of row y from column x (n a multiple of L::N): the
// moments of a stretch first, then its pixels, with the frames' words asked
// for a few cache lines ahead (neighbouring pixels may read other frames,
// which the processor cannot foresee).
inline void slitSpan(const SlitArgs& a, int y, int x, int n) {
  const float h = a.smoothWidth * 0.5f, begin = 0.5f - h, span = maxf(2.0f * h, 1e-6f);
  const F one = L::set(1.0f);
  constexpr int kAhead = 64;  // pixels
  SlitStretch m;
  for (const int end = x + n; x < end; x += kSlitStretch) {
    const int count = end - x < kSlitStretch ? end - x : kSlitStretch;
    slitMoments(a, y, x, count, m);
    const int64_t row = (int64_t)y * a.width + x;
    for (int j = 0; j < count; j += L::N) {
      if (j + kAhead < count) {
        prefetchWord(a.frame[m.lo[j + kAhead]] + row + j + kAhead);
        prefetchWord(a.frame[m.hi[j + kAhead]] + row + j + kAhead);
      }
      alignas(32) uint32_t w0[L::N], w1[L::N];
      for (int k = 0; k < L::N; ++k) {
        w0[k] = a.frame[m.lo[j + k]][row + j + k];
        w1[k] = a.frame[m.hi[j + k]][row + j + k];
      }
      const I p0 = L::loadI(w0), p1 = L::loadI(w1);
      const F r0 = L::red(p0), g0 = L::green(p0), b0 = L::blue(p0), a0 = L::alpha(p0);
      const F r1 = L::red(p1), g1 = L::green(p1), b1 = L::blue(p1), a1 = L::alpha(p1);
      const F fr = L::load(m.fr + j);
      F4* out = a.out + row + j;
      if (a.smooth) {
        F w = L::div(L::sub(fr, L::set(begin)), L::set(span));
        w = L::select(L::lt(w, L::zero()), L::zero(), L::select(L::gt(w, one), one, w));  // clampf
        const F s = L::mul(L::mul(w, w), L::sub(L::set(3.0f), L::mul(L::set(2.0f), w)));
        L::storePixels(out, L::add(r0, L::mul(L::sub(r1, r0), s)), L::add(g0, L::mul(L::sub(g1, g0), s)),
                       L::add(b0, L::mul(L::sub(b1, b0), s)), L::add(a0, L::mul(L::sub(a1, a0), s)));
      } else {
        const F first = L::lt(fr, L::set(0.5f));
        L::storePixels(out, L::select(first, r0, r1), L::select(first, g0, g1), L::select(first, b0, b1),
                       L::select(first, a0, a1));
      }
    }
  }
}

// ---- k_finish ----

// k_finish for the n pixels of row y from column x (n a multiple of L::N).
inline void finishSpan(const FinishArgs& a, int y, int x, int n) {
  const F gain = L::set(a.gain), contrast = L::set(a.contrast), sat = L::set(a.saturation), mid = L::set(0.45f);
  const float ny = (float)y / (float)a.height * 2.0f - 1.0f;
  const uint32_t grainRow = lowbias32(((uint32_t)y * 19349663u) ^ lowbias32((uint32_t)a.seed + 0x632BE5ABu));
  for (const int end = x + n; x < end; x += L::N) {
    F4* px = a.image + (int64_t)y * a.width + x;
    F pr, pg, pb, pa;
    L::loadPixels(px, pr, pg, pb, pa);
    const F qr = L::add(L::mul(L::sub(L::mul(pr, gain), mid), contrast), mid);
    const F qg = L::add(L::mul(L::sub(L::mul(pg, gain), mid), contrast), mid);
    const F qb = L::add(L::mul(L::sub(L::mul(pb, gain), mid), contrast), mid);
    const F Lq = lumaLanes(qr, qg, qb);
    F sr = L::add(Lq, L::mul(L::sub(qr, Lq), sat));
    F sg = L::add(Lq, L::mul(L::sub(qg, Lq), sat));
    F sb = L::add(Lq, L::mul(L::sub(qb, Lq), sat));
    if (a.tintAmount > 0.0f) {
      const F amount = L::set(a.tintAmount), k16 = L::set(1.6f);
      sr = L::add(sr, L::mul(L::sub(L::mul(L::mul(L::set(a.tintRed), Lq), k16), sr), amount));
      sg = L::add(sg, L::mul(L::sub(L::mul(L::mul(L::set(a.tintGreen), Lq), k16), sg), amount));
      sb = L::add(sb, L::mul(L::sub(L::mul(L::mul(L::set(a.tintBlue), Lq), k16), sb), amount));
    }
    const I xi = L::addI(L::setI(x), L::iota());
    if (a.vignette > 0.0f) {
      const F nx = L::sub(L::mul(L::div(L::toFloat(xi), L::set((float)a.width)), L::set(2.0f)), L::set(1.0f));
      const F k = L::sub(L::set(1.0f), L::mul(L::set(0.6f * a.vignette), L::add(L::mul(nx, nx), L::set(ny * ny))));
      sr = L::mul(sr, k);
      sg = L::mul(sg, k);
      sb = L::mul(sb, k);
    }
    if (a.grain > 0.0f) {
      const F noise = L::mul(L::mul(L::sub(L::hash01Column(xi, grainRow), L::set(0.5f)), L::set(a.grain)), L::set(0.25f));
      sr = L::add(sr, noise);
      sg = L::add(sg, noise);
      sb = L::add(sb, noise);
    }
    L::storePixels(px, sr, sg, sb, pa);
  }
}

// ---- k_strip and k_contact: bilinear samples of frames ----

// sampleTaps for the pixels [j, end) of a stretch (a multiple of L::N) at the
// row tap ty, to out[j ..]: pixel j from s.frame[j] at its column tap, zero
// where the frame is empty and the background where s.background[j] is set.
inline void sampleSpan(const SampleStretch& s, int j, int end, int width, Tap ty, F4 background, F4* out) {
  const int64_t r0 = (int64_t)ty.i0 * width, r1 = (int64_t)ty.i1 * width;
  const F fy = L::set(ty.f);
  for (; j < end; j += L::N) {
    alignas(32) uint32_t w00[L::N], w10[L::N], w01[L::N], w11[L::N];
    alignas(32) int32_t empty[L::N];
    for (int k = 0; k < L::N; ++k) {
      const uint32_t* f = s.frame[j + k];
      empty[k] = f ? 0 : -1;
      if (!f) {
        w00[k] = w10[k] = w01[k] = w11[k] = 0;
        continue;
      }
      w00[k] = f[r0 + s.x0[j + k]];
      w10[k] = f[r0 + s.x1[j + k]];
      w01[k] = f[r1 + s.x0[j + k]];
      w11[k] = f[r1 + s.x1[j + k]];
    }
    const I p00 = L::loadI(w00), p10 = L::loadI(w10), p01 = L::loadI(w01), p11 = L::loadI(w11);
    const F fx = L::load(s.fx + j);
    const auto blend = [fx, fy](F c00, F c10, F c01, F c11) {
      const F top = L::add(c00, L::mul(L::sub(c10, c00), fx));
      const F bot = L::add(c01, L::mul(L::sub(c11, c01), fx));
      return L::add(top, L::mul(L::sub(bot, top), fy));
    };
    F r = blend(L::red(p00), L::red(p10), L::red(p01), L::red(p11));
    F g = blend(L::green(p00), L::green(p10), L::green(p01), L::green(p11));
    F b = blend(L::blue(p00), L::blue(p10), L::blue(p01), L::blue(p11));
    F al = blend(L::alpha(p00), L::alpha(p10), L::alpha(p01), L::alpha(p11));
    const F none = L::asFloat(L::loadI(empty));
    r = L::select(none, L::zero(), r);
    g = L::select(none, L::zero(), g);
    b = L::select(none, L::zero(), b);
    al = L::select(none, L::zero(), al);
    const F fill = L::asFloat(L::loadI(s.background + j));
    if (!L::none(fill)) {
      r = L::select(fill, L::set(background.r), r);
      g = L::select(fill, L::set(background.g), g);
      b = L::select(fill, L::set(background.b), b);
      al = L::select(fill, L::set(background.a), al);
    }
    L::storePixels(out + j, r, g, b, al);
  }
}

}  // namespace LUME_KAIROS_NS
}  // namespace kairos
}  // namespace lume
