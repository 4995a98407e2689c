/*
 * Starts the kernel and takes one new pinhole view through creation, being made current,
 * evaluation and destruction, checking that the world origin lands at the centre of the screen.
 */
#include "view_test.h"

namespace {
using namespace viewtest;

TEST_F(ViewTest, Smoke) {
  EXPECT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u) << std::hex << kernel.start_status;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(flags_of(v), 0x80000000u);
  KtInt32 kind = -1;
  KiViewGetType(v, &kind, nullptr);
  EXPECT_EQ(kind, KI_VIEW_TYPE_PINHOLE);
  ASSERT_EQ(KiViewSet(v), 0u);
  EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
  auto s = screen_of(0, 0, 0);
  EXPECT_NEAR(s[0], 0.5, 1e-6);
  EXPECT_NEAR(s[1], 0.5, 1e-6);
  EXPECT_NEAR(s[2], 0.0, 1e-6);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}
}  // namespace
