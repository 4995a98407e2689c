// Expansion: listing the children of an entity through its class's expand
// call-back, one level or the leaves of the whole sub-tree, filtered by mask,
// hidden and disabled state, and sorted by name or class type.

#include "ki_numeric.h"
#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kSortBits = KI_EXPAND_SORT_NAME | KI_EXPAND_SORT_TYPE;

KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

bool hidden(const _KtEntity *e, KtNat32 flags) {
  return (e->item->flags & KI_ENTITY_HIDDEN) && !(flags & KI_EXPAND_HIDDEN);
}

// Disabled entities are left out on request; the enable check decides (a failing
// check leaves the entity out as well).
bool left_out_disabled(_KtEntity *e, KtNat32 flags) {
  return (flags & KI_EXPAND_NO_DISABLED) && (ks_sn_entity_enable(e, KI_ENTITY_ENABLE | KI_ENTITY_ENABLE_CHECK) & 0x2u);
}

KtInt32 expand_entity(KtSnTree *t, _KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list);

// Frees the entries put before `before` into a list that failed to be made whole.
void drop_since(KtEntityRef **list, KtEntityRef *before) {
  while (*list && *list != before) {
    KtEntityRef *node = *list;
    *list = node->next;
    ks_sn_entity_ref_free_node(node);
  }
}

KtInt32 expand_once(KtSnTree *t, _KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list, bool filtering) {
  const KtNat32 access = (flags & KI_EXPAND_QUIET) ? KI_ENTITY_VAR_OWNER_ACCESS : 0;
  if (!ks_sn_entity_get_access(e, kSnExpand, access)) {
    if (!(flags & KI_EXPAND_QUIET)) sn_entity_access_failure(e, kSnExpand);
    return -1;
  }
  KtEntityItem *item = e->item;
  auto expand = sn_slot<KtEntityExpandFunc>(item->entity_class, KI_ENTITY_CB_EXPAND);
  if (!expand || (!item->data && !item->deferred_proxy)) return 0;
  if (item->flags & KI_ENTITY_INTERNAL_21) {
    // Met again below itself: a loop. Only the outermost expansion tells; nested
    // ones (inside searches) refuse the entity all the same.
    if (t->search_depth == 1) {
      _KtEntity *root = t->search_root;
      sn::notify(nullptr, KI_NOTIFY_WARNING, 170, nullptr, ks_sn_entity_get_name_for_output(root),
                 static_cast<const void *>(root), ks_sn_entity_get_name_for_output(e), static_cast<const void *>(e),
                 ks_sn_entity_get_name_for_output(e->parent), static_cast<const void *>(e->parent));
    }
    return -1;
  }
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return -1;
  if (!list) return expand(e, item->data, mask, flags, nullptr);
  KtEntityRef *before = *list;
  KtInt32 n = expand(e, item->data, mask, flags, list);
  if (n < 0) {
    drop_since(list, before);
    return n;
  }
  if (filtering && n > 0)
    for (KtEntityRef **p = list; *p && *p != before;) {
      _KtEntity *c = (*p)->entity;
      if (c && c->item && (hidden(c, flags) || left_out_disabled(c, flags))) {
        KtEntityRef *node = *p;
        *p = node->next;
        ks_sn_entity_ref_free_node(node);
        --n;
      } else {
        p = &(*p)->next;
      }
    }
  return n;
}

// The leaves below the entity: each child that lists nothing is a leaf; the others
// give the leaves below them. The entity is marked while its children are expanded,
// so that a loop back to it is refused.
KtInt32 expand_recurse(KtSnTree *t, _KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list, bool filtering) {
  KtEntityRef *children = nullptr;
  const KtInt32 n = expand_once(t, e, mask, flags, &children, filtering);
  if (n <= 0) {
    ks_sn_entity_ref_destroy(children);
    return n;
  }
  KtEntityItem *item = e->item;
  item->flags |= KI_ENTITY_INTERNAL_21;
  KtEntityRef *before = list ? *list : nullptr;
  KtInt32 count = 0;
  for (KtEntityRef *r = children; r && count >= 0; r = r->next) {
    const KtInt32 k = expand_entity(t, r->entity, mask, flags | KI_EXPAND_RECURSIVE | KI_EXPAND_ADD, list);
    if (k > 0) {
      count += k;
    } else if (k == kSnExpandNoMemory) {
      count = k;  // a child refused (a loop, no access) lists nothing; one short of memory fails them all
    } else if (k == 0) {
      if (!list) {
        ++count;
      } else if (KtEntityRef *node = ks_sn_entity_ref_prepend(*list, r->entity)) {
        *list = node;
        ++count;
      } else {
        count = kSnExpandNoMemory;
      }
    }
  }
  item->flags &= ~KI_ENTITY_INTERNAL_21;
  ks_sn_entity_ref_destroy(children);
  if (count < 0 && list) drop_since(list, before);
  return count;
}

