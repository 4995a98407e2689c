// "wrapped bump map": the normal tilted by the gradients of a picture's bump map at
// the sample's texture coordinates, the picture laid over s and t by its extents and
// repeated; the strength, the softness of the area sample, the source it takes (an
// image before a file), its outputs, a file that cannot be read, and a sample's
// coordinates left exactly as they were.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ki_bump.h"
#include "ki_glsl_check.h"
#include "ki_texture.h"
#include "kimemman.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uBump = 0, uStrength = 1, uFootprint = 2, uSpace = 3, uParams = 4, uDescription = 5 };
enum : KtNat32 { aImagePtr = 8, aImageFile = 9 };
constexpr int kWidth = 16, kHeight = 8;

// Columns of irregular grey levels, every row alike: the map's s gradient changes
// from texel to texel (so that the footprint's size shows), its t gradient is level.
kitest::Picture columns() {
  kitest::Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const auto level = static_cast<unsigned char>((x * 7 % 16) * 13);
      unsigned char *q = p.rgb.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      q[0] = q[1] = q[2] = level;
    }
  return p;
}

KtVector normalised(const KtVector &v) {
  const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
  return KtVector{static_cast<KtFloat>(v.x / l), static_cast<KtFloat>(v.y / l), static_cast<KtFloat>(v.z / l)};
}
bool same(const KtVector &a, const KtVector &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class WrappedBumpMap : public lttest::Lite {
 protected:
  void SetUp() override {
    Lite::SetUp();
    picture = image_of(columns());
  }
  KtShader *bumps(KtImage *image = nullptr, const char *file = nullptr) {
    return with_picture(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map", image, file);
  }
  // A sample at (s, t) on a surface facing +z with unit derivatives along x and y.
  void place(KtFloat s, KtFloat t, KtFloat ds = 0.05f, KtFloat dt = 0.05f) {
    g->s = s, g->t = t, g->ds = ds, g->dt = dt;
    *g->dPds = KtVector{1, 0, 0};
    *g->dPdt = KtVector{0, 1, 0};
    *g->N = KtVector{0, 0, 1};
    g->Ng = KtVector{0, 0, 1};
  }
  KtVector normal_after(KtShader *s, KtNat32 entry) {
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return *g->N;
  }
  // The stored gradient bytes (s, t) of the map at a texel.
  std::pair<int, int> gradient(KtShader *s, int x, int y) {
    KtImage *map = KiBumpGetSourceImage(static_cast<KtTexture *>(data_of(s)->uniforms[uBump].value.ptr));
    EXPECT_NE(map, nullptr);
    if (!map) return {128, 128};
    images.push_back(map);
    const int channels = static_cast<int>(map->depth / 8);
    const auto *q = static_cast<const unsigned char *>(map->data) + static_cast<size_t>(y) * map->row_offset +
                    static_cast<size_t>(x) * channels;
    return {q[0], channels > 1 ? q[1] : 128};
  }

  KtImage *picture = nullptr;
};

// With the defaults one copy of the picture covers a texture unit: the texel under
// (s, t) tilts N by 0.2 x (b - 128) along each derivative, from an image or a file
// alike; amplitude 0 only renormalises N, a negative one tilts it the other way.
TEST_F(WrappedBumpMap, TheTexelUnderTheSampleTiltsTheNormalByItsGradient) {
  const std::string path = tga_file(columns());
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "image");
    KtShader *s = from_file ? bumps(nullptr, path.c_str()) : bumps(picture);
    ASSERT_NE(data_of(s)->uniforms[uBump].value.ptr, nullptr);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uStrength].value.flt, 25.5f);
    for (int x : {0, 3, 9, 15}) {
      const int y = 5;
      const auto [bs, bt] = gradient(s, x, y);
      ASSERT_NE(bs, 128) << "a picture whose gradient shows";
      const KtFloat u = (x + 0.5f) / kWidth, v = (y + 0.5f) / kHeight;
      const KtVector want = normalised(KtVector{-0.2f * (bs - 128), -0.2f * (bt - 128), 1});
      for (const KtFloat repeat : {0.0f, 2.0f, -1.0f}) {  // the picture repeats every unit
        place(u + repeat, v - repeat);
        const KtVector n = normal_after(s, kPreview);
        EXPECT_NEAR(n.x, want.x, 1e-5) << x << " " << repeat;
        EXPECT_NEAR(n.y, want.y, 1e-5) << x << " " << repeat;
        EXPECT_NEAR(n.z, want.z, 1e-5) << x << " " << repeat;
      }
    }
  }
  const struct {
    float amplitude, sign;
  } strengths[] = {{0.0f, 0.0f}, {-0.1f, -1.0f}, {0.05f, 0.5f}};
  for (const auto &c : strengths) {
    SCOPED_TRACE(c.amplitude);
    KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    set(s, "image", ki::data_ptr(picture));
    set(s, "amplitude", ki::data_float(c.amplitude));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uStrength].value.flt, 255 * c.amplitude);
    const auto [bs, bt] = gradient(s, 3, 2);
    place((3 + 0.5f) / kWidth, (2 + 0.5f) / kHeight);
    *g->N = KtVector{0, 0, 4};
    const KtVector n = normal_after(s, kPreview);
    const KtVector want = normalised(KtVector{-0.2f * c.sign * (bs - 128), -0.2f * c.sign * (bt - 128), 4});
    EXPECT_NEAR(n.x, want.x, 1e-5);
    EXPECT_NEAR(n.z, want.z, 1e-5);
    if (c.amplitude == 0) {
      EXPECT_TRUE(same(n, KtVector{0, 0, 1})) << "only renormalised";
    }
  }
}

