// Program text: the half's growing buffer and the GLSL declarations and function of
// one part, checked word for word and by the reference compiler.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "kimemman.h"

namespace {

using namespace kiopengl;

// Each test writes into half_, a program half that starts without a buffer. kernel_ is a member,
// so it exists before SetUp creates the half and until after TearDown destroys it.
class ProgramText : public ::testing::Test {
 protected:
  void SetUp() override { half_ = gl_program_info_create(); }
  void TearDown() override { KsOpenGLProgramInfoDestroy(half_); }
  std::string text() const { return half_->source ? std::string(half_->source, half_->length) : std::string(); }
  // The names are borrowed string literals with const cast away because the field is a plain char
  // pointer, so nothing may write to or free them. The values are copied without a bounds check;
  // the tests pass at most four.
  static GLProgramAttribute attribute(const char *uniform, const char *name, KtNat32 type, KtBitfield flags = 0,
                                      KtType value_type = KI_TYPE_FLOAT, std::vector<KtFloat> values = {}) {
    GLProgramAttribute a{};
    a.uniform_name = uniform;
    a.name = const_cast<char *>(name);
    a.type = type;
    a.flags = flags;
    a.value.type = value_type;
    for (size_t i = 0; i < values.size(); ++i) a.value.value.floats[i] = values[i];
    return a;
  }
  // The part points into the caller's vector. The vector must outlive the part and must not grow
  // meanwhile, which is why it is taken by reference. An empty vector becomes a null pointer with
  // count 0.
  GLProgramShader part(const char *name, const char *source, std::vector<GLProgramAttribute> &attributes,
                       KtBitfield flags = 0) {
    GLProgramShader p{};
    p.name = const_cast<char *>(name);
    p.source = source;
    p.attributes = attributes.empty() ? nullptr : attributes.data();
    p.attribute_count = static_cast<KtNat32>(attributes.size());
    p.flags = flags;
    return p;
  }
  gltest::RendererKernel kernel_;
  GLProgramInfo *half_ = nullptr;
};

TEST_F(ProgramText, TheBufferGrowsInStepsWhenTheNextTextWouldFillIt) {
  // Null and empty texts succeed without allocating, so the source stays null.
  EXPECT_EQ(program_source_output(half_, nullptr), 0u);
  EXPECT_EQ(program_source_output(half_, ""), 0u);
  EXPECT_EQ(half_->source, nullptr);
  // 2045 characters and the terminator need 2046 bytes, which the first step of 2048 holds with
  // two to spare. The two single letters that follow then test both sides of the limit.
  const std::string most(2045, 'a');
  ASSERT_EQ(program_source_output(half_, most.c_str()), 0u);
  EXPECT_EQ(half_->capacity, 2048u);
  ASSERT_EQ(program_source_output(half_, "b"), 0u);  // 2045 + 1 + 1 stays below 2048
  EXPECT_EQ(half_->capacity, 2048u);
  ASSERT_EQ(program_source_output(half_, "c"), 0u);  // 2046 + 1 + 1 reaches it
  EXPECT_EQ(half_->capacity, 4096u);
  EXPECT_EQ(half_->length, 2047u);
  EXPECT_EQ(text(), most + "bc");
  EXPECT_EQ(half_->source[half_->length], 0);
  const std::string big(5000, 'd');
  ASSERT_EQ(program_source_output(half_, big.c_str()), 0u);
  // The growth is the text's own size rounded up to a multiple of 2048, added to the old capacity:
  // 5000 becomes 6144, and 4096 + 6144 is 10240, although 7048 bytes would do.
  EXPECT_EQ(half_->capacity, 4096u + 6144u);
  EXPECT_EQ(half_->position, half_->length);
  GLProgramInfo *fresh = gl_program_info_create();
  // An empty half takes the same step from zero, so the first buffer for this text is 6144 bytes
  // and not 2048.
  ASSERT_EQ(program_source_output(fresh, big.c_str()), 0u);
  EXPECT_EQ(fresh->capacity, 6144u);
  KsOpenGLProgramInfoDestroy(fresh);
}

TEST_F(ProgramText, AFailedAllocationIsSixAndKeepsTheBuffer) {
  // The next allocation is made to fail. The write must then report 6 and leave source and
  // capacity untouched, so that the same half accepts a text afterwards.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(program_source_output(half_, "x"), 6u);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(half_->source, nullptr);
  EXPECT_EQ(half_->capacity, 0u);
  ASSERT_EQ(program_source_output(half_, "kept"), 0u);
  EXPECT_EQ(text(), "kept");
}

TEST_F(ProgramText, PartFunctionsAreWrittenWordForWord) {
  std::vector<GLProgramAttribute> none;
  // The order matters: the writers go through the attributes from last to first, so Ks, Tint,
  // Params come out as Params, Tint, Ks.
  std::vector<GLProgramAttribute> literals = {
      attribute("Ks", "Plastic0Ks", kAttrFloat, kAttrLiteral, KI_TYPE_FLOAT, {0.5f}),
      attribute("Tint", "Plastic0Tint", kAttrFloat3, kAttrLiteral, KI_TYPE_COLOUR, {1, 0.25f, 0}),
      attribute("Params", "Plastic0Params", kAttrFloat4, kAttrLiteral, KI_TYPE_HPOINT, {1, 2, 3, 4})};
  std::vector<GLProgramAttribute> mixed = {attribute("Map", "Wrapped0Map", kAttrSamplerRect),
                                           attribute("Ks", "Wrapped0Ks", kAttrFloat, kAttrLiteral, KI_TYPE_FLOAT, {2}),
                                           attribute("Colour", "Wrapped0Colour", kAttrFloat3)};
  using Writer = KtStatus (*)(GLProgramInfo *, GLProgramShader *);
  // Both writers share a signature, so one table covers the two languages. A literal attribute
  // becomes a constant inside the body and any other becomes a parameter. Flag 0x400000 puts
  // ShadowTexCoords in front of the parameters.
  const Writer glsl = glsl_output_program_shader_function, cg = output_program_shader_function;
  const struct {
    const char *what;
    Writer writer;
    GLProgramShader p;
    std::string expected;
  } cases[] = {
      {"no attributes", glsl, part("PlainColour", "Co = Ci;", none),
       "\nvoid PlainColour( void )\n{\nCo = Ci;\n}\n\n"},
      {"no attributes, Cg", cg, part("PlainColour", "Co = Ci;", none),
       "\nvoid PlainColour( void )\n{\nCo = Ci;\n}\n\n"},
      {"all literals, Cg", cg, part("PlasticReflect", "Co *= Ks;", literals),
       "\nvoid PlasticReflect(\n void )\n{\n\n"
       "   const float4  Params = float4(1.000000, 2.000000, 3.000000, 4.000000);\n"
       "   const float3  Tint = float3(1.000000, 0.250000, 0.000000);\n"
       "   const float   Ks = 0.500000;\n"
       "Co *= Ks;\n}\n\n"},
      {"shadow coordinates and a rectangle sampler, Cg", cg, part("SpotLight", "Co = Colour;", mixed, 0x400000),
       "\nvoid SpotLight(\n  in float4  ShadowTexCoords,\n  in float3  Colour,\n  in samplerRECT  Map)\n{\n\n"
       "   const float   Ks = 2.000000;\nCo = Colour;\n}\n\n"},
      {"all literals", glsl, part("PlasticReflect", "Co *= Ks;", literals),
       "\nvoid PlasticReflect(\n void \n)\n{\n\n"
       "   const vec4  Params = vec4(1.000000, 2.000000, 3.000000, 4.000000);\n"
       "   const vec3  Tint = vec3(1.000000, 0.250000, 0.000000);\n"
       "   const float   Ks = 0.500000;\n"
       "Co *= Ks;\n}\n\n"},
      {"shadow coordinates and a rectangle sampler", glsl, part("SpotLight", "Co = Colour;", mixed, 0x400000),
       "\nvoid SpotLight(\n  in vec4  ShadowTexCoords,\n  in vec3  Colour,\n  in sampler2D  Map)\n{\n\n"
       "   const float   Ks = 2.000000;\nCo = Colour;\n}\n\n"},
  };
  // Each case is copied because the writers take a pointer to a part they may change, and the
  // table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    // Writing appends to the half, so each case needs a new one to compare the whole text.
    KsOpenGLProgramInfoDestroy(half_);
    half_ = gl_program_info_create();
    ASSERT_EQ(c.writer(half_, &c.p), 0u);
    EXPECT_EQ(text(), c.expected);
  }
}

