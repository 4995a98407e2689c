// Binary trees: the balanced shape, the successor walk, removal against a
// reference map, the destroy function, full-width keys and running out of nodes.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "container_test_support.h"
#include "ki_hash.h"
#include "ss_internal.h"

namespace {

using Keys = std::vector<std::uintptr_t>;

void *ptr(std::uintptr_t k) { return reinterpret_cast<void *>(k); }
std::uintptr_t num(void *p) { return reinterpret_cast<std::uintptr_t>(p); }

// Data handed to the destroy function, in order.
std::vector<std::uintptr_t> g_destroyed;
void record_destroy(void *data) { g_destroyed.push_back(num(data)); }

// Every key by the documented walk: first key, then successors until the answer
// is not greater than the key asked.
Keys walk(KtBinaryTree tree) {
  Keys keys;
  void *k = nullptr;
  if (KiBinaryTreeGetFirstNode(tree, &k) != 0) return keys;
  for (;;) {
    keys.push_back(num(k));
    void *next = nullptr;
    EXPECT_EQ(KiBinaryTreeGetNextNode(k, tree, &next), 0u);
    if (num(next) <= num(k)) break;
    k = next;
  }
  return keys;
}

Keys range(std::uintptr_t first, std::uintptr_t last) {
  Keys keys;
  for (std::uintptr_t k = first; k <= last; ++k) keys.push_back(k);
  return keys;
}

struct BinaryTree : ::testing::Test {
  void SetUp() override { g_destroyed.clear(); }
  kitest::SystemStarted system;
};

TEST_F(BinaryTree, AscendingInsertionsGiveAPerfectTree) {
  const struct {
    std::uintptr_t count, root;
    KtInt32 height;
  } rows[] = {{1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {7, 4, 3}, {15, 8, 4}, {1023, 512, 10}};
  for (const auto &row : rows) {
    KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
    ASSERT_NE(tree, nullptr);
    for (std::uintptr_t k = 1; k <= row.count; ++k) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(k)), 0u);
    void *root = nullptr;
    EXPECT_EQ(ks_ss_binary_tree_check(tree, &root), row.height) << row.count;
    EXPECT_EQ(num(root), row.root) << row.count;
    EXPECT_EQ(walk(tree), range(1, row.count));
    EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  }
  // Descending insertions balance the same way.
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  for (std::uintptr_t k = 7; k >= 1; --k) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), nullptr), 0u);
  void *root = nullptr;
  EXPECT_EQ(ks_ss_binary_tree_check(tree, &root), 3);
  EXPECT_EQ(num(root), 4u);
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

TEST_F(BinaryTree, DestroyFreesEachNodeAfterItsSubtrees) {
  kitest::FreeListCounter items;
  KtBinaryTree tree = KiBinaryTreeCreate(record_destroy);
  for (std::uintptr_t k = 1; k <= 7; ++k) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(100 + k)), 0u);
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  EXPECT_EQ(g_destroyed, (Keys{101, 103, 102, 105, 107, 106, 104}));
  EXPECT_EQ(items.taken, 8);  // header and nodes, all returned
  EXPECT_EQ(items.outstanding(), 0);
}

TEST_F(BinaryTree, SuccessorsAndTheirWrapRound) {
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  for (std::uintptr_t k : Keys{30, 10, 20, 40}) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), nullptr), 0u);
  const struct {
    std::uintptr_t asked, next;
  } rows[] = {{0, 10}, {9, 10}, {10, 20}, {15, 20}, {19, 20}, {20, 30}, {39, 40}, {40, 10}, {1000, 10}};
  for (const auto &row : rows) {
    void *next = ptr(1);
    EXPECT_EQ(KiBinaryTreeGetNextNode(ptr(row.asked), tree, &next), 0u);
    EXPECT_EQ(num(next), row.next) << row.asked;
  }
  void *k = nullptr;
  EXPECT_EQ(KiBinaryTreeGetFirstNode(tree, &k), 0u);
  EXPECT_EQ(num(k), 10u);
  EXPECT_EQ(KiBinaryTreeGetLastNode(tree, &k), 0u);
  EXPECT_EQ(num(k), 40u);
  EXPECT_EQ(walk(tree), (Keys{10, 20, 30, 40}));
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

