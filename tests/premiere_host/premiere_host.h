// A test double of Premiere Pro's GPU filter host: it loads a built module
// through the OS loader, fetches its filter through xGPUFilterEntry, creates
// and disposes instances, answers the suites the filter acquires (GPU frames
// live in the device memory of the CUDA driver the modules load, the driver
// double in tests), asks for frame dependencies and renders frames. Faults
// are injected through faults().
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/ae/premiere_gpu.h"
#include "platform/cuda/cuda_api.h"
#include "testhost/host_record.h"

namespace prhost {

// A float RGBA picture, rows top to bottom as the frame holds them.
struct Picture {
  int width = 0, height = 0;
  std::vector<float> rgba;
  float* at(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
  const float* at(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};
Picture testPicture(int w, int h, int seed);

// One value of the node's parameter list as the host reports it.
struct Value {
  int32_t tag = 0;  // kPrParamType_*; 0: the query fails
  double value = 0;
};

struct Faults {
  bool noSPBasic = false;
  bool noGpuSuite = false, noPPix = false, noPPix2 = false, noSegment = false, noMemory = false;
  bool deviceInfoFails = false;
  int32_t framework = 0;
  bool belowMinimum = false;
  bool noParamCount = false;
  bool createFails = false;
};

class PremiereHost {
 public:
  explicit PremiereHost(const std::string& modulePath);
  ~PremiereHost();
  PremiereHost(const PremiereHost&) = delete;
  PremiereHost& operator=(const PremiereHost&) = delete;

  // Calls the module's entry; with records false passes null records.
  prSuiteError entry(csSDK_int32 index, prBool startup, bool records = true);
  const PrGPUFilter& filter() const { return *filter_; }
  const PrGPUFilterInfo& info() const { return *info_; }

  Faults& faults() { return faults_; }
  // The node's parameter list by Premiere index (the same at every time).
  void setValues(const std::vector<Value>& values) { values_ = values; }
  void setValue(size_t index, Value v);
  int32_t paramCount = -1;  // reported count; -1: the list's size
  // The node's properties as texts ("TransitionNode::TransitionDuration"); a
  // key that is not here fails the query.
  std::map<std::string, std::string> properties;
  // Devices besides device 0 (the driver's primary context).
  void addDevice(uint32_t index, CUcontext ctx);
  // Frames made by CreateGPUPPix: extra row bytes, and the byte they are filled with.
  int32_t outputRowPadding = 0;
  uint8_t outputFill = 0;

  // Instances by node id.
  prSuiteError create(int32_t node, uint32_t device = 0);
  prSuiteError dispose(int32_t node);
  bool hasInstance(int32_t node) const;
  bool realtime(int32_t node) const;

  static PrGPUFilterRenderParams params(int64_t frame, int64_t ticksPerFrame = 10584000000LL,
                                        int64_t sequenceOffset = 0);
  prSuiteError dependency(int32_t node, const PrGPUFilterRenderParams& rp, csSDK_int32& index,
                          PrGPUFilterFrameDependency& out);
  // Every dependency of a query sequence, as the host asks for them.
  std::vector<PrTime> dependencies(int32_t node, const PrGPUFilterRenderParams& rp);

  // GPU frames in the device memory; `rowBytes` 0: width x bytes per pixel.
  PPixHand newFrame(const Picture& p, bool half, int32_t rowBytes = 0, PrPixelFormat format = 0, uint8_t fill = 0,
                    uint32_t device = 0);
  // Gives the device memory of every frame back, as the host does with
  // frames it is done with; the handles must not be used afterwards.
  void freeFrames();
  Picture read(PPixHand frame) const;
  std::vector<uint8_t> bytes(PPixHand frame) const;
  prSuiteError render(int32_t node, const PrGPUFilterRenderParams& rp, const std::vector<PPixHand>& inputs,
                      PPixHand& out);
  // Frames made by the module (CreateGPUPPix) still alive, and disposed of by it.
  int liveOutputs() const;
  int disposedOutputs() const { return disposed_; }
  // Suites acquired and not yet released; node-property texts not yet freed.
  int suitesHeld() const;
  int textsHeld() const;
  // Misuses of the host seen so far: suites released without being held,
  // frames disposed of twice or not the module's, instance slots left set,
  // texts freed that the host did not hand out.
  int hostErrors() const { return errors_; }

  struct Frame;

 private:
  friend struct Callbacks;
  void* lib_ = nullptr;
  // The records the host allocates and the module fills, of the host's sizes.
  using InstanceRecord = testhost::HostRecord<PrGPUFilterInstance, published::PrGPUFilterInstance::bytes>;
  xGPUFilterEntryFunc entry_ = nullptr;
  testhost::HostRecord<PrGPUFilter, published::PrGPUFilter::bytes> filter_;
  testhost::HostRecord<PrGPUFilterInfo, published::PrGPUFilterInfo::bytes> info_;
  Faults faults_;
  std::vector<Value> values_;
  std::map<int32_t, InstanceRecord> instances_;
  std::vector<std::unique_ptr<Frame>> frames_;
  std::map<std::string, int> held_;
  std::map<const char*, std::unique_ptr<char[]>> texts_;
  std::map<uint32_t, CUcontext> devices_;
  int disposed_ = 0;
  int errors_ = 0;
  mutable std::recursive_mutex mutex_;  // the callbacks may come from several threads
  CUcontext ctx_ = nullptr;
  CUstream stream_ = reinterpret_cast<CUstream>(0x7e58);
};

// The lines of the diagnostics log that contain the text; the log folder is
// made fresh by freshLog.
void freshLog(const std::string& name);
std::vector<std::string> logLinesWith(const std::string& text);

}  // namespace prhost
