// Silhouette refinement on a unit sphere seen along +x: the split decision from the
// corners' classes, the silhouette point's search and its ends, leaf edges split
// once each, trimming loops split, and leaves triangulated through the silhouette.

#include <cmath>
#include <deque>

#include "fa_cell_test.h"
#include "fa_facet.h"
#include "fa_silhouette.h"
#include "fa_trim.h"

namespace {

using namespace celltest;

// A surface vertex of the sphere (u longitude, v latitude).
struct Vertex {
  KtDouble uv[2];
  KtDouble position[3];
  KtNat16 flags;
};

struct Sphere {
  std::deque<Vertex> store;
  int evaluations = 0;
  double tolerance = 1e-12;  /* of the visibility classes */
  bool step_value = false;   /* a value without zero: the search never lands */
  bool view_z = false;       /* seen along +z instead of +x */
};
thread_local Sphere *g_sphere = nullptr;

void place(Vertex *v) {
  const double u = v->uv[0], w = v->uv[1];
  v->position[0] = std::cos(w) * std::cos(u);
  v->position[1] = std::cos(w) * std::sin(u);
  v->position[2] = std::sin(w);
}
Vertex *vertex_at(double u, double v) {
  g_sphere->store.push_back({{u, v}, {}, 0});
  place(&g_sphere->store.back());
  return &g_sphere->store.back();
}

KtNat32 classify(double value) {
  const double t = g_sphere->tolerance;
  return value > t ? 1 : value < -t ? 2 : 3;
}
KtNat32 component(void *, void *x, KtDouble *value) {
  const auto *v = static_cast<Vertex *>(x);
  // The normal of the unit sphere is its position; the view looks along +x.
  *value = v->position[g_sphere->view_z ? 2 : 0];
  if (g_sphere->step_value) *value = *value >= 0 ? 1 : -1;
  return classify(*value);
}
KtNat32 visibility(void *sd, void *x) {
  auto *v = static_cast<Vertex *>(x);
  if (!(v->flags & 0x3)) {
    KtDouble d;
    v->flags |= static_cast<KtNat16>(component(sd, x, &d));
  }
  return v->flags & 0x3;
}

FaSilhouetteProcs sphere_procs() {
  FaSilhouetteProcs p{};
  p.allocate = [](void *, const KtDouble uv[2]) -> void * { return vertex_at(uv[0], uv[1]); };
  p.evaluate = [](void *x, void *) -> KtStatus {
    ++g_sphere->evaluations;
    place(static_cast<Vertex *>(x));
    return 0;
  };
  p.destroy = [](void *) {};
  p.visibility = visibility;
  p.component = component;
  p.midpoint = [](void *a, void *b) -> void * {
    auto *x = static_cast<Vertex *>(a), *y = static_cast<Vertex *>(b);
    return vertex_at((x->uv[0] + y->uv[0]) / 2, (x->uv[1] + y->uv[1]) / 2);
  };
  p.cut = [](KtSegment *a, KtSegment *b, KtDouble t, KtInt32) -> void * {
    return vertex_at(a->u + t * (b->u - a->u), a->v + t * (b->v - a->v));
  };
  p.uv = [](void *x) { return static_cast<Vertex *>(x)->uv; };
  p.position = [](void *x) { return static_cast<Vertex *>(x)->position; };
  p.flags = [](void *x) { return &static_cast<Vertex *>(x)->flags; };
  return p;
}

struct Silhouettes : CellTest {
  Sphere sphere;
  void SetUp() override {
    CellTest::SetUp();
    g_sphere = &sphere;
    const FaSilhouetteProcs p = sphere_procs();
    KsSilhouetteSetProcs(&p);
  }
  void TearDown() override {
    KsSilhouetteSetProcs(nullptr);
    g_sphere = nullptr;
    CellTest::TearDown();
  }
  KsQuad *root_of(double u0, double u1, double v0, double v1) {
    void *c[4] = {vertex_at(u0, v0), vertex_at(u1, v0), vertex_at(u1, v1), vertex_at(u0, v1)};
    return KsRootQuadCreate(c);
  }
  static void keep(void *) {}
};

KsQuadEdge *halve_with(KsQuadEdge *e) {
  auto *a = static_cast<Vertex *>(e->start->client), *b = static_cast<Vertex *>(e->end->client);
  KsQuadVertex *mid = KsQuadVertexCreate(vertex_at((a->uv[0] + b->uv[0]) / 2, (a->uv[1] + b->uv[1]) / 2));
  e->half[0] = KsQuadEdgeCreate(e->start, mid, e->left, e->right);
  e->half[1] = KsQuadEdgeCreate(mid, e->end, e->left, e->right);
  e->half[0]->parent = e->half[1]->parent = e;
  return e;
}

TEST_F(Silhouettes, QuadsSplitOnlyWhereASplitSideCrossesTheSilhouette) {
  const struct {
    const char *name;
    KtNat16 classes[4];
    KtNat32 halved; /* sides */
    KtNat8 method;
  } rows[] = {
      {"facing the viewer", {1, 1, 1, 1}, 0xF, 16},
      {"front below, back above, halves on 1 and 3", {1, 1, 2, 2}, 0xA, 26},
      {"crossing sides without halves", {1, 1, 2, 2}, 0x5, 16},
      {"a corner on the silhouette", {3, 1, 1, 1}, 0x9, 0x19},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    KsQuad *q = root_of(0, 1, 0, 1);
    void *c[4];
    KsGetQuadCorners(q, c);
    for (int k = 0; k < 4; ++k) static_cast<Vertex *>(c[k])->flags = r.classes[k];
    for (int k = 0; k < 4; ++k)
      if (r.halved & (1u << k)) halve_with(q->side[k]);
    EXPECT_EQ(KsSurfVertexSilhoQuadConverged(q), r.method);
    KsQuadDestroy(q, keep, nullptr);
  }
}

TEST_F(Silhouettes, TheSearchFindsThePointWhereTheSurfaceTurns) {
  Vertex *p = vertex_at(0.3, 0.2), *q = vertex_at(2.5, 0.2);
  auto *n = static_cast<Vertex *>(KsSurfVertexInterpAtSilhouette(p, q));
  ASSERT_NE(n, nullptr);
  // |N . V| within the visibility tolerance: the search landed on the silhouette.
  EXPECT_LE(std::fabs(n->position[0]), sphere.tolerance);
  EXPECT_LE(sphere.evaluations, fa::kSilhouetteSearches);
  EXPECT_EQ(n->flags & 0x3, 0) << "its class is found when asked";
  EXPECT_EQ(visibility(nullptr, n), 3u);
  // Ends that face the same way, or one already on the silhouette: no point.
  EXPECT_EQ(KsSurfVertexInterpAtSilhouette(p, vertex_at(0.5, 0)), nullptr);
  EXPECT_EQ(KsSurfVertexInterpAtSilhouette(p, n), nullptr);
}

// A point the search never lands on keeps the class its last evaluation gives it.
TEST_F(Silhouettes, TheSearchStopsAfterTenEvaluations) {
  sphere.step_value = true;
  Vertex *p = vertex_at(0.3, 0), *q = vertex_at(2.5, 0);
  auto *n = static_cast<Vertex *>(KsSurfVertexInterpAtSilhouette(p, q));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(sphere.evaluations, fa::kSilhouetteSearches);
  KtDouble value = 0;
  const KtNat32 evaluated = component(nullptr, n, &value);
  EXPECT_NE(evaluated, 3u);
  EXPECT_EQ(visibility(nullptr, n), evaluated);
}

TEST_F(Silhouettes, APointThatFallsOnAnEndMakesThatEndTheSilhouette) {
  // Both ends lie within a few 1e-9 of the silhouette: whatever the search finds
  // coincides with p.
  Vertex *p = vertex_at(M_PI / 2 - 1e-9, 0), *q = vertex_at(M_PI / 2 + 2e-9, 0);
  ASSERT_EQ(visibility(nullptr, p), 1u);
  EXPECT_EQ(KsSurfVertexInterpAtSilhouette(p, q), nullptr);
  EXPECT_EQ(p->flags & 0x3, 3);
  EXPECT_EQ(q->flags & 0x3, 2);
}

TEST_F(Silhouettes, EveryLeafEdgeIsSplitOnceAndRightBoundaryEdgesThroughSideOne) {
  // Seen along +z the silhouette is the equator: every vertical side of a row of two
  // leaves across it crosses, the shared one and both domain sides.
  sphere.view_z = true;
  KsQuad *root = root_of(1.0, 2.0, -0.5, 0.5);
  ASSERT_EQ(KsSubdivideQuad(
                root, 1, -1, [](KsQuad *q, KsQuad *) -> KtNat8 { return q->root->root == q ? 0x15 : 16; },
                sphere_procs().midpoint, nullptr),
            1u);
  FaContext *c = KsFacetGetContext();
  static int asked;
  asked = 0;
  c->silhouette.split = [](void *p, void *q) {
    ++asked;
    return KsSurfVertexInterpAtSilhouette(p, q);
  };
  KsApplyToQuad(root, [](KsQuad *q) -> KtNat32 { return KsSurfVertexSplitSilhoQuadEdges(q); }, 1);
  c->silhouette.split = nullptr;
  // Two bottoms, two tops, three verticals: each asked once.
  EXPECT_EQ(asked, 7);
  KsQuadEdge *sides[3] = {root->child[0]->side[3], root->child[0]->side[1], root->child[1]->side[1]};
  ASSERT_EQ(root->child[0]->side[1], root->child[1]->side[3]);
  for (KsQuadEdge *e : sides) {
    ASSERT_NE(e->half[0], nullptr);
    // Split once: the halves are leaves, and they meet on the equator.
    EXPECT_EQ(e->half[0]->half[0], nullptr);
    EXPECT_EQ(e->half[1]->half[0], nullptr);
    EXPECT_NEAR(static_cast<Vertex *>(e->half[0]->end->client)->position[2], 0, 1e-6);
  }
  // The horizontal sides do not cross.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(root->child[i]->side[0]->half[0], nullptr);
    EXPECT_EQ(root->child[i]->side[2]->half[0], nullptr);
  }
  KsQuadDestroy(root, keep, nullptr);
}

