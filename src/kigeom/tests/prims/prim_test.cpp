// Primitives: creation, property access and defaults, conversion to larger
// contents, destruction, computed properties.

#include <array>
#include <cmath>
#include <limits>
#include <thread>

#include "geom_test.h"

namespace {

using geomtest::add_polygon;
using geomtest::add_vertex;
using geomtest::entity_value;
using geomtest::GeomTest;
using geomtest::get;
using geomtest::set;

// Null contents select the default contents, which store just some of the properties read here.
// The rest are answered from computed defaults, so a reader gets a value either way and need not
// know which properties the layout holds.
TEST_F(GeomTest, ANewPrimitiveReadsItsStandardValues) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 3);
  ASSERT_NE(p, nullptr);
  // The argument 3 is the primitive type and lands in the low bits. Creation adds bit 0x20000
  // itself, so a comparison with the bare type would fail.
  EXPECT_EQ(p->flags, 0x20003u);
  EXPECT_EQ(p->contents, KiContentsGetDefault());
  EXPECT_EQ(p->retained_users, 0u);
  EXPECT_EQ(p->unknown_data, nullptr);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_POLYS), nullptr);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_VERTS), nullptr);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_EDGES), nullptr);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_NEXT), nullptr);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_NPOLYS), 0u);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_NVERTS), 0u);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_NPREFS), 0u);
  // ID and PARENT default to the address of the primitive itself, not to null, so a parent equal
  // to the primitive means none has been set.
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_ID), p);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_PARENT), p);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_LINE_WIDTH), 1u);
  const KtNat32 tag = get<KtNat32>(p, KI_PRIM_PROPERTY_TAG);
  EXPECT_NE(tag, 0u);
  EXPECT_EQ(KiPrimitiveGetTag(p), tag);
  KtPrim *q = KiPrimitiveCreate(nullptr, 3);
  EXPECT_NE(KiPrimitiveGetTag(q), tag);
  // The same with every standard property stored.
  const KtNat32 stored[] = {KI_PRIM_PROPERTY_ID, KI_PRIM_PROPERTY_PARENT, KI_PRIM_PROPERTY_LINE_WIDTH,
                            KI_PRIM_PROPERTY_NPOLYS, KI_PRIM_PROPERTY_POLYS, KI_PRIM_PROPERTY_VERTS};
  KtPrim *r = KiPrimitiveCreate(KiContentsMatch(6, stored), 3);
  ASSERT_NE(r, nullptr);
  // An offset of 0 or more means the layout stores the property, and a negative one means it is
  // absent. Without this check the reads below might be answered by the computed defaults and say
  // nothing about how creation fills the block.
  for (KtNat32 code : stored) EXPECT_GE(KiContentsFindOffset(r->contents, code), 0);
  EXPECT_EQ(get<void *>(r, KI_PRIM_PROPERTY_ID), r);
  EXPECT_EQ(get<void *>(r, KI_PRIM_PROPERTY_PARENT), r);
  EXPECT_EQ(get<KtNat32>(r, KI_PRIM_PROPERTY_LINE_WIDTH), 1u);
  EXPECT_EQ(get<KtNat32>(r, KI_PRIM_PROPERTY_NPOLYS), 0u);
  EXPECT_EQ(get<void *>(r, KI_PRIM_PROPERTY_POLYS), nullptr);
  for (KtPrim *x : {p, q, r}) EXPECT_EQ(KiPrimitiveDestroy(x), 0u);
}

TEST_F(GeomTest, StoredReadsPointIntoTheBlockAndHeaderWordsIntoTheHeader) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  _data v = ki::data_none();
  // The status comes back as the return value. What lands in v is a pointer to the value, not the
  // value, so the comparisons that follow are between addresses.
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TAG, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_POINTER);
  EXPECT_EQ(v.value.ptr, static_cast<char *>(p->properties) + KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_TAG));
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_CONTENTS, &v), 0u);
  // CONTENTS and FLAGS are fields of KtPrim, outside the property block, so their pointers stay
  // good when the block moves. A pointer to a stored property such as TAG does not.
  EXPECT_EQ(v.value.ptr, &p->contents);
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_FLAGS, &v), 0u);
  EXPECT_EQ(v.value.ptr, &p->flags);
  // Writing through the pointer of a stored property changes the property.
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TAG, &v), 0u);
  *static_cast<KtNat32 *>(v.value.ptr) = 4242;
  // The tag getter sees the write, so it reads the stored word and keeps no copy of its own.
  EXPECT_EQ(KiPrimitiveGetTag(p), 4242u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, SettingAnAbsentPropertyMovesTheBlockToUnitedContents) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 6);
  // Contents and block address are saved now because the set below replaces both in the primitive.
  KtContents *before = p->contents;
  void *old_block = p->properties;
  const KtNat32 tag = KiPrimitiveGetTag(p);
  const KtNat32 width = 7;
  // Reading the absent value changes nothing.
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_LINE_WIDTH), 1u);
  EXPECT_EQ(p->contents, before);
  ASSERT_EQ(set(p, KI_PRIM_PROPERTY_LINE_WIDTH, width), 0u);
  const KtNat32 code = KI_PRIM_PROPERTY_LINE_WIDTH;
  // Contents with the same set of properties are shared, so asking for the same union twice gives
  // the same pointer and a plain address comparison is enough.
  EXPECT_EQ(p->contents, KiContentsUnion(before, 1, &code));
  EXPECT_NE(p->properties, old_block);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_LINE_WIDTH), 7u);
  EXPECT_EQ(KiPrimitiveGetTag(p), tag);  // kept across the move
  // The old block went back to its list: the next primitive of the old contents
  // takes it.
  KtPrim *q = KiPrimitiveCreate(before, 6);
  // This holds because no other primitive of the old contents is created between the move and this
  // point; one made earlier would have taken the block first.
  EXPECT_EQ(q->properties, old_block);
  // Setting it again stays in place.
  void *block = p->properties;
  ASSERT_EQ(set(p, KI_PRIM_PROPERTY_LINE_WIDTH, KtNat32{9}), 0u);
  // The property now has an offset in the layout, so the set writes over the old value and neither
  // block nor contents change.
  EXPECT_EQ(p->properties, block);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_LINE_WIDTH), 9u);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

