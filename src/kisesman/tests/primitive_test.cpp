// The primitive entity: its geometry primitive and the reference it holds on the
// record, shared payloads of copies, the geometry id and flags variables, the enable
// action, bounds of directory entities and what it accepts as a container.

#include "scene_test.h"
#include "sn_primitive.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Each test gets its own kernel and units: both members are constructed before SetUp, which can
// therefore only check the statuses they ended with. Entities have to be destroyed inside the test
// body, because TearDown terminates the primitive support and expects that to succeed.
class PrimitiveEntityTest : public ::testing::Test {
 protected:
  scenetest::GeometryKernel kernel;
  Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  }
  void TearDown() override { EXPECT_EQ(ks_sn_prim_terminate(), 0u); }

  // The cast is unchecked, so this is only for entities made as primitives, not for the material
  // leaf used further down.
  static KtPrimitiveData *record(_KtEntity *e) { return static_cast<KtPrimitiveData *>(e->item->data); }
  static KtStatus get(_KtEntity *e, KtNat32 id, _data *v) { return ks_sn_entity_get_variable(e, id, v); }
  // Takes the value by copy so that a test can pass a temporary and still hand on an address.
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  // x shifts the box along the first axis: it spans x to x + 1, so single("b", 4) covers 4 to 5.
  static _KtEntity *single(const char *name, float x = 0) {
    return ks_sn_primitive_create(name, kSnPrimSingle, scenetest::box_prim(x));
  }
  // Reads the flag on the entity's item. The record keeps its own kSnPrimDisabled bit, and the two
  // have to agree.
  static bool disabled(_KtEntity *e) { return e->item->flags & KI_ENTITY_DISABLED; }
};

TEST_F(PrimitiveEntityTest, TheGeometryPrimitiveIsMadeOnceAndHoldsTheRecord) {
  _KtEntity *e = single("box");
  ASSERT_NE(e, nullptr);
  _data first = ki::data_none(), second = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarGeometry, &first), 0u);
  // Asking again, here by number, must give the same pointer: a read hands out the primitive
  // already made instead of building another.
  ASSERT_EQ(get(e, 0x4E, &second), 0u);
  ASSERT_NE(first.value.ptr, nullptr);
  EXPECT_EQ(first.value.ptr, second.value.ptr);
  auto *p = static_cast<KtPrim *>(first.value.ptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_PROTECTED);
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  // One reference is the entity's, the other the geometry primitive's. Both are given up when the
  // entity is destroyed.
  EXPECT_EQ(record(e)->references, 2u);
  EXPECT_EQ(ks_sn_primitive_record_of(p), record(e));
  KtBounds b;
  ASSERT_EQ(KiPrimitiveGetBounds(p, b), 0u);  // the payload's bounds
  EXPECT_FLOAT_EQ(b[1], 1.0f);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);  // ASan reports a record freed twice
}

TEST_F(PrimitiveEntityTest, ACopySharesThePrimitiveAndLeavesTheFirstIntact) {
  _KtEntity *e = single("box");
  KtPrim *shared = record(e)->payload.prim;
  _KtEntity *copy = ks_sn_entity_copy(e, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record(copy)->payload.prim, shared);
  // The count covers holders beyond the first: 0 with e alone, 1 while the copy lives, 0 again
  // after it.
  EXPECT_EQ(shared->retained_users, 1u);
  EXPECT_EQ(ks_sn_entity_destroy(copy, 0), 0u);
  EXPECT_EQ(shared->retained_users, 0u);
  _data v = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarBounds, &v), 0u);  // the first still measures its primitive
  EXPECT_EQ(v.type, KI_TYPE_BOUNDS);
  EXPECT_FLOAT_EQ(v.value.floats[1], 1.0f);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

TEST_F(PrimitiveEntityTest, GeometryIdsKeepPreDefinedNumbersForPreDefinedShapes) {
  _KtEntity *own = single("own");
  // A pre-defined shape has a number for its payload, carried in the pointer argument; 3 is not an
  // address.
  _KtEntity *shape = ks_sn_primitive_create("shape", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{3}));
  ASSERT_TRUE(own && shape);
  EXPECT_EQ(record(shape)->geometry_id, 3u);
  // The rows run in order on the same two entities, and stored is what a read gives afterwards. A
  // refused value must leave the earlier one: own takes 253, refuses 12 and still reads 253, then
  // takes 0. Reordering the rows changes the expected numbers.
  struct Case {
    _KtEntity *entity;
    KtNat32 value;
    KtStatus status;
    KtNat32 stored;
  } cases[] = {
      {own, 253, 0, 253}, {own, 12, 0x20000012u, 253}, {own, 0, 0, 0},
      {shape, 12, 0, 12}, {shape, 0, 0x20000012u, 12}, {shape, 253, 0x20000012u, 12},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set(c.entity, kSnPrimVarGeometryId, ki::data_nat32(c.value)), c.status) << c.value;
    _data v = ki::data_none();
    ASSERT_EQ(get(c.entity, kSnPrimVarGeometryId, &v), 0u);
    EXPECT_EQ(v.value.nat32, c.stored) << c.value;
  }
  // The payload's index moves with the geometry id, from 3 to 12, and the two refused values after
  // it left it alone.
  EXPECT_EQ(record(shape)->payload.index, 12u);
  EXPECT_EQ(set(own, kSnPrimVarGeometryId, ki::data_int32(300)), 0x20000012u);  // wrong type
  ks_sn_entity_destroy(own, 0);
  ks_sn_entity_destroy(shape, 0);
}

