// Entities and their owners, vertices shared by Edge ends, companion rings and the
// spreading of topology data, and surface curves with their classes.

#include "ki_fault.hpp"
#include "topo_test.h"

namespace {

using namespace sftest;

// Makes a recognisable topology data value out of a number; the tests compare these pointers and
// never read through them.
void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }

// An Edge of its own for f, with the given sense.
KtSfEdge *own_edge(KtSfFaceEdge *f, KtNat32 sense = 1) {
  KtSfEdge *e = KsEdgeCreate();
  // The link has to exist before its flags can be set and before the face edge can join the Edge's
  // ring.
  KsFaceEdgeCreateTopology(f);
  f->link->flags = sense;
  KsEdgeAddCompanion(e, f);
  return e;
}

TEST_F(Topo, OwnersAndTopologyDataThroughPiecesAndPlainLoops) {
  std::vector<KtSfFaceEdge *> e;
  KtSfFaceLoop *prim = square_loop(seg, 0, 0, &e);
  KtPrimFace *face = KsPrimFaceCreate(nullptr);
  KsFaceAttachFaceLoop(&face->f, prim);
  KtSfFaceLoop *plain = KsPrimFaceCreateFaceLoops(face);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->face, &prim->h) << "the converted loop names where it came from";
  KtSfFaceEdge *first = nullptr;
  // Splitting after the conversion checks that the new pieces are entered in the plain loop too,
  // not just in the prim-face loop.
  KtSfFaceEdge *second = KsFaceEdgeSplit(e[0], 0.5, &first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->loop, &plain->h);
  EXPECT_EQ(plain->first, first) << "the plain loop starts at the new first piece";
  // Three different values on three levels, so each lookup from the piece shows which owner it
  // stopped at.
  prim->h.data = word(0x51);
  plain->h.data = word(0x52);
  face->f.h.data = word(0x53);
  EXPECT_EQ(_KsEntityFindProp(KI_SF_PRIM_FACE_LOOP, &second->h), word(0x51));
  EXPECT_EQ(_KsEntityFindProp(KI_SF_FACE_LOOP, &second->h), word(0x52));
  // Type 0 asks for the entity's own data, without a search for an owner.
  EXPECT_EQ(_KsEntityFindProp(0, &second->h), second->h.data);
  EXPECT_EQ(_KsEntityFindProp(0x10000 | KI_SF_FACE_EDGE, &second->h), second->h.data) << "low 16 bits compared";
  EXPECT_EQ(KsEntityFindOwner(&prim->h, KI_SF_FACE_EDGE), nullptr) << "a loop is above its face edges";
  // A sub-face reaches the prim-face down through its loop and up the parents.
  KtSfFace *sub = KsFaceCreate(nullptr);
  KsFaceAttachFaceLoop(sub, plain);
  EXPECT_EQ(KsEntityFindOwner(&sub->h, KI_SF_PRIM_FACE), &face->f.h);
  EXPECT_EQ(_KsEntityFindProp(KI_SF_PRIM_FACE, &sub->h), word(0x53));
  KtSfFace *bare = KsFaceCreate(nullptr);
  EXPECT_EQ(KsEntityFindOwner(&bare->h, KI_SF_PRIM_FACE), nullptr);
  EXPECT_EQ(_KsEntityFindProp(KI_SF_PRIM_FACE, &bare->h), nullptr);
  EXPECT_EQ(KsEntityFindOwner(nullptr, KI_SF_FACE), nullptr);
  EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
  // Four sides give four curves although e[0] is in two pieces, because the pieces share their
  // parent's curve.
  EXPECT_EQ(segments_destroyed(), 4);
  EXPECT_EQ(plain->face, nullptr) << "the loop over cleaned face edges is dead";
  KsFaceDestroy(bare);
  // The sub-face does not own the plain loop attached to it: the loop is still there afterwards
  // and is deleted by its own call.
  KsFaceDestroy(sub);
  KsEntityDelete(&plain->h);
}

