// The light-group map: the two lookup modes, the reserved slot of group 1, slots kept
// across re-initialisations, and per-pixel masks sized for every slot in use.
#include <vector>

#include "ir_internal.h"
#include <gtest/gtest.h>

namespace {

using ir::LightGroupMap;

KtNat32 slot_of(const LightGroupMap &m, KtNat32 id, bool expect_found = true) {
  KtNat32 slot = 99;
  EXPECT_EQ(m.lookup(id, &slot), expect_found) << id;
  return slot;
}

TEST(LightGroupMap, DenseIdsAreLookedUpByIndexSparseOnesByBisection) {
  const struct {
    std::vector<KtNat32> ids;
    LightGroupMap::Mode mode;
    KtNat32 length;
  } rows[] = {{{3, 4, 7}, LightGroupMap::kDirect, 5}, {{1, 5000}, LightGroupMap::kSorted, 2},
              {{10, 1033}, LightGroupMap::kDirect, 1024}, {{10, 1034}, LightGroupMap::kDirect, 1025}, {{10, 1035}, LightGroupMap::kSorted, 2}};
  for (const auto &r : rows) {
    LightGroupMap m;
    ASSERT_EQ(m.initialise(r.ids.data(), static_cast<KtNat32>(r.ids.size())), 0u);
    EXPECT_EQ(m.mode(), r.mode) << r.ids.back();
    EXPECT_EQ(m.table_length(), r.length) << r.ids.back();
    std::vector<KtNat32> slots;
    for (KtNat32 id : r.ids) slots.push_back(slot_of(m, id));
    // Every group has a slot of its own; unknown ids (below, between, above) have none.
    for (size_t i = 0; i < slots.size(); ++i)
      for (size_t j = i + 1; j < slots.size(); ++j) EXPECT_NE(slots[i], slots[j]);
    for (KtNat32 id : {2u, 5u, 0u, 999u, 6000u, 0xFFFFFFFFu}) {
      bool listed = false;
      for (KtNat32 g : r.ids) listed |= g == id;
      if (!listed) {
        EXPECT_EQ(slot_of(m, id, false), 0u);
      }
    }
  }
}

TEST(LightGroupMap, GroupOneOwnsSlotZeroAndTheEmptyMapAnswersSlotZero) {
  LightGroupMap m;
  // Before any group (and for the plain collector's id 0) everything lands in slot 0.
  EXPECT_EQ(slot_of(m, 0), 0u);
  EXPECT_EQ(slot_of(m, 42), 0u);
  const KtNat32 ids[] = {5, 1, 9};
  ASSERT_EQ(m.initialise(ids, 3), 0u);
  EXPECT_EQ(slot_of(m, 1), 0u);
  EXPECT_EQ(slot_of(m, 5), 1u);
  EXPECT_EQ(slot_of(m, 9), 2u);
  EXPECT_EQ(slot_of(m, 0, false), 0u);
  m.destroy();
  EXPECT_EQ(slot_of(m, 9), 0u);
}

TEST(LightGroupMap, SlotsOutliveTheirGroupsAndTheMasksCoverThem) {
  LightGroupMap m;
  const KtNat32 first[] = {3, 4, 7, 8};
  ASSERT_EQ(m.initialise(first, 4), 0u);
  EXPECT_EQ(slot_of(m, 8), 4u);
  // Two groups go, three come: the new ones get slots 5 to 7 although the scene has five
  // groups, so a table of 1 + 5 slots would be too small.
  const KtNat32 second[] = {3, 4, 20, 21, 22};
  ASSERT_EQ(m.initialise(second, 5), 0u);
  EXPECT_EQ(slot_of(m, 3), 1u);
  EXPECT_EQ(slot_of(m, 22), 7u);
  EXPECT_EQ(slot_of(m, 7, false), 0u);
  EXPECT_EQ(m.live_count(), 5u);
  EXPECT_EQ(m.slot_span(), 8u);

  ir::PixelMasks masks;
  ASSERT_EQ(masks.resize(m.slot_span()), 0u);
  for (KtNat32 id : second) {
    const KtNat32 slot = slot_of(m, id);
    masks.fetched(slot) |= 1u;
    masks.stored(slot) |= 2u;
  }
  EXPECT_EQ(masks.words.size(), 16u);
  EXPECT_EQ(masks.stored(7), 2u);
  EXPECT_EQ(masks.fetched(7), 1u);
}

TEST(LightGroupMap, AnObjectsMasksFollowTheSlotsInUse) {
  KtIIRObject object{};
  LightGroupMap m;
  const KtNat32 first[] = {3, 4, 7, 8}, second[] = {3, 4, 20, 21, 22};
  ASSERT_EQ(m.initialise(first, 4), 0u);
  ASSERT_EQ(ir::reset_slots(&object, m), 0u);
  EXPECT_EQ(object.slot_count, 5u);
  ASSERT_EQ(m.initialise(second, 5), 0u);
  ASSERT_EQ(ir::reset_slots(&object, m), 0u);
  EXPECT_EQ(object.previous_slot_count, 5u);
  EXPECT_EQ(object.slot_count, 6u);
  KtNat32 slot = 0;
  ASSERT_TRUE(m.lookup(22, &slot));
  EXPECT_GE(slot, object.slot_count);  // past the count, inside the masks
  object.masks->stored(slot) = 1;
  EXPECT_EQ(object.masks->words.size(), 2u * (slot + 1));
  delete object.masks;
}

}  // namespace
