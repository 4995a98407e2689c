// Pixel footprints and their approximation: the s/t parallelogram of eye samples and
// of secondary rays against the view's projection worked out by hand, its degenerate
// cases, the softness of secondary contexts, the decomposition chosen for wide views,
// rays carried back through refractions, the automatic and fixed configurations, and
// the rectangles and squares that cover a parallelogram.

#include <cmath>

#include "aa_test.h"

inline bool operator==(const KtSTRect &a, const KtSTRect &b) {
  return a.s0 == b.s0 && a.s1 == b.s1 && a.t0 == b.t0 && a.t1 == b.t1;
}
inline std::ostream &operator<<(std::ostream &o, const KtSTRect &r) {
  return o << "[" << r.s0 << ", " << r.s1 << "] x [" << r.t0 << ", " << r.t1 << "]";
}

namespace {

using namespace aatest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNotAvailable = 0x20000102u;
constexpr KtStatus kDegenerate = 0x2000000Au;
constexpr double kStep = 0.0005;  // the derivative step of softness 1

struct Parallelogram {
  double a[2], b[2];
};

// a = M^-1 (hw, hh), b = M^-1 (hw, -hh) for the screen motions S and T.
Parallelogram solve(const double S[2], const double T[2], double hw, double hh) {
  const double det = S[0] * T[1] - T[0] * S[1];
  auto inv = [&](double x, double y, double out[2]) {
    out[0] = (T[1] * x - T[0] * y) / det;
    out[1] = (S[0] * y - S[1] * x) / det;
  };
  Parallelogram p{};
  inv(hw, hh, p.a);
  inv(hw, -hh, p.b);
  return p;
}

void expect_near_relative(double got, double want, const char *what) {
  EXPECT_NEAR(got, want, 1e-4 * std::fabs(want) + 1e-7) << what;
}

/* ---- eye samples ------------------------------------------------------------------------------------- */

TEST_F(FootprintTest, TheEyeParallelogramIsTheViewsProjectionOfTheDerivatives) {
  start(KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 4);  // quality 4: one rectangle is the parallelogram's box
  // The module's projection is the one written out here.
  double x = 0, y = 0;
  KtPoint p{1, 2, -3};
  KtHPoint h{};
  ASSERT_EQ(KiViewProjectWorldToScreen(&p, &h), 0u);
  project(1, 2, -3, &x, &y);
  ASSERT_NEAR(h.x / h.w, x, 1e-6);
  ASSERT_NEAR(h.y / h.w, y, 1e-6);

  struct Case {
    double tilt;  // of the surface about x, degrees
    KtFloat ds, dt;
  } cases[] = {{0, 1, 1}, {0, 1, 2}, {60, 0.5f, 2}, {30, 3, 0.25f}};
  for (const Case &k : cases) {
    const double c = std::cos(k.tilt * M_PI / 180), s = std::sin(k.tilt * M_PI / 180);
    const KtVector dPds{1, 0, 0}, dPdt{0, static_cast<KtFloat>(c), static_cast<KtFloat>(s)};
    const KtVector n{0, static_cast<KtFloat>(-s), static_cast<KtFloat>(c)};
    sample(KtPoint{0, 0, 0}, n, dPds, k.ds, dPdt, k.dt, 0.3f, 0.7f);
    eye_sample(1.0, 1.0);
    KtAAContext *ctx = KiAAContextGet();
    ASSERT_EQ(ctx, state()->contexts[KI_AA_INDEX_EYE]);
    // By hand: the screen motions per unit s and t, and the sample's half extents.
    double x0, y0, x1, y1, x2, y2;
    project(0, 0, 0, &x0, &y0);
    project(kStep * k.ds, 0, 0, &x1, &y1);
    project(0, kStep * k.dt * c, kStep * k.dt * s, &x2, &y2);
    const double S[2] = {(x1 - x0) / kStep, (y1 - y0) / kStep}, T[2] = {(x2 - x0) / kStep, (y2 - y0) / kStep};
    const double half = 0.5 / kResolution;
    const Parallelogram want = solve(S, T, half, half);
    KtNat32 count = 0;
    KtFloat *points = nullptr;
    ASSERT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), 0u) << k.tilt;
    ASSERT_EQ(count, 4u);
    expect_near_relative(points[0] - 0.3, want.a[0], "s + a");
    expect_near_relative(points[1] - 0.7, want.a[1], "t + a");
    expect_near_relative(points[3] - 0.3, want.b[0], "s + b");
    expect_near_relative(points[4] - 0.7, want.b[1], "t + b");
    expect_near_relative(points[6] - 0.3, -want.a[0], "s - a");
    expect_near_relative(points[10] - 0.7, -want.b[1], "t - b");
    // One rectangle: the parallelogram's bounding box around (s, t).
    KtSTRect *r = nullptr;
    count = 1;
    ASSERT_EQ(KiAAContextGetDecomposedSTArea(ctx, 1, 0.45, 0, &count, &r), 0u);
    ASSERT_EQ(count, 1u);
    const double ws = std::max(std::fabs(want.a[0]), std::fabs(want.b[0]));
    const double wt = std::max(std::fabs(want.a[1]), std::fabs(want.b[1]));
    expect_near_relative(r->s0, 0.3 - ws, "s0");
    expect_near_relative(r->s1, 0.3 + ws, "s1");
    expect_near_relative(r->t0, 0.7 - wt, "t0");
    expect_near_relative(r->t1, 0.7 + wt, "t1");
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
  }
}

