// "wrapped grid": a rectangular grid of lines over s and t, repeated without end, as
// a colour (lines in "grid colour" on cells of "background colour") and as a
// transparency (`alpha` 1 on the lines, 0 in the cells, and `To` from
// "transparency"). A tile of (w + g) x (h + g) holds one cell of w x h with lines of
// "grid size" g centred on the tile's boundaries. The area evaluation box-filters
// the lines over the footprint exactly, per axis, and blends from the point value
// to that average as the footprint grows.
//
// The colour mixes its two colours per component: grid + k (background - grid) at a
// point of cell value k, background + cov (grid - background) over a footprint whose
// share cov lies on the lines; the coverage is 1 - k and cov themselves.

#include <algorithm>

#include "ki_antialias.h"
#include "ki_shading_util.h"
#include "lt_footprint.h"
#include "lt_internal.h"

namespace {

using namespace lt;

// The arguments the evaluations read: the colour shader's, and where the
// transparency keeps them.
struct Args {
  KtNat32 scale, width, height, grid_size, fuzz, max_s, max_t;
};
constexpr Args kColourArgs{0, 1, 2, 3, 6, 7, 8}, kCoverageArgs{0, 1, 2, 3, 5, 6, 7};
constexpr KtNat32 kGridColour = 4, kBackColour = 5, kTransparency = 4;

enum Uniform : KtNat32 {
  uBlendLow = kTileEdges,
  uBlendHigh,
  uBlendSlope,
  uLineS,   // the line's share of a tile along s
  uLineT,
  uLeastS,  // least box widths
  uLeastT,
  uColourBack,
  uColourGrid,
  uColourParams0,
  uColourParams1,
  uColourParams2,
};
constexpr KtNat32 uCoverageParams0 = uColourBack, uCoverageParams1 = uColourBack + 1,
                  uCoverageParams2 = uColourBack + 2;

struct Kind {
  bool transparency;
  const Args &args;
  KtFloat least_fuzz;  // the clamp of "fuzz"
};
constexpr Kind kColourGrid{false, kColourArgs, 0.0f}, kCoverageGrid{true, kCoverageArgs, 0.001f};

constexpr KtDouble kPointSide = 1e-6, kLeastWidthPerFuzz = 0.375;

KtFloat flt(const _data *block, KtNat32 i) { return block[i].value.flt; }
KtFloat period(KtFloat p) { return p > 0 ? p : 1.0f; }

/* ---- load, uniforms and unload ------------------------------------------------------------------------ */

KtStatus load(void *data, const Kind &kind) {
  data_of(data)->flags[kWordProgram] = (kind.transparency ? kProgramAlpha : kProgramCo) | kProgramTexCoords;
  return 0;
}

KtStatus unload(void *) { return 0; }

void pack_programs(_data *u, const _data *args, const Kind &kind) {
  const KtHPoint params0{flt(u, kPeriodS), flt(u, kPeriodT), flt(u, kPerPeriodS), flt(u, kPerPeriodT)};
  if (kind.transparency) {
    u[uCoverageParams0].value.hpoint = params0;
    u[uCoverageParams1].value.hpoint = {flt(u, kRiseS0), flt(u, kRiseS1), flt(u, kFallS0), flt(u, kFallS1)};
    u[uCoverageParams2].value.hpoint = {flt(u, kRiseT0), flt(u, kRiseT1), flt(u, kFallT0), flt(u, kFallT1)};
    return;
  }
  u[uColourBack].value.colour = args[kBackColour].value.colour;
  u[uColourGrid].value.colour = args[kGridColour].value.colour;
  u[uColourParams0].value.hpoint = params0;
  u[uColourParams1].value.hpoint = {flt(u, kRiseS0), flt(u, kRiseT0), flt(u, kRiseS1), flt(u, kRiseT1)};
  u[uColourParams2].value.hpoint = {flt(u, kFallS0), flt(u, kFallT0), flt(u, kFallS1), flt(u, kFallT1)};
}

KtStatus uniforms(void *data, const Kind &kind) {
  KtShaderData *d = data_of(data);
  _data *a = d->args, *u = d->uniforms;
  const Args &at = kind.args;
  d->flags[kWordState] = kStateOwnFootprint;
  const KtFloat c = flt(a, at.scale), w = flt(a, at.width), h = flt(a, at.height), g = flt(a, at.grid_size);
  const KtFloat ps = period(std::fabs((w + g) * c)), pt = period(std::fabs((h + g) * c));
  a[at.fuzz].value.flt = std::clamp(flt(a, at.fuzz), kind.least_fuzz, 1.0f);
  const KtFloat f = flt(a, at.fuzz), gs = std::fabs(c * g);
  fill_tile_edges(u, ps, pt, std::fabs(c * w), std::fabs(c * h), gs, f);
  const KtFloat line_s = gs / ps, line_t = gs / pt;
  const Blend b = blend_of(std::max(f * line_s, f * line_t));
  u[uBlendLow].value.flt = b.low;
  u[uBlendHigh].value.flt = b.high;
  u[uBlendSlope].value.flt = b.slope;
  u[uLineS].value.flt = line_s;
  u[uLineT].value.flt = line_t;
  u[uLeastS].value.flt = static_cast<KtFloat>(f * kLeastWidthPerFuzz * line_s);
  u[uLeastT].value.flt = static_cast<KtFloat>(f * kLeastWidthPerFuzz * line_t);
  pack_programs(u, a, kind);
  // One repeat, as the arguments stand, for the real-time material's texture map.
  a[at.max_s].value.flt = w + g;
  a[at.max_t].value.flt = h + g;
  return 0;
}

/* ---- shading -------------------------------------------------------------------------------------------- */

// The cell value k: 1 inside a cell, 0 on a line, between the two across a fuzzy edge.
KtFloat point_cell(const _data *u, KtDouble s, KtDouble t) {
  const KtFloat x = static_cast<KtFloat>(wrap(s, flt(u, kPeriodS))) * flt(u, kPerPeriodS);
  const KtFloat y = static_cast<KtFloat>(wrap(t, flt(u, kPeriodT))) * flt(u, kPerPeriodT);
  return KiSmoothStep(flt(u, kRiseS0), flt(u, kRiseS1), x) * (1 - KiSmoothStep(flt(u, kFallS0), flt(u, kFallS1), x)) *
         KiSmoothStep(flt(u, kRiseT0), flt(u, kRiseT1), y) * (1 - KiSmoothStep(flt(u, kFallT0), flt(u, kFallT1), y));
}

// The length of [x0, x1] (shifted so that each unit starts with its line) that lies
// on a line of share `line`.
KtFloat line_length(KtFloat x0, KtFloat x1, KtFloat line) { return KiRectWaveIntegration(x0, x1, line); }
// The same for the colour shader, which classifies a side of 1e-6 or less at x0 and
// counts it as 1 long.
KtFloat line_length(KtFloat x0, KtFloat x1, KtFloat line, KtFloat &width) {
  if (static_cast<KtDouble>(width) > kPointSide) return KiRectWaveIntegration(x0, x1, line);
  width = 1;
  return wrap(x0, 1) < line ? 1.0f : 0.0f;
}

// The share of the footprint (in tiles, after the boost) on a line of either
// direction. The colour classifies a side of no extent at its point; the transparency
// integrates both sides whatever their extent, and only a footprint of no area (which
// a grid of no lines can leave: the shares are then 0 / 0) is classified at its point.
KtFloat area_line(const _data *u, KtFloat s0, KtFloat s1, KtFloat ws, KtFloat t0, KtFloat t1, KtFloat wt,
                  const Kind &kind) {
  ws = at_least_wide(s0, s1, ws, flt(u, uLeastS));
  wt = at_least_wide(t0, t1, wt, flt(u, uLeastT));
  const KtFloat ls = flt(u, uLineS), lt = flt(u, uLineT);
  if (kind.transparency && ws * wt > 0) {
    const KtFloat ct = line_length(t0 + lt / 2, t1 + lt / 2, lt), cs = line_length(s0 + ls / 2, s1 + ls / 2, ls);
    return (ws * ct + cs * (wt - ct)) / (ws * wt);
  }
  const KtFloat ct = line_length(t0 + lt / 2, t1 + lt / 2, lt, wt);
  const KtFloat cs = line_length(s0 + ls / 2, s1 + ls / 2, ls, ws);
  return (ws * ct + cs * (wt - ct)) / (ws * wt);
}

// from + (to - from) k: for the colour per component, for the coverage as it is.
KtFloat towards(KtFloat from, KtFloat to, KtFloat k) { return from + (to - from) * k; }
KtColour towards(const KtColour &from, const KtColour &to, KtFloat k) {
  return KtColour{from.r + (to.r - from.r) * k, from.g + (to.g - from.g) * k, from.b + (to.b - from.b) * k};
}

// The colour shader's values: the point value grid + k (background - grid) of the cell
// value k, the area value background + cov (grid - background) of the line share.
struct Colours {
  KtColour grid, back;
  KtColour point(KtFloat cell) const { return towards(grid, back, cell); }
  KtColour area(KtFloat lines) const { return towards(back, grid, lines); }
};
// The transparency's: 1 - k on the lines, the share itself over the footprint.
struct Coverage {
  KtFloat point(KtFloat cell) const { return 1 - cell; }
  KtFloat area(KtFloat lines) const { return lines; }
};

void write(KtShaderGlobals *g, const KtShaderData *, const KtColour &c) { g->Co = c; }
void write(KtShaderGlobals *g, const KtShaderData *d, KtFloat alpha) {
  const KtFloat t = flt(d->args, kTransparency);
  g->alpha = alpha;
  g->To = KtColour{t, t, t};
}

template <class Values> KtStatus preview_of(KtShaderGlobals *g, const KtShaderData *d, const Values &v) {
  write(g, d, v.point(point_cell(d->uniforms, g->s, g->t)));
  return 0;
}

template <class Values>
KtStatus full_of(KtShaderGlobals *g, const KtShaderData *d, const Values &v, const Kind &kind, const KtDouble *r) {
  const _data *u = d->uniforms;
  const KtDouble sm = 0.5 * (r[0] + r[1]), tm = 0.5 * (r[2] + r[3]);
  KtFloat s0 = static_cast<KtFloat>(r[0]) * flt(u, kPerPeriodS), s1 = static_cast<KtFloat>(r[1]) * flt(u, kPerPeriodS);
  KtFloat t0 = static_cast<KtFloat>(r[2]) * flt(u, kPerPeriodT), t1 = static_cast<KtFloat>(r[3]) * flt(u, kPerPeriodT);
  const KtFloat ws = boost_wide(s0, s1), wt = boost_wide(t0, t1);
  const KtFloat m = std::max(ws, wt), low = flt(u, uBlendLow), high = flt(u, uBlendHigh);
  if (!(m > low)) {
    write(g, d, v.point(point_cell(u, sm, tm)));
    return 0;
  }
  const auto area = v.area(area_line(u, s0, s1, ws, t0, t1, wt, kind));
  if (!(m < high)) {
    write(g, d, area);
    return 0;
  }
  write(g, d, towards(v.point(point_cell(u, sm, tm)), area, (m - low) * flt(u, uBlendSlope)));
  return 0;
}

Colours colours_of(const KtShaderData *d) {
  return {d->args[kGridColour].value.colour, d->args[kBackColour].value.colour};
}

KtStatus preview(void *globals, void *data, const Kind &kind) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  return kind.transparency ? preview_of(g, d, Coverage{}) : preview_of(g, d, colours_of(d));
}

