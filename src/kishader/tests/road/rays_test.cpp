// Rays traced from shaders (their kinds, events, the environment around them, the
// medium of refracted rays and the transparency ray), the eye rays of pixels and
// surface points, and the connection to the ray tracer.

#include <cmath>

#include "kiview.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

struct Seen {
  KtInt32 sample_type = -1;
  void *medium = reinterpret_cast<void *>(1);
  KtDouble weight = -1;
  int calls = 0;
};
Seen g_seen;
KtColour g_behind{0, 0, 0};
KtFloat g_alpha_behind = 0;

KtStatus recording_shade(KtColour *out, KtInt32 kind, const KtPoint *, const KtVector *, KtDouble weight) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ++g_seen.calls;
  g_seen.sample_type = g->sample_type;
  g_seen.medium = g->medium_material;
  g_seen.weight = weight;
  EXPECT_EQ(kind, g->sample_type);
  g->s = 99.0f;  // the traced ray changes the globals; the caller's come back
  g->alpha = g_alpha_behind;
  *out = g_behind;
  return 0;
}

class RayTest : public ShadingTest {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    g_behind = KtColour{0, 0, 0};
    g_alpha_behind = 0;
    context()->ray_shade_hook = ki::as_func(recording_shade);
  }
};

TEST_F(RayTest, EachCallTracesItsKindBetweenItsEvents) {
  struct Case {
    KtStatus (*trace)(KtColour *, const KtPoint *, const KtVector *, KtDouble);
    KtInt32 kind;
    KtNat32 begin;
  };
  const Case cases[] = {{KiRayTrace, KI_SAMPLE_GENERAL, KI_EVENT_SECONDARY_RAY_BEGIN},
                        {KiRayTraceReflected, KI_SAMPLE_REFLECTED, KI_EVENT_REFLECTED_RAY_BEGIN},
                        {KiRayTraceRefracted, KI_SAMPLE_REFRACTED, KI_EVENT_REFRACTED_RAY_BEGIN}};
  g_behind = KtColour{0.3f, 0.2f, 0.1f};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.kind);
    EventLog log({k.begin, k.begin + 1});
    KtShaderGlobals *g = context()->globals;
    g->sample_type = KI_SAMPLE_PIXEL;
    g->s = 0.5f;
    KtColour out{};
    const KtPoint o{1, 2, 3};
    const KtVector d{0, 0, 1};
    ASSERT_EQ(k.trace(&out, &o, &d, 0.25), 0u);
    EXPECT_EQ(out, g_behind);
    EXPECT_EQ(g_seen.sample_type, k.kind);
    EXPECT_EQ(g_seen.weight, 0.25);
    EXPECT_EQ(log.ids, (std::vector<KtNat32>{k.begin, k.begin + 1}));
    EXPECT_EQ(g->s, 0.5f) << "the caller's globals are back";
    EXPECT_EQ(g->sample_type, KI_SAMPLE_PIXEL);
  }
}

TEST(Rays, WithoutARayTracerRaysAreBlack) {
  Kernel kernel;
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(context()->ray_tracer_connected, 0u);
  KtColour out{1, 1, 1};
  const KtPoint o{0, 0, 0};
  const KtVector d{0, 0, 1};
  EXPECT_EQ(KiRayTrace(&out, &o, &d, 1.0), 0u);
  EXPECT_EQ(out, (KtColour{0, 0, 0}));
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

TEST_F(RayTest, ARefractedRayTravelsInTheMediumItEnters) {
  KtShaderGlobals *g = context()->globals;
  KtMaterial *glass = KiMaterialCreate();
  ASSERT_EQ(set_control(KI_CTL_SHADING_SOLID_INSIDE_TEST, [] {
              _data d = ki::data_nat32(1);
              d.type = KI_TYPE_ENUM;
              return d;
            }()),
            0u);
  const KtPoint o{0, 0, 0};
  const KtVector d{0, 0, 1};
  KtColour out{};
  // Entering: the surface's material.
  g->material = glass;
  g->medium_material = nullptr;
  g->inside_solid = 0;
  ASSERT_EQ(KiRayTraceRefracted(&out, &o, &d, 1.0), 0u);
  EXPECT_EQ(g_seen.medium, glass);
  EXPECT_EQ(g->medium_material, nullptr) << "the medium is the caller's again";
  // Leaving a solid whose enclosing levels all share its medium: no medium.
  g->medium_material = glass;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->inside_solid = 1;
  ASSERT_EQ(KiRayTraceRefracted(&out, &o, &d, 1.0), 0u);
  EXPECT_EQ(g_seen.medium, nullptr);
  // An enclosing level in another medium is where the ray goes.
  KtMaterial *water = KiMaterialCreate();
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  g->medium_material = water;
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);
  g->medium_material = glass;
  g->inside_solid = 1;
  ASSERT_EQ(KiRayTraceRefracted(&out, &o, &d, 1.0), 0u);
  EXPECT_EQ(g_seen.medium, water);
  ASSERT_EQ(KiShaderPopEnvironment(), 0u);
  // With the normal inside test (inside_solid follows reverse) the medium is not changed.
  ASSERT_EQ(set_control(KI_CTL_SHADING_SOLID_INSIDE_TEST, [] {
              _data d = ki::data_nat32(0);
              d.type = KI_TYPE_ENUM;
              return d;
            }()),
            0u);
  g->medium_material = water;
  g->inside_solid = 0;
  ASSERT_EQ(KiRayTraceRefracted(&out, &o, &d, 1.0), 0u);
  EXPECT_EQ(g_seen.medium, water);
  KiMaterialDestroy(glass);
  KiMaterialDestroy(water);
}

