// "scaled image": the fitting of an image to a 640 x 480 view in every aspect mode and
// rotation, the texture coordinates and border of samples, the softness of the area
// sampling, the texture it makes, keeps and gives back, its outputs, the arguments of
// earlier versions brought up to date, and a sample's globals left as they were.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ki_antialias.h"
#include "ki_fault.hpp"
#include "ki_pipeline.h"
#include "kishslte.h"
#include "kiview.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::set;
using lttest::typed;

constexpr KtType kEnum = KI_TYPE_ENUM;
constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;

// Uniform positions the tests read.
enum : KtNat32 {
  uSoftness = 0, uTexture = 1, uOwned = 2, uRotation = 3, uSDirection = 4, uTDirection = 5, uDs = 6, uDt = 7,
  uSScale = 8, uTScale = 9, uWidth = 10, uHeight = 11, uNormal = 12, uOrigin = 13, uDistance = 14, uX = 16, uY = 17,
  uClip = 18, uBorder = 19
};
// Argument positions of the outputs.
enum : KtNat32 { aXResolution = 10, aYResolution = 11, aImagePtr = 12, aImageFile = 13 };

using lttest::positional;
using lttest::Texel;
using lttest::texel_of;

bool same(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class ScaledImage : public lttest::Lite {
 public:
  void TearDown() override {
    Lite::TearDown();
    if (view) {
      KiViewSet(nullptr);
      KiViewDestroy(view);
    }
  }
  // A perspective view along +y with z up.
  void make_view(KtNat32 width = 640, KtNat32 height = 480) {
    view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from{1, -2, 0.5f}, to{1, 3, 0.5f};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view, width, height, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  // An instance showing `image` (none: no image), reset and fitted to the view.
  KtShader *scaled(KtImage *image, KtNat32 mode = 0, KtNat32 rotation = 0) {
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    if (!s) return nullptr;
    if (image) set(s, "image", ki::data_ptr(image));
    set(s, "aspect mode", typed(kEnum, mode));
    set(s, "rotation", typed(kEnum, rotation));
    prepare(s);
    return s;
  }
  static void prepare(KtShader *s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KiShaderPrerender(s), 0u);
  }
  // The background of the sample at a pixel of the view.
  KtColour sample_at(KtShader *s, KtInt32 x, KtInt32 y) { return sample(s, kPreview, x, y); }
  KtColour sample(KtShader *s, KtNat32 entry, KtInt32 x, KtInt32 y) {
    lttest::at_pixel(g, x, y);
    g->Cb = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Cb;
  }
  static const _data &uniform(KtShader *s, KtNat32 i) { return data_of(s)->uniforms[i]; }
  static KtFloat ufloat(KtShader *s, KtNat32 i) { return uniform(s, i).value.flt; }
  static _data arg(KtShader *s, KtNat32 i) { return data_of(s)->args[i]; }

  KtView view = nullptr;
};

/* ---- fitting ----------------------------------------------------------------------------------------- */

TEST_F(ScaledImage, EachAspectModeFitsASquareImageToTheView) {
  make_view();
  KtImage *square = image_of(positional(400, 400));
  const struct {
    KtNat32 mode, rotation;
    double x, y, sx, sy, ds, dt;
    bool clip;
  } cases[] = {
      {0, 0, 0, 0, 1, 1, 640, 480, false},
      {1, 0, 0, 0, 1, 0.75, 640, 640, false},
      {2, 0, 0.125, 0, 640.0 / 480, 1, 480, 480, true},
      {3, 0, 0.125, 0, 640.0 / 480, 1, 853.333, 480, true},
      {4, 0, 0, -1.0 / 6, 1, 0.75, 640, 360, true},
      {5, 0, 0, 0, 1.6, 1.2, 640, 480, false},
      {7, 0, 0, 0, 1, 1, 640, 480, false},  // an unknown mode stretches
      // Turned a quarter: the view's sides exchange before fitting, the shifts turn after.
      {2, 90, -0.125, 0, 1, 640.0 / 480, 480, 480, true},
      {2, 270, 0.125, 0, 1, 640.0 / 480, 480, 480, true},
      {2, 180, -0.125, 0, 640.0 / 480, 1, 480, 480, true},
      {4, 90, 0, -1.0 / 6, 0.75, 1, 360, 640, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", rotation " + std::to_string(c.rotation));
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    ASSERT_NE(s, nullptr);
    set(s, "image", ki::data_ptr(square));
    if (c.mode <= 5) set(s, "aspect mode", typed(kEnum, c.mode));
    else data_of(s)->args[1].value.enumeration = c.mode;  // past the Range, as a stored value could be
    set(s, "rotation", typed(kEnum, c.rotation));
    prepare(s);
    EXPECT_NEAR(ufloat(s, uX), c.x, 1e-6);
    EXPECT_NEAR(ufloat(s, uY), c.y, 1e-6);
    EXPECT_NEAR(ufloat(s, uSScale), c.sx, 1e-6);
    EXPECT_NEAR(ufloat(s, uTScale), c.sy, 1e-6);
    EXPECT_NEAR(ufloat(s, uDs), c.ds, 1e-3);
    EXPECT_NEAR(ufloat(s, uDt), c.dt, 1e-3);
    EXPECT_EQ(uniform(s, uClip).value.boolean, c.clip ? 1u : 0u);
    EXPECT_EQ(ufloat(s, uWidth), 400.0f);
    EXPECT_EQ(ufloat(s, uHeight), 400.0f);
  }
}

TEST_F(ScaledImage, TheOffsetsShiftOnlyTheModesThatDoNotCentre) {
  make_view();
  KtImage *wide = image_of(positional(200, 100));
  for (KtNat32 mode : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(mode);
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    set(s, "image", ki::data_ptr(wide));
    set(s, "aspect mode", typed(kEnum, mode));
    set(s, "x offset", ki::data_float(0.25f));
    set(s, "y offset", ki::data_float(-0.5f));
    prepare(s);
    const bool centred = mode == 2;
    EXPECT_FLOAT_EQ(ufloat(s, uX), centred ? 0.0f : 0.25f);
    EXPECT_FLOAT_EQ(ufloat(s, uY), centred ? (480 - 320) * 0.5f / 480 : -0.5f);
  }
}

// The directions of s and t, the origin of the image on the view window and the
// shading point's distance, by the rotation, from the view's own window vectors.
TEST_F(ScaledImage, TheRotationPlacesTheImageOnTheViewWindow) {
  make_view();
  auto view_vector = [](KtNat32 id, int index) {
    _data v = ki::data_none();
    EXPECT_EQ(KiViewParamGet(id, &v), 0u);
    const auto *f = static_cast<const KtFloat *>(v.value.ptr) + 3 * index;
    return KtVector{f[0], f[1], f[2]};
  };
  const KtVector corner = view_vector(KI_VIEW_PARAM_WINDOW_ORIGIN, 0), r = view_vector(KI_VIEW_PARAM_VPR, 0),
                 u = view_vector(KI_VIEW_PARAM_VPR, 1), xw = view_vector(KI_VIEW_PARAM_WINDOW_XY, 0),
                 yw = view_vector(KI_VIEW_PARAM_WINDOW_XY, 1), eye = view_vector(KI_VIEW_PARAM_FROM, 0),
                 normal = view_vector(KI_VIEW_PARAM_VPN, 0);
  auto plus = [](KtVector a, KtVector b, double k = 1) {
    return KtVector{static_cast<float>(a.x + k * b.x), static_cast<float>(a.y + k * b.y), static_cast<float>(a.z + k * b.z)};
  };
  const KtVector zero{0, 0, 0};
  const struct {
    KtNat32 rotation;
    KtVector s, t, origin;
  } cases[] = {{0, r, plus(zero, u, -1), corner},
               {90, u, r, plus(corner, xw)},
               {180, plus(zero, r, -1), u, plus(plus(corner, xw), yw)},
               {270, plus(zero, u, -1), plus(zero, r, -1), plus(corner, yw)}};
  KtImage *square = image_of(positional(8, 8));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rotation);
    KtShader *s = scaled(square, 0, c.rotation);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(uniform(s, uRotation).value.enumeration, c.rotation);
    auto expect_vector = [&](KtNat32 i, const KtVector &v) {
      const KtFloat *f = uniform(s, i).value.floats;
      EXPECT_NEAR(f[0], v.x, 1e-5) << i;
      EXPECT_NEAR(f[1], v.y, 1e-5) << i;
      EXPECT_NEAR(f[2], v.z, 1e-5) << i;
    };
    expect_vector(uSDirection, c.s);
    expect_vector(uTDirection, c.t);
    expect_vector(uOrigin, c.origin);
    expect_vector(uNormal, normal);
    const KtVector d = plus(c.origin, eye, -1);
    EXPECT_NEAR(ufloat(s, uDistance), std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 1e-4);
  }
}

