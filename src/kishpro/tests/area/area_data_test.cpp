// The area light's render data: its settings, the trees built from the emitting
// primitive, the exitance, the self-lit receiver, and the irradiance it gives against
// the analytic polygon formula.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "area_test_support.h"
#include "ki_fault.hpp"
#include "ki_lighting.h"

namespace {

using namespace areatest;
constexpr KtStatus kBad = 0x40000012u;
constexpr double kPi = 3.14159265358979323846;

struct AreaData : testing::Test, System {};

// Out-of-range settings are corrected, not refused: the calls return 0 and the field holds the
// nearest limit. A level of -1 becomes 0, a noise factor of 1.5 becomes 1, and an error bound of 0
// rises to 0.001.
TEST_F(AreaData, SettingsAreBroughtIntoRangeAndReadAsTheirKeyRequires) {
  Light l;
  KtAreaRenderData *rd = l.rd;
  EXPECT_EQ(l.set(KI_AREA_ARG_MIN_LOD, -1.0f), 0u);
  EXPECT_EQ(rd->min_lod, 0.0f);
  EXPECT_EQ(l.set(KI_AREA_ARG_MAX_LOD, -0.5f), 0u);
  EXPECT_EQ(rd->max_lod, 0.0f);
  EXPECT_EQ(l.set(KI_AREA_ARG_NOISE_FACTOR, 1.5f), 0u);
  EXPECT_EQ(rd->noise_factor, 1.0f);
  EXPECT_EQ(l.set(KI_AREA_ARG_NOISE_FACTOR, -2.0f), 0u);
  EXPECT_EQ(rd->noise_factor, 0.0f);
  EXPECT_EQ(l.set(KI_AREA_ARG_ERROR_BOUND, 0.0f), 0u);
  EXPECT_EQ(rd->error_bound, 0.001f);

  // A value is read as its key requires, whatever its type code.
  l.set(KI_AREA_ARG_INTENSITY, 4.0f);
  // The integer's bits are taken over as a float without conversion. Integer 3 turns into a tiny
  // positive number, not 3.0, and being above 0 it passes the lower limit unchanged.
  EXPECT_EQ(l.set(KI_AREA_ARG_MIN_LOD, ki::data_int32(3)), 0u);
  EXPECT_EQ(rd->min_lod, std::bit_cast<KtFloat>(3));
  EXPECT_EQ(l.set(KI_AREA_ARG_COLOUR_FILTERING, ki::data_int32(1)), 0u);
  EXPECT_EQ(rd->colour_filtering, 1u);
  EXPECT_EQ(l.set(KI_AREA_ARG_ERROR_BOUND, ki::data_int32(0)), 0u);
  EXPECT_EQ(rd->error_bound, 0.001f);
  EXPECT_EQ(rd->intensity, 4.0f);
  EXPECT_EQ(l.set(99, ki::data_int32(1)), 0u) << "other keys are ignored";
  const _data any = ki::data_float(1);
  EXPECT_EQ(KiLightAreaRenderDataSetArg(nullptr, 0, &any), kBad);
  _data got = ki::data_none();
  EXPECT_EQ(KiLightAreaRenderDataGetArg(nullptr, 0, &got), kBad);
  EXPECT_EQ(KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_INTENSITY, &got), 0u);
  EXPECT_EQ(got.type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(got.value.flt, 4.0f);
}

// Units 5 are stored without a message, while 7 falls back to 0 with one warning whose first
// argument is the rejected number. The call still returns 0, so a caller learns of the change only
// from the message or the field.
TEST_F(AreaData, UnknownUnitsWarnAndBecomeEmpirical) {
  Light l;
  capture->clear();
  EXPECT_EQ(l.set_units(5), 0u);
  EXPECT_EQ(l.rd->intensity_units, 5);
  EXPECT_TRUE(capture->all().empty());
  EXPECT_EQ(l.set_units(7), 0u);
  EXPECT_EQ(l.rd->intensity_units, 0);
  const auto d = capture->numbered(943);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, KtStatus{KI_STATUS_WARNING});
  EXPECT_EQ(d[0].module, 76u);
  ASSERT_EQ(d[0].args.size(), 2u);
  EXPECT_EQ(d[0].args[0].value.nat32, 7u);
  // Units 6 are stored first so that the fallback to 0 can be seen. The same 5 that set_units
  // stores is replaced by 0 and reported as 944 when it arrives as an int32.
  l.set_units(6);
  EXPECT_EQ(l.set(KI_AREA_ARG_INTENSITY_UNITS, ki::data_int32(5)), 0u);
  EXPECT_EQ(l.rd->intensity_units, 0);
  EXPECT_TRUE(capture->has(944));
}

