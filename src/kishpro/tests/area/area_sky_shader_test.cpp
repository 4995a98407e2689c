// The "area sky" light shader: its prototype and the lights its arguments accept, the
// area light's settings it takes at reset, one render from prerender to postrender
// (borrowing the area light's render data, emitting the sky), the postrenders of the
// three lights in every order, the shared sky table, its methods and shadow maps.

#include <algorithm>
#include <array>
#include <cstring>

#include "area_test_support.h"
#include "light_shader_support.h"
#include "ki_area_sky.h"
#include "ki_fault.hpp"
#include "ki_geom_expand.h"
#include "ki_lighting.h"
#include "ki_shader_calls.h"
#include "ki_shadow.h"
#include "po_internal.h"

namespace {

using namespace areatest;
using namespace lighttest;

constexpr KtStatus kBad = 0x40000012u;

struct AreaSkyShader : testing::Test, System {
  Emitter panel{KI_PRIM_TYPE_POLYGON};
  Instances shaders;
  KtShader *area_sky = nullptr, *area = nullptr, *sky = nullptr;

  AreaSkyShader() : System(true) {
    ceiling_quad(panel, 0, 0, 1, 1, 1);
    area_sky = make("area sky");
    area = make("area");
    sky = make("sky");
    if (area) {
      set(area, "primitive", ki::data_ptr(panel.p));
      set(area, "shadow resolution", ki::data_int32(0));
    }
  }
  KtShader *make(const char *name) { return shaders.make(name); }
  void connect() {
    set(area_sky, "area shader", shader_value(area));
    set(area_sky, "sky shader", shader_value(sky));
  }
  // The three prerenders of one render, the lights it builds on first.
  void prerender() {
    const KtFloat box[6] = {-1, 2, -1, 2, 0, 2};  // the scene the sky is made for
    KiBoundsSet(box);
    KiShaderPrerender(sky);
    KiShaderPrerender(area);
    KiShaderPrerender(area_sky);
  }
  KtSkyRenderData *sky_data() { return static_cast<KtSkyRenderData *>(light(sky)->render_data); }
  KtAreaRenderData *area_data() { return static_cast<KtAreaRenderData *>(light(area)->render_data); }
  static KtAreaTypeData *type_data(KtAreaRenderData *rd) {
    _data v = ki::data_none();
    EXPECT_EQ(KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &v), 0u);
    return static_cast<KtAreaTypeData *>(v.value.ptr);
  }
  // The irradiance a point below the panel receives from the light.
  static double irradiance(KtShader *s) { return lighttest::irradiance(s, {0.5f, 0.5f, 0}); }
};

TEST_F(AreaSkyShader, ThePrototypeAndTheLightsItsArgumentsAccept) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  ASSERT_TRUE(area_sky && area && sky);
  KtGenericLight *l = light(area_sky);
  EXPECT_EQ(l->kind, KI_LIGHT_KIND_EXTENDED);
  EXPECT_EQ(l->family, KI_LIGHT_FAMILY_AREA);
  EXPECT_EQ(l->transfer_mode, KI_LIGHT_TRANSFER_OWN);
  for (KtNat32 m : {0u, 2u, 3u, 4u, 6u, 18u}) EXPECT_NE(KiLightGetMethod(l, m), nullptr) << m;
  for (KtNat32 m : {1u, 20u, 21u, 22u, 30u}) EXPECT_EQ(KiLightGetMethod(l, m), nullptr) << m;
  const KtShaderData *d = data(area_sky);
  ASSERT_GE(d->arg_count, 6u);
  EXPECT_EQ(d->args[0].value.ptr, nullptr);
  EXPECT_EQ(d->args[1].value.ptr, nullptr);
  ASSERT_GE(d->uniform_count, 1u);
  EXPECT_NE(d->uniforms[0].value.ptr, nullptr) << "the lock made at load";
  KtBoolean has = 0;
  EXPECT_EQ(KiShaderHasCapability(area_sky, 7, &has), 0u);
  EXPECT_EQ(has, 1u);
  EXPECT_EQ(KiShaderHasCapability(area_sky, 201, &has), 0u);
  EXPECT_EQ(has, 0u) << "not an area light itself";

  // Only an area light is an area shader, only a sky light a sky shader.
  const struct {
    const char *argument;
    KtShader *given;
    bool accepted;
  } cases[] = {{"area shader", sky, false},  {"area shader", area_sky, false}, {"sky shader", area, false},
               {"area shader", area, true},  {"sky shader", sky, true}};
  for (const auto &c : cases) expect_accepts(area_sky, c.argument, c.given, c.accepted);
}

