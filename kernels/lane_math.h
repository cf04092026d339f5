// Helpers of kernels/pixel.h on lanes: included inside each lane type of
// kernels/lanes.h (so no include guard), on its operations alone. Every lane
// takes the scalar helper's operations in its order, so it gets its bits.

// floorf: truncation moved down where it went up; from 2^23 on (and for
// zeros of either sign, NaN and infinities) the value itself.
static F floor(F v) {
  const F t = toFloat(truncate(v));
  const F f = select(eq(v, zero()), v, select(gt(t, v), sub(t, set(1.0f)), t));
  return select(lt(abs(v), set(8388608.0f)), f, v);
}

// floor of N floats in memory, for callers outside the lane type's target region.
static void floorInto(const float* v, float* out) { store(out, floor(load(v))); }

// sinCosQuadrant.
static void sinCosQuadrant(F r, I k, F& s, F& c) {
  const F z = mul(r, r);
  F ps = set(0x1.71de3ap-19f);
  ps = sub(mul(ps, z), set(0x1.a01a02p-13f));
  ps = add(mul(ps, z), set(0x1.111112p-7f));
  ps = sub(mul(ps, z), set(0x1.555556p-3f));
  const F sr = add(r, mul(mul(r, z), ps));
  F pc = set(-0x1.27e4fcp-22f);
  pc = add(mul(pc, z), set(0x1.a01a02p-16f));
  pc = sub(mul(pc, z), set(0x1.6c16c2p-10f));
  pc = add(mul(pc, z), set(0x1.555556p-5f));
  const F cr = add(sub(set(1.0f), mul(set(0.5f), z)), mul(mul(z, z), pc));
  const I one = setI(1), two = setI(2);
  const F odd = asFloat(eqI(andI(k, one), one));
  const F a = select(odd, cr, sr), b = select(odd, sr, cr);
  // Negation is the sign bit: bit 1 of the quadrant (of quadrant + 1 for the
  // cosine) moved there.
  s = asFloat(xorI(asInt(a), shiftLeft<30>(andI(k, two))));
  c = asFloat(xorI(asInt(b), shiftLeft<30>(andI(addI(k, one), two))));
}

// sinCos.
static void sinCos(F x, F& s, F& c) {
  const I q = roundToEven(mul(x, set(0x1.45f306p-1f)));
  const F fq = toFloat(q);
  const F r = sub(sub(sub(x, mul(fq, set(0x1.92p+0f))), mul(fq, set(0x1.fb4p-12f))), mul(fq, set(0x1.4442d2p-24f)));
  sinCosQuadrant(r, q, s, c);
  const F inside = le(abs(x), set(kSinCosLimit));  // false for NaN
  const F nan = asFloat(setI(0x7FC00000));
  s = select(inside, s, nan);
  c = select(inside, c, nan);
}

// sinCosTurns.
static void sinCosTurns(F u, F& s, F& c) {
  const F finite = le(abs(u), set(3.4028235e38f));
  u = select(lt(abs(u), set(8388608.0f)), u, zero());
  const I q = roundToEven(mul(u, set(4.0f)));
  sinCosQuadrant(mul(sub(u, mul(toFloat(q), set(0.25f))), set(6.2831855f)), q, s, c);
  const F nan = asFloat(setI(0x7FC00000));
  s = select(finite, s, nan);
  c = select(finite, c, nan);
}

// sinCos (sinCosTurns when turns) of N floats in memory, for callers outside
// the lane type's target region.
static void sinCosInto(const float* x, float* s, float* c, bool turns) {
  F vs, vc;
  if (turns)
    sinCosTurns(load(x), vs, vc);
  else
    sinCos(load(x), vs, vc);
  store(s, vs);
  store(c, vc);
}

