// Changes of the camera as a whole (fitting, the window, view-up, projection) and the
// rectangle of pixels a box covers, on the default view (eye (1, 0, 0), target at
// the origin, up +Z, 90 degrees, 768 x 576 pixels).

#include "view_test.h"

namespace {

using viewtest::screen_of;
using viewtest::ViewTest;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
// Radians in a degree. Evaluated angles are in radians, while the setters take degrees.
constexpr double kRad = 0.017453292519943295;
// Bounds are ordered least x, greatest x, then the same for y and z. This cube's half diagonal is
// sqrt(3) / 2, the radius that the fit works with.
const KtBounds kCube = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};

// Brings the current view up to date and returns its own record, not a copy, so a value needed
// after a later camera change has to be copied first. Without a record the caller gets an all-zero
// one instead of a null dereference. EXPECT is used because ASSERT cannot stand in a function that
// returns a value.
const KtViewEvaluation &evaluated() {
  EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
  static KtViewEvaluation none{};
  const KtViewEvaluation *e = viewtest::evaluation_of(nullptr);
  return e ? *e : none;
}

// Copies the three values, so the result stays as it was when the view is evaluated again.
std::array<double, 3> a3(const double *v) { return {v[0], v[1], v[2]}; }

void expect_near3(const std::array<double, 3> &got, const std::array<double, 3> &want, double tolerance,
                  const std::string &what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

void set_control(KtNat32 key, _data value) { ASSERT_EQ(KiControlSet(key, &value), 0u) << std::hex << key; }

// Keeps the default eye, target and up and changes only the projection. The size is the height of
// the window: 2 gives a window 2 high and 2.667 wide at 768 x 576.
void orthographic(double size) {
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, size), 0u);
}

// The least and greatest screen x and y of the box's corners.
std::array<double, 4> screen_extent(const KtFloat *box) {
  // The limits start inside out, so the first corner replaces all four of them.
  std::array<double, 4> r = {1e9, -1e9, 1e9, -1e9};
  // The bits of c choose the corner: 4 for x, 2 for y, 1 for z. Corner 5 is thus greatest x, least
  // y, greatest z.
  for (int c = 0; c < 8; ++c) {
    const auto s = screen_of(box[(c & 4) ? 1 : 0], box[(c & 2) ? 3 : 2], box[(c & 1) ? 5 : 4]);
    r[0] = std::min(r[0], s[0]);
    r[1] = std::max(r[1], s[0]);
    r[2] = std::min(r[2], s[1]);
    r[3] = std::max(r[3], s[1]);
  }
  return r;
}

/* ---- fit ------------------------------------------------------------------------------------------------ */

TEST_F(ViewTest, FittingPutsTheBoxsSphereInASixtyDegreeView) {
  // A sphere of radius r fills 60 degrees at a distance of r / sin 30 = 2r. For the cube r is
  // 0.866, so the eye goes to sqrt(3) on the side of the target where it already was.
  ASSERT_EQ(KiViewFit(nullptr, kCube), 0u);
  const KtViewEvaluation &e = evaluated();
  expect_near3(a3(e.from), {std::sqrt(3.0), 0, 0}, 1e-5, "eye");
  expect_near3(a3(e.to), {0, 0, 0}, 1e-6, "target");
  EXPECT_NEAR(e.view_angle, 60 * kRad, 1e-6);
  EXPECT_EQ(viewtest::record_of(nullptr)->interface != nullptr, true);

  // The scene bounds when no box is given.
  const KtBounds off = {1, 3, -1, 1, 0, 2};
  ASSERT_EQ(KiBoundsSet(off), 0u);
  ASSERT_EQ(KiViewFit(nullptr, nullptr), 0u);
  expect_near3(a3(evaluated().to), {2, 0, 1}, 1e-6, "scene centre");
  // The scene box has edges of 2, so its diagonal is sqrt(12) and r is 1.732. The eye lands at x =
  // 2 + 3.464 = 5.464.
  const double r = std::sqrt(12.0) / 2;
  expect_near3(a3(evaluated().from), {2 + 2 * r, 0, 1}, 1e-5, "scene eye");

  // A box of no extent leaves the view as it was.
  const KtBounds point = {1, 1, 2, 2, 3, 3};
  // A box with no diagonal gives a radius of zero and no distance for the eye. The call reports
  // this and must leave the camera of the previous fit in place.
  EXPECT_EQ(KiViewFit(nullptr, point), kBad);
  expect_near3(a3(evaluated().to), {2, 0, 1}, 1e-6, "unchanged");
}

