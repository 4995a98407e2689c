// The real-time texts of the procedural colours compile as GLSL fragment shaders,
// each with the guarded smooth step where it calls it and a stand-in for the noise
// of the real-time library.

#include <string>

#include "ki_glsl_check.h"
#include "lt_procedural.h"
#include "lt_test.h"

namespace {

const std::string kNoise =
    "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9, 78.2, 37.7))) * 43758.5); }\n";

class ProceduralPrograms : public lttest::Lite {};

TEST_F(ProceduralPrograms, EveryGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string stripes = "uniform vec4 Params;\nuniform vec3 BackColour;\nuniform vec3 StripeColour;\n"
                              "varying vec2 TexCoords;\n";
  const std::string polka = "uniform vec4 Params;\nuniform vec3 BackColour;\nuniform vec3 SpotColour;\n";
  const struct {
    const char *name;
    std::string declarations;
    bool helper;
  } shaders[] = {
      {"wrapped s stripe", stripes, true},
      {"wrapped t stripe", stripes, true},
      {"wrapped diagonal", stripes, true},
      {"wrapped polka", polka + "varying vec2 TexCoords;\n", true},
      {"solid polka", polka + "varying vec3 P;\n", true},
      {"solid clouds",
       "uniform vec4 Params;\nuniform vec3 BackgroundColour;\nuniform vec3 CloudColour;\nvarying vec3 P;\n" + kNoise,
       false},
      {"cubes", "uniform vec4 Params;\nuniform vec3 OddColour;\nuniform vec3 EvenColour;\nvarying vec3 P;\n", false},
      {"simple wood",
       "uniform vec3 cg_axis_point;\nuniform vec3 cg_actual_axis;\nuniform vec3 Param;\nuniform vec3 cg_lightwood;\n"
       "uniform vec3 cg_darkwood;\nvarying vec3 P;\n" + kNoise,
       true},
      {"chrome",
       "uniform vec3 BaseColour;\nuniform vec3 ChromeVec;\nuniform float Mix;\nuniform sampler1D GLSLLookUpTable;\n"
       "varying vec3 UnitI;\nvarying vec3 N;\n",
       false},
  };
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, sh.name);
    ASSERT_NE(s, nullptr);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    const std::string declarations = sh.declarations + (sh.helper ? lt::kSmoothStepText : "");
    EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"),
              "");
  }
  // The texts call the helper by name: without its definition they are refused.
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped s stripe");
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  EXPECT_NE(kitest::glsl_errors(stripes, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

// The tile and brick texts take their edges from "fuzz", which meets them at 0, where
// the languages leave smoothstep undefined: in both languages every edge steps
// through the guarded helper, the only caller of the language's own.
TEST_F(ProceduralPrograms, TheTileAndBrickTextsStepEveryEdgeThroughTheGuard) {
  const auto calls = [](const std::string &text, const std::string &name) {
    std::size_t n = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++n;
    return n;
  };
  for (const char *name : {"wrapped roof tiles", "wrapped brick bonds", "wrapped textured brick"})
    for (const auto &[main, helper] :
         {std::pair{KtNat32{KI_SHADER_CODE_CG_SHADER}, 100u}, std::pair{KtNat32{KI_SHADER_CODE_OPENGL2_SHADER}, 101u}}) {
      SCOPED_TRACE(std::string(name) + ", language " + std::to_string(main));
      KtShader *s = make(KI_SHADER_CLASS_COLOUR, name);
      ASSERT_NE(s, nullptr);
      const char *body = nullptr, *helpers = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, main, &body), 0u);
      ASSERT_EQ(KsShaderGetSource(s, helper, &helpers), 0u);
      ASSERT_TRUE(body && helpers);
      const std::string text = std::string(helpers) + body;
      EXPECT_EQ(text.find(lt::kSmoothStepText), 0u) << "the guard comes first";
      EXPECT_GT(calls(text, "lt_smoothstep("), 2u);
      EXPECT_EQ(calls(text, "smoothstep("), calls(text, "lt_smoothstep(") + 1) << text;
    }
}

}  // namespace
