/*
 * Plays the host's side of Premiere Pro's GPU filter interface around one loaded module, with
 * frames kept in the memory of a CUDA driver. The suite callbacks get no context argument, so they
 * reach their host through a global that the constructor sets and the destructor clears. The entry
 * fills the filter's function table; creating, querying, rendering and disposing then call through
 * it with one record per node, and the module calls back into the suites meanwhile. A frame's
 * record outlives its disposal, so a second disposal is recognized. Misuse by the module is
 * counted rather than thrown, for the test to check at its end.
 */
#include "tests/premiere_host/premiere_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/os/os.h"
#include "runtime/log.h"

namespace prhost {

// A GPU frame: its handle slot, its place in device memory and its layout.
struct PremiereHost::Frame {
  PPix* slot = nullptr;  // the handle points here; the slot holds the record
  CUdeviceptr data = 0;
  size_t bytes = 0;
  int32_t rowBytes = 0;
  prRect bounds{0, 0, 0, 0};
  PrPixelFormat format = 0;
  // The context the memory was allocated in; copies and the release push it first.
  CUcontext ctx = nullptr;
  // Set by createPPix alone. Disposing of a frame without it counts as a host error.
  bool byModule = false;
  // Cleared by dispose, which leaves the device memory in place until freeFrames.
  bool alive = true;
};

namespace {

// The callbacks dereference this unchecked, so the module may call a suite only while a host
// exists.
PremiereHost* current = nullptr;

struct Driver {
  cuapi::CuCtxPushCurrent push = nullptr;
  cuapi::CuCtxPopCurrent pop = nullptr;
  cuapi::CuMemAlloc alloc = nullptr;
  cuapi::CuMemFree free = nullptr;
  cuapi::CuMemcpyHtoDAsync toDevice = nullptr;
  cuapi::CuMemcpyDtoHAsync toHost = nullptr;
  cuapi::CuStreamSynchronize sync = nullptr;
  CUcontext ctx = nullptr;
};
// The driver is opened at the first call and kept for the process, so the choice of driver has to
// be made before that. If the set-up throws, the static stays uninitialized and the next call
// tries again.
Driver& driver() {
  static Driver d = [] {
    Driver k;
    os::Library lib = cuapi::openDriver();
    if (!lib) throw std::runtime_error("Premiere test host: no CUDA driver at " + cuapi::driverPath());
    cuapi::CuInit init = nullptr;
    cuapi::CuDeviceGet deviceGet = nullptr;
    cuapi::CuDevicePrimaryCtxRetain retain = nullptr;
    cuapi::resolve(lib, init, "cuInit");
    cuapi::resolve(lib, deviceGet, "cuDeviceGet");
    cuapi::resolve(lib, retain, "cuDevicePrimaryCtxRetain");
    cuapi::resolve(lib, k.push, "cuCtxPushCurrent_v2");
    cuapi::resolve(lib, k.pop, "cuCtxPopCurrent_v2");
    cuapi::resolve(lib, k.alloc, "cuMemAlloc_v2");
    cuapi::resolve(lib, k.free, "cuMemFree_v2");
    cuapi::resolve(lib, k.toDevice, "cuMemcpyHtoDAsync_v2");
    cuapi::resolve(lib, k.toHost, "cuMemcpyDtoHAsync_v2");
    cuapi::resolve(lib, k.sync, "cuStreamSynchronize");
    CUdevice dev = 0;
    // The order matters: the pointers are tested before any is called, cuInit runs before the
    // device query, and the retain needs the device that query returns.
    if (!init || !deviceGet || !retain || !k.push || !k.pop || !k.alloc || !k.free || !k.toDevice || !k.toHost ||
        !k.sync || init(0) != cuapi::kSuccess || deviceGet(&dev, 0) != cuapi::kSuccess ||
        retain(&k.ctx, dev) != cuapi::kSuccess)
      throw std::runtime_error("Premiere test host: the CUDA driver is not usable");
    return k;
  }();
  return d;
}
// Makes a context current on this thread for the length of a block; null means device 0's primary
// context. If the push fails the constructor throws and the destructor does not run, so pushes and
// pops stay paired.
struct Scope {
  explicit Scope(CUcontext ctx = nullptr) {
    if (driver().push(ctx ? ctx : driver().ctx) != cuapi::kSuccess)
      throw std::runtime_error("Premiere test host: no context");
  }
  ~Scope() {
    CUcontext c = nullptr;
    driver().pop(&c);
  }
};

// Rounds to the nearest half float, ties to the even one. For 1.0f the biased exponent 127 becomes
// 15 and the result is 0x3c00.
uint16_t toHalf(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000u;
  const int32_t e = (int32_t)((x >> 23) & 0xff) - 127 + 15;
  uint32_t m = x & 0x7fffffu;
  // Infinity stays infinity; a NaN becomes 0x7e00 plus its sign, whatever its payload was.
  if (((x >> 23) & 0xff) == 0xff) return (uint16_t)(sign | 0x7c00u | (m ? 0x200u : 0));
  // 65536 is 2^16, which gives e = 31, one more than a finite half can hold, so it becomes
  // infinity.
  if (e >= 31) return (uint16_t)(sign | 0x7c00u);
  if (e <= 0) {
    // Magnitudes below 2^-25 are less than half the smallest subnormal and become zero with the
    // sign kept.
    if (e < -10) return (uint16_t)sign;
    // A half subnormal has no implied leading bit, so the float's is made explicit before
    // shifting. For 2^-24, e is -9, the shift is 23 and the result is 1. For 2^-25 the shift is
    // 24, the rest is exactly half, and the tie goes to the even 0.
    m |= 0x800000u;
    const int shift = 14 - e;
    uint32_t v = m >> shift;
    const uint32_t rest = m & ((1u << shift) - 1), half = 1u << (shift - 1);
    if (rest > half || (rest == half && (v & 1))) ++v;
    return (uint16_t)(sign | v);
  }
  uint32_t v = ((uint32_t)e << 10) | (m >> 13);
  const uint32_t rest = m & 0x1fffu;
  // A carry out of the mantissa moves into the exponent, which is the right result. 65520 gives
  // 0x7bff with a tie, is odd, and so rounds up to 0x7c00, infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (v & 1))) ++v;
  return (uint16_t)(sign | v);
}
// Exact, since a float holds every half value. The sign is put in as a bit at the end, so that
// negative zero keeps it too.
float fromHalf(uint16_t h) {
  const uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
  const int e = (h >> 10) & 0x1f;
  const uint32_t m = h & 0x3ffu;
  float v;
  // Zero and subnormals have no implied leading bit and count in steps of 2^-24. Normal values add
  // 0x400: 0x3c00 has e = 15 and m = 0, so 1024 times 2^-10 gives 1.
  if (e == 0) v = std::ldexp((float)m, -24);
  else if (e == 31) v = m ? NAN : INFINITY;
  else v = std::ldexp((float)(m | 0x400u), e - 25);
  uint32_t x;
  std::memcpy(&x, &v, 4);
  x |= sign;
  std::memcpy(&v, &x, 4);
  return v;
}

// The handle is the address of a Frame's slot and the slot holds the Frame's address, so one read
// leads to the record. It also finds disposed frames; callers that care test alive.
PremiereHost::Frame* frameOf(PPixHand h) {
  return h ? reinterpret_cast<PremiereHost::Frame*>(*h) : nullptr;
}

}  // namespace

// The suites' functions: plain functions that reach the host in use.
struct Callbacks {
  static PremiereHost& host() { return *current; }

