// The transition form of Premiere Pro's GPU filter with "TANDRELL_PR_SWAP"
// set to 1 before the first render of the process: the two input frames are
// exchanged.
#include "tests/premiere_host/transition_fixture.h"

namespace trtest {
namespace {

const bool kSwapSet = (os::setEnv("TANDRELL_PR_SWAP", "1x"), true);

class SwappedInputs : public PremiereTransition {
 protected:
  Picture renderAt(int64_t frame, const std::vector<PPixHand>& inputs) {
    PPixHand out = nullptr;
    EXPECT_EQ(host->render(1, PremiereHost::params(frame), inputs, out), 0) << frame;
    return out ? host->read(out) : Picture{};
  }
};

TEST_F(SwappedInputs, TheFirstInputIsTheIncomingClip) {
  (void)kSwapSet;
  ASSERT_EQ(host->create(1), 0);
  const Picture x = prhost::testPicture(kW, kH, 1), y = prhost::testPicture(kW, kH, 6);
  PPixHand first = host->newFrame(x, false), second = host->newFrame(y, true);
  struct Case {
    std::vector<PPixHand> inputs;
    int64_t frame;
    const Picture* shows;  // the outgoing clip at the start, the incoming one at the end
  } cases[] = {{{first, second}, 0, &y}, {{first, second}, kFrames, &x}, {{first}, 0, &x}};
  for (const Case& c : cases) EXPECT_LT(maxDiff(renderAt(c.frame, c.inputs), *c.shows), 2e-3f) << c.frame;
  EXPECT_EQ(lines(kName + ": Premiere frame node=1 inputs=2 outgoing=64x36 16f pitch=512 incoming=64x36 32f pitch=1024"),
            2u);
  EXPECT_EQ(lines(kName + ": Premiere frame node=1 inputs=1 outgoing=0x0 none pitch=0 incoming=64x36 32f pitch=1024"),
            1u);
}

}  // namespace
}  // namespace trtest
