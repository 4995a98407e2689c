// The "projector" light: its prototype, the frustum its uniforms role sets up, which
// points it lights and with which part of its picture, its power and units, the
// picture kept while its source is unchanged, and its real-time program.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki_glsl_check.h"
#include "cs_internal.h"
#include "cs_light.h"
#include "cs_test.h"
#include "ki_fault.hpp"
#include "ki_light_eval.h"
#include "ki_lighting.h"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"
#include "ki_texture.h"
#include "kidrvtga.h"

namespace {

using Method = KtStatus (*)(KtGenericLight *);

constexpr KtDouble kPi = 3.14159265358979323846;

void expect_vector(KtVector got, KtVector want, const std::string &what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}
void expect_colour(KtColour got, KtColour want, const std::string &what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

// An 8 x 8 picture whose every texel differs; the caller destroys it.
KtImage *ramp_picture(unsigned char blue) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = image->height = 8;
  image->depth = 24;
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  auto *p = static_cast<unsigned char *>(image->data);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      unsigned char *texel = p + 3 * (8 * y + x);
      texel[0] = static_cast<unsigned char>(30 * x + 10);
      texel[1] = static_cast<unsigned char>(30 * y + 10);
      texel[2] = blue;
    }
  return image;
}

// A 2 x 2 picture of one colour written as an uncompressed TGA file.
void write_flat_tga(const std::string &path, unsigned char r, unsigned char g, unsigned char b) {
  unsigned char bytes[18 + 12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0x20};
  for (int i = 0; i < 4; ++i) {
    bytes[18 + 3 * i] = b;
    bytes[19 + 3 * i] = g;
    bytes[20 + 3 * i] = r;
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes, 1, sizeof bytes, f);
  std::fclose(f);
}

struct Library : cstest::Library {
  Library() : cstest::Library(true, true) {
    KiInstallModule(KiEntryDriverTga);
    start_status |= KiSystemStart();
  }
};

class Projector : public ::testing::Test {
 protected:
  Library lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
  KtVector shading_normal{-1, 0, 0};

  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    g->N = &shading_normal;
  }
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    for (KtImage *i : images) KiImageDestroy(i);
  }
  KtShader *make() {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "projector");
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  KtImage *picture(unsigned char blue = 200) {
    KtImage *i = ramp_picture(blue);
    EXPECT_NE(i, nullptr);
    if (i) images.push_back(i);
    return i;
  }
  static KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void set(KtShader *s, const char *name, KtFloat v) { set(s, name, ki::data_float(v)); }
  static void set_point(KtShader *s, const char *name, KtPoint p) {
    _data d = ki::data_none();
    d.type = KI_TYPE_POINT;
    d.value.point = p;
    set(s, name, d);
  }
  static void set_vector(KtShader *s, const char *name, KtVector v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_VECTOR;
    d.value.vector = v;
    set(s, name, d);
  }
  static void reset(KtShader *s) { ASSERT_EQ(KiShaderReset(s), 0u); }
  static const _data &uniform(KtShader *s, KtNat32 i) { return data(s)->uniforms[i]; }
  static KtVector uvector(KtShader *s, KtNat32 i) { return uniform(s, i).value.vector; }
  static KtTexture *texture(KtShader *s) { return static_cast<KtTexture *>(uniform(s, 8).value.ptr); }

  // The sample the light gives at a point with a normal (none: no normal); false when
  // the point is not lit.
  static bool lit(KtShader *s, KtPoint p, const KtVector *normal, KtLightSample *sample = nullptr) {
    return cstest::light_sample(s, p, normal, sample);
  }
  static KtColour power(KtShader *s) { return cstest::light_power(s, 0); }
  // The texel the light should pass at picture coordinates (s, t): the texture
  // sampled there at the point.
  KtColour texel(KtTexture *t, KtFloat s, KtFloat tc) {
    const KtFloat s0 = g->s, t0 = g->t;
    g->s = s;
    g->t = tc;
    KtFloat c[3] = {-1, -1, -1};
    KiTextureSamplePoint(c, 3, t);
    g->s = s0;
    g->t = t0;
    return KtColour{c[0], c[1], c[2]};
  }
  // The point in front of the default projector (at (0, 0, 1) looking along x) at
  // `depth` whose frustum coordinates are (s', t'), for a half angle of 30 degrees.
  static KtPoint at(KtFloat depth, KtFloat s, KtFloat t) {
    const KtDouble k = 0.5 / std::tan(30.0 * kPi / 180.0);
    return KtPoint{depth, static_cast<KtFloat>(-s * depth / k), static_cast<KtFloat>(1.0 - t * depth / k)};
  }
};

