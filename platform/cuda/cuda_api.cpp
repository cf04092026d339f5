/*
 * Picks the CUDA driver library by name and opens it or looks it up. Outside Windows a path set
 * for tests comes first, then the environment variable, then libcuda.so.1; on Windows the name is
 * fixed. The name is worked out afresh on each call, and no library handle is kept here.
 */
#include "platform/cuda/cuda_api.h"

#include <mutex>
#include <string>

namespace cuapi {

namespace {

// Built on first use, so a call made while another file's statics are being initialized finds it
// ready.
std::mutex& pathMutex() {
  static std::mutex m;
  return m;
}

// Empty means that no path was set. Hold pathMutex() while using the returned reference.
std::string& testPath() {
  static std::string p;
  return p;
}

}  // namespace

std::string driverPath() {
#if defined(_WIN32)
  return "nvcuda.dll";
#else
  {
    // Held until the return value has been copied, so a concurrent setDriverPathForTesting cannot
    // change the string midway.
    std::lock_guard<std::mutex> lock(pathMutex());
    if (!testPath().empty()) return testPath();
  }
  // A variable that is set but empty counts as unset.
  if (auto env = os::getEnv("TANDRELL_CUDA_DRIVER"); env && !env->empty()) return *env;
  return "libcuda.so.1";
#endif
}

void setDriverPathForTesting(const char* path) {
  std::lock_guard<std::mutex> lock(pathMutex());
  // Null must become "" first, because a std::string cannot be assigned from a null pointer.
  testPath() = path ? path : "";
}

// The temporary string lives until the call returns, so the pointer is valid only during
// loadLibrary.
os::Library openDriver() { return os::loadLibrary(driverPath().c_str()); }

os::Library loadedDriver() { return os::loadedLibrary(driverPath().c_str()); }

}  // namespace cuapi