/* ---- samples ------------------------------------------------------------------------------------------- */

// The sample's position across the view gives the texel, by mode and rotation; a
// clipping fitting shows the border colour outside the image.
TEST_F(ScaledImage, SamplesShowTheTexelTheirPositionFallsOn) {
  make_view();
  KtImage *square = image_of(positional(400, 400));
  KtImage *wide = image_of(positional(200, 100));
  const KtColour border{0.25f, 0.5f, 0.75f};
  const struct {
    KtImage *image;
    KtNat32 mode, rotation;
    KtInt32 x, y;
    bool border;
    Texel texel;
  } cases[] = {
      // Pixels of the 640 x 480 view: the position across it is the pixel's middle.
      {wide, 0, 0, 200, 300, false, {62, 62}},  // s = x, t = y
      {wide, 0, 0, 9, 473, false, {2, 98}},
      {square, 2, 0, 60, 240, true, {}},        // left of the image
      {square, 2, 0, 580, 240, true, {}},       // right of it
      {square, 2, 0, 79, 240, true, {}},
      {square, 2, 0, 80, 240, false, {0, 200}},
      {square, 2, 0, 320, 120, false, {200, 100}},
      {square, 2, 0, 90, 7, false, {8, 6}},
      {square, 4, 0, 320, 7, false, {200, 54}},  // nothing clipped: the middle 3/4 in t
      {square, 4, 0, 629, 472, false, {393, 345}},
      {square, 2, 90, 320, 120, false, {100, 199}},  // s = y' sx, t = (1 - x') sy
      {square, 2, 90, 60, 240, true, {}},
      {wide, 0, 180, 200, 300, false, {137, 37}},  // s = 1 - x, t = 1 - y
      {wide, 0, 270, 200, 300, false, {74, 31}},   // s = 1 - y, t = x
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", rotation " + std::to_string(c.rotation) + " at " +
                 std::to_string(c.x) + ", " + std::to_string(c.y));
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    set(s, "image", ki::data_ptr(c.image));
    set(s, "aspect mode", typed(kEnum, c.mode));
    set(s, "rotation", typed(kEnum, c.rotation));
    set(s, "border colour", lttest::colour(border.r, border.g, border.b));
    set(s, "softness", ki::data_float(0.0005f));  // point sampling in the full entry too
    prepare(s);
    for (KtNat32 entry : {kPreview, kFull}) {
      const KtColour got = sample(s, entry, c.x, c.y);
      if (c.border) {
        EXPECT_TRUE(same(got, border)) << entry << ": " << got.r << " " << got.g << " " << got.b;
      } else {
        EXPECT_EQ(texel_of(got), c.texel) << entry;
      }
    }
  }
}

