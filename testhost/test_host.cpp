/*
 * Plays After Effects or Premiere Pro for one loaded effect module: it builds the records the
 * module expects, sends commands through call and answers the callbacks made on the way. Setup
 * commands fill the parameter list that later calls use; a smart render is preRender followed by
 * smartRender, a plain one a single command. Frames become World objects in the format of the
 * current host and depth, are cached across renders, lent to the module by pointer and recycled by
 * endRender. Callbacks find their host through the effect reference or, lacking one, through a
 * thread-local pointer.
 */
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
#include "testhost/host_record.h"

namespace testhost {

// One image as the module sees it. def.data points into store, so code that moves the vector out
// must not leave def in use. Moving a vector keeps its buffer, which is how a frame's pixels
// become a world's without a copy.
struct TestHost::World {
  PF_LayerDef def{};
  // The pixels in the world's layout, held as floats (every layout has a
  // whole number of them a pixel) so that a frame's storage can become a
  // world's and go back.
  std::vector<float> store;
  int madeFrame = -1;  // the made clip frame whose storage it took, to give back
  PF_PixelFormat format = 0;
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(store.data()); }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(store.data()); }
  size_t byteCount() const { return store.size() * sizeof(float); }
  std::shared_ptr<void> device;  // the pixels in device memory, for GPU renders
};

namespace {

constexpr A_long kApplIdAfterEffects = tandrellCode4("FXTC");
constexpr SPErr kSuiteNotFound = 0x53214664;  // 'S!Fd'

// Suite calls such as acquireSuiteCb carry no effect reference and find their host here. call()
// sets it for the length of a command and then restores the former value, so a command sent from
// within another returns to the right host. With no host set on the calling thread the callbacks
// answer with an error.
thread_local TestHost* t_host = nullptr;
// Must be set whenever registrationCb runs; registerModule does so around the module's
// registration function.
thread_local Registration* t_registration = nullptr;

TestHost* hostOf(PF_ProgPtr ref) { return static_cast<TestHost*>(ref); }

PF_Err checkoutParamCb(PF_ProgPtr ref, PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p) {
  return hostOf(ref)->cbCheckoutParam(index, t, step, scale, p);
}
PF_Err checkinParamCb(PF_ProgPtr ref, PF_ParamDef* p) { return hostOf(ref)->cbCheckinParam(p); }
PF_Err addParamCb(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  return hostOf(ref)->cbAddParam(index, def);
}
// The two rectangles are ignored: cbCopy copies the size common to both worlds from their top left
// corners.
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
// Nothing to undo here: a lent world stays in lends_ until endRender, however early the module
// checks it in.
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
  // A further call overwrites the fields below, and the count is what shows that there was more
  // than one.
  ++r.calls;
  r.inPtr = inPtr;
  // A null string from the module becomes an empty one.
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
// Tables the host owns, in our declarations of them: the slots the plug-in
// calls are filled, the others stay empty.
const PF_UtilitySuite4 kUtilitySuite = filled<PF_UtilitySuite4>(
    [](auto& t) { t.EffectWantsCheckedOutFramesToMatchRenderPixelFormat = wantsMatchingCb; });
const PF_GPUDeviceSuite1 kGpuDeviceSuite = filled<PF_GPUDeviceSuite1>([](auto& t) {
  t.GetDeviceInfo = deviceInfoCb;
  t.GetGPUWorldData = gpuWorldDataCb;
});
const PF_TransitionSuite1 kTransitionSuite{registerTransitionInputCb};
SPBasicSuite kBasicSuite{acquireSuiteCb, releaseSuiteCb};
_PF_UtilCallbacks kUtils = filled<_PF_UtilCallbacks>([](auto& t) { t.copy = copyCb; });
PF_PreRenderCallbacks kPreCallbacks{checkoutLayerCb};
PF_SmartRenderCallbacks kSmartCallbacks{checkoutPixelsCb, checkinPixelsCb, checkoutOutputCb};

// Rows [0, h) split over the machine's threads: converting a frame of a large
// clip on one thread would make the host, not the module, the slow part.
template <class Fn>
void forRows(int h, Fn fn) {
  const int n = std::clamp<int>((int)os::allowedCores(), 1, 16);
  // Below 64 rows, starting threads would cost more than they save.
  if (n == 1 || h < 64) {
    fn(0, h);
    return;
  }
  // Rounded up so that n chunks cover all rows, though fewer may do: 100 rows for 16 threads give
  // chunks of 7, so 14 threads start at rows 7 to 98, the last with two rows, and the caller takes
  // rows 0 to 6.
  const int chunk = (h + n - 1) / n;
  std::vector<std::thread> threads;
  // y0 is captured by value because the loop moves it on while the threads run; fn can be captured
  // by reference because all threads are joined before the return.
  for (int y0 = chunk; y0 < h; y0 += chunk) threads.emplace_back([&fn, y0, chunk, h] { fn(y0, std::min(y0 + chunk, h)); });
  fn(0, std::min(chunk, h));
  for (std::thread& t : threads) t.join();
}

// Adds the time of the host's own work inside a callback to `total`.
struct HostClock {
  // The total is callbackSeconds_ in the callbacks below, and call() takes its growth off the time
  // charged to the module.
  explicit HostClock(double& total) : total_(total), t0_(os::nowSeconds()) {}
  ~HostClock() { total_ += os::nowSeconds() - t0_; }
  double& total_;
  double t0_;
};

// Four floats a pixel from `in` to `out`, slot k of each output pixel taking input channel K.
template <int A, int B, int C, int D>
void swizzle(const void* in, void* out, int pixels) {
  const auto* from = static_cast<const uint8_t*>(in);
  auto* to = static_cast<uint8_t*>(out);
  for (size_t x = 0; x < (size_t)pixels; ++x) {
    float p[4];
    std::memcpy(p, from + x * 16, 16);
    // With K the channel that slot k takes, <3, 2, 1, 0> turns A, R, G, B into B, G, R, A. Copying
    // through p and q leaves the byte pointers free of any alignment demand.
    const float q[4] = {p[A], p[B], p[C], p[D]};
    std::memcpy(to + x * 16, q, 16);
  }
}

inline uint32_t quant(float v, float n) {
  // Written as a negated comparison so that NaN gives 0 as negative values do. Above 1 the value
  // is clamped, and the added half rounds to nearest: 0.5 with n = 255 gives 128.
  if (!(v >= 0.0f)) return 0;
  return (uint32_t)(std::min(v, 1.0f) * n + 0.5f);
}

}  // namespace

