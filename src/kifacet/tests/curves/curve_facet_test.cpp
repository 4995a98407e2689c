// Curve faceting: uniform and adaptive splitting, runs of one point, the straight
// shortcut, the pieces between discontinuities, the boundary factor, interrupts and
// memory failures that still end the run, nested calls, tangent repair, near-plane
// clipping, curve samples, and the parameter mappings.

#include <cmath>
#include <string>

#include "fa_curve_test.h"
#include "fa_test.h"
#include "ki_fault.hpp"
#include "surface_test.h"

namespace {

using namespace curvetest;
using namespace fa;

struct CurveFaceting : ::testing::Test {
  surftest::Kernel k;
  FaFacetData fd = plain_facet_data();
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    recorded().clear();
  }
  void TearDown() override { KsFacetGetContext()->curve.run_pending = 0; }
  KtStatus facet(FakeCurve &c, const KtUsableFacetRefinement &u, KtDouble t0 = 0, KtDouble t1 = 1, KtNat32 mode = 0,
                 KtTransform transform = nullptr) {
    return KsFacetCurve(&c.base, transform, &u, mode, t0, t1, &fd, record_begin, record_add, record_end);
  }
  KtStatus facet_discs(FakeCurve &c, const KtUsableFacetRefinement &u, KtDouble t0, KtDouble t1,
                       const std::vector<KtDouble> &discs) {
    return KsFacetDiscCurve(&c.base, nullptr, &u, 0, t0, t1, static_cast<KtNat32>(discs.size()), discs.data(), &fd,
                            record_begin, record_add, record_end);
  }
  std::vector<Vertex> take() {
    std::vector<Vertex> v = recorded();
    recorded().clear();
    return v;
  }
};

