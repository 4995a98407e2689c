// Module 1's call-back table: the system's replaceable hooks, the few functions
// given out under fixed low ids, and the table of the kernel's public functions
// from 0x10400.

#include <array>
#include <atomic>

#include "ki_collection.h"
#include "ki_file.h"
#include "ki_hash.h"
#include "ki_journal.h"
#include "ki_numeric.h"
#include "ki_param.h"
#include "ki_progress.h"
#include "ki_pool.h"
#include "ki_freelist.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "ss_internal.h"

std::array<std::atomic<KtFunc>, kKsHookCount> ks_ss_hooks{};

namespace {

constexpr KtNat32 kHookCount = kKsHookCount;
auto &g_hooks = ks_ss_hooks;
std::array<std::atomic<KtFunc>, kHookCount> g_defaults{};

bool settable(KtNat32 index) { return ks_ss_hook_settable(index); }

// Hooks whose slot falls back to the default when set to null.
bool restores_default(KtNat32 index) { return index >= 0x12 && index <= 0x14; }

KtStatus ks_ss_progress(KtNat32, _data *) { return 0; }

constexpr KtNat32 kPublicCount = 0xE7;  // 0x10400 .. 0x104E6

struct PublicEntry {
  KtNat32 id;
  KtFunc function;
};

// The kernel's public functions, by call-back id. Ids not listed answer null.
const std::array<KtFunc, kPublicCount> &public_table() {
  static const std::array<KtFunc, kPublicCount> table = [] {
    using ki::as_func;
    const PublicEntry entries[] = {
        {0x10400, as_func(KiSystemDumpModuleInfo)},
        {0x10401, as_func(KiByteOrderConvert)},
        {0x10402, as_func(KiByteOrderEnquire)},
        {0x10403, as_func(KiParamConstraintTypeSetFunc)},
        {0x10404, as_func(KiParamConstraintTypeCommit)},
        {0x10405, as_func(KiParamConstraintTypeClone)},
        {0x10406, as_func(KiParamConstraintTypeCreate)},
        {0x10407, as_func(KiParamConstraintModify)},
        {0x10408, as_func(KiParamConstraintCheckValue)},
        {0x10409, as_func(KiParamConstraintEnquire)},
        {0x1040A, as_func(KiParamConstraintDestroy)},
        {0x1040B, as_func(KiParamConstraintCreate)},
        {0x1040C, as_func(KiParameterClone)},
        {0x1040D, as_func(KiParameterCreate)},
        {0x1040E, as_func(KiParameterEnquire)},
        {0x1040F, as_func(KiParameterDestroy)},
        {0x10410, as_func(KiParameterOverride)},
        {0x10411, as_func(KiParameterHistoryChangeInVersion)},
        {0x10412, as_func(KiParameterHistoryGetLatestDef)},
        {0x10413, as_func(KiParameterHistoryGetEarliestDef)},
        {0x10414, as_func(KiParameterHistoryGetLatestVersion)},
        {0x10415, as_func(KiParameterHistoryGetEarliestVersion)},
        {0x10416, as_func(KiParameterHistorySetLatestVersion)},
        {0x10417, as_func(KiParameterHistorySetEarliestVersion)},
        {0x10418, as_func(KiParameterHistoryGetDefAtVersion)},
        {0x10419, as_func(KiParameterHistoryAddVersion)},
        {0x1041A, as_func(KiParameterHistoryDestroy)},
        {0x1041B, as_func(KiParameterHistoryCreate)},
        {0x1041C, as_func(KiHistoryGetElementAtVersion)},
        {0x1041D, as_func(KiHistoryGetLatestElement)},
        {0x1041E, as_func(KiHistoryGetEarliestElement)},
        {0x1041F, as_func(KiHistoryAddList)},
        {0x10420, as_func(KiHistoryAddElement)},
        {0x10421, as_func(KiHistoryDestroy)},
        {0x10422, as_func(KiHistoryCreate)},
        {0x10423, as_func(KiCollectionDump)},
        {0x10424, as_func(KiCollectionAddList)},
        {0x10425, as_func(KiCollectionCreateIndex)},
        {0x10426, as_func(KiCollectionCreate)},
        {0x10427, as_func(KiCollectionAddElement)},
        {0x10428, as_func(KiCollectionGetPosition)},
        {0x10429, as_func(KiCollectionRemoveFromIndex)},
        {0x1042A, as_func(KiCollectionAddToIndex)},
        {0x1042B, as_func(KiCollectionGetCount)},
        {0x1042C, as_func(KiCollectionDestroy)},
        {0x1042D, as_func(KiCollectionRemoveElement)},
        {0x1042E, as_func(KiCollectionSearchBy)},
        {0x1042F, as_func(KiCollectionGetElement)},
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
        {0x1043E, as_func(KiClock)},
        {KI_CB_REMOTE_CALL_UNLOCK, as_func(KiRemoteProcedureCallUnlock)},
        {KI_CB_REMOTE_CALL_LOCK, as_func(KiRemoteProcedureCallLock)},
        {0x10441, as_func(KiMarshalReset)},
        {0x10442, as_func(KiMarshalForwards)},
        {0x10443, as_func(KiTimeDateGetTime)},
        {0x10444, as_func(KiTimeDateGetDate)},
        {0x10445, as_func(KiTimeDateSetTime)},
        {0x10446, as_func(KiTimeDateSetDate)},
        {0x10447, as_func(KiTimeDateSetDefault)},
        {0x10448, as_func(KiTimeDateDestroy)},
        {0x10449, as_func(KiTimeDateCreate)},
        {0x1044A, as_func(KiTimeGet)},
        {0x1044B, as_func(KiTimeSet)},
        {0x1044C, as_func(KiHashTableGetNext)},
        {0x1044D, as_func(KiHashTableGetFirst)},
        {0x1044E, as_func(KiHashTableStoreRecord)},
        {0x1044F, as_func(KiHashTableExtractRecord)},
        {0x10450, as_func(KiHashTableReset)},
        {0x10451, as_func(KiHashTableDestroy)},
        {0x10452, as_func(KiHashTableCreate)},
        {0x10453, as_func(KiBinaryTreeGetLastNode)},
        {0x10454, as_func(KiBinaryTreeGetNextNode)},
        {0x10455, as_func(KiBinaryTreeGetFirstNode)},
        {0x10456, as_func(KiBinaryTreeGetData)},
        {0x10457, as_func(KiBinaryTreeRemove)},
        {0x10458, as_func(KiBinaryTreeInsert)},
        {0x10459, as_func(KiBinaryTreeDestroy)},
        {0x1045A, as_func(KiBinaryTreeCreate)},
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
        {0x10473, as_func(KiSqrtFast)},
        {0x10474, as_func(KiIntPower)},
        {0x10475, as_func(KiRandomGeneratorDouble)},
        {0x10476, as_func(KiRandomGeneratorFloat)},
        {0x10477, as_func(KiRandomGeneratorCopy)},
        {0x10478, as_func(KiRandomGeneratorDestroy)},
        {0x10479, as_func(KiRandomGeneratorInitialise)},
        {0x1047A, as_func(KiRandomGeneratorCreate)},
        {0x1047B, as_func(KiSimpleRandomFloat)},
        {0x1047C, as_func(KiSimpleRandomFloatReset)},
        {0x1047D, as_func(KiSimpleRandomFloatTerminate)},
        {0x1047E, as_func(KiSimpleRandomFloatInitialise)},
        {0x1047F, as_func(KiRandomDouble)},
        {0x10480, as_func(KiRandomFloat)},
        {0x10481, as_func(KiRandomInt32)},
        {0x10482, as_func(KiRandomPop)},
        {0x10483, as_func(KiRandomPush)},
        {0x10484, as_func(KiRandomInitialise)},
        {0x10485, as_func(KiFileGetContext)},
        {0x10486, as_func(KiFileSetContext)},
        {0x10487, as_func(KiFileOpenExtended)},
        {0x10489, as_func(KiDirectoryCreate)},
        {0x1048A, as_func(KiFileFlush)},
        {0x1048D, as_func(KiGenericReferenceGeneratorCopy)},
        {0x1048E, as_func(KiGenericGeneratorListCreate)},
        {0x1048F, as_func(KiGenericReferenceGetFreeList)},
        {0x10490, as_func(KiGenericReferenceGeneratorDeallocate)},
        {0x10491, as_func(KiGenericReferenceGeneratorAllocate)},
        {0x10492, as_func(KiGenericReferenceGeneratorDestroy)},
        {0x10493, as_func(KiGenericReferenceGeneratorDebugCreate)},
        {0x10494, as_func(KiGenericReferenceGeneratorCreate)},
        {0x10495, as_func(KiGenericListCreate)},
        {0x10496, as_func(KiGenericReferenceDebug)},
        {0x10497, as_func(KiGenericReferenceRemove)},
        {0x10498, as_func(KiGenericReferenceAppend)},
        {0x10499, as_func(KiGenericReferenceDestroy)},
        {0x1049A, as_func(KiGenericReferenceCopy)},
        {0x1049B, as_func(KiGenericReferenceCreate)},
        {0x1049C, as_func(KiMemoryDiagnostic)},
        {0x1049D, as_func(KiFreeListChildDestroy)},
        {0x1049E, as_func(KiFreeListChildCreateDebug)},
        {0x1049F, as_func(KiFreeListChildCreate)},
        {0x104A0, as_func(KiFreeListGarbageCollect)},
        {0x104A1, as_func(KiFreeListAppend)},
        {0x104A2, as_func(KiFreeListThreadSafetyGet)},
        {0x104A3, as_func(KiFreeListThreadSafetySet)},
        {0x104A8, as_func(KiFreeListCreateVariableDebug)},
        {0x104AA, as_func(KiFreeListCreateDebug)},
        {0x104AC, as_func(KiMatrixMultiplyDoubleHPoint)},
        {0x104AD, as_func(KiMatrixCreateMirror)},
        {0x104AE, as_func(KiMatrixCreateShear)},
        {0x104AF, as_func(KiMatrixCreateAxisRotation)},
        {0x104B0, as_func(KiMatrixCreateTranslation)},
        {0x104B1, as_func(KiMatrixCreateScale)},
        {0x104B2, as_func(KiMatrixTranspose)},
        {0x104B3, as_func(KiMatrixInverse)},
        {0x104B4, as_func(KiMatrixDeterminant)},
        {0x104B5, as_func(KiMatrixMultiply)},
        {0x104B6, as_func(KiMatrixAssign)},
        {0x104B7, as_func(KiMatrixSetIdentity)},
        {0x104B8, as_func(KiMatrixSetZero)},
        {0x104B9, as_func(KiProgressGetProcessString)},
        {0x104BA, as_func(KiProgressControlGet)},
        {0x104BB, as_func(KiProgressControlSet)},
        {0x104BE, as_func(KiExecuteGet)},
        {0x104BF, as_func(KiControlGet)},
        {0x104C0, as_func(KiControlSet)},
        {0x104C1, as_func(KiCallBackGet)},
        {0x104C2, as_func(KiCallBackSet)},
        {0x104C3, as_func(KiAlignmentGet)},
        {0x104C4, as_func(KiAssert)},
        {0x104C5, as_func(KiSprintf)},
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
        {0x104D8, as_func(KiParameterSetArg)},
        {0x104D9, as_func(KsGStringGetType)},
        {0x104DA, as_func(KsGStringConvert)},
        {0x104DB, as_func(KiModuleIsMultithreaded)},
        {0x104DC, as_func(KiModuleAltInterfaceGet)},
        {0x104DD, as_func(KiMemoryPoolPurge)},
        {0x104DE, as_func(KiMemoryPoolReallocate)},
        {0x104DF, as_func(KiMemoryPoolReserve)},
        {0x104E0, as_func(KiMemoryPoolMemoryAllocated)},
        {0x104E1, as_func(KiMemoryPoolFreeAll)},
        {0x104E2, as_func(KiMemoryPoolAllocate)},
        {0x104E3, as_func(KiMemoryPoolDestroy)},
        {0x104E4, as_func(KiMemoryPoolCreate)},
        {0x104E5, as_func(KsThreadRenderInitialise)},
        {0x104E6, as_func(KsThreadRenderTerminate)},
    };
    std::array<KtFunc, kPublicCount> t{};
    for (const PublicEntry &e : entries) t[e.id - KI_CB_PUBLIC_FIRST] = e.function;
    return t;
  }();
  return table;
}

}  // namespace

