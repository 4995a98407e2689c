// Surface vertices: coordinate equality, scopes and the pool, reference counts,
// evaluation (normal repair, reversal, transforms, projection), in-between
// vertices, sharing and merging, and the pools of worker threads.

#include "surface_test.h"

#include <thread>

#include "ki_fault.hpp"

namespace {

using namespace surftest;

// A root on a fake surface with the requirement flags given, inside a vertex scope.
struct Scope {
  // The surface stands before the face because members are built in this order and the face takes
  // the surface's address. For the same reason a Scope must stay where it was built.
  FakeSurface surface;
  Face face;
  KtUsableFacetRefinement c = criteria(0);
  KtSurfaceDataRoot root{};
  Scope(Shape shape, KtNat32 flags, KtNat32 requirements, KtTransform transform = nullptr)
      : surface(make_surface(shape, flags)), face(&surface.base) {
    EXPECT_EQ(init(root, face, &c, 0, transform), 1);
    // Replaces what the set-up worked out, so a test can choose what is evaluated without looking
    // for criteria that lead to it. It must come before the first vertex is made; the four corners
    // were evaluated without these requirements.
    root.output.requirements = kSdReqInitialised | requirements;
    EXPECT_EQ(KsSurfaceVerticesBegin(&root.data), 0u);
  }
  // Undoes the constructor in reverse. Vertices made through at() are not part of the record, so
  // the test has to release them before this point.
  ~Scope() {
    KsSurfaceVerticesEnd();
    KsSurfaceDataClean(&root);
  }
  // The vertex comes back evaluated and with one reference, which belongs to the test.
  KtSurfaceVertex *at(KtDouble u, KtDouble v) {
    const KtDouble uv[2] = {u, v};
    return KsSurfaceVertexCreate(&root.data, uv);
  }
};

void release(std::initializer_list<KtSurfaceVertex *> vertices) {
  // The count is read once: the record goes back to the pool with the last release.
  for (KtSurfaceVertex *v : vertices)
    for (int n = v ? v->refs : 0; n > 0; --n) KsSurfaceVertexDestroy(v, nullptr, 0);
}

// The permitted gap grows with the values: 0.005 passes at 1000, while 0.0001 fails at 1. Near
// zero, two values below the tolerance are equal even with opposite signs, but 1.1e-5 is just
// above it and fails.
TEST(FacetVertices, CoordinatesAreEqualRelativelyOrBothNearZero) {
  const struct {
    KtDouble a, b;
    bool equal;
  } rows[] = {
      {0.9e-5, -0.9e-5, true},     // only by the near-zero rule
      {1.1e-5, -0.9e-5, false},
      {1000, 1000.005, true},      // relative
      {1, 1.0001, false},
      {-3, -3, true},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(ks_fa_coord_equal(r.a, r.b, 1e-5), r.equal) << r.a << " " << r.b;
    // Swapping the arguments must not change the answer, or sharing would depend on the order in
    // which vertices are met.
    EXPECT_EQ(ks_fa_coord_equal(r.b, r.a, 1e-5), r.equal);
  }
  // Shows that the first row really needs the near-zero rule: the difference is 1.8e-5 against a
  // relative bound of about 1e-5.
  EXPECT_GE(std::fabs(0.9e-5 - -0.9e-5), 1e-5 * (1 + 1.8e-5)) << "the relative rule alone would not hold";
  // r is off by 1e-6 in x and still equal; q is off by 1e-4 in z alone, and that one coordinate is
  // enough to make the positions differ.
  const KtDouble p[3] = {1, 2, 3}, q[3] = {1, 2, 3.0001}, r[3] = {1.000001, 2, 3};
  EXPECT_FALSE(ks_fa_position_equal(p, q, 1e-5));
  EXPECT_TRUE(ks_fa_position_equal(p, r, 1e-5));
}

TEST(FacetVertices, ScopesNestTwoDeepAndReadTheTolerance) {
  Kernel k;
  FaContext *c = KsFacetGetContext();
  // Zeroed records are enough here, since opening a scope does not need a face that has been set
  // up.
  KtSurfaceData a{}, b{}, third{};
  EXPECT_EQ(KsSurfaceVerticesEnd(), 0x20000012u) << "end without begin";
  ASSERT_EQ(KsSurfaceVerticesBegin(&a), 0u);
  EXPECT_EQ(c->surface_vertices.share_tolerance, 1e-5);
  // The snap tolerance is ten times the share tolerance, here and after the change below.
  EXPECT_EQ(c->surface_vertices.snap_tolerance, 1e-4);
  KsSetFacetTolerance(0, 1e-4);
  // The new tolerance is read when a scope begins, so it has to be set before the vertices it
  // should apply to are made.
  ASSERT_EQ(KsSurfaceVerticesBegin(&b), 0u);
  EXPECT_EQ(c->surface_vertices.share_tolerance, 1e-4);
  EXPECT_NEAR(c->surface_vertices.snap_tolerance, 1e-3, 1e-18);
  // A third scope is refused and must not push out either of the open ones, which the next checks
  // confirm.
  EXPECT_EQ(KsSurfaceVerticesBegin(&third), 0x20000012u);
  EXPECT_EQ(ks_fa_current_vertex_data(), &b) << "the two open scopes are kept";
  EXPECT_EQ(KsSurfaceVerticesEnd(), 0u);
  // Ending the inner scope makes the outer record current again, so a nested faceting can be run
  // without losing the outer one.
  EXPECT_EQ(ks_fa_current_vertex_data(), &a);
  EXPECT_EQ(KsSurfaceVerticesEnd(), 0u) << "the last end purges the pool";
  EXPECT_EQ(ks_fa_current_vertex_data(), nullptr);
  EXPECT_EQ(KsSurfaceVerticesEnd(), 0x20000012u);
  // The part's own steps refuse the wrong state.
  EXPECT_EQ(KsInitialiseSurfaceVertices(), 0x20000012u);
}

TEST(FacetVertices, DestroyCountsDownAndGivesTheRecordBack) {
  Kernel k;
  Scope s(Shape::plane, kAll | KI_SURF_FLAG_PLANAR, 0);
  // Taken after the scope is set up, so the four corners of its root are already in the count.
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSurfaceVertex *v = s.at(0.5, 0.5);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->refs, 1);
  EXPECT_EQ(v->flags, 0);
  EXPECT_EQ(v->share, nullptr);
  // Raised by hand in place of other holders. The return value is the number of references left:
  // 2, 1, then 0, at which the record is back in the pool and must not be read again.
  v->refs = 3;
  EXPECT_EQ(KsSurfaceVertexDestroy(v, nullptr, 0), 2u);
  EXPECT_EQ(KsSurfaceVertexDestroy(v, nullptr, 0), 1u);
  EXPECT_EQ(KsSurfaceVertexDestroy(v, nullptr, 0), 0u);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
  EXPECT_EQ(KsSurfaceVertexDestroy(nullptr, nullptr, 0), 0x20000012u);
}