TEST_F(CurveFaceting, WithoutCriteriaTheIntervalIsHalvedDownToTheMaximumLevel) {
  FakeCurve line = make_curve(Form::line);
  for (KtNat16 level : {0, 1, 3, 5}) {
    ASSERT_EQ(facet(line, only(0, level)), 0u);
    const std::vector<Vertex> v = take();
    const size_t n = (size_t{1} << level) + 1;
    ASSERT_EQ(v.size(), n) << level;
    EXPECT_EQ(shape_of(v), "b" + std::string(n - 2, 'a') + "e");
    for (size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(v[i].t, static_cast<KtDouble>(i) / (n - 1));
  }
  // Walked backwards the parameters fall.
  ASSERT_EQ(facet(line, only(0, 2), 1, 0), 0u);
  EXPECT_EQ(params_of(take()), (std::vector<KtDouble>{1, 0.75, 0.5, 0.25, 0}));
  EXPECT_EQ(fd.curve_list, nullptr);
  EXPECT_EQ(fd.failure, 0u);
}

TEST_F(CurveFaceting, ChordAndAngleCriteriaSplitWhereTheCurveBends) {
  FakeCurve circle = make_curve(Form::circle);
  // Chord deviation: the chords of a unit circle in n pieces stray 1 - cos(pi / n).
  KtUsableFacetRefinement chord = only(kFrSurfDev);
  chord.r.surf_dev = 0.01 * 0.01;
  ASSERT_EQ(facet(circle, chord), 0u);
  std::vector<Vertex> v = take();
  ASSERT_GE(v.size(), 3u);
  for (size_t i = 1; i < v.size(); ++i) {
    const KtDouble half = M_PI * (v[i].t - v[i - 1].t);
    EXPECT_LE(1 - std::cos(half), 0.01 + 1e-12);
  }
  // A straight line never splits under either.
  FakeCurve line = make_curve(Form::line);
  KtUsableFacetRefinement angle = only(kFrNormDev);
  angle.r.norm_dev = 1 - std::cos(5 * M_PI / 180);
  ASSERT_EQ(facet(line, chord), 0u);
  EXPECT_EQ(shape_of(take()), "be");
  ASSERT_EQ(facet(line, angle), 0u);
  EXPECT_EQ(shape_of(take()), "be");
  // Under the angle criterion the circle's tangents turn at most 5 degrees a piece.
  ASSERT_EQ(facet(circle, angle), 0u);
  v = take();
  for (size_t i = 1; i < v.size(); ++i) EXPECT_LE(360 * (v[i].t - v[i - 1].t), 5 + 1e-9);
  EXPECT_NEAR(std::hypot(v[1].tangent[0], v[1].tangent[1]), 1, 1e-6);
}

// Points and tangents go through the transform; tangents come out of unit length.
TEST_F(CurveFaceting, PointsAndTangentsAreReportedAfterTheTransform) {
  KtTransform scale = KiTransformCreate();
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(KiTransformScale(scale, 2, 3, 4), 0u);
  const KtDoubleVector offset = {1, 0, 0};
  ASSERT_EQ(KiTransformTranslate(scale, &offset), 0u);
  FakeCurve circle = make_curve(Form::circle);
  KtUsableFacetRefinement angle = only(kFrNormDev, 2, 2);
  angle.r.norm_dev = 0.5;
  ASSERT_EQ(facet(circle, angle, 0, 0.5, 0, scale), 0u);
  const std::vector<Vertex> v = take();
  ASSERT_EQ(v.size(), 5u);
  for (const Vertex &x : v) {
    const KtDoublePoint raw = {std::cos(2 * M_PI * x.t), std::sin(2 * M_PI * x.t), 0};
    KtDoublePoint expected{};
    KiTransformDoublePoint(&expected, &raw, scale);
    EXPECT_NEAR(x.point[0], expected.x, 1e-12);
    EXPECT_NEAR(x.point[1], expected.y, 1e-12);
    EXPECT_NEAR(std::hypot(x.tangent[0], x.tangent[1], x.tangent[2]), 1, 1e-6);
  }
  // At a quarter turn the circle runs in -x: scaled by 2 it still does.
  EXPECT_NEAR(v[2].tangent[0], -1, 1e-6);
  KiTransformDestroy(scale);
}

// The mode bits and the run left open by the interval before decide what a point interval reports.
TEST_F(CurveFaceting, AnIntervalOfOnePointReportsARunOfOneVertex) {
  FakeCurve line = make_curve(Form::line);
  const struct {
    bool pending;
    KtNat32 mode;
    const char *shape;
    bool pending_after;
  } rows[] = {
      {false, 0, "be", false},
      {false, kCurveGoesOn, "b", false},
      {false, kCurveContinues, "e", false},
      {false, kCurveContinues | kCurveGoesOn, "", false},
      {true, 0, "e", false},
      {true, kCurveGoesOn, "eb", false},
      {true, kCurveContinues, "e", false},
      {true, kCurveContinues | kCurveGoesOn, "", false},
  };
  for (const auto &row : rows) {
    KsFacetGetContext()->curve.run_pending = row.pending;
    ASSERT_EQ(facet(line, only(0, 4), 0.5, 0.5 + 1e-13, row.mode), 0u);
    const std::vector<Vertex> v = take();
    EXPECT_EQ(shape_of(v), row.shape) << row.pending << " " << row.mode;
    for (const Vertex &x : v) EXPECT_EQ(x.t, 0.5);
    EXPECT_EQ(KsFacetGetContext()->curve.run_pending, row.pending_after);
  }
}

TEST_F(CurveFaceting, AnOrderTwoCurveOnABilinearSurfaceIsTwoVerticesUnlessParameterFlatnessIsAsked) {
  surftest::FakeSurface plane = surftest::make_surface(surftest::Shape::plane, surftest::kAll | 0xC0u);
  FakeCurve edge = make_uv_line(&plane.base, 0, 0, 1, 1);
  fd.content_flags = kFdParametric;
  // A minimum level would split anything else.
  ASSERT_EQ(facet(edge, only(kFrSurfDev, 20, 3)), 0u);
  std::vector<Vertex> v = take();
  ASSERT_EQ(shape_of(v), "be");
  EXPECT_EQ(v[1].uv, (std::array<KtDouble, 2>{1, 1}));
  ASSERT_EQ(facet(edge, only(kFrSurfDev | kFrUvFlatness, 20, 3)), 0u);
  EXPECT_EQ(take().size(), 9u);
  // Not flagged linear in both directions, the curve is subdivided.
  surftest::FakeSurface ruled = surftest::make_surface(surftest::Shape::plane, surftest::kAll | 0x40u);
  FakeCurve other = make_uv_line(&ruled.base, 0, 0, 1, 1);
  ASSERT_EQ(facet(other, only(kFrSurfDev, 20, 3)), 0u);
  EXPECT_EQ(take().size(), 9u);
}

TEST_F(CurveFaceting, AClosedCurveSplitsAtTheTopLevelUnderTheAngleCriterion) {
  FakeCurve line = make_curve(Form::line);
  KtUsableFacetRefinement angle = only(kFrNormDev);
  angle.r.norm_dev = 0.01;
  for (bool closed : {false, true}) {
    line.closed = closed;
    ASSERT_EQ(facet(line, angle), 0u);
    EXPECT_EQ(shape_of(take()), closed ? "bae" : "be");
  }
}

TEST_F(CurveFaceting, DiscontinuitiesInsideGiveOneRunThroughEachOfThemOnce) {
  FakeCurve line = make_curve(Form::line);
  const auto u = only(0, 0);
  const struct {
    KtDouble t0, t1;
    std::vector<KtDouble> discs, params;
  } rows[] = {
      {0, 1, {0.25, 0.5, 0.75}, {0, 0.25, 0.5, 0.75, 1}},
      {1, 0, {0.25, 0.5, 0.75}, {1, 0.75, 0.5, 0.25, 0}},
      {0, 1, {0, 1}, {0, 1}},
      {0, 1, {1e-14, 0.5, 1 - 1e-14}, {0, 0.5, 1}},
      {0.2, 0.8, {0.1, 0.5, 0.9}, {0.2, 0.5, 0.8}},
      {0.8, 0.2, {0.1, 0.5, 0.9}, {0.8, 0.5, 0.2}},
      {0, 1, {-1, 2}, {0, 1}},
      {0, 1, {}, {0, 1}},
  };
  for (const auto &row : rows) {
    ASSERT_EQ(facet_discs(line, u, row.t0, row.t1, row.discs), 0u);
    const std::vector<Vertex> v = take();
    EXPECT_EQ(params_of(v), row.params) << row.t0 << " " << row.discs.size();
    EXPECT_EQ(shape_of(v), "b" + std::string(row.params.size() - 2, 'a') + "e");
  }
}

TEST_F(CurveFaceting, TheBoundaryFactorHalvesTheChordAndTheAngle) {
  FakeCurve circle = make_curve(Form::circle);
  const auto count = [&](KtDouble surf_dev, KtDouble norm_dev, KtDouble bdy) {
    KtFacetRefinement *r = fatest::empty_refinement();
    if (surf_dev) fatest::criterion(r, KI_FACET_CRITERION_SURF_DEV, surf_dev);
    if (norm_dev) fatest::criterion(r, KI_FACET_CRITERION_NORM_DEV, norm_dev);
    if (bdy) fatest::criterion(r, KI_FACET_CRITERION_BDY_FACTOR, bdy);
    fatest::level(r, KI_FACET_CRITERION_MAX_LEVEL, 12);
    KtUsableFacetRefinement u{};
    EXPECT_EQ(KsGetUseableFacetRefinement(r, &u), 0u);
    KiFacetRefinementDestroy(r);
    EXPECT_EQ(facet(circle, u), 0u);
    return take().size();
  };
  const size_t chord = count(0.006, 0, 0.5);
  EXPECT_EQ(chord, count(0.003, 0, 0));
  EXPECT_GT(chord, count(0.006, 0, 0));
  const size_t angle = count(0, 8, 0.5);
  EXPECT_EQ(angle, count(0, 4, 0));
  EXPECT_GT(angle, count(0, 8, 0));
}

TEST_F(CurveFaceting, AnInterruptOrAMemoryFailureStopsSplittingButEndsTheRun) {
  FakeCurve line = make_curve(Form::line);
  static int polls;
  polls = 0;
  fd.mask = 0;
  fd.interrupt = [] { return KtBoolean(++polls >= 4); };
  ASSERT_EQ(facet(line, only(0, 6)), 0u);
  std::vector<Vertex> v = take();
  EXPECT_EQ(fd.failure, kFailInterruptWord);
  ASSERT_GE(v.size(), 2u);
  EXPECT_LT(v.size(), 65u);
  EXPECT_EQ(shape_of(v).front(), 'b');
  EXPECT_EQ(shape_of(v).back(), 'e');
  EXPECT_EQ(v.back().t, 1);
  // A run on a status that failed already is its two ends.
  ASSERT_EQ(facet(line, only(0, 6)), 0u);
  EXPECT_EQ(params_of(take()), (std::vector<KtDouble>{0, 1}));
  EXPECT_EQ(fd.failure, kFailInterruptWord);

  fd = plain_facet_data();
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "curve"), 0u);
  fd.status_word = call.status_word;
  {
    ki::fault::Scope fail(ki::fault::Site::free_list, 5, true);
    ASSERT_EQ(facet(line, only(0, 6)), 0u);
  }
  v = take();
  EXPECT_EQ(fd.failure, kFailMemoryWord);
  EXPECT_EQ(shape_of(v).back(), 'e');
  EXPECT_EQ(v.back().t, 1);
  ks_fa_memory_end(&call);
  if (call.status_word) *call.status_word &= ~kStatusMemoryFailed;
}

