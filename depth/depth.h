// The depth estimator: one raw depth value per pixel of an RGB picture, from
// the depth model run through ONNX Runtime (loaded once per process from the
// plug-in's own folder), on the CPU or through DirectML.
#pragma once

#include <string>
#include <vector>

namespace lume {

// picture: 3 x W x H floats, red, green and blue interleaved per pixel, rows
// top first, values 0..1. True: `out` holds W x H raw depth values (larger is
// nearer), rows top first, resampled from the model's output by nearest
// neighbour. False: `out` is not meaningful and `error` (when given) holds the
// reason. Throws nothing for runtime failures.
bool estimateDepth(const std::vector<float>& picture, int W, int H, std::vector<float>& out, std::string* error);

// The model file a load would use now (beside the plug-in's resources, then
// the machine-wide folder); empty when neither holds it.
std::string depthModelFile();
// Where a module in `moduleFolder` looks for the model file, in that order.
std::vector<std::string> depthModelPlaces(const std::string& moduleFolder);

}  // namespace lume
