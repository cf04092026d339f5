// Renders a clip through a built effect or transition module, the way the host
// would, and writes the frames as PNG files plus a contact sheet. `render
// --help` tells the options.
//
// Input frames are decoded ahead on worker threads and rendered frames are
// written by others as soon as they are rendered: the clip is never held in
// memory whole, and the module's time is told apart from the tool's own.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "depth/depth.h"
#include "platform/os/os.h"
#include "runtime/look.h"
#include "testhost/test_host.h"
#include "tools/common/png_io.h"
#include "tools/render/clip_reader.h"
#include "tools/render/controls.h"
#include "tools/render/frame_writer.h"
#include "tools/render/looks_table.h"
#include "tools/render/output_folder.h"

namespace {

// The generated clip's frame count and size. With no --input, kGeneratedFrames is also the longest
// clip --frames may ask for, and half of it is the time shift in generatedIncoming.
constexpr int kGeneratedWidth = 960, kGeneratedHeight = 540, kGeneratedFrames = 48;
// Upper limit for each side in --size. It keeps both numbers well inside an int before parse casts
// them.
constexpr int kMaxSide = 16384;
constexpr const char* kLogName = "TandrellFX_log.txt";

// The command line as parse leaves it. Several defaults double as "not given" marks that main
// tests later, so a new default must not be a value the user could type.
struct Options {
  std::string module, preset, input, incoming, out = "out/render";
  // Key and value pairs in the order given, repeats included. main applies them in that order, so
  // the last of two --set options for one key is the last one set on the host.
  std::vector<std::pair<std::string, double>> controls;
  // -1 means the whole clip; parse accepts only 1 and up.
  int frames = -1;
  int quality = 0;
  int depth = 0;  // 0: that of the input frames
  int width = kGeneratedWidth, height = kGeneratedHeight;
  // Tells a size the user typed from the default one, so that --size together with --input can be
  // refused even when it repeats the default.
  bool sized = false;
  double completion = -1;  // percent; below 0: from 0 at the first frame to 100 at the last
  bool list = false;
};

// Prints the message and ends the process with status 2. std::exit does not destroy main's local
// objects, so work still queued in them is lost unless it is finished first, as stop does for the
// frame writer.
[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "render: %s\n", msg.c_str());
  std::exit(2);
}

// Printed both by help and when --module is missing. It is passed as an argument to %s, not used
// as the format itself.
const char* kUsage =
    "usage: render --module PATH [--preset NAME] [--set KEY=VALUE]... [--quality 0..4]\n"
    "              [--input FOLDER | --size WxH] [--frames N] [--depth 8|16] [--out FOLDER]\n"
    "              [--incoming FOLDER] [--completion P]\n"
    "       render --module PATH --list\n";

// Prints to the standard output and exits with status 0. The arguments after the text must keep
// the order of its placeholders: usage, thumbnail limit, generated frame count, width, height,
// record name, log name.
void help() {
  std::printf(
      "%s\n"
      "Renders a clip through a built module the way After Effects drives it: registration,\n"
      "global and parameter set-up, then for an effect module (TandrellFX_<LOOK>.so) smart\n"
      "pre-render and smart render of every frame, for a transition module\n"
      "(TandrellFX_<LOOK>_Transition.so) the plain render of every frame, at 32 bits per\n"
      "channel. Writes FOLDER/frame_NNNN.png for every frame and FOLDER/contact.png, a sheet\n"
      "of up to %d thumbnails.\n"
      "\n"
      "  --module PATH     the module to load\n"
      "  --preset NAME     a preset of the look's \"Look\" popup (the default preset otherwise)\n"
      "  --set KEY=VALUE   a control by its key (render --list tells them), within the\n"
      "                    control's range; popups take the 0-based choice, checkboxes 0 or 1;\n"
      "                    may be given more than once\n"
      "  --quality N       0 Auto, 1 Best, 2 1/2, 3 1/4, 4 Draft (default 0)\n"
      "  --input FOLDER    PNG frames of one size, read in frame-number order (2.png before\n"
      "                    10.png; 8 or 16 bits, grey, palette, RGB or RGBA; a contact.png\n"
      "                    there is skipped); without it a clip is generated: %d frames with\n"
      "                    motion, colour and edges\n"
      "  --size WxH        the generated clip's size (default %dx%d)\n"
      "  --frames N        render the first N frames (at most the clip's length)\n"
      "  --depth 8|16      bits per channel of the frames written (default: 16 when the input\n"
      "                    frames have 16, else 8); the contact sheet has 8\n"
      "  --out FOLDER      where the frames go (default out/render). The tool keeps a record\n"
      "                    of the files it writes there (%s) and replaces only\n"
      "                    those: a folder holding any other file, or the input folder, is\n"
      "                    refused before anything is written\n"
      "  --incoming FOLDER transition modules: PNG frames of the incoming clip (without it the\n"
      "                    generated clip's incoming clip is a second generated one, and with\n"
      "                    --input there is none)\n"
      "  --completion P    transition modules: \"Transition Completion\" held at P (0 to 100);\n"
      "                    by default it runs from 0 at the first frame to 100 at the last\n"
      "  --list            print the module's presets and its controls' keys, ranges and\n"
      "                    defaults, then stop\n"
      "  --help            this text\n"
      "\n"
      "The modules' diagnostics log (what each render did, warnings such as a missing depth\n"
      "model) is written into the output folder as %s. Progress goes to the\n"
      "standard error, one line a frame when it is not a terminal; each line and the closing\n"
      "line give the module's render time per frame apart from the tool's own (reading,\n"
      "converting and writing frames).\n",
      kUsage, renderout::kSheetFrames, kGeneratedFrames, kGeneratedWidth, kGeneratedHeight, renderout::kRecordName,
      kLogName);
  std::exit(0);
}