TEST_F(CurveFaceting, ACallFromInsideACallIsRefused) {
  FakeCurve line = make_curve(Form::line);
  static FakeCurve *inner;
  static KtStatus inner_status;
  static const KtUsableFacetRefinement criteria = only(0, 1);
  inner = &line;
  inner_status = 0;
  const auto nested = [](FaFacetData *data, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *,
                         const KtFloat *) {
    inner_status = KsFacetCurve(&inner->base, nullptr, &criteria, 0, 0, 1, data, nullptr, record_add, nullptr);
  };
  ASSERT_EQ(KsFacetCurve(&line.base, nullptr, &criteria, 0, 0, 1, &fd, nested, record_add, record_end), 0u);
  EXPECT_EQ(inner_status, kCurveNested);
  EXPECT_EQ(fd.failure & kFailOther, kFailOther);
  EXPECT_EQ(shape_of(take()), "ae");
  EXPECT_EQ(KsFacetCurve(&line.base, nullptr, &criteria, 0, 0, 1, &fd, nullptr, nullptr, nullptr), kBad);
}

TEST_F(CurveFaceting, AVanishingDerivativeIsRepairedFromItsNeighbours) {
  KtUsableFacetRefinement angle = only(kFrNormDev, 1, 1);
  angle.r.norm_dev = 0.5;
  FakeCurve cubic = make_curve(Form::cubic);
  ASSERT_EQ(facet(cubic, angle), 0u);
  std::vector<Vertex> v = take();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[1].tangent, (std::array<KtDouble, 3>{1, 0, 0}));
  // A curve that stands still has no tangent anywhere: its two ends are the run.
  FakeCurve still = make_curve(Form::still);
  ASSERT_EQ(facet(still, only(kFrNormDev | kFrSurfDev, 8, 2)), 0u);
  v = take();
  EXPECT_EQ(shape_of(v), "be");
  EXPECT_EQ(v[0].point, (std::array<KtDouble, 3>{1, 2, 3}));
}

