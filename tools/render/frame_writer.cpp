#include "tools/render/frame_writer.h"

#include <algorithm>
#include <cstdio>

#include "platform/os/os.h"
#include "tools/common/png_io.h"

namespace renderout {

ContactSheet::ContactSheet(int frames, int width, int height)
    : frames_(std::max(frames, 1)),
      every_((frames_ + kSheetFrames - 1) / kSheetFrames),
      count_((frames_ + every_ - 1) / every_),
      cols_(std::min(8, count_)),
      tw_(std::max(width / 6, 1)),
      th_(std::max(height / 6, 1)),
      sheet_(cols_ * (tw_ + kGap) + kGap, ((count_ + cols_ - 1) / cols_) * (th_ + kGap) + kGap),
      drawnInRow_((size_t)((count_ + cols_ - 1) / cols_), 0),
      encoder_(sheet_.width, sheet_.height, 8) {
  for (size_t i = 0; i < sheet_.rgba.size(); i += 4) {
    sheet_.rgba[i] = sheet_.rgba[i + 1] = sheet_.rgba[i + 2] = 0.08f;
    sheet_.rgba[i + 3] = 1.0f;
  }
}

int ContactSheet::wholeRows() {
  std::lock_guard<std::mutex> lock(m_);
  int r = 0;
  while (r < (int)drawnInRow_.size() && drawnInRow_[(size_t)r] == std::min(cols_, count_ - r * cols_)) ++r;
  // A row of thumbnails with the gap below it; the last with the rest of the sheet.
  return r == (int)drawnInRow_.size() ? sheet_.height : r * (th_ + kGap) + kGap;
}

void ContactSheet::drawn(int n) {
  if (n % every_ != 0 || n / every_ >= count_) return;
  {
    std::lock_guard<std::mutex> lock(m_);
    ++drawnInRow_[(size_t)(n / every_ / cols_)];
  }
  // One thread encodes at a time; rows that become whole meanwhile are
  // encoded by it, by a later frame's thread, or when the file is made.
  for (;;) {
    if (!encoding_.try_lock()) return;
    const int whole = wholeRows();
    const bool more = whole > encoder_.rowsAdded();
    if (more) encoder_.add(sheet_.rgba.data(), whole);
    encoding_.unlock();
    if (!more) return;
  }
}

bool ContactSheet::png(std::vector<uint8_t>& file, std::string* error) {
  std::lock_guard<std::mutex> lock(encoding_);
  return encoder_.finish(sheet_.rgba.data(), file, error);
}

int ContactSheet::addRows(int n, const testhost::Frame& f, int y0, int y1) {
  if (n % every_ != 0 || n / every_ >= count_ || f.width < tw_ || f.height < th_) return y1;
  const int slot = n / every_;
  const int ox = kGap + (slot % cols_) * (tw_ + kGap), oy = kGap + (slot / cols_) * (th_ + kGap);
  const int red = f.order == testhost::Order::Argb ? 1 : 0;
  // Each thumbnail pixel is the mean of its block of the frame (the blocks
  // lie inside a frame at least as large as the thumbnail, and a row of
  // blocks ends below the one before). Whole pixels are summed, a sum a
  // slot, so that the four sums go at once.
  const auto top = [&](int y) { return y * f.height / th_; };
  const auto bottom = [&](int y) { return std::max((y + 1) * f.height / th_, top(y) + 1); };
  int y = 0;
  while (y < th_ && bottom(y) <= y0) ++y;
  for (; y < th_ && bottom(y) <= y1; ++y) {
    const int by0 = top(y), by1 = bottom(y);
    for (int x = 0; x < tw_; ++x) {
      const int x0 = x * f.width / tw_, x1 = std::max((x + 1) * f.width / tw_, x0 + 1);
      float acc[4] = {0, 0, 0, 0};
      for (int sy = by0; sy < by1; ++sy) {
        const float* p = f.at(x0, sy);
        for (int sx = x0; sx < x1; ++sx, p += 4)
          for (int c = 0; c < 4; ++c) acc[c] += p[c];
      }
      const float cnt = (float)((by1 - by0) * (x1 - x0));
      float* d = sheet_.at(ox + x, oy + y);
      for (int c = 0; c < 3; ++c) d[c] = acc[red + c] / cnt;
      d[3] = 1.0f;
    }
  }
  return y < th_ ? std::min(top(y), y1) : y1;
}

std::string frameName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04d.png", n);
  return name;
}

FrameWriter::FrameWriter(OutputFolder& folder, ContactSheet& sheet, int bitDepth, int width, int height)
    : folder_(folder), sheet_(sheet), depth_(bitDepth), width_(width), height_(height) {
  // A thread a core: frames wait in a short line, so that the last ones are
  // written on every core once the render is done, and each writer only
  // runs while a frame waits for it.
  const int n = std::clamp((int)os::allowedCores(), 1, 8);
  capacity_ = 2;
  spareCapacity_ = (size_t)n + 2;
  lateFrames_ = (int)capacity_ + n + 1;
  // A few writers first make a cleared frame each to render into, while the
  // first input frames are still being read: a fresh frame costs its page
  // faults, which the render would otherwise wait for. Later ones are made
  // when the render takes the last spare (see spare()).
  making_ = std::min(n, kReadyFrames);
  framesMade_ = making_;
  for (int i = 0; i < n; ++i)
    threads_.emplace_back([this, i] {
      if (i < kReadyFrames) makeSpare();
      work();
    });
}

