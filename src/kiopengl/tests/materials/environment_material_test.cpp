// Materials of an "environment" reflectance on Mesa: the colours and shininess taken
// from the reflectance, the road the conversion takes, and the passes that show the
// scene's environment through GL's sphere-map or reflection-vector generation.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gl_draw.h"
#include "gl_environment.h"
#include "gl_material.h"
#include "gl_program.h"
#include "gl_test.h"
#include "ki_environment.h"
#include "ki_image.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kiopengl.h"
#include "kishclas.h"
#include "kiogldrv.h"

namespace {

using namespace kiopengl;
using Args = std::vector<std::pair<const char *, KtFloat>>;

// The value comes by copy so that a temporary from ki::data_word or ki::data_bool can be passed,
// while KiControlSet still gets the address of something that lives through the call.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }

// The extension seam: the machine's answers, less the names listed.
std::vector<std::string> g_masked;
// Names are compared whole, so a listed extension does not hide another whose name merely contains
// it. Listed names are answered here without asking the driver.
KtStatus masking_query(const char *name) {
  for (const std::string &m : g_masked)
    if (m == name) return KI_OGLDRV_NOT_FOUND;
  return KiOGLDrvExtensionQuery(name);
}

// The helpers put what they create into the member lists and TearDown takes it down, so a test
// body may stop at a failed assertion without cleaning up after itself.
class EnvironmentMaterials : public ::testing::Test {
 protected:
  EnvironmentMaterials() : kernel_([] { KiInstallModule(KiEntryClassicShaders); }) {}
  void SetUp() override {
    OD_NEED_EGL();
    // A fatal failure in SetUp keeps the test body from running, so no test works on a kernel that
    // did not start.
    ASSERT_EQ(kernel_.start_status, 0u);
    set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
    // Each target its own context, so that a masked extension table is read afresh.
    set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0));
    ASSERT_EQ(KiOpenGLInitialise(), 0u);
  }
  // The order matters. The frame ends while its target still exists, records go before the
  // materials they were made from, and the scene lets go of its environment before that is
  // destroyed. The driver's own query is back before the masked names are cleared, and each target
  // gives up its GL side before the image itself goes.
  void TearDown() override {
    if (in_frame_) KiOpenGLImageEnd();
    for (_KtOpenGLMaterial *r : records_) KiOpenGLMaterialDestroy(r);
    for (KtMaterial *m : materials_) KiMaterialDestroy(m);
    KiEnvironmentSet(nullptr);
    for (KtEnvironment *e : environments_) KiEnvironmentDestroy(e);
    ks_gl_set_extension_driver(nullptr, nullptr);
    g_masked.clear();
    for (KtImage *i : targets_) {
      KiOGLDrvImageTerminate(i);
      KiImageDestroy(i);
    }
  }
  // A target of its own made current, and a frame begun in it.
  void frame() {
    // The query has to be in place before the target's context is set up, so a test fills g_masked
    // before it calls frame(). A name added later would miss an extension table that has already
    // been read.
    ks_gl_set_extension_driver(g_masked.empty() ? nullptr : masking_query, nullptr);
    KtImage *i = KiImageCreate();
    i->width = i->height = 8;
    ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvImageSetCurrent(i), 0u);
    targets_.push_back(i);
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    // Set only once the begin has succeeded, so that TearDown does not end a frame that was never
    // begun.
    in_frame_ = true;
  }
  // The colour shader is fixed at (0.8, 0.4, 0.2), which is the average colour the tests calculate
  // with. The arguments go to the reflectance alone and are plain floats; a name the shader
  // refuses is reported with that name.
  KtMaterial *material(const char *reflectance, const Args &args) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = KtColour{0.8f, 0.4f, 0.2f};
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
    KtShader *r = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    for (const auto &[name, value] : args) {
      const _data d = ki::data_float(value);
      EXPECT_EQ(KiShaderSetArg(r, name, &d), 0u) << name;
    }
    return m;
  }
  // A null record is reported but not kept, so callers check the result again before they read its
  // fields.
  _KtOpenGLMaterial *record(KtMaterial *m) {
    _KtOpenGLMaterial *r = KiOpenGLMaterialCreate(m);
    EXPECT_NE(r, nullptr);
    if (r) records_.push_back(r);
    return r;
  }
  // A cube environment of six plain faces.
  KtEnvironment *cube() {
    std::vector<KtImage *> faces;
    for (int i = 0; i < 6; ++i) {
      KtImage *f = KiImageCreate();
      f->width = f->height = 4;
      EXPECT_EQ(KiImageSetDepth(f, 24), 0u);
      EXPECT_EQ(KiImageAllocateData(f), 0u);
      faces.push_back(f);
    }
    KtEnvironment *e = KiEnvironmentCreateCube(faces.data());
    // The faces are let go whether or not the environment was made; from here on the test holds
    // the environment alone.
    for (KtImage *f : faces) KiImageDestroy(f);
    EXPECT_NE(e, nullptr);
    if (e) environments_.push_back(e);
    return e;
  }
  static GLint texture_env_mode() {
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    return mode;
  }
  static void blend_function(GLint *source, GLint *destination) {
    glGetIntegerv(GL_BLEND_SRC, source);
    glGetIntegerv(GL_BLEND_DST, destination);
  }

  gltest::SceneKernel kernel_;
  bool in_frame_ = false;
  std::vector<KtMaterial *> materials_;
  std::vector<_KtOpenGLMaterial *> records_;
  std::vector<KtEnvironment *> environments_;
  std::vector<KtImage *> targets_;
};