KtStatus full(void *globals, void *data, const Kind &kind) {
  KtDouble r[4];
  if (KiShadingSTRange(r) != 0) return preview(globals, data, kind);
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  return kind.transparency ? full_of(g, d, Coverage{}, kind, r) : full_of(g, d, colours_of(d), kind, r);
}

KtStatus ki_load_function_wrapped_grid_colour(void *data) { return load(data, kColourGrid); }
KtStatus ki_uniforms_function_wrapped_grid_colour(void *data) { return uniforms(data, kColourGrid); }
KtStatus ki_unload_function_wrapped_grid_colour(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_grid_colour(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kColourGrid);
}
KtStatus fullki_shader_function_wrapped_grid_colour(KtShaderProto *, void *g, void *d) {
  return full(g, d, kColourGrid);
}

KtStatus ki_load_function_wrapped_grid_transparency(void *data) { return load(data, kCoverageGrid); }
KtStatus ki_uniforms_function_wrapped_grid_transparency(void *data) { return uniforms(data, kCoverageGrid); }
KtStatus ki_unload_function_wrapped_grid_transparency(void *data) { return unload(data); }
KtStatus prevki_shader_function_wrapped_grid_transparency(KtShaderProto *, void *g, void *d) {
  return preview(g, d, kCoverageGrid);
}
KtStatus fullki_shader_function_wrapped_grid_transparency(KtShaderProto *, void *g, void *d) {
  return full(g, d, kCoverageGrid);
}

