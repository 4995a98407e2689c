// The working properties of face edges and face loops: their declarations, the
// values a new block starts with, defaults without a block, and the interface that
// reads, stores, resets and removes them.

#include "expand_test.h"
#include "ki_diag_capture.h"

namespace {

using namespace sftest;

// Face-edge properties are numbered in the 256 range and face-loop ones in the 512 range. The
// first test ties each code to its name, so a renumbering shows up there.
constexpr KtNat32 kBounds = 257, kConnect = 260, kLength = 258, kSegments = 259, kLoopBounds = 513,
                  kLoopSegments = 514;

// Holds one surface primitive with the sides and loops the tests put on it. No contents are set in
// SetUp, so each test decides which properties exist and when.
struct WorkProps : Expand {
  void SetUp() override {
    start();
    p = surface();
  }
  // Squares side by side, each its own loop, added to the primitive.
  void loops(int n) {
    // The offset of 2 leaves a gap between unit squares: the first spans u from 0 to 1 and the
    // second starts at 2.
    for (int i = 0; i < n; ++i) {
      KtSfFaceLoop *l = square_loop(seg, 2.0 * i, 0, &edges);
      ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
      ring.push_back(l);
    }
  }
  // Returns the pointer the get call placed in v. T must match the declared type, which is void *
  // for a pointer property, so that one dereference gives the stored pointer. The primitive needs
  // contents first, because without them the get leaves v as it was.
  template <typename T> const T *edge_value(KtSfFaceEdge *e, KtNat32 code) {
    _data v = ki::data_none();
    EXPECT_EQ(KiFaceEdgeGetSurfProperty(p, e, code, &v), 0u);
    return static_cast<const T *>(v.value.ptr);
  }
  // Lists the property codes in the primitive's current contents, copied out so that tests can
  // compare whole sets.
  std::vector<KtNat32> present() {
    KtNat32 n = 0, *codes = nullptr;
    KiSurfPropertiesMatch(KiPrimitiveGetSurfContents(p), &n, &codes);
    return std::vector<KtNat32>(codes, codes + n);
  }
  KtPrim *p = nullptr;
  std::vector<KtSfFaceEdge *> edges;
  std::vector<KtSfFaceLoop *> ring;
};

TEST_F(WorkProps, TheSixPropertiesAreDeclaredWithTheirShapes) {
  // Bounds are six floats and the arc length one double; the segments and connection points are
  // stored as single pointers.
  const struct {
    KtNat32 code;
    const char *name;
    KtType type;
    KtNat32 count;
  } rows[] = {{kBounds, "kisurf:face_edge_bounds", KI_TYPE_FLOAT, 6},
              {kLength, "kisurf:face_edge_arc_length", KI_TYPE_DOUBLE, 1},
              {kSegments, "kisurf:face_edge_curve_segs", KI_TYPE_POINTER, 1},
              {kConnect, "kisurf:face_edge_conn_pts", KI_TYPE_POINTER, 1},
              {kLoopBounds, "kisurf:face_loop_bounds", KI_TYPE_FLOAT, 6},
              {kLoopSegments, "kisurf:face_loop_curve_segs", KI_TYPE_POINTER, 1}};
  for (const auto &r : rows) {
    const char *name = nullptr;
    KtType type = 0;
    KtNat32 count = 0;
    ASSERT_EQ(KiSurfPropertyEnquire(r.code, &name, &type, &count, nullptr), 0u) << r.code;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(type, r.type) << r.code;
    EXPECT_EQ(count, r.count) << r.code;
  }
}

// A new block holds the starting values; an entity without a block answers defaults.
TEST_F(WorkProps, NewBlocksStartEmptyAndEntitiesWithoutABlockAnswerDefaults) {
  loops(1);
  const KtNat32 codes[] = {kBounds, kLength, kSegments, kConnect};
  // Setting contents gives blocks to the edges already on the primitive. The loose edge below
  // joins no loop of it and so has none.
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(4, codes)), 0u);
  KtSfFaceEdge *loose = segment_edge(seg, 0, 0, 1, 1);
  for (KtSfFaceEdge *e : {edges[0], edges[3], loose}) {
    const bool block = e != loose;
    EXPECT_EQ(e->props != nullptr, block);
    // The two cases differ on purpose: -1 in a block marks a length not yet measured, while an
    // edge without a block answers 0.
    EXPECT_EQ(*edge_value<KtDouble>(e, kLength), block ? -1.0 : 0.0);
    const KtFloat *box = edge_value<KtFloat>(e, kBounds);
    // Three pairs of 0 and -1, the second below the first, so no pair describes a real range. The
    // same values come back without a block.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(box[k], k % 2 ? -1.0f : 0.0f);
    EXPECT_EQ(*edge_value<void *>(e, kSegments), nullptr);
    EXPECT_EQ(*edge_value<void *>(e, kConnect), nullptr);
  }
  // The loose edge belongs to no primitive, so it is wrapped in a loop of its own and destroyed
  // along with it.
  KtSfFaceLoop *l = nullptr;
  KiFaceLoopAddFaceEdge(&l, loose);
  KiFaceLoopDestroy(l);
}

// Blocks are given by kind: asking for a loop property reaches all three loops and leaves the
// edges without one.
TEST_F(WorkProps, AFaceLoopPropertyGivesEveryLoopABlock) {
  loops(3);
  const KtNat32 code = kLoopBounds;
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(1, &code)), 0u);
  for (KtSfFaceLoop *l : ring) {
    ASSERT_NE(l->props, nullptr);
    _data v = ki::data_none();
    ASSERT_EQ(KiFaceLoopGetSurfProperty(p, l, kLoopBounds, &v), 0u);
    EXPECT_EQ(static_cast<KtFloat *>(v.value.ptr)[1], -1.0f);
  }
  for (KtSfFaceEdge *e : edges) EXPECT_EQ(e->props, nullptr) << "no face-edge property asked";
  // Removing the property takes the blocks again.
  EXPECT_EQ(KiFaceLoopDestroySurfProperty(p, 0), 0u);
  for (KtSfFaceLoop *l : ring) EXPECT_EQ(l->props, nullptr);
}

