// Prim-faces shared by primitives, their sub-face grids, orientation reversal and
// walks over Edges and vertices; the public operations that build a primitive's
// trimming topology.

#include <memory>

#include "ki_fault.hpp"
#include "topo_test.h"

namespace {

using namespace sftest;

// Checks the topology operations by building small square loops on faces and primitives, applying
// one operation, and comparing pointers, ranges, reference counts and statuses. Most tests use the
// Faces fixture, which starts from the Topo set-up and adds a bilinear surface class. Ownership is
// verified through counters: destroying a face edge's curve data raises segments_destroyed(), and
// destroying a counted surface raises surfaces_destroyed(). The totals are cumulative within a
// test, so each expected number includes everything released earlier in that test, and tearing
// down in a different order changes the intermediate values.
void *word(uintptr_t v) { return reinterpret_cast<void *>(v); }

// One counter shared by the whole process, held in a function-local static. It carries over from
// test to test unless SetUp clears it.
int &surfaces_destroyed() {
  static int n = 0;
  return n;
}
// Frees the surface as well as counting it, so it must be given objects made with new, as
// counted_surface() makes them. A second destruction of the same surface would be a double delete,
// not just a wrong count.
KtStatus count_destroy(KtSurfaceObject *s) {
  ++surfaces_destroyed();
  delete s;
  return 0;
}
// Built once and shared by all counted surfaces. Value initialisation leaves every callback except
// destroy null, so these surfaces suit ownership tests but not tests that evaluate points or
// normals.
KtSurfaceObjectClass &counted_table() {
  static KtSurfaceObjectClass t = [] {
    KtSurfaceObjectClass c{};
    c.destroy = count_destroy;
    return c;
  }();
  return t;
}
KtSurfaceObject *counted_surface(KtNat32 flags = 0) { return new KtSurfaceObject{&counted_table(), flags}; }

// The base SetUp runs first because it prepares what bilinear_class() and the tests rely on. A
// test may replace sc for itself, since the next SetUp assigns it again.
struct Faces : Topo {
  void SetUp() override {
    Topo::SetUp();
    surfaces_destroyed() = 0;
    sc = bilinear_class();
  }
  KtSurfaceClass *sc = nullptr;
};

// Creation counts as one reference and the hold adds a second. The first destroy therefore answers
// 1 and leaves loop and surface alone; the second answers 0 and releases the loop's four curves
// and the one surface.
TEST_F(Faces, APrimFaceGoesWithItsLastReference) {
  KtPrimFace *face = KsPrimFaceCreate(counted_surface());
  KsFaceAttachFaceLoop(&face->f, square_loop(seg));
  ks_sf_prim_face_hold(face, nullptr);
  EXPECT_EQ(KsPrimFaceDestroy(face), 1u);
  EXPECT_NE(face->f.first, nullptr);
  EXPECT_EQ(segments_destroyed(), 0);
  EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
  EXPECT_EQ(segments_destroyed(), 4);
  EXPECT_EQ(surfaces_destroyed(), 1);
}

// The count runs 1, 2, 3 as p is copied to q and r, then 2, 1, 0 as p, r and q are destroyed.
// KsPrimFaceDestroy answers the references left, but KiPrimitiveDestroy must answer 0 even when
// some remain. Only the last destruction releases the four curves.
TEST_F(Faces, PrimitivesSharingAFaceReleaseItWithoutFailingAndPassItOn) {
  KtPrim *p = bilinear_primitive(sc);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, square_loop(seg)), 0u);
  auto *face = get_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->owner, p);
  EXPECT_EQ(face->refs, 1u);
  KtPrim *q = KiPrimitiveCopy(p, nullptr);
  EXPECT_EQ(face->refs, 2u);
  KtPrim *r = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(face->refs, 3u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u) << "two references left is no failure";
  EXPECT_NE(face->owner, p) << "no holder names a destroyed primitive";
  // Destroying p left the face without p as its owner; setting topology data through q is the step
  // after which q owns it. The later destruction of r then has an owner to leave in place.
  EXPECT_EQ(KiPrimitiveSetTopologyData(q, 1, word(1)), 0u);
  EXPECT_EQ(face->owner, q);
  EXPECT_EQ(KiPrimitiveDestroy(r), 0u);
  EXPECT_EQ(face->owner, q) << "a holder that does not own it leaves the owner";
  EXPECT_EQ(face->refs, 1u);
  EXPECT_EQ(segments_destroyed(), 0);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
  EXPECT_EQ(segments_destroyed(), 4);
}

