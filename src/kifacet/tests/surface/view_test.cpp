// The facet view: its snapshot of the camera, the classification of points and
// bounds, the two weightings of screen offsets, the visibility of normals and
// the instance transforms.

#include "surface_test.h"

#include "ki_fault.hpp"

namespace {

using namespace surftest;

// A camera at (0, 0, 10) looking at the origin with a window 4 wide.
void camera(KtEnum projection, KtDouble near_distance, KtDouble dimension = 4) {
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection, dimension), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 200, 100, 1), 0u);
  ASSERT_EQ(KiViewSetClipping(nullptr, near_distance, 100), 0u);
}

KtHPoint screen(double x, double y, double z = 0.5, double w = 1) {
  return KtHPoint{static_cast<KtFloat>(x * w), static_cast<KtFloat>(y * w), static_cast<KtFloat>(z * w),
                  static_cast<KtFloat>(w)};
}

TEST(FacetView, TakesTheCameraWithItsThresholdsAndClampedAngle) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  struct Row {
    KtEnum projection;
    KtDouble near_distance, dimension;
    KtDouble threshold;
  } rows[] = {
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1, 4, -1e20},
      {KI_VIEW_PROJECTION_PERSPECTIVE, 1, 4, 0.001},
      {KI_VIEW_PROJECTION_PERSPECTIVE, 0.005, 4, 0.0005},
  };
  for (const Row &r : rows) {
    camera(r.projection, r.near_distance, r.dimension);
    KtFacetView view{};
    EXPECT_EQ(KsFacetViewInit(&view, nullptr, nullptr), 0u);
    EXPECT_NEAR(view.near_threshold, r.threshold, std::fabs(r.threshold) * 1e-6) << r.near_distance;
    EXPECT_EQ(view.perspective, r.projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 1 : 0);
    EXPECT_EQ(view.width, 200);
    EXPECT_EQ(view.height, 100);
    EXPECT_EQ(view.depth_scale, -1) << "no bound given";
    EXPECT_EQ(view.classification, 1u);
    EXPECT_NEAR(view.eye[2], 10, 1e-6);
    EXPECT_GE(view.angle, kFvMinAngle);
    // The matrix is the view's own: a point projects as the view module projects it.
    const KtDouble p[3] = {0.5, -0.25, 1};
    KtHPoint h{};
    EXPECT_EQ(KsFacetViewProjectPoint(&view, p, &h), 1);
    const KtPoint fp = {0.5f, -0.25f, 1};
    KtHPoint expected{};
    ASSERT_EQ(KiViewProjectWorldToScreen(&fp, &expected), 0u);
    EXPECT_NEAR(h.x / h.w, expected.x / expected.w, 1e-5);
    EXPECT_NEAR(h.y / h.w, expected.y / expected.w, 1e-5);
  }
  // A parallel view counts even a point behind the eye as in front.
  camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1);
  KtFacetView parallel{};
  KsFacetViewInit(&parallel, nullptr, nullptr);
  const KtDouble behind[3] = {0, 0, 50};
  KtHPoint h{};
  EXPECT_EQ(KsFacetViewProjectPoint(&parallel, behind, &h), 1);
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1);
  KtFacetView perspective{};
  KsFacetViewInit(&perspective, nullptr, nullptr);
  EXPECT_EQ(KsFacetViewProjectPoint(&perspective, behind, &h), 0);
}

TEST(FacetView, ClampsTheAngle) {
  Kernel k;
  // A perspective camera's dimension is its angle in degrees: at its limit of 179
  // it stays within the ceiling, a tiny one is raised to the floor.
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1, 179);
  KtFacetView wide{};
  KsFacetViewInit(&wide, nullptr, nullptr);
  EXPECT_LE(wide.angle, kFvMaxPerspectiveAngle);
  EXPECT_NEAR(wide.angle, kFvMaxPerspectiveAngle, 1e-6);
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1, 1e-4);
  KtFacetView narrow{};
  KsFacetViewInit(&narrow, nullptr, nullptr);
  EXPECT_EQ(narrow.angle, kFvMinAngle);
  // A parallel view's value is its window size: only the floor applies.
  camera(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1, 1e7);
  KtFacetView parallel{};
  KsFacetViewInit(&parallel, nullptr, nullptr);
  EXPECT_NEAR(parallel.angle, 1e7, 1);
}