TEST_F(PrimitiveEntityTest, TheDisabledFlagAndTheEnableActionKeepTheEntityInStep) {
  _KtEntity *e = single("box", 0);
  // 0x100 rides along to show that the whole word is stored and that only the disabled bit drives
  // the entity's flag.
  ASSERT_EQ(set(e, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled | 0x100)), 0u);
  EXPECT_TRUE(disabled(e));
  EXPECT_EQ(record(e)->flags, kSnPrimDisabled | 0x100u);
  ASSERT_EQ(set(e, kSnPrimVarFlags, ki::data_bits(0x100)), 0u);
  EXPECT_FALSE(disabled(e));
  // Cleared so that bits left by creation or by the flag changes above cannot satisfy the last
  // check.
  record(e)->update_bits = 0;
  ASSERT_EQ(ks_sn_entity_enable(e, 0), 0u);
  EXPECT_TRUE(disabled(e));
  EXPECT_EQ(record(e)->flags & kSnPrimDisabled, kSnPrimDisabled);
  ASSERT_EQ(ks_sn_entity_enable(e, 1), 0u);
  EXPECT_FALSE(disabled(e));
  EXPECT_EQ(record(e)->flags & kSnPrimDisabled, 0u);
  EXPECT_EQ(record(e)->update_bits & kSnPrimContentsChanged, kSnPrimContentsChanged);
  ks_sn_entity_destroy(e, 0);
}

TEST_F(PrimitiveEntityTest, ADirectoryMeasuresItsEnabledChildrenOnly) {
  _KtEntity *a = single("a", 0), *b = single("b", 4);
  // Prepending b and then a gives the list a, b.
  KtEntityRef *list = ks_sn_entity_ref_prepend(ks_sn_entity_ref_prepend(nullptr, b), a);
  _KtEntity *group = ks_sn_primitive_create("group", kSnPrimDirectory, list);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(a->parent, group);
  _data v = ki::data_none();
  ASSERT_EQ(get(group, kSnPrimVarBounds, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.floats[0], 0.0f);
  // The union of a (0 to 1) and b (4 to 5). Disabling b below shrinks it to 1, so the bounds
  // follow the children's present state.
  EXPECT_FLOAT_EQ(v.value.floats[1], 5.0f);
  ASSERT_EQ(set(b, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled)), 0u);
  ASSERT_EQ(get(group, kSnPrimVarBounds, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.floats[1], 1.0f);
  ASSERT_EQ(set(a, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled)), 0u);
  EXPECT_EQ(get(group, kSnPrimVarBounds, &v), 2u);  // no child contributes
  // The status is 0 even though the pointer is null, so a caller has to test the pointer as well.
  ASSERT_EQ(get(group, kSnPrimVarGeometry, &v), 0u);
  EXPECT_EQ(v.value.ptr, nullptr);  // made, but without bounds it is not handed out
  EXPECT_NE(record(group)->geometry, nullptr);
  // a and b are not destroyed separately, since the group became their parent.
  EXPECT_EQ(ks_sn_entity_destroy(group, 0), 0u);
}

TEST_F(PrimitiveEntityTest, AContainerTakesPrimitivesIntoDirectoriesAndOthersOnlyAsReferences) {
  KtEntityClass *material = Leaf::make("stand-in material", KI_ENTITY_TYPE_MATERIAL);
  _KtEntity *m = leaf(material, "brick");
  _KtEntity *e = single("box");
  _KtEntity *group = ks_sn_primitive_create("group", kSnPrimDirectory, nullptr);
  _KtEntity *child = single("child");
  // The callback is called directly and only its answer is checked: 0 accepts, 8 asks for a
  // reference around the entity, 1 refuses. Asking attaches nothing, which is why child is still
  // no child of group at the end.
  auto exchange = sn_slot<KtEntityExchangeFunc>(sn_class_of(e), KI_ENTITY_CB_EXCHANGE);
  EXPECT_EQ(exchange(e, record(e), m, nullptr, 0x20001), 8);  // wrapped in a reference first
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x20001), 0);
  EXPECT_EQ(exchange(e, record(e), child, nullptr, 0x20001), 8);
  // Set straight in the record; with it the same question about m changes its answer from 8 to 1.
  record(e)->flags |= kSnPrimHoldsDirectly;
  EXPECT_EQ(exchange(e, record(e), m, nullptr, 0x20001), 1);  // answers no association variable
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x100001), 0);
  EXPECT_EQ(exchange(e, record(e), child, nullptr, 0x100001), 1);
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x10001), 1);  // not a child yet
  ks_sn_entity_destroy(m, 1);
  // child never joined group, so each is destroyed on its own.
  ks_sn_entity_destroy(child, 0);
  ks_sn_entity_destroy(group, 0);
  ks_sn_entity_destroy(e, 0);
}

}  // namespace
