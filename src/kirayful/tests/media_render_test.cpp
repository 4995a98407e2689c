// The classic and pro backgrounds and foregrounds in a real render: a mirror floor
// under a scattering spot light, seen in perspective through fog, rendered by the
// full ray tracer on one thread and on four. Eye rays that leave the scene see one
// "two planes" background, mirrored rays another (through a "ray cube"); the "light
// scattering" foreground makes the spot's beam glow. The four-thread picture is the
// one-thread picture (each thread prerenders its own state), the beam is brighter
// than the fog beside it, and the backgrounds are where the planes put them.
//
// With KI_MEDIA_PICTURE set, the four-thread picture is written there as a binary
// PPM (the picture check converts and checks it).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "kiitface.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishclas.h"
#include "kishpro.h"
#include "kishray.h"
#include "kishslte.h"
#include "kiview.h"
#include "picture_rows.h"
#include "rc_test.h"
#include "shading_test.h"

namespace {

using namespace rctest;

Record &g_rec = record();

constexpr KtInt32 kWidth = 64, kHeight = 48;

// The floor traces a mirror ray and keeps a fifth of what it sees over a dark grey.
// The ray goes out through the shading core's reflected-ray call, which keeps this
// sample's globals (the tracer's own entry point writes the traced ray's colour and
// alpha into them, and a miss would leave this floor transparent).
KtStatus mirror(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N, i = g->unitI;
  const float d = 2 * (n.x * i.x + n.y * i.y + n.z * i.z);
  const KtVector r{i.x - d * n.x, i.y - d * n.y, i.z - d * n.z};
  KtColour seen{0, 0, 0};
  KiRayTraceReflected(&seen, g->P, &r, 0.5);
  g->Co = KtColour{0.05f + 0.2f * seen.r, 0.05f + 0.2f * seen.g, 0.05f + 0.2f * seen.b};
  return 0;
}

void modules() {
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryRayTraceFull);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryClassicShaders);
  KiInstallModule(KiEntryProShaders);
  KiInstallModule(KiEntryRayTraceShaders);
}

_data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}
_data shader(KtShader *s) {
  _data d = ki::data_ptr(s);
  d.type = KI_TYPE_SHADER;
  return d;
}

