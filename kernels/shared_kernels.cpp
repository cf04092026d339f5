// CPU bodies of the shared kernels.
#include "kernels/shared_kernels.h"
