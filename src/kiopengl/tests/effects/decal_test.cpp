// Decal materials on Mesa: the layers a stack of decals becomes, the combined
// textures (framed by a transparent border under a "wrapped square"), and the passes
// that draw the layers over each other.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "draw_fixture.h"
#include "gl_decal.h"
#include "gl_material.h"
#include "gl_program.h"
#include "ki_fault.hpp"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kipoly.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishray.h"

namespace {

using namespace kiopengl;

// Handed to the DrawFixture constructor as a function, so the fixture decides when it runs. The
// tests create their shaders by class and name, so these modules have to be in place before a test
// calls make().
void install_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
  KiInstallModule(KiEntryRayTraceShaders);
  KiInstallModule(KiEntryLiteShaders);
  KiInstallModule(KiEntryClassicShaders);
}

// Starts from an empty value and then sets both the type tag and the colour member, since a value
// is read according to its tag.
_data colour_value(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// Holds one material, at most one record converted from it, and the shaders and images a test
// makes. Tests fill these through the helpers and leave the release to TearDown, which works from
// the record down to what it was built from.
class Decals : public gltest::DrawFixture {
 protected:
  Decals() : DrawFixture(install_modules) {}
  void SetUp() override {
    DrawFixture::SetUp();
    draw_to_whole_target();
    ASSERT_EQ(set_gl_context(), 0u);
    // A copy of the whole settings, so a test may change any of them, such as
    // procedural_texture_size or decals_enabled, without affecting the next test.
    saved_ = vars()->settings;
    vars()->settings.procedural_texture_size = 64;
    vars()->gl_state.dirty = ~0u;
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
  }
  void TearDown() override {
    vars()->settings = saved_;
    // These flags live in the shared draw state, not in the fixture. The first test ends with
    // lighting_pass still on, and would leave later tests drawing untextured without this reset.
    draw_state()->lighting_pass = draw_state()->material_pass = false;
    // The record goes first, while the material and shaders it was converted from still exist. It
    // is null when a test never called convert().
    if (record_) KiOpenGLMaterialDestroy(record_);
    KiMaterialDestroy(material_);
    for (auto it = shaders_.rbegin(); it != shaders_.rend(); ++it) KiShaderDestroy(*it);
    // Images go after the shaders, because an image shader was given a pointer to its picture as
    // an argument.
    for (KtImage *i : images_) KiImageDestroy(i);
    DrawFixture::TearDown();
  }
  // Shaders made first are destroyed last, after the decals that hold them.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns void. After a failure
    // the null is returned to the caller and is not recorded for destruction.
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  KtShader *plain(KtFloat r, KtFloat g, KtFloat b) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "plain");
    _data c = colour_value(r, g, b);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    return s;
  }
  // A transparency with one value everywhere: 1 is opaque and 0 is clear. It ends up as the
  // layer's alpha, so 0.5 reads back as about 127 of 255.
  KtShader *coverage(KtFloat value) {
    KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
    _data c = ki::data_float(value);
    EXPECT_EQ(KiShaderSetArg(s, "coverage", &c), 0u);
    return s;
  }
  static void put(KtShader *on, const char *name, KtShader *value) {
    _data d = ki::data_ptr(value);
    // The value is built as a pointer and then tagged as a shader, so that the argument is set as
    // a shader reference.
    d.type = KI_TYPE_SHADER;
    ASSERT_EQ(KiShaderSetArg(on, name, &d), 0u) << name;
  }
  // Arguments are evaluated before the body, so shaders created within the call are recorded ahead
  // of the decal that uses them, and the reverse walk in TearDown destroys the decal first. With
  // no space given the argument stays unset, and the layer's lead is expected to be null.
  KtShader *colour_decal(KtShader *base, KtShader *decal, KtShader *transparency, KtShader *space = nullptr) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "decal");
    put(s, "base colour", base);
    put(s, "decal colour", decal);
    put(s, "decal transparency", transparency);
    if (space) put(s, "decal texture space", space);
    return s;
  }
  // Keeps the record in record_ so that TearDown destroys it. The pointer is simply overwritten,
  // so a test that converts more than once destroys the earlier record first.
  _KtOpenGLMaterial *convert() {
    record_ = KiOpenGLMaterialCreate(material_);
    EXPECT_NE(record_, nullptr);
    return record_;
  }
  // Flattens the linked list in drawing order: index 0 is the base and the last entry is the
  // outermost decal.
  static std::vector<_KtGLTextureLayer *> layers(const _KtOpenGLMaterial *r) {
    std::vector<_KtGLTextureLayer *> out;
    for (_KtGLTextureLayer *l = r->layers; l; l = l->next) out.push_back(l);
    return out;
  }
  // A copy of level 0 and its parameters. The pixels have four bytes each whatever the internal
  // format, so format is what tells an RGB texture (3) from an RGBA one (4).
  struct Texture {
    GLint width = 0, height = 0, format = 0, wrap = 0, min_filter = 0, mag_filter = 0;
    std::vector<unsigned char> rgba;
    // Rows follow one another without padding: in a texture 64 wide, texel (5, 5) starts at byte 4
    // * (5 * 64 + 5) = 1300. x and y must lie within width and height.
    const unsigned char *at(int x, int y) const { return &rgba[4 * (static_cast<size_t>(y) * width + x)]; }
  };
  // Binds the texture on the active unit and leaves that unit with no texture bound, so the tests
  // read textures before they begin a pass, not inside one.
  static Texture read(GLuint texture) {
    Texture t;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &t.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &t.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &t.format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &t.wrap);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &t.min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &t.mag_filter);
    t.rgba.resize(4 * static_cast<size_t>(t.width) * t.height);
    // With an alignment of 1 GL adds no padding to the rows, so the picture fills exactly the 4 *
    // width * height bytes reserved above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, t.rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }
  static GLint integer(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
  }
  static GLfloat real(GLenum what) {
    GLfloat v = 0;
    glGetFloatv(what, &v);
    return v;
  }

  Settings saved_;
  KtMaterial *material_ = nullptr;
  _KtOpenGLMaterial *record_ = nullptr;
  // The order of creation matters here: TearDown walks this list backwards.
  std::vector<KtShader *> shaders_;
  std::vector<KtImage *> images_;
};

