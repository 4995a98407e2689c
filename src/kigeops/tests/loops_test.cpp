// Edge loops of primitives about to be cut: building them from the winged edges
// (slits, zero-length edges, bridges, touching loops, classification), and turning
// them back into polygons with holes bridged.

#include <algorithm>
#include <cmath>

#include "go_loops.hpp"
#include "go_prim_test.h"
#include "ki_fault.hpp"
#include "kixform.h"

namespace {

using namespace goprim;

struct Loops : KernelTest {
  // Contents and loops; the primitive's offsets table.
  const GoOffsets *prepare(KtPrim *p) {
    EXPECT_EQ(ks_go_init_contents(p), 0u);
    EXPECT_EQ(ks_go_prim_create_loops(p), 0u);
    return ks_go_get_offsets(p);
  }
  static std::vector<go::Loop *> loops(KtPolygon *poly, const GoOffsets *o) {
    std::vector<go::Loop *> out;
    go::Loop *first = go::loops_of(poly, o);
    for (go::Loop *l = first; l;) {
      out.push_back(l);
      l = l->next;
      if (l == first || out.size() > 1000) break;
    }
    return out;
  }
  static std::vector<go::Eloop *> nodes(go::Loop *l) {
    std::vector<go::Eloop *> out;
    for (go::Eloop *n = l->ring ? l->ring->next : nullptr; n;) {
      out.push_back(n);
      if (n == l->ring || out.size() > 1000) break;
      n = n->next;
    }
    return out;
  }
  static std::vector<KtEdge *> edges(KtPrim *p, const GoOffsets *o) {
    std::vector<KtEdge *> out;
    go::for_each_edge(p, o, [&](KtEdge *e) { out.push_back(e); });
    return out;
  }
};

// A 3 x 3 square with a 1 x 1 hole, the hole joined to the corner by a slit of two
// coincident edges (their end vertices distinct).
KtPrim *slit_square() {
  return mesh({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}, {2, 1, 0},
               {1, 1, 0}},
              {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
}

TEST_F(Loops, ASlitBecomesAHoleAndItsBridgeGoesAndComesBack) {
  KtPrim *p = slit_square();
  const GoOffsets *o = prepare(p);
  KtPolygon *poly = polygons(p)[0];
  auto ls = loops(poly, o);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0]->code, go::kLoopOuter);
  EXPECT_EQ(ls[1]->code, go::kLoopHole);
  EXPECT_EQ(nodes(ls[0]).size(), 4u);
  EXPECT_EQ(nodes(ls[1]).size(), 4u);
  for (go::Eloop *n : nodes(ls[1])) EXPECT_FALSE(go::edge_flags(n->edge, o) & go::kEdgeBoundary);
  for (go::Eloop *n : nodes(ls[0])) EXPECT_TRUE(go::edge_flags(n->edge, o) & go::kEdgeBoundary);
  // The slit's two edges were merged into one bridge, and the bridge is gone.
  auto es = edges(p, o);
  EXPECT_EQ(es.size(), 8u);
  for (KtEdge *e : es) EXPECT_FALSE(go::is_bridge(go::edge_flags(e, o)));
  // The wings follow the loops.
  for (go::Loop *l : ls)
    for (go::Eloop *n : nodes(l)) EXPECT_EQ(go::edge_wings(n->edge, o)[n->flags & go::kNodeForward ? 0 : 1], n->next->edge);

  // Teardown: one ring out along a bridge, around the hole and back.
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(go::loops_of(poly, o), nullptr);
  auto ring = corners(p, poly);
  ASSERT_EQ(ring.size(), 10u);
  KtNat32 flags;
  std::memcpy(&flags, reinterpret_cast<char *>(poly) + o->poly_flags, sizeof flags);
  EXPECT_EQ(flags, 2u);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
  EXPECT_EQ(type_of(p), KI_PRIM_TYPE_POLYGON);
  EXPECT_NEAR(KiPolygonEvaluateArea(p, poly), 8.0, 1e-5) << "the ring still encloses the square less its hole";
  KtEdge *bridge = nullptr;
  for (KtEdge *e : edges(p, o))
    if (go::is_bridge(go::edge_flags(e, o))) {
      EXPECT_EQ(bridge, nullptr) << "one bridge";
      bridge = e;
    }
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(go::edge_polys(bridge, o)[0], poly);
  EXPECT_EQ(go::edge_polys(bridge, o)[1], poly);

  // Built again, the bridge separates the hole once more and is destroyed.
  ASSERT_EQ(ks_go_init_contents(p), 0u);
  ASSERT_EQ(ks_go_prim_create_loops(p), 0u);
  ls = loops(poly, o);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[1]->code, go::kLoopHole);
  for (KtEdge *e : edges(p, o)) EXPECT_FALSE(go::is_bridge(go::edge_flags(e, o)));
  EXPECT_EQ(edges(p, o).size(), 8u);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(corners(p, poly).size(), 10u);
  KiPrimitiveDestroy(p);
}

