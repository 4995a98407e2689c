// Pointer tables far past their first bucket count: many objects written by
// reference, then each again, read back as one object per reference index, the
// back references naming the objects read first; and a table that cannot grow for
// want of memory keeps every record.

#include <vector>

#include "ki_fault.hpp"
#include "lo_internal.h"
#include "lo_test.h"

namespace {

using namespace lotest;

struct PointerTables : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

constexpr KtNat32 kPointRef = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_POINT;
constexpr size_t kObjects = size_t{lo::kPointerBuckets} * 9;  // past two growths

void round_trip_shares() {
  std::vector<KtPoint> points(kObjects);
  for (size_t i = 0; i < points.size(); ++i) points[i] = {KtFloat(i), 0, 0};
  Writer w;
  for (int pass = 0; pass < 2; ++pass)
    for (KtPoint &p : points) {
      KtPoint *ptr = &p;
      ASSERT_EQ(KiDataObjectWrite(kPointRef, &ptr, w.s), 0u);
    }
  Reader r(w.done());
  std::vector<KtPoint *> first(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    ASSERT_EQ(KiDataObjectRead(kPointRef, &first[i], r.s), 0u) << i;
    ASSERT_NE(first[i], nullptr);
    ASSERT_EQ(first[i]->x, KtFloat(i));
  }
  for (size_t i = 0; i < points.size(); ++i) {
    KtPoint *again = nullptr;
    ASSERT_EQ(KiDataObjectRead(kPointRef, &again, r.s), 0u) << i;
    ASSERT_EQ(again, first[i]) << i;
  }
  for (KtPoint *p : first) KiDeallocate(p);
}

TEST_F(PointerTables, ManyObjectsComeBackSharedAsTheTablesGrow) { round_trip_shares(); }

TEST_F(PointerTables, ATableThatCannotGrowKeepsEveryRecord) {
  LoPointerTable t{};
  ASSERT_EQ(ks_lo_table_init(&t, 5), 0u);
  constexpr uintptr_t kKeys = 200;
  for (uintptr_t k = 1; k <= kKeys; ++k) {
    // Every allocation of a larger table fails once the first growth is behind.
    if (k == 12) ki::fault::arm(ki::fault::Site::allocate, 1, true);
    ASSERT_EQ(ks_lo_table_store(&t, reinterpret_cast<void *>(k), reinterpret_cast<void *>(k * 3)), 0u) << k;
  }
  ki::fault::disarm_all();
  EXPECT_EQ(t.buckets, 5u * 4u) << "one growth before the failures";
  for (uintptr_t k = 1; k <= kKeys; ++k)
    EXPECT_EQ(KiHashTableExtractRecord(t.map, reinterpret_cast<void *>(k)), reinterpret_cast<void *>(k * 3)) << k;
  // Once memory is there again the table grows.
  ASSERT_EQ(ks_lo_table_store(&t, reinterpret_cast<void *>(kKeys + 1), nullptr), 0u);
  EXPECT_GT(t.buckets, 20u);
  EXPECT_EQ(KiHashTableExtractRecord(t.map, reinterpret_cast<void *>(uintptr_t{150})), reinterpret_cast<void *>(uintptr_t{450}));
  ks_lo_table_free(&t);
}

}  // namespace
