// Expanding pipes: spheres at the vertices and cones along the edges by the pipe's
// flags, world and pixel widths, the eye plane, groups and the types that give
// nothing, the settings the surfaces are given, the bounds, and expansions on
// several threads with views of their own.

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "ki_fault.hpp"
#include "pe_internal.h"
#include "pe_test.h"

namespace {

using namespace petest;

struct PipeExpand : ::testing::Test {
  Kernel k;
  std::vector<KtPrim *> made;
  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(k.start_status));
    look();
  }
  void TearDown() override {
    for (auto p = made.rbegin(); p != made.rend(); ++p) KiPrimitiveDestroy(*p);
  }
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    return p;
  }
  KtPrim *pipe_over(KtPrim *m) { return keep(KiPrimitiveCreatePipeFromMesh(keep(m))); }
};

V3 v3f(const P3 &p) { return {p[0], p[1], p[2]}; }

// The unordered ends of every cone, as indexes of the points.
std::set<std::pair<int, int>> cone_ends(const std::vector<Shape> &shapes, const std::vector<P3> &points) {
  std::set<std::pair<int, int>> out;
  auto index = [&](const V3 &x) {
    for (size_t i = 0; i < points.size(); ++i)
      if (dist(x, v3f(points[i])) < 1e-6) return int(i);
    return -1;
  };
  for (const Shape &s : shapes)
    if (!s.sphere) out.insert(std::minmax(index(s.a), index(s.b)));
  return out;
}