TEST_F(CurveFaceting, SamplePointsFindWhatTheMidpointMisses) {
  FakeCurve wave = make_curve(Form::wave);
  KtUsableFacetRefinement chord = only(kFrSurfDev, 10);
  chord.r.surf_dev = 0.01;
  static const KtDouble table[kSamples] = {0.318309886, 0.867879441};
  fd.sample_table = table;
  ASSERT_EQ(facet(wave, chord), 0u);
  EXPECT_EQ(shape_of(take()), "be");
  fd.curve_samples = 2;
  fd.curve_level = 1;
  ASSERT_EQ(facet(wave, chord), 0u);
  EXPECT_GT(take().size(), 3u);
}

// The decision: a curve count of 0 samples nothing, whatever the surface count.
TEST_F(CurveFaceting, TheFacetDataKeepsTheCurveSamplingBytesAsTheyAre) {
  ASSERT_EQ(fatest::set(KI_CTL_FACET_SAMPLING, fatest::typed(KI_TYPE_NAT32, 0x00000303u)), 0u);
  FaFacetData data{};
  ASSERT_EQ(KsFacetDataInit(&data, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0),
            0u);
  EXPECT_EQ(data.curve_samples, 0u);
  EXPECT_EQ(data.surface_samples, 3u);
  ASSERT_EQ(fatest::set(KI_CTL_FACET_SAMPLING, fatest::typed(KI_TYPE_NAT32, 0x04050303u)), 0u);
  ASSERT_EQ(KsFacetDataInit(&data, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, 0),
            0u);
  EXPECT_EQ(data.curve_samples, 5u);
  EXPECT_EQ(data.curve_level, 4u);
}

/* ---- near-plane clipping ----------------------------------------------------------------------------------- */

// A screen on which a point's w is its x, so points with x > 0 are in front, and
// every point in front lands on the same pixel (no flatness offset).
KtBoolean project_on_x(void *view, const KtDouble point[3], KtFloat out[4]) {
  out[0] = out[1] = out[2] = 0;
  out[3] = static_cast<KtFloat>(point[0]);
  return point[0] > static_cast<const KtFacetView *>(view)->near_threshold;
}

