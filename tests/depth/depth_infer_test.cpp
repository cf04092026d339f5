// Depth inference against the runtime's test double: the fixed-size DirectML
// sessions and their eviction, the one-time GPU-versus-CPU comparison, the
// way back to the CPU when DirectML starts failing, the output's shape and
// type, and every failing call of an estimate.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/depth/depth_case.h"

using namespace depthtest;

namespace {

// A case in DirectML mode on the test double; the CPU run is slow enough that
// the comparison keeps DirectML unless a row says otherwise.
struct DmlCase {
  DepthCase c;
  FakeControl fake;
  explicit DmlCase(const std::string& tag = "") : c(tag) {
    c.installModel(ModelAt::First);
    c.placeFake(c.dmlRuntime());
    fake = c.fake(c.dmlRuntime());
    fake.set("cpu_run_ms", 40);
  }
  bool estimate(int W, int H, std::string* error = nullptr) {
    std::vector<float> out;
    std::string e;
    const bool ok = c.probe().estimate(testPicture(W, H), W, H, out, &e);
    if (error) *error = e;
    if (ok && out.size() != (size_t)W * H) ADD_FAILURE() << "output of " << out.size() << " values";
    return ok;
  }
  // Sizes of the fixed-size sessions alive, in key order.
  std::vector<std::string> liveFixedSizes() const {
    std::map<std::string, std::string> sizeOf;  // session id -> size
    for (const auto& e : fake.eventLines()) {
      std::vector<std::string> m;
      if (matches(e, "create # dml #x# *", &m)) sizeOf[m[0]] = m[1] + "x" + m[2];
      if (matches(e, "release #", &m)) sizeOf.erase(m[0]);
    }
    std::vector<std::pair<std::pair<int, int>, std::string>> keyed;
    for (const auto& kv : sizeOf) {
      const int w = std::stoi(kv.second), h = std::stoi(kv.second.substr(kv.second.find('x') + 1));
      keyed.push_back({{w, h}, kv.second});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
  }
  // The session id of the last run.
  std::string lastRunSession() const {
    std::string id;
    for (const auto& e : fake.eventLines()) {
      std::vector<std::string> m;
      if (matches(e, "run # *", &m)) id = m[0];
    }
    return id;
  }
};

}  // namespace

TEST(DepthFixedSessions, SevenGrowingSizesKeepTheSixLargestThenASmallOneGoesFirst) {
  DmlCase d;
  const std::pair<int, int> sizes[] = {{14, 14}, {28, 14}, {28, 28}, {42, 28}, {56, 42}, {70, 56}, {84, 70}};
  for (const auto& s : sizes) ASSERT_TRUE(d.estimate(s.first, s.second));
  EXPECT_EQ(d.liveFixedSizes(), (std::vector<std::string>{"28x14", "28x28", "42x28", "56x42", "70x56", "84x70"}));
  // Smaller than every kept key: the smallest kept goes, the new one comes in...
  ASSERT_TRUE(d.estimate(7, 7));
  EXPECT_EQ(d.liveFixedSizes(), (std::vector<std::string>{"7x7", "28x28", "42x28", "56x42", "70x56", "84x70"}));
  // ...and is the first to go at the next new size.
  ASSERT_TRUE(d.estimate(98, 84));
  EXPECT_EQ(d.liveFixedSizes(), (std::vector<std::string>{"28x28", "42x28", "56x42", "70x56", "84x70", "98x84"}));
  // A kept size runs on its own session (the double refuses any other size on it) and builds nothing.
  const int built = d.fake.calls("CreateSession:dml");
  ASSERT_TRUE(d.estimate(42, 28));
  EXPECT_EQ(d.fake.calls("CreateSession:dml"), built);
  EXPECT_EQ(d.c.logLinesStarting("ECHOLOT: DirectML fixed-size session").size(), 9u);
  const std::string ready = "ECHOLOT: DirectML fixed-size session #x# ready (# ms)";
  for (const auto& line : d.c.logLinesStarting("ECHOLOT: DirectML fixed-size session"))
    EXPECT_TRUE(matches(line, ready)) << line;
  EXPECT_EQ(d.fake.leaked(), 0);
}

// A size whose session fails to build is logged once, runs on the primary
// session and is never tried again.
TEST(DepthFixedSessions, FailedSizes) {
  struct Row {
    const char* call;  // fails once, while the fixed-size session is built
    const char* line;  // the log line ('#' for digits; empty: none)
  };
  const Row rows[] = {
      {"CreateSession:dml", "ECHOLOT: DirectML fixed-size session 28x14 failed (# ms): CreateSession:dml failed (fake)"},
      {"AddFreeDimensionOverrideByName:height",
       "ECHOLOT: DirectML fixed-size session 28x14 failed (0 ms): AddFreeDimensionOverrideByName:height failed (fake)"},
      {"SessionOptionsAppendExecutionProvider:export",
       "ECHOLOT: DirectML fixed-size session 28x14 failed (0 ms): OrtSessionOptionsAppendExecutionProvider_DML failed "
       "(fake)"},
      {"CreateSessionOptions", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    DmlCase d(row.call);
    ASSERT_TRUE(d.estimate(14, 14));  // the comparison is behind us
    const std::string primary = "1";
    if (std::string(row.call) == "SessionOptionsAppendExecutionProvider:export") {
      d.fake.failOnce("SessionOptionsAppendExecutionProvider");
      d.fake.failOnce("OrtSessionOptionsAppendExecutionProvider_DML");
    } else {
      d.fake.failOnce(row.call);
    }
    std::string error;
    ASSERT_TRUE(d.estimate(28, 14, &error)) << error;
    EXPECT_EQ(d.lastRunSession(), primary);
    const int built = d.fake.calls("CreateSessionOptions");
    ASSERT_TRUE(d.estimate(28, 14, &error)) << error;
    EXPECT_EQ(d.lastRunSession(), primary);
    EXPECT_EQ(d.fake.calls("CreateSessionOptions"), built) << "a failed size is not tried again";
    const auto lines = d.c.logLinesStarting("ECHOLOT: DirectML fixed-size session 28x14");
    if (*row.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(matches(lines[0], row.line)) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(d.liveFixedSizes(), std::vector<std::string>{"14x14"});
    EXPECT_EQ(d.fake.leaked(), 0);
  }
}

TEST(DepthFixedSessions, DynamicSwitchRunsEverySizeOnThePrimarySession) {
  DmlCase d;
  os::setEnv("TANDRELLFX_DEPTH_DYNAMIC", "");
  for (int w : {14, 28, 42}) {
    ASSERT_TRUE(d.estimate(w, 14));
    EXPECT_EQ(d.lastRunSession(), "1");
  }
  EXPECT_TRUE(d.c.logLinesStarting("ECHOLOT: DirectML fixed-size session").empty());
  EXPECT_TRUE(d.liveFixedSizes().empty());
  os::setEnv("TANDRELLFX_DEPTH_DYNAMIC", nullptr);
}

// The one-time comparison: its verdict, its log line, which sessions survive.
TEST(DepthComparison, Outcomes) {
  struct Row {
    const char* name;
    long long gpuMs, cpuMs;
    const char* fail;   // a run that fails once, or null
    bool keepsGpu;
    const char* gpuText;  // the GPU time as the line shows it, or null for any
  };
  const Row rows[] = {
      {"GPU faster", 0, 60, nullptr, true, nullptr},
      {"CPU faster", 60, 0, nullptr, false, nullptr},
      {"first GPU run fails", 0, 60, "Run:dml", false, "1000000000"},
      {"CPU run fails", 60, 0, "Run:cpu", true, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DmlCase d(row.name);
    d.fake.set("gpu_run_ms", row.gpuMs);
    d.fake.set("cpu_run_ms", row.cpuMs);
    if (row.fail) d.fake.failOnce(row.fail);
    std::string error;
    ASSERT_TRUE(d.estimate(28, 14, &error)) << error;
    const auto lines = d.c.logLinesStarting("ECHOLOT: depth ");
    ASSERT_EQ(lines.size(), 1u);
    std::vector<std::string> m;
    ASSERT_TRUE(matches(lines[0], "ECHOLOT: depth 28x14 GPU # ms (first #) vs CPU # ms -> *", &m)) << lines[0];
    EXPECT_EQ(m[3], row.keepsGpu ? "GPU DirectML" : "CPU");
    if (row.gpuText) {
      EXPECT_EQ(m[0], row.gpuText);
    }
    EXPECT_EQ(d.c.probe().gpu(), row.keepsGpu);
    // Four runs: two on the GPU (one when the first fails), one on the CPU, one final.
    EXPECT_EQ(d.fake.calls("Run"), row.fail && std::string(row.fail) == "Run:dml" ? 3 : 4);
    // Later estimates compare nothing; they run on what the verdict kept.
    ASSERT_TRUE(d.estimate(42, 28, &error)) << error;
    EXPECT_EQ(d.c.logLinesStarting("ECHOLOT: depth ").size(), 1u);
    if (row.keepsGpu) {
      EXPECT_EQ(d.liveFixedSizes(), (std::vector<std::string>{"28x14", "42x28"}));
      EXPECT_EQ(d.fake.live("session"), 3) << "primary and two fixed; the CPU session is released";
    } else {
      EXPECT_TRUE(d.liveFixedSizes().empty());
      EXPECT_EQ(d.fake.live("session"), 1) << "only the CPU session is left";
      EXPECT_EQ(d.lastRunSession(), "2");
    }
    EXPECT_EQ(d.fake.leaked(), 0);
  }
}

// DirectML kept, then its runs fail for good (a lost device): the estimator
// carries on with a CPU session and says so once.
TEST(DepthComparison, DirectMLFailingLaterFallsBackToTheCpu) {
  DmlCase d;
  ASSERT_TRUE(d.estimate(28, 14));
  ASSERT_TRUE(d.c.probe().gpu());
  d.fake.failAlways("Run:dml");
  std::vector<float> out;
  std::string error;
  ASSERT_TRUE(d.c.probe().estimate(testPicture(28, 14), 28, 14, out, &error)) << error;
  EXPECT_EQ(out[27], 27.0f);  // the double's value at (0, 27)
  ASSERT_TRUE(d.estimate(42, 28, &error)) << error;
  ASSERT_TRUE(d.estimate(28, 14, &error)) << error;
  EXPECT_EQ(d.c.logLinesStarting("ECHOLOT: DirectML run failed"),
            std::vector<std::string>{"ECHOLOT: DirectML run failed (Run:dml failed (fake)), depth on the CPU"});
  EXPECT_FALSE(d.c.probe().gpu());
  EXPECT_TRUE(d.liveFixedSizes().empty());
  EXPECT_EQ(d.fake.live("session"), 1);
  EXPECT_TRUE(d.c.logLinesStarting("ECHOLOT: DirectML fixed-size session 42x28").empty());
  EXPECT_EQ(d.fake.leaked(), 0);
}

TEST(DepthComparison, DirectMLFailingWithoutACpuSessionToFallTo) {
  DmlCase d;
  ASSERT_TRUE(d.estimate(28, 14));
  d.fake.failAlways("Run:dml");
  d.fake.failAlways("CreateSession:cpu");
  std::string error;
  EXPECT_FALSE(d.estimate(28, 14, &error));
  EXPECT_EQ(error, "Run:dml failed (fake)");
  EXPECT_FALSE(d.estimate(28, 14, &error));
  EXPECT_EQ(error, "Run:dml failed (fake)");
  EXPECT_EQ(d.c.logLinesStarting("ECHOLOT: DirectML run failed"),
            std::vector<std::string>{"ECHOLOT: DirectML run failed (Run:dml failed (fake)), no CPU session "
                                     "(CreateSession:cpu failed (fake))"});
  EXPECT_EQ(d.fake.calls("CreateSession:cpu"), 2) << "the comparison's and one fallback attempt";
  EXPECT_EQ(d.fake.leaked(), 0);
}

// Output shapes and types on the CPU: accepted ones resample by nearest
// neighbour, the rest are refused with their text, and nothing leaks.
TEST(DepthOutput, ShapesAndTypes) {
  struct Row {
    const char* name;
    std::vector<long long> dims;  // -1 H, -2 W, -3 H / 2, -4 W / 2
    int type;
    int W, H;
    std::vector<float> expected;  // when accepted
    std::string error;            // when refused
  };
  const int F = ort::kElementFloat;
  const std::vector<Row> rows = {
      {"{1, H, W}", {1, -1, -2}, F, 3, 2, {0, 1, 2, 1000, 1001, 1002}, ""},
      {"{1, 1, H, W}", {1, 1, -1, -2}, F, 3, 2, {0, 1, 2, 1000, 1001, 1002}, ""},
      {"{H, W}", {-1, -2}, F, 2, 2, {0, 1, 1000, 1001}, ""},
      {"half size", {1, -3, -4}, F, 4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 1000, 1000, 1001, 1001, 1000, 1000, 1001, 1001}, ""},
      {"half of odd sizes", {1, -3, -4}, F, 5, 3, {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1}, ""},
      {"larger than the input", {1, 4, 6}, F, 3, 2, {0, 2, 4, 2000, 2002, 2004}, ""},
      {"half float", {1, -1, -2}, ort::kElementFloat16, 4, 4, {}, "unexpected depth output type (10, not float)"},
      {"double", {1, -1, -2}, ort::kElementDouble, 4, 4, {}, "unexpected depth output type (11, not float)"},
      {"one dimension", {16}, F, 4, 4, {}, "unexpected depth output"},
      {"no dimension", {}, F, 4, 4, {}, "unexpected depth output"},
      {"nine dimensions", {1, 1, 1, 1, 1, 1, 1, -1, -2}, F, 4, 4, {}, "unexpected depth output (9 dimensions)"},
      {"no rows", {1, 0, -2}, F, 4, 4, {}, "unexpected depth output (shape 1 x 0 x 4)"},
      {"no columns", {1, -1, 0}, F, 4, 4, {}, "unexpected depth output (shape 1 x 4 x 0)"},
      {"empty leading dimension", {0, -1, -2}, F, 4, 4, {}, "unexpected depth output (shape 0 x 4 x 4)"},
      {"rows of half a 1-row input", {1, -3, -2}, F, 4, 1, {}, "unexpected depth output (shape 1 x 0 x 4)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DepthCase c(row.name);
    c.installModel(ModelAt::First);
    c.placeFake(c.cpuRuntime());
    const FakeControl fake = c.fake(c.cpuRuntime());
    fake.shape(row.dims);
    fake.set("out_type", row.type);
    std::vector<float> out;
    std::string error;
    const bool ok = c.probe().estimate(testPicture(row.W, row.H), row.W, row.H, out, &error);
    EXPECT_EQ(ok, row.error.empty()) << error;
    if (ok) {
      EXPECT_EQ(out, row.expected);
    } else {
      EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(fake.leaked(), 0);
  }
}

// Each runtime call of an estimate failing once: the runtime's message, and
// every value, memory description and shape record made so far released.
TEST(DepthOutput, EachFailingCall) {
  for (const char* call : {"CreateCpuMemoryInfo", "CreateTensorWithDataAsOrtValue", "Run", "GetTensorTypeAndShape",
                           "GetTensorElementType", "GetDimensionsCount", "GetDimensions", "GetTensorMutableData"}) {
    SCOPED_TRACE(call);
    DepthCase c(call);
    c.installModel(ModelAt::First);
    c.placeFake(c.cpuRuntime());
    const FakeControl fake = c.fake(c.cpuRuntime());
    ASSERT_TRUE(c.probe().ensure(nullptr));
    fake.failOnce(call);
    std::vector<float> out;
    std::string error;
    EXPECT_FALSE(c.probe().estimate(testPicture(6, 4), 6, 4, out, &error));
    EXPECT_EQ(error, std::string(call) + " failed (fake)");
    EXPECT_EQ(fake.leaked(), 0);
    // The next estimate is unharmed.
    EXPECT_TRUE(c.probe().estimate(testPicture(6, 4), 6, 4, out, &error)) << error;
  }
}

TEST(DepthOutput, PicturesThatDoNotMatchTheirSize) {
  DepthCase c;
  c.installModel(ModelAt::First);
  c.placeFake(c.cpuRuntime());
  const FakeControl fake = c.fake(c.cpuRuntime());
  struct Row {
    int W, H;
    size_t values;
  };
  for (const Row& row : {Row{0, 4, 0}, Row{4, 0, 0}, Row{-2, -2, 12}, Row{4, 4, 47}, Row{4, 4, 49}, Row{1, 1, 0}}) {
    SCOPED_TRACE(std::to_string(row.W) + "x" + std::to_string(row.H) + " with " + std::to_string(row.values));
    std::vector<float> out;
    std::string error;
    EXPECT_FALSE(c.probe().estimate(std::vector<float>(row.values, 0.5f), row.W, row.H, out, &error));
    EXPECT_EQ(error.find("depth picture of"), 0u) << error;
  }
  EXPECT_EQ(fake.calls("Run"), 0);
  std::vector<float> out;
  std::string error;
  EXPECT_TRUE(c.probe().estimate(testPicture(1, 1), 1, 1, out, &error)) << error;
  EXPECT_EQ(out, std::vector<float>{0});
}
