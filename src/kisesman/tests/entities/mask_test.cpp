// Masks: interning, the predefined handles, the operations with their special
// cases and complements, member lists, bit-field arrays.

#include <set>

#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// The helpers build masks from plain numbers and read them back. Tests compare masks by handle
// alone, which works because equal contents share one handle.
class MaskTest : public SnTest {
 protected:
  // A negative count stands for the complement: of({1, 2}, true) passes -2 and yields everything
  // but 1 and 2. The list must not be empty, since a count of 0 means all numbers and not none.
  static _KtMask of(std::initializer_list<KtNat32> members, bool complement = false) {
    std::vector<KtNat32> v(members);
    const KtInt32 n = static_cast<KtInt32>(v.size());
    return ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, complement ? -n : n, v.data());
  }
  // Both ends belong to the range, so range(0, 255) holds 256 numbers, one full group.
  static _KtMask range(KtNat32 from, KtNat32 to) {
    std::vector<KtNat32> v;
    for (KtNat32 i = from; i <= to; ++i) v.push_back(i);
    return ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(v.size()), v.data());
  }
  static bool in(_KtMask m, KtNat32 member) { return ks_sn_mask_flag_in_mask(m, member) != 0; }
  // For a complement the count is negative and the list holds the excluded numbers, so the sign is
  // dropped before copying. When no list is handed out, as for the masks of all and of no numbers,
  // the pointer stays null and the result is empty.
  static std::vector<KtNat32> members(_KtMask m) {
    KtNat32 *list = nullptr;
    const KtInt32 n = ks_sn_mask_get_flags(m, &list);
    const KtNat32 count = static_cast<KtNat32>(n < 0 ? -n : n);
    return list ? std::vector<KtNat32>(list, list + count) : std::vector<KtNat32>();
  }
};

TEST_F(MaskTest, EqualContentsAreOneHandle) {
  const _KtMask three = ks_sn_mask(3);
  // Adding a member that is already there must find the existing mask and not make a second one.
  EXPECT_EQ(ks_sn_mask_flag_operation(three, KI_MASK_UNION, 3), three);
  EXPECT_EQ(of({3}), three);
  // The numbers fall into three different groups of 256, and their order in the list must not
  // matter.
  EXPECT_EQ(of({1, 700, 300}), of({300, 1, 700}));
  // The complement is part of what identifies a mask, even though both are built from the same
  // list.
  EXPECT_NE(of({1, 2}), of({1, 2}, true));
  EXPECT_EQ(ks_sn_mask_operation(KI_MASK_ALL, KI_MASK_INTERSECTION, 1, std::vector<KtNat32>{1}.data()), ks_sn_mask(1));
}

TEST_F(MaskTest, FullGroupsAreThePredefinedHandles) {
  // A full group has to turn into its predefined handle. An ordinary mask with the same 256
  // members would be a second handle for equal contents, and comparing handles would fail.
  EXPECT_EQ(range(0, 255), KI_MASK_PRE_DEF_ENTITIES);
  EXPECT_EQ(range(256, 511), KI_MASK_ALL_FLAGS);
  EXPECT_EQ(range(512, 767), KI_MASK_USER_ENTITIES);
  // The numbers 256 to 511 are left out, because the mask of all entities joins the first and
  // third group but not the flags between them.
  std::vector<KtNat32> both;
  for (KtNat32 i = 0; i < 256; ++i) both.push_back(i);
  for (KtNat32 i = 512; i < 768; ++i) both.push_back(i);
  EXPECT_EQ(ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(both.size()), both.data()),
            KI_MASK_ALL_ENTITIES);
  EXPECT_EQ(ks_sn_mask_binary_operation(range(0, 255), KI_MASK_UNION, range(512, 767)), KI_MASK_ALL_ENTITIES);
  EXPECT_EQ(ks_sn_mask_binary_operation(KI_MASK_PRE_DEF_ENTITIES, KI_MASK_UNION, KI_MASK_USER_ENTITIES),
            KI_MASK_ALL_ENTITIES);
}

