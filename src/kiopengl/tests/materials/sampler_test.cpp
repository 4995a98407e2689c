// Sampler textures on Mesa: sizes held to powers of two within the limit, formats,
// filters and wrap modes by target, and descriptions that cannot be made.

#include <gtest/gtest.h>

#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"

namespace {

using namespace kiopengl;

// Designated initialisers must follow this declaration order, so moving a field can stop the cases
// below from compiling. What a case leaves out stays a 1 by 1 2D texture with null pixels and
// every code 0.
struct Description {
  const void *pixels = nullptr;
  KtNat32 width = 1, height = 1, depth = 0, channels = 0, component = 0, dimension = kTex2D;
  KtNat32 linear_min = 0, linear_mag = 0, wrap_s = 0, wrap_t = 0, wrap_r = 0, mipmaps = 0, source = 0;
};

// Runs each test with the context of a 4 by 4 image current. The fixture owns every info and
// texture name that passes through describe() and make(), so a test can return early without
// freeing anything.
class Samplers : public ::testing::Test {
 protected:
  void SetUp() override {
    OD_NEED_EGL();
    image_ = KiImageCreate();
    image_->width = image_->height = 4;
    ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
    ASSERT_EQ(KsOpenGLContextSet(), 0u);
  }
  void TearDown() override {
    for (KtTextureInfo *i : infos_) KiTextureInfoDestroy(i, 0);
    // Deleting textures needs a current context, so this comes before the release below.
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    // GoogleTest runs TearDown even when SetUp stops early, and image_ is still null if that
    // happened before it was created.
    if (image_) {
      KiOGLDrvContextRelease();
      KiOGLDrvImageTerminate(image_);
      KiImageDestroy(image_);
    }
  }
  // The returned info stays owned by infos_; callers only borrow it.
  KtTextureInfo *describe(const Description &d) {
    KtTextureInfo *info = KiTextureInfoCreate();
    infos_.push_back(info);
    _data p = ki::data_none();
    p.type = KI_TYPE_POINTER;
    p.value.ptr = const_cast<void *>(d.pixels);
    KiTextureInfoSet(info, kTexPixels, &p);
    // Every word is set, zeros included, so a case never depends on what a new info holds by
    // default.
    const std::pair<KtNat32, KtNat32> words[] = {
        {kTexWidth, d.width},        {kTexHeight, d.height},         {kTexDepth, d.depth},
        {kTexChannels, d.channels},  {kTexComponent, d.component},   {kTexDimension, d.dimension},
        {kTexLinearMin, d.linear_min}, {kTexLinearMag, d.linear_mag}, {kTexWrapS, d.wrap_s},
        {kTexWrapT, d.wrap_t},       {kTexWrapR, d.wrap_r},          {kTexMipmaps, d.mipmaps},
        {kTexSourceFlags, d.source}};
    for (const auto &[key, value] : words) {
      const _data w = ki::data_nat32(value);
      KiTextureInfoSet(info, key, &w);
    }
    return info;
  }
  // Clears the record first, so each call asks for a new texture even when a test reuses its map.
  // The earlier name is already in textures_ and is still deleted at the end. A name is kept
  // whatever the status, so a failing call that left one would not leak it.
  KtStatus make(const Description &d, GLTextureMap *map) {
    *map = GLTextureMap{};
    const KtStatus s = KsOpenGLCreateTextureMap(describe(d), map);
    if (map->name) textures_.push_back(map->name);
    return s;
  }
  // Reads the texture currently bound to the target, so call it straight after the make() whose
  // texture is meant.
  static GLint parameter(GLenum target, GLenum name) {
    GLint v = 0;
    glGetTexParameteriv(target, name, &v);
    return v;
  }
  KtImage *image_ = nullptr;
  gltest::SceneKernel kernel_;
  std::vector<KtTextureInfo *> infos_;
  std::vector<GLuint> textures_;
};

TEST_F(Samplers, SizesGoUpToPowersOfTwoWithinTheLimit) {
  vars()->settings.limit_texture_size = 1;
  // 300 would go up to 512 but is held to 256, while 200 reaches 256 by rounding alone.
  vars()->settings.texture_size_limit = 256;
  std::vector<unsigned char> pixels(300 * 200 * 3, 200);
  GLTextureMap map;
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 300, .height = 200}, &map), 0u);
  EXPECT_EQ(map.width, 256u);
  EXPECT_EQ(map.height, 256u);
  EXPECT_EQ(map.target, static_cast<GLenum>(GL_TEXTURE_2D));
  GLint w = 0, h = 0;
  // Asks GL for the size of level 0, so the record's numbers are checked against the image really
  // uploaded.
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 256);
  // A description that says so is not held to the setting.
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 300, .height = 200, .source = 0x1}, &map), 0u);
  EXPECT_EQ(map.width, 512u);
  // The record's texture is kept and given the new image.
  const GLuint name = map.name;
  // Calls the function directly because make() would clear the record and lose the name. That name
  // is already in textures_, so it needs no second entry.
  ASSERT_EQ(KsOpenGLCreateTextureMap(describe({.pixels = pixels.data(), .width = 4, .height = 4}), &map), 0u);
  EXPECT_EQ(map.name, name);
  EXPECT_EQ(map.width, 4u);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Samplers, DescriptionsThatCannotBeMadeLeaveNoTexture) {
  // Large enough for the biggest case, 30 by 32 by 32 at three bytes a pixel, so no case fails for
  // want of data.
  std::vector<unsigned char> pixels(30 * 32 * 32 * 3);
  // Two statuses are told apart: 2 for the size and channel cases, 0x20000102 for an unknown
  // component or dimension.
  const struct {
    const char *what;
    Description d;
    KtStatus status;
  } cases[] = {
      {"3D not a power of two", {.pixels = pixels.data(), .width = 30, .height = 32, .depth = 32, .dimension = kTex3D}, 2},
      {"depth channel code", {.pixels = pixels.data(), .width = 4, .height = 4, .channels = 2}, 2},
      {"unknown channels", {.pixels = pixels.data(), .channels = 7}, 2},
      {"unknown component", {.pixels = pixels.data(), .component = 5}, 0x20000102},
      {"unknown dimension", {.pixels = pixels.data(), .dimension = 9}, 0x20000102},
  };
  for (const auto &c : cases) {
    GLTextureMap map;
    EXPECT_EQ(make(c.d, &map), c.status) << c.what;
    EXPECT_EQ(map.name, 0u) << c.what;
    // glGetError also clears the flag it returns, so an error in one case is not blamed on the
    // next.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
  }
}

