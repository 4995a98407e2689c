// "wrapped brick bonds": brickwork in one of six bonds (stretcher, common, Flemish,
// English, stack, rowlock) over s and t, stretchers and headers each coloured between
// their own two colours by a per-brick value, with soft, roughened joints. The
// software evaluations are those of a brick-bond pattern object: the uniforms entry
// hands it the arguments and reads back the values the real-time texts need; the
// texts read the per-brick values from a lookup texture of the same table.

#include <array>
#include <cmath>

#include "ki_noise.h"
#include "ki_support.hpp"
#include "lt_internal.h"
#include "lt_lookup.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// Registers a brickwork colour shader whose shading is done by a pattern object kept for each
// instance. Load creates that pattern and two lookup textures. The uniforms entry copies the
// arguments into the pattern, resets it, then packs the values it derived into Param0 to Param5
// for the GPU texts, so it has to run after load and after every argument change. The preview and
// full entries then do no more than sample the pattern into Co. Unload destroys the pattern and
// releases the textures. The enums index parallel descriptor tables, so their order and the order
// of the table rows must change together.
enum Arg : KtNat32 {
  kScale,
  kBrickWidth,
  kBrickHeight,
  kBrickDepth,
  kMortarSize,
  kSideColour1,
  kSideColour2,
  kEndColour1,
  kEndColour2,
  kMortarColour,
  kRoughScale,
  kRoughAmplitude,
  kBond,
  kFuzz,
  kPrivate,
  kMaxS,
  kMaxT,
  kBrickWidth71,
  kBrickHeight71,
  kBrickDepth71,
  kMortarSize71,
  kFuzz56,
  kRoughScale56,
  kRoughAmplitude56,
  kBrickWidth56,
  kBrickHeight56,
  kBrickDepth56,
  kMortarSize56,
  kScale56,
};
// Slots of the uniform block, in the row order of kUniforms. The first holds the host's pattern
// pointer and has no name for the programs. The four brick colours must stay adjacent and in the
// order of the side and end colour arguments, because the uniforms entry copies them with one
// running offset.
enum Uniform : KtNat32 {
  kPattern,
  kParam0,
  kParam1,
  kParam2,
  kParam3,
  kParam4,
  kParam5,
  kMortarUniform,
  kColour1Uniform,
  kColour2Uniform,
  kEndColour1Uniform,
  kEndColour2Uniform,
  kProgramBond,
  kCgTable,
  kGlslTable,
};

// Values start at 1, so 0 names no bond. They index kProgramBonds directly, whose entry 0 is a
// filler for that reason; a new bond needs an entry there, a case in write_extents and a place in
// kBonds.
enum Bond : KtNat32 { kStretcher = 1, kCommon, kFlemish, kEnglish, kStack, kRowlock };

// Pattern arguments of the brick-bond kind.
constexpr KtNat32 kPatternBrickBonds = KI_PATTERN_BRICK_BONDS;
// Inputs of the pattern. The gaps are runs: sizes take 44 to 47 (width, height, depth, mortar) and
// colours 48 to 52 (two side, two end, mortar), matching the argument order that hand_arguments
// steps through.
constexpr KtNat32 kPatScale = 43, kPatSizes = 44, kPatColours = 48, kPatRoughScale = 53, kPatRoughAmplitude = 54,
                  kPatBond = 55, kPatFuzz = 56;
// Values read from the pattern after a reset; nothing here sets them. The edge values are the
// joint borders as fractions of a brick cell, laid out as listed in read_back.
constexpr KtNat32 kPatInvStretcher = 57, kPatInvHeader = 58, kPatInvRepeat = 59, kPatHalfInvCourse = 60,
                  kPatRough = 61, kPatFrequency = 62, kPatOffset = 63, kPatHalf = 64, kPatStretcher = 65,
                  kPatShare = 66, kPatRepeat = 67, kPatEdges = 68;  // 68 to 79: the edge values

