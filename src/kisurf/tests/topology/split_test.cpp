// The loops of a surface cut at discontinuities, distributed over its cells: whole
// loops move, loops across a cut become open chains on either side, and empty cells
// in the trimmed-away region are marked.

#include "expand_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"

namespace {

using namespace sftest;

using Polygon = std::vector<std::array<double, 2>>;

struct Split : Expand {
  void SetUp() override {
    start();
    p = surface();
  }
  KtSfFaceLoop *loop(const Polygon &corners) {
    KtSfFaceLoop *l = nullptr;
    for (size_t i = 0; i < corners.size(); ++i) {
      const auto &a = corners[i], &b = corners[(i + 1) % corners.size()];
      KiFaceLoopAddFaceEdge(&l, segment_edge(seg, a[0], a[1], b[0], b[1]));
    }
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    return l;
  }
  KtSfFace *cell(KtNat32 i) { return face_of(p)->grid[i]; }
  std::vector<KtSfFaceLoop *> loops(KtNat32 i) {
    std::vector<KtSfFaceLoop *> out;
    for (KtSfFaceLoop *l = cell(i)->first; l; l = l->next) out.push_back(l);
    return out;
  }
  bool trimmed(KtNat32 i) { return cell(i)->surface->flags & KI_SURF_OBJECT_TRIMMED_CELL; }
  // The (u, v) points a chain passes, from its first face edge's start to its last's end.
  std::vector<std::array<double, 2>> chain(KtSfFaceLoop *l) {
    std::vector<std::array<double, 2>> out;
    for (KtSfFaceEdge *e = l->first; e && out.size() < 64;) {
      KtDouble uv[2];
      ks_sf_curve_uv(e->curve, e->start, uv);
      out.push_back({uv[0], uv[1]});
      EXPECT_EQ(ks_sf_is_prim_edge(e) ? e->third : e->loop, &l->h) << "each face edge names its chain";
      if (e == l->last) {
        ks_sf_curve_uv(e->curve, ks_sf_finish(e), uv);
        out.push_back({uv[0], uv[1]});
        break;
      }
      e = ks_get_next_face_edge(e);
    }
    return out;
  }
  // The length in (u, v) of the chains of cell i.
  double extent(KtNat32 i) {
    double sum = 0;
    for (KtSfFaceLoop *l : loops(i))
      for (KtSfFaceEdge *e = l->first; e;) {
        KtDouble a[2], b[2];
        ks_sf_curve_uv(e->curve, e->start, a);
        ks_sf_curve_uv(e->curve, ks_sf_finish(e), b);
        sum += std::hypot(b[0] - a[0], b[1] - a[1]);
        if (e == l->last) break;
        e = ks_get_next_face_edge(e);
      }
    return sum;
  }
  KtPrim *p = nullptr;
};

void expect_points(const std::vector<std::array<double, 2>> &got, const Polygon &want, const char *what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i][0], want[i][0], 1e-9) << what << " " << i;
    EXPECT_NEAR(got[i][1], want[i][1], 1e-9) << what << " " << i;
  }
}

