// Deferred-I/O proxies: procedural primitives of the module's own class that stand
// for primitives whose data stay in an archive until the proxy is first expanded.
// A proxy read from a data source that can seek keeps the source and the address
// of its contents and reads them on demand; copies of a proxy share its record,
// which lives until the last of them is destroyed.

#include <type_traits>

#include "kiksaio.h"
#include "pg_expand.hpp"

namespace {

constexpr KtNat32 kListRecords = 0x20012;
constexpr KtNat32 kKindPrimitive = 0x20001;       // the archive kind of a primitive
constexpr KtNat32 kKindMask = 0xFFFFFFu;
constexpr KtNat32 kWriteReference = 0x1000000u;   // a reference when written already
constexpr KtNat32 kSkipContents = 2;              // read-stack flag: the contents stay unread
constexpr KtNat32 kCapsRandomAccess = 0x2;

inline PgArchiveServices &archive() { return g_pg->services.archive; }

inline PgProxyRecord *record_of(void *data) { return static_cast<PgProxyRecord *>(data); }

// A primitive's record when it is a proxy (its class is the proxy class).
PgProxyRecord *proxy_record(KtPrim *p) {
  PgVars *v = g_pg;
  if (!v || !p || !v->proxy_class) return nullptr;
  void *data = nullptr;
  return ks_pg_procedural_class(p, &data) == v->proxy_class ? record_of(data) : nullptr;
}

PgProxyRecord *record_new() {
  auto *r = static_cast<PgProxyRecord *>(KiFreeListAllocate(g_pg->proxy_records));
  if (r) *r = PgProxyRecord{nullptr, nullptr, nullptr, 1, 1};
  return r;
}

// Lets go of the archive address (and, with it gone, keeps the data source).
void drop_address(PgProxyRecord *r) {
  if (r->address && archive().address_destroy) archive().address_destroy(r->address);
  r->address = nullptr;
}

/* ---- the class's call-backs ---------------------------------------------------------------------------- */

KtStatus on_create(KtPrim *, void *data) {
  if (PgProxyRecord *r = record_of(data)) ++r->use_count;
  return 0;
}

void *on_copy(KtPrim *, void *data) {
  if (PgProxyRecord *r = record_of(data)) ++r->use_count;
  return data;
}

// At the last use the primitives go with the record, and so do the archive address
// and data source (released through the archive module, whose services they are).
KtStatus on_destroy(KtPrim *p, void *data) {
  PgProxyRecord *r = record_of(data);
  if (!p || !r) return 0;
  if (r->use_count > 0 && --r->use_count > 0) return 0;
  KtStatus s = KiPrimitiveReferenceDestroy(r->primitives, 1);
  r->primitives = nullptr;
  drop_address(r);
  if (r->data_source && archive().destroy_data_source) s |= archive().destroy_data_source(r->data_source);
  r->data_source = nullptr;
  return s | KiFreeListDeallocate(g_pg->proxy_records, r);
}

// Reads deferred contents: a primitive becomes the record's; anything else is
// released. A read that fails, or gives nothing, keeps the address for next time.
void load(PgProxyRecord *r) {
  PgArchiveServices &a = archive();
  if (r->primitives || !r->address || !r->data_source || !a.read_address) return;
  _KtKSAObject value{};
  if (a.read_address(r->data_source, r->address, &value) != 0 || !value.data) return;
  if ((value.id & kKindMask) == kKindPrimitive) {
    r->primitives = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(value.data));
    if (!r->primitives) return;  // no node: the address stays, and the value is read again
  } else if (a.object_destroy) {
    a.object_destroy(&value);
  }
  drop_address(r);
}

_pref *on_expand(KtPrim *p, void *data, void *, KtNat32) {
  PgProxyRecord *r = record_of(data);
  if (!r) return nullptr;
  load(r);
  if (!r->primitives) return KiPrimitiveReferenceCopy(nullptr, 0);
  if (r->refresh) {
    // The primitives take the proxy's expansion bookkeeping and tags once.
    bool failed = false;
    pgx::each_node(r->primitives, [&](_pref *n) {
      auto *q = static_cast<KtPrim *>(n->datum);
      if (failed || !q) return;
      failed = KiPrimitiveExpandUpdate(p, q, 0) != 0 || KiPrimitiveExpandUpdateProcedural(p, q, p, 0) != 0;
    });
    r->refresh = 0;
  }
  return KiPrimitiveReferenceCopy(r->primitives, 0);
}

