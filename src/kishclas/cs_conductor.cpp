// The "conductor" reflectance: a metal given by its complex refractive index n + ik per
// colour channel. Ambient and diffuse light are weighted by the surface colour, the
// highlight by the conductor's Fresnel reflectance, and a mirror ray traced through the
// scene by the exact Fresnel reflectance at the viewing angle. Its scatter role picks an
// absorbed, diffuse, glossy or mirror event in proportion to the four factors.

#include <algorithm>
#include <cmath>

#include "cs_internal.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "cs_reflectance.hpp"
#include "ki_shading_util.h"
#include "ki_shclas.hpp"
#include "kimemman.h"
#include "kishader.h"

namespace cs {

// Reflectance at normal incidence, ((n-1)² + k²) / ((n+1)² + k²) for each channel, with no viewing
// angle in it. The default red pair n = 0.13764, k = 3.75633 gives 14.854 / 15.404, about 0.964.
// While n is not negative the denominator is at least 1, so the division needs no guard.
void CheapFresnel(KtColour *F, const KtColour &n, const KtColour &k) {
  auto f = [](KtFloat n1, KtFloat k1) {
    return ((n1 - 1) * (n1 - 1) + k1 * k1) / ((n1 + 1) * (n1 + 1) + k1 * k1);
  };
  *F = KtColour{f(n.r, k.r), f(n.g, k.g), f(n.b, k.b)};
}

// Roughness 0.1 gives exponent 10. Magnitudes below 0.0001 take the fixed 10000, which is where 1
// / roughness arrives at that limit, so the two branches meet and zero is not divided by.
KtFloat specular_exponent(KtFloat roughness) {
  return std::fabs(static_cast<KtDouble>(roughness)) >= 0.0001 ? 1.0f / roughness : 10000.0f;
}

}  // namespace cs

namespace {

using namespace cs::refl;

// Positions of the rows in kParams, used as indices into d->args. Inserting or moving a row there
// means changing this list and the pairs in kHistories with it.
enum : KtNat32 {
  kKa = 0, kKd, kKs, kKm, kRoughness, kNRed, kNGreen, kNBlue, kKRed, kKGreen, kKBlue, kReflectanceKd,
  kReflectanceKt, kScatterData
};
// Positions of the rows in kUniforms. The first three are read by the C++ roles, the last three by
// the real-time program.
enum : KtNat32 { kUExponent = 0, kUIndex, kUAbsorption, kUParams0, kUFresnel, kUSpecExp };

// Scatter requests and answers.
constexpr KtNat32 kRequestReflect = KI_SCATTER_REFLECT, kRequestGlossy = 0x8u;
constexpr KtNat32 kAbsorbed = 0x10000u, kDiffuseReflection = 0x440000u, kGlossyReflection = 0x860000u,
                  kMirrorReflection = 0x1040000u;



// Computes (ka * ambient + kd * diffuse) * Co + ks * highlight + km * mirror. The index,
// absorption and exponent come from the uniforms, so the uniforms role has to run after a
// parameter changes and before this does.
KtStatus ki_shader_function_conductor_reflectance(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat ka = arg(d, kKa), kd = arg(d, kKd), ks = arg(d, kKs), km = arg(d, kKm);
  const KtColour &n = d->uniforms[kUIndex].value.colour, &k = d->uniforms[kUAbsorption].value.colour;
  const KtFloat e = d->uniforms[kUExponent].value.flt;
  KtVector &normal = normal_of(g);
  // The normal is held by reference, so the clamp is given the shading normal itself and not a
  // copy. It comes before the lighting sums and the mirror direction.
  KiClampNormal(&normal, &g->unitI, &g->Ng);
  // The surface colour is copied first, because Co is also where the result goes.
  const KtColour c = g->Co;
  KtColour co{0, 0, 0};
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
  // The tint is applied here, after ambient and diffuse but before the highlight and the mirror,
  // so those two keep the metal's own Fresnel colour. Adding them earlier would multiply them by
  // the surface colour as well.
  co = KtColour{co.r * c.r, co.g * c.g, co.b * c.b};
  if (ks > 0) {
    KtColour s{};
    KiSpecularFresnelTerm(&s, &n, &k, e);
    co = KtColour{co.r + ks * s.r, co.g + ks * s.g, co.b + ks * s.b};
  }
  // The mirror ray starts at Pw, so without that point the mirror term is left out even when km is
  // positive.
  if (km > 0 && g->Pw) {
    KtColour f{0, 0, 0};
    KtVector r{};
    KiFresnelReflect(&f, &r, &n, &k);
    // The factor goes in before the trace so that the ray is given the weight its result will
    // really have. With km = 0.8 and f = (0.9, 0.5, 0.4) the weights are (0.72, 0.4, 0.32), and
    // 0.72 is passed on.
    f = KtColour{km * f.r, km * f.g, km * f.b};
    KtColour seen{0, 0, 0};
    KiRayTraceReflected(&seen, g->Pw, &r, std::max({f.r, f.g, f.b}));
    co = KtColour{co.r + f.r * seen.r, co.g + f.g * seen.g, co.b + f.b * seen.b};
  }
  g->Co = co;
  return 0;
}

// Turns the arguments into what the shader, the scatter role and the real-time program read. The
// exponent is stored twice, once for the software roles and once as SpecExp for the program.
KtStatus ki_uniforms_function_conductor_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat ks = arg(d, kKs);
  d->args[kReflectanceKd].value.flt = arg(d, kKd);
  const KtColour n{arg(d, kNRed), arg(d, kNGreen), arg(d, kNBlue)}, k{arg(d, kKRed), arg(d, kKGreen), arg(d, kKBlue)};
  const KtFloat e = cs::specular_exponent(arg(d, kRoughness));
  d->uniforms[kUIndex].value.colour = n;
  d->uniforms[kUAbsorption].value.colour = k;
  d->uniforms[kUExponent].value.flt = e;
  // The order x, y, z, w = ambient, diffuse, specular, mirror is fixed by the program text, which
  // reads the factors by component.
  d->uniforms[kUParams0].value.hpoint = KtHPoint{arg(d, kKa), arg(d, kKd), ks, arg(d, kKm)};
  cs::CheapFresnel(&d->uniforms[kUFresnel].value.colour, n, k);
  d->uniforms[kUSpecExp].value.flt = e;
  // The table exists only once prescatter has made it. If it is there, it is refilled so that its
  // thresholds follow the new factors.
  if (probabilities(d, kScatterData)) fill_probabilities(d, kScatterData);
  set_glossy_lobe(d, ks > 0);
  return 0;
}

