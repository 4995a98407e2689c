// Evaluating views: completing the camera, depth, oblique and skewed windows,
// recovering the camera from matrices, and the point projections.

#include "view_test.h"

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Perspective callers pass an angle in degrees as dimension, orthographic callers the height of
// the window. The assertion only leaves this helper, so a refused camera is reported but the
// calling test runs on.
void set_pinhole(KtView v, KtPoint from, KtPoint to, KtVector up, KtEnum projection, KtDouble dimension) {
  ASSERT_EQ(KiViewSetPinhole(v, &from, &to, &up, projection, dimension), 0u);
}

// A null view stands for the current one, which screen_of projects through as well. Each pair is
// stored, evaluated and read back twice: from the setter's storage and from the evaluated vectors.
TEST_F(ViewTest, DepthIsMadeUsable) {
  struct Case {
    double near_in, far_in, near_out, far_out;
  };
  // The expected results follow the far distance. Equal planes move apart by a thousandth (5 gives
  // 4.995 and 5.005), and a near plane at or behind the eye becomes far / 1000, so 50 gives 0.05.
  const Case cases[] = {
      {5, 5, 4.995, 5.005},        // no depth at all
      {0, 1000, 1, 1000},          // a perspective near plane at the eye
      {1000, 1, 1, 1000},          // given the wrong way round
      {0.001, 0.001, 0.001, 0.002}, // too close to widen
      {-3, 50, 0.05, 50},          // behind the eye
  };
  for (const Case &c : cases) {
    ASSERT_EQ(KiViewSetClipping(nullptr, c.near_in, c.far_in), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u) << c.near_in;
    KtDouble n = 0, f = 0;
    EXPECT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
    // The evaluation works out usable distances without writing them back, so the getter and the
    // evaluated vectors may differ: for the pair 0 and 1000 the getter still says 0 while the
    // vectors say 1.
    EXPECT_EQ(n, c.near_in) << "the stored distances stay as given";
    EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_NEAR], c.near_out, 1e-12) << c.near_in << " " << c.far_in;
    EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_FAR], c.far_out, 1e-9) << c.near_in << " " << c.far_in;
    // Near maps to screen depth 0 and far to 1 along the viewing direction.
    const double from_x = 1.0;
    // The default eye is at x = 1 and looks along -X, so a plane at distance n crosses the axis at
    // x = 1 - n. For n = 4.995 that is x = -3.995.
    EXPECT_NEAR(screen_of(from_x - c.near_out, 0, 0)[2], 0.0, 1e-4);
    EXPECT_NEAR(screen_of(from_x - c.far_out, 0, 0)[2], 1.0, 1e-4);
  }
}

