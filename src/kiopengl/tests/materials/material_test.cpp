// OpenGL materials on Mesa: the fixed-function colours, opacity and texture made
// from a material, the records the frame shares through its caches, when a record
// must be made again, the passes it draws with and the blended primitives kept for
// the end of the image.

#include <gtest/gtest.h>

#include <GL/glu.h>

#include <array>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "gl_program.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_geom_entities.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kimemman.h"
#include "kiopengl.h"
#include "kiview.h"
#include "kipoly.h"
#include "kishlite.h"
#include "kishray.h"

namespace {

using namespace kiopengl;
using Pixel = std::array<int, 3>;

// Points and normals reach the mesh as raw pointers, so the struct holds nothing but three
// consecutive floats.
struct P3 {
  KtFloat x, y, z;
};

// Handed to DrawFixture as a function, so that the fixture decides when the modules are installed.
// The tests name shaders such as "plastic", "glass" and "plain coverage" by string, and a
// prototype that cannot be found fails in material().
void install_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
  KiInstallModule(KiEntryRayTraceShaders);
  KiInstallModule(KiEntryLiteShaders);
}

_data colour_data(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// One shader of a material and the arguments it is given.
struct ShaderSpec {
  // One entry per shader class. The arguments are applied in order to the shader just made from
  // the named prototype, so a later entry with the same name replaces an earlier one.
  KtNat32 class_id;
  const char *name;
  std::vector<std::pair<const char *, _data>> args;
};

// Tests change the renderer's shared settings and state directly. SetUp keeps a copy of the
// settings and TearDown restores it, so a test may leave any setting changed. GL switches, and
// flags of the draw state other than the ones TearDown names, are put back by the test that
// changes them.
class Materials : public gltest::DrawFixture {
 protected:
  explicit Materials(KtInt32 side = gltest::kSide) : DrawFixture(install_modules, side) {}
  void SetUp() override {
    DrawFixture::SetUp();
    draw_to_whole_target();
    ASSERT_EQ(set_gl_context(), 0u);
    saved_ = vars()->settings;
    // Sets all the dirty bits, so that the renderer does not trust its record of GL state that an
    // earlier test may have changed with direct GL calls.
    vars()->gl_state.dirty = ~0u;
  }
  // Kept transparent primitives go first, while their primitives and records exist. Owned records
  // and lists follow, then the base fixture takes down what it holds. Materials and images go
  // last, because primitives, records and shader arguments may refer to them until then.
  void TearDown() override {
    vars()->settings = saved_;
    vars()->programs_usable = false;
    draw_state()->lights_set = false;
    vars()->lights_changed = true;
    free_transparent_prims();
    for (_KtOpenGLMaterial *m : owned_) KiOpenGLMaterialDestroy(m);
    for (_pref *l : lists_) KiPrimitiveReferenceDestroy(l, false);
    DrawFixture::TearDown();
    for (KtMaterial *m : materials_) KiMaterialDestroy(m);
    for (KtImage *i : images_) KiImageDestroy(i);
  }
  // Shaders are set one class at a time and then fetched back from the material to take their
  // arguments, so the arguments land on the material's own shader. A class left out of the list
  // stays without a shader, which some tests rely on.
  KtMaterial *material(const std::vector<ShaderSpec> &shaders) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    for (const ShaderSpec &s : shaders) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, s.class_id, s.name), 0u) << s.name;
      KtShader *shader = KiMaterialGetShader(m, s.class_id);
      for (const auto &[name, value] : s.args) EXPECT_EQ(KiShaderSetArg(shader, name, &value), 0u) << name;
    }
    return m;
  }
  // A plain colour under a reflectance with its arguments.
  KtMaterial *coloured(KtColour c, const char *reflectance = "matte",
                       std::vector<std::pair<const char *, _data>> args = {}) {
    return material({{KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_data(c.r, c.g, c.b)}}},
                     {KI_SHADER_CLASS_REFLECTANCE, reflectance, std::move(args)}});
  }
  // "plastic" with ambient factor 0.5, diffuse factor 0.75 and no specular.
  KtMaterial *lit_plastic(KtColour c) {
    // The round factors keep the sums easy: a channel of 0.8 becomes 0.8 x 0.5 = 0.4 ambient and
    // 0.8 x 0.75 = 0.6 diffuse. Without a specular part the lit colour does not depend on the
    // viewer's position.
    return coloured(c, "plastic",
                    {{"ambient factor", ki::data_float(0.5f)},
                     {"diffuse factor", ki::data_float(0.75f)},
                     {"specular factor", ki::data_float(0)}});
  }
  // For records that no primitive refers to: they are destroyed in TearDown. Records made through
  // material_convert() belong to the primitives' slots and must not be put in this list as well.
  _KtOpenGLMaterial *create(KtMaterial *m) {
    _KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    if (r) owned_.push_back(r);
    return r;
  }
  // Rows are addressed through row_offset because a row may be longer than width x 3 bytes. Pixel
  // x of row y starts at y x row_offset + x x 3, so tests that repaint part of a picture use the
  // same sum.
  KtImage *picture(KtInt32 w, KtInt32 h, std::array<unsigned char, 3> rgb) {
    KtImage *image = KiImageCreate();
    image->width = w;
    image->height = h;
    image->depth = 24;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x)
        std::memcpy(static_cast<unsigned char *>(image->data) + y * image->row_offset + x * 3, rgb.data(), 3);
    images_.push_back(image);
    return image;
  }
  // A quad over [x0, x1] x [y0, y1] at depth z facing the viewer.
  KtPrim *quad(KtFloat x0, KtFloat x1, KtFloat y0 = -1, KtFloat y1 = 1, KtFloat z = 0, KtMaterial *m = nullptr) {
    // The corners run counter-clockwise as seen from +z and all four normals point along +z, so
    // N.L in the lighting tests is simply the z component of the unit direction to the light.
    const std::vector<P3> points = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    const std::vector<P3> up(4, P3{0, 0, 1});
    const KtNat32 count = 4, indices[4] = {0, 1, 2, 3};
    KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    _data values[2] = {ki::data_ptr(points.data()), ki::data_ptr(up.data())};
    KtPrim *p = KiPrimitiveCreateMesh(1, nullptr, &count, indices, 2, codes, values);
    // A mesh that could not be made comes back as null and is not listed, which is why the tests
    // assert on the pointer before they use it.
    if (p) {
      prims_.push_back(p);
      if (m) {
        EXPECT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
      }
    }
    return p;
  }
  // A quad with a record of its own, as the frame's walk gives it one.
  PrimProps *record_of(KtPrim *p) {
    // Takes null as well, so that the result of quad() can be passed straight in; the failure is
    // then reported here and null is returned.
    PrimProps *r = p ? attach_props(p) : nullptr;
    EXPECT_NE(r, nullptr);
    return r;
  }
  // The first append starts from a null list. The finished list belongs to the fixture, so a test
  // that hands it to something else has to take it out of lists_ again.
  _pref *ring(std::initializer_list<KtPrim *> prims) {
    _pref *list = nullptr;
    for (KtPrim *p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    lists_.push_back(list);
    return list;
  }
  static void clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // One RGBA pixel is four bytes, so the read fits whatever pack alignment is in force up to 4.
  // Alpha is dropped, since the tests compare colours.
  static Pixel at(int x, int y) {
    unsigned char px[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    return {px[0], px[1], px[2]};
  }
  // Two steps of 255 are allowed per channel for rounding in GL; the message names pixel and
  // channel, because many calls come from loops.
  static void expect_colour(int x, int y, Pixel want, const std::string &what = {}) {
    const Pixel got = at(x, y);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got[i], want[i], 2) << what << ": pixel " << x << ", " << y << " channel " << i;
  }
  // Rounds to the nearest step instead of cutting off: 0.8, 0.4 and 0.2 become 204, 102 and 51.
  // Components are expected within 0 to 1, as nothing is clamped.
  static Pixel bytes(KtColour c) {
    return {static_cast<int>(std::lround(c.r * 255)), static_cast<int>(std::lround(c.g * 255)),
            static_cast<int>(std::lround(c.b * 255))};
  }
  Settings &settings() { return vars()->settings; }

  Settings saved_{};
  std::vector<KtMaterial *> materials_;
  std::vector<_KtOpenGLMaterial *> owned_;
  std::vector<KtImage *> images_;
  std::vector<_pref *> lists_;
};

/* ---- texture sizes and filters ------------------------------------------------------------------ */

TEST_F(Materials, TextureSizesArePowersOfTwoWithinTheLimitAndTheContext) {
  ASSERT_EQ(kernel_.start_status, 0u);
  GLContext *record = vars()->current_gl_context;
  ASSERT_NE(record, nullptr);
  // The largest texture size is overwritten in the context's own record to play a smaller GL, so
  // it must be restored before anything else makes a texture.
  const KtInt32 saved = record->max_texture_size;
  struct Case {
    KtInt32 size, limit, largest, want;
  } pow2[] = {
      {300, 64, 2048, 64},  {300, 1000, 2048, 512}, {2, 64, 2048, 2},    {1, 64, 2048, 2},
      {256, 256, 2048, 256}, {1500, 4096, 1024, 1024}, {300, 0, 2048, 0},  {300, 1, 2048, 1},
  };
  // Sizes are rounded up and then held to the limit and the context: 300 within 1000 gives 512,
  // within 64 gives 64, and 1500 on a context of 1024 gives 1024. A size of 1 becomes 2, yet
  // limits of 0 and 1 are returned as they are.
  for (const Case &c : pow2) {
    record->max_texture_size = c.largest;
    EXPECT_EQ(get_pow2(c.size, c.limit), c.want) << c.size << " within " << c.limit << " and " << c.largest;
  }
  // The limit is not used here, as calc_texture_dim() knows only the context's maximum. 3 goes up
  // to 4 and 300 to 512, 64 is a power already, and 1025 would go to 2048 but stops at 1024.
  const Case dims[] = {{1025, 0, 1024, 1024}, {300, 0, 2048, 512}, {64, 0, 2048, 64}, {3, 0, 2048, 4}};
  for (const Case &c : dims) {
    record->max_texture_size = c.largest;
    EXPECT_EQ(calc_texture_dim(c.size), c.want) << c.size << " with " << c.largest;
  }
  record->max_texture_size = saved;
}

