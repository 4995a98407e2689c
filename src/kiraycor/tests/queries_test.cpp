// The ray queries: the depth and weight bookkeeping of shaded rays and the ray-miss
// function, the last hit after a miss, the shadow queries and the shadow bias,
// Phong-lobe directions, bad input, and the shading core's rays through the core.

#include <algorithm>
#include <cmath>

#include "kirenstd.h"
#include "rc_test.h"
#include "shading_test.h"

namespace {

using namespace rctest;

struct Miss {
  int calls = 0;
  KtInt32 kind = -1, depth = -1;
  KtDouble weight = -1;
};
Miss g_miss;

KtStatus ray_miss(void *kind, void *depth, void *weight, void *, KtColour *out) {
  ++g_miss.calls;
  g_miss.kind = *static_cast<KtInt32 *>(kind);
  g_miss.depth = *static_cast<KtInt32 *>(depth);
  g_miss.weight = *static_cast<KtDouble *>(weight);
  if (out) *out = KtColour{0.5f, 0.5f, 0.5f};
  return 0;
}

KtStatus green(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{0, 1, 0};
  return 0;
}

class QueryTest : public RayTest {
 protected:
  void SetUp() override {
    RayTest::SetUp();
    g_miss = Miss{};
    ASSERT_EQ(KiCallBackSet(KI_CB_SR_DEPTH_EXHAUSTED, ki::as_func(ray_miss)), 0u);
  }
  void TearDown() override {
    if (imaged) KiShadingTerminateImage();
    RayTest::TearDown();
  }
  // A quad of the plane z = `z`, the size of `half` about the z axis.
  KtPrim *quad(double z, double half, bool facing_up, bool two_sided) {
    std::vector<Vec> v = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
    if (!facing_up) std::reverse(v.begin(), v.end());
    return polygon(v, two_sided);
  }
  void image() {
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    imaged = true;
  }
  bool imaged = false;
};

// A kind's counter must stay below its maximum after the increase: a reflection
// maximum of 1 traces no reflection ray (the miss function is asked instead), 2 one
// level; a weight at the kind's minimum is not traced.
TEST_F(QueryTest, DepthAndWeightDecideWhetherARayIsTraced) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "green", green));
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "green"), 0u);
  KiPrimitiveSetMaterial(quad(0, 5, true, true), m);
  scene();
  ASSERT_EQ(set(KI_CONTROL_SR_REFLECT_DEPTH, ki::data_nat32(1)), 0u);
  image();
  const KtPoint o{0, 0, 5};
  const KtVector d{0, 0, -1};
  KtColour out{9, 9, 9};
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Rays from no surface (a shaded hit leaves its surface in the globals, which the
  // next ray would leave out).
  auto shade = [&](KtInt32 kind, KtDouble weight) {
    g->prim = g->poly = nullptr;
    return KiRayTraceShade(&out, kind, &o, &d, weight);
  };
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.75), 0u);
  EXPECT_EQ(g_miss.calls, 1);
  EXPECT_EQ(g_miss.kind, KI_RAY_KIND_REFLECTION);
  EXPECT_EQ(g_miss.depth, 0) << "the counter before the increase";
  EXPECT_EQ(g_miss.weight, 0.75);
  EXPECT_EQ(out, (KtColour{0.5f, 0.5f, 0.5f})) << "what the miss function gives";
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_REFLECTION], 0u);
  EXPECT_EQ(ctx().kind, KI_RAY_KIND_REFLECTION) << "the kind stays set";
  // Maximum 2: one level is traced and shaded, the next is not.
  ASSERT_EQ(set(KI_CONTROL_SR_REFLECT_DEPTH, ki::data_nat32(2)), 0u);
  KiRayTraceTerminate();  // the tables are read when a thread's ray tracer starts
  out = KtColour{9, 9, 9};
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.75), 1u);
  EXPECT_EQ(g_miss.calls, 1);
  EXPECT_EQ(out, (KtColour{0, 1, 0})) << "the surface's colour";
  using RenderData = KtStatus (*)(KtInt32, KtInt32, KtDouble);
  ki::callback<RenderData>(KI_CB_RT_SET_RENDER_DATA)(KI_RAY_KIND_REFLECTION, 1, 1.0);
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.75), 0u);
  EXPECT_EQ(g_miss.calls, 2);
  EXPECT_EQ(g_miss.depth, 1);
  ki::callback<RenderData>(KI_CB_RT_SET_RENDER_DATA)(KI_RAY_KIND_REFLECTION, 0, 1.0);
  // The weight: at the minimum (0.05) not traced, above it traced.
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.05), 0u);
  EXPECT_EQ(g_miss.calls, 3);
  EXPECT_EQ(static_cast<KtFloat>(g_miss.weight), 0.05f);
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.06), 1u);
  EXPECT_EQ(g_miss.calls, 3);
  // The weight multiplies along the ray: a ray of weight 0.5 inside one of 0.2 has 0.1.
  ki::callback<RenderData>(KI_CB_RT_SET_RENDER_DATA)(KI_RAY_KIND_REFLECTION, 0, 0.2);
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 0.2), 0u);
  EXPECT_EQ(static_cast<KtFloat>(g_miss.weight), 0.04f);
  EXPECT_EQ(shade(KI_RAY_KIND_REFRACTION, 0.2), 1u) << "refraction's minimum is 0.0005";
  // Switched off or blocked by the build status: the miss path.
  ki::callback<RenderData>(KI_CB_RT_SET_RENDER_DATA)(KI_RAY_KIND_REFLECTION, 0, 1.0);
  ASSERT_EQ(set(KI_CONTROL_RT_ENABLED, ki::data_bool(0)), 0u);
  EXPECT_EQ(shade(KI_RAY_KIND_REFLECTION, 1.0), 0u);
  EXPECT_EQ(g_miss.calls, 5);
  KiShadingTerminateImage();
  imaged = false;
  RayTest::TearDown();
  KiMaterialDestroy(m);
}

