// CPU bodies of the ECHOLOT kernels.
#include "looks/echolot/echolot_kernels.h"
