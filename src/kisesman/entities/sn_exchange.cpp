// The exchange: the one operation that changes the shape of the entity tree. It
// asks the containers through their exchange call-backs whether they accept a
// change and then to make it, and keeps every entity's parent in step.

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

// The destroy's detach carries this bit (see sn_entity.cpp).
constexpr KtNat32 kDetachForDestroy = 0x20000000u;


constexpr KtNat32 kMoveBits = 0x000F0000u;  // detach, attach, reference, copy
constexpr KtNat32 kRelaxedAccess = 0x20000u;
constexpr KtNat32 kQuietDestroy = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;

KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

KtEntityExchangeFunc exchange_of(const _KtEntity *e) {
  return sn_slot<KtEntityExchangeFunc>(sn_class_of(e), KI_ENTITY_CB_EXCHANGE);
}

KtInt32 ask(_KtEntity *container, _KtEntity *entity, _KtEntity *position, KtNat32 mode) {
  return exchange_of(container)(container, container->item->data, entity, position, mode);
}

// Whether the entity already stands where a reorder would put it.
bool reorder_noop(const _KtEntity *e, const _KtEntity *position, KtNat32 mode) {
  if (!(mode & EXCHANGE_REORDER)) return false;
  if (mode & EXCHANGE_AFTER) return position ? position->next_sibling == e : e->next_sibling == nullptr;
  return position ? position->prev_sibling == e : e->prev_sibling == nullptr;
}

bool below(const _KtEntity *container, const _KtEntity *e) {
  for (const _KtEntity *a = container; a; a = a->parent)
    if (a == e) return true;
  return false;
}

bool own_thread() { return ks_sn_thread_get_id() == 0; }

void notify_removed(KtSnTree *t, _KtEntity *e, _KtEntity *old) {
  if ((t->mode_flags & kSnModeNoExchangeNotify) || !own_thread()) return;
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, 105, nullptr, ks_sn_entity_get_name_for_output(e),
             static_cast<const void *>(e), ks_sn_entity_get_name_for_output(old), static_cast<const void *>(old));
  if (old && old->item && old->item->reference_count)
    ks_sn_reference_notify_parent(old, e, ks_sn_entity_get_name_for_output(e), 105);
}

void notify_placed(KtSnTree *t, KtNat32 message, _KtEntity *e, _KtEntity *c, _KtEntity *position, KtNat32 mode) {
  if ((t->mode_flags & kSnModeNoExchangeNotify) || !own_thread()) return;
  sn::notify(nullptr, KI_NOTIFY_INFORMATION, message, nullptr, ks_sn_entity_get_name_for_output(e),
             static_cast<const void *>(e), ks_sn_entity_get_name_for_output(c), static_cast<const void *>(c),
             static_cast<KtNat32>(mode & EXCHANGE_AFTER), ks_sn_entity_get_name_for_output(position),
             static_cast<const void *>(position));
  if (message != 127 && c && c->item && c->item->reference_count)
    ks_sn_reference_notify_parent(c, e, ks_sn_entity_get_name_for_output(e), message);
}

struct Exchange {
  KtSnTree *t;
  _KtEntity *entity;
  _KtEntity *container;
  _KtEntity *position;
  KtNat32 mode;
  _KtEntity *made = nullptr;  // a copy or reference made by this call

  bool test() const { return mode & EXCHANGE_TEST; }

  KtStatus fail() {
    if (made) ks_sn_entity_destroy(made, kQuietDestroy);
    made = nullptr;
    return kSnBad;
  }

  // An access check in the form the mode asks for; a refusal is notified unless testing.
  bool allowed(_KtEntity *e, KtNat32 right, KtStatus *status) {
    if (mode & EXCHANGE_UNCHECKED) return true;
    if (ks_sn_entity_get_access(e, right, (mode & EXCHANGE_FORCE) ? kRelaxedAccess : 0)) return true;
    if (made) ks_sn_entity_destroy(made, kQuietDestroy);
    made = nullptr;
    *status = test() ? kSnAccess : sn_entity_access_failure(e, right);
    return false;
  }

  // A container that takes the entity only as a reference gets a new reference to it
  // (never one to a reference) in place of what was to be placed.
  bool by_reference(_KtEntity **placed) {
    if (sn_type_of(*placed) == KI_ENTITY_TYPE_REFERENCE) return false;
    _KtEntity *ref = ks_sn_reference_create(nullptr, nullptr, *placed);
    if (!ref) return false;
    if (made) ks_sn_entity_destroy(made, kQuietDestroy);
    made = *placed = ref;
    return true;
  }

  KtStatus run();
};

