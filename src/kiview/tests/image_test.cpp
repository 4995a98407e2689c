// The image of a view: resolution, sub-image, scaling and viewport.

#include "view_test.h"

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// The viewport call answers kBad for a rectangle with an empty side, while the resolution, scaling
// and sub-image calls answer kLocal. The tests compare exact values, so the two are not
// interchangeable.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kLocal = 0x12;

using Rect = std::array<KtNat32, 4>;

// Follows the modified flag through its cycle: a new resolution raises it, evaluation clears it,
// the same values again leave it down, and a change of pixel aspect alone raises it once more.
TEST_F(ViewTest, TheSameResolutionTwiceMarksTheViewOnce) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_FALSE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  EXPECT_FALSE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 2), 0u);
  EXPECT_TRUE(flags_of(nullptr) & KI_VIEW_FLAG_MODIFIED);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  // The pixel aspect multiplies the ratio of the sides: 640 x 2 / 480 is about 2.667.
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 640.0 * 2 / 480, 1e-12) << "wide pixels";
  KtNat32 w = 0, h = 0;
  KtDouble a = 0;
  EXPECT_EQ(KiViewGetResolution(nullptr, &w, &h, &a), 0u);
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 480u);
  EXPECT_EQ(a, 2.0);
}

TEST_F(ViewTest, BadResolutionsAreRefusedWithTheirDiagnostics) {
  struct Case {
    KtNat32 w, h;
    double aspect;
    std::vector<KtNat32> diagnostics;
  };
  // Each zero side raises its own diagnostic, so 0x0 gives two and 10x0 gives one.
  const Case cases[] = {{0, 0, 1, {KI_DIAG_VIEW_ZERO_SIZE, KI_DIAG_VIEW_ZERO_SIZE}},
                        {10, 0, 1, {KI_DIAG_VIEW_ZERO_SIZE}},
                        {10, 10, 1e-6, {KI_DIAG_VIEW_PIXEL_ASPECT}}};
  for (const Case &c : cases) {
    // Made anew for each case, so numbers raised by an earlier case do not enter the comparison.
    DiagnosticCapture diagnostics;
    EXPECT_EQ(KiViewSetResolution(nullptr, c.w, c.h, c.aspect), kLocal);
    std::vector<KtNat32> raised;
    for (auto &d : diagnostics.all()) {
      raised.push_back(d.number);
      EXPECT_EQ(d.status, kLocal);
    }
    EXPECT_EQ(raised, c.diagnostics) << c.w << "x" << c.h;
    // 768 is the width in force before the first call. The last case asks for a valid width of 10,
    // so a setter that stored the sides before checking the aspect would show here.
    KtNat32 w = 0;
    KiViewGetResolution(nullptr, &w, nullptr, nullptr);
    EXPECT_EQ(w, 768u) << "nothing changed";
  }
  DiagnosticCapture diagnostics;
  EXPECT_EQ(KiViewScaleImage(nullptr, 0), kLocal);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_ZERO_SIZE));
}

TEST_F(ViewTest, ASubImageRendersPartOfTheSameProjection) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  // Taken with the whole image in force, to be compared with the same point once the sub-image is
  // set.
  const auto before = screen_of(-2, 1.2, 0.7);
  const Rect sub = {100, 199, 50, 149};
  ASSERT_EQ(KiViewSetSubImage(nullptr, sub.data()), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const KtViewScreenData *s = record_of(nullptr)->screen_data;
  // The maximum pixels are inclusive, so the far edges use one more: 100/640 = 0.15625 and (199 +
  // 1)/640 = 0.3125 across, 50/480 = 0.104167 and (149 + 1)/480 = 0.3125 down.
  EXPECT_FLOAT_EQ(s->screen_window[0], 0.15625f);
  EXPECT_FLOAT_EQ(s->screen_window[1], 0.3125f);
  EXPECT_FLOAT_EQ(s->screen_window[2], 0.104166667f);
  EXPECT_FLOAT_EQ(s->screen_window[3], 0.3125f);
  EXPECT_EQ((Rect{s->image_x_min, s->image_x_max, s->image_y_min, s->image_y_max}), sub);
  const auto after = screen_of(-2, 1.2, 0.7);
  // Screen coordinates stay fractions of the full image, not of the sub-image, so x, y and depth
  // must not move.
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(after[i], before[i]);
  Rect got{};
  EXPECT_EQ(KiViewGetSubImage(nullptr, got.data()), 0u);
  EXPECT_EQ(got, sub);

  // Scaling multiplies the resolution and the rectangle.
  ASSERT_EQ(KiViewScaleImage(nullptr, 3), 0u);
  KtNat32 w = 0, h = 0;
  KiViewGetResolution(nullptr, &w, &h, nullptr);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1440u);
  EXPECT_EQ(KiViewGetSubImage(nullptr, got.data()), 0u);
  // The far edges scale as edges and not as pixel numbers: (199 + 1) x 3 - 1 = 599 and (149 + 1) x
  // 3 - 1 = 449. Plain multiplication would give 597 and 447.
  EXPECT_EQ(got, (Rect{300, 599, 150, 449}));

  // A rectangle past the image is cut to it; a turned one is refused.
  const Rect wide = {1800, 2500, 0, 10};
  ASSERT_EQ(KiViewSetSubImage(nullptr, wide.data()), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  // The call accepts 2500, and after evaluation the record holds the last column of the scaled
  // image, 1920 - 1.
  EXPECT_EQ(record_of(nullptr)->screen_data->image_x_max, 1919u);
  DiagnosticCapture diagnostics;
  const Rect turned = {10, 5, 0, 10};
  EXPECT_EQ(KiViewSetSubImage(nullptr, turned.data()), kLocal);
  // The refusal shows in the status alone; unlike a zero size, it raises no diagnostic.
  EXPECT_TRUE(diagnostics.all().empty());
}

