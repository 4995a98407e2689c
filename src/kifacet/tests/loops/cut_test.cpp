// Trimming loops cut at cells: point codes, segments clipped to a cell (sides count
// only with the cell on their left), and the pieces of loops, with and without the
// crossings inserted.

#include "surface_test.h"

#include <utility>
#include <vector>

#include "fa_trim.h"
#include "ki_fault.hpp"

namespace {

using namespace surftest;
using namespace fa;

// Runs points, segments and whole loops against the unit cell and checks which parts count as
// inside it. The cases build up from point codes and the clipping of one segment to the
// classification of a loop, which returns its pieces as a list. A vertex call-back decides how
// crossings are treated: with one, new segments go into the loop itself, so a later cell sees
// them; without one, the loop is left alone. The call-backs report through globals, which a test
// resets before the call it measures. Pieces may share segments with their loop, so both are
// released separately, pieces first.
constexpr KtDouble kCell[4] = {0, 1, 0, 1};

TEST(FacetCut, PointCodesNameTheSidesOnAndBeyond) {
  TrimKernel k;
  // A point counts as on the boundary only if it is on some side and beyond none: (0, 1.5) lies on
  // the line of the u-min side but above the cell, so its on code is set and the result is still
  // 0. The 1e-12 row needs a tolerance, as an exact comparison would put that point outside.
  const struct {
    KtDouble u, v;
    KtNat32 on, out;
    KtInt32 boundary;
  } rows[] = {
      {0.5, 0.5, 0, 0, 0},       {0, 0.5, kOnUMin, 0, 1},         {1 + 1e-12, 0.5, kOnUMax, 0, 1},
      {1, 1, kOnUMax | kOnVMax, 0, 1}, {1.5, 0.5, 0, kOnUMax, 0}, {0, 1.5, kOnUMin, kOnVMax, 0},
      {-1, -1, 0, kOnUMin | kOnVMin, 0},
  };
  for (const auto &r : rows) {
    // Seeded with 99 so that a code left unwritten can't pass for a zero.
    KtNat32 on = 99, out = 99;
    EXPECT_EQ(point_cell_codes(kCell, &on, &out, r.u, r.v), r.boundary) << r.u << ", " << r.v;
    EXPECT_EQ(on, r.on) << r.u << ", " << r.v;
    EXPECT_EQ(out, r.out) << r.u << ", " << r.v;
  }
  EXPECT_EQ(centre_in(kCell, 0, 0, 1, 0), 1) << "the centre is left of the bottom side run in +u";
  EXPECT_EQ(centre_in(kCell, 1, 0, 0, 0), 0);
}

TEST(FacetCut, SegmentsAreClippedAndSidesCountWithTheCellOnTheirLeft) {
  TrimKernel k;
  // t0 and t1 are fractions of the segment: from u = -1 to 2 the length is 3, so u = 0 is met at
  // 1/3 and u = 1 at 2/3. The last row runs along u + v = 3 while the corner has u + v = 2; its
  // bounding box touches the corner, so a box test alone would wrongly accept it.
  const struct {
    KtDouble u0, v0, u1, v1;
    KtInt32 single_in, met;
    KtDouble t0, t1;
    KtInt32 single_out;
  } rows[] = {
      {0.2, 0, 0.8, 0, 0, 1, 0, 1, 0},         // the bottom side in +u
      {0.8, 0, 0.2, 0, 0, 0, 0, 0, 0},         // and in -u
      {0, 0.8, 0, 0.2, 0, 1, 0, 1, 0},         // the left side in -v
      {0, 0.2, 0, 0.8, 0, 0, 0, 0, 0},         // and in +v
      {-1, 0.5, 2, 0.5, 0, 1, 1.0 / 3, 2.0 / 3, 0},
      {2, 2, 3, 3, 0, 0, 0, 0, 0},
      {1, 1, 2, 1.5, 0, 0, 0, 0, 0},           // touches the corner only
      {1, 1, 2, 1.5, 1, 1, 0, 0, 1},           // unless single points are asked for
      {2, 1, 1, 2, 1, 0, 0, 0, 0},             // passes the corner by
  };
  for (const auto &r : rows) {
    KtDouble t0 = -1, t1 = -1;
    // Both an input and an output: it asks for single points and comes back telling whether the
    // meeting was one. It is therefore set afresh for each row.
    KtInt32 single = r.single_in;
    EXPECT_EQ(KsSegmentCellIntersection(r.u0, r.v0, r.u1, r.v1, kCell, 0, &t0, &t1, &single), r.met)
        << r.u0 << "," << r.v0 << " " << r.u1 << "," << r.v1;
    // The fractions and the single flag are compared only for a meeting; a miss promises nothing
    // about them.
    if (r.met) {
      EXPECT_NEAR(t0, r.t0, 1e-12);
      EXPECT_NEAR(t1, r.t1, 1e-12);
      EXPECT_EQ(single, r.single_out);
    }
  }
}

KtSurfaceVertex g_made{};
int g_vertices = 0;
// Hands out the same static vertex for every crossing, so segments made by the cut can be
// recognised by their data pointer and nothing has to be freed.
KtSurfaceVertex *make_vertex(KtSegment *, KtSegment *, KtDouble, KtInt32) {
  ++g_vertices;
  return &g_made;
}

TEST(FacetCut, LoopsInsideOrThroughACornerGiveOnePieceOrNone) {
  TrimKernel k;
  KtSegmentLoop *inside = make_loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}}, kOuterKind);
  KtSegmentLoop *pieces = nullptr;
  EXPECT_EQ(KsClassifyCellWrtSegments(kCell, inside, make_vertex, &pieces, 1, 1), 1);
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->next, nullptr);
  EXPECT_EQ(pieces->flags, kOuterKind | kLoopBorrowed);
  // The piece points at the loop's own segments instead of copies, which is what the borrowed flag
  // records.
  EXPECT_EQ(pieces->first, inside->first);
  EXPECT_EQ(pieces->last, inside->last);
  ks_fa_free_loops(pieces);

  // A triangle outside whose corner is the cell's corner.
  KtSegmentLoop *corner = make_loop({{1, 1}, {2, 1}, {1, 2}}, kOuterKind);
  // The triangle meets the cell in (1, 1) alone, whatever is kept and with or without a call-back.
  // A point loop may come back, but no open piece, no vertex and no fourth segment.
  for (KtBoolean keep : {0, 1})
    for (KtCutVertexFunc vertex : {static_cast<KtCutVertexFunc>(nullptr), make_vertex}) {
      pieces = nullptr;
      g_vertices = 0;
      KsClassifyCellWrtSegments(kCell, corner, vertex, &pieces, keep, 1);
      for (KtSegmentLoop *p = pieces; p; p = p->next) EXPECT_NE(p->flags & kLoopPointLoop, 0u) << "no open piece";
      // Tells none, one and more than one apart without walking the list; 2 stands for two or
      // more.
      EXPECT_LE(pieces ? (pieces->next ? 2 : 1) : 0, 1);
      EXPECT_EQ(g_vertices, 0);
      EXPECT_EQ(ks_fa_loop_count(corner), 3);
      ks_fa_free_loops(pieces);
    }
  ks_fa_free_loops(inside);
  ks_fa_free_loops(corner);
}

