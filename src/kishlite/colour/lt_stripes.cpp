// "wrapped s stripe", "wrapped t stripe" and "wrapped diagonal": bands of the stripe
// colour over the background, repeating with the period "scale" along s, along t, or
// across the lines of constant s - t. Within one period the band rises from the
// background over [0, fuzz], is full up to "width" and falls back over
// [width, width + fuzz]; a falling edge past the period's end is cut there.

#include <cmath>

#include "ki_shading_util.h"
#include "lt_internal.h"
#include "lt_procedural.h"

namespace {

using namespace lt;

// Paints soft-edged bands for three shaders that differ only in how they get a phase from s and t.
// uniforms_of_stripes derives the frequency and the end of the falling edge from the arguments;
// each shading function then calls phase_of for its coordinates and hands the result to paint,
// which blends the two colours. The derived uniforms must therefore be current before shading.
// Matching Cg and GLSL texts work from the packed Params uniform. stripes builds the descriptor
// common to all three, and the functions at the end register one shader each.
enum Arg : KtNat32 { kScale, kWidth, kBackground, kStripe, kFuzz, kSize };
enum Uniform : KtNat32 { kFrequency, kFallEnd, kBackColour, kStripeColour, kParams };

// A scale smaller than this in magnitude would make the frequency explode.
constexpr KtDouble kSmallestScale = 1e-4;
// Equal to 1 / kSmallestScale, so the frequency meets its cap without a jump.
constexpr KtFloat kLargestFrequency = 10000.0f;
constexpr KtNat32 kProgramGlobals = kProgramCo | kProgramTexCoords;

// Shared by the three shaders: TexCoords carries s and t together, so the programs need the same
// globals whichever coordinate they use.
KtStatus load_stripes(void *data) {
  data_of(data)->flags[kWordProgram] = kProgramGlobals;
  return 0;
}

// Nothing to release, as load_stripes only sets a flag word.
KtStatus unload_stripes(void *) { return 0; }

KtStatus uniforms_of_stripes(void *data) {
  KtShaderData *d = data_of(data);
  const _data *a = d->args;
  const KtFloat scale = a[kScale].value.flt, width = a[kWidth].value.flt, fuzz = a[kFuzz].value.flt;
  // Only the magnitude is limited. A scale of 0.5 gives 2, -0.5 gives -2, and 0 gives the cap.
  const KtFloat f = std::fabs(static_cast<KtDouble>(scale)) < kSmallestScale ? kLargestFrequency : 1.0f / scale;
  // Where the falling edge ends. It may exceed 1: width 0.95 and fuzz 0.1 give 1.05, and at phase
  // 1 the edge is then only half way down.
  const KtFloat e = width + fuzz;
  d->uniforms[kFrequency].value.flt = f;
  d->uniforms[kFallEnd].value.flt = e;
  d->uniforms[kBackColour].value.colour = a[kBackground].value.colour;
  d->uniforms[kStripeColour].value.colour = a[kStripe].value.colour;
  // The layout the program texts rely on: x frequency, y end of the rise, z start of the fall, w
  // end of the fall. Scale 0.5, width 0.2 and fuzz 0.1 give (2, 0.1, 0.2, 0.3).
  d->uniforms[kParams].value.hpoint = KtHPoint{f, fuzz, width, e};
  return 0;
}

// The colour of the band profile at phase x.
void paint(KtShaderGlobals *g, const KtShaderData *d, KtFloat x) {
  const _data *a = d->args;
  // The rise lies inside the width, while the fall is added after it. With width 0.2 and fuzz 0.1
  // the band is half way up at 0.05, full from 0.1 to 0.2 and half way down at 0.25.
  const KtFloat rise = KiSmoothStep(0, a[kFuzz].value.flt, x);
  const KtFloat fall = KiSmoothStep(a[kWidth].value.flt, d->uniforms[kFallEnd].value.flt, x);
  // A product, so that overlapping edges still join smoothly when width is smaller than fuzz. With
  // width 0.05 and fuzz 0.1, phase 0.1 has a finished rise but a half-done fall, giving 0.5; such
  // a band never reaches the full stripe colour.
  const KtFloat m = (1 - fall) * rise;
  const KtColour &back = a[kBackground].value.colour, &stripe = a[kStripe].value.colour;
  g->Co = blend(back, stripe, m);
}

KtFloat phase_of(const KtShaderData *d, KtFloat coordinate) {
  return wrap_unit(coordinate * d->uniforms[kFrequency].value.flt);
}

KtStatus ki_shader_function_wrapped_s_stripe_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  paint(g, d, phase_of(d, g->s));
  return 0;
}

KtStatus ki_shader_function_wrapped_t_stripe_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  paint(g, d, phase_of(d, g->t));
  return 0;
}

