// Module 137, "kirayful": its entry, the per-thread context with its copy, delete and
// update functions, the controls (on the calling thread's context), the process and
// the start-up, update and shut-down steps.

#include <atomic>
#include <cstring>

#include "ki_module.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiraycor.h"
#include "rf_internal.h"

namespace rf {

namespace {

constexpr KtNat32 kCtlScanPolicy = 0xC0064u;

// Set while the module is up. A non-null value makes a repeated initialise return at once, and
// terminate swaps it for null. Code that runs on a thread gets its record from context() instead.
std::atomic<Context *> g_master{nullptr};

void defaults(Context &c) {
  c.process = KI_RTF_PROCESS_NUMBER;
  c.alpha_contrast = 0;
  // A whole pixel edge has length 1, so ends that differ by up to 0.125 are accepted without a
  // further ray; a half edge accepts 0.0625. A mean colour component above 1 raises the limit in
  // proportion.
  c.threshold = 0.125f;
  c.first_check = 0;
  // With both counts at 0 every row checks for an interrupt. A value of 2 here leaves two rows
  // unchecked after each check.
  c.check_every = 0;
  c.propagate = 0;
  c.field = 0;
}

// A copy made for a worker thread shares nothing of the execution that runs: its
// buffers are its own, its globals the new thread's.
void clear_execution(Context &c) {
  c.corner_alpha = c.corner_colour = c.top_position = c.top_colour = nullptr;
  c.top_count = nullptr;
  c.sb_calls = ScreenBufferCalls{};
  c.screen_buffer = nullptr;
  c.enabled = 0;
}

KtStatus contx_copy(void *source, void **out) {
  if (!out) return kBad;
  *out = nullptr;
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  std::memcpy(static_cast<void *>(c), source, sizeof *c);
  c->master = 0;
  // The memcpy also copied the source's buffer pointers. They must go before anything can fail or
  // delete the copy, or free_buffers would release memory the source still uses.
  clear_execution(*c);
  update_vars(*c);
  *out = c;
  return 0;
}

KtStatus contx_delete(void *record) {
  auto *c = static_cast<Context *>(record);
  // The master record is released by terminate; freeing it here too would release it twice.
  if (!c || c->master) return 0;
  free_buffers(*c);
  return KiDeallocate(c);
}

KtStatus contx_update(void *) { return 0; }

/* ---- controls ---------------------------------------------------------------------------------------------- */

KtType type_of(KtNat32 id) {
  // An id missing here counts as unknown: control_variable refuses it before it looks for a
  // context. A new control needs a case in both switches.
  switch (id) {
    case KI_CONTROL_RTF_ALPHA_CONTRAST: return KI_TYPE_BOOLEAN;
    case KI_CONTROL_RTF_THRESHOLD: return KI_TYPE_FLOAT;
    case KI_CONTROL_RTF_FIRST_CHECK:
    case KI_CONTROL_RTF_CHECK_EVERY: return KI_TYPE_NAT32;
    case KI_CONTROL_RTF_PROPAGATE: return KI_TYPE_BITFIELD;
    default: return KI_TYPE_NULL;
  }
}

// Serves both directions, so set and get cannot disagree on a control's field. An execution reads
// each control once near its start, so a later set on that thread counts from its next execution.
KtStatus control_variable(bool set, KtNat32 id, _data *value) {
  if (!value) return kBad;
  const KtType type = type_of(id);
  if (type == KI_TYPE_NULL) return KI_COND_BAD_ARG;
  Context *cp = context();
  if (!cp) return KI_STATUS_MODULE_UNINIT;
  Context &c = *cp;
  // A set copies the value's word whatever its type says: the kernel's KiControlSet
  // refuses a value of another type before it gets here.
  _data d = ki::data_none();
  d.type = type;
  switch (id) {
    case KI_CONTROL_RTF_ALPHA_CONTRAST:
      if (set) c.alpha_contrast = value->value.boolean; else d.value.boolean = c.alpha_contrast;
      break;
    case KI_CONTROL_RTF_THRESHOLD:
      if (set) c.threshold = value->value.flt; else d.value.flt = c.threshold;
      break;
    case KI_CONTROL_RTF_FIRST_CHECK:
      if (set) c.first_check = value->value.nat32; else d.value.nat32 = c.first_check;
      break;
    case KI_CONTROL_RTF_CHECK_EVERY:
      if (set) c.check_every = value->value.nat32; else d.value.nat32 = c.check_every;
      break;
    case KI_CONTROL_RTF_PROPAGATE:
      if (set) c.propagate = value->value.bits; else d.value.bits = c.propagate;
      break;
    default: return KI_COND_BAD_ARG;
  }
  return set ? 0 : ki::answer(value, d);
}

KtStatus control_set(KtNat32 id, _data *value) { return control_variable(true, id, value); }
KtStatus control_get(KtNat32 id, _data *value) { return control_variable(false, id, value); }

// The module publishes no call-back.
KtStatus call_back(KtNat32, KtNat32, KtFunc *word) {
  if (word) *word = nullptr;
  return kBad;
}

KtStatus execute(KtNat32 id) {
  if (id != KI_PROCESS_RT_FULL) return kBad;
  return KsRayTraceExecuteMultiThread(KI_RTF_PROCESS_INDEX, execute_full);
}

const char *process_string(KtNat32 n) { return n == KI_RTF_PROCESS_NUMBER ? "Raytrace Full" : nullptr; }

/* ---- lifecycle ------------------------------------------------------------------------------------------------- */

KtStatus initialise(void) {
  if (g_master.load(std::memory_order_acquire)) return 0;
  // Zero means the module is up. Testing before the allocation leaves nothing to undo on failure.
  if (KiModuleIsInitialised(kMultiThreadModule, 0) != 0)
    return ki::diagnostic(KI_STATUS_FAIL, KI_DIAG_RTF_NO_MULTITHREAD, kModule);
  auto *c = static_cast<Context *>(KiAllocate(sizeof(Context)));
  if (!c) return kNoMemory;
  std::memset(static_cast<void *>(c), 0, sizeof *c);
  c->master = 1;
  if (KiContextRegister(kModule, c, contx_copy, contx_delete, contx_update) != 0) {
    // The failed registration leaves the record with this function, so it is released here.
    KiDeallocate(c);
    return kNoMemory;
  }
  g_master.store(c, std::memory_order_release);
  defaults(*c);
  clear_execution(*c);
  return update_vars(*c);
}

KtStatus terminate(void) {
  // The exchange gives the record to one caller only; a second terminate finds null and returns 0.
  Context *c = g_master.exchange(nullptr, std::memory_order_acq_rel);
  if (!c) return 0;
  free_buffers(*c);
  // Unregistering comes before the release so that context() cannot hand out a freed record.
  KiContextUnregister(kModule);
  return KiDeallocate(c);
}

KtStatus update(void) {
  Context *c = context();
  return c ? update_vars(*c) : 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirayful",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .process_name = process_string,
    .build_time = 0x4567827Cu,
    .build_machine = nullptr,
};

}  // namespace

// Keeps pointers to the status words, not their values, so the row loop sees later changes. A
// failed lookup leaves null, which execute_full tests for: without the policy word, any non-zero
// system status ends the rows.
KtStatus update_vars(Context &c) {
  c.globals = KiShaderGetGlobals();
  _data word = ki::data_none();
  c.system_status = KiControlGet(KI_CTL_STATUS_WORD, &word) == 0 ? static_cast<KtStatus *>(word.value.ptr) : nullptr;
  word = ki::data_none();
  c.memory_failure = KiModuleIsInitialised(kScanLineModule, 0) == 0 && KiControlGet(kCtlScanPolicy, &word) == 0
                         ? static_cast<KtNat32 *>(word.value.ptr)
                         : nullptr;
  return 0;
}

// May be called repeatedly or after a partly failed allocate_buffers: null pointers are skipped
// and freed ones are set to null.
void free_buffers(Context &c) {
  for (KtFloat **b : {&c.corner_alpha, &c.corner_colour, &c.top_position, &c.top_colour}) {
    if (*b) KiDeallocate(*b);
    *b = nullptr;
  }
  if (c.top_count) KiDeallocate(c.top_count);
  c.top_count = nullptr;
}

}  // namespace rf

KI_API KtStatus KiEntryRayTraceFull(KtNat32 query, _data *answer) { return ki::answer_entry(rf::kInfo, query, answer); }
