// "wrapped brick": a running-bond brick wall over s and t. Bricks of "brick width"
// x "brick height" are parted by joints of "mortar size", every second row shifted
// by half a period, and the joint edges softened over "fuzz" of a joint's width.
// The area evaluation box-filters the joints over the footprint exactly (a
// rectangle wave per axis, no loop over bricks), so a distant wall fades to the
// mixture of brick and mortar in the share the joints take.
//
// Coordinates are normalised by the uniforms: s in brick periods, t in rows.

#include <algorithm>

#include "ki_antialias.h"
#include "ki_shading_util.h"
#include "lt_footprint.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 {
  kScale,
  kBrickWidth,
  kBrickHeight,
  kMortarSize,
  kBrickColour,
  kMortarColour,
  kFuzz,
  kMaxS,
  kMaxT,
  kScale56,
  kFuzz56,
  kBrickWidth56,
  kBrickHeight56,
  kMortarSize56,
};

enum Uniform : KtNat32 {
  uPerPeriod,      // 1 / P_s
  uPerRow,         // 1 / P_t
  uPeriod,         // P_s
  uRow,            // P_t
  uRiseS0,         // the joint edges across s: rising from ...
  uRiseS1,
  uFallS0,         // ... and falling back
  uFallS1,
  uFallT0,         // the joint edges across t
  uFallT1,
  uRiseT0,
  uRiseT1,
  uTwoRows,        // 2 P_t
  uPerTwoRows,     // 1 / (2 P_t)
  uBlendLow,
  uBlendHigh,
  uBlendSlope,
  uJointS,         // joint width as a share of the period
  uJointT,         // and of a row
  uLeastS,         // least box widths
  uLeastT,
  uBrickColour,
  uMortarColour,
  uParam0,
  uParam1,
  uParam2,
};

constexpr KtDouble kLeastPeriod = 0.0001, kPointSide = 0.000001;
constexpr KtDouble kLeastWidthPerFuzz = 0.375;

KtFloat flt(const _data *block, KtNat32 i) { return block[i].value.flt; }
KtFloat least_period(KtFloat p) {
  return static_cast<KtDouble>(p) < kLeastPeriod ? static_cast<KtFloat>(kLeastPeriod) : p;
}

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus ki_load_function_wrapped_brick_colour(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramCo | kProgramTexCoords;
  return 0;
}

KtStatus ki_unload_function_wrapped_brick_colour(void *) { return 0; }

