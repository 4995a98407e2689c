// The exchange: taking entities out, putting them in, reordering, copies and
// references placed instead, containers that refuse, redirect or handle a request
// themselves, and the notifications of each change.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// A container that keeps its children in a directory record and answers as told.
struct Script {
  KtDirectory *dir;
  KtInt32 test_add = -1, add = -1, test_remove = -1, remove = -1;  // -1: as a directory answers
  int calls = 0;
  bool disinherit = true;  // action 0x800C clears the child's inherited mark
};

KtInt32 script_exchange(_KtEntity *c, void *data, _KtEntity *e, _KtEntity *p, KtNat32 mode) {
  auto *s = static_cast<Script *>(data);
  ++s->calls;
  const bool test = mode & KI_CONTAINER_TEST;
  if ((mode & KI_CONTAINER_REMOVE) && (test ? s->test_remove : s->remove) >= 0) return test ? s->test_remove : s->remove;
  if ((mode & KI_CONTAINER_ADD) && !(mode & KI_CONTAINER_REMOVE) && (test ? s->test_add : s->add) >= 0)
    return test ? s->test_add : s->add;
  auto dir_exchange = sn_slot<KtEntityExchangeFunc>(ks_sn_entity_type_get_class(1), KI_ENTITY_CB_EXCHANGE);
  return dir_exchange(c, s->dir, e, p, mode);
}

KtInt32 script_expand(_KtEntity *, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  return ks_sn_dir_expand(static_cast<Script *>(data)->dir, mask, flags, list);
}

KtStatus script_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *s = static_cast<Script *>(data);
  KtStatus r = ks_sn_dir_destroy(s->dir, flags);
  delete s;
  return r;
}

KtStatus script_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
  auto *s = static_cast<Script *>(data);
  if (id != kSnActionSetInherited || !s->disinherit) return 2;
  reinterpret_cast<_KtEntity *>(args[0])->item->flags &= ~KI_ENTITY_INHERITED;
  return 0;
}

class ExchangeTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  KtEntityClass *box_class = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    box_class = ks_sn_entity_class_create("box", 0);
    box_class->callbacks[KI_ENTITY_CB_EXCHANGE] = ki::as_func(script_exchange);
    box_class->callbacks[KI_ENTITY_CB_EXPAND] = ki::as_func(script_expand);
    box_class->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(script_destroy);
    box_class->callbacks[KI_ENTITY_CB_ACTION] = ki::as_func(script_action);
  }
  _KtEntity *box(const char *name, _KtEntity *parent = nullptr) {
    auto *s = new Script{ks_sn_dir_create(0, KI_MASK_ALL_ENTITIES)};
    _KtEntity *b = ks_sn_entity_create(ks_sn_string_get_constant(name), box_class, s);
    if (parent) {
      EXPECT_EQ(ks_sn_entity_exchange(b, parent, nullptr, 0x30008), 0u);
    }
    return b;
  }
  static Script *script(_KtEntity *b) { return static_cast<Script *>(b->item->data); }
  static KtStatus move(_KtEntity *e, _KtEntity *c, KtNat32 mode = 0x30008, _KtEntity *position = nullptr) {
    return ks_sn_entity_exchange(e, c, position, mode);
  }
};

TEST_F(ExchangeTest, AnEntityCannotGoIntoItself) {
  _KtEntity *outer = dir("outer", root());
  _KtEntity *inner = dir("inner", outer);
  EXPECT_EQ(move(outer, inner), 0x20000012u);
  EXPECT_EQ(move(outer, outer), 0x20000012u);
  EXPECT_EQ(outer->parent, root());
  EXPECT_EQ(children(outer), (std::vector<std::string>{"inner"}));
}

TEST_F(ExchangeTest, AlreadyInPlaceNeedsNoContainer) {
  _KtEntity *b = box("b", root());
  _KtEntity *first = leaf(leaf_class, "first", b);
  leaf(leaf_class, "second", b);
  script(b)->calls = 0;
  EXPECT_EQ(move(first, b, 0x30000), 0u);  // its present parent, to the start, where it stands
  EXPECT_EQ(script(b)->calls, 0);
  EXPECT_EQ(move(first, b, 0x30008), 0u);  // to the end: a reorder the container makes
  EXPECT_GT(script(b)->calls, 0);
  EXPECT_EQ(script(b)->dir->first_child->next_sibling, first);
}

