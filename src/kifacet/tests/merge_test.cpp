// Merging the facets of many faces into one polygonal primitive: what is collected,
// what the faces keep, and what a failed merge leaves behind.

#include <map>
#include <set>

#include "fa_internal.h"
#include "facet_test.h"
#include "ki_fault.hpp"
#include "kisurf.h"
#include "memory/ss_freelist.h"

namespace {

using namespace facettest;

// A flat square patch of the given size with its corner at (x, 0, 0).
KtPrim *square_at(double x, double size = 1) {
  const KtDouble p[12] = {x, 0, 0, x + size, 0, 0, x, size, 0, x + size, size, 0};
  return KiPrimitiveCreateBiLinearPatch(0, p);
}

KtContents *with_covert() {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT};
  return KiContentsUnion(KiContentsGetDefault(), 1, codes);
}

KtVert *covert_of(KtPrim *mesh, KtVert *v) {
  _data d = ki::data_none();
  if (KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_COVERT, &d) != 0 || !d.value.ptr) return nullptr;
  return *static_cast<KtVert **>(d.value.ptr);
}

template <typename T> T poly_value(KtPrim *mesh, KtPolygon *p, KtNat32 code) {
  _data d = ki::data_none();
  if (KiPolygonGetProperty(mesh, p, code, &d) != 0 || !d.value.ptr) return T{};
  return *static_cast<T *>(d.value.ptr);
}

// Every link and value a merge could touch in a face's facets, field by field.
struct Snapshot {
  std::vector<KtPolygon *> polys;
  std::vector<KtNat32> poly_flags;
  std::vector<std::vector<KtVert *>> rings;
  std::vector<KtVert *> verts, nexts, coverts;
  std::vector<Point> points;
  bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(KtPrim *mesh) {
  Snapshot s;
  auto *first_poly = prim_value<KtPolygon *>(mesh, KI_PRIM_PROPERTY_POLYS);
  for (KtPolygon *p = first_poly; p;) {
    s.polys.push_back(p);
    s.poly_flags.push_back(poly_value<KtNat32>(mesh, p, KI_POLY_PROPERTY_FLAGS));
    p = poly_value<KtPolygon *>(mesh, p, KI_POLY_PROPERTY_NEXT);
    if (p == first_poly) break;
  }
  for (const Polygon &p : polygons(mesh)) s.rings.push_back(p.vertices);
  auto *first_vert = prim_value<KtVert *>(mesh, KI_PRIM_PROPERTY_VERTS);
  for (KtVert *v = first_vert; v;) {
    s.verts.push_back(v);
    s.coverts.push_back(covert_of(mesh, v));
    s.points.push_back(world(mesh, v));
    _data d = ki::data_none();
    KiVertexGetProperty(mesh, v, KI_VERT_PROPERTY_NEXT, &d);
    v = d.value.ptr ? *static_cast<KtVert **>(d.value.ptr) : nullptr;
    s.nexts.push_back(v);
    if (v == first_vert) break;
  }
  return s;
}

// The shape of a merged mesh: each polygon's points in ring order, sorted.
std::vector<std::vector<Key>> shape(KtPrim *mesh) {
  std::vector<std::vector<Key>> out;
  for (const Polygon &p : polygons(mesh)) {
    std::vector<Key> ring;
    for (const Point &q : p.points) ring.push_back(key(q));
    out.push_back(ring);
  }
  std::sort(out.begin(), out.end());
  return out;
}

size_t vertex_count(KtPrim *mesh) { return snapshot(mesh).verts.size(); }

struct MergeTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    contents = with_covert();
    refinement = chordal(0.01, 3);
    level(refinement, KI_FACET_CRITERION_MIN_LEVEL, 2);
    for (double x : {0.0, 1.0}) {
      KtPrim *s = square_at(x);
      KiPrimitiveSetFacetRefinement(s, refinement);
      surfaces.push_back(s);
    }
  }
  void TearDown() override {
    if (ring) KiPrimitiveReferenceDestroy(ring, 0);
    for (KtPrim *s : surfaces) KiPrimitiveDestroy(s);
    for (KtPrim *m : results) KiPrimitiveDestroy(m);
    KiFacetRefinementDestroy(refinement);
  }
  void facet_all() {
    for (KtPrim *s : surfaces) ASSERT_EQ(KiPrimitiveCreateFacets(s, contents), 0u);
  }
  _pref *ring_of_all() {
    for (KtPrim *s : surfaces) {
      _pref *r = KiPrimitiveReferenceCreate(s);
      ring = ring ? KiPrimitiveReferenceAppend(ring, r) : r;
    }
    return ring;
  }
  // The second face faceted finer than the first, so that stitching inserts vertices.
  void refine_second_face() {
    KtFacetRefinement *finer = chordal(0.01, 4);
    level(finer, KI_FACET_CRITERION_MIN_LEVEL, 3);
    KiPrimitiveSetFacetRefinement(surfaces[1], finer);
    KiFacetRefinementDestroy(finer);
  }
  KtPrim *merge(KtBoolean retain) {
    KtPrim *m = KiPrimitiveMergeFacets(ring, retain);
    if (m) results.push_back(m);
    return m;
  }
  Kernel kernel;
  KtContents *contents = nullptr;
  KtFacetRefinement *refinement = nullptr;
  std::vector<KtPrim *> surfaces, results;
  _pref *ring = nullptr;
};

TEST_F(MergeTest, AnEmptyRingOrFacetlessFacesGiveNothing) {
  EXPECT_EQ(KiPrimitiveMergeFacets(nullptr, 1), nullptr);
  ring_of_all();
  EXPECT_EQ(merge(1), nullptr);
  EXPECT_EQ(merge(0), nullptr);
}

