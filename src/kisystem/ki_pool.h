/*
 * ki_pool.h - memory pools: arenas that cut allocations of any size one after
 * the other from large blocks. Single allocations are never freed; the whole
 * pool is emptied or destroyed at once. An allocation can grow in place when the
 * space behind it is free. A pool takes no lock: one thread at a time.
 */
#ifndef KI_POOL_H
#define KI_POOL_H

#include "ki_types.h"

typedef struct _KtMemoryPool *KtMemoryPool;

/* Layout of a pool block. Every allocation is a region led by a header word and
 * its data starts on a KI_POOL_ALIGNMENT boundary; regions are multiples of the
 * alignment, so an allocation of n bytes occupies
 *   KI_POOL_REGION_SIZE(n) = round_up(n + KI_POOL_HEADER_SIZE, KI_POOL_ALIGNMENT)
 * bytes. The first allocation of a block starts KI_POOL_FIRST_OFFSET bytes into
 * it, and every block ends with an end region of at least one header. */
#define KI_POOL_ALIGNMENT 16u
#define KI_POOL_HEADER_SIZE 8u
#define KI_POOL_FIRST_OFFSET 16u
#define KI_POOL_MIN_BLOCK_SIZE 512u
#define KI_POOL_REGION_SIZE(n) \
  ((((uint64_t)(n) + KI_POOL_HEADER_SIZE + KI_POOL_ALIGNMENT - 1u) / KI_POOL_ALIGNMENT) * KI_POOL_ALIGNMENT)

/* A pool whose normal blocks hold block_size bytes (at least 512); null for 0
 * or when the first block cannot be had. */
KI_API KtMemoryPool KiMemoryPoolCreate(KtNat32 block_size);
/* Frees every block and the pool; null is accepted. */
KI_API KtStatus KiMemoryPoolDestroy(KtMemoryPool pool);
/* size bytes aligned to KI_POOL_ALIGNMENT; null for a null pool, size 0 or no memory. */
KI_API void *KiMemoryPoolAllocate(KtMemoryPool pool, KtNat32 size);
/* Grows an allocation, in place when the space behind it is free, else by moving
 * it (the old bytes are copied). A null address allocates; a new size not larger
 * than the old returns the address. Null when no memory (the old allocation is
 * left as it was). */
KI_API void *KiMemoryPoolReallocate(KtMemoryPool pool, void *address, KtNat32 old_size, KtNat32 new_size);
/* Does nothing: pool memory goes back all at once. */
KI_API void KiMemoryPoolDeallocate(KtMemoryPool pool, void *address);
/* Empties the pool; its blocks are kept for reuse. */
KI_API KtStatus KiMemoryPoolFreeAll(KtMemoryPool pool);
/* Frees the blocks kept for reuse. */
KI_API KtStatus KiMemoryPoolPurge(KtMemoryPool pool);
/* Adds count blocks of the block size for reuse. */
KI_API KtStatus KiMemoryPoolReserve(KtMemoryPool pool, KtNat32 count);
/* Bytes of the blocks the pool holds (saturates at the largest 32-bit value); 0 for null. */
KI_API KtNat32 KiMemoryPoolMemoryAllocated(KtMemoryPool pool);

#endif /* KI_POOL_H */