TEST_F(Materials, TextureQualityChoosesTheFilters) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // The default texture object's filters, which quality 0 copies.
  glBindTexture(GL_TEXTURE_2D, 0);
  // Texture object 0 gets a pair of filters that none of the qualities 1 to 5 asks for together,
  // so a copy made by quality 0 can be recognised.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // Qualities 1 and 3 magnify with GL_NEAREST, 2, 4 and 5 with GL_LINEAR. A mipmapped minifying
  // filter is expected only of a texture that has mipmaps: quality 4 gives GL_LINEAR without them
  // and GL_LINEAR_MIPMAP_NEAREST with them. Quality 0 copies regardless of mipmaps.
  struct Case {
    KtNat32 quality;
    bool mipmapped;
    GLint mag, min;
  } cases[] = {
      {0, false, GL_NEAREST, GL_LINEAR_MIPMAP_NEAREST}, {0, true, GL_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
      {1, false, GL_NEAREST, GL_NEAREST},               {3, true, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST},
      {2, false, GL_LINEAR, GL_LINEAR},                 {5, true, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
      {4, false, GL_LINEAR, GL_LINEAR},                 {4, true, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
  };
  for (const Case &c : cases) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // Before each case the filters are reset, with a minifying filter that no case expects, so
    // that a call which changed nothing cannot pass.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
    settings().texture_quality = c.quality;
    set_texture_quality(texture, c.mipmapped);
    GLint mag = 0, min = 0, bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // The call has to leave the texture bound, also for quality 0, where it must look at object 0
    // to copy its filters.
    EXPECT_EQ(bound, static_cast<GLint>(texture)) << "quality " << c.quality;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    EXPECT_EQ(mag, c.mag) << "quality " << c.quality << (c.mipmapped ? " mipmapped" : "");
    EXPECT_EQ(min, c.min) << "quality " << c.quality << (c.mipmapped ? " mipmapped" : "");
  }
  // Above 5 the texture keeps its filters.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
  settings().texture_quality = 6;
  set_texture_quality(texture, false);
  GLint min = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
  EXPECT_EQ(min, GL_NEAREST_MIPMAP_LINEAR);
  glDeleteTextures(1, &texture);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

/* ---- colours from the reflectance and the transparency --------------------------------------------- */

TEST_F(Materials, TheReflectanceGivesColoursShininessAndOpacity) {
  ASSERT_EQ(kernel_.start_status, 0u);
  const KtColour a{0.8f, 0.4f, 0.2f};
  const _data specular = colour_data(1, 1, 1);
  // A shininess of -1 marks the glass rows, where the exponent is not compared. Alpha falls as the
  // transmission factor rises: 0 gives 1 and no transparency, 0.5 gives 0.5, but 0.9 gives 0.25
  // and not 0.1, so very clear glass stays visible.
  struct Case {
    const char *reflectance;
    std::vector<std::pair<const char *, _data>> args;
    KtFloat shininess, raw, alpha;
    bool transparent;
    const char *what;
  } cases[] = {
      // The library's plastic takes no roughness below 0.0001; the clamp at 128 is the same.
      {"plastic", {{"roughness", ki::data_float(0.0001f)}}, 128, 10000, 1, false, "roughness 0.0001"},
      {"plastic", {{"roughness", ki::data_float(0.5f)}}, 2, 2, 1, false, "roughness 0.5"},
      {"plastic", {{"roughness", ki::data_float(2)}}, 1, 0.5f, 1, false, "roughness 2"},
      {"glass", {{"transmission factor", ki::data_float(0.9f)}}, -1, -1, 0.25f, true, "glass 0.9"},
      {"glass", {{"transmission factor", ki::data_float(0.5f)}}, -1, -1, 0.5f, true, "glass 0.5"},
      {"glass", {{"transmission factor", ki::data_float(0)}}, -1, -1, 1, false, "glass 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<const char *, _data>> args = c.args;
    // The plastic cases share these factors and differ in roughness alone. The diffuse factor of 2
    // is there to push one channel beyond 1.
    if (!std::strcmp(c.reflectance, "plastic")) {
      args.push_back({"ambient factor", ki::data_float(0.5f)});
      args.push_back({"diffuse factor", ki::data_float(2)});
      args.push_back({"specular factor", ki::data_float(0.25f)});
      args.push_back({"specular colour", specular});
    }
    _KtOpenGLMaterial *r = create(coloured(a, c.reflectance, args));
    ASSERT_NE(r, nullptr);
    if (c.shininess > 0) {
      EXPECT_FLOAT_EQ(r->shininess, c.shininess);
      // The tolerance grows with the value, because 1 / 0.0001 in floats need not be exactly
      // 10000; there a difference of 1 is accepted.
      EXPECT_NEAR(r->raw_exponent, c.raw, c.raw * 1e-4);
    }
    EXPECT_FLOAT_EQ(r->diffuse[3], c.alpha);
    EXPECT_FLOAT_EQ(r->unlit_colour[3], c.alpha);
    EXPECT_EQ((r->flags & kMatTransparent) != 0, c.transparent);
    EXPECT_NEAR(r->average_colour[0], a.r, 1e-3);
    if (!std::strcmp(c.reflectance, "plastic")) {
      // Ambient and diffuse from the average colour, each channel clamped to 1.
      EXPECT_NEAR(r->ambient[0], 0.4f, 1e-3);
      // Red would be 2 x 0.8 = 1.6 and is cut to 1, while green at 2 x 0.4 = 0.8 stays as it is.
      // Clamping by channel therefore shifts the hue of very bright materials.
      EXPECT_NEAR(r->diffuse[0], 1.0f, 1e-3);
      EXPECT_NEAR(r->diffuse[1], 0.8f, 1e-3);
      EXPECT_NEAR(r->specular[2], 0.25f, 1e-3);
      // -1 means that the reflectance gave no mirror factor; a reflection pass then falls back on
      // the default reflectivity.
      EXPECT_FLOAT_EQ(r->mirror_factor, -1.0f);
    } else {
      // Glass given no diffuse factor is expected to end with 0.5, which halves the green of 0.4
      // to 0.2.
      EXPECT_FLOAT_EQ(r->diffuse_factor, 0.5f);
      EXPECT_NEAR(r->diffuse[1], 0.2f, 1e-3);
    }
  }
}

TEST_F(Materials, AConstantOpacityScalesTheDiffuseColour) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // Both shaders are constants, so opacity can travel in the diffuse alpha. Red is 0.6 x 1 / 0.5 =
  // 1.2 in the diffuse colour, and blending at alpha 0.5 brings it back to 0.6.
  KtMaterial *m = material({{KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_data(0.6f, 0.4f, 0.2f)}}},
                            {KI_SHADER_CLASS_REFLECTANCE, "matte", {{"diffuse factor", ki::data_float(1)}}},
                            {KI_SHADER_CLASS_TRANSPARENCY, "plain coverage", {{"coverage", ki::data_float(0.5f)}}}});
  _KtOpenGLMaterial *r = create(m);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->flags & kMatTransparent);
  EXPECT_FLOAT_EQ(r->diffuse[3], 0.5f);
  // Doubled, and not clamped: blending halves it again.
  EXPECT_NEAR(r->diffuse[0], 1.2f, 1e-3);
  // The colour before that compensation is kept as well, with an alpha of 1, for use where nothing
  // halves it again.
  EXPECT_NEAR(r->transparent_diffuse[0], 0.6f, 1e-3);
  EXPECT_FLOAT_EQ(r->transparent_diffuse[3], 1.0f);
  EXPECT_FALSE(r->flags & kMatTextured) << "a plain colour with a constant opacity needs no texture";
}

/* ---- textures ----------------------------------------------------------------------------------------- */

// The texel at the centre of the bound texture's base level.
std::array<int, 4> centre_texel(GLuint texture, GLint *w, GLint *h, GLint *format) {
  // Width and height are read back first, since they size the buffer. Pixels are fetched as RGBA
  // whatever the texture stores, so a three-component texture gives an alpha of 255. For 16 x 32
  // the centre is texel 16 x 16 + 8 = 264, at byte 1056. The texture stays bound, and callers go
  // on to query it.
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, h);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, format);
  std::vector<unsigned char> texels(static_cast<size_t>(*w) * *h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  const size_t i = (static_cast<size_t>(*h / 2) * *w + *w / 2) * 4;
  return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

TEST_F(Materials, AWrappedPictureBecomesTheTexture) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // Sizes go up to the next power of two, so 12 x 20 becomes 16 x 32. The filter multiplies the
  // picture: 200 x 0.5 = 100 and 40 x 0.25 = 10. With 2 and 3, red and green would be 400 and 300
  // and must stop at 255.
  struct Case {
    const char *name;
    KtInt32 width, height;
    KtColour filter;
    bool mipmaps;
    KtInt32 want_w, want_h;
    std::array<int, 3> texel;
    const char *what;
  } cases[] = {
      {"wrapped image", 16, 16, {1, 1, 1}, false, 16, 16, {200, 100, 40}, "its own size"},
      {"wrapped image", 12, 20, {1, 1, 1}, true, 16, 32, {200, 100, 40}, "scaled up to powers of two, mipmapped"},
      {"wrapped filtered image", 16, 16, {0.5f, 1, 0.25f}, false, 16, 16, {100, 100, 10}, "tinted"},
      // A component above 1 brightens up to white instead of wrapping round.
      {"wrapped filtered image", 16, 16, {2, 3, 1}, false, 16, 16, {255, 255, 40}, "tinted beyond 1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings().mipmaps = c.mipmaps;
    KtImage *image = picture(c.width, c.height, {200, 100, 40});
    std::vector<std::pair<const char *, _data>> args = {{"image", ki::data_ptr(image)}};
    // The unfiltered shader is not given the argument, because material() reports one that a
    // shader does not accept.
    if (!std::strcmp(c.name, "wrapped filtered image"))
      args.push_back({"filter colour", colour_data(c.filter.r, c.filter.g, c.filter.b)});
    KtMaterial *m = material({{KI_SHADER_CLASS_COLOUR, c.name, args}});
    _KtOpenGLMaterial *r = create(m);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->layers, nullptr);
    ASSERT_NE(r->layers->texture, 0u);
    EXPECT_TRUE(r->flags & kMatTextured);
    // The record remembers whether it was made with mipmaps; KsOpenGLMaterialIsValid() compares
    // that with the setting later on.
    EXPECT_EQ(r->mipmapped != 0, c.mipmaps);
    EXPECT_FLOAT_EQ(r->layers->s_scale, 1);
    GLint w = 0, h = 0, format = 0;
    const std::array<int, 4> texel = centre_texel(r->layers->texture, &w, &h, &format);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(format, 3) << "three components";
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(texel[i], c.texel[i], 1) << "channel " << i;
    GLint level1 = 0;
    // centre_texel() left the texture bound, so this asks about the same one. GL answers a width
    // of 0 for a level that was never given, which tells a single level from a full chain.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
    EXPECT_EQ(level1 != 0, c.mipmaps) << "mipmap levels";
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Materials, ColourAndOpacityPicturesCombineAtTheLargerSize) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtImage *colour = picture(4, 2, {200, 100, 50});
  KtImage *mask = picture(4, 2, {64, 0, 0});
  KtImage *filter = picture(4, 2, {255, 0, 0});
  // The caller provides the room: four bytes for each of the 4 x 2 pixels, whatever the depth of
  // the sources.
  std::vector<unsigned char> out(4 * 2 * 4);
  // The colour passes unchanged and the mask's value becomes alpha, 64 here. The third argument
  // turns the mask round, which gives 255 - 64 = 191.
  ASSERT_EQ(combine_colour_with_mask(colour, mask, false, out.data()), 0u);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{200, 100, 50, 64}));
  ASSERT_EQ(combine_colour_with_mask(colour, mask, true, out.data()), 0u);
  EXPECT_EQ(out[3], 255 - 64);
  // A red filter: o = 1/3, so the colour counts a third and the filter two thirds.
  ASSERT_EQ(combine_colour_with_filter(colour, filter, false, out.data()), 0u);
  // Red comes to (2/3 + 0.784 / 3) x 255, about 237. Green has nothing from the filter and keeps
  // 100 / 3, about 33.
  EXPECT_NEAR(out[0], (1.0 * 2 / 3 + 200 / 255.0 / 3) * 255, 1);
  EXPECT_NEAR(out[1], 100 / 3.0, 1);
  EXPECT_NEAR(out[3], 255 / 3.0, 1);
  // Turned round, the shares change places: alpha is two thirds, 170, and green keeps 100 x 2/3,
  // about 67.
  ASSERT_EQ(combine_colour_with_filter(colour, filter, true, out.data()), 0u);
  EXPECT_NEAR(out[3], 255 * 2 / 3.0, 1);
  EXPECT_NEAR(out[1], 100 * 2 / 3.0, 1);
  // A black filter lets nothing of the colour through.
  KtImage *black = picture(4, 2, {0, 0, 0});
  ASSERT_EQ(combine_colour_with_filter(colour, black, false, out.data()), 0u);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2], out[3]}), (std::vector<int>{0, 0, 0, 0}));
}

