// Module 17, "kimemman": the memory calls offered by entry function, by
// call-back id and, through native stubs, to compiled shader programs.

#include <atomic>

#include "ki_stub.hpp"
#include "ki_module.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "mm_internal.h"

namespace {

constexpr const char *kName = "kimemman";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678223u;

// ---- lifecycle ---------------------------------------------------------------------------

KtStatus initialise(void) { return ks_mm_state_create(); }

// The module has no controls.
KtStatus control_set(KtNat32, _data *) { return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE; }
KtStatus control_get(KtNat32, _data *) { return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE; }

// Gives out the three memory calls; nothing can be set.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation != KI_CALLBACK_GET) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CB_MEMORY_REALLOCATE: *word = ki::as_func(KiReallocate); return 0;
    case KI_CB_MEMORY_DEALLOCATE: *word = ki::as_func(KiDeallocate); return 0;
    case KI_CB_MEMORY_ALLOCATE: *word = ki::as_func(KiAllocate); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}

// ---- native stubs --------------------------------------------------------------------------

// Kept for programs that call it; it does nothing and gives no value.
void memory_exhausted(void) {}

constexpr ki::StubEntry kStubs[] = {
    {"KiReallocate", ki::native_stub<KiReallocate>},
    {"KiDeallocate", ki::native_status_stub<KiDeallocate>},
    {"KiAllocate", ki::native_stub<KiAllocate>},
    {"KiMemoryExhausted", ki::native_stub<memory_exhausted>},
    {"KiEntryMemory", ki::native_status_stub<KiEntryMemory>},
};

ki::StubRegistry g_stubs;

}  // namespace

// ---- update: register the stub names with the bytecode machine, once ------------------------

KtStatus ks_mm_update(void) {
  if (!ks_mm_state_exists() && ks_mm_state_create() != 0) return KI_STATUS_NO_MEMORY;
  return g_stubs.register_once(kStubs);
}

namespace {

KtStatus update(void) { return ks_mm_update(); }

// Frees the state; a fresh state registers the stub names again.
KtStatus terminate(void) {
  g_stubs.reset();
  return ks_mm_state_destroy();
}

}  // namespace

namespace {
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_MEMORY,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_time = kBuildTime,
};
}  // namespace

KI_API KtStatus KiEntryMemory(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