TEST_F(EnvironmentMaterials, TheReflectanceGivesColoursAndShininess) {
  frame();
  // The raw exponent is 1 / roughness and the shininess is that value held within 1 to 128.
  // Roughness 0.5 gives 2 for both, roughness 2 gives 0.5 raised to 1, and roughness 0.0001 gives
  // 10000 cut to 128.
  struct Case {
    KtFloat roughness, shininess, raw;
  } const cases[] = {{0.5f, 2, 2}, {2, 1, 0.5f}, {0.0001f, 128, 10000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.roughness);
    _KtOpenGLMaterial *r = record(material("environment", {{"ambient factor", 0.25f},
                                                            {"diffuse factor", 0.5f},
                                                            {"specular factor", 1},
                                                            {"environment factor", 0.4f},
                                                            {"roughness", c.roughness}}));
    ASSERT_NE(r, nullptr);
    // The function pointer in the record shows which road the conversion took, since each road has
    // its own pass functions.
    EXPECT_EQ(r->num_passes, gl_env_material_num_pass);
    EXPECT_EQ(r->layer_count, 1);
    ASSERT_NE(r->layers, nullptr);
    // There is a layer but no baked texture in it: the environment's texture belongs to the cached
    // environment and is bound by the pass.
    EXPECT_EQ(r->layers->texture, 0u);
    EXPECT_EQ(r->flags, kMatTextured);
    EXPECT_EQ(r->valid, 1);
    EXPECT_FLOAT_EQ(r->shininess, c.shininess);
    EXPECT_FLOAT_EQ(r->raw_exponent, c.raw);
    EXPECT_FLOAT_EQ(r->mirror_factor, 0.4f);
    const KtFloat average[3] = {0.8f, 0.4f, 0.2f};
    for (int i = 0; i < 3; ++i) {
      // With the factors given, red comes to 0.25 x 0.8 = 0.2 ambient and 0.5 x 0.8 = 0.4 diffuse.
      // The specular factor is 1, so the specular colour equals the average colour here.
      EXPECT_NEAR(r->ambient[i], 0.25f * average[i], 1e-5);
      EXPECT_NEAR(r->diffuse[i], 0.5f * average[i], 1e-5);
      EXPECT_NEAR(r->specular[i], average[i], 1e-5);
      EXPECT_EQ(r->emission[i], 0.0f);
    }
    EXPECT_EQ(r->diffuse[3], 1.0f);
  }
  // Another reflectance takes the fixed-function road.
  _KtOpenGLMaterial *plain = record(material("matte", {}));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->num_passes, gl_simple_material_num_pass);
}

