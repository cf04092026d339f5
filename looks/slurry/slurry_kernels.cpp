// CPU bodies and registration of the SLURRY kernels.
#include "looks/slurry/slurry_kernels.h"
