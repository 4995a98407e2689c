// The render-lights pass with point lights of the basic library seen through a
// pinhole view (10 units away, 2 degrees across): where it stores each light, and
// which visibility the acceptance mask keeps.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "ki_fault.hpp"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "pp_test.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace pptest {
namespace {

constexpr KtNat32 kW = 64, kH = 48;

// Shadow tests that never let the light through: a light "behind geometry".
KtStatus blocked(KtGenericLight *, KtLightContext *, KtLightSample *sample, KtBoolean *visible) {
  sample->transmission = 0;
  *visible = 0;
  return 0;
}

class RenderLights : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    const KtPoint from{0, 0, 10}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0), 0u);
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), kW, kH, 1.0), 0u);
    current(kW, kH, [](KtNat32, KtNat32) { return KtColour{0, 0, 0}; });
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    for (_KtShaderReference *r : rings) KiShaderReferenceDestroy(r, 0);
    PostTest::TearDown();
  }
  KtShader *lamp(KtPoint at, KtFloat intensity, bool hidden = false) {
    KtShader *s = make(KI_SHADER_CLASS_LIGHT, "point");
    EXPECT_NE(s, nullptr);
    _data where = ki::data_none();
    where.type = KI_TYPE_POINT;
    where.value.point = at;
    EXPECT_EQ(KiShaderSetArg(s, "location", &where), 0u);
    const _data i = ki::data_float(intensity);
    EXPECT_EQ(KiShaderSetArg(s, "intensity", &i), 0u);
    if (hidden) {
      const _data on = ki::data_bool(1);
      EXPECT_EQ(KiShaderSetArg(s, "shadows", &on), 0u);
      KtGenericLight *light = KiLightAliasGetLight(s);
      for (KtNat32 m : {KI_LIGHT_METHOD_SOFT_SHADOW, KI_LIGHT_METHOD_HARD_SHADOW, KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW,
                        KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW})
        KiLightSetMethod(light, m, ki::as_func(blocked));
    }
    KiShaderReset(s);
    return s;
  }
  void lights(const std::vector<KtShader *> &members) {
    _KtShaderReference *ring = KiShaderListCreate(static_cast<KtNat32>(members.size()),
                                                  const_cast<KtShader **>(members.data()));
    rings.push_back(ring);
    ASSERT_EQ(KiLightListSet(ring), 0u);
  }
  static void mask(KtBitfield m) {
    _data v = ki::data_nat32(m);
    v.type = KI_TYPE_BITFIELD;
    ASSERT_EQ(KiControlSet(KI_CONTROL_POSTPROCESS_LIGHT_MASK, &v), 0u);
  }
  // (x, y) of every stored light.
  static std::vector<std::pair<KtInt32, KtInt32>> stored() {
    std::vector<std::pair<KtInt32, KtInt32>> out;
    auto *buffer = static_cast<sp::PixelBuffer *>(sp::context()->light_pixels);
    if (!buffer) return out;
    sp::PixelCursor *cursor = sp::ks_sp_pixbuf_cursor_create(buffer);
    KtInt32 x, y;
    sp::PixelInfo *info;
    KtNat32 cluster;
    while (sp::ks_sp_pixbuf_next_pixel(cursor, &x, &y, &info, &cluster) == 0) out.emplace_back(x, y);
    sp::ks_sp_pixbuf_cursor_destroy(cursor);
    return out;
  }
  std::vector<_KtShaderReference *> rings;
};

TEST_F(RenderLights, ALightInFrontOfTheEyeIsStoredAtItsPixel) {
  lights({lamp(KtPoint{0, 0, 0}, 1.0f)});
  ProgressCapture progress;
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  const auto at = stored();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0].first, kW / 2, 1);
  EXPECT_NEAR(at[0].second, kH / 2, 1);
  auto *buffer = static_cast<sp::PixelBuffer *>(sp::context()->light_pixels);
  const sp::PixelInfo *info = buffer->clusters->spans->slots[0];
  EXPECT_GT(info->colour.r, 1.0f) << "scaled by the flare constant";
  EXPECT_NEAR(info->distance, 100.0, 1e-3) << "squared distance from the eye";
  EXPECT_EQ(progress.codes(), (std::vector<KtNat32>{0x440403, 0x440409}));
}