TEST_F(RayTest, TheTransparencyRayAddsWhatIsBehindTheSample) {
  struct Case {
    KtFloat alpha;
    KtColour to, co;
    KtColour behind;
    KtFloat alpha_behind;
    bool traced;
    KtColour co_after;
    KtFloat alpha_after;
    KtDouble weight;
  };
  const Case cases[] = {
      // Opaque: nothing is traced, Co stays.
      {1.0f, {0, 0, 0}, {0.4f, 0.4f, 0.4f}, {1, 1, 1}, 0, false, {0.4f, 0.4f, 0.4f}, 1.0f, -1},
      // Alpha 0: Co becomes what is behind times To plus what is behind.
      {0.0f, {0.5f, 0.5f, 0.5f}, {0.4f, 0.4f, 0.4f}, {0.2f, 0.4f, 0.6f}, 0.7f, true,
       {0.3f, 0.6f, 0.9f}, 0.7f, 1.0},
      // Half covered: Co + (1 - a) c + c To.
      {0.5f, {0, 0, 0}, {0.4f, 0.4f, 0.4f}, {0.2f, 0.2f, 0.2f}, 1.0f, true, {0.5f, 0.5f, 0.5f}, 1.0f, 0.5},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.alpha);
    g_seen = Seen{};
    KtShaderGlobals *g = context()->globals;
    g->alpha = k.alpha;
    g->To = k.to;
    g->Co = k.co;
    g_behind = k.behind;
    g_alpha_behind = k.alpha_behind;
    KtColour out{};
    const KtPoint o{0, 0, 0};
    const KtVector d{0, 0, 1};
    ASSERT_EQ(KiRayTraceAlpha(&out, &o, &d), 0u);
    EXPECT_EQ(g_seen.calls, k.traced ? 1 : 0);
    EXPECT_NEAR(g->Co.r, k.co_after.r, 1e-6);
    EXPECT_NEAR(g->Co.g, k.co_after.g, 1e-6);
    EXPECT_NEAR(g->Co.b, k.co_after.b, 1e-6);
    EXPECT_EQ(out, g->Co);
    EXPECT_NEAR(g->alpha, k.alpha_after, 1e-6);
    if (k.traced) {
      EXPECT_EQ(g_seen.weight, k.weight);
      EXPECT_EQ(g_seen.sample_type, KI_SAMPLE_ALPHA);
    }
  }
}

/* ---- eye rays ---------------------------------------------------------------------------------------- */

class EyeRayTest : public ::testing::Test {
 protected:
  Kernel kernel{{.view = true, .polygons = true}};
  void view(KtEnum projection, KtPoint from = {0, 0, 10}, KtPoint to = {0, 0, 0}) {
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection, 10), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 100, 100, 1), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    KiSystemUpdate();
  }
};

