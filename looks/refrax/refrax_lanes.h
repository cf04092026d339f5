// The CPU rows of the REFRAX kernels for one instruction set (see
// refrax_rows.h). refrax_kernels.cpp includes this file once for each set it
// builds, with LUME_SHARD_NS naming the namespace whose `Lanes` is the
// register of floats side by side (the AVX2 copy inside a target region), so
// it has no include guard.
//
// Arithmetic on registers of floats is written with the operators, which are
// the single IEEE operations lane by lane; Lanes::min(a, b) is a < b ? a : b
// and Lanes::max(a, b) is a > b ? a : b, as the rule's comparisons are.

#if !defined(LUME_SHARD_INLINE)
// The curves' steps are inlined into each curve, whatever their size, so that
// no register travels through memory between them.
#define LUME_SHARD_INLINE __attribute__((always_inline))
#endif

namespace lume {
namespace LUME_SHARD_NS {

using V = Lanes::V;
using VI = Lanes::VI;
constexpr int N = Lanes::N;

LUME_SHARD_INLINE inline V splat(float v) { return Lanes::set(v); }

// K registers side by side (a read's red, green and blue, or those of
// several reads): each operation is that of Lanes on the K in turn, so that
// K chains of a curve run interleaved rather than one after the other.
template <int K>
struct Group {
  static constexpr int kRegisters = K;
  struct V {
    static constexpr int kRegisters = K;
    Lanes::V p[K];
    friend V operator+(V a, V b) { return each([&](int k) { return a.p[k] + b.p[k]; }); }
    friend V operator-(V a, V b) { return each([&](int k) { return a.p[k] - b.p[k]; }); }
    friend V operator*(V a, V b) { return each([&](int k) { return a.p[k] * b.p[k]; }); }
    friend V operator/(V a, V b) { return each([&](int k) { return a.p[k] / b.p[k]; }); }
    friend V operator-(V a) { return each([&](int k) { return -a.p[k]; }); }
  };
  struct VI {
    Lanes::VI p[K];
  };
  template <class F>
  static V each(F f) {
    V v;
    for (int k = 0; k < K; ++k) v.p[k] = f(k);
    return v;
  }
  template <class F>
  static VI eachInt(F f) {
    VI v;
    for (int k = 0; k < K; ++k) v.p[k] = f(k);
    return v;
  }
  static V set(float v) {
    const Lanes::V s = Lanes::set(v);
    return each([&](int) { return s; });
  }
  static VI setI(int32_t v) {
    const Lanes::VI s = Lanes::setI(v);
    return eachInt([&](int) { return s; });
  }
  static V min(V a, V b) { return each([&](int k) { return Lanes::min(a.p[k], b.p[k]); }); }
  static V max(V a, V b) { return each([&](int k) { return Lanes::max(a.p[k], b.p[k]); }); }
  static V lt(V a, V b) { return each([&](int k) { return Lanes::lt(a.p[k], b.p[k]); }); }
  static V le(V a, V b) { return each([&](int k) { return Lanes::le(a.p[k], b.p[k]); }); }
  static V gt(V a, V b) { return each([&](int k) { return Lanes::gt(a.p[k], b.p[k]); }); }
  static V ge(V a, V b) { return each([&](int k) { return Lanes::ge(a.p[k], b.p[k]); }); }
  static V eq(V a, V b) { return each([&](int k) { return Lanes::eq(a.p[k], b.p[k]); }); }
  static V unordered(V a) { return each([&](int k) { return Lanes::unordered(a.p[k]); }); }
  static V keep(V m, V v) { return each([&](int k) { return Lanes::keep(m.p[k], v.p[k]); }); }
  static V select(V m, V a, V b) { return each([&](int k) { return Lanes::select(m.p[k], a.p[k], b.p[k]); }); }
  static V floor(V v) { return each([&](int k) { return Lanes::floor(v.p[k]); }); }
  static V mulAdd(V a, V b, V c) { return each([&](int k) { return Lanes::mulAdd(a.p[k], b.p[k], c.p[k]); }); }
  static VI truncate(V v) { return eachInt([&](int k) { return Lanes::truncate(v.p[k]); }); }
  static V toFloat(VI v) { return each([&](int k) { return Lanes::toFloat(v.p[k]); }); }
  static VI asInt(V v) { return eachInt([&](int k) { return Lanes::asInt(v.p[k]); }); }
  static V asFloat(VI v) { return each([&](int k) { return Lanes::asFloat(v.p[k]); }); }
  static VI andBits(VI v, int32_t m) { return eachInt([&](int k) { return Lanes::andBits(v.p[k], m); }); }
  static VI orBits(VI v, int32_t m) { return eachInt([&](int k) { return Lanes::orBits(v.p[k], m); }); }
  static VI subI(VI a, VI b) { return eachInt([&](int k) { return Lanes::subI(a.p[k], b.p[k]); }); }
  template <int S>
  static VI shiftRight(VI v) {
    return eachInt([&](int k) { return Lanes::shiftRight<S>(v.p[k]); });
  }
  template <int S>
  static VI shiftRightSigned(VI v) {
    return eachInt([&](int k) { return Lanes::shiftRightSigned<S>(v.p[k]); });
  }
  static V pow2(VI v) { return each([&](int k) { return Lanes::pow2(v.p[k]); }); }
  static V either(V a, V b) { return each([&](int k) { return Lanes::either(a.p[k], b.p[k]); }); }
  static V drop(V m, V v) { return each([&](int k) { return Lanes::drop(m.p[k], v.p[k]); }); }
  static bool all(V m) {
    Lanes::V a = m.p[0];
    for (int k = 1; k < K; ++k) a = Lanes::keep(a, m.p[k]);
    return Lanes::all(a);
  }
  static bool any(V m) {
    Lanes::V a = m.p[0];
    for (int k = 1; k < K; ++k) a = Lanes::either(a, m.p[k]);
    return Lanes::any(a);
  }
  // Whether any lane of u - d lies above (below) k, unsigned: Lanes's test
  // of three registers, on each three in turn.
  static bool anyAboveUnsigned(VI u, Lanes::VI d, uint32_t k) {
    return anyOfThrees(u, d, [k](Lanes::VI a, Lanes::VI b, Lanes::VI c) { return Lanes::anyAboveUnsigned(a, b, c, k); });
  }
  static bool anyBelowUnsigned(VI u, Lanes::VI d, uint32_t k) {
    return anyOfThrees(u, d, [k](Lanes::VI a, Lanes::VI b, Lanes::VI c) { return Lanes::anyBelowUnsigned(a, b, c, k); });
  }
  template <class Test>
  static bool anyOfThrees(VI u, Lanes::VI d, Test test) {
    static_assert(K % 3 == 0);
    for (int t = 0; t < K; t += 3)
      if (test(Lanes::subI(u.p[t], d), Lanes::subI(u.p[t + 1], d), Lanes::subI(u.p[t + 2], d))) return true;
    return false;
  }
  template <int Count>
  static V lookup(const float* t, VI i) {
    return each([&](int k) { return Lanes::template lookup<Count>(t, i.p[k]); });
  }
};
using Triple = Group<3>;

// ---- the curves ----

// log10(2) in two parts: the first has 11 bits, so a whole number below
// 2^13 times it is exact.
constexpr float kLog10Of2 = 0.30103000f, kLog10Of2Hi = 1233.0f / 4096.0f;
constexpr float kLog10Of2Lo = (float)(0.30102999566398120 - 1233.0 / 4096.0);

// An exponent g in two parts: the first has 12 bits, so it times a whole
// number below 2^12 is exact.
struct Power {
  float g, hi, lo;
};
constexpr Power power(float g) {
  const float hi = std::bit_cast<float>(std::bit_cast<uint32_t>(g) & 0xFFFFF000u);
  return Power{g, hi, g - hi};
}
// 2^e for a normal float's exponent e.
constexpr float pow2(int e) { return std::bit_cast<float>((uint32_t)(e + 127) << 23); }

constexpr Power kGamma24 = power(2.4f), kGamma22 = power(2.2f);
constexpr Power kInvGamma24 = power(0.41666666f), kInvGamma22 = power(0.45454544f);

// The curves on the registers of L (Lanes, or Triple for three at once).
template <class L>
struct Curves {
  using V = typename L::V;
  using VI = typename L::VI;
  static constexpr bool kGroup = !std::is_same_v<L, Lanes>;  // L is a Group of registers

  LUME_SHARD_INLINE static V splat(float v) { return L::set(v); }

  // p x 2^n for whole numbers n, as two factors, so that results below the
  // smallest normal float are the subnormals they round to and results
  // beyond the largest are infinite.
  LUME_SHARD_INLINE static V timesPow2(V p, V n) {
    const VI k = L::truncate(L::min(L::max(n, splat(-252.0f)), splat(254.0f)));
    const VI half = L::template shiftRightSigned<1>(k);
    return p * L::pow2(half) * L::pow2(L::subI(k, half));
  }

  // The whole number nearest v (halves upward), for |v| < 2^22.
  LUME_SHARD_INLINE static V nearestWhole(V v) { return L::floor(v + splat(0.5f)); }

  // The polynomials are evaluated in powers of r^2 (or s^2), which halves
  // the chain of dependent steps.

  // 2^r for |r| <= 0.5 (Chebyshev fit of degree 6, 2e-9 off before rounding).
  LUME_SHARD_INLINE static V exp2Near0(V r) {
    const V r2 = r * r;
    const V a = splat(6.931472067e-01f) * r + splat(1.0f);
    const V b = splat(5.550327227e-02f) * r + splat(2.402265092e-01f);
    const V c = splat(1.340042818e-03f) * r + splat(9.618056679e-03f);
    return a + r2 * (b + r2 * (c + r2 * splat(1.546144470e-04f)));
  }

  // 10^r for |r| <= 0.1525 (degree 6, 2.2e-9 off before rounding).
  LUME_SHARD_INLINE static V exp10Near0(V r) {
    const V r2 = r * r;
    const V a = splat(2.302585187e+00f) * r + splat(1.0f);
    const V b = splat(2.034646267e+00f) * r + splat(2.650949082e+00f);
    const V c = splat(5.421605468e-01f) * r + splat(1.171245850e+00f);
    return a + r2 * (b + r2 * (c + r2 * splat(2.077949690e-01f)));
  }

  // x = 2^e m with m in [sqrt(1/2), sqrt(2)), for finite x > 0 (subnormals
  // too): returns log2(m) and sets e. With s = (m - 1) / (m + 1), log2(m) is
  // s Q(s^2) (Q of degree 3, 8e-10 off relative before rounding).
  LUME_SHARD_INLINE static V log2Split(V x, V& e) {
    const V small = L::lt(x, splat(1.17549435e-38f));
    const VI bits = L::asInt(L::select(small, x * splat(16777216.0f), x));
    const V m1 = L::asFloat(L::orBits(L::andBits(bits, 0x007FFFFF), 0x3F800000));
    const V big = L::gt(m1, splat(1.41421356f));
    const V m = L::select(big, m1 * splat(0.5f), m1);
    e = L::toFloat(L::subI(L::template shiftRight<23>(bits), L::setI(127))) + L::keep(big, splat(1.0f)) +
        L::keep(small, splat(-24.0f));
    const V f = m - splat(1.0f);
    const V s = f / (f + splat(2.0f));
    const V z = s * s;
    const V q = (splat(4.321236440e-01f) * z + splat(5.767001171e-01f)) * z + splat(9.617989730e-01f);
    return s * (q * z + splat(2.885390080e+00f));
  }

