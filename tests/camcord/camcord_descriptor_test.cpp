// The CAMCORD descriptor: identity, the control table, popups, help texts,
// presets and the frames-needed count.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "camcord_test_util.h"
#include "common/descriptor_checks.h"

using lume::camcordDescriptor;

namespace {

// The control table, in descriptor order.
const lume_test::ControlRow kRows[] = {
    {"intensity", "Intensity", 3, 1, 0, 2, "Basics"},
    {"format", "Frame Shape", 3, 0, 0, 1, "Camera Body"},
    {"lines", "Vertical Lines", 1, 480, 72, 1080, "Camera Body"},
    {"fpsLimit", "Frame Rate", 3, 0, 0, 7, "Camera Body"},
    {"interlace", "Interlaced", 2, 0, 0, 1, "Camera Body"},
    {"softness", "Soft Lens", 0, 0.5, 0, 2, "Optics"},
    {"chromAb", "Chromatic Aberration", 0, 0.25, 0, 3, "Optics"},
    {"vignette", "Lens Vignette", 0, 0.2, 0, 1, "Optics"},
    {"gainDb", "Low-Light Gain (dB)", 0, 3, 0, 24, "Optics"},
    {"exposure", "Exposure", 0, 0, -2, 2, "Optics"},
    {"blackLift", "Lifted Blacks", 0, 0.03, 0, 0.2, "Signal Chain"},
    {"saturation", "Saturation", 0, 0.85, 0, 2, "Signal Chain"},
    {"temperature", "White Balance", 0, 0, -1, 1, "Signal Chain"},
    {"tint", "Tint", 0, 0, -1, 1, "Signal Chain"},
    {"bloom", "Hot Highlights", 0, 0.25, 0, 2, "Signal Chain"},
    {"knee", "Highlight Clip", 0, 0.85, 0.5, 1, "Signal Chain"},
    {"sharpen", "Sharpening Halo", 0, 0.4, 0, 3, "Signal Chain"},
    {"noise", "Noise", 0, 0.4, 0, 3, "Signal Chain"},
    {"chromaNoise", "Chroma Noise", 0, 0.4, 0, 3, "Signal Chain"},
    {"mono", "Monochrome", 0, 0, 0, 1, "Signal Chain"},
    {"tape", "Tape Format", 3, 1, 0, 3, "Tape Wear"},
    {"damage", "Wear", 0, 0.3, 0, 2, "Tape Wear"},
    {"jitter", "Row Jitter", 0, 0.5, 0, 4, "Tape Wear"},
    {"wobble", "Wobble", 0, 0.4, 0, 4, "Tape Wear"},
    {"chromaBleed", "Colour Smear", 0, 1, 0, 4, "Tape Wear"},
    {"chromaShift", "Colour Offset (px)", 0, 1.5, 0, 12, "Tape Wear"},
    {"headSwitch", "Bottom Tear", 0, 1, 0, 3, "Tape Wear"},
    {"tracking", "Tracking Drift", 0, 0, 0, 2, "Tape Wear"},
    {"dropouts", "Tape Dropouts", 0, 0.3, 0, 4, "Tape Wear"},
    {"tapeNoise", "Streak Noise", 0, 0.3, 0, 4, "Tape Wear"},
    {"generation", "Dub Count", 0, 0, 0, 3, "Tape Wear"},
    {"codec", "Codec Type", 3, 0, 0, 4, "Digital Codec"},
    {"compression", "Codec Damage", 0, 1, 0.1, 6, "Digital Codec"},
    {"display", "Monitor Type", 3, 0, 0, 3, "Monitor"},
    {"displayAmt", "Monitor Amount", 0, 0.6, 0, 1, "Monitor"},
    {"scanlines", "Scanlines", 0, 0.3, 0, 1, "Monitor"},
    {"nightVision", "Night Mode", 0, 0, 0, 1, "Monitor"},
    {"stamp", "Date Overlay", 3, 0, 0, 7, "Date Burn-In"},
    {"stampPos", "Position", 3, 0, 0, 3, "Date Burn-In"},
    {"stampMarginX", "Margin X", 0, 0.08, 0, 0.45, "Date Burn-In"},
    {"stampMarginY", "Margin Y", 0, 0.09, 0, 0.45, "Date Burn-In"},
    {"stampSize", "Text Size (% of height)", 0, 5, 1.5, 15, "Date Burn-In"},
    {"stampBold", "Bold", 2, 0, 0, 1, "Date Burn-In"},
    {"stampWidth", "Width", 0, 1, 0.6, 1.6, "Date Burn-In"},
    {"stampCol", "Colour", 3, 0, 0, 3, "Date Burn-In"},
    {"stampEdge", "Text Shadow", 0, 1, 0, 3, "Date Burn-In"},
    {"stampGlow", "Glow", 0, 0.2, 0, 1.5, "Date Burn-In"},
    {"stampBlink", "Blink", 2, 0, 0, 1, "Date Burn-In"},
    {"year", "Year", 1, 1993, 1975, 2030, "Date Burn-In"},
    {"month", "Month", 1, 6, 1, 12, "Date Burn-In"},
    {"day", "Day", 1, 12, 1, 31, "Date Burn-In"},
    {"hour", "Hour", 1, 15, 0, 23, "Date Burn-In"},
    {"minute", "Minute", 1, 42, 0, 59, "Date Burn-In"},
    {"second", "Second", 1, 7, 0, 59, "Date Burn-In"},
    {"advance", "Live Clock", 2, 1, 0, 1, "Date Burn-In"},
    {"osd", "Viewfinder Graphics", 3, 0, 0, 2, "Viewfinder Graphics"},
    {"osdSize", "Graphics Size (% of height)", 0, 3.6, 1.5, 10, "Viewfinder Graphics"},
    {"battMin", "Battery Left (min)", 1, 60, 0, 999, "Viewfinder Graphics"},
    {"counter", "Counter Start (s)", 1, 0, 0, 35999, "Viewfinder Graphics"},
    {"recBlink", "Blinking REC", 2, 0, 0, 1, "Viewfinder Graphics"},
    {"mix", "Mix", 0, 1, 0, 1, "Basics"},
};

// Keyed by control key, with the strings in menu order, because a popup's value is the index of
// its choice: tape 2 is "Hi8". Each list must have one more entry than the control's maximum in
// kRows, so fpsLimit has eight choices for a maximum of 7. Adding a choice means changing both
// tables.
const std::map<std::string, std::vector<std::string>> kChoices = {
    {"intensity", {"Light", "Standard", "Heavy"}},
    {"format", {"Native", "4:3 with side bars"}},
    {"fpsLimit", {"Original", "30", "25", "15", "12", "8", "5", "2 (timelapse)"}},
    {"tape", {"None", "VHS", "Hi8", "Betacam"}},
    {"codec", {"None", "MiniDV (DCT)", "Digicam MJPEG", "Pocket HD H.264", "Phone 3GP"}},
    {"display", {"None", "CRT TV", "LCD Viewfinder", "B&W Monitor"}},
    {"stamp",
     {"None", "5:04 PM / 12/23/89", "FEB.20 1993", "12:00:03AM / JAN 1 1995", "OCT 4 1998 / 3:31:40PM", "14. 12. 02",
      "CCTV 3/27/97 THU / 17:02:43:24", "Digicam 2003/05/14 15:42"}},
    {"stampPos", {"Bottom right", "Bottom left", "Top right", "Top left"}},
    {"stampCol", {"White", "Orange LCD", "Yellow", "Green"}},
    {"osd", {"None", "MiniDV", "Hi8"}},
};

// Only controls that carry a help text appear here. The table test expects an empty help for every
// other key, so giving a control its first help text needs an entry here as well.
const std::map<std::string, std::string> kHelp = {
    {"lines", "Lines of picture the old camera could record: about 240 for VHS, 480 for DV, 144 for an early phone."},
    {"gainDb", "The camera turning itself up in the dark: brighter but noisier."},
    {"blackLift", "Greyish blacks typical of analogue video."},
    {"damage", "One dial for every kind of tape wear."},
    {"generation", "Each dub loses sharpness and colour and gains noise."},
};

// The keys that must close a dated preset's value list, in this order. They are compared by
// position, counted back from the end of the list. The remaining date controls, such as
// stampWidth, stampCol and advance, are not part of this block.
const char* const kDateKeys[12] = {"stamp", "stampPos", "stampMarginX", "stampMarginY", "stampSize", "stampBold",
                                   "year",  "month",    "day",          "hour",         "minute",    "second"};

}  // namespace

