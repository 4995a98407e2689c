// A bump shader seen in a picture: a session view of a matte plane under a point
// light in front of its centre renders a picture that is the same left and right of
// the light; the same plane with a displacement shader whose height is a ramp along
// x (the perturbed normal from KiCalculateNormal3D) is brighter on one side than on
// the other. With KI_PICTURE_DIR set the two pictures are written there as PPM files.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki_material.h"
#include "scene_view_test.h"
#include "shading_test.h"
#include "views/sn_session_view.h"

namespace {

using namespace rendertest;

// Height 0.5 x: the normal tilts towards -x by about 27 degrees.
KtFloat ramp(const KtPoint *p, void *) { return 0.5f * p->x; }
int g_bumps = 0;  // the bump shader's runs
KtStatus ramp_bump(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  KtVector n{};
  ++g_bumps;
  if (KiCalculateNormal3D(&n, g->Pw, ramp, nullptr) == 0) *g->N = n;
  return 0;
}

class BumpRenderTest : public SceneViewTest {
 protected:
  static constexpr KtNat32 kSide = kSize;
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_DISPLACEMENT, "ramp bump", ramp_bump));
    plane = KiMaterialCreate();
    ASSERT_NE(plane, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(plane, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(plane, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    // Drawn by the a-buffer renderer, which shades every pixel with the full entries.
    // A slab whose top face (z = 0) fills the view.
    const float lo[3] = {-4, -4, -1}, hi[3] = {kSize + 4.0f, kSize + 4.0f, 0};
    add_box(lo, hi, plane, prims);
    recorded.data->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(recorded.data->geometry, nullptr);
    recorded.data->geom_id = 256;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&recorded.data->std_method, 0x200002), 0u);
    // One point light over the centre of the picture.
    KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(shader, nullptr);
    _data at = ki::data_none();
    at.type = KI_TYPE_POINT;
    at.value.point = {kSize / 2.0f, kSize / 2.0f, 4};
    ASSERT_EQ(KiShaderSetArg(shader, "location", &at), 0u);
    _KtEntity *lamp = ks_sn_light_create("lamp", shader);
    ASSERT_NE(lamp, nullptr);
    _data fixed = ki::data_bits(KI_LIGHT_FIXED);
    ASSERT_EQ(ks_sn_entity_set_variable(lamp, 0x70C001, &fixed), 0u);
    _KtEntity *studio = ks_sn_light_studio_create("over", nullptr);
    ASSERT_NE(studio, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(lamp, studio, nullptr, 0x40030000u), 0u);
    _data current = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(recorded.session, 0xC00808u, &current), 0u);
    auto *scene = static_cast<_KtEntity *>(current.value.ptr);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  }
  void release() override {
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (plane) KiMaterialDestroy(plane);
  }
  static int grey(KtInt32 x, KtInt32 y) {
    auto it = g_picture.rows.find(y);
    if (it == g_picture.rows.end() || static_cast<size_t>(3 * x + 2) >= it->second.size()) return -1;
    return (it->second[3 * x] + it->second[3 * x + 1] + it->second[3 * x + 2]) / 3;
  }
  void render(const char *name) {
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_picture.rows.size(), size_t{kSize});
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
      const std::string path = std::string(dir) + "/" + name + ".ppm";
      if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", kSize, kSize);
        for (KtNat32 y = 0; y < kSize; ++y) std::fwrite(g_picture.rows[static_cast<KtInt32>(y)].data(), 1, 3 * kSize, f);
        std::fclose(f);
      }
    }
  }
  // The mean brightness of the left and right thirds of the middle row band.
  std::pair<double, double> sides() {
    double left = 0, right = 0;
    int n = 0;
    for (KtInt32 y = kSize / 2 - 2; y <= static_cast<KtInt32>(kSize / 2 + 2); ++y)
      for (KtInt32 x = 0; x < static_cast<KtInt32>(kSize / 3); ++x, ++n) {
        left += grey(x, y);
        right += grey(static_cast<KtInt32>(kSize) - 1 - x, y);
      }
    return {left / n, right / n};
  }
  KtMaterial *plane = nullptr;
  std::vector<KtPrim *> prims;
};

TEST_F(BumpRenderTest, ARampBumpTiltsTheLightAcrossThePlaneThatThePlainPlaneLightsEvenly) {
  render("plain_plane");
  EXPECT_EQ(g_bumps, 0);
  const auto [left, right] = sides();
  EXPECT_GT(left, 20.0) << "the plane is lit";
  EXPECT_NEAR(left, right, 2.0) << "a flat plane is lit alike either side of the light";
  const int centre = grey(kSize / 2, kSize / 2);
  EXPECT_GT(centre, left + 5) << "brightest under the light";

  ASSERT_EQ(KiMaterialSetShaderByPrototype(plane, KI_SHADER_CLASS_DISPLACEMENT, "ramp bump"), 0u);
  render("bumped_plane");
  EXPECT_EQ(g_bumps, static_cast<int>(kSize * kSize)) << "once per pixel";
  const auto [bumped_left, bumped_right] = sides();
  // Normals tilted towards -x turn to the light on its right and away from it on its left.
  EXPECT_GT(bumped_right, bumped_left + 15.0) << bumped_left << " " << bumped_right;
}

}  // namespace
