// The library module's entry, the registration of its shaders at start-up, their
// shading, and the descriptor frame's failure paths.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "ki_shader_checks.h"
#include "ki_shader_frame.hpp"
#include "ki_shslte.hpp"
#include "sl_test.h"

namespace {

using sltest::Library;

// The entry answers by query number through one data record. The table fixes the type of each
// answer, and the calls after the loop fix the values, so a change to either side of an answer
// shows up separately.
TEST(SuperLiteModule, AnswersItsEntryQueries) {
  struct Case {
    KtNat32 query;
    KtType type;
  };
  const Case cases[] = {{1, KI_TYPE_NULL},  {2, KI_TYPE_NULL},    {3, KI_TYPE_INT32},  {4, KI_TYPE_NAT32},
                        {5, KI_TYPE_FUNC},  {6, KI_TYPE_STRING},  {7, KI_TYPE_NULL},   {8, KI_TYPE_NULL},
                        {9, KI_TYPE_NULL},  {10, KI_TYPE_FUNC},   {11, KI_TYPE_STRING}, {12, KI_TYPE_NULL},
                        {13, KI_TYPE_NAT32}, {14, KI_TYPE_NULL},  {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN},
                        {20, KI_TYPE_NULL}, {21, KI_TYPE_NULL}};
  for (const Case &c : cases) {
    _data a = ki::data_none();
    // The type starts as 99, which no row expects, so an entry that returned without writing the
    // record would fail instead of passing as a null answer.
    a.type = 99;
    // The status is 0 even for queries whose answer has the null type, so a caller has to look at
    // the type, not the status, to learn whether there is a value.
    EXPECT_EQ(KiEntrySuperLiteShaders(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
  }
  // One record serves all the value checks below. Each call has to overwrite the union member that
  // is read next, and the loop above has already settled which member that is.
  _data a = ki::data_none();
  KiEntrySuperLiteShaders(3, &a);
  EXPECT_EQ(a.value.int32, 4);
  KiEntrySuperLiteShaders(4, &a);
  EXPECT_EQ(a.value.nat32, 73u);
  KiEntrySuperLiteShaders(6, &a);
  EXPECT_STREQ(a.value.string, "kishslte");
  KiEntrySuperLiteShaders(11, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4");
  KiEntrySuperLiteShaders(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07077301u);
  KiEntrySuperLiteShaders(15, &a);
  EXPECT_EQ(a.value.nat32, 0x47F0BDB8u);
  KiEntrySuperLiteShaders(16, &a);
  EXPECT_EQ(a.value.boolean, 1u);
  // Queries 5 and 10 answer with function pointers held in a generic slot. They are cast back to
  // the module's function type and called without arguments, and each must return 0.
  for (KtNat32 q : {5u, 10u}) {
    KiEntrySuperLiteShaders(q, &a);
    EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(a.value.func)(), 0u) << q;
  }
}

// One expected row of the registration test, filled as an aggregate, so the order of the fields is
// the order of the values in the table. Rows that stop after the program get a null glsl and a
// false own_full_shading: one text for both languages, and one function for preview and full
// shading.
struct Registered {
  KtNat32 class_id;
  const char *name;
  // Compared as a whole vector, so order and repeats count: the layout row expects 4 twice, then
  // 250.
  std::vector<KtNat32> capabilities;
  // Must hold nine words, because the test indexes it from 0 to 8 without checking its size.
  std::vector<KtNat32> flags;
  // Must be in ascending order and drawn from the numbers the test probes, since the found entries
  // are collected in that order and compared as a vector.
  std::vector<KtNat32> entries;  // the non-null native entries
  // Each name here must be in use by the prototype. Further globals in use are not noticed, except
  // "N", which must be unused when it is not listed.
  std::vector<const char *> globals;
  std::vector<const char *> arguments;  // the public ones, in order
  const char *program;                  // the decoded real-time text, or null
  const char *glsl = nullptr;           // the GLSL text where it differs from the Cg one
  bool own_full_shading = false;        // entry 3 is another function than entry 2
};

// The Cg text relies on lit, whose y is the diffuse term clamped at 0 and whose z is the power
// term, 0 when the cosine is negative. The test compares the text exactly, so spaces and newlines
// matter as much as the arithmetic.
constexpr const char *kEyeCg =
    "float LdotN = -dot(UnitI, N);\n"
    "float4 weights = lit(LdotN, LdotN, SpecExp);\n"
    "Diffuse += weights.y * Colour;\n"
    "Specular += weights.z * Colour;\n";
// The same sums spelled out without lit. With LdotN 0.5 and SpecExp 2 the weights are 0.5 and
// 0.25; with LdotN -0.5 both are 0, and the conditional keeps pow away from a negative base.
constexpr const char *kEyeGlsl =
    "float LdotN = -dot(UnitI, N);\n"
    "Diffuse += max(LdotN, 0.0) * Colour;\n"
    "Specular += (LdotN >= 0.0 ? pow(LdotN, SpecExp) : 0.0) * Colour;\n";
// Shared by the phong and plastic rows, which differ in their globals and arguments but expect the
// same text.
constexpr const char *kSpecularProgram =
    "Co = (Params.x * Ambient + Params.y * Diffuse) * Co + Params.z * Specular * SpecularColour;\n";
// A macro and not a constant, because each row pastes its own first line, with float3 or vec3, in
// front by literal concatenation. The clamp keeps acos within its domain. RdotE is the cosine of
// twice the angle: LdotN 1 gives 1, while LdotN 0.5 is 60 degrees, so cos 120 is -0.5 and is cut
// to 0.
#define kEyeLightPlasticProgram                                                      \
  "float LdotN = clamp(dot(L, N), -1.0, 1.0);\n"                                    \
  "float NdotL = max(LdotN, 0.0);\n"                                                \
  "float RdotE = max(cos(2.0 * acos(LdotN)), 0.0);\n"                               \
  "Co = (Params0.x * Ambient + ScaledLightColour * NdotL) * Co + SpecularReflLight * pow(RdotE, Params0.y);\n"
// Expands to seven initializers inside the braces of a row's globals, so it must not end in a
// comma.
#define KI_TEST_PLANE_GLOBALS "P", "s", "t", "dPds", "dPdt", "ds", "dt"
// Both parameters must be string literals, since they are pasted into the text. The expansion
// stops before the semicolon so that the filtered row can append its multiplication by
// FilterColour and the other row can simply close the statement.
#define KI_TEST_WRAPPED_PROGRAM(lookup, vec2)                                    \
  vec2 " texcoord = " vec2 "(Params.y * TexCoords.x, Params.x * TexCoords.y);\n" \
       "Co = " lookup "(TextureMap, texcoord).rgb"
// Eight argument names in the order in which the shader lists them. The point and spot rows place
// them between their own names, and moving one here changes the expected order of both.
#define KI_TEST_SHADOWED_LIGHT_ARGS                                                                         \
  "shadows", "shadow type", "shadow transparency", "shadow acceleration", "shadow resolution", "shadow quality", \
      "shadow softness", "shadow tolerance"

// A row is looked up by class and name together, as names such as "plain" and "none" recur across
// classes. The values 35 and 0x23 in the flag words are the same number in two notations.
const Registered kRegistered[] = {
    {0x50001, "plain", {0}, {0, 0, 4, 35, 0, 0, 0, 0x20, 0}, {2, 3, 4, 5, 6}, {"Co"}, {"colour"}, "Co = Colour;\n"},
    {0x50002, "constant", {1}, {0, 0, 4, 35, 0, 0, 0, 0x20, 0}, {2, 3, 4, 5, 6}, {"Co"}, {"brightness"},
     "Co *= brightness;\n"},
    {0x50003, "plain", {2}, {0, 2, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"To"}, {"colour"},
     "Alpha = (Colour.r + Colour.g + Colour.b) * 0.3333;\n"},
    {0x50003, "plain coverage", {2}, {0, 1, 4, 35, 0, 0, 0, 0x40, 0}, {2, 3, 4, 5, 6}, {"alpha"}, {"coverage"},
     "Alpha = Coverage;\n"},
    {0x50007, "none", {6}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"Cb"}, {}, nullptr},
    {0x50007, "plain", {6}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"Cb"}, {"colour"}, nullptr},
    {0x50007, "graduated", {6}, {1, 0, 3, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"Cb", "yi"},
     {"top colour", "bottom colour"}, nullptr},
    {0x50007, "graduated three colour", {6}, {1, 0, 3, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {"Cb", "yi"},
     {"top colour", "middle colour", "bottom colour"}, nullptr},
    {0x50007, "image", {6}, {1, 0, 3, 35, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6, 11}, {"Cb", "xi", "yi", "xp", "yp"},
     {"file name", "image"}, nullptr},
    {0x50004, "none", {3}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {}, {}, nullptr},
    {0x50004, "colour displacement", {3}, {3, 0, 4, 35, 16, 0, 0, 0, 0}, {2, 3, 4, 5, 6},
     {"Co", "P", "N", "s", "t", "dPds", "dPdt", "modI", "ds", "dt"},
     {"colour shader", "amplitude", "view dependent sampling"}, nullptr},
    {0x50004, "link to colour", {3}, {3, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6},
     {"Co", "P", "N", "s", "t", "dPds", "dPdt", "modI", "ds", "dt"}, {"amplitude", "view dependent sampling"},
     nullptr},
    {0x50006, "none", {5}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {}, {}, nullptr},
    {0x5000C, "none", {11}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {}, {}, nullptr},
    {0x5000C, "scale", {11}, {0, 0, 4, 35, 16, 0, 0, 0, 0}, {2, 3, 4, 14, 15}, {"Co"},
     {"scale factor", "auto setup shader name", "auto setup shader"}, nullptr},
    {0x50003, "none", {2}, {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, {}, {}, nullptr},
    {0x8C0001, "photorealistic", {16, 117}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 11, 13}, {}, {}, nullptr},
    {0x8C0001, "scan line", {16, 117}, {0, 0, 4, 0x23, 0x10, 0, 0, 0, 0}, {2, 3, 4, 5, 6, 11, 13}, {}, {}, nullptr},
    {0x50002, "matte", {1}, {3, 0, 4, 35, 0, 0, 0, 0x60020, 0}, {2, 3, 4, 5, 6, 19, 20, 21}, {"Co", "N"},
     {"ambient factor", "diffuse factor"}, "Co *= (Params0.x * Ambient + Params0.y * Diffuse);\n"},
    {0x50002, "metal", {1}, {3, 0, 4, 35, 0, 0, 0, 0xA0020, 0}, {2, 3, 4, 5, 6, 19, 20, 21, 23},
     {"Co", "Ng", "N", "specular_power"}, {"ambient factor", "specular factor", "roughness"},
     "Co *= (Params0.x * Ambient + Params0.y * Specular);\n"},
    {0x50002, "phong", {1}, {0, 0, 4, 35, 0, 0, 0, 0xE0020, 0}, {2, 3, 4, 5, 6}, {"Co", "phong_power"},
     {"ambient factor", "diffuse factor", "specular factor", "exponent", "specular colour"}, kSpecularProgram},
    {0x50002, "plastic", {1}, {3, 0, 4, 35, 0, 0, 0, 0xE0020, 0}, {2, 3, 4, 5, 6, 19, 20, 21, 23},
     {"Co", "Ng", "N", "specular_power"},
     {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour"}, kSpecularProgram},
    {0x50002, "shadow catcher", {1}, {0, 1, 4, 35, 0x10, 0, 0, 0, 0}, {2, 3, 4}, {"Co", "Cb", "alpha"},
     {"catch", "shadow brightness", "shadow colour", "reflectance"}, nullptr},
    {0x50002, "eye light plastic", {1}, {3, 0, 4, 35, 0, 0, 0, 0x30022, 0}, {2, 3, 4, 5, 6}, {"Co", "N", "unitI"},
     {"ambient factor", "diffuse factor", "specular factor", "roughness", "specular colour", "intensity", "colour"},
     "float3 L = -UnitI;\n" kEyeLightPlasticProgram, "vec3 L = -UnitI;\n" kEyeLightPlasticProgram},
    {0x50008, "ambient", {7}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {4}, {}, {"colour", "intensity"},
     "Ambient += Colour;\n"},
    {0x50008, "eye", {7}, {3, 0, 4, 0x23, 0, 0, 0, 0x8D8003, 0}, {4, 5, 6, 11, 13},
     {"E", "unitI", "modI", "sample_type"}, {"colour", "intensity"}, kEyeCg, kEyeGlsl},
    {0x50008, "point", {7}, {0, 0, 4, 0x23, 0, 0, 0, 0xD0003, 0}, {4, 5, 6}, {},
     {"intensity", "colour", "location", "fall off", KI_TEST_SHADOWED_LIGHT_ARGS, "colour temperature",
      "intensity units", "scattering"},
     nullptr},
    {0x50008, "spot", {7}, {0, 0, 4, 0x23, 0, 0, 0, 0x4D0003, 0}, {4, 5, 6}, {},
     {"intensity", "colour", "location", "to", "fall off", "cone angle", "cone delta angle", "beam distribution",
      KI_TEST_SHADOWED_LIGHT_ARGS, "colour temperature", "intensity units", "scattering"},
     nullptr},
    {0x8C0001, "simple shaded", {16, 117, 217}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 11, 13}, {}, {}, nullptr},
    {0x8C0001, "vector", {16, 117, 216}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 11, 13}, {},
     {"show all edges", "line colour", "visible edges", "show intersections", "ignore edges", "exclude marked edges",
      "edge rendering flags"},
     nullptr},
    {0x8C0001, "real time shaded", {16, 117, 212}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 11, 13}, {}, {}, nullptr},
    {0x8C0001, "ray traced", {16, 117}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 11, 13}, {}, {}, nullptr},
    {0x50005, "x plane", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS}, {"scale"}, nullptr},
    {0x50005, "y plane", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS}, {"scale"}, nullptr},
    {0x50005, "z plane", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS}, {"scale"}, nullptr},
    {0x50005, "arbitrary plane", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS},
     {"scale", "aspect ratio", "origin", "normal vector", "up"}, nullptr},
    {0x50005, "auto axis", {4}, {3, 0, 4, 0x23, 0, 1, 0, 0, 0}, {2, 3, 4},
     {"Pw", "N", "s", "t", "dPds", "dPdt", "ds", "dt"}, {"scale"}, nullptr},
    {0x50005, "local auto axis", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4},
     {"P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"}, {"scale"}, nullptr},
    {0x50005, "auto plane", {4}, {3, 0, 4, 0x23, 0, 1, 0, 0, 0}, {2, 3, 4, 5, 6},
     {"Pw", "P", "Ng", "s", "t", "dPds", "dPdt", "ds", "dt"},
     {"scale", "aspect ratio", "origin", "world up", "axis direction", "local coordinates"}, nullptr},
    {0x50005, "cylindrical", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS},
     {"scale around axis", "scale along axis", "centre point", "axis direction", "origin", "radius"}, nullptr},
    {0x50005, "spherical", {4}, {3, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {KI_TEST_PLANE_GLOBALS},
     {"latitude scale", "longitude scale", "centre point", "origin", "axis direction", "radius"}, nullptr},
    {0x50005, "uv", {4}, {3, 0, 4, 0x23, 0, 1, 0, 0, 0}, {2, 3, 4},
     {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"}, {"u scale", "v scale"}, nullptr},
    {0x50005, "layout", {4, 4, 250}, {1, 0, 3, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6},
     {"s", "t", "dPds", "dPdt", "ds", "dt"}, {"rotation", "s scale", "t scale", "s offset", "t offset"}, nullptr},
    {0x50005, "transformation", {4, 4, 250}, {1, 0, 3, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4, 5, 6},
     {"s", "t", "dPds", "dPdt", "ds", "dt"}, {"transformation"}, nullptr},
    {0x50005, "none", {4}, {0, 0, 4, 0x23, 0, 0, 0, 0, 0}, {2, 3, 4}, {}, {}, nullptr},
    {0x50001, "wrapped image", {0}, {1, 0, 3, 35, 0, 0, 0, 0x620, 0}, {2, 3, 4, 5, 6},
     {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"},
     {"file name", "image", "scale", "aspect ratio", "width", "height", "softness"},
     KI_TEST_WRAPPED_PROGRAM("tex2D", "float2") ";\n", KI_TEST_WRAPPED_PROGRAM("texture2D", "vec2") ";\n", true},
    {0x50001, "wrapped filtered image", {0}, {1, 0, 3, 35, 0, 0, 0, 0x620, 0}, {2, 3, 4, 5, 6},
     {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"},
     {"file name", "filter colour", "scale", "aspect ratio", "width", "height", "image", "softness"},
     KI_TEST_WRAPPED_PROGRAM("tex2D", "float2") " * FilterColour;\n",
     KI_TEST_WRAPPED_PROGRAM("texture2D", "vec2") " * FilterColour;\n", true},
};

using kitest::capabilities_of;

// Each row is checked on a shader freshly created from its registered prototype, before any
// argument is set or any reset is run, so the flags and entries are those given by registration.
TEST(SuperLiteShaders, StartUpRegistersEveryShaderWithoutADiagnostic) {
  Library lib;
  EXPECT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
  // The failure tests at the end of the file provoke some of these: 226 for an unknown class, 453
  // for a refused global and 1251 for a failed registration. None may appear in a normal start.
  for (KtNat32 n : {226u, 228u, 453u, 1251u}) EXPECT_FALSE(lib.capture->has(n)) << "diagnostic " << n;
  // The entry numbers probed for each shader. An entry missing from this list is never looked at,
  // so a new one has to be added here as well as in the rows.
  const std::vector<KtNat32> entries_of_frame = {1, 2, 3, 4, 5, 6, 11, 13, 14, 15, 18, 19, 20, 21, 22, 23};
  for (const Registered &r : kRegistered) {
    SCOPED_TRACE(std::string(r.name) + " of class " + std::to_string(r.class_id));
    KtShader *s = KiShaderCreate(r.class_id, r.name);
    // A missing shader ends the whole test here, because everything below works on the pointer.
    ASSERT_NE(s, nullptr);
    KtShaderProto *p = KiShaderGetShaderPrototype(s);
    EXPECT_EQ(capabilities_of(p), r.capabilities);
    for (KtNat32 w = 0; w < 9; ++w) {
      // No row expects 99, so a call that reports success without writing the word is caught.
      KtNat32 word = 99;
      EXPECT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, r.flags[w]) << "flag word " << w;
    }
    std::vector<KtNat32> set;
    for (KtNat32 e : entries_of_frame) {
      _data d = ki::data_none();
      // An entry counts as present when the query succeeds and the function is non-null; a null
      // slot is treated like a missing one.
      if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
    }
    EXPECT_EQ(set, r.entries);
    _data preview = ki::data_none(), full = ki::data_none();
    KiShaderGetEntry(s, KI_SHADER_ENTRY_PREVIEW, &preview);
    KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full);
    // The comparison holds both ways: rows without own_full_shading must have the same function in
    // the two slots, and the two wrapped image rows must have different ones.
    EXPECT_EQ(preview.value.func == full.value.func, !r.own_full_shading) << "preview and full shading";
    for (const char *g : r.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    // Searching with a string_view compares the characters. A plain const char pointer would
    // compare addresses, and equal literals need not share one.
    if (std::find(r.globals.begin(), r.globals.end(), std::string_view("N")) == r.globals.end()) {
      EXPECT_FALSE(KiShaderGetGlobalUse(p, "N"));
    }
    KtNat32 class_id = 0, count = 0;
    const char *name = nullptr;
    const char **names = nullptr;
    // Stops the test on failure, as the next line builds a range from the returned names and
    // count.
    ASSERT_EQ(KiShaderEnquire(s, &class_id, &name, &count, &names), 0u);
    // Both lists become std::string so that the comparison is by text and not by pointer.
    std::vector<std::string> public_args(names, names + count), expected(r.arguments.begin(), r.arguments.end());
    // Interface shaders are left out of the argument comparison, so the lists in their rows are
    // not enforced.
    if (r.class_id != KI_SHADER_CLASS_INTERFACE) {
      EXPECT_EQ(public_args, expected);
    }
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      // The status of the query is not looked at. Starting from null lets a shader without a
      // program of this kind be recognised by the pointer staying null.
      const char *text = nullptr;
      KsShaderGetSource(s, kind, &text);
      // The row's GLSL text applies just to the OpenGL kind and where the row has one. The eye
      // light therefore expects two different texts, while the matte row expects its one program
      // for both kinds.
      const char *program = kind == KI_SHADER_CODE_OPENGL2_SHADER && r.glsl ? r.glsl : r.program;
      if (program) {
        EXPECT_STREQ(text, program) << "code kind " << kind;
      } else if (r.class_id != KI_SHADER_CLASS_LIGHT) {
        EXPECT_EQ(text, nullptr);
      }
    }
    KiShaderDestroy(s);
  }
}

// Keeps a started library and the shaders a test makes. The usual path in the tests is to set the
// arguments, reset the shader, fill the globals with a sample, execute, and read the globals back.
class Shading : public ::testing::Test {
 protected:
  Library lib;
  // Declared after the library because members are initialised in order, and the globals are
  // fetched once the library has started.
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Remembers the shader for TearDown, so tests do not destroy what they get here. The check is an
  // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    made.push_back(s);
    return s;
  }
  // Runs before the fixture's members are destroyed, so the shaders go while the library is still
  // there.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  std::vector<KtShader *> made;
};

TEST_F(Shading, ThePlainColourGivesItsColourAboveOneToo) {
  ASSERT_NE(g, nullptr);
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "plain");
  _data c = sltest::colour(2, 0.5f, 0);
  ASSERT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
  // The refused value must also leave the earlier one in place: the reset and execution below
  // still give 2, 0.5 and 0.
  c = sltest::colour(-0.1f, 0, 0);
  EXPECT_NE(KiShaderSetArg(s, "colour", &c), 0u) << "a negative component is out of range";
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Differs from the expected result in all three components, so the values read afterwards can
  // only come from the shader writing the colour.
  g->Co = KtColour{9, 9, 9};
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(g->Co.r, 2.0f);
  EXPECT_EQ(g->Co.g, 0.5f);
  EXPECT_EQ(g->Co.b, 0.0f);
  _data u = ki::data_none();
  // Uniform 0 is read after the reset and must hold the same unclamped 2 as the shaded colour.
  ASSERT_EQ(KsShaderGetUniformDataById(s, 0, &u), 0u);
  EXPECT_EQ(u.value.colour.r, 2.0f) << "the program's uniform follows the argument";
}

