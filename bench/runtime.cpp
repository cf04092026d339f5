// Shared kernels on a 1920 x 1080 frame through the CPU backend, against a
// copy of the same bytes on all cores, plus the cost of launching itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "kernels/shared_kernels.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/registry.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr int64_t kPixels = (int64_t)W * H;

struct EmptyArgs {
  int32_t width, height;
};

}  // namespace

// Does nothing per pixel: what is left is the launch and the row split.
LUME_KERNEL(k_bench_empty, EmptyArgs) {}

namespace {

struct Frame {
  std::vector<float> host = std::vector<float>((size_t)kPixels * 4);
  std::vector<float> hostOut = std::vector<float>((size_t)kPixels * 4);
  std::vector<uint32_t> packed = std::vector<uint32_t>((size_t)kPixels);
  std::vector<lume::F4> image = std::vector<lume::F4>((size_t)kPixels);
  std::vector<lume::F4> image2 = std::vector<lume::F4>((size_t)kPixels);
  std::vector<lume::F4> sig = std::vector<lume::F4>(256);
  std::vector<lume::F4> blurred;
  std::vector<lume::F4>& hostBlur() {
    if (blurred.empty()) blurred.resize((size_t)kPixels);
    return blurred;
  }

  Frame() {
    for (size_t i = 0; i < host.size(); ++i) host[i] = (float)(i % 1200) / 1000.0f;
    for (size_t i = 0; i < packed.size(); ++i) packed[i] = (uint32_t)(i * 2654435761u);
    for (size_t i = 0; i < image.size(); ++i) image[i] = lume::F4{(float)(i % 7) / 7, 0.5f, 0.25f, 1};
  }
  lume::HostImg img(std::vector<float>& v) {
    lume::HostImg i;
    i.data = v.data();
    i.rowBytes = (int64_t)W * 16;
    i.channels = 4;
    i.right = W;
    i.bottom = H;
    return i;
  }
};

Frame& frame() {
  static Frame f;
  return f;
}

template <class Rec>
void launchLoop(benchmark::State& state, const char* name, const Rec& rec, int w, int h, int64_t bytesPerRun) {
  for (auto _ : state) {
    lume::cpuBackend()->launch(name, &rec, sizeof rec, w, h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytesPerRun);
}

// Baseline: a copy of one float RGBA frame (16 bytes read and 16 written per
// pixel) split over the cores exactly as a kernel launch is.
void BM_CopyAllCores(benchmark::State& state) {
  Frame& f = frame();
  const char* src = reinterpret_cast<const char*>(f.host.data());
  char* dst = reinterpret_cast<char*>(f.hostOut.data());
  const size_t row = (size_t)W * 16;
  for (auto _ : state) {
    lume::parallelRows(H, [&](int y0, int y1) { std::memcpy(dst + y0 * row, src + y0 * row, (y1 - y0) * row); });
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 32);
}
BENCHMARK(BM_CopyAllCores)->UseRealTime();

void BM_CopyOneCore(benchmark::State& state) {
  Frame& f = frame();
  for (auto _ : state) {
    std::memcpy(f.hostOut.data(), f.host.data(), (size_t)kPixels * 16);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 32);
}
BENCHMARK(BM_CopyOneCore)->UseRealTime();

// Float RGBA in (16 bytes), packed word out (4 bytes).
void BM_Import(benchmark::State& state) {
  Frame& f = frame();
  lume::ImportArgs a{W, H, f.img(f.host), 0, 0, H, 1, f.packed.data()};
  launchLoop(state, "k_import", a, W, H, kPixels * 20);
}
BENCHMARK(BM_Import)->UseRealTime();

// The look's full-size image over the whole frame, at the given mix.
lume::ExportArgs exportArgs(Frame& f, float mix) {
  lume::ExportArgs a{};
  a.width = W, a.height = H, a.image = f.image.data(), a.imageWidth = W, a.imageHeight = H, a.upscale = 1;
  a.src = f.img(f.host), a.dst = f.img(f.hostOut);
  a.areaWidth = W, a.areaHeight = H, a.mix = mix;
  return a;
}

// Working image and host source in (32 bytes), host pixel out (16 bytes).
void BM_ExportBlend(benchmark::State& state) {
  launchLoop(state, "k_export", exportArgs(frame(), 0.5f), W, H, kPixels * 48);
}
BENCHMARK(BM_ExportBlend)->UseRealTime();

// Mix 1: the source is not read (16 bytes in, 16 out).
void BM_ExportLook(benchmark::State& state) {
  launchLoop(state, "k_export", exportArgs(frame(), 1.0f), W, H, kPixels * 32);
}
BENCHMARK(BM_ExportLook)->UseRealTime();

// Packed word in (4 bytes), working pixel out (16 bytes).
void BM_Unpack(benchmark::State& state) {
  Frame& f = frame();
  lume::UnpackArgs a{W, H, f.packed.data(), f.image2.data()};
  launchLoop(state, "k_h2f", a, W, H, kPixels * 20);
}
BENCHMARK(BM_Unpack)->UseRealTime();

// 256 samples: a launch on the calling thread.
void BM_Signature(benchmark::State& state) {
  Frame& f = frame();
  lume::SigArgs a{256, 1, f.packed.data(), W, H, f.sig.data()};
  launchLoop(state, "k_sig", a, 256, 1, 256 * 20);
}
BENCHMARK(BM_Signature)->UseRealTime();

// One blur pass; counted as one pixel read and one written.
void BM_Blur(benchmark::State& state) {
  Frame& f = frame();
  lume::BlurArgs a{W, H, f.image.data(), f.image2.data(), (int32_t)state.range(0), (int32_t)state.range(1)};
  launchLoop(state, "k_blur", a, W, H, kPixels * 32);
}
BENCHMARK(BM_Blur)->ArgNames({"radius", "horizontal"})->Args({2, 1})->Args({2, 0})->Args({16, 1})->Args({16, 0})->UseRealTime();

// Both passes of k_blur at a radius (rows into a scratch image, then columns).
void BM_BlurBothPasses(benchmark::State& state) {
  Frame& f = frame();
  const int r = (int)state.range(0);
  lume::BlurArgs h{W, H, f.image.data(), f.image2.data(), r, 1};
  lume::BlurArgs v{W, H, f.image2.data(), f.hostBlur().data(), r, 0};
  for (auto _ : state) {
    lume::cpuBackend()->launch("k_blur", &h, sizeof h, W, H);
    lume::cpuBackend()->launch("k_blur", &v, sizeof v, W, H);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 64);
}
BENCHMARK(BM_BlurBothPasses)->ArgName("radius")->Arg(2)->Arg(16)->UseRealTime();

// The peer: our own reference box blur of the kind open-source image
// libraries ship, written here for the comparison (no library is linked). A
// running sum along each row (add the pixel entering the window, subtract the
// one leaving it), then down the columns with one row of running sums, edges
// repeating: a few operations per pixel whatever the radius. `threads` 1 runs
// it as a plain library call does; more split the rows (then the columns) over
// that many threads.
void peerBoxBlur(const lume::F4* src, lume::F4* tmp, lume::F4* dst, int w, int h, int r, int threads) {
  const float inv = 1.0f / (float)(2 * r + 1);
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const lume::F4* s = src + (size_t)y * w;
      lume::F4* d = tmp + (size_t)y * w;
      float acc[4] = {0, 0, 0, 0};
      for (int k = -r; k <= r; ++k) {
        const lume::F4& p = s[std::clamp(k, 0, w - 1)];
        acc[0] += p.r, acc[1] += p.g, acc[2] += p.b, acc[3] += p.a;
      }
      for (int x = 0; x < w; ++x) {
        d[x] = lume::F4{acc[0] * inv, acc[1] * inv, acc[2] * inv, acc[3] * inv};
        const lume::F4& in = s[std::min(x + r + 1, w - 1)];
        const lume::F4& out = s[std::max(x - r, 0)];
        acc[0] += in.r - out.r, acc[1] += in.g - out.g, acc[2] += in.b - out.b, acc[3] += in.a - out.a;
      }
    }
  };
  auto columns = [&](int x0, int x1) {
    const int n = x1 - x0;
    std::vector<float> acc((size_t)n * 4, 0.0f);
    for (int k = -r; k <= r; ++k) {
      const float* s = &tmp[(size_t)std::clamp(k, 0, h - 1) * w + x0].r;
      for (int i = 0; i < n * 4; ++i) acc[(size_t)i] += s[i];
    }
    for (int y = 0; y < h; ++y) {
      float* d = &dst[(size_t)y * w + x0].r;
      for (int i = 0; i < n * 4; ++i) d[i] = acc[(size_t)i] * inv;
      const float* in = &tmp[(size_t)std::min(y + r + 1, h - 1) * w + x0].r;
      const float* out = &tmp[(size_t)std::max(y - r, 0) * w + x0].r;
      for (int i = 0; i < n * 4; ++i) acc[(size_t)i] += in[i] - out[i];
    }
  };
  if (threads <= 1) {
    rows(0, h);
    columns(0, w);
    return;
  }
  auto split = [threads](int n, const auto& body) {
    std::vector<std::thread> pool;
    const int chunk = (n + threads - 1) / threads;
    for (int i = 0; i < threads; ++i) {
      const int a = i * chunk, b = std::min(n, a + chunk);
      if (a < b) pool.emplace_back([&body, a, b] { body(a, b); });
    }
    for (std::thread& t : pool) t.join();
  };
  split(h, rows);
  split(w, columns);
}

