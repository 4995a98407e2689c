// The "glow" transparency: a coverage that depends on the angle at which the surface
// is seen, so that a closed object keeps a dense centre and fades out towards its rim
// like a halo.
//
// From the normal out to the centre angle g the coverage goes smoothly from "centre
// coverage" to "edge coverage"; from g to the zero angle z it falls smoothly from
// "edge coverage" to nothing; beyond z nothing is left. "edge falloff" sets where g
// lies between 0 and z. Solid turbulence can break the coverage up ("noise density").
// The two smooth steps are normalised so that the bands meet at g; everything that
// does not depend on the sample is worked out once by the uniforms entry.

#include <algorithm>
#include <cmath>

#include "ki_shader_instance.h"
#include "kishader.h"
#include "patterns/po_solid_noise.hpp"

namespace po {
namespace {

using namespace shaders;

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

enum : KtNat32 { kCentre = 0, kEdge, kZeroAngle, kFalloff, kNoise, kDetail, kScale, kOlderScale };
enum : KtNat32 {
  uCentreAngle = 0, uInverseScale, uNoiseKept, uNoise, uNoiseTested, uZeroAngle, uInnerEnd, uOuterStart,
  uInnerNormaliser, uOuterNormaliser, uOuterAtCentre, uParam1, uParam2, uParam3, uParam4, uOctaves
};

constexpr KtNat32 kFlagGlobals = 7, kGpuGlobals = 0x10046;  // flag word 7: N, P, alpha and unitI facing
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr KtFloat kRightAngle = 90.0f, kSmallestScale = 0.0001f, kLargestInverseScale = 10000.0f;
constexpr KtFloat kInnerReach = 1.1f, kOuterLead = 0.1f;

void derive_angles(const _data *a, _data *u) {
  const KtFloat z = static_cast<KtFloat>(std::clamp(a[kZeroAngle].value.flt, 0.0f, kRightAngle) * kRadiansPerDegree);
  const KtFloat falloff = a[kFalloff].value.flt;
  const KtFloat g = z * (1 - falloff);
  const KtFloat scale = a[kScale].value.flt;
  const KtFloat noise = std::clamp(a[kNoise].value.flt, 0.0f, 1.0f);
  u[uCentreAngle].value.flt = g;
  u[uZeroAngle].value.flt = z;
  u[uInverseScale].value.flt = std::fabs(scale) >= kSmallestScale ? 1.0f / scale : kLargestInverseScale;
  u[uNoise].value.flt = noise;
  u[uNoiseTested].value.flt = noise;
  u[uNoiseKept].value.flt = 1 - noise;
  KtFloat e = 1, inner = 0;
  if (g > 0) {
    e = kInnerReach * g;
    inner = 1.0f / KiSmoothStep(0, e, g);
  }
  KtFloat o = 0, h = 0;
  if (falloff < 1) {
    o = g - (z - g) * kOuterLead;
    h = KiSmoothStep(o, z, g);
  }
  u[uInnerEnd].value.flt = e;
  u[uOuterStart].value.flt = o;
  u[uInnerNormaliser].value.flt = inner;
  // Without an outer band (g at z) the step is 1 at g already: nothing to normalise.
  u[uOuterNormaliser].value.flt = h < 1 ? 1.0f / (1 - h) : 0.0f;
  u[uOuterAtCentre].value.flt = h;
}

KtStatus ki_uniforms_function_glow_transparency(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  _data *u = d->uniforms;
  // A zero angle of 0 leaves nothing to cover; the shading says so by itself.
  if (a[kZeroAngle].value.flt > 0) derive_angles(a, u);
  const auto f = [u](KtNat32 i) { return u[i].value.flt; };
  u[uParam1].value.hpoint = KtHPoint{f(uCentreAngle), f(uInverseScale), f(uNoiseKept), f(uNoise)};
  u[uParam2].value.hpoint = KtHPoint{f(uNoiseTested), f(uZeroAngle), f(uInnerEnd), f(uOuterStart)};
  u[uParam3].value.hpoint =
      KtHPoint{f(uInnerNormaliser), f(uOuterNormaliser), f(uOuterAtCentre), a[kEdge].value.flt};
  u[uParam4].value.hpoint.x = a[kFalloff].value.flt;
  u[uParam4].value.hpoint.y = a[kCentre].value.flt;
  u[uOctaves].value.hpoint = gpu_octave_weights(static_cast<KtNat32>(a[kDetail].value.int32));
  return 0;
}

// The coverage at angle `angle` from the normal, before any noise.
KtFloat coverage(const _data *a, const _data *u, double angle) {
  const auto f = [u](KtNat32 i) { return u[i].value.flt; };
  if (angle < f(uCentreAngle)) {
    const double c = KiSmoothStep(0, f(uInnerEnd), angle) * f(uInnerNormaliser);
    return static_cast<KtFloat>(c * a[kEdge].value.flt + (1 - c) * a[kCentre].value.flt);
  }
  // At and beyond the zero angle the outer step has reached its end: nothing is left.
  if (a[kFalloff].value.flt >= 1 || angle >= f(uZeroAngle)) return 0;
  const double b = KiSmoothStep(f(uOuterStart), f(uZeroAngle), angle);
  return static_cast<KtFloat>((1 - (b - f(uOuterAtCentre)) * f(uOuterNormaliser)) * a[kEdge].value.flt);
}

KtStatus ki_shader_function_glow_transparency(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args, *u = d->uniforms;
  if (!(a[kZeroAngle].value.flt > 0)) {
    g->alpha = 0;
    return 0;
  }
  if (!g->N) return 0;
  const KtVector &n = *g->N, &i = g->unitI;
  const KtFloat dot = n.x * i.x + n.y * i.y + n.z * i.z;
  const double angle = std::acos(std::min(std::fabs(double(dot)), 1.0));
  KtFloat alpha = coverage(a, u, angle);
  if (u[uNoiseTested].value.flt > 0 && alpha > 0 && g->P) {
    const KtFloat inverse = u[uInverseScale].value.flt, noise = u[uNoise].value.flt;
    const KtPoint q{g->P->x * inverse, g->P->y * inverse, g->P->z * inverse};
    const KtFloat t = KiTurbulence3(&q, static_cast<KtNat32>(a[kDetail].value.int32));
    alpha = (std::max(t, 0.0f) * noise + (1 - noise)) * alpha;
  }
  g->alpha = alpha;
  return 0;
}

KtStatus ki_load_function_glow_transparency(void *data) {
  data_of(data)->flags[kFlagGlobals] = kGpuGlobals;
  return 0;
}
KtStatus ki_unload_function_glow_transparency(void *) { return 0; }

// One text serves both languages: it uses scalars and functions they share.
constexpr auto kGlowProgram = hex(
    "float dot_p = min(abs(dot(N, UnitI)), 1.0);\n"
    "float cur_angle = acos(dot_p);\n"
    "if (cur_angle < Param1.x) {\n"
    "  float index = Param3.x * smoothstep(0.0, Param2.z, cur_angle);\n"
    "  Alpha = Param3.w * index + Param4.y * (1.0 - index);\n"
    "} else if (Param4.x < 1.0 && cur_angle < Param2.y) {\n"
    "  float index = (smoothstep(Param2.w, Param2.y, cur_angle) - Param3.z) * Param3.y;\n"
    "  Alpha = Param3.w * (1.0 - index);\n"
    "} else {\n"
    "  Alpha = 0.0;\n"
    "}\n"
    "if (Param2.x > 0.0 && Alpha > 0.0) {\n"
    "  float turb = max(0.0, ksd_turbulence3(P * Param1.y, ParamOctaves));\n"
    "  Alpha = Alpha * (Param1.z + Param1.w * turb);\n"
    "}\n");

/* ---- descriptor ----------------------------------------------------------------------------- */

constexpr Limits kUnit = between(0, 1);

const Param kParams[] = {
    own("centre coverage", KI_TYPE_FLOAT, num(0.5), 49, KI_VERSION_RAVD56, kUnit),
    own("edge coverage", KI_TYPE_FLOAT, num(0), 50, KI_VERSION_RAVD56, kUnit),
    own("zero angle", KI_TYPE_FLOAT, num(90), 51, KI_VERSION_RAVD56, between(0, 90)),
    own("edge falloff", KI_TYPE_FLOAT, num(0), 52, KI_VERSION_RAVD56, kUnit),
    own("noise density", KI_TYPE_FLOAT, num(0), 53, KI_VERSION_RAVD56, kUnit),
    own("detail", KI_TYPE_INT32, num(2), 54, KI_VERSION_RAVD56, between(1, 16)),
    standard_scale(),
    own("scale", KI_TYPE_FLOAT, num(1.0), 56, KI_VERSION_RAVD56, at_least(0)),
};
const History kHistories[] = {{kScale, kOlderScale}};
const Param kUniforms[] = {
    uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_FLOAT),
    uniform(KI_TYPE_HPOINT, "Param1", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param2", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param3", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "Param4", kGpuUniform),
    uniform(KI_TYPE_HPOINT, "ParamOctaves", kGpuUniform),
};
constexpr const char *kGlobals[] = {"P", "N", "unitI", "alpha"};

}  // namespace
}  // namespace po

KtStatus kss_glow_transparency(void) {
  using namespace po;
  return register_shader({.name = "glow",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = advanced_flags(3, 1, 4, 0, 0),
                          .roles = {.preview = ki_shader_function_glow_transparency,
                                    .full = ki_shader_function_glow_transparency,
                                    .uniforms = ki_uniforms_function_glow_transparency,
                                    .load = ki_load_function_glow_transparency,
                                    .unload = ki_unload_function_glow_transparency},
                          .cg = kGlowProgram.c_str(),
                          .glsl = kGlowProgram.c_str(),
                          .gpu_libraries = kTurbulenceLibraries,
                          .capabilities = class_capability<KI_SHADER_CLASS_TRANSPARENCY>});
}
