// Surface classes and surface-curve classes (named tables of evaluators, kept in
// registries newest first), surface primitives of type 12 with their flag word,
// the evaluation of a surface primitive at a parameter point, and the object-stream
// operations the classes' writers and readers use.

#include <cstring>

#include "kiiomgr.h"
#include "kiobject.h"
#include "sf_archive.h"
#include "sf_expand.h"

namespace {

using namespace sf;

constexpr KtNat32 kClassList = 0xE0001u;

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

KtStatus set_status(KtStatus s) {
  ks_surf_set_status(s);
  return s;
}

// Copies at most 31 characters and terminates them.
template <typename R> KtStatus set_name(R *record, const char *name) {
  if (!record || !name || !*name) return kBad;
  std::strncpy(record->name, name, KI_SURF_CLASS_NAME_SIZE - 1);
  record->name[KI_SURF_CLASS_NAME_SIZE - 1] = '\0';
  return 0;
}

// A call-back once set is replaced but never cleared.
template <typename R, size_t N> KtStatus set_call_back(R *record, KtFunc (&slots)[N], KtNat32 number, KtFunc f) {
  if (!record || !f || number >= N) return kBad;
  slots[number] = f;
  return 0;
}

// The link that holds a record in its registry, or null when it is not there (a
// record not registered is never read: it may be back in its free list).
template <typename R> R **link_to(R *&head, R *record) {
  for (R **at = &head; *at; at = &(*at)->next)
    if (*at == record) return at;
  return nullptr;
}

// A record of the registry's list: cleared, without archive tag, newest first.
template <typename R> R *create_in(KtFreeList list, R *&head) {
  auto *r = list ? static_cast<R *>(KiFreeListAllocate(list)) : nullptr;
  if (!r) return nullptr;
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->tag = -1;
  r->next = head;
  head = r;
  set_status(0);
  return r;
}

template <typename R, typename Keep> KtStatus destroy_in(KtFreeList list, R *&head, R *record, Keep keep) {
  R **at = link_to(head, record);
  if (!at || keep(record)) return set_status(kBad);
  *at = record->next;
  KiFreeListDeallocate(list, record);
  return set_status(0);
}

template <typename T> T *property(KtPrim *prim, KtNat32 code, KtStatus &s) {
  _data v = ki::data_none();
  const KtStatus r = KiPrimitiveGetProperty(prim, code, &v);
  s |= r;
  return KI_FAILED(r) ? nullptr : static_cast<T *>(v.value.ptr);
}

/* ---- evaluation --------------------------------------------------------------------------------- */

bool accepted(KtDouble x, KtDouble lo, KtDouble hi) {
  return (lo < x && x < hi) || near(x, lo, kParameterEps) || near(x, hi, kParameterEps);
}

// The class and data of a surface primitive whose range holds uv; the status is
// stored in the status word when it is not 0.
KtStatus checked(KtPrim *prim, const KtDouble *uv, KtSurfaceClass *&c, void *&data) {
  KtDouble range[4];
  KtStatus s = KsQuerySurfacePrimitive(prim, &c, &data, range);
  if (s == 0 && (!uv || !accepted(uv[0], range[0], range[1]) || !accepted(uv[1], range[2], range[3]))) s = kBad;
  return s;
}

template <typename F> F slot(KtSurfaceClass *c, KtNat32 number) { return reinterpret_cast<F>(c->call_backs[number]); }

}  // namespace

/* ---- classes ------------------------------------------------------------------------------------------ */

// The surface classes' list and the evaluated surfaces' list with its table; a start
// that finds them made leaves them.
KtStatus KsInitialiseEvalSurfaces(void) {
  SfVars *v = ks_sf_vars();
  if (!v) return kBad;
  if (v->classes) return 0;
  v->classes = KiFreeListCreate(kClassList, sizeof(_KtSurfaceClass));
  v->class_head = nullptr;
  // Without the classes' list the stop finds nothing made, so nothing else is made.
  if (!v->classes) return kNoMemory;
  return ks_sf_eval_list_create();
}

// Classes still registered go with their list.
KtStatus KsTerminateEvalSurfaces(void) {
  SfVars *v = ks_sf_vars();
  if (!v || !v->classes) return 0;
  KiFreeListDestroy(v->classes);
  v->classes = nullptr;
  v->class_head = nullptr;
  ks_sf_eval_list_destroy();
  return 0;
}

// Primitives are copied and destroyed on faceting workers too: the count is atomic.
void ks_sf_class_hold(KtSurfaceClass *c) {
  if (c) __atomic_fetch_add(&c->users, 1u, __ATOMIC_RELAXED);
}