  // Name and version must both match and the suite's fault must be off. A refused suite leaves the
  // caller's pointer null.
  static SPErr acquire(const char* name, A_long version, const void** suite) {
    *suite = nullptr;
    PremiereHost& h = host();
    const std::string n = name ? name : "";
    const void* s = nullptr;
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    if (n == kPrSDKGPUDeviceSuite && version == kPrSDKGPUDeviceSuiteVersion && !h.faults_.noGpuSuite) s = &gpu;
    if (n == kPrSDKPPixSuite && version == kPrSDKPPixSuiteVersion && !h.faults_.noPPix) s = &ppix;
    if (n == kPrSDKPPix2Suite && version == kPrSDKPPix2SuiteVersion && !h.faults_.noPPix2) s = &ppix2;
    if (n == kPrSDKVideoSegmentSuite && version == kPrSDKVideoSegmentSuiteVersion && !h.faults_.noSegment)
      s = &segment;
    if (n == kPrSDKMemoryManagerSuite && version == kPrSDKMemoryManagerSuiteVersion && !h.faults_.noMemory)
      s = &memory;
    if (!s) return 1;
    // Counted per name and version, and only on success, so releasing a suite that was refused is
    // an error.
    ++h.held_[n + "/" + std::to_string(version)];
    *suite = s;
    return 0;
  }
  static SPErr release(const char* name, A_long version) {
    PremiereHost& h = host();
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    auto it = h.held_.find(std::string(name) + "/" + std::to_string(version));
    // An entry stays in the map after its count falls to zero, so both cases mean that the suite
    // is not held.
    if (it == h.held_.end() || it->second == 0) {
      ++h.errors_;  // released without being held
      return 1;
    }
    --it->second;
    return 0;
  }
  static SPBasicSuite* basic() { return &basicSuite; }

