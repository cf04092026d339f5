// Runs import -> box blur -> export on a generated frame and writes a PNG.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernels/shared_kernels.h"
#include "runtime/backend.h"
#include "runtime/pool.h"
#include "tools/common/png_io.h"

using namespace lume;

// Takes a host float frame through kernels on the CPU backend and back to host memory. The
// launches must keep their order, since each after the first reads what the one before it wrote.
// The exit code is 2 for wrong arguments and 1 when a kernel or the PNG write fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: blur_demo OUT.png\n");
    return 2;
  }
  const int w = 960, h = 540;
  // Host float RGBA, bottom row first.
  std::vector<float> host((size_t)w * h * 4), result(host.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Picture row y counts from the top, so y = 0 lands in the last stored row, 539.
      float* p = &host[((size_t)(h - 1 - y) * w + x) * 4];
      // Integer division gives 60-pixel squares: (60, 0) sums to 1 and is dark, (60, 60) sums to 2
      // and is light.
      const bool check = ((x / 60) + (y / 60)) % 2 == 0;
      p[0] = check ? 0.9f : 0.1f;
      p[1] = 0.5f + 0.5f * std::sin(x * 0.02f);
      p[2] = (float)y / (float)(h - 1);
      p[3] = 1.0f;
    }
  // The row stride is in bytes: 960 pixels of four floats make 15360.
  HostImg src{host.data(), (int64_t)w * 16, 4, 0, 0, w, h, 0};
  HostImg dst{result.data(), (int64_t)w * 16, 4, 0, 0, w, h, 0};

  Backend* be = cpuBackend();
  BufferPool* pool = poolFor(be);
  DBufPtr packed = poolAlloc(pool, (size_t)w * h * 4);
  DBufPtr a = poolAlloc(pool, (size_t)w * h * 16), b = poolAlloc(pool, (size_t)w * h * 16);

  ImportArgs imp{w, h, src, 0, 0, h, 1, packed->as<uint32_t>()};
  be->launch("k_import", &imp, sizeof imp, w, h);
  UnpackArgs un{w, h, packed->as<uint32_t>(), a->as<F4>()};
  be->launch("k_h2f", &un, sizeof un, w, h);
  BlurArgs bh{w, h, a->as<F4>(), b->as<F4>(), 8, 1};
  be->launch("k_blur", &bh, sizeof bh, w, h);
  // The second pass swaps the buffers, so the finished blur is back in a, where the export reads
  // it.
  BlurArgs bv{w, h, b->as<F4>(), a->as<F4>(), 8, 0};
  be->launch("k_blur", &bv, sizeof bv, w, h);
  ExportArgs ex{};
  ex.width = w;
  ex.height = h;
  ex.image = a->as<F4>();
  ex.imageWidth = w;
  ex.imageHeight = h;
  ex.upscale = 1;
  ex.src = src;
  ex.dst = dst;
  ex.areaWidth = w;
  ex.areaHeight = h;
  ex.mix = 1.0f;
  be->launch("k_export", &ex, sizeof ex, w, h);
  // result is read only after this wait.
  be->sync();
  if (!be->lastError().empty()) {
    std::fprintf(stderr, "blur_demo: %s\n", be->lastError().c_str());
    return 1;
  }
  // Back to top row first for the picture.
  std::vector<float> top((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    std::copy_n(&result[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4, &top[(size_t)y * w * 4]);
  std::string err;
  if (!tools::writePng(argv[1], tools::fromFloatRgba(top.data(), w, h), &err)) {
    std::fprintf(stderr, "blur_demo: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
