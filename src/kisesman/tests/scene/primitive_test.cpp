// The primitive entity: its geometry primitive and the reference it holds on the
// record, shared payloads of copies, the geometry id and flags variables, the enable
// action, bounds of directory entities and what it accepts as a container.

#include "scene_test.h"
#include "ki_material.h"
#include "api/sn_controls.h"
#include "scene/sn_primitive.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Fixture with the geometry kernel and the session units but just the primitive part of the scene
// initialised. Its helpers go straight to the record and the entity's variables.
class PrimitiveEntityTest : public ::testing::Test {
 protected:
  scenetest::GeometryKernel kernel;
  Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  }
  // The result of terminating is checked too, so a test also fails when the primitive part cannot
  // be shut down after it.
  void TearDown() override { EXPECT_EQ(ks_sn_prim_terminate(), 0u); }

  // Makes no null check: the entity must exist and have an item, which is why the tests confirm a
  // creation first where it is in doubt.
  static KtPrimitiveData *record(_KtEntity *e) { return static_cast<KtPrimitiveData *>(e->item->data); }
  static KtStatus get(_KtEntity *e, KtNat32 id, _data *v) { return ks_sn_entity_get_variable(e, id, v); }
  static KtStatus set(_KtEntity *e, KtNat32 id, _data v) { return ks_sn_entity_set_variable(e, id, &v); }
  // Makes an entity around a box one unit wide that starts at x, so x = 4 gives an x range of 4 to
  // 5.
  static _KtEntity *single(const char *name, float x = 0) {
    return ks_sn_primitive_create(name, kSnPrimSingle, scenetest::box_prim(x));
  }
  // Reads the flag on the entity item, which is separate from kSnPrimDisabled in the record; the
  // tests compare the two.
  static bool disabled(_KtEntity *e) { return e->item->flags & KI_ENTITY_DISABLED; }
};

TEST_F(PrimitiveEntityTest, TheGeometryPrimitiveIsMadeOnceAndHoldsTheRecord) {
  _KtEntity *e = single("box");
  ASSERT_NE(e, nullptr);
  _data first = ki::data_none(), second = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarGeometry, &first), 0u);
  // Asking again through the id 0x4E must give the same pointer, which shows that the first
  // primitive was kept.
  ASSERT_EQ(get(e, 0x4E, &second), 0u);
  ASSERT_NE(first.value.ptr, nullptr);
  EXPECT_EQ(first.value.ptr, second.value.ptr);
  auto *p = static_cast<KtPrim *>(first.value.ptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_PROCEDURAL);
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_PROTECTED);
  EXPECT_TRUE(p->flags & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  // One reference belongs to the entity and the other to its geometry primitive, so the record is
  // not freed until both have let go.
  EXPECT_EQ(record(e)->references, 2u);
  EXPECT_EQ(ks_sn_primitive_record_of(p), record(e));
  KtBounds b;
  ASSERT_EQ(KiPrimitiveGetBounds(p, b), 0u);  // the payload's bounds
  // The procedural primitive has no box of its own; the upper x of 1 comes from the payload it
  // stands for.
  EXPECT_FLOAT_EQ(b[1], 1.0f);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);  // ASan reports a record freed twice
}

TEST_F(PrimitiveEntityTest, ACopySharesThePrimitiveAndLeavesTheFirstIntact) {
  _KtEntity *e = single("box");
  KtPrim *shared = record(e)->payload.prim;
  _KtEntity *copy = ks_sn_entity_copy(e, nullptr, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record(copy)->payload.prim, shared);
  // The count holds the users beyond the first: 0 with one entity, 1 once the copy shares the
  // primitive, and 0 again when the copy is gone.
  EXPECT_EQ(shared->retained_users, 1u);
  EXPECT_EQ(ks_sn_entity_destroy(copy, 0), 0u);
  EXPECT_EQ(shared->retained_users, 0u);
  _data v = ki::data_none();
  // If destroying the copy had freed the shared primitive, this measurement would touch freed
  // memory.
  ASSERT_EQ(get(e, kSnPrimVarBounds, &v), 0u);  // the first still measures its primitive
  EXPECT_EQ(v.type, KI_TYPE_BOUNDS);
  EXPECT_FLOAT_EQ(v.value.floats[1], 1.0f);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

TEST_F(PrimitiveEntityTest, GeometryIdsKeepPreDefinedNumbersForPreDefinedShapes) {
  _KtEntity *own = single("own");
  _KtEntity *shape = ks_sn_primitive_create("shape", kSnPrimPreDefined, reinterpret_cast<void *>(uintptr_t{3}));
  ASSERT_TRUE(own && shape);
  EXPECT_EQ(record(shape)->geometry_id, 3u);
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
    // Read back after refused settings as well, to show that a refusal leaves the stored id alone.
    ASSERT_EQ(get(c.entity, kSnPrimVarGeometryId, &v), 0u);
    EXPECT_EQ(v.value.nat32, c.stored) << c.value;
  }
  // An accepted id also changes which shape the payload names, so the index has moved from 3 to
  // 12.
  EXPECT_EQ(record(shape)->payload.index, 12u);
  EXPECT_EQ(set(own, kSnPrimVarGeometryId, ki::data_int32(300)), 0x20000012u);  // wrong type
  ks_sn_entity_destroy(own, 0);
  ks_sn_entity_destroy(shape, 0);
}

