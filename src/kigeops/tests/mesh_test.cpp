// Triangulating primitives: the triangles keep their polygons' windings and cover
// their areas, the primitive becomes a flagged triangle mesh, repeated vertices go,
// kinds that cannot be triangulated are refused, the mesh shares edges between faces
// that run them oppositely, hierarchical passes run in their modes, polygons that
// cannot be covered stay whole, and process 0x160001 meshes the current list.

#include "go_prim_test.h"
#include "ki_fault.hpp"

namespace {

using namespace goprim;

struct Triangulation : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// Every polygon a triangle facing along `normal`; the triangles' areas add up to `area`.
void expect_triangles(KtPrim *p, const P3 &normal, double area, const std::string &what) {
  double sum = 0;
  for (KtPolygon *t : polygons(p)) {
    const std::vector<KtVert *> c = corners(p, t);
    ASSERT_EQ(c.size(), 3u) << what;
    const P3 a = area2(p, c[0], c[1], c[2]);
    EXPECT_GT(dot(a, normal), 0) << what << ": the polygon's winding";
    sum += std::sqrt(dot(a, a)) / 2;
  }
  EXPECT_NEAR(sum, area, 1e-4 * area) << what;
}

TEST_F(Triangulation, PolygonsBecomeTrianglesOfTheirWinding) {
  // A quad, and a concave polygon standing in the x-z plane (facing -y).
  KtPrim *quad = mesh({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  KiPrimitiveSetFlags(quad, (KiPrimitiveGetFlags(quad) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_POLYGON);
  ASSERT_EQ(KiPrimitiveTriangulate(quad, 0), 0u);
  EXPECT_EQ(polygons(quad).size(), 2u);
  EXPECT_EQ(type_of(quad), KI_PRIM_TYPE_MESH);
  EXPECT_TRUE(KiPrimitiveGetFlags(quad) & KI_PRIM_FLAG_TRIANGULATED);
  expect_triangles(quad, {0, 0, 1}, 2, "quad");

  const std::vector<P3> l = {{0, 0, 0}, {0, 0, 2}, {1, 0, 2}, {1, 0, 1}, {2, 0, 1}, {2, 0, 0}};
  KtPrim *concave = mesh(l, {{0, 1, 2, 3, 4, 5}});
  ASSERT_EQ(KiPrimitiveTriangulate(concave, 3), 0u);
  EXPECT_EQ(polygons(concave).size(), 4u);
  expect_triangles(concave, {0, 1, 0}, 3, "L");

  // Already triangulated, no method and no criteria: left as it is.
  const std::vector<KtPolygon *> before = polygons(concave);
  ASSERT_EQ(KiPrimitiveTriangulate(concave, 0), 0u);
  EXPECT_EQ(polygons(concave), before);

  // The counts the primitive keeps follow.
  _data n = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(concave, KI_PRIM_PROPERTY_NPOLYS, &n), 0u);
  EXPECT_EQ(*static_cast<KtNat32 *>(n.value.ptr), 4u);
  KiPrimitiveDestroy(quad);
  KiPrimitiveDestroy(concave);
}

TEST_F(Triangulation, RepeatedVerticesGoAndBadKindsAreRefused) {
  // The second and third corners stand within 1e-8 of each other: one goes.
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1 + 5e-9f, 5e-9f, 0}, {1, 1, 0}}, {{0, 1, 2, 3}});
  ASSERT_EQ(KiPrimitiveTriangulate(p, 0), 0u);
  ASSERT_EQ(polygons(p).size(), 1u) << "a triangle left as it is";
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 3u);

  KtPrim *kind2 = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  KiPrimitiveSetFlags(kind2, (KiPrimitiveGetFlags(kind2) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_POLYGON_2);
  const std::vector<KtPolygon *> before = polygons(kind2);
  EXPECT_EQ(KiPrimitiveTriangulate(kind2, 0), 0x40000012u);
  EXPECT_EQ(polygons(kind2), before);
  EXPECT_EQ(type_of(kind2), KI_PRIM_TYPE_POLYGON_2);
  EXPECT_EQ(KiPrimitiveTriangulate(nullptr, 0), 0x40000012u);
  KtPrim *group = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_GROUP);
  EXPECT_EQ(KiPrimitiveTriangulate(group, 0), 0x40000012u);

  // A polygon without corners makes no triangle: nothing is left.
  KtPrim *flat = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  ASSERT_NE(flat, nullptr);
  KtPolygon *only = polygons(flat)[0];
  const KtInt32 vrefs = offset(flat, KI_POLY_PROPERTY_VREFS);
  KiVertexReferenceDestroy(flat, static_cast<KtVertexReference *>(ptr_at(only, vrefs)), 0);
  std::memset(reinterpret_cast<char *>(only) + vrefs, 0, sizeof(void *));
  EXPECT_EQ(KiPrimitiveTriangulate(flat, 0), 0x60000012u) << "no corners, and no triangle";
  _data polys = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(flat, KI_PRIM_PROPERTY_POLYS, &polys), 0u);
  EXPECT_EQ(*static_cast<void **>(polys.value.ptr), nullptr);
  for (KtPrim *x : {p, kind2, group, flat}) KiPrimitiveDestroy(x);
}