TEST(CamcordDescriptor, Identity) {
  lume_test::expectIdentity(camcordDescriptor,
                            {"com.tandrellfx.camcord", "TANDRELL FX CAMCORD v5.2",
                             "Home video and early digital, rebuilt: camera body, optics, signal chain, tape wear, "
                             "digital codecs, monitors, date burn-in and viewfinder graphics.",
                             true});
}

// Compares the descriptor with kRows first, then uses each control's key to look up its help and
// choices in the two maps, and finally checks the group order and the indices. A new control needs
// a row in kRows, plus map entries if it has help or choices.
TEST(CamcordDescriptor, ControlsFollowTheTable) {
  const lume::LookDescriptor& d = camcordDescriptor();
  // A fatal failure in the helper ends the test here, before the index loop further down reads
  // kRows at the descriptor's own positions.
  ASSERT_NO_FATAL_FAILURE(lume_test::expectControlsFollow(d, kRows));
  for (const lume::ParamSpec& s : d.params) {
    SCOPED_TRACE(s.key);
    const auto help = kHelp.find(s.key);
    EXPECT_EQ(s.help, help == kHelp.end() ? "" : help->second);
    const auto choices = kChoices.find(s.key);
    if (choices == kChoices.end()) {
      // A control without an entry in kChoices must have no choices at all, so a popup left out of
      // the map fails here.
      EXPECT_TRUE(s.choices.empty());
    } else {
      EXPECT_EQ(s.choices, choices->second);
      // Choices count from 0, so the maximum is the count less one: the four monitor types give 3.
      // The cast applies before the subtraction, which keeps the arithmetic in double, where an
      // empty list would give -1 and not a huge unsigned number.
      EXPECT_DOUBLE_EQ(s.maxValue, (double)s.choices.size() - 1);
    }
  }
  // "Basics" is expected once and first, although its last member, mix, closes the table: a group
  // takes its place from its first control.
  EXPECT_EQ(lume_test::groupsInOrder(d), (std::vector<std::string>{"Basics", "Camera Body", "Optics", "Signal Chain", "Tape Wear",
                                               "Digital Codec", "Monitor", "Date Burn-In", "Viewfinder Graphics"}));
  // The render reads controls by these indices.
  for (size_t i = 0; i < d.params.size(); ++i) EXPECT_EQ(lume::paramIndex(d, kRows[i].key), (int32_t)i);
  // Ties named constants to table positions counted from 0: codec is 31 and recBlink is 59.
  // Inserting or removing a control ahead of them shifts both, and the constants must move with
  // it.
  EXPECT_EQ(lume::paramIndex(d, "codec"), lume::camcord::kCodec);
  EXPECT_EQ(lume::paramIndex(d, "recBlink"), lume::camcord::kRecBlink);
}

