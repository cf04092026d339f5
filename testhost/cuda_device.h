// The test host's side of a CUDA device: the driver library that the modules
// load too (cuapi::driverPath(), a test double in tests), device 0's primary
// context, and device memory for GPU worlds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/cuda/cuda_api.h"

namespace testhost {

class CudaDevice {
 public:
  // Opens the driver and retains device 0's primary context; throws
  // std::runtime_error when the driver cannot be used.
  CudaDevice();
  CudaDevice(const CudaDevice&) = delete;
  CudaDevice& operator=(const CudaDevice&) = delete;

  CUcontext context() const { return ctx_; }
  // The command queue the host hands to GPU renders.
  CUstream stream() const { return stream_; }

  // Device memory of `bytes` bytes holding a copy of `host` (zeros when null);
  // freed when the last owner lets go. Throws std::runtime_error on failure.
  std::shared_ptr<void> upload(const void* host, size_t bytes);
  void download(void* host, const void* device, size_t bytes);

 private:
  struct Scope;  // the context made current for one call
  cuapi::CuCtxPushCurrent push_ = nullptr;
  cuapi::CuCtxPopCurrent pop_ = nullptr;
  cuapi::CuMemAlloc alloc_ = nullptr;
  cuapi::CuMemFree free_ = nullptr;
  cuapi::CuMemcpyHtoDAsync toDevice_ = nullptr;
  cuapi::CuMemcpyDtoHAsync toHost_ = nullptr;
  cuapi::CuStreamSynchronize sync_ = nullptr;
  CUcontext ctx_ = nullptr;
  CUstream stream_ = reinterpret_cast<CUstream>(0x7e57);
};

}  // namespace testhost
