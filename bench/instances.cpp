// Two SLURRY layers rendered in turn, frame after frame, through the effect
// module and the test host, against one layer alone: each layer keeps its own
// cached frames and melt analysis, so a frame of either costs about what a
// frame of one layer alone does. Reported per frame of one layer.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "looks/slurry/slurry.h"
#include "testhost/test_host.h"
#include "testhost/test_log.h"

namespace {

constexpr int kW = 640, kH = 360;

std::unique_ptr<testhost::TestHost> openLayer(int shift) {
  auto host = std::make_unique<testhost::TestHost>(TANDRELL_SLURRY_MODULE);
  host->useDescriptor(lume::slurryDescriptor());
  host->setClip(1 << 20, [shift](int n) { return testhost::generatedFrame(n + shift, kW, kH); });
  host->globalSetup();
  host->paramsSetup();
  return host;
}

void layers(benchmark::State& state) {
  testhost::freshLogFolder("bench_instances");
  const int count = (int)state.range(0);
  std::vector<std::unique_ptr<testhost::TestHost>> hosts;
  for (int i = 0; i < count; ++i) hosts.push_back(openLayer(i * 1000));
  int t = 0;
  testhost::Frame out;
  for (int k = 0; k < 20; ++k, ++t)  // a history for every layer
    for (auto& h : hosts) h->renderSmart(t, out);
  for (auto _ : state) {
    for (auto& h : hosts)
      if (h->renderSmart(t, out) != PF_Err_NONE) state.SkipWithError("render failed");
    ++t;
  }
  state.SetItemsProcessed((int64_t)state.iterations() * count);  // frames of one layer
}

}  // namespace

BENCHMARK(layers)->Arg(1)->Arg(2)->ArgName("layers")->Unit(benchmark::kMillisecond)->UseRealTime();