TEST_F(MergeTest, FacesWithoutFacetsAreSkipped) {
  ASSERT_EQ(KiPrimitiveCreateFacets(surfaces[1], contents), 0u);
  const Snapshot only = snapshot(facets_of(surfaces[1]));
  ring_of_all();
  KtPrim *m = merge(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(shape(m), shape(facets_of(surfaces[1])));
  EXPECT_EQ(vertex_count(m), only.verts.size());
  EXPECT_EQ(snapshot(facets_of(surfaces[1])), only);
}

// Faces without shared edges: the plain union, whatever the retain flag says.
TEST_F(MergeTest, UnsharedFacesGiveThePlainUnion) {
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(retain);
    facet_all();
    std::vector<std::vector<Key>> want;
    size_t verts = 0;
    std::vector<Snapshot> before;
    for (KtPrim *s : surfaces) {
      auto part = shape(facets_of(s));
      want.insert(want.end(), part.begin(), part.end());
      verts += vertex_count(facets_of(s));
      before.push_back(snapshot(facets_of(s)));
    }
    std::sort(want.begin(), want.end());
    if (!ring) ring_of_all();
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(shape(m), want);
    EXPECT_EQ(vertex_count(m), verts);
    EXPECT_EQ(prim_value<KtNat32>(m, KI_PRIM_PROPERTY_NPOLYS), want.size());
    // Every vertex of the result is one of its own, a representative or naming one.
    const Snapshot got = snapshot(m);
    const std::set<KtVert *> own(got.verts.begin(), got.verts.end());
    for (KtVert *c : got.coverts) {
      ASSERT_TRUE(own.count(c));
      EXPECT_EQ(covert_of(m, c), c);
    }
    for (size_t i = 0; i < surfaces.size(); ++i) {
      if (retain)
        EXPECT_EQ(snapshot(facets_of(surfaces[i])), before[i]);
      else
        EXPECT_EQ(facets_of(surfaces[i]), nullptr);
    }
  }
}

TEST_F(MergeTest, MergingTwiceWithRetainGivesEqualResults) {
  facet_all();
  ring_of_all();
  KtPrim *a = merge(1), *b = merge(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shape(a), shape(b));
  EXPECT_EQ(vertex_count(a), vertex_count(b));
  for (KtPrim *s : surfaces) EXPECT_NE(facets_of(s), nullptr);
}

// Stitching faces of different subdivisions makes vertices and polygons; running
// out of memory at any of them gives nothing and leaves both faces' facets as they were.
TEST_F(MergeTest, RunningOutOfMemoryLeavesEveryFaceAsItWas) {
  refine_second_face();
  facet_all();
  KtPrim *const pair[] = {surfaces[0], surfaces[1]};
  ring_of_all();
  std::vector<Snapshot> before;
  for (KtPrim *s : surfaces) before.push_back(snapshot(facets_of(s)));
  using ki::fault::Site;
  int failed_runs = 0;
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}})
    for (std::uint64_t n = 1; n < 100000; n += 7) {
      KtPrim *m = nullptr;
      {
        ki::fault::Scope a(Site::allocate, n, true), f(Site::free_list, n, true);
        m = ks_fa_merge_facets(ring, retain, pair, 1);
        if (ki::fault::injected(Site::allocate) + ki::fault::injected(Site::free_list) == 0) {
          if (m) results.push_back(m);
          break;
        }
      }
      ++failed_runs;
      EXPECT_EQ(m, nullptr) << n;
      for (size_t i = 0; i < surfaces.size(); ++i) ASSERT_EQ(snapshot(facets_of(surfaces[i])), before[i]) << n;
    }
  EXPECT_GT(failed_runs, 3);
}

// Along x = 1 the two squares meet. Each position there has one representative,
// and no edge between representatives there is used by one polygon only.
void expect_stitched_along_the_shared_edge(KtPrim *m) {
  std::map<Key, std::set<KtVert *>> reps;
  std::map<std::pair<KtVert *, KtVert *>, int> uses;
  std::map<KtVert *, Point> at;
  for (const Polygon &p : polygons(m))
    for (size_t i = 0; i < p.vertices.size(); ++i) {
      KtVert *a = covert_of(m, p.vertices[i]), *b = covert_of(m, p.vertices[(i + 1) % p.vertices.size()]);
      at[p.vertices[i]] = p.points[i];
      if (std::fabs(p.points[i][0] - 1) < 1e-9) reps[key(p.points[i])].insert(a);
      if (a != b) ++uses[std::minmax(a, b)];
    }
  ASSERT_FALSE(reps.empty());
  for (const auto &[k, r] : reps) EXPECT_EQ(r.size(), 1u) << k[1];
  auto on_edge = [&](KtVert *rep) { return std::fabs(world(m, rep)[0] - 1) < 1e-9; };
  for (const auto &[e, n] : uses)
    if (n == 1) {
      EXPECT_FALSE(on_edge(e.first) && on_edge(e.second)) << world(m, e.first)[1] << " " << world(m, e.second)[1];
    }
}

TEST_F(MergeTest, FacesSharingAnEdgeWithTheSamePointsShareTheirVertices) {
  facet_all();
  ring_of_all();
  size_t polys = 0, verts = 0;
  for (KtPrim *s : surfaces) {
    polys += polygons(facets_of(s)).size();
    verts += vertex_count(facets_of(s));
  }
  KtPrim *const pair[] = {surfaces[0], surfaces[1]};
  KtPrim *m = ks_fa_merge_facets(ring, 1, pair, 1);
  ASSERT_NE(m, nullptr);
  results.push_back(m);
  EXPECT_EQ(polygons(m).size(), polys);
  EXPECT_EQ(vertex_count(m), verts);
  expect_stitched_along_the_shared_edge(m);
  // Unshared, the same faces are the plain union with a crack along x = 1.
  KtPrim *plain = merge(1);
  std::set<KtVert *> reps;
  for (const Polygon &p : polygons(plain))
    for (size_t i = 0; i < p.points.size(); ++i)
      if (std::fabs(p.points[i][0] - 1) < 1e-9) reps.insert(covert_of(plain, p.vertices[i]));
  std::set<Key> places;
  for (const Polygon &p : polygons(plain))
    for (const Point &q : p.points)
      if (std::fabs(q[0] - 1) < 1e-9) places.insert(key(q));
  EXPECT_EQ(reps.size(), 2 * places.size());
}

