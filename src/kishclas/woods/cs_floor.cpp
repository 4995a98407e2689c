// The wrapped plank floor colours' shared part: the argument list every kind builds
// from its Kind table, the uniform blocks, the program texts and the entries. Each
// instance owns a 2D texture space that lays out the planks, a wrapped-wood pattern
// bound to it that does the software shading, and a table of per-plank brightness
// factors that the real-time programs read through two texture descriptions.

#include "woods/cs_floor.h"

#include <cstring>

#include "ki_numeric.h"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"

namespace cs::floor {
namespace {

using namespace cs::unit;

// kFirst is the version of the class itself and of the arguments declared here. The other three
// accompany arguments taken from the dictionary: scale, the replication and earlier plank sizes,
// and the plank dimensions.
constexpr KtNat32 kFirst = KI_VERSION_RAVD56, kScaleFloor = KI_VERSION_RAVD60, kPlankFloor = KI_VERSION_RAVD65,
                  kDimensionFloor = KI_VERSION_RAVD72;
// Lower limits just above zero for the scales and the earlier plank sizes, so that zero falls
// outside their ranges.
constexpr double kLeastScale = 1e-06, kLeastPlank = 0.0001;
constexpr KtNat32 kOwnReplicationUid = 49;

constexpr sf::Value triple(const Triple &t) { return sf::rgb(t.r, t.g, t.b); }
sf::Limits between(const Range &r) { return sf::between(r.lower, r.upper); }
// Colour components have no upper range limit: 1.5 lies within the range, although the hint stops
// at 1.
constexpr sf::Limits kColourRange = sf::at_least(0), kColourHint = sf::between(0, 1);

// Listed in the order in which the main text tests GLReplPattern: squares below 1.5, herringbone
// below 2.5, floorboards below 3.5, ladder for anything above. A new layout needs a branch there,
// a case in read_space if it has values of its own, and an extent in write_extents.
constexpr KtNat32 kLayouts[] = {KI_TEXTURE_SPACE_2D_SQUARES, KI_TEXTURE_SPACE_2D_HERRINGBONE,
                                KI_TEXTURE_SPACE_2D_FLOORBOARDS, KI_TEXTURE_SPACE_2D_LADDER};

// Builds an argument that has existed since the class's first version, which is why no version is
// passed. Leaving out the hint gives an argument without hint limits.
sf::Param first(const char *name, KtType type, sf::Value def, KtNat32 uid, sf::Limits range,
                sf::Limits hint = sf::no_limits()) {
  return own(name, type, def, kFirst, uid, range, hint);
}
// An extent of one repeat of the floor, kept out of the named arguments.
constexpr sf::Param extent(const char *name, KtNat32 uid) {
  // The zero default is a placeholder: write_extents stores the real extent at each preparation.
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kPrivate, .def = sf::num(0), .version = kFirst,
                   .uid = uid};
}

// Current definition first.
const sf::History kHistories[] = {{kReplication, 25}, {kPlankLength, 23, 26}, {kPlankWidth, 24, 27}, {kScale, 28}};

/* ---- uniforms ---- */

// A value written into the program texts as a constant: the layout the texts branch on.
constexpr KtBitfield kProgramConstant = 0x2000u;
// Serves the uniforms whose flags differ from the ordinary ones: the layout constant and the two
// table descriptions, each of which is meant for one shading language.
constexpr sf::Param uniform_with(const char *name, KtType type, KtBitfield flags) {
  return sf::Param{.source = sf::Source::uniform, .name = name, .type = type, .flags = flags};
}
// make_uniforms copies this list in order behind the private uniforms, so the position of an entry
// decides its slot. The Program values that uniform_of turns into slots have to follow the same
// order, and the names have to match those used in the program texts.
constexpr sf::Param kProgramUniforms[] = {
    program_uniform("Param0", KI_TYPE_HPOINT),     program_uniform("Param1", KI_TYPE_HPOINT),
    program_uniform("Param2", KI_TYPE_HPOINT),     program_uniform("Param3", KI_TYPE_HPOINT),
    program_uniform("Param4", KI_TYPE_HPOINT),     program_uniform("Param5", KI_TYPE_COLOUR),
    program_uniform("Param6", KI_TYPE_COLOUR),     program_uniform("Param7", KI_TYPE_COLOUR),
    program_uniform("Param8", KI_TYPE_COLOUR),     program_uniform("Param9", KI_TYPE_COLOUR),
    program_uniform("Param10", KI_TYPE_HPOINT),    program_uniform("ReplParam0", KI_TYPE_HPOINT),
    program_uniform("ReplParam1", KI_TYPE_HPOINT), program_uniform("ReplParam2", KI_TYPE_HPOINT),
    program_uniform("ReplParam3", KI_TYPE_HPOINT), program_uniform("ReplParam4", KI_TYPE_HPOINT),
    uniform_with("GLReplPattern", KI_TYPE_FLOAT, kProgramUniform | kProgramConstant),
    uniform_with("random_variation_LUT", KI_TYPE_POINTER,
                 KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE),
    uniform_with("glsl_random_variation_LUT", KI_TYPE_POINTER,
                 KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE),
};
// Catches an entry added or dropped on one side, but not two entries swapped: the order has to be
// checked by hand.
static_assert(std::size(kProgramUniforms) == kProgramCount);

// Lays out one instance's uniforms: private values first, then the 19 program uniforms. Kinds with
// an effective width have one more private float, which moves every program uniform up by one
// slot. Program slots must therefore be looked up through uniform_of with the kind, not by a fixed
// number.
template <bool kWidth> constexpr auto make_uniforms() {
  // Six privates are the two object pointers and the four floats for groove, fuzz in, fuzz out and
  // ring width in use; the optional seventh is the effective width.
  constexpr std::size_t kPrivates = 6 + (kWidth ? 1 : 0);
  std::array<sf::Param, kPrivates + kProgramCount> u{};
  u[kPatternObject] = unnamed(KI_TYPE_POINTER);
  u[kTextureSpace] = unnamed(KI_TYPE_POINTER);
  // The remaining privates are all floats, which holds as long as kGrooveInUse comes directly
  // after the two pointers.
  for (std::size_t i = kGrooveInUse; i < kPrivates; ++i) u[i] = unnamed(KI_TYPE_FLOAT);
  for (std::size_t i = 0; i < kProgramCount; ++i) u[kPrivates + i] = kProgramUniforms[i];
  return u;
}
constexpr auto kUniforms = make_uniforms<false>();
constexpr auto kWidthUniforms = make_uniforms<true>();
// 6 + 19 = 25 without the effective width, 7 + 19 = 26 with it.
static_assert(kUniforms.size() == 25 && kWidthUniforms.size() == 26);

/* ---- program texts ---- */

// Main text: the plank layout of the texture space, then the groove colour inside the
// groove borders, elsewhere the wood at the plank's place in the trunk darkened by the
// plank's factor.
#define KI_CS_FLOOR_TEXT(V2, V3, V4, LAST)                                                                   \
  "\n"                                                                                                       \
  "   " V2 " st_inout;\n"                                                                                    \
  "   float plank_index;\n"                                                                                  \
  "   " V3 " position_in_trunk;\n"                                                                           \
  "   " V4 " planks_data;\n"                                                                                 \
  "   st_inout = TexCoords.xy * ReplParam1.z;\n"                                                             \
  "   if (GLReplPattern < 1.5)\n"                                                                            \
  "      ksd_repl_squares(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);\n" \
  "   else if (GLReplPattern < 2.5)\n"                                                                       \
  "      ksd_repl_herringbone(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);\n" \
  "   else if (GLReplPattern < 3.5)\n"                                                                       \
  "      ksd_repl_floorboards(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);\n" \
  "   else\n"                                                                                                \
  "      ksd_repl_ladder(st_inout, plank_index, ReplParam0, ReplParam1, ReplParam2, ReplParam3, ReplParam4);\n" \
  "   if (st_inout.x < ReplParam4.x || st_inout.x > 1.0 - ReplParam4.x ||\n"                                 \
  "       st_inout.y < ReplParam4.y || st_inout.y > 1.0 - ReplParam4.y) {\n"                                 \
  "      Co = Param9;\n"                                                                                     \
  "   } else {\n"                                                                                            \
  "      planks_data = " V4 "(Param10.w, Param10.y, ReplParam0.x, ReplParam0.y);\n"                          \
  "      sti_2_trunk(st_inout, plank_index, planks_data, position_in_trunk);\n"                              \
  "      Co = ksd_floor_wood(position_in_trunk, Param0, Param1, Param2, Param3, Param4, Param5, Param6, Param7, Param8);\n" \
  LAST                                                                                                       \
  "   }\n"
// A rectangle texture is addressed in texels, so the plank index is used unscaled. It also serves
// as the second coordinate, which clamping brings back to the table's single row.
constexpr char kCgPlain[] = KI_CS_FLOOR_TEXT(
    "float2", "float3", "float4",
    "      Co *= texRECT(random_variation_LUT, float2(plank_index, plank_index)).x;\n");
// texture1D takes coordinates from 0 to 1, so the index is first multiplied by 0.0009765625, which
// is 1/1024: plank 512 is looked up at 0.5. The factor is tied to the table's length, so a change
// of kTableEntries has to be matched here.
constexpr char kGlslPlain[] = KI_CS_FLOOR_TEXT(
    "vec2", "vec3", "vec4",
    "      plank_index *= 0.0009765625;\n"
    "      Co *= texture1D(glsl_random_variation_LUT, plank_index).x;\n");
#undef KI_CS_FLOOR_TEXT

// Utility text: sti_2_trunk places a plank in the virtual trunk by its index (layer,
// row across, row along), keeping the planks out of the trunk's core.
#define KI_CS_FLOOR_UTILITY(V2, V3, V4, OUT, REM)                                                            \
  "void sti_2_trunk(" V2 " st_coord, float plank_ind, " V4 " planks_data, " OUT " " V3 " position_in_trunk)\n" \
  "{\n"                                                                                                      \
  "   float plank = plank_ind;\n"                                                                            \
  "   float plank_z = floor(plank_ind / planks_data.x);\n"                                                   \
  "   plank_ind = floor(" REM("plank_ind", "planks_data.x") ");\n"                                          \
  "   float plank_x = floor(plank_ind / planks_data.y);\n"                                                   \
  "   float plank_y = floor(" REM("plank_ind", "planks_data.y") ");\n"                                      \
  "   position_in_trunk.x = (st_coord.x + plank_x) * planks_data.z;\n"                                       \
  "   position_in_trunk.y = (st_coord.y + plank_y + 0.2 * floor(" REM("plank", "2.0") ")) * planks_data.w;\n" \
  "   position_in_trunk.z = plank_z * 0.03 - 0.45;\n"                                                        \
  "   float y_axis_position = position_in_trunk.y + (0.5 - st_coord.y) * planks_data.w;\n"                   \
  "   float z_position = abs(position_in_trunk.z);\n"                                                        \
  "   float excluded_area_boundary = z_position * 0.37;\n"                                                   \
  "   if (y_axis_position < excluded_area_boundary) {\n"                                                     \
  "      position_in_trunk.y += excluded_area_boundary - y_axis_position;\n"                                 \
  "      position_in_trunk.z *= 1.0 - 0.5 * y_axis_position / excluded_area_boundary;\n"                     \
  "   }\n"                                                                                                   \
  "}\n"
// The truncating remainder, as fmod gives it, in both languages.
#define KI_CS_FMOD(a, b) "fmod(" a ", " b ")"
// GLSL's mod rounds the quotient down where fmod truncates it, which shows for a negative a. With
// a = -1 and b = 2, mod gives 1, the sign term is 1, and 1 - 2 = -1, as fmod gives. For a positive
// or zero a the sign term is 0 and mod stands alone.
#define KI_CS_GLSL_FMOD(a, b) "(mod(" a ", " b ") - " b " * sign(clamp(-" a ", 0.0, 1.0)))"
// The index is split like a number with mixed digits. With planks_data.x = 12 and planks_data.y =
// 4, plank 30 lies in layer floor(30 / 12) = 2 with remainder 6, hence plank_x = 1 and plank_y =
// 2, at z = 2 * 0.03 - 0.45 = -0.39. Planks with an odd index are shifted by a further 0.2 of a
// width.
constexpr char kCgUtilityPlain[] = KI_CS_FLOOR_UTILITY("float2", "float3", "float4", "inout", KI_CS_FMOD);
// The core test uses the plank's centre line, where st_coord.y cancels out, so every point of a
// plank gets the same shift and the plank stays in one piece. At z = -0.39 the boundary is 0.1443:
// a centre at 0.05 moves out by 0.0943. The result may be "out" here and "inout" in Cg because all
// three components are written before one is read.
constexpr char kGlslUtilityPlain[] = KI_CS_FLOOR_UTILITY("vec2", "vec3", "vec4", "out", KI_CS_GLSL_FMOD);
#undef KI_CS_FMOD
#undef KI_CS_GLSL_FMOD
#undef KI_CS_FLOOR_UTILITY

// The four encoded texts are constants at namespace scope, so the c_str() pointers that
// register_kind hands over do not refer to temporaries. The encoding is done at compile time, and
// a change to a plain text carries over by itself.
constexpr auto cgki_shader_function_wrapped_floor = sf::hex(kCgPlain);
constexpr auto openglki_shader_function_wrapped_floor = sf::hex(kGlslPlain);
constexpr auto cg_utilski_shader_function_wrapped_floor = sf::hex(kCgUtilityPlain);
constexpr auto opengl_utilski_shader_function_wrapped_floor = sf::hex(kGlslUtilityPlain);

constexpr const char *kGlobals[] = {"Co", "P", "s", "t"};
// The main text calls ksd_repl_squares and its siblings as well as ksd_floor_wood without defining
// them, so these libraries have to accompany it.
constexpr const char *kLibraries[] = {"KSD replication", "KSD wood floor", "KSD noise"};
constexpr KtNat32 kCapabilities[] = {kColourCapability};

// Flag word 7: the globals the real-time program needs (Co and the texture coordinates).
constexpr KtNat32 kWordProgramGlobals = 7, kProgramGlobals = 0x620;

/* ---- the instance's objects ---- */

KtTextureSpace2D *space_of(const KtShaderData *d) {
  // Null when the space could not be created at load, and again after unload; callers test for it.
  return static_cast<KtTextureSpace2D *>(d->uniforms[kTextureSpace].value.ptr);
}
// The slot depends on the kind, because an effective width shifts the program uniforms by one. The
// reference points into the instance's uniforms, so writing through it changes what the program
// receives.
_data &program(KtShaderData *d, const Kind &k, Program p) { return d->uniforms[uniform_of(k, p)]; }
KtTextureInfo *record_in(const KtShaderData *d, const Kind &k, Program p) {
  return static_cast<KtTextureInfo *>(d->uniforms[uniform_of(k, p)].value.ptr);
}

// Messages of the uniforms entry.
enum Message : KtNat32 { kBadGroove = 1033, kLayoutRefused = 1035, kBadFuzz = 1036, kPatternRefused = 1041 };

// Pattern argument indices of the wrapped-wood kind.
enum PatternArg : KtNat32 {
  kPatScale = 2,
  // The names from here to kPatVariation count on from 5, so ring width is 7, fuzz in 8, fuzz out
  // 9 and variation 17. A name inserted in between would shift all those after it, while
  // kPatternReads refers to the same indices by plain number.
  kPatWoodColour = 5,
  kPatRingColour,
  kPatRingWidth,
  kPatFuzzIn,
  kPatFuzzOut,
  kPatGnarl,
  kPatGrain,
  kPatFuzzGrain,
  kPatGrainColour,
  kPatGrainScale,
  kPatGrooveColour,
  kPatSpace,
  kPatVariation,
  kPatMean = 88,
  kPatPlanksAcross = 92,
};

// Texture-space keys.
enum SpaceKey : KtNat32 {
  kKeyLayout = 1,
  kKeyLength,
  kKeyWidth,
  kKeyStrips,
  kKeyOffset,
  kKeyGroove,
  kKeyScale = 11,
  kKeyInverseScale = 18,
  kKeyOffsetLength,
  // Start of a run of eight keys: read_space takes 20 to 23 for ReplParam2 and 24 to 27 for
  // ReplParam4. The layouts' own values follow: 28 to 30 for herringbone, 31 for floorboards, 32
  // and 33 for ladder.
  kKeyRepeat = 20,
  kKeyHerringbone = 28,
  kKeyFloorboards = 31,
  kKeyLadder = 32,
};

// The status is dropped here; a layout the space cannot accept is reported once, from the reset at
// the end of configure_space.
void set_space(KtTextureSpace2D *ts, KtNat32 key, const _data &v) { KiTextureSpace2DSetArg(ts, key, &v); }
KtFloat space_float(KtTextureSpace2D *ts, KtNat32 key) {
  // Initialised because the status of the read is not checked: if nothing is delivered, the result
  // does not come from stray stack contents.
  _data v = ki::data_none();
  KiTextureSpace2DGetArg(ts, key, &v);
  return v.value.flt;
}
KtFloat pattern_float(_KtPattern *p, KtNat32 index) {
  _data v = ki::data_none();
  KiPatternGetArg(p, index, &v);
  return v.value.flt;
}

// Steps 1 to 4: the values in use into the private uniforms.
void check_arguments(KtShaderData *d, const Kind &k) {
  const _data *a = d->args;
  _data *u = d->uniforms;
  // Work goes on with copies in the private uniforms. Replacements below change these copies and
  // not the arguments, so the instance keeps what its user set, and later steps must read fuzz,
  // ring width and groove from the uniforms.
  u[kFuzzInUse].value.flt = a[kRingFuzzIn].value.flt;
  u[kFuzzOutUse].value.flt = a[kRingFuzzOut].value.flt;
  u[kWidthInUse].value.flt = a[kRingWidth].value.flt;
  const KtFloat pl = a[kPlankLength].value.flt, pw = a[kPlankWidth].value.flt;
  KtFloat width = pw;
  if (k.effective_width) {
    // In the squares layout the strips of a square share its side, so the width follows from the
    // length: length 0.4 with 4 strips gives 0.1, whatever the width argument says. The other
    // layouts keep the argument.
    if (a[kReplication].value.enumeration == KI_TEXTURE_SPACE_2D_SQUARES)
      width = pl / static_cast<KtFloat>(a[kStrips].value.nat32);
    u[kEffectiveWidth].value.flt = width;
  }
  const KtFloat gw = a[kGrooveWidth].value.flt;
  // Half the shorter side: with length 0.5 and width 0.1 the bound is 0.05. Since a groove border
  // runs along both edges of a plank, anything wider would leave no wood between them.
  const KtFloat bound = pw <= pl ? 0.5f * pw : 0.5f * pl;
  // A groove width that is not a number fails neither test and is used as it is.
  if (gw < 0.0f || gw > bound) {
    complain(kBadGroove);
    // The kind's default counts as a fraction of the shorter side here, not as a length: a default
    // of 0.02 on planks 0.5 by 0.1 gives a groove of 0.002.
    u[kGrooveInUse].value.flt = static_cast<KtFloat>(k.groove_width) * (width > pl ? pl : width);
  } else {
    u[kGrooveInUse].value.flt = gw;
  }
  // Half of each fuzz plus the ring width must fit into one ring, which has width 1. Fuzz values
  // of 0.6 and 0.6 with a width of 0.5 give 1.1, which is refused, while exactly 1 passes. All
  // three are replaced together, because a single default next to two of the user's values could
  // still exceed 1.
  if ((u[kFuzzInUse].value.flt + u[kFuzzOutUse].value.flt) * 0.5f + u[kWidthInUse].value.flt > 1.0f) {
    complain(kBadFuzz);
    u[kFuzzInUse].value.flt = static_cast<KtFloat>(k.fuzz_in);
    u[kFuzzOutUse].value.flt = static_cast<KtFloat>(k.fuzz_out);
    u[kWidthInUse].value.flt = static_cast<KtFloat>(k.ring_width);
  }
}

// Step 5: the layout.
void configure_space(KtTextureSpace2D *ts, const _data *a, const _data *u) {
  // Everything comes straight from the arguments except the groove, which has to be the checked
  // value that check_arguments left in the uniforms.
  set_space(ts, kKeyLayout, ki::data_word(KI_TYPE_ENUM, a[kReplication].value.enumeration));
  set_space(ts, kKeyLength, ki::data_float(a[kPlankLength].value.flt));
  set_space(ts, kKeyWidth, ki::data_float(a[kPlankWidth].value.flt));
  set_space(ts, kKeyStrips, ki::data_nat32(a[kStrips].value.nat32));
  set_space(ts, kKeyOffset, ki::data_float(a[kOffset].value.flt));
  set_space(ts, kKeyGroove, ki::data_float(u[kGrooveInUse].value.flt));
  set_space(ts, kKeyScale, ki::data_float(a[kScale].value.flt));
  // The reset comes after all the keys, as it judges them as a whole. A refusal is only reported:
  // preparation continues, and read_space then takes whatever the space holds.
  if (KiTextureSpace2DReset(ts) != 0) complain(kLayoutRefused);
}

// Step 6: the wood, in the order the pattern derives its values.
void configure_pattern(_KtPattern *p, const _data *a, const _data *u) {
  set_pattern_arg(p, kPatScale, KI_TYPE_FLOAT, a[kPatternScale]);
  set_pattern_arg(p, kPatWoodColour, KI_TYPE_COLOUR, a[kWoodColour]);
  set_pattern_arg(p, kPatRingColour, KI_TYPE_COLOUR, a[kRingColour]);
  set_pattern_arg(p, kPatGrooveColour, KI_TYPE_COLOUR, a[kGrooveColour]);
  // Fuzz and ring width are the checked values, so software shading and the real-time program work
  // from the same replacements when the arguments did not fit together.
  set_pattern_arg(p, kPatFuzzIn, KI_TYPE_FLOAT, u[kFuzzInUse]);
  set_pattern_arg(p, kPatFuzzOut, KI_TYPE_FLOAT, u[kFuzzOutUse]);
  set_pattern_arg(p, kPatRingWidth, KI_TYPE_FLOAT, u[kWidthInUse]);
  set_pattern_arg(p, kPatGnarl, KI_TYPE_FLOAT, a[kGnarl]);
  set_pattern_arg(p, kPatGrainColour, KI_TYPE_COLOUR, a[kGrainColour]);
  set_pattern_arg(p, kPatGrainScale, KI_TYPE_FLOAT, a[kGrainScale]);
  set_pattern_arg(p, kPatGrain, KI_TYPE_FLOAT, a[kGrain]);
  set_pattern_arg(p, kPatFuzzGrain, KI_TYPE_FLOAT, a[kRingFuzzGrain]);
  set_pattern_arg(p, kPatVariation, KI_TYPE_FLOAT, a[kPlankVariation]);
  // read_pattern must not run before this reset, since it fetches values that the pattern derives
  // from the arguments set above.
  if (KiPatternReset(p) != 0) complain(kPatternRefused);
}

// Step 7: what the program needs of the reset pattern, into one component each.
struct ReadBack {
  // index is the pattern's argument, into the program uniform that receives it, and component its
  // place from 0 to 3, which the program texts see as x to w.
  KtNat32 index;
  Program into;
  int component;
};
// The order matters for two components: Param0.z is filled from 8 and then from 95, Param0.w from
// 9 and then from 96, and the later reading is the one that stays. Param10.w and Param10.y, from
// 94 and 92, are the two divisors with which the utility text splits a plank index.
constexpr ReadBack kPatternReads[] = {
    {2, kParam0, 0},   {7, kParam0, 1},   {8, kParam0, 2},   {9, kParam0, 3},   {10, kParam1, 0},
    {11, kParam1, 1},  {14, kParam1, 3},  {12, kParam1, 2},  {80, kParam3, 0},  {81, kParam3, 1},
    {82, kParam3, 2},  {83, kParam3, 3},  {84, kParam4, 0},  {85, kParam4, 1},  {86, kParam4, 2},
    {87, kParam4, 3},  {89, kParam2, 0},  {90, kParam2, 1},  {92, kParam10, 1}, {93, kParam10, 2},
    {94, kParam10, 3}, {95, kParam0, 2},  {96, kParam0, 3},  {91, kParam10, 0},
};
void read_pattern(_KtPattern *p, KtShaderData *d, const Kind &k) {
  for (const ReadBack &r : kPatternReads) program(d, k, r.into).value.floats[r.component] = pattern_float(p, r.index);
  // The mean is a colour, so it cannot go through the table of single floats above.
  _data mean = ki::data_none();
  KiPatternGetArg(p, kPatMean, &mean);
  program(d, k, kParam5).value.colour = mean.value.colour;
}

// Steps 10 and 11: the layout's values as the texture space holds them.
void read_space(KtTextureSpace2D *ts, KtShaderData *d, const Kind &k, KtNat32 layout) {
  // Only x and y of ReplParam0 and z and w of ReplParam1 are written here; prepare fills the other
  // halves from the arguments. The main text uses ReplParam0.xy as the plank's size in the trunk
  // and multiplies the texture coordinates by ReplParam1.z.
  KtHPoint &r0 = program(d, k, kReplParam0).value.hpoint, &r1 = program(d, k, kReplParam1).value.hpoint;
  r0.y = space_float(ts, kKeyWidth);
  r0.x = space_float(ts, kKeyLength);
  r1.z = space_float(ts, kKeyInverseScale);
  r1.w = space_float(ts, kKeyOffsetLength);
  _data &r2 = program(d, k, kReplParam2), &r4 = program(d, k, kReplParam4);
  // ReplParam2 takes keys 20 to 23 and ReplParam4 keys 24 to 27. The first two components of
  // ReplParam4 are the borders within which the main text paints the groove colour.
  for (int i = 0; i < 4; ++i) r2.value.floats[i] = space_float(ts, kKeyRepeat + i);
  for (int i = 0; i < 4; ++i) r4.value.floats[i] = space_float(ts, kKeyRepeat + 4 + i);
  _data &r3 = program(d, k, kReplParam3);
  // Each layout fills only as many components of ReplParam3 as it has values: one for floorboards,
  // two for ladder, three for herringbone. The rest keep what an earlier preparation left.
  switch (layout) {
    case KI_TEXTURE_SPACE_2D_FLOORBOARDS: r3.value.floats[0] = space_float(ts, kKeyFloorboards); break;
    case KI_TEXTURE_SPACE_2D_LADDER:
      for (int i = 0; i < 2; ++i) r3.value.floats[i] = space_float(ts, kKeyLadder + i);
      break;
    case KI_TEXTURE_SPACE_2D_HERRINGBONE:
      for (int i = 0; i < 3; ++i) r3.value.floats[i] = space_float(ts, kKeyHerringbone + i);
      break;
    default: break;  // squares need none: the earlier values stay
  }
}

/* ---- the brightness table and its texture descriptions ---- */

// Keys of a texture description.
constexpr KtNat32 kInfoPixels = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoFormat = 4, kInfoComponent = 5,
                  kInfoTarget = 6, kInfoMinify = 7, kInfoMagnify = 8, kInfoWrapS = 9, kInfoWrapT = 10,
                  kInfoMipMapped = 12, kInfoFlags = 14;
constexpr KtNat32 kFormatRGB = 0, kComponentFloat = 1, kTarget1D = 0, kTargetRectangle = 4, kNearest = 0,
                  kClamp = 1;
constexpr KtBitfield kNoSizeLimit = 0x1u;
// Marks a description without a height, as the one-dimensional table needs; describe then leaves
// that key unset.
constexpr KtNat32 kNoHeight = ~0u;

void set_word(KtTextureInfo *info, KtNat32 key, KtNat32 value) {
  const _data d = ki::data_nat32(value);
  KiTextureInfoSet(info, key, &d);
}
// A description of the table, keys in the order the program builder expects them
// set; null when there is no memory for it.
KtTextureInfo *describe(const KtColour *table, KtNat32 target, KtNat32 width, KtNat32 height) {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  // The description holds the table's address and not a copy of the factors, so the table has to
  // outlive it.
  const _data pixels = ki::data_ptr(table), no = ki::data_bool(0);
  KiTextureInfoSet(info, kInfoPixels, &pixels);
  set_word(info, kInfoFormat, kFormatRGB);
  set_word(info, kInfoTarget, target);
  set_word(info, kInfoComponent, kComponentFloat);
  set_word(info, kInfoWidth, width);
  if (height != kNoHeight) set_word(info, kInfoHeight, height);
  // Nearest filtering gives each plank exactly one entry; interpolation would mix in the factor of
  // a neighbouring index.
  for (KtNat32 key : {kInfoMinify, kInfoMagnify}) set_word(info, key, kNearest);
  for (KtNat32 key : {kInfoWrapS, kInfoWrapT}) set_word(info, key, kClamp);
  KiTextureInfoSet(info, kInfoMipMapped, &no);
  _data flags = ki::data_bits(0);
  // The flags are read first and the new bit is added to them, so bits the description already
  // carries are kept.
  KiTextureInfoGet(info, kInfoFlags, &flags);
  const _data bits = ki::data_bits(flags.value.bits | kNoSizeLimit);
  KiTextureInfoSet(info, kInfoFlags, &bits);
  return info;
}

// A description is destroyed alone: the table it points at belongs to the instance.
KtStatus cg_unload_random_variation_tables(KtTextureInfo *info) { return info ? KiTextureInfoDestroy(info, 0) : 0; }
KtStatus glsl_unload_random_variation_tables(KtTextureInfo *info) {
  return cg_unload_random_variation_tables(info);
}

// The descriptions are the instance's only record of where its table is, so this is how the table
// is found again between preparations and at unload. A null description gives null.
KtColour *pixels_of(KtTextureInfo *info) {
  if (!info) return nullptr;
  _data v = ki::data_none();
  KiTextureInfoGet(info, kInfoPixels, &v);
  return static_cast<KtColour *>(v.value.ptr);
}

// The instance's table lives as long as one of its descriptions points at it: it is
// made at the first preparation and freed at unload after them.
KtColour *instance_table(KtShaderData *d, const Kind &k) {
  // Both descriptions are tried because creating either one may have failed last time; the table
  // is the same whichever of them leads to it.
  if (KtColour *t = pixels_of(record_in(d, k, kCgTable))) return t;
  if (KtColour *t = pixels_of(record_in(d, k, kGlslTable))) return t;
  auto *t = static_cast<KtColour *>(KiAllocate(kTableEntries * sizeof(KtColour)));
  // A new table starts with factor 1, which leaves the wood's brightness unchanged. That is what
  // planks show if fill_table gets no generator and returns early.
  if (t)
    for (KtNat32 i = 0; i < kTableEntries; ++i) t[i] = KtColour{1, 1, 1};
  return t;
}

// Step 12: the same factors the pattern draws for its planks, from a generator of
// the instance's own seeded alike, so that the shared sequence is left alone.
constexpr KtInt32 kPlankSeed = 5;
void fill_table(KtColour *t, const _data *a) {
  KtRandomGenerator r = KiRandomGeneratorCreate();
  if (!r) return;
  // Seeding anew each time makes the sequence repeatable: a plank keeps its draw from one
  // preparation to the next, and its factor changes only with the plank variation.
  KiRandomGeneratorInitialise(kPlankSeed, r);
  for (KtNat32 i = 0; i < kTableEntries; ++i) {
    const KtFloat draw = KiRandomGeneratorFloat(r);
    // The factor is 1 - 0.8 * variation * draw: a variation of 0.5 and a draw of 0.5 give 0.8, and
    // a variation of 0 gives 1 for all planks. The same value goes into all three components, so a
    // plank gets darker without changing hue.
    const auto v = static_cast<KtFloat>(static_cast<double>(a[kPlankVariation].value.flt) * -0.8 *
                                            static_cast<double>(draw) + 1.0);
    t[i] = KtColour{v, v, v};
  }
  KiRandomGeneratorDestroy(r);
}

// Steps 12 to 14: the table refilled and both descriptions replaced.
void refresh_tables(KtShaderData *d, const Kind &k) {
  // The table must be fetched before the old descriptions are destroyed below, as they hold the
  // only pointers to it.
  KtColour *t = instance_table(d, k);
  if (t) fill_table(t, d->args);
  _data &cg = program(d, k, kCgTable), &glsl = program(d, k, kGlslTable);
  cg_unload_random_variation_tables(static_cast<KtTextureInfo *>(cg.value.ptr));
  // Both descriptions share one table but shape it differently: a rectangle of a single row for
  // Cg, a one-dimensional texture for GLSL. The lookups in the two program texts depend on these
  // shapes.
  cg.value.ptr = t ? describe(t, kTargetRectangle, kCgTableWidth, 1) : nullptr;
  glsl_unload_random_variation_tables(static_cast<KtTextureInfo *>(glsl.value.ptr));
  glsl.value.ptr = t ? describe(t, kTarget1D, kTableEntries, kNoHeight) : nullptr;
  if (t && !cg.value.ptr && !glsl.value.ptr) KiDeallocate(t);  // nothing points at it
  // A table or descriptions that found no memory are made at the next reset: the
  // instance does not count as up to date without them.
  if (!cg.value.ptr && !glsl.value.ptr) KsShaderDataMarkInvalid(d);
}

// Step 15: one repeat of the floor in texture coordinates.
void write_extents(KtShaderData *d) {
  _data *a = d->args;
  const KtFloat pl = a[kPlankLength].value.flt, pw = a[kPlankWidth].value.flt;
  const auto strips = static_cast<KtFloat>(a[kStrips].value.nat32);
  // Squares and herringbone repeat after two plank lengths in both directions. With length 0.5,
  // width 0.1 and 4 strips that is 1 by 1, while floorboards give 0.5 by 0.8 and ladder 0.9 by
  // 0.1.
  KtFloat s = 2 * pl, t = 2 * pl;
  switch (a[kReplication].value.enumeration) {
    case KI_TEXTURE_SPACE_2D_FLOORBOARDS: s = pl, t = 2 * pw * strips; break;
    case KI_TEXTURE_SPACE_2D_LADDER: s = strips * pw + pl, t = pw; break;
    default: break;
  }
  a[kMaxS].value.flt = s;
  a[kMaxT].value.flt = t;
}

}  // namespace