// The bond codes of the program texts, which group the bonds as the texts test them.
constexpr KtFloat kProgramBonds[] = {0, 0, 2, 5, 3, 1, 4};

// Four values share one RGBA texel, so 128 values make a row of 32 texels.
constexpr KtNat32 kTableSize = 128, kTableTexels = kTableSize / 4;
constexpr KtDouble kDecimals = 100000.0;

// The per-brick values of the texts: the shared seed's first 128 draws, each rounded
// to five decimals.
constexpr std::array<KtFloat, kTableSize> make_table() {
  std::array<KtFloat, kTableSize> t = seeded_values<kTableSize>(kTableSeed);
  // Adding 0.5 and truncating rounds to nearest, which holds for values that are not negative:
  // 0.123456 becomes 12346.1, then 12346, then 0.12346. The work is done in double, and only the
  // result is narrowed to float.
  for (KtFloat &v : t) v = static_cast<KtFloat>(static_cast<KtDouble>(static_cast<long long>(v * kDecimals + 0.5)) / kDecimals);
  return t;
}
// Built at compile time and kept for the life of the program, so both textures can point at the
// same pixels.
constexpr std::array<KtFloat, kTableSize> kBrickValues = make_table();

// Null if load could not create the pattern, and null again after unload; callers test the result
// before using it.
_KtPattern *pattern_of(const KtShaderData *d) { return static_cast<_KtPattern *>(d->uniforms[kPattern].value.ptr); }

// The three setters wrap a value in a _data of the matching type before handing it to the pattern.
// The enumeration and colour versions start from an empty _data and fill in the type tag
// themselves.
void set_enum(_KtPattern *p, KtNat32 index, KtNat32 v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_ENUM;
  d.value.enumeration = v;
  KiPatternSetArg(p, index, &d);
}
void set_float(_KtPattern *p, KtNat32 index, KtFloat v) {
  const _data d = ki::data_float(v);
  KiPatternSetArg(p, index, &d);
}
void set_colour(_KtPattern *p, KtNat32 index, const KtColour &c) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = c;
  KiPatternSetArg(p, index, &d);
}
// The result starts at 0, so that is what comes back should the call write nothing.
KtFloat get_float(_KtPattern *p, KtNat32 index) {
  _data d = ki::data_float(0);
  KiPatternGetArg(p, index, &d);
  return d.value.flt;
}

// Makes one texture over the table for the given target. Load calls it twice, as the Cg text
// samples a rectangle texture and the GLSL text a 2D one; unload releases both.
KtTextureInfo *table_texture(KtNat32 target) {
  return lookup_texture({.pixels = kBrickValues.data(),
                         .width = kTableTexels,
                         .height = 1,
                         .format = kFormatRGBA,
                         .component = kComponentFloat,
                         .target = target});
}

constexpr KtNat32 kProgramGlobals = kProgramCo | kProgramTexCoords;

// A pattern that cannot be made leaves the instance without one: its entries then
// leave Co as it was.
KtStatus ki_load_function_wrapped_brick_bonds_colour(void *data) {
  KtShaderData *d = data_of(data);
  _KtPattern *p = KiPatternCreate();
  // The kind is set at creation, before any other argument, and again at the start of each
  // hand_arguments.
  if (p) set_enum(p, KI_PATTERN_ARG_KIND, kPatternBrickBonds);
  // Stored even when null, since the null is what tells the later entries to do nothing.
  d->uniforms[kPattern].value.ptr = p;
  // The same pointer is published through the "shader private data" argument. The instance owns
  // one pattern with two references to it, so unload has to clear both.
  d->args[kPrivate].value.ptr = p;
  d->flags[kWordCoordinates] = kSurfaceCoordinates;
  d->flags[kWordState] = kStateOwnFootprint;
  d->flags[kWordProgram] = kProgramGlobals;
  // The textures do not depend on the pattern and are made even if its creation failed.
  d->uniforms[kCgTable].value.ptr = table_texture(kTargetRectangle);
  d->uniforms[kGlslTable].value.ptr = table_texture(kTarget2D);
  return 0;
}