// The default environment is a sphere map: the pass generates sphere-map coordinates,
// adds the environment onto the lit colour (GL_ADD, or GL_MODULATE without it), and
// in the shadow passes' material pass adds it onto the scene with GL_ONE, GL_ONE.
TEST_F(EnvironmentMaterials, ASphereMapIsAddedOntoTheLitColour) {
  // The mode of the light pass is a placeholder that is not compared: that branch expects the
  // GL_REPLACE set before the pass to be still there.
  struct Case {
    const char *what;
    bool material_pass, lighting_pass;
    GLint mode;
  } const cases[] = {
      {"an ordinary pass", false, false, GL_ADD},
      {"the material pass", true, false, GL_MODULATE},
      {"a light pass", false, true, 0},
  };
  frame();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _KtOpenGLMaterial *r = record(material("environment", {{"environment factor", 0.4f}}));
    ASSERT_NE(r, nullptr);
    const CachedEnvironment *e = get_current_environment();
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->layout, kLayoutSphere);
    // Texture mode and blending start from values the environment pass does not choose itself, so
    // that state it left alone can be told from state it set.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    DrawState &d = *draw_state();
    d.material_pass = c.material_pass;
    d.lighting_pass = c.lighting_pass;
    ASSERT_EQ(gl_env_material_begin_pass(r, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(vars()->current_material_pass, r);
    GLint source = 0, destination = 0;
    blend_function(&source, &destination);
    // A light pass would add the environment once per light, so the begin has to leave generation
    // and texture mode untouched there.
    if (c.lighting_pass) {
      EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S)) << "the light passes draw no environment";
      EXPECT_EQ(texture_env_mode(), GL_REPLACE);
    } else {
      EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
      EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
      EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_T));
      GLint gen = 0, bound = 0;
      glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &gen);
      EXPECT_EQ(gen, GL_SPHERE_MAP);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      EXPECT_EQ(static_cast<GLuint>(bound), e->texture);
      EXPECT_EQ(texture_env_mode(), c.mode);
      GLfloat t[16] = {};
      // GL returns the matrix column by column, so element 5 is the scale of t; -1 there flips the
      // picture vertically.
      glGetFloatv(GL_TEXTURE_MATRIX, t);
      EXPECT_EQ(t[5], -1.0f) << "t turned over";
    }
    if (c.material_pass) {
      // The material pass carries the environment factor in the current colour. GL_MODULATE
      // multiplies the texel by 0.4, and GL_ONE, GL_ONE adds the product to what the target
      // already holds.
      EXPECT_EQ(source, GL_ONE);
      EXPECT_EQ(destination, GL_ONE);
      GLfloat colour[4] = {};
      glGetFloatv(GL_CURRENT_COLOR, colour);
      EXPECT_FLOAT_EQ(colour[0], 0.4f);
      EXPECT_FLOAT_EQ(colour[3], 1.0f);
    } else {
      EXPECT_EQ(source, GL_SRC_ALPHA);
      GLfloat diffuse[4] = {};
      glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
      EXPECT_NEAR(diffuse[0], r->diffuse[0], 1e-5);
    }
    EXPECT_EQ(gl_env_material_end_pass(r, 0), 0u);
    if (!c.lighting_pass) {
      EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
      EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    }
    // The end sets a fixed pair of blend factors instead of the pair found at the begin: the test
    // had put GL_SRC_ALPHA in force, yet GL_DST_COLOR and GL_ZERO come back.
    if (c.material_pass) {
      blend_function(&source, &destination);
      EXPECT_EQ(source, GL_DST_COLOR) << "the material pass's own blending again";
      EXPECT_EQ(destination, GL_ZERO);
    }
    // The flags live in the shared draw state, so they are cleared before the next case makes its
    // record and before TearDown.
    d.material_pass = d.lighting_pass = false;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// Without GL_ADD the environment modulates the lit colour.
