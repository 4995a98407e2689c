// Eight shading threads lighting one render with an environment light and a portal
// light at once: each thread lights with copies of its own, made at its first point
// and gone with the render's records.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "env_test_kernel.h"
#include "shading_threads.h"
#include "po_envlight.h"
#include "environment/po_portal.h"
#include "po_thread_copies.h"

namespace {

using namespace envtest;
using shadingthreads::on_threads;

// Lights the same 400 points on every thread with a sky record and a portal record, and compares
// what the threads got. The scene is a pane for the portal and an occluder below it. The ray
// tracer is connected before the lights are made, and the primitive list is set before the tracer
// starts. The threads work from the render's copies, and a count of live thread copies is taken
// before, during and after, so the test sees them appear and go.
constexpr int kThreads = 8;

struct Shading : ::testing::Test {
  Kernel kernel{true};
  std::vector<KtPrim *> prims;
  // Null until the test makes it, so TearDown can follow a test that stopped early.
  _pref *list = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    const KtPoint from{0, 0, 100}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 8, 8, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 1000.0), 0u);
    // Comes after the view settings above, which it works out for the render.
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    // Lights made from now on test their shadows with rays.
    using Connect = KtStatus (*)(void *);
    auto connect = reinterpret_cast<Connect>(KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER));
    ASSERT_NE(connect, nullptr);
    ASSERT_EQ(connect(KiContext(KI_MODULE_SHADER)), 0u);
  }
  void TearDown() override {
    // The tracer ends and the list is unset before the list and then the primitives it refers to
    // are destroyed.
    KiRayTraceTerminate();
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  }
};