KtStatus ki_unload_function_wrapped_brick_bonds_colour(void *data) {
  KtShaderData *d = data_of(data);
  if (_KtPattern *p = pattern_of(d)) KiPatternDestroy(p);
  // Both references are cleared after the destroy, so neither is left pointing at a pattern that
  // is gone.
  d->uniforms[kPattern].value.ptr = nullptr;
  d->args[kPrivate].value.ptr = nullptr;
  // Each texture slot is cleared once released, so a later reader finds null instead of a stale
  // pointer.
  for (KtNat32 u : {kCgTable, kGlslTable}) {
    release_lookup_texture(static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr));
    d->uniforms[u].value.ptr = nullptr;
  }
  return 0;
}

// Copies the arguments into the pattern and ends with the reset. The reset has to stay last:
// read_back asks for values derived from these inputs, and would otherwise see those of the
// previous arguments.
void hand_arguments(_KtPattern *p, const _data *a) {
  set_enum(p, KI_PATTERN_ARG_KIND, kPatternBrickBonds);
  set_enum(p, kPatBond, a[kBond].value.enumeration);
  set_float(p, kPatScale, a[kScale].value.flt);
  // Relies on both orders being width, height, depth, mortar: i = 3 takes kMortarSize to pattern
  // argument 47.
  for (KtNat32 i = 0; i < 4; ++i) set_float(p, kPatSizes + i, a[kBrickWidth + i].value.flt);
  set_float(p, kPatRoughScale, a[kRoughScale].value.flt);
  set_float(p, kPatRoughAmplitude, a[kRoughAmplitude].value.flt);
  set_float(p, kPatFuzz, a[kFuzz].value.flt);
  // Five colours from kSideColour1 on; i = 4 takes kMortarColour to pattern argument 52, the last
  // before the rough scale at 53.
  for (KtNat32 i = 0; i < 5; ++i) set_colour(p, kPatColours + i, a[kSideColour1 + i].value.colour);
  KiPatternReset(p);
}

// The values the texts read, as the pattern derived them.
void read_back(KtShaderData *d, _KtPattern *p) {
  // The bond is taken from the pattern, not from the arguments, so the texts follow the same bond
  // as the derived values beside it.
  _data bond = ki::data_none();
  KiPatternGetArg(p, kPatBond, &bond);
  KtFloat e[12];
  for (KtNat32 i = 0; i < 12; ++i) e[i] = get_float(p, kPatEdges + i);
  // e: lo/l, hi/l, (Ws+lo)/l, (Ws+hi)/l, lo/m, hi/m, (lo+Cs)/m, (hi+Cs)/m, (Hs+lo)/o, (Hs+hi)/o, lo/o, hi/o
  _data *u = d->uniforms;
  // y turns s into stretcher cells and z turns t into pairs of courses, which is why the text
  // splits its t fraction at 0.5. w is the strength of the noise added to both.
  u[kParam0].value.hpoint = {static_cast<KtFloat>(bond.value.enumeration), get_float(p, kPatInvStretcher),
                             get_float(p, kPatHalfInvCourse), get_float(p, kPatRough)};
  // x is the noise frequency. y, z and w, with Param2.x, are the four ramp ends along a stretcher:
  // the brick fades in from y to z and out from w to Param2.x.
  u[kParam1].value.hpoint = {get_float(p, kPatFrequency), e[0], e[1], e[2]};
  // y and z are the ramp at the lower edge of a course; w and Param3.x are the ramp at its upper
  // edge. These apply to stretchers and headers alike.
  u[kParam2].value.hpoint = {e[3], e[4], e[5], e[6]};
  // y is the shift of every second course. z times w converts a position counted in stretcher
  // cells to one counted in header cells.
  u[kParam3].value.hpoint = {e[7], get_float(p, kPatOffset), get_float(p, kPatStretcher), get_float(p, kPatInvHeader)};
  // x is the shift for header courses. The edge values are not in ascending order here: the header
  // fades in from Param5.x to w and out from z to y, so e[9] and e[8] must stay swapped as the
  // text expects.
  u[kParam4].value.hpoint = {get_float(p, kPatHalf), e[9], e[8], e[11]};
  // For bonds that mix both bricks in a course: y turns s into whole repeats, z is the fraction of
  // a repeat at which the header starts, and w scales a fraction of the repeat back to a length.
  u[kParam5].value.hpoint = {e[10], get_float(p, kPatInvRepeat), get_float(p, kPatShare), get_float(p, kPatRepeat)};
  const KtNat32 b = bond.value.enumeration;
  // Maps the bond to the code the text compares against: Flemish, 3, becomes 5 and reaches the
  // last branch, while common, 2, stays 2 and picks its branch course by course. A value past the
  // table gives 0, the stretcher branch.
  u[kProgramBond].value.flt = b < std::size(kProgramBonds) ? kProgramBonds[b] : 0;
}

