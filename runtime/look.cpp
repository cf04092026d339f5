/*
 * Builds the control records that a look's descriptor lists, and reads that list back. The shorter
 * builders forward to the ones that fill in the fields, so a change to a kind or range belongs in
 * the latter. defaultParams and paramIndex both follow descriptor order, so an index from one
 * selects the same control in the vectors of the other.
 */
#include "runtime/look.h"

#include "runtime/ctx.h"

namespace lume {

ParamSpec makeCheckboxParam(const char* key, const char* label, bool on, const char* group, const char* help) {
  ParamSpec p;
  p.key = key;
  p.label = label;
  p.kind = kParamCheckbox;
  p.defaultValue = on ? 1 : 0;
  p.minValue = 0;
  p.maxValue = 1;
  p.group = group;
  p.help = help;
  return p;
}

// Takes the strings out of the caller's vector and leaves it empty, so a list meant for two
// controls must be copied first.
ParamSpec makePopupParam(const char* key, const char* label, int32_t defaultIndex, std::vector<std::string>& choices,
                         const char* group, const char* help) {
  ParamSpec p;
  p.key = key;
  p.label = label;
  p.kind = kParamPopup;
  p.defaultValue = defaultIndex;
  p.minValue = 0;
  // Indexes start at zero, so three choices give a maximum of 2. This has to be read before the
  // move below empties the list.
  p.maxValue = (double)choices.size() - 1;
  p.group = group;
  p.choices = std::move(choices);
  choices.clear();
  p.help = help;
  return p;
}

ParamSpec makePopupParam(const char* key, const char* label, int32_t defaultIndex, std::vector<std::string>&& choices,
                         const char* group, const char* help) {
  // A named rvalue reference is an lvalue, so this calls the overload above and not itself.
  return makePopupParam(key, label, defaultIndex, choices, group, help);
}

ParamSpec makeFloatParamHelp(const char* key, const char* label, double def, double minValue, double maxValue,
                             const char* group, const char* help) {
  ParamSpec p;
  p.key = key;
  p.label = label;
  p.kind = kParamFloat;
  p.defaultValue = def;
  p.minValue = minValue;
  p.maxValue = maxValue;
  p.group = group;
  p.help = help;
  return p;
}

ParamSpec makeIntParam(const char* key, const char* label, int32_t def, int32_t minValue, int32_t maxValue,
                       const char* group, const char* help) {
  ParamSpec p;
  p.key = key;
  p.label = label;
  p.kind = kParamInt;
  p.defaultValue = def;
  p.minValue = minValue;
  p.maxValue = maxValue;
  p.group = group;
  p.help = help;
  return p;
}

ParamSpec makeFloatParam(const char* key, const char* label, double def, double minValue, double maxValue,
                         const char* group) {
  return makeFloatParamHelp(key, label, def, minValue, maxValue, group, "");
}

ParamSpec makeChoiceParam(const char* key, const char* label, std::vector<std::string>& choices, const char* group) {
  return makePopupParam(key, label, 0, choices, group, "");
}

ParamSpec makeChoiceParam(const char* key, const char* label, std::vector<std::string>&& choices, const char* group) {
  return makePopupParam(key, label, 0, choices, group, "");
}

ParamSpec makeFloatParamFromZero(const char* key, const char* label, double def, double maxValue, const char* group,
                                 const char* help) {
  return makeFloatParamHelp(key, label, def, 0, maxValue, group, help);
}

// Each control gets an entry in both vectors, whatever its kind, so that one index serves values
// and texts alike.
Params defaultParams(const LookDescriptor& d) {
  Params p;
  p.values.reserve(d.params.size());
  p.texts.reserve(d.params.size());
  for (const ParamSpec& s : d.params) {
    p.values.push_back(s.defaultValue);
    p.texts.push_back(s.defaultText);
  }
  return p;
}

// Keys must match exactly; of two equal keys the first wins. Test for -1 before using the result
// as an index.
int32_t paramIndex(const LookDescriptor& d, const std::string& key) {
  for (size_t i = 0; i < d.params.size(); ++i)
    if (d.params[i].key == key) return (int32_t)i;
  return -1;
}

}  // namespace lume
