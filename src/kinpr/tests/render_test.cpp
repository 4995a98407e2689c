// Ribbons: the corners of a stroke's ribbon in the image frame, their widths and
// joins and where they lie in the world; the render pass in its own state and view;
// and whole stroke renders of a box on the in-memory driver.

#include <cmath>

#include "ki_fault.hpp"
#include "np_internal.h"
#include "np_test.h"

namespace {

using nptest::get;
using nptest::NprTest;
using nptest::set;
using nptest::strokes;

// One ribbon corner after projection to the image frame, with t taken from the second of its two
// texture coordinates.
struct Corner {
  double x, y;
  float t;
};

// Builds the ribbon of a single stroke directly, without a render, and projects its corners back
// so that tests can reason in image units.
class Ribbons : public NprTest {
 protected:
  // Owner of the strokes, whose edge settings the tests change. SetUp makes a new one, so a
  // setting doesn't carry over into the next test.
  KtPrim *prim = nullptr;
  void SetUp() override {
    NprTest::SetUp();
    view(320, 240);
    prim = keep(nptest::box(0, 0, 0, 1, 1, 1));
  }
  // The corners of the ribbon of a stroke through the points, in the image frame.
  std::vector<Corner> corners(std::vector<float> p, kinpr::Ribbon &r, KtNat32 flags = 0) {
    _KtNPREdge *e = KiNPREdgeCreateFromPoints(p.data(), KtNat32(p.size() / 3), prim, flags);
    std::vector<Corner> out;
    // When the builder reports that there is nothing to draw, the result stays empty. The caller's
    // ribbon is filled in place, so its faces and join kinds can be examined as well.
    if (kinpr::build_ribbon(*kinpr::state(), *e, r))
      for (KtNat32 i = 0; i < r.vertices; ++i) {
        double image[2];
        kinpr::world_to_image(r.positions + 3 * i, image);
        out.push_back({image[0], image[1], r.uv[2 * i + 1]});
      }
    // The stroke is gone when this returns, while callers go on reading the ribbon.
    KiNPREdgeDestroy(e);
    return out;
  }
  // Image x of a world point on the x axis, used to find where a stroke's ends fall.
  static double image_x(float x) {
    double i[2];
    const float p[3] = {x, 0, 0};
    kinpr::world_to_image(p, i);
    return i[0];
  }
};

TEST_F(Ribbons, ATwoPointStrokeIsOneQuadAroundItsEnds) {
  kinpr::Ribbon r;
  const std::vector<Corner> c = corners({-1, 0, 0, 1, 0, 0}, r);
  ASSERT_EQ(c.size(), 4u);
  ASSERT_EQ(r.faces, 1u);
  EXPECT_EQ(r.counts[0], 4u);
  // w is the half-width expected from the primitive's untouched settings. The ribbon also extends
  // by w past either end, hence a - w and b + w below.
  const double a = image_x(-1), b = image_x(1), w = 0.002;
  // Left and right at the start, then at the end: moved across and beyond the ends.
  const Corner want[4] = {{a - w, -w, 0}, {a - w, w, 1}, {b + w, -w, 0}, {b + w, w, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c[i].x, want[i].x, 2e-5) << i;
    // Only the distance from the centre line is compared here. Which side a corner lies on is
    // settled by the two checks after the loop: corners 0 and 1 are on opposite sides, 0 and 2 on
    // the same one.
    EXPECT_NEAR(std::fabs(c[i].y), w, 2e-5) << i;
    EXPECT_EQ(c[i].t, want[i].t) << i;
  }
  EXPECT_NE(c[0].y > 0, c[1].y > 0);
  EXPECT_EQ(c[0].y > 0, c[2].y > 0);
}

TEST_F(Ribbons, HalfWidthsFollowDepthAndNeverFallBelowTheMinimum) {
  // The eye is 10 from the stroke.
  struct Row {
    // Depths and half-widths at the near and far ends of the scale, then the half-width expected
    // for a stroke at depth 10. In the half-way row (10 - 5) / (15 - 5) = 0.5, so the result is
    // 0.003 + 0.5 * 0.002 = 0.004.
    float near_z, near_size, far_z, far_size;
    double want;
  };
  const Row rows[] = {
      {0, 0.003f, 0, 0.004f, 0.004},     // both depths 0: the far half-width
      {20, 0.003f, 30, 0.004f, 0.003},   // nearer than near
      {2, 0.003f, 5, 0.005f, 0.005},     // beyond far
      {5, 0.003f, 15, 0.005f, 0.004},    // half-way
      {0, 1e-6f, 0, 1e-6f, 1.0 / 640},   // the minimum: one pixel across
  };
  for (const Row &row : rows) {
    KiPrimitiveSetNPREdgeNearZ(prim, row.near_z);
    KiPrimitiveSetNPREdgeNearZSize(prim, row.near_size);
    KiPrimitiveSetNPREdgeFarZ(prim, row.far_z);
    KiPrimitiveSetNPREdgeFarZSize(prim, row.far_size);
    kinpr::Ribbon r;
    const std::vector<Corner> c = corners({-1, 0, 0, 1, 0, 0}, r);
    ASSERT_EQ(c.size(), 4u);
    // The stroke lies on the image's horizontal centre line, so a corner's |y| is the half-width
    // itself. The floor 1 / 640 is half of one pixel in a picture 320 pixels wide.
    EXPECT_NEAR(std::fabs(c[1].y), std::max(row.want, 1.0 / 640), 2e-5) << row.near_z << " " << row.far_z;
  }
  // One pixel at 500 pixels: at least 0.001.
  view(500, 400);
  kinpr::Ribbon r;
  // The primitive still has the last row's sizes of 1e-6, so the width measured here comes from
  // the minimum alone: 1 / (2 * 500) = 0.001.
  const std::vector<Corner> c = corners({-1, 0, 0, 1, 0, 0}, r);
  EXPECT_GE(std::fabs(c[1].y), 0.001 - 1e-6);
  // Silhouettes are widened by their multiplier.
  KiPrimitiveSetNPREdgeFarZSize(prim, 0.003f);
  KiPrimitiveSetNPREdgeSilhouetteMul(prim, 2.0f);
  kinpr::Ribbon wide;
  // The flag on the stroke brings in the multiplier: 0.003 * 2 = 0.006.
  EXPECT_NEAR(std::fabs(corners({-1, 0, 0, 1, 0, 0}, wide, KI_HL_EDGE_SILHOUETTE)[1].y), 0.006, 2e-5);
}

TEST_F(Ribbons, TurnsTakeTheirJoinKinds) {
  struct Row {
    // Angle by which the second segment turns away from the first, so 0 would be straight on and
    // 180 straight back.
    double degrees;
    KtNat32 kinds;  // acceptable join kinds
    KtNat32 faces;
  };
  const Row rows[] = {
      {5, 1u << 0, 2}, {90, (1u << 2) | (1u << 5), 2}, {120, (1u << 1) | (1u << 4), 3},
      {170, (1u << 1) | (1u << 4), 3}, {176, 1u << 3, 2},
  };
  for (const Row &row : rows) {
    for (double sign : {1.0, -1.0}) {
      // Both signs are tried because a left and a right turn must give the same number of faces.
      const double a = sign * row.degrees * M_PI / 180;
      kinpr::Ribbon r;
      // The first segment runs along +x to the origin and the second has length 1 at the given
      // angle.
      corners({-1, 0, 0, 0, 0, 0, float(std::cos(a)), float(std::sin(a)), 0}, r);
      // The kinds are bits, and one accepted bit is enough. For 120 degrees that is bit 1 or bit
      // 4, with a third face besides those of the two segments.
      EXPECT_NE(r.kinds & row.kinds, 0u) << row.degrees * sign << " gave " << r.kinds;
      EXPECT_EQ(r.faces, row.faces) << row.degrees * sign;
    }
  }
}

TEST_F(Ribbons, StrokesThatDrawNothingGiveNoRibbon) {
  // A single point has no direction, and a stroke along the view direction shrinks to a point in
  // the image, so neither has a side to widen towards.
  for (const std::vector<float> &p : {std::vector<float>{0, 0, 0}, std::vector<float>{0, 0, 1, 0, 0, -1}}) {
    kinpr::Ribbon r;
    EXPECT_TRUE(corners(p, r).empty());
  }
}

TEST_F(Ribbons, WithoutProjectionCornersLieAtDepthOneHundred) {
  struct Case {
    KtNat32 projection;
    KtBoolean project;
  };
  // Either condition alone turns the projection off: an orthographic view with the control on, or
  // a perspective view with the control off.
  for (Case k : {Case{KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1}, Case{KI_VIEW_PROJECTION_PERSPECTIVE, 0}}) {
    view(320, 240, k.projection);
    set(KI_CTL_NPR_PROJECT_CORNERS, ki::data_bool(k.project));
    kinpr::Ribbon r;
    corners({-1, 0, 0, 0.5f, 0.3f, 0, 1, -0.2f, 0}, r);
    const kinpr::ViewValues &v = kinpr::state()->view;
    // From the eye in perspective, from the image plane in an orthographic view.
    const double *from = k.projection == KI_VIEW_PROJECTION_PERSPECTIVE ? v.eye : v.origin;
    // Without this, an empty ribbon would skip the loop and pass.
    ASSERT_GT(r.vertices, 0u);
    for (KtNat32 i = 0; i < r.vertices; ++i) {
      const KtFloat *p = r.positions + 3 * i;
      // Distance along the view direction, by dot product, not the straight distance to the
      // corner. Corners off the axis therefore also come to 100.
      const double depth = (p[0] - from[0]) * v.dir[0] + (p[1] - from[1]) * v.dir[1] + (p[2] - from[2]) * v.dir[2];
      EXPECT_NEAR(depth, 100.0, 1e-3) << k.projection << " corner " << i;
    }
    set(KI_CTL_NPR_PROJECT_CORNERS, ki::data_bool(1));
  }
}

TEST_F(Ribbons, ProjectedCornersLieOnThePlaneThroughTheSegment) {
  kinpr::Ribbon r;
  corners({-1, 0, 0, 1, 0, 0}, r);
  // The stroke lies in the plane z = 0 and the eye is 10 away, so corners left at depth 100 would
  // be about 90 behind it.
  for (KtNat32 i = 0; i < r.vertices; ++i) EXPECT_NEAR(r.positions[3 * i + 2], 0.0f, 1e-3) << i;
}

/* ---- the render pass -------------------------------------------------------------------- */

struct Seen {
  int runs = 0;
  KtNat32 prims = 0;
  KtView view = nullptr;
};
// Global so that the capture-free callback below can write to it. SetUp resets it for each test.
Seen g_seen;

// Replaces the real rendering process with a fake one that records what the pass had set up at the
// moment it was called.
class RenderPass : public Ribbons {
 protected:
  kitest::FakeModule *fake = nullptr;
  // Combines the fake module's number 0x7A with its process 1, so it must change together with the
  // two values in SetUp.
  static constexpr KtNat32 kProcess = 0x7A0001u;
  void SetUp() override {
    Ribbons::SetUp();
    fake = &kitest::make_fake(0x7A, "kinprpass");
    fake->executes = {1};
    fake->on_execute = [](KtNat32) {
      ++g_seen.runs;
      // Counted afresh in each run, while runs accumulates, so prims describes the latest run.
      g_seen.prims = 0;
      if (_pref *l = KiPrimitiveListGet()) {
        _pref *n = l;
        // The list is a ring. The loop counts a node before testing for the start, since a test up
        // front would end at once; a null list is left at 0.
        do ++g_seen.prims, n = n->next;
        while (n != l);
      }
      g_seen.view = KiViewGet();
      return KtStatus(0);
    };
    KiInstallModule(fake->entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    // Cleared after the system start, so a test sees just the runs it causes itself.
    g_seen = Seen{};
    kinpr::state()->render_process = kProcess;
  }
  // Three parallel strokes at y = 0, 0.2 and 0.4. The caller owns the list and destroys it
  // together with its strokes.
  _KtNPREdgeRef *three() {
    _KtNPREdgeRef *l = nullptr;
    for (int i = 0; i < 3; ++i) {
      const KtFloat p[6] = {-1, float(i) * 0.2f, 0, 1, float(i) * 0.2f, 0};
      l = KiNPREdgeReferenceAppend(l, KiNPREdgeReferenceCreate(KiNPREdgeCreateFromPoints(p, 2, prim, 0)));
    }
    return l;
  }
};

TEST_F(RenderPass, RibbonsAreRenderedAloneAndTheStateAndViewComeBack) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  const KtView before = KiViewGet();
  KtGeometryState *state = KiGeometryStateGet();
  _pref *list = KiPrimitiveListGet();
  _KtNPREdgeRef *edges = three();
  ASSERT_EQ(kinpr::render_edges(edges), 0u);
  EXPECT_EQ(g_seen.runs, 1);
  // One primitive per stroke. A fourth would mean that the scene's box was still in the list.
  EXPECT_EQ(g_seen.prims, 3u);
  EXPECT_NE(g_seen.view, before);
  EXPECT_EQ(KiViewGet(), before);
  EXPECT_EQ(KiGeometryStateGet(), state);
  // The same list pointer must come back, not a rebuilt list with equal contents.
  EXPECT_EQ(KiPrimitiveListGet(), list);
  // The strokes stay.
  EXPECT_EQ(strokes(edges).size(), 3u);
  KiNPREdgeReferenceDestroy(edges, 1);
  // No strokes: the scene itself, once.
  ASSERT_EQ(kinpr::render_edges(nullptr), 0u);
  EXPECT_EQ(g_seen.runs, 2);
  // With no strokes the fake sees the box, the scene's single primitive.
  EXPECT_EQ(g_seen.prims, 1u);
}

TEST_F(RenderPass, EveryFailureGivesTheStateAndViewBack) {
  const KtView before = KiViewGet();
  KtGeometryState *state = KiGeometryStateGet();
  _KtNPREdgeRef *edges = three();
  // Repeats the pass with a different allocation failing each time. Its status is ignored, because
  // what matters is that the view and the state are restored wherever it broke off. The same
  // strokes serve all runs, so a failed pass must leave them usable.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    kinpr::render_edges(edges);
    EXPECT_EQ(KiViewGet(), before) << n;
    EXPECT_EQ(KiGeometryStateGet(), state) << n;
  });
  // Guards against a loop that ends before failures have reached the work done for the strokes.
  EXPECT_GT(runs, 3u);
  KiNPREdgeReferenceDestroy(edges, 1);
}