// Column x of row y of the bound texture's base level, as RGBA.
std::array<int, 4> texel_at(GLuint texture, int x, int y) {
  // The whole base level is read back for one texel, which is affordable for the small pictures
  // used here. Column 9 of row 8 in a texture 16 wide starts at byte (8 x 16 + 9) x 4 = 548. The
  // texture stays bound.
  GLint w = 0, h = 0;
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  std::vector<unsigned char> texels(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  const size_t i = (static_cast<size_t>(y) * w + x) * 4;
  return {texels[i], texels[i + 1], texels[i + 2], texels[i + 3]};
}

TEST_F(Materials, AColourPictureAndAnOpacityPictureOfOtherSizesMakeOneTexture) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // A transmitted colour of 64 / 255 lets a quarter through: three quarters opaque,
  // mostly the colour with a little of the filter.
  const double through = 64 / 255.0, opaque = 1 - through;
  // A mask goes straight into alpha and leaves the colour alone. A transmitted colour is mixed in:
  // red is 0.251 x 0.251 + 0.784 x 0.749 = 0.650, or 165, and alpha is 0.749, or 191. The casts
  // cut off, which the tolerance of 2 below absorbs.
  struct Case {
    const char *transparency;
    std::array<int, 4> texel;
  } cases[] = {
      {"wrapped mask", {200, 100, 50, 64}},
      {"wrapped image",
       {static_cast<int>((through * through + 200 / 255.0 * opaque) * 255),
        static_cast<int>((through * through + 100 / 255.0 * opaque) * 255),
        static_cast<int>((through * through + 50 / 255.0 * opaque) * 255), static_cast<int>(opaque * 255)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.transparency);
    // Neither picture is the larger in both directions, so the result has to take its width from
    // one and its height from the other, 128 each.
    KtImage *colour = picture(128, 64, {200, 100, 50});
    KtImage *opacity = picture(64, 128, {64, 64, 64});
    KtMaterial *m = material({{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(colour)}}},
                              {KI_SHADER_CLASS_TRANSPARENCY, c.transparency, {{"image", ki::data_ptr(opacity)}}}});
    _KtOpenGLMaterial *r = create(m);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->layers, nullptr);
    ASSERT_NE(r->layers->texture, 0u);
    EXPECT_TRUE(r->flags & kMatTransparent);
    EXPECT_TRUE(r->flags & kMatTextured);
    GLint w = 0, h = 0, format = 0;
    const std::array<int, 4> t = centre_texel(r->layers->texture, &w, &h, &format);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 128);
    EXPECT_EQ(format, 4) << "colour and opacity";
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(t[i], c.texel[i], 2) << "channel " << i;
  }
}

TEST_F(Materials, ColourAndOpacityOfDifferentScalesShareOneSetOfCoordinates) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // Left half red, right half green: baked twice across the texture.
  KtImage *colour = picture(16, 16, {255, 0, 0});
  // Repaints columns 8 to 15 green. The hard edge in the middle makes it possible to count how
  // often the picture was repeated.
  for (KtInt32 y = 0; y < 16; ++y)
    for (KtInt32 x = 8; x < 16; ++x) {
      unsigned char *p = static_cast<unsigned char *>(colour->data) + y * colour->row_offset + x * 3;
      p[0] = 0;
      p[1] = 255;
    }
  KtImage *mask = picture(16, 16, {128, 128, 128});
  KtMaterial *m = material(
      {{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(colour)}, {"scale", ki::data_float(2)}}},
       {KI_SHADER_CLASS_TRANSPARENCY,
        "wrapped mask",
        {{"image", ki::data_ptr(mask)}, {"scale", ki::data_float(4)}}}});
  _KtOpenGLMaterial *r = create(m);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->layers, nullptr);
  const _KtGLTextureLayer &layer = *r->layers;
  // One texture can have one texture matrix only, so it covers a stretch of the larger scale, 4,
  // and the matrix divides by it. Within that stretch the mask fits once and the colour, at scale
  // 2, fits 4 / 2 = 2 times.
  EXPECT_FLOAT_EQ(layer.matrix_scale, 0.25f) << "the texture matrix divides by the larger scale";
  EXPECT_FLOAT_EQ(layer.colour_scale, 2);
  EXPECT_FLOAT_EQ(layer.transparency_scale, 4);
  EXPECT_EQ(layer.proper_scale, 0u);
  ASSERT_NE(layer.texture, 0u);
  GLint w = 0, h = 0, format = 0;
  centre_texel(layer.texture, &w, &h, &format);
  ASSERT_EQ(w, 16);
  const int row = h / 2;
  // Two copies over 16 texels are 8 texels each: red in 0 to 3 and 8 to 11, green in 4 to 7 and 12
  // to 15. The samples lie inside those bands, away from edges softened by resampling.
  for (int x : {1, 9}) EXPECT_GT(texel_at(layer.texture, x, row)[0], 200) << "red at " << x;
  for (int x : {5, 13}) EXPECT_GT(texel_at(layer.texture, x, row)[1], 200) << "green at " << x;
}

// The default texture-image hook bakes one copy of a shader's pattern and hands its
// scale to the coordinates.
TEST_F(Materials, TheTextureImageHookBakesOneCopyOfAShader) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // The hook is a plain function pointer that may be replaced; the rest of the test calls the
  // default directly and so first makes sure that it is the one installed.
  ASSERT_EQ(vars()->hooks.texture_image, reinterpret_cast<KtFunc>(generate_texture_image));
  KtImage *colour = picture(16, 16, {10, 20, 30});
  KtShader *wrapped = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  KtShader *mask = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask");
  KtShader *background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_TRUE(wrapped && mask && background);
  // Both shaders get a scale of 2, which has to show up in the parameters and not in the picture,
  // where one copy is wanted.
  const _data image = ki::data_ptr(colour), two = ki::data_float(2);
  for (KtShader *s : {wrapped, mask}) {
    ASSERT_EQ(KiShaderSetArg(s, "image", &image), 0u);
    ASSERT_EQ(KiShaderSetArg(s, "scale", &two), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  // A colour gives a picture of depth 24 and a transparency one of depth 8. A class that cannot be
  // baked is no error: the status is still 0 and the picture stays null, so callers must check the
  // pointer.
  struct Case {
    KtShader *shader;
    bool pictured;
    KtInt32 depth;
    const char *what;
  } cases[] = {{wrapped, true, 24, "a colour"}, {mask, true, 8, "a transparency: its mask"},
               {background, false, 0, "another class"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The parameters are both input and output, so each shader starts from fresh ones with a range
    // of 0 to 1 and scales of 1.
    ProgramWrappedParameters p{0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0};
    KtImage *out = nullptr;
    EXPECT_EQ(generate_texture_image(c.shader, 16, 16, &p, &out), 0u);
    ASSERT_EQ(out != nullptr, c.pictured);
    if (!out) continue;
    EXPECT_EQ(out->width, 16);
    EXPECT_EQ(out->depth, c.depth);
    // 1 over the range of 1, divided by the shader's scale of 2, gives 0.5. The coordinates carry
    // the scale because the picture holds one copy.
    EXPECT_FLOAT_EQ(p.s_scale, 0.5f);
    EXPECT_FLOAT_EQ(p.t_scale, 0.5f);
    _data scale = ki::data_none();
    // Baking one copy means working at another scale for a while. The shader is the caller's, so
    // the old value has to be back when the call returns.
    ASSERT_EQ(KiShaderGetArg(c.shader, "scale", &scale), 0u);
    EXPECT_FLOAT_EQ(scale.value.flt, 2) << "the shader's scale is put back";
    // The picture belongs to whoever asked for it.
    KiImageDestroy(out);
  }
  // The wrap scale widens the range the picture covers.
  settings().wrap_scale = 2;
  ProgramWrappedParameters p{0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0};
  KtImage *out = nullptr;
  EXPECT_EQ(generate_texture_image(wrapped, 16, 16, &p, &out), 0u);
  EXPECT_FLOAT_EQ(p.max_s, 2);
  EXPECT_FLOAT_EQ(p.s_scale, 0.25f) << "1 / (2 - 0), divided by the scale 2";
  if (out) KiImageDestroy(out);
  // A scale shader takes the texture's coordinate scales as its own.
  KtShader *layout = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "layout");
  ASSERT_NE(layout, nullptr);
  // The layout takes the reciprocal of the coordinate scale: 1 / 0.25 = 4, which is the shader's
  // scale of 2 times the wrap scale of 2 still in force.
  EXPECT_EQ(reset_emulated_texture_scales(wrapped, layout), 0u);
  _data value = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(layout, "s scale", &value), 0u);
  EXPECT_FLOAT_EQ(value.value.flt, 4);
  ASSERT_EQ(KiShaderGetArg(layout, "t scale", &value), 0u);
  EXPECT_FLOAT_EQ(value.value.flt, 4);
  // Without a shader or without parameters the call reports an error code, unlike the unsupported
  // class above, which returns 0.
  EXPECT_EQ(generate_texture_image(nullptr, 16, 16, &p, &out), 0x20000012u);
  EXPECT_EQ(generate_texture_image(wrapped, 16, 16, nullptr, &out), 0x20000012u);
  // These shaders were made on their own and not through a material, so the fixture does not know
  // them.
  for (KtShader *s : {wrapped, mask, background, layout}) KiShaderDestroy(s);
}

