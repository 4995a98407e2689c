// The image frame of the current view; strokes, stroke lists and hint points; the
// per-primitive stroke properties and how primitive copies carry them.

#include <cmath>

#include "ki_fault.hpp"
#include "np_internal.h"
#include "np_test.h"

namespace {

using nptest::get;
using nptest::NprTest;
using nptest::points;
using nptest::set;
using nptest::strokes;

using ViewMapping = NprTest;

// The world point that projects to screen (sx, sy) at depth 5 in front of the eye.
KtPoint at_screen(float sx, float sy) {
  // With w = 1 the screen coordinates need no division; they run from 0 to 1 across the picture,
  // so (0.5, 0.5) is its centre.
  KtHPoint h{sx, sy, 0.5f, 1};
  KtPoint w{0, 0, 0};
  KiViewProjectScreenToWorld(&h, &w);
  return w;
}

TEST_F(ViewMapping, TheShorterSideIsScaledByTheAspect) {
  struct Row {
    KtInt32 w, h;
    double x, y;
  };
  // The longer side reaches 0.5 from the centre and the shorter one is scaled down: for 400 x 200
  // the corner is at 0.5 and 0.5 x 200 / 400 = 0.25.
  for (const Row &r : {Row{400, 200, 0.5, 0.25}, Row{200, 400, 0.25, 0.5}}) {
    view(r.w, r.h);
    double centre[2], corner[2];
    const KtPoint c = at_screen(0.5f, 0.5f), k = at_screen(1, 1);
    ASSERT_EQ(ks_np_world_to_image(&c, centre), 0u);
    ASSERT_EQ(ks_np_world_to_image(&k, corner), 0u);
    EXPECT_NEAR(centre[0], 0, 1e-5);
    EXPECT_NEAR(centre[1], 0, 1e-5);
    EXPECT_NEAR(corner[0], r.x, 1e-5) << r.w << " x " << r.h;
    EXPECT_NEAR(corner[1], r.y, 1e-5) << r.w << " x " << r.h;
  }
}

TEST_F(ViewMapping, TheRayOfAPointsImagePassesThroughThePoint) {
  const KtPoint P{0.7f, -0.4f, 1.5f};
  for (KtNat32 projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    view(320, 240, projection, KtPoint{1, 2, 10});
    double image[2], O[3], R[3];
    ASSERT_EQ(ks_np_world_to_image(&P, image), 0u);
    ASSERT_EQ(ks_np_image_to_world(image, O, R), 0u);
    // The distance of P from the line O + R t.
    const double d[3] = {P.x - O[0], P.y - O[1], P.z - O[2]};
    // The dot product is not divided by R's squared length, so the distance below vanishes only if
    // R is a unit vector.
    const double t = d[0] * R[0] + d[1] * R[1] + d[2] * R[2];
    const double off[3] = {d[0] - R[0] * t, d[1] - R[1] * t, d[2] - R[2] * t};
    EXPECT_LT(std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]), 1e-4) << projection;
    // The ray has to run into the scene, with the point ahead of its origin.
    EXPECT_GT(t, 0) << projection;
    // Perspective rays all start at the eye, here (1, 2, 10). Parallel rays share no such origin,
    // so nothing is asked of O for them.
    if (projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
      EXPECT_NEAR(O[0], 1, 1e-9);
      EXPECT_NEAR(O[2], 10, 1e-9);
    }
  }
}

TEST_F(ViewMapping, TheMinimumHalfWidthIsTheMinimumWidthOverTwiceTheImageWidth) {
  set(KI_CTL_NPR_MIN_WIDTH, ki::data_double(2.0));
  view(800, 600);
  // 2 / (2 x 800) = 0.00125. Taking the height instead would give about 0.00167.
  EXPECT_DOUBLE_EQ(kinpr::state()->view.min_half_width, 0.00125);
  set(KI_CTL_NPR_MIN_WIDTH, ki::data_double(1.0));
}

