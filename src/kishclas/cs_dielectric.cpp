// The "dielectric" reflectance: a transparent body with a real refractive index. The
// highlight is weighted by the dielectric Fresnel reflectance, the refracted ray by
// the transmitted share and the surface colour, the reflected ray by the reflected
// share; seen from inside a solid, ambient and diffuse light on the surface colour are
// added and the highlight takes the surface colour.

#include <algorithm>

#include "cs_internal.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "cs_reflectance.hpp"
#include "ki_shading_util.h"
#include "ki_shclas.hpp"
#include "kishader.h"

namespace {

using namespace cs::refl;

// Slot numbers into d->args, in the order of kParams below: kRefraction is 6 because "refraction"
// is the seventh entry there. The last two are hidden slots that the uniforms function fills.
enum : KtNat32 { kKa = 0, kKd, kKs, kKt, kKm, kRoughness, kRefraction, kReflectanceKd, kReflectanceKt };
// Slot numbers into d->uniforms, in the order of kUniforms. The exponent is stored twice, in
// kUExponent for the C++ functions and in kUSpecExp for the real-time program.
enum : KtNat32 { kUExponent = 0, kUIndex, kUParams0, kUParams1, kUSpecExp };

// The index a dielectric falls back on when its refraction is below 1.
constexpr KtFloat kCrownIndex = 1.59144f;
// The scatter function needs all of these bits in a request, so a request for reflection alone is
// turned down.
constexpr KtNat32 kRequestAll = KI_SCATTER_REFLECT | KI_SCATTER_TRANSMIT | 0x8u;

KtColour times(const KtColour &a, const KtColour &b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; }

// Inside a solid the normals face the viewer for the length of one shading call.
struct ReversedNormals {
  // Constructor and destructor make the same call, so they must stay paired. Copying is deleted
  // because the copy's destructor would make an extra call.
  ReversedNormals() { KiReverseNormals(); }
  ~ReversedNormals() { KiReverseNormals(); }
  ReversedNormals(const ReversedNormals &) = delete;
  ReversedNormals &operator=(const ReversedNormals &) = delete;
};

// Sums the result in co and writes g->Co only at the end, because the surface colour is first read
// from there. Exponent and index come from the uniforms, so the uniforms function has to run
// before this one.
KtStatus ki_shader_function_dielectric_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat ka = arg(d, kKa), kd = arg(d, kKd), ks = arg(d, kKs), kt = arg(d, kKt), km = arg(d, kKm);
  const KtFloat e = d->uniforms[kUExponent].value.flt, index = d->uniforms[kUIndex].value.flt;
  // The clamp works on the normals as they arrive. The object declared next keeps them reversed
  // until the function returns, so the term and ray calls below all run in that state.
  KiClampNormal(&normal_of(g), &g->unitI, &g->Ng);
  const ReversedNormals reversed;
  const bool inside = g->inside_solid != 0;
  const KtColour c = g->Co;
  KtColour co{0, 0, 0};
  // From outside, the ambient and diffuse factors have no effect and co stays black until the
  // highlight is added.
  if (inside) {
    if (ka > 0) {
      KtColour a{};
      KiAmbientTerm(&a);
      co = KtColour{ka * a.r, ka * a.g, ka * a.b};
    }
    if (kd > 0) {
      KtColour l{};
      KiDiffuseTerm(&l);
      co = KtColour{co.r + kd * l.r, co.g + kd * l.g, co.b + kd * l.b};
    }
    co = times(co, c);
  }
  KtColour s{0, 0, 0};
  KiSpecularSolidFresnelTerm(&s, index, e);
  s = KtColour{ks * s.r, ks * s.g, ks * s.b};
  if (inside) s = times(s, c);
  co = KtColour{co.r + s.r, co.g + s.g, co.b + s.b};
  KtFloat f = 0;
  KtVector r{}, t{};
  KtFloat m = km;  // total internal reflection: the whole mirror share
  // When this returns false there is no refracted ray: m keeps the full km, and r is still used
  // below as the mirror direction.
  if (KiFresnelSolidReflect(&f, &r, &t, index)) {
    // With c.r = 0.5, f = 0.04 and kt = 0.9, w.r is 0.5 * 0.96 * 0.9 = 0.432.
    const KtColour w{c.r * (1 - f) * kt, c.g * (1 - f) * kt, c.b * (1 - f) * kt};
    KtColour seen{0, 0, 0};
    // The ray takes a single weight, the largest channel of w, while the colour that comes back is
    // scaled per channel. If g->Pw is not set, seen stays black and adds nothing.
    if (g->Pw) KiRayTraceRefracted(&seen, g->Pw, &t, std::max({w.r, w.g, w.b}));
    co = KtColour{co.r + w.r * seen.r, co.g + w.g * seen.g, co.b + w.b * seen.b};
    // Inside, the mirror ray is dropped as long as a refracted ray exists. From outside, km = 0.9
    // and f = 0.04 give m = 0.036.
    m = inside ? 0 : km * f;
  }
  if (m > 0 && g->Pw) {
    KtColour seen{0, 0, 0};
    KiRayTraceReflected(&seen, g->Pw, &r, m);
    co = KtColour{co.r + m * seen.r, co.g + m * seen.g, co.b + m * seen.b};
  }
  g->Co = co;
  return 0;
}

