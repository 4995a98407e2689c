// Entity records and items, and the life cycle: creating and naming, deep, linked
// and reference copies, assigning, destroying, pre-defined directories.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// A fresh fixture object serves each test, so the class made in SetUp is never shared between
// tests. Most tests use leaf_class when they need an entity whose data can be counted through
// Leaf::copied and Leaf::destroyed. NamingTest derives from it to add a message file.
class EntityTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  void SetUp() override { leaf_class = Leaf::make(); }
};

// New items get a fixed set of flags unless the tree names an item_owner. The owner here has all
// 32 bits set, so the second result shows which bits can come through: 0x601FF, which is the
// default 0x2017F plus 0x40080. The user_spec is taken from the owner unchanged.
TEST_F(EntityTest, NewItemsTakeTheirFlagsAndOwner) {
  _KtEntity *plain = leaf(leaf_class, "plain");
  EXPECT_EQ(plain->item->flags, 0x2017Fu);
  EXPECT_EQ(plain->item->user_spec, (1u << 22) | 1u);  // the current user
  EXPECT_EQ(plain->item->update_state, 3u);
  EXPECT_EQ(plain->item->id, 0);
  plain->item->flags = 0xFFFFFFFFu;
  plain->item->user_spec = 0x1234;
  ks_sn_tree()->item_owner = plain;
  _KtEntity *owned = leaf(leaf_class, "owned");
  EXPECT_EQ(owned->item->flags, 0x000601FFu);
  EXPECT_EQ(owned->item->user_spec, 0x1234u);
  // The owner must be cleared before plain is destroyed below, or the tree would go on naming a
  // destroyed entity as the source for new items.
  ks_sn_tree()->item_owner = nullptr;
  // Flags passed explicitly are stored as they are, 0x5 here. No entity holds this item, so it is
  // destroyed directly and not through a handle.
  KtEntityItem *given = ks_sn_item_create(leaf_class, nullptr, 0x5);
  EXPECT_EQ(given->flags, 0x5u);
  ks_sn_item_destroy(nullptr, given, 0);
  ks_sn_entity_destroy(plain, 1);
  ks_sn_entity_destroy(owned, 1);
}

// An item lives as long as one handle uses it. Destroying a takes the use count from 2 to 1 and
// leaves the data (7) readable through b; the destroy call back runs only when b, the last handle,
// goes.
TEST_F(EntityTest, LinkedHandlesShareOneItem) {
  _KtEntity *a = leaf(leaf_class, "a");
  _KtEntity *b = ks_sn_entity_copy(a, nullptr, KI_ENTITY_COPY_LINK);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->item, b->item);
  EXPECT_EQ(ks_sn_item_use_count(a->item), 2u);
  EXPECT_EQ(name_of(b), "a");
  EXPECT_EQ(ks_sn_entity_destroy(a, 1), 0u);
  EXPECT_EQ(Leaf::destroyed, 0);
  EXPECT_EQ(ks_sn_item_use_count(b->item), 1u);
  EXPECT_EQ(*static_cast<int *>(b->item->data), 7);
  EXPECT_EQ(ks_sn_entity_destroy(b, 1), 0u);
  EXPECT_EQ(Leaf::destroyed, 1);
}

TEST_F(EntityTest, TheRootDirectoryComesWithTheFirstUpdate) {
  _KtEntity *r = root();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(name_of(r), "$Root");
  EXPECT_EQ(r->item->flags & 0x1C0u, 0x1C0u);
  EXPECT_EQ(r->item->user_spec, 0u);
  EXPECT_EQ(ks_sn_tree()->current_entity, r);
  // A further update must be harmless: it keeps the same root entity, so pointers to it stay
  // valid.
  EXPECT_EQ(ks_sn_tree_update(), 0u);
  EXPECT_EQ(root(), r);
}

// A plain TEST with its own Kernel and Units, because under EntityTest the root is already there
// when the test body starts.
TEST(EntityTree, NoRootBeforeTheFirstUpdate) {
  Kernel kernel;
  Units units(false);
  EXPECT_EQ(root(), nullptr);
  EXPECT_EQ(ks_sn_tree_update(), 0u);
  EXPECT_NE(root(), nullptr);
}

