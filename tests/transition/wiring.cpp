// The probe look wired into the transition road of a test binary; tests may
// change its render.
#include "tests/transition/transition_test.h"

namespace tandrell {

lume::LookDescriptor& testLook() {
  static lume::LookDescriptor d = lume::probeDescriptor();
  return d;
}
const lume::LookDescriptor& wiredLook() { return testLook(); }
const BuildInfo& buildInfo() {
  static const BuildInfo b{"PROBE", 9, (A_long)0x2000006, true};
  return b;
}

}  // namespace tandrell
