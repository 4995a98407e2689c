// Programs and the maps of their lights: each shadow matrix reaches its program as the
// matrix of its own light's map, again after the map is drawn anew or the list holds
// other lights of the same kinds, in both languages.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "frame_scene.h"
#include "gl_draw.h"
#include "gl_material.h"
#include "gl_program.h"
#include "ki_material.h"

namespace {

using namespace framescene;

constexpr GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class ProgramShadows : public FrameScene {
 protected:
  void TearDown() override {
    drop_programs();
    if (material_) KiMaterialDestroy(material_);
    if (in_image_) end_image();
    vars()->settings.programs_enabled = 0;
    FrameScene::TearDown();
  }
  void drop_programs() {
    auto **programs = static_cast<GLProgram **>(gl_.programs);
    for (KtNat32 i = 0; programs && i < gl_.program_count; ++i) KsOpenGLProgramDestroy(programs[i], 0);
    if (programs) KiDeallocate(programs);
    gl_ = _KtOpenGLMaterial{};
  }
  // The ground and the box under a spot light, mapped, and a distant light.
  void spot_and_distant(KtShader **spot, KtShader **distant) {
    target();
    scene();
    *spot = spot_light({0.5f, 0.25f, 5});
    *distant = light("distant", {-1, 2, 6});
    ASSERT_EQ(KiOpenGLShadowMapCreate(*spot, KiPrimitiveListGet()), 0u);
    ASSERT_NE(map_of(*spot), nullptr);
    ASSERT_TRUE(map_of(*spot)->valid);
  }
  KtShader *spot_light(P3 from) {
    KtShader *s = light("spot", from);
    setarg(s, "cone angle", ki::data_float(30));
    return s;
  }
  void begin_image() {
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    in_image_ = true;
    ASSERT_EQ(KiOpenGLViewSet(nullptr), 0u);
    ASSERT_EQ(KiOpenGLLightListSet(lights_), 0u);
  }
  void end_image() {
    KiOpenGLImageEnd();
    in_image_ = false;
  }
  // An image under programs with the lights set, and a "plastic" material converted to GLSL.
  void begin_with_programs() {
    vars()->settings.programs_enabled = 1;
    begin_image();
    ASSERT_TRUE(vars()->programs_usable);
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
    ASSERT_EQ(KsGLProgramConvert(material_, &gl_, kLanguageGLSL), 0u);
    ASSERT_EQ(gl_.program_count, 1u);
    ASSERT_NE(program()->glsl_program, 0u);
  }
  GLProgram *program() { return static_cast<GLProgram **>(gl_.programs)[0]; }
  // The program lights' shadow matrix of the light.
  static const GLProgramAttribute *matrix_attribute(KtShader *light) {
    const ProgramLights &l = program_lights();
    for (KtNat32 i = 0; l.shadow_matrices && i < l.shadow_count; ++i)
      if (l.shadow_matrices[i].value.value.ptr == light) return &l.shadow_matrices[i];
    return nullptr;
  }
  // The uniform as the program holds it, in GL's column order.
  std::vector<GLfloat> uniform(const GLProgramAttribute *a) {
    std::vector<GLfloat> m(16, -99);
    const GLint location = glGetUniformLocation(program()->glsl_program, a->name);
    EXPECT_NE(location, -1) << a->name;
    if (location != -1) glGetUniformfv(program()->glsl_program, location, m.data());
    return m;
  }
  // The map's matrix as the uniform must hold it: its rows as GL's columns.
  static std::vector<GLfloat> expected(const ShadowMap *m) {
    std::vector<GLfloat> e(kIdentity, kIdentity + 16);
    if (m && m->valid)
      for (int i = 0; i < 16; ++i) e[i] = static_cast<GLfloat>(m->light_matrix[i]);
    return e;
  }
  void begin_pass() {
    ASSERT_EQ(gl_.begin_pass(&gl_, 0, nullptr, nullptr), 0u);
    glUseProgram(program()->glsl_program);
  }
  void end_pass() {
    glUseProgram(0);
    ASSERT_EQ(gl_.end_pass(&gl_, 0), 0u);
  }

  KtMaterial *material_ = nullptr;
  _KtOpenGLMaterial gl_{};
  bool in_image_ = false;
};

TEST_F(ProgramShadows, EachShadowMatrixIsTheMatrixOfItsLightsMap) {
  KtShader *spot = nullptr, *distant = nullptr;
  spot_and_distant(&spot, &distant);
  begin_with_programs();
  const GLProgramAttribute *spot_matrix = matrix_attribute(spot), *distant_matrix = matrix_attribute(distant);
  ASSERT_NE(spot_matrix, nullptr);
  ASSERT_NE(distant_matrix, nullptr);
  ASSERT_NE(expected(map_of(spot)), std::vector<GLfloat>(kIdentity, kIdentity + 16));
  // The first pass: the spot's map; the distant light has none, so the identity.
  begin_pass();
  EXPECT_EQ(uniform(spot_matrix), expected(map_of(spot)));
  EXPECT_EQ(uniform(distant_matrix), expected(nullptr));
  end_pass();
  // The distant light's map made, and the spot's drawn again from elsewhere: the next
  // pass holds both new matrices.
  end_image();
  ASSERT_EQ(setarg(spot, "location", point(-0.5f, 0.75f, 4)), 0u);
  ASSERT_EQ(light_shader_invalidate(spot, 0), 0u);  // the renderer told of the move
  const std::vector<GLfloat> before = expected(map_of(spot));
  ASSERT_EQ(KiOpenGLShadowMapCreate(spot, KiPrimitiveListGet()), 0u);
  ASSERT_EQ(KiOpenGLShadowMapCreate(distant, KiPrimitiveListGet()), 0u);
  ASSERT_NE(expected(map_of(spot)), before);
  ASSERT_TRUE(map_of(distant) && map_of(distant)->valid);
  begin_image();
  ASSERT_EQ(KsOpenGLProgramIsValid(program()), 1) << "the lights are the same; the program stays";
  begin_pass();
  EXPECT_EQ(uniform(spot_matrix), expected(map_of(spot)));
  EXPECT_EQ(uniform(distant_matrix), expected(map_of(distant)));
  end_pass();
  // A map no longer valid gives the identity again.
  ASSERT_EQ(light_shader_invalidate(distant, 0x1 | 0x4), 0u);
  begin_pass();
  EXPECT_EQ(uniform(distant_matrix), expected(nullptr));
  end_pass();
}

TEST_F(ProgramShadows, OtherLightsOfTheSameKindsGiveTheirOwnMaps) {
  target();
  scene();
  KtShader *first = spot_light({0.5f, 0.25f, 5});
  ASSERT_EQ(KiOpenGLShadowMapCreate(first, KiPrimitiveListGet()), 0u);
  begin_with_programs();
  const GLProgramAttribute *a = matrix_attribute(first);
  ASSERT_NE(a, nullptr);
  const KtNat32 stamp = program_lights().stamp;
  // A new list with another spot light, whose map looks from elsewhere.
  next_lights();
  KtShader *second = spot_light({-2, 1, 6});
  end_image();
  ASSERT_EQ(KiOpenGLShadowMapCreate(second, KiPrimitiveListGet()), 0u);
  ASSERT_NE(expected(map_of(second)), expected(map_of(first)));
  begin_image();
  // The program lights are kept, and take the new light.
  EXPECT_EQ(program_lights().stamp, stamp);
  EXPECT_EQ(a, matrix_attribute(second));
  ASSERT_NE(program_lights().parts, nullptr);
  EXPECT_EQ(program_lights().parts[0]->shader, second);
  ASSERT_EQ(KsOpenGLProgramIsValid(program()), 1);
  begin_pass();
  EXPECT_EQ(uniform(a), expected(map_of(second)));
  end_pass();
}

// The Cg back end hands the same matrix, row after row, to its matrix parameter.
std::vector<double> g_cg_matrix;
void *cg_parameter(void *, const char *name) { return const_cast<char *>(name); }
void cg_matrix(void *, const double *m) { g_cg_matrix.assign(m, m + 16); }

TEST_F(ProgramShadows, CgTakesTheMatrixOfTheLightsMap) {
  KtShader *spot = nullptr, *distant = nullptr;
  spot_and_distant(&spot, &distant);
  begin_with_programs();
  GLContext *c = vars()->current_gl_context;
  ASSERT_NE(c, nullptr);
  const KtFunc saved[2] = {c->cg[12], c->cg[22]};
  c->cg[12] = KtFunc(cg_parameter);
  c->cg[22] = KtFunc(cg_matrix);
  const struct {
    KtShader *light;
    const ShadowMap *map;
  } cases[] = {{spot, map_of(spot)}, {distant, nullptr}};
  for (const auto &k : cases) {
    const GLProgramAttribute *a = matrix_attribute(k.light);
    ASSERT_NE(a, nullptr);
    SCOPED_TRACE(a->name);
    g_cg_matrix.clear();
    EXPECT_EQ(KsOpenGLProgramSetAttribute(nullptr, a), 0u);
    std::vector<double> want(kIdentity, kIdentity + 16);
    if (k.map) want.assign(k.map->light_matrix, k.map->light_matrix + 16);
    EXPECT_EQ(g_cg_matrix, want);
  }
  c->cg[12] = saved[0];
  c->cg[22] = saved[1];
}

}  // namespace
