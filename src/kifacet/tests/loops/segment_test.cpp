// Loops of parameter points: the builder's repeats, reversal and single points, the
// counts and bounds, the joining of open chains, the bridging of holes, and records
// served from the faceting call's reserve when the pools fail.

#include <random>
#include <string>

#include "fa_segment_test.h"
#include "ki_fault.hpp"

namespace {

using namespace segtest;
using ki::fault::Scope;
using ki::fault::Site;

// gtest builds a new fixture object for each test, so every test starts its own Kernel. The ASSERT
// in SetUp is fatal: if the kernel did not start, the test body is skipped.
struct Segments : ::testing::Test {
  Kernel k;
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
};

enum Add { kAdd, kNew };

// One run of the builder. The flags passed to KsEndSegments and those of the finished loop are
// kept apart because they can differ: a loop that comes down to one point gets 0x100 whether 0x81
// or 0x20 was asked for.
struct BuildCase {
  const char *name;
  std::vector<Point> points;
  Add add;
  bool reversed;
  KtNat32 flags;
  std::vector<int> order; /* indices into points */
  KtNat32 loop_flags;
  bool ring;
};

// With 0x81 a last point equal to the first is dropped and the loop closes on itself, so five
// points give four segments; with 0x20 the same five points all stay. Equal neighbours collapse in
// either case. Reversal depends on the kind too: a ring 0, 1, 2, 3 becomes 0, 3, 2, 1, while a
// chain becomes 3, 2, 1, 0.
TEST_F(Segments, TheBuilderDropsRepeatsAndOrdersTheLoop) {
  const std::vector<Point> sq = square(0, 0, 1);
  const std::vector<Point> closed = {sq[0], sq[1], sq[2], sq[3], sq[0]};
  const BuildCase cases[] = {
      {"first point again closes a ring", closed, kAdd, false, 0x81, {0, 1, 2, 3}, 0x81, true},
      {"first point again with new segments", closed, kNew, false, 0x81, {0, 1, 2, 3}, 0x81, true},
      {"an open chain keeps its closing point", closed, kNew, false, 0x20, {0, 1, 2, 3, 4}, 0x20, false},
      {"one point", {{0.5, 0.5}}, kAdd, false, 0x81, {0}, 0x100, false},
      {"one point repeated", {{0.5, 0.5}, {0.5, 0.5}}, kNew, false, 0x20, {0}, 0x100, false},
      {"a point and its repeat that closes", {{0.5, 0.5}, {0.7, 0.5}, {0.5, 0.5}}, kNew, false, 0x81, {0, 1},
       0x81, true},
      {"reversed ring keeps its first point", sq, kAdd, true, 0x81, {0, 3, 2, 1}, 0x81, true},
      {"reversed chain runs backwards", sq, kAdd, true, 0x20, {3, 2, 1, 0}, 0x20, false},
      {"repeated points in a row count once", {sq[0], sq[1], sq[1], sq[2]}, kNew, false, 0x20, {0, 1, 3}, 0x20,
       false},
  };
  for (const BuildCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KsBeginSegments(), 0u);
    // Reversal is asked for after the begin and before the first point.
    if (c.reversed) KsReverseSegments();
    for (const Point &p : c.points) {
      const KtDouble x[2] = {p.u, p.v};
      ASSERT_NE(c.add == kAdd ? KsAddSegment(x, nullptr) : KsNewSegment(x, nullptr), nullptr);
    }
    KtSegmentLoop *loop = KsEndSegments(c.flags, nullptr);
    ASSERT_NE(loop, nullptr);
    std::vector<Point> expected;
    for (int i : c.order) expected.push_back(c.points[i]);
    EXPECT_EQ(points_of(loop), expected);
    EXPECT_EQ(loop->flags, c.loop_flags);
    EXPECT_EQ(is_ring(loop), c.ring);
    if (!c.ring) {
      EXPECT_EQ(loop->last->next, nullptr);
    }
    free_list(loop);
  }
}