void BM_BlurPeerRunningSum(benchmark::State& state) {
  Frame& f = frame();
  const int r = (int)state.range(0), threads = (int)state.range(1);
  for (auto _ : state) {
    peerBoxBlur(f.image.data(), f.image2.data(), f.hostBlur().data(), W, H, r, threads);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPixels * 64);
}
BENCHMARK(BM_BlurPeerRunningSum)
    ->ArgNames({"radius", "threads"})
    ->Args({2, 1})
    ->Args({16, 1})
    ->Args({2, 8})
    ->Args({16, 8})
    ->UseRealTime();

// A 1080-row launch whose rows hold no work.
void BM_LaunchOverhead(benchmark::State& state) {
  EmptyArgs a{1, H};
  for (auto _ : state) lume::cpuBackend()->launch("k_bench_empty", &a, sizeof a, 1, H);
}
BENCHMARK(BM_LaunchOverhead)->UseRealTime();

// A 1080-row launch of 2 us a row, launched right after the last one (the
// workers still awake) and after a quiet spell of 5 ms (the workers asleep,
// as at the start of every render): the difference is what waking the
// workers costs a launch. ideal_ms is the rows' work shared evenly by the
// allowed cores.
void BM_LaunchAfterQuiet(benchmark::State& state) {
  const auto quiet = std::chrono::microseconds(state.range(0));
  const auto busy = [](int y0, int y1) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2 * (y1 - y0));
    while (std::chrono::steady_clock::now() < until) {
    }
  };
  for (auto _ : state) {
    if (quiet.count() > 0) std::this_thread::sleep_for(quiet);
    const auto t0 = std::chrono::steady_clock::now();
    lume::parallelRows(H, W, busy);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["ideal_ms"] = H * 0.002 / std::max(1u, os::allowedCores());
}
BENCHMARK(BM_LaunchAfterQuiet)
    ->ArgName("quiet_us")
    ->Arg(0)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// One std::thread per allowed core, started and joined per launch: what
// parallelRows would cost without its kept workers.
void BM_LaunchOverheadOwnThreads(benchmark::State& state) {
  EmptyArgs a{1, H};
  const int threads_n = (int)std::max(1u, os::allowedCores());
  const int chunk = (H + threads_n - 1) / threads_n;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int i = 0; i < threads_n; ++i) {
      const int start = i * chunk, end = std::min(start + chunk, H);
      if (start < end)
        threads.emplace_back([&a, start, end] {
          for (int y = start; y < end; ++y) benchmark::DoNotOptimize(a);
        });
    }
    for (auto& t : threads) t.join();
  }
}
BENCHMARK(BM_LaunchOverheadOwnThreads)->UseRealTime();

}  // namespace
