// The stub registry: native functions by name, in registration order. Every module
// that exports functions to bytecode registers them here when it updates; programs
// find them by name when they are loaded and call them through the resolved pointers.
//
// The table is shared by every thread's context and guarded by its lock. Names are
// copied: a registrant's text may go (a bundle that is unloaded) while its entry stays.

#include <cstring>
#include <new>

#include "vm_internal.h"

namespace {

// n is the length without the terminator, so n + 1 bytes are allocated and an empty name still
// gets one byte. The caller owns the copy until it is stored in an entry; from then on
// unregistering or releasing the table frees it.
char *copy_name(const char *name, size_t n) {
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n + 1)));
  if (!copy) return nullptr;
  std::memcpy(copy, name, n);
  copy[n] = '\0';
  return copy;
}

// The index of the first entry of that name, or count.
KtNat32 find_index(const VmStubTable &t, const char *name, size_t n) {
  // A linear scan from the oldest entry: when a name is registered twice, the earlier registration
  // is found. Comparing lengths first keeps memcmp within both names and stops "ab" from matching
  // "abc".
  for (KtNat32 i = 0; i < t.count; ++i) {
    const VmStubEntry &e = t.entries[i];
    if (e.length == n && std::memcmp(e.name, name, n) == 0) return i;
  }
  return t.count;
}

// Null when the calling thread has no context or its context has no table; the exported functions
// turn that into their own status or a zero.
VmStubTable *table() {
  VmContext *c = ks_vm_context();
  return c ? c->stubs : nullptr;
}

}  // namespace

KtStatus ks_vm_exports_table_initialise(VmContext *c) {
  void *p = KiAllocate(sizeof(VmStubTable));
  if (!p) return vm::kRefused;
  // Placement new is needed because the table contains a mutex, which raw memory from KiAllocate
  // would leave unconstructed. It pairs with the explicit destructor calls here and in the release
  // function.
  auto *t = new (p) VmStubTable;
  t->entries = static_cast<VmStubEntry *>(KiAllocate(vm::kStubsInitial * sizeof(VmStubEntry)));
  if (!t->entries) {
    t->~VmStubTable();
    KiDeallocate(p);
    return vm::kRefused;
  }
  t->capacity = vm::kStubsInitial;
  t->count = 0;
  c->stubs = t;
  return 0;
}

KtStatus ks_vm_exports_table_release(VmContext *c) {
  VmStubTable *t = c->stubs;
  if (!t) return vm::kRefused;
  // The pointer is cleared before anything is freed, so a second release through the same context
  // is refused instead of freeing twice.
  c->stubs = nullptr;
  for (KtNat32 i = 0; i < t->count; ++i) KiDeallocate(t->entries[i].name);
  KiDeallocate(t->entries);
  t->~VmStubTable();
  KiDeallocate(t);
  return 0;
}

KtVMStub ks_vm_exports_find(VmContext *c, const char *name, size_t length) {
  VmStubTable *t = c ? c->stubs : nullptr;
  if (!t || !name) return nullptr;
  std::lock_guard<std::mutex> hold(t->lock);
  const KtNat32 i = find_index(*t, name, length);
  // An index equal to count means not found. The function pointer is read while the lock is held,
  // since a registration may move the entries.
  return i < t->count ? t->entries[i].function : nullptr;
}

KtNat32 ks_vm_stub_capacity(void) {
  VmStubTable *t = table();
  if (!t) return 0;
  std::lock_guard<std::mutex> hold(t->lock);
  return t->capacity;
}

KtNat32 ks_vm_stub_count(void) {
  VmStubTable *t = table();
  if (!t) return 0;
  std::lock_guard<std::mutex> hold(t->lock);
  return t->count;
}

