// The banded reflectances: "phong cartoon" (lit and shaded bands filtering the surface
// colour, with an optional highlight), "phong cartoon 3" (three bands, each a filter or
// a flat colour, with an optional highlight) and "3band mphong" (three flat colours).
// Every channel of the diffuse term picks its band on its own. The band edges, the
// highlight exponents and the weighted highlight colour are made by the uniforms step.

#include <algorithm>
#include <cmath>

#include "ki_reflectance.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "kishader.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {

// Splits a highlight exponent into the value used for the power and a whole number for renderers'
// globals. 10 gives 10 and 10; 9.995 gives 9.995 and 10; 10.5 gives 10.5 and 0, where 0 says that
// no whole number is near enough.
void highlight_exponents(KtFloat exponent, KtFloat *effective, KtInt32 *integral) {
  KtFloat x = exponent;
  KtInt32 n = 1;
  // An exponent of 1 or less, or one that is not a number, fails this test and ends as 1 with
  // whole part 1.
  if (x > 1) {
    n = KtInt32(x);
  } else {
    x = 1;
  }
  // f is the part behind the decimal point. Closer than 0.01 to the number below or above counts
  // as whole, which absorbs small rounding errors in the parameter.
  const KtDouble f = KtDouble(x) - KtDouble(n);
  *effective = x;
  *integral = f < 0.01 ? n : 1.0 - f < 0.01 ? n + 1 : 0;
}

namespace {

using namespace ki::shframe;
using rows::own;
using rows::predefined;
using rows::uniform;

// This overload returns a reference so that the shade loops can assign to or multiply a single
// channel in place. Any index other than 0 and 1 selects blue.
KtFloat &channel(KtColour &c, int i) { return i == 0 ? c.r : i == 1 ? c.g : c.b; }
KtFloat channel(const KtColour &c, int i) { return i == 0 ? c.r : i == 1 ? c.g : c.b; }

// Five-way banding of a level d: flat `low` up to e1, a blend to `mid` below e2, flat
// `mid` up to e3, a blend to `high` below e4, then flat `high`.
KtFloat band(KtFloat d, KtFloat e1, KtFloat e2, KtFloat e3, KtFloat e4, KtFloat low, KtFloat mid, KtFloat high) {
  // The tests rely on rising edges. With e1 equal to e2, or e3 equal to e4, the blend between them
  // is empty and the band changes in a hard step, without KiSmoothStep seeing an empty interval.
  // If e2 lies above e3, the first blend runs on to e2 and the level then enters the second blend
  // partway.
  if (d <= e1) return low;
  if (d < e2) {
    const KtFloat t = KiSmoothStep(e1, e2, d);
    return (1 - t) * low + t * mid;
  }
  if (d <= e3) return mid;
  if (d < e4) {
    const KtFloat t = KiSmoothStep(e3, e4, d);
    return (1 - t) * mid + t * high;
  }
  return high;
}

// Adds to Co, so it has to run after the bands have been written. The whole exponent goes into
// phong_power before KiPhongTerm is called, while the term itself receives the full, possibly
// fractional, exponent.
void add_highlight(KtShaderGlobals *g, KtFloat power, KtInt32 integral, const KtColour &weight) {
  g->phong_power = KtFloat(integral);
  KtColour p{0, 0, 0};
  KiPhongTerm(&p, power);
  g->Co = KtColour{g->Co.r + weight.r * p.r, g->Co.g + weight.g * p.g, g->Co.b + weight.b * p.b};
}

// The sum starts from black, so the result holds nothing but what KiDiffuseTerm delivers.
KtColour diffuse() {
  KtColour d{0, 0, 0};
  KiDiffuseTerm(&d);
  return d;
}

constexpr KtNat32 kReflectanceCapability[] = {1};

/* ---- "3band mphong" --------------------------------------------------------------------------------- */

enum : KtNat32 { kB1Colour = 0, kB2Max, kB2Smooth, kB2Colour, kB3Max, kB3Smooth, kB3Colour, kThreeBandArgs };
// The order must match kThreeBandUniformDefs, since the uniforms are reached by position: seven
// floats first, then the three colours.
enum : KtNat32 { kL1 = 0, kU1, kL2, kU2, kW1, kW3, kW2, kC3, kC2, kC1, kThreeBandUniforms };

KtStatus three_band_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kThreeBandArgs || d->uniform_count < kThreeBandUniforms) return 0;
  const auto arg = [d](KtNat32 i) { return d->args[i].value.flt; };
  KtDataValue *u[kThreeBandUniforms];
  for (KtNat32 i = 0; i < kThreeBandUniforms; ++i) u[i] = &d->uniforms[i].value;
  // "band2 max" is a width on top of band 3, not a level of its own. The defaults 0.15 and 0.15
  // put the two band limits at 0.15 and 0.30.
  const KtFloat b3 = arg(kB3Max), b2 = arg(kB3Max) + arg(kB2Max);
  // Each blend is centred on its limit, half the smooth width to either side: the defaults give
  // 0.125 to 0.175 and 0.275 to 0.325. The lowest edge is held at 0, so a wide blend near black
  // loses its lower part and is no longer centred.
  u[kL1]->flt = std::max(0.0f, b3 - 0.5f * arg(kB3Smooth));
  u[kU1]->flt = b3 + 0.5f * arg(kB3Smooth);
  u[kL2]->flt = b2 - 0.5f * arg(kB2Smooth);
  u[kU2]->flt = std::min(1.0f, b2 + 0.5f * arg(kB2Smooth));
  // A blend lowered to end at 1 may not start above its end: levels above 1 are the
  // brightest band.
  u[kL2]->flt = std::min(u[kL2]->flt, u[kU2]->flt);
  // three_band_shade multiplies the band colours by these weights; at 1 the colours come through
  // as given.
  u[kW1]->flt = u[kW3]->flt = u[kW2]->flt = 1.0f;
  u[kC3]->colour = d->args[kB3Colour].value.colour;
  u[kC2]->colour = d->args[kB2Colour].value.colour;
  u[kC1]->colour = d->args[kB1Colour].value.colour;
  return 0;
}

