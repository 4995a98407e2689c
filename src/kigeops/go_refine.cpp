// Meshing refinements: reference-counted records of the criteria a primitive is
// meshed under (pre-split, diagonal swaps, refinement to a polygon count or an edge
// length, the meshing call-backs), the primitive property that names a primitive's
// refinement, the module's and the client's defaults, and the working refinement:
// the primitive's criteria over the default's, merged before each triangulation.

#include <cstdio>

#include "go_internal.h"

namespace {

using namespace go;

constexpr KtNat32 kProperty = KI_PRIM_PROPERTY_MESHING_REFINEMENT;
// Criteria are numbered 0 to 7 and each owns one bit of a record's flags to say it has been set,
// so raising this count also means widening the 0xFF mask in ks_go_meshref_merge.
constexpr KtNat32 kCriteria = 8;
constexpr KtDouble kShortestEdge = 1e-6;

// Checked before every shift by a caller's number: 7 gives bit 0x80, while 8 is refused and so
// never reaches the flags above the low byte.
inline bool known(KtNat32 criterion) { return criterion < kCriteria; }
inline KtNat32 set_bit(KtNat32 criterion) { return 1u << criterion; }

// Takes a record from the free list and copies every field of the source, then corrects the ones
// that must not be shared: the new record is alive and has exactly one reference, owned by the
// caller. Null comes back when the module has no free list or the list can't supply a record.
KtMeshingRefinement *allocate(const KtMeshingRefinement &from) {
  GoVars *v = ks_go_vars();
  if (!v || !v->refinement_records) return nullptr;
  auto *r = static_cast<KtMeshingRefinement *>(KiFreeListAllocate(v->refinement_records));
  if (!r) return nullptr;
  *r = from;
  // The source may already be marked destroyed while a primitive still holds it; its copy has to
  // start alive or its owner could never destroy it.
  r->flags &= ~kDestroyed;
  r->refs = 1;
  // The struct copy duplicated the call-back pointer without counting it. Each record gives back
  // one reference in ks_go_meshref_delete, so each must own one.
  if (r->callbacks) ++r->callbacks->refs;
  return r;
}

// Accepts null so that callers can pass "no refinement" through the same path as a real record.
KtStatus hold(KtMeshingRefinement *r) {
  if (r) ++r->refs;
  return 0;
}

const char *swap_name(KtEnum mode) {
  switch (mode) {
    case KI_EDGE_SWAP_NONE: return "KI_EDGE_SWAP_NONE";
    case KI_EDGE_SWAP_ALL: return "KI_EDGE_SWAP_ALL";
    case KI_EDGE_SWAP_NEW: return "KI_EDGE_SWAP_NEW";
    default: return "INVALID";
  }
}

/* ---- the primitive property -------------------------------------------------------------------------------- */

// What a primitive without the property reads: no refinement. Nothing writes through it.
KtMeshingRefinement *g_none = nullptr;

// Finds the property's slot inside the contents block handed to a call-back; a negative offset
// means these contents don't carry the property.
KtMeshingRefinement **slot_in(KtPrim *prim, void *block) {
  if (!prim || !block) return nullptr;
  const KtInt32 at = KiContentsFindOffset(prim->contents, kProperty);
  return at < 0 ? nullptr : reinterpret_cast<KtMeshingRefinement **>(static_cast<char *>(block) + at);
}

// The primitive's own storage of the property; null when its contents lack it.
KtMeshingRefinement **own_slot(KtPrim *prim) {
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  auto **slot = static_cast<KtMeshingRefinement **>(v.value.ptr);
  // The default call-back answers with the address of g_none, so this compares addresses, not
  // values: a slot of the primitive's own that holds null is still returned and can be written.
  return slot == &g_none ? nullptr : slot;
}

// Starts the slot at null, because set_on and property_destroy both read it and would treat
// leftover bytes as a held record.
KtStatus property_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (KtMeshingRefinement **slot = slot_in(prim, block)) *slot = nullptr;
  return 0;
}

