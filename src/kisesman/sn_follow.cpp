// What every entity operation leans on: the access check, following reference
// entities with loop detection, leaves, modification marks, mask membership,
// ancestors, reference counts and deferred class data.

#include "sn_internal.h"

namespace {

// The mask already lacks bit 0x40, so a request for 0x1FF is granted as 0x1BF.
constexpr KtNat32 kGrantable = 0x1BFu;
constexpr KtNat32 kNeverGranted = 0x40u;

// Null until the tree part of the module is initialised; following and marking both refuse to work
// then.
KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

}  // namespace

/* ---- access ------------------------------------------------------------------------------------ */

// Users and groups are not part of this system yet: every caller holds every right
// the check can grant (setting owners excepted).
KtNat32 ks_sn_entity_get_access(_KtEntity *entity, KtNat32 wanted, KtNat32) {
  if (!entity) return 0;
  // Only rights that were asked for come back: 0x41 yields 0x01. A caller must therefore compare
  // the result with what it wanted, not just test it for non-zero.
  return wanted & kGrantable & ~kNeverGranted;
}

KtStatus sn_entity_access_failure(_KtEntity *entity, KtNat32 right) {
  sn::notify(nullptr, KI_NOTIFY_DEBUG, 100, nullptr, right, ks_sn_entity_get_name_for_output(entity),
             static_cast<const void *>(entity));
  // Returned after the notification, so a refusing operation can report and return in one
  // statement.
  return kSnAccess;
}

/* ---- deferred class data ------------------------------------------------------------------------ */

// Class data left in an archive is read by the deferred-reading unit, which comes with
// the archives; until then no item has a proxy and everything is readable.
KtStatus sn_defio_read(_KtEntity *) { return kSnUnread; }

/* ---- following ------------------------------------------------------------------------------------ */

bool sn_entity_is_reference(const _KtEntity *e) {
  if (!e || !e->item) return false;
  // A class that can be followed is not enough: without data, read or deferred, there is nothing
  // to follow and the entity is treated as an ordinary one.
  return sn_slot<KtEntityFollowFunc>(e->item->entity_class, KI_ENTITY_CB_FOLLOW) &&
         (e->item->data || e->item->deferred_proxy);
}

// Follows one reference, or the whole chain with to_end, and gives null when the target is
// missing, destroyed, unread or part of a loop. If highest is passed, it receives the largest
// update state met on the way.
_KtEntity *sn_entity_follow(_KtEntity *first, _KtEntity *e, KtBoolean to_end, KtNat32 *highest) {
  KtSnTree *t = tree();
  if (!t || !e || !e->item || sn_destroyed(e)) return nullptr;
  KtEntityItem *item = e->item;
  // The flag is set while an item is being followed, so meeting it here means the chain has come
  // back to itself.
  if (item->flags & KI_ENTITY_INTERNAL_13) return nullptr;  // a loop
  // A follow callback may start a new follow with a null first. The shared follow_start shows that
  // one is already running, so the original start is kept for the loop warning.
  const bool outermost = !first && !t->follow_start;
  if (outermost) {
    t->follow_start = e;
    first = e;
    // The outermost call sets the value afresh and the nested ones only raise it, so the caller
    // need not initialise it.
    if (highest) *highest = item->update_state;
  } else if (highest && item->update_state > *highest) {
    *highest = item->update_state;
  }
  // From here each path must reach the clearing below. An early return would leave the flag set,
  // and later follows of this item would be taken for a loop.
  item->flags |= KI_ENTITY_INTERNAL_13;
  _KtEntity *result = nullptr;
  if (!KI_FAILED(ks_sn_defio_proxy_remove(e))) {
    auto follow = sn_slot<KtEntityFollowFunc>(item->entity_class, KI_ENTITY_CB_FOLLOW);
    _KtEntity *x = follow ? follow(e, item->data) : nullptr;
    if (x && !sn_destroyed(x) && x->item && !KI_FAILED(ks_sn_defio_proxy_remove(x))) {
      // If A refers to B and B back to A, following A recurses into B, whose target A is still
      // flagged. The warning then names A as start, A as target and B as the entity that closes
      // the loop, and the result stays null.
      if (x->item->flags & KI_ENTITY_INTERNAL_13) {
        _KtEntity *start = t->follow_start;
        sn::notify(nullptr, KI_NOTIFY_WARNING, 108, nullptr, ks_sn_entity_get_name_for_output(start),
                   static_cast<const void *>(start), ks_sn_entity_get_name_for_output(x),
                   static_cast<const void *>(x), ks_sn_entity_get_name_for_output(e), static_cast<const void *>(e));
      } else if (to_end && sn_entity_is_reference(x)) {
        result = sn_entity_follow(first, x, to_end, highest);
      } else {
        // The final target is not followed itself, so its update state has to be counted here.
        if (highest && x->item->update_state > *highest) *highest = x->item->update_state;
        result = x;
      }
    }
  }
  item->flags &= ~KI_ENTITY_INTERNAL_13;
  // Only the call that set the start clears it; a nested call doing so would make the next one
  // look outermost.
  if (outermost) t->follow_start = nullptr;
  return result;
}

