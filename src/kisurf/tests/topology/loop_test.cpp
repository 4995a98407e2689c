// Face edges split into pieces and merged again, with their companions and the
// Edges and vertices they share; face loops, their walks, cleaning and the closed test.

#include <functional>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "topo_test.h"

namespace {

using namespace sftest;

void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }

TEST_F(Topo, SplittingAndMergingPiecesOfOneFaceEdge) {
  std::vector<KtSfFaceEdge *> f;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &f);
  KtSfFaceEdge *r = nullptr;
  KtSfFaceEdge *n = KsFaceEdgeSplit(f[0], 0.25, &r);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(r->start, 0.0);
  EXPECT_EQ(n->start, 0.25);
  EXPECT_EQ(ks_sf_finish(r), 0.25);
  EXPECT_EQ(ks_sf_finish(n), 1.0) << "the last piece finishes where its parent does";
  EXPECT_EQ(r->curve, f[0]->curve);
  // A piece split again gives no new first piece; the walk goes through all three.
  KtSfFaceEdge *again = nullptr;
  KtSfFaceEdge *m = KsFaceEdgeSplit(n, 0.5, &again);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(walk(l), (std::vector<KtSfFaceEdge *>{r, n, m, f[1], f[2], f[3]}));
  EXPECT_EQ(ks_get_next_face_edge(m), f[1]) << "after the last piece, the next face edge";
  EXPECT_EQ(KsFaceEdgePrev(f[1]), m);
  EXPECT_EQ(KsFaceEdgePrev(r), f[3]);
  EXPECT_EQ(KsFaceEdgePrev(m), n);
  EXPECT_EQ(ks_get_next_face_edge(f[3]), r) << "to a split face edge, its first piece";
  // Splitting the last face edge makes the loop's last a piece.
  KtSfFaceEdge *r3 = nullptr;
  KtSfFaceEdge *n3 = KsFaceEdgeSplit(f[3], 0.5, &r3);
  EXPECT_EQ(ks_get_last_face_edge(l), n3);
  EXPECT_EQ(ks_get_first_face_edge(l), r);
  EXPECT_EQ(ks_get_next_face_edge(n3), r);
  // Merging: a middle pair leaves the parent split, the only two make it whole.
  KtSfFaceEdge *out = f[1];
  EXPECT_EQ(KsFaceEdgeMerge(n, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n->next, nullptr);
  EXPECT_EQ(ks_sf_finish(n), 1.0);
  EXPECT_EQ(KsFaceEdgeMerge(r, &out), 0u);
  EXPECT_EQ(out, f[0]);
  EXPECT_EQ(ks_sf_first_piece(f[0]), nullptr);
  EXPECT_EQ(f[0]->third, nullptr) << "no plain loop held it";
  EXPECT_EQ(KsFaceEdgeMerge(r3, &out), 0u);
  EXPECT_EQ(walk(l), (std::vector<KtSfFaceEdge *>{f[0], f[1], f[2], f[3]}));
  EXPECT_EQ(KsFaceEdgeMerge(f[0], &out), KI_STATUS_SURF_BAD) << "only pieces merge";
  EXPECT_EQ(segments_destroyed(), 0) << "pieces share their parent's curve";
  KiFaceLoopDestroy(l);
  EXPECT_EQ(segments_destroyed(), 4);
}

