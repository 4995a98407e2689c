// Hash tables: chained, with a prime number of buckets. A key's bucket is the
// full pointer-sized key modulo the number of buckets; a new key goes to the
// head of its bucket's chain. Tables and records are items of the system's free
// lists 0x10006 and 0x10007, made by the second start; a table made before that
// comes from the heap.

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kimemman.h"
#include "ki_freelist.h"
#include "ki_hash.h"
#include "ss_internal.h"

namespace {

struct Record {
  void *key;
  void *value;
  Record *next;
};

std::atomic<KtFreeList> g_table_list{nullptr};
std::atomic<KtFreeList> g_record_list{nullptr};

inline std::uintptr_t key_bits(const void *key) { return reinterpret_cast<std::uintptr_t>(key); }

}  // namespace

struct _KtHashTable {
  KtNat32 size;      // number of buckets
  KtBoolean from_heap;  // the record came from KiAllocate, not from free list 0x10006
  Record **buckets;
  KtNat32 walk_bucket;  // bucket of the record the walk gave last; size when the walk ended
  Record *walk_record;
};

namespace {

inline KtNat32 bucket_of(const _KtHashTable *table, const void *key) {
  return static_cast<KtNat32>(key_bits(key) % table->size);
}

bool is_prime_odd(std::uint64_t n) {
  for (std::uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

// The number of buckets for a requested size: at least 5, odd, prime.
std::uint64_t bucket_count(KtNat32 size) {
  std::uint64_t n = size < 5 ? 5 : size;
  if (n % 2 == 0) ++n;
  while (!is_prime_odd(n)) n += 2;
  return n;
}

void release_records(KtHashTable table) {
  KtFreeList records = g_record_list.load(std::memory_order_acquire);
  for (KtNat32 b = 0; b < table->size; ++b) {
    Record *r = table->buckets[b];
    while (r) {
      Record *next = r->next;
      if (records) KiFreeListDeallocate(records, r);
      r = next;
    }
    table->buckets[b] = nullptr;
  }
  table->walk_bucket = table->size;
  table->walk_record = nullptr;
}

// Positions the walk on the first record at or after bucket `from`.
KtBoolean walk_from(KtHashTable table, KtNat32 from, void **key, void **value) {
  for (KtNat32 b = from; b < table->size; ++b) {
    if (Record *r = table->buckets[b]) {
      table->walk_bucket = b;
      table->walk_record = r;
      if (key) *key = r->key;
      if (value) *value = r->value;
      return 1;
    }
  }
  table->walk_bucket = table->size;
  table->walk_record = nullptr;
  return 0;
}

}  // namespace

/* ---- layer functions of module 1 ---------------------------------------------------- */

KtStatus ks_ss_hash_tables_start(void) {
  if (g_record_list.load(std::memory_order_acquire)) return 0;
  KtFreeList tables = KiFreeListCreate(KI_FREELIST_HASH_TABLE, sizeof(_KtHashTable));
  KtFreeList records = tables ? KiFreeListCreate(KI_FREELIST_HASH_RECORD, sizeof(Record)) : nullptr;
  if (!records) {
    if (tables) KiFreeListDestroy(tables);
    return KI_STATUS_NO_MEMORY;
  }
  g_table_list.store(tables, std::memory_order_release);
  g_record_list.store(records, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_hash_tables_terminate(void) {
  KtFreeList tables = g_table_list.exchange(nullptr, std::memory_order_acq_rel);
  KtFreeList records = g_record_list.exchange(nullptr, std::memory_order_acq_rel);
  if (!tables && !records) return KI_STATUS_NOT_STARTED;  // never started: nothing to tear down
  KtStatus s = 0;
  if (records) s |= KiFreeListDestroy(records);
  if (tables) s |= KiFreeListDestroy(tables);
  return s;
}

/* ---- hash tables ---------------------------------------------------------------------- */

KI_API KtHashTable KiHashTableCreate(KtNat32 size) {
  const std::uint64_t n = bucket_count(size);
  const std::uint64_t bytes = n * sizeof(Record *);
  if (bytes > UINT32_MAX) return nullptr;
  KtFreeList tables = g_table_list.load(std::memory_order_acquire);
  auto *table = static_cast<KtHashTable>(tables ? KiFreeListAllocate(tables) : KiAllocate(sizeof(_KtHashTable)));
  if (!table) return nullptr;
  table->from_heap = tables ? 0 : 1;
  table->buckets = static_cast<Record **>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!table->buckets) {
    if (tables) KiFreeListDeallocate(tables, table);
    else KiDeallocate(table);
    return nullptr;
  }
  std::memset(table->buckets, 0, bytes);
  table->size = static_cast<KtNat32>(n);
  table->walk_bucket = table->size;
  table->walk_record = nullptr;
  return table;
}

KI_API KtStatus KiHashTableDestroy(KtHashTable table) {
  if (!table) return 0;
  release_records(table);
  KiDeallocate(table->buckets);
  if (table->from_heap) {
    KiDeallocate(table);
  } else if (KtFreeList tables = g_table_list.load(std::memory_order_acquire)) {
    KiFreeListDeallocate(tables, table);
  }
  return 0;
}

KI_API KtStatus KiHashTableReset(KtHashTable *table, KtNat32 size) {
  if (!table) return KI_STATUS_BAD_ARG;
  if (*table && (*table)->size >= size) {
    release_records(*table);
    return 0;
  }
  KiHashTableDestroy(*table);
  *table = KiHashTableCreate(size);
  return *table ? 0 : KI_STATUS_NO_MEMORY;
}

KI_API KtStatus KiHashTableStoreRecord(KtHashTable table, void *key, void *value) {
  if (!table) return KI_STATUS_BAD_ARG;
  Record **head = &table->buckets[bucket_of(table, key)];
  for (Record *r = *head; r; r = r->next) {
    if (r->key == key) {
      r->value = value;
      return 0;
    }
  }
  KtFreeList records = g_record_list.load(std::memory_order_acquire);
  auto *r = static_cast<Record *>(records ? KiFreeListAllocate(records) : nullptr);
  if (!r) return KI_STATUS_NO_MEMORY;
  r->key = key;
  r->value = value;
  r->next = *head;
  *head = r;
  return 0;
}

KI_API void *KiHashTableExtractRecord(KtHashTable table, void *key) {
  if (!table) return nullptr;
  for (Record *r = table->buckets[bucket_of(table, key)]; r; r = r->next)
    if (r->key == key) return r->value;
  return nullptr;
}

KI_API KtBoolean KiHashTableGetFirst(KtHashTable table, void **key, void **value) {
  if (!table) return 0;
  return walk_from(table, 0, key, value);
}

KI_API KtBoolean KiHashTableGetNext(KtHashTable table, void **key, void **value) {
  if (!table || table->walk_bucket >= table->size) return 0;
  if (Record *r = table->walk_record ? table->walk_record->next : nullptr) {
    table->walk_record = r;
    if (key) *key = r->key;
    if (value) *value = r->value;
    return 1;
  }
  return walk_from(table, table->walk_bucket + 1, key, value);
}
