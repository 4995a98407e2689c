// "wrapped polka" and "solid polka": a dot of the spot colour at the centre of every
// cell of a grid over the background, square cells on s and t or cubic cells in
// space. The squared distance from the centre of the sample's own cell runs through
// a smooth step from the squared radius to the squared outer radius of the soft rim,
// so neighbouring dots never merge and a dot larger than its cell is cut off at the
// cell border.

#include <cmath>

#include "ki_shading_util.h"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// The arguments both shaders read come first, in the same order.
enum Arg : KtNat32 { kScale, kSeparation, kRadius, kSoftness, kBackground, kSpot };
// Both enums go on from the six shared arguments, so slot 6 is "texture map max s" for the wrapped
// shader but the older "scale" for the solid one. Code that serves both shaders must stay within
// slots 0 to 5.
enum WrappedArg : KtNat32 { kMaxS = 6, kMaxT, kScale56, kSeparation56, kRadius56 };
// The values are row positions in kSolidParams, as those of WrappedArg are in kWrappedParams; a
// row added or moved there has to be matched here.
enum SolidArg : KtNat32 { kSolidScale56 = 6, kSolidSeparation56, kSolidRadius56 };
// Positions in kUniforms. The first four are read by the shader functions below; the two colours
// and kParams reach the real-time programs by name.
enum Uniform : KtNat32 { kCell, kHalfCell, kInner, kOuter, kBackColour, kSpotColour, kParams };

// A cell smaller than this in magnitude puts every sample at its cell's centre.
constexpr KtDouble kSmallestCell = 1e-6;

// The flags name what the program text touches: it writes Co and reads TexCoords, where the solid
// program reads P instead.
KtStatus ki_load_function_wrapped_polka_colour(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramCo | kProgramTexCoords;
  return 0;
}

KtStatus ki_load_function_solid_polka_colour(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramCo | kProgramP;
  return 0;
}

// The load functions allocate nothing and the uniforms hold plain values, so neither shader has
// anything to release.
KtStatus ki_unload_function_wrapped_polka_colour(void *) { return 0; }
KtStatus ki_unload_function_solid_polka_colour(void *) { return 0; }

// Derives everything that stays constant between samples, so that a sample needs only wrapping,
// squaring and one smooth step. It reads shared arguments alone, which lets the wrapped shader
// call it too.
KtStatus ki_uniforms_function_solid_polka_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  // Scale multiplies all four lengths, so it enlarges the pattern without changing its
  // proportions: separation 1, radius 0.4 and softness 0.1 at scale 2 give a cell of 2, a half
  // cell of 1, a radius of 0.8 and a rim 0.2 wide.
  const KtFloat c = scale * a[kSeparation].value.flt, h = 0.5f * c;
  const KtFloat r = scale * a[kRadius].value.flt, w = scale * a[kSoftness].value.flt;
  // Both limits are squared so that they compare with a squared distance and no root is taken. The
  // rim width is added before squaring: radius 0.4 and softness 0.1 give 0.16 and 0.25, and the
  // rim ends at distance 0.5, just touching the border of a cell of size 1.
  const KtFloat inner = r * r, outer = (w + r) * (w + r);
  d->uniforms[kCell].value.flt = c;
  d->uniforms[kHalfCell].value.flt = h;
  d->uniforms[kInner].value.flt = inner;
  d->uniforms[kOuter].value.flt = outer;
  d->uniforms[kBackColour].value.colour = a[kBackground].value.colour;
  d->uniforms[kSpotColour].value.colour = a[kSpot].value.colour;
  // The same four numbers packed for the programs, which read them as Params.x, y, z and w; the
  // order here and the letters there must agree.
  d->uniforms[kParams].value.hpoint = KtHPoint{c, h, inner, outer};
  return 0;
}

// The real-time path takes one repeat of the pattern at scale 1, one cell, from the
// two predefined extents.
KtStatus ki_uniforms_function_wrapped_polka_colour(void *data) {
  // Fills all the uniforms; only slots 6 and 7, which mean something else to the solid shader, are
  // left to set here.
  ki_uniforms_function_solid_polka_colour(data);
  KtShaderData *d = data_of(data);
  d->args[kMaxS].value.flt = d->args[kSeparation].value.flt;
  d->args[kMaxT].value.flt = d->args[kSeparation].value.flt;
  return 0;
}

// One coordinate's offset from the centre of its cell.
KtFloat offset(const _data *u, KtFloat coordinate) {
  // With a cell of 1 the coordinate 1.3 wraps to 0.3 and gives 0.5 - 0.3 = 0.2. The callers square
  // the result, so its sign does not matter.
  return u[kHalfCell].value.flt - wrap_cell(coordinate, u[kCell].value.flt);
}