TEST_F(QueryTest, AfterAMissTheLastHitHasNoPolygonAndKeepsItsPoint) {
  KtPrim *p = quad(0, 1, true, true);
  scene();
  const KtVector d{0, 0, -1};
  const KtPoint over{0.5f, 0.25f, 4}, beside{3, 3, 4};
  ASSERT_NE(KiRayTraceVisibility(&over, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 4.0);
  EXPECT_EQ(KiRayTraceVisibility(&beside, &d, 0, 1e20, nullptr), nullptr);
  KtPrim *prim = p;
  KtPolygon *poly = reinterpret_cast<KtPolygon *>(1);
  KtPoint at{};
  EXPECT_EQ(KiRayTraceIntersect(&prim, &poly, &at), 0u);
  EXPECT_EQ(prim, nullptr);
  EXPECT_EQ(poly, nullptr);
  EXPECT_EQ(at, (KtPoint{0.5f, 0.25f, 0})) << "the earlier point";
  EXPECT_EQ(KiRayTraceIntersectDistance(), 4.0) << "the earlier distance";
  EXPECT_EQ(KiRayTraceIntersectPolygon(), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), nullptr);
  EXPECT_EQ(KiRayTraceIntersect(nullptr, &poly, &at), KI_STATUS_BAD_ARG);
}

TEST_F(QueryTest, ShadowRaysStartTheirEpsilonLaterAndFindTheNextOccluders) {
  quad(1, 1, true, true);
  quad(2, 1, true, true);
  quad(3, 1, false, true);
  scene();
  const KtPoint o{0.25f, 0.25f, 0};
  const KtVector up{0, 0, 1};
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 1.0);
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, KiRayTraceIntersectDistance(), 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 2.0);
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, KiRayTraceIntersectDistance(), 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 3.0);
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, KiRayTraceIntersectDistance(), 10, nullptr), 0.0f);
  EXPECT_EQ(ctx().kind, KI_RAY_KIND_EYE) << "the kind is back";
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0, 1.5, nullptr), 1.0f);
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0, 0.9, nullptr), 0.0f) << "beyond the end";
  // The start: the shadow query's epsilon is taken back by the leaf test's, so only
  // what lies before tmin is left out; the next-occluder query keeps the epsilon's
  // tolerance before tmin.
  ASSERT_EQ(set(KI_CONTROL_RT_EPSILON, ki::data_double(0.1)), 0u);
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0.95, 1.5, nullptr), 1.0f);
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 1.05, 1.5, nullptr), 0.0f);
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 1.05, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 2.0);
  // (A ray elsewhere first: the next-occluder query skips what the ray of the last
  // query has ruled out.)
  const KtPoint away{50, 50, 50};
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, 1.05, 1.5, nullptr), 0.0f) << "ruled out by the last query";
  EXPECT_EQ(KsRayTraceShadow(&away, &up, 0, 1, nullptr), 0.0f);
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, 1.05, 1.5, nullptr), 1.0f);
  EXPECT_EQ(KsRayTraceShadow(&away, &up, 0, 1, nullptr), 0.0f);
  EXPECT_EQ(KsRayTraceShadowNext(&o, &up, 1.15, 1.5, nullptr), 0.0f);
}