// arcTan2.
static F arcTan2(F y, F x) {
  const F ax = abs(x), ay = abs(y);
  const F swap = gt(ay, ax);
  const F num = select(swap, ax, ay), den = select(swap, ay, ax);
  F t = select(eq(den, zero()), zero(), div(num, den));
  const F far = gt(t, set(0x1.a8279ap-2f));
  t = select(far, div(sub(t, set(1.0f)), add(t, set(1.0f))), t);
  const F z = mul(t, t);
  F p = set(0x1.e1e1e2p-5f);
  p = sub(mul(p, z), set(0x1.111112p-4f));
  p = add(mul(p, z), set(0x1.3b13b2p-4f));
  p = sub(mul(p, z), set(0x1.745d18p-4f));
  p = add(mul(p, z), set(0x1.c71c72p-4f));
  p = sub(mul(p, z), set(0x1.24924ap-3f));
  p = add(mul(p, z), set(0x1.99999ap-3f));
  p = sub(mul(p, z), set(0x1.555556p-2f));
  F a = add(t, mul(mul(t, z), p));
  a = select(far, add(a, set(0x1.921fb6p-1f)), a);
  a = select(swap, sub(set(0x1.921fb6p+0f), a), a);
  a = select(signs(x), sub(set(0x1.921fb6p+1f), a), a);
  return asFloat(xorI(asInt(a), andI(asInt(y), setI((int32_t)0x80000000u))));
}

// distanceOf.
static F distanceOf(F x, F y) { return sqrt(add(mul(x, x), mul(y, y))); }

// arcTan2 of N pairs in memory, for callers outside the lane type's target region.
static void arcTan2Into(const float* y, const float* x, float* out) { store(out, arcTan2(load(y), load(x))); }

// lowbias32 and hash01 in its steps: a row value r = lowbias32((y x
// 19349663) ^ lowbias32(seed + 0x632BE5AB)), then the column's step with r,
// for lanes that share rows or seeds.
static I lowbias32(I x) {
  x = xorI(x, shiftRight<16>(x));
  x = mulI(x, setI(0x7FEB352D));
  x = xorI(x, shiftRight<15>(x));
  x = mulI(x, setI((int32_t)0x846CA68Bu));
  return xorI(x, shiftRight<16>(x));
}
static uint32_t hash01Seed(uint32_t seed) { return ::lume::lowbias32(seed + 0x632BE5ABu); }
static I hash01Row(I y, uint32_t seedHash) { return lowbias32(xorI(mulI(y, setI(19349663)), setI((int32_t)seedHash))); }
static F hash01Column(I x, I r) {
  const I c = lowbias32(xorI(mulI(x, setI(73856093)), r));
  return div(toFloat(andI(c, setI(0xFFFFFF))), set(16777215.0f));
}
static F hash01Column(I x, uint32_t r) { return hash01Column(x, setI((int32_t)r)); }
static F hash01(I x, I y, uint32_t seed) { return hash01Column(x, hash01Row(y, hash01Seed(seed))); }

// The int32 c converted from v by truncation (the conversion instruction,
// which gives INT32_MIN beyond the range and for NaN) where v lies in the
// int32 range; INT32_MAX from 2^31 on, 0 for NaN.
static I saturatedInt32(F v, I c) {
  const I top = asInt(ge(v, set(2147483648.0f))), nan = asInt(neq(v, v));
  // INT32_MIN xor -1 is INT32_MAX; then NaN's lanes cleared.
  return andI(xorI(c, top), xorI(nan, setI(-1)));
}

// floorToInt32.
static I floorToInt32(F v) { return saturatedInt32(v, truncate(floor(v))); }

// noiseAxis: its cell and weight lane by lane.
struct NoiseAxisLanes {
  I cell;
  F weight;
};
static NoiseAxisLanes noiseAxis(F v) {
  const F f = sub(v, floor(v));
  return NoiseAxisLanes{floorToInt32(v), mul(mul(f, f), sub(set(3.0f), mul(set(2.0f), f)))};
}

// noiseAlongX of the lattice rows iy, for the seed's hash01Seed.
static F noiseAlongX(const NoiseAxisLanes& x, I iy, uint32_t seedHash) {
  const I r = hash01Row(iy, seedHash);
  const F h0 = hash01Column(x.cell, r), h1 = hash01Column(addI(x.cell, setI(1)), r);
  return add(h0, mul(sub(h1, h0), x.weight));
}

// valueNoise from both axes, and of positions.
static F valueNoise(const NoiseAxisLanes& x, const NoiseAxisLanes& y, uint32_t seed) {
  const uint32_t sh = hash01Seed(seed);
  const F lower = noiseAlongX(x, y.cell, sh), upper = noiseAlongX(x, addI(y.cell, setI(1)), sh);
  return add(lower, mul(sub(upper, lower), y.weight));
}
static F valueNoise(F x, F y, uint32_t seed) { return valueNoise(noiseAxis(x), noiseAxis(y), seed); }