TEST_F(Projector, ThePrototype) {
  for (KtNat32 n : {226u, 228u, 453u, 1251u}) EXPECT_FALSE(lib.capture->has(n)) << "diagnostic " << n;
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  KtShaderProto *p = KiShaderGetShaderPrototype(s);
  EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{7});
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{3, 0, 4, 35, 0, 0, 0, 0x4D0003, 0}));
  EXPECT_EQ(light(s)->family, KI_LIGHT_FAMILY_SPOT);
  for (const char *global : {"N", "s", "t", "dPds", "dPdt", "ds", "dt"})
    EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global;
  KtCollection *params = cstest::collection(p, "KSD:parameters"), *histories = cstest::collection(p, "KSD:histories");
  ASSERT_NE(params, nullptr);
  ASSERT_NE(histories, nullptr);
  // The obsolete "forwards" (23) is kept out of the current list; its history holds it.
  std::vector<KtNat32> uids;
  for (KtNat32 i = 0; i < cstest::count(params); ++i)
    uids.push_back(cstest::enquire(static_cast<KtParamDef *>(cstest::element(params, i)), KI_PARAM_QUERY_UID));
  EXPECT_EQ(uids, (std::vector<KtNat32>{10017, 50, 51, 52, 10002, 54, 55, 56, 57, 58, 10024, 60, 61, 10027, 63, 64,
                                        65, 66, 67, 68, 69, 3, 4, 70, 72, 73, 74, 75, 76, 77, 78, 79, 80}));
  // The histories, each as the uids of its definitions, newest first.
  const std::vector<std::vector<KtNat32>> groups = {{10017, 74}, {51, 72}, {52, 73, 76}, {10002, 75}, {10024, 77},
                                                    {10027, 80}, {64, 78}, {66, 79},     {23, 70}};
  ASSERT_EQ(cstest::count(histories), groups.size());
  for (KtNat32 i = 0; i < groups.size(); ++i) {
    auto *h = static_cast<KtCollection *>(cstest::element(histories, i));
    std::vector<KtNat32> got;
    for (KtNat32 j = 0; j < cstest::count(h); ++j)
      got.push_back(cstest::enquire(static_cast<KtParamDef *>(cstest::element(h, j)), KI_PARAM_QUERY_UID));
    EXPECT_EQ(got, groups[i]) << "history " << i;
  }
  EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:uniforms")), 22u);
  std::vector<KtNat32> set;
  for (KtNat32 e : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    _data d = ki::data_none();
    if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
  }
  EXPECT_EQ(set, (std::vector<KtNat32>{4, 5, 6}));
  for (KtNat32 m : {KI_LIGHT_METHOD_CREATE_CONTEXT, KI_LIGHT_METHOD_POWER, KI_LIGHT_METHOD_CREATE_SHADOW_MAP,
                    KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, KI_LIGHT_METHOD_ILLUMINATE_RAY})
    EXPECT_NE(KiLightGetMethod(light(s), m), nullptr) << "method " << m;
  const char *glsl = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  EXPECT_STREQ(glsl, cs::kProjectorGlsl);
  const char *cg = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg);
  ASSERT_NE(cg, nullptr);
  EXPECT_NE(std::string(cg).find("tex2D(TexImage, float2("), std::string::npos);
  // The load makes the texture information record and no texture.
  EXPECT_NE(uniform(s, 19).value.ptr, nullptr);
  EXPECT_EQ(uniform(s, 8).value.ptr, nullptr);
}

TEST(ProjectorDescriptor, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  cstest::expect_allocation_failures_register_nothing(lib, kss_projector_light, KI_SHADER_CLASS_LIGHT, "projector");
}

