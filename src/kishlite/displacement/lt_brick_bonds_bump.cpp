// "wrapped brick bonds": the bricks of a wall laid in one of six bonds raised (or sunk)
// against their joints, through the helpers of lt_helper_bump.h. The helper colour
// paints every brick face the grey 0.5 + 0.5 d, d the "brick displacement", in mortar
// of the middle grey. The helper owns the brick-bond pattern; its derived values are
// read back into the real-time uniforms, so that the program draws the same bricks,
// joints, roughness and bond as the software path.

#include <cmath>

#include "ki_noise.h"
#include "ki_support.hpp"
#include "lt_helper_bump.h"

namespace {

using namespace lt;

// The enumerators index d->args, so their order is that of kParamRows. A new argument has to go
// into both at the same place; the static_assert further down compares only the count and lets two
// swapped rows through.
enum Arg : KtNat32 {
  kAmplitude,
  kScale,
  kWidth,
  kHeight,
  kDepth,
  kMortar,
  kDisplacement,
  kRoughScale,
  kRoughAmplitude,
  kBond,
  kFuzz
};
// Counting starts at 2 because the first two uniform rows hold the helper shaders. The bond is
// kept as a float, the form in which the program compares it with its thresholds.
enum Uniform : KtNat32 { kPattern = 2, kParam0, kParam1, kParam2, kParam3, kParam4, kParam5, kProgramBond };

// The pattern's derived values (its argument ids).
constexpr KtNat32 kPatBond = 55, kPatInvStretcher = 57, kPatInvHeader = 58, kPatInvRepeat = 59,
                  kPatHalfInvCourse = 60, kPatRough = 61, kPatFrequency = 62, kPatOffset = 63, kPatHalf = 64,
                  kPatStretcher = 65, kPatShare = 66, kPatRepeat = 67, kPatEdges = 68;  // 68 to 79: the edges

// The program's layout of each bond (1 to 6); any other value lays stretchers.
constexpr KtFloat kProgramBonds[] = {0, 0, 2, 5, 3, 1, 4};

// Hands the wall's arguments to the helper colour under that helper's own argument names. The
// amplitude is not among them: it enters the real-time path in read_pattern, inside Param0.x. The
// lengths are only passed on, since read_pattern takes them from the pattern's derived values and
// not from the arguments.
void pass_on(KtShader *colour, const _data *a) {
  for (const auto &[name, arg] :
       {std::pair{"scale", kScale}, std::pair{"brick width", kWidth}, std::pair{"brick height", kHeight},
        std::pair{"brick depth", kDepth}, std::pair{"mortar size", kMortar}})
    pass(colour, name, float_value(a[arg].value.flt));
  // With d = 0.5 the grey is 0.75, with d = -1 it is 0, darker than the mortar, and the bricks
  // sink.
  const _data brick = grey_value(raised_grey(a[kDisplacement].value.flt));
  // All four face colours must get the same value. A difference between two of them would be read
  // as a difference in height from brick to brick, or between long and short faces.
  for (const char *face : {"brick side colour 1", "brick side colour 2", "brick end colour 1", "brick end colour 2"})
    pass(colour, face, brick);
  // The mortar stays fixed while the bricks move around it, so d = 0 gives both the same grey and
  // a flat wall.
  pass(colour, "mortar colour", grey_value(kMiddleGrey));
  pass(colour, "rough scale", float_value(a[kRoughScale].value.flt));
  pass(colour, "rough amplitude", float_value(a[kRoughAmplitude].value.flt));
  // The bond travels as an enum word, unlike the floats around it, and keeps the argument's
  // numbering of 1 to 6. The program's own numbering is applied only in read_pattern.
  pass(colour, "bond", ki::data_word(KI_TYPE_ENUM, a[kBond].value.enumeration));
  pass(colour, "fuzz", float_value(a[kFuzz].value.flt));
}

// A null pointer stays null through the cast, so callers test the result to learn whether the
// helper is there.
KtShader *slot(const KtShaderData *d, HelperSlot s) { return static_cast<KtShader *>(d->uniforms[s].value.ptr); }

KtFloat derived(_KtPattern *p, KtNat32 id) {
  // Preset to 0, so that the result is defined even if the call writes nothing; its status is not
  // looked at.
  _data v = ki::data_float(0);
  KiPatternGetArg(p, id, &v);
  return v.value.flt;
}

// The uniforms of the pattern's derived values.
void read_pattern(KtShaderData *d, _KtPattern *p) {
  _data *u = d->uniforms;
  const _data *a = d->args;
  KtFloat e[12];
  // The twelve edges have consecutive ids, so i = 0 reads 68 and i = 11 reads 79.
  for (KtNat32 i = 0; i < 12; ++i) e[i] = derived(p, kPatEdges + i);
  // Only the pointer is stored. The pattern remains the helper's, and nothing here may free it.
  u[kPattern].value.ptr = p;
  // The program's heights run from 0 for mortar to 1 for brick, so x alone sets the relief: an
  // amplitude of 0.04 and d = 0.5 give 0.02, and a negative d turns it inwards. y and z scale the
  // texture coordinates to cells, w is the strength of the roughening noise.
  u[kParam0].value.hpoint = {a[kAmplitude].value.flt * a[kDisplacement].value.flt, derived(p, kPatHalfInvCourse),
                             derived(p, kPatInvStretcher), derived(p, kPatRough)};
  // x is the noise frequency. The other three serve the Flemish layout, where s counts repeats of
  // one stretcher and one header. With a share of 2/3, a repeat of 1.5 and headers of 0.5, x = 0.8
  // lies in the header, at (0.8 - 0.667) * 1.5 * 2 = 0.4 of its length.
  u[kParam1].value.hpoint = {derived(p, kPatFrequency), derived(p, kPatInvRepeat), derived(p, kPatShare),
                             derived(p, kPatRepeat)};
  // x shifts every second stretcher course; 0 leaves the courses aligned. y times z turns a count
  // of stretchers into one of headers: s = 1.5 with stretchers of 1 and headers of 0.5 is 3
  // headers. w then shifts the header courses of the common and English layouts.
  u[kParam2].value.hpoint = {derived(p, kPatOffset), derived(p, kPatStretcher), derived(p, kPatInvHeader),
                             derived(p, kPatHalf)};
  // The stretcher's edges along s: the height rises from e[0] to e[1] and falls from e[2] to e[3].
  u[kParam3].value.hpoint = {e[0], e[1], e[2], e[3]};
  // The edges across a course, used for stretchers and headers alike.
  u[kParam4].value.hpoint = {e[4], e[5], e[6], e[7]};
  // The header's edges are stored swapped within each pair. The header branch of the height
  // function reads them as (w, z) and (y, x), which undoes the swap, so the two orders can only be
  // changed together.
  u[kParam5].value.hpoint = {e[9], e[8], e[11], e[10]};
  _data bond = ki::data_none();
  KiPatternGetArg(p, kPatBond, &bond);
  const KtNat32 b = bond.value.enumeration;
  // The test keeps an unexpected bond from reading past the table. Bond 3, Flemish, becomes 5 and
  // bond 5, Stack, becomes 1. The program lays 0 and 1 as stretchers, 2 as common, 3 as English,
  // and 4 and 5 as Flemish.
  u[kProgramBond].value.flt = b < std::size(kProgramBonds) ? kProgramBonds[b] : 0;
}

// After the helpers were given the arguments: the instance takes the helper's texture
// space word, and the uniforms the pattern's values (kept when there is no pattern).
void program_uniforms(KtShaderData *d) {
  KtShader *colour = slot(d, kHelperColour);
  // Without the helper colour there is no pattern to read, and the uniforms keep their earlier
  // values.
  if (!colour) return;
  if (slot(d, kHelperDisplacement)) KiShaderGetFlags(colour, kWordCoordinates, &d->flags[kWordCoordinates]);
  // The pattern is reached through the helper's private data. A failed call, an argument that was
  // not found and a null pointer are all tested before the pointer is used, because read_pattern
  // dereferences nothing itself but hands it to the pattern calls.
  _data v = ki::data_none();
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(colour, "shader private data", &v, &found) == 0 && found && v.value.ptr)
    read_pattern(d, static_cast<_KtPattern *>(v.value.ptr));
}

// This object is the template argument of the reset and load functions below, so it needs static
// storage and must stay at namespace scope.
constexpr HelperBump kBonds{"wrapped brick bonds", pass_on, program_uniforms};

/* ---- the texts ------------------------------------------------------------------------------------------- */

// The layouts, each over the roughened (s, t) in cells of one stretcher and two
// courses; a brick is 1 and the mortar 0, with smooth-step bands at the joints.
#define KI_LT_BONDS_HEIGHT(P, VEC2, FRACT)                                                                     \
  KI_LT_BUMP_STEP                                                                                              \
  "void " P "_brick_calc_st(inout float s, inout float t, float share) {\n"                                    \
  "  float n = Param0.w * ksd_snoise2(" VEC2 "(s * Param1.x, t * Param1.x));\n"                                \
  "  t = t + n;\n"                                                                                             \
  "  s = s + n * share;\n"                                                                                     \
  "}\n"                                                                                                        \
  "float " P "_brick_height(float x, float y, bool header) {\n"                                                \
  "  float b = header ? bump_smoothstep(Param5.w, Param5.z, x) * (1.0 - bump_smoothstep(Param5.y, Param5.x, x))\n" \
  "                   : bump_smoothstep(Param3.x, Param3.y, x) * (1.0 - bump_smoothstep(Param3.z, Param3.w, x));\n" \
  "  return b * bump_smoothstep(Param4.x, Param4.y, y) * (1.0 - bump_smoothstep(Param4.z, Param4.w, y));\n"    \
  "}\n"                                                                                                        \
  "float " P "_brick_shifted(float x, float by) {\n"                                                           \
  "  return x > by ? x - by : x + by;\n"                                                                       \
  "}\n"                                                                                                        \
  "float " P "_brick_running(float s, float t) {\n"                                                           \
  "  float x = " FRACT "(s);\n"                                                                                \
  "  float y = " FRACT "(t);\n"                                                                                \
  "  if (y < 0.5) y = 2.0 * y;\n"                                                                              \
  "  else { y = 2.0 * (y - 0.5); x = " P "_brick_shifted(x, Param2.x); }\n"                                    \
  "  return " P "_brick_height(x, y, false);\n"                                                                \
  "}\n"                                                                                                        \
  "float " P "_brick_height_stretcher(float s, float t) {\n"                                                   \
  "  " P "_brick_calc_st(s, t, 1.0);\n"                                                                        \
  "  return " P "_brick_running(s, t);\n"                                                                      \
  "}\n"                                                                                                        \
  "float " P "_brick_height_common(float s, float t) {\n"                                                      \
  "  " P "_brick_calc_st(s, t, 1.0);\n"                                                                        \
  "  float y5 = " FRACT "(t * 0.4);\n"                                                                         \
  "  if (y5 < 0.8) return " P "_brick_running(s, t);\n"                                                        \
  "  float x = " P "_brick_shifted(" FRACT "(s * Param2.y * Param2.z), Param2.w);\n"                           \
  "  return " P "_brick_height(x, (y5 - 0.8) * 5.0, true);\n"                                                  \
  "}\n"                                                                                                        \
  "float " P "_brick_height_english(float s, float t) {\n"                                                     \
  "  " P "_brick_calc_st(s, t, 1.0);\n"                                                                        \
  "  float y = " FRACT "(t);\n"                                                                                \
  "  if (y < 0.5) return " P "_brick_height(" FRACT "(s), 2.0 * y, false);\n"                                  \
  "  float x = " P "_brick_shifted(" FRACT "(s * Param2.y * Param2.z), Param2.w);\n"                           \
  "  return " P "_brick_height(x, 2.0 * (y - 0.5), true);\n"                                                   \
  "}\n"                                                                                                        \
  "float " P "_brick_height_flemish(float s, float t) {\n"                                                     \
  "  " P "_brick_calc_st(s, t, Param1.z);\n"                                                                   \
  "  float x = " FRACT "(s);\n"                                                                                \
  "  float y = " FRACT "(t);\n"                                                                                \
  "  if (y < 0.5) y = 2.0 * y;\n"                                                                              \
  "  else { y = 2.0 * (y - 0.5); x = " P "_brick_shifted(x, Param2.x); }\n"                                    \
  "  if (x > Param1.z) return " P "_brick_height((x - Param1.z) * Param1.w * Param2.z, y, true);\n"           \
  "  return " P "_brick_height(x * Param1.w * Param0.z, y, false);\n"                                          \
  "}\n"                                                                                                        \
  "float " P "_brick_bond(float s, float t) {\n"                                                               \
  "  if (GLBrickBond < 1.5) return " P "_brick_height_stretcher(s, t);\n"                                      \
  "  if (GLBrickBond < 2.5) return " P "_brick_height_common(s, t);\n"                                         \
  "  if (GLBrickBond < 3.5) return " P "_brick_height_english(s, t);\n"                                        \
  "  return " P "_brick_height_flemish(s, t);\n"                                                               \
  "}\n"
