// The background behind the a-buffer's polygons: each pixel's eye ray leaves through
// that pixel's centre, so a background laid over the view ("two planes" in front of
// a graduated sky) runs from its top colour to its bottom colour down the picture,
// the same on either side of a polygon; and a parallel view frames the picture as a
// perspective view of the same window does, through either renderer.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ar_test.h"
#include "kishclas.h"
#include "kishslte.h"

namespace {

using namespace artest;

constexpr KtInt32 kWidth = 24, kHeight = 16;
constexpr KtColour kTop{0.1f, 0.2f, 0.9f}, kBottom{0.9f, 0.8f, 0.2f};

class BackgroundTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  }
  void TearDown() override {
    KiBackgroundSet(nullptr);
    if (planes) KiShaderDestroy(planes);
    if (sky) KiShaderDestroy(sky);
    AdvancedTest::TearDown();
  }
  static void set(KtShader *s, const char *name, _data d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }
  static _data colour(KtColour c) {
    _data d = ki::data_none();
    d.type = KI_TYPE_COLOUR;
    d.value.colour = c;
    return d;
  }
  // The graduated sky on the front plane, clamped there: what lies outside the view
  // takes the nearer end colour.
  void two_planes() {
    sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "graduated");
    planes = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "two planes");
    ASSERT_NE(sky, nullptr);
    ASSERT_NE(planes, nullptr);
    set(sky, "top colour", colour(kTop));
    set(sky, "bottom colour", colour(kBottom));
    _data front = ki::data_ptr(sky);
    front.type = KI_TYPE_SHADER;
    set(planes, "front shader", front);
    _data clamped = ki::data_nat32(1);
    clamped.type = KI_TYPE_ENUM;
    set(planes, "front extrapolation", clamped);
    ASSERT_EQ(KiBackgroundSet(planes), 0u);
  }
  // The a-buffer's picture of the scene made so far, through a perspective or a
  // parallel view of the same window.
  void render_full(bool perspective) {
    rendertest::set_view(kWidth, kHeight, perspective);
    ASSERT_NO_FATAL_FAILURE(scene());
    capture_rows(4, kWidth);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    ASSERT_EQ(rows().rows.size(), static_cast<size_t>(kHeight));
  }
  KtShader *sky = nullptr, *planes = nullptr;
};

// Row y's colour: the sky at the row's centre, nudged down by the planes' small
// displacement of 0.06 of a pixel.
KtColour expected(KtInt32 y) {
  const float f = std::clamp((y + 0.5f + 0.06f) / kHeight, 0.0f, 1.0f);
  return KtColour{kTop.r + (kBottom.r - kTop.r) * f, kTop.g + (kBottom.g - kTop.g) * f,
                  kTop.b + (kBottom.b - kTop.b) * f};
}

TEST_F(BackgroundTest, TwoPlanesRunFromTheTopColourToTheBottomColourOnEitherSideOfAPolygon) {
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  ASSERT_NO_FATAL_FAILURE(two_planes());
  // An opaque block over the middle columns of the middle rows, so that those rows'
  // background comes in two spans, the second starting past the window's left edge.
  rendertest::g_fixed = KtColour{0, 1, 0};
  rendertest::set_view(kWidth, kHeight, true);
  prims.push_back(rendertest::polygon({{8, 4, 0}, {16, 4, 0}, {16, 12, 0}, {8, 12, 0}}, material("fixed")));
  ASSERT_NO_FATAL_FAILURE(render_full(true));
  for (KtInt32 y = 0; y < kHeight; ++y) {
    const KtColour want = expected(y);
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const KtFloat *p = &rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      if (x >= 8 && x < 16 && y >= 4 && y < 12) {  // the block
        EXPECT_EQ(p[1], 1.0f);
        continue;
      }
      EXPECT_NEAR(p[0], want.r, 2e-3f);
      EXPECT_NEAR(p[1], want.g, 2e-3f);
      EXPECT_NEAR(p[2], want.b, 2e-3f);
    }
  }
}