// The refused second begin must leave the first one open, since the numbered segments below are
// added to it without another begin.
TEST_F(Segments, TheBuilderRefusesANestedBeginAndKeepsSlotsApart) {
  ASSERT_EQ(KsBeginSegments(), 0u);
  EXPECT_EQ(KsBeginSegments(), fa::kSegmentsBusy);
  // Numbered slots may be filled in any order; a taken slot is refused.
  const KtDouble a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {1, 1};
  ASSERT_NE(KsAddNumberedSegment(c, nullptr, 2), nullptr);
  ASSERT_NE(KsAddNumberedSegment(a, nullptr, 0), nullptr);
  // The refusal must also leave the slot's content alone: had b replaced c in slot 2, the loop
  // would end in (1, 0) instead of (1, 1).
  EXPECT_EQ(KsAddNumberedSegment(b, nullptr, 2), nullptr);
  ASSERT_NE(KsAddNumberedSegment(b, nullptr, 1), nullptr);
  KtSegmentLoop *loop = KsEndSegments(0x81, nullptr);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(points_of(loop), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}}));
  free_list(loop);

  // A slot left empty loses the loop but nothing else.
  KtSegmentLoop *keep = loop_of({{5, 5}}, 0x100);
  ASSERT_EQ(KsBeginSegments(), 0u);
  ASSERT_NE(KsAddNumberedSegment(a, nullptr, 0), nullptr);
  ASSERT_NE(KsAddNumberedSegment(c, nullptr, 300), nullptr);
  // Slots 1 to 299 were never filled, so no loop is made and the list passed in comes back
  // unchanged. Otherwise the new loop would have been put in front of it.
  EXPECT_EQ(KsEndSegments(0x81, keep), keep);
  // The lost loop gives back the segments of every slot it used, so a later loop
  // may number them again.
  ASSERT_EQ(KsBeginSegments(), 0u);
  ASSERT_NE(KsAddNumberedSegment(a, nullptr, 0), nullptr);
  ASSERT_NE(KsAddNumberedSegment(c, nullptr, 5), nullptr);
  EXPECT_EQ(KsEndSegments(0x81, keep), keep);
  ASSERT_EQ(KsBeginSegments(), 0u);
  // Slot 5 was filled in the loop just lost; if its segment were still there, this add would be
  // refused as taken. The loop is lost in turn, because slots 0 to 4 are empty.
  ASSERT_NE(KsAddNumberedSegment(b, nullptr, 5), nullptr);
  EXPECT_EQ(KsEndSegments(0x81, keep), keep);
  // After the array grew, the next loop starts clean.
  ASSERT_EQ(KsBeginSegments(), 0u);
  ASSERT_NE(KsAddSegment(b, nullptr), nullptr);
  KtSegmentLoop *one = KsEndSegments(0x20, nullptr);
  ASSERT_NE(one, nullptr);
  // Exactly one point: nothing left over from slots 0, 5 or 300 may turn up in a later loop.
  EXPECT_EQ(points_of(one), (std::vector<Point>{{1, 0}}));
  free_list(one);
  free_list(keep);
}

// Three points make two segments as a chain but three as a ring, whose last point also leads back
// to the first.
TEST_F(Segments, CountsAndBoundsOfLoops) {
  KtSegmentLoop *chain = loop_of({{0, 0}, {1, 0}, {1, 2}}, 0x20);
  KtSegmentLoop *ring = loop_of({{0, 0}, {1, 0}, {1, 2}}, 0x81);
  EXPECT_EQ(KsSegmentCount(chain), 2);
  EXPECT_EQ(KsSegmentCount(ring), 3);
  EXPECT_EQ(KsSegmentCount(nullptr), 0);

  // The box is laid out as u low, u high, v low, v high. With no loops it is written as {1, 0, 1,
  // 0}, low above high, which marks it empty; the sevens show that it really is overwritten.
  KtDouble box[4] = {7, 7, 7, 7};
  KsGetSegmentLoopBound2d(nullptr, box);
  EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{1, 0, 1, 0}));
  // The bound follows the list: the ring alone spans 0 to 1 by 0 to 2, and the single point at u =
  // -3 moves only the lower u.
  ring->next = loop_of({{-3, 0.5}}, 0x100);
  KsGetSegmentLoopBound2d(ring, box);
  EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{-3, 1, 0, 2}));

  EXPECT_EQ(KsSegmentLoopCount(ring), 2);
  EXPECT_FALSE(KsClosedSegmentLoops(ring));
  EXPECT_TRUE(KsClosedSegmentLoops(nullptr));
  // The loops with the flag are unlinked into a list of their own, so both lists have to be freed.
  // The address of the head is passed because the head itself may be taken out.
  KtSegmentLoop *points = KsExtractSegmentLoops(&ring, 0x100);
  ASSERT_NE(points, nullptr);
  EXPECT_EQ(points->flags, 0x100u);
  EXPECT_EQ(KsSegmentLoopCount(ring), 1);
  EXPECT_TRUE(KsClosedSegmentLoops(ring));
  free_list(points);
  free_list(ring);
  free_list(chain);
}

