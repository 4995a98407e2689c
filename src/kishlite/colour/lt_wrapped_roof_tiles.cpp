// "wrapped roof tiles": roof tiles of eight shapes (flat, scalloped, diamond,
// hexagonal, classic, espana, spanish, roma) in rows along t, each tile coloured
// between two colours by a per-tile value and noise, the curved shapes shaded across
// the tile, joints in an edge colour with a soft edge. The software evaluations are
// those of a roof-tiles pattern object; the uniforms entry works out the values of
// the real-time texts itself, and the texts read the per-tile values from a lookup
// texture of the table the pattern draws its own values from.

#include <array>
#include <cmath>

#include "ki_noise.h"
#include "ki_support.hpp"
#include "lt_internal.h"
#include "lt_lookup.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// Positions in the argument array, and the order of the kParams table below has to match them. The
// first eleven, kScale to kVariationScale, must also stay contiguous and in this order, because
// hand_arguments passes each on by its number. kMaxS and kMaxT are results that write_extents
// stores, not inputs. The three names ending in 65 are declared for the table and its histories;
// the calculations here read kLength, kWidth and kThickness.
enum Arg : KtNat32 {
  kScale,
  kPattern,
  kLength,
  kWidth,
  kThickness,
  kColour1,
  kColour2,
  kEdgeColour,
  kFuzz,
  kVariation,
  kVariationScale,
  kMaxS,
  kMaxT,
  kLength65,
  kWidth65,
  kThickness65,
};
// Positions in the uniform array, in the order of kUniforms. The entries up to kProgramKind are
// rewritten by each call of the uniforms entry. The last three hold pointers that the load entry
// stores and the unload entry gives up, so they belong to the instance and nothing in between may
// overwrite them.
enum Uniform : KtNat32 {
  kParam1,
  kParam2,
  kParam3,
  kParam4,
  kColour1Uniform,
  kColour2Uniform,
  kColour3Uniform,
  kProgramKind,
  kCgTable,
  kGlslTable,
  kPatternObject,
};
// The numeric values matter: the main text picks its tile function by comparing the kind with 0.5,
// 1.5 and so on up to 7.5, so a kind that is moved or inserted needs the same change in that chain
// and in kKindValues. kKinds is the count, 8, and serves as the upper bound for a valid kind.
enum Kind : KtNat32 { kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma, kKinds };

// Pattern arguments of the roof-tiles kind: 32 to 42 in the order of arguments 0 to 10.
constexpr KtNat32 kPatternRoofTiles = KI_PATTERN_ROOF_TILES, kPatFirst = 32;

// Used for the number of draws, the array length and the texture width together. The main texts do
// not see this constant: they carry 127 as a literal in their index reduction, so a change of size
// has to be made there too.
constexpr KtNat32 kTableSize = 128;
using Texel = std::array<KtFloat, 3>;
// The per-tile values as grey texels: the shared seed's first 128 draws.
constexpr std::array<Texel, kTableSize> make_table() {
  // Everything here is constexpr, so the table is worked out while compiling and no instance has
  // to build or lock it.
  const std::array<KtFloat, kTableSize> v = seeded_values<kTableSize>(kTableSeed);
  std::array<Texel, kTableSize> t{};
  // The same draw goes into all three channels because the texture is uploaded as RGB; the texts
  // read the x channel alone.
  for (KtNat32 i = 0; i < kTableSize; ++i) t[i] = {v[i], v[i], v[i]};
  return t;
}
// Has static storage, so the pixel pointer given to lookup_texture stays valid however long a
// texture refers to it. All instances share this one array.
constexpr std::array<Texel, kTableSize> random_variation = make_table();

// Gives null when the load entry could not make a pattern and again after unload, so each caller
// tests the result before using it.
_KtPattern *pattern_of(const KtShaderData *d) {
  return static_cast<_KtPattern *>(d->uniforms[kPatternObject].value.ptr);
}

// Describes the table as a single row of 128 float texels. Only the target differs between the two
// calls: a rectangle texture is addressed in texels, a 2D texture in the range 0 to 1, and the Cg
// and GLSL texts compute their coordinates accordingly.
KtTextureInfo *table_texture(KtNat32 target) {
  return lookup_texture({.pixels = random_variation.data(),
                         .width = kTableSize,
                         .height = 1,
                         .format = kFormatRGB,
                         .component = kComponentFloat,
                         .target = target});
}

// These match what the main text touches: it reads TexCoords and writes Co.
constexpr KtNat32 kProgramGlobals = kProgramCo | kProgramTexCoords;

// A pattern that cannot be made leaves the instance without one: its entries then
// leave Co as it was.
KtStatus ki_load_function_wrapped_roof_tiles_colour(void *data) {
  KtShaderData *d = data_of(data);
  // Each instance owns a pattern object of its own, since its arguments are set on it by the
  // uniforms entry; a shared one would mix the settings of different instances.
  _KtPattern *p = KiPatternCreate();
  if (p) {
    // The kind is handed over as a tagged value, so both the type and the enumeration member are
    // filled in before the call. It is set once here; the other arguments follow later through
    // hand_arguments.
    _data kind = ki::data_none();
    kind.type = KI_TYPE_ENUM;
    kind.value.enumeration = kPatternRoofTiles;
    KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &kind);
  }
  // Stored even when it is null, so that pattern_of reads a defined value in every later entry,
  // unload included.
  d->uniforms[kPatternObject].value.ptr = p;
  d->flags[kWordState] = kStateOwnFootprint;
  d->flags[kWordCoordinates] = kSurfaceCoordinates;
  d->flags[kWordProgram] = kProgramGlobals;
  // Two textures are made from the same pixels, one for each language, and each lands in the slot
  // whose uniform carries that language's flag. Swapping the two targets would break the
  // addressing in both texts.
  d->uniforms[kCgTable].value.ptr = table_texture(kTargetRectangle);
  d->uniforms[kGlslTable].value.ptr = table_texture(kTarget2D);
  // The status is 0 with or without a pattern, so a failed creation does not make the load itself
  // fail; the real-time path can still run from the uniforms.
  return 0;
}