TEST_F(Loops, AZeroLengthBoundaryEdgeIsRemoved) {
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3, 4}});
  const GoOffsets *o = prepare(p);
  KtPolygon *poly = polygons(p)[0];
  auto ls = loops(poly, o);
  ASSERT_EQ(ls.size(), 1u);
  EXPECT_EQ(ls[0]->code, go::kLoopOuter);
  ASSERT_EQ(nodes(ls[0]).size(), 4u);
  EXPECT_EQ(edges(p, o).size(), 4u);
  for (go::Eloop *n : nodes(ls[0])) {
    EXPECT_NE(go::edge_start(n->edge, o), go::edge_end(n->edge, o));
    EXPECT_EQ(go::node_end(n, o), go::node_start(n->next, o)) << "the neighbours' references skip it";
  }
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(corners(p, poly).size(), 4u);
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
  KiPrimitiveDestroy(p);
}

TEST_F(Loops, DegeneratePolygonsGetNoLoopsAndAPolygonLeftWithoutThemIsALine) {
  // Corners moved onto others after the primitive is made: what is left of each
  // polygon runs there and back.
  struct Case {
    std::vector<P3> points;
    std::vector<std::pair<KtNat32, P3>> moved;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, {0, 0, 0}}}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{2, {1, 0, 0}}, {3, {0, 0, 0}}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<KtNat32> ring;
    for (size_t i = 0; i < cases[c].points.size(); ++i) ring.push_back(KtNat32(i));
    KtPrim *p = mesh(cases[c].points, {ring});
    ASSERT_NE(p, nullptr) << c;
    const auto vs = vertices(p);
    for (const auto &[i, at] : cases[c].moved)
      std::memcpy(reinterpret_cast<char *>(vs[i]) + offset(p, KI_VERT_PROPERTY_WORLD), at.data(), sizeof at);
    const GoOffsets *o = prepare(p);
    EXPECT_EQ(go::loops_of(polygons(p)[0], o), nullptr) << c;
    EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED) << c;
    ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u) << c;
    EXPECT_EQ(type_of(p), KI_PRIM_TYPE_POLY_LINE) << c;
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Loops, LoopsAlongOneLineMarkThePrimitive) {
  // The hole's lower edge lies on the outer boundary's.
  KtPrim *p = mesh({{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 0, 0}, {1, 0, 0},
                    {1, 1, 0}},
                   {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
  const GoOffsets *o = prepare(p);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED);
  EXPECT_EQ(go::loops_of(polygons(p)[0], o), nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(Loops, ACubeGivesOneOuterLoopPerFaceAndComesBackAsItWas) {
  KtPrim *p = mesh(kCubeCorners, kCubeFaces);
  std::vector<std::vector<KtVert *>> before;
  for (KtPolygon *poly : polygons(p)) before.push_back(corners(p, poly));
  const GoOffsets *o = prepare(p);
  std::vector<KtVert *> holder_starts;
  std::vector<KtEdge *> holder_edges;
  for (KtPolygon *poly : polygons(p)) {
    auto ls = loops(poly, o);
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_EQ(ls[0]->code, go::kLoopOuter);
    EXPECT_EQ(nodes(ls[0]).size(), 4u);
    holder_starts.push_back(go::node_start(ls[0]->ring, o));
    holder_edges.push_back(ls[0]->ring->edge);
  }
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  size_t i = 0;
  for (KtPolygon *poly : polygons(p)) {
    // The ring keeps its order and starts where the loop's holder, its last edge
    // entered, starts; "edges" names that edge.
    const auto ring = corners(p, poly);
    const auto &was = before[i];
    ASSERT_EQ(ring.size(), was.size());
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring[0], holder_starts[i]) << i;
    const size_t at = size_t(std::find(was.begin(), was.end(), ring[0]) - was.begin());
    ASSERT_LT(at, was.size()) << i;
    for (size_t k = 0; k < ring.size(); ++k) EXPECT_EQ(ring[k], was[(at + k) % was.size()]) << i << " " << k;
    EXPECT_EQ(go::block_word(poly, o->poly_edges), holder_edges[i]) << i;
    ++i;
  }
  EXPECT_EQ(type_of(p), KI_PRIM_TYPE_MESH);
  KiPrimitiveDestroy(p);
}

// Two holes in a 10 x 10 square: a small one in the middle, screened from every
// corner of the square by a C-shaped hole around it whose opening faces a side.
// With `bridged`, each hole is joined to the corner by a bridge an earlier teardown
// left (one edge with the polygon on both sides), else by a slit of two coincident
// edges. The small hole comes first, so its loop is the first hole to be bridged.
const std::vector<P3> kScreened = {
    {0, 0, 0},                                                            // 0 corner
    {4.5f, 5.5f, 0}, {5.5f, 5.5f, 0}, {5.5f, 4.5f, 0}, {4.5f, 4.5f, 0},  // 1-4 small hole, clockwise
    {4.5f, 5.5f, 0},                                                      // 5
    {0, 0, 0},                                                            // 6
    {2, 2, 0}, {2, 8, 0}, {8, 8, 0}, {8, 5.2f, 0}, {7, 5.2f, 0}, {7, 7, 0}, {3, 7, 0}, {3, 3, 0},
    {7, 3, 0}, {7, 4.8f, 0}, {8, 4.8f, 0}, {8, 2, 0},  // 7-18 the C, clockwise
    {2, 2, 0},                                         // 19
    {0, 0, 0},                                         // 20
    {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};              // 21-23
KtPrim *screened_holes(bool bridged = true) {
  std::vector<KtNat32> ring;
  for (KtNat32 i = 0; i < kScreened.size(); ++i) ring.push_back(i);
  if (!bridged) return mesh(kScreened, {ring});
  // The slits' second ends are their first ends again.
  for (KtNat32 &i : ring) i = i == 5 ? 1 : i == 6 || i == 20 ? 0 : i == 19 ? 7 : i;
  KtPrim *p = mesh(kScreened, {ring});
  EXPECT_EQ(ks_go_init_contents(p), 0u);
  const GoOffsets *o = ks_go_get_offsets(p);
  int bridges = 0;
  go::for_each_edge(p, o, [&](KtEdge *e) {
    KtPolygon **s = go::edge_polys(e, o);
    if (s[0] != s[1]) return;
    go::set_edge_flags(e, o, go::kEdgeMade | go::kEdgeOperators);
    ++bridges;
  });
  EXPECT_EQ(bridges, 2);
  return p;
}

// 2-D segments crossing strictly inside both.
bool cross_strictly(const P3 &a, const P3 &b, const P3 &c, const P3 &d) {
  auto side = [](const P3 &p, const P3 &q, const P3 &r) {
    return (double(q[0]) - p[0]) * (double(r[1]) - p[1]) - (double(q[1]) - p[1]) * (double(r[0]) - p[0]);
  };
  const double s1 = side(a, b, c), s2 = side(a, b, d), s3 = side(c, d, a), s4 = side(c, d, b);
  return ((s1 > 1e-6 && s2 < -1e-6) || (s1 < -1e-6 && s2 > 1e-6)) &&
         ((s3 > 1e-6 && s4 < -1e-6) || (s3 < -1e-6 && s4 > 1e-6));
}

TEST_F(Loops, AScreenedHoleIsBridgedAfterTheHoleScreeningIt) {
  KtPrim *p = screened_holes();
  const GoOffsets *o = prepare(p);
  KtPolygon *poly = polygons(p)[0];
  auto ls = loops(poly, o);
  ASSERT_EQ(ls.size(), 3u);
  EXPECT_EQ(nodes(ls[0]).size(), 4u);
  EXPECT_EQ(nodes(ls[1]).size(), 4u) << "the small hole comes first";
  EXPECT_EQ(nodes(ls[2]).size(), 12u);
  EXPECT_EQ(ls[1]->code, go::kLoopHole);
  EXPECT_EQ(ls[2]->code, go::kLoopHole);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(corners(p, poly).size(), 4u + 4u + 12u + 4u);
  EXPECT_NEAR(KiPolygonEvaluateArea(p, poly), 100.0 - 1.0 - (36.0 - 16.0 - 0.4), 1e-3);
  std::vector<KtEdge *> bridges;
  auto es = edges(p, o);
  for (KtEdge *e : es)
    if (go::is_bridge(go::edge_flags(e, o))) bridges.push_back(e);
  ASSERT_EQ(bridges.size(), 2u);
  for (KtEdge *b : bridges) {
    const P3 s = position(p, go::edge_start(b, o)), t = position(p, go::edge_end(b, o));
    for (KtEdge *e : es) {
      if (e == b) continue;
      EXPECT_FALSE(cross_strictly(s, t, position(p, go::edge_start(e, o)), position(p, go::edge_end(e, o))))
          << "a bridge from (" << s[0] << ", " << s[1] << ") to (" << t[0] << ", " << t[1] << ")";
    }
  }
  KiPrimitiveDestroy(p);
}

// A merged slit is a bridge still to be taken apart, so a build merges one slit of a
// primitive: the second hole stays on the outer loop, reached through its slit, and
// the polygon comes back from teardown with both holes.
TEST_F(Loops, ABuildMergesOneSlitOfAPrimitive) {
  KtPrim *p = screened_holes(false);
  const GoOffsets *o = prepare(p);
  KtPolygon *poly = polygons(p)[0];
  auto ls = loops(poly, o);
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0]->code, go::kLoopOuter);
  EXPECT_EQ(ls[1]->code, go::kLoopHole);
  const size_t outer = nodes(ls[0]).size(), hole = nodes(ls[1]).size();
  EXPECT_TRUE((outer == 4 + 2 + 12 && hole == 4) || (outer == 4 + 2 + 4 && hole == 12)) << outer << " " << hole;
  int slit_edges = 0;
  for (KtEdge *e : edges(p, o)) {
    EXPECT_FALSE(go::is_bridge(go::edge_flags(e, o)));
    const P3 s = position(p, go::edge_start(e, o)), t = position(p, go::edge_end(e, o));
    slit_edges += (s == P3{0, 0, 0} || t == P3{0, 0, 0}) && s[0] == s[1] && t[0] == t[1];
  }
  EXPECT_EQ(slit_edges, 2) << "the other slit's two edges stay";
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_NEAR(KiPolygonEvaluateArea(p, poly), 100.0 - 1.0 - (36.0 - 16.0 - 0.4), 1e-3);
  KiPrimitiveDestroy(p);
}

TEST_F(Loops, RunningOutOfMemoryWhileBuildingIsReported) {
  KtPrim *p = slit_square();
  ASSERT_EQ(ks_go_init_contents(p), 0u);
  kitest::DiagnosticCapture diags;
  ki::fault::arm(ki::fault::Site::free_list, 1);
  const KtStatus s = ks_go_prim_create_loops(p);
  ki::fault::disarm_all();
  EXPECT_EQ(s, 0x40000006u);
  EXPECT_TRUE(diags.has(102));
  KiPrimitiveDestroy(p);
}

TEST_F(Loops, ATeardownThatRunsOutOfMemoryKeepsTheLoopsAndCanBeRunAgain) {
  // Every allocation of the teardown in turn fails once; the loops stay for the next
  // try, and the try after the last failure makes the bridged ring.
  for (std::uint64_t nth = 1;; ++nth) {
    KtPrim *p = slit_square();
    const GoOffsets *o = prepare(p);
    KtPolygon *poly = polygons(p)[0];
    kitest::DiagnosticCapture diags;
    ki::fault::arm(ki::fault::Site::free_list, nth);
    ki::fault::arm(ki::fault::Site::allocate, nth);
    const KtStatus s = ks_go_prim_destroy_loops(p);
    const bool injected = ki::fault::injected(ki::fault::Site::free_list) + ki::fault::injected(ki::fault::Site::allocate);
    ki::fault::disarm_all();
    if (!injected) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(corners(p, poly).size(), 10u);
      KiPrimitiveDestroy(p);
      break;
    }
    EXPECT_EQ(s, 0x40000006u) << nth;
    EXPECT_TRUE(diags.has(102)) << nth;
    ASSERT_NE(go::loops_of(poly, o), nullptr) << nth;
    ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u) << nth;
    EXPECT_EQ(go::loops_of(poly, o), nullptr) << nth;
    EXPECT_EQ(corners(p, poly).size(), 10u) << nth;
    KtNat32 flags;
    std::memcpy(&flags, reinterpret_cast<char *>(poly) + o->poly_flags, sizeof flags);
    EXPECT_EQ(flags, 2u) << nth;
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES) << nth;
    KiPrimitiveDestroy(p);
    ASSERT_LT(nth, 100u);
  }
}

}  // namespace

namespace {

using namespace goprim;

// With the transforms module: a primitive with a transform is cut where it stands.
struct TransformedKernel : kitest::KernelUp {
  TransformedKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometryOperators);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

TEST(LoopsTransformed, LoopsAreBuiltWhereThePrimitiveStandsAndTornDownBackInItsOwnSpace) {
  TransformedKernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 1, &code)), 0u);
  const KtDoubleVector up{0, 0, 5};
  KtTransform t = KsTranslateTransformation(&up);
  ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
  ASSERT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
  ASSERT_EQ(ks_go_init_contents(p), 0u);
  ASSERT_EQ(ks_go_prim_create_loops(p), 0u);
  KtPolygon *poly = polygons(p)[0];
  for (KtVert *v : vertices(p)) EXPECT_FLOAT_EQ(position(p, v)[2], 5.0f);
  EXPECT_FLOAT_EQ(plane(p, poly)[3], -5.0f);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  for (KtVert *v : vertices(p)) EXPECT_NEAR(position(p, v)[2], 0.0f, 1e-6);
  EXPECT_NEAR(plane(p, poly)[3], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(plane(p, poly)[2], 1.0f);
  KiPrimitiveDestroy(p);
  KiTransformDestroy(t);
}

}  // namespace
