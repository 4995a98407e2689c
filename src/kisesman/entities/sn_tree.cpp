// The entity tree state: the free lists of handles, items, classes and list
// nodes, entity items and the handles that share them, entity reference lists,
// and the tree's initialise, update (the root directory), purge and terminate.

#include <cstring>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sn_persist.h"

namespace {

// Manages the memory and lifetime of the entity tree. Several handles can share one item, which
// lists them in its entities, and a set of live handles tells whether a pointer still stands for
// an entity. Destroyed handles wait on a list of their own until a purge or the end gives their
// records back. Initialise must come first and sets up the lists, update adds the root directory,
// and terminate takes everything down in reverse.
constexpr KtNat32 kEntityListId = 0x170011u;
constexpr KtNat32 kItemListId = 0x170012u;
constexpr KtNat32 kClassListId = 0x170013u;
constexpr KtNat32 kRefNodeListId = 0x170015u;
constexpr KtNat32 kRootAccess = KI_ENTITY_ALL_READ | KI_ENTITY_ALL_WRITE | KI_ENTITY_ALL_EXPANDABLE;  // 0x1C0
constexpr KtNat32 kGrantAll = 0x3FFu;

// Null before initialise has finished and after terminate, which makes the functions below refuse
// or do nothing.
KtSnTree *live() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

KtNat32 current_user_spec() {
  KtSnModule *m = ks_sn_module();
  return m && m->appl.initialised ? m->appl.context.current_user_word : 0;
}

}  // namespace

// Unlike live(), this hands out the state even when it is not initialised.
KtSnTree *ks_sn_tree(void) {
  KtSnModule *m = ks_sn_module();
  return m ? &m->tree : nullptr;
}

/* ---- handles --------------------------------------------------------------------------------------- */

KtStatus sn_handle_register(_KtEntity *e) {
  KtSnTree *t = live();
  if (!t || !e) return kSnBad;
  // The handle is both key and data, so a successful lookup yields a non-null pointer.
  return KiBinaryTreeInsert(t->live_handles, e, e) == 0 ? 0 : kSnNoMemory;
}

// The handle is only looked up as a key and not read here, so a pointer to a retired one may be
// asked about.
bool sn_handle_is_live(const _KtEntity *e) {
  KtSnTree *t = live();
  void *data = nullptr;
  return t && e && KiBinaryTreeGetData(t->live_handles, const_cast<_KtEntity *>(e), &data) == 0 && data;
}

// The handle keeps its destroyed mark and nothing else: its name is freed, and its
// record waits on the destroyed list for the purge.
void sn_handle_retire(_KtEntity *e) {
  KtSnTree *t = live();
  if (!t || !e) return;
  KiBinaryTreeRemove(t->live_handles, e);
  if (e->name) ks_sn_string_functions()->dealloc(e->name);
  e->name = nullptr;
  e->item = nullptr;
  e->parent = e->prev_sibling = nullptr;
  e->unknown_elements = nullptr;
  e->state = KI_ENTITY_STATE_DESTROYED;
  // The sibling link is reused to chain the destroyed list, so the handle must already be out of
  // its parent's child list.
  e->next_sibling = t->destroyed_handles;
  t->destroyed_handles = e;
}

namespace {

void release_destroyed(KtSnTree *t) {
  while (_KtEntity *e = t->destroyed_handles) {
    // The link lies inside the record, so it is read before the record is given back.
    t->destroyed_handles = e->next_sibling;
    KiFreeListDeallocate(t->entity_free_list, e);
  }
}

}  // namespace

/* ---- items --------------------------------------------------------------------------------------- */

KtEntityItem *ks_sn_item_create(KtEntityClass *entity_class, void *data, KtBitfield flags) {
  KtSnTree *t = live();
  if (!t) return nullptr;
  // The new item belongs to no handle until ks_sn_item_link is called.
  auto *item = static_cast<KtEntityItem *>(sn_zalloc(t->item_free_list, sizeof(KtEntityItem)));
  if (!item) return nullptr;
  item->entity_class = entity_class;
  // The class counts its items; setting another class and destroying the item keep the count in
  // step.
  if (entity_class) ++entity_class->item_count;
  item->data = data;
  item->update_state = 3;
  _KtEntity *owner = t->item_owner && t->item_owner->item ? t->item_owner : nullptr;
  // Flags of 0 mean none were given: they then come from the item owner, cut to the owner mask, or
  // else from the tree's default. The user word below follows the owner even when flags are given.
  if (flags)
    item->flags = flags;
  else if (owner)
    item->flags = owner->item->flags & KI_ENTITY_OWNER_FLAGS_MASK;
  else
    item->flags = t->default_item_flags;
  item->user_spec = owner ? owner->item->user_spec : current_user_spec();
  return item;
}

