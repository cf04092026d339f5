// A look at a runtime library file before the system loader maps it. The
// loader maps a library's parts at the file offsets its headers name; in a file
// cut short (an interrupted copy, a full disk) some of them lie past its end,
// and the first touch of such a page kills the process instead of failing the
// load. The check reads only the file's own headers: the extents of the ELF
// segments and tables, or of the PE headers, sections and certificate table,
// against the file's size.
#pragma once

#include <cstdint>
#include <string>

namespace ort {

enum class LibraryFormat { kElf64, kPe };
// The format of this system's libraries (PE on Windows, 64-bit ELF elsewhere).
#if defined(_WIN32)
constexpr LibraryFormat kNativeLibraryFormat = LibraryFormat::kPe;
#else
constexpr LibraryFormat kNativeLibraryFormat = LibraryFormat::kElf64;
#endif

struct LibraryFile {
  enum State {
    kMissing,      // no such file
    kNotALibrary,  // not a library of the format, or headers that contradict themselves
    kTruncated,    // the headers place parts beyond the file's end
    kComplete,
  } state = kMissing;
  uint64_t size = 0;      // bytes in the file
  uint64_t declared = 0;  // bytes the headers account for (kTruncated, kComplete)
};

LibraryFile checkLibraryFile(const std::string& path, LibraryFormat format = kNativeLibraryFormat);

// "<name> is not a library", "<name> is truncated (N of M bytes)"; empty for a
// complete or missing file.
std::string libraryProblem(const LibraryFile& file, const std::string& name);

}  // namespace ort
