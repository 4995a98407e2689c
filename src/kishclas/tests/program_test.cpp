// The real-time programs of the classic reflectances compile as GLSL fragment shaders
// inside the frame the program generator supplies: the light terms, the surface
// colour and alpha, the view and normal vectors, and its environment functions.

#include <string>

#include "ki_glsl_check.h"
#include "cs_test.h"

namespace {

TEST(ClassicPrograms, TheReflectancesGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  cstest::Library lib;
  ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
  const std::string frame =
      "uniform vec4 Params0;\n"
      "uniform vec4 Params1;\n"
      "uniform vec3 Fresnel;\n"
      "uniform float SpecExp;\n"
      "uniform samplerCube GlobalEnvMap;\n"
      "varying vec3 N;\n"
      "varying vec3 UnitI;\n"
      "vec3 GlobalEnvMapSample(vec3 d) { return textureCube(GlobalEnvMap, d).rgb; }\n"
      "vec3 EnvMapRefract(float eta) { return refract(UnitI, N, eta); }\n";
  const std::string prologue =
      "vec3 Ambient = vec3(0.1);\nvec3 Diffuse = vec3(0.5);\nvec3 Specular = vec3(0.2);\n"
      "vec3 Co = vec3(1.0);\nfloat Alpha = 1.0;\n";
  for (const char *name : {"conductor", "dielectric", "environment"}) {
    SCOPED_TRACE(name);
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
    ASSERT_NE(s, nullptr);
    const char *glsl = nullptr;
    EXPECT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    EXPECT_EQ(kitest::glsl_errors(frame, prologue, glsl, "gl_FragColor = vec4(Co, Alpha);\n"), "");
    KiShaderDestroy(s);
  }
}

}  // namespace
