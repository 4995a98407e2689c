// The "area goniometric" light shader: its prototype and the lights its arguments
// accept, the area light's settings it takes at reset, one render from prerender to
// postrender (borrowing the area light's render data with a goniometric type data),
// an area light without render data, the postrenders of the three lights in every
// order and running out of memory while a render is set up.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "area_test_support.h"
#include "light_shader_support.h"
#include "ki_area_gonio.h"
#include "ki_fault.hpp"
#include "ki_gonio.h"
#include "ki_lighting.h"
#include "ki_shader_calls.h"
#include "photometry_support.h"
#include "po_gonio.h"

namespace {

using namespace areatest;
using namespace lighttest;

constexpr KtStatus kBad = 0x40000012u;
constexpr double kPi = 3.14159265358979323846;

// A type C table of I0 cos(theta) below the light, rotationally symmetric: a cosine
// emitter, which the area normalises back to the plain area light's emission.
std::string lambertian_ies(float i0) {
  std::string angles, values;
  for (int i = 0; i <= 36; ++i) {
    angles += std::to_string(i * 2.5) + " ";
    values += std::to_string(i0 * std::cos(i * 2.5 * kPi / 180)) + " ";
  }
  return "IESNA:LM-63-1995\n[TEST] lambert\nTILT=NONE\n1 1000 1 37 1 1 2 0 0 0\n1 1 50\n" + angles + "\n0\n" +
         values + "\n";
}

struct AreaGonioShader : testing::Test, System {
  Emitter panel{KI_PRIM_TYPE_POLYGON};
  phototest::Folder folder;
  Instances shaders;
  KtShader *area_gonio = nullptr, *area = nullptr, *gonio = nullptr;

  AreaGonioShader() : System(true) {
    ceiling_quad(panel, 0, 0, 1, 1, 1);
    area_gonio = shaders.make("area goniometric");
    area = shaders.make("area");
    gonio = shaders.make("goniometric");
    if (area) {
      set(area, "primitive", ki::data_ptr(panel.p));
      set(area, "shadow resolution", ki::data_int32(0));
    }
    if (gonio) {
      const std::string file = folder.write("lambert.ies", lambertian_ies(1000));
      set(gonio, "file name", ki::data_string(file.c_str()));
      set(gonio, "shadow resolution", ki::data_int32(0));
      KiShaderReset(gonio);
    }
  }
  void connect(bool with_gonio = true) {
    set(area_gonio, "area shader", shader_value(area));
    if (with_gonio) set(area_gonio, "goniometric shader", shader_value(gonio));
    KiShaderReset(area_gonio);
  }
  // The three prerenders of one render, the lights it builds on first.
  void prerender() {
    KiShaderPrerender(gonio);
    KiShaderPrerender(area);
    KiShaderPrerender(area_gonio);
  }
  KtAreaRenderData *area_data() { return static_cast<KtAreaRenderData *>(light(area)->render_data); }
  static KtAreaTypeData *type_data(KtAreaRenderData *rd) {
    _data v = ki::data_none();
    EXPECT_EQ(KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &v), 0u);
    return static_cast<KtAreaTypeData *>(v.value.ptr);
  }
  static KtAreaGonioTypeData *gonio_type(KtAreaRenderData *rd) {
    KtAreaTypeData *t = type_data(rd);
    return t && t->kind == KI_AREA_TYPE_GONIOMETRIC ? reinterpret_cast<KtAreaGonioTypeData *>(t) : nullptr;
  }
  // The irradiance a point below the panel receives from the light.
  static double irradiance(KtShader *s) { return lighttest::irradiance(s, {0.5f, 0.5f, 0}); }
  static KtStatus create_context(KtGenericLight *l, KtLightContext **ctx) {
    auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    return create(l, ctx);
  }
};

TEST_F(AreaGonioShader, ThePrototypeAndTheLightsItsArgumentsAccept) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  ASSERT_TRUE(area_gonio && area && gonio);
  KtGenericLight *l = light(area_gonio);
  EXPECT_EQ(l->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(l->family, KI_LIGHT_FAMILY_AREA);
  EXPECT_EQ(l->transfer_mode, KI_LIGHT_TRANSFER_OWN);
  for (KtNat32 m : {0u, 2u, 3u, 4u, 6u, 18u}) EXPECT_NE(KiLightGetMethod(l, m), nullptr) << m;
  for (KtNat32 m : {1u, 20u, 21u, 22u, 30u}) EXPECT_EQ(KiLightGetMethod(l, m), nullptr) << m;
  const KtShaderData *d = data(area_gonio);
  ASSERT_GE(d->arg_count, 6u);
  EXPECT_EQ(d->args[0].value.ptr, nullptr);
  EXPECT_EQ(d->args[1].value.ptr, nullptr);
  ASSERT_GE(d->uniform_count, 1u);
  EXPECT_NE(d->uniforms[0].value.ptr, nullptr) << "the lock made at load";

  // Only an area light is an area shader, only a goniometric light a goniometric one.
  const struct {
    const char *argument;
    KtShader *given;
    bool accepted;
  } cases[] = {{"area shader", gonio, false},        {"area shader", area_gonio, false},
               {"goniometric shader", area, false},  {"area shader", area, true},
               {"goniometric shader", gonio, true}};
  for (const auto &c : cases) expect_accepts(area_gonio, c.argument, c.given, c.accepted);
}