// The real-time program's variables (Co, N, UnitI, the lighting sums, the environment).
KtStatus ki_load_function_conductor_reflectance(void *data) {
  KtShaderData *d = data_of(data);
  d->flags[7] = 0x10F0022u;
  // The slot must start as null: the uniforms and scatter roles both test it to learn whether a
  // table exists.
  probabilities(d, kScatterData) = nullptr;
  return 0;
}
KtStatus ki_unload_function_conductor_reflectance(void *data) {
  free_probabilities(data_of(data), kScatterData);
  return 0;
}
// Passes on the status of making the table. Until a table exists, scatter can still answer glossy
// and absorbed requests but gives event 0 for the rest.
KtStatus ki_prescatter_function_conductor_reflectance(void *data) {
  return make_probabilities(data_of(data), kScatterData);
}
KtStatus ki_postscatter_function_conductor_reflectance(void *data) {
  free_probabilities(data_of(data), kScatterData);
  return 0;
}

// The event argument works both ways: it brings the request in and takes the chosen event out.
// Only the glossy path is handed weight; the others leave it as the caller set it.
KtStatus ki_scatter_function_conductor_reflectance(void *globals, void *data, void *, KtNat32, const KtVector *in,
                                                   KtVector *out, KtNat32 *event, KtColour *weight) {
  KtShaderGlobals *g = globals_of(globals);
  KtShaderData *d = data_of(data);
  KtVector &normal = normal_of(g);
  KiClampNormal(&normal, in, &g->Ng);
  // Copied before anything is written to *event, which would destroy the request.
  const KtNat32 request = *event;
  // Shared by an explicit glossy request and by the random choice below, so both sample the same
  // lobe and return its status.
  auto glossy = [&] {
    *event = kGlossyReflection;
    return KiSpecularFresnelScatter(&normal, &d->uniforms[kUIndex].value.colour,
                                    &d->uniforms[kUAbsorption].value.colour, d->uniforms[kUExponent].value.flt, in,
                                    out, weight);
  };
  // A request without the reflection bit has nothing to find here, since this material offers no
  // transmission event.
  if (!(request & kRequestReflect)) {
    *event = kAbsorbed;
    return 0;
  }
  // Answered ahead of the table test because a glossy request needs no probabilities.
  if (request & kRequestGlossy) return glossy();
  const KtFloat *p = probabilities(d, kScatterData);
  if (!p) {
    *event = 0;
    return 0;
  }
  // One random number is compared with rising thresholds, each the sum of the shares before it.
  // With p = {0.1, 0.3, 0.8}, r = 0.05 is absorbed, 0.2 is diffuse, 0.5 is glossy and 0.9 falls
  // through to the mirror. Equal neighbouring thresholds leave the event between them without a
  // share.
  const KtFloat r = KiShadeRandomFloat();
  if (r < p[0]) {
    *event = kAbsorbed;
    return 0;
  }
  if (r < p[1]) {
    *event = kDiffuseReflection;
    return KiDiffuseScatter(&normal, out);
  }
  if (r < p[2]) return glossy();
  *event = kMirrorReflection;
  KiReflect(out, in, &normal);
  return 0;
}