TEST_F(ScaledImage, TheBrightnessScalesTheImageNotTheBorder) {
  make_view();
  KtShader *s = scaled(image_of(positional(16, 16)), 2);
  set(s, "image brightness", ki::data_float(2));
  set(s, "border colour", lttest::colour(0.1f, 0.2f, 0.3f));
  prepare(s);
  const KtColour inside = sample(s, kPreview, 320, 240);
  EXPECT_FLOAT_EQ(inside.r, 2 * 8 / 255.0f);
  EXPECT_FLOAT_EQ(inside.g, 2 * 8 / 255.0f);
  const KtColour outside = sample(s, kPreview, 6, 240);
  EXPECT_FLOAT_EQ(outside.r, 0.2f) << "the border is brightened as well: Cb is brightness x colour";
  EXPECT_FLOAT_EQ(outside.b, 0.6f);
}

/* ---- the area sampling ------------------------------------------------------------------------------ */

using lttest::EyeSample;
using lttest::g_seen;

TEST_F(ScaledImage, TheSoftnessWidensOrNarrowsTheFootprintOrPointSamples) {
  make_view();
  KtImage *square = image_of(positional(200, 200));
  const struct {
    KtFloat softness, factor;
  } cases[] = {{0.0005f, 0}, {0.0009f, 0}, {1, 1}, {1.00005f, 1}, {2, 0.5f}, {0.5f, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.softness);
    KtShader *s = scaled(square, 2);
    set(s, "softness", ki::data_float(c.softness));
    prepare(s);
    EXPECT_FLOAT_EQ(ufloat(s, uSoftness), c.factor);
    EyeSample eye;
    const KtColour area = sample(s, kFull, 256, 144);
    if (c.factor == 0) {
      EXPECT_EQ(g_seen.queries, 0) << "point sampling";
      EXPECT_TRUE(same(area, sample(s, kPreview, 256, 144)));
      continue;
    }
    ASSERT_EQ(g_seen.queries, 1) << "area sampling";
    EXPECT_FLOAT_EQ(g_seen.ds, ufloat(s, uDs) * c.factor);
    EXPECT_FLOAT_EQ(g_seen.dt, ufloat(s, uDt) * c.factor);
    EXPECT_NEAR(g_seen.s, (256.5 / 640 - 0.125) * (640.0 / 480), 1e-6);
    EXPECT_NEAR(g_seen.t, 144.5 / 480, 1e-6);
    // The shading point is the image's origin on the view window, facing along the
    // view-plane normal, at its distance from the eye.
    const KtFloat *origin = uniform(s, uOrigin).value.floats, *normal = uniform(s, uNormal).value.floats;
    EXPECT_EQ(g_seen.pw.x, origin[0]);
    EXPECT_EQ(g_seen.pw.z, origin[2]);
    EXPECT_EQ(g_seen.n.y, normal[1]);
    EXPECT_EQ(g_seen.ng.y, normal[1]);
    EXPECT_EQ(g_seen.modI, ufloat(s, uDistance));
    EXPECT_EQ(g_seen.dpds.x, uniform(s, uSDirection).value.floats[0]);
    EXPECT_EQ(g_seen.dpdt.z, uniform(s, uTDirection).value.floats[2]);
    EXPECT_FALSE(g_seen.record_storage) << "the evaluation points the globals at storage of its own";
  }
}

