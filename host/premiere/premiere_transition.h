// Premiere Pro's GPU filter of the transition builds: the instance record,
// the matching of the host's parameter list, the value reading and the bridge
// road that runs the transition core on the instance's CUDA device, with a
// CPU render of any frame the GPU fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/premiere/premiere_filter.h"

namespace tandrell {

struct PremiereTransitionInstance : pr::Instance {
  std::vector<ParamShape> shapes;      // per host index of the transition dispatcher
  std::vector<int32_t> premiereIndex;  // per host index: its place in Premiere Pro's list
  double duration = 0;                 // ticks, > 0
  bool counted = false;                // added to its device's instance count
};

// One way of numbering the host's parameters in Premiere Pro's list: bit 0
// leaves out the group start and end parameters, bit 1 the layer parameters.
int32_t premiereIndexUnder(const std::vector<ParamShape>& shapes, int32_t hostIndex, int32_t counting);

struct ListMatch {
  int32_t counting = 0;
  int32_t best = 0;   // value controls that match under the counting chosen
  int32_t total = 0;  // value controls
};
// Matches Premiere Pro's list at time 0 against the expected shapes (filled
// here), chooses the counting and fills the Premiere index table.
ListMatch matchParamList(PremiereTransitionInstance& inst);

// The host values by transition index at a clip time: each clamped to its
// shape, popups from 0; a value that cannot be read, or NaN, keeps the default.
std::vector<double> readTransitionValues(const PremiereTransitionInstance& inst, int64_t clipTime, bool log);

// The number at the start of a node-property text ("1234.5 ticks"); NaN when there is none.
double leadingNumber(const char* text);

namespace prb {
// One transition frame on the instance's device; after a GPU failure on the
// CPU from downloaded copies of the clips, uploaded into `out`. The failure
// empties the caches first when `forgetFailure`; gpuFailed says whether the
// GPU attempt failed. False: no frame was made.
bool renderTransition(CUcontext context, CUstream stream, const std::vector<double>& values, double progress,
                      double t, double fps, int32_t w, int32_t h, const SizedImg& outgoing, const SizedImg& incoming,
                      const SizedImg& out, std::string* error, int64_t node, bool forgetFailure = true,
                      bool* gpuFailed = nullptr);
}  // namespace prb

}  // namespace tandrell
