// Module 22, "kigeops": its entry, controls, call-back table and processes, the
// module variables and their update, the progress and interrupt functions, and the
// order in which the module's parts start and stop.

#include <cmath>
#include <new>

#include "go_internal.h"
#include "ki_geom_lists.h"
#include "ki_module.hpp"
#include "ki_progress.h"
#include "kidriver.h"
#include "kimemman.h"

// Gives the kernel one entry point, KiEntryGeometryOperators, whose table kInfo leads to the
// functions that start, update, control, run, purge and stop the module. The settings and bound
// functions live in one GoVars record, which the first start step allocates and publishes in g_go
// and ks_go_term_vars later unpublishes and frees. Functions here fetch it through ks_go_vars, and
// the start refuses to run when it already exists. Controls write single atomics in the record,
// while each update refreshes the pointers obtained from other modules. The order of kInitialise
// and kTerminate matters, because other steps need the record.
std::atomic<GoVars *> g_go{nullptr};
// A static object and not part of the GoVars record, so it is still there when the two free-list
// steps run at the end of kTerminate, after the record has been destroyed.
GoModuleLists g_go_lists;

namespace {

using namespace go;

constexpr const char *kName = "kigeops";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;

constexpr KtDouble kRadiansPerDegree = 0.017453292519943295;
constexpr KtDouble kDegreesPerRadian = 57.29577951308232;
// The two angle defaults differ in unit, as do the setters that take them: 0.5 degrees is about
// 0.0087 radians, while 0.1 radians is about 5.7 degrees.
constexpr KtFloat kDefaultWingDegrees = 0.5f;
constexpr KtFloat kDefaultSimplifyRadians = 0.1f;
constexpr KtNat32 kDefaultProgressStep = 100;
// Capacities reserved at start: 20 side records, and 5 items in each of the two on_on blocks.
constexpr size_t kSideRecords = 20, kOnOnItems = 5;
constexpr KtNat32 kObjectIoModule = 149;

// The archive module's functions, fetched in this order while it runs.
constexpr KtNat32 kArchiveIds[kArchiveCallBacks] = {0x96042Eu, 0x960430u, 0x960422u, 0x960423u,
                                                    0x960429u, 0x960424u, 0x960425u, 0x96042Bu,
                                                    0x960428u, 0x960436u, 0x960447u, 0x960420u};

// KiModuleIsInitialised answers a status, so 0 means the module is running.
bool module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

/* ---- controls ------------------------------------------------------------------------------------ */

void set_wing(GoVars &v, KtFloat degrees) {
  // The sine is taken from the double and not from the rounded float, and is stored with the angle
  // so that users need not compute it. The default of 0.5 degrees gives an angle of about
  // 0.0087266 and a sine of about 0.0087265. A new way of changing the angle must go through here
  // to keep the two in step.
  const KtDouble radians = degrees * kRadiansPerDegree;
  v.wing_radians.store(static_cast<KtFloat>(radians), std::memory_order_relaxed);
  v.wing_sine.store(static_cast<KtFloat>(std::sin(radians)), std::memory_order_relaxed);
}

// Angle and cosine must be changed together, here. The default of 0.1 radians gives a cosine of
// about 0.995. The control lets the angle reach 10 radians, whose cosine of about -0.839 would
// read back as about 2.57, hence the separate copy of the angle.
void set_simplify(GoVars &v, KtFloat radians) {
  v.simplify_radians.store(radians, std::memory_order_relaxed);
  v.simplify_cosine.store(static_cast<KtFloat>(std::cos(static_cast<KtDouble>(radians))), std::memory_order_relaxed);
}

// A value of a ranged key: a negative one becomes its absolute value and one above
// the maximum the maximum, each raising diagnostic 546 with the key.
KtFloat in_range(KtNat32 key, KtFloat value, KtFloat maximum) {
  // The sign is dealt with before the maximum, so one value can raise the diagnostic twice: -0.5
  // with a maximum of 0.1 first becomes 0.5 and then 0.1.
  if (value < 0) {
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOPS_OUT_OF_RANGE, kModule, key);
    value = -value;
  }
  if (value > maximum) {
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOPS_OUT_OF_RANGE, kModule, key);
    value = maximum;
  }
  return value;
}

