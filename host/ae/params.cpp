// Host parameters: the table built from the wired look, set-up, presets and reading.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "host/ae/glue.h"

namespace tandrell {

namespace {

// Builds one table from the look's parameters and uses it to register the host controls, to write
// preset values into them and to read them back as look parameters. The table maps both ways: its
// entries follow the host's order, and hostIndex gives the host position of a look parameter, or
// -1. Set-up, reading and the shape queries all derive positions from this table, so its order and
// the order of registration must change together. Popup choices count from 1 in the host's
// definitions and from 0 in look parameters, and each crossing shifts by one.
constexpr const char* kQualityChoices = "Auto|Best (full res)|Balanced (1/2)|Fast (1/4)|Draft (1/8)";

// Entry kinds are 0 for a control, 1 for a group start and 2 for a group end; group entries carry
// index -1. Groups keep the order in which the look first names them, and parameters of one group
// are gathered even when the look scatters them.
ParameterTable buildParamTable() {
  const lume::LookDescriptor& d = wiredLook();
  ParameterTable t;
  t.hostIndex.assign(d.params.size(), -1);
  std::vector<std::string> groups;
  for (const lume::ParamSpec& p : d.params)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  // Positions 0 to 2 are the input layer, Look and Quality. A first group with two controls takes
  // 3 for its start, 4 and 5 for the controls and 6 for its end, so the next group starts at 7.
  // Entry k therefore sits at host position k + 3.
  int32_t next = 3;
  for (const std::string& g : groups) {
    t.entries.push_back({1, -1, g});
    ++next;
    for (size_t i = 0; i < d.params.size(); ++i) {
      const lume::ParamSpec& p = d.params[i];
      // The range test relies on the four control kinds being consecutive in their enum. A skipped
      // parameter keeps hostIndex -1, and a group left without controls still gets its start and
      // end.
      if (p.group != g || p.kind < lume::kParamFloat || p.kind > lume::kParamPopup || (p.flags & lume::kParamNotHost))
        continue;
      t.entries.push_back({0, (int32_t)i, g});
      t.hostIndex[i] = next++;
    }
    t.entries.push_back({2, -1, g});
    ++next;
  }
  return t;
}

// Texts handed to the host must outlive the command and keep their addresses,
// and several threads may set up parameters at once: they are kept, once each,
// for the life of the process.
const char* keptText(const std::string& s) {
  static std::mutex m;
  static std::set<std::string> texts;
  std::lock_guard<std::mutex> lock(m);
  // A set never moves its nodes, so earlier pointers survive later insertions; a repeated text
  // returns the pointer already handed out.
  return texts.insert(s).first->c_str();
}

void setName(PF_ParamDef& def, const std::string& name) {
  // strncpy writes no terminator when the name fills the whole length, hence the explicit one
  // below; longer names are cut.
  std::strncpy(def.name, name.c_str(), PF_MAX_EFFECT_PARAM_NAME_LEN);
  def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
}

// Custom is choice 1, so preset k, counted from 0, is choice k + 2; UserChangedParam undoes this
// shift.
const std::string& lookChoices() {
  static const std::string s = [] {
    std::vector<std::string> names{"Custom"};
    for (const lume::Preset& p : wiredLook().presets) names.push_back(p.name);
    return joinChoices(names);
  }();
  return s;
}

PF_Err addParam(PF_InData* in_data, PF_ParamDef& def) {
  if (!in_data->inter.add_param) return PF_Err_INVALID_CALLBACK;
  // Index -1 appends, so the order of the calls alone decides each parameter's host position.
  return in_data->inter.add_param(in_data->effect_ref, -1, &def);
}

// The definition keeps the names pointer itself, so callers pass a literal or a keptText result.
// The default is a choice number from 1.
PF_ParamDef popupDef(const char* name, A_long id, int choices, const char* names, int dephault, A_long flags) {
  PF_ParamDef def{};
  def.param_type = PF_Param_POPUP;
  setName(def, name);
  def.uu.id = id;
  def.flags = flags;
  def.u.pd.num_choices = (A_short)choices;
  def.u.pd.dephault = (A_short)dephault;
  def.u.pd.value = def.u.pd.dephault;
  def.u.pd.u.namesptr = names;
  return def;
}

PF_ParamDef controlDef(const lume::ParamSpec& p, A_long id) {
  PF_ParamDef def{};
  setName(def, p.label);
  def.uu.id = id;
  def.flags = (p.flags & lume::kParamNoVary) ? PF_ParamFlag_CANNOT_TIME_VARY : 0;
  switch (p.kind) {
    case lume::kParamFloat: {
      def.param_type = PF_Param_FLOAT_SLIDER;
      PF_FloatSliderDef& f = def.u.fs_d;
      f.valid_min = f.slider_min = (float)p.minValue;
      f.valid_max = f.slider_max = (float)p.maxValue;
      f.dephault = (float)p.defaultValue;
      // Taken from the narrowed float, so that the starting value and the default are exactly
      // equal.
      f.value = (double)f.dephault;
      f.precision = 3;
      break;
    }
    case lume::kParamInt: {
      def.param_type = PF_Param_SLIDER;
      PF_SliderDef& s = def.u.sd;
      s.valid_min = s.slider_min = (A_long)p.minValue;
      s.valid_max = s.slider_max = (A_long)p.maxValue;
      s.value = s.dephault = (A_long)p.defaultValue;
      break;
    }
    case lume::kParamCheckbox:
      def.param_type = PF_Param_CHECKBOX;
      def.u.bd.value = p.defaultValue > 0.5 ? 1 : 0;
      def.u.bd.dephault = (PF_Boolean)def.u.bd.value;
      def.u.bd.u.nameptr = keptText("");
      break;
    case lume::kParamPopup:
      def.param_type = PF_Param_POPUP;
      def.u.pd.num_choices = (A_short)p.choices.size();
      def.u.pd.u.namesptr = keptText(joinChoices(p.choices));
      // The look counts choices from 0 and the host from 1: a default of 2 becomes choice 3.
      def.u.pd.dephault = (A_short)(std::lround(p.defaultValue) + 1);
      def.u.pd.value = def.u.pd.dephault;
      break;
    default:
      break;
  }
  return def;
}

}  // namespace

// Built once, on first use, and shared by all callers; later changes to the wired look would not
// reach it.
const ParameterTable& paramTable() {
  static const ParameterTable t = buildParamTable();
  return t;
}

// The host splits the list at each bar, so a bar inside a choice would add an entry and shift
// those after it: "A|B" becomes "A/B". A leading "(-" would be taken as a separator line, so its
// bracket is replaced.
std::string joinChoices(const std::vector<std::string>& choices) {
  std::string out;
  for (size_t i = 0; i < choices.size(); ++i) {
    std::string c = choices[i];
    std::replace(c.begin(), c.end(), '|', '/');
    if (c.size() > 1 && c[0] == '(' && c[1] == '-') c[0] = '[';
    if (i) out += '|';
    out += c;
  }
  return out;
}

lume::Params defaultParams() { return lume::defaultParams(wiredLook()); }

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();