// Builds a kind's argument list. The position of an entry is the index under which the code above
// reads d->args, so the order must agree with the argument enumeration.
std::array<sf::Param, kArgumentCount> parameters(const Kind &k) {
  // A kind with its own replication default gets a copy of the dictionary's argument under a
  // separate uid; otherwise the dictionary's entry is used with the default it has there.
  const sf::Param replication =
      k.own_replication ? standard_copy(KI_PARAM_REPLICATION_TYPE_ID, kPlankFloor, kOwnReplicationUid,
                                        sf::num(k.replication))
                        : standard(KI_PARAM_REPLICATION_TYPE_ID, kPlankFloor);
  // Entries 23 to 28, counted from 0, are earlier definitions of replication, plank length, plank
  // width and scale. kHistories refers to them by number, so an entry inserted before them means
  // changing that table as well.
  return {
      replication,
      standard(KI_PARAM_PLANK_LENGTH_DIM_ID, kDimensionFloor),
      standard(KI_PARAM_PLANK_WIDTH_DIM_ID, kDimensionFloor),
      first("strips", KI_TYPE_NAT32, sf::num(k.strips), 52, sf::between(1, 10), sf::between(1, 4)),
      first("offset", KI_TYPE_FLOAT, sf::num(k.offset), 53, sf::between(0, 1), sf::between(0, 0.5)),
      first("groove width", KI_TYPE_FLOAT, sf::num(k.groove_width), 54, sf::between(0, 0.5), sf::between(0, 0.02)),
      first("groove colour", KI_TYPE_COLOUR, triple(k.groove_colour), 55, kColourRange, kColourHint),
      first("plank variation", KI_TYPE_FLOAT, sf::num(k.variation), 56, sf::between(0, 1), between(k.variation_hint)),
      first("pattern scale", KI_TYPE_FLOAT, sf::num(k.pattern_scale), 57, sf::at_least(kLeastScale),
            sf::between(0.001, 1)),
      standard(KI_PARAM_SCALE_ID, kScaleFloor),
      first("wood colour", KI_TYPE_COLOUR, triple(k.wood_colour), 59, kColourRange, kColourHint),
      first("ring colour", KI_TYPE_COLOUR, triple(k.ring_colour), 60, kColourRange, kColourHint),
      first("ring fuzz in", KI_TYPE_FLOAT, sf::num(k.fuzz_in), 61, sf::between(0, 1), between(k.fuzz_in_hint)),
      first("ring fuzz out", KI_TYPE_FLOAT, sf::num(k.fuzz_out), 62, sf::between(0, 1), between(k.fuzz_out_hint)),
      first("ring width", KI_TYPE_FLOAT, sf::num(k.ring_width), 63, sf::between(0, 1), sf::between(0.1, 0.6)),
      first("gnarl", KI_TYPE_FLOAT, sf::num(k.gnarl), 64, sf::at_least(0), between(k.gnarl_hint)),
      first("grain", KI_TYPE_FLOAT, sf::num(k.grain), 65, sf::at_least(0), between(k.grain_hint)),
      first("ring fuzz grain", KI_TYPE_FLOAT, sf::num(k.fuzz_grain), 66, sf::at_least(0), sf::between(0, 0.5)),
      first("grain colour", KI_TYPE_COLOUR, triple(k.grain_colour), 67, kColourRange, kColourHint),
      first("grain scale", KI_TYPE_FLOAT, sf::num(k.grain_scale), 68, sf::at_least(kLeastScale)),
      private_data("shader private data", kFirst, 10),
      extent("texture map max s", 23),
      extent("texture map max t", 24),
      standard(KI_PARAM_PLANK_LENGTH_ID, kPlankFloor),
      standard(KI_PARAM_PLANK_WIDTH_ID, kPlankFloor),
      choice("replication type", sf::num(k.replication), kFirst, 71, kLayouts),
      first("plank length", KI_TYPE_FLOAT, sf::num(k.first_length), 72, sf::between(kLeastPlank, 1),
            between(k.first_length_hint)),
      first("plank width", KI_TYPE_FLOAT, sf::num(k.first_width), 73, sf::between(kLeastPlank, 1),
            between(k.first_width_hint)),
      first("scale", KI_TYPE_FLOAT, sf::num(1), 74, sf::at_least(kLeastScale)),
  };
}

