// The connect step: a primitive's face edges sampled with their loops' boxes, and one
// face edge tried against another end to end, linked at once or recorded.

#include <array>
#include <cstring>

#include "connect_test.h"
#include "expand_test.h"

namespace {

using namespace sftest;
using Seg = std::array<double, 4>;  // (u0, v0) to (u1, v1); on the flat square the world is (u, v, 0)

struct ConnectStep : Expand {
  void SetUp() override { start(); }
  // A primitive with one loop per list of segments, carrying the connect properties.
  KtPrim *with_loops(std::initializer_list<std::vector<Seg>> loops) {
    KtPrim *p = surface();
    edges.clear();
    for (const auto &segs : loops) {
      KtSfFaceLoop *l = nullptr;
      for (const Seg &s : segs) {
        KtSfFaceEdge *f = segment_edge(seg, s[0], s[1], s[2], s[3]);
        KiFaceLoopAddFaceEdge(&l, f);
        edges.push_back(f);
      }
      EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    }
    // The curves evaluate on the primitive's surface.
    KtSurfaceObject *surface = KiPrimitiveGetSurface(p);
    for (KtSfFaceEdge *e : edges) KsSurfCurveUpdate(ks_sf_surf_curve(e->curve), surface);
    const KtNat32 codes[] = {257, 258, 260, 513};
    EXPECT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(4, codes)), 0u);
    EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p), nullptr, 0), 0u);
    ks_sf_connect_offsets(p, 1);
    return p;
  }
  static KtSfFaceLoop *first_loop(KtPrim *p) { return face_of(p)->f.first; }
  // One step as the candidate search makes it: the source's pieces and counts start empty.
  KtStatus connect(KtPrim *p, KtSfFaceEdge *a, KtSfFaceEdge *b, KtInt32 &result, KtBoolean link_now = 1) {
    SfConnectWork *w = ks_sf_connect();
    w->source_first = nullptr;
    w->cut_count = w->joined_count = 0;
    split = -1;
    made = reinterpret_cast<KtSfFaceEdge *>(1);
    return KsFaceEdgeConnect(p, a, *ks_sf_edge_ring(a, 0), ks_sf_edge_box(a, 0), nullptr, *ks_sf_edge_length(a, 0), p,
                             b, nullptr, &split, &made, &result, link_now);
  }
  KtInt32 split = 0;
  KtSfFaceEdge *made = nullptr;
  std::vector<KtSfFaceEdge *> edges;
};

TEST_F(ConnectStep, PreparingSamplesTheEdgesAndBoxesTheirLoops) {
  KtPrim *p = with_loops({{{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}}, {{3, 0, 4, 0}}});
  for (KtSfFaceEdge *e : edges) {
    EXPECT_NEAR(*ks_sf_edge_length(e, 0), 1, 1e-3);
    EXPECT_GE(points_of(*ks_sf_edge_ring(e, 0)).size(), 5u);
  }
  // Each loop's box holds its own edges' boxes.
  const KtFloat *box = ks_sf_loop_box(edges[0]->loop == &first_loop(p)->h ? first_loop(p) : first_loop(p)->next, 0);
  const KtFloat *other = ks_sf_loop_box(edges[0]->loop == &first_loop(p)->h ? first_loop(p)->next : first_loop(p), 0);
  const KtFloat want[6] = {-0.1f, 1.1f, -0.1f, 1.1f, -0.1f, 0.1f}, want_other[6] = {2.9f, 4.1f, -0.1f, 0.1f, -0.1f, 0.1f};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(box[k], want[k], 1e-6) << k;
    EXPECT_NEAR(other[k], want_other[k], 1e-6) << k;
  }
  // A second preparation keeps the rings it made.
  KtConnectPoint *kept = *ks_sf_edge_ring(edges[0], 0);
  EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p), nullptr, 0), 0u);
  EXPECT_EQ(*ks_sf_edge_ring(edges[0], 0), kept);
  EXPECT_EQ(KsPrimitiveSetConnectData(p, nullptr, nullptr, 0), 0u);
}

TEST_F(ConnectStep, EdgesThatMatchEndToEndAreLinkedTheWayTheyRun) {
  const struct {
    Seg a, b;
    KtInt32 result;
    bool reversed;
    const char *why;
  } rows[] = {
      {{1, 0, 1, 1}, {1, 1, 1, 0}, 2, true, "opposite directions"},
      {{1, 0, 1, 1}, {1, 0, 1, 1}, 2, false, "the same direction"},
      {{1, 0, 1, 1}, {1.5, 0, 1.5, 1}, 0, false, "boxes apart"},
      {{1, 0, 1, 1}, {1.005, 0, 1.005, 1}, 2, false, "within the tolerance"},
      {{1, 0, 1, 1}, {1.5, 0, 1.5, 0.5}, 0, false, "apart, and shorter"},
      {{0, 0, 0.005, 0}, {0.005, 0, 0, 0}, 2, true, "short: the chords run opposite ways"},
      {{0, 0, 0.005, 0}, {0, 0, 0.005, 0}, 2, false, "short: the chords run the same way"},
  };
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{r.a}, {r.b}});
    KtSfFaceEdge *a = edges[0], *b = edges[1];
    KtInt32 result = -1;
    EXPECT_EQ(connect(p, a, b, result), 0u) << r.why;
    EXPECT_EQ(result, r.result) << r.why;
    EXPECT_EQ(split, 0) << r.why;
    EXPECT_EQ(made, nullptr) << r.why;
    EXPECT_EQ(KsFaceEdgeIsCompanion(a, b) != 0, r.result == 2) << r.why;
    if (r.result == 2) {
      EXPECT_EQ(ks_sf_sense(a) != ks_sf_sense(b), r.reversed) << r.why;
    }
  }
}

TEST_F(ConnectStep, EdgesThatOverlapInPartAreCutAndJoinedThere) {
  // B runs along the first half of A: A is cut at the middle, B is linked whole.
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 0.5, 1, 0}}});
  KtSfFaceEdge *a = edges[0], *b = edges[1];
  KtInt32 result = -1;
  EXPECT_EQ(connect(p, a, b, result), 0u);
  EXPECT_EQ(result, 1);
  KtSfFaceEdge *first = ks_sf_first_piece(a);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_NEAR(first->next->start, 0.5, 1e-3);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(first, b));
  EXPECT_NE(ks_sf_sense(first), ks_sf_sense(b));
  EXPECT_EQ(ks_sf_connect()->cut_count, 1u);
  // Quality 2 or below tries end to end only.
  KtPrim *q = with_loops({{{1, 0, 1, 1}}, {{1, 0.5, 1, 0}}});
  KsSetSurfaceConnectQuality(2);
  EXPECT_EQ(connect(q, edges[0], edges[1], result), 0u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ks_sf_first_piece(edges[0]), nullptr);
  // Neither does an edge no longer than the minimum length.
  KsSetSurfaceConnectQuality(4);
  KsSetSurfaceConnectMinLength(0.6);
  EXPECT_EQ(connect(q, edges[0], edges[1], result), 0u);
  EXPECT_EQ(result, 0);
  KsSetSurfaceConnectMinLength(0.4);
  EXPECT_EQ(connect(q, edges[0], edges[1], result), 0u);
  EXPECT_EQ(result, 1);
}