TEST_F(PrimitiveEntityTest, TheDisabledFlagAndTheEnableActionKeepTheEntityInStep) {
  _KtEntity *e = single("box", 0);
  // The extra bit 0x100 has no part in disabling; it is there to show that other flags pass
  // through unchanged.
  ASSERT_EQ(set(e, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled | 0x100)), 0u);
  EXPECT_TRUE(disabled(e));
  EXPECT_EQ(record(e)->flags, kSnPrimDisabled | 0x100u);
  // Setting the flags replaces the whole word, so leaving the disabled bit out enables the entity
  // again.
  ASSERT_EQ(set(e, kSnPrimVarFlags, ki::data_bits(0x100)), 0u);
  EXPECT_FALSE(disabled(e));
  // Cleared so that the bits found at the end come from the enable calls that follow and not from
  // the flag changes above.
  record(e)->update_bits = 0;
  ASSERT_EQ(ks_sn_entity_enable(e, 0), 0u);
  EXPECT_TRUE(disabled(e));
  EXPECT_EQ(record(e)->flags & kSnPrimDisabled, kSnPrimDisabled);
  ASSERT_EQ(ks_sn_entity_enable(e, 1), 0u);
  EXPECT_FALSE(disabled(e));
  EXPECT_EQ(record(e)->flags & kSnPrimDisabled, 0u);
  // Masked, because the enable action may mark other bits too; the test asks just that the
  // contents count as changed.
  EXPECT_EQ(record(e)->update_bits & kSnPrimContentsChanged, kSnPrimContentsChanged);
  ks_sn_entity_destroy(e, 0);
}

TEST_F(PrimitiveEntityTest, ADirectoryMeasuresItsEnabledChildrenOnly) {
  _KtEntity *a = single("a", 0), *b = single("b", 4);
  // Prepending b first and a second gives the order a, b.
  KtEntityRef *list = ks_sn_entity_ref_prepend(ks_sn_entity_ref_prepend(nullptr, b), a);
  _KtEntity *group = ks_sn_primitive_create("group", kSnPrimDirectory, list);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(a->parent, group);
  _data v = ki::data_none();
  ASSERT_EQ(get(group, kSnPrimVarBounds, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.floats[0], 0.0f);
  // The x ranges 0 to 1 and 4 to 5 join into 0 to 5. With b disabled the upper end falls back to
  // 1, so the bounds are measured anew after a child changes.
  EXPECT_FLOAT_EQ(v.value.floats[1], 5.0f);
  ASSERT_EQ(set(b, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled)), 0u);
  ASSERT_EQ(get(group, kSnPrimVarBounds, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.floats[1], 1.0f);
  ASSERT_EQ(set(a, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled)), 0u);
  // Status 2 says that there is no value to give, as opposed to an error code such as 0x20000012.
  EXPECT_EQ(get(group, kSnPrimVarBounds, &v), 2u);  // no child contributes
  ASSERT_EQ(get(group, kSnPrimVarGeometry, &v), 0u);
  EXPECT_EQ(v.value.ptr, nullptr);  // made, but without bounds it is not handed out
  EXPECT_NE(record(group)->geometry, nullptr);
  // Only the group is destroyed by the test, as a and b became its children when it was created.
  EXPECT_EQ(ks_sn_entity_destroy(group, 0), 0u);
}