TEST_F(Shading, TheConstantReflectanceScalesTheIncomingColour) {
  KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "constant");
  struct Case {
    KtFloat brightness;
    KtColour expected;
  };
  // The factors and components are exact in binary floating point, so plain equality is enough:
  // with brightness 2, 0.25, 0.5 and 2 become 0.5, 1 and 4.
  for (const Case &c : {Case{0, {0, 0, 0}}, Case{1, {0.25f, 0.5f, 2}}, Case{2, {0.5f, 1, 4}}}) {
    _data b = ki::data_float(c.brightness);
    ASSERT_EQ(KiShaderSetArg(s, "brightness", &b), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Refilled on each pass because the shader multiplies the colour in place; after the case with
    // brightness 0 there would be nothing left to scale.
    g->Co = KtColour{0.25f, 0.5f, 2};
    KiShaderExecute(s);
    EXPECT_EQ(g->Co.r, c.expected.r) << c.brightness;
    EXPECT_EQ(g->Co.g, c.expected.g) << c.brightness;
    EXPECT_EQ(g->Co.b, c.expected.b) << c.brightness;
    // Both predefined values must be found and be 0 whatever the brightness, so they do not follow
    // the argument.
    for (const char *predefined : {"reflectance kd", "reflectance kt"}) {
      _data v = ki::data_none();
      KtBoolean found = 0;
      ASSERT_EQ(KiShaderGetPredefinedArg(s, predefined, &v, &found), 0u);
      EXPECT_TRUE(found);
      EXPECT_EQ(v.value.flt, 0.0f) << predefined;
    }
  }
  const _data negative = ki::data_float(-1);
  EXPECT_NE(KiShaderSetArg(s, "brightness", &negative), 0u);
}

