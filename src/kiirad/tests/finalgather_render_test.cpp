// Final gather in a render: a floor under a square emitter of uniform brightness,
// rendered by the "final gather" style over the full ray tracer and by a final-gather
// controller's object driven through its call-backs. The floor's samples hold the
// emitter's light by the analytic form factor of a point to a parallel square.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ic_test.h"
#include "ki_lighting.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kirayful.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "shading_test.h"

namespace ictest {
namespace {

using rctest::record;
using rctest::Vec;

constexpr double kHeight = 2, kHalf = 2;  // the emitter: a square of side 4 at z = 2

KtStatus sky(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{0, 0, 0};
  return 0;
}

void more_modules() {
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryRayTraceFull);
  KiInstallModule(KiEntrySuperLiteShaders);
}

// The form factor from a point facing up to the parallel rectangle [x0, x1] x [y0, y1]
// at height h above it, by the corner formula summed with signs.
double corner(double a, double b) {
  const double sa = std::sqrt(1 + a * a), sb = std::sqrt(1 + b * b);
  return (a / sa * std::atan(b / sa) + b / sb * std::atan(a / sb)) / (2 * kPi);
}
double form_factor(double px, double py, double x0, double x1, double y0, double y1, double h) {
  auto f = [&](double x, double y) { return corner((x - px) / h, (y - py) / h); };
  return f(x1, y1) - f(x0, y1) - f(x1, y0) + f(x0, y0);
}

struct Sample {
  KtFloat p[3];
  KtFloat e[3];
};

class FinalGatherRenderTest : public IcTest {
 protected:
  FinalGatherRenderTest() : IcTest(rctest::Modules{.real_driver = true, .more = more_modules}) {}
  void SetUp() override {
    IcTest::SetUp();
    recorder = rctest::make_recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "sky", sky));
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
    ASSERT_EQ(KiBackgroundSet(background), 0u);
    _data format = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    format.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &format), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 24, 24, 1.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    // A plastic floor, and above its middle an emitter seen from below only.
    KtMaterial *floor = material("plastic");
    // (the floor casts no shadow: the light from below reaches the emitter through it)
    KtPrim *ground = polygon({{-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0}});
    KiPrimitiveSetMaterial(ground, floor);
    ASSERT_EQ(KiPrimitiveSetShadowCast(ground, 0), 0u);
    KtMaterial *emitter = material("matte");
    for (KtMaterial *m : {floor, emitter}) {
      ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
      _data white = ki::data_none();
      white.type = KI_TYPE_COLOUR;
      white.value.colour = KtColour{1, 1, 1};
      ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &white), 0u);
    }
    KiPrimitiveSetMaterial(polygon({{-kHalf, -kHalf, kHeight}, {-kHalf, kHalf, kHeight}, {kHalf, kHalf, kHeight},
                                    {kHalf, -kHalf, kHeight}},
                                   false),
                           emitter);
    scene();
    // The emitter: its underside lit squarely by a distant light from below, which
    // the floor's top does not face. Final gathering sees the light the emitter
    // reflects, the same from every point of it.
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(light, nullptr);
    _data from = ki::data_none(), to = ki::data_none(), off = ki::data_bool(0);
    from.type = to.type = KI_TYPE_POINT;
    from.value.point = KtPoint{0, 0, -1};
    to.value.point = KtPoint{0, 0, 0};
    ASSERT_EQ(KiShaderSetArg(light, "location", &from), 0u);
    ASSERT_EQ(KiShaderSetArg(light, "to", &to), 0u);
    ASSERT_EQ(KiShaderSetArg(light, "shadows", &off), 0u);
    ASSERT_EQ(KiShaderReset(light), 0u);
    lights = KiShaderReferenceCreate(light);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    brightness = emitted();
    EXPECT_GT(brightness, 0.1);
  }
  // The light a gather ray from the floor's middle straight up brings back (the ray
  // function answers radiance / pi), and the distance to what it hit first.
  static KtColour gathered_up(KtFloat *distance) {
    EXPECT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(KiRayTraceInitialise(), 0u);
    KtShader *pipe = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "final gather");
    EXPECT_NE(pipe, nullptr);
    const KtPoint p{0.01f, 0.02f, 0};
    const KtVector up{0, 0, 1};
    KtColour c{0, 0, 0};
    EXPECT_EQ(ks_ic_one_bounce_func(&p, &up, 100, nullptr, nullptr, pipe, 16, distance, &c), 0u);
    KiShaderDestroy(pipe);
    KiRayTraceTerminate();
    KiShadingTerminateImage();
    return KtColour{c.r * static_cast<float>(kPi), c.g * static_cast<float>(kPi), c.b * static_cast<float>(kPi)};
  }
  // The light of the emitter's underside, which that ray meets first.
  static double emitted() {
    KtFloat distance = 0;
    const KtColour c = gathered_up(&distance);
    EXPECT_NEAR(distance, kHeight, 1e-4);
    EXPECT_NEAR(c.g, c.r, 1e-6);
    return c.r;
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    if (light) KiShaderDestroy(light);
    for (KtShader *s : shaders) KiShaderDestroy(s);
    KiBackgroundSet(nullptr);
    if (background) KiShaderDestroy(background);
    KiDriverSet(nullptr);
    if (recorder) KiDriverDestroy(recorder);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    IcTest::TearDown();
  }
  // A white material of the reflectance.
  KtMaterial *white(const char *reflectance) {
    KtMaterial *m = material(reflectance);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = KtColour{1, 1, 1};
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
    return m;
  }
  KtMaterial *material(const char *reflectance) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u) << reflectance;
    materials.push_back(m);
    return m;
  }
  KtShader *interface(const char *name) {
    KtShader *s = KiInterfaceCreate(name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders.push_back(s);
    // Samples small enough for many of them on the floor.
    if (KtShader *g = s ? arg_shader(s, "final gather parameters") : nullptr) {
      // (a ray length of 0 would take the radii from the scene's size)
      const _data lo = ki::data_float(0.1f), hi = ki::data_float(0.6f), length = ki::data_float(100);
      EXPECT_EQ(KiShaderSetArg(g, "maximum ray length", &length), 0u);
      EXPECT_EQ(KiShaderSetArg(g, "minimum radius", &lo), 0u);
      EXPECT_EQ(KiShaderSetArg(g, "maximum radius", &hi), 0u);
    }
    return s;
  }
  static KtShader *arg_shader(KtShader *s, const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return static_cast<KtShader *>(d.value.ptr);
  }
  static void threads(KtInt32 n) { ASSERT_EQ(rctest::set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(n)), 0u); }
  static std::vector<Sample> samples(KcIrradianceCache *c) {
    std::vector<Sample> out;
    KiIrradianceCacheExportSamples(
        c,
        [](void *d, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *e, const KtFloat *) -> KtStatus {
          Sample s;
          std::memcpy(s.p, p, sizeof s.p);
          std::memcpy(s.e, e, sizeof s.e);
          static_cast<std::vector<Sample> *>(d)->push_back(s);
          return 0;
        },
        &out);
    return out;
  }
  // Every floor sample against the brightness times its form factor; the largest
  // difference relative to the light straight below the middle.
  double worst_error(const std::vector<Sample> &all) const {
    const double peak = brightness * form_factor(0, 0, -kHalf, kHalf, -kHalf, kHalf, kHeight);
    double worst = 0;
    for (const Sample &s : all) {
      EXPECT_NEAR(s.p[2], 0, 1e-3);
      const double expected = brightness * form_factor(s.p[0], s.p[1], -kHalf, kHalf, -kHalf, kHalf, kHeight);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(s.e[k] - expected) / peak);
    }
    return worst;
  }
  // The rows of the last render.
  static std::map<KtInt32, std::vector<std::uint8_t>> rows() { return record().rows; }
  static KtColour pixel(const std::map<KtInt32, std::vector<std::uint8_t>> &r, KtInt32 x, KtInt32 y) {
    KtColour c;
    std::memcpy(&c, r.at(y).data() + static_cast<size_t>(x) * 12, sizeof c);
    return c;
  }
  _KtDriver *recorder = nullptr;
  KtShader *background = nullptr;
  KtShader *light = nullptr;
  KtShaderReference lights = nullptr;
  double brightness = 0;
  std::vector<KtShader *> shaders;
  std::vector<KtMaterial *> materials;
};