KtStatus ki_unload_function_wrapped_roof_tiles_colour(void *data) {
  KtShaderData *d = data_of(data);
  // Only a pattern that was really made is destroyed.
  if (_KtPattern *p = pattern_of(d)) KiPatternDestroy(p);
  d->uniforms[kPatternObject].value.ptr = nullptr;
  // Both slots get the same treatment: the texture is released first and the pointer cleared
  // afterwards, so no slot is left pointing at something already given up.
  for (KtNat32 u : {kCgTable, kGlslTable}) {
    release_lookup_texture(static_cast<KtTextureInfo *>(d->uniforms[u].value.ptr));
    d->uniforms[u].value.ptr = nullptr;
  }
  return 0;
}

// Arguments 0 to 10 in order, each as the pattern's argument 32 + i.
void hand_arguments(_KtPattern *p, const _data *a) {
  // Runs over the Arg values themselves, so the bounds depend on kScale being 0 and
  // kVariationScale being 10. Anything added between them would be sent to the pattern as well.
  for (KtNat32 i = kScale; i <= kVariationScale; ++i) {
    // Works on a copy, because the type tag is about to be set and the instance's own arguments
    // are const here.
    _data v = a[i];
    // The tag is derived from the position: 1 becomes an enumeration, 5 to 7 become colours, and
    // the remaining positions become floats.
    v.type = i == kPattern ? KI_TYPE_ENUM : (i >= kColour1 && i <= kEdgeColour) ? KI_TYPE_COLOUR : KI_TYPE_FLOAT;
    // For example fuzz, argument 8, is sent as pattern argument 40.
    KiPatternSetArg(p, kPatFirst + i, &v);
  }
  // Comes once after the loop, when the pattern holds the complete new set, rather than after each
  // single argument.
  KiPatternReset(p);
}

// The edge and shape values of the texts for one tile kind.
struct TileValues {
  // Both hold thresholds for soft edges, as fractions of one tile step: param1 across s, param2
  // along t. The components are read in pairs, where x and y bound the rising edge and z and w the
  // falling one. The scalloped, diamond and hexagonal kinds give some pairs a meaning of their
  // own, set out in their cases below.
  KtHPoint param1{0, 0, 0, 0}, param2{0, 0, 0, 0};
  // Multiplied with the texture coordinates in the main text, so that one unit of the result is
  // one column across s or one row along t. They travel to the texts in the z and w components of
  // Param3.
  KtFloat s_factor = 0, t_factor = 0;
  KtHPoint param4{0, 0, 0, 0};
};

// The row offsets of the curved shapes' joints, in rows.
constexpr KtFloat kClassicLift = 0.05f, kEspanaLift = 0.13f;
// Each lift equals the greatest offset the matching tile function adds to the row coordinate. For
// spanish the wave sqrt(s * (0.65 - s)) peaks at 0.325 and is halved, giving 0.1625; for roma it
// is 0.35 * 0.17 = 0.0595. Likewise classic adds at most 0.05 * 1 and espana 0.065 * 2 = 0.13. A
// changed wave in the texts therefore needs a changed lift here.
constexpr KtDouble kSpanishLift = 0.1624999912885517, kRomaLift = 0.059500000220011236;
constexpr KtFloat kEndShare = 0.2f;  // of the soft band, at the tile's ends across s

