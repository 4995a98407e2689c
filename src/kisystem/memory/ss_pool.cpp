// Memory pools: arenas cut into regions from large blocks.
//
// A block is a sequence of regions. Each region starts with a 64-bit header:
// bits 0-61 the region's size in bytes (header included), bit 62 set while the
// region is in use, bit 63 marking the end region, whose size runs from its
// header to the end of the block. Region data starts on a 16-byte boundary and
// regions (except the end region) are multiples of 16 bytes, so following the
// sizes from the first header of a block always reaches the end region. The
// next free offset of the current block is where the next allocation's data
// would start: just after the end region's header.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kimemman.h"
#include "ki_pool.h"

namespace {

using Header = std::uint64_t;

constexpr Header kEnd = Header{1} << 63;
constexpr Header kUsed = Header{1} << 62;
constexpr Header kSizeMask = kUsed - 1;
constexpr std::uint64_t kHeader = KI_POOL_HEADER_SIZE;
constexpr std::uint64_t kFirst = KI_POOL_FIRST_OFFSET;
constexpr std::uint64_t kLargestBlock = UINT32_MAX;  // what KiAllocate can be asked for

static_assert(sizeof(Header) == KI_POOL_HEADER_SIZE);
static_assert(kFirst % KI_POOL_ALIGNMENT == 0 && kFirst >= kHeader);
// Blocks come from the C heap, whose blocks are aligned for any scalar type.
static_assert(alignof(std::max_align_t) >= KI_POOL_ALIGNMENT);

struct BlockRecord {
  std::uint64_t size;
  char *address;
  BlockRecord *next;
};

constexpr std::uint64_t region_size(std::uint64_t n) { return KI_POOL_REGION_SIZE(n); }

inline Header &header_at(char *p) { return *reinterpret_cast<Header *>(p); }
inline Header &header_of(void *data) { return *reinterpret_cast<Header *>(static_cast<char *>(data) - kHeader); }

}  // namespace

struct _KtMemoryPool {
  std::uint64_t block_size;        // size of a normal block
  std::uint64_t current_size;      // size of the block being cut
  std::uint64_t memory_allocated;  // bytes of the blocks held
  std::uint64_t next_free;         // offset of the next allocation's data in the current block
  char *current;
  BlockRecord *full;  // newest first
  BlockRecord *spare;
  BlockRecord *oldest_full;
};

namespace {

// Makes the current block empty: its whole space is the end region.
void reset_current(KtMemoryPool pool) {
  pool->next_free = kFirst;
  header_at(pool->current + kFirst - kHeader) = (pool->current_size - (kFirst - kHeader)) | kEnd;
}

void push_full(KtMemoryPool pool, BlockRecord *record) {
  record->next = pool->full;
  if (!pool->full) pool->oldest_full = record;
  pool->full = record;
}

// Retires the current block to the full chain and makes current a block that
// holds a region of `region` bytes. False, with the pool unchanged, when no
// block can be had.
bool change_block(KtMemoryPool pool, std::uint64_t region) {
  std::uint64_t need = region + kFirst;
  if (need < pool->block_size) need = pool->block_size;
  if (need > kLargestBlock) return false;
  BlockRecord *record = pool->spare;
  if (record && record->size >= need) {
    // The spare block becomes current; its record now describes the retired block.
    pool->spare = record->next;
    std::uint64_t size = record->size;
    char *address = record->address;
    record->size = pool->current_size;
    record->address = pool->current;
    push_full(pool, record);
    pool->current = address;
    pool->current_size = size;
  } else {
    record = static_cast<BlockRecord *>(KiAllocate(sizeof(BlockRecord)));
    char *block = record ? static_cast<char *>(KiAllocate(static_cast<KtNat32>(need))) : nullptr;
    if (!block) {
      KiDeallocate(record);
      return false;
    }
    record->size = pool->current_size;
    record->address = pool->current;
    push_full(pool, record);
    pool->current = block;
    pool->current_size = need;
    pool->memory_allocated += need;
  }
  pool->next_free = kFirst;
  return true;
}

void free_chain(BlockRecord *record) {
  while (record) {
    BlockRecord *next = record->next;
    KiDeallocate(record->address);
    KiDeallocate(record);
    record = next;
  }
}

bool in_current_block(KtMemoryPool pool, const char *p) {
  return p >= pool->current && p < pool->current + pool->current_size;
}

}  // namespace

KI_API KtMemoryPool KiMemoryPoolCreate(KtNat32 block_size) {
  if (block_size == 0) return nullptr;
  if (block_size < KI_POOL_MIN_BLOCK_SIZE) block_size = KI_POOL_MIN_BLOCK_SIZE;
  auto *pool = static_cast<KtMemoryPool>(KiAllocate(sizeof(_KtMemoryPool)));
  char *block = pool ? static_cast<char *>(KiAllocate(block_size)) : nullptr;
  if (!block) {
    KiDeallocate(pool);
    return nullptr;
  }
  *pool = _KtMemoryPool{block_size, block_size, block_size, kFirst, block, nullptr, nullptr, nullptr};
  reset_current(pool);
  return pool;
}