TEST(FacetCut, PointLoopsArePiecesOnlyWhenKeptAndNotOutside) {
  TrimKernel k;
  constexpr KtNat32 kPoint = kLoopPointLoop | kLoopOutside;
  const struct {
    KtDouble u, v;
    KtBoolean keep;
    KtInt32 added;
    KtNat32 flags;
  } rows[] = {
      {0.5, 0.5, 1, 1, kPoint | kLoopRing | kLoopBorrowed},  // strictly inside: marked so
      {0, 0.5, 1, 1, kPoint | kLoopBorrowed},                // on a side: the mark is cleared
      {1, 1, 1, 1, kPoint | kLoopBorrowed},                  // on a corner
      {1.5, 0.5, 1, 0, 0},
      {0.5, 0.5, 0, 0, 0},
  };
  for (const auto &r : rows) {
    // The same flags are expected whether or not the input already had the ring mark, so the mark
    // must come from the point's position and not be carried over.
    for (KtNat32 own : {0u, kLoopRing}) {
      KtSegmentLoop *point = make_loop({{r.u, r.v}}, kPoint | own);
      KtSegmentLoop *pieces = nullptr;
      EXPECT_EQ(KsClassifyCellWrtSegments(kCell, point, make_vertex, &pieces, r.keep, 1), r.added)
          << r.u << ", " << r.v << " keep " << int(r.keep);
      if (r.added) {
        ASSERT_NE(pieces, nullptr);
        EXPECT_EQ(pieces->flags, r.flags) << r.u << ", " << r.v << " own " << own;
        EXPECT_EQ(pieces->first, point->first);
        EXPECT_EQ(pieces->last, point->first);
      } else {
        EXPECT_EQ(pieces, nullptr);
      }
      ks_fa_free_loops(pieces);
      ks_fa_free_loops(point);
    }
  }
}

std::vector<KtInt32> g_linear;
// Records the linear argument of each call, so the vector's length also gives the number of
// crossings.
KtSurfaceVertex *note_linear(KtSegment *, KtSegment *, KtDouble, KtInt32 linear) {
  g_linear.push_back(linear);
  return &g_made;
}

TEST(FacetCut, CrossingsFollowTheChordUnlessTheLoopRunsAlongTheBoundary) {
  TrimKernel k;
  const struct {
    KtNat32 flags;
    KtBoolean linear_allowed;
    KtInt32 linear;
  } rows[] = {
      {kOuterKind, 1, 1},
      {kOuterKind, 0, 0},
      {kOuterKind | kLoopAlongBoundary, 1, 0},
  };
  for (const auto &r : rows) {
    // This square leaves the cell at (1, 0.5) and comes back at (0.5, 1), hence the two recorded
    // entries below.
    KtSegmentLoop *loop = make_loop({{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}}, r.flags);
    KtSegmentLoop *pieces = nullptr;
    g_linear.clear();
    EXPECT_EQ(KsClassifyCellWrtSegments(kCell, loop, note_linear, &pieces, 0, r.linear_allowed), 1);
    EXPECT_EQ(g_linear, std::vector<KtInt32>(2, r.linear)) << "flags " << r.flags;
    ks_fa_free_loops(pieces);
    ks_fa_free_loops(loop);
  }
}