TEST_F(AreaGonioShader, ResetTakesTheAreaLightsSettingsAndReportsMissingShaders) {
  ASSERT_TRUE(area_gonio && area && gonio);
  auto raised = [&](KtNat32 n) { return lighttest::raised(*capture, n, area_gonio); };
  capture->clear();
  KiShaderReset(area_gonio);
  EXPECT_TRUE(raised(1060)) << "no goniometric shader";
  EXPECT_TRUE(raised(1061)) << "no area shader";
  EXPECT_TRUE(raised(1062)) << "the binding failed";

  set(area, "shadows", ki::data_bool(1));
  set(area, "scattering", ki::data_bool(1));
  _data fall_off = ki::data_none();
  fall_off.type = KI_TYPE_ENUM;
  fall_off.value.enumeration = KI_LIGHT_FALL_OFF_LINEAR;
  set(area, "fall off", fall_off);
  set(area_gonio, "area shader", shader_value(area));
  capture->clear();
  KiShaderReset(area_gonio);
  EXPECT_TRUE(raised(1060));
  EXPECT_FALSE(raised(1061));
  EXPECT_FALSE(raised(1062));
  const KtGenericLight *l = light(area_gonio), *a = light(area);
  EXPECT_EQ(l->shadows, 1u);
  EXPECT_EQ(l->shadow_kind, a->shadow_kind);
  EXPECT_EQ(l->fall_off, KI_LIGHT_FALL_OFF_LINEAR);
  EXPECT_EQ(l->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, KI_LIGHT_FLAG_ILLUMINATE_RAYS);
  set(area_gonio, "goniometric shader", shader_value(gonio));
  capture->clear();
  KiShaderReset(area_gonio);
  EXPECT_FALSE(raised(1060) || raised(1061) || raised(1062));
}

// With a goniometric light the samples follow its distribution; a cosine table is
// normalised back to what the plain area light emits. Without one, the render data's
// prerender chooses the plain emission.
TEST_F(AreaGonioShader, ARenderBorrowsTheAreaLightsRenderDataWithAGoniometricTypeData) {
  ASSERT_TRUE(area_gonio && area && gonio);
  KiShaderReset(area);
  KiShaderPrerender(area);
  const double plain = irradiance(area);
  ASSERT_GT(plain, 0);
  KiShaderPostrender(area);

  const struct {
    bool with_gonio;
    KtNat32 mode;
  } cases[] = {{true, po::area::kGonioShaped}, {false, po::area::kGonioPlain}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.with_gonio ? "with a goniometric light" : "without a goniometric light");
    connect(c.with_gonio);
    prerender();
    KtGenericLight *l = light(area_gonio);
    KtAreaRenderData *rd = area_data();
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(l->render_data, rd) << "borrowed";
    KtAreaGonioTypeData *t = gonio_type(rd);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->gonio != nullptr, c.with_gonio);
    EXPECT_EQ(rd->gonio_mode, c.mode);
    EXPECT_NEAR(irradiance(area_gonio), plain, 0.02 * plain);

    auto primitive = reinterpret_cast<Primitive>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE));
    void *p = nullptr;
    EXPECT_EQ(primitive(l, &p), 0u);
    EXPECT_EQ(p, panel.p);
    auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
    KtColour e{};
    KtBoolean per_area = 0;
    EXPECT_EQ(power(l, &e, &per_area), 0u);
    EXPECT_EQ(per_area, 1u);
    EXPECT_EQ(e.g, rd->exitance.g);
    EXPECT_GT(e.g, 0.0f);

    KiShaderPostrender(area_gonio);
    EXPECT_EQ(l->render_data, nullptr);
    EXPECT_EQ(type_data(rd), nullptr) << "key 32 left empty";
    KtLightContext *ctx = &l->context;
    EXPECT_EQ(create_context(l, &ctx), kBad);
    EXPECT_EQ(ctx, nullptr);
    KiShaderPostrender(area);
    KiShaderPostrender(gonio);
    set(area_gonio, "goniometric shader", shader_value(nullptr));
  }
}