// Empty names keep their place, so a position in the result is still the position in the popup:
// "A||B" gives three entries and an empty string gives one empty entry. Null gives an empty list.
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

TestHost::TestHost(const std::string& modulePath) : path_(modulePath) {
  // Tested ahead of the load so that a missing file and a file the loader rejects give different
  // messages.
  if (!os::fileExists(modulePath)) throw std::runtime_error("no module at " + modulePath);
  lib_ = os::loadLibrary(modulePath.c_str());
  if (!lib_) throw std::runtime_error("cannot load module " + modulePath + ": " + os::lastLoaderError());
  main_ = reinterpret_cast<EffectMainFn>(os::findSymbol(lib_, "EffectMain"));
  register_ = reinterpret_cast<RegisterFn>(os::findSymbol(lib_, "PluginDataEntryFunction2"));
  // xGPUFilterEntry merely has to exist; its address is not kept. The library is closed here
  // because the destructor does not run for a constructor that throws.
  if (!main_ || !register_ || !os::findSymbol(lib_, "xGPUFilterEntry")) {
    os::closeLibrary(lib_);
    throw std::runtime_error("not an effect module (missing exports): " + modulePath);
  }
}

TestHost::~TestHost() {
  // A pre-render that no smartRender followed still owns its data, which the module's own function
  // has to free.
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  // The module stays loaded: other hosts of this process may share it, and
  // its process-wide objects live until the process ends.
}

// The device is kept as a bare pointer, so it must outlive its use here. Dropping the cached
// worlds makes the next render build its input under the new setting.
void TestHost::setHostGpu(PF_GPU_Framework framework, CudaDevice* device) {
  hostGpu_ = framework;
  device_ = device;
  frameWorlds_.clear();
}

void TestHost::setFrameRate(A_u_long timeScale, A_long timeStep) {
  timeScale_ = timeScale;
  timeStep_ = timeStep;
}

// Takes a clip held whole in memory. Clearing make_ is what tells clipFrame to index clip_; the
// cached worlds and sizes go because their keys are frame numbers, which now mean other pictures.
void TestHost::setClip(std::vector<Frame> frames) {
  clip_ = std::move(frames);
  make_ = nullptr;
  release_ = nullptr;
  made_.clear();
  madeOrder_.clear();
  sizes_.clear();
  frameWorlds_.clear();
  clipCount_ = (int)clip_.size();
}

// Takes a clip whose frames are made when clipFrame first needs them. release, when given,
// receives frames that are no longer kept, so that the maker can use their storage again.
void TestHost::setClip(int count, std::function<Frame(int)> make, std::function<void(Frame&&)> release) {
  clip_.clear();
  make_ = std::move(make);
  release_ = std::move(release);
  made_.clear();
  madeOrder_.clear();
  sizes_.clear();
  frameWorlds_.clear();
  clipCount_ = count;
}

// Predicts the id of each hosted parameter by numbering them group by group, groups in order of
// first appearance. If the first group has two hosted parameters, its start takes id 3, they take
// 4 and 5, its end takes 6, and the next group's first parameter gets 8.
void TestHost::useDescriptor(const lume::LookDescriptor& d) {
  keys_.clear();
  std::vector<std::string> groups;
  for (const lume::ParamSpec& p : d.params)
    if (std::find(groups.begin(), groups.end(), p.group) == groups.end()) groups.push_back(p.group);
  A_long id = 3;  // after "Look" and "Quality"; each group's start and end take an id too
  for (const std::string& g : groups) {
    ++id;
    for (const lume::ParamSpec& p : d.params)
      if (p.group == g && p.kind >= lume::kParamFloat && p.kind <= lume::kParamPopup && !(p.flags & lume::kParamNotHost))
        keys_[p.key] = {id++, p.label.substr(0, PF_MAX_EFFECT_PARAM_NAME_LEN)};
    ++id;
  }
  // emplace leaves existing entries alone, so this adds just the keys that got no id above. Their
  // id of -1 makes findParam report them as absent instead of searching by name.
  for (const lume::ParamSpec& p : d.params) keys_.emplace(p.key, std::pair<A_long, std::string>{-1, ""});
}

// Gives the frame at index t, making it if needed, or null outside the clip. For a made clip the
// pointer holds until a later call drops that frame from made_.
Frame* TestHost::clipFrame(int t) {
  if (t < 0 || t >= clipCount_) return nullptr;
  if (!make_) return &clip_[(size_t)t];
  auto it = made_.find(t);
  if (it != made_.end() && it->second.rgba.empty() && it->second.width > 0) {
    it->second = make_(t);  // its storage is a world's, and another layout needs the pixels
  } else if (it == made_.end()) {
    // A few frames, the last made: each is converted into its world once.
    if (madeOrder_.size() >= 8) {
      // The front is the frame made longest ago, not the one least used. If its pixels are lent to
      // a world there is nothing to release yet; retire passes them on when that world goes.
      auto old = made_.find(madeOrder_.front());
      if (release_ && !old->second.rgba.empty()) release_(std::move(old->second));
      made_.erase(old);
      madeOrder_.pop_front();
    }
    it = made_.emplace(t, make_(t)).first;
    madeOrder_.push_back(t);
  }
  // sizes_ outlives the frames dropped above, so frameSize can answer later without making a frame
  // again.
  sizes_[t] = {it->second.width, it->second.height};
  return &it->second;
}

// False, with both sizes 0, outside the clip. In a made clip the first question about a frame
// makes it; later ones are answered from sizes_.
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

// The format depends on state that changes during a render: gpuWorlds_ is set just for the length
// of a GPU smartRender command, so worlds made inside and outside it differ.
PF_PixelFormat TestHost::formatTag() const {
  if (gpuWorlds_ && !faults_.gpuWorldsInCpuFormat) return PF_PixelFormat_GPU_BGRA128;
  // There is no 16-bit case for Premiere: a depth other than 8 gives float.
  if (app_ == App::Premiere) return bits_ == 8 ? PrPixelFormat_BGRA_4444_8u : PrPixelFormat_BGRA_4444_32f;
  return bits_ == 8 ? PF_PixelFormat_ARGB32 : bits_ == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB128;
}