// Takes the height at the point and at two neighbours 0.001 away, measured in cells, and turns the
// differences into a normal. The 3.5 must match the last threshold of the bond choice: layouts 0
// to 3 count s in stretchers, while 4 and 5 run the Flemish function, which expects whole repeats.
#define KI_LT_BONDS_MAIN(P)                                                                      \
  "float t0 = TexCoords.y * Param0.y;\n"                                                         \
  "float s0 = TexCoords.x * (GLBrickBond < 3.5 ? Param0.z : Param1.y);\n"                        \
  "float h = " P "_brick_bond(s0, t0) * Param0.x;\n"                                             \
  "float h_ds = " P "_brick_bond(s0 + 0.001, t0) * Param0.x;\n"                                  \
  "float h_dt = " P "_brick_bond(s0, t0 + 0.001) * Param0.x;\n"                                  \
  "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n"

// The first argument prefixes every wall function's name, so the main text of the same language
// must be built with the same prefix or its calls find nothing.
constexpr auto opengl_utilski_shader_function_wrapped_brick_bonds_displacement =
    sf::hex_lower(KI_LT_BONDS_HEIGHT("glsl", "vec2", "fract"));
constexpr auto cg_utilski_shader_function_wrapped_brick_bonds_displacement =
    sf::hex_lower(KI_LT_BONDS_HEIGHT("cg", "float2", "frac"));
