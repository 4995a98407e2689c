// "eroded": a surface eaten away by solid noise. Where the noise at the scaled point
// P rises above "coverage" the surface turns clear, through a soft band "fuzz" wide;
// below the band it keeps its full coverage.

#include <cmath>

#include "ki_noise.h"
#include "ki_shading_util.h"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kCoverage, kFuzz, kScale56 };
enum Uniform : KtNat32 { kFrequency, kLowerEdge, kUpperEdge, kParam };

// A scale smaller than this in magnitude would make the pattern's frequency explode.
constexpr KtFloat kSmallestScale = 1e-4f;
constexpr KtFloat kLargestFrequency = 10000.0f;
constexpr KtNat32 kProgramGlobals = kProgramP | kProgramAlpha;

KtStatus ki_load_function_eroded_transparency(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

KtStatus ki_unload_function_eroded_transparency(void *) { return 0; }

KtStatus ki_uniforms_function_eroded_transparency(void *data) {
  KtShaderData *d = data_of(data);
  const KtFloat scale = d->args[kScale].value.flt, coverage = d->args[kCoverage].value.flt,
                half_band = 0.5f * d->args[kFuzz].value.flt;
  const KtFloat f = std::fabs(scale) < kSmallestScale ? kLargestFrequency : 1.0f / scale;
  const KtFloat e0 = coverage - half_band, e1 = coverage + half_band;
  d->uniforms[kFrequency].value.flt = f;
  d->uniforms[kLowerEdge].value.flt = e0;
  d->uniforms[kUpperEdge].value.flt = e1;
  d->uniforms[kParam].value.hpoint = KtHPoint{f, e0, e1, 0};
  return 0;
}

// A noise value on the lower edge keeps full coverage.
KtStatus ki_shader_function_eroded_transparency(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const _data *u = data_of(data)->uniforms;
  const KtFloat f = u[kFrequency].value.flt;
  const KtPoint p{f * g->P->x, f * g->P->y, f * g->P->z};
  g->alpha = 1.0f - KiSmoothStep(u[kLowerEdge].value.flt, u[kUpperEdge].value.flt, KiNoise3(&p));
  return 0;
}

// A fuzz of 0 makes the band's edges meet, where the languages leave smoothstep
// undefined: the texts then step hard, as the software does.
constexpr auto cgki_shader_function_eroded_transparency = sf::hex_lower(
    "float3 sample_point = P * Param.x;\n"
    "float val = ksd_noise3(sample_point);\n"
    "Alpha = 1.0 - " KI_LT_EDGE("Param.y", "Param.z", "val") ";\n");
constexpr auto openglki_shader_function_eroded_transparency = sf::hex_lower(
    "vec3 sample_point = P * Param.x;\n"
    "float val = ksd_noise3(sample_point);\n"
    "Alpha = 1.0 - " KI_LT_EDGE("Param.y", "Param.z", "val") ";\n");

constexpr sf::Param kParams[] = {
    standard(10001),
    own("coverage", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 50, sf::between(0, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 51, sf::between(0, 1)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 52, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
                                   program_uniform("Param", KI_TYPE_HPOINT)};
static_assert(std::size(kUniforms) == kParam + 1);

constexpr const char *kGlobals[] = {"P", "alpha"};
constexpr const char *kLibraries[] = {"KSD noise"};
constexpr KtNat32 kCapabilities[] = {kTransparencyKind};
constexpr KtNat32 kGreyTransparency = 1;

}  // namespace

KtStatus kss_eroded_transparency(void) {
  return register_shader({.name = "eroded",
                          .class_id = KI_SHADER_CLASS_TRANSPARENCY,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = flags_of(kSolidCoordinates, kGreyTransparency),
                          .roles = {.preview = ki_shader_function_eroded_transparency,
                                    .full = ki_shader_function_eroded_transparency,
                                    .uniforms = ki_uniforms_function_eroded_transparency,
                                    .load = ki_load_function_eroded_transparency,
                                    .unload = ki_unload_function_eroded_transparency},
                          .cg = cgki_shader_function_eroded_transparency.c_str(),
                          .glsl = openglki_shader_function_eroded_transparency.c_str(),
                          .gpu_libraries = kLibraries,
                          .capabilities = kCapabilities});
}
