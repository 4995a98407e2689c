// Module 13, "kifacet": its entry, control keys and call-back table, the order in
// which its parts start, purge, update and stop, the faceter context with its
// worker-thread copies, and the facet-utilities block.

#include <cstring>

#include "fa_edges.h"
#include "fa_facet.h"
#include "fa_output.h"
#include "fa_polygons.h"
#include "fa_trim.h"
#include "ki_module.hpp"
#include "kimemman.h"

std::atomic<FaContext *> g_fa_global{nullptr};

namespace {

using namespace fa;

constexpr const char *kName = "kifacet";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kTransformDestroy = 0xF0007u;  // the transform module's KiTransformDestroy
constexpr KtDouble kSilhouetteTolerance = 1e-8;

bool in_faceting_process() {
  KtNat32 process = 0;
  return KiExecuteGet(&process) == 0 && process == KI_PROCESS_FACETING;
}

FaContext *global() { return g_fa_global.load(std::memory_order_acquire); }

/* ---- controls ------------------------------------------------------------------------------------------- */

// The type code of each key, from 0xd0001 on.
constexpr KtType kKeyTypes[] = {KI_TYPE_POINTER, KI_TYPE_BOOLEAN, KI_TYPE_BOOLEAN,  KI_TYPE_BITFIELD,
                                KI_TYPE_DOUBLE,  KI_TYPE_DOUBLE,  KI_TYPE_NAT32,    KI_TYPE_BOOLEAN,
                                KI_TYPE_ENUM,    KI_TYPE_BITFIELD, KI_TYPE_DOUBLE,  KI_TYPE_BOOLEAN};

bool known_key(KtNat32 key) {
  return key >= KI_CTL_FACET_DEFAULT_REFINEMENT && key <= KI_CTL_FACET_FAST_CONNECT;
}

KtStatus tolerance(KtInt32 index, KtDouble value) { return KsSetFacetTolerance(index, value) ? 0 : kBad; }

KtStatus fa_entry_set_control_variable(KtNat32 key, _data *value) {
  if (!value || !known_key(key) || !KsFacetGetContext()) return kBad;
  // Any value switches the fast connection of the cove; every other key wants its type.
  if (key != KI_CTL_FACET_FAST_CONNECT && value->type != kKeyTypes[key - KI_CTL_FACET_DEFAULT_REFINEMENT]) return kBad;
  const KtDataValue &x = value->value;
  switch (key) {
    case KI_CTL_FACET_DEFAULT_REFINEMENT:
      return KsFacetRefinementSetDefault(static_cast<KtFacetRefinement *>(x.ptr));
    case KI_CTL_FACET_VIEW_DEPENDENT: return KsEnableViewIndepRefinements(!x.boolean);
    case KI_CTL_FACET_RETAIN_EDGE_DATA: return KsSetRetainDataForEdgeSharing(x.boolean);
    case KI_CTL_FACET_SHARE_MODE: return KsSetFacetShareMode(x.bits);
    case KI_CTL_FACET_TOLERANCE: return tolerance(0, x.dbl);
    case KI_CTL_FACET_TRIM_TOLERANCE: return tolerance(1, x.dbl);
    case KI_CTL_FACET_SAMPLING:
      return KsSetFacetSubdivisionSampling(0, x.nat32 & 0xFFu, (x.nat32 >> 8) & 0xFFu) |
             KsSetFacetSubdivisionSampling(1, (x.nat32 >> 16) & 0xFFu, x.nat32 >> 24);
    case KI_CTL_FACET_GENERATOR_MODE: return KsSetFacetGeneratorMode(x.boolean);
    case KI_CTL_FACET_QUALITY: return KsFacetSetQuality(x.enumeration);
    case KI_CTL_FACET_FAILURE_MASK: return KsFacetSetFailureMask(x.bits);
    case KI_CTL_FACET_PRECISION: return tolerance(4, x.dbl);
    default: return KsCoveSetFastConnectLoops(x.nat32 != 0);
  }
}

KtNat32 sampling_word() {
  KtNat32 count = 0, level = 0, word = 0;
  KsGetFacetSubdivisionSampling(0, &count, &level);
  word = (count & 0xFFu) | (level & 0xFFu) << 8;
  KsGetFacetSubdivisionSampling(1, &count, &level);
  return word | (count & 0xFFu) << 16 | (level & 0xFFu) << 24;
}

KtStatus fa_entry_get_control_variable(KtNat32 key, _data *answer) {
  if (!answer || !known_key(key) || !KsFacetGetContext()) return kBad;
  _data d = ki::data_none();
  switch (key) {
    case KI_CTL_FACET_DEFAULT_REFINEMENT: d = ki::data_ptr(KsFacetRefinementGetDefault()); break;
    case KI_CTL_FACET_VIEW_DEPENDENT: d = ki::data_bool(KsQueryViewIndepRefinements() ? 0 : 1); break;
    case KI_CTL_FACET_RETAIN_EDGE_DATA: d = ki::data_bool(KsRetainDataForEdgeSharing()); break;
    case KI_CTL_FACET_SHARE_MODE: d = ki::data_bits(KsGetFacetShareMode()); break;
    case KI_CTL_FACET_TOLERANCE: d = ki::data_double(KsGetFacetTolerance(0)); break;
    case KI_CTL_FACET_TRIM_TOLERANCE: d = ki::data_double(KsGetFacetTolerance(1)); break;
    case KI_CTL_FACET_SAMPLING: d = ki::data_nat32(sampling_word()); break;
    case KI_CTL_FACET_GENERATOR_MODE: d = ki::data_bool(KsGetFacetGeneratorMode()); break;
    case KI_CTL_FACET_QUALITY: d = ki::data_nat32(KsFacetGetQuality()); d.type = KI_TYPE_ENUM; break;
    case KI_CTL_FACET_FAILURE_MASK: d = ki::data_bits(KsFacetGetFailureMask()); break;
    case KI_CTL_FACET_PRECISION: d = ki::data_double(KsGetFacetTolerance(4)); break;
    default: d = ki::data_bool(KsCoveGetFastConnectLoops() ? 1 : 0); break;
  }
  return ki::answer(answer, d);
}

/* ---- call-backs ------------------------------------------------------------------------------------------- */

// The functions of the table (both numberings).
KtFunc public_function(KtNat32 id) {
  using ki::as_func;
  switch (id) {
    case KI_CB_FACET_CREATE_FACETS: case 0xD0413u: return as_func(KiPrimitiveCreateFacets);
    case KI_CB_FACET_DETACH_FACETS: case 0xD0412u: return as_func(KiPrimitiveDetachFacets);
    case KI_CB_FACET_DESTROY_FACETS_PROPERTY: return as_func(KsDestroyFacetsProperty);
    case KI_CB_FACET_CREATE_GENERATORS: case 0xD0410u: return as_func(KiPrimitiveCreateGenerators);
    case KI_CB_FACET_DETACH_GENERATORS: case 0xD040Fu: return as_func(KiPrimitiveDetachGenerators);
    case KI_CB_FACET_DESTROY_GENERATORS: case 0xD040Eu: return as_func(KiPrimitiveDestroyGenerators);
    case KI_CB_FACET_CREATE_SEGMENTS: case 0xD040Du: return as_func(KiPrimitiveCreateSegments);
    case KI_CB_FACET_DETACH_SEGMENTS: case 0xD040Cu: return as_func(KiPrimitiveDetachSegments);
    case KI_CB_FACET_DESTROY_SEGMENTS: case 0xD040Bu: return as_func(KiPrimitiveDestroySegments);
    case KI_CB_FACET_REFINEMENT_CREATE: return as_func(KiFacetRefinementCreate);
    case KI_CB_FACET_REFINEMENT_DESTROY: return as_func(KiFacetRefinementDestroy);
    case KI_CB_FACET_PRIMITIVE_SET_REFINEMENT: return as_func(KiPrimitiveSetFacetRefinement);
    case KI_CB_FACET_PRIMITIVE_GET_REFINEMENT: return as_func(KiPrimitiveGetFacetRefinement);
    case KI_CB_FACET_REFINEMENT_SET_CRITERION: return as_func(KiFacetRefinementSetCriterion);
    case KI_CB_FACET_REFINEMENT_GET_CRITERION: return as_func(KiFacetRefinementGetCriterion);
    case KI_CB_FACET_EDGE_GET_VERTICES: return as_func(KiFaceEdgeGetVertices);
    case KI_CB_FACET_REFINEMENT_DEBUG: return as_func(KiFacetRefinementDebug);
    case KI_CB_FACET_REFINEMENT_COPY: return as_func(KiFacetRefinementCopy);
    case KI_CB_FACET_REF_POLYGON_COUNT: return as_func(KiPrimitiveRefPolygonCount);
    case KI_CB_FACET_DESTROY_FACETS: return as_func(KiPrimitiveDestroyFacets);
    case KI_CB_FACET_MERGE_FACETS: return as_func(KiPrimitiveMergeFacets);
    default: return nullptr;
  }
}

// Only gets: the faceter's call-backs cannot be replaced.
KtStatus fa_entry_call_back(KtNat32 mode, KtNat32 id, KtFunc *function) {
  if (mode != KI_CALLBACK_GET || !function) return kBad;
  KtFunc f = public_function(id);
  if (!f) return kBad;
  *function = f;
  return 0;
}

/* ---- lifecycle ----------------------------------------------------------------------------------------------- */

using Step = KtStatus (*)(void);
// The facet properties have nothing to purge or terminate: the geometry model keeps them.
KtStatus properties_nothing(void) { return 0; }

// The first status with the failure bit, else the last one.
struct Stopping {
  KtStatus status = 0;
  bool failed = false;
  void add(KtStatus s) {
    if (failed) return;
    status = s;
    failed = KI_FAILED(s);
  }
};

// Vars, memory pools, refinements, controls, properties, facet curve, facet data,
// edge segments, surface vertices, facet, generators, generator curve, quads, quad
// subdivision, segments 2d, monotone segments 2d, cove, tessellation, tile and cove,
// facet utilities, facet merge.
constexpr Step kInitialise[] = {KsInitialiseFacetVars, ks_fa_memory_initialise, KsInitialiseFacetRefinements,
                                KsInitialiseFaceterControl, KsInitialiseFacetProperties, KsInitialiseFacetCurve,
                                KsInitialiseFacetData, KsInitialiseEdgeSegments, KsInitialiseSurfaceVertices, KsInitialiseFacet,
                                KsInitialiseGenerators, KsInitialiseGeneratorCurve, KsInitialiseQuads,
                                KsInitialiseQuadSubdivision, KsInitialiseSegments2d, KsInitialiseSegments2dMono,
                                KsInitialiseCove, KsInitialiseTesselate, KsInitialiseTileAndCove,
                                KsInitialiseFacetUtilities, KsInitialiseFacetMerge};

// Refinements, properties, facet data, edge segments, surface vertices, facet,
// generators, generator curve, quads, quad subdivision, segments 2d, monotone
// segments 2d, cove, tile and cove, facet utilities, facet merge, memory pools, vars.
constexpr Step kPurge[] = {KsPurgeFacetRefinements, properties_nothing,    KsPurgeFacetData,
                           KsPurgeEdgeSegments,     KsPurgeSurfaceVertices, KsPurgeFacet,
                           KsPurgeGenerators,       KsPurgeGeneratorCurve,  KsPurgeQuads,
                           KsPurgeQuadSubdivision,  KsPurgeSegments2d,      KsPurgeSegments2dMono,
                           KsPurgeCove,             KsPurgeTileAndCove,     KsPurgeFacetUtilities,
                           KsPurgeFacetMerge,       ks_fa_memory_purge,     KsPurgeFacetVars};

// Refinements, controls, properties, facet curve, facet data, edge segments, surface
// vertices, facet, generators, generator curve, quads, quad subdivision, segments 2d,
// monotone segments 2d, cove, tessellation, tile and cove, facet utilities, facet
// merge, memory pools, vars last.
constexpr Step kTerminate[] = {KsTerminateFacetRefinements, KsTerminateFaceterControl, properties_nothing,
                               KsTerminateFacetCurve, KsTerminateFacetData, KsTerminateEdgeSegments, KsTerminateSurfaceVertices, KsTerminateFacet,
                               KsTerminateGenerators, KsTerminateGeneratorCurve, KsTerminateQuads,
                               KsTerminateQuadSubdivision, KsTerminateSegments2d, KsTerminateSegments2dMono,
                               KsTerminateCove, KsTerminateTesselate, KsTerminateTileAndCove, KsTerminateFacetUtilities,
                               KsTerminateFacetMerge, ks_fa_memory_terminate, KsTerminateFacetVars};

// Every step runs, so that nothing is left behind; the answer is the first failing
// status, else the last.
KtStatus run_terminate() {
  Stopping result;
  for (Step step : kTerminate) result.add(step());
  return result.status;
}

// Stops at the first failure; a start that did not succeed is taken down again.
KtStatus fa_entry_init(void) {
  if (global()) return kBad;
  Stopping result;
  for (Step step : kInitialise) {
    result.add(step());
    if (result.failed) break;
  }
  if (result.failed && global()) run_terminate();
  return result.status;
}

KtStatus fa_entry_purge(void) {
  Stopping result;
  for (Step step : kPurge) {
    result.add(step());
    if (result.failed) break;
  }
  return result.status;
}

KtStatus fa_entry_terminate(void) {
  if (!global()) return kBad;
  return run_terminate();
}

KtStatus fa_entry_update(void) {
  const KtStatus s = KsUpdateFacetRefinements();
  if (KI_FAILED(s)) return s;
  return s | ks_fa_register_vm_stubs();
}

void release_transform(void *transform) {
  if (auto destroy = ki::callback<KtStatus (*)(void *)>(kTransformDestroy)) destroy(transform);
}

}  // namespace

