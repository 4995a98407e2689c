// Following references (loops, chains, the highest stamp met), roots and archives,
// modification marks up the tree, types and accessors through references, and
// destroyed handles that stay answerable.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// Each test starts with one leaf, target, below the root and hangs its own references on it.
// References made by ref() are destroyed by the tests themselves, a pointing reference before the
// one it points to, because every reference counts on its target.
class FollowTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  _KtEntity *target = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    target = leaf(leaf_class, "target", root());
  }
  static _KtEntity *ref(_KtEntity *to, const char *name) {
    return ks_sn_reference_create(ks_sn_string_get_constant(name), nullptr, to);
  }
  // Points a reference somewhere else, keeping the reference counts.
  static void repoint(_KtEntity *reference, _KtEntity *to) {
    // The cast holds only for a reference entity, since the data of other types has another layout
    // and nothing here checks the type.
    auto *r = static_cast<KtReference *>(reference->item->data);
    // The old target gives up its count before the pointer changes and the new one gains its count
    // after. Without this pair, destroying the reference later would lower the count of an entity
    // that had never been raised for it.
    ks_sn_entity_unreference(r->target);
    r->target = to;
    ks_sn_entity_reference(to);
  }
};

TEST_F(FollowTest, TwoReferencesToEachOtherAreALoopReportedOnce) {
  _KtEntity *first = ref(target, "first");
  _KtEntity *second = ref(first, "second");
  // A reference needs an existing entity to point to, so the loop is closed in a second step:
  // first led to target, second leads to first, and now first leads to second.
  repoint(first, second);
  // The recorder starts after the loop is built, so the single notification 108 counted below
  // comes from the follow alone.
  Recorder rec;
  EXPECT_EQ(sn_entity_follow(nullptr, first, 1, nullptr), nullptr);
  ASSERT_EQ(rec.numbered(108).size(), 1u);
  EXPECT_EQ(rec.numbered(108)[0].kind, static_cast<KtNat32>(KI_NOTIFY_WARNING));
  // A walk that fails must still clear up after itself: the flag is off on both entities it
  // passed, and the tree's follow_start is null again.
  EXPECT_EQ(first->item->flags & KI_ENTITY_INTERNAL_13, 0u);
  EXPECT_EQ(second->item->flags & KI_ENTITY_INTERNAL_13, 0u);
  EXPECT_EQ(ks_sn_tree()->follow_start, nullptr);
  // Everything that follows treats the loop as leading nowhere.
  _data v = ki::data_none();
  // A loop has no end to resolve to, so the variable is refused with a status rather than answered
  // with a null entity.
  EXPECT_EQ(ks_sn_entity_get_variable(second, KI_ENTITY_VAR_RESOLVED, &v), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_is_type(second, leaf_class->class_type), 0);
  EXPECT_EQ(ks_sn_entity_is_leaf(second), 1);
  // The loop is opened before anything is destroyed. Afterwards nothing points to second, so it
  // can go first, and that in turn releases first.
  repoint(first, target);
  ks_sn_entity_destroy(second, 1);
  ks_sn_entity_destroy(first, 1);
}

TEST_F(FollowTest, AChainIsFollowedToTheEndWithTheHighestStampMet) {
  _KtEntity *one = ref(target, "one");
  _KtEntity *two = ref(one, "two");
  _KtEntity *three = ref(two, "three");
  // The highest stamp, 30, sits in the middle of the chain three, two, one, target. Taking the
  // stamp of the start (10), of the end (25) or of the last reference (20) would therefore fail.
  three->item->update_state = 10;
  two->item->update_state = 30;
  one->item->update_state = 20;
  target->item->update_state = 25;
  KtNat32 highest = 0;
  // With 1 as third argument the walk goes on to the end; with 0 it stops at the direct target.
  // The stamp pointer may be null when the caller does not want it.
  EXPECT_EQ(sn_entity_follow(nullptr, three, 1, &highest), target);
  EXPECT_EQ(highest, 30u);
  EXPECT_EQ(sn_entity_follow(nullptr, three, 0, nullptr), two);  // one step
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(three, KI_ENTITY_VAR_UPDATE_STATE, &v), 0u);
  EXPECT_EQ(v.value.nat32, 30u);
  // Read normally, the update state is the highest of the whole chain, so a change behind a
  // reference shows at its start. The no-follow bit gives the entity's own 10.
  ASSERT_EQ(ks_sn_entity_get_variable(three, KI_ENTITY_VAR_UPDATE_STATE | KI_ENTITY_VAR_NO_FOLLOW, &v), 0u);
  EXPECT_EQ(v.value.nat32, 10u);
  ASSERT_EQ(ks_sn_entity_get_variable(three, KI_ENTITY_VAR_TARGET, &v), 0u);
  EXPECT_EQ(v.value.ptr, two);
  ASSERT_EQ(ks_sn_entity_get_variable(three, KI_ENTITY_VAR_RESOLVED, &v), 0u);
  EXPECT_EQ(v.value.ptr, target);
  // Types through the chain.
  KtNat32 own = 0;
  // The result is the type at the end of the chain, while the second argument receives the
  // reference's own type. For an entity that is no reference, as target below, it receives 0.
  EXPECT_EQ(ks_sn_entity_get_type(three, &own), leaf_class->class_type);
  EXPECT_EQ(own, static_cast<KtNat32>(KI_ENTITY_TYPE_REFERENCE));
  EXPECT_EQ(ks_sn_entity_is_type(three, leaf_class->class_type), 1);
  EXPECT_EQ(ks_sn_entity_is_type(three, KI_ENTITY_TYPE_REFERENCE), 1);
  // A null entity matches type 0 but not type 3, and it counts as a leaf.
  EXPECT_EQ(KiEntityIsType(nullptr, 0), 1);
  EXPECT_EQ(KiEntityIsType(nullptr, 3), 0);
  EXPECT_EQ(KiEntityIsLeaf(nullptr), 1);
  EXPECT_EQ(ks_sn_entity_get_type(target, &own), leaf_class->class_type);
  EXPECT_EQ(own, 0u);
  // The order runs from the outer end inwards, so no entity is destroyed while another still
  // refers to it.
  for (_KtEntity *e : {three, two, one}) ks_sn_entity_destroy(e, 1);
}