KtStatus ki_uniforms_function_wrapped_brick_colour(void *data) {
  KtShaderData *d = data_of(data);
  _data *a = d->args, *u = d->uniforms;
  const KtFloat scale = flt(a, kScale), width = flt(a, kBrickWidth), height = flt(a, kBrickHeight),
                mortar = flt(a, kMortarSize);
  const KtFloat ps = least_period(std::fabs((width + mortar) * scale));
  const KtFloat pt = least_period(std::fabs((height + mortar) * scale));
  a[kFuzz].value.flt = std::clamp(flt(a, kFuzz), 0.0f, 1.0f);
  const KtFloat f = flt(a, kFuzz);
  const KtFloat g = std::fabs(scale * mortar), w = std::fabs(scale * width), h = std::fabs(scale * height);
  fill_tile_edges(u, ps, pt, w, h, g, f);
  const KtFloat per_t = 1.0f / pt, ms = g / ps, mt = g / pt;
  u[uTwoRows].value.flt = 2 * pt;
  u[uPerTwoRows].value.flt = 0.5f * per_t;
  const Blend b = blend_of(std::max(f * ms, f * mt));
  u[uBlendLow].value.flt = b.low;
  u[uBlendHigh].value.flt = b.high;
  u[uBlendSlope].value.flt = b.slope;
  u[uJointS].value.flt = ms;
  u[uJointT].value.flt = mt;
  u[uLeastS].value.flt = static_cast<KtFloat>(f * kLeastWidthPerFuzz * ms);
  u[uLeastT].value.flt = static_cast<KtFloat>(f * kLeastWidthPerFuzz * mt);
  u[uBrickColour].value.colour = a[kBrickColour].value.colour;
  u[uMortarColour].value.colour = a[kMortarColour].value.colour;
  u[uParam0].value.hpoint = KtHPoint{ps, flt(u, uTwoRows), flt(u, uPerPeriod), flt(u, uPerTwoRows)};
  u[uParam1].value.hpoint = KtHPoint{flt(u, uRiseS0), flt(u, uRiseS1), flt(u, uFallS0), flt(u, uFallS1)};
  u[uParam2].value.hpoint = KtHPoint{flt(u, uRiseT0), flt(u, uRiseT1), flt(u, uFallT0), flt(u, uFallT1)};
  // One repeat of the pattern, unscaled, for the real-time material's texture map.
  a[kMaxS].value.flt = width + mortar;
  a[kMaxT].value.flt = (height + mortar) * 2;
  d->flags[kWordState] = kStateOwnFootprint;
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

KtColour mix(const KtColour &from, const KtColour &to, KtFloat k) {
  return KtColour{from.r + k * (to.r - from.r), from.g + k * (to.g - from.g), from.b + k * (to.b - from.b)};
}
const KtColour &brick_of(const KtShaderData *d) { return d->args[kBrickColour].value.colour; }
const KtColour &mortar_of(const KtShaderData *d) { return d->args[kMortarColour].value.colour; }

// 1 inside a brick, 0 inside a joint, between the two across a fuzzy edge.
KtFloat brick_share(const _data *u, KtDouble s, KtDouble t) {
  KtFloat a = static_cast<KtFloat>(wrap(s, flt(u, uPeriod))) * flt(u, uPerPeriod);
  const KtFloat b = static_cast<KtFloat>(wrap(t, flt(u, uTwoRows))) * flt(u, uPerTwoRows);
  KtFloat v = 2 * b;
  if (b >= 0.5f) {  // the second row, shifted by half a period
    v = (b - 0.5f) * 2;
    a = a > 0.5f ? a - 0.5f : a + 0.5f;
  }
  return KiSmoothStep(flt(u, uRiseS0), flt(u, uRiseS1), a) * (1 - KiSmoothStep(flt(u, uFallS0), flt(u, uFallS1), a)) *
         KiSmoothStep(flt(u, uRiseT0), flt(u, uRiseT1), v) * (1 - KiSmoothStep(flt(u, uFallT0), flt(u, uFallT1), v));
}

KtColour point_colour(const KtShaderData *d, KtDouble s, KtDouble t) {
  return mix(mortar_of(d), brick_of(d), brick_share(d->uniforms, s, t));
}

// The share of the footprint (normalised, after the boost) that lies in a joint.
// Each unit interval of the shifted coordinates starts with its joint: along t a
// row's joint, then the bricks of an even or an odd row; along s the joint of that
// row, odd rows half a period on. A side of no extent is classified at its point.
KtFloat joint_share(const _data *u, KtFloat s0, KtFloat s1, KtFloat ws, KtFloat t0, KtFloat t1, KtFloat wt) {
  const KtFloat ms = flt(u, uJointS), mt = flt(u, uJointT);
  ws = at_least_wide(s0, s1, ws, flt(u, uLeastS));
  wt = at_least_wide(t0, t1, wt, flt(u, uLeastT));
  s0 += ms / 2, s1 += ms / 2, t0 += mt / 2, t1 += mt / 2;
  KtFloat total = 1, joint = 0, even = 0, odd = 0;
  if (static_cast<KtDouble>(wt) > kPointSide) {
    total = wt;
    joint = KiRectWaveIntegration(t0, t1, mt);
    even = 2 * KiRectWaveIntegration((t0 - mt) * 0.5f, (t1 - mt) * 0.5f, static_cast<KtFloat>((1.0 - mt) * 0.5));
    odd = std::clamp(total - joint - even, 0.0f, total);
  } else if (wrap(t0, 1) < mt) {
    joint = 1;
  } else {
    (wrap(t0, 2) < 1 ? even : odd) = 1;
  }
  const bool point_s = !(static_cast<KtDouble>(ws) > kPointSide);
  auto across = [&](KtDouble shift) -> KtFloat {
    if (point_s) return wrap(s0 + shift, 1) < ms ? 1.0f : 0.0f;
    return KiRectWaveIntegration(static_cast<KtFloat>(s0 + shift), static_cast<KtFloat>(s1 + shift), ms);
  };
  const KtFloat fe = even > 0 ? across(0) : 0.0f, fo = odd > 0 ? across(0.5) : 0.0f;
  if (point_s) ws = 1;
  return (ws * joint + even * fe + odd * fo) / (ws * total);
}

KtStatus prevki_shader_function_wrapped_brick_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  g->Co = point_colour(data_of(data), g->s, g->t);
  return 0;
}

