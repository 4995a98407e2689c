// Stroke processing, step by step on hand-made strokes: splitting at the wobble
// interval, orientation, false-silhouette merging and the wobble itself.

#include <cmath>

#include "np_internal.h"
#include "np_test.h"

namespace {

using nptest::NprTest;
using nptest::points;
using nptest::set;
using nptest::strokes;

class Processing : public NprTest {
 protected:
  KtPrim *wobbly = nullptr;
  void SetUp() override {
    NprTest::SetUp();
    view(320, 240);
    wobbly = keep(nptest::box(0, 0, 0, 1, 1, 1));
    KiPrimitiveSetNPRWobbleEnabled(wobbly, 1);
  }
  static _KtNPREdgeRef *one(std::vector<float> p, KtPrim *prim) {
    return KiNPREdgeReferenceCreate(KiNPREdgeCreateFromPoints(p.data(), KtNat32(p.size() / 3), prim, 0));
  }
  static std::vector<float> xs(const _KtNPREdge *e) {
    std::vector<float> x;
    for (KtNat32 i = 0; i < e->count; ++i) x.push_back(e->points[3 * i]);
    return x;
  }
};

TEST_F(Processing, SplittingFallsOnMultiplesOfTheIntervalInEitherDirection) {
  struct Row {
    std::vector<float> stroke;
    std::vector<float> x;
  };
  const Row rows[] = {
      {{0.5f, 0, 0, 3.5f, 0, 0}, {0.5f, 1, 2, 3, 3.5f}},
      {{3.5f, 0, 0, 0.5f, 0, 0}, {3.5f, 3, 2, 1, 0.5f}},
      // A split point on a segment's end is not repeated.
      {{0.5f, 0, 0, 2, 0, 0, 2.5f, 0, 0}, {0.5f, 1, 2, 2.5f}},
      // A last segment too short to count loses its point; the stroke still ends
      // where the one before it does.
      {{0.5f, 0, 0, 1.5f, 0, 0, 1.5f, 0, 0.000001f}, {0.5f, 1, 1.5f}},
      {{0.5f, 0, 0, 1.6f, 0, 0, 1.6f, 0, 0.000001f}, {0.5f, 1, 1.6f}},
  };
  for (const Row &r : rows) {
    _KtNPREdgeRef *out = kinpr::split_edges(one(r.stroke, wobbly));
    ASSERT_EQ(strokes(out).size(), 1u);
    const std::vector<float> got = xs(strokes(out)[0]);
    ASSERT_EQ(got.size(), r.x.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.x[i], 1e-5) << i;
    KiNPREdgeReferenceDestroy(out, 1);
  }
  // A stroke whose segments are all that short is dropped.
  EXPECT_EQ(kinpr::split_edges(one({1, 0, 0, 1, 0, 0.000001f}, wobbly)), nullptr);
}

TEST_F(Processing, AnIntervalTooSmallToSplitKeepsTheStrokeWhole) {
  for (float interval : {0.0f, 1e-7f, -1.0f}) {
    KiPrimitiveSetNPRWobbleInterval(wobbly, interval);
    _KtNPREdgeRef *out = kinpr::split_edges(one({0, 0, 0, 3, 0, 0}, wobbly));
    ASSERT_EQ(strokes(out).size(), 1u) << interval;
    EXPECT_EQ(xs(strokes(out)[0]), (std::vector<float>{0, 3})) << interval;
    KiNPREdgeReferenceDestroy(out, 1);
  }
  // Many splits stay within the array made for them (the sanitizer run checks).
  KiPrimitiveSetNPRWobbleInterval(wobbly, 1e-3f);
  _KtNPREdgeRef *out = kinpr::split_edges(one({0, 0, 0, 0.7f, 0.3f, 0, 1.9f, 0.2f, 0.1f}, wobbly));
  ASSERT_EQ(strokes(out).size(), 1u);
  EXPECT_GT(strokes(out)[0]->count, 1000u);
  KiNPREdgeReferenceDestroy(out, 1);
}

TEST_F(Processing, StrokesWithoutWobbleAreCopiedAndLeftAlone) {
  KtPrim *plain = keep(nptest::box(0, 0, 0, 1, 1, 1));
  KiPrimitiveSetNPRWobbleRandom(plain, 5.0f);
  _KtNPREdgeRef *list = one({0.5f, 0, 0, 3.5f, 0, 0}, plain);
  _KtNPREdge *before = strokes(list)[0];
  list = kinpr::randomise_edges(list);
  list = kinpr::split_edges(list);
  list = kinpr::wobble_edges(list);
  ASSERT_EQ(strokes(list).size(), 1u);
  EXPECT_NE(strokes(list)[0], before);
  EXPECT_EQ(points(strokes(list)[0]), (std::vector<float>{0.5f, 0, 0, 3.5f, 0, 0}));
  KiNPREdgeReferenceDestroy(list, 1);
}

TEST_F(Processing, StrokesRunTowardsIncreasingImageXOrTowardsAHintPoint) {
  struct Row {
    std::vector<float> stroke;
    bool reversed;
  };
  // Image y runs down the picture, against world y in this view.
  double up[2];
  kinpr::world_to_image(std::vector<float>{0, 1, 0}.data(), up);
  ASSERT_LT(up[1], 0);
  const Row rows[] = {
      {{1, 0, 0, -1, 0, 0}, true},     {{-1, 0, 0, 1, 0, 0}, false},
      {{0, 1, 0, 0, -1, 0}, false},    {{0, -1, 0, 0, 1, 0}, true},
      // |dx| = |dy|: judged by dy.
      {{1, -1, 0, -1, 1, 0}, true},    {{-1, 1, 0, 1, -1, 0}, false},
  };
  for (const Row &r : rows) {
    _KtNPREdgeRef *list = kinpr::sketchify_edges(one(r.stroke, nullptr));
    const std::vector<float> got = points(strokes(list)[0]);
    const std::vector<float> want = r.reversed ? std::vector<float>{r.stroke[3], r.stroke[4], r.stroke[5]}
                                               : std::vector<float>{r.stroke[0], r.stroke[1], r.stroke[2]};
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 3), want) << r.stroke[0] << " " << r.stroke[1];
    KiNPREdgeReferenceDestroy(list, 1);
  }
  const KtPoint hint{-1, 0, 0};
  KiNPRAddHintPoint(&hint);
  _KtNPREdgeRef *list = kinpr::sketchify_edges(one({1, 0, 0, -1, 0, 0}, nullptr));
  EXPECT_EQ(points(strokes(list)[0])[0], -1.0f);
  KiNPREdgeReferenceDestroy(list, 1);
  KiNPRResetHintPoints();
}

