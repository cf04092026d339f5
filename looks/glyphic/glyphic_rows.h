// The CPU rows of the GLYPHIC screen finish for one instruction set:
// glyphic_kernels.h includes this file once for each set it builds, with
// LUME_GLYPHIC_NS naming the namespace and LUME_GLYPHIC_LANES the lane type
// (kernels/lanes.h; the AVX2 copy inside a target region), so it has no
// include guard.

namespace lume {
namespace LUME_GLYPHIC_NS {

using L = LUME_GLYPHIC_LANES;
using F = L::F;
using I = L::I;

// k_gfx for the n pixels of row y from column x (n a multiple of L::N): the
// rule's operations in its order, the flicker and scanline factor of the row
// (rowFactor, the rule's f before the vignette) and the grain's row hash
// (grainRow) worked out once for the row.
inline void gfxSpan(const GfxArgs& a, int y, int x, int n, float rowFactor, uint32_t grainRow) {
  const bool glow = a.glow && a.glowGain > 0.0f;
  const F gain = L::set(a.glowGain), f0 = L::set(rowFactor), one = L::set(1.0f);
  const float Y = (float)y / (float)a.height * 2.0f - 1.0f;
  for (const int end = x + n; x < end; x += L::N) {
    const int64_t i = (int64_t)y * a.width + x;
    F r, g, b, al;
    L::loadPixels(a.out + i, r, g, b, al);
    if (glow) {
      F gr, gg, gb, ga;
      L::loadPixels(a.glow + i, gr, gg, gb, ga);
      r = L::add(r, L::mul(gr, gain));
      g = L::add(g, L::mul(gg, gain));
      b = L::add(b, L::mul(gb, gain));
    }
    const I xi = L::addI(L::setI(x), L::iota());
    F f = f0;
    if (a.vignette > 0.0f) {
      const F X = L::sub(L::mul(L::div(L::toFloat(xi), L::set((float)a.width)), L::set(2.0f)), one);
      f = L::mul(f, L::sub(one, L::mul(L::mul(L::add(L::mul(X, X), L::set(Y * Y)), L::set(0.6f)), L::set(a.vignette))));
    }
    F grain = L::zero();
    if (a.grain > 0.0f)
      grain = L::mul(L::mul(L::sub(L::hash01Column(xi, grainRow), L::set(0.5f)), L::set(a.grain)), L::set(0.2f));
    L::storePixels(a.out + i, L::add(L::mul(r, f), grain), L::add(L::mul(g, f), grain), L::add(L::mul(b, f), grain),
                   al);
  }
}

}  // namespace LUME_GLYPHIC_NS
}  // namespace lume