// The key decides which member of the value union is read; the refinement and simplify-angle keys
// also check the type and answer kBad on a mismatch. A null value or a module that is not started
// gives kBad, an unknown key kUnknownControl. A value brought into range still answers 0, so the
// caller learns of the change from the diagnostic or by reading the control back.
KtStatus entry_set_control_variable(KtNat32 key, _data *value) {
  GoVars *v = ks_go_vars();
  if (!value || !v) return kBad;
  constexpr auto r = std::memory_order_relaxed;
  const KtDataValue &x = value->value;
  switch (key) {
    // A period of 0 is stored as 1, and 1 is what reading the control then answers.
    case KI_CTL_GEOPS_INTERRUPT_PERIOD: v->interrupt_period.store(x.nat32 ? x.nat32 : 1, r); return 0;
    case KI_CTL_GEOPS_SELF_INTERSECT: v->self_intersection.store(x.boolean, r); return 0;
    case KI_CTL_GEOPS_SPLIT_BOTH: v->split_both.store(x.boolean, r); return 0;
    case KI_CTL_GEOPS_EPSILON_SCALE: v->epsilon_scale.store(in_range(key, x.flt, 0.01f), r); return 0;
    case KI_CTL_GEOPS_SNAP_FRACTION: {
      // The fraction and its complement are both derived from the ranged value, not from the
      // caller's: 0.25 is cut to 0.1 and leaves a complement of 0.9.
      const KtFloat f = in_range(key, x.flt, 0.1f);
      v->snap.store(f, r);
      v->snap_complement.store(1.0f - f, r);
      return 0;
    }
    // The range is applied in degrees, before set_wing converts to radians, so the maximum is 10
    // degrees.
    case KI_CTL_GEOPS_WING_ANGLE: set_wing(*v, in_range(key, x.flt, 10.0f)); return 0;
    case KI_CTL_GEOPS_TRI_MESH_VARIANT: v->tri_mesh_variant.store(x.boolean, r); return 0;
    case KI_CTL_GEOPS_MERGE: v->merge.store(x.boolean, r); return 0;
    case KI_CTL_GEOPS_COPLANAR: v->coplanar.store(x.bits, r); return 0;
    case KI_CTL_GEOPS_RING_THRESHOLD: v->ring_threshold.store(x.nat32, r); return 0;
    case KI_CTL_GEOPS_MIN_SEGMENT: v->min_segment.store(x.flt, r); return 0;
    case KI_CTL_GEOPS_EDGES_ONLY: v->edges_only.store(x.boolean, r); return 0;
    case KI_CTL_GEOPS_TRI_MESH_OPTIONS: v->tri_mesh_options.store(x.bits, r); return 0;
    case KI_CTL_GEOPS_DEFAULT_REFINEMENT:
      if (value->type != KI_TYPE_POINTER) return kBad;
      // The store is left to ks_go_meshref_set_default, and its status becomes the answer of the
      // control.
      return ks_go_meshref_set_default(static_cast<KtMeshingRefinement *>(x.ptr));
    case KI_CTL_GEOPS_PROGRESS_STEP: v->progress_step.store(x.nat32, r); return 0;
    case KI_CTL_GEOPS_SIMPLIFY_ANGLE: {
      // Only a float is a value of this key: a double read as one would be garbage.
      if (value->type != KI_TYPE_FLOAT) return kBad;
      // This key does not use in_range: it is limited without a diagnostic, and a negative angle
      // goes to the minimum instead of to its absolute value, so -0.5 becomes 0.0001.
      KtFloat radians = x.flt;
      if (!(radians >= 0.0001f)) radians = 0.0001f;  // NaN too
      if (radians > 10.0f) radians = 10.0f;
      set_simplify(*v, radians);
      return 0;
    }
    default: return kUnknownControl;
  }
}