// Derives what the other functions read. Shader, scatter and integral share one exponent slot, so
// the highlight and its sampling keep the same shape.
KtStatus ki_uniforms_function_dielectric_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kKs), kt = arg(d, kKt);
  d->args[kReflectanceKt].value.flt = kt;
  d->args[kReflectanceKd].value.flt = arg(d, kKd);
  const KtFloat e = cs::specular_exponent(arg(d, kRoughness));
  KtFloat c = arg(d, kRefraction);
  // An index of exactly 1 is kept, while 0.5 becomes kCrownIndex. This must precede the division
  // below.
  if (c < 1) c = kCrownIndex;
  d->uniforms[kUExponent].value.flt = e;
  d->uniforms[kUIndex].value.flt = c;
  // The program picks these by component, so their order must match its text. In Params1, x is the
  // transmission factor and y the inverse index, about 0.628 for the default.
  d->uniforms[kUParams0].value.hpoint = KtHPoint{arg(d, kKa), arg(d, kKd), ks, arg(d, kKm)};
  KtHPoint &p1 = d->uniforms[kUParams1].value.hpoint;
  p1.x = kt;
  p1.y = 1.0f / c;
  d->uniforms[kUSpecExp].value.flt = e;
  set_glossy_lobe(d, ks > 0);
  return 0;
}

// The real-time program's variables, Alpha among them.
KtStatus ki_load_function_dielectric_reflectance(void *data) {
  data_of(data)->flags[7] = 0x10F0062u;
  return 0;
}
KtStatus ki_unload_function_dielectric_reflectance(void *) { return 0; }

// A request that lacks a needed bit gets event 0 and status 0, with out and weight untouched, so a
// caller has to look at event and not only at the status.
KtStatus ki_scatter_function_dielectric_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                                    KtVector *out, KtNat32 *event, KtColour *weight) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  KtVector &normal = normal_of(g);
  // normal is a reference into the globals, so the clamped normal remains there after the call.
  KiClampNormal(&normal, in, &g->Ng);
  if ((*event & kRequestAll) != kRequestAll) {
    *event = 0;
    return 0;
  }
  return KiSpecularSolidFresnelScatter(&normal, d->uniforms[kUExponent].value.flt, in,
                                       d->uniforms[kUIndex].value.flt, event, out, weight);
}