// The angle is the signed turn about the middle point from the first to the third,
// counter-clockwise positive: from (1, 0) to (0, 1) is +pi/2, and swapping the ends flips the
// sign. A straight angle comes out as +pi, not -pi. The concave test holds for the positive turn
// and fails for the negative one.
TEST_F(Segments, AnglesTurnsAndScaling) {
  KtSegment p{1, 0, nullptr, nullptr}, q{0, 0, nullptr, nullptr}, r{0, 1, nullptr, nullptr},
      back{-1, 0, nullptr, nullptr};
  EXPECT_NEAR(KsAngleBetweenSegments(&p, &q, &r), M_PI / 2, 1e-15);
  EXPECT_NEAR(KsAngleBetweenSegments(&r, &q, &p), -M_PI / 2, 1e-15);
  EXPECT_DOUBLE_EQ(KsAngleBetweenSegments(&p, &q, &back), M_PI);
  EXPECT_TRUE(KsConcaveSegments(&p, &q, &r));
  EXPECT_FALSE(KsConcaveSegments(&r, &q, &p));

  KtSegmentLoop *loop = loop_of({{1, 2}, {3, 4}}, 0x20);
  KsSegmentLoopScaleSegments(loop, 2, 1);
  EXPECT_EQ(points_of(loop), (std::vector<Point>{{2, 2}, {6, 4}}));
  KsSegmentLoopScaleSegments(loop, 0, 0.5);  // a factor of 0 is not applied
  EXPECT_EQ(points_of(loop), (std::vector<Point>{{2, 1}, {6, 2}}));
  free_list(loop);
}

// Without kCopyLoops or kCopySegments there is no copy at all. With kCopyLoops alone only the loop
// record is new and its segments belong to the source, so the source must outlive it. Adding
// kCopySegments gives an independent loop, even from a borrowed one, but the data pointers are
// carried over as they are.
TEST_F(Segments, CopiesOwnOrShareTheirSegments) {
  int data = 0;
  KtSegmentLoop *ring = loop_of(square(0, 0, 1), 0x81, nullptr, {&data, &data, &data, &data});
  EXPECT_EQ(KsCopySegmentLoop(ring, 0, nullptr), nullptr);

  KtSegmentLoop *shared = KsCopySegmentLoop(ring, fa::kCopyLoops, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->first, ring->first);
  EXPECT_TRUE(shared->flags & fa::kLoopBorrowed);

  KtSegmentLoop *own = KsCopySegmentLoop(shared, fa::kCopyLoops | fa::kCopySegments, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->first, ring->first);
  EXPECT_FALSE(own->flags & fa::kLoopBorrowed);
  EXPECT_TRUE(is_ring(own));
  EXPECT_EQ(points_of(own), square(0, 0, 1));
  EXPECT_EQ(own->first->data, &data);
  free_list(shared);  // borrowed: the ring's segments stay
  EXPECT_EQ(points_of(ring), square(0, 0, 1));
  free_list(own);
  free_list(ring);
}

// Total number of segments of the loops of a list.
int segments_in(const KtSegmentLoop *list) {
  int n = 0;
  for (; list; list = list->next) n += static_cast<int>(points_of(list).size());
  return n;
}

// A bridge is walked out and back, so both of its end points appear twice: 4 + 4 segments become
// 10. Where the two loops have a vertex with the same data they are spliced there, and the count
// stays 8.
TEST_F(Segments, HolesAreBridgedIntoTheirOuterLoop) {
  int shared = 0;
  struct Case {
    const char *name;
    bool share;
    int extra;
  } cases[] = {{"bridge copies", false, 2}, {"shared vertex", true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<void *> outer_data(4, nullptr), hole_data(4, nullptr);
    // The nearest pair is the outer corner (0, 0) and the hole's first corner.
    // With shared data the hole touches the outer loop at (0, 0).
    if (c.share) outer_data[0] = hole_data[0] = &shared;
    const double at = c.share ? 0 : 1;
    KtSegmentLoop *hole = loop_of(square(at, at, 1, true), 0x91, nullptr, hole_data);
    KtSegmentLoop *list = loop_of(square(0, 0, 4), 0x89, hole, outer_data);
    // Counted before the call, because joining takes the list over; afterwards only the joined
    // loop is used and freed.
    const int before = segments_in(list);
    KtSegmentLoop *joined = KsConnectClosedSegmentLoops(list);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->next, nullptr);
    EXPECT_TRUE(is_ring(joined));
    const std::vector<Point> ring = points_of(joined);
    EXPECT_EQ(static_cast<int>(ring.size()), before + c.extra);
    // The outer area less the hole's: the bridge adds none.
    EXPECT_DOUBLE_EQ(twice_area(ring), 2 * (16.0 - 1.0));
    free_list(joined);
  }
}

