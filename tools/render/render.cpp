// Renders a clip through a built effect module, the way the host would, and
// writes the frames as PNG files plus a contact sheet. `render --help` tells
// the options.
//
// Frames are read as they are asked for and written by worker threads as soon
// as they are rendered: the clip is never held in memory whole.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/os.h"
#include "runtime/look.h"
#include "testhost/test_host.h"
#include "tools/common/png_io.h"
#include "tools/render/looks_table.h"

namespace {

constexpr int kGeneratedWidth = 960, kGeneratedHeight = 540, kGeneratedFrames = 48;
constexpr long kMaxFrames = 1000000;
constexpr int kSheetFrames = 64;  // thumbnails on the contact sheet at most

struct Options {
  std::string module, preset, input, out = "out/render";
  std::vector<std::pair<std::string, double>> controls;
  int frames = -1;
  int quality = 0;
  bool list = false;
};

// Stops the tool at once (also from a frame read inside a render, with the
// writers still at work).
[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "render: %s\n", msg.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(2);
}

const char* kUsage =
    "usage: render --module PATH [--preset NAME] [--set KEY=VALUE]... [--quality 0..4]\n"
    "              [--input FOLDER] [--frames N] [--out FOLDER]\n"
    "       render --module PATH --list\n";

void help() {
  std::printf(
      "%s\n"
      "Renders a clip through a built effect module (TandrellFX_<LOOK>.so) the way After\n"
      "Effects drives it: registration, global and parameter set-up, smart pre-render and\n"
      "smart render of every frame at 32 bits per channel. Writes FOLDER/frame_NNNN.png for\n"
      "every frame and FOLDER/contact.png, a sheet of up to %d thumbnails.\n"
      "\n"
      "  --module PATH     the effect module to load\n"
      "  --preset NAME     a preset of the look's \"Look\" popup (the default preset otherwise)\n"
      "  --set KEY=VALUE   a control by its key, within the control's range; popups take the\n"
      "                    0-based choice, checkboxes 0 or 1; may be given more than once\n"
      "  --quality N       0 Auto, 1 Best, 2 1/2, 3 1/4, 4 Draft (default 0)\n"
      "  --input FOLDER    PNG frames of one size, read in name order (8 or 16 bits, grey,\n"
      "                    palette, RGB or RGBA); without it a clip is generated: %d frames of\n"
      "                    %d x %d with motion, colour and edges\n"
      "  --frames N        render the first N frames (1 to %ld)\n"
      "  --out FOLDER      where the frames go (default out/render); frames of an earlier\n"
      "                    run there are removed, a folder holding other files is refused\n"
      "  --list            print the module's presets and its controls' keys, ranges and\n"
      "                    defaults, then stop\n"
      "  --help            this text\n"
      "\n"
      "Progress goes to the standard error, one line a frame when it is not a terminal; the\n"
      "closing line gives the module's render time per frame beside the whole run's time.\n",
      kUsage, kSheetFrames, kGeneratedFrames, kGeneratedWidth, kGeneratedHeight, kMaxFrames);
  std::exit(0);
}

// A whole number in [lo, hi]; anything else (empty, trailing text, out of range) fails.
long wholeNumber(const std::string& text, long lo, long hi, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || !end || *end || errno == ERANGE || v < lo || v > hi)
    fail(what + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got \"" +
         text + "\"");
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--module") {
      o.module = value();
    } else if (a == "--preset") {
      o.preset = value();
    } else if (a == "--set") {
      const std::string kv = value();
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) fail("--set needs KEY=VALUE, got \"" + kv + "\"");
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(kv.c_str() + eq + 1, &end);
      if (!end || *end || end == kv.c_str() + eq + 1 || !std::isfinite(v)) fail("not a number in --set " + kv);
      o.controls.emplace_back(kv.substr(0, eq), v);
    } else if (a == "--quality") {
      o.quality = (int)wholeNumber(value(), 0, 4, "--quality");
    } else if (a == "--input") {
      o.input = value();
    } else if (a == "--frames") {
      o.frames = (int)wholeNumber(value(), 1, kMaxFrames, "--frames");
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      help();
    } else {
      fail("unknown option " + a + " (render --help tells the options)");
    }
  }
  if (o.module.empty()) {
    std::fprintf(stderr, "%s(render --help tells more)\n", kUsage);
    std::exit(2);
  }
  return o;
}