KtStatus three_band_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  // Only the uniforms are checked because nothing is read from the arguments here; the uniforms
  // step has already copied the colours.
  if (!g || !d || d->uniform_count < kThreeBandUniforms) return 0;
  const auto u = [d](KtNat32 i) -> const KtDataValue & { return d->uniforms[i].value; };
  const KtColour D = diffuse();
  for (int c = 0; c < 3; ++c) {
    // Co is assigned, not multiplied, so the surface colour is replaced. Band 3 is the darkest and
    // band 1 the brightest. With the default edges, a diffuse term of (0.8, 0.1, 0.1) takes its
    // red from band 1 and its green and blue from band 3.
    channel(g->Co, c) = band(channel(D, c), u(kL1).flt, u(kU1).flt, u(kL2).flt, u(kU2).flt,
                             channel(u(kC3).colour, c) * u(kW3).flt, channel(u(kC2).colour, c) * u(kW2).flt,
                             channel(u(kC1).colour, c) * u(kW1).flt);
  }
  return 0;
}

// The shader's own parameters come first and in the order of the argument enum, which indexes
// them. The predefined ones follow behind, so they do not shift those indices.
const Param kThreeBandParams[] = {
    own("band1 colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 49), own("band2 max", KI_TYPE_FLOAT, num(0.15), 50),
    own("band2 smooth", KI_TYPE_FLOAT, num(0.05), 51),     own("band2 colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 52),
    own("band3 max", KI_TYPE_FLOAT, num(0.15), 53),        own("band3 smooth", KI_TYPE_FLOAT, num(0.05), 54),
    own("band3 colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 55), predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
};
const Param kThreeBandUniformDefs[] = {
    uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_FLOAT),  uniform(KI_TYPE_COLOUR),
    uniform(KI_TYPE_COLOUR), uniform(KI_TYPE_COLOUR),
};
constexpr const char *kCoOnly[] = {"Co"};

/* ---- "phong cartoon" -------------------------------------------------------------------------------- */

enum : KtNat32 {
  kCAmbient = 0, kCLightIntensity, kCLightFilter, kCShadeFactor, kCShadeArea, kCShadeSmooth, kCShadeFilter,
  kCHighlight, kCHighlightColour, kCExponent, kCartoonArgs
};
// These positions are tied to kCartoonUniformDefs, where the whole exponent is the one integer
// among the floats.
enum : KtNat32 { kCLow = 0, kCHigh, kCPower, kCIntegral, kCHighlightWeight, kCartoonUniforms };

KtColour scaled(KtColour c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

KtStatus cartoon_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kCartoonArgs || d->uniform_count < kCartoonUniforms) return 0;
  // Here the blend starts at the shade area and extends upwards, unlike the centred blends of
  // "3band mphong". The defaults give 0.15 to 0.20.
  const KtFloat area = d->args[kCShadeArea].value.flt;
  d->uniforms[kCLow].value.flt = area;
  d->uniforms[kCHigh].value.flt = area + d->args[kCShadeSmooth].value.flt;
  highlight_exponents(d->args[kCExponent].value.flt, &d->uniforms[kCPower].value.flt,
                      &d->uniforms[kCIntegral].value.int32);
  // The intensity is multiplied into the colour once here, so add_highlight needs only the weight.
  d->uniforms[kCHighlightWeight].value.colour =
      scaled(d->args[kCHighlightColour].value.colour, d->args[kCHighlight].value.flt);
  return 0;
}

KtStatus cartoon_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kCartoonArgs || d->uniform_count < kCartoonUniforms) return 0;
  const auto a = [d](KtNat32 i) -> const KtDataValue & { return d->args[i].value; };
  const KtFloat intensity = a(kCLightIntensity).flt, shade = a(kCShadeFactor).flt;
  const KtColour &lit = a(kCLightFilter).colour, &dark = a(kCShadeFilter).colour;
  // A shade area of 0 or less switches the shaded band off: the diffuse term is not evaluated at
  // all, and the surface gets the lit filter everywhere, whatever the light.
  if (a(kCShadeArea).flt > 0) {
    const KtFloat low = d->uniforms[kCLow].value.flt, high = d->uniforms[kCHigh].value.flt;
    const KtColour D = diffuse();
    for (int c = 0; c < 3; ++c) {
      const KtFloat t = KiSmoothStep(low, high, channel(D, c));
      // Multiplies the incoming Co, which must therefore still hold the surface colour. With the
      // defaults, a diffuse level of 0.175 is halfway through the blend, so t = 0.5 and the factor
      // is 0.5 x 0.75 + 0.5 x 0.5 = 0.625.
      channel(g->Co, c) *= t * channel(lit, c) * intensity + (1 - t) * shade * channel(dark, c);
    }
  } else {
    for (int c = 0; c < 3; ++c) channel(g->Co, c) *= intensity * channel(lit, c);
  }
  // At intensity 0 the Phong term is skipped altogether, and phong_power keeps the value it had.
  if (a(kCHighlight).flt != 0)
    add_highlight(g, d->uniforms[kCPower].value.flt, d->uniforms[kCIntegral].value.int32,
                  d->uniforms[kCHighlightWeight].value.colour);
  return 0;
}