TEST_F(RenderLights, TheMaskChoosesByVisibility) {
  struct Case {
    KtPoint at;
    bool hidden;
    KtBitfield mask;
    bool kept;
  };
  const KtPoint inside{0.1f, 0.1f, 0}, outside{30, 0, 0};
  const Case cases[] = {
      {inside, false, 1, true},  {inside, true, 1, false},  {inside, true, 3, true},
      {outside, false, 1, false}, {outside, true, 1, false}, {outside, false, 4, true}, {outside, true, 4, true},
      {inside, false, 2, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.at.x << " hidden " << c.hidden << " mask " << c.mask);
    lights({lamp(c.at, 1.0f, c.hidden)});
    mask(c.mask);
    ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
    EXPECT_EQ(stored().size(), c.kept ? 1u : 0u);
  }
}

TEST_F(RenderLights, AFarLightIsClampedToAPixelNumberThatFits) {
  // Far to the sides, just in front of the eye: pixel numbers far beyond any integer;
  // in the eye's plane at 1e30 the projection is not a number at all and is skipped.
  lights({lamp(KtPoint{1e8f, 0, 9.99f}, 1.0f), lamp(KtPoint{-1e8f, 3e7f, 9.99f}, 1.0f),
          lamp(KtPoint{1e30f, 0, 10}, 1.0f)});
  mask(5);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  EXPECT_EQ(stored().size(), 2u) << "outside the picture, kept by mask bit 4";
  for (const auto &[x, y] : stored()) {
    EXPECT_LE(std::abs(static_cast<double>(x)), 1073741824.0);
    EXPECT_LE(std::abs(static_cast<double>(y)), 1073741824.0);
  }
}

TEST_F(RenderLights, AParallelViewTestsFromThePixelsEyePoint) {
  // 4 units across: the lamp a quarter of the width right of the centre.
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  lights({lamp(KtPoint{1.0f, 0, 0}, 1.0f)});
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  const auto at = stored();
  ASSERT_EQ(at.size(), 1u);
  EXPECT_GT(at[0].first, static_cast<KtInt32>(kW / 2));
  EXPECT_NEAR(at[0].second, kH / 2, 1);
}

TEST_F(RenderLights, ALightDimmerThanTheFlareConstantsReciprocalIsIgnored) {
  lights({lamp(KtPoint{0, 0, 0}, 0.0005f), lamp(KtPoint{0.05f, 0, 0}, 1.0f)});
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  EXPECT_EQ(stored().size(), 1u);
}

// The pinhole of another view is read as that view stands; the view evaluated is the
// current one.
TEST_F(RenderLights, ThePinholeOfAnotherViewIsReadWhileTheCurrentViewIsEvaluated) {
  KtView other = KiViewCreate();
  ASSERT_NE(other, nullptr);
  const KtPoint from{1, 2, 3}, to{1, 2, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(other, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  ASSERT_NE(other->flags & KI_VIEW_FLAG_MODIFIED, 0u);
  KtPoint eye{}, target{};
  KtVector u{};
  KtEnum kind = 0;
  KtDouble dimension = 0;
  EXPECT_EQ(ks_sp_get_pinhole(other, &eye, &target, &u, &kind, &dimension), 0u);
  EXPECT_EQ(eye.z, 3.0f);
  EXPECT_EQ(target.z, 0.0f);
  EXPECT_EQ(kind, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  EXPECT_EQ(dimension, 4.0);
  EXPECT_NE(other->flags & KI_VIEW_FLAG_MODIFIED, 0u) << "the other view is not evaluated";
  EXPECT_EQ(ks_sp_get_pinhole(nullptr, &eye, &target, &u, &kind, &dimension), 0u);
  EXPECT_EQ(eye.z, 10.0f);
  EXPECT_EQ(kind, KI_VIEW_PROJECTION_PERSPECTIVE);
  KiViewDestroy(other);
}

TEST_F(RenderLights, TheBufferMustMatchTheViewAndALightListMustExist) {
  {
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), KI_STATUS_BAD_ARG);
    EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_LIGHTS_NO_LIST));
  }
  lights({lamp(KtPoint{0, 0, 0}, 1.0f)});
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), kW + 1, kH, 1.0), 0u);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_LIGHTS_SIZE));
}