  // 2^y: infinite from 128 on, subnormal and then 0 below -126, NaN for NaN.
  LUME_SHARD_INLINE static V exp2(V y) {
    const V yc = L::min(L::max(y, splat(-160.0f)), splat(160.0f));
    const V n = nearestWhole(yc);
    return L::select(L::unordered(y), y, timesPow2(exp2Near0(yc - n), n));
  }

  // 10^y, likewise.
  LUME_SHARD_INLINE static V exp10(V y) {
    const V yc = L::min(L::max(y, splat(-50.0f)), splat(50.0f));
    const V n = nearestWhole(yc * splat(3.32192809f));
    const V r = (yc - n * splat(kLog10Of2Hi)) - n * splat(kLog10Of2Lo);
    return L::select(L::unordered(y), y, timesPow2(exp10Near0(r), n));
  }

  // x^g for x > 0; 0 for x at or below 0 and for NaN (powf of max(x, 0), as
  // the gamma curves take it), infinite for infinity.
  LUME_SHARD_INLINE static V pow(V x, Power g) {
    V e;
    const V lm = log2Split(x, e);
    // g (e + log2(m)), with g e in exact parts: n + (a - n) is g.hi e.
    const V a = splat(g.hi) * e;
    const V n = nearestWhole(a);
    const V r = (a - n) + (splat(g.lo) * e + splat(g.g) * lm);
    const V n2 = nearestWhole(r);
    const V v = L::keep(L::gt(x, splat(0.0f)), timesPow2(exp2Near0(r - n2), n + n2));
    return L::select(L::eq(x, splat(INFINITY)), x, v);
  }

  // pow for the registers the tables do not take, out of the way of the tables' steps.
  [[gnu::noinline, gnu::cold]] static V powBeyond(V x, const Power& g) { return pow(x, g); }

  // x^g by a power table where every lane is in the table's range or at or
  // below 0 or NaN (which give 0); else pow. Three registers are checked
  // together and then evaluated one after the other, which keeps their steps
  // in registers.
  template <class Table>
  LUME_SHARD_INLINE static V tabled(V x, const Table& table, const Power& g) {
    if (inLastExponents<8>(x)) return byLastExponents<8>(x, table);
    if constexpr (Table::kCount > 16)
      if (inLastExponents<16>(x)) return byLastExponents<16>(x, table);
    constexpr float low = pow2(Table::kLow), high = pow2(Table::kLow + Table::kCount);
    const V positive = L::gt(x, splat(0.0f));
    if (L::any(L::drop(L::keep(L::ge(x, splat(low)), L::lt(x, splat(high))), positive))) return powBeyond(x, g);
    if constexpr (kGroup) {
      return L::each([&](int k) { return Curves<Lanes>::byTable(x.p[k], positive.p[k], table); });
    } else {
      return byTable(x, positive, table);
    }
  }

  // tabled for the three registers of bilinear reads of 10-bit codes, which
  // lie in [0, 1 + 2^-23] (the blends of values in [0, 1] round to at most
  // that) or are NaN in all three: below the table's top. Unless every lane
  // lies in [2^-7, 2), 0 and NaN take 0, and only the values in (0, 2^Low)
  // go to pow: as integers those are the bits 1 .. below those of 2^Low; 0,
  // the negative values and NaN lie beyond. The registers of several reads
  // take the last exponents together, else each read is decoded as it would
  // be on its own (the power of two looked up among fewer entries is the
  // same one).
  template <class Table>
  LUME_SHARD_INLINE static V tabledRead(V x, const Table& table, const Power& g) {
    static_assert(kGroup && Table::kLow + Table::kCount >= 1);
    if (inLastExponents<8>(x)) return byLastExponents<8>(x, table);
    if constexpr (L::kRegisters > 3)  // read by read, each as three registers
      return byReads(x, [&](auto read) { return Curves<Triple>::tabledRead(read, table, g); });
    const uint32_t low = std::bit_cast<uint32_t>(pow2(Table::kLow));
    if (L::anyBelowUnsigned(L::asInt(x), Lanes::setI(1), low - 1)) return powBeyond(x, g);
    const V positive = L::gt(x, splat(0.0f));
    return L::each([&](int k) { return Curves<Lanes>::byTable(x.p[k], positive.p[k], table); });
  }

  // f of each read of x (three registers each), as three registers.
  template <class F>
  LUME_SHARD_INLINE static V byReads(V x, F f) {
    V v;
    for (int t = 0; t < L::kRegisters; t += 3) {
      const typename Triple::V read = f(typename Triple::V{{x.p[t], x.p[t + 1], x.p[t + 2]}});
      for (int k = 0; k < 3; ++k) v.p[t + k] = read.p[k];
    }
    return v;
  }

  // Whether every lane lies in [2^(1 - Count), 2): its exponents 1 - Count
  // .. 0 are the last Count of a table's powers of two, which take fewer
  // lookups than the whole table. As integers, those are the bits of
  // 2^(1 - Count) and the next ones up to those of 2; the negative values,
  // infinity and NaN lie beyond.
  template <int Count>
  LUME_SHARD_INLINE static bool inLastExponents(V x) {
    constexpr uint32_t from = std::bit_cast<uint32_t>(pow2(1 - Count)), last = std::bit_cast<uint32_t>(2.0f) - 1 - from;
    const VI bits = L::asInt(x);
    const Lanes::VI base = Lanes::setI((int32_t)from);
    if constexpr (kGroup) {
      return !L::anyAboveUnsigned(bits, base, last);
    } else {
      const Lanes::VI d = Lanes::subI(bits, base);
      return !Lanes::anyAboveUnsigned(d, d, d, last);
    }
  }
  template <int Count, class Table>
  LUME_SHARD_INLINE static V byLastExponents(V x, const Table& table) {
    if constexpr (kGroup) {
      return L::each([&](int k) { return Curves<Lanes>::template byTable<Count>(x.p[k], table); });
    } else {
      return byTable<Count>(x, table);
    }
  }

  // The table's steps for x inside its range. The power of two is looked up
  // by the biased exponent, which the table takes modulo its size: among
  // all its entries, or where Count is less than that, among its last Count,
  // which hold the exponents 1 - Count .. 0 (as the size divides 128), the
  // only ones x may then have.
  template <int Count, class Table>
  LUME_SHARD_INLINE static V byTable(V x, const Table& table) {
    static_assert(Count == Table::kCount || (Count < Table::kCount && 128 % Table::kCount == 0 &&
                                             Table::kLow <= 1 - Count && Table::kLow + Table::kCount >= 1));
    const VI bits = L::asInt(x);
    // m - 1, exact: m lies in [1, 2).
    const V d = L::asFloat(L::orBits(L::andBits(bits, 0x007FFFFF), 0x3F800000)) - splat(1.0f);
    V p = splat(table.coef[Table::kDegree]);
    for (int k = Table::kDegree - 1; k >= 0; --k) p = L::mulAdd(p, d, splat(table.coef[k]));
    return L::template lookup<Count>(table.scale + (Table::kCount - Count), L::template shiftRight<23>(bits)) * p;
  }
  // Over the whole table, and 0 where positive is clear.
  template <class Table>
  LUME_SHARD_INLINE static V byTable(V x, V positive, const Table& table) {
    return L::keep(positive, byTable<Table::kCount>(x, table));
  }

  // A logarithm v of x with the standard function's edges: -infinity at 0,
  // NaN below 0 and for NaN, infinity at infinity.
  LUME_SHARD_INLINE static V logEdges(V x, V v) {
    v = L::select(L::eq(x, splat(0.0f)), splat(-INFINITY), v);
    v = L::select(L::eq(x, splat(INFINITY)), x, v);
    return L::select(L::lt(x, splat(0.0f)), splat(NAN), L::select(L::unordered(x), x, v));
  }

  LUME_SHARD_INLINE static V log2(V x) {
    V e;
    const V lm = log2Split(x, e);
    return logEdges(x, e + lm);
  }

  // log10(2) (e + log2(m)), with e log10(2) in exact parts.
  LUME_SHARD_INLINE static V log10(V x) {
    V e;
    const V lm = log2Split(x, e);
    return logEdges(x, splat(kLog10Of2Hi) * e + (splat(kLog10Of2Lo) * e + splat(kLog10Of2) * lm));
  }

  // transferToLinear with the exponentials and powers above; the linear
  // pieces and every other operation are the rule's.
  static V toLinear(int32_t code, V x) {
    switch (code) {
      case 0:
        return tabled(x, shardGammaTable(0), kGamma24);
      case 1:
        return tabled(x, shardGammaTable(1), kGamma22);
      case 2:
        return x;
      case 3:  // DaVinci Intermediate
        return L::select(L::le(x, splat(0.02740668f)), x / splat(10.444268f),
                         exp2(x / splat(0.07329248f) - splat(7.0f)) - splat(0.0075f));
      case 4:  // ARRI LogC3 (EI 800)
        return L::select(L::gt(x, splat(0.149658f)),
                         (exp10((x - splat(0.385537f)) / splat(0.24719f)) - splat(0.052272f)) / splat(5.555556f),
                         (x - splat(0.092809f)) / splat(5.367655f));
      case 5:  // Sony S-Log3
        return L::select(L::ge(x, splat(0.16736099f)),
                         exp10((splat(1023.0f) * x - splat(420.0f)) / splat(261.5f)) * splat(0.19f) - splat(0.01f),
                         (splat(1023.0f) * x - splat(95.0f)) * splat(0.01125f) / splat(76.2103f));
      case 6: {  // Canon Log 3
        const V low = -(exp10((splat(0.12783901f) - x) / splat(0.36726844f)) - splat(1.0f)) / splat(14.98325f);
        const V mid = (x - splat(0.12512219f)) / splat(1.9754798f);
        const V high = (exp10((x - splat(0.12240537f)) / splat(0.36726844f)) - splat(1.0f)) / splat(14.98325f);
        return L::select(L::lt(x, splat(0.09746547f)), low, L::select(L::le(x, splat(0.15277891f)), mid, high));
      }
      case 7:  // RED Log3G10
        return L::select(L::lt(x, splat(0.0f)), x / splat(15.1927f) - splat(0.01f),
                         (exp10(x / splat(0.224282f)) - splat(1.0f)) / splat(155.97533f) - splat(0.01f));
      case 8:
      case 10:
      case 11:  // Panasonic V-Log
        return L::select(L::lt(x, splat(0.181f)), (x - splat(0.125f)) / splat(5.6f),
                         exp10((x - splat(0.598206f)) / splat(0.241514f)) - splat(0.00873f));
      case 9:  // Fujifilm F-Log
        return L::select(L::ge(x, splat(0.10053778f)),
                         exp10((x - splat(0.790453f)) / splat(0.344676f)) / splat(0.555556f) - splat(0.017042387f),
                         (x - splat(0.092864f)) / splat(8.735631f));
      default:
        if (code < 0) return tabled(x, shardGammaTable(0), kGamma24);
        // ACEScct
        return L::select(L::le(x, splat(0.15525115f)), (x - splat(0.07290553f)) / splat(10.540237f),
                         exp2(splat(17.52f) * x - splat(9.72f)));
    }
  }