// A quad of a planar face takes the extra points into its ring; a triangle of a
// triangulated face is split into triangles that meet at them.
TEST_F(MergeTest, AnExtraPointOnOneSideIsInsertedIntoTheOther) {
  refine_second_face();
  ring_of_all();
  KtPrim *const pair[] = {surfaces[1], surfaces[0]};
  constexpr KtNat32 kTriangulated = 0x1000;
  for (KtNat32 mode : {0u, kTriangulated})
    for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " retain " << int(retain));
      KiPrimitiveSetSurfaceFlags(surfaces[0], mode, KI_SURF_FLAG_FACET_MODE);
      facet_all();
      const auto coarse = polygons(facets_of(surfaces[0]));
      const size_t polys = coarse.size() + polygons(facets_of(surfaces[1])).size();
      size_t on_the_edge = 0;
      for (const Polygon &p : coarse)
        on_the_edge += std::count_if(p.points.begin(), p.points.end(), [](const Point &q) { return std::fabs(q[0] - 1) < 1e-9; }) == 2;
      ASSERT_GT(on_the_edge, 0u);
      KtPrim *m = ks_fa_merge_facets(ring, retain, pair, 1);
      ASSERT_NE(m, nullptr);
      results.push_back(m);
      expect_stitched_along_the_shared_edge(m);
      const auto got = polygons(m);
      size_t grown = 0;
      for (const Polygon &p : got) {
        for (const Point &q : p.points) EXPECT_NEAR(q[2], 0, 1e-9);
        const bool coarse_side = std::all_of(p.points.begin(), p.points.end(), [](const Point &q) { return q[0] <= 1 + 1e-9; });
        if (coarse_side && p.points.size() > (mode ? 3u : 4u)) ++grown;
      }
      if (mode == kTriangulated) {
        // One extra point on each boundary edge: each such triangle became two.
        EXPECT_EQ(grown, 0u);
        EXPECT_EQ(got.size(), polys + on_the_edge);
      } else {
        EXPECT_EQ(grown, on_the_edge);
        EXPECT_EQ(got.size(), polys);
      }
      for (KtPrim *s : surfaces) EXPECT_EQ(facets_of(s) == nullptr, !retain);
      if (retain) {
        EXPECT_EQ(polygons(facets_of(surfaces[0])).size(), coarse.size());
      }
    }
}

// The polygon a boundary edge from p to q is looked up in: the first of the ring from
// the start holding two of p, q and their coverts, among the first three vertices
// of a polygon that may not have any number of them; the start when none does.
TEST_F(MergeTest, TheBoundaryPolygonIsTheFirstFromTheStartHoldingTwoOfTheEdgesVertices) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT, KI_POLY_PROPERTY_FLAGS};
  ASSERT_EQ(KiPrimitiveCreateFacets(surfaces[0], KiContentsUnion(KiContentsGetDefault(), 2, codes)), 0u);
  KtPrim *f = facets_of(surfaces[0]);
  const Snapshot s = snapshot(f);
  ASSERT_GT(s.polys.size(), 3u);
  // Every vertex its own representative, so that only the vertices named count.
  for (KtVert *v : s.verts) {
    _data d = ki::data_ptr(&v);
    ASSERT_EQ(KiVertexSetProperty(f, v, KI_VERT_PROPERTY_COVERT, &d), 0u);
  }
  auto holds = [&](size_t poly, KtVert *v) {
    return std::find(s.rings[poly].begin(), s.rings[poly].end(), v) != s.rings[poly].end();
  };
  // A quad whose closing edge, from its fourth vertex to its first, no other polygon holds.
  size_t quad = s.polys.size();
  for (size_t i = 1; i < s.polys.size() && quad == s.polys.size(); ++i) {
    if (s.rings[i].size() != 4) continue;
    bool alone = true;
    for (size_t j = 0; j < s.polys.size(); ++j)
      alone &= j == i || !(holds(j, s.rings[i][3]) && holds(j, s.rings[i][0]));
    if (alone) quad = i;
  }
  ASSERT_LT(quad, s.polys.size()) << "a planar face is faceted into quads";
  const auto &r = s.rings[quad];
  KtPolygon *const start = s.polys[0], *const q = s.polys[quad];
  // The first polygon from the start holding r[0] and r[1]: q itself or one before it.
  size_t between = 0;
  auto holds3 = [&](size_t poly, KtVert *v) {
    const auto &ring = s.rings[poly];
    const auto end = ring.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(3, ring.size()));
    return std::find(ring.begin(), end, v) != end;
  };
  while (!(holds3(between, r[0]) && holds3(between, r[1]))) ++between;
  struct Case {
    const char *what;
    KtPolygon *from;
    KtVert *p, *q;
    KtPolygon *expected;
  };
  const Case cases[] = {
      {"the start holds the edge", q, r[1], r[2], q},
      {"a later polygon holds the edge", start, r[0], r[1], s.polys[between]},
      {"no vertex p", start, nullptr, r[1], start},
      {"no vertex q", start, r[0], nullptr, start},
      {"the fourth vertex of a quad is not looked at", start, r[3], r[0], start},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ks_fa_find_correct_poly(f, c.from, c.p, c.q), c.expected) << c.what;
  // A polygon that may have any number of vertices is looked at whole.
  const KtNat32 any = 0x200, none = 0;
  _data d = ki::data_ptr(&any);
  ASSERT_EQ(KiPolygonSetProperty(f, q, KI_POLY_PROPERTY_FLAGS, &d), 0u);
  EXPECT_EQ(ks_fa_find_correct_poly(f, start, r[3], r[0]), q);
  d = ki::data_ptr(&none);
  ASSERT_EQ(KiPolygonSetProperty(f, q, KI_POLY_PROPERTY_FLAGS, &d), 0u);
  // A vertex's covert stands for it: with r[3] joined to r[1], the first polygon
  // from the start whose first three vertices hold two of r[3], r[1] and r[0].
  KtPolygon *const without = ks_fa_find_correct_poly(f, start, r[3], r[0]);
  KtVert *joined = r[1];
  d = ki::data_ptr(&joined);
  ASSERT_EQ(KiVertexSetProperty(f, r[3], KI_VERT_PROPERTY_COVERT, &d), 0u);
  size_t by_covert = 0;
  while (holds3(by_covert, r[3]) + holds3(by_covert, r[1]) + holds3(by_covert, r[0]) < 2) ++by_covert;
  ASSERT_NE(s.polys[by_covert], without);
  EXPECT_EQ(ks_fa_find_correct_poly(f, start, r[3], r[0]), s.polys[by_covert]);
}

