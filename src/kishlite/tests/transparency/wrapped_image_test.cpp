// "wrapped image" and "wrapped mask": the texel under the sample as a coloured
// transparency or a coverage, the picture repeated by its extents; the softness of
// the area sample, the source taken (an image before a file), the outputs and their
// clearing, a zero height, and the real-time texts.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ki_glsl_check.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::positional;
using lttest::set;
using lttest::Texel;
using lttest::texel_of;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uTexture = 0, uFootprint = 1, uSpace = 2, uParams = 3, uDescription = 4 };
enum : KtNat32 { aHeight = 5, aXResolution = 7, aYResolution = 8, aImagePtr = 9, aImageFile = 10 };
constexpr int kWidth = 20, kHeight = 10;

class WrappedImage : public lttest::Lite {
 protected:
  KtShader *tiled(const char *name, KtImage *image, const char *file = nullptr) {
    return with_picture(KI_SHADER_CLASS_TRANSPARENCY, name, image, file);
  }
  // An 8-bit image whose texel (x, y) holds 10 x + y.
  KtImage *grey_image() {
    KtImage *image = KiImageCreate();
    EXPECT_NE(image, nullptr);
    image->width = kWidth;
    image->height = kHeight;
    image->depth = 8;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        static_cast<unsigned char *>(image->data)[static_cast<size_t>(y) * image->row_offset + x] =
            static_cast<unsigned char>(10 * x + y);
    images.push_back(image);
    return image;
  }
  void place(KtFloat s, KtFloat t, KtFloat ds = 0.05f, KtFloat dt = 0.05f) {
    g->s = s, g->t = t, g->ds = ds, g->dt = dt;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    g->To = KtColour{-1, -1, -1};
    g->alpha = -1;
  }
  void run(KtShader *s, KtNat32 entry) { EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u); }
  static KtHPoint params(KtShader *s) { return data_of(s)->uniforms[uParams].value.hpoint; }
};

// One copy of the picture covers W x H = (aspect x width / height x scale) x (scale x
// height) texture units and repeats: the image shader gives the texel's colour as
// the transparency, the mask the texel's first channel as the coverage, or the single
// channel of an 8-bit image.
TEST_F(WrappedImage, TheTexelUnderTheSampleIsTheTransparencyOrTheCoverage) {
  KtImage *colour = image_of(positional(kWidth, kHeight));
  const std::string path = tga_file(positional(kWidth, kHeight));
  KtImage *grey = grey_image();
  const struct {
    const char *name;
    KtImage *image;
    const char *file;
    bool grey;
    float program_channel;  // Params.z: 0 the alpha of a grey texture (or no mask), 1 the red
  } cases[] = {{"wrapped image", colour, nullptr, false, 0},
               {"wrapped image", nullptr, path.c_str(), false, 0},
               {"wrapped mask", colour, nullptr, false, 1},
               {"wrapped mask", nullptr, path.c_str(), false, 1},
               {"wrapped mask", grey, nullptr, true, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.file ? " from a file" : c.grey ? " of a grey image" : " of an image"));
    KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, c.name);
    if (c.image) set(s, "image", ki::data_ptr(c.image));
    if (c.file) set(s, "file name", ki::data_string(c.file));
    set(s, "aspect ratio", ki::data_float(2));
    set(s, "width", ki::data_float(1.5f));
    set(s, "height", ki::data_float(0.5f));
    set(s, "scale", ki::data_float(2));
    ASSERT_EQ(KiShaderReset(s), 0u);
    // H = 2 x 0.5 = 1, W = 2 x 1.5 / 0.5 x 1 = 6.
    EXPECT_FLOAT_EQ(params(s).x, 1.0f);
    EXPECT_FLOAT_EQ(params(s).y, 1.0f / 6);
    EXPECT_EQ(params(s).z, c.program_channel);
    EXPECT_EQ(data_of(s)->args[aXResolution].value.int32, kWidth);
    EXPECT_EQ(data_of(s)->args[aYResolution].value.int32, kHeight);
    auto *info = static_cast<KtTextureInfo *>(data_of(s)->uniforms[uDescription].value.ptr);
    ASSERT_NE(info, nullptr);
    _data held = ki::data_none(), channel = ki::data_none();
    ASSERT_EQ(KiTextureInfoGet(info, 0, &held), 0u);
    EXPECT_EQ(held.value.ptr, data_of(s)->uniforms[uTexture].value.ptr);
    if (std::string(c.name) == "wrapped mask") {
      ASSERT_EQ(KiTextureInfoGet(info, 4, &channel), 0u);
      EXPECT_EQ(channel.value.enumeration, c.grey ? 3u : 0u);
    }
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{7, 3}, std::pair{19, 9}})
      for (int repeat : {0, 1, -2}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " repeat " + std::to_string(repeat));
        for (KtNat32 entry : {kPreview, kFull}) {
          place(6 * ((x + 0.5f) / kWidth + repeat), (y + 0.5f) / kHeight - repeat);
          run(s, entry);
          if (std::string(c.name) == "wrapped image") {
            EXPECT_EQ(texel_of(g->To), (Texel{x, y})) << entry;
            EXPECT_EQ(g->alpha, -1) << "the image shader leaves the coverage";
          } else {
            EXPECT_NEAR(g->alpha, (c.grey ? 10 * x + y : x) / 255.0f, 1e-6) << entry;
            EXPECT_EQ(g->To.r, -1) << "the mask leaves the transparency";
          }
        }
      }
  }
}