TEST_F(Projector, TheDefaultFrustum) {
  KtShader *s = make();
  set(s, "image", ki::data_ptr(picture()));
  reset(s);
  const KtFloat k = static_cast<KtFloat>(0.5 / std::tan(30.0 * kPi / 180.0));
  expect_vector(uvector(s, 0), KtVector{1, 0, 0}, "axis");
  expect_vector(uvector(s, 3), KtVector{0, -k, 0}, "s axis", 1e-5f);
  expect_vector(uvector(s, 4), KtVector{0, 0, -k}, "t axis", 1e-5f);
  expect_vector(uvector(s, 5), KtVector{0, 0, 1}, "up");
  EXPECT_EQ(uniform(s, 1).value.flt, 0.0f) << "plane offset";
  EXPECT_NEAR(uniform(s, 11).value.flt, std::cos(std::sqrt(2.0) * kPi / 6), 1e-6) << "cut-off cosine";
  EXPECT_EQ(uniform(s, 12).value.flt, 1.0f) << "softness 1";
  // The program uniforms.
  expect_colour(uniform(s, 13).value.colour, KtColour{1, 1, 1}, "Colour");
  const KtPoint d = uniform(s, 14).value.point, u = uniform(s, 15).value.point, p = uniform(s, 17).value.point;
  expect_vector(KtVector{d.x, d.y, d.z}, KtVector{1, 0, 0}, "Direction");
  expect_vector(KtVector{u.x, u.y, u.z}, KtVector{0, -k, 0}, "u_vec", 1e-5f);
  expect_vector(KtVector{p.x, p.y, p.z}, KtVector{0, 0, 1}, "Position");
  EXPECT_EQ(uniform(s, 18).value.ptr, nullptr);
  const KtHPoint params = uniform(s, 20).value.hpoint, att = uniform(s, 21).value.hpoint;
  EXPECT_EQ(params.x, uniform(s, 11).value.flt);
  EXPECT_EQ(params.z, 0.0f) << "no shadows";
  EXPECT_EQ(att.x, 1.0f);
  EXPECT_EQ(att.y + att.z, 0.0f) << "fall off 1";
  // The texture information record names the texture.
  _data word = ki::data_none();
  ASSERT_EQ(KiTextureInfoGet(static_cast<KtTextureInfo *>(uniform(s, 19).value.ptr), 0, &word), 0u);
  EXPECT_EQ(word.value.ptr, texture(s));
  ASSERT_EQ(KiTextureInfoGet(static_cast<KtTextureInfo *>(uniform(s, 19).value.ptr), 14, &word), 0u);
  EXPECT_EQ(word.value.nat32, 2u);

  // (3, 0, 1) projects onto the picture's centre; the sample points at the light.
  ASSERT_NE(texture(s), nullptr);
  const KtVector facing{-1, 0, 0};
  set(s, "softness", 0.0f);
  reset(s);
  KtLightSample sample{};
  ASSERT_TRUE(lit(s, KtPoint{3, 0, 1}, &facing, &sample));
  expect_colour(sample.colour, texel(texture(s), 0.5f, 0.5f), "the centre");
  expect_vector(sample.direction, KtVector{-1, 0, 0}, "towards the light");
  EXPECT_FLOAT_EQ(sample.distance, 3.0f);
  EXPECT_FLOAT_EQ(sample.cosine, 1.0f);
  // Elsewhere in the frustum, the picture at (s' + 0.5, t' + 0.5).
  for (const auto &[sp, tp] : std::vector<std::pair<KtFloat, KtFloat>>{{-0.4f, 0.3f}, {0.2f, -0.45f}, {0.45f, 0.45f}}) {
    SCOPED_TRACE(testing::Message() << sp << ", " << tp);
    ASSERT_TRUE(lit(s, at(2, sp, tp), &facing, &sample));
    expect_colour(sample.colour, texel(texture(s), sp + 0.5f, tp + 0.5f), "picture", 1e-5f);
  }
  const KtColour corner = sample.colour;
  // The light's colour multiplies the picture.
  _data red = ki::data_none();
  red.type = KI_TYPE_COLOUR;
  red.value.colour = KtColour{2, 1, 0.5f};
  set(s, "colour", red);
  reset(s);
  ASSERT_TRUE(lit(s, at(2, 0.45f, 0.45f), &facing, &sample));
  expect_colour(sample.colour, KtColour{2 * corner.r, corner.g, 0.5f * corner.b}, "times the colour", 1e-5f);
}