void FrameWriter::makeSpare() {
  testhost::Frame f(width_, height_);
  f.order = testhost::Order::Argb;
  std::lock_guard<std::mutex> lock(m_);
  if (spares_.size() < spareCapacity_) spares_.push_back(std::move(f));
  --making_;
  made_.notify_all();
}

void FrameWriter::push(int n, testhost::Frame frame) {
  std::unique_lock<std::mutex> lock(m_);
  room_.wait(lock, [this] { return queue_.size() < capacity_; });
  queue_.push_back(Job{n, std::move(frame)});
  ++pushed_;
  ready_.notify_one();
}

void FrameWriter::markDrawn() {
  std::lock_guard<std::mutex> lock(m_);
  if (++drawn_ == pushed_) drawnAll_.notify_all();
}

void FrameWriter::waitDrawn() {
  std::unique_lock<std::mutex> lock(m_);
  drawnAll_.wait(lock, [this] { return drawn_ == pushed_; });
}

testhost::Frame FrameWriter::spare() {
  std::unique_lock<std::mutex> lock(m_);
  // A frame a writer is making comes sooner than a fresh one made here.
  made_.wait(lock, [this] { return !spares_.empty() || making_ == spareOrders_; });
  if (spares_.empty()) return testhost::Frame();
  testhost::Frame f = std::move(spares_.back());
  spares_.pop_back();
  // The last spare: while this frame renders, an idle writer makes another
  // (every frame may still be in line or being written when the next
  // render begins), up to the frames kept.
  if (spares_.empty() && making_ == 0 && framesMade_ < spareCapacity_ && !done_) {
    ++making_;
    ++framesMade_;
    ++spareOrders_;
    ready_.notify_one();
  }
  return f;
}

std::string FrameWriter::error() {
  std::lock_guard<std::mutex> lock(m_);
  return error_;
}

int FrameWriter::finish(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  if (error) *error = error_;
  return written_;
}

void FrameWriter::work() {
  std::vector<uint8_t> png;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(m_);
      ready_.wait(lock, [this] { return done_ || !queue_.empty() || spareOrders_ > 0; });
      if (spareOrders_ > 0 && !done_) {
        --spareOrders_;
        lock.unlock();
        makeSpare();
        continue;
      }
      if (queue_.empty()) {
        making_ -= spareOrders_;  // orders left at the end are not made
        spareOrders_ = 0;
        made_.notify_all();
        return;
      }
      job = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
    }
    const std::string name = frameName(job.n);
    std::string err;
    bool ok = job.frame.width > 0 && job.frame.height > 0;
    if (!ok) err = "cannot write " + folder_.path(name) + ": the render gave no picture";
    // A frame kept to render into again is cleared (the host's output world
    // starts from its pixels as they are, and a render starts from a cleared
    // picture); its thumbnail is drawn and its rows cleared as the encoder
    // reads them, while they are in cache. Only the clip's last frames draw
    // their thumbnails first, in a pass of their own: the contact sheet is
    // then whole, and encoded, while they are still being written.
    const bool drawFirst = job.n >= sheet_.frames() - lateFrames_;
    if (ok && drawFirst) sheet_.addRows(job.n, job.frame, 0, job.frame.height);
    if (drawFirst) {
      sheet_.drawn(job.n);
      markDrawn();
    }
    bool keep;
    {
      std::lock_guard<std::mutex> lock(m_);
      keep = spares_.size() < spareCapacity_;
    }
    float* pixels = job.frame.rgba.data();
    const size_t rowFloats = (size_t)std::max(job.frame.width, 0) * 4;
    int cleared = 0;  // rows cleared, from the top
    auto clearTo = [&](int y) {
      if (keep && y > cleared) std::fill(pixels + rowFloats * (size_t)cleared, pixels + rowFloats * (size_t)y, 0.0f);
      cleared = std::max(cleared, y);
    };
    const tools::RowsRead rowsRead = [&](int y0, int y1) {
      clearTo(drawFirst ? y1 : sheet_.addRows(job.n, job.frame, y0, y1));
    };
    ok = ok && tools::encodePng(pixels, job.frame.width, job.frame.height, depth_, true, png, &err,
                                job.frame.order == testhost::Order::Argb, rowsRead);
    const size_t floats = job.frame.rgba.size();
    if (keep) std::fill(pixels + std::min(rowFloats * (size_t)cleared, floats), pixels + floats, 0.0f);
    if (!drawFirst) {
      sheet_.drawn(job.n);
      markDrawn();
    }
    ok = ok && folder_.write(name, png, &err);
    std::lock_guard<std::mutex> lock(m_);
    if (ok) ++written_;
    if (!ok && error_.empty()) error_ = err;
    if (keep && spares_.size() < spareCapacity_) spares_.push_back(std::move(job.frame));
  }
}

}  // namespace renderout