class MediaRender : public RayTest {
 protected:
  MediaRender() : RayTest(Modules{.real_driver = true, .more = modules}) {}
  void SetUp() override {
    RayTest::SetUp();
    if (HasFatalFailure()) return;
    recorder = make_recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "mirror floor", mirror));
    _data f = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    f.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &f), 0u);
    // In perspective from above the floor's near edge, looking along +y and down.
    const KtPoint from{0, -20, 6}, to{0, 0, 3};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 200.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    floor_material = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(floor_material, KI_SHADER_CLASS_REFLECTANCE, "mirror floor"), 0u);
    KiPrimitiveSetMaterial(polygon({{-15, -10, 0}, {15, -10, 0}, {15, 30, 0}, {-15, 30, 0}}), floor_material);
    scene();
    // The spot: down onto the floor from above, a beam that falls off with the square.
    lamp = make(KI_SHADER_CLASS_LIGHT, "spot");
    set(lamp, "location", point(0, 5, 12));
    set(lamp, "to", point(0, 5, 0));
    set(lamp, "cone angle", ki::data_float(30));
    set(lamp, "intensity", ki::data_float(60));
    _data law = ki::data_nat32(KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
    law.type = KI_TYPE_ENUM;
    set(lamp, "fall off", law);
    set(lamp, "scattering", ki::data_bool(1));
    ASSERT_EQ(KiShaderReset(lamp), 0u);
    lights = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(lamp));
    ASSERT_EQ(KiLightListSet(lights), 0u);
    // Two "two planes": blue ahead for eye rays, an orange one for mirrored rays.
    KtShader *blue = make(KI_SHADER_CLASS_BACKGROUND, "plain"), *orange = make(KI_SHADER_CLASS_BACKGROUND, "plain");
    set(blue, "colour", colour(0.1f, 0.2f, 0.8f));
    set(orange, "colour", colour(0.9f, 0.5f, 0.1f));
    KtShader *eye_planes = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
    KtShader *mirror_planes = make(KI_SHADER_CLASS_BACKGROUND, "two planes");
    set(eye_planes, "front shader", shader(blue));
    set(mirror_planes, "front shader", shader(orange));
    set(mirror_planes, "back shader", shader(orange));
    cube = make(KI_SHADER_CLASS_BACKGROUND, "ray cube");
    set(cube, "primary shader", shader(eye_planes));
    set(cube, "secondary shader", shader(mirror_planes));
    set(cube, "reflected shader", shader(mirror_planes));
    ASSERT_EQ(KiBackgroundSet(cube), 0u);
    fog = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
    set(fog, "fog density", ki::data_float(0.08f));
    set(fog, "samples", ki::data_int32(16));
    ASSERT_EQ(KiForegroundSet(fog), 0u);
  }
  void TearDown() override {
    KiForegroundSet(nullptr);
    KiBackgroundSet(nullptr);
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
    KiDriverSet(nullptr);
    if (recorder) KiDriverDestroy(recorder);
    if (floor_material) KiMaterialDestroy(floor_material);
    RayTest::TearDown();
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, const _data &v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  // One render through "ray traced" on `threads` threads (1: multi threading off).
  std::map<KtInt32, std::vector<std::uint8_t>> render(KtNat32 threads) {
    g_rec.clear();
    KtShader *style = KiInterfaceCreate("ray traced");
    EXPECT_NE(style, nullptr);
    const _data multi = ki::data_bool(threads > 1 ? 1 : 0), n = ki::data_nat32(threads);
    EXPECT_EQ(KiShaderSetArg(style, "multi threading", &multi), 0u);
    EXPECT_EQ(KiShaderSetArg(style, "number of threads", &n), 0u);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    KiShaderDestroy(style);
    EXPECT_EQ(g_rec.rows.size(), static_cast<size_t>(kHeight));
    return g_rec.rows;
  }
  static KtColour pixel(const picture::Rows &rows, KtInt32 x, KtInt32 y) { return picture::pixel(rows, x, y); }
  static void write_ppm(const picture::Rows &rows, const char *path) { picture::write_ppm(rows, kWidth, kHeight, path); }
  _KtDriver *recorder = nullptr;
  KtMaterial *floor_material = nullptr;
  KtShader *lamp = nullptr, *cube = nullptr, *fog = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
};

TEST_F(MediaRender, FourThreadsRenderTheBeamAndBothBackgroundsAsOneDoes) {
  const auto one = render(1);
  const auto four = render(4);
  if (const char *path = std::getenv("KI_MEDIA_PICTURE")) write_ppm(four, path);
  EXPECT_TRUE(one == four) << "one thread and four differ";
  // Above the horizon the eye sees the blue plane, fogged only where the beam is.
  const KtColour sky = pixel(four, 2, 2);
  EXPECT_NEAR(sky.b, 0.8f, 0.05f);
  EXPECT_LT(sky.r, 0.2f);
  // The floor far from the beam mirrors the orange plane: a fifth of it over the grey,
  // and under the beam the glow comes on top.
  const KtColour floor = pixel(four, 4, 34);
  EXPECT_NEAR(floor.r, 0.05f + 0.2f * 0.9f, 0.01f);
  EXPECT_NEAR(floor.g, 0.05f + 0.2f * 0.5f, 0.01f);
  EXPECT_NEAR(floor.b, 0.05f + 0.2f * 0.1f, 0.01f);
  const KtColour lit = pixel(four, kWidth / 2, 34);
  EXPECT_GT(lit.g, floor.g + 0.02f) << "the beam's glow shows over the mirror floor";
  // The beam: the column under the lamp glows brighter than the fog beside it.
  KtFloat beam = 0, beside = 0;
  for (KtInt32 y = 0; y < kHeight; ++y) {
    beam = std::max(beam, pixel(four, kWidth / 2, y).g);
    beside = std::max(beside, pixel(four, 3, y).g);
  }
  EXPECT_GT(beam, beside + 0.1f);
}

