/*
 * Checks how a look's controls are laid out as host parameters and how host values come back as
 * look values. Two numberings meet throughout: a control's index in the look's descriptor and its
 * position in the host's parameter list, joined by the table's hostIndex. The first tests pin that
 * layout, and the later ones send values through it as parameter records, as plain value lists and
 * as presets written back into the records. The literal positions used later, such as 4 for mode
 * or 13 for gain, hold only while the layout stays as the first test expects.
 */
#include <cmath>
#include <limits>

#include "tests/ae_glue/glue_test.h"

using namespace tandrell;

TEST(ParameterTable, GroupsInOrderOfFirstControlWithEveryMarkerNumbered) {
  const ParameterTable& t = paramTable();
  struct Entry {
    // Kind 1 opens a group, 0 is a control and 2 closes a group; markers carry index -1 because no
    // descriptor control stands behind them.
    int kind, index;
    const char* group;
  };
  // Control 7 joins the already open Main and control 6 joins Extras, so descriptor order is not
  // host order. Notes has no host control, yet its two markers still take up positions.
  const Entry expect[] = {{1, -1, "Main"},   {0, 0, "Main"},   {0, 1, "Main"},    {0, 7, "Main"},
                          {2, -1, "Main"},   {1, -1, "Extras"}, {0, 2, "Extras"},  {0, 6, "Extras"},
                          {2, -1, "Extras"}, {1, -1, "Basics"}, {0, 3, "Basics"},  {2, -1, "Basics"},
                          {1, -1, "Notes"},  {2, -1, "Notes"}};
  // An assert, since the loop below would index past the expected array if the table had grown.
  ASSERT_EQ(t.entries.size(), std::size(expect));
  for (size_t i = 0; i < t.entries.size(); ++i) {
    EXPECT_EQ(t.entries[i].kind, expect[i].kind) << i;
    EXPECT_EQ(t.entries[i].index, expect[i].index) << i;
    EXPECT_EQ(t.entries[i].group, expect[i].group) << i;
  }
  // Three parameters (input layer, preset, quality) precede the table, so an entry's host index is
  // its position plus 3: control 2 is entry 6 and lands on 9. Controls 4 and 5 have no host
  // control and hold -1.
  EXPECT_EQ(t.hostIndex, (std::vector<int32_t>{4, 5, 9, 13, -1, -1, 10, 6}));
  // The 3 leading parameters plus the 14 table entries, markers included.
  EXPECT_EQ(effectParamCount(), 17);
  EXPECT_EQ(transitionParamCount(), 26);
}