KtStatus fullki_shader_function_wrapped_brick_colour(KtShaderProto *proto, void *globals, void *data) {
  KtDouble r[4];
  if (KiShadingSTRange(r) != 0) return prevki_shader_function_wrapped_brick_colour(proto, globals, data);
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *u = d->uniforms;
  const KtFloat sc = 0.5f * static_cast<KtFloat>(r[0] + r[1]), tc = 0.5f * static_cast<KtFloat>(r[2] + r[3]);
  KtFloat s0 = static_cast<KtFloat>(r[0]) * flt(u, uPerPeriod), s1 = static_cast<KtFloat>(r[1]) * flt(u, uPerPeriod);
  KtFloat t0 = static_cast<KtFloat>(r[2]) * flt(u, uPerRow), t1 = static_cast<KtFloat>(r[3]) * flt(u, uPerRow);
  const KtFloat ws = boost_wide(s0, s1), wt = boost_wide(t0, t1);
  const KtFloat m = std::max(ws, wt), low = flt(u, uBlendLow), high = flt(u, uBlendHigh);
  if (!(m > low)) {
    g->Co = point_colour(d, sc, tc);
    return 0;
  }
  const KtColour area = mix(brick_of(d), mortar_of(d), joint_share(u, s0, s1, ws, t0, t1, wt));
  g->Co = m < high ? mix(point_colour(d, sc, tc), area, (m - low) * flt(u, uBlendSlope)) : area;
  return 0;
}

/* ---- the descriptor -------------------------------------------------------------------------------------- */

// The point pattern at a fragment; Param0 = (P_s, 2 P_t, 1 / P_s, 1 / (2 P_t)),
// Param1 the edges across s, Param2 across t. No footprint filtering. Cg wraps a
// coordinate by the truncating remainder plus a period below 0; GLSL takes the floored
// remainder, a period less below 0, and adds the period back there.
#define KI_BRICK_ROWS                                                                                      \
  "if (tloc < 0.5) {\n"                                                                                    \
  "  tloc = tloc * 2.0;\n"                                                                                 \
  "} else {\n"                                                                                             \
  "  tloc = (tloc - 0.5) * 2.0;\n"                                                                         \
  "  sloc = sloc > 0.5 ? sloc - 0.5 : sloc + 0.5;\n"                                                       \
  "}\n"                                                                                                    \
  "float brick_value = " KI_LT_EDGE("Param1.x", "Param1.y", "sloc") " *\n"                                 \
  "    (1.0 - " KI_LT_EDGE("Param1.z", "Param1.w", "sloc") ") * " KI_LT_EDGE("Param2.x", "Param2.y", "tloc") " *\n" \
  "    (1.0 - " KI_LT_EDGE("Param2.z", "Param2.w", "tloc") ");\n"

