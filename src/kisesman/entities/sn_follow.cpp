// What every entity operation leans on: the access check, following reference
// entities with loop detection, leaves, modification marks, mask membership,
// ancestors, roots and archives, reference counts, types and accessors, the item
// copy, debug output and deferred class data.

#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

constexpr KtNat32 kGrantable = 0x1BFu;  // 0x40, setting owners, is never granted

KtSnTree *tree() {
  KtSnModule *m = ks_sn_module();
  return m && m->tree.initialised ? &m->tree : nullptr;
}

}  // namespace

/* ---- access ------------------------------------------------------------------------------------ */

namespace {

// Without an application context these defaults stand: user 1, group 1 and no mode bits, so such a
// caller never passes for user 0, which the access check favours.
struct Caller {
  KtNat32 user = 1, group = 1, mode = 0;
};

Caller caller() {
  Caller c;
  if (const KtApplContext *a = ks_sn_appl()) {
    c.user = a->current_user;
    c.group = a->current_group;
    c.mode = a->access_mode;
  }
  return c;
}

constexpr KtNat32 kArchiveGuarded = kSnWrite | kSnDelete | 0x100u;  // refused inside read-only archives
constexpr KtNat32 kAlways = KI_ENTITY_ACCESS_PRIVATE;
constexpr KtNat32 kWriteArchives = 0x200u;

// An entity without a parent passes. The flags go up with the question, so the owner shortcut of
// the access check also applies to the parent.
bool parent_writable(_KtEntity *e, KtNat32 flags) {
  return !e->parent || ks_sn_entity_get_access(e->parent, kSnWrite, flags) != 0;
}

}  // namespace

// Each step grants what it can and answers as soon as everything wanted is granted;
// the last answer is what was granted of it.
KtNat32 ks_sn_entity_get_access(_KtEntity *e, KtNat32 wanted, KtNat32 flags) {
  // Asking for 0x40 alone answers 0; asked for together with other rights it is dropped and the
  // answer covers the rest. A caller that wants several rights must therefore compare the answer
  // with what it needs, as non-zero may mean only some of them.
  KtNat32 w = wanted & kGrantable;
  if (!e || !e->item || !w) return 0;
  const Caller who = caller();
  // This comes before every grant, so neither ownership nor user 0 gets round a read-only archive;
  // only the caller's own mode bit 0x200 does.
  if ((w & kArchiveGuarded) && !(who.mode & kWriteArchives) && sn_entity_is_in_read_only_archive(e)) {
    w &= ~kArchiveGuarded;
    if (!w) return 0;
  }
  // One word packs both identities: the owner in the low bits, the group from kSnGroupShift up.
  const KtNat32 spec = e->item->user_spec;
  const KtNat32 owner = spec & kSnUserBits, group = spec >> kSnGroupShift;
  if ((flags & KI_ENTITY_VAR_OWNER_ACCESS) && (who.user == owner || who.user == 0)) return w;
  // The low nine bits are three sets of three: owner in bits 0 to 2, group in 3 to 5, everyone in
  // 6 to 8. With 0x4F everyone gets 1, the group 1 and the owner 7. The caller's mode is or-ed in,
  // so it can add rights but not take any away.
  const KtNat32 rights = (who.mode & 0x1FFu) | e->item->flags;
  KtNat32 g = kAlways | ((rights >> 6) & 7u);
  if ((w & g) == w) return w;
  if (group == who.group) {
    g |= (rights >> 3) & 7u;
    if ((w & g) == w) return w;
  }
  if (owner == who.user) {
    g |= (rights & 7u) | kSnChange;
    if ((w & g) == w) return w;
  }
  // From here on the rights derive from those already in g, so these steps must follow the group
  // and owner steps. Right 0x100 needs read on the entity and write on its parent.
  if ((w & 0x100u) && (g & kSnRead) && parent_writable(e, flags)) {
    g |= 0x100u;
    if ((w & g) == w) return w;
  }
  if ((w & 0x80u) && (g & kSnRead)) {
    g |= 0x80u;
    if ((w & g) == w) return w;
  }
  // Deleting changes the parent's list of children, hence the write test there. A protected entity
  // must be writable itself as well; for others the parent's consent is enough.
  if ((w & kSnDelete) && parent_writable(e, flags) && ((g & kSnWrite) || !(e->item->flags & KI_ENTITY_PROTECTED))) {
    g |= kSnDelete;
    if ((w & g) == w) return w;
  }
  // User 0 may change an entity it does not own, but gets no other right from this step.
  if ((w & kSnChange) && who.user == 0) g |= kSnChange;
  return w & g;
}

