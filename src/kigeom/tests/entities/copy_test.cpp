// Copying primitives and their entities, and rebuilding a primitive whose entity
// layouts change.

#include <thread>

#include "mesh_test.h"

namespace {

using geomtest::GeomTest;
using namespace meshtest;

using Polys = std::array<KtPolygon *, 2>;
using Links = std::array<KtEdge *, 2>;

KtContents *cube_contents(std::initializer_list<KtNat32> more = {}) {
  std::vector<KtNat32> codes = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES,
                                KI_POLY_PROPERTY_EDGES, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COVERT};
  codes.insert(codes.end(), more);
  return KiContentsUnion(KiPrimTypeGetDefaultContents(3), static_cast<KtNat32>(codes.size()), codes.data());
}

// Every link of the primitive's entities leads to its own entities: reference
// vertices, edge references into its polygons' rings, edge polygons and links,
// polygon edges, co-vertices.
void expect_self_contained(KtPrim *p) {
  const auto vs = vertices(p);
  const auto fs = polygons(p);
  const auto es = edges(p);
  const std::set<KtVert *> vset(vs.begin(), vs.end());
  const std::set<KtPolygon *> fset(fs.begin(), fs.end());
  const std::set<KtEdge *> eset(es.begin(), es.end());
  std::set<KtGenericReference> nodes;
  for (KtPolygon *f : fs) {
    for (KtGenericReference r : refs(p, f)) {
      EXPECT_TRUE(vset.count(static_cast<KtVert *>(r->datum)));
      nodes.insert(r);
    }
    EXPECT_EQ(poly_get<KtPrim *>(p, f, KI_POLY_PROPERTY_PRIM), p);
    if (KiContentsFindOffset(p->contents, KI_POLY_PROPERTY_EDGES) >= 0) {
      EXPECT_TRUE(eset.count(poly_get<KtEdge *>(p, f, KI_POLY_PROPERTY_EDGES)));
    }
  }
  for (KtEdge *e : es) {
    EXPECT_TRUE(nodes.count(edge_get<KtGenericReference>(p, e, KI_EDGE_PROPERTY_VREFS)));
    if (KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_POLYS) >= 0) {
      for (KtPolygon *f : edge_get<Polys>(p, e, KI_EDGE_PROPERTY_POLYS)) EXPECT_TRUE(!f || fset.count(f));
    }
    if (KiContentsFindOffset(p->contents, KI_EDGE_PROPERTY_EDGES) >= 0) {
      for (KtEdge *x : edge_get<Links>(p, e, KI_EDGE_PROPERTY_EDGES)) EXPECT_TRUE(eset.count(x));
    }
  }
  if (KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_COVERT) >= 0) {
    for (KtVert *v : vs) EXPECT_TRUE(vset.count(vert_get<KtVert *>(p, v, KI_VERT_PROPERTY_COVERT)));
  }
}

struct Snapshot {
  std::vector<KtVert *> v;
  std::vector<KtPolygon *> f;
  std::vector<KtEdge *> e;
  std::vector<std::vector<KtGenericReference>> r;
  explicit Snapshot(KtPrim *p) : v(vertices(p)), f(polygons(p)), e(edges(p)) {
    for (KtPolygon *x : f) r.push_back(refs(p, x));
  }
  bool operator==(const Snapshot &o) const { return v == o.v && f == o.f && e == o.e && r == o.r; }
};

