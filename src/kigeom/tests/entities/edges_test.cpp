// Mesh edges: building, sharing, seams, the open-edge tables, updating, and the
// edge calls.

#include <map>

#include "mesh_test.h"

namespace {

using geomtest::GeomTest;
using namespace meshtest;

using Polys = std::array<KtPolygon *, 2>;

// Mesh contents with full edges: polygons on both sides, the links around each
// polygon, and the polygons' first edges.
KtContents *edge_contents(std::initializer_list<KtNat32> more = {}) {
  std::vector<KtNat32> codes = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES,
                                KI_POLY_PROPERTY_EDGES};
  codes.insert(codes.end(), more);
  return KiContentsUnion(KiPrimTypeGetDefaultContents(3), static_cast<KtNat32>(codes.size()), codes.data());
}

KtBitfield flags_of(KtPrim *p, KtEdge *e) { return edge_get<KtBitfield>(p, e, KI_EDGE_PROPERTY_FLAGS); }
Polys polys_of(KtPrim *p, KtEdge *e) { return edge_get<Polys>(p, e, KI_EDGE_PROPERTY_POLYS); }
std::pair<KtVert *, KtVert *> ends_of(KtPrim *p, KtEdge *e) {
  auto *r = edge_get<KtGenericReference>(p, e, KI_EDGE_PROPERTY_VREFS);
  return {static_cast<KtVert *>(r->datum), static_cast<KtVert *>(r->next->datum)};
}

// Two triangles sharing the edge 1-2: (0, 1, 2) and (2, 1, 3).
Mesh two_triangles(KtContents *c) {
  Mesh m(c);
  m.vertex(0, 0, 0), m.vertex(1, 0, 0), m.vertex(0, 1, 0), m.vertex(1, 1, 0);
  m.face({0, 1, 2});
  m.face({2, 1, 3});
  return m;
}

TEST_F(GeomTest, TwoTrianglesShareOneEdgeAndHaveFourOnTheBorder) {
  Mesh m = two_triangles(edge_contents());
  ASSERT_EQ(m.build_edges(), 0u);
  EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_EDGES);
  const auto ring = edges(m.p);
  ASSERT_EQ(ring.size(), 5u);
  EXPECT_EQ(geomtest::get<KtNat32>(m.p, KI_PRIM_PROPERTY_NEDGES), 5u);
  int shared = 0, border = 0;
  for (KtEdge *e : ring) {
    const Polys ps = polys_of(m.p, e);
    if (flags_of(m.p, e) == KI_EDGE_FLAG_SHARED) {
      ++shared;
      EXPECT_EQ(ps, (Polys{m.f[0], m.f[1]}));  // side 0 made it, side 1 met it
      const auto [a, b] = ends_of(m.p, e);
      EXPECT_EQ(a, m.v[1]);
      EXPECT_EQ(b, m.v[2]);
    } else {
      EXPECT_EQ(flags_of(m.p, e), KI_EDGE_FLAG_BOUNDARY);
      EXPECT_EQ(ps[1], nullptr);
      ++border;
    }
  }
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(border, 4);
  // Completed edges come first in the ring (its designated edge is its last).
  EXPECT_EQ(flags_of(m.p, ring[1]), KI_EDGE_FLAG_SHARED);
  // Around each triangle its three edges, the shared one on the side of that triangle.
  for (KtPolygon *f : m.f) {
    const auto around = edges_around(m.p, f);
    ASSERT_EQ(around.size(), 3u);
    const auto corners = refs(m.p, f);
    for (size_t i = 0; i < 3; ++i) {
      const auto [a, b] = ends_of(m.p, around[i]);
      const std::set<KtVert *> got{a, b},
          want{static_cast<KtVert *>(corners[i]->datum), static_cast<KtVert *>(corners[(i + 1) % 3]->datum)};
      EXPECT_EQ(got, want) << i;
    }
  }
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, EdgeBuildingLeavesTheVerticesAsTheyWere) {
  // The open-edge tables are kept aside: every vertex value, screen positions
  // included, and the vertex ring are the same after building.
  Mesh m = two_triangles(edge_contents({KI_VERT_PROPERTY_SCREEN, KI_VERT_PROPERTY_COLOUR, KI_VERT_PROPERTY_NORMAL}));
  const KtNat32 size = m.p->contents->layout[pg::kVert]->entity_size;
  for (size_t i = 0; i < m.v.size(); ++i) {
    const float k = static_cast<float>(i);
    vert_set(m.p, m.v[i], KI_VERT_PROPERTY_SCREEN, std::array<float, 4>{k, k + 1, k + 2, k + 3});
    vert_set(m.p, m.v[i], KI_VERT_PROPERTY_COLOUR, F3{k, -k, 2 * k});
  }
  std::vector<std::vector<unsigned char>> before;
  for (KtVert *v : m.v) before.emplace_back(reinterpret_cast<unsigned char *>(v), reinterpret_cast<unsigned char *>(v) + size);
  ASSERT_EQ(m.build_edges(), 0u);
  for (size_t i = 0; i < m.v.size(); ++i)
    EXPECT_EQ(std::memcmp(before[i].data(), m.v[i], size), 0) << i;
  EXPECT_EQ(vertices(m.p), m.v);
  KiPrimitiveDestroy(m.p);
}

