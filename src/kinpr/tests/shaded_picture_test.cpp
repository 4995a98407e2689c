// A sphere and a box on a floor under one point light, rendered by the a-buffer
// renderer with the module's shaders on every surface: "phong cartoon", "3band
// mphong", the reflectance "shadow", "technical" and, as colour, "pencil seed" with its
// vector field; and a long floor under the foreground "npr atmospheric". The checks are on the pictures' tones; with KI_SHADED_PICTURES set the
// pictures are written there as PPMs (and the pencil field as a picture of its
// directions), for the Pillow check.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "np_shading.h"

namespace {

using namespace nptest;

constexpr KtInt32 kWidth = 320, kHeight = 240;

class ShadedPicture : public NprTest {
 protected:
  std::vector<KtMaterial *> materials;
  KtShader *lamp = nullptr;
  KtShaderReference lights = nullptr;
  KtPrim *floor = nullptr, *cube = nullptr, *ball = nullptr;

  void SetUp() override {
    NprTest::SetUp();
    floor = keep(polygon_with_normals({-5, 0, -5, -5, 0, 5, 5, 0, 5, 5, 0, -5}, {4}, {0, 1, 2, 3},
                                      {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
    cube = keep(nptest::box(0.6f, 0, -0.6f, 1.8f, 1.2f, 0.6f));
    ball = keep(sphere(KtPoint{-1.3f, 1.0f, 0.0f}, 1.0f, 48, 24));
    for (KtPrim *p : {floor, cube, ball}) KiPrimitiveSetShadowCast(p, 1), KiPrimitiveSetShadowReceive(p, 1);
    scene({floor, cube, ball});
    view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{0, 4.5f, 8}, KtPoint{0, 0.6f, 0});
    picture(kWidth, kHeight);
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(lamp, nullptr);
    const _data at = triple(KI_TYPE_POINT, 3, 5, -4), on = boolean(true);
    KiShaderSetArg(lamp, "location", &at);
    KiShaderSetArg(lamp, "shadows", &on);
    _data no_fall_off = ki::data_none();
    no_fall_off.type = KI_TYPE_ENUM;
    no_fall_off.value.enumeration = 0;
    KiShaderSetArg(lamp, "fall off", &no_fall_off);
    lights = KiShaderReferenceCreate(lamp);
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  void TearDown() override {
    if (lamp) KiLightDestroyShadow(lamp);
    KiLightListSet(nullptr);
    KiPrimitiveListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveSetMaterial(p, nullptr);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (lamp) KiShaderDestroy(lamp);
    NprTest::TearDown();
  }
  static KtPrim *polygon_with_normals(const std::vector<float> &v, const std::vector<KtNat32> &loops,
                                      const std::vector<KtNat32> &idx, const std::vector<float> &n) {
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    const _data values[2] = {ki::data_ptr(v.data()), ki::data_ptr(n.data())};
    return KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), idx.data(), 2, codes, values);
  }
  static KtPrim *sphere(KtPoint c, float r, int around, int up) {
    std::vector<float> v, n;
    std::vector<KtNat32> loops, idx;
    for (int j = 0; j <= up; ++j)
      for (int i = 0; i < around; ++i) {
        const float th = float(M_PI) * float(j) / float(up), ph = 2 * float(M_PI) * float(i) / float(around);
        const float x = std::sin(th) * std::cos(ph), y = std::cos(th), z = std::sin(th) * std::sin(ph);
        v.insert(v.end(), {c.x + r * x, c.y + r * y, c.z + r * z});
        n.insert(n.end(), {x, y, z});
      }
    for (int j = 0; j < up; ++j)
      for (int i = 0; i < around; ++i) {
        const KtNat32 a = KtNat32(j * around + i), b = KtNat32(j * around + (i + 1) % around);
        loops.push_back(4);
        idx.insert(idx.end(), {a, b, b + KtNat32(around), a + KtNat32(around)});
      }
    return polygon_with_normals(v, loops, idx, n);
  }
  // Every surface with `reflectance` (and `colour`, when given).
  void paint(KtShader *reflectance, KtShader *colour = nullptr) {
    KtMaterial *m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    materials.push_back(m);
    if (colour) KiMaterialSetShader(m, colour);
    KiMaterialSetShader(m, reflectance);
    for (KtPrim *p : {floor, cube, ball}) KiPrimitiveSetMaterial(p, m);
  }
  void render(const char *name, bool shadows = true) {
    if (shadows) {
      ASSERT_EQ(KiLightCreateShadow(lamp) & KI_STATUS_FAIL, 0u);
    }
    std::memset(image->data, 0, size_t(image->row_offset) * kHeight);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    if (const char *dir = std::getenv("KI_SHADED_PICTURES")) write_ppm((std::string(dir) + "/" + name + ".ppm").c_str());
  }
  std::array<int, 3> at(KtInt32 x, KtInt32 y) const {
    const unsigned char *p = pixel(x, y);
    return {p[0], p[1], p[2]};
  }
  // The screen pixel of a world point.
  std::pair<KtInt32, KtInt32> screen(KtPoint w) const {
    KtHPoint s{};
    KiViewProjectWorldToScreen(&w, &s);
    return {KtInt32(kWidth * s.x / s.w), KtInt32(kHeight * s.y / s.w)};
  }
  // The tones (grey levels) that cover at least `share` of the pixels of the sphere's disc.
  // The tones of every pixel a surface covers (the background stays black).
  std::map<int, int> covered_tones() const {
    std::map<int, int> count;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x)
        if (const int v = at(x, y)[0]) ++count[v];
    return count;
  }
  std::map<int, int> sphere_tones() const {
    std::map<int, int> count;
    const auto [cx, cy] = screen({-1.3f, 1.0f, 0.0f});
    for (KtInt32 y = cy - 40; y <= cy + 40; ++y)
      for (KtInt32 x = cx - 40; x <= cx + 40; ++x)
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight && (x - cx) * (x - cx) + (y - cy) * (y - cy) < 30 * 30)
          ++count[at(x, y)[0]];
    return count;
  }
};


