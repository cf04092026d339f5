#include "tools/render/frame_writer.h"

#include <algorithm>
#include <cstdio>

#include "platform/os/os.h"
#include "tools/common/png_io.h"

namespace renderout {

ContactSheet::ContactSheet(int frames, int width, int height)
    : every_((std::max(frames, 1) + kSheetFrames - 1) / kSheetFrames),
      count_((std::max(frames, 1) + every_ - 1) / every_),
      cols_(std::min(8, count_)),
      tw_(std::max(width / 6, 1)),
      th_(std::max(height / 6, 1)),
      sheet_(cols_ * (tw_ + kGap) + kGap, ((count_ + cols_ - 1) / cols_) * (th_ + kGap) + kGap) {
  for (size_t i = 0; i < sheet_.rgba.size(); i += 4) {
    sheet_.rgba[i] = sheet_.rgba[i + 1] = sheet_.rgba[i + 2] = 0.08f;
    sheet_.rgba[i + 3] = 1.0f;
  }
}

void ContactSheet::add(int n, const testhost::Frame& f) {
  if (n % every_ != 0 || n / every_ >= count_ || f.width <= 0 || f.height <= 0) return;
  const int slot = n / every_;
  const int ox = kGap + (slot % cols_) * (tw_ + kGap), oy = kGap + (slot / cols_) * (th_ + kGap);
  for (int y = 0; y < th_; ++y)
    for (int x = 0; x < tw_; ++x) {
      float acc[4] = {0, 0, 0, 0};
      int cnt = 0;
      for (int sy = y * f.height / th_; sy < std::max((y + 1) * f.height / th_, y * f.height / th_ + 1); ++sy)
        for (int sx = x * f.width / tw_; sx < std::max((x + 1) * f.width / tw_, x * f.width / tw_ + 1); ++sx) {
          const float* p = f.at(std::min(sx, f.width - 1), std::min(sy, f.height - 1));
          for (int c = 0; c < 4; ++c) acc[c] += p[c];
          ++cnt;
        }
      float* d = sheet_.at(ox + x, oy + y);
      for (int c = 0; c < 3; ++c) d[c] = acc[c] / (float)cnt;
      d[3] = 1.0f;
    }
}

std::string frameName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04d.png", n);
  return name;
}

FrameWriter::FrameWriter(OutputFolder& folder, ContactSheet& sheet, int bitDepth)
    : folder_(folder), sheet_(sheet), depth_(bitDepth) {
  const int n = std::clamp((int)os::allowedCores() / 2, 1, 6);
  capacity_ = (size_t)n + 2;
  for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

void FrameWriter::push(int n, testhost::Frame frame) {
  std::unique_lock<std::mutex> lock(m_);
  room_.wait(lock, [this] { return queue_.size() < capacity_; });
  queue_.push_back(Job{n, std::move(frame)});
  ready_.notify_one();
}

testhost::Frame FrameWriter::spare() {
  std::lock_guard<std::mutex> lock(m_);
  if (spares_.empty()) return testhost::Frame();
  testhost::Frame f = std::move(spares_.back());
  spares_.pop_back();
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
      ready_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
    }
    const std::string name = frameName(job.n);
    std::string err;
    bool ok = job.frame.width > 0 && job.frame.height > 0;
    if (!ok) err = "cannot write " + folder_.path(name) + ": the render gave no picture";
    ok = ok && tools::encodePng(job.frame.rgba.data(), job.frame.width, job.frame.height, depth_, true, png, &err) &&
         folder_.write(name, png, &err);
    if (ok) sheet_.add(job.n, job.frame);
    std::lock_guard<std::mutex> lock(m_);
    if (ok) ++written_;
    if (!ok && error_.empty()) error_ = err;
    if (spares_.size() < capacity_) spares_.push_back(std::move(job.frame));
  }
}

}  // namespace renderout