// One text serves both languages, with the vector type pasted in as a string literal. Here the
// mirror term samples the environment map and uses the normal-incidence Fresnel colour, where the
// software shader traces a ray.
#define KI_CONDUCTOR_PROGRAM(VEC3)                                                            \
  VEC3 " colour = (Params0.x * Ambient + Params0.y * Diffuse) * Co + Params0.z * Specular * Fresnel;\n" \
  VEC3 " env = GlobalEnvMapSample(reflect(UnitI, N)) * Fresnel;\n"                           \
  "Co = colour + Params0.w * env;\n"
constexpr auto cg_conductor_program = hex(KI_CONDUCTOR_PROGRAM("float3"));
constexpr auto glsl_conductor_program = hex(KI_CONDUCTOR_PROGRAM("vec3"));



const Param kParams[] = {
    standard_copy(KI_PARAM_AMBIENT_FACTOR_ID, 49, 0.1),
    standard_copy(KI_PARAM_DIFFUSE_FACTOR_ID, 50, 0.1),
    standard_copy(KI_PARAM_SPECULAR_FACTOR_ID, 51, 0.8),
    standard(KI_PARAM_MIRROR_FACTOR_ID),
    standard(KI_PARAM_ROUGHNESS_ID),
    own("refraction red", 54, 0.13764, between(0, 4), between(0, 4)),
    own("refraction green", 55, 0.128079, between(0, 4), between(0, 4)),
    own("refraction blue", 56, 0.156556, between(0, 4), between(0, 4)),
    own("absorption red", 57, 3.75633, between(0.0001, 10), no_limits()),
    own("absorption green", 58, 4.37743, between(0.0001, 10), no_limits()),
    own("absorption blue", 59, 2.3437, between(0.0001, 10), no_limits()),
    hidden("reflectance kd", 5),
    hidden("reflectance kt", 6),
    hidden("scatter data", 14, KI_TYPE_POINTER),
    own("ambient factor", 60, 0.1, between(0, 1), between(0, 1)),
    own("diffuse factor", 61, 0.1, between(0, 1), between(0, 1)),
    own("specular factor", 62, 0.8, between(0, 1), between(0, 1)),
    own("mirror factor", 63, 0.8, between(0, 1), between(0, 1)),
    own("roughness", 64, 0.1, between(0, 1), between(0, 1)),
};
// Each pair joins the position of a current row in kParams to that of the older row for the same
// factor: ambient is rows 0 and 14, roughness rows 4 and 18.
const History kHistories[] = {{0, 14}, {1, 15}, {2, 16}, {3, 17}, {4, 18}};
const Param kUniforms[] = {
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),  uniform("Unnamed", KI_TYPE_COLOUR, kSoftware),
    uniform("Unnamed", KI_TYPE_COLOUR, kSoftware), uniform("Params0", KI_TYPE_HPOINT, kProgram),
    uniform("Fresnel", KI_TYPE_COLOUR, kProgram),  uniform("SpecExp", KI_TYPE_FLOAT, kProgram, kExtendedSpecExp),
};
constexpr const char *kGlobals[] = {"Co", "Pw", "Ng", "N", "unitI"};

}  // namespace

// Preview and full rendering share one function, so a preview traces the mirror ray too. The
// program strings are constants at namespace scope, so the pointers handed over here stay valid.
KtStatus kss_conductor_reflectance(void) {
  return register_shader({.name = "conductor",
                          .class_id = KI_SHADER_CLASS_REFLECTANCE,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .raytrace = true,
                          .flags = {3, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_conductor_reflectance,
                                    .full = ki_shader_function_conductor_reflectance,
                                    .uniforms = ki_uniforms_function_conductor_reflectance,
                                    .prescatter = ki_prescatter_function_conductor_reflectance,
                                    .scatter = ki_scatter_function_conductor_reflectance,
                                    .postscatter = ki_postscatter_function_conductor_reflectance,
                                    .load = ki_load_function_conductor_reflectance,
                                    .unload = ki_unload_function_conductor_reflectance},
                          .cg = cg_conductor_program.c_str(),
                          .glsl = glsl_conductor_program.c_str(),
                          .capabilities = kReflectanceCapabilities});
}