// Answers the status itself, so that a caller can report and return in one statement.
KtStatus sn_entity_access_failure(_KtEntity *entity, KtNat32 right) {
  sn::notify(nullptr, KI_NOTIFY_DEBUG, 100, nullptr, right, ks_sn_entity_get_name_for_output(entity),
             static_cast<const void *>(entity));
  return kSnAccess;
}

// Tests the entity itself and every ancestor, not just the topmost one, so a read-only archive
// anywhere on the way up counts. With no archive registered the walk is skipped.
KtInt32 sn_entity_is_in_read_only_archive(const _KtEntity *e) {
  KtSnModule *m = ks_sn_module();
  if (!m || !m->archives.first) return 0;
  for (const _KtEntity *a = e; a; a = a->parent)
    if (ks_sn_archive_root_get_flags(a) & kSnArchiveReadOnly) return 1;
  return 0;
}

/* ---- following ------------------------------------------------------------------------------------ */

bool sn_entity_is_reference(const _KtEntity *e) {
  // A follow call-back alone is not enough: without data there is nothing to lead anywhere. Data
  // still deferred counts as data, so the test need not read it in.
  if (!e || !e->item) return false;
  return sn_slot<KtEntityFollowFunc>(e->item->entity_class, KI_ENTITY_CB_FOLLOW) &&
         (e->item->data || e->item->deferred_proxy);
}

// Calls the class's follow call-back and, with to_end, itself again for as long as the result is a
// reference. Null means a loop, a destroyed or unreadable entity, or a reference that leads
// nowhere. With to_end 0 the answer is one step away and may be a reference itself.
_KtEntity *sn_entity_follow(_KtEntity *first, _KtEntity *e, KtBoolean to_end, KtNat32 *highest) {
  KtSnTree *t = tree();
  if (!t || !e || !e->item || sn_destroyed(e)) return nullptr;
  KtEntityItem *item = e->item;
  // The mark means "on the path being followed now". It sits on the item, so a loop is also caught
  // when it comes back through another entity that shares the item.
  if (item->flags & KI_ENTITY_INTERNAL_13) return nullptr;  // a loop
  // follow_start is shared by the tree, so a follow begun inside a follow call-back is not
  // outermost. The outermost one alone sets *highest from scratch; the others only raise the value
  // it holds.
  const bool outermost = !first && !t->follow_start;
  if (outermost) {
    t->follow_start = e;
    first = e;
    if (highest) *highest = item->update_state;
  } else if (highest && item->update_state > *highest) {
    *highest = item->update_state;
  }
  item->flags |= KI_ENTITY_INTERNAL_13;
  _KtEntity *result = nullptr;
  if (!KI_FAILED(ks_sn_defio_proxy_remove(e))) {
    auto follow = sn_slot<KtEntityFollowFunc>(item->entity_class, KI_ENTITY_CB_FOLLOW);
    _KtEntity *x = follow ? follow(e, item->data) : nullptr;
    if (x && !sn_destroyed(x) && x->item && !KI_FAILED(ks_sn_defio_proxy_remove(x))) {
      // For A to B to A: A and B are marked, B's call-back answers A, the warning names A as start
      // and B as the place where it closes, and null goes back through both levels.
      if (x->item->flags & KI_ENTITY_INTERNAL_13) {
        _KtEntity *start = t->follow_start;
        sn::notify(nullptr, KI_NOTIFY_WARNING, 108, nullptr, ks_sn_entity_get_name_for_output(start),
                   static_cast<const void *>(start), ks_sn_entity_get_name_for_output(x),
                   static_cast<const void *>(x), ks_sn_entity_get_name_for_output(e), static_cast<const void *>(e));
      } else if (to_end && sn_entity_is_reference(x)) {
        result = sn_entity_follow(first, x, to_end, highest);
      } else {
        if (highest && x->item->update_state > *highest) *highest = x->item->update_state;
        result = x;
      }
    }
  }
  // Failures after the marking also end up here. A mark left behind would make later follows of
  // this item look like a loop, and a follow_start left behind would keep later follows from being
  // outermost.
  item->flags &= ~KI_ENTITY_INTERNAL_13;
  if (outermost) t->follow_start = nullptr;
  return result;
}

// Anything that is not a reference comes back unchanged, null included; a broken reference gives
// null.
_KtEntity *sn_entity_follow_to_end(_KtEntity *e) {
  return sn_entity_is_reference(e) ? sn_entity_follow(nullptr, e, 1, nullptr) : e;
}

/* ---- leaves, masks, ancestors --------------------------------------------------------------------- */

