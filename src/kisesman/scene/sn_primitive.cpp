// The primitive entity (class 10): geometry in the entity tree. Its record holds one
// primitive, a primitive list, a directory of further primitive entities or the
// number of a pre-defined shape, with the entity's transform and its material,
// texture-space and radiosity-reference entities. Renderers get one procedural
// primitive per entity whose expansion yields the geometry; the procedural primitive
// holds a reference to the record, so the record outlives the entity while it exists.

#include "scene/sn_primitive.h"

#include "geom/sn_predefined.h"
#include "lights/sn_light_prim.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

namespace {

constexpr KtNat32 kDataListId = 0x170027u;
constexpr KtInt32 kPrimitiveTag = 0x170024;
constexpr KtNat32 kClassHasGeometry = 0x40000008u;   // class flag 0x8, set
constexpr KtNat32 kDestroyDiscard = 0x40000001u;     // a record given up while made
constexpr KtNat32 kDestroyFromPrimitive = 0x80000000u;
constexpr KtNat32 kProtectMode = 0x100000u;          // of the geometry expansion flags
constexpr KtNat32 kEnabledOnly = 0x4000001u;         // directory expansion: enabled children
constexpr KtNat32 kActionEnable = 0x8010u;
constexpr KtNat32 kVarChildMask = 0x19u, kVarBounds = 0x4Du, kVarGeometry = 0x4Eu;
// Takes bits 16 to 19 out of a variable or action id, so 0x3004E compares as 0x4E. The call-backs
// switch on the result and test the query and owner-access flags on the full id.
constexpr KtNat32 kIdBits = ~0xF0000u;

// State of the whole unit. ks_sn_prim_initialise fills it, and ks_sn_prim_terminate clears only
// part of it, because entities destroyed afterwards still reach records and live through
// record_destroy.
struct PrimContext {
  bool initialised = false;
  KtFreeList records = nullptr;        // the class's: it goes with the class
  // Holds each record from new_record until record_destroy frees it. ks_sn_prim_terminate walks it
  // to find geometry primitives that are still made.
  std::unordered_set<KtPrimitiveData *> live;
  KtEntityClass *entity_class = nullptr;
  KtProceduralClass *procedural = nullptr;
  _KtMask own_mask = nullptr;          // {10}
  _KtMask association_mask = nullptr;  // {3, 13, 15, 16}
  _KtMask held_mask = nullptr;         // {3, 10, 13, 15, 16}
};
PrimContext g_prim;

// Reports a variable set with the wrong value type and gives the caller its error status. A null
// value is printed as type 0.
KtStatus bad_type(const _data *value, KtType expected, KtNat32 id) {
  ks_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value ? value->type : 0u, static_cast<KtNat32>(expected), id);
  return kSnBad;
}

// Tells whether the expansion flags have the protect bit set. A failed read counts as off. The
// optional status lets record_destroy carry that failure into its own result, while proc_expand
// ignores it.
bool protect_mode(KtStatus *status = nullptr) {
  _data v = ki::data_none();
  const KtStatus s = KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &v);
  if (status) *status = s;
  return !KI_FAILED(s) && (v.value.bits & kProtectMode);
}

// Allocates a record and enters it in the live set, or returns null with nothing left behind.
// References are not counted here: each caller sets them to 1 itself.
KtPrimitiveData *new_record() {
  if (!g_prim.initialised) return nullptr;
  auto *r = static_cast<KtPrimitiveData *>(sn_zalloc(g_prim.records, sizeof(KtPrimitiveData)));
  if (!r) return nullptr;
  try {
    g_prim.live.insert(r);
  } catch (const std::bad_alloc &) {
    // A record missing from the live set would be overlooked at termination, so a failed insert
    // gives the memory back and the creation fails as a whole.
    KiFreeListDeallocate(g_prim.records, r);
    return nullptr;
  }
  return r;
}

// Shared primitives count their extra owners in the header's fourth word.
KtNat32 &share_count(KtPrim *p) { return p->retained_users; }

// Releases one reference; the last one frees the payload, the associations and the
// record. A failure keeps the record.
KtStatus record_destroy(KtPrimitiveData *r, KtNat32 flags) {
  if (!r) return kSnBad;
  KtStatus control = 0;
  const bool protect = protect_mode(&control);
  // The entity holds one reference and each procedural primitive or copy of one holds another.
  // With 3 references the first two calls only count down to 1 and touch nothing else; the third
  // goes on to free.
  if (r->references > 1) {
    --r->references;
    return 0;
  }
  KtStatus s = 0;
  if (r->unknown_elements) ks_sn_entity_destroy_unknown_data(nullptr, r->unknown_elements);
  r->unknown_elements = nullptr;
  if (r->transform) s |= KiTransformAssign(&r->transform, nullptr);
  // A pre-defined record falls through to the default: its payload is only a shape number, so it
  // owns nothing to free.
  switch (r->kind) {
    case kSnPrimSingle:
      if (KtPrim *p = r->payload.prim) {
        // The count holds owners beyond the first. A primitive shared by an original and one copy
        // has count 1: the first record destroyed lowers it to 0 and leaves the primitive, the
        // second finds 0 and frees it.
        if (share_count(p) > 0) {
          --share_count(p);
        } else {
          // In protect mode proc_expand sets the protected flag on the contained primitives, so it
          // is taken off again before they are destroyed.
          if (protect) p->flags &= ~KI_PRIM_FLAG_PROTECTED;
          s |= ks_sn_prim_destroy_all(p);
        }
      }
      break;
    case kSnPrimList:
      if (_pref *list = r->payload.list) {
        // The list is circular and its pointer names the last node, so list->next is the first.
        // The share count of the whole list is kept on that first primitive, the same one
        // primitive_copy raises; the first primitive must therefore stay in place while the list
        // is shared.
        KtPrim *first = static_cast<KtPrim *>(list->next->datum);
        if (!first) {
          s |= KiPrimitiveReferenceDestroy(list, 0);
        } else if (share_count(first) > 0) {
          --share_count(first);
          break;
        } else {
          if (protect) {
            _pref *n = list;
            do {
              if (n->datum) static_cast<KtPrim *>(n->datum)->flags &= ~KI_PRIM_FLAG_PROTECTED;
              n = n->next;
            } while (n != list);
          }
          s |= ks_sn_prim_list_destroy_all(list);
          s |= KiPrimitiveReferenceDestroy(list, 0);
        }
      }
      break;
    case kSnPrimDirectory:
      if (r->payload.dir) s |= ks_sn_dir_destroy(r->payload.dir, flags);
      break;
    default:
      break;
  }
  // The payload and the association slots are emptied before the status is tested, so a later call
  // on a record kept after a failure does not release them a second time.
  r->payload.index = 0;
  for (_KtEntity **slot : {&r->material, &r->texture_space, &r->radiosity}) {
    if (*slot) s |= ks_sn_entity_destroy(*slot, flags);
    *slot = nullptr;
  }
  s |= KI_FAILED(control) ? control : 0;
  if (KI_FAILED(s)) return s;
  r->references = 0;
  g_prim.live.erase(r);
  KiFreeListDeallocate(g_prim.records, r);
  return 0;
}

