// The "area" light shader: its prototype and defaults, the shadow type its resolution
// selects, its render data from prerender to postrender, and its methods.

#include "area_test_support.h"
#include "ki_lighting.h"
#include "kiitface.h"
#include "kishclas.h"
#include "kishslte.h"

namespace {

using namespace areatest;
using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
using Primitive = KtStatus (*)(KtGenericLight *, void **);

// The system starts in two steps. The memory module is started alone and the diagnostic capture is
// made on it; then the other modules are installed and a second start brings them up with the
// capture already in place. Shaders handed out by make are recorded in made, and the fixture
// destroys them.
struct AreaLight : testing::Test, kitest::KernelUp {
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  std::vector<KtShader *> made;
  AreaLight() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryTransforms);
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
  ~AreaLight() override {
    // This body runs before the KernelUp base is destroyed, so the shaders go while the kernel is
    // still there and the capture still exists.
    for (KtShader *s : made) KiShaderDestroy(s);
    capture.reset();
  }
  KtStatus start_status = 0;
  KtShader *make() {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
    // A fatal ASSERT cannot be used in a function that returns a value, so callers have to check
    // the pointer for null themselves.
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  static KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
  // A failed ASSERT leaves only this helper; the test that called it goes on.
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
};

TEST_F(AreaLight, ThePrototypeAndItsDefaults) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  KtGenericLight *l = light(s);
  EXPECT_EQ(l->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(l->family, KI_LIGHT_FAMILY_AREA);
  EXPECT_EQ(l->transfer_mode, KI_LIGHT_TRANSFER_OWN);
  EXPECT_EQ(arg(s, "intensity").value.flt, 1.0f);
  EXPECT_EQ(arg(s, "intensity units").value.enumeration, 0u);
  EXPECT_EQ(arg(s, "colour").value.colour.g, 1.0f);
  EXPECT_EQ(arg(s, "colour temperature").value.flt, 0.0f);
  EXPECT_EQ(arg(s, "min lod").value.flt, 0.0f);
  EXPECT_EQ(arg(s, "max lod").value.flt, 1.0f);
  EXPECT_FLOAT_EQ(arg(s, "error bound").value.flt, 0.2f);
  EXPECT_EQ(arg(s, "noise factor").value.flt, 0.0f);
  EXPECT_EQ(arg(s, "fall off").value.enumeration, 5u);
  EXPECT_EQ(arg(s, "shadows").value.boolean, 0u);
  EXPECT_EQ(arg(s, "shadow resolution").value.int32, 256);
  EXPECT_EQ(arg(s, "shadow quality").value.int32, 9);
  EXPECT_EQ(arg(s, "shadow type").value.enumeration, 1u);
  // The reset brings the arguments into the light, so the fall-off and shadow fields are read only
  // after it. The shadow type argument 1 shows up there as the shadow map kind.
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(l->fall_off, KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
  EXPECT_EQ(l->shadow_kind, KI_LIGHT_SHADOW_MAP);
  EXPECT_EQ(l->shadows, 0u);
  EXPECT_EQ(l->shadow_transparency, 8);
  for (KtNat32 m : {0u, 2u, 3u, 4u, 6u, 18u}) EXPECT_NE(KiLightGetMethod(l, m), nullptr) << m;
}

TEST_F(AreaLight, TheShadowResolutionSelectsTheShadowType) {
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "shadow resolution", ki::data_int32(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(light(s)->shadow_kind, KI_LIGHT_SHADOW_RAY_TRACED);
  // The reset also writes its choice back into the argument. The test never sets the shadow type,
  // yet it reads 2 after a resolution of 0 and 1 after 256, so the choice is made anew at each
  // reset.
  EXPECT_EQ(arg(s, "shadow type").value.enumeration, 2u);
  set(s, "shadow resolution", ki::data_int32(256));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(light(s)->shadow_kind, KI_LIGHT_SHADOW_MAP);
  EXPECT_EQ(arg(s, "shadow type").value.enumeration, 1u);
  set(s, "scattering", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(light(s)->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, KI_LIGHT_FLAG_ILLUMINATE_RAYS);
}

// With no primitive set, the prerender gives one warning and leaves no render data. The
// create-context method then answers with the same status 0x20000012 and hands out no context.
TEST_F(AreaLight, WithoutAPrimitiveItWarnsAndLightsNothing) {
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  capture->clear();
  KiShaderPrerender(s);
  const auto d = capture->numbered(911);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000012u);
  EXPECT_EQ(d[0].module, 76u);
  KtGenericLight *l = light(s);
  EXPECT_EQ(l->render_data, nullptr);
  // The pointer starts at a real context, so that the null found afterwards shows that the method
  // cleared it.
  KtLightContext *ctx = &l->context;
  auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  EXPECT_EQ(create(l, &ctx), 0x20000012u);
  EXPECT_EQ(ctx, nullptr);
}

// A render data that fails for another reason than memory was reported by its own
// prerender; the light adds no out-of-memory report (910) of its own and stays dark.
TEST_F(AreaLight, AFailedRenderDataIsReportedOnceAndNotAsOutOfMemory) {
  Emitter tiny;
  ceiling_quad(tiny, 3, 3, 3.0001f, 3.001f, 1);  // area 1e-7: every polygon degenerate
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "primitive", ki::data_ptr(tiny.p));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Messages from creating and resetting the shader are dropped here, so the counts below belong
  // to the prerender alone.
  capture->clear();
  KiShaderPrerender(s);
  EXPECT_EQ(capture->numbered(1430).size(), 1u);
  EXPECT_TRUE(capture->numbered(910).empty()) << "0x40000012 has no out-of-memory bit";
  EXPECT_EQ(light(s)->render_data, nullptr);
}

TEST_F(AreaLight, PrerenderBuildsTheRenderDataThatLightsPointsAndPostrenderReleasesIt) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 2);
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  set(s, "primitive", ki::data_ptr(e.p));
  set(s, "intensity", ki::data_float(3));
  set(s, "shadow resolution", ki::data_int32(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  KiShaderPrerender(s);
  KtGenericLight *l = light(s);
  auto *rd = static_cast<KtAreaRenderData *>(l->render_data);
  ASSERT_NE(rd, nullptr);
  // The settings not touched above arrive with their defaults: levels 0 and 1 give the thresholds
  // 0.125 and 16 further down, and a noise factor of 0 leaves the noise pointer null.
  EXPECT_EQ(rd->min_lod, 0.0f);
  EXPECT_EQ(rd->max_lod, 1.0f);
  EXPECT_FLOAT_EQ(rd->error_bound, 0.2f);
  EXPECT_EQ(rd->noise, nullptr);
  EXPECT_FLOAT_EQ(rd->initial_threshold, 0.125f);
  EXPECT_FLOAT_EQ(rd->refinement_limit, 16.0f);
  ASSERT_NE(rd->type_data, nullptr);
  EXPECT_EQ(rd->type_data->kind, KI_AREA_TYPE_PLAIN);

  auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  KtColour c{};
  KtBoolean per_area = 0;
  EXPECT_EQ(power(l, &c, &per_area), 0u);
  // The flag marks the colour as a value per unit of area. The panel's area is 1, so the 3 checked
  // next could not by itself be told from a total.
  EXPECT_EQ(per_area, 1u);
  EXPECT_EQ(c.r, 3.0f);
  // The colour is filled beforehand so that the clearing to black shows. A null light gives status
  // 0x10 here, not the failure status that KiLightAreaEvaluatePower returns for one.
  c = {5, 5, 5};
  EXPECT_EQ(power(nullptr, &c, &per_area), 0x10u) << "no light";
  EXPECT_EQ(c.g, 0.0f);

  auto primitive = reinterpret_cast<Primitive>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE));
  void *p = nullptr;
  EXPECT_EQ(primitive(l, &p), 0u);
  EXPECT_EQ(p, e.p);

