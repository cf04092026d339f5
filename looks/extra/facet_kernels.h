// Facet glass kernels: a pane of faceted glass in front of the picture
// (k_facet), a solid slab traced in perspective (k_facet3) and the finish that
// softens, glows and encodes their pictures (k_facetfin).
// One source for the CPU bodies and the GPU module.
#pragma once

#include "looks/extra/facet_cell.h"
#include "looks/extra/grade_kernels.h"

namespace lume {
namespace extra {

// Computes what a pixel shows through a flat pane of faceted glass and stores it as linear colour
// with a separate glow colour. facetPixel maps the pixel into the glass plane, returns early where
// no glass can reach it, then averages a disc of samples bent by facetCell before adding the
// bevel, the clear region and the mask. Picture reads go through sampleScene and
// sampleThroughGlass, which mirror at the edges and decode first, so the sums work on linear
// light. Both ways out end in facetWrite, which needs output and glow buffers of width by height
// pixels. FacetfinArgs is the argument block of the finish and takes no part in that path.
struct FacetfinArgs {
  int32_t width, height;
  const F4* image;
  const F4* glow;  // may be null
  const F4* halo;  // may be null
  float glowAmount, haloAmount, haloTint;
  int32_t colourSpace;
  F4* output;
  int32_t smoothMask;
};
// With 8-byte pointers the fields end at byte 60 and pad to 64. A field added or moved on one side
// would shift what the CPU and GPU bodies read, so the size is pinned here.
static_assert(sizeof(FacetfinArgs) == 64, "FacetfinArgs layout");

// A picture coordinate folded into [0, 2 extent) and mirrored above the extent.
LUME_FN float foldMirror(float v, float extent) {
  const float span = 2.0f * extent;
  // fmodf keeps the sign of v, so a negative remainder is lifted by one span before mirroring.
  // With extent 100, -3 becomes 197 and then 3, while 103 becomes 97.
  float f = fmodf(v, span);
  if (f < 0.0f) f += span;
  if (f > extent) f = span - f;
  return f;
}

LUME_FN Rgb decodeRgb(const FacetArgs& g, F4 c) {
  return rgb(transferToLinear(g.colourSpace, c.r), transferToLinear(g.colourSpace, c.g), transferToLinear(g.colourSpace, c.b));
}

LUME_FN Rgb highlightBoost(const FacetArgs& g, Rgb c) {
  // The negated test also sends a NaN stop count back unchanged.
  if (!(g.highlightStops > 0.0f)) return c;
  // The brightest channel drives one shared gain, so hue is kept. With 2 stops a peak of 0.775
  // gives s = 0.5 and a gain of 1.75; a peak of 1 gives the full gain of 4.
  const float s = ramp01((fmaxf(fmaxf(c.r, c.g), c.b) - 0.55f) / 0.45f);
  return c * ((exp2f(g.highlightStops) - 1.0f) * s * s + 1.0f);
}

// The picture at pixel position (x, y), mirrored at its edges, in linear light.
LUME_CALL Rgb sampleScene(const FacetArgs& g, float x, float y, bool boost) {
  // Folding is done on pixel centres, hence the half added and taken away. Position -1 folds to 0
  // and position sourceWidth to sourceWidth - 1, so the edge pixel repeats once and no seam shows.
  const float fx = foldMirror(x + 0.5f, (float)g.sourceWidth) - 0.5f, fy = foldMirror(y + 0.5f, (float)g.sourceHeight) - 0.5f;
  const Rgb c = decodeRgb(g, samplePacked(g.source, g.sourceWidth, g.sourceHeight, fx, fy));
  return boost ? highlightBoost(g, c) : c;
}

// What the glass shows at pixel position (x, y): the backdrop in surround mode
// when one is given, else the picture; always with the highlight boost.
LUME_CALL Rgb sampleThroughGlass(const FacetArgs& g, float x, float y) {
  const float fx = foldMirror(x + 0.5f, (float)g.sourceWidth) - 0.5f, fy = foldMirror(y + 0.5f, (float)g.sourceHeight) - 0.5f;
  F4 c;
  // The backdrop is read with the folded source coordinates, so it must have the same width and
  // height as the source.
  if (g.surround && g.backdrop)
    c = sampleImage(g.backdrop, g.sourceWidth, g.sourceHeight, fx, fy);
  else
    c = samplePacked(g.source, g.sourceWidth, g.sourceHeight, fx, fy);
  return highlightBoost(g, decodeRgb(g, c));
}

// The glass plane: rotation by the glass angle, stretch and tilt, perspective.
struct GlassFrame {
  float c, s, sx, sy;
};
LUME_FN GlassFrame glassFrame(const FacetArgs& g) {
  GlassFrame f;
  f.c = cosf(g.angle), f.s = sinf(g.angle);
  // Stretch and tilt foreshortening share one factor per axis. glassPoint divides by both, so
  // neither may be zero.
  f.sx = g.stretchX * g.tiltCosX, f.sy = g.stretchY * g.tiltCosY;
  return f;
}
LUME_FN void glassPoint(const FacetArgs& g, const GlassFrame& f, float dx, float dy, float* u, float* v) {
  const float uu = (f.c * dx + f.s * dy) / f.sx, vv = (-f.s * dx + f.c * dy) / f.sy;
  // The perspective divisor grows along the tilt and is held at 0.4 or more, so a steep tilt can
  // magnify a coordinate by at most 2.5 and can't flip its sign.
  const float w = fmaxf((g.tiltSinX * uu + g.tiltSinY * vv) / (3.0f * g.size + 1.0f) + 1.0f, 0.4f);
  *u = uu / w, *v = vv / w;
}

// A glass-plane vector taken back to the picture: by the pattern rotation
// when asked, scaled by the stretch and turned by the glass angle.
LUME_FN void unrotatePattern(const FacetArgs& g, float ox, float oy, float* rx, float* ry) {
  *rx = ox * g.patternCos - oy * g.patternSin, *ry = oy * g.patternCos + ox * g.patternSin;
}

LUME_FN float maxOf(Rgb c) { return fmaxf(fmaxf(c.r, c.g), c.b); }

// Compresses peaks above 0.85 towards a ceiling of 1.25, with k fading the effect in. The curve
// leaves the knee with slope 1, so no step shows. At k = 1 a peak of 1.25 comes out near 1.10, and
// the three channels share the factor.
LUME_FN Rgb highlightShoulder(Rgb c, float k) {
  const float m = maxOf(c);
  if (!(m > 0.85f)) return c;
  return c * (((0.85f + 0.4f * (1.0f - expf(-(m - 0.85f) / 0.4f))) / m - 1.0f) * k + 1.0f);
}

LUME_FN void facetWrite(const FacetArgs& g, int x, int y, Rgb c, float mask, float glowScale) {
  // The index is widened before the multiply so that large pictures can't overflow 32 bits.
  const int64_t o = (int64_t)y * g.width + x;
  g.output[o] = f4(c.r, c.g, c.b, mask);
  const float k = smoothStep(g.glowThreshold, g.glowThreshold + 0.5f, maxOf(c)) * glowScale;
  g.glow[o] = f4(c.r * k, c.g * k, c.b * k, 1.0f);
}

LUME_FN void facetPixel(int x, int y, const FacetArgs& g) {
  const float px = (float)x + 0.5f, py = (float)y + 0.5f;
  const float fx = (float)x, fy = (float)y;
  // The unboosted picture at this pixel stands in wherever a sample misses the glass, and is also
  // the base of the pass-through and region blends.
  const Rgb B0 = sampleScene(g, fx, fy, false);
  const GlassFrame fr = glassFrame(g);
  const float dx = px - g.centreX, dy = py - g.centreY;
  float u, v;
  glassPoint(g, fr, dx, dy, &u, &v);
  const float dist0 = shapeDistance(g.shape, g.size, u, v);
  // 2. Outside darkening.
  float outside = 1.0f;
  if (g.outsideDarken > 0.0f && g.shape >= 0 && g.shape <= 5) {
    // k is half the width of the darkening ramp. The ramp is 0 at d = -k, one half at d = 0 and
    // full at d = k, so more defocus gives a softer edge.
    const float k = g.defocus * 0.6f + g.size * 0.02f + 1.0f;
    float d;
    if (g.pattern == 23)
      d = dist0 + 0.01f * g.size + (g.surround ? k : 0.0f);
    else
      d = sqrtf(u * u + v * v) - 1.04f * outerRadius(g.shape) * g.size;
    outside = 1.0f - g.outsideDarken * 0.995f * ramp01((d + k) / fmaxf(2.0f * k, 1e-6f));
  }
  // 3-4. Reach and region.
  const float bevelReach = g.bevel > 0.0f ? g.size * 0.05f + 3.0f : 0.0f;
  // The farthest distance outside the outline at which an aperture sample or the bevel shade may
  // still matter. It is compared with dist0, which is in glass units, so the pixel radius is
  // divided by the smaller axis scale.
  const float margin = 2.5f * g.defocus / fmaxf(fminf(fr.sx, fr.sy), 0.05f) + 4.0f + bevelReach;
  bool edgeOn, inverted, pass = false;
  float region = 1.0f;
  if (g.surround && g.clearCentre > 0.0f && g.pattern != 23) {
    // The clear centre is an ellipse 1.5 times as tall as wide. With width 1000 and clearCentre
    // 0.5, ra is 210: the picture is untouched out to about 151 pixels sideways and the glass is
    // at full strength from 273.
    const float ra = (float)g.width * g.clearCentre * 0.42f;
    const float e = sqrtf((dx / ra) * (dx / ra) + (dy / (1.5f * ra)) * (dy / (1.5f * ra)));
    if (e < 0.72f || (g.invert == 0 && dist0 > margin)) {
      pass = true;
    } else {
      region = smoothStep(0.72f, 1.3f, e);
      pass = !(region > 0.0f);
    }
    edgeOn = g.invert == 0, inverted = g.invert != 0;
  } else if (g.invert == 0) {
    pass = dist0 > margin;
    edgeOn = true, inverted = false;
  } else {
    edgeOn = false, inverted = true;
  }
  // 5. Pass-through.
  if (pass) {
    // The glow scale 0.35 equals the final 0.65 * cov + 0.35 at zero coverage, so no edge shows
    // where the early exit begins.
    facetWrite(g, x, y, outside < 1.0f ? B0 * outside : B0, 1.0f, 0.35f);
    return;
  }
  // 6. Glass constants.
  const float nd = g.refractiveIndex;
  // Fits Ac + Bc / wavelength squared, in micrometres, so that 0.34527376 gives back nd exactly.
  // For nd 1.5 and abbe 50, Bc is about 0.00523 and Ac about 1.4848. The floor of 10 stops a tiny
  // abbe from blowing up the spread.
  const float Bc = (nd - 1.0f) / fmaxf(g.abbe, 10.0f) / 1.9103887f, Ac = nd - Bc / 0.34527376f;
  // Reflectance at head-on incidence, 0.04 for an index of 1.5; the facet slope raises it below.
  const float F0 = ((nd - 1.0f) / (nd + 1.0f)) * ((nd - 1.0f) / (nd + 1.0f));
  const float frost = 0.16f * g.frost;
  // A repeatable fraction from the pixel position. It turns the sample spiral differently in
  // neighbouring pixels, trading banding for fine noise that stays still between frames.
  const float q = fracf(52.982918f * fracf(0.06711056f * fx + 0.00583715f * fy));
  const float ew = fmaxf((0.6f * g.edgeGlint + 0.6f) * 0.03f * g.size, 3.0f);
  const int n = g.samples > 1 ? g.samples : 1;
  // The radius never drops below 0.75 pixel, so sharp glass still gets antialiased facets and
  // outline.
  const float ar = fmaxf(g.defocus, 0.75f);
  // 7. Hole and lookup scale.
  float hole = 0.0f, lr = -1.0f;
  if (g.surround) {
    if (g.pattern == 7) lr = 0.8f;
    else if (g.pattern == 23) lr = 4.0f;
  } else {
    const int p = g.pattern;
    // The hole is a radius in glass units; outside surround mode these four patterns ignore
    // clearCentre.
    hole = (p == 0 || p == 2 || p == 15 || p == 23) ? 0.0f : g.size * g.clearCentre;
    const bool wide = p == 0 || p == 2 || p == 4 || p == 5 || p == 6 || p == 8 || p == 12 || p == 15 || p == 20 || p > 23;
    lr = wide ? fmaxf(0.045f * g.size, 1.5f) : 0.8f;
  }
  // Shrinks the disc used for picking facets while the outline test keeps the full one, so facet
  // borders stay crisper than the defocused edge. A negative lr means no shrinking. For a wide
  // pattern of size 400, lr is 18, and a defocus of 30 gives 0.6.
  const float lookup = lr >= 0.0f ? fminf(lr / fmaxf(g.defocus, 0.001f), 1.0f) : 1.0f;
  // 8. Aperture samples.
  Rgb sum = rgb(0.0f);
  float wsum = 0.0f, lsum = 0.0f, l2sum = 0.0f;
  int hits = 0;
  for (int j = 0; j < n; ++j) {
    // A golden-angle spiral whose square-root radius spreads the samples evenly over the disc's
    // area, with q setting its starting turn.
    const float phi = 2.3999631f * (float)j + 6.2831855f * q, rad = sqrtf(((float)j + 0.5f) / (float)n) * ar;
    const float ox = cosf(phi) * rad, oy = sinf(phi) * rad;
    float Pu, Pv, Lu, Lv;
    glassPoint(g, fr, dx + ox, dy + oy, &Pu, &Pv);
    const float d = shapeDistance(g.shape, g.size, Pu, Pv);
    // The exact comparison works because fminf hands back 1.0 itself when it caps, so the second
    // mapping is skipped.
    if (lookup == 1.0f) {
      Lu = Pu, Lv = Pv;
    } else {
      glassPoint(g, fr, dx + lookup * ox, dy + lookup * oy, &Lu, &Lv);
    }
    // Normally the glass is the shape minus the hole. Inverted, it is everything outside the shape
    // plus the hole.
    const bool onGlass = (d < 0.0f && ((Pu * Pu + Pv * Pv >= hole * hole) != inverted)) || (d >= 0.0f && inverted);
    Rgb col = B0;
    float weight = 1.0f;
    if (onGlass) {
      ++hits;
      const FacetCell cell =
          facetCell(g, Lu * g.patternCos + Lv * g.patternSin, Lv * g.patternCos - Lu * g.patternSin, j, fracf(0.618034f * (float)j + q));
      if (cell.inside) {
        float Dx, Dy;
        unrotatePattern(g, cell.offsetX, cell.offsetY, &Dx, &Dy);
        // Takes the facet's shift back to pixels by undoing glassPoint's scale and rotation; the
        // perspective divisor is left out.
        Dx *= fr.sx, Dy *= fr.sy;
        const float Px = fr.c * Dx - fr.s * Dy, Py = fr.s * Dx + fr.c * Dy;
        Rgb smp;
        bool split = false;
        float kr = 1.0f, kg = 1.0f, kb = 1.0f;
        if (g.dispersionOn) {
          // Gives each sample its own place within the colour bands. The step of 7 visits every
          // slot once when n isn't a multiple of 7, so wavelength doesn't follow the spiral
          // radius.
          const float hp = ((float)((3 + 7 * j) % n) + 0.5f) / (float)n - 0.5f;
          const float lrd = (610.0f + 100.0f * hp) / 1000.0f, lgd = (540.0f + 84.0f * hp) / 1000.0f, lbd = (462.0f + 76.0f * hp) / 1000.0f;
          const float sc = g.dispersion * 2.2f * cell.dispersionWeight;
          // Scales the shift by how far this wavelength's bending departs from that of nd. With nd
          // 1.5, abbe 50, dispersion and weight 1 and hp 0, kr is about 0.995 and kb about 1.041.
          kr = ((Ac + Bc / (lrd * lrd) - 1.0f) / (nd - 1.0f) - 1.0f) * sc + 1.0f;
          kg = ((Ac + Bc / (lgd * lgd) - 1.0f) / (nd - 1.0f) - 1.0f) * sc + 1.0f;
          kb = ((Ac + Bc / (lbd * lbd) - 1.0f) / (nd - 1.0f) - 1.0f) * sc + 1.0f;
          // Three lookups are worth it only when red and blue land more than about 0.6 pixel
          // apart; with the factors above that needs a shift of some 13 pixels.
          split = (fabsf(Px) + fabsf(Py)) * fabsf(kr - kb) > 0.6f;
        }
        if (split)
          smp = rgb(sampleThroughGlass(g, fx + kr * Px, fy + kr * Py).r, sampleThroughGlass(g, fx + kg * Px, fy + kg * Py).g,
                    sampleThroughGlass(g, fx + kb * Px, fy + kb * Py).b);
        else
          smp = sampleThroughGlass(g, fx + Px, fy + Py);
        const float ct = g.tiltCosX * g.tiltCosY / sqrtf(0.2f * cell.slope * cell.slope + 1.0f);
        const float om = 1.0f - ct, F = F0 + (1.0f - F0) * om * om * om * om * om;
        // Light crosses two faces, so the reflected share is taken off twice.
        const float T = (1.0f - frost) * (1.0f - F) * (1.0f - F) * cell.transmission *
                        (1.0f - 0.995f * g.slopeDarken * clampf(cell.slope, 0.0f, 1.0f));
        col = smp * T + cell.glint;
        // The reflection is looked up on every fourth sample and weighted by 4, which keeps its
        // average at a quarter of the cost. With a bevel on, the bevel step supplies the
        // reflection instead.
        if (g.reflection > 0.0f && g.bevel <= 0.0f && j % 4 == 0) {
          const Rgb R = sampleScene(g, g.centreX - 0.5f - 0.7f * dx - Px, g.centreY - 0.5f - 0.7f * dy - Py, true);
          const F4 tint = hsvToRgb(fracf(1.3f * (1.0f - ct) + 0.55f + 0.12f * cell.slope) * 360.0f, 0.75f, 1.0f);
          const float amount = 4.0f * g.reflection * (3.0f * F + 0.02f) * (3.0f * g.iridescence + 1.0f);
          col = col + rgb(((tint.r - 1.0f) * g.iridescence + 1.0f) * R.r, ((tint.g - 1.0f) * g.iridescence + 1.0f) * R.g,
                          ((tint.b - 1.0f) * g.iridescence + 1.0f) * R.b) *
                          amount;
        } else if (frost > 0.0f && j % 4 == 2) {
          col = col + sampleScene(g, fx - 0.55f * Px, fy - 0.55f * Py, true) * (4.0f * frost);
        }
        weight = cell.weight;
      }
      // Edge glint along the outline.
      if (edgeOn && g.edgeGlint > 0.0f && d > -ew) {
        // mm runs from 0 at the inner side of the glint band to 1 at the outline. For ew = 30 the
        // bright rim lies 3 to 6 units inside the outline, with darker lines in the first 2.1 and
        // last 1.35 units.
        const float t = d / ew + 1.0f, mm = fminf(t, 1.0f), es = 2.6f * mm * mm + 0.3f;
        const float gx = shapeDistance(g.shape, g.size, Lu + 1.0f, Lv) - d, gy = shapeDistance(g.shape, g.size, Lu, Lv + 1.0f) - d;
        float nx = fr.c * gx * g.stretchX - fr.s * gy * g.stretchY, ny = gy * fr.c * g.stretchY + gx * fr.s * g.stretchX;
        const float inv = 1.0f / sqrtf(fmaxf(nx * nx + ny * ny + 1e-8f, 1e-12f));
        nx *= inv, ny *= inv;
        const float reach = es * ew;
        Rgb G = sampleScene(g, fx + reach * nx, fy + reach * ny, true);
        if (g.dispersion > 0.0f) {
          const float kd = 1.0f + 0.1f * g.dispersion;
          G.r = sampleScene(g, fx + kd * reach * nx, fy + kd * reach * ny, true).r;
          G.b = sampleScene(g, fx + reach * nx / kd, fy + reach * ny / kd, true).b;
        }
        const float N = -(nx * g.lightX + ny * g.lightY);
        float al = (0.3f * N + 0.82f) * (1.0f - 0.1f * mm);
        if (mm < 0.07f) al *= 0.39999998f;
        if (mm > 0.955f) al *= 0.45f;
        const float rim = (mm > 0.8f && mm < 0.9f) ? (fmaxf(N, 0.0f) * 0.45f + 0.75f) * (0.5f * lumaRgb(G) + 0.18f) : 0.0f;
        const float k = fminf(2.0f * g.edgeGlint, 1.0f);
        col = rgb(col.r + (al * G.r + rim - col.r) * k, col.g + (al * G.g + rim - col.g) * k, col.b + (al * G.b + 1.03f * rim - col.b) * k);
        // Keeps the glint visible on cells whose own weight is low.
        weight = fmaxf(weight, k);
      }
    }
    const float L = lumaRgb(col);
    sum = sum + col * weight;
    wsum += weight, lsum += L * weight, l2sum += L * L * weight;
  }
  // 9. Average, haze and the highlight shoulder.
  const float W = fmaxf(wsum, 1e-5f);
  Rgb col = sum * (1.0f / W);
  float cov = (float)hits / (float)n;
  if (cov > 0.0f) {
    if (g.haze > 0.0f) {
      const float hz = g.haze * 0.25f * cov, L = lumaRgb(col);
      col = rgb(col.r + (L - col.r) * 0.4f * hz + 0.028f * hz, col.g + (L - col.g) * 0.4f * hz + 0.028f * hz,
                col.b + (L - col.b) * 0.4f * hz + 0.032f * hz);
    }
    // Full compression is reached at a quarter coverage, so a glass edge doesn't flicker between
    // two tone curves.
    col = highlightShoulder(col, fminf(4.0f * cov, 1.0f));
  }
  // 10-11. Bevel.
  if (g.bevel > 0.0f) {
    // Bevel detail fades once defocus passes 8; at 16 it is about half strength.
    const float bs = clampf(8.0f / (g.defocus + 0.01f), 0.0f, 1.0f) * g.bevel;
    const float d0 = dist0, r0 = sqrtf(u * u + v * v), bw = g.bevelWidth;
    if (d0 >= 0.0f) {
      if (d0 < bevelReach) {
        const float lu = g.lightX * fr.c + g.lightY * fr.s, lv = -g.lightX * fr.s + g.lightY * fr.c;
        // Steps along the light vector, turned into the glass plane, and shades the pixel where
        // that step lands inside the outline. The shade fades from 12 percent at the outline to
        // nothing at bevelReach.
        if (shapeDistance(g.shape, g.size, u + bevelReach * lu, v + bevelReach * lv) < 0.0f)
          col = col * (1.0f - bs * 0.12f * (1.0f - d0 / bevelReach));
      }
    } else if (r0 >= hole) {
      auto normalAt = [&](float pu, float pv, int* inside, float* nx, float* ny) {
        // The fixed sample index and fraction keep jitter out, so differences between probes come
        // from the facets alone.
        const FacetCell c = facetCell(g, pu * g.patternCos + pv * g.patternSin, pv * g.patternCos - pu * g.patternSin, 0, 0.5f);
        *inside = c.inside;
        unrotatePattern(g, c.normalX, c.normalY, nx, ny);
      };
      int iA, iB, iC;
      float nAx, nAy, nBx, nBy, nCx, nCy;
      normalAt(u, v, &iA, &nAx, &nAy);
      normalAt(u + 2.0f * bw, v, &iB, &nBx, &nBy);
      normalAt(u, v + 2.0f * bw, &iC, &nCx, &nCy);
      float gx = 0.55f * nAx, gy = 0.55f * nAy, crease = 0.0f;
      if (g.pattern != 10 && g.pattern != 13) {
        const float b = (iA == iB && iB == iC) ? 0.0f : 1.0f;
        // Compares the normal here with two probes 2 * bw away. A jump, or a change between inside
        // and outside a cell, marks a crease; gentle changes give a partial value.
        crease = fminf(3.0f * (fabsf(nCx - nAx) + fabsf(nBy - nAy) + fabsf(nBx - nAx) + fabsf(nCy - nAy) + b), 1.0f);
        if (crease > 0.0f) {
          gy = 1.5f * (nCy - nAy) + 0.3f * crease + 0.55f * nAy;
          gx += 1.5f * (nBx - nAx) + 0.8f * crease;
        }
      }
      const float rw = fmaxf(g.size * 0.022f * g.rimWidth, 2.5f * bw);
      float fk = 0.0f, ru = 0.0f, rv = 0.0f;
      if (g.rimWidth > 0.0f && d0 > -rw) {
        ru = shapeDistance(g.shape, g.size, u + bw, v) - d0, rv = shapeDistance(g.shape, g.size, u, v + bw) - d0;
        const float len = sqrtf(ru * ru + rv * rv) + 1e-5f;
        ru /= len, rv /= len;
        // fk rises from 0 at depth rw to 1 at the outline and swings the slope from the facet to
        // the outline's own direction.
        fk = smoothStep(0.0f, 1.0f, d0 / rw + 1.0f);
        gy += (1.4f * rv - gy) * fk;
        gx += (1.4f * ru - gx) * fk;
      }
      const float sxs = g.tiltSinX / fmaxf(g.tiltCosX, 0.2f) * 0.8f + gx, sys = g.tiltSinY / fmaxf(g.tiltCosY, 0.2f) * 0.8f + gy;
      float nx = fr.c * sxs - fr.s * sys, ny = fr.s * sxs + fr.c * sys, nz = 1.0f;
      const float nl = 1.0f / sqrtf(nx * nx + ny * ny + 1.0f);
      nx *= nl, ny *= nl, nz *= nl;
      // The direction to an eye 1.3 picture widths away. Both axes divide by the width so that
      // angles stay equal on a non-square picture.
      float ex = -(px - 0.5f * (float)g.width) / (1.3f * (float)g.width), ey = -(py - 0.5f * (float)g.height) / (1.3f * (float)g.width);
      float ez = 1.0f;
      const float el = 1.0f / sqrtf(ex * ex + ey * ey + 1.0f);
      ex *= el, ey *= el, ez *= el;
      const float ne = fmaxf(nx * ex + ny * ey + nz * ez, 0.0f);
      const float rx = 2.0f * ne * nx - ex, ry = 2.0f * ne * ny - ey;
      // The picture doubles as the surroundings: the reflected direction is turned into an offset
      // of up to 1.1 heights, and four taps soften it.
      const float H = (float)g.height, X = fx + 1.1f * H * rx, Y = fy + 1.1f * H * ry, sp = 0.012f * H;
      const Rgb env = (sampleScene(g, X - sp, Y, false) + sampleScene(g, X + sp, Y, false) + sampleScene(g, X, Y - sp, false) +
                       sampleScene(g, X, Y + sp, false)) *
                      0.25f;
      const float hl = (1.0f - smoothStep(0.2f, 0.3f, fabsf(ry - 0.55f * g.lightY))) *
                       (1.0f - smoothStep(0.1f, 0.17f, fabsf(rx - 0.55f * g.lightX))) * bs * g.reflection *
                       (0.5f * fk + (1.0f - nz) * 1.2f + 0.16f);
      if (fk > 0.0f) {
        const float tx = fr.c * ru * g.stretchX - fr.s * rv * g.stretchY, ty = fr.s * ru * g.stretchX + fr.c * rv * g.stretchY;
        // The rim shows the picture from five rim widths across the glass, against the outward
        // direction, as a thick rounded edge would.
        col = blendTo(col, sampleScene(g, fx - 5.0f * rw * tx, fy - 5.0f * rw * ty, true), 0.85f * fk);
      }
      const float mix = (0.5f * (1.0f - nz) + 0.06f + 0.3f * fk + 0.35f * crease) * bs * g.reflection;
      const float w = clampf(mix, 0.0f, 1.0f);
      col = rgb(col.r * (1.0f - w) + env.r * w + hl, col.g * (1.0f - w) + env.g * w + hl, col.b * (1.0f - w) + env.b * w + 1.03f * hl);
      if (d0 > -1.2f * bw) col = col * (1.0f - 0.35f * bs);
      if (hole > 2.0f && r0 < 1.5f * bw + hole) col = col + 0.2f * bs;
    }
  }
  // 12. Finish.
  if (region < 1.0f) {
    // Coverage is scaled along with the colour so that the mask and glow fade out with the glass.
    col = blendTo(B0, col, region);
    cov *= region;
  }
  float mask = 1.0f;
  if (cov > 0.0f && g.defocus > 6.0f && !(g.surround && g.pattern == 23)) {
    // The spread of sample brightness; the inner fmaxf absorbs rounding that would make the
    // variance negative.
    const float mean = lsum / W, sigma = sqrtf(fmaxf(l2sum / W - mean * mean, 0.0f));
    // Lowers the mask where a wide defocus averaged very different samples. It can't fall below
    // 0.55; at defocus 11 the lowest is 0.775.
    mask = 1.0f - fminf((g.defocus - 6.0f) / 10.0f, 1.0f) * 0.45f * fminf(3.0f * cov, 1.0f) * ramp01((sigma - 0.02f) / 0.06f);
  }
  if (outside < 1.0f) col = col * outside;
  facetWrite(g, x, y, col, mask, 0.65f * cov + 0.35f);
}

LUME_KERNEL(k_facet, lume::extra::FacetArgs) { facetPixel(x, y, a); }

}  // namespace extra
}  // namespace lume