TEST(FacetView, ClassifiesPointsAndBounds) {
  Kernel k;
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1);
  KtFacetView view{};
  KsFacetViewInit(&view, nullptr, nullptr);
  const KtHPoint left[3] = {screen(-0.5, 0.5), screen(-0.1, 0.2), screen(-2, 0.9)};
  EXPECT_EQ(KsClassifyScreenPoints(&view, 3, left), kFvOutside);
  const KtHPoint inside[2] = {screen(0.2, 0.2), screen(0.8, 0.7)};
  EXPECT_EQ(KsClassifyScreenPoints(&view, 2, inside), kFvInside);
  struct Row {
    KtFloat bound[6];
    KtInt32 code;
  } rows[] = {
      {{-0.1f, 0.1f, -0.1f, 0.1f, -0.1f, 0.1f}, kFvInside},
      {{-10, 10, -10, 10, -0.5f, 0.5f}, kFvPartly},     // straddles the image, all in front
      {{20, 30, -0.5f, 0.5f, -0.5f, 0.5f}, kFvOutside}, // right of the image
      {{-1, 1, -1, 1, 5, 15}, kFvCrossingEye},          // holds the eye
  };
  for (const Row &r : rows) {
    EXPECT_EQ(KsClassifyBound(&view, r.bound), r.code) << r.bound[0] << " " << r.bound[4];
    EXPECT_EQ(KsFacetViewClassifyBound(&view, r.bound), r.code);
  }
  // The image rectangle of a bound inside, and a record set up on a bound.
  KtInt32 x0 = -1, x1 = -1, y0 = -1, y1 = -1;
  EXPECT_EQ(KsProjectAndClassifyBound(&view, rows[0].bound, &x0, &x1, &y0, &y1), kFvInside);
  EXPECT_LT(x0, 100);
  EXPECT_GT(x1, 100);
  EXPECT_LT(y0, 50);
  EXPECT_GT(y1, 50);
  KtFacetView bounded{};
  KsFacetViewInit(&bounded, nullptr, rows[1].bound);
  EXPECT_EQ(bounded.classification, 3u);
  EXPECT_EQ(bounded.depth_scale, 150) << "(width + height) / 2 once the bound is not wholly outside";
  KsFacetViewInit(&bounded, nullptr, rows[2].bound);
  EXPECT_EQ(bounded.classification, 2u);
  EXPECT_EQ(bounded.depth_scale, -1);
  // The bound moves with the object transform before it is classified.
  const KtDoubleVector away = {25, 0, 0};
  KtTransform right = KsTranslateTransformation(&away);
  KsFacetViewInit(&bounded, right, rows[0].bound);
  EXPECT_EQ(bounded.classification, 2u);
  KiTransformDestroy(right);
}

// The subdivision test and the refinement measure weight offsets off the image
// differently; a view filled by hand holds only what the offsets read.
TEST(FacetView, WeighsOffsetsTwoWays) {
  KtFacetView view{};
  view.width = 100;
  view.height = 50;
  view.depth_scale = 75;
  view.classification = kFvPartly;
  const KtHPoint a = screen(0.5, 0.5), b = screen(0.515, 0.5);  // 1.5 pixels apart
  EXPECT_EQ(KsCheckViewOffset(&view, &a, &b, 2), 1);
  const KtHPoint ar = screen(1.5, 0.5), br = screen(1.515, 0.5);  // one image width to the right
  EXPECT_EQ(KsCheckViewOffset(&view, &ar, &br, 2), 0) << "divided by 2 squared";
  EXPECT_EQ(KsCheckViewOffset(&view, &ar, &br, 0.5), 1);
  // Wholly inside: no divisor at all.
  view.classification = kFvInside;
  EXPECT_EQ(KsCheckViewOffset(&view, &ar, &br, 2), 1);
  view.classification = kFvPartly;
  // Half an image to the left: the test counts it 2 (divided by 4), the measure by
  // its absolute distance 1.
  const KtHPoint al = screen(-0.5, 0.5), bl = screen(-0.53, 0.5);  // 3 pixels
  EXPECT_EQ(KsCheckViewOffset(&view, &al, &bl, 2.3), 0) << "9 / 4";
  EXPECT_EQ(KsCheckViewOffset(&view, &al, &bl, 2.2), 1);
  EXPECT_NEAR(KsCalculateOffset(&view, &al, &bl), 9, 1e-3);
  EXPECT_NEAR(KsCalculateOffset(&view, &a, &b), 2.25, 1e-3);
  EXPECT_NEAR(KsCalculateOffset(&view, &ar, &br), 2.25 / 4, 1e-3);
  // Every axis counts, the homogeneous w divided out, depth by the depth scale.
  const KtHPoint c = screen(0.5, 0.5, 0.5, 4), d = screen(0.5, 0.52, 0.52, 4);
  EXPECT_NEAR(KsCalculateOffset(&view, &c, &d), 1 + 1.5 * 1.5, 1e-3);
  EXPECT_EQ(KsCheckViewOffset(&view, &c, &d, 3.3), 0);
  EXPECT_EQ(KsCheckViewOffset(&view, &c, &d, 3.2), 1);
  // A depth scale not yet set leaves the measure finite.
  view.depth_scale = -1;
  EXPECT_NEAR(KsCalculateOffset(&view, &c, &d), 1 + 0.02 * 0.02, 1e-5);
  view.depth_scale = 0;
  EXPECT_NEAR(KsCalculateOffset(&view, &c, &d), 1, 1e-5);
}