// Has to take the same branches as formatTag, because newWorld labels a world with one and sizes
// its storage with the other.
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
  // Frame numbers become host time here: with a step of 100, frame 7 is time 700. The checkout
  // callbacks divide by the step they are given to get the frame back.
  in.current_time = t * timeStep_;
  in.time_step = timeStep_;
  in.local_time_step = timeStep_;
  in.time_scale = timeScale_;
  in.total_time = clipCount_ * timeStep_;
  int w = 0, h = 0;
  // A time outside the clip still reports the size of the nearest frame. The inner max keeps the
  // upper bound from falling below the lower one when the clip is empty, which std::clamp does not
  // allow.
  frameSize(std::clamp(t, 0, std::max(clipCount_ - 1, 0)), w, h);
  in.width = w;
  in.height = h;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};
  in.pica_basicP = faults_.noBasicSuite ? nullptr : &kBasicSuite;
  return in;
}

// Sends one command to the module and returns its error. The module works on a copy of in, so what
// it changes there is not seen by the caller, while out_ belongs to the host and carries over from
// one command to the next until it is cleared.
PF_Err TestHost::call(PF_Cmd cmd, PF_InData& in, PF_ParamDef** params, PF_LayerDef* output, void* extra) {
  TestHost* before = t_host;
  t_host = this;
  // The host's own record, of the host's size.
  HostRecord<PF_InData, published::PF_InData::bytes> inData;
  *inData = in;
  const double hostBefore = callbackSeconds_, t0 = os::nowSeconds();
  const PF_Err e = main_(cmd, inData.get(), out_.get(), params, output, extra);
  // Charges the module with the elapsed time less what the callbacks spent in the host: 10 ms with
  // 4 ms inside callbacks adds 6 ms.
  moduleSeconds_ += os::nowSeconds() - t0 - (callbackSeconds_ - hostBefore);
  t_host = before;
  return e;
}

// Makes a world in the current format from one of three sources: the storage passed in pixels,
// moved in as it stands and so required to have the right size; a spare of exactly this size; or a
// new allocation. Without cleared, a spare keeps its old contents, so the caller must write every
// pixel.
std::shared_ptr<TestHost::World> TestHost::newWorld(int w, int h, bool cleared, std::vector<float>* pixels) {
  auto world = std::make_shared<World>();
  ++worldsMade_;
  world->format = formatTag();
  world->def.width = w;
  world->def.height = h;
  world->def.rowbytes = w * bytesPerPixel();
  // The max keeps a negative size from turning into a huge unsigned one. Counted in floats, 1920 x
  // 1080 at 8 bits (4 bytes a pixel) needs 2,073,600, and at 16 bits twice that.
  const size_t floats = (size_t)std::max(w, 0) * std::max(h, 0) * bytesPerPixel() / sizeof(float);
  // The pixels of a world freed earlier, when one of this size was: a fresh
  // allocation of a large frame costs its page faults again.
  auto spare = std::find_if(spareStores_.begin(), spareStores_.end(), [floats](const auto& b) { return b.size() == floats; });
  if (pixels) {
    world->store = std::move(*pixels);
  } else if (spare == spareStores_.end() || floats == 0) {
    world->store.assign(floats, 0.0f);
  } else {
    world->store = std::move(*spare);
    spareStores_.erase(spare);
    const size_t rowBytes = (size_t)world->def.rowbytes;
    uint8_t* base = world->bytes();
    if (cleared) forRows(h, [&](int y0, int y1) { std::memset(base + rowBytes * (size_t)y0, 0, rowBytes * (size_t)(y1 - y0)); });
  }
  // data() of an empty vector need not be null, so a world without pixels gets a definite null.
  world->def.data = world->store.empty() ? nullptr : world->bytes();
  world->def.world_flags = (bits_ == 16 && app_ == App::AfterEffects) ? PF_WorldFlag_DEEP : 0;
  world->def.extent_hint = {0, 0, w, h};
  return world;
}

// Gives the cached world of clip frame t, converting the frame on first use. Times outside the
// clip share the key -1, and so share one transparent world per format.
std::shared_ptr<TestHost::World> TestHost::frameWorld(int t) {
  const bool inClip = t >= 0 && t < clipCount_;
  // The format is part of the key, so a change of depth, or of CPU to GPU, makes a new world
  // instead of returning one in the old layout.
  const WorldKey key{inClip ? t : -1, false, formatTag(), bytesPerPixel(),
                     (bits_ == 16 && app_ == App::AfterEffects) ? PF_WorldFlag_DEEP : 0};
  // Stamped on cache hits too, since endRender decides by this number which worlds have gone
  // unused.
  usedWorlds_[key] = renderCount_;
  auto cached = frameWorlds_.find(key);
  if (cached != frameWorlds_.end()) return cached->second;

  Frame* f = clipFrame(t);
  int w = 0, h = 0;
  if (f) {
    w = f->width;
    h = f->height;
  } else {
    // Outside the clip there is no frame to ask, so the transparent world takes the size of the
    // nearest one.
    frameSize(std::clamp(t, 0, std::max(clipCount_ - 1, 0)), w, h);
  }
  // A made frame already in the world's layout becomes the world, storage and all.
  const bool takes = f && make_ && f->order == Order::Argb && key.format == PF_PixelFormat_ARGB128 &&
                     f->rgba.size() == (size_t)w * h * 4;
  // Taking the storage leaves the frame with its size but no pixels, the state that clipFrame and
  // retire read as lent. Frames of a clip held in memory are never taken, because takes requires
  // make_.
  std::shared_ptr<World> world = newWorld(w, h, !f, takes ? &f->rgba : nullptr);  // outside the clip: transparent
  frameWorlds_[key] = world;
  // The number lets retire put the storage back into the frame it came from.
  if (takes)
    world->madeFrame = t;
  else if (f)
    fillWorld(*world, *f);
  return world;
}