using Strokes = NprTest;

TEST_F(Strokes, CreatedStrokesCopyOrTakeTheirPoints) {
  // A made-up address that is only compared; creating, copying and destroying the stroke must not
  // read through it.
  KtPrim *p = reinterpret_cast<KtPrim *>(0x10);
  const KtFloat pts[6] = {1, 2, 3, 4, 5, 6};
  _KtNPREdge *a = KiNPREdgeCreateFromPoints(pts, 2, p, 0x4);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->points, pts);
  EXPECT_EQ(points(a), std::vector<float>(pts, pts + 6));
  EXPECT_EQ(a->primitive, p);
  EXPECT_EQ(a->flags, 0x4u);
  _KtNPREdge *b = KiNPREdgeCopy(a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->points, a->points);
  EXPECT_EQ(points(b), points(a));
  // KiNPREdgeCreateFromVerts keeps the array it is given, and the stroke frees it when destroyed.
  // It therefore has to come from KiAllocate, and the test must not free it.
  auto *owned = static_cast<KtFloat *>(KiAllocate(6 * sizeof(KtFloat)));
  std::memcpy(owned, pts, sizeof pts);
  _KtNPREdge *c = KiNPREdgeCreateFromVerts(owned, 2, nullptr, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->points, owned);
  for (_KtNPREdge *e : {a, b, c}) EXPECT_EQ(KiNPREdgeDestroy(e), nullptr);
}

TEST_F(Strokes, AFailedAllocationGivesNoStrokeAndLeavesNothingBehind) {
  const KtFloat pts[6] = {1, 2, 3, 4, 5, 6};
  // Creating a stroke draws on both sites, so a first failure at either one has to give null.
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    ki::fault::Scope fail(site, 1);
    EXPECT_EQ(KiNPREdgeCreateFromPoints(pts, 2, nullptr, 0), nullptr);
  }
  _KtNPREdgeRef *list = nullptr;
  for (int i = 0; i < 3; ++i)
    list = KiNPREdgeReferenceAppend(list, KiNPREdgeReferenceCreate(KiNPREdgeCreateFromPoints(pts, 2, nullptr, 0)));
  // Every failure of a deep copy gives null; the leak check sees what it left.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // A run may still end with a whole copy; it is destroyed here with its strokes, so that the
    // leak check sees only what failed copies left.
    _KtNPREdgeRef *copy = KiNPREdgeReferenceCopy(list, 1);
    if (copy) KiNPREdgeReferenceDestroy(copy, 1);
    else EXPECT_EQ(copy, nullptr);
  });
  // Guards against an empty pass: failures have to have been tried at no fewer than three
  // allocations.
  EXPECT_GE(runs, 3u);
  KiNPREdgeReferenceDestroy(list, 1);
}