TEST_F(GeomTest, ACopiedCubeHasEntitiesOfItsOwn) {
  Mesh m = cube(cube_contents());
  ASSERT_EQ(m.build_edges(), 0u);
  ASSERT_EQ(edges(m.p).size(), 12u);
  m.p->flags |= KI_PRIM_FLAG_RETAINED;
  const Snapshot before(m.p);
  KtPrim *c = KiPrimitiveCopy(m.p, nullptr);
  m.p->flags &= ~KI_PRIM_FLAG_RETAINED;
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->flags & KI_PRIM_FLAG_RETAINED);
  EXPECT_EQ(c->flags & KI_PRIM_TYPE_MASK, 3u);
  const Snapshot copy(c);
  EXPECT_EQ(copy.v.size(), 8u);
  EXPECT_EQ(copy.f.size(), 6u);
  EXPECT_EQ(copy.e.size(), 12u);
  EXPECT_EQ(geomtest::get<KtNat32>(c, KI_PRIM_PROPERTY_NEDGES), 12u);
  for (KtVert *v : copy.v) EXPECT_EQ(std::count(before.v.begin(), before.v.end(), v), 0);
  for (KtPolygon *f : copy.f) EXPECT_EQ(std::count(before.f.begin(), before.f.end(), f), 0);
  for (KtEdge *e : copy.e) EXPECT_EQ(std::count(before.e.begin(), before.e.end(), e), 0);
  expect_self_contained(c);
  // The same geometry: positions in order, planes, edge flags.
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(vert_get<F3>(c, copy.v[i], KI_VERT_PROPERTY_WORLD), vert_get<F3>(m.p, before.v[i], KI_VERT_PROPERTY_WORLD));
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ((poly_get<std::array<float, 4>>(c, copy.f[i], KI_POLY_PROPERTY_PLANE)),
              (poly_get<std::array<float, 4>>(m.p, before.f[i], KI_POLY_PROPERTY_PLANE)));
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(edge_get<KtBitfield>(c, copy.e[i], KI_EDGE_PROPERTY_FLAGS), KI_EDGE_FLAG_SHARED);
  // The source is as it was.
  EXPECT_TRUE(Snapshot(m.p) == before);
  expect_self_contained(m.p);
  EXPECT_EQ(KiPrimitiveDestroy(c), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.p), 0u);
}

// Threads copying and destroying meshes of the same contents take their blocks
// and references from the same free lists, in runs: every copy is whole and self
// contained, and what they took all goes back.
TEST_F(GeomTest, CopiesOnManyThreadsShareTheFreeListsSafely) {
  KtContents *c = cube_contents();
  const uint64_t before = kitest::free_list_items_in_use();
  constexpr int kThreads = 4, kRounds = 40;
  std::vector<Mesh> sources;
  for (int t = 0; t < kThreads; ++t) {
    sources.push_back(cube(c));
    ASSERT_EQ(sources.back().build_edges(), 0u);
  }
  std::vector<int> whole(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRounds; ++k) {
        KtPrim *copy = KiPrimitiveCopy(sources[t].p, nullptr);
        if (copy && vertices(copy).size() == 8 && polygons(copy).size() == 6 && edges(copy).size() == 12) ++whole[t];
        KiPrimitiveDestroy(copy);
      }
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(whole[t], kRounds) << t;
    expect_self_contained(sources[t].p);
    KiPrimitiveDestroy(sources[t].p);
  }
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

// A destroyed copy gives its blocks and reference nodes back in its own order,
// however many runs they go in: the next copy of the mesh is laid out in memory as
// the last one was (copies made and destroyed over and over keep to one order and
// do not scatter).
TEST_F(GeomTest, ACopyMadeAfterADestroyedOneTakesItsBlocksInTheSameOrder) {
  constexpr int kSide = 24;  // thousands of nodes: many runs of the release
  Mesh m(mesh_contents({}));
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) m.vertex(static_cast<float>(x), static_cast<float>(y), 0);
  for (int y = 0; y + 1 < kSide; ++y)
    for (int x = 0; x + 1 < kSide; ++x) {
      const size_t a = static_cast<size_t>(y * kSide + x);
      m.face({a, a + 1, a + kSide + 1, a + kSide});
    }
  struct Layout {
    std::vector<KtVert *> v;
    std::vector<KtPolygon *> f;
    std::vector<KtGenericReference> nodes;
  };
  auto layout_of = [](KtPrim *c) {
    Layout l{vertices(c), polygons(c), {}};
    for (KtPolygon *f : l.f)
      for (KtGenericReference n : refs(c, f)) l.nodes.push_back(n);
    return l;
  };
  KtPrim *first = KiPrimitiveCopy(m.p, nullptr);
  ASSERT_NE(first, nullptr);
  const Layout was = layout_of(first);
  ASSERT_EQ(was.nodes.size(), 4u * (kSide - 1) * (kSide - 1));
  ASSERT_EQ(KiPrimitiveDestroy(first), 0u);
  KtPrim *second = KiPrimitiveCopy(m.p, nullptr);
  ASSERT_NE(second, nullptr);
  const Layout now = layout_of(second);
  EXPECT_EQ(now.v, was.v);
  EXPECT_EQ(now.f, was.f);
  EXPECT_EQ(now.nodes, was.nodes);
  EXPECT_EQ(KiPrimitiveDestroy(second), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.p), 0u);
}