TEST_F(FootprintTest, DegenerateScreenMotionsArePerturbedOrRefused) {
  start();
  // The derivatives run along the line of sight at the centre: no motion at all.
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{0, 0, 1}, 1, KtVector{0, 0, 1}, 1);
  eye_sample();
  KtAAContext *ctx = KiAAContextGet();
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  EXPECT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), kDegenerate);
  const SiTr2Scn *r = record_of(ctx);
  EXPECT_EQ(r->a[0], 1e-5f);
  EXPECT_EQ(r->a[1], 1e-5f);
  EXPECT_EQ(r->b[0], 1e-5f);
  EXPECT_EQ(r->b[1], -1e-5f);
  EXPECT_EQ(state()->st_area_valid, 0) << "the fallback is not kept as the sample's";
  KtSTRect *rects = nullptr;
  count = 3;
  EXPECT_EQ(KiAAContextGetDecomposedSTArea(ctx, 1, 0.45, 0, &count, &rects), kDegenerate);

  // S and T the same direction on the screen: S is moved off T, the footprint finite.
  // Only one motion: the other is the first turned a quarter.
  struct Case {
    KtVector dPds, dPdt;
  } cases[] = {{{1, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}}};
  for (const Case &k : cases) {
    sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, k.dPds, 1, k.dPdt, 1);
    state()->st_area_valid = 0;
    ASSERT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), 0u);
    for (int i = 0; i < 12; i += 3) {
      EXPECT_TRUE(std::isfinite(points[i]));
      EXPECT_TRUE(std::isfinite(points[i + 1]));
    }
    EXPECT_NE(r->a[0] * r->b[1] - r->a[1] * r->b[0], 0.0f) << "a parallelogram of some area";
  }
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

TEST_F(FootprintTest, WideViewsTakeTheGeneralDecompositionEvenAtLowQualities) {
  struct Case {
    double angle;
    KtEnum quality;
    bool simple;
  } cases[] = {{90, 2, true}, {90, 1, true}, {90, 4, false}, {130, 2, false}, {130, 1, false}};
  for (const Case &k : cases) {
    start(KI_VIEW_PROJECTION_PERSPECTIVE, k.angle, k.quality);
    sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 2);
    eye_sample();
    KtAAContext *ctx = KiAAContextGet();
    KtNat32 count = 4;
    KtFloat *points = nullptr;
    ASSERT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), 0u);
    const double box_s = std::max(std::fabs(points[0] - 0.5), std::fabs(points[3] - 0.5));
    KtSTRect *r = nullptr;
    count = 1;
    ASSERT_EQ(KiAAContextGetDecomposedSTArea(ctx, 1, 0.45, 0, &count, &r), 0u);
    const double ws = 0.5 * (r->s1 - r->s0), wt = 0.5 * (r->t1 - r->t0);
    if (k.simple) {
      // The pixel's angle at the centre, seen head on: angle x distance, over ds and dt.
      const double pixel = 2 * std::tan(k.angle * M_PI / 360) / kResolution * 1.1;
      expect_near_relative(ws, pixel * kEye / 1, "simple s");
      expect_near_relative(wt, pixel * kEye / 2, "simple t");
    } else {
      expect_near_relative(ws, box_s, "the parallelogram's box");
    }
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
    finish();
  }
}

/* ---- secondary rays ------------------------------------------------------------------------------------ */

