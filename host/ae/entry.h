// The exports every build has (entry.cpp) call what the entry unit of the
// build's kind names here.
#pragma once

#include "host/ae/glue.h"
#include "platform/ae/premiere_gpu.h"

namespace tandrell::entry {

Dispatcher dispatcher();         // the host's commands, as EffectMain
const char* category();          // the category the module registers under
const PrGPUFilter& gpuFilter();  // the callbacks of Premiere Pro's GPU filter

}  // namespace tandrell::entry