TEST_F(AreaSkyShader, ResetTakesTheAreaLightsSettingsAndReportsMissingShaders) {
  ASSERT_TRUE(area_sky && area && sky);
  auto raised = [&](KtNat32 n) { return lighttest::raised(*capture, n, area_sky); };
  capture->clear();
  KiShaderReset(area_sky);
  EXPECT_TRUE(raised(1070)) << "no sky shader";
  EXPECT_TRUE(raised(1071)) << "no area shader";
  EXPECT_TRUE(raised(1072)) << "the binding failed";

  set(area, "shadows", ki::data_bool(1));
  set(area, "fall off", [] {
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = KI_LIGHT_FALL_OFF_LINEAR;
    return v;
  }());
  set(area, "scattering", ki::data_bool(1));
  set(area, "shadow transparency", [] {
    _data v = ki::data_none();
    v.type = KI_TYPE_BITFIELD;
    v.value.bits = 3;
    return v;
  }());
  set(area_sky, "area shader", shader_value(area));
  KtGenericLight *l = light(area_sky);
  l->flags |= 0x40u;  // a flag of the light's own
  capture->clear();
  KiShaderReset(area_sky);
  EXPECT_TRUE(raised(1070));
  EXPECT_FALSE(raised(1071));
  EXPECT_FALSE(raised(1072));
  const KtGenericLight *a = light(area);
  EXPECT_EQ(l->shadows, 1u);
  EXPECT_EQ(l->shadow_kind, a->shadow_kind);
  EXPECT_EQ(l->shadow_kind, KI_LIGHT_SHADOW_RAY_TRACED) << "resolution 0";
  EXPECT_EQ(l->shadow_transparency, 3);
  EXPECT_EQ(l->shadow_options, a->shadow_options);
  EXPECT_EQ(l->fall_off, KI_LIGHT_FALL_OFF_LINEAR);
  EXPECT_EQ(l->flags & (KI_LIGHT_FLAG_ILLUMINATE_RAYS | 0x40u), KI_LIGHT_FLAG_ILLUMINATE_RAYS | 0x40u);
  set(area, "scattering", ki::data_bool(0));
  set(area_sky, "sky shader", shader_value(sky));
  capture->clear();
  KiShaderReset(area_sky);
  EXPECT_TRUE(capture->all().empty() || (!raised(1070) && !raised(1071) && !raised(1072)));
  EXPECT_EQ(l->flags & (KI_LIGHT_FLAG_ILLUMINATE_RAYS | 0x40u), 0x40u) << "only the ray flag follows";

  // The binding itself, without arguments or without an area light record.
  EXPECT_EQ(KiLightAreaGonioBindParameters(nullptr, area), kBad);
  EXPECT_EQ(KiLightAreaGonioBindParameters(l, nullptr), kBad);
}