  static prSuiteError deviceInfo(csSDK_uint32 version, csSDK_uint32 index, PrGPUDeviceInfo* out) {
    PremiereHost& h = host();
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    auto device = h.devices_.find(index);
    if (version != 2 || device == h.devices_.end() || h.faults_.deviceInfoFails) return (prSuiteError)0x80000000u;
    namespace at = published::PrGPUDeviceInfo;
    // The fields are put at the offsets listed in `published`, not through the PrGPUDeviceInfo
    // type that the module shares with this code.
    testhost::WrittenRecord<at::bytes> info;
    info.put(at::outDeviceFramework, (int32_t)h.faults_.framework);
    info.put(at::outMeetsMinimumRequirementsForAcceleration, (int32_t)(h.faults_.belowMinimum ? 0 : 1));
    info.put(at::outContextHandle, static_cast<void*>(device->second));
    info.put(at::outCommandQueueHandle, static_cast<void*>(h.stream_));
    info.writeTo(out);
    return 0;
  }
  // Makes a black, fully transparent frame. Any format but the 16-bit one counts as 16 bytes per
  // pixel, so a 64-pixel row takes 1024 bytes plus outputRowPadding.
  static prSuiteError createPPix(csSDK_uint32 device, PrPixelFormat format, int32_t w, int32_t hgt, int32_t parN,
                                 int32_t parD, prFieldType field, PPixHand* out) {
    (void)parN;
    (void)parD;
    (void)field;
    PremiereHost& h = host();
    if (h.faults_.createFails) return (prSuiteError)0x80000000u;
    const int bpp = format == PrPixelFormat_GPU_BGRA_4444_16f ? 8 : 16;
    // newFrame writes these zero pixels over the fill, so outputFill remains visible only in the
    // row padding. With 64 full-float pixels and 32 bytes of padding, it is in bytes 1024 to 1055
    // of each row.
    Picture blank;
    blank.width = w;
    blank.height = hgt;
    blank.rgba.assign((size_t)w * hgt * 4, 0.0f);
    // newFrame locks the same mutex again on this thread, which is why the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    if (!h.devices_.count(device)) return (prSuiteError)0x80000000u;
    *out = h.newFrame(blank, bpp == 8, w * bpp + h.outputRowPadding, format, h.outputFill, device);
    frameOf(*out)->byModule = true;
    return 0;
  }
  // The pointer is a device address, not one the CPU can read through. A disposed frame is
  // refused.
  static prSuiteError ppixData(PPixHand f, void** data) {
    PremiereHost::Frame* fr = frameOf(f);
    if (!fr || !fr->alive) return (prSuiteError)0x80000000u;
    *data = reinterpret_cast<void*>(fr->data);
    return 0;
  }
  // Only marks the record, so its pixels can still be read afterwards. A null handle counts as an
  // error like a second disposal.
  static prSuiteError dispose(PPixHand f) {
    std::lock_guard<std::recursive_mutex> lock(host().mutex_);
    PremiereHost::Frame* fr = frameOf(f);
    if (!fr || !fr->alive) {
      ++host().errors_;  // disposed of twice
      return (prSuiteError)0x80000000u;
    }
    // Such a frame is still marked dead and counted as disposed of, and the module gets success;
    // the misuse shows only in the error count.
    if (!fr->byModule) ++host().errors_;  // the module disposed of a frame the host gave it
    fr->alive = false;
    ++host().disposed_;
    return 0;
  }
  // This and the other layout queries answer for disposed frames too and need a valid handle.
  static prSuiteError bounds(PPixHand f, prRect* r) {
    *r = frameOf(f)->bounds;
    return 0;
  }
  static prSuiteError rowBytes(PPixHand f, csSDK_int32* r) {
    *r = frameOf(f)->rowBytes;
    return 0;
  }
  static prSuiteError aspect(PPixHand, csSDK_uint32* n, csSDK_uint32* d) {
    *n = 1;
    *d = 1;
    return 0;
  }
  static prSuiteError format(PPixHand f, PrPixelFormat* p) {
    *p = frameOf(f)->format;
    return 0;
  }
  static prSuiteError fieldOrder(PPixHand, prFieldType* t) {
    *t = 0;
    return 0;
  }
  // The node id is ignored, as all nodes share one set of properties. Each successful query hands
  // out a new copy, which the module must give back through disposePtr.
  static prSuiteError nodeProperty(csSDK_int32, const char* key, PrMemoryPtr* out) {
    PremiereHost& h = host();
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    auto it = h.properties.find(key ? key : "");
    if (it == h.properties.end()) return (prSuiteError)0x80000000u;
    std::unique_ptr<char[]> text(new char[it->second.size() + 1]);
    std::memcpy(text.get(), it->second.c_str(), it->second.size() + 1);
    *out = text.get();
    // std::move is only a cast here, so the key is read from the pointer before the map's entry
    // takes the text over.
    h.texts_[text.get()] = std::move(text);
    return 0;
  }
  static void disposePtr(PrMemoryPtr p) {
    PremiereHost& h = host();
    std::lock_guard<std::recursive_mutex> lock(h.mutex_);
    // The map compares addresses, not contents. Erasing frees the text, so a second release of the
    // same pointer finds nothing and is counted, as is null.
    if (!h.texts_.erase(p)) ++h.errors_;  // not a text the host handed out
  }
  static prSuiteError paramCount(csSDK_int32, csSDK_int32* out) {
    PremiereHost& h = host();
    if (h.faults_.noParamCount) return (prSuiteError)0x80000000u;
    *out = h.paramCount >= 0 ? h.paramCount : (csSDK_int32)h.values_.size();
    return 0;
  }
  // Node and time are ignored, so a value is constant over the clip. An index outside the list and
  // an entry with tag 0 both fail the query.
  static prSuiteError param(csSDK_int32, csSDK_int32 index, PrTime, PrParam* out) {
    PremiereHost& h = host();
    if (index < 0 || (size_t)index >= h.values_.size() || h.values_[(size_t)index].tag == 0)
      return (prSuiteError)0x80000000u;
    const Value& v = h.values_[(size_t)index];
    namespace at = published::PrParam;
    testhost::WrittenRecord<at::bytes> p;
    p.put(at::mType, (int32_t)v.tag);
    // Only the member that belongs to the tag is written. Values are stored as doubles, so 64-bit
    // integers are exact up to 2^53.
    switch (v.tag) {
      case kPrParamType_Int8: p.put(at::mInt8, (int8_t)v.value); break;
      case kPrParamType_Int16: p.put(at::mInt16, (int16_t)v.value); break;
      case kPrParamType_Int32: p.put(at::mInt32, (int32_t)v.value); break;
      case kPrParamType_Int64: p.put(at::mInt64, (int64_t)v.value); break;
      case kPrParamType_Float32: p.put(at::mFloat32, (float)v.value); break;
      case kPrParamType_Float64: p.put(at::mFloat64, v.value); break;
      case kPrParamType_Bool: p.put(at::mBool, (uint8_t)(v.value != 0)); break;
      default: break;  // a tag the module does not read
    }
    p.writeTo(out);
    return 0;
  }