// Creates the objects that stay with the instance until unload; their arguments are set later by
// prepare. A failed creation still returns 0 and leaves a null pointer, which prepare skips and
// the sampling entries answer with a failure.
KtStatus load(void *data, const Kind &k) {
  KtShaderData *d = data_of(data);
  _KtPattern *p = KiPatternCreate();
  KtTextureSpace2D *ts = KiTextureSpace2DCreate();
  d->uniforms[kPatternObject].value.ptr = p;
  d->uniforms[kTextureSpace].value.ptr = ts;
  if (p) {
    // The kind comes first, because kPatSpace is an index among the wrapped-wood kind's arguments.
    // Binding the space once is enough: prepare reconfigures the same object.
    set_pattern_arg(p, KI_PATTERN_ARG_KIND, KI_TYPE_ENUM, ki::data_word(KI_TYPE_ENUM, KI_PATTERN_WRAPPED_WOOD));
    if (ts) set_pattern_arg(p, kPatSpace, KI_TYPE_POINTER, ki::data_ptr(ts));
  }
  // A second pointer to the same pattern, not a second owner: unload destroys the pattern once and
  // clears both.
  d->args[kPrivateData].value.ptr = p;
  if (!k.flags_at_preparation) d->flags[kWordTexture] = kTextureWrapped;
  d->flags[kWordProgramGlobals] = kProgramGlobals;
  // The first preparation looks for an existing table through these two slots, so they must be
  // null and not hold leftover values.
  program(d, k, kCgTable).value.ptr = nullptr;
  program(d, k, kGlslTable).value.ptr = nullptr;
  return 0;
}

