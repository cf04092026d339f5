// The transition core on the CPU backend: the frames at the start, inside the
// dissolve and at the end, with a pass-through look and with the probe look,
// the envelope's mix and the cache identity.
#include <cmath>
#include <string>
#include <vector>

#include "runtime/backend.h"
#include "runtime/log.h"
#include "tests/transition/transition_test.h"

namespace tandrell {
namespace {

constexpr int W = 96, H = 54;

// Host parameter values by transition index, each control at its default.
std::vector<double> defaults() {
  std::vector<double> v((size_t)transitionParamCount(), 0.0);
  v[kTrCompletion] = 0;
  v[kTrSwitchPoint] = 0.5;
  v[kTrDissolveWidth] = 0.2;
  v[kTrHoldAtPeak] = 0.2;
  v[kTrPeakPush] = 1.5;
  v[kTrBuildCurve] = 0;
  v[kTrFirstEffectParam] = 0;      // Look: Custom
  v[kTrFirstEffectParam + 1] = 1;  // Quality: Best
  const lume::LookDescriptor& d = testLook();
  const ParameterTable& t = paramTable();
  for (size_t i = 0; i < d.params.size(); ++i)
    if (t.hostIndex[i] >= 0) v[(size_t)t.hostIndex[i] + 9] = d.params[i].defaultValue;
  return v;
}

void setControl(std::vector<double>& v, const std::string& key, double value) {
  const lume::LookDescriptor& d = testLook();
  for (size_t i = 0; i < d.params.size(); ++i)
    if (d.params[i].key == key) v[(size_t)paramTable().hostIndex[i] + 9] = value;
}

struct Picture {
  std::vector<float> px;
  explicit Picture(float r = 0, float g = 0, float b = 0, float a = 1) : px((size_t)W * H * 4) {
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = r;
      px[i + 1] = g;
      px[i + 2] = b;
      px[i + 3] = a;
    }
  }
  HostImg img() { return floatImg(px, W, H); }
};

// The look's render replaced by a copy of the current frame.
void passThrough(lume::Ctx& ctx, const lume::Params&) {
  const lume::DBufPtr cur = lume::fetchSourceFrame(ctx, ctx.time);
  lume::UnpackArgs u{ctx.width, ctx.height, cur->as<uint32_t>(), ctx.out->as<lume::F4>()};
  ctx.backend->launch("k_h2f", &u, sizeof u, ctx.width, ctx.height);
}

float q10(float v) { return std::floor(v * 1023.0f + 0.5f) / 1023.0f; }

class TransitionCore : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = testLook().render;
    std::lock_guard<std::mutex> lock(renderMutex());
    clearCaches();
  }
  void TearDown() override { testLook().render = saved; }

  bool run(float p, Picture* outgoing, Picture* incoming, std::vector<double> v = defaults(), double t = 10) {
    HostImg a = outgoing ? outgoing->img() : HostImg{}, b = incoming ? incoming->img() : HostImg{};
    std::lock_guard<std::mutex> lock(renderMutex());
    error.clear();
    return trCore(lume::cpuBackend(), nullptr, v, p, t, 24.0, W, H, outgoing ? &a : nullptr, incoming ? &b : nullptr,
                  out.img(), "test", std::chrono::steady_clock::now(), &error);
  }
  void expectEvery(float r, float g, float b, float tol, const char* what) {
    for (size_t i = 0; i < out.px.size(); i += 4) {
      ASSERT_NEAR(out.px[i], r, tol) << what << " at " << i / 4;
      ASSERT_NEAR(out.px[i + 1], g, tol) << what;
      ASSERT_NEAR(out.px[i + 2], b, tol) << what;
      ASSERT_EQ(out.px[i + 3], 1.0f) << what;
    }
  }

  lume::RenderFn saved;
  Picture out{-1, -1, -1, -1};
  std::string error;
};

TEST_F(TransitionCore, PassThroughLookAtStartInsideAndEnd) {
  testLook().render = passThrough;
  Picture from(0.2f, 0.4f, 0.6f, 0.5f), to(0.9f, 0.1f, 0.3f, 1.0f);
  struct Case {
    float p;
    float r, g, b, tol;
  };
  const float w = 27.0f / 32.0f;
  const Case cases[] = {
      {0.0f, 0.2f, 0.4f, 0.6f, 0.0f},  // the outgoing clip itself, alpha 1
      {1.0f, 0.9f, 0.1f, 0.3f, 0.0f},  // the incoming clip itself
      // Inside the dissolve at full strength: the crossfade of the packed frames.
      {0.55f, q10(q10(0.2f) + (q10(0.9f) - q10(0.2f)) * w), q10(q10(0.4f) + (q10(0.1f) - q10(0.4f)) * w),
       q10(q10(0.6f) + (q10(0.3f) - q10(0.6f)) * w), 1e-6f},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run(c.p, &from, &to)) << error;
    expectEvery(c.r, c.g, c.b, c.tol, ("p " + std::to_string(c.p)).c_str());
  }
}