TEST_F(Projector, OnlyPointsInsideTheFrustumAreLit) {
  KtShader *s = make();
  set(s, "image", ki::data_ptr(picture()));
  set(s, "softness", 0.0f);
  reset(s);
  const KtVector facing{-1, 0, 0}, away{1, 0, 0};
  // Step across the edge s' = 0.5 in the smallest steps: lit exactly up to it.
  const KtVector sa = uvector(s, 3);
  KtPoint p = at(3, 0.5f, 0);
  KtFloat y = p.y;
  bool on_edge = false, past_edge = false;
  for (int i = 0; i < 64; ++i, y = std::nextafter(y, -10.0f)) {
    p.y = y;
    const KtFloat depth = p.x, sprime = (p.y * sa.y) * (1.0f / depth);
    if (sprime == 0.5f) {
      on_edge = true;
      EXPECT_TRUE(lit(s, p, &facing)) << "on the edge";
    } else if (sprime > 0.5f) {
      past_edge = true;
      EXPECT_FALSE(lit(s, p, &facing)) << "just outside";
      break;
    }
  }
  EXPECT_TRUE(on_edge) << "a point falls exactly on the edge at this depth";
  EXPECT_TRUE(past_edge);
  EXPECT_TRUE(lit(s, at(3, -0.49f, 0.49f), &facing));
  EXPECT_FALSE(lit(s, at(3, 0.51f, 0), &facing)) << "beyond s' = 0.5";
  EXPECT_FALSE(lit(s, at(3, 0, -0.51f), &facing)) << "beyond t' = -0.5";
  // Behind the projector: never, with or without a normal.
  EXPECT_FALSE(lit(s, KtPoint{-3, 0, 1}, &away));
  EXPECT_FALSE(lit(s, KtPoint{-3, 0, 1}, nullptr));
  // A receiver that faces away gets nothing; a point without a normal is lit and its
  // normal is the way to the light.
  EXPECT_FALSE(lit(s, KtPoint{3, 0, 1}, &away));
  KtLightSample sample{};
  ASSERT_TRUE(lit(s, KtPoint{3, 0, 1}, nullptr, &sample));
  EXPECT_FLOAT_EQ(sample.cosine, 1.0f);
  expect_vector(light(s)->context.normal, KtVector{-1, 0, 0}, "normal of a point without one");
  // Without a picture every sample is black.
  set(s, "image", ki::data_ptr(nullptr));
  reset(s);
  EXPECT_EQ(texture(s), nullptr);
  ASSERT_TRUE(lit(s, KtPoint{3, 0, 1}, &facing, &sample));
  expect_colour(sample.colour, KtColour{0, 0, 0}, "no picture");
}