  // The tables have static storage, so their addresses stay valid from one host to the next.
  static SPBasicSuite basicSuite;
  static PlugUtilFuncs util;
  static piSuites suites;
  static PrSDKGPUDeviceSuite gpu;
  static PrSDKPPixSuite ppix;
  static PrSDKPPix2Suite ppix2;
  static PrSDKVideoSegmentSuite segment;
  static PrSDKMemoryManagerSuite memory;
};
// The host's tables in our declarations of them: the slots the plug-in calls
// are filled, the others stay empty.
SPBasicSuite Callbacks::basicSuite{Callbacks::acquire, Callbacks::release};
PlugUtilFuncs Callbacks::util = testhost::filled<PlugUtilFuncs>([](auto& t) { t.getSPBasicSuite = Callbacks::basic; });
piSuites Callbacks::suites = testhost::filled<piSuites>([](auto& t) {
  t.piInterfaceVer = 1;
  t.utilFuncs = &Callbacks::util;
});
PrSDKGPUDeviceSuite Callbacks::gpu = testhost::filled<PrSDKGPUDeviceSuite>([](auto& t) {
  t.GetDeviceInfo = Callbacks::deviceInfo;
  t.CreateGPUPPix = Callbacks::createPPix;
  t.GetGPUPPixData = Callbacks::ppixData;
});
PrSDKPPixSuite Callbacks::ppix = testhost::filled<PrSDKPPixSuite>([](auto& t) {
  t.Dispose = Callbacks::dispose;
  t.GetBounds = Callbacks::bounds;
  t.GetRowBytes = Callbacks::rowBytes;
  t.GetPixelAspectRatio = Callbacks::aspect;
  t.GetPixelFormat = Callbacks::format;
});
PrSDKPPix2Suite Callbacks::ppix2 =
    testhost::filled<PrSDKPPix2Suite>([](auto& t) { t.GetFieldOrder = Callbacks::fieldOrder; });
PrSDKVideoSegmentSuite Callbacks::segment = testhost::filled<PrSDKVideoSegmentSuite>([](auto& t) {
  t.GetNodeProperty = Callbacks::nodeProperty;
  t.GetParamCount = Callbacks::paramCount;
  t.GetParam = Callbacks::param;
});
PrSDKMemoryManagerSuite Callbacks::memory =
    testhost::filled<PrSDKMemoryManagerSuite>([](auto& t) { t.PrDisposePtr = Callbacks::disposePtr; });

// The seed shifts red and blue only: at the origin, red is 13/63 for seed 1 and 40/63 for seed 8.
// Alpha runs from 0.25 to 1 and is never zero.
Picture testPicture(int w, int h, int seed) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rgba.resize((size_t)w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* px = p.at(x, y);
      px[0] = (float)((x * 7 + seed * 13) % 64) / 63.0f;
      // The lower bound of 1 avoids dividing by zero for a picture of one row.
      px[1] = (float)y / (float)std::max(h - 1, 1);
      px[2] = (float)(((x + y) * 5 + seed * 3) % 32) / 31.0f;
      px[3] = 0.25f + 0.75f * (float)((x * 3 + y) % 16) / 15.0f;
    }
  return p;
}

