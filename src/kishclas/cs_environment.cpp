// The "environment" reflectance: a glossy surface that reflects the global environment
// map instead of tracing rays. Ambient and diffuse light on the surface colour, a plain
// highlight, and an anti-aliased sample of the global environment about the mirror
// direction, over the surface's curvature times an angle scale.

#include "cs_internal.h"
#include "cs_reflectance.hpp"
#include "ki_environment.h"
#include "ki_reflectance.h"
#include "ki_shclas.hpp"

namespace {

using namespace cs::refl;

// Slot numbers into d->args, in the order of kParams. kReflectanceKd is 6, the first hidden entry,
// and receives a copy of the diffuse factor.
enum : KtNat32 { kKa = 0, kKd, kKs, kKe, kRoughness, kAngleScale, kReflectanceKd };
// Slot numbers into d->uniforms, in the order of kUniforms; the first two are for the C++
// functions, the others for the real-time program.
enum : KtNat32 { kUExponent = 0, kUAngle, kUParams0, kUSpecExp };

// Both bits must be present in a request before the scatter function produces a direction.
constexpr KtNat32 kRequestGlossy = KI_SCATTER_REFLECT | 0x8u;

// Builds the colour in co and replaces g->Co at the end. The order of the steps matters: what is
// added before the multiplication by c is tinted, what comes after is not. With ka * a.r = 0.2, kd
// * l.r = 0.3 and c.r = 0.5, the tinted part is 0.25; a highlight share of 0.2 and an environment
// share of 0.15 then bring it to 0.6.
KtStatus ki_shader_function_environment_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat ka = arg(d, kKa), kd = arg(d, kKd), ks = arg(d, kKs), ke = arg(d, kKe);
  const KtColour c = g->Co;
  KtColour co{0, 0, 0};
  // A factor of exactly 0 saves the call for its term. A negative factor passes this test, and its
  // term is subtracted.
  if (ka != 0) {
    KtColour a{};
    KiAmbientTerm(&a);
    co = KtColour{ka * a.r, ka * a.g, ka * a.b};
  }
  if (kd != 0) {
    KtColour l{};
    KiDiffuseTerm(&l);
    co = KtColour{co.r + kd * l.r, co.g + kd * l.g, co.b + kd * l.b};
  }
  co = KtColour{co.r * c.r, co.g * c.g, co.b * c.b};
  if (ks != 0) {
    KtColour s{};
    KiSpecularTerm(&s, d->uniforms[kUExponent].value.flt);
    co = KtColour{co.r + ks * s.r, co.g + ks * s.g, co.b + ks * s.b};
  }
  if (ke != 0) {
    KtColour e{0, 0, 0};
    // The angle was already limited to 0 or more by the uniforms function, so it is used here
    // without another test.
    KiAASampleGlobalEnvironment(&e, d->uniforms[kUAngle].value.flt);
    co = KtColour{co.r + ke * e.r, co.g + ke * e.g, co.b + ke * e.b};
  }
  g->Co = co;
  return 0;
}

// Prepares the values that the shader, scatter and integral functions read, and has to run again
// when an argument changes, since they take the exponent and angle from the uniforms and not from
// the arguments.
KtStatus ki_uniforms_function_environment_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kKs), angle = arg(d, kAngleScale);
  d->args[kReflectanceKd].value.flt = arg(d, kKd);
  d->flags[4] = 1;  // the shader needs interior samples
  // A negative angle scale becomes 0: -0.5 is stored as 0, while 1.5 is stored unchanged.
  d->uniforms[kUAngle].value.flt = angle < 0 ? 0.0f : angle;
  const KtFloat e = cs::specular_exponent(arg(d, kRoughness));
  d->uniforms[kUExponent].value.flt = e;
  // The component order is fixed by the program text, which reads w as the environment factor and
  // z as the specular factor.
  d->uniforms[kUParams0].value.hpoint = KtHPoint{arg(d, kKa), arg(d, kKd), ks, arg(d, kKe)};
  d->uniforms[kUSpecExp].value.flt = e;
  set_glossy_lobe(d, ks > 0);
  return 0;
}

// The real-time program's variables (Co, N, UnitI, the lighting sums, the environment).
KtStatus ki_load_function_environment_reflectance(void *data) {
  data_of(data)->flags[7] = 0x10F0022u;
  return 0;
}
KtStatus ki_unload_function_environment_reflectance(void *) { return 0; }

