// Backgrounds on Mesa: the clears of the flat kinds, gradients, pictures tiled at their
// own size and fitted to the view, baked shaders, the texture cache per context, and
// environments drawn behind the scene.

#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gl_background.h"
#include "gl_environment.h"
#include "gl_shadow.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_environment.h"
#include "ki_image.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "kiitface.h"
#include "kishclas.h"
#include "kishlite.h"

using namespace kiopengl;

namespace {

namespace sf = ki::shframe;
using Pixel = std::vector<int>;

// Takes the value by copy, so a temporary such as colour(0, 0, 1) can be given where KiControlSet
// needs an address.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}
// Starts from a plain pointer value and changes its type tag, so the argument arrives as a shader;
// pictures in these tests are passed as plain data_ptr values.
_data shader_value(KtShader *s) {
  _data d = ki::data_ptr(s);
  d.type = KI_TYPE_SHADER;
  return d;
}
_data enum_value(KtNat32 v) { return ki::data_word(KI_TYPE_ENUM, v); }
KtStatus setarg(KtShader *s, const char *name, _data v) { return KiShaderSetArg(s, name, &v); }

// The extension seam: the machine's answers without the texture-border clamp.
KtStatus without_border_clamp(const char *name) {
  // Both names stand for the same feature, so both have to be refused: leaving one would still
  // announce the clamp. Other names get the machine's real answer.
  if (!std::strcmp(name, "GL_ARB_texture_border_clamp") || !std::strcmp(name, "GL_SGIS_texture_border_clamp"))
    return KI_OGLDRV_NOT_FOUND;
  return KiOGLDrvExtensionQuery(name);
}

// A background of a name no kind knows, that does not vary over the image: it cannot
// be baked.
const sf::Shader kUnbakeable = {.name = "test flat sky", .class_id = KI_SHADER_CLASS_BACKGROUND,
                                .version = 0x07070300u};

// Runs each test against a started kernel and a small client-memory target. A test makes shaders
// and pictures through make() and picture(), draws a frame with render() and reads it back with
// pixel(), or opens the frame itself with KiOpenGLImageBegin and KiOpenGLImageEnd when it has to
// look at GL state in between. The lists hold what was made, so that TearDown can destroy it in a
// fixed order even when an assertion ended the test early.
class Background : public ::testing::Test {
 protected:
  Background()
      : kernel_([] {
          // The shader modules go in through the kernel's hook, because make() looks backgrounds
          // up by name and needs those names to be installed by then.
          KiInstallModule(KiEntryLiteShaders);
          KiInstallModule(KiEntryClassicShaders);
        }) {}
  void SetUp() override {
    OD_NEED_EGL();
    // A fatal failure here keeps the test body from running on a kernel that did not start.
    ASSERT_EQ(kernel_.start_status, 0u);
    set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
    target(16, 8);
    // Blue is the mark of a fallback: a test that finds kBlue knows the frame was cleared to the
    // background colour and no picture or shader covered it.
    ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_COLOUR, colour(0, 0, 1)), 0u);
  }
  // The order matters: the background is unset before its shader goes, shaders go before the
  // pictures their arguments point to, and the drawing targets go last.
  void TearDown() override {
    // Done here and not at the end of the test that installs the hook, so that a failed assertion
    // there cannot leave it in place.
    ks_gl_set_extension_driver(nullptr, nullptr);
    KiBackgroundSet(nullptr);
    // Shaders go in the order they were made, so one that names another must be made, or added to
    // the list, first.
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    for (KtImage *i : pictures_) KiImageDestroy(i);
    for (KtImage *i : targets_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  // A new drawing target of that size, current, and the view's resolution to match.
  KtImage *target(KtInt32 w, KtInt32 h) {
    // Earlier targets stay alive until TearDown, which lets a test go back to an older one and its
    // context. The checks are EXPECT because a fatal gtest assertion cannot be used in a function
    // that returns a value.
    KtImage *i = KiImageCreate();
    i->width = w, i->height = h;
    EXPECT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    EXPECT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    EXPECT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u);
    targets_.push_back(i);
    // pixel() reads through image_, so from here on it sees the newest target, even if a test
    // later makes an older one current.
    image_ = i;
    return i;
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, name);
    EXPECT_NE(s, nullptr) << name;
    // A shader that could not be made is kept off the list, so TearDown does not destroy a null
    // pointer; the caller still receives the null.
    if (s) shaders_.push_back(s);
    return s;
  }
  // A picture whose pixel (x, y) has the colour `at` gives.
  template <typename At> KtImage *picture(KtInt32 w, KtInt32 h, At at) {
    KtImage *p = KiImageCreate();
    p->width = w, p->height = h;
    // The depth is set before the data is allocated, since the size of the buffer follows from it:
    // 24 bits are 3 bytes a pixel.
    EXPECT_EQ(KiImageSetDepth(p, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(p), 0u);
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x) {
        const KtColour c = at(x, y);
        KiImageSetPixelExt(p, x, y, &c);
      }
    pictures_.push_back(p);
    return p;
  }
  // Draws a whole frame and returns the renderer's own status, so that tests can expect failures
  // too. The frame is closed on return, so direct GL calls need a frame of their own.
  KtStatus render(KtShader *background) {
    EXPECT_EQ(KiBackgroundSet(background), 0u);
    return KiOpenGLRender();
  }
  Pixel pixel(KtInt32 x, KtInt32 y) const {
    // Steps by row_offset and not by width * 3, since rows may be padded. Row 0 is the top of the
    // view, unlike glReadPixels, which counts from the bottom. Coordinates are not checked against
    // the size.
    const auto *p = static_cast<const unsigned char *>(image_->data) + y * image_->row_offset + x * 3;
    return {p[0], p[1], p[2]};
  }
  // Compares channel by channel with an inclusive limit: with the default of 2, 253 matches 255
  // and 252 does not.
  static bool near(const Pixel &a, const Pixel &b, int within = 2) {
    for (size_t i = 0; i < 3; ++i)
      if (std::abs(a[i] - b[i]) > within) return false;
    return true;
  }
  // Looks up the entry kept for this shader, null when there is none. The entry belongs to the
  // cache and may be replaced by a later frame, so copy out the fields needed after that.
  GLBackground *cached(KtShader *s) {
    return static_cast<GLBackground *>(cache_find_element(background_cache(), s));
  }

  // Declared first and so destroyed last, after the other members; TearDown has by then given back
  // all that was made under it.
  gltest::SceneKernel kernel_;
  KtImage *image_ = nullptr;
  std::vector<KtShader *> shaders_;
  std::vector<KtImage *> pictures_, targets_;
};

