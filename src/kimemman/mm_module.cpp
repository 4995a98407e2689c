// Module 17, "kimemman": the memory calls offered by entry function, by
// call-back id and, through native stubs, to compiled shader programs.

#include <atomic>

#include "ki_build.h"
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
// Arguments arrive as typed values; a missing argument or one of the wrong kind
// is refused before the function is called.

bool arg_word(const _data *args, KtNat32 count, KtNat32 i, KtNat32 *out) {
  if (i >= count) return false;
  const _data &a = args[i];
  if (a.type == KI_TYPE_INT32) {
    if (a.value.int32 < 0) return false;
    *out = static_cast<KtNat32>(a.value.int32);
    return true;
  }
  if (KiTypeGetBaseType(a.type) == KI_TYPE_NAT32 && KiTypeGetTypeSize(a.type) == sizeof(KtNat32)) {
    *out = a.value.nat32;
    return true;
  }
  return false;
}

bool arg_pointer(const _data *args, KtNat32 count, KtNat32 i, void **out) {
  if (i >= count) return false;
  const _data &a = args[i];
  if (KiTypeGetTransferType(a.type) != KI_TYPE_POINTER || KiTypeGetTypeSize(a.type) != sizeof(void *))
    return false;
  *out = a.value.ptr;
  return true;
}

void result_pointer(_data *result, void *p) { ki::answer(result, ki::data_ptr(p)); }

void result_status(_data *result, KtStatus s) {
  _data d = ki::data_nat32(s);
  d.type = KI_TYPE_STATUS;
  ki::answer(result, d);
}

KtStatus stub_reallocate(_data *args, KtNat32 count, _data *result) {
  void *block = nullptr;
  KtNat32 size = 0;
  if (!args || !result || !arg_pointer(args, count, 0, &block) || !arg_word(args, count, 1, &size))
    return KI_STATUS_BAD_ARG;
  result_pointer(result, KiReallocate(block, size));
  return 0;
}

KtStatus stub_deallocate(_data *args, KtNat32 count, _data *result) {
  void *block = nullptr;
  if (!args || !result || !arg_pointer(args, count, 0, &block)) return KI_STATUS_BAD_ARG;
  result_status(result, KiDeallocate(block));
  return 0;
}

KtStatus stub_allocate(_data *args, KtNat32 count, _data *result) {
  KtNat32 size = 0;
  if (!args || !result || !arg_word(args, count, 0, &size)) return KI_STATUS_BAD_ARG;
  result_pointer(result, KiAllocate(size));
  return 0;
}

// Kept for programs that call it; it does nothing and gives no value.
KtStatus stub_memory_exhausted(_data *, KtNat32, _data *) { return 0; }

KtStatus stub_entry(_data *args, KtNat32 count, _data *result) {
  KtNat32 query = 0;
  void *answer = nullptr;
  if (!args || !result || !arg_word(args, count, 0, &query) || !arg_pointer(args, count, 1, &answer) ||
      !answer)
    return KI_STATUS_BAD_ARG;
  result_status(result, KiEntryMemory(query, static_cast<_data *>(answer)));
  return 0;
}

struct StubName {
  const char *name;
  KsNativeStub stub;
};

constexpr StubName kStubs[] = {
    {"KiReallocate", stub_reallocate},
    {"KiDeallocate", stub_deallocate},
    {"KiAllocate", stub_allocate},
    {"KiMemoryExhausted", stub_memory_exhausted},
    {"KiEntryMemory", stub_entry},
};

std::atomic<bool> g_stubs_registered{false};
std::atomic<bool> g_registering{false};

}  // namespace

// ---- update: register the stub names with the bytecode machine, once ------------------------

KtStatus ks_mm_update(void) {
  if (!ks_mm_state_exists() && ks_mm_state_create() != 0) return KI_STATUS_NO_MEMORY;
  if (g_stubs_registered.load(std::memory_order_acquire)) return 0;
  // An update reached again from inside a registration (or from another thread)
  // leaves the registering to the one in progress.
  if (g_registering.exchange(true, std::memory_order_acq_rel)) return 0;
  KtStatus status = 0;
  if (auto reg = ki::callback<KsRegisterStubFunc>(KI_CB_VM_REGISTER_STUB)) {
    for (const StubName &s : kStubs) status |= reg(s.name, s.stub);
    if (status == 0) g_stubs_registered.store(true, std::memory_order_release);
  }
  g_registering.store(false, std::memory_order_release);
  return status;
}

namespace {

KtStatus update(void) { return ks_mm_update(); }

// Frees the state; a fresh state registers the stub names again.
KtStatus terminate(void) {
  g_stubs_registered.store(false, std::memory_order_release);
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
