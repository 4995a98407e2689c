// Registration of the lite library's shaders: every registered prototype against one
// golden table (what applications set and archives store), descriptors whose
// allocations fail one by one, standard arguments shared or copied at the version a
// shader requires, Range and Hint as the database applies them, and flag words
// that belong to each instance.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "ki_shader_checks.h"
#include "ki_shader_frame.hpp"
#include "ki_shlite.hpp"
#include "ki_shslte.hpp"
#include "lt_internal.h"
#include "lt_procedural.h"
#include "lt_test.h"

namespace {

using lttest::Lite;

/* ---- the golden table ------------------------------------------------------------------------------- */

// An argument: its default, Range and Hint in the forms `describe` writes (".." for
// an interval, open at an end without a bound; braces for a list of values).
struct Arg {
  const char *name;
  KtType type;
  // The three texts are compared as strings, so they must be written just as value_text and
  // describe print them: floats with six significant digits, quotes round a string, commas without
  // spaces between components. An empty range or hint means the definition has no constraint,
  // while ".." is a constraint open at both ends, which is a different answer.
  const char *def, *range, *hint;
  // The version is the definition's own and may be older than the shader's, as for the scale at
  // V60 in a shader of V65. uid is compared with the definition's id, and flags with its whole
  // flag word, so a single bit more or less fails.
  KtNat32 version, uid, flags;
};
struct Uniform {
  const char *name;
  KtType type;
  KtNat32 flags;
};
struct Golden {
  // A row finds its prototype by class and name together, since one name serves several classes:
  // "base" and "wrapped checker" each stand in three rows. Rows are filled by position, so a new
  // field has to go at the end and have a default value, or the rows no longer match the fields.
  const char *name;
  KtNat32 class_id;
  // named_version belongs to the single entry in the prototype's list of names; latest_version is
  // what KsShaderPrototypeGetLatestVersion reports. In rows with arguments the latter equals the
  // newest version among them, such as V76 for "scaled image", whose name entry is at V56.
  KtNat32 named_version, latest_version;
  std::vector<Arg> args;                        // the argument list, in block order
  // Each inner list is one argument through its versions, with both numbers in hex:
  // "scale@7010300/11" is version 0x7010300 with flags 17. The older definition may have another
  // name, as in the history of "cubes", where "size@5060300/1" stands under "scale".
  std::vector<std::vector<std::string>> histories;  // "name@version/flags", newest first
  std::vector<Uniform> uniforms;
  // Both lists hold nine words, counted from 0. The default words are read from the prototype and
  // the loaded ones from a new instance, so a difference between them is what the load itself set:
  // the colour "wrapped checker" starts with 0 in word 7 and comes out with 0x620.
  std::vector<KtNat32> default_flags, loaded_flags;  // the prototype's words, an instance's after its load
  std::vector<KtNat32> capabilities;
  std::vector<const char *> globals;
  // A slot that has no function is left out. The adaptor and type-specific slots do not belong in
  // this list either, since the test skips them in its walk and looks at them separately.
  std::vector<KtNat32> entries;   // the entry slots set, of 2 to 23
  std::vector<KtNat32> adaptors;  // the versions with an adaptor
  const char *program;            // the Cg and GLSL text, or null for none ("" for texts checked elsewhere)
  const char *glsl = nullptr;     // the GLSL text where it differs from the Cg one
  std::vector<std::string> libraries = {};  // the real-time libraries both texts call
  const char *helpers = nullptr;             // the helper functions of the Cg text (of both where the GLSL
                                             // text has none of its own), or null for none
  const char *glsl_helpers = nullptr;        // the helper functions of the GLSL text where they differ
  bool helpers_elsewhere = false;            // both languages carry a helper text their shader's tests check
  std::vector<std::string> cg_libraries = {};  // the real-time libraries of the Cg text where they differ
};

// The versions are packed as hex digits, which is how the histories print them: V56 shows as
// 5060300, V60 as 6000300, V71 as 7010300 and V76 as 7060300.
constexpr KtNat32 V56 = KI_VERSION_RAVD56, V60 = KI_VERSION_RAVD60, V65 = KI_VERSION_RAVD65, V71 = KI_VERSION_RAVD71,
                  V72 = KI_VERSION_RAVD72, V75 = KI_VERSION_RAVD75, V76 = KI_VERSION_RAVD76;
constexpr KtNat32 V753 = 0x7050300u;  // the advanced geometry grid's own version
constexpr KtType kFloat = KI_TYPE_FLOAT, kColour = KI_TYPE_COLOUR, kEnum = KI_TYPE_ENUM, kBool = KI_TYPE_BOOLEAN,
                 kText = KI_TYPE_STRING, kPointer = KI_TYPE_POINTER, kInt = KI_TYPE_INT32, kHPoint = KI_TYPE_HPOINT;
// In the rows whose texts are given, kProgramUniform goes with a value the program reads by name
// and kProgramTexture with a texture both languages sample. Tables that come in a pair, one for
// each language, have 0xB00 and 0xD00 instead, as in the "marble" colour row, where the Cg text
// reads the first and the GLSL text the second.
constexpr KtNat32 kProgramUniform = 0x700, kProgramTexture = 0xF00;
// The nine words that rows such as the colour "base" and the two interface grids expect of both
// the prototype and the instance. The vectors are compared whole, so a prototype with another
// number of words fails as well.
const std::vector<KtNat32> kPlainFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0};

// Makes one uniform for each type given, all with the literal name "Unnamed", so position alone
// tells them apart. The test checks that each id equals that position, which makes the number and
// order of the types part of what a row asserts.
std::vector<Uniform> unnamed(std::initializer_list<KtType> types) {
  std::vector<Uniform> out;
  for (KtType t : types) out.push_back({"Unnamed", t, KI_PARAM_TYPE_UNIFORM});
  return out;
}