/* ---- the descriptors ------------------------------------------------------------------------------------- */

// The point pattern at a fragment, no footprint filtering. Colour: Params1 and
// Params2 hold the rising and the falling edges as (s, t) pairs; transparency: the
// four s edges and the four t edges. The language's smoothstep runs per coordinate,
// so that each edge is a hard step where its ends meet.
#define KI_GRID_CELL(DECLARE, VEC2)                                                                       \
  DECLARE "stint = " VEC2 "(" KI_LT_EDGE("Params1.x", "Params1.z", "stloc.x") " *\n"                            \
  "    (1.0 - " KI_LT_EDGE("Params2.x", "Params2.z", "stloc.x") "),\n"                                         \
  "    " KI_LT_EDGE("Params1.y", "Params1.w", "stloc.y") " * (1.0 - " KI_LT_EDGE("Params2.y", "Params2.w", "stloc.y") "));\n"
constexpr auto openglki_shader_function_wrapped_grid_colour = sf::hex_lower(
    "vec2 stloc = mod(vec2(TexCoords.x, TexCoords.y), Params0.xy) * Params0.zw;\n" KI_GRID_CELL("vec2 ", "vec2")
    "float value = stint.x * stint.y;\n"
    "Co = mix( GridColour, BackColour, value );\n");