// The step is 0 inside the dot and 1 beyond the rim, so the spot colour comes first in the blend.
// With limits 0.16 and 0.25, s = 1.3 and t = 0.5 give 0.04, pure spot; s = t = 0.05 give 0.405,
// pure background.
void paint(KtShaderGlobals *g, const KtShaderData *d, KtFloat d2) {
  const _data *u = d->uniforms, *a = d->args;
  const KtFloat e = KiSmoothStep(u[kInner].value.flt, u[kOuter].value.flt, d2);
  const KtColour &back = a[kBackground].value.colour, &spot = a[kSpot].value.colour;
  g->Co = blend(spot, back, e);
}

// A zero scale or a zero separation ends up here. The shader functions then keep a squared
// distance of 0 and never wrap by such a cell.
bool cell_vanishes(const _data *u) { return std::fabs(static_cast<KtDouble>(u[kCell].value.flt)) < kSmallestCell; }

KtStatus ki_shader_function_wrapped_polka_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtFloat d2 = 0;
  if (!cell_vanishes(d->uniforms)) {
    const KtFloat ds = offset(d->uniforms, g->s), dt = offset(d->uniforms, g->t);
    d2 = ds * ds + dt * dt;
  }
  paint(g, d, d2);
  return 0;
}

// The dots are balls, so a flat surface shows discs whose size depends on where it cuts them. With
// a cell of 1 and limits 0.16 and 0.25, the plane z = 0.2 adds 0.09 and leaves a disc of radius
// about 0.26, while z = 0 adds 0.25 and shows background alone.
KtStatus ki_shader_function_solid_polka_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtFloat d2 = 0;
  if (!cell_vanishes(d->uniforms)) {
    const KtFloat dx = offset(d->uniforms, g->P->x), dy = offset(d->uniforms, g->P->y),
                  dz = offset(d->uniforms, g->P->z);
    d2 = dx * dx + dy * dy + dz * dz;
  }
  paint(g, d, d2);
  return 0;
}

// Cg's fmod keeps the sign of the coordinate, hence the added cell for negative ones: -0.3 stays
// -0.3, becomes 0.7 and lies 0.2 from the centre. An exact negative multiple ends at 1 instead of
// 0, which gives the same squared offset.
constexpr auto cgki_shader_function_wrapped_polka_colour = sf::hex_lower(
    "float2 cell = float2(fmod(TexCoords.x, Params.x), fmod(TexCoords.y, Params.x));\n"
    "if (TexCoords.x < 0.0) cell.x += Params.x;\n"
    "if (TexCoords.y < 0.0) cell.y += Params.x;\n"
    "float2 offset = Params.yy - cell;\n"
    "float d2 = dot(offset, offset);\n"
    "float value = " KI_LT_EDGE("Params.z", "Params.w", "d2") ";\n"
    "Co = lerp(SpotColour, BackColour, value);\n");
// GLSL's mod rounds down, so -0.3 already becomes 0.7 and no correction follows.
constexpr auto openglki_shader_function_wrapped_polka_colour = sf::hex_lower(
    "vec2 cell = mod(TexCoords.xy, Params.xx);\n"
    "vec2 offset = Params.yy - cell;\n"
    "float d2 = dot(offset, offset);\n"
    "float value = " KI_LT_EDGE("Params.z", "Params.w", "d2") ";\n"
    "Co = mix(SpotColour, BackColour, value);\n");
constexpr auto cgki_shader_function_solid_polka_colour = sf::hex_lower(
    "float3 cell = float3(fmod(P.x, Params.x), fmod(P.y, Params.x), fmod(P.z, Params.x));\n"
    "if (P.x < 0.0) cell.x += Params.x;\n"
    "if (P.y < 0.0) cell.y += Params.x;\n"
    "if (P.z < 0.0) cell.z += Params.x;\n"
    "float3 offset = Params.yyy - cell;\n"
    "float d2 = dot(offset, offset);\n"
    "float value = " KI_LT_EDGE("Params.z", "Params.w", "d2") ";\n"
    "Co = lerp(SpotColour, BackColour, value);\n");
// For a negative coordinate the first line takes one cell off and the second puts it back; for
// zero or more both terms are 0. They cancel, so the result is that of mod alone, and dropping
// just one would shift negative coordinates by a cell.
constexpr auto openglki_shader_function_solid_polka_colour = sf::hex_lower(
    "vec3 cell = mod(P, Params.xxx) - Params.x * sign(clamp(-P, 0.0, 1.0));\n"
    "cell += Params.x * (vec3(1.0) - step(vec3(0.0), P));\n"
    "vec3 offset = Params.yyy - cell;\n"
    "float d2 = dot(offset, offset);\n"
    "float value = " KI_LT_EDGE("Params.z", "Params.w", "d2") ";\n"
    "Co = mix(SpotColour, BackColour, value);\n");