// The arguments "wrapped image" and "wrapped mask" share.
std::vector<Arg> tiled_image_args() {
  // The current definitions come first, then those with flags 5, then the V56 definitions that the
  // histories list as older. A name can therefore appear twice, as "file name" does with id 49 at
  // V71 and id 51 at V56, and a search by name must take the first match to get the current one.
  return {{"file name", kText, "''", "", "", V71, 49, 1},
          {"image", kPointer, "none", "", "", V71, 10062, 1},
          {"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
          {"aspect ratio", kFloat, "1", "1e-06..", "0.01..1000", V71, 10071, 1},
          {"width", kFloat, "1", "1e-06..", "0.01..1000", V76, 10076, 129},
          {"height", kFloat, "1", "1e-06..", "0.01..1000", V76, 10077, 129},
          {"softness", kFloat, "1", "0..", "", V56, 57, 1},
          {"wrapped x resolution", kInt, "0", "", "", V56, 1, 5},
          {"wrapped y resolution", kInt, "0", "", "", V56, 2, 5},
          {"shader image ptr", kPointer, "none", "", "", V56, 3, 5},
          {"shader image file", kText, "''", "", "", V56, 4, 5},
          {"file name", kText, "''", "", "", V56, 51, 1},
          {"image", kPointer, "none", "", "", V56, 52, 1}};
}
std::vector<Uniform> tiled_image_uniforms(const char *texture) {
  // The pointer, float and pointer take places 0 to 2, Params place 3 and the texture place 4.
  // Only the texture's name differs between the two shaders, because each program samples it under
  // its own name: Filter for the image, TextureMap for the mask.
  std::vector<Uniform> u = unnamed({kPointer, kFloat, kPointer});
  u.push_back({"Params", kHPoint, kProgramUniform});
  u.push_back({texture, kPointer, kProgramTexture});
  return u;
}
// Only these two arguments have an older definition in the list above, so only they get a history.
// The wrapped bump map uses the same pair, since its file name and image have definitions at the
// same two versions.
const std::vector<std::vector<std::string>> kTiledImageHistories = {
    {"file name@7010300/1", "file name@5060300/1"}, {"image@7010300/1", "image@5060300/1"}};

// The edge of the real-time texts where its ends may meet: smoothstep, and the hard
// step of the software there, written out in place (no helper text). The real-time
// texts of the footprint-filtered patterns; both checker texts of a language begin
// with the board's mix.
#define EDGE(E0, E1, X) "(" E1 " <= " E0 " ? (" X " > " E0 " ? 1.0 : 0.0) : smoothstep(" E0 ", " E1 ", " X "))"
// Works out the mix m at one point. u and v start as fractions of a period and are folded into the
// distance to the nearest half-period line, from 0 to 0.5; invert is set where both lie in the
// same half. With e = 0.1, p = (0.7, 0.2) folds to (0.4, 0.4), stays clear of the edges and keeps
// m = 1, while p = (0.7, 0.8) folds alike but is inverted to 0. On the line v = 0 the smoothstep
// from -e to e gives 0.5, so both sides meet at one value.
#define CHECKER_MIX(VEC2, FRACT) \
  VEC2 " p = " VEC2 "(TexCoords.x, TexCoords.y) * Params.x;\n" \
  "float u = " FRACT "(p.x);\n" \
  "float v = " FRACT "(p.y);\n" \
  "bool invert = (u > 0.5 && v > 0.5) || (u < 0.5 && v < 0.5);\n" \
  "u = u * 2.0;\n" \
  "if (u > 1.0) u = u - 1.0;\n" \
  "if (u > 0.5) u = 1.0 - u;\n" \
  "v = v * 2.0;\n" \
  "if (v > 1.0) v = v - 1.0;\n" \
  "if (v > 0.5) v = 1.0 - v;\n" \
  "float e = Params.y;\n" \
  "float m = 1.0;\n" \
  "if (u > e && v <= e) m = " EDGE("-e", "e", "v") ";\n" \
  "else if (v > e && u <= e) m = " EDGE("-e", "e", "u") ";\n" \
  "else if (u <= e && v <= e)\n" \
  "  m = (1.0 - 2.0 * " EDGE("-e", "e", "u") ") * (0.5 - " EDGE("-e", "e", "v") ") + 0.5;\n" \
  "if (invert) m = 1.0 - m;\n"
// lerp gives the odd colour at m = 0 and the even one at m = 1. Near a corner, where u and v are
// both within e of a line, the mix combines the two edges: at u = e its formula reduces to the
// edge of v alone, and at v = e to that of u, so it joins the single-edge branches without a jump.
constexpr const char *kCheckerColourCg = CHECKER_MIX("float2", "frac") "Co = lerp(OddColour, EvenColour, m);\n";
constexpr const char *kCheckerColourGlsl = CHECKER_MIX("vec2", "fract") "Co = mix(OddColour, EvenColour, m);\n";
// The two coverages reach the program through Params: z is the alpha at m = 0 and z + w the alpha
// at m = 1. With z = 1 and w = -1, for example, an m of 0.25 gives 0.75.
constexpr const char *kCheckerCoverageCg = CHECKER_MIX("float2", "frac") "Alpha = Params.z + m * Params.w;\n";
constexpr const char *kCheckerCoverageGlsl = CHECKER_MIX("vec2", "fract") "Alpha = Params.z + m * Params.w;\n";
#undef CHECKER_MIX
// fmod keeps the sign of its first operand, so a negative coordinate needs the period added: with
// a period of 1, x = -0.3 gives -0.3 and then 0.7. One pattern period holds two courses. tloc from
// 0.5 up is the second, where sloc is shifted by one half, so (0.7, 0.75) becomes sloc 0.2 and
// tloc 0.5. The four edges multiply to 1 inside a brick and to 0 where any one of them reaches the
// mortar.
constexpr const char *kBrickCg =
    "float sloc = fmod(TexCoords.x, Param0.x);\n"
    "if (TexCoords.x < 0.0) sloc = sloc + Param0.x;\n"
    "sloc = sloc * Param0.z;\n"
    "float tloc = fmod(TexCoords.y, Param0.y);\n"
    "if (TexCoords.y < 0.0) tloc = tloc + Param0.y;\n"
    "tloc = tloc * Param0.w;\n"
    "if (tloc < 0.5) {\n"
    "  tloc = tloc * 2.0;\n"
    "} else {\n"
    "  tloc = (tloc - 0.5) * 2.0;\n"
    "  sloc = sloc > 0.5 ? sloc - 0.5 : sloc + 0.5;\n"
    "}\n"
    "float brick_value = " EDGE("Param1.x", "Param1.y", "sloc") " *\n"
    "    (1.0 - " EDGE("Param1.z", "Param1.w", "sloc") ") * " EDGE("Param2.x", "Param2.y", "tloc") " *\n"
    "    (1.0 - " EDGE("Param2.z", "Param2.w", "tloc") ");\n"
    "Co = lerp(MortarColour, BrickColour, brick_value);\n";
// GLSL's mod already brings a negative coordinate into the period, so the first line takes one
// period off again and the next line, the same as in the Cg text, adds it back. For x = -0.3 and a
// period of 1, mod gives 0.7, the sign term makes it -0.3 and the addition restores 0.7. For x of
// 0 or more the clamp is 0 and nothing is taken off.
constexpr const char *kBrickGlsl =
    "float sloc = mod(TexCoords.x, Param0.x) - Param0.x * sign(clamp(-TexCoords.x, 0.0, 1.0));\n"
    "if (TexCoords.x < 0.0) sloc = sloc + Param0.x;\n"
    "sloc = sloc * Param0.z;\n"
    "float tloc = mod(TexCoords.y, Param0.y) - Param0.y * sign(clamp(-TexCoords.y, 0.0, 1.0));\n"
    "if (TexCoords.y < 0.0) tloc = tloc + Param0.y;\n"
    "tloc = tloc * Param0.w;\n"
    "if (tloc < 0.5) {\n"
    "  tloc = tloc * 2.0;\n"
    "} else {\n"
    "  tloc = (tloc - 0.5) * 2.0;\n"
    "  sloc = sloc > 0.5 ? sloc - 0.5 : sloc + 0.5;\n"
    "}\n"
    "float brick_value = " EDGE("Param1.x", "Param1.y", "sloc") " *\n"
    "    (1.0 - " EDGE("Param1.z", "Param1.w", "sloc") ") * " EDGE("Param2.x", "Param2.y", "tloc") " *\n"
    "    (1.0 - " EDGE("Param2.z", "Param2.w", "tloc") ");\n"
    "Co = mix(MortarColour, BrickColour, brick_value);\n";
// Params1 holds the rising edges, x to z for s and y to w for t, and Params2 the falling ones in
// the same layout. value is 1 in the middle of a cell and 0 on a line, and lerp runs from the grid
// colour to the background, so exchanging the two colours would turn the pattern inside out.
constexpr const char *kGridColourCg =
    "float2 stint = float2(fmod(TexCoords.x, Params0.x), fmod(TexCoords.y, Params0.y));\n"
    "if (TexCoords.x < 0.0) stint.x = stint.x + Params0.x;\n"
    "if (TexCoords.y < 0.0) stint.y = stint.y + Params0.y;\n"
    "float2 stloc = stint * Params0.zw;\n"
    "stint = float2(" EDGE("Params1.x", "Params1.z", "stloc.x") " *\n"
    "    (1.0 - " EDGE("Params2.x", "Params2.z", "stloc.x") "),\n"
    "    " EDGE("Params1.y", "Params1.w", "stloc.y") " * (1.0 - " EDGE("Params2.y", "Params2.w", "stloc.y") "));\n"
    "float value = stint.x * stint.y;\n"
    "Co = lerp( GridColour, BackColour, value);\n";
// There is no correction for negative coordinates here, since mod lands inside the period where
// fmod does not. The two adjacent literals before stint are joined by the language into one, so
// the comparison sees a plain declaration of a vec2.
constexpr const char *kGridColourGlsl =
    "vec2 stloc = mod(vec2(TexCoords.x, TexCoords.y), Params0.xy) * Params0.zw;\n"
    "vec2 ""stint = vec2(" EDGE("Params1.x", "Params1.z", "stloc.x") " *\n"
    "    (1.0 - " EDGE("Params2.x", "Params2.z", "stloc.x") "),\n"
    "    " EDGE("Params1.y", "Params1.w", "stloc.y") " * (1.0 - " EDGE("Params2.y", "Params2.w", "stloc.y") "));\n"
    "float value = stint.x * stint.y;\n"
    "Co = mix( GridColour, BackColour, value );\n";
// The parameters are laid out differently from the colour grid's: Params1 serves s alone, x to y
// rising and z to w falling, and Params2 serves t. The product is 1 inside a cell and the alpha is
// its complement, so the lines cover and the cells stay open: sint = 1 and tint = 1 give 0, and
// either of them at 0 gives 1.
constexpr const char *kGridCoverageCg =
    "float sint = fmod(TexCoords.x, Params0.x);\n"
    "if (TexCoords.x < 0.0) sint = sint + Params0.x;\n"
    "float sloc = sint * Params0.z;\n"
    "float tint = fmod(TexCoords.y, Params0.y);\n"
    "if (TexCoords.y < 0.0) tint = tint + Params0.y;\n"
    "float tloc = tint * Params0.w;\n"
    "sint = " EDGE("Params1.x", "Params1.y", "sloc") " * (1.0 - " EDGE("Params1.z", "Params1.w", "sloc") ");\n"
    "tint = " EDGE("Params2.x", "Params2.y", "tloc") " * (1.0 - " EDGE("Params2.z", "Params2.w", "tloc") ");\n"
    "Alpha = 1.0 - (sint * tint);\n";
constexpr const char *kGridCoverageGlsl =
    "float sint = mod(TexCoords.x, Params0.x);\n"
    "float sloc = sint * Params0.z;\n"
    "float tint = mod(TexCoords.y, Params0.y);\n"
    "float tloc = tint * Params0.w;\n"
    "sint = " EDGE("Params1.x", "Params1.y", "sloc") " * (1.0 - " EDGE("Params1.z", "Params1.w", "sloc") ");\n"
    "tint = " EDGE("Params2.x", "Params2.y", "tloc") " * (1.0 - " EDGE("Params2.z", "Params2.w", "tloc") ");\n"
    "Alpha = 1.0 - (sint * tint);\n";
// One text for both languages, as smoothstep, min and the component index in brackets work in
// each. The edge numbers are not in order along an axis: 0 to 2 is the rise and 1 to 3 the fall,
// so with SData = {0, 0.9, 0.1, 1} a coordinate of 0.05 is halfway up, 0.5 is full and 0.95 is
// halfway down. The smaller of the two axes decides the coverage near a corner.
constexpr const char *kSquareText =
    "float s_alpha = 1.0;\n"
    "float t_alpha = 1.0;\n"
    "if (TexCoords.x > SData[3] || TexCoords.x < SData[0] || TexCoords.y > TData[3] || TexCoords.y < TData[0]) {\n"
    "  Alpha = AlphaData[0];\n"
    "} else {\n"
    "  if (TexCoords.x > SData[1]) s_alpha = 1.0 - " EDGE("SData[1]", "SData[3]", "TexCoords.x") ";\n"
    "  else if (TexCoords.x > SData[2]) s_alpha = 1.0;\n"
    "  else s_alpha = " EDGE("SData[0]", "SData[2]", "TexCoords.x") ";\n"
    "  if (TexCoords.y > TData[1]) t_alpha = 1.0 - " EDGE("TData[1]", "TData[3]", "TexCoords.y") ";\n"
    "  else if (TexCoords.y > TData[2]) t_alpha = 1.0;\n"
    "  else t_alpha = " EDGE("TData[0]", "TData[2]", "TexCoords.y") ";\n"
    "  Alpha = AlphaData[0] + min( s_alpha, t_alpha ) * AlphaData[1];\n"
    "}\n";

/* ---- the procedural colours ---- */

const Arg kScaleArg = {"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18};
// Pairs the shared scale definition with the older one given. The 12 is hex for the 18 in
// kScaleArg's flags and 6000300 is V60, so this text and kScaleArg must change together.
std::vector<std::string> kScaleHistory(const char *older) { return {"scale@6000300/12", older}; }

// The three stripes share their arguments and texts but for the phase, the
// language's fraction of the scaled coordinate; the diagonal's floats advise no Hint.
// `coordinate` is the coordinate the phase is taken of; null: the diagonal's two.
Golden stripes_row(const char *name, bool hinted, std::vector<const char *> globals, const char *coordinate) {
  static std::vector<std::string> texts;  // kept for the table's lifetime
  // An empty text stands for no Hint at all. This one serves width and size; fuzz has its own
  // narrower hint below, and the two colours keep theirs in each variant.
  const char *hint01 = hinted ? "0..1" : "";
  // Builds the program for one language. Only the names of the fraction and blend functions have
  // to be passed in, since Cg and GLSL spell the rest of the text alike.
  auto text = [coordinate](const char *frac, const char *lerp) {
    const std::string f = frac;
    // The diagonal takes the fraction of s minus t from the two separate fractions: x = 0.2 and y
    // = 0.7 give 1 + 0.2 - 0.7 = 0.5, while x = 0.7 and y = 0.2 give 0.5 directly. Equal fractions
    // give 1 and not 0, because the comparison is strict.
    std::string t = coordinate ? "float phase = " + f + "(" + coordinate + " * Params.x);\n"
                               : "float x = " + f + "(TexCoords.x * Params.x);\nfloat y = " + f +
                                     "(TexCoords.y * Params.x);\nfloat phase = x > y ? x - y : 1.0 + x - y;\n";
    // The stripe rises from phase 0 to Params.y and falls from Params.z to Params.w. Between the
    // two edges value is 1 and the blend gives the stripe colour; past Params.w it is 0 and the
    // background is left.
    t += "float value = " EDGE("0.0", "Params.y", "phase") " * (1.0 - " EDGE("Params.z", "Params.w", "phase") ");\n";
    t += std::string("Co = ") + lerp + "(BackColour, StripeColour, value);\n";
    return t;
  };
  texts.push_back(text("frac", "lerp"));
  const char *cg = texts.back().c_str();
  texts.push_back(text("fract", "mix"));
  const char *glsl = texts.back().c_str();
  std::vector<Uniform> u = unnamed({kFloat, kFloat});
  u.push_back({"BackColour", kColour, kProgramUniform});
  u.push_back({"StripeColour", kColour, kProgramUniform});
  u.push_back({"Params", kHPoint, kProgramUniform});
  // The last argument, "size", is the older definition that the history lists under "scale"; it
  // stays in the argument list behind the current ones. Of the flag words only word 7 changes with
  // the load, to 0x620, as in the other wrapped colour rows that start with 1, 0, 3.
  return {name, KI_SHADER_CLASS_COLOUR, V56, V60,
          {kScaleArg,
           {"width", kFloat, "0.2", "0..1", hint01, V56, 50, 1},
           {"background colour", kColour, "1,1,1", "0..", "0..1", V56, 51, 1},
           {"stripe colour", kColour, "1,0,0", "0..", "0..1", V56, 52, 1},
           {"fuzz", kFloat, "0.1", "0..1", hinted ? "0..0.5" : "", V56, 53, 1},
           {"size", kFloat, "1", "0..1", hint01, V56, 54, 1}},
          {kScaleHistory("size@5060300/1")},
          u,
          {1, 0, 3, 35, 0, 0, 0, 0, 0},
          {1, 0, 3, 35, 0, 0, 0, 0x620, 0},
          {0},
          std::move(globals),
          {2, 3, 4, 5, 6},
          {},
          cg,
          glsl,
          {}};
}

// Shared by the wrapped and the solid polka colours. Their uniforms agree although one works on
// texture coordinates and the other on P, so a change to only one of them needs a list of its own.
std::vector<Uniform> polka_uniforms() {
  std::vector<Uniform> u = unnamed({kFloat, kFloat, kFloat, kFloat});
  u.push_back({"BackColour", kColour, kProgramUniform});
  u.push_back({"SpotColour", kColour, kProgramUniform});
  u.push_back({"Params", kHPoint, kProgramUniform});
  return u;
}


// A displacement over a helper colour and "colour displacement": no globals of its
// own, texture coordinates and the wrapped real-time globals once loaded, the "KSD
// displacement" library; its texts are checked with its shader.
Golden helper_bump_row(const char *name, std::vector<Arg> args, std::vector<Uniform> program) {
  // Two shader-typed uniforms take places 0 and 1, and the program's own follow from 2 on. The row
  // has no histories, and both of its versions are V76. Its empty program text makes the main test
  // ask for the sources and compare the libraries without comparing the words, and the final true
  // says that both languages must carry a helper text.
  std::vector<Uniform> u = unnamed({KI_TYPE_SHADER, KI_TYPE_SHADER});
  u.insert(u.end(), program.begin(), program.end());
  return {name, KI_SHADER_CLASS_DISPLACEMENT, V76, V76, std::move(args), {}, std::move(u),
          {0, 0, 4, 35, 16, 0, 0, 0, 0}, {1, 0, 4, 35, 16, 0, 0, 0x6602, 0}, {3}, {}, {2, 3, 4, 5, 6}, {}, "",
          nullptr, {"KSD displacement"}, nullptr, nullptr, true};
}
// The same on the point P: no texture space; a program reading N and P (word 7 := 6)
// and the libraries it names, or no program and no flag word changed.
Golden solid_bump_row(const char *name, std::vector<Arg> args, std::vector<Uniform> program,
                      std::vector<std::string> libraries) {
  // Starts from the texture-space row and replaces what differs, so an edit to helper_bump_row
  // reaches these rows too.
  Golden row = helper_bump_row(name, std::move(args), std::move(program));
  // An empty library list stands for having no program, and word 7 is then left at 0. Word 0 stays
  // 0 in both cases, where the texture-space rows go to 1. The list is examined here and again
  // below, so it may be moved into the row only after that.
  row.loaded_flags = {0, 0, 4, 35, 16, 0, 0, libraries.empty() ? 0u : 6u, 0};
  if (libraries.empty()) {
    // Null and not an empty text: an empty one would make the test require a program record for
    // the shader, whereas null makes it require that there is none.
    row.program = nullptr;
    row.helpers_elsewhere = false;
  }
  row.libraries = std::move(libraries);
  return row;
}
std::vector<Uniform> brick_bump_uniforms() {
  return {{"Param0", kHPoint, kProgramUniform},
          {"Param1", kHPoint, kProgramUniform},
          {"Param2", kHPoint, kProgramUniform},
          {"Param3", kHPoint, kProgramUniform}};
}
// The same values as kScaleArg, with id 10001 and flags 18, so these displacements expect the same
// standard scale as the colours do.
const Arg kBumpScale = {"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18};
Arg bump_amplitude(const char *def) { return {"displacement amplitude", kFloat, def, "0..", "", V76, 49, 1}; }
// The diagonal passes empty hints and a stripe displacement of 0.5; the s and t stripes pass 1 and
// the hints that their colour counterparts have.
std::vector<Arg> stripe_bump_args(const char *displacement, const char *width_hint, const char *fuzz_hint) {
  return {bump_amplitude("0.04"),
          kBumpScale,
          {"width", kFloat, "0.2", "0..1", width_hint, V76, 51, 1},
          {"stripe displacement", kFloat, displacement, "-1..1", "", V76, 52, 1},
          {"fuzz", kFloat, "0.1", "0..1", fuzz_hint, V76, 53, 1}};
}

// Built once, on the first call, and shared by the tests as a constant. The order of the rows does
// not matter to the lookups, which go by class and name, but the order inside a row does:
// arguments, histories, uniforms, flag words, entries and libraries are compared place by place.
const std::vector<Golden> &golden() {
  static const std::vector<Golden> table = {
      {"scaled image", KI_SHADER_CLASS_BACKGROUND, V56, V76,
       {{"border colour", kColour, "0,0,0", "0..", "0..1", V76, 49, 1},
        {"aspect mode", kEnum, "0", "{0,1,2,3,4,5}", "", V75, 50, 1},
        {"x offset", kFloat, "0", "-1..1", "", V72, 51, 1},
        {"y offset", kFloat, "0", "-1..1", "", V72, 52, 1},
        {"image brightness", kFloat, "1", "0..", "", V72, 54, 1},
        {"file name", kText, "''", "", "", V56, 55, 1},
        {"image", kPointer, "none", "", "", V56, 56, 1},
        {"rotation", kEnum, "0", "{0,270,90,180}", "", V60, 57, 1},
        {"keep texture", kBool, "0", "", "", V56, 58, 1},
        {"softness", kFloat, "1", "0..", "", V56, 59, 1},
        {"wrapped x resolution", kInt, "0", "", "", V56, 1, 5},
        {"wrapped y resolution", kInt, "0", "", "", V56, 2, 5},
        {"shader image ptr", kPointer, "none", "", "", V56, 3, 5},
        {"shader image file", kText, "''", "", "", V56, 4, 5},
        {"aspect mode", kEnum, "0", "{0,1,2,3}", "", V72, 53, 1},
        {"keep aspect", kBool, "0", "", "", V56, 60, 1},
        {"rotation", kFloat, "0", "0..270", "", V56, 62, 1}},
       {{"aspect mode@7050300/1", "aspect mode@7020300/1"},
        {"rotation@6000300/1", "rotation@5060300/1"},
        {"keep aspect@7020300/9", "keep aspect@5060300/1"}},
       unnamed({kFloat, kPointer, kPointer, kEnum, KI_TYPE_VECTOR, KI_TYPE_VECTOR, kFloat, kFloat, kFloat, kFloat,
                kFloat, kFloat, KI_TYPE_VECTOR, KI_TYPE_POINT, kFloat, kEnum, kFloat, kFloat, kBool, kColour}),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {1, 0, 4, 35, 2, 0, 0, 0, 0},
       {6},
       {"Cb", "s", "t", "dPds", "dPdt", "xi", "yi", "modI", "ds", "dt", "xs", "ys"},
       {2, 3, 4, 5, 6, 11},
       {V56, V72},
       nullptr},
      {"clouds", KI_SHADER_CLASS_BACKGROUND, V56, V60,
       {{"scale", kFloat, "1", "0..", "", V56, 49, 1},
        {"background colour", kColour, "0,0,1", "0..", "0..1", V56, 50, 1},
        {"clouds colour", kColour, "1,1,1", "0..", "0..1", V56, 51, 1},
        {"detail", kInt, "2", "1..10", "1..5", V60, 52, 1},
        {"detail", kInt, "2", "1..16", "5..15", V56, 53, 1}},
       {{"detail@6000300/1", "detail@5060300/1"}},
       unnamed({kFloat, kFloat, kInt}),
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {6},
       {"Cb", "xi", "yi"},
       {2, 3, 4},
       {},
       nullptr},
      {"mixed", KI_SHADER_CLASS_BACKGROUND, V56, V60,
       {{"base shader", KI_TYPE_SHADER, "0", "{6}", "", V60, 49, 1},
        {"mixed shader", KI_TYPE_SHADER, "0", "{6}", "", V60, 50, 1},
        {"mixing ratio", kFloat, "0.5", "0..1", "", V56, 51, 1},
        {"mixed shader", KI_TYPE_SHADER, "0", "", "", V56, 53, 1},
        {"base shader", KI_TYPE_SHADER, "0", "", "", V56, 52, 1}},
       {{"base shader@6000300/1", "base shader@5060300/1"}, {"mixed shader@6000300/1", "mixed shader@5060300/1"}},
       unnamed({kFloat, kFloat, kBool, kBool, kBool}),
       {3, 0, 4, 35, 16, 0, 0, 0, 0},
       {3, 0, 4, 35, 16, 0, 0, 0, 0},
       {6},
       {"Cb", "unitI"},
       {2, 3, 4, 11},
       {},
       nullptr},
      {"depth cue", KI_SHADER_CLASS_FOREGROUND, V56, V56,
       {{"near", kFloat, "0", "0..", "", V56, 49, 1},
        {"far", kFloat, "1000", "0..", "", V56, 50, 1},
        {"background colour", kColour, "0,0,0", "0..", "0..1", V56, 51, 1}},
       {},
       unnamed({kFloat, kFloat}),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {5},
       {"Co", "modI"},
       {2, 3, 4},
       {},
       nullptr},
      {"fog", KI_SHADER_CLASS_FOREGROUND, V56, V56,
       {{"distance", kFloat, "1000", "0..", "", V56, 49, 1},
        {"fog colour", kColour, "1,1,1", "0..", "0..1", V56, 50, 1},
        {"max density", kFloat, "1", "0..1", "", V56, 51, 1},
        {"ignore background", kBool, "1", "", "", V56, 52, 1}},
       {},
       unnamed({kFloat, kFloat, kFloat}),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {5},
       {"Co", "modI"},
       {2, 3, 4},
       {},
       nullptr},
      {"snow", KI_SHADER_CLASS_FOREGROUND, V56, V60,
       {{"near scale", kFloat, "0.1", "0..", "", V56, 49, 1},
        {"far scale", kFloat, "0.02", "0..", "", V56, 50, 1},
        {"flake size", kFloat, "0.4", "0..", "0..10", V56, 51, 1},
        {"flake density", kFloat, "0.4", "0..1", "", V56, 52, 1},
        {"noise amplitude", kFloat, "0.2", "0..1", "", V56, 53, 1},
        {"noise scale", kFloat, "0.03", "0..", "0..5", V56, 54, 1},
        {"flake colour", kColour, "1,1,1", "0..", "0..1", V56, 55, 1},
        {"random seed", kInt, "0", "(open end stored as -1e+07)..(open end stored as 1e+07)", "", V60, 56, 1},
        {"random seed", kInt, "0", "", "", V56, 57, 1}},
       {{"random seed@6000300/1", "random seed@5060300/1"}},
       unnamed({kFloat, kFloat, kPointer}),
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {5},
       {"Co", "xi", "yi"},
       {2, 3, 4, 5, 6},
       {},
       nullptr},
      {"chrome 2D", KI_SHADER_CLASS_REFLECTANCE, V56, V60,
       {{"ambient factor", kFloat, "0.1", "0..", "0..1", V60, 10006, 2},
        {"diffuse factor", kFloat, "0.5", "0..", "0..1", V60, 10007, 2},
        {"specular factor", kFloat, "0.5", "0..", "0..1", V60, 10008, 2},
        {"chrome factor", kFloat, "0.3", "0..", "0..1", V60, 10065, 2},
        {"roughness", kFloat, "0.1", "0.0001..", "0.001..1", V60, 10005, 2},
        {"reflectance kd", kFloat, "0", "", "", V56, 5, 5},
        {"reflectance kt", kFloat, "0", "", "", V56, 6, 5},
        {"roughness", kFloat, "0.1", "0..1", "", V56, 54, 1},
        {"ambient factor", kFloat, "1", "0..1", "", V56, 55, 1},
        {"diffuse factor", kFloat, "0.5", "0..1", "", V56, 56, 1},
        {"specular factor", kFloat, "0.5", "0..1", "", V56, 57, 1},
        {"chrome factor", kFloat, "0.3", "0..1", "", V56, 58, 1}},
       {{"ambient factor@6000300/2", "ambient factor@5060300/1"},
        {"diffuse factor@6000300/2", "diffuse factor@5060300/1"},
        {"specular factor@6000300/2", "specular factor@5060300/1"},
        {"chrome factor@6000300/2", "chrome factor@5060300/1"},
        {"roughness@6000300/2", "roughness@5060300/1"}},
       [] {
         // The order fixes the indices by which this shader's own tests read its uniforms: the eye
         // is 3, the pinhole mark 4, Param1 5, the Cg table 6, the GLSL table 7 and SpecExp 8. A
         // uniform inserted in the middle breaks those tests as well as this row.
         std::vector<Uniform> u = unnamed({kFloat, kFloat, kFloat, KI_TYPE_POINT, kBool});
         u.push_back({"Param1", kHPoint, kProgramUniform});
         u.push_back({"LookUpTable", kPointer, 0xB00});
         u.push_back({"glsl_LookUpTable", kPointer, 0xD00});
         u.push_back({"SpecExp", kFloat, 0x1700});
         return u;
       }(),
       {3, 0, 4, 35, 0, 1, 0, 0, 0},
       {3, 0, 4, 35, 0, 1, 0, 0xF0022, 0},
       {1},
       {"Co", "Pw", "Ng", "N", "unitI", "sample_type"},
       {2, 3, 4, 5, 6, 11, 20, 23},
       {},
       ""},
      {"grid", KI_SHADER_CLASS_INTERFACE, V75, V75,
       {{"primitive", kPointer, "none", "", "", V75, 49, 1},
        {"x repetitions", KI_TYPE_NAT32, "3", "1..(open end stored as 4.29497e+09)", "1..10", V75, 50, 1},
        {"y repetitions", KI_TYPE_NAT32, "3", "1..(open end stored as 4.29497e+09)", "1..10", V75, 51, 1},
        {"z repetitions", KI_TYPE_NAT32, "1", "1..(open end stored as 4.29497e+09)", "1..10", V75, 52, 1},
        {"x scale", kFloat, "1", "0.001..", "", V75, 53, 1},
        {"y scale", kFloat, "1", "0.001..", "", V75, 54, 1},
        {"z scale", kFloat, "1", "0.001..", "", V75, 55, 1},
        {"location", KI_TYPE_POINT, "0,0,0", "", "", V75, 56, 1},
        {"axis", KI_TYPE_VECTOR, "0,0,1", "", "", V75, 57, 1},
        {"front", KI_TYPE_VECTOR, "1,0,0", "", "", V75, 58, 1},
        {"scale", kFloat, "1", "0.001..", "", V75, 59, 0x11},
        {"rotation", kFloat, "0", "-180..180", "", V75, 60, 1},
        {"kigeometry", kPointer, "none", "", "", V75, 28, 5},
        {"kigeometrybounds", KI_TYPE_BOUNDS, "0", "", "", V75, 29, 5},
        {"kilocation", KI_TYPE_POINT, "0,0,0", "", "", V75, 30, 5},
        {"kiaxis", KI_TYPE_VECTOR, "0,0,0", "", "", V75, 33, 5},
        {"kifront", KI_TYPE_VECTOR, "0,0,0", "", "", V75, 34, 5},
        {"kirotation", kFloat, "0", "", "", V75, 35, 5},
        {"kiscaling", kFloat, "0", "", "", V75, 36, 5},
        {"kitempgeometry", kBool, "0", "", "", V75, 41, 5}},
       {},
       unnamed({kPointer, KI_TYPE_BOUNDS, KI_TYPE_VECTOR, KI_TYPE_VECTOR, kPointer}),
       kPlainFlags,
       kPlainFlags,
       {16, 125},
       {},
       {2, 3, 4, 5, 6, 18},
       {},
       nullptr},
      {"advanced geometry grid", KI_SHADER_CLASS_INTERFACE, V753, V753,
       {{"standard primitive", kEnum, "2", "{1,2,3,4,5}", "", V753, 49, 1},
        {"x repetitions", KI_TYPE_NAT32, "3", "1..(open end stored as 1e+07)", "1..10", V753, 50, 1},
        {"y repetitions", KI_TYPE_NAT32, "3", "1..(open end stored as 1e+07)", "1..10", V753, 51, 1},
        {"z repetitions", KI_TYPE_NAT32, "3", "1..(open end stored as 1e+07)", "1..10", V753, 52, 1},
        {"x scale", kFloat, "1", "0.001..", "", V753, 53, 1},
        {"y scale", kFloat, "1", "0.001..", "", V753, 54, 1},
        {"z scale", kFloat, "1", "0.001..", "", V753, 55, 1},
        {"location", KI_TYPE_POINT, "0,0,0", "", "", V753, 56, 1},
        {"axis", KI_TYPE_VECTOR, "0,0,1", "", "", V753, 57, 1},
        {"front", KI_TYPE_VECTOR, "1,0,0", "", "", V753, 58, 1},
        {"scale", kFloat, "1", "0.001..", "", V753, 59, 0x11},
        {"rotation", kFloat, "0", "-180..180", "", V753, 60, 1},
        {"kigeometry", kPointer, "none", "", "", V753, 28, 5},
        {"kigeometrybounds", KI_TYPE_BOUNDS, "0", "", "", V753, 29, 5},
        {"kilocation", KI_TYPE_POINT, "0,0,0", "", "", V753, 30, 5},
        {"kiaxis", KI_TYPE_VECTOR, "0,0,0", "", "", V753, 33, 5},
        {"kifront", KI_TYPE_VECTOR, "0,0,0", "", "", V753, 34, 5},
        {"kirotation", kFloat, "0", "", "", V753, 35, 5},
        {"kiscaling", kFloat, "0", "", "", V753, 36, 5},
        {"kitempgeometry", kBool, "0", "", "", V753, 41, 5}},
       {},
       unnamed({kPointer, KI_TYPE_BOUNDS, KI_TYPE_VECTOR, KI_TYPE_VECTOR}),
       kPlainFlags,
       kPlainFlags,
       {16, 125},
       {},
       {2, 3, 4, 5, 6, 18},
       {},
       nullptr},
      {"base", KI_SHADER_CLASS_COLOUR, V56, V56, {}, {}, {}, kPlainFlags, kPlainFlags, {0}, {"Ci", "Co"}, {2, 3, 4}, {},
       "Co = Ci;"},
      {"base", KI_SHADER_CLASS_TRANSPARENCY, V56, V56, {}, {}, {}, {0, 2, 4, 35, 0, 0, 0, 0, 0},
       {0, 2, 4, 35, 0, 0, 0, 0, 0}, {2}, {"Ti", "To"}, {2, 3, 4}, {}, nullptr},
      {"base", KI_SHADER_CLASS_REFLECTANCE, V56, V56,
       {{"reflectance kd", kFloat, "0", "", "", V56, 5, 5}, {"reflectance kt", kFloat, "0", "", "", V56, 6, 5}},
       {}, {}, kPlainFlags, kPlainFlags, {1}, {"Ci", "Co"}, {2, 3, 4}, {}, nullptr},
      {"wrapped bump map", KI_SHADER_CLASS_DISPLACEMENT, V56, V76,
       {{"file name", kText, "''", "", "", V71, 49, 1},
        {"amplitude", kFloat, "0.1", "..", "-1..1", V56, 51, 1},
        {"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"aspect ratio", kFloat, "1", "1e-06..", "0.01..1000", V71, 10071, 1},
        {"width", kFloat, "1", "1e-06..", "0.01..1000", V76, 10076, 129},
        {"height", kFloat, "1", "1e-06..", "0.01..1000", V76, 10077, 129},
        {"image", kPointer, "none", "", "", V71, 10062, 1},
        {"softness", kFloat, "1", "0..", "", V56, 58, 1},
        {"shader image ptr", kPointer, "none", "", "", V56, 3, 5},
        {"shader image file", kText, "''", "", "", V56, 4, 5},
        {"file name", kText, "''", "", "", V56, 50, 1},
        {"image", kPointer, "none", "", "", V56, 57, 1}},
       kTiledImageHistories,
       [] {
         // The program takes its scales from Params, z for s and x for t, and the amplitude from
         // y. A texel of 0.5 means no tilt: with an amplitude of 0.1, a texel of 0.75 gives (0.75
         // - 0.5) * 2 * 0.1 = 0.05, which is taken off the normal along dPds or dPdt before it is
         // normalised again.
         std::vector<Uniform> u = unnamed({kPointer, kFloat, kFloat, kPointer});
         u.push_back({"Params", kHPoint, kProgramUniform});
         u.push_back({"BumpMap", kPointer, kProgramTexture});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t", "dPds", "dPdt", "ds", "dt"},
       {2, 3, 4, 5, 6},
       {},
       "float2 st_Coords = float2(Params.z * TexCoords.x, Params.x * TexCoords.y);\n"
       "float2 disp = tex2D(BumpMap, st_Coords).xy;\n"
       "disp = (disp - 0.5) * 2.0 * Params.y;\n"
       "N = normalize(N - dPds * disp.x - dPdt * disp.y);\n",
       "vec2 st_Coords = vec2(Params.z * TexCoords.x, Params.x * TexCoords.y);\n"
       "vec2 disp = texture2D(BumpMap, st_Coords).xy;\n"
       "disp = (disp - 0.5) * 2.0 * Params.y;\n"
       "N = normalize(N - dPds * disp.x - dPdt * disp.y);\n"},
      {"wrapped height map", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_RAVD70, V76,
       {{"file name", kText, "''", "", "", V71, 49, 1},
        {"amplitude", kFloat, "0.1", "..", "-1..1", V71, 51, 1},
        {"image", kPointer, "none", "", "", V71, 10062, 1},
        {"softness", kFloat, "1", "0..", "", KI_VERSION_RAVD70, 55, 1},
        {"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"shift axis", kEnum, "0", "{0,1,2}", "", KI_VERSION_RAVD70, 58, 1},
        {"shift", kFloat, "1", "..", "", KI_VERSION_RAVD70, 59, 1},
        {"depth scale", kFloat, "1", "0..1.5", "", KI_VERSION_RAVD70, 60, 1},
        {"aspect ratio", kFloat, "1", "1e-06..", "0.01..1000", V75, 10071, 1},
        {"width", kFloat, "1", "1e-06..", "0.01..1000", V76, 10076, 129},
        {"height", kFloat, "1", "1e-06..", "0.01..1000", V76, 10077, 129},
        {"shader image ptr", kPointer, "none", "", "", KI_VERSION_RAVD70, 3, 5},
        {"shader image file", kText, "''", "", "", KI_VERSION_RAVD70, 4, 5},
        {"file name", kText, "''", "", "", KI_VERSION_RAVD70, 50, 1},
        {"amplitude", kFloat, "0.1", "..", "-1..1", KI_VERSION_RAVD70, 52, 1},
        {"image", kPointer, "none", "", "", KI_VERSION_RAVD70, 54, 1},
        {"scale", kFloat, "1", "0..", "", KI_VERSION_RAVD70, 57, 1}},
       {{"file name@7010300/1", "file name@7000300/1"},
        {"amplitude@7010300/1", "amplitude@7000300/1"},
        {"image@7010300/1", "image@7000300/1"},
        {"scale@7010300/11", "scale@7000300/1"}},
       [] {
         // The same uniforms in the same places as the wrapped bump map, but this program scales
         // both coordinates by Params.x, where the bump map takes z for s. The texels are decoded
         // alike, and the two tilts are taken off the normal in separate steps before the one
         // normalisation.
         std::vector<Uniform> u = unnamed({kPointer, kFloat, kFloat, kPointer});
         u.push_back({"Params", kHPoint, kProgramUniform});
         u.push_back({"BumpMap", kPointer, kProgramTexture});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t", "dPds", "dPdt", "ds", "dt"},
       {2, 3, 4, 5, 6},
       {},
       "float2 st_Coords = Params.x * TexCoords.xy;\n"
       "float2 disp = tex2D(BumpMap, st_Coords).xy;\n"
       "disp = (disp - 0.5) * 2.0 * Params.y;\n"
       "N = N - dPds * disp.x;\n"
       "N = N - dPdt * disp.y;\n"
       "N = normalize(N);\n",
       "vec2 st_Coords = Params.x * TexCoords.xy;\n"
       "vec2 disp = texture2D(BumpMap, st_Coords).xy;\n"
       "disp = (disp - 0.5) * 2.0 * Params.y;\n"
       "N = N - dPds * disp.x;\n"
       "N = N - dPdt * disp.y;\n"
       "N = normalize(N);\n"},
      {"casting", KI_SHADER_CLASS_DISPLACEMENT, V56, V60,
       {kScaleArg,
        {"casting amplitude", kFloat, "0.05", "..", "-1..1", V56, 50, 1},
        {"dented amplitude", kFloat, "0.5", "..", "-1..1", V56, 51, 1},
        {"dented scale", kFloat, "1", "0..", "", V56, 52, 1},
        {"dented threshold", kFloat, "0.8", "0..1", "0.5..0.9", V56, 53, 1},
        {"detail", kInt, "2", "1..16", "1..6", V56, 54, 1},
        {"scale", kFloat, "1", "0..", "", V56, 55, 1}},
       {kScaleHistory("scale@5060300/1")},
       [] {
         // This is the row whose languages call different libraries: the test takes "KSD snoise"
         // for the Cg text from the row's last field and "KSD noise" for the GLSL text from the
         // common list.
         std::vector<Uniform> u = unnamed({kFloat, kPointer});
         for (const char *n : {"Param0", "Param1"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6, 0},
       {3},
       {"P", "N"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD noise"},
       nullptr, nullptr, true,
       {"KSD snoise"}},
      {"rough", KI_SHADER_CLASS_DISPLACEMENT, V56, V60,
       {kScaleArg,
        {"amplitude", kFloat, "0.1", "..", "-10..10", V56, 50, 1},
        {"detail", kInt, "3", "1..16", "", V56, 51, 1},
        {"sharpness", kInt, "1", "1..10", "", V56, 52, 1},
        {"scale", kFloat, "1", "0..", "", V56, 53, 1}},
       {kScaleHistory("scale@5060300/1")},
       [] {
         // Params is of the colour type here, where the wrapped bump map's Params is a
         // four-component point, so type and name both matter. The row leaves the helper mark at
         // its default, which makes the test require that neither language carries a helper text.
         std::vector<Uniform> u = unnamed({kFloat, kPointer});
         u.push_back({"Params", kColour, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6, 0},
       {3},
       {"P", "N"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD noise"}},
      {"wrapped dimple", KI_SHADER_CLASS_DISPLACEMENT, V56, V75,
       {kScaleArg,
        {"separation", kFloat, "1", "0..", "0..100", V56, 50, 129},
        {"radius", kFloat, "0.5", "0..", "", V75, 51, 129},
        {"centre depth", kFloat, "0.25", "0..", "0.1..0.5", V75, 52, 129},
        {"blend", kFloat, "0.1", "0..1", "", V56, 53, 1},
        {"centre depth", kFloat, "0.25", "0..1", "0.1..0.5", V56, 56, 129},
        {"scale", kFloat, "1", "0..", "", V56, 54, 1},
        {"radius", kFloat, "0.5", "0..1", "", V56, 55, 129}},
       {kScaleHistory("scale@5060300/1"), {"radius@7050300/81", "radius@5060300/81"},
        {"centre depth@7050300/81", "centre depth@5060300/81"}},
       [] {
         // One unnamed pointer, then Param0 to Param2 at places 1 to 3. Radius and centre depth
         // have two definitions each: the V56 ones are limited to 0..1, and the V75 ones are open
         // above.
         std::vector<Uniform> u = unnamed({kPointer});
         for (const char *n : {"Param0", "Param1", "Param2"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {},
       nullptr, nullptr, true},
      {"wrapped knurl", KI_SHADER_CLASS_DISPLACEMENT, V56, V60,
       {kScaleArg,
        {"blend", kFloat, "0.1", "0..1", "", V56, 50, 1},
        {"amplitude", kFloat, "1", "..", "-1..1", V56, 51, 1},
        {"scale", kFloat, "1", "0..", "", V56, 52, 1}},
       {kScaleHistory("scale@5060300/1")},
       [] {
         std::vector<Uniform> u = unnamed({kPointer});
         u.push_back({"Param0", kHPoint, kProgramUniform});
         u.push_back({"Param1", kFloat, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {},
       nullptr, nullptr, true},
      {"wrapped rough", KI_SHADER_CLASS_DISPLACEMENT, V56, V71,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"amplitude", kFloat, "0.1", "..", "-1..1", V56, 51, 1},
        {"detail", kInt, "3", "1..16", "", V56, 52, 1},
        {"sharpness", kInt, "1", "0..10", "", V56, 53, 1},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1}},
       {{"scale@7010300/11", "scale@5060300/1"}},
       [] {
         // The lookup table appears twice, under one name for each language and with the flags
         // 0xB00 and 0xD00. The range of sharpness starts at 0 here, whereas that of "rough"
         // starts at 1.
         std::vector<Uniform> u = unnamed({kPointer});
         for (const char *n : {"Param0", "Param1"}) u.push_back({n, kHPoint, kProgramUniform});
         u.push_back({"texture_LUT", kPointer, 0xB00});
         u.push_back({"glsl_texture_LUT", kPointer, 0xD00});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {},
       nullptr, nullptr, true},
      {"wrapped tread plate", KI_SHADER_CLASS_DISPLACEMENT, V56, V71,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"radius", kFloat, "0.4", "0..1", "", V56, 51, 1},
        {"amplitude", kFloat, "1", "..", "-1..1", V56, 52, 1},
        {"blend", kFloat, "0.2", "0..1", "", V56, 53, 1},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1}},
       {{"scale@7010300/11", "scale@5060300/1"}},
       [] {
         // Params3 is a single float after two four-component points. The scale is at V71 with
         // flags 17, so its history reads 7010300/11 and not the 6000300/12 that kScaleHistory
         // writes; that helper does not fit this row.
         std::vector<Uniform> u = unnamed({kPointer});
         for (const char *n : {"Params1", "Params2"}) u.push_back({n, kHPoint, kProgramUniform});
         u.push_back({"Params3", kFloat, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {},
       nullptr, nullptr, true},
      {"eroded", KI_SHADER_CLASS_TRANSPARENCY, V56, V60,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"coverage", kFloat, "0.5", "0..1", "", V56, 50, 1},
        {"fuzz", kFloat, "0.1", "0..1", "", V56, 51, 1},
        {"scale", kFloat, "1", "0..", "", V56, 52, 1}},
       {{"scale@6000300/12", "scale@5060300/1"}},
       [] {
         // Alpha is the complement of the edge from Param.y to Param.z, so a noise value up to
         // Param.y gives 1 and one from Param.z on gives 0. Param.x scales the point before the
         // noise is taken, and the text reads no Param.w.
         std::vector<Uniform> u = unnamed({kFloat, kFloat, kFloat});
         u.push_back({"Param", kHPoint, kProgramUniform});
         return u;
       }(),
       {2, 1, 4, 35, 0, 0, 0, 0, 0},
       {2, 1, 4, 35, 0, 0, 0, 0x44, 0},
       {2},
       {"P", "alpha"},
       {2, 3, 4, 5, 6},
       {},
       "float3 sample_point = P * Param.x;\n"
       "float val = ksd_noise3(sample_point);\n"
       "Alpha = 1.0 - " EDGE("Param.y", "Param.z", "val") ";\n",
       "vec3 sample_point = P * Param.x;\n"
       "float val = ksd_noise3(sample_point);\n"
       "Alpha = 1.0 - " EDGE("Param.y", "Param.z", "val") ";\n",
       {"KSD noise"}},
      {"wrapped image", KI_SHADER_CLASS_TRANSPARENCY, V56, V76, tiled_image_args(), kTiledImageHistories,
       tiled_image_uniforms("Filter"),
       {1, 2, 3, 35, 0, 0, 0, 0, 0},
       {1, 2, 3, 35, 0, 0, 0, 0x740, 0},
       {2},
       {"To", "s", "t", "dPds", "dPdt", "ds", "dt"},
       {2, 3, 4, 5, 6},
       {},
       "float2 st = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
       "To = tex2D(Filter, st).rgb;\n"
       "float3 clear = float3(1.0, 1.0, 1.0) - To;\n"
       "Alpha = min(min(clear.x, clear.y), clear.z);\n",
       "vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
       "To = texture2D(Filter, st).rgb;\n"
       "vec3 clear = vec3(1.0, 1.0, 1.0) - To;\n"
       "Alpha = min(min(clear.x, clear.y), clear.z);\n"},
      {"wrapped mask", KI_SHADER_CLASS_TRANSPARENCY, V56, V76, tiled_image_args(), kTiledImageHistories,
       tiled_image_uniforms("TextureMap"),
       {1, 1, 3, 35, 0, 0, 0, 0, 0},
       {1, 1, 3, 35, 0, 0, 0, 0x740, 0},
       {2},
       {"s", "t", "dPds", "dPdt", "alpha", "ds", "dt"},
       {2, 3, 4, 5, 6},
       {},
       "float2 st = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
       "float4 m = tex2D(TextureMap, st);\n"
       "Alpha = Params.z < 0.5 ? m.a : m.r;\n",
       "vec2 st = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
       "vec4 m = texture2D(TextureMap, st);\n"
       "Alpha = Params.z < 0.5 ? m.a : m.r;\n"},
      {"wrapped checker", KI_SHADER_CLASS_COLOUR, V56, V60,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"odd colour", kColour, "1,1,1", "0..", "0..1", V56, 50, 1},
        {"even colour", kColour, "0,0,0", "0..", "0..1", V56, 51, 1},
        {"fuzz", kFloat, "0", "0..1", "", V56, 52, 1},
        {"size", kFloat, "1", "0..", "", V56, 53, 1}},
       {{"scale@6000300/12", "size@5060300/1"}},
       [] {
         // The history joins two names: the current definition is "scale" at V60 and the older one
         // "size" at V56. Both are in the argument list too, where "size" comes last. Behind six
         // unnamed floats the two colours are uniforms 6 and 7, and Params is 8.
         std::vector<Uniform> u = unnamed({kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         u.push_back({"OddColour", kColour, kProgramUniform});
         u.push_back({"EvenColour", kColour, kProgramUniform});
         u.push_back({"Params", kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 0, 3, 35, 0, 0, 0, 0, 0}, {1, 0, 3, 35, 0, 0, 0, 0x620, 0}, {0}, {"Co", "s", "t"}, {2, 3, 4, 5, 6}, {},
       kCheckerColourCg, kCheckerColourGlsl},
      {"wrapped checker", KI_SHADER_CLASS_TRANSPARENCY, V56, V60,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"odd coverage", kFloat, "1", "0..1", "", V56, 50, 1},
        {"even coverage", kFloat, "0", "0..1", "", V56, 51, 1},
        {"fuzz", kFloat, "0", "0..1", "", V56, 52, 1},
        {"size", kFloat, "1", "0..", "", V56, 53, 1}},
       {{"scale@6000300/12", "size@5060300/1"}},
       [] {
         // One unnamed float more than the colour checker and no colour uniforms, because the
         // coverages reach the program inside Params, as kCheckerCoverageCg shows with z and w.
         std::vector<Uniform> u = unnamed({kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         u.push_back({"Params", kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 1, 3, 35, 0, 0, 0, 0, 0}, {1, 1, 3, 35, 0, 0, 0, 0x640, 0}, {2}, {"s", "t", "alpha"}, {2, 3, 4, 5, 6}, {},
       kCheckerCoverageCg, kCheckerCoverageGlsl},
      {"wrapped brick", KI_SHADER_CLASS_COLOUR, V56, V76,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"brick width", kFloat, "1", "0..", "", V72, 51, 0x81},
        {"brick height", kFloat, "0.5", "0..", "", V72, 52, 0x81},
        {"mortar size", kFloat, "0.1", "0..", "", V72, 53, 0x81},
        {"brick colour", kColour, "1,0.58,0.19", "0..", "0..1", V56, 54, 1},
        {"mortar colour", kColour, "0.58,0.58,0.58", "0..", "0..1", V56, 55, 1},
        {"fuzz", kFloat, "0.5", "0..1", "", V76, 56, 1},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1},
        {"fuzz", kFloat, "0.5", "", "", V56, 57, 1},
        {"brick width", kFloat, "1", "0..1", "", V56, 58, 1},
        {"brick height", kFloat, "0.5", "0..1", "", V56, 59, 1},
        {"mortar size", kFloat, "0.1", "0..0.5", "", V56, 60, 1}},
       {{"scale@6000300/12", "scale@5060300/1"},
        {"brick width@7020300/81", "brick width@5060300/1"},
        {"brick height@7020300/81", "brick height@5060300/1"},
        {"mortar size@7020300/81", "mortar size@5060300/1"},
        {"fuzz@7060300/1", "fuzz@5060300/1"}},
       [] {
         // The floats are all unnamed, so one too many or too few shows only as a wrong count or a
         // shifted id. After them come the two colours and Param0 to Param2, the names kBrickCg
         // reads. fuzz has a Range only at V76; its V56 definition, with id 57, has no constraint.
         std::vector<Uniform> u = unnamed(std::initializer_list<KtType>{
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat,
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         u.push_back({"BrickColour", kColour, kProgramUniform});
         u.push_back({"MortarColour", kColour, kProgramUniform});
         for (const char *n : {"Param0", "Param1", "Param2"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 0, 3, 35, 0, 0, 0, 0, 0}, {1, 0, 3, 35, 0, 0, 0, 0x620, 0}, {0}, {"Co", "s", "t"}, {2, 3, 4, 5, 6}, {},
       kBrickCg, kBrickGlsl},
      {"wrapped grid", KI_SHADER_CLASS_COLOUR, V56, V72,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"width", kFloat, "0.8", "0..", "0..1", V72, 50, 0x81},
        {"height", kFloat, "0.8", "0..", "0..1", V72, 51, 0x81},
        {"grid size", kFloat, "0.2", "0..", "0..1", V60, 10004, 0x82},
        {"grid colour", kColour, "1,0,0", "0..", "0..1", V56, 53, 1},
        {"background colour", kColour, "1,1,1", "0..", "0..1", V56, 54, 1},
        {"fuzz", kFloat, "0", "0..1", "", V56, 55, 1},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"width", kFloat, "0.8", "0..1", "", V56, 56, 1},
        {"height", kFloat, "0.8", "0..1", "", V56, 57, 1},
        {"scale", kFloat, "1", "0..", "", V60, 58, 1},
        {"scale", kFloat, "1", "0..1", "", V56, 59, 1},
        {"grid size", kFloat, "0.2", "0..1", "", V56, 60, 1}},
       {{"scale@7010300/11", "scale@6000300/1", "scale@5060300/1"},
        {"width@7020300/81", "width@5060300/1"},
        {"height@7020300/81", "height@5060300/1"},
        {"grid size@6000300/82", "grid size@5060300/1"}},
       [] {
         // The scale has three definitions here, at V71, V60 and V56, and its history lists them
         // newest first. Their ranges differ: 1e-06.., 0.. and 0..1. In the argument list the two
         // older ones, with ids 58 and 59, stand behind the current arguments.
         std::vector<Uniform> u = unnamed(std::initializer_list<KtType>{
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat,
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         u.push_back({"BackColour", kColour, kProgramUniform});
         u.push_back({"GridColour", kColour, kProgramUniform});
         for (const char *n : {"Params0", "Params1", "Params2"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 0, 3, 35, 0, 0, 0, 0, 0}, {1, 0, 3, 35, 0, 0, 0, 0x620, 0}, {0}, {"Co", "s", "t"}, {2, 3, 4, 5, 6}, {},
       kGridColourCg, kGridColourGlsl},
      {"wrapped grid", KI_SHADER_CLASS_TRANSPARENCY, V56, V71,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"width", kFloat, "0.8", "0..", "0..1", V56, 51, 0x81},
        {"height", kFloat, "0.8", "0..", "0..1", V56, 52, 0x81},
        {"grid size", kFloat, "0.2", "0..", "0..1", V60, 10004, 0x82},
        {"transparency", kFloat, "0", "0..1", "", V56, 54, 1},
        {"fuzz", kFloat, "0.5", "0..1", "", V56, 55, 1},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1},
        {"grid size", kFloat, "0.2", "0..1", "", V56, 56, 1}},
       {{"scale@7010300/11", "scale@5060300/1"}, {"grid size@6000300/82", "grid size@5060300/1"}},
       [] {
         // The same run of unnamed floats as the colour grid but no colour uniforms, since the
         // program writes only Alpha. The three Params have the same names as the colour grid's
         // but another layout, as the two texts show.
         std::vector<Uniform> u = unnamed(std::initializer_list<KtType>{
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat,
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         for (const char *n : {"Params0", "Params1", "Params2"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 3, 3, 35, 0, 0, 0, 0, 0}, {1, 3, 3, 35, 0, 0, 0, 0x640, 0}, {2}, {"To", "s", "t", "alpha"},
       {2, 3, 4, 5, 6}, {}, kGridCoverageCg, kGridCoverageGlsl},
      {"wrapped square", KI_SHADER_CLASS_TRANSPARENCY, V56, V71,
       {{"s min", kFloat, "0", "..", "0..1", V60, 49, 1},
        {"s max", kFloat, "1", "..", "0..1", V60, 50, 1},
        {"t min", kFloat, "0", "..", "0..1", V60, 51, 1},
        {"t max", kFloat, "1", "..", "0..1", V60, 52, 1},
        {"s fuzz", kFloat, "0.1", "0..1", "", V56, 53, 1},
        {"t fuzz", kFloat, "0.1", "0..1", "", V56, 54, 1},
        {"inside coverage", kFloat, "1", "0..1", "", V56, 55, 1},
        {"outside coverage", kFloat, "0", "0..1", "", V56, 56, 1},
        {"scale", kFloat, "1", "1e-06..", "0.01..1000", V71, 10001, 17},
        {"t max", kFloat, "1", "0..1", "", V56, 61, 1},
        {"s min", kFloat, "0", "0..1", "", V56, 58, 1},
        {"s max", kFloat, "1", "0..1", "", V56, 59, 1},
        {"t min", kFloat, "0", "0..1", "", V56, 60, 1}},
       {{"s min@6000300/1", "s min@5060300/1"},
        {"s max@6000300/1", "s max@5060300/1"},
        {"t min@6000300/1", "t min@5060300/1"},
        {"t max@6000300/1", "t max@5060300/1"}},
       [] {
         // SData and TData hold four edges each, and AlphaData the outside coverage followed by
         // the amount added inside, as kSquareText reads them. A pointer stands among the floats,
         // at place 9, so they are not one uniform run.
         std::vector<Uniform> u = unnamed(std::initializer_list<KtType>{
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kFloat, kPointer,
             kFloat, kFloat, kFloat, kFloat, kFloat, kFloat});
         for (const char *n : {"SData", "TData", "AlphaData"}) u.push_back({n, kHPoint, kProgramUniform});
         return u;
       }(),
       {1, 1, 3, 35, 0, 0, 0, 0, 0}, {1, 1, 3, 35, 0, 0, 0, 0x640, 0}, {2}, {"s", "t", "alpha"}, {2, 3, 4, 5, 6}, {},
       kSquareText, nullptr},
      stripes_row("wrapped s stripe", true, {"Co", "s"}, "TexCoords.x"),
      stripes_row("wrapped t stripe", true, {"Co", "t"}, "TexCoords.y"),
      stripes_row("wrapped diagonal", false, {"Co", "s", "t"}, nullptr),
      {"wrapped polka", KI_SHADER_CLASS_COLOUR, V56, V72,
       {kScaleArg,
        {"separation", kFloat, "1", "0..", "1..1", V72, 51, 129},
        {"radius", kFloat, "0.4", "0..", "0..0.6", V72, 52, 129},
        {"edge softness", kFloat, "0.1", "0..1", "0..0.2", V56, 53, 1},
        {"background colour", kColour, "1,1,1", "0..", "0..1", V56, 54, 1},
        {"spot colour", kColour, "1,0,0", "0..", "0..1", V56, 55, 1},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"scale", kFloat, "1", "0..1", "", V56, 50, 1},
        {"separation", kFloat, "1", "0..1", "1..1", V56, 56, 1},
        {"radius", kFloat, "0.4", "0..1", "0..0.6", V56, 57, 1}},
       {kScaleHistory("scale@5060300/1"), {"separation@7020300/81", "separation@5060300/1"},
        {"radius@7020300/81", "radius@5060300/1"}},
       polka_uniforms(),
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {1, 0, 3, 35, 0, 0, 0, 0x620, 0},
       {0},
       {"Co", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "float2 cell = float2(fmod(TexCoords.x, Params.x), fmod(TexCoords.y, Params.x));\n"
       "if (TexCoords.x < 0.0) cell.x += Params.x;\n"
       "if (TexCoords.y < 0.0) cell.y += Params.x;\n"
       "float2 offset = Params.yy - cell;\n"
       "float d2 = dot(offset, offset);\n"
       "float value = " EDGE("Params.z", "Params.w", "d2") ";\n"
       "Co = lerp(SpotColour, BackColour, value);\n",
       "vec2 cell = mod(TexCoords.xy, Params.xx);\n"
       "vec2 offset = Params.yy - cell;\n"
       "float d2 = dot(offset, offset);\n"
       "float value = " EDGE("Params.z", "Params.w", "d2") ";\n"
       "Co = mix(SpotColour, BackColour, value);\n",
       {}},
      {"solid polka", KI_SHADER_CLASS_COLOUR, V56, V72,
       {kScaleArg,
        {"separation", kFloat, "1", "0..", "0..1", V72, 50, 129},
        {"radius", kFloat, "0.4", "0..", "0..0.6", V72, 51, 129},
        {"edge softness", kFloat, "0.1", "0..1", "", V56, 52, 1},
        {"background colour", kColour, "1,1,1", "0..", "0..1", V56, 53, 1},
        {"spot colour", kColour, "1,0,0", "0..", "0..1", V56, 54, 1},
        {"scale", kFloat, "1", "0..", "", V56, 57, 1},
        {"separation", kFloat, "1", "0..1", "", V56, 55, 1},
        {"radius", kFloat, "0.4", "0..1", "", V56, 56, 1}},
       {kScaleHistory("scale@5060300/1"), {"separation@7020300/81", "separation@5060300/1"},
        {"radius@7020300/81", "radius@5060300/1"}},
       polka_uniforms(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0x24, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4, 5, 6},
       {},
       "float3 cell = float3(fmod(P.x, Params.x), fmod(P.y, Params.x), fmod(P.z, Params.x));\n"
       "if (P.x < 0.0) cell.x += Params.x;\n"
       "if (P.y < 0.0) cell.y += Params.x;\n"
       "if (P.z < 0.0) cell.z += Params.x;\n"
       "float3 offset = Params.yyy - cell;\n"
       "float d2 = dot(offset, offset);\n"
       "float value = " EDGE("Params.z", "Params.w", "d2") ";\n"
       "Co = lerp(SpotColour, BackColour, value);\n",
       "vec3 cell = mod(P, Params.xxx) - Params.x * sign(clamp(-P, 0.0, 1.0));\n"
       "cell += Params.x * (vec3(1.0) - step(vec3(0.0), P));\n"
       "vec3 offset = Params.yyy - cell;\n"
       "float d2 = dot(offset, offset);\n"
       "float value = " EDGE("Params.z", "Params.w", "d2") ";\n"
       "Co = mix(SpotColour, BackColour, value);\n",
       {}},
      {"solid clouds", KI_SHADER_CLASS_COLOUR, V56, V71,
       {kScaleArg,
        {"background colour", kColour, "0,0,1", "0..", "0..1", V56, 50, 1},
        {"clouds colour", kColour, "1,1,1", "0..", "0..1", V56, 51, 1},
        {"detail", kInt, "2", "1..10", "1..5", V71, 52, 1},
        {"scale", kFloat, "1", "0..", "0..", V56, 54, 1},
        {"detail", kInt, "2", "1..16", "5..15", V56, 53, 1}},
       {kScaleHistory("scale@5060300/1"), {"detail@7010300/1", "detail@5060300/1"}},
       [] {
         // The blend weight is Params.y times the distance of the noise from 0.5: with Params.y =
         // 2, a noise of 0.5 leaves the background and 0.9 gives 0.8 of the cloud colour. This row
         // keeps its default flag words after the load and has no entry slot past 4, although it
         // has program texts.
         std::vector<Uniform> u = unnamed({kFloat, kFloat});
         u.push_back({"Params", kHPoint, kProgramUniform});
         u.push_back({"BackgroundColour", kColour, kProgramUniform});
         u.push_back({"CloudColour", kColour, kProgramUniform});
         return u;
       }(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4},
       {},
       "float3 sample_point = Params.x * P;\n"
       "float sum = Params.y * abs(0.5 - ksd_noise3(sample_point));\n"
       "Co = lerp(BackgroundColour, CloudColour, sum);\n",
       "vec3 sample_point = Params.x * P;\n"
       "float sum = Params.y * abs(0.5 - ksd_noise3(sample_point));\n"
       "Co = mix(BackgroundColour, CloudColour, sum);\n",
       {"KSD noise"}},
      {"cubes", KI_SHADER_CLASS_COLOUR, V56, V60,
       {kScaleArg,
        {"odd colour", kColour, "1,1,1", "0..", "0..1", V56, 50, 1},
        {"even colour", kColour, "0,0,0", "0..", "0..1", V56, 51, 1},
        {"size", kFloat, "1", "0..", "", V56, 52, 1}},
       {kScaleHistory("size@5060300/1")},
       [] {
         // Each axis gives +1 in the upper half of its period and -1 in the lower, and the sign of
         // the product picks the colour. The cell (0.7, 0.2, 0.2) gives 1 * -1 * -1 = 1 and so the
         // odd colour; (0.2, 0.2, 0.2) gives -1 and the even one. Crossing one face flips one
         // sign, so cubes that share a face differ.
         std::vector<Uniform> u = unnamed({kFloat});
         u.push_back({"OddColour", kColour, kProgramUniform});
         u.push_back({"EvenColour", kColour, kProgramUniform});
         u.push_back({"Params", kHPoint, kProgramUniform});
         return u;
       }(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0x24, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4, 5, 6},
       {},
       "float3 cell = frac(P * Params.x);\n"
       "float sx = cell.x > 0.5 ? 1.0 : -1.0;\n"
       "float sy = cell.y > 0.5 ? 1.0 : -1.0;\n"
       "float sz = cell.z > 0.5 ? 1.0 : -1.0;\n"
       "Co = sx * sy * sz > 0.0 ? OddColour : EvenColour;\n",
       "vec3 cell = fract(P * Params.x);\n"
       "float sx = cell.x > 0.5 ? 1.0 : -1.0;\n"
       "float sy = cell.y > 0.5 ? 1.0 : -1.0;\n"
       "float sz = cell.z > 0.5 ? 1.0 : -1.0;\n"
       "Co = sx * sy * sz > 0.0 ? OddColour : EvenColour;\n"},
      {"simple wood", KI_SHADER_CLASS_COLOUR, V56, V60,
       {kScaleArg,
        {"light wood colour", kColour, "1,0.965,0.8", "0..", "0..1", V56, 51, 1},
        {"dark wood colour", kColour, "0.98,0.85,0.53", "0..", "0..1", V56, 52, 1},
        {"point on axis", KI_TYPE_POINT, "0,0,0", "..", "", V56, 53, 1},
        {"axis direction", KI_TYPE_VECTOR, "1,0,0", "..", "0..1", V60, 54, 1},
        {"noise", kFloat, "0.5", "0..1", "", V56, 55, 1},
        {"axis direction", KI_TYPE_VECTOR, "1,0,0", "0..1", "", V56, 56, 1},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1}},
       {kScaleHistory("scale@5060300/1"), {"axis direction@6000300/1", "axis direction@5060300/1"}},
       [] {
         // The program gets the distance from the axis by taking the squared part along the axis
         // off the squared length of disp, which needs an axis of unit length. Rounding can leave
         // that difference slightly below 0, hence the test of q before the root. The ring profile
         // rises from 0 to 0.8 and drops from 0.83 to 0.9: a fraction of 0.4 gives an even mix of
         // the woods, and 0.95 gives the dark one.
         std::vector<Uniform> u = unnamed({kFloat, KI_TYPE_VECTOR});
         u.push_back({"cg_axis_point", KI_TYPE_POINT, kProgramUniform});
         u.push_back({"cg_actual_axis", KI_TYPE_POINT, kProgramUniform});
         u.push_back({"Param", KI_TYPE_POINT, kProgramUniform});
         u.push_back({"cg_lightwood", kColour, kProgramUniform});
         u.push_back({"cg_darkwood", kColour, kProgramUniform});
         return u;
       }(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0x24, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4, 5, 6},
       {},
       "float3 disp = P - cg_axis_point;\n"
       "float along = dot(disp, cg_actual_axis);\n"
       "float q = dot(disp, disp) - along * along;\n"
       "float r = q > 0.0 ? sqrt(q) : 0.0;\n"
       "float3 noise_point = 10.0 * disp * Param.y;\n"
       "r = r * Param.y + ksd_noise3(noise_point) * Param.x;\n"
       "r = r >= 0.0 ? fmod(r, 1.0) : 1.0 + fmod(r, 1.0);\n"
       "r = smoothstep(0.0, 0.8, r) * (1.0 - smoothstep(0.83, 0.9, r));\n"
       "Co = lerp(cg_darkwood, cg_lightwood, r);\n",
       "vec3 disp = P - cg_axis_point;\n"
       "float along = dot(disp, cg_actual_axis);\n"
       "float q = dot(disp, disp) - along * along;\n"
       "float r = q > 0.0 ? sqrt(q) : 0.0;\n"
       "vec3 noise_point = 10.0 * disp * Param.y;\n"
       "r = r * Param.y + ksd_noise3(noise_point) * Param.x;\n"
       "r = mod(r, 1.0);\n"
       "r = smoothstep(0.0, 0.8, r) * (1.0 - smoothstep(0.83, 0.9, r));\n"
       "Co = mix(cg_darkwood, cg_lightwood, r);\n",
       {"KSD noise"}},
      {"chrome", KI_SHADER_CLASS_COLOUR, V56, V60,
       {{"base colour", kColour, "1,1,1", "0..", "0..1", V56, 49, 1},
        {"vector", KI_TYPE_VECTOR, "0,1,0.5", "..", "-1..1", V60, 50, 1},
        {"mix", kFloat, "0.5", "0..1", "0..1", V56, 51, 1},
        {"vector", KI_TYPE_VECTOR, "0,1,0.5", "-1..1", "", V56, 52, 1}},
       {{"vector@6000300/1", "vector@5060300/1"}},
       [] {
         // The Cg text addresses the table in texels and the GLSL text as a fraction, so the
         // latter multiplies by 0.0625, one sixteenth: for disp = 4.5 the coordinate 5.5 becomes
         // 0.34375. Both blend two reads one texel apart by the fraction of disp, 0.5 here. With
         // ChromeVec and the reflected ray of unit length, disp stays within 0 to 10.
         std::vector<Uniform> u = unnamed({KI_TYPE_VECTOR});
         u.push_back({"BaseColour", kColour, kProgramUniform});
         u.push_back({"ChromeVec", KI_TYPE_VECTOR, kProgramUniform});
         u.push_back({"Mix", kFloat, kProgramUniform});
         u.push_back({"LookUpTable", kPointer, 0xB00});
         u.push_back({"GLSLLookUpTable", kPointer, 0xD00});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x10022, 0},
       {0},
       {"Co", "N", "unitI"},
       {2, 3, 4, 5, 6},
       {},
       "float3 R = reflect(UnitI, N);\n"
       "float disp = 10.0 * abs(dot(R, ChromeVec));\n"
       "float3 col1 = texRECT(LookUpTable, float2(disp + 1.0, 1.0)).rgb;\n"
       "float3 col2 = texRECT(LookUpTable, float2(disp + 2.0, 1.0)).rgb;\n"
       "float3 col = lerp(col1, col2, frac(disp));\n"
       "Co = lerp(col, BaseColour, Mix);\n",
       "vec3 R = reflect(UnitI, N);\n"
       "float disp = 10.0 * abs(dot(R, ChromeVec));\n"
       "vec3 col1 = texture1D(GLSLLookUpTable, (disp + 1.0) * 0.0625).rgb;\n"
       "vec3 col2 = texture1D(GLSLLookUpTable, (disp + 2.0) * 0.0625).rgb;\n"
       "vec3 col = mix(col1, col2, fract(disp));\n"
       "Co = mix(col, BaseColour, Mix);\n"},
      {"blue marble", KI_SHADER_CLASS_COLOUR, V56, V60,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"detail", kInt, "3", "1..16", "2..8", V56, 51, 1},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1}},
       {{"scale@6000300/12", "scale@5060300/1"}},
       [] {
         // The turbulence is stretched before the lookup: 4 * (turb - 0.375) turns 0.375 into 0
         // and 0.625 into 1, so that middle band spans the whole spline. One texture serves both
         // languages here, where the plain marble has a pair.
         std::vector<Uniform> u = unnamed({kFloat});
         u.push_back({"Param0", kHPoint, kProgramUniform});
         u.push_back({"Param1", kHPoint, kProgramUniform});
         u.push_back({"marble_SPLINE", kPointer, kProgramTexture});
         return u;
       }(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0x24, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4, 5, 6},
       {},
       "float3 sample_point = Param1.x * P;\n"
       "float turb = ksd_turbulence3(sample_point, Param0);\n"
       "turb = 4.0 * (turb - 0.375);\n"
       "Co = tex1D(marble_SPLINE, turb).rgb;\n",
       "vec3 sample_point = Param1.x * P;\n"
       "float turb = ksd_turbulence3(sample_point, Param0);\n"
       "turb = 4.0 * (turb - 0.375);\n"
       "Co = texture1D(marble_SPLINE, turb).rgb;\n",
       {"KSD turbulence", "KSD noise"}},
      {"marble", KI_SHADER_CLASS_COLOUR, V56, V60,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"detail", kInt, "4", "0..16", "2..8", V56, 51, 1},
        {"ground colour", kColour, "1,0.75,0.85", "0..", "0..1", V56, 52, 1},
        {"vein colour", kColour, "0.775,0.63,0.875", "0..", "0..1", V56, 53, 1},
        {"vein contrast", kFloat, "1", "0..1", "0.25..1", V56, 54, 1},
        {"grain", kFloat, "1", "0..3", "0..0.7", V56, 55, 1},
        {"grain scale", kFloat, "1", "0..5", "0.2..1", V56, 56, 1},
        {"shader private data", kPointer, "none", "", "", V56, 10, 5},
        {"scale", kFloat, "1", "0..", "", V56, 50, 1}},
       {{"scale@6000300/12", "scale@5060300/1"}},
       [] {
         // The named uniforms come first in this row and the unnamed ones after them, so Param0 is
         // uniform 0. The Cg table is addressed in texels, hence its factor of 256: a turbulence
         // of 0.5 gives 0.5 and then 128, whereas the GLSL text stops at 0.5.
         std::vector<Uniform> u = {{"Param0", kHPoint, kProgramUniform},
                                   {"Param1", kHPoint, kProgramUniform},
                                   {"marble_SPLINE", kPointer, 0xB00},
                                   {"glsl_marble_SPLINE", kPointer, 0xD00}};
         for (const Uniform &v : unnamed({kFloat, kFloat, kFloat, kPointer})) u.push_back(v);
         return u;
       }(),
       {2, 0, 4, 35, 0, 0, 0, 0, 0},
       {2, 0, 4, 35, 0, 0, 0, 0x24, 0},
       {0},
       {"Co", "P"},
       {2, 3, 4, 5, 6},
       {},
       "float3 sample_point = Param0.z * P;\n"
       "float turb = ksd_turbulence3(sample_point, Param1);\n"
       "turb = 4.0 * (turb - 0.375) * 256.0;\n"
       "Co = texRECT(marble_SPLINE, float2(turb, turb)).rgb;\n"
       "float t_noise = ksd_noise3(sample_point * Param0.w);\n"
       "Co = Co * (1.0 - (t_noise - 0.5) * Param0.y);\n",
       "vec3 sample_point = Param0.z * P;\n"
       "float turb = ksd_turbulence3(sample_point, Param1);\n"
       "turb = 4.0 * (turb - 0.375);\n"
       "Co = texture1D(glsl_marble_SPLINE, turb).rgb;\n"
       "float t_noise = ksd_noise3(sample_point * Param0.w);\n"
       "Co = Co * (1.0 - (t_noise - 0.5) * Param0.y);\n",
       {"KSD turbulence", "KSD noise"}},
      {"wrapped brick bonds", KI_SHADER_CLASS_COLOUR, V56, V72,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"brick width", kFloat, "1", "0..", "", V72, 50, 129},
        {"brick height", kFloat, "0.5", "0..", "", V72, 51, 129},
        {"brick depth", kFloat, "0.7", "0..", "", V72, 52, 129},
        {"mortar size", kFloat, "0.1", "0..", "", V72, 53, 129},
        {"brick side colour 1", kColour, "0.9,0.4,0.1", "", "", V56, 54, 1},
        {"brick side colour 2", kColour, "0.7,0.35,0.05", "", "", V56, 55, 1},
        {"brick end colour 1", kColour, "0.5,0.25,0", "", "", V56, 56, 1},
        {"brick end colour 2", kColour, "0.35,0.18,0", "", "", V56, 57, 1},
        {"mortar colour", kColour, "0.3,0.3,0.3", "", "", V56, 58, 1},
        {"rough scale", kFloat, "1", "1e-05..", "", V71, 59, 1},
        {"rough amplitude", kFloat, "1", "0..", "", V71, 60, 1},
        {"bond", kEnum, "1", "{1,2,3,4,5,6}", "", V56, 61, 1},
        {"fuzz", kFloat, "0.5", "0..1", "", V71, 62, 1},
        {"shader private data", kPointer, "none", "", "", V56, 10, 5},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"brick width", kFloat, "1", "0..", "", V71, 63, 1},
        {"brick height", kFloat, "0.5", "0..", "", V71, 64, 1},
        {"brick depth", kFloat, "0.7", "0..", "", V71, 65, 1},
        {"mortar size", kFloat, "0.1", "0..", "", V71, 66, 1},
        {"fuzz", kFloat, "0.5", "", "", V56, 67, 1},
        {"rough scale", kFloat, "1", "", "", V56, 68, 1},
        {"rough amplitude", kFloat, "1", "", "", V56, 69, 1},
        {"brick width", kFloat, "1", "", "", V56, 70, 1},
        {"brick height", kFloat, "0.5", "", "", V56, 71, 1},
        {"brick depth", kFloat, "0.7", "", "", V56, 72, 1},
        {"mortar size", kFloat, "0.1", "", "", V56, 73, 1},
        {"scale", kFloat, "1", "", "", V56, 74, 1}},
       {{"scale@6000300/12", "scale@5060300/1"},
        {"brick width@7020300/81", "brick width@7010300/1", "brick width@5060300/1"},
        {"brick height@7020300/81", "brick height@7010300/1", "brick height@5060300/1"},
        {"brick depth@7020300/81", "brick depth@7010300/1", "brick depth@5060300/1"},
        {"mortar size@7020300/81", "mortar size@7010300/1", "mortar size@5060300/1"},
        {"rough scale@7010300/1", "rough scale@5060300/1"},
        {"rough amplitude@7010300/1", "rough amplitude@5060300/1"},
        {"fuzz@7010300/1", "fuzz@5060300/1"}},
       [] {
         // The four sizes, width, height, depth and mortar, have three definitions each, at V72,
         // V71 and V56. Among the uniforms the loops give Param0 to Param5 the places 1 to 6 and
         // the colours 7 to 11, so GLBrickBond is 12 and the pair of random tables 13 and 14.
         std::vector<Uniform> u = unnamed({kPointer});
         for (const char *n : {"Param0", "Param1", "Param2", "Param3", "Param4", "Param5"})
           u.push_back({n, kHPoint, kProgramUniform});
         for (const char *n : {"mortar_colour", "colour1", "colour2", "end_colour1", "end_colour2"})
           u.push_back({n, kColour, kProgramUniform});
         u.push_back({"GLBrickBond", kFloat, 0x2700});
         u.push_back({"random_LUT", kPointer, 0xB00});
         u.push_back({"glsl_random_LUT", kPointer, 0xD00});
         return u;
       }(),
       {0, 0, 4, 35, 0, 0, 0, 0, 0},
       {1, 0, 4, 35, 1, 0, 0, 0x620, 0},
       {0},
       {"Co"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD simple noise2"},
       nullptr, nullptr, true},
      {"wrapped roof tiles", KI_SHADER_CLASS_COLOUR, V65, V72,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"pattern", kEnum, "0", "{0,1,2,3,4,5,6,7}", "", V65, 50, 1},
        {"tile length", kFloat, "1", "0.0001..", "0.5..2", V72, 51, 129},
        {"tile width", kFloat, "0.7", "0.0001..", "0.5..2", V72, 52, 129},
        {"tile thickness", kFloat, "0.03", "1e-06..", "0.01..0.5", V72, 53, 129},
        {"tile colour 1", kColour, "0.7,0.7,0.7", "0..", "0..1", V65, 54, 1},
        {"tile colour 2", kColour, "0.5,0.5,0.5", "0..", "0..1", V65, 55, 1},
        {"edge colour", kColour, "0,0,0", "0..", "0..1", V65, 56, 1},
        {"fuzz", kFloat, "0.5", "0..1", "0.01..1", V65, 57, 1},
        {"colour variation", kFloat, "0", "0..1", "", V65, 58, 1},
        {"colour variation scale", kFloat, "1", "0.0001..", "0.01..10", V65, 59, 1},
        {"texture map max s", kFloat, "0", "", "", V65, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V65, 24, 5},
        {"tile length", kFloat, "1", "0.0001..", "0.5..2", V65, 60, 1},
        {"tile width", kFloat, "0.7", "0.0001..", "0.5..2", V65, 61, 1},
        {"tile thickness", kFloat, "0.03", "1e-06..", "0.01..0.5", V65, 62, 1}},
       {{"tile length@7020300/81", "tile length@6050300/1"},
        {"tile width@7020300/81", "tile width@6050300/1"},
        {"tile thickness@7020300/81", "tile thickness@6050300/1"}},
       [] {
         // The program's uniforms start at place 0 here, and the one unnamed pointer stands at the
         // very end, at place 10. The shader is at V65 but its scale at V60, because the shared
         // definition has the dictionary's version and not the shader's.
         std::vector<Uniform> u;
         for (const char *n : {"Param1", "Param2", "Param3", "Param4"}) u.push_back({n, kHPoint, kProgramUniform});
         for (const char *n : {"Colour1", "Colour2", "Colour3"}) u.push_back({n, kColour, kProgramUniform});
         u.push_back({"GLReplType", kFloat, 0x2700});
         u.push_back({"random_variation_LUT", kPointer, 0xB00});
         u.push_back({"glsl_random_variation_LUT", kPointer, 0xD00});
         u.push_back({"Unnamed", kPointer, KI_PARAM_TYPE_UNIFORM});
         return u;
       }(),
       {0, 0, 4, 35, 0, 0, 0, 0, 0},
       {1, 0, 4, 35, 1, 0, 0, 0x620, 0},
       {0},
       {"Co"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD simple noise2"},
       nullptr, nullptr, true},
      {"wrapped textured brick", KI_SHADER_CLASS_COLOUR, V56, V76,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"brick width", kFloat, "1", "0..1", "0.7..1", V72, 50, 129},
        {"brick height", kFloat, "0.5", "0..1", "0.3..0.5", V72, 51, 129},
        {"mortar size", kFloat, "0.1", "0..0.5", "0.1..0.3", V72, 52, 129},
        {"brick colour 1", kColour, "0.5,0.1,0", "0..", "0..1", V56, 53, 1},
        {"brick colour 2", kColour, "0.7,0.2,0", "0..", "0..1", V56, 54, 1},
        {"mortar colour", kColour, "0.3,0.3,0.3", "0..", "0..1", V56, 55, 1},
        {"rough scale", kFloat, "1", "0..1", "0.2..0.5", V56, 56, 1},
        {"rough amplitude", kFloat, "1", "0..1", "0.5..0.8", V56, 57, 1},
        {"offset", kFloat, "0.5", "0..0.5", "", V56, 58, 1},
        {"fuzz", kFloat, "0.5", "0..1", "", V76, 59, 1},
        {"texture map max s", kFloat, "0", "", "", V56, 23, 5},
        {"texture map max t", kFloat, "0", "", "", V56, 24, 5},
        {"fuzz", kFloat, "0.5", "", "", V56, 60, 1},
        {"brick width", kFloat, "1", "0..1", "0.7..1", V56, 61, 1},
        {"brick height", kFloat, "0.5", "0..1", "0.3..0.5", V56, 62, 1},
        {"mortar size", kFloat, "0.1", "0..0.5", "0.1..0.3", V56, 63, 1},
        {"scale", kFloat, "1", "0..", "", V56, 64, 1}},
       {{"scale@6000300/12", "scale@5060300/1"},
        {"brick width@7020300/81", "brick width@5060300/1"},
        {"brick height@7020300/81", "brick height@5060300/1"},
        {"mortar size@7020300/81", "mortar size@5060300/1"},
        {"fuzz@7060300/1", "fuzz@5060300/1"}},
       [] {
         // Twenty-three floats fill places 0 to 22 and a pointer place 23, so the pair of tables
         // starts at 24. data_offset is a single float between the four-component points and the
         // colours, which is why it has a line of its own.
         std::vector<Uniform> u(23, Uniform{"Unnamed", kFloat, KI_PARAM_TYPE_UNIFORM});
         u.push_back({"Unnamed", kPointer, KI_PARAM_TYPE_UNIFORM});
         u.push_back({"indices_LUT", kPointer, 0xB00});
         u.push_back({"glsl_indices_LUT", kPointer, 0xD00});
         for (const char *n : {"data_set1", "data_lr", "data_bt"}) u.push_back({n, kHPoint, kProgramUniform});
         u.push_back({"data_offset", kFloat, kProgramUniform});
         for (const char *n : {"data_mortar_colour", "data_brick_colour_1", "data_brick_colour_2"})
           u.push_back({n, kColour, kProgramUniform});
         return u;
       }(),
       {1, 0, 3, 35, 0, 0, 0, 0, 0},
       {1, 0, 3, 35, 0, 0, 0, 0x620, 0},
       {0},
       {"Co", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD simple noise2"},
       nullptr, nullptr, true},
      helper_bump_row("wrapped grid",
                      {bump_amplitude("0.02"),
                       kBumpScale,
                       {"width", kFloat, "0.8", "0..", "0..1", V76, 51, 129},
                       {"height", kFloat, "0.8", "0..", "0..1", V76, 52, 129},
                       {"grid size", kFloat, "0.2", "0..", "0..1", V60, 10004, 130},
                       {"grid displacement", kFloat, "-0.5", "-1..1", "", V76, 54, 1},
                       {"fuzz", kFloat, "0", "0..1", "", V76, 55, 1}},
                      {{"Params0", kHPoint, kProgramUniform},
                       {"Params1", kHPoint, kProgramUniform},
                       {"Params2", kHPoint, kProgramUniform},
                       {"Params3", kFloat, kProgramUniform}}),
      helper_bump_row("wrapped checker",
                      {bump_amplitude("0.02"),
                       kBumpScale,
                       {"checker displacement", kFloat, "0.4", "-1..1", "", V76, 51, 1},
                       {"fuzz", kFloat, "0.075", "0..1", "", V76, 52, 1}},
                      {{"Params", kHPoint, kProgramUniform}}),
      helper_bump_row("wrapped diagonal", stripe_bump_args("0.5", "", ""), {{"Params", kHPoint, kProgramUniform}}),
      helper_bump_row("wrapped s stripe", stripe_bump_args("1", "0..1", "0..0.5"),
                      {{"Params", kHPoint, kProgramUniform}}),
      helper_bump_row("wrapped t stripe", stripe_bump_args("1", "0..1", "0..0.5"),
                      {{"Params", kHPoint, kProgramUniform}}),
      helper_bump_row("wrapped brick",
                      {bump_amplitude("0.04"),
                       kBumpScale,
                       {"brick width", kFloat, "1", "0..", "", V76, 51, 129},
                       {"brick height", kFloat, "0.5", "0..", "", V76, 52, 129},
                       {"mortar size", kFloat, "0.1", "0..", "", V76, 53, 129},
                       {"brick displacement", kFloat, "0.5", "-1..1", "", V76, 54, 1},
                       {"fuzz", kFloat, "0.5", "", "", V76, 55, 1}},
                      brick_bump_uniforms()),
      [] {
        Golden row = helper_bump_row("wrapped textured brick",
                                     {bump_amplitude("0.04"),
                                      kBumpScale,
                                      {"brick width", kFloat, "1", "0..1", "0.7..1", V76, 51, 129},
                                      {"brick height", kFloat, "0.5", "0..1", "0.3..0.5", V76, 52, 129},
                                      {"mortar size", kFloat, "0.1", "0..0.5", "0.1..0.3", V76, 53, 129},
                                      {"brick displacement", kFloat, "0.5", "-1..1", "", V76, 54, 1},
                                      {"rough scale", kFloat, "1", "0..1", "0.2..0.5", V76, 55, 1},
                                      {"rough amplitude", kFloat, "1", "0..1", "0.5..0.8", V76, 56, 1},
                                      {"offset", kFloat, "0.5", "0..0.5", "", V76, 57, 1},
                                      {"fuzz", kFloat, "0.5", "", "", V76, 58, 1}},
                                     brick_bump_uniforms());
        row.libraries = {"KSD displacement", "KSD simple noise2"};
        return row;
      }(),
      [] {
        // This whole list is passed as the program's part, so the pointer at its head lands at
        // place 2, behind the two shader uniforms that helper_bump_row puts in front, and Param0
        // lands at 3.
        std::vector<Uniform> u = unnamed({kPointer});
        for (const char *name : {"Param0", "Param1", "Param2", "Param3", "Param4", "Param5"})
          u.push_back({name, kHPoint, kProgramUniform});
        u.push_back({"GLBrickBond", kFloat, 0x2700});
        Golden row = helper_bump_row("wrapped brick bonds",
                                     {bump_amplitude("0.04"),
                                      kBumpScale,
                                      {"brick width", kFloat, "1", "0..", "", V76, 51, 129},
                                      {"brick height", kFloat, "0.5", "0..", "", V76, 52, 129},
                                      {"brick depth", kFloat, "0.7", "0..", "", V76, 53, 129},
                                      {"mortar size", kFloat, "0.1", "0..", "", V76, 54, 129},
                                      {"brick displacement", kFloat, "0.5", "-1..1", "", V76, 55, 1},
                                      {"rough scale", kFloat, "1", "1e-05..", "", V76, 56, 1},
                                      {"rough amplitude", kFloat, "1", "0..", "", V76, 57, 1},
                                      {"bond", kEnum, "1", "{1,2,3,4,5,6}", "", V76, 58, 1},
                                      {"fuzz", kFloat, "0.5", "0..1", "", V76, 59, 1}},
                                     u);
        // The helper names the displacement library alone, so the list is replaced. Its order
        // counts, since the test compares the names as the record stores them: here the noise
        // comes before the displacement library, in the textured brick after it.
        row.libraries = {"KSD simple noise2", "KSD displacement"};
        return row;
      }(),
      helper_bump_row("wrapped polka",
                      {bump_amplitude("0.04"),
                       kBumpScale,
                       {"separation", kFloat, "1", "0..", "1..1", V76, 51, 129},
                       {"radius", kFloat, "0.4", "0..", "0..0.6", V76, 52, 129},
                       {"edge softness", kFloat, "0.1", "0..1", "0..0.2", V76, 53, 1},
                       {"spot displacement", kFloat, "0.5", "-1..1", "", V76, 54, 1}},
                      {{"Params", kHPoint, kProgramUniform}, {"Amplitude", kFloat, kProgramUniform}}),
      solid_bump_row("solid polka",
                     {bump_amplitude("0.04"),
                      kBumpScale,
                      {"separation", kFloat, "1", "0..", "0..1", V76, 51, 129},
                      {"radius", kFloat, "0.4", "0..", "0..0.6", V76, 52, 129},
                      {"edge softness", kFloat, "0.1", "0..1", "", V76, 53, 1},
                      {"spot displacement", kFloat, "0.5", "-1..1", "", V76, 54, 1}},
                     {{"Params0", kHPoint, kProgramUniform}, {"Params1", KI_TYPE_POINT, kProgramUniform}},
                     {"KSD displacement"}),
      solid_bump_row("marble",
                     {bump_amplitude("0.01"),
                      kBumpScale,
                      {"detail", kInt, "4", "0..16", "2..8", V76, 51, 1},
                      {"vein displacement", kFloat, "0.5", "-1..1", "", V76, 52, 1},
                      {"vein contrast", kFloat, "1", "0..1", "0.25..1", V76, 53, 1},
                      {"grain", kFloat, "1", "0..3", "0..0.7", V76, 54, 1},
                      {"grain scale", kFloat, "1", "0..5", "0.2..1", V76, 55, 1}},
                     {}, {}),
      solid_bump_row("blue marble",
                     {bump_amplitude("0.02"), kBumpScale, {"detail", kInt, "3", "1..16", "2..8", V76, 51, 1}}, {},
                     {}),
      solid_bump_row("solid clouds",
                     {bump_amplitude("0.03"),
                      kBumpScale,
                      {"clouds displacement", kFloat, "1", "-1..1", "", V76, 51, 1},
                      {"detail", kInt, "2", "1..10", "1..5", V76, 52, 1}},
                     {{"Params", kHPoint, kProgramUniform}, {"Amplitude", kFloat, kProgramUniform}},
                     {"KSD noise", "KSD displacement"}),
      {"cubes", KI_SHADER_CLASS_DISPLACEMENT, V76, V76,
       {bump_amplitude("0.02"),
        kBumpScale,
        {"cubes displacement", kFloat, "1", "-1..1", "", V76, 51, 1},
        {"fuzz", kFloat, "0.075", "0..1", "", V76, 52, 1}},
       {},
       [] {
         // Written out in full, because the list begins with an unnamed float and a pointer where
         // helper_bump_row would put two shader uniforms. Word 7 ends at 6 after the load, as in
         // the solid rows with a program, which also work on P.
         std::vector<Uniform> u = unnamed({kFloat, kPointer});
         u.push_back({"Params", kHPoint, kProgramUniform});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 6, 0},
       {3},
       {"P", "N"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD displacement"},
       nullptr, nullptr, true},
      {"wrapped roof tiles", KI_SHADER_CLASS_DISPLACEMENT, V76, V76,
       {{"scale", kFloat, "1", "1e-06..", "0.01..1000", V60, 10001, 18},
        {"pattern", kEnum, "0", "{0,1,2,3,4,5,6,7}", "", V76, 50, 1},
        {"tile length", kFloat, "1", "0.0001..", "0.5..2", V76, 51, 129},
        {"tile width", kFloat, "0.7", "0.0001..", "0.5..2", V76, 52, 129},
        {"tile thickness", kFloat, "0.03", "1e-06..", "0.01..0.5", V76, 53, 129},
        {"height variation", kFloat, "0", "0..1", "", V76, 54, 1},
        {"height variation scale", kFloat, "0.02", "0.0001..", "0.01..10", V76, 55, 1}},
       {},
       [] {
         // Params0 to Params4 take places 1 to 5 and GLReplType place 6. The scale is the one at
         // V60 with flags 18, although the rest of the row is at V76.
         std::vector<Uniform> u = unnamed({kPointer});
         for (const char *name : {"Params0", "Params1", "Params2", "Params3", "Params4"})
           u.push_back({name, kHPoint, kProgramUniform});
         u.push_back({"GLReplType", kFloat, 0x2700});
         return u;
       }(),
       {3, 0, 4, 35, 0, 0, 0, 0, 0},
       {3, 0, 4, 35, 0, 0, 0, 0x6602, 0},
       {3},
       {"N", "s", "t"},
       {2, 3, 4, 5, 6},
       {},
       "",
       nullptr,
       {"KSD simple noise2"},
       nullptr, nullptr, true},
      solid_bump_row("simple wood",
                     {bump_amplitude("0.1"),
                      kBumpScale,
                      {"ring displacement", kFloat, "0.5", "-1..1", "", V76, 51, 1},
                      {"point on axis", KI_TYPE_POINT, "0,0,0", "..", "", V76, 52, 1},
                      {"axis direction", KI_TYPE_VECTOR, "1,0,0", "..", "0..1", V76, 53, 1},
                      {"noise", kFloat, "0.5", "0..1", "", V76, 54, 1}},
                     {{"cg_axis_point", KI_TYPE_POINT, kProgramUniform},
                      {"cg_actual_axis", KI_TYPE_POINT, kProgramUniform},
                      {"Param", KI_TYPE_POINT, kProgramUniform},
                      {"cg_colour", KI_TYPE_POINT, kProgramUniform}},
                     {"KSD noise", "KSD displacement"}),
  };
  return table;
}

/* ---- reading a prototype back ------------------------------------------------------------------------- */

std::string number(double v) {
  // %g writes six significant digits and drops trailing zeros, so the float 0.1 prints as 0.1,
  // 0.000001 as 1e-06 and 4294967295 as 4.29497e+09. Values that agree in six digits print alike,
  // which sets the precision of the table's texts. The longest result is well under 32 characters.
  char b[32];
  std::snprintf(b, sizeof b, "%g", v);
  return b;
}

// Turns a value into the text the table writes. Types without a case of their own, such as
// enumerations, booleans and shaders, go through the last line as an unsigned number, which is why
// the default of a shader argument or of bounds reads 0.
std::string value_text(const _data &v) {
  switch (v.type) {
    case KI_TYPE_FLOAT: return number(v.value.flt);
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      // Colour, vector and point are all read through the union's array of floats, so one line
      // serves the three: a colour of 1, 0.58 and 0.19 becomes "1,0.58,0.19".
      return number(v.value.floats[0]) + "," + number(v.value.floats[1]) + "," + number(v.value.floats[2]);
    case KI_TYPE_STRING: return "'" + std::string(v.value.string ? v.value.string : "") + "'";
    case KI_TYPE_POINTER: return v.value.ptr ? "set" : "none";
    case KI_TYPE_INT32: return std::to_string(v.value.int32);
    default: return std::to_string(v.value.nat32);
  }
}

// A range constraint as lo..hi with the same interval on every component (a bound
// not in force is left out and must hold +-1e20); a list of values in braces.
std::string describe(const KtParamConstraint *c) {
  if (!c) return "";
  // The three answers start out empty, so an enquiry that brings nothing back leaves a null
  // pointer. The checks below turn that into a text that matches no row, and the comparison
  // reports it instead of a read through null.
  _data kind = ki::data_none(), count = ki::data_none(), values = ki::data_none();
  KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_TYPE, &kind);
  KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_COUNT, &count);
  KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_VALUES, &values);
  const KtNat32 n = count.value.nat32;
  if (!values.value.ptr) return "kind " + std::to_string(kind.value.nat32) + " without values";
  // Enumerated values and shader classes are plain lists, written in stored order: the rotation of
  // the scaled image gives {0,270,90,180}, not a sorted list.
  if (kind.value.nat32 == KI_CONSTRAINT_ENUM || kind.value.nat32 == KI_CONSTRAINT_SHADER) {
    const auto *list = static_cast<const KtNat32 *>(values.value.ptr);
    std::string out = "{";
    for (KtNat32 i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(list[i]);
    return out + "}";
  }
  _data base = ki::data_none(), in_force = ki::data_none();
  KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_BASE_TYPE, &base);
  KiParamConstraintEnquire(c, KI_CONSTRAINT_QUERY_LIMIT_FLAGS, &in_force);
  // One flag for each end: 2 * i is the lower end of component i and 2 * i + 1 the upper one, in
  // step with the values.
  const auto *flags = static_cast<const KtBoolean *>(in_force.value.ptr);
  if (!flags) return "kind " + std::to_string(kind.value.nat32) + " without limit flags";
  // The block of values may hold signed, unsigned or float numbers, so the base type decides how
  // it is read; with the wrong one the same bits would give another bound. All are widened to
  // double so that one comparison and one printer serve them.
  auto limit = [&](KtNat32 i) {
    if (base.value.enumeration == KI_TYPE_INT32) return double(static_cast<const KtInt32 *>(values.value.ptr)[i]);
    if (base.value.enumeration == KI_TYPE_NAT32) return double(static_cast<const KtNat32 *>(values.value.ptr)[i]);
    return double(static_cast<const KtFloat *>(values.value.ptr)[i]);
  };
  std::string first;
  for (KtNat32 i = 0; i < n; ++i) {
    std::string one;
    // A bound in force is printed. One not in force prints nothing if it holds 1e20 with the right
    // sign, and otherwise shows what it holds: an unsigned number has no room for 1e20, so a
    // repetition count reads "1..(open end stored as 4.29497e+09)". An unused bound with an
    // unexpected value is thus noticed although it limits nothing.
    for (KtNat32 end = 0; end < 2; ++end) {
      if (flags[2 * i + end]) one += number(limit(2 * i + end));
      else if (limit(2 * i + end) != (end ? 1e20f : -1e20f)) one += "(open end stored as " + number(limit(2 * i + end)) + ")";
      if (!end) one += "..";
    }
    // Component 0 sets the text and the others must match it, so a colour limited to 0..1 on each
    // channel reads as a single 0..1. The first component that differs ends the walk and is named
    // in the answer.
    if (i == 0) first = one;
    else if (one != first) return first + " but component " + std::to_string(i) + " " + one;
  }
  return first;
}

std::string history_entry(const KtParamDef *d) {
  char b[24];
  // Version and flags have at most eight hex digits each, so with the two separators and the
  // terminator 19 characters are needed and the 24 suffice. V60 with flags 18 gives "@6000300/12".
  std::snprintf(b, sizeof b, "@%x/%x", d->header.version, d->flags);
  return std::string(d->header.name) + b;
}

using lttest::data_of;

// Returns nothing because the ASSERT macros need a void function. A null definition ends only this
// call, and the caller goes on with the next argument; the trace puts the argument's name into the
// messages.
void expect_argument(const KtParamDef *d, const Arg &a) {
  SCOPED_TRACE(a.name);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->header.name, a.name);
  EXPECT_EQ(d->type, a.type);
  _data def = ki::data_none();
  EXPECT_EQ(KiParameterEnquire(d, KI_PARAM_QUERY_DEFAULT, &def), 0u);
  EXPECT_EQ(value_text(def), a.def);
  EXPECT_EQ(describe(d->range), a.range);
  EXPECT_EQ(describe(d->hint), a.hint);
  EXPECT_EQ(d->header.version, a.version);
  EXPECT_EQ(d->header.id, a.uid);
  EXPECT_EQ(d->flags, a.flags);
}

// The prototype's "KSD:default flags", which instances start from.
std::vector<KtNat32> words_of(const KtShaderProto *p) {
  return std::vector<KtNat32>(p->default_flags, p->default_flags + KI_SHADER_FLAG_WORDS);
}

using kitest::capabilities_of;

using kitest::collection;
using kitest::count;
using kitest::element;

class Registered : public Lite {};

// Takes the rows one at a time: first the prototype's lists and flags, then an instance made from
// it, and the program texts last. Within the texts the order matters, since asking for a source
// decodes the stored record, so the checks on the encoded state have to come before that request.
TEST_F(Registered, EveryShaderOfTheLibraryIsAsTheGoldenTableSays) {
  for (const Golden &row : golden()) {
    SCOPED_TRACE(std::string(row.name) + " of class " + std::to_string(row.class_id));
    KtShaderProto *p = KiShaderPrototypeFindFromName(row.class_id, row.name);
    // An ASSERT that fails here ends the whole test, so the rows after it are not looked at; an
    // EXPECT below lets the walk go on to the next check.
    ASSERT_NE(p, nullptr);
    KtCollection *names = collection(p, "KSD:names");
    // Exactly one name entry is expected, and its version may be older than the latest of the
    // whole prototype: 5060300 against 7060300 for the scaled image.
    ASSERT_EQ(count(names), 1u);
    EXPECT_EQ(static_cast<KtHistoryElement *>(element(names, 0))->version, row.named_version);
    EXPECT_EQ(KsShaderPrototypeGetLatestVersion(p), row.latest_version);

    KtCollection *params = collection(p, "KSD:parameters");
    ASSERT_EQ(count(params), row.args.size());
    // A shader without arguments, such as the colour "base", may have no collection at all; only
    // one that exists has a name to check.
    if (params) {
      EXPECT_EQ(std::string(params->header.name), std::string(row.name) + "_params");
    }
    for (size_t i = 0; i < row.args.size(); ++i)
      expect_argument(static_cast<const KtParamDef *>(element(params, static_cast<KtNat32>(i))), row.args[i]);

    KtCollection *histories = collection(p, "KSD:histories");
    ASSERT_EQ(count(histories), row.histories.size());
    for (size_t i = 0; i < row.histories.size(); ++i) {
      const auto *h = static_cast<const KtCollection *>(element(histories, static_cast<KtNat32>(i)));
      // The entries are gathered in stored order and compared as one list, so a wrong order fails
      // just as a wrong version does.
      std::vector<std::string> entries;
      for (KtNat32 k = 0; k < count(h); ++k) entries.push_back(history_entry(static_cast<const KtParamDef *>(element(h, k))));
      EXPECT_EQ(entries, row.histories[i]) << "history " << i;
    }

    KtCollection *uniforms = collection(p, "KSD:uniforms");
    ASSERT_EQ(count(uniforms), row.uniforms.size());
    if (uniforms) {
      EXPECT_EQ(std::string(uniforms->header.name), std::string(row.name) + "_uniforms");
    }
    for (KtNat32 i = 0; i < row.uniforms.size(); ++i) {
      const auto *u = static_cast<const KtParamDef *>(element(uniforms, i));
      EXPECT_STREQ(u->header.name, row.uniforms[i].name) << "uniform " << i;
      EXPECT_EQ(u->type, row.uniforms[i].type) << "uniform " << i;
      EXPECT_EQ(u->flags, row.uniforms[i].flags) << "uniform " << i;
      // A uniform's id is its index, and unlike an argument it has neither a version nor a default
      // value.
      EXPECT_EQ(u->header.id, i) << "uniform " << i;
      EXPECT_EQ(u->header.version, 0u) << "uniform " << i;
      EXPECT_EQ(u->default_value, nullptr) << "uniform " << i;
    }

    EXPECT_EQ(words_of(p), row.default_flags);
    EXPECT_EQ(capabilities_of(p), row.capabilities);
    for (const char *g : row.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    // The loop above only shows that the listed globals are marked, so these five are also checked
    // for absence: the colour "base" lists Ci and Co, and must therefore have none of N, P, Pw,
    // alpha and E marked.
    for (const char *g : {"N", "P", "Pw", "alpha", "E"}) {
      if (std::find_if(row.globals.begin(), row.globals.end(), [g](const char *u) { return std::string(u) == g; }) ==
          row.globals.end()) {
        EXPECT_FALSE(KiShaderGetGlobalUse(p, g)) << g;
      }
    }

    // The instance is made only after the prototype's own words were compared, so the state before
    // a load and the state after it are seen apart. make records it for the teardown.
    KtShader *s = make(row.class_id, row.name);
    ASSERT_NE(s, nullptr);
    std::vector<KtNat32> loaded;
    for (KtNat32 w = 0; w < KI_SHADER_FLAG_WORDS; ++w) loaded.push_back(data_of(s)->flags[w]);
    EXPECT_EQ(loaded, row.loaded_flags);
    // The instance must have a place for each argument definition, older ones included, and for
    // each uniform: the wrapped image gives 13 and 5.
    EXPECT_EQ(data_of(s)->arg_count, row.args.size());
    EXPECT_EQ(data_of(s)->uniform_count, row.uniforms.size());
    std::vector<KtNat32> entries;
    for (KtNat32 code = KI_SHADER_ENTRY_PREVIEW; code <= KI_SHADER_ENTRY_SCATTER_INTEGRAL; ++code) {
      // The adaptor depends on a version and is asked for below with one; the type-specific slot
      // leads to the record of the program texts, which is read further down.
      if (code == KI_SHADER_ENTRY_ADAPTOR || code == KI_SHADER_ENTRY_TYPE_SPECIFIC) continue;
      _data e[2] = {ki::data_none(), ki::data_none()};
      // A slot counts as set only if the call succeeds and brings back a function, so an empty
      // slot may answer in either way.
      if (KiShaderGetEntry(s, code, e) == 0 && e[0].value.func) entries.push_back(code);
    }
    EXPECT_EQ(entries, row.entries);
    std::vector<KtNat32> adaptors;
    for (KtNat32 v : {V56, V60, V72, V75, V76}) {
      // The second element carries the version asked about, and the first brings back the
      // function. Only these five versions are tried, so the scaled image's row, with V56 and V72,
      // also says that V60, V75 and V76 have none.
      _data e[2] = {ki::data_none(), ki::data_nat32(v)};
      if (KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, e) == 0 && e[0].value.func) adaptors.push_back(v);
    }
    EXPECT_EQ(adaptors, row.adaptors);

    // Program texts: the main text of each language and a record of no helper text
    // and no libraries, still encoded; none at all for a shader without texts.
    for (KtNat32 language : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      SCOPED_TRACE(language);
      _data record = ki::data_none();
      const KtStatus found = KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, language, &record);
      if (!row.program) {
        // A shader without a program may answer with a status or with a null record; either is
        // accepted. The request for its source must then leave the text pointer null.
        EXPECT_TRUE(found != 0 || !record.value.ptr);
        const char *text = nullptr;
        KsShaderGetSource(s, language, &text);
        EXPECT_EQ(text, nullptr);
        continue;
      }
      ASSERT_EQ(found, 0u);
      const auto *extras = static_cast<const KtShaderLibrary *>(record.value.ptr);
      ASSERT_NE(extras, nullptr);
      // Only the presence of a helper text is checked here, as it is still encoded; where a row
      // gives its words, they are compared below, after a request has decoded it.
      EXPECT_EQ(extras->text != nullptr, row.helpers != nullptr || row.helpers_elsewhere);
      std::vector<std::string> libraries;
      // The list of names ends with a null pointer, and a record without libraries may have no
      // list at all.
      for (char **n = extras->names; n && *n; ++n) libraries.emplace_back(*n);
      EXPECT_EQ(libraries,
                language == KI_SHADER_CODE_CG_SHADER && !row.cg_libraries.empty() ? row.cg_libraries : row.libraries);
      // This check has to stand before the source is asked for: the first request decodes the
      // record and changes these flags, as the last check of the loop shows.
      EXPECT_EQ(extras->flags, KI_SHADER_LIBRARY_HEX_ENCODED);
      const char *text = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, language, &text), 0u);
      ASSERT_NE(text, nullptr);
      if (*row.program) {  // an empty text: one the shader's own tests compile and run
        EXPECT_STREQ(text, language == KI_SHADER_CODE_OPENGL2_SHADER && row.glsl ? row.glsl : row.program);
      }
      if (row.helpers) {
        EXPECT_STREQ(extras->text,
                     language == KI_SHADER_CODE_OPENGL2_SHADER && row.glsl_helpers ? row.glsl_helpers : row.helpers);
      }
      EXPECT_EQ(extras->flags, KI_SHADER_LIBRARY_OWNS_TEXTS) << "decoded once, kept by the prototype";
    }
  }
}

// The program texts of a prototype, main and helper, as stored: lower-case hex digits,
// two a byte, until they are first asked for.
void expect_texts_in_lower_case_hex(KtShaderProto *p) {
  // A null or empty text fails, and so does one of odd length, as two digits make a byte: "436f"
  // passes, "436F" and "436" do not.
  const auto lower_hex = [](const char *text) {
    const std::string t = text ? text : "";
    return !t.empty() && t.size() % 2 == 0 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
  };
  for (KtNat32 language : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
    SCOPED_TRACE(language);
    _data text = ki::data_none(), record = ki::data_none();
    // The main text is asked for under the full entry and the helper record under the
    // type-specific one. Both requests hand back what is stored without decoding it; a request for
    // the source before them would make the checks fail.
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, language, &text), 0u);
    EXPECT_TRUE(lower_hex(static_cast<const char *>(text.value.ptr)));
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, language, &record), 0u);
    const auto *extras = static_cast<const KtShaderLibrary *>(record.value.ptr);
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->flags, KI_SHADER_LIBRARY_HEX_ENCODED);
    // A record may have no helper text, as for the polka colours, so only a text that is there is
    // tested.
    if (extras->text) {
      EXPECT_TRUE(lower_hex(extras->text));
    }
  }
}

// Every shader of the library with program texts, whatever its class, stores them so.
TEST_F(Registered, EveryProgramTextIsStoredInLowerCaseHex) {
  int checked = 0;
  for (const Golden &row : golden()) {
    // A null program means there is no stored text to look at. An empty one still counts, since
    // that shader has texts whose words are compared elsewhere.
    if (!row.program) continue;
    SCOPED_TRACE(row.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(row.class_id, row.name);
    ASSERT_NE(p, nullptr);
    expect_texts_in_lower_case_hex(p);
    ++checked;
  }
  // Without a lower limit on the count the test would also pass if the loop had skipped each row,
  // for instance because the table lost its program texts.
  EXPECT_GT(checked, 30);
}

// The displacements store every program text, main and helper, as lower-case hex
// digits, two a byte; the database decodes them on the first request.
TEST_F(Registered, TheDisplacementsStoreTheirTextsInLowerCaseHex) {
  for (const char *name : {"wrapped height map", "wrapped brick bonds", "wrapped grid", "wrapped checker",
                           "wrapped diagonal", "wrapped polka", "solid polka", "cubes", "wrapped s stripe",
                           "wrapped t stripe", "wrapped brick", "wrapped textured brick", "wrapped roof tiles",
                           "solid clouds", "simple wood"}) {
    SCOPED_TRACE(name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_NE(p, nullptr);
    expect_texts_in_lower_case_hex(p);
  }
}

/* ---- failures while registering -------------------------------------------------------------------------- */

struct Descriptor {
  // A descriptor takes no argument and returns 0 or a failure status. Class and name are what its
  // prototype is looked up by after the run, and the name is also what the failure message must
  // carry.
  KtStatus (*run)(void);
  KtNat32 class_id;
  const char *name;
};
// The test registers in this order, and each prototype stays in place for the rest, so later
// entries run against a growing database. Some of the function names end at their 31st character;
// the string beside them is the shader name that the lookups use.
constexpr Descriptor kDescriptors[] = {
    {kss_scaled_image_background, KI_SHADER_CLASS_BACKGROUND, "scaled image"},
    {kss_clouds_background, KI_SHADER_CLASS_BACKGROUND, "clouds"},
    {kss_mixed_background, KI_SHADER_CLASS_BACKGROUND, "mixed"},
    {kss_depth_cue_foreground, KI_SHADER_CLASS_FOREGROUND, "depth cue"},
    {kss_fog_foreground, KI_SHADER_CLASS_FOREGROUND, "fog"},
    {kss_snow_foreground, KI_SHADER_CLASS_FOREGROUND, "snow"},
    {kss_chrome_2D_reflectance, KI_SHADER_CLASS_REFLECTANCE, "chrome 2D"},
    {kss_grid_interface, KI_SHADER_CLASS_INTERFACE, "grid"},
    {kss_base_colour, KI_SHADER_CLASS_COLOUR, "base"},
    {kss_base_transparency, KI_SHADER_CLASS_TRANSPARENCY, "base"},
    {kss_base_reflectance, KI_SHADER_CLASS_REFLECTANCE, "base"},
    {kss_wrapped_bump_map_displaceme, KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map"},
    {kss_eroded_transparency, KI_SHADER_CLASS_TRANSPARENCY, "eroded"},
    {kss_wrapped_image_transparency, KI_SHADER_CLASS_TRANSPARENCY, "wrapped image"},
    {kss_wrapped_mask_transparency, KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask"},
    {kss_wrapped_checker_colour, KI_SHADER_CLASS_COLOUR, "wrapped checker"},
    {kss_wrapped_checker_transparenc, KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker"},
    {kss_wrapped_brick_colour, KI_SHADER_CLASS_COLOUR, "wrapped brick"},
    {kss_wrapped_grid_colour, KI_SHADER_CLASS_COLOUR, "wrapped grid"},
    {kss_wrapped_grid_transparency, KI_SHADER_CLASS_TRANSPARENCY, "wrapped grid"},
    {kss_wrapped_square_transparency, KI_SHADER_CLASS_TRANSPARENCY, "wrapped square"},
    {kss_wrapped_s_stripe_colour, KI_SHADER_CLASS_COLOUR, "wrapped s stripe"},
    {kss_wrapped_t_stripe_colour, KI_SHADER_CLASS_COLOUR, "wrapped t stripe"},
    {kss_wrapped_diagonal_colour, KI_SHADER_CLASS_COLOUR, "wrapped diagonal"},
    {kss_wrapped_polka_colour, KI_SHADER_CLASS_COLOUR, "wrapped polka"},
    {kss_solid_polka_colour, KI_SHADER_CLASS_COLOUR, "solid polka"},
    {kss_solid_clouds_colour, KI_SHADER_CLASS_COLOUR, "solid clouds"},
    {kss_cubes_colour, KI_SHADER_CLASS_COLOUR, "cubes"},
    {kss_simple_wood_colour, KI_SHADER_CLASS_COLOUR, "simple wood"},
    {kss_chrome_colour, KI_SHADER_CLASS_COLOUR, "chrome"},
    {kss_blue_marble_colour, KI_SHADER_CLASS_COLOUR, "blue marble"},
    {kss_marble_colour, KI_SHADER_CLASS_COLOUR, "marble"},
    {kss_wrapped_brick_bonds_colour, KI_SHADER_CLASS_COLOUR, "wrapped brick bonds"},
    {kss_wrapped_textured_brick_colo, KI_SHADER_CLASS_COLOUR, "wrapped textured brick"},
    {kss_wrapped_roof_tiles_colour, KI_SHADER_CLASS_COLOUR, "wrapped roof tiles"},
    {kss_casting_displacement, KI_SHADER_CLASS_DISPLACEMENT, "casting"},
    {kss_wrapped_dimple_displacement, KI_SHADER_CLASS_DISPLACEMENT, "wrapped dimple"},
    {kss_wrapped_rough_displacement, KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough"},
    {kss_wrapped_grid_displacement, KI_SHADER_CLASS_DISPLACEMENT, "wrapped grid"},
    {kss_wrapped_checker_displacemen, KI_SHADER_CLASS_DISPLACEMENT, "wrapped checker"},
    {kss_wrapped_diagonal_displaceme, KI_SHADER_CLASS_DISPLACEMENT, "wrapped diagonal"},
    {kss_wrapped_s_stripe_displaceme, KI_SHADER_CLASS_DISPLACEMENT, "wrapped s stripe"},
    {kss_wrapped_t_stripe_displaceme, KI_SHADER_CLASS_DISPLACEMENT, "wrapped t stripe"},
    {kss_wrapped_polka_displacement, KI_SHADER_CLASS_DISPLACEMENT, "wrapped polka"},
    {kss_solid_polka_displacement, KI_SHADER_CLASS_DISPLACEMENT, "solid polka"},
    {kss_marble_displacement, KI_SHADER_CLASS_DISPLACEMENT, "marble"},
    {kss_blue_marble_displacement, KI_SHADER_CLASS_DISPLACEMENT, "blue marble"},
    {kss_solid_clouds_displacement, KI_SHADER_CLASS_DISPLACEMENT, "solid clouds"},
    {kss_simple_wood_displacement, KI_SHADER_CLASS_DISPLACEMENT, "simple wood"},
    {kss_cubes_displacement, KI_SHADER_CLASS_DISPLACEMENT, "cubes"},
    {kss_wrapped_brick_displacement, KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick"},
    {kss_wrapped_textured_brick_disp, KI_SHADER_CLASS_DISPLACEMENT, "wrapped textured brick"},
    {kss_wrapped_brick_bonds_displac, KI_SHADER_CLASS_DISPLACEMENT, "wrapped brick bonds"},
    {kss_wrapped_height_map_displace, KI_SHADER_CLASS_DISPLACEMENT, "wrapped height map"},
    {kss_wrapped_roof_tiles_displace, KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles"},
};

class Unregistered : public Lite {
 protected:
  // Each descriptor is to be run by hand and must find its name free, so this fixture starts
  // without the library's shaders; with them in place, a refused run could not be shown to leave
  // no prototype.
  Unregistered() : Lite(false) {}
};

// Each descriptor runs with its N-th allocation failing, for N = 1, 2, ... until a
// run allocates less: a refusal leaves no prototype of its own and every one
// registered before intact, and is reported once, naming the shader.
TEST_F(Unregistered, AnAllocationFailingAnywhereRegistersNothingAndNamesTheShader) {
  // The standard arguments go in first and without an injected failure, because shaders refer to
  // them by id, as register_scaled does with the scale. The loop below then fails only allocations
  // made while a descriptor runs.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  // Holds pointers into the constant table, which outlives the test. All of them are looked up
  // again after each run, so damage to an earlier prototype shows at the allocation that caused
  // it.
  std::vector<const Descriptor *> registered;
  for (const Descriptor &d : kDescriptors) {
    SCOPED_TRACE(d.name);
    std::uint64_t refused = 0;
    // The walk has no limit of its own: it ends when a run gets through with fewer than n
    // allocations, so that no failure was injected. If a descriptor allocates k times, the values
    // 1 to k make one allocation fail each, and k + 1 is the undisturbed run that leaves the
    // shader registered.
    for (std::uint64_t n = 1;; ++n) {
      // The capture is emptied for each run, so the single message expected below can only come
      // from this one.
      lib.capture->clear();
      ki::fault::arm(ki::fault::Site::allocate, n);
      const KtStatus s = d.run();
      const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
      // Disarmed before the checks: if the run made fewer than n allocations, the count is still
      // open, and an allocation made by a lookup or by the test itself could be the one to fail.
      ki::fault::disarm(ki::fault::Site::allocate);
      KtShaderProto *p = KiShaderPrototypeFindFromName(d.class_id, d.name);
      for (const Descriptor *earlier : registered)
        ASSERT_NE(KiShaderPrototypeFindFromName(earlier->class_id, earlier->name), nullptr) << "allocation " << n;
      // The last run for this descriptor: it has to succeed, and its prototype is kept for the
      // descriptors that follow.
      if (!injected) {
        EXPECT_EQ(s, 0u);
        ASSERT_NE(p, nullptr);
        break;
      }
      if (s == 0) {  // a failure the database made up for: registered whole, taken away for the next run
        ASSERT_NE(p, nullptr) << "allocation " << n;
        // Taken off the database first and destroyed after, so the database does not list a
        // prototype that is gone. Without both steps the next run would meet its own name already
        // registered.
        KiShaderPrototypeUnregister(p);
        KiShaderPrototypeDestroyInstance(p);
        continue;
      }
      ++refused;
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << "allocation " << n;
      ASSERT_EQ(p, nullptr) << "allocation " << n;
      const auto commits = lib.capture->numbered(1251);
      // One message of this number and no more, so a failure that is reported again on its way out
      // is caught here.
      ASSERT_EQ(commits.size(), 1u) << "allocation " << n;
      EXPECT_EQ(commits[0].module, 155u);
      ASSERT_FALSE(commits[0].strings.empty());
      EXPECT_EQ(commits[0].strings[0], d.name) << "allocation " << n;
    }
    // Asks for at least four refusals from each descriptor, so one whose failures were nearly all
    // made up for, or hardly reached it, does not pass unnoticed.
    EXPECT_GT(refused, 3u);
    registered.push_back(&d);
  }
}

/* ---- standard arguments ----------------------------------------------------------------------------------- */

const KtParamDef *standard_scale() {
  // d stays null if the dictionary has no such definition, which the caller checks. What comes
  // back is the dictionary's own record and not a copy, so a change made through it is seen by
  // those that share it; the version test relies on that.
  KtParamDef *d = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), KI_PARAM_SCALE_ID, &d);
  return d;
}

const KtParamDef *first_argument(const char *name) {
  // Looks only among the colours and returns null for an unknown name, so callers assert on the
  // result. Place 0 is the argument of interest because register_scaled declares the scale alone.
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
  return p ? static_cast<const KtParamDef *>(element(collection(p, "KSD:parameters"), 0)) : nullptr;
}

KtStatus register_scaled(const char *name) {
  // Static, so the arrays outlast the call that hands them to the registration. The shader itself
  // is registered at V56, older than the V60 at which the test expects to find its scale.
  static constexpr ki::shframe::Param kScale[] = {lt::standard(KI_PARAM_SCALE_ID)};
  static constexpr KtNat32 kColour[] = {lt::kColourKind};
  return ki::shframe::register_shader({.name = name, .class_id = KI_SHADER_CLASS_COLOUR, .version = V56,
                                       .params = kScale, .capabilities = kColour});
}

// The lite shaders take "scale" at the dictionary's version: the dictionary's own
// record while it is as recent, else a copy at that version that says whose it is.
TEST_F(Registered, TheStandardScaleIsSharedAtItsVersionAndCopiedWhenOlder) {
  // The test changes the dictionary's live record, so it needs a writable pointer. The starting
  // version is checked because the rest depends on it: a record at V60 is recent enough to be
  // shared, one at V56 is not.
  auto *scale = const_cast<KtParamDef *>(standard_scale());
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->header.version, V60);
  ASSERT_EQ(register_scaled("scaled as it is"), 0u);
  EXPECT_EQ(first_argument("scaled as it is"), scale);

  scale->header.version = V56;  // a dictionary of an earlier version
  const KtStatus s = register_scaled("scaled by a copy");
  // Put back before the status is asserted, since a failing assertion leaves the test at once and
  // would otherwise leave the dictionary's record at V56.
  scale->header.version = V60;
  ASSERT_EQ(s, 0u);
  const KtParamDef *copy = first_argument("scaled by a copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, scale);
  // The copy keeps the upper flag bits and has its low four replaced by the local type: of 0x12
  // the 0x10 stays. This is why the golden rows show 17 for a copied scale and 18 for the shared
  // one.
  EXPECT_EQ(copy->flags, (scale->flags & ~0xFu) | KI_PARAM_TYPE_LOCAL);
  EXPECT_EQ(copy->header.version, V60);
  EXPECT_EQ(copy->header.id, KI_PARAM_SCALE_ID);
  EXPECT_STREQ(copy->header.name, scale->header.name);
  _data used = ki::data_none();
  // The note of origin is a value kept with the copy and read back by name. It holds the standard
  // id, so it still tells the source where a copy has an id of its own, as "file name" does in the
  // next test.
  ASSERT_EQ(KiParameterGetArg(copy, "KSD:used std param uid", nullptr, &used), 0u);
  EXPECT_EQ(used.value.nat32, KI_PARAM_SCALE_ID);
  EXPECT_EQ(copy->range, scale->range) << "the copy shares the constraints";
  EXPECT_EQ(copy->hint, scale->hint);
}

// The picture-driven shaders take the dictionary's "file name", "image", "scale",
// "aspect ratio", "width" and "height" as copies at their own versions, each saying
// whose it is; "file name" under an id of its own.
TEST_F(Registered, TheCopiedStandardArgumentsSayWhoseTheyAre) {
  const struct {
    KtNat32 class_id;
    const char *name;
  } shaders[] = {{KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map"},
                 {KI_SHADER_CLASS_TRANSPARENCY, "wrapped image"},
                 {KI_SHADER_CLASS_TRANSPARENCY, "wrapped mask"}};
  // These ids are the dictionary's: "file name" has 49 in the golden rows but must name 10057 as
  // its source, while the other five keep the standard id in the rows as well.
  const struct {
    const char *name;
    KtNat32 uid;
  } copies[] = {{"file name", 10057}, {"image", 10062}, {"scale", 10001},
                {"aspect ratio", 10071}, {"width", 10076}, {"height", 10077}};
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(sh.class_id, sh.name);
    ASSERT_NE(p, nullptr);
    KtCollection *params = collection(p, "KSD:parameters");
    for (const auto &c : copies) {
      const KtParamDef *d = nullptr;
      // The walk stops at the first match, as the older "file name" and "image" stand later in the
      // same list and would otherwise take its place.
      for (KtNat32 i = 0; i < count(params) && !d; ++i) {
        const auto *e = static_cast<const KtParamDef *>(element(params, i));
        if (std::string(e->header.name) == c.name) d = e;  // the current one comes first
      }
      ASSERT_NE(d, nullptr) << c.name;
      KtParamDef *standard = nullptr;
      KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), c.uid, &standard);
      // A different address shows that the definition is a copy; the value read below then says
      // which standard argument it was made from.
      EXPECT_NE(d, standard) << c.name;
      _data used = ki::data_none();
      ASSERT_EQ(KiParameterGetArg(d, "KSD:used std param uid", nullptr, &used), 0u) << c.name;
      EXPECT_EQ(used.value.nat32, c.uid) << c.name;
    }
  }
}

/* ---- setting arguments -------------------------------------------------------------------------------------- */

constexpr KtStatus kRefused = 0x12;  // the database's refusal of a value out of its Range

// With the database's default checking a value outside the Range is refused and the
// argument keeps its value; one outside the Hint only is taken.
TEST_F(Registered, TheRangeRefusesAndTheHintOnlyAdvises) {
  KtShader *s = make(KI_SHADER_CLASS_BACKGROUND, "scaled image");
  ASSERT_NE(s, nullptr);
  // Each first value is in range and differs from the shader's default, so a refusal that reset
  // the argument is told from one that left it alone. The bounds belong to the range: an x offset
  // of -1 is taken, 1.5 is not. softness takes 1e30, beyond the 1e20 stored at its open end,
  // because that end is not in force. rotation refuses 45 although it lies between 0 and 270,
  // being a list and not an interval.
  const struct {
    const char *name;
    _data before, value;
    bool taken;
  } cases[] = {
      {"border colour", lttest::colour(0.2f, 0.3f, 0.4f), lttest::colour(2, 0.5f, 0), true},  // above the Hint only
      {"border colour", lttest::colour(0.2f, 0.3f, 0.4f), lttest::colour(0.5f, -0.1f, 0), false},
      {"x offset", ki::data_float(0.5f), ki::data_float(1.5f), false},
      {"x offset", ki::data_float(0.5f), ki::data_float(-1), true},
      {"image brightness", ki::data_float(2), ki::data_float(-0.01f), false},
      {"softness", ki::data_float(2), ki::data_float(1e30f), true},
      {"aspect mode", lttest::typed(kEnum, 2), lttest::typed(kEnum, 6), false},
      {"rotation", lttest::typed(kEnum, 90), lttest::typed(kEnum, 45), false},
      {"rotation", lttest::typed(kEnum, 90), lttest::typed(kEnum, 270), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lttest::set(s, c.name, c.before);
    // Emptied after the first value is set, so the message looked for below belongs to the second
    // one.
    lib.capture->clear();
    const KtStatus st = KiShaderSetArg(s, c.name, &c.value);
    _data now = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, c.name, &now), 0u);
    // Compared as text, which reads only the member that belongs to the type and so leaves unused
    // parts of the union out. A taken value must arrive whole: the colour 2,0.5,0 is not cut down
    // to the hint's 1.
    EXPECT_EQ(value_text(now), value_text(c.taken ? c.value : c.before));
    if (c.taken) {
      EXPECT_EQ(st, 0u);
    } else {
      EXPECT_EQ(st, kRefused);
      EXPECT_TRUE(lib.capture->has(1193));
    }
  }
}

TEST_F(Registered, AnInstancesFlagWordsAreItsOwn) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_TRANSPARENCY, "base");
  // a and b exist before the words are changed and c is made after, which separates two mistakes:
  // words shared between instances would show in b, and words written into the prototype would
  // show in words_of and in c.
  KtShader *a = make(KI_SHADER_CLASS_TRANSPARENCY, "base"), *b = make(KI_SHADER_CLASS_TRANSPARENCY, "base");
  ASSERT_TRUE(p && a && b);
  for (KtNat32 w = 0; w < KI_SHADER_FLAG_WORDS; ++w) {
    // Each word gets a value of its own, 0x5A00 to 0x5A08, so a setter that writes the wrong word
    // is found and not only one that writes nothing.
    const KtNat32 v = 0x5A00u + w;
    ASSERT_EQ(KsShaderSetFlags(a, w, &v), 0u);
  }
  const std::vector<KtNat32> defaults = {0, 2, 4, 35, 0, 0, 0, 0, 0};
  EXPECT_EQ(words_of(p), defaults);
  KtShader *c = make(KI_SHADER_CLASS_TRANSPARENCY, "base");
  for (KtNat32 w = 0; w < KI_SHADER_FLAG_WORDS; ++w) {
    KtNat32 va = 0, vb = 0, vc = 0;
    ASSERT_EQ(KiShaderGetFlags(a, w, &va), 0u);
    ASSERT_EQ(KiShaderGetFlags(b, w, &vb), 0u);
    ASSERT_EQ(KiShaderGetFlags(c, w, &vc), 0u);
    EXPECT_EQ(va, 0x5A00u + w);
    EXPECT_EQ(vb, defaults[w]) << w;
    EXPECT_EQ(vc, defaults[w]) << w;
  }
}

}  // namespace
