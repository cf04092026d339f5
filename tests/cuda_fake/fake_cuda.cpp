// A test double of the CUDA driver, loaded in place of the real one.
//
// "Device" memory is host memory, every thread has its own context stack, and
// cuLaunchKernel runs the CPU form of the kernel of that name: the registered
// CPU body from the kernel registry for the main module's kernels (the record
// by pointer), and the host-conversion rules for ae_in/ae_out and their half
// forms, run over the launch's grid and blocks exactly as the GPU threads
// would. Module images are checked as a driver checks them: a cubin loads only
// on a device of its architecture, a PTX text only when its ISA version and
// target are within reach; a PTX module holds the entries its text declares.
//
// Every entry point can be made to fail on demand through the control API
// (fakecu_*), which also reports call counts, primary-context retains, the
// calling thread's context depth, module loads and the last launch.
//
// Device 0 has compute capability FAKECU_CC ("8.9" unless set) and FAKECU_VRAM_MB
// MiB of memory (1024 unless set); cuInit returns FAKECU_INIT_RESULT when set.
// Built with FAKECU_INCOMPLETE the library lacks cuStreamSynchronize.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/ae/ae_conv_kernels.h"
#include "platform/cuda/cuda_api.h"
#include "runtime/registry.h"

// The exported functions keep a small model of a driver in one process-wide State: contexts point
// to devices, modules to contexts, and functions to modules. A driver call is first counted and
// may return an injected failure; most then require an earlier cuInit, and those that use a
// context take it from the calling thread's stack. A launch therefore needs cuInit, a current
// context, a module loaded in it, and a function looked up from that module. Copies and kernels
// finish before their call returns, so streams are only recorded or ignored. The fakecu_ functions
// act on the same State.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr CUresult kInvalidPtx = 218;

// used grows by rounded block sizes and never passes total, so total - used cannot wrap.
struct Device {
  int major = 8, minor = 9;
  size_t total = 1024ull << 20;
  size_t used = 0;
};

struct Context {
  int device = 0;
};

// The module handle given to callers is the address of this object. Unloading only clears loaded,
// so a stale handle can still be recognised and Function::module stays valid.
struct Module {
  Context* ctx = nullptr;
  std::string kind;  // "ptx" or "sm_NN"
  bool ptx = false;
  std::set<std::string> entries;  // a PTX module's declared entries
  bool loaded = true;
};

struct Function {
  Module* module = nullptr;
  std::string name;
};

// bytes is the rounded size. ctx leads to the device to credit on release, whichever context is
// current then.
struct Block {
  size_t bytes = 0;
  Context* ctx = nullptr;
};

// skip is used up before count. With skip 1 and count 2, the first call passes, the second and
// third fail, and later ones pass.
struct Failure {
  CUresult code = 0;
  int skip = 0;
  int count = 0;  // < 0: every call
};

struct LaunchRecord {
  std::string name;
  unsigned grid[3] = {0, 0, 0};
  unsigned block[3] = {0, 0, 0};
  CUstream stream = nullptr;
};

// Never destroyed: the library may be called during process exit, after the
// destructors of its own statics would have run.
struct State {
  // Not recursive: enter() takes it, so it must run before the caller locks. The helpers that
  // receive a State& expect the caller to hold it already.
  std::mutex mutex;
  bool initialised = false;
  // Objects are held by pointer because their addresses serve as handles and must not move when a
  // vector grows.
  std::vector<std::unique_ptr<Device>> devices;
  std::vector<std::unique_ptr<Context>> contexts;  // contexts[i] is device i's primary context
  std::vector<std::unique_ptr<Module>> modules;
  std::vector<std::unique_ptr<Function>> functions;
  std::map<uintptr_t, Block> blocks;  // by base address
  std::map<std::string, Failure> failures;
  std::map<std::string, int> calls;
  std::set<std::string> hidden;
  std::map<Context*, std::string> moduleLog;
  LaunchRecord lastLaunch;
  int primaryRetains = 0;
  int maxPtxMajor = 9, maxPtxMinor = 0;