TEST_F(ConnectStep, LengthsFarApartNeverMatchEndToEnd) {
  // The ends coincide, but the cached lengths differ by more than a tenth of 1 + their
  // sum (quality 2: no partial join to fall back on).
  KsSetSurfaceConnectQuality(2);
  const struct {
    double length_b;
    KtInt32 result;
  } rows[] = {{1.35, 0}, {1.3, 2}, {0.75, 2}, {0.7, 0}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}});
    *ks_sf_edge_length(edges[0], 0) = 1;
    EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p)->next, nullptr, 1), 0u);
    *ks_sf_edge_length(edges[1], 1) = r.length_b;
    KtInt32 result = -1;
    EXPECT_EQ(connect(p, edges[0], edges[1], result), 0u);
    EXPECT_EQ(result, r.result) << r.length_b;
  }
}

// A match whose Edge cannot be made is not linked, and the step says why.
TEST_F(ConnectStep, AMatchWithoutMemoryForItsEdgeIsReportedAndLeftApart) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}});
  KtInt32 result = -1;
  ki::fault::arm(ki::fault::Site::free_list, 1);
  const KtStatus s = connect(p, edges[0], edges[1], result);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(s, 0x40000006u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(edges[0]->link, nullptr);
  EXPECT_EQ(edges[1]->link, nullptr);
}

TEST_F(ConnectStep, WithoutLinkingAMatchIsRecordedAsACandidate) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{1, 0, 1, 1}}});
  SfConnectWork *w = ks_sf_connect();
  ASSERT_EQ(w->candidate_ring, nullptr);
  KtInt32 result = -1;
  EXPECT_EQ(connect(p, edges[0], edges[1], result, 0), 0u);
  EXPECT_EQ(connect(p, edges[0], edges[2], result, 0), 0u);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
  // The first record stays the head and the newest follows it.
  KtConnectCandidate *head = w->candidate_ring;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->face_edge, edges[1]);
  EXPECT_EQ(head->next->face_edge, edges[2]);
  EXPECT_EQ(head->next->next, head);
  EXPECT_EQ(head->prim, p);
  EXPECT_EQ(head->span, 1);
  EXPECT_EQ(head->tolerance, 0.01);
  for (KtConnectCandidate *c : {head->next, head}) KiFreeListDeallocate(w->candidates, c);
  w->candidate_ring = nullptr;
  // No record left: the step says so and records nothing.
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(connect(p, edges[0], edges[1], result, 0), 0x40000006u);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(w->candidate_ring, nullptr);
}

TEST_F(ConnectStep, LinkedEdgesTakePartOnlyWithMultiLink) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{1, 0, 1, 1}}});
  EXPECT_TRUE(ks_sf_eligible(edges[0]));
  KtInt32 result = -1;
  ASSERT_EQ(connect(p, edges[0], edges[1], result), 0u);
  ASSERT_EQ(result, 2);
  EXPECT_FALSE(ks_sf_eligible(edges[0]));
  EXPECT_FALSE(ks_sf_eligible(edges[1]));
  EXPECT_TRUE(ks_sf_eligible(edges[2]));
  KsSetSurfaceConnMultiLink(1);
  EXPECT_TRUE(ks_sf_eligible(edges[0]));
  // Already companions: nothing more happens; a third edge joins the same Edge.
  EXPECT_EQ(connect(p, edges[0], edges[1], result), 0u);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(connect(p, edges[0], edges[2], result), 0u);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(edges[0]), 3u);
}

/* ---- joins at an overlap --------------------------------------------------------------------- */

struct Join {
  KtStatus status;
  KtInt32 joined;
  KtSfFaceEdge *made;
};

// The pieces of a face edge in order (the edge itself when whole).
std::vector<KtSfFaceEdge *> pieces(KtSfFaceEdge *e) {
  std::vector<KtSfFaceEdge *> out;
  for (KtSfFaceEdge *f = ks_sf_first_piece(e); f; f = f->next) out.push_back(f);
  if (out.empty()) out.push_back(e);
  return out;
}

struct ConnectJoin : ConnectStep {
  Join join(KtPrim *p, int ia, int ja, int ib, int jb, KtBoolean opposite, KtBoolean link_now = 1) {
    KtSfFaceEdge *a = edges[0], *b = edges[1];
    EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p), nullptr, 1), 0u);
    ks_sf_connect_offsets(p, 0);
    const auto ra = points_of(*ks_sf_edge_ring(a, 0)), rb = points_of(*ks_sf_edge_ring(b, 1));
    auto at = [](const std::vector<KtConnectPoint *> &r, int i) { return r[i < 0 ? r.size() + i : i]; };
    Join j{0, -1, reinterpret_cast<KtSfFaceEdge *>(1)};
    j.status = sf_internal_join_faceedges(p, a, p, b, at(ra, ia), at(ra, ja), at(rb, ib), at(rb, jb), opposite,
                                          &j.joined, nullptr, nullptr, link_now, &j.made);
    return j;
  }
};

TEST_F(ConnectJoin, AFullOverlapLinksTheWholeEdges) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}});
  const Join j = join(p, 0, -1, 0, -1, 1);
  EXPECT_EQ(j.status, 0u);
  EXPECT_EQ(j.joined, 1);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
  EXPECT_NE(ks_sf_sense(edges[0]), ks_sf_sense(edges[1]));
  const SfConnectWork *w = ks_sf_connect();
  EXPECT_EQ(w->cut_count, 0u);
  EXPECT_EQ(w->first_remainder, nullptr);
  EXPECT_EQ(w->second_remainder, nullptr);
}

TEST_F(ConnectJoin, AnOverlapWithoutMemoryForItsEdgeIsNotJoined) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}});
  ki::fault::arm(ki::fault::Site::free_list, 1);
  const Join j = join(p, 0, -1, 0, -1, 1);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(j.status, 0x40000006u);
  EXPECT_NE(j.joined, 1);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
}

TEST_F(ConnectJoin, AMiddleOverlapCutsBothEdgesInThree) {
  // Both edges run along v from 0 to 3 in 16 equal steps; the runs are samples 5 to 11.
  KtPrim *p = with_loops({{{1, 0, 1, 3}}, {{1, 0, 1, 3}}});
  ASSERT_EQ(points_of(*ks_sf_edge_ring(edges[0], 0)).size(), 17u);
  const Join j = join(p, 5, 11, 5, 11, 0);
  EXPECT_EQ(j.status, 0u);
  EXPECT_EQ(j.joined, 1);
  const auto pa = pieces(edges[0]), pb = pieces(edges[1]);
  ASSERT_EQ(pa.size(), 3u);
  ASSERT_EQ(pb.size(), 3u);
  for (const auto &parts : {pa, pb}) {
    EXPECT_DOUBLE_EQ(parts[1]->start, 5.0 / 16);
    EXPECT_DOUBLE_EQ(parts[2]->start, 11.0 / 16);
  }
  EXPECT_TRUE(KsFaceEdgeIsCompanion(pa[1], pb[1]));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(pa[0]), 0u);
  const SfConnectWork *w = ks_sf_connect();
  EXPECT_EQ(w->first_remainder, pb[2]);
  EXPECT_EQ(w->second_remainder, pb[0]);
  EXPECT_EQ(w->cut_count, 2u);
  EXPECT_EQ(w->source_first, pa[0]);
  EXPECT_EQ(j.made, ks_get_next_face_edge(pb[1]));
  // The source's ring still covers the whole edge.
  EXPECT_EQ(points_of(*ks_sf_edge_ring(edges[0], 0)).size(), 17u);
}

