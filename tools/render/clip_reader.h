// The render tool's input clips: a folder of PNG frames in frame-number order,
// decoded ahead of the render on worker threads.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testhost/test_host.h"

namespace renderclip {

// Names in natural order: runs of digits compare by their number ("2.png"
// before "10.png"), everything else by character.
bool naturalLess(const std::string& a, const std::string& b);

struct FrameList {
  std::vector<std::string> files;  // full paths, in frame order
  int width = 0, height = 0;
  int bitDepth = 8;                // the deepest frame's (8 or 16)
};

// The PNG frames of a folder, all of one size; names what it skips (other
// files, and the contact sheet of an earlier render). False with the reason.
bool listFrames(const std::string& folder, FrameList& list, std::string* error);

// Decodes frames on worker threads a few frames ahead of the one asked for
// last, so that the render does not wait for them.
class ClipReader {
 public:
  explicit ClipReader(std::vector<std::string> files);
  ~ClipReader();
  ClipReader(const ClipReader&) = delete;
  ClipReader& operator=(const ClipReader&) = delete;

  int count() const { return (int)files_.size(); }
  // Frame n (waiting for its decoding); a frame of no pixels when it could not
  // be read, with error() telling why.
  testhost::Frame take(int n);
  // Why the first frame taken that could not be read failed, or empty.
  std::string error() const;
  // A frame the render no longer needs, whose storage a later frame reuses.
  void give(testhost::Frame&& frame);

 private:
  struct Slot {
    bool done = false;
    testhost::Frame frame;
    std::string error;
  };
  void work();
  testhost::Frame decode(int n, std::string& error);

  std::vector<std::string> files_;
  int ahead_ = 1;
  mutable std::mutex m_;
  std::condition_variable wake_, decoded_;
  std::map<int, Slot> slots_;  // frames decoding or decoded, not yet taken
  std::vector<testhost::Frame> spares_;
  int next_ = 0;               // the next frame a worker decodes
  int limit_ = 0;              // workers decode frames below this one
  bool stop_ = false;
  std::string error_;
  std::vector<std::thread> threads_;
};

}  // namespace renderclip