// Turns the arguments into the fractions the tile functions compare against. The scale cancels out
// of param1, param2 and param4, which are ratios of lengths, and survives only in s_factor and
// t_factor; changing it therefore resizes the pattern without altering the shape of a tile or the
// relative softness of its edges.
TileValues tile_values(const _data *a) {
  const KtFloat S = a[kScale].value.flt, Lg = a[kLength].value.flt, Wd = a[kWidth].value.flt,
                Th = a[kThickness].value.flt, fz = a[kFuzz].value.flt;
  const KtNat32 K = a[kPattern].value.enumeration;
  // B is the step from row to row and C the step from column to column, each a tile plus one
  // joint. With length 1, width 0.7, thickness 0.03 and scale 1 they are 1.03 and 0.73. These
  // defaults are used in the examples that follow.
  const KtFloat B = (Lg + Th) * S, C = (Wd + Th) * S, Hj = Th * S, Ls = Lg * S, Ws = Wd * S;
  // E and F are the ends of the soft band as shares of the joint, always centred on its middle.
  // Fuzz 0 makes both 0.5, a hard edge; fuzz 0.5 gives 0.25 and 0.75; fuzz 1 spreads the band over
  // the whole joint. Here d is 0.0075 and c is 0.0225, and I, the joint's share of a row, is about
  // 0.029.
  const KtFloat E = 0.5f * (1 - fz), F = 0.5f * (1 + fz), d = E * Hj, c = F * Hj, I = Hj / B;
  TileValues v;
  // Set before the switch as the common case; diamond replaces both factors and hexagonal replaces
  // the one for t, since the slanted joints of those shapes take up a different amount of room.
  v.s_factor = 1 / C;
  v.t_factor = 1 / B;
  // Symmetric about the middle of the tile: with the defaults about 0.0021, 0.0062, 0.9938 and
  // 0.9979. Half of the side joint lies at each end of the column, so neighbouring tiles meet in
  // the middle of it.
  const KtHPoint across{kEndShare * d / C, kEndShare * c / C, (C - kEndShare * c) / C, (C - kEndShare * d) / C};
  switch (K) {
    case kFlat:
    case kClassic:
    case kEspana:
    case kSpanish:
    case kRoma: {
      v.param1 = across;
      // The rise runs over d to c and the fall over the same band moved on by the tile length:
      // about 0.0073, 0.0218, 0.9782 and 0.9927. The joint therefore wraps around the row
      // boundary, starting near the end of one row and finishing just after the start of the next.
      v.param2 = {d / B, c / B, (d + Ls) / B, (c + Ls) / B};
      // Flat keeps the plain joint share; each curved kind adds its own lift. The two lifts held
      // as doubles are added in double precision and only the sum is narrowed.
      KtFloat lifted = I;
      if (K == kClassic) lifted = I + kClassicLift;
      if (K == kEspana) lifted = I + kEspanaLift;
      if (K == kSpanish) lifted = static_cast<KtFloat>(I + kSpanishLift);
      if (K == kRoma) lifted = static_cast<KtFloat>(I + kRomaLift);
      v.param4 = {0, lifted, C / B, 0};
      break;
    }
    case kScalloped: {
      // These are radii of the rounded end, half a tile width less or plus half the soft part of
      // the joint: 0.3425 and 0.3575 with the defaults.
      const KtFloat d1 = (Ws - fz * Hj) * 0.5f, c1 = (Ws + fz * Hj) * 0.5f;
      v.param1 = across;
      // All four are distances from the centre of the round end, in rows. The first pair, about
      // 0.333 and 0.347, is where this tile fades out; the second pair, one joint further at about
      // 0.362 and 0.376, is where the tile behind it fades in. Between the pairs lies pure joint.
      v.param2 = {d1 / B, c1 / B, (Hj + d1) / B, (c1 + Hj) / B};
      // The text adds x and y to get the height of the rounded end: 0.340 + 0.029 = 0.369, so a
      // tile has straight sides up to about 0.631 of its row. The z component turns an offset
      // across s into rows, so that both parts of the distance are in one unit.
      v.param4 = {0.5f * Ws / B, I, (Ws + kEndShare * Hj) / B, 0};
      break;
    }
    case kDiamond: {
      // e is the steepness of the sides, 1 / 0.7 or about 1.43 here. A joint crossing at a slant
      // covers more than its thickness when measured straight along an axis, and w is that
      // enlarged measure across s, about 0.073.
      const KtFloat e = Lg / Wd;
      const auto w = static_cast<KtFloat>((2 * Th / e) * std::sqrt(static_cast<KtDouble>(e * e + 1)));
      // The enlarged joint goes into both steps: u is the new row step, about 1.105, and A the new
      // column step, about 0.773. They replace B and C in everything this case hands on.
      const KtFloat u = (Lg + e * w) * S, A = (w + Wd) * S;
      // Only z and w are filled, about 0.024 and 0.071, because the slanted edge is tested by its
      // distance from a single line and needs one band. param1 stays zero for the same reason: the
      // diamond function does not read it.
      v.param2 = {0, 0, E * e * w * S / u, F * e * w * S / u};
      v.s_factor = 1 / A;
      v.t_factor = 1 / u;
      // The last component is the slope of the edge line in tile units. The text multiplies it by
      // the distance to the nearer side, at most 0.5, so 2 makes the line climb exactly one row by
      // the middle of the tile.
      v.param4 = {0, I, A / u, 2};
      break;
    }
    case kHexagonal: {
      const KtFloat half = Wd * 0.5f;
      // h is the height of the slanted part over half a tile width, and k its slope. With the
      // defaults half is 0.35, h is about 0.314 and k about 0.896, so the sides are flatter than a
      // diamond's.
      const KtFloat h = (2 * Lg - std::sqrt(Lg * Lg + half * half)) / 3, k = h / half;
      // The joint as measured along t across the slanted edge, about 0.081 here. It takes the
      // place of the plain thickness in the row step u3, about 1.081.
      const auto g = static_cast<KtFloat>((2 * Th / k) * std::sqrt(static_cast<KtDouble>(k * k + 1)) * k);
      const KtFloat u3 = (Lg + g) * S;
      // The upright sides are tested against the distance to the nearer side, which runs from 0 to
      // 0.5, so both limits lie just below one half: about 0.449 and 0.469. The first two
      // components are not read for this kind.
      v.param1 = {0, 0, (half - F * Th) * S / C, (half - E * Th) * S / C};
      v.param2 = {0, 0, E * g * S / u3, F * g * S / u3};
      v.t_factor = 1 / u3;
      // The slope k converted from lengths to tile units by C / u3, about 0.605. The edge line
      // thus rises to about 0.303 of a row at the middle of the tile, where the diamond's reaches
      // a whole row.
      v.param4 = {0, I, C / u3, h * (C / u3) / half};
      break;
    }
    // Reached only for a value outside the eight kinds. param1 and param2 keep their zeros, while
    // the factors set before the switch still apply.
    default: v.param4 = {0, I, C / B, 0}; break;
  }
  return v;
}

// One repeat in texture units (without "scale"), for baking into maps.
void write_extents(_data *a) {
  const KtFloat Lg = a[kLength].value.flt, Wd = a[kWidth].value.flt, Th = a[kThickness].value.flt;
  // Two rows are needed for one repeat along t, because every other row is displaced by half a
  // tile. The defaults give 0.73 by 2.06.
  KtFloat s = Wd + Th, t = (Lg + Th) * 2;
  // Diamond and hexagonal get more room for their slanted joints. With the defaults diamond
  // becomes 0.805 by 2.135, and hexagonal keeps the width of 0.73 with a height of 2.12.
  if (a[kPattern].value.enumeration == kDiamond) {
    s = 3.5f * Th + Wd;
    t = (2 * Th + Lg) * 2 + 0.5f * Th;
  } else if (a[kPattern].value.enumeration == kHexagonal) {
    t = (2 * Th + Lg) * 2;
  }
  // The results go back into the argument array, which is why this function takes it without
  // const. Both positions lie after those handed to the pattern, so the order of the two steps in
  // the uniforms entry does not affect the pattern.
  a[kMaxS].value.flt = s;
  a[kMaxT].value.flt = t;
}

// Noise frequency at a variation scale of 1. It is divided by that scale, so 10 gives 0.5 and
// broader patches. The parameter's declared minimum of 0.0001 keeps the divisor above zero.
constexpr KtFloat kVariationFrequency = 5;