// One repeat of the bond in texture units (without "scale"), for baking into maps.
void write_extents(KtShaderData *d) {
  _data *a = d->args;
  const KtFloat W = a[kBrickWidth].value.flt, H = a[kBrickHeight].value.flt, D = a[kBrickDepth].value.flt,
                M = a[kMortarSize].value.flt;
  KtFloat s, t;
  // With the default sizes 1, 0.5, 0.7 and 0.1, stretcher gives 2.2 by 1.2, Flemish 1.9 by 1.2 and
  // rowlock 1.7 by 3.2. Rowlock lays bricks on their side, so depth sets its course height and
  // height the width of its headers. An unknown bond returns early and leaves the previous extents
  // standing.
  switch (a[kBond].value.enumeration) {
    case kStretcher:
    case kStack: s = (W + M) * 2, t = (H + M) * 2; break;
    case kCommon: s = (W + M) * 5, t = (H + M) * 5; break;
    case kFlemish: s = W + D + 2 * M, t = (H + M) * 2; break;
    case kEnglish: s = (W + M) * 3, t = (H + M) * 2; break;
    case kRowlock: s = H + W + 2 * M, t = (D + M) * 4; break;
    default: return;
  }
  // These results go back into the argument block, into the two predefined "texture map max"
  // arguments, not into the uniforms.
  a[kMaxS].value.flt = s;
  a[kMaxT].value.flt = t;
}

KtStatus ki_uniforms_function_wrapped_brick_bonds_colour(void *data) {
  KtShaderData *d = data_of(data);
  // The texts' parameters are the pattern's derived values; the colours and the
  // extents come from the arguments alone, with or without a pattern.
  if (_KtPattern *p = pattern_of(d)) {
    // The order matters: read_back needs the reset that ends hand_arguments.
    hand_arguments(p, d->args);
    read_back(d, p);
  }
  // Copied on its own because mortar comes last among the colour arguments but first among the
  // colour uniforms; the other four keep the same order in both.
  d->uniforms[kMortarUniform].value.colour = d->args[kMortarColour].value.colour;
  for (KtNat32 i = 0; i < 4; ++i) d->uniforms[kColour1Uniform + i].value.colour = d->args[kSideColour1 + i].value.colour;
  write_extents(d);
  return 0;
}

// Evaluates the pattern at a point. It passes no coordinates, only the address of Co for the
// result, and reports success even without a pattern.
KtStatus prevki_shader_function_wrapped_brick_bonds_colour(KtShaderProto *, void *globals, void *data) {
  if (_KtPattern *p = pattern_of(data_of(data))) KiPatternSamplePoint(p, &globals_of(globals)->Co);
  return 0;
}

