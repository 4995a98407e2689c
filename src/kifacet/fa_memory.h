/*
 * fa_memory.h - the faceter's memory: every faceting call is bracketed by a begin
 * and an end; inside a call the faceter's allocations fall back on a 16 KiB reserve
 * block of the call, so that a face that runs out of memory can still unwind and
 * report it. The element sizes of the faceter's free lists are kept so that a failed
 * free-list allocation can be served from the reserve with the right size.
 */
#ifndef KI_FA_MEMORY_H
#define KI_FA_MEMORY_H

#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_kernel.h"
#include "kigeom.h"

namespace fa {
constexpr KtNat32 kReserveSize = 0x4000;
constexpr KtNat32 kReserveGrain = 8;
constexpr KtNat32 kSizeTableSize = 11;
/* The system status word's bit that says memory ran out somewhere. */
constexpr KtStatus kStatusMemoryFailed = 0x4;
/* The failure bit a call that touched its reserve reports. */
constexpr KtNat32 kFailureMemory = 0x100;
}  // namespace fa

/* The memory block of the faceter context: the module's size table and the memory
 * lock, made at module start and shared (by address) with the worker copies. */
struct FaMemory {
  KtHashTable module_sizes;
  KtNat32 largest; /* the largest element size ever recorded: the fallback size */
  KtThreadLock lock;
  KtBoolean initialised;
};

/* One faceting call, kept by the caller from ks_fa_memory_begin to ks_fa_memory_end.
 * Its reserve, the pieces used of it and its failure mark are its own, so that one
 * call running out of memory never changes how another call frees. */
struct FaMemoryCall {
  void *reserve;
  KtNat32 used; /* bytes handed out from the reserve, a multiple of 8 */
  KtBoolean failed;
  KtBoolean interrupted;
  KtHashTable sizes; /* element sizes of the free lists made during the call */
  KtStatus *status_word;
  KtPrim *primitive;
  const char *name;
  FaMemoryCall *outer; /* the call of this thread that this one runs inside, or null */
};

KtStatus ks_fa_memory_initialise(void);
KtStatus ks_fa_memory_purge(void);
KtStatus ks_fa_memory_terminate(void);

/* Begins a call on the calling thread: 0, or the memory failure's status when the
 * reserve or the call's size table cannot be made (the call is then not begun). */
KtStatus ks_fa_memory_begin(FaMemoryCall *call, KtPrim *primitive, const char *name);
/* Ends the thread's current call: frees its reserve and size table and makes the
 * module table current again; 0, or the memory failure's status when the call used
 * its reserve. 0x20000012 when the call is not the thread's current one. */
KtStatus ks_fa_memory_end(FaMemoryCall *call);
/* The calling thread's current call, or null outside one. */
FaMemoryCall *ks_fa_memory_current(void);

void *ks_fa_allocate(KtNat32 size);
/* A piece of the current call's reserve; marks the failure first in any case. */
void *ks_fa_mem_allocate(KtNat32 size);
KtStatus ks_fa_mem_error(void);
/* 1 when the pointer lies in the used part of the current call's reserve. */
KtBoolean ks_fa_mem_allocated(const void *pointer);
KtStatus ks_fa_deallocate(void *pointer);
void *ks_fa_reallocate(KtNat32 old_size, void *pointer, KtNat32 new_size);

KtFreeList ks_fa_free_list_create(KtNat32 id, KtNat32 element_size);
KtFreeList ks_fa_free_list_create_child(KtFreeList parent, KtNat32 element_size);
/* Destroys a list made by the two above, forgetting its recorded size. */
KtStatus ks_fa_free_list_destroy(KtFreeList list);
void *ks_fa_free_list_allocate(KtFreeList list);
KtStatus ks_fa_free_list_deallocate(KtFreeList list, void *item);
/* The recorded element size of a list: the module table, then the current call's,
 * then the largest size recorded. */
KtNat32 ks_fa_free_list_element_size(KtFreeList list);

#endif /* KI_FA_MEMORY_H */