void TestHost::fillWorld(World& world, const Frame& frame) {
  // Copies the size common to both, so neither image is overrun when they differ.
  const int w = std::min(frame.width, world.def.width), h = std::min(frame.height, world.def.height);
  uint8_t* base = world.bytes();
  const int bpp = bytesPerPixel();
  const size_t rowBytes = (size_t)world.def.rowbytes;
  // Premiere Pro's frames and GPU worlds are BGRA; After Effects' are ARGB.
  const bool premiere = app_ == App::Premiere || world.format == PF_PixelFormat_GPU_BGRA128;
  const bool argb = frame.order == Order::Argb;
  int order[4] = {premiere ? 2 : 3, premiere ? 1 : 0, premiere ? 0 : 1, premiere ? 3 : 2};  // RGBA index per slot
  // In an ARGB frame each colour sits one place later and alpha wraps round to 0: the Premiere
  // order 2, 1, 0, 3 becomes 3, 2, 1, 0, and the After Effects order 3, 0, 1, 2 becomes 0, 1, 2,
  // 3.
  if (argb)
    for (int& i : order) i = (i + 1) % 4;  // the frame's index of that channel
  forRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float* p = frame.at(0, y);
      uint8_t* o = base + (size_t)y * rowBytes;
      // Float pixels are just reordered, so values below 0 or above 1 survive; the integer depths
      // go through quant, which clamps them.
      if (bpp == 16) {
        if (premiere)
          argb ? swizzle<3, 2, 1, 0>(p, o, w) : swizzle<2, 1, 0, 3>(p, o, w);
        else
          argb ? swizzle<0, 1, 2, 3>(p, o, w) : swizzle<3, 0, 1, 2>(p, o, w);
      } else if (bpp == 8) {
        for (int x = 0; x < w; ++x, p += 4) {
          // Full scale at 16 bits is 32768, not 65535; readWorld divides by the same number.
          const uint16_t q[4] = {(uint16_t)quant(p[order[0]], 32768), (uint16_t)quant(p[order[1]], 32768),
                                 (uint16_t)quant(p[order[2]], 32768), (uint16_t)quant(p[order[3]], 32768)};
          std::memcpy(o + (size_t)x * 8, q, 8);
        }
      } else {
        for (int x = 0; x < w; ++x, p += 4) {
          const uint8_t q[4] = {(uint8_t)quant(p[order[0]], 255), (uint8_t)quant(p[order[1]], 255),
                                (uint8_t)quant(p[order[2]], 255), (uint8_t)quant(p[order[3]], 255)};
          std::memcpy(o + (size_t)x * 4, q, 4);
        }
      }
    }
  });
}

void TestHost::setIncomingClip(int count, std::function<Frame(int)> make, std::function<void(Frame&&)> release) {
  incomingCount_ = count;
  makeIncoming_ = std::move(make);
  releaseIncoming_ = std::move(release);
  // Removes the worlds of the former incoming clip and keeps those of the main clip, which live in
  // the same cache and differ in the key's incoming flag.
  for (auto it = frameWorlds_.begin(); it != frameWorlds_.end();) {
    if (!it->first.incoming) {
      ++it;
      continue;
    }
    // The usage stamp has to go along with the world, and before it, since the key is read from
    // the entry being erased.
    usedWorlds_.erase(it->first);
    it = frameWorlds_.erase(it);
  }
}

std::shared_ptr<TestHost::World> TestHost::incomingWorld(int t) {
  // Outside the incoming clip the module gets a world of 0 x 0 with null data. It is not cached,
  // and its owner is the caller alone.
  if (t < 0 || t >= incomingCount_ || !makeIncoming_) return newWorld(0, 0);
  const WorldKey key{t, true, formatTag(), bytesPerPixel(),
                     (bits_ == 16 && app_ == App::AfterEffects) ? PF_WorldFlag_DEEP : 0};
  usedWorlds_[key] = renderCount_;
  auto cached = frameWorlds_.find(key);
  if (cached != frameWorlds_.end()) return cached->second;
  Frame f = makeIncoming_(t);
  std::shared_ptr<World> world = newWorld(f.width, f.height, false);
  fillWorld(*world, f);
  frameWorlds_[key] = world;
  // fillWorld has copied the pixels, so the frame can go back at once. Incoming worlds never hold
  // a frame's own storage, unlike those of frameWorld.
  if (releaseIncoming_) releaseIncoming_(std::move(f));
  return world;
}

// Offers the caller's own frame buffer as output storage, so that repeated renders into one frame
// need no new allocation. It qualifies only if it is float ARGB and already has the exact size;
// otherwise the result is null and newWorld finds storage itself.
std::vector<float>* TestHost::lentPixels(Frame* out, int width, int height) const {
  const bool lends = out && out->order == Order::Argb && formatTag() == PF_PixelFormat_ARGB128 &&
                     out->rgba.size() == (size_t)std::max(width, 0) * std::max(height, 0) * 4 && !out->rgba.empty();
  return lends ? &out->rgba : nullptr;
}

// Hands out a copy of the world's record, so a fault setting can alter what the module sees
// without touching the cached world. formats_ is keyed by the address of that copy, so lends_ must
// not move its elements while they are out.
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
  // This count is the clock by which endRender ages the cached worlds.
  ++renderCount_;
}

// Gives up one reference to a world and, if it was the last, saves the storage for reuse. The
// caller has to move its pointer in: a copy held elsewhere keeps the count above one and the
// storage is left alone.
void TestHost::retire(std::shared_ptr<World>& world) {
  // Only the last owner gives the pixels back: a made frame's storage to that
  // frame (or to the clip's maker when the host no longer keeps it), others
  // kept for new worlds, a few of them.
  if (world && world.use_count() == 1 && !world->store.empty()) {
    auto made = world->madeFrame >= 0 ? made_.find(world->madeFrame) : made_.end();
    // The frame may have been dropped, or made again with new pixels, while its storage was lent;
    // in both cases the next branch offers the storage to the clip's maker.
    if (made != made_.end() && made->second.rgba.empty()) {
      made->second.rgba = std::move(world->store);
    } else if (world->madeFrame >= 0 && release_) {
      // Rebuilt as an ARGB frame because frameWorld takes storage from frames of that order alone.
      Frame f;
      f.width = world->def.width;
      f.height = world->def.height;
      f.rgba = std::move(world->store);
      f.order = Order::Argb;
      release_(std::move(f));
    } else if (!world->device && spareStores_.size() < 4 &&
               world->byteCount() == (size_t)world->def.rowbytes * (size_t)world->def.height) {
      spareStores_.push_back(std::move(world->store));
    }
  }
  world.reset();
}