TEST(FacetCut, CrossingsBecomeSegmentsTheNeighbourFindsAgain) {
  TrimKernel k;
  const Points square = {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}};
  // Without a vertex call-back: pieces between the loop's own segments, loop unchanged.
  {
    KtSegmentLoop *loop = make_loop(square, kOuterKind);
    KtSegmentLoop *pieces = nullptr;
    EXPECT_EQ(KsClassifyCellWrtSegments(kCell, loop, nullptr, &pieces, 0, 1), 1);
    EXPECT_EQ(points_of(loop), square);
    ASSERT_NE(pieces, nullptr);
    EXPECT_EQ(pieces->flags, kLoopPiece | kLoopBorrowed);
    // With no points inserted, the piece reaches out to the loop's own points beyond the cell: it
    // starts at (0.5, 1.5) and ends at (1.5, 0.5), around the crossings at (0.5, 1) and (1, 0.5).
    EXPECT_EQ(pieces->first->u, 0.5);
    EXPECT_EQ(pieces->first->v, 1.5);
    EXPECT_EQ(pieces->last->u, 1.5);
    ks_fa_free_loops(pieces);
    ks_fa_free_loops(loop);
  }
  KtSegmentLoop *loop = make_loop(square, kOuterKind);
  KtSegmentLoop *pieces = nullptr;
  g_vertices = 0;
  EXPECT_EQ(KsClassifyCellWrtSegments(kCell, loop, make_vertex, &pieces, 0, 1), 1);
  EXPECT_EQ(points_of(loop), (Points{{0.5, 0.5}, {1, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}, {0.5, 1}}));
  EXPECT_EQ(g_vertices, 2);
  EXPECT_EQ(loop->last->v, 1) << "the point on the closing edge ends the loop";
  EXPECT_EQ(loop->last->data, &g_made);
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->next, nullptr);
  // The piece runs through the loop's start: it begins at the last segment and wraps round to the
  // first.
  EXPECT_EQ(points_of(pieces), (Points{{0.5, 1}, {0.5, 0.5}, {1, 0.5}}));
  ks_fa_free_loops(pieces);

  // The cell to the right starts its piece at the point already there and inserts
  // only its own top crossing.
  const KtDouble right[4] = {1, 2, 0, 1};
  // The list it pointed to has just been freed. The loop is kept on purpose, with its six points,
  // since the next cut depends on the one at (1, 0.5).
  pieces = nullptr;
  g_vertices = 0;
  EXPECT_EQ(KsClassifyCellWrtSegments(right, loop, make_vertex, &pieces, 0, 1), 1);
  EXPECT_EQ(g_vertices, 1);
  // Six points from the first cut plus the crossing at (1.5, 1).
  EXPECT_EQ(ks_fa_loop_count(loop), 7);
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(points_of(pieces), (Points{{1, 0.5}, {1.5, 0.5}, {1.5, 1}}));
  ks_fa_free_loops(pieces);
  ks_fa_free_loops(loop);
}

TEST(FacetCut, AVertexIsMadeOnlyForACrossingThatBecameASegment) {
  TrimKernel k;
  const Points square = {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}};
  // Every record the cut asks for fails once in turn: a vertex the call-back made for
  // a crossing whose segment could not be had would be held by nothing.
  using ki::fault::Site;
  // Starts true to enter the loop; the first n beyond the number of records requested injects
  // nothing and ends it, so the last pass is an undisturbed cut.
  bool failed = true;
  for (std::uint64_t n = 1; failed; ++n) {
    KtSegmentLoop *loop = make_loop(square, kOuterKind);
    KtSegmentLoop *pieces = nullptr;
    g_vertices = 0;
    // Armed only after the loop is built, so n counts the cut's own requests and not those of the
    // set-up.
    ki::fault::arm(Site::free_list, n);
    KsClassifyCellWrtSegments(kCell, loop, make_vertex, &pieces, 0, 1);
    failed = ki::fault::injected(Site::free_list) > 0;
    ki::fault::disarm(Site::free_list);
    int held = 0;
    const KtSegment *s = loop->first;
    // The segments form a closed ring, so the walk ends on returning to the first one and not at a
    // null.
    do {
      held += s->data == &g_made;
      s = s->next;
    } while (s != loop->first);
    // Holds for partial results too: with one crossing inserted and the other refused, both counts
    // must be 1.
    EXPECT_EQ(g_vertices, held) << "allocation " << n << " failing";
    if (!failed) {
      EXPECT_EQ(held, 2) << "both crossings once nothing fails";
    }
    ks_fa_free_loops(pieces);
    ks_fa_free_loops(loop);
  }
}

}  // namespace
