// Module 154, "kivm": its entry, the call-back table, the per-thread context with its
// areas, start and stop.

#include <atomic>
#include <cstring>
#include <new>

#include "ki_module.hpp"
#include "vm_internal.h"

namespace {

// Keeps one master VmContext and, through the calls given to KiContextRegister, builds copies that
// share its stub table but have their own stacks, heap, operand area and frame list. g_up is the
// switch: initialise raises it, terminate lowers it, and ks_vm_context answers null while it is
// down. The host gets initialise, terminate and callback from kModuleInfo through
// KiEntryVirtualMachine, and callback then hands out the API functions by id. terminate doubles as
// the clean-up path of an initialise that fails late.
constexpr const char *kName = "kivm";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x4567831Eu;
// The first and last id size kFunctions and give each entry its index, id - kFirstId, so the table
// must list the functions in id order without gaps.
constexpr KtNat32 kFirstId = KI_CB_BYTECODE_COMPILE;
constexpr KtNat32 kLastId = KI_CB_VM_FIND_STUB;

std::atomic<bool> g_up{false};
VmContext *g_master = nullptr;

/* ---- areas ------------------------------------------------------------------------------------ */

template <typename T> T *area(KtNat32 bytes) { return static_cast<T *>(KiAllocate(bytes)); }

/* ---- contexts ------------------------------------------------------------------------------------ */

VmContext *context_make() {
  void *p = KiAllocate(sizeof(VmContext));
  if (!p) return nullptr;
  // The zeros make every pointer null, which lets ks_vm_areas_release run on a context whose areas
  // were never or only partly made.
  std::memset(p, 0, sizeof(VmContext));
  return static_cast<VmContext *>(p);
}

// A thread's copy: the master's record with areas and frames of its own (a worker
// runs bytecode while others do), sharing the master's stub table.
}  // namespace

// On success the caller owns *entry and gives it back through ks_vm_contx_delete; on failure
// *entry stays null.
KtStatus ks_vm_contx_copy(void *master, void **entry) {
  *entry = nullptr;
  VmContext *c = context_make();
  if (!c) return vm::kNoMemory;
  const auto *m = static_cast<const VmContext *>(master);
  c->stubs = m->stubs;
  c->master = false;
  // A failed create leaves the areas it did get in the record, so they are released before the
  // record itself.
  if (const KtStatus s = ks_vm_areas_create(c)) {
    ks_vm_areas_release(c);
    KiDeallocate(c);
    return s;
  }
  *entry = c;
  return 0;
}

KtStatus ks_vm_contx_delete(void *context) {
  auto *c = static_cast<VmContext *>(context);
  // The master is left alone here because terminate still works on it after unregistering and
  // releases it itself.
  if (!c || c->master) return 0;
  ks_vm_areas_release(c);
  return KiDeallocate(c);
}

KtStatus ks_vm_contx_update(void *) { return 0; }

namespace {

/* ---- controls: none ------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32, _data *) { return vm::kNotFound; }
KtStatus control_get(KtNat32, _data *) { return vm::kNotFound; }

/* ---- call-backs ------------------------------------------------------------------------------------ */

const KtFunc kFunctions[kLastId - kFirstId + 1] = {
    ki::as_func(KsByteCodeCompile),
    ki::as_func(KsByteCodeDestroy),
    ki::as_func(KsByteCodeProgramCreate),
    ki::as_func(KsByteCodeProgramDestroy),
    ki::as_func(KsByteCodeProgramInvoke),
    ki::as_func(KsByteCodeProgramGetFunctionID),
    ki::as_func(KsByteCodeProgramInvokeFunctionByID),
    ki::as_func(KsByteCodeProgramEnumerateFunctions),
    ki::as_func(KsByteCodeProgramEnumerateUniforms),
    ki::as_func(KsByteCodeProgramGetUniform),
    ki::as_func(KsByteCodeProgramGetUniformID),
    ki::as_func(KsByteCodeProgramGetUniformByID),
    ki::as_func(KsByteCodeVariableGetName),
    ki::as_func(KsByteCodeVariableSetName),
    ki::as_func(KsByteCodeVariableGetValue),
    ki::as_func(KsByteCodeVariableSetValue),
    ki::as_func(KsByteCodeProgramFunctionDefined),
    ki::as_func(KsByteCodeProgramFunctionDefinedByID),
    ki::as_func(KsVirtualMachineGetBytecodeLength),
    ki::as_func(KsVirtualMachineRegisterStub),
    ki::as_func(KsVirtualMachineUnregisterStub),
    ki::as_func(KsVirtualMachineFindStub),
};

// Gets answer the table; an attempt to replace a function is ignored.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  // Any operation other than a get reports success and leaves *word untouched.
  if (operation != KI_CALLBACK_GET) return 0;
  if (id < kFirstId || id > kLastId || !word) return vm::kNotFound;
  *word = kFunctions[id - kFirstId];
  return 0;
}

