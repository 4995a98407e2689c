// Reference entities as far as copies and exchanges make them: the reference
// class, creating a reference to a target, following it, the registry of all
// references, which lets go of, re-computes or destroys references when their
// targets go or change, and the reference's variables (path, target, flags).

#include <vector>

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"
#include "sn_persist.h"

namespace {

// Keeps references, entities that stand for another entity by pointer and by path, and tells them
// when that target changes or goes. ref_follow fills a record's target from its path on demand and
// counts it with ks_sn_entity_reference; whoever drops the target gives the count back, unless the
// target itself is being destroyed. The records sit in one registry list, which the notify
// routines search for those whose target is the changed entity. Notifying can destroy references,
// so these routines walk a snapshot and check each record against the registry at its turn. Until
// ks_sn_ref_initialise has run, refs() yields null.
constexpr KtNat32 kRefListId = 0x170023u;
constexpr KtNat32 kRefTag = 0x170023u;
// These bits share the flags word with the kSnRef ones. kPathStale repeats the value in
// sn_ref_io.cpp, where restoring an item version below 8 sets it, so the two must stay equal. The
// other two mark a record that a pass is busy with, to stop loops.
constexpr KtNat32 kPathStale = 0x1000000u, kNotifying = 0x2000000u, kMarking = 0x4000000u;
constexpr KtNat32 kEventDestroyed = 102;

KtSnRefs *refs() {
  KtSnModule *m = ks_sn_module();
  return m && m->refs.initialised ? &m->refs : nullptr;
}

// Returns a new string that the caller must release with free_string, or null for a null entity or
// a path that cannot be had.
char *raw_path(const _KtEntity *e) {
  char buffer[kSnPathSize];
  if (!e || KI_FAILED(sn_entity_get_path(e, 1, buffer, sizeof buffer))) return nullptr;
  return ks_sn_string_new(buffer);
}

void free_string(char *&s) {
  if (s) ks_sn_string_functions()->dealloc(s);
  s = nullptr;
}

void unregister(KtSnRefs *r, KtReference *record) {
  // Walking the links instead of the nodes lets the head be removed like any other node. A record
  // that is not in the list changes nothing.
  for (KtEntityRef **p = &r->registry; *p; p = &(*p)->next)
    if (reinterpret_cast<KtReference *>((*p)->entity) == record) {
      KtEntityRef *node = *p;
      *p = node->next;
      ks_sn_entity_ref_free_node(node);
      return;
    }
}

// Compares addresses without reading the record, so it can be asked about one that has already
// been freed.
bool registered(KtSnRefs *r, const KtReference *record) {
  for (KtEntityRef *n = r->registry; n; n = n->next)
    if (reinterpret_cast<KtReference *>(n->entity) == record) return true;
  return false;
}

// Matches resolved targets only: a reference that has a path but was not followed yet is not
// found. The result is a copy because destroying a reference takes its node out of the registry,
// which would break a walk over the list itself.
std::vector<KtReference *> referring_to(KtSnRefs *r, const _KtEntity *target) {
  std::vector<KtReference *> found;
  for (KtEntityRef *n = r->registry; n; n = n->next) {
    auto *record = reinterpret_cast<KtReference *>(n->entity);
    if (record->target == target) found.push_back(record);
  }
  return found;
}

// Rebuilds the path from the current target. With a null target the path ends up null and the
// local bit cleared.
void update_path(KtReference *record) {
  free_string(record->path);
  record->path = raw_path(record->target);
  if (!record->path) {
    record->flags &= ~kSnRefLocal;
  } else if (ks_sn_entity_get_ancestor(record->target, 0) == ks_sn_entity_get_ancestor(record->owner, 0)) {
    // Local means that owner and target share the same top ancestor; ref_follow then searches near
    // the owner first.
    record->flags |= kSnRefLocal;
  } else {
    record->flags &= ~kSnRefLocal;
  }
  ks_sn_entity_set_modified(record->owner);
}

// The target below the enclosing sessions, else below the top of the owner's tree.
bool find_relative(KtReference *record) {
  // Sessions are tried from the innermost outwards, so the nearest match wins.
  for (_KtEntity *s = ks_sn_entity_get_ancestor(record->owner, KI_ENTITY_TYPE_SESSION); s;
       s = ks_sn_entity_get_ancestor(s, KI_ENTITY_TYPE_SESSION))
    if (_KtEntity *hit = ks_sn_entity_find_from_path(s, record->path)) {
      // The target is stored uncounted here; ref_follow takes the one count for every way of
      // finding it.
      record->target = hit;
      return true;
    }
  _KtEntity *top = ks_sn_entity_get_ancestor(record->owner, 0);
  if (!top) return false;
  _KtEntity *hit = ks_sn_entity_find_from_path(top, record->path);
  // A path that leads back to the owner would make the reference its own target, so it counts as
  // not found.
  if (!hit || hit == record->owner) return false;
  record->target = hit;
  return true;
}

/* ---- class call-backs -------------------------------------------------------------------------- */

KtStatus ref_destroy(_KtEntity *, void *data, KtNat32) {
  auto *record = static_cast<KtReference *>(data);
  KtSnModule *m = ks_sn_module();
  // Also serves records without an entity, after a failed creation or restore. Once
  // ks_sn_ref_terminate has run, the registry step below is skipped but the record still goes back
  // to its free list.
  if (!record || !m) return 0;
  record->unknown_elements = nullptr;
  free_string(record->path);
  free_string(record->path_copy);
  if (record->target) ks_sn_entity_unreference(record->target);
  record->target = nullptr;
  // Has to come before the record is freed, or the next referring_to would read freed memory
  // through the node left behind.
  if (m->refs.initialised) unregister(&m->refs, record);
  if (m->refs.free_list) KiFreeListDeallocate(m->refs.free_list, record);
  return 0;
}

_KtEntity *ref_follow(_KtEntity *, void *data) {
  auto *record = static_cast<KtReference *>(data);
  if (!record) return nullptr;
  if (record->target) {
    // A volatile reference gives back its old target and looks the path up again at each follow;
    // others keep what they found until they are notified or pointed elsewhere.
    if (!(record->flags & kSnRefVolatile)) return record->target;
    ks_sn_entity_unreference(record->target);
    record->target = nullptr;
  }
  if (!record->path) return nullptr;
  // The local bit only picks the order of the two searches. A lookup from the null start that
  // fails but succeeds near the owner sets the bit, so that the next search begins there.
  if (!(record->flags & kSnRefLocal)) {
    record->target = ks_sn_entity_find_from_path(nullptr, record->path);
    if (!record->target && find_relative(record)) record->flags |= kSnRefLocal;
  } else if (!find_relative(record)) {
    record->target = ks_sn_entity_find_from_path(nullptr, record->path);
  }
  // The path is kept on failure, so a later follow can still succeed once the entity exists.
  if (!record->target) return nullptr;
  // Waits until now because the new path is computed from the target. It happens once per restored
  // record, and marks the owner modified.
  if (record->flags & kPathStale) {
    update_path(record);
    record->flags &= ~kPathStale;
  }
  ks_sn_entity_reference(record->target);
  return record->target;
}

KtStatus ref_debug(void *data, KtNat32) {
  auto *record = static_cast<KtReference *>(data);
  return ks_sn_session_output_message(nullptr, " -> %s", record && record->path ? record->path : "");
}

}  // namespace

