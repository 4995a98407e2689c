// Free lists, pools, hash tables, trees, generic lists and collections when memory
// runs out: each allocation of a body failing in turn. An operation that cannot get
// memory says so and leaves its container as it was; what was made is given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ki_collection.h"
#include "ki_fault.hpp"
#include "ki_freelist.h"
#include "ki_hash.h"
#include "ki_pool.h"
#include "ki_start_fault.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

using ki::fault::Site;
using kitest::leaks_found;

// An integer dressed as a pointer. The tests only compare such values and never read through them,
// so key(7) needs no storage behind it.
void *key(std::uintptr_t k) { return reinterpret_cast<void *>(k); }

// The kernel with its second stage, so that the containers have their free lists.
class ContainersOutOfMemory : public ::testing::Test {
 protected:
  // The order matters: the kernel first, then the memory module, then the second start that builds
  // on both. Each ASSERT ends the set-up at the first step that fails.
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  // Faults go off first so that termination cannot meet one. Leaks are looked for last, once the
  // kernel has had its chance to give back its own memory.
  void TearDown() override {
    ki::fault::disarm_all();
    EXPECT_EQ(KiSystemTerminate(), 0u);
    EXPECT_FALSE(leaks_found());
  }
  // Runs the body with each allocation failing in turn; answers the runs that met one.
  template <typename Body> std::uint64_t each_failure(Body &&body) {
    const std::uint64_t runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t n) {
      body(n);
      // Reached after an early return of the body too, since such a return leaves only the body. A
      // fault that was not met must not stay armed beyond its run.
      ki::fault::disarm(Site::allocate);
    });
    // A body in which no allocation failed would pass without having tested anything.
    EXPECT_GT(runs, 0u);
    return runs;
  }
};

TEST_F(ContainersOutOfMemory, FreeListsGiveWhatTheyCanAndStayUsable) {
  each_failure([](std::uint64_t n) {
    KtFreeList list = KiFreeListCreateVariable(KI_ID(40, 1), 24, 8);
    // The failure hit the creation itself, so nothing is left to use. Whatever was half made is
    // caught by the leak check in TearDown.
    if (!list) return;
    std::vector<void *> items;
    for (int i = 0; i < 40; ++i)
      if (void *p = KiFreeListAllocate(list)) {
        // Each item is filled with its own index in the vector, counted over successes only: the
        // third item obtained holds 2 in all 24 bytes, even if a request before it failed.
        std::memset(p, static_cast<int>(items.size()), 24);
        items.push_back(p);
      }
    // A smaller set would mean that one address was handed out twice.
    EXPECT_EQ(std::set<void *>(items.begin(), items.end()).size(), items.size()) << n;
    KtFreeList child = KiFreeListChildCreate(list);
    if (child) {
      void *c = KiFreeListAllocate(child);
      if (c) KiFreeListDeallocate(child, c);
    }
    // Items 0, 2, 4 and so on go back while the odd ones stay in use, so the collection below runs
    // on a list that is partly occupied.
    for (size_t i = 0; i < items.size(); i += 2) KiFreeListDeallocate(list, items[i]);
    KiFreeListGarbageCollect(list);
    // From here on memory is to be had, so a null from the next request would be damage to the
    // list and not the armed fault.
    ki::fault::disarm(Site::allocate);
    void *again = KiFreeListAllocate(list);
    EXPECT_NE(again, nullptr) << n;
    for (size_t i = 1; i < items.size(); i += 2) {
      unsigned char expected = static_cast<unsigned char>(i);
      // Byte 23 is the last of the 24, so an overrun from a neighbour or a reuse of the item would
      // show in it.
      EXPECT_EQ(static_cast<unsigned char *>(items[i])[23], expected) << "item kept its bytes, " << n;
      KiFreeListDeallocate(list, items[i]);
    }
    KiFreeListDeallocate(list, again);
    if (child) {
      // The child goes before the list it was made from.
      EXPECT_EQ(KiFreeListChildDestroy(child), 0u) << n;
    }
    EXPECT_EQ(KiFreeListPurge(list), 0u) << n;
    EXPECT_EQ(KiFreeListDestroy(list), 0u) << n;
  });
}