TEST_F(AreaSkyShader, ARenderBorrowsTheAreaLightsRenderDataAndEmitsTheSky) {
  ASSERT_TRUE(area_sky && area && sky);
  connect();
  KiShaderReset(area_sky);
  KiShaderPrerender(area);
  const double plain = irradiance(area);
  ASSERT_GT(plain, 0);
  KiShaderPostrender(area);

  prerender();
  KtGenericLight *l = light(area_sky);
  KtAreaRenderData *rd = area_data();
  ASSERT_NE(rd, nullptr);
  EXPECT_EQ(l->render_data, rd) << "borrowed";
  auto *t = reinterpret_cast<KtAreaSkyTypeData *>(type_data(rd));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, KI_AREA_TYPE_SKY);
  EXPECT_EQ(t->sky, sky_data());
  ASSERT_NE(sky_data()->emission_set, nullptr) << "the sky tabulated";

  // The panel now sends the sky's radiance: an overcast sky of the default intensity
  // is brighter than the area light's unit exitance, and differs from it in any case.
  const double with_sky = irradiance(area_sky);
  EXPECT_GT(with_sky, 0);
  EXPECT_NE(with_sky, plain);

  auto primitive = reinterpret_cast<Primitive>(KiLightGetMethod(l, KI_LIGHT_METHOD_GET_PRIMITIVE));
  void *p = nullptr;
  EXPECT_EQ(primitive(l, &p), 0u);
  EXPECT_EQ(p, panel.p);

  auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  KtColour c{}, expected{};
  KtBoolean per_area = 0;
  EXPECT_EQ(power(l, &c, &per_area), 0u);
  EXPECT_EQ(per_area, 1u);
  KiLightAreaSkyEvaluatePower(light(sky), &expected);
  EXPECT_EQ(c.g, expected.g);
  EXPECT_GT(c.g, 0.0f);

  KiShaderPostrender(area_sky);
  EXPECT_EQ(l->render_data, nullptr);
  EXPECT_EQ(type_data(rd), nullptr) << "key 32 left empty";
  EXPECT_EQ(sky_data()->emission_set, nullptr) << "its last user gone";
  KtLightContext *ctx = &l->context;
  auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  EXPECT_EQ(create(l, &ctx), kBad);
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(primitive(l, &p), 0u);
  EXPECT_EQ(p, nullptr);
}

// The lighting core ends the lights of a render in its own order. Whichever light
// goes first, nothing is read after it was freed, nothing is freed twice and nothing
// is left behind (the sanitizer build checks the memory).
TEST_F(AreaSkyShader, ThePostrendersOfTheThreeLightsMayComeInAnyOrder) {
  ASSERT_TRUE(area_sky && area && sky);
  connect();
  KiShaderReset(area_sky);
  std::array<KtShader *, 3> order{area_sky, area, sky};
  std::sort(order.begin(), order.end());
  int runs = 0;
  do {
    prerender();
    ASSERT_NE(sky_data(), nullptr);
    ASSERT_NE(light(area_sky)->render_data, nullptr);
    for (KtShader *s : order) {
      KiShaderPostrender(s);
      // A light that still lights with the area render data finds its own type data
      // there; one whose sky went meanwhile emits nothing.
      if (auto *rd = static_cast<KtAreaRenderData *>(light(area_sky)->render_data)) {
        ASSERT_EQ(rd, area_data());
        auto *t = reinterpret_cast<KtAreaSkyTypeData *>(type_data(rd));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->sky, sky_data());
        EXPECT_GE(irradiance(area_sky), 0.0);
      }
    }
    for (KtShader *s : {area_sky, area, sky}) EXPECT_EQ(light(s)->render_data, nullptr);
    ++runs;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(runs, 6);
}

