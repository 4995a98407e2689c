// Meshing call-backs: the reference-counted records naming the four hooks through
// which the mesher changes a primitive's polygons and vertices, and the default
// hooks: cutting a polygon along a diagonal, putting a vertex on an edge, turning
// the diagonal of two triangles, and giving a triangle its polygon properties.

#include "go_internal.h"

namespace {

using namespace go;

// Turns a hook id into one index that selects both the function slot in a record and the flag bit
// marking that slot as set. Records are copies of a template or of another record, drawn from a
// free list that ks_go_callbacks_initialise has to make first; until then creation answers null.
// Holders share a record by its count, and the last release gives it back to the list. The default
// hooks relink rings of vertex references in place, finding property offsets through the
// primitive's contents on each call; bridge and swap then reset the polygons they changed.
constexpr KtNat32 kHookBits[4] = {0x1u, 0x2u, 0x4u, 0x8u};

// The index of a hook id, or -1.
int hook_index(KtNat32 hook) {
  // The four ids must stay consecutive and in the order bridge, split, swap, triangle, because the
  // difference is used directly as an index: the first id plus 2 gives 2, the swap slot and bit
  // 0x4.
  return hook >= KI_MESHING_HOOK_INSERT_BRIDGE && hook <= KI_MESHING_HOOK_TRI_PROPERTIES
             ? int(hook - KI_MESHING_HOOK_INSERT_BRIDGE)
             : -1;
}

// Gives the four differently typed hooks one slot type. The index must already be checked by
// hook_index, since anything outside 0 to 2 lands on the triangle slot.
KtFunc *hook_field(KtMeshingCallBacks *r, int index) {
  switch (index) {
    case 0: return reinterpret_cast<KtFunc *>(&r->bridge);
    case 1: return reinterpret_cast<KtFunc *>(&r->split);
    case 2: return reinterpret_cast<KtFunc *>(&r->swap);
    default: return reinterpret_cast<KtFunc *>(&r->triangle);
  }
}

KtMeshingCallBacks *allocate(const KtMeshingCallBacks &from) {
  GoVars *v = ks_go_vars();
  if (!v || !v->callback_records) return nullptr;
  auto *r = static_cast<KtMeshingCallBacks *>(KiFreeListAllocate(v->callback_records));
  if (!r) return nullptr;
  *r = from;
  // The whole record was copied, so its state has to be made fresh: a copy of a destroyed but
  // still held record is alive, with one reference of its own. The bits of hooks already set carry
  // over.
  r->flags &= ~kDestroyed;
  r->refs = 1;
  return r;
}

// Keeps the polygon's ring links (a reset of every property leaves them) and answers
// the reset's status.
inline KtStatus reset_all(KtPrim *prim, KtPolygon *poly) { return KiPolygonResetProperty(prim, poly, 0); }

KtInt32 offset(KtPrim *prim, KtNat32 code) { return KiContentsFindOffset(KiPrimitiveGetContents(prim), code); }

// Offsets are in bytes into an untyped block, so the pointer is copied out with memcpy rather than
// read through a cast pointer.
inline void *word(void *block, KtInt32 at) {
  void *w;
  std::memcpy(&w, static_cast<char *>(block) + at, sizeof w);
  return w;
}
inline void set_word(void *block, KtInt32 at, void *w) { std::memcpy(static_cast<char *>(block) + at, &w, sizeof w); }

}  // namespace

/* ---- records ---------------------------------------------------------------------------------------------- */

KtStatus ks_go_callbacks_delete(KtMeshingCallBacks *record) {
  if (!record) return 0;
  GoVars *v = ks_go_vars();
  // Other holders remain while the count is above zero, so the memory stays.
  if (--record->refs > 0) return 0;
  return v && v->callback_records ? KiFreeListDeallocate(v->callback_records, record) : kBad;
}

// Moves a holder from one record to another, counting the new one up and the old one down. A null
// record just empties the holder; assigning the same record leaves the count alone.
KtStatus ks_go_callbacks_assign(KtMeshingCallBacks **holder, KtMeshingCallBacks *record) {
  if (!holder) return kBad;
  if (*holder == record) return 0;
  KtMeshingCallBacks *old = *holder;
  if (record) ++record->refs;
  *holder = record;
  return ks_go_callbacks_delete(old);
}

KI_API KtMeshingCallBacks *KiMeshingCallBacksCreate(void) {
  GoVars *v = ks_go_vars();
  return v ? allocate(v->callback_template) : nullptr;
}

KI_API KtMeshingCallBacks *KiMeshingCallBacksCopy(KtMeshingCallBacks *record) {
  return record ? allocate(*record) : nullptr;
}