TEST_F(GeomTest, AValueTakenFromTheMovingBlockIsStillSetRight) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  // The number differs from 1, the standard line width, so a set that lost the value and left the
  // default would show up.
  KiPrimitiveSetTag(p, 31337);
  _data v = ki::data_none();
  KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_TAG, &v);  // points into the block about to move
  // LINE_WIDTH is absent from the default contents, so this set has to move the block, and the old
  // block returns to its free list. The value must therefore be taken from the old block before it
  // is given up. Both properties are 32-bit numbers, so the tag's bytes read back as the width
  // 31337.
  ASSERT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_LINE_WIDTH, &v), 0u);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_LINE_WIDTH), 31337u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, SetAndGetRefuseBadArguments) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  _data v = ki::data_none();
  v.type = KI_TYPE_POINTER;
  v.value.ptr = nullptr;
  // A value of pointer type that holds null is refused with status 2. The contents check after the
  // two calls shows that a refused set does not convert the primitive.
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_TAG, &v), 2u);
  EXPECT_EQ(KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &v), 2u);
  EXPECT_EQ(p->contents, KiContentsGetDefault());
  const KtNat32 x = 1;
  EXPECT_EQ(set(p, 0x17D, x), 0x20000012u);  // never declared: nowhere to store it
  EXPECT_EQ(p->contents, KiContentsGetDefault());
  // A null primitive: 0, and nothing is written into the out value.
  v = ki::data_int32(5);
  // The status is 0 even though nothing was read, so a caller cannot tell a null primitive by the
  // status. The value 5 put into v beforehand shows that the out value is left alone; callers must
  // preset it or test the pointer first.
  EXPECT_EQ(KiPrimitiveGetProperty(nullptr, KI_PRIM_PROPERTY_TAG, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_INT32);
  EXPECT_EQ(v.value.int32, 5);
  EXPECT_EQ(set(static_cast<KtPrim *>(nullptr), KI_PRIM_PROPERTY_TAG, x), 0u);
  EXPECT_EQ(KiPrimitiveResetProperty(nullptr, 0), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDebug(p), 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, DestroyingAProtectedPrimitiveIsRefused) {
  kitest::DiagnosticCapture diags;
  KtPrim *p = KiPrimitiveCreate(nullptr, 3 | KI_PRIM_FLAG_PROTECTED);
  const KtNat32 tag = KiPrimitiveGetTag(p);
  // The protected flag makes destroy fail and leave the primitive whole, so the caller still owns
  // it and must destroy it later.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0x20000012u);
  ASSERT_EQ(diags.numbered(483).size(), 1u);
  const kitest::Diagnostic d = diags.numbered(483)[0];
  EXPECT_EQ(d.status, 0x20000012u);
  EXPECT_EQ(d.module, 2u);
  // The diagnostic carries the refused primitive's address as its single argument, so a handler
  // can tell which one it was.
  ASSERT_EQ(d.args.size(), 1u);
  EXPECT_EQ(d.args[0].type, (KtType)KI_TYPE_POINTER);
  EXPECT_EQ(d.args[0].value.ptr, p);
  EXPECT_EQ(KiPrimitiveGetTag(p), tag);  // intact
  // Setting the flags to the bare type 3 drops the protected bit. Without this the second destroy
  // would be refused too and the primitive would be left over.
  KiPrimitiveSetFlags(p, 3);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, EveryTypeHasItsDefaultContents) {
  // These types have no default contents, and 99 stands for a number past the known types. Callers
  // must expect null, which KiPrimitiveCreate in turn takes as a request for the general default
  // contents.
  for (KtNat32 type : {7u, 8u, 11u, 13u, 14u, 16u, 99u}) EXPECT_EQ(KiPrimTypeGetDefaultContents(type), nullptr) << type;
  EXPECT_EQ(KiPrimTypeGetDefaultContents(0), KiContentsGetDefault());
  // Types that share default contents get the same pointer, so contents alone do not tell a
  // primitive's type; that is kept in its flags.
  EXPECT_EQ(KiPrimTypeGetDefaultContents(1), KiPrimTypeGetDefaultContents(2));
  EXPECT_EQ(KiPrimTypeGetDefaultContents(3), KiPrimTypeGetDefaultContents(4));
  EXPECT_EQ(KiPrimTypeGetDefaultContents(9), KiPrimTypeGetDefaultContents(10));
  KtContents *one = KiPrimTypeGetDefaultContents(1), *mesh = KiPrimTypeGetDefaultContents(3);
  KtContents *line = KiPrimTypeGetDefaultContents(5), *lines = KiPrimTypeGetDefaultContents(6);
  EXPECT_NE(one, mesh);
  for (KtNat32 code : {0x10Au, 0x106u, 0x202u, 0x206u, 0x203u, 0x403u, 0x401u, 0x402u})
    EXPECT_GE(KiContentsFindOffset(one, code), 0) << std::hex << code;
  // Types 1 and 3 differ here in a way the bounds tests depend on. Type 1 does not store bounds,
  // so a read computes them from the present vertices. Type 3 stores them, so a read returns what
  // the last set or reset left behind.
  EXPECT_LT(KiContentsFindOffset(one, KI_PRIM_PROPERTY_BOUNDS), 0);
  EXPECT_GE(KiContentsFindOffset(mesh, KI_PRIM_PROPERTY_BOUNDS), 0);
  EXPECT_GE(KiContentsFindOffset(mesh, KI_POLY_PROPERTY_NEXT), 0);
  EXPECT_LT(KiContentsFindOffset(line, KI_POLY_PROPERTY_PLANE), 0);
  EXPECT_GE(KiContentsFindOffset(lines, KI_POLY_PROPERTY_NEXT), 0);
  EXPECT_GE(KiContentsFindOffset(KiPrimTypeGetDefaultContents(9), KI_PRIM_PROPERTY_PREFS), 0);
  EXPECT_GE(KiContentsFindOffset(KiPrimTypeGetDefaultContents(15), KI_PRIM_PROPERTY_PROCDATA), 0);
  EXPECT_GE(KiContentsFindOffset(KiPrimTypeGetDefaultContents(12), KI_PRIM_PROPERTY_BOUNDS), 0);
  EXPECT_EQ(KiPrimTypeGetDefaultContents(3), mesh);  // cached
}

// A unit square of type 3 in the type's default contents.
struct Square {
  // Square has no destructor. Each test destroys p itself, and that takes the vertices and the
  // polygon with it.
  KtPrim *p;
  KtVert *v[4];
  KtPolygon *poly;
  // Contents passed in replace the type's default contents, but the type still goes into the
  // flags, where it can change how properties are computed.
  explicit Square(bool reverse = false, KtNat32 type = 3, KtContents *contents = nullptr) {
    p = KiPrimitiveCreate(contents ? contents : KiPrimTypeGetDefaultContents(type), type);
    const float pts[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) v[i] = add_vertex(p, pts[i][0], pts[i][1], pts[i][2]);
    // Seen from +z the points run counter-clockwise, so the forward ring faces +z and the reversed
    // one faces -z. Just the polygon's ring is reversed; the primitive's vertex list keeps the
    // order of v.
    poly = reverse ? add_polygon(p, {v[3], v[2], v[1], v[0]}) : add_polygon(p, {v[0], v[1], v[2], v[3]});
  }
};

TEST_F(GeomTest, CountsAndBoundsFollowTheEntities) {
  Square s;
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 4u);
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NPOLYS), 1u);
  // Bounds are stored in a mesh and computed at reset.
  EXPECT_EQ(KiPrimitiveResetProperty(s.p, KI_PRIM_PROPERTY_BOUNDS), 0u);
  auto box = get<std::array<float, 6>>(s.p, KI_PRIM_PROPERTY_BOUNDS);
  // The box holds a minimum and a maximum for each axis in turn: x from 0 to 1, y from 0 to 1, and
  // z flat at 0.
  EXPECT_EQ(box, (std::array<float, 6>{0, 1, 0, 1, 0, 0}));
  KtVert *w = add_vertex(s.p, 2, -1, 5);
  (void)w;
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 5u);
  KiPrimitiveResetProperty(s.p, KI_PRIM_PROPERTY_BOUNDS);
  box = get<std::array<float, 6>>(s.p, KI_PRIM_PROPERTY_BOUNDS);
  // The new vertex (2, -1, 5) raises the x maximum to 2, lowers the y minimum to -1 and raises the
  // z maximum to 5. The y maximum of 1 still comes from the square.
  EXPECT_EQ(box, (std::array<float, 6>{0, 2, -1, 1, 0, 5}));
  // A stored count is what reset computed.
  const KtNat32 nverts = KI_PRIM_PROPERTY_NVERTS;
  // The conversion gives the new slot its computed value, 5, not zero, so a property that turns
  // from computed to stored keeps the value a reader saw before.
  ASSERT_EQ(KiPrimitiveSetContents(s.p, KiContentsUnion(s.p->contents, 1, &nverts)), 0u);
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 5u);
  add_vertex(s.p, 0, 0, 0);
  // The vertex list now has six entries, but a stored count does not follow it. Code that adds
  // vertices to contents like these must reset the count, as the next step does.
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 5u);
  KiPrimitiveResetProperty(s.p, KI_PRIM_PROPERTY_NVERTS);
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 6u);
  EXPECT_EQ(KiPrimitiveDestroy(s.p), 0u);
}