// The footprint of the sample at pixel (50, 50) on the plane z = 0 after the rays from
// the eye passed the given refracting planes z = constant (each dividing the sine of
// the ray's angle by ratio), in x and y: corner 0 and corner 1 less the centre.
void hand_chain(const FootprintTest &f, const std::vector<double> &planes, double ratio, double A[2], double B[2]) {
  const double half = 0.5 / kResolution, x = 50.5 / kResolution, y = 50.5 / kResolution;
  const double at[3][2] = {{x + half, y + half}, {x + half, y - half}, {x, y}};
  double hit[3][2];
  for (int i = 0; i < 3; ++i) {
    double d[3];
    f.through(at[i][0], at[i][1], d);
    double o[3] = {0, 0, kEye};
    for (double z : planes) {
      const double t = (z - o[2]) / d[2];
      for (int k = 0; k < 3; ++k) o[k] += t * d[k];
      // Snell: the tangential part of the unit direction shrinks by the ratio.
      const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      double u[3] = {d[0] / l / ratio, d[1] / l / ratio, 0};
      u[2] = -std::sqrt(1 - u[0] * u[0] - u[1] * u[1]);
      for (int k = 0; k < 3; ++k) d[k] = u[k];
    }
    const double t = -o[2] / d[2];
    hit[i][0] = o[0] + t * d[0];
    hit[i][1] = o[1] + t * d[1];
  }
  A[0] = hit[0][0] - hit[2][0];
  A[1] = hit[0][1] - hit[2][1];
  B[0] = hit[1][0] - hit[2][0];
  B[1] = hit[1][1] - hit[2][1];
}

// Records a refraction at the plane z = height: the ray came along (sin 0.6) and went
// on along (sin 0.3), a ratio of 2.
void refract_at(FootprintTest &f, double height, KtRayEventData *ray) {
  f.sample(KtPoint{0, 0, static_cast<KtFloat>(height)}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0},
           1);
  KtShaderGlobals *g = f.g();
  g->unitI = KtVector{0.6f, 0, -0.8f};
  static const KtVector onward{0.3f, 0, -std::sqrt(1 - 0.09f)};
  ray->direction = &onward;
  KiEventSignal(KI_EVENT_REFRACTED_RAY_BEGIN, ray);
}

TEST_F(FootprintTest, ARayRefractedThroughTwoSurfacesIsCarriedThroughBoth) {
  start();
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  eye_sample();
  KtRayEventData ray{nullptr, nullptr, nullptr, 1.0};
  struct Case {
    std::vector<double> planes;
  } cases[] = {{{}}, {{6}}, {{6, 3}}};
  for (const Case &k : cases) {
    for (double z : k.planes) refract_at(*this, z, &ray);
    if (k.planes.empty()) state()->current_index = KI_AA_INDEX_REFRACTED;
    ASSERT_EQ(state()->current_index, KI_AA_INDEX_REFRACTED);
    sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
    KtAAContext *ctx = KiAAContextGet();
    KtNat32 count = 0;
    KtFloat *points = nullptr;
    ASSERT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), 0u) << k.planes.size();
    double A[2], B[2];
    hand_chain(*this, k.planes, 2.0, A, B);
    const double sigma = 0.95;  // the secondary contexts' softness
    const SiTr2Scn *r = record_of(ctx);
    EXPECT_EQ(r->interactions_used, k.planes.size());
    expect_near_relative(r->a[0], A[0] / sigma, "a.s");
    expect_near_relative(r->a[1], A[1] / sigma, "a.t");
    expect_near_relative(r->b[0], B[0] / sigma, "b.s");
    expect_near_relative(r->b[1], B[1] / sigma, "b.t");
    for (std::size_t i = 0; i < k.planes.size(); ++i) KiEventSignal(KI_EVENT_REFRACTED_RAY_END, nullptr);
    if (k.planes.empty()) state()->current_index = KI_AA_INDEX_EYE;
    EXPECT_EQ(state()->current_index, KI_AA_INDEX_EYE);
    EXPECT_EQ(r->interactions_used, 0u) << "each end takes its surface off";
  }
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