constexpr auto openglki_shader_function_wrapped_brick_bonds_displacement = sf::hex_lower(KI_LT_BONDS_MAIN("glsl"));
constexpr auto cgki_shader_function_wrapped_brick_bonds_displacement = sf::hex_lower(KI_LT_BONDS_MAIN("cg"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;

constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range) {
  return own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range);
}
// Adds the dimension flag to a plain float row and forbids negative values; 0 is still allowed.
constexpr sf::Param length(const char *name, double def, KtNat32 uid) {
  sf::Param p = real(name, def, uid, sf::at_least(0));
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}

// Values and names are matched by position. The values also index kProgramBonds, so a seventh bond
// needs an entry there as well, or it is drawn as stretchers.
constexpr KtNat32 kBondValues[] = {1, 2, 3, 4, 5, 6};
constexpr const char *kBondNames[] = {"Stretcher", "Common", "Flemish", "English", "Stack", "Rowlock"};
constexpr sf::Param bond() {
  sf::Param p = choice("bond", sf::num(1), V76, 58, kBondValues);
  p.value_names = kBondNames;
  return p;
}

// The rows follow Arg one by one. The lower limit of the rough scale keeps it off zero, which the
// lengths' limits do not do for them.
constexpr sf::Param kParamRows[] = {
    real("displacement amplitude", 0.04, 49, sf::at_least(0)),
    standard(KI_PARAM_SCALE_ID),
    length("brick width", 1.0, 51),
    length("brick height", 0.5, 52),
    length("brick depth", 0.7, 53),
    length("mortar size", 0.1, 54),
    real("brick displacement", 0.5, 55, sf::between(-1, 1)),
    real("rough scale", 1.0, 56, sf::at_least(1e-5)),
    real("rough amplitude", 1.0, 57, sf::at_least(0)),
    bond(),
    real("fuzz", 0.5, 59, sf::between(0, 1)),
};
// The program's bond selector is also marked as a layout switch.
constexpr KtBitfield kLayoutSwitch = 0x2000u;
constexpr KtBitfield kBondUniform = kProgramUniform | kLayoutSwitch;
// The rows follow the Uniform enumeration: two helper slots, the pattern's pointer without a name,
// then the values the program reads by name.
constexpr sf::Param kUniformRows[] = {kHelperSlot,
                                      kHelperSlot,
                                      unnamed(KI_TYPE_POINTER),
                                      program_uniform("Param0", KI_TYPE_HPOINT),
                                      program_uniform("Param1", KI_TYPE_HPOINT),
                                      program_uniform("Param2", KI_TYPE_HPOINT),
                                      program_uniform("Param3", KI_TYPE_HPOINT),
                                      program_uniform("Param4", KI_TYPE_HPOINT),
                                      program_uniform("Param5", KI_TYPE_HPOINT),
                                      program_uniform("GLBrickBond", KI_TYPE_FLOAT, kBondUniform)};
// Catches a row added or removed on one side only, not a changed order.
static_assert(std::size(kParamRows) == kFuzz + 1 && std::size(kUniformRows) == kProgramBond + 1);

// The noise library serves the roughening, the displacement library the normal computed from three
// heights.
constexpr const char *kLibraries[] = {"KSD simple noise2", "KSD displacement"};

}  // namespace

// Builds the description from the shared helper-bump base, fills in this wall's rows and texts,
// and returns the status of the registration.
KtStatus kss_wrapped_brick_bonds_displac(void) {
  sf::Shader sh = helper_bump_shader("wrapped brick bonds", reset_helper_bump<kBonds>, load_helper_bump<kBonds>);
  sh.params = kParamRows;
  sh.uniforms = kUniformRows;
  // These pointers lead into namespace-scope constants, so they stay valid after this function
  // returns.
  sh.cg = cgki_shader_function_wrapped_brick_bonds_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_brick_bonds_displacement.c_str();
  sh.cg_helpers = cg_utilski_shader_function_wrapped_brick_bonds_displacement.c_str();
  sh.glsl_helpers = opengl_utilski_shader_function_wrapped_brick_bonds_displacement.c_str();
  sh.gpu_libraries = kLibraries;
  return lt::register_shader(sh);
}