KtStatus property_destroy(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtMeshingRefinement **slot = slot_in(prim, block);
  if (!slot) return 0;
  KtMeshingRefinement *held = *slot;
  *slot = nullptr;
  return held ? ks_go_meshref_delete(held) : 0;
}

KtStatus property_default(KtPrim *, _data *value) {
  if (!value) return kBad;
  *value = ki::data_ptr(&g_none);
  return 0;
}

// Source and target share one record rather than getting a duplicate: with one reference before
// the copy it has two after, and property_destroy gives back one for each primitive.
KtStatus property_copy(KtPrim *source, KtPrim *target) {
  KtMeshingRefinement **to = own_slot(target);
  if (!to) return 0;
  KtMeshingRefinement **from = own_slot(source);
  KtMeshingRefinement *held = from ? *from : nullptr;
  hold(held);
  *to = held;
  return 0;
}

KtStatus property_debug(KtPrim *prim, void *block, KtNat32, KtNat32) {
  KtMeshingRefinement **slot = slot_in(prim, block);
  return slot && *slot ? KiMeshingRefinementDebug(*slot) : 0;
}

struct CallBack {
  KtNat32 kind;
  KtFunc function;
};
// Used both to install the call-backs and, with null functions, to withdraw them, so an entry
// added here is covered at both ends.
const CallBack kCallBacks[] = {
    {KI_PROPERTY_CB_CREATE, ki::as_func(property_create)},   {KI_PROPERTY_CB_DESTROY, ki::as_func(property_destroy)},
    {KI_PROPERTY_CB_DEFAULT, ki::as_func(property_default)}, {KI_PROPERTY_CB_COPY, ki::as_func(property_copy)},
    {KI_PROPERTY_CB_DEBUG, ki::as_func(property_debug)},
};

// Declared once per process: a later start finds it declared and puts its call-backs
// in place again. Without the geometry module there are no primitives to carry it.
KtStatus declare_property(void) {
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) != 0) return 0;
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  if (KiPropertyEnquire(kProperty, &declared, &type, &count, &size) != 0) {
    char name[64];
    std::snprintf(name, sizeof name, "kigeops:%s:%d", "meshing_refinement", static_cast<int>(kProperty));
    // The rest of the code addresses the property by the constant kProperty, so a declaration that
    // yields another number counts as failure.
    if (KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) != kProperty) return KI_STATUS_ERROR | KI_STATUS_FAIL;
  }
  KtStatus s = 0;
  for (const CallBack &cb : kCallBacks) s |= KiPropertySetCallBack(kProperty, cb.kind, cb.function);
  return KI_FAILED(s) ? (KI_STATUS_ERROR | KI_STATUS_FAIL) : 0;
}

// Primitives may outlive the module: their values are left alone from then on.
void withdraw_property(void) {
  for (const CallBack &cb : kCallBacks) KiPropertySetCallBack(kProperty, cb.kind, nullptr);
}

// Replaces the primitive's refinement and moves the references with it. If A and B each have one
// reference and A is on the primitive, setting B leaves B with two and returns A to the free list.
// A null r clears the refinement.
KtStatus set_on(KtPrim *prim, KtMeshingRefinement *r) {
  _data v = ki::data_none();
  KtStatus s = KiPrimitiveGetProperty(prim, kProperty, &v);
  if (KI_FAILED(s)) return s;
  // The old pointer is read out before the set, since the slot it lives in is about to change.
  KtMeshingRefinement *old = v.value.ptr ? *static_cast<KtMeshingRefinement **>(v.value.ptr) : nullptr;
  if (old == r) return 0;
  hold(r);
  KtMeshingRefinement *value = r;
  // The property's value is a pointer to the stored pointer, so the address of a local is passed,
  // not the record itself.
  _data nv = ki::data_ptr(&value);
  s = KiPrimitiveSetProperty(prim, kProperty, &nv);
  if (KI_FAILED(s)) {
    // Gives back the reference taken just above, since the property did not accept the record.
    ks_go_meshref_delete(r);
    return s;
  }
  return ks_go_meshref_delete(old);
}