// An area light whose prerender failed (it has no primitive) has no render data to
// lend: this light stays dark, nothing in its slot.
TEST_F(AreaGonioShader, AnAreaLightWithoutRenderDataLeavesItDark) {
  ASSERT_TRUE(area_gonio && area && gonio);
  KtGenericLight *l = light(area_gonio);
  KiShaderPrerender(area_gonio);
  EXPECT_EQ(l->render_data, nullptr) << "no area shader";
  auto shadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  auto unshadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  EXPECT_EQ(shadow(l), kBad);
  EXPECT_EQ(unshadow(l), kBad);

  set(area, "primitive", ki::data_ptr(nullptr));
  connect();
  prerender();
  ASSERT_EQ(area_data(), nullptr);
  EXPECT_EQ(l->render_data, nullptr);
  KtLightContext *ctx = &l->context;
  EXPECT_EQ(create_context(l, &ctx), kBad);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(irradiance(area_gonio), 0.0);
  for (KtShader *s : {area_gonio, area, gonio}) KiShaderPostrender(s);
}

// The lighting core ends the lights of a render in its own order. Whichever light
// goes first, the area goniometric light never keeps the area light's render data
// beyond it, nothing is read after it was freed and nothing is left behind (the
// sanitizer build checks the memory).
TEST_F(AreaGonioShader, ThePostrendersOfTheThreeLightsMayComeInAnyOrder) {
  ASSERT_TRUE(area_gonio && area && gonio);
  connect();
  std::array<KtShader *, 3> order{area_gonio, area, gonio};
  std::sort(order.begin(), order.end());
  int runs = 0;
  do {
    prerender();
    ASSERT_NE(light(area_gonio)->render_data, nullptr);
    for (KtShader *s : order) {
      KiShaderPostrender(s);
      auto *rd = static_cast<KtAreaRenderData *>(light(area_gonio)->render_data);
      if (!rd) continue;
      // Still lighting: with the area light's live render data and its own type data.
      ASSERT_EQ(rd, area_data());
      ASSERT_NE(gonio_type(rd), nullptr);
      EXPECT_EQ(gonio_type(rd)->borrower, light(area_gonio));
    }
    for (KtShader *s : {area_gonio, area, gonio}) EXPECT_EQ(light(s)->render_data, nullptr);
    ++runs;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(runs, 6);
}

// A second render replaces the type data of the first, also when the first render's
// postrender of this light never came.
TEST_F(AreaGonioShader, APrerenderAgainReplacesItsTypeData) {
  ASSERT_TRUE(area_gonio && area && gonio);
  connect();
  prerender();
  KiShaderPrerender(area_gonio);
  KtAreaRenderData *rd = area_data();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(light(area_gonio)->render_data, rd);
  ASSERT_NE(gonio_type(rd), nullptr);
  EXPECT_GT(irradiance(area_gonio), 0.0);
  for (KtShader *s : {area, area_gonio, gonio}) KiShaderPostrender(s);
  EXPECT_EQ(light(area_gonio)->render_data, nullptr);
}

// Through the lighting core: a list of the area goniometric light alone prepares the
// area and goniometric lights it holds first and ends them after it, so that it lights
// with them for the whole render and nothing of theirs outlives it.
TEST_F(AreaGonioShader, TheLightingCorePreparesItsLightsFirst) {
  ASSERT_TRUE(area_gonio && area && gonio);
  connect();
  KtShaderReference list = KiShaderReferenceCreate(area_gonio);
  ASSERT_EQ(KiLightListSet(list), 0u);
  KiLightShadingBegin(0, nullptr);
  EXPECT_EQ(KiLightShadingThreadBegin(nullptr) & KI_STATUS_FAIL, 0u);
  ASSERT_NE(area_data(), nullptr);
  EXPECT_EQ(light(area_gonio)->render_data, area_data());
  ASSERT_NE(gonio_type(area_data()), nullptr);
  EXPECT_NE(gonio_type(area_data())->gonio, nullptr) << "the goniometric light prepared before it";
  EXPECT_GT(irradiance(area_gonio), 0.0);
  EXPECT_EQ(KiLightShadingThreadEnd() & KI_STATUS_FAIL, 0u);
  for (KtShader *s : {area_gonio, area, gonio}) EXPECT_EQ(light(s)->render_data, nullptr);
  KiLightShadingEnd();
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(list, 0);
}

// Out of memory while the render is set up: the light lights nothing or lights
// soundly, the area light's render data keeps no freed type data and nothing leaks.
TEST_F(AreaGonioShader, AFailingAllocationAtPrerenderLeavesNothingBehind) {
  ASSERT_TRUE(area_gonio && area && gonio);
  connect();
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    prerender();
    if (light(area_gonio)->render_data) {
      EXPECT_GE(irradiance(area_gonio), 0.0);
    }
    for (KtShader *s : {area, area_gonio, gonio}) KiShaderPostrender(s);
    for (KtShader *s : {area_gonio, area, gonio}) EXPECT_EQ(light(s)->render_data, nullptr);
  });
  EXPECT_GT(runs, 3u);
}

}  // namespace
