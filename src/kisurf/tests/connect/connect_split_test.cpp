// The connect properties of a primitive's face edges and loops: a ring's box and
// length written back, loop boxes compared, and a face edge split with its ring.

#include "connect_test.h"
#include "expand_test.h"
#include "ki_fault.hpp"

#include <set>

namespace {

using namespace sftest;
using Ts = std::vector<double>;

struct ConnectSplit : Expand {
  void SetUp() override {
    start();
    p = surface();
    for (int i = 0; i < 2; ++i) {
      KtSfFaceLoop *l = square_loop(seg, 2.0 * i, 0, &edges);
      ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
      loops.push_back(l);
    }
    const KtNat32 codes[] = {257, 258, 260, 513};
    ASSERT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(4, codes)), 0u);
    ks_sf_connect_offsets(p, 0);
    ks_sf_connect_offsets(p, 1);
  }
  void hold(KtSfFaceEdge *e, KtConnectPoint *r) {
    if (!e->props) {
      ASSERT_EQ(KiSurfObjCreate(p, e, &e->props, 257, nullptr), 0u);
    }
    ASSERT_NE(ks_sf_edge_ring(e, 1), nullptr);
    *ks_sf_edge_ring(e, 1) = r;
    reset_feptsprops(e, r, 1);
  }
  KtConnectPoint *ring(KtSfFaceEdge *e) { return *ks_sf_edge_ring(e, 1); }
  double length(KtSfFaceEdge *e) { return *ks_sf_edge_length(e, 1); }
  KtPrim *p = nullptr;
  std::vector<KtSfFaceEdge *> edges;
  std::vector<KtSfFaceLoop *> loops;
};