KtNat32 type_of(KtPrim *prim) { return KiPrimitiveGetFlags(prim) & KI_PRIM_TYPE_MASK; }

// The client's default, when there is one, replaces the module's as a whole; the two are never
// merged with each other.
KtMeshingRefinement *base(const GoVars &v) {
  auto *client = static_cast<KtMeshingRefinement *>(v.client_refinement.load(std::memory_order_relaxed));
  return client ? client : v.module_refinement;
}

}  // namespace

/* ---- records ---------------------------------------------------------------------------------------------------- */

KtStatus ks_go_meshref_delete(KtMeshingRefinement *refinement) {
  if (!refinement) return 0;
  // Only the last holder gets past this point; the others just lower the count.
  if (--refinement->refs > 0) return 0;
  GoVars *v = ks_go_vars();
  KtStatus s = ks_go_callbacks_delete(refinement->callbacks);
  refinement->callbacks = nullptr;
  return s | (v && v->refinement_records ? KiFreeListDeallocate(v->refinement_records, refinement) : kBad);
}

KI_API KtMeshingRefinement *KiMeshingRefinementCreate(void) {
  GoVars *v = ks_go_vars();
  return v && v->refinements_up ? allocate(v->refinement_template) : nullptr;
}

KI_API KtMeshingRefinement *KiMeshingRefinementCopy(KtMeshingRefinement *refinement) {
  return refinement ? allocate(*refinement) : nullptr;
}

// Gives up the creator's reference only. A refinement set on two polygons has three references;
// this leaves two and marks it destroyed, so a second call is refused while the polygons keep
// using it, and the record is freed when the last of them lets go.
KI_API KtStatus KiMeshingRefinementDestroy(KtMeshingRefinement *refinement) {
  if (!refinement || (refinement->flags & kDestroyed)) return kBad;
  // Marked before the release, because the release may hand the record back to the free list.
  refinement->flags |= kDestroyed;
  return ks_go_meshref_delete(refinement);
}

// Stores a value after checking its type, and marks the criterion as set only once that has
// succeeded, so a value of the wrong type changes nothing.
KI_API KtStatus KiMeshingRefinementSetCriterion(KtMeshingRefinement *r, KtNat32 criterion, _data *value) {
  if (!r || !value || !known(criterion)) return kBad;
  const KtDataValue &x = value->value;
  auto enumeration = [&](KtEnum *field) -> KtStatus {
    // One limit serves the swap mode, the method and the orientation: 0, 1 and 2 are accepted.
    if (value->type != KI_TYPE_ENUM || x.enumeration > 2) return kBad;
    *field = x.enumeration;
    return 0;
  };
  auto boolean = [&](KtNat32 bit) -> KtStatus {
    if (value->type != KI_TYPE_BOOLEAN) return kBad;
    // The value has its own bit, apart from the bit that says the criterion is set. That lets a
    // refinement state "false" explicitly and override a default of true.
    r->flags = x.boolean ? (r->flags | bit) : (r->flags & ~bit);
    return 0;
  };
  KtStatus s = 0;
  switch (criterion) {
    case KI_MESHREF_TARGET_POLYGONS:
      if (value->type != KI_TYPE_NAT32) return kBad;
      r->target = x.nat32;
      break;
    case KI_MESHREF_MAX_EDGE_LENGTH:
      if (value->type != KI_TYPE_DOUBLE) return kBad;
      // Written as a negated comparison so that NaN is refused too, along with zero, negative
      // lengths and exactly 1e-6.
      if (!(x.dbl > kShortestEdge)) {
        // A warning: the value is refused and the refinement keeps its length.
        ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOPS_EDGE_LENGTH, kModule, x.dbl);
        return kBad;
      }
      r->max_edge = x.dbl;
      break;
    case KI_MESHREF_PRE_SPLIT: s = boolean(kPreSplitBit); break;
    case KI_MESHREF_EDGE_SWAP: s = enumeration(&r->swap_mode); break;
    case KI_MESHREF_METHOD: s = enumeration(&r->method); break;
    case KI_MESHREF_ORIENTATION: s = enumeration(&r->orientation); break;
    case KI_MESHREF_CALLBACKS:
      if (value->type != KI_TYPE_POINTER) return kBad;
      s = ks_go_callbacks_assign(&r->callbacks, static_cast<KtMeshingCallBacks *>(x.ptr));
      break;
    case KI_MESHREF_RENUMBER: s = boolean(kRenumberBit); break;
    default: return kBad;
  }
  if (s) return s;
  r->flags |= set_bit(criterion);
  return 0;
}