const Param kCartoonParams[] = {
    own("ambient factor", KI_TYPE_FLOAT, num(1.0), 49),
    own("light intensity", KI_TYPE_FLOAT, num(0.75), 50),
    own("light filter", KI_TYPE_COLOUR, rgb(1, 1, 1), 51),
    own("shade factor", KI_TYPE_FLOAT, num(0.5), 52),
    own("shade area", KI_TYPE_FLOAT, num(0.15), 53),
    own("shade smooth", KI_TYPE_FLOAT, num(0.05), 54),
    own("shade filter", KI_TYPE_COLOUR, rgb(1, 1, 1), 55),
    own("highlight intensity", KI_TYPE_FLOAT, num(0.5), 56),
    own("highlight colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 57),
    own("exponent", KI_TYPE_FLOAT, num(10.0), 58),
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
};
const Param kCartoonUniformDefs[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
                                     uniform(KI_TYPE_INT32), uniform(KI_TYPE_COLOUR)};
// Shared by both cartoon shaders, which write phong_power through add_highlight as well as Co.
constexpr const char *kCartoonGlobals[] = {"Co", "phong_power"};

/* ---- "phong cartoon 3" ------------------------------------------------------------------------------ */

enum : KtNat32 {
  k3Ambient = 0, k3LightIntensity, k3LightFilter, k3LightOn, k3LightShadeFactor, k3LightShadeArea,
  k3LightShadeSmooth, k3LightShadeFilter, k3LightShadeOn, k3DarkFactor, k3DarkArea, k3DarkSmooth, k3DarkFilter,
  k3DarkOn, k3Highlight, k3HighlightColour, k3Exponent, kCartoon3Args
};
// The order must agree with kCartoon3UniformDefs, as both steps reach the uniforms by position and
// read the member that fits the type declared there.
enum : KtNat32 {
  k3Power = 0, k3Integral, k3HighlightWeight, k3E1, k3E2, k3E3, k3E4, k3Intensity, k3DarkK, k3LightShadeK,
  k3DarkC, k3LightShadeC, k3LightC, k3FlatLit, k3FlatLightShade, k3FlatDark, kCartoon3Uniforms
};

KtStatus cartoon3_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kCartoon3Args || d->uniform_count < kCartoon3Uniforms) return 0;
  const auto a = [d](KtNat32 i) -> const KtDataValue & { return d->args[i].value; };
  const auto u = [d](KtNat32 i) -> KtDataValue & { return d->uniforms[i].value; };
  highlight_exponents(a(k3Exponent).flt, &u(k3Power).flt, &u(k3Integral).int32);
  u(k3HighlightWeight).colour = scaled(a(k3HighlightColour).colour, a(k3Highlight).flt);
  // The areas are widths stacked from black upwards: 0.15 and 0.15 put the limits at 0.15 and
  // 0.30. With both smooth widths at 0.05 the edges become 0.15, 0.20, 0.30 and 0.35. A dark
  // smooth width larger than the light shade area would push the second edge past the third, and
  // the two blends would overlap.
  const KtFloat dark = a(k3DarkArea).flt, light = dark + a(k3LightShadeArea).flt;
  u(k3E1).flt = dark;
  u(k3E2).flt = dark + a(k3DarkSmooth).flt;
  u(k3E3).flt = light;
  u(k3E4).flt = light + a(k3LightShadeSmooth).flt;
  u(k3Intensity).flt = a(k3LightIntensity).flt;
  u(k3DarkK).flt = a(k3DarkFactor).flt;
  u(k3LightShadeK).flt = a(k3LightShadeFactor).flt;
  u(k3DarkC).colour = a(k3DarkFilter).colour;
  u(k3LightShadeC).colour = a(k3LightShadeFilter).colour;
  u(k3LightC).colour = a(k3LightFilter).colour;
  // A band filters the surface colour while its switch is on (any non-zero value).
  u(k3FlatLit).boolean = a(k3LightOn).boolean == 0;
  // The stored flags are the switches turned round: true means a flat colour, which is how
  // cartoon3_shade tests them.
  u(k3FlatLightShade).boolean = a(k3LightShadeOn).boolean == 0;
  u(k3FlatDark).boolean = a(k3DarkOn).boolean == 0;
  return 0;
}