TEST_F(Samplers, FloatRectanglesAreNearestWhateverTheFlags) {
  // Four floats a pixel, for channel code 1. Neither 5 nor 3 is a power of two, so any rounding
  // would show in the sizes below.
  std::vector<float> pixels(5 * 3 * 4, 0.5f);
  GLTextureMap map;
  const KtStatus s = make({.pixels = pixels.data(), .width = 5, .height = 3, .channels = 1, .component = 1,
                           .dimension = kTexRectangle, .linear_min = 1, .linear_mag = 1},
                          &map);
  KcGLExtension *ext = vars()->current_gl_context->extensions;
  // Without either float extension the description must be refused, and there is then no texture
  // to query.
  if (!ext->hasNVFloatBuffer() && !ext->hasATITextureFloat()) {
    EXPECT_EQ(s, 0x20000102u);
    return;
  }
  ASSERT_EQ(s, 0u);
  EXPECT_EQ(map.width, 5u);  // rectangles keep their sizes
  EXPECT_EQ(map.height, 3u);
  EXPECT_EQ(map.data_type, static_cast<GLenum>(GL_FLOAT));
  // Both linear flags were set to 1 above, yet nearest is expected.
  EXPECT_EQ(parameter(0x84F5, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
  EXPECT_EQ(parameter(0x84F5, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
}

TEST_F(Samplers, CubeFacesOfPowerOfTwoSizeAreUploadedAsGiven) {
  std::vector<unsigned char> pixels(6 * 4 * 4 * 3);
  // Six faces lie end to end, 4 * 4 * 3 = 48 bytes each. Byte i of face f is 40 * f + i % 3, so
  // face 5 holds 200, 201 and 202. The values fit a byte and differ by face and by channel, so
  // swapped faces or channels would be caught.
  for (size_t f = 0; f < 6; ++f)
    for (size_t i = 0; i < 16 * 3; ++i) pixels[f * 48 + i] = static_cast<unsigned char>(40 * f + i % 3);
  GLTextureMap map;
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 4, .height = 4, .dimension = kTexCube}, &map), 0u);
  EXPECT_EQ(map.target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
  for (GLenum f = 0; f < 6; ++f) {
    std::vector<unsigned char> back(48);
    // GL numbers the six face targets consecutively from positive X. A row is 12 bytes, a multiple
    // of GL's default pack alignment of 4, so no padding is added and 48 bytes suffice.
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGB, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, std::vector<unsigned char>(pixels.begin() + f * 48, pixels.begin() + (f + 1) * 48)) << f;
  }
}

TEST_F(Samplers, WrapModesFollowTheTarget) {
  std::vector<unsigned char> pixels(8 * 8 * 4, 9);
  GLTextureMap map;
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 8, .dimension = kTex1D, .wrap_s = 2, .wrap_t = 1}, &map), 0u);
  EXPECT_EQ(parameter(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  // wrap_t was given as 1, but a 1D texture has no use for it, so GL's initial value must remain.
  EXPECT_EQ(parameter(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T), GL_REPEAT);  // untouched
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 8, .height = 8, .dimension = kTexRectangle, .wrap_t = 2}, &map),
            0u);
  // wrap_s was left at 0, which means GL_REPEAT in the table below. Rectangle textures cannot
  // repeat, so a clamp is expected instead.
  EXPECT_EQ(parameter(0x84F5, GL_TEXTURE_WRAP_S), GL_CLAMP);
  EXPECT_EQ(parameter(0x84F5, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
  ASSERT_EQ(make({.pixels = pixels.data(), .width = 8, .height = 8, .channels = 1, .linear_min = 1, .linear_mag = 1,
                  .mipmaps = 1},
                 &map),
            0u);
  // Linear filtering with mipmaps also blends between levels. Magnification has no mipmap modes,
  // so it stays plain linear.
  EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(parameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  // Code 4 lies past the last listed mode and falls back to repeat, as 0 does.
  const std::pair<KtNat32, GLint> modes[] = {{0, GL_REPEAT}, {1, GL_CLAMP}, {2, GL_CLAMP_TO_EDGE},
                                             {3, GL_CLAMP_TO_BORDER}, {4, GL_REPEAT}};
  for (const auto &[code, mode] : modes) EXPECT_EQ(translate_wrapping_mode(code), mode) << code;
}

}  // namespace