KtStatus ki_uniforms_function_wrapped_roof_tiles_colour(void *data) {
  KtShaderData *d = data_of(data);
  // The texts' values and the extents come from the arguments alone: an instance
  // left without its pattern still gives them to the real-time path.
  if (_KtPattern *p = pattern_of(d)) hand_arguments(p, d->args);
  // Computed from the same arguments the pattern has just received, so that the software and
  // real-time results describe the same tiles.
  const TileValues v = tile_values(d->args);
  _data *u = d->uniforms;
  u[kParam1].value.hpoint = v.param1;
  u[kParam2].value.hpoint = v.param2;
  // Packs four unrelated numbers: noise frequency, noise strength, then the column and row
  // factors. The main text picks them out by component, so their order is part of its contract.
  u[kParam3].value.hpoint = {kVariationFrequency / d->args[kVariationScale].value.flt, d->args[kVariation].value.flt,
                             v.s_factor, v.t_factor};
  u[kParam4].value.hpoint = v.param4;
  u[kColour1Uniform].value.colour = d->args[kColour1].value.colour;
  u[kColour2Uniform].value.colour = d->args[kColour2].value.colour;
  // Colour3 in the texts is the joint colour, not a third tile colour.
  u[kColour3Uniform].value.colour = d->args[kEdgeColour].value.colour;
  const KtNat32 K = d->args[kPattern].value.enumeration;
  // A kind of 8 or more is sent as 0, flat. The value goes over as a float, and the text compares
  // it with halfway points, so 4 meets the test for less than 4.5 and selects classic without
  // relying on exact equality.
  u[kProgramKind].value.flt = K < kKinds ? static_cast<KtFloat>(K) : 0;
  write_extents(d->args);
  return 0;
}

// Takes a single point sample, the cheaper of the two evaluations. It reads no arguments itself:
// the pattern answers with what hand_arguments last gave it, so the uniforms entry has to run
// after a change of arguments and before any sample.
KtStatus prevki_shader_function_wrapped_roof_tiles_colour(KtShaderProto *, void *globals, void *data) {
  if (_KtPattern *p = pattern_of(data_of(data))) KiPatternSamplePoint(p, &globals_of(globals)->Co);
  return 0;
}

// Differs from the preview entry only in asking the pattern for an area sample, and depends in the
// same way on the uniforms entry having run first.
KtStatus fullki_shader_function_wrapped_roof_tiles_colour(KtShaderProto *, void *globals, void *data) {
  if (_KtPattern *p = pattern_of(data_of(data))) KiPatternSampleArea(p, &globals_of(globals)->Co);
  return 0;
}

/* ---- the real-time texts ------------------------------------------------------------------------------ */

// The eight tile functions, the same in both languages but for the vector types and
// the prefix of their names: each returns (1 inside a tile and 0 in a joint, the tile
// index, the noise coordinates) and sets the shading factor of the curved shapes.
#define KI_LT_TILE_HEAD(V2, V4, P, NAME) \
  V4 " " P "tile_colour_" NAME "(" V2 " coords, " V4 " p2, " V4 " p1, " V4 " p3, " V4 " p4, out float attenuation) {\n"
// Tile coverage along t alone, the product of a rise after the joint and a fall before the next
// one. The four curved functions use it, and they have no soft edge across s. It expects t_loc to
// be taken after the wave was added to coords.y, which is what makes the joint follow the curve.
#define KI_LT_TILE_ROW_VALUE "  float value = lt_smoothstep(p2.x, p2.y, t_loc) * (1.0 - lt_smoothstep(p2.z, p2.w, t_loc));\n"
// Opens the four uncurved functions. Halving coords.y makes one unit cover a pair of rows, so the
// fraction tells an even row (below 0.5) from an odd one. An attenuation of 0 means no shading,
// since the main text multiplies only when it is not zero. The variables it and is start at zero
// and collect corrections to the row and the column for the index.
#define KI_LT_TILE_HALVED_ROWS                                                     \
  "  attenuation = 0.0;\n"                                                         \
  "  coords.y = coords.y * 0.5;\n"                                                 \
  "  float it = 0.0;\n"                                                            \
  "  float is = 0.0;\n"                                                            \
  "  float t_loc = tile_frac(coords.y);\n"
// Restores a fraction that runs from 0 to 1 within the single row, and moves odd rows by half a
// tile. A row coordinate of 3.4 is halved to 1.7, its fraction 0.7 becomes 0.4, and it is set to
// 1. It must come before s_loc is taken, or the shift would not reach the column fraction.
#define KI_LT_TILE_SHIFTED_ROW                                                                       \
  "  if (t_loc < 0.5) { t_loc = t_loc * 2.0; }\n"                                                    \
  "  else { t_loc = (t_loc - 0.5) * 2.0; coords.x = coords.x - 0.5; it = 1.0; }\n"
// Gives each tile a number from its row and column. For coordinates 5.2 and 3.4 the odd row turns
// x into 4.7, so the row is 1 * 2 + 1 = 3 and the index 3 * 230 + 4 = 694, which the main text
// reduces to 59. It has to follow every change of it and is, or a pixel would take the colour of
// the wrong tile.
#define KI_LT_TILE_INDEX "  float index = (tile_fl(coords.y) * 2.0 + it) * 230.0 + tile_fl(coords.x) + is;\n"
// The counterpart for the curved kinds, whose coords.y is not halved: a whole unit is already one
// row and adds 460 to the index. It reads coords.y after the wave was added, so the change of tile
// falls on the bent joint and not on a straight line.
#define KI_LT_TILE_ONE_ROW_INDEX "  float index = tile_fl(coords.y) * 230.0 * 2.0 + tile_fl(coords.x);\n"
// Shared by diamond and hexagonal. m is the distance to the nearer side and m * p4.w the height of
// the slanted edge there, so dist is negative below the edge and positive above it. The value is 0
// on the edge and reaches 1 on both sides once the distance passes p2.w. For a diamond at s_loc
// 0.3 the edge is at 0.6; a t_loc of 0.7 gives 0.1, beyond the default band that ends at 0.071,
// and so lies fully inside the tile above.
#define KI_LT_TILE_LEAN                                                                                     \
  "  float m = s_loc > 0.5 ? 1.0 - s_loc : s_loc;\n"                                                       \
  "  float dist = t_loc - m * p4.w;\n"                                                                     \
  "  float value = 1.0 - (1.0 - lt_smoothstep(p2.z, p2.w, dist)) * (1.0 - lt_smoothstep(p2.z, p2.w, -dist));\n"

