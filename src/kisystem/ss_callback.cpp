// Module 1's call-back table: the system's replaceable hooks, the few functions
// given out under fixed low ids, and the table of the kernel's public functions
// from 0x10400.

#include <array>
#include <atomic>

#include "ki_support.hpp"
#include "ss_internal.h"

namespace {

// Answers call-back ids with function pointers from three sources: an array of settable hooks, a
// handful of fixed ids, and a table of public functions built on first use. Each hook slot has a
// twin in a defaults array; ks_ss_callbacks_defaults clears both arrays and then fills in the
// defaults, ks_ss_hook_set replaces a slot, and ks_ss_hook and ks_ss_callback_get read it. An id
// becomes an index by subtracting the module's first id in unsigned arithmetic. The slots are
// atomic, so reading or replacing one takes no lock.
constexpr KtNat32 kHookCount = 0x18;  // ids 0x10000 .. 0x10017
std::array<std::atomic<KtFunc>, kHookCount> g_hooks{};
// What ks_ss_hook_set_default last stored for each slot. ks_ss_hook_set reads it but never changes
// it, so a replaced hook can be put back.
std::array<std::atomic<KtFunc>, kHookCount> g_defaults{};

// Doubles as the bounds check for g_hooks: the getters and ks_ss_hook_set index the array only
// after it has passed. 0x0F is left out because ks_ss_callback_get answers it with KiExecute; 0x16
// ends up as null there.
bool settable(KtNat32 index) {
  return index < kHookCount && index != 0x0F && index != 0x16;
}

// Hooks whose slot falls back to the default when set to null.
bool restores_default(KtNat32 index) { return index >= 0x12 && index <= 0x14; }

// Default for the progress hook: does nothing and reports success.
KtStatus ks_ss_progress(KtNat32, _data *) { return 0; }

constexpr KtNat32 kPublicCount = 0xE7;  // 0x10400 .. 0x104E6

struct PublicEntry {
  KtNat32 id;
  KtFunc function;
};

// The kernel's public functions, by call-back id. Ids not listed answer null.
const std::array<KtFunc, kPublicCount> &public_table() {
  // Built once, on the first call; the language makes this initialisation thread-safe, and the
  // table is constant afterwards.
  static const std::array<KtFunc, kPublicCount> table = [] {
    using ki::as_func;
    const PublicEntry entries[] = {
        {0x10400, as_func(KiSystemDumpModuleInfo)},
        {0x10431, as_func(KiContext)},
        {0x10432, as_func(KiThreadDebugTSDGet)},
        {0x10433, as_func(KiThreadDebugTSDSet)},
        {0x10434, as_func(KiThreadDebugWait)},
        {0x10435, as_func(KiThreadDebugUnlock)},
        {0x10436, as_func(KiThreadDebugLock)},
        {0x10437, as_func(KiThreadUnlockRecursive)},
        {0x10438, as_func(KiThreadLockRecursive)},
        {0x10439, as_func(KiThreadLockRecursiveDestroy)},
        {0x1043A, as_func(KiThreadLockRecursiveCreate)},
        {0x1043B, as_func(KiThreadLockNameSet)},
        {0x1043C, as_func(KiThreadEnd)},
        {0x1043D, as_func(KiThreadBegin)},
        {0x1045B, as_func(KiDataCoerce)},
        {0x1045C, as_func(KiDataIsEquivalent)},
        {0x1045D, as_func(KiDataGetTypeName)},
        {0x1045E, as_func(KiTypeGetDefaultConstraintType)},
        {0x1045F, as_func(KiTypeGetTypeSize)},
        {0x10460, as_func(KiTypeGetTypeName)},
        {0x10461, as_func(KiTypeGetRangeBaseType)},
        {0x10462, as_func(KiTypeGetBaseType)},
        {0x10463, as_func(KiTypeGetTransferType)},
        {0x10464, as_func(KiDataToString)},
        {0x10465, as_func(KiDataCompare)},
        {0x10466, as_func(KiDataArraySetElement)},
        {0x10467, as_func(KiDataArrayGetElement)},
        {0x10468, as_func(KiDataArrayDestroy)},
        {0x10469, as_func(KiDataArrayCreate)},
        {0x1046A, as_func(KiDataDestroy)},
        {0x1046B, as_func(KiDataCreate)},
        {0x1046C, as_func(KiDiagnosticEnd)},
        {0x1046D, as_func(KiDiagnosticGenericPtr)},
        {0x1046E, as_func(KiDiagnosticString)},
        {0x1046F, as_func(KiDiagnosticDouble)},
        {0x10470, as_func(KiDiagnosticNat32)},
        {0x10471, as_func(KiDiagnosticInt32)},
        {0x10472, as_func(KiDiagnosticBegin)},
        {0x104BE, as_func(KiExecuteGet)},
        {0x104BF, as_func(KiControlGet)},
        {0x104C0, as_func(KiControlSet)},
        {0x104C1, as_func(KiCallBackGet)},
        {0x104C2, as_func(KiCallBackSet)},
        {0x104C3, as_func(KiAlignmentGet)},
        {0x104C4, as_func(KiAssert)},
        {0x104C6, as_func(KiVersionCurrent)},
        {0x104C7, as_func(KiVersionConvert)},
        {0x104C8, as_func(KiVersionString)},
        {0x104C9, as_func(KiStringToVersion)},
        {0x104CA, as_func(KiVersionToString)},
        {0x104CB, as_func(KiModuleString)},
        {0x104CD, as_func(KiModuleVersionDiagnostic)},
        {0x104CE, as_func(KiModuleGetVersion)},
        {0x104D0, as_func(KiModuleIsInitialised)},
        {0x104D1, as_func(KiInstallModule)},
        {0x104D2, as_func(KiSystemUpdate)},
        {0x104D3, as_func(KiSystemGarbageCollect)},
        {0x104D4, as_func(KiSystemPurge)},
        {0x104D5, as_func(KiSystemTerminate)},
        {0x104D6, as_func(KiSystemStart)},
        {0x104D7, as_func(KiSystemInitialise)},
        {0x104DB, as_func(KiModuleIsMultithreaded)},
        {0x104DC, as_func(KiModuleAltInterfaceGet)},
        {0x104E5, as_func(KsThreadRenderInitialise)},
        {0x104E6, as_func(KsThreadRenderTerminate)},
    };
    std::array<KtFunc, kPublicCount> t{};
    // An id becomes a position: 0x10431 goes to 0x31, which is 49. The write is unchecked, so a
    // new row needs an id from 0x10400 to 0x104E6, or kPublicCount must grow with it.
    for (const PublicEntry &e : entries) t[e.id - KI_CB_PUBLIC_FIRST] = e.function;
    return t;
  }();
  return table;
}

}  // namespace