/* ---- bounds ------------------------------------------------------------------------------- */

void merge(KtBounds into, const KtBounds b, bool first) {
  // Bounds are stored as minimum and maximum pairs, with minima at even places. Merging the pair
  // (-2, 0.5) into (0, 1) gives (-2, 1). On the first merge the old contents are ignored, as the
  // target may hold no values yet.
  for (int i = 0; i < 6; i += 2) {
    if (first || b[i] < into[i]) into[i] = b[i];
    if (first || b[i + 1] > into[i + 1]) into[i + 1] = b[i + 1];
  }
}

// The directory's enabled primitive children, in order.
KtEntityRef *usable_children(KtPrimitiveData *r) {
  KtEntityRef *list = nullptr;
  if (r->payload.dir) ks_sn_dir_expand(r->payload.dir, g_prim.own_mask, kEnabledOnly, &list);
  return list;
}

// A child whose flags cannot be read counts as disabled, so bounds and expansion leave out the
// same children.
bool child_disabled(_KtEntity *child) {
  _data v = ki::data_none();
  return KI_FAILED(ks_sn_entity_get_variable(child, kSnPrimVarFlags, &v)) || (v.value.bits & kSnPrimDisabled);
}

// The shape of a pre-defined record (null: none, or not made).
_pref *pre_defined(const KtPrimitiveData *r) {
  return sn_primitive_get_pre_defined_geometry(static_cast<KtNat32>(r->payload.index));
}

// Returns 0 with the bounds in out, 2 when there are none to give, and kSnBad for an unknown kind.
// Callers must not use out unless the result is 0.
KtStatus record_bounds(KtPrimitiveData *r, KtBounds out) {
  switch (r->kind) {
    case kSnPrimPreDefined:
      return KI_FAILED(ks_sn_prim_list_get_bounds(pre_defined(r), out)) ? 2 : 0;
    case kSnPrimSingle:
      return KI_FAILED(ks_sn_prim_get_bounds(r->payload.prim, out)) ? 2 : 0;
    case kSnPrimList:
      return KI_FAILED(ks_sn_prim_list_get_bounds(r->payload.list, out)) ? 2 : 0;
    case kSnPrimDirectory: {
      KtEntityRef *children = usable_children(r);
      bool any = false;
      for (KtEntityRef *n = children; n; n = n->next) {
        if (child_disabled(n->entity)) continue;
        _data v = ki::data_none();
        // Children are asked through their variable, which comes back to this function for each
        // child record, so nested directories are measured recursively. A child without bounds is
        // skipped and does not fail the whole directory.
        if (KI_FAILED(ks_sn_entity_get_variable(n->entity, kSnPrimVarBounds, &v)) || v.type != KI_TYPE_BOUNDS) continue;
        merge(out, v.value.floats, !any);
        any = true;
      }
      ks_sn_entity_ref_destroy(children);
      // An empty directory, or one whose children are all disabled or without bounds, has no
      // bounds of its own.
      return any ? 0 : 2;
    }
    default:
      return kSnBad;
  }
}

/* ---- the geometry primitive ------------------------------------------------------------------ */

// What the record's material, texture space and radiosity reference stand for goes
// into the primitive (the tables do not list it: the record names them).
void apply_associations(const KtPrimitiveData *r, KtPrim *p) {
  for (_KtEntity *e : {r->material, r->texture_space, r->radiosity})
    if (e) ks_sn_primitive_apply_entity(p, 0, e);
}

// Makes the entity's procedural primitive on first request and returns the same one afterwards.
// The entity reaches it through its geometry variables, so nothing is built for entities that are
// never asked.
KtPrim *geometry_primitive(_KtEntity *entity, KtPrimitiveData *r) {
  // An entity on its way out gets no new primitive, since that would add a reference to a record
  // about to be released. One already made is still returned.
  if (ks_sn_entity_is_being_destroyed(entity) || r->geometry) return r->geometry;
  if (!r->owner) r->owner = entity;  // a record read from an archive meets its entity here
  KtPrim *p = KiPrimitiveCreateProcedural(g_prim.procedural, r);
  if (!p) return nullptr;
  r->geometry = p;
  p->flags |= KI_PRIM_FLAG_PROTECTED;
  if (r->transform) KiPrimitiveSetTransform(p, r->transform);
  p->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  // This reference belongs to the new primitive, and proc_destroy gives it back. With the entity's
  // own it normally makes 2.
  ++r->references;
  KtBounds b;
  if (record_bounds(r, b) != 0) return nullptr;  // the primitive stays made
  KiPrimitiveSetBounds(p, b);
  apply_associations(r, p);
  return p;
}