TEST_F(MaskTest, MembershipOfThePredefinedMasks) {
  struct Case {
    KtNat32 member;
    // The index is the value of the handle itself, since the predefined handles are small numbers
    // starting at 0. Column 0 holds every case and column 1 none.
    bool in[KI_MASK_PREDEFINED_COUNT];
  };
  // The members sample the groups: 0 and 255 are the two ends of the first, 300 lies in the
  // second, 600 in the third, and 800 beyond them, where only the mask of all numbers has it.
  const Case cases[] = {
      {0, {true, false, true, false, false, true}},    {255, {true, false, true, false, false, true}},
      {300, {true, false, false, true, false, false}}, {600, {true, false, false, false, true, true}},
      {800, {true, false, false, false, false, false}},
  };
  for (const Case &c : cases)
    for (uintptr_t h = 0; h < KI_MASK_PREDEFINED_COUNT; ++h)
      EXPECT_EQ(in(reinterpret_cast<_KtMask>(h), c.member), c.in[h]) << c.member << " in mask " << h;
}

TEST_F(MaskTest, ContainmentTestAnswersTheMaskOrZero) {
  const _KtMask m = of({3, 4, 700});
  const KtNat32 inside[] = {4, 700};
  const KtNat32 outside[] = {4, 5};
  EXPECT_EQ(ks_sn_mask_operation(m, KI_MASK_CONTAINS, 2, inside), m);
  // The negative answer is KI_MASK_ALL, the handle with value 0, so the result can be read as yes
  // or no. One number outside is enough: 4 is a member but 5 is not.
  EXPECT_EQ(ks_sn_mask_operation(m, KI_MASK_CONTAINS, 2, outside), KI_MASK_ALL);
  EXPECT_EQ(ks_sn_mask_operation(m, KI_MASK_CONTAINS, -1, inside), KI_MASK_ALL);  // a complement is never inside
  const _KtMask not7 = of({7}, true);
  // The count of 1 takes only the 4 from the list, and everything but 7 contains it.
  EXPECT_EQ(ks_sn_mask_operation(not7, KI_MASK_CONTAINS, 1, inside), not7);
  // Everything but 4 and 5 still includes 7, which the mask lacks.
  EXPECT_EQ(ks_sn_mask_operation(not7, KI_MASK_CONTAINS, -2, outside), KI_MASK_ALL);
  // Everything but 7, 8 and 9 lies within everything but 7 and 8, not the other way.
  const KtNat32 three[] = {7, 8, 9};
  EXPECT_EQ(ks_sn_mask_operation(of({7, 8}, true), KI_MASK_CONTAINS, -3, three), of({7, 8}, true));
  // The count of -2 takes only 7 and 8, so the list stands for a set that includes 9, while the
  // mask excludes it.
  EXPECT_EQ(ks_sn_mask_operation(of({7, 8, 9}, true), KI_MASK_CONTAINS, -2, three), KI_MASK_ALL);
}

TEST_F(MaskTest, OperationsCombineComplements) {
  // The two sets share just 3, with 1 and 2 only in the first and 4 only in the second, so union,
  // intersection and subtraction each give a different result.
  const _KtMask a = of({1, 2, 3});
  const _KtMask b = of({3, 4});
  const _KtMask not_a = of({1, 2, 3}, true);
  const _KtMask not_b = of({3, 4}, true);
  struct Case {
    _KtMask left;
    KtNat32 op;
    _KtMask right;
    _KtMask expected;
  };
  // Complements are worked out on the excluded numbers. Everything but {1, 2, 3} joined with {3,
  // 4} gets 3 back and excludes {1, 2}; taking everything but {3, 4} away from it leaves {4},
  // which is b without a.
  const Case cases[] = {
      {a, KI_MASK_UNION, b, of({1, 2, 3, 4})},
      {a, KI_MASK_INTERSECTION, b, of({3})},
      {a, KI_MASK_SUBTRACTION, b, of({1, 2})},
      {not_a, KI_MASK_UNION, b, of({1, 2}, true)},
      {a, KI_MASK_UNION, not_b, of({4}, true)},
      {not_a, KI_MASK_UNION, not_b, of({3}, true)},
      {not_a, KI_MASK_INTERSECTION, b, of({4})},
      {a, KI_MASK_INTERSECTION, not_b, of({1, 2})},
      {not_a, KI_MASK_INTERSECTION, not_b, of({1, 2, 3, 4}, true)},
      {a, KI_MASK_SUBTRACTION, not_b, of({3})},
      {not_a, KI_MASK_SUBTRACTION, b, of({1, 2, 3, 4}, true)},
      {not_a, KI_MASK_SUBTRACTION, not_b, of({4})},
      {a, KI_MASK_SUBTRACTION, a, KI_MASK_NONE},
      {a, KI_MASK_UNION, KI_MASK_NONE, a},
      {a, KI_MASK_SUBTRACTION, KI_MASK_NONE, a},
      {a, KI_MASK_INTERSECTION, KI_MASK_NONE, KI_MASK_NONE},
      {a, KI_MASK_UNION, KI_MASK_ALL, KI_MASK_ALL},
      {a, KI_MASK_INTERSECTION, KI_MASK_ALL, a},
      {a, KI_MASK_SUBTRACTION, KI_MASK_ALL, KI_MASK_NONE},
      {KI_MASK_ALL, KI_MASK_SUBTRACTION, b, not_b},
      {KI_MASK_NONE, KI_MASK_UNION, b, b},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case &c = cases[i];
    // The case number is printed because a handle alone would not tell which row failed.
    EXPECT_EQ(ks_sn_mask_binary_operation(c.left, c.op, c.right), c.expected) << "case " << i;
  }
}