// The proxy's bounds are its first primitive's (nothing is read for them).
KtStatus on_bounds(KtPrim *p, void *data) {
  PgProxyRecord *r = record_of(data);
  if (!r || !r->primitives) return 0;
  auto *first = static_cast<KtPrim *>(r->primitives->next->datum);
  _data v = ki::data_none();
  if (!first || KiPrimitiveGetProperty(first, KI_PRIM_PROPERTY_BOUNDS, &v) != 0 || !v.value.ptr) return 0;
  KtFloat box[6];
  std::memcpy(box, v.value.ptr, sizeof box);
  _data value = pg_value(KI_TYPE_FLOAT_PTR, box);
  return KiPrimitiveSetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &value);
}

KtStatus on_debug(KtPrim *, void *) { return 0; }

// The start of a proxy element: from a binary source that can seek, the contents
// stay unread and the record keeps where they are; otherwise they are read now.
KtStatus on_pre_read(void *stack_element, KtPrim *, void **data) {
  auto *element = static_cast<KcTagStackElement *>(stack_element);
  PgProxyRecord *r = record_new();
  if (data) *data = r;
  if (!r) return 0;
  PgArchiveServices &a = archive();
  KcDataSource *source = a.read_stack_get_data_source ? a.read_stack_get_data_source(element) : nullptr;
  if (!source || !a.data_source_is_txt || a.data_source_is_txt(source) != 0 || !a.data_source_get_caps ||
      !(a.data_source_get_caps(source) & kCapsRandomAccess))
    return 0;
  if (a.data_source_inc_ref) a.data_source_inc_ref(source);
  r->data_source = source;
  r->address = a.data_source_get_current_address ? a.data_source_get_current_address(source) : nullptr;
  if (!r->address || !a.read_stack_set_flag) return 0;
  return a.read_stack_set_flag(element, kSkipContents);
}

// A sub-element of a proxy element read at once (its record): its primitive joins the ring.
KtStatus on_read(KtPrim *, void *data, void *child) {
  PgProxyRecord *r = record_of(data);
  const auto *value = static_cast<const _KtKSAObject *>(child);
  if (!value) return 0;
  if (!r || (value->id & kKindMask) != kKindPrimitive) return KI_STATUS_FAIL;
  _pref *node = KiPrimitiveReferenceCreate(static_cast<KtPrim *>(value->data));
  if (!node) return KI_STATUS_NO_MEMORY;
  r->primitives = KiPrimitiveReferenceAppend(r->primitives, node);
  return 0;
}

// Writes the proxy's primitives (read first when deferred), each once in the archive.
KtStatus on_write(KtPrim *p, void *data, void *writer, void *) {
  PgArchiveServices &a = archive();
  _pref *ring = on_expand(p, data, nullptr, 0);
  KtStatus s = 0;
  pgx::each_node(ring, [&](_pref *n) {
    s |= a.interpreter_write ? a.interpreter_write(kKindPrimitive | kWriteReference, static_cast<KcWriter *>(writer), 0, 0, n->datum)
                             : KI_STATUS_FAIL;
  });
  KiPrimitiveReferenceDestroy(ring, 0);
  return s;
}

}  // namespace

/* ---- module-internal ------------------------------------------------------------------------------------- */

void ks_pg_update_archive_services(PgArchiveServices &s) {
  if (KiModuleIsInitialised(pg::kModuleArchive, 0) != 0) {
    s = PgArchiveServices{};
    return;
  }
  auto take = [](auto &slot, KtNat32 id) {
    auto f = ki::callback<std::remove_reference_t<decltype(slot)>>(id);
    if (slot != f) slot = f;
  };
  take(s.interpreter_write, pg::kCbArchiveInterpreterWrite);
  take(s.read_stack_set_flag, pg::kCbArchiveReadStackSetFlag);
  take(s.read_stack_get_data_source, pg::kCbArchiveReadStackGetDataSource);
  take(s.data_source_is_txt, pg::kCbArchiveDataSourceIsTxt);
  take(s.data_source_get_caps, pg::kCbArchiveDataSourceGetCaps);
  take(s.data_source_inc_ref, pg::kCbArchiveDataSourceIncRef);
  take(s.data_source_get_current_address, pg::kCbArchiveDataSourceGetCurrentAddress);
  take(s.destroy_data_source, pg::kCbArchiveDestroyDataSource);
  take(s.address_destroy, pg::kCbArchiveAddressDestroy);
  take(s.read_address, pg::kCbArchiveReadAddress);
  take(s.object_destroy, pg::kCbArchiveObjectDestroy);
}

