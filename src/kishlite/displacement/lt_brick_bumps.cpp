// "wrapped brick" and "wrapped textured brick": brick walls pressed into a surface
// through their helpers (lt_helper_bump.h). The helper colour paints grey bricks,
// 0.5 + 0.5 d with d the "brick displacement", in mortar of the middle grey; "wrapped
// textured brick" gives both its brick colours that grey, so that only bricks against
// mortar show. The real-time programs compute the brick height from four vectors the
// uniforms entry precomputes.

#include <cmath>

#include "lt_bump.h"
#include "lt_helper_bump.h"

namespace {

using namespace lt;

// The arguments both walls begin with.
enum Arg : KtNat32 { kAmplitude, kScale, kWidth, kHeight, kMortar, kDisplacement };

// The smallest period along s and of a row along t, and the fixed reciprocals that
// stand for them.
constexpr KtFloat kShortestPeriod = 1e-4f, kLargestFrequency = 10000.0f, kLargestRowFrequency = 5000.0f;

// The flags let the uniforms use a fixed reciprocal in place of a division by the replaced period.
struct Periods {
  KtFloat s, t;            // of a brick with its joint, and of a row
  bool short_s, short_t;   // below the smallest period (and set to it)
};

// A period is the brick plus one joint, times the scale: a width of 1 and a height of 0.5 with
// mortar of 0.1 give 1.1 and 0.6 at scale 1. The absolute value lets a negative scale through as
// its positive twin.
Periods periods(const _data *a) {
  const KtFloat scale = a[kScale].value.flt, mortar = a[kMortar].value.flt;
  Periods p{std::fabs((mortar + a[kWidth].value.flt) * scale), std::fabs((mortar + a[kHeight].value.flt) * scale),
            false, false};
  // A scale of 0, or a brick and mortar both of 0, would otherwise leave a zero divisor for
  // brick_edges.
  if (p.s < kShortestPeriod) p.s = kShortestPeriod, p.short_s = true;
  if (p.t < kShortestPeriod) p.t = kShortestPeriod, p.short_t = true;
  return p;
}

// The edges of a brick within one period along s (Param1) and across a row (Param2):
// the joint of the mortar's width centred on the period boundary, the fuzz its share
// used for the soft edge (the argument brought into [0, 1]).
void brick_edges(KtShaderData *d, KtNat32 fuzz_arg, const Periods &p, KtHPoint &along, KtHPoint &across) {
  _data *a = d->args;
  // The running wall's fuzz has no limits in its row, so it must be clamped before use; beyond 1,
  // lo would turn negative.
  const KtDouble f = clamped_fuzz(a[fuzz_arg]);
  const KtFloat scale = a[kScale].value.flt;
  const KtFloat joint = std::fabs(scale * a[kMortar].value.flt);
  const KtFloat sw = std::fabs(scale * a[kWidth].value.flt), sh = std::fabs(scale * a[kHeight].value.flt);
  // lo and hi bound the soft edge around half the joint. A joint of 0.1 with f = 0.5 gives 0.025
  // and 0.075; f = 0 brings both to 0.05, a hard edge, and f = 1 spreads the edge over the whole
  // joint.
  const auto lo = static_cast<KtFloat>((1 - f) * 0.5 * joint), hi = static_cast<KtFloat>((1 + f) * 0.5 * joint);
  // Dividing by the period brings the edges into [0, 1]. With the numbers above and a width of 1,
  // they are 0.023, 0.068, 0.932 and 0.977: the brick rises between the first two and falls
  // between the last two, symmetric about the middle.
  along = KtHPoint{lo / p.s, hi / p.s, (sw + lo) / p.s, (sw + hi) / p.s};
  // The same across one row, not the pair of rows: the program has already stretched the row to
  // [0, 1] when it compares. A height of 0.5 gives 0.042, 0.125, 0.875 and 0.958.
  across = KtHPoint{lo / p.t, hi / p.t, (lo + sh) / p.t, (hi + sh) / p.t};
}

// The part of the argument passing that both walls share. Brick colours and fuzz are left to each
// wall, as their names or positions differ.
void pass_walls(KtShader *colour, const _data *a) {
  for (const auto &[name, arg] : {std::pair{"scale", kScale}, std::pair{"brick width", kWidth},
                                  std::pair{"brick height", kHeight}, std::pair{"mortar size", kMortar}})
    pass(colour, name, float_value(a[arg].value.flt));
  pass(colour, "mortar colour", grey_value(kMiddleGrey));
}

// Both walls use this layout and the same uniform rows, but they order the components of Param0
// and Param3 differently, so each entry must be read together with its own height text.
enum Uniform : KtNat32 { kParam0 = 2, kParam1, kParam2, kParam3 };

/* ---- wrapped brick ----------------------------------------------------------------------------------------- */

namespace running {

// The fuzz follows the shared arguments directly here, while the textured wall has three more
// before it. That is why brick_edges is told its index.
constexpr KtNat32 kFuzz = kDisplacement + 1;

void pass_on(KtShader *colour, const _data *a) {
  pass_walls(colour, a);
  pass(colour, "brick colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "fuzz", float_value(a[kFuzz].value.flt));
}

// Param0 holds each period beside its reciprocal, because the program first wraps a coordinate
// into the period and then scales it to [0, 1].
void program_uniforms(KtShaderData *d) {
  const Periods p = periods(d->args);
  KtHPoint &p0 = d->uniforms[kParam0].value.hpoint;
  p0.x = p.s;
  p0.z = p.short_s ? kLargestFrequency : 1 / p.s;
  // The pattern repeats after two rows, hence the doubled period and the halved reciprocal in w.
  // With rows of 0.6 these are 1.2 and 0.833: t = 0.9 becomes 0.75, the middle of the second row,
  // where a u of 0.3 is shifted to 0.8.
  p0.y = p.short_t ? 2 * kShortestPeriod : 2 * p.t;
  p0.w = p.short_t ? kLargestRowFrequency : 0.5f / p.t;
  // Param1 and Param2 are filled in place through the references.
  brick_edges(d, kFuzz, p, d->uniforms[kParam1].value.hpoint, d->uniforms[kParam2].value.hpoint);
  const _data *a = d->args;
  KtHPoint &p3 = d->uniforms[kParam3].value.hpoint;
  // The program blends from y to x by the brick's share and multiplies by z. With d = 0.5, an
  // amplitude of 0.04 and scale 1, mortar lies at 0.02 and brick at 0.03.
  p3.x = raised_grey(a[kDisplacement].value.flt);
  p3.y = kMiddleGrey;
  // The scale multiplies the amplitude, so the relief grows along with the bricks. The program
  // does not read w.
  p3.z = a[kAmplitude].value.flt * a[kScale].value.flt;
}

}  // namespace running

/* ---- wrapped textured brick ------------------------------------------------------------------------------- */

namespace textured {

// Continues the shared numbering; the enumerators must follow the last four rows of
// kTexturedParams.
enum Arg : KtNat32 { kRoughScale = kDisplacement + 1, kRoughAmplitude, kOffset, kFuzz };

void pass_on(KtShader *colour, const _data *a) {
  pass_walls(colour, a);
  // Computed once and given to both colours, since two different greys would put bricks at
  // different heights.
  const _data brick = grey_value(raised_grey(a[kDisplacement].value.flt));
  pass(colour, "brick colour 1", brick);
  pass(colour, "brick colour 2", brick);
  for (const auto &[name, arg] : {std::pair{"rough scale", kRoughScale}, std::pair{"rough amplitude", kRoughAmplitude},
                                  std::pair{"offset", kOffset}, std::pair{"fuzz", kFuzz}})
    pass(colour, name, float_value(a[arg].value.flt));
}

// No period is stored here, unlike in the running wall: this program scales first and then takes
// the fractional part, so the reciprocals are enough.
void program_uniforms(KtShaderData *d) {
  const Periods p = periods(d->args);
  const _data *a = d->args;
  // The largest frequency is the regular one divided by the smallest period, 10 / 0.0001, so the
  // frequency does not jump where the fixed value takes over.
  constexpr KtFloat kRoughFrequency = 10, kLargestRoughFrequency = 100000, kRoughShare = 0.05f;
  const KtFloat rough_scale = a[kRoughScale].value.flt;
  // The noise is sampled at (u, v), after scaling to periods, so its grain follows the size of the
  // bricks. A rough scale of 0.2 gives a frequency of 50, and a rough amplitude of 1 moves the
  // edges by 0.05 times the noise. Testing the absolute value keeps a rough scale near 0 away from
  // the division.
  d->uniforms[kParam0].value.hpoint =
      KtHPoint{p.short_s ? kLargestFrequency : 1 / p.s, p.short_t ? kLargestRowFrequency : 0.5f / p.t,
               kRoughShare * a[kRoughAmplitude].value.flt,
               std::fabs(static_cast<KtDouble>(rough_scale)) >= kShortestPeriod ? kRoughFrequency / rough_scale
                                                                                 : kLargestRoughFrequency};
  brick_edges(d, kFuzz, p, d->uniforms[kParam1].value.hpoint, d->uniforms[kParam2].value.hpoint);
  // The offset comes first and is a share of the brick period by which every second row moves; 0.5
  // gives the running bond. The greys sit in z and w here, and the program blends from z to w
  // before multiplying by y.
  d->uniforms[kParam3].value.hpoint = KtHPoint{a[kOffset].value.flt, a[kAmplitude].value.flt * a[kScale].value.flt,
                                               kMiddleGrey, raised_grey(a[kDisplacement].value.flt)};
}

}  // namespace textured

// Each constant is passed by reference as a template argument, which gives every wall its own
// reset and load functions without any stored state.
constexpr HelperBump kRunning{"wrapped brick", running::pass_on, running::program_uniforms};
constexpr HelperBump kTextured{"wrapped textured brick", textured::pass_on, textured::program_uniforms};

/* ---- the texts ------------------------------------------------------------------------------------------- */

// The brick's share of a point at (p, w) within a brick period and a row.
#define KI_LT_BRICK_SHARE(P, W)                                                                                  \
  "  float brick = bump_smoothstep(Param1.x, Param1.y, " P ") * (1.0 - bump_smoothstep(Param1.z, Param1.w, " P \
  ")) *\n"                                                                                                       \
  "                bump_smoothstep(Param2.x, Param2.y, " W ") * (1.0 - bump_smoothstep(Param2.z, Param2.w, " W \
  "));\n"
// The order of this list is the order in which the main text passes the four vectors.
#define KI_LT_BRICK_ARGS(VEC4) VEC4 " Param0, " VEC4 " Param1, " VEC4 " Param2, " VEC4 " Param3"

// Running bond: every second row shifted by half a brick.
#define KI_LT_BRICK_HEIGHT(WRAP, VEC4, MIX)                                    \
  KI_LT_BUMP_STEP WRAP                                                         \
  "float brick_height(float s, float t, " KI_LT_BRICK_ARGS(VEC4) ") {\n"       \
  "  float u = bump_wrap(s, Param0.x) * Param0.z;\n"                           \
  "  float v = bump_wrap(t, Param0.y) * Param0.w;\n"                           \
  "  if (v < 0.5) {\n"                                                         \
  "    v = 2.0 * v;\n"                                                         \
  "  } else {\n"                                                               \
  "    v = 2.0 * (v - 0.5);\n"                                                 \
  "    u = u > 0.5 ? u - 0.5 : u + 0.5;\n"                                     \
  "  }\n" KI_LT_BRICK_SHARE("u", "v")                                          \
  "  return " MIX "(Param3.y, Param3.x, brick) * Param3.z;\n"                  \
  "}\n"

// Rows shifted by the offset, the edges roughened by a noise of the position.
#define KI_LT_TEXTURED_BRICK_HEIGHT(VEC2, VEC4, FRACT, MIX)                    \
  KI_LT_BUMP_STEP                                                              \
  "float brick_height(float s, float t, " KI_LT_BRICK_ARGS(VEC4) ") {\n"       \
  "  float u = s * Param0.x;\n"                                                \
  "  float v = t * Param0.y;\n"                                                \
  "  float r = Param0.z * ksd_snoise2(" VEC2 "(u, v) * Param0.w);\n"           \
  "  u = u + r;\n"                                                             \
  "  v = v + r;\n"                                                             \
  "  float w = " FRACT "(v);\n"                                                \
  "  float p;\n"                                                               \
  "  if (w < 0.5) {\n"                                                         \
  "    p = " FRACT "(u);\n"                                                    \
  "    w = 2.0 * w;\n"                                                         \
  "  } else {\n"                                                               \
  "    u = u - Param3.x;\n"                                                    \
  "    p = " FRACT "(u);\n"                                                    \
  "    w = 2.0 * (w - 0.5);\n"                                                 \
  "  }\n" KI_LT_BRICK_SHARE("p", "w")                                          \
  "  return " MIX "(Param3.z, Param3.w, brick) * Param3.y;\n"                  \
  "}\n"

// The step of 0.001 is in texture coordinates, and the same number goes to the normal function.
// The text uses no vector type or fraction function, so it reads the same in both languages, and
// it fits any wall whose helper text defines brick_height with this signature.
constexpr char kBrickMain[] =
    "float h = brick_height(TexCoords.x, TexCoords.y, Param0, Param1, Param2, Param3);\n"
    "float h_ds = brick_height(TexCoords.x + 0.001, TexCoords.y, Param0, Param1, Param2, Param3);\n"
    "float h_dt = brick_height(TexCoords.x, TexCoords.y + 0.001, Param0, Param1, Param2, Param3);\n"
    "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n";

constexpr auto opengl_utilski_shader_function_wrapped_brick_displacement =
    sf::hex_lower(KI_LT_BRICK_HEIGHT(KI_LT_WRAP_GLSL, "vec4", "mix"));
constexpr auto cg_utilski_shader_function_wrapped_brick_displacement =
    sf::hex_lower(KI_LT_BRICK_HEIGHT(KI_LT_WRAP_CG, "float4", "lerp"));
constexpr auto openglki_shader_function_wrapped_brick_displacement = sf::hex_lower(kBrickMain);
// A reference and not a copy: an edit to the main text reaches both languages and both walls.
constexpr auto &cgki_shader_function_wrapped_brick_displacement = openglki_shader_function_wrapped_brick_displacement;

constexpr auto opengl_utilski_shader_function_wrapped_textured_brick_displacement =
    sf::hex_lower(KI_LT_TEXTURED_BRICK_HEIGHT("vec2", "vec4", "fract", "mix"));
constexpr auto cg_utilski_shader_function_wrapped_textured_brick_displacement =
    sf::hex_lower(KI_LT_TEXTURED_BRICK_HEIGHT("float2", "float4", "frac", "lerp"));
// "wrapped textured brick" takes the same main text.

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;

constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range = sf::no_limits(),
                         sf::Limits hint = sf::no_limits()) {
  return own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range, hint);
}
// A length of the wall.
constexpr sf::Param length(const char *name, double def, KtNat32 uid, sf::Limits range = sf::at_least(0),
                           sf::Limits hint = sf::no_limits()) {
  sf::Param p = real(name, def, uid, range, hint);
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}

