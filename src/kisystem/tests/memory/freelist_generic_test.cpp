// Generic reference lists: the handle is the last node through create, append,
// remove and copy; destroy order; generators and their nodes.

#include <future>
#include <thread>
#include <vector>

#include "freelist_fixture.h"
#include "memory/ss_freelist.h"

namespace {

using namespace fltest;

using GenericReference = Kernel;

int v[8];  // data to point at
void *d(int i) { return &v[i]; }

// The data in list order: from the first node (the handle's next) to the handle.
std::vector<void *> data(KtGenericReference list) {
  std::vector<void *> out;
  if (!list) return out;
  KtGenericReference n = list;
  do {
    n = n->next;
    out.push_back(n->datum);
  } while (n != list && out.size() < 1000);
  return out;
}

KtGenericReference make(std::vector<int> indexes) {
  KtGenericReference list = nullptr;
  for (int i : indexes) list = KiGenericReferenceAppend(list, KiGenericReferenceCreate(d(i)));
  return list;
}

std::vector<void *> ds(std::vector<int> indexes) {
  std::vector<void *> out;
  for (int i : indexes) out.push_back(d(i));
  return out;
}

KtInt32 nodes_in_use() {
  auto r = report_of(KI_FREELIST_GENERIC_REFERENCE);
  return r ? r->in_use : 0;
}

TEST_F(GenericReference, CreateGivesAOneNodeRing) {
  KtGenericReference one = KiGenericReferenceCreate(d(0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->next, one);
  EXPECT_EQ(one->datum, d(0));
  EXPECT_EQ(KiGenericReferenceGetNext(one), one);
  EXPECT_EQ(KiGenericReferenceGetItem(one), d(0));
  EXPECT_EQ(KiGenericReferenceSetItem(one, d(1)), 0u);
  EXPECT_EQ(one->datum, d(1));
  EXPECT_NE(KiGenericReferenceGetFreeList(), nullptr);
  auto r = report_of(KI_FREELIST_GENERIC_REFERENCE);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->module, "kisystem");
  EXPECT_EQ(r->item_size, static_cast<KtInt32>(sizeof(_KtGenericReference)));
  EXPECT_EQ(KiGenericReferenceDestroy(one, nullptr), 0u);
  EXPECT_EQ(nodes_in_use(), 0);
}

TEST_F(GenericReference, AppendJoinsInConstantTimeKeepingTheLastNodeAsHandle) {
  struct Case {
    std::vector<int> a, b;
  } cases[] = {{{}, {}}, {{}, {1}}, {{0}, {}}, {{0}, {1}}, {{0, 1, 2}, {3}}, {{0}, {1, 2, 3}}, {{0, 1}, {2, 3, 4}}};
  for (const Case &c : cases) {
    KtGenericReference a = make(c.a), b = make(c.b);
    KtGenericReference joined = KiGenericReferenceAppend(a, b);
    EXPECT_EQ(joined, b ? b : a);  // null other: the list itself; otherwise other's handle
    std::vector<int> all = c.a;
    all.insert(all.end(), c.b.begin(), c.b.end());
    EXPECT_EQ(data(joined), ds(all));
    KiGenericReferenceDestroy(joined, nullptr);
  }
  EXPECT_EQ(nodes_in_use(), 0);
}

TEST_F(GenericReference, ListCreateSkipsNullPointers) {
  void *items[] = {nullptr, d(0), nullptr, d(1), d(2), nullptr};
  KtGenericReference list = KiGenericListCreate(6, items);
  EXPECT_EQ(data(list), ds({0, 1, 2}));
  EXPECT_EQ(list->datum, d(2));  // the handle is the last
  KiGenericReferenceDestroy(list, nullptr);
  void *nulls[] = {nullptr, nullptr};
  EXPECT_EQ(KiGenericListCreate(2, nulls), nullptr);
  EXPECT_EQ(KiGenericListCreate(0, items), nullptr);
  EXPECT_EQ(KiGenericListCreate(3, nullptr), nullptr);
}

std::vector<void *> g_visited;
void record(void *datum) { g_visited.push_back(datum); }

TEST_F(GenericReference, DestroyVisitsTheHandleFirstThenFromTheFirstNode) {
  void *items[] = {d(0), d(1), d(2), d(3)};
  KtGenericReference list = KiGenericListCreate(4, items);
  list->next->next->datum = nullptr;  // the second node carries nothing
  g_visited.clear();
  EXPECT_EQ(KiGenericReferenceDestroy(list, record), 0u);
  EXPECT_EQ(g_visited, ds({3, 0, 2}));
  EXPECT_EQ(nodes_in_use(), 0);
  EXPECT_EQ(KiGenericReferenceDestroy(nullptr, record), 0u);
}

TEST_F(GenericReference, RemoveTakesTheFirstNodeOff) {
  struct Case {
    std::vector<int> list;
    int removed;  // -1: none
    std::vector<int> rest;
  } cases[] = {{{}, -1, {}}, {{0}, 0, {}}, {{0, 1}, 0, {1}}, {{0, 1, 2}, 0, {1, 2}}};
  for (const Case &c : cases) {
    KtGenericReference list = make(c.list);
    KtGenericReference handle = list;
    KtGenericReference node = reinterpret_cast<KtGenericReference>(this);
    KtGenericReference rest = KiGenericReferenceRemove(list, &node);
    if (c.removed < 0) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->next, node);  // handed out as a one-node list
      EXPECT_EQ(node->datum, d(c.removed));
    }
    EXPECT_EQ(data(rest), ds(c.rest));
    if (rest) {
      EXPECT_EQ(rest, handle);  // the handle stays the last node
    }
    KiGenericReferenceDestroy(rest, nullptr);
    KiGenericReferenceDestroy(node, nullptr);
  }
  KtGenericReference one = make({0, 1});
  EXPECT_EQ(KiGenericReferenceRemove(one, nullptr), one);  // nowhere to put the node: unchanged
  EXPECT_EQ(data(one), ds({0, 1}));
  KiGenericReferenceDestroy(one, nullptr);
  EXPECT_EQ(nodes_in_use(), 0);
}