// A rectangle patch with its corner at (x, y, 0).
KtPrim *rectangle_at(double x, double y, double w, double h) {
  const KtDouble p[12] = {x, y, 0, x + w, y, 0, x, y + h, 0, x + w, y + h, 0};
  return KiPrimitiveCreateBiLinearPatch(0, p);
}

// A triangulated square stitched on all four sides to finer squares: at the
// square's corners a triangle has two boundary edges, each given extra points by a
// different neighbour. It is split into triangles along both, never left as one
// polygon with a grown ring, and the square stays covered once without cracks.
TEST_F(MergeTest, ATriangleWithPointsInsertedOnTwoEdgesBecomesTriangles) {
  KtFacetRefinement *finer = chordal(0.01, 4);
  level(finer, KI_FACET_CRITERION_MIN_LEVEL, 3);
  KiPrimitiveDestroy(surfaces[1]);
  surfaces.resize(1);
  for (const auto &[x, y, w, h] : {std::array<double, 4>{1, 0, 1, 1}, {0, 1, 1, 1}, {-1, 0, 1, 1}, {0, -1, 1, 1}}) {
    KtPrim *s = rectangle_at(x, y, w, h);
    KiPrimitiveSetFacetRefinement(s, finer);
    surfaces.push_back(s);
  }
  KiFacetRefinementDestroy(finer);
  constexpr KtNat32 kTriangulated = 0x1000;
  KiPrimitiveSetSurfaceFlags(surfaces[0], kTriangulated, KI_SURF_FLAG_FACET_MODE);
  ring_of_all();
  KtPrim *const pairs[] = {surfaces[0], surfaces[1], surfaces[0], surfaces[2],
                           surfaces[0], surfaces[3], surfaces[0], surfaces[4]};
  auto inside = [](const Point &q) {
    return q[0] > -1e-9 && q[0] < 1 + 1e-9 && q[1] > -1e-9 && q[1] < 1 + 1e-9;
  };
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    // The input has the case: a triangle with two edges on different sides.
    size_t corner_triangles = 0;
    for (const Polygon &p : polygons(facets_of(surfaces[0]))) {
      ASSERT_EQ(p.points.size(), 3u);
      std::set<int> sides;
      for (size_t i = 0; i < 3; ++i) {
        const Point &a = p.points[i], &b = p.points[(i + 1) % 3];
        for (int axis = 0; axis < 2; ++axis)
          for (double at : {0.0, 1.0})
            if (std::fabs(a[axis] - at) < 1e-9 && std::fabs(b[axis] - at) < 1e-9) sides.insert(2 * axis + int(at));
      }
      corner_triangles += sides.size() >= 2;
    }
    ASSERT_GT(corner_triangles, 0u);
    KtPrim *m = ks_fa_merge_facets(ring, retain, pairs, 4);
    ASSERT_NE(m, nullptr);
    results.push_back(m);
    std::vector<Polygon> square;
    for (const Polygon &p : polygons(m))
      if (std::all_of(p.points.begin(), p.points.end(), inside)) square.push_back(p);
    for (const Polygon &p : square) {
      EXPECT_EQ(p.points.size(), 3u);
      EXPECT_GT(length(vector_area(p)), 1e-9) << "no triangle of no area";
    }
    EXPECT_NEAR(area(square), 1, 1e-9);
    for (const auto &[a, b] : open_edges(polygons(m)))
      EXPECT_FALSE(inside(a) && inside(b)) << a[0] << " " << a[1] << " - " << b[0] << " " << b[1];
  }
}

// A vertex inserted into one side's edge is a copy of the other side's vertex it
// stands for: what is not interpolated along the edge (here a pointer that names the
// side) is that vertex's.
TEST_F(MergeTest, AnInsertedVertexCarriesTheOtherSidesVertexProperties) {
  const KtNat32 codes[] = {KI_VERT_PROPERTY_COVERT, KI_SURF_VERT_PROPERTY_TOPO_DATA};
  contents = KiContentsUnion(KiContentsGetDefault(), 2, codes);
  refine_second_face();
  ring_of_all();
  facet_all();
  int sides[2];
  std::set<Key> coarse;
  for (int k = 0; k < 2; ++k) {
    KtPrim *facets = facets_of(surfaces[k]);
    void *mark = &sides[k];
    for (KtVert *v : snapshot(facets).verts) {
      _data d = ki::data_ptr(&mark);
      ASSERT_EQ(KiVertexSetProperty(facets, v, KI_SURF_VERT_PROPERTY_TOPO_DATA, &d), 0u);
      if (k == 0) coarse.insert(key(world(facets, v)));
    }
  }
  KtPrim *const pair[] = {surfaces[1], surfaces[0]};
  KtPrim *m = ks_fa_merge_facets(ring, 1, pair, 1);
  ASSERT_NE(m, nullptr);
  results.push_back(m);
  size_t inserted = 0;
  for (const Polygon &p : polygons(m)) {
    if (!std::all_of(p.points.begin(), p.points.end(), [](const Point &q) { return q[0] <= 1 + 1e-9; })) continue;
    for (size_t i = 0; i < p.points.size(); ++i) {
      if (coarse.count(key(p.points[i]))) continue;
      ++inserted;
      EXPECT_NEAR(p.points[i][0], 1, 1e-9) << "on the shared edge";
      _data d = ki::data_none();
      ASSERT_EQ(KiVertexGetProperty(m, p.vertices[i], KI_SURF_VERT_PROPERTY_TOPO_DATA, &d), 0u);
      EXPECT_EQ(*static_cast<void **>(d.value.ptr), &sides[1]) << "the finer side's vertex, copied";
    }
  }
  EXPECT_GT(inserted, 0u);
}