// Runs when a procedural primitive goes. The record's pointer is cleared first, because
// record_destroy may free the record.
KtStatus proc_destroy(KtPrim *, void *data) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (r && r->geometry) r->geometry = nullptr;
  return record_destroy(r, kDestroyFromPrimitive);
}

// A copied primitive shares the record of its source and takes a reference for it, which its own
// proc_destroy returns.
void *proc_copy(KtPrim *, void *data) {
  if (auto *r = static_cast<KtPrimitiveData *>(data)) ++r->references;
  return data;
}

KtStatus proc_debug(KtPrim *, void *) { return 0; }

// Turns the record into geometry for a renderer: collects a primitive list according to the kind,
// brings its members up to date, wraps the list in an instance and gives that the transform, flags
// and associations of p. Null means there is nothing to draw or an object could not be made.
_pref *proc_expand(KtPrim *p, void *data, void *, KtNat32) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r) return nullptr;
  // The owner is null once the entity has been destroyed while a primitive still holds the record.
  // Expansion then goes on without a session as context.
  _KtEntity *session = r->owner ? ks_sn_entity_get_ancestor(r->owner, KI_ENTITY_TYPE_SESSION) : nullptr;
  _pref *list = nullptr;
  // Set for lists built in this call, which must be freed here. The record's own list and a
  // pre-defined shape are borrowed and must stay whole.
  bool temporary = false;
  switch (r->kind) {
    case kSnPrimSingle:
      list = KiPrimitiveReferenceCreate(r->payload.prim);
      temporary = true;
      break;
    case kSnPrimList:
      list = r->payload.list;
      break;
    case kSnPrimDirectory: {
      KtEntityRef *children = usable_children(r);
      for (KtEntityRef *n = children; n; n = n->next) {
        if (child_disabled(n->entity)) continue;
        _data v = ki::data_none();
        // The child's variable read succeeds with a null pointer when it has no geometry, so the
        // status alone is not enough.
        if (KI_FAILED(ks_sn_entity_get_variable(n->entity, kSnPrimVarGeometry, &v)) || !v.value.ptr) continue;
        if (_pref *node = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(v.value.ptr)))
          list = KiPrimitiveReferenceAppend(list, node);
      }
      ks_sn_entity_ref_destroy(children);
      temporary = true;
      break;
    }
    case kSnPrimPreDefined:
      list = pre_defined(r);
      break;
    default:
      break;
  }
  if (!list) return nullptr;
  // Walks the circular list from its first node to its last, the one list points at. The end test
  // comes after the work so that a list of one node is still handled once.
  for (_pref *n = list->next;; n = n->next) {
    // Wanted is 0xFF, without the 0x20000 bit, so each member is checked for itself and the update
    // does not go down into its contents.
    ks_sn_primitive_update(static_cast<KtPrim *>(n->datum), session, KI_MASK_ALL_ENTITIES, 0xFF);
    if (n == list) break;
  }
  if (protect_mode())
    for (_pref *n = list->next;; n = n->next) {
      if (n->datum) static_cast<KtPrim *>(n->datum)->flags |= KI_PRIM_FLAG_PROTECTED;
      if (n == list) break;
    }
  KtPrim *instance = KiPrimitiveCreateInstance(list);
  // Freed before the null test, so a failed instance does not leak the temporary list.
  if (temporary) KiPrimitiveReferenceDestroy(list, 0);
  if (!instance) return nullptr;
  if (p->flags & KI_PRIM_FLAG_TRANSFORMED) {
    if (KtTransform t = KiPrimitiveGetTransform(p)) KiPrimitiveSetTransform(instance, t);
  }
  // The instance takes p's flags but keeps its own type. The mask drops the low four bits and bit
  // 12 of p: 0x1234 contributes 0x230. The line overwrites the other flags of the instance, so
  // flags meant for it alone must be set afterwards.
  instance->flags = (p->flags & 0xFFFFEFF0u) | (instance->flags & KI_PRIM_TYPE_MASK);
  apply_associations(r, instance);
  KiPrimitiveExpandUpdate(p, instance, 1);
  KiPrimitiveExpandUpdateProcedural(p, instance, r->owner, 0);
  if (p->flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM) instance->flags |= KI_PRIM_FLAG_NO_LOCAL_TRANSFORM;
  _pref *out = KiPrimitiveReferenceCreate(instance);
  // Without a reference node nobody would own the instance, so it is destroyed and null is
  // returned.
  if (!out) KiPrimitiveDestroy(instance);
  return out;
}

/* ---- class call-backs --------------------------------------------------------------------------- */

KtStatus primitive_destroy(_KtEntity *, void *data, KtNat32 flags) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r) return 0;
  // Cleared first because primitives held elsewhere can keep the record after the entity is gone;
  // proc_expand and ks_sn_primitive_get_entity test the owner for null.
  r->owner = nullptr;
  KtStatus s = 0;
  if (KtPrim *p = r->geometry) {
    p->flags &= ~KI_PRIM_FLAG_PROTECTED;
    s |= KiPrimitiveDestroy(p);  // its procedural destroy drops its reference
    r->geometry = nullptr;
  }
  // Returns the entity's own reference. The record is freed now if it was the last, otherwise when
  // the last procedural primitive sharing it is destroyed.
  return s | record_destroy(r, flags);
}

