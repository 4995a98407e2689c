// Module 98, "kifilter": its entry and lifecycle, the per-thread module context with
// its free lists and recycling chains, the call-back table and the native stubs.

#include <atomic>

#include "fi_internal.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "kishaddb.h"

namespace {

using namespace fi;

constexpr KtNat32 kShaderDatabase = 155;

// Functions of other modules, fetched at every update.
constexpr KtNat32 kMaterialGetFilter = 0x50001u, kMaterialSetFilter = 0x50002u, kClassGetFilter = 0x50003u,
                  kClassSetFilter = 0x50004u;
constexpr KtNat32 kPixelPolygon = 0x200001u, kPixelPrimitive = 0x200002u, kPixelArea = 0x200003u,
                  kSampleHint = 0x200004u;

// The main context, and also the sign that the module is up: while this is null, ks_fi_context
// answers null and the functions that need a context give up.
std::atomic<FiContext *> g_main{nullptr};

// The zeroes are relied on: null lists are skipped by terminate, null chains count as empty, and
// null functions are not called by the forwarding code.
FiContext *context_new(void) {
  auto *c = static_cast<FiContext *>(KiAllocate(sizeof(FiContext)));
  if (c) std::memset(c, 0, sizeof *c);
  return c;
}

// The remembered contents must go together with the record. If one stayed in seen, scratch_for
// would take it as measured, find no record and return false instead of allocating a new one.
void scratch_free(FiContext *c) {
  KiDeallocate(c->vertex);
  c->vertex = nullptr;
  c->capacity = 0;
  c->seen[0] = c->seen[1] = nullptr;
  c->offset_contents = nullptr;
  c->offset = -1;
}

// A thread's copy: the shared lists and functions, with chains, a current filter and
// a scratch record of its own.
KtStatus context_copy(void *source, void **entry) {
  *entry = nullptr;
  FiContext *c = context_new();
  if (!c) return kNoMemory;
  // Copies everything, then resets what must not be shared. With the chains left in place, two
  // threads would hand out the same points and quads.
  if (source) std::memcpy(c, source, sizeof *c);
  // Marks the copy as one that context_delete may free.
  c->main = false;
  c->current = nullptr;
  c->points_chain = nullptr;
  c->quads_chain = nullptr;
  // Must come before scratch_free, which would otherwise free the record that still belongs to the
  // source context.
  c->vertex = nullptr;
  scratch_free(c);
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) {
  auto *c = static_cast<FiContext *>(context);
  // The main context is left alone because terminate frees it.
  if (!c || c->main) return 0;
  // The chained items came from the shared free lists and are reachable only through this context,
  // so they have to go back before it is freed.
  ks_fi_chains_empty(c);
  scratch_free(c);
  return KiDeallocate(c);
}

KtStatus context_update(void *) { return 0; }

/* ---- the call-back table ---------------------------------------------------------------------------- */

// 0x620400-0x62041D; the holes 0x620405 and 0x620407 answer nothing.
const KtFunc kFunctions[] = {
    ki::as_func(KiFilterShaderGetData),     ki::as_func(KiMaterialGetFilter),
    ki::as_func(KiMaterialSetFilter),       ki::as_func(KiFilterGet),
    ki::as_func(KiFilterSet),               nullptr,
    ki::as_func(KiFilterDestroy),           nullptr,
    ki::as_func(KiPulseMapTexture),         ki::as_func(KiPulseMapWorld),
    ki::as_func(KiPulseMapScreen),          ki::as_func(KiPulseAdaptiveRect),
    ki::as_func(KiPulseLatticeRect),        ki::as_func(KiPulseGeneratorGetArg),
    ki::as_func(KiPulseGeneratorSetArg),    ki::as_func(KiPulseGeneratorPreSample),
    ki::as_func(KiPulseGeneratorFeedback),  ki::as_func(KiPulseGeneratorFinished),
    ki::as_func(KiPulseGeneratorNext),      ki::as_func(KiPulseGeneratorReset),
    ki::as_func(KiPulseGeneratorDestroy),   ki::as_func(KiPulseGeneratorCreate),
    ki::as_func(KiReconstructorGaussian),   ki::as_func(KiReconstructorTriangle),
    ki::as_func(KiReconstructorBox),        ki::as_func(KiReconstructorValue),
    ki::as_func(KiReconstructorAccumulate), ki::as_func(KiReconstructorReset),
    ki::as_func(KiReconstructorDestroy),    ki::as_func(KiReconstructorCreate),
};
// 0x1D + 1 gives 30 slots, the two holes included. A dropped entry would shift every later id to
// the wrong function, which is why the holes are written out as nullptr.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 0x41D - 0x400 + 1, "one entry per id");

// Three ids are matched by name, the rest by position: 0x620404 is slot 4, KiFilterSet. A hole
// such as 0x620405 gives null, like an unknown id, and call_back reports both as bad arguments.
KtFunc function_of(KtNat32 id) {
  switch (id) {
    case KI_CB_FILTER_CREATE: return ki::as_func(KiFilterCreate);
    case KI_CB_FILTER_EXECUTE: return ki::as_func(KiFilterExecute);
    case KI_CB_FILTER_PIXEL_POLYGON: return ki::as_func(KiPixelPolygonGet);
    default: break;
  }
  if (id >= 0x620400u && id <= 0x62041Du) return kFunctions[id - 0x620400u];
  return nullptr;
}

// The module has no hooks: nothing can be set.
KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation != KI_CALLBACK_GET) return kBad;
  *word = function_of(id);
  return *word ? 0 : kBad;
}