KI_API KtStatus KiMemoryPoolDestroy(KtMemoryPool pool) {
  if (!pool) return 0;
  KiDeallocate(pool->current);
  free_chain(pool->full);
  free_chain(pool->spare);
  KiDeallocate(pool);
  return 0;
}

KI_API void *KiMemoryPoolAllocate(KtMemoryPool pool, KtNat32 size) {
  if (!pool || size == 0) return nullptr;
  const std::uint64_t region = region_size(size);
  if (pool->next_free + region > pool->current_size && !change_block(pool, region)) return nullptr;
  char *data = pool->current + pool->next_free;
  header_of(data) = region | kUsed;
  const std::uint64_t end = pool->next_free - kHeader + region;  // the end region's header
  header_at(pool->current + end) = (pool->current_size - end) | kEnd;
  pool->next_free = end + kHeader;
  return data;
}

KI_API void *KiMemoryPoolReallocate(KtMemoryPool pool, void *address, KtNat32 old_size, KtNat32 new_size) {
  if (!pool) return nullptr;
  if (!address) return KiMemoryPoolAllocate(pool, new_size);
  if (new_size <= old_size) return address;

  Header &own = header_of(address);
  const std::uint64_t own_size = own & kSizeMask;
  const std::uint64_t wanted = region_size(new_size);
  if (wanted <= own_size) return address;  // the region already has room

  // Walk the regions behind this one, taking free space until enough is found.
  std::uint64_t need = wanted - own_size;
  std::uint64_t passed = 0;  // bytes of free regions walked over
  char *p = reinterpret_cast<char *>(&own) + own_size;
  for (;;) {
    const Header word = header_at(p);
    const std::uint64_t d = word & kSizeMask;
    if ((word & kUsed) || d == 0) break;
    const bool end = (word & kEnd) != 0;
    if (d >= need) {
      const std::uint64_t rest = d - need;
      if (rest >= kHeader) {
        // Split: what is left keeps its flags, so an end region stays one.
        char *moved = p + need;
        header_at(moved) = rest | (word & kEnd);
        own = wanted | kUsed;
        if (end && in_current_block(pool, moved))
          pool->next_free = static_cast<std::uint64_t>(moved - pool->current) + kHeader;
        return address;
      }
      if (end) break;  // the end region must keep its header
      own = (own_size + passed + d) | kUsed;
      return address;
    }
    if (end) break;
    need -= d;
    passed += d;
    p += d;
  }

  // No room behind: move the allocation and leave its region free.
  void *moved = KiMemoryPoolAllocate(pool, new_size);
  if (!moved) return nullptr;
  const std::uint64_t capacity = own_size - kHeader;
  std::memcpy(moved, address, old_size < capacity ? old_size : capacity);
  own &= ~kUsed;
  return moved;
}

KI_API void KiMemoryPoolDeallocate(KtMemoryPool, void *) {}

KI_API KtStatus KiMemoryPoolFreeAll(KtMemoryPool pool) {
  if (!pool) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  reset_current(pool);
  if (pool->full) {
    pool->oldest_full->next = pool->spare;
    pool->spare = pool->full;
    pool->full = nullptr;
    pool->oldest_full = nullptr;
  }
  return 0;
}

KI_API KtStatus KiMemoryPoolPurge(KtMemoryPool pool) {
  if (!pool) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  for (BlockRecord *record = pool->spare; record; record = record->next) {
    pool->memory_allocated -= record->size;
  }
  free_chain(pool->spare);
  pool->spare = nullptr;
  return 0;
}

KI_API KtStatus KiMemoryPoolReserve(KtMemoryPool pool, KtNat32 count) {
  if (!pool) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  for (KtNat32 i = 0; i < count; ++i) {
    auto *record = static_cast<BlockRecord *>(KiAllocate(sizeof(BlockRecord)));
    char *block = record ? static_cast<char *>(KiAllocate(static_cast<KtNat32>(pool->block_size))) : nullptr;
    if (!block) {
      KiDeallocate(record);
      return KI_STATUS_FATAL_MEMORY;
    }
    *record = BlockRecord{pool->block_size, block, pool->spare};
    pool->spare = record;
    pool->memory_allocated += pool->block_size;
  }
  return 0;
}

KI_API KtNat32 KiMemoryPoolMemoryAllocated(KtMemoryPool pool) {
  if (!pool) return 0;
  return pool->memory_allocated > UINT32_MAX ? UINT32_MAX : static_cast<KtNat32>(pool->memory_allocated);
}