// A caller may delete the loops a conversion made while the primitive loop lives on:
// its face edges, whole or in pieces, name none of them afterwards, and a second
// conversion after the first was deleted names only the new loops.
TEST_F(Topo, DeletingAConvertedLoopLeavesNoFaceEdgeNamingIt) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "one face edge in pieces" : "all face edges whole");
    std::vector<KtSfFaceEdge *> e;
    KtSfFaceLoop *prim = square_loop(seg, 0, 0, &e);
    KtPrimFace *face = KsPrimFaceCreate(nullptr);
    KsFaceAttachFaceLoop(&face->f, prim);
    KtSfFaceLoop *plain = KsPrimFaceCreateFaceLoops(face);
    ASSERT_NE(plain, nullptr);
    KtSfFaceEdge *first = nullptr, *second = nullptr;
    if (split) second = KsFaceEdgeSplit(e[0], 0.5, &first);
    KsEntityDelete(&plain->h);
    // When e[0] is split it is left out here, since its pieces, not e[0] itself, stand in the
    // converted loop; they are checked separately below.
    for (KtSfFaceEdge *x : e)
      if (x != e[0] || !split) {
        // A whole face edge names its converted loop through third, which deletion must clear so
        // that an owner search no longer ends at the deleted loop.
        EXPECT_EQ(x->third, nullptr);
        EXPECT_EQ(KsEntityFindOwner(&x->h, KI_SF_FACE_LOOP), nullptr);
        EXPECT_EQ(KsEntityFindOwner(&x->h, KI_SF_PRIM_FACE_LOOP), &prim->h);
      }
    if (split)
      for (KtSfFaceEdge *x : {first, second}) {
        // A piece names its converted loop through loop rather than third, so deletion has a
        // second kind of reference to clear.
        EXPECT_EQ(x->loop, nullptr);
        EXPECT_EQ(KsEntityFindOwner(&x->h, KI_SF_FACE_LOOP), nullptr);
        EXPECT_EQ(ks_sf_first_piece(e[0]), first) << "the pieces stay with their parent";
      }
    // The face edges are walked and reconverted as before.
    EXPECT_EQ(walk(prim).size(), split ? 5u : 4u);
    KtSfFaceLoop *again = KsPrimFaceCreateFaceLoops(face);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(KsEntityFindOwner(&e[1]->h, KI_SF_FACE_LOOP), &again->h);
    KsEntityDelete(&again->h);
    EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
    // The count runs on across both passes: 4 after the first, 8 after the second, the split
    // adding no curve.
    EXPECT_EQ(segments_destroyed(), split ? 8 : 4);
  }
}

// A converted loop may outlive the prim-face loop it was made over, or follow its
// face edges into another: deleting it afterwards touches nothing freed and leaves
// no face edge naming it.
TEST_F(Topo, AConvertedLoopOutlivingItsPrimFaceLoopIsDeletedSafely) {
  {
    SCOPED_TRACE("the prim-face goes first, over two conversions");
    KtPrimFace *face = KsPrimFaceCreate(nullptr);
    KsFaceAttachFaceLoop(&face->f, square_loop(seg));
    KtSfFaceLoop *older = KsPrimFaceCreateFaceLoops(face);
    // Splitting between the two conversions makes the older loop start from a whole face edge and
    // the newer one from its pieces.
    KsFaceEdgeSplit(face->f.first->first, 0.5, nullptr);
    KtSfFaceLoop *newer = KsPrimFaceCreateFaceLoops(face);
    KtSfFace *sub = KsFaceCreate(nullptr);
    KsFaceAttachFaceLoop(sub, newer);
    EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
    // The prim-face loop must reach every loop converted from it, not only the latest, because
    // deleting the older one next would otherwise follow a pointer to freed memory.
    EXPECT_EQ(older->face, nullptr) << "dead with its prim-face loop";
    KsEntityDelete(&older->h);
    KsEntityDelete(&newer->h);
    KsFaceDestroy(sub);
  }
  {
    SCOPED_TRACE("joined into another prim-face loop");
    std::vector<KtSfFaceEdge *> a, b;
    KtSfFaceLoop *la = square_loop(seg, 0, 0, &a), *lb = square_loop(seg, 2, 0, &b);
    KtPrimFace *face = KsPrimFaceCreate(nullptr);
    KsFaceAttachFaceLoop(&face->f, la);
    KsFaceAttachFaceLoop(&face->f, lb);
    // The conversion returns the head of a list chained through next; the loop over lb, which was
    // attached last, comes first.
    KtSfFaceLoop *over_b = KsPrimFaceCreateFaceLoops(face), *over_a = over_b->next;
    ASSERT_NE(over_a, nullptr);
    ASSERT_EQ(over_a->face, &la->h);
    // Concatenation returns lb, which now holds la's face edges as well, so over_a has to be
    // turned from la to lb.
    ASSERT_EQ(KiFaceLoopConcatenate(la, lb), lb);
    EXPECT_EQ(over_a->face, &lb->h) << "it follows its face edges";
    KsEntityDelete(&over_a->h);
    // Both converted loops now name lb, yet deleting over_a may clear only the face edges that
    // name over_a; those of b keep over_b until it is deleted in turn.
    for (KtSfFaceEdge *x : a) EXPECT_EQ(x->third, nullptr);
    for (KtSfFaceEdge *x : b) EXPECT_EQ(x->third, &over_b->h);
    KsEntityDelete(&over_b->h);
    for (KtSfFaceEdge *x : b) EXPECT_EQ(x->third, nullptr);
    EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
  }
  // One square in the first block and two in the second: 4 + 8 curves, each destroyed once.
  EXPECT_EQ(segments_destroyed(), 12);
}