// The phase of s past the phase of t, in (0, 1]: 1 where the two are equal.
KtStatus ki_shader_function_wrapped_diagonal_colour(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = globals_of(globals);
  const KtShaderData *d = data_of(data);
  // Each coordinate is wrapped before the subtraction, so the difference lies within one period of
  // 0 and adding 1 at most once is enough. At scale 1, s = 0.3 and t = 0.8 give 0.3 + 1 - 0.8 =
  // 0.5, the same phase as s = 0.7 and t = 0.2.
  const KtFloat xs = phase_of(d, g->s), xt = phase_of(d, g->t);
  paint(g, d, xs > xt ? xs - xt : (xs + 1) - xt);
  return 0;
}

// The texts take the language's fraction of the scaled coordinate: at a negative whole
// coordinate the start of its period, where the software takes its far end.
#define KI_LT_STRIPE_VALUE                                                                            \
  "float value = " KI_LT_EDGE("0.0", "Params.y", "phase") " * (1.0 - " KI_LT_EDGE("Params.z", "Params.w", \
                                                                              "phase") ");\n"
// The shared fragment reads a variable called phase, so each text has to declare it first.
// Params.x is the frequency, and TexCoords.x stands for s.
constexpr auto cgki_shader_function_wrapped_s_stripe_colour = sf::hex_lower(
    "float phase = frac(TexCoords.x * Params.x);\n" KI_LT_STRIPE_VALUE
    "Co = lerp(BackColour, StripeColour, value);\n");
constexpr auto openglki_shader_function_wrapped_s_stripe_colour = sf::hex_lower(
    "float phase = fract(TexCoords.x * Params.x);\n" KI_LT_STRIPE_VALUE
    "Co = mix(BackColour, StripeColour, value);\n");
// As for s, but with t taken from TexCoords.y.
constexpr auto cgki_shader_function_wrapped_t_stripe_colour = sf::hex_lower(
    "float phase = frac(TexCoords.y * Params.x);\n" KI_LT_STRIPE_VALUE
    "Co = lerp(BackColour, StripeColour, value);\n");
constexpr auto openglki_shader_function_wrapped_t_stripe_colour = sf::hex_lower(
    "float phase = fract(TexCoords.y * Params.x);\n" KI_LT_STRIPE_VALUE
    "Co = mix(BackColour, StripeColour, value);\n");
// Follows the software's rule for the diagonal: equal fractions fail the comparison and give phase
// 1, not 0.
constexpr auto cgki_shader_function_wrapped_diagonal_colour = sf::hex_lower(
    "float x = frac(TexCoords.x * Params.x);\n"
    "float y = frac(TexCoords.y * Params.x);\n"
    "float phase = x > y ? x - y : 1.0 + x - y;\n" KI_LT_STRIPE_VALUE
    "Co = lerp(BackColour, StripeColour, value);\n");
constexpr auto openglki_shader_function_wrapped_diagonal_colour = sf::hex_lower(
    "float x = fract(TexCoords.x * Params.x);\n"
    "float y = fract(TexCoords.y * Params.x);\n"
    "float phase = x > y ? x - y : 1.0 + x - y;\n" KI_LT_STRIPE_VALUE
    "Co = mix(BackColour, StripeColour, value);\n");
#undef KI_LT_STRIPE_VALUE

