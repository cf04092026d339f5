// Renders one frame through a built module's real exports, with the test host,
// and writes the result as raw floats. The same program is built for Linux
// (against the .so) and for Windows (run under wine against the .aex), so the
// two pictures of one frame can be compared.
//
//   render_frame <module> <output.raw> [frame]
//
// Output: "TFXF", int32 width, int32 height, then width x height RGBA floats,
// rows top to bottom, little-endian.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/os/os.h"
#include "testhost/test_host.h"

namespace {

constexpr int kWidth = 320, kHeight = 180, kClipFrames = 24;

// Frame n of the input clip, made with integer arithmetic only, so that both
// builds feed the module the same bits (no libm of either system involved).
testhost::Frame inputFrame(int n) {
  testhost::Frame f(kWidth, kHeight);
  const int sqX = 20 + (n * 11) % (kWidth - 80), sqY = 30 + (n * 7) % (kHeight - 80);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      float* p = f.at(x, y);
      uint32_t h = (uint32_t)(x * 73856093u) ^ (uint32_t)(y * 19349663u) ^ (uint32_t)(n * 83492791u);
      h = (h ^ (h >> 13)) * 0x5bd1e995u;
      p[0] = (float)(x * 255 / (kWidth - 1)) / 255.0f;
      p[1] = (float)(((x + y + n * 5) % 96) + 64) / 255.0f;
      p[2] = (float)(y * 255 / (kHeight - 1)) / 255.0f;
      p[3] = 1.0f;
      if (x >= sqX && x < sqX + 48 && y >= sqY && y < sqY + 48) {  // a square that moves
        p[0] = 240.0f / 255.0f;
        p[1] = (float)(40 + (h >> 24) % 32) / 255.0f;
        p[2] = 60.0f / 255.0f;
      }
    }
  return f;
}

bool writeFrame(const std::string& path, const testhost::Frame& f) {
  std::FILE* out = os::openFile(path, "wb");
  if (!out) return false;
  const int32_t size[2] = {f.width, f.height};
  bool ok = std::fwrite("TFXF", 1, 4, out) == 4 && std::fwrite(size, sizeof size, 1, out) == 1 &&
            std::fwrite(f.rgba.data(), sizeof(float), f.rgba.size(), out) == f.rgba.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_frame <module> <output.raw> [frame]\n");
    return 2;
  }
  const int t = argc > 3 ? std::atoi(argv[3]) : 12;
  try {
    testhost::TestHost host(argv[1]);
    host.setBitsPerChannel(32);
    host.setClip(kClipFrames, inputFrame);
    PF_Err e = host.globalSetup();
    if (e == PF_Err_NONE) e = host.paramsSetup();
    testhost::Frame out;
    if (e == PF_Err_NONE) e = host.renderSmart(t, out);
    if (e != PF_Err_NONE) {
      std::fprintf(stderr, "render_frame: the module returned error %d\n", (int)e);
      return 1;
    }
    if (!writeFrame(argv[2], out)) {
      std::fprintf(stderr, "render_frame: cannot write %s\n", argv[2]);
      return 1;
    }
    std::printf("render_frame: frame %d of %s, %d x %d\n", t, argv[1], out.width, out.height);
    return 0;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "render_frame: %s\n", ex.what());
    return 1;
  }
}