TEST_F(AreaData, PrerenderOrdersTheLevelsAndDerivesItsThresholds) {
  EXPECT_FLOAT_EQ(po::area::lambda(0), 0.125f);
  EXPECT_FLOAT_EQ(po::area::lambda(1), 16.0f);
  struct Case {
    KtFloat min, max, noise;
    KtFloat want_min, want_max;
    bool refinement, jitter;
  };
  // The first row gives the levels in the wrong order and expects 1 and 2. The second leaves a gap
  // of about 0.00001 between them, too small for refinement, and a noise factor of 0.00009, too
  // small for jitter. The third shows that 0.0001 is enough for jitter.
  const Case cases[] = {{2, 1, 0, 1, 2, true, false},
                        {0.5f, 0.50001f, 0.00009f, 0.5f, 0.50001f, false, false},
                        {0, 1, 0.0001f, 0, 1, true, true}};
  for (const Case &c : cases) {
    Emitter e;
    ceiling_quad(e, 0, 0, 1, 1, 1);
    Light l;
    l.set(KI_AREA_ARG_NOISE_FACTOR, c.noise);
    l.set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(e.p));
    l.set(KI_AREA_ARG_MIN_LOD, c.min);
    l.set(KI_AREA_ARG_MAX_LOD, c.max);
    l.set(KI_AREA_ARG_INTENSITY, 1.0f);
    l.set_colour({1, 1, 1});
    ASSERT_EQ(KiLightAreaRenderDataPrerender(l.rd, l.light), 0u);
    EXPECT_EQ(l.rd->min_lod, c.want_min);
    EXPECT_EQ(l.rd->max_lod, c.want_max);
    EXPECT_EQ(l.rd->refinement != 0, c.refinement) << c.min << " " << c.max;
    EXPECT_EQ(l.rd->noise != nullptr, c.jitter) << c.noise;
    // The thresholds come from the ordered levels: for the row 2, 1 the initial threshold is
    // lambda(1) = 16, not lambda(2).
    EXPECT_FLOAT_EQ(l.rd->initial_threshold, po::area::lambda(c.want_min));
    EXPECT_FLOAT_EQ(l.rd->refinement_limit, po::area::lambda(c.want_max));
  }
}

TEST_F(AreaData, RectanglesStayOneRootOtherQuadrilateralsAreTriangulated) {
  Emitter rectangle(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(rectangle, 0, 0, 2, 1, 1);
  Light a;
  ASSERT_EQ(a.prepare(rectangle.p), 0u);
  ASSERT_EQ(a.rd->root_count, 1u);
  EXPECT_EQ(a.rd->roots[0]->flags, po::area::kRoot | po::area::kNoChildren | po::area::kLeaf) << "a quadrilateral";
  EXPECT_FLOAT_EQ(a.rd->total_area, 2.0f);

  // One corner of 45 degrees: (0,0) (2,0) (1,1) (0,1).
  Emitter slanted(KI_PRIM_TYPE_POLYGON);
  panel(slanted, {{0, 0}, {0, 1}, {1, 1}, {2, 0}});
  Light b;
  ASSERT_EQ(b.prepare(slanted.p), 0u);
  ASSERT_EQ(b.rd->root_count, 2u);
  for (KtNat32 i = 0; i < 2; ++i) EXPECT_EQ(b.rd->roots[i]->flags & po::area::kShapeMask, po::area::kShapeUp);
  // The trapezoid has parallel sides of 2 and 1 at distance 1, so its area is (2 + 1) / 2 = 1.5,
  // and the two triangles must add up to it.
  EXPECT_NEAR(b.rd->total_area, 1.5f, 1e-5);
}

TEST_F(AreaData, TinyPolygonsAreSkippedAndAllTinyFails) {
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  ceiling_quad(e, 3, 3, 3.0001f, 3.001f, 1);  // area 1e-7
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  EXPECT_EQ(l.rd->root_count, 2u) << "the unit square as two triangles, the tiny one skipped";
  EXPECT_NEAR(l.rd->total_area, 1.0f, 1e-5);

  Emitter tiny;
  ceiling_quad(tiny, 3, 3, 3.0001f, 3.001f, 1);
  Light t;
  capture->clear();
  EXPECT_EQ(t.prepare(tiny.p), kBad);
  const auto d = capture->numbered(1430);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, kBad);
  EXPECT_EQ(d[0].module, 76u);
}