TEST_F(ExchangeTest, TakingOutNeedsTheParentsConsent) {
  _KtEntity *b = box("b", root());
  _KtEntity *e = leaf(leaf_class, "e", b);
  script(b)->test_remove = 1;
  EXPECT_EQ(move(e, nullptr, 0x10000), 0x20000012u);
  EXPECT_EQ(e->parent, b);
  script(b)->test_remove = -1;
  Recorder r;
  EXPECT_EQ(move(e, nullptr, 0x10000), 0u);
  EXPECT_EQ(e->parent, nullptr);
  EXPECT_TRUE(b->item->flags & KI_ENTITY_MODIFIED);
  EXPECT_TRUE(root()->item->flags & KI_ENTITY_CHILD_MODIFIED);
  EXPECT_EQ(r.numbered(105).size(), 1u);
  EXPECT_EQ(move(e, nullptr, 0x10000), 0x20000012u);  // nothing to take it out of
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ExchangeTest, AContainerAcceptingOnlyReferencesGetsOne) {
  _KtEntity *b = box("b", root());
  _KtEntity *e = leaf(leaf_class, "e", root());
  script(b)->test_add = 8;
  EXPECT_EQ(move(e, b, 0x20000), 0u);
  // e stays where it was; b holds a reference to it.
  auto *d = script(b)->dir;
  ASSERT_EQ(d->child_count, 1);
  EXPECT_EQ(sn_type_of(d->first_child), 2u);
  EXPECT_EQ(sn_entity_follow(nullptr, d->first_child, 1, nullptr), e);
  EXPECT_EQ(e->parent, root());
  // When the container then refuses, the reference made for it goes.
  script(b)->add = 1;
  EXPECT_EQ(move(e, b, 0x20000), 0x20000012u);
  EXPECT_EQ(d->child_count, 1);
  EXPECT_EQ(e->item->reference_count, 1);
}

TEST_F(ExchangeTest, ARefusalWithFourOffersTheParent) {
  _KtEntity *outer = dir("outer", root());
  _KtEntity *b = box("b", outer);
  _KtEntity *e = leaf(leaf_class, "e");
  script(b)->test_add = 4;
  EXPECT_EQ(move(e, b, 0x20000), 0u);
  EXPECT_EQ(e->parent, outer);
  _KtEntity *f = leaf(leaf_class, "f");
  script(b)->test_add = 1;
  EXPECT_EQ(move(f, b, 0x20000), 0x20000012u);
  EXPECT_EQ(move(f, b, 0x20002), 0u);  // the offer asked for
  EXPECT_EQ(f->parent, outer);
}

// An entity that a container refuses with 4 goes to the container's parent even when
// that is the parent it comes from: it is taken out and put in again (at the end with
// EXCHANGE_AFTER), as any move tells it.
TEST_F(ExchangeTest, ARefusalWithFourOffersTheParentTheEntityCameFrom) {
  _KtEntity *outer = dir("outer", root());
  _KtEntity *e = leaf(leaf_class, "e", outer);
  _KtEntity *b = box("b", outer);
  script(b)->test_add = 4;
  Recorder r;
  EXPECT_EQ(move(e, b, 0x30008), 0u);
  EXPECT_EQ(e->parent, outer);
  EXPECT_EQ(children(outer), (std::vector<std::string>{"b", "e"}));
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0].message, 105u);
  EXPECT_EQ(r.notes[1].message, 106u);
}

TEST_F(ExchangeTest, AContainerMayHandleARequestItself) {
  _KtEntity *b = box("b", root());
  _KtEntity *e = leaf(leaf_class, "e");
  script(b)->test_add = 77;
  EXPECT_EQ(move(e, b, 0x20000), 0u);
  EXPECT_EQ(e->parent, nullptr);
  ks_sn_entity_destroy(e, 1);
}