TEST_F(Faces, CleaningThrowsAwayTheSubFaceGrid) {
  // The surface starts with two flags so that the test can tell them apart: cleaning has to clear
  // 0x200000 and keep the left-handed one.
  KtPrimFace *face = KsPrimFaceCreate(counted_surface(0x200000u | KI_SURF_FLAG_LEFT_HANDED));
  KtSfFaceLoop *prim = square_loop(seg);
  KsFaceAttachFaceLoop(&face->f, prim);
  // The grid is made by hand, so its six entries have to match nu * nv = 2 * 3. Each sub-face gets
  // its own counted surface, which is why cleaning destroys six and the face's own surface later
  // makes seven.
  face->nu = 2;
  face->nv = 3;
  face->flags = 0x8000;
  face->grid = static_cast<KtSfFace **>(KiAllocate(6 * sizeof(KtSfFace *)));
  for (int i = 0; i < 6; ++i) face->grid[i] = KsFaceCreate(counted_surface());
  // One sub-face holds a loop converted from the primitive loop.
  KtSfFaceLoop *plain = KsPrimFaceCreateFaceLoops(face);
  KsFaceAttachFaceLoop(face->grid[4], plain);
  // A second loop that does not come from the primitive loop. It has to survive the sweep, which
  // shows that only the converted loop is removed from the sub-face.
  KtSfFaceLoop *other = KsFaceLoopCreate();
  KsFaceAttachFaceLoop(face->grid[4], other);
  // Cleaning the primitive loop kills the plain loop over it and sweeps it away.
  KsPrimFaceLoopClean(prim);
  EXPECT_EQ(face->grid[4]->first, other);
  EXPECT_EQ(other->next, nullptr);
  EXPECT_EQ(KsPrimFaceClean(face), face->f.surface);
  EXPECT_EQ(surfaces_destroyed(), 6);
  EXPECT_EQ(face->grid, nullptr);
  EXPECT_EQ(face->nu, 0u);
  EXPECT_EQ(face->nv, 0u);
  EXPECT_EQ(face->flags, 0u);
  EXPECT_EQ(face->f.surface->flags, KtNat32{KI_SURF_FLAG_LEFT_HANDED}) << "sub-faces are to be built again";
  face->f.first = nullptr;
  EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
  EXPECT_EQ(surfaces_destroyed(), 7);
}