KtStatus entry_get_control_variable(KtNat32 key, _data *answer) {
  GoVars *v = ks_go_vars();
  if (!answer || !v) return kBad;
  constexpr auto r = std::memory_order_relaxed;
  switch (key) {
    case KI_CTL_GEOPS_INTERRUPT_PERIOD: return ki::answer(answer, ki::data_nat32(v->interrupt_period.load(r)));
    case KI_CTL_GEOPS_SELF_INTERSECT: return ki::answer(answer, ki::data_bool(v->self_intersection.load(r)));
    case KI_CTL_GEOPS_SPLIT_BOTH: return ki::answer(answer, ki::data_bool(v->split_both.load(r)));
    case KI_CTL_GEOPS_EPSILON_SCALE: return ki::answer(answer, ki::data_float(v->epsilon_scale.load(r)));
    case KI_CTL_GEOPS_SNAP_FRACTION: return ki::answer(answer, ki::data_float(v->snap.load(r)));
    case KI_CTL_GEOPS_WING_ANGLE:
      // Kept in radians but set in degrees, so it is converted back; the trip through two float
      // roundings can change the last digits.
      return ki::answer(answer, ki::data_float(static_cast<KtFloat>(v->wing_radians.load(r) * kDegreesPerRadian)));
    case KI_CTL_GEOPS_TRI_MESH_VARIANT: return ki::answer(answer, ki::data_bool(v->tri_mesh_variant.load(r)));
    case KI_CTL_GEOPS_MERGE: return ki::answer(answer, ki::data_bool(v->merge.load(r)));
    case KI_CTL_GEOPS_COPLANAR: return ki::answer(answer, ki::data_bits(v->coplanar.load(r)));
    case KI_CTL_GEOPS_RING_THRESHOLD: return ki::answer(answer, ki::data_nat32(v->ring_threshold.load(r)));
    case KI_CTL_GEOPS_MIN_SEGMENT: return ki::answer(answer, ki::data_float(v->min_segment.load(r)));
    case KI_CTL_GEOPS_EDGES_ONLY: return ki::answer(answer, ki::data_bool(v->edges_only.load(r)));
    case KI_CTL_GEOPS_TRI_MESH_OPTIONS: return ki::answer(answer, ki::data_bits(v->tri_mesh_options.load(r)));
    case KI_CTL_GEOPS_DEFAULT_REFINEMENT: return ki::answer(answer, ki::data_ptr(v->client_refinement.load(r)));
    case KI_CTL_GEOPS_PROGRESS_STEP: return ki::answer(answer, ki::data_nat32(v->progress_step.load(r)));
    // The angle kept beside its cosine: the arc cosine of a clamped cosine is not the angle set.
    case KI_CTL_GEOPS_SIMPLIFY_ANGLE: return ki::answer(answer, ki::data_float(v->simplify_radians.load(r)));
    default: return kUnknownControl;
  }
}

/* ---- call-backs ------------------------------------------------------------------------------------ */

