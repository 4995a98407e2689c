// "solid clouds": the background and the clouds colour mixed by a fractal sum of
// noise octaves at the scaled point P. Each octave adds the noise's distance from
// its middle, at twice the frequency and half the amplitude of the one before; the
// first octave's amplitude makes all of them add up to 2, so that the sum stays in
// [0, 1] while the noise does.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kBackground, kClouds, kDetail, kScale56, kDetail56 };
enum Uniform : KtNat32 { kPointScale, kAmplitude, kParams, kBackgroundColour, kCloudColour };

constexpr KtDouble kSmallestScale = 1e-6;
constexpr KtFloat kLargestPointScale = 10000000.0f, kPointsPerScale = 10.0f;

// The first octave's amplitude: the reciprocal of the sum of 0.5, 0.25, ... over the
// octaves. Fewer than one octave (a "detail" the Range would refuse) counts as one
// rather than dividing by an empty sum.
KtFloat first_amplitude(KtInt32 octaves) {
  KtFloat sum = 0, a = 0.5f;
  for (KtInt32 i = 0; i < std::max<KtInt32>(octaves, 1); ++i, a *= 0.5f) sum += a;
  return 1.0f / sum;
}

KtStatus ki_uniforms_function_solid_clouds_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  const KtFloat point_scale =
      std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestPointScale : kPointsPerScale / scale;
  const KtFloat amplitude = first_amplitude(a[kDetail].value.int32);
  d->uniforms[kPointScale].value.flt = point_scale;
  d->uniforms[kAmplitude].value.flt = amplitude;
  d->uniforms[kParams].value.hpoint.x = point_scale;
  d->uniforms[kParams].value.hpoint.y = amplitude;
  d->uniforms[kBackgroundColour].value.colour = a[kBackground].value.colour;
  d->uniforms[kCloudColour].value.colour = a[kClouds].value.colour;
  // No load entry sets the program's globals: the shader reads P (and writes Co,
  // which every colour's program has).
  d->flags[kWordProgram] |= kProgramP;
  return 0;
}

KtStatus ki_shader_function_solid_clouds_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat k = d->uniforms[kPointScale].value.flt;
  KtPoint p{k * g->P->x, k * g->P->y, k * g->P->z};
  KtFloat amplitude = d->uniforms[kAmplitude].value.flt, v = 0;
  for (KtInt32 i = 0; i < a[kDetail].value.int32; ++i) {
    v += std::fabs(0.5f - KiNoise3(&p)) * amplitude;
    p = KtPoint{2 * p.x, 2 * p.y, 2 * p.z};
    amplitude *= 0.5f;
  }
  const KtColour &back = a[kBackground].value.colour, &clouds = a[kClouds].value.colour;
  g->Co = blend(back, clouds, v);
  return 0;
}

// The real-time programs evaluate the first octave only.
constexpr auto cgki_shader_function_solid_clouds_colour = sf::hex_lower(
    "float3 sample_point = Params.x * P;\n"
    "float sum = Params.y * abs(0.5 - ksd_noise3(sample_point));\n"
    "Co = lerp(BackgroundColour, CloudColour, sum);\n");
constexpr auto openglki_shader_function_solid_clouds_colour = sf::hex_lower(
    "vec3 sample_point = Params.x * P;\n"
    "float sum = Params.y * abs(0.5 - ksd_noise3(sample_point));\n"
    "Co = mix(BackgroundColour, CloudColour, sum);\n");

constexpr sf::Param kParamRows[] = {
    standard(KI_PARAM_SCALE_ID),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 1), KI_VERSION_RAVD56, 50, sf::at_least(0),
        sf::between(0, 1)),
    own("clouds colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
    own("detail", KI_TYPE_INT32, sf::num(2), KI_VERSION_RAVD71, 52, sf::between(1, 10), sf::between(1, 5)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 54, sf::at_least(0), sf::at_least(0)),
    own("detail", KI_TYPE_INT32, sf::num(2), KI_VERSION_RAVD56, 53, sf::between(1, 16), sf::between(5, 15)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}, {kDetail, kDetail56}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
                                   program_uniform("Params", KI_TYPE_HPOINT),
                                   program_uniform("BackgroundColour", KI_TYPE_COLOUR),
                                   program_uniform("CloudColour", KI_TYPE_COLOUR)};
static_assert(std::size(kUniforms) == kCloudColour + 1);


}  // namespace

KtStatus kss_solid_clouds_colour(void) {
  return register_shader({.name = "solid clouds",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kSolidColourGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_solid_clouds_colour,
                                    .full = ki_shader_function_solid_clouds_colour,
                                    .uniforms = ki_uniforms_function_solid_clouds_colour},
                          .cg = cgki_shader_function_solid_clouds_colour.c_str(),
                          .glsl = openglki_shader_function_solid_clouds_colour.c_str(),
                          .gpu_libraries = kNoiseLibrary,
                          .capabilities = kColourCapabilities});
}
