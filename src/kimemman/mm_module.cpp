// Module 17, "kimemman": the memory calls offered by entry function, by
// call-back id and, through native stubs, to compiled shader programs.

#include <atomic>

#include "ki_build.h"
#include "ki_stub.hpp"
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

KI_API KtStatus KiEntryMemory(KtNat32 query, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  switch (query) {
    case KI_QUERY_CONTROL_SET: return ki::answer(answer, ki::data_func(control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(answer, ki::data_func(control_get));
    case KI_QUERY_INTERFACE_VERSION:
      return ki::answer(answer, ki::data_int32(KI_ENTRY_INTERFACE_VERSION));
    case KI_QUERY_MODULE_NUMBER: return ki::answer(answer, ki::data_nat32(KI_MODULE_MEMORY));
    case KI_QUERY_INITIALISE: return ki::answer(answer, ki::data_func(initialise));
    case KI_QUERY_NAME: return ki::answer(answer, ki::data_string(kName));
    case KI_QUERY_TERMINATE: return ki::answer(answer, ki::data_func(terminate));
    case KI_QUERY_UPDATE: return ki::answer(answer, ki::data_func(update));
    case KI_QUERY_BANNER: return ki::answer(answer, ki::data_string(kBanner));
    case KI_QUERY_CALLBACK: return ki::answer(answer, ki::data_func(callback));
    case KI_QUERY_VERSION: return ki::answer(answer, ki::data_nat32(kVersion));
    case KI_QUERY_BUILD_MACHINE: return ki::answer(answer, ki::data_string(KI_BUILD_MACHINE));
    case KI_QUERY_BUILD_TIME: return ki::answer(answer, ki::data_nat32(kBuildTime));
    case KI_QUERY_MULTITHREADED: return ki::answer(answer, ki::data_bool(1));
    default: answer->type = KI_TYPE_NULL; return 0;
  }
}
