// Shadow tests: the evaluations a light's shadow methods run for a light sample
// without a valid map and with one, the classes of the approximate test, the area
// light's blocker rules, and the hard shadows without a ray tracer.

#include <vector>

#include "shading_test.h"
#include "si_antialias.h"

namespace {

using shadetest::ShadingTest;

constexpr KtFloat kEmpty = 1e20f;

// A spot map of resolution 256 looking down -z from (0, 0, 10), face 0 full of the
// depth given.
struct SpotMap {
  KtShadowMap map{};
  std::vector<KtFloat> data;
  explicit SpotMap(KtFloat depth) {
    map.kind = KI_SHADOW_MAP_SPOT;
    map.valid = 1;
    map.resolution = map.requested_resolution = 256;
    map.position = KtPoint{0, 0, 10};
    map.view_direction = KtVector{0, 0, -1};
    map.screen_x = KtVector{0.5f, 0, 0};
    map.screen_y = KtVector{0, 0.5f, 0};
    data.assign(256 * 256, depth);
    map.faces[0] = KtShadowFace{data.data(), 0, 255, 0, 255, 1};
    KiLightShadowMapSetSampling(&map, 0.0f, 4, 1.0f, 0.0f);
  }
};

// A light record, a context at the origin facing up and a sample towards the light.
struct Lit {
  KtGenericLight light{};
  KtLightContext ctx{};
  KtLightSample sample{};
  explicit Lit(KtShadowMap *map, KtInt32 transparency = 0) {
    light.shadow_map = map;
    ctx.point = KtPoint{0, 0, 0};
    ctx.normal = KtVector{0, 0, 1};
    ctx.transparency = transparency;
    sample.direction = KtVector{0, 0, 1};
    sample.distance = 10.0f;
    sample.transmission = -1.0f;
  }
};

// A sampler hook that answers a fixed share of occluded samples.
KtInt32 g_occluded = 0, g_total = 1000;
int g_sampled = 0;
KtInt32 fixed_share(KtDouble, KtDouble, KtDouble, KtInt32, KtInt32, KtInt32, KtInt32, KtShadowMap *, KtShadowFace *,
                    KtInt32 *occluded, KtInt32 *total) {
  ++g_sampled;
  *occluded = g_occluded;
  *total = g_total;
  return 1;
}

TEST_F(ShadingTest, WithoutAValidMapEveryLightArrives) {
  SpotMap invalid(1.0f);
  invalid.map.valid = 0;
  for (KtShadowMap *map : {static_cast<KtShadowMap *>(nullptr), &invalid.map}) {
    Lit a(map);
    KtBoolean visible = 0;
    EXPECT_EQ(KiLightEvaluateSoftShadow(&a.light, &a.ctx, &a.sample, &visible), 0u);
    EXPECT_EQ(a.sample.transmission, 1.0f);
    EXPECT_EQ(visible, 1);
    Lit b(map);
    KtInt32 cls = 0;
    EXPECT_EQ(KiLightApproximateHardShadow(&b.light, &b.ctx, &b.sample, &visible, &cls), 0u);
    EXPECT_EQ(cls, KI_SHADOW_UNDECIDED);
    EXPECT_EQ(b.sample.transmission, 1.0f);
    EXPECT_EQ(visible, 1);
  }
}

TEST_F(ShadingTest, SoftShadowIsLookedUpOncePerPointAndLight) {
  SpotMap blocked(5.0f);  // squared distance 5: nearer than the point at 10
  Lit a(&blocked.map);
  KtBoolean visible = 1;
  EXPECT_EQ(KiLightEvaluateSoftShadow(&a.light, &a.ctx, &a.sample, &visible), 0u);
  EXPECT_EQ(a.sample.transmission, 0.0f);
  EXPECT_EQ(visible, 0);
  // A second sample of the same point: the cached value, even with the map changed.
  std::fill(blocked.data.begin(), blocked.data.end(), kEmpty);
  a.sample.transmission = -1.0f;
  KiLightEvaluateSoftShadow(&a.light, &a.ctx, &a.sample, &visible);
  EXPECT_EQ(a.sample.transmission, 0.0f);
  a.ctx.shadow_cached = 0;
  KiLightEvaluateSoftShadow(&a.light, &a.ctx, &a.sample, &visible);
  EXPECT_EQ(a.sample.transmission, 1.0f);
}

TEST_F(ShadingTest, TheApproximateTestSettlesPointsTheMapDecides) {
  SiContext *c = shadetest::context();
  const KtFunc saved = c->shadow_region_sampler;
  c->shadow_region_sampler = ki::as_func(fixed_share);
  struct Case {
    KtInt32 transparency, occluded;
    KtFloat transmission;
    KtInt32 cls;
  } cases[] = {
      // transparency bit clear
      {0, 5, 0.0f, KI_SHADOW_NEAR_SETTLED},  // 0.995
      {0, 500, 0.5f, KI_SHADOW_UNDECIDED},
      {0, 0, 1.0f, KI_SHADOW_SETTLED},
      {0, 1000, 0.0f, KI_SHADOW_SETTLED},
      {0, 995, 0.0f, KI_SHADOW_NEAR_SETTLED},  // 0.005
      // transparent shadows: only fully lit points are settled
      {1, 5, 0.995f, KI_SHADOW_UNDECIDED},
      {1, 0, 1.0f, KI_SHADOW_SETTLED},
      {1, 995, 0.0f, KI_SHADOW_NEAR_SETTLED},
  };
  SpotMap map(5.0f);
  for (const Case &k : cases) {
    g_occluded = k.occluded;
    Lit a(&map.map, k.transparency);
    KtBoolean visible = 0;
    KtInt32 cls = 0;
    g_sampled = 0;
    EXPECT_EQ(KiLightApproximateHardShadow(&a.light, &a.ctx, &a.sample, &visible, &cls), 0u);
    EXPECT_EQ(g_sampled, 1);
    EXPECT_FLOAT_EQ(a.sample.transmission, k.transmission) << k.transparency << " " << k.occluded;
    EXPECT_EQ(cls, k.cls) << k.transparency << " " << k.occluded;
    // The class and value are cached for the point.
    a.sample.transmission = -1.0f;
    cls = 0;
    KiLightApproximateHardShadow(&a.light, &a.ctx, &a.sample, &visible, &cls);
    EXPECT_EQ(g_sampled, 1);
    EXPECT_EQ(cls, k.cls);
    EXPECT_FLOAT_EQ(a.sample.transmission, k.transmission);
  }
  // The map's own settings are left alone: the test samples a private copy.
  EXPECT_EQ(map.map.normal_offset, 0.0f);
  EXPECT_EQ(map.map.filter_size, 1.0f);
  c->shadow_region_sampler = saved;
}

TEST_F(ShadingTest, AreaLightsIgnoreBlockersTheirOwnSizeOrPenumbraSettle) {
  // An area map centred on the origin with radius 2 (one primitive of area 4 pi); the
  // point 10 below the centre looks into face 5, whose centre pixel holds the blocker.
  struct Case {
    const char *what;
    KtFloat blocker;  // squared distance from the centre
    bool lit;
  } cases[] = {
      {"no blocker nearer than the point", 200.0f, true},
      {"a blocker within the light's radius", 1.0f, true},
      {"a blocker at the receiver: no penumbra", 99.998f, true},
      {"a blocker half way", 25.0f, false},
  };
  for (const Case &k : cases) {
    KtShadowMap map{};
    map.kind = KI_SHADOW_MAP_AREA;
    map.valid = 1;
    map.resolution = map.requested_resolution = 64;
    map.total_area = 4.0f * 3.14159265f;
    map.single_primitive = 1;
    std::vector<KtFloat> data(64 * 64, k.blocker);
    map.faces[5] = KtShadowFace{data.data(), 0, 63, 0, 63, 1};
    KiLightShadowMapSetSampling(&map, 0.0f, 4, 1.0f, 0.0f);
    const KtPoint p{0, 0, -10};
    const KtVector up{0, 0, 1};
    KtFloat shadow = -1;
    EXPECT_EQ(KiLightPointToPointSoftShadow(&map, &p, &up, &up, 10.0f, &shadow), 0u) << k.what;
    if (k.lit)
      EXPECT_EQ(shadow, 1.0f) << k.what;
    else
      EXPECT_LT(shadow, 1.0f) << k.what;
  }
}

TEST_F(ShadingTest, WithoutARayTracerHardShadowsAreFree) {
  Lit a(nullptr);
  KtBoolean visible = 0;
  EXPECT_EQ(KiLightEvaluateHardShadow(&a.light, &a.ctx, &a.sample, &visible), 0u);
  EXPECT_EQ(a.sample.transmission, 1.0f);
  EXPECT_EQ(visible, 1);
  a.sample.colour = KtColour{0.5f, 0.5f, 0.5f};
  EXPECT_EQ(KiLightEvaluateTransparentHardShadow(&a.light, &a.ctx, &a.sample, &visible), 0u);
  EXPECT_EQ(a.sample.transmission, 1.0f);
  EXPECT_EQ(a.sample.colour, (KtColour{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(shadetest::context()->aa_state ? shadetest::context()->aa_state->current_light_sample : nullptr, nullptr)
      << "the current light sample is cleared again";
  // The ray-traced depth pass fails cleanly without the ray tracer.
  EXPECT_NE(KiExecute(0x50064u) & KI_STATUS_FAIL, 0u);
}

}  // namespace

/* ---- transparent shadows ------------------------------------------------------------------------------------ */

namespace {

shadetest::Quad g_glass;
int g_first_rays = 0, g_next_rays = 0;
int g_hit_shadings = 0;  // runs of the glass's transparency shader
KtFloat g_next_occlusion = 0.0f;

KtFloat first_ray(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *) {
  ++g_first_rays;
  return 1.0f;  // the glass is in the way
}
KtFloat next_ray(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *) {
  ++g_next_rays;
  return g_next_occlusion;
}
KtStatus hit_glass(KtPrim **prim, KtPolygon **poly, KtPoint *hit) {
  *prim = g_glass.prim;
  *poly = g_glass.poly;
  *hit = KtPoint{0.5f, 0.5f, 0};
  return 0;
}
// The glass: a quad of a see-through material made of the two shaders, which the
// context's shadow rays meet first (null when it cannot be made).
SiContext *glass_in_the_way(const char *transparency, const char *colour, bool a, bool b, KtMaterial **out) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  *out = m;  // the caller destroys it, made or not
  if (KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, transparency) != 0 ||
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, colour) != 0)
    return nullptr;
  m->transparent = 1;
  g_glass = shadetest::make_quad(a, b, m);
  SiContext *c = shadetest::context();
  if (!g_glass.prim || !c || !c->globals) return nullptr;
  c->ray_trace_shadow = ki::as_func(first_ray);
  c->ray_trace_shadow_next = ki::as_func(next_ray);
  c->ray_trace_intersect = ki::as_func(hit_glass);
  return c;
}
KtStatus quarter(KtShaderProto *, void *globals, void *) {
  ++g_hit_shadings;
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->alpha = 0.25f;
  g->To = KtColour{0, 0, 0};
  return 0;
}
KtStatus white(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}

// Marked see-through, but of full opacity where the ray meets it.
KtStatus full_opacity(KtShaderProto *, void *globals, void *) {
  ++g_hit_shadings;
  static_cast<KtShaderGlobals *>(globals)->To = KtColour{0, 0, 0};
  return 0;
}

TEST(TransparentShadows, ASeeThroughHitFiltersTheLightBehindIt) {
  shadetest::Kernel kernel({.polygons = true});
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TRANSPARENCY, "quarter", quarter));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TRANSPARENCY, "full opacity", full_opacity));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "white", white));
  KtMaterial *m = nullptr;
  SiContext *c = glass_in_the_way("quarter", "white", false, true, &m);
  ASSERT_NE(c, nullptr);
  const KtPoint below{0.5f, 0.5f, -1};
  const KtVector up{0, 0, 1};

  // Light passes the glass: alpha 0.25 lets 0.75 through and tints nothing. The glass
  // is shaded once, after the ray behind it found light.
  g_next_occlusion = 0.0f;
  g_hit_shadings = 0;
  KtFloat shadow = -1;
  KtColour colour{1, 0.5f, 0.2f};
  EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &below, &up, 0, 2, &shadow, &colour), 0u);
  EXPECT_FLOAT_EQ(shadow, 0.75f);
  EXPECT_FLOAT_EQ(colour.r, 0.75f);
  EXPECT_FLOAT_EQ(colour.g, 0.375f);
  EXPECT_FLOAT_EQ(colour.b, 0.15f);
  EXPECT_EQ(g_first_rays, 1);
  EXPECT_EQ(g_next_rays, 1);
  EXPECT_EQ(g_hit_shadings, 1);

  // Glass behind glass without end: the chain is followed only so far, then blocked.
  g_next_occlusion = 1.0f;
  g_next_rays = 0;
  colour = KtColour{1, 1, 1};
  EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &below, &up, 0, 2, &shadow, &colour), 0u);
  EXPECT_EQ(shadow, 0.0f);
  EXPECT_GT(g_next_rays, 1);
  EXPECT_LT(g_next_rays, 100);

  // A ray along the glass's plane has no place where it meets it: opaque.
  const KtPoint beside{-1, 0.5f, 0};
  const KtVector along{1, 0, 0};
  g_next_occlusion = 0.0f;
  g_next_rays = 0;
  colour = KtColour{1, 1, 1};
  EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &beside, &along, 0, 2, &shadow, &colour), 0u);
  EXPECT_EQ(shadow, 0.0f);
  EXPECT_EQ(g_next_rays, 0);
  EXPECT_EQ(colour, (KtColour{1, 1, 1}));

  // Marked see-through but letting nothing through where the ray meets it: the ray
  // behind is followed, and the glass is shaded only when light comes from there;
  // either way the light is blocked, and the colour and the caller's globals are
  // left as they were.
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "full opacity"), 0u);
  m->transparent = 1;
  struct Behind {
    KtFloat occlusion;
    int shadings;  // of the first glass: the chain behind a blocked one is never lit
  } behind_cases[] = {{0.0f, 1}, {1.0f, 0}};
  for (const Behind &b : behind_cases) {
    SCOPED_TRACE(b.occlusion);
    g_next_occlusion = b.occlusion;
    g_first_rays = g_next_rays = g_hit_shadings = 0;
    c->globals->alpha = 0.5f;
    c->globals->Co = KtColour{0.1f, 0.2f, 0.3f};
    colour = KtColour{1, 0.5f, 0.2f};
    EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &below, &up, 0, 2, &shadow, &colour), 0u);
    EXPECT_EQ(shadow, 0.0f);
    EXPECT_EQ(colour, (KtColour{1, 0.5f, 0.2f}));
    EXPECT_EQ(g_first_rays, 1);
    EXPECT_GE(g_next_rays, 1);
    EXPECT_EQ(g_hit_shadings, b.shadings);
    EXPECT_EQ(c->globals->alpha, 0.5f);
    EXPECT_EQ(c->globals->Co, (KtColour{0.1f, 0.2f, 0.3f}));
  }

  // An opaque hit (no transparency) leaves the first ray's answer.
  m->transparent = 0;
  g_next_occlusion = 0.0f;
  EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &below, &up, 0, 2, &shadow, &colour), 0u);
  EXPECT_EQ(shadow, 0.0f);
  c->ray_trace_shadow = c->ray_trace_shadow_next = c->ray_trace_intersect = nullptr;
  KiPrimitiveDestroy(g_glass.prim);
  KiMaterialDestroy(m);
}