TEST_F(ViewTest, PinholeCameraIsCompletedFromItsArguments) {
  struct Case {
    const char *what;
    KtPoint from, to;
    KtVector up;
    std::array<double, 3> direction, up_out, to_out;
  };
  // A missing direction becomes -X, and the target is then put one unit ahead: from (2, 3, 4) to
  // (1, 3, 4). An up that is zero or parallel to the view becomes +Z, or +Y when the view itself
  // runs along Z.
  const Case cases[] = {
      {"eye on the target", pt(2, 3, 4), pt(2, 3, 4), vec(0, 0, 1), {-1, 0, 0}, {0, 0, 1}, {1, 3, 4}},
      {"up along the view", pt(0, -5, 0), pt(0, 0, 0), vec(0, 3, 0), {0, 1, 0}, {0, 0, 1}, {0, 0, 0}},
      {"looking down", pt(0, 0, 5), pt(0, 0, 0), vec(0, 0, 1), {0, 0, -1}, {0, 1, 0}, {0, 0, 0}},
      {"an up of no length", pt(4, 0, 0), pt(0, 0, 0), vec(0, 0, 0), {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    KtView v = KiViewCreate();
    // Set through the arguments: the setter itself refuses a short up.
    KtShader *s = static_cast<KtShader *>(KiViewGetInterface(v));
    // The value is raw bytes tagged by a type, so type and contents have to agree. Twelve bytes
    // are the three 4-byte components of a point or a vector; a type of another size cannot go
    // through here.
    auto set = [&](const char *name, KtType type, const void *value) {
      _data d = ki::data_none();
      d.type = type;
      std::memcpy(d.value.bytes, value, 12);
      ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
    };
    set("from", KI_TYPE_POINT, &c.from);
    set("to", KI_TYPE_POINT, &c.to);
    set("up", KI_TYPE_VECTOR, &c.up);
    // The arguments above went to the interface's shader and not through a view call. This setter
    // has nothing to do with the camera, but it changes the view itself before the evaluation.
    KiViewSetShutterInterval(v, 0);
    ASSERT_EQ(KiViewEvaluate(v), 0u) << c.what;
    const KtDouble *vd = vectors_of(v);
    for (int i = 0; i < 3; ++i) {
      // The evaluated vectors are one flat array of doubles. The constant gives the place of x,
      // and y and z are the next two entries.
      EXPECT_NEAR(vd[KI_VIEW_VEC_DIRECTION + i], c.direction[i], 1e-12) << c.what;
      EXPECT_NEAR(vd[KI_VIEW_VEC_UP + i], c.up_out[i], 1e-12) << c.what;
      EXPECT_NEAR(vd[KI_VIEW_VEC_TO + i], c.to_out[i], 1e-12) << c.what;
    }
    KiViewDestroy(v);
  }
}

// A window of no size, set straight into the interface's argument, is refused by
// the evaluation: nothing is divided by zero.
TEST_F(ViewTest, AWindowOfNoSizeFailsTheEvaluation) {
  struct Case {
    const char *what;
    KtEnum projection;
    double dimension;
  };
  // Projection 2 is perspective and 1 orthographic. The half size of a perspective window goes
  // with the tangent of half the angle: zero at 0 degrees, negative at -10, and negative again at
  // 200, where the half angle is 100 degrees.
  const Case cases[] = {{"perspective, 0 degrees", 2, 0},
                        {"perspective, negative", 2, -10},
                        {"perspective, past a half turn", 2, 200},
                        {"orthographic, 0", 1, 0}};
  for (const Case &c : cases) {
    // The capture lives for one pass of the loop, so a diagnostic from one case cannot satisfy the
    // check of the next.
    DiagnosticCapture diagnostics;
    KtView v = KiViewCreate();
    KtShaderData *data = static_cast<KtShaderData *>(KiShaderGetData(static_cast<KtShader *>(KiViewGetInterface(v))));
    // The arguments are reached by position, so these indices depend on the order in which the
    // interface declares its parameters. A parameter added before them would shift both.
    data->args[3].value.enumeration = c.projection;  // "projection"
    data->args[4].value.dbl = c.dimension;           // "view dimension"
    EXPECT_EQ(KiViewEvaluate(v), kBad) << c.what;
    EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_EVALUATE_INTERFACE)) << c.what;
    // A failed evaluation must not count as done: the view keeps its modified mark.
    EXPECT_TRUE(record_of(v)->flags & KI_VIEW_FLAG_MODIFIED) << c.what;
    KiViewDestroy(v);
  }
  // The general view's screen size alike.
  DiagnosticCapture diagnostics;
  const KtDoublePoint from = {0, -5, 0}, to = {0, 0, 0};
  const KtDoubleVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 2, 1, nullptr, nullptr), 0u);
  // The data is fetched after KiViewSetGeneral because the view now has the general interface. Its
  // argument 4 is the screen size, where the pinhole interface has the view dimension.
  auto *data = static_cast<KtShaderData *>(KiShaderGetData(static_cast<KtShader *>(KiViewGetInterface(nullptr))));
  data->args[4].value.dbl = 0;  // "screen size"
  KiViewSetShutterInterval(nullptr, 0);
  EXPECT_EQ(KiViewEvaluate(nullptr), kBad);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_EVALUATE_INTERFACE));
}