// A lone hole comes back as the same record with its points untouched, so it is still the test's
// to free. For two holes the count is 4 + 4 and two more for the bridge, 10 points.
TEST_F(Segments, HolesWithoutAnOuterLoopAreLeftAsTheyAre) {
  KtSegmentLoop *one = loop_of(square(1, 1, 1, true), 0x91);
  const std::vector<Point> before = points_of(one);
  EXPECT_EQ(KsConnectClosedSegmentLoops(one), one);
  EXPECT_EQ(points_of(one), before);
  EXPECT_EQ(KsConnectClosedSegmentLoops(nullptr), nullptr);

  // Two holes: the first is bridged into the second, which then stays alone.
  KtSegmentLoop *two = loop_of(square(0, 0, 1, true), 0x91, loop_of(square(3, 0, 1, true), 0x91));
  KtSegmentLoop *left = KsConnectClosedSegmentLoops(two);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->next, nullptr);
  EXPECT_EQ(points_of(left).size(), 10u);
  free_list(left);
  free_list(one);
}

// The grid that finds the bridges of many holes must choose the pairs the plain
// search chooses, ties included: squares on a lattice tie everywhere, jittered
// circles nowhere.
TEST_F(Segments, HolesBridgeThroughTheGridAsThroughThePlainSearch) {
  // Joining uses up its list, so each search needs a plate of its own. The generator is seeded
  // inside the lambda, which makes two calls with the same arguments build identical plates of 36
  // holes and one outer square.
  auto plate = [](bool lattice, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.1, 0.1);
    std::uniform_int_distribution<int> sides(3, 12);
    KtSegmentLoop *list = nullptr;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        std::vector<Point> hole;
        if (lattice) {
          hole = square(i + 0.25, j + 0.25, 0.5, true);
        } else {
          const int n = sides(random);
          const double cu = i + 0.5 + jitter(random), cv = j + 0.5 + jitter(random);
          // The negative angle runs the hole clockwise, against the outer loop. A radius of 0.3
          // and a centre shifted by at most 0.1 reach 0.4 from the middle of a unit cell, so
          // neighbouring holes cannot touch.
          for (int k = 0; k < n; ++k)
            hole.push_back({cu + 0.3 * std::cos(-2 * M_PI * k / n), cv + 0.3 * std::sin(-2 * M_PI * k / n)});
        }
        list = loop_of(hole, 0x91, list);
      }
    return loop_of(square(0, 0, 6), 0x89, list);
  };
  FaSegments &b = KsFacetGetContext()->segments;
  for (bool lattice : {true, false})
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE(std::string(lattice ? "lattice " : "jittered ") + std::to_string(seed));
      // grid_from is the threshold for using the grid: the largest value keeps these 36 holes on
      // the plain search, and 0 below sends them through the grid.
      b.grid_from = 0xFFFFFFFFu;
      KtSegmentLoop *plain = KsConnectClosedSegmentLoops(plate(lattice, seed));
      b.grid_from = 0;
      KtSegmentLoop *grid = KsConnectClosedSegmentLoops(plate(lattice, seed));
      ASSERT_EQ(KsSegmentLoopCount(plain), 1);
      ASSERT_EQ(KsSegmentLoopCount(grid), 1);
      // Whole point sequences are compared, so the bridges must agree in their order and end
      // points, not just in the area they leave.
      EXPECT_EQ(points_of(grid), points_of(plain));
      free_list(plain);
      free_list(grid);
    }
  // The threshold belongs to the faceting context rather than to a plate, so the usual value is
  // put back.
  b.grid_from = fa::kGridFrom;
}

