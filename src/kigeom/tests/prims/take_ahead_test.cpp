// Primitives and reference rings made and destroyed with their records taken ahead:
// the thread is handed the blocks, headers and nodes its lists alone would have handed out, in that order,
// during the take-ahead and after it closes; a failing take answers as a failing
// list does, and nothing stays in use.

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "expand_test.h"
#include "ki_fault.hpp"
#include "ki_geom_run.hpp"
#include "pg_internal.h"

namespace {

using ki::fault::Site;

// Primitives made, then every `stride`th destroyed, then `more` made, half of them
// after the take-ahead closes, which shows the order the lists are left in; with
// `nested`, a second one is open over the destroying (it must leave the first in
// charge).
struct Steps {
  int made, stride, more;
  bool nested;
};

// Each address handed out as the number of the first address that was it: two runs
// from fresh lists give the same numbers when their lists reuse the same items in
// the same order.
class Reuse {
 public:
  void saw(const void *address) {
    auto [at, fresh] = numbers_.try_emplace(address, numbers_.size());
    (void)fresh;
    order_.push_back(at->second);
  }
  const std::vector<size_t> &order() const { return order_; }

 private:
  std::map<const void *, size_t> numbers_;
  std::vector<size_t> order_;
};

std::vector<size_t> reuse_of(const Steps &s, bool ahead) {
  expandtest::Kernel kernel;
  EXPECT_EQ(kernel.start_status, 0u);
  Reuse reuse;
  // Each primitive with a ring of three corner nodes, as a face has.
  std::vector<std::pair<KtPrim *, KtVertexReference *>> made;
  auto make = [&] {
    KtPrim *p = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
    EXPECT_NE(p, nullptr);
    reuse.saw(p);
    reuse.saw(p->properties);
    KtVertexReference *ring = nullptr;
    for (int corner = 0; corner < 3; ++corner) {
      KtVertexReference *node = KiVertexReferenceCreate(nullptr);
      EXPECT_NE(node, nullptr);
      reuse.saw(node);
      ring = KiVertexReferenceAppend(ring, node);
    }
    made.emplace_back(p, ring);
  };
  auto destroy = [](std::pair<KtPrim *, KtVertexReference *> &m) {
    EXPECT_EQ(KiVertexReferenceDestroy(m.first, m.second, 0), 0u);
    EXPECT_EQ(KiPrimitiveDestroy(m.first), 0u);
    m.first = nullptr;
  };
  {
    std::optional<ki::geom::TakeAhead> taken;
    if (ahead) taken.emplace();
    for (int i = 0; i < s.made; ++i) make();
    std::optional<ki::geom::TakeAhead> inner;
    if (ahead && s.nested) inner.emplace();
    for (size_t i = 0; i < made.size(); i += static_cast<size_t>(s.stride)) destroy(made[i]);
    inner.reset();
    for (int i = 0; i < s.more / 2; ++i) make();
  }
  for (int i = s.more / 2; i < s.more; ++i) make();
  for (auto &m : made)
    if (m.first) destroy(m);
  return reuse.order();
}

TEST(TakeAheadTest, HandsOutWhatTheListsWouldHaveInTheirOrder) {
  const Steps cases[] = {
      {3, 1, 3, false},      // less than a run, all given back while held
      {200, 7, 50, false},   // several runs, a few given back
      {400, 1, 500, false},  // more given back than are held: the oldest spill to the lists
      {130, 2, 10, false},   // runs part used when the take-ahead closes
      {200, 3, 100, true},   // a nested one closing in between
  };
  for (const Steps &s : cases) {
    SCOPED_TRACE(testing::Message() << s.made << " made, every " << s.stride << " destroyed, " << s.more << " more"
                                    << (s.nested ? ", nested" : ""));
    EXPECT_EQ(reuse_of(s, true), reuse_of(s, false));
  }
}

// A block of a list the take-ahead never took from (another thread's, which may go
// before the take-ahead closes) is not held back: the list has it again at once.
TEST(TakeAheadTest, GivesStraightBackToAListItNeverTookFrom) {
  expandtest::Kernel kernel;
  ASSERT_EQ(kernel.start_status, 0u);
  constexpr KtNat32 kOtherList = 0x7A01;
  KtFreeList other = KiFreeListCreate(kOtherList, 32);
  ASSERT_NE(other, nullptr);
  void *item = KiFreeListAllocate(other);
  ASSERT_NE(item, nullptr);
  {
    const ki::geom::TakeAhead taken;
    KtPrim *p = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);  // lists of its own taken from
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ks_pg_give_item(other, item), 0u);
    EXPECT_EQ(KiFreeListAllocate(other), item);
    EXPECT_EQ(KiFreeListDeallocate(other, item), 0u);
    EXPECT_EQ(KiFreeListDestroy(other), 0u);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

// Every free-list take of a walk of primitives fails in turn: the failing create
// answers null, the others go on, and once everything is destroyed and the
// take-ahead closed, no item is left in use.
TEST(TakeAheadTest, FailsAsTheListsDoAndLeavesNothingInUse) {
  expandtest::Kernel kernel{true};
  ASSERT_EQ(kernel.start_status, 0u);
  const uint64_t before = kitest::free_list_items_in_use();
  const uint64_t runs = ki::fault::each_failure(Site::free_list, [&](uint64_t n) {
    SCOPED_TRACE(testing::Message() << "take " << n);
    std::vector<KtPrim *> prims;
    int failed = 0;
    {
      const ki::geom::TakeAhead taken;
      for (int i = 0; i < 150; ++i) {
        if (KtPrim *p = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON))
          prims.push_back(p);
        else
          ++failed;
      }
      for (KtPrim *p : prims) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    }
    EXPECT_EQ(failed, ki::fault::injected(Site::free_list) ? 1 : 0);
    EXPECT_EQ(kitest::free_list_items_in_use(), before);
  });
  EXPECT_GE(runs, 300u);  // a header and a block for each of the 150
}

}  // namespace