  // SUPERVISE makes the host report changes of this popup, which is what leads to
  // UserChangedParam.
  PF_ParamDef look = popupDef("Look", 1, 1 + (int)d.presets.size(), keptText(lookChoices()), 1,
                              PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY);
  if (PF_Err e = addParam(in_data, look)) return e;
  // The count of 5 must match the entries in kQualityChoices.
  PF_ParamDef quality = popupDef("Quality", 2, 5, kQualityChoices, 1, PF_ParamFlag_CANNOT_TIME_VARY);
  if (PF_Err e = addParam(in_data, quality)) return e;

  // Runs in step with the numbering in buildParamTable, so a parameter's id equals its host
  // position.
  A_long id = 3;
  for (const ParamTableEntry& e : table.entries) {
    PF_ParamDef def{};
    if (e.kind == 1) {
      def.param_type = PF_Param_GROUP_START;
      setName(def, e.group);
      if (e.group != "Basics" && e.group != "Main") def.flags = PF_ParamFlag_START_COLLAPSED;
    } else if (e.kind == 2) {
      def.param_type = PF_Param_GROUP_END;
    } else {
      def = controlDef(d.params[(size_t)e.index], id);
    }
    def.uu.id = id;
    if (PF_Err err = addParam(in_data, def)) return err;
    ++id;
  }
  // The 3 includes the input layer, which the host adds itself and which is never passed to
  // addParam.
  out_data->num_params = 3 + (A_long)table.entries.size();
  return PF_Err_NONE;
}

