// A light whose primitive has a transform and a user primitive, archived inside a
// light studio, comes back with both; its flags word keeps neither bit.

#include "archive_test.h"
#include "entities/sn_tree.h"
#include "geom/sn_geom.h"
#include "kipoly.h"
#include "kiksaio.h"
#include "kixform.h"
#include "light_test.h"
#include "lights/sn_light_prim.h"

namespace {

using namespace lighttest;

// Stand-ins for the transform and primitive elements of the geometry modules: a
// transform kept as its z offset, a primitive as a box of its height.
constexpr KtNat32 kTransformTag = 0xF0001u, kPrimitiveTag = 0x20001u;

// Stores only where the transform sends the origin: a move by (0, 0, 7) gives z = 7, while a turn
// or scale about the origin would leave no trace.
KtStatus write_offset(KcWriter *w, void *object, KcTagAttributes *a) {
  KtPoint o = {0, 0, 0};
  KiTransformPoint(&o, &o, static_cast<KtTransform>(object));
  _data z = ki::data_float(o.z);
  KtStatus st = KsKSAAttributeAdd(a, 1, &z, 0);
  // Both calls run whatever the first returns, and the combined status carries a failure of either
  // one to the caller.
  return st | KsKSAWriteStartElement(w, kTransformTag, a);
}
KtStatus read_offset(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *z = KsKSAReadStackGetAttribute(e, 1, 1);
  KtTransform t = KiTransformCreate();
  // A missing attribute gives a zero offset, so the element still reads back as a transform.
  const KtDoubleVector offset = {0, 0, z ? z->value.flt : 0.0};
  KiTransformTranslate(t, &offset);
  return KsKSAReadStackReturn(e, t);
}
KtStatus write_height(KcWriter *w, void *object, KcTagAttributes *a) {
  KtBounds b;
  KiPrimitiveGetBounds(static_cast<KtPrim *>(object), b);
  // Bounds 4 and 5 are the lowest and highest z: the test's box of 1 by 2 by 3 stores 3, and
  // read_height makes it 1 by 1 by 3.
  _data h = ki::data_float(b[5] - b[4]);
  KtStatus st = KsKSAAttributeAdd(a, 1, &h, 0);
  return st | KsKSAWriteStartElement(w, kPrimitiveTag, a);
}
KtStatus read_height(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  const _data *h = KsKSAReadStackGetAttribute(e, 1, 1);
  return KsKSAReadStackReturn(e, ks_sn_geometry_create(kSnGeomBox, 0, 1, 1, h ? h->value.flt : 1.0, 0, nullptr));
}
// Forgets the pointer without destroying what it points to, so a transform or primitive taken from
// the record outlives it.
void drop(_KtKSAObject *record) {
  if (record) record->data = nullptr;
}

class LightPrimArchiveTest : public LightTest {
 protected:
  void SetUp() override {
    KiInstallModule(KiEntryPolygons);
    ASSERT_EQ(KiSystemStart(), 0u);
    LightTest::SetUp();
    // Each stand-in only where its module has declared nothing (the transforms
    // module declares the real "Transform").
    if (!KsKSAInterpreterGet(kTransformTag)) {
      KcTagIntBase *t = KsKSAInterpreterDeclare(kTransformTag, "Transform", 0, nullptr, read_offset, write_offset,
                                                drop, nullptr, nullptr, nullptr);
      ASSERT_TRUE(t);
      // The number 1 must match the one write_offset adds and read_offset asks for; the same holds
      // for the height below.
      ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(t, 1, "z", KI_TYPE_FLOAT, 0, nullptr), 0u);
    }
    if (!KsKSAInterpreterGet(kPrimitiveTag)) {
      KcTagIntBase *p = KsKSAInterpreterDeclare(kPrimitiveTag, "Primitive", 0, nullptr, read_height, write_height,
                                                drop, nullptr, nullptr, nullptr);
      ASSERT_TRUE(p);
      ASSERT_EQ(KsKSAInterpreterDeclareAttributeEx(p, 1, "height", KI_TYPE_FLOAT, 0, nullptr), 0u);
    }
  }
  static _KtEntity *first_light(_KtEntity *studio) {
    KtEntityRef *list = nullptr;
    _KtEntity *found = nullptr;
    // The entity is taken out before the list is destroyed; an empty or failed expansion leaves
    // the result null.
    if (ks_sn_entity_expand(studio, KI_MASK_ALL, 0, &list) > 0) found = list->entity;
    ks_sn_entity_ref_destroy(list);
    return found;
  }
};

TEST_F(LightPrimArchiveTest, TransformAndUserPrimitiveComeBackAndTheirBitsStayOutOfTheFlags) {
  _KtEntity *s = studio("studio");
  _KtEntity *lamp = light("point", "lamp", 1, {0, 0, 0});
  put(lamp, s);
  KtInt32 state = 0;
  // The forced update comes first because the transform and primitive set below go to the light
  // primitive, which must exist by then.
  ks_sn_entity_update_state(lamp, kSnUpdateForce, &state);
  KtLightData *r = sn_get_light_data(lamp);
  ASSERT_NE(r->light_prim, nullptr);
  // A known word makes the later comparisons exact: a transform bit of 0x10000 left in it would
  // read 0x10002.
  r->flags = 0x2;
  KtTransform t = KiTransformCreate();
  const KtDoubleVector offset = {0, 0, 7};
  ASSERT_EQ(KiTransformTranslate(t, &offset), 0u);
  ASSERT_EQ(set(lamp, 0x708006, ki::data_ptr(t)), 0u);  // the light takes the caller's transform
  // Height 3, like offset 7 above, differs from what the readers fall back to (1 and 0), so a lost
  // attribute fails the test.
  KtPrim *mine = ks_sn_geometry_create(kSnGeomBox, 0, 1, 2, 3, 0, nullptr);
  ASSERT_EQ(set(lamp, 0x708003, ki::data_ptr(mine)), 0u);

  KtStatus written = 0;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({s}, &written);
  ASSERT_FALSE(KI_FAILED(written));
  ASSERT_EQ(back.size(), 1u);
  keep(back[0]);
  // Writing must leave the source light's own flags as they were, not just those of the copy.
  EXPECT_EQ(r->flags, 0x2u);

  _KtEntity *read = first_light(back[0]);
  ASSERT_NE(read, nullptr);
  KtLightData *rr = sn_get_light_data(read);
  EXPECT_EQ(rr->flags, 0x2u);
  expect_transform_and_user_primitive(static_cast<KtPrim *>(rr->light_prim), 7.0f, 3.0f);
}

}  // namespace
