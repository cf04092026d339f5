// The After Effects transition render with layers of the output's size: they
// are read in place, by the imports of the current frame and of the frames
// the look reads at other times, and by the export into the output world.
#include "tests/ae_glue/glue_test.h"
#include "tests/transition/transition_test.h"

namespace tandrell {
namespace {

TEST(TransitionRender, LayersOfTheOutputSizeMakeNoFloatCopies) {
  gluetest::freshTempDir("transition_render");
  constexpr int w = 96, h = 54;
  gluetest::CheckoutHost host(w, h, [](int index, int frame) { return index == 0 ? 0.2f + frame / 200.0f : 0.7f; });
  host.slider = 50;  // "Transition Completion": inside the dissolve, both clips in the crossfade
  const ScratchId floats[] = {kScratchTrOutgoing, kScratchTrIncoming, kScratchTrResult,
                              kScratchOutgoing,   kScratchIncoming,   kScratchFit};
  for (ScratchId id : floats) gluetest::releaseScratch(id);
  testLook() = lume::probeDescriptor();  // reads three frames back
  std::vector<PF_ParamDef*> params((size_t)transitionParamCount(), nullptr);
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  params[0] = &input;
  gluetest::TestWorld output(w, h, 4);
  host.in.current_time = 20;
  input.u.ld = host.world(0, 20).def;
  ASSERT_EQ(TrRender(&host.in, nullptr, params.data(), &output.def), PF_Err_NONE);
  EXPECT_EQ(host.worlds.count({2, 17}), 1u) << "the frames before were built from both layers";
  for (ScratchId id : floats) EXPECT_EQ(scratch(id).capacity(), 0u) << id;
  clearCaches();
}

}  // namespace
}  // namespace tandrell