/* ---- the unit ------------------------------------------------------------------------------------ */

KtStatus ks_sn_ref_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->refs.initialised) return kSnBad;
  const KtSnSlot slots[] = {{KI_ENTITY_CB_DESTROY, ki::as_func(ref_destroy)},
                            {KI_ENTITY_CB_FOLLOW, ki::as_func(ref_follow)},
                            {KI_ENTITY_CB_SET_VAR, ki::as_func(sn_reference_set_var)},
                            {KI_ENTITY_CB_GET_VAR, ki::as_func(sn_reference_get_var)},
                            {KI_ENTITY_CB_DEBUG, ki::as_func(ref_debug)},
                            // entity persistence: the binary form (sn_ref_io.cpp)
                            {KI_ENTITY_CB_SAVE, ki::as_func(sn_reference_save)},
                            {KI_ENTITY_CB_RESTORE, ki::as_func(sn_reference_restore)}};
  if (!ks_sn_class_register("reference", KI_ENTITY_TYPE_REFERENCE, static_cast<KtInt32>(kRefTag), slots, kRefListId,
                            sizeof(KtReference), &m->refs.free_list))
    return kSnNoMemory;
  m->refs.registry = nullptr;
  // Set last: refs() reports the unit as absent until then, so a failed registration leaves it
  // uninitialised.
  m->refs.initialised = 1;
  return 0;
}

