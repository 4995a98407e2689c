// Procedural primitive classes: named sets of call-backs through which the module
// creates, copies, destroys, bounds and expands procedural primitives (type 15),
// the module's list of classes, and the `procdata` call-backs that hand the
// primitive's data to its class.

#include "pg_expand.hpp"

namespace {

constexpr KtNat32 kListClasses = 0x20006;
constexpr KtNat32 kProcClassIndex = KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_PROCCLASS);
constexpr KtNat32 kProcDataIndex = KI_PROPERTY_INDEX(KI_PRIM_PROPERTY_PROCDATA);

// The class and data stored in a primitive block laid out by the primitive's
// contents (null when the layout lacks them).
KtProceduralClass *class_in(KtPrim *p, void *block, void **data) {
  const KtEntityContents *l = pg_layout(p, pg::kPrim);
  if (data) *data = pg_ptr_at(l, block, kProcDataIndex);
  return static_cast<KtProceduralClass *>(pg_ptr_at(l, block, kProcClassIndex));
}

/* ---- `procdata` call-backs ------------------------------------------------------------------------- */

KtStatus procdata_destroy(KtPrim *p, void *block, KtNat32, KtNat32) {
  // Only the primitive's own block is laid out by its contents; a block being
  // replaced during a change of contents has no class reachable here.
  if (!p || block != p->properties) return 0;
  void *data = nullptr;
  auto destroy =
      reinterpret_cast<KtProcDestroyFunc>(ks_pg_procedural_callback(class_in(p, block, &data), KI_PROC_CB_DESTROY));
  return destroy ? destroy(p, data) : 0;
}

KtStatus procdata_debug(KtPrim *p, void *block, KtNat32, KtNat32) {
  if (!p || block != p->properties) return 0;
  void *data = nullptr;
  auto debug =
      reinterpret_cast<KtProcDebugFunc>(ks_pg_procedural_callback(class_in(p, block, &data), KI_PROC_CB_DEBUG));
  return debug ? debug(p, data) : 0;
}

// The copy shares the source's data unless the class copies it.
KtStatus procdata_copy(KtPrim *source, KtPrim *target) {
  if (!source || !target) return KI_STATUS_BAD_ARG;
  void *data = nullptr;
  KtProceduralClass *c = class_in(source, source->properties, &data);
  if (auto copy = reinterpret_cast<KtProcCopyFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_COPY)))
    data = copy(source, data);
  pg_set_ptr_at(pg_layout(target, pg::kPrim), target->properties, kProcDataIndex, data);
  return 0;
}

}  // namespace

/* ---- module-internal -------------------------------------------------------------------------------- */

KtStatus ks_pg_init_procedural(void) {
  PgVars *v = g_pg;
  v->proc_classes = nullptr;
  v->proc_class_items = ks_pg_free_list_create(kListClasses, sizeof(KtProceduralClass));
  v->proc_class_lock = KiThreadLockCreate();
  v->proc_bounds_lock = KiThreadLockRecursiveCreate();
  KtStatus s = 0;
  s |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_GROUP(KI_ENTITY_PRIMITIVE, KI_PROPERTY_CB_DESTROY),
                             ki::as_func(procdata_destroy));
  s |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_GROUP(KI_ENTITY_PRIMITIVE, KI_PROPERTY_CB_COPY),
                             ki::as_func(procdata_copy));
  s |= KiPropertySetCallBack(KI_PRIM_PROPERTY_PROCDATA, KI_PROPERTY_CB_GROUP(KI_ENTITY_PRIMITIVE, KI_PROPERTY_CB_DEBUG),
                             ki::as_func(procdata_debug));
  if (!v->proc_class_items || !v->proc_class_lock || !v->proc_bounds_lock || s) return KI_STATUS_NO_MEMORY;
  return 0;
}

KtStatus ks_pg_term_procedural(void) {
  PgVars *v = g_pg;
  if (!v) return 0;
  KtStatus s = 0;
  // Classes the application left: their names go; the records go with the list.
  for (KtProceduralClass *c = v->proc_classes; c; c = c->next)
    if (c->name) KiDeallocate(c->name);
  v->proc_classes = nullptr;
  if (v->proc_class_items) s |= KiFreeListDestroy(v->proc_class_items);
  v->proc_class_items = nullptr;
  if (v->proc_class_lock) s |= KiThreadLockDestroy(v->proc_class_lock);
  v->proc_class_lock = nullptr;
  if (v->proc_bounds_lock) s |= KiThreadLockRecursiveDestroy(v->proc_bounds_lock);
  v->proc_bounds_lock = nullptr;
  return s;
}

KtProceduralClass *ks_pg_procedural_class(KtPrim *p, void **data) {
  if (data) *data = nullptr;
  if (!p) return nullptr;
  return class_in(p, p->properties, data);
}

