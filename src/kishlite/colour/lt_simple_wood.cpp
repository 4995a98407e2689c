// "simple wood": rings about an axis in space, perturbed by solid noise. The distance
// from the axis, in rings of spacing "scale", plus the noise times "noise" gives the
// position inside a ring: dark at its start, light by 0.8, light to 0.83, dark again
// by 0.9 and to the ring's end.

#include <cmath>

#include "ki_noise.h"
#include "ki_shading_util.h"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// Colours a point in space by its distance from an axis. The uniforms function turns the arguments
// into a reciprocal ring spacing and a unit axis; the shading function reads these two back and
// takes the axis point, noise amount and colours straight from the arguments, so the uniforms must
// be up to date before it runs. The Cg and GLSL texts repeat the same arithmetic from the named
// uniforms. Arg and Uniform index the two blocks, and the parameter and uniform tables have to
// keep their order.
enum Arg : KtNat32 { kScale, kLight, kDark, kAxisPoint, kAxisDirection, kNoise, kAxisDirection56, kScale56 };
enum Uniform : KtNat32 { kReciprocal, kAxis, kProgramAxisPoint, kProgramAxis, kParam, kLightWood, kDarkWood };

constexpr KtDouble kSmallestScale = 1e-6;
// The cap is 1 / kSmallestScale, so the reciprocal does not jump where the cap takes over.
constexpr KtFloat kLargestReciprocal = 1000000.0f, kNoiseFrequency = 10.0f;
constexpr KtVector kFallbackAxis{0, 0, 1};
// Where a ring turns fully light, and the edges of its fall back to dark.
constexpr KtDouble kLightAt = 0.8, kFallFrom = 0.83, kDarkAt = 0.9;

// Assigns the whole word rather than adding bits: the program texts write Co and read P, and need
// no other global.
KtStatus ki_load_function_simple_wood_colour(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramCo | kProgramP;
  return 0;
}

KtStatus ki_unload_function_simple_wood_colour(void *) { return 0; }

KtStatus ki_uniforms_function_simple_wood_colour(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt;
  // The magnitude is tested, so a negative scale keeps its sign: 0.5 gives 2, -0.5 gives -2, and 0
  // gives the cap instead of a division by zero.
  const KtFloat k = std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestReciprocal : 1.0f / scale;
  // The shader's distance formula holds only for an axis of length 1, so the argument is
  // normalised here, once, and not at each point.
  const KtVector axis = unit_or(a[kAxisDirection].value.vector, kFallbackAxis);
  d->uniforms[kReciprocal].value.flt = k;
  d->uniforms[kAxis].value.vector = axis;
  d->uniforms[kProgramAxisPoint].value.point = a[kAxisPoint].value.point;
  // The same axis a second time, as a point, because the program uniform is declared with that
  // type; the software shader reads the vector.
  d->uniforms[kProgramAxis].value.point = KtPoint{axis.x, axis.y, axis.z};
  // Param packs two scalars for the programs: x is the noise amount, y the reciprocal spacing.
  d->uniforms[kParam].value.point.x = a[kNoise].value.flt;
  d->uniforms[kParam].value.point.y = k;
  d->uniforms[kLightWood].value.colour = a[kLight].value.colour;
  d->uniforms[kDarkWood].value.colour = a[kDark].value.colour;
  return 0;
}

KtStatus ki_shader_function_simple_wood_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat k = d->uniforms[kReciprocal].value.flt;
  const KtVector &axis = d->uniforms[kAxis].value.vector;
  const KtPoint &o = a[kAxisPoint].value.point;
  const KtVector v{g->P->x - o.x, g->P->y - o.y, g->P->z - o.z};
  const KtFloat along = v.x * axis.x + v.y * axis.y + v.z * axis.z;
  // Pythagoras: the squared length of v less the squared part along the axis. With v = (3, 4, 0)
  // and axis (1, 0, 0), along is 3 and q is 25 - 9 = 16, so r is 4.
  const KtFloat q = v.x * v.x + v.y * v.y + v.z * v.z - along * along;
  // Close to the axis rounding can push q just below 0, where the root would be NaN; such a q
  // counts as 0. A q that is NaN already is passed on rather than turned into a point on the axis.
  const KtFloat r = q > 0 || std::isnan(q) ? std::sqrt(q) : 0;
  // Multiplying by k ties the noise to the ring spacing, so a larger scale enlarges rings and
  // grain together. Measuring from the axis point makes the grain move along with it.
  const KtPoint p{kNoiseFrequency * v.x * k, kNoiseFrequency * v.y * k, kNoiseFrequency * v.z * k};
  // Position in rings, of which only the fraction counts. At r * k = 3.6, a noise value of 0.5 and
  // an amount of 0.5 add 0.25, giving 3.85 and so f = 0.85, on the fall back to dark.
  const KtFloat f = wrap_unit(KiNoise3(&p) * a[kNoise].value.flt + r * k);
  const KtFloat rise = KiSmoothStep(0, kLightAt, f), fall = KiSmoothStep(kFallFrom, kDarkAt, f);
  // Both ends of a ring give 0, from rise at the start and from fall at the end, so the wrap from
  // one ring to the next leaves no seam.
  const KtFloat m = (1 - fall) * rise;
  const KtColour &light = a[kLight].value.colour, &dark = a[kDark].value.colour;
  g->Co = blend(dark, light, m);
  return 0;
}