/* ---- native stubs ------------------------------------------------------------------------------------ */

#define KI_S(f) {#f, ki::native_status_stub<f>}
// KI_S is for functions that return a KtStatus, KI_V for those that return something else, such as
// the pointer from KiFilterCreate. The stub's name and its target come from the same token, so
// they cannot drift apart.
#define KI_V(f) {#f, ki::native_stub<f>}
const ki::StubEntry kStubs[] = {
    KI_V(KiFilterCreate),          KI_S(KiFilterExecute),         KI_V(KiFilterShaderGetData),
    KI_V(KiMaterialGetFilter),     KI_S(KiMaterialSetFilter),     KI_V(KiFilterGet),
    KI_S(KiFilterSet),             KI_V(KiFilterDestroy),         KI_S(KiPulseMapTexture),
    KI_S(KiPulseMapWorld),         KI_S(KiPulseMapScreen),        KI_S(KiPulseAdaptiveRect),
    KI_S(KiPulseLatticeRect),      KI_S(KiPulseGeneratorGetArg),  KI_S(KiPulseGeneratorSetArg),
    KI_S(KiPulseGeneratorPreSample), KI_S(KiPulseGeneratorFeedback), KI_V(KiPulseGeneratorFinished),
    KI_S(KiPulseGeneratorNext),    KI_S(KiPulseGeneratorReset),   KI_S(KiPulseGeneratorDestroy),
    KI_V(KiPulseGeneratorCreate),  KI_S(KiReconstructorGaussian), KI_S(KiReconstructorTriangle),
    KI_S(KiReconstructorBox),      KI_S(KiReconstructorValue),    KI_S(KiReconstructorAccumulate),
    KI_S(KiReconstructorReset),    KI_S(KiReconstructorDestroy),  KI_V(KiReconstructorCreate),
    KI_S(KiEntryFilter),
};
#undef KI_S
#undef KI_V
// The 28 filled slots of kFunctions, KiFilterCreate and KiFilterExecute make 30, and KiEntryFilter
// is the 31st. KiPixelPolygonGet is answered by function_of but has no stub here.
static_assert(sizeof kStubs / sizeof kStubs[0] == 31, "the 30 functions of the table and the entry");

ki::StubRegistry g_stubs;

/* ---- lifecycle ------------------------------------------------------------------------------------------- */

KtStatus terminate(void) {
  // The exchange gives the pointer to one caller only, so a repeated terminate finds null and
  // returns success. From here on ks_fi_context answers null.
  FiContext *c = g_main.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  // Done while the free lists still exist, because context_delete gives chained items back to
  // them.
  KiContextUnregister(kModule);
  KtStatus s = 0;
  // Destroying the lists frees their items, those on the chains among them.
  for (KtFreeList list : {c->filters, c->reconstructors, c->generators, c->quads, c->points})
    if (list) s |= KiFreeListDestroy(list);
  scratch_free(c);
  KiDeallocate(c);
  g_stubs.reset();
  return s;
}

// Fetches the functions anew each time, so that an update picks up modules that have come or gone
// since. An entry may be null, and the forwarding functions test for that before they call.
void refresh(FiContext *c) {
  c->material_set = KiCallBackGet(kMaterialSetFilter);
  c->material_get = KiCallBackGet(kMaterialGetFilter);
  c->class_set = KiCallBackGet(kClassSetFilter);
  c->class_get = KiCallBackGet(kClassGetFilter);
  c->pixel_polygon = KiCallBackGet(kPixelPolygon);
  c->pixel_primitive = KiCallBackGet(kPixelPrimitive);
  c->pixel_area = KiCallBackGet(kPixelArea);
  c->sample_hint = KiCallBackGet(kSampleHint);
}