TEST_F(PrimitiveEntityTest, AContainerTakesPrimitivesIntoDirectoriesAndOthersOnlyAsReferences) {
  KtEntityClass *material = Leaf::make("stand-in material", KI_ENTITY_TYPE_MATERIAL);
  _KtEntity *m = leaf(material, "brick");
  _KtEntity *e = single("box");
  _KtEntity *group = ks_sn_primitive_create("group", kSnPrimDirectory, nullptr);
  _KtEntity *child = single("child");
  // The callback is called directly to see its raw answers: 0 accepts, 1 refuses and 8 asks for
  // the entity to be wrapped in a reference first.
  auto exchange = sn_slot<KtEntityExchangeFunc>(sn_class_of(e), KI_ENTITY_CB_EXCHANGE);
  EXPECT_EQ(exchange(e, record(e), m, nullptr, 0x20001), 8);  // wrapped in a reference first
  // The low bit of the action makes it a question. The child is accepted here but not added, so
  // the later question about taking it out is still refused.
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x20001), 0);
  EXPECT_EQ(exchange(e, record(e), child, nullptr, 0x20001), 8);
  // With direct holding the answer for the same material changes from 8 to 1: a reference is no
  // longer asked for, and the material itself has to qualify.
  record(e)->flags |= kSnPrimHoldsDirectly;
  EXPECT_EQ(exchange(e, record(e), m, nullptr, 0x20001), 1);  // answers no association variable
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x100001), 0);
  EXPECT_EQ(exchange(e, record(e), child, nullptr, 0x100001), 1);
  EXPECT_EQ(exchange(group, record(group), child, nullptr, 0x10001), 1);  // not a child yet
  // No call above joined these entities, so each is destroyed separately.
  ks_sn_entity_destroy(m, 1);
  ks_sn_entity_destroy(child, 0);
  ks_sn_entity_destroy(group, 0);
  ks_sn_entity_destroy(e, 0);
}

TEST_F(PrimitiveEntityTest, TheGeometryPrimitiveExpandsIntoAnInstanceOfThePayload) {
  KtPrim *payload = scenetest::box_prim();
  _KtEntity *e = ks_sn_primitive_create("box", kSnPrimSingle, payload);
  _data v = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarGeometry, &v), 0u);
  auto *geometry = static_cast<KtPrim *>(v.value.ptr);
  _pref *out = KiPrimitiveExpand(geometry, nullptr, 0);
  ASSERT_NE(out, nullptr);
  // The expansion is a circular list, so an element that is its own successor is the whole list.
  EXPECT_EQ(out->next, out);
  KtPrim *instance = KiPrimitiveReferenceGetPrim(out);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_INSTANCE);
  // The geometry primitive is protected, but the instance made from it must not inherit that flag.
  EXPECT_EQ(instance->flags & KI_PRIM_FLAG_PROTECTED, 0u);
  _data members = ki::data_none();
  ASSERT_EQ(KiPrimitiveGetProperty(instance, KI_PRIM_PROPERTY_PREFS, &members), 0u);
  // The property value points to the place that holds the list pointer, hence the extra
  // dereference.
  _pref *held = *static_cast<_pref **>(members.value.ptr);
  ASSERT_NE(held, nullptr);
  // The instance refers to the payload itself and not to a copy of it.
  EXPECT_EQ(KiPrimitiveReferenceGetPrim(held), payload);
  // Gives the expansion back before the entity goes; out, instance and held are not used after
  // this.
  KiPrimitiveReferenceContract(out);
  // Class 0 asks for the entity that owns the geometry primitive, while a class such as material
  // asks for an association, and none was set here.
  EXPECT_EQ(ks_sn_primitive_get_entity(geometry, 0), e);
  EXPECT_EQ(ks_sn_primitive_get_entity(geometry, KI_ENTITY_TYPE_MATERIAL), nullptr);
  EXPECT_EQ(ks_sn_primitive_get_entity(payload, 0), nullptr);  // not a geometry primitive
  ks_sn_entity_destroy(e, 0);
}

// The hook is a plain function without a user pointer, so its calls are collected in a global.
// Tests clear it before the step they want to observe.
std::vector<std::pair<KtPrim *, KtNat32>> g_told;
// Keeps the order of the calls, so tests can compare the whole sequence and catch a repeated or
// misplaced report.
KtStatus tell(KtPrim *p, KtNat32 bits) {
  g_told.emplace_back(p, bits);
  return 0;
}

