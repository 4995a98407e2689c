// Module 15, "kixform": its entry, controls, call-back table, the module state
// record, and the order in which its layers are initialised, purged, updated and
// terminated.

#include <new>

#include "ki_module.hpp"
#include "xf_internal.h"

namespace {

// Connects the transform layers to the kernel's module system. kModule gathers the life-cycle,
// control and call-back functions, and KiEntryTransforms passes every query to ki::answer_entry
// with that record. The layers share one KtXfState, which KsInitialiseTransformVars makes first
// and KsTerminateTransformVars frees last, so controls and updates refuse with kXfBad while it is
// absent. An update compares which neighbouring modules are running with what the state holds, and
// binds or forgets their functions accordingly.
constexpr const char *kName = "kixform";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";

constexpr KtNat32 kGeometryModule = 2;
constexpr KtNat32 kBoundsReset = 0x2045Eu;  // the geometry module's KiBoundsReset
constexpr KtNat32 kArchiveModule = 150;
constexpr KtNat32 kObjectModule = 112;
constexpr KtNat32 kStreamWrite = 0x700004u;
constexpr KtNat32 kStreamRead = 0x700005u;

// Call-back ids of the archive functions, in the order of the state's table.
constexpr KtNat32 kArchiveIds[XF_AR_COUNT] = {
    0x96042Eu, 0x960430u, 0x96041Eu, 0x960422u, 0x960423u, 0x960429u, 0x960424u, 0x960425u,
    0x96042Bu, 0x960428u, 0x96042Cu, 0x960426u, 0x960436u, 0x960447u, 0x960420u,
};

bool module_up(KtNat32 module) { return KiModuleIsInitialised(module, 0) == 0; }

/* ---- controls ------------------------------------------------------------------------------------ */

KtStatus control_set(KtNat32 id, _data *value) {
  KtXfState *s = ks_xf_state();
  if (!value || !s) return kXfBad;
  switch (id) {
    case KI_CTL_XFORM_GROUP_MEMBERS:
      s->group_members.store(value->value.nat32, std::memory_order_relaxed);
      return 0;
    case KI_CTL_XFORM_TOLERANCE:
      // The type tag picks the union member that is read. A float is widened to double; any other
      // type is refused before anything is stored, so the old tolerance stays.
      if (value->type == KI_TYPE_DOUBLE)
        s->tolerance.store(value->value.dbl, std::memory_order_relaxed);
      else if (value->type == KI_TYPE_FLOAT || value->type == KI_TYPE_SINGLE)
        s->tolerance.store(value->value.flt, std::memory_order_relaxed);
      else
        return kXfBad;  // no double in the value
      // The tolerance is kept twice, in the state and in a global of its own, and both must change
      // together. KsInitialiseTransformVars and KsTerminateTransformVars put the global back to
      // the default, so a value set here does not outlive the state.
      g_ks_xf_tolerance.store(s->tolerance.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return 0;
    default:
      return kXfBad;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  KtXfState *s = ks_xf_state();
  if (!answer || !s) return kXfBad;
  switch (id) {
    case KI_CTL_XFORM_GROUP_MEMBERS:
      return ki::answer(answer, ki::data_bool(s->group_members.load(std::memory_order_relaxed)));
    case KI_CTL_XFORM_TOLERANCE:
      return ki::answer(answer, ki::data_double(s->tolerance.load(std::memory_order_relaxed)));
    default:
      return kXfBad;
  }
}

/* ---- call-backs ---------------------------------------------------------------------------------- */

KtFunc low_function(KtNat32 index) {
  // Each function is converted to the common KtFunc type, so a caller must convert it back to its
  // true signature before calling it.
  switch (index) {
    case 0x01: return ki::as_func(KiTransformPoint);
    case 0x02: return ki::as_func(KiTransformBounds);
    case 0x03: return ki::as_func(KiTransformCreate);
    case 0x04: return ki::as_func(KiTransformCopy);
    case 0x05: return ki::as_func(KiTransformConcatenate);
    case 0x06: return ki::as_func(KiPrimitiveSetTransform);
    case 0x07: return ki::as_func(KiTransformDestroy);
    case 0x08: return ki::as_func(KiTransformInversePoint);
    case 0x09: return ki::as_func(KiTransformVector);
    case 0x0A: return ki::as_func(KiTransformGetType);
    case 0x0B: return ki::as_func(KiTransformNormal);
    case 0x0C: return ki::as_func(KiTransformInverseNormal);
    case 0x0D: return ki::as_func(KiTransformInverseVector);
    case 0x0E: return ki::as_func(KiTransformUpdate);
    case 0x0F: return ki::as_func(KiTransformAssign);
    case 0x10: return ki::as_func(KiPrimitiveGetTransform);
    default: return nullptr;
  }
}

KtFunc public_function(KtNat32 index) {
  // The numbers have gaps, such as 0x412 to 0x415, which give null. Callers ask by number, so
  // moving an entry could hand them a function of another signature.
  switch (index) {
    case 0x402: return ki::as_func(KiTransformDebug);
    case 0x403: return ki::as_func(KiTransformGetComponents);
    case 0x404: return ki::as_func(KiTransformMirror);
    case 0x405: return ki::as_func(KiTransformRotateMatrix);
    case 0x406: return ki::as_func(KiTransformSkew);
    case 0x407: return ki::as_func(KiTransformScale);
    case 0x408: return ki::as_func(KiTransformRotateAxis);
    case 0x409: return ki::as_func(KiTransformTranslate);
    case 0x40A: return ki::as_func(KiTransformInverseDoubleNormal);
    case 0x40B: return ki::as_func(KiTransformInverseDoublePoint);
    case 0x40C: return ki::as_func(KiTransformDoublePlaneEquation);
    case 0x40D: return ki::as_func(KiTransformDoublePlane);
    case 0x40E: return ki::as_func(KiTransformDoubleHPoint);
    case 0x40F: return ki::as_func(KiTransformDoubleVector);
    case 0x410: return ki::as_func(KiTransformDoubleNormal);
    case 0x411: return ki::as_func(KiTransformDoublePoint);
    case 0x416: return ki::as_func(KiTransformPlaneEquation);
    case 0x417: return ki::as_func(KiTransformPlane);
    case 0x418: return ki::as_func(KiTransformHPoint);
    case 0x41D: return ki::as_func(KiTransformInvert);
    case 0x41F: return ki::as_func(KiTransformReset);
    case 0x420: return ki::as_func(KiTransformGetMatrix);
    case 0x422: return ki::as_func(KiTransformSetType);
    case 0x423: return ki::as_func(KiTransformCreateProcedural);
    case 0x424: return ki::as_func(KiTransformClassDestroy);
    case 0x425: return ki::as_func(KiTransformClassSetCallBack);
    case 0x426: return ki::as_func(KiTransformClassSetName);
    case 0x427: return ki::as_func(KiTransformClassCreate);
    case 0x42B: return ki::as_func(KiTransformDefine);
    default: return nullptr;
  }
}

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation != KI_CALLBACK_GET || KI_ID_MODULE(id) != KI_MODULE_XFORM) return kXfBad;
  const KtNat32 index = KI_ID_INDEX(id);
  // Indexes below 0x400 go to the low table and the rest to the public one: 0x0E finds
  // KiTransformUpdate, 0x420 finds KiTransformGetMatrix, and 0x11 finds nothing. On a refusal
  // *word keeps its old value.
  KtFunc f = index < 0x400 ? low_function(index) : public_function(index);
  if (!f) return kXfBad;
  *word = f;
  return 0;
}

/* ---- lifecycle ------------------------------------------------------------------------------------- */

using Step = KtStatus (*)(void);

// Runs the steps in order and stops at the first failure.
template <size_t N> KtStatus run(const Step (&steps)[N], size_t *failed = nullptr) {
  for (size_t i = 0; i < N; ++i) {
    KtStatus s = steps[i]();
    if (KI_FAILED(s)) {
      if (failed) *failed = i;
      return s;
    }
  }
  return 0;
}

// The exact reverse of the steps in initialise, so a layer goes before the ones set up ahead of
// it. KsTerminateTransformVars must stay last, since it frees the state from which the list and
// motion steps read their free lists. A layer added to initialise needs its counterpart at the
// mirrored place here.
constexpr Step kTerminate[] = {KsTerminateLinearMotion,     KsTerminateTransformLists,    KsTerminateProceduralTransforms,
                               KsTerminateLinearTransforms, KsTerminateTransformProperties, KsTerminateTransforms,
                               KsTerminateTransformVars};

// Every step runs, so that nothing is left behind and a later initialise starts afresh.
KtStatus terminate(void) {
  if (!ks_xf_state()) return kXfBad;
  KtStatus s = 0;
  for (Step step : kTerminate) s |= step();
  return s;
}

// Undoes a partly made initialisation: what was made is taken down, what was not
// answers a refusal that is of no interest here.
void undo(void) {
  // If KsInitialiseTransformLists runs out of memory, for example, the motion and list steps find
  // null free lists and refuse, and the five layers made before are then taken down. The state is
  // tested before each step, so nothing is called once it has gone.
  for (Step step : kTerminate)
    if (ks_xf_state()) step();
}

KtStatus initialise(void) {
  static constexpr Step kSteps[] = {KsInitialiseTransformVars,       KsInitialiseTransforms,
                                    KsInitialiseTransformProperties, KsInitialiseLinearTransforms,
                                    KsInitialiseProceduralTransforms, KsInitialiseTransformLists,
                                    KsInitialiseLinearMotion};
  size_t failed = 0;
  KtStatus s = run(kSteps, &failed);
  // A failure at step 0 must not be undone. KsInitialiseTransformVars also fails when the module
  // is already up, and undo would then tear down the running module. With failed at 1 or more, the
  // state was made by this very call.
  if (KI_FAILED(s) && failed > 0) undo();
  return s;
}

KtStatus purge(void) {
  static constexpr Step kSteps[] = {KsPurgeTransformVars,        KsPurgeTransforms,    KsPurgeLinearTransforms,
                                    KsPurgeProceduralTransforms, KsPurgeTransformLists, KsPurgeLinearMotion};
  return run(kSteps);
}

// The order matters: KsUpdateTransformVars refreshes the archive functions in the state before the
// transform and list steps bind their archive elements. A failing step ends the update.
KtStatus update(void) {
  static constexpr Step kSteps[] = {KsUpdateTransformVars, KsUpdateTransforms, KsUpdateLinearTransforms,
                                    KsUpdateTransformLists, ks_xf_register_vm_stubs};
  return run(kSteps);
}

}  // namespace

