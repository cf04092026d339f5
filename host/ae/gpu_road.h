// The GPU side of the host glue: the GPU frame sources, the CPU render of
// frames that live on the device, and the release of a device's caches.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/ae/glue.h"
#include "platform/cuda/cuda_api.h"

namespace tandrell {

// A Premiere Pro GPU frame: device address of its first row (null: no frame),
// row bytes and whether it is 16-bit half-float BGRA (else 32-bit float BGRA).
struct Img {
  void* data = nullptr;
  int32_t rowBytes = 0;
  bool half = false;
};
// The same with its size in pixels.
struct SizedImg : Img {
  int32_t width = 0;
  int32_t height = 0;
};
// The extra frames Premiere Pro sent for a render: (frame time, frame).
using ExtraFrames = std::vector<std::pair<double, Img>>;

// The instance the Premiere Pro transition road rendered last (-1: none).
int64_t& lastTransitionInstance();

// The smart render's extra GPU worlds converted on the device (aeIn) into one
// pooled float RGBA buffer of w x h, shared by every call of one render.
FrameSource frameFromAeGpu(const PreData& pre, const std::vector<void*>& deviceData,
                           const std::vector<PF_LayerDef*>& layers, lume::BufferPool* pool, int w, int h,
                           CUstream stream, std::string* error);
// Premiere Pro's extra frames converted on the device (aeIn or aeInHalf).
FrameSource frameFromPremiereGpu(const ExtraFrames& frames, lume::BufferPool* pool, int w, int h, CUstream stream,
                                 std::string* error);
// Premiere Pro's extra frames downloaded and converted on the host into the
// frame scratch buffer, for the CPU render of a failed GPU frame.
FrameSource frameFromPremiereHost(const ExtraFrames& frames, int w, int h, CUstream stream);

// The extra frames of a failed GPU smart render, downloaded on demand for its
// CPU render. The returned world stays valid until the next call.
class DownloadedLayers {
 public:
  DownloadedLayers(const PreData& pre, const std::vector<void*>& deviceData, const std::vector<PF_LayerDef*>& layers,
                   int inputHeight, CUstream stream)
      : pre_(pre), data_(deviceData), layers_(layers), height_(inputHeight), stream_(stream) {}
  PF_LayerDef* downloadedLayerAtTime(double t);

 private:
  const PreData& pre_;
  const std::vector<void*>& data_;
  const std::vector<PF_LayerDef*>& layers_;
  int height_;
  CUstream stream_;
  std::vector<uint8_t> bytes_;
  PF_LayerDef world_{};
};

// One Premiere Pro GPU frame into a float RGBA buffer of w x h (resampled by
// fitTo when the frame has another size). False when there is no frame, the
// download fails or the frame cannot be read.
bool downloadClipFrame(CUstream stream, const SizedImg& frame, std::vector<float>& out, int w, int h);

// Called when the last Premiere Pro GPU filter instance goes: empties the
// caches when that device rendered last and gives its pooled memory back.
void releaseDeviceCaches(CUcontext ctx, CUstream stream);

}  // namespace tandrell