// A pixel past a scallop's or diamond's edge belongs to a tile of the next row, which is displaced
// by half a tile. These functions therefore add 1 to it and correct the column: from an even row
// is becomes -1 in the left half, from an odd row it becomes 1 in the right half. At x = 4.7 in an
// odd row this gives column 5, the tile that holds 5.2 without the shift. The hexagon works from
// the other side, taking 1 from it below the edge. Curved functions instead bend the row
// coordinate and derive attenuation from the slope or from fixed steps.
#define KI_LT_TILE_FUNCTIONS(V2, V4, P)                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "flat")                                                                          \
  KI_LT_TILE_HALVED_ROWS                                                                                      \
  KI_LT_TILE_SHIFTED_ROW                                                                                      \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  KI_LT_TILE_INDEX                                                                                            \
  "  float value = lt_smoothstep(p1.x, p1.y, s_loc) * (1.0 - lt_smoothstep(p1.z, p1.w, s_loc))\n"                   \
  "      * lt_smoothstep(p2.x, p2.y, t_loc) * (1.0 - lt_smoothstep(p2.z, p2.w, t_loc));\n"                          \
  "  return " V4 "(value, index, coords.x, coords.y);\n"                                                      \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "scalloped")                                                                     \
  KI_LT_TILE_HALVED_ROWS                                                                                      \
  KI_LT_TILE_SHIFTED_ROW                                                                                      \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  "  float s2 = coords.x;\n"                                                                                  \
  "  float t2 = coords.y;\n"                                                                                  \
  "  float gap = p4.x + p4.y;\n"                                                                              \
  "  float value;\n"                                                                                          \
  "  if (t_loc > 1.0 - gap) {\n"                                                                              \
  "    float ds = (s_loc - 0.5) * p4.z;\n"                                                                    \
  "    float dt = t_loc - (1.0 - gap);\n"                                                                     \
  "    float dist = sqrt(ds * ds + 2.0 * dt * dt);\n"                                                         \
  "    if (dist < p2.y) {\n"                                                                                  \
  "      value = 1.0 - lt_smoothstep(p2.x, p2.y, dist);\n"                                                       \
  "    } else {\n"                                                                                            \
  "      if (it == 0.0) { s2 = s2 - 0.5; if (s_loc < 0.5) { is = -1.0; } }\n"                                 \
  "      else { s2 = s2 + 0.5; if (s_loc > 0.5) { is = 1.0; } }\n"                                            \
  "      it = it + 1.0;\n"                                                                                    \
  "      float s_next = tile_frac(s_loc + 0.5);\n"                                                            \
  "      value = lt_smoothstep(p2.z, p2.w, dist) * lt_smoothstep(p1.x, p1.y, s_next)\n"                             \
  "          * (1.0 - lt_smoothstep(p1.z, p1.w, s_next));\n"                                                     \
  "    }\n"                                                                                                   \
  "  } else {\n"                                                                                              \
  "    value = lt_smoothstep(p1.x, p1.y, s_loc) * (1.0 - lt_smoothstep(p1.z, p1.w, s_loc));\n"                      \
  "  }\n"                                                                                                     \
  KI_LT_TILE_INDEX                                                                                            \
  "  return " V4 "(value, index, s2, t2);\n"                                                                  \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "diamond")                                                                       \
  KI_LT_TILE_HALVED_ROWS                                                                                      \
  KI_LT_TILE_SHIFTED_ROW                                                                                      \
  "  float s2 = coords.x;\n"                                                                                  \
  "  float t2 = coords.y;\n"                                                                                  \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  KI_LT_TILE_LEAN                                                                                             \
  "  if (dist > 0.0) {\n"                                                                                     \
  "    if (it != 0.0) { s2 = s2 + 0.5; if (s_loc > 0.5) { is = 1.0; } }\n"                                    \
  "    else { s2 = s2 - 0.5; if (s_loc < 0.5) { is = -1.0; } }\n"                                             \
  "    it = it + 1.0;\n"                                                                                      \
  "  }\n"                                                                                                     \
  KI_LT_TILE_INDEX                                                                                            \
  "  return " V4 "(value, index, s2, t2);\n"                                                                  \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "hexagonal")                                                                     \
  KI_LT_TILE_HALVED_ROWS                                                                                      \
  "  float s2 = coords.x;\n"                                                                                  \
  "  float t2 = coords.y;\n"                                                                                  \
  KI_LT_TILE_SHIFTED_ROW                                                                                      \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  KI_LT_TILE_LEAN                                                                                             \
  "  if (dist > p2.z) { value = value * (1.0 - lt_smoothstep(p1.z, p1.w, m)); }\n"                               \
  "  if (dist < 0.0) { if (it != 0.0) { is = 1.0; } it = it - 1.0; }\n"                                       \
  "  else if (s_loc > 0.5) { is = 1.0; }\n"                                                                   \
  KI_LT_TILE_INDEX                                                                                            \
  "  return " V4 "(value, index, s2, t2);\n"                                                                  \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "classic")                                                                       \
  "  if (tile_mod2(coords.y) < 1.0) { coords.x = coords.x + 0.5; }\n"                                         \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  "  if (s_loc > 0.5) { s_loc = s_loc - 0.5; }\n"                                                             \
  "  float wave;\n"                                                                                           \
  "  if (s_loc <= 0.1 || s_loc >= 0.4) { wave = 1.0; attenuation = 0.86 * 0.9; }\n"                           \
  "  else if (s_loc > 0.1 && s_loc < 0.2) { wave = (0.2 - s_loc) / 0.1; attenuation = 0.26; }\n"              \
  "  else if (s_loc > 0.2 && s_loc < 0.3) { wave = 0.0; attenuation = 0.86; }\n"                              \
  "  else { wave = (s_loc - 0.3) / 0.1; attenuation = 0.97; }\n"                                              \
  "  coords.y = coords.y + 0.05 * wave;\n"                                                                    \
  "  float t_loc = tile_frac(coords.y);\n"                                                                    \
  "  if (t_loc > 0.05 * wave) {\n"                                                                            \
  "    if (tile_mod2(coords.y) < 1.0) { coords.x = coords.x - 0.5; } else { coords.x = coords.x + 0.5; }\n"   \
  "  }\n"                                                                                                     \
  KI_LT_TILE_ONE_ROW_INDEX                                                                                    \
  KI_LT_TILE_ROW_VALUE                                                                                        \
  "  return " V4 "(value, index, coords.x, coords.y);\n"                                                      \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "espana")                                                                        \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  "  float wave = 0.0;\n"                                                                                     \
  "  float dt = 0.0;\n"                                                                                       \
  "  if (s_loc < 0.5) {\n"                                                                                    \
  "    if (s_loc > 1.0e-6) {\n"                                                                               \
  "      float p = pow(s_loc, 0.7);\n"                                                                        \
  "      wave = sin(5.1 * p);\n"                                                                              \
  "      dt = 0.065 * 3.52 * p * cos(5.15 * p) / s_loc;\n"                                                    \
  "    }\n"                                                                                                   \
  "  } else {\n"                                                                                              \
  "    float p = pow(1.0 - s_loc, 0.7);\n"                                                                    \
  "    wave = -sin(5.1 * p);\n"                                                                               \
  "    dt = 0.065 * 6.28318530717958647692 * cos(s_loc * 6.28318530717958647692);\n"                         \
  "  }\n"                                                                                                     \
  "  wave = wave + 1.0;\n"                                                                                    \
  "  coords.y = coords.y + 0.065 * wave;\n"                                                                   \
  "  float len = sqrt(dt * dt + 1.0);\n"                                                                      \
  "  attenuation = 0.707 * (-dt / len + 1.0 / len);\n"                                                        \
  "  float t_loc = tile_frac(coords.y);\n"                                                                    \
  KI_LT_TILE_ONE_ROW_INDEX                                                                                    \
  KI_LT_TILE_ROW_VALUE                                                                                        \
  "  return " V4 "(value, index, coords.x, coords.y);\n"                                                      \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "spanish")                                                                       \
  "  float s_loc = tile_frac(coords.x);\n"                                                                    \
  "  float wave = 0.0;\n"                                                                                     \
  "  if (s_loc < 0.65) {\n"                                                                                   \
  "    attenuation = 0.0;\n"                                                                                  \
  "    if (s_loc > 0.000001) {\n"                                                                             \
  "      wave = sqrt(s_loc * (0.65 - s_loc));\n"                                                              \
  "      float dt = 0.5 * (0.5 * 0.65 - s_loc) / wave;\n"                                                     \
  "      float len = sqrt(dt * dt + 1.0);\n"                                                                  \
  "      attenuation = 0.50 * dt / len + 0.86 / len;\n"                                                       \
  "    }\n"                                                                                                   \
  "    if (attenuation < 0.35 + 0.25) { attenuation = 0.35 + 0.25; }\n"                                       \
  "  } else {\n"                                                                                              \
  "    attenuation = 0.86;\n"                                                                                 \
  "  }\n"                                                                                                     \
  "  coords.y = coords.y + 0.5 * wave;\n"                                                                     \
  "  attenuation = attenuation + 0.1;\n"                                                                      \
  "  float t_loc = tile_frac(coords.y);\n"                                                                    \
  KI_LT_TILE_ONE_ROW_INDEX                                                                                    \
  KI_LT_TILE_ROW_VALUE                                                                                        \
  "  return " V4 "(value, index, coords.x, coords.y);\n"                                                      \
  "}\n"                                                                                                       \
  KI_LT_TILE_HEAD(V2, V4, P, "roma")                                                                          \
  "  float s2 = tile_frac(coords.x);\n"                                                                       \
  "  float s_loc = s2 > 0.5 ? 1.0 - s2 : s2;\n"                                                               \
  "  float wave = 0.0;\n"                                                                                     \
  "  float dt = 0.0;\n"                                                                                       \
  "  attenuation = 0.86;\n"                                                                                   \
  "  bool curved = false;\n"                                                                                  \
  "  if (s_loc < 0.17) {\n"                                                                                   \
  "    wave = sqrt((0.17 - s_loc) * (0.17 + s_loc));\n"                                                       \
  "    dt = -0.35 * s_loc / wave;\n"                                                                          \
  "    curved = true;\n"                                                                                      \
  "  } else if (s_loc > 0.5 - 0.17) {\n"                                                                      \
  "    s_loc = 0.5 - s_loc;\n"                                                                                \
  "    wave = sqrt((0.17 - s_loc) * (0.17 + s_loc));\n"                                                       \
  "    dt = 0.35 * s_loc / wave;\n"                                                                           \
  "    curved = true;\n"                                                                                      \
  "  }\n"                                                                                                     \
  "  if (curved) {\n"                                                                                         \
  "    if (s2 > 0.5) { dt = -dt; }\n"                                                                         \
  "    float len = sqrt(dt * dt + 1.0);\n"                                                                    \
  "    attenuation = 0.50 * dt / len + 0.86 / len;\n"                                                         \
  "  }\n"                                                                                                     \
  "  if (attenuation < 0.35 + 0.25) { attenuation = 0.35 + 0.25; }\n"                                         \
  "  coords.y = coords.y + 0.35 * wave;\n"                                                                    \
  "  float t_loc = tile_frac(coords.y);\n"                                                                    \
  "  if (tile_frac(coords.y * 0.5) < 0.5) { coords.x = coords.x + 0.5; }\n"                                   \
  KI_LT_TILE_ONE_ROW_INDEX                                                                                    \
  KI_LT_TILE_ROW_VALUE                                                                                        \
  "  return " V4 "(value, index, coords.x, coords.y);\n"                                                      \
  "}\n"

