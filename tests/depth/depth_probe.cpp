/*
 * Exports one unmangled, default-visibility function that returns a static table of pointers into
 * the depth code, so whoever loads the library looks up a single symbol.
 */
#include "tests/depth/depth_probe.h"

#include "depth/depth.h"
#include "depth/depth_model.h"

namespace {
std::string stateError() { return lume::depthModelState().error; }
bool gpu() { return lume::depthModelState().gpu; }
}  // namespace

extern "C" __attribute__((visibility("default"))) const DepthProbe* depth_probe() {
  static const DepthProbe probe{&lume::estimateDepth, &lume::ensureDepthModel, &stateError, &gpu,
                                &lume::moduleDirectory};
  return &probe;
}