TEST_F(QueryTest, OneSidedOccludersBlockWithTheirBacksAndNoCastNeverBlocks) {
  KtPrim *facing = quad(1, 1, false, false);  // its front faces the ray's origin below
  KtPrim *away = quad(2, 1, true, false);     // its back does
  KtPrim *no_cast = quad(0.5, 1, true, true);
  ASSERT_EQ(KiPrimitiveSetShadowCast(no_cast, 0), 0u);
  ASSERT_TRUE(KiPrimitiveGetFlags(no_cast) & KI_PRIM_FLAG_NO_SHADOW_CAST);
  scene();
  const KtPoint o{0.25f, 0.25f, 0};
  const KtVector up{0, 0, 1};
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), away);
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0, 1.5, nullptr), 0.0f) << "the front of a one-sided occluder";
  // Eye rays see what shadow rays do not.
  EXPECT_NE(KiRayTraceVisibility(&o, &up, 0, 10, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceIntersectPrimitive(), no_cast);
  (void)facing;
}

TEST_F(QueryTest, TheShadowBiasMovesTheStartOfKiRayTraceShadowOnly) {
  quad(1, 1, true, true);
  scene();
  ASSERT_EQ(set(KI_CONTROL_RT_EPSILON, ki::data_double(0)), 0u);
  const KtPoint o{0.25f, 0.25f, 0};
  const KtVector up{0, 0, 1};
  auto shadow = ki::callback<KtFloat (*)(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *)>(
      KI_CB_RS_SHADOW);
  auto next = ki::callback<KtFloat (*)(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *)>(
      KI_CB_RS_SHADOW_NEXT);
  ASSERT_NE(shadow, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(shadow(&o, &up, 0.9995, 10, nullptr), 0.0f) << "0.001 further on: past the occluder";
  EXPECT_EQ(KsRayTraceShadow(&o, &up, 0.9995, 10, nullptr), 1.0f);
  const KtPoint away{50, 50, 50};
  EXPECT_EQ(KsRayTraceShadow(&away, &up, 0, 1, nullptr), 0.0f);  // a ray of its own for the next query
  EXPECT_EQ(next(&o, &up, 0.9995, 10, nullptr), 1.0f) << "no bias";
  EXPECT_EQ(shadow(&o, &up, 0.998, 10, nullptr), 1.0f);
  ASSERT_EQ(set(KI_CONTROL_RS_BIAS, ki::data_float(0)), 0u);
  EXPECT_EQ(shadow(&o, &up, 0.9995, 10, nullptr), 1.0f) << "bias 0: the start as given";
  ASSERT_EQ(set(KI_CONTROL_RS_BIAS, ki::data_float(-0.01f)), 0u);
  EXPECT_EQ(shadow(&o, &up, 1.005, 10, nullptr), 1.0f) << "a negative bias moves the start back";
}

// cos theta of the sampled directions has the density (n + 1) cos^n theta: its
// distribution function is c^(n + 1) (Kolmogorov-Smirnov at the 1% level).
TEST_F(QueryTest, PhongDirectionsFollowTheCosinePowerLobe) {
  const int kSamples = 4000;
  const double kCritical = 1.63 / std::sqrt(double(kSamples));
  const KtVector axes[] = {{0, 0, 1}, {0.6f, 0.0f, 0.8f}, {-0.48f, 0.6f, 0.64f}, {1, 0, 0}, {0, -1, 0}};
  for (KtFloat n : {0.0f, 1.0f, 10.0f, 60.0f}) {
    for (const KtVector &r : axes) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " R " << r);
      std::vector<double> c;
      for (int i = 0; i < kSamples; ++i) {
        KtVector out{};
        const KtFloat answered = KsRayTracePhongDirection(&r, n, &out);
        const double cos = double(out.x) * r.x + double(out.y) * r.y + double(out.z) * r.z;
        ASSERT_NEAR(std::sqrt(double(out.x) * out.x + double(out.y) * out.y + double(out.z) * out.z), 1.0, 1e-5);
        ASSERT_NEAR(cos, answered, 1e-5);
        c.push_back(cos);
      }
      std::sort(c.begin(), c.end());
      double d = 0;
      for (int i = 0; i < kSamples; ++i) {
        const double f = std::pow(std::clamp(c[static_cast<size_t>(i)], 0.0, 1.0), n + 1.0);
        d = std::max({d, std::fabs(f - double(i) / kSamples), std::fabs(f - double(i + 1) / kSamples)});
      }
      EXPECT_LT(d, kCritical);
    }
  }
  EXPECT_EQ(KsRayTracePhongDirection(nullptr, 1, nullptr), 0.0f);
}