// The public functions by call-back id, the whole table from 0x160400 to 0x16042B;
// any other id names none.
KtFunc public_function(KtNat32 id) {
  using ki::as_func;
  // A null answer stands for an unknown id, which entry_call_back turns into kBadCallBack. A new
  // public function needs a case here before it can be fetched by id.
  switch (id) {
    case KI_CB_GEOPS_PRIMITIVE_REFERENCE_SIMPLIFY_MESH: return as_func(KiPrimitiveReferenceSimplifyMesh);
    case KI_CB_GEOPS_PRIMITIVE_SIMPLIFY_MESH: return as_func(KiPrimitiveSimplifyMesh);
    case KI_CB_GEOPS_PRIMITIVE_REFERENCE_INTERSECT: return as_func(KiPrimitiveReferenceIntersect);
    case KI_CB_GEOPS_PRIMITIVE_CONSISTENT_POLYGON: return as_func(KiPrimitiveConsistentPolygon);
    case KI_CB_GEOPS_PRIMITIVE_REFERENCE_CONSISTENT_PARTS: return as_func(KiPrimitiveReferenceConsistentParts);
    case KI_CB_GEOPS_PRIMITIVE_CONSISTENT_PARTS: return as_func(KiPrimitiveConsistentParts);
    case KI_CB_GEOPS_PRIMITIVE_REFERENCE_REVERSE: return as_func(KiPrimitiveReferenceReverse);
    case KI_CB_GEOPS_PRIMITIVE_REVERSE: return as_func(KiPrimitiveReverse);
    case KI_CB_GEOPS_PRIMITIVE_HIERARCHICAL_TRIANGULATE: return as_func(KiPrimitiveHierarchicalTriangulate);
    case KI_CB_GEOPS_MESHING_TRI_PROPERTIES: return as_func(KiMeshingTriProperties);
    case KI_CB_GEOPS_MESHING_EDGE_SWAP: return as_func(KiMeshingEdgeSwap);
    case KI_CB_GEOPS_MESHING_EDGE_SPLIT: return as_func(KiMeshingEdgeSplit);
    case KI_CB_GEOPS_MESHING_INSERT_BRIDGE: return as_func(KiMeshingInsertBridge);
    case KI_CB_GEOPS_MESHING_CALLBACKS_CALL_STATE: return as_func(KiMeshingCallBacksCallState);
    case KI_CB_GEOPS_MESHING_CALLBACKS_GET_CALL: return as_func(KiMeshingCallBacksGetCall);
    case KI_CB_GEOPS_MESHING_CALLBACKS_SET_CALL: return as_func(KiMeshingCallBacksSetCall);
    case KI_CB_GEOPS_MESHING_CALLBACKS_DEBUG: return as_func(KiMeshingCallBacksDebug);
    case KI_CB_GEOPS_MESHING_CALLBACKS_DESTROY: return as_func(KiMeshingCallBacksDestroy);
    case KI_CB_GEOPS_MESHING_CALLBACKS_COPY: return as_func(KiMeshingCallBacksCopy);
    case KI_CB_GEOPS_MESHING_CALLBACKS_CREATE: return as_func(KiMeshingCallBacksCreate);
    case KI_CB_GEOPS_PRIMITIVE_GET_MESHING_REFINEMENT: return as_func(KiPrimitiveGetMeshingRefinement);
    case KI_CB_GEOPS_PRIMITIVE_SET_MESHING_REFINEMENT: return as_func(KiPrimitiveSetMeshingRefinement);
    case KI_CB_GEOPS_MESHING_REFINEMENT_DEBUG: return as_func(KiMeshingRefinementDebug);
    case KI_CB_GEOPS_MESHING_REFINEMENT_DESTROY: return as_func(KiMeshingRefinementDestroy);
    case KI_CB_GEOPS_MESHING_REFINEMENT_COPY: return as_func(KiMeshingRefinementCopy);
    case KI_CB_GEOPS_MESHING_REFINEMENT_CRITERION_STATE: return as_func(KiMeshingRefinementCriterionState);
    case KI_CB_GEOPS_MESHING_REFINEMENT_GET_CRITERION: return as_func(KiMeshingRefinementGetCriterion);
    case KI_CB_GEOPS_MESHING_REFINEMENT_UNSET_CRITERION: return as_func(KiMeshingRefinementUnSetCriterion);
    case KI_CB_GEOPS_MESHING_REFINEMENT_SET_CRITERION: return as_func(KiMeshingRefinementSetCriterion);
    case KI_CB_GEOPS_MESHING_REFINEMENT_CREATE: return as_func(KiMeshingRefinementCreate);
    case KI_CB_GEOPS_TRI_STRIP_GET_FLAGS: return as_func(KiTriStripGetFlags);
    case KI_CB_GEOPS_TRI_STRIP_GET_POLYGON_DIRECTION: return as_func(KiTriStripGetPolygonDirection);
    case KI_CB_GEOPS_TRI_STRIP_GET_FIRST_VERTEX: return as_func(KiTriStripGetFirstVertex);
    case KI_CB_GEOPS_TRI_STRIP_GET_NEXT: return as_func(KiTriStripGetNext);
    case KI_CB_GEOPS_TRI_MESH_GET_TRI_STRIP: return as_func(KiTriMeshGetTriStrip);
    case KI_CB_GEOPS_PRIMITIVE_TRI_MESH: return as_func(KiPrimitiveTriMesh);
    case KI_CB_GEOPS_PRIMITIVE_DUPLICATE_SIDES: return as_func(KiPrimitiveDuplicateSides);
    case KI_CB_GEOPS_PRIMITIVE_TRIANGULATE: return as_func(KiPrimitiveTriangulate);
    case KI_CB_GEOPS_PRIMITIVE_REFERENCE_DUPLICATE_SIDES: return as_func(KiPrimitiveReferenceDuplicateSides);
    case KI_CB_GEOPS_SEGMENT_LOOP_TRIANGULATE: return as_func(KiSegmentLoopTriangulate);
    case KI_CB_GEOPS_SEGMENT_LOOP_DESTROY: return as_func(KiSegmentLoopDestroy);
    case KI_CB_GEOPS_SEGMENT_LOOP_CREATE: return as_func(KiSegmentLoopCreate);
    case KI_CB_GEOPS_SEGMENT_DESTROY: return as_func(KiSegmentDestroy);
    case KI_CB_GEOPS_SEGMENT_CREATE: return as_func(KiSegmentCreate);
    default: return nullptr;
  }
}