TEST_F(Split, ALoopInOneCellStaysThereAndTheEmptyCellIsTestedAtItsCentre) {
  loop({{0.1, 0.1}, {0.3, 0.1}, {0.3, 0.3}, {0.1, 0.3}});
  ASSERT_EQ(set_discs(p, {0.5}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  ASSERT_EQ(loops(0).size(), 1u);
  EXPECT_EQ(loops(0)[0]->face, &face_of(p)->f.first->h) << "owned by the loop it was made from";
  expect_points(chain(loops(0)[0]), {{0.1, 0.1}, {0.3, 0.1}, {0.3, 0.3}, {0.1, 0.3}, {0.1, 0.1}}, "whole");
  EXPECT_TRUE(loops(1).empty());
  EXPECT_TRUE(trimmed(1)) << "the centre (0.75, 0.5) lies outside the only outer loop";
  EXPECT_FALSE(trimmed(0));
  // The polylines are released again with their properties.
  EXPECT_EQ(KiSurfContentsFindOffset(KiPrimitiveGetSurfContents(p), 514), -1);
}

TEST_F(Split, ALoopAcrossTheCutBecomesOneOpenChainPerCell) {
  const struct {
    const char *what;
    Polygon corners;
    Polygon below, above;
  } rows[] = {
      {"a rectangle from its corner",
       {{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}},
       {{0.5, 0.8}, {0.2, 0.8}, {0.2, 0.2}, {0.5, 0.2}},
       {{0.5, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.5, 0.8}}},
      {"starting in the middle of the part below",
       {{0.3, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.2, 0.2}},
       {{0.5, 0.8}, {0.2, 0.8}, {0.2, 0.2}, {0.3, 0.2}, {0.5, 0.2}},
       {{0.5, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.5, 0.8}}},
  };
  for (const auto &r : rows) {
    p = surface();
    loop(r.corners);
    ASSERT_EQ(set_discs(p, {0.5}), 0u);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    ASSERT_EQ(loops(0).size(), 1u) << r.what;
    ASSERT_EQ(loops(1).size(), 1u) << r.what;
    expect_points(chain(loops(0)[0]), r.below, r.what);
    expect_points(chain(loops(1)[0]), r.above, r.what);
    EXPECT_FALSE(trimmed(0) || trimmed(1)) << r.what;
    EXPECT_FALSE(KsFaceLoopIsClosed(loops(0)[0])) << "not closed along the cut";
  }
}

// A face edge of no length on the cut line is cut there for the cell below, which
// gets nothing of it, and goes whole to the cell above; both chains end there.
TEST_F(Split, AFaceEdgeOfOnePointOnTheCutGoesAboveAndEndsBothChains) {
  KtSfFaceLoop *l = nullptr;
  const double corners[][2] = {{0.2, 0.2}, {0.5, 0.2}, {0.5, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}, {0.2, 0.2}};
  for (size_t i = 0; i + 1 < std::size(corners); ++i) {
    const auto &a = corners[i], &b = corners[i + 1];
    const double span = a[0] == b[0] && a[1] == b[1] ? 0 : 1;
    KiFaceLoopAddFaceEdge(&l, segment_edge(seg, a[0], a[1], b[0], b[1], 0, span));
  }
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  ASSERT_EQ(set_discs(p, {0.5}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  ASSERT_EQ(loops(0).size(), 1u);
  expect_points(chain(loops(0)[0]), {{0.5, 0.8}, {0.2, 0.8}, {0.2, 0.2}, {0.5, 0.2}}, "below, joined over its start");
  ASSERT_EQ(loops(1).size(), 2u);
  expect_points(chain(loops(1)[0]), {{0.5, 0.2}, {0.5, 0.2}}, "the point alone");
  EXPECT_EQ(loops(1)[0]->first, loops(1)[0]->last);
  expect_points(chain(loops(1)[1]), {{0.5, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.5, 0.8}}, "above");
}

TEST_F(Split, EmptyCellsAfterATrimmedOneAreFlaggedAlongTheRow) {
  loop({{0.05, 0.1}, {0.15, 0.1}, {0.15, 0.9}, {0.05, 0.9}});
  ASSERT_EQ(set_discs(p, {0.2, 0.4, 0.6}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  EXPECT_EQ(loops(0).size(), 1u);
  for (KtNat32 i = 1; i <= 3; ++i) {
    EXPECT_TRUE(loops(i).empty()) << i;
    EXPECT_TRUE(trimmed(i)) << i;
  }
  EXPECT_FALSE(trimmed(0));
}

TEST_F(Split, CutsInBothDirectionsGiveEachCellItsCorner) {
  loop({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
  ASSERT_EQ(set_discs(p, {0.5}, true) | set_discs(p, {0.5}, false), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  for (KtNat32 i = 0; i < 4; ++i) {
    ASSERT_EQ(loops(i).size(), 1u) << i;
    const auto points = chain(loops(i)[0]);
    ASSERT_EQ(points.size(), 3u) << "an L of two half sides in cell " << i;
    const KtDiscSurface *d = reinterpret_cast<KtDiscSurface *>(cell(i)->surface);
    for (const auto &q : points) {
      EXPECT_GE(q[0], d->u0 - 1e-9);
      EXPECT_LE(q[0], d->u1 + 1e-9);
      EXPECT_GE(q[1], d->v0 - 1e-9);
      EXPECT_LE(q[1], d->v1 + 1e-9);
    }
    EXPECT_FALSE(trimmed(i)) << i;
  }
}

// A piece cut off at a cut line evaluates its curve through its own cell: its curve is
// a discont-surf-curve over the side's surface curve, on the cell's disc-surface; a
// side that lies whole in one cell keeps its surface curve.
TEST_F(Split, CutPiecesLieOnTheirCellsSurfaces) {
  const struct {
    const char *what;
    bool across_v;
    KtNat32 cells;
  } rows[] = {{"one cut in u", false, 2}, {"cuts in u and v", true, 4}};
  for (const auto &r : rows) {
    p = surface();
    loop({{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}});
    ASSERT_EQ(set_discs(p, {0.5}) | (r.across_v ? set_discs(p, {0.5}, false) : 0u), 0u);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    size_t pieces = 0, whole = 0;
    for (KtNat32 i = 0; i < r.cells; ++i)
      for (KtSfFaceLoop *l : loops(i))
        for (KtSfFaceEdge *e = l->first; e; e = ks_get_next_face_edge(e)) {
          if (ks_sf_is_prim_edge(e)) {
            ++whole;
            EXPECT_FALSE(ks_sf_is_disc_curve(e->curve)) << r.what << ": a side whole in cell " << i;
          } else {
            ++pieces;
            auto *side = reinterpret_cast<KtSfFaceEdge *>(e->third);  // a piece names its side
            ASSERT_TRUE(ks_sf_is_disc_curve(e->curve)) << r.what << ": a piece in cell " << i;
            EXPECT_EQ(e->curve->table->get_surface(e->curve), cell(i)->surface) << r.what << " " << i;
            EXPECT_EQ(ks_sf_surf_curve(e->curve), ks_sf_surf_curve(side->curve)) << r.what << " " << i;
            EXPECT_FALSE(ks_sf_is_disc_curve(side->curve)) << "the side keeps its own curve";
          }
          if (e == l->last) break;
        }
    EXPECT_EQ(pieces, r.across_v ? 8u : 4u) << r.what;
    EXPECT_EQ(whole, r.across_v ? 0u : 2u) << r.what;
  }
}

TEST_F(Split, ColumnsAboveATrimmedBottomCellAreFlagged) {
  // Everything kept lies in the left column's lower cell.
  loop({{0.1, 0.1}, {0.3, 0.1}, {0.3, 0.3}, {0.1, 0.3}});
  ASSERT_EQ(set_discs(p, {0.5}, true) | set_discs(p, {0.5}, false), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  EXPECT_EQ(loops(0).size(), 1u);
  EXPECT_FALSE(trimmed(0));
  for (KtNat32 i = 1; i < 4; ++i) EXPECT_TRUE(trimmed(i)) << i;
}

// The first round fills the geometry model's caches of contents and layouts.
TEST_F(Split, DestroyingThePrimitiveGivesBackEveryChainAndPiece) {
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = kitest::free_list_items_in_use();
    KtPrim *q = bilinear_primitive(c);
    std::swap(p, q);
    loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}});
    ASSERT_EQ(set_discs(p, {0.25, 0.5}) | set_discs(p, {0.5}, false), 0u);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    EXPECT_NE(ks_sf_first_piece(face_of(p)->f.first->first), nullptr) << "the bottom side was split";
    set_discs(p, {});
    set_discs(p, {}, false);
    KiPrimitiveDestroy(p);
    p = q;
    if (round) {
      EXPECT_EQ(kitest::free_list_items_in_use(), before);
    }
  }
}

// An update short of records while it cuts the loops answers the want: one that
// answers nothing has cut every loop as an update with memory to spare does.
TEST_F(Split, AnUpdateShortOfChainsAnswersIt) {
  using ki::fault::Site;
  loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}});
  ASSERT_EQ(set_discs(p, {0.25, 0.5}), 0u);
  ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
  const size_t whole[3] = {loops(0).size(), loops(1).size(), loops(2).size()};
  ASSERT_EQ(whole[1], 2u) << "the bottom and top sides between the cuts";
  bool failed = true;
  for (std::uint64_t n = 1; failed; ++n) {
    p = surface();
    loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}});
    ASSERT_EQ(set_discs(p, {0.25, 0.5}), 0u);
    ki::fault::arm(Site::free_list, n);
    const KtStatus s = KiPrimitiveUpdateSurface(p);
    failed = ki::fault::injected(Site::free_list) > 0;
    ki::fault::disarm(Site::free_list);
    if (s == 0) {
      for (KtNat32 i = 0; i < 3; ++i) EXPECT_EQ(loops(i).size(), whole[i]) << "cell " << i << ", allocation " << n;
    }
  }
}

