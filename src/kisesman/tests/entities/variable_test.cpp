// Entity variables: the pre-defined table, class variables with class selection,
// rights and the prior update, the bit-field operation, the flags, owner and state
// rules, notification 114 and the modified mark, and the two-point derivations.

#include <cmath>
#include <cstring>

#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// Reads and writes properties of an entity by number. Some numbers are pre-defined; others, built
// with var, belong to a class and are answered by its call-back, and bits or-ed into the number
// alter the call, for example to a mere query or to not following a reference. Tests set the
// entity's owner and rights with own and the current user with become, then count what a Recorder
// caught: 100 for a refused right, 111 for a header-only entity, 114 for a change. TwoPointTest
// builds on the same fixture for values derived from a pair of points, and the last test compares
// a combined query and read with the two separate calls.
class VariableTest : public SnTest {
 protected:
  KtEntityClass *probe_class = nullptr;
  _KtEntity *parent = nullptr, *e = nullptr;
  Probe *p = nullptr;
  void SetUp() override {
    probe_class = Probe::make();
    parent = dir("parent", root());
    e = probe(probe_class, "probe", parent, &p);
  }
  KtNat32 var(KtNat32 n) const { return Probe::var(probe_class, n); }
  // Creating or changing an entity may leave these marks, so they are cleared for a later check to
  // see just the next write.
  static void clear_marks(_KtEntity *x) { x->item->flags &= ~(KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED); }
  // A string variable is handed over to the reader, so it is freed here after copying. The record
  // keeps the stale pointer, so call this once per read.
  static std::string string_of(const _data &v) {
    std::string s = v.value.string ? v.value.string : "<null>";
    if (v.value.string) ks_sn_string_functions()->dealloc(v.value.string);
    return s;
  }
};

TEST_F(VariableTest, ThePreDefinedTable) {
  // The link is a second user of the same item, which is why the use count expected below is 2.
  _KtEntity *link = ks_sn_entity_copy(e, nullptr, KI_ENTITY_COPY_LINK);
  e->item->id = 42;
  struct Case {
    KtNat32 id;
    KtType type;
    uintptr_t word;  // pointer or number
  };
  const Case cases[] = {
      {KI_ENTITY_VAR_PARENT, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(parent)},
      {KI_ENTITY_VAR_TARGET, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(e)},
      {KI_ENTITY_VAR_DATA, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(p)},
      {KI_ENTITY_VAR_RESOLVED, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(e)},
      {KI_ENTITY_VAR_USE_COUNT, KI_TYPE_NAT32, 2},
      {KI_ENTITY_VAR_REFERENCE_COUNT, KI_TYPE_NAT32, 0},
      {KI_ENTITY_VAR_USER_CLASS, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(probe_class)},
      {KI_ENTITY_VAR_TYPE, KI_TYPE_NAT32, probe_class->class_type},
      {KI_ENTITY_VAR_ROOT, KI_TYPE_POINTER, reinterpret_cast<uintptr_t>(root())},
      {KI_ENTITY_VAR_ROOT_FLAGS, KI_TYPE_BITFIELD, 0},
      {KI_ENTITY_VAR_STATE, KI_TYPE_POINTER, KI_ENTITY_STATE_READY},
      {KI_ENTITY_VAR_ID, KI_TYPE_NAT32, 42},
      {KI_ENTITY_VAR_USER, KI_TYPE_NAT32, 1},
      {KI_ENTITY_VAR_GROUP, KI_TYPE_NAT32, 1},
      {KI_ENTITY_VAR_ACCESS, KI_TYPE_BITFIELD, 0x1BF & ~0x40u},
      {KI_ENTITY_VAR_NAME_ID, KI_TYPE_NAT32, 0},
  };
  for (const Case &c : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(e, c.id, &v), 0u) << std::hex << c.id;
    EXPECT_EQ(v.type, c.type) << std::hex << c.id;
    // The value is a union. Pointers are read whole; numbers and bit-fields go through the 32-bit
    // member, so that unused bytes of the record do not enter the comparison.
    const uintptr_t got = v.type == KI_TYPE_POINTER ? reinterpret_cast<uintptr_t>(v.value.ptr) : v.value.nat32;
    EXPECT_EQ(got, c.word) << std::hex << c.id;
  }
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0u);
  EXPECT_EQ(v.value.bits, e->item->flags);
  // Strings are kept apart from the table above because their content is compared, not their
  // address, and because each one has to be freed.
  for (auto [id, text] : {std::pair<KtNat32, const char *>{KI_ENTITY_VAR_NAME, "probe"},
                          {KI_ENTITY_VAR_PATH, "$Root/parent/probe"},
                          {KI_ENTITY_VAR_RAW_PATH, "$Root/parent/probe"},
                          {KI_ENTITY_VAR_CLASS_NAME, "probe"}}) {
    ASSERT_EQ(ks_sn_entity_get_variable(e, id, &v), 0u) << id;
    EXPECT_EQ(string_of(v), text) << id;
  }
  ASSERT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_CAPABILITIES, &v), 0u);
  EXPECT_EQ(v.value.ptr, ks_sn_entity_type_get_caps_mask(probe_class->class_type, 0));
  ASSERT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_CHILD_MASK, &v), 0u);
  // This is the class's own mask and not a copy, so unlike the strings it is not the reader's to
  // free.
  EXPECT_EQ(v.value.ptr, probe_class->child_mask);
  // A query answers whether, and makes nothing.
  v = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_NAME | KI_ENTITY_VAR_QUERY, &v), 0u);
  EXPECT_EQ(v.type, 0u);
  // A query needs no value record at all, as nothing is stored in it.
  EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_NAME | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  for (KtNat32 unknown : {1u, 3u, 9u, 63u, 0x8002u})
    EXPECT_EQ(ks_sn_entity_get_variable(e, unknown, &v), 0x20000012u) << unknown;
  ks_sn_entity_destroy(link, 1);
}

