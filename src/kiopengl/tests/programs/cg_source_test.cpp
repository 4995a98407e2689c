// The Cg fragment and vertex programs of a hand-made program model: the varyings of
// the two entry functions agree, the colour's alpha is always written, and the
// environment and library pieces are declared where they are read.

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gl_program.h"
#include "gl_test.h"
#include "ki_fault.hpp"
#include "kimemman.h"

namespace {

using namespace kiopengl;

constexpr KtBitfield kBasic = 0x1 | 0x2 | 0x20 | 0x10000 | 0x8000;  // Pw, N, Co, UnitI, E

class CgSource : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.vertex = gl_program_info_create();
    program_.fragment = gl_program_info_create();
    ASSERT_NE(program_.vertex, nullptr);
    ASSERT_NE(program_.fragment, nullptr);
  }
  void TearDown() override {
    // The parts and the library list are the test's own.
    GLProgramInfo *f = program_.fragment;
    f->colour = f->reflectance = nullptr;
    f->libraries = nullptr;
    f->lights = nullptr;
    f->light_count = 0;
    KsOpenGLProgramInfoDestroy(program_.vertex);
    KsOpenGLProgramInfoDestroy(f);
  }
  static GLProgramShader part(const char *name, KtInt32 index, std::vector<GLProgramAttribute> &attributes,
                              KtBitfield flags = 0) {
    GLProgramShader p{};
    p.name = const_cast<char *>(name);
    p.index = index;
    p.source = "Co = Co;";
    p.attributes = attributes.empty() ? nullptr : attributes.data();
    p.attribute_count = static_cast<KtNat32>(attributes.size());
    p.flags = flags;
    return p;
  }
  static GLProgramAttribute attribute(const char *uniform, const char *name, KtNat32 type) {
    GLProgramAttribute a{};
    a.uniform_name = uniform;
    a.name = const_cast<char *>(name);
    a.type = type;
    return a;
  }
  std::string built(KtBitfield features) {
    program_.fragment->features = features;
    program_.vertex->features = features;
    EXPECT_EQ(gl_program_source_build(&program_), 0u);
    return fragment();
  }
  std::string fragment() const { return text(program_.fragment); }
  std::string vertex() const { return text(program_.vertex); }
  static std::string text(const GLProgramInfo *h) { return h->source ? std::string(h->source, h->length) : ""; }
  // The (name, semantic) pairs that pass between the programs: the fragment's inputs
  // and the vertex program's outputs.
  static std::set<std::string> links(const std::string &text, bool outputs) {
    std::set<std::string> found;
    std::istringstream words(text);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    for (size_t i = 0; i + 3 < w.size(); ++i) {
      if ((w[i] != "float3" && w[i] != "float4") || w[i + 2] != ":" || !is_semantic(w[i + 3])) continue;
      const bool output = i > 0 && w[i - 1] == "out";
      if (output == outputs && w[i + 1] != "Colour")
        found.insert(w[i + 1] + " " + w[i + 3].substr(0, w[i + 3].size() - 1));
    }
    return found;
  }
  // A varying's semantic and the comma after it: TEXCOORD or COLOR and one digit.
  static bool is_semantic(const std::string &word) {
    for (const std::string kind : {"TEXCOORD", "COLOR"})
      if (word.size() == kind.size() + 2 && word.compare(0, kind.size(), kind) == 0 &&
          std::isdigit(static_cast<unsigned char>(word[kind.size()])) && word.back() == ',')
        return true;
    return false;
  }
  GLProgram program_{};
};