TEST_F(GeomTest, CopyingIntoOtherContentsAddsAndDropsProperties) {
  const KtNat32 without_covert[] = {KI_VERT_PROPERTY_COVERT};
  Mesh m = cube(KiContentsSubtract(cube_contents(), 1, without_covert));
  ASSERT_EQ(m.build_edges(), 0u);
  // Into contents without normals and with co-vertices: each vertex is its own.
  const KtNat32 normal = KI_VERT_PROPERTY_NORMAL, covert = KI_VERT_PROPERTY_COVERT;
  KtContents *to = KiContentsUnion(KiContentsSubtract(m.p->contents, 1, &normal), 1, &covert);
  KtPrim *c = KiPrimitiveCopy(m.p, to);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->contents, to);
  for (KtVert *v : vertices(c)) EXPECT_EQ(vert_get<KtVert *>(c, v, KI_VERT_PROPERTY_COVERT), v);
  EXPECT_LT(KiContentsFindOffset(c->contents, normal), 0);
  expect_self_contained(c);
  KiPrimitiveDestroy(c);
  // Into contents without edges: no edges, and no mark of them.
  const KtNat32 no_edges[] = {KI_PRIM_PROPERTY_EDGES};
  c = KiPrimitiveCopy(m.p, KiContentsSubtract(m.p->contents, 1, no_edges));
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->flags & KI_PRIM_FLAG_EDGES);
  EXPECT_EQ(polygons(c).size(), 6u);
  KiPrimitiveDestroy(c);
  // Co-vertices of split copies follow to the copies.
  Mesh s(cube_contents());
  s.vertex(0, 0, 0), s.vertex(1, 0, 0), s.vertex(0, 1, 0);
  s.copy_of(0);
  s.face({0, 1, 2});
  s.face({3, 2, 1});
  c = KiPrimitiveCopy(s.p, nullptr);
  ASSERT_NE(c, nullptr);
  const auto cv = vertices(c);
  ASSERT_EQ(cv.size(), 4u);
  EXPECT_EQ(vert_get<KtVert *>(c, cv[3], KI_VERT_PROPERTY_COVERT), cv[0]);
  KiPrimitiveDestroy(c);
  KiPrimitiveDestroy(s.p);
  KiPrimitiveDestroy(m.p);
  EXPECT_EQ(KiPrimitiveCopy(nullptr, nullptr), nullptr);
}