TEST_F(MaskTest, ListCountZeroStandsForAllNumbers) {
  const _KtMask a = of({5});
  // The list is not read for a count of 0, so it may be null. Joining all numbers gives all,
  // intersecting with them changes nothing, and subtracting them leaves none, for a complement as
  // well.
  EXPECT_EQ(ks_sn_mask_operation(a, KI_MASK_UNION, 0, nullptr), KI_MASK_ALL);
  EXPECT_EQ(ks_sn_mask_operation(a, KI_MASK_INTERSECTION, 0, nullptr), a);
  EXPECT_EQ(ks_sn_mask_operation(a, KI_MASK_SUBTRACTION, 0, nullptr), KI_MASK_NONE);
  const KtNat32 seven = 7;
  const _KtMask not7 = ks_sn_mask_operation(KI_MASK_ALL, KI_MASK_SUBTRACTION, 1, &seven);
  EXPECT_TRUE(in(not7, 3));
  EXPECT_FALSE(in(not7, 7));
  EXPECT_EQ(ks_sn_mask_operation(not7, KI_MASK_SUBTRACTION, 0, nullptr), KI_MASK_NONE);
}

TEST_F(MaskTest, MemberListsInIncreasingOrder) {
  // 31 and 32 lie on either side of a 32-bit word boundary, and 300 and 700 in later groups, so
  // the order must hold across words and groups.
  EXPECT_EQ(members(of({700, 3, 300, 31, 32})), (std::vector<KtNat32>{3, 31, 32, 300, 700}));
  // The address is never read; it only shows whether the call writes to the pointer. For all and
  // for no numbers there is nothing to list, and it stays as it was.
  KtNat32 *untouched = reinterpret_cast<KtNat32 *>(0x10);
  EXPECT_EQ(ks_sn_mask_get_flags(KI_MASK_ALL, &untouched), 0);
  EXPECT_EQ(ks_sn_mask_get_flags(KI_MASK_NONE, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<KtNat32 *>(0x10));
  // Without a place for the list only the signed count is given, here -2 for two excluded numbers.
  EXPECT_EQ(ks_sn_mask_get_flags(of({1, 2}, true), nullptr), -2);
  KtNat32 own[4] = {};
  // A pointer that is not null makes the call fill the caller's own array, which must have room
  // for all members; a null one, as in members(), receives a list.
  KtNat32 *out = own;
  EXPECT_EQ(ks_sn_mask_get_flags(of({9, 8}), &out), 2);
  EXPECT_EQ(own[0], 8u);
  EXPECT_EQ(own[1], 9u);
  EXPECT_EQ(members(KI_MASK_USER_ENTITIES).size(), 256u);
}

TEST_F(MaskTest, BitfieldArraysRoundTrip) {
  // The masks cover several groups at once, a complement, a predefined handle and the empty mask.
  // Each must come back as the very same handle, not merely as equal contents.
  for (_KtMask m : {of({1, 300, 1000}), of({42}, true), KI_MASK_ALL_ENTITIES, KI_MASK_NONE}) {
    _data value = ki::data_none();
    ASSERT_EQ(ks_sn_mask_to_bitfield_array(m, &value), 0u);
    EXPECT_EQ(value.type, static_cast<KtType>(KI_TYPE_BITFIELD_ARRAY));
    _KtMask back = nullptr;
    EXPECT_EQ(ks_sn_mask_from_bitfield_array(&back, &value), 0u);
    EXPECT_EQ(back, m);
    // The array made by the conversion belongs to the caller, and reading it back does not take it
    // over.
    KiDeallocate(value.value.array.elements);
  }
  EXPECT_EQ(ks_sn_mask_from_bitfield_array(nullptr, nullptr), 0x20000012u);
  KtNat32 bad[2] = {5, 1};  // the header says five words of group 0, one is given
  _data value = ki::data_none();
  value.type = KI_TYPE_BITFIELD_ARRAY;
  // The array length of 2 covers the header and one word. Going by the header alone would read
  // four words past the end, so the two have to be compared first.
  value.value.array = KtDataArray{2, bad};
  _KtMask out = KI_MASK_NONE;
  EXPECT_EQ(ks_sn_mask_from_bitfield_array(&out, &value), 0x20000012u);
}

TEST_F(MaskTest, RandomOperationsAgreeWithSets) {
  // The fixed seed repeats the same sequence in every run, so a failure can be reproduced. The
  // multiplication relies on unsigned overflow wrapping around.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 200; ++round) {
    std::set<KtNat32> sa, sb;
    std::vector<KtNat32> la, lb;
    for (int k = 0; k < 12; ++k) {
      la.push_back(next() % 1024);
      lb.push_back(next() % 1024);
    }
    // The lists are unsorted and may hold a number twice. The set drops repeats, while the mask
    // gets all twelve entries and has to come to the same members.
    sa.insert(la.begin(), la.end());
    sb.insert(lb.begin(), lb.end());
    const _KtMask a = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 12, la.data());
    const _KtMask b = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 12, lb.data());
    const _KtMask u = ks_sn_mask_binary_operation(a, KI_MASK_UNION, b);
    const _KtMask i = ks_sn_mask_binary_operation(a, KI_MASK_INTERSECTION, b);
    const _KtMask d = ks_sn_mask_binary_operation(a, KI_MASK_SUBTRACTION, b);
    // Every number that can be drawn is checked, not just the drawn ones, so a member too many is
    // found as well as a missing one.
    for (KtNat32 m = 0; m < 1024; ++m) {
      const bool ia = sa.count(m), ib = sb.count(m);
      ASSERT_EQ(in(u, m), ia || ib) << m;
      ASSERT_EQ(in(i, m), ia && ib) << m;
      ASSERT_EQ(in(d, m), ia && !ib) << m;
    }
  }
}

}  // namespace

