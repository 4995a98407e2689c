// Polygons, vertex references and vertices through the public calls.

#include <cmath>
#include <random>

#include "mesh_test.h"

namespace {

using geomtest::GeomTest;
using namespace meshtest;

using F4 = std::array<float, 4>;

// Builds small primitives through the public calls, changes them, and reads the results back
// through typed property getters, so a wrong offset or a lost link shows up as a wrong value. A
// polygon holds a ring of vertex references, each reference names a vertex, and the primitive
// holds the heads of its polygon and vertex lists. Entities never linked to the primitive are
// destroyed by hand, and that comes before the primitive goes, because the destroy calls take it
// as an argument. Null arguments and property codes of the wrong kind are tried beside the normal
// paths.
TEST_F(GeomTest, ANewPolygonIsARingOfItsOwnWithComputedDefaults) {
  KtPrim *p = KiPrimitiveCreate(mesh_contents({KI_POLY_PROPERTY_PRIM, KI_POLY_PROPERTY_PREV, KI_POLY_PROPERTY_AREA,
                                               KI_POLY_PROPERTY_NVERTS, KI_POLY_PROPERTY_ANGLE}),
                                3);
  KtPolygon *f = KiPolygonCreate(p);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(poly_get<KtPolygon *>(p, f, KI_POLY_PROPERTY_NEXT), f);
  EXPECT_EQ(poly_get<KtPolygon *>(p, f, KI_POLY_PROPERTY_PREV), f);
  EXPECT_EQ(poly_get<KtPrim *>(p, f, KI_POLY_PROPERTY_PRIM), p);
  EXPECT_EQ(poly_get<KtNat32>(p, f, KI_POLY_PROPERTY_NVERTS), 0u);
  EXPECT_EQ(poly_get<float>(p, f, KI_POLY_PROPERTY_AREA), 0.0f);
  EXPECT_EQ(poly_get<float>(p, f, KI_POLY_PROPERTY_ANGLE), 0.0f);
  // The plane and the next link were not in the list passed to mesh_contents, so they have to come
  // with the contents it builds; the five listed codes are the additions.
  EXPECT_EQ(poly_get<F4>(p, f, KI_POLY_PROPERTY_PLANE), (F4{0, 0, 0, 0}));
  // A null primitive is found through the polygon's `prim`.
  _data d = ki::data_none();
  EXPECT_EQ(KiPolygonGetProperty(nullptr, f, KI_POLY_PROPERTY_NVERTS, &d), 0u);
  EXPECT_NE(d.value.ptr, nullptr);
  // Codes of another kind are refused; null arguments do nothing.
  EXPECT_EQ(KiPolygonGetProperty(p, f, KI_VERT_PROPERTY_WORLD, &d), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPolygonGetProperty(p, nullptr, KI_POLY_PROPERTY_AREA, &d), 0u);
  EXPECT_EQ(KiPolygonSetProperty(nullptr, f, KI_POLY_PROPERTY_AREA, &d), 0u);
  EXPECT_EQ(KiPolygonCreate(nullptr), nullptr);
  EXPECT_EQ(KiPolygonDebug(f), nullptr);
  // The polygon was never set as the primitive's polygon list, so it is given back on its own
  // while p still exists.
  EXPECT_EQ(KiPolygonDestroy(p, f), 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, TheUnitSquareAndItsReverse) {
  for (bool reverse : {false, true}) {
    Mesh m(mesh_contents({KI_POLY_PROPERTY_AREA, KI_POLY_PROPERTY_SQRTAREA}));
    for (F3 x : {F3{0, 0, 0}, F3{1, 0, 0}, F3{1, 1, 0}, F3{0, 1, 0}}) m.vertex(x[0], x[1], x[2]);
    // Corners 0 to 3 run counter-clockwise seen from +z, giving the normal (0, 0, 1). The order 3,
    // 2, 1, 0 visits (0,1), (1,1), (1,0), (0,0), which is clockwise, so the normal turns to (0, 0,
    // -1) while the area stays +1. The plane's fourth value is 0 both ways because the square
    // passes through the origin.
    KtPolygon *f = reverse ? m.face({3, 2, 1, 0}) : m.face({0, 1, 2, 3});
    // With no polygon named, the reset has to find f through the primitive; the code 0 asks for
    // every property rather than one.
    EXPECT_EQ(KiPolygonResetProperty(m.p, nullptr, 0), 0u);
    EXPECT_EQ(poly_get<F4>(m.p, f, KI_POLY_PROPERTY_PLANE), (F4{0, 0, reverse ? -1.0f : 1.0f, 0})) << reverse;
    EXPECT_FLOAT_EQ(poly_get<float>(m.p, f, KI_POLY_PROPERTY_AREA), 1.0f);
    EXPECT_FLOAT_EQ(poly_get<float>(m.p, f, KI_POLY_PROPERTY_SQRTAREA), 1.0f);
    EXPECT_EQ(poly_get<KtNat32>(m.p, f, KI_POLY_PROPERTY_NVERTS), 4u);
    // Resetting every property leaves the polygon in its ring.
    EXPECT_EQ(poly_get<KtPolygon *>(m.p, f, KI_POLY_PROPERTY_NEXT), f);
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, AreasAgreeWithTheShoelaceFormulaOnRandomPlanarPolygons) {
  // The fixed seed gives the generator the same sequence on each run, so a failing round can be
  // repeated by its number.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), radius(0.2f, 2.0f);
  for (int round = 0; round < 40; ++round) {
    // A star-shaped polygon in the plane spanned by orthonormal u, v about an origin.
    double n[3] = {unit(rng), unit(rng), unit(rng)};
    const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &x : n) x /= ln;
    // This is the z axis crossed with n, which is perpendicular to n but shrinks to nothing as n
    // nears the z axis. Past 0.9 the x axis crossed with n is taken instead, (0, -n[2], n[1]), so
    // the division by lu below never meets a tiny length: the first form is at least sqrt(0.19),
    // about 0.44, long and the second at least 0.9.
    double u[3] = {-n[1], n[0], 0};
    if (std::fabs(n[2]) > 0.9) u[0] = 0, u[1] = -n[2], u[2] = n[1];
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double &x : u) x /= lu;
    // v is n crossed with u, which is already of unit length and makes u crossed with v equal n.
    // An outline that runs counter-clockwise in (u, v) therefore has the normal +n, which the
    // plane check at the end relies on.
    const double v[3] = {n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]};
    const double origin[3] = {unit(rng) * 5, unit(rng) * 5, unit(rng) * 5};
    // The count runs from 3 to 11 corners, and forty rounds use each count at least four times.
    const int count = 3 + round % 9;
    std::vector<double> angle(count);
    // Maps the range from -1 to 1 onto one full turn, 0 to 2 pi.
    for (double &a : angle) a = (unit(rng) + 1.0) * M_PI;
    // Corners must follow each other by angle about the origin; left in random order the outline
    // could cross itself, and its signed area would no longer be that of a simple polygon.
    std::sort(angle.begin(), angle.end());
    std::vector<std::array<double, 2>> flat;
    for (double a : angle) {
      const double r = radius(rng);
      flat.push_back({r * std::cos(a), r * std::sin(a)});
    }
    double shoelace = 0;
    for (int i = 0; i < count; ++i) {
      // The modulus joins the last corner to the first. For the unit square the four terms are 0,
      // 1, 1 and 0, and half their sum is the area 1.
      const auto &a = flat[i], &b = flat[(i + 1) % count];
      shoelace += a[0] * b[1] - a[1] * b[0];
    }
    shoelace *= 0.5;
    // An outline with almost no area has no well-defined normal once its corners are rounded to
    // float, so such rounds are passed over.
    if (std::fabs(shoelace) < 1e-3) continue;
    Mesh m(mesh_contents({KI_POLY_PROPERTY_AREA}));
    std::vector<size_t> corners;
    for (const auto &q : flat) {
      float w[3];
      // Takes the flat corner back into space as origin + q[0] u + q[1] v. Coordinates can reach
      // about 7 in size, and rounding them to float is why the comparisons below need a tolerance.
      for (int a = 0; a < 3; ++a) w[a] = static_cast<float>(origin[a] + q[0] * u[a] + q[1] * v[a]);
      // The index is noted before the vertex is added, when the size of m.v is still the place the
      // new vertex will take.
      corners.push_back(m.v.size());
      m.vertex(w[0], w[1], w[2]);
    }
    KtPolygon *f = m.face(corners);
    KiPolygonResetProperty(m.p, f, KI_POLY_PROPERTY_AREA);
    // The tolerance grows with the area: for an area of 4 it is 1e-4 * 5 = 5e-4.
    EXPECT_NEAR(poly_get<float>(m.p, f, KI_POLY_PROPERTY_AREA), shoelace, 1e-4 * (1 + std::fabs(shoelace))) << round;
    const F4 plane = poly_get<F4>(m.p, f, KI_POLY_PROPERTY_PLANE);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(plane[a], n[a], 1e-4) << round;
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, DegeneratePolygonsKeepTheirPlaneAndSayWhy) {
  Mesh m(mesh_contents({}));
  // The three points lie on one line. Both edges from one point to the next are (1, 1, 1), their
  // cross product is zero, and so no normal can be had from them.
  m.vertex(0, 0, 0), m.vertex(1, 1, 1), m.vertex(2, 2, 2);
  KtPolygon *f = KiPolygonCreate(m.p);
  KtVertexReference *ring = nullptr;
  for (KtVert *v : m.v) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));
  // Append returns the node added last, so ring->next is the first one and the polygon's ring
  // starts at m.v[0].
  poly_set(m.p, f, KI_POLY_PROPERTY_VREFS, ring->next);
  geomtest::set(m.p, KI_PRIM_PROPERTY_POLYS, f);
  // The reset answers 2 rather than 0, and the plane keeps the zeros it had from creation instead
  // of taking a value divided by a zero length.
  EXPECT_EQ(KiPolygonResetProperty(m.p, f, KI_POLY_PROPERTY_PLANE), 2u);
  EXPECT_EQ(poly_get<F4>(m.p, f, KI_POLY_PROPERTY_PLANE), (F4{0, 0, 0, 0}));
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, DestroyingEveryPolygonFollowsTheRingWhenThereIsOne) {
  // With polygon `next` every polygon goes; without it only the first.
  for (bool linked : {true, false}) {
    KtContents *c = linked ? KiPrimTypeGetDefaultContents(3) : KiPrimTypeGetDefaultContents(1);
    Mesh m(c, linked ? 3 : 1);
    m.vertex(0, 0, 0), m.vertex(1, 0, 0), m.vertex(0, 1, 0);
    KtPolygon *a = m.face({0, 1, 2});
    KtPolygon *b = KiPolygonCreate(m.p);
    if (linked) {
      // A new polygon's next is itself, so both links have to be set to turn two rings of one into
      // a ring of two, a to b to a.
      poly_set(m.p, a, KI_POLY_PROPERTY_NEXT, b);
      poly_set(m.p, b, KI_POLY_PROPERTY_NEXT, a);
    }
    EXPECT_EQ(KiPolygonDestroy(m.p, nullptr), 0u);
    // The list head still names a polygon that has just been destroyed. It is cleared before the
    // primitive is destroyed, so that nothing can be followed from it.
    geomtest::set(m.p, KI_PRIM_PROPERTY_POLYS, static_cast<KtPolygon *>(nullptr));
    if (!linked) KiPolygonDestroy(m.p, b);  // not reached through the primitive
    EXPECT_EQ(KiPrimitiveDestroy(m.p), 0u);
  }
}

