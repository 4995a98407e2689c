// "base" colour: the incoming colour becomes the surface colour, in software and in
// its real-time program; three prototypes share the name "base".

#include "ki_glsl_check.h"
#include "lt_test.h"

namespace {

using lttest::Lite;

class BaseColour : public Lite {};

TEST_F(BaseColour, TheNameBaseIsAPrototypeOfEachOfThreeClasses) {
  KtShaderProto *colour = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "base");
  KtShaderProto *reflectance = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "base");
  KtShaderProto *transparency = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TRANSPARENCY, "base");
  ASSERT_TRUE(colour && reflectance && transparency);
  EXPECT_NE(colour, reflectance);
  EXPECT_NE(colour, transparency);
  EXPECT_NE(reflectance, transparency);
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_BACKGROUND, "base"), nullptr);
}

TEST_F(BaseColour, TheSurfaceColourIsTheIncomingColour) {
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "base");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour incoming{0.2f, 0.45f, 1.7f};
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    *g->Ci = incoming;
    g->Co = KtColour{9, 9, 9};
    ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_EQ(g->Co.r, incoming.r) << entry;
    EXPECT_EQ(g->Co.g, incoming.g) << entry;
    EXPECT_EQ(g->Co.b, incoming.b) << entry;
  }
}

// The uniforms entry asks the program generator for Ci and Co and leaves the other
// bits of the word as they were.
TEST_F(BaseColour, TheResetAsksForTheProgramsColours) {
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "base");
  ASSERT_NE(s, nullptr);
  const KtNat32 before = 0x4001u;
  ASSERT_EQ(KsShaderSetFlags(s, 7, &before), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
  EXPECT_EQ(word, before | 0x30u);
}

TEST_F(BaseColour, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "base");
  ASSERT_NE(s, nullptr);
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  EXPECT_EQ(kitest::glsl_errors("uniform vec3 SurfaceColour;\n", "vec3 Ci = SurfaceColour;\nvec3 Co = vec3(1.0);\n", glsl,
                                "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
  // And a text that is not GLSL is refused by the same frame.
  EXPECT_NE(kitest::glsl_errors("", "vec3 Co = vec3(1.0);\n", "Co = Ci;", "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

}  // namespace