// The full entry's sample is the bump service's over the footprint the texture
// space delivers, scaled by the softness factor: as delivered within 0.0001 of 1,
// halved for 2, doubled for 0.5; below 0.001 a point sample, which asks no footprint.
TEST_F(WrappedBumpMap, TheSoftnessScalesTheFootprintOfTheAreaSample) {
  const struct {
    float softness, factor;
  } cases[] = {{1.0f, 1.0f}, {1.00009f, 1.0f}, {0.99991f, 1.0f}, {2.0f, 0.5f}, {0.5f, 2.0f},
               {0.0005f, 0.0f}, {0.0f, 0.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.softness);
    KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    set(s, "image", ki::data_ptr(picture));
    set(s, "softness", ki::data_float(c.softness));
    set(s, "width", ki::data_float(2));  // one copy over two units of s
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(data_of(s)->uniforms[uFootprint].value.flt, c.factor);
    EXPECT_EQ(data_of(s)->uniforms[uParams].value.hpoint.w, c.softness);
    // What the instance's texture space delivers for the sample.
    KtFloat s1 = 0.4f, t1 = 0.3f, ds1 = 0.1f, dt1 = 0.08f;
    KtVector u1{1, 0, 0}, v1{0, 1, 0};
    ASSERT_EQ(KiTextureSpace2DTransform(static_cast<KtTextureSpace2D *>(data_of(s)->uniforms[uSpace].value.ptr), &s1,
                                        &t1, nullptr, &ds1, &dt1, &u1, &v1),
              0u);
    ASSERT_FLOAT_EQ(s1, 0.2f);
    const lttest::EyeSample eye;
    place(0.4f, 0.3f, 0.1f, 0.08f);
    normal_after(s, kFull);
    if (c.factor == 0) {
      EXPECT_EQ(lttest::g_seen.queries, 0) << "a point sample";
      continue;
    }
    ASSERT_EQ(lttest::g_seen.queries, 1) << "an area sample";
    EXPECT_FLOAT_EQ(lttest::g_seen.s, s1);
    EXPECT_FLOAT_EQ(lttest::g_seen.ds, ds1 * c.factor);
    EXPECT_FLOAT_EQ(lttest::g_seen.dt, dt1 * c.factor);
  }
}

// A picture of float colours, as the host hands its textures over, makes the same
// bump map as the picture in bytes, and stays a picture itself.
TEST_F(WrappedBumpMap, AFloatPictureMakesTheBumpMapOfItsBytes) {
  KtImage *floats = KiHDRIImageCreate();
  ASSERT_NE(floats, nullptr);
  images.push_back(floats);
  floats->width = kWidth;
  floats->height = kHeight;
  ASSERT_EQ(KiImageAllocateData(floats), 0u);
  const kitest::Picture p = columns();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const float v = p.rgb[(static_cast<size_t>(y) * kWidth + x) * 3] / 255.0f;
      const KtColour c{v, v, v};
      ASSERT_EQ(KiImageSetPixelRGBFloat(floats, x, y, &c), 0u);
    }
  KtShader *from_floats = bumps(floats), *from_bytes = bumps(picture);
  ASSERT_NE(data_of(from_floats)->uniforms[uBump].value.ptr, nullptr);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(gradient(from_floats, x, 3), gradient(from_bytes, x, 3)) << x;
  KtColour kept{0, 0, 0};
  ASSERT_EQ(KiImageGetPixelRGBFloat(floats, 1, 0, &kept), 0u);
  EXPECT_FLOAT_EQ(kept.r, p.rgb[3] / 255.0f) << "the caller's picture is not overwritten";
}