// Returns the stored value whether or not the criterion is set; KiMeshingRefinementCriterionState
// tells the two cases apart.
KI_API KtStatus KiMeshingRefinementGetCriterion(KtMeshingRefinement *r, KtNat32 criterion, _data *value) {
  if (!r || !value || !known(criterion)) return kBad;
  _data d = ki::data_none();
  switch (criterion) {
    case KI_MESHREF_TARGET_POLYGONS: d = ki::data_nat32(r->target); break;
    case KI_MESHREF_MAX_EDGE_LENGTH: d = ki::data_double(r->max_edge); break;
    case KI_MESHREF_PRE_SPLIT: d = ki::data_bool(r->flags & kPreSplitBit); break;
    case KI_MESHREF_EDGE_SWAP: d.type = KI_TYPE_ENUM; d.value.enumeration = r->swap_mode; break;
    case KI_MESHREF_CALLBACKS: d = ki::data_ptr(r->callbacks); break;
    case KI_MESHREF_METHOD: d.type = KI_TYPE_ENUM; d.value.enumeration = r->method; break;
    case KI_MESHREF_RENUMBER: d = ki::data_bool(r->flags & kRenumberBit); break;
    case KI_MESHREF_ORIENTATION: d.type = KI_TYPE_ENUM; d.value.enumeration = r->orientation; break;
  }
  return ki::answer(value, d);
}

// Clears only the mark. The value stays in its field and can still be read, but a merge will take
// this criterion from the default.
KI_API KtStatus KiMeshingRefinementUnSetCriterion(KtMeshingRefinement *r, KtNat32 criterion) {
  if (!r || !known(criterion)) return kBad;
  r->flags &= ~set_bit(criterion);
  return 0;
}

// Answers 1 for set, 2 for not set and 0 for a null record or an unknown criterion, so the result
// can't be used as a plain boolean.
KI_API KtNat32 KiMeshingRefinementCriterionState(KtMeshingRefinement *r, KtNat32 criterion) {
  if (!r || !known(criterion)) return 0;
  return (r->flags & set_bit(criterion)) ? 1 : 2;
}

KI_API KtStatus KiMeshingRefinementDebug(KtMeshingRefinement *r) {
  if (!r) return kBad;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_GEOPS_REFINEMENT, kModule, static_cast<const void *>(r), r->flags,
                 static_cast<KtNat32>(r->refs), r->target, r->max_edge, 0.0, swap_name(r->swap_mode),
                 (r->flags & kDestroyed) ? "Dead" : "Alive");
  return 0;
}