KtStatus ks_ss_callbacks_defaults(void) {
  for (auto &h : g_hooks) h.store(nullptr, std::memory_order_relaxed);
  for (auto &d : g_defaults) d.store(nullptr, std::memory_order_relaxed);
  ks_ss_hook_set_default(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(ks_default_diagnostic));
  ks_ss_hook_set_default(KI_CB_JOURNAL_TEXT, ki::as_func(ks_default_journal_text));
  ks_ss_hook_set_default(KI_CB_PROGRESS, ki::as_func(ks_ss_progress));
  return ks_ss_free_lists_hooks_defaults();
}

KtStatus ks_ss_callbacks_destroy(void) {
  for (auto &h : g_hooks) h.store(nullptr, std::memory_order_relaxed);
  for (auto &d : g_defaults) d.store(nullptr, std::memory_order_relaxed);
  return 0;
}

void ks_ss_hook_set_default(KtNat32 id, KtFunc function) {
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (index >= kHookCount) return;
  g_defaults[index].store(function, std::memory_order_relaxed);
  g_hooks[index].store(function, std::memory_order_release);
}

KtStatus ks_ss_hook_set(KtNat32 id, KtFunc function) {
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (!settable(index)) return KI_STATUS_BAD_ARG;
  if (!function && restores_default(index)) function = g_defaults[index].load(std::memory_order_relaxed);
  g_hooks[index].store(function, std::memory_order_release);
  return 0;
}

KtFunc ks_ss_callback_get(KtNat32 id) {
  using ki::as_func;
  KtNat32 index = id - KI_ID(KI_MODULE_SYSTEM, 0);
  if (index == 0x11) return nullptr;  // the page-purge hook can be set but is not given out
  if (settable(index)) return g_hooks[index].load(std::memory_order_acquire);
  switch (index) {
    case 0x0F: return as_func(KiExecute);
    case 0x18: return as_func(KiModuleFindIdByName);
    case 0x19: return as_func(KiModuleRegister);
    case 0x1A: return as_func(KiModuleInterfaceGet);
    case 0x1B: return as_func(KiModuleGetList);
    case 0x1C: return as_func(KiFileRead);
    case 0x1D: return as_func(KiFileWrite);
    case 0x1E: return as_func(KiFileSeek);
    case 0x1F: return as_func(KiFileTell);
    case 0x20: return as_func(KiFileRewind);
    default: break;
  }
  if (id == 0x10430) return reinterpret_cast<KtFunc>(ks_ss_context_key());
  if (id >= KI_CB_PUBLIC_FIRST && id < KI_CB_PUBLIC_FIRST + kPublicCount)
    return public_table()[id - KI_CB_PUBLIC_FIRST];
  return nullptr;
}