// ---------------------------------------------------------------- input

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  return s;
}

// The PNG frames of a folder in name order, all of one size; other files are named.
std::vector<std::string> listFrames(const std::string& folder, int& width, int& height) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fail("input \"" + folder + "\" is not a folder");
  std::vector<std::string> files, others;
  int jpegs = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = lower(e.path().extension().string());
    if (ext == ".png") {
      files.push_back(e.path().string());
    } else {
      others.push_back(e.path().filename().string());
      if (ext == ".jpg" || ext == ".jpeg") ++jpegs;
    }
  }
  if (ec) fail("cannot list input folder \"" + folder + "\": " + ec.message());
  std::sort(files.begin(), files.end());
  std::sort(others.begin(), others.end());
  std::string skipped;
  for (size_t i = 0; i < others.size() && i < 5; ++i) skipped.append(i ? ", " : "").append(others[i]);
  if (others.size() > 5) skipped += ", ...";
  const std::string jpegNote = jpegs ? " (" + std::to_string(jpegs) + " of them JPEG: convert them to PNG)" : "";
  if (files.empty())
    fail("no PNG frames in \"" + folder + "\"" +
         (others.empty() ? "" : "; it holds " + std::to_string(others.size()) + " other files" + jpegNote + ": " + skipped));
  if (!others.empty())
    std::fprintf(stderr, "render: only PNG frames are read; skipping %zu other files in %s%s: %s\n", others.size(),
                 folder.c_str(), jpegNote.c_str(), skipped.c_str());
  for (const std::string& f : files) {
    int w = 0, h = 0;
    std::string err;
    if (!tools::pngSize(f, w, h, &err)) fail("cannot read input frame " + f + ": " + err);
    if (&f == &files[0]) {
      width = w;
      height = h;
    } else if (w != width || h != height) {
      fail("input frame " + f + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the clip is " +
           std::to_string(width) + "x" + std::to_string(height));
    }
  }
  return files;
}

testhost::Frame readFrame(const std::string& path) {
  tools::FloatPicture p;
  std::string err;
  if (!tools::readPngFloat(path, p, &err)) fail("cannot read input frame " + path + ": " + err);
  testhost::Frame f;
  f.width = p.width;
  f.height = p.height;
  f.rgba = std::move(p.rgba);
  return f;
}

// ---------------------------------------------------------------- output

// Makes the output folder, or empties it of an earlier run's frames; a folder
// that holds anything else is refused rather than mixed with or deleted.
void prepareOutput(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec || !fs::is_directory(out, ec)) fail("cannot make output folder " + out + (ec ? ": " + ec.message() : ""));
  auto ours = [](const std::string& name) {
    if (name == "contact.png") return true;
    if (name.size() < 14 || name.rfind("frame_", 0) != 0 || name.substr(name.size() - 4) != ".png") return false;
    const std::string digits = name.substr(6, name.size() - 10);
    return std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  std::vector<fs::path> stale;
  std::string foreign;
  for (const auto& e : fs::directory_iterator(out, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && ours(name))
      stale.push_back(e.path());
    else if (foreign.empty())
      foreign = name;
  }
  if (ec) fail("cannot list output folder " + out + ": " + ec.message());
  if (!foreign.empty())
    fail("output folder " + out + " holds files that are not this tool's frames (\"" + foreign +
         "\"); give an empty or new folder");
  for (const fs::path& p : stale)
    if (!fs::remove(p, ec)) fail("cannot remove " + p.string() + " of an earlier run: " + ec.message());
  if (!stale.empty()) std::fprintf(stderr, "render: removed %zu files of an earlier run from %s\n", stale.size(), out.c_str());
}