const Pixel kBlue{0, 0, 255}, kBlack{0, 0, 0};

// Draws several kinds through one table and checks the four corners of the 16 x 8 target, so a
// clear that covers part of the view is noticed. For the graduated case the mean of (1, 0, 0) and
// (0, 1, 0) is (0.5, 0.5, 0), which is 127.5 in bytes, hence 128 with a tolerance of 1.
TEST_F(Background, FlatKindsClearToTheirColours) {
  KtShader *plain = make("plain");
  ASSERT_EQ(setarg(plain, "colour", colour(1, 0, 1)), 0u);
  KtShader *planes = make("two planes");
  KtShader *fronted = make("two planes");
  ASSERT_EQ(setarg(fronted, "front shader", shader_value(plain)), 0u);
  KtShader *graduated = make("graduated");
  ASSERT_EQ(setarg(graduated, "top colour", colour(1, 0, 0)), 0u);
  ASSERT_EQ(setarg(graduated, "bottom colour", colour(0, 1, 0)), 0u);
  // No picture is set on this one: at quality 3 the border colour alone is expected.
  KtShader *scaled = make("scaled image");
  ASSERT_EQ(setarg(scaled, "border colour", colour(0, 1, 1)), 0u);
  struct Case {
    KtShader *background;
    KtNat32 quality;
    Pixel expected;
    const char *what;
  } cases[] = {
      {planes, 4, kBlue, "two planes without a front shader: the background colour"},
      {fronted, 4, {255, 0, 255}, "two planes draw their front shader"},
      {make("none"), 4, kBlack, "none: black"},
      {graduated, 3, {128, 128, 0}, "graduated at quality 3: the mean of top and bottom"},
      {make("image"), 0, kBlue, "image at quality 0: the background colour"},
      {scaled, 3, {0, 255, 255}, "scaled image at quality 3: its border colour"},
      {make("clouds"), 0, kBlue, "a baked kind at quality 0: the background colour"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(c.quality)), 0u);
    EXPECT_EQ(render(c.background), 0u) << c.what;
    for (KtInt32 y : {0, 7})
      for (KtInt32 x : {0, 15}) EXPECT_TRUE(near(pixel(x, y), c.expected, 1)) << c.what << " at " << x << "," << y;
  }
}