TEST_F(Topo, CompanionRings) {
  std::vector<KtSfFaceEdge *> f;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &f);
  KtSfEdge *e = KsEdgeCreate();
  for (KtSfFaceEdge *x : {f[0], f[1], f[2]}) {
    KsFaceEdgeCreateTopology(x);
    KsEdgeAddCompanion(e, x);
  }
  // A new companion goes in directly behind the first: f[0], then f[0] f[1], then f[0] f[2] f[1].
  EXPECT_EQ(ring(f[0]), (std::vector<KtSfFaceEdge *>{f[0], f[2], f[1]}));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(f[1]), 3u);
  // A face edge in a ring counts as its own companion, whereas f[3], which has no link, has a
  // count of 0.
  EXPECT_TRUE(KsFaceEdgeIsCompanion(f[0], f[0]));
  EXPECT_TRUE(KsFaceEdgeIsCompanion(f[0], f[1]));
  EXPECT_FALSE(KsFaceEdgeIsCompanion(f[0], f[3]));
  EXPECT_EQ(KsFaceEdgeNumberOfCompanions(f[3]), 0u);
  KsEdgeRemoveFaceEdge(e, f[0]);
  EXPECT_EQ(e->first, f[2]) << "the successor of the first becomes first";
  EXPECT_EQ(ring(f[2]), (std::vector<KtSfFaceEdge *>{f[2], f[1]}));
  // Removing a face edge from its Edge keeps the link and clears only its edge pointer.
  EXPECT_EQ(f[0]->link->edge, nullptr);
  EXPECT_EQ(KsFaceEdgeGetMergeCompanion(f[2]), f[1]) << "of two, the other one";
  KsEdgeRemoveFaceEdge(e, f[1]);
  KsEdgeRemoveFaceEdge(e, f[2]);
  EXPECT_EQ(e->first, nullptr);
  KsEdgeDestroy(e);
  KiFaceLoopDestroy(l);
}