KtStatus cartoon3_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !d || d->arg_count < kCartoon3Args || d->uniform_count < kCartoon3Uniforms) return 0;
  const auto u = [d](KtNat32 i) -> const KtDataValue & { return d->uniforms[i].value; };
  const KtColour D = diffuse();
  for (int c = 0; c < 3; ++c) {
    // The surface channel is saved first because all three band values may need it and the end of
    // the loop overwrites it.
    const KtFloat C = channel(g->Co, c);
    // A flat band puts 1 in place of the surface colour. With a white filter, the dark factor 0.25
    // and a surface value of 0.8, the band is 0.2 when it filters and 0.25 when it is flat.
    const KtFloat v1 = channel(u(k3DarkC).colour, c) * u(k3DarkK).flt * (u(k3FlatDark).boolean ? 1 : C);
    const KtFloat v2 =
        channel(u(k3LightShadeC).colour, c) * u(k3LightShadeK).flt * (u(k3FlatLightShade).boolean ? 1 : C);
    const KtFloat v3 = channel(u(k3LightC).colour, c) * u(k3Intensity).flt * (u(k3FlatLit).boolean ? 1 : C);
    // The values go in from dark to bright, matching the rising edges; the level is this channel's
    // own diffuse value.
    channel(g->Co, c) = band(channel(D, c), u(k3E1).flt, u(k3E2).flt, u(k3E3).flt, u(k3E4).flt, v1, v2, v3);
  }
  // Added after the loop, so the highlight lies on top of the finished bands and is not itself
  // banded.
  if (d->args[k3Highlight].value.flt != 0)
    add_highlight(g, u(k3Power).flt, u(k3Integral).int32, u(k3HighlightWeight).colour);
  return 0;
}