PremiereHost::PremiereHost(const std::string& modulePath) {
  if (current) throw std::logic_error("one Premiere test host at a time");
  lib_ = os::loadLibrary(modulePath.c_str());
  if (!lib_) throw std::runtime_error("Premiere test host: cannot load " + modulePath);
  entry_ = reinterpret_cast<xGPUFilterEntryFunc>(os::findSymbol(lib_, "xGPUFilterEntry"));
  if (!entry_) throw std::runtime_error("Premiere test host: no xGPUFilterEntry in " + modulePath);
  ctx_ = driver().ctx;
  devices_[0] = ctx_;
  // Set last, so a constructor that throws leaves no host registered and a later one can be made.
  current = this;
}

// Instances go first, while the suites still find this host and the frames still have memory.
// Errors counted here can no longer be read, so a test that checks disposal calls dispose itself.
PremiereHost::~PremiereHost() {
  for (auto& [node, inst] : instances_)
    if (filter_->DisposeInstance) filter_->DisposeInstance(inst.get());
  freeFrames();
  current = nullptr;
}

// The module gets a copy of the index, so a change it makes there is lost.
prSuiteError PremiereHost::entry(csSDK_int32 index, prBool startup, bool records) {
  csSDK_int32 i = index;
  return entry_(1, &i, startup, records ? &Callbacks::suites : nullptr, records ? filter_.get() : nullptr,
                records ? info_.get() : nullptr);
}