KtInt32 expand_entity(KtSnTree *t, _KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  if (!e || KI_FAILED(ks_sn_defio_proxy_remove(e)) || sn_destroyed(e) || !e->item) return -1;
  if (list && !(flags & KI_EXPAND_ADD)) *list = nullptr;
  if (!sn_slot<KtEntityExpandFunc>(sn_class_of(e), KI_ENTITY_CB_EXPAND) && sn_entity_is_reference(e)) {
    e = sn_entity_follow(nullptr, e, 1, nullptr);
    if (!e || sn_destroyed(e)) return 0;
  }
  const bool filtering =
      !((flags & KI_EXPAND_HIDDEN) && !(flags & KI_EXPAND_NO_DISABLED) && mask == KI_MASK_ALL_ENTITIES);
  if (flags & KI_EXPAND_RECURSIVE) return expand_recurse(t, e, mask, flags & ~KI_EXPAND_RECURSIVE, list, filtering);
  return expand_once(t, e, mask, flags, list, filtering);
}

/* ---- ordering ----------------------------------------------------------------------------------- */

bool before_in_order(const KtEntityRef *a, const KtEntityRef *b, KtNat32 flags) {
  if (flags & KI_EXPAND_SORT_TYPE) {
    const KtNat32 ta = sn_type_of(a->entity), tb = sn_type_of(b->entity);
    if (ta != tb) return ta < tb;
    if (!(flags & KI_EXPAND_SORT_NAME)) return false;
  }
  return sn_entity_compare_names(a, b) != 0;
}

// Whether a may stand above b in the heap: the sort then puts a behind b.
KtBoolean ref_sort(void *a, void *b) {
  const auto *x = static_cast<const KtEntityRef *>(a);
  const auto *y = static_cast<const KtEntityRef *>(b);
  const KtSnTree *t = ks_sn_tree();  // the sort runs under the tree lock
  const KtNat32 flags = t ? t->sort_flags : 0;
  return (flags & KI_EXPAND_DESCENDING) ? !before_in_order(y, x, flags) : !before_in_order(x, y, flags);
}

void sort_new_entries(KtSnTree *t, KtEntityRef **list, KtEntityRef *old, KtNat32 flags) {
  KtNat32 k = 0;
  for (KtEntityRef *r = *list; r && r != old; r = r->next) ++k;
  if (k < 2) return;
  if (t->sort_capacity < k + 1) {
    auto *buffer = static_cast<KtEntityRef **>(ks_sn_reallocate(t->sort_buffer, (k + 1) * sizeof(KtEntityRef *)));
    if (!buffer) return;  // the list stays as it is
    t->sort_buffer = buffer;
    t->sort_capacity = k + 1;
  }
  KtEntityRef **b = t->sort_buffer;
  KtNat32 i = 1;
  for (KtEntityRef *r = *list; r && r != old; r = r->next) b[i++] = r;
  t->sort_flags = flags;
  const KtStatus s = KiHeapSort(reinterpret_cast<void **>(b), static_cast<KtInt32>(k), ref_sort);
  if (KI_FAILED(s)) return;
  for (i = 1; i < k; ++i) b[i]->next = b[i + 1];
  b[k]->next = old;
  *list = b[1];
}

void reverse(KtEntityRef **list) {
  KtEntityRef *done = nullptr;
  for (KtEntityRef *r = *list; r;) {
    KtEntityRef *next = r->next;
    r->next = done;
    done = r;
    r = next;
  }
  *list = done;
}

}  // namespace

/* ---- walks ---------------------------------------------------------------------------------------- */

SnWalk::SnWalk(KtSnTree *t, _KtEntity *root) : tree_(t) {
  ks_sn_lock(tree_->tree_lock);
  if (tree_->search_depth++ == 0) tree_->search_root = root;
}

SnWalk::~SnWalk() {
  if (--tree_->search_depth == 0) tree_->search_root = nullptr;
  ks_sn_unlock(tree_->tree_lock);
}

/* ---- expansion ------------------------------------------------------------------------------------ */

KtInt32 ks_sn_entity_expand_prepend(KtEntityRef **list, _KtEntity *child, _KtMask mask, KtNat32 flags,
                                    KtInt32 *count) {
  // A child that could not be listed fails the whole expansion: the count stays
  // kSnExpandNoMemory, so that the class's expansion answers it rather than a list
  // short of the child.
  if (count && *count < 0) return *count;
  if (!child || !child->item) return 0;
  if (hidden(child, flags) || left_out_disabled(child, flags)) return 0;
  if (!ks_sn_entity_in_mask(child, mask)) return 0;
  if (list) {
    KtEntityRef *node = ks_sn_entity_ref_prepend(*list, child);
    if (!node) {
      if (count) *count = kSnExpandNoMemory;
      return kSnExpandNoMemory;
    }
    *list = node;
  }
  if (count) ++*count;
  return 1;
}

KtInt32 ks_sn_entity_expand(_KtEntity *e, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  KtSnTree *t = tree();
  if (!t || !e) return -1;
  SnWalk walk(t, e);
  KtEntityRef *old = list && (flags & KI_EXPAND_ADD) ? *list : nullptr;
  const KtInt32 n = expand_entity(t, e, mask, flags, list);
  if (n > 0 && list) {
    if (flags & kSortBits)
      sort_new_entries(t, list, old, flags);
    else if (flags & KI_EXPAND_DESCENDING)
      reverse(list);
  }
  return n;
}

KtInt32 ks_sn_entity_expand_all(_KtEntity *e) {
  return ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN | KI_EXPAND_PLACES | KI_EXPAND_RECURSIVE,
                             nullptr);
}