// Makes the record for a copied entity. Single primitives and lists are shared by count, while a
// directory is copied with its children. The geometry primitive is not carried over, so the copy
// makes its own on request. Flag 0x8 leaves out the children and the associations.
KtStatus primitive_copy(_KtEntity *, void *data, _KtEntity *copy, KtNat32 flags, void **out) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r || !out) return kSnBad;
  KtDirectory *dir = nullptr;
  // The directory comes first because its copy can fail: at this point there is no half-filled
  // record to undo.
  if (r->kind == kSnPrimDirectory && !(flags & 0x8) && r->payload.dir) {
    const KtStatus s = ks_sn_dir_copy(r->payload.dir, flags, &dir);
    if (KI_FAILED(s)) return s;
  }
  KtPrimitiveData *n = new_record();
  if (!n) {
    if (dir) ks_sn_dir_destroy(dir, kDestroyDiscard);
    return kSnNoMemory;
  }
  n->owner = copy;
  n->kind = r->kind;
  n->references = 1;
  n->flags = r->flags;
  n->update_bits = r->update_bits & 0xFFFFu;
  n->geometry_id = r->geometry_id;
  switch (r->kind) {
    case kSnPrimSingle:
      n->payload.prim = r->payload.prim;
      // Counts the new record as an extra owner, so that whichever of the two goes first leaves
      // the primitive in place.
      if (n->payload.prim) ++share_count(n->payload.prim);
      break;
    case kSnPrimList:
      n->payload.list = r->payload.list;
      if (n->payload.list && n->payload.list->next->datum) ++share_count(static_cast<KtPrim *>(n->payload.list->next->datum));
      break;
    case kSnPrimDirectory:
      n->payload.dir = dir;
      break;
    default:
      n->payload.index = r->payload.index;
      break;
  }
  if (!(flags & 0x8)) {
    n->material = r->material ? ks_sn_entity_copy(r->material, nullptr, 4) : nullptr;
    n->texture_space = r->texture_space ? ks_sn_entity_copy(r->texture_space, nullptr, 4) : nullptr;
    n->radiosity = r->radiosity ? ks_sn_entity_copy(r->radiosity, nullptr, 4) : nullptr;
  }
  if (r->transform) {
    KtTransform t = KiTransformCopy(r->transform);  // the slot holds its own reference
    KiTransformAssign(&n->transform, t);
    KiTransformDestroy(t);
  }
  *out = n;
  return 0;
}

// Asks whether an entity knows a variable without reading it: the query flag needs no value, and
// only status 0 counts as yes.
bool answers(_KtEntity *x, KtNat32 id) {
  return ks_sn_entity_get_variable(x, id | KI_ENTITY_VAR_QUERY, nullptr) == 0;
}

// The association slot an entity fills (by what it answers), or null.
_KtEntity **slot_for(KtPrimitiveData *r, _KtEntity *x) {
  if (answers(x, KI_ENTITY_VAR_MATERIAL)) return &r->material;
  if (answers(x, KI_ENTITY_VAR_TEXTURE_SPACE)) return &r->texture_space;
  if (answers(x, KI_ENTITY_VAR_RADIOSITY)) return &r->radiosity;
  return nullptr;
}

// The slot's class type, for clearing what the geometry primitive was given.
KtNat32 slot_type(const KtPrimitiveData *r, _KtEntity *const *slot) {
  return slot == &r->material ? KI_ENTITY_TYPE_MATERIAL
         : slot == &r->texture_space ? KI_ENTITY_TYPE_TEXTURE_SPACE
                                     : KI_ENTITY_TYPE_RADIOSITY_REF;
}

// Fills or empties a slot and passes the change to the geometry primitive. Without one nothing
// more is needed, as geometry_primitive applies the slots when it makes it.
void set_association(KtPrimitiveData *r, _KtEntity **slot, _KtEntity *entity) {
  // Only a replacement destroys the former entity. Emptying a slot with null leaves it alive,
  // because it is being taken out and not deleted. Setting the same entity again must not destroy
  // it either.
  if (entity && *slot && *slot != entity) ks_sn_entity_destroy(*slot, 1);
  *slot = entity;
  // The class type is passed along because a null entity does not tell which association is to be
  // cleared.
  if (r->geometry) ks_sn_primitive_apply_entity(r->geometry, slot_type(r, slot), entity);
}

KtInt32 primitive_exchange(_KtEntity *, void *data, _KtEntity *x, _KtEntity *y, KtNat32 mode) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r || !x) return 1;
  const bool directory = r->kind == kSnPrimDirectory && r->payload.dir;
  const bool primitive = sn_type_of(x) == KI_ENTITY_TYPE_PRIMITIVE;
  // Bit 0 only asks whether the exchange would be accepted and changes nothing. 0x10000 takes x
  // out, 0x20000 puts it in, and 0x100000 without either places x by y within the directory. Zero
  // means accepted; 1 and 8 are refusals.
  switch (mode & 0x130001u) {
    case 0x20001:
      if (directory && primitive) return 0;
      // A record that does not hold associations directly takes them only as reference entities.
      // Asking to add a plain material to it gives 8, while a fitting reference goes on to the
      // slot test.
      if (!(r->flags & kSnPrimHoldsDirectly) && sn_type_of(x) != KI_ENTITY_TYPE_REFERENCE) return 8;
      return slot_for(r, x) ? 0 : 1;
    case 0x10001:
      if (x == r->material || x == r->texture_space || x == r->radiosity) return 0;
      return directory && ks_sn_dir_is_child(r->payload.dir, x) ? 0 : 1;
    case 0x100001:
      return directory && primitive && (!y || sn_type_of(y) == KI_ENTITY_TYPE_PRIMITIVE) ? 0 : 1;
    case 0x10000:
      for (_KtEntity **slot : {&r->material, &r->texture_space, &r->radiosity})
        if (*slot == x) {
          set_association(r, slot, nullptr);
          return 0;
        }
      if (!directory || KI_FAILED(ks_sn_dir_remove(r->payload.dir, x))) return 1;
      // Only recorded here. The next ks_sn_primitive_update turns the bit into a contents change
      // for the geometry primitive.
      r->update_bits |= kSnPrimContentsChanged;
      return 0;
    case 0x20000:
      if (_KtEntity **slot = slot_for(r, x)) {
        set_association(r, slot, x);
        return 0;
      }
      if (!directory || KI_FAILED(ks_sn_dir_add(r->payload.dir, x, y, mode))) return 1;
      r->update_bits |= kSnPrimContentsChanged;
      return 0;
    default:
      if (!(mode & 0x20000) && (mode & 0x100000)) {
        if (mode & 0x1) return 0;
        return directory && !KI_FAILED(ks_sn_dir_add(r->payload.dir, x, y, mode)) ? 0 : 1;
      }
      return 0;
  }
}