// Clamps the normal as the scatter function does, so both work from the same one. A null direction
// skips only the clamp and is still passed on to the integral; a null result drops the value and
// leaves just the status.
KtStatus ki_scatter_integral_function_dielectric_reflectance(void *globals, void *data, KtNat32,
                                                             const KtVector *direction, KtFloat *result) {
  KtShaderGlobals *g = globals_of(globals);
  KtVector &normal = normal_of(g);
  if (direction) KiClampNormal(&normal, direction, &g->Ng);
  KtDouble value = 0;
  const KtStatus s = KsSpecularScatterIntegral(&normal, &g->Ng, const_cast<KtVector *>(direction),
                                               data_of(data)->uniforms[kUExponent].value.flt, &value);
  if (result) *result = static_cast<KtFloat>(value);
  return s;
}

#define KI_DIELECTRIC_PROGRAM(VEC3)                                                          \
  VEC3 " colour = (Params0.x * Ambient + Params0.y * Diffuse) * Params1.x * Co;\n"          \
  "float fresnel = (1.0 - abs(dot(N, UnitI))) * 0.5;\n"                                     \
  "colour += fresnel * Params0.w * GlobalEnvMapSample(reflect(UnitI, N));\n"                \
  "colour += 0.75 * Params1.x * GlobalEnvMapSample(EnvMapRefract(Params1.y)) * Co;\n"       \
  "Co = colour + Params0.z * fresnel * Specular;\n"                                         \
  "Alpha = max(0.5, 1.0 - Params1.x);\n"
constexpr auto cg_dielectric_program = hex(KI_DIELECTRIC_PROGRAM("float3"));
constexpr auto glsl_dielectric_program = hex(KI_DIELECTRIC_PROGRAM("vec3"));



// The enum above and kHistories refer to these entries by position, so inserting or moving one
// means renumbering both.
const Param kParams[] = {
    standard_copy(KI_PARAM_AMBIENT_FACTOR_ID, 49, 0.0),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.0),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 51, 0.9),
    standard(KI_PARAM_TRANSMIT_FACTOR_ID),
    standard_copy(KI_PARAM_MIRROR_FACTOR_ID, 53, 0.9),
    standard(KI_PARAM_ROUGHNESS_ID),
    own("refraction", 55, kCrownIndex, between(1, 4), between(1, 2.5)),
    hidden("reflectance kd", 5),
    hidden("reflectance kt", 6),
    own("ambient factor", 56, 0.0, between(0, 1)),
    own("diffuse factor", 57, 0.0, between(0, 1)),
    own("specular factor", 58, 0.9, between(0, 10), between(0, 1)),
    own("transmission factor", 59, 0.9, between(0, 1)),
    own("mirror factor", 60, 0.9, between(0, 1)),
    own("roughness", 61, 0.1, between(0, 1), between(0.001, 0.1)),
};
// Pairs slots 0 to 5 with slots 9 to 14, which hold the same five factors and the roughness under
// plain names.
const History kHistories[] = {{0, 9}, {1, 10}, {2, 11}, {3, 12}, {4, 13}, {5, 14}};
const Param kUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),  uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Params0", KI_TYPE_HPOINT, kProgram),  uniform("Params1", KI_TYPE_HPOINT, kProgram),
    uniform("SpecExp", KI_TYPE_FLOAT, kProgram | KI_PARAM_TYPE_EXTENDED, kExtendedSpecExp),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid"};

}  // namespace

KtStatus kss_dielectric_reflectance(void) {
  // Preview and full rendering share one function. raytrace is set because that function sends
  // refracted and reflected rays.
  return register_shader({.name = "dielectric",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .raytrace = true,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_dielectric_reflectance,
                                    .full = ki_shader_function_dielectric_reflectance,
                                    .uniforms = ki_uniforms_function_dielectric_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_dielectric_reflectance,
                                    .scatter = ki_scatter_function_dielectric_reflectance,
                                    .load = ki_load_function_dielectric_reflectance,
                                    .unload = ki_unload_function_dielectric_reflectance},
                          .cg = cg_dielectric_program.c_str(),
                          .glsl = glsl_dielectric_program.c_str(),
                          .capabilities = kReflectanceCapabilities});
}