void UserChangedParam(PF_OutData* out_data, PF_ParamDef** params, PF_UserChangedParamExtra* extra) {
  // Only Look, at position 1, triggers a preset; editing another control leaves Look as it is.
  if (!extra || extra->param_index != 1 || !params || !params[1]) return;
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();
  const A_long v = params[1]->u.pd.value;
  // Custom leaves the controls at their present values.
  if (v <= 1) return;
  // Starting from the defaults resets whatever a preset does not mention, so the result does not
  // depend on the earlier settings. A choice past the last preset gives plain defaults.
  std::vector<double> values = defaultParams().values;
  const size_t p = (size_t)(v - 2);
  if (p < d.presets.size())
    for (const auto& [index, number] : d.presets[p].values)
      if (index >= 0 && (size_t)index < values.size()) values[(size_t)index] = number;
  for (size_t i = 0; i < d.params.size(); ++i) {
    const int32_t hi = table.hostIndex[i];
    if (hi < 0 || !params[hi]) continue;
    PF_ParamDef& def = *params[hi];
    const lume::ParamSpec& spec = d.params[i];
    const double value = values[i];
    switch (spec.kind) {
      case lume::kParamFloat:
        def.u.fs_d.value = value;
        break;
      case lume::kParamInt:
        def.u.sd.value = (A_long)std::lround(value);
        break;
      case lume::kParamCheckbox:
        def.u.bd.value = value > 0.5 ? 1 : 0;
        break;
      case lume::kParamPopup: {
        // A preset number past the popup's choices selects the nearest choice.
        const long n = std::max<long>((long)spec.choices.size(), 1);
        // With three choices, a preset value of 4 becomes 5 and is clamped to 3. The lower bound
        // of 1 on n keeps the clamp range valid for an empty list.
        def.u.pd.value = (A_long)std::clamp<long>(std::lround(value) + 1, 1, n);
        break;
      }
      default:
        continue;
    }
    // Marks the control so that the host takes over the new value; kinds skipped by the default
    // case stay unmarked.
    def.uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
  }
  if (out_data) out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
}

double controlValue(const lume::ParamSpec& p, double v) {
  // Must come first: NaN compares false with both bounds and would pass through the clamp.
  if (std::isnan(v)) return p.defaultValue;
  switch (p.kind) {
    case lume::kParamFloat:
    case lume::kParamInt:
      // Ordering the bounds keeps std::clamp defined even when a look lists its minimum above its
      // maximum. Integers are limited here but not rounded.
      return std::clamp(v, std::min(p.minValue, p.maxValue), std::max(p.minValue, p.maxValue));
    case lume::kParamCheckbox:
      return v != 0 ? 1 : 0;
    case lume::kParamPopup: {
      // Popup values count from 0 here, so three choices allow 0 to 2; an empty list allows just
      // 0.
      const double last = std::max<double>((double)p.choices.size() - 1, 0);
      return std::clamp(std::round(v), 0.0, last);
    }
    default:
      return v;
  }
}

// A null array, a null entry or a parameter without a host position leaves the look's default in
// place.
lume::Params paramsFromParamDefs(PF_ParamDef** params) {
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();
  lume::Params out = defaultParams();
  if (!params) return out;
  for (size_t i = 0; i < d.params.size(); ++i) {
    const int32_t hi = table.hostIndex[i];
    if (hi < 0 || !params[hi]) continue;
    const PF_ParamDef& def = *params[hi];
    switch (d.params[i].kind) {
      case lume::kParamFloat:
        out.values[i] = def.u.fs_d.value;
        break;
      case lume::kParamInt:
        out.values[i] = def.u.sd.value;
        break;
      case lume::kParamCheckbox:
        out.values[i] = def.u.bd.value != 0 ? 1 : 0;
        break;
      case lume::kParamPopup:
        // Back to counting from 0, before controlValue limits the result.
        out.values[i] = def.u.pd.value - 1;
        break;
      default:
        break;
    }
    out.values[i] = controlValue(d.params[i], out.values[i]);
  }
  return out;
}