// Only glossy reflections are answered; the shading normal is taken as it is.
KtStatus ki_scatter_function_environment_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                                     KtVector *out, KtNat32 *event, KtColour *) {
  // Extra bits in the request do no harm, but with either needed bit absent the answer is event 0
  // with status 0, and out is not written.
  if ((*event & kRequestGlossy) != kRequestGlossy) {
    *event = 0;
    return 0;
  }
  *event = KI_SCATTER_GLOSSY_REFLECTION;
  // The event is set before this call because reflection is the only kind this surface answers
  // with. The null last argument means no weight is asked for, and the caller's weight is left as
  // it was.
  return KiSpecularScatter(&normal_of(globals_of(globals)), data_of(data)->uniforms[kUExponent].value.flt, in, out,
                           nullptr);
}

// Uses the normal without clamping it, like the scatter function, and the same exponent slot, so
// the integral describes the lobe that is sampled. value starts at 0, and a null result means only
// the status is handed back.
KtStatus ki_scatter_integral_function_environment_reflectance(void *globals, void *data, KtNat32,
                                                              const KtVector *direction, KtFloat *result) {
  KtShaderGlobals *g = globals_of(globals);
  KtDouble value = 0;
  const KtStatus s = KsSpecularScatterIntegral(&normal_of(g), &g->Ng, const_cast<KtVector *>(direction),
                                               data_of(data)->uniforms[kUExponent].value.flt, &value);
  if (result) *result = static_cast<KtFloat>(value);
  return s;
}

// The same sum as in the C++ shader, with tinted ambient and diffuse light and an untinted
// highlight and environment. Here the environment is sampled once along the mirror direction, and
// the angle scale plays no part. VEC3 must be a string literal, since it is joined to the text
// beside it.
#define KI_ENVIRONMENT_PROGRAM(VEC3)                                                         \
  VEC3 " colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular;\n" \
  VEC3 " env = GlobalEnvMapSample(reflect(UnitI, N));\n"                                    \
  "Co = colour + Params0.w * env;\n"
// These objects have static storage, so the c_str() pointers handed over at registration stay
// valid.
constexpr auto cg_environment_program = hex(KI_ENVIRONMENT_PROGRAM("float3"));
constexpr auto glsl_environment_program = hex(KI_ENVIRONMENT_PROGRAM("vec3"));

// The order is relied on by the enum above and by kHistories. A new entry at the end leaves the
// existing numbers intact.
const Param kParams[] = {
    standard(KI_PARAM_AMBIENT_FACTOR_ID),
    standard(KI_PARAM_DIFFUSE_FACTOR_ID),
    standard(KI_PARAM_SPECULAR_FACTOR_ID),
    standard(KI_PARAM_ENVIRON_FACTOR_ID),
    standard(KI_PARAM_ROUGHNESS_ID),
    own("angle scale", 54, 1.0, between(0, 5), between(0.1, 2)),
    hidden("reflectance kd", 5),
    hidden("reflectance kt", 6),
    own("ambient factor", 55, 1.0, between(0, 1)),
    own("diffuse factor", 56, 0.5, between(0, 1)),
    own("specular factor", 57, 0.5, between(0, 10), between(0, 1)),
    own("environment factor", 58, 0.3, between(0, 1), between(0.25, 0.9)),
    own("roughness", 59, 0.1, between(0, 1), between(0.001, 0.1)),
};
// Pairs slots 0 to 4 with 8 to 12, the same settings under plain names. The angle scale in slot 5
// has no such partner.
const History kHistories[] = {{0, 8}, {1, 9}, {2, 10}, {3, 11}, {4, 12}};
const Param kUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Params0", KI_TYPE_HPOINT, kProgram),
    uniform("SpecExp", KI_TYPE_FLOAT, kProgram | KI_PARAM_TYPE_EXTENDED, kExtendedSpecExp),
};
constexpr const char *kGlobals[] = {"Co", "Ng", "N"};

}  // namespace

KtStatus kss_environment_reflectance(void) {
  // The same function serves preview and full rendering. raytrace is left at its default, as the
  // shader samples the environment and calls no ray tracing function itself.
  return register_shader({.name = "environment",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = ki_shader_function_environment_reflectance,
                                    .full = ki_shader_function_environment_reflectance,
                                    .uniforms = ki_uniforms_function_environment_reflectance,
                                    .scatter_integral = ki_scatter_integral_function_environment_reflectance,
                                    .scatter = ki_scatter_function_environment_reflectance,
                                    .load = ki_load_function_environment_reflectance,
                                    .unload = ki_unload_function_environment_reflectance},
                          .cg = cg_environment_program.c_str(),
                          .glsl = glsl_environment_program.c_str(),
                          .capabilities = kReflectanceCapabilities});
}
