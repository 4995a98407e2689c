// The "scaled image" foreground over a picture of a view: the fittings by aspect mode
// and rotation, what is drawn where, the blend by coverage and mask, the softness of
// the full entry, the textures it keeps and its outputs.

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "ki_image.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "po_test_kernel.h"

namespace {

// Drives the foreground through the shader calls and checks both the uniforms it computes and the
// colour it leaves at single pixels. A test makes a view, creates the shader over a picture of one
// colour, then samples it. Changed arguments go through prepare() before the next sample, which
// refreshes the uniforms the sample depends on. Each sample starts from a known colour underneath,
// so a pixel the shader left alone can be told from one it drew. The fixture holds the shaders,
// images and view until the test ends.
constexpr KtNat32 kForeground = KI_SHADER_CLASS_FOREGROUND;
// Positions in the shader data's uniforms array, which the tests read directly. They have to
// follow the order in which the shader stores its uniforms.
enum : KtNat32 {
  uMask = 0, uSoftness = 1, uPicture = 2, uOwnedPicture = 3, uDs = 8, uDt = 9, uSScale = 10, uTScale = 11, uX = 18,
  uY = 19, uClip = 20
};
// Positions in the args array that the shader fills as outputs, such as the picture's 8 by 8
// resolution.
enum : KtNat32 { aXResolution = 13, aYResolution = 14, aImagePtr = 15 };

std::tuple<float, float, float> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }
_data word(KtType type, KtNat32 v) { return ki::data_word(type, v); }

class ScaledImageForeground : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  // Shaders go before the images, because their arguments hold bare pointers to them. The view is
  // taken out of use before it is destroyed, so no dead view stays current.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
    for (KtImage *i : images) KiImageDestroy(i);
    if (view) {
      KiViewSet(nullptr);
      KiViewDestroy(view);
    }
  }
  // Call this before foreground(): the fitting is worked out in prepare() from the current view's
  // resolution.
  void make_view(KtNat32 width, KtNat32 height) {
    view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from{0, -2, 0}, to{0, 3, 0};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, width, height, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  // An image of one colour; depth 8 makes a grey one.
  KtImage *image(int width, int height, unsigned char r, unsigned char gr, unsigned char b, KtInt32 depth = 24) {
    KtImage *i = KiImageCreate();
    EXPECT_NE(i, nullptr);
    i->width = width;
    i->height = height;
    i->depth = depth;
    EXPECT_EQ(KiImageAllocateData(i), 0u);
    auto *base = static_cast<unsigned char *>(i->data);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Rows are stepped by row_offset, not by width times pixel size, because the allocation
        // decides how long a row is. At depth 8 a pixel is one byte, so only the first value is
        // stored.
        unsigned char *p = base + static_cast<size_t>(y) * i->row_offset + static_cast<size_t>(x) * (depth / 8);
        p[0] = r;
        if (depth >= 24) p[1] = gr, p[2] = b;
      }
    images.push_back(i);
    return i;
  }
  // A null picture leaves the "image" argument unset, which is how the test without an image gets
  // its shader.
  KtShader *foreground(KtImage *picture, KtNat32 mode = 0, KtNat32 rotation = 0) {
    KtShader *s = KiShaderCreate(kForeground, "scaled image");
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    made.push_back(s);
    if (picture) set(s, "image", ki::data_ptr(picture));
    set(s, "aspect mode", word(KI_TYPE_ENUM, mode));
    set(s, "rotation", word(KI_TYPE_ENUM, rotation));
    prepare(s);
    return s;
  }
  static void prepare(KtShader *s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KiShaderPrerender(s), 0u);
  }
  // The ASSERT returns from this helper only. A refused argument marks the test as failed, but the
  // test body runs on.
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  static KtFloat ufloat(KtShader *s, KtNat32 i) { return data_of(s)->uniforms[i].value.flt; }
  // The sample at the centre of pixel (x, y) of the current view.
  KtColour at(KtShader *s, KtInt32 x, KtInt32 y, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    // A null view asks for the current one. The half added to x and y lands on the pixel centre:
    // pixel 50 of 200 gives 50.5 / 200 = 0.2525. A zero size divides by 1 instead.
    KtNat32 width = 0, height = 0;
    KtDouble aspect = 1;
    KiViewGetResolution(nullptr, &width, &height, &aspect);
    g->xi = (static_cast<KtFloat>(x) + 0.5f) / (width ? static_cast<KtFloat>(width) : 1.0f);
    g->yi = (static_cast<KtFloat>(y) + 0.5f) / (height ? static_cast<KtFloat>(height) : 1.0f);
    // A marker value: the entry may change the lookup coordinate while it works, but must put it
    // back before it returns.
    g->s = 0.125f;
    g->Co = kUnder;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_EQ(g->s, 0.125f) << "the globals come back";
    return g->Co;
  }

  static constexpr KtColour kUnder{0.2f, 0.4f, 0.6f};
  potest::Kernel kernel{{.interfaces = true, .views = true}};
  KtShaderGlobals *g = nullptr;
  KtView view = nullptr;
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
};

