/*
 * Finds the NVIDIA driver at run time and sends copies and kernel launches through it, with one
 * long-lived backend per CUDA context. Backends are shared between threads, while the stream, the
 * failure text and the count of pushed contexts belong to the calling thread. cudaBackendFor
 * therefore has to run on the rendering thread first, or the work goes to whatever stream that
 * thread had bound before. Copies and launches return no status: a failure stays in the thread's
 * state until lastError reads it.
 */
#include "runtime/cuda_backend.h"

#include <cstdio>
#include <optional>

namespace lume {

namespace {

// What a thread's GPU work goes through; zero at thread start.
struct ThreadGpuState {
  // A context that was already current is not counted, so popPushedContexts leaves the host's own
  // context in place.
  int32_t pushed = 0;          // contexts acquireContext pushed, not yet popped
  CUstream stream = nullptr;   // bound by cudaBackendFor; null is the default stream
  bool failed = false;
  std::string text;            // the last failure
};
thread_local ThreadGpuState t_gpu;

CudaDriver loadDriver() {
  CudaDriver d;
  os::Library lib = cuapi::openDriver();
  if (!lib) {
    d.error = "nvcuda.dll not found";
    return d;
  }
  cuapi::resolve(lib, d.cuInit, "cuInit");
  cuapi::resolve(lib, d.cuCtxGetCurrent, "cuCtxGetCurrent");
  cuapi::resolve(lib, d.cuModuleLoadDataEx, "cuModuleLoadDataEx");
  cuapi::resolve(lib, d.cuModuleGetFunction, "cuModuleGetFunction");
  cuapi::resolve(lib, d.cuLaunchKernel, "cuLaunchKernel");
  cuapi::resolve(lib, d.cuMemAlloc_v2, "cuMemAlloc_v2");
  cuapi::resolve(lib, d.cuMemFree_v2, "cuMemFree_v2");
  cuapi::resolve(lib, d.cuMemcpyHtoDAsync_v2, "cuMemcpyHtoDAsync_v2");
  cuapi::resolve(lib, d.cuMemcpyDtoHAsync_v2, "cuMemcpyDtoHAsync_v2");
  cuapi::resolve(lib, d.cuStreamSynchronize, "cuStreamSynchronize");
  cuapi::resolve(lib, d.cuGetErrorString, "cuGetErrorString");
  cuapi::resolve(lib, d.cuDeviceGet, "cuDeviceGet");
  cuapi::resolve(lib, d.cuDevicePrimaryCtxRetain, "cuDevicePrimaryCtxRetain");
  cuapi::resolve(lib, d.cuCtxSetCurrent, "cuCtxSetCurrent");
  cuapi::resolve(lib, d.cuCtxPushCurrent_v2, "cuCtxPushCurrent_v2");
  cuapi::resolve(lib, d.cuMemGetInfo_v2, "cuMemGetInfo_v2");
  cuapi::resolve(lib, d.cuMemAllocHost_v2, "cuMemAllocHost_v2");
  cuapi::resolve(lib, d.cuMemFreeHost, "cuMemFreeHost");
  cuapi::resolve(lib, d.cuCtxPopCurrent_v2, "cuCtxPopCurrent_v2");
  if (!d.cuInit || !d.cuCtxGetCurrent || !d.cuModuleLoadDataEx || !d.cuModuleGetFunction || !d.cuLaunchKernel ||
      !d.cuMemAlloc_v2 || !d.cuMemFree_v2 || !d.cuMemcpyHtoDAsync_v2 || !d.cuMemcpyDtoHAsync_v2 ||
      !d.cuStreamSynchronize) {
    d.error = "CUDA driver API incomplete";
    return d;
  }
  // The driver refuses other calls until cuInit has succeeded, so ok is set only after it.
  if (d.cuInit(0) != cuapi::kSuccess) {
    d.error = "cuInit failed";
    return d;
  }
  d.ok = true;
  return d;
}

void fail(std::string* error, const char* text) {
  if (error) *error = text;
}

// Device 0's primary context, retained once for the process: every later
// acquisition pushes the same reference instead of retaining it again.
CUcontext retainedPrimaryContext(CudaDriver& d, std::string* error) {
  // The lock is held across the retain so that two threads cannot both take a reference. A failed
  // attempt leaves primary null, and the next call tries again.
  static std::mutex m;
  static CUcontext primary = nullptr;
  std::lock_guard<std::mutex> lock(m);
  if (primary) return primary;
  CUdevice dev = 0;
  if (d.cuDeviceGet(&dev, 0) != cuapi::kSuccess) {
    fail(error, "cuDeviceGet failed");
    return nullptr;
  }
  CUcontext c = nullptr;
  if (d.cuDevicePrimaryCtxRetain(&c, dev) != cuapi::kSuccess || !c) {
    fail(error, "primary context unavailable");
    return nullptr;
  }
  primary = c;
  return primary;
}

std::mutex g_imagesMutex;
std::optional<MainModuleImages> g_testImages;

// Test images replace the embedded ones as a whole set: a member left empty there is not filled
// from the build.
MainModuleImages moduleImages() {
  {
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    if (g_testImages) return *g_testImages;
  }
  return {gpu::mainPtx(), gpu::mainCubin(120), gpu::mainCubin(89), gpu::mainCubin(86)};
}

// Any other number, 0 from cubinForDevice included, gives an empty image, which makes
// loadMainModule stay with the PTX.
gpu::Image cubinImage(const MainModuleImages& im, int sm) {
  switch (sm) {
    case 120:
      return im.sm120;
    case 89:
      return im.sm89;
    case 86:
      return im.sm86;
    default:
      return {};
  }
}

// Picks the image for the current context's device and loads it. A native
// cubin is preferred (no JIT compile) when a trial load proves the driver
// takes it; everything else gets the PTX.
void loadMainModule(CudaDriver& d, CudaBackend& b) {
  const MainModuleImages im = moduleImages();
  os::Library lib = cuapi::loadedDriver();
  auto ctxGetDevice = cuapi::entry<cuapi::CuCtxGetDevice>(lib, "cuCtxGetDevice");
  auto deviceGetAttribute = cuapi::entry<cuapi::CuDeviceGetAttribute>(lib, "cuDeviceGetAttribute");
  auto moduleLoadData = cuapi::entry<cuapi::CuModuleLoadData>(lib, "cuModuleLoadData");
  auto moduleUnload = cuapi::entry<cuapi::CuModuleUnload>(lib, "cuModuleUnload");

  gpu::Image chosen = im.ptx;
  // The trial needs all four entries; with one missing, the PTX chosen above stands.
  if (ctxGetDevice && deviceGetAttribute && moduleLoadData && moduleUnload) {
    CUdevice dev = 0;
    int major = 0, minor = 0;
    if (ctxGetDevice(&dev) == cuapi::kSuccess &&
        deviceGetAttribute(&major, cuapi::kAttrComputeCapabilityMajor, dev) == cuapi::kSuccess &&
        deviceGetAttribute(&minor, cuapi::kAttrComputeCapabilityMinor, dev) == cuapi::kSuccess) {
      const gpu::Image cubin = cubinImage(im, cubinForDevice(major, minor));
      if (cubin.data) {
        CUmodule trial = nullptr;
        if (moduleLoadData(&trial, cubin.data) == cuapi::kSuccess && trial) {
          // The trial only answers whether the driver accepts the cubin. It is unloaded at once,
          // and the lasting load below is the same call for either form.
          moduleUnload(trial);
          chosen = cubin;
        }
      }
    }
  }
  if (!chosen.data) return;  // a build without GPU images
  CUmodule m = nullptr;
  // On failure module stays null. The backend is already in the map by then, so later calls for
  // this context find it and do not load again.
  if (d.cuModuleLoadDataEx(&m, chosen.data, 0, nullptr, nullptr) == cuapi::kSuccess && m) b.module = m;
}

}  // namespace

CudaDriver& cudaDriver() {
  // Never destroyed: device blocks released during process exit still reach the driver.
  static CudaDriver* d = new CudaDriver(loadDriver());
  return *d;
}

// A later failure overwrites the text of an earlier one, and success never clears the flag.
// Without cuGetErrorString, a result of 2 from a sync reads "sync: 2".
void checkCu(CUresult result, const char* label) {
  if (result == cuapi::kSuccess) return;
  const CudaDriver& d = cudaDriver();
  const char* text = nullptr;
  if (d.cuGetErrorString) d.cuGetErrorString(result, &text);
  t_gpu.text = std::string(label) + ": " + (text ? std::string(text) : std::to_string(result));
  t_gpu.failed = true;
}

CUcontext acquireContext(std::string* error) {
  CudaDriver& d = cudaDriver();
  if (!d.ok) {
    fail(error, d.error.c_str());
    return nullptr;
  }
  CUcontext current = nullptr;
  // A current context wins over the primary one, because the caller's stream and memory belong to
  // it.
  if (d.cuCtxGetCurrent(&current) == cuapi::kSuccess && current) return current;
  if (!d.cuDeviceGet || !d.cuDevicePrimaryCtxRetain || !d.cuCtxPushCurrent_v2) {
    fail(error, "no current CUDA context");
    return nullptr;
  }
  CUcontext primary = retainedPrimaryContext(d, error);
  if (!primary) return nullptr;
  if (d.cuCtxPushCurrent_v2(primary) != cuapi::kSuccess) {
    fail(error, "cuCtxPushCurrent failed");
    return nullptr;
  }
  // Counted only once the push has succeeded, so that each later pop matches a push.
  ++t_gpu.pushed;
  return primary;
}

int cubinForDevice(int major, int minor) {
  if (major == 12) return 120;
  if (major == 8 && minor >= 9) return 89;
  if (major == 8 && minor >= 6) return 86;
  return 0;
}

// Reaches only contexts that have no backend yet, since the module is chosen once, when the
// backend is created.
void setMainModuleImagesForTesting(const MainModuleImages* images) {
  std::lock_guard<std::mutex> lock(g_imagesMutex);
  if (images)
    g_testImages = *images;
  else
    g_testImages.reset();
}

// Until everything has succeeded, the thread keeps its former stream and failure state. A context
// pushed on the way stays pushed even when null is returned for a missing module, so
// popPushedContexts is still due.
CudaBackend* cudaBackendFor(CUstream stream, std::string* error) {
  CudaDriver& d = cudaDriver();
  if (!d.ok) {
    fail(error, d.error.c_str());
    return nullptr;
  }
  CUcontext ctx = acquireContext(error);
  if (!ctx) return nullptr;

  // Never destroyed, like the backends it holds.
  static std::mutex* mapMutex = new std::mutex;
  static auto* backends = new std::map<CUcontext, CudaBackend*>;
  CudaBackend* backend = nullptr;
  {
    // Held across creation and the module load, so that a second thread asking
    // for the same context waits for the module (a PTX load compiles it).
    std::lock_guard<std::mutex> lock(*mapMutex);
    // A new context gets a null slot here; the reference lets the backend be stored straight into
    // the map.
    CudaBackend*& slot = (*backends)[ctx];
    if (!slot) {
      slot = new CudaBackend(ctx);
      loadMainModule(d, *slot);
    }
    backend = slot;
  }
  if (!backend->module) {
    fail(error, "PTX load failed (update NVIDIA driver)");
    return nullptr;
  }
  t_gpu.stream = stream;
  // Cleared per render, so that lastError does not report a failure left by an earlier one on this
  // thread.
  t_gpu.failed = false;
  t_gpu.text.clear();
  return backend;
}

// The shift drops the remainder: 8589934592 bytes give 8192, and anything under 1 MiB gives 0,
// which is distinct from the -1 of a failed read.
int64_t vramFreeMB() {
  const CudaDriver& d = cudaDriver();
  if (!d.ok || !d.cuMemGetInfo_v2) return -1;
  size_t freeBytes = 0, totalBytes = 0;
  if (d.cuMemGetInfo_v2(&freeBytes, &totalBytes) != cuapi::kSuccess) return -1;
  return (int64_t)(freeBytes >> 20);
}

// Only reports and acquires nothing: with no driver or no current context, the pointer is null and
// the sizes are 0.
std::string gpuStatusLine() {
  const CudaDriver& d = cudaDriver();
  CUcontext current = nullptr;
  size_t freeBytes = 0, totalBytes = 0;
  if (d.ok) {
    if (d.cuCtxGetCurrent(&current) != cuapi::kSuccess) current = nullptr;
    if (d.cuMemGetInfo_v2 && d.cuMemGetInfo_v2(&freeBytes, &totalBytes) != cuapi::kSuccess)
      freeBytes = totalBytes = 0;
  }
  char buf[256];
  std::snprintf(buf, sizeof buf, "ctx=%p pushed=%d stream=%p vram_free=%zuMB/%zuMB", (void*)current,
                (int)t_gpu.pushed, (void*)t_gpu.stream, freeBytes >> 20, totalBytes >> 20);
  return buf;
}

int popPushedContexts() {
  const CudaDriver& d = cudaDriver();
  if (!d.cuCtxPopCurrent_v2) return t_gpu.pushed;
  while (t_gpu.pushed > 0) {
    CUcontext popped = nullptr;
    d.cuCtxPopCurrent_v2(&popped);
    // Counted down whatever the pop returned, so the loop ends even when the driver refuses.
    --t_gpu.pushed;
  }
  return t_gpu.pushed;
}

// ---- CudaBackend ----

void* CudaBackend::alloc(size_t bytes) {
  // A zero-byte request gets a block of its own, as on the CPU backend, so that
  // it is not taken for the device running out of memory.
  CUdeviceptr p = 0;
  // The failure is not recorded through checkCu: poolAlloc answers null by emptying its cache and
  // asking again, and a retry that works must not fail the render.
  if (cudaDriver().cuMemAlloc_v2(&p, bytes ? bytes : 1) != cuapi::kSuccess) return nullptr;
  return reinterpret_cast<void*>(p);
}

void CudaBackend::release(void* ptr, size_t) {
  if (ptr) cudaDriver().cuMemFree_v2(reinterpret_cast<CUdeviceptr>(ptr));
}

// The copy is queued on the thread's stream, so launches queued there later see the data.
// Page-locked source memory must stay unchanged until a sync, as the driver may still be reading
// it.
void CudaBackend::upload(void* dst, const void* src, size_t bytes) {
  if (!bytes) return;
  checkCu(cudaDriver().cuMemcpyHtoDAsync_v2(reinterpret_cast<CUdeviceptr>(dst), src, bytes, t_gpu.stream), "HtoD");
}

void CudaBackend::download(void* dst, const void* src, size_t bytes) {
  const CudaDriver& d = cudaDriver();
  if (bytes) checkCu(d.cuMemcpyDtoHAsync_v2(dst, reinterpret_cast<CUdeviceptr>(src), bytes, t_gpu.stream), "DtoH");
  // Waits even for zero bytes, so on return the earlier work on the stream is finished and dst can
  // be read.
  checkCu(d.cuStreamSynchronize(t_gpu.stream), "sync");
}

CUfunction CudaBackend::function(const char* name) {
  // Threads that share a context share this backend, so the name map needs a lock of its own.
  std::lock_guard<std::mutex> lock(nameMutex_);
  auto it = names_.find(name);
  if (it != names_.end()) return it->second;
  CUfunction f = nullptr;
  // A failed lookup is not cached: the next launch asks again.
  if (module && cudaDriver().cuModuleGetFunction(&f, module, name) == cuapi::kSuccess && f) names_.emplace(name, f);
  return f;
}

void CudaBackend::launch(const char* name, const void* args, size_t, int w, int h) {
  CUfunction f = function(name);
  // Tested before the size, so an unknown kernel name is a failure even for an empty work area.
  if (!f) {
    t_gpu.text = std::string("no kernel ") + name;
    t_gpu.failed = true;
    return;
  }
  // An empty grid is refused by the driver; like the CPU backend, an empty
  // work area launches nothing.
  if (w <= 0 || h <= 0) return;
  // Rounds up to whole 16 x 16 blocks: 1920 x 1080 gives 120 x 68, which covers 1088 rows. The
  // kernel is thus also run for indexes past h, and likewise past w when w is no multiple of 16.
  const unsigned gx = ((unsigned)w + 15u) / 16u, gy = ((unsigned)h + 15u) / 16u;
  // The driver wants one pointer per kernel parameter; the whole argument record is passed as a
  // single one.
  void* params[1] = {const_cast<void*>(args)};
  checkCu(cudaDriver().cuLaunchKernel(f, gx, gy, 1, 16, 16, 1, 0, t_gpu.stream, params, nullptr), name);
}

// Launches only queue work, so an error while a kernel runs can first show here. Read lastError
// after this, not before.
void CudaBackend::sync() { checkCu(cudaDriver().cuStreamSynchronize(t_gpu.stream), "sync"); }

// Has to be called on the thread that rendered, as another thread sees only its own state.
std::string CudaBackend::lastError() const { return t_gpu.failed ? t_gpu.text : std::string(); }

}  // namespace lume
