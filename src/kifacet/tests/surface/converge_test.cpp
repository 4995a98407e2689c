// The convergence tests of the quad tree on fake surfaces: closed roots, levels,
// bilinear quads, one bowed edge with its quarter points, quads outside the view,
// the stops (failure, memory, interrupt) and the aspect and angle helpers.

#include "surface_test.h"

#include "fa_converge.h"

namespace {

using namespace surftest;
using namespace fa;

constexpr KtNat32 kLinear = KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR;

// Projects world points unchanged: (x, y, z, 1), one pixel a unit, no depth weight.
KtFacetView identity_view() {
  KtFacetView v{};
  v.near_threshold = 0;
  v.width = v.height = 1;
  v.depth_scale = 0;
  v.matrix[0] = v.matrix[5] = v.matrix[10] = v.matrix[15] = 1;
  return v;
}

void *split_on_surface(void *a, void *b) {
  return KsSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}
KtNat8 four_way(KsQuad *, KsQuad *) { return kQuadFourWay; }

// A face's root record with a quad tree on its corners, cleaned at the end.
struct Tree {
  KtSurfaceDataRoot root{};
  KsQuad *quad = nullptr;

  bool make(Face &face, KtUsableFacetRefinement *c, KtFacetView *view = nullptr,
            KtFacetInterruptFunc interrupt = nullptr) {
    if (KsSurfaceDataInit(&root, face.face(), nullptr, nullptr, view, nullptr, c, nullptr, 0, 0, 1, nullptr,
                          interrupt) != 1)
      return false;
    void *corners[4] = {root.data.corners[0], root.data.corners[1], root.data.corners[2], root.data.corners[3]};
    quad = KsRootQuadCreate(corners);
    root.data.quad = quad;
    ks_fa_convergence_begin(&root.data);
    return quad != nullptr;
  }
  // The first child of a four-way division of the root.
  KsQuad *first_child() {
    KsSurfaceVerticesBegin(&root.data);
    KsSubdivideQuad(quad, 1, -1, four_way, split_on_surface, nullptr);
    KsSurfaceVerticesEnd();
    ks_fa_convergence_begin(&root.data);
    return quad->child[0];
  }
  KtNat8 decide(KsQuad *q) {
    void *at[4];
    KsGetQuadCorners(q, at);
    KtSurfaceVertex *v[4];
    for (int k = 0; k < 4; ++k) v[k] = static_cast<KtSurfaceVertex *>(at[k]);
    return check_convergence(q, &root.data, v);
  }
  void set_visibility(KtNat32 mode) {
    root.data.flags = (root.data.flags & ~kSdVisibility) | mode << kSdVisibilityShift;
  }
  ~Tree() {
    if (root.data.root) KsSurfaceDataClean(&root);
  }
};

TEST(FacetConvergence, RootsOfClosedSurfacesDivideWithoutLooking) {
  Kernel k;
  const struct {
    Shape shape;
    KtNat32 surface, criteria;
    KtNat8 code;
  } rows[] = {
      {Shape::saddle, KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED, kFrSurfDev, 0x1f},
      {Shape::saddle, KI_SURF_FLAG_U_CLOSED, kFrSurfDev, 0x15},
      {Shape::saddle, KI_SURF_FLAG_V_CLOSED, kFrSurfDev, 0x1a},
      {Shape::saddle, 0, 0, 0x1f},                 // no criteria: the default division
      {Shape::plane, KI_SURF_FLAG_PLANAR, 0, 0x10},  // and a plane's default
  };
  for (const auto &r : rows) {
    FakeSurface s = make_surface(r.shape, kAll | r.surface);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(r.criteria);
    c.r.surf_dev = 1e-12;
    Tree t;
    ASSERT_TRUE(t.make(face, &c));
    const int evaluations = s.point_calls;
    EXPECT_EQ(t.decide(t.quad), r.code) << std::hex << r.surface;
    EXPECT_EQ(s.point_calls, evaluations) << "no point of the surface is evaluated";
    EXPECT_EQ(t.root.max_level_u, 0);
    EXPECT_EQ(t.root.max_level_v, 0);
  }
}

TEST(FacetConvergence, LevelsDecideBeforeTheGeometry) {
  Kernel k;
  // A saddle flagged bilinear fails its diagonal test at any depth.
  FakeSurface s = make_surface(Shape::saddle, kAll | kLinear);
  Face face(&s.base);
  const struct {
    KtNat16 min_level, max_level;
    KtNat8 code;
  } rows[] = {
      {0, 255, 0x1f},  // judged
      {0, 1, 0x10},    // at the deepest level, whatever its deviation
      {2, 255, 0x1f},  // above the minimum level in both directions
  };
  for (const auto &r : rows) {
    KtUsableFacetRefinement c = criteria(kFrSurfDev, r.min_level);
    c.r.max_level = r.max_level;
    c.r.surf_dev = 1e-6;
    Tree t;
    ASSERT_TRUE(t.make(face, &c));
    KsQuad *child = t.first_child();
    ASSERT_NE(child, nullptr);
    KsSurfaceDataInitSubdivLevels(&t.root);
    const int evaluations = s.point_calls;
    EXPECT_EQ(t.decide(child), r.code) << r.min_level << " " << r.max_level;
    EXPECT_EQ(t.root.level_u, 1);
    EXPECT_EQ(t.root.max_level_v, 1);
    if (r.code == 0x10 || r.min_level) {
      EXPECT_EQ(s.point_calls, evaluations) << "decided by level alone";
    }
  }
}

TEST(FacetConvergence, ABilinearQuadIsJudgedByItsDiagonals) {
  Kernel k;
  // The saddle's sides are straight; only its diagonals bow (by 0.0417 squared).
  const struct {
    KtNat32 surface;
    KtDouble limit;
    KtNat8 code;
  } rows[] = {
      {kLinear, 1e-6, 0x1f},
      {kLinear, 0.1, 0x10},
      {0, 1e-6, 0x10},  // not flagged bilinear: the sides alone, and they are straight
  };
  for (const auto &r : rows) {
    FakeSurface s = make_surface(Shape::saddle, kAll | r.surface);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(kFrSurfDev);
    c.r.surf_dev = r.limit;
    Tree t;
    ASSERT_TRUE(t.make(face, &c));
    EXPECT_EQ(t.decide(t.quad), r.code) << std::hex << r.surface << " " << r.limit;
  }
}

TEST(FacetConvergence, OneBowedSideIsCheckedAtItsQuarterPoints) {
  Kernel k;
  KtFacetView view = identity_view();
  // The root's sampled test would see the bulge first; without samples the sides decide.
  KsSetFacetSubdivisionSampling(0, 0, KI_FACET_SAMPLING_KEEP);
  // The side v = 0 misses its chord's middle by 0.2 (0.04 squared); the tent is
  // straight on either half, the arch misses its quarter chords by 0.05.
  const struct {
    Shape shape;
    KtNat8 code;
  } rows[] = {
      {Shape::tent, 0x1},    // a leaf with one extra vertex on that side
      {Shape::arch, 0x11},   // divided across that side
      {Shape::plane, 0x10},  // nothing fails
  };
  for (const auto &r : rows) {
    FakeSurface s = make_surface(r.shape, kAll | KI_SURF_FLAG_PLANAR);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(kFrFlatness);
    c.r.flatness = 0.001;
    Tree t;
    ASSERT_TRUE(t.make(face, &c, &view));
    EXPECT_EQ(t.decide(t.quad), r.code) << static_cast<int>(r.shape);
    FaContext *ctx = KsFacetGetContext();
    EXPECT_NEAR(ctx->convergence.deviation[0], r.shape == Shape::plane ? 0 : 0.04, 1e-6);
    EXPECT_NEAR(ctx->convergence.projected[0].y, r.shape == Shape::plane ? 0 : kBulge, 1e-6)
        << "the projected middle of the side is kept";
  }
  // With samples, the arch fails the root's sampled test and the sides are not reached.
  KsSetFacetSubdivisionSampling(0, KI_FACET_SAMPLING_DEFAULT, KI_FACET_SAMPLING_KEEP);
  FakeSurface s = make_surface(Shape::arch, kAll | KI_SURF_FLAG_PLANAR);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(kFrFlatness);
  c.r.flatness = 0.001;
  Tree t;
  ASSERT_TRUE(t.make(face, &c, &view));
  KsFacetGetContext()->convergence.deviation[0] = -1;
  EXPECT_EQ(t.decide(t.quad), t.root.default_code);
  EXPECT_EQ(KsFacetGetContext()->convergence.deviation[0], -1);
}

TEST(FacetConvergence, AQuadOutsideTheViewConvergesAtOnce) {
  Kernel k;
  KtFacetView view = identity_view();
  // The root's sampled test evaluates before the view is asked; it is not what is tested here.
  KsSetFacetSubdivisionSampling(0, 0, KI_FACET_SAMPLING_KEEP);
  const struct {
    KtNat32 surface, criteria;
    KtNat8 code;
    bool evaluates;
  } rows[] = {
      {kSfHasBound, kFrFlatness, 0, false},                   // the surface's own bound
      {kLinear, kFrFlatness, 0, true},                        // straight both ways
      {0, kFrFlatness, 0x10, true},                           // curved: a leaf
      {0, kFrFlatness | kFrViewIndependent, 0x10, true},      // only the space tests, none set
  };
  for (const auto &r : rows) {
    // The plane at x, y in [5, 6] lies beyond the right and top clipping planes.
    FakeSurface s = make_surface(Shape::plane, kAll | r.surface, 5, 6, 5, 6);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(r.criteria);
    c.r.flatness = 1e-6;
    Tree t;
    ASSERT_TRUE(t.make(face, &c, &view));
    t.set_visibility(3);
    const int evaluations = s.point_calls;
    EXPECT_EQ(t.decide(t.quad), r.code) << std::hex << r.surface << " " << r.criteria;
    if (!r.evaluates) {
      EXPECT_EQ(s.point_calls, evaluations);
    }
  }
}

// A primitive whose whole bound lies outside the view (visibility mode 2) goes to the
// space tests at once: neither its surface's bound nor the sample points around a
// quad are evaluated for the view.
TEST(FacetConvergence, APrimitiveOutsideTheViewLooksAtNoQuadsBound) {
  Kernel k;
  KtFacetView view = identity_view();
  // The quad below the sampling level limit: no random confirmation either.
  KsSetFacetSubdivisionSampling(0, 2, 0);
  for (KtNat32 surface : {0u, kSfHasBound}) {
    FakeSurface s = make_surface(Shape::arch, kAll | surface, 5, 6, 5, 6);
    Face face(&s.base);
    KtUsableFacetRefinement c = criteria(kFrFlatness);
    c.r.flatness = 1e-6;
    Tree t;
    ASSERT_TRUE(t.make(face, &c, &view));
    KsQuad *child = t.first_child();
    ASSERT_NE(child, nullptr);
    KsSurfaceDataInitSubdivLevels(&t.root);
    t.set_visibility(2);
    const int evaluations = s.point_calls + s.bound_calls;
    EXPECT_EQ(t.decide(child), 0x10) << std::hex << surface;
    EXPECT_EQ(s.point_calls + s.bound_calls, evaluations) << std::hex << surface;
  }
}

int g_asked = 0, g_stop_at = 0;
KtInt32 interrupt(void *) { return ++g_asked == g_stop_at; }

TEST(FacetConvergence, FailuresMemoryAndInterruptsStopTheTree) {
  Kernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll | kLinear);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(kFrSurfDev);
  c.r.surf_dev = 1e-6;
  {
    Tree t;
    ASSERT_TRUE(t.make(face, &c));
    t.root.output.failure = kSdFailStop | 0x1;
    EXPECT_EQ(t.decide(t.quad), 0) << "a failed surface converges every quad";
  }
  {
    Tree t;
    ASSERT_TRUE(t.make(face, &c));
    t.root.output.memory_status |= 0x4;
    EXPECT_EQ(t.decide(t.quad), 0);
    EXPECT_EQ(t.root.output.failure, kSdFailMemory);
  }
  // Subdivided to level 2 by default: 1 + 4 + 16 quads decided, the interrupt asked
  // before the first, the fifth, ... (the previous count has its low two bits clear).
  KtUsableFacetRefinement plain = criteria(0);
  plain.r.max_level = 2;
  const struct {
    int stop_at, asked;
    KtNat32 counter, failure;
    KtInt32 children;
  } rows[] = {{0, 6, 21, 0, 4}, {2, 2, 5, kSdFailInterrupted, 4}, {1, 1, 1, kSdFailInterrupted, 0}};
  for (const auto &r : rows) {
    g_asked = 0;
    g_stop_at = r.stop_at;
    KtSurfaceDataRoot root{};
    ASSERT_EQ(KsSurfaceDataInit(&root, face.face(), nullptr, nullptr, nullptr, nullptr, &plain, nullptr, 0, 0, 1,
                                nullptr, interrupt),
              1);
    root.facet.mask = 3;
    KsSurfaceDataSubdivide(&root.data);
    EXPECT_EQ(g_asked, r.asked) << r.stop_at;
    EXPECT_EQ(root.facet.counter, r.counter) << r.stop_at;
    EXPECT_EQ(root.output.failure, r.failure) << r.stop_at;
    ASSERT_NE(root.data.quad, nullptr);
    EXPECT_EQ(KsGetNumberOfQuadChildren(static_cast<KsQuad *>(root.data.quad)), r.children) << r.stop_at;
    KsSurfaceDataClean(&root);
  }
}

