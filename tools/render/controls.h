// The controls a user of the render tool sets by key (--set KEY=VALUE) and
// lists (--list): a transition module's own transition controls, then the
// look's controls by their descriptor keys, or by host name when the look is
// unknown to the tool.
#pragma once

#include <string>
#include <vector>

#include "runtime/look.h"
#include "testhost/test_host.h"

namespace rendercontrols {

// The values a host parameter takes.
struct Range {
  double lo = 0, hi = 0;
  bool whole = false;
  std::string text;  // "0 to 2", "1 to 8, whole", "0 or 1", "choice 0 to 4"
};
// False for a parameter that takes no value.
bool rangeOf(const PF_ParamDef& d, Range& r);
bool inRange(const Range& r, double v);

struct Control {
  std::string key;
  int index = 0;       // host parameter index
  std::string lookup;  // what the test host finds it by (the key, or the host name)
};

// True when the module is a transition build (it has the "Incoming Clip" layer).
bool isTransition(const testhost::TestHost& host);
std::vector<Control> settableControls(const testhost::TestHost& host, const lume::LookDescriptor* look);
// Null when there is no control of that key.
const Control* findControl(const std::vector<Control>& controls, const std::string& key);

// Prints the presets and controls, with their ranges and current values.
void listModule(const testhost::TestHost& host, const std::string& name, const lume::LookDescriptor* look);

}  // namespace rendercontrols
