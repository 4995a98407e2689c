// The GLSL shaders of parsed programs: their fixed texts where callers depend on them,
// and every generated text accepted by the reference compiler and by Mesa.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_glsl_check.h"
#include "ki_material.h"
#include "ki_shader_calls.h"
#include "kimemman.h"
#include "program_fixture.h"

namespace {

using namespace kiopengl;

// Tests fill the one material_ with shaders, then call built(), which parses that material into a
// new program and writes both texts. Whatever a test makes goes into the lists here, so a test
// that stops at a failed ASSERT still has it freed by TearDown.
class GlslSource : public ::testing::Test {
 protected:
  void SetUp() override {
    OD_NEED_EGL();
    gltest::open_program_image(&image_);
    // A fatal failure inside the helper returns from the helper alone, so SetUp has to ask for it
    // before it goes on without an image.
    if (HasFatalFailure()) return;
    material_ = KiMaterialCreate();
    ASSERT_NE(material_, nullptr);
  }
  void TearDown() override {
    // The programs go first, since they were parsed from the lights and the material and may still
    // point at them. The image goes last because deleting GL objects needs a current context.
    for (GLProgram *p : programs_) KsOpenGLProgramDestroy(p, 0);
    destroy_program_lights();
    KiShaderReferenceDestroy(lights_, 0);
    KiMaterialDestroy(material_);
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    gltest::close_program_image(image_);
  }
  // Mesa's compiler and linker on both texts; empty when they built a program.
  static std::string mesa_errors(const std::string &vertex, const std::string &fragment) {
    std::string log;
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const std::string *texts[2] = {&vertex, &fragment};
    GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
      const char *t = texts[i]->c_str();
      // A null length array tells GL that the text ends at its terminating zero, which c_str()
      // supplies.
      glShaderSource(shaders[i], 1, &t, nullptr);
      glCompileShader(shaders[i]);
      GLint ok = 0;
      glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &ok);
      // The log is read only after a failure, so warnings from a successful compile do not count
      // as errors.
      if (!ok) {
        char b[4096] = {};
        glGetShaderInfoLog(shaders[i], sizeof b, nullptr, b);
        log += b;
      }
      // A shader that failed to compile is attached as well. The link then fails too, and its log
      // follows the compile log in the result.
      glAttachShader(program, shaders[i]);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
      char b[4096] = {};
      glGetProgramInfoLog(program, sizeof b, nullptr, b);
      log += b;
    }
    // Deleting the program detaches both shaders, so the two deletions after it free them at once.
    glDeleteProgram(program);
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
    return log;
  }
  // The shaders land in shaders_ and the reference in lights_, where built() and TearDown find
  // them. A test that never calls this parses with lights_ still null.
  void lights(std::vector<const char *> names) { gltest::make_program_lights(names, shaders_, &lights_); }
  // `extra` feature bits are added between the parse and the texts.
  GLProgram *built(KtBitfield extra = 0) {
    auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    if (!p || gl_program_initialise(p) != 0) return nullptr;
    // The program is listed as soon as it is initialised and before the parse, so TearDown
    // destroys it whatever the later steps answer.
    programs_.push_back(p);
    p->language = kLanguageGLSL;
    EXPECT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, p), 0u);
    // The bits are put on the fragment half alone. The text build has to carry them over to the
    // vertex half, or the vertex shader would not write the varyings that the fragment shader
    // reads.
    p->fragment->features |= extra;
    EXPECT_EQ(ks_gl_program_glsl_source_build(p), 0u);
    return p;
  }
  // A half without a text gives an empty string. The length comes from the half and not from a
  // search for the terminator.
  static std::string text(const GLProgramInfo *h) { return h->source ? std::string(h->source, h->length) : ""; }
  KtImage *image_ = nullptr;
  gltest::SceneKernel kernel_;
  KtMaterial *material_ = nullptr;
  KtShaderReference lights_ = nullptr;
  std::vector<KtShader *> shaders_;
  std::vector<GLProgram *> programs_;
};

