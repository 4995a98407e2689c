// The shading-context accessor slots of a prototype: 51 functions reached by the
// entry codes 100 to 152 (145 and 151 have no accessor), and the calls through them.

#include "db_internal.h"

namespace {

constexpr const char *kSource = "kishaddb/db_cache";

// The slot of an accessor entry code, or -1.
KtInt32 access_slot(KtNat32 code) {
  // The two unused codes are closed up so that the slots run without a gap: 144 is slot 44, 146 is
  // 45, 150 is 49 and 152 is 50.
  if (code >= 100 && code <= 144) return static_cast<KtInt32>(code - 100);
  if (code >= 146 && code <= 150) return static_cast<KtInt32>(code - 146 + 45);
  if (code == 152) return 50;
  return -1;
}

// One table lookup and the call, out handed on as it is.
inline KtStatus access(const KtShaderContextHandle *h, KtNat32 slot, void *out) {
  // A null handle, a missing prototype and an empty slot all end the same way, in an assertion and
  // kAccessRefused, with out untouched.
  const KtFunc f = h && h->prototype ? h->prototype->access[slot] : nullptr;
  if (!f) {
    ks_db_assert(kSource, __LINE__);
    return db::kAccessRefused;
  }
  return reinterpret_cast<KtShaderContextAccessor>(f)(h->context, out);
}

}  // namespace

// One function for both directions. Setting stores the function of the value as it is, so null
// empties the slot; reading an empty slot succeeds and gives a null function.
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

// Leaves every slot empty, so each accessor is refused until its function is set. The table must
// have room for KI_SHADER_ACCESS_SLOTS entries.
KtStatus ks_db_default_access_functions(KtFunc *table) {
  for (KtNat32 i = 0; i < KI_SHADER_ACCESS_SLOTS; ++i) table[i] = nullptr;
  return 0;
}

// The slot numbers below have to agree with access_slot, or a function set by its code would be
// called under another name: alpha at 22 is code 122, inside_solid at 46 is code 147.
#define KI_DB_ACCESSOR(name, slot)                                                         \
  KI_API KtStatus KiShaderContextGet##name(const KtShaderContextHandle *handle, void *out) { \
    return access(handle, slot, out);                                                       \
  }
KI_DB_ACCESSOR(Ci, 0)
KI_DB_ACCESSOR(Co, 1)
KI_DB_ACCESSOR(Cb, 2)
KI_DB_ACCESSOR(Ti, 3)
KI_DB_ACCESSOR(To, 4)
KI_DB_ACCESSOR(Pw, 5)
KI_DB_ACCESSOR(P, 6)
KI_DB_ACCESSOR(E, 7)
KI_DB_ACCESSOR(Ng, 8)
KI_DB_ACCESSOR(N, 9)
KI_DB_ACCESSOR(I, 10)
KI_DB_ACCESSOR(s, 11)
KI_DB_ACCESSOR(t, 12)
KI_DB_ACCESSOR(dPds, 13)
KI_DB_ACCESSOR(dPdt, 14)
KI_DB_ACCESSOR(xi, 15)
KI_DB_ACCESSOR(yi, 16)
KI_DB_ACCESSOR(xp, 17)
KI_DB_ACCESSOR(yp, 18)
KI_DB_ACCESSOR(unitI, 19)
KI_DB_ACCESSOR(modI, 20)
KI_DB_ACCESSOR(reverse, 21)
KI_DB_ACCESSOR(alpha, 22)
KI_DB_ACCESSOR(u, 23)
KI_DB_ACCESSOR(v, 24)
KI_DB_ACCESSOR(dPdu, 25)
KI_DB_ACCESSOR(dPdv, 26)
KI_DB_ACCESSOR(du, 27)
KI_DB_ACCESSOR(dv, 28)
KI_DB_ACCESSOR(ds, 29)
KI_DB_ACCESSOR(dt, 30)
KI_DB_ACCESSOR(phong_power, 31)
KI_DB_ACCESSOR(specular_power, 32)
KI_DB_ACCESSOR(kgauss, 33)
KI_DB_ACCESSOR(kmean, 34)
KI_DB_ACCESSOR(kabs, 35)
KI_DB_ACCESSOR(kmin, 36)
KI_DB_ACCESSOR(kmax, 37)
KI_DB_ACCESSOR(xf, 38)
KI_DB_ACCESSOR(yf, 39)
KI_DB_ACCESSOR(Fwidth, 40)
KI_DB_ACCESSOR(Fheight, 41)
KI_DB_ACCESSOR(Bi, 42)
KI_DB_ACCESSOR(Bo, 43)
KI_DB_ACCESSOR(xs, 44)
KI_DB_ACCESSOR(ys, 45)
KI_DB_ACCESSOR(inside_solid, 46)
KI_DB_ACCESSOR(inside_shadow, 47)
KI_DB_ACCESSOR(glob_kt, 48)
KI_DB_ACCESSOR(sample_type, 49)
KI_DB_ACCESSOR(Ni, 50)
#undef KI_DB_ACCESSOR
