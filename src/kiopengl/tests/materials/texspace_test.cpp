// Texture spaces of fixed-function materials on OpenGL: the generation planes each
// space gives, what is left to the processor, and the texture matrix of the layer.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "draw_fixture.h"
#include "gl_texspace.h"
#include "ki_shader_calls.h"

namespace {

using namespace kiopengl;
using Plane = std::array<GLfloat, 4>;

// Calls set_texture_spaces on a live context and reads the outcome back from OpenGL (generation
// enables, object planes, texture matrix) and from the renderer's shared state: the context's
// first space entry, draw_state() and vars(). SetUp takes the context from the draw state and
// saves the settings. The tests then alter layer_ or the settings and build shaders through
// space(), which hands them to shaders_ for destruction. TearDown undoes the shared and GL state
// that the tests changed, so one test's planes or flags do not decide the next one's result.
class TexSpaces : public gltest::DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    context_ = draw_state()->context;
    ASSERT_NE(context_, nullptr);
    layer_.has_texture = true;
    saved_ = vars()->settings;
  }
  void TearDown() override {
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    vars()->settings = saved_;
    vars()->legacy_renderer = false;
    draw_state()->processor_texcoords = false;
    // A space evaluated per vertex leaves its shader in this entry, and the loop above has just
    // destroyed that shader, so the pointer must not outlive it.
    context_->spaces[0].shader = nullptr;
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    generation_off();
    DrawFixture::TearDown();
  }
  KtShader *space(const char *name, std::initializer_list<std::pair<const char *, _data>> args = {}) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name);
    EXPECT_NE(s, nullptr) << name;
    for (const auto &a : args) EXPECT_EQ(KiShaderSetArg(s, a.first, &a.second), 0u) << name << " " << a.first;
    shaders_.push_back(s);
    return s;
  }
  static _data vector(KtFloat x, KtFloat y, KtFloat z) {
    _data d = ki::data_none();
    d.type = KI_TYPE_VECTOR;
    d.value.vector = {x, y, z};
    return d;
  }
  // GL returns an object plane as it was specified, untouched by the modelview matrix, so the
  // result compares directly with the coefficients the renderer computed.
  static Plane plane(GLenum coord) {
    Plane p{};
    glGetTexGenfv(coord, GL_OBJECT_PLANE, p.data());
    return p;
  }
  // True needs both coordinates on; false says that at least one of them is off.
  static bool generating() { return glIsEnabled(GL_TEXTURE_GEN_S) && glIsEnabled(GL_TEXTURE_GEN_T); }
  static void generation_off() {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
  }
  static void expect_plane(const Plane &got, const Plane &want, const char *what) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " component " << i;
  }
  KtNat32 mode() const { return context_->spaces[0].words[1]; }

  _KtOpenGLProcRenContext *context_ = nullptr;
  TexSpaceLayer layer_;
  std::vector<KtShader *> shaders_;
  Settings saved_;
};

TEST_F(TexSpaces, PlanarSpacesGiveTheirObjectLinearPlanes) {
  // The coefficients are 1/scale with the sign of the axis. For "x plane" with scale 2, s = y/2
  // and t = -z/2, hence 0.5 and -0.5; for "y plane" with scale 4 both come to -0.25.
  struct Case {
    const char *name;
    KtFloat scale;
    Plane s, t;
  } const cases[] = {
      {"x plane", 2, {0, 0.5f, 0, 0}, {0, 0, -0.5f, 0}},
      {"x plane", 0, {0, 1, 0, 0}, {0, 0, -1, 0}},  // a scale of 0 counts as 1
      {"y plane", 4, {-0.25f, 0, 0, 0}, {0, 0, -0.25f, 0}},
      {"z plane", 1, {1, 0, 0, 0}, {0, -1, 0, 0}},
  };
  for (const Case &c : cases) {
    // Starts every case with generation off, so finding it on shows that this call enabled it and
    // not the case before.
    generation_off();
    KtShader *s = space(c.name, {{"scale", ki::data_float(c.scale)}});
    ASSERT_EQ(set_texture_spaces(context_, s, nullptr, layer_, nullptr, 0), 0u) << c.name;
    EXPECT_TRUE(generating()) << c.name;
    EXPECT_EQ(mode(), kGenObjectLinear);
    // A plane that GL generates needs no evaluation per vertex, so the entry holds no shader and
    // the processor flag stays down.
    EXPECT_EQ(context_->spaces[0].shader, nullptr);
    EXPECT_FALSE(draw_state()->processor_texcoords);
    EXPECT_EQ(context_->textured_spaces, 1u);
    expect_plane(plane(GL_S), c.s, c.name);
    expect_plane(plane(GL_T), c.t, c.name);
  }
  // On the boards that avoid generation the same spaces are evaluated per vertex.
  vars()->legacy_renderer = true;
  KtShader *s = space("z plane");
  ASSERT_EQ(set_texture_spaces(context_, s, nullptr, layer_, nullptr, 0), 0u);
  // The last planar case left generation on, so this also shows that the call switches it off and
  // does not merely skip enabling it.
  EXPECT_FALSE(generating());
  EXPECT_EQ(mode(), kGenPerVertex);
  EXPECT_EQ(context_->spaces[0].shader, s);
}

