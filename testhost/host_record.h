// Host records as the real hosts handle them, sized by the published layout
// (platform/ae/published_layout.h) rather than by our declarations, so that a
// plug-in record that is shorter or longer than the host's is overrun and
// caught (under AddressSanitizer) instead of going unseen. Shared by the After
// Effects test host and the Premiere Pro test host.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/ae/published_layout.h"

namespace testhost {

// A record that the host writes into the plug-in's memory: its fields are put
// at their published offsets, and all N bytes are written, as the host writes
// them, however long the plug-in's own record is.
template <std::size_t N>
class WrittenRecord {
 public:
  template <class T>
  WrittenRecord& put(published::Field f, const T& value) {
    if (sizeof(T) != f.bytes || f.offset + f.bytes > N) throw std::logic_error("host record: the field does not fit");
    std::memcpy(bytes_ + f.offset, &value, sizeof value);
    return *this;
  }
  void writeTo(void* record) const { std::memcpy(record, bytes_, N); }

 private:
  unsigned char bytes_[N] = {};
};

// A record that the host allocates and the plug-in reads or fills: exactly N
// zeroed bytes of heap, seen through our declaration T.
template <class T, std::size_t N>
class HostRecord {
 public:
  HostRecord() : bytes_(new unsigned char[N]()) {}
  T* get() const { return reinterpret_cast<T*>(bytes_.get()); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  void clear() { std::memset(bytes_.get(), 0, N); }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
};

// A table or record the host fills, empty but for what `fill` sets (the slots
// of a suite that the plug-in calls).
template <class T, class Fill>
T filled(Fill fill) {
  T t{};
  fill(t);
  return t;
}

}  // namespace testhost
