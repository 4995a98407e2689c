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

// Each test fills the two halves of program_ by hand, has the texts built and then searches or
// compares them as strings. SetUp and TearDown are also called inside the loops of some tests, to
// give each case a fresh pair of halves.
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
    // gtest calls TearDown after the test body has returned, when the parts, lights and library
    // nodes declared there are already gone. The pointers are therefore only overwritten here, not
    // followed, before the half is destroyed. The light count goes to 0 with its array.
    f->colour = f->reflectance = nullptr;
    f->libraries = nullptr;
    f->lights = nullptr;
    f->light_count = 0;
    KsOpenGLProgramInfoDestroy(program_.vertex);
    KsOpenGLProgramInfoDestroy(f);
  }
  // The part borrows the attribute storage, so the vector must outlive it and must not grow
  // meanwhile. An empty vector gives a null pointer and count 0. A light whose flags hold 0x400000
  // gets shadow coordinates in the expected texts; the default of 0 gives none.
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
  // Both halves get the same features, and the one build call writes both texts. The fragment's is
  // returned; vertex() gives the other afterwards. A failed build is noted and the test goes on
  // with whatever text there is.
  std::string built(KtBitfield features) {
    program_.fragment->features = features;
    program_.vertex->features = features;
    EXPECT_EQ(gl_program_source_build(&program_), 0u);
    return fragment();
  }
  std::string fragment() const { return text(program_.fragment); }
  std::string vertex() const { return text(program_.vertex); }
  // The text is taken by its recorded length and not up to a terminator, so a length that counts
  // too much or too little shows up in the comparisons. A half without text reads as empty.
  static std::string text(const GLProgramInfo *h) { return h->source ? std::string(h->source, h->length) : ""; }
  // The (name, semantic) pairs that pass between the programs: the fragment's inputs
  // and the vertex program's outputs.
  static std::set<std::string> links(const std::string &text, bool outputs) {
    // Sets are compared, so the two programs may list the varyings in different orders. For "out
    // float3  globals_N  :  TEXCOORD1," the words are out, float3, globals_N, a colon and
    // "TEXCOORD1,", and the entry becomes "globals_N TEXCOORD1".
    std::set<std::string> found;
    std::istringstream words(text);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    for (size_t i = 0; i + 3 < w.size(); ++i) {
      // A uniform has no colon after its name, and the vertex program's POSITION and NORMAL fail
      // is_semantic, so neither is taken for a link.
      if ((w[i] != "float3" && w[i] != "float4") || w[i + 2] != ":" || !is_semantic(w[i + 3])) continue;
      // The word before the type tells the direction. The vertex program has inputs of its own on
      // TEXCOORD channels, such as iTexCoords, and they must not count as outputs.
      const bool output = i > 0 && w[i - 1] == "out";
      if (output == outputs && w[i + 1] != "Colour")
        found.insert(w[i + 1] + " " + w[i + 3].substr(0, w[i + 3].size() - 1));
    }
    return found;
  }
  // A varying's semantic and the comma after it: TEXCOORD or COLOR and one digit.
  static bool is_semantic(const std::string &word) {
    // The size test fixes the number of digits at one: "TEXCOORD5," has 10 characters, 8 + 2,
    // while "TEXCOORD10," has 11 and is refused. Cases compared through links() must therefore
    // stay within ten texture channels.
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
  // Both spots share this list, whose name field says Spot0Cone, yet the second one's call is
  // expected to pass Spot1Cone. The argument's name thus has to follow the light and cannot be
  // copied from that field.
  std::vector<GLProgramAttribute> spot_attributes = {attribute("Cone", "Spot0Cone", kAttrFloat)};
  GLProgramShader spot0 = part("Spot", 0, spot_attributes, 0x400000), spot1 = part("Spot", 1, spot_attributes, 0x400000);
  GLProgramShader distant = part("Distant", 0, none);
  // The light without shadow coordinates stands between the two with them and takes no channel:
  // with the radiosity on TEXCOORD5, the spots get TEXCOORD6 and TEXCOORD7.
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
    // The order matters: built() writes both texts, and only then can vertex() read the second.
    // Declarators in one declaration are evaluated from left to right.
    const std::string f = built(c.features), v = vertex();
    // Two empty sets would be equal too, so the comparison after this means something only when
    // links were found.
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

// The whole vertex program, line by line: the fixed inputs and uniforms, then each
// block its varying asks for, the shadow coordinates last.
TEST_F(CgSource, TheVertexProgramIsWrittenBlockByBlock) {
  std::vector<GLProgramAttribute> none;
  // The spot is second in the list and still named Spot0 in the text, so its number is the part's
  // index and not its place among the lights.
  GLProgramShader spot = part("Spot", 0, none, 0x400000), distant = part("Distant", 0, none);
  GLProgramShader *lights[] = {&distant, &spot};
  // The inputs are the same in each case, read or not: iFilter is declared even where no
  // globals_Ti is written. What varies starts after the blank line that follows oPosition.
  const std::string head =
      "void mainVertexShader(\n"
      "                float4  iPosition  :  POSITION,\n"
      "                float3  iNormal  :  NORMAL,\n"
      "                float4  iTexCoords  :  TEXCOORD0,\n"
      "                float4  iSTChange  :  TEXCOORD1,\n"
      "                float3  iDPDS  :  TEXCOORD2,\n"
      "                float3  iDPDT  :  TEXCOORD3,\n"
      "                float3  iRadiosity  :  TEXCOORD5,\n"
      "                float3  iColour  :  COLOR0,\n"
      "                float3  iFilter  :  COLOR1,\n"
      "\n            out float4  oPosition  :  POSITION,\n\n";
  // The last uniform closes the parameter list, so this block must come after the outputs and the
  // shadow matrices, each of which ends in a comma.
  const std::string uniforms =
      "\n         uniform float4x4  ViewMatrix,\n"
      "\n         uniform float4x4  InvViewMatrix,\n"
      "\n         uniform float4x4  vertexInverse,"
      "\n         uniform float4x4  normalInverse,"
      "\n         uniform float4  VertParams,"
      "\n         uniform float3  NoLocalTrans,"
      "\n         uniform float3  eyePosition)\n"
      "{\n\n  // Main Function Body\n"
      "  oPosition = mul(glstate.matrix.mvp, iPosition);\n\n";
  // This block declares tmat and wmat, which the normal and derivative blocks only assign again.
  // It therefore has to come before them, and it is present in every case, as kBasic holds Pw.
  const std::string world =
      "  float4x4 tmat = transpose(InvViewMatrix);\n"
      "  float4x4 wmat = mul(tmat, glstate.matrix.modelview[0]);\n"
      "  globals_Pw = mul( wmat, iPosition).xyz;\n";
  const std::string normal =
      "  tmat = ViewMatrix;\n"
      "  wmat = mul(tmat, glstate.matrix.invtrans.modelview[0]);\n"
      "  globals_N = mul((float3x3)wmat, iNormal);\n";
  const std::string shadow_world = "  float4  shadow_Pw = float4(globals_Pw, 1.0);\n";
  const struct {
    const char *what;
    // Channels are numbered by counting the varyings present. With the fewest, Pw, N and the
    // shadow coordinates take 0, 1 and 2. With every varying, P takes 1 and moves N to 2, and so
    // on until the shadow coordinates land on 8; Ci and Ti use COLOR0 and COLOR1 and take no
    // number from that count.
    KtBitfield features;
    std::string expected;
  } cases[] = {
      {"the fewest globals", kBasic,
       head + "            out float3  globals_Pw  :  TEXCOORD0,\n"
              "            out float3  globals_N  :  TEXCOORD1,\n"
              "            out float4   Spot0ShadowTexCoords  :  TEXCOORD2,\n"
              "\n"
              "        uniform float4x4 Spot0ShadowMatrix,\n" +
           uniforms + world + normal + shadow_world + "  Spot0ShadowTexCoords = mul(shadow_Pw, Spot0ShadowMatrix);\n}\n"},
      {"every varying", kBasic | 0x4 | 0x8 | 0x10 | 0x80 | 0x400 | 0x2000 | 0x4000 | 0x200000,
       head + "            out float3  globals_Pw  :  TEXCOORD0,\n"
              "            out float3  globals_P  :  TEXCOORD1,\n"
              "            out float3  globals_N  :  TEXCOORD2,\n"
              "            out float3  globals_LocalN  :  TEXCOORD3,\n"
              "            out float4  globals_TexCoords  :  TEXCOORD4,\n"
              "            out float3  globals_dPds  :  TEXCOORD5,\n"
              "            out float3  globals_dPdt  :  TEXCOORD6,\n"
              "            out float3  globals_Radiosity  :  TEXCOORD7,\n"
              "            out float4   Spot0ShadowTexCoords  :  TEXCOORD8,\n"
              "            out float3  globals_Ci  :  COLOR0,\n"
              "            out float3  globals_Ti  :  COLOR1,\n"
              "\n"
              "        uniform float4x4 Spot0ShadowMatrix,\n" +
           uniforms +
           "  if (VertParams.z > 0.0)\n  {\n    "
           "  globals_P = mul(vertexInverse, iPosition).xyz;\n"
           "  globals_LocalN = mul(normalInverse, iNormal);\n"
           "  }\n  else\n  {\n    "
           "  if (VertParams.y > 0.5)\n  {\n    globals_P = iPosition * NoLocalTrans;\n"
           "  }\n  else\n  {\n    globals_P = iPosition.xyz;\n  }\n"
           "  globals_LocalN = iNormal;\n"
           "  }\n" +
           world + normal +
           "  globals_TexCoords = mul(glstate.matrix.texture[0],float4(iTexCoords.xy, 0.0, 1.0));\n"
           "  if (VertParams.x > 0.5)\n  {\n"
           "    tmat = ViewMatrix;\n"
           "    wmat = mul(tmat, glstate.matrix.invtrans.modelview[0]);\n"
           "    globals_dPds = mul((float3x3)wmat, (float3)iDPDS);\n"
           "    globals_dPdt = mul((float3x3)wmat, (float3)iDPDT);\n"
           "  }\n  else\n  {\n"
           "    globals_dPds = (float3)iDPDS;\n"
           "    globals_dPdt = (float3)iDPDT;\n  }\n"
           "  globals_Radiosity = iRadiosity;\n"
           "  globals_Ci = iColour;\n"
           "  globals_Ti = iFilter;\n" +
           shadow_world + "  Spot0ShadowTexCoords = mul(shadow_Pw, Spot0ShadowMatrix);\n}\n"},
      // The local block is written for either of its globals.
      {"the local normal alone", kBasic | 0x8,
       head + "            out float3  globals_Pw  :  TEXCOORD0,\n"
              "            out float3  globals_N  :  TEXCOORD1,\n"
              "            out float3  globals_LocalN  :  TEXCOORD2,\n"
              "            out float4   Spot0ShadowTexCoords  :  TEXCOORD3,\n"
              "\n"
              "        uniform float4x4 Spot0ShadowMatrix,\n" +
           uniforms +
           "  if (VertParams.z > 0.0)\n  {\n    "
           "  globals_LocalN = mul(normalInverse, iNormal);\n"
           "  }\n  else\n  {\n    "
           "  globals_LocalN = iNormal;\n"
           "  }\n" +
           world + normal + shadow_world + "  Spot0ShadowTexCoords = mul(shadow_Pw, Spot0ShadowMatrix);\n}\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    program_.fragment->lights = lights;
    program_.fragment->light_count = 2;
    built(c.features);
    EXPECT_EQ(vertex(), c.expected);
    EXPECT_EQ(program_.vertex->length, c.expected.size());
  }
}

TEST_F(CgSource, AShadowChannelPastTheLastEndsTheVertexProgramBeforeItsBody) {
  std::vector<GLProgramAttribute> none;
  // The vector has its full size before addresses are taken, so the pointers in lights stay valid.
  // The hundred copies have the same name and index; only the channel number tells their lines
  // apart.
  std::vector<GLProgramShader> spots(100, part("Spot", 0, none, 0x400000));
  std::vector<GLProgramShader *> lights;
  for (GLProgramShader &s : spots) lights.push_back(&s);
  // The vertex builder is called directly here, so the test sets the varyings itself. Pw and N
  // take channels 0 and 1, which leaves 2 to 99 for shadows: 98 lights fit, and the next one ends
  // the build with status 2.
  program_.vertex->features = program_.vertex->varyings = kBasic & kSourceVaryings;
  EXPECT_EQ(vertex_program_source_build(program_.vertex, lights.data(), 100), 2u);
  const std::string v = vertex();
  EXPECT_NE(v.find("  :  TEXCOORD99,\n"), std::string::npos);
  EXPECT_EQ(v.find("TEXCOORD100"), std::string::npos);
  EXPECT_EQ(v.find("{\n"), std::string::npos);
}

// The declarations and the first lines of the fragment main for every global, and the
// environment's uniforms and sampling functions, under each environment layout.
TEST_F(CgSource, EveryGlobalIsDeclaredAndInitialisedInItsOrder) {
  constexpr KtBitfield kAll = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x2000 | 0x4000 |
                              0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x800000 |
                              0x1000000;
  const std::string globals =
      "// Global vars declaration\n"
      "float3  Pw;\nfloat3  P;\nfloat3  N;\nfloat3  LocalN;\nfloat3  Ci;\nfloat3  Co;\nfloat   Alpha;\n"
      "float3  Ti;\nfloat3  To;\nfloat4  TexCoords;\nfloat3  dPds;\nfloat3  dPdt;\nfloat3  E;\nfloat3  EyeVec;\n"
      "float3  UnitI;\nfloat3  Ambient;\nfloat3  Diffuse;\nfloat3  Specular;\nfloat   SpecExp;\nfloat3  Ng;\n";
  // The order carries meaning. UnitI is computed from Pw and E, so both come first. N is then
  // turned to face the eye, and Ng copies it last: with PrimParams.x at 1 and dot(UnitI, N) at
  // 0.3, N becomes -N and Ng receives the turned one.
  const std::string initial =
      "{\n  // Initialise global vars\n"
      "  Pw = globals_Pw;\n  P = globals_P;\n  N = normalize(globals_N);\n  LocalN = normalize(globals_LocalN);\n"
      "  Ci = globals_Ci;\n  Ti = globals_Ti;\n  TexCoords = globals_TexCoords;\n  dPds = normalize(globals_dPds);\n"
      "  dPdt = normalize(globals_dPdt);\n  E = eyePosition;\n  EyeVec = eyeVector;\n  UnitI = normalize(Pw - E);\n"
      "  if (PrimParams.x > 0.5)\n    N = (dot(UnitI, N) < 0.0) ? N : -N;\n"
      "  To = float3(0.0,0.0,0.0);\n  Co = float3(1.0,1.0,1.0);\n  Alpha = float(1.0);\n"
      "  Ambient = float3(0.0,0.0,0.0);\n  Diffuse = float3(0.0,0.0,0.0);\n  Specular = float3(0.0,0.0,0.0);\n"
      "  SpecExp = 1.0;\n  Ng = N;\n";
  const std::string shadows = "float   ShadowsOn;\n\n", shadows_initial = "  ShadowsOn = AreShadowsOn;\n";
  // A function of fixed lines: its head, braces, the lines indented by two spaces (an
  // empty one stays empty) and an empty line after it.
  const auto function = [](const std::string &head, const std::vector<std::string> &lines) {
    std::string t = head + "\n{\n";
    for (const std::string &l : lines) t += l.empty() ? "\n" : "  " + l + "\n";
    return t + "}\n\n";
  };
  const std::string sample = "float3 GlobalEnvMapSample(float3 SampleDir)",
                    refract = "float3 EnvMapRefract(float eta)";
  const std::string oriented = "float3 ur = mul(SampleDir, float3x3(gEnvOrien));";
  const std::string refracted = function(refract, {"return refract(UnitI, N, eta);"}) + "\n";
  const std::string plain_declared = "float4x4  gEnvOrien;\n",
                    plain_initial = "  gEnvMap = EnvironmentMap;\n  gEnvOrien = EnvironmentOrien;\n";
  const std::string flat_uniforms = "\n         uniform sampler2D  EnvironmentMap,\n"
                                    "\n         uniform float4x4  EnvironmentOrien,\n";
  const struct {
    // The constants can be checked by hand with identity matrices. Layout 2, direction (0, 0, 1):
    // u.z becomes 2, m is 0.5 / 2 = 0.25 and both coordinates are 0.5. Layout 3, direction (1, 0,
    // 0): atan2 and asin give 0, the sums scale to about 0.5 each, and 1 - 0.5 is 0.5 again.
    // Layout 4, direction (0, 1, 0): acos(0) scales to about 0.25, so the result is (0.25, 0.5).
    KtNat32 layout;
    std::string declared, initialised, uniforms, functions;
  } cases[] = {
      {1, "samplerCUBE  gEnvMap;\n" + plain_declared, plain_initial,
       "\n         uniform samplerCUBE  EnvironmentMap,\n\n         uniform float4x4  EnvironmentOrien,\n",
       function(sample,
                {"float3 Coords = mul(SampleDir, float3x3(gEnvOrien));", "return texCUBE(gEnvMap, Coords).rgb;"}) +
           refracted},
      {2, "sampler2D  gEnvMap;\nfloat4x4  gViewMatrix;\nfloat4x4  gEnvOrien;\n",
       "  gEnvMap = EnvironmentMap;\n  gViewMatrix = ViewMatrix;\n  gEnvOrien = EnvironmentOrien;\n",
       "\n         uniform sampler2D  EnvironmentMap,\n\n         uniform float4x4  ViewMatrix,\n"
       "\n         uniform float4x4  EnvironmentOrien,\n",
       function(sample, {"float3 u, ur;", "ur = mul(SampleDir, float3x3(gEnvOrien));",
                         "u = mul(ur, float3x3(gViewMatrix));", "u.z = u.z + 1.0;", "float m = 0.5 / length(u);",
                         "ur.x = (0.5 + (u.x * m));", "ur.y = (0.5 - (u.y * m));", "",
                         "return tex2D(gEnvMap, ur.xy).rgb;"}) +
           function(refract, {"return -refract(UnitI, N, eta);"}) + "\n"},
      {3, "sampler2D  gEnvMap;\n" + plain_declared, plain_initial,
       flat_uniforms,
       function(sample, {oriented, "/* s&t calculations */", "float2 st;", "st.x = atan2(ur.y, ur.x) + 3.1415927;",
                         "st.x *= 0.1591549;", "st.y = asin(ur.z) + 1.5707963;", "st.y *= 0.31830989;",
                         "st = 1.0 - st;", "", "return tex2D(gEnvMap, st).rgb;"}) +
           refracted},
      {4, "sampler2D  gEnvMap;\n" + plain_declared, plain_initial,
       flat_uniforms,
       function(sample, {oriented, "/* s&t calculations */", "float r = rsqrt(dot(ur.yz, ur.yz));",
                         "r *= 0.1591549 * acos(ur.x);", "ur.xy = 0.5 - (ur.yz * r);", "",
                         "return tex2D(gEnvMap, ur.xy).rgb;"}) +
           refracted},
  };
  // The environment does not belong to the fixture, so its layout is saved here and put back after
  // the loop; the cube map test further down sets no layout and relies on finding it unchanged.
  const KtNat32 layout = program_environment().layout;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    TearDown();
    SetUp();
    program_environment().layout = c.layout;
    const std::string f = built(kAll);
    EXPECT_EQ(f.compare(0, globals.size() + c.declared.size() + shadows.size(), globals + c.declared + shadows), 0)
        << f;
    // Searched for as one piece, so no other line may appear between the opening brace of the main
    // function and the heading of its body.
    const std::string lines = initial + c.initialised + shadows_initial + "\n  // Main Function Body\n";
    EXPECT_NE(f.find(lines), std::string::npos) << f;
    // The functions follow the declarations, the uniforms the shadow switch's.
    EXPECT_EQ(f.compare(globals.size() + c.declared.size() + shadows.size(), c.functions.size(), c.functions), 0) << f;
    EXPECT_NE(f.find("\n         uniform float4  PrimParams,\n" + c.uniforms), std::string::npos) << f;
  }
  program_environment().layout = layout;
  // The radiosity bit is a varying only: no global and no initial value.
  EXPECT_EQ(fragment().find("Radiosity;"), std::string::npos);
  EXPECT_EQ(fragment().find("Radiosity ="), std::string::npos);
}

TEST_F(CgSource, TheColourAlphaIsAlwaysWritten) {
  const struct {
    // Either of 0x40 and 0x100 makes the written alpha come from the Alpha global; with neither of
    // them a constant 1.0 is written.
    KtBitfield features;
    const char *alpha;
  } cases[] = {{kBasic, "  Colour.a   = 1.0;\n"},
               {kBasic | 0x40, "  Colour.a   = Alpha;\n"},
               {kBasic | 0x100, "  Colour.a   = Alpha;\n"}};
  for (const auto &c : cases) {
    TearDown();
    SetUp();
    const std::string f = built(c.features);
    // The closing brace in the searched piece makes the alpha the last statement of the function,
    // right after the colour.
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
  // Each attribute has two names: the library's own code reads Freq, while the parameter of the
  // main function is lib_0Freq. The text must therefore declare Freq as a global and copy the
  // parameter into it before the body.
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
    // Each search starts where the last piece ended, so the pieces must appear in this order and
    // cannot overlap. A missing piece has to stop the test, since npos plus a size would wrap
    // round to a small offset and the later searches would start there.
    const size_t found = f.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << f;
    at = found + piece.size();
  }
}

TEST_F(CgSource, AFragmentThatCannotBeWrittenLeavesNoVertexText) {
  program_.fragment->features = program_.vertex->features = kBasic;
  // The fault stays armed only for the one build call and is taken off before the last check, so
  // that later allocations are not affected. built() cannot be used here, as it expects status 0.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(gl_program_source_build(&program_), 6u);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(program_.vertex->source, nullptr);
}

}  // namespace
