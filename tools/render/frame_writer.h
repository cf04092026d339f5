// The render tool's output: rendered frames encoded and written on worker
// threads while the next ones render, and the contact sheet of the clip.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testhost/test_host.h"
#include "tools/common/png_io.h"
#include "tools/render/output_folder.h"

namespace renderout {

constexpr int kSheetFrames = 64;  // thumbnails on the contact sheet at most

// Thumbnails of every k-th frame in rows of up to eight, each 1/6 of the frame.
// The sheet's file is encoded a row of thumbnails at a time, as each row is
// whole, while the render goes on.
class ContactSheet {
 public:
  ContactSheet(int frames, int width, int height);
  // Draws the thumbnail rows of frame n (when it has a place) whose blocks of
  // the frame end in rows [y0, y1); called for the frame's rows in order,
  // from 0, with y1 its height last. Frames draw into places of their own.
  // The first row of the frame that the thumbnail's later rows still read
  // (y1 when none does).
  int addRows(int n, const testhost::Frame& f, int y0, int y1);
  // Frame n's thumbnail is drawn whole (or it has no place): the rows of the
  // sheet whole since are encoded.
  void drawn(int n);
  const testhost::Frame& picture() const { return sheet_; }
  int frames() const { return frames_; }  // in the clip
  // The sheet's file (8 bits), once every frame is drawn; false with a reason.
  bool png(std::vector<uint8_t>& file, std::string* error);

 private:
  static constexpr int kGap = 4;
  int wholeRows();  // the sheet's pixel rows above the first row of thumbnails not yet whole
  int frames_, every_, count_, cols_, tw_, th_;
  testhost::Frame sheet_;
  std::mutex m_;
  std::vector<int> drawnInRow_;  // thumbnails drawn in each row of them
  std::mutex encoding_;          // held by the thread that encodes rows
  tools::RowEncoder encoder_;
};

// "frame_NNNN.png" of frame n.
std::string frameName(int n);

class FrameWriter {
 public:
  // bitDepth: 8 or 16 bits per channel in the frames' files; width x height:
  // the frames' size, of the spare frames made ready (in ARGB order).
  FrameWriter(OutputFolder& folder, ContactSheet& sheet, int bitDepth, int width, int height);
  ~FrameWriter() { finish(); }

  // Queues frame n (waits while a few frames are in line).
  void push(int n, testhost::Frame frame);
  // A frame of an earlier push whose file is written, cleared, to render into
  // again, or one the writers made ready (waiting for one a writer is still
  // making); a frame of no pixels when there is none.
  testhost::Frame spare();
  // The first write error so far, or empty.
  std::string error();
  // Waits until every frame pushed so far is drawn on the contact sheet (a
  // frame's thumbnail is drawn before its file is written).
  void waitDrawn();
  // Waits for every queued frame; the frames written, and the first error or empty.
  int finish(std::string* error = nullptr);

 private:
  struct Job {
    int n = 0;
    testhost::Frame frame;
  };
  void work();
  void makeSpare();  // a cleared frame of the frames' size into the spares
  void markDrawn();  // one more frame's thumbnail drawn (or none to draw)
  static constexpr int kReadyFrames = 3;  // spare frames made before the first is written

  OutputFolder& folder_;
  ContactSheet& sheet_;
  int depth_, width_, height_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable ready_, room_, drawnAll_, made_;
  std::deque<Job> queue_;
  std::vector<testhost::Frame> spares_;
  size_t capacity_ = 1;       // frames in line at most
  size_t spareCapacity_ = 1;  // written frames kept to render into
  int lateFrames_ = 1;        // the clip's last frames, that may still be written when the render ends
  int making_ = 0;       // spare frames still being made ready
  int spareOrders_ = 0;  // of those, the ones no writer has begun
  size_t framesMade_ = 0;  // spare frames made or being made, in all
  int written_ = 0;
  int pushed_ = 0, drawn_ = 0;  // frames queued, and those drawn on the sheet
  bool done_ = false;
  std::string error_;
};

}  // namespace renderout
