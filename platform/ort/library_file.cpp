#include "platform/ort/library_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/os/os.h"

namespace ort {

namespace {

// Little-endian fields of a header held in memory; reads past its end give 0
// and mark the header as cut.
struct Bytes {
  std::vector<unsigned char> data;
  bool cut = false;
  uint64_t u(size_t at, int n) {
    if (at + (size_t)n > data.size()) {
      cut = true;
      return 0;
    }
    uint64_t v = 0;
    for (int k = n - 1; k >= 0; --k) v = (v << 8) | data[at + (size_t)k];
    return v;
  }
};

class File {
 public:
  explicit File(const std::string& path) : f_(os::openFile(path, "rb")) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool open() const { return f_ != nullptr; }
  // Up to n bytes at an offset (fewer at the end of the file).
  Bytes read(uint64_t at, size_t n) {
    Bytes b;
    if (at > (uint64_t)LONG_MAX || std::fseek(f_, (long)at, SEEK_SET) != 0) {
      b.cut = true;
      return b;
    }
    b.data.resize(n);
    b.data.resize(std::fread(b.data.data(), 1, n, f_));
    return b;
  }

 private:
  std::FILE* f_;
};

// offset + length, or UINT64_MAX when the sum wraps.
uint64_t end(uint64_t offset, uint64_t length) { return offset > UINT64_MAX - length ? UINT64_MAX : offset + length; }

// The bytes a 64-bit little-endian ELF file's headers account for: its
// header, the program and section header tables and every loaded segment's
// file part. False when it is no such file. Tables that would lie beyond
// `size` are not read: the extent already says that the file is cut.
bool elfExtent(File& file, uint64_t size, uint64_t& extent) {
  Bytes h = file.read(0, 64);
  const auto& d = h.data;
  if (d.size() < 6 || d[0] != 0x7f || d[1] != 'E' || d[2] != 'L' || d[3] != 'F' || d[4] != 2 /* 64-bit */ ||
      d[5] != 1 /* little-endian */)
    return false;
  extent = 64;
  if (d.size() < 64) return true;
  const uint64_t phoff = h.u(32, 8), shoff = h.u(40, 8);
  const uint64_t ehsize = h.u(52, 2), phentsize = h.u(54, 2), shentsize = h.u(58, 2);
  uint64_t phnum = h.u(56, 2), shnum = h.u(60, 2);
  if (ehsize < 64 || (phnum && phentsize < 56) || (shoff && shentsize < 64)) return false;
  // Counts that do not fit the header stand in the first section header.
  if (shoff && (phnum == 0xffff || shnum == 0)) {
    extent = end(shoff, 64);
    if (extent > size) return true;
    Bytes s0 = file.read(shoff, 64);
    if (phnum == 0xffff) phnum = s0.u(44, 4);
    if (shnum == 0) shnum = s0.u(32, 8);
    if (s0.cut) return false;
  }
  if (phnum > 0xffffffffull / 56 || shnum > 0xffffffffull / 64) return false;
  extent = std::max({ehsize, end(phoff, phnum * phentsize), shoff ? end(shoff, shnum * shentsize) : 0});
  if (extent > size) return true;
  Bytes ph = file.read(phoff, (size_t)(phnum * phentsize));
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t at = (size_t)(i * phentsize);
    if (ph.u(at, 4) == 1 /* PT_LOAD */) extent = std::max(extent, end(ph.u(at + 8, 8), ph.u(at + 32, 8)));
  }
  return !ph.cut;
}

// The bytes a PE file's headers account for: the headers, the section table,
// every section's raw data and the certificate table (which follows them all
// in a signed file). False when it is no such file.
bool peExtent(File& file, uint64_t size, uint64_t& extent) {
  Bytes dos = file.read(0, 64);
  if (dos.data.size() < 2 || dos.data[0] != 'M' || dos.data[1] != 'Z') return false;
  extent = 64;
  if (dos.data.size() < 64) return true;
  const uint64_t pe = dos.u(0x3c, 4);
  // The signature, the file header and an optional header of up to 16 directories.
  extent = end(pe, 26);
  if (extent > size) return true;
  Bytes h = file.read(pe, 24 + 240);
  if (h.data.size() < 26 || h.data[0] != 'P' || h.data[1] != 'E' || h.data[2] || h.data[3]) return false;
  const uint64_t sections = h.u(6, 2), optionalSize = h.u(20, 2), magic = h.u(24, 2);
  if (magic != 0x20b && magic != 0x10b) return false;
  const uint64_t directoriesAt = magic == 0x20b ? 112 : 96;  // within the optional header
  if (optionalSize < directoriesAt) return false;
  extent = end(pe, 24 + optionalSize);
  if (extent > size) return true;
  const uint64_t headers = h.u(24 + 60, 4), directories = h.u((size_t)(24 + directoriesAt - 4), 4);
  uint64_t certificates = 0;
  if (directories > 4 && optionalSize >= directoriesAt + 5 * 8) {
    const size_t at = (size_t)(24 + directoriesAt + 4 * 8);  // the security directory: a file offset and a size
    if (h.u(at, 4)) certificates = end(h.u(at, 4), h.u(at + 4, 4));
  }
  if (h.cut) return false;
  const uint64_t table = pe + 24 + optionalSize;
  extent = std::max({extent, headers, end(table, sections * 40), certificates});
  if (extent > size) return true;
  Bytes s = file.read(table, (size_t)(sections * 40));
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t raw = s.u((size_t)(i * 40 + 16), 4), at = s.u((size_t)(i * 40 + 20), 4);
    if (raw) extent = std::max(extent, end(at, raw));
  }
  return !s.cut;
}

}  // namespace

LibraryFile checkLibraryFile(const std::string& path, LibraryFormat format) {
  LibraryFile out;
  int64_t modified = 0;
  if (!os::fileStamp(path, out.size, modified)) return out;
  File file(path);
  out.state = LibraryFile::kNotALibrary;
  if (!file.open()) return out;
  const bool parsed = format == LibraryFormat::kPe ? peExtent(file, out.size, out.declared)
                                                   : elfExtent(file, out.size, out.declared);
  if (parsed) out.state = out.declared > out.size ? LibraryFile::kTruncated : LibraryFile::kComplete;
  return out;
}

std::string libraryProblem(const LibraryFile& file, const std::string& name) {
  switch (file.state) {
    case LibraryFile::kNotALibrary: return name + " is not a library";
    case LibraryFile::kTruncated:
      return name + " is truncated (" + std::to_string(file.size) + " of " + std::to_string(file.declared) + " bytes)";
    default: return std::string();
  }
}

}  // namespace ort