TEST_F(AreaSkyShader, WithoutItsLightsTheAreaSkyLightsNothing) {
  ASSERT_TRUE(area_sky && area && sky);
  KtGenericLight *l = light(area_sky);
  // No area shader: nothing borrowed, nothing to sample; no sky: black and 0x40000002.
  KiShaderPrerender(area_sky);
  EXPECT_EQ(l->render_data, nullptr);
  auto power = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  KtColour c{1, 1, 1};
  KtBoolean per_area = 0;
  EXPECT_EQ(power(l, &c, &per_area), 0x40000002u);
  EXPECT_EQ(c.r + c.g + c.b, 0.0f);
  EXPECT_EQ(per_area, 1u);
  auto shadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  auto unshadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  EXPECT_EQ(shadow(l), kBad);
  EXPECT_EQ(unshadow(l), kBad);

  // The area light prerendered after this light: this render has nothing to borrow.
  set(area_sky, "area shader", shader_value(area));
  KiShaderPrerender(area_sky);
  EXPECT_EQ(l->render_data, nullptr);
  KiShaderPrerender(area);
  EXPECT_EQ(l->render_data, nullptr);
  EXPECT_EQ(type_data(area_data())->kind, KI_AREA_TYPE_PLAIN) << "the area light's own";
  KiShaderPostrender(area);

  // An area light without a sky: its samples emit as the area light itself.
  KiShaderPrerender(area);
  const double plain = irradiance(area);
  KiShaderPrerender(area_sky);
  ASSERT_EQ(l->render_data, area_data());
  const auto *t = reinterpret_cast<KtAreaSkyTypeData *>(type_data(area_data()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->kind, KI_AREA_TYPE_PLAIN);
  EXPECT_NEAR(irradiance(area_sky), plain, 1e-6 * plain);
  KiShaderPostrender(area_sky);
  KiShaderPostrender(area);
}

// Two area sky lights of one sky share its table, which stays until the last of them
// has ended its render.
TEST_F(AreaSkyShader, TwoAreaSkyLightsShareTheSkyTable) {
  ASSERT_TRUE(area_sky && area && sky);
  Emitter other_panel{KI_PRIM_TYPE_POLYGON};
  ceiling_quad(other_panel, 1, 0, 2, 1, 1);
  KtShader *area2 = make("area"), *area_sky2 = make("area sky");
  ASSERT_TRUE(area2 && area_sky2);
  set(area2, "primitive", ki::data_ptr(other_panel.p));
  set(area2, "shadow resolution", ki::data_int32(0));
  connect();
  set(area_sky2, "area shader", shader_value(area2));
  set(area_sky2, "sky shader", shader_value(sky));
  prerender();
  KiShaderPrerender(area2);
  void *table = sky_data()->emission_set;
  ASSERT_NE(table, nullptr);
  KiShaderPrerender(area_sky2);
  EXPECT_EQ(sky_data()->emission_set, table) << "shared, not made again";
  KiShaderPostrender(area_sky);
  EXPECT_EQ(sky_data()->emission_set, table) << "the second light still shades with it";
  EXPECT_GT(irradiance(area_sky2), 0.0);
  KiShaderPostrender(area_sky2);
  EXPECT_EQ(sky_data()->emission_set, nullptr);
}

TEST_F(AreaSkyShader, TheShadowMapIsTheAreaLightsMadeForThisLight) {
  ASSERT_TRUE(area_sky && area && sky);
  connect();
  set(area, "shadow resolution", ki::data_int32(32));
  set(area, "shadows", ki::data_bool(1));
  KiShaderReset(area_sky);
  KtGenericLight *l = light(area_sky), *a = light(area);
  // The area light makes a map into its slot as its own method would (without a
  // scene to draw); it keeps the map it has.
  auto blank_map = [] {
    auto *map = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
    if (map) std::memset(static_cast<void *>(map), 0, sizeof *map);
    return map;
  };
  static KtShadowMap *(*make_map)() = nullptr;
  make_map = +blank_map;
  ShadowMethod fake = [](KtGenericLight *light) -> KtStatus {
    light->shadow_map = make_map();
    return 0;
  };
  KiLightSetMethod(a, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(fake));
  KtShadowMap *own = blank_map();
  ASSERT_NE(own, nullptr);
  a->shadow_map = own;
  auto shadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  const KtStatus s = shadow(l);
  EXPECT_EQ(a->shadow_map, own) << "put back";
  EXPECT_FALSE(KI_FAILED(s)) << std::hex << s;
  EXPECT_NE(l->shadow_map, nullptr);
  EXPECT_NE(l->shadow_map, own);
  // Made again: the earlier map is destroyed (the leak check sees it otherwise).
  EXPECT_EQ(shadow(l), 0u);
  EXPECT_EQ(a->shadow_map, own);
  EXPECT_NE(l->shadow_map, nullptr);
  auto unshadow = reinterpret_cast<ShadowMethod>(KiLightGetMethod(l, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP));
  EXPECT_EQ(unshadow(l), 0u);
  EXPECT_EQ(l->shadow_map, nullptr);
  EXPECT_EQ(unshadow(l), 0u) << "none left: nothing to do";
  EXPECT_EQ(KiLightAreaSkyCreateShadow(nullptr, area), kBad);
  EXPECT_EQ(KiLightAreaSkyCreateShadow(l, nullptr), kBad);
  EXPECT_EQ(KiLightAreaSkyDestroyShadow(l, nullptr), kBad);
  a->shadow_map = nullptr;
  KiLightShadowMapDestroy(own);
}

// Through the lighting core: the lights an area sky light holds are its group's hidden
// lights, prepared before and ended after the listed ones, so that a list of the area
// sky light alone lights with them. Listed as well, they are prepared twice (the
// second render data replaces the first, nothing leaks) and may end before the area
// sky light; the order of the list decides whether it still lights with them.
TEST_F(AreaSkyShader, TheLightingCorePreparesAndEndsItWithItsOtherLights) {
  ASSERT_TRUE(area_sky && area && sky);
  connect();
  const struct {
    std::vector<KtShader *> list;
    bool lit;
  } cases[] = {{{area_sky}, true}, {{area_sky, sky, area}, true}, {{area, sky, area_sky}, false}};
  for (const auto &c : cases) {
    KtShaderReference list = nullptr;
    for (KtShader *s : c.list) list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(s));
    ASSERT_EQ(KiLightListSet(list), 0u);
    // The scene's bounds stay as a render keeps them while its lights are prepared.
    const KtFloat box[6] = {-1, 2, -1, 2, 0, 2};
    KiBoundsSet(box);
    KsBoundsLock(1);
    KiLightShadingBegin(0, nullptr);
    EXPECT_EQ(KiLightShadingThreadBegin(nullptr) & KI_STATUS_FAIL, 0u);
    ASSERT_NE(sky_data(), nullptr);
    ASSERT_NE(area_data(), nullptr);
    if (c.lit) {
      EXPECT_EQ(light(area_sky)->render_data, area_data());
      EXPECT_GT(irradiance(area_sky), 0.0);
    } else {
      EXPECT_EQ(light(area_sky)->render_data, nullptr);
    }
    EXPECT_EQ(KiLightShadingThreadEnd() & KI_STATUS_FAIL, 0u);
    for (KtShader *s : {area_sky, area, sky}) EXPECT_EQ(light(s)->render_data, nullptr);
    KiLightShadingEnd();
    KsBoundsLock(0);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(list, 0);
  }
}

// Out of memory while the render is set up: the light lights nothing, the area light's
// render data keeps no freed type data and nothing leaks.
TEST_F(AreaSkyShader, AFailingAllocationAtPrerenderLeavesNothingBehind) {
  ASSERT_TRUE(area_sky && area && sky);
  connect();
  KiShaderReset(area_sky);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    prerender();
    if (light(area_sky)->render_data) {
      EXPECT_GE(irradiance(area_sky), 0.0);
    }
    for (KtShader *s : {area_sky, area, sky}) KiShaderPostrender(s);
    for (KtShader *s : {area_sky, area, sky}) EXPECT_EQ(light(s)->render_data, nullptr);
  });
  EXPECT_GT(runs, 3u);
}

}  // namespace
