// Shared helpers of the transition road's unit tests.
#pragma once

#include <gtest/gtest.h>

#include "host/premiere/transition.h"
#include "tests/host/probe_look.h"

namespace tandrell {
// The wired look of the test binary: a copy of the probe look that tests may change.
lume::LookDescriptor& testLook();
}  // namespace tandrell
