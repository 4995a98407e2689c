// "lit appearance": the reflectance of light-emitting surfaces. The usual ambient,
// diffuse, specular and mirror terms, plus an emitted colour worked out once per
// argument change from a light intensity given as an empirical factor or in
// photometric units (lux, kilolux, lumen, kilolumen, footcandle).

#include <cmath>

#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shader_frame.hpp"
#include "kiphoto.h"
#include "kishader.h"
#include "shaders/sd_internal.hpp"

namespace sd {
namespace {

using namespace ki::shframe;

constexpr KtNat32 kVersion = 0x07070300u;
// Positions in the instance's arguments, which kParams below must list in the same order. The uids
// in that table are separate numbers and play no part in the indexing.
enum : KtNat32 {
  kAmbient = 0, kDiffuse, kSpecular, kMirror, kRoughness, kIntensity, kUnits, kColour, kArea, kReflectanceKd,
  kReflectanceKt
};
// Uniform slots, in the order of kUniforms. The shading reads the first two; the other three carry
// the same results in the form the real-time programs take.
enum : KtNat32 { kEmitted = 0, kExponent, kParams0, kParams1, kSpecExp };
// Stored values of "light intensity units". They have gaps, so they can't serve as indices into
// the list of names.
enum : KtNat32 { kEmpirical = 0, kLumen = 3, kKilolumen = 4, kLux = 5, kKilolux = 6, kFootcandle = 8 };

// Reads an argument as a float without checking the position or the stored type; the caller must
// know that both fit.
KtFloat arg(const KtShaderData *d, KtNat32 at) { return d->args[at].value.flt; }
KtColour scaled(const KtColour &c, double s) {
  return KtColour{static_cast<KtFloat>(c.r * s), static_cast<KtFloat>(c.g * s), static_cast<KtFloat>(c.b * s)};
}

// The emitted colour of an intensity in its units and a light colour; black for what
// no light can give (lumens without an area, a colour component of 0 or above 1 in
// photometric units, an intensity that is not positive).
KtColour emitted(double I, KtNat32 units, const KtColour &C, double A) {
  // The comparisons are negated so that a NaN ends up black as well. They come before the units
  // are looked at, so a light colour of (1, 0, 0) gives black with the empirical factor too.
  const KtColour black{0, 0, 0};
  if (!(I > 0) || !(C.r > 0) || !(C.g > 0) || !(C.b > 0)) return black;
  // L is the intensity brought to lux. 2 kilolumens over an area of 4 give 1000 * 2 / 4 = 500, and
  // 10 footcandles give 107.6391. The negative start value marks an intensity that can't be
  // converted.
  double L = -1;
  switch (units) {
    case kLumen: L = A > 0 ? I / A : -1; break;
    case kKilolumen: L = A > 0 ? 1000 * I / A : -1; break;
    case kLux: L = I; break;
    case kKilolux: L = 1000 * I; break;
    case kFootcandle: L = 10.76391 * I; break;
    // Empirical, and a unit value not listed above, leaves L at 0, which further down selects
    // plain scaling of the colour by the intensity.
    default: L = 0; break;
  }
  if (!(L >= 0)) return black;
  if (L == 0) return scaled(C, I);
  KtColour out{};
  // A failed conversion gives black rather than whatever it may have left in `out`.
  return KiPhotoConvertToRadio(L, &C, &out) == 0 ? out : black;
}

}  // namespace

// Derives the uniforms from the arguments, so that the shading needs no unit conversion per
// sample. It needs all eleven arguments and five uniforms and otherwise leaves the instance
// untouched.
KtStatus lit_appearance_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count <= kReflectanceKt || d->uniform_count <= kSpecExp) return 0;
  // This argument is an output: it mirrors the diffuse factor, and a value set there by hand is
  // overwritten.
  d->args[kReflectanceKd].value.flt = arg(d, kDiffuse);
  const KtFloat roughness = arg(d, kRoughness);
  // The exponent is the reciprocal of the roughness: the default 0.0625 gives 16. Below 0.0001 it
  // stays at 10000, the reciprocal at that limit, which avoids a division by zero.
  d->uniforms[kExponent].value.flt = std::fabs(roughness) < 0.0001f ? 10000.0f : 1.0f / roughness;
  // Set and cleared explicitly, because the specular factor may return to 0 between two runs on
  // the same instance.
  if (arg(d, kSpecular) > 0) d->flags[8] |= 1u;
  else d->flags[8] &= ~1u;
  const KtColour E = emitted(arg(d, kIntensity), d->args[kUnits].value.nat32, d->args[kColour].value.colour,
                             arg(d, kArea));
  d->uniforms[kEmitted].value.colour = E;
  // The component order is fixed by the program text, which reads x as ambient, y as diffuse and w
  // as mirror, with z scaling the specular term.
  d->uniforms[kParams0].value.hpoint = KtHPoint{arg(d, kAmbient), arg(d, kDiffuse), arg(d, kSpecular), arg(d, kMirror)};
  d->uniforms[kSpecExp].value.flt = d->uniforms[kExponent].value.flt;
  d->uniforms[kParams1].value.colour = E;
  return 0;
}

