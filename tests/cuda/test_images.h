// GPU module images for tests of a build that carries none (no nvcc): a PTX
// text that declares the entries by name, and cubin headers of each
// architecture. The fake driver checks them as it checks the real images.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_images.h"
#include "host/ae/ae_gpu.h"
#include "runtime/cuda_backend.h"
#include "runtime/registry.h"

namespace testimg {

inline std::string ptxText(const std::vector<std::string>& entries) {
  std::string t = "//\n// test module\n//\n\n.version 8.7\n.target sm_75\n.address_size 64\n";
  for (const std::string& e : entries) t += "\n.visible .entry " + e + "(\n)\n{\n\tret;\n}\n";
  return t;
}

// A 64-byte ELF header of a CUDA cubin for the architecture (ELF ABI version 8).
inline std::vector<unsigned char> cubinHeader(unsigned sm) {
  std::vector<unsigned char> b(64, 0);
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0x41, 8};
  std::memcpy(b.data(), ident, sizeof ident);
  const uint16_t machine = 190;
  const uint32_t flags = 0x6000004u | (sm << 8);
  std::memcpy(b.data() + 18, &machine, 2);
  std::memcpy(b.data() + 48, &flags, 4);
  return b;
}

inline lume::gpu::Image imageOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.c_str()), s.size() + 1};
}
inline lume::gpu::Image imageOf(const std::vector<unsigned char>& v) { return {v.data(), v.size()}; }

// True when the build embeds the real modules; otherwise installs the test images.
inline bool useRealOrTestImages() {
  if (lume::gpu::mainPtx().data && lume::gpu::aePtx().data) return true;
  static const std::string mainPtx = [] {
    std::vector<std::string> names;
    for (const auto& [name, fn] : lume::kernelRegistry()) names.push_back(name);
    return ptxText(names);
  }();
  static const std::string aePtx = ptxText({"ae_in", "ae_out", "ae_in_h", "ae_out_h"});
  static const auto sm120 = cubinHeader(120), sm89 = cubinHeader(89), sm86 = cubinHeader(86);
  const lume::MainModuleImages images{imageOf(mainPtx), imageOf(sm120), imageOf(sm89), imageOf(sm86)};
  lume::setMainModuleImagesForTesting(&images);
  tandrell::setAeModuleImageForTesting(imageOf(aePtx));
  return false;
}

}  // namespace testimg