TEST_F(GlslSource, FixedUniformsComeInOrderAndTheColourIsOpaque) {
  lights({"distant"});
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  GLProgram *p = built();
  ASSERT_NE(p, nullptr);
  const std::string f = text(p->fragment), v = text(p->vertex);
  // The searches include the exact spacing and the newline, so a change in the column layout of
  // the declarations fails here as well as a missing uniform.
  const size_t eye = f.find("uniform vec3  eyePosition;\n"), shadows = f.find("uniform float   AreShadowsOn;\n"),
               prim = f.find("uniform vec4  PrimParams;\n");
  ASSERT_NE(eye, std::string::npos) << f;
  EXPECT_LT(eye, shadows);
  EXPECT_LT(shadows, prim);
  EXPECT_NE(f.find("uniform vec4  PlasticReflect0Params;\n"), std::string::npos) << f;
  // The uniforms of the parts are declared ahead of the fixed ones.
  EXPECT_LT(f.find("uniform vec4  PlasticReflect0Params;\n"), eye);
  EXPECT_NE(f.find("\nvoid PlasticReflect("), std::string::npos);
  // No transparency shader is set, so alpha is the constant 1.0 and the name reflectorAlpha must
  // not occur anywhere in the text.
  EXPECT_NE(f.find("\n  gl_FragColor = vec4(Co, 1.0);\n}\n"), std::string::npos) << f;
  EXPECT_EQ(f.find("reflectorAlpha"), std::string::npos);
  EXPECT_NE(v.find("\nvoid main(void)\n{\n\n  // Main Function Body\n"
                   "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("  vec4  shadow_Pw = vec4(globals_Pw, 1.0);\n"), std::string::npos) << v;
  // Both halves must agree on the varyings, because GLSL refuses to link a fragment shader that
  // reads a varying the vertex shader does not declare.
  EXPECT_EQ(p->vertex->varyings, p->fragment->varyings);
  EXPECT_EQ(p->vertex->lights, p->fragment->lights);
}

TEST_F(GlslSource, EveryGeneratedTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  lights({"distant", "point", "spot"});
  const struct {
    const char *colour, *reflectance, *transparency;
  } materials[] = {{"plain", "plastic", nullptr}, {"plain", "matte", "plain"}, {"plain", "metal", nullptr},
                   {"plain", "phong", "plain"}, {"plain", "constant", nullptr}};
  // The rows share one material. A null transparency makes no call, so the material keeps whatever
  // an earlier row gave it.
  for (const auto &m : materials) {
    SCOPED_TRACE(m.reflectance);
    KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, m.colour);
    KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, m.reflectance);
    if (m.transparency) KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_TRANSPARENCY, m.transparency);
    GLProgram *p = built();
    ASSERT_NE(p, nullptr);
    // The texts carry no version line: both compilers take them as version 1.10.
    EXPECT_EQ(kitest::glsl_source_errors("#version 110\n" + text(p->fragment), "frag"), "");
    EXPECT_EQ(kitest::glsl_source_errors("#version 110\n" + text(p->vertex), "vert"), "");
    // Mesa also links the pair, which finds mismatches between the halves that compiling each one
    // alone cannot show.
    EXPECT_EQ(mesa_errors(text(p->vertex), text(p->fragment)), "");
  }
}

TEST_F(GlslSource, EveryVaryingCompilesInBothShaders) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  // Each alone and all together: colours, local positions and normals, texture
  // coordinates, one derivative (both are written), radiosity.
  const KtBitfield sets[] = {0x10, 0x80, 0x4, 0x8, 0x200, 0x2000, 0x4000, 0x200000, 0x20E29C};
  // The last value is the eight single bits together, 0x20629C, plus 0x8000.
  for (KtBitfield extra : sets) {
    SCOPED_TRACE(extra);
    GLProgram *p = built(extra);
    ASSERT_NE(p, nullptr);
    const std::string f = text(p->fragment), v = text(p->vertex);
    EXPECT_EQ(kitest::glsl_source_errors("#version 110\n" + f, "frag"), "");
    EXPECT_EQ(kitest::glsl_source_errors("#version 110\n" + v, "vert"), "");
    EXPECT_EQ(mesa_errors(v, f), "");
    // 0x6000 is 0x2000 and 0x4000 together, so either bit alone must bring both declarations, next
    // to each other and in this order.
    if (extra & 0x6000) {
      EXPECT_NE(f.find("varying vec3 globals_dPds;\nvarying vec3 globals_dPdt;\n"), std::string::npos);
    }
  }
}