// What the create call-back of a declared edge property finds of the vertex
// ring while edges are being built: the ring as the primitive holds it.
struct RingProbe {
  std::vector<KtVert *> expected;
  int calls = 0, intact = 0;
} g_probe;

KtStatus probe_vertex_ring(KtPrim *p, void *, KtNat32, KtNat32) {
  ++g_probe.calls;
  std::vector<KtVert *> seen;
  KtVert *head = geomtest::get<KtVert *>(p, KI_PRIM_PROPERTY_VERTS), *v = head;
  while (v && seen.size() <= g_probe.expected.size()) {
    seen.push_back(v);
    v = vert_get<KtVert *>(p, v, KI_VERT_PROPERTY_NEXT);
    if (v == head) break;
  }
  if (seen == g_probe.expected) ++g_probe.intact;
  return 0;
}

TEST_F(GeomTest, EdgeCallBacksSeeTheVertexRingIntact) {
  const KtNat32 probe = KiEdgeDeclareProperty("kigeom:ringprobe", KI_TYPE_NAT32, 1);
  ASSERT_NE(probe, 0u);
  ASSERT_EQ(KiPropertySetCallBack(probe, KI_PROPERTY_CB_GROUP(KI_ENTITY_EDGE, KI_PROPERTY_CB_CREATE),
                                  ki::as_func(probe_vertex_ring)),
            0u);
  Mesh m = cube(edge_contents({probe}));
  g_probe = RingProbe{};
  g_probe.expected = m.v;
  ASSERT_EQ(m.build_edges(), 0u);
  EXPECT_EQ(g_probe.calls, 12);
  EXPECT_EQ(g_probe.intact, g_probe.calls);
  EXPECT_EQ(vertices(m.p), m.v);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, SplitVerticesMeetAcrossASeamOfTheirNormals) {
  struct Case {
    F3 split_normal;
    KtBitfield shared_flag;
  };
  // The split copies' normals against the canonical (0, 0, 1): opposite, or within
  // the tolerance of 1e-4.
  for (const Case &c : {Case{{0, 0, -1}, KI_EDGE_FLAG_SEAM}, Case{{0.001f, 0, 0.9999995f}, KI_EDGE_FLAG_SHARED}}) {
    Mesh m(edge_contents({KI_VERT_PROPERTY_COVERT, KI_VERT_PROPERTY_NORMAL}));
    m.vertex(0, 0, 0), m.vertex(1, 0, 0), m.vertex(0, 1, 0), m.vertex(1, 1, 0);
    m.copy_of(1), m.copy_of(2);  // 4, 5: the second triangle's own corners
    m.set_normal(4, c.split_normal);
    m.set_normal(5, c.split_normal);
    m.face({0, 1, 2});
    m.face({5, 4, 3});
    ASSERT_EQ(m.build_edges(), 0u);
    const auto ring = edges(m.p);
    ASSERT_EQ(ring.size(), 5u);
    int met = 0;
    for (KtEdge *e : ring) {
      if (polys_of(m.p, e)[1]) {
        ++met;
        EXPECT_EQ(flags_of(m.p, e), c.shared_flag);
      }
    }
    EXPECT_EQ(met, 1);
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, EdgesWithoutPolygonsTellSharedFromSelfShared) {
  // A layout without edge `polys`: the builder's edges. A ring that runs along one
  // edge twice (a bridge) shares it with itself.
  Mesh m(mesh_contents({KI_PRIM_PROPERTY_EDGES}));
  m.vertex(0, 0, 0), m.vertex(1, 0, 0), m.vertex(0, 1, 0), m.vertex(1, 1, 0), m.vertex(2, 0, 0);
  m.vertex(2.5f, 0.5f, 0);
  m.face({0, 1, 2});
  m.face({2, 1, 3});
  m.face({3, 1, 4, 5, 4});  // runs 4 -> 5 and back
  ASSERT_EQ(m.build_edges(), 0u);
  std::map<KtBitfield, int> count;
  for (KtEdge *e : edges(m.p)) ++count[flags_of(m.p, e)];
  EXPECT_EQ(count[KI_EDGE_FLAG_SHARED], 2);    // 1-2, and 1-3 (second triangle and the third polygon)
  EXPECT_EQ(count[KI_EDGE_FLAG_SELF], 1);      // 4-5
  EXPECT_EQ(count[KI_EDGE_FLAG_BOUNDARY], 5);  // 0-1, 2-0, 3-2, 1-4, 4-3
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, MoreThanThreeOpenEdgesOnAVertexGoToItsOverflowList) {
  // Five triangles meeting only at vertex 0: five edges from 0 open at once (three
  // slots, two overflow nodes); then a triangle that closes the first of them, whose
  // slot is refilled from the overflow list.
  Mesh m(edge_contents());
  m.vertex(0, 0, 0);
  for (int i = 0; i < 10; ++i) m.vertex(static_cast<float>(i + 1), static_cast<float>(i % 2), 0);
  for (size_t t = 0; t < 5; ++t) m.face({0, 1 + 2 * t, 2 + 2 * t});
  m.face({1, 0, 4});  // meets 0 -> 1 and 4 -> 0 from their other sides
  ASSERT_EQ(m.build_edges(), 0u);
  const auto ring = edges(m.p);  // from the designated (last) edge
  ASSERT_EQ(ring.size(), 16u);   // 15 + 1 made by the last triangle
  // The completed edges come first, in the order they were completed.
  ASSERT_EQ(flags_of(m.p, ring[1]), KI_EDGE_FLAG_SHARED);
  EXPECT_EQ(ends_of(m.p, ring[1]), std::make_pair(m.v[0], m.v[1]));
  ASSERT_EQ(flags_of(m.p, ring[2]), KI_EDGE_FLAG_SHARED);
  EXPECT_EQ(ends_of(m.p, ring[2]), std::make_pair(m.v[4], m.v[0]));
  // Then the open edges in vertex order: vertex 0's slots (to 3 and 5, and to 9,
  // moved up from the overflow list, newest first, when the edge to 1 left), then
  // what is left of its overflow list (to 7).
  std::vector<KtVert *> from0;
  for (size_t i = 3; i < ring.size(); ++i) {
    EXPECT_EQ(flags_of(m.p, ring[i]), KI_EDGE_FLAG_BOUNDARY);
    const auto [a, b] = ends_of(m.p, ring[i]);
    if (a == m.v[0]) from0.push_back(b);
  }
  EXPECT_EQ(from0, (std::vector<KtVert *>{m.v[3], m.v[5], m.v[9], m.v[7]}));
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, PolyLinesGetAnEdgePerSegment) {
  for (bool open : {false, true}) {
    KtNat32 type = KI_PRIM_TYPE_POLY_LINE | (open ? KI_PRIM_FLAG_OPEN : 0);
    const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS};
    Mesh m(KiContentsUnion(KiPrimTypeGetDefaultContents(5), 2, codes), type);
    for (int i = 0; i < 5; ++i) m.vertex(static_cast<float>(i), static_cast<float>(i * i), 0);
    KtPolygon *line = KiPolygonCreate(m.p);
    KtVertexReference *ring = nullptr;
    for (KtVert *v : m.v) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));
    poly_set(m.p, line, KI_POLY_PROPERTY_VREFS, ring->next);
    geomtest::set(m.p, KI_PRIM_PROPERTY_POLYS, line);
    ASSERT_EQ(m.build_edges(), 0u);
    EXPECT_EQ(edges(m.p).size(), open ? 4u : 5u);
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, EdgesAreBuiltWhenTheContentsGainThem) {
  Mesh m = two_triangles(KiPrimTypeGetDefaultContents(3));
  EXPECT_EQ(geomtest::get<KtEdge *>(m.p, KI_PRIM_PROPERTY_EDGES), nullptr);
  const KtNat32 code = KI_PRIM_PROPERTY_EDGES;
  ASSERT_EQ(KiPrimitiveSetContents(m.p, KiContentsUnion(m.p->contents, 1, &code)), 0u);
  EXPECT_EQ(edges(m.p).size(), 5u);
  EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_EDGES);
  // A primitive without vertices has none to build.
  KtPrim *empty = KiPrimitiveCreate(edge_contents(), 3);
  EXPECT_EQ(KiPrimitiveResetProperty(empty, KI_PRIM_PROPERTY_EDGES), 2u);
  KtEdge *last = nullptr;
  EXPECT_EQ(ks_pg_prim_create_edge(empty, &last), 2u);
  EXPECT_EQ(last, nullptr);
  KiPrimitiveDestroy(empty);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, EdgesWhosePolygonLinksWereClearedAreReconnected) {
  // Reversed polygons (as under a reflecting transform): each edge starts at the
  // other end, its polygons cleared and its links its own; the update rebuilds them.
  Mesh m = two_triangles(edge_contents());
  ASSERT_EQ(m.build_edges(), 0u);
  const auto before = edges(m.p);
  for (KtEdge *e : before) {
    auto *r = edge_get<KtGenericReference>(m.p, e, KI_EDGE_PROPERTY_VREFS);
    edge_set(m.p, e, KI_EDGE_PROPERTY_VREFS, r->next);
    edge_set(m.p, e, KI_EDGE_PROPERTY_POLYS, Polys{nullptr, nullptr});
    edge_set(m.p, e, KI_EDGE_PROPERTY_EDGES, std::array<KtEdge *, 2>{e, e});
  }
  for (KtPolygon *f : m.f) ks_pg_reverse_vref_list(poly_get<KtGenericReference>(m.p, f, KI_POLY_PROPERTY_VREFS));
  EXPECT_EQ(ks_pg_prim_update_edge(m.p), 0u);
  const auto after = edges(m.p);
  EXPECT_EQ(std::set<KtEdge *>(after.begin(), after.end()), std::set<KtEdge *>(before.begin(), before.end()));
  int shared = 0;
  for (KtEdge *e : after) {
    const Polys ps = polys_of(m.p, e);
    EXPECT_NE(ps[0], nullptr);
    if (ps[1]) ++shared;
  }
  EXPECT_EQ(shared, 1);
  for (KtPolygon *f : m.f) EXPECT_EQ(edges_around(m.p, f).size(), 3u);
  // Edges that still have polygons are left alone.
  EXPECT_EQ(ks_pg_prim_update_edge(m.p), 0u);
  EXPECT_EQ(edges(m.p), after);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, TheEdgeCalls) {
  KtPrim *p = KiPrimitiveCreate(edge_contents({KI_EDGE_PROPERTY_LENGTH}), 3);
  KtEdge *e = KiEdgeCreate(p);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(polys_of(p, e), (Polys{nullptr, nullptr}));
  EXPECT_EQ((edge_get<std::array<KtEdge *, 2>>(p, e, KI_EDGE_PROPERTY_EDGES)), (std::array<KtEdge *, 2>{e, e}));
  EXPECT_EQ(edge_set(p, e, KI_EDGE_PROPERTY_LENGTH, 2.5f), 0u);
  EXPECT_EQ(edge_get<float>(p, e, KI_EDGE_PROPERTY_LENGTH), 2.5f);
  // An edge's own one-node reference: its copy gets a node of its own.
  KtVert *v = KiVertexCreate(p);
  edge_set(p, e, KI_EDGE_PROPERTY_VREFS, KiVertexReferenceCreate(v));
  KtEdge *c = KiEdgeCopy(p, e);
  ASSERT_NE(c, nullptr);
  auto *rc = edge_get<KtGenericReference>(p, c, KI_EDGE_PROPERTY_VREFS);
  EXPECT_NE(rc, edge_get<KtGenericReference>(p, e, KI_EDGE_PROPERTY_VREFS));
  EXPECT_EQ(rc->datum, v);
  EXPECT_EQ(edge_get<float>(p, c, KI_EDGE_PROPERTY_LENGTH), 2.5f);
  // Edge reference rings: without the flag the edges stay.
  KtEdgeReference *refs = KiEdgeReferenceCreate(e);
  EXPECT_EQ(KiEdgeReferenceGetEdge(refs), e);
  EXPECT_EQ(KiEdgeReferenceGetNext(refs), refs);
  EXPECT_EQ(KiEdgeReferenceDestroy(p, refs, 0), 0u);
  EXPECT_EQ(edge_get<float>(p, e, KI_EDGE_PROPERTY_LENGTH), 2.5f);
  EXPECT_EQ(KiEdgeReferenceDestroy(p, KiEdgeReferenceCreate(c), 1), 0u);
  _data d = ki::data_none();
  EXPECT_EQ(KiEdgeGetProperty(p, e, KI_VERT_PROPERTY_WORLD, &d), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiEdgeCreate(nullptr), nullptr);
  EXPECT_EQ(KiEdgeDebug(), 0u);
  EXPECT_EQ(KiEdgeDestroy(p, e), 0u);
  KiVertexDestroy(p, v);
  KiPrimitiveDestroy(p);
}

