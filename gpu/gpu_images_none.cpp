// A build without nvcc carries no GPU module: the CUDA backend then reports
// that the module cannot be loaded and every render runs on the CPU.
#include "gpu/gpu_images.h"

namespace lume::gpu {

Image mainPtx() { return {}; }
Image mainCubin(int) { return {}; }
Image aePtx() { return {}; }

Image transitionPtx() { return {}; }

}  // namespace lume::gpu
