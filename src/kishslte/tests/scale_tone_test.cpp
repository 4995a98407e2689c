// The "scale" tone: luminance scaled by the factor and 179/pi, clamped, chromaticity
// kept, the display encoding left to the driver; its inverse; and the automatic set-up
// when the set-up post-process cannot be made.

#include <cmath>

#include "kidriver.h"
#include "sl_test.h"

namespace sltest {
namespace {

// The library with a stand-in image-driver module that answers the gamma control.
struct WithDriver : kitest::KernelUp {
  WithDriver() {
    driver.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(0.001f);
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(driver.entry());
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  kitest::FakeModule &driver = kitest::make_fake(26, "kidriver");
  KtStatus start_status = 0;
};

class ScaleTone : public ::testing::Test {
 protected:
  void SetUp() override {
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "scale");
    ASSERT_NE(tone, nullptr);
  }
  void TearDown() override {
    if (tone) KiShaderDestroy(tone);
  }
  void set_factor(KtFloat f) {
    const _data v = ki::data_float(f);
    ASSERT_EQ(KiShaderSetArg(tone, "scale factor", &v), 0u);
  }
  KtColour shade(KtColour c) {
    EXPECT_EQ(KiShaderReset(tone), 0u);
    g->Co = c;
    EXPECT_EQ(KiShaderExecute(tone), 0u);
    return g->Co;
  }
  KtColour inverse(KtColour c) {
    g->Co = c;
    EXPECT_EQ(KiShaderInverse(tone), 0u);
    return g->Co;
  }
  static double luminance(const KtColour &c) { return 0.263 * c.r + 0.655 * c.g + 0.082 * c.b; }
  KtShaderData *data() { return static_cast<KtShaderData *>(tone->data); }

  Library lib;
  KtShaderGlobals *g = nullptr;
  KtShader *tone = nullptr;
};

TEST_F(ScaleTone, WithoutADriverTheGammaIsOne) {
  shade(KtColour{0.01f, 0.01f, 0.01f});
  EXPECT_FLOAT_EQ(data()->uniforms[1].value.flt, 1.0f);
}

TEST_F(ScaleTone, BlackPassesUnchangedBothWays) {
  EXPECT_EQ(shade(KtColour{0, 0, 0}).r, 0.0f);
  const KtColour back = inverse(KtColour{0, 0, 0});
  EXPECT_EQ(back.r + back.g + back.b, 0.0f);
}

TEST_F(ScaleTone, GreyMapsToItsScaledLuminanceAndBack) {
  const KtColour out = shade(KtColour{0.01f, 0.01f, 0.01f});
  EXPECT_NEAR(luminance(out), 0.5697747, 2e-3);
  // The grey's chromaticity: the three channels stay (nearly) equal.
  EXPECT_NEAR(out.r, out.g, 2e-3);
  EXPECT_NEAR(out.g, out.b, 2e-3);
  const KtColour back = inverse(out);
  for (KtFloat v : {back.r, back.g, back.b}) EXPECT_NEAR(v, 0.01f, 2e-4);
}

TEST_F(ScaleTone, ColoursBeyondTheRangeMapToLuminanceOne) {
  const KtColour a = shade(KtColour{0.3f, 0.2f, 0.1f});
  const KtColour b = shade(KtColour{3.0f, 2.0f, 1.0f});
  EXPECT_NEAR(luminance(a), 1.0, 2e-3);
  EXPECT_NEAR(a.r, b.r, 1e-5);
  EXPECT_NEAR(a.g, b.g, 1e-5);
  EXPECT_NEAR(a.b, b.b, 1e-5);
}

TEST_F(ScaleTone, TheFactorScalesAndItsReciprocalDrivesTheInverse) {
  set_factor(0.5f);
  const KtColour out = shade(KtColour{0.01f, 0.01f, 0.01f});
  EXPECT_NEAR(luminance(out), 0.5697747 / 2, 2e-3);
  EXPECT_FLOAT_EQ(data()->uniforms[0].value.flt, 2.0f);
  set_factor(0.0f);
  shade(KtColour{0, 0, 0});
  EXPECT_FLOAT_EQ(data()->uniforms[0].value.flt, 100000.0f);
}

TEST_F(ScaleTone, ASaturatedColourIsClippedKeepingItsMean) {
  // Pure blue converts back with a negative component.
  const KtColour out = shade(KtColour{0.0f, 0.0f, 0.01f});
  EXPECT_GE(out.r, 0.0f);
  EXPECT_GE(out.g, 0.0f);
  EXPECT_GE(out.b, 0.0f);
}

// The driver applies its gamma to the rows it is given (the plug-in's driver encodes
// them for the display): the tone leaves its colours linear, whatever gamma the driver
// answers, or every picture would be encoded twice; its inverse likewise.
TEST(ScaleToneGamma, TheDriversGammaIsLeftToTheDriver) {
  auto owner = std::make_unique<WithDriver>();
  WithDriver &kernel = *owner;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "scale");
  ASSERT_NE(tone, nullptr);
  auto *d = static_cast<KtShaderData *>(tone->data);
  for (const KtFloat gamma : {0.001f, 2.0f, 2.2f}) {
    SCOPED_TRACE(gamma);
    kernel.driver.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(gamma);
    const _data one = ki::data_float(1.0f);
    ASSERT_EQ(KiShaderSetArg(tone, "scale factor", &one), 0u);  // out of date: the reset runs the uniforms
    ASSERT_EQ(KiShaderReset(tone), 0u);
    EXPECT_FLOAT_EQ(d->uniforms[1].value.flt, 1.0f);
    g->Co = KtColour{0.001f, 0.001f, 0.001f};
    KiShaderExecute(tone);
    const KtColour toned = g->Co;
    EXPECT_NEAR(0.263 * toned.r + 0.655 * toned.g + 0.082 * toned.b, 0.05697747, 2e-4) << "linear";
    ASSERT_EQ(KiShaderInverse(tone), 0u);
    for (KtFloat v : {g->Co.r, g->Co.g, g->Co.b}) EXPECT_NEAR(v, 0.001f, 2e-5) << "back where it came from";
  }
  KiShaderDestroy(tone);
  owner.reset();
  kitest::reset_fakes();  // after the kernel is down: it still names the module
}

// A set-up shader that cannot be made is handed on all the same: its own set-up
// refuses it, and the factor stays. One that is made but finds no buffer to measure
// (there is no view here) leaves the factor too.
TEST_F(ScaleTone, AnAutomaticSetUpThatMeasuresNothingKeepsTheFactor) {
  set_factor(0.25f);
  ASSERT_EQ(KiShaderReset(tone), 0u);
  KiShaderAutoSetup(tone, nullptr);
  EXPECT_FALSE(lib.capture->has(1160)) << "\"tone contrast scale\" is made";
  EXPECT_FLOAT_EQ(data()->args[0].value.flt, 0.25f);

  const _data unknown = ki::data_string("no such post-process");
  ASSERT_EQ(KiShaderSetArg(tone, "auto setup shader name", &unknown), 0u);
  lib.capture->clear();
  KiShaderAutoSetup(tone, nullptr);
  EXPECT_TRUE(lib.capture->has(242)) << "the set-up shader could not be made";
  EXPECT_TRUE(lib.capture->has(1160)) << "and was handed on to its set-up";
  EXPECT_FALSE(lib.capture->has(244)) << "nothing made, nothing destroyed";
  EXPECT_FLOAT_EQ(data()->args[0].value.flt, 0.25f);
  EXPECT_EQ(KiShaderAutoSetupGet(), nullptr) << "no set-up record is left current";
}

}  // namespace
}  // namespace sltest
