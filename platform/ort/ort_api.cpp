/*
 * Supplies the platform-dependent part of loading the runtime: library file names, the path
 * separator, a fallback data folder, and the conversion between UTF-8 strings and the runtime's
 * path form. Windows builds convert to and from UTF-16; elsewhere both conversions return the
 * string unchanged.
 */
#include "platform/ort/ort_api.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace ort {

#if defined(_WIN32)
const char* const kDirectMLRuntimeName = "TandrellFX_onnxruntime_dml.dll";
const char* const kCpuRuntimeName = "TandrellFX_onnxruntime.dll";
const char* const kDirectMLLibraryName = "DirectML.dll";
const char kPathSeparator = '\\';
const char* const kProgramDataFallback = "C:\\ProgramData";

PathString toPath(const std::string& utf8) {
  if (utf8.empty()) return PathString();
  // This call only measures. The length is passed explicitly, so n counts no terminator and the
  // result is sized to exactly n. A failed conversion gives an empty path.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
  if (n <= 0) return PathString();
  PathString w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), w.data(), n);
  return w;
}

std::string fromPath(const PathString& path) {
  if (path.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, path.data(), (int)path.size(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), (int)path.size(), s.data(), n, nullptr, nullptr);
  return s;
}
#else
const char* const kDirectMLRuntimeName = "TandrellFX_onnxruntime_dml.so";
const char* const kCpuRuntimeName = "TandrellFX_onnxruntime.so";
const char* const kDirectMLLibraryName = nullptr;
const char kPathSeparator = '/';
const char* const kProgramDataFallback = "/usr/local/share";

PathString toPath(const std::string& utf8) { return utf8; }
std::string fromPath(const PathString& path) { return path; }
#endif

}  // namespace ort
