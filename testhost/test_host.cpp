#include "testhost/test_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/os/os.h"
#include "runtime/look.h"
#include "testhost/cuda_device.h"

namespace testhost {

struct TestHost::World {
  PF_LayerDef def{};
  std::vector<uint8_t> bytes;
  PF_PixelFormat format = 0;
  std::shared_ptr<void> device;  // the pixels in device memory, for GPU renders
};

namespace {

constexpr A_long kApplIdAfterEffects = tandrellCode4("FXTC");
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

thread_local TestHost* t_host = nullptr;
thread_local Registration* t_registration = nullptr;

TestHost* hostOf(PF_ProgPtr ref) { return static_cast<TestHost*>(ref); }

PF_Err checkoutParamCb(PF_ProgPtr ref, PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p) {
  return hostOf(ref)->cbCheckoutParam(index, t, step, scale, p);
}
PF_Err checkinParamCb(PF_ProgPtr ref, PF_ParamDef* p) { return hostOf(ref)->cbCheckinParam(p); }
PF_Err addParamCb(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  return hostOf(ref)->cbAddParam(index, def);
}
PF_Err copyCb(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
  return hostOf(ref)->cbCopy(src, dst);
}
PF_Err checkoutLayerCb(PF_ProgPtr ref, PF_ParamIndex index, A_long id, const PF_RenderRequest* req, A_long t,
                       A_long step, A_u_long scale, PF_CheckoutResult* r) {
  return hostOf(ref)->cbCheckoutLayer(index, id, req, t, step, scale, r);
}
PF_Err checkoutPixelsCb(PF_ProgPtr ref, A_long id, PF_EffectWorld** w) {
  return hostOf(ref)->cbCheckoutPixels(id, w);
}
PF_Err checkinPixelsCb(PF_ProgPtr, A_long) { return PF_Err_NONE; }
PF_Err checkoutOutputCb(PF_ProgPtr ref, PF_EffectWorld** w) { return hostOf(ref)->cbCheckoutOutput(w); }
SPErr acquireSuiteCb(const char* name, A_long version, const void** suite) {
  return t_host ? t_host->cbAcquireSuite(name, version, suite) : kSuiteNotFound;
}
SPErr releaseSuiteCb(const char* name, A_long version) {
  return t_host ? t_host->cbReleaseSuite(name, version) : kSuiteNotFound;
}
PF_Err worldFormatCb(const PF_EffectWorld* w, PF_PixelFormat* f) {
  return t_host ? t_host->cbWorldFormat(w, f) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err prFormatCb(PF_EffectWorld* w, PrPixelFormat* f) {
  return t_host ? t_host->cbWorldFormat(w, f) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err addFormatCb(PF_ProgPtr ref, PrPixelFormat f) { return hostOf(ref)->cbAddFormat(f); }
PF_Err clearFormatsCb(PF_ProgPtr ref) { return hostOf(ref)->cbClearFormats(); }
PF_Err wantsMatchingCb(PF_ProgPtr ref) { return hostOf(ref)->cbWantsMatching(); }
PF_Err deviceCountCb(PF_ProgPtr, A_u_long* count) {
  if (count) *count = 1;
  return PF_Err_NONE;
}
PF_Err deviceInfoCb(PF_ProgPtr ref, A_u_long index, PF_GPUDeviceInfo* info) {
  return hostOf(ref)->cbDeviceInfo(index, info);
}
PF_Err gpuWorldDataCb(PF_ProgPtr ref, PF_EffectWorld* world, void** pixels) {
  return hostOf(ref)->cbGpuWorldData(world, pixels);
}

PF_Err registerTransitionInputCb(PF_ProgPtr ref, PF_ParamIndex index) {
  return hostOf(ref)->cbRegisterTransitionInput(index);
}

PF_Err registrationCb(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match, const A_u_char* category,
                      const A_u_char* entry, A_long kind, A_long major, A_long minor, A_long reserved,
                      const A_u_char* url) {
  Registration& r = *t_registration;
  ++r.calls;
  r.inPtr = inPtr;
  auto text = [](const A_u_char* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); };
  r.name = text(name);
  r.matchName = text(match);
  r.category = text(category);
  r.entryPoint = text(entry);
  r.url = text(url);
  r.kind = kind;
  r.apiMajor = major;
  r.apiMinor = minor;
  r.reserved = reserved;
  return PF_Err_NONE;
}

const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, worldFormatCb};
const PF_PixelFormatSuite1 kPixelFormatSuite{addFormatCb, clearFormatsCb, nullptr, nullptr, prFormatCb};
const PF_UtilitySuite4 kUtilitySuite{nullptr, wantsMatchingCb};
const PF_GPUDeviceSuite1 kGpuDeviceSuite{deviceCountCb, deviceInfoCb, gpuWorldDataCb};
const PF_TransitionSuite1 kTransitionSuite{registerTransitionInputCb};
SPBasicSuite kBasicSuite{acquireSuiteCb, releaseSuiteCb};
_PF_UtilCallbacks kUtils{copyCb};
PF_PreRenderCallbacks kPreCallbacks{checkoutLayerCb};
PF_SmartRenderCallbacks kSmartCallbacks{checkoutPixelsCb, checkinPixelsCb, checkoutOutputCb};

// Rows [0, h) split over the machine's threads: converting a frame of a large
// clip on one thread would make the host, not the module, the slow part.
template <class Fn>
void forRows(int h, Fn fn) {
  const int n = std::clamp<int>((int)os::hardwareThreads(), 1, 16);
  if (n == 1 || h < 64) {
    fn(0, h);
    return;
  }
  const int chunk = (h + n - 1) / n;
  std::vector<std::thread> threads;
  for (int y0 = chunk; y0 < h; y0 += chunk) threads.emplace_back([&fn, y0, chunk, h] { fn(y0, std::min(y0 + chunk, h)); });
  fn(0, std::min(chunk, h));
  for (std::thread& t : threads) t.join();
}

// Adds the time from its construction to its end to a host's callback time.
struct CallbackClock {
  std::chrono::nanoseconds& total;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  explicit CallbackClock(std::chrono::nanoseconds& t) : total(t) {}
  ~CallbackClock() { total += std::chrono::steady_clock::now() - start; }
};

inline uint32_t quant(float v, float n) {
  if (!(v >= 0.0f)) return 0;
  return (uint32_t)(std::min(v, 1.0f) * n + 0.5f);
}

std::vector<std::string> splitChoices(const char* names) {
  std::vector<std::string> out;
  if (!names) return out;
  std::string cur;
  for (const char* p = names; *p; ++p) {
    if (*p == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

}  // namespace

TestHost::TestHost(const std::string& modulePath) : path_(modulePath) {
  if (!os::fileExists(modulePath)) throw std::runtime_error("no module at " + modulePath);
  lib_ = os::loadLibrary(modulePath.c_str());
  if (!lib_) throw std::runtime_error("cannot load module " + modulePath + ": " + os::lastLoaderError());
  main_ = reinterpret_cast<EffectMainFn>(os::findSymbol(lib_, "EffectMain"));
  register_ = reinterpret_cast<RegisterFn>(os::findSymbol(lib_, "PluginDataEntryFunction2"));
  if (!main_ || !register_ || !os::findSymbol(lib_, "xGPUFilterEntry")) {
    os::closeLibrary(lib_);
    throw std::runtime_error("not an effect module (missing exports): " + modulePath);
  }
}

TestHost::~TestHost() {
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  // The module stays loaded: other hosts of this process may share it, and
  // its process-wide objects live until the process ends.
}

void TestHost::setHostGpu(PF_GPU_Framework framework, CudaDevice* device) {
  hostGpu_ = framework;
  device_ = device;
  frameWorlds_.clear();
}

void TestHost::setFrameRate(A_u_long timeScale, A_long timeStep) {
  timeScale_ = timeScale;
  timeStep_ = timeStep;
}

void TestHost::setClip(std::vector<Frame> frames) {
  clip_ = std::move(frames);
  make_ = nullptr;
  made_.clear();
  madeOrder_.clear();
  sizes_.clear();
  frameWorlds_.clear();
  clipCount_ = (int)clip_.size();
}

void TestHost::setClip(int count, std::function<Frame(int)> make) {
  clip_.clear();
  make_ = std::move(make);
  made_.clear();
  madeOrder_.clear();
  sizes_.clear();
  frameWorlds_.clear();
  clipCount_ = count;
}

void TestHost::useDescriptor(const lume::LookDescriptor& d) {
  keys_.clear();
  for (const lume::ParamSpec& p : d.params) keys_[p.key] = {p.group, p.label.substr(0, PF_MAX_EFFECT_PARAM_NAME_LEN)};
}

const Frame* TestHost::clipFrame(int t) {
  if (t < 0 || t >= clipCount_) return nullptr;
  if (!make_) return &clip_[(size_t)t];
  auto it = made_.find(t);
  if (it == made_.end()) {
    // A few frames, the last made: each is converted into its world once.
    if (madeOrder_.size() >= 8) {
      made_.erase(madeOrder_.front());
      madeOrder_.pop_front();
    }
    it = made_.emplace(t, make_(t)).first;
    madeOrder_.push_back(t);
    sizes_[t] = {it->second.width, it->second.height};
  }
  return &it->second;
}

bool TestHost::frameSize(int t, int& w, int& h) {
  w = h = 0;
  if (t < 0 || t >= clipCount_) return false;
  if (make_) {
    auto known = sizes_.find(t);
    if (known != sizes_.end()) {
      w = known->second.first;
      h = known->second.second;
      return true;
    }
  }
  const Frame* f = clipFrame(t);
  w = f->width;
  h = f->height;
  return true;
}

PF_PixelFormat TestHost::formatTag() const {
  if (gpuWorlds_ && !faults_.gpuWorldsInCpuFormat) return PF_PixelFormat_GPU_BGRA128;
  if (app_ == App::Premiere) return bits_ == 8 ? PrPixelFormat_BGRA_4444_8u : PrPixelFormat_BGRA_4444_32f;
  return bits_ == 8 ? PF_PixelFormat_ARGB32 : bits_ == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB128;
}

int TestHost::bytesPerPixel() const {
  if (gpuWorlds_ && !faults_.gpuWorldsInCpuFormat) return 16;
  if (app_ == App::Premiere) return bits_ == 8 ? 4 : 16;  // BGRA 8-bit or float
  return bits_ == 8 ? 4 : bits_ == 16 ? 8 : 16;
}

PF_InData TestHost::makeInData(int t) {
  PF_InData in{};
  in.inter.checkout_param = checkoutParamCb;
  in.inter.checkin_param = checkinParamCb;
  in.inter.add_param = addParamCb;
  in.utils = &kUtils;
  in.effect_ref = this;
  in.appl_id = app_ == App::Premiere ? kApplIdPremiere : kApplIdAfterEffects;
  in.current_time = t * timeStep_;
  in.time_step = timeStep_;
  in.local_time_step = timeStep_;
  in.time_scale = timeScale_;
  in.total_time = clipCount_ * timeStep_;
  int w = 0, h = 0;
  frameSize(std::clamp(t, 0, std::max(clipCount_ - 1, 0)), w, h);
  in.width = w;
  in.height = h;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = faults_.noBasicSuite ? nullptr : &kBasicSuite;
  return in;
}

PF_Err TestHost::call(PF_Cmd cmd, PF_InData& in, PF_ParamDef** params, PF_LayerDef* output, void* extra) {
  TestHost* before = t_host;
  t_host = this;
  const auto start = std::chrono::steady_clock::now();
  const PF_Err e = main_(cmd, &in, &out_, params, output, extra);
  inModule_ += std::chrono::steady_clock::now() - start;
  t_host = before;
  return e;
}

std::shared_ptr<TestHost::World> TestHost::newWorld(int w, int h) {
  auto world = std::make_shared<World>();
  ++worldsMade_;
  world->format = formatTag();
  world->def.width = w;
  world->def.height = h;
  world->def.rowbytes = w * bytesPerPixel();
  world->bytes.assign((size_t)std::max(w, 0) * std::max(h, 0) * bytesPerPixel(), 0);
  world->def.data = world->bytes.empty() ? nullptr : world->bytes.data();
  world->def.world_flags = (bits_ == 16 && app_ == App::AfterEffects) ? PF_WorldFlag_DEEP : 0;
  world->def.extent_hint = {0, 0, w, h};
  return world;
}

std::shared_ptr<TestHost::World> TestHost::frameWorld(int t) {
  const bool inClip = t >= 0 && t < clipCount_;
  const WorldKey key{inClip ? t : -1, formatTag(), bytesPerPixel(),
                     (bits_ == 16 && app_ == App::AfterEffects) ? PF_WorldFlag_DEEP : 0};
  usedWorlds_[key] = renderCount_;
  auto cached = frameWorlds_.find(key);
  if (cached != frameWorlds_.end()) return cached->second;

  const Frame* f = clipFrame(t);
  int w = 0, h = 0;
  if (f) {
    w = f->width;
    h = f->height;
  } else {
    frameSize(std::clamp(t, 0, std::max(clipCount_ - 1, 0)), w, h);
  }
  std::shared_ptr<World> world = newWorld(w, h);
  frameWorlds_[key] = world;
  if (!f) return world;  // outside the clip: transparent
  fillWorld(*world, *f);
  return world;
}

void TestHost::fillWorld(World& world, const Frame& frame) {
  const Frame* f = &frame;
  const int w = std::min(frame.width, world.def.width), h = std::min(frame.height, world.def.height);
  uint8_t* base = world.bytes.data();
  const int bpp = bytesPerPixel();
  const size_t rowBytes = (size_t)world.def.rowbytes;
  // Premiere Pro's frames and GPU worlds are BGRA.
  const bool premiere = app_ == App::Premiere || world.format == PF_PixelFormat_GPU_BGRA128;
  forRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) {
        const float* p = f->at(x, y);
        uint8_t* o = base + (size_t)y * rowBytes + (size_t)x * bpp;
        const float r = p[0], g = p[1], b = p[2], a = p[3];
        if (bpp == 4) {
          const uint8_t q[4] = {(uint8_t)quant(premiere ? b : a, 255), (uint8_t)quant(premiere ? g : r, 255),
                                (uint8_t)quant(premiere ? r : g, 255), (uint8_t)quant(premiere ? a : b, 255)};
          std::memcpy(o, q, 4);
        } else if (bpp == 8 && !premiere) {
          const uint16_t q[4] = {(uint16_t)quant(a, 32768), (uint16_t)quant(r, 32768), (uint16_t)quant(g, 32768),
                                 (uint16_t)quant(b, 32768)};
          std::memcpy(o, q, 8);
        } else {
          const float q[4] = {premiere ? b : a, premiere ? g : r, premiere ? r : g, premiere ? a : b};
          std::memcpy(o, q, 16);
        }
      }
  });
}

void TestHost::setIncomingClip(int count, std::function<Frame(int)> make) {
  incomingCount_ = count;
  makeIncoming_ = std::move(make);
}

std::shared_ptr<TestHost::World> TestHost::incomingWorld(int t) {
  if (t < 0 || t >= incomingCount_ || !makeIncoming_) return newWorld(0, 0);
  const Frame f = makeIncoming_(t);
  std::shared_ptr<World> world = newWorld(f.width, f.height);
  fillWorld(*world, f);
  return world;
}

PF_LayerDef* TestHost::lend(std::shared_ptr<World> world) {
  lends_.push_back(Lend{world->def, world});
  Lend& l = lends_.back();
  formats_[&l.def] = gpuWorlds_ && faults_.gpuWorldFormatTag ? faults_.gpuWorldFormatTag : world->format;
  return &l.def;
}

void TestHost::beginRender() {
  lends_.clear();
  formats_.clear();
  output_.reset();
  ++renderCount_;
}

void TestHost::endRender() {
  lends_.clear();
  output_.reset();
  for (auto it = formats_.begin(); it != formats_.end();) {
    // Only open layer checkouts keep their entries.
    bool open = false;
    for (const auto& [def, world] : paramLends_) open = open || &def->u.ld == it->first;
    it = open ? std::next(it) : formats_.erase(it);
  }
  for (auto it = frameWorlds_.begin(); it != frameWorlds_.end();) {
    auto used = usedWorlds_.find(it->first);
    if (used == usedWorlds_.end() || used->second <= renderCount_ - kKeptRenders) {
      if (used != usedWorlds_.end()) usedWorlds_.erase(used);
      it = frameWorlds_.erase(it);
    } else {
      it->second->device.reset();  // device copies belong to one render
      ++it;
    }
  }
}

Frame TestHost::readWorld(const World& world) const {
  Frame f(world.def.width, world.def.height);
  const bool premiere = world.format == PrPixelFormat_BGRA_4444_8u || world.format == PrPixelFormat_BGRA_4444_32f ||
                       world.format == PF_PixelFormat_GPU_BGRA128;
  forRows(f.height, [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < f.width; ++x) {
      float v[4];
      const uint8_t* s = world.bytes.data() + (size_t)y * world.def.rowbytes;
      if (world.format == PF_PixelFormat_ARGB32 || world.format == PrPixelFormat_BGRA_4444_8u) {
        for (int c = 0; c < 4; ++c) v[c] = (float)s[x * 4 + c] / 255.0f;
      } else if (world.format == PF_PixelFormat_ARGB64) {
        uint16_t q[4];
        std::memcpy(q, s + x * 8, 8);
        for (int c = 0; c < 4; ++c) v[c] = (float)q[c] / 32768.0f;
      } else {
        std::memcpy(v, s + x * 16, 16);
      }
      float* o = f.at(x, y);
      if (premiere) {
        o[0] = v[2];
        o[1] = v[1];
        o[2] = v[0];
        o[3] = v[3];
      } else {
        o[0] = v[1];
        o[1] = v[2];
        o[2] = v[3];
        o[3] = v[0];
      }
    }
  });
  return f;
}

