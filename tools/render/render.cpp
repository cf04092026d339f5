// Renders a clip through a built effect module, the way the host would, and
// writes the frames as PNG files plus a contact sheet.
//
//   render --module PATH [--preset NAME] [--set KEY=VALUE]... [--quality 0..4]
//          [--input FOLDER] [--frames N] [--out FOLDER]
//
// Without --input the clip is generated: 48 frames (2 s at 24 fps) of
// 960 x 540 with motion, colour and edges.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "runtime/look.h"
#include "testhost/test_host.h"
#include "tools/common/png_io.h"
#include "tools/render/looks_table.h"

namespace {

struct Options {
  std::string module, preset, input, out = "out/render";
  std::vector<std::pair<std::string, double>> controls;
  int frames = -1;
  int quality = 0;
};

[[noreturn]] void fail(const std::string& msg) {
  std::fprintf(stderr, "render: %s\n", msg.c_str());
  std::exit(2);
}

void usage() {
  std::fprintf(stderr,
               "usage: render --module PATH [--preset NAME] [--set KEY=VALUE]... [--quality 0..4]\n"
               "              [--input FOLDER] [--frames N] [--out FOLDER]\n");
  std::exit(2);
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
      char* end = nullptr;
      const double v = std::strtod(kv.c_str() + eq + 1, &end);
      if (!end || *end || end == kv.c_str() + eq + 1) fail("not a number in --set " + kv);
      o.controls.emplace_back(kv.substr(0, eq), v);
    } else if (a == "--quality") {
      o.quality = std::atoi(value().c_str());
    } else if (a == "--input") {
      o.input = value();
    } else if (a == "--frames") {
      o.frames = std::atoi(value().c_str());
    } else if (a == "--out") {
      o.out = value();
    } else if (a == "--help" || a == "-h") {
      usage();
    } else {
      fail("unknown option " + a);
    }
  }
  if (o.module.empty()) usage();
  return o;
}

testhost::Frame toFrame(const tools::Picture& p) {
  testhost::Frame f(p.width, p.height);
  for (size_t i = 0; i < f.rgba.size(); ++i) f.rgba[i] = (float)p.rgba[i] / 255.0f;
  return f;
}

std::vector<testhost::Frame> readClip(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fail("input \"" + folder + "\" is not a folder");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    if (e.is_regular_file() && ext == ".png") files.push_back(e.path().string());
  }
  if (ec) fail("cannot list input folder \"" + folder + "\": " + ec.message());
  std::sort(files.begin(), files.end());
  if (files.empty()) fail("no PNG frames in \"" + folder + "\"");
  std::vector<testhost::Frame> clip;
  for (const std::string& f : files) {
    tools::Picture p;
    std::string err;
    if (!tools::readPng(f, p, &err)) fail("cannot read input frame " + f + ": " + err);
    if (!clip.empty() && (p.width != clip[0].width || p.height != clip[0].height))
      fail("input frame " + f + " is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
           ", the clip is " + std::to_string(clip[0].width) + "x" + std::to_string(clip[0].height));
    clip.push_back(toFrame(p));
  }
  return clip;
}

void writeFrame(const std::string& path, const testhost::Frame& f) {
  std::string err;
  if (!tools::writePng(path, tools::fromFloatRgba(f.rgba.data(), f.width, f.height), &err))
    fail("cannot write " + path + ": " + err);
}

// Thumbnails of every frame in rows of up to eight, each 1/6 of the frame.
testhost::Frame contactSheet(const std::vector<testhost::Frame>& frames) {
  const int cols = std::min<int>(8, (int)frames.size());
  const int rows = ((int)frames.size() + cols - 1) / cols;
  const int tw = std::max(frames[0].width / 6, 1), th = std::max(frames[0].height / 6, 1), gap = 4;
  testhost::Frame sheet(cols * (tw + gap) + gap, rows * (th + gap) + gap);
  for (size_t i = 0; i < sheet.rgba.size(); i += 4) {
    sheet.rgba[i] = sheet.rgba[i + 1] = sheet.rgba[i + 2] = 0.08f;
    sheet.rgba[i + 3] = 1.0f;
  }
  for (size_t n = 0; n < frames.size(); ++n) {
    const testhost::Frame& f = frames[n];
    const int ox = gap + (int)(n % cols) * (tw + gap), oy = gap + (int)(n / cols) * (th + gap);
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < tw; ++x) {
        float acc[4] = {0, 0, 0, 0};
        int cnt = 0;
        for (int sy = y * f.height / th; sy < std::max((y + 1) * f.height / th, y * f.height / th + 1); ++sy)
          for (int sx = x * f.width / tw; sx < std::max((x + 1) * f.width / tw, x * f.width / tw + 1); ++sx) {
            const float* p = f.at(std::min(sx, f.width - 1), std::min(sy, f.height - 1));
            for (int c = 0; c < 4; ++c) acc[c] += p[c];
            ++cnt;
          }
        float* d = sheet.at(ox + x, oy + y);
        for (int c = 0; c < 3; ++c) d[c] = acc[c] / (float)cnt;
        d[3] = 1.0f;
      }
  }
  return sheet;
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
  if (const lume::LookDescriptor* d = renderlooks::descriptorFor(word)) host->useDescriptor(*d);

  std::vector<testhost::Frame> clip;
  if (!o.input.empty()) {
    clip = readClip(o.input);
    if (o.frames > 0 && (size_t)o.frames < clip.size()) clip.resize((size_t)o.frames);
  } else {
    const int n = o.frames > 0 ? o.frames : 48;
    for (int i = 0; i < n; ++i) clip.push_back(testhost::generatedFrame(i, 960, 540));
  }
  host->setBitsPerChannel(32);
  host->setClip(clip);

  if (PF_Err e = host->globalSetup()) fail("GLOBAL_SETUP failed with error " + std::to_string(e));
  if (PF_Err e = host->paramsSetup()) fail("PARAMS_SETUP failed with error " + std::to_string(e));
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
    try {
      host->setControl(key, value);
    } catch (const std::invalid_argument&) {
      std::string names;
      if (const lume::LookDescriptor* d = renderlooks::descriptorFor(word))
        for (const lume::ParamSpec& p : d->params)
          if (host->findParam(p.key) >= 0) names += (names.empty() ? "" : ", ") + p.key;
      fail("unknown control \"" + key + "\" for " + reg.name + (names.empty() ? "" : "; controls: " + names));
    }
  }
  host->setQuality(std::clamp(o.quality, 0, 4));

  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (ec) fail("cannot make output folder " + o.out + ": " + ec.message());

  std::vector<testhost::Frame> rendered;
  const double t0 = os::nowSeconds();
  for (int t = 0; t < (int)clip.size(); ++t) {
    testhost::Frame out;
    if (PF_Err e = host->renderSmart(t, out)) fail("frame " + std::to_string(t) + ": render failed with error " + std::to_string(e));
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%04d.png", t);
    writeFrame(o.out + name, out);
    rendered.push_back(std::move(out));
    std::fprintf(stderr, "\rrender: %s frame %d/%zu (%.1f s)", reg.name.c_str(), t + 1, clip.size(),
                 os::nowSeconds() - t0);
  }
  std::fprintf(stderr, "\n");
  writeFrame(o.out + "/contact.png", contactSheet(rendered));
  std::printf("render: %zu frames of %s at %dx%d in %s (contact sheet %s/contact.png)\n", rendered.size(),
              reg.name.c_str(), clip[0].width, clip[0].height, o.out.c_str(), o.out.c_str());
  return 0;
}