TEST_F(ConnectJoin, AnEndWithinTheToleranceOfTheRunStartMakesNoSliver) {
  KtPrim *p = with_loops({{{1, 0.005, 1, 3}}, {{1, 0, 1, 3}}});
  const Join j = join(p, 0, 8, 0, 8, 0);
  EXPECT_EQ(j.joined, 1);
  const auto pa = pieces(edges[0]), pb = pieces(edges[1]);
  ASSERT_EQ(pa.size(), 2u);
  ASSERT_EQ(pb.size(), 2u);
  EXPECT_EQ(pa[0]->start, 0);
  EXPECT_EQ(pb[0]->start, 0);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(pa[0], pb[0]));
  EXPECT_EQ(ks_sf_connect()->second_remainder, nullptr);
}

TEST_F(ConnectJoin, ADryRunOnlyAnswers) {
  KtPrim *p = with_loops({{{1, 0, 1, 3}}, {{1, 0, 1, 3}}});
  const Join j = join(p, 5, 11, 5, 11, 0, 0);
  EXPECT_EQ(j.status, 0u);
  EXPECT_EQ(j.joined, 1);
  EXPECT_EQ(j.made, nullptr);
  EXPECT_EQ(pieces(edges[0]).size(), 1u);
  EXPECT_EQ(pieces(edges[1]).size(), 1u);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
  // Runs that do not go the way they are said to: nothing is joined.
  const Join wrong = join(p, 5, 11, 5, 11, 1, 0);
  EXPECT_EQ(wrong.joined, 0);
  const Join single = join(p, 5, 5, 5, 11, 0, 0);
  EXPECT_EQ(single.joined, 0);
}

/* ---- partial overlaps -------------------------------------------------------------------------- */

struct ConnectOverlap : ConnectStep {
  // Checks edges[0] (slot 0) against edges[1] (slot 1), with A's ring replaced when given.
  Join check(KtPrim *p, KtBoolean link_now, KtBoolean test_only, KtConnectPoint *ring_a = nullptr) {
    EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p), nullptr, 1), 0u);
    ks_sf_connect_offsets(p, 0);
    KtSfFaceEdge *a = edges[0], *b = edges[1];
    KtFloat box_a[6];
    if (ring_a) {
      ks_sf_ring_measure(ring_a, box_a, nullptr);
      for (int k = 0; k < 6; ++k) box_a[k] += k % 2 ? 0.1f : -0.1f;
    } else {
      ring_a = *ks_sf_edge_ring(a, 0);
      std::copy(ks_sf_edge_box(a, 0), ks_sf_edge_box(a, 0) + 6, box_a);
    }
    Join j{0, -1, nullptr};
    j.status = KsFaceEdgeCheckDisconnEdges(p, a, ring_a, box_a, p, b, *ks_sf_edge_ring(b, 1), ks_sf_edge_box(b, 1),
                                           &j.made, nullptr, nullptr, &j.joined, link_now, test_only);
    return j;
  }
};

TEST_F(ConnectOverlap, EdgesWithoutASharedSampleNeverJoin) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1.5, 0, 1.5, 1}}});
  const Join j = check(p, 1, 0);
  EXPECT_EQ(j.status, 0u);
  EXPECT_EQ(j.joined, 0);
  EXPECT_EQ(ks_sf_first_piece(edges[0]), nullptr);
  EXPECT_EQ(ks_sf_connect()->candidate_ring, nullptr);
}

TEST_F(ConnectOverlap, OneTouchingSampleJoinsOnlyAlongAParallelSegment) {
  // A's samples are 1/16 apart; B is short, so one sample of A lies on it.
  const struct {
    Seg b;
    KtInt32 joined;
  } rows[] = {{{1, 0.5, 1, 0.52}, 1}, {{1, 0.5, 1.02, 0.52}, 0}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {r.b}});
    const Join j = check(p, 1, 0);
    EXPECT_EQ(j.status, 0u) << r.b[2];
    EXPECT_EQ(j.joined, r.joined) << r.b[2];
    KtSfFaceEdge *first = ks_sf_first_piece(edges[0]);
    EXPECT_EQ(first != nullptr, r.joined == 1) << r.b[2];
    if (first) {
      EXPECT_NEAR(first->next->start, 0.5, 1e-9);
      EXPECT_TRUE(KsFaceEdgeIsCompanion(first->next, ks_sf_first_piece(edges[1])));
    }
  }
}

TEST_F(ConnectOverlap, WithoutLinkingTheOverlapIsRecordedWithItsSpan) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 0.5, 1, 0}}});
  const Join j = check(p, 0, 0);
  EXPECT_EQ(j.status, 0u);
  EXPECT_EQ(j.joined, 0);
  KtConnectCandidate *c = ks_sf_connect()->candidate_ring;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->face_edge, edges[1]);
  // The run of A's samples along B, to within the one sample past B's end.
  EXPECT_GE(c->span, 0.5);
  EXPECT_LE(c->span, 0.5 + 1.0 / 16 + 1e-9);
  EXPECT_EQ(ks_sf_first_piece(edges[0]), nullptr);
  KiFreeListDeallocate(ks_sf_connect()->candidates, c);
  ks_sf_connect()->candidate_ring = nullptr;
}

TEST_F(ConnectOverlap, ATestReportsOnlyOverlapsOfMoreThanATenth) {
  const struct {
    Seg b;
    KtInt32 orientation;
  } rows[] = {{{1, 0, 1, 0.05}, 0}, {{1, 0, 1, 0.2}, 1}, {{1, 0.2, 1, 0}, 2}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {r.b}});
    // A dense ring along A, 41 samples.
    KtConnectPoint *ring = nullptr;
    for (int i = 0; i <= 40; ++i) {
      KtConnectPoint *q = take();
      *q = {1, i / 40.0, 0, i / 40.0, q, q};
      if (ring) {
        q->prev = ring->prev, q->next = ring;
        ring->prev->next = q, ring->prev = q;
      } else {
        ring = q;
      }
    }
    ks_sf_connect()->overlap_orientation = 0;
    const Join j = check(p, 0, 1, ring);
    EXPECT_EQ(j.status, 0u);
    EXPECT_EQ(ks_sf_connect()->overlap_orientation, r.orientation) << r.b[3];
    EXPECT_EQ(ks_sf_first_piece(edges[0]), nullptr);
    EXPECT_EQ(ks_sf_first_piece(edges[1]), nullptr);
    EXPECT_EQ(ks_sf_connect()->candidate_ring, nullptr);
    ks_sf_ring_free(ring);
  }
}

