// Diagonal swaps and edge splits: which diagonals turn and which never do, swaps
// until no vertex lies in another triangle's circle, the splitting of long edges
// before the triangulation, the choice of the longest edge, and refinements that
// reach their polygon count or edge length.

#include <algorithm>
#include <random>

#include "go_prim_test.h"

namespace {

using namespace goprim;

struct Swaps : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Triangulates under a refinement of the criteria, which the primitive keeps.
KtStatus triangulate(KtPrim *p, std::initializer_list<std::pair<KtNat32, _data>> criteria) {
  KtMeshingRefinement *r = refinement(criteria);
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(p, r), 0u);
  KiMeshingRefinementDestroy(r);
  return KiPrimitiveTriangulate(p, KI_TRIANGULATE_BY_REFINEMENT);
}

// Whether some triangle has corners a and b.
bool has_diagonal(KtPrim *p, KtVert *a, KtVert *b) {
  for (KtPolygon *t : polygons(p)) {
    const std::vector<KtVert *> c = corners(p, t);
    if (std::count(c.begin(), c.end(), a) && std::count(c.begin(), c.end(), b)) return true;
  }
  return false;
}

TEST_F(Swaps, AThinDiagonalTurnsAndTheOuterEdgesBecomeCandidates) {
  // Two triangles on the long diagonal 0-2 of a flat convex quad.
  const std::vector<P3> quad = {{0, 0, 0}, {2, -0.2f, 0}, {4, 0, 0}, {2, 0.2f, 0}};
  for (KtNat32 mode : {1u, 2u}) {
    KtPrim *p = mesh(quad, {{0, 1, 2}, {2, 3, 0}});
    ASSERT_EQ(triangulate(p, {{3, enumeration(mode)}}), 0u);
    std::vector<KtVert *> v = vertices(p);
    // Mode 2 swaps only faces of one source polygon: these came from two.
    EXPECT_EQ(has_diagonal(p, v[1], v[3]), mode == 1) << mode;
    EXPECT_EQ(has_diagonal(p, v[0], v[2]), mode == 2) << mode;
    for (KtPolygon *t : polygons(p)) EXPECT_GT(plane(p, t)[2], 0.99f) << "windings kept";
    KiPrimitiveDestroy(p);
  }
  // A swap hook set to null: the default swaps.
  KtMeshingCallBacks *c = KiMeshingCallBacksCreate();
  ASSERT_EQ(KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SWAP, nullptr), 0u);
  KtPrim *q = mesh(quad, {{0, 1, 2}, {2, 3, 0}});
  ASSERT_EQ(triangulate(q, {{3, enumeration(1)}, {4, ki::data_ptr(c)}}), 0u);
  std::vector<KtVert *> qv = vertices(q);
  EXPECT_TRUE(has_diagonal(q, qv[1], qv[3]));
  KiMeshingCallBacksDestroy(c);
  KiPrimitiveDestroy(q);
  // A quad of one source polygon swaps in mode 2 too.
  KtPrim *one = mesh({{0, 0, 0}, {2, -0.2f, 0}, {4, 0, 0}, {2, 0.2f, 0}}, {{1, 2, 3, 0}});
  ASSERT_EQ(triangulate(one, {{3, enumeration(2)}}), 0u);
  std::vector<KtVert *> v = vertices(one);
  EXPECT_TRUE(has_diagonal(one, v[1], v[3]));
  KiPrimitiveDestroy(one);
}

KtStatus refuse_swap(KtPrim *prim, KtPolygon *a, KtVertexReference *ra, KtPolygon *b, KtVertexReference *rb) {
  KiMeshingEdgeSwap(prim, a, ra, b, rb);
  return 0x40000002u;
}

