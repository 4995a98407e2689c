// Module 24, "kipatch": its entry, its one control (the crease tolerance), its
// call-back table, the per-thread module context with its copy and delete, the
// order in which the module's parts start, purge and stop, and the update that
// follows the archive module and registers the native stubs.
//
// The parts built here are the patch header with its grid cache and the B-spline
// patches; the other patch kinds and the trimming curves join the same order.

#include <atomic>
#include <cstring>
#include <new>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

constexpr const char *kName = "kipatch";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;

// The context the initialising thread made; it holds the shared objects.
std::atomic<Context *> g_context{nullptr};

Context *master() { return g_context.load(std::memory_order_acquire); }

/* ---- control ------------------------------------------------------------------------------------ */

KtStatus entry_set_control_variable(KtNat32 key, _data *value) {
  if (key != KI_CTL_PATCH_NORM_DISC_TOL) return 0;
  if (!value || value->type != KI_TYPE_DOUBLE) return kBad;
  return KsSetPatchNormDiscTol(value->value.dbl);
}

KtStatus entry_get_control_variable(KtNat32 key, _data *answer) {
  if (key != KI_CTL_PATCH_NORM_DISC_TOL || !answer || !context()) return 0;
  return ki::answer(answer, ki::data_double(KsGetPatchNormDiscTol()));
}

/* ---- call-backs ------------------------------------------------------------------------------------ */

// The public functions, by call-back id.
KtFunc public_function(KtNat32 id) {
  static const KtFunc table[] = {
      ki::as_func(KiGetStandardCubicBasis),       ki::as_func(KiPrimitiveGetBases),
      ki::as_func(KiPrimitiveSetBases),           ki::as_func(KiPrimitiveBSplineTrimming),
      ki::as_func(KiPrimitiveLinearTrimming),     ki::as_func(KiPrimitiveCreateBSplinePatch),
      ki::as_func(KiPrimitiveCreateBezierPatch),  ki::as_func(KiPrimitiveCreateBiCubicMesh),
      ki::as_func(KiPrimitiveCreateBiCubicPatch), ki::as_func(KiPrimitiveCreateBiLinearMesh),
      ki::as_func(KiPrimitiveCreateBiLinearPatch), ki::as_func(KiFaceEdgeCreateBSpline),
      ki::as_func(KiFaceEdgeCreateLinear)};
  if (id < KI_CB_PATCH_API_FIRST || id > KI_CB_PATCH_API_LAST) return nullptr;
  return table[id - KI_CB_PATCH_API_FIRST];
}

KtStatus entry_call_back(KtNat32 mode, KtNat32 id, KtFunc *function) {
  if (mode != KI_CALLBACK_GET) return kUnanswered;
  if (!function) return kUnanswered;
  *function = public_function(id);
  return *function ? 0 : kUnanswered;
}

/* ---- the variables ---------------------------------------------------------------------------------- */

KtStatus KsPurgePatchVars(void) { return 0; }

KtStatus KsInitialisePatchVars(void) {
  if (master()) return kUnanswered;
  void *memory = KiAllocate(sizeof(Context));
  if (!memory) return kThreadNoMemory;
  // Cleared, so that each part's initialise can tell a first call.
  std::memset(memory, 0, sizeof(Context));
  auto *c = static_cast<Context *>(memory);
  g_context.store(c, std::memory_order_release);
  const KtStatus s = KiContextRegister(kModule, c, pt_contx_copy, pt_contx_delete, pt_contx_update);
  if (KI_FAILED(s)) {
    // A context no thread can reach is given back, so that a later start begins afresh.
    g_context.store(nullptr, std::memory_order_release);
    KiDeallocate(c);
    return s;
  }
  return s | KsPurgePatchVars();
}

KtStatus KsTerminatePatchVars(void) {
  Context *c = g_context.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  KiDeallocate(c);
  return KiContextUnregister(kModule);
}

