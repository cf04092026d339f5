// Checks every look's descriptor test makes the same way: each control against
// the look's table of controls, the groups in the order the host shows them,
// and presets that fit the controls they name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "runtime/look.h"

namespace lume_test {

// One control as a look's table lists it. Kinds: 0 float, 1 integer,
// 2 checkbox, 3 popup, 4 text.
struct ControlRow {
  const char *key, *label;
  int kind;
  double def, lo, hi;
  const char* group;
};

// What a look's descriptor says of itself.
struct Identity {
  const char* id;
  const char* title;
  const char* description;  // null: not checked here
  bool needsOtherFrames;    // and so has a frames-needed count
};

// The getter gives one descriptor, every time, with that identity and a render.
inline void expectIdentity(const lume::LookDescriptor& (*getter)(), const Identity& want) {
  const lume::LookDescriptor& d = getter();
  EXPECT_EQ(&d, &getter());
  EXPECT_EQ(d.id, want.id);
  EXPECT_EQ(d.title, want.title);
  if (want.description) {
    EXPECT_EQ(d.description, want.description);
  }
  EXPECT_EQ(d.needsOtherFrames, want.needsOtherFrames);
  EXPECT_TRUE((bool)d.render);
  EXPECT_EQ((bool)d.framesNeeded, want.needsOtherFrames);
}

// The control as its row lists it, a host control that may vary (no flags). A
// popup offers hi + 1 choices and defaults to one of them, any other kind offers
// none; only a text control has a default text.
inline void expectControl(const lume::ParamSpec& s, const ControlRow& r) {
  EXPECT_EQ(s.key, r.key);
  EXPECT_EQ(s.label, r.label);
  EXPECT_EQ(s.group, r.group);
  EXPECT_EQ(s.kind, r.kind);
  // The default and the range exactly as the table gives them.
  using Numbers = std::array<double, 3>;
  EXPECT_EQ((Numbers{s.defaultValue, s.minValue, s.maxValue}), (Numbers{r.def, r.lo, r.hi}));
  EXPECT_EQ(s.flags, 0);
  if (s.kind == lume::kParamPopup) {
    EXPECT_EQ(s.choices.size(), (size_t)r.hi + 1);
    EXPECT_GE(s.defaultValue, 0);
    EXPECT_LT(s.defaultValue, (double)s.choices.size());
  } else {
    EXPECT_TRUE(s.choices.empty());
  }
  if (s.kind != lume::kParamText) {
    EXPECT_EQ(s.defaultText, "");
  }
}

// The descriptor's controls are the table's, in table order.
template <size_t N>
void expectControlsFollow(const lume::LookDescriptor& d, const ControlRow (&rows)[N]) {
  ASSERT_EQ(d.params.size(), N);
  for (size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(rows[i].key);
    expectControl(d.params[i], rows[i]);
  }
}

// The control groups in the order of their first control, as the host shows them.
inline std::vector<std::string> groupsInOrder(const lume::LookDescriptor& d) {
  std::vector<std::string> order;
  for (const lume::ParamSpec& s : d.params)
    if (std::find(order.begin(), order.end(), s.group) == order.end()) order.push_back(s.group);
  return order;
}

// Every value the preset sets names a control once and lies in its range;
// every text it sets names a text control once.
inline void expectPresetFitsControls(const lume::LookDescriptor& d, const lume::Preset& p) {
  SCOPED_TRACE(p.name);
  std::set<int32_t> seen;
  for (const auto& [index, value] : p.values) {
    ASSERT_GE(index, 0);
    ASSERT_LT((size_t)index, d.params.size());
    const lume::ParamSpec& s = d.params[(size_t)index];
    EXPECT_TRUE(seen.insert(index).second) << "listed twice: " << s.key;
    EXPECT_GE(value, s.minValue) << s.key;
    EXPECT_LE(value, s.maxValue) << s.key;
  }
  std::set<int32_t> texts;
  for (const auto& [index, text] : p.texts) {
    ASSERT_GE(index, 0);
    ASSERT_LT((size_t)index, d.params.size());
    EXPECT_EQ(d.params[(size_t)index].kind, lume::kParamText) << d.params[(size_t)index].key;
    EXPECT_TRUE(texts.insert(index).second) << "text listed twice: " << d.params[(size_t)index].key;
  }
}

}  // namespace lume_test