TEST_F(ProgramText, CallsPassTheIndexedUniformsInParameterOrder) {
  std::vector<GLProgramAttribute> none;
  std::vector<GLProgramAttribute> attributes = {attribute("SpecExp", "Spot1SpecExp", kAttrFloat),
                                                attribute("Ks", "Spot1Ks", kAttrFloat, kAttrLiteral),
                                                attribute("Colour", "Spot1Colour", kAttrFloat3)};
  // Two attributes carry this kind, yet the expected text has a single assignment, taken from the
  // float SpecExp and not from the float3 Colour.
  attributes[0].kind = attributes[2].kind = kGlobalSpecularExponent;
  GLProgramShader spot = part("SpotLight", "", attributes, 0x400000);
  // The index goes into the names passed in the call: SpotLight, 1 and Colour give
  // SpotLight1Colour. The attribute's own name, Spot1Colour, is not used there.
  spot.index = 1;
  GLProgramShader plain = part("PlainColour", "", none);
  // The statuses are joined with |, so one failing call makes the result nonzero. A null part, and
  // a part without a specular exponent, answer 0 and add no text.
  ASSERT_EQ(output_call_function(half_, &spot) | output_call_function(half_, &plain) |
                output_specular_exponent(half_, &spot) | output_specular_exponent(half_, &plain) |
                output_call_function(half_, nullptr),
            0u);
  EXPECT_EQ(text(),
            "\n  SpotLight(\n    SpotLight1ShadowTexCoords,\n    SpotLight1Colour,\n    SpotLight1SpecExp);\n"
            "\n  PlainColour( );\n"
            "\n  SpecExp = SpotLight1SpecExp;\n");
}