KtStatus unload(void *data, const Kind &k) {
  KtShaderData *d = data_of(data);
  // The pattern goes before the texture space, as it is bound to that space and must not be left
  // pointing at a destroyed one.
  if (_KtPattern *p = pattern_in(d, kPatternObject)) KiPatternDestroy(p);
  if (KtTextureSpace2D *ts = space_of(d)) KiTextureSpace2DDestroy(ts);
  d->uniforms[kPatternObject].value.ptr = nullptr;
  d->uniforms[kTextureSpace].value.ptr = nullptr;
  d->args[kPrivateData].value.ptr = nullptr;
  _data &cg = program(d, k, kCgTable), &glsl = program(d, k, kGlslTable);
  // The table's address is taken while a description still exists; afterwards nothing would lead
  // to it. It is freed once, after both descriptions, because they share it.
  KtColour *table = pixels_of(static_cast<KtTextureInfo *>(cg.value.ptr));
  if (!table) table = pixels_of(static_cast<KtTextureInfo *>(glsl.value.ptr));
  cg_unload_random_variation_tables(static_cast<KtTextureInfo *>(cg.value.ptr));
  cg.value.ptr = nullptr;
  glsl_unload_random_variation_tables(static_cast<KtTextureInfo *>(glsl.value.ptr));
  glsl.value.ptr = nullptr;
  if (table) KiDeallocate(table);
  return 0;
}