// The vertices one side inserts into the other's edges are noted in nodes of the
// parameter store while the merge runs: faces with the same points take none, a
// finer face takes some, and every node is back in the store when the merge ends,
// finished or failed.
TEST_F(MergeTest, StitchingTakesParameterNodesAndGivesThemAllBack) {
  KtFreeList store = KsFacetGetContext()->merge.parameters;
  ASSERT_NE(store, nullptr);
  ring_of_all();
  KtPrim *const pair[] = {surfaces[0], surfaces[1]};
  facet_all();
  ASSERT_EQ(store->pages_held.load(), 0u);
  KtPrim *m = ks_fa_merge_facets(ring, 1, pair, 1);
  ASSERT_NE(m, nullptr);
  results.push_back(m);
  EXPECT_EQ(store->pages_held.load(), 0u) << "nothing to insert, no node taken";

  refine_second_face();
  facet_all();
  m = ks_fa_merge_facets(ring, 1, pair, 1);
  ASSERT_NE(m, nullptr);
  results.push_back(m);
  EXPECT_GT(store->pages_held.load(), 0u) << "the finer side's extra points took nodes";
  EXPECT_EQ(store->items_in_use.load(), 0u);

  using ki::fault::Site;
  int failed_runs = 0;
  for (std::uint64_t n = 1; n < 100000; n += 5) {
    ki::fault::Scope a(Site::allocate, n, true), f(Site::free_list, n, true);
    m = ks_fa_merge_facets(ring, 1, pair, 1);
    if (m) results.push_back(m);
    if (ki::fault::injected(Site::allocate) + ki::fault::injected(Site::free_list) == 0) break;
    ++failed_runs;
    ASSERT_EQ(store->items_in_use.load(), 0u) << n;
  }
  EXPECT_GT(failed_runs, 3);
}

// The same squares trimmed by their four sides and joined by the topology along
// x = 1: faceted with the edge data kept for sharing, the merge finds the shared edge
// by itself, through the face edges' companions.
struct TopologyMerge : MergeTest {
  // Trimmed by the four sides of its parameter square.
  static void trim(KtPrim *s) {
    const KtNat32 corners[] = {5};
    const KtDouble uv[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    ASSERT_EQ(KiPrimitiveLinearTrimming(s, 1, corners, uv), 0u);
  }
  KtPrim *trimmed_patch(const KtDouble (&p)[12]) {
    KtPrim *s = KiPrimitiveCreateBiLinearPatch(0, p);
    KiPrimitiveSetFacetRefinement(s, refinement);
    trim(s);
    return s;
  }
  void SetUp() override {
    MergeTest::SetUp();
    for (KtPrim *s : surfaces) trim(s);
    ASSERT_EQ(KiPrimitiveConnectSurfaces(surfaces[0], surfaces[1]), 0u);
    set_retain(1);
  }
  void TearDown() override {
    set_retain(0);
    MergeTest::TearDown();
  }
  static void set_retain(KtBoolean on) {
    _data v = ki::data_bool(on);
    ASSERT_EQ(KiControlSet(KI_CTL_FACET_RETAIN_EDGE_DATA, &v), 0u);
  }
};

// Vertices at x = 1 of a merged mesh: how many representatives and how many places.
std::pair<size_t, size_t> along_the_edge(KtPrim *m) {
  std::set<KtVert *> reps;
  std::set<Key> places;
  for (const Polygon &p : polygons(m))
    for (size_t i = 0; i < p.points.size(); ++i)
      if (std::fabs(p.points[i][0] - 1) < 1e-9) {
        reps.insert(covert_of(m, p.vertices[i]));
        places.insert(key(p.points[i]));
      }
  return {reps.size(), places.size()};
}

TEST_F(TopologyMerge, FacesTheTopologyJoinsAreStitchedAlongTheirEdge) {
  refine_second_face();
  ring_of_all();
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    size_t polys = 0;
    for (KtPrim *s : surfaces) polys += polygons(facets_of(s)).size();
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    expect_stitched_along_the_shared_edge(m);
    EXPECT_EQ(polygons(m).size(), polys) << "the shared edge was faceted once for both faces";
    const auto [reps, places] = along_the_edge(m);
    EXPECT_EQ(reps, places);
    for (KtPrim *s : surfaces) EXPECT_EQ(facets_of(s) == nullptr, !retain);
  }
  // Faceted without the edge data the faces are only collected: a crack along x = 1.
  set_retain(0);
  facet_all();
  KtPrim *m = merge(1);
  ASSERT_NE(m, nullptr);
  const auto [reps, places] = along_the_edge(m);
  EXPECT_GT(reps, places) << "places on both sides have a representative each";
}