TEST_F(ExchangeTest, TestingChangesNothing) {
  _KtEntity *from = dir("from", root());
  _KtEntity *to = dir("to", root());
  _KtEntity *e = leaf(leaf_class, "e", from);
  Recorder r;
  EXPECT_EQ(move(e, to, 0x30009), 0u);
  EXPECT_EQ(e->parent, from);
  EXPECT_EQ(move(e, to, 0x70001), 0u);  // a reference made for the test goes again
  EXPECT_EQ(e->item->reference_count, 0);
  EXPECT_TRUE(children(to).empty());
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(ExchangeTest, MovesNotifyRemovalAdditionAndReorders) {
  _KtEntity *from = dir("from", root());
  _KtEntity *to = dir("to", root());
  _KtEntity *e = leaf(leaf_class, "e", from);
  _KtEntity *other = leaf(leaf_class, "other", to);
  Recorder r;
  EXPECT_EQ(move(e, to, 0x30008), 0u);
  EXPECT_EQ(e->parent, to);
  EXPECT_EQ(move(e, to, 0x100000, other), 0u);
  EXPECT_EQ(children(to), (std::vector<std::string>{"e", "other"}));
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_EQ(r.notes[0].message, 105u);
  EXPECT_EQ(r.notes[1].message, 106u);
  EXPECT_EQ(r.notes[2].message, 127u);
  r.notes.clear();
  EXPECT_EQ(move(e, from, EXCHANGE_QUIET | 0x30000), 0u);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(ks_sn_tree()->mode_flags, 0u);
}

TEST_F(ExchangeTest, CopiesAndReferencesArePlacedInstead) {
  _KtEntity *from = dir("from", root());
  _KtEntity *to = dir("to", root());
  _KtEntity *e = leaf(leaf_class, "e", from);
  EXPECT_EQ(move(e, to, 0xA0000), 0u);  // a copy
  EXPECT_EQ(move(e, to, 0x60000), 0u);  // a reference
  EXPECT_EQ(e->parent, from);
  auto *d = static_cast<KtDirectory *>(to->item->data);
  ASSERT_EQ(d->child_count, 2);  // each put at the start
  EXPECT_EQ(sn_type_of(d->first_child), 2u);
  _KtEntity *copy = d->first_child->next_sibling;
  EXPECT_EQ(copy->item->entity_class, leaf_class);
  EXPECT_NE(copy->item, e->item);
  EXPECT_EQ(Leaf::copied, 1);
  EXPECT_EQ(move(e, nullptr, 0x80000), 0x20000012u);  // a copy needs a container
}

TEST_F(ExchangeTest, InheritedEntitiesAreDisinheritedBeforeTheyLeave) {
  _KtEntity *b = box("b", root());
  _KtEntity *to = dir("to", root());
  _KtEntity *kept = leaf(leaf_class, "kept", b);
  _KtEntity *moved = leaf(leaf_class, "moved", b);
  kept->item->flags |= KI_ENTITY_INHERITED;
  moved->item->flags |= KI_ENTITY_INHERITED;
  EXPECT_EQ(move(kept, to, 0x30010), 0u);
  EXPECT_TRUE(kept->item->flags & KI_ENTITY_INHERITED);
  EXPECT_EQ(move(moved, to, 0x30000), 0u);
  EXPECT_FALSE(moved->item->flags & KI_ENTITY_INHERITED);
  // A parent that cannot disinherit keeps the entity.
  _KtEntity *stuck = leaf(leaf_class, "stuck", b);
  stuck->item->flags |= KI_ENTITY_INHERITED;
  script(b)->disinherit = false;
  EXPECT_EQ(move(stuck, to, 0x30000), 0x20000012u);
  EXPECT_EQ(stuck->parent, b);
}

TEST_F(ExchangeTest, ARefusedAddGivesTheEntityBack) {
  _KtEntity *from = dir("from", root());
  _KtEntity *b = box("b", root());
  _KtEntity *e = leaf(leaf_class, "e", from);
  script(b)->add = 1;  // accepts when asked, refuses when it comes to it
  Recorder r;
  EXPECT_EQ(move(e, b, 0x30000), 0x20000012u);
  EXPECT_EQ(e->parent, from);
  EXPECT_EQ(children(from), (std::vector<std::string>{"e"}));
  EXPECT_EQ(r.numbered(106).size(), 1u);  // its return
}

TEST_F(ExchangeTest, DestroyedEntitiesAndBadRequests) {
  _KtEntity *e = leaf(leaf_class, "e");
  EXPECT_EQ(move(e, nullptr, 0x20000), 0x20000012u);  // no container, nothing taken out
  EXPECT_EQ(move(e, root(), 0x100000), 0x20000012u);  // a reorder in another container
  EXPECT_EQ(ks_sn_entity_exchange(nullptr, root(), nullptr, 0x30000), 0x20000012u);
  EXPECT_EQ(KiEntitySetEntity(root(), nullptr, nullptr, 0x30000), 0x20000012u);
  EXPECT_EQ(KiEntitySetEntity(root(), e, nullptr, 0x30000), 0u);
  EXPECT_EQ(e->parent, root());
}

}  // namespace