TEST_F(GeomTest, ACopiedPolygonHasARingOfItsOwn) {
  Mesh m(mesh_contents({}));
  m.vertex(0, 0, 0), m.vertex(1, 0, 0), m.vertex(0, 1, 0);
  KtPolygon *f = m.face({0, 1, 2});
  KtPolygon *g = KiPolygonCopy(m.p, f);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(poly_get<KtPolygon *>(m.p, g, KI_POLY_PROPERTY_NEXT), g);  // not linked
  // The copy must have reference nodes of its own that name the same vertices as the source's
  // nodes. Were the nodes shared, destroying g below would take f's ring with it.
  const auto rf = refs(m.p, f), rg = refs(m.p, g);
  ASSERT_EQ(rg.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(rg[i], rf[i]);
    EXPECT_EQ(rg[i]->datum, rf[i]->datum);
  }
  EXPECT_EQ(poly_get<F4>(m.p, g, KI_POLY_PROPERTY_PLANE), poly_get<F4>(m.p, f, KI_POLY_PROPERTY_PLANE));
  EXPECT_EQ(KiPolygonDestroy(m.p, g), 0u);  // its ring goes, f's stays
  EXPECT_EQ(refs(m.p, f).size(), 3u);
  EXPECT_EQ(KiPolygonCopy(m.p, nullptr), nullptr);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, VertexReferenceRings) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 3);
  // A reference may name no vertex; it is still a ring of one whose next is itself.
  KtVertexReference *lone = KiVertexReferenceCreate(nullptr);
  EXPECT_EQ(KiVertexReferenceGetNext(lone), lone);
  EXPECT_EQ(KiVertexReferenceGetVert(lone), nullptr);
  KtVert *a = KiVertexCreate(p), *b = KiVertexCreate(p), *c = KiVertexCreate(p);
  KtVertexReference *ring = nullptr;
  // Each append returns the new node as the handle and puts it between the old handle and the
  // first node. After a, b and c the handle is c and the ring reads c, a, b.
  for (KtVert *v : {a, b, c}) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v));
  // Held by the node appended last; the first follows it.
  EXPECT_EQ(KiVertexReferenceGetVert(ring), c);
  EXPECT_EQ(KiVertexReferenceGetVert(KiVertexReferenceGetNext(ring)), a);
  // Reversed in place, the handle stays.
  ks_pg_reverse_vref_list(ring);
  EXPECT_EQ(KiVertexReferenceGetVert(ring), c);
  EXPECT_EQ(KiVertexReferenceGetVert(ring->next), b);
  EXPECT_EQ(KiVertexReferenceGetVert(ring->next->next), a);
  EXPECT_EQ(ring->next->next->next, ring);
  KtVertexReference *node = nullptr;
  // Remove takes out the node after the handle, not the handle itself. The reversed ring is c, b,
  // a, so b's node comes out, closed on itself, and c and a stay linked.
  ring = KiVertexReferenceRemove(ring, &node);
  EXPECT_EQ(KiVertexReferenceGetVert(node), b);
  EXPECT_EQ(node->next, node);
  // The loose node is made to name a, so no node names b any longer. That is why the flagged
  // destroy below takes a and c but b has to be destroyed by hand.
  EXPECT_EQ(KiVertexReferenceSetVert(node, a), 0u);
  EXPECT_EQ(KiVertexReferenceSetVert(nullptr, a), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiVertexReferenceSetNext(nullptr, node), KI_STATUS_BAD_ARG);
  // Destroying with the flag destroys each vertex once, even when two nodes name it.
  ring = KiVertexReferenceAppend(ring, node);  // c, a, a
  EXPECT_EQ(KiVertexReferenceDestroy(p, ring, 1), 0u);
  EXPECT_EQ(KiVertexReferenceDestroy(p, lone, 0), 0u);
  EXPECT_EQ(KiVertexReferenceDestroy(p, nullptr, 1), 0u);
  KiVertexDestroy(p, b);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, NewAndCopiedVertices) {
  KtPrim *p = KiPrimitiveCreate(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COVERT, KI_VERT_PROPERTY_COLOUR}), 3);
  KtVert *v = KiVertexCreate(p);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vert_get<F3>(p, v, KI_VERT_PROPERTY_NORMAL), (F3{0, 0, 1}));
  EXPECT_EQ(vert_get<KtVert *>(p, v, KI_VERT_PROPERTY_COVERT), v);
  EXPECT_EQ(vert_get<KtVert *>(p, v, KI_VERT_PROPERTY_NEXT), nullptr);
  vert_set(p, v, KI_VERT_PROPERTY_WORLD, F3{1, 2, 3});
  // Linking v to itself gives the source a next that is not null. Without it, the later check that
  // the copy is in no ring would pass even if the copy simply kept the source's link.
  vert_set(p, v, KI_VERT_PROPERTY_NEXT, v);
  KtVert *w = KiVertexCopy(p, v);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(vert_get<KtVert *>(p, w, KI_VERT_PROPERTY_COVERT), v);  // the source's co-vertex
  EXPECT_EQ(vert_get<F3>(p, w, KI_VERT_PROPERTY_WORLD), (F3{1, 2, 3}));
  EXPECT_EQ(vert_get<KtVert *>(p, w, KI_VERT_PROPERTY_NEXT), nullptr);  // in no ring
  // Assign copies the whole block.
  KtVert *x = KiVertexCreate(p);
  // Before this, x was its own co-vertex, as every new vertex here is. Taking the whole block from
  // w replaces that with w's value, v, and brings a null next along with it.
  EXPECT_EQ(KiVertexAssign(p, x, w), 0u);
  EXPECT_EQ(vert_get<F3>(p, x, KI_VERT_PROPERTY_WORLD), (F3{1, 2, 3}));
  EXPECT_EQ(vert_get<KtVert *>(p, x, KI_VERT_PROPERTY_COVERT), v);
  // Reset of one vertex, and of every vertex of the ring.
  vert_set(p, x, KI_VERT_PROPERTY_COLOUR, F3{1, 1, 1});
  EXPECT_EQ(KiVertexResetProperty(p, x, KI_VERT_PROPERTY_COLOUR), 0u);
  EXPECT_EQ(vert_get<F3>(p, x, KI_VERT_PROPERTY_COLOUR), (F3{0, 0, 0}));
  // v's next is v, so the primitive now holds a vertex ring of one. The reset without a vertex
  // starts from this head and reaches v; w and x are in no ring and are destroyed by hand at the
  // end.
  geomtest::set(p, KI_PRIM_PROPERTY_VERTS, v);
  vert_set(p, v, KI_VERT_PROPERTY_COLOUR, F3{1, 1, 1});
  EXPECT_EQ(KiVertexResetProperty(p, nullptr, KI_VERT_PROPERTY_COLOUR), 0u);
  EXPECT_EQ(vert_get<F3>(p, v, KI_VERT_PROPERTY_COLOUR), (F3{0, 0, 0}));
  _data d = ki::data_none();
  EXPECT_EQ(KiVertexGetProperty(p, v, KI_POLY_PROPERTY_AREA, &d), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiVertexGetProperty(nullptr, v, KI_VERT_PROPERTY_WORLD, &d), 0u);
  EXPECT_EQ(KiVertexCreate(nullptr), nullptr);
  EXPECT_EQ(KiVertexDebug(), 0u);
  KiVertexDestroy(p, w);
  KiVertexDestroy(p, x);
  KiPrimitiveDestroy(p);
}

