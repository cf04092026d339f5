// Writes the plug-in resource bytes of one effect build:
//   pipl_gen OUT LOOK_WORD GLOBAL_OUT_FLAGS
#include <cstdio>
#include <cstdlib>

#include "host/ae/pipl.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pipl_gen OUT LOOK_WORD GLOBAL_OUT_FLAGS\n");
    return 2;
  }
  const tandrell::PiplInfo info =
      tandrell::effectPipl(argv[2], (uint32_t)std::strtoul(argv[3], nullptr, 0));
  const std::vector<uint8_t> bytes = tandrell::piplBytes(info);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "pipl_gen: cannot write %s\n", argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