TEST_F(GeomTest, BoundsOfOnePointAndOfNoVertices) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  auto box = get<std::array<float, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);  // computed default: no vertices
  // With no vertices the computed default is a box of zeros, which looks the same as a box around
  // one point at the origin.
  EXPECT_EQ(box, (std::array<float, 6>{}));
  add_vertex(p, 3, 4, 5);
  box = get<std::array<float, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(box, (std::array<float, 6>{3, 3, 4, 4, 5, 5}));
  KiPrimitiveDestroy(p);
  // A mesh without vertices keeps the stored box.
  KtPrim *m = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  const std::array<float, 6> stored = {1, 2, 3, 4, 5, 6};
  set(m, KI_PRIM_PROPERTY_BOUNDS, stored);
  // With no vertices to measure, reset leaves the stored box alone instead of clearing it to
  // zeros, unlike the computed default above.
  KiPrimitiveResetProperty(m, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ((get<std::array<float, 6>>(m, KI_PRIM_PROPERTY_BOUNDS)), stored);
  KiPrimitiveDestroy(m);
}

// The box takes each axis's extremes wherever in the ring they lie; a coordinate
// that is not a number leaves a box already begun as it was, and a first vertex
// without a number leaves that axis not a number.
TEST_F(GeomTest, BoundsTakeEachAxisExtremesFromAnyVertex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *name;
    std::vector<std::array<float, 3>> points;
    std::array<float, 6> box;
  };
  const Case cases[] = {
      {"rising", {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}, {0, 2, 1, 3, 2, 4}},
      {"falling", {{2, 3, 4}, {1, 2, 3}, {0, 1, 2}}, {0, 2, 1, 3, 2, 4}},
      {"extremes in the middle", {{0, 0, 0}, {-5, 7, 0}, {9, -3, 0}, {1, 1, 0}}, {-5, 9, -3, 7, 0, 0}},
      {"one axis rises while another falls", {{0, 4, -1}, {1, 3, -2}, {2, 2, -3}}, {0, 2, 2, 4, -3, -1}},
      {"a later coordinate not a number", {{1, 1, 1}, {nan, 2, 0}, {3, nan, 2}}, {1, 3, 1, 2, 0, 2}},
  };
  // In the last case x begins at 1 from the first vertex, skips the second vertex's coordinate and
  // then grows to 3, giving 1 to 3. The same vertex still counts on its other axes: its y of 2 and
  // its z of 0 are both in the expected box.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtPrim *m = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
    for (const auto &q : c.points) add_vertex(m, q[0], q[1], q[2]);
    ASSERT_EQ(KiPrimitiveResetProperty(m, KI_PRIM_PROPERTY_BOUNDS), 0u);
    EXPECT_EQ((get<std::array<float, 6>>(m, KI_PRIM_PROPERTY_BOUNDS)), c.box);
    KiPrimitiveDestroy(m);
  }
  KtPrim *m = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  // The x range begins as not a number, and comparisons with such a value are false, so the later
  // 2 and -2 cannot replace it.
  for (const std::array<float, 3> &q : {std::array<float, 3>{nan, 1, 1}, {2, 0, 3}, {-2, 5, -1}}) add_vertex(m, q[0], q[1], q[2]);
  ASSERT_EQ(KiPrimitiveResetProperty(m, KI_PRIM_PROPERTY_BOUNDS), 0u);
  const auto box = get<std::array<float, 6>>(m, KI_PRIM_PROPERTY_BOUNDS);
  // A value that is not a number is unequal even to itself, so x needs isnan and the remaining
  // four floats are compared apart from it.
  EXPECT_TRUE(std::isnan(box[0]) && std::isnan(box[1]));
  EXPECT_EQ((std::array<float, 4>{box[2], box[3], box[4], box[5]}), (std::array<float, 4>{0, 5, -1, 3}));
  KiPrimitiveDestroy(m);
}