KtStatus initialise(void) {
  if (g_main.load(std::memory_order_acquire)) return 0;
  FiContext *c = context_new();
  if (!c) return kNoMemory;
  c->main = true;
  // Zero would be a valid offset, so the absence of one is stored as -1.
  c->offset = -1;
  // The context is not yet in g_main at this point, so terminate could not find it and it is freed
  // directly.
  if (KiContextRegister(kModule, c, context_copy, context_delete, context_update) != 0) {
    KiDeallocate(c);
    return kNoMemory;
  }
  g_main.store(c, std::memory_order_release);
  c->generators = KiFreeListCreate(KI_FREELIST_PULSE_GENERATORS, sizeof(_KtPulseGenerator));
  c->quads = KiFreeListCreate(KI_FREELIST_PULSE_QUADS, sizeof(FiQuad));
  c->points = KiFreeListCreate(KI_FREELIST_PULSE_POINTS, sizeof(FiPoint));
  c->reconstructors = KiFreeListCreate(KI_FREELIST_RECONSTRUCTORS, sizeof(_KtReconstructor));
  c->filters = KiFreeListCreate(KI_FREELIST_FILTERS, sizeof(_KtFilter));
  // Terminate can clear up a half-built module: g_main is already set, and lists that were not
  // created are null and skipped.
  if (!c->generators || !c->quads || !c->points || !c->reconstructors || !c->filters) {
    terminate();
    return kNoMemory;
  }
  refresh(c);
  // The generic filter, once per shader database.
  if (KiModuleIsInitialised(kShaderDatabase, 0) == 0 && !KsShaderExists(KI_SHADER_CLASS_FILTER, "generic filter"))
    kss_filter();
  return 0;
}

KtStatus update(void) {
  FiContext *c = ks_fi_context();
  if (!c) return 0;
  refresh(c);
  // Works on the calling thread's context only; chains and scratch records of other threads stay
  // as they are.
  ks_fi_chains_empty(c);
  // Forgets the remembered contents too, so the next filtered fragment measures its vertex and
  // looks up its offset again.
  scratch_free(c);
  if (!c->stubs_registered) {
    g_stubs.register_once(kStubs);
    // The flag takes the registry's own answer, so a registration that did not succeed is tried
    // again at the next update.
    c->stubs_registered = g_stubs.registered();
  }
  return 0;
}

KtStatus control(KtNat32, _data *) { return KI_COND_BAD_ARG; }
KtStatus execute(KtNat32) { return fi::kFail; }

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kifilter",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control,
    .control_get = control,
    .execute = execute,
    .callback = call_back,
    .build_time = 0x45678239u,
    .build_machine = nullptr,  // no build-host text
};

}  // namespace

FiContext *ks_fi_context(void) {
  // This test comes first, so that no thread context is asked for while the module is down.
  if (!g_main.load(std::memory_order_acquire)) return nullptr;
  return static_cast<FiContext *>(KiContext(kModule));
}

// A recycled point keeps all its old fields, its link into the chain among them, so the caller
// must set whatever it relies on. Null means that the chain was empty and the free list gave
// nothing.
FiPoint *ks_fi_point_take(FiContext *c) {
  if (FiPoint *p = c->points_chain) {
    c->points_chain = p->link;
    return p;
  }
  return static_cast<FiPoint *>(KiFreeListAllocate(c->points));
}

// Follows the same rule as points: a quad from the chain still carries its former state, corners,
// children and link.
FiQuad *ks_fi_quad_take(FiContext *c) {
  if (FiQuad *q = c->quads_chain) {
    c->quads_chain = q->link;
    return q;
  }
  return static_cast<FiQuad *>(KiFreeListAllocate(c->quads));
}

void ks_fi_chains_empty(FiContext *c) {
  while (FiPoint *p = c->points_chain) {
    // The head moves on before the item is given back, since its link must not be read afterwards.
    // Both chains end up null, so a second call does nothing.
    c->points_chain = p->link;
    KiFreeListDeallocate(c->points, p);
  }
  while (FiQuad *q = c->quads_chain) {
    c->quads_chain = q->link;
    KiFreeListDeallocate(c->quads, q);
  }
}

KI_API KtStatus KiEntryFilter(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