constexpr KtNat32 kArchiveIds[kArchiveSlots] = {
    KI_CB_KSA_INTERPRETER_DECLARE,    KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE, KI_CB_KSA_WRITE_START_ELEMENT,
    KI_CB_KSA_WRITE_END_ELEMENT,      KI_CB_KSA_READ_STACK_RETURN,             KI_CB_KSA_READ_STACK_GET_DATA,
    KI_CB_KSA_READ_STACK_SET_DATA,    KI_CB_KSA_READ_STACK_GET_SUB_ELEMENTS,   KI_CB_KSA_READ_STACK_GET_ATTRIBUTE,
    KI_CB_KSA_READ_STACK_GET_PREV,    KI_CB_KSA_INTERPRETER_WRITE,             KI_CB_KSA_ATTRIBUTE_ADD};

bool archive_up() { return KiModuleIsInitialised(kArchiveModule, 0) == 0; }

// The archive slots follow the archive module: fetched while it runs, cleared when not.
KtStatus KsUpdatePatchVars(void) {
  Context *c = context();
  if (!c) return kBad;
  ArchiveArea &a = c->archive;
  if (!archive_up()) {
    if (a.slot[0])
      for (KtFunc &f : a.slot) f = nullptr;
    return 0;
  }
  if (!a.slot[0])
    for (int i = 0; i < kArchiveSlots; ++i) a.slot[i] = KiCallBackGet(kArchiveIds[i]);
  return 0;
}

/* ---- lifecycle ---------------------------------------------------------------------------------------- */

using Step = KtStatus (*)(void);

// Each part's start with the stop that undoes it, in the order the parts start.
struct Part {
  Step initialise, terminate;
};
constexpr Part kInitialise[] = {{KsInitialisePatchVars, KsTerminatePatchVars},
                                {KsInitialisePieceWiseLine2d, KsTerminatePieceWiseLine2d},
                                {KsInitialiseBSplineCurve2d, KsTerminateBSplineCurve2d},
                                {KsInitialisePatches, KsTerminatePatches},
                                {KsInitialiseBiLinearPatches, KsTerminateBiLinearPatches},
                                {KsInitialiseBiCubicPatches, KsTerminateBiCubicPatches},
                                {KsInitialiseBSplinePatches, KsTerminateBSplinePatches},
                                {KsInitialiseBezierPatches, KsTerminateBezierPatches},
                                {KsInitialisePatchMeshes, KsTerminatePatchMeshes}};
constexpr Step kPurge[] = {KsPurgePieceWiseLine2d, KsPurgeBSplineCurve2d, KsPurgePatches, KsPurgeBiLinearPatches, KsPurgeBiCubicPatches, KsPurgeBezierPatches, KsPurgeBSplinePatches,
                           KsPurgePatchMeshes, KsPurgePatchVars};
constexpr Step kTerminate[] = {KsTerminatePieceWiseLine2d, KsTerminateBSplineCurve2d, KsTerminatePatches, KsTerminateBiLinearPatches, KsTerminateBiCubicPatches, KsTerminateBezierPatches,
                               KsTerminateBSplinePatches, KsTerminatePatchMeshes, KsTerminatePatchVars};

KtStatus entry_terminate(void) {
  for (Step step : kTerminate) {
    const KtStatus s = step();
    if (KI_FAILED(s)) return s;
  }
  return 0;
}

// A start that fails part way is taken down, so that nothing it made is left behind:
// the parts that started stop in reverse order (the failing part cleans up after itself).
KtStatus entry_initialise(void) {
  const KtStatus up = KiModuleIsInitialised(kSurfacesModule, 0);
  if (KI_FAILED(up)) return up;
  constexpr std::size_t parts = sizeof kInitialise / sizeof kInitialise[0];
  for (std::size_t n = 0; n < parts; ++n) {
    const KtStatus s = kInitialise[n].initialise();
    if (!KI_FAILED(s)) continue;
    // A part that failed after making its free list is stopped too.
    if (n > 0 && master()) kInitialise[n].terminate();
    for (std::size_t m = n; m-- > 0;) kInitialise[m].terminate();
    return s;
  }
  return 0;
}

KtStatus entry_purge(void) {
  for (Step step : kPurge) {
    const KtStatus s = step();
    if (KI_FAILED(s)) return s;
  }
  return 0;
}