TEST_F(ViewTest, ObliqueWindowsKeepTheViewPlaneAndProjectAlongTheDirection) {
  // The view direction is (2, 10, 1) / sqrt(105) while the view-plane normal is +Y. The two are
  // not parallel, and that is what makes the window oblique.
  const KtDoublePoint from = {0, -10, 0}, to = {2, 0, 1};
  const KtDoubleVector up = {0, 0, 1}, vpn = {0, 1, 0};
  ASSERT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 2, 1, &vpn, nullptr), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const KtViewEvaluation *e = record_of(nullptr)->evaluation;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->given & KI_VIEW_OBLIQUE);
  // Every point along the projection direction from the eye is the window centre.
  const double d[3] = {2 / std::sqrt(105.0), 10 / std::sqrt(105.0), 1 / std::sqrt(105.0)};
  // Three distances show that a whole line, not just one point, falls on the centre. At t = 1 the
  // point is about (0.195, -9.024, 0.098).
  for (double t : {1.0, 5.0, 50.0}) {
    const auto s = screen_of(from.x + t * d[0], from.y + t * d[1], from.z + t * d[2]);
    EXPECT_NEAR(s[0], 0.5, 1e-5) << t;
    EXPECT_NEAR(s[1], 0.5, 1e-5) << t;
  }
  // The window is parallel to the view plane: points of one plane y = c share a depth.
  const auto a = screen_of(0, 5, 0), b = screen_of(3, 5, -2);
  // Both points are 15 from the eye along the normal, but about 14.64 and 15.03 along the view
  // direction. Equal depths therefore show that depth is measured along the normal.
  EXPECT_NEAR(a[2], b[2], 1e-6);
}

TEST_F(ViewTest, SkewedWindowsLayTheScreenXAxisAlongTheGivenRightVector) {
  const KtDoublePoint from = {0, -10, 0}, to = {0, 0, 0};
  const double c = std::cos(0.3), s = std::sin(0.3);
  // The view plane's own right vector is +x; the given one leans towards -z.
  const KtDoubleVector up = {0, 0, 1}, vpn = {0, 1, 0}, vpr = {c, 0, -s};
  // The projection is orthographic with a screen size of 4, so the points tested below, at most
  // 1.5 from the centre, lie inside the window and no perspective division affects them.
  ASSERT_EQ(KiViewSetGeneral(nullptr, &from, &to, &up, 1, 4, &vpn, &vpr), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_TRUE(record_of(nullptr)->evaluation->given & KI_VIEW_SKEWED);
  for (double t : {-1.0, 0.5, 1.5}) {
    // The points are multiples of vpr and leave the plane z = 0: for t = 1.5 z is about -0.44.
    // They stay on the centre row only if the given right vector is really used.
    const auto p = screen_of(t * c, 0, -t * s);
    EXPECT_NEAR(p[1], 0.5, 1e-6) << "a point along vpr stays on the centre row: " << t;
  }
  EXPECT_GT(screen_of(c, 0, -s)[0], 0.5);
  // Screen y stays vertical.
  EXPECT_NEAR(screen_of(0, 0, 1)[0], 0.5, 1e-6);
}

TEST_F(ViewTest, ReadyMatricesGiveBackTheirCamera) {
  const KtPoint from = pt(3, -4, 2), to = pt(0, 0.5f, 1);
  set_pinhole(nullptr, from, to, vec(0, 0, 1), KI_VIEW_PROJECTION_PERSPECTIVE, 40);
  ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 80), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  KtMatrix w2s, s2w;
  ASSERT_EQ(KiViewGetMatrices(nullptr, w2s, s2w), 0u);
  // The values are copied because vectors_of gives a pointer into the view, and the evaluations
  // below would replace what it points to.
  std::vector<double> pinhole(vectors_of(nullptr), vectors_of(nullptr) + KI_VIEW_VECTORS);
  const auto probe = screen_of(0.3, 0.2, 0.9);

  // Only the world-to-screen matrix is handed over; the camera and the other direction have to be
  // worked out from it.
  ASSERT_EQ(KiViewSetMatrices(nullptr, w2s, nullptr), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const KtDouble *vd = vectors_of(nullptr);
  for (KtNat32 i : {KI_VIEW_VEC_FROM, KI_VIEW_VEC_DIRECTION, KI_VIEW_VEC_VPN, KI_VIEW_VEC_SCREEN_Y_AXIS, KI_VIEW_VEC_VPR})
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(vd[i + k], pinhole[i + k], 1e-6) << i << " " << k;
  // The tolerance grows with the value: about 1.5e-5 for the near distance of 0.5 and 8.1e-4 for
  // the far distance of 80.
  for (KtNat32 i : {KI_VIEW_VEC_ASPECT, KI_VIEW_VEC_NEAR, KI_VIEW_VEC_FAR, KI_VIEW_VEC_VIEW_DIMENSION,
                    KI_VIEW_VEC_VIEW_ANGLE})
    EXPECT_NEAR(vd[i], pinhole[i], 1e-5 * (1 + std::fabs(pinhole[i]))) << i;
  const auto again = screen_of(0.3, 0.2, 0.9);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], probe[k], 1e-6);
  // A new resolution overrides the matrices' aspect and rebuilds them.
  ASSERT_EQ(KiViewSetResolution(nullptr, 480, 480, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 1.0, 1e-12);
  // Unless the matrix views keep their own aspect.
  _data keep = ki::data_bits(KI_VIEW_MATRIX_KEEPS_ASPECT);
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_MATRIX_OPTIONS, &keep), 0u);
  // The size alone would give an aspect of 0.25. The expected 4/3 is that of the matrix first
  // handed over (640 x 480) and not the 1.0 of the previous evaluation, so the given matrix must
  // outlive the rebuilding.
  ASSERT_EQ(KiViewSetResolution(nullptr, 100, 400, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 4.0 / 3.0, 1e-9);
}