/* ---- the frame's records -------------------------------------------------------------------------------- */

TEST_F(Materials, PrimitivesShareOneRecordPerMaterial) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtMaterial *red = coloured({1, 0, 0}), *green = coloured({0, 1, 0});
  KtPrim *a = quad(-1, 0, -1, 1, 0, red), *b = quad(0, 1, -1, 1, 0, red);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(KiOpenGLPrimitiveRender(a), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveRender(b), 0u);
  // A second frame takes no further reference.
  ASSERT_EQ(KiOpenGLPrimitiveRender(a), 0u);
  // Slot 0 holds the record used without programs; the test that draws through a program finds its
  // record in slot 1.
  auto *ra = static_cast<_KtOpenGLMaterial *>(props_of(a)->materials[0]);
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(ra, props_of(b)->materials[0]);
  // References count the slots that hold the record, not the draws: a was drawn twice and b once,
  // and the count is 2.
  EXPECT_EQ(ra->references, 2u);
  EXPECT_EQ(ra->material, red);
  EXPECT_EQ(cache_find_element(material_cache(), red), ra);

  // A primitive given another material draws with that one, not the record its slot held.
  settings().lighting_model = 0;
  // Setting the material alone does not touch the slot. The next render notices that the slot's
  // record belongs to another material, lets go of it and takes the right one, so the count of the
  // red record falls to 1.
  ASSERT_EQ(KiPrimitiveSetMaterial(a, green), 0u);
  clear();
  ASSERT_EQ(KiOpenGLPrimitiveRender(a), 0u);
  expect_colour(1, gltest::kSide / 2, {0, 255, 0}, "the new material");
  auto *rg = static_cast<_KtOpenGLMaterial *>(props_of(a)->materials[0]);
  ASSERT_NE(rg, nullptr);
  EXPECT_EQ(rg->material, green);
  EXPECT_EQ(ra->references, 1u);
  // The last primitive letting go of a record drops it from the cache.
  ASSERT_EQ(KiPrimitiveSetMaterial(b, green), 0u);
  ASSERT_EQ(KiOpenGLPrimitiveRender(b), 0u);
  // With the last reference gone the record itself is gone, so ra must not be read from here on;
  // the cache is asked by material instead.
  EXPECT_EQ(cache_find_element(material_cache(), red), nullptr);
  EXPECT_EQ(rg->references, 2u);
}

TEST_F(Materials, ARecordIsMadeAgainWhenItCanNoLongerServe) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtImage *image = picture(8, 8, {255, 0, 0});
  KtMaterial *red = material({{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(image)}}}});
  PrimProps *props = record_of(quad(-1, 1, -1, 1, 0, red));
  ASSERT_NE(props, nullptr);
  _KtOpenGLMaterial *r = nullptr;
  // The record comes back through the pointer and is also held by the primitive's slot, which is
  // why no create() and no destroy appear here.
  ASSERT_EQ(material_convert(red, props, &r), 0u);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(KsOpenGLMaterialIsValid(r));
  // Mipmaps switched on: a record made without them is not valid; switched off, one
  // made with them stays valid.
  settings().mipmaps = 1;
  EXPECT_FALSE(KsOpenGLMaterialIsValid(r));
  ASSERT_NE(r->layers, nullptr);
  const GLuint old_texture = r->layers->texture;
  ASSERT_NE(old_texture, 0u);
  // Remembered because letting go of a texture could involve switching contexts, and the walk that
  // asked for the record would then go on drawing in the wrong one.
  const KtInt32 current = KiOGLDrvContextGetCurrentID();
  ASSERT_EQ(material_convert(red, props, &r), 0u);
  EXPECT_TRUE(KsOpenGLMaterialIsValid(r));
  EXPECT_EQ(r->mipmapped, 1u);
  // The old texture goes in place: drawing goes on in the same context.
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), current);
  // GL may give the name of a deleted texture to the next one, so an equal name is fine. A
  // different name requires that the old texture no longer exists.
  EXPECT_TRUE(old_texture == r->layers->texture || !glIsTexture(old_texture));
  EXPECT_EQ(r->references, 1u) << "made again, the record keeps its references";
  settings().mipmaps = 0;
  EXPECT_TRUE(KsOpenGLMaterialIsValid(r));
  // Made in another context.
  const KtInt32 id = vars()->current_context_id;
  // Changing the current id is enough to play another context: texture names in the record mean
  // nothing outside the context they were made in. The true id is back before anything is
  // converted.
  vars()->current_context_id = id + 1;
  EXPECT_FALSE(KsOpenGLMaterialIsValid(r));
  vars()->current_context_id = id;
  // A record holding programs serves only while programs are in use.
  auto **programs = static_cast<GLProgram **>(KiAllocate(sizeof(GLProgram *)));
  // The array and the program in it are handed over to the record and are not freed by the test.
  // They come from KiAllocate because the renderer lets go of them when the record is made again.
  ASSERT_NE(programs, nullptr);
  programs[0] = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  ASSERT_NE(programs[0], nullptr);
  // Initialised but not built, so that taking it down meets defined fields and no GL program.
  ASSERT_EQ(gl_program_initialise(programs[0]), 0u);
  r->programs = programs;
  r->program_count = 1;
  vars()->programs_usable = true;
  EXPECT_TRUE(KsOpenGLMaterialIsValid(r));
  vars()->programs_usable = false;
  EXPECT_FALSE(KsOpenGLMaterialIsValid(r));
  ASSERT_EQ(material_convert(red, props, &r), 0u);
  EXPECT_EQ(r->programs, nullptr) << "made again without its programs";
  EXPECT_TRUE(KsOpenGLMaterialIsValid(r));
}

TEST_F(Materials, NoRecordLeftIsReported) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtMaterial *red = coloured({1, 0, 0});
  PrimProps *props = record_of(quad(-1, 1));
  ASSERT_NE(props, nullptr);
  _KtOpenGLMaterial *r = nullptr;
  {
    // Makes an allocation from the free lists fail. It is disarmed straight after the call, so
    // that later allocations, those of the teardown included, work again.
    ki::fault::arm(ki::fault::Site::free_list, 1);
    EXPECT_EQ(material_convert(red, props, &r), 2u);
    ki::fault::disarm(ki::fault::Site::free_list);
  }
  // On failure neither the caller's pointer nor the primitive's slot may hold a half-made record;
  // the next conversion would take it for a usable one.
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(props->materials[0], nullptr);
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(KiOpenGLMaterialCreate(red), nullptr);
  ki::fault::disarm(ki::fault::Site::free_list);
  // The same call succeeds once memory is to be had, so the failure left nothing behind that
  // blocks the material.
  EXPECT_EQ(material_convert(red, props, &r), 0u);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(KiOpenGLMaterialCreate(nullptr), nullptr);
}

TEST_F(Materials, InvalidationFollowsWhatChanged) {
  ASSERT_EQ(kernel_.start_status, 0u);
  _KtOpenGLMaterial *r = create(coloured({0.5f, 0.5f, 0.5f}, "plastic"));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->layers, nullptr);
  // Scales are written into the layer by hand, with -1 for a part that has no scale. Two scales
  // sharing a texture have their ratio baked in, so a change of either needs a new texture. A lone
  // scale can be followed without baking, and the record stays valid.
  struct Case {
    KtBitfield flags;
    KtFloat colour_scale, transparency_scale;
    bool valid;
    const char *what;
  } cases[] = {
      {0x1, -1, -1, false, "geometry-independent change 0x1"},
      {0x10000, -1, -1, false, "0x10000"},
      {0x100, -1, -1, true, "a reflectance change is followed in place"},
      {0x400, 1, 1, false, "one scale of two shared ones"},
      {0x800, 1, 1, false, "the other of two shared ones"},
      {0x400, 2, -1, true, "the colour scale alone"},
      {0x84, -1, -1, true, "a new texture space"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    r->valid = 1;
    r->layers->colour_scale = c.colour_scale;
    r->layers->transparency_scale = c.transparency_scale;
    // The count goes up with each change to a valid record, even one that leaves it valid, so a
    // holder can notice a reflectance change that was followed in place.
    const KtNat32 changes = r->change_count;
    EXPECT_EQ(KiOpenGLMaterialRepInvalidate(r, c.flags), 0u);
    EXPECT_EQ(r->valid != 0, c.valid);
    EXPECT_EQ(r->change_count, changes + 1);
  }
  // An invalid record is left as it is.
  r->valid = 0;
  // Once invalid, a record has to be made again anyway, so further changes return at once and are
  // not counted.
  const KtNat32 changes = r->change_count;
  EXPECT_EQ(KiOpenGLMaterialRepInvalidate(r, 0x1), 0u);
  EXPECT_EQ(r->change_count, changes);

  // By material: a referenced record is invalidated, an unreferenced one dropped.
  KtMaterial *blue = coloured({0, 0, 1});
  PrimProps *props = record_of(quad(-1, 1, -1, 1, 0, blue)), *other = record_of(quad(-1, 1));
  ASSERT_TRUE(props && other);
  _KtOpenGLMaterial *shared = nullptr;
  ASSERT_EQ(material_convert(blue, props, &shared), 0u);
  // A primitive's slot still points at the record, so it must stay in place and be marked only.
  // Releasing the slots then removes the last reference and takes it out of the cache.
  EXPECT_EQ(KiOpenGLMaterialInvalidate(blue, 0x1), 0u);
  EXPECT_EQ(cache_find_element(material_cache(), blue), shared);
  EXPECT_FALSE(KsOpenGLMaterialIsValid(shared));
  ASSERT_EQ(release_material_slots(*props), 0u);
  EXPECT_EQ(cache_find_element(material_cache(), blue), nullptr);
  KtMaterial *grey = coloured({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(material_convert(grey, other, &shared), 0u);
  // Sets up a cached record that nobody refers to, which ordinary drawing does not leave behind,
  // since the last release drops it.
  shared->references = 0;
  EXPECT_EQ(KiOpenGLMaterialInvalidate(grey, 0x1), 0u);
  EXPECT_EQ(cache_find_element(material_cache(), grey), nullptr);
  // The slot still points at the record just dropped. It is emptied by hand so that taking down
  // the primitive does not release that record a second time.
  other->materials[0] = nullptr;

  // The general entry reaches both: kind 10 the material, kind 11 its record.
  ASSERT_EQ(material_convert(blue, props, &shared), 0u);
  ASSERT_NE(shared->valid, 0);
  EXPECT_EQ(KiOpenGLInvalidate(shared, 11, 0x1), 0u);
  EXPECT_EQ(shared->valid, 0);
  // Releasing the slots drops the invalid record, so the next conversion starts with a new, valid
  // one for the other entry to invalidate.
  ASSERT_EQ(release_material_slots(*props), 0u);
  ASSERT_EQ(material_convert(blue, props, &shared), 0u);
  ASSERT_NE(shared->valid, 0);
  EXPECT_EQ(KiOpenGLGeneralInvalidate(blue, 10, 0x1), 0u);
  EXPECT_EQ(cache_find_element(material_cache(), blue), shared);
  EXPECT_EQ(shared->valid, 0);
  ASSERT_EQ(release_material_slots(*props), 0u);
}

// A change of the reflectance is followed in place, from the colour the conversion
// started with, however often it comes.
TEST_F(Materials, AReflectanceChangeIsFollowedWithoutCompounding) {
  ASSERT_EQ(kernel_.start_status, 0u);
  // Brightness multiplies the colour, 0.2 x 2 = 0.4. Had a change started from the converted
  // colour instead of the original, it would show 0.8 after the first and 1.6 after the second.
  KtMaterial *lamp = coloured({0.2f, 0.3f, 0.4f}, "constant", {{"brightness", ki::data_float(2)}});
  // The pane tests the same for opacity: 0.6 / 0.5 = 1.2. Dividing again with each change would
  // give 2.4 and then 4.8.
  KtMaterial *pane = material({{KI_SHADER_CLASS_COLOUR, "plain", {{"colour", colour_data(0.6f, 0.4f, 0.2f)}}},
                               {KI_SHADER_CLASS_REFLECTANCE, "matte", {{"diffuse factor", ki::data_float(1)}}},
                               {KI_SHADER_CLASS_TRANSPARENCY, "plain coverage", {{"coverage", ki::data_float(0.5f)}}}});
  _KtOpenGLMaterial *glow = create(lamp), *half = create(pane);
  ASSERT_TRUE(glow && half);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "change " << round + 1);
    ASSERT_EQ(KiOpenGLMaterialRepInvalidate(glow, 0x100), 0u);
    ASSERT_EQ(KiOpenGLMaterialRepInvalidate(half, 0x100), 0u);
    EXPECT_NEAR(glow->unlit_colour[0], 0.4f, 1e-3) << "brightness 2 once";
    EXPECT_NEAR(glow->emission[0], 2.0f, 1e-3);
    EXPECT_TRUE(glow->self_lit);
    EXPECT_NEAR(half->diffuse[0], 1.2f, 1e-3) << "still compensated for the opacity";
    EXPECT_FLOAT_EQ(half->diffuse[3], 0.5f);
    EXPECT_FLOAT_EQ(half->unlit_colour[3], 0.5f);
    EXPECT_TRUE(glow->valid && half->valid);
  }
  // A new brightness shows.
  const _data three = ki::data_float(3);
  // Setting the argument does not reach the record by itself; the invalidation with the
  // reflectance flag makes it read the shader again, and 0.2 x 3 = 0.6 follows.
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(lamp, KI_SHADER_CLASS_REFLECTANCE), "brightness", &three), 0u);
  ASSERT_EQ(KiOpenGLMaterialRepInvalidate(glow, 0x100), 0u);
  EXPECT_NEAR(glow->unlit_colour[0], 0.6f, 1e-3);
}

