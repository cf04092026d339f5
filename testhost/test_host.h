// A test double of After Effects (and of Premiere Pro's After Effects effect
// API) that loads a built effect module through the OS library loader and
// drives its real exports the way the host does: registration, global and
// parameter set-up, presets, smart pre-render and render, plain render.
//
//   testhost::TestHost host(modulePath);
//   host.setClip(frames);                 // or setClip(count, maker)
//   host.globalSetup(); host.paramsSetup();
//   host.choosePreset("Echo");
//   host.setControl("reach", 5);          // a control key (with a descriptor) or a host parameter name
//   testhost::Frame out;
//   PF_Err e = host.renderSmart(12, out);
//
// Worlds are 8, 16 or 32 bits per channel (ARGB) in After Effects and BGRA
// 8-bit or float inside Premiere Pro. Faults can be injected: failing
// checkouts, null worlds, missing suites, short row bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ae/ae.h"
#include "testhost/host_record.h"

namespace lume {
struct LookDescriptor;
}

namespace testhost {

class CudaDevice;

// The channel order of a frame's pixels: RGBA, or After Effects' own ARGB,
// which 32-bit After Effects worlds hold as they stand.
enum class Order { Rgba, Argb };

// Four floats a pixel (RGBA unless `order` says ARGB), rows top to bottom.
// With 32-bit After Effects worlds the host makes no pass over ARGB frames:
// a clip frame made in ARGB becomes the frame's world, storage and all
// (given back through the clip's release), and an output frame in ARGB of
// the output's size lends its storage to the output world, which then starts
// with the frame's pixels instead of zeros, and takes it back after the render.
struct Frame {
  int width = 0, height = 0;
  std::vector<float> rgba;
  Order order = Order::Rgba;
  Frame() = default;
  Frame(int w, int h) : width(w), height(h), rgba((size_t)w * h * 4, 0.0f) {}
  float* at(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
  const float* at(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};

enum class App { AfterEffects, Premiere };

struct Registration {
  int calls = 0;
  void* inPtr = nullptr;
  std::string name, matchName, category, entryPoint, url;
  A_long kind = 0, apiMajor = 0, apiMinor = 0, reserved = 0;
};

// One pre-render layer checkout as the module asked for it.
struct LayerCheckoutRecord {
  PF_ParamIndex index;
  A_long id;
  A_long time, timeStep;
  A_u_long timeScale;
  PF_LRect rect;
};

struct Faults {
  // Unset: no fault (any frame, before the clip too, and any checkout id can occur).
  std::optional<int> failLayerCheckoutFrame;   // pre-render checkout_layer of this clip frame fails
  std::optional<A_long> failPixelCheckoutId;  // smart-render checkout_layer_pixels of this id fails
  bool failOutputCheckout = false;
  bool nullInputWorld = false;      // checkout_layer_pixels(0) gives no world
  bool nullOutputWorld = false;
  bool missingSuites = false;       // every suite acquisition fails
  bool noBasicSuite = false;        // pica_basicP is null
  bool failParamCheckout = false;   // checkout_param fails for every index
  A_long failAddParamAt = -1;       // add_param fails for the n-th parameter added (from 0)
  int shortRowBytes = 0;            // input worlds' row bytes made this much too short
  // Runs inside every checkout of the input layer at another time (a host that renders meanwhile).
  std::function<void()> duringLayerCheckout;
  // GPU renders (setHostGpu with a device):
  bool gpuWorldsInCpuFormat = false;  // GPU worlds hold (and report) the CPU layout of the bit depth
  PF_PixelFormat gpuWorldFormatTag = 0;  // the format reported for GPU worlds instead of their own (0: theirs)
  bool failDeviceInfo = false;        // the GPU Device Suite's GetDeviceInfo fails
  bool failGpuWorldData = false;      // its GetGPUWorldData fails
};

class TestHost {
 public:
  // Loads the module (throws std::runtime_error with the loader's reason) and
  // resolves EffectMain, PluginDataEntryFunction2 and xGPUFilterEntry.
  explicit TestHost(const std::string& modulePath);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // ---- host settings
  void setApp(App app) { app_ = app; }
  void setBitsPerChannel(int bits) { bits_ = bits; }  // 8, 16 or 32
  void setFrameRate(A_u_long timeScale, A_long timeStep);
  void setClip(std::vector<Frame> frames);
  // A clip of frames made as they are needed; a few are kept, and `release`
  // (when given) is handed each frame the host lets go of, to use again.
  void setClip(int count, std::function<Frame(int)> make, std::function<void(Frame&&)> release = nullptr);
  int clipLength() const { return clipCount_; }
  Faults& faults() { return faults_; }
  // The host's GPU framework, announced to pre-renders, and the CUDA device
  // whose memory holds the worlds of GPU smart renders (GPU BGRA128 floats)
  // and which the "PF GPU Device Suite" describes. NONE and null by default.
  void setHostGpu(PF_GPU_Framework framework, CudaDevice* device = nullptr);
  // Lets setControl and control find controls by key.
  void useDescriptor(const lume::LookDescriptor& d);
  // Transition modules: the clip that the module's layer parameters other
  // than the input ("Incoming Clip") show; none by default (such a layer then
  // has no pixels). The same bit depth and host as the input clip.
  void setIncomingClip(int count, std::function<Frame(int)> make, std::function<void(Frame&&)> release = nullptr);
  // The completion ("Transition Completion", 0..100) that checkouts of that
  // parameter see at each frame; unset, they see the parameter's own value.
  void setCompletionAt(std::function<double(int)> completion) { completionAt_ = std::move(completion); }
  // Transition inputs the module registered through the PF Transition Suite
  // (Premiere Pro only), in order.
  const std::vector<PF_ParamIndex>& transitionInputs() const { return transitionInputs_; }
  // Checkouts of layer parameters other than the input, by parameter index and host time.
  const std::vector<std::pair<PF_ParamIndex, A_long>>& otherLayerCheckouts() const { return otherLayerCheckouts_; }

  // ---- commands
  Registration registerModule();
  // The module's plug-in resource bytes (the .pipl file beside it); empty when missing.
  std::vector<uint8_t> pipl() const;
  PF_Err about(std::string* text);
  PF_Err globalSetup();
  PF_Err paramsSetup();
  PF_Err gpuDeviceSetup(PF_GPU_Framework framework);
  PF_Err command(PF_Cmd cmd, void* extra);  // any other command with the host's records
  const PF_OutData& outData() const { return *out_; }
  // Premiere Pro pixel formats the module declared, in order.
  const std::vector<PrPixelFormat>& declaredPixelFormats() const { return declaredFormats_; }
  bool wantsMatchingFrameFormats() const { return wantsMatchingFormats_; }

  // ---- parameters (index 0 is the input layer)
  const std::vector<PF_ParamDef>& params() const { return params_; }
  int findParam(const std::string& keyOrName) const;  // -1 when unknown
  // The index of the parameter the module added with this id, -1 when none.
  // (The ids are kept apart: the module may write change flags over them.)
  int paramIndexOfId(A_long id) const;
  std::vector<std::string> presetNames() const;
  // Selects a "Look" preset and sends USER_CHANGED_PARAM; throws std::invalid_argument for an unknown name.
  PF_Err choosePreset(const std::string& name);
  // Sets a control (popups by 0-based choice); throws std::invalid_argument for an unknown key.
  void setControl(const std::string& keyOrName, double value);
  double control(const std::string& keyOrName) const;
  void setQuality(int index);  // 0 Auto .. 4 Draft

  // ---- rendering
  // SMART_PRE_RENDER then SMART_RENDER of frame t; roi (when given) is the
  // output request inside the input's rectangle.
  PF_Err renderSmart(int t, Frame& out, const PF_LRect* roi = nullptr);
  PF_Err preRender(int t, const PF_LRect* roi = nullptr);  // the first half alone; keeps the pre-render data
  // The second half, with the kept data; gpu sends SMART_RENDER_GPU from a host of that framework.
  PF_Err smartRender(int t, Frame& out, bool gpu = false, PF_GPU_Framework framework = PF_GPU_Framework_CUDA);
  // Plain RENDER of frame t into an output of the given size (the input's by default).
  PF_Err renderPlain(int t, Frame& out, int outWidth = -1, int outHeight = -1);

  // ---- what the module did
  const std::vector<LayerCheckoutRecord>& layerCheckouts() const { return layerCheckouts_; }
  const std::vector<A_long>& pixelCheckouts() const { return pixelCheckouts_; }
  const std::vector<A_long>& paramCheckoutTimes() const { return paramCheckoutTimes_; }  // index 0 only
  int openParamCheckouts() const { return openParamCheckouts_; }
  int mostOpenParamCheckouts() const { return mostOpenParamCheckouts_; }  // at once, since the last plain render began
  int openSuites() const { return openSuites_; }
  PF_RenderOutputFlags preRenderFlags() const { return preOut_.flags; }
  const PF_PreRenderOutput& preRenderOutput() const { return preOut_; }
  // The frame times the last pre-render data lists (read through the frame
  // time the host was asked for at each checkout id).
  const std::string& modulePath() const { return path_; }
  // Worlds the host holds between renders (the recent renders' frames) and
  // worlds it has made in all, for checking that it frees what it no longer lends.
  size_t keptWorlds() const { return frameWorlds_.size(); }
  int64_t worldsMade() const { return worldsMade_; }
  // Seconds spent inside the module's entry points, less the host's own work
  // in the callbacks the module made meanwhile (frames made, worlds filled).
  double moduleSeconds() const { return moduleSeconds_; }

  // ---- callbacks (public for the C trampolines)
  struct World;
  PF_Err cbCheckoutParam(PF_ParamIndex index, A_long t, A_long step, A_u_long scale, PF_ParamDef* p);
  PF_Err cbCheckinParam(PF_ParamDef* p);
  PF_Err cbAddParam(PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err cbCopy(PF_EffectWorld* src, PF_EffectWorld* dst);
  PF_Err cbCheckoutLayer(PF_ParamIndex index, A_long id, const PF_RenderRequest* req, A_long t, A_long step,
                         A_u_long scale, PF_CheckoutResult* r);
  PF_Err cbCheckoutPixels(A_long id, PF_EffectWorld** w);
  PF_Err cbCheckoutOutput(PF_EffectWorld** w);
  SPErr cbAcquireSuite(const char* name, A_long version, const void** suite);
  SPErr cbReleaseSuite(const char* name, A_long version);
  PF_Err cbWorldFormat(const PF_EffectWorld* w, PF_PixelFormat* f);
  PF_Err cbAddFormat(PrPixelFormat f);
  PF_Err cbClearFormats();
  PF_Err cbWantsMatching();
  PF_Err cbDeviceInfo(A_u_long index, PF_GPUDeviceInfo* info);
  PF_Err cbGpuWorldData(PF_EffectWorld* world, void** pixels);
  PF_Err cbRegisterTransitionInput(PF_ParamIndex index);

 private:
  using EffectMainFn = PF_Err (*)(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);
  using RegisterFn = PF_Err (*)(PF_PluginDataPtr, PF_PluginDataCB2, SPBasicSuite*, const char*, const char*);

  // A frame's world, per pixel layout: made once, shared by every checkout of
  // that frame, and kept after a render only while a recent render used it.
  struct WorldKey {
    int frame;  // -1: outside the clip (a blank world)
    bool incoming;  // a frame of the incoming clip
    PF_PixelFormat format;
    int bytesPerPixel;
    int world_flags;
    auto operator<=>(const WorldKey&) const = default;
  };
  // A world lent to the module: a description of its own over shared pixels.
  struct Lend {
    PF_LayerDef def{};
    std::shared_ptr<World> world;
  };

  PF_InData makeInData(int t);
  PF_Err call(PF_Cmd cmd, PF_InData& in, PF_ParamDef** params, PF_LayerDef* output, void* extra);
  // cleared: every byte 0; pixels: storage of the world's size that it takes as it stands.
  std::shared_ptr<World> newWorld(int w, int h, bool cleared = true, std::vector<float>* pixels = nullptr);
  void retire(std::shared_ptr<World>& world);  // lets go of it, keeping its pixels for a new world
  std::shared_ptr<World> frameWorld(int t);  // frame t of the clip (a blank world outside it)
  void fillWorld(World& world, const Frame& f);  // the frame's pixels in the world's layout
  std::shared_ptr<World> incomingWorld(int t);  // frame t of the incoming clip (no pixels outside it)
  void readWorld(World& w, Frame& out) const;  // in the frame's order; may trade storage with it
  PF_LayerDef* lend(std::shared_ptr<World> world);
  // The storage an output frame lends to an output world of this size, or null.
  std::vector<float>* lentPixels(Frame* out, int width, int height) const;
  // The "Look" and "Quality" popups by their ids (host indices 1 and 2 in an
  // effect build, 10 and 11 after a transition build's "Transition" group).
  static constexpr A_long kLookParamId = 1, kQualityParamId = 2;
  void beginRender();
  void endRender();  // frees what no longer is lent, and the cached worlds this render did not use
  Frame* clipFrame(int t);
  bool frameSize(int t, int& w, int& h);  // false outside the clip
  PF_PixelFormat formatTag() const;
  int bytesPerPixel() const;

  std::string path_;
  void* lib_ = nullptr;
  EffectMainFn main_ = nullptr;
  RegisterFn register_ = nullptr;

  App app_ = App::AfterEffects;
  int bits_ = 8;
  A_u_long timeScale_ = 2400;
  A_long timeStep_ = 100;
  int clipCount_ = 0;
  std::vector<Frame> clip_;
  std::function<Frame(int)> make_;
  std::function<void(Frame&&)> release_;
  std::map<int, Frame> made_;
  std::deque<int> madeOrder_;
  std::map<int, std::pair<int, int>> sizes_;  // of the frames made
  Faults faults_;
  // A control's key -> its host parameter id and label. The host numbers the
  // controls group by group (groups in the order of their first control), so
  // two controls of one group with the same label still have ids of their own.
  std::map<std::string, std::pair<A_long, std::string>> keys_;

  HostRecord<PF_OutData, published::PF_OutData::bytes> out_;  // the host's record, of the host's size
  std::vector<PF_ParamDef> params_;
  std::vector<A_long> paramIds_;  // as added, by index
  int addParamCalls_ = 0;
  std::vector<PrPixelFormat> declaredFormats_;
  bool wantsMatchingFormats_ = false;

  std::map<WorldKey, std::shared_ptr<World>> frameWorlds_;
  std::vector<std::vector<float>> spareStores_;  // pixels of freed worlds, for new ones of their size
  // A frame's world stays while one of the last few renders used it (the
  // looks that read other frames mostly read them again for the next frame).
  static constexpr int64_t kKeptRenders = 4;
  std::map<WorldKey, int64_t> usedWorlds_;  // the render that used it last
  int64_t renderCount_ = 0;
  std::deque<Lend> lends_;                                     // this render's worlds, input and output
  std::map<const PF_ParamDef*, std::shared_ptr<World>> paramLends_;  // open layer checkouts
  std::shared_ptr<World> output_;
  Frame* outFrame_ = nullptr;  // the frame a smart render's output goes to, during the render
  std::map<const PF_EffectWorld*, PF_PixelFormat> formats_;
  int renderTime_ = 0;
  PF_LRect roi_{0, 0, 0, 0};
  bool haveRoi_ = false;
  std::map<A_long, int> checkoutFrames_;  // pre-render checkout id -> frame
  PF_PreRenderOutput preOut_{};
  PF_GPU_Framework hostGpu_ = PF_GPU_Framework_NONE;
  CudaDevice* device_ = nullptr;
  bool gpuWorlds_ = false;  // worlds made now live on the device
  bool havePre_ = false;
  std::vector<LayerCheckoutRecord> layerCheckouts_;
  std::vector<A_long> pixelCheckouts_;
  std::vector<A_long> paramCheckoutTimes_;
  int openParamCheckouts_ = 0;
  int mostOpenParamCheckouts_ = 0;
  int openSuites_ = 0;
  int64_t worldsMade_ = 0;
  double moduleSeconds_ = 0, callbackSeconds_ = 0;
  // Transition modules.
  int incomingCount_ = 0;
  std::function<Frame(int)> makeIncoming_;
  std::function<void(Frame&&)> releaseIncoming_;
  std::function<double(int)> completionAt_;
  std::vector<PF_ParamIndex> transitionInputs_;
  std::vector<std::pair<PF_ParamIndex, A_long>> otherLayerCheckouts_;
};

// Frame n of a generated clip of the given size: colour ramps and moving edges
// (a bright square crossing the frame, bars, a soft gradient).
Frame generatedFrame(int n, int width, int height);

// The choices of a popup's "A|B|C" names (none for a null string).
std::vector<std::string> splitChoices(const char* names);

}  // namespace testhost