// Both entries leave every global of the record but Cb as it was, bit for bit, with
// the environment stack of an enclosing caller untouched, also when no memory can be
// had: a sample saves what it changes on the stack.
TEST_F(ScaledImage, ASampleLeavesTheGlobalsButCbAsTheyWere) {
  make_view();
  KtShader *s = scaled(image_of(positional(64, 64)), 2);
  ASSERT_EQ(KiShaderPushEnvironment(), 0u);  // the caller's saved copy
  KtVector dpds{0.1f, 0.2f, 0.3f}, normal{0, 0, 1};
  g->dPds = &dpds;  // derivatives and normal the record points outside itself
  g->N = &normal;
  g->s = 0.7f, g->t = 0.8f, g->ds = 0.01f, g->dt = 0.02f, g->xs = 3, g->ys = 4, g->modI = 12;
  g->Ng = KtVector{0, 1, 0};
  const KtVector dpds_before = dpds, normal_before = normal;
  for (bool starved : {false, true}) {
    for (KtNat32 entry : {kPreview, kFull}) {
      SCOPED_TRACE(std::string(starved ? "without memory, " : "") + (entry == kFull ? "full" : "preview"));
      EyeSample eye;
      lttest::at_pixel(g, 256, 288);
      alignas(KtShaderGlobals) unsigned char before[sizeof(KtShaderGlobals)];
      std::memcpy(before, g, sizeof before);
      if (starved) ki::fault::arm(ki::fault::Site::allocate, 1, true);
      EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
      ki::fault::disarm(ki::fault::Site::allocate);
      EXPECT_FALSE(same(g->Cb, KtColour{-1, -1, -1}));
      KtShaderGlobals expected;
      std::memcpy(&expected, before, sizeof expected);
      expected.Cb = g->Cb;
      EXPECT_EQ(std::memcmp(&expected, g, sizeof expected), 0);
      EXPECT_EQ(std::memcmp(&dpds, &dpds_before, sizeof dpds), 0);
      EXPECT_EQ(std::memcmp(&normal, &normal_before, sizeof normal), 0);
    }
  }
  g->dPds = &g->dPds_storage;
  g->N = &g->N_storage;
  EXPECT_EQ(KiShaderPopEnvironment(), 0u) << "the caller's copy is still there";
  EXPECT_EQ(KiShaderPopEnvironment(), KI_STATUS_BAD_ARG) << "and only that one";
}

/* ---- the texture ------------------------------------------------------------------------------------- */

