// CPU bodies of the STIPPLE kernels.
#include "looks/stipple/stipple_kernels.h"