// The entity is created with null data, which is what lets the first attach succeed. The second is
// refused even for the same pointer, and a null entity is refused too. After the first attach the
// item owns the block, so destroying e runs the destroy call back on it once.
TEST_F(EntityTest, AttachingDataNeedsAnItemWithout) {
  _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant("empty"), leaf_class, nullptr);
  auto *data = static_cast<int *>(KiAllocate(sizeof(int)));
  EXPECT_EQ(ks_sn_entity_attach_item_data(e, data), 0u);
  EXPECT_EQ(ks_sn_entity_attach_item_data(e, data), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_attach_item_data(nullptr, data), 0x20000012u);
  ks_sn_entity_destroy(e, 1);
  EXPECT_EQ(Leaf::destroyed, 1);
}

// ---- operations on an entity being destroyed ------------------------------------------------------------

struct DeadChecks {
  bool ran = false;
  // The start values are ones that no expected answer has: 1 is neither 0 nor 0x20000012. A call
  // that was never made can therefore not pass for a correct one.
  KtStatus destroy = 1, exchange = 1, assign = 1, name = 1;
  // Address 1 is only a marker that differs from nullptr, the answer expected from the refused
  // copy. It must never be dereferenced.
  _KtEntity *copy = reinterpret_cast<_KtEntity *>(1);
};
// Global because on_destroyed is a plain function and cannot capture the test's locals.
DeadChecks g_dead;

// Runs inside ks_sn_entity_destroy, on message 102, while the entity is marked as going but its
// memory is still there. It tries the other operations on the entity at that moment and stores
// their answers for the test to check afterwards.
KtInt32 on_destroyed(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list args) {
  if (message != 102) return 0;
  // The entity is the second variable argument. The string before it has to be consumed with its
  // own type, or the next va_arg would read the wrong value.
  va_arg(args, const char *);
  auto *e = static_cast<_KtEntity *>(va_arg(args, void *));
  g_dead.ran = true;
  g_dead.destroy = ks_sn_entity_destroy(e, 1);
  g_dead.copy = ks_sn_entity_copy(e, nullptr, 0);
  g_dead.exchange = ks_sn_entity_exchange(e, root(), nullptr, 0x30000);
  g_dead.assign = ks_sn_entity_assign(e, root(), 0);
  char buffer[kSnNameSize];
  g_dead.name = ks_sn_entity_get_name(e, buffer);
  return 0;
}

TEST_F(EntityTest, AnEntityBeingDestroyedIsRefusedAndDestroyedOnce) {
  _KtEntity *e = leaf(leaf_class, "doomed", root());
  // The record is global, so it is reset here in case the test runs more than once in a process.
  g_dead = DeadChecks{};
  ks_sn_notify_set_handler(nullptr, on_destroyed);
  // Flags 0 let the notification go out; a quiet destroy would never reach the handler.
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
  ks_sn_notify_set_handler(nullptr, nullptr);
  ASSERT_TRUE(g_dead.ran);
  // The nested destroy answers success without doing anything: Leaf::destroyed is still 1 at the
  // end. The other operations answer with an error or nullptr.
  EXPECT_EQ(g_dead.destroy, 0u);  // the second destroy
  EXPECT_EQ(g_dead.copy, nullptr);
  EXPECT_EQ(g_dead.exchange, 0x20000012u);
  EXPECT_EQ(g_dead.assign, 0x20000012u);
  EXPECT_EQ(g_dead.name, 0x20000012u);
  EXPECT_EQ(Leaf::destroyed, 1);
  EXPECT_TRUE(children(root()).empty());
}

// ---- naming ---------------------------------------------------------------------------------------------

class NamingTest : public EntityTest {
 protected:
  Folder data;
  // ASSERT_EQ in a helper returns from the helper only. If loading fails, the test is marked as
  // failed but its body goes on.
  void messages(const std::string &content) { ASSERT_EQ(load_messages(data, content), 0u); }
};