// The line width of 5 has no effect here because widening needs the view services, and none are
// installed in this test. The box is then exactly that of the two points.
TEST_F(GeomTest, PolyLineBoundsWithoutAViewAreNotWidened) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(6), 6);
  add_vertex(p, 0, 0, 0);
  add_vertex(p, 1, 2, 3);
  const KtNat32 width = 5;
  set(p, KI_PRIM_PROPERTY_LINE_WIDTH, width);
  KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  const auto box = get<std::array<float, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(box, (std::array<float, 6>{0, 1, 0, 2, 0, 3}));
  KiPrimitiveDestroy(p);
}

// A view of the given viewport whose projection is x and y scaled into [0, 1] with w = 1.
KtNat32 g_viewport[2];
KtStatus view_evaluate(void *) { return 0; }
// One world unit is 0.1 of the screen, and the world origin lands at 0.5. World x = 1, for
// example, gives 0.6.
KtStatus to_screen(const KtFloat *in, KtFloat *out) {
  out[0] = in[0] * 0.1f + 0.5f;
  out[1] = in[1] * 0.1f + 0.5f;
  out[2] = in[2];
  out[3] = 1.0f;
  return 0;
}
// This must stay the exact inverse of to_screen, since the expected widening is worked out from a
// trip through both. A screen distance comes back ten times as large in the world.
KtStatus to_world(const KtFloat *in, KtFloat *out) {
  out[0] = (in[0] - 0.5f) / 0.1f;
  out[1] = (in[1] - 0.5f) / 0.1f;
  out[2] = in[2];
  return 0;
}