// A whole number in [lo, hi]; anything else (empty, trailing text, out of range) fails.
long wholeNumber(const std::string& text, long lo, long hi, const std::string& what) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // end points at the first character strtol did not use: for "12x" that is the x, so the text is
  // refused. Empty text needs its own test, as strtol then returns 0 with end on the terminator,
  // which would pass as a valid 0 for --quality.
  if (text.empty() || !end || *end || errno == ERANGE || v < lo || v > hi)
    fail(what + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got \"" +
         text + "\"");
  return v;
}

// Any finite number, with the same tests for empty and trailing text as wholeNumber. The finite
// test refuses "nan" and "inf" as well as numbers too large for a double, which strtod turns into
// infinity. Ranges are left to the caller.
double number(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || !end || *end || !std::isfinite(v)) fail("not a number in " + what);
  return v;
}

// Reads the options from left to right and checks what can be checked without the module. Preset
// names, control keys and control ranges have to wait until main has loaded it.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not read the value
    // as an option. Call it once per option, since each call uses up another argument.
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
      // Splits at the first '=': for "glow=0.5" eq is 4, the key is "glow" and the value 0.5. An
      // eq of 0 would mean an empty key. A second '=' stays in the value and fails there as not a
      // number.
      const size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) fail("--set needs KEY=VALUE, got \"" + kv + "\"");
      o.controls.emplace_back(kv.substr(0, eq), number(kv.substr(eq + 1), "--set " + kv));
    } else if (a == "--quality") {
      o.quality = (int)wholeNumber(value(), 0, 4, "--quality");
    } else if (a == "--input") {
      o.input = value();
    } else if (a == "--incoming") {
      o.incoming = value();
    } else if (a == "--size") {
      const std::string v = value();
      // For "1920x1080" x is 4, giving "1920" and "1080". In "1920x1080x2" the height text is
      // "1080x2", which wholeNumber refuses for its trailing text.
      const size_t x = v.find('x');
      if (x == std::string::npos) fail("--size takes WIDTHxHEIGHT, got \"" + v + "\"");
      o.width = (int)wholeNumber(v.substr(0, x), 1, kMaxSide, "--size's width");
      o.height = (int)wholeNumber(v.substr(x + 1), 1, kMaxSide, "--size's height");
      o.sized = true;
    } else if (a == "--frames") {
      o.frames = (int)wholeNumber(value(), 1, 1000000, "--frames");
    } else if (a == "--depth") {
      const std::string v = value();
      // Only these two exact texts get through, so the stoi below cannot throw and depth stays 0
      // only when the option is absent.
      if (v != "8" && v != "16") fail("--depth takes 8 or 16, got \"" + v + "\"");
      o.depth = std::stoi(v);
    } else if (a == "--completion") {
      const std::string v = value();
      o.completion = number(v, "--completion " + v);
      // Negative values are refused here because a completion below 0 means "not given" to the
      // rest of the program.
      if (o.completion < 0 || o.completion > 100) fail("--completion takes 0 to 100, got \"" + v + "\"");
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--list") {
      o.list = true;
    } else if (a == "--help" || a == "-h") {
      // Acts as soon as it is met, so nothing after --help is looked at.
      help();
    } else {
      fail("unknown option " + a + " (render --help tells the options)");
    }
  }
  // Checked after the loop, as are the options that exclude each other, so that the order on the
  // command line does not matter.
  if (o.module.empty()) {
    std::fprintf(stderr, "%s(render --help tells more)\n", kUsage);
    std::exit(2);
  }
  if (o.sized && !o.input.empty()) fail("--size is for the generated clip; the --input frames keep their own size");
  return o;
}

