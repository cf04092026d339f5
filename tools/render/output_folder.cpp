/*
 * Keeps an output folder that later runs can clear without touching files from elsewhere. A record
 * file in the folder lists each written file with its size and hash. prepare must come first: it
 * compares the folder with the record of the earlier run, refuses if anything differs, then
 * removes the listed files and starts a new record. After that, write adds a file and its line,
 * and expect adds a line for a file that something else writes. The record lines go through one
 * mutex, so several threads may write at once.
 */
#include "tools/render/output_folder.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/os/os.h"

namespace renderout {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHeader = "TANDRELL FX render tool: the files it wrote into this folder (size, hash, name)";

// A recorded file: its size and hash, or none for a file others write during the run.
struct Entry {
  bool expected = false;
  uint64_t size = 0, hash = 0;
};

// Empty when there is no error code, as when a path exists but is not a directory.
std::string why(const std::error_code& ec) { return ec ? ": " + ec.message() : ""; }

// The record's entries; false when the file is not a record of this tool.
bool readRecord(const std::string& path, std::map<std::string, Entry>& entries) {
  std::FILE* f = os::openFile(path, "rb");
  if (!f) return false;
  char line[4096];
  bool ok = true;
  for (int n = 0; ok && std::fgets(line, sizeof line, f); ++n) {
    std::string s(line);
    // A line of 4095 characters or more fills the buffer before its newline and is refused like a
    // cut one.
    if (s.empty() || s.back() != '\n') ok = false;  // cut or overlong
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The first line must be the header exactly, so a file of the same name from another source is
    // not taken for a record.
    if (!ok || n == 0) {
      ok = ok && s == kHeader;
      continue;
    }
    Entry e;
    char size[32], hash[32];
    int name = 0;
    // %n gives the offset at which the name starts, so names may contain spaces: in "12 ab my
    // file.png" it is 6.
    if (std::sscanf(s.c_str(), "%31s %31s %n", size, hash, &name) != 2 || name <= 0) {
      ok = false;
      break;
    }
    if (std::strcmp(size, "-") == 0 && std::strcmp(hash, "-") == 0) {
      e.expected = true;
    } else {
      char* end = nullptr;
      e.size = std::strtoull(size, &end, 10);
      // Trailing characters make the number invalid: "12x" stops at the x and fails the record.
      ok = *end == '\0';
      e.hash = std::strtoull(hash, &end, 16);
      ok = ok && *end == '\0';
    }
    // When a name is listed twice, the later line counts.
    entries[s.substr((size_t)name)] = e;
  }
  std::fclose(f);
  return ok;  // an empty record too: its run ended before it wrote the first line
}

// True when the file still holds what the entry recorded.
bool unchanged(const fs::path& path, const Entry& e) {
  // No size or hash was recorded for such a file, so whatever it holds is accepted.
  if (e.expected) return true;
  std::error_code ec;
  // The size is compared first, so a file of another length is never read.
  if (fs::file_size(path, ec) != e.size || ec) return false;
  std::FILE* f = os::openFile(path.string(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes((size_t)e.size);
  const bool read = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  return read && contentHash(bytes.data(), bytes.size()) == e.hash;
}

bool writeText(const std::string& path, const char* mode, const std::string& text, std::string* error) {
  std::FILE* f = os::openFile(path, mode);
  bool ok = f && std::fputs(text.c_str(), f) >= 0;
  // Saved before fclose, which may overwrite errno; the later value serves when only the close
  // failed.
  const int err = errno;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(err ? err : errno);
  return ok;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size() && i < 4; ++i) s += (i ? ", \"" : "\"") + names[i] + "\"";
  if (names.size() > 4) s += ", ...";
  return s;
}

}  // namespace

// An FNV-style hash over 8-byte words, then over the bytes left: 20 bytes are two words and four
// single bytes. The size goes into the seed and the last steps spread high bits into low ones. The
// results are stored in records, so a change here makes files of earlier runs count as changed.
uint64_t contentHash(const uint8_t* data, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull ^ size;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
  }
  for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 32);
}