namespace {

using namespace sntest;

// The debug print names a predefined mask; any other gives its counts and complement
// bit, then its members sixteen to a line and a closing line end.
TEST_F(SnTest, AMasksDebugPrintGivesItsCountsAndMembersSixteenToALine) {
  struct Case {
    KtNat32 members;
    // With 17 members the line breaks after the sixteenth and 16 stands alone on the next. With
    // exactly 16 that break is followed directly by the closing one, which leaves an empty line.
    std::string tail;  // what follows the sixteenth member
  } cases[] = {{17, "\n   16\n"}, {16, "\n\n"}};
  for (const Case &c : cases) {
    std::vector<KtNat32> list;
    for (KtNat32 i = 0; i < c.members; ++i) list.push_back(i);
    _KtMask m = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, static_cast<KtInt32>(list.size()), list.data());
    // The recorder is new in each round and starts after the mask is built, so its only note is
    // the print.
    Recorder rec;
    ASSERT_EQ(ks_sn_mask_debug(m), 0u);
    ASSERT_EQ(rec.notes.size(), 1u);
    std::string expected = "Mask: " + std::to_string(c.members) + " 1 0 0 0\n";
    for (KtNat32 i = 0; i < 16; ++i) {
      char n[8];
      std::snprintf(n, sizeof n, " %4u", i);
      expected += n;
    }
    EXPECT_EQ(rec.notes[0].text, expected + c.tail) << c.members;
  }
  Recorder rec;
  ASSERT_EQ(ks_sn_mask_debug(KI_MASK_ALL_ENTITIES), 0u);
  ASSERT_EQ(rec.notes.size(), 1u);
  EXPECT_EQ(rec.notes[0].text, "Mask: All-entities\n");
}

}  // namespace