// The edge positions and the noise frequency are written out in both texts, so a change to the
// constants above must be made here too. Cg's fmod keeps the sign of its operand, hence the added
// 1: -0.3 becomes 0.7.
constexpr auto cgki_shader_function_simple_wood_colour = sf::hex_lower(
    "float3 disp = P - cg_axis_point;\n"
    "float along = dot(disp, cg_actual_axis);\n"
    "float q = dot(disp, disp) - along * along;\n"
    "float r = q > 0.0 ? sqrt(q) : 0.0;\n"
    "float3 noise_point = 10.0 * disp * Param.y;\n"
    "r = r * Param.y + ksd_noise3(noise_point) * Param.x;\n"
    "r = r >= 0.0 ? fmod(r, 1.0) : 1.0 + fmod(r, 1.0);\n"
    "r = smoothstep(0.0, 0.8, r) * (1.0 - smoothstep(0.83, 0.9, r));\n"
    "Co = lerp(cg_darkwood, cg_lightwood, r);\n");
// GLSL's mod is floored and already gives 0.7 for -0.3, so no branch on the sign is needed.
constexpr auto openglki_shader_function_simple_wood_colour = sf::hex_lower(
    "vec3 disp = P - cg_axis_point;\n"
    "float along = dot(disp, cg_actual_axis);\n"
    "float q = dot(disp, disp) - along * along;\n"
    "float r = q > 0.0 ? sqrt(q) : 0.0;\n"
    "vec3 noise_point = 10.0 * disp * Param.y;\n"
    "r = r * Param.y + ksd_noise3(noise_point) * Param.x;\n"
    "r = mod(r, 1.0);\n"
    "r = smoothstep(0.0, 0.8, r) * (1.0 - smoothstep(0.83, 0.9, r));\n"
    "Co = mix(cg_darkwood, cg_lightwood, r);\n");

// Rows stand in the order of Arg, since the functions above index the arguments by it.
constexpr sf::Param kParamRows[] = {
    standard(KI_PARAM_SCALE_ID),
    own("light wood colour", KI_TYPE_COLOUR, sf::rgb(1.0f, 0.965f, 0.8f), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
    own("dark wood colour", KI_TYPE_COLOUR, sf::rgb(0.98f, 0.85f, 0.53f), KI_VERSION_RAVD56, 52, sf::at_least(0),
        sf::between(0, 1)),
    own("point on axis", KI_TYPE_POINT, sf::rgb(0, 0, 0), KI_VERSION_RAVD56, 53, sf::any_value()),
    own("axis direction", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), KI_VERSION_RAVD60, 54, sf::any_value(),
        sf::between(0, 1)),
    own("noise", KI_TYPE_FLOAT, sf::num(0.5), KI_VERSION_RAVD56, 55, sf::between(0, 1)),
    own("axis direction", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), KI_VERSION_RAVD56, 56, sf::between(0, 1)),
    own("scale", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 50, sf::at_least(0)),
};
constexpr sf::History kHistories[] = {{kScale, kScale56}, {kAxisDirection, kAxisDirection56}};
// In the order of Uniform. The two unnamed entries serve the software shader; the named ones must
// match the identifiers used in the program texts.
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT),
                                   unnamed(KI_TYPE_VECTOR),
                                   program_uniform("cg_axis_point", KI_TYPE_POINT),
                                   program_uniform("cg_actual_axis", KI_TYPE_POINT),
                                   program_uniform("Param", KI_TYPE_POINT),
                                   program_uniform("cg_lightwood", KI_TYPE_COLOUR),
                                   program_uniform("cg_darkwood", KI_TYPE_COLOUR)};
// Catches a missing or surplus row, but not two rows in the wrong order.
static_assert(std::size(kUniforms) == kDarkWood + 1);


}  // namespace

KtStatus kss_simple_wood_colour(void) {
  // Preview and full quality share one function, as the pattern is evaluated at the point with no
  // filtering.
  return register_shader({.name = "simple wood",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kParamRows,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kSolidColourGlobals,
                          .flags = flags_of(kSolidCoordinates, 0),
                          .roles = {.preview = ki_shader_function_simple_wood_colour,
                                    .full = ki_shader_function_simple_wood_colour,
                                    .uniforms = ki_uniforms_function_simple_wood_colour,
                                    .load = ki_load_function_simple_wood_colour,
                                    .unload = ki_unload_function_simple_wood_colour},
                          .cg = cgki_shader_function_simple_wood_colour.c_str(),
                          .glsl = openglki_shader_function_simple_wood_colour.c_str(),
                          .gpu_libraries = kNoiseLibrary,
                          .capabilities = kColourCapabilities});
}
