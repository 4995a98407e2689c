// "cubes": a three-dimensional checkerboard. Each axis of the point at the lattice
// frequency gives +1 in the upper half of its period and -1 in the lower half; a
// positive product of the three is the odd colour, a negative one the even colour.
// The period is 1.00017 x "scale", as it always has been: pictures keep their cubes.

#include <cmath>

#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

enum Arg : KtNat32 { kScale, kOdd, kEven, kSize };
enum Uniform : KtNat32 { kFrequency, kOddColour, kEvenColour, kParams };

constexpr KtDouble kSmallestScale = 1e-6;
constexpr KtFloat kLargestFrequency = 1000000.0f, kPeriodStretch = 1.00017f;

KtStatus ki_load_function_cubes_colour(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramCo | kProgramP;
  return 0;
}

KtStatus ki_unload_function_cubes_colour(void *) { return 0; }

KtStatus ki_uniforms_function_cubes_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  const KtFloat f =
      std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestFrequency : 1.0f / (scale * kPeriodStretch);
  d->uniforms[kFrequency].value.flt = f;
  d->uniforms[kOddColour].value.colour = a[kOdd].value.colour;
  d->uniforms[kEvenColour].value.colour = a[kEven].value.colour;
  d->uniforms[kParams].value.hpoint.x = f;
  return 0;
}

// +1 in the upper half of the period, -1 in the lower one (its lower end included).
int half_sign(KtFloat frequency, KtFloat coordinate) { return wrap_unit(frequency * coordinate) > 0.5f ? 1 : -1; }

KtStatus ki_shader_function_cubes_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat f = d->uniforms[kFrequency].value.flt;
  const int sign = half_sign(f, g->P->x) * half_sign(f, g->P->y) * half_sign(f, g->P->z);
  g->Co = sign > 0 ? d->args[kOdd].value.colour : d->args[kEven].value.colour;
  return 0;
}

// The texts take the language's fraction of the lattice coordinates: on a negative
// whole lattice plane the start of its period, where the software takes its far end.
constexpr auto cgki_shader_function_cubes_colour = sf::hex_lower(
    "float3 cell = frac(P * Params.x);\n"
    "float sx = cell.x > 0.5 ? 1.0 : -1.0;\n"
    "float sy = cell.y > 0.5 ? 1.0 : -1.0;\n"
    "float sz = cell.z > 0.5 ? 1.0 : -1.0;\n"
    "Co = sx * sy * sz > 0.0 ? OddColour : EvenColour;\n");
constexpr auto openglki_shader_function_cubes_colour = sf::hex_lower(
    "vec3 cell = fract(P * Params.x);\n"
    "float sx = cell.x > 0.5 ? 1.0 : -1.0;\n"
    "float sy = cell.y > 0.5 ? 1.0 : -1.0;\n"
    "float sz = cell.z > 0.5 ? 1.0 : -1.0;\n"
    "Co = sx * sy * sz > 0.0 ? OddColour : EvenColour;\n");

constexpr sf::Param kParamRows[] = {
    standard(KI_PARAM_SCALE_ID),
    own("odd colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 50, sf::at_least(0), sf::between(0, 1)),
    own("even colour", KI_TYPE_COLOUR, sf::rgb(0, 0, 0), KI_VERSION_RAVD56, 51, sf::at_least(0), sf::between(0, 1)),
    own("size", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 52, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kSize}};
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), program_uniform("OddColour", KI_TYPE_COLOUR),
                                   program_uniform("EvenColour", KI_TYPE_COLOUR),
                                   program_uniform("Params", KI_TYPE_HPOINT)};
static_assert(std::size(kUniforms) == kParams + 1);


}  // namespace

KtStatus kss_cubes_colour(void) {
  return register_shader({.name = "cubes",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kSolidColourGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_cubes_colour,
                                    .full = ki_shader_function_cubes_colour,
                                    .uniforms = ki_uniforms_function_cubes_colour,
                                    .load = ki_load_function_cubes_colour,
                                    .unload = ki_unload_function_cubes_colour},
                          .cg = cgki_shader_function_cubes_colour.c_str(),
                          .glsl = openglki_shader_function_cubes_colour.c_str(),
                          .capabilities = kColourCapabilities});
}