TEST_F(PrimitiveEntityTest, AnUpdateReportsTransformAndContentChangesOnceAndTellsTheParent) {
  _KtEntity *child = single("child");
  _KtEntity *group = ks_sn_primitive_create("group", kSnPrimDirectory, ks_sn_entity_ref_prepend(nullptr, child));
  _data v = ki::data_none();
  // Both geometry primitives are made before anything changes, since the reports name the
  // primitive concerned and the parent needs one as well.
  ASSERT_EQ(get(child, kSnPrimVarGeometry, &v), 0u);
  auto *child_geometry = static_cast<KtPrim *>(v.value.ptr);
  ASSERT_EQ(get(group, kSnPrimVarGeometry, &v), 0u);
  auto *group_geometry = static_cast<KtPrim *>(v.value.ptr);
  ASSERT_TRUE(child_geometry && group_geometry);

  KtTransform t = KiTransformCreate();
  const KtDoubleVector up{0, 0, 2};
  KiTransformTranslate(t, &up);
  ASSERT_EQ(set(child, kSnPrimVarTransform, ki::data_ptr(t)), 0u);
  KiTransformDestroy(t);  // the record and the geometry primitive hold their own
  EXPECT_TRUE(child_geometry->flags & KI_PRIM_FLAG_TRANSFORMED);
  // A number is refused where a transform pointer is expected.
  EXPECT_EQ(set(child, kSnPrimVarTransform, ki::data_nat32(1)), 0x20000012u);
  // The child is already enabled, yet the action still marks its contents, which gives the update
  // a second kind of change to report.
  ASSERT_EQ(ks_sn_entity_enable(child, 1), 0u);  // marks the contents changed

  g_told.clear();
  // Setting a hook returns the earlier one, which is put back at the end so that later code does
  // not keep reporting into g_told.
  KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(tell);
  // The result 0x08000000 says that something was reported; 0 says that nothing was.
  EXPECT_EQ(ks_sn_primitive_update(child_geometry, nullptr, KI_MASK_ALL_ENTITIES, 0xFF), 0x08000000u);
  using Told = std::vector<std::pair<KtPrim *, KtNat32>>;
  // The child's two changes arrive merged in one call, followed by its parent. The group hears of
  // changed contents only, because its own transform did not move.
  EXPECT_EQ(g_told, (Told{{child_geometry, kSnChangeTransform | kSnChangeContents}, {group_geometry, kSnChangeContents}}));
  g_told.clear();
  EXPECT_EQ(ks_sn_primitive_update(child_geometry, nullptr, KI_MASK_ALL_ENTITIES, 0xFF), 0u);  // nothing left
  EXPECT_TRUE(g_told.empty());
  ks_sn_primitive_set_invalidate_hook(before);
  ks_sn_entity_destroy(group, 0);
}

TEST_F(PrimitiveEntityTest, RemovingPropertiesTakesOneToTwentyCodes) {
  KtPrim *p = scenetest::box_prim();
  // The same code is repeated 21 times before the terminating zero, so it is the length of the
  // list that is refused and not an unknown property.
  std::vector<KtNat32> many(21, KI_PRIM_PROPERTY_BOUNDS);
  many.push_back(0);
  KtContents *before = KiPrimitiveGetContents(p);
  EXPECT_EQ(ks_sn_primitive_remove_props(p, many.data()), 0x20000012u);
  const KtNat32 none[] = {0};
  EXPECT_EQ(ks_sn_primitive_remove_props(p, none), 0x20000012u);
  // The same contents pointer after both refusals shows that nothing was removed before the count
  // was checked.
  EXPECT_EQ(KiPrimitiveGetContents(p), before);
  const KtNat32 bounds[] = {KI_PRIM_PROPERTY_BOUNDS, 0};
  EXPECT_EQ(ks_sn_primitive_remove_props(p, bounds), 0u);
  EXPECT_LT(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PRIM_PROPERTY_BOUNDS), 0);
  KiPrimitiveDestroy(p);
}

// A material entity as the shading entities make them: it answers the material it
// stands for.
int g_material_word;
KtStatus material_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  // The low twelve bits name the variable and the bits above them are ignored in the comparison.
  // Other variables answer 2, meaning no value.
  if ((id & 0xFFFu) != KI_ENTITY_VAR_MATERIAL) return 2;
  // A query asks just whether the variable is answered, so it succeeds without touching value.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  *value = ki::data_ptr(&g_material_word);
  return 0;
}
// The entity's data is a global variable, so there is nothing to free.
KtStatus material_destroy(_KtEntity *, void *, KtNat32) { return 0; }
_KtEntity *stand_in_material(const char *name) {
  // Reuses the class if the material type already has one, so several materials in a test share a
  // class and its callbacks are filled in once.
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_MATERIAL);
  if (!c) {
    c = ks_sn_entity_class_create("stand-in material", KI_ENTITY_TYPE_MATERIAL);
    c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(material_get);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(material_destroy);
  }
  // The materials made here all stand for the same word, so they can be told apart by entity or
  // name but not by the value they answer.
  return ks_sn_entity_create(name, c, &g_material_word);
}