TEST_F(ViewTest, OrthographicMatricesGiveBackTheirWindow) {
  set_pinhole(nullptr, pt(0, -10, 0), pt(0, 0, 0), vec(0, 0, 1), KI_VIEW_PROJECTION_ORTHOGRAPHIC, 6);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  KtMatrix w2s;
  ASSERT_EQ(KiViewGetMatrices(nullptr, w2s, nullptr), 0u);
  // A parallel projection looks the same from every eye on one line, so its matrix cannot tell how
  // far back the eye was. The evaluation above has to come first, as it supplies the -10 expected
  // below.
  ASSERT_EQ(KiViewSetMatrices(nullptr, w2s, nullptr), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const KtDouble *vd = vectors_of(nullptr);
  EXPECT_EQ(record_of(nullptr)->screen_data->projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  EXPECT_NEAR(vd[KI_VIEW_VEC_VIEW_DIMENSION], 6, 1e-9);
  EXPECT_NEAR(vd[KI_VIEW_VEC_DIRECTION + 1], 1, 1e-7);
  EXPECT_NEAR(vd[KI_VIEW_VEC_FROM + 1], -10, 1e-5) << "the eye of the last evaluation is kept on the line";
  EXPECT_NEAR(screen_of(3, 0, 0)[0], 0.5 + 3 / 8.0, 1e-6) << "the window is 8 wide at aspect 4/3";
}

TEST_F(ViewTest, AVanishingPointOnTheScreenIsRefused) {
  DiagnosticCapture diagnostics;
  KtMatrix s2w;
  // With points as row vectors, the two entries set below make w = 2x + 0.5z + 1. At z = 0 this is
  // zero for x = -0.5, where the division by w has no result.
  KiMatrixSetIdentity(s2w);
  s2w[0][3] = 2.0;  // screen x reaches the points at infinity before the edge
  s2w[2][3] = 0.5;
  ASSERT_EQ(KiViewSetMatrices(nullptr, nullptr, s2w), 0u);
  EXPECT_EQ(KiViewEvaluate(nullptr), kBad);
  auto vanishing = diagnostics.numbered(KI_DIAG_VIEW_VANISHING_POINT);
  // Exactly one report is required before its argument is read. That argument is 0, the row of the
  // x axis, which holds the 2.0; the y row adds nothing to w and must not be reported.
  ASSERT_EQ(vanishing.size(), 1u);
  EXPECT_EQ(vanishing[0].args.at(0).value.nat32, 0u);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_DECOMPOSE));
  EXPECT_TRUE(record_of(nullptr)->flags & KI_VIEW_FLAG_MODIFIED);
}