// Before the first change the walk is f0, f1, r, n, f3, with f2 represented by its pieces r over
// [0, 0.25] and n over [0.25, 1]. Reversal must flip three things together: the order of the walk,
// including the order of the pieces, the two ends of each range, and the sense on the Edge.
TEST_F(Faces, ChangingHandednessTwiceRestoresTheFace) {
  KtPrimFace *face = KsPrimFaceCreate(counted_surface());
  std::vector<KtSfFaceEdge *> f, g;
  KtSfFaceLoop *l = square_loop(seg, 0, 0, &f);
  KtSfFaceLoop *hole = square_loop(seg, 3, 0, &g);
  KsFaceAttachFaceLoop(&face->f, l);
  // The link uses sense 1, so f1 starts with a nonzero sense and its change to 0 can be seen. The
  // other face edges of this loop have no Edge.
  ASSERT_EQ(KiFaceEdgeLink(f[1], g[3], 1), 0u);
  KtSfFaceEdge *r = nullptr;
  KtSfFaceEdge *n = KsFaceEdgeSplit(f[2], 0.25, &r);
  // A snapshot of what the reversal touches. The defaulted comparison covers all four members, so
  // a member added here is checked by the round trip without further code.
  struct State {
    std::vector<KtSfFaceEdge *> order;
    std::vector<std::pair<double, double>> ranges;
    std::vector<KtNat32> senses;
    KtNat32 flags;
    bool operator==(const State &) const = default;
  };
  // Captures by reference and walks the loop anew at each call, so the same lambda gives the state
  // before, between and after the changes.
  auto state = [&] {
    State s{walk(l), {}, {}, face->f.surface->flags};
    for (KtSfFaceEdge *x : s.order) {
      s.ranges.emplace_back(x->start, ks_sf_finish(x));
      s.senses.push_back(ks_sf_sense(x));
    }
    return s;
  };
  const State before = state();
  KsPrimFaceChangeHandedness(face);
  const State once = state();
  EXPECT_EQ(once.order, (std::vector<KtSfFaceEdge *>{f[3], n, r, f[1], f[0]}));
  // Index 1 is n, the piece over [0.25, 1]; reversed it starts at 1 and finishes at 0.25. It now
  // comes before r, which runs from 0.25 to 0, so the two still meet.
  EXPECT_EQ(once.ranges[1], (std::pair<double, double>{1.0, 0.25}));
  EXPECT_EQ(once.ranges[2], (std::pair<double, double>{0.25, 0.0}));
  EXPECT_EQ(once.senses[3], 0u);
  EXPECT_EQ(once.flags, KtNat32{KI_SURF_FLAG_LEFT_HANDED});
  KsPrimFaceChangeHandedness(face);
  EXPECT_TRUE(state() == before);
  // The hole was linked to the face's loop but never attached to the face, so it has to be
  // destroyed separately. Its four curves and the loop's four make the eight expected below.
  KiFaceLoopDestroy(hole);
  EXPECT_EQ(KsPrimFaceDestroy(face), 0u);
  EXPECT_EQ(segments_destroyed(), 8);
}

// The walks take a plain function that receives only the Edge or vertex, so results have to be
// collected in globals. They are not cleared by SetUp; a test must reset them before each walk it
// measures.
int g_edges = 0;
std::vector<KtSfVertex *> g_vertices;
KtStatus count_edge(KtSfEdge *) {
  ++g_edges;
  return 0;
}
KtStatus count_vertex(KtSfVertex *v) {
  g_vertices.push_back(v);
  return 0;
}

// Two faces share four Edges, and a walk over either one must not report an Edge that belongs to
// the other. The Edge's first companion decides: with all four firsts in the second face, the
// first face reports 0 Edges and the second 4.
TEST_F(Faces, WalksReachEachEdgeFromTheFaceThatHoldsItsFirstCompanion) {
  KtPrimFace *one = KsPrimFaceCreate(nullptr), *two = KsPrimFaceCreate(nullptr);
  std::vector<KtSfFaceEdge *> a, b;
  KsFaceAttachFaceLoop(&one->f, square_loop(seg, 0, 0, &a));
  KsFaceAttachFaceLoop(&two->f, square_loop(seg, 1, 0, &b));
  // Every Edge of the first face is first reached from the second.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(KiFaceEdgeLink(b[i], a[i], 0), 0u);
    // Set by hand so that the outcome does not depend on which companion linking puts first.
    ks_sf_edge_of(a[i])->first = b[i];
  }
  g_edges = 0;
  EXPECT_EQ(KsPrimFaceApplyToEdges(&one->f, count_edge), 0u);
  EXPECT_EQ(g_edges, 0);
  EXPECT_EQ(KsPrimFaceApplyToEdges(&two->f, count_edge), 0u);
  EXPECT_EQ(g_edges, 4);
  // Each Edge's start vertex, then its finish vertex.
  g_vertices.clear();
  EXPECT_EQ(KsPrimFaceApplyToVertices(&two->f, count_vertex), 0u);
  const std::vector<KtSfVertex *> &seen = g_vertices;
  // Four Edges with two ends each give eight calls. A corner shared by two Edges is reported once
  // for each, so a callback must tolerate seeing the same vertex twice.
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[0], ks_sf_edge_of(b[0])->start);
  EXPECT_EQ(seen[1], ks_sf_edge_of(b[0])->finish);
  EXPECT_EQ(seen[1], seen[2]) << "neighbouring Edges share their corner";
  // A nonzero status from the callback has to come back to the caller unchanged.
  EXPECT_EQ(KsPrimFaceApplyToEdges(&two->f, [](KtSfEdge *) -> KtStatus { return 0x9; }), 0x9u);
  EXPECT_EQ(KsPrimFaceDestroy(one), 0u);
  EXPECT_EQ(KsPrimFaceDestroy(two), 0u);
  EXPECT_EQ(segments_destroyed(), 8);
}

