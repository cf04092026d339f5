// The depth provider: content keys, the D16 files, luma depth, normalisation,
// smoothing and the fallback, on the CPU backend with a cache folder of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "looks/echolot/echolot.h"
#include "platform/os/os.h"
#include "runtime/backend.h"
#include "runtime/log.h"

using namespace lume;

namespace {

std::string testFolder(const std::string& name) {
  const std::string base = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  os::makeFolder(base);
  const std::string dir = base + "/echolot_" + name;
  os::makeFolder(dir);
  return dir;
}

void emptyFolder(const std::string& dir) {
  for (const os::FileEntry& e : os::listFiles(dir)) os::removeFile(dir + "/" + e.name);
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<float> cells(int w, int h, float shift) {
  std::vector<float> rgb((size_t)3 * w * h);
  for (int i = 0; i < w * h; ++i) {
    rgb[3 * (size_t)i] = std::fmod(0.13f * i + shift, 1.0f);
    rgb[3 * (size_t)i + 1] = std::fmod(0.07f * i, 1.0f);
    rgb[3 * (size_t)i + 2] = 0.5f;
  }
  return rgb;
}

}  // namespace

TEST(EcholotDepthKey, SourcesGridsModelsAndEveryCellReachTheKey) {
  const int w = 28, h = 14;
  const std::vector<float> rgb = cells(w, h, 0.0f);
  const uint64_t base = depthContentKey(rgb, w, h, 0, 1);
  EXPECT_NE(base, depthContentKey(rgb, w, h, 1, 1));
  EXPECT_NE(base, depthContentKey(rgb, w, h, 2, 1));
  EXPECT_NE(depthContentKey(rgb, w, h, 1, 1), depthContentKey(rgb, w, h, 2, 1));
  EXPECT_NE(base, depthContentKey(rgb, h, w, 0, 1));  // the grid size
  EXPECT_NE(base, depthContentKey(rgb, w, h, 0, 2));  // another model file
  EXPECT_EQ(depthContentKey(rgb, w, h, 1, 1), depthContentKey(rgb, w, h, 1, 2));  // luma keys ignore the model
  // A change in one column only, one that is not a multiple of 7 (the grid
  // width is a multiple of 14, so every row's cell i * 14 + 3 misses index
  // multiples of 7), changes the key.
  for (int column : {3, 5, 13}) {
    std::vector<float> other = rgb;
    for (int y = 0; y < h; ++y) other[3 * (size_t)(y * w + column)] = 0.99f - other[3 * (size_t)(y * w + column)];
    EXPECT_NE(depthContentKey(other, w, h, 1, 0), depthContentKey(rgb, w, h, 1, 0)) << column;
  }
  // A change below one 63rd of a level does not.
  std::vector<float> same = rgb;
  same[2] += 1e-4f;
  EXPECT_EQ(depthContentKey(same, w, h, 1, 0), depthContentKey(rgb, w, h, 1, 0));
}

TEST(EcholotDepthFile, SamplesThenDigestAndOnlyFilesThatPassTheirCheckAreRead) {
  const std::string dir = testFolder("d16");
  emptyFolder(dir);
  const std::string folder = dir + "/";
  const uint64_t key = 0x1234abcdULL;
  const std::vector<uint16_t> samples = {0, 1, 255, 256, 65535, 40000, 7};
  const std::string name = depthFileName(key);
  EXPECT_EQ(name, "000000001234abcd.d16");
  ASSERT_TRUE(writeDepthFile(folder, key, samples));
  // No temporary file is left; the file is the little-endian samples, then
  // the digest of the key and the samples, little-endian.
  ASSERT_EQ(os::listFiles(dir).size(), 1u);
  const std::string good = readBytes(folder + name);
  ASSERT_EQ(good.size(), 2 * samples.size() + kDepthDigestBytes);
  EXPECT_EQ((uint8_t)good[4], 255);
  EXPECT_EQ((uint8_t)good[6], 0);
  EXPECT_EQ((uint8_t)good[7], 1);
  uint64_t digest = 0;
  for (size_t k = 0; k < kDepthDigestBytes; ++k) digest |= (uint64_t)(uint8_t)good[2 * samples.size() + k] << (8 * k);
  EXPECT_EQ(digest, depthFileDigest(key, samples));

  std::string flipped = good;
  flipped[9] ^= 0x10;
  std::string random(good.size(), '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = (char)((i * 2654435761u) >> 13);
  struct Case {
    const char* what;
    std::string bytes;  // at the key's name; "-" for no file
    uint64_t readAs;
    DepthFileState state;
  } cases[] = {
      {"as written", good, key, DepthFileState::kGood},
      {"longer: what follows the digest is not read", good + "more bytes", key, DepthFileState::kGood},
      {"missing file", "-", key, DepthFileState::kMissing},
      {"short file", good.substr(0, 2 * samples.size() - 1), key, DepthFileState::kShort},
      {"samples without their digest", good.substr(0, 2 * samples.size()), key, DepthFileState::kUnverified},
      {"a cut digest", good.substr(0, good.size() - 1), key, DepthFileState::kUnverified},
      {"one bit of a sample changed", flipped, key, DepthFileState::kUnverified},
      {"random bytes of the right size", random, key, DepthFileState::kUnverified},
      {"another key's file", good, key + 1, DepthFileState::kUnverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::removeFile(folder + name);
    if (c.bytes != "-") writeBytes(folder + name, c.bytes);
    std::vector<uint16_t> got = {99};
    EXPECT_EQ(readDepthFile(folder + name, c.readAs, samples.size(), got), c.state);
    EXPECT_EQ(got, c.state == DepthFileState::kGood ? samples : std::vector<uint16_t>{99});
  }
  // What a killed writer leaves is its temporary file, never the map's name.
  const uint64_t killed = 0x55ULL;
  writeBytes(folder + depthFileName(killed) + ".999.1.tmp", "abc");
  std::vector<uint16_t> got;
  EXPECT_EQ(readDepthFile(folder + depthFileName(killed), killed, 1, got), DepthFileState::kMissing);
}

TEST(EcholotDepthFile, TheFolderIsTrimmedOldestWrittenFirst) {
  const std::string dir = testFolder("trim");
  emptyFolder(dir);
  const std::string folder = dir + "/";
  std::vector<uint16_t> samples(50, 7);  // 108 bytes each with the digest
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(writeDepthFile(folder, (uint64_t)i, samples));
    // Distinct modification times, oldest first.
    uint64_t size = 0;
    int64_t t = 0;
    ASSERT_TRUE(os::fileStamp(folder + depthFileName((uint64_t)i), size, t));
    while (true) {
      std::ofstream touch(folder + "probe.txt");
      touch << i;
      touch.close();
      int64_t now = 0;
      os::fileStamp(folder + "probe.txt", size, now);
      if (now > t) break;
    }
  }
  os::removeFile(folder + "probe.txt");
  trimDepthFolder(folder, 330);
  std::vector<uint16_t> got;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(readDepthFile(folder + depthFileName((uint64_t)i), (uint64_t)i, samples.size(), got) ==
                  DepthFileState::kGood,
              i >= 2)
        << i;
}

TEST(EcholotDepthMaps, LumaNormaliseAndSamples) {
  // Luma with bright or dark near, box-filtered: a flat grid stays flat.
  std::vector<float> rgb(3 * 14 * 14, 0.25f);
  for (float d : lumaDepth(rgb, 14, 14, 1)) ASSERT_NEAR(d, 0.25f, 1e-6f);
  for (float d : lumaDepth(rgb, 14, 14, 2)) ASSERT_NEAR(d, 0.75f, 1e-6f);

  // NaN values are cleaned before the ranks are taken: they become 0, not lo or hi.
  std::vector<float> raw(100);
  for (int i = 0; i < 100; ++i) raw[(size_t)i] = (float)i;
  for (int i = 0; i < 10; ++i) raw[(size_t)i * 10] = std::numeric_limits<float>::quiet_NaN();
  normaliseDepth(raw);
  for (float v : raw) {
    ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  }
  // Ranks 2 and 97 of {0 (x10), the other 90 values}: lo = 0, hi = 97.
  EXPECT_FLOAT_EQ(raw[97], 1.0f);
  EXPECT_FLOAT_EQ(raw[50 + 1], 51.0f / 97.0f);
  std::vector<float> flat(30, 4.0f);
  normaliseDepth(flat);
  for (float v : flat) EXPECT_EQ(v, 0.0f);

  struct {
    float d;
    uint16_t s;
  } quant[] = {{-1.0f, 0}, {0.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1.0f, 65535}, {2.0f, 65535},
               {0.5f, 32768}, {1.0f / 65535.0f, 1}};
  for (const auto& q : quant) EXPECT_EQ(depthSample(q.d), q.s) << q.d;
}

TEST(EcholotDepthMaps, GridSizes) {
  // Frames up to 4:1 get the base side across their short side and the long
  // side by their aspect, whatever their size in pixels.
  struct {
    int w, h, q, gw, gh;
  } cases[] = {{1920, 1080, 1, 644, 364}, {1920, 1080, 0, 924, 518}, {1080, 1920, 2, 252, 448},
               {480, 270, 0, 924, 518},   {640, 360, 0, 924, 518},   {640, 360, 1, 644, 364},
               {1, 1, 1, 364, 364},       {64, 36, 2, 448, 252},     {400, 100, 0, 2072, 518},
               {0, 0, 1, 364, 364}};
  for (const auto& c : cases) {
    int gw = 0, gh = 0;
    echolotGridSize(c.w, c.h, c.q, gw, gh);
    EXPECT_EQ(gw, c.gw) << c.w << "x" << c.h;
    EXPECT_EQ(gh, c.gh) << c.w << "x" << c.h;
  }
  // Thinner frames: at most the cells of a 4:1 grid, the frame's aspect kept
  // (square cells, to the steps of 14), both sides multiples of 14.
  struct {
    int w, h, q;
  } thin[] = {{401, 100, 0}, {1000, 30, 1}, {3, 40, 1}, {1, 1000, 0}, {1000, 1, 2}, {3, 4097, 0}, {4097, 3, 2}};
  for (const auto& c : thin) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const int base = c.q == 0 ? 518 : (c.q == 1 ? 364 : 252);
    int gw = 0, gh = 0;
    echolotGridSize(c.w, c.h, c.q, gw, gh);
    EXPECT_EQ(gw % 14, 0);
    EXPECT_EQ(gh % 14, 0);
    EXPECT_LE((int64_t)gw * gh, 4 * (int64_t)base * base);
    const int shortSide = std::min(gw, gh), longSide = std::max(gw, gh);
    EXPECT_GE(shortSide, 14);
    EXPECT_EQ(gw >= gh, c.w >= c.h);
    const double aspect = (double)std::max(c.w, c.h) / std::min(c.w, c.h);
    if (aspect * 14 * 14 <= 4.0 * base * base) {
      // The long side in cells is the short side times the aspect, rounded to 14.
      EXPECT_LE(std::fabs(longSide - shortSide * aspect), 7.0) << gw << "x" << gh;
      EXPECT_GT((int64_t)gw * gh, (int64_t)base * base) << "no smaller than needed";
    }
  }
}

namespace {

struct ProviderFixture : ::testing::Test {
  void SetUp() override {
    dir = testFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    os::setEnv("XDG_CACHE_HOME", dir.c_str());
    os::setEnv("ProgramData", (dir + "/no-models").c_str());
    os::setEnv("TEMP", dir.c_str());
    emptyFolder(dir + "/TandrellFX/depth");
    resetDepthCache();
    ctx.backend = cpuBackend();
    ctx.pool = poolFor(ctx.backend);
    ctx.width = 56;
    ctx.height = 28;
    frame = poolAlloc(ctx.pool, (size_t)ctx.width * ctx.height * 4);
    uint32_t* px = frame->as<uint32_t>();
    for (int y = 0; y < ctx.height; ++y)
      for (int x = 0; x < ctx.width; ++x)
        px[y * ctx.width + x] = packPixel((x % 9) / 8.0f, (y % 5) / 4.0f, ((x + y) % 3) / 2.0f, 1.0f);
    p = defaultParams(echolotDescriptor());
  }
  void TearDown() override { resetDepthCache(); }
  std::vector<float> depth(int gw = 28, int gh = 14) { return acquireDepth(ctx, p, frame, gw, gh); }
  size_t files() const { return os::listFiles(dir + "/TandrellFX/depth").size(); }