namespace {

// Adds up the terms for one sample, relying on the uniforms worked out beforehand. A term whose
// factor is not positive is skipped together with its lighting call.
KtStatus lit_appearance_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  // Co is both input and output: the surface colour has to be saved before the result replaces it.
  const KtColour S = g->Co;
  const KtFloat ka = arg(d, kAmbient), kd = arg(d, kDiffuse), ks = arg(d, kSpecular), km = arg(d, kMirror);
  KtColour c{0, 0, 0};
  if (ka > 0) {
    KtColour a{};
    KiAmbientTerm(&a);
    c = scaled(a, ka);
  }
  if (kd > 0) {
    KtColour l{};
    KiDiffuseTerm(&l);
    c = KtColour{c.r + kd * l.r, c.g + kd * l.g, c.b + kd * l.b};
  }
  // The surface colour tints what has been summed so far, ambient and diffuse. Specular and mirror
  // are added afterwards and keep their own colour, so the order of these steps matters.
  c = KtColour{c.r * S.r, c.g * S.g, c.b * S.b};
  if (ks > 0) {
    KtColour s{};
    KiSpecularTerm(&s, d->uniforms[kExponent].value.flt);
    c = KtColour{c.r + ks * s.r, c.g + ks * s.g, c.b + ks * s.b};
  }
  if (km > 0 && g->N && g->Pw) {
    const KtVector &I = g->unitI, &N = *g->N;
    // Reflects the incoming direction: R = I - 2(I.N)N, which needs a normal of unit length. For I
    // = (0, 0, -1) and N = (0, 0, 1), k is -2 and R is (0, 0, 1).
    const KtFloat k = 2 * (I.x * N.x + I.y * N.y + I.z * N.z);
    const KtVector R{I.x - k * N.x, I.y - k * N.y, I.z - k * N.z};
    KtColour m{};
    KiRayTraceReflected(&m, g->Pw, &R, km);
    c = KtColour{c.r + km * m.r, c.g + km * m.g, c.b + km * m.b};
  }
  const KtColour E = d->uniforms[kEmitted].value.colour;
  g->Co = KtColour{c.r + S.r * E.r, c.g + S.g * E.g, c.b + S.b * E.b};
  return 0;
}

KtStatus lit_appearance_load(void *data) {
  static_cast<KtShaderData *>(data)->flags[7] = 0x010F8022u;
  return 0;
}
KtStatus nothing(void *) { return 0; }