// Each record the topology lets go of goes back to its free list at once, not when
// the module stops: what a case makes and destroys leaves as many items in use as
// there were before.
TEST_F(Topo, DestroyedFaceEdgesLoopsAndEdgesGiveTheirBlocksBackAtOnce) {
  const struct {
    const char *what;
    std::function<void(KtSurfaceCurveClass *)> run;
  } cases[] = {
      {"pieces merged back",
       [](KtSurfaceCurveClass *c) {
         std::vector<KtSfFaceEdge *> f;
         KtSfFaceLoop *l = square_loop(c, 0, 0, &f);
         const std::uint64_t before = kitest::free_list_items_in_use();
         KtSfFaceEdge *r = nullptr;
         KtSfFaceEdge *n = KsFaceEdgeSplit(f[0], 0.25, &r);
         KsFaceEdgeSplit(n, 0.5, nullptr);
         KtSfFaceEdge *out = nullptr;
         EXPECT_EQ(KsFaceEdgeMerge(n, &out), 0u);
         EXPECT_EQ(KsFaceEdgeMerge(r, &out), 0u);
         EXPECT_EQ(kitest::free_list_items_in_use(), before);
         KiFaceLoopDestroy(l);
       }},
      {"a loop destroyed with its Edges, vertices and pieces",
       [](KtSurfaceCurveClass *c) {
         std::vector<KtSfFaceEdge *> f;
         KtSfFaceLoop *l = square_loop(c, 0, 0, &f);
         EXPECT_EQ(KiFaceEdgeLink(f[0], f[2], 1), 0u);
         EXPECT_EQ(KiFaceEdgeLink(f[1], f[3], 1), 0u);
         KsFaceEdgeSplit(f[0], 0.5, nullptr);
         KiFaceLoopDestroy(l);
       }},
      {"converted loops deleted before their prim-face",
       [](KtSurfaceCurveClass *c) {
         std::vector<KtSfFaceEdge *> f;
         KtPrimFace *face = KsPrimFaceCreate(nullptr);
         KsFaceAttachFaceLoop(&face->f, square_loop(c, 0, 0, &f));
         KsFaceAttachFaceLoop(&face->f, square_loop(c, 2, 0));
         EXPECT_EQ(KiFaceEdgeLink(f[0], f[2], 1), 0u);
         KsFaceEdgeSplit(f[1], 0.5, nullptr);
         for (KtSfFaceLoop *l = KsPrimFaceCreateFaceLoops(face); l;) {
           KtSfFaceLoop *next = l->next;
           KsEntityDelete(&l->h);
           l = next;
         }
         EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
       }},
      {"converted loops left over cleaned face edges",
       [](KtSurfaceCurveClass *c) {
         KtPrimFace *face = KsPrimFaceCreate(nullptr);
         KsFaceAttachFaceLoop(&face->f, square_loop(c));
         KtSfFaceLoop *plain = KsPrimFaceCreateFaceLoops(face);
         KsFaceEdgeSplit(face->f.first->first, 0.5, nullptr);
         EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
         KsEntityDelete(&plain->h);
       }},
  };
  for (const auto &c : cases) {
    const std::uint64_t before = kitest::free_list_items_in_use();
    c.run(seg);
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << c.what;
  }
}

// Two squares side by side, linked along their shared side: face edge 1 of the left
// one (sense 1) and face edge 3 of the right one, reversed.
struct Neighbours : Topo {
  void SetUp() override {
    Topo::SetUp();
    left = square_loop(seg, 0, 0, &a);
    right = square_loop(seg, 1, 0, &b);
    ASSERT_EQ(KiFaceEdgeLink(a[1], b[3], 1), 0u);
  }
  void TearDown() override {
    KiFaceLoopDestroy(left);
    KiFaceLoopDestroy(right);
    EXPECT_EQ(segments_destroyed(), 8);
  }
  std::vector<KtSfFaceEdge *> a, b;
  KtSfFaceLoop *left = nullptr, *right = nullptr;
};

TEST_F(Neighbours, LinkingMakesOneEdgeWithVerticesAtBothEnds) {
  KtSfEdge *e = ks_sf_edge_of(a[1]);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ks_sf_edge_of(b[3]), e);
  EXPECT_EQ(ks_sf_sense(a[1]), 1u);
  EXPECT_EQ(ks_sf_sense(b[3]), 0u);
  ASSERT_NE(e->start, nullptr);
  ASSERT_NE(e->finish, nullptr);
  EXPECT_NE(e->start, e->finish);
  EXPECT_EQ(e->start->refs, 1);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(a[1]), 2u);
  // Refusals: a split face edge, one outside any loop; nothing changes.
  KtSfFaceEdge *loose = segment_edge(seg, 0, 0, 1, 1);
  EXPECT_EQ(KiFaceEdgeLink(a[0], loose, 0), KI_STATUS_SURF_BAD);
  EXPECT_EQ(a[0]->link, nullptr);
  KtSfFaceEdge *r = nullptr;
  KsFaceEdgeSplit(a[3], 0.5, &r);
  EXPECT_EQ(KiFaceEdgeLink(a[3], b[0], 0), KI_STATUS_SURF_BAD);
  EXPECT_EQ(b[0]->link, nullptr);
  ks_sf_face_edge_curve_destroy(loose->curve);
  KsEntityDelete(&loose->h);
  segments_destroyed() = 0;
  // Unlinking by the public operation.
  EXPECT_EQ(KiFaceEdgeLink(a[1], nullptr, 0), 0u);
  EXPECT_EQ(a[1]->link, nullptr);
  EXPECT_EQ(b[3]->link, nullptr);
  EXPECT_EQ(KiFaceEdgeLink(a[1], nullptr, 0), KI_STATUS_SURF_BAD) << "nothing left to unlink";
  EXPECT_EQ(KiFaceEdgeLink(nullptr, a[1], 0), KI_STATUS_SURF_BAD);
}