using F4 = std::array<float, 4>;

// A create call-back that fills its own slot with sevens, a value that cannot be mistaken for
// cleared memory. The last argument is the slot's index in the vertex layout, which gives the
// offset inside the block. It writes 16 bytes, so it suits only a property of at least four
// floats, such as the screen position.
KtStatus sevens(KtPrim *p, void *block, KtNat32, KtNat32 i) {
  const F4 seven = {7, 7, 7, 7};
  std::memcpy(static_cast<char *>(block) + pg_layout(p, pg::kVert)->slot[i].offset, seven.data(), sizeof seven);
  return 0;
}

// Values whose start is all zero bytes (the screen position, list heads) are clear in
// every new entity, also in a block that held other values before, and a reset clears
// them again; a create call-back put in their place is called for every new entity.
TEST_F(GeomTest, ZeroStartingValuesAreClearInNewEntitiesAndAfterAReset) {
  const KtNat32 screen = KI_VERT_PROPERTY_SCREEN;
  KtPrim *p = KiPrimitiveCreate(mesh_contents({screen}), 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(geomtest::get<KtVert *>(p, KI_PRIM_PROPERTY_VERTS), nullptr);
  EXPECT_EQ(geomtest::get<KtPolygon *>(p, KI_PRIM_PROPERTY_POLYS), nullptr);
  KtVert *v = KiVertexCreate(p);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vert_get<F4>(p, v, screen), (F4{}));
  vert_set(p, v, screen, F4{1, 2, 3, 4});
  EXPECT_EQ(KiVertexResetProperty(p, v, screen), 0u);
  EXPECT_EQ(vert_get<F4>(p, v, screen), (F4{}));
  // A block given back with values in it comes back clear.
  vert_set(p, v, screen, F4{1, 2, 3, 4});
  ASSERT_EQ(KiVertexDestroy(p, v), 0u);
  std::vector<KtVert *> made;
  // Which of the new vertices gets the returned block is left open, so several are made without
  // destroying one between, and all of them must be clear.
  for (int i = 0; i < 4; ++i) made.push_back(KiVertexCreate(p));
  for (KtVert *w : made) EXPECT_EQ(vert_get<F4>(p, w, screen), (F4{}));
  // Another create call-back in its place is called.
  const KtNat32 create = KI_PROPERTY_CB_GROUP(KI_ENTITY_VERTEX, KI_PROPERTY_CB_CREATE);
  ASSERT_EQ(KiPropertySetCallBack(screen, create, ki::as_func(sevens)), 0u);
  KtVert *w = KiVertexCreate(p);
  EXPECT_EQ(vert_get<F4>(p, w, screen), (F4{7, 7, 7, 7}));
  // The call-back is set on the property code, not on p, so the zero-storing one is put back
  // before the test ends.
  ASSERT_EQ(KiPropertySetCallBack(screen, create, ki::as_func(ks_pg_store_zeros)), 0u);
  made.push_back(w);
  for (KtVert *x : made) KiVertexDestroy(p, x);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, IncrementAddsWeightedValuesAndRenormalises) {
  KtPrim *p = KiPrimitiveCreate(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_FLAGS, KI_VERT_PROPERTY_COLOUR}), 3);
  KtVert *d = KiVertexCreate(p), *s = KiVertexCreate(p);
  vert_set(p, d, KI_VERT_PROPERTY_WORLD, F3{1, 1, 1});
  vert_set(p, s, KI_VERT_PROPERTY_WORLD, F3{2, 4, 6});
  vert_set(p, d, KI_VERT_PROPERTY_NORMAL, F3{1, 0, 0});
  vert_set(p, s, KI_VERT_PROPERTY_NORMAL, F3{0, 1, 0});
  vert_set(p, d, KI_VERT_PROPERTY_FLAGS, KtBitfield{5});
  vert_set(p, s, KI_VERT_PROPERTY_FLAGS, KtBitfield{9});
  // World becomes (1,1,1) + 0.5 * (2,4,6) = (2,3,4). The normal becomes (1, 0.5, 0), whose length
  // is sqrt(1.25), and dividing by it gives 2/sqrt(5) and 1/sqrt(5).
  EXPECT_EQ(KiVertexIncrement(p, d, 0.5, s), 0u);
  EXPECT_EQ(vert_get<F3>(p, d, KI_VERT_PROPERTY_WORLD), (F3{2, 3, 4}));
  const F3 n = vert_get<F3>(p, d, KI_VERT_PROPERTY_NORMAL);
  EXPECT_NEAR(n[0], 2 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(n[1], 1 / std::sqrt(5.0), 1e-6);
  EXPECT_EQ(vert_get<KtBitfield>(p, d, KI_VERT_PROPERTY_FLAGS), 5u);  // copied properties stay
  // A normal summed to nothing takes the source's direction.
  vert_set(p, d, KI_VERT_PROPERTY_NORMAL, F3{0, -1, 0});
  // (0,-1,0) + 1.0 * (0,1,0) is the zero vector, which cannot be brought to unit length.
  KiVertexIncrement(p, d, 1.0, s);
  EXPECT_EQ(vert_get<F3>(p, d, KI_VERT_PROPERTY_NORMAL), (F3{0, 1, 0}));
  EXPECT_EQ(KiVertexIncrement(p, nullptr, 1.0, s), 0u);
  KiVertexDestroy(p, d);
  KiVertexDestroy(p, s);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, GeneralAndFastInterpolationAgreeForAnyCount) {
  KtContents *c = mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS});
  ASSERT_EQ(KiContentsGetVertexInterpolateFunc(c), ks_pg_vert_interp_nrm_tex);
  KtPrim *p = KiPrimitiveCreate(c, 3);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> r(-1.0f, 1.0f), w(0.0f, 1.0f);
  std::vector<KtVert *> vs;
  for (int i = 0; i < 4; ++i) {
    KtVert *v = KiVertexCreate(p);
    vert_set(p, v, KI_VERT_PROPERTY_WORLD, F3{r(rng), r(rng), r(rng)});
    // These normals are not of unit length, so both functions must weigh them as stored and
    // normalise only the sum; normalising the inputs first would give another direction.
    vert_set(p, v, KI_VERT_PROPERTY_NORMAL, F3{r(rng), r(rng), r(rng)});
    vert_set(p, v, KI_VERT_PROPERTY_TEXCOORDS, std::array<float, 2>{r(rng), r(rng)});
    vs.push_back(v);
  }
  KtVert *fast = KiVertexCreate(p), *general = KiVertexCreate(p);
  for (KtNat32 n : {1u, 2u, 3u, 4u}) {
    std::vector<float> weights(n);
    // The weights are not made to add up to 1. Neither function may assume that they do or rescale
    // them, since the expected position below is the plain weighted sum.
    for (float &x : weights) x = w(rng);
    EXPECT_EQ(ks_pg_vert_interp_nrm_tex(p, nullptr, n, vs.data(), weights.data(), fast), 0u);
    EXPECT_EQ(KiVertexInterpolate(p, nullptr, n, vs.data(), weights.data(), general), 0u);
    for (KtNat32 code : {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL}) {
      const F3 a = vert_get<F3>(p, fast, code), b = vert_get<F3>(p, general, code);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-6) << n << " " << std::hex << code;
    }
    // The weighted sum over all n vertices: a third vertex counts.
    F3 expect{0, 0, 0};
    for (KtNat32 i = 0; i < n; ++i) {
      const F3 x = vert_get<F3>(p, vs[i], KI_VERT_PROPERTY_WORLD);
      for (int k = 0; k < 3; ++k) expect[k] += weights[i] * x[k];
    }
    const F3 got = vert_get<F3>(p, fast, KI_VERT_PROPERTY_WORLD);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expect[k], 1e-5) << n;
    const auto ta = vert_get<std::array<float, 2>>(p, fast, KI_VERT_PROPERTY_TEXCOORDS);
    const auto tb = vert_get<std::array<float, 2>>(p, general, KI_VERT_PROPERTY_TEXCOORDS);
    EXPECT_NEAR(ta[0], tb[0], 1e-6);
    EXPECT_NEAR(ta[1], tb[1], 1e-6);
  }
  // Equal weights and opposite normals: the first vertex's normal.
  vert_set(p, vs[0], KI_VERT_PROPERTY_NORMAL, F3{0, 0, 2});
  vert_set(p, vs[1], KI_VERT_PROPERTY_NORMAL, F3{0, 0, -2});
  const float half[2] = {0.5f, 0.5f};
  // vs holds four vertices but the count is 2, so just the opposed pair takes part. The zero sum
  // falls back to (0, 0, 2), which is then normalised to (0, 0, 1).
  ks_pg_vert_interp_nrm_tex(p, nullptr, 2, vs.data(), half, fast);
  KiVertexInterpolate(p, nullptr, 2, vs.data(), half, general);
  EXPECT_EQ(vert_get<F3>(p, fast, KI_VERT_PROPERTY_NORMAL), (F3{0, 0, 1}));
  EXPECT_EQ(vert_get<F3>(p, general, KI_VERT_PROPERTY_NORMAL), (F3{0, 0, 1}));
  for (KtVert *v : vs) KiVertexDestroy(p, v);
  KiVertexDestroy(p, fast);
  KiVertexDestroy(p, general);
  KiPrimitiveDestroy(p);
}

}  // namespace