TEST_F(PipeExpand, TheFlagsChooseSpheresAndConesOfHalfTheWidth) {
  struct Case {
    KtEnum flags;
    double width;
    size_t spheres, cones;
  };
  const Case cases[] = {{0x3, 1.0, 3, 3}, {0x1, 1.0, 0, 3}, {0x2, 1.0, 3, 0},
                        {0x0, 1.0, 0, 0}, {0xB, 0.5, 3, 3}, {0x8, 1.0, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " width " << c.width);
    KtPrim *pipe = pipe_over(triangle());
    own_flags(pipe, c.flags);
    own_width(pipe, c.width);
    Expanded e(pipe);
    ASSERT_EQ(e.shapes.size(), c.spheres + c.cones);
    EXPECT_EQ(e.list == nullptr, c.spheres + c.cones == 0);
    // All joints come first, in vertex order, then all segments.
    for (size_t i = 0; i < e.shapes.size(); ++i) {
      const Shape &s = e.shapes[i];
      EXPECT_EQ(s.sphere, i < c.spheres) << i;
      EXPECT_NEAR(s.ra, c.width / 2, 1e-9) << i;
      EXPECT_NEAR(s.rb, c.width / 2, 1e-9) << i;
      if (s.sphere) {
        EXPECT_LT(dist(s.a, v3f(triangle_points()[i])), 1e-6) << i;
      }
      EXPECT_EQ(KiPrimitiveGetFlags(s.prim) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_SURFACE);
    }
    if (c.cones) {
      EXPECT_EQ(cone_ends(e.shapes, triangle_points()), (std::set<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
    }
  }
}

TEST_F(PipeExpand, APipeWithoutItsOwnSettingsUsesTheControls) {
  KtPrim *pipe = pipe_over(triangle());
  ASSERT_EQ(set(KI_CTL_PIPE_FLAGS, ki::data_bits(0x2)), 0u);
  ASSERT_EQ(set(KI_CTL_PIPE_WIDTH, ki::data_double(0.2)), 0u);
  {
    Expanded e(pipe);
    ASSERT_EQ(e.shapes.size(), 3u);
    for (const Shape &s : e.shapes) EXPECT_NEAR(s.ra, 0.1, 1e-9);
  }
  // Every expansion is made afresh from the mesh as it is now.
  ASSERT_EQ(set(KI_CTL_PIPE_FLAGS, ki::data_bits(0x3)), 0u);
  Expanded again(pipe);
  EXPECT_EQ(again.count(true), 3u);
  EXPECT_EQ(again.count(false), 3u);
}

// With pixel widths the radius at a vertex is the half width in pixels of the
// view there; a vertex on the eye plane has none.
TEST_F(PipeExpand, PixelWidthsFollowTheViewAndVanishOnTheEyePlane) {
  KtPrim *pipe = pipe_over(triangle());
  own_flags(pipe, 0x7);
  own_width(pipe, 10);
  {
    Expanded e(pipe);
    ASSERT_EQ(e.shapes.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
      const P3 &p = triangle_points()[i];
      const double want = 5 / pixels_per_unit(KtPoint{p[0], p[1], p[2]});
      EXPECT_NEAR(e.shapes[i].ra, want, want * 1e-3) << i;
    }
  }
  // Twice the pixels, half the world radius.
  const double at_100 = 5 / pixels_per_unit(KtPoint{0, 0, 0});
  look(200);
  {
    Expanded e(pipe);
    ASSERT_EQ(e.shapes.size(), 6u);
    EXPECT_NEAR(e.shapes[0].ra, at_100 / 2, 1e-4);
  }
  // Two vertices in the plane of the eye: one sphere, two cones narrowing to them,
  // and no cone between the two.
  look();
  const std::vector<P3> points = {{-1, 0, 10}, {1, 0, 10}, {0, 0, 0}};
  KtPrim *edge_on = pipe_over(mesh(points, {{0, 1, 2}}));
  own_flags(edge_on, 0x7);
  own_width(edge_on, 10);
  Expanded e(edge_on);
  ASSERT_EQ(e.count(true), 1u);
  EXPECT_LT(dist(e.shapes[0].a, v3f(points[2])), 1e-6);
  ASSERT_EQ(e.count(false), 2u);
  EXPECT_EQ(cone_ends(e.shapes, points), (std::set<std::pair<int, int>>{{0, 2}, {1, 2}}));
  for (const Shape &s : e.shapes) {
    if (s.sphere) continue;
    const bool base_on_eye = dist(s.a, v3f(points[2])) > 1e-6;
    EXPECT_NEAR(base_on_eye ? s.ra : s.rb, 0, 1e-9);
    EXPECT_GT(base_on_eye ? s.rb : s.ra, 0);
  }
}

// Every direct member of a group is given edges, also one of a type no pipe draws
// (type 2 here), which adds nothing to the expansion.
TEST_F(PipeExpand, AGroupConcatenatesItsMembersPipes) {
  const std::vector<P3> far = {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
  KtPrim *a = keep(triangle()), *b = keep(mesh(far, {{0, 1, 2}})), *c = keep(triangle());
  KiPrimitiveSetFlags(c, (KiPrimitiveGetFlags(c) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_POLYGON_2);
  _pref *members = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  members = KiPrimitiveReferenceAppend(members, KiPrimitiveReferenceCreate(c));
  KtPrim *group = keep(KiPrimitiveCreateGroup(members));
  KiPrimitiveReferenceDestroy(members, 0);
  KtPrim *pipe = keep(KiPrimitiveCreatePipeFromMesh(group));
  own_flags(pipe, 0x3);
  for (KtPrim *member : {a, c})
    EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(member), KI_PRIM_PROPERTY_EDGES), 0) << "members get edges";
  Expanded e(pipe);
  ASSERT_EQ(e.shapes.size(), 12u);
  for (size_t i = 0; i < 6; ++i) EXPECT_LT(e.shapes[i].a[0], 2) << "the first member's tubes first";
  for (size_t i = 6; i < 12; ++i) EXPECT_GT(e.shapes[i].a[0], 4);
  EXPECT_TRUE(e.shapes[0].sphere && e.shapes[6].sphere && !e.shapes[5].sphere);
}

// Every expansion and every bounds brings the current view up to date, also for a
// pipe whose widths are not in pixels.
TEST_F(PipeExpand, ExpansionsAndBoundsEvaluateTheView) {
  KtPrim *pipe = pipe_over(triangle());
  own_flags(pipe, 0x3);
  const auto world_to_screen = [] {
    _data m = ki::data_none();
    EXPECT_EQ(KiViewParamGet(KI_VIEW_PARAM_WORLD_TO_SCREEN_BLOCK, &m), 0u);
    const auto *d = static_cast<const KtDouble *>(m.value.ptr);
    return std::vector<KtDouble>(d, d + 16);
  };
  for (const bool bounds : {false, true}) {
    SCOPED_TRACE(bounds ? "bounds" : "expansion");
    const KtPoint from = {0, 0, bounds ? 30.0f : 20.0f}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    const std::vector<KtDouble> before = world_to_screen();
    if (bounds) {
      KtFloat box[6];
      ASSERT_EQ(KiPrimitiveGetBounds(pipe, box) & 2u, 0u);
    } else {
      Expanded e(pipe);
      ASSERT_EQ(e.shapes.size(), 6u);
    }
    EXPECT_NE(world_to_screen(), before) << "the new eye reached the matrices";
  }
}

// An open poly-line is drawn along its segments only.
TEST_F(PipeExpand, APolyLineIsDrawnAlongItsSegments) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  KtPrim *line = KiPrimitiveCreatePolyLine(3, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  KtPrim *pipe = pipe_over(line);
  own_flags(pipe, 0x3);
  Expanded e(pipe);
  EXPECT_EQ(e.count(true), 3u);
  EXPECT_EQ(cone_ends(e.shapes, points), (std::set<std::pair<int, int>>{{0, 1}, {1, 2}}));
}

TEST_F(PipeExpand, OtherPrimitiveTypesGiveNothing) {
  struct Case {
    const char *what;
    KtPrim *(*make)();
  };
  const Case cases[] = {
      {"type 2", [] {
         KtPrim *m = triangle();
         KiPrimitiveSetFlags(m, (KiPrimitiveGetFlags(m) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_POLYGON_2);
         return m;
       }},
      {"type 4", [] {
         KtPrim *m = triangle();
         KiPrimitiveSetFlags(m, (KiPrimitiveGetFlags(m) & ~KI_PRIM_TYPE_MASK) | KI_PRIM_TYPE_MESH_2);
         return m;
       }},
      {"a surface", [] {
         const KtDoublePoint o = {0, 0, 0};
         return KiPrimitiveCreateSphere(&o, 1);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrim *m = c.make();
    const KtContents *before = KiPrimitiveGetContents(m);
    KtPrim *pipe = pipe_over(m);
    EXPECT_EQ(KiPrimitiveGetContents(m), before) << "left as it is";
    own_flags(pipe, 0x3);
    Expanded e(pipe);
    EXPECT_EQ(e.list, nullptr);
  }
}

// A mesh given without its edge list (its contents taken back after the pipe was
// made) is drawn along its polygons' sides, the closing side included.
TEST_F(PipeExpand, WithoutAnEdgeListThePolygonsSidesAreDrawn) {
  const std::vector<P3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  KtPrim *m = mesh(square, {{0, 1, 2, 3}});
  KtPrim *pipe = pipe_over(m);
  const KtNat32 edges = KI_PRIM_PROPERTY_EDGES;
  ASSERT_EQ(KiPrimitiveSetContents(m, KiContentsSubtract(KiPrimitiveGetContents(m), 1, &edges)), 0u);
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(m), edges), 0);
  own_flags(pipe, 0x1);
  Expanded e(pipe);
  ASSERT_EQ(e.shapes.size(), 4u);
  EXPECT_EQ(cone_ends(e.shapes, square), (std::set<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {0, 3}}));
}

TEST_F(PipeExpand, TheSurfacesTakeThePipesSettings) {
  KtPrim *pipe = pipe_over(triangle());
  own_flags(pipe, 0x3);
  ASSERT_EQ(KiPrimitiveSetSidedness(pipe, 1), 0u);
  ASSERT_EQ(KiPrimitiveSetShadowCast(pipe, 0), 0u);
  Expanded e(pipe);
  ASSERT_EQ(e.shapes.size(), 6u);
  for (const Shape &s : e.shapes) {
    EXPECT_EQ(KiPrimitiveGetSidedness(s.prim), 1);
    EXPECT_EQ(KiPrimitiveGetShadowCast(s.prim), 0);
    EXPECT_EQ(KiPrimitiveGetShadowReceive(s.prim), KiPrimitiveGetShadowReceive(pipe));
  }
}

// Each surface carries the pipes' refinement once the faceter keeps refinements on
// primitives.
TEST_F(PipeExpand, TheSurfacesCarryTheDefaultRefinement) {
  using GetFunc = KtFacetRefinement *(*)(KtPrim *);
  auto get_refinement = ki::callback<GetFunc>(KI_CB_FACET_PRIMITIVE_GET_REFINEMENT);
  if (!get_refinement || !KiCallBackGet(KI_CB_FACET_PRIMITIVE_SET_REFINEMENT))
    GTEST_SKIP() << "the faceter does not keep refinements on primitives here";
  KtPrim *pipe = pipe_over(triangle());
  own_flags(pipe, 0x3);
  auto *r = static_cast<KtFacetRefinement *>(get(KI_CTL_PIPE_REFINEMENT).value.ptr);
  Expanded e(pipe);
  ASSERT_EQ(e.shapes.size(), 6u);
  for (const Shape &s : e.shapes) EXPECT_EQ(get_refinement(s.prim), r);
}

TEST_F(PipeExpand, TheBoundsGrowByTheRadius) {
  KtPrim *pipe = pipe_over(triangle());
  own_flags(pipe, 0x3);
  own_width(pipe, 1);
  KtFloat box[6];
  ASSERT_EQ(KiPrimitiveGetBounds(pipe, box) & 2u, 0u);
  const KtFloat want[6] = {-0.5f, 1.5f, -0.5f, 1.5f, -0.5f, 0.5f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(box[i], want[i]) << i;
}

// A surface or reference that cannot be made ends the expansion: what was made so
// far goes with it, and the pipe gives nothing rather than part of its tubes.
TEST_F(PipeExpand, AFailureGivesNothingAndLeavesNothingBehind) {
  KtPrim *m = keep(triangle());
  KtPrim *pipe = keep(KiPrimitiveCreatePipeFromMesh(m));
  own_flags(pipe, 0x3);
  for (auto site : {ki::fault::Site::allocate, ki::fault::Site::free_list}) {
    SCOPED_TRACE(int(site));
    size_t none = 0;
    const auto runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      _pref *list = pe::pe_pipe_expand(pipe, m, nullptr, 0);
      const size_t made = shapes(list).size();
      none += made == 0;
      EXPECT_TRUE(made == 0 || made == 6) << "failing call " << n << " gave " << made;
      KiPrimitiveReferenceDestroy(list, 1);
    });
    EXPECT_GT(runs, 0u);
    EXPECT_GT(none, 0u) << "some failure reached a surface or a reference";
  }
}

/* ---- threads ------------------------------------------------------------------------------------------- */

struct ThreadRun {
  KtPrim *pipe;
  KtPrim *own_pipe;  // the thread's own pipe over the same mesh, for its bounds
  KtNat32 pixels;
  std::vector<double> radii;
  std::vector<float> widths;  // of the bounds in x
};

void expand_in_view(void *argument) {
  auto *run = static_cast<ThreadRun *>(argument);
  KiContextCopy();
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KiViewSetResolution(nullptr, run->pixels, run->pixels, 1);
  KiViewEvaluate(nullptr);
  for (int i = 0; i < 20; ++i) {
    _pref *list = KiPrimitiveExpand(run->pipe, nullptr, 0);
    if (list) run->radii.push_back(shape_of(static_cast<KtPrim *>(list->next->datum)).ra);
    KiPrimitiveReferenceDestroy(list, 1);
    // The bounds are stored on the primitive: each thread asks its own pipe.
    KtFloat box[6];
    KiPrimitiveGetBounds(run->own_pipe, box);
    run->widths.push_back(box[1] - box[0]);
  }
  KiContextDestroy();
}

// Each thread's expansions see the thread's own view (the view data of one call
// lives in that call alone).
TEST_F(PipeExpand, ExpansionsOnSeveralThreadsSeeTheirOwnViews) {
  KtPrim *m = keep(triangle());
  KtPrim *pipe = keep(KiPrimitiveCreatePipeFromMesh(m));
  own_flags(pipe, 0x6);
  own_width(pipe, 10);
  std::vector<ThreadRun> runs;
  std::vector<double> want;
  for (KtNat32 pixels : {100u, 200u, 300u, 400u}) {
    KtPrim *own = keep(KiPrimitiveCreatePipeFromMesh(m));
    own_flags(own, 0x6);
    own_width(own, 10);
    runs.push_back({pipe, own, pixels, {}, {}});
    look(pixels);
    want.push_back(5 / pixels_per_unit(KtPoint{0, 0, 0}));
  }
  look();
  std::vector<KtThread> threads;
  for (ThreadRun &r : runs) threads.push_back(KiThreadCreate(expand_in_view, &r, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KiThreadJoin(t, nullptr);
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].pixels);
    ASSERT_EQ(runs[i].radii.size(), 20u);
    for (double r : runs[i].radii) EXPECT_NEAR(r, want[i], want[i] * 1e-3);
    // The triangle spans 1 in x; its box grows by at least the radius at each side.
    ASSERT_EQ(runs[i].widths.size(), 20u);
    for (float w : runs[i].widths) EXPECT_GT(w, 1 + 2 * want[i] * 0.9);
  }
}