TEST_F(GeomTest, PolyLineBoundsAreWidenedThroughAViewOfSomeSize) {
  PgServices &s = g_pg->services;
  // These hooks live in the shared g_pg state, not in the primitive, so they affect each poly-line
  // whose bounds are computed until they are cleared below.
  s.view_evaluate = view_evaluate;
  s.view_world_to_screen = to_screen;
  s.view_screen_to_world = to_world;
  s.viewport = g_viewport;
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(6), 6);
  add_vertex(p, -1, -1, 0);
  add_vertex(p, 1, 1, 0);
  // A viewport of no size: the box stays, finite.
  g_viewport[0] = g_viewport[1] = 0;
  // Widening turns pixels into screen fractions by dividing by the viewport size, so a size of 0
  // has to be caught before it puts infinities into the box.
  KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  auto box = get<std::array<float, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);
  EXPECT_EQ(box, (std::array<float, 6>{-1, 1, -1, 1, 0, 0}));
  // 100 x 100 pixels, line width 1: each corner moves 0.5 * 0.7071 / 100 of the screen,
  // which is ten times that in the world, on both axes.
  g_viewport[0] = g_viewport[1] = 100;
  KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_BOUNDS);
  box = get<std::array<float, 6>>(p, KI_PRIM_PROPERTY_BOUNDS);
  // With these numbers step is about 0.03536. A corner moves by that much on both x and y, a
  // distance of d = 0.05, so x should run from -1.05 to 1.05.
  const double step = 0.5 * 0.7071067811865476 / 100 / 0.1;
  const double d = std::sqrt(2.0) * step;
  EXPECT_NEAR(box[0], -1 - d, 1e-5);
  EXPECT_NEAR(box[1], 1 + d, 1e-5);
  // Both points have z = 0, yet z is widened as well: the box grows by the length of the corner's
  // move, also on the axis along which the corner did not move.
  EXPECT_NEAR(box[4], -d, 1e-5);
  EXPECT_NEAR(box[5], d, 1e-5);
  // The hooks are taken out again because a test that expects no view would otherwise get widened
  // boxes.
  s.view_evaluate = nullptr;
  s.view_world_to_screen = s.view_screen_to_world = nullptr;
  s.viewport = nullptr;
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, PolygonPlaneAreaAndAngle) {
  for (bool reverse : {false, true}) {
    Square s(reverse);
    // Code 0 resets the polygon's properties together, where a property code would pick out one.
    // The plane has to be computed before it is read below.
    ks_pg_reset_entity_property(s.p->contents->layout[pg::kPoly], s.p, s.poly, 0);
    const auto plane = entity_value<std::array<float, 4>>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_PLANE);
    // The first three numbers are the unit normal, whose sign follows the ring's direction. The
    // fourth is 0 because the square's plane passes through the origin. Float comparison treats -0
    // and 0 as equal, so the reversed ring may give either.
    EXPECT_EQ(plane, (std::array<float, 4>{0, 0, reverse ? -1.0f : 1.0f, 0})) << reverse;
    EXPECT_FLOAT_EQ(entity_value<float>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_AREA), 1.0f);
    EXPECT_FLOAT_EQ(entity_value<float>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_SQRTAREA), 1.0f);
    EXPECT_EQ(entity_value<KtNat32>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_NVERTS), 4u);
    EXPECT_EQ(entity_value<float>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_ANGLE), 0.0f);  // no normals
    EXPECT_EQ(entity_value<void *>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_PRIM), s.p);
    // Lists of entities are rings: a lone polygon is its own next and previous. A walk must stop
    // on returning to its start, not on null.
    EXPECT_EQ(entity_value<void *>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_NEXT), s.poly);
    EXPECT_EQ(entity_value<void *>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_PREV), s.poly);
    EXPECT_EQ(KiPrimitiveDestroy(s.p), 0u);
  }
}

TEST_F(GeomTest, AngleIsTwiceTheLargestNormalDeviation) {
  const KtNat32 codes[] = {0x10A, 0x106, 0x202, 0x206, 0x401, 0x402, 0x406, 0x216};
  // These contents are passed to Square in place of the type's default ones because the vertices
  // need a normal to write to.
  KtContents *c = KiContentsMatch(8, codes);
  Square s(false, 1, c);
  const float up[3] = {0, 0, 1}, side[3] = {1, 0, 0};
  // The normals are written straight into the vertex blocks, so nothing notices the change. The
  // angle stays out of date until the polygon is reset.
  for (KtVert *v : s.v) std::memcpy(geomtest::entity_ptr(s.p, pg::kVert, v, KI_VERT_PROPERTY_NORMAL), up, sizeof up);
  ks_pg_reset_entity_property(s.p->contents->layout[pg::kPoly], s.p, s.poly, 0);
  EXPECT_FLOAT_EQ(entity_value<float>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_ANGLE), 0.0f);
  std::memcpy(geomtest::entity_ptr(s.p, pg::kVert, s.v[2], KI_VERT_PROPERTY_NORMAL), side, sizeof side);
  ks_pg_reset_entity_property(s.p->contents->layout[pg::kPoly], s.p, s.poly, KI_POLY_PROPERTY_ANGLE);
  // The changed normal (1, 0, 0) is at right angles to the polygon's normal (0, 0, 1), a deviation
  // of pi/2, and twice that is pi. The other three vertices deviate by 0, so an average would give
  // a smaller result.
  EXPECT_FLOAT_EQ(entity_value<float>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_ANGLE), static_cast<float>(M_PI));
  KiPrimitiveDestroy(s.p);
}

