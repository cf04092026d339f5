// Helpers of kernels/pixel.h on lanes: included inside each lane type of
// kernels/lanes.h (so no include guard), on its operations alone. Every lane
// takes the scalar helper's operations in its order, so it gets its bits.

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