TEST_F(BinaryTree, RemovingANodeWithTwoChildrenKeepsTheOrderAndTheData) {
  KtBinaryTree tree = KiBinaryTreeCreate(record_destroy);
  for (std::uintptr_t k = 1; k <= 7; ++k) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(100 + k)), 0u);
  EXPECT_EQ(KiBinaryTreeRemove(tree, ptr(4)), 0u);  // the root
  EXPECT_EQ(g_destroyed, Keys{104});
  void *root = nullptr;
  EXPECT_EQ(ks_ss_binary_tree_check(tree, &root), 3);
  EXPECT_EQ(num(root), 3u);  // its in-order predecessor took its place
  EXPECT_EQ(walk(tree), (Keys{1, 2, 3, 5, 6, 7}));
  for (std::uintptr_t k : Keys{1, 2, 3, 5, 6, 7}) {
    void *data = nullptr;
    EXPECT_EQ(KiBinaryTreeGetData(tree, ptr(k), &data), 0u);
    EXPECT_EQ(num(data), 100 + k);
  }
  void *data = ptr(1);
  EXPECT_EQ(KiBinaryTreeGetData(tree, ptr(4), &data), 2u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(KiBinaryTreeRemove(tree, ptr(4)), 2u);
  EXPECT_EQ(g_destroyed, Keys{104});
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

TEST_F(BinaryTree, InsertingAnExistingKeyReplacesItsData) {
  KtBinaryTree tree = KiBinaryTreeCreate(record_destroy);
  ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(5), ptr(1)), 0u);
  ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(5), ptr(2)), 0u);
  EXPECT_EQ(g_destroyed, Keys{});  // the old data is the caller's
  void *data = nullptr;
  EXPECT_EQ(KiBinaryTreeGetData(tree, ptr(5), &data), 0u);
  EXPECT_EQ(data, ptr(2));
  EXPECT_EQ(walk(tree), Keys{5});
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  EXPECT_EQ(g_destroyed, Keys{2});
}

TEST_F(BinaryTree, KeysAreComparedInFull) {
  static_assert(sizeof(void *) == 8);
  constexpr std::uintptr_t kHigh = std::uintptr_t{1} << 32;
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  for (std::uintptr_t k : Keys{5 + kHigh, 5, 6, 4 + 2 * kHigh, UINTPTR_MAX})
    ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(k)), 0u);
  EXPECT_EQ(walk(tree), (Keys{5, 6, 5 + kHigh, 4 + 2 * kHigh, UINTPTR_MAX}));
  void *data = nullptr;
  EXPECT_EQ(KiBinaryTreeGetData(tree, ptr(5 + kHigh), &data), 0u);
  EXPECT_EQ(num(data), 5 + kHigh);
  void *next = nullptr;
  EXPECT_EQ(KiBinaryTreeGetNextNode(ptr(UINTPTR_MAX), tree, &next), 0u);  // no overflow to 0
  EXPECT_EQ(num(next), 5u);
  EXPECT_EQ(KiBinaryTreeRemove(tree, ptr(5)), 0u);
  EXPECT_EQ(walk(tree), (Keys{6, 5 + kHigh, 4 + 2 * kHigh, UINTPTR_MAX}));
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

// Random insertions and removals against std::map: after every step the tree is
// ordered and balanced with exact heights, every removal hands exactly the
// removed key's data to the destroy function, and the walk matches the map.
TEST_F(BinaryTree, RandomInsertionsAndRemovalsMatchAReferenceMap) {
  kitest::FreeListCounter items;
  std::mt19937_64 rng(42);
  KtBinaryTree tree = KiBinaryTreeCreate(record_destroy);
  std::map<std::uintptr_t, std::uintptr_t> reference;
  std::uintptr_t next_data = 1;
  for (int step = 0; step < 6000; ++step) {
    std::uintptr_t k = 1 + rng() % 400;
    if (rng() % 8 == 0) k |= (rng() % 4) << 40;  // some keys far apart in the high half
    if (rng() % 2) {
      const std::uintptr_t data = next_data++;
      ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(data)), 0u);
      reference[k] = data;
      ASSERT_TRUE(g_destroyed.empty());
    } else {
      auto it = reference.find(k);
      const KtStatus s = KiBinaryTreeRemove(tree, ptr(k));
      if (it == reference.end()) {
        ASSERT_EQ(s, 2u);
        ASSERT_TRUE(g_destroyed.empty());
      } else {
        ASSERT_EQ(s, 0u);
        ASSERT_EQ(g_destroyed, Keys{it->second}) << "step " << step;
        reference.erase(it);
      }
      g_destroyed.clear();
    }
    ASSERT_GE(ks_ss_binary_tree_check(tree, nullptr), 0) << "step " << step;
    if (step % 500 == 0) {
      Keys expected;
      for (const auto &[key, data] : reference) expected.push_back(key);
      ASSERT_EQ(walk(tree), expected);
      for (const auto &[key, data] : reference) {
        void *got = nullptr;
        ASSERT_EQ(KiBinaryTreeGetData(tree, ptr(key), &got), 0u);
        ASSERT_EQ(num(got), data);
      }
    }
  }
  EXPECT_EQ(items.outstanding(), static_cast<long>(reference.size()) + 1);  // nodes and the header
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  EXPECT_EQ(g_destroyed.size(), reference.size());
  EXPECT_EQ(items.outstanding(), 0);
}