// Bad arguments are never fatal: each is reported and replaced, and the entry goes
// on. An object that could not be made at load is skipped.
KtStatus prepare(void *data, const Kind &k) {
  KtShaderData *d = data_of(data);
  if (k.flags_at_preparation) d->flags[kWordTexture] = kTextureWrapped;
  const _data *a = d->args;
  // Has to come first: the steps below take groove, fuzz and ring width from the private uniforms
  // it fills.
  check_arguments(d, k);
  KtTextureSpace2D *ts = space_of(d);
  _KtPattern *p = pattern_in(d, kPatternObject);
  // The space is laid out and reset before the pattern bound to it, so that the pattern's own
  // reset meets the current layout.
  if (ts) configure_space(ts, a, d->uniforms);
  if (p) {
    configure_pattern(p, a, d->uniforms);
    read_pattern(p, d, k);
  }
  program(d, k, kParam7).value.colour = a[kWoodColour].value.colour;
  program(d, k, kParam8).value.colour = a[kRingColour].value.colour;
  program(d, k, kParam6).value.colour = a[kGrainColour].value.colour;
  program(d, k, kParam9).value.colour = a[kGrooveColour].value.colour;
  // These four components come from the arguments and the checked groove, and are set even without
  // a texture space; read_space adds the other four.
  KtHPoint &r0 = program(d, k, kReplParam0).value.hpoint, &r1 = program(d, k, kReplParam1).value.hpoint;
  r0.z = static_cast<KtFloat>(a[kStrips].value.nat32);
  r0.w = a[kOffset].value.flt;
  r1.x = d->uniforms[kGrooveInUse].value.flt;
  r1.y = a[kScale].value.flt;
  // Stored as a float because the main text selects the layout by comparing against 1.5, 2.5 and
  // 3.5.
  program(d, k, kGLReplPattern).value.flt = static_cast<KtFloat>(a[kReplication].value.enumeration);
  if (ts) read_space(ts, d, k, a[kReplication].value.enumeration);
  refresh_tables(d, k);
  write_extents(d);
  return 0;
}