  // transferFromLinear with the powers and logarithms above.
  static V fromLinear(uint32_t code, V x) {
    switch (code) {
      case 0:
        return tabled(x, shardEncodeTable(0), kInvGamma24);
      case 1:
        return tabled(x, shardEncodeTable(1), kInvGamma22);
      case 2:
        return x;
      case 3:  // DaVinci Intermediate
        return L::select(L::le(x, splat(0.00262409f)), x * splat(10.444268f),
                         (log2(x + splat(0.0075f)) + splat(7.0f)) * splat(0.07329248f));
      case 4:  // ARRI LogC3 (EI 800)
        return L::select(L::gt(x, splat(0.010591f)),
                         log10(x * splat(5.555556f) + splat(0.052272f)) * splat(0.24719f) + splat(0.385537f),
                         x * splat(5.367655f) + splat(0.092809f));
      case 5:  // Sony S-Log3
        return L::select(L::ge(x, splat(0.01125f)),
                         (log10((x + splat(0.01f)) / splat(0.19f)) * splat(261.5f) + splat(420.0f)) / splat(1023.0f),
                         (x * splat(76.2103f) / splat(0.01125f) + splat(95.0f)) / splat(1023.0f));
      case 6: {  // Canon Log 3
        const V low = splat(0.12783901f) - splat(0.36726844f) * log10(splat(1.0f) - splat(14.98325f) * x);
        const V mid = x * splat(1.9754798f) + splat(0.12512219f);
        const V high = log10(splat(14.98325f) * x + splat(1.0f)) * splat(0.36726844f) + splat(0.12240537f);
        return L::select(L::lt(x, splat(-0.014f)), low, L::select(L::le(x, splat(0.014f)), mid, high));
      }
      case 7: {  // RED Log3G10
        const V a = x + splat(0.01f);
        return L::select(L::lt(a, splat(0.0f)), a * splat(15.1927f),
                         log10(a * splat(155.97533f) + splat(1.0f)) * splat(0.224282f));
      }
      case 8:
      case 10:
      case 11:  // Panasonic V-Log
        return L::select(L::lt(x, splat(0.01f)), x * splat(5.6f) + splat(0.125f),
                         log10(x + splat(0.00873f)) * splat(0.241514f) + splat(0.598206f));
      case 9:  // Fujifilm F-Log
        return L::select(L::ge(x, splat(0.00089f)),
                         log10(x * splat(0.555556f) + splat(0.009468f)) * splat(0.344676f) + splat(0.790453f),
                         x * splat(8.735631f) + splat(0.092864f));
      default:  // ACEScct
        return L::select(L::le(x, splat(0.0078125f)), x * splat(10.540237f) + splat(0.07290553f),
                         (log2(L::max(x, splat(1e-10f))) + splat(9.72f)) / splat(17.52f));
    }
  }
};

using One = Curves<Lanes>;
using Three = Curves<Triple>;
template <class Register, class = void>
struct CurvesFor {
  using type = One;
};
template <class Register>
struct CurvesFor<Register, std::void_t<decltype(Register::kRegisters)>> {
  using type = Curves<Group<Register::kRegisters>>;
};
template <class Register>
using CurvesOf = typename CurvesFor<Register>::type;

// Calls run(curve) with curve the decode (transferToLinear) of code as a
// function of a register or of three: the gammas by their tables and linear
// light inlined, the other curves by a call. With Reads, curve takes three
// registers of bilinear reads of 10-bit codes only (tabledRead), or those of
// several reads, each of which it decodes as it would on its own.
template <bool Reads = false, class Run>
inline void withDecode(int32_t code, Run run) {
  if (code == 0 || code == 1 || code < 0) {
    const ShardGammaTable* table = &shardGammaTable(code);
    const Power* g = code == 1 ? &kGamma22 : &kGamma24;
    run([table, g](auto v) LUME_SHARD_INLINE {
      if constexpr (Reads) return CurvesOf<decltype(v)>::tabledRead(v, *table, *g);
      else return CurvesOf<decltype(v)>::tabled(v, *table, *g);
    });
  } else if (code == 2) {
    run([](auto v) LUME_SHARD_INLINE { return v; });
  } else {
    run([code](auto v) {
      if constexpr (sizeof(v) > sizeof(Triple::V))
        return CurvesOf<decltype(v)>::byReads(v, [code](Triple::V read) { return Three::toLinear(code, read); });
      else
        return CurvesOf<decltype(v)>::toLinear(code, v);
    });
  }
}

// Likewise the encode (transferFromLinear).
template <class Run>
inline void withEncode(uint32_t code, Run run) {
  if (code == 0 || code == 1) {
    const ShardEncodeTable* table = &shardEncodeTable(code);
    const Power* g = code == 1 ? &kInvGamma22 : &kInvGamma24;
    run([table, g](auto v) LUME_SHARD_INLINE { return CurvesOf<decltype(v)>::tabled(v, *table, *g); });
  } else if (code == 2) {
    run([](auto v) LUME_SHARD_INLINE { return v; });
  } else {
    run([code](auto v) { return CurvesOf<decltype(v)>::fromLinear(code, v); });
  }
}

// Runs curve over n values, three registers at a time, then one at a time,
// the last one padded.
template <class Curve>
inline void overValues(const float* x, float* out, int n, Curve curve) {
  int i = 0;
  for (; i + 3 * N <= n; i += 3 * N) {
    const Triple::V v = curve(Triple::V{{Lanes::load(x + i), Lanes::load(x + i + N), Lanes::load(x + i + 2 * N)}});
    for (int k = 0; k < 3; ++k) Lanes::store(out + i + k * N, v.p[k]);
  }
  for (; i + N <= n; i += N) Lanes::store(out + i, curve(Lanes::load(x + i)));
  if (i < n) {
    float v[N] = {};
    for (int k = 0; k < n - i; ++k) v[k] = x[i + k];
    Lanes::store(v, curve(Lanes::load(v)));
    for (int k = 0; k < n - i; ++k) out[i + k] = v[k];
  }
}

void toLinear(int32_t code, const float* x, float* out, int n) {
  withDecode(code, [&](auto curve) { overValues(x, out, n, curve); });
}

void fromLinear(uint32_t code, const float* x, float* out, int n) {
  withEncode(code, [&](auto curve) { overValues(x, out, n, curve); });
}

// ---- k_shard ----


// What every glass pixel of a record shares.
struct Record {
  const uint32_t* frame;
  int32_t w, h;                 // the frame's size
  V wF, hF, wPeriod, hPeriod;  // as floats, and the mirror's periods
  V wLast, hLast;               // the last column and row
  V iota;                       // 0, 1, 2, ... lane by lane
  int32_t code;                 // colour space
  int lines, samples, taps;
  bool smear, boost;
  bool finiteGain;  // the boost's gain is finite
  float perTap;
  V gain;
  float spread[kShardMaxLines], wR[kShardMaxLines], wG[kShardMaxLines], wB[kShardMaxLines];
  float wr, wg, wb;  // the weight sums, at least 1e-5
};

// shardMirror of every lane: positions inside the frame as the rule leaves
// them, those past an edge (within one period) reflected, and the others
// (which need the remainder) through the rule's own.
LUME_SHARD_INLINE inline V mirror(V q, V n, V period, int32_t count) {
  const V t = q + splat(0.5f);
  if (Lanes::all(Lanes::keep(Lanes::ge(t, splat(0.0f)), Lanes::le(t, n)))) return t - splat(0.5f);
  if (!Lanes::all(Lanes::keep(Lanes::ge(t, splat(0.0f)), Lanes::lt(t, period)))) {
    float v[N];
    Lanes::store(v, q);
    for (float& c : v) c = shardMirror(c, count);
    return Lanes::load(v);
  }
  return Lanes::select(Lanes::gt(t, n), period - t, t) - splat(0.5f);
}

// One axis of a read, as samplePacked takes it from a mirrored position p:
// the neighbouring columns (or rows) lo = floor(p) and hi = lo + 1, clamped
// into the frame, and the fraction f between them. A mirrored position lies
// in [-0.5, n - 0.5] (n below 2^23), so lo can only fall below the frame and
// hi only past it.
struct Axis {
  V lo, hi, f;
  bool whole;    // f is 0 in every lane
  bool stretch;  // columns: lane k's lo is lane 0's plus k (and hi lo + 1 where f is used); rows: the same in every lane
};

LUME_SHARD_INLINE inline Axis neighbours(V p, V last) {
  const V i = Lanes::floor(p);
  Axis a;
  a.f = p - i;
  a.lo = Lanes::max(i, splat(0.0f));
  a.hi = Lanes::min(i + splat(1.0f), last);
  a.whole = Lanes::all(Lanes::eq(a.f, splat(0.0f)));
  return a;
}

LUME_SHARD_INLINE inline Axis columns(const Record& c, V q) {
  Axis a = neighbours(mirror(q, c.wF, c.wPeriod, c.w), c.wLast);
  a.stretch = Lanes::all(Lanes::eq(a.lo, Lanes::broadcastFirst(a.lo) + c.iota)) &&
              (a.whole || Lanes::all(Lanes::eq(a.hi, a.lo + splat(1.0f))));
  return a;
}

LUME_SHARD_INLINE inline Axis rows(const Record& c, V q) {
  Axis a = neighbours(mirror(q, c.hF, c.hPeriod, c.h), c.hLast);
  a.stretch = Lanes::all(Lanes::keep(Lanes::eq(a.lo, Lanes::broadcastFirst(a.lo)),
                                     Lanes::eq(a.hi, Lanes::broadcastFirst(a.hi))));
  return a;
}

// The rows of a read whose position is the same in every lane: lane 0's,
// worked out once by the rule's own steps.
LUME_SHARD_INLINE inline Axis sharedRows(const Record& c, V q) {
  // shardMirror, which leaves a position inside the frame as it is.
  const float t = Lanes::first(q) + 0.5f;
  const float p = t >= 0.0f && t <= (float)c.h ? t - 0.5f : shardMirror(Lanes::first(q), c.h), i = floorf(p);
  const float last = (float)(c.h - 1);
  Axis a;
  a.f = splat(p - i);
  a.lo = splat(i > 0.0f ? i : 0.0f);
  a.hi = splat(i + 1.0f < last ? i + 1.0f : last);
  a.whole = p == i;
  a.stretch = true;
  return a;
}

// One 10-bit channel of packed words as the unpack table holds it, n / 1023:
// n 2^-10 + n (1/1023 - 2^-10) rounds to the quotient's very bits for every
// code, with no division. n 2^-10 is exact, so the sum rounds once whether
// or not it is fused with that product.
template <int Shift>
LUME_SHARD_INLINE inline V channel(VI p) {
  const V n = Lanes::toFloat(Lanes::andI(Lanes::shiftRight<Shift>(p), Lanes::constant<1023>()));
  return Lanes::mulAdd(n, splat(0.0009765625f), n * splat((float)(1.0 / 1023.0 - 0.0009765625)));
}

LUME_SHARD_INLINE inline V lerp(V a, V b, V t) { return a + (b - a) * t; }

// The bilinear value of one channel from the words p (top left, top right,
// bottom left, bottom right) where the reads need no blend across (WholeX)
// or down (WholeY).
template <bool WholeX, bool WholeY, int Shift>
LUME_SHARD_INLINE inline V bilinear(const VI (&p)[4], V fx, V fy) {
  V top = channel<Shift>(p[0]);
  if constexpr (!WholeX) top = lerp(top, channel<Shift>(p[1]), fx);
  if constexpr (WholeY) return top;
  V bottom = channel<Shift>(p[2]);
  if constexpr (!WholeX) bottom = lerp(bottom, channel<Shift>(p[3]), fx);
  return lerp(top, bottom, fy);
}

template <bool WholeX, bool WholeY>
LUME_SHARD_INLINE inline Triple::V bilinear(const VI (&p)[4], V fx, V fy) {
  return Triple::V{{bilinear<WholeX, WholeY, 0>(p, fx, fy), bilinear<WholeX, WholeY, 10>(p, fx, fy),
                    bilinear<WholeX, WholeY, 20>(p, fx, fy)}};
}

// sample where every lane reads the same rows and the lanes read one
// stretch of columns: the words loaded as they lie.
LUME_SHARD_INLINE inline Triple::V sampleStretch(const Record& c, const Axis& ax, const Axis& ay) {
  VI p[4];
  const int64_t column = (int64_t)Lanes::firstLane(ax.lo);
  const uint32_t* top = c.frame + (int64_t)Lanes::firstLane(ay.lo) * c.w + column;
  const uint32_t* bottom = c.frame + (int64_t)Lanes::firstLane(ay.hi) * c.w + column;
  p[0] = p[1] = Lanes::loadI(top);
  p[2] = p[3] = Lanes::loadI(bottom);  // a row of the frame, the blend down used or not
  if (ax.whole) return ay.whole ? bilinear<true, true>(p, ax.f, ay.f) : bilinear<true, false>(p, ax.f, ay.f);
  p[1] = Lanes::loadI(top + 1);  // then inside the row
  p[3] = Lanes::loadI(bottom + 1);
  return ay.whole ? bilinear<false, true>(p, ax.f, ay.f) : bilinear<false, false>(p, ax.f, ay.f);
}

// sampleStretch of R reads at whole columns ax in the rows of ay[0] ..
// ay[R - 1], as one group, the reads' steps side by side. Each takes its
// blend down: at a whole row that adds a zero to the top value, which it
// leaves as it is (the values of codes are finite and not -0).
template <int R>
LUME_SHARD_INLINE inline typename Group<3 * R>::V sampleStretches(const Record& c, const Axis& ax, const Axis* const (&ay)[R]) {
  const int64_t column = (int64_t)Lanes::firstLane(ax.lo);
  const auto row = [&](V r) LUME_SHARD_INLINE { return Lanes::loadI(c.frame + (int64_t)Lanes::firstLane(r) * c.w + column); };
  VI top[R], bottom[R];
  for (int r = 0; r < R; ++r) {
    top[r] = row(ay[r]->lo);
    bottom[r] = row(ay[r]->hi);
  }
  typename Group<3 * R>::V t, b;
  const auto channels = [&]<int Shift>() LUME_SHARD_INLINE {  // one channel of every read, both rows
    for (int r = 0; r < R; ++r) {
      t.p[3 * r + Shift / 10] = channel<Shift>(top[r]);
      b.p[3 * r + Shift / 10] = channel<Shift>(bottom[r]);
    }
  };
  channels.template operator()<0>();
  channels.template operator()<10>();
  channels.template operator()<20>();
  return Group<3 * R>::each([&](int k) { return lerp(t.p[k], b.p[k], ay[k / 3]->f); });
}

// shardRead at the columns ax and rows ay of every lane up to the decode:
// the bilinear values of red, green and blue. Where every lane reads at a
// whole column (or row), the blend along it is left out: it would add a
// zero to its first value. Where the lanes read one stretch of the same
// rows, as a displacement that is the same along a row does, the words are
// loaded as they lie.
LUME_SHARD_INLINE inline Triple::V sample(const Record& c, const Axis& ax, const Axis& ay) {
  VI p[4];
  if (ax.stretch && ay.stretch) {
    return sampleStretch(c, ax, ay);
  } else if (ay.whole) {  // the blend down left out: the top row's words only
    Lanes::template fetch<1>(c.frame, c.w, Lanes::truncate(ay.lo), Lanes::truncate(ay.hi), Lanes::truncate(ax.lo),
                             Lanes::truncate(ax.hi), p);
    return ax.whole ? bilinear<true, true>(p, ax.f, ay.f) : bilinear<false, true>(p, ax.f, ay.f);
  } else {
    Lanes::fetch(c.frame, c.w, Lanes::truncate(ay.lo), Lanes::truncate(ay.hi), Lanes::truncate(ax.lo), Lanes::truncate(ax.hi), p);
  }
  if (ax.whole) return ay.whole ? bilinear<true, true>(p, ax.f, ay.f) : bilinear<true, false>(p, ax.f, ay.f);
  return ay.whole ? bilinear<false, true>(p, ax.f, ay.f) : bilinear<false, false>(p, ax.f, ay.f);
}

// shardSmooth, shardRamp and shardMax3.
LUME_SHARD_INLINE inline V smooth(V v) { return v * v * (splat(3.0f) - splat(2.0f) * v); }
LUME_SHARD_INLINE inline V ramp(V v) {
  return Lanes::keep(Lanes::ge(v, splat(0.0f)), smooth(Lanes::min(v, splat(1.0f))));
}
LUME_SHARD_INLINE inline V max3(V r, V g, V b) { return Lanes::max(Lanes::max(r, g), b); }

// shardBoost of R reads, their steps side by side. Where no lane's
// brightest channel is above 0.55 the boost is 0 and the factor 1 + gain 0
// (for a finite gain) leaves the colours as they are; so a read whose
// brightest channel is nowhere above 0.55 may take it too.
template <int R>
LUME_SHARD_INLINE inline typename Group<3 * R>::V boost(const typename Group<3 * R>::V& c, V gain, bool finiteGain) {
  V M[R], bright = splat(0.0f);
  for (int r = 0; r < R; ++r) M[r] = max3(c.p[3 * r], c.p[3 * r + 1], c.p[3 * r + 2]);
  for (int r = 0; r < R; ++r) bright = Lanes::either(bright, Lanes::gt(M[r], splat(0.55f)));
  if (finiteGain && !Lanes::any(bright)) return c;
  V b[R], f[R];
  for (int r = 0; r < R; ++r) b[r] = ramp((M[r] - splat(0.55f)) / splat(0.45f));
  for (int r = 0; r < R; ++r) f[r] = splat(1.0f) + gain * (b[r] * b[r]);
  return Group<3 * R>::each([&](int k) { return c.p[k] * f[k / 3]; });
}

// The rays of N pixels side by side (shardRays, with the ray scale of each
// pixel in place of its dispersion): lane k holds pixel k.
struct Rays {
  float weight[N];
  float d1x[4][N], d1y[4][N], d2x[N], d2y[N];
  float blend[N], scale[N], rim[N];
};

// Up to N pixels with glass, lane k holding pixel k of the batch.
struct Batch {
  Rays rays;
  float x[N], y[N];
  float directR[N], directG[N], directB[N];
  int64_t at[N];
  int n = 0;
  bool row = false;  // pixels at[0] .. at[0] + N - 1, side by side in one row