// Only gets: a non-zero first argument (a replacement) is refused.
KtStatus entry_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return kBadCallBack;
  *word = public_function(id);
  // The caller's word is written even for an unknown id, and then holds null.
  return *word ? 0 : kBadCallBack;
}

/* ---- processes ---------------------------------------------------------------------------------------- */

// Every primitive of the current list, in list order, triangulated by its meshing
// refinement; the first status that is not 0 ends the walk.
KtStatus ks_go_exec_triangulate(void) {
  // The list is circular and the walk starts at the node after the one returned, so that node
  // comes last: with A to B to C to A and C returned, the order is A, B, C. The test at the bottom
  // of the loop lets a list of one node, linked to itself, be visited once.
  _pref *list = KiPrimitiveListGet();
  // No current list is an error for this process, whereas ks_go_exec_duplicate_sides answers 0 for
  // it.
  if (!list) return kBad;
  _pref *node = list;
  do {
    node = node->next;
    // Nodes without a primitive are passed over and do not end the walk.
    if (auto *prim = static_cast<KtPrim *>(node->datum)) {
      // The link to the next node is read after this call, so the list has to stay intact while a
      // primitive is triangulated. Primitives done before a failure stay as they are; nothing is
      // undone.
      const KtStatus s = KiPrimitiveTriangulate(prim, KI_TRIANGULATE_BY_REFINEMENT);
      if (s) return s;
    }
  } while (node != list);
  return 0;
}

// The list is handed over whole instead of being walked here, and having no list counts as nothing
// to do.
KtStatus ks_go_exec_duplicate_sides(void) {
  _pref *list = KiPrimitiveListGet();
  return list ? KiPrimitiveReferenceDuplicateSides(list, 0) : 0;
}

KtStatus entry_execute(KtNat32 id) {
  switch (id) {
    case KI_PROCESS_GEOPS_INTERPENETRATE: return ks_go_poly_interpenetrate();
    case KI_PROCESS_GEOPS_TRIANGULATE: return ks_go_exec_triangulate();
    case KI_PROCESS_GEOPS_DUPLICATE_SIDES: return ks_go_exec_duplicate_sides();
    default: return kBad;
  }
}

// A null answer means that the number names no process of this module.
const char *go_entry_process_string(KtNat32 number) {
  return number == KI_PROGRESS_GEOPS_INTERPENETRATION ? "Interpenetration" : nullptr;
}

/* ---- the variables ----------------------------------------------------------------------------------- */

// Re-reads what other modules answer, and binds the archive module's functions
// while it runs.
KtStatus update_vars(void) {
  // Runs as the last part of ks_go_init_vars and again at each update, so every line has to bear
  // repetition.
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  constexpr auto r = std::memory_order_relaxed;
  // The release store pairs with the acquire load in ks_go_check_interrupt, which may run on
  // another thread. A null function is a valid value there and means that no check is made.
  v->interrupt_check.store(KiCallBackGet(KI_CALLBACK_DRIVER_CHECK_INTERRUPT), std::memory_order_release);
  _data word = ki::data_none();
  // When the control cannot be read, the pointer already held is kept.
  if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0)
    v->status_word.store(static_cast<KtStatus *>(word.value.ptr), std::memory_order_release);
  v->progress_process.store(KI_PROGRESS_GEOPS_INTERPENETRATION, r);
  v->progress_step.store(kDefaultProgressStep, r);
  // The first entry tells whether the whole table is bound. The functions are fetched once when
  // the archive module comes up, and cleared when it is gone so that no pointer into a stopped
  // module is kept and a later start binds them afresh. If the first function is answered as null,
  // the next update tries again.
  const bool up = module_up(kArchiveModule);
  if (up && !v->archive[0]) {
    for (int i = 0; i < kArchiveCallBacks; ++i) v->archive[i] = KiCallBackGet(kArchiveIds[i]);
  } else if (!up && v->archive[0]) {
    for (KtFunc &f : v->archive) f = nullptr;
  }
  return 0;
}

}  // namespace

