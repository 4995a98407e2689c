/*
 * kimemman.h - the memory module (17): every byte of the rendering system comes
 * from KiAllocate, KiReallocate and KiDeallocate.
 */
#ifndef KI_KIMEMMAN_H
#define KI_KIMEMMAN_H

#include <stdio.h>

#include "ki_types.h"

/* These three ids can only be read through the module's call-back function; a request to set one
   is refused with KI_STATUS_BAD_ARG. */
#define KI_CB_MEMORY_REALLOCATE 0x110400u
#define KI_CB_MEMORY_DEALLOCATE 0x110401u
#define KI_CB_MEMORY_ALLOCATE 0x110402u

KI_API void *KiAllocate(KtNat32 size);
/* A size of 0 is raised to 1, so the block stays alive. Null means failure, and the old block is
   then still the caller's to free. */
KI_API void *KiReallocate(void *block, KtNat32 size);
KI_API KtStatus KiDeallocate(void *block);
KI_API void *KiAllocateDebug(KtNat32 size);
KI_API void *KiReallocateDebug(void *block, KtNat32 size);
KI_API KtStatus KiDeallocateDebug(void *block);
KI_API KtStatus KiMemoryBlockChangeClass(void *block, KtNat32 block_class);
KI_API KtStatus KiMemoryBlockChangeIdentity(void *block, KtNat32 identity);
KI_API KtStatus KiMemoryVerifyHeap(void);
/* Answers KI_COND_BAD_ARG while no memory state exists; a null stream writes to stderr. */
KI_API KtStatus KiMemoryDumpSince(KtNat32 since, FILE *stream);
KI_API KtStatus KiMemoryBreakPoint(void *address);
KI_API KtStatus KiEntryMemory(KtNat32 query, _data *answer);

#endif /* KI_KIMEMMAN_H */