// An interface that puts the eye on the target, looking along -X.
KtStatus coincident_camera(KtShaderProto *, void *, void *data) {
  // The interface receives the view it works for as its first argument, and hands its camera back
  // by setting parameters on that view.
  auto *view = static_cast<KtView>(static_cast<KtShaderData *>(data)->args[0].value.ptr);
  auto triple = [](double x, double y, double z) {
    _data d = ki::data_none();
    d.type = KI_TYPE_DOUBLE;
    d.value.doubles[0] = x;
    d.value.doubles[1] = y;
    d.value.doubles[2] = z;
    return d;
  };
  // The same value serves as eye and target, so no direction can be had from their difference; the
  // interface states one itself.
  const _data at = triple(0.25, 0.25, 0.25), direction = triple(-1, 0, 0), up = triple(0, 0, 1);
  _data projection = ki::data_nat32(KI_VIEW_PROJECTION_PERSPECTIVE), size = ki::data_double(2.0);
  projection.type = KI_TYPE_ENUM;
  // The status bits are collected with or: every parameter is set, and one failure is enough to
  // make the result nonzero.
  KtStatus s = KiViewSetParameter(view, KI_VIEW_PARAM_FROM_D, &at);
  s |= KiViewSetParameter(view, KI_VIEW_PARAM_TO_D, &at);
  s |= KiViewSetParameter(view, KI_VIEW_PARAM_DIRECTION_D, &direction);
  s |= KiViewSetParameter(view, KI_VIEW_PARAM_UP_D, &up);
  s |= KiViewSetParameter(view, KI_VIEW_PARAM_PROJECTION, &projection);
  s |= KiViewSetParameter(view, KI_VIEW_PARAM_VIEW_DIMENSION_D, &size);
  return s;
}

TEST_F(ViewTest, FittingFromTheTargetLooksAlongTheDefaultDirection) {
  ASSERT_TRUE(viewtest::define_interface("coincident camera", coincident_camera));
  viewtest::install_interface(nullptr, "coincident camera");
  const KtViewEvaluation &g = evaluated();
  // Exact equality is meant. If the two points differed at all, the fit would have a direction to
  // follow and the fallback would not be reached.
  ASSERT_EQ(a3(g.from), a3(g.to)) << "eye on the target";
  ASSERT_EQ(KiViewFit(nullptr, kCube), 0u);
  const KtViewEvaluation &e = evaluated();
  // This is (-3, -2, -1) / sqrt(14) and not the -X the interface gave, so the fit derives its
  // direction from eye and target alone.
  expect_near3(a3(e.direction), {-0.80178356, -0.53452206, -0.26726103}, 1e-6, "direction");
}

TEST_F(ViewTest, AFitMarginLeavesTheBoxEightyPerCentOfTheLimitingSide) {
  // A margin of 10 per cent on each side leaves 80 per cent for the box.
  set_control(KI_CONTROL_VIEW_FIT_MARGIN, ki::data_float(10));
  // The margin pass of an orthographic view clips to the scene.
  const KtBounds scene = {-2, 2, -3, 3, -1, 1};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  for (const KtEnum projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    if (projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) orthographic(2.0);
    const KtBounds box = {-0.5f, 0.5f, -1.0f, 1.0f, -0.25f, 0.25f};
    ASSERT_EQ(KiViewFit(nullptr, box), 0u) << projection;
    const auto x = screen_extent(box);
    // The share is taken from the smaller of the two gaps. An extent from 0.1 to 0.9 gives 1 - 2 *
    // 0.1 = 0.8, and a box off the centre counts as larger.
    const double u = 1 - 2 * std::min(x[0], 1 - x[1]), v = 1 - 2 * std::min(x[2], 1 - x[3]);
    // The direction that limits the fit must reach 0.8; the other one may only stay below it.
    EXPECT_NEAR(std::max(u, v), 0.8, 1e-4) << projection;
    EXPECT_LE(std::min(u, v), 0.8) << projection;
    // Every corner lies between the clipping planes.
    KtDouble n = 0, f = 0;
    KiViewGetClipping(nullptr, &n, &f);
    for (int c = 0; c < 8; ++c) {
      const auto s = screen_of(box[(c & 4) ? 1 : 0], box[(c & 2) ? 3 : 2], box[(c & 1) ? 5 : 4]);
      EXPECT_GT(s[2], 0.0) << projection << " corner " << c;
      EXPECT_LT(s[2], 1.0) << projection << " corner " << c;
    }
  }
}