TEST_F(ContainersOutOfMemory, GenericListsAndCopiesAreWholeOrNull) {
  each_failure([](std::uint64_t n) {
    void *items[12];
    // Starting at 1 keeps every item distinct and non-null.
    for (int i = 0; i < 12; ++i) items[i] = key(i + 1);
    KtGenericReference list = KiGenericListCreate(12, items);
    if (!list) return;
    KtGenericReference copy = KiGenericReferenceCopy(list, nullptr);
    if (copy) {
      std::vector<void *> seen;
      KtGenericReference node = copy;
      // The list is a ring and its reference stands for the last node. Stepping before reading
      // therefore gives items 1 to 12 in order and ends on the node that holds 12.
      do {
        node = KiGenericReferenceGetNext(node);
        seen.push_back(KiGenericReferenceGetItem(node));
      } while (node != copy);
      EXPECT_EQ(seen, std::vector<void *>(items, items + 12)) << n;
      KiGenericReferenceDestroy(copy, nullptr);
    }
    KtGenericReference extra = KiGenericReferenceCreate(key(99));
    // An appended node belongs to the list and goes with it in the destroy below. If the node
    // could not be made, the list is destroyed as it was.
    if (extra) list = KiGenericReferenceAppend(list, extra);
    KiGenericReferenceDestroy(list, nullptr);
  });
}

TEST_F(ContainersOutOfMemory, PoolsRefuseWithoutLosingWhatTheyHold) {
  each_failure([](std::uint64_t n) {
    KtMemoryPool pool = KiMemoryPoolCreate(256);
    if (!pool) return;
    std::vector<char *> blocks;
    for (int i = 0; i < 20; ++i)
      if (auto *p = static_cast<char *>(KiMemoryPoolAllocate(pool, 100))) {
        // Block i is filled with the letter 'a' + i, so twenty blocks run from 'a' to 't'.
        std::memset(p, 'a' + static_cast<int>(blocks.size()), 100);
        blocks.push_back(p);
      }
    if (!blocks.empty()) {
      // On null the old block is still the pool's, and blocks[0] keeps pointing to it.
      char *moved = static_cast<char *>(KiMemoryPoolReallocate(pool, blocks[0], 100, 1000));
      if (moved) {
        EXPECT_EQ(moved[99], 'a') << "the old bytes come along, " << n;
        blocks[0] = moved;
      }
    }
    // The result is ignored on purpose of the check that follows: refused or not, the other blocks
    // must keep their letters.
    KiMemoryPoolReserve(pool, 4);
    for (size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i][50], char('a' + i)) << n;
    EXPECT_EQ(KiMemoryPoolFreeAll(pool), 0u) << n;
    EXPECT_EQ(KiMemoryPoolDestroy(pool), 0u) << n;
  });
}

TEST_F(ContainersOutOfMemory, HashTablesAndTreesKeepEveryRecordTheyAccepted) {
  each_failure([](std::uint64_t n) {
    KtHashTable table = KiHashTableCreate(11);
    KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
    std::vector<std::uintptr_t> in_table, in_tree;
    for (std::uintptr_t k = 1; k <= 60; ++k) {
      if (table) {
        // The data is the key times seven, so a record found under the wrong key shows: key 5 must
        // answer 35.
        const KtStatus s = KiHashTableStoreRecord(table, key(k), key(k * 7));
        if (s == 0) {
          in_table.push_back(k);
        } else {
          EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << n;
        }
      }
      if (tree) {
        // The tree's keys are multiples of three and the data is the third part: key 12 carries 4,
        // which the lookup below derives again as k / 3.
        const KtStatus s = KiBinaryTreeInsert(tree, key(k * 3), key(k));
        if (s == 0) {
          in_tree.push_back(k * 3);
        } else {
          EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << n;
        }
      }
    }
    if (table) {
      for (std::uintptr_t k : in_table) EXPECT_EQ(KiHashTableExtractRecord(table, key(k)), key(k * 7)) << n;
      EXPECT_EQ(KiHashTableDestroy(table), 0u);
    }
    if (tree) {
      EXPECT_GE(ks_ss_binary_tree_check(tree, nullptr), 0) << "ordered and balanced, " << n;
      for (std::uintptr_t k : in_tree) {
        void *data = nullptr;
        EXPECT_EQ(KiBinaryTreeGetData(tree, key(k), &data), 0u) << n;
        EXPECT_EQ(data, key(k / 3)) << n;
      }
      EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
    }
  });
}

