// Lit primitives drawn through their primitive objects: GL's lighting and the
// processor's agree on the picture, processor-lit colours are kept in a persistent
// cache until a light changes, and texture coordinates reach the pass's arrays.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "draw_fixture.h"
#include "gl_lighting.h"
#include "gl_material.h"
#include "gl_prim_objects.h"
#include "gl_shadow.h"
#include "ki_geom_expand.h"
#include "ki_light.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kigeops.h"
#include "kiogldrv.h"
#include "kipoly.h"

namespace {

using namespace kiopengl;
using gltest::fall_off;
using gltest::point_data;

struct P3 {
  KtFloat x, y, z;
};
using Pixel = std::array<unsigned char, 4>;

void install_mesh_modules() {
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryGeometryOperators);
}

using Args = std::vector<std::pair<const char *, _data>>;

// A fixed-function material of one pass, as a conversion would make it: GL's
// material from its colour and factors, GL lighting off when the processor lights.
KtNat32 one_pass(_KtOpenGLMaterial *) { return 1; }
KtStatus begin_pass(_KtOpenGLMaterial *m, KtNat32, KtTransform, struct _KtShader *) {
  _KtOpenGLProcRenContext *c = draw_state()->context;
  c->material = m;
  vars()->current_material_pass = m;
  const KtStatus s = reset_proc_ren_context(c);
  GLfloat ambient[4], diffuse[4];
  for (int i = 0; i < 3; ++i) {
    ambient[i] = m->ambient_factor * m->unlit_colour[i];
    diffuse[i] = m->diffuse_factor * m->unlit_colour[i];
  }
  ambient[3] = diffuse[3] = 1;
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m->specular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m->emission);
  c->lighting_mode == 2 ? glDisable(GL_LIGHTING) : glEnable(GL_LIGHTING);
  return s;
}
KtStatus end_pass(_KtOpenGLMaterial *, KtNat32) {
  glDisable(GL_COLOR_MATERIAL);
  return 0;
}

class LitDrawing : public gltest::DrawFixture {
 protected:
  LitDrawing() : DrawFixture(install_mesh_modules) {}
  void SetUp() override {
    DrawFixture::SetUp();
    Vars &v = *vars();
    saved_ = v.settings;
    glViewport(0, 0, gltest::kSide, gltest::kSide);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    v.current_context_id = KiOGLDrvContextGetCurrentID();
    ASSERT_EQ(set_gl_context(), 0u);
    v.image_in_progress = true;
    v.eye[0] = v.eye[1] = 0, v.eye[2] = 10;
    v.settings.lighting_model = 2;
    v.settings.shading_level = 5;
    material_.unlit_colour[0] = 0.9f, material_.unlit_colour[1] = 0.7f, material_.unlit_colour[2] = 0.5f;
    material_.unlit_colour[3] = 1;
    // No specular: GL's viewer is at infinity, the processor's is not.
    material_.specular[3] = material_.emission[3] = 1;
    material_.ambient_factor = 0.3f;
    material_.diffuse_factor = 0.8f;
    material_.num_passes = one_pass;
    material_.begin_pass = begin_pass;
    material_.end_pass = end_pass;
  }
  void TearDown() override {
    Vars &v = *vars();
    v.settings = saved_;
    v.image_in_progress = false;
    v.current_material_pass = nullptr;
    draw_state()->context->material = nullptr;
    destroy_lighting();
    drop_lights();
    glDisable(GL_LIGHTING);
    DrawFixture::TearDown();
  }
  void drop_lights() {
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    lights_ = nullptr;
  }
  KtShader *light(const char *name, const Args &args) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr);
    for (const auto &a : args) EXPECT_EQ(KiShaderSetArg(s, a.first, &a.second), 0u) << name << " " << a.first;
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    return s;
  }
  // The whole target as a 3 x 3 grid of vertices facing +z, s along x and t along y
  // (or the other way round).
  KtPrim *grid(bool swapped = false) {
    std::vector<P3> points;
    std::vector<std::array<KtFloat, 2>> st;
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        points.push_back({KtFloat(i - 1), KtFloat(j - 1), 0});
        st.push_back({KtFloat(swapped ? j : i) / 2, KtFloat(swapped ? i : j) / 2});
      }
    const std::vector<KtNat32> counts = {4, 4, 4, 4},
                               indices = {0, 1, 4, 3, 1, 2, 5, 4, 3, 4, 7, 6, 4, 5, 8, 7};
    const std::vector<P3> up(points.size(), P3{0, 0, 1});
    KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
    _data values[3] = {ki::data_ptr(points.data()), ki::data_ptr(up.data()), ki::data_ptr(st.data())};
    KtPrim *p = KiPrimitiveCreateMesh(4, nullptr, counts.data(), indices.data(), 3, codes, values);
    if (p) prims_.push_back(p);
    return p;
  }
  // Sets the lights with the software-lighting mode and draws the object once.
  std::vector<Pixel> frame(KcOpenGLPrim &o, KtNat32 software, bool set_lights = true) {
    vars()->settings.software_lighting = software;
    if (set_lights) {
      EXPECT_EQ(KiOpenGLLightListSet(lights_), 0u);
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(o.Render(0, &material_, nullptr), 0u);
    std::vector<Pixel> out(gltest::kSide * gltest::kSide);
    glReadPixels(0, 0, gltest::kSide, gltest::kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return out;
  }
  static int largest_difference(const std::vector<Pixel> &a, const std::vector<Pixel> &b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[i][c]) - int(b[i][c])));
    return most;
  }

  Settings saved_;
  _KtOpenGLMaterial material_{};
  KtShaderReference lights_ = nullptr;
};