TEST(CamcordDescriptor, PresetsInPopupOrderWithTheirDatesLast) {
  const lume::LookDescriptor& d = camcordDescriptor();
  const std::vector<std::string> names = {"Living Room '88", "Cake & Candles '92", "Midnight Default",
                                          "Road Trip '97",   "Front Row '01",      "Rental Copy",
                                          "On The Scene '90", "Skate Tape '04",    "Side Screen",
                                          "Pocket Digital '02", "Chatroom '05",    "Pocket HD '10",
                                          "Flip Phone",      "Lobby Camera '96",   "Night Mode '00",
                                          "Night Mode LCD"};
  // Fatal, since the loop below reads d.presets at every index of names.
  ASSERT_EQ(d.presets.size(), names.size());
  // A year in the name does not make a preset dated: "Skate Tape '04" is absent, while "Midnight
  // Default" is present.
  const std::set<std::string> dated = {"Living Room '88", "Cake & Candles '92", "Midnight Default",
                                       "Road Trip '97",   "Front Row '01",      "Lobby Camera '96"};
  for (size_t i = 0; i < names.size(); ++i) {
    const lume::Preset& p = d.presets[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(p.name, names[i]);
    EXPECT_TRUE(p.texts.empty());
    // Must pass before the preset's indices are used below to look up entries in d.params.
    ASSERT_NO_FATAL_FAILURE(lume_test::expectPresetFitsControls(d, p));
    const bool hasDate = dated.count(p.name) > 0;
    if (hasDate) {
      // Guards the unsigned subtraction below, which would wrap round for a preset with fewer than
      // twelve values.
      ASSERT_GE(p.values.size(), 12u);
      // With 20 values, k = 0 reads position 8 and k = 11 reads position 19. The right keys in
      // another order still fail.
      for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ(d.params[(size_t)p.values[p.values.size() - 12 + k].first].key, kDateKeys[k]);
    } else {
      // An undated preset may not list any control of the date group, not even a styling one such
      // as stampGlow.
      for (const auto& [index, value] : p.values) EXPECT_NE(d.params[(size_t)index].group, "Date Burn-In");
    }
  }
}

TEST(CamcordDescriptor, PresetsChangeOnlyWhatTheyList) {
  // "Night Mode LCD" leaves the rest of Tape Wear and the Live Clock at their defaults.
  const lume::Params p = ct::presetParams("Night Mode LCD");
  const lume::Params defaults = ct::params();
  // Popup entries are choice indices, so tape 2 and osd 2 both mean "Hi8". Every value here
  // differs from its control's default, so a preset that lost one of them would fail too.
  const std::map<std::string, double> listed = {
      {"lines", 400},     {"tape", 2},        {"damage", 0.15},   {"nightVision", 1}, {"gainDb", 6},
      {"noise", 0.45},    {"chromaNoise", 0}, {"bloom", 1},       {"vignette", 0.35}, {"exposure", 0.25},
      {"softness", 0.8},  {"sharpen", 0.3},   {"blackLift", 0},   {"osd", 2},         {"battMin", 42},
      {"counter", 3072}};
  const lume::LookDescriptor& d = camcordDescriptor();
  for (size_t i = 0; i < d.params.size(); ++i) {
    const auto it = listed.find(d.params[i].key);
    // Both value arrays are in descriptor order, so index i is the same control in each. A control
    // missing from the list must equal its default exactly, which catches a preset that changes
    // something extra.
    EXPECT_DOUBLE_EQ(p.values[i], it == listed.end() ? defaults.values[i] : it->second) << d.params[i].key;
  }
  // The popups default to "Standard" and "VHS", every other popup to its first choice.
  for (const lume::ParamSpec& s : d.params)
    if (s.kind == lume::kParamPopup) {
      // The || binds tighter than the ?:, so either key selects 1.
      EXPECT_EQ(s.defaultValue, s.key == "intensity" || s.key == "tape" ? 1 : 0) << s.key;
    }
  // A dated preset's own date.
  const lume::Preset& lobby = lume_test::presetNamed(d, "Lobby Camera '96");
  std::vector<double> values;
  // Copies the closing block of twelve, whose key order the preset order test checks against
  // kDateKeys.
  for (size_t k = lobby.values.size() - 12; k < lobby.values.size(); ++k) values.push_back(lobby.values[k].second);
  // In kDateKeys order: stamp 6 is the CCTV style, position 2 is top right, then margins, size and
  // bold off, then 1997-3-27 at 17:02:43, the same moment as that style's sample text in kChoices.
  EXPECT_EQ(values, (std::vector<double>{6, 2, 0.05, 0.07, 3.8, 0, 1997, 3, 27, 17, 2, 43}));
}

TEST(CamcordDescriptor, FramesNeededByFrameRateAndInterlace) {
  // Frames needed beyond the current one, indexed by the fpsLimit choice: "Original" adds none,
  // "5" adds 7 and "2 (timelapse)" adds 16.
  const int lastTerm[8] = {0, 2, 2, 3, 3, 4, 7, 16};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", k}})), 1 + lastTerm[k]) << k;
    // Interlacing adds one frame at every limit, as its odd rows show an earlier frame: choice 3
    // needs 4 frames without it and 5 with it.
    EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", k}, {"interlace", 1}})), 2 + lastTerm[k]) << k;
  }
  EXPECT_EQ(lume::camcordFramesNeeded(ct::params()), 1);
  // The largest count in this test: 1 current, 1 for interlacing and 16 for the slowest rate.
  EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", 7}, {"interlace", 1}})), 18);
  // Out-of-range and missing values: the table's last entry, no limit, the default.
  EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", 11}})), 17);
  // A negative choice counts as entry 0, so the result is 1 + 0.
  EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", -3}})), 1);
  // NaN fails every ordered comparison, and converting it to an integer is undefined in C++, so it
  // needs handling before it can serve as a table index.
  EXPECT_EQ(lume::camcordFramesNeeded(ct::params({{"fpsLimit", NAN}})), 1);
  EXPECT_EQ(lume::camcordFramesNeeded(lume::Params{}), 1);
}