TEST_F(VariableTest, RightsForClassVariablesAndTheRawData) {
  // The owner is user 5 of group 2 and the caller is user 6 of group 3, so neither owner nor group
  // rights can help.
  own(e, 5, 2, 0);
  become(6, 3);
  Recorder rec;
  _data v = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_TYPE, &v), 0u);  // pre-defined: no right needed
  EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_DATA, &v), 0x20000402u);
  EXPECT_EQ(ks_sn_entity_get_variable(e, var(1), &v), 0x20000402u);
  EXPECT_EQ(rec.numbered(100).size(), 2u);
  // A query is refused with the same status but without a notification, so the count stays at 2.
  EXPECT_EQ(ks_sn_entity_get_variable(e, var(1) | KI_ENTITY_VAR_QUERY, &v), 0x20000402u);  // not reported
  EXPECT_EQ(rec.numbered(100).size(), 2u);
  // Readable but not writable: the call-back is told (bit 0x20000 of the id).
  own(e, 5, 2, KI_ENTITY_ALL_READ);
  ASSERT_EQ(ks_sn_entity_get_variable(e, var(1), &v), 0u);
  EXPECT_EQ(v.value.int32, 7);
  EXPECT_NE(p->last_get & KI_ENTITY_VAR_OWNER_ACCESS, 0u);
  own(e, 6, 3, 0x7);
  // The caller passes the bit itself, yet the call-back does not see it: the bit is worked out
  // from the rights and cannot be forced from outside.
  ASSERT_EQ(ks_sn_entity_get_variable(e, var(1) | KI_ENTITY_VAR_OWNER_ACCESS, &v), 0u);
  EXPECT_EQ(p->last_get & KI_ENTITY_VAR_OWNER_ACCESS, 0u);
  // Writes back the 7 just read, so the number is still 7 when the refused write of 9 is checked
  // at the end.
  EXPECT_EQ(ks_sn_entity_set_variable(e, var(1), &v), 0u);  // the owner writes
  own(e, 5, 2, KI_ENTITY_ALL_READ);
  v = ki::data_int32(9);
  EXPECT_EQ(ks_sn_entity_set_variable(e, var(1), &v), 0x20000402u);
  EXPECT_EQ(p->number, 7);
}

