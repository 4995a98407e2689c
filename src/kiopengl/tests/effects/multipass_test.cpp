// Multipass objects and their pass tables, the scene passes of a frame without
// shadows, and the tone list's readiness.

#include <gtest/gtest.h>

#include <vector>

#include "gl_internal.h"
#include "gl_test.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "kimemman.h"
#include "kiopengl.h"

using namespace kiopengl;

namespace {

using Kernel = gltest::RendererKernel;

class Multipass : public ::testing::Test {
 protected:
  Kernel kernel_;
};

// The hooks are plain functions, so what they saw is kept in globals; a test clears what it is
// going to compare.
std::vector<KtNat32> g_passes;
int g_data = 0, g_destroyed = 0;
// The odd result 0x8 shows that the hook's own status comes back to the caller, as an empty pass
// gives 0. drop_data returns 0x4 for the same reason.
KtStatus begin(void *data, KtNat32 pass) {
  EXPECT_EQ(data, &g_data);
  g_passes.push_back(pass);
  return 0x8;
}
void *make_data() { return &g_data; }
KtStatus drop_data(void *data) {
  EXPECT_EQ(data, &g_data);
  ++g_destroyed;
  return 0x4;
}

TEST_F(Multipass, ALatePassGrowsTheTableWithEmptyPassesBefore) {
  g_passes.clear();
  GLMultipass *m = multipass_create(2, make_data, drop_data);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data, &g_data);
  // Pass 3 on a new object makes a table of four, with passes 0 to 2 empty.
  ASSERT_EQ(multipass_set_pass(m, 3, begin, nullptr), 0u);
  EXPECT_EQ(multipass_get_pass_count(m), 4u);
  EXPECT_EQ(multipass_get_type(m), 2);
  EXPECT_EQ(multipass_begin_pass(m, 1), 0u);
  EXPECT_EQ(multipass_begin_pass(m, 3), 0x8u);
  EXPECT_EQ(multipass_end_pass(m, 3), 0u);
  // Pass 4 equals the count and is refused, whereas an empty pass inside the table succeeds
  // without doing anything.
  EXPECT_EQ(multipass_begin_pass(m, 4), KI_STATUS_BAD_ARG);
  EXPECT_EQ(g_passes, std::vector<KtNat32>{3});
  ASSERT_EQ(multipass_set_pass(m, 1, begin, begin), 0u);  // within the table
  EXPECT_EQ(multipass_get_pass_count(m), 4u);
  // begin also serves as the end hook here, hence 0x8 again.
  EXPECT_EQ(multipass_end_pass(m, 1), 0x8u);
  g_destroyed = 0;
  EXPECT_EQ(multipass_destroy(m), 0x4u);
  EXPECT_EQ(g_destroyed, 1);
}

TEST_F(Multipass, NullObjectsAndObjectsWithoutHooks) {
  EXPECT_EQ(multipass_destroy(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(multipass_begin_pass(nullptr, 0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(multipass_end_pass(nullptr, 0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(multipass_get_pass_count(nullptr), 0u);
  EXPECT_EQ(multipass_get_type(nullptr), 0);
  GLMultipass *m = multipass_create(0, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data, nullptr);
  // This object's data is null, which begin would report as a failure, so the test also shows that
  // neither setting a pass nor destroying the object runs a pass hook.
  ASSERT_EQ(multipass_set_pass(m, 2, begin, begin), 0u);
  EXPECT_EQ(multipass_destroy(m), 0u);
}

TEST_F(Multipass, ATableThatCannotGrowLeavesTheObjectAsItWas) {
  GLMultipass *m = multipass_create(0, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(multipass_set_pass(m, 1, begin, nullptr), 0u);
  GLPass *table = m->passes;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  // The growth from two passes to six is made to fail. The status is kept and the fault disarmed
  // before any check, so that no later allocation is hit.
  const KtStatus s = multipass_set_pass(m, 5, nullptr, begin);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  EXPECT_EQ(m->count, 2u);
  // The old table must stay in place with its hooks, so the object can still be used and
  // destroyed.
  EXPECT_EQ(m->passes, table);
  EXPECT_EQ(m->passes[1].begin, begin);
  EXPECT_EQ(multipass_destroy(m), 0u);
}

TEST_F(Multipass, WithoutShadowsAFrameHasOneEmptyScenePass) {
  // Modes 0 and 1 both draw without shadows: one pass is counted though no multipass object
  // exists, and beginning and ending it succeed.
  for (KtNat32 mode : {0u, 1u}) {
    vars()->settings.shadow_mode = mode;
    EXPECT_EQ(KiOpenGLSceneGetNumPasses(), 1u) << mode;
    EXPECT_EQ(vars()->scene_multipass, nullptr);
    EXPECT_EQ(KiOpenGLSceneBeginPass(0), 0u);
    EXPECT_EQ(KiOpenGLSceneEndPass(0), 0u);
  }
  // The previous frame's passes go at the next question.
  vars()->scene_multipass = multipass_create(2, nullptr, nullptr);
  // The object put in by hand stands for a leftover; the count is made anew and does not come from
  // it.
  EXPECT_EQ(KiOpenGLSceneGetNumPasses(), 1u);
  EXPECT_EQ(vars()->scene_multipass, nullptr);
}

TEST_F(Multipass, OnlyBitOneOfAnInvalidationMakesTheToneListSetUpAgain) {
  vars()->tone_list_ready = true;
  EXPECT_EQ(KiOpenGLToneListInvalidate(nullptr, 0x2), 0u);
  EXPECT_TRUE(vars()->tone_list_ready);
  EXPECT_EQ(KiOpenGLToneListInvalidate(nullptr, 0x1), 0u);
  EXPECT_FALSE(vars()->tone_list_ready);
  EXPECT_EQ(autosetup_tone_list(nullptr, nullptr, nullptr), 0u);
}

}  // namespace
