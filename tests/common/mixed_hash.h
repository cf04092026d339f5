// A well-spread hash of a number, for test pictures whose values look
// random and are the same on every run.
#pragma once

#include <cstdint>

namespace lume_test {

inline uint32_t mixed(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352du;
  v ^= v >> 15;
  v *= 0x846ca68bu;
  return v ^ (v >> 16);
}

}  // namespace lume_test