TEST_F(NamingTest, DefaultNamesComeFromTheClassMessageThenTheGeneralOne) {
  register_builtin_classes();
  KtEntityClass *material = ks_sn_entity_type_get_class(3);
  KtEntityClass *light = ks_sn_entity_type_get_class(7);
  // Created before any message is loaded, so it shows the built-in name used when neither message
  // can be found.
  _KtEntity *unnamed = ks_sn_entity_create(nullptr, material, nullptr);
  EXPECT_EQ(name_of(unnamed), "New Entity");
  // Material has class type 3 and takes message 423, that is 420 + 3. The file has no 427 for
  // light, type 7, so light falls back to the general message 420.
  messages("nonewline\n420 Entity\n423 Material\n");
  _KtEntity *m = ks_sn_entity_create(nullptr, material, nullptr);
  _KtEntity *l = ks_sn_entity_create(ks_sn_string_get_constant(""), light, nullptr);
  _KtEntity *given = ks_sn_entity_create(ks_sn_string_get_constant("given"), light, nullptr);
  EXPECT_EQ(name_of(m), "Material");
  EXPECT_EQ(name_of(l), "Entity");
  EXPECT_EQ(name_of(given), "given");
  for (_KtEntity *e : {unnamed, m, l, given}) ks_sn_entity_destroy(e, 1);
}

TEST_F(NamingTest, PreDefinedDirectoriesAreNamedAfterTheirClasses) {
  messages("nonewline\ncontext names\n3103 Materials\n3104 Shaders\n");
  // Of these six types only 3 and 4 end up with a directory, named by messages 3103 and 3104. The
  // others are passed over without making the call fail.
  const KtNat32 types[] = {0, 1, 3, 4, 5, 29};
  _KtEntity *top = KsEntityCreatePreDefined(ks_sn_string_get_constant("Pre-defined"),
                                            ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 6, types));
  ASSERT_NE(top, nullptr);
  // Each is moved in at the start: the last type stands first.
  EXPECT_EQ(children(top), (std::vector<std::string>{"Shaders", "Materials"}));
  auto *d = static_cast<KtDirectory *>(top->item->data);
  // The top directory accepts only class type 1, directories, while each directory below it
  // accepts only the type it was made for, such as 3 for Materials.
  EXPECT_EQ(d->child_mask, ks_sn_mask(1));
  _KtEntity *materials = d->first_child->next_sibling;
  EXPECT_EQ(static_cast<KtDirectory *>(materials->item->data)->child_mask, ks_sn_mask(3));
  char raw[kSnNameSize];
  ks_sn_entity_get_raw_name(materials, raw);
  // The raw name holds a marker byte and the message number, and the readable name is looked up
  // from it. The literal is split because a hex escape takes in all the hex digits that follow, so
  // "\x013103" would be read as one character.
  EXPECT_STREQ(raw, "\x01" "3103");
  ks_sn_entity_destroy(top, 1);
  EXPECT_EQ(KsEntityCreatePreDefined(nullptr, ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, -2, types + 2)), nullptr);
  // An empty mask gives no top directory at all, not an empty one.
  EXPECT_EQ(KsEntityCreatePreDefined(nullptr, KI_MASK_NONE), nullptr);
}

// ---- copies ------------------------------------------------------------------------------------------------