/* ---- the context ------------------------------------------------------------------------------------------------- */

FaContext *KsFacetGetContext(void) {
  FaContext *g = global();
  if (g && in_faceting_process())
    if (auto *own = static_cast<FaContext *>(KiContext(kModule))) return own;
  return g;
}

// Outside the faceting process every thread shares the global context, whose quad
// lists then lock. Inside it a thread gets a byte copy (sharing the lock object)
// whose parts make their own working data.
KtStatus fa_contx_copy(void *context, void **copy) {
  if (!copy) return kBad;
  FaContext *g = global();
  if (!in_faceting_process() || !context) {
    *copy = g;
    if (g)
      for (KtFreeList list : g->quads.lists)
        if (list) KiFreeListThreadSafetySet(list, 0);
    return 0;
  }
  auto *c = static_cast<FaContext *>(KiAllocate(sizeof(FaContext)));
  *copy = c;
  if (!c) return kNoMemory;
  std::memcpy(c, context, sizeof *c);
  // Cove; then facet, facet curve, facet data, generators; then tessellation,
  // segments 2d, the current surface data, and surface vertices, quads, tile and cove.
  KtStatus s = KsThreadInitialiseCove(c);
  s |= KsThreadInitialiseFacet(c);
  s |= KsThreadInitialiseFacetCurve(&c->curve);
  s |= KsThreadInitialiseFacetData(c);
  s |= KsThreadInitialiseGenerators(c);
  s |= KsThreadInitialiseTesselate(c);
  s |= KsThreadInitialiseSegments2d(c);
  c->current_surface_data = nullptr;
  s |= KsThreadInitialiseSurfaceVertices(c);
  s |= KsThreadInitialiseQuads(c);
  s |= KsThreadInitialiseTileAndCove(c);
  return s;
}

