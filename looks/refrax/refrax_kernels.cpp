// CPU bodies of the REFRAX kernels.
#include "looks/refrax/refrax_kernels.h"
