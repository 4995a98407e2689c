// The fraction the real-time texts of the patterns take of a negative whole coordinate,
// against the software's: the colour texts take the language's fract (0, the start
// of the period) where the software takes the far end of the period (1); the cubes
// bump takes the software's. Each text runs on Mesa, its inputs given as uniforms with
// the values the program parse gives them, beside the software's shading at the same
// point.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gl_program.h"
#include "ki_shader_calls.h"
#include "kishlite.h"
#include "program_fixture.h"

namespace {

using namespace kiopengl;
using Rgb = std::array<float, 3>;

class FractionTexts : public ::testing::Test {
 protected:
  FractionTexts() : kernel_([] { KiInstallModule(KiEntryLiteShaders); }) {}
  void SetUp() override {
    OD_NEED_EGL();
    ASSERT_EQ(kernel_.start_status & KI_STATUS_FAIL, 0u);
    gltest::open_program_image(&image_);
    // Arguments outside their Range (a zero scale) are taken.
    _data level = ki::data_bits(3);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level), 0u);
  }
  void TearDown() override {
    _data level = ki::data_bits(15);
    KiControlSet(KI_CONTROL_SHADER_WARNING_LEVEL, &level);
    for (GLProgramShader *p : parts_) KsOpenGLProgramShaderDestroy(p);
    for (KtShader *s : shaders_) KiShaderDestroy(s);
    gltest::close_program_image(image_);
  }
  KtShader *shader(KtNat32 class_id, const char *name, std::vector<std::pair<const char *, _data>> args) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    shaders_.push_back(s);
    for (auto &[arg, value] : args) EXPECT_EQ(KiShaderSetArg(s, arg, &value), 0u) << arg;
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // The software's colour of a colour shader at the globals `place` sets.
  static Rgb software(KtShader *s, const std::function<void(KtShaderGlobals *)> &place) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    EXPECT_NE(g, nullptr);
    if (!g) return {};
    place(g);
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return {g->Co.r, g->Co.g, g->Co.b};
  }
  // The shader's GLSL text run as a fragment program: its uniforms as the program
  // parse gives them, `inputs` declared and set by `place`, and `body` (the shader's
  // own text when empty) between a zero Co and the fragment's colour.
  Rgb real_time(KtShader *s, const std::string &inputs, const std::function<void(GLuint)> &place,
                std::string body = {}) {
    GLProgramShader *part = nullptr;
    EXPECT_EQ(KsOpenGLProgramParseShader(s, 0, kLanguageGLSL, &part), 0u);
    if (!part) return {};
    parts_.push_back(part);
    std::string declarations = inputs;
    for (KtNat32 i = 0; i < part->attribute_count; ++i) {
      const GLProgramAttribute &a = part->attributes[i];
      const char *type = a.type == kAttrFloat ? "float" : a.type == kAttrFloat3 ? "vec3" : "vec4";
      if (a.type == kAttrFloat || a.type == kAttrFloat3 || a.type == kAttrFloat4)
        declarations += std::string("uniform ") + type + " " + a.uniform_name + ";\n";
    }
    if (body.empty()) body = part->source;
    const std::string text = "#version 110\n" + declarations + (part->support ? part->support : "") +
                             "\nvoid main() {\nvec3 Co = vec3(0.0);\n" + body + "\ngl_FragColor = vec4(Co, 1.0);\n}\n";
    const GLuint program = build(text);
    EXPECT_NE(program, 0u) << text;
    if (!program) return {};
    glUseProgram(program);
    for (KtNat32 i = 0; i < part->attribute_count; ++i) {
      const GLProgramAttribute &a = part->attributes[i];
      const GLint at = glGetUniformLocation(program, a.uniform_name);
      const float *f = a.value.value.floats;
      if (at == -1) continue;
      if (a.type == kAttrFloat) glUniform1f(at, f[0]);
      if (a.type == kAttrFloat3) glUniform3fv(at, 1, f);
      if (a.type == kAttrFloat4) glUniform4fv(at, 1, f);
    }
    place(program);
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    glUseProgram(0);
    glDeleteProgram(program);
    GLubyte px[3] = {0, 0, 0};
    glReadPixels(1, 1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    return {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f};
  }
  static GLuint build(const std::string &fragment_text) {
    const char *vertex_text = "void main() { gl_Position = gl_Vertex; }";
    const char *f = fragment_text.c_str();
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER), fragment = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(vertex, 1, &vertex_text, nullptr);
    glShaderSource(fragment, 1, &f, nullptr);
    glCompileShader(vertex);
    glCompileShader(fragment);
    GLint ok = 0;
    glGetShaderiv(fragment, GL_COMPILE_STATUS, &ok);
    GLuint program = 0;
    if (ok) {
      program = glCreateProgram();
      glAttachShader(program, vertex);
      glAttachShader(program, fragment);
      glLinkProgram(program);
      glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
        glDeleteProgram(program);
        program = 0;
      }
    }
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
  }
  static void expect_near(const Rgb &a, const Rgb &b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1.5f / 255) << "channel " << k;
  }

  gltest::SceneKernel kernel_;
  KtImage *image_ = nullptr;
  std::vector<KtShader *> shaders_;
  std::vector<GLProgramShader *> parts_;
};