// Adds the associations that pass the mask and flags, then the directory's children, and returns
// how many entities were listed. A negative count skips the directory and is returned as it
// stands.
KtInt32 primitive_expand(_KtEntity *entity, void *data, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (!r) return 0;
  KtInt32 count = 0;
  for (_KtEntity *e : {r->material, r->texture_space, r->radiosity})
    if (e) ks_sn_entity_expand_prepend(list, e, mask, flags, &count);
  (void)entity;
  if (r->kind == kSnPrimDirectory && r->payload.dir && count >= 0) {
    const KtInt32 n = ks_sn_dir_expand(r->payload.dir, mask, flags, list);
    if (n > 0) count += n;
  }
  return count;
}

// An empty slot is a successful read of a null pointer, so callers can tell it from a failed read.
KtStatus entity_value(_KtEntity *e, KtNat32 id, _data *value) {
  *value = ki::data_ptr(nullptr);
  if (!e) return 0;
  return ks_sn_entity_get_variable(e, id, value);
}

// Must agree with the switch in primitive_get_var. That switch answers with the record's flags by
// default, so an id added only here would return flags.
bool handled_read(KtNat32 base) {
  switch (base) {
    case kVarChildMask: case kVarBounds: case kSnPrimVarBounds: case kVarGeometry: case kSnPrimVarGeometry:
    case kSnPrimVarMaterial: case kSnPrimVarTextureSpace: case kSnPrimVarRadiosity: case kSnPrimVarPayload:
    case kSnPrimVarGeometryId: case kSnPrimVarTransform: case kSnPrimVarFlags:
      return true;
    default:
      return false;
  }
}

// Status 2 means the id is not one of this class's. The query flag is answered before the record
// and value are checked, since a query may pass no value.
KtStatus primitive_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  const KtNat32 base = id & kIdBits;
  if (!handled_read(base)) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (base) {
    // The answer depends on kind and flag: a directory gives the mask with or without the
    // associations, other kinds give the associations alone. A record that can hold nothing
    // directly answers with the pointer value 1, which is not a mask object and must not be
    // followed.
    case kVarChildMask: {
      const bool direct = r->flags & kSnPrimHoldsDirectly;
      if (r->kind == kSnPrimDirectory)
        *value = ki::data_ptr(direct ? g_prim.held_mask : g_prim.own_mask);
      else
        *value = direct ? ki::data_ptr(g_prim.association_mask) : ki::data_ptr(reinterpret_cast<void *>(1));
      return 0;
    }
    case kVarBounds: case kSnPrimVarBounds: {
      // Built in a local so that the caller's value stays untouched when there are no bounds.
      _data out = ki::data_none();
      out.type = KI_TYPE_BOUNDS;
      const KtStatus s = record_bounds(r, out.value.floats);
      if (s == 0) *value = out;
      return s;
    }
    case kVarGeometry: case kSnPrimVarGeometry:
      *value = ki::data_ptr(geometry_primitive(entity, r));
      return 0;
    case kSnPrimVarMaterial: return entity_value(r->material, KI_ENTITY_VAR_MATERIAL, value);
    case kSnPrimVarTextureSpace: return entity_value(r->texture_space, KI_ENTITY_VAR_TEXTURE_SPACE, value);
    case kSnPrimVarRadiosity: return entity_value(r->radiosity, KI_ENTITY_VAR_RADIOSITY, value);
    // The payload members share one storage, so the index read as a pointer is the primitive, list
    // or directory, or the plain shape number. The value is borrowed from the record.
    case kSnPrimVarPayload:
      *value = ki::data_ptr(reinterpret_cast<void *>(r->payload.index));
      return 0;
    case kSnPrimVarGeometryId: *value = ki::data_nat32(r->geometry_id); return 0;
    case kSnPrimVarTransform: *value = ki::data_ptr(r->transform); return 0;
    default: *value = ki::data_bits(r->flags); return 0;
  }
}

KtStatus primitive_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  const KtNat32 base = id & kIdBits;
  if (base != kSnPrimVarTransform && base != kSnPrimVarFlags && base != kSnPrimVarGeometryId) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!r || !value) return kSnBad;
  switch (base) {
    case kSnPrimVarTransform: {
      if (value->type != KI_TYPE_POINTER) return bad_type(value, KI_TYPE_POINTER, id);
      auto *t = static_cast<KtTransform>(value->value.ptr);
      if (t == r->transform) return 0;
      KtStatus s = KiTransformAssign(&r->transform, t);
      if (KI_FAILED(s)) return s;
      if (r->geometry) {
        s = KiPrimitiveSetTransform(r->geometry, r->transform);
        if (KI_FAILED(s)) return s;
        // Marked only when a geometry primitive exists; one made later takes the transform from
        // the record at creation.
        r->update_bits |= kSnPrimTransformChanged;
      }
      return 0;
    }
    case kSnPrimVarFlags: {
      if (value->type != KI_TYPE_BITFIELD) return bad_type(value, KI_TYPE_BITFIELD, id);
      const KtNat32 bits = value->value.bits;
      // The exclusive-or tells whether the disabled bit differs from the stored one. Only then is
      // the entity switched, with 1 for enabling and 0 for disabling. All the flags are stored
      // afterwards.
      if ((bits ^ r->flags) & kSnPrimDisabled) ks_sn_entity_enable(entity, (bits & kSnPrimDisabled) ? 0 : 1);
      r->flags = bits;
      return 0;
    }
    default: {
      if (value->type != KI_TYPE_NAT32) return bad_type(value, KI_TYPE_NAT32, id);
      const KtNat32 v = value->value.nat32;
      // Ids from 1 to kSnPrimLastPreDefined are reserved for pre-defined shapes. A single
      // primitive may be given id 0 but is refused id 1, while a pre-defined record is refused 0
      // and on id 1 changes its shape along with its id.
      const bool pre_defined = v >= 1 && v <= kSnPrimLastPreDefined;
      if (r->kind == kSnPrimPreDefined) {
        if (!pre_defined) return kSnBad;
        r->payload.index = v;
      } else if (pre_defined) {
        return kSnBad;
      }
      r->geometry_id = v;
      return 0;
    }
  }
}