// Ends a render: takes back what was lent, forgets the formats of records no longer out and lets
// old worlds leave the cache.
void TestHost::endRender() {
  // References are gathered first and retired at the end, once lends_, output_ and the cache have
  // let go. The smart output is listed twice, as a lent world and as output_: its first turn just
  // drops a reference, the second saves the storage.
  std::vector<std::shared_ptr<World>> freed;
  for (Lend& l : lends_) freed.push_back(std::move(l.world));
  lends_.clear();
  freed.push_back(std::move(output_));
  for (auto it = formats_.begin(); it != formats_.end();) {
    // Only open layer checkouts keep their entries.
    bool open = false;
    for (const auto& [def, world] : paramLends_) open = open || &def->u.ld == it->first;
    it = open ? std::next(it) : formats_.erase(it);
  }
  for (auto it = frameWorlds_.begin(); it != frameWorlds_.end();) {
    auto used = usedWorlds_.find(it->first);
    // A world last used kKeptRenders or more renders ago goes, together with its stamp. A world
    // without a stamp goes too.
    if (used == usedWorlds_.end() || used->second <= renderCount_ - kKeptRenders) {
      if (used != usedWorlds_.end()) usedWorlds_.erase(used);
      freed.push_back(std::move(it->second));
      it = frameWorlds_.erase(it);
    } else {
      it->second->device.reset();  // device copies belong to one render
      ++it;
    }
  }
  for (std::shared_ptr<World>& w : freed) retire(w);
}

void TestHost::readWorld(World& world, Frame& f) const {
  const bool argb = f.order == Order::Argb;
  if (argb && world.format == PF_PixelFormat_ARGB128 && world.def.rowbytes == world.def.width * 16 && !world.device) {
    // The frame and the world trade storage: the frame has the pixels as they stand.
    f.width = world.def.width;
    f.height = world.def.height;
    f.rgba.swap(world.store);
    // The store now holds the frame's former buffer, of whatever size, so the old pointer must not
    // be used. retire compares the byte count before it keeps such a buffer as a spare.
    world.def.data = nullptr;
    return;
  }
  // Every pixel is written: a frame of this size keeps its storage.
  if (f.width != world.def.width || f.height != world.def.height ||
      f.rgba.size() != (size_t)world.def.width * world.def.height * 4) {
    // A new Frame replaces the order along with the size, so the caller's order is put back
    // afterwards.
    f = Frame(world.def.width, world.def.height);
    f.order = argb ? Order::Argb : Order::Rgba;
  }
  const bool premiere = world.format == PrPixelFormat_BGRA_4444_8u || world.format == PrPixelFormat_BGRA_4444_32f ||
                       world.format == PF_PixelFormat_GPU_BGRA128;
  const int slots[4] = {premiere ? 2 : 1, premiere ? 1 : 2, premiere ? 0 : 3, premiere ? 3 : 0};  // of R, G, B, A
  int order[4];  // the world slot of each of the frame's channels
  // slots lists channels as R, G, B, A, while an ARGB frame wants R at place 1. For a Premiere
  // world this gives 3, 2, 1, 0 in an ARGB frame and 2, 1, 0, 3 in an RGBA one.
  for (int c = 0; c < 4; ++c) order[argb ? (c + 1) % 4 : c] = slots[c];
  const bool bytes8 = world.format == PF_PixelFormat_ARGB32 || world.format == PrPixelFormat_BGRA_4444_8u;
  const bool bytes16 = world.format == PF_PixelFormat_ARGB64;
  forRows(f.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = world.bytes() + (size_t)y * world.def.rowbytes;
      float* o = f.at(0, y);
      // Float worlds need a change of channel order and no scaling; the integer depths are divided
      // back to 0 to 1 further down.
      if (!bytes8 && !bytes16) {
        if (premiere)
          argb ? swizzle<3, 2, 1, 0>(s, o, f.width) : swizzle<2, 1, 0, 3>(s, o, f.width);
        else
          argb ? swizzle<0, 1, 2, 3>(s, o, f.width) : swizzle<1, 2, 3, 0>(s, o, f.width);
        continue;
      }
      for (int x = 0; x < f.width; ++x, o += 4) {
        float v[4];
        if (bytes8) {
          for (int c = 0; c < 4; ++c) v[c] = (float)s[x * 4 + c] / 255.0f;
        } else {
          uint16_t q[4];
          std::memcpy(q, s + x * 8, 8);
          for (int c = 0; c < 4; ++c) v[c] = (float)q[c] / 32768.0f;
        }
        for (int c = 0; c < 4; ++c) o[c] = v[order[c]];
      }
    }
  });
}

// ---------------------------------------------------------------- commands

Registration TestHost::registerModule() {
  Registration r;
  Registration* before = t_registration;
  // register_ calls registrationCb before it returns, and that callback gets no pointer to this
  // host, so the record has to be in place first.
  t_registration = &r;
  // Its address is a token that the module is meant to pass back unchanged. The address dies with
  // this function, so a token that came back is replaced below by the fixed value 1, and a
  // different pointer is stored as it came.
  int marker = 0;
  register_(&marker, registrationCb, faults_.noBasicSuite ? nullptr : &kBasicSuite, "TestHost", "1.0");
  t_registration = before;
  if (r.inPtr == &marker) r.inPtr = reinterpret_cast<void*>(1);  // the host's own pointer came back
  return r;
}

// Reads the file next to the module that has the same name with the extension .pipl. If it cannot
// be opened, the result is empty.
std::vector<uint8_t> TestHost::pipl() const {
  std::string p = path_;
  const size_t slash = p.find_last_of("/\\");
  const size_t dot = p.find_last_of('.');
  // A dot counts as the start of an extension only after the last slash: /a.b/module stays whole,
  // while /a.b/module.x loses .x.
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
  // Cleared first so that the message read below comes from this command.
  out_.clear();
  const PF_Err e = call(PF_Cmd_ABOUT, in, nullptr, nullptr, nullptr);
  if (text) *text = out_->return_msg;
  return e;
}

PF_Err TestHost::globalSetup() {
  PF_InData in = makeInData(0);
  out_.clear();
  // The module declares its formats through callbacks during this command, so those of an earlier
  // setup have to go before it.
  declaredFormats_.clear();
  wantsMatchingFormats_ = false;
  return call(PF_Cmd_GLOBAL_SETUP, in, nullptr, nullptr, nullptr);
}