TEST_F(GeomTest, DegenerateAndPolyLinePolygonsGetNoPlane) {
  // A poly-line never computes a plane.
  Square line(false, 5);
  const std::array<float, 4> none{};
  std::array<float, 4> plane{};
  // For a poly-line the missing plane is not an error: the status is 0, so a caller cannot take
  // status 0 to mean that a normal was found.
  EXPECT_EQ(ks_pg_polygon_plane_equation(line.p, line.poly, plane.data()), 0u);
  EXPECT_EQ(plane, none);
  KiPrimitiveDestroy(line.p);
  // Collinear points: status 2 and the plane left as it was.
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  KtVert *a = add_vertex(p, 0, 0, 0), *b = add_vertex(p, 1, 1, 1), *c = add_vertex(p, 2, 2, 2);
  KtPolygon *poly = add_polygon(p, {a, b, c});
  // The nines are a marker that no plane computation here would produce, so any write to the
  // output would be seen.
  plane = {9, 9, 9, 9};
  // The edges from a to b and from a to c are parallel, so their cross product is zero and there
  // is no direction to make a normal from.
  EXPECT_EQ(ks_pg_polygon_plane_equation(p, poly, plane.data()), 2u);
  EXPECT_EQ(plane, (std::array<float, 4>{9, 9, 9, 9}));
  // The reset hands on the status of the failed plane computation instead of hiding it.
  EXPECT_EQ(ks_pg_reset_entity_property(p->contents->layout[pg::kPoly], p, poly, KI_POLY_PROPERTY_PLANE), 2u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, DestroyingAPrimitiveDestroysItsEntities) {
  Square s;
  // A clipped outline with one vertex of its own (in no ring) goes with the polygon.
  KtVert *clip_vertex = static_cast<KtVert *>(geomtest::make_entity(s.p, pg::kVert));
  // The clip list names a vertex that is also in the primitive's ring and one that nothing else
  // reaches. Destruction must follow the list to find the second, yet must not free the first once
  // for the ring and again for the list.
  KtGenericReference clip = KiGenericReferenceAppend(KiGenericReferenceCreate(s.v[0]), KiGenericReferenceCreate(clip_vertex));
  pg_set_ptr_at(s.p->contents->layout[pg::kPoly], s.poly, KI_PROPERTY_INDEX(KI_POLY_PROPERTY_VREFSCLIP), clip);
  // The layout is fetched first because s.p is gone after the destroy. The layout belongs to the
  // contents, not to the primitive, and so can still be used.
  const KtEntityContents *vl = s.p->contents->layout[pg::kVert];
  EXPECT_EQ(KiPrimitiveDestroy(s.p), 0u);
  // Every block went back: a new vertex of the layout takes one of them.
  void *again = ks_pg_allocate_block(vl);
  // Just the addresses are compared; the blocks behind these pointers have been freed and must not
  // be read. The order in which they went back is left open, so a match with any of the five
  // counts.
  bool reused = again == clip_vertex;
  for (KtVert *v : s.v) reused |= again == v;
  EXPECT_TRUE(reused);
  // The block was taken straight from the layout and belongs to no primitive, so it has to be
  // returned by hand.
  KiFreeListDeallocate(vl->blocks, again);
}

// A reset that starts a list afresh destroys what the list held: the entities of
// that list and of every list that refers into it (edges into polygons and
// vertices, polygons into vertices), so that nothing is lost or left pointing at
// freed blocks. Reset 0 starts every list afresh.
TEST_F(GeomTest, ResettingAListDestroysItsEntities) {
  const KtNat32 edges = KI_PRIM_PROPERTY_EDGES;
  // The union gives the edge list a slot to be stored in. It is made outside the loop, so its own
  // allocations do not disturb the counts taken for each case.
  KtContents *with_edges = KiContentsUnion(KiPrimTypeGetDefaultContents(3), 1, &edges);
  struct Case {
    KtNat32 code;
    bool polys_go, verts_go, edges_go;
  } const cases[] = {
      {0, true, true, true},
      {KI_PRIM_PROPERTY_POLYS, true, false, true},
      {KI_PRIM_PROPERTY_VERTS, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // The count is taken before the square is built and compared after it is destroyed, so a block
    // lost during the reset in between leaves the two unequal.
    const uint64_t before = kitest::free_list_items_in_use();
    Square s(false, 3, with_edges);
    // The triangle shares three vertices and the sides v2-v3 and v3-v0 with the square, so the
    // reset meets entities that are used by two polygons.
    add_polygon(s.p, {s.v[0], s.v[2], s.v[3]});
    // Resetting EDGES builds the edge list from the polygons. Without it the list would be empty
    // from the start and the check that edges go would prove nothing.
    ASSERT_EQ(KiPrimitiveResetProperty(s.p, KI_PRIM_PROPERTY_EDGES), 0u);
    ASSERT_NE(get<void *>(s.p, KI_PRIM_PROPERTY_EDGES), nullptr);
    KiPrimitiveResetProperty(s.p, c.code);
    EXPECT_EQ(get<void *>(s.p, KI_PRIM_PROPERTY_POLYS) == nullptr, c.polys_go);
    EXPECT_EQ(get<void *>(s.p, KI_PRIM_PROPERTY_VERTS) == nullptr, c.verts_go);
    EXPECT_EQ(get<void *>(s.p, KI_PRIM_PROPERTY_EDGES) == nullptr, c.edges_go);
    EXPECT_EQ(KiPrimitiveDestroy(s.p), 0u);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  }
}

TEST_F(GeomTest, DefaultsAreComputedPerThread) {
  // Two threads read computed defaults of different primitives at once; each sees
  // its own primitive's values.
  KtPrim *a = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  KtPrim *b = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(1), 1);
  add_vertex(a, 1, 1, 1);
  add_vertex(b, 2, 2, 2);
  add_vertex(b, 3, 3, 3);
  std::atomic<int> wrong{0};
  auto reader = [&](KtPrim *p, float lo, KtNat32 n) {
    // The three results are pointers and are looked at after the last of the reads, so the
    // defaults of different properties must not share one buffer even within a thread.
    for (int i = 0; i < 2000; ++i) {
      _data v = ki::data_none();
      KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &v);
      _data c = ki::data_none();
      KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_NVERTS, &c);
      _data id = ki::data_none();
      KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_ID, &id);
      const float *box = static_cast<const float *>(v.value.ptr);
      if (box[0] != lo || *static_cast<const KtNat32 *>(c.value.ptr) != n || *static_cast<void **>(id.value.ptr) != p)
        ++wrong;
    }
  };
  // Primitive a has one vertex at x = 1, and b has two, the lowest at x = 2. Each expected value
  // differs between the threads, so a result that leaked across would be counted.
  std::thread t1(reader, a, 1.0f, 1u), t2(reader, b, 2.0f, 2u);
  // Both threads must be finished before the primitives they read are destroyed.
  t1.join();
  t2.join();
  EXPECT_EQ(wrong.load(), 0);
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