KtStatus ks_sn_item_link(KtEntityItem *item, _KtEntity *entity) {
  if (!item || !entity) return kSnBad;
  KtEntityRef *head = ks_sn_entity_ref_prepend(item->entities, entity);
  if (!head) {
    // Without a node the entity is left with no item, so handle and item never disagree.
    entity->item = nullptr;
    return kSnNoMemory;
  }
  item->entities = head;
  entity->item = item;
  return 0;
}

KtStatus ks_sn_item_unlink(KtEntityItem *item, _KtEntity *entity) {
  if (!item) return kSnBad;
  // Walking the links themselves lets the head go like any other node. The entity's own item
  // pointer is not touched, nor is the item destroyed when its list runs empty.
  for (KtEntityRef **p = &item->entities; *p; p = &(*p)->next)
    if ((*p)->entity == entity) {
      KtEntityRef *node = *p;
      *p = node->next;
      ks_sn_entity_ref_free_node(node);
      return 0;
    }
  return KI_STATUS_FAIL;
}

// The count is found by walking the handles, not stored; a null item gives 0.
KtNat32 ks_sn_item_use_count(const KtEntityItem *item) {
  KtNat32 n = 0;
  for (const KtEntityRef *r = item ? item->entities : nullptr; r; r = r->next) ++n;
  return n;
}

// The last handle has gone: the item's data goes to the class, then the record.
// A failing destroy call-back keeps the item (and its data) and is returned.
KtStatus ks_sn_item_destroy(_KtEntity *entity, KtEntityItem *item, KtNat32 flags) {
  KtSnTree *t = live();
  if (!t || !item) return kSnBad;
  if (item->data) {
    if (auto destroy = sn_slot<KtEntityDestroyFunc>(item->entity_class, KI_ENTITY_CB_DESTROY)) {
      KtStatus s = destroy(entity, item->data, flags);
      // The call-back runs before anything else is released, so a failure leaves the item
      // complete.
      if (KI_FAILED(s)) return s;
    }
    // Data of a class without a destroy call-back is merely let go, not freed.
    item->data = nullptr;
  }
  ks_sn_entity_destroy_unknown_data(nullptr, item->unknown_elements);
  item->unknown_elements = nullptr;
  if (item->user_data) {
    // The list head is handed over through a local variable, and storing an empty value for the
    // slots is what releases them.
    auto *list = static_cast<KtUserDataList>(item->user_data);
    _data none = ki::data_nat32(0);
    ks_sn_user_data_set_value(&list, KI_SN_UDATA_SLOTS, 0, &none);
    item->user_data = nullptr;
  }
  if (item->deferred_proxy) ks_sn_defio_proxy_data_destroy(static_cast<KtDeferredProxy *>(item->deferred_proxy));
  item->deferred_proxy = nullptr;
  // The test for zero keeps the unsigned count from wrapping round.
  if (item->entity_class && item->entity_class->item_count) --item->entity_class->item_count;
  KiFreeListDeallocate(t->item_free_list, item);
  return 0;
}

// Moves the item from one class count to the other; setting the same class again changes nothing.
// The data is left as it is.
void ks_sn_item_set_class(KtEntityItem *item, KtEntityClass *entity_class) {
  if (!item || item->entity_class == entity_class) return;
  if (item->entity_class && item->entity_class->item_count) --item->entity_class->item_count;
  item->entity_class = entity_class;
  if (entity_class) ++entity_class->item_count;
}

KtStatus ks_sn_entity_attach_item_data(_KtEntity *entity, void *data) {
  // Data can be attached only where there is none, so existing data is not lost by overwriting.
  if (!entity || !entity->item || entity->item->data) return kSnBad;
  entity->item->data = data;
  return 0;
}