TEST_F(LitDrawing, TheProcessorAndGLLightTheSamePicture) {
  ASSERT_EQ(kernel_.start_status, 0u);
  struct Case {
    const char *what;
    const char *kind;
    Args args;
  } const cases[] = {
      {"distant", "distant", {{"location", point_data(1, 0.5f, 2)}, {"to", point_data(0, 0, 0)}}},
      {"point, no fall-off", "point", {{"location", point_data(0.3f, -0.2f, 1.5f)}, {"fall off", fall_off(1)}}},
      {"point, fall-off 2", "point", {{"location", point_data(0.3f, -0.2f, 1.5f)}, {"fall off", fall_off(2)}}},
      {"point, fall-off 3", "point", {{"location", point_data(0.3f, -0.2f, 1.5f)}, {"fall off", fall_off(3)}}},
      {"point, fall-off 4", "point", {{"location", point_data(0.3f, -0.2f, 1.5f)}, {"fall off", fall_off(4)}}},
      {"point, fall-off 5", "point", {{"location", point_data(0.3f, -0.2f, 1.5f)}, {"fall off", fall_off(5)}}},
      {"spot", "spot",
       {{"location", point_data(0, 0, 2)}, {"to", point_data(0.2f, 0, 0)}, {"cone angle", ki::data_float(100)},
        {"beam distribution", ki::data_float(2)}, {"fall off", fall_off(1)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    destroy_lighting();
    drop_lights();
    light("ambient", {{"intensity", ki::data_float(0.3f)}});
    light(c.kind, c.args);
    KtPrim *p = grid();
    ASSERT_NE(p, nullptr);
    KcOpenGLPrim o(p);
    const std::vector<Pixel> by_gl = frame(o, 0);
    EXPECT_EQ(draw_state()->context->lighting_mode, 0u);
    const std::vector<Pixel> by_processor = frame(o, 2);
    EXPECT_EQ(draw_state()->context->lighting_mode, 2u);
    EXPECT_LE(largest_difference(by_gl, by_processor), 3);
    // Something was lit beyond the ambient.
    int brightest = 0;
    for (const Pixel &px : by_gl) brightest = std::max(brightest, int(px[0]));
    EXPECT_GT(brightest, int(255 * 0.3f * 0.3f * 0.9f) + 10);
  }
}

// An image starts without the lights of the image before it, and without what its
// shadow passes left: until its own lights are set a pass lights nothing on the processor.
TEST_F(LitDrawing, AnImageStartsWithoutTheLightsOfTheLastOne) {
  light("distant", {{"location", point_data(0, 0, 1)}, {"to", point_data(0, 0, 0)}});
  vars()->settings.software_lighting = 2;
  ASSERT_EQ(KiOpenGLLightListSet(lights_), 0u);
  _KtOpenGLProcRenContext *c = draw_state()->context;
  ASSERT_EQ(reset_proc_ren_context(c), 0u);
  EXPECT_EQ(c->lighting_mode, 2u);
  draw_state()->material_pass = true;
  ASSERT_EQ(KsOpenGLStateSet(), 0u);
  ASSERT_EQ(reset_proc_ren_context(c), 0u);
  EXPECT_EQ(c->lighting_mode, 0u);
  EXPECT_EQ(c->pass_flags & 0x20u, 0u);
  EXPECT_FALSE(draw_state()->material_pass);
  restore_image_controls();
  KiShaderPopEnvironment();
}

// Blended primitives are drawn after the shadow passes, which leave every light off:
// with maps in use the lights come back on for them, and blending is sent afresh.
TEST_F(LitDrawing, BlendedPrimitivesAfterShadowPassesAreLitByEveryLight) {
  light("distant", {{"location", point_data(0, 0, 1)}, {"to", point_data(0, 0, 0)}});
  ASSERT_EQ(KiOpenGLLightListSet(lights_), 0u);
  Vars &v = *vars();
  ASSERT_EQ(v.light_count, 1u);
  _KtOpenGLCachedLight *l = v.light_table[0];
  ASSERT_TRUE(l && l->has_gl_light);
  const GLenum number = GL_LIGHT0 + static_cast<GLenum>(l->gl_light);
  KtPrim *kept = KiPrimitiveCreate(nullptr, 3);
  ASSERT_NE(kept, nullptr);
  prims_.push_back(kept);
  const ShadowState saved = shadow_state();
  for (const bool maps : {false, true}) {
    SCOPED_TRACE(maps);
    v.settings.shadow_mode = 1;
    shadow_state().enabled = maps;
    switch_light(false, 0);
    glDisable(number);
    v.gl_state.dirty = 0;
    auto *t = static_cast<TransparentPrim *>(std::calloc(1, sizeof(TransparentPrim)));
    ASSERT_NE(t, nullptr);
    t->prim = kept;
    t->modelview[0] = t->modelview[5] = t->modelview[10] = t->modelview[15] = 1;
    draw_state()->transparent = t;
    EXPECT_EQ(render_blended_prims(), 0u);
    EXPECT_EQ(draw_state()->transparent, nullptr);
    EXPECT_EQ(glIsEnabled(number) == GL_TRUE, maps);
    EXPECT_EQ(l->switched_on != 0, maps);
    EXPECT_EQ((v.gl_state.dirty & kDirtyBlending) != 0, maps);
  }
  shadow_state() = saved;
}

// One distant light straight above: ambient + N.L diffuse in the material's colour.
TEST_F(LitDrawing, ADistantLightGivesAmbientAndDiffuse) {
  light("ambient", {{"intensity", ki::data_float(0.5f)}});
  light("distant", {{"location", point_data(0, 0, 1)}, {"to", point_data(0, 0, 0)},
                    {"intensity", ki::data_float(0.5f)}});
  KtPrim *p = grid();
  ASSERT_NE(p, nullptr);
  for (KtNat32 software : {0u, 2u}) {
    KcOpenGLPrim o(p);
    const std::vector<Pixel> px = frame(o, software);
    const KtFloat k = 0.5f * material_.ambient_factor + 0.5f * material_.diffuse_factor;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(px[gltest::kSide * 4 + 4][c], 255 * k * material_.unlit_colour[c], 2) << software << " " << c;
  }
}

// Processor-lit colours stay in the persistent cache until the light's change
// reaches the object; drawn immediately, or with an eye light on the processor,
// a change shows at once.
TEST_F(LitDrawing, TheLightingCacheKeepsProcessorColoursUntilALightChanges) {
  struct Case {
    const char *what;
    KtNat32 cache_mode;
    const char *kind;
    bool at_once;
  } const cases[] = {{"persistent cache", 3, "distant", false},
                     {"immediate", 0, "distant", true},
                     {"persistent cache, eye light", 3, "eye", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    destroy_lighting();
    drop_lights();
    vars()->settings.lighting_cache_mode = c.cache_mode;
    if (std::strcmp(c.kind, "eye") == 0)
      light(c.kind, {});
    else
      light(c.kind, {{"location", point_data(0, 0, 1)}, {"to", point_data(0, 0, 0)}});
    KtPrim *p = grid();
    ASSERT_NE(p, nullptr);
    KcOpenGLPrim o(p);
    const std::vector<Pixel> first = frame(o, 2);
    EXPECT_EQ(o.cache != nullptr, c.cache_mode == 3 && !c.at_once);
    // The converted light dims without anyone being told.
    _KtOpenGLCachedLight *l = vars()->light_table[0];
    for (KtFloat &f : l->colour) f *= 0.5f;
    const std::vector<Pixel> second = frame(o, 2, false);
    EXPECT_EQ(largest_difference(first, second) > 20, c.at_once);
    // A light change invalidates the object's lit arrays.
    o.Invalidate(0x4);
    const std::vector<Pixel> third = frame(o, 2, false);
    EXPECT_GT(largest_difference(first, third), 20);
  }
}

// The pass's arrays take the vertices' coordinates, or those evaluated from the
// pass's texture space at each vertex.
TEST_F(LitDrawing, TextureCoordinatesReachThePassArrays) {
  KtPrim *p = grid();
  ASSERT_NE(p, nullptr);
  KcOpenGLPrim o(p);
  ASSERT_EQ(o.ExpandPrim(0x3), 0u);
  _KtOpenGLProcRenContext *c = draw_state()->context;
  KcDataCache cache;
  ASSERT_EQ(o.RenderMesh(c, kPassNormals | kPassPrimTexCoords, &cache), 0u);
  EXPECT_EQ(cache.dirty & kDirtyTexCoords, 0u);
  const KtFloat *st = cache.Floats(KcDataCache::kTexCoords), *xyz = cache.Floats(KcDataCache::kPositions);
  ASSERT_NE(st, nullptr);
  for (KtNat32 i = 0; i < o.vertex_count; ++i) {
    EXPECT_FLOAT_EQ(st[2 * i], (xyz[3 * i] + 1) / 2) << i;
    EXPECT_FLOAT_EQ(st[2 * i + 1], (xyz[3 * i + 1] + 1) / 2) << i;
  }

  KtShader *space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane");
  ASSERT_NE(space, nullptr);
  KiShaderReset(space);
  KiShaderPrerender(space);
  c->textured_spaces = 1;
  c->spaces[0].shader = space;
  c->spaces[0].kind = 0;
  cache.dirty = kDirtyAll;
  ASSERT_EQ(o.RenderMesh(c, kPassNormals | kPassCpuTexCoords, &cache), 0u);
  // Evaluated per vertex, the plane agrees with GL's generation of it: s = x, t = -y.
  for (KtNat32 i = 0; i < o.vertex_count; ++i) {
    EXPECT_NEAR(st[2 * i], xyz[3 * i], 1e-6) << i;
    EXPECT_NEAR(st[2 * i + 1], -xyz[3 * i + 1], 1e-6) << i;
  }
  c->textured_spaces = 0;
  c->spaces[0].shader = nullptr;
  KiShaderDestroy(space);
}

// Derivatives of the vertices' coordinates, once per strip or per triangle: with s
// along y and t along x, dPds is +y and dPdt +x at every vertex.
TEST_F(LitDrawing, TextureDerivativesFollowTheVerticesCoordinates) {
  for (KtNat32 mode : {0u, 2u}) {  // strips, triangles
    SCOPED_TRACE(mode);
    vars()->settings.lighting_cache_mode = mode;
    KtPrim *p = grid(true);
    ASSERT_NE(p, nullptr);
    KcOpenGLPrim o(p);
    ASSERT_EQ(o.ExpandPrim(0x3), 0u);
    EXPECT_EQ(o.draw_kind, mode == 0 ? GLenum(GL_TRIANGLE_STRIP) : GLenum(GL_TRIANGLES));
    KcDataCache cache;
    ASSERT_EQ(o.RenderMesh(draw_state()->context, kPassNormals | kPassPrimTexCoords | kPassDerivsA, &cache), 0u);
    EXPECT_EQ(cache.dirty & (kDirtyTexCoords | kDirtyDPds | kDirtyDPdt), 0u);
    const KtFloat *s = cache.Floats(KcDataCache::kDPds), *t = cache.Floats(KcDataCache::kDPdt);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(t, nullptr);
    for (KtNat32 i = 0; i < o.vertex_count; ++i) {
      EXPECT_NEAR(s[3 * i], 0, 1e-5) << i;
      EXPECT_NEAR(s[3 * i + 1], 1, 1e-5) << i;
      EXPECT_NEAR(t[3 * i], 1, 1e-5) << i;
      EXPECT_NEAR(t[3 * i + 1], 0, 1e-5) << i;
    }
  }
}

}  // namespace

namespace {

// An expansion borrows a primitive's own transform for the expansion primitive; the
// primitive has it back after, and the expansion primitive keeps none.
TEST_F(LitDrawing, AnExpansionGivesTheLentTransformBack) {
  ASSERT_NE(vars()->expansion_primitive, nullptr);
  const P3 points[2] = {{-1, 0, 0}, {1, 0, 0}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  KtPrim *line = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  prims_.push_back(line);
  KtTransform t = KiTransformCreate();
  KiTransformScale(t, 2, 2, 2);
  ASSERT_EQ(KiPrimitiveSetTransform(line, t), 0u);
  KiTransformDestroy(t);
  ASSERT_NE(line->flags & KI_PRIM_FLAG_TRANSFORMED, 0u);
  vars()->settings.primitive_options = 0;  // poly-lines are expanded, not drawn as lines
  KcOpenGLPrim o(line);
  o.ExpandPrim(0x3);
  EXPECT_NE(line->flags & KI_PRIM_FLAG_TRANSFORMED, 0u);
  EXPECT_NE(KiTransformGetType(KiPrimitiveGetTransform(line)), 0u);
  EXPECT_EQ(KiTransformGetType(KiPrimitiveGetTransform(vars()->expansion_primitive)), 0u);
}

}  // namespace

namespace {

// A poly-line drawn with the primitive's own line width and, when the line options
// ask, stippled; neither is left behind.
TEST_F(LitDrawing, PolyLinesTakeTheirWidthAndStipple) {
  const P3 points[2] = {{-1, 0.125f, 0}, {1, 0.125f, 0}};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  KtPrim *line = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
  ASSERT_NE(line, nullptr);
  prims_.push_back(line);
  const KtNat32 three = 3;
  const _data width = ki::data_ptr(&three);
  ASSERT_EQ(KiPrimitiveSetProperty(line, KI_PRIM_PROPERTY_LINE_WIDTH, &width), 0u);
  vars()->line_stipple.factor = 1;
  vars()->line_stipple.pattern = 0x0F0F;
  _KtOpenGLMaterial m{};
  m.unlit_colour[1] = m.unlit_colour[3] = 1;
  struct Case {
    KtNat32 line_options;
    int rows_lit, dark_in_row;
  } const cases[] = {{0, 3, 0}, {1, 3, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line_options);
    vars()->settings.line_options = c.line_options;
    KcOpenGLPrim o(line);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(o.Render(0, &m, nullptr), 0u);
    std::vector<Pixel> px(gltest::kSide * gltest::kSide);
    glReadPixels(0, 0, gltest::kSide, gltest::kSide, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int rows = 0, dark = 0;
    for (int y = 0; y < gltest::kSide; ++y) {
      int lit = 0;
      for (int x = 0; x < gltest::kSide; ++x) lit += px[y * gltest::kSide + x][1] > 128;
      if (lit) ++rows;
      if (y == 4) dark = gltest::kSide - lit;
    }
    EXPECT_EQ(rows, c.rows_lit);
    EXPECT_EQ(dark, c.dark_in_row);
    EXPECT_FALSE(glIsEnabled(GL_LINE_STIPPLE));
    GLfloat w = 0;
    glGetFloatv(GL_LINE_WIDTH, &w);
    EXPECT_EQ(w, 1);
  }
}

}  // namespace

namespace {

namespace sf = ki::shframe;

// Tones that halve every colour they are given.
KtStatus halving_tone(KtShaderProto *, void *globals, void *) {
  KtColour &co = static_cast<KtShaderGlobals *>(globals)->Co;
  co.r *= 0.5f, co.g *= 0.5f, co.b *= 0.5f;
  return 0;
}
const sf::Shader kHalvingTone = {.name = "test halving tone", .class_id = KI_SHADER_CLASS_TONE,
                                 .version = 0x07070300u, .roles = {.preview = halving_tone, .full = halving_tone}};

// An unlit pass in the material's colour.
KtStatus unlit_begin_pass(_KtOpenGLMaterial *m, KtNat32, KtTransform, struct _KtShader *) {
  _KtOpenGLProcRenContext *c = draw_state()->context;
  c->material = m;
  vars()->current_material_pass = m;
  glColor4fv(m->unlit_colour);
  return reset_proc_ren_context(c);
}

// Final colours go through the tone list, and a persistent cache does not keep the
// colours of a tone list that has gone.
TEST_F(LitDrawing, FinalColoursPassThroughTheToneList) {
  ASSERT_EQ(sf::register_shader(kHalvingTone), 0u);
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "test halving tone");
  ASSERT_NE(tone, nullptr);
  KtShaderReference tones = KiShaderReferenceCreate(tone);
  Vars &v = *vars();
  v.settings.lighting_model = 0;
  v.settings.lighting_cache_mode = 3;
  material_.begin_pass = unlit_begin_pass;
  KtPrim *p = grid();
  ASSERT_NE(p, nullptr);
  KcOpenGLPrim o(p);
  struct Case {
    const char *what;
    bool toned;
  } const cases[] = {{"toned", true}, {"the tone list gone", false}, {"toned again", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiOpenGLToneListSet(c.toned ? tones : nullptr), 0u);
    const std::vector<Pixel> px = frame(o, 0, false);
    EXPECT_NE(o.cache, nullptr);
    const KtFloat k = c.toned ? 0.5f : 1.0f;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(px[gltest::kSide * 4 + 4][i], 255 * k * material_.unlit_colour[i], 2) << i;
  }
  // The arrays themselves: the unlit colour toned, its alpha kept.
  ASSERT_EQ(KiOpenGLToneListSet(tones), 0u);
  draw_state()->context->material = &material_;
  material_.unlit_colour[3] = 0.75f;
  KcDataCache cache;
  ASSERT_EQ(o.RenderMesh(draw_state()->context, kPassNormals, &cache), 0u);
  EXPECT_EQ(cache.dirty & kDirtyFinal, 0u);
  const KtFloat *rgba = cache.Floats(KcDataCache::kFinal);
  ASSERT_NE(rgba, nullptr);
  for (KtNat32 i = 0; i < o.vertex_count; ++i) {
    EXPECT_FLOAT_EQ(rgba[4 * i], 0.45f) << i;
    EXPECT_FLOAT_EQ(rgba[4 * i + 2], 0.25f) << i;
    EXPECT_FLOAT_EQ(rgba[4 * i + 3], 0.75f) << i;
  }
  // A textured surface starts from white, which its texture then colours.
  material_.flags |= kMatTextured;
  v.settings.textures_enabled = true;
  cache.dirty = kDirtyAll;
  ASSERT_EQ(o.RenderMesh(draw_state()->context, kPassNormals, &cache), 0u);
  for (KtNat32 i = 0; i < o.vertex_count; ++i) EXPECT_FLOAT_EQ(rgba[4 * i], 0.5f) << i;
  material_.flags &= ~kMatTextured;
  KiOpenGLToneListSet(nullptr);
  KiShaderReferenceDestroy(tones, 1);
}

// A light whose geometry and emitted power the tests choose.
KtPrim *g_light_geometry = nullptr;
KtStatus g_power_status = 0;
KtStatus geometry_of(KtGenericLight *, void **prim) {
  *prim = g_light_geometry;
  return 0;
}
KtStatus power_of(KtGenericLight *, KtColour *power, KtBoolean *per_unit_area) {
  *power = KtColour{0.25f, 0.5f, 0.125f};
  *per_unit_area = 1;
  return g_power_status;
}
KtStatus no_uniforms(void *) { return 0; }
constexpr KtNat32 kAreaLightData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA, KI_LIGHT_TRANSFER_OWN};
const sf::Shader kTestAreaLight = {.name = "test area", .class_id = KI_SHADER_CLASS_LIGHT, .version = 0x07070300u,
                                   .light_data = kAreaLightData, .roles = {.uniforms = no_uniforms}};

// A mesh the radiosity made of an area light's geometry glows with the light's power.
TEST_F(LitDrawing, TheGeometryOfAnAreaLightGlowsWithItsPower) {
  ASSERT_EQ(sf::register_shader(kTestAreaLight), 0u);
  KtShader *area = light("test area", {});
  ASSERT_NE(area, nullptr);
  KtGenericLight *record = KiLightAliasGetLight(area);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(KiLightSetMethod(record, KI_LIGHT_METHOD_GET_PRIMITIVE, reinterpret_cast<KtFunc>(geometry_of)), 0u);
  ASSERT_EQ(KiLightSetMethod(record, KI_LIGHT_METHOD_POWER, reinterpret_cast<KtFunc>(power_of)), 0u);
  ASSERT_EQ(KiLightListSet(lights_), 0u);
  KtPrim *emitter = grid(), *other = grid();
  ASSERT_NE(emitter, nullptr);
  ASSERT_NE(other, nullptr);
  draw_state()->context->material = &material_;
  struct Case {
    const char *what;
    KtPrim *ancestor;
    KtBitfield internal;
    KtStatus power_status;
    bool glows;
    KtStatus answer;
    bool copied = false;
  } const cases[] = {
      {"made from the light's geometry", emitter, 0x2, 0, true, 0},
      {"drawn from a private copy", emitter, 0x2, 0, true, 0, true},
      {"made from another primitive", other, 0x2, 0, false, 0},
      {"not marked as light geometry", emitter, 0, 0, false, 0},
      {"a light that cannot give its power", emitter, 0x2, 0x20000012u, false, 0x20000012u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vars()->settings.copy_primitives = c.copied;
    g_light_geometry = emitter;
    g_power_status = c.power_status;
    KtPrim *mesh = grid();
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(KiPrimitiveSetFlags(mesh, KiPrimitiveGetFlags(mesh) | KI_PRIM_FLAG_RP_GENERATED), 0u);
    ASSERT_EQ(KiPrimitiveSetInternalFlags(mesh, c.internal), 0u);
    _pref *ancestors = KiPrimitiveReferenceCreate(c.ancestor);
    const _data list = ki::data_ptr(&ancestors);
    ASSERT_EQ(KiPrimitiveSetAncestors(mesh, &list, 1), 0u);
    KcOpenGLPrim o(mesh);
    ASSERT_EQ(o.ExpandPrim(0x8403), 0u);
    KcDataCache cache;
    EXPECT_EQ(o.RenderMesh(draw_state()->context, kPassNormals | kPassRequested8, &cache), c.answer);
    if (c.answer) continue;
    const KtFloat *glow = cache.Floats(KcDataCache::kIllumination), *rgba = cache.Floats(KcDataCache::kFinal);
    ASSERT_NE(glow, nullptr);
    ASSERT_NE(rgba, nullptr);
    const KtFloat power[3] = {0.25f, 0.5f, 0.125f};
    for (KtNat32 i = 0; i < o.vertex_count; ++i)
      for (int k = 0; k < 3; ++k) {
        const KtFloat expected = c.glows ? power[k] : 0;
        EXPECT_FLOAT_EQ(glow[3 * i + k], expected) << i;
        EXPECT_FLOAT_EQ(rgba[4 * i + k], expected * material_.unlit_colour[k]) << i;
      }
  }
  KiLightListSet(nullptr);
  g_light_geometry = nullptr;
}

// What a class the application draws itself was given.
struct ClassDraw {
  std::vector<KtPrim *> prims;
  std::vector<void *> data;
  std::vector<KtBitfield> pass_flags;
  std::vector<_KtOpenGLProcRenContext *> contexts;
  KtStatus answer = 0;
};
ClassDraw g_class_draw;
KtStatus draw_by_class(KtPrim *prim, void *data, KtBitfield pass_flags, _KtOpenGLProcRenContext *context) {
  g_class_draw.prims.push_back(prim);
  g_class_draw.data.push_back(data);
  g_class_draw.pass_flags.push_back(pass_flags);
  g_class_draw.contexts.push_back(context);
  return g_class_draw.answer;
}
KtNat32 two_passes(_KtOpenGLMaterial *) { return 2; }

// A primitive of a procedural class is drawn by the class, once per pass, with the
// pass's flags and context, every pass whatever the one before answered; a procedural
// primitive has no mesh of its own to make.
TEST_F(LitDrawing, AProceduralClassDrawsItsPrimitivesInEveryPass) {
  _KtOpenGLProceduralClass *drawing = KiOpenGLProceduralClassCreate();
  ASSERT_NE(drawing, nullptr);
  ASSERT_EQ(KiOpenGLProceduralClassSetCallback(drawing, 0, reinterpret_cast<KtFunc>(draw_by_class)), 0u);
  KtPrim *procedural = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_PROCEDURAL);
  ASSERT_NE(procedural, nullptr);
  prims_.push_back(procedural);
  int data = 0;
  struct Case {
    const char *what;
    KtPrim *prim;
    KtNat32 passes;
    KtStatus answer;
  } const cases[] = {{"a mesh", grid(), 1, 0}, {"a procedural primitive", procedural, 1, 0},
                     {"two passes", grid(), 2, 0}, {"a class that fails", grid(), 1, 0x100},
                     {"a class that fails in two passes", grid(), 2, 0x100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.prim, nullptr);
    g_class_draw = ClassDraw{};
    g_class_draw.answer = c.answer;
    ASSERT_EQ(KiOpenGLPrimitiveSetProceduralClass(c.prim, drawing, &data), 0u);
    material_.num_passes = c.passes == 2 ? two_passes : one_pass;
    KcOpenGLPrim o(c.prim);
    EXPECT_EQ(o.Render(0, &material_, nullptr), c.answer);
    ASSERT_EQ(g_class_draw.prims.size(), c.passes) << "once per pass";
    for (KtNat32 i = 0; i < c.passes; ++i) {
      EXPECT_EQ(g_class_draw.prims[i], c.prim);
      EXPECT_EQ(g_class_draw.data[i], &data);
      EXPECT_EQ(g_class_draw.contexts[i], draw_state()->context);
      EXPECT_EQ(g_class_draw.pass_flags[i], draw_state()->context->pass_flags);
    }
    EXPECT_EQ(o.cache, nullptr) << "nothing of the mesh is kept";
    EXPECT_EQ(o.display_list, nullptr);
    KiOpenGLPrimitiveSetProceduralClass(c.prim, nullptr, nullptr);
  }
  KiOpenGLProceduralClassDestroy(drawing);
}

// What the material's begin pass was asked for.
KtBitfield g_requested = 0;
KtStatus recording_begin_pass(_KtOpenGLMaterial *m, KtNat32 pass, KtTransform t, struct _KtShader *space) {
  g_requested = draw_state()->context->requested_flags;
  return begin_pass(m, pass, t, space);
}

// A mirror seen from its front asks its material for the reflection pass.
TEST_F(LitDrawing, AMirrorSeenFromItsFrontAsksForTheReflectionPass) {
  material_.begin_pass = recording_begin_pass;
  KtPrim *p = grid();
  ASSERT_NE(p, nullptr);
  PrimProps *record = attach_props(p);
  ASSERT_NE(record, nullptr);
  KcOpenGLPrim o(p);
  for (const bool front : {true, false}) {
    SCOPED_TRACE(front ? "front" : "not a mirror seen from its front");
    record->flags = front ? 0x40u : 0x20u | 0x80u;
    g_requested = 0;
    EXPECT_EQ(o.Render(0, &material_, nullptr), 0u);
    EXPECT_EQ(g_requested & 0x8000u, front ? 0x8000u : 0u);
    EXPECT_NE(g_requested & 0x1u, 0u);
  }
  prop_destroy(p);
}

}  // namespace
