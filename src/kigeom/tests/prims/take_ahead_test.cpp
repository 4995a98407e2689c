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

namespace {

using ki::fault::Site;

// Primitives made, then every `stride`th destroyed, then `more` made: with the
// take-ahead open over the first two steps only, so that the last also shows the
// order the lists are left in.
struct Steps {
  int made, stride, more;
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
    for (size_t i = 0; i < made.size(); i += static_cast<size_t>(s.stride)) destroy(made[i]);
  }
  for (int i = 0; i < s.more; ++i) make();
  for (auto &m : made)
    if (m.first) destroy(m);
  return reuse.order();
}

TEST(TakeAheadTest, HandsOutWhatTheListsWouldHaveInTheirOrder) {
  const Steps cases[] = {
      {3, 1, 3},      // less than a run, all given back while held
      {200, 7, 50},   // several runs, a few given back
      {400, 1, 500},  // more given back than are held: the oldest spill to the lists
      {130, 2, 10},   // runs part used when the take-ahead closes
  };
  for (const Steps &s : cases) {
    SCOPED_TRACE(testing::Message() << s.made << " made, every " << s.stride << " destroyed, " << s.more << " more");
    EXPECT_EQ(reuse_of(s, true), reuse_of(s, false));
  }
}

TEST(TakeAheadTest, NestedOneLeavesTheOuterInCharge) {
  expandtest::Kernel kernel;
  ASSERT_EQ(kernel.start_status, 0u);
  const ki::geom::TakeAhead outer;
  KtPrim *first = nullptr;
  {
    const ki::geom::TakeAhead inner;
    first = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
    ASSERT_NE(first, nullptr);
  }
  // The inner one closing gave nothing back: the outer still holds the run.
  KtPrim *second = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLYGON);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(second), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(first), 0u);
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