// The first pass clips to the box it fits; the margin pass begins anew and, like every
// camera change, clips to the scene.
TEST_F(ViewTest, TheFitMarginPassClipsToTheSceneAndTheFirstPassToTheBox) {
  set_control(KI_CONTROL_VIEW_AUTO_CLIPPING, ki::data_bool(1));
  const KtBounds scene = {-4, 4, -4, 4, -2, 2};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  const KtBounds box = {-0.5f, 0.5f, -1.0f, 1.0f, -0.25f, 0.25f};
  KtDouble n = 0, f = 0, want_n = 0, want_f = 0;
  // A negative margin leaves out the second pass, so the first pass's clipping to the box remains.
  // With 10 the second pass runs and its clipping to the scene is what counts.
  for (const float margin : {-100.0f, 10.0f}) {
    SCOPED_TRACE(margin);
    set_control(KI_CONTROL_VIEW_FIT_MARGIN, ki::data_float(margin));
    ASSERT_EQ(KiViewFit(nullptr, box), 0u);
    ASSERT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
    // Null bounds stand for the scene. The distances depend on the eye, so the wanted values are
    // asked for after the fit, from the same camera.
    ASSERT_EQ(KiViewGetBoundsClipping(nullptr, margin < 0 ? box : nullptr, &want_n, &want_f), 0u);
    EXPECT_DOUBLE_EQ(n, want_n);
    EXPECT_DOUBLE_EQ(f, want_f);
  }
}

/* ---- window ------------------------------------------------------------------------------------------- */

KtPoint world_at(double sx, double sy, double sz) {
  const KtHPoint s = {static_cast<KtFloat>(sx), static_cast<KtFloat>(sy), static_cast<KtFloat>(sz), 1};
  KtPoint w{};
  EXPECT_EQ(KiViewProjectScreenToWorld(&s, &w), 0u);
  return w;
}

TEST_F(ViewTest, AnOrthographicWindowSlidesAndZoomsOntoTheRectangle) {
  orthographic(2.0);
  const double size = evaluated().view_dimension;
  // These are the centre and the upper left corner of the rectangle chosen below, taken as world
  // points to see where the new window puts them.
  const KtPoint centre = world_at(0.25, 0.25, 0.5), corner = world_at(0, 0, 0.5);
  // The order is least x, greatest x, least y, greatest y, and 384 and 288 are halves of 768 and
  // 576. The height of the window must therefore go from 2 to 1.
  const KtInt32 quarter[4] = {0, 384, 0, 288};
  ASSERT_EQ(KiViewSetWindow(nullptr, quarter, KI_VIEW_WINDOW_ZOOM | KI_VIEW_WINDOW_SLIDE, nullptr), 0u);
  EXPECT_NEAR(evaluated().view_dimension, size / 2, 1e-6);
  const auto c = screen_of(centre.x, centre.y, centre.z), k = screen_of(corner.x, corner.y, corner.z);
  EXPECT_NEAR(c[0], 0.5, 1e-5);
  EXPECT_NEAR(c[1], 0.5, 1e-5);
  EXPECT_NEAR(k[0], 0.0, 1e-5);
  EXPECT_NEAR(k[1], 0.0, 1e-5);
  expect_near3(a3(evaluated().direction), {-1, 0, 0}, 1e-6, "slid, not turned");
}