TEST_F(PrimitiveEntityTest, AMaterialIsTakenAsAReferenceAndNamesTheGeometry) {
  _KtEntity *brick = stand_in_material("Brick");
  ASSERT_NE(brick, nullptr);
  _KtEntity *e = single("wall");
  auto exchange = sn_slot<KtEntityExchangeFunc>(sn_class_of(e), KI_ENTITY_CB_EXCHANGE);
  _KtEntity *ref = ks_sn_reference_create(nullptr, nullptr, brick);
  ASSERT_NE(ref, nullptr);
  // Without direct holding the bare material is sent back to be wrapped, while the reference made
  // above is accepted as it is.
  EXPECT_EQ(exchange(e, record(e), brick, nullptr, 0x20001), 8);
  EXPECT_EQ(exchange(e, record(e), ref, nullptr, 0x20001), 0);  // the reference leads to a material
  record(e)->flags |= kSnPrimHoldsDirectly;
  // Without the low bit the action is carried out, and the record now holds the brick itself.
  ASSERT_EQ(exchange(e, record(e), brick, nullptr, 0x20000), 0);
  EXPECT_EQ(record(e)->material, brick);
  _data v = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarMaterial, &v), 0u);
  // The variable gives the material the brick stands for, not the brick entity.
  EXPECT_EQ(v.value.ptr, &g_material_word);
  ASSERT_EQ(get(e, kSnPrimVarGeometry, &v), 0u);
  auto *geometry = static_cast<KtPrim *>(v.value.ptr);
  EXPECT_EQ(ks_sn_primitive_get_entity(geometry, KI_ENTITY_TYPE_MATERIAL), brick);
  // Starts as a non-null value that must not be freed, so the checks below show that the call
  // stored a string of its own.
  char *name = reinterpret_cast<char *>(1);
  ASSERT_EQ(ks_sn_primitive_get_material_name_from_entity(geometry, nullptr, &name), 0u);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Brick");
  // The name belongs to the caller, who has to release it with KiDeallocate.
  KiDeallocate(name);
  // No primitive at all counts as success with a null name, whereas a primitive without a material
  // is an error, as the check further down shows.
  EXPECT_EQ(ks_sn_primitive_get_material_name_from_entity(nullptr, nullptr, &name), 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(exchange(e, record(e), brick, nullptr, 0x10001), 0);  // it may leave again
  // 0x10000 is the removing counterpart of 0x20000, and the record's association must be empty
  // afterwards.
  ASSERT_EQ(exchange(e, record(e), brick, nullptr, 0x10000), 0);
  EXPECT_EQ(record(e)->material, nullptr);
  EXPECT_EQ(ks_sn_primitive_get_material_name_from_entity(geometry, nullptr, &name), 0x20000012u);
  // The reference goes before the material it leads to.
  ks_sn_entity_destroy(ref, 1);
  ks_sn_entity_destroy(brick, 1);
  ks_sn_entity_destroy(e, 0);
}

// The material property is the shading module's; primitives of these tests take it
// as a plain word.
void declare_material_property() {
  // A lookup result other than zero means the property is not known, so calling this from several
  // tests declares it once.
  const char *name = nullptr;
  if (KiPropertyEnquire(KI_PRIM_PROPERTY_MATERIAL, &name, nullptr, nullptr, nullptr) != 0)
    KiPrimitiveDeclareProperty("kisesmantest:material:271", KI_TYPE_POINTER, 1);
}