// Same as the preview entry, but asks the pattern for its value over an area.
KtStatus fullki_shader_function_wrapped_brick_bonds_colour(KtShaderProto *, void *globals, void *data) {
  if (_KtPattern *p = pattern_of(data_of(data))) KiPatternSampleArea(p, &globals_of(globals)->Co);
  return 0;
}

/* ---- the real-time texts ------------------------------------------------------------------------------ */

constexpr auto cg_utilski_shader_function_wrapped_brick_bonds_colour = sf::hex_lower(KI_LT_SMOOTHSTEP_TEXT KI_LT_BRICK_HELPERS_CG);
// Both helper texts open with the same smoothstep source and differ in the brick helpers that
// follow it.
constexpr auto opengl_utilski_shader_function_wrapped_brick_bonds_colour = sf::hex_lower(KI_LT_SMOOTHSTEP_TEXT KI_LT_BRICK_HELPERS_GLSL);

// One body for both languages; the parameters supply the spellings that differ. Each branch finds
// the position inside a brick (sloc, tloc, from 0 to 1), whether it is a header, and an index of
// 230 per course plus the brick's place in the course. With t_use 3.75 and brick_fl giving 3, the
// upper half of the pair is course 7, tloc is 0.5 and the index starts at 1610. Shifted courses
// add 1 past the offset, so both parts of a brick share an index. k is 0 in the joint, 1 inside
// the brick and blends between.
#define KI_LT_BRICK_BONDS_TEXT(VEC2, FRAC, MIX, REDUCE, SAMPLE)                                              \
  "float s_use = TexCoords.x * Param0.y;\n"                                                                  \
  "float t_use = TexCoords.y * Param0.z;\n"                                                                  \
  "float rough = Param0.w * ksd_snoise2(" VEC2 "(s_use * Param1.x, t_use * Param1.x));\n"                    \
  "s_use += rough;\n"                                                                                        \
  "t_use += rough;\n"                                                                                        \
  "float sloc = " FRAC "(s_use);\n"                                                                          \
  "float tloc = " FRAC "(t_use);\n"                                                                          \
  "bool is_header = false;\n"                                                                                \
  "float index = 0.0;\n"                                                                                     \
  "float t_use1 = t_use * 0.4;\n"                                                                            \
  "if (GLBrickBond < 2.5 && (GLBrickBond < 1.5 || " FRAC "(t_use1) < 0.8)) {\n"                              \
  "  if (tloc < 0.5) {\n"                                                                                    \
  "    tloc = tloc * 2.0;\n"                                                                                 \
  "    index = brick_fl(t_use) * 230.0 * 2.0 + brick_fl(s_use);\n"                                           \
  "  } else {\n"                                                                                             \
  "    tloc = (tloc - 0.5) * 2.0;\n"                                                                         \
  "    index = (brick_fl(t_use) * 2.0 + 1.0) * 230.0 + brick_fl(s_use);\n"                                   \
  "    if (sloc > Param3.y) { sloc = sloc - Param3.y; index = index + 1.0; } else { sloc = sloc + Param3.y; }\n" \
  "  }\n"                                                                                                    \
  "} else if (GLBrickBond < 2.5) {\n"                                                                        \
  "  float s_use1 = s_use * Param3.z * Param3.w;\n"                                                          \
  "  sloc = " FRAC "(s_use1);\n"                                                                             \
  "  tloc = (" FRAC "(t_use1) - 0.8) * 5.0;\n"                                                               \
  "  index = (brick_fl(t_use1) * 5.0 + 1.0) * 230.0 + brick_fl(s_use1);\n"                                   \
  "  if (sloc > Param4.x) { sloc = sloc - Param4.x; index = index + 1.0; } else { sloc = sloc + Param4.x; }\n" \
  "  is_header = true;\n"                                                                                    \
  "} else if (GLBrickBond < 3.5) {\n"                                                                        \
  "  if (tloc < 0.5) {\n"                                                                                    \
  "    tloc = tloc * 2.0;\n"                                                                                 \
  "    index = brick_fl(t_use) * 230.0 * 2.0 + brick_fl(s_use);\n"                                           \
  "  } else {\n"                                                                                             \
  "    float s_use1 = s_use * Param3.z * Param3.w;\n"                                                        \
  "    sloc = " FRAC "(s_use1);\n"                                                                           \
  "    tloc = (tloc - 0.5) * 2.0;\n"                                                                         \
  "    index = (brick_fl(t_use) * 2.0 + 1.0) * 230.0 + brick_fl(s_use1);\n"                                  \
  "    if (sloc > Param4.x) { sloc = sloc - Param4.x; index = index + 1.0; } else { sloc = sloc + Param4.x; }\n" \
  "    is_header = true;\n"                                                                                  \
  "  }\n"                                                                                                    \
  "} else {\n"                                                                                               \
  "  s_use = TexCoords.x * Param5.y + rough * Param5.z;\n"                                                   \
  "  sloc = " FRAC "(s_use);\n"                                                                              \
  "  if (tloc < 0.5) {\n"                                                                                    \
  "    tloc = tloc * 2.0;\n"                                                                                 \
  "    index = brick_fl(t_use) * 230.0 * 2.0 + brick_fl(s_use) * 2.0;\n"                                     \
  "  } else {\n"                                                                                             \
  "    tloc = (tloc - 0.5) * 2.0;\n"                                                                         \
  "    index = (brick_fl(t_use) * 2.0 + 1.0) * 230.0 + brick_fl(s_use) * 2.0;\n"                             \
  "    if (sloc > Param3.y) { sloc = sloc - Param3.y; index = index + 2.0; } else { sloc = sloc + Param3.y; }\n" \
  "  }\n"                                                                                                    \
  "  if (sloc > Param5.z) {\n"                                                                               \
  "    sloc = (sloc - Param5.z) * Param5.w * Param3.w;\n"                                                    \
  "    is_header = true;\n"                                                                                  \
  "    index = index + 1.0;\n"                                                                               \
  "  } else {\n"                                                                                             \
  "    sloc = sloc * Param5.w * Param0.y;\n"                                                                 \
  "  }\n"                                                                                                    \
  "}\n"                                                                                                      \
  "index = " REDUCE ";\n"                                                                                    \
  "float brick_value = " SAMPLE ";\n"                                                                        \
  "float across = lt_smoothstep(Param2.y, Param2.z, tloc) * (1.0 - lt_smoothstep(Param2.w, Param3.x, tloc));\n"   \
  "float k;\n"                                                                                               \
  "if (is_header) {\n"                                                                                       \
  "  Co = " MIX "(end_colour2, end_colour1, brick_value);\n"                                                 \
  "  k = lt_smoothstep(Param5.x, Param4.w, sloc) * (1.0 - lt_smoothstep(Param4.z, Param4.y, sloc)) * across;\n"  \
  "} else {\n"                                                                                               \
  "  Co = " MIX "(colour2, colour1, brick_value);\n"                                                         \
  "  k = lt_smoothstep(Param1.y, Param1.z, sloc) * (1.0 - lt_smoothstep(Param1.w, Param2.x, sloc)) * across;\n"  \
  "}\n"                                                                                                      \
  "if (k == 0.0) { Co = mortar_colour; } else if (k < 1.0) { Co = " MIX "(mortar_colour, Co, k); }\n"