// The trimmed tree is refined the same way: its corners are segments holding the
// vertices, and the split leaf edges get segments at the silhouette points.
TEST_F(Silhouettes, ATrimmedTreesLeafEdgesAreSplitOnTheSilhouette) {
  sphere.view_z = true;
  const KtDouble rect[4] = {1.0, 2.0, -0.5, 0.5};
  KtSurfaceVertex *corners[4];
  const KtDouble at[4][2] = {{1.0, -0.5}, {2.0, -0.5}, {2.0, 0.5}, {1.0, 0.5}};
  for (int k = 0; k < 4; ++k) corners[k] = reinterpret_cast<KtSurfaceVertex *>(vertex_at(at[k][0], at[k][1]));
  KtSegmentLoop *loops = nullptr;
  const KtTrimmedRoot made = KsCreateTrimmedSurfaceRoot(rect, corners, &loops, 0, nullptr);
  KsQuad *root = made.root;
  ASSERT_NE(root, nullptr);
  const KtCutVertexFunc middle = [](KtSegment *a, KtSegment *b, KtDouble, KtInt32) {
    return reinterpret_cast<KtSurfaceVertex *>(sphere_procs().midpoint(a->data, b->data));
  };
  ASSERT_TRUE(KsSubdivideTrimmedSurface(
      root, [](KsQuad *q, KsQuad *) -> KtNat8 { return KsRootQuad(q) ? 0x15 : 16; }, middle, nullptr));
  KtSurfaceData data{};
  data.quad = root;
  KsRefineTrimmedSurfaceAtSilho(&data);
  // The two bottoms and tops do not cross; the three verticals are split once, on
  // the equator.
  ASSERT_EQ(root->children, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(root->child[i]->side[0]->half[0], nullptr);
    EXPECT_EQ(root->child[i]->side[2]->half[0], nullptr);
  }
  for (KsQuadEdge *e : {root->child[0]->side[3], root->child[0]->side[1], root->child[1]->side[1]}) {
    ASSERT_NE(e->half[0], nullptr);
    EXPECT_EQ(e->half[0]->half[0], nullptr);
    EXPECT_EQ(e->half[1]->half[0], nullptr);
    const auto *s = static_cast<const KtSegment *>(e->half[0]->end->client);
    EXPECT_NEAR(s->v, 0, 1e-6);
    EXPECT_NEAR(static_cast<const Vertex *>(s->data)->position[2], 0, 1e-6);
  }
  EXPECT_EQ(KsDeallocateTiledSurface(root, nullptr), 0u);
}