// The wall polygon goes with its loops (their lists outlive the record), then the
// blocks, the record and the main context.
KtStatus ks_go_term_vars(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  // Runs first, while ks_go_vars still finds the record and its blocks are intact.
  KtStatus s = go_term_d0();
  v->sides = {};
  v->offsets.clear();
  v->offsets_used = 0;
  v->on_on[0] = {};
  v->on_on[1] = {};
  // A start can fail before the context is registered, and the flag then skips the unregistering.
  // It has to come before the record is freed, because the registration was given the address of
  // v->main inside it.
  s |= v->context_registered ? KiContextUnregister(kModule) : 0;
  // Unpublished before it is destroyed, so that later lookups get null and not a dying record.
  g_go.store(nullptr, std::memory_order_release);
  // The record was built by placement new in memory from KiAllocate, so the destructor is called
  // by hand and the memory goes back through KiDeallocate; delete would not match.
  v->~GoVars();
  return s | KiDeallocate(v);
}

// The record with its main context and the blocks the intersections start with; a
// failed allocation answers 2.
KtStatus ks_go_init_vars(void) {
  if (ks_go_vars()) return kBad;
  void *p = KiAllocate(sizeof(GoVars));
  if (!p) return KI_STATUS_FAIL;
  GoVars *v = new (p) GoVars;
  set_wing(*v, kDefaultWingDegrees);
  set_simplify(*v, kDefaultSimplifyRadians);
  // Published before the steps that can fail: update_vars looks the record up through ks_go_vars,
  // and after a failure below it is ks_go_term_vars, run by entry_initialise, that finds and frees
  // it. This is why the later returns do not release anything.
  g_go.store(v, std::memory_order_release);
  const KtStatus s = KiContextRegister(kModule, &v->main, go_contx_copy, go_contx_delete, go_contx_update);
  // Any status but 0 is made a failure here, even one that was a warning.
  if (s) return s | KI_STATUS_FAIL;
  v->context_registered = true;
  // Reserving can throw when memory runs out; no_throw turns that into false, so no exception
  // leaves through the kernel's C interface.
  const bool made = ki::no_throw(false, [v] {
    v->sides.reserve(kSideRecords);
    v->on_on[0].reserve(kOnOnItems);
    v->on_on[1].reserve(kOnOnItems);
    return true;
  });
  if (!made) return KI_STATUS_FAIL;
  return update_vars();
}

KtStatus ks_go_init_prim(void) {
  // The record can be missing here even during a start, since entry_initialise goes on after
  // ks_go_init_vars has failed.
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  for (KtNat32 &w : v->work) w = 0;
  return 0;
}

// Nothing to release: the words that ks_go_init_prim clears are part of the record, which
// ks_go_term_vars frees. The step keeps its place in kTerminate.
KtStatus ks_go_term_prim(void) { return 0; }