// fmod keeps the sign of its first operand, so a negative index, left of or below the origin,
// needs 127 added: -5 becomes 122. Without it the table would be read at a negative place.
constexpr auto cgki_shader_function_wrapped_brick_bonds_colour = sf::hex_lower(KI_LT_BRICK_BONDS_TEXT(
    "float2", "brick_frac", "lerp", "index < 0.0 ? 127.0 + fmod(index, 127.0) : fmod(index, 127.0)",
    "cg_perturbed_index(index, float2(s_use, t_use), 5.00, 0.75, random_LUT)"));
// GLSL's mod takes the sign of the divisor, so -5 gives 122 without a special case. The sampler
// name here, like random_LUT in the Cg text, must match its row in kUniforms.
constexpr auto openglki_shader_function_wrapped_brick_bonds_colour = sf::hex_lower(KI_LT_BRICK_BONDS_TEXT(
    "vec2", "fract", "mix", "mod(index, 127.0)",
    "glsl_perturbed_index(index, vec2(s_use, t_use), 5.00, 0.75, glsl_random_LUT)"));
#undef KI_LT_BRICK_BONDS_TEXT

/* ---- the descriptor ------------------------------------------------------------------------------------ */

constexpr KtNat32 kBonds[] = {kStretcher, kCommon, kFlemish, kEnglish, kStack, kRowlock};
// Used for the current four sizes only; their older versions carry plain kOwn.
constexpr KtBitfield kDimension = kOwn | KI_PARAM_TYPE_DIMENSION;