// ---------------------------------------------------------------- commands

Registration TestHost::registerModule() {
  Registration r;
  Registration* before = t_registration;
  t_registration = &r;
  int marker = 0;
  register_(&marker, registrationCb, faults_.noBasicSuite ? nullptr : &kBasicSuite, "TestHost", "1.0");
  t_registration = before;
  if (r.inPtr == &marker) r.inPtr = reinterpret_cast<void*>(1);  // the host's own pointer came back
  return r;
}

std::vector<uint8_t> TestHost::pipl() const {
  std::string p = path_;
  const size_t slash = p.find_last_of("/\\");
  const size_t dot = p.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
  std::FILE* f = os::openFile(p + ".pipl", "rb");
  std::vector<uint8_t> bytes;
  if (!f) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

PF_Err TestHost::about(std::string* text) {
  PF_InData in = makeInData(0);
  out_ = PF_OutData{};
  const PF_Err e = call(PF_Cmd_ABOUT, in, nullptr, nullptr, nullptr);
  if (text) *text = out_.return_msg;
  return e;
}

PF_Err TestHost::globalSetup() {
  PF_InData in = makeInData(0);
  out_ = PF_OutData{};
  declaredFormats_.clear();
  wantsMatchingFormats_ = false;
  return call(PF_Cmd_GLOBAL_SETUP, in, nullptr, nullptr, nullptr);
}

PF_Err TestHost::paramsSetup() {
  PF_InData in = makeInData(0);
  transitionInputs_.clear();
  params_.assign(1, PF_ParamDef{});
  params_[0].param_type = PF_Param_LAYER;
  addParamCalls_ = 0;
  return call(PF_Cmd_PARAMS_SETUP, in, nullptr, nullptr, nullptr);
}

PF_Err TestHost::gpuDeviceSetup(PF_GPU_Framework framework) {
  PF_InData in = makeInData(0);
  PF_GPUDeviceSetupInput input{framework, 0};
  PF_GPUDeviceSetupOutput output{nullptr};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  return call(PF_Cmd_GPU_DEVICE_SETUP, in, nullptr, nullptr, &extra);
}

PF_Err TestHost::command(PF_Cmd cmd, void* extra) {
  PF_InData in = makeInData(0);
  return call(cmd, in, nullptr, nullptr, extra);
}

// ---------------------------------------------------------------- parameters

int TestHost::findParam(const std::string& keyOrName) const {
  auto k = keys_.find(keyOrName);
  if (k != keys_.end()) {
    const auto& [group, label] = k->second;
    bool inGroup = false;
    for (size_t i = 1; i < params_.size(); ++i) {
      const PF_ParamDef& d = params_[i];
      if (d.param_type == PF_Param_GROUP_START) inGroup = group == d.name;
      else if (d.param_type == PF_Param_GROUP_END) inGroup = false;
      else if (inGroup && label == d.name) return (int)i;
    }
    return -1;
  }
  for (size_t i = 1; i < params_.size(); ++i)
    if (params_[i].param_type != PF_Param_GROUP_START && params_[i].param_type != PF_Param_GROUP_END &&
        keyOrName == params_[i].name)
      return (int)i;
  return -1;
}

std::vector<std::string> TestHost::presetNames() const {
  if (params_.size() < 2) return {};
  std::vector<std::string> names = splitChoices(params_[1].u.pd.u.namesptr);
  if (!names.empty()) names.erase(names.begin());  // "Custom"
  return names;
}

PF_Err TestHost::choosePreset(const std::string& name) {
  const std::vector<std::string> names = presetNames();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) throw std::invalid_argument("unknown preset \"" + name + "\"");
  params_[1].u.pd.value = (A_long)(it - names.begin()) + 2;
  std::vector<PF_ParamDef*> ptrs;
  for (PF_ParamDef& d : params_) ptrs.push_back(&d);
  PF_InData in = makeInData(0);
  PF_UserChangedParamExtra extra{1};
  return call(PF_Cmd_USER_CHANGED_PARAM, in, ptrs.data(), nullptr, &extra);
}