// Plants known colour, stencil and depth values, sets a background under a mask that lacks the
// background bit, and reads back which of the three changed. All of it happens inside one open
// frame, so the readings show the effect of KiOpenGLBackgroundSet alone.
TEST_F(Background, AClearMaskWithoutTheBackgroundBitClearsOnlyWhatShadowsUse) {
  ASSERT_EQ(set(KI_CTL_GL_SHADOW_MODE, enum_value(1)), 0u);
  for (const bool depth : {false, true}) {
    // The value 2 asks for the depth clear and 0 for no clear; the depth expected below follows
    // this choice.
    ASSERT_EQ(set(KI_CTL_GL_CLEAR_MASK, ki::data_bits(depth ? 2 : 0)), 0u);
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    glClearColor(1, 0, 0, 1);
    glClearStencil(5);
    glClearDepth(0.25);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Clear values are lasting GL state. Putting back 0 and 1 makes a later clear distinguishable
    // from the planted 5 and 0.25.
    glClearStencil(0);
    glClearDepth(1);
    EXPECT_EQ(KiOpenGLBackgroundSet(make("plain")), 0u);
    GLubyte rgb[3] = {};
    // Starts at a value that no check below accepts, so a read that writes nothing cannot pass as
    // a cleared stencil.
    GLint stencil = -1;
    GLfloat z = -1;
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glReadPixels(0, 0, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    glReadPixels(0, 0, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
    EXPECT_EQ(rgb[0], 255) << "the colour is left";
    EXPECT_EQ(rgb[2], 0);
    EXPECT_FLOAT_EQ(z, depth ? 1.0f : 0.25f);
    // A context without stencil bits has nothing to read, and the stencil is expected to be
    // cleared just when shadows are enabled.
    if (vars()->current_gl_context->stencil_bits > 0 && shadow_state().enabled) {
      EXPECT_EQ(stencil, 0);
    }
    ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  }
  // Second half: the same question with shadows off. The clear mask is still the 2 left by the
  // last pass of the loop, so the planted 5 has to survive.
  ASSERT_EQ(set(KI_CTL_GL_SHADOW_MODE, enum_value(0)), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  glClearStencil(5);
  glClear(GL_STENCIL_BUFFER_BIT);
  glClearStencil(0);
  EXPECT_EQ(KiOpenGLBackgroundSet(make("plain")), 0u);
  GLint stencil = -1;
  glReadPixels(0, 0, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
  if (vars()->current_gl_context->stencil_bits > 0) {
    EXPECT_EQ(stencil, 5) << "without shadows the stencil is kept";
  }
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Background, GradientsRunFromTopToBottom) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(4)), 0u);
  // A tall target makes the steps between rows small enough for tight tolerances.
  target(16, 64);
  KtShader *two = make("graduated");
  ASSERT_EQ(setarg(two, "top colour", colour(1, 0, 0)), 0u);
  ASSERT_EQ(setarg(two, "bottom colour", colour(0, 0, 1)), 0u);
  EXPECT_EQ(render(two), 0u);
  EXPECT_TRUE(near(pixel(8, 0), {255, 0, 0}, 6)) << "the top row is near the top colour";
  EXPECT_TRUE(near(pixel(8, 63), {0, 0, 255}, 6)) << "the bottom row near the bottom colour";
  // Colours are taken at pixel centres: row 32 of 64 lies at 32.5 / 64 = 0.508 of the way down, so
  // red is about 125.5 and blue about 129.5.
  EXPECT_TRUE(near(pixel(3, 32), {126, 0, 129}, 6)) << "halfway, halfway";
  KtShader *three = make("graduated three colour");
  ASSERT_EQ(setarg(three, "top colour", colour(1, 0, 0)), 0u);
  ASSERT_EQ(setarg(three, "middle colour", colour(0, 1, 0)), 0u);
  ASSERT_EQ(setarg(three, "bottom colour", colour(0, 0, 1)), 0u);
  EXPECT_EQ(render(three), 0u);
  // Each half of this gradient spans 32 rows, so colours change twice as fast as with two colours:
  // half a row is 1/64 of the range, about 4 levels, and the tolerance is wider.
  EXPECT_TRUE(near(pixel(8, 0), {255, 0, 0}, 8));
  EXPECT_TRUE(near(pixel(8, 32), {0, 255, 0}, 8)) << "the middle colour at the middle row";
  EXPECT_TRUE(near(pixel(8, 63), {0, 0, 255}, 8));
}

// A picture of float components is scaled as floats, held at 1 above: its bytes are
// those GL makes of the scaled floats, not of bytes rounded before the scaling.
TEST_F(Background, AFloatPictureIsScaledAsFloats) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(1)), 0u);  // nearest
  KtImage *p = KiHDRIImageCreate();
  ASSERT_NE(p, nullptr);
  // Listed before the further checks, so TearDown destroys the picture if one of them ends the
  // test.
  pictures_.push_back(p);
  p->width = p->height = 2;
  ASSERT_EQ(KiImageAllocateData(p), 0u);
  ASSERT_EQ(p->format, KI_IMAGE_FORMAT_FLOAT);
  // Green lies above 1 on purpose, to show that it is held at 1 in the result. All four texels are
  // equal, so the scaling cannot mix in other values.
  const GLfloat texel[3] = {0.5f, 3.0f, 0.25f};
  auto *f = static_cast<KtFloat *>(p->data);
  for (int i = 0; i < 4; ++i) std::copy(texel, texel + 3, f + 3 * i);
  KtShader *s = make("image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  ASSERT_EQ(render(s), 0u);
  const GLfloat held[3] = {0.5f, 1.0f, 0.25f};
  GLubyte expected[3] = {};
  // The GLU call needs a current context, which an open frame provides.
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // The expected bytes come from the same kind of conversion instead of constants, since 0.5 may
  // become 127 or 128 depending on how it is rounded.
  ASSERT_EQ(gluScaleImage(GL_RGB, 1, 1, GL_FLOAT, held, 1, 1, GL_UNSIGNED_BYTE, expected), 0);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(expected[1], 255);
  for (KtInt32 y : {0, 3})
    for (KtInt32 x : {0, 5}) EXPECT_EQ(pixel(x, y), (Pixel{expected[0], expected[1], expected[2]})) << x << "," << y;
}

