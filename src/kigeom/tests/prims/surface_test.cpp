// The properties of surface objects: automatic and numbered declarations, shared
// surface contents (the one empty record, unions and subtractions per kind),
// offsets, a primitive's surface contents with the augment call-backs it makes,
// and object blocks made, moved to other contents and given back.

#include <vector>

#include "geom_test.h"

namespace {

using geomtest::GeomTest;

constexpr KtNat32 kCbCopy = 22, kCbCreate = 23, kCbDestroy = 26, kCbAugment = 27;

// The primitive property the surfaces module declares for a primitive's surface contents.
KtPrim *surface_primitive() {
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  if (KiPropertyEnquire(KI_PRIM_PROPERTY_SURF_CONTENTS, &name, &type, &count, &size) != 0) {
    EXPECT_EQ(KiPrimitiveDeclareProperty("kisurf:contents:47", KI_TYPE_POINTER, 1), KI_PRIM_PROPERTY_SURF_CONTENTS);
  }
  const KtNat32 code = KI_PRIM_PROPERTY_SURF_CONTENTS;
  return KiPrimitiveCreate(KiContentsUnion(KiPrimTypeGetDefaultContents(1), 1, &code), 1);
}

struct Calls {
  int copied = 0;
  std::vector<std::pair<void *, KtNat32>> destroyed;  // object, index
  std::vector<std::pair<KtNat32, KtSurfContents *>> augmented;  // code, old contents
};
Calls g_calls;

KtStatus count_destroy(KtPrim *, void *object, KtNat32, KtNat32 index) {
  g_calls.destroyed.emplace_back(object, index);
  return 0;
}
KtStatus count_copy(KtPrim *, void *, KtPrim *, void *) {
  ++g_calls.copied;
  return 0;
}
KtStatus failing_create(KtPrim *, void *, KtNat32, KtNat32) { return KI_STATUS_BAD_ARG; }
KtStatus count_augment(KtPrim *, void *, void **, KtNat32 code, KtSurfContents *old, KtBoolean) {
  g_calls.augmented.emplace_back(code, old);
  return 0;
}

TEST_F(GeomTest, SurfacePropertiesAreDeclaredAutomaticallyFromTwentyOrByNumber) {
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:first", KI_TYPE_FLOAT, 1), 0x114u);
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:second", KI_TYPE_FLOAT, 1), 0x115u);
  EXPECT_EQ(KiFaceLoopDeclareSurfProperty("kigeom:loop", KI_TYPE_NAT32, 2), 0x214u);
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:forty:40", KI_TYPE_DOUBLE, 1), 0x128u);
  // Refused: a used index, an index past 127, a typed value, no count.
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:again:40", KI_TYPE_FLOAT, 1), 0u);
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:far:128", KI_TYPE_FLOAT, 1), 0u);
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:typed", KI_TYPE_DATA, 1), 0u);
  EXPECT_EQ(KiFaceEdgeDeclareSurfProperty("kigeom:none", KI_TYPE_FLOAT, 0), 0u);
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  ASSERT_EQ(KiSurfPropertyEnquire(0x214u, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kigeom:loop");
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(KiSurfPropertyEnquire(0x120u, &name, &type, &count, &size), 2u);
  EXPECT_STREQ(name, "");  // cleared, as for the entities' properties
  EXPECT_EQ(type + count + size, 0u);
  // Call-backs: undeclared codes and other kinds refuse, unknown call-back kinds are ignored.
  EXPECT_EQ(KiSurfPropertySetCallBack(0x114u, kCbDestroy, ki::as_func(count_destroy)), 0u);
  EXPECT_EQ(KiSurfPropertySetCallBack(0x114u, 99, ki::as_func(count_destroy)), 0u);
  EXPECT_EQ(KiSurfPropertySetCallBack(0x120u, kCbDestroy, ki::as_func(count_destroy)), 2u);
  EXPECT_EQ(KiSurfPropertySetCallBack(0x314u, kCbDestroy, ki::as_func(count_destroy)), 2u);
}

TEST_F(GeomTest, SurfaceContentsAreSharedPerKind) {
  const KtNat32 edge = KiFaceEdgeDeclareSurfProperty("kigeom:e", KI_TYPE_FLOAT, 3);
  const KtNat32 other = KiFaceEdgeDeclareSurfProperty("kigeom:o", KI_TYPE_INT16, 1);
  const KtNat32 loop = KiFaceLoopDeclareSurfProperty("kigeom:l", KI_TYPE_DOUBLE, 1);
  const KtNat32 loop2 = KiFaceLoopDeclareSurfProperty("kigeom:l2", KI_TYPE_NAT32, 1);
  const KtNat32 forty = KiFaceEdgeDeclareSurfProperty("kigeom:forty:40", KI_TYPE_NAT32, 1);
  KtSurfContents *empty = KiSurfContentsMatch(0, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(KiSurfContentsMatch(0, nullptr), empty) << "one empty surface contents";
  KtNat32 count = 9;
  KtNat32 *codes = nullptr;
  ASSERT_EQ(KiSurfPropertiesMatch(empty, &count, &codes), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(KiSurfContentsFindOffset(empty, edge), -1);
  // Index 40 alone makes a face-edge layout.
  KtSurfContents *f = KiSurfContentsMatch(1, &forty);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiSurfContentsFindOffset(f, forty), 0);
  EXPECT_EQ(KiSurfContentsFindOffset(f, loop), -1);
  // Both kinds; the same codes give the same record.
  const KtNat32 all[] = {edge, other, loop};
  KtSurfContents *both = KiSurfContentsMatch(3, all);
  EXPECT_EQ(KiSurfContentsMatch(3, all), both);
  ASSERT_EQ(KiSurfPropertiesMatch(both, &count, &codes), 0u);
  EXPECT_EQ(std::vector<KtNat32>(codes, codes + count), (std::vector<KtNat32>{edge, other, loop}));
  // A code never declared takes no place and is not listed.
  const KtNat32 with_unknown[] = {edge, 0x17Fu, loop};
  ASSERT_EQ(KiSurfPropertiesMatch(KiSurfContentsMatch(3, with_unknown), &count, &codes), 0u);
  EXPECT_EQ(std::vector<KtNat32>(codes, codes + count), (std::vector<KtNat32>{edge, loop}));
  EXPECT_EQ(KiSurfContentsFindOffset(both, edge), 0);
  EXPECT_EQ(KiSurfContentsFindOffset(both, other), 12);
  EXPECT_EQ(KiSurfContentsFindOffset(both, loop), 0);
  // Subtraction drops the property; without contents it starts from the defaults.
  KtSurfContents *less = KiSurfContentsSubtract(both, 1, &other);
  EXPECT_EQ(KiSurfContentsFindOffset(less, other), -1);
  EXPECT_EQ(KiSurfContentsFindOffset(less, edge), 0);
  EXPECT_EQ(KiSurfContentsSubtract(nullptr, 1, &edge), empty);
  // Face-loop contents keep their properties through a union with a face-loop code.
  KtSurfContents *loops = KiSurfContentsUnion(KiSurfContentsMatch(1, &loop), 1, &loop2);
  EXPECT_EQ(KiSurfContentsFindOffset(loops, loop), 0);
  EXPECT_EQ(KiSurfContentsFindOffset(loops, loop2), 8);
  EXPECT_EQ(KiSurfContentsFindOffset(loops, edge), -1);
}

TEST_F(GeomTest, AnObjectMovedToContentsLackingAPropertyLosesItAndKeepsTheRest) {
  g_calls = {};
  const KtNat32 kind_one = KiFaceEdgeDeclareSurfProperty("kigeom:edges:1", KI_TYPE_NAT32, 1);
  const KtNat32 kept = KiFaceEdgeDeclareSurfProperty("kigeom:kept", KI_TYPE_FLOAT, 3);
  const KtNat32 dropped = KiFaceEdgeDeclareSurfProperty("kigeom:dropped", KI_TYPE_NAT32, 1);
  ASSERT_EQ(KiSurfPropertySetCallBack(dropped, kCbDestroy, ki::as_func(count_destroy)), 0u);
  // A move hands the value over byte for byte: the copy call-back is for copies.
  ASSERT_EQ(KiSurfPropertySetCallBack(kept, kCbCopy, ki::as_func(count_copy)), 0u);
  // The statuses of create call-backs are not an object's creation's.
  ASSERT_EQ(KiSurfPropertySetCallBack(dropped, kCbCreate, ki::as_func(failing_create)), 0u);
  ASSERT_EQ(KiSurfPropertySetCallBack(kind_one, kCbAugment, ki::as_func(count_augment)), 0u);
  KtPrim *p = surface_primitive();
  const KtNat32 codes[] = {kind_one, kept, dropped};
  KtSurfContents *wide = KiSurfContentsMatch(3, codes);
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, wide), 0u);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), wide);
  ASSERT_EQ(g_calls.augmented.size(), 1u) << "the kind's objects get blocks";
  EXPECT_EQ(g_calls.augmented[0], std::make_pair(kind_one, static_cast<KtSurfContents *>(nullptr)));
  int object = 0;
  void *slot = nullptr;
  ASSERT_EQ(KiSurfObjCreate(p, &object, &slot, kept, nullptr), 0u);
  ASSERT_NE(slot, nullptr);
  const KtFloat xyz[3] = {1, 2, 3};
  const KtNat32 word = 77;
  _data v = ki::data_ptr(const_cast<KtFloat *>(xyz));
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &object, &slot, kept, &v), 0u);
  v = ki::data_ptr(const_cast<KtNat32 *>(&word));
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &object, &slot, dropped, &v), 0u);
  // The primitive moves to narrower contents: the owner moves each object.
  KtSurfContents *narrow = KiSurfContentsSubtract(wide, 1, &dropped);
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, narrow), 0u);
  ASSERT_EQ(g_calls.augmented.size(), 2u);
  EXPECT_EQ(g_calls.augmented[1], std::make_pair(kind_one, wide));
  ASSERT_EQ(KiSurfObjCreate(p, &object, &slot, kept, wide), 0u);
  EXPECT_EQ(g_calls.copied, 0);
  ASSERT_EQ(g_calls.destroyed.size(), 1u);
  EXPECT_EQ(g_calls.destroyed[0], std::make_pair(static_cast<void *>(&object), KI_PROPERTY_INDEX(dropped)));
  _data got = ki::data_none();
  ASSERT_EQ(KiSurfObjGetEntityProperty(p, slot, kept, &got), 0u);
  ASSERT_NE(got.value.ptr, nullptr);
  EXPECT_EQ(std::memcmp(got.value.ptr, xyz, sizeof xyz), 0);
  // An absent property answers its default: a zero word.
  got = ki::data_none();
  ASSERT_EQ(KiSurfObjGetEntityProperty(p, slot, dropped, &got), 0u);
  EXPECT_EQ(got.type, KtType(KI_TYPE_NAT32_PTR));
  EXPECT_EQ(*static_cast<const KtNat32 *>(got.value.ptr), 0u);
  EXPECT_EQ(KiSurfObjDestroy(p, &slot, kept), nullptr);
  EXPECT_EQ(slot, nullptr);
  // Refusals.
  EXPECT_EQ(KiSurfObjCreate(nullptr, &object, &slot, kept, nullptr), 2u);
  EXPECT_EQ(KiSurfObjCreate(p, &object, nullptr, kept, nullptr), 2u);
  EXPECT_EQ(KiSurfObjSetEntityProperty(p, &object, &slot, kept, nullptr), 2u);
  KiPrimitiveDestroy(p);
}