/* ---- entity reference lists ---------------------------------------------------------------------- */

KtEntityRef *ks_sn_entity_ref_prepend(KtEntityRef *list, _KtEntity *entity) {
  // Null means failure and leaves the old list intact, so callers must test the result before
  // storing it as the new head.
  KtSnTree *t = live();
  if (!t) return nullptr;
  auto *node = static_cast<KtEntityRef *>(KiFreeListAllocate(t->ref_node_free_list));
  if (!node) return nullptr;
  node->entity = entity;
  node->next = list;
  return node;
}

void ks_sn_entity_ref_free_node(KtEntityRef *node) {
  KtSnTree *t = live();
  // Once the tree is down this does nothing, as the list that held the node is gone too.
  if (t && node) KiFreeListDeallocate(t->ref_node_free_list, node);
}

// Frees the nodes only; the entities they name live on.
KtStatus ks_sn_entity_ref_destroy(KtEntityRef *list) {
  while (list) {
    KtEntityRef *next = list->next;
    ks_sn_entity_ref_free_node(list);
    list = next;
  }
  return 0;
}

KtStatus ks_sn_entity_ref_destroy_entities(KtEntityRef *list, KtNat32 flags) {
  KtStatus s = 0;
  while (list) {
    KtEntityRef *next = list->next;
    // A failing destroy does not stop the loop: every node is freed and the errors are joined in
    // the status.
    s |= ks_sn_entity_destroy(list->entity, flags);
    ks_sn_entity_ref_free_node(list);
    list = next;
  }
  return s;
}

/* ---- the unit ------------------------------------------------------------------------------------ */

KtStatus ks_sn_tree_initialise(void) {
  KtSnModule *m = ks_sn_module();
  // A list left by a failed earlier attempt also blocks a new start; ks_sn_tree_terminate clears
  // it first.
  if (!m || m->tree.initialised || m->tree.entity_free_list) return kSnBad;
  KtSnTree &t = m->tree;
  t.entity_free_list = KiFreeListCreate(kEntityListId, sizeof(_KtEntity));
  if (!t.entity_free_list) return kSnNoMemory;
  t.item_free_list = KiFreeListCreate(kItemListId, sizeof(KtEntityItem));
  if (!t.item_free_list) return kSnNoMemory;
  t.class_free_list = KiFreeListCreate(kClassListId, sizeof(KtEntityClass));
  if (!t.class_free_list) return kSnNoMemory;
  t.ref_node_free_list = KiFreeListCreate(kRefNodeListId, sizeof(KtEntityRef));
  if (!t.ref_node_free_list) return kSnNoMemory;
  for (KtEntityClass *&c : t.class_table) c = nullptr;
  t.user_classes = nullptr;
  t.user_class_count = t.user_class_capacity = 0;
  t.class_find_buffer = nullptr;
  t.class_find_capacity = 0;
  t.root_directory = t.current_entity = t.item_owner = nullptr;
  t.default_item_flags = KI_ENTITY_DEFAULT_ITEM_FLAGS;
  t.search_root = nullptr;
  t.search_depth = 0;
  t.tree_lock = ks_sn_lock_create(1);
  if (!t.tree_lock) return kSnNoMemory;
  t.update_stamp = 3;
  t.update_status = 0;
  t.io_entity = t.io_own_part = t.reading_entity = t.copy_destination = nullptr;
  t.restore_file_name = t.restore_path = nullptr;
  t.write_depth = t.unknown_class_count = t.mode_flags = t.write_options = 0;
  t.write_item_version = 0;
  t.write_version = KI_VERSION_CURRENT;
  t.follow_start = nullptr;
  t.destroying_unknown = 0;
  t.sort_buffer = nullptr;
  t.sort_capacity = t.sort_flags = 0;
  t.destroyed_handles = nullptr;
  t.live_handles = KiBinaryTreeCreate(nullptr);
  if (!t.live_handles) return kSnNoMemory;
  // Set only when every allocation has succeeded. If the declaration below fails, its status is
  // returned but the tree counts as initialised and needs the full terminate.
  t.initialised = 1;
  // The object-stream types and archive elements of entities, with the modules that run.
  return ks_sn_persist_declare();
}