TEST_F(QueryTest, BadRaysGiveAStatusAndAMiss) {
  quad(0, 5, true, true);
  scene();
  image();
  const float nan = std::nanf("");
  const KtPoint o{0, 0, 5}, nan_origin{nan, 0, 5};
  const KtVector down{0, 0, -1}, nan_direction{0, nan, -1}, none{0, 0, 0}, infinite{0, 0, -INFINITY};
  KtColour out{9, 9, 9};
  ASSERT_NE(KiRayTraceVisibility(&o, &down, 0, 1e20, nullptr), nullptr);
  for (const KtVector *d : {&nan_direction, &none, &infinite}) {
    EXPECT_EQ(KiRayTraceVisibility(&o, d, 0, 1e20, nullptr), nullptr);
    EXPECT_EQ(KiRayTraceIntersectPolygon(), nullptr);
    EXPECT_EQ(KsRayTraceShadow(&o, d, 0, 1e20, nullptr), 0.0f);
    EXPECT_EQ(KsRayTraceShadowNext(&o, d, 0, 1e20, nullptr), 0.0f);
    out = KtColour{9, 9, 9};
    EXPECT_EQ(KsRayTrace(&out, &o, d, 0, 1e20, nullptr, nullptr, 1, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(out, (KtColour{0, 0, 0})) << "the background of an empty ray";
    EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_REFLECTION, &o, d, 1), KI_STATUS_BAD_ARG);
  }
  EXPECT_EQ(KiRayTraceVisibility(&nan_origin, &down, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceVisibility(&o, &down, std::nan(""), 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceVisibility(nullptr, &down, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KiRayTraceVisibility(&o, nullptr, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KsRayTraceShadow(nullptr, &down, 0, 1e20, nullptr), 0.0f);
  EXPECT_EQ(KiRayTraceShade(nullptr, KI_RAY_KIND_REFLECTION, &o, &down, 1), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_REFLECTION, nullptr, &down, 1), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiRayTraceShade(&out, 7, &o, &down, 1), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsRayTrace(&out, &o, nullptr, 0, 1e20, nullptr, nullptr, 1, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
  EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_REFLECTION, &o, &down, 1), 1u) << "good rays still work";
}

KtColour g_red{1, 0, 0};
KtStatus red(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = g_red;
  return 0;
}
// A surface that covers half the sample and lets half the light through.
KtStatus veil(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{0.1f, 0.1f, 0.1f};
  g->alpha = 0.5f;
  g->To = KtColour{0.5f, 0.5f, 0.5f};
  return 0;
}

KtInt32 g_veto = 0;
KtInt32 veto() { return g_veto; }

// While the system's hook answers non-zero visibility finds nothing.
TEST_F(QueryTest, TheSystemsHookCanVetoEveryRay) {
  quad(0, 5, true, true);
  scene();
  const KtPoint o{0, 0, 5};
  const KtVector d{0, 0, -1};
  ASSERT_EQ(KiCallBackSet(KI_CB_INTERRUPT_CHECK, ki::as_func(veto)), 0u);
  g_veto = 1;
  EXPECT_EQ(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(KsRayTraceShadow(&o, &d, 0, 10, nullptr), 0.0f);
  g_veto = 0;
  EXPECT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CB_INTERRUPT_CHECK, nullptr), 0u);
  EXPECT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
}

// An eye ray's hit is shaded as an eye sample (its front-sample events around it),
// any other ray's as a ray; a hit at the ray's very start has modI 1e-10.
TEST_F(QueryTest, EyeRaysAreShadedAsEyeSamples) {
  quad(0, 5, true, true);
  scene();
  image();
  const KtPoint o{0, 0, 5}, on{0, 0, 0};
  const KtVector d{0, 0, -1};
  KtColour out{};
  KtShaderGlobals *g = KiShaderGetGlobals();
  {
    shadetest::EventLog log({KI_EVENT_FRONT_SAMPLE_BEGIN, KI_EVENT_FRONT_SAMPLE_END, KI_EVENT_BACK_SAMPLE_BEGIN});
    g->prim = g->poly = nullptr;
    EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_EYE, &o, &d, 1.0), 1u);
    EXPECT_EQ(log.ids, (std::vector<KtNat32>{KI_EVENT_FRONT_SAMPLE_BEGIN, KI_EVENT_FRONT_SAMPLE_END}));
  }
  {
    shadetest::EventLog log({KI_EVENT_FRONT_SAMPLE_BEGIN, KI_EVENT_BACK_SAMPLE_BEGIN});
    g->prim = g->poly = nullptr;
    EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_REFLECTION, &o, &d, 1.0), 1u);
    EXPECT_TRUE(log.ids.empty()) << "a secondary ray's hit is no eye sample";
  }
  const KtRayTraceEyeInfo plain{0, 0, 0, 0};
  EXPECT_EQ(KsRayTrace(&out, &on, &d, 0, 1e20, nullptr, nullptr, 1, &plain), 1u);
  EXPECT_EQ(KiRayTraceIntersectDistance(), 0.0);
  EXPECT_EQ(g->modI, 1e-10f);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
}