TEST_F(GeomTest, ChangingAVertexLayoutRebuildsAMeshWithEdgesInPlace) {
  Mesh m = cube(cube_contents());
  ASSERT_EQ(m.build_edges(), 0u);
  const Snapshot before(m.p);
  KtPrim *const p = m.p;
  // A property the vertices lack: the vertices move, polygons and edges stay.
  KtVert *third = before.v[2];
  ASSERT_EQ(vert_set(p, third, KI_VERT_PROPERTY_TEXCOORDS, std::array<float, 2>{0.5f, 0.25f}), 0u);
  const Snapshot after(p);
  ASSERT_EQ(after.v.size(), 8u);
  EXPECT_EQ(after.f, before.f);
  EXPECT_EQ(after.e, before.e);
  EXPECT_EQ((vert_get<std::array<float, 2>>(p, after.v[2], KI_VERT_PROPERTY_TEXCOORDS)), (std::array<float, 2>{0.5f, 0.25f}));
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ(vert_get<F3>(p, after.v[i], KI_VERT_PROPERTY_WORLD), (F3{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)}));
  expect_self_contained(p);
  // A property the polygons lack: polygons move and the edges follow them.
  ASSERT_EQ(poly_set(p, after.f[0], KI_POLY_PROPERTY_AREA, 1.0f), 0u);
  const Snapshot moved(p);
  EXPECT_EQ(moved.v, after.v);
  EXPECT_EQ(moved.e, after.e);
  ASSERT_EQ(moved.f.size(), 6u);
  EXPECT_FLOAT_EQ(poly_get<float>(p, moved.f[0], KI_POLY_PROPERTY_AREA), 1.0f);
  expect_self_contained(p);
  for (KtPolygon *f : moved.f) EXPECT_EQ(edges_around(p, f).size(), 4u);
  // And an edge property: everything of the edges follows.
  ASSERT_EQ(edge_set(p, moved.e[0], KI_EDGE_PROPERTY_LENGTH, 1.0f), 0u);
  const Snapshot last(p);
  EXPECT_EQ(last.e.size(), 12u);
  EXPECT_EQ(edge_get<float>(p, last.e[0], KI_EDGE_PROPERTY_LENGTH), 1.0f);
  expect_self_contained(p);
  for (KtPolygon *f : last.f) EXPECT_EQ(edges_around(p, f).size(), 4u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, AVertexInNoRingMovesOnItsOwnWhenThePrimitiveIsRebuilt) {
  Mesh m = cube(cube_contents());
  KtVert *lone = KiVertexCreate(m.p);  // in no ring
  vert_set(m.p, lone, KI_VERT_PROPERTY_WORLD, F3{7, 8, 9});
  m.p->flags |= KI_PRIM_FLAG_RETAINED;
  ASSERT_EQ(vert_set(m.p, lone, KI_VERT_PROPERTY_COLOUR, F3{1, 0, 0}), 0u);
  EXPECT_TRUE(m.p->flags & KI_PRIM_FLAG_RETAINED);  // the block still holds its retained list
  m.p->flags &= ~KI_PRIM_FLAG_RETAINED;
  EXPECT_GE(KiContentsFindOffset(m.p->contents, KI_VERT_PROPERTY_COLOUR), 0);
  const auto vs = vertices(m.p);
  ASSERT_EQ(vs.size(), 8u);
  for (KtVert *v : vs) EXPECT_EQ(vert_get<F3>(m.p, v, KI_VERT_PROPERTY_COLOUR), (F3{0, 0, 0}));
  expect_self_contained(m.p);
  EXPECT_EQ(KiPrimitiveDestroy(m.p), 0u);
}

TEST_F(GeomTest, ClippedOutlinesAreNotCopiedAndGoWithTheirPolygons) {
  // A polygon with a clipped outline of a ring vertex and a vertex made by clipping
  // (in no ring).
  for (bool rebuild : {false, true}) {
    Mesh m = cube(cube_contents());
    KtVert *cut = KiVertexCreate(m.p);
    vert_set(m.p, cut, KI_VERT_PROPERTY_WORLD, F3{0.5f, 0, 0});
    KtVertexReference *clip = KiVertexReferenceAppend(KiVertexReferenceCreate(m.v[0]), KiVertexReferenceCreate(cut));
    ASSERT_EQ(poly_set(m.p, m.f[0], KI_POLY_PROPERTY_VREFSCLIP, clip), 0u);
    if (rebuild) {
      // The vertices move; the old polygons' clipped outline goes with the old vertices.
      ASSERT_EQ(vert_set(m.p, m.v[1], KI_VERT_PROPERTY_TEXCOORDS, std::array<float, 2>{1, 1}), 0u);
      for (KtPolygon *f : polygons(m.p)) EXPECT_EQ(poly_get<KtGenericReference>(m.p, f, KI_POLY_PROPERTY_VREFSCLIP), nullptr);
      expect_self_contained(m.p);
    } else {
      KtPrim *c = KiPrimitiveCopy(m.p, nullptr);
      ASSERT_NE(c, nullptr);
      for (KtPolygon *f : polygons(c)) EXPECT_EQ(poly_get<KtGenericReference>(c, f, KI_POLY_PROPERTY_VREFSCLIP), nullptr);
      EXPECT_EQ(poly_get<KtGenericReference>(m.p, m.f[0], KI_POLY_PROPERTY_VREFSCLIP), clip);
      EXPECT_EQ(KiPrimitiveDestroy(c), 0u);
    }
    EXPECT_EQ(KiPrimitiveDestroy(m.p), 0u);
  }
}

TEST_F(GeomTest, CopiedVerticesAndEdgesStayOutOfTheRings) {
  Mesh m = cube(cube_contents());
  KtVert *v = KiVertexCopy(m.p, m.v[0]);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vert_get<KtVert *>(m.p, v, KI_VERT_PROPERTY_COVERT), m.v[0]);
  EXPECT_EQ(vertices(m.p).size(), 8u);
  KiVertexDestroy(m.p, v);
  KiPrimitiveDestroy(m.p);
}

}  // namespace
