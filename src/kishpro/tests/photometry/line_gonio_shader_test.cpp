// The "line goniometric" light shader: its prototype, the settings it takes from its
// goniometric light or from the shading module's controls, the warnings of a missing
// goniometric light and of a primitive that is not poly-lines, which primitives are
// lines, one render from prerender to postrender, failures of the render data and its
// shadow map.

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_line_gonio.h"
#include "ki_shader_calls.h"
#include "ki_shadow.h"
#include "light_shader_support.h"
#include "line_test_support.h"
#include "photometry_support.h"
#include "po_gonio.h"

namespace {

using namespace areatest;
using namespace linetest;
using namespace lighttest;

constexpr KtStatus kBad = 0x40000012u;
std::array<float, 3> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }

constexpr KtNat32 kDiagNoGonio = 1132, kDiagNotSet = 1133, kDiagBadPrimitive = 1134;

// A group of the primitives (not owning them).
struct Group {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
  explicit Group(std::initializer_list<KtPrim *> members) {
    _pref *list = nullptr;
    for (KtPrim *m : members) {
      _pref *r = KiPrimitiveReferenceCreate(m);
      list = list ? KiPrimitiveReferenceAppend(list, r) : r;
    }
    _data d = ki::data_ptr(&list);
    EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_PREFS, &d), 0u);
  }
  ~Group() { KiPrimitiveDestroy(p); }
};

// A distribution the test makes, freed after the lights that read it.
struct Distribution {
  KtGonioLight *g = nullptr;
  Distribution() = default;
  Distribution(const Distribution &) = delete;
  ~Distribution() {
    if (g) KiGonioLightFree(g);
  }
};

struct LineGonioShader : testing::Test, System {
  Distribution distribution;
  float unit_intensity = 1;
  // A tube of two segments at height 1, from x = -1 to 1.
  std::unique_ptr<Emitter> tube = poly_line({{-1, 0, 1}, {0, 0, 1}, {1, 0, 1}}, true);
  Instances shaders;
  KtShader *line = nullptr, *gonio = nullptr;

  LineGonioShader() : System(true) {
    line = shaders.make("line goniometric");
    gonio = shaders.make("goniometric");
  }
  ~LineGonioShader() override {
    // The test's own distribution is not the goniometric light's to end.
    if (gonio && light(gonio)->render_data == distribution.g) light(gonio)->render_data = nullptr;
  }
  // The goniometric light emitting a unit intensity everywhere for this render, as
  // its prerender would leave it.
  void prepare_distribution() {
    KtGonioLight *g = distribution.g = KiGonioLightCreate();
    ASSERT_NE(g, nullptr);
    g->emission = [](void *d, KtDouble, KtDouble) { return *static_cast<float *>(d); };
    g->emission_data = &unit_intensity;
    g->power = 1;
    g->colour = {1, 1, 1};
    light(gonio)->render_data = g;
  }
  void use(KtPrim *primitive, bool with_gonio) {
    set(line, "primitive", ki::data_ptr(primitive));
    if (with_gonio) set(line, "goniometric shader", shader_value(gonio));
  }
  template <typename F> F method(KtNat32 id) { return reinterpret_cast<F>(KiLightGetMethod(light(line), id)); }
  // The irradiance an upward receiver below the tube's middle gets; -1 when the light
  // sends no sample.
  double irradiance() {
    bool lit = false;
    const double e = lighttest::irradiance(line, {0, 0, 0}, &lit);
    return lit ? e : -1;
  }
  bool raised(KtNat32 n, const void *arg) { return lighttest::raised(*capture, n, arg); }
};