// Faces the topology joined along x = 1 that also touch where it joined nothing:
// the second face is twisted so that its far corner lies at (0, 0.5, 0), on the
// first square's opposite side. Only the shared edge is stitched; the vertices at
// the touching corner keep a representative each.
TEST_F(TopologyMerge, OnlyTheJoinedEdgesAreStitched) {
  KiPrimitiveDestroy(surfaces[1]);
  surfaces[1] = trimmed_patch({1, 0, 0, 0, 0.5, 0, 1, 1, 0, 0, 1, 1});
  ASSERT_EQ(KiPrimitiveConnectSurfaces(surfaces[0], surfaces[1]), 0u);
  ring_of_all();
  const Key touching = key({0, 0.5, 0});
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    for (KtPrim *s : surfaces) {
      bool there = false;
      for (const Polygon &q : polygons(facets_of(s)))
        for (const Point &x : q.points) there |= key(x) == touching;
      ASSERT_TRUE(there) << "each face has a boundary vertex at the touching corner";
    }
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    const auto [reps, places] = along_the_edge(m);
    EXPECT_EQ(reps, places) << "the joined edge is stitched";
    std::set<KtVert *> at_corner;
    for (const Polygon &q : polygons(m))
      for (size_t i = 0; i < q.points.size(); ++i)
        if (key(q.points[i]) == touching) at_corner.insert(covert_of(m, q.vertices[i]));
    EXPECT_EQ(at_corner.size(), 2u);
  }
}

// A third square above the first, joined to it along y = 1: the corner (1, 1) is
// a corner of all three faces, and the third face's vertex there is lifted off it by
// a thousandth. The three faces' vertices at the corner are one group all the same,
// found through the corner's place at the ends of both joined edges.
TEST_F(TopologyMerge, ACornerOfThreeFacesHasOneRepresentative) {
  surfaces.push_back(trimmed_patch({0, 1, 0, 1, 1, 0, 0, 2, 0, 1, 2, 0}));
  ASSERT_EQ(KiPrimitiveConnectSurfaces(surfaces[0], surfaces[2]), 0u);
  ring_of_all();
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    const Key corner = key({1, 1, 0});
    KtPrim *top = facets_of(surfaces[2]);
    size_t lifted = 0;
    for (KtVert *v : snapshot(top).verts)
      if (key(world(top, v)) == corner) {
        _data d = ki::data_none();
        ASSERT_EQ(KiVertexGetProperty(top, v, KI_VERT_PROPERTY_WORLD, &d), 0u);
        static_cast<KtFloat *>(d.value.ptr)[2] = 1e-3f;
        ++lifted;
      }
    ASSERT_EQ(lifted, 1u);
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    std::set<KtVert *> reps;
    size_t seen = 0;
    for (const Polygon &q : polygons(m))
      for (size_t i = 0; i < q.points.size(); ++i)
        if (std::fabs(q.points[i][0] - 1) < 1e-6 && std::fabs(q.points[i][1] - 1) < 1e-6) {
          reps.insert(covert_of(m, q.vertices[i]));
          ++seen;
        }
    EXPECT_GE(seen, 3u);
    EXPECT_EQ(reps.size(), 1u);
  }
}

}  // namespace

namespace {

// Two faces of one cylinder cut along the circle z = 0.3: the shared edge is curved.
// The finer face's cells cut its loop between the edge's own points; those vertices
// lie on the chords of the coarser face's boundary edges, and must go into them.
struct CurvedSeam : MergeTest {
  void SetUp() override {
    MergeTest::SetUp();
    for (KtPrim *s : surfaces) KiPrimitiveDestroy(s);
    surfaces.clear();
    const KtNat32 corners[] = {5};
    const KtDouble below[] = {0, 0, 1, 0, 1, 0.3, 0, 0.3, 0, 0};
    const KtDouble above[] = {0, 0.3, 1, 0.3, 1, 1, 0, 1, 0, 0.3};
    for (const KtDouble *uv : {below, above}) {
      KtPrim *s = cylinder(1, 1);
      ASSERT_EQ(KiPrimitiveLinearTrimming(s, 1, corners, uv), 0u);
      surfaces.push_back(s);
    }
    KtFacetRefinement *coarse = chordal(0.05, 2), *fine = chordal(0.002, 5);
    level(fine, KI_FACET_CRITERION_MIN_LEVEL, 3);
    KiPrimitiveSetFacetRefinement(surfaces[0], coarse);
    KiPrimitiveSetFacetRefinement(surfaces[1], fine);
    KiFacetRefinementDestroy(coarse);
    KiFacetRefinementDestroy(fine);
    ASSERT_EQ(KiPrimitiveConnectSurfaces(surfaces[0], surfaces[1]), 0u);
    TopologyMerge::set_retain(1);
  }
  void TearDown() override {
    TopologyMerge::set_retain(0);
    MergeTest::TearDown();
  }
};

bool on_seam(const Point &p) { return std::fabs(p[2] - 0.3) < 1e-6; }

std::set<Key> seam_places(KtPrim *facets) {
  std::set<Key> out;
  for (const Polygon &p : polygons(facets))
    for (const Point &q : p.points)
      if (on_seam(q)) out.insert(key(q));
  return out;
}

// The representatives at each place that `on` takes, and each edge between two
// representatives with the number of polygons using it.
struct Stitches {
  std::map<Key, std::set<KtVert *>> reps;
  std::map<std::pair<KtVert *, KtVert *>, int> uses;
};
template <typename On> Stitches stitches(KtPrim *m, On on) {
  Stitches out;
  for (const Polygon &p : polygons(m))
    for (size_t i = 0; i < p.vertices.size(); ++i) {
      KtVert *a = covert_of(m, p.vertices[i]), *b = covert_of(m, p.vertices[(i + 1) % p.vertices.size()]);
      if (on(p.points[i])) out.reps[key(p.points[i])].insert(a);
      if (a != b) ++out.uses[std::minmax(a, b)];
    }
  return out;
}

TEST_F(CurvedSeam, CellCutsOfOneSideGoIntoTheOtherSidesChords) {
  ring_of_all();
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    const std::set<Key> coarse = seam_places(facets_of(surfaces[0])), fine = seam_places(facets_of(surfaces[1]));
    ASSERT_GT(fine.size(), coarse.size()) << "the finer face has boundary vertices the coarser one lacks";
    size_t polys = 0;
    for (KtPrim *s : surfaces) polys += polygons(facets_of(s)).size();
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(polygons(m).size(), polys) << "the coarser side's boundary triangles were split";
    // Each place on the seam has one representative, and every seam edge between
    // representatives has a polygon on each side: no T-junction.
    const auto [reps, uses] = stitches(m, on_seam);
    EXPECT_EQ(reps.size(), fine.size());
    for (const auto &[k, r] : reps) EXPECT_EQ(r.size(), 1u) << k[0] << " " << k[1];
    for (const auto &[e, n] : uses)
      EXPECT_FALSE(n == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second)));
    for (KtPrim *s : surfaces) EXPECT_EQ(facets_of(s) == nullptr, !retain);
  }
}

