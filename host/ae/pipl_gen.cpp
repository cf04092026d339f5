// Writes the plug-in resource bytes of one effect build:
//   pipl_gen OUT LOOK_WORD GLOBAL_OUT_FLAGS [transition]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ae/pipl.h"

int main(int argc, char** argv) {
  // A fourth argument is accepted only if it is exactly "transition"; another word there prints
  // the usage and exits with 2.
  const bool transition = argc == 5 && std::string(argv[4]) == "transition";
  if (argc != 4 && !transition) {
    std::fprintf(stderr, "usage: pipl_gen OUT LOOK_WORD GLOBAL_OUT_FLAGS [transition]\n");
    return 2;
  }
  // Base 0 takes the prefix into account: 0x10 reads as 16 and 010 as 8.
  const uint32_t flags = (uint32_t)std::strtoul(argv[3], nullptr, 0);
  const tandrell::PiplInfo info = transition ? tandrell::transitionPipl(argv[2], flags) : tandrell::effectPipl(argv[2], flags);
  const std::vector<uint8_t> bytes = tandrell::piplBytes(info);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "pipl_gen: cannot write %s\n", argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  // Closing flushes buffered bytes, so a failure here also means the file was not fully written.
  return std::fclose(f) == 0 ? 0 : 1;
}
