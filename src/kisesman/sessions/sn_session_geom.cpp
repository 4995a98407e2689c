// A session's geometry: its primitive list and selection with their geometry ids,
// the edits of both, linking entities to the listed primitives, and the bounds of
// the model.

#include <algorithm>
#include <vector>

#include "kigeom.h"
#include "scene/sn_primitive.h"
#include "sessions/sn_session.h"
#include "views/sn_session_view.h"

namespace {

// The two low bits are the mode: 0 replaces, 1 adds, 2 removes, and 3 does both, so an entity that
// is there goes out and one that isn't comes in.
constexpr KtNat32 kEditMode = 0x3u, kEditPrimList = 0x4u, kEditSelection = 0x8u, kEditCopy = 0x10u,
                  kEditOwn = 0x20u, kEditEntities = 0x40u;
// As an id, 255 says that the argument is an entity whose primitive and geometry id are to be
// used. The ids 1 to 254 are refused and a caller's own begin at 256.
constexpr KtNat32 kIdFromEntity = 255, kFirstUserId = 256;
// Bit 31 sets automatic ids apart: a counter of 1 gives 0x80000001. The counter must therefore
// stay within the lower 31 bits.
constexpr KtNat32 kAutomaticBit = 0x80000000u, kCounterLast = 0x7FFFFFFFu;
constexpr KtNat32 kBoundsVar = 77u;
// An empty box has its minimum above its maximum, so the first real box merged into it replaces
// both.
constexpr KtFloat kEmptyMin = 1e20f, kEmptyMax = -1e20f;

// The list is a ring and its pointer names the last node, so the walk begins at the one after it.
// The next node and the end test are taken before f runs, so f may release its node.
template <typename F> void each(_pref *list, F f) {
  if (!list) return;
  _pref *n = list->next;
  for (;;) {
    _pref *next = n->next;
    const bool last = n == list;
    f(n);
    if (last) break;
    n = next;
  }
}

// An id counts as taken if any session has it for its primitive list or its selection, or if a
// view holds it.
bool id_in_use(KtSnSessions *p, KtNat32 id) {
  for (KtNat32 i = 0; i < p->all.count; ++i) {
    const KtSnSession *s = *static_cast<KtSnSession **>(ks_sn_variable_array_at(&p->all, i));
    if (s->prim_list_id == id || s->selection_id == id) return true;
  }
  return ks_sn_session_view_holds_geometry_id(id);
}

// Returns a copy, so that a caller may detach or destroy the entities while walking it. A null
// repository gives an empty one.
std::vector<_KtEntity *> entities_of(_KtEntity *repository) {
  std::vector<_KtEntity *> out;
  KtEntityRef *list = nullptr;
  if (repository) ks_sn_entity_expand(repository, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &list);
  for (KtEntityRef *r = list; r; r = r->next) out.push_back(r->entity);
  ks_sn_entity_ref_destroy(list);
  return out;
}

std::vector<_KtEntity *> listed(void *arg) {
  std::vector<_KtEntity *> out;
  for (auto *r = static_cast<KtEntityRef *>(arg); r; r = r->next) out.push_back(r->entity);
  return out;
}

KtPrim *primitive_of(_KtEntity *e) {
  _data v = ki::data_none();
  return ks_sn_entity_get_variable(e, kSnPrimVarGeometry, &v) == 0 ? static_cast<KtPrim *>(v.value.ptr) : nullptr;
}

// References to the primitives of the entities (null when none or no memory).
KtStatus references_of(const std::vector<_KtEntity *> &entities, _pref **out) {
  *out = nullptr;
  for (_KtEntity *e : entities) {
    KtPrim *prim = primitive_of(e);
    // Entities without a primitive are passed over, so the list may be shorter than the input, or
    // null.
    if (!prim) continue;
    _pref *node = KiPrimitiveReferenceCreate(prim);
    if (!node) {
      KiPrimitiveReferenceDestroy(*out, 0);
      *out = nullptr;
      return kSnNoMemory;
    }
    *out = KiPrimitiveReferenceAppend(*out, node);
  }
  return 0;
}

// An edit of the membership of the primitive repository.
KtStatus edit_repository(KtSnSession *s, KtNat32 flags, void *arg) {
  const KtNat32 mode = flags & kEditMode;
  _KtEntity *repository = sn_session_get_repository(s, KI_ENTITY_TYPE_PRIMITIVE, true);
  if (!repository) return kSnNoMemory;
  const std::vector<_KtEntity *> given = listed(arg);
  auto is_given = [&](_KtEntity *e) { return std::find(given.begin(), given.end(), e) != given.end(); };
  // The states are combined with "or": one failing entity doesn't stop the others, and the result
  // tells that something failed but not which.
  KtStatus st = 0;
  // A replace takes the listed entities that are there out (they are kept), destroys
  // the rest and adds as given, so the repository ends in the order of the list.
  if (mode == 0)
    for (_KtEntity *e : entities_of(repository))
      st |= is_given(e) ? ks_sn_entity_exchange(e, nullptr, nullptr, EXCHANGE_DETACH)
                        : ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  // A replace goes on as an add. With A, B and C in the repository and C and D given, A and B are
  // destroyed, C is detached, then C and D are added in that order.
  const KtNat32 effective = mode == 0 ? 1u : mode;
  for (_KtEntity *e : given) {
    if (ks_sn_entity_get_parent(e) == repository) {
      if (!(effective & 0x2u)) continue;
      // With the ownership flag a removed entity is detached and left to the caller; without it
      // the entity is destroyed.
      st |= (flags & kEditOwn) ? ks_sn_entity_exchange(e, nullptr, nullptr, EXCHANGE_DETACH)
                               : ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    } else if (effective & 0x1u) {
      st |= ks_sn_entity_exchange(e, s->entity, nullptr, EXCHANGE_DETACH | EXCHANGE_ATTACH);
    }
  }
  // Done even after a failure, as some of the entities may have moved already.
  s->flags &= ~kSnSessBoundsCached;
  return st;
}

}  // namespace