KtStatus ks_sn_ref_purge(void) {
  KtSnRefs *r = refs();
  if (!r) return kSnBad;
  return KiFreeListPurge(r->free_list);
}

KtStatus ks_sn_ref_terminate(void) {
  KtSnRefs *r = refs();
  if (!r) return kSnBad;
  // References still alive let go of their targets and lose their registry: the tree
  // that destroys both comes after, and no reference may then name a target gone.
  for (KtEntityRef *n = r->registry; n; n = n->next) {
    auto *record = reinterpret_cast<KtReference *>(n->entity);
    if (record->target) ks_sn_entity_unreference(record->target);
    record->target = nullptr;
  }
  // Gives up the list only. The records stay with their owners, and their targets were nulled
  // above so that ref_destroy does not unreference them a second time.
  ks_sn_entity_ref_destroy(r->registry);
  r->registry = nullptr;
  r->initialised = 0;
  return 0;
}

/* ---- creating and telling --------------------------------------------------------------------------- */

_KtEntity *ks_sn_reference_create(const char *name, const char *path, _KtEntity *target) {
  KtSnRefs *r = refs();
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_REFERENCE);
  if (!r || !c) return nullptr;
  const char *marker = reinterpret_cast<const char *>(1);
  bool tracking = false;
  // The address 1 in place of a name or path asks for tracking. As the path it needs a target,
  // since the path then counts as null and a reference with neither is refused.
  if (name == marker) {
    name = nullptr;
    tracking = true;
  } else if (path == marker) {
    path = nullptr;
    tracking = true;
  }
  char *own_path = nullptr;
  if (target) {
    if (sn_destroyed(target) || !target->item) return nullptr;
    if (!name) name = target->name;
    // With a target the path argument is ignored. A null result is accepted here: the reference
    // then works by its pointer alone.
    own_path = raw_path(target);
  } else {
    const KtGStringFuncs *f = ks_sn_string_functions();
    if (!path || f->is_null(path)) return nullptr;
    own_path = ks_sn_string_new(path);
    if (!own_path) return nullptr;
  }
  auto *record = static_cast<KtReference *>(sn_zalloc(r->free_list, sizeof(KtReference)));
  KtEntityRef *node = record ? ks_sn_entity_ref_prepend(r->registry, reinterpret_cast<_KtEntity *>(record)) : nullptr;
  if (!node) {
    if (record) KiFreeListDeallocate(r->free_list, record);
    free_string(own_path);
    return nullptr;
  }
  r->registry = node;
  _KtEntity *e = ks_sn_entity_create(name, c, record);
  if (!e) {
    // The record does not hold own_path yet, so it is released separately. Storing it in the
    // record any earlier would free it twice here.
    ref_destroy(nullptr, record, 0);
    free_string(own_path);
    return nullptr;
  }
  record->owner = e;
  record->path = own_path;
  if (tracking) record->flags |= kSnRefTracks;
  if (target) {
    record->target = target;
    ks_sn_entity_reference(target);
  }
  return e;
}

// Counts resolved references only, as referring_to does; a null entity or an uninitialised unit
// gives 0.
KtNat32 ks_sn_reference_get_count(const _KtEntity *entity) {
  KtSnRefs *r = refs();
  return r && entity ? static_cast<KtNat32>(referring_to(r, entity).size()) : 0;
}

void ks_sn_reference_set_owner(KtReference *record, _KtEntity *entity) {
  if (record) record->owner = entity;
}

// Makes a registered record before its entity is known, as restoring needs. Its owner must be set
// afterwards, and ks_sn_reference_record_release undoes it.
KtReference *ks_sn_reference_record_create(void) {
  KtSnRefs *r = refs();
  if (!r) return nullptr;
  auto *record = static_cast<KtReference *>(sn_zalloc(r->free_list, sizeof(KtReference)));
  KtEntityRef *node = record ? ks_sn_entity_ref_prepend(r->registry, reinterpret_cast<_KtEntity *>(record)) : nullptr;
  if (!node) {
    if (record) KiFreeListDeallocate(r->free_list, record);
    return nullptr;
  }
  r->registry = node;
  return record;
}