// A surface without a normal evaluator takes its normal from its derivatives.
TEST_F(Faces, AcrossAnEdgeOfThreeTheCoplanarNeighbourContinuesTheSurface) {
 // The whole scene is built twice, with and without a normal callback in the surface class, and
 // must give the same companion both times.
 for (bool with_normal : {true, false}) {
  SCOPED_TRACE(with_normal);
  if (!with_normal) sc = bilinear_class("bilinear without normal", false);
  // A and B lie in z = 0 on either side of x = 1; C stands up from that line.
  Bilinear pa{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}, pb{{{1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {2, 1, 0}}},
      pc{{{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}};
  std::vector<KtSfFaceEdge *> a, b, c;
  KtPrim *prims[3];
  Bilinear *patches[3] = {&pa, &pb, &pc};
  std::vector<KtSfFaceEdge *> *edges[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    // Each primitive gets its own heap copy of the patch, because pa, pb and pc are locals of this
    // pass.
    prims[i] = bilinear_primitive(sc, new Bilinear(*patches[i]));
    ASSERT_EQ(KiPrimitiveAddFaceLoop(prims[i], square_loop(seg, 0, 0, edges[i])), 0u);
  }
  // Only A and C are linked at first. With two on the Edge the answer is simply the other one,
  // even though C is perpendicular to A, and the counters saved below prove that no surface was
  // evaluated to find it.
  ASSERT_EQ(KiFaceEdgeLink(a[1], c[3], 1), 0u);
  const int points = calls().point, normals = calls().normal;
  EXPECT_EQ(KsFaceEdgeGetMergeCompanion(a[1]), c[3]) << "of two, the other one";
  EXPECT_EQ(calls().point, points) << "and nothing evaluated";
  EXPECT_EQ(calls().normal, normals);
  ASSERT_EQ(KiFaceEdgeLink(a[1], b[3], 1), 0u);
  ASSERT_EQ(KsFaceEdgeNumberOfCompanions(a[1]), 3u);
  // Now geometry has to decide. A and B have parallel normals along z, while C lies in the plane x
  // = 1, so A and B must choose each other although C was linked first.
  EXPECT_EQ(KsFaceEdgeGetMergeCompanion(a[1]), b[3]);
  EXPECT_EQ(KsFaceEdgeGetMergeCompanion(b[3]), a[1]);
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  // Three loops of four curves give 12 per pass. The counter is not reset between passes, hence 24
  // after the second.
  EXPECT_EQ(segments_destroyed(), with_normal ? 12 : 24);
 }
}

/* ---- public operations ------------------------------------------------------------------------------ */

TEST_F(Faces, AddingFaceEdgesToLoops) {
  KtSfFaceEdge *f = segment_edge(seg, 0, 0, 1, 0);
  KtSfFaceLoop *l = nullptr;
  // A null loop pointer asks for a new primitive loop, which is written back through the argument.
  // A single face edge forms a ring of one, so its next is itself.
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&l, f), 0u);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ks_sf_type(&l->h), KI_SF_PRIM_FACE_LOOP);
  EXPECT_EQ(l->first, f);
  EXPECT_EQ(l->last, f);
  EXPECT_EQ(f->next, f);
  KtSfFaceLoop *m = square_loop(seg);
  // f already belongs to l. The refusal must leave both loops as they were, which the walks and
  // f's loop pointer confirm.
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&m, f), KI_STATUS_SURF_BAD);
  EXPECT_EQ(sftest::status_word(), KI_STATUS_SURF_BAD);
  EXPECT_EQ(walk(l).size(), 1u);
  EXPECT_EQ(walk(m).size(), 4u);
  EXPECT_EQ(f->loop, &l->h);
  KtSfFaceLoop *none = nullptr;
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&none, nullptr), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiFaceLoopAddFaceEdge(nullptr, f), KI_STATUS_SURF_BAD);
  // Emptying destroys the four face edges but keeps the loop object, so m still needs its own
  // destroy afterwards.
  EXPECT_EQ(KiFaceLoopAddFaceEdge(&m, nullptr), 0u) << "a null face edge empties the loop";
  EXPECT_EQ(m->first, nullptr);
  EXPECT_EQ(segments_destroyed(), 4);
  EXPECT_EQ(KiFaceLoopDestroy(m), 0u);
  EXPECT_EQ(KiFaceLoopDestroy(l), 0u);
  EXPECT_EQ(KiFaceLoopDestroy(nullptr), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiFaceEdgeCreate(nullptr, nullptr, 0, 1, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(sftest::status_word(), KI_STATUS_SURF_BAD);
  // An existing surface curve is taken as it is.
  KtSurfCurve *c = KsSurfCurveCreate(seg, new Segment{{0, 0}, {0, 1}}, nullptr, 2, 3, 0, 1, 0, nullptr);
  // The curve is passed in place of the class as well as the data. The face edge then uses that
  // very object, and its range is the curve's own [2, 3] rather than the 0 and 1 given here.
  KtSfFaceEdge *on = KiFaceEdgeCreate(reinterpret_cast<KtSurfaceCurveClass *>(c), c, 0, 1, 0, 0, 0, nullptr);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->curve, ks_sf_curve(c));
  EXPECT_EQ(on->start, 2.0);
  EXPECT_EQ(ks_sf_finish(on), 3.0);
  // The assignment yields l itself, so its address can be passed at once. Without the reset the
  // call would be given the loop already destroyed above.
  KiFaceLoopAddFaceEdge(&(l = nullptr), on);
  KiFaceLoopDestroy(l);
  // Four curves from m, one from f and one from the existing surface curve.
  EXPECT_EQ(segments_destroyed(), 6);
}