TEST_F(AreaData, ExitanceFollowsTheUnitsAndUnknownUnitsFailThePrerender) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 2, 2, 1);  // area 4
  struct Case {
    KtInt32 units;
    KtFloat intensity;
    double photometric;  // the luminous exitance the colour stands for
  };
  // With area 4, units 3 spread the intensity over the panel, 400 / 4 = 100, while units 5 take 30
  // as it stands. Units 6 expect 2 x 1000, and units 8 expect 1 x 10.76391.
  const Case cases[] = {{3, 400, 100}, {4, 4, 1000}, {5, 30, 30}, {6, 2, 2000}, {8, 1, 10.76391}};
  for (const Case &c : cases) {
    Light l;
    l.rd->intensity_units = c.units;
    l.rd->intensity = c.intensity;
    l.rd->colour = {1, 1, 1};
    l.set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(e.p));
    ASSERT_EQ(KiLightAreaRenderDataPrerender(l.rd, l.light), 0u) << c.units;
    KtColour want{};
    KiPhotoConvertToRadio(c.photometric, nullptr, &want);
    EXPECT_NEAR(l.rd->exitance.g, want.g, want.g * 1e-5) << c.units;
    EXPECT_NEAR(l.rd->total_flux, 4 * KiPhotoConvertToPhoto(&l.rd->exitance), 1e-3 * l.rd->total_flux);
  }
  Light plain;
  ASSERT_EQ(plain.prepare(e.p, 3.0f), 0u);
  EXPECT_EQ(plain.rd->exitance.r, 3.0f);
  // The colour starts at 1, so that both the overwrite with 3 and the clearing to black on a null
  // light can be seen.
  KtColour power{1, 1, 1};
  EXPECT_EQ(KiLightAreaEvaluatePower(plain.light, &power), 0u);
  EXPECT_EQ(power.b, 3.0f);
  EXPECT_EQ(KiLightAreaEvaluatePower(nullptr, &power), kBad);
  EXPECT_EQ(power.r, 0.0f) << "black without a light";

  // Units 7 can only arrive past the checks of SetArg.
  Light seven;
  seven.set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(e.p));
  seven.rd->intensity_units = 7;
  capture->clear();
  const KtStatus s = KiLightAreaRenderDataPrerender(seven.rd, seven.light);
  EXPECT_EQ(s & 0x102u, 0x102u);
  EXPECT_NE(s & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(capture->has(912));
}

TEST_F(AreaData, LivingRenderDataKeepTheAreaExpansionBit) {
  _data before = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &before), 0u);
  // The bit must be clear at the start; were it set already, the checks below could not tie it to
  // the lights.
  ASSERT_EQ(before.value.bits & 0x8000u, 0u);
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  auto bits = [] {
    _data v = ki::data_none();
    KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v);
    return v.value.bits;
  };
  {
    Light a, b;
    ASSERT_EQ(a.prepare(e.p), 0u);
    ASSERT_EQ(b.prepare(e.p), 0u);
    EXPECT_EQ(bits(), before.value.bits | 0x8000u);
    KiLightAreaRenderDataDestroy(a.rd);
    // The destroyed render data must not be reached through this light again, so the pointer is
    // cleared at once. The bit stays because b still lives: it goes with the last render data, not
    // with the first one destroyed.
    a.rd = nullptr;
    EXPECT_EQ(bits(), before.value.bits | 0x8000u) << "one still lives";
  }
  EXPECT_EQ(bits(), before.value.bits);
}