KtProceduralClass *ks_pg_procedural_class_find(const char *name) {
  PgVars *v = g_pg;
  if (!v || !name) return nullptr;
  KtStatus s = 0;
  PgLock hold(v->proc_class_lock, s);
  for (KtProceduralClass *c = v->proc_classes; c; c = c->next)
    if (c->name && std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

_pref *ks_pg_procedural_call_expand(KtPrim *p, void *argument, KtNat32 flags) {
  void *data = nullptr;
  auto expand =
      reinterpret_cast<KtProcExpandFunc>(ks_pg_procedural_callback(ks_pg_procedural_class(p, &data), KI_PROC_CB_EXPAND));
  return expand ? expand(p, data, argument, flags) : nullptr;
}

bool ks_pg_procedural_flattens(KtNat32 flags) {
  return ((flags | pgx::module_flags()) & 0x40000u) != 0;
}

bool ks_pg_procedural_bounds(KtPrim *p, KtFloat *out, KtStatus *status) {
  if (!p || (p->flags & KI_PRIM_FLAG_BOUNDS_VALID)) return false;
  void *data = nullptr;
  auto bounds =
      reinterpret_cast<KtProcBoundsFunc>(ks_pg_procedural_callback(ks_pg_procedural_class(p, &data), KI_PROC_CB_BOUNDS));
  if (!bounds) return false;
  PgVars *v = g_pg;
  KtStatus s = 0;
  KiThreadLockRecursive(v->proc_bounds_lock, &s);
  bounds(p, data);
  _data box = ki::data_none();
  const KtStatus read = KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_BOUNDS, &box);
  if (box.value.ptr) std::memcpy(out, box.value.ptr, 6 * sizeof(KtFloat));
  else s |= read | KI_STATUS_BAD_ARG;
  KiThreadUnlockRecursive(v->proc_bounds_lock, &s);
  *status = s;
  return true;
}

/* ---- public ------------------------------------------------------------------------------------------ */

KI_API KtProceduralClass *KiProceduralClassCreate(void) {
  PgVars *v = g_pg;
  if (!v || !v->proc_class_items) return nullptr;
  void *item = KiFreeListAllocate(v->proc_class_items);
  if (!item) return nullptr;
  auto *c = static_cast<KtProceduralClass *>(item);
  for (auto &slot : c->slot) slot.store(nullptr, std::memory_order_relaxed);
  c->name = nullptr;
  KtStatus s = 0;
  PgLock hold(v->proc_class_lock, s);
  c->next = v->proc_classes;
  v->proc_classes = c;
  return c;
}

KI_API KtStatus KiProceduralClassDestroy(KtProceduralClass *c) {
  PgVars *v = g_pg;
  if (!c) return 0;
  if (!v) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  {
    PgLock hold(v->proc_class_lock, s);
    KtProceduralClass **at = &v->proc_classes;
    while (*at && *at != c) at = &(*at)->next;
    // A class that is not in the list (destroyed already) is left alone.
    if (!*at) return KI_STATUS_BAD_ARG;
    *at = c->next;
  }
  if (c->name) KiDeallocate(c->name);
  c->name = nullptr;
  return s | KiFreeListDeallocate(v->proc_class_items, c);
}

KI_API KtStatus KiProceduralClassSetName(KtProceduralClass *c, const char *name) {
  if (!c || !name || !*name) return KI_COND_BAD_ARG;
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (!copy) return KI_COND_NO_MEMORY;
  std::memcpy(copy, name, n);
  char *old = nullptr;
  {
    // Name look-ups walk the list under the lock.
    PgVars *v = g_pg;
    KtStatus s = 0;
    PgLock hold(v ? v->proc_class_lock : nullptr, s);
    old = c->name;
    c->name = copy;
  }
  if (old) KiDeallocate(old);
  return 0;
}

KI_API const char *KiProceduralClassGetName(KtProceduralClass *c) { return c ? c->name : nullptr; }

KI_API KtStatus KiProceduralClassSetCallBack(KtProceduralClass *c, KtNat32 kind, KtFunc function) {
  if (c && kind >= 1 && kind <= KI_PROC_CB_COUNT) c->slot[kind - 1].store(function, std::memory_order_release);
  return 0;
}

KI_API KtPrim *KiPrimitiveCreateProcedural(KtProceduralClass *c, void *data) {
  if (!c) return nullptr;
  KtContents *contents = KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_PROCEDURAL);
  if (!contents) return nullptr;
  KtPrim *p = KiPrimitiveCreate(contents, KI_PRIM_TYPE_PROCEDURAL);
  if (!p) return nullptr;
  // The data first: a primitive that cannot take its class is destroyed without
  // calling the class.
  if (pgx::set_ptr(p, KI_PRIM_PROPERTY_PROCDATA, data) != 0 || pgx::set_ptr(p, KI_PRIM_PROPERTY_PROCCLASS, c) != 0) {
    pgx::set_ptr(p, KI_PRIM_PROPERTY_PROCCLASS, nullptr);
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  if (auto create = reinterpret_cast<KtProcCreateFunc>(ks_pg_procedural_callback(c, KI_PROC_CB_CREATE)))
    create(p, data);
  // Bounds are asked of a class that can give them.
  if (ks_pg_procedural_callback(c, KI_PROC_CB_BOUNDS)) p->flags &= ~KI_PRIM_FLAG_BOUNDS_VALID;
  return p;
}