// A green decal at half coverage over a red base: the base's opaque layer first, then
// the decal's, whose alpha is its coverage and which has the decal's texture space.
TEST_F(Decals, ADecalOverAPlainBaseIsTwoLayersDrawnOverEachOther) {
  KtShader *space = make(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
  ASSERT_EQ(KiMaterialSetShader(material_, colour_decal(plain(1, 0, 0), plain(0, 1, 0), coverage(0.5f), space)), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  _KtOpenGLMaterial *r = convert();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags & kMatDecal, kMatDecal);
  EXPECT_EQ(r->flags & kMatTransparent, 0u) << "drawn opaque";
  EXPECT_EQ(r->diffuse[3], 1.0f);
  const std::vector<_KtGLTextureLayer *> l = layers(r);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(r->layer_count, 2);
  EXPECT_EQ(l[0]->lead, nullptr) << "the base has no space of its own";
  EXPECT_EQ(l[1]->lead, space);
  // Both textures are read before the first begin_pass, as read() would undo the binding that the
  // pass checks look at.
  const Texture base = read(l[0]->texture), decal = read(l[1]->texture);
  EXPECT_EQ(base.format, 3) << "the base is opaque RGB";
  EXPECT_EQ(decal.format, 4);
  EXPECT_EQ(base.at(5, 5)[0], 255);
  EXPECT_EQ(base.at(5, 5)[1], 0);
  // Half coverage is 0.5 * 255 = 127.5, so the tolerance accepts rounding either way.
  EXPECT_NEAR(decal.at(5, 5)[3], 127, 1) << "alpha from the coverage";
  // A loose bound: it holds whether the green is stored in full (255) or already weighted by the
  // half coverage (about 127).
  EXPECT_GT(decal.at(5, 5)[1], 100) << "the decal's green";
  EXPECT_EQ(decal.wrap, GL_REPEAT);

  // One pass for each layer, drawn in list order.
  ASSERT_EQ(r->num_passes(r), 2u);
  ASSERT_EQ(r->begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  // Both layers draw the same surface at the same depth. A positive factor pushes the base away
  // from the viewer, and the -1 of the next pass pulls the decal nearer, so the decal wins the
  // depth test.
  EXPECT_EQ(real(GL_POLYGON_OFFSET_FACTOR), 1.0f);
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(l[0]->texture));
  ASSERT_EQ(r->end_pass(r, 0), 0u);
  ASSERT_EQ(r->begin_pass(r, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(l[1]->texture));
  EXPECT_EQ(real(GL_POLYGON_OFFSET_FACTOR), -1.0f);
  EXPECT_EQ(real(GL_POLYGON_OFFSET_UNITS), -1.0f);
  // Starts as true so that a query which wrote nothing would fail the check below instead of
  // passing it.
  GLboolean depth_writes = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
  EXPECT_FALSE(depth_writes);
  // The decal lies on the surface already in the depth buffer, so equal depths have to pass;
  // GL_LESS would reject them.
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LEQUAL);
  EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "decal_transparency_mode 1 blends the decal's edges";
  ASSERT_EQ(r->end_pass(r, 1), 0u);
  // The last end_pass has to put back what the decal pass changed, or whatever is drawn next would
  // inherit the offset, the closed depth mask and the looser depth test.
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
  EXPECT_TRUE(depth_writes);
  EXPECT_EQ(integer(GL_DEPTH_FUNC), GL_LESS);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  // Decals off: one pass in the record's own colours, untextured.
  vars()->settings.decals_enabled = 0;
  // The same record is used without converting it again: the number of passes follows the setting
  // at the time of the call.
  ASSERT_EQ(r->num_passes(r), 1u);
  ASSERT_EQ(r->begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  ASSERT_EQ(r->end_pass(r, 0), 0u);
  // Turned on again because the checks below use this record and expect its layers.
  vars()->settings.decals_enabled = 1;

  // The shadows' material pass draws every layer at once, the outer ones decalled.
  draw_state()->material_pass = true;
  // One pass is enough here because each layer gets its own texture unit: the base on unit 0 and
  // the decal on unit 1.
  ASSERT_EQ(r->num_passes(r), 1u);
  ASSERT_EQ(r->begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  // The enable, the binding and the environment mode belong to the active texture unit, so unit 1
  // has to be selected before asking. Unit 0 is selected again before end_pass.
  KS_glActiveTextureARB(GL_TEXTURE1_ARB);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), static_cast<GLint>(l[1]->texture));
  GLint env = 0;
  glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
  // GL_DECAL mixes by the texture's alpha: at alpha 0.5 the result is half the layer below and
  // half the decal.
  EXPECT_EQ(env, GL_DECAL);
  KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  ASSERT_EQ(r->end_pass(r, 0), 0u);
  KS_glActiveTextureARB(GL_TEXTURE1_ARB);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  KS_glActiveTextureARB(GL_TEXTURE0_ARB);
  draw_state()->material_pass = false;
  // Stays on to the end of the test; TearDown clears it.
  draw_state()->lighting_pass = true;
  ASSERT_EQ(r->begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << "the lighting passes draw untextured";
  ASSERT_EQ(r->end_pass(r, 0), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A decal's coverage that cannot be evaluated (no shade context for it) leaves that
// layer opaque, and the layers below are still made: neither the decal's base nor a
// base's own transparency gives way to a plain layer, and the conversion succeeds.
TEST_F(Decals, ATransparencyThatCannotBeEvaluatedKeepsTheLayersBelow) {
  KtShader *space = make(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
  // A decal used as the base of another one, which gives three layers from the bottom up: red,
  // green in the z plane space, and blue with no space of its own.
  KtShader *inner = colour_decal(plain(1, 0, 0), plain(0, 1, 0), coverage(0.5f), space);
  ASSERT_EQ(KiMaterialSetShader(material_, colour_decal(inner, plain(0, 0, 1), coverage(0.25f))), 0u);
  ASSERT_EQ(KiMaterialSetShader(material_, coverage(1.0f)), 0u);  // the base reads it
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  std::uint64_t decal_records = 0;
  // Runs the conversion repeatedly, each time with a different free-list allocation failing, so
  // the failure visits one step of the conversion after another.
  ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t nth) {
    _KtOpenGLMaterial *r = KiOpenGLMaterialCreate(material_);
    // Disarmed straight after the conversion, so that the checks and the destruction below run
    // without an injected failure.
    ki::fault::disarm(ki::fault::Site::free_list);
    if (!r) return;  // no record at all
    const std::vector<_KtGLTextureLayer *> l = layers(r);
    // A failure at some other step may give a record without decal layers. Such a record is
    // destroyed below but neither checked nor counted.
    if (r->flags & kMatDecal) {
      ++decal_records;
      ASSERT_EQ(l.size(), 3u) << "failing free-list record " << nth;
      EXPECT_EQ(l[0]->lead, nullptr) << nth;
      EXPECT_EQ(l[1]->lead, space) << nth;
      EXPECT_EQ(l[2]->lead, nullptr) << nth;
      for (const _KtGLTextureLayer *layer : l) EXPECT_NE(layer->texture, 0u) << nth;
      const Texture base = read(l[0]->texture);
      EXPECT_EQ(base.at(5, 5)[0], 255) << "the red base, failing record " << nth;
    }
    // These records are local to the callback and never stored in record_, so they are destroyed
    // here and not in TearDown.
    KiOpenGLMaterialDestroy(r);
  });
  // Without this count the test would pass even if no failure ever produced a decal record, since
  // the layer checks would then never run.
  EXPECT_GT(decal_records, 2u) << "the failures reached the decal records";
}

// A decal whose colour is a decal, framed by a "wrapped square": its texture has a
// transparent black border, is clamped and sampled nearest, and the square's corner
// falls on the first inner texel. Two pixels leave no room for a border.
TEST_F(Decals, AWrappedSquareFramesItsDecalInABorder) {
  struct Case {
    KtNat32 size;
    bool bordered;
  } const cases[] = {{64, true}, {2, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    // Set before the conversion, which takes the size of the baked texture from it.
    vars()->settings.procedural_texture_size = c.size;
    KtShader *square = make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
    // Different minimums for s and t, so that offsets swapped between the two axes would be
    // noticed.
    _data s_min = ki::data_float(0.25f), t_min = ki::data_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(square, "s min", &s_min), 0u);
    ASSERT_EQ(KiShaderSetArg(square, "t min", &t_min), 0u);
    KtShader *inner = colour_decal(plain(0, 0, 1), plain(0, 1, 0), coverage(1));
    ASSERT_EQ(KiMaterialSetShader(material_, colour_decal(plain(1, 0, 0), inner, square)), 0u);
    if (record_) KiOpenGLMaterialDestroy(record_);
    _KtOpenGLMaterial *r = convert();
    ASSERT_NE(r, nullptr);
    const std::vector<_KtGLTextureLayer *> l = layers(r);
    ASSERT_EQ(l.size(), 2u) << "the inner decal's base and its framed colour";
    const _KtGLTextureLayer &framed = *l[1];
    const Texture t = read(framed.texture);
    // The border is taken out of the texture's own size and not added to it: 64 texels keep 62 for
    // the picture.
    ASSERT_EQ(t.width, static_cast<GLint>(c.size));
    const KtFloat w = static_cast<KtFloat>(c.size);
    if (c.bordered) {
      EXPECT_EQ(t.wrap, GL_CLAMP);
      EXPECT_EQ(t.min_filter, GL_NEAREST);
      EXPECT_EQ(t.mag_filter, GL_NEAREST);
      // A corner, a texel in the last column and one in the last row. All four channels must be 0,
      // alpha included, so that clamped lookups outside the square find nothing to draw.
      for (const auto &[x, y] : {std::pair{0, 0}, std::pair{63, 10}, std::pair{10, 63}})
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.at(x, y)[k], 0) << x << "," << y;
      EXPECT_EQ(t.at(1, 1)[1], 255) << "the green inside";
      EXPECT_EQ(t.at(1, 1)[3], 255);
      EXPECT_NEAR(framed.s_scale, 62 / w, 1e-6f);
      // Worked for 64: the scale is 62 / 64 = 0.96875, so s = 0.25 gives 0.2421875, and an offset
      // of -0.2265625 brings it to 1 / 64, the edge of texel 1. For t = 0.5 the offset is
      // -0.46875.
      EXPECT_NEAR(0.25f * framed.s_scale + framed.s_offset, 1 / w, 1e-6f) << "s min on the first inner texel";
      EXPECT_NEAR(0.5f * framed.t_scale + framed.t_offset, 1 / w, 1e-6f);
    } else {
      // At two texels a border on both sides would use up the whole texture. The scale then stays
      // 1 and the offset only moves the minimum to 0, which for s is -0.25.
      EXPECT_EQ(t.at(0, 0)[1], 255) << "no border: the picture fills the texture";
      EXPECT_EQ(framed.s_scale, 1.0f);
      EXPECT_NEAR(0.25f * framed.s_scale + framed.s_offset, 0, 1e-6f);
    }
  }
}

// A reflectance decal over glass still draws opaque.
TEST_F(Decals, ADecalOverGlassIsDrawnOpaque) {
  KtShader *glass = make(KI_SHADER_CLASS_REFLECTANCE, "glass");
  KtShader *matte = make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader *decal = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
  put(decal, "base reflectance", glass);
  put(decal, "decal reflectance", matte);
  put(decal, "base colour", plain(1, 1, 0));
  put(decal, "decal colour", plain(0, 0, 1));
  put(decal, "selector", coverage(0.5f));
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShader(material_, decal), 0u);
  _KtOpenGLMaterial *r = convert();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(layers(r).size(), 2u);
  EXPECT_EQ(r->diffuse[3], 1.0f);
  EXPECT_EQ(r->flags & kMatTransparent, 0u);
  EXPECT_FALSE(KiOpenGLMaterialIsBlend(r));
  // The material was given a reflectance decal only, so the conversion builds a colour decal of
  // its own, and the record keeps a reference to it.
  EXPECT_NE(r->shader_reference, nullptr) << "the colour decal made for the reflectance";
}

// The leaf reflectance under a reflectance decal gives the layers' colours without
// transmission: glass highlights in the body's colour, and another kind's mirror
// factor does not lighten its diffuse colour.
TEST_F(Decals, TheLeafReflectanceOfADecalKeepsItsColoursOpaque) {
  struct Case {
    const char *leaf;
    // The diffuse_factor is the expected result, not an argument. Glass takes its diffuse colour
    // from the specular factor, while the dielectric's is 0 in spite of its 0.9 transmission.
    KtFloat specular_factor, diffuse_factor;
  } const cases[] = {{"glass", 0.5f, 0.5f}, {"dielectric", 0.9f, 0.0f}};
  for (const Case &c : cases) {
    KtShader *leaf = make(KI_SHADER_CLASS_REFLECTANCE, c.leaf);
    const _data transmission = ki::data_float(0.9f);
    ASSERT_EQ(KiShaderSetArg(leaf, "transmission factor", &transmission), 0u) << c.leaf;
    const _data specular = ki::data_float(c.specular_factor);
    ASSERT_EQ(KiShaderSetArg(leaf, "specular factor", &specular), 0u) << c.leaf;
    KtShader *decal = make(KI_SHADER_CLASS_REFLECTANCE, "decal");
    put(decal, "base reflectance", leaf);
    put(decal, "decal reflectance", make(KI_SHADER_CLASS_REFLECTANCE, "matte"));
    put(decal, "base colour", plain(1, 1, 0));
    put(decal, "decal colour", plain(0, 0, 1));
    put(decal, "selector", coverage(0.5f));
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    const _data body = colour_value(0.5f, 0.25f, 1);
    // Changes the colour shader the material already holds, fetched by its class. The channels
    // differ so that a mix-up between them would show.
    ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(material_, KI_SHADER_CLASS_COLOUR), "colour", &body), 0u);
    ASSERT_EQ(KiMaterialSetShader(material_, decal), 0u);
    if (record_) KiOpenGLMaterialDestroy(record_);
    _KtOpenGLMaterial *r = convert();
    ASSERT_NE(r, nullptr) << c.leaf;
    EXPECT_EQ(r->unlit_colour[3], 1.0f) << c.leaf;
    EXPECT_EQ(r->diffuse[3], 1.0f) << c.leaf;
    for (int i = 0; i < 3; ++i) {
      // The expectation starts from the record's own average colour. For an average of 0.5 and a
      // specular factor of 0.9 it is a specular of 0.45, and the product is capped at 1.
      const KtFloat a = r->average_colour[i];
      EXPECT_NEAR(r->specular[i], std::min(a * c.specular_factor, 1.0f), 1e-6) << c.leaf << " channel " << i;
      EXPECT_NEAR(r->diffuse[i], std::min(a * c.diffuse_factor, 1.0f), 1e-6) << c.leaf << " channel " << i;
    }
  }
}