const Param kCartoon3Params[] = {
    own("ambient factor", KI_TYPE_FLOAT, num(1.0), 49),
    own("light intensity", KI_TYPE_FLOAT, num(0.75), 50),
    own("light filter", KI_TYPE_COLOUR, rgb(1, 1, 1), 51),
    own("light filter on", KI_TYPE_BOOLEAN, num(1), 52),
    own("light shade factor", KI_TYPE_FLOAT, num(0.5), 53),
    own("light shade area", KI_TYPE_FLOAT, num(0.15), 54),
    own("light shade smooth", KI_TYPE_FLOAT, num(0.05), 55),
    own("light shade filter", KI_TYPE_COLOUR, rgb(1, 1, 1), 56),
    own("light shade filter on", KI_TYPE_BOOLEAN, num(1), 57),
    own("dark shade factor", KI_TYPE_FLOAT, num(0.25), 58),
    own("dark shade area", KI_TYPE_FLOAT, num(0.15), 59),
    own("dark shade smooth", KI_TYPE_FLOAT, num(0.05), 60),
    own("dark shade filter", KI_TYPE_COLOUR, rgb(1, 1, 1), 61),
    own("dark shade filter on", KI_TYPE_BOOLEAN, num(1), 62),
    own("highlight intensity", KI_TYPE_FLOAT, num(0.5), 63),
    own("highlight colour", KI_TYPE_COLOUR, rgb(1, 1, 1), 64),
    own("exponent", KI_TYPE_FLOAT, num(10.0), 65),
    predefined("reflectance kd", 5),
    predefined("reflectance kt", 6),
};
const Param kCartoon3UniformDefs[] = {
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_INT32),   uniform(KI_TYPE_COLOUR),  uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_FLOAT),   uniform(KI_TYPE_COLOUR),  uniform(KI_TYPE_COLOUR),
    uniform(KI_TYPE_COLOUR),  uniform(KI_TYPE_BOOLEAN), uniform(KI_TYPE_BOOLEAN), uniform(KI_TYPE_BOOLEAN),
};

// Builds the description shared by the three reflectances, which differ only in their tables and
// two functions. The spans merely refer to the tables, so what is passed in must outlive the
// description; the tables here are static.
Shader banded(const char *name, std::span<const Param> params, std::span<const Param> uniforms,
              std::span<const char *const> globals, KtShaderExecuteFunc shade, KtShaderDataMethod make_uniforms) {
  return {.name = name,
          .class_id = KI_SHADER_CLASS_REFLECTANCE,
          .version = KI_VERSION_RAVD56,
          .params = params,
          .uniforms = uniforms,
          .globals = globals,
          .flags = flags_with(0, 0),
          .roles = {.preview = shade, .full = shade, .uniforms = make_uniforms},
          .capabilities = kReflectanceCapability};
}

}  // namespace

// This shader has no highlight and so lists Co as its only global.
KtStatus register_three_band() {
  return register_shader(banded("3band mphong", kThreeBandParams, kThreeBandUniformDefs, kCoOnly, three_band_shade,
                                three_band_uniforms));
}
KtStatus register_phong_cartoon() {
  return register_shader(banded("phong cartoon", kCartoonParams, kCartoonUniformDefs, kCartoonGlobals,
                                cartoon_shade, cartoon_uniforms));
}
KtStatus register_phong_cartoon_3() {
  return register_shader(banded("phong cartoon 3", kCartoon3Params, kCartoon3UniformDefs, kCartoonGlobals,
                                cartoon3_shade, cartoon3_uniforms));
}

}  // namespace kinpr
