/*
 * Exercises the fetching of source frames through a fake clip that logs each request, so the tests
 * can check both the buffer returned and the exact times asked for. Results land in the context's
 * frames map under a key in thousandths of a frame, and a time already in the map does not reach
 * the callback again. The nearest search builds on this, stepping a whole frame at a time toward
 * the context's current time until it finds a buffer. Tests that need a current frame put it into
 * the map first. The last test turns to the state kept between renders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "runtime/ctx.h"

namespace {

// A clip that has frames at some times and records every time it is asked for.
struct Clip {
  // Lookup is by the exact double, so a request for 3.0004 would miss a frame added at 3.
  std::map<double, lume::DBufPtr> frames;
  std::vector<double> asked;

  lume::DBufPtr add(double t) {
    // The buffer is empty because the tests compare only which pointer comes back.
    auto b = std::make_shared<lume::DBuf>(nullptr, nullptr, 0);  // not pooled
    frames[t] = b;
    return b;
  }
  lume::FrameFn callback() {
    // The lambda holds this clip's address, so the clip must stay alive and in place for as long
    // as the callback may be called.
    return [this](double t) {
      asked.push_back(t);
      auto it = frames.find(t);
      return it == frames.end() ? lume::DBufPtr() : it->second;
    };
  }
};

struct FetchTest : ::testing::Test {
  Clip clip;
  lume::Ctx ctx;
  void SetUp() override {
    ctx.time = 10;
    ctx.frame = clip.callback();
  }
};

}  // namespace

TEST(FrameKey, RoundsToThousandthsOfAFrame) {
  EXPECT_EQ(lume::frameKey(12.0), 12000);
  EXPECT_EQ(lume::frameKey(12.0004), 12000);
  EXPECT_EQ(lume::frameKey(12.0006), 12001);
  EXPECT_EQ(lume::frameKey(-2.5), -2500);
}

TEST_F(FetchTest, EachTimeReachesTheCallbackOncePerRender) {
  const lume::DBufPtr f3 = clip.add(3);
  EXPECT_EQ(lume::fetchSourceFrame(ctx, 3), f3);
  EXPECT_EQ(lume::fetchSourceFrame(ctx, 3), f3);
  // 3.0004 scales to 3000.4 and rounds to key 3000, so the map answers. The clip itself has
  // nothing at that time.
  EXPECT_EQ(lume::fetchSourceFrame(ctx, 3.0004), f3) << "same key";
  EXPECT_EQ(lume::fetchSourceFrame(ctx, 4), nullptr);
  EXPECT_EQ(lume::fetchSourceFrame(ctx, 4), nullptr);
  EXPECT_EQ(clip.asked, (std::vector<double>{3, 4}));
  EXPECT_EQ(ctx.frames.size(), 2u) << "empty results are recorded too";
  EXPECT_EQ(ctx.frames.at(4000), nullptr);
}

TEST_F(FetchTest, CallbackFailuresPassThroughAndLeaveTheMap) {
  ctx.frame = [](double) -> lume::DBufPtr { throw std::bad_alloc(); };
  // A throw must leave no entry behind, since a recorded null would pass for a time without a
  // frame.
  EXPECT_THROW(lume::fetchSourceFrame(ctx, 2), std::bad_alloc);
  EXPECT_TRUE(ctx.frames.empty());
  ctx.frame = nullptr;
  EXPECT_THROW(lume::fetchSourceFrame(ctx, 2), std::bad_function_call);
}

TEST_F(FetchTest, NearestStepsUpTowardTheCurrentTime) {
  const lume::DBufPtr f9 = clip.add(9);
  clip.add(10);
  // Times 7 and 8 are empty and 9 has a frame, so the search stops there without asking for 10.
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 7), f9);
  EXPECT_EQ(clip.asked, (std::vector<double>{7, 8, 9}));
}

TEST_F(FetchTest, NearestStepsDownFromALaterTime) {
  const lume::DBufPtr f10 = clip.add(10);
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 14), f10);
  EXPECT_EQ(clip.asked, (std::vector<double>{14, 13, 12, 11, 10}));
}

TEST_F(FetchTest, NearestKeepsTheFractionOfItsTime) {
  ctx.time = 13;
  const lume::DBufPtr f13 = clip.add(13);
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 10.5), f13);
  // After 12.5 a full step would give 13.5, past the current time, so the last request is 13
  // itself.
  EXPECT_EQ(clip.asked, (std::vector<double>{10.5, 11.5, 12.5, 13}));
}

TEST_F(FetchTest, NearestAtTheCurrentTimeAsksOnce) {
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 10), nullptr);
  EXPECT_EQ(clip.asked, (std::vector<double>{10}));
}

TEST_F(FetchTest, NearestFallsBackToTheCurrentFrameOfTheMap) {
  const auto current = std::make_shared<lume::DBuf>(nullptr, nullptr, 0);
  ctx.frames[lume::frameKey(ctx.time)] = current;
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 7), current);
  EXPECT_EQ(clip.asked, (std::vector<double>{7, 8, 9})) << "the current time is not asked for";
  clip.asked.clear();
  // The first search recorded 8 and 9 as empty, so this one runs on the map alone and ends at the
  // same buffer.
  EXPECT_EQ(lume::fetchFrameNearest(ctx, 8), current) << "failed times are asked once per render";
  EXPECT_TRUE(clip.asked.empty());
}

TEST_F(FetchTest, NearestRejectsTimesThatAreNotNumbers) {
  const auto current = std::make_shared<lume::DBuf>(nullptr, nullptr, 0);
  ctx.frames[lume::frameKey(ctx.time)] = current;
  // Besides NaN and the infinities, the list has finite times whose keys do not fit: -1.0e17
  // frames is -1.0e20 thousandths, beyond a 64-bit integer.
  for (double t : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   1.0e300, -1.0e17})
    EXPECT_EQ(lume::fetchFrameNearest(ctx, t), current);
  EXPECT_TRUE(clip.asked.empty());
}

TEST_F(FetchTest, NearestWalkIsBounded) {
  const auto current = std::make_shared<lume::DBuf>(nullptr, nullptr, 0);
  ctx.frames[lume::frameKey(ctx.time)] = current;
  // Single steps would need about 1.0e12 requests here. The search has to give up early and still
  // return the current frame.
  EXPECT_EQ(lume::fetchFrameNearest(ctx, -1.0e12), current);
  EXPECT_LE(clip.asked.size(), 65537u);
}

TEST_F(FetchTest, NearestWalksTheWholeDistanceToTheClip) {
  // A frame grid reaches thousands of frames back; before the clip it finds the first frame.
  struct Case {
    double now, t;
  };
  // The third case takes 20001 requests, from -20000 to 0, which must stay within the bound on the
  // walk.
  for (const Case c : {Case{3000, -24}, Case{100, -3024}, Case{40, -20000}}) {
    Clip clip;
    for (int n = 0; n <= (int)c.now; ++n) clip.add(n);
    // The rounds share one context, so entries from the previous clip would otherwise answer for
    // this one. The callback is replaced too, as it points at the clip of its own round.
    ctx.frames.clear();
    ctx.time = c.now;
    ctx.frame = clip.callback();
    EXPECT_EQ(lume::fetchFrameNearest(ctx, c.t), clip.frames.at(0)) << c.now << " " << c.t;
    EXPECT_EQ(clip.asked.size(), (size_t)(1 - c.t)) << "every time from t to 0, once";
  }
}

TEST(StateStore, AnEntryRemovedBetweenRendersIsBuiltAfresh) {
  struct Melt {
    int frames = 0;
  };
  lume::StateStore store;
  lume::Ctx ctx;
  ctx.store = &store;
  lume::stateFor<Melt>(ctx, "melt").frames = 5;
  EXPECT_EQ(lume::stateFor<Melt>(ctx, "melt").frames, 5);
  store.erase("melt");
  EXPECT_EQ(lume::stateFor<Melt>(ctx, "melt").frames, 0);
  // The key stays in the store with a null pointer, which must count as missing.
  store["melt"].reset();  // an empty entry
  EXPECT_EQ(lume::stateFor<Melt>(ctx, "melt").frames, 0);
}