KtNat32 *ks_sn_session_geometry_counter(void) {
  static KtNat32 none = 1;
  KtSnSessions *p = sn_sessions();
  return p ? &p->geometry_counter : &none;
}

KtNat32 ks_sn_session_fresh_geometry_id(void) {
  KtSnSessions *p = sn_sessions();
  if (!p) return kAutomaticBit;
  // One counter for every automatic id: it runs through the values below bit 31,
  // starts again at 1 and passes over the ids sessions still hold.
  // (and the ids views hold).
  for (KtNat32 tries = 0; tries <= p->all.count * 2u + ks_sn_session_view_count(); ++tries) {
    // Each session can hold two ids and one is counted for each view, so the loop makes one try
    // more than ids can be taken. With 2 sessions and 3 views that is 8 tries against 7 ids.
    const KtNat32 id = p->geometry_counter | kAutomaticBit;
    p->geometry_counter = p->geometry_counter >= kCounterLast ? 1u : p->geometry_counter + 1u;
    if (!id_in_use(p, id)) return id;
  }
  return p->geometry_counter++ | kAutomaticBit;
}

void sn_session_drop_selection(KtSnSession *s) {
  if (!s) return;
  // The kernel may be using this very list, so it must let go before the nodes are released.
  if (s->selection && KiPrimitiveListGet() == s->selection) KiPrimitiveListSet(nullptr);
  if (s->selection) KiPrimitiveReferenceDestroy(s->selection, 0);
  s->selection = nullptr;
  s->selection_id = 0;
}

void sn_session_drop_prim_list(KtSnSession *s) {
  if (!s || !s->prim_list) return;
  if (KiPrimitiveListGet() == s->prim_list) KiPrimitiveListSet(nullptr);
  // A list that owns its primitives takes them along; otherwise the references go and the
  // primitives stay.
  if (s->flags & kSnSessOwnsPrims) {
    ks_sn_primitive_list_invalidate(s->prim_list, 8);
    ks_sn_prim_list_destroy_on_remove(s->prim_list, 1, nullptr);
  } else {
    KiPrimitiveReferenceDestroy(s->prim_list, 0);
  }
  s->prim_list = nullptr;
  s->prim_list_id = 0;
}