TEST_F(VariableTest, ClassSelectionFollowsReferencesAndMatchesTheType) {
  _KtEntity *r = ks_sn_reference_create(ks_sn_string_get_constant("r"), nullptr, e);
  p->number = 11;
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(r, var(1), &v), 0u);
  EXPECT_EQ(v.value.int32, 11);
  // Without following, the reference itself is asked, and its type does not match the one in the
  // variable number.
  EXPECT_EQ(ks_sn_entity_get_variable(r, var(1) | KI_ENTITY_VAR_NO_FOLLOW, &v), 0x20000012u);
  // Pre-defined variables answer on the reference itself or on its target.
  ASSERT_EQ(ks_sn_entity_get_variable(r, KI_ENTITY_VAR_TYPE, &v), 0u);
  EXPECT_EQ(v.value.nat32, probe_class->class_type);
  ASSERT_EQ(ks_sn_entity_get_variable(r, KI_ENTITY_VAR_TYPE | KI_ENTITY_VAR_NO_FOLLOW, &v), 0u);
  EXPECT_EQ(v.value.nat32, static_cast<KtNat32>(KI_ENTITY_TYPE_REFERENCE));
  // Another class's variable, a type that names no class, an unknown number.
  EXPECT_EQ(ks_sn_entity_get_variable(e, 3u << 20 | 0x8001u, &v), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_get_variable(nullptr, 40u << 20 | 0x8001u, &v), 0x20000012u);
  // Here the class does match but does not know variable 9, so the answer is a failure of the read
  // and not a bad argument.
  EXPECT_EQ(ks_sn_entity_get_variable(e, var(9), &v), KI_STATUS_FAIL);
  // No entity: the class's default entity answers.
  EXPECT_EQ(ks_sn_entity_get_variable(nullptr, var(1), &v), 0x20000012u);
  Probe::default_entity = e;
  ASSERT_EQ(ks_sn_entity_get_variable(nullptr, var(1), &v), 0u);
  EXPECT_EQ(v.value.int32, 11);
  // The default entity is static and would otherwise still point at e after this test.
  Probe::default_entity = nullptr;
  // The public frame refuses id 0 and a missing value record.
  EXPECT_EQ(KiEntityGetVariable(e, 0, &v), 0x20000012u);
  EXPECT_EQ(KiEntityGetVariable(e, var(1), nullptr), 0x20000012u);
  EXPECT_EQ(KiEntityGetVariable(e, var(1) | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  ks_sn_entity_destroy(r, 1);
}

TEST_F(VariableTest, WritesMarkTheEntityAndTellTheApplicationQueriesDoNot) {
  Recorder rec;
  clear_marks(e);
  _data v = ki::data_int32(21);
  ASSERT_EQ(KiEntitySetVariable(e, var(1), &v), 0u);
  EXPECT_EQ(p->number, 21);
  EXPECT_TRUE(ks_sn_entity_is_modified(e, KI_ENTITY_MODIFIED));
  // One write gives one notification; the queries, the refused number and the wrong type below
  // must leave this count at 1.
  ASSERT_EQ(rec.numbered(114).size(), 1u);
  clear_marks(e);
  EXPECT_EQ(KiEntitySetVariable(e, var(1) | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  EXPECT_EQ(KiEntitySetVariable(e, KI_ENTITY_VAR_ID | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  EXPECT_FALSE(ks_sn_entity_is_modified(e, KI_ENTITY_MODIFIED));
  EXPECT_EQ(rec.numbered(114).size(), 1u);
  // Without the writeable bit nothing is written.
  const KtBitfield flags = e->item->flags;
  v = ki::data_bits(0);
  EXPECT_EQ(KiEntitySetVariable(e, 0x0009, &v), 0x20000012u);
  EXPECT_EQ(e->item->flags, flags);
  // The wrong type for a pre-defined variable.
  v = ki::data_int32(3);
  // The id is a KI_TYPE_NAT32, and even a positive KI_TYPE_INT32 of the same width is refused:
  // types are not converted.
  EXPECT_EQ(KiEntitySetVariable(e, KI_ENTITY_VAR_ID, &v), 0x20000012u);
  EXPECT_EQ(rec.numbered(114).size(), 1u);
  // A header-only entity is refused with notification 111.
  e->item->flags |= KI_ENTITY_HEADER;
  v = ki::data_int32(1);
  EXPECT_EQ(KiEntitySetVariable(e, var(1), &v), 0x20000012u);
  EXPECT_EQ(KiEntityGetVariable(e, var(1), &v), 0x20000012u);
  EXPECT_EQ(KiEntityGetVariable(e, var(1) | KI_ENTITY_VAR_QUERY, &v), 0u);
  // The refused set and the refused get make the two reports; the query succeeds on a header-only
  // entity and adds none.
  EXPECT_EQ(rec.numbered(111).size(), 2u);
  e->item->flags &= ~KI_ENTITY_HEADER;
}

TEST_F(VariableTest, BitFieldOperations) {
  struct Case {
    KtBitfield before, value, after;
  };
  // The top two bits of the value choose the operation and the rest is the operand. 01 adds: 0x0F
  // | 0x30 = 0x3F. 10 removes: 0x0F & ~0x03 = 0x0C. 11 toggles: 0x0F ^ 0x11 = 0x1E. 00 replaces,
  // giving 0x30.
  const Case cases[] = {
      {0x0F, 0x40000030u, 0x3F}, {0x0F, 0x80000003u, 0x0C}, {0x0F, 0xC0000011u, 0x1E}, {0x0F, 0x00000030u, 0x30},
  };
  for (const Case &c : cases) {
    // Each case starts from its own bits, since the case before has overwritten them.
    p->bits = c.before;
    _data v = ki::data_bits(c.value);
    ASSERT_EQ(ks_sn_entity_set_variable(e, var(4) | KI_ENTITY_VAR_BITFIELD_OP, &v), 0u) << std::hex << c.value;
    EXPECT_EQ(p->bits, c.after) << std::hex << c.value;
    EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_BITFIELD));
    EXPECT_EQ(v.value.bits, c.after);  // the record holds the result
  }
}

TEST_F(VariableTest, TheFlagsVariable) {
  Recorder rec;
  own(e, 5, 2, KI_ENTITY_ALL_READ | KI_ENTITY_MODIFIED | KI_ENTITY_INHERITED | KI_ENTITY_SIGNIFICANT);
  become(6, 3);  // no right at all but read
  // Adding or removing the mark alone is open to a caller without the change right. It also counts
  // as no modification: no modified bit and no notification 114.
  _data v = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_MARKED);
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0u);
  EXPECT_TRUE(e->item->flags & KI_ENTITY_MARKED);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_TRUE(rec.numbered(114).empty());
  v = ki::data_bits(KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_MARKED);
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MARKED);
  // Anything else needs the change right; a replace that would only leave the mark
  // changes the rights bits too.
  for (KtBitfield value : {KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN, KI_ENTITY_MARKED}) {
    v = ki::data_bits(value);
    EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0x20000402u) << std::hex << value;
  }
  // The refused replace by the bare mark would have dropped these read bits.
  EXPECT_EQ(e->item->flags & KI_ENTITY_ALL_READ, KI_ENTITY_ALL_READ);
  // The owner replaces: the read-only bits stay, the rights go.
  become(5, 2);
  e->item->flags |= KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED;
  v = ki::data_bits(0);
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0u);
  // The low nine bits hold the access rights, and a replace by 0 clears them like the other
  // writeable bits.
  EXPECT_EQ(e->item->flags & 0x1FFu, 0u);
  for (KtBitfield kept : {KI_ENTITY_MODIFIED, KI_ENTITY_INHERITED, KI_ENTITY_CHILD_MODIFIED})
    EXPECT_TRUE(e->item->flags & kept) << std::hex << kept;
  EXPECT_FALSE(e->item->flags & KI_ENTITY_SIGNIFICANT);
  // The owner's replace is the one reported change; the mark operations and the refused calls
  // before it add nothing.
  EXPECT_EQ(rec.numbered(114).size(), 1u);
  // Inside a read-only archive even the change right does not do.
  StandInArchive archive(root());
  // The caller is still the owner here, so the refusal comes from the archive and not from the
  // rights.
  v = ki::data_bits(KI_ENTITY_ADD_FLAGS | KI_ENTITY_HIDDEN);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_FLAGS, &v), 0x20000402u);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_HIDDEN);
}