/* ---- passes -------------------------------------------------------------------------------------------- */

TEST_F(Materials, BlendingFollowsTheMethodAndTheLevel) {
  ASSERT_EQ(kernel_.start_status, 0u);
  _KtOpenGLMaterial *r = create(coloured({1, 1, 1}));
  ASSERT_NE(r, nullptr);
  // For a constant opacity, methods 2, 3 and 5 blend while 1 and 4 do not, and level 4 stops
  // blending even under method 2. kMatNoBlend overrules the method. Procedural transparency asks
  // for more: method 2 blends it at level 5 but not at level 3.
  struct Case {
    KtBitfield flags;
    KtNat32 method, level, draw_style;
    bool blended;
  } cases[] = {
      {kMatTransparent, 2, 5, 1, true},
      {kMatTransparent, 3, 2, 1, true},
      {kMatTransparent, 5, 3, 1, true},
      {kMatTransparent, 4, 5, 1, false},
      {kMatTransparent, 1, 5, 1, false},
      {kMatTransparent, 2, 4, 1, false},
      {kMatTransparent | kMatNoBlend, 2, 5, 1, false},
      {kMatTransparent | kMatNoBlend, 5, 3, 1, false},
      {kMatProceduralTransparency, 2, 5, 1, true},
      {kMatProceduralTransparency, 2, 3, 1, false},
      {kMatProceduralTransparency, 5, 2, 2, false},
      {kMatProceduralTransparency | kMatNoBlend, 2, 5, 1, false},
      {0, 2, 5, 1, false},
  };
  for (const Case &c : cases) {
    // Flags are written straight into the record, so one record serves all rows; what is tested
    // depends on flags and settings and not on the material behind them.
    r->flags = c.flags;
    settings().transparency_method = c.method;
    settings().shading_level = c.level;
    settings().draw_style = c.draw_style;
    EXPECT_EQ(KiOpenGLMaterialIsBlend(r) != 0, c.blended)
        << "flags " << c.flags << ", method " << c.method << ", level " << c.level << ", style " << c.draw_style;
  }
  // Null counts as not blended, so callers may ask about a primitive that has no record.
  EXPECT_EQ(KiOpenGLMaterialIsBlend(nullptr), 0);
}

TEST_F(Materials, AReflectionPassDrawsThroughTheMirrorFactor) {
  ASSERT_EQ(kernel_.start_status, 0u);
  _KtOpenGLMaterial *r = create(coloured({1, 1, 1}, "plastic"));
  ASSERT_NE(r, nullptr);
  _KtOpenGLProcRenContext *c = draw_state()->context;
  ASSERT_NE(c, nullptr);
  // Alpha is 1 minus the mirror factor: 0.25 gives 0.75, and 1.5 is held at 0. A mirror factor of
  // -1 means none was given, so the default reflectivity takes its place: 0.5 gives 0.5, and 0
  // gives an opaque surface.
  struct Case {
    KtFloat mirror, reflectivity, alpha;
  } cases[] = {{0.25f, 0.5f, 0.75f}, {1, 0.5f, 0}, {1.5f, 0.5f, 0}, {-1, 0.5f, 0.5f}, {-1, 0, 1}};
  const auto begin_reflection = [&](_KtOpenGLMaterial *m, const Case &k) {
    m->mirror_factor = k.mirror;
    settings().default_reflectivity = k.reflectivity;
    // Bit 0x8000 asks for a reflection pass. It is set again before each begin, so that no round
    // depends on what the pass before left in the context.
    c->requested_flags = 0x8000;
    return gl_simple_material_begin_pass(m, 0, nullptr, nullptr);
  };
  for (const Case &k : cases) {
    ASSERT_EQ(begin_reflection(r, k), 0u);
    GLfloat diffuse[4] = {};
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(diffuse[3], k.alpha) << "mirror " << k.mirror << ", default " << k.reflectivity;
    // The begin puts the mirror's alpha into the colours it sends to GL. If it stayed in the
    // record, later ordinary passes would draw the surface transparent.
    EXPECT_FLOAT_EQ(r->diffuse[3], 1.0f) << "the record's alpha is put back";
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint src = 0, dst = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    // The pass's colour is added in full and the target is scaled by 1 - alpha. With a mirror
    // factor of 0.25 a quarter of the reflection already drawn remains under the surface.
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    gl_simple_material_end_pass(r, 0);
  }
  // Unlit, the mirror's alpha goes with the colour, textured or not.
  settings().lighting_model = 0;
  KtImage *image = picture(16, 16, {200, 100, 40});
  _KtOpenGLMaterial *textured = create(material({{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(image)}}}}));
  ASSERT_NE(textured, nullptr);
  ASSERT_NE(textured->layers, nullptr);
  ASSERT_NE(textured->layers->texture, 0u);
  // With lighting off GL ignores material colours, so the alpha has to travel in the current
  // colour. The textured record goes through the same cases because it takes its colour from the
  // texture.
  for (_KtOpenGLMaterial *m : {r, textured}) {
    for (const Case &k : cases) {
      ASSERT_EQ(begin_reflection(m, k), 0u);
      GLfloat current[4] = {};
      glGetFloatv(GL_CURRENT_COLOR, current);
      EXPECT_FLOAT_EQ(current[3], k.alpha) << (m == r ? "plain" : "textured") << ", unlit, mirror " << k.mirror
                                           << ", default " << k.reflectivity;
      gl_simple_material_end_pass(m, 0);
    }
  }
}

// The shadow passes tell a simple pass what to draw: the lighting passes leave the
// textures to the pass (a light pass may have bound its shadow map), and the material
// pass lets a self-lit texture replace what is under it instead of multiplying into it.
TEST_F(Materials, TheShadowPassesDecideWhatASimplePassDraws) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtImage *image = picture(16, 16, {200, 100, 40});
  _KtOpenGLMaterial *r = create(material({{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(image)}}},
                                          {KI_SHADER_CLASS_REFLECTANCE, "constant", {}}}));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->layers, nullptr);
  ASSERT_NE(r->layers->texture, 0u);
  ASSERT_TRUE(r->self_lit);
  ASSERT_NE(draw_state()->context, nullptr);
  // Lighting and textures are both on, so that what a pass leaves out is due to the shadow pass
  // flags and not to a setting.
  settings().lighting_model = 2;
  settings().textures_enabled = 1;
  // Plays the shadow map of a light pass. It needs no image, as only the name that is bound is
  // compared.
  GLuint map = 0;
  glGenTextures(1, &map);
  // The second pair of flags is what is expected between begin and end: whether the foreign
  // texture is still bound, and whether blending is still on.
  struct Case {
    bool lighting_pass, material_pass;
    bool keeps_map, blending_in_pass;
    const char *what;
  } cases[] = {
      {false, false, false, true, "no shadow pass"},
      {true, false, true, true, "a lighting pass"},
      {false, true, false, false, "the material pass"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    draw_state()->lighting_pass = k.lighting_pass;
    draw_state()->material_pass = k.material_pass;
    draw_state()->context->requested_flags = 0x1;
    // First the renderer's tracked state is brought to a known value, so that the direct GL calls
    // after it are certain to differ from what the renderer believes.
    switch_texturing(true);
    switch_blending(false);
    // As the shadow passes do, behind the tracked state.
    glBindTexture(GL_TEXTURE_2D, map);
    glEnable(GL_BLEND);
    ASSERT_EQ(gl_simple_material_begin_pass(r, 0, nullptr, nullptr), 0u);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), k.keeps_map ? map : r->layers->texture);
    // Drawn with the material pass's multiplying blend, a self-lit texture would be darkened by
    // what lies below, so blending is off within that pass alone.
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, k.blending_in_pass);
    GLfloat diffuse[4] = {};
    glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    EXPECT_FLOAT_EQ(diffuse[0], r->diffuse_factor) << "the texture colour, textured or not";
    EXPECT_FLOAT_EQ(diffuse[3], 1);
    ASSERT_EQ(gl_simple_material_end_pass(r, 0), 0u);
    // Whatever the begin did to blending, the end gives it back, because the next surface in the
    // material pass needs it.
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the pass's blending is back";
    // Undone with a direct call as well, which brings GL back in line with the state
    // switch_blending(false) recorded.
    glDisable(GL_BLEND);
  }
  draw_state()->lighting_pass = draw_state()->material_pass = false;
  glDeleteTextures(1, &map);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// What a pass uses for transparency: nothing, the alpha test, the screen door or blending.