KtStatus entry_update(void) {
  Context *c = context();
  if (!c) return kBad;
  KtStatus s = KsUpdatePatchVars();
  if (archive_up() && !c->archive.declared) {
    // Declared once, also when a declaration failed.
    c->archive.declared = 1;
    s |= ks_pt_init_patch_ksa_interp();
    s |= ks_pt_init_bcp_ksa_interp();
    s |= ks_pt_init_bezp_ksa_interp();
    s |= ks_pt_init_blp_ksa_interp();
    s |= ks_pt_init_bspl2_ksa_interp();
    s |= ks_pt_init_bsplp_ksa_interp();
    s |= ks_pt_init_pmesh_ksa_interp();
    s |= ks_pt_init_pwln2_ksa_interp();
  }
  return s | ks_pt_register_vm_stubs();
}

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
    .callback = entry_call_back,
    .purge = entry_purge,
};

}  // namespace

/* ---- the context --------------------------------------------------------------------------------------------- */

// A whole copy (shared handles, tables, tolerance and archive slots carry over), then
// per-thread storage of its own: an empty grid cache, an empty bounds cache, scratch.
KtStatus pt_contx_copy(void *context, void **copy) {
  if (!copy) return kBad;
  *copy = nullptr;
  if (!context) return kBad;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kThreadNoMemory;
  std::memcpy(static_cast<void *>(c), context, sizeof *c);
  KtStatus s = KsThreadInitialisePatchMeshes(&c->mesh);
  s |= KsThreadInitialisePatches(&c->patch);
  s |= KsThreadInitialiseBSplinePatches(&c->bspline);
  s |= KsThreadInitialiseBSplineCurve2d(&c->curve);
  s |= KsThreadInitialisePieceWiseLine2d(&c->line);
  *copy = c;
  return s;
}

KtStatus pt_contx_delete(void *copy) {
  if (!copy || copy == master()) return 0;
  auto *c = static_cast<Context *>(copy);
  KsThreadTerminatePatches(&c->patch);
  KsThreadTerminateBSplinePatches(&c->bspline);
  KsThreadTerminateBSplineCurve2d(&c->curve);
  KiDeallocate(c);
  return 0;
}

KtStatus pt_contx_update(void *) { return 0; }

/* ---- native stubs --------------------------------------------------------------------------------------------- */

namespace {

const ki::StubEntry kStubs[] = {
    {"KiGetStandardCubicBasis", ki::native_status_stub<KiGetStandardCubicBasis>},
    {"KiPrimitiveGetBases", ki::native_status_stub<KiPrimitiveGetBases>},
    {"KiPrimitiveSetBases", ki::native_status_stub<KiPrimitiveSetBases>},
    {"KiPrimitiveBSplineTrimming", ki::native_status_stub<KiPrimitiveBSplineTrimming>},
    {"KiPrimitiveLinearTrimming", ki::native_status_stub<KiPrimitiveLinearTrimming>},
    {"KiPrimitiveCreateBSplinePatch", ki::native_stub<KiPrimitiveCreateBSplinePatch>},
    {"KiPrimitiveCreateBezierPatch", ki::native_stub<KiPrimitiveCreateBezierPatch>},
    {"KiPrimitiveCreateBiCubicMesh", ki::native_stub<KiPrimitiveCreateBiCubicMesh>},
    {"KiPrimitiveCreateBiCubicPatch", ki::native_stub<KiPrimitiveCreateBiCubicPatch>},
    {"KiPrimitiveCreateBiLinearMesh", ki::native_stub<KiPrimitiveCreateBiLinearMesh>},
    {"KiPrimitiveCreateBiLinearPatch", ki::native_stub<KiPrimitiveCreateBiLinearPatch>},
    {"KiFaceEdgeCreateBSpline", ki::native_stub<KiFaceEdgeCreateBSpline>},
    {"KiFaceEdgeCreateLinear", ki::native_stub<KiFaceEdgeCreateLinear>},
    {"KiEntryPatchGeometry", ki::native_status_stub<KiEntryPatchGeometry>},
};

}  // namespace

// Once per context; a registration that failed is tried again at the next update.
// Without a bytecode machine nothing happens.
KtStatus ks_pt_register_vm_stubs(void) {
  Context *c = context();
  if (!c) return kBad;
  if (c->stubs_registered) return 0;
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  const KtStatus s = ki::register_stubs(reg, kStubs);
  if (s == 0) c->stubs_registered = 1;
  return s;
}

KI_API KtStatus KiEntryPatchGeometry(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