constexpr KtBitfield kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
// A length that carries the dimension flag. The range is fixed at zero or more; the hint is
// separate and differs by caller.
constexpr sf::Param dimension(const char *name, double def, KtNat32 uid, sf::Limits hint) {
  return sf::Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kDimension, .def = sf::num(def),
                   .version = KI_VERSION_RAVD72, .uid = uid, .range = sf::at_least(0), .hint = hint};
}
// Channels above 1 are within the range; only the hint stops at 1.
constexpr sf::Param colour_arg(const char *name, float r, float g, float b, KtNat32 uid) {
  return own(name, KI_TYPE_COLOUR, sf::rgb(r, g, b), KI_VERSION_RAVD56, uid, sf::at_least(0), sf::between(0, 1));
}

// Separation and radius appear twice, first as dimensions and later as plain floats of the older
// version. Row order follows Arg and WrappedArg; uids run independently of it and must stay
// distinct within the table.
constexpr sf::Param kWrappedParams[] = {
    standard(KI_PARAM_SCALE_ID),
    dimension("separation", 1, 51, sf::between(1, 1)),
    dimension("radius", 0.4, 52, sf::between(0, 0.6)),
    own("edge softness", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 53, sf::between(0, 1), sf::between(0, 0.2)),
    colour_arg("background colour", 1, 1, 1, 54),
    colour_arg("spot colour", 1, 0, 0, 55),
    predefined("texture map max s", KI_TYPE_FLOAT, sf::num(0), 23),
    predefined("texture map max t", KI_TYPE_FLOAT, sf::num(0), 24),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::between(0, 1)),
    own("separation", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 56, sf::between(0, 1), sf::between(1, 1)),
    own("radius", KI_TYPE_FLOAT, sf::num(0.4), KI_VERSION_RAVD56, 57, sf::between(0, 1), sf::between(0, 0.6)),
};
// Pairs each newer row with its older counterpart by slot, such as separation in slots 1 and 9.
constexpr sf::History kWrappedHistories[] = {{kScale, kScale56}, {kSeparation, kSeparation56}, {kRadius, kRadius56}};

// Uids are numbered separately from the wrapped table: 50 is the separation here but the older
// scale there.
constexpr sf::Param kSolidParams[] = {
    standard(KI_PARAM_SCALE_ID),
    dimension("separation", 1, 50, sf::between(0, 1)),
    dimension("radius", 0.4, 51, sf::between(0, 0.6)),
    own("edge softness", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 52, sf::between(0, 1)),
    colour_arg("background colour", 1, 1, 1, 53),
    colour_arg("spot colour", 1, 0, 0, 54),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 57, sf::at_least(0)),
    own("separation", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 55, sf::between(0, 1)),
    own("radius", KI_TYPE_FLOAT, sf::num(0.4), KI_VERSION_RAVD56, 56, sf::between(0, 1)),
};
constexpr sf::History kSolidHistories[] = {
    {kScale, kSolidScale56}, {kSeparation, kSolidSeparation56}, {kRadius, kSolidRadius56}};

// One list serves both shaders because one function fills it. The names must match the identifiers
// in the program texts, and the assertion below checks the count, not the order.
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_FLOAT),
                                   program_uniform("BackColour", KI_TYPE_COLOUR),
                                   program_uniform("SpotColour", KI_TYPE_COLOUR),
                                   program_uniform("Params", KI_TYPE_HPOINT)};
static_assert(std::size(kUniforms) == kParams + 1);

constexpr const char *kWrappedGlobals[] = {"Co", "s", "t"};

}  // namespace

KtStatus kss_wrapped_polka_colour(void) {
  // Preview and full rendering share one function, so both show the same pattern.
  return register_shader({.name = "wrapped polka",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kWrappedParams,
                          .histories = kWrappedHistories,
                          .uniforms = kUniforms,
                          .globals = kWrappedGlobals,
                          .flags = flags_of(kSurfaceCoordinates, 0),
                          .roles = {.preview = ki_shader_function_wrapped_polka_colour,
                                    .full = ki_shader_function_wrapped_polka_colour,
                                    .uniforms = ki_uniforms_function_wrapped_polka_colour,
                                    .load = ki_load_function_wrapped_polka_colour,
                                    .unload = ki_unload_function_wrapped_polka_colour},
                          .cg = cgki_shader_function_wrapped_polka_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_polka_colour.c_str(),
                          .capabilities = kColourCapabilities});
}

KtStatus kss_solid_polka_colour(void) {
  return register_shader({.name = "solid polka",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kSolidParams,
                          .histories = kSolidHistories,
                          .uniforms = kUniforms,
                          .globals = kSolidColourGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_solid_polka_colour,
                                    .full = ki_shader_function_solid_polka_colour,
                                    .uniforms = ki_uniforms_function_solid_polka_colour,
                                    .load = ki_load_function_solid_polka_colour,
                                    .unload = ki_unload_function_solid_polka_colour},
                          .cg = cgki_shader_function_solid_polka_colour.c_str(),
                          .glsl = openglki_shader_function_solid_polka_colour.c_str(),
                          .capabilities = kColourCapabilities});
}