TEST_F(Materials, TheTransparencyTechniqueFollowsTheMethodAndTheLevel) {
  ASSERT_EQ(kernel_.start_status, 0u);
  _KtOpenGLMaterial *r = create(coloured({1, 1, 1}));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(draw_state()->context, nullptr);
  // The uses exclude each other: the checks below expect at most one of the three GL switches on,
  // and all three off for kNone.
  enum Use { kNone, kAlpha, kStipple, kBlend };
  // Without blending, an untextured constant opacity uses the stipple. A texture, a procedural
  // opacity or kMatNoBlend leads to the alpha test instead, as a stipple pattern for one alpha
  // cannot follow an opacity that varies. Level 1 uses nothing, and neither does procedural
  // transparency at level 2.
  struct Case {
    KtBitfield flags;
    KtNat32 method, level;
    Use use;
  } cases[] = {
      {kMatTransparent, 4, 5, kStipple},
      {kMatTransparent, 1, 3, kStipple},
      {kMatTransparent | kMatTextured, 4, 5, kAlpha},
      {kMatTransparent | kMatNoBlend, 4, 5, kAlpha},
      {kMatProceduralTransparency, 4, 5, kAlpha},
      {kMatProceduralTransparency, 4, 2, kNone},
      {kMatTransparent, 2, 5, kBlend},
      {kMatTransparent | kMatNoBlend, 5, 5, kAlpha},
      {kMatProceduralTransparency, 3, 3, kBlend},
      {kMatProceduralTransparency, 3, 2, kNone},
      {kMatTransparent, 0, 5, kNone},
      {kMatTransparent, 2, 1, kNone},
      {0, 2, 5, kNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", method " << c.method << ", level " << c.level);
    r->flags = c.flags;
    // Written afresh for each row, since an opaque alpha would leave the techniques nothing to do.
    r->diffuse[3] = 0.5f;
    settings().transparency_method = c.method;
    settings().shading_level = c.level;
    draw_state()->context->requested_flags = 0x1;
    ASSERT_EQ(gl_simple_material_begin_pass(r, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST) == GL_TRUE, c.use == kAlpha);
    EXPECT_EQ(glIsEnabled(GL_POLYGON_STIPPLE) == GL_TRUE, c.use == kStipple);
    EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.use == kBlend);
    EXPECT_EQ(vars()->current_material_pass, r);
    // Each begin needs its end before the next row; a stipple or alpha test left on would be
    // counted against the next technique.
    gl_simple_material_end_pass(r, 0);
  }
}

// A light list of ambient lights alone lights the passes with its summed ambient, as
// any light set in the image does; a list that was never set leaves them unlit.
TEST_F(Materials, AmbientLightsAloneLightThePasses) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtMaterial *m = material({{KI_SHADER_CLASS_REFLECTANCE, "plastic", {}}});
  _KtOpenGLMaterial *r = create(m);
  ASSERT_NE(r, nullptr);
  settings().lighting_model = 2;
  KtShader *ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  ASSERT_NE(ambient, nullptr);
  KtShaderReference list = KiShaderReferenceCreate(ambient);
  // Shows that setting a list counts as lights set, although it adds no GL light. A test on
  // light_count alone would leave this scene unlit.
  vars()->lights_changed = true;  // as every image begins
  ASSERT_EQ(KiOpenGLLightListSet(list), 0u);
  EXPECT_EQ(vars()->light_count, 0u) << "no light but the ambient one";
  KtBitfield flags = 0;
  ASSERT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << "the summed ambient lights the surface";
  KiOpenGLMaterialEndPass(r);
  // Raising the flag again by hand gives the state of an image whose lights were not set, and the
  // same record is then drawn unlit.
  vars()->lights_changed = true;
  flags = 0;
  ASSERT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  KiOpenGLMaterialEndPass(r);
  // The reference list was made by the test, so the test destroys it; the lighting built from it
  // is taken down separately.
  KiShaderReferenceDestroy(list, 1);
  destroy_lighting();
}