void PremiereHost::setValue(size_t index, Value v) {
  // Entries skipped by the resize have tag 0, so queries for them fail.
  if (values_.size() <= index) values_.resize(index + 1);
  values_[index] = v;
}

void PremiereHost::addDevice(uint32_t index, CUcontext ctx) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  devices_[index] = ctx;
}

// Safe to repeat, as the destructor does, because freed frames have a zero address and are
// skipped. The records stay in the list, and clearing alive takes them out of liveOutputs without
// counting them as disposed of.
void PremiereHost::freeFrames() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& f : frames_)
    if (f->data) {
      Scope s(f->ctx);
      driver().free(f->data);
      f->data = 0;
      f->alive = false;
    }
}

prSuiteError PremiereHost::create(int32_t node, uint32_t device) {
  // Fetches the filter if the test has not called the entry yet.
  if (!filter_->CreateInstance && entry(0, 1) != 0) throw std::runtime_error("Premiere test host: no filter");
  InstanceRecord inst;
  // Static because an accepted instance keeps a pointer to it.
  static piSuites none = testhost::filled<piSuites>([](auto& t) { t.piInterfaceVer = 1; });
  inst->piSuites = faults_.noSPBasic ? &none : &Callbacks::suites;
  inst->inDeviceIndex = device;
  inst->inNodeID = node;
  // Preset to true, so realtime() reports false only when the module has cleared it.
  inst->outIsRealtime = 1;
  const prSuiteError e = filter_->CreateInstance(inst.get());
  // Only accepted instances are kept. A declined one is dropped without a DisposeInstance call, so
  // the module has to clean up before it returns the error.
  if (e == 0) instances_[node] = std::move(inst);
  return e;
}

prSuiteError PremiereHost::dispose(int32_t node) {
  auto it = instances_.find(node);
  if (it == instances_.end()) return (prSuiteError)0x80000000u;
  const prSuiteError e = filter_->DisposeInstance(it->second.get());
  // The module must clear its private slot on disposal. The record is erased whatever the call
  // returned.
  if (it->second->ioPrivatePluginData) ++errors_;  // slot left set
  instances_.erase(it);
  return e;
}

bool PremiereHost::hasInstance(int32_t node) const { return instances_.count(node) != 0; }
// A node without an instance makes at() throw, here and in dependency and render.
bool PremiereHost::realtime(int32_t node) const { return instances_.at(node)->outIsRealtime != 0; }

