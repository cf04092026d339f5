// The one-time load of the depth model against the runtime's test double: the
// error texts, the DirectML-to-CPU fallbacks with their log lines, and a failed
// load staying failed for the process.
#include <gtest/gtest.h>

#include <functional>

#include "depth/depth_model.h"
#include "tests/depth/depth_case.h"

using namespace depthtest;

namespace {

const std::string kCpuName = ort::kCpuRuntimeName;

std::string readyLineCpu() {
  return "ECHOLOT: AI depth ready (pixel_values -> predicted_depth, " +
         std::to_string(lume::depthThreadCount(os::hardwareThreads())) + " threads)";
}
const char* const kReadyLineGpu = "ECHOLOT: AI depth ready (pixel_values -> predicted_depth, GPU DirectML)";

}  // namespace

// Every way the load fails, with the text callers get; each failure is final.
TEST(DepthLoad, ErrorTextsAndTheyStayFinal) {
  struct Row {
    const char* name;
    std::function<void(DepthCase&)> setup;  // before the first estimate
    std::string error;
  };
  const std::vector<Row> rows = {
      {"no model", [](DepthCase& c) { c.placeFake(c.cpuRuntime()); }, "depth model not installed"},
      {"no runtime", [](DepthCase& c) { c.installModel(ModelAt::First); }, kCpuName + " not found"},
      {"not a runtime",
       [](DepthCase& c) {
         c.installModel(ModelAt::First);
         writeFile(c.cpuRuntime(), "not a library");
       },
       kCpuName + " is not a library"},
      {"truncated runtime",
       [](DepthCase& c) {
         c.installModel(ModelAt::First);
         const std::string lib = readFile(ORT_FAKE_LIB);
         writeFile(c.cpuRuntime(), lib.substr(0, lib.size() / 2));
       },
       kCpuName + " is truncated (" + std::to_string(readFile(ORT_FAKE_LIB).size() / 2) + " of " +
           std::to_string(readFile(ORT_FAKE_LIB).size()) + " bytes)"},
      {"no entry point",
       [](DepthCase& c) {
         c.installModel(ModelAt::First);
         c.placeFake(c.cpuRuntime(), ORT_FAKE_NOENTRY_LIB);
       },
       "OrtGetApiBase missing"},
      {"API 19",
       [](DepthCase& c) {
         c.installModel(ModelAt::First);
         c.placeFake(c.cpuRuntime());
         c.fake(c.cpuRuntime()).set("api_version", 19);
       },
       "onnxruntime too old"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DepthCase c(row.name);
    row.setup(c);
    std::string error;
    EXPECT_FALSE(c.probe().ensure(&error));
    EXPECT_EQ(error, row.error);
    // Whatever is installed afterwards, the process keeps its verdict.
    c.installModel(ModelAt::Both);
    if (!fs::exists(c.cpuRuntime())) c.placeFake(c.cpuRuntime());
    std::vector<float> out;
    error.clear();
    EXPECT_FALSE(c.probe().estimate(testPicture(4, 4), 4, 4, out, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_FALSE(c.probe().ensure(nullptr));  // no error text asked for
  }
}

// Each runtime call of the load failing once: fatal ones end the load with the
// runtime's message; the thread count, the optimisation level and freeing a
// name only leave their message in the state.
TEST(DepthLoad, EachFailingCall) {
  struct Row {
    const char* call;
    bool loads;
  };
  const Row rows[] = {
      {"CreateEnv", false},           {"CreateSessionOptions", false},
      {"CreateSession", false},       {"GetAllocatorWithDefaultOptions", false},
      {"SessionGetInputName", false}, {"SessionGetOutputName", false},
      {"SetIntraOpNumThreads", true}, {"SetSessionGraphOptimizationLevel", true},
      {"AllocatorFree", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    DepthCase c(row.call);
    c.installModel(ModelAt::First);
    c.placeFake(c.cpuRuntime());
    const FakeControl fake = c.fake(c.cpuRuntime());
    fake.failOnce(row.call);
    std::string error;
    const bool ok = c.probe().ensure(&error);
    EXPECT_EQ(ok, row.loads);
    const std::string message = std::string(row.call) + " failed (fake)";
    if (row.loads) {
      EXPECT_EQ(c.probe().stateError(), message);  // kept, never shown
      EXPECT_EQ(c.logLinesStarting("ECHOLOT: AI depth ready"), std::vector<std::string>{readyLineCpu()});
      std::vector<float> out;
      EXPECT_TRUE(c.probe().estimate(testPicture(6, 4), 6, 4, out, &error)) << error;
    } else {
      EXPECT_EQ(error, message);
      EXPECT_TRUE(c.logLinesStarting("ECHOLOT: AI depth ready").empty());
    }
    EXPECT_EQ(fake.live("status"), 0) << "every failed call's status is released";
    EXPECT_EQ(fake.live("options"), 0);
    EXPECT_EQ(fake.live("name"), row.call == std::string("AllocatorFree") ? 1 : 0);
  }
}

// Which runtime loads and in which mode the load ends, with the log lines of each fallback.
TEST(DepthLoad, DirectMLAndItsFallbacks) {
  struct Row {
    const char* name;
    std::function<void(DepthCase&)> setup;
    bool gpu;
    std::vector<std::string> lines;  // the log, in order (the ready line last)
    bool cpuRuntimeUsed;
  };
  auto fakeDml = [](DepthCase& c, const char* lib = ORT_FAKE_LIB) {
    c.placeFake(c.cpuRuntime());
    c.placeFake(c.dmlRuntime(), lib);
  };
  const std::vector<Row> rows = {
      {"DirectML by name", [&](DepthCase& c) { fakeDml(c); }, true, {kReadyLineGpu}, false},
      {"DirectML by its export",
       [&](DepthCase& c) {
         fakeDml(c);
         c.fake(c.dmlRuntime()).set("dml", 0);
       },
       true,
       {kReadyLineGpu},
       false},
      {"CPU asked for with an empty value",
       [&](DepthCase& c) {
         fakeDml(c);
         os::setEnv("TANDRELLFX_DEPTH_CPU", "");
       },
       false,
       {readyLineCpu()},
       true},
      {"no DirectML runtime file", [&](DepthCase& c) { c.placeFake(c.cpuRuntime()); }, false, {readyLineCpu()}, true},
      {"DirectML provider refused, export fails",
       [&](DepthCase& c) {
         fakeDml(c);
         c.fake(c.dmlRuntime()).set("dml", 0);
         c.fake(c.dmlRuntime()).failAlways("OrtSessionOptionsAppendExecutionProvider_DML");
       },
       false,
       {"ECHOLOT: DirectML not available (OrtSessionOptionsAppendExecutionProvider_DML failed (fake)), depth on the CPU",
        readyLineCpu()},
       false},
      {"DirectML provider refused, no export",
       [&](DepthCase& c) {
         fakeDml(c, ORT_FAKE_NODML_LIB);
         c.fake(c.dmlRuntime()).set("dml", 0);
       },
       false,
       {"ECHOLOT: DirectML not available (Unknown provider name (fake)), depth on the CPU", readyLineCpu()},
       false},
      {"DirectML session fails",
       [&](DepthCase& c) {
         fakeDml(c);
         c.fake(c.dmlRuntime()).failOnce("CreateSession:dml");
       },
       false,
       {"ECHOLOT: DirectML session failed (CreateSession:dml failed (fake)), depth on the CPU", readyLineCpu()},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DepthCase c(row.name);
    c.installModel(ModelAt::First);
    row.setup(c);
    std::string error;
    ASSERT_TRUE(c.probe().ensure(&error)) << error;
    EXPECT_EQ(c.probe().gpu(), row.gpu);
    EXPECT_EQ(c.logLinesStarting("ECHOLOT: "), row.lines);
    EXPECT_EQ(c.fake(c.cpuRuntime()).calls("CreateEnv"), row.cpuRuntimeUsed ? 1 : 0);
    if (fs::exists(c.dmlRuntime())) {
      EXPECT_EQ(c.fake(c.dmlRuntime()).calls("CreateEnv"), row.cpuRuntimeUsed ? 0 : 1);
    }
    const FakeControl used = c.fake(row.cpuRuntimeUsed ? c.cpuRuntime() : c.dmlRuntime());
    // DirectML mode keeps a CPU session for the comparison; CPU mode has one session.
    EXPECT_EQ(used.live("session"), row.gpu ? 2 : 1) << used.eventText();
    EXPECT_EQ(used.leaked(), 0);
  }
}

// A file under the DirectML name that is no whole library: never handed to
// the loader (which would map a cut file past its end and kill the process),
// said in the log, and the CPU runtime takes over.
TEST(DepthLoad, DirectMLRuntimeThatDoesNotLoad) {
  const std::string lib = readFile(ORT_FAKE_LIB);
  const std::string dmlName = ort::kDirectMLRuntimeName;
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } rows[] = {
      {"not a library", "not a library", dmlName + " is not a library"},
      {"truncated", lib.substr(0, lib.size() * 3 / 4),
       dmlName + " is truncated (" + std::to_string(lib.size() * 3 / 4) + " of " + std::to_string(lib.size()) +
           " bytes)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DepthCase c(row.what);
    c.installModel(ModelAt::First);
    c.placeFake(c.cpuRuntime());
    writeFile(c.dmlRuntime(), row.bytes);
    ASSERT_TRUE(c.probe().ensure(nullptr));
    EXPECT_EQ(c.logLinesStarting("ECHOLOT: "),
              (std::vector<std::string>{"ECHOLOT: DirectML runtime did not load (" + row.why + "), depth on the CPU",
                                        readyLineCpu()}));
    EXPECT_FALSE(c.probe().gpu());
  }
  // A whole library that the loader refuses (a program, here): the loader's own words.
  DepthCase c("refused");
  c.installModel(ModelAt::First);
  c.placeFake(c.cpuRuntime());
  writeFile(c.dmlRuntime(), readFile("/proc/self/exe"));
  ASSERT_TRUE(c.probe().ensure(nullptr));
  const auto lines = c.logLinesStarting("ECHOLOT: ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(matches(lines[0], "ECHOLOT: DirectML runtime did not load (*" + dmlName + "*), depth on the CPU"))
      << lines[0];
  EXPECT_EQ(lines[1], readyLineCpu());
}

// A DirectML session that fails and a CPU session that fails after it: the load fails.
TEST(DepthLoad, DirectMLSessionAndCpuRetryBothFail) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeFake(c.dmlRuntime());
  const FakeControl fake = c.fake(c.dmlRuntime());
  fake.failOnce("CreateSession:dml");
  fake.failOnce("CreateSession:cpu");
  std::string error;
  EXPECT_FALSE(c.probe().ensure(&error));
  EXPECT_EQ(error, "CreateSession:cpu failed (fake)");
  EXPECT_EQ(c.logLinesStarting("ECHOLOT: "),
            std::vector<std::string>{
                "ECHOLOT: DirectML session failed (CreateSession:dml failed (fake)), depth on the CPU"});
}

// The comparison's CPU session failing to build is not reported; DirectML stays, uncompared.
TEST(DepthLoad, ComparisonSessionMissing) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeFake(c.dmlRuntime());
  const FakeControl fake = c.fake(c.dmlRuntime());
  fake.failOnce("CreateSession:cpu");
  ASSERT_TRUE(c.probe().ensure(nullptr));
  EXPECT_TRUE(c.probe().gpu());
  EXPECT_EQ(c.logLinesStarting("ECHOLOT: "), std::vector<std::string>{kReadyLineGpu});
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(c.probe().estimate(testPicture(14, 14), 14, 14, out, &error)) << error;
  EXPECT_TRUE(c.logLinesStarting("ECHOLOT: depth ").empty()) << "no comparison without a CPU session";
  EXPECT_TRUE(c.probe().gpu());
}

// Options of the sessions the load makes: the thread rule on the CPU ones,
// memory patterns off and sequential runs on the DirectML one.
TEST(DepthLoad, SessionOptions) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeFake(c.dmlRuntime());
  ASSERT_TRUE(c.probe().ensure(nullptr));
  const std::string threads = std::to_string(lume::depthThreadCount(os::hardwareThreads()));
  EXPECT_EQ(c.fake(c.dmlRuntime()).eventLines(),
            (std::vector<std::string>{"create 1 dml threads " + threads + " level 99",
                                      "create 2 cpu threads " + threads + " level 99"}));
}

TEST(DepthLoad, ModuleDirectoryIsTheProbesFolder) {
  DepthCase c;
  EXPECT_EQ(fs::path(c.probe().moduleDirectory()), c.plugin);
}
