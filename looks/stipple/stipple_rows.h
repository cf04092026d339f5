// The CPU rows of the STIPPLE kernels for one instruction set:
// stipple_kernels.h includes this file once for each set it builds, with
// LUME_STIPPLE_NS naming the namespace and LUME_STIPPLE_LANES the lane type
// (kernels/lanes.h; the AVX2 copy inside a target region), so it has no
// include guard.
//
// Each body takes L::N cells or pixels of a row at a time through the
// operations of the kernel's rule in the rule's order, so every one keeps the
// rule's bits; the rows leave what is left of a row to the rule itself.

namespace lume {
namespace LUME_STIPPLE_NS {

using L = LUME_STIPPLE_LANES;
using F = L::F;
using I = L::I;

inline F lumaLanes(F r, F g, F b) {
  return L::add(L::add(L::mul(L::set(0.2126f), r), L::mul(L::set(0.7152f), g)), L::mul(L::set(0.0722f), b));
}

// Integer lanes chosen by a mask: m ? a : b.
inline I selectI(F m, I a, I b) { return L::asInt(L::select(m, L::asFloat(a), L::asFloat(b))); }

// tableIndex (stipple_kernels.h) on lanes.
inline I tableIndexLanes(F v, int n) {
  const I inside = L::truncate(L::min(v, L::set((float)n)));  // where v < n: its truncation
  return selectI(L::gt(v, L::zero()), selectI(L::lt(v, L::set((float)n)), inside, L::setI(n - 1)), L::setI(0));
}

// floorToInt (kernels/pixel.h) on lanes.
inline I floorToIntLanes(F v) {
  const F top = L::set(1.0e9f), bottom = L::set(-1.0e9f);
  return L::truncate(L::select(L::gt(v, bottom), L::select(L::gt(v, top), top, L::floor(v)), bottom));
}

// The 24-bit hash of positionHash for columns x of a row whose lowbias32(y +
// 0x9E3779B9) is row.
inline F positionHashLanes(I x, uint32_t row) {
  const I h = L::lowbias32(L::xorI(L::mulI(x, L::setI(73856093)), L::setI((int32_t)row)));
  return L::div(L::toFloat(L::andI(h, L::setI(0xFFFFFF))), L::set(16777215.0f));
}

// ---- k_cells ----

// The mean of four values, summed in order.
inline F mean4(F c0, F c1, F c2, F c3, F four) { return L::div(L::add(L::add(L::add(c0, c1), c2), c3), four); }

// Exposure and contrast of a cell's mean m, clamped as clamp01 clamps.
inline F cellGrade(F m, F k, F g, F mid, F lo, F hi) {
  return L::min(L::max(L::add(L::mul(k, L::sub(L::mul(g, m), mid)), mid), lo), hi);
}

// k_cells for the n cells of row y from column x (n a multiple of L::N), whose
// sample columns are xa[x ..] and xb[x ..].
inline void cellsSpan(const CellsArgs& a, int y, int x, int n, const int32_t* xa, const int32_t* xb) {
  const int fw = a.frameWidth, fh = a.frameHeight;
  const uint32_t* ra = a.source + (int64_t)tableIndex(a.cellH * ((float)y + 0.25f), fh) * fw;
  const uint32_t* rb = a.source + (int64_t)tableIndex(a.cellH * ((float)y + 0.75f), fh) * fw;
  const F k = L::set(a.contrast), g = L::set(a.gain), mid = L::set(0.45f), quarter = L::set(4.0f);
  const F lo = L::zero(), hi = L::set(1.0f);
  for (const int end = x + n; x < end; x += L::N) {
    alignas(32) uint32_t w0[L::N], w1[L::N], w2[L::N], w3[L::N];
    for (int j = 0; j < L::N; ++j) {
      w0[j] = ra[xa[x + j]];
      w1[j] = ra[xb[x + j]];
      w2[j] = rb[xa[x + j]];
      w3[j] = rb[xb[x + j]];
    }
    const I p0 = L::loadI(w0), p1 = L::loadI(w1), p2 = L::loadI(w2), p3 = L::loadI(w3);
    const F mr = mean4(L::red(p0), L::red(p1), L::red(p2), L::red(p3), quarter);
    const F mg = mean4(L::green(p0), L::green(p1), L::green(p2), L::green(p3), quarter);
    const F mb = mean4(L::blue(p0), L::blue(p1), L::blue(p2), L::blue(p3), quarter);
    const F ma = mean4(L::alpha(p0), L::alpha(p1), L::alpha(p2), L::alpha(p3), quarter);
    L::storePixels(a.out + (int64_t)y * a.width + x, cellGrade(mr, k, g, mid, lo, hi), cellGrade(mg, k, g, mid, lo, hi),
                   cellGrade(mb, k, g, mid, lo, hi), ma);
  }
}

// ---- k_quant ----

// 2 bit_k(x ^ y) + bit_k(y) of the Bayer patterns, for d = x ^ y.
template <int K>
inline I bayerPair(I d, uint32_t y) {
  return L::addI(L::shiftLeft<1>(L::andI(L::shiftRight<K>(d), L::setI(1))), L::setI((int32_t)((y >> K) & 1u)));
}

// (i + 0.5) / n - 0.5: a pattern index as an offset.
inline F patternLevel(I i, float n) { return L::sub(L::div(L::add(L::toFloat(i), L::set(0.5f)), L::set(n)), L::set(0.5f)); }

// patternThreshold for columns x (the seed added) of row y.
inline F patternLanes(int32_t method, I x, int32_t yi) {
  const uint32_t y = (uint32_t)yi;
  const I d = L::xorI(x, L::setI(yi));
  const I p0 = bayerPair<0>(d, y), p1 = bayerPair<1>(d, y), p2 = bayerPair<2>(d, y);
  switch (method) {
    case 1:
      return patternLevel(p0, 4.0f);
    case 2:
      return patternLevel(L::addI(L::shiftLeft<2>(p0), p1), 16.0f);
    case 3:
      return patternLevel(L::addI(L::addI(L::shiftLeft<4>(p0), L::shiftLeft<2>(p1)), p2), 64.0f);
    case 4:
      return L::set(((float)(y & 3u) + 0.5f) / 4.0f - 0.5f);
    case 5: {
      const I three = L::setI(3);
      const I i = L::addI(L::shiftLeft<2>(L::andI(L::addI(x, L::setI(yi)), three)), L::andI(L::subI(x, L::setI(yi)), three));
      return patternLevel(i, 16.0f);
    }
    case 6: {
      F v = L::add(L::mul(L::set(0.06711056f), L::toFloat(x)), L::set(0.00583715f * (float)yi));
      v = L::sub(v, L::floor(v));
      v = L::mul(L::set(52.982918f), v);
      return L::sub(L::sub(v, L::floor(v)), L::set(0.5f));
    }
    case 7:
      return L::sub(positionHashLanes(x, lowbias32(y + 0x9E3779B9u)), L::set(0.5f));
    default:
      return L::zero();
  }
}

// levelChannel on lanes.
inline F levelLanes(F v, F steps, F d) {
  const F zero = L::zero(), one = L::set(1.0f);
  const F q = L::div(L::floor(L::add(L::add(L::mul(v, steps), L::set(0.5f)), d)), steps);
  return L::select(L::gt(q, one), one, L::select(L::ge(q, zero), q, zero));
}

// mapToPalette on lanes.
inline void mapToPaletteLanes(const StipplePalette& p, F r, F g, F b, F d, F& qr, F& qg, F& qb) {
  if (p.mode == 2) {
    const F steps = L::set((float)((p.levels < 2 ? 2 : p.levels) - 1));
    qr = levelLanes(r, steps, d);
    qg = levelLanes(g, steps, d);
    qb = levelLanes(b, steps, d);
    return;
  }
  const int n = paletteCount(p);
  qr = L::set(p.colours[0][0]);
  qg = L::set(p.colours[0][1]);
  qb = L::set(p.colours[0][2]);
  if (p.mode == 1) {
    const I k = tableIndexLanes(L::add(L::add(L::mul(lumaLanes(r, g, b), L::set((float)(n - 1))), L::set(0.5f)), d), n);
    for (int i = 1; i < n; ++i) {
      const F at = L::asFloat(L::eqI(k, L::setI(i)));
      qr = L::select(at, L::set(p.colours[i][0]), qr);
      qg = L::select(at, L::set(p.colours[i][1]), qg);
      qb = L::select(at, L::set(p.colours[i][2]), qb);
    }
    return;
  }
  const F o = L::mul(d, L::set(p.spread));
  const F pr = L::add(r, o), pg = L::add(g, o), pb = L::add(b, o);
  F best = L::set(1e9f);
  for (int i = 0; i < n; ++i) {
    const F dr = L::sub(pr, L::set(p.colours[i][0])), dg = L::sub(pg, L::set(p.colours[i][1]));
    const F db = L::sub(pb, L::set(p.colours[i][2]));
    const F dist = L::add(L::add(L::mul(L::mul(L::set(2.0f), dr), dr), L::mul(L::mul(L::set(4.0f), dg), dg)),
                          L::mul(L::mul(L::set(3.0f), db), db));
    const F nearer = L::lt(dist, best);
    best = L::select(nearer, dist, best);
    qr = L::select(nearer, L::set(p.colours[i][0]), qr);
    qg = L::select(nearer, L::set(p.colours[i][1]), qg);
    qb = L::select(nearer, L::set(p.colours[i][2]), qb);
  }
}

// k_quant for the n cells of row y from column x (n a multiple of L::N).
inline void quantSpan(const QuantArgs& a, int y, int x, int n) {
  const F strength = L::set(a.strength), one = L::set(1.0f);
  for (const int end = x + n; x < end; x += L::N) {
    const int64_t i = (int64_t)y * a.width + x;
    F r, g, b, al;
    L::loadPixels(a.cells + i, r, g, b, al);
    const F t = patternLanes(a.method, L::addI(L::setI(x + a.seed), L::iota()), y);
    F qr, qg, qb;
    mapToPaletteLanes(a.palette, r, g, b, L::mul(t, strength), qr, qg, qb);
    L::storePixels(a.out + i, qr, qg, qb, one);
  }
}

// ---- k_display ----

// tileSample of the pixels at (px, py): their colours and, with fraction, the
// positions inside their cells.
inline void tileSampleLanes(const DisplayArgs& a, F px, F py, bool fraction, F& r, F& g, F& b, F& fu, F& fv) {
  const int cols = clampi(a.cols, 1, 4), rows = clampi(a.rows, 1, 4);
  alignas(32) int32_t tile[L::N];
  if (cols * rows == 1) {
    for (int j = 0; j < L::N; ++j) tile[j] = 0;
  } else {
    const I tx = cols == 1 ? L::setI(0) : tableIndexLanes(L::div(px, L::set((float)a.width / (float)cols)), cols);
    const I ty = rows == 1 ? L::setI(0) : tableIndexLanes(L::div(py, L::set((float)a.height / (float)rows)), rows);
    L::storeI(tile, L::addI(L::mulI(ty, L::setI(cols)), tx));
  }
  alignas(32) float cw[L::N], ch[L::N];
  for (int j = 0; j < L::N; ++j) {
    cw[j] = a.cellW[tile[j]];
    ch[j] = a.cellH[tile[j]];
  }
  const F u = L::div(px, L::load(cw)), v = L::div(py, L::load(ch));
  if (fraction) {
    fu = L::sub(u, L::floor(u));
    fv = L::sub(v, L::floor(v));
  }
  alignas(32) float uf[L::N], vf[L::N];
  L::store(uf, u);
  L::store(vf, v);
  const F4* at[L::N];
  for (int j = 0; j < L::N; ++j) {
    const int t = tile[j], gw = a.gridW[t], gh = a.gridH[t];
    at[j] = !a.image[t] || gw < 1 || gh < 1 ? &TileGrid::kNoCell
                                            : a.image[t] + (int64_t)tableIndex(vf[j], gh) * gw + tableIndex(uf[j], gw);
  }
  F al;
  L::gatherPixels(at, r, g, b, al);
}

// The colours and positions in their cells of the pixels [j, j + L::N) of a
// prepared grid (tileSample without the bulge).
inline void gridSampleLanes(const TileGrid& grid, int j, F& r, F& g, F& b, F& fu, F& fv) {
  const F4* at[L::N];
  alignas(32) float rowFv[L::N];
  for (int k = 0; k < L::N; ++k) {
    at[k] = grid.at(j + k);
    rowFv[k] = grid.fv[grid.tile[j + k]];
  }
  F al;
  L::gatherPixels(at, r, g, b, al);
  fu = L::load(grid.fu + j);
  fv = L::load(rowFv);
}

// Whether channel c is the lit one of columns x0 + j, j = 0 .. L::N - 1, for
// x0 mod 3 = phase (all bits set where it is).
struct CrtLit {
  alignas(32) int32_t mask[3][3][L::N];
  CrtLit() {
    for (int phase = 0; phase < 3; ++phase)
      for (int c = 0; c < 3; ++c)
        for (int j = 0; j < L::N; ++j) mask[phase][c][j] = (phase + j) % 3 == c ? -1 : 0;
  }
};

// The paper fibre's lattice values along one row: the blends along x of the
// lattice rows above and below, worked out when the row's lattice row changes.
struct FibreRow {
  alignas(32) float upper[kStippleStretch];
  alignas(32) float lower[kStippleStretch];
  int32_t cell = 0;
  bool ready = false;
};

// k_display for the n pixels of row y from column x (n a multiple of L::N, at
// most kStippleStretch); grids holds the stretch's grids (begun for the
// stretch whose columns start at x).
inline void displaySpan(const DisplayArgs& a, int y, int x, int n, FibreRow& fibre, DisplayGrids& grids) {
  const bool bulge = a.curve > 0.0f;
  const bool shadow = a.mode == 1, ink = a.mode == 3 && a.misreg > 0.0f;
  if (!bulge) {
    grids.own.prepareRow(a, y);
    if (shadow) grids.shadow.prepareRow(a, y);
    if (ink) grids.ink.prepareRow(a, y);
  }
  static const CrtLit kLit;
  const float W = (float)a.width, H = (float)a.height;
  const float fy = (float)y, ny = fy / H * 2.0f - 1.0f;
  const F one = L::set(1.0f);
  // The paper: the speck's row hash, and the fibre's lattice row.
  const uint32_t speckRow = lowbias32((uint32_t)y + 0x9E3779B9u);
  const float fibreStep = 1.0f + 3.0f * a.scale;
  const float gy = fy / fibreStep;
  const int iy = floorToInt(gy);
  const float wy = smoothWeight(gy - (float)iy);
  if (a.mode == 3 && !(fibre.ready && fibre.cell == iy)) {
    fibre.ready = true;
    fibre.cell = iy;
    const uint32_t r0 = lowbias32(((uint32_t)iy * 19349663u) ^ 0xA4DD7D38u);
    const uint32_t r1 = lowbias32(((uint32_t)(iy + 1) * 19349663u) ^ 0xA4DD7D38u);
    for (int j = 0; j < n; j += L::N) {
      const F gx = L::div(L::toFloat(L::addI(L::setI(x + j), L::iota())), L::set(fibreStep));
      const I ix = floorToIntLanes(gx);
      const F wx = L::sub(gx, L::toFloat(ix));
      const F sx = L::mul(L::mul(wx, wx), L::sub(L::set(3.0f), L::mul(L::set(2.0f), wx)));
      const I next = L::addI(ix, L::setI(1));
      const F h00 = positionHashLanes(ix, r0), h10 = positionHashLanes(next, r0);
      const F h01 = positionHashLanes(ix, r1), h11 = positionHashLanes(next, r1);
      L::store(fibre.upper + j, L::add(h00, L::mul(L::sub(h10, h00), sx)));
      L::store(fibre.lower + j, L::add(h01, L::mul(L::sub(h11, h01), sx)));
    }
  }
  for (int j = 0; j < n; j += L::N) {
    const int x0 = x + j;
    const I xi = L::addI(L::setI(x0), L::iota());
    const F fx = L::toFloat(xi);
    const F nx = L::sub(L::mul(L::div(fx, L::set(W)), L::set(2.0f)), one);
    F px = fx, py = L::set(fy), outside = L::zero();
    if (a.curve > 0.0f) {
      const F k = L::add(one, L::mul(L::add(L::mul(nx, nx), L::set(ny * ny)), L::set(a.curve)));
      const F bx = L::mul(nx, k), by = L::mul(L::set(ny), k);
      outside = L::either(L::gt(L::abs(bx), one), L::gt(L::abs(by), one));
      px = L::mul(L::mul(L::add(bx, one), L::set(0.5f)), L::set(W));
      py = L::mul(L::mul(L::add(by, one), L::set(0.5f)), L::set(H));
    }
    F r, g, b, fu = L::zero(), fv = L::zero();
    if (bulge)
      tileSampleLanes(a, px, py, a.mode == 1 || a.mode == 2, r, g, b, fu, fv);
    else
      gridSampleLanes(grids.own, j, r, g, b, fu, fv);
    if (a.mode == 1) {  // LCD
      const float grid = a.cellW[0] >= 3.0f ? 0.14f : 0.0f;
      const F lines = L::either(L::lt(fu, L::set(grid)), L::lt(fv, L::set(grid)));
      const F k = L::set(1.0f - 0.7f * a.amount);
      r = L::select(lines, L::mul(r, k), r);
      g = L::select(lines, L::mul(g, k), g);
      b = L::select(lines, L::mul(b, k), b);
      const F off = L::set(0.5f * a.cellW[0]);
      F r2, g2, b2, unused0 = L::zero(), unused1 = L::zero();
      if (bulge)
        tileSampleLanes(a, L::sub(px, off), L::sub(py, off), false, r2, g2, b2, unused0, unused1);
      else
        gridSampleLanes(grids.shadow, j, r2, g2, b2, unused0, unused1);
      const F d = L::max(L::sub(lumaLanes(r, g, b), lumaLanes(r2, g2, b2)), L::zero());
      const F shade = L::sub(one, L::mul(L::set(0.25f * a.amount), d));
      r = L::mul(r, shade);
      g = L::mul(g, shade);
      b = L::mul(b, shade);
    } else if (a.mode == 2) {  // CRT monitor
      F sn, cs;
      L::sinCosTurns(fv, sn, cs);
      const F scan = L::sub(one, L::mul(L::set(0.85f * a.amount), L::add(L::set(0.5f), L::mul(L::set(0.5f), cs))));
      const float boost = 1.0f + 0.35f * a.amount, m = 0.6f * a.mask;
      const F lit = L::mul(L::mul(L::set(boost), scan), L::set(1.0f + 0.6f * m)), dim = L::mul(lit, L::set(1.0f - m));
      const int phase = x0 % 3;
      r = L::mul(r, L::select(L::asFloat(L::loadI(kLit.mask[phase][0])), lit, dim));
      g = L::mul(g, L::select(L::asFloat(L::loadI(kLit.mask[phase][1])), lit, dim));
      b = L::mul(b, L::select(L::asFloat(L::loadI(kLit.mask[phase][2])), lit, dim));
    } else if (a.mode == 3) {  // two-drum print
      if (a.misreg > 0.0f) {
        F r2, g2, b2, unused0 = L::zero(), unused1 = L::zero();
        if (bulge)
          tileSampleLanes(a, L::add(px, L::set(a.misreg)), L::add(py, L::set(0.6f * a.misreg)), false, r2, g2, b2,
                          unused0, unused1);
        else
          gridSampleLanes(grids.ink, j, r2, g2, b2, unused0, unused1);
        r = r2;
      }
      const F speck = positionHashLanes(xi, speckRow);
      const F up = L::load(fibre.upper + j);
      const F paperFibre = L::add(up, L::mul(L::sub(L::load(fibre.lower + j), up), L::set(wy)));
      const F grain = L::sub(one, L::mul(L::set(a.paper), L::add(L::mul(L::set(0.14f), paperFibre),
                                                                 L::mul(L::set(0.1f), speck))));
      r = L::mul(L::mul(r, L::set(0.97f)), grain);
      g = L::mul(L::mul(g, L::set(0.95f)), grain);
      b = L::mul(L::mul(b, L::set(0.89f)), grain);
    }
    if (a.vignette > 0.0f) {
      const F k = L::sub(one, L::mul(L::set(0.6f * a.vignette), L::add(L::mul(nx, nx), L::set(ny * ny))));
      r = L::mul(r, k);
      g = L::mul(g, k);
      b = L::mul(b, k);
    }
    const F black = L::zero();
    L::storePixels(a.out + (int64_t)y * a.width + x0, L::select(outside, black, r), L::select(outside, black, g),
                   L::select(outside, black, b), one);
  }
}

}  // namespace LUME_STIPPLE_NS
}  // namespace lume