  State() {
    auto d = std::make_unique<Device>();
    // A value that does not parse leaves the default 8.9 in place, whereas a memory size that does
    // not parse becomes 0 and makes every device allocation on device 0 fail.
    if (const char* cc = std::getenv("FAKECU_CC")) std::sscanf(cc, "%d.%d", &d->major, &d->minor);
    if (const char* mb = std::getenv("FAKECU_VRAM_MB")) d->total = (size_t)std::strtoull(mb, nullptr, 10) << 20;
    devices.push_back(std::move(d));
    contexts.push_back(std::make_unique<Context>());
  }
};

// The first call builds the State and reads the device variables from the environment, so they
// must be set before then.
State& S() {
  static State* s = new State;
  return *s;
}

// The last element is the current context. Only the owning thread touches its stack, so it needs
// no lock.
thread_local std::vector<Context*> t_stack;

// Counts the call and returns the injected failure for it, if one is due.
CUresult enter(const char* fn) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counted before the failure check, so calls that fail by injection are included.
  ++s.calls[fn];
  auto it = s.failures.find(fn);
  if (it == s.failures.end()) return 0;
  Failure& f = it->second;
  if (f.skip > 0) {
    --f.skip;
    return 0;
  }
  // A used-up entry stays in the map without effect until it is replaced or reset.
  if (f.count == 0) return 0;
  if (f.count > 0) --f.count;
  return f.code;
}

// Returns from the function that uses it. An injected failure wins over the missing cuInit, and
// the macro must come before the function takes the mutex, because enter() locks it too.
#define FAKE_ENTER(name)                          \
  if (CUresult injected = enter(name)) return injected; \
  if (!S().initialised) return cuapi::kErrorNotInitialized

Context* current() { return t_stack.empty() ? nullptr : t_stack.back(); }

// Compares addresses only, so an unknown handle is never read through.
bool knownContext(State& s, CUcontext c) {
  for (auto& x : s.contexts)
    if ((CUcontext)x.get() == c) return true;
  return false;
}

// The block that holds [p, p + bytes), or null.
const Block* blockOf(State& s, uintptr_t p, size_t bytes) {
  // upper_bound finds the first block that starts after p, so only the one before it can hold p.
  // For a 256-byte block at 0x1000, 128 bytes from 0x1080 end exactly at its end and pass, while
  // 129 do not.
  auto it = s.blocks.upper_bound(p);
  if (it == s.blocks.begin()) return nullptr;
  --it;
  if (p + bytes > it->first + it->second.bytes) return nullptr;
  return &it->second;
}

// Names with a CPU body to run: the four handled by runConversion and those in the kernel
// registry.
bool runnable(const std::string& name) {
  static const std::set<std::string> ae = {"ae_in", "ae_in_h", "ae_out", "ae_out_h"};
  return ae.count(name) || lume::kernelRegistry().count(name);
}