TEST_F(EnvironmentMaterials, WithoutTextureAddingTheEnvironmentModulates) {
  g_masked = {"GL_ARB_texture_env_add"};
  frame();
  // Confirms that the mask reached the context; otherwise the mode checked below would say nothing
  // about the fallback.
  ASSERT_FALSE(hasARBTextureEnvAdd());
  _KtOpenGLMaterial *r = record(material("environment", {}));
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(gl_env_material_begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(texture_env_mode(), GL_MODULATE);
  EXPECT_EQ(gl_env_material_end_pass(r, 0), 0u);
}

// Programs read the scene's environment as the context holds it built.
TEST_F(EnvironmentMaterials, ProgramsReadTheEnvironmentTheContextHolds) {
  ASSERT_EQ(KiEnvironmentSet(cube()), 0u);
  frame();
  Vars &v = *vars();
  // The settings are copied whole because switching programs on affects everything drawn later;
  // the copy goes back before the test ends.
  const Settings saved = v.settings;
  v.settings.programs_enabled = 1;
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  ASSERT_TRUE(v.programs_usable);
  // Setting the context only picks up an environment that is already built.
  // get_current_environment() does the building, so the layout stays 0 until that call and a
  // second KsOpenGLContextSet().
  EXPECT_EQ(program_environment().layout, 0u) << "nothing built yet";
  const CachedEnvironment *e = get_current_environment();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  EXPECT_EQ(program_environment().layout, static_cast<KtNat32>(kLayoutCube));
  EXPECT_EQ(program_environment().texture, e->texture);
  // Marked for reading again, it is not taken until it has been.
  ASSERT_EQ(KiOpenGLInvalidate(nullptr, 1, 0x2), 0u);
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  EXPECT_EQ(program_environment().layout, 0u);
  v.settings = saved;
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  // The program environment is shared state outside the settings, so it is emptied by hand and
  // keeps no texture name from this test's context.
  program_environment() = ProgramEnvironment{};
}

// A cube environment is looked up by GL's reflection vectors, taken by the texture
// matrix into the environment's frame.
TEST_F(EnvironmentMaterials, ACubeMapIsLookedUpByReflectionVectors) {
  ASSERT_EQ(KiEnvironmentSet(cube()), 0u);
  frame();
  _KtOpenGLMaterial *r = record(material("environment", {{"environment factor", 0.5f}}));
  ASSERT_NE(r, nullptr);
  const CachedEnvironment *e = get_current_environment();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->layout, kLayoutCube);
  ASSERT_EQ(gl_env_material_begin_pass(r, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(glIsEnabled(GL_TEXTURE_CUBE_MAP_ARB));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  // A reflection vector has three components, so R is generated as well as S and T, unlike the
  // sphere map, which needs two coordinates.
  for (GLenum g : {GLenum(GL_TEXTURE_GEN_S), GLenum(GL_TEXTURE_GEN_T), GLenum(GL_TEXTURE_GEN_R)})
    EXPECT_TRUE(glIsEnabled(g));
  GLint gen = 0, bound = 0;
  glGetTexGeniv(GL_R, GL_TEXTURE_GEN_MODE, &gen);
  EXPECT_EQ(gen, GL_REFLECTION_MAP_ARB);
  glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP_ARB, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), e->texture);
  EXPECT_EQ(texture_env_mode(), GL_ADD);
  EXPECT_EQ(gl_env_material_end_pass(r, 0), 0u);
  // The end has to switch off the cube target and the third coordinate too; left on, they would
  // texture whatever is drawn next.
  for (GLenum g : {GLenum(GL_TEXTURE_GEN_S), GLenum(GL_TEXTURE_GEN_R), GLenum(GL_TEXTURE_CUBE_MAP_ARB)})
    EXPECT_FALSE(glIsEnabled(g));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