TEST_F(Neighbours, SplittingALinkedFaceEdgeSplitsItsCompanions) {
  KtSfEdge *e = ks_sf_edge_of(a[1]);
  KtSfVertex *finish = e->finish;
  // The companion runs over [2, 4] the other way.
  b[3]->start = 2;
  ks_sf_prim_finish(b[3]) = 4;
  KtSfFaceEdge *first = nullptr;
  KtSfFaceEdge *n = KsFaceEdgeSplit(a[1], 0.25, &first);
  ASSERT_NE(n, nullptr);
  KtSfFaceEdge *c = ks_sf_first_piece(b[3]);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->next, nullptr);
  EXPECT_EQ(c->next->start, 3.5);
  KtSfEdge *e2 = ks_sf_edge_of(n);
  ASSERT_NE(e2, nullptr);
  EXPECT_NE(e2, e);
  EXPECT_EQ(ks_sf_edge_of(first), e);
  // The companion runs backwards: its second piece lies along the first Edge.
  EXPECT_EQ(ks_sf_edge_of(c->next), e);
  EXPECT_EQ(ks_sf_edge_of(c), e2);
  // Every part keeps the sense of the face edge it came from.
  EXPECT_EQ(ks_sf_sense(first), 1u);
  EXPECT_EQ(ks_sf_sense(n), 1u);
  EXPECT_EQ(ks_sf_sense(c), 0u);
  EXPECT_EQ(ks_sf_sense(c->next), 0u);
  EXPECT_EQ(a[1]->link, nullptr) << "the split face edge gave its link to its first piece";
  // The new vertex joins the two Edges and is counted by both ends.
  ASSERT_NE(e->finish, nullptr);
  EXPECT_EQ(e->finish, e2->start);
  EXPECT_EQ(e->finish->refs, 2);
  EXPECT_EQ(e2->finish, finish);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(first), 2u);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(n), 2u);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(n, c));
  // Merging the two pieces back gives the parent its place in the first ring.
  KtSfFaceEdge *out = nullptr;
  EXPECT_EQ(KsFaceEdgeMerge(first, &out), 0u);
  EXPECT_EQ(out, a[1]);
  EXPECT_EQ(ks_sf_edge_of(a[1]), e);
  EXPECT_TRUE(KsFaceEdgeIsCompanion(a[1], c->next));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(a[1]), 2u);
}

TEST_F(Neighbours, LinkEndsMakesTwoEdgesShareAVertex) {
  ASSERT_EQ(KiFaceEdgeLink(a[2], b[2], 0), 0u);
  KtSfEdge *e = ks_sf_edge_of(a[2]), *e2 = ks_sf_edge_of(b[2]);
  ASSERT_EQ(e, e2);
  ASSERT_EQ(KiFaceEdgeLink(a[0], nullptr, 0), KI_STATUS_SURF_BAD);
  ASSERT_EQ(KiFaceEdgeLink(a[0], a[0], 0), 0u) << "a face edge alone on its Edge";
  KtSfEdge *lone = ks_sf_edge_of(a[0]);
  KtSfVertex *old = lone->start;
  ASSERT_NE(old, nullptr);
  const KtSfVertex *target = e->finish;
  const KtInt32 before = target->refs;
  EXPECT_EQ(KiFaceEdgeLinkEnds(a[0], 1, a[2], 0), 0u);
  EXPECT_EQ(lone->start, target);
  EXPECT_EQ(target->refs, before + 1);
  EXPECT_EQ(KiFaceEdgeLinkEnds(a[0], 1, nullptr, 0), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiFaceEdgeLinkEnds(a[0], 1, a[3], 0), 0u) << "without an Edge nothing changes";
  EXPECT_EQ(lone->start, target);
}