KtStatus ks_sn_tree_update(void) {
  KtSnTree *t = live();
  if (!t) return kSnBad;
  // With a root already in place a further call changes nothing and succeeds.
  if (t->root_directory) return 0;
  _KtEntity *root = ks_sn_directory_create(ks_sn_string_get_constant("$Root"), KI_MASK_ALL_ENTITIES);
  if (!root) return kSnNoMemory;
  t->root_directory = root;
  t->current_entity = root;
  root->item->flags |= kRootAccess;
  // Creating an item gives it the current user's word; the root directory is set to 0 instead.
  root->item->user_spec = 0;
  return 0;
}

// The records of destroyed handles go back to their list here: from now on those
// handles are not live, and a destroy of one answers 0 without reading it.
KtStatus ks_sn_tree_purge(void) {
  KtSnTree *t = live();
  if (!t) return kSnBad;
  // The records must be back in their free list before that list is purged, or they would not be
  // part of it.
  release_destroyed(t);
  KiFreeListPurge(t->entity_free_list);
  KiFreeListPurge(t->item_free_list);
  KiFreeListPurge(t->class_free_list);
  KiFreeListPurge(t->ref_node_free_list);
  return 0;
}

KtStatus ks_sn_tree_terminate(void) {
  KtSnModule *m = ks_sn_module();
  KtSnTree *t = live();
  if (!t) {
    // A failed initialise may have left some lists: they go all the same.
    if (m && m->tree.entity_free_list) {
      KtSnTree &p = m->tree;
      // Here the lists are taken down but the answer is still kSnBad, as there was no running tree
      // to end.
      if (p.live_handles) KiBinaryTreeDestroy(p.live_handles);
      p.live_handles = nullptr;
      for (KtFreeList *l : {&p.entity_free_list, &p.item_free_list, &p.class_free_list, &p.ref_node_free_list})
        if (*l) {
          KiFreeListDestroy(*l);
          *l = nullptr;
        }
    }
    return kSnBad;
  }
  // The whole tree goes: from here on every caller holds every right.
  if (KtApplContext *c = ks_sn_appl()) c->access_mode = kGrantAll;
  // The root goes while the live set and free lists still stand, because retiring handles and
  // freeing nodes need them.
  if (t->root_directory) ks_sn_entity_destroy(t->root_directory, KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED);
  t->root_directory = t->current_entity = nullptr;
  // Destroying the tree has just put its handles on the destroyed list, so they are released after
  // it.
  release_destroyed(t);
  KiBinaryTreeDestroy(t->live_handles);
  t->live_handles = nullptr;
  // Every class goes now, also one whose items were never destroyed.
  for (KtNat32 type = 0; type < KI_ENTITY_BUILTIN_SLOTS; ++type)
    if (t->class_table[type]) {
      t->class_table[type]->item_count = 0;
      ks_sn_entity_class_destroy(t->class_table[type]);
    }
  // Every user class still in its slot (a destroyed class leaves its slot empty).
  for (KtNat32 i = 0; i < t->user_class_capacity; ++i)
    if (t->user_classes[i]) {
      t->user_classes[i]->item_count = 0;
      ks_sn_entity_class_destroy(t->user_classes[i]);
    }
  t->user_class_count = 0;
  KiDeallocate(t->class_find_buffer);
  KiDeallocate(t->user_classes);
  KiDeallocate(t->sort_buffer);
  t->class_find_buffer = nullptr;
  t->user_classes = nullptr;
  t->sort_buffer = nullptr;
  t->user_class_capacity = t->class_find_capacity = t->sort_capacity = 0;
  ks_sn_lock_destroy(t->tree_lock);
  t->tree_lock = nullptr;
  // The free lists go after the tree and the classes, whose destruction may still hand records
  // back.
  KiFreeListDestroy(t->entity_free_list);
  KiFreeListDestroy(t->item_free_list);
  KiFreeListDestroy(t->class_free_list);
  KiFreeListDestroy(t->ref_node_free_list);
  t->entity_free_list = t->item_free_list = t->class_free_list = t->ref_node_free_list = nullptr;
  // Cleared last, since live() must keep answering for the calls made above.
  t->initialised = 0;
  return 0;
}