TEST_F(Projector, AngleAxisAndUp) {
  KtShader *s = make();
  // 178 degrees or more is 178.
  set(s, "angle", 178.0f);
  reset(s);
  const KtVector s178 = uvector(s, 3);
  const KtFloat cut178 = uniform(s, 11).value.flt;
  const KtColour p178 = power(s);
  set(s, "angle", 179.0f);
  reset(s);
  expect_vector(uvector(s, 3), s178, "s axis at 179");
  EXPECT_EQ(uniform(s, 11).value.flt, cut178);
  expect_colour(power(s), p178, "power at 179");
  EXPECT_NEAR(s178.y, -0.5 / std::tan(89.0 * kPi / 180.0), 1e-6);
  // Angle 90: the solid angle 4 asin(1/2) = 2 pi / 3.
  set(s, "angle", 90.0f);
  reset(s);
  expect_colour(power(s), KtColour{KtFloat(2 * kPi / 3), KtFloat(2 * kPi / 3), KtFloat(2 * kPi / 3)}, "power", 1e-5f);
  // Angle 0: no screen at all.
  set(s, "angle", 0.0f);
  reset(s);
  expect_vector(uvector(s, 3), KtVector{0, 0, 0}, "no s axis");
  expect_colour(power(s), KtColour{0, 0, 0}, "no power");

  // "to" at "location": the axis falls back to -x.
  set_point(s, "to", KtPoint{0, 0, 1});
  reset(s);
  expect_vector(uvector(s, 0), KtVector{-1, 0, 0}, "axis");
  // An up along the axis: the axis the direction leans on least, with warning 1270.
  struct Case {
    KtPoint to;
    KtVector up, want;
  } cases[] = {// y wins the tie with z, and with x
               {{1, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 5, 1}, {0, -2, 0}, {1, 0, 0}}, {{0, 0, 4}, {0, 0, 1}, {0, 1, 0}},
               {{0.2f, 1, 1}, {0.2f, 1, 0}, {0, 0, 1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.up.x << " " << c.up.y << " " << c.up.z);
    set_point(s, "to", c.to);
    set_vector(s, "up", c.up);
    lib.capture->clear();
    reset(s);
    expect_vector(uvector(s, 5), c.want, "up in use");
    const auto warnings = lib.capture->numbered(1270);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].module, 75u);
    EXPECT_EQ(warnings[0].status, KI_STATUS_WARNING);
    ASSERT_EQ(warnings[0].args.size(), 3u);
    EXPECT_EQ(warnings[0].args[0].value.dbl, c.want.x);
    EXPECT_EQ(warnings[0].args[1].value.dbl, c.want.y);
    EXPECT_EQ(warnings[0].args[2].value.dbl, c.want.z);
  }
  // A sound up raises nothing and is made unit length.
  set_point(s, "to", KtPoint{1, 0, 1});
  set_vector(s, "up", KtVector{0, 0, 3});
  lib.capture->clear();
  reset(s);
  EXPECT_FALSE(lib.capture->has(1270));
  expect_vector(uvector(s, 5), KtVector{0, 0, 1}, "unit up");
}

TEST_F(Projector, IntensityUnits) {
  KtShader *s = make();
  set(s, "intensity", 500.0f);
  set(s, "angle", 90.0f);
  // Flux spread over the frustum's solid angle is the luminous intensity of flux / (2 pi / 3).
  const KtColour white{1, 1, 1};
  struct Case {
    KtNat32 units;
    KtFloat intensity, divisor;
    KtNat32 as;
  } cases[] = {{1, 500, 1, 1}, {2, 500, 1, 2}, {3, 500, KtFloat(2 * kPi / 3), 3}, {4, 500, KtFloat(2 * kPi / 3), 4}};
  for (const Case &c : cases) {
    _data units = ki::data_none();
    units.type = KI_TYPE_ENUM;
    units.value.enumeration = c.units;
    set(s, "intensity units", units);
    reset(s);
    KtColour want{};
    ASSERT_EQ(KiLightPointEvaluateColour(&white, c.intensity, 0, c.divisor, static_cast<KtInt32>(c.as), &want), 0u);
    expect_colour(light(s)->colour, want, "units " + std::to_string(c.units), 1e-6f * want.r + 1e-6f);
  }
  // Flux is the luminous intensity times the solid angle.
  KtColour candela{};
  ASSERT_EQ(KiLightPointEvaluateColour(&white, KtFloat(500 / (2 * kPi / 3)), 0, 1, 1, &candela), 0u);
  expect_colour(light(s)->colour, KtColour{candela.r * 1000, candela.g * 1000, candela.b * 1000}, "kilolumens", 1e-3f);
  // Units above 4 are reset to 0 with warning 943.
  data(s)->args[19].value.enumeration = 7;
  lib.capture->clear();
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &f), 0u);
  reinterpret_cast<KtShaderDataMethod>(f.value.func)(light(s));
  EXPECT_EQ(data(s)->args[19].value.enumeration, 0u);
  const auto warnings = lib.capture->numbered(943);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].module, 75u);
  ASSERT_EQ(warnings[0].strings.size(), 1u);
  EXPECT_EQ(warnings[0].strings[0], "projector");
  expect_colour(light(s)->colour, KtColour{500, 500, 500}, "plain");
}