TEST_F(ViewTest, NewMatrixAndOpenGLViewsShowTheDefaultCamera) {
  KtView reference = KiViewCreate();
  ASSERT_EQ(KiViewEvaluate(reference), 0u);
  const KtDouble *want = vectors_of(reference);
  // The function object runs at once. screen_of takes no view and uses the current one, so the
  // reference is made current for a single projection and the earlier view is put back.
  const auto probe = [&] {
    KtView keep = KiViewGet();
    KiViewSet(reference);
    auto s = screen_of(-3, 1, 0.5);
    KiViewSet(keep);
    return s;
  }();
  for (const char *kind : {KI_VIEW_KIND_MATRIX, KI_VIEW_KIND_OPENGL}) {
    KtView v = KiViewCreate();
    ASSERT_EQ(KiViewSetType(v, kind), 0u);
    ASSERT_EQ(KiViewEvaluate(v), 0u) << kind;
    const KtDouble *got = vectors_of(v);
    for (KtNat32 i : {KI_VIEW_VEC_FROM, KI_VIEW_VEC_DIRECTION, KI_VIEW_VEC_VPN, KI_VIEW_VEC_UP, KI_VIEW_VEC_VPR})
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i + k], want[i + k], 2e-3) << kind << " " << i << " " << k;
    for (KtNat32 i : {KI_VIEW_VEC_ASPECT, KI_VIEW_VEC_NEAR, KI_VIEW_VEC_VIEW_DIMENSION, KI_VIEW_VEC_VIEW_ANGLE})
      EXPECT_NEAR(got[i], want[i], 2e-3 * want[i]) << kind << " " << i;
    // Far is compared with 1000 itself, not with the reference view's value, and 2 is the same
    // relative tolerance of 2e-3 as above.
    EXPECT_NEAR(got[KI_VIEW_VEC_FAR], 1000, 2) << kind;
    KiViewSet(v);
    const auto s = screen_of(-3, 1, 0.5);
    // Only x and y are compared, since screen depth depends on the clipping distances, which have
    // their own checks above.
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(s[k], probe[k], 1e-4) << kind;
    // Another view becomes current before v is destroyed.
    KiViewSet(reference);
    KiViewDestroy(v);
  }
  KtView standard = KiViewCreate();
  KiViewSet(standard);
  KiViewDestroy(reference);
  KiViewDestroy(standard);
}

TEST_F(ViewTest, ImageAndWorldMeetAtPixelCentres) {
  set_pinhole(nullptr, pt(5, 2, 1), pt(0, 0, 0), vec(0, 0, 1), KI_VIEW_PROJECTION_PERSPECTIVE, 50);
  ASSERT_EQ(KiViewSetResolution(nullptr, 200, 100, 1), 0u);
  // The first and last pixels test both ends of the range, where an error of half a pixel would
  // leave the image.
  for (auto pixel : {std::array<KtInt32, 2>{0, 0}, {199, 99}, {57, 13}, {100, 50}}) {
    KtPoint at{};
    KtVector dir{};
    ASSERT_EQ(KiViewProjectImageToWorld(pixel.data(), &at, &dir), 0u);
    EXPECT_NEAR(at.x, 5, 1e-6) << "perspective rays start at the eye";
    // Seven units along the ray is an arbitrary depth: each point of the ray must project to the
    // same pixel.
    const KtPoint p = {at.x + 7 * dir.x, at.y + 7 * dir.y, at.z + 7 * dir.z};
    KtHPoint h{};
    KiViewProjectWorldToScreen(&p, &h);
    // The result is homogeneous and has to be divided by w. Pixel 57 of 200 has its centre at 57.5
    // / 200 = 0.2875.
    EXPECT_NEAR(h.x / h.w * 200, pixel[0] + 0.5, 1e-3);
    EXPECT_NEAR(h.y / h.w * 100, pixel[1] + 0.5, 1e-3);
    // The start value of -1 is no pixel of the image, so an output that was never written cannot
    // pass.
    KtInt32 back[2] = {-1, -1};
    ASSERT_EQ(KiViewProjectWorldToImage(&p, back), 0u);
    EXPECT_EQ(back[0], pixel[0]);
    EXPECT_EQ(back[1], pixel[1]);
  }
  // Off the window the column and row stay on the rendered rectangle.
  const KtHPoint outside[] = {{-0.5f, 2.0f, 0.5f, 1.0f}, {2.0f, -1.0f, 0.5f, 1.0f}};
  // Screen x = -0.5 would be column -100 and becomes 0; y = 2 would be row 200 and becomes 99, the
  // last of 100 rows.
  const std::array<KtInt32, 2> clamped[] = {{0, 99}, {199, 0}};
  for (int i = 0; i < 2; ++i) {
    KtInt32 pixel[2];
    ASSERT_EQ(KiViewProjectScreenToImage(&outside[i], pixel), 0u);
    EXPECT_EQ(pixel[0], clamped[i][0]);
    EXPECT_EQ(pixel[1], clamped[i][1]);
  }
  // The other way: screen points go back to the world.
  const KtHPoint centre = {0.5f, 0.5f, 0.0f, 1.0f};
  KtPoint w{};
  ASSERT_EQ(KiViewProjectScreenToWorld(&centre, &w), 0u);
  const auto s = screen_of(w.x, w.y, w.z);
  EXPECT_NEAR(s[0], 0.5, 1e-6);
  EXPECT_NEAR(s[1], 0.5, 1e-6);
  const float position[2] = {100, 50};
  KtPoint at{};
  KtVector dir{};
  EXPECT_EQ(KsViewProjectImageToWorld(KiViewGet(), position, &at, &dir), 0u);
  // Here null does not stand for the current view: the Ks call refuses it, and a null output as
  // well.
  EXPECT_EQ(KsViewProjectImageToWorld(nullptr, position, &at, &dir), kBad);
  EXPECT_EQ(KsViewProjectImageToWorld(KiViewGet(), position, nullptr, &dir), kBad);
}