TEST_F(ViewTest, AViewportEnlargesPartOfTheImage) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  // Where two points fall before the viewport.
  const auto a = screen_of(-1, -0.5, 0.3), b = screen_of(-1, 0.2, -0.1);
  const Rect middle = {160, 479, 120, 359};
  ASSERT_EQ(KiViewSetViewport(nullptr, middle.data(), 0), 0u);
  // This pointer is kept for the whole test, and the later checks read the effect of each
  // following call through it.
  const _view_config *r = record_of(nullptr);
  // Offsets are 160/640 and 120/480, both 0.25. Sizes count the last pixel: (479 - 160 + 1)/640
  // and (359 - 120 + 1)/480, both 0.5.
  EXPECT_DOUBLE_EQ(r->viewport_x, 0.25);
  EXPECT_DOUBLE_EQ(r->viewport_y, 0.25);
  EXPECT_DOUBLE_EQ(r->viewport_scale_x, 0.5);
  EXPECT_DOUBLE_EQ(r->viewport_scale_y, 0.5);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  // Without KI_VIEWPORT_RESOLUTION the image keeps its size, and the chosen part is enlarged to
  // fill it.
  EXPECT_EQ(r->screen_data->image_width, 640u);
  EXPECT_EQ(r->screen_data->image_height, 480u);
  for (auto [before, world] : {std::pair{a, std::array<double, 3>{-1, -0.5, 0.3}},
                               std::pair{b, std::array<double, 3>{-1, 0.2, -0.1}}}) {
    const auto now = screen_of(world[0], world[1], world[2]);
    // Subtract the viewport's offset, then divide by its scale: 1/0.5 gives the factor 2.
    EXPECT_NEAR(now[0], (before[0] - 0.25) * 2, 1e-5);
    EXPECT_NEAR(now[1], (before[1] - 0.25) * 2, 1e-5);
  }
  Rect got{};
  EXPECT_EQ(KiViewGetViewport(nullptr, got.data()), 0u);
  EXPECT_EQ(got, middle);

  // A viewport of another shape is widened to keep the image's.
  const Rect left = {0, 319, 0, 479};
  // The rectangle is half the width but the full height, so its width grows from 0.5 to 1 about
  // its centre at 0.25, which puts the left edge at 0.25 - 0.5 = -0.25. With KI_VIEWPORT_RESTART
  // these are fractions of the whole image, not of the middle viewport still set.
  ASSERT_EQ(KiViewSetViewport(nullptr, left.data(), KI_VIEWPORT_RESTART), 0u);
  EXPECT_DOUBLE_EQ(r->viewport_x, -0.25);
  EXPECT_DOUBLE_EQ(r->viewport_y, 0);
  EXPECT_DOUBLE_EQ(r->viewport_scale_x, 1);
  EXPECT_DOUBLE_EQ(r->viewport_scale_y, 1);
  // Read back, it starts a quarter of the width before the image: its edges are the
  // signed pixels in the rectangle's words.
  ASSERT_EQ(KiViewGetViewport(nullptr, got.data()), 0u);
  // -0.25 x 640 = -160, and the inclusive right edge is -160 + 640 - 1 = 479. Read the words as
  // signed, or a negative edge looks like a huge number.
  EXPECT_EQ(static_cast<KtInt32>(got[0]), -160);
  EXPECT_EQ(got[1], 479u);
  EXPECT_EQ(got[2], 0u);
  EXPECT_EQ(got[3], 479u);

  // An all-zero rectangle removes it; one with an empty side is refused.
  const Rect none = {0, 0, 0, 0}, empty = {5, 5, 0, 10};
  // All zeros is a request to remove the viewport, so it succeeds although both of its sides are
  // empty too.
  ASSERT_EQ(KiViewSetViewport(nullptr, none.data(), 0), 0u);
  EXPECT_FALSE(r->flags & KI_VIEW_FLAG_VIEWPORT_SET);
  DiagnosticCapture diagnostics;
  EXPECT_EQ(KiViewSetViewport(nullptr, empty.data(), 0), kBad);
  EXPECT_TRUE(diagnostics.all().empty());
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const auto back = screen_of(-1, -0.5, 0.3);
  EXPECT_NEAR(back[0], a[0], 1e-6);
}

