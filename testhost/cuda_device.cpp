/*
 * Opens the CUDA driver at run time, looks up its entry points and moves bytes between host memory
 * and device 0. Each transfer makes the primary context current through Scope, queues its copy on
 * stream_ and waits for it, so the data is in place when upload or download returns. The blocks
 * that upload hands out call back into this object to be freed, so they must not outlive it.
 */
#include "testhost/cuda_device.h"

#include <stdexcept>
#include <vector>

namespace testhost {

// The destructor pops the context, so a throw in the middle of a transfer also restores the
// caller's context.
struct CudaDevice::Scope {
  const CudaDevice& d;
  explicit Scope(const CudaDevice& dev) : d(dev) {
    if (d.push_(d.ctx_) != cuapi::kSuccess) throw std::runtime_error("test host: cannot make the GPU context current");
  }
  ~Scope() {
    CUcontext c = nullptr;
    d.pop_(&c);
  }
};

CudaDevice::CudaDevice() {
  os::Library lib = cuapi::openDriver();
  if (!lib) throw std::runtime_error("test host: no CUDA driver at " + cuapi::driverPath());
  cuapi::CuInit init = nullptr;
  cuapi::CuDeviceGet deviceGet = nullptr;
  cuapi::CuDevicePrimaryCtxRetain retain = nullptr;
  cuapi::resolve(lib, init, "cuInit");
  cuapi::resolve(lib, deviceGet, "cuDeviceGet");
  cuapi::resolve(lib, retain, "cuDevicePrimaryCtxRetain");
  cuapi::resolve(lib, push_, "cuCtxPushCurrent_v2");
  cuapi::resolve(lib, pop_, "cuCtxPopCurrent_v2");
  cuapi::resolve(lib, alloc_, "cuMemAlloc_v2");
  cuapi::resolve(lib, free_, "cuMemFree_v2");
  cuapi::resolve(lib, toDevice_, "cuMemcpyHtoDAsync_v2");
  cuapi::resolve(lib, toHost_, "cuMemcpyDtoHAsync_v2");
  cuapi::resolve(lib, sync_, "cuStreamSynchronize");
  CUdevice dev = 0;
  if (!init || !deviceGet || !retain || !push_ || !pop_ || !alloc_ || !free_ || !toDevice_ || !toHost_ || !sync_ ||
      init(0) != cuapi::kSuccess || deviceGet(&dev, 0) != cuapi::kSuccess ||
      retain(&ctx_, dev) != cuapi::kSuccess || !ctx_)
    throw std::runtime_error("test host: the CUDA driver at " + cuapi::driverPath() + " is not usable");
}

std::shared_ptr<void> CudaDevice::upload(const void* host, size_t bytes) {
  Scope scope(*this);
  CUdeviceptr p = 0;
  // CUDA refuses an allocation of zero bytes, so an empty block takes one.
  if (alloc_(&p, bytes ? bytes : 1) != cuapi::kSuccess) throw std::runtime_error("test host: no device memory");
  // Owned before the copy starts, so a failed copy still frees the memory.
  std::shared_ptr<void> block(reinterpret_cast<void*>(p), [this](void* q) {
    Scope s(*this);
    free_(reinterpret_cast<CUdeviceptr>(q));
  });
  // Declared out here because the queued copy reads it until sync_ returns.
  std::vector<unsigned char> zeros;
  if (!host) {
    zeros.assign(bytes, 0);
    host = zeros.data();
  }
  if (bytes && (toDevice_(p, host, bytes, stream_) != cuapi::kSuccess || sync_(stream_) != cuapi::kSuccess))
    throw std::runtime_error("test host: upload failed");
  return block;
}

void CudaDevice::download(void* host, const void* device, size_t bytes) {
  Scope scope(*this);
  if (bytes && (toHost_(host, reinterpret_cast<CUdeviceptr>(device), bytes, stream_) != cuapi::kSuccess ||
                sync_(stream_) != cuapi::kSuccess))
    throw std::runtime_error("test host: download failed");
}

}  // namespace testhost