TEST_F(AreaData, AReceiverOnTheEmitterGetsTheExitanceAlone) {
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p, 2.0f), 0u);
  // The receiver lies in the panel's plane, faces down as the panel does and names the emitter as
  // its primitive. The distance to the panel is 0 there, so a single substitute sample answers:
  // distance and cosine 1, direction along the normal, colour equal to the exitance 2.
  const auto got = listed(l.samples({0.5f, 0.5f, 1}, {0, 0, -1}, e.p));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->colour.r, 2.0f);
  EXPECT_EQ(got[0]->distance, 1.0f);
  EXPECT_EQ(got[0]->distance2, 1.0f);
  EXPECT_EQ(got[0]->cosine, 1.0f);
  EXPECT_EQ(got[0]->direction.z, -1.0f);
  // An expansion of the emitter is part of it too.
  EXPECT_EQ(listed(l.samples({0.5f, 0.5f, 1}, {0, 0, -1}, l.rd->copied)).size(), 1u);

  // Under context 4 the call that gave one sample above gives none. The pop has to follow, or the
  // pushed context would stay in force.
  ASSERT_EQ(KsLightSourceContextPush(4), 0u);
  EXPECT_EQ(l.samples({0.5f, 0.5f, 1}, {0, 0, -1}, e.p), nullptr) << "none for the irradiance cache";
  KsLightSourceContextPop();
}

// The panel emits downward, so a receiver must be below it and also face it. The first two calls
// each break one of these conditions. The last differs from the second in its normal alone, which
// shows that the normal decides there.
TEST_F(AreaData, ReceiversBehindTheEmitterGetNothing) {
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  EXPECT_EQ(l.samples({0.5f, 0.5f, 2}, {0, 0, -1}), nullptr) << "above a panel facing down";
  EXPECT_EQ(l.samples({0.5f, 0.5f, 0}, {0, 0, -1}), nullptr) << "facing away from the panel";
  EXPECT_NE(l.samples({0.5f, 0.5f, 0}, {0, 0, 1}), nullptr);
}

// Irradiance at P (normal N) from a Lambertian polygon of radiance L (Lambert's formula).
double lambert(const std::vector<F3> &corners, F3 P, F3 N, double L) {
  // Each edge adds the angle it spans as seen from P, times the cosine between N and the normal of
  // the plane through P and that edge. Nothing is clipped at the horizon, so the polygon must lie
  // wholly in front of the receiver, as the square does for every receiver used below.
  double sum = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const F3 &a = corners[i], &b = corners[(i + 1) % corners.size()];
    double r1[3], r2[3];
    for (int k = 0; k < 3; ++k) {
      r1[k] = a[k] - P[k];
      r2[k] = b[k] - P[k];
    }
    const double l1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    const double l2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
    // Rounding can push the quotient just past 1, where acos gives NaN, so it is clamped.
    const double angle = std::acos(std::clamp((r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2]) / (l1 * l2), -1.0, 1.0));
    double c[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    // This length is 0 when P lies on the line of the edge, and the term becomes 0 / 0; receivers
    // have to stay off those lines.
    const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    sum += angle * (c[0] * N[0] + c[1] * N[1] + c[2] * N[2]) / lc;
  }
  // The sign of the sum depends on the corner order, so it is dropped. For the unit square at
  // height 1, P (0.5, 0.5, 0), N up and L = 2, each edge adds -0.376, the sum is -1.505 and the
  // result 1.505.
  return L * 0.5 * std::fabs(sum);
}

// Unshadowed receivers see every element fully, so only the forced subdivision of
// elements close to the receiver (closer than lambda(min lod) times their extent)
// cuts the panel: the default levels suit receivers half a panel away and farther,
// min lod 0.6 those closer.
TEST_F(AreaData, IrradianceMatchesTheAnalyticPolygonFormula) {
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  const std::vector<F3> square = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
  const double radiance = 2.0;
  struct Receiver {
    F3 P, N;
  };
  const Receiver far[] = {
      {{0.5f, 0.5f, 0}, {0, 0, 1}},     {{0.5f, 0.5f, 0.5f}, {0, 0, 1}}, {{0.1f, 0.8f, 0.4f}, {0, 0, 1}},
      {{2, 0.5f, 0}, {0, 0, 1}},        {{1.5f, 0.5f, 0.5f}, {-1, 0, 0}}, {{3, 3, 0}, {0, 0, 1}},
      {{-0.5f, 0.5f, 0.9f}, {1, 0, 0}},
  };
  const Receiver near[] = {
      {{0.2f, 0.9f, 0.8f}, {0, 0, 1}}, {{0.5f, 0.5f, 0.9f}, {0, 0, 1}}, {{1.2f, 1.2f, 0.9f}, {-0.6f, -0.6f, 0.529f}},
      {{1.2f, 1.2f, 0.5f}, {-0.6f, -0.6f, 0.529f}}, {{0.5f, 0.5f, 0}, {0, 0, 1}}, {{2, 0.5f, 0}, {0, 0, 1}},
  };
  for (const KtFloat min_lod : {0.0f, 0.6f}) {
    Light l;
    l.set(KI_AREA_ARG_MIN_LOD, min_lod);
    l.rd->max_lod = 1;
    l.rd->error_bound = 0.2f;
    l.rd->intensity = static_cast<KtFloat>(kPi * radiance);  // exitance pi L
    l.rd->colour = {1, 1, 1};
    l.set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(e.p));
    l.light->render_data = l.rd;
    ASSERT_EQ(KiLightAreaRenderDataPrerender(l.rd, l.light), 0u);
    // The arrays hold 7 and 6 receivers and so differ in type; the spans give both arms of the
    // conditional one type.
    for (const Receiver &r : min_lod == 0 ? std::span<const Receiver>(far) : std::span<const Receiver>(near)) {
      const double want = lambert(square, r.P, r.N, radiance);
      const double got = l.irradiance({r.P[0], r.P[1], r.P[2]}, {r.N[0], r.N[1], r.N[2]});
      // The tolerance is relative: 20 percent of the analytic value, the same figure as the error
      // bound. For the receiver at (0.5, 0.5, 0) that allows 1.505 plus or minus 0.30.
      EXPECT_NEAR(got, want, 0.2 * want) << min_lod << ": " << r.P[0] << " " << r.P[1] << " " << r.P[2];
    }
  }
}

}  // namespace