// The buckets of the context's table, seen through its walk: bucket 0 comes first,
// newest first, so with the keys 1..n stored in order the first two keys the walk
// gives are the two largest multiples of the bucket count.
KtNat32 equivalence_buckets(PgContext *c) {
  constexpr uintptr_t kKeys = 120;
  for (uintptr_t k = 1; k <= kKeys; ++k) ks_pg_add_equivalence(reinterpret_cast<void *>(k), &c);
  void *first = nullptr, *second = nullptr;
  if (!KiHashTableGetFirst(c->equivalence, &first, nullptr) || !KiHashTableGetNext(c->equivalence, &second, nullptr))
    return 0;
  return static_cast<KtNat32>(reinterpret_cast<uintptr_t>(first) - reinterpret_cast<uintptr_t>(second));
}

TEST_F(GeomTest, TheEquivalenceTableIsSizedByItsCount) {
  PgContext *c = ks_pg_context();
  EXPECT_EQ(ks_pg_begin_equivalence(0), 0u);
  EXPECT_EQ(c->equivalence, nullptr);
  // n / 5 + 1 buckets, raised by the table to a prime of at least 5.
  for (const auto &[count, buckets] : {std::pair<KtNat32, KtNat32>{24, 5}, {35, 11}, {100, 23}}) {
    ASSERT_EQ(ks_pg_begin_equivalence(count), 0u);
    EXPECT_EQ(equivalence_buckets(c), buckets) << count;
    EXPECT_EQ(ks_pg_end_equivalence(), 0u);
  }
  EXPECT_EQ(ks_pg_begin_equivalence(24), 0u);
  ASSERT_NE(c->equivalence, nullptr);
  int a = 0, b = 0, d = 0;
  EXPECT_EQ(ks_pg_add_equivalence(&a, &b), 0u);
  EXPECT_EQ(ks_pg_add_equivalence(&a, &d), 0u);  // replaces
  EXPECT_EQ(ks_pg_find_equivalence(&a), &d);
  EXPECT_EQ(ks_pg_find_equivalence(&b), nullptr);
  EXPECT_EQ(ks_pg_find_equivalence(nullptr), nullptr);
  EXPECT_EQ(ks_pg_end_equivalence(), 0u);
  EXPECT_EQ(c->equivalence, nullptr);
}

}  // namespace