TEST_F(Topo, TheTopologyStartsAndStopsOnceEach) {
  EXPECT_EQ(KsInitialiseTopology(), 0x40000012u) << "started with the module";
  EXPECT_EQ(KsTerminateTopology(), 0u);
  EXPECT_EQ(KsTerminateTopology(), 0x40000012u);
  EXPECT_EQ(KsPurgeTopology(), 0x40000012u);
  // A vertex list that cannot be made refuses the start as a bad one (the record and
  // the eight lists of faces, loops, face edges and Edges come first, in that order);
  // any other list lacking reports the memory. The Edges' stop refuses a list that
  // was never made.
  const struct {
    std::uint64_t nth;
    KtStatus status, stop;
  } rows[] = {{10, 0x40000012u, 0}, {2, 0x40000006u, 0}, {9, 0x40000006u, 0x40000012u}};
  for (const auto &r : rows) {
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, r.nth);
      EXPECT_EQ(KsInitialiseTopology(), r.status) << r.nth;
    }
    EXPECT_EQ(KsTerminateTopology(), r.stop) << r.nth;
  }
  // Started again, so that the module stops as it always does.
  EXPECT_EQ(KsInitialiseTopology(), 0u);
  EXPECT_EQ(KsPurgeTopology(), 0u);
}

TEST_F(Topo, LoopsKeepTheirFaceEdgesInARing) {
  KtSfFaceEdge *x[4];
  for (auto &f : x) f = segment_edge(seg, 0, 0, 1, 0);
  KtSfFaceLoop *l = KsPrimFaceLoopCreate();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(KsFaceLoopAppendFaceEdge(l, x[i]), l);
  EXPECT_EQ(l->first, x[0]);
  EXPECT_EQ(l->last, x[2]);
  EXPECT_EQ(x[0]->next, x[1]);
  EXPECT_EQ(x[1]->next, x[2]);
  EXPECT_EQ(x[2]->next, x[0]);
  KsFaceLoopPrependFaceEdge(l, x[3]);
  EXPECT_EQ(l->first, x[3]);
  EXPECT_EQ(x[2]->next, x[3]);
  EXPECT_EQ(x[3]->next, x[0]);
  EXPECT_EQ(x[3]->loop, &l->h);
  // Data: 2 the loop alone, 6 its face edges too.
  KsFaceLoopSetProp(l, 2, word(4));
  EXPECT_EQ(l->h.data, word(4));
  for (auto *f : x) EXPECT_EQ(f->h.data, nullptr);
  KsFaceLoopSetProp(l, 6, word(5));
  EXPECT_EQ(l->h.data, word(5));
  for (auto *f : x) EXPECT_EQ(f->h.data, word(5));
  KiFaceLoopDestroy(l);
  EXPECT_EQ(segments_destroyed(), 4);
}

TEST_F(Neighbours, CleaningALoopDestroysOnlyTheEdgesLeftWithoutCompanions) {
  ASSERT_EQ(KiFaceEdgeLink(a[0], a[0], 0), 0u);
  KtSfEdge *shared = ks_sf_edge_of(b[3]);
  KsPrimFaceLoopClean(left);
  EXPECT_EQ(left->first, nullptr);
  EXPECT_EQ(left->last, nullptr);
  EXPECT_EQ(segments_destroyed(), 4);
  EXPECT_EQ(ks_sf_edge_of(b[3]), shared) << "the neighbour keeps its Edge";
  EXPECT_EQ(shared->first, b[3]);
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(b[3]), 1u);
  EXPECT_EQ(shared->start->refs, 1) << "the ends of the gone Edges gave their vertices back";
  // The emptied loop takes face edges again.
  KtSfFaceEdge *f = segment_edge(seg, 0, 0, 1, 0);
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&left, f), 0u);
  EXPECT_EQ(left->first, f);
  segments_destroyed() = 3;  // the teardown counts the new one as the fifth
}

TEST_F(Topo, ALoopIsClosedWhereItEndsAtItsStart) {
  auto *circle = new Segment{{0.5, 0.5}, {0.25, 0}, true};
  KtSfFaceEdge *full = KiFaceEdgeCreate(seg, circle, 0, 2 * M_PI, 1, 0, 0, nullptr);
  KtSfFaceLoop *l = nullptr;
  ASSERT_EQ(KiFaceLoopAddFaceEdge(&l, full), 0u);
  EXPECT_TRUE(KsFaceLoopIsClosed(l));
  ks_sf_prim_finish(full) = M_PI;
  EXPECT_FALSE(KsFaceLoopIsClosed(l)) << "half a circle";
  KiFaceLoopDestroy(l);
  KtSfFaceLoop *square = square_loop(seg);
  EXPECT_TRUE(KsFaceLoopIsClosed(square));
  KtSfFaceEdge *r = nullptr;
  KsFaceEdgeSplit(square->last, 0.5, &r);
  EXPECT_TRUE(KsFaceLoopIsClosed(square)) << "through the last piece";
  KiFaceLoopDestroy(square);
  EXPECT_EQ(segments_destroyed(), 5);
}

}  // namespace