// The values are indexed by host position, and popups are expected to count from 0 already, unlike
// in paramsFromParamDefs. Positions past the end of a short list keep their defaults.
lume::Params paramsFromValues(const std::vector<double>& values, int* quality) {
  const ParameterTable& table = paramTable();
  lume::Params out = defaultParams();
  for (size_t i = 0; i < table.hostIndex.size(); ++i) {
    const int32_t hi = table.hostIndex[i];
    if (hi >= 0 && (size_t)hi < values.size()) out.values[i] = controlValue(wiredLook().params[i], values[(size_t)hi]);
  }
  // Quality is read from position 2 and is 0 when the list is too short to hold it.
  if (quality) *quality = values.size() >= 3 ? (int)std::lround(values[2]) : 0;
  return out;
}

// A shape lists kind, minimum, maximum and default. Positions 1 to 11 are fixed and the look's
// table follows from 12, so position 12 is entry 0, the first group's start. Popup ranges count
// from 0.
ParamShape expectedParamShape(int index) {
  const lume::LookDescriptor& d = wiredLook();
  const ParameterTable& table = paramTable();
  switch (index) {
    case 1:
    case 9:
      return {5, 0, 0, 0};
    case 2:
      return {6, 0, 0, 0};
    case 3:
      return {1, 0, 100, 0};
    case 4:
      return {1, 0.1, 0.9, 0.5};
    case 5:
      return {1, 0, 1, 0.2};
    case 6:
      return {1, 0, 0.9, 0.2};
    case 7:
      return {1, 0.5, 3, 1.5};
    case 8:
      return {4, 0, 2, 0};
    case 10:
      return {4, 0, (double)d.presets.size(), 0};
    case 11:
      return {4, 0, 4, 0};
    default:
      break;
  }
  // Testing the lower bound first keeps a small or negative index from wrapping in the unsigned
  // subtraction.
  if (index < 12 || (size_t)(index - 12) >= table.entries.size()) return {};
  const ParamTableEntry& e = table.entries[(size_t)(index - 12)];
  if (e.kind != 0) return {5, 0, 0, 0};
  const lume::ParamSpec& p = d.params[(size_t)e.index];
  switch (p.kind) {
    case lume::kParamFloat:
      return {1, p.minValue, p.maxValue, p.defaultValue};
    case lume::kParamInt:
      return {2, p.minValue, p.maxValue, p.defaultValue};
    case lume::kParamCheckbox:
      return {3, 0, 1, p.defaultValue};
    case lume::kParamPopup:
      return {4, 0, (double)p.choices.size() - 1, p.defaultValue};
    default:
      return {};
  }
}

// Equals the num_params that ParamsSetup reports.
int32_t effectParamCount() { return 3 + (int32_t)paramTable().entries.size(); }
int32_t transitionParamCount() { return 12 + (int32_t)paramTable().entries.size(); }

// Gives 0 for whatever is not a popup, including groups and positions out of range.
int32_t popupChoiceCount(int index) {
  if (index == 1) return 1 + (int32_t)wiredLook().presets.size();
  if (index == 2) return 5;
  if (index < 3 || index >= effectParamCount()) return 0;
  const ParamTableEntry& e = paramTable().entries[(size_t)(index - 3)];
  if (e.kind != 0) return 0;
  const lume::ParamSpec& p = wiredLook().params[(size_t)e.index];
  return p.kind == lume::kParamPopup ? (int32_t)p.choices.size() : 0;
}

// Uses the same kind numbers as expectedParamShape, but with the effect's positions, where the
// table starts at 3 instead of 12. The input layer and positions out of range give 0.
int32_t hostParamKind(int index) {
  if (index == 1 || index == 2) return 4;
  if (index < 3 || index >= effectParamCount()) return 0;
  const ParamTableEntry& e = paramTable().entries[(size_t)(index - 3)];
  if (e.kind != 0) return 5;
  switch (wiredLook().params[(size_t)e.index].kind) {
    case lume::kParamFloat:
      return 1;
    case lume::kParamInt:
      return 2;
    case lume::kParamCheckbox:
      return 3;
    case lume::kParamPopup:
      return 4;
    default:
      return 0;
  }
}

}  // namespace tandrell