TEST_F(Strokes, ListsKeepTheirOrderThroughCopyAppendAndRemove) {
  std::vector<_KtNPREdge *> made;
  _KtNPREdgeRef *list = nullptr;
  for (int i = 0; i < 3; ++i) {
    const KtFloat pts[6] = {float(i), 0, 0, float(i), 1, 0};
    made.push_back(KiNPREdgeCreateFromPoints(pts, 2, nullptr, KtNat32(i)));
    // Append returns the new last node as the handle, and the list is a ring, so the handle's
    // successor is the first node. Keep the returned value, as the old handle no longer marks the
    // end.
    list = KiNPREdgeReferenceAppend(list, KiNPREdgeReferenceCreate(made.back()));
  }
  // Visited from the handle: the last appended, then the first, the second.
  EXPECT_EQ(strokes(list), (std::vector<_KtNPREdge *>{made[2], made[0], made[1]}));
  // With 0 only the nodes are copied and the strokes are shared, so this copy must also be
  // destroyed with 0, or the first list would be left with dead strokes.
  _KtNPREdgeRef *shallow = KiNPREdgeReferenceCopy(list, 0);
  EXPECT_EQ(strokes(shallow), strokes(list));
  // A shallow copy destroyed without its strokes leaves the first list's.
  EXPECT_EQ(KiNPREdgeReferenceDestroy(shallow, 0), 0u);
  _KtNPREdgeRef *deep = KiNPREdgeReferenceCopy(list, 1);
  const auto copies = strokes(deep);
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copies[i], strokes(list)[i]);
    EXPECT_EQ(points(copies[i]), points(strokes(list)[i]));
  }
  _KtNPREdgeRef *node = nullptr;
  // Remove takes out the node after the handle, which is the first in order, made[0]. The handle
  // stays on the last one, so the rest reads made[2], made[1].
  _KtNPREdgeRef *rest = KiNPREdgeReferenceRemove(list, &node);
  EXPECT_EQ(strokes(node), std::vector<_KtNPREdge *>{made[0]});
  EXPECT_EQ(strokes(rest), (std::vector<_KtNPREdge *>{made[2], made[1]}));
  EXPECT_EQ(KiNPREdgeReferenceAppend(rest, nullptr), rest);
  EXPECT_EQ(KiNPREdgeReferenceAppend(nullptr, node), node);
  // Joins the removed node to the rest again so that one call frees all three nodes and their
  // strokes; list, rest and node are dead afterwards.
  KiNPREdgeReferenceDestroy(KiNPREdgeReferenceAppend(rest, node), 1);
  // One node: null rest and the node handed out; an empty list: both null.
  _KtNPREdgeRef *single = deep;
  // Two removals bring the deep copy of three down to the single node that the next check needs.
  for (int i = 0; i < 2; ++i) {
    single = KiNPREdgeReferenceRemove(single, &node);
    KiNPREdgeReferenceDestroy(node, 1);
  }
  EXPECT_EQ(KiNPREdgeReferenceRemove(single, &node), nullptr);
  EXPECT_NE(node, nullptr);
  KiNPREdgeReferenceDestroy(node, 1);
  // Preset to a junk address, so the null below proves that Remove writes the node even for an
  // empty list.
  node = reinterpret_cast<_KtNPREdgeRef *>(0x8);
  EXPECT_EQ(KiNPREdgeReferenceRemove(nullptr, &node), nullptr);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(KiNPREdgeReferenceCopy(nullptr, 1), nullptr);
}

TEST_F(Strokes, AtMostSixtyFourHintPointsAreHeld) {
  const KtPoint p{1, 2, 3};
  for (KtNat32 i = 0; i < KI_NPR_MAX_HINT_POINTS; ++i) ASSERT_EQ(KiNPRAddHintPoint(&p), 0u) << i;
  // A full list answers 2 and drops the point; the count stays at the maximum until a reset makes
  // room.
  EXPECT_EQ(KiNPRAddHintPoint(&p), 2u);
  EXPECT_EQ(kinpr::state()->hint_count, KI_NPR_MAX_HINT_POINTS);
  EXPECT_EQ(KiNPRResetHintPoints(), 0u);
  EXPECT_EQ(KiNPRAddHintPoint(&p), 0u);
  // The hint points live in the shared state, so they are cleared for the tests that follow.
  KiNPRResetHintPoints();
}

using Properties = NprTest;