// Frame 5 at the default rate gives a clip time of 52920000000; the offset is added to the
// sequence time only.
PrGPUFilterRenderParams PremiereHost::params(int64_t frame, int64_t ticksPerFrame, int64_t sequenceOffset) {
  PrGPUFilterRenderParams rp{};
  const int64_t tpf = ticksPerFrame > 0 ? ticksPerFrame : 10584000000LL;
  rp.inClipTime = frame * tpf;
  rp.inSequenceTime = sequenceOffset + frame * tpf;
  rp.inDownsampleFactorX = rp.inDownsampleFactorY = 1.0f;
  rp.inRenderWidth = 64;
  rp.inRenderHeight = 36;
  // Passed on as given, so a zero or negative rate reaches the module while the times above still
  // advance at the default rate.
  rp.inRenderTicksPerFrame = ticksPerFrame;
  return rp;
}

prSuiteError PremiereHost::dependency(int32_t node, const PrGPUFilterRenderParams& rp, csSDK_int32& index,
                                      PrGPUFilterFrameDependency& out) {
  // The host's records, of the host's sizes.
  testhost::HostRecord<PrGPUFilterRenderParams, published::PrGPUFilterRenderParams::bytes> params;
  testhost::HostRecord<PrGPUFilterFrameDependency, published::PrGPUFilterFrameDependency::bytes> answer;
  *params = rp;
  *answer = out;
  const prSuiteError e = filter_->GetFrameDependencies(instances_.at(node).get(), params.get(), &index, answer.get());
  out = *answer;
  return e;
}

std::vector<PrTime> PremiereHost::dependencies(int32_t node, const PrGPUFilterRenderParams& rp) {
  std::vector<PrTime> times;
  csSDK_int32 index = 0;
  // The bound ends the loop for a module that keeps moving the index.
  for (int guard = 0; guard < 70; ++guard) {
    PrGPUFilterFrameDependency d{};
    const csSDK_int32 before = index;
    if (dependency(node, rp, index, d) != 0) break;
    times.push_back(d.outSequenceTime);
    // The check follows the push, so the last entry is included: a module that answers index 0
    // with 1 and then leaves 1 as it is yields two times.
    if (index == before) break;  // the last entry
  }
  return times;
}

// Builds the frame in host memory as BGRA rows, then copies it to the device. An unknown device
// index makes at() throw.
PPixHand PremiereHost::newFrame(const Picture& p, bool half, int32_t rowBytes, PrPixelFormat format, uint8_t fill,
                                uint32_t device) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto f = std::make_unique<Frame>();
  f->ctx = devices_.at(device);
  const int bpp = half ? 8 : 16;
  f->rowBytes = rowBytes > 0 ? rowBytes : p.width * bpp;
  f->bounds = prRect{0, 0, p.width, p.height};
  f->format = format ? format : (half ? PrPixelFormat_GPU_BGRA_4444_16f : PrPixelFormat_GPU_BGRA_4444_32f);
  // A picture without rows still gets one row of memory, as a zero-byte allocation would fail.
  f->bytes = (size_t)f->rowBytes * (size_t)std::max(p.height, 1);
  // The fill survives wherever no pixel is written, such as the padding at the end of rows.
  std::vector<uint8_t> host(f->bytes, fill);
  // With rowBytes 512 and 16 bytes per pixel, only the first 32 pixels of a row are stored.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width && (x + 1) * bpp <= f->rowBytes; ++x) {  // short rows hold what fits
      const float* s = p.at(x, y);
      const float bgra[4] = {s[2], s[1], s[0], s[3]};
      uint8_t* d = host.data() + (size_t)y * f->rowBytes + (size_t)x * bpp;
      if (half) {
        uint16_t hv[4];
        for (int k = 0; k < 4; ++k) hv[k] = toHalf(bgra[k]);
        std::memcpy(d, hv, 8);
      } else {
        std::memcpy(d, bgra, 16);
      }
    }
  {
    Scope s(f->ctx);
    // The copy is asynchronous and its source is a local buffer, so the stream must finish before
    // this function returns.
    if (driver().alloc(&f->data, f->bytes) != cuapi::kSuccess ||
        driver().toDevice(f->data, host.data(), f->bytes, stream_) != cuapi::kSuccess ||
        driver().sync(stream_) != cuapi::kSuccess)
      throw std::runtime_error("Premiere test host: cannot place a frame in device memory");
  }
  // The Frame lives on the heap, so this address and the handle stay valid when frames_ grows.
  f->slot = reinterpret_cast<PPix*>(f.get());
  Frame* raw = f.get();
  frames_.push_back(std::move(f));
  return &raw->slot;
}

