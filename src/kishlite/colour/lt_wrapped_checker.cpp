// "wrapped checker": a checkerboard over s and t, as a colour (an odd and an even
// colour) and as a transparency (an odd and an even coverage in `alpha`). Both
// soften the square edges by "fuzz" and filter the board over the sample's
// footprint: small footprints take the blurred point value, large ones the exact box
// average, and footprints stretched along a diagonal of the board the triangle wave
// that the squares make across it. The two shaders differ only in what they mix (two
// colours, per component, or two coverages), so they share one unit.

#include <algorithm>

#include "ki_shading_util.h"
#include "ki_antialias.h"
#include "kishlite.h"
#include "lt_footprint.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kOdd, kEven, kFuzz, kSize };

// The uniform block: the colour shader's; the transparency's holds the coverage
// difference at 1 and every later entry one further on.
enum Uniform : KtNat32 {
  uFrequency,
  uSoftness,
  uLow,
  uHigh,
  uSlope,
  uLeastWidth,
  uOddColour,
  uEvenColour,
  uColourParams,
};
constexpr KtNat32 uCoverageDifference = 1, uCoverageParams = 7;

struct Kind {
  bool transparency;
  // The entry that the colour shader keeps at `u`.
  KtNat32 at(KtNat32 u) const { return transparency && u != uFrequency ? u + 1 : u; }
};
constexpr Kind kColourBoard{false}, kCoverageBoard{true};

constexpr KtDouble kSmallestScale = 1e-6, kLargestFrequency = 1000000;
constexpr KtFloat kMostSoftness = 0.5f, kLeastWidthPerFuzz = 0.375f;
// A footprint larger than this (in periods) is widened further, up to twice its size.
constexpr KtDouble kWideFootprint = 0.3;
// The diagonal treatment: in force for a footprint thin across a diagonal (up to 0.2
// to 1 periods) and long along it (0.05 to 1 periods).
constexpr KtDouble kThinFrom = 0.2, kLongFrom = 0.05, kDiagonalTo = 1;

KtFloat flt(const _data *block, KtNat32 i) { return block[i].value.flt; }

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus load(void *data, const Kind &kind) {
  data_of(data)->flags[kWordProgram] = (kind.transparency ? kProgramAlpha : kProgramCo) | kProgramTexCoords;
  return 0;
}

KtStatus uniforms(void *data, const Kind &kind) {
  KtShaderData *d = data_of(data);
  _data *u = d->uniforms;
  const KtFloat scale = flt(d->args, kScale), fuzz = flt(d->args, kFuzz);
  const auto f = static_cast<KtFloat>(std::fabs(scale) < kSmallestScale ? kLargestFrequency : 1.0 / scale);
  const KtFloat soft = fuzz < 0 ? 0.0f : fuzz > 1 ? kMostSoftness : fuzz * kMostSoftness;
  const KtFloat low = 0.5f * soft, high = 0.8f * soft, gap = high - low;
  u[uFrequency].value.flt = f;
  u[kind.at(uSoftness)].value.flt = soft;
  u[kind.at(uLow)].value.flt = low;
  u[kind.at(uHigh)].value.flt = high;
  u[kind.at(uSlope)].value.flt = gap > 0 ? 1.0f / gap : 0.0f;
  u[kind.at(uLeastWidth)].value.flt = kLeastWidthPerFuzz * fuzz;
  if (kind.transparency) {
    const KtFloat odd = flt(d->args, kOdd), difference = flt(d->args, kEven) - odd;
    u[uCoverageDifference].value.flt = difference;
    u[uCoverageParams].value.hpoint = KtHPoint{f, soft, odd, difference};
  } else {
    u[uOddColour].value.colour = d->args[kOdd].value.colour;
    u[uEvenColour].value.colour = d->args[kEven].value.colour;
    u[uColourParams].value.hpoint = KtHPoint{f, soft, 0, 0};
  }
  d->flags[kWordState] = kStateOwnFootprint;
  return 0;
}

KtStatus unload(void *) { return 0; }

/* ---- shading -------------------------------------------------------------------------------------------- */

// from + (to - from) k: for the colour per component, for the coverage as it is.
KtFloat towards(KtFloat from, KtFloat to, KtFloat k) { return from + (to - from) * k; }
KtColour towards(const KtColour &from, const KtColour &to, KtFloat k) {
  return KtColour{from.r + (to.r - from.r) * k, from.g + (to.g - from.g) * k, from.b + (to.b - from.b) * k};
}