KtStatus Exchange::run() {
  KtStatus status = 0;
  _KtEntity *e = entity;
  _KtEntity *c = container;
  _KtEntity *named = container;
  // 1. The entity.
  if (!allowed(e, 1, &status)) return status;
  if (sn_header_only(e) && !test()) return fail();
  // 2. The container.
  if (c) {
    if (sn_header_only(c)) return fail();
    if (!exchange_of(c) && sn_entity_is_reference(c)) {
      c = sn_entity_follow(nullptr, c, 0, nullptr);
      if (!c) return fail();
    }
    if (!allowed(c, 2, &status)) return status;
    if (!exchange_of(c)) return fail();
    if (KI_FAILED(ks_sn_defio_proxy_remove(c))) return kSnUnread;
  } else if (mode & (EXCHANGE_REFERENCE | EXCHANGE_COPY)) {
    return fail();
  }
  // 3. Reorder within the present parent.
  if (mode & EXCHANGE_REORDER) {
    if (!c) c = e->parent;
    if (!c || c != e->parent || !exchange_of(c)) return fail();
    mode = (mode & ~kMoveBits) | EXCHANGE_REORDER;
    if (reorder_noop(e, position, mode)) return 0;
  }
  // 4. The position.
  if (position && (!c || position->parent != c)) return fail();
  // 5. Taking the entity out of its parent.
  _KtEntity *old = nullptr;
  bool take_out = false;
  if (mode & EXCHANGE_DETACH) {
    old = e->parent;
    if (!(mode & EXCHANGE_ATTACH)) {
      if (!old || c || position) return fail();
      take_out = true;
    } else if (!c) {
      if (!old) return fail();
      mode &= ~EXCHANGE_ATTACH;
      take_out = true;
    } else if (c == old) {
      mode = (mode & ~kMoveBits) | EXCHANGE_REORDER;
      if (reorder_noop(e, position, mode)) return 0;
    } else {
      if (below(c, e)) return fail();
      take_out = old != nullptr;
    }
    if (old && !sn_destroyed(old) && !(mode & (EXCHANGE_REORDER | EXCHANGE_KEEP_INHERITED | EXCHANGE_TEST)) &&
        (e->item->flags & KI_ENTITY_INHERITED)) {
      if (KI_FAILED(sn_entity_disinherit(e))) return fail();
    }
    if (take_out) {
      if (!allowed(old, 2, &status)) return status;
      if (!exchange_of(old)) return fail();
      if (ask(old, e, nullptr, KI_CONTAINER_REMOVE | KI_CONTAINER_TEST | (mode & EXCHANGE_FORCE)) != 0) return fail();
    }
  }
  // 6. What is placed: the entity, a copy made later or a reference made now.
  _KtEntity *placed = e;
  const bool copying = !(mode & EXCHANGE_DETACH) && (mode & EXCHANGE_COPY);
  if (!(mode & EXCHANGE_DETACH) && !copying) {
    if (mode & EXCHANGE_REFERENCE) {
      made = ks_sn_reference_create(nullptr, nullptr, e);
      if (!made) return fail();
      placed = made;
    } else if (c == e) {
      return fail();
    }
  }
  // 7. Only taken out.
  if (!c) {
    if (!take_out) return fail();
    if (test()) return 0;
    e->parent = nullptr;
    const KtInt32 r = ask(old, e, nullptr, KI_CONTAINER_REMOVE | (mode & EXCHANGE_FORCE));
    if (r == 1) {
      e->parent = old;
      return fail();
    }
    if (r != 0) {
      e->parent = old;
      return 0;
    }
    notify_removed(t, e, old);
    ks_sn_entity_set_modified(old);
    // An entity taken out to be destroyed: its references hear of the destroy next, not of a new path.
    if (e->item->reference_count && !(mode & kDetachForDestroy))
      ks_sn_reference_notify(e, ks_sn_entity_get_name_for_output(e), 123);
    sn::notify(nullptr, KI_NOTIFY_FORMAT_ONLY | KI_NOTIFY_INFORMATION, 132, nullptr,
               static_cast<const void *>(nullptr), static_cast<const void *>(e), static_cast<const void *>(old),
               static_cast<const void *>(position), mode);
    return 0;
  }
  // 8. Asking the container.
  const bool reordering = (mode & EXCHANGE_REORDER) && !(mode & EXCHANGE_ATTACH);
  if (mode & EXCHANGE_ATTACH) {
    const KtNat32 query = KI_CONTAINER_ADD | KI_CONTAINER_TEST | (mode & (EXCHANGE_FORCE | EXCHANGE_AFTER));
    KtInt32 r = ask(c, placed, position, query);
    if (r == 8) {
      if (!by_reference(&placed)) return fail();
    } else if ((r == 1 && (mode & EXCHANGE_OFFER_PARENT)) || r == 4) {
      _KtEntity *parent = named->parent;
      if (!parent || !exchange_of(parent)) return fail();
      if (!allowed(parent, 2, &status)) return status;
      if (KI_FAILED(ks_sn_defio_proxy_remove(parent))) return kSnUnread;
      r = ask(parent, placed, nullptr, query);
      if (r == 8) {
        if (!by_reference(&placed)) return fail();
      } else if (r == 1 || r == 4) {
        return fail();
      } else if (r != 0) {
        return 0;
      }
      // The position was one of the refusing container's children: the parent places
      // the entity as it would without one. Offered back to the parent it comes from,
      // the entity is taken out of it and put in again.
      c = parent;
      position = nullptr;
    } else if (r == 1) {
      return fail();
    } else if (r != 0) {
      return 0;
    }
  } else if (reordering) {
    if (position && (position->parent != c || position == e)) return fail();
    if (ask(c, e, position, KI_CONTAINER_REORDER | KI_CONTAINER_TEST | (mode & (EXCHANGE_FORCE | EXCHANGE_AFTER))) != 0)
      return fail();
  }
  // 9. Testing only.
  if (test()) {
    if (made) ks_sn_entity_destroy(made, kQuietDestroy);
    return 0;
  }
  // 10. Doing it.
  if (copying) {
    made = ks_sn_entity_copy(e, nullptr, 0);
    if (!made) return fail();
    placed = made;
  } else if (placed->parent && !take_out && !(mode & EXCHANGE_REORDER)) {
    return fail();
  }
  if (take_out) {
    e->parent = nullptr;
    if (ask(old, e, nullptr, KI_CONTAINER_REMOVE | (mode & EXCHANGE_FORCE)) == 1) {
      e->parent = old;
      return fail();
    }
    ks_sn_entity_set_modified(old);
    notify_removed(t, e, old);
  }
  const bool adding = (mode & EXCHANGE_ATTACH) != 0;
  const KtNat32 change = (adding ? KI_CONTAINER_ADD : 0) | ((mode & EXCHANGE_REORDER) ? KI_CONTAINER_REORDER : 0) |
                         (mode & (EXCHANGE_FORCE | EXCHANGE_AFTER));
  const KtInt32 r = ask(c, placed, position, change);
  if (r == 1) {
    if (take_out) {
      const KtInt32 back = ask(old, e, nullptr, KI_CONTAINER_ADD | EXCHANGE_FORCE);
      if (back == 0) {
        e->parent = old;
        notify_placed(t, 106, e, old, nullptr, 0);
      }
    }
    return fail();
  }
  if (r != 0) return 0;
  if (adding) {
    // Made unique among its new siblings before it counts as one of them.
    if (!(mode & EXCHANGE_UNCHECKED)) sn_entity_rename(placed, c, placed->name);
    placed->parent = c;
    notify_placed(t, 106, placed, c, position, mode);
  } else {
    notify_placed(t, 127, placed, c, position, mode);
  }
  ks_sn_entity_set_modified(c);
  // 11. The parents are in step; references and the session bookkeeping are told.
  if (adding && placed->item->reference_count)
    ks_sn_reference_notify(placed, ks_sn_entity_get_name_for_output(placed), 123);
  sn::notify(nullptr, KI_NOTIFY_FORMAT_ONLY | KI_NOTIFY_INFORMATION, 132, nullptr, static_cast<const void *>(c),
             static_cast<const void *>(placed), static_cast<const void *>(old), static_cast<const void *>(position),
             mode);
  return 0;
}

}  // namespace