// The sampling error of a hemisphere of 500 stratified rays on the edge of the
// emitter, relative to the light below its middle.
constexpr double kSamplingError = 0.06;

TEST_F(FinalGatherRenderTest, FloorSamplesHoldTheEmittersFormFactorOnOneThreadAndOnEight) {
  for (KtInt32 n : {1, 8}) {
    threads(n);
    KtShader *fg = interface("final gather");
    ASSERT_NE(fg, nullptr);
    record().clear();
    ASSERT_EQ(KiRenderStyleExecute(fg), 0u) << n;
    auto *cache = reinterpret_cast<KcIrradianceCache *>(
        arg_shader(arg_shader(fg, "final gather parameters"), "interface data"));
    ASSERT_NE(cache, nullptr);
    const std::vector<Sample> all = samples(cache);
    ASSERT_GT(all.size(), 10u) << n;
    EXPECT_LT(worst_error(all), kSamplingError) << n << " threads, " << all.size() << " samples";
    EXPECT_EQ(rows().size(), 24u);
  }
}

// A white pane between the floor and the emitter, which either casts no shadow or
// transmits all the light it gets: a gather ray that meets it goes on and brings
// back the emitter's light, not the (black) sky's.
TEST_F(FinalGatherRenderTest, AGatherRayGoesOnThroughAPaneThatCastsNoShadowOrTransmits) {
  KtMaterial *glass = white("matte");
  KtPrim *pane = polygon({{-3, -3, 1}, {3, -3, 1}, {3, 3, 1}, {-3, 3, 1}});
  KiPrimitiveSetMaterial(pane, glass);
  scene();
  struct Case {
    const char *what;
    KtBoolean casts_shadow;
    KtFloat kt;
  };
  for (const Case &k : {Case{"casting no shadow", 0, 0}, Case{"transmitting", 1, 1}}) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(KiPrimitiveSetShadowCast(pane, k.casts_shadow), 0u);
    const _data kt = ki::data_float(k.kt);
    KtBoolean set = 0;
    ASSERT_EQ(KiShaderSetPredefinedArg(KiMaterialGetShader(glass, KI_SHADER_CLASS_REFLECTANCE), "reflectance kt",
                                       &kt, &set),
              0u);
    KtFloat distance = 0;
    const KtColour c = gathered_up(&distance);
    EXPECT_NEAR(distance, 1, 1e-4) << "the pane is met first";
    EXPECT_NEAR(c.r, brightness, 1e-3 * brightness);
    EXPECT_NEAR(c.b, brightness, 1e-3 * brightness);
  }
}