// What a shader mixes: its two colours, or its two coverages.
struct Colours {
  KtColour odd, even;
};
struct Coverages {
  KtFloat odd, even;
};
Colours colours_of(const KtShaderData *d) { return {d->args[kOdd].value.colour, d->args[kEven].value.colour}; }
Coverages coverages_of(const KtShaderData *d) { return {flt(d->args, kOdd), flt(d->args, kEven)}; }

void write(KtShaderGlobals *g, const KtColour &c) { g->Co = c; }
void write(KtShaderGlobals *g, KtFloat alpha) { g->alpha = alpha; }

KtFloat point_mix(const KtShaderData *d, KtDouble s, KtDouble t, const Kind &kind) {
  return ks_ba_checker_blurred(s, t, flt(d->uniforms, uFrequency), flt(d->uniforms, kind.at(uSoftness)));
}

// The point value: odd + B (even - odd).
template <class Pair> auto point_value(const KtShaderData *d, const Pair &p, KtDouble s, KtDouble t, const Kind &kind) {
  return towards(p.odd, p.even, point_mix(d, s, t, kind));
}

template <class Pair> KtStatus preview_of(void *globals, void *data, const Kind &kind, const Pair &p) {
  KtShaderGlobals *g = globals_of(globals);
  write(g, point_value(data_of(data), p, g->s, g->t, kind));
  return 0;
}
KtStatus preview(void *globals, void *data, const Kind &kind) {
  const KtShaderData *d = data_of(data);
  return kind.transparency ? preview_of(globals, data, kind, coverages_of(d)) : preview_of(globals, data, kind, colours_of(d));
}

// The weight of the diagonal value and the share of odd it has: the squares cross a
// diagonal as a triangle wave, 1 (odd) on the lines through the squares' corners
// of one sense and 0 half a period away.
struct Diagonal {
  KtFloat weight, odd_share;
};
Diagonal diagonal_of(KtFloat f, const KtDouble *diag) {
  const KtFloat d0 = f * static_cast<KtFloat>(diag[0]), d1 = f * static_cast<KtFloat>(diag[1]);  // t - s
  const KtFloat p0 = f * static_cast<KtFloat>(diag[2]), p1 = f * static_cast<KtFloat>(diag[3]);  // s + t
  const KtFloat e_difference = d1 - d0, e_sum = p1 - p0;
  const bool long_in_difference = e_difference > e_sum;
  const KtFloat big = long_in_difference ? e_difference : e_sum, small = long_in_difference ? e_sum : e_difference;
  // The position across the footprint's long direction, in periods of the wave.
  const KtFloat c = long_in_difference ? 0.5f * (p1 + p0) : 0.5f * (d0 + d1 + 1);
  const KtFloat weight = (1 - KiSmoothStep(kThinFrom, kDiagonalTo, small)) * KiSmoothStep(kLongFrom, kDiagonalTo, big);
  if (!(weight > 0)) return {0, 0};
  KtFloat w = c - std::floor(c);
  if (w > 0.5f) w = 1 - w;
  return {weight, 2 * w};
}

// The share of the footprint in the squares where s and t lie in the same half of
// their period (odd's share), over the footprint widened for large footprints and at
// least the fuzz's width.
KtFloat box_share(const KtShaderData *d, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1, KtFloat m,
                  const Kind &kind) {
  if (static_cast<KtDouble>(m) > kWideFootprint) {
    const KtFloat g = 1 + KiSmoothStep(kWideFootprint, 1, m);
    recentre(s0, s1, g * (s1 - s0));
    recentre(t0, t1, g * (t1 - t0));
  } else {
    const KtFloat least = flt(d->uniforms, kind.at(uLeastWidth));
    at_least_wide(s0, s1, s1 - s0, least);
    at_least_wide(t0, t1, t1 - t0, least);
  }
  return average_checker_board_mix_factor(s0, s1, t0, t1);
}