PF_Err TestHost::paramsSetup() {
  PF_InData in = makeInData(0);
  transitionInputs_.clear();
  // Index 0 is the input layer, which the host supplies. What the module adds starts at index 1,
  // and paramIds_ grows in step with params_, so one index serves both.
  params_.assign(1, PF_ParamDef{});
  params_[0].param_type = PF_Param_LAYER;
  paramIds_.assign(1, 0);
  addParamCalls_ = 0;
  return call(PF_Cmd_PARAMS_SETUP, in, nullptr, nullptr, nullptr);
}

PF_Err TestHost::gpuDeviceSetup(PF_GPU_Framework framework) {
  PF_InData in = makeInData(0);
  PF_GPUDeviceSetupInput input{framework, 0};
  // What the module stores in this output is dropped when the function returns.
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
  // A key known from useDescriptor is settled by its predicted id and its label. If no parameter
  // has that id or the label differs, the answer is -1, without a second try by display name.
  auto k = keys_.find(keyOrName);
  if (k != keys_.end()) {
    const auto& [id, label] = k->second;
    const int i = id >= 0 ? paramIndexOfId(id) : -1;
    return i >= 0 && label == params_[(size_t)i].name ? i : -1;
  }
  // Other text is taken as a display name and the first match wins. Group starts and ends hold no
  // value and are passed over.
  for (size_t i = 1; i < params_.size(); ++i)
    if (params_[i].param_type != PF_Param_GROUP_START && params_[i].param_type != PF_Param_GROUP_END &&
        keyOrName == params_[i].name)
      return (int)i;
  return -1;
}

int TestHost::paramIndexOfId(A_long id) const {
  // Starts at 1 because entry 0 is the input layer, whose id of 0 the host put there itself.
  for (size_t i = 1; i < paramIds_.size(); ++i)
    if (paramIds_[i] == id) return (int)i;
  return -1;
}

std::vector<std::string> TestHost::presetNames() const {
  const int look = paramIndexOfId(kLookParamId);
  if (look < 0) return {};
  std::vector<std::string> names = splitChoices(params_[(size_t)look].u.pd.u.namesptr);
  if (!names.empty()) names.erase(names.begin());  // "Custom"
  return names;
}

PF_Err TestHost::choosePreset(const std::string& name) {
  const std::vector<std::string> names = presetNames();
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) throw std::invalid_argument("unknown preset \"" + name + "\"");
  const int look = paramIndexOfId(kLookParamId);
  // Popup values count from 1 and the first choice was left out of names, so the first preset, at
  // index 0, has the value 2.
  params_[(size_t)look].u.pd.value = (A_long)(it - names.begin()) + 2;
  std::vector<PF_ParamDef*> ptrs;
  // These point into params_ itself, so the values the module sets for the preset remain as the
  // host's settings.
  for (PF_ParamDef& d : params_) ptrs.push_back(&d);
  PF_InData in = makeInData(0);
  PF_UserChangedParamExtra extra{look};
  return call(PF_Cmd_USER_CHANGED_PARAM, in, ptrs.data(), nullptr, &extra);
}

// Stores a value in the unit its control type uses, without a range check. Sliders round to whole
// numbers, checkboxes switch on above 0.5, and popups take a choice counted from 0 but store it
// counted from 1, which control() reverses.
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
  const int quality = paramIndexOfId(kQualityParamId);
  // Does nothing if the module has no parameter with the quality id.
  if (quality >= 0) params_[(size_t)quality].u.pd.value = index + 1;
}

// ---------------------------------------------------------------- rendering

PF_Err TestHost::preRender(int t, const PF_LRect* roi) {
  // Data of an earlier pre-render that was never rendered is freed before preOut_ is overwritten,
  // as its pointer would be lost.
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  havePre_ = false;
  beginRender();
  layerCheckouts_.clear();
  pixelCheckouts_.clear();
  checkoutFrames_.clear();
  renderTime_ = t;
  PF_InData in = makeInData(t);
  haveRoi_ = roi != nullptr;
  // Without a region the whole frame is requested. The rectangle is kept because smartRender
  // passes it on and cbCheckoutOutput sizes the output by it.
  roi_ = roi ? *roi : PF_LRect{0, 0, in.width, in.height};
  PF_PreRenderInput input{};
  input.output_request.rect = roi_;
  input.what_gpu = hostGpu_;
  preOut_ = PF_PreRenderOutput{};
  PF_PreRenderExtra extra{&input, &preOut_, &kPreCallbacks};
  const PF_Err e = call(PF_Cmd_SMART_PRE_RENDER, in, nullptr, nullptr, &extra);
  // Set only if there is data to hand over; otherwise smartRender passes null and nothing is
  // freed.
  havePre_ = e == PF_Err_NONE && preOut_.pre_render_data;
  return e;
}

// Expects preRender for the same time just before it: the region, the checked-out frames and the
// module's data all come from there. out receives the result, and its storage may serve as the
// output world during the command.
PF_Err TestHost::smartRender(int t, Frame& out, bool gpu, PF_GPU_Framework framework) {
  PF_InData in = makeInData(t);
  renderTime_ = t;
  PF_SmartRenderInput input{};
  input.output_request.rect = roi_;
  input.pre_render_data = havePre_ ? preOut_.pre_render_data : nullptr;
  input.what_gpu = gpu ? framework : PF_GPU_Framework_NONE;
  PF_SmartRenderExtra extra{&input, &kSmartCallbacks};
  output_.reset();
  // From here until the command returns, new worlds get the GPU format. Without a device they stay
  // in the CPU format even though the GPU command is sent.
  gpuWorlds_ = gpu && device_;
  outFrame_ = &out;
  const PF_Err e = call(gpu ? PF_Cmd_SMART_RENDER_GPU : PF_Cmd_SMART_RENDER, in, nullptr, nullptr, &extra);
  outFrame_ = nullptr;
  gpuWorlds_ = false;
  // The output world is the one made by checkout_output (the frame's storage is used again).
  if (output_) {
    // The module wrote to the device copy, so its pixels have to reach host memory before
    // readWorld can use them.
    if (output_->device) device_->download(output_->bytes(), output_->device.get(), output_->byteCount());
    readWorld(*output_, out);
  } else {
    out = Frame();
  }
  // Freed after the command, which reads this data, and before endRender recycles the worlds.
  if (havePre_ && preOut_.delete_pre_render_data_func) preOut_.delete_pre_render_data_func(preOut_.pre_render_data);
  havePre_ = false;
  endRender();
  return e;
}