// What the associated material stands for reaches the geometry primitive, made before
// or after, and each expansion of it; taking the material away takes it off again.
TEST_F(PrimitiveEntityTest, TheGeometryPrimitiveAndItsExpansionCarryTheAssociatedMaterial) {
  declare_material_property();
  // Both orders are tried because the material reaches the geometry primitive by different routes:
  // when the primitive is made, or when the association changes later.
  for (bool before : {true, false}) {
    SCOPED_TRACE(before ? "the material given first" : "the geometry primitive made first");
    _KtEntity *brick = stand_in_material("Brick");
    _KtEntity *e = single("wall");
    record(e)->flags |= kSnPrimHoldsDirectly;
    auto exchange = sn_slot<KtEntityExchangeFunc>(sn_class_of(e), KI_ENTITY_CB_EXCHANGE);
    _data v = ki::data_none();
    if (before) {
      ASSERT_EQ(exchange(e, record(e), brick, nullptr, 0x20000), 0);
    }
    ASSERT_EQ(get(e, kSnPrimVarGeometry, &v), 0u);
    auto *geometry = static_cast<KtPrim *>(v.value.ptr);
    ASSERT_NE(geometry, nullptr);
    if (!before) {
      ASSERT_EQ(exchange(e, record(e), brick, nullptr, 0x20000), 0);
    }
    EXPECT_EQ(KiPrimitiveGetMaterial(geometry), reinterpret_cast<KtMaterial *>(&g_material_word));
    _pref *out = KiPrimitiveExpand(geometry, nullptr, 0);
    ASSERT_NE(out, nullptr);
    // Checked on the instance itself, as the expansion is a separate primitive and has to be given
    // the material too.
    EXPECT_EQ(KiPrimitiveGetMaterial(KiPrimitiveReferenceGetPrim(out)), reinterpret_cast<KtMaterial *>(&g_material_word));
    KiPrimitiveReferenceContract(out);
    ASSERT_EQ(exchange(e, record(e), brick, nullptr, 0x10000), 0);
    // Removal must reach the geometry primitive that already exists, or it would keep pointing to
    // a material the entity no longer has.
    EXPECT_EQ(KiPrimitiveGetMaterial(geometry), nullptr);
    ks_sn_entity_destroy(brick, 1);
    ks_sn_entity_destroy(e, 0);
  }
}


TEST_F(PrimitiveEntityTest, DestroyingARecordedMaterialClearsItFromEveryPrimitive) {
  declare_material_property();
  const KtNat32 materials[] = {KI_ENTITY_TYPE_MATERIAL};
  // The mask is built from a list of one type, so a table is made for materials and for no other
  // class.
  _KtMask only_materials = ks_sn_mask_operation(nullptr, 1, 1, materials);
  ASSERT_EQ(ks_sn_prim_enable_entity_associations(only_materials, 0), 0u);
  EXPECT_TRUE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_MATERIAL));
  EXPECT_FALSE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_TEXTURE_SPACE));
  // Compares pointers: the mask handed in is the one given back.
  EXPECT_EQ(ks_sn_prim_entity_associations(), only_materials);

  _KtEntity *brick = stand_in_material("Brick");
  KtPrim *a = scenetest::box_prim(), *b = scenetest::box_prim();
  g_told.clear();
  KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(tell);
  for (KtPrim *p : {a, b}) {
    // Class 0 lets the call take the class from the entity itself, which is why a null entity with
    // class 0 fails at the end of this test.
    ASSERT_EQ(ks_sn_primitive_set_entity(p, 0, brick), 0u);
    EXPECT_EQ(KiPrimitiveGetMaterial(p), reinterpret_cast<KtMaterial *>(&g_material_word));
    EXPECT_EQ(ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_MATERIAL), brick);
  }
  using Told = std::vector<std::pair<KtPrim *, KtNat32>>;
  // Each setting is reported once, in the order the primitives were set.
  EXPECT_EQ(g_told, (Told{{a, kSnChangeMaterial}, {b, kSnChangeMaterial}}));
  char *name = nullptr;
  ASSERT_EQ(ks_sn_primitive_get_material_name_from_entity(a, nullptr, &name), 0u);
  EXPECT_STREQ(name, "Brick");
  KiDeallocate(name);

  // A copy shares the record; destroying it leaves the original's association.
  KtPrim *twin = KiPrimitiveCopy(a, nullptr);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(ks_sn_primitive_get_entity(twin, KI_ENTITY_TYPE_MATERIAL), brick);
  KiPrimitiveDestroy(twin);
  EXPECT_EQ(ks_sn_primitive_get_entity(a, KI_ENTITY_TYPE_MATERIAL), brick);

  // Cleared so that the list checked below holds just what destroying the brick reports.
  g_told.clear();
  // The primitives are still alive here. Their entries in the material table are how the
  // destruction finds them and clears both the entity and the value.
  ASSERT_EQ(ks_sn_entity_destroy(brick, 1), 0u);
  for (KtPrim *p : {a, b}) {
    EXPECT_EQ(ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_MATERIAL), nullptr);
    EXPECT_EQ(KiPrimitiveGetMaterial(p), nullptr);
  }
  // Losing the material is reported with the same bit as gaining it, and again once for each
  // primitive.
  EXPECT_EQ(g_told, (Told{{a, kSnChangeMaterial}, {b, kSnChangeMaterial}}));
  ks_sn_primitive_set_invalidate_hook(before);

  // The all-classes value holds none of the three classes: every table goes.
  ASSERT_EQ(ks_sn_prim_enable_entity_associations(reinterpret_cast<_KtMask>(uintptr_t{1}), 0), 0u);
  EXPECT_FALSE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_MATERIAL));
  EXPECT_EQ(ks_sn_primitive_set_entity(a, 0, nullptr), 0x20000012u);  // no entity, no class
  // These boxes belong to no entity, so the test destroys them itself.
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