// Mirrors over a plain background, without fog: the library's "mirror" with only a
// mirror share of 0.5 shows half the background's colour, and the floor shader above
// its fifth over the grey; the sky itself stays the background's colour.
TEST_F(MediaRender, MirrorsWeightWhatTheySee) {
  KtShader *plain = make(KI_SHADER_CLASS_BACKGROUND, "plain");
  const KtColour c{0.9f, 0.5f, 0.1f};
  set(plain, "colour", colour(c.r, c.g, c.b));
  ASSERT_EQ(KiBackgroundSet(plain), 0u);
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
  KtShader *library = make(KI_SHADER_CLASS_REFLECTANCE, "mirror");
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor"}) set(library, f, ki::data_float(0));
  set(library, "mirror factor", ki::data_float(0.5f));
  struct Case {
    const char *name;
    KtShader *reflectance;  // null: the floor shader of the fixture
    KtFloat share, grey;
  };
  for (const Case &k : {Case{"mirror", library, 0.5f, 0.0f}, Case{"mirror floor", nullptr, 0.2f, 0.05f}}) {
    if (k.reflectance) {
      ASSERT_EQ(KiShaderReset(k.reflectance), 0u);
      ASSERT_EQ(KiMaterialSetShader(floor_material, k.reflectance), 0u) << k.name;
    } else {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(floor_material, KI_SHADER_CLASS_REFLECTANCE, "mirror floor"), 0u);
    }
    const auto rows = render(1);
    const KtColour sky = pixel(rows, 4, 2), floor = pixel(rows, 4, 34), middle = pixel(rows, kWidth / 2, 40);
    EXPECT_NEAR(sky.r, c.r, 1e-3f) << k.name;
    EXPECT_NEAR(sky.b, c.b, 1e-3f) << k.name;
    for (const KtColour &p : {floor, middle}) {
      EXPECT_NEAR(p.r, k.grey + k.share * c.r, 1e-3f) << k.name;
      EXPECT_NEAR(p.g, k.grey + k.share * c.g, 1e-3f) << k.name;
      EXPECT_NEAR(p.b, k.grey + k.share * c.b, 1e-3f) << k.name;
    }
  }
}

// The same scene under the "fog light": the spot's cone glows in closed form, the
// same on four threads as on one, and the ground fog beside it dims the far floor.
TEST_F(MediaRender, TheFogLightAndTheGroundFogOnFourThreads) {
  KtShader *glow = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  set(glow, "fog density", ki::data_float(0.08f));
  ASSERT_EQ(KiForegroundSet(glow), 0u);
  const auto one = render(1);
  const auto four = render(4);
  if (const char *path = std::getenv("KI_FOG_PICTURE")) write_ppm(four, path);
  EXPECT_TRUE(one == four) << "one thread and four differ";
  KtFloat beam = 0, beside = 0;
  for (KtInt32 y = 0; y < kHeight; ++y) {
    beam = std::max(beam, pixel(four, kWidth / 2, y).g);
    beside = std::max(beside, pixel(four, 3, y).g);
  }
  EXPECT_GT(beam, beside + 0.1f);
  // Ground fog over the background too: the sky near the horizon moves towards the
  // fog colour (white), more than the sky high above.
  KtShader *ground = make(KI_SHADER_CLASS_FOREGROUND, "ground fog");
  set(ground, "fog distance", ki::data_float(20));
  set(ground, "fog height", ki::data_float(1));
  set(ground, "ignore background", ki::data_bool(0));
  ASSERT_EQ(KiForegroundSet(ground), 0u);
  const auto fogged = render(4);
  EXPECT_TRUE(fogged == render(1)) << "one thread and four differ";
  const KtColour horizon = pixel(fogged, 4, 20), high = pixel(fogged, 4, 1);
  EXPECT_GT(horizon.r, high.r + 0.05f);
  EXPECT_GT(high.r, pixel(one, 4, 1).r) << "even the high sky is a little fogged";
}

}  // namespace