// The first six rows must match the shared Arg, as periods and pass_walls read both walls through
// it.
constexpr sf::Param kRunningParams[] = {
    real("displacement amplitude", 0.04, 49, sf::at_least(0)),
    standard(KI_PARAM_SCALE_ID),
    length("brick width", 1.0, 51),
    length("brick height", 0.5, 52),
    length("mortar size", 0.1, 53),
    real("brick displacement", 0.5, 54, sf::between(-1, 1)),
    real("fuzz", 0.5, 55),
};
constexpr sf::Param kTexturedParams[] = {
    real("displacement amplitude", 0.04, 49, sf::at_least(0)),
    standard(KI_PARAM_SCALE_ID),
    length("brick width", 1.0, 51, sf::between(0, 1), sf::between(0.7, 1)),
    length("brick height", 0.5, 52, sf::between(0, 1), sf::between(0.3, 0.5)),
    length("mortar size", 0.1, 53, sf::between(0, 0.5), sf::between(0.1, 0.3)),
    real("brick displacement", 0.5, 54, sf::between(-1, 1)),
    real("rough scale", 1.0, 55, sf::between(0, 1), sf::between(0.2, 0.5)),
    real("rough amplitude", 1.0, 56, sf::between(0, 1), sf::between(0.5, 0.8)),
    real("offset", 0.5, 57, sf::between(0, 0.5)),
    real("fuzz", 0.5, 58),
};
// Two helper slots come first, which is why the Uniform enumeration begins at 2.
constexpr sf::Param kUniforms[] = {kHelperSlot,
                                   kHelperSlot,
                                   program_uniform("Param0", KI_TYPE_HPOINT),
                                   program_uniform("Param1", KI_TYPE_HPOINT),
                                   program_uniform("Param2", KI_TYPE_HPOINT),
                                   program_uniform("Param3", KI_TYPE_HPOINT)};