namespace {

// A getter given no entity answers success and an empty value, as the primitive
// getter does for no primitive: nothing of an earlier value is left in the output.
TEST_F(GeomTest, GettersWithoutAnEntityLeaveTheirOutputAlone) {
  Mesh m(KiPrimTypeGetDefaultContents(3));
  int junk = 0;
  // The three public getters take different entity types. Lambdas that capture nothing convert to
  // plain function pointers, so each can cast the void pointer to its own type and share one
  // signature in the table.
  struct Getter {
    const char *name;
    KtStatus (*get)(KtPrim *, void *, KtNat32, _data *);
    KtNat32 code;
  } const getters[] = {
      {"polygon", [](KtPrim *p, void *e, KtNat32 c, _data *d) { return KiPolygonGetProperty(p, static_cast<KtPolygon *>(e), c, d); },
       KI_POLY_PROPERTY_PLANE},
      {"edge", [](KtPrim *p, void *e, KtNat32 c, _data *d) { return KiEdgeGetProperty(p, static_cast<KtEdge *>(e), c, d); },
       KI_EDGE_PROPERTY_FLAGS},
      {"vertex", [](KtPrim *p, void *e, KtNat32 c, _data *d) { return KiVertexGetProperty(p, static_cast<KtVert *>(e), c, d); },
       KI_VERT_PROPERTY_WORLD},
  };
  for (const Getter &g : getters) {
    for (KtPrim *p : {m.p, static_cast<KtPrim *>(nullptr)}) {
      SCOPED_TRACE(testing::Message() << g.name << (p ? " of a primitive" : " of none"));
      // The output starts as a pointer to junk, a value no getter would produce by itself, so any
      // write to the type or the value would be seen.
      _data d = ki::data_ptr(&junk);
      EXPECT_EQ(g.get(p, nullptr, g.code, &d), 0u);
      EXPECT_EQ(d.type, (KtType)KI_TYPE_POINTER);
      EXPECT_EQ(d.value.ptr, &junk);
    }
  }
  KiPrimitiveDestroy(m.p);
}

}  // namespace