// Thumbnails of every k-th frame in rows of up to eight, each 1/6 of the frame.
class ContactSheet {
 public:
  ContactSheet(int frames, int width, int height)
      : every_((frames + kSheetFrames - 1) / kSheetFrames),
        count_((frames + every_ - 1) / every_),
        cols_(std::min(8, count_)),
        tw_(std::max(width / 6, 1)),
        th_(std::max(height / 6, 1)),
        sheet_(cols_ * (tw_ + kGap) + kGap, ((count_ + cols_ - 1) / cols_) * (th_ + kGap) + kGap) {
    for (size_t i = 0; i < sheet_.rgba.size(); i += 4) {
      sheet_.rgba[i] = sheet_.rgba[i + 1] = sheet_.rgba[i + 2] = 0.08f;
      sheet_.rgba[i + 3] = 1.0f;
    }
  }
  // Draws frame n when it has a place; frames draw into places of their own.
  void add(int n, const testhost::Frame& f) {
    if (n % every_ != 0 || f.width <= 0 || f.height <= 0) return;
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
  const testhost::Frame& picture() const { return sheet_; }

 private:
  static constexpr int kGap = 4;
  int every_, count_, cols_, tw_, th_;
  testhost::Frame sheet_;
};

// Writes rendered frames on worker threads (fast compression) while the next
// ones render; at most a few frames wait in line.
class FrameWriter {
 public:
  FrameWriter(ContactSheet& sheet) : sheet_(sheet) {
    const int n = std::clamp((int)os::hardwareThreads() / 2, 1, 6);
    capacity_ = (size_t)n + 2;
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~FrameWriter() { finish(); }

  void push(int n, std::string path, testhost::Frame frame) {
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [this] { return queue_.size() < capacity_; });
    queue_.push_back(Job{n, std::move(path), std::move(frame)});
    ready_.notify_one();
  }
  // Waits for every frame; the first write error, or empty.
  std::string finish() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    return error_;
  }

 private:
  struct Job {
    int n;
    std::string path;
    testhost::Frame frame;
  };
  void work() {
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
      std::string err;
      const bool ok = job.frame.width > 0 && job.frame.height > 0 &&
                      tools::writePng(job.path, tools::fromFloatRgba(job.frame.rgba.data(), job.frame.width,
                                                                     job.frame.height),
                                      &err, true);
      sheet_.add(job.n, job.frame);
      if (!ok) {
        std::lock_guard<std::mutex> lock(m_);
        if (error_.empty()) error_ = "cannot write " + job.path + (err.empty() ? ": the render gave no picture" : ": " + err);
      }
    }
  }

  ContactSheet& sheet_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  size_t capacity_ = 1;
  bool done_ = false;
  std::string error_;
};

// ---------------------------------------------------------------- controls

struct Range {
  double lo = 0, hi = 0;
  bool whole = false;
  std::string text;
};

// The values a host parameter takes; false for one that takes no value.
bool rangeOf(const PF_ParamDef& d, Range& r) {
  char buf[96];
  switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER:
      r = {d.u.fs_d.valid_min, d.u.fs_d.valid_max, false, ""};
      std::snprintf(buf, sizeof buf, "%g to %g", r.lo, r.hi);
      break;
    case PF_Param_SLIDER:
      r = {(double)d.u.sd.valid_min, (double)d.u.sd.valid_max, true, ""};
      std::snprintf(buf, sizeof buf, "%g to %g, whole", r.lo, r.hi);
      break;
    case PF_Param_CHECKBOX:
      r = {0, 1, true, ""};
      std::snprintf(buf, sizeof buf, "0 or 1");
      break;
    case PF_Param_POPUP:
      r = {0, (double)d.u.pd.num_choices - 1, true, ""};
      std::snprintf(buf, sizeof buf, "choice 0 to %d", d.u.pd.num_choices - 1);
      break;
    default:
      return false;
  }
  r.text = buf;
  return true;
}