std::vector<void *> g_copied;
void *next_datum(void *datum) {
  g_copied.push_back(datum);
  return static_cast<int *>(datum) + 1;
}

TEST_F(GenericReference, CopyKeepsOrderAndShape) {
  KtGenericReference list = make({0, 1, 2, 3});
  g_copied.clear();
  KtGenericReference copy = KiGenericReferenceCopy(list, next_datum);
  EXPECT_EQ(g_copied, ds({3, 0, 1, 2}));  // handle first, then from the first node
  EXPECT_EQ(data(copy), ds({1, 2, 3, 4}));
  EXPECT_EQ(copy->datum, d(4));            // the copy of the handle is the handle
  KtGenericReference same = KiGenericReferenceCopy(list, nullptr);
  EXPECT_EQ(data(same), data(list));
  EXPECT_EQ(KiGenericReferenceCopy(nullptr, nullptr), nullptr);
  KiGenericReferenceDestroy(list, nullptr);
  KiGenericReferenceDestroy(copy, nullptr);
  KiGenericReferenceDestroy(same, nullptr);
  EXPECT_EQ(nodes_in_use(), 0);
}

KtFreeListAllocateFunc g_real_allocate = nullptr;
int g_allow = 0;
void *limited_allocate(KtFreeList list) {
  if (g_allow-- <= 0) return nullptr;
  return g_real_allocate(list);
}

TEST_F(GenericReference, ACopyOrListThatCannotGetANodeGivesNullAndKeepsNothing) {
  KtGenericReference list = make({0, 1, 2, 3});
  g_real_allocate = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
  ASSERT_EQ(KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(limited_allocate)), 0u);
  g_allow = 2;
  EXPECT_EQ(KiGenericReferenceCopy(list, nullptr), nullptr);
  g_allow = 1;
  void *items[] = {d(0), d(1)};
  EXPECT_EQ(KiGenericListCreate(2, items), nullptr);
  KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_real_allocate));
  EXPECT_EQ(nodes_in_use(), 4);  // only the original list's nodes
  KiGenericReferenceDestroy(list, nullptr);
}