/* ---- lifecycle -------------------------------------------------------------------------------------- */

KtStatus terminate(void);

KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  VmContext *c = context_make();
  if (!c) return vm::kNoMemory;
  c->master = true;
  // g_master is not set yet, so a failure here frees the record directly instead of going through
  // terminate.
  if (const KtStatus s = KiContextRegister(vm::kModule, c, ks_vm_contx_copy, ks_vm_contx_delete, ks_vm_contx_update)) {
    KiDeallocate(c);
    return s;
  }
  g_master = c;
  // Raised before the areas and the export table exist, so that code called from the steps below
  // can already reach the record through ks_vm_context.
  g_up.store(true, std::memory_order_release);
  KtStatus s = ks_vm_areas_create(c);
  if (s == 0) s = ks_vm_exports_table_initialise(c);
  // terminate finds the record through g_master. Running out of memory is reported as such, and
  // any other failure becomes kRefused.
  if (s) {
    terminate();
    return s == vm::kNoMemory ? s : vm::kRefused;
  }
  ks_vm_default_stubs_register();
  c->cursor = 0;
  return 0;
}

// Lowers the flag first, so ks_vm_context answers null during the teardown. The statuses are or-ed
// together: zero means every step succeeded, but a non-zero result may mix several codes. A second
// call finds g_master null and returns 0.
KtStatus terminate(void) {
  VmContext *c = g_master;
  if (!c) return 0;
  g_up.store(false, std::memory_order_release);
  KtStatus s = ks_vm_exports_table_release(c);
  // Destroyed here to keep its status, which ks_vm_areas_release drops; the null below stops that
  // call from destroying the list again.
  if (c->frames) s |= KiFreeListDestroy(c->frames);
  c->frames = nullptr;
  ks_vm_areas_release(c);
  s |= KiContextUnregister(vm::kModule);
  s |= KiDeallocate(c);
  g_master = nullptr;
  return s;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = vm::kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .build_time = kBuildTime,
};

}  // namespace

VmContext *ks_vm_context(void) {
  // The acquire load pairs with the release store in initialise, so a thread that sees the flag up
  // also sees the context registration made before it.
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<VmContext *>(KiContext(vm::kModule));
}

// Does not clean up after itself: when it returns kNoMemory, the caller must call
// ks_vm_areas_release.
KtStatus ks_vm_areas_create(VmContext *c) {
  c->native = area<_data>(vm::kNativeArgs * KI_DATA_SIZE);
  c->stack_base = area<KtNat8>(vm::kStackBytes);
  c->heap_base = area<KtNat8>(vm::kHeapBytes);
  c->operand_base = area<VmSlot>(vm::kOperandSlots * sizeof(VmSlot));
  c->frames = KiFreeListCreate(KI_FREELIST_VM_FRAMES, sizeof(VmFrame));
  if (!c->native || !c->stack_base || !c->heap_base || !c->operand_base || !c->frames) return vm::kNoMemory;
  std::memset(c->native, 0, vm::kNativeArgs * KI_DATA_SIZE);
  c->stack_top = c->stack_base;
  c->stack_end = c->stack_base + vm::kStackBytes;
  c->heap_top = c->heap_base;
  c->heap_end = c->heap_base + vm::kHeapBytes;
  c->operand_top = c->operand_base;
  // Counts slots, not bytes, since operand_base is a VmSlot pointer. Like the other end pointers,
  // it lies one past the last usable place.
  c->operand_end = c->operand_base + vm::kOperandSlots;
  c->native_count = 0;
  c->running = 0;
  c->current = c->prepared = nullptr;
  c->program = nullptr;
  c->runs = nullptr;
  return 0;
}

// Nulls each pointer after releasing it, so the record holds no stale address. The shared stub
// table is not touched.
void ks_vm_areas_release(VmContext *c) {
  if (c->frames) KiFreeListDestroy(c->frames);
  KiDeallocate(c->native);
  KiDeallocate(c->stack_base);
  KiDeallocate(c->heap_base);
  KiDeallocate(c->operand_base);
  c->frames = nullptr;
  c->native = nullptr;
  c->stack_base = c->stack_top = c->stack_end = nullptr;
  c->heap_base = c->heap_top = c->heap_end = nullptr;
  c->operand_base = c->operand_top = c->operand_end = nullptr;
}

KI_API KtStatus KiEntryVirtualMachine(KtNat32 query, _data *answer) {
  return ki::answer_entry(kModuleInfo, query, answer);
}
