// The edge and face-edge segment records: lists that stop at their last element,
// the pools' start, purge and stop, and records that cannot be had.

#include <set>

#include "fa_edges.h"
#include "fa_test.h"
#include "ki_fault.hpp"

namespace {

using namespace fa;

// The edge pools already run once the kernel member is built, which is why the pool test's first
// start is refused.
struct EdgeRecords : ::testing::Test {
  fatest::Kernel k;
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
};

const KtDouble kPoint[3] = {1, 2, 3};
const KtDouble kUv[2] = {0.25, 0.75};

TEST_F(EdgeRecords, RecordsStartUnlinkedWithTheirValues) {
  KsESeg *e = KsESegCreate(0.5, kPoint);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->t, 0.5);
  EXPECT_EQ(e->point[2], 3);
  EXPECT_EQ(e->next, nullptr);
  KsFESeg *f = KsFESegCreate(kUv, e);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->uv[1], 0.75);
  EXPECT_EQ(f->eseg, e);
  EXPECT_EQ(f->segment, nullptr);
  EXPECT_EQ(f->next, nullptr);
  // First and last are the same record, so this is a list of one. Destroying the list below frees
  // the record with it, so e and f get no destroy of their own.
  KsFESegList *fl = KsFESegListCreate(f, f);
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->stamp, nullptr);
  KsESegList *el = KsESegListCreate(e, e);
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(el->last, e);
  EXPECT_EQ(KsFESegListDestroy(fl), 0u);
  EXPECT_EQ(KsESegListDestroy(el), 0u);
}

// Freed records are handed out again first: what the list freed comes back, the
// successor it left alone does not.
TEST_F(EdgeRecords, AListWhoseLastElementHasASuccessorStopsThere) {
  KsESeg *a = KsESegCreate(0, kPoint), *b = KsESegCreate(1, kPoint), *c = KsESegCreate(2, kPoint);
  ASSERT_TRUE(a && b && c);
  a->next = b;
  b->next = c;
  // With b as the last element, a and b are freed and b->next must not be followed; c stays live
  // and keeps its t of 2.
  ASSERT_EQ(KsESegListDestroy(KsESegListCreate(a, b)), 0u);
  EXPECT_EQ(c->t, 2);
  // Compared as a set because the order in which freed records come back does not matter. Had c
  // been freed too, it could turn up in place of a or b.
  const std::set<KsESeg *> again = {KsESegCreate(5, kPoint), KsESegCreate(6, kPoint)};
  EXPECT_EQ(again, (std::set<KsESeg *>{a, b}));

  KsFESeg *f = KsFESegCreate(kUv, c), *g = KsFESegCreate(kUv, c), *h = KsFESegCreate(kUv, c);
  ASSERT_TRUE(f && g && h);
  f->next = g;
  g->next = h;
  ASSERT_EQ(KsFESegListDestroy(KsFESegListCreate(f, g)), 0u);
  EXPECT_EQ(h->eseg, c);
  const std::set<KsFESeg *> back = {KsFESegCreate(kUv, c), KsFESegCreate(kUv, c)};
  EXPECT_EQ(back, (std::set<KsFESeg *>{f, g}));
  EXPECT_EQ(KsFESegDestroy(h), 0u);
  EXPECT_EQ(KsESegDestroy(c), 0u);
  for (KsESeg *e : again) EXPECT_EQ(KsESegDestroy(e), 0u);
  for (KsFESeg *e : back) EXPECT_EQ(KsFESegDestroy(e), 0u);
}

TEST_F(EdgeRecords, ThePoolsStartOnceAndStopOnce) {
  const FaContext *c = KsFacetGetContext();
  const auto before = c->edges.lists;
  EXPECT_EQ(KsInitialiseEdgeSegments(), kBad);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c->edges.lists[i], before[i]);
  EXPECT_EQ(KsPurgeEdgeSegments(), 0u);
  EXPECT_EQ(KsTerminateEdgeSegments(), 0u);
  EXPECT_EQ(KsTerminateEdgeSegments(), kBad);
  EXPECT_EQ(KsPurgeEdgeSegments(), kBad);
  // Stopped pools yield null and do not start themselves; creation works again only after the
  // start below.
  EXPECT_EQ(KsESegCreate(0, kPoint), nullptr);
  EXPECT_EQ(KsInitialiseEdgeSegments(), 0u);
  EXPECT_NE(KsESegCreate(0, kPoint), nullptr);
}

TEST_F(EdgeRecords, ARecordThatCannotBeHadIsNull) {
  // Stays in force for all four creations and is lifted when the test body ends, before the
  // fixture's kernel goes.
  ki::fault::Scope fail(ki::fault::Site::free_list, 1, true);
  // On the stack because the pool can give none. Only its address is passed, and as each create
  // fails, no list ever comes to own it.
  KsESeg e{};
  EXPECT_EQ(KsESegCreate(0, kPoint), nullptr);
  EXPECT_EQ(KsFESegCreate(kUv, &e), nullptr);
  EXPECT_EQ(KsESegListCreate(&e, &e), nullptr);
  EXPECT_EQ(KsFESegListCreate(nullptr, nullptr), nullptr);
}

}  // namespace