struct Named {
  KtNamedCollectable h;
  std::string name;
};

// The arguments are addresses of element pointers, as in sorting an array of pointers, hence the
// extra dereference.
KtInt32 by_payload_order(const void *a, const void *b) {
  const auto *x = *static_cast<Named *const *>(a);
  const auto *y = *static_cast<Named *const *>(b);
  return x->name < y->name ? -1 : (y->name < x->name ? 1 : 0);
}

TEST_F(ContainersOutOfMemory, CollectionsStayConsistent) {
  std::vector<Named> elements(30);
  for (size_t i = 0; i < elements.size(); ++i) {
    // Names run from "element 100" down to "element 71". As text, "element 100" sorts first and
    // the rest come out reversed, so name order differs from insertion order.
    elements[i].name = "element " + std::to_string(100 - i);
    KiNamedCollectableInitialise(&elements[i], static_cast<KtNat32>(i + 1), elements[i].name.c_str());
  }
  each_failure([&](std::uint64_t n) {
    KtCollection *c = KiCollectionCreate("out of memory");
    if (!c) return;
    KtNat32 added = 0;
    for (Named &e : elements) {
      const KtStatus s = KiCollectionAddElement(c, &e);
      if (s == 0) {
        ++added;
      } else {
        // Only the condition bits are compared; the rest of the status may vary.
        EXPECT_EQ(s & KI_COND_NO_MEMORY, KI_COND_NO_MEMORY) << "only memory may fail, " << n;
      }
    }
    // The index may or may not come into being; the collection must pass the checks below either
    // way.
    KiCollectionCreateIndex(c, 256, nullptr, by_payload_order, 0, nullptr, 0);
    // Every index counts what the collection holds.
    for (KtNat32 index : {0u, 1u, 2u}) {
      KtNat32 count = 0;
      if (KiCollectionGetCount(c, index, &count) == 0) {
        EXPECT_EQ(count, added) << index << ", " << n;
      }
    }
    for (KtNat32 position = 0; position < added; ++position) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(c, 1, position, &e), 0u) << n;
      _data name = ki::data_string(static_cast<Named *>(e)->name.c_str());
      void *found = nullptr;
      // Names are unique, so a search that succeeds can only rightly answer this very element.
      if (KiCollectionSearchBy(c, 2, &name, 0, nullptr, &found) == 0) {
        EXPECT_EQ(found, e) << n;
      }
    }
    KtCollection *copy = nullptr;
    if (KsCollectionCopy(c, nullptr, &copy) == 0 && copy) {
      KtNat32 count = 0;
      KiCollectionGetCount(copy, 0, &count);
      EXPECT_EQ(count, added) << n;
      KiCollectionDestroy(copy, nullptr);
    }
    EXPECT_EQ(KiCollectionDestroy(c, nullptr), 0u) << n;
  });
}

TEST_F(ContainersOutOfMemory, HistoriesKeepTheVersionsTheyAccepted) {
  struct Versioned {
    KtHistoryElement h;
  };
  std::vector<Versioned> versions(12);
  // Versions ascend by one step of 0x10000: element 3 has 0x07030000.
  for (size_t i = 0; i < versions.size(); ++i)
    KiHistoryElementInitialise(&versions[i], 1, "v", 0x07000000u + static_cast<KtNat32>(i << 16));
  each_failure([&](std::uint64_t n) {
    KtHistory *h = KiHistoryCreate();
    if (!h) return;
    const Versioned *latest = nullptr;
    // Because versions ascend, the last one accepted is also the highest, whichever ones before it
    // were refused.
    for (Versioned &v : versions)
      if (KiHistoryAddElement(h, &v) == 0) latest = &v;
    void *got = nullptr;
    if (latest) {
      EXPECT_EQ(KiHistoryGetLatestElement(h, &got), 0u) << n;
      EXPECT_EQ(got, latest) << n;
    }
    EXPECT_EQ(KiHistoryDestroy(h, nullptr), 0u) << n;
  });
}

}  // namespace