TEST_F(Properties, EachPropertyHasItsOwnSetBitAndDefaultsFollowTheControls) {
  KtPrim *p = keep(nptest::box(0, 0, 0, 1, 1, 1));
  ASSERT_EQ(KiPrimitiveSetNPREdgeNearZ(p, 4.5f), 0u);
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPREdgeNearZ(p), 4.5f);
  set(KI_CTL_NPR_FAR_Z, ki::data_float(7.0f));
  // The near z set above gave the primitive a record, yet far z was never set on it, so the getter
  // reads the control at the time of the call and follows each change.
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 7.0f);
  set(KI_CTL_NPR_FAR_Z, ki::data_float(0.0f));
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPREdgeFarZ(p), 0.0f);
  ASSERT_EQ(KiPrimitiveSetNPRWobbleNoise2(p, 0.25f, 3.0f), 0u);
  KtFloat a = 0, s = 0;
  KiPrimitiveGetNPRWobbleNoise2(p, &a, &s);
  EXPECT_EQ(a, 0.25f);
  EXPECT_EQ(s, 3.0f);
  // Setting noise 2 leaves noise 1 at its defaults, 1 and 10.
  KiPrimitiveGetNPRWobbleNoise1(p, &a, &s);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(s, 10.0f);
  // Booleans answer their bit; strokes are enabled unless a primitive says not.
  EXPECT_NE(KiPrimitiveGetNPREdgeEnabled(p), 0);
  KiPrimitiveSetNPREdgeEnabled(p, 0);
  EXPECT_EQ(KiPrimitiveGetNPREdgeEnabled(p), 0);
  KiPrimitiveSetNPRWobbleUseObjCoors(p, 3);
  // The getter answers the flag's bit, 0x8, and not the 3 passed in, so test it against zero and
  // not against 1.
  EXPECT_EQ(KiPrimitiveGetNPRWobbleUseObjCoors(p), 0x8);
  EXPECT_EQ(KiPrimitiveGetNPREdgeGroup(p), nullptr);
  int group = 0;
  KiPrimitiveSetNPREdgeGroup(p, &group);
  EXPECT_EQ(KiPrimitiveGetNPREdgeGroup(p), &group);
}

TEST_F(Properties, ANullMaterialBringsBackTheDefault) {
  KtPrim *p = keep(nptest::box(0, 0, 0, 1, 1, 1));
  KtMaterial *own = KiMaterialCreate();
  ASSERT_EQ(KiPrimitiveSetNPREdgeMaterial(p, own), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeMaterial(p), own);
  // Null drops the primitive's own material, so the getter falls back to the control's. The
  // primitive never owned the old one: the test destroys it, and only once it is no longer set.
  ASSERT_EQ(KiPrimitiveSetNPREdgeMaterial(p, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetNPREdgeMaterial(p), get(KI_CTL_NPR_MATERIAL).value.ptr);
  KiMaterialDestroy(own);
}

TEST_F(Properties, CopiesOfAPrimitiveCarryItsRecordAndCopiesWithoutOneClearIt) {
  KtPrim *with = keep(nptest::box(0, 0, 0, 1, 1, 1));
  ASSERT_EQ(KiPrimitiveSetNPRWobbleInterval(with, 0.125f), 0u);
  KtPrim *copy = keep(KiPrimitiveCopy(with, nullptr));
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPRWobbleInterval(copy), 0.125f);
  // Each holds a record of its own.
  KiPrimitiveSetNPRWobbleInterval(copy, 2.0f);
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPRWobbleInterval(with), 0.125f);
  EXPECT_EQ(KiPrimitiveSetNPREdgeNearZ(nullptr, 1.0f), 2u);
}

TEST_F(Properties, ASetterWithoutARecordAnswersTwoAndKeepsTheDefaults) {
  KtPrim *p = keep(nptest::box(0, 0, 0, 1, 1, 1));
  {
    // The first setter on a new primitive needs a record, and here that allocation fails. The
    // braces end the failure before the getter is called.
    ki::fault::Scope fail(ki::fault::Site::free_list, 1, true);
    EXPECT_EQ(KiPrimitiveSetNPREdgeFarZSize(p, 0.5f), 2u);
  }
  // The getter works without a record and answers the default, not the 0.5 that could not be
  // stored.
  EXPECT_FLOAT_EQ(KiPrimitiveGetNPREdgeFarZSize(p), 0.002f);
}

}  // namespace