TEST_F(Swaps, AfterASwapTheFourOuterEdgesAreOnTheStack) {
  // The thin quad in a ring of four triangles, so that its outer edges are interior.
  const std::vector<P3> points = {{0, 0, 0}, {2, -0.2f, 0}, {4, 0, 0}, {2, 0.2f, 0},
                                  {2, -3, 0}, {5, 0, 0},     {2, 3, 0}};
  KtPrim *p = mesh(points, {{0, 1, 2}, {2, 3, 0}, {0, 4, 1}, {1, 4, 2}, {2, 5, 3}, {3, 6, 0}});
  KtGoMesh *m = nullptr;
  ASSERT_EQ(ks_go_meshref_merge(p), 0u);
  ASSERT_EQ(ks_go_triangle_mesh_create(p, &m, true), 0u);
  ASSERT_EQ(ks_go_DCedges_initialise(m), 0u);
  std::vector<KtVert *> v = vertices(p);
  KtGoMeshEdge *diagonal = nullptr;
  for (KtGoMeshEdge *e = m->edges;;) {
    if ((e->first == v[0] && e->second == v[2]) || (e->first == v[2] && e->second == v[0])) diagonal = e;
    e = e->next;
    if (e == m->edges) break;
  }
  ASSERT_NE(diagonal, nullptr);
  ASSERT_EQ(ks_go_push_edge(m, diagonal), 0u);
  // The hook's refusal ends the processing right after the pushes.
  EXPECT_EQ(process_DCedges(m, true, refuse_swap), 0x40000002u);
  EXPECT_TRUE((diagonal->first == v[1] && diagonal->second == v[3]) ||
              (diagonal->first == v[3] && diagonal->second == v[1]));
  ASSERT_EQ(m->top, 3);
  auto joins = [&](KtGoMeshEdge *e, int a, int b) {
    return (e->first == v[a] && e->second == v[b]) || (e->first == v[b] && e->second == v[a]);
  };
  int outer = 0;
  for (int i = 0; i <= m->top; ++i)
    outer += joins(m->candidates[i], 0, 1) + joins(m->candidates[i], 1, 2) + joins(m->candidates[i], 2, 3) +
             joins(m->candidates[i], 3, 0);
  EXPECT_EQ(outer, 4);
  ks_go_mesh_destroy(m);
  KiPrimitiveDestroy(p);
}

TEST_F(Swaps, NonConvexAndBentQuadsNeverSwap) {
  // Not convex: the quad 0, 3, 1, 2 is dented at 1, so the other diagonal 2-3 would
  // leave it.
  KtPrim *dart = mesh({{0, 0, 0}, {4, 0, 0}, {6, 1, 0}, {6, -1, 0}}, {{0, 1, 2}, {1, 0, 3}});
  ASSERT_EQ(triangulate(dart, {{3, enumeration(1)}}), 0u);
  std::vector<KtVert *> v = vertices(dart);
  EXPECT_TRUE(has_diagonal(dart, v[0], v[1]));
  EXPECT_FALSE(has_diagonal(dart, v[2], v[3]));
  // Bent by more than 0.1 degree along 0-2.
  const float lift = float(2 * 0.2 * std::tan(0.15 * M_PI / 180));
  KtPrim *bent = mesh({{0, 0, 0}, {2, -0.2f, 0}, {4, 0, 0}, {2, 0.2f, lift}}, {{0, 1, 2}, {2, 3, 0}});
  ASSERT_EQ(triangulate(bent, {{3, enumeration(1)}}), 0u);
  v = vertices(bent);
  EXPECT_TRUE(has_diagonal(bent, v[0], v[2]));
  KiPrimitiveDestroy(dart);
  KiPrimitiveDestroy(bent);
}

