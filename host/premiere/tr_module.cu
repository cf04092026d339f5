// The transition GPU module: k_trblend and k_trmix, each taking its whole record.
#include "host/premiere/transition_kernels.h"
