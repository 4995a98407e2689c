// Consistent orientation: turned faces found and turned back, connected parts split
// off, a primitive oriented by one polygon, and what is refused.

#include <random>

#include "ki_fault.hpp"

#include "go_prim_test.h"

namespace {

using namespace goprim;

using Consistency = KernelTest;
const std::vector<P3> &kCorners = kCubeCorners;
const std::vector<std::vector<KtNat32>> &kFaces = kCubeFaces;

std::vector<KtNat32> turned(std::vector<KtNat32> f) {
  std::reverse(f.begin() + 1, f.end());
  return f;
}

// The cube with the listed faces wound inwards; with `shift` a second cube beside it.
KtPrim *cubes(std::initializer_list<size_t> inward, bool two = false) {
  std::vector<P3> points = kCorners;
  std::vector<std::vector<KtNat32>> faces;
  for (size_t i = 0; i < kFaces.size(); ++i)
    faces.push_back(std::find(inward.begin(), inward.end(), i) != inward.end() ? turned(kFaces[i]) : kFaces[i]);
  if (two) {
    for (const P3 &p : kCorners) points.push_back({p[0] + 3, p[1], p[2]});
    for (const auto &f : kFaces) {
      std::vector<KtNat32> g;
      for (KtNat32 i : f) g.push_back(i + 8);
      faces.push_back(g);
    }
  }
  return mesh(points, faces);
}

// Whether every polygon's plane normal points away from its cube's centre.
int outward_count(KtPrim *p) {
  int n = 0;
  for (KtPolygon *q : polygons(p)) {
    const std::vector<KtVert *> c = corners(p, q);
    const P3 at = position(p, c[0]);
    const P3 centre = {at[0] >= 2 ? 3.5f : 0.5f, 0.5f, 0.5f};
    const auto pl = plane(p, q);
    n += dot({pl[0], pl[1], pl[2]}, sub(at, centre)) > 0;
  }
  return n;
}

std::vector<KtPrim *> members(_pref *list) {
  std::vector<KtPrim *> out;
  if (!list) return out;
  for (_pref *n = list->next;; n = n->next) {  // the list is held by its last node
    out.push_back(static_cast<KtPrim *>(n->datum));
    if (n == list) break;
  }
  return out;
}

TEST_F(Consistency, OneTurnedFaceIsTurnedBackOrTheOthersFollowTheFirst) {
  struct Case {
    size_t inward;
    int outward_after;
  };
  for (const Case c : {Case{3, 6}, Case{0, 0}}) {
    SCOPED_TRACE(c.inward);
    KtPrim *p = cubes({c.inward});
    ASSERT_EQ(outward_count(p), 5);
    _pref *parts = KiPrimitiveConsistentParts(p);
    ASSERT_EQ(members(parts), std::vector<KtPrim *>{p});
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_CONSISTENT);
    EXPECT_EQ(outward_count(p), c.outward_after) << "the first polygon keeps its way";
    KiPrimitiveReferenceDestroy(parts, 0);

    // Flagged consistent: the same primitive, nothing done.
    const std::vector<KtVert *> before = corners(p, polygons(p)[1]);
    parts = KiPrimitiveConsistentParts(p);
    EXPECT_EQ(members(parts), std::vector<KtPrim *>{p});
    EXPECT_EQ(corners(p, polygons(p)[1]), before);
    KiPrimitiveReferenceDestroy(parts, 0);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Consistency, SeparateCubesBecomeSeparatePrimitives) {
  KtPrim *p = cubes({4}, true);
  _pref *parts = KiPrimitiveConsistentParts(p);
  const std::vector<KtPrim *> got = members(parts);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], p);
  for (KtPrim *q : got) {
    EXPECT_TRUE(KiPrimitiveGetFlags(q) & KI_PRIM_FLAG_CONSISTENT);
    EXPECT_EQ(polygons(q).size(), 6u);
    EXPECT_EQ(vertices(q).size(), 8u);
    EXPECT_EQ(outward_count(q), 6);
  }
  EXPECT_LT(position(p, corners(p, polygons(p)[0])[0])[0], 2.0f) << "the first keeps its first polygon's cube";
  EXPECT_GE(position(got[1], corners(got[1], polygons(got[1])[0])[0])[0], 3.0f);
  KiPrimitiveReferenceDestroy(parts, 0);
  KiPrimitiveDestroy(got[1]);
  KiPrimitiveDestroy(p);
}

// Every record the pass draws, the mesh's and its own working records alike, failed
// in turn: a pass that runs short answers null and has turned no polygon; one that
// does not has turned the face back.
TEST_F(Consistency, APassShortOfRecordsTurnsNothing) {
  for (size_t inward : {size_t(3), size_t(0)}) {
    SCOPED_TRACE(inward);
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      KtPrim *p = cubes({inward});
      ki::fault::arm(ki::fault::Site::free_list, n);
      _pref *parts = KiPrimitiveConsistentParts(p);
      const bool reached = ki::fault::injected(ki::fault::Site::free_list) != 0;
      ki::fault::disarm_all();
      if (parts) {
        EXPECT_EQ(outward_count(p), inward == 0 ? 0 : 6);
      } else {
        EXPECT_EQ(outward_count(p), 5) << "a pass answering null changed the primitive";
        EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_CONSISTENT);
      }
      KiPrimitiveReferenceDestroy(parts, 0);
      KiPrimitiveDestroy(p);
      if (!reached) break;
    }
  }
}

TEST_F(Consistency, AManyFacedMeshWithRandomFlipsFinishes) {
  KtPrim *p = grid(320, 320);
  std::mt19937 random(7);
  const go::PolygonOffsets offsets(KiPrimitiveGetContents(p));
  const std::vector<KtPolygon *> all = polygons(p);
  for (KtPolygon *q : all)
    if (q != all.front() && random() % 3 == 0) go::go_reverse_polygon(q, offsets);
  _pref *parts = KiPrimitiveConsistentParts(p);
  ASSERT_EQ(members(parts).size(), 1u);
  for (KtPolygon *q : all) ASSERT_GT(plane(p, q)[2], 0.0f);
  KiPrimitiveReferenceDestroy(parts, 0);
  KiPrimitiveDestroy(p);
}

TEST_F(Consistency, APolygonChoosesTheWayAndWrongArgumentsAreRefused) {
  KtPrim *p = cubes({3}), *other = cubes({});
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiPrimitiveConsistentPolygon(p, polygons(other)[0], 1), 0x40000012u);
  EXPECT_TRUE(diagnostics.has(1129));
  EXPECT_EQ(KiPrimitiveConsistentPolygon(nullptr, polygons(other)[0], 1), 0x40000012u);
  EXPECT_TRUE(diagnostics.has(1128));

  // The turned face kept: the rest follow it inwards.
  EXPECT_EQ(KiPrimitiveConsistentPolygon(p, polygons(p)[3], 1), 0u);
  EXPECT_EQ(outward_count(p), 0);
  // Not kept: it faces the other way, outwards with the rest.
  EXPECT_EQ(KiPrimitiveConsistentPolygon(p, polygons(p)[3], 0), 0u);
  EXPECT_EQ(outward_count(p), 6);

  // The normals method needs vertex normals.
  KiPrimitiveSetMeshingRefinement(other, refinement({{7, enumeration(1)}}));
  diagnostics.clear();
  EXPECT_EQ(KiPrimitiveConsistentParts(other), nullptr);
  EXPECT_TRUE(diagnostics.has(1124));
  EXPECT_EQ(KiPrimitiveConsistentParts(nullptr), nullptr);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(other);
}

}  // namespace