TEST_F(TexSpaces, WithoutASpaceSIsXAndTIsMinusY) {
  // With neither a primitive's nor a material's space the result equals "z plane" at scale 1.
  ASSERT_EQ(set_texture_spaces(context_, nullptr, nullptr, layer_, nullptr, 0), 0u);
  EXPECT_TRUE(generating());
  expect_plane(plane(GL_S), {1, 0, 0, 0}, "s");
  expect_plane(plane(GL_T), {0, -1, 0, 0}, "t");
  // The caller may ask for generation off instead.
  ASSERT_EQ(set_texture_spaces(context_, nullptr, nullptr, layer_, nullptr, kTexSpaceNoDefault), 0u);
  // The call before enabled generation, so the flag has to turn it off actively.
  EXPECT_FALSE(generating());
}

TEST_F(TexSpaces, AnArbitraryPlaneKeepsPerpendicularAxes) {
  // The up vector is +y.
  struct Case {
    const char *what;
    _data normal;
  } const cases[] = {{"normal across the up vector", vector(0, 0, 1)},
                     {"normal along the up vector", vector(0, 1, 0)},
                     {"normal against the up vector", vector(0, -1, 0)},
                     {"tilted normal", vector(0.6f, 0, 0.8f)}};
  // An axis built from the up vector vanishes when the normal is parallel to it, so those two
  // normals need another direction. The checks ask for perpendicular unit axes and not for exact
  // planes, which leaves the choice of that direction free.
  for (const Case &c : cases) {
    KtShader *s = space("arbitrary plane", {{"normal vector", c.normal}});
    ASSERT_EQ(set_texture_spaces(context_, s, nullptr, layer_, nullptr, 0), 0u);
    const Plane S = plane(GL_S), T = plane(GL_T);
    const KtVector n = c.normal.value.vector;
    EXPECT_NEAR(S[0] * T[0] + S[1] * T[1] + S[2] * T[2], 0, 1e-6) << c.what;
    EXPECT_NEAR(S[0] * n.x + S[1] * n.y + S[2] * n.z, 0, 1e-6) << c.what;
    EXPECT_NEAR(T[0] * n.x + T[1] * n.y + T[2] * n.z, 0, 1e-6) << c.what;
    EXPECT_NEAR(std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]), 1, 1e-5) << c.what;
    EXPECT_NEAR(std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]), 1, 1e-5) << c.what;
  }
  // Origin, scale and aspect: the origin maps to (0, 0); s grows by 1 per scale.
  _data origin = ki::data_none();
  origin.type = KI_TYPE_POINT;
  origin.value.point = {1, 2, 0};
  KtShader *s = space("arbitrary plane", {{"origin", origin}, {"scale", ki::data_float(2)},
                                          {"aspect ratio", ki::data_float(0.5f)}});
  ASSERT_EQ(set_texture_spaces(context_, s, nullptr, layer_, nullptr, 0), 0u);
  const Plane S = plane(GL_S), T = plane(GL_T);
  // The fourth coefficient must cancel the origin's share: S·(1, 2, 0) + S[3] = 0. The z term is
  // left out because the origin's z is 0.
  EXPECT_NEAR(S[0] * 1 + S[1] * 2 + S[3], 0, 1e-6);
  EXPECT_NEAR(T[0] * 1 + T[1] * 2 + T[3], 0, 1e-6);
  // With scale 2 the s axis has length 1/2. The aspect ratio acts on t alone: 1/(2 * 0.5) = 1.
  EXPECT_NEAR(std::hypot(S[0], S[1], S[2]), 0.5f, 1e-6);
  EXPECT_NEAR(std::hypot(T[0], T[1], T[2]), 1.0f, 1e-6);
}

TEST_F(TexSpaces, SpacesOfTheSurfaceAreLeftToTheProcessor) {
  for (const char *name : {"uv", "spherical", "cylindrical", "auto axis", "auto plane", "local auto axis"}) {
    // Switched on beforehand so that the call has something to turn off.
    glEnable(GL_TEXTURE_GEN_S);
    KtShader *s = space(name);
    ASSERT_EQ(set_texture_spaces(context_, s, nullptr, layer_, nullptr, 0), 0u) << name;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S)) << name;
    EXPECT_EQ(mode(), kGenPerVertex) << name;
    EXPECT_EQ(context_->spaces[0].shader, s) << name;
    EXPECT_TRUE(draw_state()->processor_texcoords) << name;
  }
  // Reads the entry as the loop's last pass left it, so "local auto axis" has to stay last in the
  // list.
  EXPECT_EQ(context_->spaces[0].kind, 1u);  // "local auto axis" uses the entry's own shader
}

