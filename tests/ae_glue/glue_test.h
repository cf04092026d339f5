// Shared helpers of the host-glue unit tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

// A host that lends the glue 8-bit worlds as layer parameters at any time:
// index 0 (the input layer) and index 2 (a transition's "Incoming Clip"),
// each frame a flat grey of grey(index, frame); any other parameter checks
// out as a float slider holding `slider`.
struct CheckoutHost {
  int w, h;
  std::function<float(int, int)> grey;
  double slider = 0;
  std::map<std::pair<int, int>, std::unique_ptr<TestWorld>> worlds;
  PF_InData in{};

  CheckoutHost(int width, int height, std::function<float(int, int)> g) : w(width), h(height), grey(std::move(g)) {
    in.inter.checkout_param = checkout;
    in.inter.checkin_param = [](PF_ProgPtr, PF_ParamDef*) -> PF_Err { return PF_Err_NONE; };
    in.effect_ref = this;
    in.time_step = 1;
    in.time_scale = 24;
  }
  TestWorld& world(int index, int frame) {
    std::unique_ptr<TestWorld>& t = worlds[{index, frame}];
    if (!t) {
      t = std::make_unique<TestWorld>(w, h, 4);
      const uint8_t v = (uint8_t)std::lround(std::clamp(grey(index, frame), 0.0f, 1.0f) * 255.0f);
      for (size_t i = 0; i + 4 <= (size_t)w * h * 4; i += 4) {
        t->bytes[i] = 255;
        t->bytes[i + 1] = t->bytes[i + 2] = t->bytes[i + 3] = v;
      }
    }
    return *t;
  }
  static PF_Err checkout(PF_ProgPtr ref, PF_ParamIndex index, A_long t, A_long step, A_u_long, PF_ParamDef* p) {
    CheckoutHost& host = *static_cast<CheckoutHost*>(ref);
    *p = PF_ParamDef{};
    if (index == 0 || index == 2) {
      p->param_type = PF_Param_LAYER;
      p->u.ld = host.world(index, step > 0 ? (int)(t / step) : (int)t).def;
    } else {
      p->param_type = PF_Param_FLOAT_SLIDER;
      p->u.fs_d.value = host.slider;
    }
    return PF_Err_NONE;
  }
};

// Empties a scratch buffer and gives its memory back.
inline void releaseScratch(tandrell::ScratchId id) {
  std::vector<float>().swap(tandrell::scratch(id));
}

}  // namespace gluetest