// Checks an image against the context's device as a driver would and makes the module.
CUresult loadImage(State& s, Context* ctx, const void* image, Module** out) {
  if (!image) return cuapi::kErrorInvalidValue;
  const Device& dev = *s.devices[(size_t)ctx->device];
  const unsigned char* b = static_cast<const unsigned char*>(image);
  auto m = std::make_unique<Module>();
  m->ctx = ctx;
  // The ELF magic tells a cubin from PTX text.
  if (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
    uint16_t machine;
    uint32_t flags;
    // The machine and flags fields of a 64-bit ELF header are copied out because the image pointer
    // need not be aligned.
    std::memcpy(&machine, b + 18, 2);
    std::memcpy(&flags, b + 48, 4);
    if (machine != 190) return cuapi::kErrorInvalidImage;
    // From ABI version 8 on, the architecture is in the second byte of the flags: 0x06005904 gives
    // 0x59, which is 89, or major 8 and minor 9. Earlier versions have it in the lowest byte.
    const unsigned arch = b[8] >= 8 ? (flags >> 8) & 0xFFu : flags & 0xFFu;
    // A cubin runs on its own major version at the same or a later minor.
    if ((int)arch / 10 != dev.major || (int)arch % 10 > dev.minor) return cuapi::kErrorNoBinaryForGpu;
    m->kind = "sm_" + std::to_string(arch);
  } else {
    // No length is passed with an image, so PTX text must end in a zero byte.
    const std::string text(static_cast<const char*>(image));
    int vmaj = 0, vmin = 0, target = 0;
    const size_t v = text.find("\n.version ");
    const size_t t = text.find("\n.target sm_");
    if (v == std::string::npos || t == std::string::npos) return cuapi::kErrorInvalidImage;
    std::sscanf(text.c_str() + v, "\n.version %d.%d", &vmaj, &vmin);
    std::sscanf(text.c_str() + t, "\n.target sm_%d", &target);
    // The major version decides first: a limit of 9.0 accepts 8.7, and a limit of 8.5 refuses it.
    if (vmaj > s.maxPtxMajor || (vmaj == s.maxPtxMajor && vmin > s.maxPtxMinor))
      return cuapi::kErrorUnsupportedPtxVersion;
    // The device version is compared as one number, so a 7.5 device (75) takes target 75 and a 7.0
    // device (70) does not.
    if (target > dev.major * 10 + dev.minor) return kInvalidPtx;
    // The step of 7 is the length of ".entry ". The name runs up to the opening parenthesis, so
    // text between them would become part of it.
    for (size_t p = text.find(".entry "); p != std::string::npos; p = text.find(".entry ", p + 7)) {
      const size_t start = p + 7, end = text.find('(', start);
      if (end == std::string::npos) break;
      m->entries.insert(text.substr(start, end - start));
    }
    m->ptx = true;
    m->kind = "ptx";
  }
  *out = m.get();
  // Moving the pointer into the list leaves the module at the address already stored in *out.
  s.modules.push_back(std::move(m));
  return 0;
}

void logModule(State& s, Context* ctx, const std::string& what) {
  std::string& log = s.moduleLog[ctx];
  if (!log.empty()) log += ' ';
  log += what;
}

// Runs a host-conversion kernel over the whole grid, thread by thread.
void runConversion(const std::string& name, void** p, const unsigned g[3], const unsigned bl[3]) {
  for (unsigned by = 0; by < g[1]; ++by)
    for (unsigned bx = 0; bx < g[0]; ++bx)
      for (unsigned ty = 0; ty < bl[1]; ++ty)
        for (unsigned tx = 0; tx < bl[0]; ++tx) {
          // Block 1 of width 16 and thread 3 give x = 19. Blocks can reach past the image, so the
          // pixel functions are also given its size.
          const int x = (int)(bx * bl[0] + tx), y = (int)(by * bl[1] + ty);
          if (name == "ae_in" || name == "ae_in_h") {
            // Each p[i] points to the value of argument i, so the casts must follow the kernel's
            // parameter order and types.
            const void* src = *(void**)p[0];
            const int pitch = *(int*)p[1];
            void* dst = *(void**)p[2];
            const int w = *(int*)p[3], h = *(int*)p[4];
            if (name == "ae_in")
              aegpu::inPixel(src, pitch, dst, w, h, x, y);
            else
              aegpu::inHalfPixel(src, pitch, dst, w, h, x, y);
          } else {
            const void* image = *(void**)p[0];
            const void* alpha = *(void**)p[1];
            void* dst = *(void**)p[2];
            const int pitch = *(int*)p[3], ow = *(int*)p[4], oh = *(int*)p[5];
            const int ox = *(int*)p[6], oy = *(int*)p[7], sw = *(int*)p[8], sh = *(int*)p[9];
            if (name == "ae_out")
              aegpu::outPixel(image, alpha, dst, pitch, ow, oh, ox, oy, sw, sh, x, y);
            else
              aegpu::outHalfPixel(image, alpha, dst, pitch, ow, oh, ox, oy, sw, sh, x, y);
          }
        }
}

