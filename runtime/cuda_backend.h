// The CUDA driver layer and the CUDA backend.
//
// The driver is loaded at run time and its entry points resolved by name. One
// CudaBackend exists per CUDA context for the life of the process, with the
// main GPU module loaded in the form that suits the context's device. Nothing
// here throws: a failed driver call sets the calling thread's failed flag and
// last-error text, which lastError reports after a render.
//
// A render goes: cudaBackendFor (binds the stream, clears the thread's error),
// pool allocations and launches, sync, lastError (empty means success),
// popPushedContexts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "gpu/gpu_images.h"
#include "platform/cuda/cuda_api.h"
#include "runtime/backend.h"

namespace lume {

// The process-wide driver table, filled once on first use.
struct CudaDriver {
  bool ok = false;
  std::string error;  // why ok is false
  // Required: the first ten.
  cuapi::CuInit cuInit = nullptr;
  cuapi::CuCtxGetCurrent cuCtxGetCurrent = nullptr;
  cuapi::CuModuleLoadDataEx cuModuleLoadDataEx = nullptr;
  cuapi::CuModuleGetFunction cuModuleGetFunction = nullptr;
  cuapi::CuLaunchKernel cuLaunchKernel = nullptr;
  cuapi::CuMemAlloc cuMemAlloc_v2 = nullptr;
  cuapi::CuMemFree cuMemFree_v2 = nullptr;
  cuapi::CuMemcpyHtoDAsync cuMemcpyHtoDAsync_v2 = nullptr;
  cuapi::CuMemcpyDtoHAsync cuMemcpyDtoHAsync_v2 = nullptr;
  cuapi::CuStreamSynchronize cuStreamSynchronize = nullptr;
  // Optional: every use tests them first.
  cuapi::CuGetErrorString cuGetErrorString = nullptr;
  cuapi::CuDeviceGet cuDeviceGet = nullptr;
  cuapi::CuDevicePrimaryCtxRetain cuDevicePrimaryCtxRetain = nullptr;
  cuapi::CuCtxSetCurrent cuCtxSetCurrent = nullptr;
  cuapi::CuCtxPushCurrent cuCtxPushCurrent_v2 = nullptr;
  cuapi::CuMemGetInfo cuMemGetInfo_v2 = nullptr;
  cuapi::CuMemAllocHost cuMemAllocHost_v2 = nullptr;
  cuapi::CuMemFreeHost cuMemFreeHost = nullptr;
  cuapi::CuCtxPopCurrent cuCtxPopCurrent_v2 = nullptr;
};

// Loads the driver on the first call ("nvcuda.dll not found", "CUDA driver API
// incomplete", "cuInit failed"); later calls return the same record.
CudaDriver& cudaDriver();

// Records a failed driver call on this thread: the label, ": " and the
// driver's text for the code (or the code in decimal). Success does nothing.
void checkCu(CUresult result, const char* label);

// The thread's current context, or else device 0's primary context pushed on
// this thread (retained once for the process). Null with a reason on failure.
CUcontext acquireContext(std::string* error);

class CudaBackend final : public Backend {
 public:
  explicit CudaBackend(CUcontext c) : ctx(c) {}

  bool isGpu() const override { return true; }
  void* alloc(size_t bytes) override;
  void release(void* ptr, size_t bytes) override;
  void upload(void* dst, const void* src, size_t bytes) override;
  void download(void* dst, const void* src, size_t bytes) override;
  void launch(const char* name, const void* args, size_t argBytes, int w, int h) override;
  void sync() override;
  std::string lastError() const override;

  CUcontext ctx;
  CUmodule module = nullptr;  // null when loading failed (for good)

 private:
  CUfunction function(const char* name);

  std::mutex nameMutex_;
  std::map<std::string, CUfunction> names_;
};

// The backend of the calling thread's context, created with its module on
// first use. On success binds `stream` to the thread and clears its failure
// state; null with a reason in *error (when given) on failure.
CudaBackend* cudaBackendFor(CUstream stream, std::string* error);

// Free device memory of the current context in MiB; -1 when it cannot be read.
int64_t vramFreeMB();

// "ctx=%p pushed=%d stream=%p vram_free=%zuMB/%zuMB" for the calling thread.
std::string gpuStatusLine();

// Pops the contexts acquireContext pushed on this thread; returns how many are
// left (0 unless the driver lacks cuCtxPopCurrent_v2).
int popPushedContexts();

// The main-module image for a device of compute capability major.minor: 120,
// 89 or 86 for a cubin of that architecture, 0 for the PTX.
int cubinForDevice(int major, int minor);

// The images cudaBackendFor chooses from. Tests of a build without nvcc hand
// in images of their own; null goes back to the embedded ones.
struct MainModuleImages {
  gpu::Image ptx, sm120, sm89, sm86;
};
void setMainModuleImagesForTesting(const MainModuleImages* images);

}  // namespace lume