void TestHost::setControl(const std::string& keyOrName, double value) {
  const int i = findParam(keyOrName);
  if (i < 0) throw std::invalid_argument("unknown control \"" + keyOrName + "\"");
  PF_ParamDef& d = params_[(size_t)i];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      d.u.fs_d.value = value;
      break;
    case PF_Param_SLIDER:
      d.u.sd.value = (A_long)std::lround(value);
      break;
    case PF_Param_CHECKBOX:
      d.u.bd.value = value > 0.5 ? 1 : 0;
      break;
    case PF_Param_POPUP:
      d.u.pd.value = (A_long)std::lround(value) + 1;
      break;
    default:
      throw std::invalid_argument("\"" + keyOrName + "\" takes no value");
  }
}

double TestHost::control(const std::string& keyOrName) const {
  const int i = findParam(keyOrName);
  if (i < 0) throw std::invalid_argument("unknown control \"" + keyOrName + "\"");
  const PF_ParamDef& d = params_[(size_t)i];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      return d.u.fs_d.value;
    case PF_Param_SLIDER:
      return d.u.sd.value;
    case PF_Param_CHECKBOX:
      return d.u.bd.value;
    case PF_Param_POPUP:
      return d.u.pd.value - 1;
    default:
      return 0;
  }
}

void TestHost::setQuality(int index) {
  if (params_.size() > 2) params_[2].u.pd.value = index + 1;
}