// The stripes advise a Hint for their floats; the diagonal none.
constexpr sf::Param kStripeParams[] = {
    standard(KI_PARAM_SCALE_ID),
    own("width", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 50, sf::between(0, 1), sf::between(0, 1)),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
    own("stripe colour", KI_TYPE_COLOUR, sf::rgb(1, 0, 0), KI_VERSION_RAVD56, 52, sf::at_least(0), sf::between(0, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 53, sf::between(0, 1), sf::between(0, 0.5)),
    own("size", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 54, sf::between(0, 1), sf::between(0, 1)),
};
// The same rows as kStripeParams in names, defaults and ranges. Both tables must keep the order of
// Arg, because uniforms_of_stripes and paint index the arguments of all three shaders by it.
constexpr sf::Param kDiagonalParams[] = {
    standard(KI_PARAM_SCALE_ID),
    own("width", KI_TYPE_FLOAT, sf::num(0.2), KI_VERSION_RAVD56, 50, sf::between(0, 1)),
    own("background colour", KI_TYPE_COLOUR, sf::rgb(1, 1, 1), KI_VERSION_RAVD56, 51, sf::at_least(0),
        sf::between(0, 1)),
    own("stripe colour", KI_TYPE_COLOUR, sf::rgb(1, 0, 0), KI_VERSION_RAVD56, 52, sf::at_least(0), sf::between(0, 1)),
    own("fuzz", KI_TYPE_FLOAT, sf::num(0.1), KI_VERSION_RAVD56, 53, sf::between(0, 1)),
    own("size", KI_TYPE_FLOAT, sf::num(1), KI_VERSION_RAVD56, 54, sf::between(0, 1)),
};
// Values stored under the earlier "size" reach "scale".
constexpr sf::History kHistories[] = {{kScale, kSize}};
// In the order of Uniform. phase_of and paint read the two unnamed floats; the named entries exist
// for the program texts, since paint takes its colours from the arguments.
constexpr sf::Param kUniforms[] = {unnamed(KI_TYPE_FLOAT), unnamed(KI_TYPE_FLOAT),
                                   program_uniform("BackColour", KI_TYPE_COLOUR),
                                   program_uniform("StripeColour", KI_TYPE_COLOUR),
                                   program_uniform("Params", KI_TYPE_HPOINT)};
// Params is the last enumerator, so a uniform added to only one of the two lists stops the build
// unless it goes after Params in the enum.
static_assert(std::size(kUniforms) == kParams + 1);

// Each list names what its shading function touches: Co is written, and the coordinates are those
// passed to phase_of.
constexpr const char *kSGlobals[] = {"Co", "s"};
constexpr const char *kTGlobals[] = {"Co", "t"};
constexpr const char *kDiagonalGlobals[] = {"Co", "s", "t"};

// The three shaders' entries, by the names the database knows them under.
constexpr KtShaderDataMethod ki_uniforms_function_wrapped_s_stripe_colour = uniforms_of_stripes,
                             ki_uniforms_function_wrapped_t_stripe_colour = uniforms_of_stripes,
                             ki_uniforms_function_wrapped_diagonal_colour = uniforms_of_stripes;
constexpr KtShaderDataMethod ki_load_function_wrapped_s_stripe_colour = load_stripes,
                             ki_load_function_wrapped_t_stripe_colour = load_stripes,
                             ki_load_function_wrapped_diagonal_colour = load_stripes;
constexpr KtShaderDataMethod ki_unload_function_wrapped_s_stripe_colour = unload_stripes,
                             ki_unload_function_wrapped_t_stripe_colour = unload_stripes,
                             ki_unload_function_wrapped_diagonal_colour = unload_stripes;

// Filled by position below, in the order shade, uniforms, load, unload. The last three have the
// same type, so the compiler will not notice if they are swapped.
struct Entries {
  KtShaderExecuteFunc shade;
  KtShaderDataMethod uniforms, load, unload;
};

// Builds the descriptor from the parts that differ. The spans and text pointers refer to the
// caller's data without copying it; the callers here pass constexpr objects at namespace scope,
// which last as long as the program.
sf::Shader stripes(const char *name, std::span<const sf::Param> params, std::span<const char *const> globals,
                   const Entries &e, const char *cg, const char *glsl) {
  // No GPU library is listed, unlike in the noise-based shaders, because the stripe texts call no
  // noise function.
  return {.name = name,
          .class_id = KI_SHADER_CLASS_COLOUR,
          .version = KI_VERSION_RAVD56,
          .params = params,
          .histories = kHistories,
          .uniforms = kUniforms,
          .globals = globals,
          .flags = flags_of(kSurfaceCoordinates, 0),
          .roles = {.preview = e.shade, .full = e.shade, .uniforms = e.uniforms, .load = e.load, .unload = e.unload},
          .cg = cg,
          .glsl = glsl,
          .capabilities = kColourCapabilities};
}

}  // namespace

// The globals, shading function and both texts must all be those for s; the parameter table is
// shared with the t stripe.
KtStatus kss_wrapped_s_stripe_colour(void) {
  return lt::register_shader(stripes("wrapped s stripe", kStripeParams, kSGlobals,
                                 {ki_shader_function_wrapped_s_stripe_colour, ki_uniforms_function_wrapped_s_stripe_colour,
                                  ki_load_function_wrapped_s_stripe_colour, ki_unload_function_wrapped_s_stripe_colour},
                                 cgki_shader_function_wrapped_s_stripe_colour.c_str(),
                                 openglki_shader_function_wrapped_s_stripe_colour.c_str()));
}

KtStatus kss_wrapped_t_stripe_colour(void) {
  return lt::register_shader(stripes("wrapped t stripe", kStripeParams, kTGlobals,
                                 {ki_shader_function_wrapped_t_stripe_colour, ki_uniforms_function_wrapped_t_stripe_colour,
                                  ki_load_function_wrapped_t_stripe_colour, ki_unload_function_wrapped_t_stripe_colour},
                                 cgki_shader_function_wrapped_t_stripe_colour.c_str(),
                                 openglki_shader_function_wrapped_t_stripe_colour.c_str()));
}

// Differs from the two stripes in its parameter table and in listing both coordinates as globals.
KtStatus kss_wrapped_diagonal_colour(void) {
  return lt::register_shader(stripes("wrapped diagonal", kDiagonalParams, kDiagonalGlobals,
                                 {ki_shader_function_wrapped_diagonal_colour, ki_uniforms_function_wrapped_diagonal_colour,
                                  ki_load_function_wrapped_diagonal_colour, ki_unload_function_wrapped_diagonal_colour},
                                 cgki_shader_function_wrapped_diagonal_colour.c_str(),
                                 openglki_shader_function_wrapped_diagonal_colour.c_str()));
}