_data colour(float r, float g, float b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// "cubes" of a zero scale has the lattice frequency 1000000: x = -0.5 is the lattice
// plane -500000, the upper half of its period in the software (+1 there, and -1 for
// the lower halves of y and z: the odd colour) and the lower half in the text's
// fract (-1: the even colour).
TEST_F(FractionTexts, CubesOnANegativeLatticePlane) {
  KtShader *s = shader(KI_SHADER_CLASS_COLOUR, "cubes",
                       {{"scale", ki::data_float(0)}, {"odd colour", colour(1, 1, 1)}, {"even colour", colour(0, 0, 0)}});
  ASSERT_NE(s, nullptr);
  const KtPoint p{-0.5f, 1.25e-7f, 1.25e-7f};
  const Rgb want = software(s, [&](KtShaderGlobals *g) { *g->P = p; });
  expect_near(want, {1, 1, 1});
  expect_near(real_time(s, "uniform vec3 P;\n", [&](GLuint program) {
    glUniform3f(glGetUniformLocation(program, "P"), p.x, p.y, p.z);
  }), {0, 0, 0});
}

// A stripe reaching past its period's end (width 0.95, fuzz 0.1) is half up at the
// period's end: the software's fraction of -1 is 1, there; the text's fract of -1 is 0,
// the period's start, where the stripe has not risen: the background.
TEST_F(FractionTexts, StripesAtANegativeWholeCoordinate) {
  for (const bool along_s : {true, false}) {
    SCOPED_TRACE(along_s ? "s" : "t");
    KtShader *s = shader(KI_SHADER_CLASS_COLOUR, along_s ? "wrapped s stripe" : "wrapped t stripe",
                         {{"scale", ki::data_float(1)}, {"width", ki::data_float(0.95f)}, {"fuzz", ki::data_float(0.1f)},
                          {"background colour", colour(1, 1, 1)}, {"stripe colour", colour(1, 0, 0)}});
    ASSERT_NE(s, nullptr);
    const KtFloat st[2] = {along_s ? -1.0f : 0.25f, along_s ? 0.25f : -1.0f};
    const Rgb want = software(s, [&](KtShaderGlobals *g) { g->s = st[0], g->t = st[1]; });
    expect_near(want, {1, 0.5f, 0.5f});
    expect_near(real_time(s, "uniform vec2 TexCoords;\n", [&](GLuint program) {
      glUniform2f(glGetUniformLocation(program, "TexCoords"), st[0], st[1]);
    }), {1, 1, 1});
  }
}

// The "cubes" bump's blend within its cube takes the language's fraction: on the
// lattice plane x = -1 the point is at the start of its cell, as on x = 1, on the face
// of a cube whose coordinates all lie in lower halves, where a blur of 0 gives 0; well
// inside that cube it is 1. (The software takes the far end of the cell at -1, a plane
// of no area.)
TEST_F(FractionTexts, TheCubesBumpOnANegativeLatticePlane) {
  KtShader *s = shader(KI_SHADER_CLASS_DISPLACEMENT, "cubes", {});
  ASSERT_NE(s, nullptr);
  for (const char *x : {"-1.0", "1.0"})
    expect_near(real_time(s, "", [](GLuint) {},
                          std::string("Co = vec3(cg_cubes_blurred(vec3(") + x + ", 0.25, 0.25), 0.0));"),
                {0, 0, 0});
  expect_near(real_time(s, "", [](GLuint) {}, "Co = vec3(cg_cubes_blurred(vec3(0.25, 0.25, 0.25), 0.0));"),
              {1, 1, 1});
}

}  // namespace

