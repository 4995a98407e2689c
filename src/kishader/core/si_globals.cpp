// The table of named shader globals, the offsets of the globals record, and the life
// of the records: the main record made at start-up, each worker's own copy, the
// binding of a thread's record to the thread, the environment stack and the reset.
//
// The table and the offsets are constant data computed from the record itself, so
// the offsets always match the layout the compiler gives the record and the table
// can be read before the module starts. Names are resolved once, when a prototype is
// defined or a program is bound; shading reads the slots by offset.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/si_core.h"
#include "kishader.h"
#include "si_internal.h"

namespace {

#define KI_SI_OFFSET(member) static_cast<KtInt32>(offsetof(KtShaderGlobals, member))

// Byte offsets by offset index (0 to 56), in the order of the record.
constexpr KtInt32 kOffsets[KI_SHADER_GLOBAL_OFFSET_COUNT] = {
    KI_SI_OFFSET(prim),          KI_SI_OFFSET(poly),         KI_SI_OFFSET(Ci),
    KI_SI_OFFSET(dPds),          KI_SI_OFFSET(dPdt),         KI_SI_OFFSET(dPdu),
    KI_SI_OFFSET(dPdv),          KI_SI_OFFSET(N),            KI_SI_OFFSET(P),
    KI_SI_OFFSET(Pw),            KI_SI_OFFSET(Ti),           KI_SI_OFFSET(Bi),
    KI_SI_OFFSET(Bo),            KI_SI_OFFSET(alpha),        KI_SI_OFFSET(Cb),
    KI_SI_OFFSET(Co),            KI_SI_OFFSET(ds),           KI_SI_OFFSET(dt),
    KI_SI_OFFSET(du),            KI_SI_OFFSET(dv),           KI_SI_OFFSET(E),
    KI_SI_OFFSET(I),             KI_SI_OFFSET(modI),         KI_SI_OFFSET(Ng),
    KI_SI_OFFSET(s),             KI_SI_OFFSET(t),            KI_SI_OFFSET(To),
    KI_SI_OFFSET(u),             KI_SI_OFFSET(unitI),        KI_SI_OFFSET(v),
    KI_SI_OFFSET(xi),            KI_SI_OFFSET(yi),           KI_SI_OFFSET(xs),
    KI_SI_OFFSET(ys),            KI_SI_OFFSET(unnamed_a),    KI_SI_OFFSET(unnamed_b),
    KI_SI_OFFSET(kgauss),        KI_SI_OFFSET(kmean),        KI_SI_OFFSET(kabs),
    KI_SI_OFFSET(kmin),          KI_SI_OFFSET(kmax),         KI_SI_OFFSET(Pm),
    KI_SI_OFFSET(phong_power),   KI_SI_OFFSET(specular_power), KI_SI_OFFSET(xp),
    KI_SI_OFFSET(yp),            KI_SI_OFFSET(xf),           KI_SI_OFFSET(yf),
    KI_SI_OFFSET(Fwidth),        KI_SI_OFFSET(Fheight),      KI_SI_OFFSET(sample_type),
    KI_SI_OFFSET(reverse),       KI_SI_OFFSET(inside_solid), KI_SI_OFFSET(inside_shadow),
    KI_SI_OFFSET(glob_kt),       KI_SI_OFFSET(unnamed_word), KI_SI_OFFSET(Ni),
};

// Offset indexes must run in increasing offset order.
constexpr bool increasing() {
  for (KtNat32 i = 1; i < KI_SHADER_GLOBAL_OFFSET_COUNT; ++i)
    if (kOffsets[i] <= kOffsets[i - 1]) return false;
  return true;
}
static_assert(increasing(), "offset indexes follow the record's order");
static_assert(offsetof(KtShaderGlobals, prim) == 32, "the first 32 bytes carry no global");

// The named globals in descriptor order; the texture flag marks the globals whose use
// makes a prototype need texture coordinates.
#define KI_SI_GLOBAL(index, member, texture) \
  { KI_SI_OFFSET(member), index, #member, texture }

constexpr KtGlobalDescriptor kDescriptors[KI_SHADER_GLOBALS_NAMED] = {
    KI_SI_GLOBAL(0, prim, 0),           KI_SI_GLOBAL(1, poly, 0),
    KI_SI_GLOBAL(2, alpha, 0),          KI_SI_GLOBAL(3, Cb, 0),
    KI_SI_GLOBAL(4, Ci, 0),             KI_SI_GLOBAL(5, Co, 0),
    KI_SI_GLOBAL(6, dPds, 1),           KI_SI_GLOBAL(7, dPdt, 1),
    KI_SI_GLOBAL(8, dPdu, 0),           KI_SI_GLOBAL(9, dPdv, 0),
    KI_SI_GLOBAL(10, ds, 1),            KI_SI_GLOBAL(11, dt, 1),
    KI_SI_GLOBAL(12, du, 0),            KI_SI_GLOBAL(13, dv, 0),
    KI_SI_GLOBAL(14, E, 0),             KI_SI_GLOBAL(15, I, 0),
    KI_SI_GLOBAL(16, modI, 0),          KI_SI_GLOBAL(17, N, 0),
    KI_SI_GLOBAL(18, Ng, 0),            KI_SI_GLOBAL(19, P, 0),
    KI_SI_GLOBAL(20, Pw, 0),            KI_SI_GLOBAL(21, s, 1),
    KI_SI_GLOBAL(22, t, 1),             KI_SI_GLOBAL(23, Ti, 0),
    KI_SI_GLOBAL(24, To, 0),            KI_SI_GLOBAL(25, u, 0),
    KI_SI_GLOBAL(26, unitI, 0),         KI_SI_GLOBAL(27, v, 0),
    KI_SI_GLOBAL(28, xi, 0),            KI_SI_GLOBAL(29, yi, 0),
    KI_SI_GLOBAL(30, xs, 0),            KI_SI_GLOBAL(31, ys, 0),
    KI_SI_GLOBAL(32, kgauss, 0),        KI_SI_GLOBAL(33, kmean, 0),
    KI_SI_GLOBAL(34, kabs, 0),          KI_SI_GLOBAL(35, kmin, 0),
    KI_SI_GLOBAL(36, kmax, 0),          KI_SI_GLOBAL(37, phong_power, 0),
    KI_SI_GLOBAL(38, specular_power, 0), KI_SI_GLOBAL(39, xp, 0),
    KI_SI_GLOBAL(40, yp, 0),            KI_SI_GLOBAL(41, Bi, 0),
    KI_SI_GLOBAL(42, Bo, 0),            KI_SI_GLOBAL(43, xf, 0),
    KI_SI_GLOBAL(44, yf, 0),            KI_SI_GLOBAL(45, Fwidth, 0),
    KI_SI_GLOBAL(46, Fheight, 0),       KI_SI_GLOBAL(47, sample_type, 0),
    KI_SI_GLOBAL(48, reverse, 0),       KI_SI_GLOBAL(49, inside_solid, 0),
    KI_SI_GLOBAL(50, inside_shadow, 0), KI_SI_GLOBAL(51, glob_kt, 0),
    KI_SI_GLOBAL(52, Pm, 0),            KI_SI_GLOBAL(53, Ni, 0),
};

constexpr bool indexed_in_order() {
  for (KtNat32 i = 0; i < KI_SHADER_GLOBALS_NAMED; ++i)
    if (kDescriptors[i].index != i) return false;
  return kDescriptors[KI_SHADER_GLOBAL_INDEX_S].texture == 1 && kDescriptors[KI_SHADER_GLOBAL_INDEX_T].texture == 1;
}
static_assert(indexed_in_order(), "descriptor index is the table position");

#undef KI_SI_GLOBAL
#undef KI_SI_OFFSET

}  // namespace

KI_API KtInt32 KiShaderGlobalGetOffset(KtNat32 index) {
  if (index < KI_SHADER_GLOBAL_OFFSET_COUNT) return kOffsets[index];
  if (index == KI_SHADER_GLOBAL_OFFSET_MATERIAL) return static_cast<KtInt32>(offsetof(KtShaderGlobals, material));
  if (index == KI_SHADER_GLOBAL_OFFSET_TEXTURE_DONE)
    return static_cast<KtInt32>(offsetof(KtShaderGlobals, texture_space_done));
  return -1;
}

KI_API KtInt32 KiShaderFindGlobalOffset(const char *name) {
  if (!name) return 0;
  for (KtNat32 i = KI_SHADER_GLOBALS_NAMED; i-- > 0;)
    if (std::strcmp(kDescriptors[i].name, name) == 0) return kDescriptors[i].offset;
  return 0;
}

KI_API const KtGlobalDescriptor *KsGlobalGetDescriptor(const char *name) {
  if (!name) return nullptr;
  for (const KtGlobalDescriptor &d : kDescriptors)
    if (std::strcmp(d.name, name) == 0) return &d;
  return nullptr;
}

KI_API const KtGlobalDescriptor *KsGlobalGetDescriptorByIndex(KtNat32 index) {
  return index < KI_SHADER_GLOBALS_NAMED ? &kDescriptors[index] : nullptr;
}

KI_API KtNat32 KsGlobalsGetNumber(void) { return KI_SHADER_GLOBALS_NAMED; }

/* ---- the records ------------------------------------------------------------------------------ */

namespace {

// The key that binds each thread to its record, and the main record every worker's
// record starts as a copy of; both made at start-up.
std::atomic<KtThreadSpecificData> g_key{nullptr};
KtShaderGlobals *g_main_record = nullptr;

KtFreeList record_list_create(void) {
  // One record per page; the list locks, since the render thread shares the main context.
  return KiFreeListCreateVariable(si::kListGlobals, static_cast<KtNat32>(sizeof(KtShaderGlobals)), 1);
}

void bind_thread(KtShaderGlobals *g) {
  if (KtThreadSpecificData key = g_key.load(std::memory_order_acquire)) KiThreadDebugTSDSet(key, g);
}

// The record and its context point at each other; the pointer slots that point into
// the record's own storage point into this record.
void bind_context(KtShaderGlobals *g, SiContext *c) {
  g->saved = nullptr;
  g->module_context = c;
  c->globals = g;
  g->N = &g->N_storage;
  g->P = &g->P_storage;
  g->Pw = &g->Pw_storage;
  g->Ci = &g->Ci_storage;
}

// A record copied from another: a pointer slot that points into the source record
// points at the same place of the copy (a worker never writes another thread's record).
void rebase(KtShaderGlobals *copy, const KtShaderGlobals *source) {
  const auto *from = reinterpret_cast<const char *>(source);
  auto *to = reinterpret_cast<char *>(copy);
  auto fix = [&](auto *&slot) {
    const auto *p = reinterpret_cast<const char *>(slot);
    if (p >= from && p < from + sizeof(KtShaderGlobals))
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(to + (p - from));
  };
  fix(copy->Ci);
  fix(copy->dPds);
  fix(copy->dPdt);
  fix(copy->dPdu);
  fix(copy->dPdv);
  fix(copy->N);
  fix(copy->P);
  fix(copy->Pw);
  fix(copy->Ti);
}

}  // namespace

KtStatus ks_si_init_globals(SiContext *c) {
  if (g_main_record) return 0;
  if (!c) return si::kBad;
  KtFreeList list = record_list_create();
  KtThreadSpecificData key = KiThreadSpecificDataCreate();
  auto *g = list ? static_cast<KtShaderGlobals *>(KiFreeListAllocate(list)) : nullptr;
  if (!list || !key || !g) {
    if (list) KiFreeListDestroy(list);
    if (key) KiThreadSpecificDataDestroy(key);
    return si::kNoMemory;
  }
  std::memset(g, 0, sizeof *g);
  c->globals_free_list = list;
  g_key.store(key, std::memory_order_release);
  g_main_record = g;
  bind_thread(g);
  bind_context(g, c);
  g->transform = nullptr;
  g->inside_shadow = 0;
  g->unnamed_word = 0;
  g->bound_method = 0;
  g->model_scale = 1.0f;
  return 0;
}

KtStatus ks_si_copy_globals(SiContext *, SiContext *copy) {
  copy->globals = nullptr;
  copy->globals_free_list = nullptr;
  if (!KiCallBackGet(KI_CB_FREELIST_CREATE_VARIABLE)) return si::kNoCallBack;
  KtFreeList list = record_list_create();
  if (!list) return si::kNoMemory;
  // Only the worker reaches its context: its records need no lock (the copy and the
  // deletion run on the worker too).
  KiFreeListThreadSafetySet(list, 1);
  copy->globals_free_list = list;
  auto *g = static_cast<KtShaderGlobals *>(KiFreeListAllocate(list));
  if (!g) return si::kNoMemory;
  bind_thread(g);
  if (g_main_record) {
    std::memcpy(g, g_main_record, sizeof *g);
    rebase(g, g_main_record);
  } else {
    std::memset(g, 0, sizeof *g);
  }
  bind_context(g, copy);
  g->Co = KtColour{1, 0, 0};
  return 0;
}

KtStatus ks_si_destroy_globals(SiContext *c) {
  KtStatus s = 0;
  if (c->globals) {
    if (KiShaderGetGlobals() == c->globals) bind_thread(nullptr);
    s |= KiFreeListDeallocate(c->globals_free_list, c->globals);
    c->globals = nullptr;
  }
  // Saved environments still on the list go with it.
  if (c->globals_free_list) s |= KiFreeListDestroy(c->globals_free_list);
  c->globals_free_list = nullptr;
  return s;
}

KtStatus ks_si_term_globals(SiContext *c) {
  KtStatus s = 0;
  if (c && c->globals) {
    if (KiShaderGetGlobals() == c->globals) bind_thread(nullptr);
    if (c->globals == g_main_record) g_main_record = nullptr;
    s |= KiFreeListDeallocate(c->globals_free_list, c->globals);
    c->globals = nullptr;
  }
  g_main_record = nullptr;
  if (c && c->globals_free_list) s |= KiFreeListDestroy(c->globals_free_list);
  if (c) c->globals_free_list = nullptr;
  if (KtThreadSpecificData key = g_key.exchange(nullptr, std::memory_order_acq_rel))
    s |= KiThreadSpecificDataDestroy(key);
  return s;
}

/* ---- the calling thread's record ------------------------------------------------------------------- */

KI_API KtShaderGlobals *KiShaderGetGlobals(void) {
  KtThreadSpecificData key = g_key.load(std::memory_order_acquire);
  return key ? static_cast<KtShaderGlobals *>(KiThreadDebugTSDGet(key)) : nullptr;
}

KI_API KtStatus KsThreadInitialiseShaderGlobals(void) {
  SiContext *c = ks_si_context();
  bind_thread(c ? c->globals : nullptr);
  return 0;
}

KI_API KtStatus KsThreadTerminateShaderGlobals(void) {
  bind_thread(nullptr);
  return 0;
}

KI_API void *KiShaderFindGlobalAddress(const char *name) {
  const KtInt32 offset = KiShaderFindGlobalOffset(name);
  if (offset == 0) return nullptr;  // not a global: no address, not the record's
  KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? reinterpret_cast<char *>(g) + offset : nullptr;
}

KI_API KtStatus KiShaderAddGlobal(void) {
  ki::diagnostic(1, KI_DIAG_SHADING_ADD_GLOBAL, KI_MODULE_SHADER);
  return 1;
}

KI_API KtStatus KiShaderGlobals(void) { return 0; }

/* ---- the environment stack --------------------------------------------------------------------------- */

KtStatus ks_si_push_environment(SiContext *c) {
  KtShaderGlobals *g = c->globals;
  if (!g) return si::kBad;
  auto *saved = static_cast<KtShaderGlobals *>(KiFreeListAllocate(c->globals_free_list));
  if (!saved) return si::kNoMemory;
  std::memcpy(saved, g, sizeof *g);  // carries the previous link: the saved copies form a chain
  g->saved = saved;
  return 0;
}

KtStatus ks_si_pop_environment(SiContext *c) {
  KtShaderGlobals *g = c->globals;
  KtShaderGlobals *saved = g ? g->saved : nullptr;
  if (!saved) return si::kBad;
  std::memcpy(g, saved, sizeof *g);  // restores the previous link too
  return KiFreeListDeallocate(c->globals_free_list, saved);
}

KI_API KtStatus KiShaderPushEnvironment(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_push_environment(c) : si::kBad;
}

KI_API KtStatus KiShaderPopEnvironment(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_pop_environment(c) : si::kBad;
}

KI_API KtStatus KiShaderDeleteEnvironment(void) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  KtShaderGlobals *saved = g ? g->saved : nullptr;
  if (!saved) return si::kBad;
  // The link moves on to the copy below, so no later pop restores a released record.
  g->saved = saved->saved;
  return KiFreeListDeallocate(c->globals_free_list, saved);
}