PF_Err TestHost::renderSmart(int t, Frame& out, const PF_LRect* roi) {
  const PF_Err e = preRender(t, roi);
  // If the pre-render fails, no render command is sent and out becomes empty.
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
  // The peak starts from the checkouts still open, so one left over from an earlier render is
  // included.
  mostOpenParamCheckouts_ = openParamCheckouts_;
  renderTime_ = t;
  PF_InData in = makeInData(t);
  std::shared_ptr<World> input = frameWorld(t);
  // A negative size means that of the input; 0 is a real size and gives an empty output.
  const int width = outWidth < 0 ? input->def.width : outWidth, height = outHeight < 0 ? input->def.height : outHeight;
  std::shared_ptr<World> output = newWorld(width, height, true, lentPixels(&out, width, height));
  // The module gets a copy of the parameters, so what it changes during a render does not reach
  // the settings. A resize is needed when paramsSetup has not run, as entry 0 must exist for the
  // input layer.
  std::vector<PF_ParamDef> defs = params_;
  if (defs.empty()) defs.resize(1);
  defs[0].param_type = PF_Param_LAYER;
  defs[0].u.ld = input->def;
  if (faults_.shortRowBytes) defs[0].u.ld.rowbytes -= faults_.shortRowBytes;
  // Keyed by an address inside defs, so defs must not grow from here on, and the entry is erased
  // below before defs goes away.
  formats_[&defs[0].u.ld] = input->format;
  lends_.push_back(Lend{output->def, output});
  formats_[&lends_.back().def] = output->format;
  std::vector<PF_ParamDef*> ptrs;
  for (PF_ParamDef& d : defs) ptrs.push_back(&d);
  const PF_Err e = call(PF_Cmd_RENDER, in, ptrs.data(), &lends_.back().def, nullptr);
  readWorld(*output, out);
  formats_.erase(&defs[0].u.ld);
  // Both local references have to go before endRender, or retire would not see itself as the last
  // owner and the storage would not be reused.
  input.reset();
  output.reset();
  endRender();
  return e;
}

// ---------------------------------------------------------------- callbacks