TEST(FacetVertices, PoolExhaustionGivesNoVertex) {
  Kernel k;
  Scope s(Shape::plane, kAll | KI_SURF_FLAG_PLANAR, 0);
  // Armed after the scope has made its corners, so the first request to fail is the one for this
  // vertex.
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(s.at(0.5, 0.5), nullptr);
  // Disarmed before the scope is torn down at the end of the test.
  ki::fault::disarm_all();
}

TEST(FacetVertices, EvaluateFillsWhatTheFacetingNeeds) {
  Kernel k;
  constexpr KtNat32 kNoNormal = kSfCanPoint | kSfCanDerivs;
  // The saddle is (u, v, u v), so its normal is (-v, -u, 1) made unit length. At (0.5, 0.5) the
  // length is sqrt(1.5) = 1.2247, which gives (-0.408248, -0.408248, 0.816497). Reversal turns the
  // normal but leaves du alone, and a left-handed surface cancels the reversal.
  const struct {
    const char *name;
    Shape shape;
    KtNat32 flags, requirements;
    KtDouble uv[2];
    KtDouble position[3], normal[3], du[3];
  } rows[] = {
      {"exact normal", Shape::saddle, kAll, kSdReqNormals, {0.5, 0.5}, {0.5, 0.5, 0.25}, {-0.408248, -0.408248, 0.816497}, {0, 0, 0}},
      {"normal from derivatives", Shape::saddle, kNoNormal, kSdReqNormals, {0.5, 0.5}, {0.5, 0.5, 0.25}, {-0.408248, -0.408248, 0.816497}, {0, 0, 0}},
      {"derivatives too", Shape::saddle, kAll, kSdReqNormals | kSdReqDerivs, {0.2, 1}, {0.2, 1, 0.2}, {-0.700140, -0.140028, 0.700140}, {1, 0, 1}},
      {"reversed exact normal", Shape::saddle, kAll | KI_SURF_FLAG_REVERSED, kSdReqNormals, {0.5, 0.5}, {0.5, 0.5, 0.25}, {0.408248, 0.408248, -0.816497}, {0, 0, 0}},
      {"reversed with derivatives", Shape::saddle, kAll | KI_SURF_FLAG_REVERSED, kSdReqNormals | kSdReqDerivs, {0.5, 0.5}, {0.5, 0.5, 0.25}, {0.408248, 0.408248, -0.816497}, {1, 0, 0.5}},
      {"reversed and left-handed", Shape::saddle, kAll | KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED, kSdReqNormals, {0.5, 0.5}, {0.5, 0.5, 0.25}, {-0.408248, -0.408248, 0.816497}, {0, 0, 0}},
      {"point only", Shape::saddle, kAll, 0, {0.5, 0.5}, {0.5, 0.5, 0.25}, {0, 0, 0}, {0, 0, 0}},
      {"point from derivatives", Shape::saddle, kSfCanDerivs, 0, {0.5, 0.5}, {0.5, 0.5, 0.25}, {0, 0, 0}, {0, 0, 0}},
      {"vanishing derivatives", Shape::point, kNoNormal, kSdReqDerivs, {0.5, 0.5}, {1, 1, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto &r : rows) {
    Scope s(r.shape, r.flags, r.requirements);
    // Clears the count after the set-up, so that it covers just the vertex made next.
    s.surface.normal_calls = 0;
    KtSurfaceVertex *v = s.at(r.uv[0], r.uv[1]);
    ASSERT_NE(v, nullptr) << r.name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(v->position[i], r.position[i], 1e-6) << r.name << " " << i;
      // Rows that do not ask for a normal or derivatives expect zeros, so a record that comes from
      // the pool must not show values of an earlier vertex.
      EXPECT_NEAR(v->normal[i], r.normal[i], 1e-6) << r.name << " " << i;
      EXPECT_NEAR(v->du[i], r.du[i], 1e-6) << r.name << " " << i;
    }
    // The surface's normal evaluator is called once when it exists and normals are required.
    // Otherwise it isn't called, and a required normal comes from the derivatives.
    const bool exact = (r.flags & kSfCanNormal) && (r.requirements & kSdReqNormals);
    EXPECT_EQ(s.surface.normal_calls, exact ? 1 : 0) << r.name;
    EXPECT_EQ(v->projected[3], 0) << "no projection without view-dependent criteria";
    release({v});
  }
}

TEST(FacetVertices, RepairsNormalsWhereTheDerivativesVanish) {
  Kernel k;
  // At the cone's apex du vanishes: stored as 0, the normal comes from around it.
  Scope s(Shape::cone, kSfCanPoint | kSfCanDerivs, kSdReqNormals | kSdReqDerivs);
  KtSurfaceVertex *v = s.at(0.5, 0);
  ASSERT_NE(v, nullptr);
  // Compared exactly: a vanishing derivative is stored as 0, not as some tiny remainder.
  EXPECT_EQ(v->du[0], 0);
  EXPECT_EQ(v->du[1], 0);
  EXPECT_NEAR(std::sqrt(v->normal[0] * v->normal[0] + v->normal[1] * v->normal[1] + v->normal[2] * v->normal[2]), 1,
              1e-12);
  EXPECT_NEAR(v->normal[2], -std::sqrt(0.5), 1e-3);
  // u is the angle around the cone, so the normal's direction in the xy plane must be the apex
  // sample's own u, 0.5.
  EXPECT_NEAR(std::atan2(v->normal[1], v->normal[0]), 0.5, 1e-3) << "the mean of the ring around the apex";
  release({v});
}

TEST(FacetVertices, TransformsAndProjectsUnlessTold) {
  Kernel k;
  const KtDoubleVector shift = {1, 2, 3};
  KtTransform t = KsTranslateTransformation(&shift);
  {
    // The inner block ends this scope before the transform is destroyed, since the root refers to
    // it.
    Scope s(Shape::saddle, kAll, kSdReqNormals | kSdReqDerivs, t);
    KtSurfaceVertex *v = s.at(0.5, 0.5);
    ASSERT_NE(v, nullptr);
    // The surface point (0.5, 0.5, 0.25) moved by (1, 2, 3) is (1.5, 2.5, 3.25). The derivative is
    // a vector, so the shift leaves it unchanged.
    EXPECT_NEAR(v->position[0], 1.5, 1e-12);
    EXPECT_NEAR(v->position[2], 3.25, 1e-12);
    EXPECT_NEAR(v->du[2], 0.5, 1e-12) << "vectors do not move";
    // Flag 0x1 keeps the stored position, under the transform too.
    v->position[0] = 7, v->position[1] = 8, v->position[2] = 9;
    // Moves the parameters without moving the point. At (0.2, 0.5) the z of du is v = 0.5 as
    // before and the z of dv becomes u = 0.2, which shows that the derivatives were worked out
    // anew.
    v->uv[0] = 0.2;
    KsSurfaceVertexEvaluate(v, &s.root.data, kSvKeepPosition);
    EXPECT_EQ(v->position[0], 7);
    EXPECT_EQ(v->position[1], 8);
    EXPECT_EQ(v->position[2], 9);
    EXPECT_NEAR(v->du[2], 0.5, 1e-12) << "the rest is evaluated again";
    EXPECT_NEAR(v->dv[2], 0.2, 1e-12);
    release({v});
  }
  KiTransformDestroy(t);

  // With view-dependent criteria the position is projected, unless flag 0x2 says not to.
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  KtFacetView view{};
  KsFacetViewInit(&view, nullptr, nullptr);
  Scope s(Shape::saddle, kAll, kSdReqViewDependent | kSdReqNormals);
  // The view must be in place before the first vertex is made, because evaluation projects through
  // it under the view-dependent requirement.
  s.root.output.view = &view;
  KtSurfaceVertex *v = s.at(0.5, 0.5);
  KtHPoint expected{};
  KsFacetViewProjectPoint(&view, v->position, &expected);
  EXPECT_EQ(v->projected[0], expected.x);
  EXPECT_EQ(v->projected[3], expected.w);
  EXPECT_GT(v->projected[3], 0);
  const KtDouble uv[2] = {0.5, 0.5};
  // Allocation on its own gives a record with its parameters but no evaluation, which leaves room
  // to pass a flag to the evaluation.
  KtSurfaceVertex *w = KsSurfaceVertexAllocate(&s.root.data, uv);
  KsSurfaceVertexEvaluate(w, &s.root.data, kSvNoProjection);
  EXPECT_EQ(w->projected[3], 0);
  // Visibility accumulates in the flags: one facing the eye, then seen edge-on.
  EXPECT_EQ(KsSurfaceVertexCalcVisibility(&view, v), kFvFacesEye);
  // The eye looks down the z axis and the point is now on it, so a normal along x is at right
  // angles to the line of sight. The expected 3 still has the bit of the first call.
  v->normal[0] = 1, v->normal[1] = v->normal[2] = 0;
  v->position[0] = v->position[1] = 0;
  EXPECT_EQ(KsSurfaceVertexCalcVisibility(&view, v), 3);
  release({v, w});
}

// The segment borrows the vertex: no reference is added, so it must not be used after the vertex
// is released.
KtSegment segment(KtSurfaceVertex *v) { return KtSegment{v->uv[0], v->uv[1], v, nullptr}; }

TEST(FacetVertices, InterpolatesAlongChordsAndReusesTheEnds) {
  Kernel k;
  Scope s(Shape::saddle, kAll, kSdReqNormals | kSdReqDerivs);
  KtSurfaceVertex *a = s.at(0, 0), *b = s.at(1, 1);
  KtSegment sa = segment(a), sb = segment(b);
  const std::uint64_t before = kitest::free_list_items_in_use();
  EXPECT_EQ(KsSegmentVertexInterpolate(&sa, &sb, 0, 1), a);
  // At either end no new vertex is made. The end vertex itself is returned with one more
  // reference, which the caller has to release like that of a new vertex.
  EXPECT_EQ(a->refs, 2);
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "nothing left allocated";
  EXPECT_EQ(KsSegmentVertexInterpolate(&sa, &sb, 1, 1), b);
  EXPECT_EQ(b->refs, 2);
  EXPECT_EQ(KsSegmentVertexInterpolate(&sa, &sb, 5e-6, 1), a) << "within the snap tolerance";
  // In between: a chord point, not on the surface, with interpolated normal and derivatives.
  KtSurfaceVertex *m = KsSegmentVertexInterpolate(&sa, &sb, 0.25, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->flags, kSvOnTrimCurve | kSvInterpolated);
  EXPECT_EQ(m->uv[0], 0.25);
  EXPECT_NEAR(m->position[2], 0.25, 1e-12) << "on the chord; the surface has 0.0625";
  // The normals are mixed linearly and not brought back to unit length: 0.75 * 1 + 0.25 * 0.57735
  // gives 0.89434 in z.
  EXPECT_NEAR(m->normal[2], 0.75 * a->normal[2] + 0.25 * b->normal[2], 1e-12);
  EXPECT_NEAR(m->du[2], 0.25, 1e-12);
  // Evaluated: on the surface.
  KtSurfaceVertex *e = KsSegmentVertexInterpolate(&sa, &sb, 0.25, 0);
  // The last argument chooses the kind of vertex. At the same parameter, 0 gives the surface's
  // 0.25 * 0.25 = 0.0625 and 1 gives the chord's 0.25.
  EXPECT_NEAR(e->position[2], 0.0625, 1e-12);
  EXPECT_EQ(e->flags, 0);
  // Without a second segment the result is a new vertex at the first one's place, not the first
  // vertex with another reference.
  KtSurfaceVertex *lone = KsSegmentVertexInterpolate(&sb, nullptr, 0.5, 1);
  EXPECT_NE(lone, b);
  EXPECT_NEAR(lone->position[2], 1, 1e-12);
  KtSurfaceVertex *mid = KsSurfaceVertexInterpolate(a, b);
  EXPECT_EQ(mid->uv[0], 0.5);
  // The chord's middle would have z 0.5; 0.25 shows that this vertex is evaluated on the surface.
  EXPECT_NEAR(mid->position[2], 0.25, 1e-12);
  // A mirror sample reuses the original's output vertex.
  a->share = b;
  const KtDouble across[2] = {1, 0};
  KtSurfaceVertex *mirror = KsSegmentVertexMirror(&sa, across);
  // The mirror points to a, and a's own link to b is cleared. Otherwise the mirror would lead
  // through a to a different output vertex.
  EXPECT_EQ(mirror->share, a);
  EXPECT_EQ(a->share, nullptr);
  // a and b hold several references by now. release() drops them all, so each vertex is named
  // once.
  release({a, b, m, e, lone, mid, mirror});
  EXPECT_EQ(KsSegmentVertexInterpolate(nullptr, &sb, 0.5, 1), nullptr);
}

// Offsets divide by the projected w: a chord vertex of a view-dependent faceting
// gets its screen point like an evaluated one.
TEST(FacetVertices, ChordVerticesAreProjectedForTheView) {
  Kernel k;
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  KtFacetView view{};
  KsFacetViewInit(&view, nullptr, nullptr);
  Scope s(Shape::saddle, kAll, kSdReqViewDependent | kSdReqNormals);
  s.root.output.view = &view;
  KtSurfaceVertex *a = s.at(0, 0), *b = s.at(1, 1);
  KtSegment sa = segment(a), sb = segment(b);
  // The chord point is (0.5, 0.5, 0.5), which the surface does not pass through here, so its
  // projection cannot be taken from an evaluated vertex.
  KtSurfaceVertex *m = KsSegmentVertexInterpolate(&sa, &sb, 0.5, 1);
  ASSERT_NE(m, nullptr);
  KtHPoint expected{};
  KsFacetViewProjectPoint(&view, m->position, &expected);
  EXPECT_GT(m->projected[3], 0);
  EXPECT_EQ(m->projected[3], expected.w);
  EXPECT_EQ(m->projected[0], expected.x);
  const KtHPoint pa = {a->projected[0], a->projected[1], a->projected[2], a->projected[3]};
  const KtHPoint pm = {m->projected[0], m->projected[1], m->projected[2], m->projected[3]};
  EXPECT_TRUE(std::isfinite(KsCalculateOffset(&view, &pa, &pm)));
  release({a, b, m});
}

TEST(FacetVertices, ShareAndMergeCoincidentSamples) {
  Kernel k;
  Scope s(Shape::saddle, kAll, kSdReqNormals);
  KtSurfaceVertex *a = s.at(0.5, 0.5), *b = s.at(0.5, 0.5), *far = s.at(0.9, 0.1);
  // Keeps the two samples from being identical, so that sharing has to go by the tolerance.
  b->position[0] += 1e-7;  // within the share tolerance
  // Plain share: b reuses a, a is its own representative.
  a->share = far;
  EXPECT_EQ(KsSurfaceVertexShare(a, b), 0u);
  EXPECT_EQ(b->share, a);
  // A vertex that others reuse must not itself point elsewhere, so the earlier link to far is
  // cleared.
  EXPECT_EQ(a->share, nullptr);
  EXPECT_EQ(KsSurfaceVertexShare(a, a), 0u);
  EXPECT_EQ(a->share, nullptr);
  // Position test.
  b->share = nullptr;
  // The status is 0 whether or not the positions match. Whether sharing took place can be seen
  // only in the share pointer.
  EXPECT_EQ(KsSurfaceVertexTestShare(a, far), 0u);
  EXPECT_EQ(far->share, nullptr);
  EXPECT_EQ(KsSurfaceVertexTestShare(a, b), 0u);
  EXPECT_EQ(b->share, a);
  // Normal test: the saddle's normals at (0.5, 0.5) and (0.9, 0.1) differ.
  EXPECT_EQ(KsSurfaceVertexNormalShare(a, far), 0u);
  EXPECT_EQ(far->share, nullptr);
  b->share = nullptr;
  EXPECT_EQ(KsSurfaceVertexNormalShare(a, b), 0u);
  EXPECT_EQ(b->share, a);
  // The segment forms work on the segments' vertices.
  KtSegment sa = segment(a), sb = segment(b), sf = segment(far);
  b->share = nullptr;
  EXPECT_EQ(KsSegmentVertexTestShare(&sa, &sf), 0u);
  EXPECT_EQ(far->share, nullptr);
  // The plain form makes no comparison: far is linked to b although they lie apart. Callers must
  // know already that the samples belong together.
  EXPECT_EQ(KsSegmentVertexShare(&sb, &sf), 0u);
  EXPECT_EQ(far->share, b);
  // Merging: the second segment takes the first's vertex and lets its own go.
  EXPECT_EQ(KsSegmentVertexMerge(&sa, &sf), 0) << "apart";
  const std::uint64_t before = kitest::free_list_items_in_use();
  // a goes from one reference to two, and b loses its last, so its record returns to the pool. b
  // must not be used from here on, which is why the final release leaves it out.
  EXPECT_EQ(KsSegmentVertexMerge(&sa, &sb), 1);
  EXPECT_EQ(sb.data, a);
  EXPECT_EQ(a->refs, 2);
  EXPECT_EQ(kitest::free_list_items_in_use(), before - 1);
  // Both segments now hold a. A second merge must leave the count alone, or a would gain or lose a
  // reference with no holder to match.
  EXPECT_EQ(KsSegmentVertexMerge(&sa, &sb), 0) << "the same vertex";
  release({a, far});
}

TEST(FacetVertices, SharesTheEndsOfOpenTrimmingLoops) {
  Kernel k;
  Scope s(Shape::saddle, kAll, 0);
  KtSurfaceVertex *r = s.at(0.2, 0.2), *r2 = s.at(0.2, 0.2), *p = s.at(0.2, 0.2), *q = s.at(0.7, 0.7),
                  *closed = s.at(0.2, 0.2), *point = s.at(0.7, 0.7), *x = s.at(0.7, 0.7);
  // An open chain from r to r2 (the same place), a closed loop at r, a later open
  // chain from p (at r) to q, a single point at q's place, and a chain from q to x
  // (at q's place as well).
  KtSegment r_end = segment(r2), r_start = {0.2, 0.2, r, &r_end};
  KtSegment closed_end = segment(closed);
  KtSegment q_end = segment(q), p_start = {0.2, 0.2, p, &q_end};
  KtSegment single = segment(point);
  KtSegment x_end = segment(x), x_start = {0.7, 0.7, q, &x_end};
  // Built from the last loop to the first because each names its successor. Flag 0x20 marks the
  // open chains and 0x100 the single point; the closed loop has neither. q ends one chain and
  // starts a later one.
  KtSegmentLoop l4 = {0x20, &x_start, &x_end, nullptr};
  KtSegmentLoop l3 = {0x100, &single, &single, &l4};
  KtSegmentLoop l2 = {0x20, &p_start, &q_end, &l3};
  KtSegmentLoop l1 = {0, &closed_end, &closed_end, &l2};
  KtSegmentLoop l0 = {0x20, &r_start, &r_end, &l1};
  s.root.data.loops = &l0;
  EXPECT_EQ(KsShareOpenSegmentVertexData(&s.root.data, 0), 0u);
  EXPECT_EQ(r2->share, r) << "the two ends of one chain";
  EXPECT_EQ(p->share, r) << "a later chain's start";
  EXPECT_EQ(closed->share, nullptr) << "closed loops take no part";
  EXPECT_EQ(q->share, point) << "the single point's place";
  EXPECT_EQ(point->share, nullptr);
  EXPECT_EQ(x->share, q) << "shared to the earlier chain's end before that end shared on";
  // These loops and segments are locals of the test. They must be detached before the scope's
  // cleaning, which gives back the loops it finds in the record.
  s.root.data.loops = nullptr;
  release({r, r2, p, q, closed, point, x});
  EXPECT_EQ(KsShareOpenSegmentVertexData(nullptr, 0), 0x20000012u);
}

/* ---- worker threads ------------------------------------------------------------------------------------- */

struct Seen {
  // Noted by a worker for comparison afterwards. The vertex has been released by then, so its
  // pointer may be compared but not followed.
  FaContext *context = nullptr;
  KtFreeList pool = nullptr;
  KtSurfaceVertex *vertex = nullptr;
};

void worker(void *argument) {
  Seen &seen = *static_cast<Seen *>(argument);
  // Comes before the facet context is asked for, so that the lookup sees the worker's own context.
  // The matching destroy comes last, once the root has given back its vertices.
  KiContextCopy();
  FaContext *c = KsFacetGetContext();
  seen.context = c;
  seen.pool = c->surface_vertices.pool;
  FakeSurface surface = make_surface(Shape::plane, kAll | KI_SURF_FLAG_PLANAR);
  Face face(&surface.base);
  KtUsableFacetRefinement cr = criteria(0);
  KtSurfaceDataRoot root{};
  EXPECT_EQ(init(root, face, &cr), 1);
  // Read before the cleaning, which clears the corner pointers.
  seen.vertex = root.data.corners[0];
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  KiContextDestroy();
}

Seen run_worker() {
  Seen seen;
  KtThread t = KiThreadCreate(worker, &seen, nullptr);
  EXPECT_NE(t, nullptr);
  // The worker writes into the local seen, so the thread must have ended before the function
  // returns it.
  if (t) KiThreadJoin(t, nullptr);
  return seen;
}

TEST(FacetVertices, WorkersOfTheFacetingProcessUseChildPools) {
  Kernel k;
  kitest::FakeModule &surfaces = kitest::make_fake(14, "kisurf");
  Seen inside[2];
  surfaces.on_execute = [&](KtNat32 id) -> KtStatus {
    if (id != KI_PROCESS_FACETING) return KI_STATUS_BAD_ARG;
    // run_worker() waits for its thread, so the two workers run one after the other, both while
    // the faceting process is active.
    inside[0] = run_worker();
    inside[1] = run_worker();
    return 0;
  };
  // The fake module must be installed before the system starts, so that the process request
  // reaches its on_execute.
  KiInstallModule(surfaces.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  FaContext *g = g_fa_global.load();
  // The first run makes the process's own records, which stay; later runs leave
  // nothing of their workers behind.
  ASSERT_EQ(KiExecute(KI_PROCESS_FACETING), 0u);
  // Taken after one complete run, so what remains in the count does not include first-time
  // records, and any growth comes from the workers.
  const std::uint64_t before = kitest::free_list_items_in_use();
  ASSERT_EQ(KiExecute(KI_PROCESS_FACETING), 0u);
  for (const Seen &s : inside) {
    EXPECT_NE(s.context, g);
    EXPECT_NE(s.pool, g->surface_vertices.global_pool) << "a child of the global pool";
    EXPECT_NE(s.pool, nullptr);
    EXPECT_NE(s.vertex, nullptr);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "the children's records went back";
  // The same worker started outside the process gets the global context and draws from the global
  // pool directly, so it is the process that leads to the child pools.
  const Seen outside = run_worker();
  EXPECT_EQ(outside.context, g);
  EXPECT_EQ(outside.pool, g->surface_vertices.global_pool);
  EXPECT_EQ(g->surface_vertices.pool, g->surface_vertices.global_pool);
}

}  // namespace