void ks_sn_reference_record_release(KtReference *record) { ref_destroy(nullptr, record, 0); }

namespace {

// Message 115 goes to direct references and may change their target; 122 goes to references to
// those references and leaves targets alone. Finding no reference at all gives kSnBad.
KtStatus notify_indirect(KtSnRefs *r, _KtEntity *entity, _KtEntity *source, const char *text, KtNat32 message,
                         KtNat32 event) {
  const std::vector<KtReference *> found = referring_to(r, entity);
  KtStatus result = found.empty() ? kSnBad : 0;
  for (KtReference *record : found) {
    // Handling an earlier record may have destroyed this one or pointed it elsewhere. kNotifying
    // ends cycles: if R1's owner is R2's target and R2's owner is R1's target, the pass goes R1,
    // R2 and then skips R1.
    if (!registered(r, record) || record->target != entity || (record->flags & kNotifying)) continue;
    _KtEntity *owner = record->owner;
    if (message == 115 && event == kEventDestroyed) {
      record->target = nullptr;  // the target is going away: no unreference
      if (record->flags & kSnRefDestroyOnDestroy) {
        // Destroying the owner can free the record, so neither is touched after this.
        ks_sn_entity_destroy(owner, KI_ENTITY_DESTROY_FORCE);
        continue;
      }
      ks_sn_entity_set_modified(owner);
      // The target is null by now, so a tracking reference loses its path as well. One that does
      // not track keeps its path and can find a new entity there at its next follow.
      if (record->flags & kSnRefTracks) update_path(record);
    } else if (message == 115) {
      // Tracking follows the entity: the path is renewed, the target stays, and neither the
      // owner's notification nor the indirect pass takes place.
      if (record->flags & kSnRefTracks) {
        update_path(record);
        continue;
      }
      // Without tracking the reference holds on to the path instead, and its next follow looks up
      // whatever is there then.
      record->target = nullptr;
      ks_sn_entity_unreference(entity);
      if (record->flags & kSnRefDestroyOnChange) {
        ks_sn_entity_destroy(owner, KI_ENTITY_DESTROY_FORCE);
        continue;
      }
      ks_sn_entity_set_modified(owner);
    }
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, message, nullptr, ks_sn_entity_get_name_for_output(owner),
               static_cast<const void *>(owner), text, static_cast<const void *>(source), event);
    if (owner && owner->item && owner->item->reference_count) {
      record->flags |= kNotifying;
      result |= notify_indirect(r, owner, source, text, 122, event);
      // The nested pass may have destroyed this record, so the bit is cleared only if it is still
      // registered.
      if (registered(r, record)) record->flags &= ~kNotifying;
    }
  }
  return result;
}

}  // namespace

KtStatus ks_sn_reference_notify(_KtEntity *entity, const char *text, KtNat32 event) {
  KtSnRefs *r = refs();
  if (!r || !entity) return kSnBad;
  return notify_indirect(r, entity, entity, text, 115, event);
}

// Sends message 122 up through the references to `entity` and leaves their targets in place.
// Unlike ks_sn_reference_notify, it returns 0 when nothing refers to the entity; a reference whose
// owner is the entity itself ends the pass with kSnBad.
KtStatus ks_sn_reference_notify_parent(_KtEntity *entity, _KtEntity *child, const char *text, KtNat32 event) {
  KtSnRefs *r = refs();
  if (!r || !entity) return kSnBad;
  KtStatus result = 0;
  for (KtReference *record : referring_to(r, entity)) {
    if (!registered(r, record)) continue;
    if (record->owner == entity) return kSnBad;
    if (record->flags & kNotifying) continue;
    _KtEntity *owner = record->owner;
    sn::notify(nullptr, KI_NOTIFY_INFORMATION, 122, nullptr, ks_sn_entity_get_name_for_output(owner),
               static_cast<const void *>(owner), text, static_cast<const void *>(child), event);
    if (owner && owner->item && owner->item->reference_count) {
      record->flags |= kNotifying;
      result |= ks_sn_reference_notify_parent(owner, child, text, event);
      if (registered(r, record)) record->flags &= ~kNotifying;
    }
  }
  return result;
}