TEST_F(FinalGatherRenderTest, TheControllersObjectGivesTheStylesPicture) {
  threads(1);
  KtShader *fg = interface("final gather");
  record().clear();
  ASSERT_EQ(KiRenderStyleExecute(fg), 0u);
  const auto by_style = rows();
  ASSERT_EQ(by_style.size(), 24u);

  KtShader *ctl = interface("final gather controller");
  auto *o = reinterpret_cast<KtICFGObject *>(arg_shader(ctl, "interface data"));
  ASSERT_NE(o, nullptr);
  // The style gathers no specular light by default; without rays neither does this.
  const _data none = ki::data_nat32(0);
  ASSERT_EQ(KiShaderSetArg(arg_shader(ctl, "specular term"), "number of rays", &none), 0u);
  ASSERT_EQ(KiShaderReset(ctl), 0u);
  auto has_cache = ki::callback<KtStatus (*)(KtICFGObject *, KtInt32 *)>(0xA30406u);
  auto initialise = ki::callback<KtStatus (*)(KtICFGObject *, KtShader *, KtICProgressFunc, void *)>(0xA30404u);
  auto begin = ki::callback<KtStatus (*)(KtICFGObject *)>(0xA30401u);
  auto end = ki::callback<KtStatus (*)(KtICFGObject *)>(0xA30402u);
  ASSERT_TRUE(has_cache && initialise && begin && end);
  KtInt32 has = 7;
  EXPECT_EQ(has_cache(o, &has), 0u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(initialise(o, ctl, nullptr, nullptr), 0u);
  EXPECT_EQ(has_cache(o, &has), 0u);
  EXPECT_EQ(has, 1);
  EXPECT_GT(KiIrradianceCacheGetNumIrradianceSamples(ic::plug_cache(o->diffuse)), 10u);
  EXPECT_EQ(begin(o), 0u);
  ASSERT_EQ(KsLightSourceContextPush(3), 0u);
  record().clear();
  EXPECT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  KsLightSourceContextPop();
  EXPECT_EQ(end(o), 0u);
  const auto by_controller = rows();
  ASSERT_EQ(by_controller.size(), 24u);
  // The floor away from the emitter (which hides the floor's middle from the eye)
  // shows the same light both ways.
  double brightest = 0, worst = 0;
  int lit = 0;
  for (KtInt32 y = 0; y < 24; ++y)
    for (KtInt32 x = 0; x < 24; ++x) {
      const KtColour a = pixel(by_style, x, y), b = pixel(by_controller, x, y);
      brightest = std::max<double>(brightest, a.r);
      worst = std::max<double>(worst, std::fabs(a.r - b.r));
      if (a.r > 0) ++lit;
    }
  EXPECT_GT(lit, 100);
  EXPECT_LT(worst, kSamplingError * brightest);
}

TEST_F(FinalGatherRenderTest, IndirectLightIsAddedAndTwoRendersOnOneThreadAreTheSame) {
  threads(1);
  // The full ray tracer alone: the floor has only the direct light.
  record().clear();
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  const auto plain = rows();
  KtShader *fg = interface("final gather");
  const _data reset = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(arg_shader(fg, "final gather parameters"), "reset cache", &reset), 0u);
  std::map<KtInt32, std::vector<std::uint8_t>> renders[2];
  for (auto &r : renders) {
    record().clear();
    ASSERT_EQ(KiRenderStyleExecute(fg), 0u);
    r = rows();
  }
  EXPECT_EQ(renders[0], renders[1]);
  // A floor pixel beside the emitter (the floor's top faces away from the light)
  // gains the emitter's light.
  const KtColour before = pixel(plain, 8, 12), after = pixel(renders[0], 8, 12);
  EXPECT_EQ(before.r, 0.0f);
  EXPECT_GT(after.r, before.r + 0.01f);
}