TEST_F(ViewTest, APerspectiveWindowAimsAtThePixelAndKeepsOrScalesItsAngle) {
  const double angle = evaluated().view_angle;
  // Equal limits make a rectangle of no size. It cannot set a scale, so the call only turns the
  // camera towards it.
  const KtInt32 pixel[4] = {100, 100, 50, 50};
  // The pixel's centre is at +0.5: aim at the rectangle's centre, the pixel's corner.
  const KtPoint aim = world_at(100.0 / 768, 50.0 / 576, 0.5);
  ASSERT_EQ(KiViewSetWindow(nullptr, pixel, 0, nullptr), 0u);
  const KtViewEvaluation &e = evaluated();
  const auto s = screen_of(aim.x, aim.y, aim.z);
  EXPECT_NEAR(s[0], 0.5, 1e-5);
  EXPECT_NEAR(s[1], 0.5, 1e-5);
  EXPECT_NEAR(e.view_angle, angle, 1e-6) << "aiming keeps the angle";
  expect_near3(a3(e.from), {1, 0, 0}, 1e-6, "the eye stays");

  // Zooming by the rectangle: the scaled window's angle.
  const KtInt32 quarter[4] = {192, 576, 144, 432};
  ASSERT_EQ(KiViewSetWindow(nullptr, quarter, KI_VIEW_WINDOW_ZOOM, nullptr), 0u);
  // The rectangle is half the image wide, so the tangent of the half angle is halved. From 90
  // degrees this gives 2 * atan(0.5), about 53.13 degrees.
  EXPECT_NEAR(evaluated().view_angle, 2 * std::atan(std::tan(angle / 2) / 2), 1e-6);
}

TEST_F(ViewTest, APerspectiveWindowMovesTheEyeSoThatTheRectangleFillsTheView) {
  const double angle = evaluated().view_angle;
  // The middle half of the image, around the centre: the eye comes halfway closer.
  const KtInt32 middle[4] = {192, 576, 144, 432};
  // The same rectangle as in the zoom above, but without the flag: now the angle stays and the eye
  // moves. Half the width at the same angle needs half the distance, so the eye goes from x = 1 to
  // 0.5.
  ASSERT_EQ(KiViewSetWindow(nullptr, middle, 0, nullptr), 0u);
  const KtViewEvaluation &e = evaluated();
  EXPECT_NEAR(e.view_angle, angle, 1e-6);
  expect_near3(a3(e.from), {0.5, 0, 0}, 1e-5, "eye");
  expect_near3(a3(e.to), {0, 0, 0}, 1e-5, "target");
}

/* ---- view up ------------------------------------------------------------------------------------------- */

TEST_F(ViewTest, ViewUpTakesAVectorOrAnAllowedAxis) {
  struct Case {
    KtInt32 selection;
    KtDoubleVector vector;
    std::array<double, 3> up;
  };
  // The rows run on one view, each starting from the up the row before left, so their order
  // matters. Nearness ignores the sign: from -Z the fourth row picks +Z, although +Z points the
  // opposite way and +Y is only a right angle off.
  const Case cases[] = {
      {0, {0, 2, 0}, {0, 1, 0}},                              // the vector, normalised
      {KI_VIEW_UP_NEAREST | KI_VIEW_UP_PLUS_Z, {}, {0, 0, 1}}, // the only axis allowed
      {KI_VIEW_UP_NEAREST, {}, {0, 0, -1}},                    // both Z directions: the earlier, -Z
      {KI_VIEW_UP_NEAREST | KI_VIEW_UP_PLUS_Y | KI_VIEW_UP_PLUS_Z, {}, {0, 0, 1}},  // nearest to -Z
      {KI_VIEW_UP_PLUS_Y | KI_VIEW_UP_MINUS_Z, {}, {0, 1, 0}},  // the first allowed
      {0x80, {}, {0, 0, 1}},                                    // none allowed: +Z
  };
  for (const Case &c : cases) {
    ASSERT_EQ(KiViewSetViewUp(nullptr, c.selection, &c.vector), 0u) << std::hex << c.selection;
    const KtViewEvaluation &e = evaluated();
    expect_near3(a3(e.up), c.up, 1e-6, "up");
    expect_near3(a3(e.direction), {-1, 0, 0}, 1e-6, "direction");
    // The screen's right follows the up vector.
    double right[3];
    const double *u = e.up, *d = e.direction;
    // Right is the cross product of direction and up. In the first row (-1, 0, 0) and (0, 1, 0)
    // give (0, 0, -1).
    right[0] = d[1] * u[2] - d[2] * u[1];
    right[1] = d[2] * u[0] - d[0] * u[2];
    right[2] = d[0] * u[1] - d[1] * u[0];
    expect_near3(a3(e.vpr), a3(right), 1e-5, "vpr");
  }
  // Along the view-plane normal there is no up.
  const KtDoubleVector along = {3, 0, 0};
  EXPECT_EQ(KiViewSetViewUp(nullptr, 0, &along), kBad);
  expect_near3(a3(evaluated().up), {0, 0, 1}, 1e-6, "unchanged");
}