/* ---- generators ---- */

TEST_F(GenericReference, GeneratorNodesWorkLikeTheSystemsAndOutliveTheGenerator) {
  KtFreeList generator = KiGenericReferenceGeneratorCreate();
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(KiFreeListThreadSafetyGet(generator), 1u);  // no lock
  void *items[] = {d(0), nullptr, d(1), d(2)};
  KtGenericReference list = KiGenericGeneratorListCreate(4, items, generator);
  EXPECT_EQ(data(list), ds({0, 1, 2}));
  KtGenericReference extra = KiGenericReferenceGeneratorAllocate(d(3), generator);
  list = KiGenericReferenceAppend(list, extra);
  g_copied.clear();
  KtGenericReference copy = KiGenericReferenceGeneratorCopy(list, next_datum, generator);
  EXPECT_EQ(data(copy), ds({1, 2, 3, 4}));
  g_visited.clear();
  EXPECT_EQ(KiGenericReferenceGeneratorDeallocate(copy, record, generator), 0u);
  EXPECT_EQ(g_visited, ds({4, 1, 2, 3}));

  EXPECT_EQ(KiGenericReferenceGeneratorDestroy(generator), 0u);
  // The nodes still in use moved to the system list with the generator's pages.
  EXPECT_EQ(data(list), ds({0, 1, 2, 3}));
  EXPECT_EQ(nodes_in_use(), 4);
  EXPECT_EQ(KiGenericReferenceDestroy(list, nullptr), 0u);
  EXPECT_EQ(nodes_in_use(), 0);
}

TEST_F(GenericReference, GeneratorsOnManyThreadsHandTheirNodesBack) {
  constexpr int kThreads = 8, kNodes = 300;
  std::vector<KtGenericReference> lists(kThreads, nullptr);
  std::vector<std::thread> threads;
  const bool collecting = get(KI_CTL_FREELIST_GC).value.boolean != 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KtFreeList generator = KiGenericReferenceGeneratorCreate();
      KtGenericReference list = nullptr;
      for (int i = 0; i < kNodes; ++i) {
        KtGenericReference n = KiGenericReferenceGeneratorAllocate(d(t % 8), generator);
        list = KiGenericReferenceAppend(list, n);
        if (i % 3 == 0) {  // and some back
          KtGenericReference first = nullptr;
          list = KiGenericReferenceRemove(list, &first);
          KiGenericReferenceGeneratorDeallocate(first, nullptr, generator);
        }
      }
      lists[t] = list;
      EXPECT_EQ(KiGenericReferenceGeneratorDestroy(generator), 0u);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(get(KI_CTL_FREELIST_GC).value.boolean != 0, collecting);  // left as it was
  KtInt32 expected = 0;
  for (auto l : lists) expected += static_cast<KtInt32>(data(l).size());
  EXPECT_EQ(nodes_in_use(), expected);
  for (auto l : lists) KiGenericReferenceDestroy(l, nullptr);
  EXPECT_EQ(nodes_in_use(), 0);
}