// A scaled decal colour and a scaled decal transparency share the layer's coordinates:
// the texture matrix divides by the larger scale and the picture of the smaller one is
// baked repeated; a scale of one picture alone goes to the texture matrix.
TEST_F(Decals, ScaledDecalPicturesShareTheLayersTextureMatrix) {
  // Left half one value, right half another, 16 x 16.
  const auto halves = [this](std::array<unsigned char, 3> left, std::array<unsigned char, 3> right) {
    // Makes a picture with a vertical edge in the middle, so that one row of texels tells how
    // often the picture was repeated. The size and depth are set before the data is allocated,
    // since they determine how much is needed.
    KtImage *image = KiImageCreate();
    image->width = image->height = 16;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    // Rows are stepped by row_offset, as a row may take more than its 16 * 3 = 48 bytes of pixels.
    for (KtInt32 y = 0; y < 16; ++y)
      for (KtInt32 x = 0; x < 16; ++x)
        std::memcpy(static_cast<unsigned char *>(image->data) + y * image->row_offset + x * 3,
                    (x < 8 ? left : right).data(), 3);
    // Handed to the fixture, which destroys it after the shader that refers to it.
    images_.push_back(image);
    return image;
  };
  const auto scaled = [this](KtNat32 class_id, const char *name, KtImage *image, KtFloat scale) {
    KtShader *s = make(class_id, name);
    _data picture = ki::data_ptr(image);
    EXPECT_EQ(KiShaderSetArg(s, "image", &picture), 0u);
    if (scale > 0) {
      const _data d = ki::data_float(scale);
      EXPECT_EQ(KiShaderSetArg(s, "scale", &d), 0u);
    }
    return s;
  };
  // Copies of each picture's pattern across the texture: 1 or 2 (0: not a picture).
  struct Case {
    KtFloat colour_scale, mask_scale;  // 0: a plain colour, a plain coverage
    // The expected value is 1 over the larger scale, and a picture's copies are the larger scale
    // over its own. For scales 2 and 4 the matrix gets 1 / 4 = 0.25, the colour 4 / 2 = 2 copies
    // and the mask 4 / 4 = 1.
    KtFloat matrix_scale;
    int colour_copies, mask_copies;
    const char *what;
  } const cases[] = {
      {2, 4, 0.25f, 2, 1, "the colour repeated to the mask's larger scale"},
      {4, 2, 0.25f, 1, 2, "the mask repeated to the colour's larger scale"},
      {2, 0, 0.5f, 1, 0, "a colour scale alone"},
      {0, 4, 0.25f, 0, 1, "a mask scale alone"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *colour = c.colour_scale > 0 ? scaled(KI_SHADER_CLASS_COLOUR, "wrapped image",
                                                   halves({255, 0, 0}, {0, 255, 0}), c.colour_scale)
                                          : plain(0, 0, 1);
    KtShader *mask = c.mask_scale > 0 ? scaled(KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask",
                                               halves({255, 255, 255}, {0, 0, 0}), c.mask_scale)
                                      : coverage(1);
    ASSERT_EQ(KiMaterialSetShader(material_, colour_decal(plain(1, 1, 1), colour, mask)), 0u);
    if (record_) KiOpenGLMaterialDestroy(record_);
    _KtOpenGLMaterial *r = convert();
    ASSERT_NE(r, nullptr);
    const std::vector<_KtGLTextureLayer *> l = layers(r);
    ASSERT_EQ(l.size(), 2u);
    const _KtGLTextureLayer &decal = *l[1];
    EXPECT_FLOAT_EQ(decal.matrix_scale, c.matrix_scale);
    EXPECT_FLOAT_EQ(l[0]->matrix_scale, 1) << "the base keeps its own coordinates";
    const Texture t = read(decal.texture);
    // The size comes from the pictures here, not from the procedural size of 64 set in SetUp.
    ASSERT_EQ(t.width, 16);
    // Where each copy's left half falls: texel 1, and texel 9 for a second copy.
    const auto left_at = [&](int x, int channel, bool left) {
      // The gap between 50 and 200 means that a blended value fails both ways and cannot pass as
      // either half.
      return left ? t.at(x, 8)[channel] > 200 : t.at(x, 8)[channel] < 50;
    };
    // A single copy has its left half on texels 0 to 7. Two copies are 8 texels wide each, with
    // left halves on 0 to 3 and 8 to 11. Texel 1 is therefore always left, 13 always right, and
    // only 9 tells the two cases apart.
    if (c.colour_copies) {
      EXPECT_TRUE(left_at(1, 0, true)) << "red at 1";
      EXPECT_TRUE(left_at(9, 0, c.colour_copies == 2)) << "red at 9 only when repeated";
      EXPECT_TRUE(left_at(13, 1, true)) << "green at 13";
    }
    if (c.mask_copies) {
      EXPECT_TRUE(left_at(1, 3, true)) << "opaque at 1";
      EXPECT_TRUE(left_at(9, 3, c.mask_copies == 2)) << "opaque at 9 only when repeated";
      EXPECT_TRUE(left_at(13, 3, false)) << "clear at 13";
    }
    // The pass loads the layer's scale into the texture matrix.
    ASSERT_EQ(r->begin_pass(r, 0, nullptr, nullptr), 0u);
    ASSERT_EQ(r->end_pass(r, 0), 0u);
    ASSERT_EQ(r->begin_pass(r, 1, nullptr, nullptr), 0u);
    GLfloat matrix[16] = {};
    glGetFloatv(GL_TEXTURE_MATRIX, matrix);
    // GL stores matrices by columns, so elements 0 and 5 are the scales of s and t.
    EXPECT_FLOAT_EQ(matrix[0], c.matrix_scale);
    EXPECT_FLOAT_EQ(matrix[5], c.matrix_scale);
    ASSERT_EQ(r->end_pass(r, 1), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
}

// Invalidation: a record of layers by the material rules, where a change of scale
// makes a decal record again; a record of programs only in the program of that decal.
TEST_F(Decals, InvalidationReachesTheLayersOrTheDecalsProgram) {
  ASSERT_EQ(KiMaterialSetShader(material_, colour_decal(plain(1, 0, 0), plain(0, 1, 0), coverage(0.5f))), 0u);
  _KtOpenGLMaterial *r = convert();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->valid, 1u);
  // No decal is named, and this record has layers instead of programs, so the whole record loses
  // its validity and has to be converted again.
  EXPECT_EQ(KiOpenGLDecalRepInvalidate(r, nullptr, 0x400), 0u);
  EXPECT_EQ(r->valid, 0u) << "a decal's scales are in its textures";

  KtShader *mine = make(KI_SHADER_CLASS_COLOUR, "decal"), *other = make(KI_SHADER_CLASS_COLOUR, "decal");
  // The record, program and layer are built by hand on the stack and start zeroed. Only the fields
  // set here tell which decal the program belongs to, and none of them goes through convert() or
  // KiOpenGLMaterialDestroy.
  GLDecalLayer layer{};
  layer.decal = other;
  GLProgram program{};
  program.decal_layer = &layer;
  GLProgram *list[1] = {&program};
  _KtOpenGLMaterial programs{};
  programs.programs = list;
  programs.program_count = 1;
  programs.valid = 1;
  // The program's layer belongs to the other decal, so nothing matches: the call still succeeds,
  // and neither the program nor the record is marked.
  EXPECT_EQ(KiOpenGLDecalRepInvalidate(&programs, mine, 0x20), 0u);
  EXPECT_EQ(program.dirty, 0u) << "programs of other decals are left alone";
  EXPECT_EQ(programs.valid, 1u);
}

}  // namespace

namespace {

// A colour and a filter picture of different sizes: the texture takes the larger of
// each dimension, and each picture is scaled to it.
TEST_F(Decals, PicturesOfDifferentSizesMakeTheLargerTexture) {
  // A picture of one value throughout, so that resizing it cannot change any texel and the
  // expected values hold at every size.
  const auto picture = [](KtInt32 w, KtInt32 h, unsigned char value) {
    KtImage *image = KiImageCreate();
    image->width = w, image->height = h;
    EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    for (KtInt32 y = 0; y < h; ++y)
      std::memset(static_cast<unsigned char *>(image->data) + y * image->row_offset, value, 3 * w);
    return image;
  };
  struct Case {
    // Colour size, filter size, then the expected texture size. The dimensions are chosen
    // separately: 4 x 32 with 16 x 4 gives 16 x 32, the width from the filter and the height from
    // the colour.
    KtInt32 cw, ch, fw, fh, w, h;
  } const cases[] = {{64, 16, 16, 32, 64, 32}, {8, 8, 8, 8, 8, 8}, {4, 32, 16, 4, 16, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch << " and " << c.fw << "x" << c.fh);
    ColourRecord colour;
    colour.image = picture(c.cw, c.ch, 200);
    colour.kind = kColourImage;
    FilterRecord filter;
    filter.image = picture(c.fw, c.fh, 255);
    filter.kind = kFilterMask;
    // Calls the combining step directly, with hand-made records and no material.
    const DecalTexture t = decal_object_combine(colour, filter, false, false);
    ASSERT_NE(t.texture, 0u);
    EXPECT_EQ(t.width, c.w);
    EXPECT_EQ(t.height, c.h);
    const Texture read_back = read(t.texture);
    EXPECT_EQ(read_back.width, c.w);
    EXPECT_EQ(read_back.height, c.h);
    // The far corner is the texel a picture would miss if it were copied at its own size: a filter
    // 16 wide would stop well short of column 63.
    EXPECT_EQ(read_back.at(c.w - 1, c.h - 1)[0], 200) << "the colour reaches every texel";
    EXPECT_EQ(read_back.at(c.w - 1, c.h - 1)[3], 255) << "and so does the mask";
    // The combined texture is not held by any record here, so the test deletes it itself.
    glDeleteTextures(1, &t.texture);
  }
  // Mended: framed without a filter, the picture is opaque inside its border rather
  // than read as a texture larger than itself.
  ColourRecord colour;
  colour.image = picture(16, 16, 90);
  colour.kind = kColourImage;
  // Left as constructed, with neither a kind nor a picture set.
  FilterRecord opaque;
  const DecalTexture t = decal_object_combine(colour, opaque, false, true);
  ASSERT_TRUE(t.bordered);
  const Texture read_back = read(t.texture);
  // The border again lies within the picture's own size: of the 16 texels, 1 to 14 are left
  // inside, which is why (14, 14) is the last one checked.
  ASSERT_EQ(read_back.width, 16);
  // The colour picture has no alpha of its own, but the transparent border needs the fourth
  // component.
  EXPECT_EQ(read_back.format, 4);
  EXPECT_EQ(read_back.at(0, 5)[3], 0) << "the border";
  EXPECT_EQ(read_back.at(1, 5)[3], 255);
  EXPECT_EQ(read_back.at(14, 14)[0], 90) << "the picture fills the inside";
  glDeleteTextures(1, &t.texture);
}

}  // namespace