// The second generated clip of a transition: the same motion later on, mirrored
// and in other colours, so that the change from one clip to the other shows.
testhost::Frame generatedIncoming(int n, int width, int height) {
  // Shifted by half the generated clip, 24 frames: incoming frame 0 is generator frame 24.
  testhost::Frame f = testhost::generatedFrame(n + kGeneratedFrames / 2, width, height);
  for (int y = 0; y < height; ++y) {
    float* row = f.at(0, y);
    // Mirrors the row by swapping whole pixels of four floats from both ends inwards. Going only
    // to width / 2 keeps a pair from being swapped back; with width 5, columns 0 and 4 then 1 and
    // 3 change places and column 2 stays.
    for (int x = 0; x < width / 2; ++x) std::swap_ranges(row + 4 * x, row + 4 * x + 4, row + 4 * (width - 1 - x));
    // Exchanges the first and third channel of each pixel, which changes the colours and leaves
    // the second and fourth as they were.
    for (int x = 0; x < width; ++x) std::swap(row[4 * x], row[4 * x + 2]);
  }
  return f;
}

// New lines of the modules' diagnostics log, read as the render goes, for the
// warnings a user should see on the terminal (once each).
class LogWatch {
 public:
  LogWatch(std::string path, std::string moduleFolder) : path_(std::move(path)), moduleFolder_(std::move(moduleFolder)) {}
  // Called after each rendered frame. It opens the log afresh, reads on from where the last call
  // stopped and looks at the complete lines. A log that cannot be opened, such as one not written
  // yet, just means nothing to tell.
  void poll() {
    std::FILE* f = os::openFile(path_, "rb");
    if (!f) return;
    if (std::fseek(f, offset_, SEEK_SET) == 0) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) pending_.append(buf, n);
      // Remembers how far the file was read, so the next call appends only new bytes to pending_
      // and no line is seen twice.
      offset_ = std::ftell(f);
    }
    std::fclose(f);
    // Takes complete lines only. A line the module is still writing stays in pending_ until its
    // newline is read by a later call. The erase runs after the body, so the body works on its own
    // copy of the line.
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos; pending_.erase(0, nl + 1)) {
      const std::string line = pending_.substr(0, nl);
      // rfind with position 0 matches at the start of the line only. The flag keeps the warning to
      // one for the whole run, even if the log repeats it for every frame.
      if (!depthTold_ && line.rfind("ECHOLOT: AI depth unavailable", 0) == 0) {
        depthTold_ = true;
        std::string places;
        for (const std::string& p : lume::depthModelPlaces(moduleFolder_))
          places += (places.empty() ? "" : " or ") + std::filesystem::path(p).lexically_normal().string();
        std::fprintf(stderr, "render: %s; the depth model goes at %s\n", line.c_str(), places.c_str());
      }
    }
  }

 private:
  // pending_ carries the unfinished tail of the log from one poll to the next.
  std::string path_, moduleFolder_, pending_;
  long offset_ = 0;
  bool depthTold_ = false;
};

}  // namespace