KtInt32 ks_sn_entity_is_leaf(_KtEntity *e) {
  // An entity that cannot be read is not called a leaf, since its children are unknown.
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
  if (!e || sn_destroyed(e)) return 1;
  if (sn_entity_is_reference(e)) {
    e = sn_entity_follow(nullptr, e, 1, nullptr);
    if (!e) return 1;
  }
  const KtEntityItem *item = e->item;
  if (!sn_slot<KtEntityExpandFunc>(item->entity_class, KI_ENTITY_CB_EXPAND)) return 1;
  // No expansion is run: 0 means that the entity may have children, not that it has some.
  return item->data || item->deferred_proxy ? 0 : 1;
}

// A reference matches by its own type or by that of its final target. With a complemented mask it
// can thus pass although its own type is left out, if the target's type is in.
KtInt32 ks_sn_entity_in_mask(_KtEntity *e, _KtMask mask) {
  if (!e || !e->item) return 0;
  if (mask == KI_MASK_ALL || mask == KI_MASK_ALL_ENTITIES) return 1;
  if (ks_sn_mask_flag_in_mask(mask, sn_type_of(e))) return 1;
  if (!sn_entity_is_reference(e)) return 0;
  _KtEntity *target = sn_entity_follow(nullptr, e, 1, nullptr);
  return target ? ks_sn_mask_flag_in_mask(mask, sn_type_of(target)) : 0;
}

// Type 0 asks for the topmost ancestor, which is the entity itself when it has no parent. With any
// other type the search starts at the parent, so the entity never answers for itself.
_KtEntity *ks_sn_entity_get_ancestor(_KtEntity *e, KtNat32 type) {
  if (!e || sn_destroyed(e) || KI_FAILED(ks_sn_defio_proxy_remove(e))) return nullptr;
  _KtEntity *top = e;
  for (_KtEntity *a = e->parent; a; a = a->parent) {
    if (type != 0 && sn_type_of(a) == type) return a;
    top = a;
  }
  return type == 0 ? top : nullptr;
}

/* ---- modification ----------------------------------------------------------------------------------- */

namespace {

// Stamps the class as well as the item, and tells the references only when the item has some
// counted.
void mark(KtSnTree *t, _KtEntity *e, KtBitfield flag) {
  if (!e || !e->item) return;
  e->item->flags |= flag;
  if (e->item->entity_class) e->item->entity_class->modify_stamp = t->update_stamp;
  if (e->item->reference_count) ks_sn_reference_notify_modified(e);
}

}  // namespace

// Marks the entity as modified and every ancestor as having a modified child, then passes the
// topmost one on to the archive mark. A null entity is accepted as nothing to do.
KtStatus ks_sn_entity_set_modified(_KtEntity *e) {
  KtSnTree *t = tree();
  if (!e) return 0;
  if (!t || sn_destroyed(e)) return kSnBad;
  mark(t, e, KI_ENTITY_MODIFIED);
  _KtEntity *top = e;
  for (_KtEntity *a = e->parent; a; a = a->parent) {
    mark(t, a, KI_ENTITY_CHILD_MODIFIED);
    top = a;
  }
  ks_sn_entity_set_archive_modified(top);
  return 0;
}

// One common bit is enough; the flags need not all be set.
KtInt32 ks_sn_entity_is_modified(_KtEntity *e, KtBitfield mask) {
  return e && e->item && (e->item->flags & mask) ? 1 : 0;
}

/* ---- reference counts --------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_reference(_KtEntity *e) {
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // The count stops at 0xFFFF; further references still succeed. It belongs to the item, so linked
  // entities share it.
  if (e->item->reference_count < 0xFFFF) ++e->item->reference_count;
  return 0;
}

KtStatus ks_sn_entity_unreference(_KtEntity *e) {
  // While the module goes down, references and their targets go in any order: the
  // count is left as it is.
  if (const KtSnModule *m = ks_sn_module(); m && (m->state_word & kSnStateInTerminate)) return 0;
  if (!e || sn_destroyed(e) || !e->item) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // Refusing at zero keeps an unmatched release from taking the count below zero.
  if (e->item->reference_count == 0) return kSnBad;
  --e->item->reference_count;
  return 0;
}

// Besides 0 and 1 the answer can be the status kSnUnread, so a caller that must be sure compares
// with 1.
KtInt32 ks_sn_entity_is_referenced(_KtEntity *e) {
  if (!e || sn_destroyed(e) || !e->item) return 0;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return static_cast<KtInt32>(kSnUnread);
  return e->item->reference_count ? 1 : 0;
}

// Linked means sharing one item. An entity with an item is linked to itself; two entities without
// items are not linked.
KtInt32 ks_sn_entities_are_linked(const _KtEntity *a, const _KtEntity *b) {
  return a && b && a->item && a->item == b->item ? 1 : 0;
}

/* ---- roots and archives ------------------------------------------------------------------------------- */