// Every record a new face edge takes failing in turn (its curve's, its
// discontinuities', its own): a face edge that cannot be made gives the curve data
// back to its class, whichever record failed.
TEST_F(Faces, AFaceEdgeThatCannotBeMadeGivesItsCurveDataBack) {
  const KtDouble discs[] = {0.5};
  for (ki::fault::Site site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    int refused = 0;
    // Fails the first request, then the second, and so on. The loop ends with the first n that is
    // never reached, which means that every request of a complete creation has had its turn.
    for (std::uint64_t n = 1;; ++n) {
      const int before = segments_destroyed();
      ki::fault::arm(site, n);
      KtSfFaceEdge *f = KiFaceEdgeCreate(seg, new Segment{{0, 0}, {1, 0}}, 0, 1, 0, 1, 1, discs);
      const bool reached = ki::fault::injected(site) > 0;
      ki::fault::disarm(site);
      if (!f) {
        ++refused;
        // Exactly one more destruction: zero would be a leak of the Segment, two a double release.
        EXPECT_EQ(segments_destroyed(), before + 1) << "the curve data went back at failure " << n;
      } else {
        KtSfFaceLoop *l = nullptr;
        KiFaceLoopAddFaceEdge(&l, f);
        KiFaceLoopDestroy(l);
      }
      if (!reached) break;
    }
    // Guards against an empty pass: if no request went through this site, the loop would end at
    // once without having tested a refusal.
    EXPECT_GT(refused, 0);
  }
}