PF_Err TestHost::cbCheckoutParam(PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p) {
  const HostClock clock(callbackSeconds_);
  (void)scale;
  // The max admits index 0, the input layer, even when no parameters have been set up.
  if (faults_.failParamCheckout || index < 0 || (size_t)index >= std::max<size_t>(params_.size(), 1))
    return PF_Err_BAD_CALLBACK_PARAM;
  if (index == 0) {
    if (faults_.duringLayerCheckout) faults_.duringLayerCheckout();
    paramCheckoutTimes_.push_back(t);
    // Time goes back to a frame by rounding to the nearest step: time 695 with step 100 is frame
    // 7. With a step of 0 or less the time itself is taken as the frame.
    const int frame = step > 0 ? (int)std::lround((double)t / step) : t;
    const std::shared_ptr<World> w = frameWorld(frame);
    *p = PF_ParamDef{};
    p->param_type = PF_Param_LAYER;
    p->u.ld = w->def;
    if (frame < 0 || frame >= clipCount_) p->u.ld.data = nullptr;  // no layer at that time
    if (faults_.shortRowBytes) p->u.ld.rowbytes -= faults_.shortRowBytes;
    // The module's own record is the key, so it must check in the same address it checked out.
    // paramLends_ keeps the world alive until then.
    formats_[&p->u.ld] = w->format;
    paramLends_[p] = w;
  } else if (params_[(size_t)index].param_type == PF_Param_LAYER) {
    // A layer parameter other than the input is served from the incoming clip.
    otherLayerCheckouts_.emplace_back(index, t);
    const std::shared_ptr<World> w = incomingWorld(step > 0 ? (int)std::lround((double)t / step) : t);
    *p = params_[(size_t)index];
    p->u.ld = w->def;
    formats_[&p->u.ld] = w->format;
    paramLends_[p] = w;
  } else {
    *p = params_[(size_t)index];
    // Replaces the value in the module's copy alone, so it can follow time while the stored
    // control keeps its setting.
    if (completionAt_ && p->param_type == PF_Param_FLOAT_SLIDER && std::string(p->name) == "Transition Completion")
      p->u.fs_d.value = completionAt_(step > 0 ? (int)std::lround((double)t / step) : t);
  }
  ++openParamCheckouts_;
  mostOpenParamCheckouts_ = std::max(mostOpenParamCheckouts_, openParamCheckouts_);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckinParam(PF_ParamDef* p) {
  const HostClock clock(callbackSeconds_);
  // For a parameter that is no layer both erases find nothing; the count goes down for every type,
  // as it went up for every type.
  formats_.erase(&p->u.ld);
  paramLends_.erase(p);
  --openParamCheckouts_;
  return PF_Err_NONE;
}

PF_Err TestHost::cbAddParam(PF_ParamIndex index, PF_ParamDefPtr def) {
  // An index of -1 means append, the one form accepted here.
  if (index != -1 || !def) return PF_Err_BAD_CALLBACK_PARAM;
  // failAddParamAt counts from 0: with 2, two parameters are added and the third call fails.
  if (addParamCalls_++ == faults_.failAddParamAt) return PF_Err_OUT_OF_MEMORY;
  params_.push_back(*def);
  paramIds_.push_back(def->uu.id);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCopy(PF_EffectWorld* src, PF_EffectWorld* dst) {
  const HostClock clock(callbackSeconds_);
  if (!src || !dst || !src->data || !dst->data) return PF_Err_BAD_CALLBACK_PARAM;
  const int bpp = bytesPerPixel();
  const int w = std::min(src->width, dst->width), h = std::min(src->height, dst->height);
  // Row by row because the two worlds may have different row lengths. The pixel size is that of
  // the current settings, so both must be in the current format.
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(dst->data) + (ptrdiff_t)y * dst->rowbytes,
                static_cast<const uint8_t*>(src->data) + (ptrdiff_t)y * src->rowbytes, (size_t)w * bpp);
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutLayer(PF_ParamIndex index, A_long id, const PF_RenderRequest* req, A_long t, A_long step,
                                 A_u_long scale, PF_CheckoutResult* r) {
  const HostClock clock(callbackSeconds_);
  // Recorded before the checks, so a refused request appears in the list too.
  layerCheckouts_.push_back({index, id, t, step, scale, req ? req->rect : PF_LRect{}});
  const int frame = step > 0 ? (int)std::lround((double)t / step) : t;
  if (frame == faults_.failLayerCheckoutFrame || index != 0 || !r) return PF_Err_BAD_CALLBACK_PARAM;
  WrittenRecord<published::PF_CheckoutResult::bytes> result;
  int w = 0, h = 0;
  // Outside the clip both rectangles keep their zeros, which tells the module that there is
  // nothing at that time; the call itself succeeds.
  if (frameSize(frame, w, h)) {
    result.put(published::PF_CheckoutResult::result_rect, PF_LRect{0, 0, w, h});
    result.put(published::PF_CheckoutResult::max_result_rect, PF_LRect{0, 0, w, h});
  }
  result.put(published::PF_CheckoutResult::par, PF_RationalScale{1, 1});
  result.writeTo(r);
  // smartRender comes later and asks by id, so cbCheckoutPixels needs to know which frame the id
  // stood for.
  checkoutFrames_[id] = frame;
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutPixels(A_long id, PF_EffectWorld** w) {
  const HostClock clock(callbackSeconds_);
  pixelCheckouts_.push_back(id);
  if (!w) return PF_Err_BAD_CALLBACK_PARAM;
  *w = nullptr;
  if (id == faults_.failPixelCheckoutId) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Id 0 stands for the frame at the render time, whatever time was checked out under it.
  if (id == 0) {
    if (faults_.nullInputWorld) return PF_Err_NONE;
    PF_LayerDef* def = lend(frameWorld(renderTime_));
    if (faults_.shortRowBytes) def->rowbytes -= faults_.shortRowBytes;
    *w = def;
    return PF_Err_NONE;
  }
  auto it = checkoutFrames_.find(id);
  // An id that the pre-render did not check out is refused.
  if (it == checkoutFrames_.end()) return PF_Err_BAD_CALLBACK_PARAM;
  *w = lend(frameWorld(it->second));
  return PF_Err_NONE;
}

PF_Err TestHost::cbCheckoutOutput(PF_EffectWorld** w) {
  const HostClock clock(callbackSeconds_);
  if (!w) return PF_Err_BAD_CALLBACK_PARAM;
  *w = nullptr;
  if (faults_.failOutputCheckout) return PF_Err_OUT_OF_MEMORY;
  if (faults_.nullOutputWorld) return PF_Err_NONE;
  // The output covers just the requested rectangle, so its first pixel is the region's top left
  // corner: a region from 10 to 110 across gives a world 100 wide.
  const int width = roi_.right - roi_.left, height = roi_.bottom - roi_.top;
  output_ = newWorld(width, height, true, lentPixels(outFrame_, width, height));
  *w = lend(output_);
  return PF_Err_NONE;
}

SPErr TestHost::cbAcquireSuite(const char* name, A_long version, const void** suite) {
  if (!suite) return kSuiteNotFound;
  *suite = nullptr;
  if (faults_.missingSuites) return kSuiteNotFound;
  // A suite is offered according to the host played: the pixel format, utility and transition
  // suites exist for Premiere, the GPU suite when a device is set, the world suite for both. Name
  // and version must both match.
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
  // The suites are static tables with nothing to free; this just balances the count taken by
  // cbAcquireSuite.
  --openSuites_;
  return kSPNoError;
}

PF_Err TestHost::cbWorldFormat(const PF_EffectWorld* w, PF_PixelFormat* f) {
  const HostClock clock(callbackSeconds_);
  // A record known by address may carry the tag that a fault setting put there in lend, while the
  // search by pixels gives the world's own format.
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
  WrittenRecord<published::PF_GPUDeviceInfo::bytes> r;
  // put throws unless the value has exactly the published size of the field, hence the casts to
  // the field's own type.
  r.put(published::PF_GPUDeviceInfo::device_framework, (PF_GPU_Framework)PF_GPU_Framework_CUDA);
  r.put(published::PF_GPUDeviceInfo::compatibleB, (PF_Boolean)1);
  r.put(published::PF_GPUDeviceInfo::contextPV, static_cast<void*>(device_->context()));
  r.put(published::PF_GPUDeviceInfo::command_queuePV, static_cast<void*>(device_->stream()));
  r.writeTo(info);
  return PF_Err_NONE;
}

PF_Err TestHost::cbGpuWorldData(PF_EffectWorld* world, void** pixels) {
  if (!world || !pixels || !device_ || faults_.failGpuWorldData) return PF_Err_BAD_CALLBACK_PARAM;
  // Matched by address, so the module has to pass the record it was lent; a copy of it is refused.
  for (const Lend& l : lends_) {
    if (&l.def != world) continue;
    World& w = *l.world;
    // Uploaded on the first request; later ones in the same render get the same pointer, so what
    // the module wrote there stays.
    if (!w.device) w.device = device_->upload(w.bytes(), w.byteCount());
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
  // The picture depends on nothing but the frame number and the size, so the same arguments give
  // the same pixels.
  Frame f(width, height);
  const float t = (float)n;
  const float sq = (float)std::min(width, height) * 0.22f;
  // The sine is mapped to 0 to 1, so the square's centre swings between 15% and 85% of the width;
  // the line below moves it between 20% and 80% of the height.
  const float cx = (float)width * (0.15f + 0.7f * (0.5f + 0.5f * std::sin(t * 0.11f)));
  const float cy = (float)height * (0.5f + 0.3f * std::sin(t * 0.23f + 1.0f));
  forRows(height, [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < width; ++x) {
      float* p = f.at(x, y);
      // The max avoids a division by zero for an image one pixel wide or high.
      const float u = (float)x / (float)std::max(width - 1, 1), v = (float)y / (float)std::max(height - 1, 1);
      p[0] = 0.15f + 0.6f * u;
      p[1] = 0.2f + 0.5f * (0.5f + 0.5f * std::sin(6.2832f * (u + v) + t * 0.07f));
      p[2] = 0.25f + 0.55f * v;
      p[3] = 1.0f;
      // Bars are 48 pixels wide with gaps as wide, and move 6 pixels to the left each frame, so
      // the pattern repeats every 96 / 6 = 16 frames.
      if (((x + n * 6) / 48) % 2 == 0 && y > height * 0.8f) {  // moving bars along the bottom
        p[0] = 0.95f;
        p[1] = 0.9f;
        p[2] = 0.2f;
      }
      // Comes after the bars, so the square covers them where the two meet.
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