TEST_F(EntityTest, CopiesDeepLinkedAndByReference) {
  _KtEntity *source = leaf(leaf_class, "source", root());
  _KtEntity *deep = ks_sn_entity_copy(source, ks_sn_string_get_constant("deep"), 0);
  ASSERT_NE(deep, nullptr);
  EXPECT_NE(deep->item, source->item);
  EXPECT_EQ(Leaf::copied, 1);
  EXPECT_EQ(*static_cast<int *>(deep->item->data), 7);
  EXPECT_EQ(deep->parent, nullptr);  // copied outside a container copy
  EXPECT_EQ(name_of(deep), "deep");
  _KtEntity *linked = ks_sn_entity_copy(source, nullptr, KI_ENTITY_COPY_LINK);
  EXPECT_EQ(linked->item, source->item);
  _KtEntity *ref = ks_sn_entity_copy(source, nullptr, KI_ENTITY_COPY_REFERENCE);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(sn_type_of(ref), 2u);
  EXPECT_EQ(sn_entity_follow(nullptr, ref, 1, nullptr), source);
  EXPECT_EQ(source->item->reference_count, 1);
  // Copying a reference this way makes a second reference with its own item that leads straight to
  // source, not to ref. That is why the count on source rises to 2.
  _KtEntity *again = ks_sn_entity_copy(ref, nullptr, KI_ENTITY_COPY_RE_REFERENCE);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(sn_type_of(again), 2u);
  EXPECT_NE(again->item, ref->item);
  EXPECT_EQ(sn_entity_follow(nullptr, again, 1, nullptr), source);
  EXPECT_EQ(source->item->reference_count, 2);
  // 0x04 on an entity that is no reference only clears 0x02: a deep copy.
  _KtEntity *not_ref = ks_sn_entity_copy(source, nullptr, KI_ENTITY_COPY_REFERENCE | KI_ENTITY_COPY_RE_REFERENCE);
  EXPECT_EQ(not_ref->item->entity_class, leaf_class);
  EXPECT_EQ(Leaf::copied, 2);
  // Destroying ref and again must each give back one count, which brings source from 2 to 0. The
  // deep and linked copies never added to it.
  for (_KtEntity *e : {deep, linked, ref, again, not_ref}) ks_sn_entity_destroy(e, 1);
  EXPECT_EQ(source->item->reference_count, 0);
}

// With no copy call back the data cannot be duplicated, so mode 0 falls back to sharing the item,
// just as KI_ENTITY_COPY_LINK would. Callers cannot count on a separate item.
TEST_F(EntityTest, WithoutACopyCallBackACopyIsLinked) {
  KtEntityClass *plain = ks_sn_entity_class_create("plain", 0);
  _KtEntity *a = ks_sn_entity_create(ks_sn_string_get_constant("a"), plain, nullptr);
  _KtEntity *b = ks_sn_entity_copy(a, nullptr, 0);
  EXPECT_EQ(b->item, a->item);
  EXPECT_EQ(ks_sn_item_use_count(a->item), 2u);
  ks_sn_entity_destroy(a, 1);
  ks_sn_entity_destroy(b, 1);
}

TEST_F(EntityTest, CopiesLoseTheInheritedMarkUnlessAsked) {
  _KtEntity *a = leaf(leaf_class, "a");
  a->item->flags |= KI_ENTITY_INHERITED;
  _KtEntity *kept = ks_sn_entity_copy(a, nullptr, KI_ENTITY_COPY_KEEP_INHERITED);
  EXPECT_TRUE(kept->item->flags & KI_ENTITY_INHERITED);
  _KtEntity *lost = ks_sn_entity_copy(a, nullptr, 0);
  EXPECT_FALSE(lost->item->flags & KI_ENTITY_INHERITED);
  for (_KtEntity *e : {a, kept, lost}) ks_sn_entity_destroy(e, 1);
}