TEST_F(ConnectOverlap, AFinerPassJoinsOnlyWhatItConfirms) {
  // B lies 0.005 off A: within the tolerance, not within a tenth of it.
  const struct {
    double tolerance;
    KtInt32 joined;
  } rows[] = {{0.01, 1}, {0.001, 0}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1.005, 0, 1.005, 0.5}}});
    KsSetActSurfConnTol(0.01);
    KsSetSurfaceConnectTolerance(r.tolerance);
    const Join j = check(p, 1, 0);
    EXPECT_EQ(j.joined, r.joined) << r.tolerance;
    EXPECT_EQ(KsGetSurfaceConnectTolerance(), r.tolerance) << "restored";
    KsSetSurfaceConnectTolerance(0.01);
  }
}

TEST_F(ConnectOverlap, AClosedEdgeWhoseSeamLiesOnTheOverlapIsWalkedAgainPastTheMiss) {
  // B runs along y = 0. A is a closed loop that starts on B halfway, leaves it, and comes
  // back along it from (0, 0) to its start: all but its first sample of the overlap lie
  // at the end of its ring. Left open, only the first sample touches B.
  const struct {
    bool closed;
    bool recorded;
  } rows[] = {{true, true}, {false, false}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{0, 5, 1, 5}}, {{0, 0, 1, 0}}});
    KtConnectPoint *ring = ring_of({{0.5, 0, 0}, {1, 0.5, 0}, {0.5, 1, 0}, {0, 0.5, 0}, {0, 0, 0}, {0.25, 0, 0},
                                    {r.closed ? 0.5 : 0.45, 0, 0}});
    const Join j = check(p, 0, 0, ring);
    EXPECT_EQ(j.status, 0u);
    KtConnectCandidate *c = ks_sf_connect()->candidate_ring;
    EXPECT_EQ(c != nullptr, r.recorded) << r.closed;
    if (c) {
      EXPECT_EQ(c->face_edge, edges[1]);
      // From (0, 0) round to the start, widened by the one sample before it as any run is.
      EXPECT_EQ(c->span, 3.0);
      KiFreeListDeallocate(ks_sf_connect()->candidates, c);
      ks_sf_connect()->candidate_ring = nullptr;
    }
    ks_sf_ring_free(ring);
  }
}

// B closes on itself within the overlap (a square from the middle of its top side round
// to it again), so its run is closed: consecutive matches more than five segments apart
// have crossed the seam and end the walk, while a run that starts far from B's first
// sample is followed along B as any other.
TEST_F(ConnectOverlap, AClosedRunOfTheOtherEdgeLimitsOnlyJumpsBetweenMatches) {
  const struct {
    const char *what;
    std::vector<P3> a;
    bool recorded;
    double span;
  } rows[] = {
      {"along the top, first met near B's end",
       {{0, 1, 0}, {0.0625, 1, 0}, {0.125, 1, 0}, {0.1875, 1, 0}, {0.25, 1, 0}, {0.3125, 1, 0}, {0.375, 1, 0},
        {0.4375, 1, 0}, {0.5, 1, 0}, {0.5625, 1, 0}, {0.625, 1, 0}, {0.6875, 1, 0}, {0.75, 1, 0}},
       true, 9},
      {"from the right side straight to the left", {{1, 0.5, 0}, {0, 0.5, 0}, {0.5, 1, 0}}, false, 0},
  };
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{0, 5, 1, 5}}, {{0, 0, 1, 0}}});
    EXPECT_EQ(KsPrimitiveSetConnectData(p, first_loop(p), nullptr, 1), 0u);
    ks_sf_connect_offsets(p, 0);
    KsSetActSurfConnTol(0.01);
    KsSetSurfaceConnectTolerance(0.01);
    KtConnectPoint *ring_a = ring_of(r.a), *ring_b =
        ring_of({{0.5, 1, 0}, {0.75, 1, 0}, {1, 1, 0}, {1, 0.75, 0}, {1, 0.5, 0}, {1, 0.25, 0}, {1, 0, 0},
                 {0.75, 0, 0}, {0.5, 0, 0}, {0.25, 0, 0}, {0, 0, 0}, {0, 0.25, 0}, {0, 0.5, 0}, {0, 0.75, 0},
                 {0, 1, 0}, {0.25, 1, 0}, {0.5, 1, 0}});
    KtFloat box_a[6], box_b[6];
    ks_sf_ring_measure(ring_a, box_a, nullptr);
    ks_sf_ring_measure(ring_b, box_b, nullptr);
    KtInt32 joined = -1;
    KtSfFaceEdge *made = nullptr;
    EXPECT_EQ(KsFaceEdgeCheckDisconnEdges(p, edges[0], ring_a, box_a, p, edges[1], ring_b, box_b, &made, nullptr,
                                          nullptr, &joined, 0, 0),
              0u)
        << r.what;
    EXPECT_EQ(joined, 0) << r.what;
    KtConnectCandidate *c = ks_sf_connect()->candidate_ring;
    EXPECT_EQ(c != nullptr, r.recorded) << r.what;
    if (c) {
      // From A's first sample to where B's run ends at its first sample, and one more
      // as the run's end is widened while B's end stays near A.
      EXPECT_EQ(c->span, r.span) << r.what;
      KiFreeListDeallocate(ks_sf_connect()->candidates, c);
      ks_sf_connect()->candidate_ring = nullptr;
    }
    ks_sf_ring_free(ring_a);
    ks_sf_ring_free(ring_b);
  }
}

/* ---- candidate search ----------------------------------------------------------------------- */

using ConnectSearch = ConnectStep;

TEST_F(ConnectSearch, TheSearchLinksAMatchWithinThePrimitive) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{5, 0, 5, 1}}});
  EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, edges[0], nullptr, nullptr), 0u);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(edges[2]), 0u);
  EXPECT_EQ(ks_sf_connect()->candidate_ring, nullptr);
  // Bit 0x40: never an edge of the primitive itself.
  KtPrim *q = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}});
  KsSetSurfaceConnectQuality(4 | 0x40);
  EXPECT_EQ(KsFaceEdgePrimConnList(q, nullptr, nullptr, edges[0], nullptr, nullptr), 0u);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(edges[0], edges[1]));
}

TEST_F(ConnectSearch, ALinkedEdgeIsNoCandidateWithoutMultiLink) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{1, 0, 1, 1}}});
  ASSERT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, edges[0], nullptr, nullptr), 0u);
  KtSfFaceEdge *linked = KsFaceEdgeIsCompanion(edges[0], edges[1]) ? edges[1] : edges[2];
  EXPECT_TRUE(KsFaceEdgeIsCompanion(edges[0], linked));
  KtSfFaceEdge *third = linked == edges[1] ? edges[2] : edges[1];
  EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, third, nullptr, nullptr), 0u);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(third), 0u);
  KsSetSurfaceConnMultiLink(1);
  EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, third, nullptr, nullptr), 0u);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(third), 3u);
}

