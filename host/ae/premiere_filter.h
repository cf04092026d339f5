// Premiere Pro's GPU filter of the effect builds: the instance record, the
// parameter values read from the clip's video node, the GPU frame description
// and the bridge road to the render core.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/ae/gpu_road.h"
#include "platform/ae/premiere_gpu.h"

namespace tandrell {

// The dependency lists an instance keeps, one per sequence time.
constexpr size_t kDependencyCacheEntries = 64;
// Failed GPU frames in a row after which an instance renders on the CPU only.
constexpr int32_t kGpuStrikes = 3;

struct PremiereInstance {
  SPBasicSuite* basic = nullptr;
  uint32_t deviceIndex = 0;
  int32_t nodeId = 0;
  const PrSDKGPUDeviceSuite* gpu = nullptr;
  const PrSDKPPixSuite* ppix = nullptr;
  const PrSDKPPix2Suite* ppix2 = nullptr;
  const PrSDKVideoSegmentSuite* segment = nullptr;
  PrGPUDeviceInfo device{};
  int32_t indexOffset = 1;  // host index - Premiere index when the list is not compact
  bool compact = false;     // Premiere Pro's list leaves out the group start and end parameters
  std::mutex depLock;       // taken before the render mutex, never after it
  std::atomic<int32_t> renderCount{0};
  std::map<int64_t, std::vector<double>> depCache;  // sequence time -> frame times
  std::atomic<int32_t> gpuStrikes{0};               // failed GPU frames in a row
};

struct CompactTest {
  bool compact = false;
  int32_t ours = 0, withoutTopics = 0;
};
CompactTest compactTest(int32_t hostCount);

// Host parameter values (effect numbering) read at a clip time: sliders and
// checkboxes clamped to their controls, popups to their choices, and a value
// that cannot be read or is NaN keeps its default.
std::vector<double> readPremiereParams(const PremiereInstance& inst, int64_t clipTime);
int32_t premierePopupBase();

bool readGpuFrame(const PremiereInstance& inst, PPixHand frame, Img& out, int32_t& width, int32_t& height,
                  PrPixelFormat& tag);

namespace prb {
// The node of the previous effect render (-1: none).
int64_t& lastEffectNode();
// Renders one frame on the instance's device; after a GPU failure (or with
// tryGpu false) renders it on the CPU from downloaded copies and uploads it.
// gpuFailed says whether a GPU attempt failed. False: no frame was made.
bool render(CUcontext context, CUstream stream, const std::vector<double>& values, double t, double fps, int32_t w,
            int32_t h, const Img& src, const ExtraFrames& extra, const Img& out, std::string* error, int64_t node,
            bool tryGpu = true, bool* gpuFailed = nullptr);
}  // namespace prb

}  // namespace tandrell