KtStatus sn_session_edit_list(KtSnSession *s, KtNat32 flags, KtNat32 id, void *arg) {
  if (!s) return kSnBad;
  // Id 0 passes and asks for an automatic id, given below if the list changes.
  if (id >= 1 && id < kFirstUserId && id != kIdFromEntity) return kSnBad;
  KtNat32 mode = flags & kEditMode;
  const bool prim = flags & kEditPrimList;
  if (!prim && !(flags & kEditSelection)) return kSnBad;
  _pref **target = prim ? &s->prim_list : &s->selection;
  KtNat32 *target_id = prim ? &s->prim_list_id : &s->selection_id;
  if (prim) {
    // Ownership holds for a whole list and is decided by a replace, so primitives added to an
    // existing list can't bring their own.
    if (*target && (mode & 0x1u)) flags &= ~kEditOwn;
    // Adding to a list that doesn't exist is the same as replacing it, and as mode 0 it can set
    // the ownership flag.
    if (!*target && (mode == 1 || mode == 3)) mode = 0;
  } else {
    flags &= ~kEditOwn;
  }
  _pref *source = nullptr;
  if (id == kIdFromEntity) {
    auto *e = static_cast<_KtEntity *>(arg);
    KtPrim *p = e ? primitive_of(e) : nullptr;
    if (!p) return kSnBad;
    _data gid = ki::data_none();
    // An entity without a geometry id gives 0, and so a fresh one below.
    id = ks_sn_entity_get_variable(e, kSnPrimVarGeometryId, &gid) == 0 ? gid.value.nat32 : 0;
    // Taken over with ownership, the list holds a primitive of its own.
    KtPrim *taken = (flags & kEditOwn) ? KiPrimitiveCopy(p, nullptr) : p;
    source = taken ? KiPrimitiveReferenceCreate(taken) : nullptr;
    if (!source) {
      // The copy made here is released, but not the primitive that belongs to the entity.
      if (taken && taken != p) KiPrimitiveDestroy(taken);
      return kSnNoMemory;
    }
  } else if ((flags & kEditEntities) && !(flags & kEditSelection)) {
    // Without the selection flag an entity edit changes the repository and leaves the primitive
    // list alone.
    return edit_repository(s, flags, arg);
  } else if (flags & kEditEntities) {
    std::vector<_KtEntity *> entities = listed(arg);
    // Adding or toggling with no entities named means all those in the repository.
    if (entities.empty() && (mode == 1 || mode == 3))
      entities = entities_of(sn_session_get_repository(s, KI_ENTITY_TYPE_PRIMITIVE, false));
    const KtStatus st = references_of(entities, &source);
    if (KI_FAILED(st)) return st;
  } else if (flags & kEditCopy) {
    source = arg ? KiPrimitiveReferenceCopy(static_cast<_pref *>(arg), 0) : nullptr;
    if (arg && !source) return kSnNoMemory;
  } else if (!arg && !prim && (mode == 1 || mode == 3)) {
    // For a selection, adding or toggling without an argument takes the whole primitive list. It
    // is copied, since the nodes can't be in both lists.
    source = s->prim_list ? KiPrimitiveReferenceCopy(s->prim_list, 0) : nullptr;
    if (s->prim_list && !source) return kSnNoMemory;
  } else {
    source = static_cast<_pref *>(arg);
  }
  KtNat32 edit = mode | (prim ? kSnEditTellUpdate : 0u);
  // Tests the caller's flags, as mode may have been changed above. Removed primitives are
  // destroyed if the session owns the list and the caller asks for it.
  if (prim && (s->flags & kSnSessOwnsPrims) && (flags & 0x2u) && (flags & kEditOwn)) edit |= kSnEditDestroyRemoved;
  KtInt32 changed = 0;
  const KtStatus st = ks_sn_prim_list_edit_list(target, edit, source, nullptr, &changed);
  if (KI_FAILED(st)) return st;
  // The id stands for the contents, so an edit that changes nothing keeps the old one.
  if (changed) *target_id = id ? id : ks_sn_session_fresh_geometry_id();
  if (prim) {
    if (mode == 0) s->flags = (s->flags & ~kSnSessOwnsPrims) | ((flags & kEditOwn) ? kSnSessOwnsPrims : 0u);
    // The selection may refer to primitives that are no longer listed, so it doesn't outlast an
    // edit of the list.
    sn_session_drop_selection(s);
  }
  s->flags &= ~kSnSessBoundsCached;
  return 0;
}

