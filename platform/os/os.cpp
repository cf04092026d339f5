#include "platform/os/os.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <direct.h>
#include <sys/stat.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace os {

#if defined(_WIN32)
static std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
  return w;
}
static std::string narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
  return s;
}
#endif

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

std::FILE* openFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

bool fileExists(const std::string& path) {
#if defined(_WIN32)
  struct _stat64 st;
  return _wstat64(widen(path).c_str(), &st) == 0;
#else
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
#endif
}

bool makeFolder(const std::string& path) {
#if defined(_WIN32)
  _wmkdir(widen(path).c_str());
#else
  ::mkdir(path.c_str(), 0777);
#endif
  return fileExists(path);
}

Library loadLibrary(const char* name) {
#if defined(_WIN32)
  return (Library)LoadLibraryA(name);
#else
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
}

Library loadedLibrary(const char* name) {
#if defined(_WIN32)
  return (Library)GetModuleHandleA(name);
#else
  return dlopen(name, RTLD_NOW | RTLD_NOLOAD);
#endif
}

void* findSymbol(Library lib, const char* name) {
  if (!lib) return nullptr;
#if defined(_WIN32)
  return (void*)GetProcAddress((HMODULE)lib, name);
#else
  return dlsym(lib, name);
#endif
}

void closeLibrary(Library lib) {
  if (!lib) return;
#if defined(_WIN32)
  FreeLibrary((HMODULE)lib);
#else
  dlclose(lib);
#endif
}

std::string lastLoaderError() {
#if defined(_WIN32)
  return "error " + std::to_string((unsigned long)GetLastError());
#else
  const char* e = dlerror();
  return e ? std::string(e) : std::string();
#endif
}

std::string modulePathOf(const void* address) {
#if defined(_WIN32)
  HMODULE m = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)address, &m))
    return std::string();
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(m, buf, (DWORD)(sizeof(buf) / sizeof(buf[0])));
  return narrow(std::wstring(buf, n));
#else
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return std::string();
  return std::string(info.dli_fname);
#endif
}

std::string folderOf(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string::npos) return ".";
  return path.substr(0, p);
}

unsigned hardwareThreads() { return std::thread::hardware_concurrency(); }

double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace os
