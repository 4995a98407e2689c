// The generic light record: its defaults and the method table (the release of its
// shadow map is tested with the shadow maps).

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "kishader.h"

namespace {

class LightTest : public ::testing::Test {
 protected:
  // Constructed with the fixture and destroyed with it. gtest builds a new fixture object for each
  // test, so both tests begin with a fresh one.
  kitest::KernelUp up;
};

// The method-table test needs a recognisable non-null function. It stores this address and
// compares it with what the table hands back.
KtStatus release_map(KtGenericLight *l) {
  l->shadow_map = nullptr;
  l->flags |= 0x4000;  // seen by the test through the record
  return 0;
}

TEST_F(LightTest, ANewRecordHasTheDefaults) {
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(light->family, KI_LIGHT_FAMILY_AREA);
  EXPECT_EQ(light->shadows, 0);
  EXPECT_EQ(light->shadow_kind, KI_LIGHT_SHADOW_MAP);
  EXPECT_EQ(light->shadow_transparency, KI_LIGHT_SHADOW_TRANSPARENCY_MODULE);
  EXPECT_EQ(light->shadow_options, 0);
  EXPECT_EQ(light->fall_off, KI_LIGHT_FALL_OFF_NONE);
  EXPECT_EQ(light->shader_data, nullptr);
  EXPECT_EQ(light->shadow_map, nullptr);
  // The context points back into its own record, both to the light and to the embedded sample. A
  // bytewise copy of the record would therefore still point at the original.
  EXPECT_EQ(light->context.light, light);
  EXPECT_EQ(light->context.samples, &light->context.embedded_sample);
  EXPECT_EQ(KiLightGetMethod(light, KI_LIGHT_METHOD_APPEARANCE), nullptr);
  EXPECT_EQ(KiLightGenericLightDestroy(light), 0u);
  EXPECT_EQ(KiLightGenericLightDestroy(nullptr), 0u);
}

TEST_F(LightTest, MethodNumbersOutsideTheTableAreRefused) {
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  ASSERT_NE(light, nullptr);
  const KtFunc f = reinterpret_cast<KtFunc>(release_map);
  // 23 and 29 are the inner edges of the gap between the accepted 22 and 30, and 31 lies just past
  // 30, so an off-by-one range check fails here.
  for (KtNat32 bad : {23u, 29u, 31u}) {
    EXPECT_EQ(KiLightSetMethod(light, bad, f), 0x20000012u) << bad;
    EXPECT_EQ(KiLightGetMethod(light, bad), nullptr) << bad;
  }
  for (KtNat32 good : {0u, 22u, 30u}) {
    EXPECT_EQ(KiLightSetMethod(light, good, f), 0u) << good;
    EXPECT_EQ(KiLightGetMethod(light, good), f) << good;
  }
  EXPECT_EQ(KiLightGetMethod(light, 17), nullptr) << "a reserved slot stays empty";
  KiLightGenericLightDestroy(light);
}


}  // namespace