KtStatus ks_sn_entity_exchange(_KtEntity *entity, _KtEntity *container, _KtEntity *position, KtNat32 mode) {
  KtSnTree *t = tree();
  if (!t || !entity || !entity->item) return kSnBad;
  if (sn_destroyed(entity) || sn_destroyed(container) || sn_destroyed(position)) return kSnBad;
  const KtNat32 saved = t->mode_flags;
  if (mode & EXCHANGE_QUIET) t->mode_flags |= kSnModeNoDestroyNotify | kSnModeNoExchangeNotify;
  Exchange x{t, entity, container, position, mode};
  const KtStatus s = x.run();
  t->mode_flags = (t->mode_flags & ~(kSnModeNoDestroyNotify | kSnModeNoExchangeNotify)) |
                  (saved & (kSnModeNoDestroyNotify | kSnModeNoExchangeNotify));
  return s;
}

KtStatus ks_sn_entity_find_and_replace(_KtEntity *root, _KtEntity *entity, KtNat32 mode) {
  const KtNat32 type = sn_type_of(entity);
  if (!type) return KI_STATUS_FAIL;
  KtEntitySearch search{nullptr, 0, ks_sn_mask(type), KI_MASK_ALL, nullptr, 0, 1, 0x1000001u};
  _KtEntity *found = sn_entity_search_first(root, &search);
  if (!found) return KI_STATUS_FAIL;
  if (found == root) return KI_STATUS_FAIL;
  return ks_sn_entity_exchange(entity, found, nullptr, mode);
}