TEST_F(ConnectSearch, OfTwoEqualSpansTheFirstRecordedLinks) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{1, 1, 1, 0}}});
  // The first recorded is the first met in the primitive's loop order.
  KtSfFaceEdge *first_met = nullptr;
  for (KtSfFaceLoop *l = ks_sf_prim_loops(p, 0); l && !first_met; l = l->next) {
    KtSfFaceEdge *e = ks_get_first_face_edge(l);
    if (e == edges[1] || e == edges[2]) first_met = e;
  }
  ASSERT_NE(first_met, nullptr);
  EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, edges[0], nullptr, nullptr), 0u);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(edges[0], first_met));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(edges[0]), 2u);
}

TEST_F(ConnectSearch, TheListIsSearchedByBoundsAndTheLongestOverlapLinksFirst) {
  KtPrim *a = with_loops({{{1, 0, 1, 1}}});
  KtSfFaceEdge *ea = edges[0];
  KtPrim *far = with_loops({{{1, 1, 1, 0}}});
  KtSfFaceEdge *e_far = edges[0];
  KtPrim *b = with_loops({{{1, 1, 1, 0.4}}, {{1, 0.3, 1, 0}}});
  KtSfFaceEdge *longer = edges[0], *shorter = edges[1];
  // The far primitive's bounds keep it out of the search.
  const KtFloat away[6] = {10, 11, 10, 11, 10, 11}, here[6] = {0, 2, 0, 2, -1, 1};
  ASSERT_EQ(KiPrimitiveSetBounds(far, away), 0u);
  ASSERT_EQ(KiPrimitiveSetBounds(b, here), 0u);
  KtPrim *prims[] = {a, far, b};
  _pref *list = KiPrimitiveListCreate(3, prims);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(KsPrimitiveSetConnectData(a, ks_sf_prim_loops(a, 0), nullptr, 0), 0u);
  KsSetSurfaceConnectQuality(4 | 0x40);
  _pref *first = KiPrimitiveReferenceGetNext(KiPrimitiveReferenceGetNext(list));  // after a
  EXPECT_EQ(KsFaceEdgePrimConnList(a, nullptr, nullptr, ea, first, KiPrimitiveReferenceGetNext(list)), 0u);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(ea, e_far));
  KtSfFaceEdge *pa = ks_sf_first_piece(ea);
  ASSERT_NE(pa, nullptr);
  // Both parts of B are linked with the parts of A they run along.
  KtNat32 linked = 0;
  for (KtSfFaceEdge *f = pa; f; f = f->next) linked += KsFaceEdgeIsCompanion(f, longer) + KsFaceEdgeIsCompanion(f, shorter);
  EXPECT_EQ(linked, 2u);
  KiPrimitiveReferenceDestroy(list, 0);
}

// B runs from below A's start to A's middle: the join cuts both, and the part of B below
// A, which touches A at its start, comes back as a candidate while the picked one leaves
// the ring.
TEST_F(ConnectSearch, CutOffPartsComeBackAsCandidatesWhileThePickedOneLeaves) {
  KtPrim *p = with_loops({{{1, 1, 1, 2}}, {{1, 0.5, 1, 1.5}}});
  KtSfFaceEdge *a = edges[0], *b = edges[1];
  EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, a, nullptr, nullptr), 0u);
  EXPECT_EQ(ks_sf_connect()->candidate_ring, nullptr);
  const auto pa = pieces(a), pb = pieces(b);
  ASSERT_EQ(pa.size(), 2u);
  ASSERT_EQ(pb.size(), 2u);
  // Both are cut halfway along their curves: A where B ends, B where A starts.
  EXPECT_NEAR(pa[1]->start, 0.5, 1e-3);
  EXPECT_NEAR(pb[1]->start, 0.5, 1e-3);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(pa[0], pb[1]));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(pa[1]), 0u);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(pb[0]), 0u);
}

// B overlaps most of A and is joined first, as the longer; C then runs along the rest of
// A and on into the part already joined: the free piece of A is joined with the part of
// C along it, with A running either way.
TEST_F(ConnectSearch, ARunIntoAJoinedPieceJoinsTheFreePieceBeside) {
  const struct {
    Seg a;
    double a_cut;
    int b_piece, free_piece;
  } rows[] = {{{1, 0, 1, 1}, 0.375, 1, 0}, {{1, 1, 1, 0}, 0.625, 0, 1}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{r.a}, {{1, 0.375, 1, 1}}, {{1, 0, 1, 0.5}}});
    KtSfFaceEdge *a = edges[0], *b = edges[1], *c = edges[2];
    EXPECT_EQ(KsFaceEdgePrimConnList(p, nullptr, nullptr, a, nullptr, nullptr), 0u);
    const auto pa = pieces(a), pb = pieces(b), pc = pieces(c);
    ASSERT_EQ(pa.size(), 2u) << r.a[1];
    EXPECT_NEAR(pa[1]->start, r.a_cut, 1e-3);
    EXPECT_EQ(pb.size(), 1u);
    EXPECT_TRUE(KsFaceEdgeIsCompanion(pa[r.b_piece], b));
    // C is cut where A's joined piece begins; its first part goes with A's free one.
    ASSERT_EQ(pc.size(), 2u) << r.a[1];
    EXPECT_NEAR(pc[1]->start, 0.75, 1e-3);
    EXPECT_TRUE(KsFaceEdgeIsCompanion(pa[r.free_piece], pc[0]));
    EXPECT_EQ(KsFaceEdgeNumberOfCompanions(pc[1]), 0u);
  }
}

// Running out of memory anywhere in that search, one record at a time: the lack comes
// back in the status, and every link made holds.
TEST_F(ConnectSearch, ARunIntoAJoinedPieceReportsEveryLackOfMemory) {
  for (std::uint64_t n = 1;; ++n) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 0.375, 1, 1}}, {{1, 0, 1, 0.5}}});
    KtSfFaceEdge *a = edges[0];
    ki::fault::arm(ki::fault::Site::free_list, n);
    const KtStatus s = KsFaceEdgePrimConnList(p, nullptr, nullptr, a, nullptr, nullptr);
    const bool injected = ki::fault::injected(ki::fault::Site::free_list) != 0;
    ki::fault::disarm(ki::fault::Site::free_list);
    EXPECT_EQ(KI_FAILED(s), injected) << "record " << n << ": " << s;
    EXPECT_EQ(ks_sf_connect()->candidate_ring, nullptr) << "record " << n;
    for (KtSfFaceEdge *f : pieces(a)) {
      if (KsFaceEdgeNumberOfCompanions(f)) {
        EXPECT_NE(ks_sf_edge_of(f), nullptr) << "record " << n;
      }
    }
    if (!injected) break;
  }
}

/* ---- loop by loop between two primitives ------------------------------------------------------ */