KtStatus ks_ss_callbacks_defaults(void) {
  for (auto &h : g_hooks) h.store(nullptr, std::memory_order_relaxed);
  for (auto &d : g_defaults) d.store(nullptr, std::memory_order_relaxed);
  // Has to follow the clearing loops, which would wipe the defaults again. The free lists install
  // their own hooks last, and their status is the result.
  ks_ss_hook_set_default(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(ks_default_diagnostic));
  ks_ss_hook_set_default(KI_CB_PROGRESS, ki::as_func(ks_ss_progress));
  return ks_ss_free_lists_hooks_defaults();
}

KtStatus ks_ss_callbacks_destroy(void) {
  for (auto &h : g_hooks) h.store(nullptr, std::memory_order_relaxed);
  for (auto &d : g_defaults) d.store(nullptr, std::memory_order_relaxed);
  return 0;
}

void ks_ss_hook_set_default(KtNat32 id, KtFunc function) {
  // An id below the module's first wraps round to a huge number, so the one upper-bound test
  // refuses it too: 0xFFFF gives 0xFFFFFFFF.
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (index >= kHookCount) return;
  g_defaults[index].store(function, std::memory_order_relaxed);
  // Release pairs with the acquire loads of the getters: a thread that picks up the function also
  // sees what was written before it was stored.
  g_hooks[index].store(function, std::memory_order_release);
}

KtFunc ks_ss_hook(KtNat32 id) {
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (!settable(index)) return nullptr;
  return g_hooks[index].load(std::memory_order_acquire);
}

KtStatus ks_ss_hook_set(KtNat32 id, KtFunc function) {
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (!settable(index)) return KI_STATUS_BAD_ARG;
  // Null for 0x12 to 0x14 turns into the default, so setting 0x10013 to null undoes a replacement.
  // In the other slots null is stored as it is and leaves the hook empty.
  if (!function && restores_default(index)) function = g_defaults[index].load(std::memory_order_relaxed);
  g_hooks[index].store(function, std::memory_order_release);
  return 0;
}

KtFunc ks_ss_callback_get(KtNat32 id) {
  using ki::as_func;
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  // Has to come before the settable test, which accepts 0x11; ks_ss_hook still returns this slot.
  if (index == 0x11) return nullptr;  // the page-purge hook can be set but is not given out
  if (settable(index)) return g_hooks[index].load(std::memory_order_acquire);
  switch (index) {
    case 0x0F: return as_func(KiExecute);
    case 0x18: return as_func(KiModuleFindIdByName);
    case 0x19: return as_func(KiModuleRegister);
    case 0x1A: return as_func(KiModuleInterfaceGet);
    case 0x1B: return as_func(KiModuleGetList);
    default: break;
  }
  // Hands out the value that ks_ss_context_key returns, not that function's address. The test
  // precedes the table lookup because 0x10430 lies inside the table's range, where its entry is
  // null.
  if (id == 0x10430) return reinterpret_cast<KtFunc>(ks_ss_context_key());
  if (id >= KI_CB_PUBLIC_FIRST && id < KI_CB_PUBLIC_FIRST + kPublicCount)
    return public_table()[id - KI_CB_PUBLIC_FIRST];
  return nullptr;
}
