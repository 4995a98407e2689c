// The names history of a new prototype: one record with its name copied.

#include "db_internal.h"
#include "ki_shader_names.hpp"
#include "ki_string.h"

namespace {
// Does nothing to the element. On the failure path below the record has already been freed, so the
// history must be destroyed without visiting it again.
KtStatus leave(void *, KtNat32) { return 0; }
}  // namespace

KtStatus ks_db_name_destroy(void *element, KtNat32) {
  auto *r = static_cast<KtShaderNameRecord *>(element);
  KiDeallocate(const_cast<char *>(r->name));
  return KiDeallocate(r);
}

KtStatus ks_db_names_create(KtNat32 id, const char *name, KtNat32 version, KtHistory **out) {
  *out = nullptr;
  auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  char *copy = r ? KsStringNew(name) : nullptr;
  KtHistory *h = copy ? KiHistoryCreate() : nullptr;
  // One test covers three allocations, because each step runs only when the one before it
  // succeeded.
  if (!h) {
    KiDeallocate(copy);
    KiDeallocate(r);
    return db::kNoMemory;
  }
  KiHistoryElementInitialise(r, id, copy, version);
  const KtStatus s = KiHistoryAddElement(h, r);
  if (s != 0) {
    ks_db_name_destroy(r, 0);
    KiHistoryDestroy(h, leave);
    return s;
  }
  *out = h;
  return 0;
}