// Never below 0: a class set on a primitive by hand was never counted.
void ks_sf_class_release(KtSurfaceClass *c) {
  if (!c) return;
  KtNat32 n = __atomic_load_n(&c->users, __ATOMIC_RELAXED);
  while (n && !__atomic_compare_exchange_n(&c->users, &n, n - 1, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
  }
}

KI_API KtSurfaceClass *KiSurfaceClassCreate(void) {
  SfVars *v = ks_sf_vars();
  return v ? create_in(v->classes, v->class_head) : nullptr;
}

// A class that primitives still name stays: its record would otherwise be reused
// under their data by the next class made.
KI_API KtStatus KiSurfaceClassDestroy(KtSurfaceClass *c) {
  SfVars *v = ks_sf_vars();
  if (!c || !v) return set_status(kBad);
  return destroy_in(v->classes, v->class_head, c,
                    [](KtSurfaceClass *r) { return __atomic_load_n(&r->users, __ATOMIC_ACQUIRE) != 0; });
}

KI_API KtStatus KiSurfaceClassSetName(KtSurfaceClass *c, const char *name) { return set_status(set_name(c, name)); }

KI_API KtStatus KiSurfaceClassSetCallBack(KtSurfaceClass *c, KtNat32 number, KtFunc function) {
  return set_status(c ? set_call_back(c, c->call_backs, number, function) : kBad);
}

KI_API KtStatus KsSurfaceClassSetKSATag(KtSurfaceClass *c, KtInt32 tag) {
  if (!c) return kBad;
  c->tag = tag;
  return 0;
}

KI_API KtSurfaceClass *KsEvalSurfaceLookup(const char *name) {
  SfVars *v = ks_sf_vars();
  if (!v || !name || !*name) return nullptr;
  for (KtSurfaceClass *c = v->class_head; c; c = c->next)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

KI_API const char *KsSurfaceClassGetName(const KtSurfaceClass *c) { return c ? c->name : nullptr; }
KI_API KtNat32 KsSurfaceClassGetUsers(const KtSurfaceClass *c) {
  return c ? __atomic_load_n(&c->users, __ATOMIC_ACQUIRE) : 0;
}

/* ---- surface-curve classes ------------------------------------------------------------------------------- */

KtSurfaceCurveClass *KsEvalSurfCurveCreate(void) {
  SfVars *v = ks_sf_vars();
  return v ? create_in(v->curve_classes, v->curve_class_head) : nullptr;
}

KtStatus KsEvalSurfCurveDestroy(KtSurfaceCurveClass *c) {
  SfVars *v = ks_sf_vars();
  if (!c || !v) return kBad;
  return destroy_in(v->curve_classes, v->curve_class_head, c,
                    [](KtSurfaceCurveClass *k) { return __atomic_load_n(&k->users, __ATOMIC_ACQUIRE) != 0; });
}

KI_API KtSurfaceCurveClass *KiSurfaceCurveClassCreate(void) { return KsEvalSurfCurveCreate(); }

KI_API KtStatus KiSurfaceCurveClassDestroy(KtSurfaceCurveClass *c) { return set_status(KsEvalSurfCurveDestroy(c)); }

KtSurfaceCurveClass *KsEvalSurfCurveLookup(const char *name) {
  SfVars *v = ks_sf_vars();
  if (!v || !name || !*name) return nullptr;
  for (KtSurfaceCurveClass *c = v->curve_class_head; c; c = c->next)
    if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

KtStatus KsSurfaceCurveClassSetKSATag(KtSurfaceCurveClass *c, KtInt32 tag) {
  if (!c) return kBad;
  c->tag = tag;
  return 0;
}

KI_API KtStatus KiSurfaceCurveClassSetName(KtSurfaceCurveClass *c, const char *name) {
  return set_status(set_name(c, name));
}

KI_API KtStatus KiSurfaceCurveClassSetCallBack(KtSurfaceCurveClass *c, KtNat32 number, KtFunc function) {
  return set_status(c ? set_call_back(c, c->call_backs, number, function) : kBad);
}

/* ---- surface primitives ------------------------------------------------------------------------------------ */

KI_API KtPrim *KiPrimitiveCreateSurface(KtSurfaceClass *c, void *data) {
  if (!c) {
    set_status(kBad);
    return nullptr;
  }
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_SURFACE), KI_PRIM_TYPE_SURFACE);
  if (!p) return nullptr;
  _data cv = ki::data_ptr(&c);
  KtStatus s = KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_CLASS, &cv);
  if (!KI_FAILED(s)) {
    ks_sf_class_hold(c);
    _data dv = ki::data_ptr(&data);
    s |= KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_DATA, &dv);
  }
  if (KI_FAILED(s)) {
    // The caller keeps the data it could not hand over.
    void *none = nullptr;
    _data dv = ki::data_ptr(&none);
    KiPrimitiveSetProperty(p, KI_SURF_PROPERTY_DATA, &dv);
    KiPrimitiveDestroy(p);
    set_status(s);
    return nullptr;
  }
  set_status(0);
  return p;
}