TEST_F(BinaryTree, NoNodeLeavesTheTreeAsItWas) {
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  for (std::uintptr_t k = 1; k <= 6; ++k) ASSERT_EQ(KiBinaryTreeInsert(tree, ptr(k), ptr(k)), 0u);
  {
    kitest::FreeListCounter refusing;
    refusing.refuse = true;
    EXPECT_EQ(KiBinaryTreeInsert(tree, ptr(7), ptr(7)), KI_STATUS_NO_MEMORY);
    EXPECT_EQ(KiBinaryTreeInsert(tree, ptr(3), ptr(30)), 0u);  // replacing needs no node
    EXPECT_EQ(KiBinaryTreeCreate(nullptr), nullptr);
  }
  EXPECT_EQ(ks_ss_binary_tree_check(tree, nullptr), 3);
  EXPECT_EQ(walk(tree), range(1, 6));
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

TEST_F(BinaryTree, NullAndEmptyTrees) {
  void *out = ptr(1);
  EXPECT_EQ(KiBinaryTreeDestroy(nullptr), 0x40000012u);
  EXPECT_EQ(KiBinaryTreeInsert(nullptr, ptr(1), ptr(1)), 0u);
  EXPECT_EQ(KiBinaryTreeRemove(nullptr, ptr(1)), 0x40000012u);
  EXPECT_EQ(KiBinaryTreeGetData(nullptr, ptr(1), &out), 0u);
  EXPECT_EQ(out, nullptr);

  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(KiBinaryTreeInsert(tree, nullptr, ptr(1)), 0u);  // null is no key
  EXPECT_EQ(KiBinaryTreeRemove(tree, nullptr), 0x40000012u);
  out = ptr(1);
  EXPECT_EQ(KiBinaryTreeGetData(tree, nullptr, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KiBinaryTreeRemove(tree, ptr(1)), 2u);
  for (KtBinaryTree t : {tree, KtBinaryTree{nullptr}}) {
    out = ptr(1);
    EXPECT_EQ(KiBinaryTreeGetFirstNode(t, &out), 0x40000012u);
    EXPECT_EQ(out, nullptr);
    out = ptr(1);
    EXPECT_EQ(KiBinaryTreeGetLastNode(t, &out), 0x40000012u);
    EXPECT_EQ(out, nullptr);
    out = ptr(1);
    EXPECT_EQ(KiBinaryTreeGetNextNode(ptr(1), t, &out), 0x40000012u);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(KiBinaryTreeGetFirstNode(tree, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiBinaryTreeGetData(tree, ptr(1), nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
}

TEST(BinaryTreeLifecycle, NodeListsComeWithTheSecondStart) {
  kitest::KernelUp up;
  EXPECT_EQ(KiBinaryTreeCreate(nullptr), nullptr);  // no free lists yet
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(ks_ss_binary_trees_start(), 0u);  // started once: nothing more
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  EXPECT_EQ(ks_ss_binary_trees_terminate(), 0u);
  EXPECT_EQ(ks_ss_binary_trees_terminate(), KI_STATUS_NOT_STARTED) << "a second terminate finds nothing";
  EXPECT_EQ(KiBinaryTreeCreate(nullptr), nullptr);
  EXPECT_EQ(ks_ss_binary_trees_start(), 0u);
}

}  // namespace
