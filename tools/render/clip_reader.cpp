/*
 * Lists the PNG frames of a folder in natural order and decodes them ahead of the render on worker
 * threads. listFrames settles the order, the size and the bit depth from the file headers alone;
 * ClipReader then decodes the pixels of the paths it is given. Workers claim frame numbers in
 * rising order up to a limit that take() pushes forward, and leave each result in a slot from
 * which take() moves it out. Buffers handed back through give() are used again by later decodes.
 * The slots, counters, spares and first error are shared under one mutex, which is released while
 * a file is decoded.
 */
#include "tools/render/clip_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "platform/os/os.h"
#include "tools/common/png_io.h"

namespace renderclip {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF, which a plain char may hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string someNames(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size() && i < 5; ++i) s.append(i ? ", " : "").append(names[i]);
  if (names.size() > 5) s += ", ...";
  return s;
}

}  // namespace

// Runs of digits compare as numbers, other characters as bytes: for "f9" and "f10" the runs have 1
// and 2 digits, so "f9" comes first.
bool naturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // The last digit always stays, so "000" is compared as "0".
      size_t is = i, js = j;  // the numbers without their leading zeros
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // With the zeros gone the longer number is the larger, and equal lengths compare digit by
      // digit. Nothing is converted to an integer, so a long run cannot overflow.
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      if (ie - i != je - j) return ie - i < je - j;  // "7" before "007"
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return (unsigned char)a[i] < (unsigned char)b[j];
      ++i;
      ++j;
    }
  }
  // One name has run out: the one with less left comes first, and equal names give false, as
  // std::sort requires.
  return a.size() - i < b.size() - j;
}

// The list stays untouched until PNG names have been found; a failure at a later frame leaves it
// holding the frames before that one.
bool listFrames(const std::string& folder, FrameList& list, std::string* error) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail("input \"" + folder + "\" is not a folder");
  std::vector<std::string> names, others;
  bool contactSheet = false;
  int jpegs = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code fileEc;
    if (!e.is_regular_file(fileEc)) continue;
    const std::string name = e.path().filename().string();
    const std::string ext = lower(e.path().extension().string());
    if (name == "contact.png") {
      contactSheet = true;  // the sheet this tool writes beside its frames
    } else if (ext == ".png") {
      names.push_back(name);
    } else {
      others.push_back(name);
      if (ext == ".jpg" || ext == ".jpeg") ++jpegs;
    }
  }
  if (ec) return fail("cannot list input folder \"" + folder + "\": " + ec.message());
  // Directory iteration has no specified order, so this sort is what decides the frame numbers.
  std::sort(names.begin(), names.end(), naturalLess);
  std::sort(others.begin(), others.end(), naturalLess);
  const std::string jpegNote = jpegs ? " (" + std::to_string(jpegs) + " of them JPEG: convert them to PNG)" : "";
  if (names.empty())
    return fail("no PNG frames in \"" + folder + "\"" +
                (others.empty() ? "" : "; it holds " + std::to_string(others.size()) + " other files" + jpegNote +
                                           ": " + someNames(others)));
  if (contactSheet)
    std::fprintf(stderr, "render: skipping contact.png in %s, the contact sheet of an earlier render\n", folder.c_str());
  if (!others.empty())
    std::fprintf(stderr, "render: only PNG frames are read; skipping %zu other files in %s%s: %s\n", others.size(),
                 folder.c_str(), jpegNote.c_str(), someNames(others).c_str());
  list = FrameList{};
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    int w = 0, h = 0, depth = 0;
    std::string err;
    if (!tools::pngHeader(path, w, h, depth, &err)) return fail("cannot read input frame " + path + ": " + err);
    if (list.files.empty()) {
      list.width = w;
      list.height = h;
    } else if (w != list.width || h != list.height) {
      return fail("input frame " + path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the clip is " +
                  std::to_string(list.width) + "x" + std::to_string(list.height));
    }
    // One deeper frame is enough to make the whole clip 16-bit.
    if (depth > 8) list.bitDepth = 16;
    list.files.push_back(path);
  }
  return true;
}

// ---------------------------------------------------------------- reader

ClipReader::ClipReader(std::vector<std::string> files) : files_(std::move(files)) {
  // With 8 allowed cores this gives 4 threads and ahead_ = 6. Both ahead_ and limit_ must be set
  // before the threads start, since work() reads limit_ at once.
  const int threads = std::clamp((int)os::allowedCores() / 2, 1, 6);
  ahead_ = threads + 2;
  limit_ = ahead_;
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ClipReader::~ClipReader() {
  {
    // Set under the lock, so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::string ClipReader::error() const {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

void ClipReader::give(testhost::Frame&& frame) {
  std::lock_guard<std::mutex> lock(m_);
  if (spares_.size() < (size_t)ahead_ && !frame.rgba.empty()) spares_.push_back(std::move(frame));
}

testhost::Frame ClipReader::decode(int n, std::string& error) {
  tools::FloatPicture p;
  p.alphaFirst = true;  // the test host's 32-bit worlds take ARGB frames as they stand
  {
    std::lock_guard<std::mutex> lock(m_);
    if (!spares_.empty()) {
      p.rgba = std::move(spares_.back().rgba);
      spares_.pop_back();
    }
  }
  std::string err;
  testhost::Frame f;
  if (!tools::readPngFloat(files_[(size_t)n], p, &err)) {
    error = "cannot read input frame " + files_[(size_t)n] + ": " + err;
    return f;
  }
  f.width = p.width;
  f.height = p.height;
  f.rgba = std::move(p.rgba);
  f.order = testhost::Order::Argb;
  return f;
}

void ClipReader::work() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (next_ < limit_ && next_ < count()); });
    if (stop_) return;
    const int n = next_++;
    // The empty slot marks the frame as claimed before the lock is released: take() then waits for
    // it instead of decoding it a second time.
    slots_[n];
    lock.unlock();
    std::string err;
    testhost::Frame f = decode(n, err);
    lock.lock();
    Slot& s = slots_[n];
    s.frame = std::move(f);
    s.error = std::move(err);
    s.done = true;
    decoded_.notify_all();
  }
}

testhost::Frame ClipReader::take(int n) {
  if (n < 0 || n >= count()) return testhost::Frame();
  std::unique_lock<std::mutex> lock(m_);
  // With ahead_ = 6, take(20) lets workers claim frames up to 26 and drops finished slots below 8.
  // Unfinished ones stay, as a worker has yet to fill them.
  limit_ = std::max(limit_, n + 1 + ahead_);
  // Frames decoded for a time the render has passed without asking for them.
  for (auto it = slots_.begin(); it != slots_.end() && it->first < n - 2 * ahead_;)
    it = it->second.done ? slots_.erase(it) : std::next(it);
  auto it = slots_.find(n);
  if (it == slots_.end()) {
    // If next_ is 3, take(10) moves it to 11 and the workers never decode 3 to 9. A frame before
    // next_, already taken or dropped, is decoded here without moving next_ back.
    if (n >= next_) next_ = n + 1;  // this thread decodes it; the workers go on after it
    wake_.notify_all();
    lock.unlock();
    std::string err;
    testhost::Frame f = decode(n, err);
    lock.lock();
    if (error_.empty()) error_ = err;
    return f;
  }
  wake_.notify_all();
  decoded_.wait(lock, [&] { return slots_[n].done; });
  Slot& s = slots_[n];
  testhost::Frame f = std::move(s.frame);
  if (error_.empty()) error_ = s.error;
  slots_.erase(n);
  return f;
}

}  // namespace renderclip