// A record an application owns, drawn through the public calls: its passes in the
// current settings, the pass flags and coordinate sets of a pass, and lighting.
TEST_F(Materials, AnOwnedRecordIsDrawnThroughThePublicCalls) {
  ASSERT_EQ(kernel_.start_status, 0u);
  KtImage *image = picture(8, 8, {255, 255, 255});
  KtMaterial *m = material({{KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", ki::data_ptr(image)}}},
                            {KI_SHADER_CLASS_REFLECTANCE, "plastic", {}}});
  _KtOpenGLMaterial *r = create(m);
  ASSERT_NE(r, nullptr);
  // A record made outside a frame belongs to the default context, so its texture is usable where
  // the application draws.
  EXPECT_EQ(r->context_id, vars()->default_context_id);
  ASSERT_TRUE(r->flags & kMatTextured);
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
  // Texture coordinates on the vertices of a textured material: one coordinate set.
  vars()->lights_changed = false;
  // The flags go both ways: in goes what the caller asks for, and out comes what the vertices must
  // supply, such as texture coordinates. A caller therefore reads them again after the begin.
  KtBitfield flags = 0x4 | 0x80000000u;
  _KtOpenGLProcRenContext *c = KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
  ASSERT_EQ(c, draw_state()->context);
  EXPECT_TRUE(flags & kPassPrimTexCoords);
  EXPECT_TRUE(flags & kPassTwoSided);
  // One set on unit 0 with two components, s and t, is what a single wrapped picture needs.
  EXPECT_EQ(c->texcoord_sets, 1u);
  EXPECT_EQ(c->descriptors[0]->unit, 0u);
  EXPECT_EQ(c->descriptors[0]->components, 2u);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING)) << "lights are set and GL lights them";
  EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
  // The end switches off the texturing that the begin switched on, so that the application gets
  // its state back.
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  // Without lights set since the image began, GL lighting stays off.
  vars()->lights_changed = true;
  flags = 0x1;
  KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  KiOpenGLMaterialEndPass(r);
  // Outlines in one pass take the override colour.
  settings().draw_style = 2;
  settings().lighting_model = 0;
  settings().override_colour = KtColour{0, 1, 0};
  // Style 2 with the override colour is still a single pass. With lighting off the colour arrives
  // as GL's current colour, which is why that is read below.
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
  KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
  GLfloat current[4] = {};
  glGetFloatv(GL_CURRENT_COLOR, current);
  EXPECT_FLOAT_EQ(current[1], 1);
  EXPECT_FLOAT_EQ(current[0], 0);
  EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
  settings().draw_style = 1;
  // An invalidated record is made again when its passes are asked for.
  EXPECT_EQ(KiOpenGLMaterialRepInvalidate(r, 0x1), 0u);
  EXPECT_EQ(r->valid, 0u);
  // Asking for the number of passes converts an invalid record as a side effect, so it comes
  // before the begin and must run where the context is current.
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
  EXPECT_EQ(r->valid, 1u);
  EXPECT_NE(r->layers, nullptr);
  // Nothing for no record; at shading level 0 the frame converts nothing.
  EXPECT_EQ(KiOpenGLMaterialGetNumPasses(nullptr), 0u);
  EXPECT_EQ(KiOpenGLMaterialBeginPass(nullptr, nullptr, 0, &flags), nullptr);
  EXPECT_EQ(KiOpenGLMaterialEndPass(nullptr), 0u);
  settings().shading_level = 0;
  PrimProps *props = record_of(quad(-1, 1));
  ASSERT_NE(props, nullptr);
  _KtOpenGLMaterial *out = nullptr;
  // Status 0 with a null record is a regular answer at level 0, so a caller must check the pointer
  // and not the status alone.
  EXPECT_EQ(material_convert(m, props, &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(props->materials[0], nullptr);
}

// A unit quad seen through a pinhole covers the middle of the target in the colour
// the settings draw its material with.
TEST_F(Materials, AQuadUnderAPinholeViewShowsItsMaterial) {
  ASSERT_EQ(kernel_.start_status, 0u);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The quad's half side is a quarter of the view's half height at distance 2.
  gluPerspective(2 * std::atan(0.5) * 180 / M_PI, 1, 0.1, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // Moves the quad at z = 0 two units in front of the eye, well within the near and far limits of
  // 0.1 and 10.
  glTranslated(0, 0, -2);
  glEnable(GL_DEPTH_TEST);
  const KtColour colour{0.8f, 0.4f, 0.2f};
  struct Case {
    const char *reflectance;
    KtNat32 level, lighting_model;
    const char *what;
  } cases[] = {
      {"plastic", 5, 0, "full shading without lighting"},
      {"constant", 5, 0, "a constant reflectance"},
      {"plastic", 1, 2, "the plain level draws the average colour"},
      {"glass", 4, 2, "the plain level draws one opaque pass even of glass"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    settings().shading_level = c.level;
    settings().lighting_model = c.lighting_model;
    glDisable(GL_LIGHTING);
    // A blue left over from earlier drawing; if the material's colour were not sent, the quad
    // would come out blue instead of orange.
    glColor3f(0, 0, 1);
    KtMaterial *m = coloured(colour, c.reflectance, {});
    KtPrim *p = quad(-0.5f, 0.5f, -0.5f, 0.5f, 0, m);
    ASSERT_NE(p, nullptr);
    clear();
    ASSERT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    auto *r = static_cast<_KtOpenGLMaterial *>(props_of(p)->materials[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(material_get_num_passes(r), 1u);
    // The plain levels colour the quad through GL's current colour with lighting off.
    const KtColour want = c.level == 5 ? KtColour{r->unlit_colour[0], r->unlit_colour[1], r->unlit_colour[2]}
                                       : KtColour{r->average_colour[0], r->average_colour[1], r->average_colour[2]};
    // At the plain levels GL's diffuse colour is compared and no pixels are read; the picture
    // itself is checked at level 5 only.
    if (c.level != 5) {
      GLfloat current[4] = {};
      glGetMaterialfv(GL_FRONT, GL_DIFFUSE, current);
      EXPECT_NEAR(current[0], want.r, 1e-3);
      EXPECT_NEAR(current[2], want.b, 1e-3);
    } else {
      // At distance 2 the view reaches from -1 to 1 and the quad from -0.5 to 0.5. With eight
      // pixels across, that is pixels 2 to 5, and 0, 1, 6 and 7 stay black.
      for (int x : {2, 3, 4, 5})
        for (int y : {2, 5}) expect_colour(x, y, bytes(want));
      for (int x : {0, 1, 6, 7}) expect_colour(x, 3, {0, 0, 0}, "outside the quad");
      expect_colour(3, 0, {0, 0, 0}, "below the quad");
    }
  }
  glDisable(GL_DEPTH_TEST);
}

// One distant light on "plastic": GL's global ambient on the material's ambient plus
// N.L of the light on its diffuse.
TEST_F(Materials, ADistantLightOnPlasticGivesAmbientAndDiffuse) {
  ASSERT_EQ(kernel_.start_status, 0u);
  const KtColour a{0.8f, 0.6f, 0.4f};
  KtMaterial *m = lit_plastic(a);
  KtPrim *p = quad(-1, 1, -1, 1, 0, m);
  ASSERT_NE(p, nullptr);
  const GLfloat global[4] = {0.2f, 0.2f, 0.2f, 1}, white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1};
  // 60 degrees from the normal: N.L = 0.5.
  const GLfloat direction[4] = {0, std::sqrt(3.0f) / 2, 0.5f, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  glLightfv(GL_LIGHT0, GL_POSITION, direction);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glEnable(GL_LIGHT0);
  // The GL light is set by hand and not through the light list, so the renderer has to be told
  // that lights are set; otherwise it would draw the quad unlit.
  vars()->lights_changed = false;
  settings().lighting_model = 2;
  clear();
  ASSERT_EQ(KiOpenGLPrimitiveRender(p), 0u);
  // For red this is 0.2 x 0.8 x 0.5 + 0.5 x 0.8 x 0.75 = 0.08 + 0.30 = 0.38, or 97 of 255. Green
  // comes to 0.285 and blue to 0.19.
  const auto expected = [&](KtFloat c) { return 0.2f * c * 0.5f + 0.5f * c * 0.75f; };
  expect_colour(4, 4, bytes({expected(a.r), expected(a.g), expected(a.b)}), "lit");
  // The light was switched on with a direct call, so it is switched off the same way. Lighting
  // goes through the renderer's own switch, which keeps its record right.
  glDisable(GL_LIGHT0);
  switch_lighting(false);
}

// "plastic" under one distant light set through the renderer's light list: a
// generated GLSL program draws what fixed function draws.
TEST_F(Materials, PlasticUnderADistantLightDrawsAlikeThroughAProgram) {
  ASSERT_EQ(kernel_.start_status, 0u);
  Vars &v = *vars();
  // A context without GLSL fails here, since both pictures would otherwise come from fixed
  // function and agree without proving anything.
  ASSERT_TRUE(v.current_gl_context->glsl_available);
  KtMaterial *m = coloured({0.8f, 0.6f, 0.4f}, "plastic", {{"specular factor", ki::data_float(0)}});
  KtPrim *p = quad(-1, 1, -1, 1, 0, m);
  ASSERT_NE(p, nullptr);
  KtShader *light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  ASSERT_NE(light, nullptr);
  const _data from = gltest::point_data(0.5f, 0.3f, 1), to = gltest::point_data(0, 0, 0);
  EXPECT_EQ(KiShaderSetArg(light, "location", &from), 0u);
  EXPECT_EQ(KiShaderSetArg(light, "to", &to), 0u);
  KtShaderReference lights = KiShaderReferenceCreate(light);
  // No image is begun through the public call, so the fields that a running image would have set
  // are filled in by hand, and the flag is cleared at the end.
  v.image_in_progress = true;
  v.eye[0] = v.eye[1] = 0, v.eye[2] = 10;
  settings().lighting_model = 2;
  settings().shading_level = 5;
  settings().program_language = 0;
  // The order within a round counts: the setting is changed first, set_gl_context() then decides
  // whether programs are usable, and the lights are set after that, before anything is drawn.
  const auto draw = [&](KtNat32 programs) {
    settings().programs_enabled = programs;
    EXPECT_EQ(set_gl_context(), 0u);
    EXPECT_EQ(v.programs_usable, programs != 0);
    EXPECT_EQ(KiOpenGLLightListSet(lights), 0u);
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    std::vector<std::array<unsigned char, 4>> px(gltest::kSide * gltest::kSide);
    glReadPixels(0, 0, gltest::kSide, gltest::kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return px;
  };
  const auto fixed = draw(0);
  const auto programmed = draw(1);
  // The record for drawing with programs sits in slot 1, beside the fixed-function one in slot 0,
  // so both ways of drawing keep their own.
  auto *r = static_cast<_KtOpenGLMaterial *>(props_of(p)->materials[1]);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->program_count, 1u);
  // A GLSL name other than 0 shows that the second picture came from a program and not from a
  // silent return to fixed function.
  EXPECT_NE(static_cast<GLProgram **>(r->programs)[0]->glsl_program, 0u);
  // The first value is the largest difference over all pixels and channels, the second the
  // brightest red of the fixed picture. Two black pictures would agree perfectly, so the
  // brightness is checked too.
  int most = 0, brightest = 0;
  for (size_t i = 0; i < fixed.size(); ++i) {
    brightest = std::max(brightest, int(fixed[i][0]));
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(fixed[i][c]) - int(programmed[i][c])));
  }
  EXPECT_LE(most, 4);
  EXPECT_GT(brightest, 100) << "the light reaches the quad";
  settings().programs_enabled = 0;
  // The renderer lets go of the light list before the references are destroyed, so that it does
  // not keep pointing at them.
  EXPECT_EQ(KiOpenGLLightListSet(nullptr), 0u);
  EXPECT_EQ(set_gl_context(), 0u);
  destroy_lighting();
  KiShaderReferenceDestroy(lights, 1);
  v.image_in_progress = false;
  switch_lighting(false);
}

/* ---- pictures at a size a viewer sees ------------------------------------------------------------ */

class MaterialPictures : public Materials {
 protected:
  // Large enough to leave a wide area inside and outside the quad after the pixels near its edges
  // are ignored.
  static constexpr int kPicture = 64;
  MaterialPictures() : Materials(kPicture) {}
  // The renderer's own pinhole view from (0, 0, 2) down -z, through which the unit
  // quad at z = 0 covers the middle half of the picture.
  void look_at_the_quad() {
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from{0, 0, 2}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    // The angle is twice atan(0.5), in degrees: at distance 2 the view is 1 unit high on either
    // side of the centre, and the quad reaches 0.5.
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, 2, 2 * std::atan(0.5) * 180 / M_PI), 0u);
    ASSERT_EQ(KiViewSetResolution(view, kPicture, kPicture, 1.0), 0u);
    KiViewSetClipping(view, 0.1, 10);
    ASSERT_EQ(KiOpenGLViewSet(view), 0u);
    // The view is needed only to set the camera, so it goes at once; the matrices stay in GL for
    // the test to draw with.
    KiViewDestroy(view);
    glEnable(GL_DEPTH_TEST);
  }
  // Every pixel well inside the quad in `inside`, every one well outside it black.
  static void expect_quad(Pixel inside) {
    std::vector<std::array<unsigned char, 4>> px(kPicture * kPicture);
    glReadPixels(0, 0, kPicture, kPicture, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int wrong = 0;
    for (int y = 0; y < kPicture; ++y)
      for (int x = 0; x < kPicture; ++x) {
        // The quad's edges fall at pixels 16 and 48 of 64. Pixels 18 to 45 must show the colour
        // and those up to 13 or from 50 on must be black. The band between is skipped, so the
        // rounding of edges does not matter.
        const bool in = x > 17 && x < 46 && y > 17 && y < 46;
        const bool out = x < 14 || x > 49 || y < 14 || y > 49;
        if (!in && !out) continue;
        const Pixel want = in ? inside : Pixel{0, 0, 0};
        for (int c = 0; c < 3; ++c)
          if (std::abs(px[y * kPicture + x][c] - want[c]) > 2) ++wrong;
      }
    // Counts wrong channels, not pixels, and reports once with the centre pixel; a failure for
    // each of 4096 pixels would drown the message.
    EXPECT_EQ(wrong, 0) << "centre " << int(px[32 * kPicture + 32][0]) << ", " << int(px[32 * kPicture + 32][1])
                        << ", " << int(px[32 * kPicture + 32][2]);
  }
};

TEST_F(MaterialPictures, AUnitQuadUnlitShowsTheAverageColour) {
  ASSERT_EQ(kernel_.start_status, 0u);
  look_at_the_quad();
  settings().lighting_model = 0;
  settings().shading_level = 5;
  KtMaterial *m = coloured({0.8f, 0.4f, 0.2f}, "plastic");
  KtPrim *p = quad(-0.5f, 0.5f, -0.5f, 0.5f, 0, m);
  ASSERT_NE(p, nullptr);
  clear();
  ASSERT_EQ(KiOpenGLPrimitiveRender(p), 0u);
  auto *r = static_cast<_KtOpenGLMaterial *>(props_of(p)->materials[0]);
  ASSERT_NE(r, nullptr);
  // Compared with the record and then with the colour given, so that a wrong average in the record
  // cannot hide behind a picture that matches it.
  expect_quad(bytes({r->average_colour[0], r->average_colour[1], r->average_colour[2]}));
  expect_quad(bytes({0.8f, 0.4f, 0.2f}));
  glDisable(GL_DEPTH_TEST);
}

// An ambient light and one distant light at 60 degrees from the quad's normal, set
// through the renderer's light list: ambient x ambient factor + N.L x diffuse factor.
TEST_F(MaterialPictures, ADistantLightOnPlasticGivesAmbientAndDiffuse) {
  ASSERT_EQ(kernel_.start_status, 0u);
  look_at_the_quad();
  const KtColour a{0.8f, 0.6f, 0.4f};
  KtMaterial *m = lit_plastic(a);
  KtPrim *p = quad(-0.5f, 0.5f, -0.5f, 0.5f, 0, m);
  ASSERT_NE(p, nullptr);
  KtShader *ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  KtShader *distant = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  ASSERT_NE(ambient, nullptr);
  ASSERT_NE(distant, nullptr);
  // The ambient light's intensity takes the place of GL's global ambient in the fixture test
  // above, so the same expected colours apply.
  const _data intensity = ki::data_float(0.2f);
  // The distant light shines from the location towards the origin, so the direction to the light
  // is (0, 0.866, 0.5) and N.L on the quad is 0.5.
  const _data from = gltest::point_data(0, std::sqrt(3.0f) / 2, 0.5f), to = gltest::point_data(0, 0, 0);
  EXPECT_EQ(KiShaderSetArg(ambient, "intensity", &intensity), 0u);
  EXPECT_EQ(KiShaderSetArg(distant, "location", &from), 0u);
  EXPECT_EQ(KiShaderSetArg(distant, "to", &to), 0u);
  KtShaderReference lights =
      KiShaderReferenceAppend(KiShaderReferenceCreate(ambient), KiShaderReferenceCreate(distant));
  vars()->image_in_progress = true;
  settings().lighting_model = 2;
  settings().shading_level = 5;
  // Both ways of lighting have to give the same picture. The list is set again in each round
  // because the setting has changed in between, and the lighting must be built for the way now
  // chosen.
  for (KtNat32 software : {0u, 2u}) {
    SCOPED_TRACE(software ? "lit on the processor" : "lit by GL");
    settings().software_lighting = software;
    ASSERT_EQ(KiOpenGLLightListSet(lights), 0u);
    clear();
    ASSERT_EQ(KiOpenGLPrimitiveRender(p), 0u);
    // Red: 0.2 x 0.5 x 0.8 + 0.5 x 0.75 x 0.8 = 0.08 + 0.30 = 0.38, or 97 of 255.
    const auto expected = [&](KtFloat c) { return 0.2f * 0.5f * c + 0.5f * 0.75f * c; };
    expect_quad(bytes({expected(a.r), expected(a.g), expected(a.b)}));
  }
  // What was built from the lights goes before the lights themselves.
  destroy_lighting();
  KiShaderReferenceDestroy(lights, 1);
  vars()->image_in_progress = false;
  switch_lighting(false);
  glDisable(GL_DEPTH_TEST);
}

/* ---- instances and blended primitives --------------------------------------------------------------- */

TEST_F(Materials, AnInstanceMayLendItsMaterialToItsMembers) {
  ASSERT_EQ(kernel_.start_status, 0u);
  settings().lighting_model = 0;
  KtMaterial *red = coloured({1, 0, 0}), *green = coloured({0, 1, 0}), *blue = coloured({0, 0, 1});
  KtPrim *lhs = quad(-1, 0, -1, 1, 0, red), *rhs = quad(0, 1, -1, 1, 0, green);
  ASSERT_TRUE(lhs && rhs);
  KtPrim *instance = KiPrimitiveCreateInstance(nullptr);
  ASSERT_NE(instance, nullptr);
  // Put in front of its members, so that in the fixture's list the instance comes before the
  // primitives it refers to.
  prims_.insert(prims_.begin(), instance);
  _data refs = ki::data_ptr(ring({lhs, rhs}));
  // The reference list now belongs to the instance. Left in lists_, it would be destroyed a second
  // time in TearDown.
  lists_.pop_back();
  ASSERT_EQ(KiPrimitiveSetProperty(instance, KI_PRIM_PROPERTY_PREFS, &refs), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(instance, blue), 0u);
  _data saved = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_EXPANSION_FLAGS, &saved), 0u);
  const int left = 1, right = gltest::kSide - 2, mid = gltest::kSide / 2;
  // Lent, the instance's blue covers both members; not lent, each keeps its own colour, red on the
  // left and green on the right. The second round also shows that lending does not change the
  // members for good.
  struct Case {
    bool lend;
    Pixel left, right;
  } cases[] = {{true, {0, 0, 255}, {0, 0, 255}}, {false, {255, 0, 0}, {0, 255, 0}}};
  for (const Case &c : cases) {
    _data flags = saved;
    // Only bit 0x800 is set or cleared; the other expansion flags keep the values they had, and
    // the whole word is restored at the end.
    flags.value.bits = c.lend ? saved.value.bits | 0x800 : saved.value.bits & ~0x800u;
    ASSERT_EQ(KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &flags), 0u);
    clear();
    ASSERT_EQ(KiOpenGLPrimitiveRender(instance), 0u);
    expect_colour(left, mid, c.left, c.lend ? "lent" : "own");
    expect_colour(right, mid, c.right, c.lend ? "lent" : "own");
  }
  ASSERT_EQ(KiControlSet(KI_CONTROL_EXPANSION_FLAGS, &saved), 0u);
}

