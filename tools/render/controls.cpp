/*
 * Turns a module's host parameters into controls that a key can set, with the values they take,
 * and prints them. settableControls builds the list, findControl picks an entry of it, and rangeOf
 * and inRange judge a value. listModule prints that same list, so what is shown is what can be
 * set. In a transition build, host index 10 divides the transition group from the look's controls.
 */
#include "tools/render/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rendercontrols {

namespace {

// The transition controls of a transition build by their host ids; the
// completion has an option of its own (--completion).
struct TransitionKey {
  const char* key;
  A_long id;
};
constexpr TransitionKey kTransitionKeys[] = {
    {"switchPoint", 8004}, {"dissolveWidth", 8005}, {"holdAtPeak", 8006}, {"peakPush", 8007}, {"buildCurve", 8008}};
constexpr A_long kIncomingClipId = 8002;

// Empty for other types: the names pointer belongs to the popup's part of the union and is read
// only for a popup.
std::vector<std::string> choicesOf(const PF_ParamDef& d) {
  if (d.param_type != PF_Param_POPUP) return {};
  return testhost::splitChoices(d.u.pd.u.namesptr);
}

void printControl(const testhost::TestHost& host, const Control& c) {
  const PF_ParamDef& def = host.params()[(size_t)c.index];
  Range r;
  // The result is not needed: a parameter without a range leaves the text empty and its line is
  // still printed.
  rangeOf(def, r);
  std::string extra;
  const std::vector<std::string> choices = choicesOf(def);
  // Numbered from 0 like the range text: choices A and B give " (0 A, 1 B)".
  for (size_t i = 0; i < choices.size(); ++i)
    extra.append(i ? ", " : " (").append(std::to_string(i)).append(" ").append(choices[i]);
  if (!choices.empty()) extra += ")";
  char label[PF_MAX_EFFECT_PARAM_NAME_LEN + 8];
  std::snprintf(label, sizeof label, "\"%s\"", def.name);
  std::printf("  %-22s %-28s %s, now %g%s\n", c.key.c_str(), label, r.text.c_str(), host.control(c.lookup),
              extra.c_str());
}

}  // namespace

bool rangeOf(const PF_ParamDef& d, Range& r) {
  char buf[96];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      r = {d.u.fs_d.valid_min, d.u.fs_d.valid_max, false, ""};
      std::snprintf(buf, sizeof buf, "%g to %g", r.lo, r.hi);
      break;
    case PF_Param_SLIDER:
      r = {(double)d.u.sd.valid_min, (double)d.u.sd.valid_max, true, ""};
      std::snprintf(buf, sizeof buf, "%g to %g, whole", r.lo, r.hi);
      break;
    case PF_Param_CHECKBOX:
      r = {0, 1, true, ""};
      std::snprintf(buf, sizeof buf, "0 or 1");
      break;
    case PF_Param_POPUP:
      // Choices count from 0, so three of them give 0 to 2.
      r = {0, (double)d.u.pd.num_choices - 1, true, ""};
      std::snprintf(buf, sizeof buf, "choice 0 to %d", d.u.pd.num_choices - 1);
      break;
    default:
      return false;
  }
  r.text = buf;
  return true;
}

bool inRange(const Range& r, double v) {
  // The slack grows with the larger bound: for 0 to 2 it is 0.000002, so 2.000001 passes and
  // 2.00001 does not.
  const double tol = 1e-6 * std::max({1.0, std::fabs(r.lo), std::fabs(r.hi)});
  // Wholeness has no slack. A NaN is refused here or by the comparisons below.
  if (r.whole && v != std::floor(v)) return false;
  return v >= r.lo - tol && v <= r.hi + tol;
}

// The type is checked as well as the id, so a parameter with this id that is no layer does not
// make a transition.
bool isTransition(const testhost::TestHost& host) {
  const int i = host.paramIndexOfId(kIncomingClipId);
  return i >= 0 && host.params()[(size_t)i].param_type == PF_Param_LAYER;
}

std::vector<Control> settableControls(const testhost::TestHost& host, const lume::LookDescriptor* look) {
  std::vector<Control> out;
  if (isTransition(host))
    for (const TransitionKey& t : kTransitionKeys) {
      const int i = host.paramIndexOfId(t.id);
      // The key is this tool's own word, so the host name is kept for the lookup.
      if (i >= 0) out.push_back({t.key, i, host.params()[(size_t)i].name});
    }
  if (look) {
    for (const lume::ParamSpec& p : look->params) {
      const int i = host.findParam(p.key);
      // Parameters the host lacks are left out, which keeps each index valid for host.params().
      if (i >= 0) out.push_back({p.key, i, p.key});
    }
    return out;
  }
  const std::vector<PF_ParamDef>& defs = host.params();
  // Index 0 is the effect's input layer, which is not a control.
  const int first = isTransition(host) ? 10 : 1;  // after the transition group
  for (size_t i = (size_t)first; i < defs.size(); ++i) {
    Range r;
    if (rangeOf(defs[i], r)) out.push_back({defs[i].name, (int)i, defs[i].name});
  }
  return out;
}

// The first match wins, which matters where host names serve as keys and two are alike. The
// pointer is good only while the vector lives unchanged.
const Control* findControl(const std::vector<Control>& controls, const std::string& key) {
  for (const Control& c : controls)
    if (c.key == key) return &c;
  return nullptr;
}

void listModule(const testhost::TestHost& host, const std::string& name, const lume::LookDescriptor* look) {
  std::printf("%s\n\nPresets (--preset NAME):\n", name.c_str());
  const std::vector<std::string> presets = host.presetNames();
  if (presets.empty()) std::printf("  (none)\n");
  for (const std::string& p : presets) std::printf("  \"%s\"\n", p.c_str());
  const std::vector<Control> controls = settableControls(host, look);
  const bool transition = isTransition(host);
  if (transition) {
    std::printf("\nTransition controls (--set KEY=VALUE; --completion P sets \"Transition Completion\",\n"
                "0 to 100, which otherwise runs from 0 at the first frame to 100 at the last):\n");
    for (const Control& c : controls)
      if (c.index < 10) printControl(host, c);
  }
  std::printf("\n%s (--set KEY=VALUE):\n", transition ? "Look controls" : "Controls");
  for (const Control& c : controls)
    if (!transition || c.index >= 10) printControl(host, c);
}

}  // namespace rendercontrols