constexpr auto cg_utilski_shader_function_wrapped_roof_tiles_colour = sf::hex_lower(
    KI_LT_SMOOTHSTEP_TEXT
    "float tile_fl(float x) { return x < 0.0 ? ceil(x) - 1.0 : floor(x); }\n"
    "float tile_frac(float x) { return x < 0.0 ? 1.0 + fmod(x, 1.0) : fmod(x, 1.0); }\n"
    "float tile_mod2(float x) { return x < 0.0 ? 2.0 + fmod(x, 2.0) : fmod(x, 2.0); }\n"
    KI_LT_TILE_FUNCTIONS("float2", "float4", "cg_"));
// GLSL's mod already returns a result between 0 and the divisor for negative input, so -0.3 gives
// 0.7 with no branch. The helper names equal those of the Cg text because the shared tile
// functions call them by name.
constexpr auto opengl_utilski_shader_function_wrapped_roof_tiles_colour = sf::hex_lower(
    KI_LT_SMOOTHSTEP_TEXT
    "float tile_fl(float x) { return x < 0.0 ? ceil(x) - 1.0 : floor(x); }\n"
    "float tile_frac(float x) { return mod(x, 1.0); }\n"
    "float tile_mod2(float x) { return mod(x, 2.0); }\n"
    KI_LT_TILE_FUNCTIONS("vec2", "vec4", "glsl_"));