// Null for an unlisted code makes cuGetErrorString fail, which leaves the caller with only the
// number.
const char* errorText(CUresult code) {
  switch (code) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    case 3: return "initialization error";
    case 100: return "no CUDA-capable device is detected";
    case 200: return "device kernel image is invalid";
    case 201: return "invalid device context";
    case 209: return "no kernel image is available for execution on the device";
    case 218: return "a PTX JIT compilation failed";
    case 222: return "the provided PTX was compiled with an unsupported toolchain.";
    case 400: return "invalid resource handle";
    case 500: return "named symbol not found";
    case 700: return "an illegal memory access was encountered";
    case 719: return "unspecified launch failure";
    default: return nullptr;
  }
}

}  // namespace

// ---- the driver API ----

FAKE_EXPORT CUresult cuInit(unsigned int flags) {
  // FAKE_ENTER cannot be used here, as it would demand the initialisation that this function
  // performs.
  if (CUresult injected = enter("cuInit")) return injected;
  // Read on every call. A value of 0, or one that is not a number, lets initialisation go on.
  if (const char* r = std::getenv("FAKECU_INIT_RESULT")) {
    if (CUresult code = (CUresult)std::atoi(r)) return code;
  }
  if (flags != 0) return cuapi::kErrorInvalidValue;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().initialised = true;
  return 0;
}

FAKE_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
  // Works before cuInit as well, so a failed initialisation can still be put into words.
  if (CUresult injected = enter("cuGetErrorString")) return injected;
  if (!text) return cuapi::kErrorInvalidValue;
  *text = errorText(error);
  return *text ? 0 : cuapi::kErrorInvalidValue;
}

FAKE_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  FAKE_ENTER("cuDeviceGet");
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!device || ordinal < 0 || ordinal >= (int)S().devices.size()) return cuapi::kErrorInvalidValue;
  *device = ordinal;
  return 0;
}

FAKE_EXPORT CUresult cuDeviceGetAttribute(int* value, int attribute, CUdevice device) {
  FAKE_ENTER("cuDeviceGetAttribute");
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!value || device < 0 || device >= (int)s.devices.size()) return cuapi::kErrorInvalidValue;
  if (attribute == cuapi::kAttrComputeCapabilityMajor)
    *value = s.devices[(size_t)device]->major;
  else if (attribute == cuapi::kAttrComputeCapabilityMinor)
    *value = s.devices[(size_t)device]->minor;
  else
    return cuapi::kErrorInvalidValue;
  return 0;
}

FAKE_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* ctx, CUdevice device) {
  FAKE_ENTER("cuDevicePrimaryCtxRetain");
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!ctx || device != 0) return cuapi::kErrorInvalidValue;
  // Counts successful retains only, and fakecu_reset leaves it alone.
  ++s.primaryRetains;
  *ctx = (CUcontext)s.contexts[0].get();
  return 0;
}

FAKE_EXPORT CUresult cuCtxGetCurrent(CUcontext* ctx) {
  FAKE_ENTER("cuCtxGetCurrent");
  if (!ctx) return cuapi::kErrorInvalidValue;
  *ctx = (CUcontext)current();
  return 0;
}

FAKE_EXPORT CUresult cuCtxSetCurrent(CUcontext ctx) {
  FAKE_ENTER("cuCtxSetCurrent");
  // Null pops the top context, while any other known context replaces the top, so the depth grows
  // only when the stack was empty.
  if (!ctx) {
    if (!t_stack.empty()) t_stack.pop_back();
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!knownContext(S(), ctx)) return cuapi::kErrorInvalidContext;
  }
  if (t_stack.empty())
    t_stack.push_back((Context*)ctx);
  else
    t_stack.back() = (Context*)ctx;
  return 0;
}

FAKE_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
  FAKE_ENTER("cuCtxPushCurrent_v2");
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!ctx || !knownContext(S(), ctx)) return cuapi::kErrorInvalidContext;
  }
  t_stack.push_back((Context*)ctx);
  return 0;
}

FAKE_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* ctx) {
  FAKE_ENTER("cuCtxPopCurrent_v2");
  if (t_stack.empty()) return cuapi::kErrorInvalidContext;
  if (ctx) *ctx = (CUcontext)t_stack.back();
  t_stack.pop_back();
  return 0;
}

