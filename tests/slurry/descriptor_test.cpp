/*
 * Pins the descriptor of the SLURRY look to a hand-written table of its controls, then checks its
 * presets and its frame count. The first test walks the table and the descriptor's params by one
 * shared index, so a control that is moved, renamed or given another range fails at its own row.
 * Presets address controls by that same index, and the second test holds their values inside the
 * ranges the descriptor declares. The last test fills a Params from the descriptor's defaults and
 * varies only the memory entry before asking for the frame count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "looks/slurry/slurry.h"

namespace {

using lume::LookDescriptor;
using lume::ParamSpec;

struct ControlRow {
  const char* key;
  const char* label;
  // In the table, rows of kind 3 are the ones with choices, and their range ends at choices - 1:
  // blockSize has 5 choices and runs from 0 to 4.
  int kind;
  double def, lo, hi;
  const char* group;
  // Only the number of choices is compared per row; 0 means the control must have no list.
  int choices;
};

// Descriptor order is the host's control numbering (from 3) and the Params index.
const ControlRow kControls[] = {
    {"intensity", "Intensity", 3, 1, 0, 2, "Basics", 3},
    {"motionStrength", "Push", 0, 1, 0, 3, "Flow", 0},
    {"blockSize", "Block Size", 3, 2, 0, 4, "Compression", 5},
    {"searchRange", "Motion Search (px)", 0, 24, 2, 96, "Compression", 0},
    {"coherence", "Flow Unity", 0, 0.4, 0, 1, "Compression", 0},
    {"blocky", "Block Hardness", 0, 0.7, 0, 1, "Compression", 0},
    {"drift", "Self Flow", 0, 0, 0, 2, "Flow", 0},
    {"driftSize", "Flow Scale (px)", 0, 240, 20, 1000, "Flow", 0},
    {"driftLean", "Flow Tilt (down/up)", 0, 0, -1, 1, "Flow", 0},
    {"memory", "Hold Old Image (frames)", 1, 12, 1, 60, "Timing", 0},
    {"returns", "Recovery", 0, 0.03, 0, 0.5, "Timing", 0},
    {"heal", "Patch Repair", 0, 0, 0, 1, "Timing", 0},
    {"shards", "Crack", 0, 0, 0, 1, "Damage", 0},
    {"drip", "Run Down", 0, 0, 0, 1, "Damage", 0},
    {"dripWidth", "Run Width (px)", 0, 8, 1, 96, "Damage", 0},
    {"holes", "Punch-Through", 0, 0, 0, 1, "Damage", 0},
    {"holeGrowth", "Punch Spread", 0, 0.3, 0, 1, "Damage", 0},
    {"holeFill", "Punch Shows", 3, 0, 0, 2, "Damage", 3},
    {"bitErrors", "Stream Faults", 0, 0, 0, 1, "Compression", 0},
    {"colErrors", "Chroma Faults", 0, 0, 0, 1, "Compression", 0},
    {"where", "Affect", 3, 0, 0, 4, "Area", 5},
    {"zoneThreshold", "Area Threshold", 0, 0.5, 0, 1, "Area", 0},
    {"zoneSoftness", "Area Softness", 0, 0.15, 0, 0.5, "Area", 0},
    {"zoneInvert", "Invert Area", 2, 0, 0, 1, "Area", 0},
    {"blend", "Composite Mode", 3, 0, 0, 3, "Composite", 4},
    {"mirror", "Mirror", 3, 0, 0, 3, "Output", 4},
    {"colourSplit", "RGB Offset (px)", 0, 0, 0, 60, "Output", 0},
    {"splitDir", "RGB Offset Angle", 0, 0, -180, 180, "Output", 0},
    {"posterize", "Posterise (0 = off)", 1, 0, 0, 32, "Output", 0},
    {"mix", "Mix", 0, 1, 0, 1, "Output", 0},
};

TEST(SlurryDescriptor, IdentityAndControlsInOrder) {
  const LookDescriptor& d = lume::slurryDescriptor();
  // Compares addresses, so both calls must return the same object and not merely equal ones.
  EXPECT_EQ(&d, &lume::slurryDescriptor());
  EXPECT_EQ(d.id, "com.tandrellfx.slurry");
  EXPECT_EQ(d.title, "TANDRELL FX SLURRY v5.2");
  EXPECT_EQ(d.description,
            "Datamosh without exports: motion found in your clip pushes the previous picture around, as if the video "
            "stream lost its keyframe.");
  EXPECT_TRUE(d.needsOtherFrames);
  ASSERT_TRUE(d.render);
  ASSERT_TRUE(d.framesNeeded);
  // Stops the test here on a mismatch, because the loop below would otherwise read past the 30
  // rows of kControls.
  ASSERT_EQ(d.params.size(), 30u);
  for (size_t i = 0; i < d.params.size(); ++i) {
    const ParamSpec& s = d.params[i];
    const ControlRow& r = kControls[i];
    SCOPED_TRACE(r.key);
    EXPECT_EQ(s.key, r.key);
    EXPECT_EQ(s.label, r.label);
    EXPECT_EQ(s.kind, r.kind);
    EXPECT_DOUBLE_EQ(s.defaultValue, r.def);
    EXPECT_DOUBLE_EQ(s.minValue, r.lo);
    EXPECT_DOUBLE_EQ(s.maxValue, r.hi);
    EXPECT_EQ(s.group, r.group);
    EXPECT_EQ((int)s.choices.size(), r.choices);
    EXPECT_EQ(s.flags, 0);
    EXPECT_TRUE(s.defaultText.empty());
  }
  // The table holds only counts, so one label from each of three lists is checked here to catch
  // reordered choices.
  EXPECT_EQ(d.params[lume::kSlBlockSize].choices[4], "64 px");
  EXPECT_EQ(d.params[lume::kSlWhere].choices[3], "Wandering patches");
  EXPECT_EQ(d.params[lume::kSlHoleFill].choices[2], "Inverted");

  // Exactly five controls explain themselves.
  std::set<std::string> helped;
  // Collecting every key with help text makes an unexpected extra fail as well as a missing one.
  for (const ParamSpec& s : d.params)
    if (!s.help.empty()) helped.insert(s.key);
  EXPECT_EQ(helped, (std::set<std::string>{"motionStrength", "blocky", "drift", "memory", "heal"}));
  EXPECT_EQ(d.params[lume::kSlBlocky].help, "0 = soft painterly smear, 1 = crisp square blocks.");
  EXPECT_EQ(d.params[lume::kSlMemory].help, "Frames the old image is kept around. Higher costs render time.");

  // Groups in the order of their first control.
  std::vector<std::string> groups;
  // A group's controls need not be adjacent: Flow starts at index 1 and returns at index 6, after
  // Compression. The search therefore covers all groups found so far, not just the last.
  for (const ParamSpec& s : d.params)
    if (std::find(groups.begin(), groups.end(), s.group) == groups.end()) groups.push_back(s.group);
  EXPECT_EQ(groups, (std::vector<std::string>{"Basics", "Flow", "Compression", "Timing", "Damage", "Area",
                                              "Composite", "Output"}));
}

TEST(SlurryDescriptor, PresetsNameControlsByIndex) {
  const LookDescriptor& d = lume::slurryDescriptor();
  const char* names[] = {"Oil Slick", "Watercolour Run", "Tile Trade",     "Afterimage", "Sherbet", "Crumble",
                         "Candle Wax", "Buffering",      "Static Monsoon", "X-Ray Wake", "Seep",    "Ice Slide"};
  // Guards the fixed loop of 12, which indexes both names and presets.
  ASSERT_EQ(d.presets.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(d.presets[i].name, names[i]);
    EXPECT_TRUE(d.presets[i].texts.empty());
    for (auto [idx, v] : d.presets[i].values) {
      // Both bounds are fatal checks because idx is used to index params right after them.
      ASSERT_GE(idx, 0);
      ASSERT_LT(idx, 30);
      EXPECT_GE(v, d.params[idx].minValue) << names[i] << " " << d.params[idx].key;
      EXPECT_LE(v, d.params[idx].maxValue) << names[i] << " " << d.params[idx].key;
    }
  }
  // "Watercolour Run" also mirrors left to right.
  const auto& wr = d.presets[1].values;
  // Vector equality also compares order and length, so reordering or adding an entry in this
  // preset fails.
  const std::vector<std::pair<int32_t, double>> want = {{lume::kSlBlocky, 0},  {lume::kSlCoherence, 0.9},
                                                        {lume::kSlDrift, 0.6}, {lume::kSlMemory, 20},
                                                        {lume::kSlReturns, 0.02}, {lume::kSlMirror, 1}};
  EXPECT_EQ(wr, want);
  const auto& seep = d.presets[10].values;
  EXPECT_EQ(seep.back(), (std::pair<int32_t, double>{lume::kSlMemory, 14}));
  EXPECT_EQ(seep[2], (std::pair<int32_t, double>{lume::kSlHoleFill, 2}));
}

TEST(SlurryDescriptor, FramesNeededIsTheMemory) {
  lume::Params p;
  // Values are pushed in descriptor order, which lets the kSl constants index Params as they do
  // params.
  for (const ParamSpec& s : lume::slurryDescriptor().params) p.values.push_back(s.defaultValue);
  EXPECT_EQ(lume::slurryFramesNeeded(p), 12);
  p.values[lume::kSlMemory] = 30.4;
  EXPECT_EQ(lume::slurryFramesNeeded(p), 30);
  // Zero lies below the control's minimum of 1, and the result is raised to 1.
  p.values[lume::kSlMemory] = 0;
  EXPECT_EQ(lume::slurryFramesNeeded(p), 1);
  p.values[lume::kSlMemory] = std::nan("");  // not finite: the default
  EXPECT_EQ(lume::slurryFramesNeeded(p), 12);
  // Leaves indices 0 to 4, while memory sits at index 9. The NaN set above is dropped too, so this
  // 12 comes from the missing entry alone.
  p.values.resize(5);  // missing: the default
  EXPECT_EQ(lume::slurryFramesNeeded(p), 12);
}

}  // namespace