// Corners of a flat rectangle w by h.
struct Rect {
  KtSurfaceVertex v[4]{};
  KtSurfaceVertex *c[4] = {&v[0], &v[1], &v[2], &v[3]};
  Rect(KtDouble w, KtDouble h) {
    v[1].position[0] = v[2].position[0] = w;
    v[2].position[1] = v[3].position[1] = h;
  }
};

TEST(FacetConvergence, TheAspectTestDividesAcrossTheLongerSide) {
  Kernel k;
  const struct {
    KtDouble w, h;
    KtNat8 in, out;
  } rows[] = {
      {5e-5, 1, 0x10, 0x1a},  // the u sides collapsed: divide in v
      {1, 5e-5, 0x10, 0x15},  // the v sides collapsed: divide in u
      {1, 3, 0x1, 0x1b},      // a failed u side on a quad three times as high
      {1, 1.5, 0x1, 0x1},     // within the limit
      {3, 1, 0x2, 0x17},      // a failed v side on a quad three times as wide
      {3, 1, 0x1, 0x1},       // a u side failing is no reason to divide in u
      {1, 1, 0x10, 0x10},
  };
  for (const auto &r : rows) {
    Rect q(r.w, r.h);
    EXPECT_EQ(check_aspect_ratio(q.c, r.in, 2), r.out) << r.w << " x " << r.h << " " << std::hex << +r.in;
  }
}

