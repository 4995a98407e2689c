// The module's "radiosity" reflectance: made when the module starts (or at the first
// update after the shader is registered), held by control 0x60030 and given the
// solution's ambient estimate each time the solution is fetched; one the control is
// set to instead gets it, and the module's own goes at the end.

#include <gtest/gtest.h>

#include "ki_shader_instance.h"
#include "rp_lit_box.h"

namespace {

KtShader *reflectance_control() {
  return static_cast<KtShader *>(rptest::get(KI_CONTROL_RADIOS_REFLECTANCE).value.ptr);
}

KtColour ambient_of(KtShader *s) {
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(s, "ambient", &v), 0u);
  return v.value.colour;
}

class Reflectance : public rptest::LitBox {};

TEST_F(Reflectance, TheSolutionHandsItsAmbientEstimateToTheRadiosityReflectance) {
  KtShader *r = reflectance_control();
  ASSERT_NE(r, nullptr) << "made when the module started";
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  ASSERT_EQ(KiShaderEnquire(r, &class_id, &name, &count, &names), 0u);
  EXPECT_EQ(class_id, KI_SHADER_CLASS_REFLECTANCE);
  EXPECT_STREQ(name, "radiosity");

  point_light({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_AMBIENT, rptest::boolean(1)), 0u);
  ASSERT_EQ(solve(2) & KI_STATUS_FAIL, 0u);
  ASSERT_NE(KiRadiosityGetSolution(), nullptr);
  const KtColour estimate = rptest::get(KI_CONTROL_RADIOS_AMBIENT_RADIOSITY).value.colour;
  EXPECT_GT(estimate.r + estimate.g + estimate.b, 0.0f) << "light is still unshot after two steps";
  const KtColour a = ambient_of(r);
  EXPECT_EQ(a.r, estimate.r);
  EXPECT_EQ(a.g, estimate.g);
  EXPECT_EQ(a.b, estimate.b);

  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_AMBIENT, rptest::boolean(0)), 0u);
  ASSERT_NE(KiRadiosityGetSolution(), nullptr);
  const KtColour off = ambient_of(r);
  EXPECT_EQ(off.r + off.g + off.b, 0.0f) << "ambient off: black";

  // A reflectance of the caller's takes the estimate instead; the module keeps its own
  // until it ends.
  KtShader *mine = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "radiosity");
  ASSERT_NE(mine, nullptr);
  shaders.push_back(mine);
  ASSERT_EQ(rptest::set(KI_CONTROL_RADIOS_REFLECTANCE, ki::data_ptr(mine)), 0u);
  ASSERT_EQ(rptest::set(KI_CONTROL_RAD_AMBIENT, rptest::boolean(1)), 0u);
  KiRadiosityGetSolution();
  EXPECT_EQ(ambient_of(mine).r, estimate.r);
  EXPECT_EQ(state().scene.reflectance, r);
  EXPECT_EQ(ambient_of(r).r, 0.0f) << "the module's own is left as it was";
}

TEST(RadiosityReflectance, IsMadeAtTheFirstUpdateOnceTheShaderIsRegistered) {
  {
    rptest::Kernel without_shaders;
    ASSERT_EQ(without_shaders.start_status & KI_STATUS_FAIL, 0u);
    EXPECT_EQ(reflectance_control(), nullptr) << "no \"radiosity\" prototype in this kernel";
  }
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryRadiosity);
  // The built-in shaders are registered after the module started.
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryInterfaces);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  KtShader *r = reflectance_control();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(KiShaderGetShaderPrototype(r), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "radiosity"));
}

}  // namespace