constexpr auto cgki_shader_function_wrapped_grid_colour = sf::hex_lower(
    "float2 stint = float2(fmod(TexCoords.x, Params0.x), fmod(TexCoords.y, Params0.y));\n"
    "if (TexCoords.x < 0.0) stint.x = stint.x + Params0.x;\n"
    "if (TexCoords.y < 0.0) stint.y = stint.y + Params0.y;\n"
    "float2 stloc = stint * Params0.zw;\n" KI_GRID_CELL("", "float2")
    "float value = stint.x * stint.y;\n"
    "Co = lerp( GridColour, BackColour, value);\n");
#undef KI_GRID_CELL
#define KI_GRID_COVERAGE                                                                                         \
  "sint = " KI_LT_EDGE("Params1.x", "Params1.y", "sloc") " * (1.0 - " KI_LT_EDGE("Params1.z", "Params1.w", "sloc") ");\n" \
  "tint = " KI_LT_EDGE("Params2.x", "Params2.y", "tloc") " * (1.0 - " KI_LT_EDGE("Params2.z", "Params2.w", "tloc") ");\n" \
  "Alpha = 1.0 - (sint * tint);\n"
constexpr auto openglki_shader_function_wrapped_grid_transparency = sf::hex_lower(
    "float sint = mod(TexCoords.x, Params0.x);\n"
    "float sloc = sint * Params0.z;\n"
    "float tint = mod(TexCoords.y, Params0.y);\n"
    "float tloc = tint * Params0.w;\n" KI_GRID_COVERAGE);
constexpr auto cgki_shader_function_wrapped_grid_transparency = sf::hex_lower(
    "float sint = fmod(TexCoords.x, Params0.x);\n"
    "if (TexCoords.x < 0.0) sint = sint + Params0.x;\n"
    "float sloc = sint * Params0.z;\n"
    "float tint = fmod(TexCoords.y, Params0.y);\n"
    "if (TexCoords.y < 0.0) tint = tint + Params0.y;\n"
    "float tloc = tint * Params0.w;\n" KI_GRID_COVERAGE);
#undef KI_GRID_COVERAGE

constexpr KtNat32 kScaleUid = 10001, kGridSizeUid = 10004;
constexpr sf::Limits kLength = sf::at_least(0), kUnit = sf::between(0, 1);

