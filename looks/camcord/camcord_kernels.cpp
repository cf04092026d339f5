// CPU bodies of the CAMCORD kernels.
#include "looks/camcord/camcord_kernels.h"
