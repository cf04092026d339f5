// One installed plug-in in a folder of its own, for the depth estimator's
// tests: a fresh copy of the probe library (the estimator with its own
// one-time load) in <case>/plugin, the depth model in <case>/Resources or under
// the ProgramData folder <case>/programdata, a runtime library (the test
// double or the real ONNX Runtime) beside the probe, and the log in <case>.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/os/os.h"
#include "platform/ort/ort_api.h"
#include "tests/depth/depth_probe.h"

namespace depthtest {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// The control API of one copy of the runtime's test double.
struct FakeControl {
  void (*fail)(const char* call, int skip, int count) = nullptr;
  void (*set)(const char* key, long long value) = nullptr;
  void (*output)(int rank, const long long* dims) = nullptr;
  int (*calls)(const char* call) = nullptr;
  int (*live)(const char* kind) = nullptr;
  int (*events)(char* buf, int size) = nullptr;

  void failAlways(const char* call) const { fail(call, 0, -1); }
  void failOnce(const char* call, int skip = 0) const { fail(call, skip, 1); }
  void shape(std::vector<long long> dims) const { output((int)dims.size(), dims.data()); }
  std::string eventText() const {
    const int n = events(nullptr, 0);
    std::string s((size_t)n + 1, '\0');
    events(s.data(), n + 1);
    s.resize((size_t)n);
    return s;
  }
  std::vector<std::string> eventLines() const {
    std::vector<std::string> lines;
    std::stringstream in(eventText());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Objects handed out and not given back, of every kind the estimator must release.
  int leaked() const { return live("status") + live("value") + live("info") + live("memory") + live("options") + live("name"); }
};

enum class ModelAt { Nowhere, First, Second, Both };

class DepthCase {
 public:
  explicit DepthCase(const std::string& tag = "") {
    static std::atomic<int> serial{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    name += '.';
    name += std::to_string(serial++);
    if (!tag.empty()) {
      name += '.';
      name += tag;
    }
    const auto base = os::getEnv("TANDRELL_TEST_TMP");
    root = (base && !base->empty() ? fs::path(*base) : fs::temp_directory_path() / "tandrell-test") / "depth" / name;
    fs::remove_all(root);
    plugin = root / "plugin";
    resources = root / "Resources";
    programData = root / "programdata";
    fs::create_directories(plugin);
    os::setEnv("TEMP", root.string().c_str());
    os::setEnv("ProgramData", programData.string().c_str());
    os::setEnv("TANDRELLFX_DEPTH_CPU", nullptr);
    os::setEnv("TANDRELLFX_DEPTH_DYNAMIC", nullptr);
  }

  fs::path root, plugin, resources, programData;

  fs::path firstModel() const { return resources / "depth_anything_v2_small.onnx"; }
  fs::path secondModel() const { return programData / "TandrellFX" / "models" / "depth_anything_v2_small.onnx"; }
  fs::path cpuRuntime() const { return plugin / ort::kCpuRuntimeName; }
  fs::path dmlRuntime() const { return plugin / ort::kDirectMLRuntimeName; }

  // The test model (or other bytes) at the model locations.
  void installModel(ModelAt at, const std::string& bytes = readFile(DEPTH_TEST_MODEL)) {
    if (at == ModelAt::First || at == ModelAt::Both) writeFile(firstModel(), bytes);
    if (at == ModelAt::Second || at == ModelAt::Both) writeFile(secondModel(), bytes);
  }
  // A copy of a library of the test double under a runtime's name.
  void placeFake(const fs::path& as, const char* library = ORT_FAKE_LIB) {
    fs::copy_file(library, as, fs::copy_options::overwrite_existing);
  }
#ifdef ORT_RUNTIME_LIB
  // The real runtime under a runtime's name (a link: one runtime per process).
  void placeRuntime(const fs::path& as) { fs::create_symlink(ORT_RUNTIME_LIB, as); }
#endif

  // The probe copy of this case, loaded on first use.
  const DepthProbe& probe() {
    if (!probe_) {
      const fs::path copy = plugin / "TandrellFX_probe.so";
      fs::copy_file(DEPTH_PROBE_LIB, copy, fs::copy_options::overwrite_existing);
      void* lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib) throw std::runtime_error(std::string("probe did not load: ") + dlerror());
      auto fn = reinterpret_cast<DepthProbeFn>(dlsym(lib, "depth_probe"));
      if (!fn) throw std::runtime_error("probe has no depth_probe");
      probe_ = fn();
    }
    return *probe_;
  }

  // The control API of the test double placed at `as` (the same library the estimator loads).
  FakeControl fake(const fs::path& as) const {
    void* lib = dlopen(as.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error("test double did not load: " + as.string());
    FakeControl c;
    auto get = [&](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
      if (!slot) throw std::runtime_error(std::string("test double lacks ") + name);
    };
    get(c.fail, "ortfake_fail");
    get(c.set, "ortfake_set");
    get(c.output, "ortfake_output");
    get(c.calls, "ortfake_calls");
    get(c.live, "ortfake_live");
    get(c.events, "ortfake_events");
    return c;
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    std::stringstream in(readFile(root / "TandrellFX_log.txt"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Log lines that begin with the prefix.
  std::vector<std::string> logLinesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : logLines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

 private:
  const DepthProbe* probe_ = nullptr;
};

// Matches a text against a pattern in which '#' stands for one or more digits
// and '*' for any text (possibly empty); every other character stands for
// itself. The texts that '#' and '*' stood for go to `fields`, in order.
inline bool matchFields(const char* text, const char* pattern, std::vector<std::string>* fields) {
  if (!*pattern) return !*text;
  if (*pattern == '#' || *pattern == '*') {
    const bool digits = *pattern == '#';
    size_t n = 0;
    if (digits)
      while (text[n] >= '0' && text[n] <= '9') ++n;
    else
      n = std::char_traits<char>::length(text);
    for (size_t take = n; take + 1 > (digits ? 1u : 0u); --take) {
      std::vector<std::string> rest;
      if (matchFields(text + take, pattern + 1, fields ? &rest : nullptr)) {
        if (fields) {
          fields->push_back(std::string(text, take));
          fields->insert(fields->end(), rest.begin(), rest.end());
        }
        return true;
      }
      if (take == 0) break;
    }
    return false;
  }
  return *text == *pattern && matchFields(text + 1, pattern + 1, fields);
}
inline bool matches(const std::string& text, const std::string& pattern, std::vector<std::string>* fields = nullptr) {
  if (fields) fields->clear();
  return matchFields(text.c_str(), pattern.c_str(), fields);
}

// A W x H picture with every value in 0..1 and neighbours that differ.
inline std::vector<float> testPicture(int W, int H) {
  std::vector<float> p((size_t)3 * W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c)
        p[3 * ((size_t)y * W + x) + c] = (float)((x * 37 + y * 91 + c * 53) % 101) / 100.0f;
  return p;
}

}  // namespace depthtest