/* ---- whole renders ---------------------------------------------------------------------- */

class StrokeRender : public NprTest {
 protected:
  void SetUp() override {
    NprTest::SetUp();
    set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
    // The eye is beyond the box in x, y and z, so three faces are visible and the outline runs
    // where they meet hidden ones.
    view(160, 120, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{3, 4, 10});
    picture(160, 120);
  }
};

TEST_F(StrokeRender, ABoxIsDrawnAlongItsOutlineOnly) {
  KtPrim *b = keep(nptest::box(-1, -1, -1, 1, 1, 1));
  scene({b});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_PREVIEW), 0u);
  // The process must not leave its collected strokes behind in the control.
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
  auto at = [](float x, float y, float z) {
    const KtPoint p{x, y, z};
    KtInt32 px[2] = {0, 0};
    KiViewProjectWorldToImage(&p, px);
    return std::pair<KtInt32, KtInt32>{px[0], px[1]};
  };
  // Searches five by five pixels, which allows for rounding in the projection and for where the
  // ribbon's pixels fall.
  auto near_lit = [&](std::pair<KtInt32, KtInt32> p) {
    for (KtInt32 dy = -2; dy <= 2; ++dy)
      for (KtInt32 dx = -2; dx <= 2; ++dx)
        if (lit(p.first + dx, p.second + dy)) return true;
    return false;
  };
  // On the outline, ink; inside a face
  // and outside the box, none.
  EXPECT_TRUE(near_lit(at(-1, 1, 0.2f)));
  // Each of the three points is on an edge between a visible and a hidden face. This one separates
  // the front from the hidden left side.
  EXPECT_TRUE(near_lit(at(-1, 0.3f, 1)));
  EXPECT_TRUE(near_lit(at(0.2f, -1, 1)));
  // The centre of the front face, and a point well above the box.
  const auto inside = at(0, 0, 1), outside = at(0, 2.5f, 0);
  EXPECT_FALSE(lit(inside.first, inside.second));
  EXPECT_FALSE(lit(outside.first, outside.second));
  size_t ink = 0;
  for (KtInt32 y = 0; y < 120; ++y)
    for (KtInt32 x = 0; x < 160; ++x) ink += lit(x, y);
  EXPECT_GT(ink, 100u);
  // A quarter of the picture is 4800 pixels. Filled faces or an uncleared image would push the
  // count up, while the lower bound catches a nearly empty picture.
  EXPECT_LT(ink, 160u * 120u / 4);
  if (const char *path = std::getenv("KI_STROKE_PICTURE")) write_ppm(path);
}

