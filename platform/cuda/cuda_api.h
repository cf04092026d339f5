// Our own declarations of the parts of the NVIDIA CUDA driver API the plug-in
// uses. Nothing links against a CUDA library: the driver is opened at run time
// (nvcuda.dll on Windows, libcuda.so.1 elsewhere) and every entry point is
// resolved by its exported name, with the "_v2" names where the driver exports
// the current form under one.
#pragma once

#include <cstddef>

#include "platform/os/os.h"

typedef int CUresult;
typedef int CUdevice;
typedef unsigned long long CUdeviceptr;
typedef struct CUctx_st* CUcontext;
typedef struct CUmod_st* CUmodule;
typedef struct CUfunc_st* CUfunction;
typedef struct CUstream_st* CUstream;

namespace cuapi {

// Driver result codes the plug-in names (every other code is only reported).
enum : CUresult {
  kSuccess = 0,
  kErrorInvalidValue = 1,
  kErrorOutOfMemory = 2,
  kErrorNotInitialized = 3,
  kErrorNoDevice = 100,
  kErrorInvalidImage = 200,
  kErrorInvalidContext = 201,
  kErrorNoBinaryForGpu = 209,
  kErrorUnsupportedPtxVersion = 222,
  kErrorInvalidHandle = 400,
  kErrorNotFound = 500,
  kErrorLaunchFailed = 719,
};

// cuDeviceGetAttribute attributes.
enum : int {
  kAttrComputeCapabilityMajor = 75,
  kAttrComputeCapabilityMinor = 76,
};

// Entry point signatures, by exported name.
using CuInit = CUresult (*)(unsigned int flags);
using CuCtxGetCurrent = CUresult (*)(CUcontext* ctx);
using CuCtxSetCurrent = CUresult (*)(CUcontext ctx);
using CuCtxPushCurrent = CUresult (*)(CUcontext ctx);    // cuCtxPushCurrent_v2
using CuCtxPopCurrent = CUresult (*)(CUcontext* ctx);    // cuCtxPopCurrent_v2
using CuCtxGetDevice = CUresult (*)(CUdevice* device);
using CuDeviceGet = CUresult (*)(CUdevice* device, int ordinal);
using CuDeviceGetAttribute = CUresult (*)(int* value, int attribute, CUdevice device);
using CuDevicePrimaryCtxRetain = CUresult (*)(CUcontext* ctx, CUdevice device);
using CuModuleLoadData = CUresult (*)(CUmodule* module, const void* image);
using CuModuleLoadDataEx = CUresult (*)(CUmodule* module, const void* image, unsigned int numOptions,
                                        int* options, void** optionValues);
using CuModuleUnload = CUresult (*)(CUmodule module);
using CuModuleGetFunction = CUresult (*)(CUfunction* fn, CUmodule module, const char* name);
using CuLaunchKernel = CUresult (*)(CUfunction fn, unsigned int gridX, unsigned int gridY, unsigned int gridZ,
                                    unsigned int blockX, unsigned int blockY, unsigned int blockZ,
                                    unsigned int sharedMemBytes, CUstream stream, void** kernelParams,
                                    void** extra);
using CuMemAlloc = CUresult (*)(CUdeviceptr* ptr, size_t bytes);      // cuMemAlloc_v2
using CuMemFree = CUresult (*)(CUdeviceptr ptr);                      // cuMemFree_v2
using CuMemAllocHost = CUresult (*)(void** ptr, size_t bytes);        // cuMemAllocHost_v2
using CuMemFreeHost = CUresult (*)(void* ptr);
using CuMemGetInfo = CUresult (*)(size_t* freeBytes, size_t* totalBytes);  // cuMemGetInfo_v2
using CuMemcpyHtoDAsync = CUresult (*)(CUdeviceptr dst, const void* src, size_t bytes,
                                       CUstream stream);  // cuMemcpyHtoDAsync_v2
using CuMemcpyDtoHAsync = CUresult (*)(void* dst, CUdeviceptr src, size_t bytes,
                                       CUstream stream);  // cuMemcpyDtoHAsync_v2
using CuStreamSynchronize = CUresult (*)(CUstream stream);
using CuGetErrorString = CUresult (*)(CUresult error, const char** text);

// The driver library's file name or path: "nvcuda.dll" on Windows and
// "libcuda.so.1" elsewhere. Outside Windows the environment variable
// TANDRELL_CUDA_DRIVER, or a path given to setDriverPathForTesting, names
// another library instead (a test double); the Windows modules always load the
// system's driver.
std::string driverPath();
// Chooses the driver library for this process; only takes effect before the
// first load. Null goes back to the default.
void setDriverPathForTesting(const char* path);

// Opens the driver library (loading it when needed); null when it cannot be loaded.
os::Library openDriver();
// The driver library when it is already loaded into the process, else null.
os::Library loadedDriver();

// An entry point of the driver by exported name, as the given function type; null when missing.
template <class Fn>
Fn entry(os::Library lib, const char* name) {
  return reinterpret_cast<Fn>(os::findSymbol(lib, name));
}
// Fills a table slot with the entry point of that name (null when missing).
template <class Fn>
void resolve(os::Library lib, Fn& slot, const char* name) {
  slot = entry<Fn>(lib, name);
}

}  // namespace cuapi