FAKE_EXPORT CUresult cuCtxGetDevice(CUdevice* device) {
  FAKE_ENTER("cuCtxGetDevice");
  if (!device) return cuapi::kErrorInvalidValue;
  Context* c = current();
  if (!c) return cuapi::kErrorInvalidContext;
  *device = c->device;
  return 0;
}

FAKE_EXPORT CUresult cuMemGetInfo_v2(size_t* freeBytes, size_t* totalBytes) {
  FAKE_ENTER("cuMemGetInfo_v2");
  Context* c = current();
  if (!c) return cuapi::kErrorInvalidContext;
  if (!freeBytes || !totalBytes) return cuapi::kErrorInvalidValue;
  std::lock_guard<std::mutex> lock(S().mutex);
  const Device& d = *S().devices[(size_t)c->device];
  *freeBytes = d.total - d.used;
  *totalBytes = d.total;
  return 0;
}

FAKE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* ptr, size_t bytes) {
  FAKE_ENTER("cuMemAlloc_v2");
  Context* c = current();
  if (!c) return cuapi::kErrorInvalidContext;
  if (!ptr || bytes == 0) return cuapi::kErrorInvalidValue;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Device& d = *s.devices[(size_t)c->device];
  // Rounds up to a multiple of 256: 1 becomes 256 and 300 becomes 512. aligned_alloc needs a size
  // that is a multiple of the alignment.
  const size_t rounded = (bytes + 255) & ~(size_t)255;
  if (rounded > d.total - d.used) return cuapi::kErrorOutOfMemory;
  void* p = std::aligned_alloc(256, rounded);
  if (!p) return cuapi::kErrorOutOfMemory;
  d.used += rounded;
  // The rounded size is recorded, so a copy may fill the 512 bytes behind a request for 300.
  s.blocks[(uintptr_t)p] = Block{rounded, c};
  *ptr = (CUdeviceptr)(uintptr_t)p;
  return 0;
}

FAKE_EXPORT CUresult cuMemFree_v2(CUdeviceptr ptr) {
  FAKE_ENTER("cuMemFree_v2");
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only the base address of a block is accepted, not a pointer into it.
  auto it = s.blocks.find((uintptr_t)ptr);
  if (it == s.blocks.end()) return cuapi::kErrorInvalidValue;
  s.devices[(size_t)it->second.ctx->device]->used -= it->second.bytes;
  std::free((void*)(uintptr_t)ptr);
  s.blocks.erase(it);
  return 0;
}

FAKE_EXPORT CUresult cuMemAllocHost_v2(void** ptr, size_t bytes) {
  FAKE_ENTER("cuMemAllocHost_v2");
  if (!ptr) return cuapi::kErrorInvalidValue;
  *ptr = std::malloc(bytes ? bytes : 1);
  return *ptr ? 0 : cuapi::kErrorOutOfMemory;
}

FAKE_EXPORT CUresult cuMemFreeHost(void* ptr) {
  FAKE_ENTER("cuMemFreeHost");
  std::free(ptr);
  return 0;
}

FAKE_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr dst, const void* src, size_t bytes, CUstream) {
  FAKE_ENTER("cuMemcpyHtoDAsync_v2");
  if (!current()) return cuapi::kErrorInvalidContext;
  {
    // The lock covers only the range check; the copy runs without it. Even a copy of 0 bytes needs
    // a device address within a known block.
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!src || !blockOf(S(), (uintptr_t)dst, bytes)) return cuapi::kErrorInvalidValue;
  }
  std::memcpy((void*)(uintptr_t)dst, src, bytes);
  return 0;
}

FAKE_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* dst, CUdeviceptr src, size_t bytes, CUstream) {
  FAKE_ENTER("cuMemcpyDtoHAsync_v2");
  if (!current()) return cuapi::kErrorInvalidContext;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!dst || !blockOf(S(), (uintptr_t)src, bytes)) return cuapi::kErrorInvalidValue;
  }
  std::memcpy(dst, (const void*)(uintptr_t)src, bytes);
  return 0;
}