// The corners of the convex hull of random points, counter-clockwise.
std::vector<P3> hull(size_t n, std::mt19937 &random) {
  std::uniform_real_distribution<float> c(0, 1);
  std::vector<P3> p(n);
  for (P3 &x : p) x = {c(random), c(random), 0};
  std::sort(p.begin(), p.end());
  auto turn = [](const P3 &o, const P3 &a, const P3 &b) {
    return double(a[0] - o[0]) * (b[1] - o[1]) - double(a[1] - o[1]) * (b[0] - o[0]);
  };
  std::vector<P3> h(2 * n);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    while (k >= 2 && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  for (size_t i = n - 1, t = k + 1; i-- > 0;) {
    while (k >= t && turn(h[k - 2], h[k - 1], p[i]) <= 0) --k;
    h[k++] = p[i];
  }
  h.resize(k - 1);
  return h;
}

TEST_F(Swaps, SwappingEveryPairLeavesNoCornerInATrianglesCircle) {
  std::mt19937 random(54);
  int checked = 0;
  for (int round = 0; round < 30; ++round) {
    const std::vector<P3> h = hull(40 + size_t(round) * 10, random);
    std::vector<KtNat32> ring(h.size());
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = KtNat32(i);
    KtPrim *p = mesh(h, {ring});
    ASSERT_EQ(triangulate(p, {{3, enumeration(1)}}), 0u);
    ASSERT_EQ(polygons(p).size(), h.size() - 2);
    for (KtPolygon *t : polygons(p)) {
      const std::vector<KtVert *> c = corners(p, t);
      const P3 a = position(p, c[0]), b = position(p, c[1]), d = position(p, c[2]);
      for (KtVert *x : vertices(p)) {
        if (x == c[0] || x == c[1] || x == c[2]) continue;
        const P3 q = position(p, x);
        // The in-circle determinant, against its scale: near-cocircular cases are passed.
        double m[3][3];
        for (int k = 0; k < 3; ++k) {
          const P3 &s = k == 0 ? a : k == 1 ? b : d;
          const double dx = double(s[0]) - q[0], dy = double(s[1]) - q[1];
          m[k][0] = dx, m[k][1] = dy, m[k][2] = dx * dx + dy * dy;
        }
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (std::fabs(det) < 1e-5) continue;
        ++checked;
        EXPECT_LT(det, 0) << "a corner inside a triangle's circle, round " << round;
      }
    }
    KiPrimitiveDestroy(p);
  }
  EXPECT_GT(checked, 1000);
}

TEST_F(Swaps, PreSplittingCutsLongEdgesIntoEqualPieces) {
  struct {
    float length;
    size_t pieces;
  } cases[] = {{2.5f, 3}, {1.0000005f, 2}, {0.9f, 1}};
  for (auto c : cases) {
    // A thin triangle: its long edge on the x axis, its short ones under the limit
    // but for the one that reaches back.
    KtPrim *p = mesh({{0, 0, 0}, {c.length, 0, 0}, {c.length, 0.5f, 0}}, {{0, 1, 2}});
    ASSERT_EQ(triangulate(p, {{2, ki::data_bool(1)}, {1, ki::data_double(1)}}), 0u);
    std::vector<float> on_axis;
    for (KtVert *v : vertices(p))
      if (position(p, v)[1] == 0) on_axis.push_back(position(p, v)[0]);
    std::sort(on_axis.begin(), on_axis.end());
    ASSERT_EQ(on_axis.size(), c.pieces + 1) << c.length;
    for (size_t i = 1; i < on_axis.size(); ++i)
      EXPECT_NEAR(on_axis[i] - on_axis[i - 1], c.length / float(c.pieces), 1e-5) << c.length;
    double area = 0;
    for (KtPolygon *t : polygons(p)) {
      const std::vector<KtVert *> k = corners(p, t);
      ASSERT_EQ(k.size(), 3u);
      const P3 a = area2(p, k[0], k[1], k[2]);
      EXPECT_GT(a[2], 0);
      area += a[2] / 2;
    }
    EXPECT_NEAR(area, c.length * 0.25, 1e-5);
    KiPrimitiveDestroy(p);
  }
}

// The first edge split, by its two end points.
KtVert *g_split_from = nullptr, *g_split_to = nullptr;
KtVert *note_first_split(KtPrim *, KtPolygon *, KtVertexReference *r, KtPolygon *, KtVertexReference *, KtDouble) {
  g_split_from = static_cast<KtVert *>(r->datum);
  g_split_to = static_cast<KtVert *>(r->next->datum);
  return nullptr;  // and stop there
}

TEST_F(Swaps, OfEdgesAlmostAsLongTheFirstMetIsSplit) {
  // Two triangles whose long sides differ by 0.05 %: the first of them in the edge ring wins.
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {0.5f, 0.1f, 0}, {0, 1, 0}, {1.0005f, 1, 0}, {0.5f, 1.1f, 0}},
                   {{0, 1, 2}, {3, 4, 5}});
  KtMeshingCallBacks *c = KiMeshingCallBacksCreate();
  KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SPLIT, ki::as_func(note_first_split));
  KtMeshingRefinement *r = refinement({{4, ki::data_ptr(c)}, {1, ki::data_double(0.5)}, {5, enumeration(2)}});
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, r), 0u);
  // The edge the rule picks, found by walking the mesh the triangulation builds.
  ASSERT_EQ(ks_go_meshref_merge(p), 0u);
  KtPrim *twin = KiPrimitiveCopy(p, nullptr);
  KtGoMesh *m = nullptr;
  ASSERT_EQ(ks_go_triangle_mesh_create(twin, &m, true), 0u);
  std::vector<KtVert *> tv = vertices(twin), pv = vertices(p);
  KtGoMeshEdge *best = m->edges;
  for (KtGoMeshEdge *e = best->next; e != m->edges; e = e->next)
    if (e->left && e->length > best->length * 1.001) best = e;
  const auto index = [&](KtVert *x) { return std::find(tv.begin(), tv.end(), x) - tv.begin(); };
  const long from = index(best->first), to = index(best->second);
  ks_go_mesh_destroy(m);
  KiPrimitiveDestroy(twin);
  EXPECT_EQ(KiPrimitiveTriangulate(p, KI_TRIANGULATE_BY_REFINEMENT), 0x40000002u);
  ASSERT_NE(g_split_from, nullptr);
  EXPECT_EQ(g_split_from, pv[size_t(from)]);
  EXPECT_EQ(g_split_to, pv[size_t(to)]);
  const float dx = position(p, g_split_to)[0] - position(p, g_split_from)[0];
  const float dy = position(p, g_split_to)[1] - position(p, g_split_from)[1];
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 1.0, 1e-3) << "one of the two long sides";
  EXPECT_EQ(position(p, g_split_from)[1], position(p, g_split_to)[1]);
  KiMeshingRefinementDestroy(r);
  KiMeshingCallBacksDestroy(c);
  KiPrimitiveDestroy(p);
}