// B's first face edge runs along both of A's: the first join cuts it while B's loop is
// being walked, and the walk still ends once round the loop, with or without multi-link.
TEST_F(ConnectSearch, AWalkEndsOnceRoundALoopWhoseFirstEdgeItCut) {
  for (KtBoolean multi : {0u, 1u}) {
    KsSetSurfaceConnMultiLink(multi);
    KtPrim *a = with_loops({{{1, 0, 1, 1}, {1, 1, 1, 2}}});
    const std::vector<KtSfFaceEdge *> ea = edges;
    KtPrim *b = with_loops({{{1, 0, 1, 2}, {1, 2, 1, 3}}, {{1, 1, 1, 2}}});
    const std::vector<KtSfFaceEdge *> eb = edges;
    ASSERT_EQ(KsPrimitiveSetConnectData(b, first_loop(b), nullptr, 1), 0u);
    ASSERT_EQ(KsPrimitiveSetConnectData(a, first_loop(a), nullptr, 0), 0u);
    EXPECT_EQ(KsFaceEdgeCompareFaceLoops(a, first_loop(a), nullptr, b, first_loop(b), nullptr), 0u) << multi;
    // B's long edge is cut where A's edges meet, and each part goes with the edge of A along it.
    const auto pb = pieces(eb[0]);
    ASSERT_EQ(pb.size(), 2u) << multi;
    EXPECT_NEAR(pb[1]->start, 0.5, 1e-3) << multi;
    EXPECT_TRUE(KsFaceEdgeIsCompanion(ea[0], pb[0])) << multi;
    EXPECT_TRUE(KsFaceEdgeIsCompanion(ea[1], pb[1]) || KsFaceEdgeIsCompanion(ea[1], eb[2])) << multi;
    EXPECT_EQ(KsFaceEdgeNumberOfCompanions(eb[1]), 0u) << multi;
  }
}

// Two edges of B run along A's whole edge: one of them is linked, and the search ends
// there without multi-link; with it, a face edge joined over its whole length is joined with
// no further face edge either, in a later loop or later in the same loop.
TEST_F(ConnectSearch, AFullyJoinedEdgeTakesNoFurtherEdgeOfTheOtherPrimitive) {
  const struct {
    KtBoolean multi;
    std::initializer_list<std::vector<Seg>> b;
  } rows[] = {{0, {{{1, 1, 1, 0}}, {{1, 0, 1, 1}}}},
              {1, {{{1, 1, 1, 0}}, {{1, 0, 1, 1}}}},
              {1, {{{1, 1, 1, 0}, {1, 0, 1, 1}}}}};
  for (const auto &r : rows) {
    KsSetSurfaceConnMultiLink(r.multi);
    KtPrim *a = with_loops({{{1, 0, 1, 1}}});
    KtSfFaceEdge *e = edges[0];
    KtPrim *b = with_loops(r.b);
    const std::vector<KtSfFaceEdge *> eb = edges;
    ASSERT_EQ(KsPrimitiveSetConnectData(b, first_loop(b), nullptr, 1), 0u);
    ASSERT_EQ(KsPrimitiveSetConnectData(a, first_loop(a), nullptr, 0), 0u);
    EXPECT_EQ(KsFaceEdgeCompareFaceLoops(a, first_loop(a), nullptr, b, first_loop(b), nullptr), 0u);
    EXPECT_EQ(KsFaceEdgeNumberOfCompanions(e), 2u) << r.multi << " " << r.b.size();
    EXPECT_NE(KsFaceEdgeIsCompanion(e, eb[0]), KsFaceEdgeIsCompanion(e, eb[1])) << r.multi << " " << r.b.size();
  }
}

/* ---- cleaning ---------------------------------------------------------------------------------- */

TEST_F(ConnectStep, CleaningMergesShortUnlinkedPiecesIntoTheLinkedOneBefore) {
  const struct {
    KtBitfield quality;
    KtBoolean merge;
    double gap;
    size_t pieces;
  } rows[] = {{4, 1, 0.005, 2}, {4, 1, 0.05, 3}, {4 | 0x20, 1, 0.05, 2}, {4, 0, 0.005, 3}};
  for (const auto &r : rows) {
    KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 0.5, 1, 0}}, {{1, 1, 1, 0.6}}});
    KtSfFaceEdge *a = edges[0], *b = edges[1], *c = edges[2];
    KtSfFaceEdge *first = nullptr;
    KtSfFaceEdge *gap = KsFaceEdgeSplit(a, 0.5, &first);
    ASSERT_NE(gap, nullptr);
    KtSfFaceEdge *last = KsFaceEdgeSplit(gap, 0.5 + r.gap, nullptr);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(KsFaceEdgeLink(first, b, 1), 0u);
    ASSERT_EQ(KsFaceEdgeLink(last, c, 1), 0u);
    KsSetSurfaceConnectQuality(r.quality);
    // Pieces that stitching cut carry blocks of their own.
    for (KtSfFaceEdge *f : pieces(a)) ASSERT_EQ(KiSurfObjCreate(p, f, &f->props, 257, nullptr), 0u);
    EXPECT_EQ(KsPrimCleanFaceEdgeData(p, r.merge), 0u) << r.gap;
    EXPECT_EQ(pieces(a).size(), r.pieces) << r.gap << " " << r.quality;
    EXPECT_TRUE(KsFaceEdgeIsCompanion(ks_sf_first_piece(a), b));
    if (r.pieces == 2) {
      EXPECT_DOUBLE_EQ(ks_sf_first_piece(a)->next->start, 0.5 + r.gap);
    }
    // The connect properties are gone, and a second cleaning finds nothing to do.
    EXPECT_EQ(KiPrimitiveGetSurfContents(p), ks_sf_connect()->empty_contents);
    EXPECT_EQ(KsPrimCleanFaceEdgeData(p, r.merge), 0u);
  }
  EXPECT_EQ(KsPrimCleanFaceEdgeData(nullptr, 1), 0u);
}

// The face-loop list is read as a property: when that read fails its status is the
// cleaning's, no loop is visited, and the connect properties still go.
KtStatus refuse_default(KtPrim *, _data *) { return 0x40000012u; }

TEST_F(ConnectStep, CleaningAnswersAFailedReadOfTheFaceLoops) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}});
  const KtNat32 loops = KI_SURF_PROPERTY_FACE_LOOP;
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsSubtract(p->contents, 1, &loops)), 0u);
  ASSERT_LT(KiContentsFindOffset(p->contents, loops), 0);
  ASSERT_EQ(KiPropertySetCallBack(loops, KI_PROPERTY_CB_DEFAULT, ki::as_func(refuse_default)), 0u);
  EXPECT_EQ(KsPrimCleanFaceEdgeData(p, 1), 0x40000012u);
  EXPECT_EQ(KiPrimitiveGetSurfContents(p), ks_sf_connect()->empty_contents);
}

/* ---- orientation tests ------------------------------------------------------------------------ */