#if !defined(FAKECU_INCOMPLETE)
FAKE_EXPORT CUresult cuStreamSynchronize(CUstream) {
  FAKE_ENTER("cuStreamSynchronize");
  // Earlier work has already finished by the time this is called, so only the current context is
  // checked.
  return current() ? 0 : cuapi::kErrorInvalidContext;
}
#endif

static CUresult moduleLoad(const char* fn, CUmodule* module, const void* image) {
  Context* c = current();
  if (!c) return cuapi::kErrorInvalidContext;
  if (!module) return cuapi::kErrorInvalidValue;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Module* m = nullptr;
  const CUresult r = loadImage(s, c, image, &m);
  const bool trial = std::strcmp(fn, "cuModuleLoadData") == 0;
  // Logged before the result is returned, so a refused image leaves "refused" in the log. Injected
  // failures and calls without a context return earlier and leave nothing.
  logModule(s, c, std::string(trial ? "trial:" : "load:") + (m ? m->kind : "refused"));
  if (r) return r;
  *module = (CUmodule)m;
  return 0;
}

FAKE_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
  FAKE_ENTER("cuModuleLoadData");
  return moduleLoad("cuModuleLoadData", module, image);
}

FAKE_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int numOptions, int*,
                                        void**) {
  FAKE_ENTER("cuModuleLoadDataEx");
  if (numOptions != 0) return cuapi::kErrorInvalidValue;
  return moduleLoad("cuModuleLoadDataEx", module, image);
}

FAKE_EXPORT CUresult cuModuleUnload(CUmodule module) {
  FAKE_ENTER("cuModuleUnload");
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Module* m = (Module*)module;
  if (!m || !m->loaded) return cuapi::kErrorInvalidHandle;
  m->loaded = false;
  // The entry goes to the context that owns the module, which need not be the current one.
  logModule(s, m->ctx, "unload");
  return 0;
}

FAKE_EXPORT CUresult cuModuleGetFunction(CUfunction* fn, CUmodule module, const char* name) {
  FAKE_ENTER("cuModuleGetFunction");
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Module* m = (Module*)module;
  if (!fn || !m || !name) return cuapi::kErrorInvalidValue;
  if (!m->loaded) return cuapi::kErrorInvalidHandle;
  // A cubin's kernel names are not read from the image, so for a cubin any runnable name counts as
  // declared.
  const bool declared = m->ptx ? m->entries.count(name) > 0 : runnable(name);
  // A PTX text may declare an entry that has no CPU body. Refusing it here keeps the launch from
  // looking up a name the registry lacks.
  if (!declared || s.hidden.count(name) || !runnable(name)) return cuapi::kErrorNotFound;
  s.functions.push_back(std::make_unique<Function>(Function{m, name}));
  *fn = (CUfunction)s.functions.back().get();
  return 0;
}

FAKE_EXPORT CUresult cuLaunchKernel(CUfunction fn, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                                    unsigned int by, unsigned int bz, unsigned int sharedMem, CUstream stream,
                                    void** params, void** extra) {
  FAKE_ENTER("cuLaunchKernel");
  Function* f = (Function*)fn;
  if (!f) return cuapi::kErrorInvalidHandle;
  // A function runs only in the context its module was loaded in.
  if (current() != f->module->ctx) return cuapi::kErrorInvalidHandle;
  // The block product is computed in 64 bits so that large dimensions do not wrap below the limit.
  // The usual 16 by 16 by 1 gives 256.
  if (gx == 0 || gy == 0 || gz == 0 || bx == 0 || by == 0 || bz == 0 || (uint64_t)bx * by * bz > 1024 || extra ||
      sharedMem > 48 * 1024 || !params)
    return cuapi::kErrorInvalidValue;
  const unsigned grid[3] = {gx, gy, gz}, block[3] = {bx, by, bz};
  {
    // The record is written before the kernel runs, and the lock is released first so that other
    // threads can use the driver meanwhile.
    std::lock_guard<std::mutex> lock(S().mutex);
    LaunchRecord& r = S().lastLaunch;
    r.name = f->name;
    std::memcpy(r.grid, grid, sizeof grid);
    std::memcpy(r.block, block, sizeof block);
    r.stream = stream;
  }
  if (f->name.rfind("ae_", 0) == 0) {
    runConversion(f->name, params, grid, block);
  } else {
    const auto& reg = lume::kernelRegistry();
    // The body receives only the record and takes its work size from there, so the grid and block
    // have no effect on it.
    reg.at(f->name)(params[0]);
  }
  return 0;
}