KtStatus primitive_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if ((id & kIdBits) != kActionEnable) return 2;
  const KtNat32 bits = args ? static_cast<KtNat32>(args[0]) : 0;
  // A query, or bit 0x2 in the argument, succeeds without changing anything. Otherwise bit 0x1
  // enables and its absence disables, so a call without arguments disables.
  if ((id & KI_ENTITY_VAR_QUERY) || (bits & 0x2)) return 0;
  if (id & KI_ENTITY_VAR_OWNER_ACCESS) return 2;
  if (!r) return kSnBad;
  if (bits & 0x1)
    r->flags &= ~kSnPrimDisabled;
  else
    r->flags |= kSnPrimDisabled;
  r->update_bits |= kSnPrimContentsChanged;
  return 0;
}

KtStatus primitive_debug(void *data, KtNat32 flags) {
  auto *r = static_cast<KtPrimitiveData *>(data);
  if (r && (flags & 0x3000000u))
    ks_sn_session_output_message(nullptr, "Geom-Id: %u, Data: 0x%p\n", r->geometry_id,
                                 reinterpret_cast<void *>(r->payload.index));
  return 0;
}

// Updates each member of a circular list, from first to last, and combines their statuses with a
// bitwise or. A null list counts as nothing to do.
KtStatus update_list(_pref *list, _KtEntity *context, _KtMask mask, KtNat32 wanted) {
  if (!list) return 0;
  KtStatus s = 0;
  for (_pref *n = list->next;; n = n->next) {
    s |= ks_sn_primitive_update(static_cast<KtPrim *>(n->datum), context, mask, wanted);
    if (n == list) break;
  }
  return s;
}

}  // namespace

/* ---- the unit --------------------------------------------------------------------------------- */

KtStatus ks_sn_prim_initialise(void) {
  if (g_prim.initialised) return kSnBad;
  g_prim = PrimContext{};
  const KtSnSlot slots[] = {
      {KI_ENTITY_CB_DESTROY, ki::as_func(primitive_destroy)}, {KI_ENTITY_CB_COPY, ki::as_func(primitive_copy)},
      {KI_ENTITY_CB_EXCHANGE, ki::as_func(primitive_exchange)}, {KI_ENTITY_CB_EXPAND, ki::as_func(primitive_expand)},
      {KI_ENTITY_CB_SET_VAR, ki::as_func(primitive_set_var)}, {KI_ENTITY_CB_GET_VAR, ki::as_func(primitive_get_var)},
      {KI_ENTITY_CB_ACTION, ki::as_func(primitive_action)}, {KI_ENTITY_CB_DEBUG, ki::as_func(primitive_debug)},
      {KI_ENTITY_CB_SAVE, ki::as_func(sn_primitive_save)}, {KI_ENTITY_CB_RESTORE, ki::as_func(sn_primitive_restore)}};
  // The class also supplies the free list for the records, so new_record depends on this call
  // having succeeded.
  KtEntityClass *c = ks_sn_class_register("primitive", KI_ENTITY_TYPE_PRIMITIVE, kPrimitiveTag, slots, kDataListId,
                                          sizeof(KtPrimitiveData), &g_prim.records);
  if (!c) return kSnNoMemory;
  _data v = ki::data_bits(kClassHasGeometry);
  ks_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &v);
  g_prim.entity_class = c;
  g_prim.procedural = KiProceduralClassCreate();
  const KtNat32 own[] = {KI_ENTITY_TYPE_PRIMITIVE};
  const KtNat32 associations[] = {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_TEXTURE_SPACE, KI_ENTITY_TYPE_DECAL,
                                  KI_ENTITY_TYPE_RADIOSITY_REF};
  const KtNat32 held[] = {KI_ENTITY_TYPE_MATERIAL, KI_ENTITY_TYPE_PRIMITIVE, KI_ENTITY_TYPE_TEXTURE_SPACE,
                          KI_ENTITY_TYPE_DECAL, KI_ENTITY_TYPE_RADIOSITY_REF};
  g_prim.own_mask = ks_sn_mask_operation(nullptr, 1, 1, own);
  g_prim.association_mask = ks_sn_mask_operation(nullptr, 1, 4, associations);
  g_prim.held_mask = ks_sn_mask_operation(nullptr, 1, 5, held);
  // From here on each failure undoes the steps before it in reverse order and resets the context,
  // so initialisation can be tried again.
  if (!g_prim.procedural || !g_prim.own_mask || !g_prim.association_mask || !g_prim.held_mask) {
    KiProceduralClassDestroy(g_prim.procedural);
    ks_sn_entity_class_destroy(c);
    g_prim = PrimContext{};
    return kSnNoMemory;
  }
  const KtStatus assoc = ks_sn_prim_assoc_initialise();
  if (KI_FAILED(assoc)) {
    KiProceduralClassDestroy(g_prim.procedural);
    ks_sn_entity_class_destroy(c);
    g_prim = PrimContext{};
    return assoc;
  }
  const KtStatus shapes = ks_sn_predefined_initialise();
  if (KI_FAILED(shapes)) {
    ks_sn_prim_assoc_terminate();
    KiProceduralClassDestroy(g_prim.procedural);
    ks_sn_entity_class_destroy(c);
    g_prim = PrimContext{};
    return shapes;
  }
  // Set only after everything above has succeeded; until then new_record and
  // ks_sn_primitive_record_new refuse to make records.
  g_prim.initialised = true;
  KiProceduralClassSetName(g_prim.procedural, "Primitive Entity Class");
  KiProceduralClassSetCallBack(g_prim.procedural, KI_PROC_CB_DESTROY, ki::as_func(proc_destroy));
  KiProceduralClassSetCallBack(g_prim.procedural, KI_PROC_CB_EXPAND, ki::as_func(proc_expand));
  KiProceduralClassSetCallBack(g_prim.procedural, KI_PROC_CB_COPY, ki::as_func(proc_copy));
  KiProceduralClassSetCallBack(g_prim.procedural, KI_PROC_CB_DEBUG, ki::as_func(proc_debug));
  return 0;
}