TEST(FacetView, ClassifiesNormalsAgainstTheEye) {
  Kernel k;
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1);
  KtFacetView view{};
  KsFacetViewInit(&view, nullptr, nullptr);
  const KtDouble at[3] = {0, 0, 0};
  struct Row {
    KtDouble normal[3];
    KtInt32 code;
  } rows[] = {{{0, 0, 1}, kFvFacesEye}, {{0, 0, -1}, kFvFacesAway}, {{1, 0, 0}, kFvEdgeOn}, {{0, 1, 0}, kFvEdgeOn}};
  for (const Row &r : rows) EXPECT_EQ(KsClassifyPointVisibility(&view, at, r.normal), r.code);
  // In perspective the direction follows the point: off the axis a normal along x
  // is no longer edge-on.
  const KtDouble off[3] = {5, 0, 0}, x[3] = {1, 0, 0};
  KtDouble component = 0;
  EXPECT_EQ(KsVisibilityComponent(&view, off, x, &component), kFvFacesAway);
  EXPECT_NEAR(component, 5 / std::sqrt(125.0), 1e-6);
  EXPECT_NEAR(view.direction[2], -10 / std::sqrt(125.0), 1e-6);

  // The difference to the eye is kept in single precision before it is made unit:
  // at this point the double difference would end a unit apart in the last place.
  const KtDouble p[3] = {2.9831088493815932, 2.5953441682089924, -2.2312533133661638};
  KtFloat d[3];
  for (int i = 0; i < 3; ++i) d[i] = static_cast<KtFloat>(p[i] - view.eye[i]);
  const KtDouble length = std::sqrt(KtDouble{d[0]} * d[0] + KtDouble{d[1]} * d[1] + KtDouble{d[2]} * d[2]);
  KsVisibilityComponent(&view, p, x, &component);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(view.direction[i], static_cast<KtFloat>(d[i] / length)) << i;
  EXPECT_EQ(component, KtDouble{view.direction[0]});
}