TEST_F(WorkProps, AFirstSetMakesContentsOfThatOnePropertyAndStoresTheValue) {
  loops(1);
  ASSERT_EQ(KiPrimitiveGetSurfContents(p), nullptr);
  const KtDouble length = 2.5;
  const _data v = ki::data_ptr(&length);
  // With no contents yet, the set call makes them for this property alone. All edges of the
  // primitive get a block, but only edges[1] gets the value.
  EXPECT_EQ(KiFaceEdgeSetSurfProperty(p, edges[1], kLength, &v), 0u);
  EXPECT_EQ(present(), std::vector<KtNat32>{kLength});
  EXPECT_EQ(*edge_value<KtDouble>(edges[1], kLength), 2.5);
  EXPECT_EQ(*edge_value<KtDouble>(edges[0], kLength), -1.0) << "the others start unmeasured";
  // A second property widens the contents and keeps the first value.
  const KtFloat box[6] = {1, 2, 3, 4, 5, 6};
  const _data b = ki::data_ptr(box);
  // The contents grow from one property to two, so the stored 2.5 has to be carried over into the
  // wider block.
  EXPECT_EQ(KiFaceEdgeSetSurfProperty(p, edges[1], kBounds, &b), 0u);
  EXPECT_EQ(*edge_value<KtDouble>(edges[1], kLength), 2.5);
  EXPECT_EQ(edge_value<KtFloat>(edges[1], kBounds)[5], 6.0f);
  // A null primitive or a null edge is accepted as nothing to do and answers 0.
  EXPECT_EQ(KiFaceEdgeSetSurfProperty(nullptr, edges[1], kLength, &v), 0u);
  EXPECT_EQ(KiFaceEdgeSetSurfProperty(p, nullptr, kLength, &v), 0u);
}

TEST_F(WorkProps, AGetWithoutContentsLeavesTheValueAlone) {
  loops(1);
  _data v = ki::data_double(7.0);
  EXPECT_EQ(KiFaceEdgeGetSurfProperty(p, edges[0], kLength, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_DOUBLE);
  EXPECT_EQ(v.value.dbl, 7.0);
  EXPECT_EQ(KiFaceLoopGetSurfProperty(p, ring[0], kLoopBounds, &v), 0u);
  EXPECT_EQ(v.value.dbl, 7.0);
}

TEST_F(WorkProps, AResetOfAllEntitiesUpdatesTheSurfaceFirst) {
  // A primitive without loops: the update makes its prim-face, nothing to reset.
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(p, nullptr, kLength), 0u);
  EXPECT_NE(face_of(p), nullptr);
  EXPECT_EQ(KiFaceLoopResetSurfProperty(p, nullptr, kLoopBounds), 0u);
  KtPrim *polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  // A polygon primitive is refused with an error status, unlike the null primitive below, which
  // answers 0.
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(polygon, nullptr, kLength), 0x40000012u);
  KiPrimitiveDestroy(polygon);
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(nullptr, nullptr, kLength), 0u);
}

// Resetting one edge brings back -1, the value of a new block, and leaves its neighbour at 3.0.
// Passing null then resets the edges of both squares.
TEST_F(WorkProps, ResetRestoresTheStartingValue) {
  loops(2);
  const KtDouble length = 3.0;
  const _data v = ki::data_ptr(&length);
  for (KtSfFaceEdge *e : edges) ASSERT_EQ(KiFaceEdgeSetSurfProperty(p, e, kLength, &v), 0u);
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(p, edges[2], kLength), 0u);
  EXPECT_EQ(*edge_value<KtDouble>(edges[2], kLength), -1.0);
  EXPECT_EQ(*edge_value<KtDouble>(edges[3], kLength), 3.0);
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(p, nullptr, kLength), 0u);
  for (KtSfFaceEdge *e : edges) EXPECT_EQ(*edge_value<KtDouble>(e, kLength), -1.0);
}

TEST_F(WorkProps, DestroyRemovesOnePropertyOrEveryBlockOfTheKind) {
  loops(1);
  const KtNat32 codes[] = {kBounds, kLength};
  ASSERT_EQ(KiPrimitiveSetSurfContents(p, KiSurfContentsMatch(2, codes)), 0u);
  // Removing one property narrows the contents to the other, and the edges must still answer for
  // kLength from their blocks.
  EXPECT_EQ(KiFaceEdgeDestroySurfProperty(p, kBounds), 0u);
  EXPECT_EQ(present(), std::vector<KtNat32>{kLength});
  EXPECT_EQ(*edge_value<KtDouble>(edges[0], kLength), -1.0) << "the other property keeps its blocks";
  // Code 0 takes every face-edge property, after which no edge has a block.
  EXPECT_EQ(KiFaceEdgeDestroySurfProperty(p, 0), 0u);
  for (KtSfFaceEdge *e : edges) EXPECT_EQ(e->props, nullptr);
  EXPECT_EQ(KiFaceEdgeDestroySurfProperty(nullptr, 0), 0u);
  EXPECT_EQ(KiFaceEdgeSurfDebug(), 0u);
  EXPECT_EQ(KiFaceLoopSurfDebug(), 0u);
}

}  // namespace
