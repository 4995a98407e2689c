// The "goniometric" light shader: its defaults, the order of its distribution's
// sources, the shadow type its resolution selects, the look-up map the uniforms role
// builds (and its uniform stand-in when the file fails), the light data from
// prerender to postrender, and the illuminance of a measured Lambertian distribution.

#include <cmath>
#include <limits>

#include "area_test_support.h"
#include "ki_fault.hpp"
#include "ki_emission.h"
#include "ki_gonio.h"
#include "ki_image.h"
#include "ki_lighting.h"
#include "ki_texture.h"
#include "kiitface.h"
#include "kishclas.h"
#include "kishslte.h"
#include "photometry_support.h"
#include "po_gonio.h"

namespace {

using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);

constexpr double kPi = 3.14159265358979323846;
enum : KtNat32 { kUColour = 0, kUResolution, kUSource, kUImage, kUMap, kUParam = 8, kUPlane0, kUPlane90, kUDirection };

// A type C table of I0 cos(theta) below the light, rotationally symmetric.
std::string lambertian_ies(float i0, float lumens) {
  std::string angles, values;
  for (int i = 0; i <= 36; ++i) {
    angles += std::to_string(i * 2.5) + " ";
    values += std::to_string(i0 * std::cos(i * 2.5 * kPi / 180)) + " ";
  }
  return "IESNA:LM-63-1995\n[TEST] lambert\nTILT=NONE\n1 " + std::to_string(lumens) + " 1 37 1 1 2 0 0 0\n1 1 50\n" +
         angles + "\n0\n" + values + "\n";
}

struct GonioShader : testing::Test, kitest::KernelUp {
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  std::vector<KtShader *> made;
  phototest::Folder folder;
  KtStatus start_status = 0;
  GonioShader() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    start_status = KiSystemStart();
  }
  ~GonioShader() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    capture.reset();
  }
  KtShader *make() {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "goniometric");
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  static KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  static KtLightContext *context_at(KtGenericLight *l, KtPoint p, const KtVector *normal) {
    KtLightContext *ctx = &l->context;
    ctx->samples = nullptr;
    ctx->point = p;
    ctx->no_normal = normal ? 0 : 1;
    if (normal) ctx->normal = *normal;
    auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    EXPECT_EQ(create(l, &ctx), 0u);
    return ctx;
  }
};

TEST_F(GonioShader, DefaultsSourcesAndShadowType) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  KtGenericLight *l = light(s);
  EXPECT_EQ(l->kind, KI_LIGHT_KIND_POSITIONAL);
  EXPECT_EQ(l->family, KI_LIGHT_FAMILY_POINT);
  EXPECT_EQ(arg(s, "location").value.point.z, 1.0f);
  EXPECT_EQ(arg(s, "to").value.point.z, 0.0f);
  EXPECT_EQ(arg(s, "equator zero").value.point.x, 1.0f);
  EXPECT_EQ(arg(s, "intensity").value.flt, 1.0f);
  EXPECT_EQ(arg(s, "colour").value.colour.b, 1.0f);
  EXPECT_EQ(arg(s, "shadow resolution").value.int32, 256);
  EXPECT_EQ(arg(s, "shadow quality").value.int32, 4);
  EXPECT_EQ(arg(s, "shadow softness").value.flt, 1.0f);
  EXPECT_EQ(arg(s, "shadow tolerance").value.flt, 0.0f);
  EXPECT_EQ(arg(s, "shadow transparency").value.bits, 8u);
  EXPECT_EQ(arg(s, "fall off").value.enumeration, 1u);
  EXPECT_EQ(data(s)->flags[7] & 0xD0003u, 0xD0003u);
  for (KtNat32 m : {0u, 3u, 4u, 6u, 20u, 21u, 22u}) EXPECT_NE(KiLightGetMethod(l, m), nullptr) << m;

  // The shadow-type rule: 256 to 0 gives ray tracing, back gives the map, 512 keeps
  // what the user chose.
  const struct {
    KtInt32 resolution;
    KtEnum chosen, expected;
  } kSteps[] = {{0, 1, 2}, {256, 2, 1}, {512, 2, 2}};
  for (const auto &step : kSteps) {
    _data t = ki::data_none();
    KiShaderGetArg(s, "shadow type", &t);
    t.value.enumeration = step.chosen;
    set(s, "shadow type", t);
    set(s, "shadow resolution", ki::data_int32(step.resolution));
    KiShaderReset(s);
    EXPECT_EQ(arg(s, "shadow type").value.enumeration, step.expected) << step.resolution;
    EXPECT_EQ(static_cast<KtEnum>(l->shadow_kind), step.expected) << step.resolution;
  }
  EXPECT_NE(l->flags & 0x2u, 0u);

  // Units above 4 warn 943 with the value and read 0 afterwards.
  // (the setter's range check refuses 7; a stored file may hold it)
  data(s)->args[18].value.enumeration = 7;
  capture->clear();
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &f), 0u);
  reinterpret_cast<KtShaderDataMethod>(f.value.func)(l);
  const auto warned = capture->numbered(943);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].module, 76u);
  ASSERT_EQ(warned[0].strings.size(), 1u);
  EXPECT_EQ(warned[0].strings[0], "goniometric");
  ASSERT_GE(warned[0].args.size(), 1u);
  EXPECT_EQ(warned[0].args[0].value.nat32, 7u);
  EXPECT_EQ(arg(s, "intensity units").value.enumeration, 0u);
}