namespace {

/* ---- lifecycle ------------------------------------------------------------------------------------------ */

using Step = KtStatus (*)(void);

// ks_go_init_vars has to stay first, because it makes the record that later steps look up. A step
// added here must cope with an earlier one having failed.
constexpr Step kInitialise[] = {ks_go_init_vars,
                                ks_go_init_api,
                                KsInitialiseSegs2dTriangulate,
                                ks_go_init_prim,
                                ks_go_init_d0_prop,
                                ks_go_loops_free_list_init,
                                ks_go_isect_free_list_init,
                                ks_go_init_tri_mesh,
                                ks_go_callbacks_initialise,
                                ks_go_meshref_initialise,
                                ks_go_mesh_initialise,
                                ks_go_norm_initialise};

// Not an exact reverse of the start. ks_go_term_vars comes after the steps that may still need the
// record, and the two free lists end after it, because releasing the wall polygon's loops there
// still uses their lists. Those last two steps can no longer reach the record.
constexpr Step kTerminate[] = {ks_go_norm_terminate,   ks_go_mesh_terminate,       ks_go_meshref_terminate,
                               ks_go_callbacks_terminate, ks_go_term_tri_mesh,     ks_go_term_api,
                               KsTerminateSegs2dTriangulate, ks_go_term_prim,      ks_go_term_vars,
                               ks_go_loops_free_list_term,   ks_go_isect_free_list_term};

// Every step runs; the statuses are ORed.
KtStatus entry_terminate(void) {
  // Stopping a module that is not running, or stopping it twice, is refused before any step runs.
  if (!ks_go_vars()) return kBad;
  KtStatus s = 0;
  for (Step step : kTerminate) s |= step();
  return s;
}

// Every step runs and the statuses are ORed; a start that did not succeed is taken
// down again (the kernel never stops a module whose start failed), so that the next
// start begins afresh. What was not made answers a refusal of no interest.
KtStatus entry_initialise(void) {
  // A second start is refused before any step runs, so the running module is neither reset nor
  // taken down.
  if (ks_go_vars()) return kBad;
  KtStatus s = 0;
  for (Step step : kInitialise) s |= step();
  // Even a warning from one step takes the module down. The statuses of the take-down are dropped,
  // and the caller gets those of the start.
  if (s != 0)
    for (Step step : kTerminate) step();
  return s;
}

KtStatus entry_purge(void) {
  if (!ks_go_vars()) return kBad;
  // The single bar evaluates both calls, so the second purge runs even when the first one fails; a
  // double bar would skip it.
  return ks_go_purge() | KsPurgeSegs2dTriangulate();
}

// The variables' update, the stubs, and once each the triangle-mesh object type and
// archive elements while their modules run.
KtStatus entry_update(void) {
  // A failure ends the update here, while a warning is kept and ORed with what follows.
  KtStatus s = update_vars();
  if (KI_FAILED(s)) return s;
  s |= ks_go_register_vm_stubs();
  // Needs no null test, since update_vars answers kBad, a failure, when there is no record.
  GoVars *v = ks_go_vars();
  // The other module may start after this one, so each update tries again until the flag is set;
  // the flag then keeps the registration from being repeated.
  if (!v->object_type_registered && module_up(kObjectIoModule)) s |= ks_go_init_tri_mesh_objects();
  if (!v->interpreters_declared && module_up(kArchiveModule)) s |= ks_go_init_tri_mesh_ksa_interpreters();
  return s;
}

}  // namespace

/* ---- progress and interrupts ---------------------------------------------------------------------------- */

KtStatus ks_go_progress(KtDouble fraction) {
  GoVars *v = ks_go_vars();
  // Without a record the process number falls back to 1.
  const KtNat32 process = v ? v->progress_process.load(std::memory_order_relaxed) : 1;
  _data d = ki::data_double(fraction);
  // The low byte of the code is 5 and the next byte the process, so process 1 gives 0x0105. The
  // mask keeps a larger number from spilling into the bits above: 0x123 gives 0x2305.
  return KiProgress(KI_ID(kModule, 0x0005u | ((process & 0xFFu) << 8)), &d);
}

KtStatus ks_go_check_interrupt(void) {
  // Long computations can poll this: 0 means carry on, KI_STATUS_INTERRUPTED means stop. Without a
  // record or a driver function it answers 0.
  GoVars *v = ks_go_vars();
  auto check = v ? reinterpret_cast<KtDriverFunc>(v->interrupt_check.load(std::memory_order_acquire)) : nullptr;
  if (!check) return 0;
  // A driver that cannot tell answers a failure: no interrupt.
  const KtStatus answer = check();
  // What remains after this test, a status that is neither 0 nor a failure, is taken as a request
  // to interrupt.
  if (answer == 0 || KI_FAILED(answer)) return 0;
  // The interrupt is also recorded in the shared status word, with an atomic OR so that bits set
  // by other threads at the same moment are not lost. When no word is known, KsSystemStatusOr sets
  // the same bit.
  if (KtStatus *word = v->status_word.load(std::memory_order_acquire))
    __atomic_fetch_or(word, KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  else
    KsSystemStatusOr(KI_STATUS_INTERRUPTED);
  return KI_STATUS_INTERRUPTED;
}

/* ---- entry ----------------------------------------------------------------------------------------------- */

namespace {
// The functions named here have internal linkage, so this table is how the kernel reaches them. It
// is constant and holds no state of the running module.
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
    .process_name = go_entry_process_string,
};
}  // namespace

// Can be called before the start, as it uses the constant table and not the record.
KI_API KtStatus KiEntryGeometryOperators(KtNat32 query, _data *answer) {
  return ki::answer_entry(kInfo, query, answer);
}