// A joined pair keeps its common point once, so two chains of two points give three. A chain whose
// end meets its own start turns from 0x20 into a 0x81 ring and loses the repeated closing point. A
// branch that is not chosen stays in the list as its own chain.
TEST_F(Segments, OpenChainsMeetingEndToStartAreJoined) {
  struct Case {
    const char *name;
    std::vector<std::vector<Point>> chains;
    std::vector<std::vector<Point>> expected;
    std::vector<KtNat32> flags;
  } cases[] = {
      {"end to start", {{{0, 0}, {1, 0}}, {{1, 0}, {2, 1}}}, {{{0, 0}, {1, 0}, {2, 1}}}, {0x20}},
      {"found before the chain", {{{1, 0}, {2, 1}}, {{0, 0}, {1, 0}}}, {{{0, 0}, {1, 0}, {2, 1}}}, {0x20}},
      {"a chain that comes back closes", {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}, {0, 0}}},
       {{{1, 0}, {1, 1}, {0, 0}}}, {0x81}},
      // From (1, 0) arriving along +u: the branch to (1, 1) turns left, to (1, -1) right.
      {"the leftmost branch wins", {{{0, 0}, {1, 0}}, {{1, 0}, {1, -1}}, {{1, 0}, {1, 1}}},
       {{{0, 0}, {1, 0}, {1, 1}}, {{1, 0}, {1, -1}}}, {0x20, 0x20}},
      {"apart chains stay", {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}}, {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}},
       {0x20, 0x20}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtSegmentLoop *list = nullptr;
    // loop_of puts each new loop in front of the list, so walking the chains backwards leaves them
    // in the order of the table.
    for (auto it = c.chains.rbegin(); it != c.chains.rend(); ++it) list = loop_of(*it, 0x20, list);
    ASSERT_EQ(KsLinkOpenSegmentLoops(&list, nullptr), 0u);
    // Fatal on purpose: with more loops than expected, the walk below would index past the end of
    // expected and flags.
    ASSERT_EQ(KsSegmentLoopCount(list), static_cast<KtInt32>(c.expected.size()));
    std::size_t i = 0;
    for (KtSegmentLoop *l = list; l; l = l->next, ++i) {
      EXPECT_EQ(points_of(l), c.expected[i]);
      EXPECT_EQ(l->flags, c.flags[i]);
      EXPECT_EQ(is_ring(l), (c.flags[i] & 0x1) != 0);
    }
    free_list(list);
  }
}

// While the scope lives the free lists fail, and both the loop record and its segments must come
// from the reserve opened by ks_fa_memory_begin. The loop is complete and usable, yet the shortage
// is not hidden: ending the call returns an error.
TEST_F(Segments, RecordsComeFromTheReserveWhenThePoolsFail) {
  FaMemoryCall call{};
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "segments"), 0u);
  {
    Scope fail(Site::free_list, 1, true);
    KtSegmentLoop *loop = loop_of(square(0, 0, 1), 0x81);
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(ks_fa_mem_allocated(loop));
    EXPECT_TRUE(ks_fa_mem_allocated(loop->first));
    EXPECT_EQ(points_of(loop), square(0, 0, 1));
    free_list(loop);  // reserve records stay where they are
  }
  EXPECT_NE(ks_fa_memory_end(&call), 0u);
}

TEST_F(Segments, DestroyingALoopFreesItsVertexDataOnce) {
  // Static so that the lambda needs no capture and still converts to a plain function pointer;
  // reset on the next line because the value outlives one run of the test.
  static int destroyed;
  destroyed = 0;
  auto destroy = [](void *) -> KtStatus {
    ++destroyed;
    return 0;
  };
  int a = 0, b = 0;
  // Two segments share &a and the degenerate loop behind them holds &b. The callback runs once for
  // each segment, not once for each distinct pointer: one call when the degenerate loop goes, then
  // two for the chain, 3 in all.
  KtSegmentLoop *list = loop_of({{0, 0}, {1, 0}}, 0x20, loop_of({{2, 2}}, 0x200 | 0x100, nullptr, {&b}), {&a, &a});
  EXPECT_TRUE(KsDeleteDegenerateSegmentLoops(&list, destroy));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(KsSegmentLoopCount(list), 1);
  // Nothing degenerate is left, so the second pass reports false and must not call destroy.
  EXPECT_FALSE(KsDeleteDegenerateSegmentLoops(&list, destroy));
  KsDeallocateSegmentLoop(&list, 1, destroy);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