struct CurveClipping : CurveFaceting {
  KtFacetView view{};
  void SetUp() override {
    CurveFaceting::SetUp();
    view.near_threshold = 0;
    view.width = view.height = 100;
    view.depth_scale = 1;
    fd.view = &view;
    fd.project = project_on_x;
  }
  KtUsableFacetRefinement flat(KtNat16 max_level) {
    KtUsableFacetRefinement u = only(kFrFlatness, max_level);
    u.r.flatness = 1;
    return u;
  }
};

TEST_F(CurveClipping, ARunKeepsOneVertexBehindTheNearPlaneAtEachEnd) {
  FakeCurve line = make_curve(Form::line);
  // x from -1 to 1: the run starts at the last vertex at or behind x = 0.
  ASSERT_EQ(facet(line, flat(1), -1, 1, kCurveClip), 0u);
  EXPECT_EQ(params_of(take()), (std::vector<KtDouble>{0, 1}));
  // From 1 to -1 it ends at the first one behind.
  ASSERT_EQ(facet(line, flat(2), 1, -1, kCurveClip), 0u);
  std::vector<Vertex> v = take();
  EXPECT_EQ(shape_of(v).front(), 'b');
  EXPECT_EQ(v.back().call, Call::end);
  EXPECT_EQ(v.back().t, 0);
  // Wholly behind: nothing.
  ASSERT_EQ(facet(line, flat(3), -3, -1, kCurveClip), 0u);
  EXPECT_TRUE(take().empty());
  // Without clipping every vertex is reported.
  ASSERT_EQ(facet(line, flat(1), -1, 1), 0u);
  EXPECT_EQ(params_of(take()), (std::vector<KtDouble>{-1, 0, 1}));
}

// A segment from behind the near plane to in front that needs no split keeps its
// visible part: it opens at its start and ends at its end.
TEST_F(CurveClipping, AnUnsplitSegmentFromBehindTheNearPlaneIsStillReported) {
  FakeCurve line = make_curve(Form::line);
  ASSERT_EQ(facet(line, flat(20), -0.2, 1, kCurveClip), 0u);
  EXPECT_EQ(params_of(take()), (std::vector<KtDouble>{-0.2, 1}));
}

/* ---- mappings and lifecycle ---------------------------------------------------------------------------------- */

TEST_F(CurveFaceting, MappingsRunBetweenParametersAndNormalisedPositions) {
  KtCurveMapping linear{nullptr, 2, 4};
  EXPECT_DOUBLE_EQ(linear_curve_mapping(&linear, 0.25), 3);
  KtCurveMapping inverse{nullptr, 2, 0.25};
  EXPECT_DOUBLE_EQ(inverse_linear_curve_mapping(&inverse, 3), 0.25);
  EXPECT_EQ(null_curve_mapping(&linear, 0.7), 0.7);
  // Along t^2 the length from 0 to t is t^2.
  FakeCurve square = make_curve(Form::square);
  KtCurveMapping arc{&square.base, 0, 1};
  EXPECT_NEAR(arc_length_curve_mapping(&arc, 0.25), 0.5, 1e-6);
  EXPECT_NEAR(inverse_arc_length_curve_mapping(&arc, 0.5), 0.25, 1e-6);
  // From the far end, lengths run backwards.
  KtCurveMapping back{&square.base, 1, -1};
  EXPECT_NEAR(arc_length_curve_mapping(&back, 0.75), 0.5, 1e-6);
  KtCurveMapping back_inverse{&square.base, 1, -1};
  EXPECT_NEAR(inverse_arc_length_curve_mapping(&back_inverse, 0.5), 0.75, 1e-6);
}

TEST_F(CurveFaceting, TheWordsStartOnceAndEachWorkerCopyStartsClear) {
  EXPECT_EQ(KsInitialiseFacetCurve(), kBad);
  FaCurveWords copy{1, 1};
  EXPECT_EQ(KsThreadInitialiseFacetCurve(&copy), 0u);
  EXPECT_EQ(copy.run_pending, 0);
  EXPECT_EQ(copy.initialised, 0);
  FaCurveWords down{};
  EXPECT_EQ(KsThreadInitialiseFacetCurve(&down), kBad);
  EXPECT_EQ(KsThreadInitialiseFacetCurve(nullptr), kBad);
}

}  // namespace
