// The render tool's output folder and the record it keeps there of every file
// it wrote (name, size and a hash of the bytes). Only files that the record
// lists, unchanged since, count as the tool's own: those it may replace or
// remove; a folder that holds anything else is refused before a byte is
// written, so a user's own files are never deleted or overwritten.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace renderout {

constexpr const char* kRecordName = "render_record.txt";

// A 64-bit hash of the bytes (FNV-1a's multiply over 8-byte words, then a final mix).
uint64_t contentHash(const uint8_t* data, size_t size);

class OutputFolder {
 public:
  // Makes the folder, or checks that it holds only this tool's own files and
  // removes them, checking first that it can write there. A folder that is
  // one of the `inputs` (the folders whose frames are rendered) is refused.
  // False with the reason; nothing the tool did not write is touched either way.
  bool prepare(const std::string& folder, const std::vector<std::string>& inputs, std::string* error);

  const std::string& folder() const { return folder_; }
  std::string path(const std::string& name) const { return folder_ + "/" + name; }

  // Writes a file of the tool's own and records it; a file that failed to
  // write is removed again. Safe from several threads.
  bool write(const std::string& name, const std::vector<uint8_t>& bytes, std::string* error);
  // Records a file that others write into the folder during the run (the
  // modules' diagnostics log); it counts as the tool's own whatever it holds.
  bool expect(const std::string& name, std::string* error);
  // What an earlier run left that prepare removed.
  size_t removed() const { return removed_; }

 private:
  bool append(const std::string& line, std::string* error);

  std::string folder_;
  size_t removed_ = 0;
  std::mutex mutex_;
};

}  // namespace renderout