TEST_F(Shading, EightThreadsLightOneRenderWithCopiesOfTheirOwn) {
  // A sky of 32 distant lights with jittered ray-traced shadows.
  KtLightBaseEnvironment *sky = KiLightBaseEnvironmentCreate();
  ASSERT_NE(sky, nullptr);
  KiLightSimpleSkySetup(sky);
  ASSERT_EQ(KiLightBaseEnvironmentCreateExtension(sky), 0u);
  Owner sky_owner(sky);
  // Each value goes in under its key, through the light that owns the record; all are in place
  // before the populate below.
  auto set = [&](KtNat32 id, _data v) { return KiLightSimpleSkySetArg(sky_owner.light, sky, id, &v); };
  set(KI_BENV_ARG_INTENSITY, ki::data_float(1));
  set(KI_BENV_ARG_SHADOWS, ki::data_bool(1));
  set(KI_BENV_ARG_SHADOW_TYPE, enum_value(2));
  set(KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(8));
  set(KI_BENV_ARG_SHADOW_RESOLUTION, ki::data_int32(0));
  set(KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4));
  set(KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1));
  set(KI_BENV_ARG_NOISE_FACTOR, ki::data_float(0.5f));
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(32));
  set(KI_SSKY_ARG_COLOUR, colour_value({1, 1, 1}));
  set(KI_SSKY_ARG_UP, vector_value({0, 0, 1}));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(sky, sky_owner.light), 0u);

  // A portal at z = 5 under a distant light straight above, an occluder at z = 2.
  KtPrim *pane = quad(-4, 4, -4, 4, 5), *occluder = quad(-1, 1, -1, 1, 2);
  // Stored at once, so TearDown destroys both even if a later assertion ends the test.
  prims = {pane, occluder};
  KtLightPortal *portal = KiLightPortalCreate();
  ASSERT_NE(portal, nullptr);
  Owner portal_owner(portal);
  KtShader *sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  const _data above = point_value({0, 0, 10});
  KiShaderSetArg(sun, "location", &above);
  // The sun is reset with its location in place before the portal is given it and populated.
  KiShaderReset(sun);
  const _data pane_value = ki::data_ptr(pane), sun_value = shader_value(sun);
  KiLightPortalSetArg(portal_owner.light, portal, KI_PORTAL_ARG_PRIMITIVE, &pane_value);
  KiLightPortalSetArg(portal_owner.light, portal, KI_PORTAL_ARG_LIGHT, &sun_value);
  ASSERT_EQ(KiLightPortalPopulate(portal_owner.light, portal), 0u);
  list = KiPrimitiveListCreate(2, prims.data());
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);  // the main thread fetches the geometry the workers share

  // The render's copies, then the threads.
  KtLightBaseEnvironment *sky_render = KiLightBaseEnvironmentCopy(sky);
  KtLightPortal *portal_render = KiLightPortalCopy(portal);
  ASSERT_NE(sky_render, nullptr);
  ASSERT_NE(portal_render, nullptr);
  // The starting count, read before any thread has lit a point; the later counts are measured
  // against it.
  const KtNat32 alive = po::thread_copies_alive();
  // One slot per thread in each vector, so the threads write without a lock and the results are
  // compared after they finish.
  std::vector<double> light(kThreads, 0.0);
  std::vector<int> through(kThreads, 0);
  std::vector<KtStatus> status(kThreads, 0);
  on_threads(kThreads, [&](int t) {
    // Each thread starts and ends the tracer for itself; statuses are gathered with OR, so one
    // failure among the 400 points is kept.
    status[t] |= KiRayTraceInitialise();
    for (int i = 0; i < 400; ++i) {
      KtLightContext lc{};
      // A grid of 20 by 20 points, 0.3 apart, from -3 to 2.7 on both axes. Point 25 has column 5
      // and row 1, so it lies at (-1.5, -2.7).
      lc.point = KtPoint{-3.0f + 0.3f * static_cast<float>(i % 20), -3.0f + 0.3f * static_cast<float>(i / 20), 0};
      lc.normal = KtVector{0, 0, 1};
      lc.shadows = 1;
      KtBoolean inside = 0;
      KtLightContext *out = &lc;
      status[t] |= KiLightBaseEnvironmentCreateContext(&lc, &out, sky_render, 5, &inside);
      // A null context means that no light arrives here, and there is no ring to walk.
      if (out) {
        KtLightSample *s = out->samples;
        do {
          s = s->next;
          light[t] += s->colour.r * s->cosine;
        } while (s != out->samples);
      }
      // The sky's call has written to the context, so the portal starts from a blank one. Its
      // shadows field is left at zero.
      lc = KtLightContext{};
      lc.point = KtPoint{-3.0f + 0.3f * static_cast<float>(i % 20), -3.0f + 0.3f * static_cast<float>(i / 20), 0};
      lc.normal = KtVector{0, 0, 1};
      out = &lc;
      status[t] |= KiLightPortalCreateContext(&lc, &out, portal_render, 5, &inside);
      if (out) ++through[t];
    }
    status[t] |= KiRayTraceTerminate();
  });
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(status[t], 0u) << "thread " << t;
    // Exact equality is right for these sums: each thread visits the same points in the same
    // order, so the same random numbers give the same rounding.
    EXPECT_EQ(light[t], light[0]) << "every thread's generator starts where the render's stands, thread " << t;
    EXPECT_EQ(through[t], through[0]) << "thread " << t;
  }
  EXPECT_GT(light[0], 0.0);
  EXPECT_GT(through[0], 0);
  EXPECT_LT(through[0], 400) << "the occluder hides the portal from some points";
  // Two records on eight threads make 16 more copies. The check stands before the main thread
  // lights a point, as that adds a copy of its own.
  EXPECT_EQ(po::thread_copies_alive(), alive + 2 * kThreads) << "one copy of each record per thread";
  // The shadows were traced: under the occluder less of the sky arrives.
  auto sky_at = [&](KtPoint p) {
    KtLightContext lc{};
    lc.point = p;
    lc.normal = KtVector{0, 0, 1};
    lc.shadows = 1;
    KtLightContext *out = &lc;
    KiLightBaseEnvironmentCreateContext(&lc, &out, sky_render, 5, nullptr);
    double sum = 0;
    if (out) {
      KtLightSample *s = out->samples;
      do {
        s = s->next;
        sum += s->colour.r * s->cosine;
      } while (s != out->samples);
    }
    return sum;
  };
  // The first point is under the middle of the occluder, which spans -1 to 1; the second lies well
  // outside it.
  EXPECT_LT(sky_at({0, 0, 0}), sky_at({-3, -3, 0}));

  // After the render: the copies go with the render's records.
  EXPECT_EQ(KiLightBaseEnvironmentDetachShadowData(sky_render), 0u);
  EXPECT_EQ(KiLightBaseEnvironmentDestroy(sky_render), 0u);
  EXPECT_EQ(KiLightPortalDestroy(portal_render), 0u);
  EXPECT_EQ(po::thread_copies_alive(), alive) << "the threads' copies and the main thread's went with them";
  // The owners' destructors run later, but they clear the light's shader data first and so do not
  // touch these records.
  KiLightBaseEnvironmentDestroy(sky);
  KiLightPortalDestroy(portal);
  KiShaderDestroy(sun);
}

}  // namespace