class ScaledImageFiles : public ScaledImage {
 protected:
  // A TGA file of a positional picture.
  std::string file(const char *suffix, int width, int height) {
    auto f = std::make_unique<kitest::TempFile>(suffix);
    kitest::write_tga(f->path(), positional(width, height));
    files.push_back(std::move(f));
    return files.back()->path();
  }
};

TEST_F(ScaledImageFiles, ATextureIsMadeFromTheImageOrElseTheFile) {
  make_view();
  const std::string path = file("a.tga", 30, 20);
  KtImage *image = image_of(positional(50, 40));
  KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
  set(s, "file name", ki::data_string(path.c_str()));
  set(s, "image", ki::data_ptr(image));
  prepare(s);
  EXPECT_EQ(arg(s, aXResolution).value.int32, 50);
  EXPECT_EQ(arg(s, aYResolution).value.int32, 40);
  EXPECT_EQ(arg(s, aImagePtr).value.ptr, image);
  EXPECT_EQ(arg(s, aImageFile).value.string, nullptr) << "no file was read";
  EXPECT_EQ(uniform(s, uTexture).value.ptr, uniform(s, uOwned).value.ptr);
  EXPECT_EQ(texel_of(sample(s, kPreview, 320, 240)), (Texel{25, 20}));

  set(s, "image", ki::data_ptr(nullptr));
  prepare(s);
  EXPECT_EQ(arg(s, aXResolution).value.int32, 30);
  EXPECT_EQ(arg(s, aYResolution).value.int32, 20);
  EXPECT_EQ(arg(s, aImagePtr).value.ptr, nullptr);
  ASSERT_NE(arg(s, aImageFile).value.string, nullptr);
  EXPECT_STREQ(arg(s, aImageFile).value.string, path.c_str());
  EXPECT_EQ(texel_of(sample(s, kPreview, 320, 240)), (Texel{15, 10}));
  // What the rest of the system reads by name.
  KtInt32 w = 0, h = 0;
  KtBoolean found = 0;
  EXPECT_EQ(KiShaderGetWrappedResolution(s, &w, &h, &found), 0u);
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
}

// "keep texture" reuses the texture held rather than reading a new file.
TEST_F(ScaledImageFiles, AKeptTextureIsNotReloadedForANewFileName) {
  make_view();
  const std::string first = file("first.tga", 30, 20), second = file("second.tga", 12, 10);
  KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
  set(s, "file name", ki::data_string(first.c_str()));
  set(s, "keep texture", ki::data_bool(1));
  prepare(s);
  void *held = uniform(s, uOwned).value.ptr;
  ASSERT_NE(held, nullptr);
  set(s, "file name", ki::data_string(second.c_str()));
  prepare(s);
  EXPECT_EQ(uniform(s, uTexture).value.ptr, held);
  EXPECT_EQ(arg(s, aXResolution).value.int32, 30);
  EXPECT_STREQ(arg(s, aImageFile).value.string, first.c_str());
  set(s, "keep texture", ki::data_bool(0));
  prepare(s);
  EXPECT_EQ(arg(s, aXResolution).value.int32, 12);
  EXPECT_STREQ(arg(s, aImageFile).value.string, second.c_str());
  EXPECT_EQ(texel_of(sample(s, kPreview, 320, 240)), (Texel{6, 5}));
}

// Without a picture the samples inside the image are black and the outputs 0; the
// fitting takes the image as one texel by one.
TEST_F(ScaledImageFiles, NoPictureGivesBlackSamplesAndZeroOutputs) {
  make_view();
  const std::string missing = ::testing::TempDir() + "no_such_picture.tga";
  const std::string garbage = file("garbage.tga", 4, 4);
  kitest::write_bytes(garbage, kitest::Bytes(40, 0xAB));
  for (const std::string &name : {std::string(), missing, garbage}) {
    SCOPED_TRACE(name);
    lib.capture->clear();
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    set(s, "file name", ki::data_string(name.c_str()));
    set(s, "image brightness", ki::data_float(3));
    set(s, "aspect mode", typed(kEnum, 2));
    set(s, "border colour", lttest::colour(0, 1, 0));
    prepare(s);
    EXPECT_EQ(uniform(s, uTexture).value.ptr, nullptr);
    EXPECT_EQ(arg(s, aXResolution).value.int32, 0);
    EXPECT_EQ(arg(s, aYResolution).value.int32, 0);
    EXPECT_EQ(ufloat(s, uWidth), 1.0f);
    EXPECT_EQ(ufloat(s, uHeight), 1.0f);
    if (!name.empty()) {
      EXPECT_TRUE(lib.capture->has(516)) << "the file that could not be read is named";
    }
    for (KtNat32 entry : {kPreview, kFull}) {
      EXPECT_TRUE(same(sample(s, entry, 320, 240), KtColour{0, 0, 0})) << entry;
      EXPECT_TRUE(same(sample(s, entry, 32, 240), KtColour{0, 3, 0})) << entry;
    }
  }
}