// An object's properties released in one call, and one property copied from an object
// of one primitive to one of another: through the call-backs the properties have.
TEST_F(GeomTest, SurfacePropertiesAreReleasedAndCopiedThroughTheirCallBacks) {
  g_calls = {};
  const KtNat32 bytes = KiFaceEdgeDeclareSurfProperty("kigeom:bytes", KI_TYPE_FLOAT, 2);
  const KtNat32 counted = KiFaceEdgeDeclareSurfProperty("kigeom:counted", KI_TYPE_NAT32, 1);
  ASSERT_EQ(KiSurfPropertySetCallBack(counted, kCbCopy, ki::as_func(count_copy)), 0u);
  ASSERT_EQ(KiSurfPropertySetCallBack(bytes, kCbDestroy, ki::as_func(count_destroy)), 0u);
  ASSERT_EQ(KiSurfPropertySetCallBack(counted, kCbDestroy, ki::as_func(count_destroy)), 0u);
  const KtNat32 codes[] = {bytes, counted};
  KtSurfContents *c = KiSurfContentsMatch(2, codes);
  KtPrim *p = surface_primitive(), *q = surface_primitive();
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, c), 0u);
  ASSERT_EQ(KiPrimitiveSetSurfContents(q, c), 0u);
  int a = 0, b = 0;
  void *pa = nullptr, *qb = nullptr;
  ASSERT_EQ(KiSurfObjCreate(p, &a, &pa, bytes, nullptr), 0u);
  ASSERT_EQ(KiSurfObjCreate(q, &b, &qb, bytes, nullptr), 0u);
  const KtFloat uv[2] = {0.25f, 0.75f};
  _data v = ki::data_ptr(const_cast<KtFloat *>(uv));
  ASSERT_EQ(KiSurfObjSetEntityProperty(p, &a, &pa, bytes, &v), 0u);

  EXPECT_EQ(ks_pg_copy_surf_property(p, pa, q, qb, bytes), 0u);
  _data got = ki::data_none();
  ASSERT_EQ(KiSurfObjGetEntityProperty(q, qb, bytes, &got), 0u);
  ASSERT_NE(got.value.ptr, nullptr);
  EXPECT_EQ(std::memcmp(got.value.ptr, uv, sizeof uv), 0) << "no copy call-back: the bytes";
  EXPECT_EQ(ks_pg_copy_surf_property(p, pa, q, qb, counted), 0u);
  EXPECT_EQ(g_calls.copied, 1) << "the copy call-back";
  const KtNat32 absent = KiFaceLoopDeclareSurfProperty("kigeom:absent", KI_TYPE_NAT32, 1);
  EXPECT_EQ(ks_pg_copy_surf_property(p, pa, q, qb, absent), 2u);

  EXPECT_EQ(ks_pg_deallocate_surf_geom(p, 0, c->layouts[0], pa), 0u);
  ASSERT_EQ(g_calls.destroyed.size(), 2u);
  EXPECT_EQ(g_calls.destroyed[0].second, KI_PROPERTY_INDEX(bytes));
  EXPECT_EQ(g_calls.destroyed[1].second, KI_PROPERTY_INDEX(counted));
  EXPECT_NE(pa, nullptr) << "the block stays";
  EXPECT_EQ(ks_pg_debug_surf_property(p, pa, bytes), 0u);
  EXPECT_EQ(KiSurfObjDebugSurfProperty(p, pa, bytes), 0u);
  EXPECT_EQ(KiSurfContentsDebug(c), 0u);
  KiSurfObjDestroy(p, &pa, bytes);
  KiSurfObjDestroy(q, &qb, bytes);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

TEST_F(GeomTest, AFaceLoopBlockGoesBackInContentsOfFaceLoopsAlone) {
  const KtNat32 loop = KiFaceLoopDeclareSurfProperty("kigeom:loop", KI_TYPE_DOUBLE, 4);
  KtPrim *p = surface_primitive();
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(1, &loop)), 0u);
  int objects[3] = {};
  void *slots[3] = {};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiSurfObjCreate(p, &objects[i], &slots[i], loop, nullptr), 0u);
  for (void *&s : slots) {
    ASSERT_NE(s, nullptr);
    KiSurfObjDestroy(p, &s, loop);
    EXPECT_EQ(s, nullptr);
  }
  // Without contents nothing is made and nothing fails.
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), nullptr);
  EXPECT_EQ(KiSurfObjCreate(p, &objects[0], &slots[0], loop, nullptr), 2u);
  KiPrimitiveDestroy(p);
}

}  // namespace