// ---------------------------------------------------------------- rendering

PF_Err TestHost::preRender(int t, const PF_LRect* roi) {
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  havePre_ = false;
  beginRender();
  layerCheckouts_.clear();
  pixelCheckouts_.clear();
  checkoutFrames_.clear();
  renderTime_ = t;
  PF_InData in = makeInData(t);
  haveRoi_ = roi != nullptr;
  roi_ = roi ? *roi : PF_LRect{0, 0, in.width, in.height};
  PF_PreRenderInput input{};
  input.output_request.rect = roi_;
  input.what_gpu = hostGpu_;
  preOut_ = PF_PreRenderOutput{};
  PF_PreRenderExtra extra{&input, &preOut_, &kPreCallbacks};
  const PF_Err e = call(PF_Cmd_SMART_PRE_RENDER, in, nullptr, nullptr, &extra);
  havePre_ = e == PF_Err_NONE && preOut_.pre_render_data;
  return e;
}

PF_Err TestHost::smartRender(int t, Frame& out, bool gpu, PF_GPU_Framework framework) {
  PF_InData in = makeInData(t);
  renderTime_ = t;
  PF_SmartRenderInput input{};
  input.output_request.rect = roi_;
  input.pre_render_data = havePre_ ? preOut_.pre_render_data : nullptr;
  input.what_gpu = gpu ? framework : PF_GPU_Framework_NONE;
  PF_SmartRenderExtra extra{&input, &kSmartCallbacks};
  output_.reset();
  gpuWorlds_ = gpu && device_;
  const PF_Err e = call(gpu ? PF_Cmd_SMART_RENDER_GPU : PF_Cmd_SMART_RENDER, in, nullptr, nullptr, &extra);
  gpuWorlds_ = false;
  out = Frame();
  // The output world is the one made by checkout_output.
  if (output_) {
    if (output_->device) device_->download(output_->bytes.data(), output_->device.get(), output_->bytes.size());
    out = readWorld(*output_);
  }
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  havePre_ = false;
  endRender();
  return e;
}