TEST_F(LineGonioShader, ThePrototypeAndItsDefaults) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  ASSERT_TRUE(line && gonio);
  KtGenericLight *l = light(line);
  EXPECT_EQ(l->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(l->family, KI_LIGHT_FAMILY_ENVIRONMENT);
  EXPECT_EQ(l->transfer_mode, KI_LIGHT_TRANSFER_OWN);
  for (KtNat32 m : {0u, 2u, 3u, 4u, 6u, 18u}) EXPECT_NE(KiLightGetMethod(l, m), nullptr) << m;
  for (KtNat32 m : {1u, 20u, 30u}) EXPECT_EQ(KiLightGetMethod(l, m), nullptr) << m;
  const KtShaderData *d = data(line);
  ASSERT_GE(d->arg_count, 8u);
  EXPECT_EQ(d->args[0].value.ptr, nullptr);
  EXPECT_EQ(d->args[1].value.ptr, nullptr);
  const KtFloat defaults[] = {0.0f, 1.0f, 0.0f, 1.0f};  // min lod, max lod, noise factor, error bound
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(d->args[2 + i].value.flt, defaults[i]) << i;
  ASSERT_GE(d->uniform_count, 1u);
  EXPECT_NE(d->uniforms[0].value.ptr, nullptr) << "the lock made at load";
  // Only a goniometric light is its goniometric shader.
  KtShader *area = shaders.make("area");
  const _data v = shader_value(area);
  EXPECT_NE(KiShaderSetArg(line, "goniometric shader", &v) & KI_STATUS_FAIL, 0u);
  const _data g = shader_value(gonio);
  EXPECT_EQ(KiShaderSetArg(line, "goniometric shader", &g), 0u);
}

// Without a goniometric light: warning 1132, hard shadows as the shading module casts
// them, no fall-off, view rays unlit and a power of 4 pi.
TEST_F(LineGonioShader, WithoutAGoniometricLightItTakesTheDefaults) {
  ASSERT_TRUE(line && gonio);
  _data off = ki::data_bool(0), transparency = ki::data_bits(3);
  ASSERT_EQ(KiControlSet(KI_CTL_SHADING_SHADOWS, &off), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &transparency), 0u);
  KtGenericLight *l = light(line);
  l->shadows = 1;
  l->shadow_kind = KI_LIGHT_SHADOW_MAP;
  l->shadow_options = 5;
  l->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;
  l->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  use(tube->p, false);
  capture->clear();
  KiShaderReset(line);
  EXPECT_TRUE(raised(kDiagNoGonio, line));
  EXPECT_FALSE(capture->has(kDiagNotSet));
  EXPECT_FALSE(capture->has(kDiagBadPrimitive));
  EXPECT_EQ(l->shadows, 0u);
  EXPECT_EQ(l->shadow_transparency, 3);
  EXPECT_EQ(l->shadow_kind, KI_LIGHT_SHADOW_RAY_TRACED);
  EXPECT_EQ(l->shadow_options, 0);
  EXPECT_EQ(l->fall_off, KI_LIGHT_FALL_OFF_NONE);
  EXPECT_EQ(l->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, 0u);

  auto power = method<Power>(KI_LIGHT_METHOD_POWER);
  KtColour p{};
  KtBoolean per_area = 1;
  EXPECT_EQ(power(l, &p, &per_area), 0u);
  EXPECT_EQ(per_area, 0u);
  EXPECT_EQ(rgb(p), (std::array<float, 3>{12.566371f, 12.566371f, 12.566371f}));
}

// The goniometric light's settings are this light's, "scattering" included.
TEST_F(LineGonioShader, TheGoniometricLightsSettingsAreCopied) {
  ASSERT_TRUE(line && gonio);
  use(tube->p, true);
  set(gonio, "shadows", ki::data_bool(1));
  for (KtBoolean scattering : {1, 0}) {
    set(gonio, "scattering", ki::data_bool(scattering));
    KiShaderReset(gonio);
    capture->clear();
    KiShaderReset(line);
    EXPECT_FALSE(capture->has(kDiagNoGonio));
    const KtGenericLight *l = light(line), *g = light(gonio);
    EXPECT_EQ(l->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, scattering ? KI_LIGHT_FLAG_ILLUMINATE_RAYS : 0u);
    EXPECT_EQ(l->shadows, g->shadows);
    EXPECT_EQ(l->shadow_kind, g->shadow_kind);
    EXPECT_EQ(l->shadow_transparency, g->shadow_transparency);
    EXPECT_EQ(l->shadow_options, g->shadow_options);
    EXPECT_EQ(l->fall_off, g->fall_off);
  }
}