TEST_F(ShadedPicture, ShadowReflectancePaintsTheBoxShadowAndTheLitFloor) {
  Instance s(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  s.set("fill colour", colour(1, 1, 1));
  s.set("shadow colour", colour(0, 0, 1));
  s.set("light list", pointer(lights));
  paint(s.shader);
  render("shadow");
  // Floor in front of the box, away from the light, lies in the box's shadow.
  const auto [sx, sy] = screen({1.1f, 0.0f, 1.3f});
  const auto [fx, fy] = screen({2.5f, 0.0f, 2.5f});
  EXPECT_EQ(at(fx, fy), (std::array<int, 3>{255, 255, 255})) << "lit floor";
  const auto shade = at(sx, sy);
  EXPECT_LT(shade[0], 60) << "the box's shadow";
  EXPECT_GT(shade[2], 200) << "in the shadow colour";
}

// The tones that cover at least a twentieth of the sphere's disc, and the share of the
// disc they cover together.
std::pair<std::vector<int>, double> main_tones(const std::map<int, int> &count) {
  int total = 0, covered = 0;
  for (const auto &[tone, pixels] : count) total += pixels;
  std::vector<int> tones;
  for (const auto &[tone, pixels] : count)
    if (pixels * 20 >= total) tones.push_back(tone), covered += pixels;
  return {tones, total ? double(covered) / total : 0.0};
}

TEST_F(ShadedPicture, CartoonBandsAreFlatTones) {
  Instance two(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
  two.set("highlight intensity", 0.0f);
  paint(two.shader);
  render("phong_cartoon");
  const auto [tones, covered] = main_tones(sphere_tones());
  ASSERT_EQ(tones.size(), 2u) << "shaded 0.5 and lit 0.75";
  EXPECT_NEAR(tones[0], 127.5, 1);
  EXPECT_NEAR(tones[1], 191, 1);
  EXPECT_GT(covered, 0.9) << "one soft step between them";

  Instance three(KI_SHADER_CLASS_REFLECTANCE, "3band mphong");
  three.set("band3 colour", colour(0.2f, 0.2f, 0.2f));
  three.set("band2 colour", colour(0.5f, 0.5f, 0.5f));
  three.set("band1 colour", colour(0.9f, 0.9f, 0.9f));
  three.set("band3 max", 0.3f);
  three.set("band2 max", 0.35f);
  paint(three.shader);
  render("3band_mphong");
  // The sphere turns mostly away from the light: its bands are counted with the floor's.
  const auto [bands, share] = main_tones(covered_tones());
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_NEAR(bands[0], 51, 1);
  EXPECT_NEAR(bands[1], 127.5, 1);
  EXPECT_NEAR(bands[2], 229.5, 1);
  EXPECT_GT(share, 0.9);
}

TEST_F(ShadedPicture, PencilSeedFollowsTheSphereDepthContours) {
  std::vector<KtFloat> field(size_t(kWidth) * kHeight * 2, 0.1f);
  Instance seed(KI_SHADER_CLASS_COLOUR, "pencil seed");
  seed.set("vector field", pointer(field.data()));
  Instance flat(KI_SHADER_CLASS_REFLECTANCE, "constant");
  paint(flat.shader, seed.shader);
  // Without the shadow map: its depth passes would shade the field from the light.
  render("pencil_seed", false);
  // The sphere is white, and its directions run round its centre: within 60 degrees of
  // the tangent of the circle about the centre's image (the contours of depth along the
  // line of sight are circles about a point near it).
  const auto [cx, cy] = screen({-1.3f, 1.0f, 0.0f});
  int inside = 0, along = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const KtFloat s = field[2 * size_t(y * kWidth + x)], t = field[2 * size_t(y * kWidth + x) + 1];
      const double dx = x - cx, dy = y - cy, r = std::sqrt(dx * dx + dy * dy);
      if (r < 8 || r > 26) continue;
      ++inside;
      along += std::fabs((s * dx + t * dy) / r) < 0.5;
    }
  EXPECT_GT(inside, 1000);
  EXPECT_GT(along, inside * 9 / 10) << "directions along the depth contours";
  EXPECT_EQ(at(cx, cy), (std::array<int, 3>{255, 255, 255}));
  if (const char *dir = std::getenv("KI_SHADED_PICTURES")) {
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) {
        unsigned char *p = static_cast<unsigned char *>(image->data) + size_t(y) * size_t(image->row_offset) + 3 * size_t(x);
        const KtFloat s = field[2 * size_t(y * kWidth + x)], t = field[2 * size_t(y * kWidth + x) + 1];
        p[0] = static_cast<unsigned char>(127.5f + 127.5f * s), p[1] = static_cast<unsigned char>(127.5f + 127.5f * t);
        p[2] = 128;
      }
    write_ppm((std::string(dir) + "/pencil_field.ppm").c_str());
  }
}

