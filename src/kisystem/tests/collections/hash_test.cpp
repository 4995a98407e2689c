// Hash tables: bucket counts, walk order, replacement, full-width keys, reset,
// running out of records, and the records' free lists.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "container_test_support.h"
#include "ki_hash.h"
#include "ki_support.hpp"
#include "ss_internal.h"

namespace {

using Keys = std::vector<std::uintptr_t>;

void *key(std::uintptr_t k) { return reinterpret_cast<void *>(k); }

Keys walk(KtHashTable table) {
  Keys keys;
  void *k = nullptr, *v = nullptr;
  for (KtBoolean more = KiHashTableGetFirst(table, &k, &v); more; more = KiHashTableGetNext(table, &k, &v)) {
    EXPECT_EQ(v, KiHashTableExtractRecord(table, k));
    keys.push_back(reinterpret_cast<std::uintptr_t>(k));
  }
  return keys;
}

// The walk of a table of exactly n buckets holding the keys 0 .. n, stored in
// that order: bucket 0 holds n (newest) then 0, every other bucket one key.
Keys walk_of_buckets(std::uintptr_t n) {
  Keys keys{n, 0};
  for (std::uintptr_t k = 1; k < n; ++k) keys.push_back(k);
  return keys;
}

void store_keys(KtHashTable table, std::uintptr_t first, std::uintptr_t last) {
  for (std::uintptr_t k = first; k <= last; ++k)
    ASSERT_EQ(KiHashTableStoreRecord(table, key(k), key(k + 1000)), 0u);
}

struct HashTable : ::testing::Test {
  kitest::SystemStarted system;
};

TEST_F(HashTable, BucketCountIsTheNextOddPrimeOfAtLeastFive) {
  const struct {
    KtNat32 asked, buckets;
  } rows[] = {{0, 5}, {1, 5}, {4, 5}, {5, 5}, {6, 7}, {7, 7}, {8, 11}, {9, 11}, {24, 29}, {100, 101}, {1999, 1999}};
  for (const auto &row : rows) {
    KtHashTable table = KiHashTableCreate(row.asked);
    ASSERT_NE(table, nullptr);
    store_keys(table, 0, row.buckets);
    EXPECT_EQ(walk(table), walk_of_buckets(row.buckets)) << row.asked;
    EXPECT_EQ(KiHashTableDestroy(table), 0u);
  }
  // Bucket arrays a block cannot hold are refused.
  EXPECT_EQ(KiHashTableCreate(0xFFFFFFF0u), nullptr);
}

TEST_F(HashTable, WalkGoesBucketByBucketNewestFirst) {
  KtHashTable table = KiHashTableCreate(8);  // 11 buckets
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(walk(table), Keys{});
  for (std::uintptr_t k : Keys{3, 20, 14, 1}) ASSERT_EQ(KiHashTableStoreRecord(table, key(k), key(k * 2)), 0u);
  // 3 and 14 share bucket 3, 20 is in bucket 9.
  EXPECT_EQ(walk(table), (Keys{1, 14, 3, 20}));
  EXPECT_EQ(KiHashTableExtractRecord(table, key(14)), key(28));
  EXPECT_EQ(KiHashTableExtractRecord(table, key(25)), nullptr);  // bucket 3, not there
  EXPECT_EQ(KiHashTableExtractRecord(table, key(4)), nullptr);

  // The walk ends for good, and a new walk starts over; either out may be null.
  EXPECT_EQ(KiHashTableGetNext(table, nullptr, nullptr), 0u);
  void *v = nullptr;
  EXPECT_EQ(KiHashTableGetFirst(table, nullptr, &v), 1u);
  EXPECT_EQ(v, key(2));
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
}

TEST_F(HashTable, StoringAnExistingKeyReplacesItsValue) {
  kitest::FreeListCounter items;
  KtHashTable table = KiHashTableCreate(5);
  ASSERT_NE(table, nullptr);
  const long table_items = items.taken;
  ASSERT_EQ(KiHashTableStoreRecord(table, key(7), key(1)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(table, key(7), key(2)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(table, key(7), nullptr), 0u);  // a null value is a value
  EXPECT_EQ(items.taken - table_items, 1);                         // one record
  EXPECT_EQ(walk(table), Keys{7});
  ASSERT_EQ(KiHashTableStoreRecord(table, key(7), key(3)), 0u);
  EXPECT_EQ(KiHashTableExtractRecord(table, key(7)), key(3));
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
  EXPECT_EQ(items.outstanding(), 0);  // the record and the table went back
}

TEST_F(HashTable, KeysDifferingOnlyInTheirHighHalfAreDifferentKeys) {
  static_assert(sizeof(void *) == 8);
  constexpr std::uintptr_t kHigh = std::uintptr_t{1} << 32;
  KtHashTable table = KiHashTableCreate(11);
  ASSERT_NE(table, nullptr);
  // Same bucket (11 << 32 is a multiple of 11), so only a full comparison tells them apart.
  ASSERT_EQ(KiHashTableStoreRecord(table, key(5), key(1)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(table, key(5 + 11 * kHigh), key(2)), 0u);
  EXPECT_EQ(KiHashTableExtractRecord(table, key(5)), key(1));
  EXPECT_EQ(KiHashTableExtractRecord(table, key(5 + 11 * kHigh)), key(2));
  // The bucket comes from the whole key: 2^32 mod 11 = 4 puts 3 + 2^32 in bucket 7.
  ASSERT_EQ(KiHashTableStoreRecord(table, key(3), key(3)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(table, key(3 + kHigh), key(4)), 0u);
  EXPECT_EQ(walk(table), (Keys{3, 5 + 11 * kHigh, 5, 3 + kHigh}));
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
}

TEST_F(HashTable, ResetEmptiesALargeEnoughTableOrMakesANewOne) {
  kitest::FreeListCounter records;
  KtHashTable table = nullptr;
  ASSERT_EQ(KiHashTableReset(&table, 8), 0u);  // none yet: one of 11 buckets
  ASSERT_NE(table, nullptr);
  store_keys(table, 0, 11);
  const long held = records.outstanding();

  KtHashTable same = table;
  ASSERT_EQ(KiHashTableReset(&table, 11), 0u);  // 11 buckets are enough
  EXPECT_EQ(table, same);
  EXPECT_EQ(walk(table), Keys{});
  EXPECT_EQ(records.outstanding(), held - 12);
  store_keys(table, 0, 11);
  EXPECT_EQ(walk(table), walk_of_buckets(11));  // the size was kept

  ASSERT_EQ(KiHashTableReset(&table, 12), 0u);  // too small: replaced by one of 13
  store_keys(table, 0, 13);
  EXPECT_EQ(walk(table), walk_of_buckets(13));
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
  EXPECT_EQ(records.outstanding(), 0);
  EXPECT_EQ(KiHashTableReset(nullptr, 5), KI_STATUS_BAD_ARG);
}

TEST_F(HashTable, NoRecordLeavesTheTableAsItWas) {
  KtHashTable table = KiHashTableCreate(5);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(KiHashTableStoreRecord(table, key(1), key(10)), 0u);
  {
    kitest::FreeListCounter refusing;
    refusing.refuse = true;
    EXPECT_EQ(KiHashTableStoreRecord(table, key(6), key(60)), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(KiHashTableStoreRecord(table, key(1), key(11)), 0u);  // replacing needs no record
    EXPECT_EQ(KiHashTableCreate(5), nullptr);
    KtHashTable kept = table;
    EXPECT_EQ(KiHashTableReset(&kept, 50), KI_STATUS_NO_MEMORY);  // the old one is gone, no new one
    EXPECT_EQ(kept, nullptr);
    table = nullptr;
  }
  KtHashTable again = KiHashTableCreate(5);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(walk(again), Keys{});
  EXPECT_EQ(KiHashTableDestroy(again), 0u);
}

TEST_F(HashTable, NullTables) {
  void *k = key(1), *v = key(1);
  EXPECT_EQ(KiHashTableDestroy(nullptr), 0u);
  EXPECT_EQ(KiHashTableStoreRecord(nullptr, key(1), key(1)), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiHashTableExtractRecord(nullptr, key(1)), nullptr);
  EXPECT_EQ(KiHashTableGetFirst(nullptr, &k, &v), 0u);
  EXPECT_EQ(KiHashTableGetNext(nullptr, &k, &v), 0u);
  KtHashTable table = KiHashTableCreate(5);
  EXPECT_EQ(KiHashTableGetNext(table, &k, &v), 0u);  // no walk begun
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
}

TEST_F(HashTable, ManyKeysInFewBuckets) {
  // Pointer-like keys (multiples of 16) in a small table: every one is found.
  KtHashTable table = KiHashTableCreate(67);
  ASSERT_NE(table, nullptr);
  constexpr std::uintptr_t kBase = 0x7f0000001000u, kCount = 5000;
  for (std::uintptr_t i = 0; i < kCount; ++i)
    ASSERT_EQ(KiHashTableStoreRecord(table, key(kBase + 16 * i), key(i + 1)), 0u);
  for (std::uintptr_t i = 0; i < kCount; ++i)
    ASSERT_EQ(KiHashTableExtractRecord(table, key(kBase + 16 * i)), key(i + 1));
  EXPECT_EQ(walk(table).size(), kCount);
  EXPECT_EQ(KiHashTableDestroy(table), 0u);
}

TEST(HashTableLifecycle, TablesBeforeTheSecondStartAndTheRecordLists) {
  kitest::KernelUp up;
  // Before the free lists exist a table comes from the heap.
  KtHashTable early = KiHashTableCreate(5);
  ASSERT_NE(early, nullptr);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(ks_ss_hash_tables_start(), 0u);  // started once: nothing more
  ASSERT_EQ(KiHashTableStoreRecord(early, key(1), key(2)), 0u);
  EXPECT_EQ(KiHashTableExtractRecord(early, key(1)), key(2));
  EXPECT_EQ(KiHashTableDestroy(early), 0u);

  EXPECT_EQ(ks_ss_hash_tables_terminate(), 0u);
  EXPECT_EQ(ks_ss_hash_tables_terminate(), KI_STATUS_NOT_STARTED) << "a second terminate finds nothing";
  EXPECT_EQ(ks_ss_hash_tables_start(), 0u);
  KtHashTable later = KiHashTableCreate(5);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(KiHashTableStoreRecord(later, key(1), key(2)), 0u);
  EXPECT_EQ(KiHashTableDestroy(later), 0u);
}

TEST(HashTableLifecycle, PublicCallBacks) {
  kitest::KernelUp up;
  const struct {
    KtNat32 id;
    KtFunc function;
  } rows[] = {
      {0x1044C, ki::as_func(KiHashTableGetNext)},      {0x1044D, ki::as_func(KiHashTableGetFirst)},
      {0x1044E, ki::as_func(KiHashTableStoreRecord)},  {0x1044F, ki::as_func(KiHashTableExtractRecord)},
      {0x10450, ki::as_func(KiHashTableReset)},        {0x10451, ki::as_func(KiHashTableDestroy)},
      {0x10452, ki::as_func(KiHashTableCreate)},       {0x10453, ki::as_func(KiBinaryTreeGetLastNode)},
      {0x10454, ki::as_func(KiBinaryTreeGetNextNode)}, {0x10455, ki::as_func(KiBinaryTreeGetFirstNode)},
      {0x10456, ki::as_func(KiBinaryTreeGetData)},     {0x10457, ki::as_func(KiBinaryTreeRemove)},
      {0x10458, ki::as_func(KiBinaryTreeInsert)},      {0x10459, ki::as_func(KiBinaryTreeDestroy)},
      {0x1045A, ki::as_func(KiBinaryTreeCreate)},
  };
  for (const auto &row : rows) EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
}

}  // namespace