/* ---- projection ------------------------------------------------------------------------------------------- */

TEST_F(ViewTest, ProjectionChangesKeepTheWindowAndTheNearPlane) {
  const KtBounds scene = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  EXPECT_EQ(KiViewSetProjection(nullptr, 3), kBad);

  // The same projection: the camera stays, the clipping becomes the scene's.
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.25, 100), 0u);
  const auto from = a3(evaluated().from);
  const double size = evaluated().view_dimension;
  ASSERT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_PERSPECTIVE), 0u);
  KtDouble n = 0, f = 0, bn = 0, bf = 0;
  KiViewGetClipping(nullptr, &n, &f);
  ASSERT_EQ(KiViewGetBoundsClipping(nullptr, scene, &bn, &bf), 0u);
  EXPECT_DOUBLE_EQ(n, bn);
  EXPECT_DOUBLE_EQ(f, bf);
  expect_near3(a3(evaluated().from), from, 1e-6, "same projection");
  EXPECT_NEAR(evaluated().view_dimension, size, 1e-9);

  // Perspective to orthographic: the window as it was at the near distance.
  const double wd = viewtest::vectors_of(nullptr)[KI_VIEW_VEC_WINDOW_DISTANCE];
  // By similar triangles, the window shrinks with distance from the eye: one 2 high at distance 1
  // is 1 high at a near distance of 0.5.
  const double near_size = n * evaluated().view_dimension / wd;
  ASSERT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_ORTHOGRAPHIC), 0u);
  EXPECT_EQ(evaluated().perspective, 0);
  EXPECT_NEAR(evaluated().view_dimension, near_size, 1e-6);

  // Orthographic to perspective: 60 degrees, the near plane where it was.
  const KtViewEvaluation before = evaluated();
  ASSERT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_PERSPECTIVE), 0u);
  const KtViewEvaluation &after = evaluated();
  EXPECT_EQ(after.perspective, 1);
  EXPECT_NEAR(after.view_angle, 60 * kRad, 1e-6);
  // The eye and the near distance may both change. What must stay is their sum along the
  // direction, the point where the axis meets the near plane.
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(after.from[i] + after.near_distance * after.direction[i],
                before.from[i] + before.near_distance * before.direction[i], 1e-5)
        << i;
}

/* ---- bounds in the image ----------------------------------------------------------------------------------- */