// Builds a float argument, by default with a lower limit of 0 and the ordinary flags.
constexpr sf::Param size(const char *name, double def, KtNat32 version, KtNat32 uid, KtBitfield flags = kOwn,
                         sf::Limits range = sf::at_least(0)) {
  sf::Param p = own(name, KI_TYPE_FLOAT, sf::num(def), version, uid, range);
  // Replaces the flags that own() gave, which is how the dimension flag gets in.
  p.flags = flags;
  return p;
}
constexpr sf::Param colour(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, sf::rgb(r, g, b), KI_VERSION_RAVD56, uid);
}

// One row per Arg, in the same order. Names repeat on purpose: "brick width" appears for three
// versions, with the current one first and the older ones at the end. What tells them apart is the
// version and the last number, which is different in every row and so must not be reused for a new
// one. The rows for the oldest version have no limits, apart from the colours and the bond.
constexpr sf::Param kParams[] = {
    standard(10001),
    size("brick width", 1, KI_VERSION_RAVD72, 50, kDimension),
    size("brick height", 0.5, KI_VERSION_RAVD72, 51, kDimension),
    size("brick depth", 0.7, KI_VERSION_RAVD72, 52, kDimension),
    size("mortar size", 0.1, KI_VERSION_RAVD72, 53, kDimension),
    colour("brick side colour 1", 0.9f, 0.4f, 0.1f, 54),
    colour("brick side colour 2", 0.7f, 0.35f, 0.05f, 55),
    colour("brick end colour 1", 0.5f, 0.25f, 0, 56),
    colour("brick end colour 2", 0.35f, 0.18f, 0, 57),
    colour("mortar colour", 0.3f, 0.3f, 0.3f, 58),
    size("rough scale", 1, KI_VERSION_RAVD71, 59, kOwn, sf::at_least(0.00001)),
    size("rough amplitude", 1, KI_VERSION_RAVD71, 60),
    choice("bond", sf::num(kStretcher), KI_VERSION_RAVD56, 61, kBonds),
    size("fuzz", 0.5, KI_VERSION_RAVD71, 62, kOwn, sf::between(0, 1)),
    predefined("shader private data", KI_TYPE_POINTER, sf::none(), 10),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    size("brick width", 1, KI_VERSION_RAVD71, 63),
    size("brick height", 0.5, KI_VERSION_RAVD71, 64),
    size("brick depth", 0.7, KI_VERSION_RAVD71, 65),
    size("mortar size", 0.1, KI_VERSION_RAVD71, 66),
    size("fuzz", 0.5, KI_VERSION_RAVD56, 67, kOwn, sf::no_limits()),
    size("rough scale", 1, KI_VERSION_RAVD56, 68, kOwn, sf::no_limits()),
    size("rough amplitude", 1, KI_VERSION_RAVD56, 69, kOwn, sf::no_limits()),
    size("brick width", 1, KI_VERSION_RAVD56, 70, kOwn, sf::no_limits()),
    size("brick height", 0.5, KI_VERSION_RAVD56, 71, kOwn, sf::no_limits()),
    size("brick depth", 0.7, KI_VERSION_RAVD56, 72, kOwn, sf::no_limits()),
    size("mortar size", 0.1, KI_VERSION_RAVD56, 73, kOwn, sf::no_limits()),
    size("scale", 1, KI_VERSION_RAVD56, 74, kOwn, sf::no_limits()),
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(kParams) == kScale56 + 1);
// Ties each current argument to its older versions, current first and then from newer to older.
// The four brick and mortar sizes changed twice and have two older entries; the others listed have
// one. Colours and bond have a single version and need no row.
constexpr sf::History kHistories[] = {
    {kScale, kScale56},
    {kBrickWidth, kBrickWidth71, kBrickWidth56},
    {kBrickHeight, kBrickHeight71, kBrickHeight56},
    {kBrickDepth, kBrickDepth71, kBrickDepth56},
    {kMortarSize, kMortarSize71, kMortarSize56},
    {kRoughScale, kRoughScale56},
    {kRoughAmplitude, kRoughAmplitude56},
    {kFuzz, kFuzz56},
};
constexpr KtBitfield kLiteral = kProgramUniform | kProgramLiteralFlag;
// Each lookup texture is flagged for one language, matching the target load gave it: rectangle for
// Cg, 2D for OpenGL.
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE,
                     kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