TEST_F(TransitionCore, RealLookAtStartInsideAndEnd) {
  // The probe look at gain 0.5 halves the picture it runs on (the frames it
  // reads from other times are not cached in this road: it uses the current one).
  std::vector<double> v = defaults();
  setControl(v, "gain", 0.5);
  Picture from(0.2f, 0.4f, 0.6f), to(0.8f, 0.2f, 0.4f);
  ASSERT_TRUE(run(0.0f, &from, &to, v)) << error;
  expectEvery(0.2f, 0.4f, 0.6f, 0.0f, "start");
  ASSERT_TRUE(run(1.0f, &from, &to, v, 30)) << error;
  expectEvery(0.8f, 0.2f, 0.4f, 0.0f, "end");
  const float w = 27.0f / 32.0f;
  ASSERT_TRUE(run(0.55f, &from, &to, v, 50)) << error;
  expectEvery(0.5f * q10(q10(0.2f) + (q10(0.8f) - q10(0.2f)) * w), 0.5f * q10(q10(0.4f) + (q10(0.2f) - q10(0.4f)) * w),
              0.5f * q10(q10(0.6f) + (q10(0.4f) - q10(0.6f)) * w), 2e-6f, "inside");
}

TEST_F(TransitionCore, OneClipAloneAndTheLooksMix) {
  std::vector<double> v = defaults();
  setControl(v, "gain", 0.5);
  Picture to(0.8f, 0.4f, 0.2f);
  // Only the incoming clip: it shows whatever the weight; at p = 0.5 env = 1.
  ASSERT_TRUE(run(0.3f, nullptr, &to, v)) << error;
  const float env03 = transitionEnvelope(TransitionSettings{}, 0.3f, 1.0f);
  ASSERT_GT(env03, 0.0001f);
  auto blended = [](float c, float env) { return c + env * (0.5f * q10(c) - c); };
  expectEvery(blended(0.8f, env03), blended(0.4f, env03), blended(0.2f, env03), 2e-6f, "incoming alone");
  // A mix of 0.5 halves the envelope.
  setControl(v, "mix", 0.5);
  ASSERT_TRUE(run(0.5f, nullptr, &to, v, 30)) << error;
  expectEvery(blended(0.8f, 0.5f), blended(0.4f, 0.5f), blended(0.2f, 0.5f), 2e-6f, "mix 0.5");
  // Mix 0: the clip passes through.
  setControl(v, "mix", 0.0);
  ASSERT_TRUE(run(0.5f, nullptr, &to, v, 50)) << error;
  expectEvery(0.8f, 0.4f, 0.2f, 0.0f, "mix 0");
}

TEST_F(TransitionCore, PeakPushChangesNothing) {
  Picture from(0.2f, 0.4f, 0.6f), to(0.8f, 0.2f, 0.4f);
  std::vector<double> v = defaults();
  ASSERT_TRUE(run(0.45f, &from, &to, v)) << error;
  const std::vector<float> first = out.px;
  v[kTrPeakPush] = 3.0;
  ASSERT_TRUE(run(0.45f, &from, &to, v)) << error;
  EXPECT_EQ(out.px, first);
}

TEST_F(TransitionCore, SwitchPointAndDissolveWidthEmptyTheCaches) {
  Picture from(0.2f, 0.4f, 0.6f), to(0.8f, 0.2f, 0.4f);
  std::vector<double> v = defaults();
  ASSERT_TRUE(run(0.2f, &from, &to, v, 10)) << error;
  ASSERT_TRUE(run(0.2f, &from, &to, v, 11)) << error;
  {
    std::lock_guard<std::mutex> lock(renderMutex());
    EXPECT_EQ(frameCache().size(), 2u) << "the probe look reads other frames: both current frames kept";
  }
  v[kTrHoldAtPeak] = 0.6;  // hold and curve keep them
  v[kTrBuildCurve] = 2;
  ASSERT_TRUE(run(0.2f, &from, &to, v, 12)) << error;
  {
    std::lock_guard<std::mutex> lock(renderMutex());
    EXPECT_EQ(frameCache().size(), 3u);
  }
  v[kTrDissolveWidth] = 0.3;
  ASSERT_TRUE(run(0.2f, &from, &to, v, 13)) << error;
  {
    std::lock_guard<std::mutex> lock(renderMutex());
    EXPECT_EQ(frameCache().size(), 1u) << "a new dissolve width empties the frame cache";
  }
  v[kTrSwitchPoint] = 0.4;
  ASSERT_TRUE(run(0.2f, &from, &to, v, 14)) << error;
  std::lock_guard<std::mutex> lock(renderMutex());
  EXPECT_EQ(frameCache().size(), 1u);
}

TEST_F(TransitionCore, ThrowingLookFailsWithEffectFailed) {
  testLook().render = [](lume::Ctx&, const lume::Params&) { throw std::runtime_error("boom"); };
  Picture from(0.2f, 0.4f, 0.6f), to(0.8f, 0.2f, 0.4f);
  EXPECT_FALSE(run(0.55f, &from, &to));
  EXPECT_EQ(error, "effect failed");
  // Outside the dissolve with no envelope the look does not run.
  EXPECT_TRUE(run(0.0f, &from, &to)) << error;
}

TEST_F(TransitionCore, OddAndTinySizes) {
  // 1 x 1 and 3 x 1 clips through the road: defined output, no failure.
  for (int size : {1, 3}) {
    std::vector<float> a((size_t)size * 4, 0.25f), b((size_t)size * 4, 0.75f), o((size_t)size * 4, -1.0f);
    HostImg ia = floatImg(a, size, 1), ib = floatImg(b, size, 1), io = floatImg(o, size, 1);
    std::lock_guard<std::mutex> lock(renderMutex());
    std::string err;
    ASSERT_TRUE(trCore(lume::cpuBackend(), nullptr, defaults(), 0.5f, 3, 24, size, 1, &ia, &ib, io, "test",
                       std::chrono::steady_clock::now(), &err))
        << err;
    for (float f : o) EXPECT_TRUE(f >= 0.0f && f <= 1.0f);
  }
}

}  // namespace
}  // namespace tandrell