TEST_F(ViewTest, BoundsInTheImageGiveVisibilityAndThePixelsCovered) {
  // The eye is at x = 1 and looks along -X, so everything with x above 1 is behind it.
  const KtBounds behind = {2, 3, -0.5f, 0.5f, -0.5f, 0.5f};
  // The near plane is 1 in front of the eye.
  const KtBounds around = {-0.5f, 1.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  // The near plane lies at x = 0, so a greatest x of -0.1 keeps the whole box in front of it.
  const KtBounds inside = {-0.5f, -0.1f, -0.3f, 0.2f, -0.1f, 0.25f};
  KtInt32 rect[4] = {};
  EXPECT_EQ(KiViewProjectBoundsToImage(behind, rect), KI_VIEW_BOUNDS_HIDDEN);
  EXPECT_EQ(KiViewProjectBoundsToImage(around, rect), KI_VIEW_BOUNDS_PARTLY);
  // A box that reaches around the eye has no finite outline on the screen, so the answer is the
  // whole image, with both ends included.
  EXPECT_EQ(std::vector<KtInt32>(rect, rect + 4), (std::vector<KtInt32>{0, 767, 0, 575}));
  ASSERT_EQ(KiViewProjectBoundsToImage(inside, rect), KI_VIEW_BOUNDS_INSIDE);
  // The expected rectangle is built corner by corner with the point projection, so both routes
  // have to round to the same pixels.
  KtInt32 want[4] = {1 << 30, -(1 << 30), 1 << 30, -(1 << 30)};
  for (int c = 0; c < 8; ++c) {
    const KtPoint p = {inside[(c & 4) ? 1 : 0], inside[(c & 2) ? 3 : 2], inside[(c & 1) ? 5 : 4]};
    KtInt32 px[2] = {};
    ASSERT_EQ(KiViewProjectWorldToImage(&p, px), 0u);
    want[0] = std::min(want[0], px[0]);
    want[1] = std::max(want[1], px[0]);
    want[2] = std::min(want[2], px[1]);
    want[3] = std::max(want[3], px[1]);
  }
  EXPECT_EQ(std::vector<KtInt32>(rect, rect + 4), std::vector<KtInt32>(want, want + 4));

  // A box across the right edge: clamped there, or unclamped with the codes.
  const KtBounds right = {-0.3f, -0.1f, 0.5f, 2.0f, -0.1f, 0.1f};
  ASSERT_EQ(KiViewProjectBoundsToImage(right, rect), KI_VIEW_BOUNDS_PARTLY);
  EXPECT_EQ(rect[1], 767);
  KtNat32 codes = 0;
  // Asking for the codes also turns the clamping off; with a null pointer, as in the next call,
  // the rectangle is clamped again.
  ASSERT_EQ(KsViewProjectBoundsToImage(right, rect, &codes), KI_VIEW_BOUNDS_PARTLY);
  EXPECT_EQ(codes, KI_VIEW_BOUNDS_RIGHT);
  EXPECT_GT(rect[1], 767);
  ASSERT_EQ(KsViewProjectBoundsToImage(right, rect, nullptr), KI_VIEW_BOUNDS_PARTLY);
  EXPECT_EQ(rect[1], 767);
  // Behind the eye there is no unclamped rectangle to give, so even with codes the whole image
  // comes back, and the behind code says why.
  ASSERT_EQ(KsViewProjectBoundsToImage(around, rect, &codes), KI_VIEW_BOUNDS_PARTLY);
  EXPECT_TRUE(codes & KI_VIEW_BOUNDS_BEHIND);
  EXPECT_EQ(std::vector<KtInt32>(rect, rect + 4), (std::vector<KtInt32>{0, 767, 0, 575}));
}

TEST_F(ViewTest, BoundsGoThroughTheLastCameraOfAViewThatNoLongerEvaluates) {
  const KtBounds inside = {-0.5f, -0.1f, -0.3f, 0.2f, -0.1f, 0.25f};
  KtInt32 before[4] = {}, rect[4] = {};
  // This call must come before the matrices are set: it gives the expected pixels and leaves the
  // view with a camera that worked.
  ASSERT_EQ(KiViewProjectBoundsToImage(inside, before), KI_VIEW_BOUNDS_INSIDE);
  // A screen-to-world matrix with a vanishing point on the screen cannot be evaluated.
  kitest::DiagnosticCapture diagnostics;
  KtMatrix s2w;
  KiMatrixSetIdentity(s2w);
  s2w[0][3] = 2.0;
  s2w[2][3] = 0.5;
  ASSERT_EQ(KiViewSetMatrices(nullptr, nullptr, s2w), 0u);
  for (KtNat32 ks : {0u, 1u}) {
    const KtInt32 answer = ks ? KsViewProjectBoundsToImage(inside, rect, nullptr) : KiViewProjectBoundsToImage(inside, rect);
    // The failed evaluation does not show in the answer. Both calls give the same visibility and
    // the same pixels as with the earlier camera.
    EXPECT_EQ(answer, KI_VIEW_BOUNDS_INSIDE) << ks;
    EXPECT_EQ(std::vector<KtInt32>(rect, rect + 4), std::vector<KtInt32>(before, before + 4)) << ks;
  }
  // Shows that an evaluation was really tried and failed, so the equal rectangles come from the
  // earlier camera and not from the new matrix.
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_DECOMPOSE));
}

}  // namespace