KtStatus sn_session_link_entity(KtSnSession *s, KtNat32 type, _KtEntity *entity, KtNat32 flags) {
  if (!s) return kSnBad;
  // In this mode the given entity is assigned to the current one and no primitive is touched.
  // Without a current entity of the type the linking below is done instead.
  if (s->flags & kSnSessAssignCurrent) {
    if (!entity) return kSnBad;
    if (_KtEntity *current = ks_sn_entity_table_get_entity(&s->current_entities, type))
      return ks_sn_entity_assign(current, entity, 256);
  }
  if (!entity) entity = ks_sn_entity_table_get_entity(&s->current_entities, type);
  if (!entity) return kSnBad;
  _pref *list = (flags & kEditPrimList) ? s->prim_list : s->selection;
  if (!list) return 0;
  // Asked once before the walk, so a refusal leaves every primitive as it was.
  if (!ks_sn_entity_get_access(entity, kSnWrite, 0)) return kSnAccess;
  KtStatus st = 0;
  each(list, [&](_pref *n) { st |= ks_sn_primitive_set_entity(static_cast<KtPrim *>(n->datum), type, entity); });
  return st;
}

KtStatus sn_session_get_bounds(KtSnSession *s, KtFloat out[6]) {
  if (!s) return kSnBad;
  // Bounds set by the user are taken as they are; others are computed once and kept until an edit
  // clears the flag.
  if (!(s->flags & (kSnSessBoundsCached | kSnSessBoundsUser))) {
    KtBounds b = {kEmptyMin, kEmptyMax, kEmptyMin, kEmptyMax, kEmptyMin, kEmptyMax};
    if (s->prim_list) {
      const KtStatus st = ks_sn_prim_list_get_bounds(s->prim_list, b);
      if (KI_FAILED(st)) return st;
    }
    if (_KtEntity *repository = sn_session_get_repository(s, KI_ENTITY_TYPE_PRIMITIVE, false)) {
      for (_KtEntity *e : entities_of(repository)) {
        _data v = ki::data_none();
        const KtStatus st = ks_sn_entity_get_variable(e, kBoundsVar, &v);
        // Status 2 marks an entity that adds nothing to the box. Any other status but 0 ends the
        // call with no box cached, so the next call computes again.
        if (st == 2) continue;
        if (KI_FAILED(st) || st) return st;
        for (int axis = 0; axis < 3; ++axis) {
          // Minimum and maximum lie in pairs: x at 0 and 1, y at 2 and 3, z at 4 and 5. Merging x
          // from 0 to 2 with x from 1 to 5 gives 0 to 5.
          b[2 * axis] = std::min(b[2 * axis], v.value.floats[2 * axis]);
          b[2 * axis + 1] = std::max(b[2 * axis + 1], v.value.floats[2 * axis + 1]);
        }
      }
    }
    std::copy(b, b + 6, s->bounds);
    s->flags |= kSnSessBoundsCached;
  }
  std::copy(s->bounds, s->bounds + 6, out);
  return 0;
}

KtStatus sn_session_set_bounds(KtSnSession *s, const _data *value) {
  // A boolean switches the user's bounds on or off and leaves the stored box alone. A value of
  // another type must hold six floats in the order used above.
  if (value->type == KI_TYPE_BOOLEAN) {
    s->flags = value->value.boolean ? (s->flags | kSnSessBoundsUser) : (s->flags & ~kSnSessBoundsUser);
    return 0;
  }
  std::copy(value->value.floats, value->value.floats + 6, s->bounds);
  s->flags |= kSnSessBoundsUser;
  return 0;
}

KtStatus sn_session_set_prim_list_id(KtSnSession *s, KtNat32 id) {
  // Id 0 asks for a fresh automatic one.
  s->prim_list_id = id ? id : ks_sn_session_fresh_geometry_id();
  return 0;
}

KtStatus ks_sn_session_remove_prim_from_selection(_KtEntity *session, void *primitive) {
  KtSnSessions *p = sn_sessions();
  if (!p || !primitive) return 0;
  std::vector<KtSnSession *> targets;
  if (session) {
    if (KtSnSession *s = sn_session_of(session)) targets.push_back(s);
  } else {
    // Without a session the primitive is taken out of the selection of every session.
    for (KtNat32 i = 0; i < p->all.count; ++i)
      targets.push_back(*static_cast<KtSnSession **>(ks_sn_variable_array_at(&p->all, i)));
  }
  KtStatus st = 0;
  for (KtSnSession *s : targets) {
    if (!s->selection) continue;
    // The filter expects a list, so the primitive is wrapped in one of a single node, which is
    // released again after each session.
    _pref *one = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(primitive));
    if (!one) return kSnNoMemory;
    KtInt32 removed = 0;
    // Takes the address of the selection because its head may be the node removed.
    st |= ks_sn_prim_list_filter_selection(&s->selection, one, &removed);
    KiPrimitiveReferenceDestroy(one, 0);
  }
  return st;
}