TEST_F(Materials, BlendedPrimitivesWaitForTheEndOfTheImage) {
  ASSERT_EQ(kernel_.start_status, 0u);
  settings().lighting_model = 0;
  settings().shading_level = 5;
  KtMaterial *glass = coloured({1, 1, 1}, "glass", {{"transmission factor", ki::data_float(0.5f)}});
  // Near to far from the eye at the origin: z = -0.1, -0.3, -0.2.
  KtPrim *near = quad(-1, 1, -1, 1, -0.1f, glass), *far = quad(-1, 1, -1, 1, -0.3f, glass),
         *middle = quad(-1, 1, -1, 1, -0.2f, glass);
  ASSERT_TRUE(near && far && middle);
  // Follows the list from its head, which is the order the kept primitives are drawn in.
  const auto order = [] {
    std::vector<KtPrim *> out;
    for (TransparentPrim *t = draw_state()->transparent; t; t = t->next) out.push_back(t->prim);
    return out;
  };
  // The ring hands over near, far, middle. Method 2 does not sort but puts each newcomer at the
  // head, which gives middle, far, near. Methods 3 and 5 sort by depth, farthest first.
  struct Case {
    KtNat32 method;
    std::vector<KtPrim *> want;
  } cases[] = {{2, {middle, far, near}}, {5, {far, middle, near}}, {3, {far, middle, near}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.method);
    settings().transparency_method = c.method;
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveListRender(ring({near, far, middle})), 0u);
    EXPECT_EQ(order(), c.want);
    expect_colour(4, 4, {0, 0, 0}, "nothing is drawn during the walk");
    // Draws the kept primitives and empties the list. Without the call they would not appear in
    // the picture at all.
    ASSERT_EQ(render_blended_prims(), 0u);
    EXPECT_EQ(draw_state()->transparent, nullptr);
    // Three halves of white over black.
    const Pixel p = at(4, 4);
    // Each layer covers half of what is still dark: 0.5, 0.75, then 0.875 of 255, about 223. All
    // three are white, so the value is the same in any order, and the order itself is checked on
    // the list.
    EXPECT_NEAR(p[0], 255 * (1 - 0.125), 3);
    EXPECT_EQ(glIsEnabled(GL_NORMALIZE), GL_FALSE);
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    // Blended surfaces are commonly drawn without writing depth, so the mask has to be on again
    // for whatever follows.
    EXPECT_EQ(depth_writes, GL_TRUE);
  }
  // Under method 4 they are drawn at once, screen-door style.
  settings().transparency_method = 4;
  EXPECT_EQ(KiOpenGLPrimitiveRender(near), 0u);
  EXPECT_EQ(draw_state()->transparent, nullptr);
}

// Under the shadows' passes: the lighting passes keep no blended surface (the material
// pass keeps it, once), and the material pass draws only surfaces whose texture shows.
TEST_F(Materials, TheShadowPassesDrawEachSurfaceWhereItHasSomethingToAdd) {
  ASSERT_EQ(kernel_.start_status, 0u);
  settings().lighting_model = 0;
  settings().shading_level = 5;
  settings().transparency_method = 2;
  KtMaterial *glass = coloured({1, 1, 1}, "glass", {{"transmission factor", ki::data_float(0.5f)}});
  KtMaterial *red = coloured({1, 0, 0});
  KtPrim *clear_quad = quad(-1, 1, -1, 1, -0.2f, glass), *plain_quad = quad(-1, 1, -1, 1, -0.2f, red);
  ASSERT_TRUE(clear_quad && plain_quad);
  DrawState &d = *draw_state();
  // Kept in a lighting pass, the glass would be blended once more for each light. The plain red
  // surface has no texture to multiply into the scene, so the material pass leaves it out and the
  // target stays black.
  struct Case {
    bool lighting_pass, material_pass;
    bool kept, plain_drawn;
  } cases[] = {{false, false, true, true}, {true, false, false, true}, {false, true, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "lighting pass " << c.lighting_pass << ", material pass " << c.material_pass);
    d.lighting_pass = c.lighting_pass;
    d.material_pass = c.material_pass;
    clear();
    EXPECT_EQ(KiOpenGLPrimitiveRender(clear_quad), 0u);
    EXPECT_EQ(d.transparent != nullptr, c.kept);
    EXPECT_EQ(KiOpenGLPrimitiveRender(plain_quad), 0u);
    // The flags are cleared before the read and before the kept primitives are drawn, so that
    // those are drawn as in an ordinary image.
    d.lighting_pass = d.material_pass = false;
    switch_blending(false);
    expect_colour(4, 4, c.plain_drawn ? Pixel{255, 0, 0} : Pixel{0, 0, 0});
    // Empties the list as well as drawing it, so that the next case sees only what it kept itself.
    render_blended_prims();
  }
}

// Installed as the interrupt check: any value other than 0 tells the renderer to stop.
KtStatus always_interrupted() { return 1; }

TEST_F(Materials, AnInterruptionDropsTheKeptPrimitives) {
  ASSERT_EQ(kernel_.start_status, 0u);
  settings().transparency_method = 2;
  KtMaterial *glass = coloured({1, 1, 1}, "glass", {{"transmission factor", ki::data_float(0.5f)}});
  KtPrim *a = quad(-1, 1, -1, 1, 0, glass), *b = quad(-1, 1, -1, 1, 0, glass);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(KiOpenGLPrimitiveRender(a), 0u);
  ASSERT_NE(draw_state()->transparent, nullptr);
  // The word stays 0, so the interruption comes from the check function and not from a flag raised
  // beforehand.
  KtStatus word = 0;
  vars()->interrupt_flag = &word;
  vars()->interrupt_check = reinterpret_cast<KtFunc>(always_interrupted);
  // Compared through the mask, because the status may carry other bits beside the interruption.
  EXPECT_EQ(KiOpenGLPrimitiveRender(b) & kInterrupted, kInterrupted);
  // The flag points at a local variable, so it must be cleared before the test returns; the check
  // would otherwise interrupt all later drawing.
  vars()->interrupt_flag = nullptr;
  vars()->interrupt_check = nullptr;
  // The quad kept by the first call goes too, not just the one that was interrupted: an image that
  // was stopped does not draw its blended surfaces later.
  EXPECT_EQ(draw_state()->transparent, nullptr);
}

}  // namespace