// Covers the life of a primitive's loops: the first one added creates the prim-face property, a
// later one goes to the front of the list, and a null loop removes what is left together with the
// property.
TEST_F(Faces, LoopsOfAPrimitive) {
  KtPrim *p = bilinear_primitive(sc);
  KtSfFaceLoop *outer = square_loop(seg), *hole = square_loop(seg, 0.25, 0.25);
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, outer), 0u);
  auto *face = get_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->f.first, outer);
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, hole), 0u);
  EXPECT_EQ(face->f.first, hole);
  EXPECT_EQ(hole->next, outer);
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, outer), KI_STATUS_SURF_BAD) << "already on a face";
  EXPECT_EQ(KiPrimitiveAddFaceLoop(nullptr, outer), KI_STATUS_SURF_BAD);
  // Topology data down to every vertex.
  std::vector<KtSfFaceEdge *> e = walk(outer);
  // Linking a face edge to itself gives it an Edge with two vertices. Without this, setting data
  // on everything would have no Edge or vertex to reach.
  ASSERT_EQ(KiFaceEdgeLink(e[0], e[0], 0), 0u);
  EXPECT_EQ(KiPrimitiveSetTopologyData(p, 0x40, word(1)), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiPrimitiveSetTopologyData(p, KI_SURF_TOPO_ALL, word(6)), 0u);
  for (KtSfEntity *x : {&face->f.h, &hole->h, &outer->h, &e[0]->h, &e[3]->h, &ks_sf_edge_of(e[0])->h})
    EXPECT_EQ(x->data, word(6));
  EXPECT_EQ(ks_sf_edge_of(e[0])->start->data, word(6));
  EXPECT_EQ(ks_sf_edge_of(e[0])->finish->data, word(6));
  // A loop destroyed on its own leaves the face.
  EXPECT_EQ(KiFaceLoopDestroy(hole), 0u);
  EXPECT_EQ(face->f.first, outer);
  EXPECT_EQ(segments_destroyed(), 4);
  // Only the outer loop is left, because the hole was destroyed on its own; its four curves take
  // the count from 4 to 8.
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, nullptr), 0u);
  EXPECT_EQ(segments_destroyed(), 8);
  EXPECT_EQ(get_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP), nullptr);
  EXPECT_EQ(KiPrimitiveAddFaceLoop(p, nullptr), 0u) << "nothing left to remove";
  KiPrimitiveDestroy(p);
}

// Joining l1 (x0, x1) to l2 (x2, x3) must leave l2 holding x0 to x3 in that order, so the first
// argument's face edges go in front. Only l1 is on a face, which makes visible that l2 inherits
// its place there.
TEST_F(Faces, ConcatenatingLoops) {
  KtSfFaceEdge *x[4];
  for (auto &f : x) f = segment_edge(seg, 0, 0, 1, 0);
  KtSfFaceLoop *l1 = nullptr, *l2 = nullptr;
  KiFaceLoopAddFaceEdge(&l1, x[0]);
  KiFaceLoopAddFaceEdge(&l1, x[1]);
  KiFaceLoopAddFaceEdge(&l2, x[2]);
  KiFaceLoopAddFaceEdge(&l2, x[3]);
  KtPrim *p = bilinear_primitive(sc);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l1), 0u);
  EXPECT_EQ(KiFaceLoopConcatenate(l1, l2), l2);
  EXPECT_EQ(l2->first, x[0]);
  EXPECT_EQ(l2->last, x[3]);
  for (int i = 0; i < 4; ++i) {
    // The modulo closes the ring: x3 must lead back to x0. The loop pointer matters as well,
    // because x0 and x1 came from l1 and have to name l2 now.
    EXPECT_EQ(x[i]->next, x[(i + 1) % 4]) << i;
    EXPECT_EQ(x[i]->loop, &l2->h) << i;
  }
  auto *face = get_property<KtPrimFace *>(p, KI_SURF_PROPERTY_FACE_LOOP);
  EXPECT_EQ(face->f.first, l2) << "the joined loop took the first's place on the face";
  EXPECT_EQ(l2->next, nullptr);
  EXPECT_EQ(KiFaceLoopConcatenate(nullptr, l2), l2);
  EXPECT_EQ(KiFaceLoopConcatenate(l2, nullptr), l2);
  EXPECT_EQ(KiFaceLoopConcatenate(l2, l2), nullptr) << "a loop is not joined to itself";
  KtPrim *q = bilinear_primitive(sc);
  KtSfFaceLoop *elsewhere = square_loop(seg);
  KiPrimitiveAddFaceLoop(q, elsewhere);
  // Both loops now sit on faces of different primitives, and such a pair cannot be joined. The
  // refusal must leave the second loop with its four face edges.
  EXPECT_EQ(KiFaceLoopConcatenate(l2, elsewhere), nullptr);
  EXPECT_EQ(sftest::status_word(), KI_STATUS_SURF_BAD);
  EXPECT_EQ(walk(elsewhere).size(), 4u);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
  EXPECT_EQ(segments_destroyed(), 8);
}

