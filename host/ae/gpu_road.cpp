// The GPU road of a smart render, its CPU fallback and failure policy, the GPU
// frame sources and the release of a device's caches.
#include "host/ae/gpu_road.h"

#include <new>

#include "host/ae/ae_gpu.h"
#include "host/ae/suites.h"
#include "runtime/cuda_backend.h"
#include "runtime/log.h"

namespace tandrell {

namespace {

bool gpuSuccessLogged = false;  // guarded by renderMutex()

HostImg deviceImg(const lume::DBufPtr& buf, int w, int h) {
  return HostImg{buf->ptr, (int64_t)w * 16, 4, 0, 0, w, h, 0};
}

// The first extra frame of Premiere Pro's list at the frame key of t that has data.
const Img* premiereFrameAt(const ExtraFrames& frames, double t) {
  const int64_t key = lume::frameKey(t);
  for (const auto& [time, img] : frames)
    if (img.data && lume::frameKey(time) == key) return &img;
  return nullptr;
}

// Converts one device frame into the render's shared pooled buffer.
struct DeviceConversion {
  lume::BufferPool* pool;
  int w, h;
  CUstream stream;
  std::string* error;
  lume::DBufPtr buffer;  // taken on the first successful match of the render

  bool operator()(const void* src, int rowBytes, bool half, HostImg& img) {
    if (!buffer) buffer = lume::poolAlloc(pool, (size_t)w * (size_t)h * 16);
    const bool ok = half ? aeInHalf(stream, src, rowBytes, buffer->ptr, w, h, error)
                         : aeIn(stream, src, rowBytes, buffer->ptr, w, h, error);
    if (ok) img = deviceImg(buffer, w, h);
    return ok;
  }
};

// What the GPU road checked out, the device data of its worlds and the device.
struct GpuFrame {
  GpuFrame(PF_InData* in, SmartFrames& frames) : in_data(in), f(frames) {}
  PF_InData* in_data;
  SmartFrames& f;
  void* input = nullptr;
  void* output = nullptr;
  std::vector<void*> extra;
  CUstream stream = nullptr;
};

// Steps 6 to 8 of the GPU road: convert, run the look, convert back. Returns
// the failure reason, empty on success. A look that fails (not the GPU) passes
// the source through, as on the CPU road.
std::string renderOnGpu(GpuFrame& g, lume::CudaBackend* backend) {
  SmartFrames& f = g.f;
  const int W = f.input->width, H = f.input->height;
  lume::BufferPool* pool = lume::poolFor(backend);
  lume::DBufPtr in = lume::poolAlloc(pool, (size_t)W * H * 16);
  lume::DBufPtr out = lume::poolAlloc(pool, (size_t)W * H * 16);
  std::string error;
  if (!aeIn(g.stream, g.input, f.input->rowbytes, in->ptr, W, H, &error)) return error;
  const double inMs = msSince(f.start);
  std::string frameError;
  const FrameSource source = frameFromAeGpu(*f.pre, g.extra, f.extra, pool, W, H, g.stream, &frameError);
  const lume::DBufPtr* result = &out;
  CoreFrames frames;
  frames.revalidateByImport = true;  // device worlds have no host pixels to sign
  if (!runCore(g.in_data, backend, W, H, f.pre->params, f.pre->quality, deviceImg(in, W, H), deviceImg(out, W, H),
               source, "gpu", inMs, f.start, &frames)) {
    backend->sync();
    if (!backend->lastError().empty()) return "effect failed on GPU";
    result = &in;  // the look itself failed (logged by the render core)
  }
  if (!aeOut(g.stream, (*result)->ptr, in->ptr, g.output, f.output->rowbytes, f.output->width, f.output->height,
             f.ox, f.oy, W, H, &error))
    return error;
  if (!aeSync(g.stream)) return "CUDA sync failed";
  return std::string();
}

// Renders a failed GPU frame on the CPU from its downloaded input, reading the
// download in the pixel format the worlds have.
PF_Err renderFailedFrameOnCpu(GpuFrame& g, PF_PixelFormat inFormat) {
  SmartFrames& f = g.f;
  PF_PixelFormat format = kTagBGra;
  if (inFormat != PF_PixelFormat_GPU_BGRA128) {
    // Not the float layout the GPU road reads: only a layout the CPU road can
    // convert, shared by input and output, can be read; anything else fails.
    if (!isConvertible(inFormat) || worldPixelFormat(g.in_data, f.output) != inFormat)
      return PF_Err_BAD_CALLBACK_PARAM;
    format = inFormat;
  }
  if (f.input->rowbytes <= 0 || f.output->rowbytes <= 0) return PF_Err_BAD_CALLBACK_PARAM;
  std::vector<uint8_t> hostIn((size_t)f.input->rowbytes * (size_t)f.input->height);
  if (!aeDownload(g.stream, hostIn.data(), g.input, hostIn.size())) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  std::vector<uint8_t> hostOut((size_t)f.output->rowbytes * (size_t)f.output->height);
  PF_LayerDef input = *f.input, output = *f.output;
  input.data = hostIn.data();
  output.data = hostOut.data();
  DownloadedLayers layers(*f.pre, g.extra, f.extra, f.input->height, g.stream);
  const PF_Err e = renderOnCpu(
      g.in_data, f.pre, &input, &output, f.ox, f.oy, [&layers](double t) { return layers.downloadedLayerAtTime(t); },
      format, "gpu-fallback-cpu", f.start);
  if (e != PF_Err_NONE) return PF_Err_BAD_CALLBACK_PARAM;
  return aeUpload(g.stream, g.output, hostOut.data(), hostOut.size()) ? PF_Err_NONE : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// The contexts a GPU render pushed, popped when it leaves: the runtime's first, then ours.
struct ContextPops {
  bool pushed;
  ~ContextPops() {
    lume::popPushedContexts();
    if (pushed) aePopContext();
  }
};

}  // namespace

int64_t& lastTransitionInstance() {
  static int64_t v = -1;
  return v;
}

PF_Err smartRenderGpu(PF_InData* in_data, PF_SmartRenderExtra* extra, SmartFrames& f) {
  if (!extra->input || extra->input->what_gpu != PF_GPU_Framework_CUDA) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  // Released on every way out.
  ScopedSuite<PF_GPUDeviceSuite1> suite(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
  if (!suite || !suite->GetDeviceInfo || !suite->GetGPUWorldData) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  PF_GPUDeviceInfo info{};
  if (PF_Err e = suite->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info)) return e;
  GpuFrame g(in_data, f);
  if (PF_Err e = suite->GetGPUWorldData(in_data->effect_ref, f.input, &g.input)) return e;
  if (PF_Err e = suite->GetGPUWorldData(in_data->effect_ref, f.output, &g.output)) return e;
  g.extra.assign(f.extra.size(), nullptr);
  for (size_t i = 0; i < f.extra.size(); ++i)
    if (f.extra[i] && suite->GetGPUWorldData(in_data->effect_ref, f.extra[i], &g.extra[i]) != PF_Err_NONE)
      g.extra[i] = nullptr;
  g.stream = static_cast<CUstream>(info.command_queuePV);

  std::lock_guard<std::mutex> lock(renderMutex());
  const ContextPops pops{aePushContext(static_cast<CUcontext>(info.contextPV))};
  const lume::LookDescriptor& look = wiredLook();
  const int W = f.input->width, H = f.input->height;

  std::string reason;
  lume::CudaBackend* backend = nullptr;
  const PF_PixelFormat inFormat = worldPixelFormat(in_data, f.input);
  if (inFormat != PF_PixelFormat_GPU_BGRA128) {
    reason = "input is not GPU_BGRA128";
  } else {
    std::string error;
    backend = lume::cudaBackendFor(g.stream, &error);
    if (!backend) reason = "CUDA backend unavailable: " + error;
  }
  if (backend) {
    try {
      reason = renderOnGpu(g, backend);
    } catch (const std::bad_alloc&) {
      reason = "out of GPU memory (free " + std::to_string(lume::vramFreeMB()) + " MB)";
      clearCaches();
      lume::poolTrim(lume::poolFor(backend), 0);
    }
  }
  if (reason.empty()) {
    aeGpuFailCount.store(0);
    if (!gpuSuccessLogged) {
      gpuSuccessLogged = true;
      lume::logLine(look.title + ": AE CUDA render ok " + std::to_string(W) + "x" + std::to_string(H) + " " +
                    lume::gpuStatusLine());
    }
    return PF_Err_NONE;
  }

  const int32_t fails = aeGpuFailCount.fetch_add(1) + 1;
  lume::logLine(look.title + ": AE GPU render failed (" + reason + "), CPU fallback, fails=" + std::to_string(fails) +
                (fails >= 3 ? " -> GPU off for this session" : ""));
  clearCaches();
  aeSync(g.stream);
  return renderFailedFrameOnCpu(g, inFormat);
}

// ---- frame sources ----

FrameSource frameFromAeGpu(const PreData& pre, const std::vector<void*>& deviceData,
                           const std::vector<PF_LayerDef*>& layers, lume::BufferPool* pool, int w, int h,
                           CUstream stream, std::string* error) {
  auto convert = std::make_shared<DeviceConversion>(DeviceConversion{pool, w, h, stream, error, nullptr});
  return [&pre, &deviceData, &layers, convert](double t, HostImg& img) -> bool {
    const int64_t key = lume::frameKey(t);
    for (size_t i = 0; i < pre.frameTimes.size(); ++i) {
      if (lume::frameKey(pre.frameTimes[i]) != key) continue;
      if (i >= deviceData.size() || i >= layers.size() || !deviceData[i] || !layers[i]) return false;
      return (*convert)(deviceData[i], layers[i]->rowbytes, false, img);
    }
    return false;
  };
}

FrameSource frameFromPremiereGpu(const ExtraFrames& frames, lume::BufferPool* pool, int w, int h, CUstream stream,
                                 std::string* error) {
  auto convert = std::make_shared<DeviceConversion>(DeviceConversion{pool, w, h, stream, error, nullptr});
  return [&frames, convert](double t, HostImg& img) -> bool {
    const Img* frame = premiereFrameAt(frames, t);
    return frame && (*convert)(frame->data, frame->rowBytes, frame->half, img);
  };
}

FrameSource frameFromPremiereHost(const ExtraFrames& frames, int w, int h, CUstream stream) {
  return [&frames, w, h, stream](double t, HostImg& img) -> bool {
    const Img* frame = premiereFrameAt(frames, t);
    if (!frame || frame->rowBytes <= 0 || h <= 0) return false;
    std::vector<uint8_t> bytes((size_t)h * (size_t)frame->rowBytes);
    if (!aeDownload(stream, bytes.data(), frame->data, bytes.size())) return false;
    std::vector<float>& buf = scratch(kScratchFrame);
    if (!hostRowsToFloat(bytes.data(), frame->rowBytes, frame->half, w, h, buf)) return false;
    img = floatImg(buf, w, h);
    return true;
  };
}

PF_LayerDef* DownloadedLayers::downloadedLayerAtTime(double t) {
  const int64_t key = lume::frameKey(t);
  for (size_t i = 0; i < pre_.frameTimes.size(); ++i) {
    if (lume::frameKey(pre_.frameTimes[i]) != key) continue;
    if (i >= data_.size() || i >= layers_.size() || !data_[i] || !layers_[i] || layers_[i]->rowbytes <= 0)
      return nullptr;
    bytes_.assign((size_t)layers_[i]->rowbytes * (size_t)std::max(height_, 0), 0);
    if (!aeDownload(stream_, bytes_.data(), data_[i], bytes_.size())) return nullptr;
    world_ = *layers_[i];
    world_.data = bytes_.data();
    return &world_;
  }
  return nullptr;
}

bool downloadClipFrame(CUstream stream, const SizedImg& frame, std::vector<float>& out, int w, int h) {
  if (!frame.data || frame.rowBytes <= 0 || frame.width < 1 || frame.height < 1) return false;
  std::vector<uint8_t> bytes((size_t)frame.rowBytes * (size_t)frame.height);
  if (!aeDownload(stream, bytes.data(), frame.data, bytes.size())) return false;
  if (frame.width == w && frame.height == h) return hostRowsToFloat(bytes.data(), frame.rowBytes, frame.half, w, h, out);
  std::vector<float>& fit = scratch(kScratchFit);
  if (!hostRowsToFloat(bytes.data(), frame.rowBytes, frame.half, frame.width, frame.height, fit)) return false;
  fitTo(fit, frame.width, frame.height, out, w, h);
  return true;
}

// ---- device caches ----

void releaseDeviceCaches(CUcontext ctx, CUstream stream) {
  std::lock_guard<std::mutex> lock(renderMutex());
  const ContextPops pops{aePushContext(ctx)};
  lume::CudaBackend* backend = lume::cudaBackendFor(stream, nullptr);
  if (!backend) return;
  if (backend == lastBackend()) {
    clearCaches();
    lastTransitionInstance() = -1;
  }
  // Every cached block goes back to the device (the pool syncs once first).
  lume::poolTrim(lume::poolFor(backend), 0);
}

}  // namespace tandrell
