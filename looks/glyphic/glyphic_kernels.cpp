// CPU bodies of the GLYPHIC kernels.
#include "looks/glyphic/glyphic_kernels.h"