bool inRange(const Range& r, double v) {
  const double tol = 1e-6 * std::max({1.0, std::fabs(r.lo), std::fabs(r.hi)});
  if (r.whole && v != std::floor(v)) return false;
  return v >= r.lo - tol && v <= r.hi + tol;
}

std::vector<std::string> choicesOf(const PF_ParamDef& d) {
  std::vector<std::string> out;
  if (d.param_type != PF_Param_POPUP || !d.u.pd.u.namesptr) return out;
  std::string cur;
  for (const char* p = d.u.pd.u.namesptr; *p; ++p) {
    if (*p == '|') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  out.push_back(cur);
  return out;
}

// The controls a user can set: by key when the look is known, else by host name.
std::vector<std::pair<std::string, int>> settableControls(const testhost::TestHost& host,
                                                          const lume::LookDescriptor* d) {
  std::vector<std::pair<std::string, int>> out;
  if (d) {
    for (const lume::ParamSpec& p : d->params) {
      const int i = host.findParam(p.key);
      if (i >= 0) out.emplace_back(p.key, i);
    }
    return out;
  }
  const std::vector<PF_ParamDef>& defs = host.params();
  for (size_t i = 1; i < defs.size(); ++i) {
    Range r;
    if (rangeOf(defs[i], r)) out.emplace_back(defs[i].name, (int)i);
  }
  return out;
}

void listModule(const testhost::TestHost& host, const std::string& name, const lume::LookDescriptor* d) {
  std::printf("%s\n\nPresets (--preset NAME):\n", name.c_str());
  const std::vector<std::string> presets = host.presetNames();
  if (presets.empty()) std::printf("  (none)\n");
  for (const std::string& p : presets) std::printf("  \"%s\"\n", p.c_str());
  std::printf("\nControls (--set KEY=VALUE):\n");
  for (const auto& [key, index] : settableControls(host, d)) {
    const PF_ParamDef& def = host.params()[(size_t)index];
    Range r;
    rangeOf(def, r);
    std::string extra;
    const std::vector<std::string> choices = choicesOf(def);
    for (size_t c = 0; c < choices.size(); ++c) {
      extra.append(c ? ", " : " (");
      extra.append(std::to_string(c)).append(" ").append(choices[c]);
    }
    if (!choices.empty()) extra += ")";
    char label[PF_MAX_EFFECT_PARAM_NAME_LEN + 8];
    std::snprintf(label, sizeof label, "\"%s\"", def.name);
    std::printf("  %-22s %-28s %s, now %g%s\n", key.c_str(), label, r.text.c_str(), host.control(key), extra.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);

  std::unique_ptr<testhost::TestHost> host;
  try {
    host = std::make_unique<testhost::TestHost>(o.module);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  const testhost::Registration reg = host->registerModule();
  if (reg.calls != 1) fail("module " + o.module + " did not register itself");
  const std::string word = reg.name.rfind("TANDRELL ", 0) == 0 ? reg.name.substr(9) : reg.name;
  const lume::LookDescriptor* look = renderlooks::descriptorFor(word);
  if (look) host->useDescriptor(*look);

  // The clip: PNG frames read when the module asks for them, or generated ones.
  int width = kGeneratedWidth, height = kGeneratedHeight, count = o.frames > 0 ? o.frames : kGeneratedFrames;
  if (!o.input.empty()) {
    std::vector<std::string> files = listFrames(o.input, width, height);
    if (o.frames > (int)files.size())
      std::fprintf(stderr, "render: --frames %d, but %s holds %zu frames: rendering %zu\n", o.frames,
                   o.input.c_str(), files.size(), files.size());
    count = o.frames > 0 ? std::min(o.frames, (int)files.size()) : (int)files.size();
    files.resize((size_t)count);
    host->setClip(count, [files](int n) { return readFrame(files[(size_t)n]); });
  } else {
    host->setClip(count, [](int n) { return testhost::generatedFrame(n, kGeneratedWidth, kGeneratedHeight); });
  }
  host->setBitsPerChannel(32);

  if (PF_Err e = host->globalSetup()) fail("GLOBAL_SETUP failed with error " + std::to_string(e));
  if (PF_Err e = host->paramsSetup()) fail("PARAMS_SETUP failed with error " + std::to_string(e));
  if (o.list) {
    listModule(*host, reg.name, look);
    return 0;
  }
  if (!o.preset.empty()) {
    try {
      host->choosePreset(o.preset);
    } catch (const std::invalid_argument&) {
      std::string names;
      for (const std::string& p : host->presetNames()) names += (names.empty() ? "" : ", ") + ("\"" + p + "\"");
      fail("unknown preset \"" + o.preset + "\" for " + reg.name + "; presets: " + (names.empty() ? "none" : names));
    }
  }
  for (const auto& [key, value] : o.controls) {
    const int index = host->findParam(key);
    if (index < 0) {
      std::string names;
      for (const auto& [k, i] : settableControls(*host, look)) names += (names.empty() ? "" : ", ") + k;
      fail("unknown control \"" + key + "\" for " + reg.name + (names.empty() ? "" : "; controls: " + names) +
           " (render --list tells their ranges)");
    }
    Range r;
    if (!rangeOf(host->params()[(size_t)index], r)) fail("control \"" + key + "\" takes no value");
    char v[64];
    std::snprintf(v, sizeof v, "%g", value);
    if (!inRange(r, value)) fail("--set " + key + "=" + v + " is outside the control's range: " + r.text);
    host->setControl(key, value);
  }
  host->setQuality(o.quality);
  prepareOutput(o.out);

  ContactSheet sheet(count, width, height);
  FrameWriter writer(sheet);
  const bool terminal = os::isTerminal(stderr);
  double renderSeconds = 0;
  const double t0 = os::nowSeconds();
  for (int t = 0; t < count; ++t) {
    testhost::Frame out;
    const double r0 = os::nowSeconds();
    if (PF_Err e = host->renderSmart(t, out))
      fail("frame " + std::to_string(t) + ": render failed with error " + std::to_string(e));
    const double ms = (os::nowSeconds() - r0) * 1000.0;
    renderSeconds += ms / 1000.0;
    if (out.width != width || out.height != height)
      fail("frame " + std::to_string(t) + ": the module gave no " + std::to_string(width) + "x" +
           std::to_string(height) + " picture");
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%04d.png", t);
    writer.push(t, o.out + name, std::move(out));
    std::fprintf(stderr, terminal ? "\rrender: %s frame %d/%d, %.1f ms (%.1f s)" : "render: %s frame %d/%d, %.1f ms (%.1f s)\n",
                 reg.name.c_str(), t + 1, count, ms, os::nowSeconds() - t0);
  }
  if (terminal) std::fprintf(stderr, "\n");
  const std::string err = writer.finish();
  if (!err.empty()) fail(err);
  std::string sheetErr;
  const testhost::Frame& s = sheet.picture();
  if (!tools::writePng(o.out + "/contact.png", tools::fromFloatRgba(s.rgba.data(), s.width, s.height), &sheetErr))
    fail("cannot write " + o.out + "/contact.png: " + sheetErr);
  const double total = os::nowSeconds() - t0;
  std::printf("render: %d frames of %s at %dx%d into %s: %.1f ms a frame in the render, %.1f s in all with "
              "reading and writing (%.1f frames/s); contact sheet %s/contact.png\n",
              count, reg.name.c_str(), width, height, o.out.c_str(), renderSeconds * 1000.0 / count, total,
              count / std::max(total, 1e-9), o.out.c_str());
  return 0;
}