TEST_F(Projector, SoftnessChoosesTheFilter) {
  KtShader *s = make();
  KtImage *image = picture();
  set(s, "image", ki::data_ptr(image));
  const KtVector facing{-1, 0, 0};
  // A point close to the projector, so that the footprint is small against the picture.
  const KtFloat depth = 0.2f, sp = 0.1f, tp = -0.2f;
  const KtPoint p = at(depth, sp, tp);
  // Sampling in the thread's globals as the light should: at (s' + 0.5, t' + 0.5), with
  // ds = dt = depth x filter and the screen axes projected onto the surface.
  auto expected = [&](KtFloat filter) {
    const KtVector a = uvector(s, 3), b = uvector(s, 4);
    KtVector dpds = a, dpdt = b;  // the normal (-1, 0, 0) is perpendicular to both
    KtShaderGlobals saved = *g;
    g->s = sp + 0.5f;
    g->t = tp + 0.5f;
    g->ds = g->dt = depth * filter;
    g->dPds = &dpds;
    g->dPdt = &dpdt;
    KtFloat c[3] = {-1, -1, -1};
    KiTextureSampleArea(c, 3, texture(s));
    *g = saved;
    return KtColour{c[0], c[1], c[2]};
  };
  struct Case {
    KtFloat softness, filter;
  } cases[] = {{0, 0}, {0.00005f, 0}, {1, 1}, {1.00005f, 1}, {2, 0.5f}, {0.5f, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.softness);
    set(s, "softness", c.softness);
    reset(s);
    EXPECT_FLOAT_EQ(uniform(s, 12).value.flt, c.filter);
    // The thread's texture coordinates are as they were afterwards.
    g->s = 0.125f;
    g->t = 0.375f;
    g->ds = 0.01f;
    g->dt = 0.02f;
    KtVector own_dpds{1, 2, 3};
    g->dPds = &own_dpds;
    KtLightSample sample{};
    ASSERT_TRUE(lit(s, p, &facing, &sample));
    EXPECT_EQ(g->s, 0.125f);
    EXPECT_EQ(g->t, 0.375f);
    EXPECT_EQ(g->ds, 0.01f);
    EXPECT_EQ(g->dt, 0.02f);
    EXPECT_EQ(g->dPds, &own_dpds);
    expect_vector(own_dpds, KtVector{1, 2, 3}, "dPds");
    const KtColour want = c.filter == 0 ? texel(texture(s), sp + 0.5f, tp + 0.5f) : expected(c.filter);
    expect_colour(sample.colour, want, "sample", 1e-5f);
  }
  // Without a normal the picture is sampled at the point.
  set(s, "softness", 1.0f);
  reset(s);
  KtLightSample sample{};
  ASSERT_TRUE(lit(s, p, nullptr, &sample));
  expect_colour(sample.colour, texel(texture(s), sp + 0.5f, tp + 0.5f), "no normal");
}