  void add(const ShardArgs& a, int px, int py, int64_t i, F4 direct, const ShardRays& r) {
    for (int j = 0; j < r.samples; ++j) {
      rays.d1x[j][n] = r.d1x[j];
      rays.d1y[j][n] = r.d1y[j];
    }
    rays.weight[n] = r.weight;
    rays.d2x[n] = r.d2x;
    rays.d2y[n] = r.d2y;
    rays.blend[n] = r.blend;
    rays.scale[n] = a.chromAb * 2.2f * r.dispersion;
    rays.rim[n] = r.rim;
    place(px, py, i, direct);
  }
  // Lane k of the rays g.
  void add(const Rays& g, int k, int samples, int px, int py, int64_t i, F4 direct) {
    for (int j = 0; j < samples; ++j) {
      rays.d1x[j][n] = g.d1x[j][k];
      rays.d1y[j][n] = g.d1y[j][k];
    }
    rays.weight[n] = g.weight[k];
    rays.d2x[n] = g.d2x[k];
    rays.d2y[n] = g.d2y[k];
    rays.blend[n] = g.blend[k];
    rays.scale[n] = g.scale[k];
    rays.rim[n] = g.rim[k];
    place(px, py, i, direct);
  }
  void place(int px, int py, int64_t i, F4 direct) {
    x[n] = (float)px;
    y[n] = (float)py;
    directR[n] = direct.r;
    directG[n] = direct.g;
    directB[n] = direct.b;
    at[n] = i;
    ++n;
  }
  // The lanes past n repeat lane 0, so that every lane reads inside the frame.
  void pad(int samples) {
    for (int k = n; k < N; ++k) {
      x[k] = x[0];
      y[k] = y[0];
      for (int j = 0; j < samples; ++j) {
        rays.d1x[j][k] = rays.d1x[j][0];
        rays.d1y[j][k] = rays.d1y[j][0];
      }
      rays.weight[k] = rays.weight[0];
      rays.d2x[k] = rays.d2x[0];
      rays.d2y[k] = rays.d2y[0];
      rays.blend[k] = rays.blend[0];
      rays.scale[k] = rays.scale[0];
      rays.rim[k] = rays.rim[0];
      directR[k] = directR[0];
      directG[k] = directG[0];
      directB[k] = directB[0];
    }
  }
};

// shardFinish of every lane; the outputs of the batch's n pixels, a row's
// stored as they lie.
inline void finish(const ShardArgs& a, const Batch& b, V r, V g, V bl) {
  if (a.smudge > 0.0f) {
    const float av = 0.25f * a.smudge;
    const V avL = splat(av);
    const V L = splat(0.2126f) * r + splat(0.7152f) * g + splat(0.0722f) * bl;
    r = r + ((L - r) * splat(0.5f) * avL + splat(0.08f * av));
    g = g + ((L - g) * splat(0.5f) * avL + splat(0.08f * av));
    bl = bl + ((L - bl) * splat(0.5f) * avL + splat(0.09f * av));
  }
  const V rim = Lanes::load(b.rays.rim);
  const V lift = splat(0.22f * a.smudge + 0.06f) * rim;
  r = r + lift;
  g = g + lift;
  bl = bl + lift;
  const V M = max3(r, g, bl);
  const V knee = Lanes::gt(M, splat(0.85f));
  if (Lanes::any(knee)) {
    float m[N];
    Lanes::store(m, M);
    for (float& v : m) v = v > 0.85f ? shardKnee(v) : 1.0f;
    const V k = Lanes::load(m);
    r = Lanes::select(knee, r * k, r);
    g = Lanes::select(knee, g * k, g);
    bl = Lanes::select(knee, bl * k, bl);
  }
  const V w = Lanes::load(b.rays.weight), one = splat(1.0f);
  const V dr = Lanes::load(b.directR), dg = Lanes::load(b.directG), db = Lanes::load(b.directB);
  const V q = ramp((max3(r, g, bl) - splat(0.6f)) / splat(0.6f));
  const V G = (splat(0.6f) * w + splat(3.6f) * w * (splat(1.0f) - w)) * q + splat(0.3f) * rim;
  const V tr = dr + (r - dr) * w, tg = dg + (g - dg) * w, tb = db + (bl - db) * w;
  if (b.row) {
    Lanes::storePixels(&a.traced[b.at[0]], tr, tg, tb, one);
    Lanes::storePixels(&a.glowSrc[b.at[0]], r * G, g * G, bl * G, one);
    return;
  }
  F4 traced[N], glow[N];
  Lanes::storePixels(traced, tr, tg, tb, one);
  Lanes::storePixels(glow, r * G, g * G, bl * G, one);
  for (int k = 0; k < b.n; ++k) {
    a.traced[b.at[k]] = traced[k];
    a.glowSrc[b.at[k]] = glow[k];
  }
}

// The bilinear values of a batch's reads in the rule's order (wavelength,
// sample, tap): the first facet's and the second facet's.
constexpr int kMaxReads = 5 * kShardMaxLines;
struct Reads {
  Triple::V first[kMaxReads], second[kMaxReads];
  // The rows of each read (first and second facet) where every lane read
  // them alike, and lane 0's position they came from (its bits; -1 for
  // none): the next batch along a row most often reads the same rows.
  int64_t sharedAt[2][kMaxReads];
  Axis shared[2][kMaxReads];
  Reads() { std::fill(&sharedAt[0][0], &sharedAt[0][0] + 2 * kMaxReads, int64_t{-1}); }
};

// Whether every lane holds 0, and whether every lane holds lane 0's value.
inline bool allZero(V v) { return Lanes::all(Lanes::eq(v, splat(0.0f))); }
inline bool allSame(V v) { return Lanes::all(Lanes::eq(v, Lanes::broadcastFirst(v))); }

// trace for a batch of one facet whose rays move along columns alone, each
// wavelength's the same in every lane, one sample of one tap a wavelength
// (a prism's or a mirror's along rows): every read takes the same rows in
// every lane at the pixels' own columns, whole ones side by side. Each read
// is sampled, decoded, boosted and added at once, with the passes'
// operations in their order, three reads side by side: on some processors
// the steps of one read alone leave most of the arithmetic units idle, as
// they wait on each other. False, with nothing traced, where a ray scale is
// not finite.
template <class SharedAt, class Decode>
LUME_SHARD_INLINE inline bool traceAlongRow(const ShardArgs& a, const Record& c, const Batch& b, const Axis& ownX,
                                            const SharedAt& sharedAt, Decode decode) {
  const V Y = Lanes::load(b.y), scale = Lanes::load(b.rays.scale), d1y = Lanes::load(b.rays.d1y[0]);
  // The rule reads at (X + d1x m, Y + d1y m) for the ray scale m of each
  // wavelength, with d1x 0: X itself where m is finite.
  for (int i = 0; i < c.lines; ++i)
    if (!Lanes::all(Lanes::lt(Lanes::abs(splat(c.spread[i]) * scale + splat(1.0f)), splat(INFINITY)))) return false;
  const auto rowsOf = [&](int i) LUME_SHARD_INLINE -> const Axis& {
    return sharedAt(Y + d1y * (splat(c.spread[i]) * scale + splat(1.0f)), 0, i);
  };
  V sr = splat(0.0f), sg = splat(0.0f), sb = splat(0.0f);
  // Read i's red, green and blue, v[0] .. v[2], added in turn.
  const auto add = [&](const V* v, int i) LUME_SHARD_INLINE {
    sr = sr + (splat(0.0f) + v[0]) * splat(c.wR[i]);
    sg = sg + (splat(0.0f) + v[1]) * splat(c.wG[i]);
    sb = sb + (splat(0.0f) + v[2]) * splat(c.wB[i]);
  };
  // Reads i .. i + R - 1.
  const auto reads = [&]<int R>(int i) LUME_SHARD_INLINE {
    const Axis* rows[R];
    for (int r = 0; r < R; ++r) rows[r] = &rowsOf(i + r);
    auto v = decode(sampleStretches<R>(c, ownX, rows));
    if (c.boost) v = boost<R>(v, c.gain, c.finiteGain);
    for (int r = 0; r < R; ++r) add(v.p + 3 * r, i + r);
  };
  int i = 0;
  for (; i + 3 <= c.lines; i += 3) reads.template operator()<3>(i);
  for (; i < c.lines; ++i) reads.template operator()<1>(i);
  finish(a, b, sr / splat(c.wr), sg / splat(c.wg), sb / splat(c.wb));
  return true;
}

// The wavelength sums of shardPixel for every lane of a batch, then its
// finish; decode is the curve of the reads (transferToLinear), three
// registers at a time. Each read is sampled, decoded, boosted and added in
// turn. An axis along which no ray of the batch moves is read at the pixels'
// own positions for every wavelength, worked out once; rows that every lane
// reads alike are worked out once per read.
template <class Decode>
inline void trace(const ShardArgs& a, const Record& c, const Batch& b, Reads& reads, Decode decode) {
  const Rays& rays = b.rays;
  const V X = Lanes::load(b.x), Y = Lanes::load(b.y);
  const V scale = Lanes::load(rays.scale), blend = Lanes::load(rays.blend);
  const V twoFacets = Lanes::gt(blend, splat(0.002f));
  const bool anyTwo = Lanes::any(twoFacets);
  const V D2x = Lanes::load(rays.d2x), D2y = Lanes::load(rays.d2y);
  bool stillX = !anyTwo || allZero(D2x), stillY = !anyTwo || allZero(D2y);
  bool sharedY = allSame(Y) && allSame(scale) && (!anyTwo || allSame(D2y));
  for (int j = 0; j < c.samples; ++j) {
    stillX = stillX && allZero(Lanes::load(rays.d1x[j]));
    const V d1y = Lanes::load(rays.d1y[j]);
    stillY = stillY && allZero(d1y);
    sharedY = sharedY && allSame(d1y);
  }
  // X + 0 m f is X for a finite ray scale m.
  const Axis ownX = stillX ? columns(c, X) : Axis{}, ownY = stillY ? rows(c, Y) : Axis{};
  // The rows of read n of facet f at qy, where every lane reads them alike.
  const auto sharedAt = [&](V qy, int f, int n) LUME_SHARD_INLINE -> const Axis& {
    const int64_t key = std::bit_cast<uint32_t>(Lanes::first(qy));
    if (reads.sharedAt[f][n] != key) {
      reads.shared[f][n] = sharedRows(c, qy);
      reads.sharedAt[f][n] = key;
    }
    return reads.shared[f][n];
  };
  if (sharedY && !stillY && stillX && ownX.stretch && ownX.whole && !anyTwo && c.samples == 1 && !c.smear)
    if (traceAlongRow(a, c, b, ownX, sharedAt, decode)) return;
  // Read n of facet f at (qx, qy).
  const auto at = [&](V qx, V qy, bool still, int f, int n) LUME_SHARD_INLINE {
    const auto withRows = [&](const Axis& ax) LUME_SHARD_INLINE {
      if (still && stillY) return sample(c, ax, ownY);
      if (!sharedY) return sample(c, ax, rows(c, qy));
      return sample(c, ax, sharedAt(qy, f, n));
    };
    return still && stillX ? withRows(ownX) : withRows(columns(c, qx));
  };
  int n = 0;
  for (int i = 0; i < c.lines; ++i) {
    const V m = splat(c.spread[i]) * scale + splat(1.0f);
    const bool still = Lanes::all(Lanes::lt(Lanes::abs(m), splat(INFINITY)));
    const V e2x = D2x * m, e2y = D2y * m;
    for (int j = 0; j < c.samples; ++j) {
      const V e1x = Lanes::load(rays.d1x[j]) * m, e1y = Lanes::load(rays.d1y[j]) * m;
      if (!c.smear) {  // one tap, whose factor 1 leaves the products as they are
        reads.first[n] = at(X + e1x, Y + e1y, still, 0, n);
        if (anyTwo) reads.second[n] = at(X + e2x, Y + e2y, still, 1, n);
        ++n;
        continue;
      }
      for (int t = 0; t < c.taps; ++t, ++n) {
        const V f = splat(0.2f + 0.4f * (float)t);
        reads.first[n] = at(X + e1x * f, Y + e1y * f, still, 0, n);
        if (anyTwo) reads.second[n] = at(X + e2x * f, Y + e2y * f, still, 1, n);
      }
    }
  }
  // Every read decoded, then boosted, each in a pass of its own: the reads
  // of a pass do not wait on each other.
  const auto values = [&](Triple::V* v) LUME_SHARD_INLINE {
    for (int k = 0; k < n; ++k) v[k] = decode(v[k]);
    if (c.boost)
      for (int k = 0; k < n; ++k) v[k] = boost<1>(v[k], c.gain, c.finiteGain);
  };
  values(reads.first);
  if (anyTwo) values(reads.second);
  V sr = splat(0.0f), sg = splat(0.0f), sb = splat(0.0f);
  const int perLine = c.samples * c.taps;
  for (int i = 0, k = 0; i < c.lines; ++i) {
    V tr = splat(0.0f), tg = splat(0.0f), tb = splat(0.0f);
    for (int end = k + perLine; k < end; ++k) {
      Triple::V v = reads.first[k];
      if (anyTwo) {
        const Triple::V v2 = reads.second[k];
        for (int q = 0; q < 3; ++q) v.p[q] = Lanes::select(twoFacets, v.p[q] + (v2.p[q] - v.p[q]) * blend, v.p[q]);
      }
      tr = tr + v.p[0];
      tg = tg + v.p[1];
      tb = tb + v.p[2];
    }
    // One sample of one tap: its mean is itself.
    if (perLine != 1) {
      tr = tr / splat(c.perTap);
      tg = tg / splat(c.perTap);
      tb = tb / splat(c.perTap);
    }
    sr = sr + tr * splat(c.wR[i]);
    sg = sg + tg * splat(c.wG[i]);
    sb = sb + tb * splat(c.wB[i]);
  }
  finish(a, b, sr / splat(c.wr), sg / splat(c.wg), sb / splat(c.wb));
}

// trace with the record's decode.
inline void traceBatch(const ShardArgs& a, const Record& c, const Batch& b, Reads& reads) {
  withDecode<true>(c.code, [&](auto decode) { trace(a, c, b, reads, decode); });
}

// ---- the rays of N pixels side by side ----

// What the glass does at N points side by side: the fields of OpticSample,
// dx1 and dy1 for every sample, the others of sample 0.
struct Surface {
  V dx1[4], dy1[4];
  V dx2, dy2, blend, dispersion, rim, weight;
};

// The most entries of a record's facet tables (Facets).
constexpr int kShardFacetTable = 64;

// The values of the facet optics that depend on a facet alone, worked out
// once per row range by the rule's own functions: for the fan (optic 5) the
// cosine and sine of the turn of facet m, (m - half) 0.12 k; for the ring
// (optic 3) what sector i and the next one displace, at i + 1. A record with
// more facets than the tables hold has count 0 and takes the rule lane by
// lane.
struct Facets {
  int count = 0;
  float t[4][kShardFacetTable];
};

inline Facets shardFacets(const ShardArgs& a) {
  Facets f;
  const float k = a.strength * a.focal / 50.0f, h = (float)a.height;
  const int32_t nInt = a.copies > 1 ? a.copies : 1;
  const float n = (float)nInt;
  if (a.optic == 5u && nInt <= kShardFacetTable) {
    const float half = truncf(n / 2.0f);
    for (int m = 0; m < nInt; ++m) {
      const float turn = ((float)m - half) * 0.12f * k;
      f.t[0][m] = cosf(turn);
      f.t[1][m] = sinf(turn);
    }
    f.count = nInt;
  } else if (a.optic == 3u && nInt + 2 <= kShardFacetTable) {
    const float sector = kShardTwoPi / n, reach = 0.22f * k * h;
    for (int i = -1; i <= nInt; ++i) {
      const float fi = (float)i;
      const float p1 = (fi + 0.5f) * sector - kShardPi + 0.5f * sector;
      const float p2 = (fi + 1.5f) * sector - kShardPi + 0.5f * sector;
      f.t[0][i + 1] = -cosf(p1) * reach;
      f.t[1][i + 1] = -sinf(p1) * reach;
      f.t[2][i + 1] = -cosf(p2) * reach;
      f.t[3][i + 1] = -sinf(p2) * reach;
    }
    f.count = nInt + 2;
  }
  return f;
}

// fmodf(i, n) for whole i with |i| <= 2^23 and whole n in [1, 2^22]: the
// quotient truncated is off by at most one, and every product and
// difference is exact; the remainder takes the sign of i, -0 too.
LUME_SHARD_INLINE inline V wholeRemainder(V i, float n) {
  const V d = splat(n), zero = splat(0.0f);
  V r = i - Lanes::toFloat(Lanes::truncate(i / d)) * d;
  r = Lanes::select(Lanes::ge(r, d), r - d, r);
  r = Lanes::select(Lanes::le(r, -d), r + d, r);
  const V negative = Lanes::lt(i, zero);
  r = Lanes::select(Lanes::drop(negative, Lanes::lt(r, zero)), r + d, r);
  r = Lanes::select(Lanes::keep(negative, Lanes::gt(r, zero)), r - d, r);
  return Lanes::asFloat(Lanes::orI(Lanes::asInt(r), Lanes::andI(Lanes::asInt(i), Lanes::setI(INT32_MIN))));
}

// A facet index m of [0, n) (or -0) as fmodf gives it, made non-negative as the rule does.
LUME_SHARD_INLINE inline V facetOf(V i, float n) {
  const V m = wholeRemainder(i, n);
  return Lanes::select(Lanes::lt(m, splat(0.0f)), m + splat(n), m);
}

// smoothStep(edge0, edge1, x) lane by lane.
LUME_SHARD_INLINE inline V smoothStepOf(float edge0, float edge1, V x) {
  const float span = edge1 - edge0;
  const V t = (x - splat(edge0)) / splat(span > 1e-6f ? span : 1e-6f);
  return Lanes::select(Lanes::lt(t, splat(0.0f)), splat(0.0f), smooth(Lanes::min(t, splat(1.0f))));
}

// shardTruncToInt32 lane by lane.
LUME_SHARD_INLINE inline VI truncToInt32(V v) { return Lanes::saturatedInt32(v, Lanes::truncate(v)); }

// a in the lanes of mask m, b in the others.
LUME_SHARD_INLINE inline VI selectI(V m, VI a, VI b) {
  return Lanes::asInt(Lanes::select(m, Lanes::asFloat(a), Lanes::asFloat(b)));
}

// opticSurface of the lanes `lanes` (bit k for lane k), lane by lane, into o;
// the others keep theirs.
inline void surfaceByRule(const ShardArgs& a, V e, V Z, const V (&sx)[4], const V (&sy)[4], int S, int lanes,
                          float h, float u, Surface& o) {
  float e0[N], z0[N], at[4][2][N], out[4][2][N], rest[6][N];
  Lanes::store(e0, e);
  Lanes::store(z0, Z);
  for (int j = 0; j < S; ++j) {
    Lanes::store(at[j][0], sx[j]);
    Lanes::store(at[j][1], sy[j]);
    Lanes::store(out[j][0], o.dx1[j]);
    Lanes::store(out[j][1], o.dy1[j]);
  }
  V* const fields[6] = {&o.weight, &o.dx2, &o.dy2, &o.blend, &o.dispersion, &o.rim};
  for (int q = 0; q < 6; ++q) Lanes::store(rest[q], *fields[q]);
  for (int k = 0; k < N; ++k) {
    if (!((lanes >> k) & 1)) continue;
    for (int j = 0; j < S; ++j) {
      const OpticSample sm = opticSurface(a, e0[k], at[j][0][k], at[j][1][k], h, z0[k], u);
      out[j][0][k] = sm.dx1;
      out[j][1][k] = sm.dy1;
      if (j == 0) {
        const float values[6] = {sm.weight, sm.dx2, sm.dy2, sm.blend, sm.dispersion, sm.rim};
        for (int q = 0; q < 6; ++q) rest[q][k] = values[q];
      }
    }
  }
  for (int j = 0; j < S; ++j) {
    o.dx1[j] = Lanes::load(out[j][0]);
    o.dy1[j] = Lanes::load(out[j][1]);
  }
  for (int q = 0; q < 6; ++q) *fields[q] = Lanes::load(rest[q]);
}

constexpr int kAllLanes = (1 << N) - 1;

// Facets: line (optic 2) and fan (5). The lanes take the facets below 2^23
// (where fmodf of whole numbers is exact in their steps), the fan those of
// its tables; the rule the others.
inline int facetsAlong(const ShardArgs& a, const Facets& facets, V lx, V ly, float h, float u, float k, Surface& o) {
  const bool line = a.optic == 2u;
  const int32_t nInt = a.copies > 1 ? a.copies : 1;
  if (line ? nInt > (1 << 22) : facets.count == 0) return kAllLanes;
  const float n = (float)nInt;
  const float cell = (line ? 1.2f : 1.4f) * h / n;
  const V p = lx / splat(cell) + splat(n / 2.0f) - splat(0.5f);
  const V taken = Lanes::lt(Lanes::abs(p), splat(8388608.0f));
  const V i = Lanes::floor(p);
  const float ha = u / cell, aa = ha < 0.5f ? ha : 0.5f;
  const float span = 2.0f * aa;
  o.blend = ramp(((p - i) - splat(0.5f - aa)) / splat(span > 1e-6f ? span : 1e-6f));
  const V m1 = facetOf(i, n), m2 = facetOf(i + splat(1.0f), n);
  const float half = truncf(n / 2.0f);
  if (line) {
    const V d1 = (splat(half) - m1) * splat(cell), d2 = (splat(half) - m2) * splat(cell);
    o.dx1[0] = splat(0.85f * k) * d1;
    o.dx2 = splat(0.85f * k) * d2;
    if (a.layout == 1) {
      o.dy1[0] = splat(0.35f * k) * d1;
      o.dy2 = splat(0.35f * k) * d2;
    }
  } else {
    // sinf(0) is the zero itself, of either sign; the tables hold the others.
    const auto turn = [&](V m, V& c, V& s) {
      const V f = (m - splat(half)) * splat(0.12f) * splat(k);
      const VI at = Lanes::truncate(Lanes::keep(taken, m));
      c = Lanes::gather(facets.t[0], at);
      s = Lanes::select(Lanes::eq(f, splat(0.0f)), f, Lanes::gather(facets.t[1], at));
    };
    V c1, s1, c2, s2;
    turn(m1, c1, s1);
    turn(m2, c2, s2);
    o.dx1[0] = lx * c1 - ly * s1 - lx;
    o.dy1[0] = ly * c1 + lx * s1 - ly;
    o.dx2 = lx * c2 - ly * s2 - lx;
    o.dy2 = ly * c2 + lx * s2 - ly;
  }
  const V edge = splat(2.0f) * o.blend - splat(1.0f);
  o.rim = (splat(1.0f) - Lanes::abs(edge)) * splat(0.5f);
  return kAllLanes & ~Lanes::bits(taken);
}

// Facets: ring (optic 3), atan2f lane by lane; the lanes take the sectors of
// the tables, the rule the others.
inline int ring(const ShardArgs& a, const Facets& facets, V lx, V ly, float u, Surface& o) {
  if (facets.count == 0) return kAllLanes;
  const float n = (float)(a.copies > 1 ? a.copies : 1);
  float ys[N], xs[N], thetas[N];
  Lanes::store(ys, ly);
  Lanes::store(xs, lx);
  for (int k = 0; k < N; ++k) thetas[k] = atan2f(ys[k], xs[k]) + kShardPi;
  const float sector = kShardTwoPi / n;
  const V p = Lanes::load(thetas) / splat(sector) - splat(0.5f);
  const V i = Lanes::floor(p);  // p lies in [-0.5, n] or is NaN
  const V r = Lanes::sqrt(lx * lx + ly * ly);
  const V A = Lanes::max(r * splat(sector), splat(1.0f));
  const V aa = Lanes::min(splat(u) / A, splat(0.5f));
  const V span = splat(2.0f) * aa;
  const V v = ((p - i) - (splat(0.5f) - aa)) / Lanes::max(span, splat(1e-6f));
  o.blend = ramp(v);
  o.rim = Lanes::keep(Lanes::ge(v, splat(0.0f)),
                      (splat(1.0f) - Lanes::abs(splat(2.0f) * o.blend - splat(1.0f))) * splat(0.4f));
  const V taken = Lanes::keep(Lanes::ge(i, splat(-1.0f)), Lanes::le(i, splat((float)(facets.count - 2))));
  const VI at = Lanes::truncate(Lanes::keep(taken, i + splat(1.0f)));
  o.dx1[0] = Lanes::gather(facets.t[0], at);
  o.dy1[0] = Lanes::gather(facets.t[1], at);
  o.dx2 = Lanes::gather(facets.t[2], at);
  o.dy2 = Lanes::gather(facets.t[3], at);
  return kAllLanes & ~Lanes::bits(taken);
}

// Facets: shards (optic 4), the nearest and second-nearest cell points.
inline void shards(const ShardArgs& a, V lx, V ly, float h, float u, float k, Surface& o) {
  const uint32_t s = (uint32_t)a.texSeed;
  const float F = 1.1f * h / sqrtf((float)(a.copies > 1 ? a.copies : 1));
  const V X = lx / splat(F), Y = ly / splat(F);
  const VI ix = Lanes::floorToInt32(X), iy = Lanes::floorToInt32(Y);
  V best1 = splat(1e9f), best2 = splat(1e9f);
  VI c1x = ix, c1y = iy, c2x = ix, c2y = iy;
  const uint32_t seedX = Lanes::hash01Seed(s + 7u), seedY = Lanes::hash01Seed(s + 108u);
  for (int dyc = -1; dyc <= 1; ++dyc) {
    const VI cy = Lanes::addI(iy, Lanes::setI(dyc));
    const VI rowX = Lanes::hash01Row(cy, seedX), rowY = Lanes::hash01Row(cy, seedY);
    for (int dxc = -1; dxc <= 1; ++dxc) {
      const VI cx = Lanes::addI(ix, Lanes::setI(dxc));
      const V qx = Lanes::toFloat(cx) + Lanes::hash01Column(cx, rowX) - X;
      const V qy = Lanes::toFloat(cy) + Lanes::hash01Column(cx, rowY) - Y;
      const V d = qx * qx + qy * qy;
      const V first = Lanes::lt(d, best1), second = Lanes::drop(first, Lanes::lt(d, best2));
      best2 = Lanes::select(first, best1, Lanes::select(second, d, best2));
      c2x = selectI(first, c1x, selectI(second, cx, c2x));
      c2y = selectI(first, c1y, selectI(second, cy, c2y));
      best1 = Lanes::select(first, d, best1);
      c1x = selectI(first, cx, c1x);
      c1y = selectI(first, cy, c1y);
    }
  }
  const V reach = splat(0.22f * k * h), half = splat(0.5f);
  o.dx1[0] = (Lanes::hash01(c1x, c1y, s + 13u) - half) * reach;
  o.dy1[0] = (Lanes::hash01(c1x, c1y, s + 114u) - half) * reach;
  o.dx2 = (Lanes::hash01(c2x, c2y, s + 13u) - half) * reach;
  o.dy2 = (Lanes::hash01(c2x, c2y, s + 114u) - half) * reach;
  const V g = (Lanes::sqrt(best2) - Lanes::sqrt(best1)) * splat(F);
  const float soft = 1.5f * u + 1.0f;
  const V v = g / splat(soft > 1e-6f ? soft : 1e-6f);
  o.blend = half * (splat(1.0f) - smooth(Lanes::min(v, splat(1.0f))));
  o.rim = splat(1.0f) - smoothStepOf(0.0f, 0.3f * u + 2.0f, g);
}

// Plate: frosted (optic 8), every sample: two noises and a grain per pixel.
inline void frosted(const ShardArgs& a, const V (&sx)[4], const V (&sy)[4], float h, float k, Surface& o) {
  const uint32_t s = (uint32_t)a.texSeed;
  const V S = splat(0.01f * h + 1.0f), half = splat(0.5f);
  for (int j = 0; j < 4; ++j) {
    const V X = sx[j] / S;
    const auto rows = Lanes::noiseAxis(sy[j] / S);
    const V na = Lanes::valueNoise(Lanes::noiseAxis(X), rows, s);
    const V nb = Lanes::valueNoise(Lanes::noiseAxis(X + splat(9.1f)), rows, s);
    const VI tx = truncToInt32(sx[j]), ty = truncToInt32(sy[j]);
    const V ga = Lanes::hash01(tx, ty, s + 3u), gb = Lanes::hash01(tx, ty, s + 4u);
    o.dx1[j] = ((ga - half) + (na - half) * splat(0.6f)) * splat(k) * splat(0.04f) * splat(h);
    o.dy1[j] = ((gb - half) + (nb - half) * splat(0.6f)) * splat(k) * splat(0.04f) * splat(h);
  }
  o.dispersion = splat(0.4f);
}

// Texture: water (optic 9), the height field and its steps along x and y;
// the noises that share an axis share its cells and weights.
inline void water(const ShardArgs& a, V lx, V ly, float h, float k, Surface& o) {
  const uint32_t s = (uint32_t)a.texSeed;
  const float T = a.timeSec;
  const float ps = 0.01f * a.patternSize;
  const V S = splat((ps > 0.01f ? ps : 0.01f) * h * 0.6f);
  const V X = lx / S, Y = ly / S;
  const V X1 = X + splat(0.02f), Y1 = Y + splat(0.02f);
  const V drift = splat(0.25f * T), rise = splat(0.18f * T), swell = splat(0.4f * T), f = splat(2.1f);
  const auto x0 = Lanes::noiseAxis(X + drift), x1 = Lanes::noiseAxis(X1 + drift);
  const auto y0 = Lanes::noiseAxis(Y - rise), y1 = Lanes::noiseAxis(Y1 - rise);
  const auto fx0 = Lanes::noiseAxis(f * X - swell), fx1 = Lanes::noiseAxis(f * X1 - swell);
  const auto fy0 = Lanes::noiseAxis(f * Y), fy1 = Lanes::noiseAxis(f * Y1);
  const auto height = [&](const auto& x, const auto& y, const auto& fx, const auto& fy) {
    return Lanes::valueNoise(x, y, s) + splat(0.5f) * Lanes::valueNoise(fx, fy, s + 1u);
  };
  const V H0 = height(x0, y0, fx0, fy0), Hx = height(x1, y0, fx1, fy0), Hy = height(x0, y1, fx0, fy1);
  o.dx1[0] = (Hx - H0) / splat(0.02f) * splat(k) * splat(0.03f) * splat(h);
  o.dy1[0] = (Hy - H0) / splat(0.02f) * splat(k) * splat(0.03f) * splat(h);
}

// Texture: hammered (optic 10), every sample: a brick-offset grid of dimples.
inline void hammered(const ShardArgs& a, const V (&sx)[4], const V (&sy)[4], float h, float k, Surface& o) {
  const float pp = 0.003f * a.patternSize * h, P = pp > 4.0f ? pp : 4.0f;
  const V half = splat(0.5f);
  for (int j = 0; j < 4; ++j) {
    const V X = sx[j] / splat(P);
    const VI i = Lanes::floorToInt32(X);
    const V Y = sy[j] / splat(P) + half * Lanes::toFloat(Lanes::andI(i, Lanes::setI(1)));
    o.dx1[j] = ((X - Lanes::floorOfAny(X)) - half) * splat(P) * splat(1.4f) * splat(k);
    o.dy1[j] = ((Y - Lanes::floorOfAny(Y)) - half) * splat(P) * splat(1.4f) * splat(k);
  }
}

// The surface of a.optic side by side into o (which holds the defaults of
// opticSurface, weight Z), e and the samples' positions as groupRays has
// them; returns the lanes left to the rule (every lane for the optics the
// lanes do not take).
inline int surfaceOnLanes(const ShardArgs& a, const Facets& facets, V e, const V (&sx)[4], const V (&sy)[4], float h,
                          float u, Surface& o) {
  const float k = a.strength * a.focal / 50.0f;
  const V ePos = Lanes::max(e, splat(0.0f));
  const V lx = sx[0], ly = sy[0];
  switch (a.optic) {
    case 0:  // Prism: triangle
      o.dy1[0] = -(splat(0.32f * k * h) + splat(0.25f) * ePos);
      return 0;
    case 1:  // Prism: wedge
      o.dy1[0] = -(splat(0.16f * k * h) + splat(0.9f * k) * ePos);
      return 0;
    case 2:  // Facets: line
    case 5:  // Facets: fan
      return facetsAlong(a, facets, lx, ly, h, u, k, o);
    case 3:  // Facets: ring
      return ring(a, facets, lx, ly, u, o);
    case 4:  // Facets: shards
      shards(a, lx, ly, h, u, k, o);
      return 0;
    case 6:    // Plate: reeded
    case 7: {  // Plate: fluted
      const float pp = 0.004f * a.patternSize * h, P = pp > 4.0f ? pp : 4.0f;
      const bool reeded = a.optic == 6u;
      for (int j = 0; j < 4; ++j) {
        const V t = (reeded ? sx[j] : sy[j]) / splat(P);
        const V f = t - Lanes::floorOfAny(t) - splat(0.5f);
        const V d = -f * splat(P) * splat(2.2f) * splat(k);
        (reeded ? o.dx1[j] : o.dy1[j]) = d;
        if (j == 0) o.rim = ramp((Lanes::abs(f) - splat(0.42f)) / splat(0.08f)) * splat(0.5f);
      }
      return 0;
    }
    case 8:  // Plate: frosted
      frosted(a, sx, sy, h, k, o);
      return 0;
    case 9:  // Texture: water
      water(a, lx, ly, h, k, o);
      return 0;
    case 10:  // Texture: hammered
      hammered(a, sx, sy, h, k, o);
      return 0;
    case 13:  // Mirror: front mirror
      o.dy1[0] = splat(-2.0f) * e;
      o.dispersion = splat(0.0f);
      return 0;
    case 14:  // Mirror: book match
      o.dx1[0] = Lanes::keep(Lanes::lt(lx, splat(0.0f)), splat(-2.0f) * lx);
      o.dispersion = splat(0.0f);
      return 0;
    case 16: {  // Smear: one side
      const V reach = ePos / splat(0.2f * h + 1.0f);
      o.dy1[0] = splat(-0.08f * k * h) * Lanes::min(reach, splat(1.0f));
      o.dispersion = splat(0.7f);
      return 0;
    }
    default:
      return kAllLanes;
  }
}

// shardRays of the pixels x .. x + N - 1 of row y, lane k holding pixel
// x + k: the same operations, lane by lane, with the optic's surface taken
// side by side where surfaceOnLanes takes it and lane by lane through
// opticSurface elsewhere. Fills g and returns the lanes that hold glass
// (bit k for lane k), whose rays g then holds.
inline int groupRays(const ShardArgs& a, const ShardUniform& un, const Facets& facets, const V& iota, int x, int y,
                     Rays& g) {
  const float w = (float)a.width, h = (float)a.height, u = un.u;
  const float s = un.s, c = un.c;
  const V px = (splat((float)x) + iota) + splat(0.5f);
  const float py = (float)y + 0.5f;
  const V dx = px - splat(a.centreX);
  const float dy = py - a.centreY;
  const V lx = splat(c) * dx + splat(s * dy), ly = splat(-s) * dx + splat(c * dy);

  // Placement: weight Z and edge distance e.
  V Z = splat(1.0f), e = splat(h);
  const float twoU = 2.0f * u, across = twoU > 1e-6f ? twoU : 1e-6f;
  if (a.placement == 0u) {
    const float E = fabsf(s) * w + fabsf(c) * h;
    e = (px - splat(w / 2.0f)) * splat(-s) + splat((py - h / 2.0f) * c) - splat(E / 2.0f - E * a.coverage);
    Z = ramp((splat(u) + e) / splat(across));
  } else if (a.placement == 1u) {
    e = splat(a.coverage * h * 0.5f) - Lanes::abs(ly);
    Z = ramp((splat(u) + e) / splat(across));
  } else if (a.placement == 2u) {
    e = Lanes::sqrt(dx * dx + splat(dy * dy)) - splat(sqrtf(w * w + h * h) * a.coverage * 0.5f * 0.6f);
    Z = smoothStepOf(-u, u, e);
  }
  const int candidates = a.optic == kShardGlassBall ? kAllLanes : Lanes::bits(Lanes::notMask(Lanes::le(Z, splat(0.001f))));
  if (candidates == 0) return 0;

  // Optic samples.
  const bool textured = opticIsTextured(a.optic);
  const int S = textured ? 4 : 1;
  V sx[4] = {lx, lx, lx, lx}, sy[4] = {ly, ly, ly, ly};
  if (textured) {
    const float bb = 0.0025f * a.patternSize * h, b0 = bb > 2.0f ? bb : 2.0f;
    const float b = b0 < u * 0.5f ? b0 : u * 0.5f;
    const V o = splat(0.7f * b);
    sx[0] = lx - o, sy[0] = ly - o;
    sx[1] = lx + o, sy[1] = ly - o;
    sx[2] = lx - o, sy[2] = ly + o;
    sx[3] = lx + o, sy[3] = ly + o;
  }
  Surface o;
  const V zero = splat(0.0f);
  for (int j = 0; j < 4; ++j) o.dx1[j] = o.dy1[j] = zero;
  o.dx2 = o.dy2 = o.blend = o.rim = zero;
  o.dispersion = splat(1.0f);
  o.weight = Z;
  const int byRule = candidates & surfaceOnLanes(a, facets, e, sx, sy, h, u, o);
  if (byRule != 0) surfaceByRule(a, e, Z, sx, sy, S, byRule, h, u, o);
  const int glass = candidates & Lanes::bits(Lanes::notMask(Lanes::le(o.weight, splat(0.001f))));
  if (glass == 0) return 0;
  Lanes::store(g.weight, o.weight);

  // Displacements in picture axes.
  for (int j = 0; j < S; ++j) {
    Lanes::store(g.d1x[j], splat(c) * o.dx1[j] - splat(s) * o.dy1[j]);
    Lanes::store(g.d1y[j], splat(s) * o.dx1[j] + splat(c) * o.dy1[j]);
  }
  Lanes::store(g.d2x, splat(c) * o.dx2 - splat(s) * o.dy2);
  Lanes::store(g.d2y, splat(s) * o.dx2 + splat(c) * o.dy2);
  Lanes::store(g.blend, o.blend);
  Lanes::store(g.scale, splat(a.chromAb * 2.2f) * o.dispersion);
  Lanes::store(g.rim, o.rim);
  return glass;
}

// What every glass pixel of record a shares.
inline Record record(const ShardArgs& a, const ShardUniform& un, const uint32_t* frame) {
  Record c;
  c.frame = frame;
  c.w = a.srcW;
  c.h = a.srcH;
  c.wF = splat((float)a.srcW);
  c.hF = splat((float)a.srcH);
  c.wPeriod = splat(2.0f * (float)a.srcW);
  c.hPeriod = splat(2.0f * (float)a.srcH);
  c.wLast = splat((float)(a.srcW - 1));
  c.hLast = splat((float)(a.srcH - 1));
  float iota[N];
  for (int k = 0; k < N; ++k) iota[k] = (float)k;
  c.iota = Lanes::load(iota);
  c.code = a.colourSpace;
  c.lines = a.wavelengths > 1 ? a.wavelengths : 1;
  c.samples = opticIsTextured(a.optic) ? 4 : 1;
  c.smear = opticIsSmear(a.optic);
  c.taps = c.smear ? 5 : 1;
  c.perTap = (float)(c.samples * c.taps);
  c.boost = a.highlightStops > 0.0f;
  c.gain = splat(un.gain);
  c.finiteGain = std::isfinite(un.gain);
  float wr = 0.0f, wg = 0.0f, wb = 0.0f;
  for (int i = 0; i < c.lines; ++i) {
    const ShardLine l = shardLine(i, c.lines, un.cauchy, a.n_d);
    c.spread[i] = l.spread;
    c.wR[i] = l.wR;
    c.wG[i] = l.wG;
    c.wB[i] = l.wB;
    wr += l.wR;
    wg += l.wG;
    wb += l.wB;
  }
  c.wr = wr > 1e-5f ? wr : 1e-5f;
  c.wg = wg > 1e-5f ? wg : 1e-5f;
  c.wb = wb > 1e-5f ? wb : 1e-5f;
  return c;
}

// The rows of a record the lanes take, into the record's images or into
// those of `into` (where a pixel lies at its index less that of row y0's
// first).
inline void tracedByLanes(const ShardArgs& args, int y0, int y1, const ShardRowsInto* into) {
  ShardArgs a = args;  // a local copy: the pixels' stores cannot alias it
  const uint32_t* frame = shardFrame(a);
  int64_t origin = 0;
  if (into) {
    a.traced = into->traced;
    a.glowSrc = into->glow;
    origin = (int64_t)y0 * a.width;
    std::fill(into->glass, into->glass + (y1 - y0), uint8_t{0});
  }
  const auto glassAt = [&](int y) {
    if (into) into->glass[y - y0] = 1;
  };
  const ShardUniform un = shardUniform(a);
  const Record c = record(a, un, frame);
  const Facets facets = shardFacets(a);
  // The rule's decode of every 10-bit code, for the untouched picture.
  const float* decoded = shardDecodedCodes(a.colourSpace);
  const auto direct = [decoded](uint32_t p) {
    return f4(decoded[p & 1023u], decoded[(p >> 10) & 1023u], decoded[(p >> 20) & 1023u], 1.0f);
  };

  // Glass pixels gathered one by one, traced N at a time; and a group of N
  // pixels of one row that all hold glass, traced as it lies.
  Batch pending, group;
  Reads reads;
  const auto withGlass = [&] {
    if (pending.n < N) return;
    traceBatch(a, c, pending, reads);
    pending.n = 0;
  };
  // A pixel on its own, by the rule's shardRays.
  const auto pixel = [&](int x, int y, bool maybeGlass) {
    const int64_t at = (int64_t)y * a.width + x - origin;
    const F4 d = shardDirect(frame, a.srcW, a.srcH, a.colourSpace, x, y, decoded);
    ShardRays rays;
    if (maybeGlass && shardRays(a, x, y, un, rays)) {
      glassAt(y);
      pending.add(a, x, y, at, d, rays);
      withGlass();
    } else {
      shardPassThrough(a, at, d);
    }
  };
  // A group of the row y at x passed through (its words inside the frame),
  // the glow source 0.
  const V zero = splat(0.0f);
  const auto passGroup = [&](int x, int y) {
    const uint32_t* words = frame + (int64_t)y * a.srcW + x;
    const int64_t at = (int64_t)y * a.width + x - origin;
    for (int k = 0; k < N; ++k) {
      const F4 d = direct(words[k]);
      storeFloats4(&a.traced[at + k].r, d.r, d.g, d.b, 1.0f);
    }
    for (int k = 0; k < 4 * N; k += N) Lanes::store(&a.glowSrc[at].r + k, zero);
  };
  for (int y = y0; y < y1; ++y) {
    // Into other rows, the groups passed through at the row's start (x below
    // deferred) are stored only once the row turns out to hold more: a row
    // without glass is not read again.
    bool deferring = into != nullptr;
    int deferred = 0;
    const auto stopDeferring = [&] {
      if (!deferring) return;
      for (int xs = 0; xs < deferred; xs += N) passGroup(xs, y);
      deferring = false;
    };
    int x = 0;
    for (; x + N <= a.width; x += N) {
      const int glass = groupRays(a, un, facets, c.iota, x, y, group.rays);
      const bool mirrored = y >= a.srcH || x + N > a.srcW;  // pixels whose words the frame mirrors
      if (deferring && glass == 0 && !mirrored) {
        deferred = x + N;
        continue;
      }
      stopDeferring();
      if (mirrored) {
        for (int k = 0; k < N; ++k) pixel(x + k, y, (glass >> k) & 1);
        continue;
      }
      // The pixels' own words, decoded by the table.
      const uint32_t* words = frame + (int64_t)y * a.srcW + x;
      const int64_t at = (int64_t)y * a.width + x - origin;
      if (glass != 0) glassAt(y);
      if (glass == (1 << N) - 1) {  // glass in every lane: traced as the group lies
        for (int k = 0; k < N; ++k) {
          const uint32_t p = words[k];
          group.directR[k] = decoded[p & 1023u];
          group.directG[k] = decoded[(p >> 10) & 1023u];
          group.directB[k] = decoded[(p >> 20) & 1023u];
        }
        Lanes::store(group.x, splat((float)x) + c.iota);
        Lanes::store(group.y, splat((float)y));
        group.at[0] = at;
        group.n = N;
        group.row = true;
        traceBatch(a, c, group, reads);
        continue;
      }
      if (glass == 0) {
        passGroup(x, y);
        continue;
      }
      for (int k = 0; k < N; ++k) {
        if ((glass >> k) & 1) {
          pending.add(group.rays, k, c.samples, x + k, y, at + k, direct(words[k]));
          withGlass();
        } else {
          shardPassThrough(a, at + k, direct(words[k]));
        }
      }
    }
    if (x < a.width) stopDeferring();
    for (; x < a.width; ++x) pixel(x, y, true);
    // A row still deferring at its end holds no glass.
  }
  if (pending.n > 0) {
    pending.pad(c.samples);
    traceBatch(a, c, pending, reads);
  }
}

void traceRows(const ShardArgs& a, int y0, int y1) {
  if (shardTracesByLanes(a)) return tracedByLanes(a, y0, y1, nullptr);
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < a.width; ++x) shardPixel(x, y, a);
}

void traceRowsInto(const ShardArgs& a, int y0, int y1, const ShardRowsInto& into) {
  if (shardTracesByLanes(a)) tracedByLanes(a, y0, y1, &into);
}

// ---- k_shardfin ----

// N pixels at a time: the traced picture plus the gained glow, channel by
// channel as the rule adds them; red, green and blue apart, encoded side by
// side; alpha 1. The pixels past the last whole register of a row go
// through a register filled out with zeros.
void finishRows(const ShardfinArgs& args, int y0, int y1) {
  const ShardfinArgs a = args;
  const bool glows = a.glow && a.glowGain > 0.0f;
  const V gain = splat(a.glowGain), one = splat(1.0f);
  withEncode((uint32_t)a.colourSpace, [&](auto encode) {
    const auto pixels = [&](const F4* t, const F4* g, F4* o) LUME_SHARD_INLINE {
      V r, gr, b, unused;
      Lanes::loadPixels(t, r, gr, b, unused);
      if (glows) {
        V glowR, glowG, glowB;
        Lanes::loadPixels(g, glowR, glowG, glowB, unused);
        r = r + gain * glowR;
        gr = gr + gain * glowG;
        b = b + gain * glowB;
      }
      const Triple::V v = encode(Triple::V{{r, gr, b}});
      Lanes::storePixels(o, v.p[0], v.p[1], v.p[2], one);
    };
    for (int y = y0; y < y1; ++y) {
      const int64_t row = (int64_t)y * a.width;
      int x = 0;
      for (; x + N <= a.width; x += N) pixels(a.traced + row + x, glows ? a.glow + row + x : nullptr, a.out + row + x);
      if (x < a.width) {
        F4 t[N] = {}, g[N] = {}, o[N];
        const int n = a.width - x;
        for (int k = 0; k < n; ++k) {
          t[k] = a.traced[row + x + k];
          if (glows) g[k] = a.glow[row + x + k];
        }
        pixels(t, g, o);
        for (int k = 0; k < n; ++k) a.out[row + x + k] = o[k];
      }
    }
  });
}

}  // namespace LUME_SHARD_NS
}  // namespace lume