// The second argument lands in own_uid, while the uid field takes the standard parameter's
// identifier.
constexpr Param copy_of(KtNat32 standard_uid, KtNat32 uid, double def) {
  return {.source = Source::standard, .def = num(def), .version = kVersion, .uid = standard_uid, .own_uid = uid};
}
// Paired by position with kUnitNames: the third value, 6, belongs to "Kilolux". Insert or reorder
// in both lists together.
constexpr KtNat32 kUnitValues[] = {kEmpirical, kLux, kKilolux, kLumen, kKilolumen, kFootcandle};
constexpr const char *kUnitNames[] = {"Empirical", "Lux", "Kilolux", "Lumen", "Kilolumen", "Footcandle"};
constexpr Param light_colour() {
  Param p{.name = "light colour", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL, .def = rgb(1, 1, 1),
          .version = kVersion, .uid = 56, .range = at_least(0)};
  p.hint = between(0, 1);
  return p;
}
// The order must follow the argument enumeration above, since the code reads by position.
const Param kParams[] = {
    copy_of(KI_PARAM_AMBIENT_FACTOR_ID, 49, 0.1),
    copy_of(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.1),
    copy_of(KI_PARAM_SPECULAR_FACTOR_ID, 51, 0.8),
    copy_of(KI_PARAM_MIRROR_FACTOR_ID, 52, 0.8),
    copy_of(KI_PARAM_ROUGHNESS_ID, 53, 0.0625),
    {.name = "light intensity", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(1.0),
     .version = kVersion, .uid = 54, .range = at_least(0)},
    {.name = "light intensity units", .type = KI_TYPE_ENUM, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0),
     .version = kVersion, .uid = 55, .choices = kUnitValues, .value_names = kUnitNames},
    light_colour(),
    {.name = "surface area", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0), .version = kVersion,
     .uid = 57, .range = at_least(0)},
    {.name = "reflectance kd", .type = KI_TYPE_FLOAT, .flags = 0x5u, .def = num(0), .version = kVersion, .uid = 5},
    {.name = "reflectance kt", .type = KI_TYPE_FLOAT, .flags = 0x5u, .def = num(0), .version = kVersion, .uid = 6},
};
constexpr Param uniform(const char *name, KtType type, KtBitfield flags, KtNat32 extended = 0) {
  return {.source = Source::uniform, .name = name, .type = type, .flags = flags, .extended = extended};
}
// Params0 and Params1 appear by name in the program texts below, so a new name has to be carried
// into both.
const Param kUniforms[] = {
    uniform("Unnamed", KI_TYPE_COLOUR, KI_PARAM_TYPE_UNIFORM), uniform("Unnamed", KI_TYPE_FLOAT, KI_PARAM_TYPE_UNIFORM),
    uniform("Params0", KI_TYPE_HPOINT, 0x700u), uniform("Params1", KI_TYPE_COLOUR, 0x700u),
    uniform("SpecExp", KI_TYPE_FLOAT, 0x1700u, 5),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "N", "unitI"};
// The real-time programs: one arithmetic in each language's types. Unlike the shading
// above, the emission is added without the surface colour and the mirror term comes
// from the environment map.
constexpr auto kCgProgram = hex(
    "float3 colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular + Params1;\n"
    "Co = colour + Params0.w * GlobalEnvMapSample(reflect(UnitI, N));\n");
// A change to the formula has to be made here and in the Cg text alike.
constexpr auto kGlslProgram = hex(
    "vec3 colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular + Params1;\n"
    "Co = colour + Params0.w * GlobalEnvMapSample(reflect(UnitI, N));\n");
constexpr KtNat32 kCapabilities[] = {1};

}  // namespace
}  // namespace sd

void kss_lit_appearance_reflectance(void) {
  using namespace sd;
  // Preview and full rendering share one shading function. The tables and program strings have
  // static storage, so the pointers handed over stay valid after this returns.
  register_shader({.name = "lit appearance",
                   .class_id = KI_SHADER_CLASS_REFLECTANCE,
                   .version = kVersion,
                   .params = kParams,
                   .uniforms = kUniforms,
                   .globals = kGlobals,
                   .raytrace = true,
                   .flags = {3, 0, 4, 0x23, 0, 1, 0, 0, 0},
                   .roles = {.preview = lit_appearance_shade,
                             .full = lit_appearance_shade,
                             .uniforms = lit_appearance_uniforms,
                             .load = lit_appearance_load,
                             .unload = nothing},
                   .cg = kCgProgram.c_str(),
                   .glsl = kGlslProgram.c_str(),
                   .capabilities = kCapabilities});
}