// Where the refinement splits a crossed cell, the loop pieces cut at the new cell
// sides carry vertices at the cut points: the view looks along +x, so the silhouette
// is u = pi / 2 and crosses the bottom right cell's top, which its finer neighbour
// above has split.
TEST_F(Silhouettes, ACellTheRefinementSplitsCutsItsLoopsWhereTheyCrossItsSides) {
  const KtDouble rect[4] = {1.0, 2.0, -0.5, 0.5};
  KtSurfaceVertex *corners[4];
  const KtDouble at[4][2] = {{1.0, -0.5}, {2.0, -0.5}, {2.0, 0.5}, {1.0, 0.5}};
  for (int k = 0; k < 4; ++k) corners[k] = reinterpret_cast<KtSurfaceVertex *>(vertex_at(at[k][0], at[k][1]));
  const std::vector<Point> triangle = {{1.6, -0.45}, {1.95, -0.45}, {1.95, 0.3}};
  std::vector<void *> data;
  for (const Point &p : triangle) data.push_back(vertex_at(p.u, p.v));
  KtSegmentLoop *loops = segtest::loop_of(triangle, 0x81, nullptr, data);
  const KtCutVertexFunc cut = [](KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear) {
    return static_cast<KtSurfaceVertex *>(sphere_procs().cut(a, b, t, linear));
  };
  const KtTrimmedRoot made = KsCreateTrimmedSurfaceRoot(rect, corners, &loops, 0, cut);
  KsQuad *root = made.root;
  ASSERT_NE(root, nullptr);
  // Four cells, and the top right one four again.
  ASSERT_TRUE(KsSubdivideTrimmedSurface(
      root,
      [](KsQuad *q, KsQuad *) -> KtNat8 {
        void *c[4];
        KsGetQuadCorners(q, c);
        const auto *s = static_cast<const KtSegment *>(c[0]);
        return KsRootQuad(q) || (KsCurrentQuadLevel(q) == 1 && s->u == 1.5 && s->v == 0) ? 0x1F : 16;
      },
      cut, nullptr));
  KtSurfaceData surface{};
  surface.quad = root;
  KsRefineTrimmedSurfaceAtSilho(&surface);
  static int pieces, misplaced;
  pieces = misplaced = 0;
  KsApplyToQuad(
      root,
      [](KsQuad *q) -> KtNat32 {
        const auto *cell = static_cast<const KtTrimCell *>(KsGetQuadData(q));
        for (const KtSegmentLoop *l = cell ? cell->pieces : nullptr; l; l = l->next)
          ks_fa_each_segment(l, [](KtSegment *s) {
            const auto *v = static_cast<const Vertex *>(s->data);
            ++pieces;
            if (!v || std::fabs(v->uv[0] - s->u) > 1e-12 || std::fabs(v->uv[1] - s->v) > 1e-12) ++misplaced;
          });
        return 0;
      },
      1);
  EXPECT_GT(pieces, 9) << "the bottom right cell was split and its piece cut";
  EXPECT_EQ(misplaced, 0);
  EXPECT_EQ(KsDeallocateTiledSurface(root, nullptr), 0u);
}

