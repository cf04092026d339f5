/*
 * Checks the builder functions for look parameters by comparing the kind, default, range and texts
 * of each ParamSpec they return. Every kind of parameter keeps its numbers in the same fields, so
 * a checkbox is 0 or 1 and a popup is an index from 0 to its last choice. A LookDescriptor holds
 * such specs in `params`, where paramIndex finds them by key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/look.h"

namespace {

// Covers the fields for which these builders take no argument.
void expectPlain(const lume::ParamSpec& p) {
  EXPECT_EQ(p.flags, 0);
  EXPECT_TRUE(p.defaultText.empty());
}

}  // namespace

TEST(LookBuilders, PopupTakesOverItsChoices) {
  std::vector<std::string> choices{"A", "B", "C"};
  // `choices` is passed without std::move and still ends up empty, so a caller that needs the list
  // afterwards has to copy it first. Three choices give a maximum index of 2.
  const lume::ParamSpec p = lume::makePopupParam("shape", "Shape", 2, choices, "Main", "Which shape.");
  EXPECT_EQ(p.kind, lume::kParamPopup);
  EXPECT_EQ(p.defaultValue, 2.0);
  EXPECT_EQ(p.minValue, 0.0);
  EXPECT_EQ(p.maxValue, 2.0);
  EXPECT_EQ(p.choices, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(choices.empty()) << "the caller's list is moved out";
  EXPECT_EQ(p.key, "shape");
  EXPECT_EQ(p.label, "Shape");
  EXPECT_EQ(p.group, "Main");
  EXPECT_EQ(p.help, "Which shape.");
  expectPlain(p);

  std::vector<std::string> two{"Off", "On"};
  // This builder takes neither a default nor a help text: the first choice is selected and the
  // help stays empty.
  const lume::ParamSpec c = lume::makeChoiceParam("mode", "Mode", two, "Basics");
  EXPECT_EQ(c.kind, lume::kParamPopup);
  EXPECT_EQ(c.defaultValue, 0.0);
  EXPECT_EQ(c.maxValue, 1.0);
  EXPECT_TRUE(c.help.empty());
  EXPECT_TRUE(two.empty());
  expectPlain(c);
}

TEST(LookBuilders, NumbersAreStoredAsGiven) {
  const lume::ParamSpec off = lume::makeCheckboxParam("invert", "Invert", false, "Output", "");
  EXPECT_EQ(off.kind, lume::kParamCheckbox);
  EXPECT_EQ(off.defaultValue, 0.0);
  EXPECT_EQ(off.minValue, 0.0);
  EXPECT_EQ(off.maxValue, 1.0);
  EXPECT_EQ(lume::makeCheckboxParam("k", "L", true, "G", "").defaultValue, 1.0);
  expectPlain(off);

  const lume::ParamSpec i = lume::makeIntParam("count", "Count", 5, -3, 40, "Basics", "How many.");
  EXPECT_EQ(i.kind, lume::kParamInt);
  EXPECT_EQ(i.defaultValue, 5.0);
  EXPECT_EQ(i.minValue, -3.0);
  EXPECT_EQ(i.maxValue, 40.0);
  EXPECT_EQ(i.help, "How many.");
  expectPlain(i);

  const lume::ParamSpec f = lume::makeFloatParamHelp("mix", "Mix", 0.75, 0, 1, "Output", "Blend.");
  EXPECT_EQ(f.kind, lume::kParamFloat);
  EXPECT_EQ(f.defaultValue, 0.75);
  EXPECT_EQ(f.maxValue, 1.0);
  EXPECT_EQ(f.help, "Blend.");
  EXPECT_TRUE(f.choices.empty());

  const lume::ParamSpec plain = lume::makeFloatParam("gain", "Gain", 2.5, -1, 8, "Main");
  EXPECT_EQ(plain.minValue, -1.0);
  EXPECT_EQ(plain.maxValue, 8.0);
  EXPECT_TRUE(plain.help.empty());

  // The two numbers are the default and the maximum; the minimum is fixed at 0.
  const lume::ParamSpec z = lume::makeFloatParamFromZero("melt", "Melt", 0.3, 4, "Main", "Melt amount.");
  EXPECT_EQ(z.minValue, 0.0);
  EXPECT_EQ(z.maxValue, 4.0);
  EXPECT_EQ(z.defaultValue, 0.3);
  EXPECT_EQ(z.help, "Melt amount.");
  expectPlain(z);

  // Values are not validated: a default beyond the range is kept.
  EXPECT_EQ(lume::makeFloatParam("k", "L", 9, 0, 1, "G").defaultValue, 9.0);
}

TEST(LookDescriptor, DefaultsAndResizedControlsAreEmpty) {
  lume::LookDescriptor d;
  EXPECT_TRUE(d.id.empty());
  EXPECT_FALSE(d.needsOtherFrames);
  EXPECT_FALSE(d.render);
  EXPECT_FALSE(d.framesNeeded) << "no frames-needed function: the host glue takes 1";
  // Growing the list creates blank specs. A slot that is not filled afterwards stays a float
  // parameter with the range 0 to 0 and an empty key.
  d.params.resize(3);
  for (const lume::ParamSpec& p : d.params) {
    EXPECT_EQ(p.kind, lume::kParamFloat);
    EXPECT_EQ(p.defaultValue, 0.0);
    EXPECT_EQ(p.minValue, 0.0);
    EXPECT_EQ(p.maxValue, 0.0);
    EXPECT_EQ(p.flags, 0);
    EXPECT_TRUE(p.key.empty());
  }
  d.params[1] = lume::makeIntParam("n", "N", 1, 0, 9, "Basics", "");
  EXPECT_EQ(lume::paramIndex(d, "n"), 1);
  // An unknown key gives -1, so the result has to be checked before it is used as an index into
  // params.
  EXPECT_EQ(lume::paramIndex(d, "absent"), -1);
}