// Behind a surface that lets light through the ray goes on, and what it finds there
// comes into the colour.
TEST_F(QueryTest, ARayGoesOnThroughATransparentSurface) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "green", green));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "veil", veil));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "red", red));
  KtMaterial *glass = KiMaterialCreate(), *green_back = KiMaterialCreate(), *red_back = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(glass, KI_SHADER_CLASS_REFLECTANCE, "veil"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(green_back, KI_SHADER_CLASS_REFLECTANCE, "green"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(red_back, KI_SHADER_CLASS_REFLECTANCE, "red"), 0u);
  KiPrimitiveSetMaterial(quad(1, 5, true, true), glass);
  KtPrim *behind = quad(0, 5, true, true);
  KiPrimitiveSetMaterial(behind, green_back);
  scene();
  image();
  const KtPoint o{0, 0, 5};
  const KtVector d{0, 0, -1};
  KtColour with_green{}, with_red{};
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->prim = g->poly = nullptr;
  EXPECT_EQ(KiRayTraceShade(&with_green, KI_RAY_KIND_EYE, &o, &d, 1.0), 1u);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TRANSPARENCY], 0u);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
  KiPrimitiveSetMaterial(behind, red_back);
  KiRayTraceTerminate();
  g->prim = g->poly = nullptr;
  EXPECT_EQ(KiRayTraceShade(&with_red, KI_RAY_KIND_EYE, &o, &d, 1.0), 1u);
  EXPECT_GT(with_green.g, with_red.g) << "what lies behind shows through";
  EXPECT_GT(with_red.r, with_green.r);
  KiShadingTerminateImage();
  imaged = false;
  RayTest::TearDown();
  for (KtMaterial *m : {glass, green_back, red_back}) KiMaterialDestroy(m);
}

/* ---- the shading core's rays ------------------------------------------------------------------------ */

// A mirror: the colour of the reflected ray.
KtStatus mirror(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N, i = g->unitI;
  const float k = 2 * (n.x * i.x + n.y * i.y + n.z * i.z);
  const KtVector r{i.x - k * n.x, i.y - k * n.y, i.z - k * n.z};
  KtColour out{0, 0, 0};
  KiRayTraceReflected(&out, g->Pw, &r, 1.0);
  g->Co = out;
  return 0;
}

// With the core installed the shading core's rays reach surfaces: a mirror shows the
// red quad it faces.
TEST_F(QueryTest, RaysFromShadersReachSurfaces) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "mirror", mirror));
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "red", red));
  KtMaterial *shiny = KiMaterialCreate(), *painted = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(shiny, KI_SHADER_CLASS_REFLECTANCE, "mirror"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(painted, KI_SHADER_CLASS_REFLECTANCE, "red"), 0u);
  KtPrim *floor = quad(0, 5, true, false);
  KiPrimitiveSetMaterial(floor, shiny);
  KtPrim *wall = polygon({{2, -2, 5}, {2, 2, 5}, {8, 2, 5}, {8, -2, 5}}, true);
  KiPrimitiveSetMaterial(wall, painted);
  scene();
  image();
  SiContext *s = shadetest::context();
  EXPECT_EQ(s->ray_trace_shadow, ki::as_func(KiRayTraceShadow)) << "the shadows module's hooks";
  EXPECT_EQ(s->ray_trace_shadow_next, ki::as_func(KiRayTraceShadowNext));
  EXPECT_EQ(s->ray_shade_hook, ki::as_func(KiRayTraceShade));
  const KtPoint eye{-5, 0, 5};
  const float h = std::sqrt(0.5f);
  const KtVector d{h, 0, -h};
  KtColour out{9, 9, 9};
  EXPECT_EQ(KiRayTraceShade(&out, KI_RAY_KIND_EYE, &eye, &d, 1.0), 1u);
  EXPECT_NEAR(out.r, 1.0f, 1e-6);
  EXPECT_NEAR(out.g, 0.0f, 1e-6);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_REFLECTION], 0u);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_TOTAL], 0u);
  KiShadingTerminateImage();
  imaged = false;
  RayTest::TearDown();
  KiMaterialDestroy(shiny);
  KiMaterialDestroy(painted);
}

}  // namespace