TEST_F(EyeRayTest, AParallelViewsPixelRayStartsOnTheWindow) {
  ASSERT_EQ(kernel.start_status, 0u);
  view(KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  SiContext *c = context();
  ASSERT_EQ(c->per_pixel_direction, 0u);
  KtShaderGlobals *g = c->globals;
  auto ray = reinterpret_cast<void (*)(KtPrim *, void *)>(c->pixel_ray_function);
  // Negative screen positions are taken from the image position.
  g->xi = 0;
  g->yi = 0;
  g->xs = g->ys = -1;
  ray(nullptr, nullptr);
  EXPECT_EQ(g->xs, 0.0f);
  EXPECT_EQ(g->ys, 0.0f);
  EXPECT_EQ(g->unitI, (KtVector{0, 0, -1}));
  EXPECT_EQ(g->modI, 1e20f);
  g->xs = 50;
  g->ys = 50;
  ray(nullptr, nullptr);
  const KtPoint e50 = g->E;
  g->xs = 51;
  ray(nullptr, nullptr);
  EXPECT_NEAR(g->E.x - e50.x, 0.1f, 1e-5) << "one pixel of a window 10 wide in 100";
  EXPECT_NEAR(g->E.y - e50.y, 0.0f, 1e-5);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
}

// An eye shade's ray passes through the centre of its pixel as the view gives it, in
// either projection: a parallel view's ray starts where the pixel's own ray does (not
// half a pixel to the side), and a perspective ray starts at the eye even when a ray
// shaded since the image began left another point in E.
TEST_F(EyeRayTest, AnEyeRayWithoutAVertexPassesThroughItsPixel) {
  ASSERT_EQ(kernel.start_status, 0u);
  for (KtEnum projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    view(projection, KtPoint{3, 2, 10}, KtPoint{0, 0, 0});
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    SiContext *c = context();
    KtShaderGlobals *g = c->globals;
    auto ray = reinterpret_cast<void (*)(KtPrim *, void *)>(c->pixel_ray_function);
    const KtInt32 pixels[][2] = {{0, 99}, {17, 91}, {99, 0}, {50, 50}};
    for (const auto &pixel : pixels) {
      SCOPED_TRACE(testing::Message() << "projection " << projection << ", pixel " << pixel[0] << " " << pixel[1]);
      KtPoint p{};
      KtVector d{};
      ASSERT_EQ(KiViewProjectImageToWorld(pixel, &p, &d), 0u);
      g->xi = (pixel[0] + 0.5f) / 100;
      g->yi = (pixel[1] + 0.5f) / 100;
      g->xs = pixel[0] + 0.5f;
      g->ys = pixel[1] + 0.5f;
      g->E = KtPoint{40, -30, 20};  // where a reflected ray began
      ray(nullptr, nullptr);
      EXPECT_NEAR(g->unitI.x, d.x, 1e-5);
      EXPECT_NEAR(g->unitI.y, d.y, 1e-5);
      EXPECT_NEAR(g->unitI.z, d.z, 1e-5);
      // The ray's start lies on the pixel's line through p.
      const KtVector off{g->E.x - p.x, g->E.y - p.y, g->E.z - p.z};
      const KtVector across{off.y * d.z - off.z * d.y, off.z * d.x - off.x * d.z, off.x * d.y - off.y * d.x};
      EXPECT_NEAR(std::sqrt(across.x * across.x + across.y * across.y + across.z * across.z), 0.0, 1e-4)
          << "E " << g->E.x << " " << g->E.y << " " << g->E.z;
    }
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
}

TEST_F(EyeRayTest, APerspectiveRayToAVertexRunsFromTheEye) {
  ASSERT_EQ(kernel.start_status, 0u);
  define_default_shaders();
  view(KI_VIEW_PROJECTION_PERSPECTIVE);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  SiContext *c = context();
  ASSERT_EQ(c->per_pixel_direction, 1u);
  KtShaderGlobals *g = c->globals;
  EXPECT_EQ(g->E, (KtPoint{0, 0, 10})) << "the eye of the view";
  Quad q = make_quad(false, false);
  ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
  ASSERT_EQ(KiEyeVertexShade(q.prim, q.vertices[2], 1, 1.0, 1.0), 0u);
  const float l = std::sqrt(102.0f);
  EXPECT_NEAR(g->unitI.x, 1 / l, 1e-6);
  EXPECT_NEAR(g->unitI.y, 1 / l, 1e-6);
  EXPECT_NEAR(g->unitI.z, -10 / l, 1e-6);
  EXPECT_NEAR(g->modI, l, 1e-5);
  ASSERT_EQ(KiShadingTerminateImage(), 0u);
  KiPrimitiveDestroy(q.prim);
}

TEST_F(EyeRayTest, AScanLinePolygonIsSeenFromTheEyesSideWhicheverPixelCameBefore) {
  ASSERT_EQ(kernel.start_status, 0u);
  define_default_shaders();
  // The eye looks at the quad (z = 0, facing +z) at a slant from above or from below
  // it, so rays through other pixels of the image cross its plane from either side.
  struct Case {
    KtEnum projection;
    float eye_z;
    KtBoolean reverse;
  };
  const Case cases[] = {
      {KI_VIEW_PROJECTION_PERSPECTIVE, 1, 0},
      {KI_VIEW_PROJECTION_PERSPECTIVE, -1, 1},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1, 0},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, -1, 1},
  };
  const KtInt32 earlier_pixels[][2] = {{0, 0}, {99, 0}, {0, 99}, {99, 99}, {50, 50}};
  for (const Case &k : cases) {
    view(k.projection, KtPoint{10, 0.5f, k.eye_z}, KtPoint{0.5f, 0.5f, 0});
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    SiContext *c = context();
    ASSERT_TRUE(c->non_ray_traced_image);
    KtShaderGlobals *g = c->globals;
    ASSERT_EQ(g->sample_type, KI_SAMPLE_PIXEL);
    const float side = k.reverse ? -1.0f : 1.0f;
    for (const auto &pixel : earlier_pixels) {
      SCOPED_TRACE(testing::Message() << "projection " << k.projection << ", eye z " << k.eye_z << ", earlier pixel "
                                      << pixel[0] << " " << pixel[1]);
      // What samples of other polygons left behind: their pixel and a direction
      // through the quad from the wrong side.
      g->xi = pixel[0];
      g->yi = pixel[1];
      g->unitI = KtVector{0, 0, side};
      Quad q = make_quad(false, true);
      ASSERT_EQ(KiShadingInitialisePolygon(q.prim, q.poly), 0u);
      EXPECT_EQ(g->reverse, k.reverse);
      EXPECT_EQ(g->Ng, (KtVector{0, 0, side}));
      ASSERT_EQ(KiEyeVertexShade(q.prim, q.vertices[2], 1, 1.0, 1.0), 0u);
      EXPECT_EQ(g->reverse, k.reverse) << "the side holds for the polygon's samples";
      EXPECT_EQ(*g->N, (KtVector{0, 0, side})) << "the shading normal faces the eye";
      KiPrimitiveDestroy(q.prim);
    }
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
}

/* ---- the connection to the ray tracer ----------------------------------------------------------------- */

int g_initialised = 0, g_terminated = 0;
KtStatus tracer_initialise() {
  ++g_initialised;
  return 0;
}
KtStatus tracer_terminate() {
  ++g_terminated;
  return 0;
}

TEST(RayTracer, ThreadsInitialiseTheRayTracerOnlyWhenConnectedAndNeeded) {
  g_initialised = g_terminated = 0;
  kitest::FakeModule &tracer = kitest::make_fake(136, "kiraycor");
  tracer.callbacks[0x880001u] = ki::as_func(tracer_initialise);
  tracer.callbacks[0x880002u] = ki::as_func(tracer_terminate);
  _data status = ki::data_none();
  status.type = KI_TYPE_STATUS;
  status.value.status = 9;
  tracer.controls[0x880008u] = status;
  {
    Kernel kernel({.polygons = true});
    KiInstallModule(tracer.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    define_default_shaders();
    // Switched off: never connected.
    ASSERT_EQ(set_control(KI_CTL_SHADING_SUPPORT_RAY_TRACE, ki::data_bool(0)), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(context()->ray_tracer_connected, 0u);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    EXPECT_EQ(g_initialised, 0);
    // On, but nothing needs it.
    ASSERT_EQ(set_control(KI_CTL_SHADING_SUPPORT_RAY_TRACE, ki::data_bool(1)), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(context()->ray_tracer_connected, 1u);
    EXPECT_EQ(tracer.controls[0x880008u].value.status, 0u) << "the ray tracer's status is cleared";
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    EXPECT_EQ(g_initialised, 0);
    // A material that needs ray tracing.
    KtMaterial *m = KiMaterialCreate();
    m->requires_raytrace = 1;
    Quad q = make_quad(false, false, m);
    _pref *list = KiPrimitiveListCreate(1, &q.prim);
    KiPrimitiveListSet(list);
    const int terminated = g_terminated;
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(g_initialised, 1);
    EXPECT_EQ(on_worker([] {
                EXPECT_EQ(KiShadingInitialiseThread(), 0u);
                EXPECT_EQ(KiShadingTerminateThread(), 0u);
              }),
              0u);
    EXPECT_EQ(g_initialised, 2) << "every thread that shades";
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    EXPECT_EQ(g_terminated, terminated + 3) << "the connection ends the last, each thread its own";
    // Method 1 disconnects the ray tracer for the image.
    ASSERT_EQ(KiShadingInitialiseImage(1), 0u);
    EXPECT_EQ(context()->ray_tracer_connected, 0u);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(q.prim);
    KiMaterialDestroy(m);
  }
  kitest::reset_fakes();
}

}  // namespace