KtStatus ks_sn_prim_update(void) { return g_prim.initialised ? 0 : kSnBad; }

KtStatus ks_sn_prim_purge(void) {
  if (!g_prim.initialised) return kSnBad;
  KiFreeListPurge(g_prim.records);
  return 0;
}

KtStatus ks_sn_prim_terminate(void) {
  if (!g_prim.initialised) return kSnBad;
  // Entities still alive go with the tree, after this unit: their geometry
  // primitives go now, before their procedural class; the records stay with their
  // entities, and the class with its record list goes with the tree's classes.
  std::vector<KtPrimitiveData *> held(g_prim.live.begin(), g_prim.live.end());
  for (KtPrimitiveData *r : held)
    if (KtPrim *p = r->geometry) {
      p->flags &= ~KI_PRIM_FLAG_PROTECTED;
      KiPrimitiveDestroy(p);
      r->geometry = nullptr;
    }
  KiProceduralClassDestroy(g_prim.procedural);
  // With the class gone, ks_sn_primitive_record_of returns null for any primitive instead of
  // comparing with a destroyed class.
  g_prim.procedural = nullptr;
  ks_sn_predefined_terminate();
  ks_sn_prim_assoc_terminate();
  g_prim.initialised = false;
  return 0;
}

/* ---- entities ---------------------------------------------------------------------------------- */

KtPrimitiveData *ks_sn_primitive_record_new(KtNat32 kind, _KtEntity *owner) {
  // Kinds are accepted as a range with pre-defined lowest and directory highest, so a new kind
  // must lie between them or this test must change.
  if (!g_prim.initialised || kind < kSnPrimPreDefined || kind > kSnPrimDirectory) return nullptr;
  KtDirectory *dir = nullptr;
  // The directory is made with the mask {10}, so it is meant for primitive children only; the
  // associations live in their own slots.
  if (kind == kSnPrimDirectory && !(dir = ks_sn_dir_create(0, g_prim.own_mask))) return nullptr;
  KtPrimitiveData *r = new_record();
  if (!r) {
    if (dir) ks_sn_dir_destroy(dir, kDestroyDiscard);
    return nullptr;
  }
  r->kind = kind;
  r->references = 1;
  r->owner = owner;
  r->payload.dir = dir;
  return r;
}

KtStatus ks_sn_primitive_record_discard(KtPrimitiveData *record) { return record_destroy(record, kDestroyDiscard); }

// The payload depends on the kind: a primitive, a primitive list, a list of child entities, or a
// shape number cast to a pointer. On success the entity takes over a primitive or list. On failure
// null is returned and the payload stays with the caller.
_KtEntity *ks_sn_primitive_create(const char *name, KtNat32 kind, void *payload) {
  KtPrimitiveData *r = ks_sn_primitive_record_new(kind, nullptr);
  if (!r) return nullptr;
  KtDirectory *dir = kind == kSnPrimDirectory ? r->payload.dir : nullptr;
  if (!dir) r->payload.index = reinterpret_cast<uintptr_t>(payload);
  // A pre-defined shape uses its number as its id: payload 3 gives index 3 and geometry id 3.
  if (kind == kSnPrimPreDefined) r->geometry_id = static_cast<KtNat32>(r->payload.index);
  _KtEntity *e = ks_sn_entity_create(name, g_prim.entity_class, r);
  if (!e) {
    if (dir) ks_sn_dir_destroy(dir, kDestroyDiscard);
    // Also clears the pointer to the directory destroyed just above, so record_destroy finds no
    // payload to release.
    r->payload.index = 0;  // the caller keeps its payload
    record_destroy(r, kDestroyDiscard);
    return nullptr;
  }
  r->owner = e;
  if (kind == kSnPrimDirectory) {
    auto *list = static_cast<KtEntityRef *>(payload);
    // Children are moved in only once the entity exists, because the exchange needs it as the new
    // parent. The reference list itself is used up here.
    for (KtEntityRef *n = list; n; n = n->next) ks_sn_entity_exchange(n->entity, e, nullptr, 0x30000);
    ks_sn_entity_ref_destroy(list);
  }
  return e;
}

// Finds the record behind a primitive, or null for one that is not procedural or belongs to
// another procedural class. The class test must come before the data is read, since other classes
// keep other data there. Both properties deliver the address of a pointer, hence the double
// indirection.
KtPrimitiveData *ks_sn_primitive_record_of(KtPrim *prim) {
  if (!prim || !g_prim.procedural || (prim->flags & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_PROCEDURAL) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PROCCLASS, &v)) || !v.value.ptr ||
      *static_cast<KtProceduralClass **>(v.value.ptr) != g_prim.procedural)
    return nullptr;
  v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PROCDATA, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtPrimitiveData **>(v.value.ptr);
}