struct ConnectOrient : ConnectStep {
  // Primitives a and b with one face edge each, and a third c along the same line.
  void make(Seg ea, Seg eb) {
    a = with_loops({{ea}});
    e = edges[0];
    b = with_loops({{eb}});
    f = edges[0];
    c = with_loops({{ea}});
    g = edges[0];
  }
  KtInt32 geometric() {
    KtInt32 code = -1;
    EXPECT_EQ(KsFaceEdgesConsistent(a, first_loop(a), nullptr, b, first_loop(b), nullptr, &code), 0u);
    return code;
  }
  KtInt32 linked() {
    KtInt32 code = -1;
    EXPECT_EQ(KsFaceEdgesConsistentConnected(a, first_loop(a), b, first_loop(b), &code), 0u);
    return code;
  }
  KtPrim *a = nullptr, *b = nullptr, *c = nullptr;
  KtSfFaceEdge *e = nullptr, *f = nullptr, *g = nullptr;
};

TEST_F(ConnectOrient, LinksAndGeometryTellHowSharedEdgesRun) {
  const struct {
    Seg b;
    KtInt32 code;
  } rows[] = {{{1, 1, 1, 0}, 2}, {{1, 0, 1, 1}, 1}, {{1, 0.5, 1, 0}, 2}, {{1.5, 0, 1.5, 1}, 0}};
  for (const auto &r : rows) {
    make({1, 0, 1, 1}, r.b);
    EXPECT_EQ(linked(), 0);
    EXPECT_EQ(geometric(), r.code) << r.b[1];
    // Quality 2 or below never decides by a partial overlap.
    KsSetSurfaceConnectQuality(2);
    EXPECT_EQ(geometric(), r.b[1] == 0.5 ? 0 : r.code) << r.b[1];
    KsSetSurfaceConnectQuality(4);
  }
}

TEST_F(ConnectOrient, ExistingLinksDecideAndLinksElsewhereAreSkipped) {
  make({1, 0, 1, 1}, {1, 1, 1, 0});
  ASSERT_EQ(KsFaceEdgeLink(e, f, 1), 0u);
  EXPECT_EQ(linked(), 2);
  EXPECT_EQ(geometric(), 2);
  // Linked to a third primitive: the edge of a is passed over, though it lies along b's.
  make({1, 0, 1, 1}, {1, 1, 1, 0});
  ASSERT_EQ(KsFaceEdgeLink(e, g, 0), 0u);
  EXPECT_EQ(linked(), 0);
  EXPECT_EQ(geometric(), 0);
}

TEST_F(ConnectOrient, EdgesNoLongerThanTheMinimumLengthNeverDecide) {
  make({1, 0, 1, 1}, {1, 1, 1, 0});
  KsSetSurfaceConnectMinLength(1.5);
  EXPECT_EQ(geometric(), 0);
  KsSetSurfaceConnectMinLength(0.5);
  EXPECT_EQ(geometric(), 2);
  KtInt32 code = -1;
  EXPECT_EQ(KsFaceEdgesConsistent(a, nullptr, nullptr, b, first_loop(b), nullptr, &code), 0u);
  EXPECT_EQ(code, 0);
}

/* ---- the run over a list ---------------------------------------------------------------------- */

TEST(ConnectPasses, TheTolerancesAndQualitiesOfThePasses) {
  using Passes = std::vector<std::pair<KtDouble, KtBitfield>>;
  const double t = 0.01;
  const auto close_to = [](const Passes &got, const Passes &want) {
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      EXPECT_NEAR(got[i].first, want[i].first, 1e-15) << i;
      EXPECT_EQ(got[i].second, want[i].second) << i;
    }
  };
  // Quality 4: T/10 and T at quality 0, then T at 4.
  close_to(ks_sf_early_out_passes(t, 4), Passes{{t / 10, 0}, {t, 0}, {t, 4}});
  // Quality 0x1C: the early stage sees quality 0, then T/10, T, T with 0x1C.
  close_to(ks_sf_early_out_passes(t, 0), Passes{{t / 10, 0}, {t, 0}});
  close_to(ks_sf_edge_passes(t, 0x1C), Passes{{t / 10, 0x1C}, {t, 0x1C}, {t, 0x1C}});
  close_to(ks_sf_early_out_passes(t, 0x2), Passes{{t / 100, 0}, {t / 10, 0}, {t, 0}});
}

TEST_F(ConnectStep, TwoPatchesSharingAnEdgeAreStitchedAndKeepTheirBounds) {
  // Two unit squares side by side on the flat surface, each its own primitive.
  std::vector<KtPrim *> prims;
  std::vector<KtSfFaceEdge *> all;
  for (double x : {0.0, 1.0}) {
    KtPrim *p = surface();
    KtSfFaceLoop *l = square_loop(seg, x, 0, &all);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    prims.push_back(p);
  }
  const KtFloat bounds[2][6] = {{0, 1, 0, 1, 0, 0}, {1, 2, 0, 1, 0, 0}};
  for (int i = 0; i < 2; ++i) ASSERT_EQ(KiPrimitiveSetBounds(prims[i], bounds[i]), 0u);
  _pref *list = KiPrimitiveListCreate(2, prims.data());
  std::vector<std::pair<KtDouble, KtBitfield>> trace;
  EXPECT_EQ(ks_sf_connect_list(list, &trace), 0u);
  EXPECT_EQ(trace.size(), 3u);
  int linked = 0;
  for (KtSfFaceEdge *e : all) linked += KsFaceEdgeNumberOfCompanions(e) > 1;
  EXPECT_EQ(linked, 2);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(all[1], all[7]));  // x = 1 from both sides
  for (int i = 0; i < 2; ++i) {
    KtFloat now[6];
    ASSERT_EQ(KiPrimitiveGetBounds(prims[i], now), 0u);
    EXPECT_EQ(std::memcmp(now, bounds[i], sizeof now), 0) << i;
    EXPECT_EQ(KiPrimitiveGetSurfContents(prims[i]), ks_sf_connect()->empty_contents);
  }
  // Against a list without the other patch nothing comes apart; against the list itself
  // every face edge with companions in it leaves its Edge.
  _pref *alone = KiPrimitiveListCreate(1, prims.data());
  _pref *second = KiPrimitiveListCreate(1, prims.data() + 1);
  EXPECT_EQ(ks_sf_disconnect_list(alone, alone), 0u);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(all[1], all[7]));
  EXPECT_EQ(ks_sf_disconnect_list(alone, second), 0u);
  EXPECT_FALSE(KsFaceEdgeIsCompanion(all[1], all[7]));
  for (KtSfFaceEdge *e : all) EXPECT_EQ(KsFaceEdgeNumberOfCompanions(e), 0u);
  for (_pref *l : {list, alone, second}) KiPrimitiveReferenceDestroy(l, 0);
}

TEST_F(ConnectStep, DisconnectingWithoutAnotherListTakesEveryEdgeApart) {
  KtPrim *p = with_loops({{{1, 0, 1, 1}}, {{1, 1, 1, 0}}, {{1, 0, 1, 1}}});
  KsSetSurfaceConnMultiLink(1);
  KtInt32 result = 0;
  ASSERT_EQ(connect(p, edges[0], edges[1], result), 0u);
  ASSERT_EQ(connect(p, edges[0], edges[2], result), 0u);
  ASSERT_EQ(KsFaceEdgeNumberOfCompanions(edges[0]), 3u);
  _pref *list = KiPrimitiveListCreate(1, &p);
  EXPECT_EQ(ks_sf_disconnect_list(list, nullptr), 0u);
  for (KtSfFaceEdge *e : edges) {
    EXPECT_EQ(KsFaceEdgeNumberOfCompanions(e), 0u);
    EXPECT_EQ(ks_sf_edge_of(e), nullptr);
  }
  KiPrimitiveReferenceDestroy(list, 0);
}