KtStatus ks_sn_reference_notify_modified(_KtEntity *entity) {
  KtSnRefs *r = refs();
  if (!r || !entity) return 0;
  for (KtReference *record : referring_to(r, entity)) {
    // kMarking stops the recursion should marking an owner modified lead back to the same
    // reference.
    if (!registered(r, record) || (record->flags & kMarking)) continue;
    record->flags |= kMarking;
    ks_sn_entity_set_modified(record->owner);
    if (registered(r, record)) record->flags &= ~kMarking;
  }
  return 0;
}

/* ---- the variables ------------------------------------------------------------------------------------------ */

namespace {

constexpr KtNat32 kVarPath = 0x208001u, kVarTarget = 0x208003u, kVarFlags = 0x20C002u;
constexpr KtNat32 kModifierBits = 0xF0000u;

char *copy_of(const char *s) { return s ? ks_sn_string_new(s) : nullptr; }

KtStatus bad_type(const _data *value, KtNat32 expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value->type, expected, id);
  return kSnBad;
}

// Lets go of the target and of the paths: the reference is pointed elsewhere.
void forget(KtReference *r) {
  // Other flags, such as kSnRefTracks, survive. Callers must have made the new path first, so that
  // a failure leaves the reference as it was.
  free_string(r->path);
  free_string(r->path_copy);
  r->flags &= ~(kPathStale | kSnRefLocal);
  if (r->target) ks_sn_entity_unreference(r->target);
  r->target = nullptr;
}

}  // namespace

KtStatus sn_reference_get_var(_KtEntity *e, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtReference *>(data);
  // The modifier bits do not take part in the choice: id 0x218001 gives base 0x208001, the path.
  const KtNat32 base = id & ~kModifierBits;
  if (base != kVarPath && base != kVarTarget && base != kVarFlags) return KI_STATUS_FAIL;
  // A query only asks whether the variable is known, so it is answered before data and value are
  // checked.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  // Read through a resolved reference (the follow keeps the target it finds).
  if (auto follow = reinterpret_cast<KtEntityFollowFunc>(e->item->entity_class->callbacks[KI_ENTITY_CB_FOLLOW]))
    follow(e, r);
  switch (base) {
    case kVarPath:
      // The copy stays the record's own: the next read of the path, forget or ref_destroy releases
      // it.
      free_string(r->path_copy);
      r->path_copy = copy_of(r->path);
      *value = ki::data_string(r->path_copy);
      return 0;
    case kVarTarget: *value = ki::data_ptr(r->target); return 0;
    default: *value = ki::data_bits(r->flags); return 0;
  }
}

KtStatus sn_reference_set_var(_KtEntity *, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtReference *>(data);
  const KtNat32 base = id & ~kModifierBits;
  if (base != kVarPath && base != kVarTarget && base != kVarFlags) return KI_STATUS_FAIL;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (base) {
    case kVarPath: {
      if (value->type != KI_TYPE_STRING) return bad_type(value, KI_TYPE_STRING, id);
      // The address 1 turns tracking on and leaves path and target as they are.
      if (value->value.string == reinterpret_cast<const char *>(1)) {
        r->flags |= kSnRefTracks;
        return 0;
      }
      const KtGStringFuncs *f = ks_sn_string_functions();
      if (!value->value.string || f->is_null(value->value.string)) return kSnBad;
      // Copied before forget, which frees path_copy, the string that sn_reference_get_var hands
      // out and that may come back here. The new path is resolved at the next follow.
      char *path = copy_of(value->value.string);
      if (!path) return kSnNoMemory;
      forget(r);
      r->path = path;
      return 0;
    }
    case kVarTarget: {
      if (value->type != KI_TYPE_POINTER) return bad_type(value, KI_TYPE_POINTER, id);
      auto *target = static_cast<_KtEntity *>(value->value.ptr);
      if (target && target == r->target) return 0;
      // A null target has no path and is refused, so a reference cannot be emptied this way.
      char *path = raw_path(target);
      if (!path) return kSnBad;
      forget(r);
      r->target = target;
      r->path = path;
      ks_sn_entity_reference(target);
      return 0;
    }
    default:
      if (value->type != KI_TYPE_BITFIELD) return bad_type(value, KI_TYPE_BITFIELD, id);
      // Replaces the whole word: bits missing from the value are cleared, so to add one, read the
      // flags first.
      r->flags = value->value.bits;
      return 0;
  }
}