TEST_F(GonioShader, AFileThatFailsGivesTheUniformMapAndWarnings) {
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "file name", ki::data_string("/nonexistent/lamp.ies"));
  capture->clear();
  KiShaderReset(s);
  KtShaderData *d = data(s);
  EXPECT_EQ(d->uniforms[kUSource].value.bits, 1u);
  EXPECT_EQ(capture->numbered(1413).size(), 1u);
  const auto *map = static_cast<const unsigned char *>(d->uniforms[kUMap].value.ptr);
  ASSERT_NE(map, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(map[i], 255) << i;
  EXPECT_EQ(d->uniforms[kUParam].value.hpoint.x, 4.0f);
  EXPECT_EQ(d->uniforms[kUDirection].value.vector.z, -1.0f);
  EXPECT_EQ(d->uniforms[kUPlane0].value.hpoint.x, 1.0f);
  EXPECT_EQ(d->uniforms[kUPlane90].value.hpoint.y, 1.0f);

  // The render's own load fails the same way: it warns once and keeps the light data,
  // which postrender frees.
  capture->clear();
  KiShaderPrerender(s);
  const auto warned = capture->numbered(1018);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].module, 76u);
  EXPECT_NE(light(s)->render_data, nullptr);
  KiShaderPostrender(s);
  EXPECT_EQ(light(s)->render_data, nullptr);
}

TEST_F(GonioShader, MapBytesClampToTheByteRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value, scale;
    KtNat32 byte;
  } kCases[] = {{1.5f, 1, 255}, {0.5f, 1, 127}, {1.0f, 1, 255}, {0, 1, 0}, {-0.5f, 1, 0}, {nan, 1, 0}, {0.5f, 2, 255}};
  for (const auto &c : kCases) EXPECT_EQ(po::ks_po_gonio_map_byte(c.value, c.scale), c.byte) << c.value;
}

TEST_F(GonioShader, WithoutLightDataItGivesNoPowerAndNoSample) {
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  KtGenericLight *l = light(s);
  ASSERT_EQ(l->render_data, nullptr);
  auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  KtColour p{1, 1, 1};
  KtBoolean per_area = 1;
  EXPECT_EQ(power(l, &p, &per_area), 0x40000002u);
  EXPECT_EQ(p.r + p.g + p.b, 0.0f);
  EXPECT_EQ(per_area, 0u);
  EXPECT_EQ(context_at(l, {0, 0, 0}, nullptr), nullptr);
}