// A copy goes with its thread; the global context stays. (The copy is told apart
// by its address: the process may have ended before the thread does.)
KtStatus fa_contx_delete(void *copy) {
  if (!copy || copy == global()) return 0;
  auto *c = static_cast<FaContext *>(copy);
  // The order of the copy's making: cove, facet, facet data, generators, tessellation,
  // segments 2d, surface vertices, quads, tile and cove.
  KtStatus s = KsThreadTerminateCove(c);
  s |= KsThreadTerminateFacet(c);
  s |= KsThreadTerminateFacetData(c);
  s |= KsThreadTerminateGenerators(c);
  s |= KsThreadTerminateTesselate(c);
  s |= KsThreadTerminateSegments2d(c);
  s |= KsThreadTerminateSurfaceVertices(c);
  s |= KsThreadTerminateQuads(c);
  s |= KsThreadTerminateTileAndCove(c);
  return s | KiDeallocate(c);
}

KtStatus fa_contx_update(void *) { return 0; }

KtStatus KsInitialiseFacetVars(void) {
  if (global()) return kBad;
  auto *c = static_cast<FaContext *>(KiAllocate(sizeof(FaContext)));
  if (!c) return kNoMemory;
  // Every block starts cleared, so that each part's own initialise can tell a first call.
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->surface_vertices.silhouette_tolerance = kSilhouetteTolerance;
  g_fa_global.store(c, std::memory_order_release);
  KtStatus s = KiContextRegister(kModule, c, fa_contx_copy, fa_contx_delete, fa_contx_update);
  c->lock = KiThreadLockCreate();
  if (!c->lock) s |= kNoMemory;
  c->stubs_registered = 0;
  return s | KsPurgeFacetVars();
}