constexpr sf::Param kColourParams[] = {
    standard(kScaleUid, KI_VERSION_RAVD71),
    dimension(own("width", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD72, 50, kLength, kUnit)),
    dimension(own("height", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD72, 51, kLength, kUnit)),
    standard(kGridSizeUid),
    own("grid colour", KI_TYPE_COLOUR, sf::rgb(1, 0, 0), KI_VERSION_RAVD56, 53, kLength, kUnit),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 54, kLength, kUnit),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 55, kUnit),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    own("width", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD56, 56, kUnit),
    own("height", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD56, 57, kUnit),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD60, 58, kLength),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 59, kUnit),
    own("grid size", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 60, kUnit),
};
constexpr sf::History kColourHistories[] = {{0, 11, 12}, {1, 9}, {2, 10}, {3, 13}};

constexpr sf::Param kCoverageParams[] = {
    standard(kScaleUid, KI_VERSION_RAVD71),
    dimension(own("width", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD56, 51, kLength, kUnit)),
    dimension(own("height", KI_TYPE_FLOAT, sf::num(0.8), KI_VERSION_RAVD56, 52, kLength, kUnit)),
    standard(kGridSizeUid),
    own("transparency", KI_TYPE_FLOAT, sf::num(0), KI_VERSION_RAVD56, 54, kUnit),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 55, kUnit),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, kLength),
    own("grid size", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 56, kUnit),
};
constexpr sf::History kCoverageHistories[] = {{0, 8}, {3, 9}};

#define KI_GRID_UNNAMED                                                                                        \
  unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),             \
      unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),         \
      unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),         \
      unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),         \
      unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT)
constexpr sf::Param kColourUniforms[] = {
    KI_GRID_UNNAMED,
    program_uniform("BackColour", KI_TYPE_COLOUR),
    program_uniform("GridColour", KI_TYPE_COLOUR),
    program_uniform("Params0", KI_TYPE_HPOINT),
    program_uniform("Params1", KI_TYPE_HPOINT),
    program_uniform("Params2", KI_TYPE_HPOINT),
};
constexpr sf::Param kCoverageUniforms[] = {
    KI_GRID_UNNAMED,
    program_uniform("Params0", KI_TYPE_HPOINT),
    program_uniform("Params1", KI_TYPE_HPOINT),
    program_uniform("Params2", KI_TYPE_HPOINT),
};
#undef KI_GRID_UNNAMED
static_assert(std::size(kColourUniforms) == uColourParams2 + 1 && std::size(kCoverageUniforms) == uCoverageParams2 + 1);

constexpr const char *kColourGlobals[] = {"Co", "s", "t"};
constexpr const char *kCoverageGlobals[] = {"To", "s", "t", "alpha"};
constexpr KtNat32 kColourCapabilities[] = {kColourKind};
constexpr KtNat32 kCoverageCapabilities[] = {kTransparencyKind};
constexpr KtNat32 kGreyTransparency = 3;

}  // namespace

KtStatus kss_wrapped_grid_colour(void) {
  return register_shader({.name = "wrapped grid",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kColourParams,
                          .histories = kColourHistories,
                          .uniforms = kColourUniforms,
                          .globals = kColourGlobals,
                          .flags = flags_of(kSurfaceCoordinates, 0),
                          .roles = {.preview = prevki_shader_function_wrapped_grid_colour,
                                    .full = fullki_shader_function_wrapped_grid_colour,
                                    .uniforms = ki_uniforms_function_wrapped_grid_colour,
                                    .load = ki_load_function_wrapped_grid_colour,
                                    .unload = ki_unload_function_wrapped_grid_colour},
                          .cg = cgki_shader_function_wrapped_grid_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_grid_colour.c_str(),
                          .capabilities = kColourCapabilities});
}

KtStatus kss_wrapped_grid_transparency(void) {
  return register_shader({.name = "wrapped grid",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kCoverageParams,
                          .histories = kCoverageHistories,
                          .uniforms = kCoverageUniforms,
                          .globals = kCoverageGlobals,
                          .flags = flags_of(kSurfaceCoordinates, kGreyTransparency),
                          .roles = {.preview = prevki_shader_function_wrapped_grid_transparency,
                                    .full = fullki_shader_function_wrapped_grid_transparency,
                                    .uniforms = ki_uniforms_function_wrapped_grid_transparency,
                                    .load = ki_load_function_wrapped_grid_transparency,
                                    .unload = ki_unload_function_wrapped_grid_transparency},
                          .cg = cgki_shader_function_wrapped_grid_transparency.c_str(),
                          .glsl = openglki_shader_function_wrapped_grid_transparency.c_str(),
                          .capabilities = kCoverageCapabilities});
}