namespace {

// Whether a root search follows the entity first, by the follow flags.
bool follows_for_root(const _KtEntity *e, KtNat32 follow) {
  // Bit 0x2 decides for references of the archive type, bit 0x1 for the others.
  if (!sn_entity_is_reference(e)) return false;
  return sn_type_of(e) == KI_ENTITY_TYPE_ARCHIVE ? (follow & 0x2) != 0 : (follow & 0x1) != 0;
}

}  // namespace

// Follows at most once, to the end of the chain, and then climbs from the target, so the root is
// that of the target's tree and not of the reference's.
_KtEntity *sn_entity_get_root(_KtEntity *e, KtNat32 follow) {
  if (!e) return nullptr;
  if (follows_for_root(e, follow)) {
    if (sn_destroyed(e)) return nullptr;
    e = sn_entity_follow(nullptr, e, 1, nullptr);
    if (!e) return nullptr;
  }
  while (e->parent) e = e->parent;
  return e;
}

// Failure is the value kSnNoArchive cast to a pointer, also when no root was found. Callers must
// compare with it before they use the result.
_KtEntity *sn_entity_get_archive(_KtEntity *e, KtNat32 follow) {
  _KtEntity *root = sn_entity_get_root(e, follow);
  return root && ks_sn_entity_is_archive_root(root) ? root : reinterpret_cast<_KtEntity *>(kSnNoArchive);
}

// Two kinds of failure: null for an entity that cannot be used, kSnNoArchive for one whose root is
// no archive. Only bit 0x1 is passed, so references of the archive type are not followed.
_KtEntity *ks_sn_entity_get_archive(_KtEntity *e, KtBoolean follow) {
  if (!e || sn_destroyed(e) || !e->item || KI_FAILED(ks_sn_defio_proxy_remove(e))) return nullptr;
  return sn_entity_get_archive(e, follow ? 0x1 : 0);
}

/* ---- types and accessors --------------------------------------------------------------------------------- */

KtInt32 ks_sn_entity_is_type(_KtEntity *e, KtNat32 type) {
  if (!e || KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
  // The own type is compared before the destroyed test: an entity being destroyed still answers to
  // its own type but is no longer followed.
  if (e->item && sn_type_of(e) == type) return 1;
  if (sn_destroyed(e) || !e->item) return 0;
  if (!sn_entity_is_reference(e)) return 0;
  _KtEntity *x = sn_entity_follow(nullptr, e, 1, nullptr);
  return x && sn_type_of(x) == type ? 1 : 0;
}

// Answers the final target's type for a reference, 0 if it leads nowhere. *own_type tells the two
// cases apart: the reference's own type, or 0 for an entity that is no reference.
KtNat32 ks_sn_entity_get_type(_KtEntity *e, KtNat32 *own_type) {
  if (!e || KI_FAILED(ks_sn_defio_proxy_remove(e))) return 0;
  const bool reference = sn_entity_is_reference(e);
  if (own_type) *own_type = reference ? sn_type_of(e) : 0;
  if (sn_destroyed(e) || !e->item) return 0;
  _KtEntity *x = reference ? sn_entity_follow(nullptr, e, 1, nullptr) : e;
  return x ? sn_type_of(x) : 0;
}

KtEntityClass *ks_sn_entity_type_get_user_class(KtNat32 type) {
  KtSnTree *t = tree();
  // The lower bound is tested first, so the subtraction cannot wrap; type base + 3 reads slot 3 if
  // the capacity is at least 4.
  if (!t || type < KI_ENTITY_USER_TYPE_BASE || type - KI_ENTITY_USER_TYPE_BASE >= t->user_class_capacity) return nullptr;
  return t->user_classes[type - KI_ENTITY_USER_TYPE_BASE];
}

KtStatus ks_sn_entity_set_type_and_data(_KtEntity *e, KtNat32 type, void *data) {
  if (!e) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (sn_destroyed(e) || !e->item) return kSnBad;
  // The new class is looked up before the old data is destroyed, so an unknown type leaves the
  // entity as it was.
  KtEntityClass *c = ks_sn_entity_type_get_class(type);
  if (!c) return kSnBad;
  KtEntityItem *item = e->item;
  if (item->data)
    if (auto destroy = sn_slot<KtEntityDestroyFunc>(item->entity_class, KI_ENTITY_CB_DESTROY)) {
      // The old data must go through the old class's call-back, before the class is replaced. If
      // that refuses, type and data stay.
      KtStatus s = destroy(e, item->data, 1);
      if (KI_FAILED(s)) return s;
    }
  ks_sn_item_set_class(item, c);
  item->data = data;
  return 0;
}

KtStatus ks_sn_entity_get_data(_KtEntity *e, void **data) {
  if (sn_destroyed(e)) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (data) *data = nullptr;
  if (!e || !e->item || !data) return kSnBad;
  *data = e->item->data;
  return 0;
}

_KtEntity *ks_sn_entity_get_parent(_KtEntity *e) { return e && !sn_destroyed(e) ? e->parent : nullptr; }

// Asks the ancestors from the parent upwards through the get-template action; the nearest one with
// an answer wins.
KtStatus ks_sn_entity_get_template(_KtEntity *e, _KtEntity **out) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (out) *out = nullptr;
  if (!e || !out || sn_destroyed(e) || !e->item) return kSnBad;
  const KtNat32 type = sn_type_of(e);
  for (_KtEntity *a = e->parent; a; a = a->parent) {
    _KtEntity *found = nullptr;
    // The action gets the wanted type and the address where it puts its answer. An answer equal to
    // the entity is passed over, so nothing becomes its own template.
    KtEntityWord args[2] = {type, reinterpret_cast<KtEntityWord>(&found)};
    if (ks_sn_entity_action(a, kSnActionGetTemplate, args) == 0 && found && found != e) {
      *out = found;
      return 0;
    }
  }
  *out = nullptr;
  return KI_STATUS_FAIL;
}

