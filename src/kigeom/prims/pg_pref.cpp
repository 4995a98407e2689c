// Primitive reference lists: rings of {next, primitive} nodes held by the node
// appended last, made from the kernel's generic references.

#include "pg_internal.h"

namespace {

void destroy_member(void *prim) { KiPrimitiveDestroy(static_cast<KtPrim *>(prim)); }

}  // namespace

KI_API _pref *KiPrimitiveReferenceCreate(KtPrim *prim) { return ks_pg_reference_new(prim); }

KI_API KtStatus KiPrimitiveReferenceDestroy(_pref *list, KtBoolean destroy) {
  if (!destroy) return ks_pg_reference_ring_free(list);
  return KiGenericReferenceDestroy(list, destroy_member);
}

KI_API _pref *KiPrimitiveReferenceCopy(_pref *list, KtBoolean copy) {
  if (!list) return nullptr;
  if (!copy) return KiGenericReferenceCopy(list, nullptr);
  // Each member copied, in the list's order from its handle node; a copy that fails
  // takes every copy made with it.
  _pref *out = nullptr;
  _pref *node = list;
  do {
    auto *member = static_cast<KtPrim *>(node->datum);
    KtPrim *twin = member ? KiPrimitiveCopy(member, nullptr) : nullptr;
    _pref *made = (twin || !member) ? KiGenericReferenceCreate(twin) : nullptr;
    if (!made) {
      if (twin) KiPrimitiveDestroy(twin);
      KiPrimitiveReferenceDestroy(out, 1);
      return nullptr;
    }
    out = KiGenericReferenceAppend(out, made);
    node = node->next;
  } while (node && node != list);
  // The handle is the copy of the given node, as in a plain copy.
  return out->next;
}

KI_API _pref *KiPrimitiveReferenceAppend(_pref *list, _pref *other) { return KiGenericReferenceAppend(list, other); }

KI_API _pref *KiPrimitiveReferenceRemove(_pref *list, _pref **node) { return KiGenericReferenceRemove(list, node); }

KI_API _pref *KiPrimitiveReferenceDebug(_pref *) { return nullptr; }

/* ---- the two words of a node ---------------------------------------------------------------------- */

KI_API KtPrim *KiPrimitiveReferenceGetPrim(_pref *node) { return node ? static_cast<KtPrim *>(node->datum) : nullptr; }

KI_API KtStatus KiPrimitiveReferenceSetPrim(_pref *node, KtPrim *prim) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->datum = prim;
  return 0;
}

KI_API _pref *KiPrimitiveReferenceGetNext(_pref *node) { return node ? node->next : nullptr; }

KI_API KtStatus KiPrimitiveReferenceSetNext(_pref *node, _pref *next) {
  if (!node) return KI_STATUS_BAD_ARG;
  node->next = next;
  return 0;
}
