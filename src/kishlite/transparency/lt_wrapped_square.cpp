// "wrapped square": one axis-aligned rectangle of s and t gets "inside coverage",
// everything else "outside coverage", with soft edges a "fuzz" share of the
// rectangle's sides wide. It does not repeat. The point evaluation reads one small
// table (the edges and the coverages, contiguous) that the instance owns; the area
// evaluation filters each axis over the footprint on its own and blends from the
// edge profile to the box share of the rectangle as the footprint grows.
//
// The table is made at load: an instance without one (no memory then) leaves
// `alpha` as it finds it, and its uniforms entry does nothing.

#include <algorithm>

#include "ki_antialias.h"
#include "ki_shading_util.h"
#include "kimemman.h"
#include "lt_footprint.h"
#include "lt_internal.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kSMin, kSMax, kTMin, kTMax, kSFuzz, kTFuzz, kInside, kOutside, kScale };

enum Uniform : KtNat32 {
  uSRise0,
  uSRise1,
  uSFall0,
  uSFall1,
  uTRise0,
  uTRise1,
  uTFall0,
  uTFall1,
  uDifference,
  uTable,
  uSBlendLow,
  uSBlendHigh,
  uSBlendSlope,
  uTBlendLow,
  uTBlendHigh,
  uTBlendSlope,
  uSData,
  uTData,
  uAlphaData,
};

// The sample table: per axis the outer and the inner ends of the two edge bands,
// then the outside and inside coverages and their difference.
enum Entry : KtNat32 {
  eSRise0,
  eSFall0,
  eSRise1,
  eSFall1,
  eTRise0,
  eTFall0,
  eTRise1,
  eTFall1,
  eOutside,
  eInside,
  eDifference,
  kEntries,
};

KtFloat flt(const _data *block, KtNat32 i) { return block[i].value.flt; }
KtFloat *table_of(const KtShaderData *d) { return static_cast<KtFloat *>(d->uniforms[uTable].value.ptr); }

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus ki_load_function_wrapped_square_transparency(void *data) {
  KtShaderData *d = data_of(data);
  d->uniforms[uTable].value.ptr = KiAllocate(kEntries * sizeof(KtFloat));
  d->flags[kWordProgram] = kProgramAlpha | kProgramTexCoords;
  return 0;
}

KtStatus ki_unload_function_wrapped_square_transparency(void *data) {
  KtShaderData *d = data_of(data);
  KiDeallocate(d->uniforms[uTable].value.ptr);
  d->uniforms[uTable].value.ptr = nullptr;
  return 0;
}

// One axis of the rectangle: its scaled ends and the half-width of its edge bands.
struct Side {
  KtFloat lo, hi, edge;
};
Side side_of(const _data *a, KtNat32 min, KtNat32 max, KtNat32 fuzz) {
  const KtFloat c = flt(a, kScale), v0 = flt(a, min), v1 = flt(a, max);
  return {std::min(v0, v1) * c, std::max(v0, v1) * c, std::fabs((v1 - v0) * flt(a, fuzz)) * (c / 2)};
}

void fill_side(_data *u, const Side &side, KtNat32 first, KtNat32 blend) {
  const KtFloat ends[] = {side.lo - side.edge, side.lo + side.edge, side.hi - side.edge, side.hi + side.edge};
  for (KtNat32 i = 0; i < 4; ++i) u[first + i].value.flt = ends[i];
  const Blend b = blend_of(2 * side.edge);
  u[blend].value.flt = b.low;
  u[blend + 1].value.flt = b.high;
  u[blend + 2].value.flt = b.slope;
}