// Poly-lines, several in one primitive or a group of them, are lines; a polygonal
// mesh is not: 1134 (with the primitive) and 1133 at reset, and no samples at render.
// The light's own primitive casts no shadows once set.
TEST_F(LineGonioShader, OnlyPolyLinesAreItsPrimitive) {
  ASSERT_TRUE(line && gonio);
  auto two_in_one = poly_lines({{{-1, 0, 1}, {0, 0, 1}}, {{0, 1, 1}, {1, 1, 1}, {1, 2, 1}}});
  auto other = poly_line({{2, 0, 1}, {3, 0, 1}}, true);
  Group group({tube->p, other->p});
  Emitter mesh(KI_PRIM_TYPE_MESH);
  ceiling_quad(mesh, 0, 0, 1, 1, 1);
  prepare_distribution();
  const struct {
    const char *what;
    KtPrim *primitive;
    bool valid;
    KtNat32 segments;
    std::vector<KtPrim *> casters;  // a group's members take its shadow flag
  } cases[] = {{"one line", tube->p, true, 2, {tube->p}},
               {"two lines in one primitive", two_in_one->p, true, 3, {two_in_one->p}},
               {"a group of two lines", group.p, true, 3, {tube->p, other->p}},
               {"a polygonal mesh", mesh.p, false, 0, {mesh.p}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KiLineGonioValidatePrimitive(c.primitive) == 0, c.valid);
    use(c.primitive, true);
    KiPrimitiveSetShadowCast(c.primitive, 1);
    capture->clear();
    KiShaderReset(line);
    for (KtPrim *p : c.casters) EXPECT_FALSE(KiPrimitiveGetShadowCast(p)) << "its own lines cast no shadows";
    EXPECT_EQ(raised(kDiagBadPrimitive, c.primitive), !c.valid);
    EXPECT_EQ(raised(kDiagNotSet, line), !c.valid);
    KiShaderPrerender(line);
    auto *rd = static_cast<KtLineGonioRenderData *>(light(line)->render_data);
    if (!c.valid) {
      EXPECT_EQ(rd, nullptr);
      EXPECT_EQ(irradiance(), -1.0) << "no samples";
      KtGenericLight *l = light(line);
      KtLightContext *ctx = &l->context;
      EXPECT_EQ(method<CreateContext>(KI_LIGHT_METHOD_CREATE_CONTEXT)(l, &ctx), kBad);
      EXPECT_EQ(ctx, nullptr);
      continue;
    }
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(rd->root_count, c.segments);
    EXPECT_EQ(rd->gonio, distribution.g);
    KiShaderPostrender(line);
    EXPECT_EQ(light(line)->render_data, nullptr);
  }
}

// One render: the render data takes the arguments and the goniometric light's
// distribution, lights the point below, and goes at postrender.
TEST_F(LineGonioShader, ARenderLightsThePointBelowTheLine) {
  ASSERT_TRUE(line && gonio);
  prepare_distribution();
  use(tube->p, true);
  set(line, "min lod", ki::data_float(0.5f));
  set(line, "max lod", ki::data_float(0.25f));
  set(line, "noise factor", ki::data_float(0.5f));
  set(line, "error bound", ki::data_float(0.2f));
  KiShaderReset(line);
  capture->clear();
  KiShaderPrerender(line);
  EXPECT_TRUE(capture->all().empty());
  KtGenericLight *l = light(line);
  auto *rd = static_cast<KtLineGonioRenderData *>(l->render_data);
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(rd->primitive, tube->p);
  EXPECT_EQ(rd->min_lod, 0.25f) << "ordered";
  EXPECT_EQ(rd->max_lod, 0.5f);
  EXPECT_EQ(rd->noise_factor, 0.5f);
  EXPECT_EQ(rd->error_bound, 0.2f);
  EXPECT_GT(irradiance(), 0.0);
  void *p = nullptr;
  EXPECT_EQ(method<Primitive>(KI_LIGHT_METHOD_GET_PRIMITIVE)(l, &p), 0u);
  EXPECT_EQ(p, tube->p);
  KiShaderPrerender(line);  // prepared twice: the first render data goes
  EXPECT_NE(l->render_data, nullptr);
  EXPECT_EQ(KiShaderPostrender(line), 0u);
  EXPECT_EQ(l->render_data, nullptr);
  EXPECT_EQ(irradiance(), -1.0);
}