// The output "shader image file" is each instance's own text: a copy of the instance
// has its own, destroying or resetting either leaves the other's readable (and the
// leak check finds none of them left over).
TEST_F(ScaledImageFiles, TheImageFileOutputIsEachInstancesOwn) {
  make_view();
  const std::string first = file("first.tga", 30, 20), second = file("second.tga", 12, 10);
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
  ASSERT_NE(a, nullptr);
  set(a, "file name", ki::data_string(first.c_str()));
  prepare(a);
  KtShader *b = KiShaderCopy(a);
  ASSERT_NE(b, nullptr);
  const char *mine = arg(a, aImageFile).value.string, *theirs = arg(b, aImageFile).value.string;
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(mine, theirs);
  EXPECT_STREQ(theirs, first.c_str());
  EXPECT_NE(arg(a, aImageFile).value.string, arg(a, 5).value.string) << "not the file name argument itself";
  set(a, "file name", ki::data_string(second.c_str()));
  prepare(a);
  EXPECT_STREQ(arg(a, aImageFile).value.string, second.c_str());
  EXPECT_STREQ(arg(b, aImageFile).value.string, first.c_str());
  EXPECT_EQ(KiShaderDestroy(a), 0u);
  EXPECT_STREQ(arg(b, aImageFile).value.string, first.c_str());
  prepare(b);
  EXPECT_STREQ(arg(b, aImageFile).value.string, first.c_str());
  EXPECT_EQ(texel_of(sample(b, kPreview, 320, 240)), (Texel{15, 10}));
  EXPECT_EQ(KiShaderDestroy(b), 0u);
}

/* ---- arguments of earlier versions ------------------------------------------------------------------ */

class ScaledImageVersions : public ScaledImage {
 protected:
  // An instance whose arguments are set under the prototype version `version`, as an
  // archive of that version restores it: made, set and reset while the prototype
  // stands at that version (the reset brings the arguments up to date through the
  // adaptors), then read at the latest version.
  KtShader *stored_at(KtNat32 version, const std::vector<std::pair<const char *, _data>> &values) {
    _data ui = typed(kEnum, version);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &ui), 0u);
    KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    for (const auto &[name, value] : values) set(s, name, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    ui = typed(kEnum, KI_SHADER_UI_VERSION_DEFAULT);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &ui), 0u);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static KtNat32 enumeration(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v.value.enumeration;
  }
};

TEST_F(ScaledImageVersions, TheEarliestRotationInDegreesBecomesItsQuarterTurn) {
  const struct {
    KtFloat degrees;
    KtNat32 quarter;
  } cases[] = {{270, 270}, {45, 0}, {90, 90}, {180, 180}, {0, 0}, {90.7f, 90}, {269.9f, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.degrees);
    KtShader *s = stored_at(KI_VERSION_RAVD56, {{"rotation", ki::data_float(c.degrees)}});
    EXPECT_EQ(enumeration(s, "rotation"), c.quarter);
  }
}

TEST_F(ScaledImageVersions, TheEarliestKeepAspectBecomesTheAnchoredCover) {
  EXPECT_EQ(enumeration(stored_at(KI_VERSION_RAVD56, {{"keep aspect", ki::data_bool(1)}}), "aspect mode"), 1u);
  EXPECT_EQ(enumeration(stored_at(KI_VERSION_RAVD56, {{"keep aspect", ki::data_bool(0)}}), "aspect mode"), 0u);
  EXPECT_EQ(enumeration(stored_at(KI_VERSION_RAVD60, {{"keep aspect", ki::data_bool(1)}}), "aspect mode"), 1u);
}