TEST_F(GlslSource, TheEnvironmentFunctionsOfEachLayoutComeBeforeThePartsAndCompile) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "environment"), 0u);
  // The reflectance samples the environment: its function compiles only with them.
  const struct {
    KtNat32 layout;
    const char *sample, *refract;
  } cases[] = {
      {0, nullptr, nullptr},
      {1, "  vec3 Coords = (gEnvOrien * vec4(SampleDir, 0.0)).xyz;\n  return textureCube(EnvironmentMap, Coords).rgb;\n",
       "  return refract(UnitI, N, eta);\n"},
      {2, "  vec3 u = (gViewMatrix * ur).xyz;\n", "  return -refract(UnitI,N,eta);\n"},
      {3, "  st.x = atan(ur.y, ur.x) + 3.1415927;\n", "  return refract(UnitI, N, eta);\n"},
      {4, "  float r = inversesqrt(dot(ur.yz, ur.yz));\n", "  return refract(UnitI, N, eta);\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    // The environment is shared state handed out by reference. It is reset for each row so that
    // nothing but the layout differs between them.
    program_environment() = ProgramEnvironment{};
    program_environment().layout = c.layout;
    GLProgram *p = built(kFeatureEnvironment);
    ASSERT_NE(p, nullptr);
    const std::string f = text(p->fragment), v = text(p->vertex);
    const size_t sample = f.find("\nvec3 GlobalEnvMapSample(vec3 SampleDir)\n{\n");
    // Layout 0 writes no environment functions, and the row ends here because a reflectance that
    // calls them could not compile.
    if (!c.sample) {
      EXPECT_EQ(sample, std::string::npos) << f;
      continue;
    }
    ASSERT_NE(sample, std::string::npos) << f;
    // The pattern starts with the closing brace of the function before and ends with the blank
    // lines after, so it pins the whole body of the refraction function and its place straight
    // after another function.
    const size_t refract = f.find("}\n\nvec3 EnvMapRefract(float eta)\n{\n" + std::string(c.refract) + "}\n\n\n");
    EXPECT_NE(f.find(c.sample, sample), std::string::npos) << f;
    EXPECT_LT(sample, refract) << f;
    // A search that finds nothing gives npos, the largest size_t, which is below no position. A
    // missing refraction function therefore fails here.
    EXPECT_LT(refract, f.find("\nvoid EnvironmentReflect(")) << f;
    if (kitest::have_glsl_compiler()) {
      EXPECT_EQ(kitest::glsl_source_errors("#version 110\n" + f, "frag"), "");
    }
    EXPECT_EQ(mesa_errors(v, f), "");
  }
  // Later tests in this process read the same environment, so it is left empty.
  program_environment() = ProgramEnvironment{};
}

