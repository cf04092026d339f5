// The look descriptor schema: what a look tells the host glue about itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lume {

struct Ctx;
struct Params;

enum ParamKind : int32_t {
  kParamFloat = 0,
  kParamInt = 1,
  kParamCheckbox = 2,
  kParamPopup = 3,
  kParamText = 4,
};

enum ParamFlags : int32_t {
  kParamNotHost = 4,     // no host parameter; the control always takes its default
  kParamNoVary = 8,      // the host must not let the value vary over time
};

// One control of a look.
struct ParamSpec {
  std::string key;
  std::string label;
  int32_t kind = kParamFloat;
  double defaultValue = 0;
  double minValue = 0;
  double maxValue = 0;
  std::string group;
  std::vector<std::string> choices;
  std::string help;
  std::string defaultText;
  int32_t flags = 0;
};

// One entry of the "Look" popup: overrides applied after every control was reset.
struct Preset {
  std::string name;
  std::vector<std::pair<int32_t, double>> values;
  std::vector<std::pair<int32_t, std::string>> texts;
};

using RenderFn = std::function<void(Ctx&, const Params&)>;
using FramesNeededFn = std::function<int32_t(const Params&)>;

struct LookDescriptor {
  std::string id;
  std::string title;
  std::string description;
  bool needsOtherFrames = false;
  std::vector<ParamSpec> params;
  std::vector<Preset> presets;
  RenderFn render;
  // How many frames before the current one a render may fetch; 1 when empty.
  FramesNeededFn framesNeeded;
  // Whether a render with these values reads the current frame's pixels only
  // in its last launches (launchLast), row y of each launch reading row y of
  // it only: a road may then fill the current frame a band at a time just
  // ahead of them (Ctx::currentRows). Never when empty.
  std::function<bool(const Params&)> currentByRows;
};

// Shared control builders.
ParamSpec makeCheckboxParam(const char* key, const char* label, bool on, const char* group, const char* help);
ParamSpec makePopupParam(const char* key, const char* label, int32_t defaultIndex, std::vector<std::string>& choices,
                         const char* group, const char* help);
ParamSpec makePopupParam(const char* key, const char* label, int32_t defaultIndex, std::vector<std::string>&& choices,
                         const char* group, const char* help);
ParamSpec makeFloatParamHelp(const char* key, const char* label, double def, double minValue, double maxValue,
                             const char* group, const char* help);
ParamSpec makeIntParam(const char* key, const char* label, int32_t def, int32_t minValue, int32_t maxValue,
                       const char* group, const char* help);
// Builders of the same forms without help text or with a zero minimum.
ParamSpec makeFloatParam(const char* key, const char* label, double def, double minValue, double maxValue,
                         const char* group);
ParamSpec makeChoiceParam(const char* key, const char* label, std::vector<std::string>& choices, const char* group);
ParamSpec makeChoiceParam(const char* key, const char* label, std::vector<std::string>&& choices, const char* group);
ParamSpec makeFloatParamFromZero(const char* key, const char* label, double def, double maxValue, const char* group,
                                 const char* help);

// Every control at its default value and default text, in descriptor order.
Params defaultParams(const LookDescriptor& d);

// The index of the control with the given key, or -1.
int32_t paramIndex(const LookDescriptor& d, const std::string& key);

}  // namespace lume