// Returns whole rows, padding included, so a test can check bytes outside the picture. It works on
// disposed frames until freeFrames runs.
std::vector<uint8_t> PremiereHost::bytes(PPixHand frame) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Frame* f = frameOf(frame);
  std::vector<uint8_t> host(f->bytes, 0);
  Scope s(f->ctx);
  if (driver().toHost(host.data(), f->data, f->bytes, stream_) != cuapi::kSuccess ||
      driver().sync(stream_) != cuapi::kSuccess)
    throw std::runtime_error("Premiere test host: cannot read a frame");
  return host;
}

// The inverse of newFrame, with the pixel size taken from the frame's format. The rows must hold
// the full width, as there is no stop at the row's end here.
Picture PremiereHost::read(PPixHand frame) const {
  const Frame* f = frameOf(frame);
  const std::vector<uint8_t> host = bytes(frame);
  const bool half = f->format == PrPixelFormat_GPU_BGRA_4444_16f;
  Picture p;
  p.width = f->bounds.right - f->bounds.left;
  p.height = f->bounds.bottom - f->bounds.top;
  p.rgba.resize((size_t)p.width * p.height * 4);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      float bgra[4];
      const uint8_t* s = host.data() + (size_t)y * f->rowBytes + (size_t)x * (half ? 8 : 16);
      if (half) {
        uint16_t hv[4];
        std::memcpy(hv, s, 8);
        for (int k = 0; k < 4; ++k) bgra[k] = fromHalf(hv[k]);
      } else {
        std::memcpy(bgra, s, 16);
      }
      float* d = p.at(x, y);
      d[0] = bgra[2];
      d[1] = bgra[1];
      d[2] = bgra[0];
      d[3] = bgra[3];
    }
  return p;
}

prSuiteError PremiereHost::render(int32_t node, const PrGPUFilterRenderParams& rp,
                                  const std::vector<PPixHand>& inputs, PPixHand& out) {
  // Cleared first, so that a failed render does not leave an earlier frame's handle in place.
  out = nullptr;
  testhost::HostRecord<PrGPUFilterRenderParams, published::PrGPUFilterRenderParams::bytes> params;
  *params = rp;
  return filter_->Render(instances_.at(node).get(), params.get(), inputs.data(), inputs.size(), &out);
}

int PremiereHost::liveOutputs() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int n = 0;
  for (const auto& f : frames_)
    if (f->byModule && f->alive) ++n;
  return n;
}

int PremiereHost::textsHeld() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return (int)texts_.size();
}

int PremiereHost::suitesHeld() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  int n = 0;
  for (const auto& [name, count] : held_) n += count;
  return n;
}

// TEMP changes for the whole process, and the old log is removed, so tests that run side by side
// need different names.
void freshLog(const std::string& name) {
  const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(base);
  const std::string dir = base + "/" + name;
  os::makeFolder(dir);
  std::remove((dir + "/TandrellFX_log.txt").c_str());
  os::setEnv("TEMP", dir.c_str());
}

std::vector<std::string> logLinesWith(const std::string& text) {
  std::vector<std::string> lines;
  std::FILE* f = os::openFile(lume::logPath(), "r");
  // A log that cannot be opened gives an empty list, just like one without a matching line.
  if (!f) return lines;
  char buf[2048];
  // A line longer than 2047 characters arrives in pieces that are matched separately, so a text
  // across a cut is not found.
  while (std::fgets(buf, sizeof buf, f)) {
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (s.find(text) != std::string::npos) lines.push_back(s);
  }
  std::fclose(f);
  return lines;
}

}  // namespace prhost