_KtEntity *sn_entity_follow_to_end(_KtEntity *e) {
  // An ordinary entity comes back unchanged, while a reference that leads nowhere gives null, so
  // callers must check the result.
  return sn_entity_is_reference(e) ? sn_entity_follow(nullptr, e, 1, nullptr) : e;
}

/* ---- leaves, masks, ancestors --------------------------------------------------------------------- */

KtInt32 ks_sn_entity_is_leaf(_KtEntity *e) {
  // Unread class data answers 0, as the entity may still turn out to have contents.
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
  if (!e || sn_destroyed(e)) return 1;
  if (sn_entity_is_reference(e)) {
    e = sn_entity_follow(nullptr, e, 1, nullptr);
    // A reference without a usable target has nothing below it and counts as a leaf.
    if (!e) return 1;
  }
  const KtEntityItem *item = e->item;
  if (!sn_slot<KtEntityExpandFunc>(item->entity_class, KI_ENTITY_CB_EXPAND)) return 1;
  // A class that can expand is still a leaf while it has no data, read or deferred.
  return item->data || item->deferred_proxy ? 0 : 1;
}

KtInt32 ks_sn_entity_in_mask(_KtEntity *e, _KtMask mask) {
  if (!e || !e->item) return 0;
  if (mask == KI_MASK_ALL || mask == KI_MASK_ALL_ENTITIES) return 1;
  // The entity's own type is tested first, so a mask naming the reference type matches without
  // following anything.
  if (ks_sn_mask_flag_in_mask(mask, sn_type_of(e))) return 1;
  if (!sn_entity_is_reference(e)) return 0;
  _KtEntity *target = sn_entity_follow(nullptr, e, 1, nullptr);
  return target ? ks_sn_mask_flag_in_mask(mask, sn_type_of(target)) : 0;
}

_KtEntity *ks_sn_entity_get_ancestor(_KtEntity *e, KtNat32 type) {
  if (!e || sn_destroyed(e) || KI_FAILED(ks_sn_defio_proxy_remove(e))) return nullptr;
  // With type 0 the topmost ancestor is returned, which is the entity itself when it has no
  // parent. With a type the search starts at the parent, so the entity itself never matches.
  _KtEntity *top = e;
  for (_KtEntity *a = e->parent; a; a = a->parent) {
    if (type != 0 && sn_type_of(a) == type) return a;
    top = a;
  }
  return type == 0 ? top : nullptr;
}

/* ---- modification ----------------------------------------------------------------------------------- */

namespace {

void mark(KtSnTree *t, _KtEntity *e, KtBitfield flag) {
  if (!e || !e->item) return;
  e->item->flags |= flag;
  // The stamp belongs to the class, so a change to one entity shows on the class it shares with
  // others.
  if (e->item->entity_class) e->item->entity_class->modify_stamp = t->update_stamp;
  // The notification is skipped for an item whose reference count is zero.
  if (e->item->reference_count) ks_sn_reference_notify_modified(e);
}

}  // namespace

KtStatus ks_sn_entity_set_modified(_KtEntity *e) {
  KtSnTree *t = tree();
  if (!e) return 0;
  if (!t || sn_destroyed(e)) return kSnBad;
  mark(t, e, KI_ENTITY_MODIFIED);
  // Ancestors get a different flag from the entity itself, which tells a change of their own from
  // one somewhere below them. The walk goes up to the root.
  for (_KtEntity *a = e->parent; a; a = a->parent) mark(t, a, KI_ENTITY_CHILD_MODIFIED);
  // The archive a tree belongs to is told by the archive unit, which comes later.
  return 0;
}

/* ---- reference counts --------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_reference(_KtEntity *e) {
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // The count stops at 0xFFFF and the call still reports success.
  if (e->item->reference_count < 0xFFFF) ++e->item->reference_count;
  return 0;
}

KtStatus ks_sn_entity_unreference(_KtEntity *e) {
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // An unreference without a matching reference is refused, which keeps the count from going below
  // zero.
  if (e->item->reference_count == 0) return kSnBad;
  --e->item->reference_count;
  return 0;
}