// The main text: the tile function of the kind, then the tile's value read from texel
// idx (GLSL at idx / 127 of the 128-texel row, Cg at (idx, idx) of the one-row
// rectangle, whose second coordinate clamps to its row), perturbed by noise, shaded and
// mixed with the joint colour.
#define KI_LT_TILE_CALL(P, NAME) P "tile_colour_" NAME "(coords, Param2, Param1, Param3, Param4, attenuation);\n"
// col blends the two tile colours: 1 gives Colour1 and 0 gives Colour2. It is not clamped, so
// noise scaled by Param3.y can push it past either colour. The shading comes before the joint is
// mixed in, which leaves the joint colour unshaded. The last tests treat coverage in three ways: 0
// takes Colour3 outright, a value such as 0.25 takes a quarter of the tile colour and three
// quarters of Colour3, and 1 leaves the tile colour as it is.
#define KI_LT_ROOF_TILES_TEXT(V2, V3, V4, P, REDUCE, SAMPLE)                                    \
  V2 " coords = " V2 "(TexCoords.x * Param3.z, TexCoords.y * Param3.w);\n"                      \
  V4 " rv = " V4 "(0.0, 0.0, 0.0, 0.0);\n"                                                      \
  "float attenuation = 0.0;\n"                                                                  \
  "if (GLReplType < 0.5) { rv = " KI_LT_TILE_CALL(P, "flat") "}\n"                              \
  "else if (GLReplType < 1.5) { rv = " KI_LT_TILE_CALL(P, "scalloped") "}\n"                    \
  "else if (GLReplType < 2.5) { rv = " KI_LT_TILE_CALL(P, "diamond") "}\n"                      \
  "else if (GLReplType < 3.5) { rv = " KI_LT_TILE_CALL(P, "hexagonal") "}\n"                    \
  "else if (GLReplType < 4.5) { rv = " KI_LT_TILE_CALL(P, "classic") "}\n"                      \
  "else if (GLReplType < 5.5) { rv = " KI_LT_TILE_CALL(P, "espana") "}\n"                       \
  "else if (GLReplType < 6.5) { rv = " KI_LT_TILE_CALL(P, "spanish") "}\n"                      \
  "else if (GLReplType < 7.5) { rv = " KI_LT_TILE_CALL(P, "roma") "}\n"                         \
  "float idx = " REDUCE ";\n"                                                                   \
  "float col = " SAMPLE ".x + (ksd_snoise2(" V2 "(rv.z, rv.w) * Param3.x) - 0.5) * Param3.y;\n" \
  V3 " colour = Colour2 + col * (Colour1 - Colour2);\n"                                         \
  "if (attenuation != 0.0) { colour = colour * attenuation; }\n"                                \
  "if (rv.x == 0.0) { colour = Colour3; }\n"                                                    \
  "else if (rv.x < 1.0) { colour = Colour3 + rv.x * (colour - Colour3); }\n"                    \
  "Co = colour;\n"

// The index can be negative, since rows and columns are counted from zero in both directions. fmod
// then gives a negative remainder and 127 is added: -230 becomes -103 and then 24. The rectangle
// texture takes idx directly as a texel position.
constexpr auto cgki_shader_function_wrapped_roof_tiles_colour = sf::hex_lower(KI_LT_ROOF_TILES_TEXT(
    "float2", "float3", "float4", "cg_", "rv.y < 0.0 ? fmod(rv.y, 127.0) + 127.0 : fmod(rv.y, 127.0)",
    "texRECT(random_variation_LUT, float2(idx, idx))"));
// mod needs no correction for negative indices: -230 gives 24 at once. Dividing by 127 rather than
// 128 still meets the right texel, because idx / 127 * 128 exceeds idx by less than one: index 64
// lands at about 64.5, inside texel 64.
constexpr auto openglki_shader_function_wrapped_roof_tiles_colour = sf::hex_lower(KI_LT_ROOF_TILES_TEXT(
    "vec2", "vec3", "vec4", "glsl_", "mod(rv.y, 127.0)",
    "texture2D(glsl_random_variation_LUT, vec2(idx / 127.0, 0.0))"));

#undef KI_LT_ROOF_TILES_TEXT
#undef KI_LT_TILE_CALL
#undef KI_LT_TILE_FUNCTIONS
#undef KI_LT_TILE_LEAN
#undef KI_LT_TILE_ONE_ROW_INDEX
#undef KI_LT_TILE_INDEX
#undef KI_LT_TILE_SHIFTED_ROW
#undef KI_LT_TILE_HALVED_ROWS
#undef KI_LT_TILE_ROW_VALUE
#undef KI_LT_TILE_HEAD

/* ---- the descriptor ------------------------------------------------------------------------------------ */

constexpr KtNat32 kKindValues[] = {kFlat, kScalloped, kDiamond, kHexagonal, kClassic, kEspana, kSpanish, kRoma};
// Marks the current length, width and thickness as dimensions. The entries of the same names at
// the end of kParams are declared with kOwn alone.
constexpr KtBitfield kDimension = kOwn | KI_PARAM_TYPE_DIMENSION;