// Only the counts are checked; a swapped pair of rows would still compile and feed values to the
// wrong arguments.
static_assert(std::size(kRunningParams) == running::kFuzz + 1 && std::size(kTexturedParams) == textured::kFuzz + 1 &&
              std::size(kUniforms) == kParam3 + 1);

// Setting this list replaces the one already in the description, so the displacement library has
// to be named again beside the noise.
constexpr const char *kTexturedLibraries[] = {"KSD displacement", "KSD simple noise2"};

// The registration of a wall: its rows, its texts and, beyond "KSD displacement", the
// libraries they call.
template <const HelperBump &Bump>
KtStatus register_wall(const char *name, std::span<const sf::Param> params, const char *cg_helpers,
                       const char *glsl_helpers, std::span<const char *const> libraries = {}) {
  sf::Shader sh = helper_bump_shader(name, reset_helper_bump<Bump>, load_helper_bump<Bump>);
  sh.params = params;
  sh.uniforms = kUniforms;
  sh.cg = cgki_shader_function_wrapped_brick_displacement.c_str();
  sh.glsl = openglki_shader_function_wrapped_brick_displacement.c_str();
  sh.cg_helpers = cg_helpers;
  sh.glsl_helpers = glsl_helpers;
  // An empty list keeps the libraries set by helper_bump_shader, which is what the running wall
  // relies on.
  if (!libraries.empty()) sh.gpu_libraries = libraries;
  return lt::register_shader(sh);
}

}  // namespace

// The template argument and the parameter rows must belong to the same wall, because the callbacks
// index the arguments by their own enumeration.
KtStatus kss_wrapped_brick_displacement(void) {
  return register_wall<kRunning>("wrapped brick", kRunningParams,
                                 cg_utilski_shader_function_wrapped_brick_displacement.c_str(),
                                 opengl_utilski_shader_function_wrapped_brick_displacement.c_str());
}

KtStatus kss_wrapped_textured_brick_disp(void) {
  return register_wall<kTextured>("wrapped textured brick", kTexturedParams,
                                  cg_utilski_shader_function_wrapped_textured_brick_displacement.c_str(),
                                  opengl_utilski_shader_function_wrapped_textured_brick_displacement.c_str(),
                                  kTexturedLibraries);
}