/* ---- primitives ---------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveSetMeshingRefinement(KtPrim *prim, KtMeshingRefinement *refinement) {
  GoVars *v = ks_go_vars();
  if (!prim || !v || !v->refinements_up) return kBad;
  const KtNat32 type = type_of(prim);
  if (type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH) {
    const KtStatus s = set_on(prim, refinement);
    if (KI_FAILED(s)) return s;
    // Stays raised until the next start, even if the refinement is later cleared. While it is
    // down, merging skips the property lookup.
    v->refinement_in_use = true;
    return 0;
  }
  if (type != KI_PRIM_TYPE_GROUP) return kBad;
  _data pv = ki::data_none();
  const KtStatus st = KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_PREFS, &pv);
  if (KI_FAILED(st)) return st;
  _pref *ring = pv.value.ptr ? *static_cast<_pref **>(pv.value.ptr) : nullptr;
  if (!ring) return kBad;
  _pref *node = ring;
  do {
    // The list is circular and the stored node is visited last: stepping first and stopping on
    // that node visits each one once, including when the ring has a single node.
    node = node->next;
    if (auto *member = static_cast<KtPrim *>(node->datum)) {
      const KtNat32 t = type_of(member);
      // Members must be polygons or meshes themselves; a nested group is refused, not walked.
      const KtStatus m = t == KI_PRIM_TYPE_POLYGON || t == KI_PRIM_TYPE_MESH ? set_on(member, refinement) : kBad;
      if (KI_FAILED(m)) return m;
    }
  } while (node != ring);
  v->refinement_in_use = true;
  return 0;
}

// The pointer is lent without a new reference, so a caller must not destroy it on the strength of
// this call. Null means either no refinement or a failed lookup.
KI_API KtMeshingRefinement *KiPrimitiveGetMeshingRefinement(KtPrim *prim) {
  if (!prim) return nullptr;
  _data v = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(prim, kProperty, &v)) || !v.value.ptr) return nullptr;
  return *static_cast<KtMeshingRefinement **>(v.value.ptr);
}

/* ---- defaults and the working refinement ---------------------------------------------------------------------------- */

KtStatus ks_go_meshref_set_default(KtMeshingRefinement *refinement) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  auto *old = static_cast<KtMeshingRefinement *>(v->client_refinement.load(std::memory_order_relaxed));
  if (old == refinement) return 0;
  // The default holds its own reference, so the client may destroy its refinement straight after
  // setting it. Passing null goes back to the module's default.
  hold(refinement);
  v->client_refinement.store(refinement, std::memory_order_relaxed);
  return ks_go_meshref_delete(old);
}

// Fills the one working record, which the hooks below then read, so it must run for a primitive
// before that primitive is triangulated. Fields are assigned singly, not by struct copy, to keep
// the working record's own reference count and its counted hold on the call-backs.
KtStatus ks_go_meshref_merge(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim || !v || !v->working) return kBad;
  KtMeshingRefinement *b = base(*v), *w = v->working;
  KtMeshingRefinement *own = v->refinement_in_use ? KiPrimitiveGetMeshingRefinement(prim) : nullptr;
  if (!own || own == b) {
    // A client default may be marked destroyed and still be held here; the mark must not pass to
    // the working record.
    w->flags = b->flags & ~kDestroyed;
    w->target = b->target;
    w->max_edge = b->max_edge;
    w->swap_mode = b->swap_mode;
    w->orientation = b->orientation;
    w->method = b->method;
    return ks_go_callbacks_assign(&w->callbacks, b->callbacks);
  }
  // Chooses per criterion: the primitive's record if it has set that one, otherwise the default. A
  // primitive that sets only an edge length still gets its polygon target from the default.
  auto from = [&](KtNat32 criterion) { return (own->flags & set_bit(criterion)) ? own : b; };
  // A criterion counts as set if either record set it: 0x02 from the primitive and 0x08 from the
  // default give 0x0A. The mask keeps just these marks.
  KtNat32 flags = (own->flags | b->flags) & 0xFFu;
  // The boolean values follow the chosen record. Joining both records' bits would let a default of
  // true beat a primitive's explicit false.
  flags |= from(KI_MESHREF_PRE_SPLIT)->flags & kPreSplitBit;
  flags |= from(KI_MESHREF_RENUMBER)->flags & kRenumberBit;
  w->flags = flags;
  w->target = from(KI_MESHREF_TARGET_POLYGONS)->target;
  w->max_edge = from(KI_MESHREF_MAX_EDGE_LENGTH)->max_edge;
  w->swap_mode = from(KI_MESHREF_EDGE_SWAP)->swap_mode;
  w->orientation = from(KI_MESHREF_ORIENTATION)->orientation;
  w->method = from(KI_MESHREF_METHOD)->method;
  return ks_go_callbacks_assign(&w->callbacks, from(KI_MESHREF_CALLBACKS)->callbacks);
}