TEST_F(Background, ASmallerPictureRepeatsAtItsOwnPixelSize) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(1)), 0u);  // nearest
  // Red climbs 0, 1/3, 2/3, 1 across a row, green tells the two rows apart, and blue is constant,
  // so smoothing leaves it at 128.
  KtImage *p = picture(4, 2, [](KtInt32 x, KtInt32 y) { return KtColour{x / 3.0f, y * 1.0f, 0.5f}; });
  KtShader *s = make("image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  EXPECT_EQ(render(s), 0u);
  // The picture is scaled into the texture by resampling, so its cells are smoothed;
  // what counts is that the view shows it once every 4 x 2 pixels.
  for (KtInt32 y = 0; y < 8; ++y)
    for (KtInt32 x = 0; x < 16; ++x) {
      // Each pixel is compared with its counterpart in the top left copy: (13, 5) must equal (1,
      // 1). The view holds 4 by 4 copies.
      EXPECT_EQ(pixel(x, y), pixel(x % 4, y % 2)) << x << "," << y;
      // The first column of a copy is skipped, because its left neighbour belongs to the copy
      // before, where red is at its highest.
      if (x % 4) {
        EXPECT_GT(pixel(x, y)[0], pixel(x - 1, y)[0]) << "red rises across the picture " << x << "," << y;
      }
    }
  EXPECT_GT(pixel(0, 1)[1], pixel(0, 0)[1]) << "its second row is greener";
  EXPECT_EQ(pixel(0, 0)[2], 128);
  GLBackground *e = cached(s);
  ASSERT_NE(e, nullptr);
  // The entry records the picture's own size, on which the repeat is based, and its aspect of 4 /
  // 2.
  EXPECT_EQ(e->width, 4u);
  EXPECT_EQ(e->height, 2u);
  EXPECT_FLOAT_EQ(e->aspect, 2.0f);
  // A picture that cannot be had: the background colour and the failure.
  KtShader *missing = make("image");
  EXPECT_EQ(render(missing), KI_STATUS_FAIL);
  EXPECT_TRUE(near(pixel(0, 0), kBlue, 0));
  EXPECT_EQ(cached(missing), nullptr);
}

TEST_F(Background, TexturesAreKeptPerContextAndRebuiltInAnother) {
  // Sharing is turned off before a new target is made, so that this target and the next get
  // contexts of their own; the one from SetUp was made under the earlier setting.
  ASSERT_EQ(set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0)), 0u);
  target(16, 8);
  KtImage *p = picture(2, 2, [](KtInt32, KtInt32) { return KtColour{1, 1, 0}; });
  KtShader *s = make("image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  EXPECT_EQ(render(s), 0u);
  GLBackground *first = cached(s);
  ASSERT_NE(first, nullptr);
  // Copied out now, since the entry may be gone once the texture is rebuilt for another context.
  const KtInt32 first_context = first->context_id;
  const GLuint texture = first->texture;
  EXPECT_EQ(render(s), 0u);
  EXPECT_EQ(cached(s), first) << "the next frame reuses the texture";
  EXPECT_EQ(first->texture, texture);
  KtImage *first_target = image_;
  target(16, 8);
  EXPECT_EQ(render(s), 0u);
  GLBackground *second = cached(s);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->context_id, first_context) << "a new context id rebuilds the texture";
  EXPECT_TRUE(near(pixel(3, 3), {255, 255, 0}, 1));
  // The old texture went in its own context.
  ASSERT_EQ(KiOGLDrvImageSetCurrent(first_target), 0u);
  // Texture names belong to a context when nothing is shared, so the old name has to be asked
  // about in the context that made it.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(first_context), 0u);
  EXPECT_FALSE(glIsTexture(texture));
  KiOGLDrvContextRelease();
  // Invalidating the shader drops its texture; the next frame makes it again.
  EXPECT_EQ(KiOpenGLShaderInvalidate(s, 0), 0u);
  EXPECT_EQ(cached(s), nullptr);
}

// Checks the arithmetic of scaled_fit and scaled_corners without drawing. Mode 2 fits the whole
// picture: 400 x 200 in a square view gives ts = 400 / 200 = 2 and a margin of 100 / 400 = 0.25,
// which changes sign at 180 degrees. Mode 4 fills the view: the picture grows to 800 wide, so ss =
// 0.5 and the centring offset is (400 - 800) / 2 / 400 = -0.5. Mode 5 keeps the pixel size: 100 x
// 50 repeats 4 and 8 times.
TEST_F(Background, ScaledPicturesFitTheView) {
  // 400 x 200 in 400 x 400, aspect mode 2: the picture's height is half the view's.
  struct Case {
    KtInt32 mode, rotation;
    KtFloat vw, vh, iw, ih;
    KtFloat ss, ts, xo, yo;
    bool clamp;
  } cases[] = {
      {2, 0, 400, 400, 400, 200, 1, 2, 0, 0.25f, true},
      {2, 0, 400, 400, 200, 400, 2, 1, 0.25f, 0, true},
      {2, 180, 400, 400, 400, 200, 1, 2, 0, -0.25f, true},
      {1, 0, 400, 400, 400, 200, 0.5f, 1, 0.1f, 0.2f, false},
      {0, 0, 400, 400, 400, 200, 1, 1, 0.1f, 0.2f, false},
      {7, 0, 400, 400, 400, 200, 1, 1, 0, 0, false},
      {5, 0, 400, 400, 100, 50, 4, 8, 0.1f, 0.2f, false},
      {4, 0, 400, 400, 400, 200, 0.5f, 1, -0.5f, 0, true},
  };
  for (const Case &c : cases) {
    // The offsets 0.1 and 0.2 come back unchanged in modes 0, 1 and 5; modes 2 and 4 put their
    // centring in place of them, and the unlisted mode 7 gives zero.
    const ScaledFit f = scaled_fit(c.mode, c.rotation, c.vw, c.vh, c.iw, c.ih, 0.1f, 0.2f, c.vw, c.vh);
    const std::string what = "mode " + std::to_string(c.mode) + " rotation " + std::to_string(c.rotation);
    EXPECT_FLOAT_EQ(f.ss, c.ss) << what;
    EXPECT_FLOAT_EQ(f.ts, c.ts) << what;
    EXPECT_NEAR(f.xo, c.xo, 1e-6) << what;
    EXPECT_NEAR(f.yo, c.yo, 1e-6) << what;
    EXPECT_EQ(f.clamp, c.clamp) << what;
  }
  KtFloat st[4][2];
  // With ts = 2 and an offset of 0.25, the top is at (0 - 0.25) * 2 = -0.5 and the bottom at (1 -
  // 0.25) * 2 = 1.5, so the picture's range of 0 to 1 covers the middle half of the view.
  scaled_corners(scaled_fit(2, 0, 400, 400, 400, 200, 0, 0, 400, 400), 0, st);
  EXPECT_FLOAT_EQ(st[0][1], -0.5f) << "t runs from -0.5 at the top";
  EXPECT_FLOAT_EQ(st[2][1], 1.5f) << "to 1.5 at the bottom";
  EXPECT_FLOAT_EQ(st[0][0], 1.0f);
  EXPECT_FLOAT_EQ(st[1][0], 0.0f);
  // A turn other than a quarter's acts as none.
  KtFloat turned[4][2];
  const ScaledFit at45 = scaled_fit(2, 45, 400, 400, 400, 200, 0, 0, 400, 400);
  scaled_corners(at45, 45, turned);
  // Compares bytes, which is stricter than comparing floats: even 0 against -0 would count as a
  // difference.
  EXPECT_EQ(std::memcmp(turned, st, sizeof st), 0);
}

TEST_F(Background, AScaledPictureIsCentredWithItsBorderOutside) {
  target(400, 400);
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(1)), 0u);
  // Red on the left and green on the right make a half turn visible as a swap. The picture covers
  // rows 100 to 299 of the view, so rows 20 and 380 are border and rows 110 and 290 are just
  // inside.
  KtImage *p = picture(400, 200, [](KtInt32 x, KtInt32) { return x < 200 ? KtColour{1, 0, 0} : KtColour{0, 1, 0}; });
  KtShader *s = make("scaled image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  ASSERT_EQ(setarg(s, "aspect mode", enum_value(2)), 0u);
  ASSERT_EQ(setarg(s, "border colour", colour(1, 1, 1)), 0u);
  for (const KtNat32 rotation : {0u, 180u}) {
    ASSERT_EQ(setarg(s, "rotation", enum_value(rotation)), 0u);
    EXPECT_EQ(render(s), 0u) << rotation;
    const Pixel white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0};
    EXPECT_TRUE(near(pixel(100, 20), white)) << "above the picture: the border, rotation " << rotation;
    EXPECT_TRUE(near(pixel(100, 380), white)) << "below it";
    const Pixel &left = rotation ? green : red, &right = rotation ? red : green;
    EXPECT_TRUE(near(pixel(100, 200), left)) << "its left half, turned by " << rotation;
    EXPECT_TRUE(near(pixel(300, 200), right)) << "its right half";
    EXPECT_TRUE(near(pixel(100, 110), left)) << "just inside its top edge";
    EXPECT_TRUE(near(pixel(100, 290), left)) << "just inside its bottom edge";
  }
}

TEST_F(Background, WithoutBorderClampThePicturesRingCarriesTheBorderAndBrightnessAddsUnits) {
  // A context of its own reads the masked table.
  ASSERT_EQ(set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0)), 0u);
  // The hook has to be in place before the target is made, because the new context takes its
  // extension answers from it.
  ks_gl_set_extension_driver(without_border_clamp, nullptr);
  target(64, 64);
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(1)), 0u);
  KtImage *p = picture(64, 32, [](KtInt32, KtInt32) { return KtColour{0.5f, 0.25f, 0}; });
  KtShader *s = make("scaled image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  ASSERT_EQ(setarg(s, "aspect mode", enum_value(2)), 0u);
  ASSERT_EQ(setarg(s, "border colour", colour(0, 0, 1)), 0u);
  EXPECT_EQ(render(s), 0u);
  EXPECT_FALSE(hasARBTextureBorderClamp());
  // The 64 x 32 picture fills rows 16 to 47 of the 64, so rows 4 and 60 lie outside it.
  EXPECT_TRUE(near(pixel(32, 4), kBlue, 1)) << "clamped to the painted ring outside the picture";
  EXPECT_TRUE(near(pixel(32, 60), kBlue, 1));
  EXPECT_TRUE(near(pixel(32, 32), {128, 64, 0}, 2)) << "the picture inside";
  // Brightness 2: a second unit adds the picture once more.
  ASSERT_EQ(setarg(s, "image brightness", ki::data_float(2)), 0u);
  // The frame is opened by hand here, so that the active texture unit can be read before the frame
  // ends.
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  // The second unit needs both a spare texture unit and the add mode; without them just the return
  // to unit 0 is checked.
  const bool units = vars()->current_gl_context->texture_units > 1 && hasARBTextureEnvAdd();
  EXPECT_EQ(KiOpenGLBackgroundSet(s), 0u);
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  if (units) {
    // Doubling (128, 64, 0) gives (256, 128, 0), and red is held at 255.
    EXPECT_TRUE(near(pixel(32, 32), {255, 128, 0}, 3)) << "twice as bright";
  }
  EXPECT_EQ(active, GL_TEXTURE0_ARB) << "unit 0 is active again";
}

TEST_F(Background, BakedShadersAreDrawnOrAnsweredAsUndrawable) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(4)), 0u);
  KtShader *clouds = make("clouds");
  EXPECT_EQ(render(clouds), 0u);
  GLBackground *e = cached(clouds);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->width, 256u) << "without a wrapped resolution: the limit";
  EXPECT_NE(pixel(5, 5), kBlue);
  // Registered before make(), which finds shaders by name.
  sf::register_shader(kUnbakeable);
  KtShader *flat = make("test flat sky");
  ASSERT_NE(flat, nullptr);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  // Called directly, the setter answers 0x100 for a background it cannot draw; render() further
  // down turns the same case into 0, and the view then shows the background colour.
  EXPECT_EQ(KiOpenGLBackgroundSet(flat), 0x100u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(cached(flat), nullptr);
  EXPECT_EQ(render(flat), 0u) << "the frame counts an undrawable background as drawn";
  EXPECT_TRUE(near(pixel(5, 5), kBlue, 0));
}

// A cube environment of six faces, each its own colour, made by hand.
struct HandCube {
  CachedEnvironment env{};
  // Creates and fills a texture, so a context must be current when it is constructed.
  HandCube(KtInt32 distance_kind) {
    environment_initialise(&env);
    env.layout = kLayoutCube;
    env.distance_kind = distance_kind;
    env.flags = 0;
    glGenTextures(1, &env.texture);
    // A row of two RGB texels is 6 bytes; under the default alignment of 4, GL would step 8 bytes
    // and read past the array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, env.texture);
    const GLubyte colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    for (int f = 0; f < 6; ++f) {
      GLubyte texels[4 * 3];
      for (int i = 0; i < 4; ++i) std::memcpy(texels + i * 3, colours[f], 3);
      // The six face targets are consecutive, in the order +x, -x, +y, -y, +z, -z, so the index
      // selects the face; -z, the one in view, is magenta.
      glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + static_cast<GLenum>(f), 0, GL_RGB, 2, 2, 0, GL_RGB,
                   GL_UNSIGNED_BYTE, texels);
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
  }
  ~HandCube() { glDeleteTextures(1, &env.texture); }
};

TEST_F(Background, EnvironmentsFollowTheirLayoutAndDistance) {
  // The view looks from the origin along -z (the default view): the -z face fills it.
  struct Case {
    KtInt32 layout, distance_kind;
    bool drawn;
    const char *what;
  } cases[] = {
      {kLayoutCube, kDistanceFixed, true, "a fixed-distance cube: its faces drawn around the eye"},
      {kLayoutCube, kDistanceInfinite, true, "an infinite cube: one square along the window's corner rays"},
      {kLayoutNone, kDistanceInfinite, false, "nothing built: nothing drawn, and the caller clears"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    HandCube cube(c.distance_kind);
    // Replaces the layout after the texture is built, so the kLayoutNone case is refused because
    // of its layout and not for lack of a texture.
    cube.env.layout = c.layout;
    EXPECT_EQ(draw_environment_background(&cube.env, 1.0f), c.drawn ? 0u : KI_STATUS_FAIL) << c.what;
    GLubyte rgb[3] = {};
    glReadPixels(8, 4, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    const int sum = rgb[0] + rgb[1] + rgb[2];
    // Every face colour adds up to at least 255 and the cleared view to 0, so the sum tells drawn
    // from not drawn whichever face is seen.
    EXPECT_EQ(sum >= 255, c.drawn) << c.what << ": " << sum << " error " << glGetError();
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    // A depth of 1 means that nothing pushed on the modelview stack was left there.
    EXPECT_EQ(depth, 1) << "the matrices are put back: " << c.what;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP_ARB)) << c.what;
    ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  }
  // A 2-D environment fills the view with its first texel.
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  CachedEnvironment flat{};
  environment_initialise(&flat);
  flat.layout = kLayoutSphere;
  glGenTextures(1, &flat.texture);
  glBindTexture(GL_TEXTURE_2D, flat.texture);
  // The first texel is mostly green and the other three are white, so low red together with high
  // green shows that the first one fills the view.
  const GLubyte texels[4 * 3] = {10, 200, 30, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(draw_environment_background(&flat, 1.0f), 0u);
  GLubyte rgb[3] = {};
  glReadPixels(12, 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  EXPECT_NEAR(rgb[0], 10, 60);
  EXPECT_GT(rgb[1], 150);
  glDeleteTextures(1, &flat.texture);
  flat.layout = 9;
  EXPECT_EQ(draw_environment_background(&flat, 1.0f), KI_STATUS_FAIL) << "a layout no kind knows";
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  // An environment background without an environment clears to the background colour.
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(4)), 0u);
  EXPECT_EQ(render(make("environment")), 0u);
}