TEST_F(GeomTest, ConvertingContentsKeepsValuesAndDropsWhatTheNewLack) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 9);
  KtPrim *member = KiPrimitiveCreate(nullptr, 3);
  // Setting the list hands it to p: from here on the property's destroy call-back frees it. The
  // member stays the test's own and is destroyed separately at the end.
  _pref *list = KiPrimitiveReferenceCreate(member);
  set(p, KI_PRIM_PROPERTY_PREFS, list);
  EXPECT_EQ(get<KtNat32>(p, KI_PRIM_PROPERTY_NPREFS), 1u);
  const KtNat32 tag = KiPrimitiveGetTag(p);
  // Remove prefs: its destroy call-back frees the list (not the member).
  const KtNat32 prefs = KI_PRIM_PROPERTY_PREFS;
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsSubtract(p->contents, 1, &prefs)), 0u);
  EXPECT_EQ(get<void *>(p, KI_PRIM_PROPERTY_PREFS), nullptr);
  EXPECT_EQ(KiPrimitiveGetTag(p), tag);
  EXPECT_NE(KiPrimitiveGetTag(member), 0u);  // alive
  // A null primitive or null contents is an error here, whereas KiPrimitiveSetProperty quietly
  // returns 0 for a null primitive.
  EXPECT_EQ(KiPrimitiveSetContents(p, nullptr), 0x40000000u);
  EXPECT_EQ(KiPrimitiveSetContents(nullptr, KiContentsGetDefault()), 0x40000000u);
  EXPECT_EQ(KiPrimitiveGetContents(p), p->contents);
  EXPECT_EQ(KiPrimitiveGetContents(nullptr), nullptr);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(member);
}

TEST_F(GeomTest, ChangingTheLayoutOfEntitiesInListsRebuildsThePrimitive) {
  Square s;
  KtContents *before = s.p->contents;
  const KtNat32 code = KI_VERT_PROPERTY_COLOUR;
  // Colour belongs to the vertices, so the vertex layout changes and the four vertices move to new
  // blocks. The pointers in s.v are stale after this and must not be used; the vertices are
  // fetched from the primitive again.
  ASSERT_EQ(KiPrimitiveSetContents(s.p, KiContentsUnion(before, 1, &code)), 0u);
  EXPECT_GE(KiContentsFindOffset(s.p->contents, code), 0);
  EXPECT_EQ(get<KtNat32>(s.p, KI_PRIM_PROPERTY_NVERTS), 4u);
  // The polygon kept its layout (and so its block); its ring names the new vertices.
  EXPECT_EQ(get<KtPolygon *>(s.p, KI_PRIM_PROPERTY_POLYS), s.poly);
  auto *ring = entity_value<KtGenericReference>(s.p, pg::kPoly, s.poly, KI_POLY_PROPERTY_VREFS);
  auto *v = get<KtVert *>(s.p, KI_PRIM_PROPERTY_VERTS);
  const float pts[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 4; ++i, ring = ring->next) {
    // The ring and the vertex list are walked side by side. They agree at each step because the
    // square's ring was made in list order and the rebuild keeps both orders.
    EXPECT_EQ(ring->datum, v);
    EXPECT_EQ(std::memcmp(geomtest::entity_ptr(s.p, pg::kVert, v, KI_VERT_PROPERTY_WORLD), pts[i], sizeof pts[i]), 0);
    v = entity_value<KtVert *>(s.p, pg::kVert, v, KI_VERT_PROPERTY_NEXT);
  }
  // Setting a vertex property the layout lacks follows the vertex to its new block.
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  const float uv[2] = {3, 4};
  _data value = pg_value(KI_TYPE_POINTER, uv);
  KtVert *first = get<KtVert *>(s.p, KI_PRIM_PROPERTY_VERTS);
  ASSERT_EQ(KiVertexSetProperty(s.p, first, tex, &value), 0u);
  // The set had to change the vertex layout again, so the pointer passed in no longer names the
  // vertex and the head of the list is read afresh.
  first = get<KtVert *>(s.p, KI_PRIM_PROPERTY_VERTS);
  EXPECT_EQ(std::memcmp(geomtest::entity_ptr(s.p, pg::kVert, first, tex), uv, sizeof uv), 0);
  KiPrimitiveDestroy(s.p);
}

}  // namespace