TEST(ParameterTable, KindsChoiceCountsAndPremiereShapes) {
  struct Case {
    int index, kind, choices;
  };
  // Kind 5 is a group marker and 4 a popup, the one kind with a choice count. The input layer at 0
  // and the indices outside the list, 17 and -1, give kind 0.
  const Case cases[] = {{0, 0, 0}, {1, 4, 4}, {2, 4, 5}, {3, 5, 0}, {4, 4, 2},  {5, 2, 0},
                        {6, 1, 0}, {9, 3, 0}, {7, 5, 0}, {16, 5, 0}, {17, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(hostParamKind(c.index), c.kind) << c.index;
    EXPECT_EQ(popupChoiceCount(c.index), c.choices) << c.index;
    EXPECT_EQ(hostParamChoiceCount(c.index), c.choices) << c.index;
  }
  struct Shape {
    int index, kind;
    double mn, mx, def;
  };
  // Look controls sit nine places later here than in the effect: mode moves from 4 to 13, reach
  // from 5 to 14. A popup's range counts from 0, so mode's two choices give a maximum of 1. Index
  // 26 is one past the end and gives an all-zero shape.
  const Shape shapes[] = {{1, 5, 0, 0, 0},   {2, 6, 0, 0, 0},     {3, 1, 0, 100, 0},  {4, 1, 0.1, 0.9, 0.5},
                          {5, 1, 0, 1, 0.2}, {6, 1, 0, 0.9, 0.2}, {7, 1, 0.5, 3, 1.5}, {8, 4, 0, 2, 0},
                          {9, 5, 0, 0, 0},   {10, 4, 0, 3, 0},    {11, 4, 0, 4, 0},   {12, 5, 0, 0, 0},
                          {13, 4, 0, 1, 0},  {14, 2, 1, 8, 3},    {18, 3, 0, 1, 0},   {26, 0, 0, 0, 0},
                          {0, 0, 0, 0, 0}};
  for (const Shape& s : shapes) {
    const ParamShape p = expectedParamShape(s.index);
    EXPECT_EQ(p.kind, s.kind) << s.index;
    EXPECT_DOUBLE_EQ(p.minimum, s.mn) << s.index;
    EXPECT_DOUBLE_EQ(p.maximum, s.mx) << s.index;
    EXPECT_DOUBLE_EQ(p.dephault, s.def) << s.index;
  }
}

TEST(ParameterTable, JoinedChoicesEscapeBarsAndMinusBrackets) {
  // The bar separates choices, so one inside a name becomes a slash. A bracket changes only when a
  // minus follows it, so the lone "(" stays, and the empty choice shows as two adjacent bars.
  EXPECT_EQ(joinChoices({"a|b", "(-1)", "(", "", "x"}), "a/b|[-1)|(||x");
  EXPECT_EQ(joinChoices({}), "");
}

TEST(ParameterValues, ValueListsAndParameterArraysFallBackToDefaults) {
  int quality = -1;
  // Two values reach only host indices 0 and 1, neither of them a look control. The missing
  // quality reads as 0 and overwrites the -1.
  lume::Params p = paramsFromValues({0.0, 3.0}, &quality);
  EXPECT_EQ(quality, 0);
  EXPECT_EQ(p.values, defaultParams().values);
  EXPECT_EQ(p.texts[4], "probe");

  std::vector<double> values((size_t)effectParamCount(), 0.0);
  values[2] = 3;
  values[5] = 6;  // reach
  p = paramsFromValues(values, &quality);
  EXPECT_EQ(quality, 3);
  EXPECT_EQ(p.values[1], 6.0);
  EXPECT_EQ(p.values[5], 0.5);  // no host control: its default

  std::vector<PF_ParamDef> defs((size_t)effectParamCount());
  // Only the two entries filled in below are non-null; the remaining controls must come out at
  // their defaults.
  std::vector<PF_ParamDef*> ptrs((size_t)effectParamCount(), nullptr);
  defs[4].u.pd.value = 2;  // mode popup, counted from 1
  ptrs[4] = &defs[4];
  defs[9].u.bd.value = 5;  // checkbox, any non-zero is on
  ptrs[9] = &defs[9];
  p = paramsFromParamDefs(ptrs.data());
  EXPECT_EQ(p.values[0], 1.0);
  EXPECT_EQ(p.values[2], 1.0);
  EXPECT_EQ(p.values[1], 3.0);  // null entry: default
}

namespace {

struct PresetHost {
  std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>((size_t)effectParamCount());
  // Points into defs, so defs must not be resized, and a copy of this struct would still point at
  // the original's records.
  std::vector<PF_ParamDef*> ptrs;
  PF_OutData out{};
  PresetHost() {
    for (PF_ParamDef& d : defs) ptrs.push_back(&d);
  }
  // Acts as the host does when the preset popup at index 1 changes: the record already holds the
  // new choice, counted from 1, when the callback runs.
  void choose(int lookValue) {
    defs[1].u.pd.value = lookValue;
    PF_UserChangedParamExtra e{1};
    UserChangedParam(&out, ptrs.data(), &e);
  }
};

}  // namespace

TEST(Presets, ResetEveryControlThenApplyAndClampPopups) {
  PresetHost h;
  h.defs[13].u.fs_d.value = 0.2;  // gain changed by the user
  h.defs[10].u.fs_d.value = 2.0;  // steady
  h.choose(2);                    // "Echo": mode 0, reach 5, gain 1.5
  EXPECT_EQ(h.defs[4].u.pd.value, 1);
  EXPECT_EQ(h.defs[5].u.sd.value, 5);
  EXPECT_DOUBLE_EQ(h.defs[13].u.fs_d.value, 1.5);
  EXPECT_DOUBLE_EQ(h.defs[10].u.fs_d.value, 0.1);  // back to its default
  EXPECT_EQ(h.defs[5].uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_TRUE(h.out.out_flags & PF_OutFlag_FORCE_RERENDER);

  // Mode 7 is clamped to the last choice, 1 counted from 0, which the record stores as 2.
  h.choose(4);  // "Wild": mode 7 on a two-choice popup
  EXPECT_EQ(h.defs[4].u.pd.value, 2);
  EXPECT_EQ(h.defs[5].u.sd.value, 2);

  h.choose(9);  // past the last preset: every control to its default
  EXPECT_EQ(h.defs[5].u.sd.value, 3);
  EXPECT_EQ(h.defs[4].u.pd.value, 1);

  h.defs[5].u.sd.value = 8;
  // The earlier choices left the rerender flag set; clearing it lets the check below show that
  // "Custom" requests nothing.
  h.out.out_flags = 0;
  h.choose(1);  // "Custom" changes nothing
  EXPECT_EQ(h.defs[5].u.sd.value, 8);
  EXPECT_EQ(h.out.out_flags, 0);
  // Neither a change to another parameter nor a null extra may apply a preset, so reach keeps its
  // 8.
  PF_UserChangedParamExtra other{5};
  UserChangedParam(&h.out, h.ptrs.data(), &other);
  UserChangedParam(&h.out, h.ptrs.data(), nullptr);
  EXPECT_EQ(h.defs[5].u.sd.value, 8);
}

TEST(ParameterValues, EveryControlReachesTheLookInsideItsDeclaredRange) {
  const lume::LookDescriptor& d = testLook();
  struct Case {
    int control;  // descriptor index
    double in, out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Infinities and values out of range go to the nearer end, while NaN, which has no nearer end,
  // takes the control's default. Mode rounds to a whole choice, so 0.6 gives 1.
  const Case cases[] = {
      {3, 1e30, 2.0},  {3, -inf, 0.0},   {3, 0.5, 0.5},  {3, std::nan(""), 1.0},  // gain [0, 2], default 1
      {1, 1e9, 8.0},   {1, -5, 1.0},     {1, 4, 4.0},                             // reach [1, 8]
      {0, 7, 1.0},     {0, -1, 0.0},     {0, 0.6, 1.0},  {0, std::nan(""), 0.0},  // mode: two choices
      {2, 5, 1.0},     {2, 0, 0.0},                                               // checkbox
      {6, -inf, -2.7}, {6, inf, 3.0},                                             // steady [-2.7, 3]
      {7, -inf, 0.0},  {7, 1e30, 1.0},                                            // mix [0, 1]
  };
  for (const Case& c : cases) EXPECT_EQ(controlValue(d.params[(size_t)c.control], c.in), c.out) << c.control << " " << c.in;

  // Both ways in: the host's parameter records and Premiere Pro's value lists.
  std::vector<PF_ParamDef> defs((size_t)effectParamCount());
  std::vector<PF_ParamDef*> ptrs;
  for (PF_ParamDef& def : defs) ptrs.push_back(&def);
  defs[4].u.pd.value = 9;             // mode
  defs[5].u.sd.value = 1000000000;    // reach
  defs[13].u.fs_d.value = 1e30;       // gain
  defs[6].u.fs_d.value = -inf;        // mix
  defs[10].u.fs_d.value = std::nan(""); // steady
  const lume::Params p = paramsFromParamDefs(ptrs.data());
  // In descriptor order: mode 9 and reach 1000000000 stop at their last values 1 and 8, the zeroed
  // checkbox is off, gain stops at 2, steady's NaN gives its default 0.1 and mix stops at 0.
  // Controls 4 and 5 have no host value and keep 0 and 0.5.
  EXPECT_EQ(p.values, (std::vector<double>{1, 8, 0, 2, 0, 0.5, 0.1, 0}));
  // Value lists count popup choices from 0 where the records count from 1, but 9 is past the end
  // either way, so both routes must give the same result.
  std::vector<double> values((size_t)effectParamCount(), 0.0);
  values[4] = 9;
  values[5] = 1e9;
  values[13] = 1e30;
  values[6] = -inf;
  values[10] = std::nan("");
  int quality = 0;
  EXPECT_EQ(paramsFromValues(values, &quality).values, (std::vector<double>{1, 8, 0, 2, 0, 0.5, 0.1, 0}));
}