bool OutputFolder::prepare(const std::string& folder, const std::vector<std::string>& inputs, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  folder_ = folder.empty() ? "." : folder;
  std::error_code ec;
  if (fs::exists(folder_, ec) && !fs::is_directory(folder_, ec))
    return fail("output " + folder_ + " is a file, not a folder");
  // Compares the folders themselves, so another spelling of the same path is caught too. It runs
  // before the folder is created or cleared, while the input frames are still untouched.
  for (const std::string& in : inputs)
    if (fs::equivalent(folder_, in, ec))
      return fail("the output folder " + folder_ + " is the input folder " + in +
                  ": the renders would be written over the frames they are made from; give another --out");
  fs::create_directories(folder_, ec);
  if (ec || !fs::is_directory(folder_, ec)) return fail("cannot make output folder " + folder_ + why(ec));

  const std::string record = path(kRecordName);
  std::map<std::string, Entry> entries;
  const bool haveRecord = fs::exists(record, ec);
  // Without a readable record there is nothing to vouch for the files present, so any file in the
  // folder leads to a refusal.
  const bool ownRecord = haveRecord && readRecord(record, entries);
  std::vector<fs::path> ours;
  std::vector<std::string> foreign, changed;
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::string name = e.path().filename().string();
    if (name == kRecordName) {
      if (!ownRecord) foreign.push_back(name);
      continue;
    }
    auto listed = entries.find(name);
    std::error_code fileEc;
    // A folder that bears a listed name is foreign too, since only regular files are recorded.
    if (listed == entries.end() || !e.is_regular_file(fileEc)) {
      foreign.push_back(name);
    } else if (!unchanged(e.path(), listed->second)) {
      changed.push_back(name);
    } else {
      ours.push_back(e.path());
    }
  }
  if (ec) return fail("cannot list output folder " + folder_ + why(ec));
  // Everything is sorted before the first removal, so a single unknown or changed file leaves the
  // whole folder as it was.
  if (!foreign.empty() || !changed.empty()) {
    std::string text = "output folder " + folder_ + " holds ";
    if (!foreign.empty()) text += "files this tool did not write (" + quotedList(foreign) + ")";
    if (!foreign.empty() && !changed.empty()) text += " and ";
    if (!changed.empty()) text += "files changed since this tool wrote them (" + quotedList(changed) + ")";
    return fail(text + "; nothing was changed: give an empty or new folder");
  }

  // Writable before anything is removed: the record is opened for appending.
  std::string err;
  // Appending nothing keeps the old lines. If a removal below fails, the record still covers the
  // files that remain and a later run can take them up.
  if (!writeText(record, "ab", "", &err)) return fail("cannot write into output folder " + folder_ + ": " + err);
  for (const fs::path& p : ours) {
    if (!fs::remove(p, ec)) return fail("cannot remove " + p.string() + " of an earlier run" + why(ec));
    ++removed_;
  }
  // Only now is the old list dropped, since its files are gone.
  if (!writeText(record, "wb", std::string(kHeader) + "\n", &err)) return fail(err);
  return true;
}

// Opens and closes the record for each line, under the lock, so that lines from several threads do
// not mix.
bool OutputFolder::append(const std::string& line, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeText(path(kRecordName), "ab", line + "\n", error);
}

bool OutputFolder::write(const std::string& name, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string file = path(name);
  std::string err;
  char line[64];
  // Size in decimal and hash as 16 hex digits, the form readRecord parses. At most 38 characters,
  // so the buffer holds it.
  std::snprintf(line, sizeof line, "%zu %016" PRIx64 " ", bytes.size(), contentHash(bytes.data(), bytes.size()));
  std::FILE* f = os::openFile(file, "wbx");  // never over a file that appeared meanwhile
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int writeErr = errno;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) err = "cannot write " + file + ": " + std::strerror(writeErr ? writeErr : errno);
  // The line follows the finished file, so the record does not list a file whose writing failed.
  if (ok && !append(line + name, &err)) ok = false;
  if (!ok) {
    // When the open failed, f is null and the file that stands there belongs to someone else, so
    // it is left alone.
    if (f) os::removeFile(file);  // made by this run, and not recorded
    if (error) *error = err;
  }
  return ok;
}

// The two dashes stand for size and hash. Call it after prepare, which empties the record.
bool OutputFolder::expect(const std::string& name, std::string* error) { return append("- - " + name, error); }

}  // namespace renderout
