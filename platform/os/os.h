// Operating-system services used by the plug-in: environment, files and
// folders, run-time library loading and the processor count. Everything that
// differs between Windows and POSIX lives behind these functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace os {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);
// Sets (or, with a null value, removes) an environment variable of this process.
void setEnv(const char* name, const char* value);

// Opens a file with a C runtime mode ("r", "w", "a", "rb", "wb"); the path is
// UTF-8 and is opened wide on Windows.
std::FILE* openFile(const std::string& path, const char* mode);
bool fileExists(const std::string& path);
// Creates one folder; true when it exists afterwards.
bool makeFolder(const std::string& path);

// Removes a file; true when it is gone afterwards.
bool removeFile(const std::string& path);
// Renames a file, replacing a file of the target name (on one volume, as one step).
bool replaceFile(const std::string& from, const std::string& to);
// Size in bytes and modification time (in the system's own ticks) of a file.
bool fileStamp(const std::string& path, uint64_t& size, int64_t& modified);
struct FileEntry {
  std::string name;  // without the folder
  uint64_t size = 0;
  int64_t modified = 0;  // the system's own ticks, later is larger
};
// The plain files of a folder (no sub-folders); empty when it cannot be read.
std::vector<FileEntry> listFiles(const std::string& folder);
// The per-user cache folder ("LOCALAPPDATA" on Windows, the XDG cache folder
// elsewhere), without a trailing separator; nothing when the system names none.
std::optional<std::string> userCacheFolder();
// The separator of folder names in paths.
char pathSeparator();
// A number of this process, for names that other processes must not share.
uint32_t processId();

// A library loaded at run time. Never unloaded by this layer unless close() is called.
using Library = void*;
// Loads a library by file name or path; null when it cannot be loaded.
Library loadLibrary(const char* name);
// A library that is already loaded into the process, or null.
Library loadedLibrary(const char* name);
void* findSymbol(Library lib, const char* name);
void closeLibrary(Library lib);
// The text of the last loader failure (empty when unknown).
std::string lastLoaderError();
// The last loader failure in the system's own terms: the decimal error code on
// Windows, the loader's text elsewhere (empty when unknown).
std::string lastLoaderCode();

// File name of the module (shared library) that contains the given address.
std::string modulePathOf(const void* address);
// The folder part of a path (without the trailing separator).
std::string folderOf(const std::string& path);

// Hardware threads the system reports; 0 when it reports none.
unsigned hardwareThreads();
// Cores this process may run on (its affinity mask); the hardware thread
// count when the mask cannot be read, 0 when neither is known.
unsigned allowedCores();

// Memory of `bytes` bytes (at least 1) that reads as zero until written,
// straight from the system: its pages are made on first touch, so memory
// never written costs no page. Null when the system has none.
void* zeroPages(size_t bytes);
// Gives memory from zeroPages back (bytes as asked for).
void freePages(void* p, size_t bytes);

// True when the stream is a terminal (not a file or a pipe).
bool isTerminal(std::FILE* f);

// Seconds on a steady clock, for timing log lines.
double nowSeconds();

}  // namespace os