// Every pass replaces the buffer of the one before: a pass that cannot make its new
// buffer leaves none, never the last pass's lights for the flares to draw.
TEST_F(RenderLights, APassWhoseBufferCannotBeMadeKeepsNoLightsOfTheLastOne) {
  lights({lamp(KtPoint{0, 0, 0}, 1.0f)});
  bool left_none = false;
  for (std::uint64_t n = 1;; ++n) {
    ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
    ASSERT_EQ(stored().size(), 1u);
    ProgressCapture progress;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!reached) break;
    if (!sp::context()->light_pixels) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_TRUE(progress.codes().empty()) << "no begin or end report";
      left_none = true;
    } else if (s != 0) {
      // Refused before it began, the pass leaves the last one's buffer; once begun, its own.
      EXPECT_EQ(stored().size(), progress.codes().empty() ? 1u : 0u) << "the allocation " << n;
    }
  }
  EXPECT_TRUE(left_none);
}

// A seen lamp found by the render-lights pass gets its flare from "lens flares"; the
// picture of a simple room (a wall over a darker floor) is written for the picture
// check when KI_PICTURE_DIR names a folder.
TEST_F(RenderLights, TheLampTheLightsPassFindsGetsALensFlare) {
  constexpr KtNat32 w = 256, h = 192;
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), w, h, 1.0), 0u);
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  auto room = [](KtNat32, KtNat32 y) {
    return y < h * 2 / 3 ? KtColour{0.45f, 0.42f, 0.38f} : KtColour{0.18f, 0.16f, 0.15f};
  };
  _KtScreenBuffer *sb = current(w, h, room);
  lights({lamp(KtPoint{-1.2f, 1.0f, 0}, 1.0f)});
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_LIGHTS), 0u);
  const auto at = stored();
  ASSERT_EQ(at.size(), 1u);
  const auto [lx, ly] = at[0];
  const sp::PixelInfo *seen = static_cast<sp::PixelBuffer *>(sp::context()->light_pixels)->clusters->spans->slots[0];
  EXPECT_GT(seen->colour.r, 10.0f) << "brighter than the flare's minimum intensity";
  EXPECT_LT(lx, static_cast<KtInt32>(w / 2));
  EXPECT_LT(ly, static_cast<KtInt32>(h / 2)) << "above the centre: rows count down from the top";
  KtShader *flare = make(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
  ASSERT_EQ(KiPostprocessListSet(list({flare})), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL) & KI_STATUS_FAIL, 0u);
  KiPostprocessListSet(nullptr);
  // Around the lamp the glow brightens the wall; far below it the floor is as it was
  // but for the glow's faint tail, within one level of the 8-bit picture (the
  // ghost lies on the far side of the centre, below right).
  const KtColour near = pixel(sb, static_cast<KtNat32>(lx + 3), static_cast<KtNat32>(ly));
  EXPECT_GT(near.r, 0.9f);
  const KtColour far = pixel(sb, 4, h - 4);
  EXPECT_NEAR(far.r, 0.18f, 1.0 / 255);
  EXPECT_NEAR(far.g, 0.16f, 1.0 / 255);
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) write_ppm(sb, w, h, std::string(dir) + "/lens_flare.ppm");
}

}  // namespace
}  // namespace pptest