// The pieces of split triangles and, with retain, the polygons standing for n-sided
// polygons that gained vertices are held in records of the split and replacement
// stores until the result is assembled, and every record is back in its store when
// the merge ends. An n-sided coarser face gains vertices in its rings and keeps its
// polygon count.
TEST_F(CurvedSeam, SplitAndReplacementRecordsComeFromTheirStoresAndGoBack) {
  KtFreeList splits = KsFacetGetContext()->merge.splits, replacements = KsFacetGetContext()->merge.replacements;
  ASSERT_NE(splits, nullptr);
  ASSERT_NE(replacements, nullptr);
  ring_of_all();
  facet_all();
  ASSERT_EQ(splits->pages_held.load() + replacements->pages_held.load(), 0u);
  ASSERT_NE(merge(1), nullptr);
  EXPECT_GT(splits->pages_held.load(), 0u) << "the coarser side's triangles were split";
  EXPECT_EQ(replacements->pages_held.load(), 0u);
  KtPrim *coarse = facets_of(surfaces[0]);
  size_t polys = 0;
  for (KtPolygon *p : snapshot(coarse).polys) {
    const KtNat32 flags = poly_value<KtNat32>(coarse, p, KI_POLY_PROPERTY_FLAGS) | 0x200;
    _data d = ki::data_ptr(&flags);
    ASSERT_EQ(KiPolygonSetProperty(coarse, p, KI_POLY_PROPERTY_FLAGS, &d), 0u);
  }
  for (KtPrim *s : surfaces) polys += polygons(facets_of(s)).size();
  KtPrim *m = merge(1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(polygons(m).size(), polys) << "n-sided polygons grow instead of splitting";
  EXPECT_GT(replacements->pages_held.load(), 0u);
  EXPECT_EQ(splits->items_in_use.load() + replacements->items_in_use.load(), 0u);
  const auto [reps, uses] = stitches(m, on_seam);
  for (const auto &[e, n] : uses)
    EXPECT_FALSE(n == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second)));
}

// Several vertices inserted into one edge of an n-sided polygon follow each other
// along the edge whichever way the polygon's ring runs: with the coarser surface
// reversed its polygons wind the other way, and each grown ring still visits its
// seam vertices in order along the seam, with no seam edge left open.
TEST_F(CurvedSeam, VerticesInsertedIntoAnNSidedPolygonFollowTheEdgeEitherWay) {
  ring_of_all();
  for (KtNat32 reversed : {0u, KtNat32{KI_SURF_FLAG_REVERSED}})
    for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
      SCOPED_TRACE(testing::Message() << "reversed " << reversed << " retain " << int(retain));
      KiPrimitiveSetSurfaceFlags(surfaces[0], reversed, KI_SURF_FLAG_REVERSED);
      facet_all();
      KtPrim *coarse = facets_of(surfaces[0]);
      for (KtPolygon *p : snapshot(coarse).polys) {
        const KtNat32 flags = poly_value<KtNat32>(coarse, p, KI_POLY_PROPERTY_FLAGS) | 0x200;
        _data d = ki::data_ptr(&flags);
        ASSERT_EQ(KiPolygonSetProperty(coarse, p, KI_POLY_PROPERTY_FLAGS, &d), 0u);
      }
      const size_t coarse_places = seam_places(coarse).size(), fine_places = seam_places(facets_of(surfaces[1])).size();
      ASSERT_GT(fine_places, coarse_places);
      KtPrim *m = merge(retain);
      ASSERT_NE(m, nullptr);
      const auto [reps, uses] = stitches(m, on_seam);
      EXPECT_EQ(reps.size(), fine_places);
      for (const auto &[e, n] : uses)
        EXPECT_FALSE(n == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second)));
      // A grown ring's seam run: its angles around the axis move one way only.
      size_t grown_runs = 0;
      for (const Polygon &p : polygons(m)) {
        std::vector<double> angles;
        const size_t n = p.points.size();
        size_t start = 0;
        while (start < n && on_seam(p.points[start])) ++start;
        if (start == n || n <= 3) continue;
        for (size_t k = 1; k <= n; ++k) {
          const Point &q = p.points[(start + k) % n];
          if (on_seam(q)) angles.push_back(std::atan2(q[1], q[0]));
        }
        if (angles.size() < 4) continue;
        ++grown_runs;
        auto turn = [&](size_t k) { return std::remainder(angles[k] - angles[k - 1], 2 * M_PI) > 0; };
        for (size_t k = 2; k < angles.size(); ++k)
          EXPECT_EQ(turn(k), turn(1)) << "seam vertex " << k << " of a grown ring is out of order";
      }
      EXPECT_GT(grown_runs, 0u) << "some coarser polygon took several vertices on one edge";
    }
  KiPrimitiveSetSurfaceFlags(surfaces[0], 0, KI_SURF_FLAG_REVERSED);
}