TEST_F(ScaledImageForeground, AWholeImageIsCentredAndNothingIsDrawnBesideIt) {
  make_view(200, 100);
  KtShader *s = foreground(image(8, 8, 255, 0, 0), 2);
  // A square picture fitted to the height covers 100 of the 200 columns, so it starts at 50 / 200
  // = 0.25 and s runs twice as fast as the screen.
  EXPECT_FLOAT_EQ(ufloat(s, uX), 0.25f);
  EXPECT_FLOAT_EQ(ufloat(s, uSScale), 2.0f);
  EXPECT_FLOAT_EQ(ufloat(s, uTScale), 1.0f);
  EXPECT_TRUE(data_of(s)->uniforms[uClip].value.boolean);
  // Columns 49 and 150 are the last ones outside the picture and 50 and 149 the first inside: 49.5
  // / 200 = 0.2475 lies just below the edge at 0.25.
  for (KtInt32 x : {0, 20, 49, 150, 199}) EXPECT_EQ(rgb(at(s, x, 50)), rgb(kUnder)) << x;
  for (KtInt32 x : {50, 100, 149}) EXPECT_EQ(rgb(at(s, x, 50)), std::make_tuple(1.0f, 0.0f, 0.0f)) << x;
  EXPECT_EQ(data_of(s)->args[aXResolution].value.int32, 8);
  EXPECT_EQ(data_of(s)->args[aYResolution].value.int32, 8);
}

TEST_F(ScaledImageForeground, StretchedImagesAreShiftedAndNotClipped) {
  make_view(200, 100);
  KtShader *s = foreground(image(8, 8, 0, 255, 0), 0);
  set(s, "x offset", ki::data_float(0.5f));
  prepare(s);
  EXPECT_FLOAT_EQ(ufloat(s, uX), 0.5f);
  EXPECT_FLOAT_EQ(ufloat(s, uDs), 200.0f);
  EXPECT_FLOAT_EQ(ufloat(s, uDt), 100.0f);
  EXPECT_FALSE(data_of(s)->uniforms[uClip].value.boolean);
  // The left half looks up s from -0.5 to 0: still drawn.
  EXPECT_EQ(rgb(at(s, 10, 50)), std::make_tuple(0.0f, 1.0f, 0.0f));
}

TEST_F(ScaledImageForeground, QuarterTurnsSwapThePicturesSides) {
  make_view(200, 100);
  // Turning by 90 or 270 degrees moves the factor of 2 from s to t, and the offset changes sign
  // between opposite turns.
  const struct {
    KtNat32 rotation;
    KtFloat x, y, su, sv;
  } cases[] = {{0, 0.25f, 0, 2, 1}, {180, -0.25f, 0, 2, 1}, {90, -0.25f, 0, 1, 2}, {270, 0.25f, 0, 1, 2}};
  KtImage *square = image(8, 8, 0, 0, 255);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rotation);
    KtShader *s = foreground(square, 2, c.rotation);
    // The offsets are compared with an absolute tolerance, since EXPECT_FLOAT_EQ allows almost no
    // rounding error around an expected 0.
    EXPECT_NEAR(ufloat(s, uX), c.x, 1e-6);
    EXPECT_NEAR(ufloat(s, uY), c.y, 1e-6);
    EXPECT_FLOAT_EQ(ufloat(s, uSScale), c.su);
    EXPECT_FLOAT_EQ(ufloat(s, uTScale), c.sv);
    EXPECT_EQ(rgb(at(s, 100, 50)), std::make_tuple(0.0f, 0.0f, 1.0f)) << "the centre shows the image";
    EXPECT_EQ(rgb(at(s, 5, 50)), rgb(kUnder)) << "the sides do not";
  }
}

