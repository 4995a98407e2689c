// Primitive reference lists: rings of {next, primitive} nodes held by the node
// appended last, made from the kernel's generic references.

#include "pg_internal.h"

namespace {

void destroy_member(void *prim) { KiPrimitiveDestroy(static_cast<KtPrim *>(prim)); }

}  // namespace

KI_API _pref *KiPrimitiveReferenceCreate(KtPrim *prim) { return KiGenericReferenceCreate(prim); }

KI_API KtStatus KiPrimitiveReferenceDestroy(_pref *list, KtBoolean destroy) {
  return KiGenericReferenceDestroy(list, destroy ? destroy_member : nullptr);
}

KI_API _pref *KiPrimitiveReferenceCopy(_pref *list, KtBoolean copy) {
  if (!list) return nullptr;
  if (copy) return nullptr;  // copies of the members need primitive copying, not part of the module yet
  return KiGenericReferenceCopy(list, nullptr);
}

KI_API _pref *KiPrimitiveReferenceAppend(_pref *list, _pref *other) { return KiGenericReferenceAppend(list, other); }

KI_API _pref *KiPrimitiveReferenceRemove(_pref *list, _pref **node) { return KiGenericReferenceRemove(list, node); }

KI_API _pref *KiPrimitiveReferenceDebug(_pref *) { return nullptr; }
