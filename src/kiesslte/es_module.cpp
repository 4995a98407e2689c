// Module 124, "kiesslte": the switch for a processor vector unit. x86_64 has no
// such unit here, so the probe answers none and switching it on is refused; the
// module keeps only the state block it makes at start-up.

#include <cstring>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_numeric.h"
#include "ki_support.hpp"
#include "kiesslte.h"
#include "kimemman.h"

namespace {

constexpr const char *kName = "kiesslte";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678235u;
constexpr KtStatus kNoUnit = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;  // 0x20000102
constexpr KtStatus kNoSuchProcess = 0x100u;
constexpr KtNat32 kRandomTableSize = 1024;
constexpr KtNat32 kShadingFunctionId = 0x50012u;

// The module's one block of state, zeroed by initialise() before anything is stored in it.
// `present` gates the switch, and `active` is what the control reports.
struct ks_es_vars {
  KtInt32 present;
  KtInt32 active;
  KtInt32 reserved0;
  KtFloat random[kRandomTableSize];
  KtInt32 reserved1[5];
  KtFunc shading_function;
};

// Null before the first initialise(), after terminate() and after a failed allocation, so the
// control functions test it before reading.
ks_es_vars *g_vars = nullptr;

// The vector-unit operations: nothing to do without a unit; the probe's 0 is "none".
KtStatus unit_initialise() { return 0; }
KtStatus unit_terminate() { return 0; }
KtInt32 unit_probe() { return 0; }
KtStatus unit_activate() { return 0; }
KtStatus unit_deactivate() { return 0; }

// Can run again without a terminate() between: an existing block is kept and refilled, so nothing
// leaks. When allocation fails, the pointer stays null and a later call can try again.
KtStatus initialise(void) {
  if (!g_vars) {
    g_vars = static_cast<ks_es_vars *>(KiAllocate(sizeof(ks_es_vars)));
    if (!g_vars) return KI_STATUS_NO_MEMORY;
  }
  std::memset(g_vars, 0, sizeof *g_vars);
  for (KtFloat &f : g_vars->random) f = KiSimpleRandomFloat();
  g_vars->shading_function = KiCallBackGet(kShadingFunctionId);
  KtStatus s = unit_initialise();
  // The OR relies on the zeroing above. With the probe's 0, `present` stays 0 and the function
  // returns here with status 0, so a missing unit is no start-up error.
  g_vars->present |= unit_probe();
  if (!g_vars->present) return s;
  s |= unit_activate();
  if (s == 0) g_vars->active = 1;
  return s;
}

// Clearing the pointer lets a second call skip the release and makes the next initialise()
// allocate afresh.
KtStatus terminate(void) {
  const KtStatus s = unit_terminate();
  if (g_vars) KiDeallocate(g_vars);
  g_vars = nullptr;
  return s;
}

KtStatus update(void) { return 0; }

KtStatus set_active(const _data *value) {
  // Without a unit even a request for false is refused, since this test comes before the value is
  // read. The caller has already ruled out a null `value`.
  if (!g_vars || !g_vars->present) return kNoUnit;
  const KtInt32 want = value->value.boolean ? 1 : 0;
  KtStatus s = 0;
  if (want && !g_vars->active) s = unit_activate();
  if (!want && g_vars->active) s = unit_deactivate();
  g_vars->active = want;
  return s;
}

KtStatus control_set(KtNat32 key, _data *value) {
  if (key == KI_CONTROL_ES_VECTOR_ACTIVE && value) return set_active(value);
  return KI_STATUS_BAD_ARG;
}

KtStatus control_get(KtNat32 key, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  switch (key) {
    // Reading still succeeds after terminate(): a null block answers false.
    case KI_CONTROL_ES_VECTOR_ACTIVE: return ki::answer(value, ki::data_bool(g_vars && g_vars->active ? 1 : 0));
    case KI_CONTROL_ES_RESERVED: return ki::answer(value, ki::data_bool(0));
    default: return KI_STATUS_BAD_ARG;
  }
}

KtStatus execute(KtNat32 id) {
  switch (id) {
    case KI_PROCESS_ES_INITIALISE: return initialise();
    case KI_PROCESS_ES_TERMINATE: return terminate();
    default: return kNoSuchProcess;
  }
}

constexpr ki::ModuleInfo kInfo = {
    .number = KI_MODULE_ES_SLTE,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .build_time = kBuildTime,
};

}  // namespace

KI_API KtStatus KiEntryEsSlte(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }
