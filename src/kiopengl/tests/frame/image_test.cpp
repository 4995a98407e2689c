// Whole frames on Mesa: image begin and end around the view, the clear to the
// background and the scene passes; the capability query; processes and stubs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "gl_test.h"
#include "ki_diag_capture.h"
#include "ki_pipeline.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "ki_stub.hpp"
#include "kiopengl.h"

using namespace kiopengl;

namespace {

// Width and height differ so that swapped axes would show in the viewport and pixel checks.
constexpr KtInt32 kWidth = 16, kHeight = 8;
using Pixel = std::vector<unsigned char>;

// Takes the value by copy because KiControlSet wants an address, which lets the tests pass
// temporaries.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }

// What the hooks saw.
struct Seen {
  int lists = 0, annotations = 0, ends = 0;
  std::vector<KtNat32> styles;
  std::vector<bool> colour_writes;
  KtStatus begin_answer = 0;
};
// The hooks are plain functions without a pointer to the fixture, so they record here. SetUp
// resets it, since a global outlives the test.
Seen g_seen;

// Records the state at the moment of the draw, because the frame puts it back before a test could
// look. The red component of the write mask stands for all four.
KtStatus count_list(_pref *) {
  ++g_seen.lists;
  g_seen.styles.push_back(vars()->settings.draw_style);
  GLboolean mask[4] = {};
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  g_seen.colour_writes.push_back(mask[0]);
  return 0;
}
KtStatus count_annotation(void *) {
  ++g_seen.annotations;
  return 0;
}
// Takes the place of the image begin and opens nothing, whatever it answers. With begin_answer 0
// the caller thus believes in an image that is not there.
KtStatus failing_begin() { return g_seen.begin_answer; }
KtStatus counting_end() {
  ++g_seen.ends;
  return 0;
}

class Image : public ::testing::Test {
 protected:
  explicit Image(const std::function<void()> &before = {}) : kernel_(before) {}
  void SetUp() override {
    g_seen = Seen{};
    OD_NEED_EGL();
    set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
    // The view gets the same resolution as the image, so that a full frame covers every pixel the
    // tests read.
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    image_ = KiImageCreate();
    image_->width = kWidth;
    image_->height = kHeight;
    ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
  }
  void TearDown() override {
    // The background is taken away before the shaders are destroyed, so the current background
    // does not point to a shader that is gone.
    KiBackgroundSet(nullptr);
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    if (image_) {
      KiOGLDrvImageTerminate(image_);
      KiImageDestroy(image_);
    }
  }
  // The fixture owns the shader and destroys it in TearDown, so tests must not. Null comes back
  // when the shader cannot be created, and is not recorded.
  KtShader *background(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, name);
    if (s) shaders_.push_back(s);
    return s;
  }
  Pixel pixel(KtInt32 x, KtInt32 y) const {
    // Rows are row_offset bytes apart, which need not equal three times the width. Pixel (15, 7)
    // starts at 7 * row_offset + 45.
    const auto *p = static_cast<const unsigned char *>(image_->data) + y * image_->row_offset + x * 3;
    return {p[0], p[1], p[2]};
  }
  // Samples the four corners, (0,0), (15,0), (0,7) and (15,7), which is enough to catch a clear
  // that covers just part of the image.
  void expect_everywhere(const Pixel &p, const std::string &what) const {
    for (KtInt32 y : {0, kHeight - 1})
      for (KtInt32 x : {0, kWidth - 1}) EXPECT_EQ(pixel(x, y), p) << what << " at " << x << "," << y;
  }
  // ASSERT_EQ returns from this function alone, so a hook that cannot be set fails the test
  // without stopping it.
  void hook(KtNat32 id, KtFunc f) { ASSERT_EQ(KiCallBackSet(id, f), 0u); }

  gltest::SceneKernel kernel_;
  KtImage *image_ = nullptr;
  std::vector<KtShader *> shaders_;
};

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

TEST_F(Image, AnEmptySceneReadsBackItsBackground) {
  struct Case {
    const char *background;  // null: none
    KtNat32 quality;
    Pixel expected;
    const char *what;
  };
  // The background colour control is what a background OpenGL cannot draw gets.
  ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_COLOUR, colour(0, 0, 1)), 0u);
  // The mean of top (1,0,0) and bottom (0,1,0) is (0.5, 0.5, 0), and 0.5 * 255 = 127.5 is stored
  // as 128.
  const Case cases[] = {
      {nullptr, 4, {0, 0, 255}, "no background: the background colour"},
      {"plain", 4, {255, 0, 255}, "plain: its colour"},
      {"graduated", 0, {128, 128, 0}, "graduated at flat quality: the mean of top and bottom"},
  };
  for (const Case &c : cases) {
    KtShader *s = nullptr;
    if (c.background) {
      s = background(c.background);
      ASSERT_NE(s, nullptr) << c.background;
      _data red = colour(1, 0, 1), top = colour(1, 0, 0), bottom = colour(0, 1, 0);
      if (!std::strcmp(c.background, "plain")) ASSERT_EQ(KiShaderSetArg(s, "colour", &red), 0u);
      else {
        ASSERT_EQ(KiShaderSetArg(s, "top colour", &top), 0u);
        ASSERT_EQ(KiShaderSetArg(s, "bottom colour", &bottom), 0u);
      }
    }
    // A null shader takes the background away, which is what makes the first case fall back to the
    // colour control set above.
    ASSERT_EQ(KiBackgroundSet(s), 0u);
    ASSERT_EQ(set(KI_CTL_GL_BACKGROUND_QUALITY, ki::data_word(KI_TYPE_ENUM, c.quality)), 0u);
    EXPECT_EQ(KiOpenGLRender(), 0u) << c.what;
    expect_everywhere(c.expected, c.what);
    EXPECT_FALSE(vars()->image_in_progress) << c.what;
  }
}

// A background of no known kind that does not vary over the image: it cannot be baked.
const ki::shframe::Shader kUnbakeable = {.name = "test even sky", .class_id = KI_SHADER_CLASS_BACKGROUND,
                                         .version = 0x07070300u};

TEST_F(Image, ABackgroundOpenGLCannotDrawIsAnsweredButTheSceneIsDrawn) {
  // Registered before the shader is created, because creation finds the shader by its name.
  ki::shframe::register_shader(kUnbakeable);
  KtShader *s = background("test even sky");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // Called directly, the background function reports 0x100. The same background inside a whole
  // render leaves the status at 0, and the scene list is still drawn once.
  EXPECT_EQ(KiOpenGLBackgroundSet(s), 0x100u);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  ASSERT_EQ(KiBackgroundSet(s), 0u);
  hook(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(count_list));
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_seen.lists, 1);
}

TEST_F(Image, OnlyOneImageIsOpenAtATime) {
  EXPECT_EQ(KiOpenGLImageEnd(), KI_STATUS_FAIL);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLImageBegin(), KI_STATUS_FAIL);
  EXPECT_TRUE(vars()->image_in_progress);
  EXPECT_TRUE(vars()->renderer_checked);
  EXPECT_FALSE(vars()->legacy_renderer);
  // The swap control is refused while an image is open, so callers have to set it between images.
  EXPECT_EQ(set(KI_CTL_GL_SUPPRESS_SWAP, ki::data_bool(1)), KI_STATUS_FAIL);
  // The refused second begin did not disturb the first image, which still ends normally.
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_FALSE(vars()->image_in_progress);
  EXPECT_EQ(vars()->current_gl_context, nullptr);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u);  // the driver's frame was closed with the image
}

TEST_F(Image, ASuppressedSwapSkipsTheAnnotations) {
  ASSERT_EQ(KiOpenGLSetAnnotationFunction(count_annotation, nullptr, 1), 0u);
  for (KtBoolean suppress : {0, 1}) {
    // Set before the image begins, since the control cannot be changed inside one.
    ASSERT_EQ(set(KI_CTL_GL_SUPPRESS_SWAP, ki::data_bool(suppress)), 0u);
    g_seen.annotations = 0;
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    ASSERT_EQ(KiOpenGLImageEnd(), 0u);
    EXPECT_EQ(g_seen.annotations, suppress ? 0 : 1) << int(suppress);
  }
}

TEST_F(Image, AnOpenGLErrorIsReportedAtImageEnd) {
  kitest::DiagnosticCapture capture;
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // Leaves an error pending in OpenGL, which nobody reads until the image end checks for it.
  glEnable(0xFFFFu);  // not a capability
  EXPECT_EQ(KiOpenGLImageEnd(), 0x20000000u);
  EXPECT_TRUE(capture.has(939));
  // The error changes the answer but not the outcome: the image is closed all the same, so the
  // next begin is not refused.
  EXPECT_FALSE(vars()->image_in_progress);
}

TEST_F(Image, AFailingImageBeginEndsTheFrameWithoutImageEnd) {
  g_seen.begin_answer = 0x20000006u;
  hook(KI_CB_GL_IMAGE_BEGIN_HOOK, reinterpret_cast<KtFunc>(failing_begin));
  hook(KI_CB_GL_IMAGE_END_HOOK, reinterpret_cast<KtFunc>(counting_end));
  EXPECT_EQ(KiOpenGLRender(), 0x20000006u);
  EXPECT_EQ(KiOpenGLRenderHiddenLine(), 0x20000006u);
  // Both kinds of frame return the status of the begin unchanged and leave the end hook alone, as
  // there is no image to close.
  EXPECT_EQ(g_seen.ends, 0);
  g_seen.begin_answer = 0;
  KiOpenGLRender();  // the stand-in begin opens no frame, so the view fails; the end still runs
  EXPECT_EQ(g_seen.ends, 1);
}

KtNat32 three_passes() { return 3; }

TEST_F(Image, EveryScenePassDrawsTheList) {
  hook(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(count_list));
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_seen.lists, 1);  // without shadows, one pass
  hook(KI_CB_GL_SCENE_PASSES_HOOK, reinterpret_cast<KtFunc>(three_passes));
  g_seen.lists = 0;
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_seen.lists, 3);
}

TEST_F(Image, TheHiddenLineFrameDrawsDepthThenLines) {
  hook(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(count_list));
  // A setting of the caller's, given here so that the checks after the frame can see it put back.
  ASSERT_EQ(set(KI_CTL_GL_LIGHTING_MODEL, ki::data_word(KI_TYPE_ENUM, 2)), 0u);
  EXPECT_EQ(KiOpenGLRenderHiddenLine(), 0u);
  ASSERT_EQ(g_seen.lists, 2);
  // The first pass draws style 0 with colour writes off, so it leaves depth alone. The second
  // draws style 1 with colour on, and lines behind a surface fail against that depth.
  EXPECT_EQ(g_seen.styles, (std::vector<KtNat32>{0, 1}));
  EXPECT_EQ(g_seen.colour_writes, (std::vector<bool>{false, true}));
  // The frame changes the settings for its passes, so they are checked afterwards: the lighting
  // model is again the 2 set above.
  const Settings &s = vars()->settings;
  EXPECT_EQ(s.lighting_model, 2u);
  EXPECT_EQ(s.polygon_offset_mode, 0u);
  EXPECT_EQ(s.shading_level, 5u);
}

TEST_F(Image, TheViewSetsTheViewportAndItsLimits) {
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // A null view stands for the kernel's current one, as the next check shows.
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  EXPECT_EQ(KiOpenGLViewGet(), KiViewGet());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kWidth);
  EXPECT_EQ(viewport[3], kHeight);
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(vars()->view_width, static_cast<KtNat32>(kWidth));
  const KtFloat *d = vars()->view_direction;
  EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5f);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);

  // An origin away from the corner scissors the same rectangle.
  ASSERT_EQ(set(KI_CTL_GL_VIEWPORT_X, ki::data_int32(3)), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  GLint box[4] = {};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_EQ(box[0], 3);
  EXPECT_EQ(box[2], kWidth);

  // Larger than OpenGL allows: no viewport, 2.
  glViewport(0, 0, 1, 1);
  // 1 << 20 is 1048576 pixels wide. The 1 by 1 viewport set just before is a marker: if its width
  // still reads 1, the refused view left OpenGL untouched.
  ASSERT_EQ(KiViewSetResolution(nullptr, 1u << 20, 4, 1.0), 0u);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), KI_STATUS_FAIL);
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 1);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Image, TheViewsMatricesReachOpenGL) {
  const KtPoint from{1, 2, 5}, to{0, 0, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, 2, 1.0), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
  KtMatrix model, projection;
  ASSERT_EQ(KiViewGetOpenGLMatrices(KiViewGet(), model, projection), 0u);
  GLdouble gl_model[16], gl_projection[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, gl_model);
  glGetDoublev(GL_PROJECTION_MATRIX, gl_projection);
  // Compared element by element in memory order, so the kernel's matrices must already have the
  // layout OpenGL uses; a transposed matrix would fail.
  for (int i = 0; i < 16; ++i) {
    EXPECT_NEAR(gl_model[i], (&model[0][0])[i], 1e-5) << i;
    EXPECT_NEAR(gl_projection[i], (&projection[0][0])[i], 1e-5) << i;
  }
  // The inverse kept for lighting undoes the modelview.
  const KtFloat *m = vars()->modelview, *inv = vars()->modelview_inverse;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Element (r, c) of the product of the modelview and its kept inverse, which must be 1 on
      // the diagonal and 0 elsewhere. The tolerance is wider because float errors add up over four
      // products.
      KtFloat sum = 0;
      for (int k = 0; k < 4; ++k) sum += m[r * 4 + k] * inv[k * 4 + c];
      EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-4f) << r << "," << c;
    }
  EXPECT_EQ(vars()->inverse_rotation[15], 1.0f);
  EXPECT_EQ(vars()->inverse_rotation[3], 0.0f);
  EXPECT_EQ(vars()->projection_type, 2);
  // The view looks from (1,2,5) to the origin, so its direction is (-1,-2,-5) over the square root
  // of 30, about 5.48. The z component is about -0.913.
  const KtFloat length = std::sqrt(1.0f + 4.0f + 25.0f);
  EXPECT_NEAR(vars()->view_direction[2], -5.0f / length, 1e-5f);
  EXPECT_EQ(vars()->eye[1], 2.0f);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Image, EnabledClipPlanesFollowTheirSlots) {
  const KtDouble plane[4] = {1, 0, 0, -0.5};
  ASSERT_EQ(KiOpenGLClipPlaneSet(2, plane), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE2)) << "clip planes are off by default";
  // An enabled slot is not enough; this control must be on too. It takes effect at the next view
  // set, hence the second call.
  ASSERT_EQ(set(KI_CTL_GL_CLIP_PLANES, ki::data_bool(1)), 0u);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  EXPECT_TRUE(glIsEnabled(GL_CLIP_PLANE2));
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE1));
  // Clipping can be switched off and on again inside an image without losing which slots were
  // enabled.
  disable_clipping();
  EXPECT_FALSE(glIsEnabled(GL_CLIP_PLANE2));
  enable_clipping();
  EXPECT_TRUE(glIsEnabled(GL_CLIP_PLANE2));
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
}

TEST_F(Image, TheQueryAnswersForTheCurrentContext) {
  _data v = ki::data_none();
  struct Case {
    KtInt32 kind;
    KtType type;
    KtNat32 word;  // checked for word-valued kinds
  };
  // The answer's type is written along with its value, so callers must look at the type before
  // they read the matching member of the union.
  for (const Case &c : {Case{5, KI_TYPE_NAT32, 6}, Case{6, KI_TYPE_NAT32, 3}, Case{9, KI_TYPE_NAT32, 6}}) {
    ASSERT_EQ(KiOpenGLQuery(c.kind, nullptr, &v), 0u) << c.kind;
    EXPECT_EQ(v.type, c.type) << c.kind;
    EXPECT_EQ(v.value.nat32, c.word) << c.kind;
  }
  ASSERT_EQ(KiOpenGLQuery(2, nullptr, &v), 0u);
  ASSERT_EQ(v.type, KI_TYPE_STRING);
  EXPECT_NE(std::string(v.value.string).find("llvmpipe"), std::string::npos) << v.value.string;
  // This kind answers with a set of bits, not a number to compare by size.
  ASSERT_EQ(KiOpenGLQuery(4, nullptr, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x2u);  // GLSL, no Cg
  struct Light {
    const char *name;
    KtBoolean directional;
  };
  for (const Light &l : {Light{"distant", 1}, Light{"spot", 1}, Light{"eye", 0}}) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, l.name);
    ASSERT_NE(s, nullptr) << l.name;
    ASSERT_EQ(KiOpenGLQuery(8, s, &v), 0u) << l.name;
    EXPECT_EQ(v.type, KI_TYPE_BOOLEAN);
    EXPECT_EQ(v.value.boolean, l.directional) << l.name;
    KiShaderDestroy(s);
  }
  // A shader of another class and a null shader both get a valid answer of false, not an error
  // status.
  ASSERT_EQ(KiOpenGLQuery(8, background("plain"), &v), 0u);
  EXPECT_EQ(v.value.boolean, 0) << "not a light";
  ASSERT_EQ(KiOpenGLQuery(8, nullptr, &v), 0u);
  EXPECT_EQ(v.value.boolean, 0);
  // An unknown kind and a null result pointer are refused with different statuses, KI_STATUS_FAIL
  // and KI_STATUS_BAD_ARG.
  EXPECT_EQ(KiOpenGLQuery(10, nullptr, &v), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLQuery(1, nullptr, nullptr), KI_STATUS_BAD_ARG);
  // The query was made with no image open, so whatever context and frame it needed had to be
  // undone before it returned.
  EXPECT_EQ(vars()->current_gl_context, nullptr) << "the query puts the selection back";
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u) << "and closes the driver's frame";
}

TEST_F(Image, InvalidationGoesByKind) {
  vars()->tone_list_ready = true;
  // For kind 4 the flag bits decide: 0x2 leaves the tone list ready, while 0x1 in the call below
  // makes it stale.
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 4, 0x2), 0u);
  EXPECT_TRUE(vars()->tone_list_ready);
  EXPECT_EQ(KiOpenGLGeneralInvalidate(nullptr, 4, 0x1), 0u);
  EXPECT_FALSE(vars()->tone_list_ready);
  // Cleared first, so that the equality below proves that this call marks the lighting and nothing
  // else.
  vars()->gl_state.dirty = 0;
  EXPECT_EQ(KiOpenGLInvalidate(nullptr, 7, 0x8), 0u);
  EXPECT_EQ(vars()->gl_state.dirty, kDirtyLighting);
  for (KtInt32 kind : {0, 12, -1}) EXPECT_EQ(KiOpenGLInvalidate(nullptr, kind, 0), 0x20000100u) << kind;
  EXPECT_EQ(KiOpenGLShaderInvalidate(nullptr, 0), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLShaderInvalidate(background("plain"), 0), 0u);
}

TEST_F(Image, ProcessesDrawFrames) {
  hook(KI_CB_GL_PLIST_RENDER_HOOK, reinterpret_cast<KtFunc>(count_list));
  EXPECT_EQ(KiExecute(0x6F0001u), 0u);
  EXPECT_EQ(g_seen.lists, 1);
  // The count runs on from the first process: 1 + 2 = 3, two lists for this one, as in the
  // hidden-line frame.
  EXPECT_EQ(KiExecute(0x6F0002u), 0u);
  EXPECT_EQ(g_seen.lists, 3);
  EXPECT_EQ(KiExecute(0x6F0003u), 0x100u) << "no such process";
  // The process number stays registered after the renderer stops, so the call is still answered,
  // with a failure status and no frame.
  ASSERT_EQ(KiOpenGLTerminate(), 0u);
  EXPECT_EQ(KiExecute(0x6F0001u), KI_STATUS_FAIL) << "not started";
  ASSERT_EQ(KiOpenGLInitialise(), 0u);
}

// The faceter: its six refinement calls and its two controls.
struct FakeFaceter {
  // Static because the callbacks get no pointer to a fixture. The lists therefore outlive a test
  // and have to be cleared by the one that used them.
  static inline std::vector<void *> made, destroyed;
  static inline std::vector<std::pair<KtNat32, KtDouble>> criteria;
  static void *create() {
    // The allocated int serves merely as a distinct address, by which the tests recognise each
    // refinement. destroy frees it and keeps the bare address for comparison.
    made.push_back(new int(0));
    return made.back();
  }
  static KtStatus destroy(void *r) {
    destroyed.push_back(r);
    delete static_cast<int *>(r);
    return 0;
  }
  static KtStatus criterion(void *, KtNat32 n, _data *v) {
    criteria.push_back({n, v->value.dbl});
    return 0;
  }
  static KtStatus other() { return 0; }
};

class WithFaceter : public Image {
 protected:
  WithFaceter()
      : Image([] {
          auto &f = kitest::make_fake(13, "kifacet");
          f.callbacks[0xD000Au] = reinterpret_cast<KtFunc>(FakeFaceter::create);
          f.callbacks[0xD000Bu] = reinterpret_cast<KtFunc>(FakeFaceter::destroy);
          f.callbacks[0xD000Eu] = reinterpret_cast<KtFunc>(FakeFaceter::criterion);
          for (KtNat32 id : {0xD000Cu, 0xD000Du, 0xD000Fu}) f.callbacks[id] = reinterpret_cast<KtFunc>(FakeFaceter::other);
          f.controls[0xD0001u] = ki::data_ptr(&f);
          f.controls[0xD0002u] = ki::data_bool(1);
          KiInstallModule(f.entry());
        }) {}
  static _data control(KtNat32 id) {
    _data v = ki::data_none();
    KiControlGet(id, &v);
    return v;
  }
};

TEST_F(WithFaceter, EachLevelHasItsRefinementForTheImage) {
  ASSERT_TRUE(vars()->faceter_available);
  ASSERT_EQ(FakeFaceter::made.size(), 2u);
  EXPECT_EQ(FakeFaceter::criteria.size(), 8u);
  EXPECT_EQ(FakeFaceter::criteria[1], (std::pair<KtNat32, KtDouble>{6, 20.0}));
  EXPECT_EQ(FakeFaceter::criteria[4], (std::pair<KtNat32, KtDouble>{3, 0.15}));
  // Read before any image begins, so this is the value each image end has to put back.
  void *const own = control(0xD0001u).value.ptr;
  struct Case {
    KtNat32 level;
    void *during;
  };
  // Levels 1 and 2 select the first and second refinement made at the start. Level 0 keeps the
  // faceter's own and leaves the boolean control on, which the other two turn off for the image.
  for (const Case &c : {Case{1, FakeFaceter::made[0]}, Case{2, FakeFaceter::made[1]}, Case{0, own}}) {
    ASSERT_EQ(set(KI_CTL_GL_FACETING_LEVEL, ki::data_word(KI_TYPE_ENUM, c.level)), 0u);
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    EXPECT_EQ(control(0xD0001u).value.ptr, c.during) << c.level;
    EXPECT_EQ(control(0xD0002u).value.boolean, c.level == 0 ? 1 : 0) << c.level;
    ASSERT_EQ(KiOpenGLImageEnd(), 0u);
    EXPECT_EQ(control(0xD0001u).value.ptr, own) << c.level;
    EXPECT_EQ(control(0xD0002u).value.boolean, 1) << c.level;
  }
  ASSERT_EQ(KiOpenGLTerminate(), 0u);
  // Every refinement made is destroyed once and in the order of making, since the whole lists are
  // compared.
  EXPECT_EQ(FakeFaceter::destroyed, FakeFaceter::made);
  FakeFaceter::made.clear();
  FakeFaceter::destroyed.clear();
  FakeFaceter::criteria.clear();
}

}  // namespace

namespace {

TEST_F(Image, BadInputIsAnsweredWithoutDrawing) {
  // No target to draw into: the driver's refusal is the answer and no image opens.
  ASSERT_EQ(KiOGLDrvImageTerminate(image_), 0u);
  // Kept to show that the render below passes the driver's refusal on unchanged and does not
  // answer with a status of its own.
  const KtStatus s = KiOpenGLImageBegin();
  EXPECT_NE(s, 0u);
  EXPECT_FALSE(vars()->image_in_progress);
  EXPECT_EQ(KiOpenGLRender(), s);
  // The target is set up again because the calls below need a frame, and TearDown terminates the
  // image once more.
  ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
  // Null lists and backgrounds are the current (empty) ones.
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(KiOpenGLLightListSet(nullptr), 0u);
  EXPECT_EQ(KiOpenGLToneListSet(nullptr), 0u);
  EXPECT_EQ(KiOpenGLPrimitiveListRender(nullptr), 0u);
  EXPECT_EQ(KiOpenGLBackgroundSet(nullptr), 0u);
  EXPECT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(KiOpenGLInitialise(), KI_STATUS_FAIL) << "started already";
  EXPECT_NE(KiOGLDrvImageInitialise(nullptr, nullptr), 0u);
}

TEST_F(Image, AViewSetOutsideAnImageSelectsTheDefaultContext) {
  // A view set does not make a context current by itself. It fails and leaves no context record
  // behind.
  EXPECT_EQ(KiOpenGLViewSet(nullptr), KI_STATUS_FAIL) << "no context is current";
  EXPECT_EQ(vars()->gl_contexts[0], nullptr);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  EXPECT_EQ(KiOpenGLViewSet(nullptr), 0u);
  // With a context current, the same call makes the record for context 0 and selects it, although
  // no image was begun.
  EXPECT_NE(vars()->gl_contexts[0], nullptr);
  EXPECT_EQ(vars()->current_gl_context, vars()->gl_contexts[0]);
  // The test made the context current by hand, and this fixture's TearDown does not release it.
  KiOGLDrvContextRelease();
}

}  // namespace

namespace {

// The geometry operators' option word, changed for the image and put back.
class WithGeometryOptions : public Image {
 protected:
  WithGeometryOptions()
      : Image([] {
          auto &g = kitest::make_fake(22, "kigeops");
          // 13 is binary 1101. The image begin clears the bit worth 8, giving the 5 checked below,
          // and the image end restores the full word.
          g.controls[0x16000Eu] = ki::data_bits(13);
          KiInstallModule(g.entry());
        }) {}
  static KtBitfield option() {
    _data v = ki::data_none();
    KiControlGet(0x16000Eu, &v);
    return v.value.bits;
  }
};

TEST_F(WithGeometryOptions, TheStateSetUpIsUndoneAtImageEnd) {
  ASSERT_EQ(set(KI_CTL_GL_DRAW_STYLE, ki::data_word(KI_TYPE_ENUM, 2)), 0u);
  ASSERT_EQ(set(KI_CTL_GL_TEXTURE_QUALITY, ki::data_word(KI_TYPE_ENUM, 2)), 0u);
  // Remembered because the image may work with another tone list; the last check wants the same
  // reference current afterwards.
  KtShaderReference tones = KiToneListGet();
  KtStatus *word = vars()->interrupt_flag;
  ASSERT_NE(word, nullptr);
  *word |= 0x40u;
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  // The bit was set by hand just before the begin. If it survived, the new image would look
  // interrupted from the start.
  EXPECT_EQ(*word & 0x40u, 0u) << "the interrupt of the last image is forgotten";
  EXPECT_EQ(option(), 5u);
  GLint modes[2] = {}, hint = 0, shade = 0;
  glGetIntegerv(GL_POLYGON_MODE, modes);
  glGetIntegerv(GL_PERSPECTIVE_CORRECTION_HINT, &hint);
  glGetIntegerv(GL_SHADE_MODEL, &shade);
  // Draw style 2 shows as line polygons and texture quality 2 as the nicest perspective hint, so
  // both controls reach OpenGL in the image begin, before any view is set.
  EXPECT_EQ(modes[0], GL_LINE);
  EXPECT_EQ(hint, GL_NICEST);
  EXPECT_EQ(shade, GL_FLAT);
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(vars()->lights_changed);
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);
  EXPECT_EQ(option(), 13u);
  EXPECT_EQ(KiToneListGet(), tones);
}

}  // namespace