// The finer face's seam vertices moved off the circle by a thousandth of the radius,
// outward, so that none lies on a chord of the coarser face nor at a coarser vertex,
// the two edge ends included: stitching goes by the place along the shared edge, so
// each place still makes one group with the coarser side, through a vertex of it or
// through a vertex inserted into its boundary edge, and no seam edge is left open.
TEST_F(CurvedSeam, SeamVerticesMeetByTheirPlaceAlongTheEdgeNotByPosition) {
  ring_of_all();
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    facet_all();
    KtPrim *fine = facets_of(surfaces[1]);
    const size_t places = seam_places(fine).size();
    std::set<KtVert *> moved;
    for (const Polygon &p : polygons(fine))
      for (size_t i = 0; i < p.points.size(); ++i)
        if (on_seam(p.points[i]) && moved.insert(p.vertices[i]).second) {
          _data d = ki::data_none();
          ASSERT_EQ(KiVertexGetProperty(fine, p.vertices[i], KI_VERT_PROPERTY_WORLD, &d), 0u);
          auto *x = static_cast<KtFloat *>(d.value.ptr);
          x[0] *= 1.001f;
          x[1] *= 1.001f;
        }
    ASSERT_GT(moved.size(), seam_places(facets_of(surfaces[0])).size());
    KtPrim *m = merge(retain);
    ASSERT_NE(m, nullptr);
    const auto [reps, uses] = stitches(m, on_seam);
    std::set<KtVert *> groups;
    for (const auto &[k, r] : reps) groups.insert(r.begin(), r.end());
    EXPECT_EQ(groups.size(), places) << "each place of the finer side is one group with the coarser side";
    for (const auto &[e, n] : uses)
      EXPECT_FALSE(n == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second)))
          << world(m, e.first)[0] << " " << world(m, e.first)[1];
  }
}

}  // namespace

namespace {

// The upper face joined to itself along the cylinder's seam (u = 0 and u = 1, the
// line x = 1, y = 0): the seam is stitched as any shared edge, each place on it with
// one representative and each seam edge with a polygon on either side.
TEST_F(CurvedSeam, AFaceJoinedToItselfIsStitchedAlongItsSeam) {
  ASSERT_EQ(KiPrimitiveConnectSurfaces(surfaces[1], surfaces[1]), 0u);
  ring_of_all();
  facet_all();
  KtPrim *m = merge(1);
  ASSERT_NE(m, nullptr);
  auto on_the_seam = [](const Point &p) { return std::fabs(p[0] - 1) < 1e-6 && std::fabs(p[1]) < 1e-6 && p[2] > 0.3 + 1e-6; };
  const auto [reps, uses] = stitches(m, on_the_seam);
  ASSERT_GT(reps.size(), 2u);
  for (const auto &[k, r] : reps) EXPECT_EQ(r.size(), 1u) << "z " << k[2];
  for (const auto &[e, n] : uses)
    EXPECT_FALSE(n == 1 && on_the_seam(world(m, e.first)) && on_the_seam(world(m, e.second)));
  // The seam with the lower face: still stitched.
  for (const auto &[e, n] : uses)
    EXPECT_FALSE(n == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second)));
}

}  // namespace

namespace {

// Each record the merge takes from a free list failed in turn, once, with and
// without retain: a run that met a failure answers null and leaves every face's
// facets as they were; only a run that met none answers a mesh.
void expect_failed_records_answered(MergeTest &t) {
  using ki::fault::Site;
  for (KtBoolean retain : {KtBoolean{1}, KtBoolean{0}}) {
    SCOPED_TRACE(int(retain));
    t.facet_all();
    std::vector<Snapshot> before;
    for (KtPrim *s : t.surfaces) before.push_back(snapshot(facets_of(s)));
    std::uint64_t failed_runs = 0;
    for (std::uint64_t n = 1; n < 100000; ++n) {
      KtPrim *m = nullptr;
      std::uint64_t met = 0;
      {
        ki::fault::Scope f(Site::free_list, n);
        m = KiPrimitiveMergeFacets(t.ring, retain);
        met = ki::fault::injected(Site::free_list);
      }
      if (m) t.results.push_back(m);
      if (met == 0) {
        EXPECT_NE(m, nullptr);
        break;
      }
      ++failed_runs;
      ASSERT_EQ(m, nullptr) << "record " << n;
      for (size_t i = 0; i < t.surfaces.size(); ++i) ASSERT_EQ(snapshot(facets_of(t.surfaces[i])), before[i]) << n;
    }
    EXPECT_GT(failed_runs, 3u);
  }
}

// A curved seam: vertices inserted, triangles split.
TEST_F(CurvedSeam, AFailedRecordIsAnsweredAsAFailure) {
  ring_of_all();
  expect_failed_records_answered(*this);
}

TEST_F(TopologyMerge, AFailedRecordIsAnsweredAsAFailure) {
  refine_second_face();
  ring_of_all();
  expect_failed_records_answered(*this);
}

// Each record taken from a free list failed in turn, once, while both faces of the
// curved seam are faceted and then merged: a faceting that met the failure either
// answers it or leaves facets as whole as a run without failure, whose merge has
// one representative at each seam place and no open edge along the seam.
TEST_F(CurvedSeam, AFailedRecordWhileFacetingIsAnsweredOrHarmless) {
  ring_of_all();
  using ki::fault::Site;
  std::uint64_t failed_runs = 0;
  for (std::uint64_t n = 1; n < 100000; ++n) {
    SCOPED_TRACE(n);
    KtStatus faceting = 0;
    KtPrim *m = nullptr;
    std::uint64_t met = 0;
    {
      ki::fault::Scope f(Site::free_list, n);
      for (KtPrim *s : surfaces) faceting |= KiPrimitiveCreateFacets(s, contents);
      if (faceting == 0) m = merge(1);
      met = ki::fault::injected(Site::free_list);
    }
    if (met == 0) break;
    ++failed_runs;
    if (faceting != 0 || !m) continue;
    for (KtPrim *s : surfaces) ASSERT_NE(facets_of(s), nullptr) << "a faceting answered 0 without facets";
    const auto [reps, uses] = stitches(m, on_seam);
    for (const auto &[k, r] : reps) ASSERT_EQ(r.size(), 1u) << k[0] << " " << k[1];
    for (const auto &[e, c] : uses)
      ASSERT_FALSE(c == 1 && on_seam(world(m, e.first)) && on_seam(world(m, e.second))) << "an open seam edge";
  }
  EXPECT_GT(failed_runs, 100u);
}

}  // namespace