KI_API KtStatus KiPrimitiveSetSurfaceFlags(KtPrim *prim, KtNat32 value, KtNat32 mask) {
  if (!is_surface(prim)) return set_status(kBad);
  KtStatus s = 0;
  KtNat32 *flags = property<KtNat32>(prim, KI_SURF_PROPERTY_FLAGS, s);
  if (!flags) return set_status(s ? s : kBad);
  KtNat32 word = value | (*flags & ~mask);
  _data v = ki::data_ptr(&word);
  return set_status(KiPrimitiveSetProperty(prim, KI_SURF_PROPERTY_FLAGS, &v));
}

KI_API KtNat32 KiPrimitiveGetSurfaceFlags(KtPrim *prim, KtNat32 mask) {
  if (!is_surface(prim)) {
    set_status(kBad);
    return 0;
  }
  KtStatus s = 0;
  KtNat32 *flags = property<KtNat32>(prim, KI_SURF_PROPERTY_FLAGS, s);
  if (!flags) {
    set_status(s ? s : kBad);
    return 0;
  }
  set_status(0);
  return *flags & mask;
}

KI_API KtStatus KsQuerySurfacePrimitive(KtPrim *prim, KtSurfaceClass **out_class, void **out_data, KtDouble *range) {
  if (!is_surface(prim)) return kBad;
  KtStatus s = 0;
  auto **c = property<KtSurfaceClass *>(prim, KI_SURF_PROPERTY_CLASS, s);
  auto **d = property<void *>(prim, KI_SURF_PROPERTY_DATA, s);
  auto *r = property<KtDouble>(prim, KI_SURF_PROPERTY_UV_BOUND, s);
  if (out_class) *out_class = c ? *c : nullptr;
  if (out_data) *out_data = d ? *d : nullptr;
  if (range && r) std::memcpy(range, r, 4 * sizeof(KtDouble));
  if (!c || !*c) s |= kBad;
  if (!r || near(r[0], r[1], kParameterEps) || near(r[2], r[3], kParameterEps)) s |= kBad;
  return s;
}

KI_API KtStatus KiPrimitiveSurfacePoint(KtPrim *prim, const KtDouble *uv, KtDouble *point) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtStatus s = checked(prim, uv, c, data);
  if (s == 0) {
    auto f = slot<KtSurfPointFunc>(c, KI_SURF_CLASS_POINT);
    s = f ? f(data, uv, point) : kBad;
  }
  return set_status(s);
}

KI_API KtStatus KiPrimitiveSurfaceNormal(KtPrim *prim, const KtDouble *uv, KtDouble *normal) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtStatus s = checked(prim, uv, c, data);
  if (s == 0) {
    auto f = slot<KtSurfNormalFunc>(c, KI_SURF_CLASS_NORMAL);
    s = f ? f(data, uv, normal) : kBad;
  }
  return set_status(s);
}

KI_API KtStatus KiPrimitiveSurfaceDerivs1(KtPrim *prim, const KtDouble *uv, KtDouble *point, KtDouble *du,
                                          KtDouble *dv) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtStatus s = checked(prim, uv, c, data);
  if (s == 0) {
    auto f = slot<KtSurfDerivsFunc>(c, KI_SURF_CLASS_DERIVS);
    s = f ? f(data, uv, point, du, dv) : kBad;
  }
  return set_status(s);
}

KI_API KtStatus KiPrimitiveSurfaceDerivs2(KtPrim *prim, const KtDouble *uv, KtDouble *point, KtDouble *du,
                                          KtDouble *dv, KtDouble *duu, KtDouble *duv, KtDouble *dvv) {
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KtStatus s = checked(prim, uv, c, data);
  if (s == 0) {
    auto f = slot<KtSurfDerivs2Func>(c, KI_SURF_CLASS_DERIVS2);
    s = f ? f(data, uv, point, du, dv, duu, duv, dvv) : kBad;
  }
  return set_status(s);
}

/* ---- object streams ----------------------------------------------------------------------------------------- */

namespace {
using ValueFn = ki::ValueCall;
ValueFn value_function(KtNat32 id) {
  if (KiModuleIsInitialised(KI_MODULE_IOMANAGER, 0) != 0) return {};
  return ki::value_call(id);
}
}  // namespace

KI_API KtStatus KiSurfaceWriteObject(KtNat32 type, void *value, void *stream) {
  ValueFn write = value_function(KI_CB_DATA_OBJECT_WRITE);
  return write ? write(type, value, stream) : kBad;
}

KI_API KtStatus KiSurfaceReadObject(KtNat32 type, void *value, void *stream) {
  ValueFn read = value_function(KI_CB_DATA_OBJECT_READ);
  return read ? read(type, value, stream) : kBad;
}

// Evaluations are not journalled.
void KsSetEvalSurfaceJournalFile(void *) {}

KI_API void *KiSurfaceSetCallBackJournalFile(void *file) {
  KsSetEvalSurfaceJournalFile(file);
  KsSetSurfCurveJournalFile(file);
  return nullptr;
}