TEST_F(Triangulation, APolygonWithoutCornersGoesAndThePrimitiveIsNotFlagged) {
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  // A second polygon, linked after the first, without vertex references.
  KtPolygon *first = polygons(p)[0];
  KtPolygon *empty = KiPolygonCreate(p);
  const KtInt32 next = offset(p, KI_POLY_PROPERTY_NEXT);
  std::memcpy(reinterpret_cast<char *>(empty) + next, reinterpret_cast<char *>(first) + next, sizeof(void *));
  std::memcpy(reinterpret_cast<char *>(first) + next, &empty, sizeof(void *));
  std::uint64_t in_use = kitest::free_list_items_in_use();
  EXPECT_EQ(KiPrimitiveTriangulate(p, 0), 0x40000002u);
  const std::int64_t with_empty = std::int64_t(kitest::free_list_items_in_use()) - std::int64_t(in_use);
  EXPECT_EQ(polygons(p).size(), 2u) << "the quad's two triangles";
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  // The same quad alone: the empty polygon made one item more go.
  KtPrim *q = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  in_use = kitest::free_list_items_in_use();
  EXPECT_EQ(KiPrimitiveTriangulate(q, 0), 0u);
  const std::int64_t alone = std::int64_t(kitest::free_list_items_in_use()) - std::int64_t(in_use);
  EXPECT_EQ(with_empty, alone - 1) << "the empty polygon is not left behind";
  KiPrimitiveDestroy(q);
  KiPrimitiveDestroy(p);
}

TEST_F(Triangulation, APolygonThatCannotBeCoveredStaysWhole) {
  // Three quads; the second's plane is turned round, so that its ring runs clockwise
  // in its plane and no ear can be cut.
  KtPrim *p = grid(3, 1);
  KtPolygon *second = polygons(p)[1];
  auto *pl = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(second) + offset(p, KI_POLY_PROPERTY_PLANE));
  for (int k = 0; k < 4; ++k) pl[k] = -pl[k];
  const std::vector<KtVert *> quad = corners(p, second);
  std::uint64_t in_use = 0;
  for (KtNat32 swap : {0u, 1u, 1u}) {
    KtMeshingRefinement *r = refinement({{3, enumeration(swap)}});
    ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, r), 0u);
    EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
    if (in_use) {
      EXPECT_EQ(kitest::free_list_items_in_use(), in_use) << "nothing left behind by the last pass";
    }
    EXPECT_EQ(KiPrimitiveTriangulate(p, 3), KI_STATUS_GEOPS_NOT_COVERED) << swap;
    in_use = kitest::free_list_items_in_use();
  }
  EXPECT_FALSE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRIANGULATED);
  const std::vector<KtPolygon *> after = polygons(p);
  ASSERT_EQ(after.size(), 5u) << "two quads' triangles and the quad";
  int whole = 0;
  for (KtPolygon *q : after) {
    if (corners(p, q).size() == 4) {
      ++whole;
      EXPECT_EQ(corners(p, q), quad);
    }
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(ks_go_vars()->kept_mesh, nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(Triangulation, FacesShareTheEdgesTheyRunOppositely) {
  // Triangles (0, 1, 2) and (2, 1, 3) share 1-2 oppositely; (0, 1, 4) runs 0-1 as the first does.
  KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.5f, -1, 0}}, {{0, 1, 2}, {2, 1, 3}, {0, 1, 4}});
  KtGoMesh *m = ks_go_prim_mesh_create(p);
  ASSERT_NE(m, nullptr);
  std::vector<KtGoMeshEdge *> edges;
  KtGoMeshEdge *e = m->edges;
  do {
    edges.push_back(e);
    e = e->next;
  } while (e != m->edges);
  EXPECT_EQ(edges.size(), 8u) << "1-2 once, 0-1 twice";
  std::vector<KtVert *> v = vertices(p);
  int shared = 0, doubled = 0;
  for (KtGoMeshEdge *x : edges) {
    const bool one_two = (x->first == v[1] && x->second == v[2]) || (x->first == v[2] && x->second == v[1]);
    const bool zero_one = x->first == v[0] && x->second == v[1];
    if (one_two) {
      ++shared;
      EXPECT_TRUE(x->left && x->right);
    }
    if (zero_one) ++doubled;
  }
  EXPECT_EQ(shared, 1);
  EXPECT_EQ(doubled, 2);
  // The faces, in polygon order from the mesh's face: only the third is flagged.
  std::vector<KtGoMeshFace *> faces;
  KtGoMeshFace *f = m->faces;
  do {
    faces.push_back(f);
    f = f->next;
  } while (f != m->faces);
  ASSERT_EQ(faces.size(), 3u);
  std::vector<KtPolygon *> polys = polygons(p);
  for (KtGoMeshFace *x : faces) {
    const bool third = x->polygon == polys[2];
    EXPECT_EQ((x->flags & kFaceUnshared) != 0, third);
    // Each face's references name its polygon's edges in step.
    KtGoMeshEdgeRef *r = x->refs;
    const std::vector<KtVert *> c = corners(p, x->polygon);
    for (size_t k = 0; k < c.size(); ++k, r = r->next) {
      KtVert *a = c[k], *b = c[(k + 1) % c.size()];
      EXPECT_TRUE((r->edge->first == a && r->edge->second == b) || (r->edge->first == b && r->edge->second == a));
      EXPECT_EQ(r->edge->first == a ? r->edge->left : r->edge->right, x);
    }
  }
  EXPECT_EQ(ks_go_mesh_destroy(m), 0u);
  KiPrimitiveDestroy(p);
}