/* ---- the state record -------------------------------------------------------------------------------- */

KtStatus KsInitialiseTransformVars(void) {
  if (ks_xf_state()) return kXfBad;
  void *p = KiAllocate(sizeof(KtXfState));
  if (!p) return kXfNoMemory;
  g_ks_xf_tolerance.store(kXfDefaultTolerance, std::memory_order_relaxed);
  // The record is built completely before the release store publishes its pointer, so a thread
  // that acquires the pointer sees finished fields. KiAllocate gives raw storage, hence the
  // placement new here and the explicit destructor call in KsTerminateTransformVars.
  g_ks_xf_state.store(new (p) KtXfState, std::memory_order_release);
  ki::geom::offer_transform_records(ks_xf_transform_records());
  return 0;
}

KtStatus KsPurgeTransformVars(void) { return ks_xf_state() ? 0 : kXfBad; }

KtStatus KsTerminateTransformVars(void) {
  KtXfState *s = ks_xf_state();
  if (!s) return kXfBad;
  // Withdrawn only if the geometry module still holds this module's records; any others offered
  // since are left in place.
  if (ki::geom::transform_records() == ks_xf_transform_records()) ki::geom::offer_transform_records(nullptr);
  // The pointer is cleared before the record is destroyed, so a later ks_xf_state finds null
  // rather than freed memory.
  g_ks_xf_state.store(nullptr, std::memory_order_release);
  g_ks_xf_tolerance.store(kXfDefaultTolerance, std::memory_order_relaxed);
  s->~KtXfState();
  return KiDeallocate(s);
}