// The two shaders write different globals: the plain one puts one minus its colour in To, and the
// coverage one puts its argument unchanged in alpha.
TEST_F(Shading, TransparenciesGiveTheComplementOrTheCoverage) {
  KtShader *plain = make(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  KtNat32 word = 0x1000;  // a bit the reset must keep
  ASSERT_EQ(KsShaderSetFlags(plain, 7, &word), 0u);
  _data c = sltest::colour(0.2f, 0.4f, 0.6f);
  ASSERT_EQ(KiShaderSetArg(plain, "colour", &c), 0u);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  KiShaderExecute(plain);
  // One minus 0.2 is not exact in float, so these three comparisons allow for rounding.
  EXPECT_FLOAT_EQ(g->To.r, 0.8f);
  EXPECT_FLOAT_EQ(g->To.g, 0.6f);
  EXPECT_FLOAT_EQ(g->To.b, 0.4f);
  KiShaderGetFlags(plain, 7, &word);
  // The table expects 0 in this word for a newly created plain transparency. After the run it
  // holds the caller's 0x1000 joined with 0x40, which shows that the bit is added and the word is
  // not overwritten.
  EXPECT_EQ(word, 0x1040u);
  // The upper limit belongs to this shader's argument; the plain colour shader accepts a component
  // of 2.
  c = sltest::colour(1.5f, 0, 0);
  EXPECT_NE(KiShaderSetArg(plain, "colour", &c), 0u) << "an opacity is at most 1";

  KtShader *white = make(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  KiShaderReset(white);
  // Starts from full transparency, so that the zero read below has to be written by the shader.
  g->To = KtColour{1, 1, 1};
  KiShaderExecute(white);
  EXPECT_EQ(g->To.r + g->To.g + g->To.b, 0.0f) << "the default white is opaque";

  KtShader *coverage = make(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage");
  const _data quarter = ki::data_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(coverage, "coverage", &quarter), 0u);
  ASSERT_EQ(KiShaderReset(coverage), 0u);
  KiShaderExecute(coverage);
  EXPECT_EQ(g->alpha, 0.25f);
  _data u = ki::data_none();
  KsShaderGetUniformDataById(coverage, 0, &u);
  EXPECT_EQ(u.value.flt, 0.25f);
  const _data over = ki::data_float(1.01f);
  EXPECT_NE(KiShaderSetArg(coverage, "coverage", &over), 0u);
}

TEST_F(Shading, NoneShadersLeaveTheSampleAlone) {
  const KtNat32 classes[] = {KI_SHADER_CLASS_BACKGROUND, KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_FOREGROUND,
                             KI_SHADER_CLASS_TONE, KI_SHADER_CLASS_TRANSPARENCY};
  for (KtNat32 class_id : classes) {
    KtShader *s = make(class_id, "none");
    // The reset has to come before the sample is filled, because the none background clears Cb
    // during its reset; the execution alone must change nothing.
    ASSERT_EQ(KiShaderReset(s), 0u) << class_id;
    g->Co = KtColour{0.1f, 0.2f, 0.3f};
    g->To = KtColour{0.4f, 0.5f, 0.6f};
    g->Cb = KtColour{0.7f, 0.8f, 0.9f};
    g->alpha = 0.5f;
    KtVector n{0, 0, 1};
    KtPoint p{1, 2, 3};
    // The globals hold pointers to these locals, so a shader could either replace the pointer or
    // write through it. The check below looks at both.
    g->N = &n;
    g->P = &p;
    KiShaderExecute(s);
    // The expected sum adds the same floats in the same order, so it rounds in the same way and
    // exact equality holds.
    EXPECT_EQ(g->Co.r + g->Co.g + g->Co.b, 0.1f + 0.2f + 0.3f) << class_id;
    EXPECT_EQ(g->To.r + g->To.g + g->To.b, 0.4f + 0.5f + 0.6f) << class_id;
    EXPECT_EQ(g->Cb.r + g->Cb.g + g->Cb.b, 0.7f + 0.8f + 0.9f) << class_id;
    EXPECT_EQ(g->alpha, 0.5f) << class_id;
    EXPECT_TRUE(g->N == &n && n.z == 1.0f && g->P == &p && p.x == 1.0f) << class_id;
    // The locals end with this pass of the loop, so the pointers are cleared before they would
    // dangle in globals that outlive it.
    g->N = nullptr;
    g->P = nullptr;
  }
}

TEST_F(Shading, TheNoneBackgroundClearsTheBackgroundAtEveryReset) {
  KtShader *background = make(KI_SHADER_CLASS_BACKGROUND, "none");
  KtShader *foreground = make(KI_SHADER_CLASS_FOREGROUND, "none");
  // Two rounds with Cb refilled to white in between: work done at the first reset alone would pass
  // round 0 and fail round 1.
  for (int reset = 0; reset < 2; ++reset) {
    g->Cb = KtColour{1, 1, 1};
    ASSERT_EQ(KiShaderReset(background), 0u);
    EXPECT_EQ(g->Cb.r + g->Cb.g + g->Cb.b, 0.0f) << "reset " << reset << " ran the uniforms again";
  }
  KiShaderReset(foreground);
  for (KtShader *s : {background, foreground}) {
    KtNat32 word = 0;
    KiShaderGetFlags(s, 4, &word);
    // The table expects 0 in this word for the none shaders when created, so the 2 is set on the
    // shader itself by the time its reset is done.
    EXPECT_EQ(word, 2u);
  }
}

/* ---- the frame's failure paths ------------------------------------------------------------------------ */

bool registered(KtNat32 class_id, const char *name) { return KiShaderPrototypeFindFromName(class_id, name) != nullptr; }

// The library is started without its shaders, and each descriptor is registered by hand. The
// argument dictionary is set up first, outside the fault, so that the failed allocation falls
// within the descriptor.
TEST(DescriptorFrame, AnAllocationFailureRegistersNothingAndTheNextDescriptorStillRegisters) {
  Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  {
    // Fails the first allocation made inside this block; the registration that follows the block
    // must succeed again.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(kss_plain_colour(), KI_STATUS_NO_MEMORY);
  }
  EXPECT_FALSE(registered(KI_SHADER_CLASS_COLOUR, "plain"));
  EXPECT_EQ(kss_constant_reflectance(), 0u);
  EXPECT_TRUE(registered(KI_SHADER_CLASS_REFLECTANCE, "constant"));
  // Every allocation of a descriptor, failed in turn.
  for (std::uint64_t n = 1;; ++n) {
    // Without this, a 1251 from an earlier round would satisfy the check for the current one.
    lib.capture->clear();
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = kss_plain_coverage_transparency();
    // Tells a round that hit its allocation from one that asked for more than there are. It is
    // read before the fault is disarmed, and the checks then run with allocation working normally.
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!injected) {
      EXPECT_EQ(s, 0u);
      EXPECT_TRUE(registered(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage"));
      break;
    }
    EXPECT_NE(s, 0u) << "allocation " << n;
    EXPECT_TRUE(lib.capture->has(1251)) << "allocation " << n;
    // Fatal, because a prototype left behind by a failed round would spoil the meaning of all
    // later rounds.
    ASSERT_FALSE(registered(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage")) << "allocation " << n;
  }
}

TEST(DescriptorFrame, AFailedNamesHistoryStillBuildsTheParametersAndCommitsNothing) {
  Library lib(false);
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  lib.capture->clear();
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(kss_photorealistic_interface(), KI_STATUS_NO_MEMORY);
    // More than one allocation call shows that the descriptor went on after the first failure and
    // did not return at once.
    EXPECT_GT(ki::fault::calls(ki::fault::Site::allocate), 1u) << "the parameters were still made";
  }
  const auto commits = lib.capture->numbered(1251);
  // The sizes are asserted before indexing; exactly one 1251 may be reported for the whole failed
  // registration.
  ASSERT_EQ(commits.size(), 1u);
  ASSERT_EQ(commits[0].strings.size(), 2u);
  EXPECT_EQ(commits[0].strings[0], "???");
  EXPECT_EQ(commits[0].strings[1], "???");
  EXPECT_FALSE(registered(KI_SHADER_CLASS_INTERFACE, "photorealistic"));
}

// Two diagnostics are expected for one mistake: 226 for the class itself and 1251 for the
// registration that fails because of it.
TEST(DescriptorFrame, AnUnknownClassIsReportedAndLeavesNothing) {
  Library lib(false);
  const ki::shframe::Shader odd{.name = "odd", .class_id = 0x123456, .version = KI_VERSION_RAVD56};
  EXPECT_NE(ki::shframe::register_shader(odd), 0u);
  EXPECT_TRUE(lib.capture->has(226));
  EXPECT_TRUE(lib.capture->has(1251));
}

// An unknown global is reported but is not fatal: registration still returns 0, and the valid
// declaration beside it stays in force.
TEST(DescriptorFrame, ARefusedDeclarationLeavesThePrototypeWithoutIt) {
  Library lib(false);
  // The good name comes first and the bad one second, so the test shows that a refusal does not
  // undo a declaration already made.
  const char *const globals[] = {"Co", "no such global"};
  const KtNat32 capabilities[] = {0};
  const ki::shframe::Shader s{.name = "declared",
                              .class_id = KI_SHADER_CLASS_COLOUR,
                              .version = KI_VERSION_RAVD56,
                              .globals = globals,
                              .capabilities = capabilities};
  EXPECT_EQ(ki::shframe::register_shader(s), 0u);
  EXPECT_TRUE(lib.capture->has(453));
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "declared");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(KiShaderGetGlobalUse(p, "Co"));
}

}  // namespace