KtStatus ki_uniforms_function_wrapped_square_transparency(void *data) {
  KtShaderData *d = data_of(data);
  KtFloat *table = table_of(d);
  if (!table) return 0;
  const _data *a = d->args;
  _data *u = d->uniforms;
  fill_side(u, side_of(a, kSMin, kSMax, kSFuzz), uSRise0, uSBlendLow);
  fill_side(u, side_of(a, kTMin, kTMax, kTFuzz), uTRise0, uTBlendLow);
  const KtFloat outside = flt(a, kOutside), inside = flt(a, kInside);
  u[uDifference].value.flt = inside - outside;
  const KtFloat values[kEntries] = {flt(u, uSRise0), flt(u, uSFall0), flt(u, uSRise1), flt(u, uSFall1),
                                    flt(u, uTRise0), flt(u, uTFall0), flt(u, uTRise1), flt(u, uTFall1),
                                    outside,         inside,          inside - outside};
  std::copy(std::begin(values), std::end(values), table);
  u[uSData].value.hpoint = KtHPoint{table[0], table[1], table[2], table[3]};
  u[uTData].value.hpoint = KtHPoint{table[4], table[5], table[6], table[7]};
  u[uAlphaData].value.hpoint = KtHPoint{outside, inside - outside, 0, 0};
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

// The edge profile along one axis from its four table entries (outer rising end,
// inner falling end, inner rising end, outer falling end): 0 outside, 1 inside;
// where the two bands overlap the falling one wins.
KtFloat profile(const KtFloat *e, KtFloat x) {
  if (x > e[1]) return 1 - KiSmoothStep(e[1], e[3], x);
  if (x > e[2]) return 1;
  return KiSmoothStep(e[0], e[2], x);
}
bool outside_band(const KtFloat *e, KtFloat x) { return x > e[3] || x < e[0]; }

KtFloat point_sample(const KtFloat *table, KtFloat s, KtFloat t) {
  if (outside_band(table + eSRise0, s) || outside_band(table + eTRise0, t)) return table[eOutside];
  return std::min(profile(table + eSRise0, s), profile(table + eTRise0, t)) * table[eDifference] + table[eOutside];
}

KtStatus prevki_shader_function_wrapped_square_transparency(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  if (const KtFloat *table = table_of(data_of(data))) g->alpha = point_sample(table, g->s, g->t);
  return 0;
}

// The share of [x0, x1] (width w) inside [lo, hi].
KtFloat box_share(KtFloat x0, KtFloat x1, KtFloat w, KtFloat lo, KtFloat hi) {
  if (lo >= x1 || x0 >= hi) return 0;
  if (lo <= x0 && hi > x1) return 1;
  return (std::min(hi, x1) - std::max(lo, x0)) / w;
}

// One axis of the area evaluation: the profile at the sample's own coordinate for
// a footprint narrower than the blend's upper threshold (moved towards the box
// share once past the lower one), the box share beyond. The box share is taken of
// the side's own ends, as the arguments give them.
KtFloat axis_value(const _data *u, KtNat32 rise, KtNat32 blend, const Side &side, KtFloat x, KtFloat x0,
                   KtFloat x1) {
  const KtFloat w = x1 - x0, low = flt(u, blend), high = flt(u, blend + 1);
  const KtFloat e[4] = {flt(u, rise), flt(u, rise + 2), flt(u, rise + 1), flt(u, rise + 3)};
  const bool boxed = w > low;
  if (high > w) {
    KtFloat v = outside_band(e, x) ? 0.0f : profile(e, x);
    if (boxed) v += (w - low) * flt(u, blend + 2) * (box_share(x0, x1, w, side.lo, side.hi) - v);
    return v;
  }
  if (boxed) return box_share(x0, x1, w, side.lo, side.hi);
  return outside_band(e, x) ? 0.0f : profile(e, x);
}

KtStatus fullki_shader_function_wrapped_square_transparency(KtShaderProto *proto, void *globals, void *data) {
  const KtShaderData *d = data_of(data);
  if (!table_of(d)) return 0;
  KtDouble r[4];
  if (KiShadingSTRange(r) != 0) return prevki_shader_function_wrapped_square_transparency(proto, globals, data);
  KtShaderGlobals *g = globals_of(globals);
  const _data *u = d->uniforms;
  const auto s0 = static_cast<KtFloat>(r[0]), s1 = static_cast<KtFloat>(r[1]);
  const auto t0 = static_cast<KtFloat>(r[2]), t1 = static_cast<KtFloat>(r[3]);
  const KtFloat vs = axis_value(u, uSRise0, uSBlendLow, side_of(d->args, kSMin, kSMax, kSFuzz), g->s, s0, s1);
  const KtFloat vt = axis_value(u, uTRise0, uTBlendLow, side_of(d->args, kTMin, kTMax, kTFuzz), g->t, t0, t1);
  g->alpha = std::min(vs, vt) * flt(u, uDifference) + flt(d->args, kOutside);
  return 0;
}

/* ---- the descriptor -------------------------------------------------------------------------------------- */

// The point evaluation over SData and TData (the table's first eight entries) and
// AlphaData (outside coverage, difference); one text serves both languages.
constexpr auto kProgram = sf::hex_lower(
    "float s_alpha = 1.0;\n"
    "float t_alpha = 1.0;\n"
    "if (TexCoords.x > SData[3] || TexCoords.x < SData[0] || TexCoords.y > TData[3] || TexCoords.y < TData[0]) {\n"
    "  Alpha = AlphaData[0];\n"
    "} else {\n"
    "  if (TexCoords.x > SData[1]) s_alpha = 1.0 - " KI_LT_EDGE("SData[1]", "SData[3]", "TexCoords.x") ";\n"
    "  else if (TexCoords.x > SData[2]) s_alpha = 1.0;\n"
    "  else s_alpha = " KI_LT_EDGE("SData[0]", "SData[2]", "TexCoords.x") ";\n"
    "  if (TexCoords.y > TData[1]) t_alpha = 1.0 - " KI_LT_EDGE("TData[1]", "TData[3]", "TexCoords.y") ";\n"
    "  else if (TexCoords.y > TData[2]) t_alpha = 1.0;\n"
    "  else t_alpha = " KI_LT_EDGE("TData[0]", "TData[2]", "TexCoords.y") ";\n"
    "  Alpha = AlphaData[0] + min( s_alpha, t_alpha ) * AlphaData[1];\n"
    "}\n");

constexpr KtNat32 kScaleUid = 10001;
constexpr sf::Limits kUnit = sf::between(0, 1);
constexpr sf::Param kParams[] = {
    own("s min", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD60, 49, sf::any_value(), kUnit),
    own("s max", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD60, 50, sf::any_value(), kUnit),
    own("t min", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD60, 51, sf::any_value(), kUnit),
    own("t max", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD60, 52, sf::any_value(), kUnit),
    own("s fuzz", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 53, kUnit),
    own("t fuzz", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 54, kUnit),
    own("inside coverage", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 55, kUnit),
    own("outside coverage", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 56, kUnit),
    standard(kScaleUid, KI_VERSION_RAVD71),
    own("t max", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 61, kUnit),
    own("s min", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 58, kUnit),
    own("s max", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 59, kUnit),
    own("t min", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 60, kUnit),
};
constexpr sf::History kHistories[] = {{kSMin, 10}, {kSMax, 11}, {kTMin, 12}, {kTMax, 9}};

constexpr sf::Param kUniforms[] = {
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_POINTER), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
    unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),   unnamed(KI_TYPE_FLOAT),
    program_uniform("SData", KI_TYPE_HPOINT), program_uniform("TData", KI_TYPE_HPOINT),
    program_uniform("AlphaData", KI_TYPE_HPOINT),
};
static_assert(std::size(kUniforms) == uAlphaData + 1);

constexpr const char *kGlobals[] = {"s", "t", "alpha"};
constexpr KtNat32 kCapabilities[] = {kTransparencyKind};
constexpr KtNat32 kGreyTransparency = 1;

}  // namespace

KtStatus kss_wrapped_square_transparency(void) {
  return register_shader({.name = "wrapped square",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSurfaceCoordinates, kGreyTransparency),
                          .roles = {.preview = prevki_shader_function_wrapped_square_transparency,
                                    .full = fullki_shader_function_wrapped_square_transparency,
                                    .uniforms = ki_uniforms_function_wrapped_square_transparency,
                                    .load = ki_load_function_wrapped_square_transparency,
                                    .unload = ki_unload_function_wrapped_square_transparency},
                          .cg = kProgram.c_str(),
                          .glsl = kProgram.c_str(),
                          .capabilities = kCapabilities});
}