// Gathers what has changed since the last update, invalidates the primitive for the wanted changes
// and, if wanted has 0x20000, goes on into groups, instances and the record's own primitives.
KtStatus ks_sn_primitive_update(KtPrim *prim, _KtEntity *context, _KtMask mask, KtNat32 wanted) {
  if (!prim) return 0;
  KtNat32 changes = 0;
  KtPrimitiveData *r = ks_sn_primitive_record_of(prim);
  if (r) {
    // Without a geometry primitive there is nothing to invalidate, and the update bits stay set
    // for a later call.
    if (!r->geometry) return 0;
    // A copy shares the record, so the work is done on the primitive the entity itself holds.
    prim = r->geometry;
    if (r->update_bits & kSnPrimTransformChanged) changes |= kSnChangeTransform;
    if (r->update_bits & kSnPrimContentsChanged) changes |= kSnChangeContents;
    r->update_bits &= ~(kSnPrimTransformChanged | kSnPrimContentsChanged);
  }
  // Without a context the associations take the session of the session view being updated.
  ks_sn_prim_assoc_update(prim, context, mask, &changes);
  KtStatus result = 0;
  // Only the low 16 bits name changes; higher bits of wanted, such as 0x20000, steer the walk and
  // must not cause an invalidation.
  if (changes & wanted & 0xFFFFu) {
    ks_sn_primitive_invalidate(prim, changes & wanted);
    if (r && r->owner) {
      _KtEntity *parent = r->owner->parent;
      if (parent && sn_type_of(parent) == KI_ENTITY_TYPE_PRIMITIVE) {
        auto *pr = static_cast<KtPrimitiveData *>(parent->item->data);
        // Passes the news to the directory entity above, whose own call can do the same for its
        // parent. Only contents changes are wanted there, so this call does not go back down into
        // the children.
        if (pr && pr->geometry) ks_sn_primitive_update(pr->geometry, nullptr, KI_MASK_ALL_ENTITIES, kSnChangeContents);
      }
    }
    result = kSnNothingChanged;  // 0x08000000: something changed
  }
  if (!(wanted & 0x20000)) return result;
  const KtPrimFlag type = prim->flags & KI_PRIM_TYPE_MASK;
  if (type == KI_PRIM_TYPE_GROUP || type == KI_PRIM_TYPE_INSTANCE) {
    _data v = ki::data_none();
    if (KI_FAILED(KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &v)) || !v.value.ptr) return 0;
    return update_list(*static_cast<_pref **>(v.value.ptr), context, mask, wanted);
  }
  if (!r) return 0;
  switch (r->kind) {
    case kSnPrimSingle: return ks_sn_primitive_update(r->payload.prim, context, mask, wanted);
    case kSnPrimList: return update_list(r->payload.list, context, mask, wanted);
    default: return 0;
  }
}

/* ---- associations of geometry primitives ---------------------------------------------------------- */

_KtEntity *ks_sn_primitive_get_entity(KtPrim *prim, KtNat32 type) {
  KtPrimitiveData *r = ks_sn_primitive_record_of(prim);
  if (!r) return type == 0 || type == KI_ENTITY_TYPE_LIGHT ? ks_sn_light_prim_get_light(prim)
                                                           : ks_sn_primitive_get_slot_entity(prim, type);
  switch (type) {
    case 0: case KI_ENTITY_TYPE_PRIMITIVE: return r->owner;
    case KI_ENTITY_TYPE_MATERIAL: case KI_ENTITY_TYPE_DECAL: return r->material;
    case KI_ENTITY_TYPE_TEXTURE_SPACE: return r->texture_space;
    case KI_ENTITY_TYPE_RADIOSITY_REF: return r->radiosity;
    default: return r->owner ? ks_sn_entity_get_ancestor(r->owner, type) : nullptr;
  }
}

KtStatus ks_sn_primitive_remove_props(KtPrim *prim, const KtNat32 *codes) {
  constexpr KtNat32 kMostCodes = 20;
  KtNat32 count = 0;
  while (codes && codes[count] && count <= kMostCodes) ++count;
  // Codes end with a zero, and 1 to 20 of them are accepted. A longer list is refused as a whole
  // and not cut short.
  if (!prim || count == 0 || count > kMostCodes) return kSnBad;
  KtContents *contents = KiContentsSubtract(KiPrimitiveGetContents(prim), count, codes);
  if (contents) KiPrimitiveSetContents(prim, contents);
  return 0;
}

// Returns the material's converted name in a new block from KiAllocate, which the caller then
// owns. A null primitive succeeds with a null name, but a primitive without a material is an
// error.
KtStatus ks_sn_primitive_get_material_name_from_entity(KtPrim *prim, void *, char **name) {
  constexpr KtNat32 kNameBlock = 256;
  if (!name) return kSnBad;
  *name = nullptr;
  if (!prim) return 0;
  _KtEntity *material = ks_sn_primitive_get_entity(prim, KI_ENTITY_TYPE_MATERIAL);
  if (!material) return kSnBad;
  std::unique_ptr<char[]> stored(new (std::nothrow) char[kSnNameSize]()), plain(new (std::nothrow) char[kSnNameSize]());
  if (!stored || !plain) return kSnNoMemory;
  KtStatus s = ks_sn_entity_get_name(material, stored.get());
  if (KI_FAILED(s)) return s;
  s = ks_sn_string_convert(plain.get(), 2, stored.get(), 4);
  if (KI_FAILED(s)) return s;
  auto *block = static_cast<char *>(KiAllocate(kNameBlock));
  if (!block) return kSnNoMemory;
  // strncpy writes no terminator when the source fills the space, so the last byte is set
  // beforehand and only 255 are copied. A name of 300 bytes comes back as its first 255.
  block[kNameBlock - 1] = 0;
  std::strncpy(block, plain.get(), kNameBlock - 1);
  *name = block;
  return 0;
}
