// CPU bodies of the registered kernel families that no look launches.
#include "looks/extra/crt_kernels.h"
#include "looks/extra/grade_kernels.h"
#include "looks/extra/graphic_kernels.h"
#include "looks/extra/signal_kernels.h"
#include "looks/extra/y2_kernels.h"