KtStatus ks_sn_entity_set_current(_KtEntity *e) {
  KtSnTree *t = tree();
  if (!t) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  // Null resets the current entity to the root directory.
  if (!e) {
    t->current_entity = t->root_directory;
    return 0;
  }
  if (sn_destroyed(e)) return kSnBad;
  t->current_entity = e;
  return 0;
}

KtInt32 ks_sn_entity_is_being_destroyed(const _KtEntity *e) { return sn_destroyed(e) ? 1 : 0; }

/* ---- item copy ------------------------------------------------------------------------------------------- */

KtStatus sn_entity_item_copy(_KtEntity *source, _KtEntity *destination, KtNat32 flags, void **data) {
  KtSnTree *t = tree();
  if (!t || !source || !destination || !data) return kSnBad;
  if (KI_FAILED(ks_sn_defio_proxy_remove(source)) || KI_FAILED(ks_sn_defio_proxy_remove(destination)))
    return kSnUnread;
  // Saved and restored, so that copies can nest; a null saved value marks the outermost one.
  _KtEntity *saved = t->copy_destination;
  t->copy_destination = destination;
  // Inside a copy the entries go as the item holds them; at the top the copy takes
  // the entries the source shows, its ancestors' inheritable ones included.
  KtStatus s = sn_user_data_copy_entries(source, destination, saved == nullptr);
  if (!KI_FAILED(s)) {
    *data = nullptr;
    auto copy = sn_slot<KtEntityCopyFunc>(source->item->entity_class, KI_ENTITY_CB_COPY);
    // A class without a copy call-back fails here, when the user data entries have already been
    // copied to the destination.
    s = copy ? copy(source, source->item->data, destination, flags, data) : kSnBad;
  }
  t->copy_destination = saved;
  return s;
}

/* ---- debug ----------------------------------------------------------------------------------------------- */

KtStatus ks_sn_entity_debug(_KtEntity *e, void *, KtNat32 flags) {
  if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  if (!e) return 0;
  if (sn_destroyed(e) || !e->item) return kSnBad;
  if ((flags & 0x1000u) && sn_entity_is_reference(e)) {
    // The target takes the reference's place for the rest of the output.
    e = sn_entity_follow(nullptr, e, 1, nullptr);
    if (!e) return 0;
    if (KI_FAILED(ks_sn_defio_proxy_remove(e))) return kSnUnread;
  }
  if (flags & 0x8000u)
    ks_sn_user_data_debug(static_cast<KtUserDataList>(e->item->user_data), ((flags >> 24) & 3u) * 4u + 1u);
  // Bits 24 and 25 give a detail level, which becomes 1, 5, 9 or 13 for the user data above. A
  // level other than 0 also turns on the class's own output.
  if (flags & 0x3000000u) flags |= 0x200u;
  if (flags & 0x200u)
    if (auto debug = sn_slot<KtEntityDebugFunc>(e->item->entity_class, KI_ENTITY_CB_DEBUG))
      return debug(e->item->data, flags);
  return 0;
}
