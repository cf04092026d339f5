// The host-conversion layer of the GPU roads: a thin CUDA driver layer of its
// own with the module of the four conversion kernels (ae_in, ae_in_h, ae_out,
// ae_out_h), loaded once per CUDA context, plus the stream syncs, copies and
// context pushes the host glue needs.
//
// Every operation answers with a bool and, where the caller passes one, an
// error text; none of them touches the compute runtime's per-thread GPU
// failure state. Launches are asynchronous (true means queued); the copies
// synchronise the stream before they return.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "gpu/gpu_images.h"
#include "platform/cuda/cuda_api.h"

namespace tandrell {

// The process-wide driver table of this layer, built once by aeDriver.
struct AeDriverTable {
  bool ok = false;
  std::string error;
  // Required: the first eight.
  cuapi::CuInit cuInit = nullptr;
  cuapi::CuCtxGetCurrent cuCtxGetCurrent = nullptr;
  cuapi::CuCtxPushCurrent cuCtxPushCurrent_v2 = nullptr;
  cuapi::CuCtxPopCurrent cuCtxPopCurrent_v2 = nullptr;
  cuapi::CuModuleLoadDataEx cuModuleLoadDataEx = nullptr;
  cuapi::CuModuleGetFunction cuModuleGetFunction = nullptr;
  cuapi::CuLaunchKernel cuLaunchKernel = nullptr;
  cuapi::CuStreamSynchronize cuStreamSynchronize = nullptr;
  // Optional: without them error texts show the decimal code and the copies fail.
  cuapi::CuGetErrorString cuGetErrorString = nullptr;
  cuapi::CuMemcpyDtoHAsync cuMemcpyDtoHAsync_v2 = nullptr;
  cuapi::CuMemcpyHtoDAsync cuMemcpyHtoDAsync_v2 = nullptr;
};

// The conversion module of one CUDA context.
struct AeModule {
  CUmodule module = nullptr;
  CUfunction inKernel = nullptr;
  CUfunction outKernel = nullptr;
  CUfunction inHalfKernel = nullptr;
  CUfunction outHalfKernel = nullptr;
};

AeDriverTable& aeDriver();

// True when the driver table is usable; otherwise false with its reason.
bool aeAvailable(std::string* error);

// Pushes ctx on this thread and counts the push; false (nothing pushed) for a
// null context or an unusable driver.
bool aePushContext(CUcontext ctx);
// Pops one context that aePushContext pushed on this thread; nothing when none is left.
void aePopContext();

bool aeSync(CUstream stream);
// Device to host and host to device copies on the stream, synchronised before they return.
bool aeDownload(CUstream stream, void* hostDst, const void* deviceSrc, size_t bytes);
bool aeUpload(CUstream stream, void* deviceDst, const void* hostSrc, size_t bytes);

// A host float (aeIn) or half-float (aeInHalf) BGRA frame of w x h at the given
// row bytes into a float RGBA buffer (rows bottom-up).
bool aeIn(CUstream stream, const void* src, int srcRowBytes, void* dst, int w, int h, std::string* error);
bool aeInHalf(CUstream stream, const void* src, int srcRowBytes, void* dst, int w, int h, std::string* error);

// The outW x outH window at (ox, oy) of a float RGBA buffer of srcW x srcH
// into a host float (aeOut) or half-float (aeOutHalf) BGRA frame; colour from
// image, alpha from alphaSrc (same size and layout); zeros outside the buffer.
bool aeOut(CUstream stream, const void* image, const void* alphaSrc, void* dst, int dstRowBytes, int outW, int outH,
           int ox, int oy, int srcW, int srcH, std::string* error);
bool aeOutHalf(CUstream stream, const void* image, const void* alphaSrc, void* dst, int dstRowBytes, int outW,
               int outH, int ox, int oy, int srcW, int srcH, std::string* error);

// The module image this layer loads; tests of a build without nvcc hand in
// one of their own (an empty image goes back to the embedded one).
void setAeModuleImageForTesting(lume::gpu::Image image);

}  // namespace tandrell
