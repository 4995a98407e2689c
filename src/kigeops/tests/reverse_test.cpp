// Reversed primitives: windings, planes, vertex normals and mesh edges turned, and
// the types and lists that are refused.

#include <map>

#include "go_prim_test.h"

namespace {

using namespace goprim;

using CubeKernel = KernelTest;
const std::vector<P3> &kCorners = kCubeCorners;
const std::vector<std::vector<KtNat32>> &kFaces = kCubeFaces;

// Each vertex normal is the corner minus the cube's centre, so corner (0, 0, 0) gets (-0.5, -0.5,
// -0.5). They are not of unit length, but no component is 0, so a turned sign shows in all three.
KtPrim *cube() {
  std::vector<P3> normals;
  for (const P3 &p : kCorners) normals.push_back({p[0] - 0.5f, p[1] - 0.5f, p[2] - 0.5f});
  return mesh(kCorners, kFaces, &normals);
}

// Adds edges, with their polygons and neighbouring edges, to what the primitive already holds; the
// union keeps the existing contents. The function returns void because the ASSERT macros need it,
// and a failure in them leaves this helper, not the calling test.
void add_edges(KtPrim *p) {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES};
  KtContents *with = KiContentsUnion(KiPrimitiveGetContents(p), 3, codes);
  ASSERT_NE(with, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(p, with), 0u);
}

struct EdgeView {
  KtVert *a, *b;
  KtPolygon *side0, *side1;
};

// Walks the edge list through the byte offsets of this primitive's own layout. An edge's ends are
// the datum of its first vertex reference and of the next one; its second polygon pointer lies one
// pointer after the first. The walk ends at null or back at the first edge, and the limit of 100
// stops a chain that loops elsewhere.
std::vector<EdgeView> edges(KtPrim *p) {
  std::vector<EdgeView> out;
  auto *first = static_cast<char *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_EDGES)));
  const KtInt32 next = offset(p, KI_EDGE_PROPERTY_NEXT), vrefs = offset(p, KI_EDGE_PROPERTY_VREFS),
                polys = offset(p, KI_EDGE_PROPERTY_POLYS);
  for (char *e = first; e && out.size() < 100;) {
    auto *r = static_cast<KtVertexReference *>(ptr_at(e, vrefs));
    out.push_back({static_cast<KtVert *>(r->datum), static_cast<KtVert *>(r->next->datum),
                   static_cast<KtPolygon *>(ptr_at(e, polys)),
                   static_cast<KtPolygon *>(ptr_at(e, polys + KtInt32(sizeof(void *))))});
    e = static_cast<char *>(ptr_at(e, next));
    if (e == first) break;
  }
  return out;
}

TEST_F(CubeKernel, ReversalTurnsWindingsPlanesNormalsAndEdges) {
  KtPrim *p = cube();
  ASSERT_NE(p, nullptr);
  add_edges(p);
  // The same polygon pointers are used after the reversal, which therefore has to work in place.
  const std::vector<KtPolygon *> polys = polygons(p);
  ASSERT_EQ(polys.size(), 6u);
  std::vector<std::vector<KtVert *>> before;
  std::vector<std::array<float, 4>> planes;
  for (KtPolygon *q : polys) before.push_back(corners(p, q)), planes.push_back(plane(p, q));
  const std::vector<KtVert *> verts = vertices(p);
  const P3 normal0 = floats3(p, verts[0], KI_VERT_PROPERTY_NORMAL);
  const std::vector<EdgeView> edges_before = edges(p);
  // Six faces of four sides make 24 sides, and each edge is shared by two: 12.
  ASSERT_EQ(edges_before.size(), 12u);

  ASSERT_EQ(KiPrimitiveReverse(p), 0u);
  for (size_t i = 0; i < polys.size(); ++i) {
    const std::vector<KtVert *> now = corners(p, polys[i]), &was = before[i];
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now, (std::vector<KtVert *>{was[0], was[3], was[2], was[1]})) << "A, B, C, D becomes A, D, C, B";
    // Exact comparison is right here, since changing the sign of a float does not round.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(plane(p, polys[i])[k], -planes[i][k]);
  }
  const P3 normal1 = floats3(p, verts[0], KI_VERT_PROPERTY_NORMAL);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(normal1[k], -normal0[k]);
  const std::vector<EdgeView> edges_after = edges(p);
  ASSERT_EQ(edges_after.size(), edges_before.size());
  // Edges are paired by position, so the reversal must also keep the order of the edge list.
  for (size_t i = 0; i < edges_after.size(); ++i) {
    EXPECT_EQ(edges_after[i].a, edges_before[i].b) << "the edge runs the other way";
    EXPECT_EQ(edges_after[i].b, edges_before[i].a);
    EXPECT_EQ(edges_after[i].side0, edges_before[i].side1) << "its polygons change sides";
    EXPECT_EQ(edges_after[i].side1, edges_before[i].side0);
  }

  ASSERT_EQ(KiPrimitiveReverse(p), 0u);
  for (size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(corners(p, polys[i]), before[i]) << "twice is the start";
  EXPECT_EQ(floats3(p, verts[0], KI_VERT_PROPERTY_NORMAL), normal0);
  KiPrimitiveDestroy(p);
}

TEST_F(CubeKernel, ReversalRefusesWhatItCannotTurn) {
  EXPECT_EQ(KiPrimitiveReverse(nullptr), 0x40000012u);
  KtPrim *group = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(KiPrimitiveReverse(group), 0x40000102u);

  // A list: every primitive turned, the failures counted in one diagnostic.
  KtPrim *a = cube(), *b = cube();
  const std::vector<KtVert *> first_corners = corners(b, polygons(b)[0]);
  _pref *list = KiPrimitiveReferenceCreate(a);
  // The group, which cannot be turned, goes between the two cubes, so that b shows whether the run
  // carries on past a failure.
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(group));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(b));
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiPrimitiveReferenceReverse(list), 0u) << "failures do not change the result";
  const std::vector<kitest::Diagnostic> failed = diagnostics.numbered(1115);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].args.at(0).value.nat32, 1u);
  const std::vector<KtVert *> turned = corners(b, polygons(b)[0]);
  // A, B, C, D becomes A, D, C, B, so the old fourth corner now stands second.
  EXPECT_EQ(turned[1], first_corners[3]) << "the primitive after the group is turned too";
  EXPECT_EQ(KiPrimitiveReferenceReverse(nullptr), 0x40000012u);
  // Destroying the list with 0 leaves the primitives alone, so each one is destroyed by itself
  // below.
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
  KiPrimitiveDestroy(group);
}

}  // namespace