// So does a picture in bytes that stand for their texel table's floats (as the host
// keeps its textures): the map is made of the floats, not of the bytes, and the
// picture keeps its bytes.
TEST_F(WrappedBumpMap, APictureReadThroughItsTexelTableMakesTheBumpMapOfItsFloats) {
  kitest::Picture p = columns();
  for (unsigned char &b : p.rgb) b = static_cast<unsigned char>(255 - b);  // the table turns them back
  KtImage *tabled = image_of(p);
  auto *table = static_cast<KtFloat *>(KiAllocate(KI_TEXTURE_TEXEL_TABLE_SIZE * sizeof(KtFloat)));
  ASSERT_NE(table, nullptr);
  for (KtNat32 b = 0; b < KI_TEXTURE_TEXEL_TABLE_SIZE; ++b) table[b] = static_cast<KtFloat>(255 - b) / 255.0f;
  _data v = ki::data_none();
  v.type = KI_TYPE_FLOAT_ARRAY;
  v.value.array = KtDataArray{KI_TEXTURE_TEXEL_TABLE_SIZE, table};
  ASSERT_EQ(KiImageSetAttribute(tabled, KI_TEXTURE_TEXEL_TABLE, &v), 0u);
  KtShader *from_table = bumps(tabled), *from_bytes = bumps(picture);
  ASSERT_NE(data_of(from_table)->uniforms[uBump].value.ptr, nullptr);
  for (int x = 0; x < kWidth; ++x) EXPECT_EQ(gradient(from_table, x, 3), gradient(from_bytes, x, 3)) << x;
  EXPECT_EQ(std::memcmp(tabled->data, p.rgb.data(), p.rgb.size()), 0) << "the caller's picture is not overwritten";
}