// Gives up the creator's reference once. With one other holder the count goes from 2 to 1 and the
// record lives on, but a second destroy is refused by the flag.
KI_API KtStatus KiMeshingCallBacksDestroy(KtMeshingCallBacks *record) {
  if (!record || (record->flags & kDestroyed)) return kBad;
  // Marked before the release, which may hand the record's memory back.
  record->flags |= kDestroyed;
  return ks_go_callbacks_delete(record);
}

KI_API KtStatus KiMeshingCallBacksDebug(KtMeshingCallBacks *r) {
  if (!r) return kBad;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_GEOPS_CALLBACKS, kModule, static_cast<const void *>(r), r->flags,
                 static_cast<KtNat32>(r->refs), reinterpret_cast<const void *>(r->bridge),
                 reinterpret_cast<const void *>(r->split), reinterpret_cast<const void *>(r->swap),
                 (r->flags & kDestroyed) ? "Dead" : "Alive");
  return 0;
}

KI_API KtStatus KiMeshingCallBacksSetCall(KtMeshingCallBacks *record, KtNat32 hook, KtFunc function) {
  const int i = hook_index(hook);
  if (!record || i < 0) return kBad;
  *hook_field(record, i) = function;
  // The bit records that a call was made, whatever the function: setting a default hook again, or
  // null, also counts as set.
  record->flags |= kHookBits[i];
  return 0;
}

KI_API KtStatus KiMeshingCallBacksGetCall(KtMeshingCallBacks *record, KtNat32 hook, KtFunc *function) {
  const int i = hook_index(hook);
  if (!record || !function || i < 0) return kBad;
  *function = *hook_field(record, i);
  return 0;
}

// Answers 1 for a hook that was set, 2 for one still as the template gave it, and 0 for a null
// record or unknown id.
KI_API KtNat32 KiMeshingCallBacksCallState(KtMeshingCallBacks *record, KtNat32 hook) {
  const int i = hook_index(hook);
  if (!record || i < 0) return 0;
  return (record->flags & kHookBits[i]) ? 1 : 2;
}

/* ---- the default hooks --------------------------------------------------------------------------------------- */

KI_API KtPolygon *KiMeshingInsertBridge(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtVertexReference *b) {
  if (!prim || !poly || !a || !b) return nullptr;
  const KtInt32 vrefs = offset(prim, KI_POLY_PROPERTY_VREFS), next = offset(prim, KI_POLY_PROPERTY_NEXT),
                prev = offset(prim, KI_POLY_PROPERTY_PREV);
  if (vrefs < 0) return nullptr;
  KtPolygon *q = KiPolygonCreate(prim);
  if (!q) return nullptr;
  KtVertexReference *a2 = KiVertexReferenceCreate(static_cast<KtVert *>(a->datum));
  KtVertexReference *b2 = a2 ? KiVertexReferenceCreate(static_cast<KtVert *>(b->datum)) : nullptr;
  if (!b2) {
    if (a2) KiVertexReferenceDestroy(prim, a2, 0);
    KiPolygonDestroy(prim, q);
    return nullptr;
  }
  // a -> b' -> (b's successors) ... -> a stays; b -> a' -> (a's successors) ... -> b goes.
  KtVertexReference *a_next = a->next, *b_next = b->next;
  a2->next = a_next;
  b2->next = b_next;
  a->next = b2;
  b->next = a2;
  // The reference poly named before may now lie in the other ring, so each polygon is pointed at a
  // corner known to be its own.
  set_word(poly, vrefs, a);
  set_word(q, vrefs, b);
  KtStatus s = reset_all(prim, poly);
  if (!KI_FAILED(s)) s |= reset_all(prim, q);
  if (KI_FAILED(s)) {
    // The polygon is put back as it was: nothing of it goes with the new one.
    a->next = a_next;
    b->next = b_next;
    // Each copy becomes a ring of one, so it no longer leads into the restored ring when it is
    // destroyed.
    a2->next = a2;
    b2->next = b2;
    set_word(q, vrefs, nullptr);
    KiVertexReferenceDestroy(prim, a2, 0);
    KiVertexReferenceDestroy(prim, b2, 0);
    KiPolygonDestroy(prim, q);
    // The earlier reset saw the shortened ring, so the properties are reset again for the whole
    // one.
    reset_all(prim, poly);
    return nullptr;
  }
  // The new polygon joins the ring right after poly, and only once nothing can fail. If poly was
  // alone, after is poly itself and the two end up linked to each other.
  if (next >= 0) {
    void *after = word(poly, next);
    set_word(q, next, after);
    set_word(poly, next, q);
    if (prev >= 0) {
      set_word(q, prev, poly);
      set_word(after, prev, q);
    }
  }
  return q;
}