// The unit vector of a - b.
KtVector towards(KtPoint a, KtPoint b) {
  const KtFloat x = a.x - b.x, y = a.y - b.y, z = a.z - b.z, l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}

TEST_F(ShadedPicture, TechnicalShadesTheLitSideWarmAndTheFarSideCool) {
  Instance technical(KI_SHADER_CLASS_REFLECTANCE, "technical");
  Instance grey(KI_SHADER_CLASS_COLOUR, "plain");
  grey.set("colour", colour(0.5f, 0.5f, 0.5f));
  paint(technical.shader, grey.shader);
  render("technical", false);
  // Points of the sphere that the camera sees: towards the lamp, just inside the
  // outline (the lamp is behind the sphere), and between the eye and the side away
  // from the lamp.
  const KtPoint centre{-1.3f, 1.0f, 0.0f}, eye{0, 4.5f, 8}, lamp_at{3, 5, -4};
  const KtVector to_eye = towards(eye, centre), to_lamp = towards(lamp_at, centre);
  const KtFloat across = to_lamp.x * to_eye.x + to_lamp.y * to_eye.y + to_lamp.z * to_eye.z;
  const auto on_sphere = [&](KtVector n) {
    const KtFloat l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return screen({centre.x + 0.98f * n.x / l, centre.y + 0.98f * n.y / l, centre.z + 0.98f * n.z / l});
  };
  const KtFloat k = 0.3f - across;  // the lamp's direction made square to the eye's, tipped towards it
  const auto [wx, wy] = on_sphere({to_lamp.x + k * to_eye.x, to_lamp.y + k * to_eye.y, to_lamp.z + k * to_eye.z});
  const auto [cx, cy] = on_sphere({to_eye.x - to_lamp.x, to_eye.y - to_lamp.y, to_eye.z - to_lamp.z});
  const auto warm = at(wx, wy), cool = at(cx, cy);
  EXPECT_GT(warm[0], warm[2] + 25) << "lit side: red above blue";
  EXPECT_GT(warm[1], warm[2] + 25) << "lit side: green above blue";
  EXPECT_GT(cool[2], cool[0] + 60) << "far side: blue above red";
}

TEST_F(ShadedPicture, ALongFloorFadesIntoTheFogUnderRoundFlakes) {
  KtPrim *ground = keep(polygon_with_normals({-1500, 0, 10, 1500, 0, 10, 1500, 0, -3000, -1500, 0, -3000}, {4},
                                             {0, 1, 2, 3}, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}));
  scene({ground});
  view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{0, 3, 10}, KtPoint{0, 2.5f, -100});
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 10000.0), 0u);
  Instance flat(KI_SHADER_CLASS_REFLECTANCE, "constant"), green(KI_SHADER_CLASS_COLOUR, "plain");
  green.set("colour", colour(0.1f, 0.3f, 0.1f));
  paint(flat.shader, green.shader);
  KiPrimitiveSetMaterial(ground, materials.back());
  Instance weather(KI_SHADER_CLASS_FOREGROUND, "npr atmospheric");
  weather.set("fog colour", colour(0.6f, 0.7f, 0.9f));
  weather.set("fog half distance", 100.0f), weather.set("fog min half distance", 10.0f);
  weather.set("snow noise amplitude", 0.05f);
  ASSERT_EQ(KiForegroundSet(weather.shader), 0u);
  render("atmosphere", false);
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
  // The middle red value of a row: flakes are too few to move it.
  const auto row_red = [&](KtInt32 y) {
    std::vector<int> reds;
    for (KtInt32 x = 0; x < kWidth; ++x) reds.push_back(at(x, y)[0]);
    std::nth_element(reds.begin(), reds.begin() + kWidth / 2, reds.end());
    return reds[size_t(kWidth / 2)];
  };
  const auto [hx, hy] = screen({0, 0, -3000});
  ASSERT_GT(hy, 10);
  const int near = row_red(kHeight - 1), far = row_red(hy + 2);
  EXPECT_LT(near, 70) << "the near floor keeps its green";
  EXPECT_GT(far, 120) << "the far floor is mostly fog";
  EXPECT_GT(far, row_red((hy + kHeight) / 2)) << "fading with distance";
}

}  // namespace