// "aspect ratio" 2 stretches one copy over two units of s; the extents reach the
// programs as reciprocals. Either entry moves the sample into the picture and puts
// s, t, ds, dt, dPds and dPdt back bit for bit.
TEST_F(WrappedBumpMap, TheAspectRatioStretchesTheRepeatAndTheSampleIsLeftAsItWas) {
  KtShader *s = make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
  set(s, "image", ki::data_ptr(picture));
  set(s, "aspect ratio", ki::data_float(2));
  set(s, "scale", ki::data_float(1.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtHPoint p = data_of(s)->uniforms[uParams].value.hpoint;
  EXPECT_FLOAT_EQ(p.x, 1 / 1.5f);
  EXPECT_FLOAT_EQ(p.y, 25.5f);
  EXPECT_FLOAT_EQ(p.z, 1 / 3.0f);
  EXPECT_FLOAT_EQ(p.w, 1);
  // Texel 2 of a row lies at s = 2.5 / 16 of the repeat, 3 units of s long.
  const auto [bs, bt] = gradient(s, 2, 0);
  const KtVector want = normalised(KtVector{-0.2f * (bs - 128), -0.2f * (bt - 128), 1});
  for (const KtFloat u : {3 * 2.5f / kWidth, 3 * 2.5f / kWidth + 3}) {
    place(u, 0.7f);
    const KtVector n = normal_after(s, kPreview);
    EXPECT_NEAR(n.x, want.x, 1e-5) << u;
  }
  place(2.5f / kWidth, 0.7f);
  EXPECT_GT(std::fabs(normal_after(s, kPreview).x - want.x), 1e-3) << "one unit of s is a third of the repeat";

  for (KtNat32 entry : {kPreview, kFull}) {
    SCOPED_TRACE(entry);
    place(0.37f, 1.9f, 0.013f, 0.021f);
    *g->dPds = KtVector{0.3f, 0.1f, 0.7f};
    *g->dPdt = KtVector{-0.2f, 0.9f, 0.05f};
    const KtFloat s0 = g->s, t0 = g->t, ds0 = g->ds, dt0 = g->dt;
    const KtVector u0 = *g->dPds, v0 = *g->dPdt;
    KtVector *const dPds = g->dPds, *const dPdt = g->dPdt;
    ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_FALSE(same(*g->N, KtVector{0, 0, 1})) << "the normal was tilted";
    EXPECT_EQ(std::memcmp(&g->s, &s0, sizeof s0), 0);
    EXPECT_EQ(std::memcmp(&g->t, &t0, sizeof t0), 0);
    EXPECT_EQ(std::memcmp(&g->ds, &ds0, sizeof ds0), 0);
    EXPECT_EQ(std::memcmp(&g->dt, &dt0, sizeof dt0), 0);
    EXPECT_EQ(g->dPds, dPds);
    EXPECT_EQ(g->dPdt, dPdt);
    EXPECT_TRUE(same(*g->dPds, u0));
    EXPECT_TRUE(same(*g->dPdt, v0));
  }
}

// An image wins over a file name (the file is not even read); "shader image file"
// is the instance's own copy of a file name read; with neither source, or a file
// that cannot be read, N stays as it is.
TEST_F(WrappedBumpMap, TheSourceIsTheImageBeforeTheFileAndNoneLeavesTheNormal) {
  const std::string path = tga_file(columns());
  const std::string missing = ::testing::TempDir() + "no_such_bumps.tga";
  lib.capture->clear();
  KtShader *both = bumps(picture, missing.c_str());
  EXPECT_NE(data_of(both)->uniforms[uBump].value.ptr, nullptr);
  EXPECT_EQ(data_of(both)->args[aImagePtr].value.ptr, picture);
  EXPECT_EQ(data_of(both)->args[aImageFile].value.string, nullptr);
  EXPECT_FALSE(lib.capture->has(KI_DIAG_BUMP_NOT_FOUND)) << "the file was not looked for";

  KtShader *from_file = bumps(nullptr, path.c_str());
  EXPECT_EQ(data_of(from_file)->args[aImagePtr].value.ptr, nullptr);
  ASSERT_NE(data_of(from_file)->args[aImageFile].value.string, nullptr);
  EXPECT_STREQ(data_of(from_file)->args[aImageFile].value.string, path.c_str());
  // Taking the image away and the file name falls back to no source at the next reset.
  set(both, "image", ki::data_ptr(nullptr));
  set(both, "file name", ki::data_string(""));
  ASSERT_EQ(KiShaderReset(both), 0u);

  KtShader *none = bumps();
  for (KtShader *s : {none, both, bumps(nullptr, missing.c_str())}) {
    EXPECT_EQ(data_of(s)->uniforms[uBump].value.ptr, nullptr);
    EXPECT_EQ(data_of(s)->args[aImagePtr].value.ptr, nullptr);
    for (KtNat32 entry : {kPreview, kFull}) {
      place(0.3f, 0.6f);
      *g->N = KtVector{0, 0, 3};
      EXPECT_TRUE(same(normal_after(s, entry), KtVector{0, 0, 3})) << entry;
    }
  }
  EXPECT_EQ(data_of(none)->args[aImageFile].value.string, nullptr);
  EXPECT_TRUE(lib.capture->has(KI_DIAG_BUMP_NOT_FOUND)) << "the unreadable file is reported";
}

// The file name copy is each instance's own: a copy of the instance holds its own,
// resetting or destroying either leaves the other's readable (the leak check finds
// none left over, with or without a picture).
TEST_F(WrappedBumpMap, TheImageFileOutputIsEachInstancesOwn) {
  const std::string first = tga_file(columns()), second = tga_file(columns());
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
  ASSERT_NE(a, nullptr);
  set(a, "file name", ki::data_string(first.c_str()));
  ASSERT_EQ(KiShaderReset(a), 0u);
  KtShader *b = KiShaderCopy(a);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(data_of(b)->args[aImageFile].value.string, nullptr);
  EXPECT_NE(data_of(b)->args[aImageFile].value.string, data_of(a)->args[aImageFile].value.string);
  set(a, "file name", ki::data_string(second.c_str()));
  ASSERT_EQ(KiShaderReset(a), 0u);
  EXPECT_STREQ(data_of(a)->args[aImageFile].value.string, second.c_str());
  EXPECT_EQ(KiShaderDestroy(a), 0u);
  EXPECT_STREQ(data_of(b)->args[aImageFile].value.string, first.c_str());
  ASSERT_EQ(KiShaderReset(b), 0u);
  set(b, "image", ki::data_ptr(picture));
  ASSERT_EQ(KiShaderReset(b), 0u);
  EXPECT_EQ(data_of(b)->args[aImageFile].value.string, nullptr);
  EXPECT_EQ(KiShaderDestroy(b), 0u);
}

TEST_F(WrappedBumpMap, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = bumps(picture);
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  EXPECT_EQ(kitest::glsl_errors("uniform vec4 Params;\nuniform sampler2D BumpMap;\nvarying vec3 Nv;\n"
                                "varying vec2 TexCoords;\nvarying vec3 dPds;\nvarying vec3 dPdt;\n",
                                "vec3 N = Nv;\n", glsl, "gl_FragColor = vec4(N, 1.0);\n"),
            "");
}

}  // namespace
