// CPU bodies of the JOSTLE kernels.
#include "looks/jostle/jostle_kernels.h"