TEST_F(ConnectSplit, TheRingsBoxAndLengthAreWrittenIntoTheBlock) {
  KtSfFaceEdge *e = edges[0];
  EXPECT_EQ(length(e), -1);
  KtConnectPoint *r = ring_of({{0, 0, 0}, {3, 0, 0}, {3, 4, 0}, {3, 4, -2}});
  *ks_sf_edge_ring(e, 1) = r;
  EXPECT_EQ(reset_feptsprops(e, r, 1), 4u);
  EXPECT_EQ(length(e), 9);
  const KtFloat want[6] = {0, 3, 0, 4, -2, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(ks_sf_edge_box(e, 1)[k], want[k]) << k;
  // Without points only the length is written.
  EXPECT_EQ(reset_feptsprops(e, nullptr, 1), 0u);
  EXPECT_EQ(length(e), 0);
  EXPECT_EQ(ks_sf_edge_box(e, 1)[3], 4);
  // Without the property in the contents there is nothing to write to.
  ks_sf_connect_offsets(nullptr, 1);
  EXPECT_EQ(ks_sf_edge_ring(e, 1), nullptr);
  EXPECT_EQ(reset_feptsprops(e, r, 1), 4u);
  ks_sf_ring_free(r);
}

TEST_F(ConnectSplit, LoopBoxesOverlapOnAllThreeAxes) {
  KtFloat *a = ks_sf_loop_box(loops[0], 0), *b = ks_sf_loop_box(loops[1], 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const KtFloat box_a[6] = {0, 1, 0, 1, 0, 1};
  std::copy(box_a, box_a + 6, a);
  const struct {
    KtFloat b[6];
    KtInt32 overlap;
  } rows[] = {{{1, 2, 0, 1, 0, 1}, 1}, {{0.2f, 0.3f, 0.2f, 0.3f, -5, 5}, 1}, {{0, 1, 0, 1, 1.5f, 2}, 0}, {{-3, -1, 0, 1, 0, 1}, 0}};
  for (const auto &r : rows) {
    std::copy(r.b, r.b + 6, b);
    EXPECT_EQ(sf_face_loops_overlap(loops[0], loops[1]), r.overlap) << r.b[0] << " " << r.b[4];
  }
  EXPECT_EQ(sf_face_loops_overlap(loops[0], nullptr), 0);
}

TEST_F(ConnectSplit, ARingOfThreeSplitInTheMiddleLeavesNoRings) {
  KtSfFaceEdge *e = edges[0], *piece = nullptr;
  hold(e, ring_at({0, 0.5, 1}));
  EXPECT_EQ(sf_sard(p, &e, 0.5, 1, nullptr, &piece), 0u);
  ASSERT_NE(piece, nullptr);
  EXPECT_NE(e, edges[0]);  // the first piece takes the place of the whole edge
  for (KtSfFaceEdge *f : {edges[0], e, piece}) {
    EXPECT_EQ(ring(f), nullptr);
    EXPECT_EQ(length(f), -1);
  }
  EXPECT_EQ(e->start, 0);
  EXPECT_EQ(piece->start, 0.5);
}

TEST_F(ConnectSplit, TheRingIsCutWhereTheEdgeIs) {
  const struct {
    double t;
    Ts before, after;
  } rows[] = {
      {0.5, {0, 0.1, 0.2, 0.3, 0.5}, {0.5, 0.6, 0.7, 0.8, 1}},  // at a sample: nothing inserted
      {0.45, {0, 0.1, 0.2, 0.3, 0.45}, {0.45, 0.5, 0.6, 0.7, 0.8, 1}},
  };
  for (const auto &r : rows) {
    KtSfFaceEdge *e = edges[4 + (&r - rows)], *piece = nullptr, *whole = e;
    hold(e, ring_at({0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 1}));
    EXPECT_EQ(sf_sard(p, &e, r.t, 1, nullptr, &piece), 0u) << r.t;
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(params_of(ring(e)), r.before) << r.t;
    EXPECT_EQ(params_of(ring(piece)), r.after) << r.t;
    EXPECT_EQ(ring(whole), nullptr);
    EXPECT_EQ(length(whole), -1);
    // Lengths and boxes of the pieces come from their own samples.
    EXPECT_GT(length(e), 0);
    EXPECT_EQ(ks_sf_edge_box(piece, 1)[1], KtFloat(1));
    EXPECT_EQ(ks_sf_edge_box(e, 1)[0], KtFloat(0));
  }
}

TEST_F(ConnectSplit, ASecondCutSplitsAPieceAndItsRing) {
  KtSfFaceEdge *e = edges[0], *piece = nullptr;
  hold(e, ring_at({0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 0.9, 1}));
  ASSERT_EQ(sf_sard(p, &e, 0.5, 1, nullptr, &piece), 0u);
  KtSfFaceEdge *first = e, *tail = nullptr;
  // A piece is split in place: it keeps its samples up to the cut.
  ASSERT_EQ(sf_sard(p, &piece, 0.8, 1, nullptr, &tail), 0u);
  EXPECT_EQ(params_of(ring(piece)), (Ts{0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(ring(tail), nullptr);  // 0.8, 0.9, 1: too few to keep
  EXPECT_EQ(length(tail), -1);
  EXPECT_NEAR(length(piece), 0.3, 1e-12);
  EXPECT_EQ(e, first);
  // Through slot 0 the ring is left alone and only the length asks for a new one.
  KtSfFaceEdge *rest = nullptr;
  ASSERT_EQ(sf_sard(p, &e, 0.2, 0, nullptr, &rest), 0u);
  EXPECT_EQ(params_of(ring(e)), (Ts{0, 0.1, 0.2, 0.3, 0.5}));
  EXPECT_EQ(length(e), -1);
  EXPECT_EQ(ring(rest), nullptr);
}

TEST_F(ConnectSplit, NoPointLeftEndsTheCutWithTheEdgeSplit) {
  // The free-list calls of a whole cut: the split's records, the sample at 0.45, the copy.
  KtSfFaceEdge *e = edges[4], *piece = nullptr;
  hold(e, ring_at({0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 1}));
  ki::fault::arm(ki::fault::Site::free_list, 1u << 30);
  ASSERT_EQ(sf_sard(p, &e, 0.45, 1, nullptr, &piece), 0u);
  const std::uint64_t calls = ki::fault::calls(ki::fault::Site::free_list);
  ki::fault::disarm(ki::fault::Site::free_list);
  ASSERT_GE(calls, 2u);
  // Each of those failing in turn: an error, and no sample lost or linked twice.
  for (std::uint64_t n = 1; n <= calls; ++n) {
    std::vector<KtSfFaceEdge *> more;
    KtSfFaceLoop *l = square_loop(seg, 4.0 + 2 * n, 0, &more);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    KtSfFaceEdge *f = more[0], *after = nullptr, *whole = f;
    hold(f, ring_at({0, 0.1, 0.2, 0.3, 0.5, 0.6, 0.7, 0.8, 1}));
    ki::fault::arm(ki::fault::Site::free_list, n);
    const KtStatus st = sf_sard(p, &f, 0.45, 1, nullptr, &after);
    ki::fault::disarm(ki::fault::Site::free_list);
    EXPECT_NE(st, 0u) << n;
    // Every ring left is whole and belongs to one edge, and an edge without one asks to
    // be sampled again.
    std::set<KtConnectPoint *> seen;
    for (KtSfFaceEdge *g : std::set<KtSfFaceEdge *>{whole, f, after}) {
      if (!g || !ks_sf_edge_ring(g, 1)) continue;
      if (!ring(g)) {
        EXPECT_EQ(length(g), -1) << n;
        continue;
      }
      for (KtConnectPoint *q : points_of(ring(g))) EXPECT_TRUE(seen.insert(q).second) << n;
    }
  }
}

}  // namespace