// ---- the control API ----

FAKE_EXPORT void fakecu_reset() {
  // Contexts, modules, memory blocks, and module logs are kept, because the driver layers still
  // hold handles to them from earlier tests.
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures.clear();
  s.calls.clear();
  s.hidden.clear();
  s.lastLaunch = LaunchRecord{};
  s.maxPtxMajor = 9;
  s.maxPtxMinor = 0;
}

FAKE_EXPORT void fakecu_fail(const char* fn, int code, int skip, int count) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Replaces an earlier injection for the same function, including whatever was left of its skip
  // and count.
  S().failures[fn] = Failure{code, skip, count};
}

FAKE_EXPORT int fakecu_calls(const char* fn) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto it = S().calls.find(fn);
  return it == S().calls.end() ? 0 : it->second;
}

FAKE_EXPORT void fakecu_hide_kernel(const char* name) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // Affects later lookups only; a function handle obtained before can still be launched.
  S().hidden.insert(name);
}

FAKE_EXPORT void fakecu_set_max_ptx(int major, int minor) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().maxPtxMajor = major;
  S().maxPtxMinor = minor;
}

// A context on a device of its own, of the given compute capability and memory.
FAKE_EXPORT CUcontext fakecu_new_context(int major, int minor, unsigned long long totalBytes) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto d = std::make_unique<Device>();
  d->major = major;
  d->minor = minor;
  d->total = (size_t)totalBytes;
  s.devices.push_back(std::move(d));
  auto c = std::make_unique<Context>();
  // Devices and contexts are added in pairs, which keeps contexts[i] matched with device i. The
  // new context is not made current.
  c->device = (int)s.devices.size() - 1;
  s.contexts.push_back(std::move(c));
  return (CUcontext)s.contexts.back().get();
}

FAKE_EXPORT CUcontext fakecu_primary_context() { return (CUcontext)S().contexts[0].get(); }

FAKE_EXPORT int fakecu_primary_retains() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().primaryRetains;
}

FAKE_EXPORT int fakecu_context_depth() { return (int)t_stack.size(); }

FAKE_EXPORT CUcontext fakecu_current_context() { return (CUcontext)current(); }

// The module loads of a context: "trial:sm_89 unload load:sm_89" and the like.
FAKE_EXPORT int fakecu_module_log(CUcontext ctx, char* buf, int size) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // A context without any loads gets an empty log here, so the caller reads an empty string.
  const std::string& log = S().moduleLog[(Context*)ctx];
  // Text that does not fit is cut and still terminated, while the return value is the full length.
  std::snprintf(buf, (size_t)size, "%s", log.c_str());
  return (int)log.size();
}

FAKE_EXPORT void fakecu_last_launch(char* name, int size, unsigned grid[3], unsigned block[3], CUstream* stream) {
  std::lock_guard<std::mutex> lock(S().mutex);
  const LaunchRecord& r = S().lastLaunch;
  std::snprintf(name, (size_t)size, "%s", r.name.c_str());
  // The size is taken from the record because the array parameters are really pointers, whose
  // sizeof would be wrong.
  std::memcpy(grid, r.grid, sizeof r.grid);
  std::memcpy(block, r.block, sizeof r.block);
  *stream = r.stream;
}

// Device memory in use on the device of a context, in bytes.
FAKE_EXPORT unsigned long long fakecu_used_bytes(CUcontext ctx) {
  std::lock_guard<std::mutex> lock(S().mutex);
  // The handle is read without a lookup, so it must be a context that this library made.
  return S().devices[(size_t)((Context*)ctx)->device]->used;
}