// Short of records for a chain, the rest of the loop being cut stays in its cell
// uncut and the failure is answered; no face edge is left in no chain.
TEST_F(Split, ShortOfChainsTheRestOfALoopStaysInItsCellUncut) {
  using ki::fault::Site;
  const KtNat32 segments[2] = {259, 514};
  bool failed = true, answered = false;
  for (std::uint64_t n = 1; failed; ++n) {
    p = surface();
    loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.2, 0.8}});
    ASSERT_EQ(set_discs(p, {0.25, 0.5}), 0u);
    ASSERT_EQ(KiPrimitiveUpdateSurface(p), 0u);
    KtSurfContents *plain = KiPrimitiveGetSurfContents(p);
    KiPrimitiveSetSurfContents(p, KiSurfContentsUnion(plain, 2, segments));
    ks_sf_segments_ensure(p);
    // Cell 1 holds the pieces of the bottom and top sides from u = 0.25 to 0.5; they
    // are cut again at u = 0.4.
    const double whole = extent(1) + extent(2);
    ki::fault::arm(Site::free_list, n);
    const KtStatus s = KsFaceLoopSplit(p, cell(1), cell(2), 0.4, 0);
    failed = ki::fault::injected(Site::free_list) > 0;
    ki::fault::disarm(Site::free_list);
    EXPECT_NEAR(extent(1) + extent(2), whole, 1e-9) << "allocation " << n << " failing";
    for (KtNat32 i : {1u, 2u})
      for (KtSfFaceLoop *l : loops(i)) chain(l);
    if (s) {
      EXPECT_EQ(s, KI_STATUS_SURF_NO_MEMORY);
      answered = true;
    }
    if (!failed) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(loops(1).size(), 2u);
      EXPECT_EQ(loops(2).size(), 3u) << "its own chain and the two parts above u = 0.4";
    }
    KiPrimitiveSetSurfContents(p, plain);
  }
  EXPECT_TRUE(answered) << "some run found no record for a chain";
}

}  // namespace
