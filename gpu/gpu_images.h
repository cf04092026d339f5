// The GPU modules carried inside the plug-in as data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lume::gpu {

struct Image {
  const unsigned char* data = nullptr;  // null when the build carries no such image
  size_t size = 0;                      // bytes, including the NUL of a PTX text
};

// The main module as PTX text for sm_75 (NUL-terminated).
Image mainPtx();
// The main module as a cubin for sm_120, sm_89 or sm_86; empty for other numbers.
Image mainCubin(int sm);

// The host-conversion module as PTX text for sm_75 (NUL-terminated).
Image aePtx();

// The transition module (k_trblend, k_trmix) as PTX text for sm_75
// (NUL-terminated); only transition builds reach it.
Image transitionPtx();

}  // namespace lume::gpu