// One row per Uniform, in the same order. The names are the identifiers the GPU texts use, so
// renaming one means changing KI_LT_BRICK_BONDS_TEXT as well.
constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_POINTER),
    program_uniform("Param0", KI_TYPE_HPOINT),
    program_uniform("Param1", KI_TYPE_HPOINT),
    program_uniform("Param2", KI_TYPE_HPOINT),
    program_uniform("Param3", KI_TYPE_HPOINT),
    program_uniform("Param4", KI_TYPE_HPOINT),
    program_uniform("Param5", KI_TYPE_HPOINT),
    program_uniform("mortar_colour", KI_TYPE_COLOUR),
    program_uniform("colour1", KI_TYPE_COLOUR),
    program_uniform("colour2", KI_TYPE_COLOUR),
    program_uniform("end_colour1", KI_TYPE_COLOUR),
    program_uniform("end_colour2", KI_TYPE_COLOUR),
    program_uniform("GLBrickBond", KI_TYPE_FLOAT, kLiteral),
    program_uniform("random_LUT", KI_TYPE_POINTER, kCgTexture),
    program_uniform("glsl_random_LUT", KI_TYPE_POINTER, kGlslTexture),
};
// Like the check on kParams, this compares the count and not the order.
static_assert(std::size(kUniforms) == kGlslTable + 1);

// Co alone is listed, the one global the shading entries touch themselves; s and t are not read
// here.
constexpr const char *kGlobals[] = {"Co"};
// Needed for ksd_snoise2, which the text calls for its roughness.
constexpr const char *kLibraries[] = {"KSD simple noise2"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

// Passes the tables, entries and texts to register_shader and returns its status. The text
// pointers refer to constants of this unit, which last as long as the program, so nothing has to
// be freed.
KtStatus kss_wrapped_brick_bonds_colour(void) {
  return register_shader({.name = "wrapped brick bonds",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kNoCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_brick_bonds_colour,
                                    .full = fullki_shader_function_wrapped_brick_bonds_colour,
                                    .uniforms = ki_uniforms_function_wrapped_brick_bonds_colour,
                                    .load = ki_load_function_wrapped_brick_bonds_colour,
                                    .unload = ki_unload_function_wrapped_brick_bonds_colour},
                          .cg = cgki_shader_function_wrapped_brick_bonds_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_brick_bonds_colour.c_str(),
                          .cg_helpers = cg_utilski_shader_function_wrapped_brick_bonds_colour.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_wrapped_brick_bonds_colour.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}
