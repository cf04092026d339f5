// Colour helpers of the kernel families: a hue rotation about the grey axis.
#pragma once

#include "kernels/pixel.h"

namespace lume {
namespace extra {

// The colour turned about the (1, 1, 1) axis by `turns` whole turns, each
// channel clamped to [0, 1]: grey stays grey, a third of a turn takes red to green.
LUME_FN F4 hueRotate(float r, float g, float b, float turns) {
  const float th = 6.2831855f * turns, c = cosf(th), s = sinf(th);
  const float k = (1.0f - c) / 3.0f, e = s * 0.57735026f;
  return f4(clampf((c + k) * r + (k - e) * g + (k + e) * b, 0.0f, 1.0f), clampf((k + e) * r + (c + k) * g + (k - e) * b, 0.0f, 1.0f),
            clampf((k - e) * r + (k + e) * g + (c + k) * b, 0.0f, 1.0f), 1.0f);
}

}  // namespace extra
}  // namespace lume
