// Polygon generation: coincident points dropped, normal and reflected order, the
// two triangles of a four-vertex tile, the boundary records of the retaining
// generators, and the index buffer running out.

#include "surface_test.h"

#include <vector>

#include "fa_polygons.h"
#include "ki_fault.hpp"

namespace {

using namespace surftest;
using namespace fa;

// A plane face set up for output, with vertices made on it.
struct Output {
  FakeSurface s = make_surface(Shape::plane, kAll | KI_SURF_FLAG_PLANAR);
  Face face{&s.base};
  KtUsableFacetRefinement c = criteria(0);
  KtSurfaceDataRoot root{};
  std::vector<KtSurfaceVertex *> made;
  bool ok = false;

  explicit Output(bool retain) {
    KsSetRetainDataForEdgeSharing(retain);
    ok = init(root, face, &c) == 1;
    KsSurfaceVerticesBegin(&root.data);
  }
  ~Output() {
    KsSurfaceVerticesEnd();
    for (KtSurfaceVertex *v : made) KsSurfaceVertexDestroy(v, nullptr, 0);
    KsSurfaceDataClean(&root);
    KsSetRetainDataForEdgeSharing(0);
  }
  std::vector<KtSurfaceVertex *> at(std::initializer_list<std::pair<KtDouble, KtDouble>> uvs, KtNat16 flags = 0) {
    std::vector<KtSurfaceVertex *> out;
    for (auto [u, v] : uvs) {
      const KtDouble uv[2] = {u, v};
      KtSurfaceVertex *x = KsSurfaceVertexCreate(&root.data, uv);
      x->flags |= flags;
      made.push_back(x);
      out.push_back(x);
    }
    return out;
  }
  FaFacetData &fd() { return root.facet; }
  // The output vertices of the last polygon, in its order.
  std::vector<void *> last_polygon() {
    std::vector<void *> out;
    KtPolygon *poly = fd().last_poly;
    if (!poly) return out;
    auto *handle = *reinterpret_cast<KtVertexReference **>(reinterpret_cast<char *>(poly) + fd().at.poly_vrefs);
    const KtVertexReference *r = handle->next;
    for (KtNat32 i = 0; i < fd().nrefs; ++i, r = r->next) out.push_back(r->datum);
    return out;
  }
  KtNat32 last_flags() {
    return *reinterpret_cast<KtNat32 *>(reinterpret_cast<char *>(fd().last_poly) + fd().at.poly_flags);
  }
};

std::vector<void *> outputs(const std::vector<KtSurfaceVertex *> &v, std::initializer_list<int> order) {
  std::vector<void *> out;
  for (int i : order) out.push_back(v[i]->output);
  return out;
}

TEST(FacetPolygons, TheOrderFollowsMirroringAndReversal) {
  Kernel k;
  const struct {
    KtNat32 sharing;
    bool reflected;
  } rows[] = {{0, false}, {kSdMirrored, true}, {kSdReversed, true}, {kSdMirrored | kSdReversed, false}};
  for (const auto &r : rows) {
    Output o(false);
    ASSERT_TRUE(o.ok);
    o.root.sharing = r.sharing;
    KtPolygonGenerator g = ks_fa_tesselate_begin(&o.root.data);
    EXPECT_EQ(g, r.reflected ? generate_reflected_polygon : generate_normal_polygon);
    auto v = o.at({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    g(4, v.data(), KsFacetGetContext());
    ASSERT_EQ(o.fd().npolys, 1u);
    EXPECT_EQ(o.last_polygon(), r.reflected ? outputs(v, {3, 2, 1, 0}) : outputs(v, {0, 1, 2, 3}));
  }
}

TEST(FacetPolygons, CoincidentPointsReachTheBuilderOnce) {
  Kernel k;
  for (bool retain : {false, true}) {
    Output o(retain);
    ASSERT_TRUE(o.ok);
    KtPolygonGenerator g = ks_fa_tesselate_begin(&o.root.data);
    // Repeats in the middle and of the first point at the end go.
    auto v = o.at({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 0}}, kSvOnTrimCurve);
    g(5, v.data(), KsFacetGetContext());
    ASSERT_EQ(o.fd().npolys, 1u);
    EXPECT_EQ(o.last_polygon(), outputs(v, {1, 3, 4}));
    // All in one point: the builder gets a single vertex and keeps no polygon.
    auto same = o.at({{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, kSvOnTrimCurve);
    g(3, same.data(), KsFacetGetContext());
    EXPECT_EQ(o.fd().npolys, 1u);
    EXPECT_NE(o.fd().failure & kFailOneVertex, 0u);
    for (KtSurfaceVertex *x : same) EXPECT_EQ(x->polygon, nullptr) << "nothing recorded";
  }
}

TEST(FacetPolygons, AFourVertexTileOfModeThreeBecomesTwoTriangles) {
  Kernel k;
  for (bool as_is : {false, true}) {
    Output o(false);
    ASSERT_TRUE(o.ok);
    o.root.data.flags |= kSdMode3;
    ks_fa_tesselate_begin(&o.root.data);
    auto v = o.at({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    tesselate_trimmed_quad(4, v.data(), as_is);
    EXPECT_EQ(o.fd().npolys, as_is ? 1u : 2u);
    EXPECT_EQ(o.last_polygon(), as_is ? outputs(v, {0, 1, 2, 3}) : outputs(v, {0, 2, 3}));
  }
}

TEST(FacetPolygons, RetainingGeneratorsRecordBoundaryPolygons) {
  Kernel k;
  Output o(true);
  ASSERT_TRUE(o.ok);
  KtPolygonGenerator g = ks_fa_tesselate_begin(&o.root.data);
  ASSERT_EQ(g, generate_normal_polygon_ret);
  ASSERT_GE(o.fd().at.poly_flags, 0);
  FaContext *c = KsFacetGetContext();
  // The last and the first vertex on the boundary: the polygon goes on the last.
  {
    auto v = o.at({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    v[0]->flags |= kSvOnTrimCurve;
    v[3]->flags |= kSvOnTrimCurve;
    g(4, v.data(), c);
    EXPECT_EQ(v[3]->polygon, o.fd().last_poly);
    EXPECT_EQ(v[0]->polygon, nullptr);
    EXPECT_EQ(o.last_flags(), kPolyOnBoundary | kPolyMoreThanThree);
  }
  // Three boundary vertices on no shared edge.
  {
    auto v = o.at({{2, 0}, {3, 0}, {3, 1}}, kSvOnTrimCurve);
    g(3, v.data(), c);
    EXPECT_EQ(o.last_flags(), kPolyOnBoundary | kPolyBoundaryTriangle);
    for (KtSurfaceVertex *x : v) EXPECT_EQ(x->polygon, o.fd().last_poly);
  }
  // One on a shared edge: it and the one before it hold the polygon.
  {
    auto v = o.at({{4, 0}, {5, 0}, {5, 1}}, kSvOnTrimCurve);
    v[1]->flags |= kSvOnSharedEdge;
    g(3, v.data(), c);
    EXPECT_EQ(o.last_flags(), kPolyOnBoundary);
    EXPECT_EQ(v[1]->polygon, o.fd().last_poly);
    EXPECT_EQ(v[0]->polygon, o.fd().last_poly);
    EXPECT_EQ(v[2]->polygon, nullptr);
  }
  // A single boundary vertex.
  {
    auto v = o.at({{6, 0}, {7, 0}, {7, 1}});
    v[2]->flags |= kSvOnTrimCurve;
    g(3, v.data(), c);
    EXPECT_EQ(o.last_flags(), kPolyOnBoundary | kPolyOneBoundaryVertex);
  }
}

// A polygon of any size is walked as it is emitted: the generators need no memory of
// their own, so a heap that fails leaves the polygon to the builder.
TEST(FacetPolygons, ALargePolygonNeedsNoMemoryOfTheGenerators) {
  Kernel k;
  for (bool retain : {false, true}) {
    Output o(retain);
    ASSERT_TRUE(o.ok);
    KtPolygonGenerator g = ks_fa_tesselate_begin(&o.root.data);
    KsFacetGetContext()->tessellate.capacity = 0;  // the retaining generator would grow its buffer first
    std::vector<KtSurfaceVertex *> ring;
    for (int i = 0; i < 70; ++i) {
      const KtDouble a = 6.283185307179586 * i / 70;
      ring.push_back(o.at({{std::cos(a), std::sin(a)}})[0]);
    }
    g(70, ring.data(), KsFacetGetContext());  // the output vertices made, the buffer grown
    const KtNat32 before = o.fd().npolys;
    {
      ki::fault::Scope none(ki::fault::Site::allocate, 1);
      g(70, ring.data(), KsFacetGetContext());
    }
    EXPECT_EQ(o.root.output.failure, 0u) << retain;
    EXPECT_EQ(o.fd().npolys, before + 1) << retain;
    EXPECT_EQ(o.fd().nrefs, 70u) << retain;
  }
}

TEST(FacetPolygons, TheIndexBufferRunningOutStopsTheFace) {
  Kernel k;
  Output o(true);
  ASSERT_TRUE(o.ok);
  KtPolygonGenerator g = ks_fa_tesselate_begin(&o.root.data);
  std::vector<KtSurfaceVertex *> ring;
  for (int i = 0; i < 60; ++i) {
    const KtDouble a = 6.283185307179586 * i / 60;
    auto v = o.at({{std::cos(a), std::sin(a)}});
    ring.push_back(v[0]);
  }
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1);
    g(60, ring.data(), KsFacetGetContext());
  }
  EXPECT_EQ(o.root.output.failure, kSdFailMemory);
  EXPECT_EQ(o.fd().npolys, 0u);
  o.root.output.failure = 0;
  g(60, ring.data(), KsFacetGetContext());
  EXPECT_EQ(o.fd().npolys, 1u);
  EXPECT_GE(KsFacetGetContext()->tessellate.capacity, 61u);
  // The buffer of the module: made once, given back once.
  EXPECT_EQ(KsInitialiseTesselate(), 0x20000012u);
  EXPECT_EQ(KsTerminateTesselate(), 0u);
  EXPECT_EQ(KsTerminateTesselate(), 0x20000012u);
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KsInitialiseTesselate(), 0x20000006u);
  }
  EXPECT_EQ(KsInitialiseTesselate(), 0u);
}

}  // namespace