struct BoundsRun {
  KtPrim *pipe;
  KtNat32 pixels;
  std::array<float, 6> want;
  int wrong = 0;
};

void bounds_in_view(void *argument) {
  auto *run = static_cast<BoundsRun *>(argument);
  KiContextCopy();
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  KiViewSetResolution(nullptr, run->pixels, run->pixels, 1);
  KiViewEvaluate(nullptr);
  for (int i = 0; i < 3000; ++i) {
    std::array<float, 6> box{};
    KiPrimitiveGetBounds(run->pipe, box.data());
    if (box != run->want) ++run->wrong;
  }
  KiContextDestroy();
}

// A pipe of a width in pixels is as wide as each asker's view makes it: threads of
// different views asking the same pipe each get their own view's box, never another's.
TEST_F(PipeExpand, ThreadsOfDifferentViewsGetTheirOwnBoundsOfOnePipe) {
  KtPrim *m = keep(triangle());
  KtPrim *pipe = keep(KiPrimitiveCreatePipeFromMesh(m));
  own_flags(pipe, 0x6);
  own_width(pipe, 10);
  std::vector<BoundsRun> runs;
  for (KtNat32 pixels : {100u, 200u, 300u, 400u}) {
    look(pixels);
    BoundsRun r{pipe, pixels, {}};
    ASSERT_EQ(KiPrimitiveGetBounds(pipe, r.want.data()), 0u);
    runs.push_back(r);
  }
  ASSERT_NE(runs[0].want, runs[3].want) << "the views give different boxes";
  look();
  std::vector<KtThread> threads;
  for (BoundsRun &r : runs) threads.push_back(KiThreadCreate(bounds_in_view, &r, nullptr));
  for (KtThread t : threads) {
    ASSERT_NE(t, nullptr);
    KiThreadJoin(t, nullptr);
  }
  for (const BoundsRun &r : runs) EXPECT_EQ(r.wrong, 0) << r.pixels << " pixels";
}

}  // namespace