// The picture of one render as a binary PPM (display bytes of the linear floats, no
// encoding) in KI_PICTURE_DIR, for the picture check; nothing without the variable.
void write_picture(const char *name, const std::vector<std::vector<KtFloat>> &rows, KtInt32 width) {
  const char *dir = std::getenv("KI_PICTURE_DIR");
  if (!dir) return;
  FILE *f = std::fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  std::fprintf(f, "P6\n%d %zu\n255\n", width, rows.size());
  for (const auto &row : rows)
    for (KtInt32 x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        const float v = std::clamp(row[static_cast<size_t>(4 * x + k)], 0.0f, 1.0f);
        std::fputc(static_cast<int>(v * 255.0f + 0.5f), f);
      }
  std::fclose(f);
}

// A parallel view of the image plane frames it as the perspective view of the same
// window does: the sky runs down the picture row by row from the row centres, the
// block covers the same pixels, in the a-buffer's and in the z-buffer's picture. The
// empty pixels' eye rays start at their pixels' centres (the background on the front
// plane is found where the ray meets it).
TEST_F(BackgroundTest, AParallelViewFramesThePictureAsThePerspectiveViewDoes) {
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  ASSERT_NO_FATAL_FAILURE(two_planes());
  rendertest::g_fixed = KtColour{0, 1, 0};
  rendertest::set_view(kWidth, kHeight, true);  // the polygon's rows count down the picture's
  prims.push_back(rendertest::polygon({{8, 4, 0}, {16, 4, 0}, {16, 12, 0}, {8, 12, 0}}, material("fixed")));
  const struct {
    const char *name;
    KtNat32 process;
  } renderers[] = {{"full", KI_PROCESS_AR_FULL}, {"preview", KI_PROCESS_AR_PREVIEW}};
  for (const auto &renderer : renderers) {
    std::vector<std::vector<KtFloat>> pictures[2];
    for (const bool perspective : {true, false}) {
      SCOPED_TRACE(testing::Message() << renderer.name << (perspective ? ", perspective" : ", parallel"));
      rendertest::set_view(kWidth, kHeight, perspective);
      ASSERT_NO_FATAL_FAILURE(scene());  // the list after the view it is seen through
      capture_rows(4, kWidth);
      ASSERT_EQ(KiExecute(renderer.process), 0u);
      ASSERT_EQ(rows().rows.size(), static_cast<size_t>(kHeight));
      write_picture((std::string("framing_") + renderer.name + (perspective ? "_perspective" : "_parallel")).c_str(),
                    rows().rows, kWidth);
      for (KtInt32 y = 0; y < kHeight; ++y) {
        const KtColour want = expected(y);
        for (KtInt32 x = 0; x < kWidth; ++x) {
          const KtFloat *p = &rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)];
          SCOPED_TRACE(testing::Message() << x << "," << y);
          if (x >= 8 && x < 16 && y >= 4 && y < 12) {
            EXPECT_EQ(p[1], 1.0f) << "the block";
            continue;
          }
          EXPECT_NEAR(p[0], want.r, 2e-3f);
          EXPECT_NEAR(p[2], want.b, 2e-3f);
        }
      }
      pictures[perspective ? 0 : 1] = rows().rows;
    }
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x)
        for (int k = 0; k < 3; ++k) {
          const size_t i = static_cast<size_t>(4 * x + k);
          EXPECT_NEAR(pictures[0][static_cast<size_t>(y)][i], pictures[1][static_cast<size_t>(y)][i], 2e-3f)
              << renderer.name << " " << x << "," << y << " channel " << k;
        }
  }
}

// In a parallel view each empty pixel's eye ray starts at its own row's centre, also
// right of the slanted edges of a triangle, whose partial fragments are shaded at
// points of their own lower or higher in the pixel.
TEST_F(BackgroundTest, BesideSlantedEdgesAParallelViewsRowsKeepTheirOwnBackground) {
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  ASSERT_NO_FATAL_FAILURE(two_planes());
  rendertest::g_fixed = KtColour{0, 1, 0};
  rendertest::set_view(kWidth, kHeight, false);
  prims.push_back(rendertest::polygon({{4.3f, 1.7f, 0}, {12.6f, 7.2f, 0}, {5.1f, 14.4f, 0}}, material("fixed")));
  ASSERT_NO_FATAL_FAILURE(render_full(false));
  for (KtInt32 y = 0; y < kHeight; ++y) {
    const KtColour want = expected(y);
    for (KtInt32 x = 14; x < kWidth; ++x) {
      const KtFloat *p = &rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_NEAR(p[0], want.r, 2e-3f);
      EXPECT_NEAR(p[2], want.b, 2e-3f);
    }
  }
}

}  // namespace
