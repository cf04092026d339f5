// The CPU bodies of the transition kernels, registered by name in transition builds.
#include "host/premiere/transition_kernels.h"