namespace {

// Whatever allocation fails while a render data is built and lights a receiver close
// to the panel, the failure is reported, nothing is left behind and the expansion
// flags are as they were.
TEST_F(AreaData, AFailingAllocationIsReportedAndLeavesNothingBehind) {
  _data before = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &before), 0u);
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    {
      Light l;
      // The failing allocation may be one made while the light itself is set up; then there is
      // nothing to prepare.
      if (!l.light || !l.rd) return;
      const KtStatus s = l.prepare(e.p);
      if (s == 0) {
        KtStatus lit = 0;
        l.samples({0.5f, 0.5f, 0.9f}, {0, 0, 1}, nullptr, &lit);
        l.samples({0.1f, 0.2f, 0.95f}, {0, 0, 1}, nullptr, &lit);
      } else {
        EXPECT_NE(s & KI_STATUS_FAIL, 0u) << std::hex << s;
      }
    }
    // The inner block has ended, so the light is gone before the flags are read. Read inside it,
    // they would still show the bit of a living render data.
    _data now = ki::data_none();
    KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &now);
    EXPECT_EQ(now.value.bits, before.value.bits);
  });
  // Without a minimum number of runs the test could pass with hardly any failure injected.
  EXPECT_GT(runs, 5u);
}

}  // namespace
namespace {

// A light whose shadows come from a shadow map takes the initial sampling as its
// answer, whether or not it casts shadows; ray-traced shadows refine.
TEST_F(AreaData, OnlyARayTracedShadowTypeRefines) {
  Emitter e;
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  struct Case {
    KtInt32 shadow_kind;
    KtBoolean shadows, complete;
  } cases[] = {{KI_LIGHT_SHADOW_MAP, 0, 1}, {KI_LIGHT_SHADOW_MAP, 1, 1}, {KI_LIGHT_SHADOW_RAY_TRACED, 0, 0}};
  for (const Case &c : cases) {
    KtLightContext *ctx = &l.light->context;
    ctx->light = l.light;
    ctx->point = KtPoint{0.5f, 0.5f, 0.9f};
    // With this normal the horizon plane meets the panel, 0.1 above the point, at x = 0.4; only
    // the part with larger x is in front of the receiver.
    ctx->normal = KtVector{0.7071f, 0, 0.7071f};  // the panel across the receiver's horizon
    ctx->no_normal = 0;
    ctx->primitive = nullptr;
    ctx->shadows = c.shadows;
    ctx->shadow_kind = c.shadow_kind;
    ctx->shadow_cached = 0;
    // All cases share one context, so the flag is reset each time; a 1 left by a shadow map case
    // could otherwise pass for the result of the ray-traced one.
    ctx->complete = 0;
    ctx->samples = &ctx->embedded_sample;
    KtLightContext *out = ctx;
    ASSERT_EQ(KiLightAreaSamplesInitialise(ctx, &out, l.rd), 0u);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->complete, c.complete) << "shadow type " << c.shadow_kind << ", shadows " << int(c.shadows);
  }
}

}  // namespace