// Builds the parameter through own() and then replaces its flags, so one helper can serve the
// entries with and without the dimension flag. The least value is the declared lower bound, while
// the two hints give a narrower suggested range. Bounds above zero matter, because tile_values
// divides by the width and by sums of these lengths.
constexpr sf::Param length(const char *name, double def, KtNat32 version, KtNat32 uid, double least, double hint_lo,
                           double hint_hi, KtBitfield flags) {
  sf::Param p = own(name, KI_TYPE_FLOAT, sf::num(def), version, uid, sf::at_least(least), sf::between(hint_lo, hint_hi));
  p.flags = flags;
  return p;
}
// Fixes what the three colours share, their version and ranges, so that only name, default and uid
// differ.
constexpr sf::Param tile_colour(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, sf::rgb(r, g, b), KI_VERSION_RAVD65, uid, sf::at_least(0), sf::between(0, 1));
}

// Listed in the order of Arg, which is how the entries above find their values. The three tile
// dimensions appear twice under the same names but with different versions and uids, so a lookup
// by name alone would be ambiguous. The two map extents default to 0 and receive their values from
// write_extents.
constexpr sf::Param kParams[] = {
    standard(10001),
    choice("pattern", sf::num(kFlat), KI_VERSION_RAVD65, 50, kKindValues),
    length("tile length", 1, KI_VERSION_RAVD72, 51, 0.0001, 0.5, 2, kDimension),
    length("tile width", 0.7, KI_VERSION_RAVD72, 52, 0.0001, 0.5, 2, kDimension),
    length("tile thickness", 0.03, KI_VERSION_RAVD72, 53, 0.000001, 0.01, 0.5, kDimension),
    tile_colour("tile colour 1", 0.7f, 0.7f, 0.7f, 54),
    tile_colour("tile colour 2", 0.5f, 0.5f, 0.5f, 55),
    tile_colour("edge colour", 0, 0, 0, 56),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD65, 57, sf::between(0, 1), sf::between(0.01, 1)),
    own("colour variation", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD65, 58, sf::between(0, 1)),
    own("colour variation scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD65, 59, sf::at_least(0.0001),
        sf::between(0.01, 10)),
    sf::Param{.name = "texture map max s", .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = sf::num(0),
              .version = KI_VERSION_RAVD65, .uid = 23},
    sf::Param{.name = "texture map max t", .type = KI_TYPE_FLOAT, .flags = kPredefined, .def = sf::num(0),
              .version = KI_VERSION_RAVD65, .uid = 24},
    length("tile length", 1, KI_VERSION_RAVD65, 60, 0.0001, 0.5, 2, kOwn),
    length("tile width", 0.7, KI_VERSION_RAVD65, 61, 0.0001, 0.5, 2, kOwn),
    length("tile thickness", 0.03, KI_VERSION_RAVD65, 62, 0.000001, 0.01, 0.5, kOwn),
};
// Catches an entry added to only one of the two lists. It compares counts alone, so two swapped
// entries would still compile and would have to be noticed by eye.
static_assert(std::size(kParams) == kThickness65 + 1);
// Pairs each dimension with the entry of the same name declared for version 65. Both sides have
// equal defaults and bounds, and the numbers are positions in kParams, so they follow any
// reordering through the enum.
constexpr sf::History kHistories[] = {{kLength, kLength65}, {kWidth, kWidth65}, {kThickness, kThickness65}};
constexpr KtBitfield kLiteral = kProgramUniform | kProgramLiteralFlag;
// Each table uniform is tagged for one language, matching the two samplers: the Cg text reads the
// rectangle texture and the GLSL text the 2D one.
constexpr KtBitfield kCgTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE,
                     kGlslTexture = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE;
// The names are the identifiers used in the texts, so renaming one here means renaming it there as
// well. The order is that of the Uniform enum. The last slot has no name because it carries the
// pattern object, which only the software entries use.
constexpr sf::Param kUniforms[] = {
    program_uniform("Param1", KI_TYPE_HPOINT),
    program_uniform("Param2", KI_TYPE_HPOINT),
    program_uniform("Param3", KI_TYPE_HPOINT),
    program_uniform("Param4", KI_TYPE_HPOINT),
    program_uniform("Colour1", KI_TYPE_COLOUR),
    program_uniform("Colour2", KI_TYPE_COLOUR),
    program_uniform("Colour3", KI_TYPE_COLOUR),
    program_uniform("GLReplType", KI_TYPE_FLOAT, kLiteral),
    program_uniform("random_variation_LUT", KI_TYPE_POINTER, kCgTexture),
    program_uniform("glsl_random_variation_LUT", KI_TYPE_POINTER, kGlslTexture),
    unnamed(KI_TYPE_POINTER),
};
// As with the parameters, this guards the number of entries and not their order.
static_assert(std::size(kUniforms) == kPatternObject + 1);

constexpr const char *kGlobals[] = {"Co"};
// The main texts call ksd_snoise2 without defining it, so they depend on this library being
// supplied with them.
constexpr const char *kLibraries[] = {"KSD simple noise2"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

// Hands over the tables, the entries and the four texts, and returns the status of the
// registration. The tables and texts are constants at namespace scope, so the pointers from
// c_str() stay valid after this function returns. The preview role gets the point sample and the
// full role the area sample.
KtStatus kss_wrapped_roof_tiles_colour(void) {
  return register_shader({.name = "wrapped roof tiles",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD65,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kNoCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_roof_tiles_colour,
                                    .full = fullki_shader_function_wrapped_roof_tiles_colour,
                                    .uniforms = ki_uniforms_function_wrapped_roof_tiles_colour,
                                    .load = ki_load_function_wrapped_roof_tiles_colour,
                                    .unload = ki_unload_function_wrapped_roof_tiles_colour},
                          .cg = cgki_shader_function_wrapped_roof_tiles_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_roof_tiles_colour.c_str(),
                          .cg_helpers = cg_utilski_shader_function_wrapped_roof_tiles_colour.c_str(),
                          .glsl_helpers = opengl_utilski_shader_function_wrapped_roof_tiles_colour.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}