TEST_F(Topo, EndsMeetingAtACornerShareOneVertex) {
  std::vector<KtSfFaceEdge *> f;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &f);
  std::vector<KtSfEdge *> e;
  for (KtSfFaceEdge *x : f) e.push_back(own_edge(x));
  // The second argument picks the end: 1 is the Edge's start, 0 its finish. The start of e[1] is
  // the corner where f[0] ends, so one new vertex serves both Edges.
  EXPECT_EQ(KsEdgeUpdateVertex(e[1], 1), 0u);
  KtSfVertex *v = e[1]->start;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(e[0]->finish, v);
  // The count is one for each Edge end that holds the vertex, here e[0]'s finish and e[1]'s start.
  EXPECT_EQ(v->refs, 2);
  EXPECT_EQ(e[1]->finish, nullptr);
  for (int i : {0, 2, 3}) EXPECT_EQ(e[i]->start, nullptr) << i;
  for (int i : {2, 3}) EXPECT_EQ(e[i]->finish, nullptr) << i;
  // A reversed face edge meets the corner with the other end of its Edge.
  e[2]->first->link->flags = 0;
  // With sense 0, f[2] runs against its Edge, so the corner where f[2] begins is the finish of
  // e[2], not its start.
  EXPECT_EQ(KsEdgeUpdateVertex(e[1], 0), 0u);
  EXPECT_EQ(e[2]->finish, e[1]->finish);
  EXPECT_EQ(e[1]->finish->refs, 2);
  // Topology data: 0x38 the Edge and both its vertices only, 0x0C the companions too.
  KtSfVertex *w = e[1]->finish;
  KsEdgeSetProp(e[1], 0x38, word(7));
  EXPECT_EQ(e[1]->h.data, word(7));
  EXPECT_EQ(v->data, word(7));
  EXPECT_EQ(w->data, word(7));
  EXPECT_EQ(f[1]->h.data, nullptr);
  KsEdgeSetProp(e[1], 0x0C, word(9));
  EXPECT_EQ(e[1]->h.data, word(9));
  EXPECT_EQ(f[1]->h.data, word(9));
  // Still 7 and not 9: the 0x0C form leaves the vertices alone.
  EXPECT_EQ(v->data, word(7));
  // A face edge names its vertices by its own sense: f[2] runs backwards.
  KsFaceEdgeSetProp(f[2], 0x14, word(3));
  EXPECT_EQ(w->data, word(3)) << "the start of a reversed face edge is its Edge's finish";
  // Setting data on the face edge's start vertex does not touch the Edge itself.
  EXPECT_EQ(e[2]->h.data, nullptr);
  for (KtSfEdge *x : e) {
    // The face edge is remembered first, because afterwards the emptied Edge no longer leads to
    // it.
    KtSfFaceEdge *first = x->first;
    EXPECT_EQ(KsEdgeRemoveCompanions(x), 0u) << "the status of the last link freed";
    // Unlike KsEdgeRemoveFaceEdge, which leaves the link in place, this call frees it and clears
    // the pointer.
    EXPECT_EQ(first->link, nullptr);
    KsEdgeDestroy(x);
  }
  KiFaceLoopDestroy(l);
}

// The ends met at a corner are collected depth first in ring order: of the vertices
// already there, the one met through the first companion is kept.
TEST_F(Topo, ACornerKeepsTheVertexMetThroughTheFirstCompanion) {
  std::vector<KtSfFaceEdge *> f, g;
  KtSfFaceLoop *lf = square_loop(seg, 0, 0, &f);
  KtSfFaceLoop *lg = square_loop(seg, 2, 0, &g);
  KtSfEdge *before_f = own_edge(f[0]), *before_g = own_edge(g[0]);
  // One Edge carries f[1] and g[1], so its start is reached from two loops, and each loop's
  // preceding Edge brings a vertex of its own.
  KtSfEdge *shared = KsEdgeCreate();
  for (KtSfFaceEdge *x : {f[1], g[1]}) {
    KsFaceEdgeCreateTopology(x);
    x->link->flags = 1;
    KsEdgeAddCompanion(shared, x);
  }
  ASSERT_EQ(shared->first, f[1]);
  KtSfVertex *first = KsVertexCreate(), *second = KsVertexCreate();
  // The vertices are put in by hand, so their counts are set by hand to match the one Edge end
  // each is given below.
  first->refs = second->refs = 1;
  before_f->finish = first;
  before_g->finish = second;
  EXPECT_EQ(KsEdgeUpdateVertex(shared, 1), 0u);
  EXPECT_EQ(shared->start, first);
  EXPECT_EQ(before_f->finish, first);
  EXPECT_EQ(before_g->finish, first);
  // Three ends now hold the kept vertex: the finishes of before_f and before_g and the start of
  // shared. The reference to second has been replaced.
  EXPECT_EQ(first->refs, 3);
  for (KtSfEdge *x : {before_f, before_g, shared}) {
    KsEdgeRemoveCompanions(x);
    KsEdgeDestroy(x);
  }
  KiFaceLoopDestroy(lf);
  KiFaceLoopDestroy(lg);
}

