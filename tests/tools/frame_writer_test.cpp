// The render tool's frame writer: each frame's file holds the frame's values,
// its thumbnail on the contact sheet is the mean of its block of the frame,
// and every spare frame it hands out to render into is cleared, at sizes from
// one pixel to rows so wide that a thumbnail's block spans several of the
// encoder's bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kernels/pixel.h"
#include "platform/os/os.h"
#include "testhost/test_host.h"
#include "tools/common/png_io.h"
#include "tools/render/frame_writer.h"
#include "tools/render/output_folder.h"

namespace {

constexpr auto mixed = lume::lowbias32;  // a well-spread hash

// The thumbnail of an ARGB frame as the sheet draws it: each pixel the mean
// of its block, summed channel by channel, pixel by pixel.
std::vector<float> thumbnail(const testhost::Frame& f, int tw, int th) {
  std::vector<float> t((size_t)tw * th * 3);
  for (int y = 0; y < th; ++y) {
    const int y0 = y * f.height / th, y1 = std::max((y + 1) * f.height / th, y0 + 1);
    for (int x = 0; x < tw; ++x) {
      const int x0 = x * f.width / tw, x1 = std::max((x + 1) * f.width / tw, x0 + 1);
      for (int c = 0; c < 3; ++c) {
        float acc = 0;
        for (int sy = y0; sy < y1; ++sy)
          for (int sx = x0; sx < x1; ++sx) acc += f.at(sx, sy)[1 + c];
        t[((size_t)y * tw + x) * 3 + c] = acc / (float)((y1 - y0) * (x1 - x0));
      }
    }
  }
  return t;
}

}  // namespace

TEST(FrameWriter, FilesThumbnailsAndClearedFramesAtEverySize) {
  const struct {
    int width, height, depth, frames;
  } cases[] = {{1, 1, 8, 1}, {7, 5, 16, 3}, {203, 67, 8, 40}, {16384, 12, 16, 16}};
  const std::string root = os::getEnv("TANDRELL_TEST_TMP").value_or("/tmp");
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << ", " << k.depth << " bits");
    const float top = k.depth == 16 ? 65535.0f : 255.0f;
    // Values on the depth's sample grid, so that the files give them back exactly.
    std::vector<testhost::Frame> frames;
    for (int n = 0; n < k.frames; ++n) {
      testhost::Frame f(k.width, k.height);
      f.order = testhost::Order::Argb;
      for (size_t i = 0; i < f.rgba.size(); ++i)
        f.rgba[i] = (float)(mixed((uint32_t)(i * 31 + (size_t)n)) % ((uint32_t)top + 1)) / top;
      frames.push_back(f);
    }
    const std::string dir = root + "/frame_writer_" + std::to_string(k.width) + "x" + std::to_string(k.height);
    std::filesystem::remove_all(dir);
    renderout::OutputFolder folder;
    std::string err;
    ASSERT_TRUE(folder.prepare(dir, {}, &err)) << err;
    renderout::ContactSheet sheet(k.frames, k.width, k.height);
    renderout::FrameWriter writer(folder, sheet, k.depth, k.width, k.height);
    // As the render does: each frame rendered into a spare one when there is one.
    for (int n = 0; n < k.frames; ++n) {
      testhost::Frame out = writer.spare();
      if (!out.rgba.empty()) {
        ASSERT_EQ(out.rgba.size(), frames[(size_t)n].rgba.size());
        ASSERT_TRUE(std::all_of(out.rgba.begin(), out.rgba.end(), [](float v) { return v == 0.0f; })) << "frame " << n;
        std::copy(frames[(size_t)n].rgba.begin(), frames[(size_t)n].rgba.end(), out.rgba.begin());
      } else {
        out = frames[(size_t)n];
      }
      writer.push(n, std::move(out));
    }
    writer.waitDrawn();
    ASSERT_EQ(writer.finish(&err), k.frames) << err;

    for (int n = 0; n < k.frames; ++n) {
      tools::FloatPicture back;
      back.alphaFirst = true;
      ASSERT_TRUE(tools::readPngFloat(folder.path(renderout::frameName(n)), back, &err)) << err;
      ASSERT_TRUE(back.rgba == frames[(size_t)n].rgba) << "frame " << n;
    }
    // Thumbnails a sixth of the frame (at least a pixel), in rows of up to
    // eight after a gap of 4 pixels; every frame has one here.
    const int tw = std::max(k.width / 6, 1), th = std::max(k.height / 6, 1), cols = std::min(8, k.frames);
    const testhost::Frame& s = sheet.picture();
    for (int n = 0; n < k.frames; ++n) {
      const std::vector<float> want = thumbnail(frames[(size_t)n], tw, th);
      const int ox = 4 + (n % cols) * (tw + 4), oy = 4 + (n / cols) * (th + 4);
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(s.at(ox + x, oy + y)[c], want[((size_t)y * tw + x) * 3 + c])
                << "frame " << n << " thumbnail pixel " << x << "," << y << " channel " << c;
    }
    // The sheet's file, encoded a row of thumbnails at a time: the sheet at 8 bits.
    std::vector<uint8_t> file;
    ASSERT_TRUE(sheet.png(file, &err)) << err;
    ASSERT_TRUE(tools::writeFile(folder.path("contact.png"), file, &err)) << err;
    tools::FloatPicture back;
    ASSERT_TRUE(tools::readPngFloat(folder.path("contact.png"), back, &err)) << err;
    ASSERT_EQ(back.width, s.width);
    ASSERT_EQ(back.height, s.height);
    EXPECT_TRUE(tools::fromFloatRgba(back.rgba.data(), back.width, back.height).rgba ==
                tools::fromFloatRgba(s.rgba.data(), s.width, s.height).rgba);
    // The frames made ready and those written come back, each cleared.
    const int ready = std::min(std::clamp((int)os::allowedCores(), 1, 8), 3);
    int spares = 0;
    for (testhost::Frame f = writer.spare(); !f.rgba.empty(); f = writer.spare(), ++spares) {
      EXPECT_EQ(f.width, k.width);
      EXPECT_EQ(f.height, k.height);
      EXPECT_EQ(f.order, testhost::Order::Argb);
      ASSERT_EQ(f.rgba.size(), (size_t)k.width * k.height * 4);
      EXPECT_TRUE(std::all_of(f.rgba.begin(), f.rgba.end(), [](float v) { return v == 0.0f; })) << "spare " << spares;
    }
    EXPECT_GE(spares, ready);
  }
}