// A primitive's first association adds the value's and the record's properties to
// its contents, whether it held the value's property before or not; a second setting
// finds both in place.
TEST_F(PrimitiveEntityTest, AFirstAssociationAddsTheValueAndTheRecordToTheContents) {
  declare_material_property();
  _KtEntity *brick = stand_in_material("Brick");
  const KtNat32 material = KI_PRIM_PROPERTY_MATERIAL;
  // The value's property comes first and the record's, number 330 of the primitive class, second.
  const KtNat32 both[] = {material, KI_PROPERTY_CODE(KI_ENTITY_PRIMITIVE, 330)};
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "the material property held before" : "no material property before");
    KtPrim *p = scenetest::box_prim();
    if (held) {
      // Adds the property to the contents without giving it a value, so the association finds a
      // place for it that is still unset.
      ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(p->contents, 1, &material)), 0u);
    }
    KtContents *before = p->contents;
    // The offset of the vertex positions is noted because the added properties must not shift the
    // vertex layout.
    const KtInt32 world = KiContentsFindOffset(before, KI_VERT_PROPERTY_WORLD);
    ASSERT_EQ(ks_sn_primitive_set_entity(p, 0, brick), 0u);
    // Equal sets of properties share one contents object, so comparing pointers is enough to
    // compare the whole set.
    EXPECT_EQ(p->contents, KiContentsUnion(before, 2, both));
    EXPECT_EQ(KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_WORLD), world);
    EXPECT_EQ(KiPrimitiveGetMaterial(p), reinterpret_cast<KtMaterial *>(&g_material_word));
    EXPECT_EQ(ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_MATERIAL), brick);
    KtContents *after = p->contents;
    ASSERT_EQ(ks_sn_primitive_set_entity(p, 0, brick), 0u);
    // Setting the same entity again must not build new contents, since both properties are already
    // there.
    EXPECT_EQ(p->contents, after);
    EXPECT_EQ(ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_MATERIAL), brick);
    KiPrimitiveDestroy(p);
  }
  ks_sn_entity_destroy(brick, 1);
}

// The session manager's association control makes the tables of the classes in its
// mask and destroys the others; reading it answers the mask last set.
TEST_F(PrimitiveEntityTest, TheAssociationControlKeepsATableForEachClassInItsMask) {
  constexpr KtNat32 kAssociations = 0x17000B;
  const KtNat32 materials[] = {KI_ENTITY_TYPE_MATERIAL},
                all_three[] = {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_TEXTURE_SPACE, KI_ENTITY_TYPE_RADIOSITY_REF};
  const struct {
    _KtMask mask;
    bool material, texture_space, radiosity;
  } cases[] = {{ks_sn_mask_operation(nullptr, 1, 3, all_three), true, true, true},
               {ks_sn_mask_operation(nullptr, 1, 1, materials), true, false, false},
               {KI_MASK_NONE, false, false, false}};
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_control_get(kAssociations, &v), 0u);
  EXPECT_EQ(v.value.ptr, KI_MASK_NONE);  // no table at the start
  for (const auto &c : cases) {
    v = ki::data_ptr(c.mask);
    ASSERT_EQ(ks_sn_control_set(kAssociations, &v), 0u);
    EXPECT_EQ(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_MATERIAL), c.material);
    EXPECT_EQ(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_TEXTURE_SPACE), c.texture_space);
    EXPECT_EQ(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_RADIOSITY_REF), c.radiosity);
    // Emptied before the read, so the mask compared below must come from the control and not from
    // the value just set.
    v = ki::data_none();
    ASSERT_EQ(ks_sn_control_get(kAssociations, &v), 0u);
    EXPECT_EQ(v.value.ptr, c.mask);
  }
}