// The full entry's footprint is the one the texture space delivers, scaled by the
// softness factor: as it is within 0.0001 of 1, halved for 2; below 0.001 a point
// sample, which asks for no footprint.
TEST_F(WrappedImage, TheSoftnessScalesTheFootprintOfTheAreaSample) {
  KtImage *colour = image_of(positional(kWidth, kHeight));
  const struct {
    float softness, factor;
  } cases[] = {{1.0f, 1.0f}, {1.00009f, 1.0f}, {2.0f, 0.5f}, {0.25f, 4.0f}, {0.0005f, 0.0f}};
  for (const char *name : {"wrapped image", "wrapped mask"})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.softness));
      KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, name);
      set(s, "image", ki::data_ptr(colour));
      set(s, "softness", ki::data_float(c.softness));
      set(s, "scale", ki::data_float(2));
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_EQ(data_of(s)->uniforms[uFootprint].value.flt, c.factor);
      KtFloat s1 = 0.4f, t1 = 0.3f, ds1 = 0.1f, dt1 = 0.08f;
      KtVector u1{1, 0, 0}, v1{0, 1, 0};
      ASSERT_EQ(KiTextureSpace2DTransform(static_cast<KtTextureSpace2D *>(data_of(s)->uniforms[uSpace].value.ptr),
                                          &s1, &t1, nullptr, &ds1, &dt1, &u1, &v1),
                0u);
      ASSERT_FLOAT_EQ(s1, 0.2f);
      const lttest::EyeSample eye;
      place(0.4f, 0.3f, 0.1f, 0.08f);
      const KtVector u0 = *g->dPds;
      run(s, kFull);
      EXPECT_EQ(g->s, 0.4f);
      EXPECT_EQ(g->ds, 0.1f);
      EXPECT_EQ(std::memcmp(g->dPds, &u0, sizeof u0), 0) << "the sample is put back";
      if (c.factor == 0) {
        EXPECT_EQ(lttest::g_seen.queries, 0);
        continue;
      }
      ASSERT_EQ(lttest::g_seen.queries, 1);
      EXPECT_FLOAT_EQ(lttest::g_seen.s, s1);
      EXPECT_FLOAT_EQ(lttest::g_seen.ds, ds1 * c.factor);
      EXPECT_FLOAT_EQ(lttest::g_seen.dt, dt1 * c.factor);
    }
}