// The anchor: a Lambertian table at its own lumens lights the point straight below at
// distance d with I0 / d^2; an image made from the same file lights the map.
TEST_F(GonioShader, ALambertianFileLightsStraightBelowWithI0OverDSquared) {
  const float i0 = 1000, lumens = static_cast<float>(kPi) * i0;
  const std::string file = folder.write("lambert.ies", lambertian_ies(i0, lumens));
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "file name", ki::data_string(file.c_str()));
  _data units = arg(s, "intensity units");
  units.value.enumeration = KI_GONIO_UNITS_LUMEN;
  set(s, "intensity units", units);
  set(s, "intensity", ki::data_float(lumens));
  capture->clear();
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(capture->numbered(1413).size(), 0u);
  KtShaderData *d = data(s);
  EXPECT_NE(d->uniforms[kUMap].value.ptr, nullptr);
  EXPECT_GT(d->uniforms[kUParam].value.hpoint.x, 0.0f);
  KiShaderPrerender(s);
  KtGenericLight *l = light(s);
  ASSERT_NE(l->render_data, nullptr);
  EXPECT_GT(arg(s, "power from file").value.flt, 0.0f);
  const KtVector up{0, 0, 1};
  for (float dist : {1.0f, 2.0f, 4.0f}) {
    KtLightContext *ctx = context_at(l, {0, 0, 1 - dist}, &up);
    ASSERT_NE(ctx, nullptr) << dist;
    const KtLightSample &smp = ctx->embedded_sample;
    const double e = 179.0 * smp.colour.g * smp.cosine * smp.inverse_distance * smp.inverse_distance;
    EXPECT_NEAR(e, i0 / (dist * dist), 0.01 * i0 / (dist * dist)) << dist;
  }
  // Behind its own surface, and above the light where the table emits nothing.
  const KtVector down{0, 0, -1};
  EXPECT_EQ(context_at(l, {0, 0, -1}, &down), nullptr);
  EXPECT_EQ(context_at(l, {0, 0, 3}, nullptr), nullptr);
  // Without a normal the cosine is 1 and the normal becomes the direction to the light.
  KtLightContext *free_ctx = context_at(l, {0, 0, -2}, nullptr);
  ASSERT_NE(free_ctx, nullptr);
  EXPECT_FLOAT_EQ(free_ctx->embedded_sample.cosine, 1.0f);
  EXPECT_FLOAT_EQ(free_ctx->normal.z, 1.0f);
  auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  KtColour p{0, 0, 0};
  EXPECT_EQ(power(l, &p, nullptr), 0u);
  EXPECT_GT(p.g, 0.0f);
  EXPECT_EQ(KiShaderPostrender(s), 0u);
  EXPECT_EQ(l->render_data, nullptr);

  // The file wins over an image; the image alone is the source and fills the map.
  KtEmissionSet *set_from_file = nullptr;
  ASSERT_EQ(KiEmissionSetRead(file.c_str(), &set_from_file), 0u);
  KtImage *image = nullptr;
  ASSERT_EQ(KiEmissionSetToImage(set_from_file, &image), 0u);
  KiEmissionSetDestroy(set_from_file);
  set(s, "image", ki::data_ptr(image));
  KiShaderReset(s);
  EXPECT_EQ(d->uniforms[kUSource].value.bits, 1u);
  set(s, "file name", ki::data_string(""));
  KiShaderReset(s);
  EXPECT_EQ(d->uniforms[kUSource].value.bits, 4u);
  EXPECT_EQ(d->uniforms[kUParam].value.hpoint.x * d->uniforms[kUParam].value.hpoint.y > 0, true);
  KiShaderDestroy(s);
  made.clear();
  KiImageDestroy(image);  // the application's image: never the shader's to destroy
}

// Every step of the look-up map that fails is reported, each reset once: a missing
// texture record as much as an allocation of the data, the file's second reading, the
// image or the map that runs out.
TEST_F(GonioShader, EveryFailureOfTheMapIsReportedOnce) {
  const std::string file = folder.write("lamp.ies", lambertian_ies(500, 1000));
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "file name", ki::data_string(file.c_str()));
  KtGenericLight *l = light(s);
  KtShaderData *d = data(s);
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &f), 0u);
  const auto uniforms = reinterpret_cast<KtShaderDataMethod>(f.value.func);

  constexpr KtNat32 kUGonioMap = 7;
  void *record = d->uniforms[kUGonioMap].value.ptr;
  ASSERT_NE(record, nullptr);
  d->uniforms[kUGonioMap].value.ptr = nullptr;
  capture->clear();
  uniforms(l);
  EXPECT_EQ(capture->numbered(1413).size(), 1u) << "no texture record";
  d->uniforms[kUGonioMap].value.ptr = record;

  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    capture->clear();
    uniforms(l);
    const bool failed = ki::fault::injected(ki::fault::Site::allocate) > 0;
    EXPECT_EQ(capture->numbered(1413).size(), failed ? 1u : 0u) << "allocation " << n;
  });
  EXPECT_GT(runs, 3u);
  EXPECT_NE(d->uniforms[kUMap].value.ptr, nullptr);
  EXPECT_GT(d->uniforms[kUParam].value.hpoint.x, 4.0f) << "the file's own map once nothing fails";
}

}  // namespace