namespace {
const KtMeshingCallBacks *working_callbacks() {
  GoVars *v = ks_go_vars();
  return v && v->working ? v->working->callbacks : nullptr;
}
}  // namespace

// Each hook falls back by itself, so a set of call-backs may fill in some functions and leave the
// others null to get the standard ones.
KtMeshingBridgeFunc ks_go_bridge_hook(void) {
  const KtMeshingCallBacks *c = working_callbacks();
  return c && c->bridge ? c->bridge : KiMeshingInsertBridge;
}
KtMeshingSplitFunc ks_go_split_hook(void) {
  const KtMeshingCallBacks *c = working_callbacks();
  return c && c->split ? c->split : KiMeshingEdgeSplit;
}
KtMeshingSwapFunc ks_go_swap_hook(void) {
  const KtMeshingCallBacks *c = working_callbacks();
  return c && c->swap ? c->swap : KiMeshingEdgeSwap;
}
KtMeshingTriPropertiesFunc ks_go_triangle_hook(void) {
  const KtMeshingCallBacks *c = working_callbacks();
  return c && c->triangle ? c->triangle : KiMeshingTriProperties;
}

/* ---- start and stop ---------------------------------------------------------------------------------------------------- */

KtStatus ks_go_meshref_initialise(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  // A second start without a stop is refused; it would overwrite the free list and records still
  // in use.
  if (v->refinements_up) return kBad;
  v->refinement_records = KiFreeListCreate(KI_FREELIST_GEOPS_REFINEMENTS, sizeof(KtMeshingRefinement));
  if (!v->refinement_records) return kNoMemory;
  v->refinement_template = {kRenumberBit, 1, 0, 1.0, KI_EDGE_SWAP_NONE, 0, nullptr, KI_MESHREF_METHOD_NONE};
  KtStatus s = declare_property();
  // Raised even if a later step fails, because ks_go_meshref_terminate refuses to run without it
  // and would leave the free list behind.
  v->refinements_up = true;
  v->module_refinement = allocate(v->refinement_template);
  // Separate from the module's default because every merge overwrites it, while the default has to
  // stay as it was set.
  v->working = allocate(v->refinement_template);
  if (!v->module_refinement || !v->working) s |= kNoMemory;
  v->client_refinement.store(nullptr, std::memory_order_relaxed);
  v->module_callbacks = KiMeshingCallBacksCreate();
  if (v->module_refinement && v->module_callbacks) {
    _data cb = ki::data_ptr(v->module_callbacks);
    // Going through the setter also marks the criterion as set and lets the record take hold of
    // the call-backs by the usual path; the module keeps its own pointer for the stop.
    s |= KiMeshingRefinementSetCriterion(v->module_refinement, KI_MESHREF_CALLBACKS, &cb);
  }
  v->refinement_in_use = false;
  return s;
}

// The order matters: the property's call-backs go first so that primitives no longer reach these
// records, then the defaults and the working record are released, and the free list goes last
// because each release returns its record to it.
KtStatus ks_go_meshref_terminate(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->refinements_up) return kBad;
  withdraw_property();
  KtStatus s = ks_go_meshref_set_default(nullptr);
  s |= ks_go_meshref_delete(v->module_refinement);
  s |= ks_go_meshref_delete(v->working);
  if (v->module_callbacks) s |= KiMeshingCallBacksDestroy(v->module_callbacks);
  v->module_refinement = v->working = nullptr;
  v->module_callbacks = nullptr;
  s |= KiFreeListDestroy(v->refinement_records);
  v->refinement_records = nullptr;
  v->refinements_up = false;
  return s;
}
