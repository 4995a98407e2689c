// The shading-context accessor slots of a prototype: 51 functions reached by the
// entry codes 100 to 152 (145 and 151 have no accessor).

#include "db_internal.h"

namespace {

constexpr const char *kSource = "kishaddb/db_cache";

// The slot of an accessor entry code, or -1.
KtInt32 access_slot(KtNat32 code) {
  if (code >= 100 && code <= 144) return static_cast<KtInt32>(code - 100);
  if (code >= 146 && code <= 150) return static_cast<KtInt32>(code - 146 + 45);
  if (code == 152) return 50;
  return -1;
}

}  // namespace

KtStatus ks_db_access_entry(bool set, KtShaderProto *p, KtNat32 code, _data *value) {
  const KtInt32 slot = access_slot(code);
  if (slot < 0 || !p || !value) {
    ks_db_assert(kSource, __LINE__);
    return db::kAccessRefused;
  }
  if (set) p->access[slot] = value->value.func;
  else *value = ki::data_func(p->access[slot]);
  return 0;
}

KtStatus ks_db_default_access_functions(KtFunc *table) {
  for (KtNat32 i = 0; i < KI_SHADER_ACCESS_SLOTS; ++i) table[i] = nullptr;
  return 0;
}