TEST(FacetConvergence, AnglesAreComparedAlongEdgesNotYetFailed) {
  Kernel k;
  const KtDouble up[3] = {0, 0, 1}, tilted[3] = {0, std::sin(0.5), std::cos(0.5)}, zero[3] = {0, 0, 0},
                 long_up[3] = {0, 0, 7};
  const KtDouble limit = 1 - std::cos(0.3);
  const struct {
    const KtDouble *edge0[2];
    KtBoolean unit;
    KtNat8 code_in, code_out;
    KtInt32 count;
  } rows[] = {
      {{up, tilted}, 1, 0, 0x1, 1},
      {{up, tilted}, 1, 0x1, 0x1, 0},   // already failed: not compared again
      {{up, long_up}, 0, 0, 0, 0},      // lengths divided out
      {{zero, tilted}, 0, 0, 0, 0},     // a vanishing derivative is skipped
      {{up, up}, 1, 0, 0, 0},
  };
  for (const auto &r : rows) {
    const KtDouble *const v[4][2] = {{r.edge0[0], r.edge0[1]}, {up, up}, {up, up}, {up, up}};
    KtInt32 count = 0;
    KtNat8 code = r.code_in;
    check_angles(v, r.unit, limit, &count, &code);
    EXPECT_EQ(code, r.code_out);
    EXPECT_EQ(count, r.count);
  }
}

}  // namespace