// An instance stored when "aspect mode" had four values keeps the mode it had: the
// adaptor of that version does not put it back to 0 for want of "keep aspect".
TEST_F(ScaledImageVersions, AStoredAspectModeOfTheFourModeVersionIsKept) {
  KtShader *s = stored_at(KI_VERSION_RAVD72, {{"aspect mode", typed(kEnum, 2)}, {"rotation", typed(kEnum, 90)}});
  EXPECT_EQ(enumeration(s, "aspect mode"), 2u);
  EXPECT_EQ(enumeration(s, "rotation"), 90u);
}

}  // namespace

/* ---- against ImageMagick ------------------------------------------------------------------------------ */

// ImageMagick's picture of a command (its output as a portable pixmap).
bool magick(const std::string &arguments, kitest::Picture *picture) {
  kitest::TempFile out("magick.ppm");
  const kitest::RunResult r = kitest::run("convert " + arguments + " ppm:" + out.path() + " 2>&1");
  return r.status == 0 && kitest::read_ppm(out.path(), picture);
}

// For every pixel of `a`, the colour of `b` nearest to it within one pixel: the
// largest such difference over the picture (a channel's bytes), both ways round.
int within_one_pixel(const kitest::Picture &a, const kitest::Picture &b) {
  int worst = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const kitest::Picture &p = pass ? b : a, &q = pass ? a : b;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        int best = 256;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int qx = x + dx, qy = y + dy;
            if (qx < 0 || qy < 0 || qx >= q.width || qy >= q.height) continue;
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int{p.row(y)[3 * x + c]} - int{q.row(qy)[3 * qx + c]}));
            best = std::min(best, d);
          }
        worst = std::max(worst, best);
      }
  }
  return worst;
}

// The picture the background gives a w x h view, a point sample at each pixel.
kitest::Picture shown(ScaledImage &test, KtShader *s, int w, int h) {
  kitest::Picture p;
  p.width = w, p.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const KtColour c = test.sample_at(s, x, y);
      for (KtFloat v : {c.r, c.g, c.b}) p.rgb.push_back(static_cast<unsigned char>(std::lround(v * 255)));
    }
  return p;
}

// ImageMagick filters where the background point samples: a colour may differ as
// much as neighbouring texels of the rose do, but little on the whole. With its point
// filter it samples texels as the background does.
constexpr int kFilteredTolerance = 64, kPointTolerance = 1;
constexpr double kFilteredMean = 8;

// Stretching, fitting inside a white border and covering agree with ImageMagick's
// resizes of its built-in "rose:" picture within one pixel: the same image, the same
// border, in the same place.
TEST_F(ScaledImage, TheFittingsAgreeWithImageMagicksResizes) {
  KITEST_NEED_TOOL("convert");
  kitest::Picture rose;
  ASSERT_TRUE(magick("rose:", &rose));
  ASSERT_EQ(rose.width, 70);
  ASSERT_EQ(rose.height, 46);
  constexpr int w = 140, h = 70;
  make_view(w, h);
  KtImage *image = image_of(rose);
  const struct {
    KtNat32 mode;
    const char *resize;
  } cases[] = {{0, "-resize 140x70!"},
               {2, "-resize 140x70 -gravity center -extent 140x70"},
               {4, "-resize 140x70^ -gravity center -extent 140x70"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.resize);
    kitest::Picture expected;
    ASSERT_TRUE(magick(std::string("rose: ") + c.resize, &expected));
    ASSERT_EQ(expected.width, w);
    ASSERT_EQ(expected.height, h);
    KtShader *s = scaled(image, c.mode);
    set(s, "border colour", lttest::colour(1, 1, 1));  // ImageMagick's background
    prepare(s);
    const kitest::Picture ours = shown(*this, s, w, h);
    EXPECT_LE(within_one_pixel(ours, expected), kFilteredTolerance);
    EXPECT_LE(kitest::difference(ours, expected).mean, kFilteredMean);
    // With ImageMagick's point filter the same geometry gives the same texels.
    kitest::Picture nearest;
    ASSERT_TRUE(magick(std::string("rose: -filter point ") + c.resize, &nearest));
    EXPECT_LE(within_one_pixel(ours, nearest), kPointTolerance);
    // The border columns of the fitting inside are white in both, and only they.
    if (c.mode == 2) {
      for (int x : {0, 15, 124, 139}) EXPECT_EQ(ours.row(h / 2)[3 * x], 255) << x;
    }
  }
}