TEST_F(VariableTest, OwnerGroupIdAndState) {
  Recorder rec;
  _data v = ki::data_nat32(9);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_USER, &v), 0x20000402u);  // the guest is logged in
  ASSERT_EQ(rec.numbered(100).size(), 1u);
  become(0, 0);
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_USER, &v), 0u);
  // One word packs both numbers, the user in the low 22 bits and the group above them. User 9 and
  // group 4 give 9 | 4 << 22 = 0x01000009, and writing one must preserve the other.
  EXPECT_EQ(e->item->user_spec & 0x3FFFFF, 9u);
  v = ki::data_nat32(4);
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_GROUP, &v), 0u);
  EXPECT_EQ(e->item->user_spec, 9u | 4u << 22);
  // The administrator changes owners, not contents: the id needs the write right,
  // which the owner has.
  v = ki::data_nat32(0x12345);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_ID, &v), 0x20000402u);
  own(e, 1, 1, KI_ENTITY_DEFAULT_ITEM_FLAGS);
  become(1, 1);
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_ID, &v), 0u);
  // The write succeeds but keeps the low 16 bits, so 0x12345 is stored as 0x2345. Numbers that
  // differ only above that would end up as the same id.
  EXPECT_EQ(e->item->id, 0x2345u);
  // The state takes the states 0 to 4, never the destroyed mark.
  for (auto [state, status] : {std::pair<uintptr_t, KtStatus>{2, 0}, {4, 0}, {0, 0}, {5, 0x20000012u},
                               {KI_ENTITY_STATE_DESTROYED, 0x20000012u}}) {
    v = ki::data_ptr(reinterpret_cast<void *>(state));
    EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_STATE, &v), status) << state;
  }
  EXPECT_EQ(e->state, KI_ENTITY_STATE_READY);
  own(e, 5, 2, KI_ENTITY_ALL_READ);
  become(6, 3);
  // The state word needs no right: a caller who may not write the entity sets it.
  v = ki::data_ptr(reinterpret_cast<void *>(uintptr_t{2}));
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_STATE, &v), 0u);
  EXPECT_EQ(e->state, KI_ENTITY_STATE_DEFERRED);
  v = ki::data_ptr(nullptr);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_STATE, &v), 0u);
  // In contrast to the state, the group does need a right, so the same caller is refused here.
  v = ki::data_nat32(1);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_GROUP, &v), 0x20000402u);
  EXPECT_EQ(e->state, KI_ENTITY_STATE_READY);
  // Renaming through the name variable.
  become(5, 2);
  own(e, 5, 2, 0x7);
  v = ki::data_string(ks_sn_string_get_constant("renamed"));
  ASSERT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_NAME, &v), 0u);
  EXPECT_EQ(name_of(e), "renamed");
  // An empty name is refused even for the owner.
  v = ki::data_string(ks_sn_string_get_constant(""));
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_NAME, &v), 0x20000012u);
}

class TwoPointTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    // The points differ by (3, 4, 0), so their distance is exactly 5 and the derived values are
    // easy to check by hand.
    p->two_points = true;
    p->from = {1, 2, 3};
    p->to = {4, 6, 3};
  }
  // The status is checked in here, and the point is returned whatever it was; callers that expect
  // a failure must ignore the result.
  KtDoublePoint read(KtNat32 id, KtStatus expected = 0) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(e, id, &v), expected) << std::hex << id;
    return v.value.dpoint;
  }
  // The type is a parameter because directions are written as vectors but the centre as a point.
  KtStatus write(KtNat32 id, KtDoublePoint d, KtType type = KI_TYPE_DOUBLE_VECTOR) {
    _data v = ki::data_none();
    v.type = type;
    v.value.dpoint = d;
    return ks_sn_entity_set_variable(e, id, &v);
  }
  // Normalising and halving work in floating point, so results are compared within a tolerance.
  static void near(const KtDoublePoint &a, const KtDoublePoint &b) {
    EXPECT_NEAR(a.x, b.x, 1e-12);
    EXPECT_NEAR(a.y, b.y, 1e-12);
    EXPECT_NEAR(a.z, b.z, 1e-12);
  }
};

TEST_F(TwoPointTest, ReadingDerivesDirectionUnitDirectionAndCentre) {
  // From (1, 2, 3) to (4, 6, 3): the difference is (3, 4, 0), divided by its length 5 it is (0.6,
  // 0.8, 0), and the midpoint is (2.5, 4, 3).
  near(read(KI_ENTITY_VAR_DIRECTION), {3, 4, 0});
  near(read(KI_ENTITY_VAR_UNIT_DIRECTION), {0.6, 0.8, 0});
  near(read(KI_ENTITY_VAR_CENTRE), {2.5, 4, 3});
  for (KtNat32 id : {KI_ENTITY_VAR_DIRECTION, KI_ENTITY_VAR_UNIT_DIRECTION, KI_ENTITY_VAR_CENTRE})
    EXPECT_EQ(ks_sn_entity_get_variable(e, id | KI_ENTITY_VAR_QUERY, nullptr), 0u) << std::hex << id;
  // Equal points have length 0 and so no unit direction, which is refused as a bad argument.
  p->to = p->from;
  read(KI_ENTITY_VAR_UNIT_DIRECTION, 0x20000012u);
  // A class without its points derives nothing.
  p->two_points = false;
  // Here the points themselves cannot be read, and that failure is what the caller gets.
  read(KI_ENTITY_VAR_DIRECTION, KI_STATUS_FAIL);
  read(KI_ENTITY_VAR_CENTRE, KI_STATUS_FAIL);
}