// An environment background that names its own environment interface draws that
// environment at its intensity, whatever the scene's environment is: seen along -z
// with y up, the negative z face fills the view but for its outer columns, whose
// corner rays reach the -x face on the left and the +x face on the right.
TEST_F(Background, AnEnvironmentOfItsOwnIsDrawnBehindTheScene) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(4)), 0u);
  KtShader *background = make("environment");
  const struct {
    const char *face;
    KtColour colour;
  } faces[] = {{"positive x image", {1, 0, 0}}, {"negative x image", {0, 1, 0}}, {"positive y image", {0, 0, 1}},
               {"negative y image", {1, 1, 0}}, {"positive z image", {0, 1, 1}}, {"negative z image", {1, 0, 1}}};
  ASSERT_EQ(setarg(background, "use global environment", ki::data_bool(0)), 0u);
  const KtPoint from{0, 0, 10}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  // With 60 degrees over the height and a width twice that, the view reaches 2 * tan 30 = 1.155 to
  // each side at distance 1. The centre of column 0 is at -1.083, past the cube's edge at -1,
  // while column 1 is at -0.938, still on the -z face.
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, 2, 60.0), 0u);
  // Without an interface there is no environment: the background colour.
  EXPECT_EQ(render(background), 0u);
  for (KtInt32 x : {0, 8, 15}) EXPECT_TRUE(near(pixel(x, 4), kBlue, 1)) << "no environment, at " << x;
  // The scene's own environment, white all over, is not the one drawn.
  KtEnvironment *scene = KiEnvironmentCreateLatitudeLongitude(picture(8, 4, [](KtInt32, KtInt32) {
    return KtColour{1, 1, 1};
  }));
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(KiEnvironmentSet(scene), 0u);
  // At infinity, and around the eye at a fixed distance.
  for (const char *kind : {"infinite cube map", "fixed cube map"}) {
    SCOPED_TRACE(kind);
    // Destroyed after the background that names it.
    KtShader *cube = KiInterfaceCreate(kind);
    ASSERT_NE(cube, nullptr);
    shaders_.push_back(cube);
    for (const auto &f : faces) {
      const KtColour c = f.colour;
      ASSERT_EQ(setarg(cube, f.face, ki::data_ptr(picture(4, 4, [c](KtInt32, KtInt32) { return c; }))), 0u);
    }
    if (std::string(kind) == "fixed cube map") {
      _data centre = ki::data_none();
      centre.type = KI_TYPE_POINT;
      // Centring the cube on the eye makes its faces lie in the same directions as those at
      // infinity, so one table of expected colours serves both kinds.
      centre.value.point = from;
      ASSERT_EQ(setarg(cube, "centre", centre), 0u);
      ASSERT_EQ(setarg(cube, "size", ki::data_double(4)), 0u);
    }
    KtNat32 change = 0;
    // Run once the faces are set and before the background names the interface, so the environment
    // matches the pictures just given.
    ASSERT_EQ(KiInterfaceUpdateEnvironment(cube, nullptr, &change), 0u);
    _data interface = ki::data_ptr(cube);
    // Retagged from a plain pointer, as shader_value does for shaders, so the argument is taken as
    // an interface.
    interface.type = KI_TYPE_INTERFACE;
    ASSERT_EQ(setarg(background, "environment", interface), 0u);
    struct Case {
      KtFloat intensity;
      bool global;
      Pixel left, middle, right;
    } const cases[] = {
        {1, false, {0, 255, 0}, {255, 0, 255}, {255, 0, 0}},
        {0.5f, false, {0, 128, 0}, {128, 0, 128}, {128, 0, 0}},
        {1, true, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "intensity " << c.intensity << (c.global ? ", the scene's" : ", its own"));
      ASSERT_EQ(setarg(background, "intensity", ki::data_float(c.intensity)), 0u);
      // In the last case the background still names its own interface, yet the scene's white must
      // show: this switch decides between the two.
      ASSERT_EQ(setarg(background, "use global environment", ki::data_bool(c.global)), 0u);
      EXPECT_EQ(render(background), 0u);
      for (KtInt32 y : {0, 4, 7}) {
        EXPECT_TRUE(near(pixel(0, y), c.left, 1)) << "left, row " << y;
        for (KtInt32 x : {1, 8, 14}) EXPECT_TRUE(near(pixel(x, y), c.middle, 1)) << x << ", row " << y;
        EXPECT_TRUE(near(pixel(15, y), c.right, 1)) << "right, row " << y;
      }
    }
  }
  // Taken out of the scene before it is destroyed, so the scene does not keep a pointer to it.
  KiEnvironmentSet(nullptr);
  KiEnvironmentDestroy(scene);
}

// Makes the first allocation of a frame fail, then the second, and so on, until a frame succeeds
// because the failing count lies beyond what it allocates. After each failure the renderer must be
// able to draw the same picture normally.
TEST_F(Background, APictureThatRunsOutOfMemoryClearsToTheBackgroundColour) {
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, enum_value(1)), 0u);
  KtImage *p = picture(4, 2, [](KtInt32, KtInt32) { return KtColour{1, 0, 0}; });
  KtShader *s = make("image");
  ASSERT_EQ(setarg(s, "image", ki::data_ptr(p)), 0u);
  // Starts non-zero so that the loop is entered; the limit of 200 keeps a renderer that goes on
  // failing from looping for ever, and the check after the loop then reports it.
  KtStatus answer = 1;
  for (std::uint64_t nth = 1; answer != 0 && nth < 200; ++nth) {
    {
      // The scope ends before the checks, so the recovery frame runs without the injected failure.
      ki::fault::Scope failing(ki::fault::Site::allocate, nth);
      answer = render(s);
    }
    if (answer) {
      // Whatever ran out (the picture's texture or a later part of the frame), no frame
      // is left open, and the next frame draws the picture.
      EXPECT_FALSE(vars()->image_in_progress) << nth;
      // Noted before the recovery frame, which fills the cache again; it tells in the message
      // whether the texture outlived the failure.
      const bool kept = cached(s) != nullptr;
      EXPECT_EQ(render(s), 0u) << nth;
      EXPECT_TRUE(near(pixel(0, 0), {255, 0, 0}, 1)) << nth << (kept ? " (kept)" : "");
      // Drops the texture so that the next round has to build it again; otherwise later counts
      // would miss the allocations made while building it.
      KiOpenGLShaderInvalidate(s, 0x1);
    }
  }
  EXPECT_EQ(answer, 0u);
  EXPECT_TRUE(near(pixel(0, 0), {255, 0, 0}, 1));
  EXPECT_NE(cached(s), nullptr);
}

}  // namespace