TEST_F(FollowTest, RootsAndArchives) {
  _KtEntity *top = dir("top", root());
  _KtEntity *inner = dir("inner", top);
  // An entity in a tree without an archive gets the marker kSnNoArchive, while a null entity gets
  // null. The archive variable below turns the marker into a null pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ks_sn_entity_get_archive(inner, 0)), kSnNoArchive);
  EXPECT_EQ(ks_sn_entity_get_archive(nullptr, 0), nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(inner, KI_ENTITY_VAR_ARCHIVE, &v), 0u);
  EXPECT_EQ(v.value.ptr, nullptr);
  ASSERT_EQ(ks_sn_entity_get_variable(inner, KI_ENTITY_VAR_ROOT, &v), 0u);
  EXPECT_EQ(v.value.ptr, root());
  {
    // While this object stands, the root acts as an archive: its flags read back as 0x5 and its
    // name heads the paths.
    StandInArchive archive(root(), 0x5);
    EXPECT_EQ(ks_sn_entity_get_archive(inner, 0), root());
    ASSERT_EQ(ks_sn_entity_get_variable(inner, KI_ENTITY_VAR_ROOT_FLAGS, &v), 0u);
    EXPECT_EQ(v.value.bits, 0x5u);
    EXPECT_EQ(path_of(inner), "//stand-in/top/inner");
    // A reference outside the archive follows into it only when asked.
    _KtEntity *outside = ref(inner, "outside");
    // The reference is the top of its own tree, so without the follow bit its root is itself. With
    // the bit the search goes on from inner and reaches root().
    EXPECT_EQ(sn_entity_get_root(outside, 0), outside);
    EXPECT_EQ(sn_entity_get_root(outside, 0x1), root());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ks_sn_entity_get_archive(outside, 0)), kSnNoArchive);
    EXPECT_EQ(ks_sn_entity_get_archive(outside, 1), root());
    ks_sn_entity_destroy(outside, 1);
  }
}

TEST_F(FollowTest, MarkingModifiedMarksTheAncestorsChildModified) {
  _KtEntity *grand = dir("grand", root());
  _KtEntity *parent = dir("parent", grand);
  _KtEntity *child = leaf(leaf_class, "child", parent);
  StandInArchive archive(root(), 0);
  // Building the tree may leave marks of its own. They are cleared so that the marks checked below
  // can only come from the one call.
  for (_KtEntity *e : {grand, parent, child}) e->item->flags &= ~(KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED);
  ks_sn_tree()->update_stamp = 77;
  EXPECT_EQ(ks_sn_entity_set_modified(child), 0u);
  EXPECT_TRUE(ks_sn_entity_is_modified(child, KI_ENTITY_MODIFIED));
  EXPECT_FALSE(ks_sn_entity_is_modified(child, KI_ENTITY_CHILD_MODIFIED));
  for (_KtEntity *a : {parent, grand}) {
    EXPECT_TRUE(ks_sn_entity_is_modified(a, KI_ENTITY_CHILD_MODIFIED));
    EXPECT_FALSE(ks_sn_entity_is_modified(a, KI_ENTITY_MODIFIED));
  }
  // The stamp of the tree goes to the class of the changed entity and also to the class of its
  // ancestors.
  EXPECT_EQ(leaf_class->modify_stamp, 77u);
  EXPECT_EQ(sn_class_of(grand)->modify_stamp, 77u);
  EXPECT_EQ(archive.record.flags & kSnArchiveModified, kSnArchiveModified);  // the archive of the tree
  EXPECT_EQ(ks_sn_entity_is_modified(nullptr, ~0u), 0);
  EXPECT_EQ(ks_sn_entity_set_modified(nullptr), 0u);
}