PF_Err TestHost::renderSmart(int t, Frame& out, const PF_LRect* roi) {
  const PF_Err e = preRender(t, roi);
  if (e != PF_Err_NONE) {
    out = Frame();
    return e;
  }
  return smartRender(t, out);
}

PF_Err TestHost::renderPlain(int t, Frame& out, int outWidth, int outHeight) {
  beginRender();
  paramCheckoutTimes_.clear();
  otherLayerCheckouts_.clear();
  mostOpenParamCheckouts_ = openParamCheckouts_;
  renderTime_ = t;
  PF_InData in = makeInData(t);
  const std::shared_ptr<World> input = frameWorld(t);
  const std::shared_ptr<World> output =
      newWorld(outWidth < 0 ? input->def.width : outWidth, outHeight < 0 ? input->def.height : outHeight);
  std::vector<PF_ParamDef> defs = params_;
  if (defs.empty()) defs.resize(1);
  defs[0].param_type = PF_Param_LAYER;
  defs[0].u.ld = input->def;
  if (faults_.shortRowBytes) defs[0].u.ld.rowbytes -= faults_.shortRowBytes;
  formats_[&defs[0].u.ld] = input->format;
  lends_.push_back(Lend{output->def, output});
  formats_[&lends_.back().def] = output->format;
  std::vector<PF_ParamDef*> ptrs;
  for (PF_ParamDef& d : defs) ptrs.push_back(&d);
  const PF_Err e = call(PF_Cmd_RENDER, in, ptrs.data(), &lends_.back().def, nullptr);
  out = readWorld(*output);
  formats_.erase(&defs[0].u.ld);
  endRender();
  return e;
}