  // A point below the panel is lit through the shading core's driver.
  KtPoint P{0.5f, 0.5f, 0};
  KtVector N{0, 0, 1};
  KtLightSample *list = nullptr;
  ASSERT_EQ(KiLightGenericLightInitialise(l) & KI_STATUS_FAIL, 0u);
  using Illuminate = KtStatus (*)(KtGenericLight *, KtBoolean, void *, void *, KtPoint *, KtVector *, KtFloat, KtFloat,
                                  KtFloat, KtLightSample **);
  auto illuminate = reinterpret_cast<Illuminate>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  ASSERT_NE(illuminate, nullptr);
  EXPECT_EQ(illuminate(l, 0, nullptr, nullptr, &P, &N, 0, 0, 0, &list) & KI_STATUS_FAIL, 0u);
  ASSERT_NE(list, nullptr);
  double irradiance = 0;
  for (KtLightSample *x : listed(list)) irradiance += x->colour.r * x->cosine;
  // A panel of exitance 3 could give an irradiance of 3 only by filling the receiver's whole
  // hemisphere. This one, of unit size and 2 above the point, covers about 7 percent of it when
  // weighted by the cosine, so the true value is near 0.22, well between the bounds.
  EXPECT_GT(irradiance, 0.0);
  EXPECT_LT(irradiance, 3.0);

  // The light drops its render data here, so the rd taken from it above must not be used any more.
  KiShaderPostrender(s);
  EXPECT_EQ(l->render_data, nullptr);
}

}  // namespace