// Everything that can be refused is checked before the first frame: module, clips, preset,
// controls, then the output folder, which is prepared last because that removes an earlier run's
// files. After that come the frame loop, the contact sheet and the closing line. Returns 0 when
// done; failures leave through fail with status 2.
int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::setvbuf(stderr, nullptr, _IOLBF, 1024);

  std::unique_ptr<testhost::TestHost> hostPtr;
  try {
    hostPtr = std::make_unique<testhost::TestHost>(o.module);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  testhost::TestHost& host = *hostPtr;
  const testhost::Registration reg = host.registerModule();
  // Exactly one registration is accepted: none, or more than one, ends the run.
  if (reg.calls != 1) fail("module " + o.module + " did not register itself");
  // Reduces the registered name to the look's word: "TANDRELL ABC Transition" loses 9 characters
  // in front and 11 at the end, leaving "ABC". The size test keeps the subtraction from wrapping
  // and a name that is nothing but the suffix from becoming empty.
  std::string word = reg.name.rfind("TANDRELL ", 0) == 0 ? reg.name.substr(9) : reg.name;
  if (word.size() > 11 && word.compare(word.size() - 11, 11, " Transition") == 0) word.resize(word.size() - 11);
  const lume::LookDescriptor* look = renderlooks::descriptorFor(word);
  // look may be null here. The host then gets no descriptor, and the null goes on to listModule
  // and settableControls.
  if (look) host.useDescriptor(*look);

  // The clip: PNG frames decoded ahead of the render, or generated ones.
  renderclip::FrameList input;
  if (!o.input.empty()) {
    std::string err;
    if (!renderclip::listFrames(o.input, input, &err)) fail(err);
  }
  const int length = o.input.empty() ? kGeneratedFrames : (int)input.files.size();
  // Asking for too many frames is an error for the generated clip but only a notice for a folder,
  // where the run goes on with what is there.
  if (o.frames > length) {
    if (o.input.empty())
      fail("--frames " + std::to_string(o.frames) + ": the generated clip has " + std::to_string(length) +
           " frames (give --input FOLDER for a longer clip)");
    std::fprintf(stderr, "render: --frames %d, but %s holds %d frames: rendering %d\n", o.frames, o.input.c_str(),
                 length, length);
  }
  // From here on count is the number of frames to render: all of them without --frames, otherwise
  // never more than the clip has.
  const int count = o.frames > 0 ? std::min(o.frames, length) : length;
  const int width = o.input.empty() ? o.width : input.width, height = o.input.empty() ? o.height : input.height;
  // The modules always render at 32 bits per channel. --depth affects only the PNG files written
  // from the result.
  host.setBitsPerChannel(32);

  if (PF_Err e = host.globalSetup()) fail("GLOBAL_SETUP failed with error " + std::to_string(e));
  if (PF_Err e = host.paramsSetup()) fail("PARAMS_SETUP failed with error " + std::to_string(e));
  const bool transition = rendercontrols::isTransition(host);
  // Stops before the output folder is prepared, so listing a module removes and writes nothing
  // there. It also comes before the preset and --set checks, which are therefore skipped.
  if (o.list) {
    rendercontrols::listModule(host, reg.name, look);
    return 0;
  }
  if (!transition && (!o.incoming.empty() || o.completion >= 0))
    fail("--incoming and --completion are for transition modules; " + reg.name + " is an effect");
  renderclip::FrameList incoming;
  if (!o.incoming.empty()) {
    std::string err;
    if (!renderclip::listFrames(o.incoming, incoming, &err)) fail(err);
  }

  // Chosen before the --set values are applied, so that a control given explicitly is set after
  // the preset.
  if (!o.preset.empty()) {
    try {
      host.choosePreset(o.preset);
    } catch (const std::invalid_argument&) {
      std::string names;
      for (const std::string& p : host.presetNames()) names += (names.empty() ? "" : ", ") + ("\"" + p + "\"");
      fail("unknown preset \"" + o.preset + "\" for " + reg.name + "; presets: " + (names.empty() ? "none" : names));
    }
  }
  const std::vector<rendercontrols::Control> controls = rendercontrols::settableControls(host, look);
  // Each key must be one the module offers, must take a value and must have the value in its
  // range. All of this happens before the output folder is touched, so a mistyped option does not
  // cost the user the frames of an earlier run.
  for (const auto& [key, value] : o.controls) {
    const rendercontrols::Control* c = rendercontrols::findControl(controls, key);
    if (!c) {
      std::string names;
      for (const rendercontrols::Control& k : controls) names += (names.empty() ? "" : ", ") + k.key;
      fail("unknown control \"" + key + "\" for " + reg.name + (names.empty() ? "" : "; controls: " + names) +
           " (render --list tells their ranges)");
    }
    rendercontrols::Range r;
    if (!rendercontrols::rangeOf(host.params()[(size_t)c->index], r)) fail("control \"" + key + "\" takes no value");
    char v[64];
    std::snprintf(v, sizeof v, "%g", value);
    if (!rendercontrols::inRange(r, value)) fail("--set " + key + "=" + v + " is outside the control's range: " + r.text);
    host.setControl(c->lookup, value);
  }
  host.setQuality(o.quality);

  // The output folder: refused before anything is rendered when it holds
  // files this tool did not write, is an input folder, or cannot be written.
  renderout::OutputFolder folder;
  {
    // prepare refuses an output folder that is one of these, so both clips' folders must be
    // listed.
    std::vector<std::string> inputs;
    if (!o.input.empty()) inputs.push_back(o.input);
    if (!o.incoming.empty()) inputs.push_back(o.incoming);
    std::string err;
    if (!folder.prepare(o.out, inputs, &err)) fail(err);
    if (folder.removed())
      std::fprintf(stderr, "render: removed %zu files of an earlier run from %s\n", folder.removed(), o.out.c_str());
    // The modules write their diagnostics log into the folder named by TEMP.
    if (!folder.expect(kLogName, &err)) fail(err);
    // Must be set before the first render, so that the modules' log lands where expect has
    // recorded it and where LogWatch reads it.
    os::setEnv("TEMP", folder.folder().c_str());
  }
  const std::string logPath = folder.path(kLogName);
  LogWatch log(logPath, os::folderOf(o.module));

  std::unique_ptr<renderclip::ClipReader> reader, incomingReader;
  if (!o.input.empty()) {
    // Cuts the list to the frames that will be rendered, so with --frames 10 the reader is given
    // 10 files even from a folder of 100. count is at most the list's length, so this never adds
    // empty names.
    input.files.resize((size_t)count);
    reader = std::make_unique<renderclip::ClipReader>(input.files);
    // The host asks for frame n through the first function and hands the frame back through the
    // second. Both hold a reference to the reader, not a share in it, so the reader must stay
    // alive while frames are rendered.
    host.setClip(count, [&r = *reader](int n) { return r.take(n); }, [&r = *reader](testhost::Frame&& f) { r.give(std::move(f)); });
  } else {
    host.setClip(count, [&o](int n) { return testhost::generatedFrame(n, o.width, o.height); });
  }
  if (transition) {
    if (!o.incoming.empty()) {
      incomingReader = std::make_unique<renderclip::ClipReader>(incoming.files);
      host.setIncomingClip((int)incoming.files.size(), [&r = *incomingReader](int n) { return r.take(n); },
                           [&r = *incomingReader](testhost::Frame&& f) { r.give(std::move(f)); });
      if ((int)incoming.files.size() < count)
        std::fprintf(stderr, "render: the incoming clip has %zu frames; the later ones show the outgoing clip alone\n",
                     incoming.files.size());
    } else if (o.input.empty()) {
      // As many generated incoming frames as outgoing ones, and of the same size, so this clip
      // cannot run out before the transition ends.
      host.setIncomingClip(count, [&o](int n) { return generatedIncoming(n, o.width, o.height); });
    } else {
      std::fprintf(stderr, "render: no --incoming clip: the transition runs over the outgoing clip alone\n");
    }
    const double fixed = o.completion;
    // A fixed --completion applies to every frame; otherwise it rises evenly. With 48 frames, t =
    // 0 gives 0, t = 1 about 2.1 and t = 47 gives 100. The clamp holds times outside the clip at
    // its ends, and a clip of one frame gets 0 instead of a division by zero.
    host.setCompletionAt([fixed, count](int t) {
      return fixed >= 0 ? fixed : count > 1 ? 100.0 * std::clamp(t, 0, count - 1) / (count - 1) : 0.0;
    });
  }

  // --depth wins; without it a generated clip is written at 8 bits and a folder's frames at the
  // depth they came in.
  const int depth = o.depth ? o.depth : (o.input.empty() ? 8 : input.bitDepth);
  renderout::ContactSheet sheet(count, width, height);
  renderout::FrameWriter writer(folder, sheet, depth, width, height);
  const bool terminal = os::isTerminal(stderr);
  // Stops at frame t, keeping the frames written before it.
  auto stop = [&](int t, const std::string& why) {
    std::string err;
    const int written = writer.finish(&err);
    if (terminal) std::fprintf(stderr, "\n");
    fail("frame " + std::to_string(t) + ": " + why + (err.empty() || err == why ? "" : "; " + err) + "; the " +
         std::to_string(written) + " frames written before it are in " + o.out + ", the modules' diagnostics log " +
         logPath);
  };

  // Sums the module's time over the frames only; set-up was done before and is not counted.
  double moduleSeconds = 0;
  const double t0 = os::nowSeconds();
  for (int t = 0; t < count; ++t) {
    testhost::Frame out = writer.spare();  // cleared
    out.order = testhost::Order::Argb;  // the output world's pixels as they stand, for the writer
    // Both clocks are read after spare(), so time spent in that call shows in the closing line's
    // totals but not in the frame's own line. The host's counter runs on from frame to frame,
    // hence the difference.
    const double wall0 = os::nowSeconds(), module0 = host.moduleSeconds();
    const PF_Err e = transition ? host.renderPlain(t, out) : host.renderSmart(t, out);
    const double moduleMs = (host.moduleSeconds() - module0) * 1000.0;
    moduleSeconds += moduleMs / 1000.0;
    log.poll();
    // Asked before the module's own result, so that an input frame that could not be read is
    // reported as such even if the render failed too. A reader is null when its clip is generated
    // or absent.
    for (renderclip::ClipReader* r : {reader.get(), incomingReader.get()})
      if (r && !r->error().empty()) stop(t, r->error());
    if (e) stop(t, "the render failed with error " + std::to_string(e));
    // The writer and the contact sheet were set up for this one size, so a frame of another size
    // must not reach them.
    if (out.width != width || out.height != height)
      stop(t, "the module gave no " + std::to_string(width) + "x" + std::to_string(height) + " picture");
    // The frame's pixels now belong to the writer; out must not be used after this.
    writer.push(t, std::move(out));
    // Frames are written in the background, so an error found here may come from an earlier frame
    // than t. Asking after each push ends the run early instead of rendering on with nowhere to
    // write.
    const std::string writeError = writer.error();
    if (!writeError.empty()) stop(t, writeError);
    // What is left of the frame's wall time once the module's part is taken off: 50 ms in all with
    // 42 ms in the module leaves 8 ms for the tool.
    const double toolMs = (os::nowSeconds() - wall0) * 1000.0 - moduleMs;
    std::fprintf(stderr,
                 terminal ? "\rrender: %s frame %d/%d, module %.1f ms, tool %.1f ms (%.1f s)"
                          : "render: %s frame %d/%d, module %.1f ms, tool %.1f ms (%.1f s)\n",
                 reg.name.c_str(), t + 1, count, moduleMs, toolMs, os::nowSeconds() - t0);
  }
  if (terminal) std::fprintf(stderr, "\n");
  // The contact sheet, encoded a row of thumbnails at a time as the render
  // went, is finished while the last frames are written, and written after them.
  writer.waitDrawn();
  std::string err, sheetErr;
  std::vector<uint8_t> png;
  // The result is only kept here and judged after finish, so that a frame that failed to write is
  // reported ahead of a trouble with the sheet.
  const bool sheetEncoded = sheet.png(png, &sheetErr);
  const int written = writer.finish(&err);
  // The count is compared as well, so a frame that went missing without an error message still
  // fails the run.
  if (!err.empty() || written != count) fail(err.empty() ? "not every frame was written" : err);
  // Written through the folder, so the sheet is recorded as the tool's own and a later run may
  // replace it. If encoding failed, the write is not tried and sheetErr still holds the encoder's
  // reason.
  if (!sheetEncoded || !folder.write("contact.png", png, &sheetErr)) fail(sheetErr);
  const double total = os::nowSeconds() - t0;
  // Averages over the whole run, the last writes and the sheet included. With 48 frames, 2.4 s in
  // the module and 3.6 s in all, it prints 50 ms for the module and 25 ms for the tool. The 1e-9
  // keeps the frame rate from dividing by zero.
  std::printf("render: %d frames of %s at %dx%d (%d bits) into %s: the module %.1f ms a frame, the tool %.1f ms a "
              "frame besides (reading, converting, writing); %.1f s in all (%.1f frames/s); contact sheet "
              "%s; the modules' diagnostics log %s\n",
              count, reg.name.c_str(), width, height, depth, o.out.c_str(), moduleSeconds * 1000.0 / count,
              (total - moduleSeconds) * 1000.0 / count, total, count / std::max(total, 1e-9),
              folder.path("contact.png").c_str(), logPath.c_str());
  return 0;
}