TEST_F(FootprintTest, SecondaryContextsAreAsLargeAsTheirSoftnessMakesThem) {
  start();
  auto query = [this]() {
    sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
    eye_sample();
    state()->current_index = KI_AA_INDEX_REFLECTED;
    KtAAContext *ctx = KiAAContextGet();
    KtNat32 count = 0;
    KtFloat *points = nullptr;
    EXPECT_EQ(KiAAContextGetSTAreaPoly(ctx, 3, &count, &points), 0u);
    const SiTr2Scn *r = record_of(ctx);
    const Parallelogram p{{r->a[0], r->a[1]}, {r->b[0], r->b[1]}};
    state()->current_index = KI_AA_INDEX_EYE;
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
    return p;
  };
  KtAAContext *secondary = state()->contexts[KI_AA_INDEX_REFLECTED];
  EXPECT_EQ(secondary->softness, 0.95);
  const Parallelogram soft = query();
  ASSERT_EQ(KiAAContextSetSoftness(secondary, 1.0), 0u);
  ASSERT_EQ(KiShadingTerminateThread(), 0u);
  ASSERT_EQ(KiShadingInitialiseThread(), 0u);  // the thread takes the softness on
  const Parallelogram plain = query();
  for (int i = 0; i < 2; ++i) {
    expect_near_relative(soft.a[i], plain.a[i] / 0.95, "a");
    expect_near_relative(soft.b[i], plain.b[i] / 0.95, "b");
  }
  double A[2], B[2];
  hand_chain(*this, {}, 1.0, A, B);
  expect_near_relative(plain.a[0], A[0], "by hand");
  expect_near_relative(plain.b[1], B[1], "by hand");
  EXPECT_EQ(KiAAContextSetSoftness(secondary, -0.5), kBad);
  EXPECT_EQ(secondary->softness, 1.0);
}

TEST_F(FootprintTest, ACachedParallelogramIsNotTakenForAnotherContexts) {
  start(KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 4);
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  eye_sample();
  const KtVector dir{0, 0, -1};
  KtRayEventData ray{nullptr, nullptr, &dir, 1.0};
  // The reflected ray's footprint is cached while its ray is out; back in the eye
  // sample the eye context computes its own.
  KiEventSignal(KI_EVENT_REFLECTED_RAY_BEGIN, &ray);
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSTAreaPoly(KiAAContextGet(), 3, &count, &points), 0u);
  EXPECT_EQ(state()->st_area_valid, 1);
  KiEventSignal(KI_EVENT_REFLECTED_RAY_END, nullptr);
  KtAAContext *eye = KiAAContextGet();
  ASSERT_EQ(KiAAContextGetSTAreaPoly(eye, 3, &count, &points), 0u);
  EXPECT_EQ(state()->st_area_owner, eye->data);
  KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
}

/* ---- automatic and fixed ----------------------------------------------------------------------------- */

using shadetest::ShadingTest;
using shadetest::context;

void state_minimum(KtFloat m) {
  KtAAState *s = context()->aa_state;
  s->min_half_width_s = s->min_half_width_t = m;
}

