// The GPU noise libraries as the program model finds them in the shader database, run
// on Mesa against the software noise at sample points.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "kimemman.h"
#include "program_fixture.h"

namespace {

using namespace kiopengl;

// A test joins the library texts with library_code, turns them into a probe shader with build,
// then calls matches for each point. list_ and program_ hold what the last two calls made until
// release frees them.
class NoiseLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    OD_NEED_EGL();
    gltest::open_program_image(&image_);
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    // The program is deleted while the image is still open, because the deletion needs its
    // context.
    release();
    gltest::close_program_image(image_);
  }
  void release() {
    while (list_) {
      // The next pointer is read before the node is freed. Only the nodes are released here, not
      // the libraries they point at.
      GLLibraryNode *next = list_->next;
      KiDeallocate(list_);
      list_ = next;
    }
    if (program_) glDeleteProgram(program_);
    program_ = 0;
  }
  // The list a shader naming both libraries gets, with each library's GLSL text.
  std::string library_code(const char *noise) {
    // The cache keeps the names, so they outlive the list.
    static char turbulence[] = "KSD turbulence";
    static std::string kept[3] = {"KSD noise", "KSD inoise", "KSD snoise"};
    // A name that is none of the three kept ones leaves this null, which ends the array early and
    // gives a list for turbulence alone.
    char *variant = nullptr;
    for (std::string &k : kept)
      if (k == noise) variant = k.data();
    char *names[] = {turbulence, variant, nullptr};
    list_ = ks_gl_prog_add_libs(nullptr, names);
    std::string code;
    // The texts are joined in list order. GLSL wants a function declared before it is called, so a
    // call from one library to another depends on that order.
    for (const GLLibraryNode *l = list_; l; l = l->next) {
      EXPECT_NE(l->library->glsl_support, nullptr) << l->library->name;
      EXPECT_NE(l->library->cg_support, nullptr) << l->library->name;
      if (l->library->glsl_support) code += std::string(l->library->glsl_support) + "\n\n";
    }
    return code;
  }
  // Builds the probe: red is 1 where the library's value is within 1e-3 of `expected`.
  std::string build(const std::string &libraries) {
    // The libraries stand between the uniforms and main, so that main can call their functions.
    // The comparison is done on the GPU because an 8-bit colour channel is too coarse to carry the
    // value back.
    const std::string fragment = "uniform vec3 point;\nuniform vec4 weights;\nuniform float expected;\n"
                                 "uniform float turbulence;\n" +
                                 libraries +
                                 "void main()\n{\n"
                                 "  float n = turbulence > 0.5 ? ksd_turbulence3(point, weights) : ksd_noise3(point);\n"
                                 "  gl_FragColor = vec4(abs(n - expected) < 0.001 ? 1.0 : 0.0, 0.0, 0.0, 1.0);\n}\n";
    // The vertices pass through untransformed, so the corners from -1 to 1 used in matches cover
    // the whole viewport.
    const std::string vertex = "void main()\n{\n  gl_Position = gl_Vertex;\n}\n";
    std::string log;
    GLuint shaders[2] = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    const std::string *texts[2] = {&vertex, &fragment};
    program_ = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
      const char *t = texts[i]->c_str();
      glShaderSource(shaders[i], 1, &t, nullptr);
      glCompileShader(shaders[i]);
      GLint ok = 0;
      glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &ok);
      if (!ok) {
        char b[4096] = {};
        glGetShaderInfoLog(shaders[i], sizeof b, nullptr, b);
        log += b;
      }
      glAttachShader(program_, shaders[i]);
    }
    glLinkProgram(program_);
    // A shader deleted while attached is only marked and goes when release deletes the program.
    glDeleteShader(shaders[0]);
    glDeleteShader(shaders[1]);
    GLint linked = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &linked);
    if (!linked) {
      char b[4096] = {};
      glGetProgramInfoLog(program_, sizeof b, nullptr, b);
      log += b;
    }
    // matches sets uniforms on the program in use, so it may be called only after this function
    // has returned an empty log.
    if (log.empty()) glUseProgram(program_);
    return log;
  }
  // Whether the GPU value at p matches `expected`.
  bool matches(const KtPoint &p, bool turbulence, KtFloat expected) {
    glUniform3f(glGetUniformLocation(program_, "point"), p.x, p.y, p.z);
    // The weights halve from one octave to the next and add up to 15/15, which is 1. They
    // correspond to the four octaves asked of KiTurbulence3Perlin.
    glUniform4f(glGetUniformLocation(program_, "weights"), 8.0f / 15, 4.0f / 15, 2.0f / 15, 1.0f / 15);
    glUniform1f(glGetUniformLocation(program_, "expected"), expected);
    glUniform1f(glGetUniformLocation(program_, "turbulence"), turbulence ? 1.0f : 0.0f);
    // The clear is blue and the probe writes blue as 0, so a pixel that was never drawn cannot
    // pass for a match or be taken for a computed mismatch.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    unsigned char rgba[4] = {};
    // The quad is one colour throughout, so any pixel inside it would do.
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return rgba[0] == 255 && rgba[2] == 0;
  }
  static std::vector<KtPoint> sample_points() {
    // The fixed points cover a lattice point with whole coordinates, negative values, and values
    // on both sides of 256 and close to 512.
    std::vector<KtPoint> points = {{0.3f, 0.7f, 0.1f},     {0.5f, 0.5f, 0.5f},      {7.0f, 8.0f, 9.0f},
                                   {-1.25f, 2.5f, -3.75f}, {12.34f, -56.78f, 9.1f}, {255.9f, 256.1f, -256.5f},
                                   {300.5f, -0.2f, 511.9f}, {-0.001f, 0.999f, 1.001f}};
    // The last step, 39, gives about (33.43, -74.79, 104.52); the square term makes z advance
    // unevenly.
    for (int i = 0; i < 40; ++i) {
      const auto f = static_cast<KtFloat>(i);
      points.push_back({f * 1.37f - 20.0f, f * -2.11f + 7.5f, f * 0.73f + 0.05f * f * f});
    }
    return points;
  }
  KtImage *image_ = nullptr;
  gltest::SceneKernel kernel_;
  GLLibraryNode *list_ = nullptr;
  GLuint program_ = 0;
};