TEST_F(Swaps, RefinementsReachTheirCountOrEdgeLength) {
  for (KtNat32 swap : {0u, 1u}) {
    KtPrim *p = grid(2, 1);
    ASSERT_EQ(triangulate(p, {{5, enumeration(1)}, {0, ki::data_nat32(37)}, {3, enumeration(swap)}}), 0u);
    EXPECT_GE(polygons(p).size(), 37u);
    EXPECT_LE(polygons(p).size(), 38u) << "each split adds two triangles";
    KiPrimitiveDestroy(p);

    KtPrim *q = grid(2, 1);
    ASSERT_EQ(triangulate(q, {{5, enumeration(2)}, {1, ki::data_double(0.3)}, {3, enumeration(swap)}}), 0u);
    double area = 0, longest = 0;
    for (KtPolygon *t : polygons(q)) {
      const std::vector<KtVert *> c = corners(q, t);
      ASSERT_EQ(c.size(), 3u);
      for (int k = 0; k < 3; ++k) {
        const P3 d = sub(position(q, c[k]), position(q, c[(k + 1) % 3]));
        longest = std::max(longest, std::sqrt(dot(d, d)));
      }
      const P3 a = area2(q, c[0], c[1], c[2]);
      EXPECT_GT(a[2], 0);
      area += a[2] / 2;
    }
    EXPECT_LE(longest, 0.3 + 1e-6) << swap;
    EXPECT_NEAR(area, 2.0, 1e-4);
    KiPrimitiveDestroy(q);
  }
}

}  // namespace