KI_API KtVert *KiMeshingEdgeSplit(KtPrim *prim, KtPolygon *poly, KtVertexReference *r, KtPolygon *other,
                                  KtVertexReference *s, KtDouble fraction) {
  // The negated comparison also turns away a NaN fraction, which a plain less-than test would let
  // through.
  if (!prim || !poly || !r || !(fraction >= 0.0001) || fraction > 0.9999) return nullptr;
  const KtInt32 vnext = offset(prim, KI_VERT_PROPERTY_NEXT);
  auto *from = static_cast<KtVert *>(r->datum), *to = static_cast<KtVert *>(r->next->datum);
  KtVert *w = KiVertexCreate(prim);
  if (!w) return nullptr;
  KtVert *sources[2] = {from, to};
  // The fraction runs from r's vertex towards the next one: 0.25 weighs them 0.75 and 0.25.
  const KtFloat weights[2] = {static_cast<KtFloat>(1 - fraction), static_cast<KtFloat>(fraction)};
  KtVertexReference *mine = nullptr, *theirs = nullptr;
  bool ok = KiVertexInterpolate(prim, nullptr, 2, sources, weights, w) == 0;
  if (ok) mine = KiVertexReferenceCreate(w);
  // A second reference is needed only when a neighbour and its corner are both given; otherwise
  // just poly gains the vertex.
  if (ok && mine && other && s) theirs = KiVertexReferenceCreate(w);
  ok = ok && mine && (!(other && s) || theirs);
  if (!ok) {
    if (mine) KiVertexReferenceDestroy(prim, mine, 0);
    if (theirs) KiVertexReferenceDestroy(prim, theirs, 0);
    KiVertexDestroy(prim, w);
    return nullptr;
  }
  // Linking starts only after everything has been created, so a failure above leaves both rings
  // and the vertex chain untouched.
  if (vnext >= 0) {
    set_word(w, vnext, word(from, vnext));
    set_word(from, vnext, w);
  }
  mine->next = r->next;
  r->next = mine;
  if (theirs) {
    theirs->next = s->next;
    s->next = theirs;
  }
  return w;
}

KI_API KtStatus KiMeshingEdgeSwap(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtPolygon *other,
                                  KtVertexReference *b) {
  if (!prim || !poly || !a || !other || !b) return kBad;
  const KtInt32 vrefs = offset(prim, KI_POLY_PROPERTY_VREFS);
  // P = (A, B, C) from a, Q = (B, A, D) from b: two triangles on one edge, opposite ways.
  KtVertexReference *pb = a->next, *pc = pb->next, *qa = b->next, *qd = qa->next;
  // Checks that both rings close after three corners and that the shared edge runs A to B in one
  // and B to A in the other. Nothing has been changed yet when this refuses.
  if (vrefs < 0 || pc->next != a || qd->next != b || b->datum != pb->datum || qa->datum != a->datum) return kBad;
  // Both far vertices are saved first, because pc's is overwritten before qd needs it.
  void *vc = pc->datum, *vd = qd->datum;
  // P becomes (C, D, B) from a, Q (D, C, A) from b.
  a->datum = vc;
  pc->datum = vd;
  a->next = pc;
  pc->next = pb;
  pb->next = a;
  b->datum = vd;
  qd->datum = vc;
  b->next = qd;
  qd->next = qa;
  qa->next = b;
  set_word(poly, vrefs, a);
  set_word(other, vrefs, b);
  // The new diagonal runs C to D in one triangle and D to C in the other, so they still agree in
  // orientation. A failed reset is reported with the diagonal already turned.
  const KtStatus s = reset_all(prim, poly);
  return KI_FAILED(s) ? s : reset_all(prim, other);
}

KI_API KtStatus KiMeshingTriProperties(KtPrim *prim, KtPolygon *poly) { return reset_all(prim, poly); }

/* ---- start and stop ----------------------------------------------------------------------------------------------- */

KtStatus ks_go_callbacks_initialise(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  if (v->callback_records) return kBad;
  v->callback_records = KiFreeListCreate(KI_FREELIST_GEOPS_CALLBACKS, sizeof(KtMeshingCallBacks));
  if (!v->callback_records) return kNoMemory;
  // No hook bits are set in the template, so a new record reports its four hooks as defaults.
  v->callback_template = {0, 1, KiMeshingInsertBridge, KiMeshingEdgeSplit, KiMeshingEdgeSwap, KiMeshingTriProperties};
  return 0;
}

KtStatus ks_go_callbacks_terminate(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->callback_records) return kBad;
  const KtStatus s = KiFreeListDestroy(v->callback_records);
  // Cleared whatever the status, so that initialise can run again and later creations answer null.
  v->callback_records = nullptr;
  return s;
}