  std::string dir;
  Ctx ctx;
  DBufPtr frame;
  Params p;
};

}  // namespace

TEST_F(ProviderFixture, SmoothingRadii) {
  p.values[kEcDepthFrom] = 1;
  p.values[kEcDepthSmooth] = 0;
  const std::vector<float> plain = depth();
  struct {
    double smooth;
    int radius;
  } cases[] = {{0.1, 0}, {0.125, 1}, {0.4, 2}, {2.0, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.smooth);
    p.values[kEcDepthSmooth] = c.smooth;
    std::vector<float> expected = plain;
    boxFilterDepth(expected, 28, 14, c.radius);
    const std::vector<float> got = depth();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], expected[i], 1e-6f) << i;
    }
    if (c.radius > 0) {
      EXPECT_NE(got, plain);
    }
  }
  p.values[kEcInvertDepth] = 1;
  p.values[kEcDepthSmooth] = 0;
  const std::vector<float> inverted = depth();
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_FLOAT_EQ(inverted[i], 1.0f - plain[i]);
}

TEST_F(ProviderFixture, MapsAreCachedInMemoryAndOnDiskWithSixteenBitPrecision) {
  p.values[kEcDepthFrom] = 2;
  p.values[kEcDepthSmooth] = 0;
  const std::vector<float> fresh = depth();
  EXPECT_EQ(files(), 1u);
  const std::vector<float> again = depth();
  // Computed or found again, the map carries the caches' 16-bit precision.
  EXPECT_EQ(again, fresh);
  for (size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(fresh[i] * 65535.0f, std::round(fresh[i] * 65535.0f));
  // Another process: memory empty, the file serves the map.
  resetDepthCache();
  EXPECT_EQ(depth(), again);
  // A wrong-length file under the key's name is a miss, and a good file replaces it.
  const std::vector<os::FileEntry> list = os::listFiles(dir + "/TandrellFX/depth");
  ASSERT_EQ(list.size(), 1u);
  {
    std::ofstream cut(dir + "/TandrellFX/depth/" + list[0].name, std::ios::binary | std::ios::trunc);
    cut << "xy";
  }
  resetDepthCache();
  EXPECT_EQ(depth(), fresh);  // computed anew
  uint64_t size = 0;
  int64_t t = 0;
  ASSERT_TRUE(os::fileStamp(dir + "/TandrellFX/depth/" + list[0].name, size, t));
  EXPECT_EQ(size, 2u * 28 * 14 + kDepthDigestBytes);
}

// Files of other processes: a longer one is read for what it needs; one that
// fails its check (damaged, or written without the digest) is computed again,
// said once in the log, and rewritten.
TEST_F(ProviderFixture, LongerFilesAreReadAndFilesThatFailTheirCheckAreComputedAgain) {
  p.values[kEcDepthFrom] = 1;
  p.values[kEcDepthSmooth] = 0;
  const std::vector<float> fresh = depth();
  const std::vector<os::FileEntry> list = os::listFiles(dir + "/TandrellFX/depth");
  ASSERT_EQ(list.size(), 1u);
  const std::string path = dir + "/TandrellFX/depth/" + list[0].name;
  const uint64_t key = std::stoull(list[0].name.substr(0, 16), nullptr, 16);
  const size_t n = 28 * 14;
  // A map no computation gives, so that a hit shows where it came from.
  const std::vector<uint16_t> stored(n, 12345);
  std::string bytes;
  for (uint16_t v : stored) bytes += {(char)(v & 0xff), (char)(v >> 8)};
  const uint64_t digest = depthFileDigest(key, stored);
  for (size_t k = 0; k < kDepthDigestBytes; ++k) bytes += (char)(digest >> (8 * k));
  std::string random(bytes.size(), '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = (char)((i * 2654435761u) >> 11);

  writeBytes(path, bytes + std::string(100, 'x'));
  resetDepthCache();
  const std::vector<float> longer = depth();
  for (float d : longer) ASSERT_EQ(d, 12345.0f / 65535.0f);
  EXPECT_EQ(readBytes(path).size(), bytes.size() + 100) << "a longer file is not rewritten";

  struct {
    const char* what;
    std::string bytes;
  } failing[] = {{"random bytes of the right size", random}, {"the samples without their digest", bytes.substr(0, 2 * n)}};
  for (const auto& f : failing) {
    SCOPED_TRACE(f.what);
    writeBytes(path, f.bytes);
    resetDepthCache();
    EXPECT_EQ(depth(), fresh);
    std::vector<uint16_t> back;
    EXPECT_EQ(readDepthFile(path, key, n, back), DepthFileState::kGood) << "rewritten with its digest";
    std::ifstream in(logPath());
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("ECHOLOT: depth file " + path + " failed its check, depth computed again"),
              std::string::npos);
  }
}

TEST_F(ProviderFixture, ModelFailureGivesLumaDepthUncachedAndLoggedOnce) {
  p.values[kEcDepthFrom] = 0;
  p.values[kEcInvertDepth] = 1;
  const std::vector<float> a = depth();
  const std::vector<float> b = depth();
  EXPECT_EQ(files(), 0u);
  p.values[kEcDepthFrom] = 1;
  const std::vector<float> luma = depth();
  ASSERT_EQ(a.size(), luma.size());
  EXPECT_EQ(a, luma);
  EXPECT_EQ(a, b);
  std::ifstream in(logPath());
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  size_t n = 0;
  for (size_t at = text.find("ECHOLOT: AI depth unavailable ("); at != std::string::npos;
       at = text.find("ECHOLOT: AI depth unavailable (", at + 1))
    ++n;
  EXPECT_EQ(n, 1u) << text;
}

TEST_F(ProviderFixture, WithoutACacheFolderMapsStayInMemory) {
  os::setEnv("XDG_CACHE_HOME", nullptr);
  const std::optional<std::string> home = os::getEnv("HOME");
  os::setEnv("HOME", nullptr);
  resetDepthCache();
  EXPECT_EQ(depthCacheDir(), "");
  p.values[kEcDepthFrom] = 1;
  const std::vector<float> a = depth();
  EXPECT_EQ(depth(), depth());
  EXPECT_EQ(a.size(), 28u * 14u);
  if (home) os::setEnv("HOME", home->c_str());
  os::setEnv("XDG_CACHE_HOME", dir.c_str());
}
