// Module 14, "kisurf": its entry, control keys, call-back table and processes, the
// module variables with the status word, and the order in which the module's parts
// start, refresh, purge and stop.

#include <new>

#include "ki_geom_lists.h"
#include "ki_module.hpp"
#include "kiksaio.h"
#include "kimemman.h"
#include "sf_archive.h"
#include "sf_connect.h"
#include "sf_expand.h"

namespace {

using namespace sf;

// Wires the surfaces module into the kernel through kInfo, whose entry points KiEntrySurfaces
// hands out. They share the SfVars record behind g_vars, and a null pointer there is how they tell
// that the module is down. Starting runs kStart, which builds the record first and ends with
// entry_update; stopping runs kStop, which frees the record last. Control keys read and write the
// connection settings, while processes walk the kernel's primitive list and pass surface
// primitives to operations looked up by call-back id. Statuses are ORed where the remaining steps
// should still run and tested with KI_FAILED where a failure must end the sequence.
constexpr const char *kName = "kisurf";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtDouble kWindow = 1e20;

// The faceter's operations that the processes hand the primitives to.
constexpr KtNat32 kCreateFacets = 0xD0001u, kDestroyFacetsProperty = 0xD0003u, kCreateGenerators = 0xD0004u,
                  kDestroyGenerators = 0xD0006u;

// Published with release order once the record is complete and read with acquire order in
// ks_sf_vars, so a thread that sees the pointer also sees the filled fields.
std::atomic<SfVars *> g_vars{nullptr};

/* ---- connection settings ------------------------------------------------------------------------- */

void connect_defaults(SfConnectSettings &c) {
  // The four tolerance values belong together: 0.01 gives a square of 0.0001 and a half square of
  // 0.00005. Code that changes the tolerance has to renew the derived values too, or the
  // comparisons made with squares use another distance.
  c.tolerance = 0.01;
  c.tolerance_sq = 0.01 * 0.01;
  c.half_tolerance_sq = 0.01 * 0.01 * 0.5;
  c.active_tolerance = 0.01;
  c.multi_link = 0;
  c.quality = 4;
  c.consist_mode = 0;
  c.connected = 1;
  c.add_trim_boundary = 0;
  c.min_length = 0.0001;
  c.reorientate = ki::as_func(ks_sf_default_reorientate);
}

/* ---- controls ------------------------------------------------------------------------------------- */

constexpr KtType kKeyTypes[] = {KI_TYPE_DOUBLE,  KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD, KI_TYPE_BOOLEAN,
                                KI_TYPE_BOOLEAN, KI_TYPE_BOOLEAN, KI_TYPE_DOUBLE};

// Relies on the keys being consecutive, from the connect tolerance to the minimum length. The same
// range bounds the index into kKeyTypes, so a new key needs an entry there and a case in both
// switches; without a case it would be handled as the minimum length.
bool known_key(KtNat32 key) { return key >= KI_CTL_SURF_CONNECT_TOLERANCE && key <= KI_CTL_SURF_CONNECT_MIN_LENGTH; }

// Unknown keys are accepted silently with 0, before the value is looked at. For a known key the
// value must carry exactly the type listed at its offset from the first key: offset 2, the
// quality, takes only KI_TYPE_BITFIELD. A null value, a wrong type or a module that is down gives
// kBad, and no setting changes.
KtStatus entry_set_control_variable(KtNat32 key, _data *value) {
  SfVars *v = ks_sf_vars();
  if (!known_key(key)) return 0;
  if (!value || !v || value->type != kKeyTypes[key - KI_CTL_SURF_CONNECT_TOLERANCE]) return kBad;
  const KtDataValue &x = value->value;
  switch (key) {
    case KI_CTL_SURF_CONNECT_TOLERANCE: KsSetSurfaceConnectTolerance(x.dbl); return 0;
    case KI_CTL_SURF_MULTI_LINK: KsSetSurfaceConnMultiLink(x.boolean); return 0;
    case KI_CTL_SURF_CONNECT_QUALITY: KsSetSurfaceConnectQuality(x.bits); return 0;
    case KI_CTL_SURF_CONSIST_MODE: KsSetSurfaceConsistMode(x.boolean); return 0;
    case KI_CTL_SURF_CONNECTED: KsSetSurfaceConnected(x.boolean); return 0;
    case KI_CTL_SURF_ADD_TRIM_BOUNDARY: KsSetSurfaceAddTrimBoundary(x.boolean); return 0;
    // known_key has already limited the range, so only the minimum length is left here.
    default: KsSetSurfaceConnectMinLength(x.dbl); return 0;
  }
}

// An unknown key answers nothing: type 0, so that no stale value is taken for an answer.
KtStatus entry_get_control_variable(KtNat32 key, _data *answer) {
  if (!answer) return kBad;
  SfVars *v = ks_sf_vars();
  // A known key is also answered with the null type while the module is down, and the status is
  // still 0; callers have to look at the type to tell whether they got a value.
  if (!known_key(key) || !v) {
    answer->type = KI_TYPE_NULL;
    return 0;
  }
  switch (key) {
    case KI_CTL_SURF_CONNECT_TOLERANCE: return ki::answer(answer, ki::data_double(KsGetSurfaceConnectTolerance()));
    case KI_CTL_SURF_MULTI_LINK: return ki::answer(answer, ki::data_bool(KsGetSurfaceConnMultiLink()));
    case KI_CTL_SURF_CONNECT_QUALITY: return ki::answer(answer, ki::data_bits(KsGetSurfaceConnectQuality()));
    case KI_CTL_SURF_CONSIST_MODE: return ki::answer(answer, ki::data_bool(KsGetSurfaceConsistMode()));
    case KI_CTL_SURF_CONNECTED: return ki::answer(answer, ki::data_bool(KsGetSurfaceConnected()));
    case KI_CTL_SURF_ADD_TRIM_BOUNDARY: return ki::answer(answer, ki::data_bool(KsGetSurfaceAddTrimBoundary()));
    default: return ki::answer(answer, ki::data_double(KsGetSurfaceConnectMinLength()));
  }
}

/* ---- call-backs ------------------------------------------------------------------------------------ */

// The public functions by call-back id, the whole table from 0xE0400 to 0xE042E (the
// expansion and reorientate hooks are answered by the call-back itself); any other
// id names none.
KtFunc public_function(KtNat32 id) {
  using ki::as_func;
  // The table needs no module variables, so these addresses are answered whether or not the module
  // is started. An id past the end, such as 0xE042F, gives null, which entry_call_back turns into
  // kUnanswered.
  switch (id) {
    case 0xE0400u: return as_func(KiCurveInitialise);
    case 0xE0401u: return as_func(KiSurfaceReadObject);
    case 0xE0402u: return as_func(KiSurfaceWriteObject);
    case 0xE0403u: return as_func(KiSurfaceSetCallBackJournalFile);
    case 0xE0404u: return as_func(KiSurfaceCalculateNormal);
    case 0xE0405u: return as_func(KiPrimitiveGetSurface);
    case 0xE0406u: return as_func(KiPrimitiveUpdateSurface);
    case 0xE0407u: return as_func(KiPrimitiveSurfaceDerivs2);
    case 0xE0408u: return as_func(KiPrimitiveSurfaceDerivs1);
    case 0xE0409u: return as_func(KiPrimitiveSurfaceNormal);
    case 0xE040Au: return as_func(KiPrimitiveSurfacePoint);
    case 0xE040Bu: return as_func(KiFaceEdgeSetTopologyData);
    case 0xE040Cu: return as_func(KiFaceLoopSetTopologyData);
    case 0xE040Du: return as_func(KiPrimitiveSetTopologyData);
    case 0xE040Eu: return as_func(KiPrimitiveReferenceFaceEdgeOrder);
    case 0xE040Fu: return as_func(KiFaceLoopConcatenate);
    case 0xE0410u: return as_func(KiConnectSurfacesDebug);
    case 0xE0411u: return as_func(KiPrimitiveReferenceDisconnectSurfaces);
    case 0xE0412u: return as_func(KiPrimitiveReferenceConnectSurfaces);
    case 0xE0413u: return as_func(KiPrimitiveConsistentSurfaces);
    case 0xE0414u: return as_func(KiFaceLoopDestroySurfProperty);
    case 0xE0415u: return as_func(KiFaceLoopSurfDebug);
    case 0xE0416u: return as_func(KiFaceLoopGetSurfProperty);
    case 0xE0417u: return as_func(KiFaceLoopSetSurfProperty);
    case 0xE0418u: return as_func(KiFaceLoopResetSurfProperty);
    case 0xE0419u: return as_func(KiFaceEdgeDestroySurfProperty);
    case 0xE041Au: return as_func(KiFaceEdgeSurfDebug);
    case 0xE041Bu: return as_func(KiFaceEdgeGetSurfProperty);
    case 0xE041Cu: return as_func(KiFaceEdgeSetSurfProperty);
    case 0xE041Du: return as_func(KiFaceEdgeResetSurfProperty);
    case 0xE041Eu: return as_func(KiFaceEdgeLinkEnds);
    case 0xE041Fu: return as_func(KiFaceEdgeLink);
    case 0xE0420u: return as_func(KiPrimitiveAddFaceLoop);
    case 0xE0421u: return as_func(KiFaceLoopDestroy);
    case 0xE0422u: return as_func(KiFaceLoopAddFaceEdge);
    case 0xE0423u: return as_func(KiFaceEdgeCreate);
    case 0xE0424u: return as_func(KiSurfaceCurveClassSetCallBack);
    case 0xE0425u: return as_func(KiSurfaceCurveClassSetName);
    case 0xE0426u: return as_func(KiSurfaceCurveClassDestroy);
    case 0xE0427u: return as_func(KiSurfaceCurveClassCreate);
    case 0xE0428u: return as_func(KiPrimitiveGetSurfaceFlags);
    case 0xE0429u: return as_func(KiPrimitiveSetSurfaceFlags);
    case 0xE042Au: return as_func(KiPrimitiveCreateSurface);
    case 0xE042Bu: return as_func(KiSurfaceClassSetCallBack);
    case 0xE042Cu: return as_func(KiSurfaceClassSetName);
    case 0xE042Du: return as_func(KiSurfaceClassDestroy);
    case 0xE042Eu: return as_func(KiSurfaceClassCreate);
    default: return nullptr;
  }
}

// Only the reorientate hook can be replaced; a null replacement restores the built-in one.
KtStatus entry_call_back(KtNat32 mode, KtNat32 id, KtFunc *function) {
  SfVars *v = ks_sf_vars();
  // Any mode other than KI_CALLBACK_GET is taken as a request to set.
  if (mode != KI_CALLBACK_GET) {
    if (id != KI_CB_SURF_REORIENTATE || !v) return kUnanswered;
    // A null function pointer and a pointer to a null function both arrive as null, so either one
    // asks for the default.
    KsPrimitiveSetReorientateFunc(function ? *function : nullptr);
    return 0;
  }
  if (!function) return kUnanswered;
  // Answered only once the expansion part has marked itself initialised. The block exists from the
  // first start step on, so the flag, not the pointer, tells whether the part is up.
  if (id == KI_CB_SURF_EXPAND) {
    *function = v && v->expand->initialised ? ki::as_func(KsPrimitiveExpandSurface) : nullptr;
    return *function ? 0 : kUnanswered;
  }
  *function = id == KI_CB_SURF_REORIENTATE ? (v ? v->connect.reorientate : nullptr) : public_function(id);
  // A null result is reported as kUnanswered, and the caller's variable has been set to null by
  // then.
  return *function ? 0 : kUnanswered;
}

/* ---- processes -------------------------------------------------------------------------------------- */

bool is_surface(const KtPrim *p) { return p && (p->flags & KI_PRIM_TYPE_MASK) == KI_PRIM_TYPE_SURFACE; }

// Every surface primitive of the current list in order until `stop` holds for the
// accumulated result; the results are ORed.
template <typename F, typename Stop> KtStatus each_surface(_pref *list, F f, Stop stop) {
  KtStatus s = 0;
  if (!list) return 0;
  // The list is a ring and the pointer names its last node, so stepping before reading gives list
  // order: for A, B, C with the pointer at C, the visits are A, B, C. The next pointer is read
  // after f returns, so f must leave the current node in the ring.
  _pref *node = list;
  do {
    node = node->next;
    auto *p = static_cast<KtPrim *>(node->datum);
    if (is_surface(p)) {
      s |= f(p);
      // The test sees the ORed result so far, not just the last one, and runs only after a surface
      // primitive was handled.
      if (stop(s)) break;
    }
  } while (node != list);
  return s;
}

// For processes that must reach the whole list even when one primitive reports an error.
constexpr auto kNever = [](KtStatus) { return false; };

KtStatus entry_execute(KtNat32 id) {
  using OneFn = KtStatus (*)(KtPrim *);
  using WithContentsFn = KtStatus (*)(KtPrim *, KtContents *);
  switch (id) {
    case KI_PROCESS_SURF_FACET: {
      // The operations are fetched by id at each execution instead of being kept here; when
      // nothing answers the id, the process fails with kBad before the list is touched.
      auto facet = ki::callback<KtSfCreateFunc>(kCreateFacets);
      if (!facet) return kBad;
      return KsSurfaceFacetPrimitiveList(KiPrimitiveListGet(), facet);
    }
    case KI_PROCESS_SURF_DESTROY_FACETS: {
      auto destroy = ki::callback<OneFn>(kDestroyFacetsProperty);
      if (!destroy) return kBad;
      return each_surface(KiPrimitiveListGet(), destroy, kNever);
    }
    case KI_PROCESS_SURF_CREATE_GENERATORS: {
      auto create = ki::callback<WithContentsFn>(kCreateGenerators);
      if (!create) return kBad;
      // Fetched once, so all primitives of the run get their generators under the same contents.
      KtContents *contents = KiContentsGetDefault();
      // An interrupt ends the walk after the current primitive; primitives already handled keep
      // their generators. Other error bits are collected and the walk goes on.
      return each_surface(
          KiPrimitiveListGet(), [&](KtPrim *p) { return create(p, contents); },
          [](KtStatus s) { return (s & KI_STATUS_INTERRUPTED) != 0; });
    }
    case KI_PROCESS_SURF_DESTROY_GENERATORS: {
      auto destroy = ki::callback<OneFn>(kDestroyGenerators);
      if (!destroy) return kBad;
      return each_surface(KiPrimitiveListGet(), destroy, kNever);
    }
    case KI_PROCESS_SURF_CONNECT: return KiPrimitiveReferenceConnectSurfaces(KiPrimitiveListGet());
    case KI_PROCESS_SURF_DISCONNECT:
      // The current list is passed for both arguments, so its primitives are disconnected from one
      // another.
      return KiPrimitiveReferenceDisconnectSurfaces(KiPrimitiveListGet(), KiPrimitiveListGet());
    case KI_PROCESS_SURF_CONSISTENT:
      KiPrimitiveConsistentSurfaces(KiPrimitiveListGet(), 0);
      return 0;  // the result stays in the module status
    default: return kBad;
  }
}

/* ---- the variables ------------------------------------------------------------------------------------ */

void free_vars(SfVars *v) {
  // The expansion block may still be null when its allocation failed during start. Both blocks
  // come from KiAllocate and were built with placement new, so the destructor is called by hand
  // before KiDeallocate; a plain delete would not match.
  if (SfExpandVars *x = v->expand) {
    x->~SfExpandVars();
    KiDeallocate(x);
  }
  v->~SfVars();
  KiDeallocate(v);
}

// The parts' process-wide state lives in the record and the expansion block made with
// it; every marker of a part starts clear.
KtStatus KsInitialiseSurfVars(void) {
  if (ks_sf_vars()) return kBad;
  // KiModuleIsInitialised answers 0 for a running module, so a nonzero result means the threads
  // module is missing and the start is refused before anything is allocated.
  if (KiModuleIsInitialised(kThreadsModule, 0) != 0) {
    ki::diagnostic(KI_STATUS_FAIL, KI_DIAG_SURF_NO_THREADS, kModule);
    return KI_STATUS_FAIL;
  }
  void *p = KiAllocate(sizeof(SfVars));
  if (!p) return KI_STATUS_NO_MEMORY;
  // The empty braces value-initialise the record, so pointers, lists and markers not set below
  // start as null or false.
  auto *v = new (p) SfVars{};
  void *q = KiAllocate(sizeof(SfExpandVars));
  if (!q) {
    free_vars(v);
    return KI_STATUS_NO_MEMORY;
  }
  v->expand = new (q) SfExpandVars{};
  // The window is stored as low, high, low, high, giving -1e20 to 1e20 in both parameter
  // directions.
  v->window[0] = v->window[2] = -kWindow;
  v->window[1] = v->window[3] = kWindow;
  connect_defaults(v->connect);
  // Must stay the last step: once stored, other threads can reach the record, and the expansion
  // block and connection settings have to be in place.
  g_vars.store(v, std::memory_order_release);
  return 0;
}

KtStatus KsPurgeSurfVars(void) { return 0; }

KtStatus KsTerminateSurfVars(void) {
  // The exchange takes the pointer out before the memory is freed, so later calls to ks_sf_vars
  // get null. A second call finds null and does nothing.
  SfVars *v = g_vars.exchange(nullptr, std::memory_order_acq_rel);
  if (v) free_vars(v);
  return 0;
}

// Workers keep no state of their own in this module.
KtStatus KsInitialiseSurfThread(void) { return 0; }
KtStatus KsTerminateSurfThread(void) { return 0; }

/* ---- lifecycle -------------------------------------------------------------------------------------------- */

// The properties need the geometry model: started after this module, it gets them at
// the first update that finds it running.
KtStatus declare_properties(SfVars &v) {
  // The marker is read again after the call because KsInitialiseSurfaceProperties can change it;
  // this function never sets it. While it stays clear the second step is left out and the next
  // update tries again.
  KtStatus s = v.properties_declared ? 0 : KsInitialiseSurfaceProperties();
  if (v.properties_declared) s |= KsInitialiseSContProperties();
  return s;
}

// The archive elements, once a start, in this order.
KtStatus declare_interpreters(void) {
  using Step = KtStatus (*)(void);
  static constexpr Step kSteps[] = {ks_sf_init_edge_lwa_interp,  ks_sf_init_entity_lwa_interp,
                                    ks_sf_init_face_lwa_interp,  ks_sf_init_fedge_lwa_interp,
                                    ks_sf_init_floop_lwa_interp, ks_sf_init_props_ksa_interp,
                                    ks_sf_init_scurv_ksa_interp, ks_sf_init_vert_lwa_interp};
  KtStatus s = 0;
  // Statuses are ORed, so a failing declaration does not keep the later ones from running.
  for (Step step : kSteps) s |= step();
  return s;
}

KtStatus entry_update(void) {
  SfVars *v = ks_sf_vars();
  if (!v) return kBad;
  _data word = ki::data_none();
  // When the control gives no answer, the address stored earlier stays. This comes first so that
  // statuses set by the steps below reach the current word.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0)
    v->status_word.store(static_cast<KtStatus *>(word.value.ptr), std::memory_order_release);
  KtStatus s = declare_properties(*v);
  if (KI_FAILED(s)) return s;
  s = KsUpdateSurfaceExpand();
  if (KI_FAILED(s)) return s;
  // Both refreshes run before the failure test, so the vertices are updated even when the entity
  // step failed.
  s = ks_sf_entity_update();
  s |= KsVerticesUpdate();
  if (KI_FAILED(s)) return s;
  s = ks_sf_register_vm_stubs();
  if (KI_FAILED(s)) return s;
  // The archive module may start after this one, so the conditions are tested at each update until
  // they hold together: the module runs, its declare function has been fetched and the topology
  // archive is ready.
  if (KiModuleIsInitialised(kArchiveModule, 0) == 0 && v->archive[kArDeclare] && ks_sf_topology_archive_ready() &&
      !v->interpreters_declared) {
    // Set before the declarations run, so a failure among them is reported once and not repeated
    // at later updates.
    v->interpreters_declared = true;
    s |= declare_interpreters();
  }
  return s;
}

using Step = KtStatus (*)(void);

// KsInitialiseSurfVars must come first because it makes the record, and entry_update last because
// it refreshes parts that have to exist. The property steps appear here and again inside
// entry_update, which catches up when they could not be declared yet.
constexpr Step kStart[] = {KsInitialiseSurfVars,         ks_sf_entity_initialise,     KsInitialiseEvalSurfaces,
                           KsInitialiseSurfaceProperties, KsInitialiseSContProperties, KsInitialiseSurfCurve,
                           KsInitialiseTopology,          KsInitialiseSurfaceExpand,   KsInitialiseSurfaceConnectApi,
                           KsInitialiseSurfaceConnect,    KsInitialiseIntersectSegs,   KsInitialiseDiscontSurfaces,
                           KsInitialiseDiscSurfaceCurve,  KsInitialiseSurfThread,      entry_update};

// Not the plain reverse of kStart. KsTerminateSurfVars has to stay last, since it frees the record
// and the expansion block that the other parts keep their state in.
constexpr Step kStop[] = {KsTerminateSurfThread,      KsTerminateIntersectSegs,    KsTerminateEvalSurfaces,
                          KsTerminateSContProperties, KsTerminateSurfaceProperties, ks_sf_entity_terminate,
                          KsTerminateSurfCurve,       KsTerminateTopology,         KsTerminateSurfaceExpand,
                          KsTerminateSurfaceConnect,  KsTerminateSurfaceConnectApi, KsTerminateDiscontSurfaces,
                          KsTerminateDiscSurfaceCurve, KsTerminateSurfVars};

constexpr Step kPurge[] = {KsPurgeSurfCurve,       ks_sf_entity_purge,     KsPurgeTopology,
                           KsPurgeIntersectSegs,   KsPurgeSurfaceConnect,  KsPurgeDiscontSurfaces,
                           KsPurgeDiscSurfaceCurve, KsPurgeSurfVars};

// Runs the steps in table order and returns the first failing status. Statuses that do not count
// as failures are dropped, so a full run gives 0.
template <size_t N> KtStatus until_failure(const Step (&steps)[N]) {
  for (Step step : steps) {
    const KtStatus s = step();
    if (KI_FAILED(s)) return s;
  }
  return 0;
}

// A start that fails part way is taken down again, whatever parts it reached (the
// kernel never stops a module whose start failed), so that the next start begins
// afresh; the parts it did not reach refuse their stop, which is of no interest here.
KtStatus entry_initialise(void) {
  // Tested here as well as in KsInitialiseSurfVars: without it, a second start would fail in the
  // first step, find the running record and take the live module down.
  if (ks_sf_vars()) return kBad;
  const KtStatus s = until_failure(kStart);
  // If the first step failed there is no record and nothing to undo. Otherwise the whole stop
  // table runs regardless of single results, unlike entry_terminate, which ends at the first
  // failure.
  if (KI_FAILED(s) && ks_sf_vars())
    for (Step step : kStop) step();
  return s;
}

KtStatus entry_purge(void) { return ks_sf_vars() ? until_failure(kPurge) : kBad; }

KtStatus entry_terminate(void) { return ks_sf_vars() ? until_failure(kStop) : kBad; }

// Designated initialisers must follow the member order of ki::ModuleInfo, so keep the order when
// adding an entry.
constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = entry_initialise,
    .terminate = entry_terminate,
    .update = entry_update,
    .control_set = entry_set_control_variable,
    .control_get = entry_get_control_variable,
    .execute = entry_execute,
    .callback = entry_call_back,
    .purge = entry_purge,
};

}  // namespace

SfVars *ks_sf_vars(void) { return g_vars.load(std::memory_order_acquire); }

// Replaces the stored status instead of ORing into it. The result is null while the module is down
// or no word is known, and the status is then not kept anywhere. The word is a plain KtStatus
// reached by address, hence the atomic built-ins in place of std::atomic.
KtStatus *ks_surf_set_status(KtStatus status) {
  SfVars *v = ks_sf_vars();
  KtStatus *word = v ? v->status_word.load(std::memory_order_acquire) : nullptr;
  if (word) __atomic_store_n(word, status, __ATOMIC_RELEASE);
  return word;
}

// A result of 0 can also mean that there is no word to read, so it does not prove that an
// operation succeeded.
KtStatus ks_surf_get_status(void) {
  SfVars *v = ks_sf_vars();
  KtStatus *word = v ? v->status_word.load(std::memory_order_acquire) : nullptr;
  return word ? __atomic_load_n(word, __ATOMIC_ACQUIRE) : 0;
}

KtStatus ks_sf_default_reorientate(KtPrim *, void *) { return 0; }

KI_API KtStatus KiEntrySurfaces(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