// Joining loops answers 0 whatever the destruction of the face's cached facets
// answered; destroying a loop of the face answers that destruction.
KtStatus refusing_destroy(KtPrim *) { return 0x40000002u; }

// Does not use the fixture, because the fake faceter with its refusing callback has to be
// installed before the system starts.
TEST(FaceLoopJoin, AnswersZeroWhateverTheFacetsDestructionAnswered) {
  kitest::KernelUp up;
  kitest::FakeModule &faceter = kitest::make_fake(13, "kifacet");
  faceter.callbacks[0xD0003] = ki::as_func(refusing_destroy);
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(faceter.entry());
  KiInstallModule(KiEntrySurfaces);
  ASSERT_EQ(KiSystemStart(), 0u);
  KtSurfaceCurveClass *seg = segment_class();
  KtSfFaceLoop *l1 = square_loop(seg), *l2 = square_loop(seg);
  KtPrim *p = bilinear_primitive(bilinear_class());
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l1), 0u);
  EXPECT_EQ(KiFaceLoopConcatenate(l1, l2), l2);
  EXPECT_EQ(sftest::status_word(), 0u);
  // The same callback refuses again, but here its status is the answer. The status word of 0 above
  // shows that the join did not record the refusal either.
  EXPECT_EQ(KiFaceLoopDestroy(l2), 0x40000002u);
  KiPrimitiveDestroy(p);
}

TEST_F(Faces, TopologyDataRefusals) {
  KtSfFaceLoop *l = square_loop(seg);
  // One row for each reason to refuse: no loop, an unknown flag, and no flag at all. The last row
  // shows that the same loop is accepted with a valid flag.
  const struct {
    KtSfFaceLoop *loop;
    KtNat32 flags;
    KtStatus want;
  } cases[] = {{nullptr, 2, KI_STATUS_SURF_BAD}, {l, 0x40, KI_STATUS_SURF_BAD}, {l, 0, KI_STATUS_SURF_BAD}, {l, 2, 0}};
  for (const auto &c : cases) EXPECT_EQ(KiFaceLoopSetTopologyData(c.loop, c.flags, word(2)), c.want) << c.flags;
  EXPECT_EQ(KiFaceEdgeSetTopologyData(nullptr, 4, word(2)), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiFaceEdgeSetTopologyData(l->first, 0x80, word(2)), KI_STATUS_SURF_BAD);
  EXPECT_EQ(KiFaceEdgeSetTopologyData(l->first, 4, word(3)), 0u);
  EXPECT_EQ(l->first->h.data, word(3));
  EXPECT_EQ(KiPrimitiveSetTopologyData(nullptr, 1, word(2)), KI_STATUS_SURF_BAD);
  KiFaceLoopDestroy(l);
}