KtStatus ks_pg_init_deferred_io(void) {
  PgVars *v = g_pg;
  v->proxy_records = ks_pg_free_list_create(kListRecords, sizeof(PgProxyRecord));
  v->proxy_class = KiProceduralClassCreate();
  if (!v->proxy_records || !v->proxy_class) return KI_STATUS_NO_MEMORY;
  KtStatus s = KiProceduralClassSetName(v->proxy_class, kPgProxyClassName);
  using ki::as_func;
  const struct {
    KtNat32 kind;
    KtFunc f;
  } callbacks[] = {{KI_PROC_CB_CREATE, as_func(on_create)},     {KI_PROC_CB_DESTROY, as_func(on_destroy)},
                   {KI_PROC_CB_EXPAND, as_func(on_expand)},     {KI_PROC_CB_BOUNDS, as_func(on_bounds)},
                   {KI_PROC_CB_COPY, as_func(on_copy)},         {KI_PROC_CB_DEBUG, as_func(on_debug)},
                   {KI_PROC_CB_ARCHIVE_PRE_READ, as_func(on_pre_read)}, {KI_PROC_CB_ARCHIVE_READ, as_func(on_read)},
                   {KI_PROC_CB_ARCHIVE_WRITE, as_func(on_write)}};
  for (const auto &c : callbacks) s |= KiProceduralClassSetCallBack(v->proxy_class, c.kind, c.f);
  return s ? KI_STATUS_NO_MEMORY : 0;
}

KtStatus ks_pg_term_deferred_io(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  if (v->proxy_class) s |= KiProceduralClassDestroy(v->proxy_class);
  if (v->proxy_records) s |= KiFreeListDestroy(v->proxy_records);
  v->proxy_class = nullptr;
  v->proxy_records = nullptr;
  return s;
}

KtPrim *ks_pg_primitive_create_proxy(KtPrim *prim) {
  PgVars *v = g_pg;
  if (!v || !prim || !v->proxy_class) return nullptr;
  PgProxyRecord *r = record_new();
  if (!r) return nullptr;
  r->primitives = KiPrimitiveReferenceCreate(prim);
  r->use_count = 0;  // the class's create call-back counts the proxy
  KtPrim *proxy = r->primitives ? KiPrimitiveCreateProcedural(v->proxy_class, r) : nullptr;
  if (!proxy) {
    KiPrimitiveReferenceDestroy(r->primitives, 0);
    KiFreeListDeallocate(v->proxy_records, r);
    return nullptr;
  }
  proxy->flags |= KI_PRIM_FLAG_COMPLEX_PROCEDURAL;
  return proxy;
}

KtBoolean ks_pg_primitive_is_proxy(KtPrim *prim) {
  const char *name = KiProceduralClassGetName(ks_pg_procedural_class(prim, nullptr));
  return name && std::strncmp(name, kPgProxyClassName, sizeof kPgProxyClassName) == 0 ? 1 : 0;
}

_pref *ks_pg_primitive_proxy_get_primitive(KtPrim *prim) {
  PgProxyRecord *r = proxy_record(prim);
  return r ? on_expand(prim, r, nullptr, 0) : nullptr;
}

_pref *ks_pg_primitive_proxy_detach_primitive(KtPrim *prim) {
  PgProxyRecord *r = proxy_record(prim);
  if (!r) return nullptr;
  _pref *ring = on_expand(prim, r, nullptr, 0);
  KiPrimitiveReferenceDestroy(r->primitives, 0);
  r->primitives = nullptr;
  return ring;
}
