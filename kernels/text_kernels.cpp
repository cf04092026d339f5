// CPU body of the text kernel.
#include "kernels/text_kernels.h"