// ---------------------------------------------------------------- callbacks

PF_Err TestHost::cbCheckoutParam(PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p) {
  const CallbackClock clock(inCallbacks_);
  (void)scale;
  if (faults_.failParamCheckout || index < 0 || (size_t)index >= std::max<size_t>(params_.size(), 1))
    return PF_Err_BAD_CALLBACK_PARAM;
  if (index == 0) {
    if (faults_.duringLayerCheckout) faults_.duringLayerCheckout();
    paramCheckoutTimes_.push_back(t);
    const int frame = step > 0 ? (int)std::lround((double)t / step) : t;
    const std::shared_ptr<World> w = frameWorld(frame);
    *p = PF_ParamDef{};
    p->param_type = PF_Param_LAYER;
    p->u.ld = w->def;
    if (frame < 0 || frame >= clipCount_) p->u.ld.data = nullptr;  // no layer at that time
    if (faults_.shortRowBytes) p->u.ld.rowbytes -= faults_.shortRowBytes;
    formats_[&p->u.ld] = w->format;
    paramLends_[p] = w;
  } else if (params_[(size_t)index].param_type == PF_Param_LAYER) {
    otherLayerCheckouts_.emplace_back(index, t);
    const std::shared_ptr<World> w = incomingWorld(step > 0 ? (int)std::lround((double)t / step) : t);
    *p = params_[(size_t)index];
    p->u.ld = w->def;
    formats_[&p->u.ld] = w->format;
    paramLends_[p] = w;
  } else {
    *p = params_[(size_t)index];
    if (completionAt_ && p->param_type == PF_Param_FLOAT_SLIDER && std::string(p->name) == "Transition Completion")
      p->u.fs_d.value = completionAt_(step > 0 ? (int)std::lround((double)t / step) : t);
  }
  ++openParamCheckouts_;
  mostOpenParamCheckouts_ = std::max(mostOpenParamCheckouts_, openParamCheckouts_);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckinParam(PF_ParamDef* p) {
  const CallbackClock clock(inCallbacks_);
  formats_.erase(&p->u.ld);
  paramLends_.erase(p);
  --openParamCheckouts_;
  return PF_Err_NONE;
}

PF_Err TestHost::cbAddParam(PF_ParamIndex index, PF_ParamDefPtr def) {
  if (index != -1 || !def) return PF_Err_BAD_CALLBACK_PARAM;
  if (addParamCalls_++ == faults_.failAddParamAt) return PF_Err_OUT_OF_MEMORY;
  params_.push_back(*def);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCopy(PF_EffectWorld* src, PF_EffectWorld* dst) {
  const CallbackClock clock(inCallbacks_);
  if (!src || !dst || !src->data || !dst->data) return PF_Err_BAD_CALLBACK_PARAM;
  const int bpp = bytesPerPixel();
  const int w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(dst->data) + (ptrdiff_t)y * dst->rowbytes,
                static_cast<const uint8_t*>(src->data) + (ptrdiff_t)y * src->rowbytes, (size_t)w * bpp);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutLayer(PF_ParamIndex index, A_long id, const PF_RenderRequest* req, A_long t, A_long step,
                                 A_u_long scale, PF_CheckoutResult* r) {
  const CallbackClock clock(inCallbacks_);
  layerCheckouts_.push_back({index, id, t, step, scale, req ? req->rect : PF_LRect{}});
  const int frame = step > 0 ? (int)std::lround((double)t / step) : t;
  if (frame == faults_.failLayerCheckoutFrame || index != 0 || !r) return PF_Err_BAD_CALLBACK_PARAM;
  *r = PF_CheckoutResult{};
  int w = 0, h = 0;
  if (frameSize(frame, w, h)) {
    r->result_rect = {0, 0, w, h};
    r->max_result_rect = r->result_rect;
  }
  r->par = {1, 1};
  checkoutFrames_[id] = frame;
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutPixels(A_long id, PF_EffectWorld** w) {
  const CallbackClock clock(inCallbacks_);
  pixelCheckouts_.push_back(id);
  if (!w) return PF_Err_BAD_CALLBACK_PARAM;
  *w = nullptr;
  if (id == faults_.failPixelCheckoutId) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  if (id == 0) {
    if (faults_.nullInputWorld) return PF_Err_NONE;
    PF_LayerDef* def = lend(frameWorld(renderTime_));
    if (faults_.shortRowBytes) def->rowbytes -= faults_.shortRowBytes;
    *w = def;
    return PF_Err_NONE;
  }
  auto it = checkoutFrames_.find(id);
  if (it == checkoutFrames_.end()) return PF_Err_BAD_CALLBACK_PARAM;
  *w = lend(frameWorld(it->second));
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutOutput(PF_EffectWorld** w) {
  const CallbackClock clock(inCallbacks_);
  if (!w) return PF_Err_BAD_CALLBACK_PARAM;
  *w = nullptr;
  if (faults_.failOutputCheckout) return PF_Err_OUT_OF_MEMORY;
  if (faults_.nullOutputWorld) return PF_Err_NONE;
  output_ = newWorld(roi_.right - roi_.left, roi_.bottom - roi_.top);
  *w = lend(output_);
  return PF_Err_NONE;
}

SPErr TestHost::cbAcquireSuite(const char* name, A_long version, const void** suite) {
  if (!suite) return kSuiteNotFound;
  *suite = nullptr;
  if (faults_.missingSuites) return kSuiteNotFound;
  const std::string n = name ? name : "";
  if (n == kPFWorldSuite && version == kPFWorldSuiteVersion2)
    *suite = &kWorldSuite;
  else if (n == kPFPixelFormatSuite && version == kPFPixelFormatSuiteVersion1 && app_ == App::Premiere)
    *suite = &kPixelFormatSuite;
  else if (n == kPFUtilitySuite && version == kPFUtilitySuiteVersion4 && app_ == App::Premiere)
    *suite = &kUtilitySuite;
  else if (n == kPFGPUDeviceSuite && version == kPFGPUDeviceSuiteVersion1 && device_)
    *suite = &kGpuDeviceSuite;
  else if (n == kPFTransitionSuite && version == kPFTransitionSuiteVersion1 && app_ == App::Premiere)
    *suite = &kTransitionSuite;
  if (!*suite) return kSuiteNotFound;
  ++openSuites_;
  return kSPNoError;
}

SPErr TestHost::cbReleaseSuite(const char* name, A_long version) {
  (void)name;
  (void)version;
  --openSuites_;
  return kSPNoError;
}

PF_Err TestHost::cbWorldFormat(const PF_EffectWorld* w, PF_PixelFormat* f) {
  const CallbackClock clock(inCallbacks_);
  auto it = formats_.find(w);
  if (it == formats_.end() || !f) {
    // A copy of one of our worlds: find it by its pixels.
    for (const Lend& l : lends_)
      if (w && l.world->def.data == w->data && f) {
        *f = l.world->format;
        return PF_Err_NONE;
      }
    for (const auto& [key, world] : frameWorlds_)
      if (w && world->def.data == w->data && f) {
        *f = world->format;
        return PF_Err_NONE;
      }
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *f = it->second;
  return PF_Err_NONE;
}

PF_Err TestHost::cbDeviceInfo(A_u_long index, PF_GPUDeviceInfo* info) {
  if (!info || !device_ || index != 0 || faults_.failDeviceInfo) return PF_Err_BAD_CALLBACK_PARAM;
  *info = PF_GPUDeviceInfo{};
  info->device_framework = PF_GPU_Framework_CUDA;
  info->compatibleB = true;
  info->contextPV = device_->context();
  info->command_queuePV = device_->stream();
  return PF_Err_NONE;
}

PF_Err TestHost::cbGpuWorldData(PF_EffectWorld* world, void** pixels) {
  if (!world || !pixels || !device_ || faults_.failGpuWorldData) return PF_Err_BAD_CALLBACK_PARAM;
  for (const Lend& l : lends_) {
    if (&l.def != world) continue;
    World& w = *l.world;
    if (!w.device) w.device = device_->upload(w.bytes.data(), w.bytes.size());
    *pixels = w.device.get();
    return PF_Err_NONE;
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err TestHost::cbRegisterTransitionInput(PF_ParamIndex index) {
  transitionInputs_.push_back(index);
  return PF_Err_NONE;
}

PF_Err TestHost::cbAddFormat(PrPixelFormat f) {
  declaredFormats_.push_back(f);
  return PF_Err_NONE;
}

PF_Err TestHost::cbClearFormats() {
  declaredFormats_.clear();
  return PF_Err_NONE;
}

PF_Err TestHost::cbWantsMatching() {
  wantsMatchingFormats_ = true;
  return PF_Err_NONE;
}

// ---------------------------------------------------------------- generated clip

Frame generatedFrame(int n, int width, int height) {
  Frame f(width, height);
  const float t = (float)n;
  const float sq = (float)std::min(width, height) * 0.22f;
  const float cx = (float)width * (0.15f + 0.7f * (0.5f + 0.5f * std::sin(t * 0.11f)));
  const float cy = (float)height * (0.5f + 0.3f * std::sin(t * 0.23f + 1.0f));
  forRows(height, [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = f.at(x, y);
      const float u = (float)x / (float)std::max(width - 1, 1), v = (float)y / (float)std::max(height - 1, 1);
      p[0] = 0.15f + 0.6f * u;
      p[1] = 0.2f + 0.5f * (0.5f + 0.5f * std::sin(6.2832f * (u + v) + t * 0.07f));
      p[2] = 0.25f + 0.55f * v;
      p[3] = 1.0f;
      if (((x + n * 6) / 48) % 2 == 0 && y > height * 0.8f) {  // moving bars along the bottom
        p[0] = 0.95f;
        p[1] = 0.9f;
        p[2] = 0.2f;
      }
      if (std::fabs((float)x - cx) < sq * 0.5f && std::fabs((float)y - cy) < sq * 0.5f) {  // a crossing square
        p[0] = 0.95f;
        p[1] = 0.2f + 0.6f * (0.5f + 0.5f * std::sin(t * 0.3f));
        p[2] = 0.35f;
      }
    }
  });
  return f;
}

}  // namespace testhost