// Records the mesh mode each triangle is made in, and each edge split in.
std::vector<KtNat32> g_modes;
KtStatus note_mode(KtPrim *prim, KtPolygon *poly) {
  g_modes.push_back(ks_go_vars()->mesh_mode.load());
  return KiMeshingTriProperties(prim, poly);
}
KtVert *note_split(KtPrim *prim, KtPolygon *poly, KtVertexReference *r, KtPolygon *other, KtVertexReference *s,
                   KtDouble fraction) {
  g_modes.push_back(ks_go_vars()->mesh_mode.load());
  return KiMeshingEdgeSplit(prim, poly, r, other, s, fraction);
}

TEST_F(Triangulation, HierarchicalPassesRunInTheirModesAndPutTheRefinementBack) {
  KtPrim *p = grid(2, 2);
  KtMeshingCallBacks *c = KiMeshingCallBacksCreate();
  ASSERT_EQ(KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_TRI_PROPERTIES, ki::as_func(note_mode)), 0u);
  ASSERT_EQ(KiMeshingCallBacksSetCall(c, KI_MESHING_HOOK_EDGE_SPLIT, ki::as_func(note_split)), 0u);
  KtMeshingRefinement *own = KiMeshingRefinementCreate();
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(p, own), 0u);
  KtMeshingRefinement *coarse = refinement({{4, ki::data_ptr(c)}, {3, enumeration(1)}});
  KtMeshingRefinement *fine = refinement({{4, ki::data_ptr(c)}, {5, enumeration(1)}, {0, ki::data_nat32(20)}});
  _pref *one = KiPrimitiveReferenceCreate(nullptr);
  one->datum = coarse;
  EXPECT_EQ(KiPrimitiveHierarchicalTriangulate(p, one), 0x40000012u) << "one refinement";
  EXPECT_EQ(KiPrimitiveHierarchicalTriangulate(p, nullptr), 0x40000012u);
  _pref *two = KiPrimitiveReferenceCreate(nullptr);
  two->datum = fine;
  _pref *list = KiPrimitiveReferenceAppend(one, two);  // coarse, then fine (the node given)
  g_modes.clear();
  ASSERT_EQ(KiPrimitiveHierarchicalTriangulate(p, list), 0u);
  ASSERT_FALSE(g_modes.empty());
  EXPECT_EQ(g_modes.front(), 5u) << "the first pass";
  EXPECT_EQ(g_modes.back(), 10u) << "the last pass refines on the kept mesh";
  EXPECT_EQ(ks_go_vars()->mesh_mode.load(), 9u);
  EXPECT_EQ(ks_go_vars()->kept_mesh, nullptr);
  EXPECT_GE(polygons(p).size(), 20u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(p), own);
  expect_triangles(p, {0, 0, 1}, 4, "refined grid");
  KiPrimitiveReferenceDestroy(list, 0);
  for (KtMeshingRefinement *r : {own, coarse, fine}) KiMeshingRefinementDestroy(r);
  KiMeshingCallBacksDestroy(c);
  KiPrimitiveDestroy(p);
}

TEST_F(Triangulation, TheProcessMeshesTheCurrentList) {
  KtPrim *a = grid(1, 1), *b = grid(3, 1);
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  ASSERT_EQ(KiExecute(KI_PROCESS_GEOPS_TRIANGULATE), 0u);
  EXPECT_EQ(polygons(a).size(), 2u);
  EXPECT_EQ(polygons(b).size(), 6u);
  for (KtPrim *x : {a, b}) EXPECT_TRUE(KiPrimitiveGetFlags(x) & KI_PRIM_FLAG_TRIANGULATED);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

}  // namespace