TEST_F(ViewTest, OrthographicRaysRunAlongTheDirection) {
  // A far plane at the eye keeps the matrices the view had, but not its window.
  const double clippings[][2] = {{1, 20}, {-5, 0}};
  for (const auto &clip : clippings) {
    set_pinhole(nullptr, pt(0, -10, 0), pt(0, 0, 0), vec(0, 0, 1), KI_VIEW_PROJECTION_ORTHOGRAPHIC, 6);
    ASSERT_EQ(KiViewSetClipping(nullptr, clip[0], clip[1]), 0u);
    const KtInt32 corner[2] = {0, 0};
    KtPoint at{};
    KtVector dir{};
    ASSERT_EQ(KiViewProjectImageToWorld(corner, &at, &dir), 0u);
    EXPECT_FLOAT_EQ(dir.y, 1) << "far " << clip[1];
    // The window is 8 wide and 6 high, and its pixels are 1/96 across. The ray of pixel (0, 0)
    // starts half a pixel inside the upper left corner, at x = -3.99479 and z = 2.99479.
    EXPECT_NEAR(at.x, -4 + 8.0 / 768 / 2, 1e-5) << "far " << clip[1];
    EXPECT_NEAR(at.z, 3 - 6.0 / 576 / 2, 1e-5) << "far " << clip[1];
  }
}

TEST_F(ViewTest, KsProjectionsReachAnyView) {
  // Creating a view does not make it current, which the last projection of this test relies on.
  KtView v = KiViewCreate();
  set_pinhole(v, pt(0, -3, 0), pt(0, 0, 0), vec(0, 0, 1), KI_VIEW_PROJECTION_PERSPECTIVE, 60);
  const KtPoint origin = pt(0, 0, 0);
  KtHPoint h{};
  ASSERT_EQ(KsViewProjectWorldToScreen(v, &origin, &h), 0u);
  EXPECT_NEAR(h.x / h.w, 0.5, 1e-6);
  KtPoint back{};
  // The homogeneous point goes back undivided. Only y is checked, the axis this camera looks along
  // and so the one that rests on the depth.
  ASSERT_EQ(KsViewProjectScreenToWorld(v, &h, &back), 0u);
  EXPECT_NEAR(back.y, 0, 1e-5);
  // From the default eye the point is 2 ahead and 1 to the right, a slope of 0.5. The half width
  // at unit distance is 4/3, so x = 0.5 + 0.5 * 0.5 / (4/3) = 0.6875.
  EXPECT_NEAR(screen_of(-1, 1, 0)[0], 0.6875, 1e-6) << "the current view is still the default one";
  KiViewDestroy(v);
}

}  // namespace