TEST_F(StrokeRender, DeepCopiesOutliveTheReleaseOfTheStrokes) {
  scene({keep(nptest::box(-1, -1, -1, 1, 1, 1))});
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
  // The 1 asks for a deep copy, with strokes of its own. A copy of the references alone would
  // point at strokes that the full process below releases.
  _KtNPREdgeRef *copy = KiNPREdgeReferenceCopy(static_cast<_KtNPREdgeRef *>(get(KI_CTL_NPR_EDGES).value.ptr), 1);
  ASSERT_NE(copy, nullptr);
  const size_t n = strokes(copy).size();
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_FULL), 0u);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
  ASSERT_EQ(strokes(copy).size(), n);
  // Reads the copied points after the release. They must still lie within the box, whose x runs
  // from -1 to 1.
  for (_KtNPREdge *e : strokes(copy)) EXPECT_LE(std::fabs(e->points[0]), 1.001f);
  KiNPREdgeReferenceDestroy(copy, 1);
}

TEST_F(StrokeRender, ASceneWithoutPrimitivesRendersOnceAndLeavesNoList) {
  // A null list is a valid scene: the process must succeed and leave the control empty.
  KiPrimitiveListSet(nullptr);
  EXPECT_EQ(KiExecute(KI_PROCESS_NPR_PREVIEW), 0u);
  EXPECT_EQ(get(KI_CTL_NPR_EDGES).value.ptr, nullptr);
}

}  // namespace