/* ---- reset ------------------------------------------------------------------------------------------- */

void ks_si_globals_own_storage(KtShaderGlobals *g) {
  g->P = &g->P_storage;
  g->Pw = &g->Pw_storage;
  g->N = &g->N_storage;
  g->Ci = &g->Ci_storage;
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
}

KtStatus ks_si_shader_globals_reset(SiContext *c, KtShaderGlobals *g) {
  if (!c || !g) return si::kBad;
  ks_si_globals_own_storage(g);
  g->dPds_storage = c->default_dPds;
  g->dPdt_storage = c->default_dPdt;
  g->dPdu = &c->default_dPds;
  g->dPdv = &c->default_dPdv;
  g->du = g->dv = 1.0f;
  g->u = g->v = g->s = g->t = 0.0f;
  g->P_storage = g->Pw_storage = g->Pm = KtPoint{0, 0, 0};
  g->N_storage = KtVector{0, 0, 1};
  g->Ni = KtVector{0, 0, 1};
  g->Ci_storage = KtColour{0, 0, 0};
  // Without a vertex no transparency comes in; Ti has no storage of its own in the
  // record, and a shader reads it through the pointer.
  g->Ti = &c->black;
  g->alpha = 1.0f;
  g->Co = g->To = KtColour{0, 0, 0};
  g->kgauss = g->kmean = g->kabs = g->kmin = g->kmax = 0.0f;
  g->reverse = 0;
  g->transform = nullptr;
  g->prim = g->poly = nullptr;
  g->surface_prim = nullptr;
  g->last_prim_tag = 0;
  g->bound_method = 0;
  return 0;
}

KI_API KtStatus KiShaderGlobalsReset(void) {
  SiContext *c = ks_si_context();
  return c ? ks_si_shader_globals_reset(c, c->globals) : si::kBad;
}
