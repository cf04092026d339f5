// The descriptors of the looks that have modules, by look word, so that the
// render tool can name controls by key (the host only sees their labels).
#pragma once

#include <string>

#include "runtime/look.h"

namespace renderlooks {

// Null for a word without a known descriptor.
const lume::LookDescriptor* descriptorFor(const std::string& word);

}  // namespace renderlooks
