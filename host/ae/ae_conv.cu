// The host-conversion GPU module: ae_in, ae_in_h, ae_out and ae_out_h, one
// thread per pixel, each taking separate scalar parameters.
#include "host/ae/ae_conv_kernels.h"

#define AE_PIXEL                                                \
  const int x = (int)(blockIdx.x * blockDim.x + threadIdx.x); \
  const int y = (int)(blockIdx.y * blockDim.y + threadIdx.y)

extern "C" __global__ void ae_in(const void* src, int pitch, void* dst, int w, int h) {
  AE_PIXEL;
  aegpu::inPixel(src, pitch, dst, w, h, x, y);
}

extern "C" __global__ void ae_in_h(const void* src, int pitch, void* dst, int w, int h) {
  AE_PIXEL;
  aegpu::inHalfPixel(src, pitch, dst, w, h, x, y);
}

extern "C" __global__ void ae_out(const void* image, const void* alpha, void* dst, int pitch, int ow, int oh, int ox,
                                  int oy, int sw, int sh) {
  AE_PIXEL;
  aegpu::outPixel(image, alpha, dst, pitch, ow, oh, ox, oy, sw, sh, x, y);
}

extern "C" __global__ void ae_out_h(const void* image, const void* alpha, void* dst, int pitch, int ow, int oh,
                                    int ox, int oy, int sw, int sh) {
  AE_PIXEL;
  aegpu::outHalfPixel(image, alpha, dst, pitch, ow, oh, ox, oy, sw, sh, x, y);
}
