// Module 19, "kiimp": its entry, the module variables (a record per thread, the
// copies sharing the classes and free lists), the call-back table, the native stubs
// and the order in which the classes start, purge and stop.

#include <cstring>
#include <new>

#include "im_internal.h"
#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "kiksaio.h"
#include "kimemman.h"

namespace im {
namespace {

constexpr const char *kName = "kiimp";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678240u;

// Serves as the up/down switch as well as the pointer to the first record: vars() answers null and
// initialise_vars() may run only while this is null.
std::atomic<ImVars *> g_vars{nullptr};

// The order in which the classes start, purge and stop.
constexpr Class kOrder[] = {kCylinder, kEllipse, kSphere, kCone, kTorus, kHelix, kDisk, kParaboloid};

/* ---- the variables ------------------------------------------------------------------------------ */

KtStatus context_copy(void *source, void **entry) {
  *entry = nullptr;
  void *block = KiAllocate(sizeof(ImVars));
  if (!block) return kNoMemory;
  auto *c = new (block) ImVars{};
  // The copy is shallow: the list and handle pointers are shared with the source, while the flags
  // and archive pointers start with the source's values and then change separately.
  if (source) std::memcpy(static_cast<void *>(c), source, sizeof *c);
  *entry = c;
  return 0;
}

KtStatus context_delete(void *context) {
  // The record held in g_vars belongs to terminate_vars(), which frees it, so only the other
  // copies are freed here.
  if (!context || context == g_vars.load(std::memory_order_acquire)) return 0;
  return KiDeallocate(context);
}

KtStatus context_update(void *) { return 0; }

KtStatus initialise_vars() {
  // A second start is refused here, before any class or the registered context is touched.
  if (g_vars.load(std::memory_order_acquire)) return kBad;
  void *block = KiAllocate(sizeof(ImVars));
  if (!block) return kNoMemory;
  auto *v = new (block) ImVars{};
  if (const KtStatus s = KiContextRegister(kModule, v, context_copy, context_delete, context_update); KI_FAILED(s)) {
    KiDeallocate(v);
    return s;
  }
  // Published only after registration succeeds, because vars() asks KiContext for a record as soon
  // as this is set. A failed registration therefore leaves g_vars null.
  g_vars.store(v, std::memory_order_release);
  return 0;
}

KtStatus terminate_vars() {
  // Taking the pointer and clearing it in one step means that a repeated call finds null and
  // returns 0 without freeing anything again.
  ImVars *v = g_vars.exchange(nullptr, std::memory_order_acq_rel);
  if (!v) return 0;
  const KtStatus s = KiContextUnregister(kModule);
  KiDeallocate(v);
  return s;
}

// The archive functions while the archive module runs; forgotten when it stops.
void update_archive(ImVars &v) {
  static constexpr KtNat32 kIds[kArchiveCalls] = {
      KI_CB_KSA_INTERPRETER_DECLARE, KI_CB_KSA_INTERPRETER_DECLARE_ATTRIBUTE, KI_CB_KSA_WRITE_START_ELEMENT,
      KI_CB_KSA_WRITE_END_ELEMENT,   KI_CB_KSA_READ_STACK_RETURN,             KI_CB_KSA_READ_STACK_GET_DATA,
      KI_CB_KSA_READ_STACK_SET_DATA, KI_CB_KSA_READ_STACK_GET_ATTRIBUTE,      KI_CB_KSA_READ_STACK_GET_PREV,
      KI_CB_KSA_INTERPRETER_WRITE,   KI_CB_KSA_ATTRIBUTE_ADD};
  const bool up = KiModuleIsInitialised(kArchiveModule, 0) == 0;
  // The first slot stands for the whole table, so the functions are fetched once per run of the
  // archive module and not at every update.
  if (up && !v.archive[kArDeclare])
    for (int i = 0; i < kArchiveCalls; ++i) v.archive[i] = KiCallBackGet(kIds[i]);
  if (!up && v.archive[kArDeclare])
    for (KtFunc &f : v.archive) f = nullptr;
}

/* ---- call-backs and stubs ------------------------------------------------------------------------- */

// The table of ids 0x130400 onwards.
const KtFunc kFunctions[] = {
    ki::as_func(KiPrimitiveQueryImplicitSurface), ki::as_func(KiFaceEdgeCreateEllipse),
    ki::as_func(KiPrimitiveSectionParaboloid),    ki::as_func(KiPrimitiveCreateParaboloid),
    ki::as_func(KiPrimitiveSectionDisk),          ki::as_func(KiPrimitiveCreateDisk),
    ki::as_func(KiPrimitiveSectionTorus),         ki::as_func(KiPrimitiveCreateTorus),
    ki::as_func(KiPrimitiveSectionCone),          ki::as_func(KiPrimitiveCreateCone),
    ki::as_func(KiPrimitiveSectionCylinder),      ki::as_func(KiPrimitiveCreateCylinder),
    ki::as_func(KiPrimitiveSectionSphere),        ki::as_func(KiPrimitiveCreateSphere),
};
constexpr KtNat32 kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];
// Entries are found by id minus KI_CB_IMP_QUERY. The check catches an added or dropped entry but
// not two that are swapped, so the order must follow the ids.
static_assert(kFunctionCount == KI_CB_IMP_CREATE_SPHERE - KI_CB_IMP_QUERY + 1, "one entry per id");

KtStatus entry_call_back(KtNat32 owner, KtNat32 id, KtFunc *word) {
  if (!word) return kUnanswered;
  const bool known = owner == KI_CALLBACK_GET && id >= KI_CB_IMP_QUERY && id < KI_CB_IMP_QUERY + kFunctionCount;
  // Another owner leaves *word untouched, while an unknown id sets it to null; both return
  // kUnanswered. With 14 entries, KI_CB_IMP_QUERY + 13 gives KiPrimitiveCreateSphere and + 14
  // gives null.
  if (owner != KI_CALLBACK_GET) return kUnanswered;
  *word = known ? kFunctions[id - KI_CB_IMP_QUERY] : nullptr;
  return known ? 0 : kUnanswered;
}

// The stub's name is the function's own spelling, so renaming a function also changes the name it
// is registered under.
#define KI_S(f) {#f, ki::native_status_stub<f>}
#define KI_P(f) {#f, ki::native_stub<f>}
const ki::StubEntry kStubs[] = {
    KI_S(KiPrimitiveSectionParaboloid), KI_P(KiPrimitiveCreateParaboloid), KI_S(KiPrimitiveSectionDisk),
    KI_P(KiPrimitiveCreateDisk),        KI_S(KiPrimitiveSectionTorus),     KI_P(KiPrimitiveCreateTorus),
    KI_S(KiPrimitiveSectionCone),       KI_P(KiPrimitiveCreateCone),       KI_S(KiPrimitiveSectionCylinder),
    KI_P(KiPrimitiveCreateCylinder),    KI_S(KiPrimitiveSectionSphere),    KI_P(KiPrimitiveCreateSphere),
    KI_S(KiEntryImplicitGeometry),
};
#undef KI_S
#undef KI_P

ki::StubRegistry g_stubs;

KtStatus register_vm_stubs(ImVars &v) {
  if (v.stubs_registered) return 0;
  const KtStatus s = g_stubs.register_once(kStubs);
  // Taken from the registry and not from s, so the next update tries again if the registry does
  // not count itself as registered.
  v.stubs_registered = g_stubs.registered();
  return s;
}

/* ---- lifecycle ------------------------------------------------------------------------------------------ */

KtStatus entry_control_variable(KtNat32, _data *) { return 0; }

KtStatus declare_elements() {
  KtStatus s = declare_frame_element();
  // One failure does not stop the rest. The statuses are ORed together, so the result shows that
  // something failed but may not be a single valid code. The ellipse is absent because it has no
  // row in kInfo.
  for (Class c : {kCone, kCylinder, kDisk, kHelix, kParaboloid, kSphere, kTorus}) s |= declare_class_element(c);
  return s;
}

KtStatus entry_update(void) {
  ImVars *v = vars();
  if (!v) return kBad;
  update_archive(*v);
  KtStatus s = 0;
  if (KiModuleIsInitialised(kArchiveModule, 0) == 0 && !v->declared) {
    // Set before the declarations run, so a failure is reported by this update and not tried again
    // on this record.
    v->declared = 1;
    s |= declare_elements();
  }
  return s | register_vm_stubs(*v);
}

KtStatus entry_terminate(void);

KtStatus entry_initialise(void) {
  const KtStatus up = KiModuleIsInitialised(kSurfacesModule, 0);
  if (KI_FAILED(up)) return up;
  KtStatus s = initialise_vars();
  if (KI_FAILED(s)) return s;
  for (Class c : kOrder) {
    s = class_initialise(c);
    if (KI_FAILED(s)) {
      // A start that fails part way is taken down, so that the next begins afresh.
      entry_terminate();
      // The cause of the failure is returned, not the outcome of the take-down. If kCone fails,
      // the cylinder, ellipse and sphere are stopped and the other five are skipped for want of a
      // list.
      return s;
    }
  }
  return s;
}

KtStatus entry_purge(void) {
  KtStatus s = 0;
  for (Class c : kOrder) {
    s = class_purge(c);
    // The classes after the failing one in kOrder are left unpurged.
    if (KI_FAILED(s)) return s;
  }
  return s;
}

KtStatus entry_terminate(void) {
  if (ImVars *v = vars()) {
    for (Class c : kOrder) {
      if (!v->cls[c].list) continue;  // the classes a failed start never made
      const KtStatus s = class_terminate(c);
      // g_vars stays set here, so the stop can be repeated. class_terminate() clears the list even
      // when it fails, so a repeat on the same thread passes over that class and goes on with the
      // rest.
      if (KI_FAILED(s)) return s;
    }
  }
  g_stubs.reset();
  // The variables go last, since class_terminate() finds its lists and handles through vars().
  return terminate_vars();
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = entry_initialise,
    .terminate = entry_terminate,
    .update = entry_update,
    .control_set = entry_control_variable,
    .control_get = entry_control_variable,
    .execute = nullptr,
    .callback = entry_call_back,
    .purge = entry_purge,
    .build_time = kBuildTime,
};

}  // namespace

ImVars *vars() {
  if (!g_vars.load(std::memory_order_acquire)) return nullptr;
  // Gives the calling thread's own record, which need not be the one in g_vars.
  return static_cast<ImVars *>(KiContext(kModule));
}

}  // namespace im

KI_API KtStatus KiEntryImplicitGeometry(KtNat32 query, _data *answer) {
  return ki::answer_entry(im::kModuleInfo, query, answer);
}