KI_API KtStatus KsVirtualMachineRegisterStub(const char *name, KtVMStub stub) {
  VmStubTable *t = table();
  if (!t) return vm::kRefused;
  if (!name) return vm::kBadArg;
  const size_t n = std::strlen(name);
  // The copy is made before the lock is taken, which keeps the allocation out of the locked
  // section; a failed growth must therefore free it again.
  char *copy = copy_name(name, n);
  if (!copy) return vm::kGrowFailed;
  std::lock_guard<std::mutex> hold(t->lock);
  // The entries and capacity are replaced after the reallocation has succeeded, so a failure
  // leaves the old table usable and unchanged.
  if (t->count == t->capacity) {
    const KtNat32 grown = t->capacity + vm::kStubsStep;
    auto *entries = static_cast<VmStubEntry *>(KiReallocate(t->entries, grown * sizeof(VmStubEntry)));
    if (!entries) {
      KiDeallocate(copy);
      return vm::kGrowFailed;
    }
    t->entries = entries;
    t->capacity = grown;
  }
  // Duplicates are not refused: the new entry goes to the end, and lookups keep answering the
  // older one until that is unregistered.
  t->entries[t->count++] = VmStubEntry{copy, stub, n};
  return 0;
}

KI_API KtStatus KsVirtualMachineUnregisterStub(const char *name) {
  VmStubTable *t = table();
  if (!t || !name) return vm::kRefused;
  std::lock_guard<std::mutex> hold(t->lock);
  const size_t n = std::strlen(name);
  const KtNat32 i = find_index(*t, name, n);
  if (i == t->count) return vm::kRefused;
  KiDeallocate(t->entries[i].name);
  // Closing the gap keeps registration order. With 5 entries and i = 1, three entries move down;
  // for the last entry the size is 0.
  std::memmove(&t->entries[i], &t->entries[i + 1], (t->count - i - 1) * sizeof(VmStubEntry));
  --t->count;
  // Shrinking waits until count is below the smaller capacity, so at least one slot stays free and
  // the next registration need not grow the table again. At a capacity of two steps, a count of
  // exactly one step does not shrink it.
  if (t->capacity > vm::kStubsStep && t->count < t->capacity - vm::kStubsStep) {
    const KtNat32 shrunk = t->capacity - vm::kStubsStep;
    // A failed reallocation keeps the larger table.
    if (auto *entries = static_cast<VmStubEntry *>(KiReallocate(t->entries, shrunk * sizeof(VmStubEntry)))) {
      t->entries = entries;
      t->capacity = shrunk;
    }
  }
  return 0;
}

KI_API KtVMStub KsVirtualMachineFindStub(const char *name) {
  return name ? ks_vm_exports_find(ks_vm_context(), name, std::strlen(name)) : nullptr;
}

KI_API KtStatus KsVirtualMachineExportStubNames(FILE *stream) {
  if (!stream) return vm::kBadArg;
  VmStubTable *t = table();
  if (!t) return vm::kNotFound;
  std::lock_guard<std::mutex> hold(t->lock);
  for (KtNat32 i = 0; i < t->count; ++i) std::fprintf(stream, "%s\n", t->entries[i].name);
  return 0;
}

KI_API KtStatus KsVirtualMachineGetFirstStubName(const char **name) {
  if (!name) return vm::kBadArg;
  *name = nullptr;
  VmContext *c = ks_vm_context();
  if (!c || !c->stubs) return 0;
  // The cursor belongs to the context, not to the shared table, so walks made through different
  // contexts do not disturb each other.
  c->cursor = 0;
  std::lock_guard<std::mutex> hold(c->stubs->lock);
  if (c->stubs->count > 0) *name = c->stubs->entries[0].name;
  return 0;
}

KI_API KtStatus KsVirtualMachineGetNextStubName(const char **name) {
  if (!name) return vm::kBadArg;
  *name = nullptr;
  VmContext *c = ks_vm_context();
  if (!c || !c->stubs) return 0;
  std::lock_guard<std::mutex> hold(c->stubs->lock);
  // The cursor stops at count. With two entries, the calls after the first name give entry 1, then
  // null, and null again; the end is told by the null name, as the status stays 0.
  if (c->cursor < c->stubs->count) ++c->cursor;
  if (c->cursor < c->stubs->count) *name = c->stubs->entries[c->cursor].name;
  return 0;
}