KtStatus KsPurgeFacetVars(void) { return 0; }

KtStatus KsTerminateFacetVars(void) {
  FaContext *c = global();
  if (!c) return 0;
  KtStatus s = c->lock ? KiThreadLockDestroy(c->lock) : 0;
  g_fa_global.store(nullptr, std::memory_order_release);
  s |= KiDeallocate(c);
  return s | KiContextUnregister(kModule);
}

/* ---- facet utilities ------------------------------------------------------------------------------------------------ */

KtStatus KsInitialiseFacetUtilities(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || c->utilities.initialised) return kBad;
  c->utilities.object_transform = nullptr;
  c->utilities.instance_transforms = nullptr;
  c->utilities.view_transforms = nullptr;
  c->utilities.initialised = 1;
  return 0;
}

KtStatus KsPurgeFacetUtilities(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->utilities.initialised) return kBad;
  c->utilities.object_transform = nullptr;
  KtStatus s = KiGenericReferenceDestroy(c->utilities.instance_transforms, release_transform);
  c->utilities.instance_transforms = nullptr;
  return s;
}

KtStatus KsTerminateFacetUtilities(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->utilities.initialised) return kBad;
  const KtStatus s = KsFacetViewSetTransform(nullptr);
  c->utilities.initialised = 0;
  return s;
}

/* ---- reserved segment operations ---------------------------------------------------------------------------------- */

KI_API KtStatus KiPrimitiveCreateSegments(KtPrim *, KtContents *) { return 0; }
KI_API KtPrim *KiPrimitiveDetachSegments(KtPrim *) { return nullptr; }
KI_API KtStatus KiPrimitiveDestroySegments(KtPrim *) { return 0; }

/* ---- entry ----------------------------------------------------------------------------------------------------------- */

namespace {
// No execute (the faceter has no processes), no progress controls, no process names.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = fa_entry_init,
    .terminate = fa_entry_terminate,
    .update = fa_entry_update,
    .control_set = fa_entry_set_control_variable,
    .control_get = fa_entry_get_control_variable,
    .callback = fa_entry_call_back,
    .purge = fa_entry_purge,
};
}  // namespace

KI_API KtStatus KiEntryFaceter(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
