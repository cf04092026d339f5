// Control values for the looks' tests: the defaults with overrides by key, and
// the values a preset leaves when it is chosen.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "runtime/ctx.h"
#include "runtime/look.h"

namespace lume_test {

using KeyValues = std::initializer_list<std::pair<const char*, double>>;

// Control values at their defaults, with overrides by key; an unknown key fails the test.
inline lume::Params paramsByKey(const lume::LookDescriptor& d, KeyValues overrides = {}) {
  lume::Params p = lume::defaultParams(d);
  for (const auto& [key, v] : overrides) {
    const int32_t i = lume::paramIndex(d, key);
    EXPECT_GE(i, 0) << key;
    if (i >= 0) p.values[(size_t)i] = v;
  }
  return p;
}

// Control values after choosing a preset: every default, then its overrides.
inline lume::Params presetParams(const lume::LookDescriptor& d, const lume::Preset& preset) {
  lume::Params p = lume::defaultParams(d);
  for (const auto& [i, v] : preset.values) p.values[(size_t)i] = v;
  return p;
}

// The preset of that name; a missing one fails the test and gives the first.
inline const lume::Preset& presetNamed(const lume::LookDescriptor& d, const std::string& name) {
  for (const lume::Preset& p : d.presets)
    if (p.name == name) return p;
  ADD_FAILURE() << "no preset " << name;
  return d.presets.front();
}

}  // namespace lume_test