TEST_F(ShadingTest, AutomaticAndFixedFootprintsAreTheirArguments) {
  KtShaderGlobals *g = context()->globals;
  g->s = 0.25f;
  g->t = 0.5f;
  KtAAContext *automatic = KiAAContextCreate(), *fixed = KiAAContextCreate();
  ASSERT_EQ(KiAAContextPPConfigure(automatic, KI_AA_PP_AUTOMATIC, 6), 0u);
  ASSERT_EQ(KiAAContextPPConfigure(fixed, KI_AA_PP_FIXED, 7), 0u);
  EXPECT_EQ(automatic->configuration_kind, KI_AA_ST_AUTOMATIC);
  EXPECT_EQ(fixed->configuration_kind, KI_AA_ST_FIXED);

  // Automatic: one rectangle of the sizes whatever is asked for.
  _data size = ki::data_float(0.1f);
  ASSERT_EQ(KiAAContextSTSetArg(automatic, 1, &size), 0u);
  KtNat32 count = 4;
  KtSTRect *r = nullptr;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(automatic, 1, 0.45, 0, &count, &r), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_FLOAT_EQ(r->s0, 0.2f);
  EXPECT_FLOAT_EQ(r->s1, 0.3f);
  EXPECT_FLOAT_EQ(r->t0, 0.4975f);
  EXPECT_FLOAT_EQ(r->t1, 0.5025f);
  _data out = ki::data_none();
  ASSERT_EQ(KiAAContextSTGetArg(automatic, 1, &out), 0u);
  EXPECT_EQ(out.value.flt, 0.1f);
  // A negative size, a wrong type, an unknown id.
  _data negative = ki::data_float(-1.0f), wrong = ki::data_nat32(1);
  EXPECT_EQ(KiAAContextSTSetArg(automatic, 2, &negative), kDegenerate);
  ASSERT_EQ(KiAAContextSTGetArg(automatic, 2, &out), 0u);
  EXPECT_EQ(out.value.flt, 0.0f);
  EXPECT_EQ(KiAAContextSTSetArg(automatic, 1, &wrong), kNotAvailable);
  EXPECT_EQ(KiAAContextSTSetArg(automatic, 9, &size), kNotAvailable);
  EXPECT_EQ(KiAAContextSTGetArg(automatic, 9, &out), kNotAvailable);
  EXPECT_EQ(KiAAContextPPSetArg(automatic, 9, &size), kNotAvailable) << "the normal is a vector";
  EXPECT_EQ(KiAAContextPPSetArg(fixed, 9, &size), kNotAvailable) << "the fixed side has no arguments";
  EXPECT_EQ(KiAAContextPPGetArg(fixed, 9, &out), kBad);
  // Clamped to the minimum half widths and below one half.
  state_minimum(0.3f);
  count = 1;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(automatic, 1, 0.45, 1, &count, &r), 0u);
  EXPECT_FLOAT_EQ(r->s1 - r->s0, 0.6f);
  EXPECT_FLOAT_EQ(r->t1 - r->t0, 0.6f);
  state_minimum(0.0f);

  // Fixed: one vertex is a rectangle of no size; the box of the vertices otherwise.
  _data one = ki::data_nat32(1), many = ki::data_nat32(21), zero = ki::data_nat32(0);
  EXPECT_EQ(KiAAContextSTSetArg(fixed, 3, &many), kDegenerate);
  EXPECT_EQ(KiAAContextSTSetArg(fixed, 3, &zero), kDegenerate);
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 3, &one), 0u);
  KtFloat s[3] = {0.1f, 0.9f, 0.4f}, t[3] = {0.6f, 0.2f, 0.8f};
  _data array = ki::data_none();
  array.type = KI_TYPE_FLOAT_PTR;
  array.value.ptr = s;
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 4, &array), 0u);
  array.value.ptr = t;
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 5, &array), 0u);
  count = 3;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(fixed, 1, 0.45, 1, &count, &r), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(*r, (KtSTRect{0.1f, 0.1f, 0.6f, 0.6f}));
  _data three = ki::data_nat32(3);
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 3, &three), 0u);
  array.value.ptr = s;
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 4, &array), 0u);
  array.value.ptr = t;
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 5, &array), 0u);
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(fixed, 2, 0.45, 0, &count, &r), 0u);
  EXPECT_EQ(*r, (KtSTRect{0.1f, 0.9f, 0.2f, 0.8f}));
  _data pointer = ki::data_ptr(s);
  EXPECT_EQ(KiAAContextSTSetArg(fixed, 4, &pointer), kNotAvailable) << "s takes a float array";
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSTAreaPoly(fixed, 3, &count, &points), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(points[3], 0.9f);
  EXPECT_EQ(points[4], 0.2f);
  // A disabled context answers nothing.
  EXPECT_EQ(KiAAContextSetEnabled(fixed, 0), 1);
  EXPECT_EQ(KiAAContextGetDecomposedSTArea(fixed, 1, 0.45, 0, &count, &r), kNotAvailable);
  EXPECT_EQ(KiAAContextGetSTAreaPoly(fixed, 3, &count, &points), kNotAvailable);
  EXPECT_EQ(KiAAContextGetPPAreaPoly(fixed, 3), nullptr);
  // Corners in shader space go to a scratch array of their own: the polygon's s and t
  // stay as given.
  KiAAContextSetEnabled(fixed, 1);
  SiContext *c = context();
  const KtFunc inverse = c->transform_inverse_point;
  auto shift = [](KtPoint *out, const KtPoint *in, void *) -> KtStatus {
    *out = KtPoint{in->x + 10, in->y, in->z};
    return 0;
  };
  c->transform_inverse_point = ki::as_func(+shift);
  int transform = 0;
  g->transform = &transform;
  KtFloat where[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  _data positions = ki::data_ptr(where);
  ASSERT_EQ(KiAAContextSTSetArg(fixed, 6, &positions), 0u);
  ASSERT_EQ(KiAAContextGetSPPCoordsP(fixed, &count, &points), 0u);
  EXPECT_EQ(points[0], 11.0f);
  EXPECT_EQ(points[3], 14.0f);
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(fixed, 1, 0.45, 0, &count, &r), 0u);
  EXPECT_EQ(*r, (KtSTRect{0.1f, 0.9f, 0.2f, 0.8f})) << "the s/t box is the given one";
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(fixed, &count, &points), 0u);
  EXPECT_EQ(points[0], 1.0f);
  g->transform = nullptr;
  c->transform_inverse_point = inverse;
  // A copy holds its own data.
  KtAAContext *copy = KiAAContextCopy(fixed);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, fixed->data);
  EXPECT_EQ(static_cast<SiAAData *>(copy->data)->vertex_count, 3u);
  EXPECT_EQ(KiAAContextDestroy(copy), 0u);
  EXPECT_EQ(KiAAContextDestroy(automatic), 0u);
  EXPECT_EQ(KiAAContextDestroy(fixed), 0u);
}

}  // namespace