TEST_F(CgSource, TheVertexProgramFeedsEveryVaryingTheFragmentReads) {
  std::vector<GLProgramAttribute> colour_attributes = {attribute("Tint", "Wrapped0Tint", kAttrFloat3)};
  std::vector<GLProgramAttribute> none;
  GLProgramShader colour = part("Wrapped", 0, colour_attributes);
  std::vector<GLProgramAttribute> spot_attributes = {attribute("Cone", "Spot0Cone", kAttrFloat)};
  GLProgramShader spot0 = part("Spot", 0, spot_attributes, 0x400000), spot1 = part("Spot", 1, spot_attributes, 0x400000);
  GLProgramShader distant = part("Distant", 0, none);
  GLProgramShader *lights[] = {&spot0, &distant, &spot1};
  program_.fragment->colour = &colour;
  program_.fragment->lights = lights;
  program_.fragment->light_count = 3;
  const struct {
    const char *what;
    KtBitfield features;
    std::vector<std::string> fragment_has, vertex_has;
  } cases[] = {
      {"positions, colours, radiosity and shadow coordinates",
       kBasic | 0x4 | 0x8 | 0x10 | 0x80 | 0x200 | 0x200000,
       {"                 float3      globals_Radiosity  :  TEXCOORD5,\n",
        "                float4  Spot0ShadowTexCoords  :  TEXCOORD6,\n",
        "                float4  Spot1ShadowTexCoords  :  TEXCOORD7,\n",
        "                 float3      globals_Ti  :  COLOR1,\n", "\n  Spot(\n    Spot1ShadowTexCoords,\n    Spot1Cone);\n",
        "         uniform float3  Wrapped0Tint,\n", "  Colour.a   = 1.0;\n"},
       {"                float3  iFilter  :  COLOR1,\n", "  globals_Ti = iFilter;\n",
        "        uniform float4x4 Spot1ShadowMatrix,\n", "  Spot1ShadowTexCoords = mul(shadow_Pw, Spot1ShadowMatrix);\n",
        "  globals_Radiosity = iRadiosity;\n"}},
      // The derivatives are computed together, so each program carries both.
      {"one derivative", kBasic | 0x2000,
       {"globals_dPds  :  TEXCOORD2,\n", "globals_dPdt  :  TEXCOORD3,\n"},
       {"out float3  globals_dPds  :  TEXCOORD2,\n", "out float3  globals_dPdt  :  TEXCOORD3,\n"}},
      {"the other derivative", kBasic | 0x4000, {"globals_dPds  :  TEXCOORD2,\n"}, {"globals_dPdt = (float3)iDPDT;\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KsOpenGLProgramInfoDestroy(program_.vertex);
    program_.vertex = gl_program_info_create();
    program_.fragment->colour = nullptr;
    KsOpenGLProgramInfoDestroy(program_.fragment);
    program_.fragment = gl_program_info_create();
    program_.fragment->colour = &colour;
    program_.fragment->lights = lights;
    program_.fragment->light_count = 3;
    const std::string f = built(c.features), v = vertex();
    ASSERT_FALSE(links(f, false).empty());
    EXPECT_EQ(links(f, false), links(v, true));
    for (const std::string &piece : c.fragment_has) EXPECT_NE(f.find(piece), std::string::npos) << piece << "\n" << f;
    for (const std::string &piece : c.vertex_has) EXPECT_NE(v.find(piece), std::string::npos) << piece << "\n" << v;
    // Lights sharing a program share its function.
    EXPECT_EQ(f.find("\nvoid Spot("), f.rfind("\nvoid Spot("));
    EXPECT_EQ(f.find("void mainFragmentShader(\n"), f.find("void mainFragmentShader"));
    EXPECT_NE(v.find("void mainVertexShader(\n"), std::string::npos);
  }
}

TEST_F(CgSource, TheColourAlphaIsAlwaysWritten) {
  const struct {
    KtBitfield features;
    const char *alpha;
  } cases[] = {{kBasic, "  Colour.a   = 1.0;\n"},
               {kBasic | 0x40, "  Colour.a   = Alpha;\n"},
               {kBasic | 0x100, "  Colour.a   = Alpha;\n"}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    const std::string f = built(c.features);
    EXPECT_NE(f.find(std::string("\n  Colour.rgb = Co;\n") + c.alpha + "}\n"), std::string::npos) << f;
  }
}

TEST_F(CgSource, WithoutAnEnvironmentTheCubeMapIsDeclaredAndRead) {
  const std::string f = built(kBasic | 0x1000000);
  for (const char *piece : {"samplerCUBE  gEnvMap;\n", "float4x4  gEnvOrien;\n",
                            "\n         uniform samplerCUBE  EnvironmentMap,\n",
                            "\n         uniform float4x4  EnvironmentOrien,\n", "  gEnvMap = EnvironmentMap;\n",
                            "float3 GlobalEnvMapSample(float3 SampleDir)\n{\n"
                            "  float3 Coords = mul(SampleDir, float3x3(gEnvOrien));\n"
                            "  return texCUBE(gEnvMap, Coords).rgb;\n}\n\n",
                            "float3 EnvMapRefract(float eta)\n{\n  return refract(UnitI, N, eta);\n}\n\n"})
    EXPECT_NE(f.find(piece), std::string::npos) << piece << "\n" << f;
  EXPECT_EQ(f.find("ViewMatrix"), std::string::npos);
}

TEST_F(CgSource, LibraryUniformsBecomeTheGlobalsTheLibraryReads) {
  std::vector<GLProgramAttribute> attributes = {attribute("Freq", "lib_0Freq", kAttrFloat4),
                                                attribute("Table", "lib_0Table", kAttrSampler2D)};
  GLProgramLibrary library{};
  library.name = "KSD extra";
  library.cg_support = "float extra(float x) { return Freq.x * x; }";
  library.cg_attributes = attributes.data();
  library.cg_attribute_count = 2;
  GLLibraryNode node{&library, nullptr};
  program_.fragment->libraries = &node;
  const std::string f = built(kBasic);
  const std::vector<std::string> in_order = {"float4  Freq;\nsampler2D  Table;\n\n",
                                             "float extra(float x) { return Freq.x * x; }\n\n",
                                             "\n         uniform float4  lib_0Freq,\n"
                                             "\n         uniform sampler2D  lib_0Table,\n",
                                             "  Freq = lib_0Freq;\n  Table = lib_0Table;\n"};
  size_t at = 0;
  for (const std::string &piece : in_order) {
    const size_t found = f.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << f;
    at = found + piece.size();
  }
}

TEST_F(CgSource, AFragmentThatCannotBeWrittenLeavesNoVertexText) {
  program_.fragment->features = program_.vertex->features = kBasic;
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(gl_program_source_build(&program_), 6u);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(program_.vertex->source, nullptr);
}

}  // namespace