// Tints by the orientation of the texture derivatives it finds: the quad's own (0, s
// and t along x and y under its normal) or the default one (1).
KtStatus orientation_colour(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = g->derivative_orientation == 0 ? KtColour{0.5f, 0.5f, 0.5f} : KtColour{1, 1, 1};
  return 0;
}
KtStatus half_clear(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->alpha = 0.5f;
  g->To = KtColour{1, 1, 1};
  return 0;
}

KtStatus untouched(KtShaderProto *, void *, void *) { return 0; }

// The hit's derivatives are worked out when a shader that shades it asks for them,
// and left at the defaults when none does; either way the caller's are kept.
TEST(TransparentShadows, AHitsDerivativesAreThereForTheShadersThatAskForThem) {
  shadetest::Kernel kernel({.polygons = true});
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TRANSPARENCY, "half clear", half_clear));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "orientation", orientation_colour));
  KtMaterial *m = nullptr;
  SiContext *c = glass_in_the_way("half clear", "orientation", true, false, &m);
  ASSERT_NE(c, nullptr);
  const KtInt32 method = c->shading_method;
  c->shading_method = 3;
  g_next_occlusion = 0.0f;
  const KtPoint below{0.5f, 0.5f, -1};
  const KtVector up{0, 0, 1};
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "unlit", untouched));
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "unlit"), 0u);
  ASSERT_NE(m->reflectance, nullptr);
  struct Case {
    KtNat32 colour_asks, reflectance_asks;
    KtFloat through;  // half the light passes the glass untinted, half through its colour
  } cases[] = {
      {1, 0, 0.75f},
      {1, 1, 0.75f},
      {0, 0, 1.0f},
      {0, 1, 1.0f},  // a reflectance that transmits nothing is not run on the hit
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.colour_asks << k.reflectance_asks);
    ASSERT_EQ(KsShaderSetFlags(m->colour, KI_SHADER_FLAG_TEXSPACE, &k.colour_asks), 0u);
    ASSERT_EQ(KsShaderSetFlags(m->reflectance, KI_SHADER_FLAG_TEXSPACE, &k.reflectance_asks), 0u);
    c->globals->derivative_orientation = 7;
    KtFloat shadow = -1;
    KtColour colour{1, 1, 1};
    EXPECT_EQ(KiLightPointToPointTransparentHardShadow(0, nullptr, &below, &up, 0, 2, &shadow, &colour), 0u);
    const KtFloat through = k.through;
    EXPECT_FLOAT_EQ(shadow, through);
    EXPECT_FLOAT_EQ(colour.r, through);
    EXPECT_EQ(c->globals->derivative_orientation, 7u);
    EXPECT_EQ(c->derivatives_unread, 0u);
  }
  c->shading_method = method;
  c->ray_trace_shadow = c->ray_trace_shadow_next = c->ray_trace_intersect = nullptr;
  KiPrimitiveDestroy(g_glass.prim);
  KiMaterialDestroy(m);
}

}  // namespace

