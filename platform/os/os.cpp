/*
 * Wraps system calls for environment variables, files, shared libraries, memory pages, processor
 * counts and time, mostly with one Windows and one POSIX body chosen at compile time. Text enters
 * and leaves as UTF-8; on Windows, widen converts it before a wide call and narrow converts
 * results back. Failures come back as null, false or empty results. The Windows library functions
 * also keep the error code per thread, so lastLoaderError and lastLoaderCode must run on the
 * thread whose load or lookup failed.
 */
#include "platform/os/os.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace os {

#if defined(_WIN32)
// Texts cross this layer as UTF-8; Windows takes and gives UTF-16.
static std::wstring widen(const char* s) {
  // Null counts as empty text, which lets setEnv pass a null value straight through.
  if (!s || !*s) return std::wstring();
  // With length -1 the count includes the terminator: "abc" gives n = 4, and the resize below cuts
  // the string back to 3. So n <= 1 means a failed conversion or nothing to convert.
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n <= 1) return std::wstring();
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize((size_t)n - 1);
  return w;
}
static std::wstring widen(const std::string& s) { return widen(s.c_str()); }
static std::string narrow(const wchar_t* w, size_t len) {
  if (len == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, (int)len, nullptr, 0, nullptr, nullptr);
  std::string s((size_t)(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, (int)len, s.data(), n, nullptr, nullptr);
  return s;
}

// The loader's last failure on this thread, read straight after the failing call.
static thread_local DWORD loaderError = 0;
// Must run before any other system call, which could overwrite the thread's last error.
static void noteLoaderError() { loaderError = GetLastError(); }

// "C:\..." or "\\server\..." ("\\?\..." included).
static bool isAbsolute(const std::wstring& p) {
  // The separator after the colon is required: "C:name" is relative to the current folder of that
  // drive.
  if (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) return true;
  return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}
#else
static bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
#endif

std::optional<std::string> getEnv(const char* name) {
#if defined(_WIN32)
  // The process environment itself: it also holds what the host set after start-up
  // and variables set to an empty text, which the C runtime's copy may lack.
  std::wstring key = widen(name);
  if (key.empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  // A value of 300 characters makes the first call return 301; the buffer grows to that and the
  // second call returns 300, which fits. Looping also covers a value that another thread lengthens
  // between two calls.
  for (;;) {
    // A zero length means either an unset or an empty variable, and only the last error tells them
    // apart. It is cleared first so that an old code is not taken for this call's.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), (DWORD)value.size());
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) return narrow(value.data(), n);
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
#else
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
#endif
}

// A null value removes the variable, while an empty text leaves it set but empty for getEnv.
void setEnv(const char* name, const char* value) {
#if defined(_WIN32)
  std::wstring key = widen(name);
  if (key.empty()) return;
  std::wstring v = widen(value);
  // Keep the C runtime's copy in step (an empty text removes the entry there),
  // then set the process environment, which is what getEnv reads.
  _wputenv_s(key.c_str(), v.c_str());
  SetEnvironmentVariableW(key.c_str(), value ? v.c_str() : nullptr);
#else
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
#endif
}

// Returns null on failure; the caller closes the file with fclose.
std::FILE* openFile(const std::string& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

// Folders count as existing too.
bool fileExists(const std::string& path) {
#if defined(_WIN32)
  return !path.empty() && GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
#endif
}

// The result of the creation call is ignored and the path is looked up afterwards, so a folder
// that already exists is a success and a plain file of that name is a failure. Missing parent
// folders are not created.
bool makeFolder(const std::string& path) {
  if (path.empty()) return false;
#if defined(_WIN32)
  std::wstring w = widen(path);
  CreateDirectoryW(w.c_str(), nullptr);
  DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
#else
  ::mkdir(path.c_str(), 0777);
  return isFolder(path);
#endif
}

// Success means that the path can no longer be found afterwards, so a file that was already
// missing also gives true.
bool removeFile(const std::string& path) {
  if (path.empty()) return false;
#if defined(_WIN32)
  std::wstring w = widen(path);
  DeleteFileW(w.c_str());
  return GetFileAttributesW(w.c_str()) == INVALID_FILE_ATTRIBUTES;
#else
  ::unlink(path.c_str());
  struct stat st;
  return ::stat(path.c_str(), &st) != 0;
#endif
}

// An existing target is replaced. Both paths must be on the same volume, since neither call copies
// data across volumes.
bool replaceFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
#if defined(_WIN32)
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The time is meant for comparing stamps from the same system: Windows counts 100-nanosecond ticks
// from 1601, the POSIX branch nanoseconds from 1970. On failure both outputs keep their old
// values.
bool fileStamp(const std::string& path, uint64_t& size, int64_t& modified) {
  if (path.empty()) return false;
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &a)) return false;
  // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296 bytes.
  size = ((uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
  modified = (int64_t)(((uint64_t)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime);
  return true;
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  size = (uint64_t)st.st_size;
  modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
  return true;
#endif
}

// Lists files directly inside the folder, without descending, in whatever order the system gives
// them. A folder that cannot be opened looks the same as an empty one.
std::vector<FileEntry> listFiles(const std::string& folder) {
  std::vector<FileEntry> out;
  if (folder.empty()) return out;
#if defined(_WIN32)
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((widen(folder) + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    FileEntry e;
    e.name = narrow(fd.cFileName, wcslen(fd.cFileName));
    e.size = ((uint64_t)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
    e.modified = (int64_t)(((uint64_t)fd.ftLastWriteTime.dwHighDateTime << 32) | fd.ftLastWriteTime.dwLowDateTime);
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
#else
  DIR* d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent* ent = ::readdir(d)) {
    const std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The lookup follows links, so a link to a regular file is listed with its target's size and
    // time. An entry deleted since it was read is skipped.
    if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    FileEntry e;
    e.name = name;
    e.size = (uint64_t)st.st_size;
    e.modified = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
    out.push_back(std::move(e));
  }
  ::closedir(d);
#endif
  return out;
}

std::optional<std::string> userCacheFolder() {
#if defined(_WIN32)
  // Read as wide text and handed on as UTF-8, so a profile path outside the
  // code page survives.
  std::optional<std::string> v = getEnv("LOCALAPPDATA");
  // The limit of 3 in the loop below keeps the separator of a drive root such as "C:\".
  if (!v || v->empty() || !isAbsolute(widen(*v))) return std::nullopt;
  while (v->size() > 3 && (v->back() == '\\' || v->back() == '/')) v->pop_back();
  return v;
#else
  // A relative or empty XDG_CACHE_HOME is passed over and HOME is tried instead.
  std::optional<std::string> xdg = getEnv("XDG_CACHE_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    while (xdg->size() > 1 && xdg->back() == '/') xdg->pop_back();
    return xdg;
  }
  std::optional<std::string> home = getEnv("HOME");
  if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
  while (home->size() > 1 && home->back() == '/') home->pop_back();
  // A home of "/" is turned into empty text first, giving "/.cache" rather than "//.cache".
  return (home->size() == 1 ? std::string() : *home) + "/.cache";
#endif
}

char pathSeparator() {
#if defined(_WIN32)
  return '\\';
#else
  return '/';
#endif
}

uint32_t processId() {
#if defined(_WIN32)
  return (uint32_t)GetCurrentProcessId();
#else
  return (uint32_t)::getpid();
#endif
}

bool isTerminal(std::FILE* f) {
  if (!f) return false;
#if defined(_WIN32)
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

Library loadLibrary(const char* name) {
  if (!name || !*name) return nullptr;
#if defined(_WIN32)
  std::wstring w = widen(name);
  // A library given by its full path may bring dependencies of its own: they are
  // looked for in its folder first. A bare name takes the system's search order.
  HMODULE m = isAbsolute(w) ? LoadLibraryExW(w.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)
                            : LoadLibraryW(w.c_str());
  if (!m) noteLoaderError();
  return (Library)m;
#else
  // RTLD_NOW resolves the library's functions at once, so a missing one fails here and not at a
  // later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded afterwards.
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
}

// Finds a library only if the process already holds it, and loads nothing. The POSIX call adds a
// reference to the library; the Windows call does not.
Library loadedLibrary(const char* name) {
  if (!name || !*name) return nullptr;
#if defined(_WIN32)
  HMODULE m = GetModuleHandleW(widen(name).c_str());
  if (!m) noteLoaderError();
  return (Library)m;
#else
  return dlopen(name, RTLD_NOW | RTLD_NOLOAD);
#endif
}

void* findSymbol(Library lib, const char* name) {
  if (!lib || !name) return nullptr;
#if defined(_WIN32)
  FARPROC f = GetProcAddress((HMODULE)lib, name);
  if (!f) noteLoaderError();
  return (void*)f;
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

// On Windows the stored code survives both reading and later successes, so it means something only
// after a failure. On POSIX, dlerror clears the message as it returns it, so of this function and
// lastLoaderCode only the first one called gets the text.
std::string lastLoaderError() {
#if defined(_WIN32)
  DWORD code = loaderError;
  if (code == 0) return std::string();
  std::string text = "error " + std::to_string((unsigned long)code);
  wchar_t* msg = nullptr;
  // The system allocates the message and stores its address in msg, hence the cast of &msg and the
  // LocalFree below. Trailing line breaks, spaces and full stops are cut so that the text can
  // stand inside a longer sentence.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, (LPWSTR)&msg, 0, nullptr);
  if (n && msg) {
    while (n > 0 && (msg[n - 1] == L'\r' || msg[n - 1] == L'\n' || msg[n - 1] == L' ' || msg[n - 1] == L'.')) --n;
    if (n > 0) text += ": " + narrow(msg, n);
  }
  if (msg) LocalFree(msg);
  return text;
#else
  const char* e = dlerror();
  return e ? std::string(e) : std::string();
#endif
}

std::string lastLoaderCode() {
#if defined(_WIN32)
  return loaderError ? std::to_string((unsigned long)loaderError) : std::string();
#else
  const char* e = dlerror();
  return e ? std::string(e) : std::string();
#endif
}

// Finds the file of the module that contains the given address, such as that of one of its own
// functions. The Windows lookup leaves the reference count alone, so there is nothing to release.
std::string modulePathOf(const void* address) {
#if defined(_WIN32)
  HMODULE m = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)address, &m))
    return std::string();
  // Long paths ("\\?\...") may exceed MAX_PATH: grow until the name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(m, buf.data(), (DWORD)buf.size());
    if (n == 0) return std::string();
    // A truncated name returns the full buffer size, so only a smaller n proves that the name
    // fits. The buffer doubles from 260 and the search gives up once 32768 or more was not enough.
    if (n < buf.size()) return narrow(buf.data(), n);
    if (buf.size() >= 32768) return std::string();
    buf.resize(buf.size() * 2);
  }
#else
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return std::string();
  return std::string(info.dli_fname);
#endif
}

// Both separators are recognised on every system. "a/b.so" gives "a", and a bare "b.so" gives ".".
std::string folderOf(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  if (p == std::string::npos) return ".";
  return path.substr(0, p);
}

// May be 0 when the count is unknown, and allowedCores passes that on when it falls back to this.
unsigned hardwareThreads() { return std::thread::hardware_concurrency(); }

unsigned allowedCores() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed core: 1011 becomes
    // 1010, 1000, then 0, which counts 3.
    for (; process; process &= process - 1) ++n;
    // A process spread over several processor groups reports only its first
    // group's mask; the system count is the better answer then.
    const unsigned hc = hardwareThreads();
    return hc > 64 && n == 64 ? hc : n;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return (unsigned)n;
  }
#endif
  return hardwareThreads();
}

// The system hands out these pages filled with zeros. They must be released with freePages, given
// the same size.
void* zeroPages(size_t bytes) {
  // mmap refuses a length of 0, so an empty request still gets a page; freePages makes the same
  // adjustment.
  if (bytes == 0) bytes = 1;
#if defined(_WIN32)
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

void freePages(void* p, size_t bytes) {
  if (!p) return;
#if defined(_WIN32)
  (void)bytes;
  // MEM_RELEASE requires a size of 0 and frees the whole reservation.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, bytes ? bytes : 1);
#endif
}

// The clock never runs backwards, but its starting point is arbitrary, so only differences between
// two readings have a meaning.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace os