TEST_F(Silhouettes, TrimmingLoopsGetSilhouettePointsOnTheirChords) {
  Vertex *a = vertex_at(0.3, 0), *b = vertex_at(2.5, 0), *c = vertex_at(2.5, 0.5);
  KtSegmentLoop *loop = segtest::loop_of({{0.3, 0}, {2.5, 0}, {2.5, 0.5}}, 0x81, nullptr, {a, b, c});
  KtSurfaceData data{};
  data.loops = loop;
  KsSplitSegmentLoopsAtSilhouettes(&data);
  const std::vector<Point> points = segtest::points_of(loop);
  ASSERT_EQ(points.size(), 5u);
  auto *n = static_cast<Vertex *>(loop->first->next->data);
  EXPECT_GT(points[1].u, 0.3);
  EXPECT_LT(points[1].u, 2.5);
  // On the chord from a to b in space, at the ratio of the parameter distances.
  const double r = (n->uv[0] - 0.3) / 2.2;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(n->position[k], a->position[k] + r * (b->position[k] - a->position[k]), 1e-12);
  // The closing edge from c back to a crosses too (c faces away, a towards): its
  // point ends the ring, which still closes on a.
  EXPECT_EQ(loop->last->next, loop->first);
  auto *m = static_cast<Vertex *>(loop->last->data);
  EXPECT_NE(m, c);
  const double along = std::hypot(m->uv[0] - 2.5, m->uv[1] - 0.5) / std::hypot(0.3 - 2.5, 0 - 0.5);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(m->position[k], c->position[k] + along * (a->position[k] - c->position[k]), 1e-12);
  KsDeallocateSegmentLoop(&loop, 1, nullptr);
}

TEST_F(Silhouettes, LeavesAreTriangulatedThroughTheirSilhouettePoints) {
  KsQuad *root = root_of(1.0, 2.0, 0, 0.5);
  KtSurfaceData data{};
  data.quad = root;
  ASSERT_EQ(KsRefineSurfaceAtSilhouettes(&data), 0u);
  std::vector<std::vector<void *>> triangles;
  static std::vector<std::vector<void *>> *sink;
  sink = &triangles;
  ASSERT_EQ(KsTesselateSilhouetteQuadRoot(root, 4,
                                          [](KtInt32 n, void **v, void *) -> KtStatus {
                                            sink->push_back(std::vector<void *>(v, v + n));
                                            return 0;
                                          }),
            0u);
  // The leaf's bottom and top carry silhouette points: a hexagon of four triangles,
  // with the points joined by a diagonal.
  ASSERT_EQ(triangles.size(), 4u);
  int joined = 0;
  for (const auto &t : triangles) {
    int on = 0;
    for (void *v : t) on += (static_cast<Vertex *>(v)->flags & 0x3) == 3;
    joined += on == 2;
  }
  EXPECT_GE(joined, 1);
  KsQuadDestroy(root, keep, nullptr);
}

}  // namespace
