// A host suite held for one scope: acquired through the host's basic suite
// and released when the scope ends.
#pragma once

#include "platform/ae/ae.h"

namespace tandrell {

template <class T>
class ScopedSuite {
 public:
  ScopedSuite(const PF_InData* in_data, const char* name, A_long version) : name_(name), version_(version) {
    if (!in_data || !in_data->pica_basicP || !in_data->pica_basicP->AcquireSuite) return;
    basic_ = in_data->pica_basicP;
    const void* p = nullptr;
    if (basic_->AcquireSuite(name, version, &p) == kSPNoError && p) {
      suite_ = static_cast<const T*>(p);
    } else if (p) {
      acquiredWithError_ = true;  // released all the same
    }
  }
  ~ScopedSuite() {
    if ((suite_ || acquiredWithError_) && basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
  }
  ScopedSuite(const ScopedSuite&) = delete;
  ScopedSuite& operator=(const ScopedSuite&) = delete;

  const T* get() const { return suite_; }
  const T* operator->() const { return suite_; }
  explicit operator bool() const { return suite_ != nullptr; }

 private:
  const char* name_;
  A_long version_;
  SPBasicSuite* basic_ = nullptr;
  const T* suite_ = nullptr;
  bool acquiredWithError_ = false;
};

}  // namespace tandrell