// The point value at the footprint's centre, the box value even + a (odd - even)
// from the blend's upper threshold on, a linear move between them, and a move
// towards the diagonal value even + k (odd - even) by its weight; each per colour
// component, or for the coverage.
template <class Pair>
KtStatus full_of(KtShaderGlobals *g, const KtShaderData *d, const Kind &kind, const Pair &p, const KtDouble *range,
                 const KtDouble *diag) {
  const _data *u = d->uniforms;
  const KtFloat f = flt(u, uFrequency), low = flt(u, kind.at(uLow)), high = flt(u, kind.at(uHigh));
  const KtFloat sm = 0.5f * (static_cast<KtFloat>(range[0]) + static_cast<KtFloat>(range[1]));
  const KtFloat tm = 0.5f * (static_cast<KtFloat>(range[2]) + static_cast<KtFloat>(range[3]));
  const KtFloat s0 = f * static_cast<KtFloat>(range[0]), s1 = f * static_cast<KtFloat>(range[1]);
  const KtFloat t0 = f * static_cast<KtFloat>(range[2]), t1 = f * static_cast<KtFloat>(range[3]);
  const Diagonal diagonal = diagonal_of(f, diag);
  const KtFloat m = std::max(s1 - s0, t1 - t0);
  auto result = m > high ? p.even : point_value(d, p, sm, tm, kind);
  if (m > low) {
    const auto box = towards(p.even, p.odd, box_share(d, s0, s1, t0, t1, m, kind));
    result = m > high ? box : towards(result, box, (m - low) * flt(u, kind.at(uSlope)));
  }
  if (diagonal.weight > 0) result = towards(result, towards(p.even, p.odd, diagonal.odd_share), diagonal.weight);
  write(g, result);
  return 0;
}

KtStatus full(void *globals, void *data, const Kind &kind) {
  const KtShaderData *d = data_of(data);
  KtDouble range[4], diag[4];
  if (KiShadingSTRangeExtended(range, diag) != 0) return preview(globals, data, kind);
  KtShaderGlobals *g = globals_of(globals);
  return kind.transparency ? full_of(g, d, kind, coverages_of(d), range, diag)
                           : full_of(g, d, kind, colours_of(d), range, diag);
}

KtStatus ki_load_function_wrapped_checker_colour(void *data) { return load(data, kColourBoard); }
KtStatus ki_uniforms_function_wrapped_checker_colour(void *data) { return uniforms(data, kColourBoard); }
KtStatus ki_unload_function_wrapped_checker_colour(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_checker_colour(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kColourBoard);
}
KtStatus fullki_shader_function_wrapped_checker_colour(KtShaderProto *, void *g, void *d) {
  return full(g, d, kColourBoard);
}

KtStatus ki_load_function_wrapped_checker_transparency(void *data) { return load(data, kCoverageBoard); }
KtStatus ki_uniforms_function_wrapped_checker_transparency(void *data) { return uniforms(data, kCoverageBoard); }
KtStatus ki_unload_function_wrapped_checker_transparency(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_checker_transparency(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kCoverageBoard);
}
KtStatus fullki_shader_function_wrapped_checker_transparency(KtShaderProto *, void *g, void *d) {
  return full(g, d, kCoverageBoard);
}

/* ---- the descriptors ------------------------------------------------------------------------------------- */

// The board's mix at a fragment, no footprint filtering: the distance of each
// coordinate to its nearest square edge, in half periods, blended across bands of
// half-width Params.y (a hard edge for a fuzz of 0); inverted where both coordinates
// lie in the same half.
#define KI_CHECKER_MIX(VEC2, FRACT)                                                                 \
  VEC2 " p = " VEC2 "(TexCoords.x, TexCoords.y) * Params.x;\n"                               \
  "float u = " FRACT "(p.x);\n"                                                              \
  "float v = " FRACT "(p.y);\n"                                                              \
  "bool invert = (u > 0.5 && v > 0.5) || (u < 0.5 && v < 0.5);\n"                           \
  "u = u * 2.0;\n"                                                                           \
  "if (u > 1.0) u = u - 1.0;\n"                                                              \
  "if (u > 0.5) u = 1.0 - u;\n"                                                              \
  "v = v * 2.0;\n"                                                                           \
  "if (v > 1.0) v = v - 1.0;\n"                                                              \
  "if (v > 0.5) v = 1.0 - v;\n"                                                              \
  "float e = Params.y;\n"                                                                    \
  "float m = 1.0;\n"                                                                         \
  "if (u > e && v <= e) m = " KI_LT_EDGE("-e", "e", "v") ";\n"                              \
  "else if (v > e && u <= e) m = " KI_LT_EDGE("-e", "e", "u") ";\n"                         \
  "else if (u <= e && v <= e)\n"                                                             \
  "  m = (1.0 - 2.0 * " KI_LT_EDGE("-e", "e", "u") ") * (0.5 - " KI_LT_EDGE("-e", "e", "v") ") + 0.5;\n" \
  "if (invert) m = 1.0 - m;\n"

