// Shared helpers of the host-glue unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/ae/glue.h"
#include "platform/os/os.h"
#include "runtime/log.h"
#include "testhost/test_log.h"
#include "tests/host/probe_look.h"

namespace tandrell {
// The wired look of the test binary: a copy of the probe look that tests may change.
lume::LookDescriptor& testLook();
}  // namespace tandrell

namespace gluetest {

using testhost::countLines;
using testhost::logLines;
inline std::string freshTempDir(const std::string& name) { return testhost::freshLogFolder("glue_" + name); }

// A host world over its own bytes.
struct TestWorld {
  PF_LayerDef def{};
  std::vector<uint8_t> bytes;
  TestWorld(int w, int h, int bytesPerPixel, int rowPad = 0, bool deep = false) {
    def.width = w;
    def.height = h;
    def.rowbytes = w * bytesPerPixel + rowPad;
    bytes.assign((size_t)std::max(def.rowbytes, 0) * (size_t)std::max(h, 0) + 16, 0);
    def.data = bytes.data();
    def.world_flags = deep ? PF_WorldFlag_DEEP : 0;
  }
  uint8_t* row(int i) { return bytes.data() + (size_t)i * def.rowbytes; }
};

}  // namespace gluetest