TEST_F(NoiseLibraries, NoiseAndTurbulenceMatchTheSoftwareNoiseOnMesa) {
  ASSERT_EQ(build(library_code("KSD noise")), "");
  for (const KtPoint &p : sample_points()) {
    EXPECT_TRUE(matches(p, false, KiNoise3Perlin(&p))) << p.x << ", " << p.y << ", " << p.z;
    EXPECT_TRUE(matches(p, true, KiTurbulence3Perlin(&p, 4))) << "turbulence " << p.x << ", " << p.y << ", " << p.z;
  }
  // The probe itself tells a wrong value from a right one.
  const KtPoint p{0.3f, 0.7f, 0.1f};
  // The GPU value lies within 0.001 of the true one, so it is at least 0.001 away from one shifted
  // by 0.002 and must be refused.
  EXPECT_FALSE(matches(p, false, KiNoise3Perlin(&p) + 0.002f));
}

// The renderer swaps "KSD noise" for a variant by vendor or setting; what a material
// looks like must not change with it.
TEST_F(NoiseLibraries, TheVariantsCarryTheSameNoise) {
  // Both language texts are joined into one string, so a single comparison covers them. A library
  // lacking either gives an empty string.
  auto texts = [](const char *name) {
    GLLibraryNode node{};
    EXPECT_EQ(ks_gl_generate_library_info(name, &node), 0u) << name;
    const GLProgramLibrary *l = node.library;
    return l && l->cg_support && l->glsl_support ? std::string(l->cg_support) + "|" + l->glsl_support : "";
  };
  const std::string noise = texts("KSD noise");
  // These checks come first because empty texts would compare equal below. The float3 form belongs
  // to the Cg text and the vec3 form to the GLSL text.
  ASSERT_NE(noise.find("float ksd_noise3(float3 p)"), std::string::npos);
  ASSERT_NE(noise.find("float ksd_noise3(vec3 p)"), std::string::npos);
  EXPECT_EQ(texts("KSD inoise"), noise);
  EXPECT_EQ(texts("KSD snoise"), noise);
}

TEST_F(NoiseLibraries, TheTextsPassTheReferenceCompiler) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string code = library_code("KSD noise");
  // This also calls ksd_noise2, which the probe shader does not use.
  EXPECT_EQ(kitest::glsl_errors("uniform vec3 point;\n" + code, "vec3 Co = vec3(0.0);\n",
                                "Co = vec3(ksd_noise3(point), ksd_noise2(point.xy), "
                                "ksd_turbulence3(point, vec4(0.5, 0.25, 0.125, 0.125)));\n",
                                "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
}

}  // namespace