constexpr auto cgki_shader_function_wrapped_brick_colour = sf::hex_lower(
    "float sloc = fmod(TexCoords.x, Param0.x);\n"
    "if (TexCoords.x < 0.0) sloc = sloc + Param0.x;\n"
    "sloc = sloc * Param0.z;\n"
    "float tloc = fmod(TexCoords.y, Param0.y);\n"
    "if (TexCoords.y < 0.0) tloc = tloc + Param0.y;\n"
    "tloc = tloc * Param0.w;\n" KI_BRICK_ROWS "Co = lerp(MortarColour, BrickColour, brick_value);\n");
constexpr auto openglki_shader_function_wrapped_brick_colour = sf::hex_lower(
    "float sloc = mod(TexCoords.x, Param0.x) - Param0.x * sign(clamp(-TexCoords.x, 0.0, 1.0));\n"
    "if (TexCoords.x < 0.0) sloc = sloc + Param0.x;\n"
    "sloc = sloc * Param0.z;\n"
    "float tloc = mod(TexCoords.y, Param0.y) - Param0.y * sign(clamp(-TexCoords.y, 0.0, 1.0));\n"
    "if (TexCoords.y < 0.0) tloc = tloc + Param0.y;\n"
    "tloc = tloc * Param0.w;\n" KI_BRICK_ROWS "Co = mix(MortarColour, BrickColour, brick_value);\n");
#undef KI_BRICK_ROWS

constexpr KtNat32 kScaleUid = 10001;
constexpr sf::Param kParams[] = {
    standard(kScaleUid),
    dimension(own("brick width", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD72, 51, sf::at_least(0))),
    dimension(own("brick height", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD72, 52, sf::at_least(0))),
    dimension(own("mortar size", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD72, 53, sf::at_least(0))),
    own("brick colour", KI_TYPE_COLOUR, sf::rgb(1, 0.58f, 0.19f), KI_VERSION_RAVD56, 54, sf::at_least(0),
        sf::between(0, 1)),
    own("mortar colour", KI_TYPE_COLOUR, sf::rgb(0.58f, 0.58f, 0.58f), KI_VERSION_RAVD56, 55, sf::at_least(0),
        sf::between(0, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD76, 56, sf::between(0, 1)),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 57),
    own("brick width", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 58, sf::between(0, 1)),
    own("brick height", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 59, sf::between(0, 1)),
    own("mortar size", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 60, sf::between(0, 0.5)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56},
                                      {kBrickWidth, kBrickWidth56},
                                      {kBrickHeight, kBrickHeight56},
                                      {kMortarSize, kMortarSize56},
                                      {kFuzz, kFuzz56}};

constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT),
    program_uniform("BrickColour", KI_TYPE_COLOUR), program_uniform("MortarColour", KI_TYPE_COLOUR),
    program_uniform("Param0", KI_TYPE_HPOINT), program_uniform("Param1", KI_TYPE_HPOINT),
    program_uniform("Param2", KI_TYPE_HPOINT),
};
static_assert(std::size(kUniforms) == uParam2 + 1 && static_cast<KtNat32>(uTwoRows) == kTileEdges);

constexpr const char *kGlobals[] = {"Co", "s", "t"};
constexpr KtNat32 kCapabilities[] = {kColourKind};

}  // namespace

KtStatus kss_wrapped_brick_colour(void) {
  return register_shader({.name = "wrapped brick",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSurfaceCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_brick_colour,
                                    .full = fullki_shader_function_wrapped_brick_colour,
                                    .uniforms = ki_uniforms_function_wrapped_brick_colour,
                                    .load = ki_load_function_wrapped_brick_colour,
                                    .unload = ki_unload_function_wrapped_brick_colour},
                          .cg = cgki_shader_function_wrapped_brick_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_brick_colour.c_str(),
                          .capabilities = kCapabilities});
}