// The pattern writes the colour straight into the globals' Co, using the settings of the last
// prepare. Without a pattern Co is left untouched and the call fails.
KtStatus sample_point(void *globals, void *data) {
  _KtPattern *p = pattern_in(data_of(data), kPatternObject);
  return p ? KiPatternSamplePoint(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

// Same conditions as sample_point, but the pattern samples over an area instead of at a point.
KtStatus sample_area(void *globals, void *data) {
  _KtPattern *p = pattern_in(data_of(data), kPatternObject);
  return p ? KiPatternSampleArea(p, &globals_of(globals)->Co) : KI_STATUS_FAIL;
}

// Registers one floor kind; kinds differ in name, arguments, roles and uniform block, and share
// the program texts. The block is chosen by effective_width, the same switch that makes
// check_arguments write the extra uniform, so the two must stay in step.
KtStatus register_kind(const Kind &k, std::span<const sf::Param> params, const sf::Roles &roles) {
  return sf::register_shader({.name = k.name,
                              .class_id = KI_SHADER_CLASS_COLOUR,
                              .version = kFirst,
                              .params = params,
                              .histories = kHistories,
                              .uniforms = k.effective_width ? std::span<const sf::Param>(kWidthUniforms)
                                                            : std::span<const sf::Param>(kUniforms),
                              .globals = kGlobals,
                              .flags = sf::flags_with(kTextureFloor, 0),
                              .roles = roles,
                              .cg = cgki_shader_function_wrapped_floor.c_str(),
                              .glsl = openglki_shader_function_wrapped_floor.c_str(),
                              .cg_helpers = cg_utilski_shader_function_wrapped_floor.c_str(),
                              .glsl_helpers = opengl_utilski_shader_function_wrapped_floor.c_str(),
                              .gpu_libraries = kLibraries,
                              .capabilities = kCapabilities});
}

// Gives read access to the instance's brightness factors, or null before the first preparation and
// whenever no description exists. The table still belongs to the instance: the next preparation
// refills it and unload frees it, so the pointer should not be kept.
const KtColour *table_of(const KtShaderData *d, const Kind &k) {
  if (const KtColour *t = pixels_of(record_in(d, k, kCgTable))) return t;
  return pixels_of(record_in(d, k, kGlslTable));
}

// These four return the readable texts, not the encoded forms that register_kind passes on.
const char *cg_text() { return kCgPlain; }
const char *glsl_text() { return kGlslPlain; }
const char *cg_utility_text() { return kCgUtilityPlain; }
const char *glsl_utility_text() { return kGlslUtilityPlain; }

}  // namespace cs::floor