TEST_F(PrimitiveEntityTest, AnUpdateAppliesAssociationsAndAlwaysReportsTheUnheldTextureSpace) {
  declare_material_property();
  _KtEntity *brick = stand_in_material("Brick");
  KtPrim *p = scenetest::box_prim();
  ASSERT_EQ(ks_sn_primitive_set_entity(p, 0, brick), 0u);
  g_told.clear();
  KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(tell);
  // The first update applies the material in full; the empty texture-space and
  // radiosity slots report a change as well, on every update.
  const KtNat32 all = kSnChangeMaterial | kSnChangeTextureSpace | kSnChangeRadiosity;
  EXPECT_EQ(ks_sn_primitive_update(p, nullptr, KI_MASK_ALL_ENTITIES, 0xFF), 0x08000000u);
  using Told = std::vector<std::pair<KtPrim *, KtNat32>>;
  EXPECT_EQ(g_told, (Told{{p, all}}));
  const KtNat32 materials[] = {KI_ENTITY_TYPE_MATERIAL};
  g_told.clear();
  // With a mask of materials alone the empty slots of the other classes are not looked at, so the
  // result is 0.
  EXPECT_EQ(ks_sn_primitive_update(p, nullptr, ks_sn_mask_operation(nullptr, 1, 1, materials), 0xFF), 0u);
  EXPECT_TRUE(g_told.empty());  // the material entity has not changed since
  EXPECT_EQ(ks_sn_primitive_update(p, nullptr, KI_MASK_ALL_ENTITIES, 0xFF), 0x08000000u);
  // The material bit is missing this time because the first update already applied it.
  EXPECT_EQ(g_told, (Told{{p, kSnChangeTextureSpace | kSnChangeRadiosity}}));
  g_told.clear();
  // The last argument selects the changes wanted. Asking for the transform alone holds back the
  // reports about the empty slots.
  EXPECT_EQ(ks_sn_primitive_update(p, nullptr, KI_MASK_ALL_ENTITIES, kSnChangeTransform), 0u);  // not wanted
  EXPECT_TRUE(g_told.empty());
  ks_sn_primitive_set_invalidate_hook(before);
  KiPrimitiveDestroy(p);
  ks_sn_entity_destroy(brick, 1);
}

TEST_F(PrimitiveEntityTest, SettingTheEntityOfAGeometryPrimitiveGivesItsOwnerAReference) {
  _KtEntity *brick = stand_in_material("Brick");
  _KtEntity *e = single("wall");
  _data v = ki::data_none();
  ASSERT_EQ(get(e, kSnPrimVarGeometry, &v), 0u);
  auto *geometry = static_cast<KtPrim *>(v.value.ptr);
  // On a geometry primitive the setting goes to the record of the owning entity, so the
  // association is found there and not just on the primitive.
  ASSERT_EQ(ks_sn_primitive_set_entity(geometry, 0, brick), 0u);
  _KtEntity *held = record(e)->material;
  ASSERT_NE(held, nullptr);
  // The wall was not marked to hold directly, so the brick is wrapped in a reference.
  EXPECT_EQ(sn_type_of(held), static_cast<KtNat32>(KI_ENTITY_TYPE_REFERENCE));  // the wall refers to the brick
  ASSERT_EQ(get(e, kSnPrimVarMaterial, &v), 0u);
  // Asking the wall for its material follows the reference through to the value the brick answers.
  EXPECT_EQ(v.value.ptr, &g_material_word);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);  // takes its reference, not the material
  // The brick can still be inspected because the wall held a reference to it and not the brick
  // itself.
  EXPECT_FALSE(sn_destroyed(brick));
  ks_sn_entity_destroy(brick, 1);
}

// The session manager's control of the associations keeps a table for each class of
// its mask.
TEST_F(PrimitiveEntityTest, TheAssociationControlFollowsItsMask) {
  _KtMask materials = ks_sn_mask(KI_ENTITY_TYPE_MATERIAL);
  _data v = ki::data_ptr(materials);
  ASSERT_EQ(ks_sn_control_set(0x17000B, &v), 0u);
  // The read overwrites the value used for the setting, so the comparison after it is made against
  // the separately kept mask.
  ASSERT_EQ(ks_sn_control_get(0x17000B, &v), 0u);
  EXPECT_EQ(v.value.ptr, materials);
  EXPECT_TRUE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_MATERIAL));
  EXPECT_FALSE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_TEXTURE_SPACE));
  v = ki::data_ptr(KI_MASK_NONE);
  ASSERT_EQ(ks_sn_control_set(0x17000B, &v), 0u);
  // An empty mask destroys the table the first setting made.
  EXPECT_FALSE(ks_sn_prim_association_table_exists(KI_ENTITY_TYPE_MATERIAL));
}

}  // namespace
