// What the exports of an effect build serve.
#include "host/ae/entry.h"
#include "host/premiere/premiere_filter.h"

namespace tandrell::entry {

Dispatcher dispatcher() { return dispatchEffect; }
const char* category() { return kCategory; }
const PrGPUFilter& gpuFilter() { return pr::effectFilter(); }

}  // namespace tandrell::entry