TEST_F(ConnectStep, BoundsJustApartAreComparedOnlyWithinTheMargin) {
  const struct {
    double gap;
    bool linked;
  } rows[] = {{1e-5, true}, {3e-5, false}};
  for (const auto &r : rows) {
    std::vector<KtPrim *> prims;
    std::vector<KtSfFaceEdge *> e;
    for (int i = 0; i < 2; ++i) {
      KtPrim *p = surface();
      KtSfFaceLoop *l = nullptr;
      KtSfFaceEdge *f = i == 0 ? segment_edge(seg, 1, 0, 1, 1) : segment_edge(seg, 1, 1, 1, 0);
      KiFaceLoopAddFaceEdge(&l, f);
      e.push_back(f);
      ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
      prims.push_back(p);
    }
    // The bounds are only what the run compares: one box ends where the other starts, plus the gap.
    const KtFloat b0[6] = {0, 1, 0, 1, 0, 0}, b1[6] = {KtFloat(1 + r.gap), 2, 0, 1, 0, 0};
    ASSERT_EQ(KiPrimitiveSetBounds(prims[0], b0), 0u);
    ASSERT_EQ(KiPrimitiveSetBounds(prims[1], b1), 0u);
    KsSetSurfaceConnectQuality(4 | 0x40);
    _pref *list = KiPrimitiveListCreate(2, prims.data());
    EXPECT_EQ(ks_sf_connect_list(list, nullptr), 0u);
    EXPECT_EQ(KsFaceEdgeIsCompanion(e[0], e[1]) != 0, r.linked) << r.gap;
    KiPrimitiveReferenceDestroy(list, 0);
  }
}

/* ---- orientation consistency ------------------------------------------------------------------ */

struct ConnectConsistent : ConnectStep {
  KtPrim *patch(std::vector<Seg> segs, const KtFloat (&bounds)[6]) {
    KtPrim *p = surface();
    KtSfFaceLoop *l = nullptr;
    for (const Seg &s : segs) KiFaceLoopAddFaceEdge(&l, segment_edge(seg, s[0], s[1], s[2], s[3]));
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    EXPECT_EQ(KiPrimitiveSetBounds(p, bounds), 0u);
    return p;
  }
  std::vector<std::vector<KtPrim *>> run(std::vector<KtPrim *> prims) {
    KsSetSurfaceConnected(0);
    _pref *list = KiPrimitiveListCreate(KtNat32(prims.size()), prims.data());
    std::vector<std::vector<KtPrim *>> groups;
    EXPECT_EQ(ks_sf_consistent_list(list, &groups), 0u);
    KiPrimitiveReferenceDestroy(list, 0);
    return groups;
  }
  static bool rev(KtPrim *p) { return KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_REVERSED) != 0; }
  static bool left(KtPrim *p) { return KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_LEFT_HANDED) != 0; }
  static constexpr KtFloat kLeft[6] = {0, 1, 0, 1, 0, 0}, kMid[6] = {1, 2, 0, 1, 0, 0}, kRight[6] = {2, 3, 0, 1, 0, 0};
};

TEST_F(ConnectConsistent, OfTwoPatchesRunningTheSameWayTheFirstInTheListTurns) {
  for (KtBoolean consist : {0, 1}) {
    KsSetSurfaceConsistMode(consist);
    KtPrim *first = patch({{1, 0, 1, 1}}, kLeft), *second = patch({{1, 0, 1, 1}}, kMid);
    const auto groups = run({first, second});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(rev(first), !consist) << consist;
    EXPECT_EQ(left(first), consist != 0) << consist;
    EXPECT_FALSE(rev(second));
    EXPECT_FALSE(left(second));
  }
  // One already reversed: they agree, nothing turns.
  KsSetSurfaceConsistMode(0);
  KtPrim *first = patch({{1, 0, 1, 1}}, kLeft), *second = patch({{1, 0, 1, 1}}, kMid);
  ASSERT_EQ(KiPrimitiveSetSurfaceFlags(second, KI_SURF_FLAG_REVERSED, KI_SURF_FLAG_REVERSED), 0u);
  run({first, second});
  EXPECT_FALSE(rev(first));
  EXPECT_TRUE(rev(second));
}

TEST_F(ConnectConsistent, AChainIsOneGroupAndALonePatchItsOwn) {
  KtPrim *a = patch({{1, 0, 1, 1}}, kLeft), *b = patch({{1, 1, 1, 0}, {2, 0, 2, 1}}, kMid);
  KtPrim *c = patch({{2, 1, 2, 0}}, kRight);
  const KtFloat far[6] = {10, 11, 10, 11, 0, 0};
  KtPrim *lone = patch({{10, 10, 11, 10}}, far);
  const auto groups = run({a, b, c, lone});
  ASSERT_EQ(groups.size(), 2u);
  size_t sizes[2] = {groups[0].size(), groups[1].size()};
  std::sort(sizes, sizes + 2);
  EXPECT_EQ(sizes[0], 1u);
  EXPECT_EQ(sizes[1], 3u);
  // They already agree, and the built-in call-back turns no group.
  for (KtPrim *p : {a, b, c, lone}) EXPECT_FALSE(rev(p));
}

TEST_F(ConnectConsistent, MergedGroupsMoveEveryMember) {
  // In a row A | C | D | B with every shared edge running the same way on both sides:
  // A-C and B-D form two groups first, and C-D merges them.
  auto at = [](KtFloat x) { return std::array<KtFloat, 6>{x, x + 1, 0, 1, 0, 0}; };
  KtPrim *row[4];
  const KtFloat xs[4] = {0, 3, 1, 2};  // A, B, C, D
  for (int i = 0; i < 4; ++i) {
    const double x = xs[i];
    const auto b = at(xs[i]);
    KtFloat box[6];
    std::copy(b.begin(), b.end(), box);
    row[i] = patch({{x, 0, x, 1}, {x + 1, 0, x + 1, 1}}, box);
  }
  // The work list runs in the reverse of the list's order.
  const auto groups = run({row[3], row[2], row[1], row[0]});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 4u);
  EXPECT_NE(rev(row[0]), rev(row[2]));  // A, C
  EXPECT_NE(rev(row[2]), rev(row[3]));  // C, D
  EXPECT_NE(rev(row[3]), rev(row[1]));  // D, B
}

TEST_F(ConnectConsistent, TheCallBackTurnsAWholeGroup) {
  KtPrim *a = patch({{1, 0, 1, 1}}, kLeft), *b = patch({{1, 1, 1, 0}}, kMid);
  KsPrimitiveSetReorientateFunc(ki::as_func(+[](KtPrim *, void *) -> KtStatus { return 1; }));
  run({a, b});
  EXPECT_TRUE(rev(a));
  EXPECT_TRUE(rev(b));
}

}  // namespace