TEST_F(Processing, TouchingStrokesOfOnePrimitiveMergeAndOthersNever) {
  KtPrim *other = keep(nptest::box(0, 0, 0, 1, 1, 1));
  // Two pieces of one line: the second starts where the first ends.
  auto pieces = [&](KtPrim *second) {
    return KiNPREdgeReferenceAppend(one({-2, 0, 0, 0, 0, 0}, wobbly), one({0, 0, 0, 2, 0, 0}, second));
  };
  _KtNPREdgeRef *merged = kinpr::remove_false_silhouettes(pieces(wobbly));
  ASSERT_EQ(strokes(merged).size(), 1u);
  EXPECT_EQ(strokes(merged)[0]->count, 3u);
  KiNPREdgeReferenceDestroy(merged, 1);
  _KtNPREdgeRef *apart = kinpr::remove_false_silhouettes(pieces(other));
  EXPECT_EQ(strokes(apart).size(), 2u);
  KiNPREdgeReferenceDestroy(apart, 1);
  // Only after a continuous collection.
  set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
  _KtNPREdgeRef *kept = kinpr::remove_false_silhouettes(pieces(wobbly));
  EXPECT_EQ(strokes(kept).size(), 2u);
  KiNPREdgeReferenceDestroy(kept, 1);
  set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(1));
}

TEST_F(Processing, WobbleMovesPointsOnlyWhereItHasADirection) {
  KiPrimitiveSetNPRWobbleNoise1(wobbly, 0.0f, 1.0f);
  KiPrimitiveSetNPRWobbleNoise2(wobbly, 0.5f, 0.37f);
  // Along the view direction, and a single point: no plane across the stroke.
  for (const std::vector<float> &p : {std::vector<float>{0.3f, 0.2f, 1, 0.3f, 0.2f, -1},
                                      std::vector<float>{0.3f, 0.2f, 1}}) {
    _KtNPREdgeRef *list = kinpr::wobble_edges(one(p, wobbly));
    EXPECT_EQ(points(strokes(list)[0]), p);
    KiNPREdgeReferenceDestroy(list, 1);
  }
  // Across the view it moves, by at most the amplitude.
  const std::vector<float> p{0.3f, 0.2f, 0, 1.3f, 0.25f, 0};
  _KtNPREdgeRef *list = kinpr::wobble_edges(one(p, wobbly));
  const std::vector<float> q = points(strokes(list)[0]);
  double moved = 0;
  for (size_t i = 0; i < 3; ++i) moved += (q[i] - p[i]) * (q[i] - p[i]);
  EXPECT_GT(moved, 0.0);
  EXPECT_LE(std::sqrt(moved), 0.5 * 1.01 + 1e-6);
  KiNPREdgeReferenceDestroy(list, 1);
  // Amplitudes 0 leave the points.
  KiPrimitiveSetNPRWobbleNoise2(wobbly, 0.0f, 0.37f);
  list = kinpr::wobble_edges(one(p, wobbly));
  EXPECT_EQ(points(strokes(list)[0]), p);
  KiNPREdgeReferenceDestroy(list, 1);
}

}  // namespace