namespace {

using geomtest::get;
using geomtest::GeomTest;
using geomtest::set;

TEST_F(GeomTest, CopyingPropertiesUsesTheirCopyCallBacksUnlessRaw) {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_PREFS, KI_PRIM_PROPERTY_LINE_WIDTH, KI_PRIM_PROPERTY_RETAINED};
  KtContents *c = KiContentsMatch(3, codes);
  KtPrim *member = KiPrimitiveCreate(nullptr, 1);
  // The three primitives share contents, so one layout describes both sides of the copies below.
  KtPrim *source = KiPrimitiveCreate(c, 9), *target = KiPrimitiveCreate(c, 9), *raw = KiPrimitiveCreate(c, 9);
  _pref *list = KiPrimitiveReferenceCreate(member);
  set(source, KI_PRIM_PROPERTY_PREFS, list);
  set(source, KI_PRIM_PROPERTY_LINE_WIDTH, KtNat32{4});
  set(source, KI_PRIM_PROPERTY_RETAINED, static_cast<void *>(list));  // not copied by its call-back
  const KtEntityContents *l = c->layout[pg::kPrim];
  // The final 0 asks for the copy call-backs. A property without one is copied byte by byte, and
  // one whose call-back copies nothing, such as RETAINED, keeps the target's own value.
  EXPECT_EQ(ks_pg_copy_entity(pg::kPrim, source, target, l, source->properties, l, target->properties, 0), 0u);
  EXPECT_EQ(get<KtNat32>(target, KI_PRIM_PROPERTY_LINE_WIDTH), 4u);  // no call-back: bytes
  auto *copied = get<_pref *>(target, KI_PRIM_PROPERTY_PREFS);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, list);  // its own list of the same members
  EXPECT_EQ(copied->datum, member);
  EXPECT_EQ(get<void *>(target, KI_PRIM_PROPERTY_RETAINED), nullptr);
  EXPECT_NE(KiPrimitiveGetTag(target), KiPrimitiveGetTag(source));  // a new tag
  // The final 1 copies bytes and skips the call-backs, so the tag is duplicated and raw now holds
  // the very same list pointer as source.
  EXPECT_EQ(ks_pg_copy_entity(pg::kPrim, source, raw, l, source->properties, l, raw->properties, 1), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(raw), KiPrimitiveGetTag(source));
  // Two primitives now hold one list, and destroying both would free it twice. Raw's pointers are
  // therefore cleared before anything is destroyed, which leaves source as the owner.
  EXPECT_EQ(get<_pref *>(raw, KI_PRIM_PROPERTY_PREFS), list);
  set(raw, KI_PRIM_PROPERTY_PREFS, static_cast<_pref *>(nullptr));
  set(raw, KI_PRIM_PROPERTY_RETAINED, static_cast<void *>(nullptr));
  set(source, KI_PRIM_PROPERTY_RETAINED, static_cast<void *>(nullptr));
  for (KtPrim *p : {source, target, raw, member}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace

namespace {

TEST_F(GeomTest, APrimitivePropertyMovesOnlyThePrimitiveBlock) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  KtVert *a = geomtest::add_vertex(p, 0, 0, 0), *b = geomtest::add_vertex(p, 1, 0, 0), *c = geomtest::add_vertex(p, 0, 1, 0);
  KtPolygon *poly = geomtest::add_polygon(p, {a, b, c});
  ks_pg_reset_entity_property(p->contents->layout[pg::kPoly], p, poly, KI_POLY_PROPERTY_PLANE);
  KtContents *before = p->contents;
  ASSERT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_LINE_WIDTH, KtNat32{2}), 0u);
  EXPECT_NE(p->contents, before);
  // The loop starts after the primitive kind. The other kinds keep the very same layout objects,
  // so their blocks already fit and the entities can stay where they are, unlike when a vertex
  // property is added.
  for (KtNat32 k = pg::kPoly; k < pg::kKinds; ++k) EXPECT_EQ(p->contents->layout[k], before->layout[k]);
  EXPECT_EQ(geomtest::get<KtPolygon *>(p, KI_PRIM_PROPERTY_POLYS), poly);
  // Vertex a was added first, so it heads the list, and its unchanged address shows that the
  // vertices were not rebuilt.
  EXPECT_EQ(geomtest::get<KtVert *>(p, KI_PRIM_PROPERTY_VERTS), a);
  EXPECT_EQ(geomtest::get<KtNat32>(p, KI_PRIM_PROPERTY_NVERTS), 3u);
  // The triangle has two sides of length 1 at a right angle, hence half a unit of area, and the
  // polygon still gives it after the primitive's block has moved.
  EXPECT_FLOAT_EQ(geomtest::entity_value<float>(p, pg::kPoly, poly, KI_POLY_PROPERTY_AREA), 0.5f);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