// Binds the archive module's functions while it runs and forgets them when it stops;
// the same for the geometry module's scene-bounds reset.
KtStatus KsUpdateTransformVars(void) {
  KtXfState *s = ks_xf_state();
  if (!s) return kXfBad;
  s->bounds_reset.store(module_up(kGeometryModule) ? KiCallBackGet(kBoundsReset) : nullptr, std::memory_order_release);
  const bool up = module_up(kArchiveModule);
  // The XF_AR_DECLARE entry marks the whole table as bound. While it is set and the module runs,
  // further updates leave the table alone; if its lookup gave null, the next update fills the
  // table again.
  if (up && !s->archive[XF_AR_DECLARE]) {
    for (int i = 0; i < XF_AR_COUNT; ++i) s->archive[i] = KiCallBackGet(kArchiveIds[i]);
  } else if (!up && s->archive[XF_AR_DECLARE]) {
    for (KtFunc &f : s->archive) f = nullptr;
    s->transform_element = nullptr;
  }
  return 0;
}

// Binds the object streams while that module runs: the transform's object type is
// declared with its coders and the streams' value functions are kept; they are
// forgotten when the module stops. Then the "Transform" element, once the archive
// module offers its declarations.
KtStatus KsUpdateTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->transforms) return kXfBad;
  const bool up = module_up(kObjectModule);
  // stream_write is the marker for the streams. It is set only after ks_xf_stream_bind has
  // succeeded, so a failed declaration is tried again at the next update; that failure also skips
  // the archive binding at the end.
  if (up && !s->stream_write) {
    const KtStatus st = ks_xf_stream_bind();
    if (KI_FAILED(st)) return st;
    s->stream_write = KiCallBackGet(kStreamWrite);
    s->stream_read = KiCallBackGet(kStreamRead);
  } else if (!up && s->stream_write) {
    s->stream_write = s->stream_read = nullptr;
  }
  return ks_xf_archive_bind_transform();
}

/* ---- entry ------------------------------------------------------------------------------------------------ */

namespace {
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_XFORM,
    .name = kName,
    .banner = kBanner,
    .version = KI_VERSION_SYSTEM,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .purge = purge,
};
}  // namespace

KI_API KtStatus KiEntryTransforms(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