TEST_F(ProgramText, UniformsSkipLiteralsAndMarkThePart) {
  std::vector<GLProgramAttribute> attributes = {
      attribute("Map", "Wrapped1Map", kAttrSamplerRect), attribute("Ks", "Wrapped1Ks", kAttrFloat, kAttrLiteral),
      attribute("Exponent", "Wrapped1Exponent", kAttrFloat)};
  GLProgramShader p = part("WrappedImageColour", "", attributes);
  ASSERT_EQ(glsl_output_function_uniform_params(half_, &p), 0u);
  // Declarations use the attribute's own name and again run from last to first. Ks is left out as
  // a literal but sets has_literals on the part.
  EXPECT_EQ(text(), "uniform float   Wrapped1Exponent;\nuniform sampler2D  Wrapped1Map;\n");
  EXPECT_EQ(p.has_literals, 1u);
  KsOpenGLProgramInfoDestroy(half_);
  half_ = gl_program_info_create();
  ASSERT_EQ(glsl_output_varying_param(half_, "vec3", "globals_Pw") | output_global_var(half_, "vec3", "Pw"), 0u);
  EXPECT_EQ(text(), "varying vec3 globals_Pw;\nvec3  Pw;\n");
  // Type 1 is "float " with a trailing space, which is why three spaces follow float in the
  // declarations and two follow the other types. Type 10, the rectangle sampler, is sampler2D in
  // GLSL and samplerRECT in Cg.
  const std::pair<KtNat32, const char *> types[] = {{1, "float "}, {5, "mat4"}, {9, "samplerCube"}, {10, "sampler2D"}};
  for (const auto &[type, name] : types) EXPECT_STREQ(convert_type_to_glsl(type), name) << type;
  // Types 0 and 11 lie just outside the known ones and give null instead of a name.
  EXPECT_EQ(convert_type_to_glsl(0), nullptr);
  EXPECT_EQ(convert_type_to_glsl(11), nullptr);
  EXPECT_STREQ(convert_type_to_cg(10), "samplerRECT");
}

TEST_F(ProgramText, WrittenFunctionsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  std::vector<GLProgramAttribute> attributes = {
      attribute("Ks", "Plastic0Ks", kAttrFloat, kAttrLiteral, KI_TYPE_FLOAT, {0.5f}),
      attribute("Tint", "Plastic0Tint", kAttrFloat3, 0, KI_TYPE_COLOUR),
      attribute("Map", "Plastic0Map", kAttrSampler2D, kAttrTexture, KI_TYPE_POINTER)};
  // The body reads one attribute of each sort: a literal constant, a uniform colour and a texture.
  // It compiles only if each reaches the function under its plain name.
  GLProgramShader p = part("PlasticReflect", "Co = Tint * Ks * texture2D(Map, vec2(0.5)).rgb;", attributes);
  // The written function returns void and assigns Co, so Co has to be a global declared ahead of
  // it.
  std::string declarations = "vec3 Co;\n";
  ASSERT_EQ(glsl_output_function_uniform_params(half_, &p), 0u);
  ASSERT_EQ(glsl_output_program_shader_function(half_, &p), 0u);
  declarations += text();
  // The call passes Map before Tint, the reverse of the attribute list, and leaves out Ks, which
  // is a constant inside the function.
  EXPECT_EQ(kitest::glsl_errors(declarations, "Co = vec3(1.0);\n", "PlasticReflect(Plastic0Map, Plastic0Tint);\n",
                                "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
}

}  // namespace
