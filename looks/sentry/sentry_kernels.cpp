// CPU bodies of the SENTRY kernels (the line kernel comes with them).
#include "looks/sentry/sentry_kernels.h"