TEST_F(TwoPointTest, WritingDerivesThePointsToWrite) {
  Recorder rec;
  // The first point stays and the second becomes first plus direction: (1, 2, 3) + (0, 0, 2) = (1,
  // 2, 5).
  ASSERT_EQ(write(KI_ENTITY_VAR_DIRECTION, {0, 0, 2}), 0u);
  near(p->to, {1, 2, 5});
  near(p->from, {1, 2, 3});
  EXPECT_EQ(rec.numbered(114).size(), 1u);
  ASSERT_EQ(write(KI_ENTITY_VAR_DIRECTION, {1e-6, 0, 0}), 0u);  // short: the second point is the first
  // The tolerance of 1e-12 is far below 1e-6, so this passes only if the short direction was
  // dropped and not added.
  near(p->to, p->from);
  // Restores the distance of 5, which the short direction has just reduced to 0.
  p->to = {4, 6, 3};
  ASSERT_EQ(write(KI_ENTITY_VAR_UNIT_DIRECTION, {0, 0, 1}), 0u);  // the distance 5 is kept
  // The unit direction is scaled by the old distance: (1, 2, 3) + 5 * (0, 0, 1) = (1, 2, 8).
  near(p->to, {1, 2, 8});
  // The centre was (1, 2, 5.5), so both points move by (-1, -2, -5.5): the first to (0, 0, -2.5),
  // the second to (0, 0, 2.5).
  ASSERT_EQ(write(KI_ENTITY_VAR_CENTRE, {0, 0, 0}, KI_TYPE_DOUBLE_POINT), 0u);
  near(p->from, {0, 0, -2.5});
  near(read(KI_ENTITY_VAR_DIRECTION), {0, 0, 5});  // both points moved by one offset
  near(read(KI_ENTITY_VAR_CENTRE), {0, 0, 0});
  // A centre is a position, so a vector with the same coordinates is refused.
  EXPECT_EQ(write(KI_ENTITY_VAR_CENTRE, {0, 0, 0}, KI_TYPE_DOUBLE_VECTOR), 0x20000012u);
  // Point writes answering "nothing changed" make a centre write that reports nothing.
  const size_t told = rec.numbered(114).size();
  e->item->flags &= ~KI_ENTITY_MODIFIED;
  // Both point writes now give this status, yet the centre write built on them still returns 0.
  p->point_answer = 0x8000000;
  EXPECT_EQ(write(KI_ENTITY_VAR_CENTRE, {1, 1, 1}, KI_TYPE_DOUBLE_POINT), 0u);
  EXPECT_EQ(rec.numbered(114).size(), told);
  EXPECT_FALSE(e->item->flags & KI_ENTITY_MODIFIED);
  p->point_answer = 0;
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_CENTRE | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  EXPECT_EQ(ks_sn_entity_set_variable(e, KI_ENTITY_VAR_UNIT_DIRECTION | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  p->to = p->from;  // no distance to keep
  // With equal points there is no length to scale by, so the write fails instead of inventing one.
  EXPECT_EQ(write(KI_ENTITY_VAR_UNIT_DIRECTION, {0, 1, 0}), KI_STATUS_FAIL);
}

}  // namespace

namespace {

// A class answering the material variable as a test sets it, with the ids its
// call-back saw.
struct MaterialAnswers {
  // The statuses to give for a query and for a read, set separately so that a case can let the
  // query pass and the read fail.
  KtStatus query = 0, read = 0;
  // The ids exactly as received, option bits included, in the order of the calls.
  std::vector<KtNat32> seen;
};
// Global because the call-back is a plain function; the test sets and clears it for each case.
MaterialAnswers g_answers;

// The mask strips the class type and the option bits before comparing the number. A read stores
// the value even when it then returns a failure, so both ways of calling must also agree on what a
// failed read leaves behind.
KtStatus answers_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  g_answers.seen.push_back(id);
  if ((id & 0xFFFu) != KI_ENTITY_VAR_MATERIAL) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return g_answers.query;
  *value = ki::data_ptr(&g_answers);
  return g_answers.read;
}

// Reading a slot's value with the query that finds the slot answers, calls back and
// reports as the query and the read one after the other do.
TEST_F(VariableTest, AQueryThenAReadAnswersAsTheTwoCallsDo) {
  KtEntityClass *c = Leaf::make("answers");
  ASSERT_NE(c, nullptr);
  // Puts the recording call-back in place of the class's own before the entity is made.
  c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(answers_get);
  _KtEntity *m = leaf(c, "m", parent);
  _KtEntity *r = ks_sn_reference_create(ks_sn_string_get_constant("r"), nullptr, m);
  ASSERT_NE(r, nullptr);
  struct Case {
    const char *what;
    _KtEntity *entity;
    KtNat32 id;
    KtStatus query, read;
    // False still leaves the right to read and takes away just the right to write, which the
    // call-back learns from its id.
    bool readable;
  };
  const Case cases[] = {
      {"answered", m, KI_ENTITY_VAR_MATERIAL, 0, 0, true},
      {"answered through a reference", r, KI_ENTITY_VAR_MATERIAL, 0, 0, true},
      {"a reference not followed", r, KI_ENTITY_VAR_MATERIAL | KI_ENTITY_VAR_NO_FOLLOW, 0, 0, true},
      {"another slot's variable", m, KI_ENTITY_VAR_TEXTURE_SPACE, 0, 0, true},
      {"the query declines", m, KI_ENTITY_VAR_MATERIAL, 2, 0, true},
      {"the read fails", m, KI_ENTITY_VAR_MATERIAL, 0, KI_STATUS_FAIL, true},
      {"read only: the call-back is told", m, KI_ENTITY_VAR_MATERIAL, 0, 0, false},
      {"no entity", nullptr, KI_ENTITY_VAR_MATERIAL, 0, 0, true},
  };
  struct Seen {
    KtStatus query, read;
    void *value;
    std::vector<KtNat32> ids;
    size_t refusals;
    // Compares every member, so the ids must agree in number, order and option bits, not only in
    // the final value.
    bool operator==(const Seen &) const = default;
  };
  for (const Case &k : cases) {
    g_answers.query = k.query;
    g_answers.read = k.read;
    // The rights are set on m even in the cases that go through r, since m is the entity that
    // answers.
    own(m, 5, 2, k.readable ? KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE : KI_ENTITY_ALL_READ);
    become(6, 3);
    Seen apart{}, together{};
    {
      g_answers.seen.clear();
      Recorder rec;
      _data v = ki::data_none();
      apart.query = ks_sn_entity_get_variable(k.entity, k.id | KI_ENTITY_VAR_QUERY, nullptr);
      // 0x7777 stands for "no read made". The combined call starts from the same value, so it must
      // leave its read status alone when the query does not succeed.
      apart.read = apart.query == 0 ? ks_sn_entity_get_variable(k.entity, k.id, &v) : 0x7777u;
      apart.value = v.value.ptr;
      apart.ids = g_answers.seen;
      apart.refusals = rec.numbered(100).size();
    }
    {
      g_answers.seen.clear();
      // A new Recorder for each way of calling, so that refusals of the first are not counted for
      // the second.
      Recorder rec;
      _data v = ki::data_none();
      together.read = 0x7777u;
      together.query = ks_sn_entity_query_then_get(k.entity, k.id, &v, &together.read);
      together.value = v.value.ptr;
      together.ids = g_answers.seen;
      together.refusals = rec.numbered(100).size();
    }
    EXPECT_TRUE(apart == together) << k.what;
  }
  // Refused: neither is read, and the refusal is not reported for a query.
  own(m, 5, 2, 0);
  g_answers.seen.clear();
  Recorder rec;
  _data v = ki::data_none();
  KtStatus read = 0x7777u;
  // The combined call must give the status of a plain query, whose refusal is silent, and not go
  // on to the read, whose refusal would be reported.
  EXPECT_EQ(ks_sn_entity_query_then_get(m, KI_ENTITY_VAR_MATERIAL, &v, &read),
            ks_sn_entity_get_variable(m, KI_ENTITY_VAR_MATERIAL | KI_ENTITY_VAR_QUERY, nullptr));
  EXPECT_EQ(read, 0x7777u);
  EXPECT_TRUE(g_answers.seen.empty());
  EXPECT_TRUE(rec.numbered(100).empty());
  become(0, 0);
  ks_sn_entity_destroy(r, 1);
}

}  // namespace