// Nodes cross between a worker's generator and the system list while the generator
// lives: each side's own count then runs below what it handed out. Nothing may be
// lost from the free chains, and the totals are exact once the worker has ended.
TEST_F(GenericReference, NodesFreedAcrossALiveGeneratorAreCountedOnceItEnds) {
  struct Case {
    const char *name;
    int system_nodes;  // taken from the system list before the worker starts
    bool system_nodes_back_to_generator;
  };
  const Case cases[] = {
      {"into an empty system list", 0, false},
      {"into a system list with nodes of its own", 3, false},
      {"and system nodes into the generator", 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtGenericReference own = nullptr;
    for (int i = 0; i < c.system_nodes; ++i) own = KiGenericReferenceAppend(own, KiGenericReferenceCreate(d(1)));
    std::promise<KtGenericReference> handed;
    std::promise<void> freed;
    std::thread worker([&] {
      KtFreeList generator = KiGenericReferenceGeneratorCreate();
      KtGenericReference list = nullptr;
      for (int i = 0; i < 50; ++i) list = KiGenericReferenceAppend(list, KiGenericReferenceGeneratorAllocate(d(0), generator));
      handed.set_value(list);
      freed.get_future().wait();  // the main thread gives them all back while this lives
      if (c.system_nodes_back_to_generator) {
        KiGenericReferenceGeneratorDeallocate(own, nullptr, generator);
        own = nullptr;
      }
      EXPECT_EQ(KiGenericReferenceGeneratorDestroy(generator), 0u);
    });
    EXPECT_EQ(KiGenericReferenceDestroy(handed.get_future().get(), nullptr), 0u);
    freed.set_value();
    worker.join();
    EXPECT_EQ(nodes_in_use(), c.system_nodes_back_to_generator ? 0 : c.system_nodes);
    EXPECT_EQ(KiGenericReferenceDestroy(own, nullptr), 0u);
    EXPECT_EQ(nodes_in_use(), 0);
    // Every node given back is on the free chain again: 50 more come without a page.
    const KtNat32 pages = KiGenericReferenceGetFreeList()->pages_held.load();
    KtGenericReference again = nullptr;
    for (int i = 0; i < 50 + c.system_nodes; ++i) again = KiGenericReferenceAppend(again, KiGenericReferenceCreate(d(2)));
    EXPECT_EQ(KiGenericReferenceGetFreeList()->pages_held.load(), pages);
    KiGenericReferenceDestroy(again, nullptr);
  }
}

// While a generator lives the system list's own count is not exact, so a purge keeps
// the pages under the system's nodes (the generator's nodes went back to it and took
// its count to none while one of its own was still out).
TEST_F(GenericReference, APurgeWhileAGeneratorLivesKeepsThePagesOfNodesInUse) {
  KtFreeList generator = KiGenericReferenceGeneratorCreate();
  ASSERT_NE(generator, nullptr);
  KtGenericReference kept = KiGenericReferenceCreate(d(3));
  KtGenericReference mine = KiGenericReferenceGeneratorAllocate(d(4), generator);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(KiGenericReferenceDestroy(mine, nullptr), 0u);
  KtFreeList system = KiGenericReferenceGetFreeList();
  const KtNat32 pages = system->pages_held.load();
  ASSERT_GT(pages, 0u);
  EXPECT_EQ(KiFreeListPurge(system), 0u);
  EXPECT_EQ(system->pages_held.load(), pages);
  EXPECT_EQ(data(kept), ds({3}));
  EXPECT_EQ(KiGenericReferenceGeneratorDestroy(generator), 0u);
  EXPECT_EQ(KiGenericReferenceDestroy(kept, nullptr), 0u);
  // With the generator gone the count is exact again, and the pages can go.
  EXPECT_EQ(nodes_in_use(), 0);
  EXPECT_EQ(KiFreeListPurge(system), 0u);
  EXPECT_EQ(system->pages_held.load(), 0u);
}

TEST_F(GenericReference, AGeneratorTakesNoLockOfTheSystemList) {
  KtFreeList generator = KiGenericReferenceGeneratorCreate();
  KtGenericReference mine = KiGenericReferenceGeneratorAllocate(d(0), generator);  // its first page
  PageGate gate;
  gate.arm();
  // The system list's lock is held by a thread whose page request waits.
  std::thread holder([] { KiGenericReferenceDestroy(KiGenericReferenceCreate(d(1)), nullptr); });
  ASSERT_TRUE(gate.wait_entered());
  auto run = std::async(std::launch::async, [&] {
    KtGenericReference n = KiGenericReferenceGeneratorAllocate(d(2), generator);
    KiGenericReferenceGeneratorDeallocate(n, nullptr, generator);
    return n != nullptr;
  });
  const bool done = run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  gate.open();
  holder.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(run.get());
  KiGenericReferenceGeneratorDeallocate(mine, nullptr, generator);
  EXPECT_EQ(KiGenericReferenceGeneratorDestroy(generator), 0u);
}

TEST_F(GenericReference, NullGeneratorsAndBadArgumentsAreRefused) {
  EXPECT_EQ(KiGenericReferenceGeneratorAllocate(d(0), nullptr), nullptr);
  EXPECT_EQ(KiGenericReferenceGeneratorDestroy(nullptr), KI_STATUS_BAD_ARG);
  KtGenericReference one = KiGenericReferenceCreate(d(0));
  EXPECT_EQ(KiGenericReferenceGeneratorDeallocate(one, nullptr, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiGenericReferenceSetNext(nullptr, one), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiGenericReferenceGetNext(nullptr), nullptr);
  EXPECT_EQ(KiGenericReferenceGetItem(nullptr), nullptr);
  EXPECT_EQ(KiGenericReferenceDebug(), 0u);
  // A list that is not a generator is not merged into the system list.
  KtFreeList other = KiFreeListCreate(test_id(1), 64);
  EXPECT_NE(KiFreeListAllocate(other), nullptr);
  EXPECT_EQ(KiGenericReferenceGeneratorDestroy(other), KI_STATUS_BAD_ARG);
  EXPECT_EQ(report_of(test_id(1))->pages, 1);
  KiGenericReferenceDestroy(one, nullptr);
}

TEST_F(GenericReference, PublicCallBackTableGivesOutTheGenericFunctions) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  } cases[] = {
      {0x1048D, ki::as_func(KiGenericReferenceGeneratorCopy)},
      {0x1048E, ki::as_func(KiGenericGeneratorListCreate)},
      {0x1048F, ki::as_func(KiGenericReferenceGetFreeList)},
      {0x10490, ki::as_func(KiGenericReferenceGeneratorDeallocate)},
      {0x10491, ki::as_func(KiGenericReferenceGeneratorAllocate)},
      {0x10492, ki::as_func(KiGenericReferenceGeneratorDestroy)},
      {0x10493, ki::as_func(KiGenericReferenceGeneratorDebugCreate)},
      {0x10494, ki::as_func(KiGenericReferenceGeneratorCreate)},
      {0x10495, ki::as_func(KiGenericListCreate)},
      {0x10496, ki::as_func(KiGenericReferenceDebug)},
      {0x10497, ki::as_func(KiGenericReferenceRemove)},
      {0x10498, ki::as_func(KiGenericReferenceAppend)},
      {0x10499, ki::as_func(KiGenericReferenceDestroy)},
      {0x1049A, ki::as_func(KiGenericReferenceCopy)},
      {0x1049B, ki::as_func(KiGenericReferenceCreate)},
  };
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
}

TEST(GenericReferenceLifecycle, TheSystemListExistsFromTheSecondStartToTheTerminate) {
  ASSERT_FALSE(KI_FAILED(KiSystemInitialise()));
  EXPECT_EQ(KiGenericReferenceGetFreeList(), nullptr);
  EXPECT_EQ(KiGenericReferenceCreate(d(0)), nullptr);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtFreeList list = KiGenericReferenceGetFreeList();
  ASSERT_NE(list, nullptr);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));  // runs once
  EXPECT_EQ(KiGenericReferenceGetFreeList(), list);
  KtFreeList generator = KiGenericReferenceGeneratorCreate();  // still alive at the end
  EXPECT_NE(KiGenericReferenceGeneratorAllocate(d(0), generator), nullptr);
  EXPECT_NE(KiGenericReferenceCreate(d(1)), nullptr);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));  // ASan: nothing leaks
  EXPECT_EQ(KiGenericReferenceGetFreeList(), nullptr);
}

}  // namespace