TEST_F(FollowTest, Accessors) {
  // The linked copy is a second handle on the same item, which is why a type set through link
  // below is read back from target.
  _KtEntity *link = ks_sn_entity_copy(target, nullptr, KI_ENTITY_COPY_LINK);
  EXPECT_EQ(ks_sn_entities_are_linked(target, link), 1);
  EXPECT_EQ(ks_sn_entities_are_linked(target, root()), 0);
  EXPECT_EQ(ks_sn_entities_are_linked(target, nullptr), 0);
  void *data = nullptr;
  ASSERT_EQ(ks_sn_entity_get_data(target, &data), 0u);
  EXPECT_EQ(data, target->item->data);
  EXPECT_EQ(ks_sn_entity_get_parent(target), root());
  EXPECT_EQ(ks_sn_entity_is_referenced(target), 0);
  _KtEntity *r = ref(target, "r");
  EXPECT_EQ(ks_sn_entity_is_referenced(target), 1);
  ks_sn_entity_destroy(r, 1);
  EXPECT_EQ(ks_sn_entity_is_referenced(target), 0);
  EXPECT_EQ(ks_sn_entity_unreference(target), 0x20000012u);  // never below 0
  // While the module terminates an unreference does nothing at all.
  ks_sn_module()->state_word |= kSnStateInTerminate;
  // The same call on the same count of 0 was refused just above. Success here shows that
  // termination is tested before the count.
  EXPECT_EQ(ks_sn_entity_unreference(target), 0u);
  EXPECT_EQ(target->item->reference_count, 0u);
  // The bit has to go again, or the unreferences made later in this test would do nothing.
  ks_sn_module()->state_word &= ~kSnStateInTerminate;
  // The current entity, and the root directory again for none.
  EXPECT_EQ(ks_sn_entity_set_current(target), 0u);
  EXPECT_EQ(ks_sn_tree()->current_entity, target);
  EXPECT_EQ(ks_sn_entity_set_current(nullptr), 0u);
  EXPECT_EQ(ks_sn_tree()->current_entity, root());
  // New contents of another class: the old data goes to its class first.
  KtEntityClass *other = Leaf::make("other");
  auto *fresh = static_cast<int *>(KiAllocate(sizeof(int)));
  // The counter is shared by all leaves and tests, so it is zeroed to count only the data replaced
  // by the next call.
  Leaf::destroyed = 0;
  EXPECT_EQ(ks_sn_entity_set_type_and_data(link, other->class_type, fresh), 0u);
  EXPECT_EQ(Leaf::destroyed, 1);
  EXPECT_EQ(sn_type_of(target), other->class_type);
  EXPECT_EQ(ks_sn_entity_set_type_and_data(link, 300, nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_type_get_user_class(other->class_type), other);
  EXPECT_EQ(ks_sn_entity_type_get_user_class(3), nullptr);
  ks_sn_entity_destroy(link, 1);
}

TEST_F(FollowTest, ADestroyedHandleStaysAnswerableUntilThePurgeAndIsNeverReadAfter) {
  _KtEntity *doomed = leaf(leaf_class, "doomed", root());
  ASSERT_EQ(KiEntityDestroy(doomed), 0u);
  // Kept with its mark: every operation refuses it, and nothing new takes its record.
  EXPECT_EQ(doomed->state, KI_ENTITY_STATE_DESTROYED);
  // If the new entity took over the record, the old handle would quietly name a different entity
  // and the refusals below would not happen.
  _KtEntity *next = leaf(leaf_class, "next", root());
  EXPECT_NE(next, doomed);
  EXPECT_EQ(KiEntityDestroy(doomed), 0u);
  _data v = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(doomed, KI_ENTITY_VAR_NAME, &v), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_get_variable(doomed, KI_ENTITY_VAR_FLAGS, &v), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_set_variable(doomed, KI_ENTITY_VAR_ID, &v), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_action(doomed, 5, nullptr), 0x20000012u);
  // Not every operation answers with the error status: an update reports 0 and an expansion -1,
  // and callers have to expect each form.
  EXPECT_EQ(ks_sn_entity_update_state(doomed, 0, nullptr), 0u);
  EXPECT_EQ(ks_sn_entity_expand(doomed, KI_MASK_ALL_ENTITIES, 0, nullptr), -1);
  EXPECT_EQ(ks_sn_entity_purge(doomed, 0), 0x20000012u);
  // After the purge the record is back on its list (poisoned for the address
  // checker): a destroy knows the handle is not live without reading it.
  ASSERT_EQ(ks_sn_tree_purge(), 0u);
  EXPECT_EQ(KiEntityDestroy(doomed), 0u);
  // This is the first destroy of next, which is still live; the second one finds it destroyed but
  // not yet purged and also answers 0.
  EXPECT_EQ(KiEntityDestroy(next), 0u);
  EXPECT_EQ(KiEntityDestroy(next), 0u);
}

}  // namespace