// A ends at q, where B also ends, so B has to be turned; it then ends at s, where C already
// starts, and C ends at p, where A starts. Turning swaps the ends of the range, so B goes from [0,
// 1] to [1, 0] while A and C stay as they are.
TEST_F(Faces, FaceEdgesAreTurnedToMeetEndToStart) {
  // p = (0, 0), q = (1, 0), s = (0, 1): A p->q, B s->q, C s->p.
  KtSfFaceEdge *a = segment_edge(seg, 0, 0, 1, 0), *b = segment_edge(seg, 0, 1, 1, 0),
               *c = segment_edge(seg, 0, 1, 0, 0);
  KtSfFaceLoop *l = nullptr;
  for (KtSfFaceEdge *f : {a, b, c}) KiFaceLoopAddFaceEdge(&l, f);
  KtPrim *p = bilinear_primitive(sc);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  _pref *list = KiPrimitiveReferenceCreate(p);
  EXPECT_EQ(KiPrimitiveReferenceFaceEdgeOrder(list), 0u);
  EXPECT_EQ(a->start, 0.0);
  EXPECT_EQ(ks_sf_finish(a), 1.0);
  EXPECT_EQ(b->start, 1.0) << "B now runs q->s";
  EXPECT_EQ(ks_sf_finish(b), 0.0);
  EXPECT_EQ(c->start, 0.0);
  EXPECT_EQ(ks_sf_finish(c), 1.0);
  EXPECT_EQ(KiPrimitiveReferenceFaceEdgeOrder(nullptr), 0u);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(p);
}

// The same loop where it cannot be ordered: on a surface that cannot be bound, and
// with B already split into pieces, which a turn of B would leave running backwards.
TEST_F(Faces, FaceEdgesThatCannotBeTurnedSafelyAreLeft) {
  // A class under its own name, since the second case still needs the callbacks of sc.
  KtSurfaceClass *unbound = bilinear_class("neither point nor derivs");
  unbound->call_backs[KI_SURF_CLASS_POINT] = unbound->call_backs[KI_SURF_CLASS_DERIVS] = nullptr;
  struct Case {
    const char *what;
    KtSurfaceClass *klass;
    bool split_b;
    double b_start, b_finish;
  } const cases[] = {
      {"a surface without point or derivs is skipped", unbound, false, 0.0, 1.0},
      {"a split face edge keeps its direction", sc, true, 0.0, 1.0},
  };
  for (const Case &c : cases) {
    KtSfFaceEdge *a = segment_edge(seg, 0, 0, 1, 0), *b = segment_edge(seg, 0, 1, 1, 0),
                 *e = segment_edge(seg, 0, 1, 0, 0);
    KtSfFaceLoop *l = nullptr;
    for (KtSfFaceEdge *f : {a, b, e}) KiFaceLoopAddFaceEdge(&l, f);
    KtPrim *p = bilinear_primitive(c.klass);
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u) << c.what;
    // Stays null when B is not split, and so also decides whether the pieces are checked below.
    KtSfFaceEdge *first = nullptr;
    if (c.split_b) {
      ASSERT_NE(KsFaceEdgeSplit(b, 0.25, &first), nullptr) << c.what;
    }
    _pref *list = KiPrimitiveReferenceCreate(p);
    EXPECT_EQ(KiPrimitiveReferenceFaceEdgeOrder(list), 0u) << c.what;
    EXPECT_EQ(b->start, c.b_start) << c.what;
    EXPECT_EQ(ks_sf_finish(b), c.b_finish) << c.what;
    // The pieces must still run from 0 to 0.25 and on to 1. The last piece takes its finish from
    // its parent, so turning B alone would have made it end at 0.
    if (first) {
      ASSERT_NE(first->next, nullptr);
      EXPECT_EQ(first->start, 0.0) << c.what;
      EXPECT_EQ(ks_sf_finish(first->next), 1.0) << "the last piece still ends at the parent's finish";
    }
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(p);
  }
}

}  // namespace