#include "frame_scene.h"

namespace {

using framescene::FrameScene;

class CubesPicture : public FrameScene {
 protected:
  CubesPicture() : FrameScene([] { KiInstallModule(KiEntryLiteShaders); }) {}
  void TearDown() override {
    vars()->settings.programs_enabled = 0;
    for (KtPrim *p : prims_) KiPrimitiveSetMaterial(p, nullptr);
    if (material_) KiMaterialDestroy(material_);
    FrameScene::TearDown();
  }
  KtMaterial *material_ = nullptr;
};

// A floor on the lattice plane z = -1 under "cubes" drawn by a GLSL program, seen
// straight down in a parallel view. The text's fract of -1 is 0, the lower half of the
// cells above the plane, where the software's fraction is 1, the upper half of the
// cells below: away from the checks' edges every pixel has the other colour than the
// software gives its point. With KI_PICTURE_DIR set, the picture and the software's
// are written there as cubes_gl.ppm and cubes_software.ppm.
TEST_F(CubesPicture, AFloorOnANegativeLatticePlaneShowsTheChecksOfTheCellsAboveIt) {
  target();
  const KtPoint from{0, 0, 10}, to{0, 0, -1};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  vars()->settings.shadow_mode = 0;
  vars()->settings.programs_enabled = 1;
  material_ = KiMaterialCreate();
  ASSERT_NE(material_, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, "cubes"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  KtShader *cubes = KiMaterialGetShader(material_, KI_SHADER_CLASS_COLOUR);
  // A period of exactly one unit: the lattice coordinate of z = -1 is -1 in single
  // precision too.
  KtFloat scale = 1.0f / 1.00017f;
  for (int i = 0; i < 64 && 1.0f / (scale * 1.00017f) != 1.0f; ++i) scale = std::nextafter(scale, 2.0f);
  ASSERT_EQ(1.0f / (scale * 1.00017f), 1.0f);
  const _data s = ki::data_float(scale);
  ASSERT_EQ(KiShaderSetArg(cubes, "scale", &s), 0u);
  KtPrim *floor = quad({{-3, -3, -1}, {3, -3, -1}, {3, 3, -1}, {-3, 3, -1}});
  ASSERT_EQ(KiPrimitiveSetMaterial(floor, material_), 0u);
  ASSERT_EQ(KiPrimitiveListSet(ring({floor})), 0u);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_TRUE(vars()->programs_usable) << "drawn by a program";
  write_picture("cubes_gl.ppm");

  // The software at the centre of every pixel: the view spans 4 units across.
  ASSERT_EQ(KiShaderReset(cubes), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  std::vector<unsigned char> soft(3 * framescene::kSide * framescene::kSide);
  int compared = 0, differing = 0;
  for (KtInt32 row = 0; row < framescene::kSide; ++row)
    for (KtInt32 col = 0; col < framescene::kSide; ++col) {
      const KtFloat x = -2 + 4 * (col + 0.5f) / framescene::kSide, y = 2 - 4 * (row + 0.5f) / framescene::kSide;
      *g->P = KtPoint{x, y, -1};
      ASSERT_EQ(KiShaderExecute(cubes), 0u);
      const unsigned char v = g->Co.r > 0.5f ? 255 : 0;
      for (int k = 0; k < 3; ++k) soft[3 * (row * framescene::kSide + col) + k] = v;
      // Away from the cells' edges (half-unit lines), the two are the other way round.
      const auto near_edge = [](KtFloat c) { return std::fabs(c * 2 - std::round(c * 2)) < 0.05f; };
      if (near_edge(x) || near_edge(y)) continue;
      ++compared;
      const framescene::Pixel gl = pixel(col, row);
      const int other = 255 - v;
      differing += std::abs(gl[0] - other) > 8 || std::abs(gl[1] - other) > 8 || std::abs(gl[2] - other) > 8;
    }
  EXPECT_GT(compared, framescene::kSide * framescene::kSide / 2);
  EXPECT_EQ(differing, 0) << "of " << compared << " pixels do not have the other colour";
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
    FILE *f = std::fopen((std::string(dir) + "/cubes_software.ppm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n%d %d\n255\n", framescene::kSide, framescene::kSide);
    std::fwrite(soft.data(), 1, soft.size(), f);
    std::fclose(f);
  }
  KiPrimitiveListSet(nullptr);
}

}  // namespace