// An image wins over a file name, which is then not read; "shader image file" is a
// copy of a file name read. Clearing both clears the outputs and the resolutions at
// the next reset, and samples without a picture are zero.
TEST_F(WrappedImage, TheImageComesBeforeTheFileAndClearingBothClearsTheOutputs) {
  KtImage *colour = image_of(positional(kWidth, kHeight));
  const std::string path = tga_file(positional(8, 4));
  for (const char *name : {"wrapped image", "wrapped mask"}) {
    SCOPED_TRACE(name);
    KtShader *s = tiled(name, colour, path.c_str());
    EXPECT_EQ(data_of(s)->args[aImagePtr].value.ptr, colour);
    EXPECT_EQ(data_of(s)->args[aImageFile].value.string, nullptr);
    EXPECT_EQ(data_of(s)->args[aXResolution].value.int32, kWidth);
    KtInt32 w = 0, h = 0;
    KtBoolean found = 0;
    EXPECT_EQ(KiShaderGetWrappedResolution(s, &w, &h, &found), 0u);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);

    set(s, "image", ki::data_ptr(nullptr));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(data_of(s)->args[aImagePtr].value.ptr, nullptr);
    ASSERT_NE(data_of(s)->args[aImageFile].value.string, nullptr);
    EXPECT_STREQ(data_of(s)->args[aImageFile].value.string, path.c_str());
    EXPECT_EQ(data_of(s)->args[aXResolution].value.int32, 8);
    EXPECT_EQ(data_of(s)->args[aYResolution].value.int32, 4);

    set(s, "file name", ki::data_string(""));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(data_of(s)->uniforms[uTexture].value.ptr, nullptr);
    EXPECT_EQ(data_of(s)->args[aImagePtr].value.ptr, nullptr);
    EXPECT_EQ(data_of(s)->args[aImageFile].value.string, nullptr);
    EXPECT_EQ(data_of(s)->args[aXResolution].value.int32, 0);
    EXPECT_EQ(data_of(s)->args[aYResolution].value.int32, 0);
    for (KtNat32 entry : {kPreview, kFull}) {
      place(0.3f, 0.6f);
      run(s, entry);
      if (std::string(name) == "wrapped image") {
        EXPECT_EQ(g->To.r, 0.0f);
        EXPECT_EQ(g->To.g, 0.0f);
        EXPECT_EQ(g->To.b, 0.0f);
      } else {
        EXPECT_EQ(g->alpha, 0.0f);
      }
    }
  }
}

// A height not above 1e-6 counts as 1e-6 in the division: with height 0 and aspect
// ratio, width and scale 1, H = 0 and W = 1e6 x 0 = 0, so both reciprocals are
// infinite (a division by 0 itself would have made W, and 1 / W, not a number).
TEST_F(WrappedImage, AZeroHeightDividesByTheSmallestHeight) {
  KtShader *s = tiled("wrapped image", image_of(positional(kWidth, kHeight)));
  data_of(s)->args[aHeight].value.flt = 0;  // below the Range, as stored data may hold it
  set(s, "softness", ki::data_float(0.5f));   // a change, so that the reset runs the uniforms
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_TRUE(std::isinf(params(s).x));
  EXPECT_TRUE(std::isinf(params(s).y)) << params(s).y;
  // The singular space moves nothing: the sample is still shaded and left as it was.
  place(0.3f, 0.6f);
  run(s, kPreview);
  EXPECT_EQ(g->s, 0.3f);
}

// "shader image file" is each instance's own copy: a copy of the instance holds its
// own, and resetting or destroying either leaves the other's readable.
TEST_F(WrappedImage, TheImageFileOutputIsEachInstancesOwn) {
  const std::string first = tga_file(positional(8, 4)), second = tga_file(positional(6, 3));
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  ASSERT_NE(a, nullptr);
  set(a, "file name", ki::data_string(first.c_str()));
  ASSERT_EQ(KiShaderReset(a), 0u);
  KtShader *b = KiShaderCopy(a);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(data_of(b)->args[aImageFile].value.string, data_of(a)->args[aImageFile].value.string);
  set(a, "file name", ki::data_string(second.c_str()));
  ASSERT_EQ(KiShaderReset(a), 0u);
  EXPECT_EQ(KiShaderDestroy(a), 0u);
  ASSERT_NE(data_of(b)->args[aImageFile].value.string, nullptr);
  EXPECT_STREQ(data_of(b)->args[aImageFile].value.string, first.c_str());
  ASSERT_EQ(KiShaderReset(b), 0u);
  EXPECT_EQ(KiShaderDestroy(b), 0u);
}

TEST_F(WrappedImage, TheGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string declarations =
      "uniform vec4 Params;\nuniform sampler2D Filter;\nuniform sampler2D TextureMap;\nvarying vec2 TexCoords;\n";
  for (const char *name : {"wrapped image", "wrapped mask"}) {
    SCOPED_TRACE(name);
    KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, name);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 To = vec3(0.0);\nfloat Alpha = 1.0;\n", glsl,
                                  "gl_FragColor = vec4(To, Alpha);\n"),
              "");
  }
}

}  // namespace