TEST_F(Topo, SurfaceCurvesAndTheirClasses) {
  auto *s = new Segment{{0, 0}, {1, 0}};
  KtSurfCurve *c = KsSurfCurveCreate(seg, s, nullptr, 0, 1, 1, 1, 0, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, 3u);
  EXPECT_EQ(c->base.table->closed(&c->base), 1u);
  EXPECT_EQ(c->base.table->order(&c->base), 2);
  EXPECT_EQ(c->base.table->type(&c->base), 0xE0002u);
  EXPECT_STREQ(c->base.table->name(&c->base), "segment");
  // Starting from -1 shows that the range was really written, since neither expected value is -1.
  KtDouble a = -1, b = -1, uv[2];
  EXPECT_TRUE(c->base.table->param_range(&c->base, &a, &b));
  EXPECT_EQ(a, 0.0);
  EXPECT_EQ(b, 1.0);
  EXPECT_EQ(c->base.table->t_to_uv_point(&c->base, 0.5, uv), 0u);
  EXPECT_EQ(uv[0], 0.5);
  EXPECT_EQ(c->base.table->t_to_point(&c->base, 0.5, uv), KI_STATUS_SURF_BAD) << "no surface yet";
  // The refused call must leave the class usable, which the lookup after it confirms.
  EXPECT_EQ(KiSurfaceCurveClassDestroy(seg), KI_STATUS_SURF_BAD) << "a class outlives its curves";
  EXPECT_EQ(KsEvalSurfCurveLookup("segment"), seg);
  const KtDouble discs[] = {0.25, 0.5};
  // This curve has no Segment, so its destruction adds nothing to the count of 1 checked below.
  KtSurfCurve *d = KsSurfCurveCreate(seg, nullptr, nullptr, 0, 1, 0, 0, 2, discs);
  KtDouble *got = nullptr;
  EXPECT_EQ(d->base.table->discs(&d->base, &got), 2u);
  // The curve keeps its own copy of the discontinuities, so the caller's array need not outlive
  // it.
  EXPECT_NE(got, discs);
  EXPECT_EQ(got[1], 0.5);
  EXPECT_EQ(d->flags, 0u);
  EXPECT_EQ(d->base.table->closed(&d->base), 0u);
  EXPECT_EQ(d->base.table->order(&d->base), 0);
  EXPECT_EQ(KsSurfCurveDestroy(c), 0u);
  EXPECT_EQ(KsSurfCurveDestroy(d), 0u);
  EXPECT_EQ(segments_destroyed(), 1);
  // The same call that was refused above succeeds once both curves are gone.
  EXPECT_EQ(KiSurfaceCurveClassDestroy(seg), 0u);
  // Lookup: an empty name is never found, and of two with one name the newer is.
  KtSurfaceCurveClass *unnamed = segment_class(nullptr);
  EXPECT_EQ(KsEvalSurfCurveLookup(""), nullptr);
  EXPECT_EQ(KsEvalSurfCurveLookup(nullptr), nullptr);
  KtSurfCurve *u = KsSurfCurveCreate(unnamed, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr);
  // A class without a name still gives its curves a printable one.
  EXPECT_STREQ(u->base.table->name(&u->base), "surface-curve");
  KsSurfCurveDestroy(u);
  KtSurfaceCurveClass *older = segment_class("twin"), *newer = segment_class("twin");
  EXPECT_EQ(KsEvalSurfCurveLookup("twin"), newer);
  // Destroying the newer class uncovers the older one of the same name, so the lookup must not
  // keep a stale entry.
  EXPECT_EQ(KiSurfaceCurveClassDestroy(newer), 0u);
  EXPECT_EQ(KsEvalSurfCurveLookup("twin"), older);
  // 0x10000 is 65536, one more than 16 bits hold. The array has only two values, so the count must
  // be refused before any are copied.
  EXPECT_EQ(KsSurfCurveCreate(older, nullptr, nullptr, 0, 1, 0, 0, 0x10000, discs), nullptr) << "count past 16 bits";
  EXPECT_EQ(KsSurfCurveCreate(older, nullptr, nullptr, 0, 1, 0, 0, 2, nullptr), nullptr) << "a count without values";
  seg = nullptr;
}

TEST_F(Topo, ACurveWhoseDiscontinuitiesCannotBeKeptIsNotMade) {
  const KtDouble discs[] = {0.5};
  // Makes the first allocation fail, so the attempt to create the curve has to undo what it has
  // already done and return null.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KsSurfCurveCreate(seg, nullptr, nullptr, 0, 1, 0, 0, 1, discs), nullptr);
  ki::fault::disarm(ki::fault::Site::allocate);
  // A class with a curve left on it would answer KI_STATUS_SURF_BAD, so 0 shows that the failed
  // creation gave back its hold.
  EXPECT_EQ(KiSurfaceCurveClassDestroy(seg), 0u) << "the curve not made holds no class";
}

}  // namespace