TEST_F(Projector, ThePictureIsKeptWhileItsSourceIsUnchanged) {
  KtShader *s = make();
  KtImage *first = picture(10), *second = picture(250);
  set(s, "image", ki::data_ptr(first));
  reset(s);
  KtTexture *t1 = texture(s);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(uniform(s, 9).value.boolean, 1u);
  EXPECT_EQ(uniform(s, 7).value.ptr, first);
  EXPECT_EQ(data(s)->args[21].value.ptr, first) << "shader image ptr";
  // Only the intensity changes: the same texture.
  set(s, "intensity", 2.0f);
  reset(s);
  EXPECT_EQ(texture(s), t1);
  EXPECT_EQ(uniform(s, 9).value.boolean, 1u);
  // Another image: a texture of it.
  set(s, "image", ki::data_ptr(second));
  reset(s);
  ASSERT_NE(texture(s), nullptr);
  EXPECT_NEAR(texel(texture(s), 0.5f, 0.5f).b, 250 / 255.0f, 1e-6f);

  // From files: the name is copied, the file read once while the name stays.
  char dir[] = "/tmp/ki_projector_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string red = std::string(dir) + "/red.tga", green = std::string(dir) + "/green.tga";
  write_flat_tga(red, 255, 0, 0);
  write_flat_tga(green, 0, 255, 0);
  set(s, "image", ki::data_ptr(nullptr));
  set(s, "file name", ki::data_string(red.c_str()));
  reset(s);
  KtTexture *from_red = texture(s);
  ASSERT_NE(from_red, nullptr);
  EXPECT_EQ(uniform(s, 9).value.boolean, 1u);
  EXPECT_STREQ(uniform(s, 6).value.string, red.c_str());
  EXPECT_STREQ(data(s)->args[22].value.string, red.c_str()) << "shader image file";
  EXPECT_EQ(data(s)->args[21].value.ptr, nullptr);
  set(s, "intensity", 3.0f);
  reset(s);
  EXPECT_EQ(texture(s), from_red);
  EXPECT_EQ(uniform(s, 9).value.boolean, 1u);
  set(s, "file name", ki::data_string(green.c_str()));
  reset(s);
  ASSERT_NE(texture(s), nullptr);
  expect_colour(texel(texture(s), 0.5f, 0.5f), KtColour{0, 1, 0}, "the new file");

  // Back to an image used before: its own texture, not the file's.
  set(s, "image", ki::data_ptr(second));
  reset(s);
  ASSERT_NE(texture(s), nullptr);
  EXPECT_NEAR(texel(texture(s), 0.5f, 0.5f).b, 250 / 255.0f, 1e-6f);
  EXPECT_EQ(data(s)->args[22].value.string, nullptr);
  // And back to the file used before: the file's texture, not the image's.
  set(s, "image", ki::data_ptr(nullptr));
  reset(s);
  ASSERT_NE(texture(s), nullptr);
  expect_colour(texel(texture(s), 0.5f, 0.5f), KtColour{0, 1, 0}, "the file again");

  // A file that cannot be read: no texture, no light.
  set(s, "file name", ki::data_string("/nonexistent/slide.tga"));
  reset(s);
  EXPECT_EQ(texture(s), nullptr);
  EXPECT_EQ(uniform(s, 9).value.boolean, 0u);
  // Nor an empty name, at the reset that copies it or at any later one.
  set(s, "file name", ki::data_string(""));
  for (int i = 0; i < 2; ++i) {
    reset(s);
    EXPECT_EQ(texture(s), nullptr);
    EXPECT_EQ(uniform(s, 9).value.boolean, 0u) << "reset " << i;
    set(s, "intensity", 4.0f + i);
  }

  // Out of memory for the name copies: no copy, and the next reset makes them and
  // reads the file again.
  set(s, "file name", ki::data_string(red.c_str()));
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &f), 0u);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  reinterpret_cast<KtShaderDataMethod>(f.value.func)(light(s));
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(uniform(s, 6).value.string, nullptr);
  EXPECT_EQ(uniform(s, 9).value.boolean == 0 || texture(s) != nullptr, true);
  reinterpret_cast<KtShaderDataMethod>(f.value.func)(light(s));
  EXPECT_STREQ(uniform(s, 6).value.string, red.c_str());
  EXPECT_STREQ(data(s)->args[22].value.string, red.c_str());
  ASSERT_NE(texture(s), nullptr);
  expect_colour(texel(texture(s), 0.5f, 0.5f), KtColour{1, 0, 0}, "red again");

  std::remove(red.c_str());
  std::remove(green.c_str());
  rmdir(dir);
}

TEST_F(Projector, ShadowsAndFallOff) {
  KtShader *s = make();
  set(s, "shadows", ki::data_bool(1));
  _data v = ki::data_none();
  v.type = KI_TYPE_ENUM;
  v.value.enumeration = 3;
  set(s, "fall off", v);
  set(s, "scattering", ki::data_bool(1));
  reset(s);
  EXPECT_EQ(light(s)->shadows, 1);
  EXPECT_EQ(light(s)->fall_off, 3);
  EXPECT_EQ(light(s)->flags & 0x3u, 0x3u);
  EXPECT_EQ(uniform(s, 20).value.hpoint.z, 1.0f);
  const KtHPoint att = uniform(s, 21).value.hpoint;
  EXPECT_EQ(att.x, 1.0f);
  EXPECT_EQ(att.y, 0.0f);
  EXPECT_EQ(att.z, 1.0f);
  // A resolution of 0 asks for ray-traced shadows and makes no map.
  set(s, "shadow resolution", ki::data_int32(0));
  reset(s);
  EXPECT_EQ(light(s)->shadow_kind, 2);
  auto create = reinterpret_cast<Method>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  EXPECT_EQ(create(light(s)), 0u);
  EXPECT_EQ(light(s)->shadow_map, nullptr);
  auto destroy = reinterpret_cast<Method>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  EXPECT_EQ(destroy(light(s)), 0u);
}