constexpr auto cgki_shader_function_wrapped_checker_colour =
    sf::hex_lower(KI_CHECKER_MIX("float2", "frac") "Co = lerp(OddColour, EvenColour, m);\n");
constexpr auto openglki_shader_function_wrapped_checker_colour =
    sf::hex_lower(KI_CHECKER_MIX("vec2", "fract") "Co = mix(OddColour, EvenColour, m);\n");
constexpr auto cgki_shader_function_wrapped_checker_transparency =
    sf::hex_lower(KI_CHECKER_MIX("float2", "frac") "Alpha = Params.z + m * Params.w;\n");
constexpr auto openglki_shader_function_wrapped_checker_transparency =
    sf::hex_lower(KI_CHECKER_MIX("vec2", "fract") "Alpha = Params.z + m * Params.w;\n");
#undef KI_CHECKER_MIX

constexpr KtNat32 kScaleUid = 10001;
constexpr sf::Limits kAnyComponent = sf::at_least(0), kUnitHint = sf::between(0, 1);

constexpr sf::Param kColourParams[] = {
    standard(kScaleUid),
    own("odd colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 50, kAnyComponent, kUnitHint),
    own("even colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 0), KI_VERSION_RAVD56, 51, kAnyComponent, kUnitHint),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 52, sf::between(0, 1)),
    own("size", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 53, sf::at_least(0)),
};
constexpr sf::Param kCoverageParams[] = {
    standard(kScaleUid),
    own("odd coverage", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::between(0, 1)),
    own("even coverage", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 51, sf::between(0, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 52, sf::between(0, 1)),
    own("size", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 53, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kSize}};

constexpr sf::Param kColourUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    program_uniform("OddColour", KI_TYPE_COLOUR), program_uniform("EvenColour", KI_TYPE_COLOUR),
    program_uniform("Params", KI_TYPE_HPOINT),
};
static_assert(std::size(kColourUniforms) == uColourParams + 1);
constexpr sf::Param kCoverageUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    program_uniform("Params", KI_TYPE_HPOINT),
};
static_assert(std::size(kCoverageUniforms) == uCoverageParams + 1);

constexpr const char *kColourGlobals[] = {"Co", "s", "t"};
constexpr const char *kCoverageGlobals[] = {"s", "t", "alpha"};
constexpr KtNat32 kColourCapabilities[] = {kColourKind};
constexpr KtNat32 kCoverageCapabilities[] = {kTransparencyKind};
constexpr KtNat32 kGreyTransparency = 1;

}  // namespace

KtStatus kss_wrapped_checker_colour(void) {
  return register_shader({.name = "wrapped checker",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kColourParams,
                          .histories = kHistories,
                          .uniforms = kColourUniforms,
                          .globals = kColourGlobals,
                          .flags = flags_of(kSurfaceCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_checker_colour,
                                    .full = fullki_shader_function_wrapped_checker_colour,
                                    .uniforms = ki_uniforms_function_wrapped_checker_colour,
                                    .load = ki_load_function_wrapped_checker_colour,
                                    .unload = ki_unload_function_wrapped_checker_colour},
                          .cg = cgki_shader_function_wrapped_checker_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_checker_colour.c_str(),
                          .capabilities = kColourCapabilities});
}

KtStatus kss_wrapped_checker_transparenc(void) {
  return register_shader({.name = "wrapped checker",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kCoverageParams,
                          .histories = kHistories,
                          .uniforms = kCoverageUniforms,
                          .globals = kCoverageGlobals,
                          .flags = flags_of(kSurfaceCoordinates, kGreyTransparency),
                          .roles = {.preview = prevki_shader_function_wrapped_checker_transparency,
                                    .full = fullki_shader_function_wrapped_checker_transparency,
                                    .uniforms = ki_uniforms_function_wrapped_checker_transparency,
                                    .load = ki_load_function_wrapped_checker_transparency,
                                    .unload = ki_unload_function_wrapped_checker_transparency},
                          .cg = cgki_shader_function_wrapped_checker_transparency.c_str(),
                          .glsl = openglki_shader_function_wrapped_checker_transparency.c_str(),
                          .capabilities = kCoverageCapabilities});
}
