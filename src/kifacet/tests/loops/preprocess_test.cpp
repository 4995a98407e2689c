// Trimming loops prepared for faceting: kinds by nesting, the inverted flag, and
// working copies that lose the spikes whose tips lie outside the region.

#include "surface_test.h"

#include <utility>
#include <vector>

#include "fa_trim.h"
#include "ki_fault.hpp"

namespace {

using namespace surftest;
using namespace fa;


const Points kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Points kSpikeOut = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 20}, {5, 10}, {0, 10}};
const Points kSpikeIn = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 5}, {5, 10}, {0, 10}};
const Points kCleaned = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}};

TEST(FacetPreprocess, ClosedLoopsGetKindsAndWorkingCopies) {
  TrimKernel k;
  const struct {
    Points points;
    KtNat32 kind;
    KtInt32 inverted, status;
    Points working;
    bool borrowed;
  } rows[] = {
      // The loop takes the kind but keeps its own low bits (0x002 means outside).
      {kSquare, kLoopOuter | kLoopRing, 0, 0, kSquare, true},
      {{kSquare.rbegin(), kSquare.rend()}, kHoleKind, 1, 0, {kSquare.rbegin(), kSquare.rend()}, true},
      // The tip outside goes from the working copy; the loop keeps it.
      {kSpikeOut, kLoopOuter | kLoopRing | kLoopFolded, 0, 1, kCleaned, false},
      // The tip inside the region stays, so the working copy borrows the loop.
      {kSpikeIn, kLoopOuter | kLoopRing, 0, 0, kSpikeIn, true},
  };
  for (const auto &r : rows) {
    KtSegmentLoop *loops = make_loop(r.points, kLoopRing | kLoopUnknown);
    KtDouble rect[4] = {1, 0, 1, 0};  // unset: the loops' box
    KtInt32 status = -1, inverted = -1;
    KtSegmentLoop *working = nullptr, *classification = nullptr;
    ASSERT_EQ(KsPreprocessLoops(&loops, nullptr, rect, 1, 0, &status, &inverted, nullptr, &working, &classification),
              1);
    ASSERT_NE(loops, nullptr);
    EXPECT_EQ(loops->flags, r.kind) << r.points.size();
    EXPECT_EQ(points_of(loops), r.points) << "the trimming loop keeps its points";
    EXPECT_EQ(inverted, r.inverted);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(rect[1], 10);
    EXPECT_EQ(rect[3], r.points == kSpikeOut ? 20 : 10);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->next, nullptr);
    EXPECT_EQ(points_of(working), r.working);
    EXPECT_EQ((working->flags & kLoopBorrowed) != 0, r.borrowed);
    if (r.borrowed) {
      EXPECT_EQ(working->first, loops->first);
    }
    ASSERT_NE(classification, nullptr);
    EXPECT_EQ(classification->flags & (kLoopOuter | kLoopHole), r.kind & (kLoopOuter | kLoopHole));
    ks_fa_free_loops(working);
    ks_fa_free_loops(classification);
    ks_fa_free_loops(loops);
  }
}

TEST(FacetPreprocess, NoLoopsOrNothingToClassify) {
  TrimKernel k;
  KtSegmentLoop *none = nullptr, *working = nullptr, *classification = nullptr;
  KtInt32 status = -1, inverted = -1;
  EXPECT_EQ(KsPreprocessLoops(&none, nullptr, nullptr, 1, 0, &status, &inverted, nullptr, &working, &classification),
            0);
  // A degenerate loop alone: nothing classifiable; strict callers are refused.
  for (KtBoolean strict : {0, 1}) {
    KtSegmentLoop *loops = make_loop({{0, 0}, {1, 0}}, kLoopRing | kLoopUnknown);
    KtDouble rect[4] = {0, 1, 0, 1};
    EXPECT_EQ(KsPreprocessLoops(&loops, nullptr, rect, 1, strict, &status, &inverted, nullptr, &working,
                                &classification),
              strict ? 0 : 1);
    EXPECT_EQ(inverted, 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(classification, nullptr);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(working->flags & ~kKindKeeps, kHoleKind & ~kKindKeeps) << "a degenerate working loop is a hole";
    ks_fa_free_loops(working);
    ks_fa_free_loops(loops);
  }
}

// With the segment pools exhausted the copies come from the faceting call's reserve:
// the loop is still classified and cleaned, the call is marked failed for lack of
// memory, and nothing of the reserve is handed to the pools on the way.
TEST(FacetPreprocess, CopiesUnderAShortageComeFromTheReserveAndFailTheCall) {
  TrimKernel k;
  KtSegmentLoop *loops = make_loop(kSpikeOut, kLoopRing | kLoopUnknown);
  KtDouble rect[4] = {1, 0, 1, 0};
  KtInt32 status = -1, inverted = -1;
  KtSegmentLoop *working = nullptr, *classification = nullptr;
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  {
    ki::fault::Scope dry(ki::fault::Site::free_list, 1, true);
    ASSERT_EQ(KsPreprocessLoops(&loops, nullptr, rect, 1, 0, &status, &inverted, nullptr, &working, &classification),
              1);
  }
  EXPECT_EQ(loops->flags, kLoopOuter | kLoopRing | kLoopFolded);
  EXPECT_EQ(status, 1);
  ASSERT_NE(working, nullptr);
  EXPECT_EQ(points_of(working), kCleaned);
  EXPECT_TRUE(ks_fa_mem_allocated(working));
  ASSERT_NE(classification, nullptr);
  EXPECT_TRUE(ks_fa_mem_allocated(classification->first));
  EXPECT_TRUE(call.failed);
  ks_fa_free_loops(working);
  ks_fa_free_loops(classification);
  ks_fa_free_loops(loops);
  // The pools serve their own records again, never a piece of the reserve.
  KtSegment *n = KiSegmentCreate(0, 0, nullptr, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_FALSE(ks_fa_mem_allocated(n));
  KiSegmentDestroy(n, nullptr);
  ks_fa_memory_end(&call);
}

}  // namespace