// The picture of the floor from above, by the full ray tracer alone and by "final
// gather" over it, written as binary PPM files into $KI_PICTURE_DIR when it is set
// (check_final_gather.py reads them). The floor's top faces away from the light: all
// it shows is the emitter's light, strongest below the emitter's middle.
void write_ppm(const std::string &path, const std::map<KtInt32, std::vector<std::uint8_t>> &r, KtInt32 size) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << size << " " << size << "\n255\n";
  for (KtInt32 y = 0; y < size; ++y)
    for (KtInt32 x = 0; x < size; ++x) {
      KtColour c;
      std::memcpy(&c, r.at(y).data() + static_cast<size_t>(x) * 12, sizeof c);
      for (float v : {c.r, c.g, c.b}) {
        const float clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
        out.put(static_cast<char>(static_cast<int>(clamped * 255 + 0.5f)));
      }
    }
}

TEST_F(FinalGatherRenderTest, PicturesOfTheFloorWithAndWithoutFinalGather) {
  constexpr KtInt32 kSize = 96;
  ASSERT_EQ(KiViewSetResolution(nullptr, kSize, kSize, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  threads(8);
  record().clear();
  ASSERT_EQ(KiExecute(KI_PROCESS_RT_FULL), 0u);
  const auto plain = rows();
  KtShader *fg = interface("final gather");
  record().clear();
  ASSERT_EQ(KiRenderStyleExecute(fg), 0u);
  const auto gathered = rows();
  ASSERT_EQ(plain.size(), static_cast<size_t>(kSize));
  ASSERT_EQ(gathered.size(), static_cast<size_t>(kSize));
  // Below the emitter's middle against a corner of the floor.
  EXPECT_EQ(pixel(plain, kSize / 2, kSize / 2).r, 0.0f);
  EXPECT_GT(pixel(gathered, kSize / 2, kSize / 2).r, 0.1f);
  EXPECT_LT(pixel(gathered, 2, 2).r, 0.1f * pixel(gathered, kSize / 2, kSize / 2).r);
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
    write_ppm(std::string(dir) + "/final-gather-plain.ppm", plain, kSize);
    write_ppm(std::string(dir) + "/final-gather.ppm", gathered, kSize);
  }
}

}  // namespace
}  // namespace ictest
