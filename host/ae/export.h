// The module's exports: C linkage, visible outside the module. Everything else
// in a module is hidden.
#pragma once

#if defined(_WIN32)
#define TANDRELL_EXPORT extern "C" __declspec(dllexport)
#else
#define TANDRELL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
