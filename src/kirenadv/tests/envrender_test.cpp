// Cube maps rendered from the scene: the six faces are the full renders of the six
// axis views from the point, their sides follow the side asked for, and the view,
// the row hook and the pixel format come back as they were.

#include <array>
#include <vector>

#include "ar_test.h"
#include "environment/si_envmap.hpp"
#include "ki_environment.h"
#include "kipoly.h"
#include "kiview.h"

namespace {

using namespace artest;

class EnvRenderTest : public AdvancedTest {
 protected:
  KtMaterial *coloured(KtColour c) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, &c), 0u);
    materials.push_back(m);
    return m;
  }
  KtPrim *quad(const std::array<KtPoint, 4> &corners, KtMaterial *m) {
    std::vector<float> world;
    for (const KtPoint &p : corners) world.insert(world.end(), {p.x, p.y, p.z});
    const KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
    const _data values[1] = {ki::data_ptr(world.data())};
    KtPrim *p = KiPrimitiveCreatePolygon(4, 1, codes, values);
    EXPECT_NE(p, nullptr);
    KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
    KiPrimitiveSetSidedness(p, 1);
    KiPrimitiveSetMaterial(p, m);
    prims.push_back(p);
    return p;
  }
  // A box round the origin whose walls differ in colour, and a patch on two of them.
  void box() {
    const float h = 5;
    const KtColour colours[6] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    quad({KtPoint{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}}, coloured(colours[0]));
    quad({KtPoint{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}, coloured(colours[1]));
    quad({KtPoint{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}, coloured(colours[2]));
    quad({KtPoint{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}, coloured(colours[3]));
    quad({KtPoint{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}, coloured(colours[4]));
    quad({KtPoint{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}}, coloured(colours[5]));
    // An off-centre patch in front of +X and one below, so that turns and flips show.
    quad({KtPoint{4, 1, 1}, {4, 3, 1}, {4, 3, 4}, {4, 1, 4}}, coloured(KtColour{0.5f, 0.5f, 0.5f}));
    quad({KtPoint{1, -3, -4}, {3, -3, -4}, {3, -1, -4}, {1, -1, -4}}, coloured(KtColour{0.25f, 0.75f, 0.5f}));
    scene();
  }
};

// The rows of one full render of the axis view, as the driver receives them.
std::vector<KtNat8> direct_render(KtNat32 side, KtPoint p, KtVector axis, KtVector up) {
  const KtPoint to{p.x + axis.x, p.y + axis.y, p.z + axis.z};
  EXPECT_EQ(KiViewSetPinhole(nullptr, &p, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
  EXPECT_EQ(KiViewSetResolution(nullptr, side, side, 1.0), 0u);
  EXPECT_EQ(KiViewAutoClipping(nullptr), 0u);
  rendertest::driver() = rendertest::Driver{};
  EXPECT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  std::vector<KtNat8> out;
  for (const auto &row : rendertest::driver().rows) out.insert(out.end(), row.begin(), row.begin() + 3 * side);
  return out;
}

TEST_F(EnvRenderTest, FacesAreTheRendersOfTheSixAxisViews) {
  box();
  rendertest::set_view(8, 8, true);
  KtNat32 w0 = 0, h0 = 0;
  KtDouble a0 = 0;
  KiViewGetResolution(nullptr, &w0, &h0, &a0);
  _data format_before = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &format_before), 0u);
  const KtPoint p{0.5f, -0.25f, 0.1f};
  // Mip-map faces keep their texels as they came.
  SiContext *shading = ks_si_context();
  const KtBitfield mode = shading->antialiasing_mode;
  shading->antialiasing_mode &= ~0x001u;
  KtEnvironment *e = KiEnvironmentRenderCube(12, p);  // faces of 16
  shading->antialiasing_mode = mode;
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->textures[0]->kind, KI_TEXTURE_KIND_MIPMAP);
  EXPECT_EQ(e->resolution, 16u);
  EXPECT_EQ(KsEnvironmentMapGetKind(e), 0u);
  EXPECT_GT(e->size, 10.0) << "twice the farthest clipping distance";
  // Everything put back.
  EXPECT_EQ(KiCallBackGet(KI_CB_SR_ROW_OUTPUT), nullptr);
  _data format_after = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_SR_PIXEL_FORMAT, &format_after), 0u);
  EXPECT_EQ(format_after.value.nat32, format_before.value.nat32);
  KtNat32 w = 0, h = 0;
  KtDouble a = 0;
  KiViewGetResolution(nullptr, &w, &h, &a);
  EXPECT_EQ(w, w0);
  EXPECT_EQ(h, h0);

  const KtVector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const KtVector ups[6] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}};
  for (int f = 0; f < 6; ++f) {
    const std::vector<KtNat8> want = direct_render(16, p, axes[f], ups[f]);
    ASSERT_EQ(want.size(), 16u * 16u * 3u);
    int differ = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16 * 3; ++x)
        if (static_cast<const KtNat8 *>(e->textures[f]->pixels)[y * e->textures[f]->row_stride + x] != want[y * 48 + x])
          ++differ;
    EXPECT_EQ(differ, 0) << "face " << f;
  }
  // The face conventions of the lookups: along +X the map shows the +X wall's colour.
  KtColour c{};
  ASSERT_EQ(KiEnvironmentSample(&c, e, p, KtVector{1, 0, 0}, 0.0), 0u);
  EXPECT_GT(c.r, 0.9f);
  EXPECT_LT(c.g, 0.1f);
  KiEnvironmentDestroy(e);
}

TEST_F(EnvRenderTest, SmallSidesGiveFacesOfOnePixel) {
  box();
  rendertest::set_view(8, 8, true);
  for (KtNat32 side : {0u, 1u}) {
    KtEnvironment *e = KiEnvironmentRenderInfiniteCube(side, KtPoint{0, 0, 0});
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->resolution, 1u);
    EXPECT_EQ(e->textures[0]->width, 1u);
    EXPECT_EQ(KsEnvironmentMapGetKind(e), 1u);
    KiEnvironmentDestroy(e);
  }
}

}  // namespace