// Through the lighting core a matte surface in the frustum is lit as by a point light
// at the projector's place, times the picture there.
TEST_F(Projector, LightsAMatteSurfaceLikeAPointLightThroughThePicture) {
  KtShader *projector = make();
  set(projector, "image", ki::data_ptr(picture()));
  set(projector, "softness", 0.0f);
  KtShader *bulb = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(bulb, nullptr);
  made.push_back(bulb);
  set_point(bulb, "location", KtPoint{0, 0, 1});
  KtShader *matte = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "matte");
  ASSERT_NE(matte, nullptr);
  made.push_back(matte);
  set(matte, "ambient factor", 0.0f);
  set(matte, "diffuse factor", 1.0f);
  auto shade_with = [&](KtShader *light, KtPoint p, KtVector n) {
    KtShaderReference lights = KiShaderReferenceCreate(light);
    EXPECT_EQ(KiLightListSet(lights), 0u);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    EXPECT_EQ(KiShaderReset(matte), 0u);
    KtVector normal = n;
    KtPoint at = p;
    g->N = &normal;
    g->Ng = n;
    g->Pw = &at;
    g->P = &at;
    g->Co = KtColour{1, 1, 1};
    KiShaderExecute(matte);
    const KtColour c = g->Co;
    KiLightShadingTerminate();
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
    g->N = &shading_normal;
    return c;
  };
  ASSERT_EQ(KiShaderReset(projector), 0u);
  KtTexture *t = texture(projector);
  ASSERT_NE(t, nullptr);
  const KtVector facing{-1, 0, 0};
  for (const auto &[sp, tp] : std::vector<std::pair<KtFloat, KtFloat>>{{0, 0}, {-0.3f, 0.2f}, {0.4f, -0.4f}}) {
    SCOPED_TRACE(testing::Message() << sp << ", " << tp);
    const KtPoint p = at(2, sp, tp);
    const KtColour by_bulb = shade_with(bulb, p, facing), by_projector = shade_with(projector, p, facing);
    const KtColour pic = texel(t, sp + 0.5f, tp + 0.5f);
    EXPECT_GT(by_bulb.r, 0.0f);
    expect_colour(by_projector, KtColour{by_bulb.r * pic.r, by_bulb.g * pic.g, by_bulb.b * pic.b}, "lit", 1e-5f);
  }
  // Outside the frustum the bulb still lights the surface, the projector does not.
  const KtPoint outside = at(2, 0.6f, 0);
  EXPECT_GT(shade_with(bulb, outside, facing).r, 0.0f);
  expect_colour(shade_with(projector, outside, facing), KtColour{0, 0, 0}, "outside");
}

// The real-time program compiles as a fragment shader once the program generator's
// variables are declared around it.
TEST(ProjectorProgram, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string errors = kitest::glsl_errors(
      "uniform vec3 Colour;\n"
      "uniform vec3 Direction;\n"
      "uniform vec3 u_vec;\n"
      "uniform vec3 v_vec;\n"
      "uniform vec3 Position;\n"
      "uniform sampler2D ShadowMap;\n"
      "uniform sampler2D TexImage;\n"
      "uniform vec4 Params;\n"
      "uniform vec4 Att;\n"
      "uniform float ShadowsOn;\n"
      "uniform float SpecExp;\n"
      "varying vec4 ShadowTexCoords;\n"
      "varying vec3 Pw;\n"
      "varying vec3 N;\n"
      "varying vec3 UnitI;\n",
      "vec3 Diffuse = vec3(0.0);\nvec3 Specular = vec3(0.0);\n", cs::kProjectorGlsl,
      "gl_FragColor = vec4(Diffuse + Specular, 1.0);\n");
  EXPECT_EQ(errors, "");
}

}  // namespace
