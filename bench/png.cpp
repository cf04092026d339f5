// The render tool's PNG work on one full-HD frame, each on one thread: a float
// frame (ARGB, as the test host's worlds hold it) encoded as an 8- and a
// 16-bit file, and such files decoded back into a float frame. Beside them,
// the coders that could compress a 16-bit frame's filtered rows (16.6 MB):
// libdeflate at levels 0 and 1, zlib's level 1 with Huffman codes alone or
// with runs alone, and our QuickDeflate; and a memcpy of the 33 MB float frame.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_frame.h"
#include "platform/os/os.h"
#include "tools/common/png_io.h"
#include "tools/common/quick_deflate.h"

namespace {

using bench::kH;
using bench::kW;

// ARGB floats: smooth ramps and edges with a little grain, like a rendered frame.
const std::vector<float>& argbFrame() {
  static const std::vector<float> f = [] {
    std::vector<float> v((size_t)kW * kH * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const float grain = (float)(seed >> 24) / 255.0f * 0.02f;
        float* p = &v[((size_t)y * kW + x) * 4];
        p[0] = 1.0f;
        p[1] = 0.15f + 0.6f * (float)x / kW + grain;
        p[2] = 0.2f + 0.5f * (0.5f + 0.5f * std::sin(0.01f * (float)(x + y))) + grain;
        p[3] = ((x / 96 + y / 96) % 2 ? 0.8f : 0.25f) + grain;
      }
    return v;
  }();
  return f;
}

void BM_EncodePng(benchmark::State& state) {
  const int depth = (int)state.range(0);
  std::vector<uint8_t> png;
  std::string err;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    if (!tools::encodePng(argbFrame().data(), kW, kH, depth, true, png, &err, true)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(png.data());
  }
  cpu.report(state);
  state.counters["file_mb"] = benchmark::Counter((double)png.size() / 1e6);
}
BENCHMARK(BM_EncodePng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodePng(benchmark::State& state) {
  const int depth = (int)state.range(0);
  const std::string dir = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(dir);
  const std::string path = dir + "/bench_png_" + std::to_string(depth) + ".png";
  std::vector<uint8_t> png;
  std::string err;
  if (!tools::encodePng(argbFrame().data(), kW, kH, depth, true, png, &err, true) || !tools::writeFile(path, png, &err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  tools::FloatPicture pic;
  pic.alphaFirst = true;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    if (!tools::readPngFloat(path, pic, &err)) state.SkipWithError(err.c_str());
    benchmark::DoNotOptimize(pic.rgba.data());
  }
  cpu.report(state);
}
BENCHMARK(BM_DecodePng)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 16-bit frame's rows as its file holds them (RGBA, big-endian samples,
// each row after its filter byte), with the Sub (1) or the Paeth (4) filter.
std::vector<uint8_t> filteredRows16(int filter) {
  constexpr size_t bpp = 8, stride = (size_t)kW * bpp;
  std::vector<uint8_t> rows((stride + 1) * kH), row(bpp + stride, 0), up(bpp + stride, 0);  // bpp zeros before each
  for (int y = 0; y < kH; ++y) {
    for (size_t i = 0; i < (size_t)kW * 4; ++i) {
      const float v = argbFrame()[(size_t)y * kW * 4 + (i & ~(size_t)3) + (i + 1) % 4];  // RGBA from ARGB
      const long q = std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f);
      row[bpp + 2 * i] = (uint8_t)(q >> 8);
      row[bpp + 2 * i + 1] = (uint8_t)q;
    }
    uint8_t* f = &rows[(stride + 1) * (size_t)y];
    f[0] = (uint8_t)filter;
    if (filter == 4)
      tools::paethFiltered(row.data() + bpp, up.data() + bpp, stride, bpp, f + 1);
    else
      for (size_t i = 0; i < stride; ++i) f[1 + i] = (uint8_t)(row[bpp + i] - row[i]);
    std::swap(row, up);
  }
  return rows;
}

enum Coder { kLibdeflate0, kLibdeflate1, kZlibHuffman, kZlibRle, kQuick };

// One coder over the filtered rows: CPU ms and the zlib stream's size.
void BM_Deflate16(benchmark::State& state) {
  const Coder coder = (Coder)state.range(0);
  const int filter = (int)state.range(1);
  static const char* const names[] = {"libdeflate level 0", "libdeflate level 1", "zlib level 1 Huffman only",
                                      "zlib level 1 runs only", "QuickDeflate"};
  state.SetLabel(std::string(names[coder]) + (filter == 4 ? ", Paeth" : ", Sub"));
  const std::vector<uint8_t> rows = filteredRows16(filter);
  const size_t stride = (size_t)kW * 8 + 1;
  libdeflate_compressor* c = coder <= kLibdeflate1 ? libdeflate_alloc_compressor(coder == kLibdeflate1 ? 1 : 0) : nullptr;
  std::vector<uint8_t> out(c ? libdeflate_zlib_compress_bound(c, rows.size()) : compressBound((uLong)rows.size()));
  size_t size = 0;
  const bench::CpuTime cpu;
  for (auto _ : state) {
    if (c) {
      size = libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
    } else if (coder == kQuick) {
      tools::QuickDeflate z(out, 8);
      for (size_t at = 0; at < rows.size(); at += 17 * stride) z.add(rows.data(), at, std::min(rows.size(), at + 17 * stride));
      size = z.finish();
    } else {
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, 15, 8, coder == kZlibRle ? Z_RLE : Z_HUFFMAN_ONLY);
      z.next_in = const_cast<Bytef*>(rows.data());
      z.avail_in = (uInt)rows.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      size = deflate(&z, Z_FINISH) == Z_STREAM_END ? z.total_out : 0;
      deflateEnd(&z);
    }
    if (size == 0) state.SkipWithError("the stream does not fit");
    benchmark::DoNotOptimize(out.data());
  }
  cpu.report(state);
  state.counters["file_mb"] = benchmark::Counter((double)size / 1e6);
  libdeflate_free_compressor(c);
}
BENCHMARK(BM_Deflate16)
    ->ArgsProduct({{kLibdeflate1, kLibdeflate0, kZlibHuffman, kZlibRle, kQuick}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CopyFloatFrame(benchmark::State& state) { bench::copyBytes(state, (size_t)kW * kH * 16, true); }
BENCHMARK(BM_CopyFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