TEST_F(TexSpaces, TheMaterialsSpaceWinsUnlessItIsUnknown) {
  // The two spaces differ in s, which is x for "z plane" and y for "x plane", so the s plane alone
  // tells whose space was used.
  KtShader *primitive = space("z plane"), *material = space("x plane");
  ASSERT_EQ(set_texture_spaces(context_, primitive, material, layer_, nullptr, 0), 0u);
  expect_plane(plane(GL_S), {0, 1, 0, 0}, "material's s");
  // A material space of a name outside the list changes nothing in GL.
  ASSERT_EQ(set_texture_spaces(context_, primitive, space("none"), layer_, nullptr, 0), 0u);
  EXPECT_TRUE(generating());
  // The call before left s on y, so finding x again shows that this call applied the primitive's
  // space. The recorded mode is nevertheless the one the unknown material space gives.
  expect_plane(plane(GL_S), {1, 0, 0, 0}, "primitive's s");
  EXPECT_EQ(mode(), kGenNone);
}

TEST_F(TexSpaces, ALayerWithoutTextureLeavesGenerationAndTheMatrixAlone) {
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // The translation is a marker: it lands in m[12] of the column-major matrix, and a reset or
  // reloaded matrix would lose the 3.
  glTranslatef(3, 0, 0);
  glMatrixMode(GL_MODELVIEW);
  generation_off();
  layer_.has_texture = false;
  ASSERT_EQ(set_texture_spaces(context_, space("x plane"), nullptr, layer_, nullptr, 0), 0u);
  EXPECT_FALSE(generating());
  GLfloat m[16];
  glGetFloatv(GL_TEXTURE_MATRIX, m);
  EXPECT_EQ(m[12], 3);
  EXPECT_EQ(context_->textured_spaces, 0u);
  // Shading level 0 the same.
  layer_.has_texture = true;
  vars()->settings.shading_level = 0;
  ASSERT_EQ(set_texture_spaces(context_, space("x plane"), nullptr, layer_, nullptr, 0), 0u);
  EXPECT_FALSE(generating());
}

TEST_F(TexSpaces, TheTextureMatrixTakesTheLayersScalesAndOffsets) {
  layer_.matrix_scale = 2;
  layer_.aspect = 0.5f;
  layer_.s_scale = 3;
  layer_.t_scale = 4;
  layer_.s_offset = 0.25f;
  layer_.t_offset = 0.5f;
  ASSERT_EQ(set_texture_spaces(context_, nullptr, nullptr, layer_, nullptr, 0), 0u);
  GLfloat m[16];
  glGetFloatv(GL_TEXTURE_MATRIX, m);
  // The offsets are added before scaling, so they are multiplied too: s' = 3 * (s + 0.25) gives 3
  // and 0.75, t' = 8 * (t + 0.5) gives 8 and 4. The aspect enters s only.
  EXPECT_FLOAT_EQ(m[0], 2 * 0.5f * 3);
  EXPECT_FLOAT_EQ(m[5], 2 * 4);
  EXPECT_FLOAT_EQ(m[12], 2 * 0.5f * 3 * 0.25f);
  EXPECT_FLOAT_EQ(m[13], 2 * 4 * 0.5f);
}

TEST_F(TexSpaces, APlaneFollowsTheObjectsTransform) {
  const GLfloat S[4] = {1, 0, 0, 0};
  GLfloat out[4];
  KtTransform t = KiTransformCreate();
  // The order matters: scaling first and translating second gives 2x + 1, whereas the reverse
  // would give 2x + 2.
  KiTransformScale(t, 2, 1, 1);
  const KtDoubleVector by{1, 0, 0};
  KiTransformTranslate(t, &by);
  tex_plane_trans(out, S, t);
  // A point x maps to 2x + 1: s = 2x + 1 in the untransformed object.
  EXPECT_FLOAT_EQ(out[0], 2);
  EXPECT_FLOAT_EQ(out[3], 1);
  // The same transform now goes through the whole call: "z plane" has s = x, so the plane that
  // reaches GL must equal the one computed directly above.
  ASSERT_EQ(set_texture_spaces(context_, space("z plane"), nullptr, layer_, t, 0), 0u);
  expect_plane(plane(GL_S), {2, 0, 0, 1}, "transformed s");
  // Without a transform the plane is passed on unchanged.
  tex_plane_trans(out, S, nullptr);
  EXPECT_EQ(out[0], 1);
  KiTransformDestroy(t);
}

}  // namespace