TEST_F(GlslSource, AProgramIsCompiledLinkedAndBoundOnMesa) {
  lights({"distant", "point"});
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  ASSERT_EQ(gl_program_initialise(p), 0u);
  programs_.push_back(p);
  p->language = kLanguageGLSL;
  ASSERT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, p), 0u);
  // No text has been built before this call, unlike in built(), so the compile has to produce the
  // texts from the parsed program itself.
  ASSERT_EQ(ks_gl_glsl_compile(p), 0u);
  ASSERT_NE(p->glsl_program, 0u);
  EXPECT_TRUE(glIsProgram(p->glsl_program));
  // The linked program keeps no shader objects of its own.
  EXPECT_EQ(p->glsl_vertex, 0u);
  EXPECT_EQ(p->glsl_fragment, 0u);
  // The light's shadow map is not made, so its sampler has the dummy 2D texture.
  glUseProgram(p->glsl_program);
  // Starting from -1 shows that the 0 expected below was really read from GL.
  GLint unit = -1;
  glGetUniformiv(p->glsl_program, glGetUniformLocation(p->glsl_program, "DistantLight0ShadowMap"), &unit);
  EXPECT_EQ(unit, 0);
  // A sampler uniform holds a texture unit number, and the binding query answers for the active
  // unit, so unit 0 is selected before its 2D texture is read.
  glActiveTexture(GL_TEXTURE0);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(static_cast<GLuint>(bound), glsl_get_dummy_texture(GL_TEXTURE_2D));
  // There is a dummy for 2D samplers but none for 3D ones, which get texture name 0.
  EXPECT_EQ(glsl_get_dummy_texture(GL_TEXTURE_3D), 0u);
  GLfloat params[4] = {};
  glGetUniformfv(p->glsl_program, glGetUniformLocation(p->glsl_program, "PlasticReflect0Params"), params);
  // The attribute is found by its plain name "Params", while GL knows the uniform by the name with
  // part and index in front, PlasticReflect0Params. The loop links the two so that the uploaded
  // floats can be compared with the parsed ones.
  const GLProgramAttribute *a = nullptr;
  for (KtNat32 i = 0; i < p->fragment->reflectance->attribute_count; ++i)
    if (std::string(p->fragment->reflectance->attributes[i].uniform_name) == "Params") a = &p->fragment->reflectance->attributes[i];
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(params[i], a->value.value.floats[i]) << i;
  // GL only marks a program for deletion while it is in use, and glIsProgram would still answer
  // true. It must be unbound before the reset can be checked.
  glUseProgram(0);
  // The name is saved because the check after the reset needs it, and the reset may clear the
  // field.
  const GLuint object = p->glsl_program;
  EXPECT_EQ(gl_program_reset(p, 0), 0u);
  EXPECT_FALSE(glIsProgram(object));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlslSource, ABuildCompilesInTheProgramsLanguageAndDropsTheTexts) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "plastic"), 0u);
  for (KtNat32 language : {kLanguageGLSL, 3u}) {
    SCOPED_TRACE(language);
    auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
    ASSERT_EQ(gl_program_initialise(p), 0u);
    programs_.push_back(p);
    p->language = language;
    // The program is only initialised and given a language here. This one call does the parse, the
    // texts and the compile that other tests make step by step.
    EXPECT_EQ(KsGLProgramBuild(p, material_, nullptr, nullptr, nullptr), 0u);
    // Language 3 must build without error and leave no GLSL program, while kLanguageGLSL must
    // leave one.
    EXPECT_EQ(p->glsl_program != 0, language == kLanguageGLSL);
    EXPECT_EQ(p->fragment->source, nullptr);
    EXPECT_EQ(p->vertex->source, nullptr);
    EXPECT_EQ(p->dirty, 0u);
    EXPECT_EQ(p->material, material_);
  }
}

TEST_F(GlslSource, AFragmentThatDoesNotCompileLeavesNoProgramObject) {
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  auto *p = static_cast<GLProgram *>(KiAllocate(sizeof(GLProgram)));
  ASSERT_EQ(gl_program_initialise(p), 0u);
  programs_.push_back(p);
  p->language = kLanguageGLSL;
  ASSERT_EQ(KsOpenGLProgramParseMaterial(material_, nullptr, nullptr, nullptr, p), 0u);
  ASSERT_NE(p->fragment->colour, nullptr);
  // The body is replaced after the parse, so the parse succeeds and the failure comes from GL when
  // it compiles the fragment text.
  p->fragment->colour->source = "this is not a shader";
  // Shaders and programs share one range of names in GL, so the probe marks where the names of the
  // attempt are expected to start. With probe 5, names 6 to 12 are looked at below.
  const GLuint probe = glCreateProgram();
  // Status 0x102 reports the failed compile, and the three handles must be zero so that a later
  // destroy or retry does not use dead names.
  EXPECT_EQ(ks_gl_glsl_compile(p), 0x102u);
  EXPECT_EQ(p->glsl_program, 0u);
  EXPECT_EQ(p->glsl_vertex, 0u);
  EXPECT_EQ(p->glsl_fragment, 0u);
  // The names made for the attempt are all gone again.
  for (GLuint n = probe + 1; n < probe + 8; ++n) {
    EXPECT_FALSE(glIsProgram(n)) << n;
    EXPECT_FALSE(glIsShader(n)) << n;
  }
  glDeleteProgram(probe);
}

}  // namespace