TEST(FacetView, ChecksOffsetsUnderEveryInstance) {
  Kernel k;
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1);
  // A second drawing of the surface, five times larger.
  KtTransform big = KsScaleTransformation(5, 5, 5);
  ASSERT_EQ(KsFacetViewSetTransform(big), 0u);
  KiTransformDestroy(big);  // the list holds its own copy
  KtFacetView view{};
  KsFacetViewInit(&view, nullptr, nullptr);
  ASSERT_NE(view.instances, nullptr);
  view.classification = kFvInside;
  KsFacetViewSetDepthScale(&view);
  const KtDouble pa[3] = {0, 0, 0}, pb[3] = {0.02, 0, 0};
  KtHPoint a{}, b{};
  KsFacetViewProjectPoint(&view, pa, &a);
  KsFacetViewProjectPoint(&view, pb, &b);
  const KtDouble measured = KsCalculateOffset(&view, &a, &b);
  EXPECT_EQ(KsCheckViewOffset(&view, &a, &b, 2 * measured), 0);
  EXPECT_EQ(KsFacetViewCheckViewOffset(&view, &a, &b, pa, pb, 2 * measured), 1) << "25 times larger under the instance";
  EXPECT_EQ(KsFacetViewCheckViewOffset(&view, &a, &b, pa, pb, 30 * measured), 0);
  // A point the instance carries behind the eye asks for more subdivision.
  const KtDouble near_eye[3] = {0, 0, 2.5};
  KtHPoint n{};
  KsFacetViewProjectPoint(&view, near_eye, &n);
  EXPECT_EQ(KsFacetViewCheckViewOffset(&view, &a, &n, pa, near_eye, 1e30), 1);

  // Under an object transform the instances are derived from its inverse, once.
  const KtDoubleVector shift = {1, 0, 0};
  KtTransform object = KsTranslateTransformation(&shift);
  KtFacetView first{}, second{};
  KsFacetViewInit(&first, object, nullptr);
  KsFacetViewInit(&second, object, nullptr);
  ASSERT_NE(first.instances, nullptr);
  EXPECT_NE(first.instances, view.instances);
  EXPECT_EQ(first.instances, second.instances) << "built for this object transform already";
  KtMatrix m;
  KiTransformGetMatrix(static_cast<KtTransform>(first.instances->datum), m);
  EXPECT_NEAR(m[3][0], -5, 1e-12) << "the inverse shift, then the scale";
  EXPECT_NEAR(m[0][0], 5, 1e-12);
  // Purging forgets only the derived list; null forgets all.
  FaContext *c = KsFacetGetContext();
  EXPECT_EQ(KiSystemPurge(), 0u);
  EXPECT_EQ(c->utilities.instance_transforms, nullptr);
  EXPECT_NE(c->utilities.view_transforms, nullptr);
  EXPECT_EQ(KsFacetViewSetTransform(nullptr), 0u);
  EXPECT_EQ(c->utilities.view_transforms, nullptr);
  KtFacetView none{};
  KsFacetViewInit(&none, object, nullptr);
  EXPECT_EQ(none.instances, nullptr);
  KiTransformDestroy(object);
  // Transforms still set when the faceter stops go with it (LeakSanitizer).
  KtTransform left_over = KsScaleTransformation(2, 2, 2);
  KsFacetViewSetTransform(left_over);
  KiTransformDestroy(left_over);
}

TEST(FacetView, InstancesThatCannotBeMadeAreLeftOut) {
  Kernel k;
  camera(KI_VIEW_PROJECTION_PERSPECTIVE, 1);
  KtTransform big = KsScaleTransformation(5, 5, 5);
  const KtDoubleVector shift = {1, 0, 0};
  KtTransform object = KsTranslateTransformation(&shift);
  {
    ki::fault::Scope records(ki::fault::Site::free_list, 1, true);
    ki::fault::Scope blocks(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(KsFacetViewSetTransform(big), 0x20000006u);
  }
  EXPECT_EQ(KsFacetGetContext()->utilities.view_transforms, nullptr);
  ASSERT_EQ(KsFacetViewSetTransform(big), 0u);
  KtFacetView view{};
  {
    ki::fault::Scope records(ki::fault::Site::free_list, 1, true);
    ki::fault::Scope blocks(ki::fault::Site::allocate, 1, true);
    KsFacetViewInit(&view, object, nullptr);
  }
  EXPECT_EQ(view.instances, nullptr) << "no inverse: no instances";
  KsFacetViewInit(&view, object, nullptr);
  EXPECT_NE(view.instances, nullptr) << "made once memory is back";
  KiTransformDestroy(object);
  KiTransformDestroy(big);
}

TEST(FacetView, RefusesWhatItCannotUse) {
  EXPECT_EQ(KsFacetViewInit(nullptr, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KsFacetViewClean(nullptr), 0x20000012u);
  EXPECT_EQ(KsFacetViewSetTransform(nullptr), 0x20000012u) << "no faceter running";
  // Without the view module every parameter is missing: a failing status, and a
  // record filled with what a missing camera gives.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryFaceter);
  ASSERT_EQ(KiSystemStart(), 0u);
  KtFacetView view{};
  EXPECT_NE(KsFacetViewInit(&view, nullptr, nullptr), 0u);
  EXPECT_EQ(view.near_threshold, -1e20);
  EXPECT_EQ(view.angle, kFvMinAngle);
  EXPECT_EQ(view.instances, nullptr);
  view.instances = reinterpret_cast<KtGenericReference>(&view);
  view.depth_scale = 7;
  EXPECT_EQ(KsFacetViewClean(&view), 0u);
  EXPECT_EQ(view.instances, nullptr);
  EXPECT_EQ(view.depth_scale, -1);
}

}  // namespace