TEST_F(EntityTest, ADirectoryCopyCopiesItsChildrenInOrder) {
  _KtEntity *d = dir("d", root());
  for (const char *n : {"x", "y", "z"}) leaf(leaf_class, n, d);
  _KtEntity *copy = ks_sn_entity_copy(d, ks_sn_string_get_constant("copy"), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(children(copy), (std::vector<std::string>{"x", "y", "z"}));
  for (_KtEntity *c = static_cast<KtDirectory *>(copy->item->data)->first_child; c; c = c->next_sibling)
    EXPECT_EQ(c->parent, copy);
  // A shallow copy takes over the directory's own settings, such as the child mask, but none of
  // its children.
  _KtEntity *shallow = ks_sn_entity_copy(d, nullptr, KI_ENTITY_COPY_SHALLOW);
  EXPECT_TRUE(children(shallow).empty());
  EXPECT_EQ(static_cast<KtDirectory *>(shallow->item->data)->child_mask, KI_MASK_ALL_ENTITIES);
  ks_sn_entity_destroy(copy, 1);
  ks_sn_entity_destroy(shallow, 1);
  // These are the three leaves of the deep copy; the originals still stand in d.
  EXPECT_EQ(Leaf::destroyed, 3);
}

// ---- assign --------------------------------------------------------------------------------------------------

TEST_F(EntityTest, AssignRefusals) {
  _KtEntity *a = leaf(leaf_class, "a");
  _KtEntity *b = ks_sn_entity_copy(a, nullptr, KI_ENTITY_COPY_LINK);
  _KtEntity *d = dir("d");
  EXPECT_EQ(ks_sn_entity_assign(b, a, KI_ENTITY_ASSIGN_LINK), 0x20000012u);  // one item already
  EXPECT_EQ(ks_sn_entity_assign(a, a, 0), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_assign(d, a, 0), 0x20000012u);  // another class
  // A null source means "take over what this entity stands for", which only a reference can
  // answer.
  EXPECT_EQ(ks_sn_entity_assign(a, nullptr, 0), 0x20000012u);  // a follows nothing
  _KtEntity *c = leaf(leaf_class, "c");
  // Writing to b's item would also change a, the other handle on it.
  EXPECT_EQ(ks_sn_entity_assign(b, c, 0), 0x20000012u);  // b's item is shared
  for (_KtEntity *e : {a, b, c, d}) ks_sn_entity_destroy(e, 1);
}

TEST_F(EntityTest, AssignCopiesLinksAndMovesContents) {
  Recorder r;
  _KtEntity *target = leaf(leaf_class, "target");
  _KtEntity *source = leaf(leaf_class, "source");
  *static_cast<int *>(source->item->data) = 42;
  EXPECT_EQ(ks_sn_entity_assign(target, source, 0), 0u);
  EXPECT_EQ(*static_cast<int *>(target->item->data), 42);
  EXPECT_NE(target->item, source->item);
  EXPECT_EQ(Leaf::destroyed, 1);  // the target's old data
  EXPECT_TRUE(target->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_EQ(r.numbered(128).size(), 1u);
  // Linking: the target joins the source's item.
  _KtEntity *joined = leaf(leaf_class, "joined");
  // The item that joined had before loses its only user here, so its data is destroyed and the
  // count goes from 1 to 2.
  EXPECT_EQ(ks_sn_entity_assign(joined, source, KI_ENTITY_ASSIGN_LINK), 0u);
  EXPECT_EQ(joined->item, source->item);
  EXPECT_EQ(Leaf::destroyed, 2);
  // Moving: the source's data goes over and the source is destroyed.
  _KtEntity *mover = leaf(leaf_class, "mover");
  *static_cast<int *>(mover->item->data) = 99;
  EXPECT_EQ(ks_sn_entity_assign(target, mover, KI_ENTITY_ASSIGN_MOVE), 0u);
  EXPECT_EQ(*static_cast<int *>(target->item->data), 99);
  // mover is left out because the move has already destroyed it.
  for (_KtEntity *e : {target, source, joined}) ks_sn_entity_destroy(e, 1);
}

TEST_F(EntityTest, AssignMovesTheChildrenOfADirectory) {
  _KtEntity *target = dir("target", root());
  _KtEntity *source = dir("source", root());
  _KtEntity *x = leaf(leaf_class, "x", source);
  EXPECT_EQ(ks_sn_entity_assign(target, source, KI_ENTITY_ASSIGN_MOVE), 0u);
  // The children's parent pointers must be changed along with the list, since source no longer
  // exists.
  EXPECT_EQ(x->parent, target);
  EXPECT_EQ(children(target), (std::vector<std::string>{"x"}));
  EXPECT_EQ(children(root()), (std::vector<std::string>{"target"}));
}

TEST_F(EntityTest, AssignFromTheEntityAReferenceStandsFor) {
  _KtEntity *source = leaf(leaf_class, "source", root());
  *static_cast<int *>(source->item->data) = 5;
  _KtEntity *ref = ks_sn_reference_create(nullptr, nullptr, source);
  _KtEntity *target = leaf(leaf_class, "target");
  EXPECT_EQ(ks_sn_entity_assign(target, ref, 0), 0u);  // the reference is followed
  EXPECT_EQ(*static_cast<int *>(target->item->data), 5);
  EXPECT_EQ(ks_sn_entity_assign(ref, nullptr, 0), 0u);  // a reference takes over what it stands for
  // The handle stays the same but its item is now an ordinary leaf with its own copy of the data,
  // so ref is no longer a reference.
  EXPECT_EQ(ref->item->entity_class, leaf_class);
  EXPECT_EQ(*static_cast<int *>(ref->item->data), 5);
  ks_sn_entity_destroy(ref, 1);
  ks_sn_entity_destroy(target, 1);
}

TEST_F(EntityTest, ContentsWithoutACopyCallBackAreNotShared) {
  KtEntityClass *no_copy = ks_sn_entity_class_create("no copy", 0);
  no_copy->callbacks[KI_ENTITY_CB_DESTROY] = leaf_class->callbacks[KI_ENTITY_CB_DESTROY];
  _KtEntity *a = leaf(no_copy, "a");
  _KtEntity *b = leaf(no_copy, "b");
  EXPECT_EQ(ks_sn_entity_assign(a, b, 0), 0x20000012u);  // both items would destroy one data
  EXPECT_NE(a->item->data, b->item->data);
  KtEntityClass *shared = ks_sn_entity_class_create("shared", 0);  // nothing to destroy: sharing is safe
  static int block = 3;
  _KtEntity *c = ks_sn_entity_create(ks_sn_string_get_constant("c"), shared, &block);
  _KtEntity *d = ks_sn_entity_create(ks_sn_string_get_constant("d"), shared, nullptr);
  EXPECT_EQ(ks_sn_entity_assign(d, c, 0), 0u);
  EXPECT_EQ(d->item->data, &block);
  for (_KtEntity *e : {a, b, c, d}) ks_sn_entity_destroy(e, 1);
}

// ---- destroy -------------------------------------------------------------------------------------------------

TEST_F(EntityTest, DestroyingOneOfTwoLinkedEntitiesRewritesThePlacesNamingIt) {
  KtEntityClass *holder = Holder::make();
  auto *data = new Holder;
  _KtEntity *h1 = ks_sn_entity_create(ks_sn_string_get_constant("h"), holder, data);
  _KtEntity *h2 = ks_sn_entity_copy(h1, nullptr, KI_ENTITY_COPY_LINK);
  _KtEntity *other = leaf(leaf_class, "other");
  // h1 is named twice, in data that h1 and h2 share. When h1 goes the data lives on, so both
  // places must be changed to h2 or they would point at a destroyed entity. The entry for other
  // stays as it is.
  data->held = {h1, other, h1};
  EXPECT_EQ(ks_sn_entity_destroy(h1, 1), 0u);
  EXPECT_EQ(data->held, (std::vector<_KtEntity *>{h2, other, h2}));
  ks_sn_entity_destroy(h2, 1);
  ks_sn_entity_destroy(other, 1);
}

TEST_F(EntityTest, DestroyingALinkedDirectoryHandsItsChildrenToTheOther) {
  _KtEntity *d1 = dir("d", root());
  _KtEntity *x = leaf(leaf_class, "x", d1);
  _KtEntity *d2 = ks_sn_entity_copy(d1, nullptr, KI_ENTITY_COPY_LINK);
  ASSERT_EQ(d2->item, d1->item);
  EXPECT_EQ(ks_sn_entity_destroy(d1, 0), 0u);
  EXPECT_EQ(x->parent, d2);  // the place that named the handle going away
  EXPECT_EQ(Leaf::destroyed, 0);
  ks_sn_entity_destroy(d2, 1);
  EXPECT_EQ(Leaf::destroyed, 1);
}

TEST_F(EntityTest, DestroyNotifiesUnlessQuiet) {
  _KtEntity *loud = leaf(leaf_class, "loud", root());
  _KtEntity *quiet = leaf(leaf_class, "quiet", root());
  // Recording starts after both leaves are in the root, so the notes of adding them are not
  // counted.
  Recorder r;
  EXPECT_EQ(ks_sn_entity_destroy(loud, 0), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(quiet, KI_ENTITY_DESTROY_QUIET), 0u);
  ASSERT_EQ(r.numbered(102).size(), 1u);
  EXPECT_EQ(r.numbered(102)[0].text.empty(), false);
  EXPECT_EQ(r.numbered(105).size(), 1u);  // taken out of the root, loudly
  // No mode may stay set on the tree after a quiet destroy, or later changes could go unreported.
  EXPECT_EQ(ks_sn_tree()->mode_flags, 0u);
}

KtStatus refuse_destroy(_KtEntity *, void *, KtNat32) { return 0x20000012u; }

// A destroy that fails must undo itself: the call back's status is passed on, and the entity is
// live again (state 0), back under its parent, with its one use intact.
TEST_F(EntityTest, AFailingDestroyCallBackPutsTheEntityBack) {
  KtEntityClass *stubborn = ks_sn_entity_class_create("stubborn", 0);
  stubborn->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(refuse_destroy);
  static int block = 1;
  _KtEntity *e = ks_sn_entity_create(ks_sn_string_get_constant("stubborn"), stubborn, &block);
  // 0x30000 is 0x10000, take out, plus 0x20000, put in. An entity without a parent is accepted as
  // well.
  ASSERT_EQ(ks_sn_entity_exchange(e, root(), nullptr, 0x30000), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0x20000012u);
  EXPECT_EQ(e->state, 0u);
  EXPECT_EQ(e->parent, root());
  EXPECT_EQ(children(root()), (std::vector<std::string>{"stubborn"}));
  EXPECT_EQ(ks_sn_item_use_count(e->item), 1u);
  // As long as the call back is set every destroy of e fails, so it is removed to let the entity
  // go. The data is a static block and needs no freeing.
  stubborn->callbacks[KI_ENTITY_CB_DESTROY] = nullptr;
  EXPECT_EQ(ks_sn_entity_destroy(e, 0), 0u);
}

// A reference outlives its target. Its pointer is cleared, message 115 is sent once for it, and
// following it gives nullptr from then on.
TEST_F(EntityTest, DestroyingATargetLetsItsReferencesGo) {
  _KtEntity *target = leaf(leaf_class, "target", root());
  _KtEntity *ref = ks_sn_reference_create(nullptr, nullptr, target);
  Recorder r;
  EXPECT_EQ(ks_sn_entity_destroy(target, 0), 0u);
  EXPECT_EQ(static_cast<KtReference *>(ref->item->data)->target, nullptr);
  EXPECT_EQ(r.numbered(115).size(), 1u);
  EXPECT_EQ(sn_entity_follow(nullptr, ref, 1, nullptr), nullptr);  // its path names nothing now
  ks_sn_entity_destroy(ref, 1);
}

TEST_F(EntityTest, ExhaustedMemoryLeavesNothingHalfMade) {
  // The body runs again and again with a different allocation failing, so any step may return
  // nullptr or an error and each result is checked before use.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [this](std::uint64_t) {
    _KtEntity *d = ks_sn_directory_create(ks_sn_string_get_constant("d"), KI_MASK_ALL_ENTITIES);
    if (!d) return;
    _KtEntity *a = leaf(leaf_class, "a");
    // If the exchange fails, a has no container and must be destroyed here. If it succeeds, a
    // belongs to d and goes with it.
    if (a && KI_FAILED(ks_sn_entity_exchange(a, d, nullptr, 0x30000))) ks_sn_entity_destroy(a, 1);
    _KtEntity *copy = ks_sn_entity_copy(d, nullptr, 0);
    _KtEntity *link = ks_sn_entity_copy(d, nullptr, KI_ENTITY_COPY_LINK);
    if (copy) ks_sn_entity_destroy(copy, 1);
    if (link) ks_sn_entity_destroy(link, 1);
    ks_sn_entity_destroy(d, 1);
  });
  // Guards against a loop that ends too early to have reached the copy steps' allocations.
  EXPECT_GT(runs, 3u);
}

}  // namespace