// Through the lighting core: a list of the line light alone prepares its goniometric
// light (from a measured file) first, so that the lines emit its distribution, and
// ends both.
TEST_F(LineGonioShader, TheLightingCorePreparesItsGoniometricLightFirst) {
  ASSERT_TRUE(line && gonio);
  phototest::Folder folder;
  std::string values;
  for (int i = 0; i <= 36; ++i) values += "100 ";
  const std::string file = folder.write(
      "even.ies", "IESNA:LM-63-1995\nTILT=NONE\n1 1000 1 37 1 1 2 0 0 0\n1 1 50\n" + [] {
        std::string a;
        for (int i = 0; i <= 36; ++i) a += std::to_string(i * 5) + " ";
        return a;
      }() + "\n0\n" + values + "\n");
  set(gonio, "file name", ki::data_string(file.c_str()));
  set(gonio, "shadow resolution", ki::data_int32(0));
  use(tube->p, true);
  KiShaderReset(line);
  KtShaderReference list = KiShaderReferenceCreate(line);
  ASSERT_EQ(KiLightListSet(list), 0u);
  KiLightShadingBegin(0, nullptr);
  EXPECT_EQ(KiLightShadingThreadBegin(nullptr) & KI_STATUS_FAIL, 0u);
  auto *rd = static_cast<KtLineGonioRenderData *>(light(line)->render_data);
  ASSERT_NE(rd, nullptr);
  ASSERT_NE(light(gonio)->render_data, nullptr);
  EXPECT_EQ(rd->gonio, light(gonio)->render_data);
  EXPECT_GT(irradiance(), 0.0);
  EXPECT_EQ(KiLightShadingThreadEnd() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(light(line)->render_data, nullptr);
  EXPECT_EQ(light(gonio)->render_data, nullptr);
  KiLightShadingEnd();
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(list, 0);
}

// A render data that cannot be prepared (the line is too short to emit) or made:
// 1133 with the failing status as its severity, and no render data.
TEST_F(LineGonioShader, ARenderDataThatFailsIsReportedAndDropped) {
  ASSERT_TRUE(line && gonio);
  auto tiny = poly_line({{0, 0, 1}, {1e-6f, 0, 1}}, true);
  use(tiny->p, false);
  KiShaderReset(line);
  capture->clear();
  KiShaderPrerender(line);
  const auto failed = capture->numbered(kDiagNotSet);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, 0x102u) << "the failing status is its severity";
  EXPECT_EQ(failed[0].module, 76u);
  EXPECT_TRUE(!failed[0].args.empty() && failed[0].args[0].value.ptr == line);
  EXPECT_EQ(light(line)->render_data, nullptr);

  use(tube->p, false);
  KiShaderReset(line);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    capture->clear();
    KiShaderPrerender(line);
    if (light(line)->render_data) {
      EXPECT_FALSE(capture->has(kDiagNotSet));
      EXPECT_GE(irradiance(), -1.0);
    } else {
      EXPECT_TRUE(capture->has(kDiagNotSet));
    }
    KiShaderPostrender(line);
    EXPECT_EQ(light(line)->render_data, nullptr);
  });
  EXPECT_GT(runs, 2u);
}

// The shadow map is made with the goniometric light's settings over the primitive;
// without a goniometric light none is made and the previous one stays.
TEST_F(LineGonioShader, TheShadowMapNeedsTheGoniometricLight) {
  ASSERT_TRUE(line && gonio);
  KtGenericLight *l = light(line);
  auto *previous = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
  ASSERT_NE(previous, nullptr);
  std::memset(static_cast<void *>(previous), 0, sizeof *previous);
  l->shadow_map = previous;
  auto create = method<ShadowMethod>(KI_LIGHT_METHOD_CREATE_SHADOW_MAP);
  auto destroy = method<ShadowMethod>(KI_LIGHT_METHOD_DESTROY_SHADOW_MAP);
  use(tube->p, false);
  EXPECT_EQ(create(l), kBad);
  EXPECT_EQ(l->shadow_map, previous);
  EXPECT_EQ(destroy(l), 0u);
  EXPECT_EQ(l->shadow_map, nullptr);
  EXPECT_EQ(destroy(l), 0u) << "none left";
}

TEST_F(LineGonioShader, WithAGoniometricLightItsPowerIsThatLights) {
  ASSERT_TRUE(line && gonio);
  use(tube->p, true);
  KiShaderReset(gonio);
  KiShaderPrerender(gonio);
  KtColour expected{}, p{};
  KtBoolean per_area = 1, expected_per_area = 1;
  const KtStatus want = KiLightEvaluatePower(gonio, &expected, &expected_per_area);
  EXPECT_EQ(method<Power>(KI_LIGHT_METHOD_POWER)(light(line), &p, &per_area), want);
  EXPECT_EQ(rgb(p), rgb(expected));
  EXPECT_EQ(per_area, expected_per_area);
  KiShaderPostrender(gonio);
}

}  // namespace