TEST_F(ScaledImageForeground, CoverageAndMaskWeighTheBlend) {
  make_view(64, 64);
  KtShader *s = foreground(image(4, 4, 255, 255, 255), 0);
  const KtColour white{1, 1, 1};
  EXPECT_EQ(rgb(at(s, 10, 10)), rgb(white));
  set(s, "invert mask", word(KI_TYPE_BOOLEAN, 1));
  prepare(s);
  EXPECT_EQ(rgb(at(s, 10, 10)), rgb(white)) << "no mask to invert";
  set(s, "invert mask", word(KI_TYPE_BOOLEAN, 0));
  set(s, "coverage", ki::data_float(0));
  prepare(s);
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) EXPECT_EQ(rgb(at(s, 10, 10, entry)), rgb(kUnder));
  set(s, "coverage", ki::data_float(0.5f));
  set(s, "image brightness", ki::data_float(0.5f));
  prepare(s);
  const KtColour half = at(s, 10, 10);
  EXPECT_NEAR(half.r, 0.35f, 1e-6) << "0.2 + 0.5 (0.5 - 0.2)";
  // A grey mask of 64/255: m weighs the blend, inverted 1 - m.
  set(s, "coverage", ki::data_float(1));
  set(s, "image brightness", ki::data_float(1));
  set(s, "mask image", ki::data_ptr(image(4, 4, 64, 0, 0, 8)));
  prepare(s);
  EXPECT_NE(data_of(s)->uniforms[uMask].value.ptr, nullptr);
  const KtFloat m = 64.0f / 255;
  // With m = 0.251 the white picture gives 0.2 + 0.251 * 0.8 = 0.401; inverted, the weight is
  // 0.749 and the result 0.799.
  EXPECT_NEAR(at(s, 10, 10).r, 0.2f + m * 0.8f, 1e-3);
  set(s, "invert mask", word(KI_TYPE_BOOLEAN, 1));
  prepare(s);
  EXPECT_NEAR(at(s, 10, 10).r, 0.2f + (1 - m) * 0.8f, 1e-3);
}

TEST_F(ScaledImageForeground, WithoutAnImageNothingChanges) {
  make_view(64, 64);
  KtShader *s = foreground(nullptr, 0);
  EXPECT_EQ(data_of(s)->uniforms[uPicture].value.ptr, nullptr);
  EXPECT_FLOAT_EQ(ufloat(s, 12), 1.0f) << "a missing texture is 1 x 1";
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) EXPECT_EQ(rgb(at(s, 3, 3, entry)), rgb(kUnder));
  set(s, "file name", ki::data_string("/nonexistent/picture.tga"));
  // prepare() expects status 0 here too, so a file that cannot be read must not fail the reset or
  // the prerender.
  prepare(s);
  EXPECT_EQ(rgb(at(s, 3, 3)), rgb(kUnder)) << "an unreadable file";
}

TEST_F(ScaledImageForeground, SoftnessZeroPointSamplesTheFullEntry) {
  make_view(64, 64);
  KtShader *s = foreground(image(16, 16, 10, 200, 90), 0);
  // The factor is the reciprocal of the softness: 2 gives 0.5 and 0.5 gives 2. A softness as small
  // as 0.0005 counts as 0 and gives factor 0 instead of 2000.
  const struct {
    KtFloat softness, factor;
  } cases[] = {{0, 0}, {0.0005f, 0}, {1, 1}, {2, 0.5f}, {0.5f, 2}};
  for (const auto &c : cases) {
    set(s, "softness", ki::data_float(c.softness));
    prepare(s);
    EXPECT_FLOAT_EQ(ufloat(s, uSoftness), c.factor) << c.softness;
  }
  set(s, "softness", ki::data_float(0));
  prepare(s);
  EXPECT_EQ(rgb(at(s, 20, 30, KI_SHADER_ENTRY_FULL)), rgb(at(s, 20, 30, KI_SHADER_ENTRY_PREVIEW)));
}

TEST_F(ScaledImageForeground, AKeptTextureOutlivesAChangeOfImage) {
  make_view(64, 64);
  KtImage *first = image(4, 4, 255, 0, 0);
  KtShader *s = foreground(first, 0);
  set(s, "keep texture", word(KI_TYPE_BOOLEAN, 1));
  prepare(s);
  // The owned slot has to be filled before the image changes. The address is only compared, never
  // read through.
  void *kept = data_of(s)->uniforms[uOwnedPicture].value.ptr;
  ASSERT_NE(kept, nullptr);
  set(s, "image", ki::data_ptr(image(4, 4, 0, 255, 0)));
  prepare(s);
  // Drawing still uses the kept texture although the argument names the green image; clearing
  // "keep texture" lets the next prepare() take up the new one.
  EXPECT_EQ(data_of(s)->uniforms[uPicture].value.ptr, kept);
  EXPECT_EQ(rgb(at(s, 5, 5)), std::make_tuple(1.0f, 0.0f, 0.0f));
  set(s, "keep texture", word(KI_TYPE_BOOLEAN, 0));
  prepare(s);
  EXPECT_EQ(rgb(at(s, 5, 5)), std::make_tuple(0.0f, 1.0f, 0.0f));
  EXPECT_NE(data_of(s)->args[aImagePtr].value.ptr, first);
}

}  // namespace
