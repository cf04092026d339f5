// CPU bodies of the KAIROS kernels.
#include "looks/kairos/kairos_kernels.h"
