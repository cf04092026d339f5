// Two JOSTLE instances rendered in turn through the module: each keeps its own
// auto zoom, so only the first frame of each computes it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "looks/jostle/jostle.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

using testhost::Frame;
using testhost::TestHost;

namespace {

constexpr int kW = 160, kH = 90;

std::unique_ptr<TestHost> instance(int take) {
  auto host = std::make_unique<TestHost>(TANDRELL_JOSTLE_MODULE);
  host->useDescriptor(lume::jostleDescriptor());
  host->setBitsPerChannel(32);
  host->setClip(12, [](int n) { return testhost::generatedFrame(n, kW, kH); });
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  host->setControl("take", take);  // another performance, another zoom
  return host;
}

// Zoom computations the module has logged so far.
int zoomsComputed() { return testhost::countLines("JOSTLE: auto zoom"); }

}  // namespace

TEST(JostleInstances, TwoInstancesKeepTheirOwnZoom) {
  testhost::freshLogFolder("jostle_two_instances");
  std::unique_ptr<TestHost> a = instance(1), b = instance(2);
  Frame outA[2], outB[2];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int before = zoomsComputed();
    ASSERT_EQ(a->renderSmart(4 + round, outA[round]), PF_Err_NONE);
    EXPECT_EQ(zoomsComputed() - before, round == 0 ? 1 : 0) << "instance A";
    const int between = zoomsComputed();
    ASSERT_EQ(b->renderSmart(4 + round, outB[round]), PF_Err_NONE);
    EXPECT_EQ(zoomsComputed() - between, round == 0 ? 1 : 0) << "instance B";
  }
  // Each instance renders what it renders alone.
  std::unique_ptr<TestHost> alone = instance(2);
  Frame want;
  ASSERT_EQ(alone->renderSmart(5, want), PF_Err_NONE);
  EXPECT_EQ(outB[1].rgba, want.rgba);
  EXPECT_NE(outA[1].rgba, outB[1].rgba);
}