TEST_F(ViewTest, ViewportsInFractionsAndAsTheNewResolution) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  const float fractions[4] = {0.25f, 0.5f, 0.5f, 0.25f};  // x offset, x size, y offset, y size
  Rect words{};
  // The call takes integer words, so the floats' bits are copied in unchanged. Converting the
  // values would turn all four into 0.
  std::memcpy(words.data(), fractions, sizeof fractions);
  ASSERT_EQ(KiViewSetViewport(nullptr, words.data(), KI_VIEWPORT_FRACTIONS | KI_VIEWPORT_RESOLUTION), 0u);
  const _view_config *r = record_of(nullptr);
  // The viewport's own pixel size becomes the resolution: 0.5 x 640 = 320 and 0.25 x 480 = 120.
  EXPECT_EQ(r->viewport_width, 320u);
  EXPECT_EQ(r->viewport_height, 120u);
  EXPECT_DOUBLE_EQ(r->viewport_x, 0.25);
  EXPECT_DOUBLE_EQ(r->viewport_y, 0.5);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_EQ(r->screen_data->image_width, 320u);
  EXPECT_EQ(r->screen_data->image_height, 120u);
  // 320/120 is about 2.667. The shape is not widened to the image's 4:3 as it is for a viewport
  // enlarged within the old resolution.
  EXPECT_NEAR(vectors_of(nullptr)[KI_VIEW_VEC_ASPECT], 640.0 / 480 * 2, 1e-9) << "the viewport's own shape";
}

TEST_F(ViewTest, BakingAViewportMakesAGeneralViewOfIt) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 640, 480, 1), 0u);
  const Rect corner = {320, 639, 0, 239};
  ASSERT_EQ(KiViewSetViewport(nullptr, corner.data(), 0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  // The reference point, taken while the viewport is still applied on top of the camera.
  const auto zoomed = screen_of(-2, 1.5, 0.4);
  // The same corner is still set, so KI_VIEWPORT_RESTART measures the rectangle from the whole
  // image again; otherwise it would be a corner of the corner. Baking then moves the zoom into the
  // camera itself, and the point must land where it did before.
  ASSERT_EQ(KiViewSetViewport(nullptr, corner.data(), KI_VIEWPORT_RESTART | KI_VIEWPORT_BAKE), 0u);
  KtInt32 kind = 0;
  KiViewGetType(nullptr, &kind, nullptr);
  EXPECT_EQ(kind, KI_VIEW_TYPE_GENERAL);
  EXPECT_FALSE(flags_of(nullptr) & KI_VIEW_FLAG_VIEWPORT_SET) << "not applied a second time";
  const auto baked = screen_of(-2, 1.5, 0.4);
  EXPECT_NEAR(baked[0], zoomed[0], 1e-5);
  EXPECT_NEAR(baked[1], zoomed[1], 1e-5);
}

TEST_F(ViewTest, SubImageWindowsNearTheEdgeUseThePlainClippers) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 4000, 100, 1), 0u);
  // 2/4000 = 0.0005 is close enough to the edge to be taken as 0, which is why the window's
  // minimum is compared exactly below. The right edge, (1999 + 1)/4000 = 0.5, stays a real
  // boundary.
  const Rect almost = {2, 1999, 10, 99};  // x min 0.0005 of the width
  ASSERT_EQ(KiViewSetSubImage(nullptr, almost.data()), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const _view_config *r = record_of(nullptr);
  EXPECT_EQ(r->screen_data->screen_window[0], 0.0f);
  EXPECT_FLOAT_EQ(r->screen_data->screen_window[1], 0.5f);
  EXPECT_EQ(r->screen_data->screen_window[3], 1.0f);
  // Left and bottom are the image edges; right and top the sub-window's.
  const KtHPoint left_edge = {0.0001f, 0.5f, 0.5f, 1}, past_right = {0.6f, 0.5f, 0.5f, 1},
                 above = {0.2f, 0.05f, 0.5f, 1};
  // x = 0.0001 lies left of pixel 2 but still counts as inside, because the window's left edge
  // became the image's. x = 0.6 is beyond 0.5 and is out.
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &left_edge), 2);
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &past_right), 0);
  // y = 0.05 is less than the window's top edge at 10/100 = 0.1, so the point is out although it
  // is within the image.
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &above), 0);
}

}  // namespace
