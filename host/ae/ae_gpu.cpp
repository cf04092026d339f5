/*
 * Resolves the CUDA driver at run time and uses it to launch the pixel conversion kernels, wait on
 * streams, copy memory and push contexts. A conversion picks its kernel through aeKernel, which
 * has aeModuleFor find or load the module of the thread's current context, then packs its
 * arguments for aeLaunch. A context must therefore be current before aeIn, aeOut or their half
 * variants are called. The driver table and the module map are shared by the whole process, while
 * the push count belongs to each thread.
 */
#include "host/ae/ae_gpu.h"

#include <mutex>

namespace tandrell {

namespace {

// Constructed at load in this order and destroyed in reverse: the map first,
// then its mutex. Loaded modules are never unloaded.
std::mutex aeModulesMutex;
// Guarded by aeModulesMutex. An entry whose module is null stands for a context that has not
// loaded successfully yet.
std::map<CUcontext, AeModule> aeModules;

// Per thread because CUDA keeps a separate context stack for each thread.
thread_local int aePushCount = 0;

std::mutex g_imageMutex;
lume::gpu::Image g_testImage;

// Read only when a context has no module yet, so a test image does not affect contexts that are
// already loaded.
lume::gpu::Image aeImage() {
  std::lock_guard<std::mutex> lock(g_imageMutex);
  return g_testImage.data ? g_testImage : lume::gpu::aePtx();
}

// Every early return leaves ok false with the reason in error. Those texts are set directly:
// aeErrorText calls aeDriver, whose static is still being initialised while this runs.
AeDriverTable loadTable() {
  AeDriverTable t;
  os::Library lib = cuapi::openDriver();
  if (!lib) {
    t.error = "nvcuda.dll not found";
    return t;
  }
  cuapi::resolve(lib, t.cuInit, "cuInit");
  cuapi::resolve(lib, t.cuCtxGetCurrent, "cuCtxGetCurrent");
  cuapi::resolve(lib, t.cuCtxPushCurrent_v2, "cuCtxPushCurrent_v2");
  cuapi::resolve(lib, t.cuCtxPopCurrent_v2, "cuCtxPopCurrent_v2");
  cuapi::resolve(lib, t.cuModuleLoadDataEx, "cuModuleLoadDataEx");
  cuapi::resolve(lib, t.cuModuleGetFunction, "cuModuleGetFunction");
  cuapi::resolve(lib, t.cuLaunchKernel, "cuLaunchKernel");
  cuapi::resolve(lib, t.cuStreamSynchronize, "cuStreamSynchronize");
  cuapi::resolve(lib, t.cuGetErrorString, "cuGetErrorString");
  cuapi::resolve(lib, t.cuMemcpyDtoHAsync_v2, "cuMemcpyDtoHAsync_v2");
  cuapi::resolve(lib, t.cuMemcpyHtoDAsync_v2, "cuMemcpyHtoDAsync_v2");
  // The error-text and copy entry points are left out of this test because their users check them
  // at each call.
  if (!t.cuInit || !t.cuCtxGetCurrent || !t.cuCtxPushCurrent_v2 || !t.cuCtxPopCurrent_v2 || !t.cuModuleLoadDataEx ||
      !t.cuModuleGetFunction || !t.cuLaunchKernel || !t.cuStreamSynchronize) {
    t.error = "CUDA driver API incomplete";
    return t;
  }
  // The driver requires cuInit before its other calls, so ok is set only after it succeeds.
  if (t.cuInit(0) != cuapi::kSuccess) {
    t.error = "cuInit failed";
    return t;
  }
  t.ok = true;
  return t;
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// The operation, ": " and the driver's text for the code (or the code in decimal).
std::string aeErrorText(CUresult code, const char* operation) {
  const AeDriverTable& t = aeDriver();
  const char* text = nullptr;
  if (t.cuGetErrorString) t.cuGetErrorString(code, &text);
  return std::string(operation) + ": " + (text ? std::string(text) : std::to_string(code));
}

// The conversion module of the current context, loaded on first use (a failed
// load is tried again by the next call).
bool aeModuleFor(AeModule& out, std::string* error) {
  const AeDriverTable& t = aeDriver();
  if (!t.ok) {
    setError(error, t.error);
    return false;
  }
  CUcontext ctx = nullptr;
  if (t.cuCtxGetCurrent(&ctx) != cuapi::kSuccess || !ctx) {
    setError(error, "no current CUDA context");
    return false;
  }
  // Held across the load, so two threads that first meet the same context cannot both load a
  // module for it.
  std::lock_guard<std::mutex> lock(aeModulesMutex);
  AeModule& m = aeModules[ctx];
  if (!m.module) {
    const lume::gpu::Image image = aeImage();
    CUmodule loaded = nullptr;
    // A build without nvcc carries no image: reported as the driver would report it.
    const CUresult r = image.data ? t.cuModuleLoadDataEx(&loaded, image.data, 0, nullptr, nullptr)
                                  : (CUresult)cuapi::kErrorInvalidImage;
    if (r != cuapi::kSuccess || !loaded) {
      setError(error, aeErrorText(r, "ae PTX load (update NVIDIA driver)"));
      return false;
    }
    m.module = loaded;
    // A missing kernel becomes null instead of failing the load, which lets a module without the
    // half kernels still serve the float conversions.
    auto find = [&](const char* name) {
      CUfunction f = nullptr;
      return t.cuModuleGetFunction(&f, loaded, name) == cuapi::kSuccess ? f : nullptr;
    };
    m.inKernel = find("ae_in");
    m.outKernel = find("ae_out");
    m.inHalfKernel = find("ae_in_h");
    m.outHalfKernel = find("ae_out_h");
  }
  // Tested outside the load block so that a cached module lacking a float kernel fails on every
  // call, not just the first.
  if (!m.inKernel || !m.outKernel) {
    setError(error, "ae kernels missing");
    return false;
  }
  // Handed out as a copy, so callers use the handles without holding the lock.
  out = m;
  return true;
}

bool aeLaunch(CUfunction fn, int w, int h, CUstream stream, void** params, std::string* error) {
  // An empty frame has nothing to convert; the driver would refuse its empty grid.
  if (w <= 0 || h <= 0) return true;
  // Blocks of 16 x 16 threads, rounded up to cover the edges: 1920 x 1080 gives 120 x 68 blocks,
  // which span 1088 rows. Adding as unsigned keeps sizes near the int maximum from overflowing.
  const unsigned gx = ((unsigned)w + 15u) >> 4, gy = ((unsigned)h + 15u) >> 4;
  const CUresult r = aeDriver().cuLaunchKernel(fn, gx, gy, 1, 16, 16, 1, 0, stream, params, nullptr);
  if (r != cuapi::kSuccess) {
    setError(error, aeErrorText(r, "ae kernel"));
    return false;
  }
  return true;
}

enum class Kernel { In, InHalf, Out, OutHalf };

// The module's kernel of that kind; "ae half kernels missing" for an absent half kernel.
CUfunction aeKernel(Kernel k, std::string* error) {
  AeModule m;
  if (!aeModuleFor(m, error)) return nullptr;
  CUfunction f = nullptr;
  switch (k) {
    case Kernel::In:
      f = m.inKernel;
      break;
    case Kernel::InHalf:
      f = m.inHalfKernel;
      break;
    case Kernel::Out:
      f = m.outKernel;
      break;
    case Kernel::OutHalf:
      f = m.outHalfKernel;
      break;
  }
  // Only a half kernel can be null here, since aeModuleFor already refuses a module without both
  // float kernels.
  if (!f) setError(error, "ae half kernels missing");
  return f;
}

bool convertIn(Kernel k, int pixelBytes, CUstream stream, const void* src, int srcRowBytes, void* dst, int w, int h,
               std::string* error) {
  CUfunction f = aeKernel(k, error);
  if (!f) return false;
  // The kernels take the pitch in pixels: 7680 row bytes are 480 float pixels of 16 bytes, or 960
  // half pixels of 8.
  int pitch = srcRowBytes / pixelBytes;
  // Addresses of the arguments in the kernel's parameter order. The driver reads the values during
  // the launch call, so these locals may go away while the kernel is still queued.
  void* params[] = {&src, &pitch, &dst, &w, &h};
  return aeLaunch(f, w, h, stream, params, error);
}

bool convertOut(Kernel k, int pixelBytes, CUstream stream, const void* image, const void* alphaSrc, void* dst,
                int dstRowBytes, int outW, int outH, int ox, int oy, int srcW, int srcH, std::string* error) {
  CUfunction f = aeKernel(k, error);
  if (!f) return false;
  int pitch = dstRowBytes / pixelBytes;
  void* params[] = {&image, &alphaSrc, &dst, &pitch, &outW, &outH, &ox, &oy, &srcW, &srcH};
  // The grid covers the output window, not the source buffer.
  return aeLaunch(f, outW, outH, stream, params, error);
}

}  // namespace

// The first call loads the table and later calls share it, so a failed load stays failed for the
// life of the process.
AeDriverTable& aeDriver() {
  // Never destroyed: the host glue may still sync or copy during process exit.
  static AeDriverTable* t = new AeDriverTable(loadTable());
  return *t;
}

bool aeAvailable(std::string* error) {
  const AeDriverTable& t = aeDriver();
  if (!t.ok) setError(error, t.error);
  return t.ok;
}

bool aePushContext(CUcontext ctx) {
  const AeDriverTable& t = aeDriver();
  if (!t.ok || !ctx || t.cuCtxPushCurrent_v2(ctx) != cuapi::kSuccess) return false;
  // Counted only after a successful push, so each count matches a context that aePopContext may
  // remove.
  ++aePushCount;
  return true;
}

void aePopContext() {
  const AeDriverTable& t = aeDriver();
  // Keeps this layer from popping a context that other code made current on the thread.
  if (!t.ok || aePushCount <= 0) return;
  CUcontext popped = nullptr;
  t.cuCtxPopCurrent_v2(&popped);
  --aePushCount;  // also when the pop failed
}

bool aeSync(CUstream stream) {
  const AeDriverTable& t = aeDriver();
  return t.ok && t.cuStreamSynchronize(stream) == cuapi::kSuccess;
}

bool aeDownload(CUstream stream, void* hostDst, const void* deviceSrc, size_t bytes) {
  const AeDriverTable& t = aeDriver();
  if (!t.ok || !t.cuMemcpyDtoHAsync_v2) return false;
  // Zero bytes skip the copy but still wait for the work already queued on the stream.
  if (bytes && t.cuMemcpyDtoHAsync_v2(hostDst, reinterpret_cast<CUdeviceptr>(deviceSrc), bytes, stream) !=
                   cuapi::kSuccess)
    return false;
  return t.cuStreamSynchronize(stream) == cuapi::kSuccess;
}

bool aeUpload(CUstream stream, void* deviceDst, const void* hostSrc, size_t bytes) {
  const AeDriverTable& t = aeDriver();
  if (!t.ok || !t.cuMemcpyHtoDAsync_v2) return false;
  if (bytes && t.cuMemcpyHtoDAsync_v2(reinterpret_cast<CUdeviceptr>(deviceDst), hostSrc, bytes, stream) !=
                   cuapi::kSuccess)
    return false;
  // Once this wait succeeds the copy has finished reading hostSrc, and the caller may reuse it.
  return t.cuStreamSynchronize(stream) == cuapi::kSuccess;
}

bool aeIn(CUstream stream, const void* src, int srcRowBytes, void* dst, int w, int h, std::string* error) {
  // 16 bytes are four float channels; the half variant passes 8 for four 16-bit ones.
  return convertIn(Kernel::In, 16, stream, src, srcRowBytes, dst, w, h, error);
}

bool aeInHalf(CUstream stream, const void* src, int srcRowBytes, void* dst, int w, int h, std::string* error) {
  return convertIn(Kernel::InHalf, 8, stream, src, srcRowBytes, dst, w, h, error);
}

bool aeOut(CUstream stream, const void* image, const void* alphaSrc, void* dst, int dstRowBytes, int outW, int outH,
           int ox, int oy, int srcW, int srcH, std::string* error) {
  return convertOut(Kernel::Out, 16, stream, image, alphaSrc, dst, dstRowBytes, outW, outH, ox, oy, srcW, srcH,
                    error);
}

bool aeOutHalf(CUstream stream, const void* image, const void* alphaSrc, void* dst, int dstRowBytes, int outW,
               int outH, int ox, int oy, int srcW, int srcH, std::string* error) {
  return convertOut(Kernel::OutHalf, 8, stream, image, alphaSrc, dst, dstRowBytes, outW, outH, ox, oy, srcW, srcH,
                    error);
}

// Takes effect at the next module load, so it must be called before the context's first
// conversion.
void setAeModuleImageForTesting(lume::gpu::Image image) {
  std::lock_guard<std::mutex> lock(g_imageMutex);
  g_testImage = image;
}

}  // namespace tandrell
