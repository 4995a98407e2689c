// The real-time texts of the procedural colours compile as GLSL fragment shaders,
// each with a stand-in for the noise of the real-time library; the edges that may meet
// step hard there in place, and only the brick and tile shaders carry helper texts.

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
  } shaders[] = {
      {"wrapped s stripe", stripes},
      {"wrapped t stripe", stripes},
      {"wrapped diagonal", stripes},
      {"wrapped polka", polka + "varying vec2 TexCoords;\n"},
      {"solid polka", polka + "varying vec3 P;\n"},
      {"solid clouds",
       "uniform vec4 Params;\nuniform vec3 BackgroundColour;\nuniform vec3 CloudColour;\nvarying vec3 P;\n" + kNoise},
      {"cubes", "uniform vec4 Params;\nuniform vec3 OddColour;\nuniform vec3 EvenColour;\nvarying vec3 P;\n"},
      {"simple wood",
       "uniform vec3 cg_axis_point;\nuniform vec3 cg_actual_axis;\nuniform vec3 Param;\nuniform vec3 cg_lightwood;\n"
       "uniform vec3 cg_darkwood;\nvarying vec3 P;\n" + kNoise},
      {"chrome",
       "uniform vec3 BaseColour;\nuniform vec3 ChromeVec;\nuniform float Mix;\nuniform sampler1D GLSLLookUpTable;\n"
       "varying vec3 UnitI;\nvarying vec3 N;\n"},
  };
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, sh.name);
    ASSERT_NE(s, nullptr);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    EXPECT_EQ(kitest::glsl_errors(sh.declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"),
              "");
  }
}

std::size_t calls(const std::string &text, const std::string &name) {
  std::size_t n = 0;
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++n;
  return n;
}

// Shaders whose edges meet at a fuzz, softness or band width of 0, which their
// Ranges allow (and which is the default of some): GLSL and Cg leave smoothstep
// undefined there, so every call stands behind the test of its edges, in the main
// text itself, and no shader carries a helper text its description does not give it.
// "simple wood" calls smoothstep with fixed edges that never meet, unguarded.
TEST_F(ProceduralPrograms, EdgesThatMayMeetStepHardInTheMainTextAlone) {
  const struct {
    KtNat32 class_id;
    const char *name;
  } shaders[] = {
      {KI_SHADER_CLASS_COLOUR, "wrapped checker"},    {KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker"},
      {KI_SHADER_CLASS_COLOUR, "wrapped brick"},      {KI_SHADER_CLASS_COLOUR, "wrapped grid"},
      {KI_SHADER_CLASS_TRANSPARENCY, "wrapped grid"}, {KI_SHADER_CLASS_TRANSPARENCY, "wrapped square"},
      {KI_SHADER_CLASS_TRANSPARENCY, "eroded"},       {KI_SHADER_CLASS_COLOUR, "wrapped s stripe"},
      {KI_SHADER_CLASS_COLOUR, "wrapped t stripe"},   {KI_SHADER_CLASS_COLOUR, "wrapped diagonal"},
      {KI_SHADER_CLASS_COLOUR, "wrapped polka"},      {KI_SHADER_CLASS_COLOUR, "solid polka"},
      {KI_SHADER_CLASS_COLOUR, "simple wood"},
  };
  for (const auto &sh : shaders)
    for (const auto &[main, helper] :
         {std::pair{KtNat32{KI_SHADER_CODE_CG_SHADER}, 100u}, std::pair{KtNat32{KI_SHADER_CODE_OPENGL2_SHADER}, 101u}}) {
      SCOPED_TRACE(std::string(sh.name) + ", language " + std::to_string(main));
      KtShader *s = make(sh.class_id, sh.name);
      ASSERT_NE(s, nullptr);
      const char *body = nullptr, *helpers = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, main, &body), 0u);
      KsShaderGetSource(s, helper, &helpers);
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(helpers, nullptr);
      const std::string text = body;
      const std::size_t all = calls(text, "smoothstep("), guarded = calls(text, " ? 1.0 : 0.0) : smoothstep(");
      EXPECT_GT(all, 0u);
      EXPECT_EQ(guarded, std::string(sh.name) == "simple wood" ? 0u : all) << text;
    }
}

// The tile and brick texts take their edges from "fuzz", which meets them at 0, where
// the languages leave smoothstep undefined: in both languages every edge steps
// through the guarded helper, the only caller of the language's own.
TEST_F(ProceduralPrograms, TheTileAndBrickTextsStepEveryEdgeThroughTheGuard) {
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

// The per-brick and per-tile values: the brick texts read value i from texel i / 4 of
// their 32 texels (Cg at (floor(i / 4), 1) of the one-row rectangle, GLSL at
// floor(i / 4) / 32 across the row), the tile texts from texel idx of their 128 (Cg at
// (idx, idx), GLSL at idx / 127), as coordinates nearest filtering takes to the texel
// itself.
TEST_F(ProceduralPrograms, TheLookupTextsReadTheTexelOfTheirIndex) {
  const struct {
    const char *name;
    KtNat32 source;
    const char *read;
  } reads[] = {
      {"wrapped textured brick", 100, "texRECT(lut, float2(floor(index * 0.25), 1.0))"},
      {"wrapped textured brick", 101, "texture2D(lut, vec2(floor(index * 0.25) * 0.03125, 0.0))"},
      {"wrapped brick bonds", 100, "texRECT(lut, float2(floor(index * 0.25), 1.0))"},
      {"wrapped brick bonds", 101, "texture2D(lut, vec2(floor(index * 0.25) * 0.03125, 0.0))"},
      {"wrapped roof tiles", KI_SHADER_CODE_CG_SHADER, "texRECT(random_variation_LUT, float2(idx, idx)).x"},
      {"wrapped roof tiles", KI_SHADER_CODE_OPENGL2_SHADER,
       "texture2D(glsl_random_variation_LUT, vec2(idx / 127.0, 0.0)).x"},
  };
  for (const auto &r : reads) {
    SCOPED_TRACE(std::string(r.name) + ", source " + std::to_string(r.source));
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, r.name);
    ASSERT_NE(s, nullptr);
    const char *text = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, r.source, &text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(r.read), std::string::npos) << text;
  }
}

}  // namespace
