// "wrapped polka", "solid polka", "marble", "solid clouds", "simple wood" and "blue
// marble": bumps that relieve the colour pattern of the same name through its helpers
// (lt_helper_bump.h). The helper paints the raised part (the spots, the veins, the
// clouds, the rings) in the grey g = 0.5 + 0.5 d, d the shader's own displacement
// argument, and the rest in the middle grey; "blue marble" keeps its helper's own
// colours, so its relief follows their brightness. All but "wrapped polka" work on the
// point P; "marble" and "blue marble" carry no real-time text.

#include <cmath>

#include "ki_support.hpp"
#include "lt_bump.h"
#include "lt_helper_bump.h"

namespace {

using namespace lt;

// v1 / v, or `fallback` for a v of magnitude below 1e-6 (compared in double precision).
KtFloat ratio_or(KtFloat v1, KtFloat v, KtFloat fallback) {
  constexpr KtDouble kSmallest = 1e-6;
  // A negative v of sufficient size passes and keeps its sign in the result. A NaN fails the
  // comparison and takes the fallback.
  return std::fabs(static_cast<KtDouble>(v)) >= kSmallest ? v1 / v : fallback;
}

// Gives the detail to the helper as an integer value, where the other numbers go through
// float_value.
_data whole_value(KtInt32 v) { return ki::data_int32(v); }

// Points and vectors share the same member of the value, so the caller states which of the two the
// type tag should say.
_data triple_value(KtType type, const KtPoint &p) {
  // Starting from data_none gives the remaining fields a defined state before the type and the
  // value are set.
  _data v = ki::data_none();
  v.type = type;
  v.value.point = p;
  return v;
}

/* ---- wrapped polka and solid polka ------------------------------------------------------------------------- */

namespace polka {

// Both polka shaders use these positions, so kWrappedPolkaParams and kSolidPolkaParams must keep
// the same order of rows.
enum Arg : KtNat32 { kAmplitude, kScale, kSeparation, kRadius, kSoftness, kDisplacement };
// Numbering starts at 2 because slots 0 and 1 are the helper's, the two kHelperSlot rows. kSecond
// is a single float for the wrapped shader and a point for the solid one.
enum Uniform : KtNat32 { kParams = 2, kSecond };

// Serves both polka shaders. The four lengths go to the helper under the same names and unchanged;
// the helper's two colours are replaced by greys, which turns its pattern into a height.
void pass_on(KtShader *colour, const _data *a) {
  for (const auto &[name, arg] : {std::pair{"scale", kScale}, std::pair{"separation", kSeparation},
                                  std::pair{"radius", kRadius}, std::pair{"edge softness", kSoftness}})
    pass(colour, name, float_value(a[arg].value.flt));
  pass(colour, "background colour", grey_value(kMiddleGrey));
  // The default displacement 0.5 gives 0.5 + 0.5 x 0.5 = 0.75 for the spots against 0.5 around
  // them. A displacement of 0 makes the two equal and the surface flat, and a negative one sinks
  // the spots.
  pass(colour, "spot colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
}

// The lattice: (period, centre, squared inner radius, squared outer radius).
KtHPoint lattice(const _data *a) {
  // The separation is relative to the scale, so changing the scale alone resizes spots and gaps
  // together.
  const KtFloat s = a[kScale].value.flt, p = s * a[kSeparation].value.flt;
  // The softness widens the spot outwards from its radius. The radii are squared because the texts
  // compare them with dot(d, d) and so need no square root. The defaults give (1, 0.5, 0.16,
  // 0.25): inner radius 0.4, outer 0.5. A softness of 0 makes the two equal, which the texts'
  // bump_smoothstep has to accept.
  const KtFloat inner = s * a[kRadius].value.flt, outer = s * a[kSoftness].value.flt + s * a[kRadius].value.flt;
  return {p, 0.5f * p, inner * inner, outer * outer};
}

void wrapped_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  d->uniforms[kParams].value.hpoint = lattice(a);
  // The text's height is 0 inside a spot and 1 outside, so the factor is negative to raise the
  // spots. The half comes from the grey, which moves by 0.5 d. The defaults give 0.5 x 0.04 x 1 x
  // -0.5 = -0.01: the surroundings lie 0.01 below the spots.
  d->uniforms[kSecond].value.flt =
      a[kDisplacement].value.flt * a[kAmplitude].value.flt * a[kScale].value.flt * -0.5f;
}

void solid_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  d->uniforms[kParams].value.hpoint = lattice(a);
  // Here the text mixes the two greys itself, so they are sent as they are, with the amplitude in
  // z. The defaults give 0.5, 0.75 and 0.04, a step of 0.25 x 0.04 = 0.01, the same as in the
  // wrapped shader.
  d->uniforms[kSecond].value.point =
      KtPoint{kMiddleGrey, raised_grey(a[kDisplacement].value.flt), a[kAmplitude].value.flt * a[kScale].value.flt};
}

}  // namespace polka

/* ---- marble and blue marble ------------------------------------------------------------------------------- */

namespace marble {

// The order is that of kMarbleParams. There is no Uniform enum beside it, as the shader has just
// the two helper slots.
enum Arg : KtNat32 { kAmplitude, kScale, kDetail, kDisplacement, kContrast, kGrain, kGrainScale };

// The ground keeps the middle grey and the veins take the raised one, so the relief of the veins
// follows the sign of the displacement. The contrast and grain settings reach the helper
// unchanged.
void pass_on(KtShader *colour, const _data *a) {
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "detail", whole_value(a[kDetail].value.int32));
  pass(colour, "ground colour", grey_value(kMiddleGrey));
  pass(colour, "vein colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "vein contrast", float_value(a[kContrast].value.flt));
  pass(colour, "grain", float_value(a[kGrain].value.flt));
  pass(colour, "grain scale", float_value(a[kGrainScale].value.flt));
}

namespace blue {
// A separate list in a nested namespace, because this shader has no displacement, contrast or
// grain arguments.
enum Arg : KtNat32 { kAmplitude, kScale, kDetail };
// No colours are passed, so the helper's own remain in force and there is no grey to compute.
void pass_on(KtShader *colour, const _data *a) {
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "detail", whole_value(a[kDetail].value.int32));
}
}  // namespace blue

// Neither has real-time uniforms.
void no_uniforms(KtShaderData *) {}

}  // namespace marble

/* ---- solid clouds ----------------------------------------------------------------------------------------- */

namespace clouds {

// The displacement comes before the detail here, the reverse of marble; the rows of kCloudsParams
// follow the same order.
enum Arg : KtNat32 { kAmplitude, kScale, kDisplacement, kDetail };
enum Uniform : KtNat32 { kParams = 2, kAmplitudeUniform };

// The background takes the middle grey and the clouds the raised one, the same two values that
// program_uniforms sends to the texts.
void pass_on(KtShader *colour, const _data *a) {
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "background colour", grey_value(kMiddleGrey));
  pass(colour, "clouds colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "detail", whole_value(a[kDetail].value.int32));
}

// The weight of the first octave of the helper's turbulence: the inverse of the sum
// 0.5 + 0.25 + ... of `detail` terms, formed term by term in single precision.
KtFloat first_octave_weight(KtInt32 detail) {
  // The detail must be at least 1, the lower bound of its row, as an empty sum would put 0 under
  // the division.
  KtFloat sum = 0, term = 0.5f;
  // For a detail of 2 the sum is 0.5 + 0.25 = 0.75 and the weight 1.333; for a detail of 1 it is
  // 2. More detail thus lowers the share of the one octave that the text draws.
  for (KtInt32 i = 0; i < detail; ++i, term *= 0.5f) sum += term;
  return 1 / sum;
}

// Prepares the numbers for the one-octave text; the software path takes its values through pass_on
// instead.
void program_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat s = a[kScale].value.flt;
  // The fallback equals 10 / 1e-6, so the frequency does not jump where a positive scale falls
  // below the limit in ratio_or.
  constexpr KtFloat kFrequency = 10, kLargestFrequency = 10000000;
  // The text reads x as the frequency, y as the octave's weight, and z and w as the two ends of
  // its mix, the background first. A scale of 2 gives a frequency of 5.
  d->uniforms[kParams].value.hpoint = KtHPoint{ratio_or(kFrequency, s, kLargestFrequency),
                                               first_octave_weight(a[kDetail].value.int32), kMiddleGrey,
                                               raised_grey(a[kDisplacement].value.flt)};
  // Multiplying by the scale lets the heights grow with the pattern, so its slopes, and with them
  // the look of the relief, stay alike at different scales.
  d->uniforms[kAmplitudeUniform].value.flt = a[kAmplitude].value.flt * s;
}

}  // namespace clouds

/* ---- simple wood ------------------------------------------------------------------------------------------ */

namespace wood {

// The order is that of kWoodParams.
enum Arg : KtNat32 { kAmplitude, kScale, kDisplacement, kAxisPoint, kAxis, kNoise };
// The first two slots are the helper's. The other four each reach the texts under a name of their
// own, listed in kWoodUniforms.
enum Uniform : KtNat32 { kAxisPointUniform = 2, kAxisUniform, kParam, kColour };

// The light wood is the raised part and the dark wood stays at the middle grey, so a positive
// displacement raises the broad light bands and leaves the narrow dark ones low.
void pass_on(KtShader *colour, const _data *a) {
  pass(colour, "scale", float_value(a[kScale].value.flt));
  pass(colour, "light wood colour", grey_value(raised_grey(a[kDisplacement].value.flt)));
  pass(colour, "dark wood colour", grey_value(kMiddleGrey));
  pass(colour, "point on axis", triple_value(KI_TYPE_POINT, a[kAxisPoint].value.point));
  // The helper gets the axis as the user gave it; unit_axis is applied just to the copy sent to
  // the texts.
  pass(colour, "axis direction", triple_value(KI_TYPE_VECTOR, a[kAxis].value.point));
  pass(colour, "noise", float_value(a[kNoise].value.flt));
}

// The axis made unit; one shorter than 0.001 (in double precision) is the z axis.
KtPoint unit_axis(const KtPoint &v) {
  constexpr KtDouble kShortest = 0.001;
  // The squares are formed in double precision, so a large or tiny single-precision component
  // neither overflows nor vanishes when squared.
  const KtDouble length = std::sqrt(static_cast<KtDouble>(v.x) * v.x + static_cast<KtDouble>(v.y) * v.y +
                                    static_cast<KtDouble>(v.z) * v.z);
  // Written as a negated comparison so that a NaN length takes the z axis as well.
  if (!(length >= kShortest)) return KtPoint{0, 0, 1};
  // An axis of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
  return KtPoint{static_cast<KtFloat>(v.x / length), static_cast<KtFloat>(v.y / length),
                 static_cast<KtFloat>(v.z / length)};
}

// Fills the four uniforms that swood_height takes as its parameters after the point.
void program_uniforms(KtShaderData *d) {
  const _data *a = d->args;
  const KtFloat s = a[kScale].value.flt;
  constexpr KtFloat kLargestFrequency = 1000000;
  d->uniforms[kAxisPointUniform].value.point = a[kAxisPoint].value.point;
  // The text finds the squared distance from the axis as dot(e, e) - along * along, which holds
  // only for an axis of length 1.
  d->uniforms[kAxisUniform].value.point = unit_axis(a[kAxis].value.point);
  // The text reads x as the strength of the noise, y as the number of rings per unit and z as the
  // final height factor. A scale of 0.5 gives two rings per unit; a scale near 0 gives 1000000.
  d->uniforms[kParam].value.point =
      KtPoint{a[kNoise].value.flt, ratio_or(1, s, kLargestFrequency), a[kAmplitude].value.flt * s};
  // The third component is not the program's.
  KtPoint &c = d->uniforms[kColour].value.point;
  // The mix in the text starts from x, the dark wood, and ends at y, the light wood.
  c.x = kMiddleGrey;
  c.y = raised_grey(a[kDisplacement].value.flt);
}

}  // namespace wood

/* ---- the helper-based entries ----------------------------------------------------------------------------- */

constexpr HelperBump kWrappedPolka{"wrapped polka", polka::pass_on, polka::wrapped_uniforms};
// These objects are passed to register_bump as template arguments by reference, which needs static
// storage. The two polka entries share pass_on and differ in their uniforms and in the space they
// work in.
constexpr HelperBump kSolidPolka{"solid polka", polka::pass_on, polka::solid_uniforms, BumpSpace::solid};
// The space without a program goes with the absence of texts: the two marble entries also register
// without a Texts argument and send no uniforms.
constexpr HelperBump kMarble{"marble", marble::pass_on, marble::no_uniforms, BumpSpace::solid_without_program};
constexpr HelperBump kBlueMarble{"blue marble", marble::blue::pass_on, marble::no_uniforms,
                                 BumpSpace::solid_without_program};
constexpr HelperBump kClouds{"solid clouds", clouds::pass_on, clouds::program_uniforms, BumpSpace::solid};
constexpr HelperBump kWood{"simple wood", wood::pass_on, wood::program_uniforms, BumpSpace::solid};

/* ---- the texts ------------------------------------------------------------------------------------------- */

// 0 inside a spot, 1 outside, a smooth ring between the two squared radii.
#define KI_LT_POLKA_HEIGHT(WRAP, VEC2, VEC4)                                                  \
  KI_LT_BUMP_STEP WRAP                                                                        \
  "float polkd_height(" VEC2 " st, " VEC4 " Params) {\n"                                      \
  "  " VEC2 " w = " VEC2 "(bump_wrap(st.x, Params.x), bump_wrap(st.y, Params.x));\n"          \
  "  " VEC2 " d = " VEC2 "(Params.y, Params.y) - w;\n"                                        \
  "  return bump_smoothstep(Params.z, Params.w, dot(d, d));\n"                                \
  "}\n"
// Takes the height at the point and at a step of 0.001 along s and along t. The same 0.001 is the
// last argument of ksd_normal_from_heights, so the two must change together.
#define KI_LT_POLKA_MAIN(VEC2)                                                                 \
  "float h = polkd_height(TexCoords.xy, Params) * Amplitude;\n"                                \
  "float h_ds = polkd_height(TexCoords.xy + " VEC2 "(0.001, 0.0), Params) * Amplitude;\n"      \
  "float h_dt = polkd_height(TexCoords.xy + " VEC2 "(0.0, 0.001), Params) * Amplitude;\n"      \
  "N = ksd_normal_from_heights(h, h_ds, h_dt, N, dPds, dPdt, 0.001);\n"

// g inside a sphere, 0.5 outside.
#define KI_LT_SOLID_POLKA_HEIGHT(NAME, WRAP, VEC3, VEC4, MIX)                                             \
  KI_LT_BUMP_STEP WRAP                                                                                    \
  "float " NAME "(" VEC3 " q, " VEC4 " Params0, " VEC3 " Params1) {\n"                                    \
  "  " VEC3 " w = " VEC3 "(bump_wrap(q.x, Params0.x), bump_wrap(q.y, Params0.x), bump_wrap(q.z, Params0.x));\n" \
  "  " VEC3 " e = " VEC3 "(Params0.y, Params0.y, Params0.y) - w;\n"                                       \
  "  return " MIX "(Params1.y, Params1.x, bump_smoothstep(Params0.z, Params0.w, dot(e, e)));\n"            \
  "}\n"

// The three points of the solid programs and the normal of their heights.
#define KI_LT_SOLID_MAIN(VEC3, HEIGHT, ARGS, AMPLITUDE)                                          \
  VEC3 " du, dv;\n"                                                                              \
  "ksd_tangent_space_vectors(du, dv, N, 0.001);\n"                                               \
  VEC3 " P_du = P + du;\n"                                                                       \
  VEC3 " P_dv = P + dv;\n"                                                                       \
  "float h = " HEIGHT "(P" ARGS ") * " AMPLITUDE ";\n"                                           \
  "float h_du = " HEIGHT "(P_du" ARGS ") * " AMPLITUDE ";\n"                                     \
  "float h_dv = " HEIGHT "(P_dv" ARGS ") * " AMPLITUDE ";\n"                                     \
  "N = ksd_normal(N, h, P_du, du, h_du, P_dv, dv, h_dv, 1000.0);\n"

// One octave of the clouds' noise between the background and the clouds' grey.
#define KI_LT_CLOUDS_HEIGHT(VEC3, VEC4, MIX)                                                     \
  "float sclds_height(" VEC3 " q, " VEC4 " Params) {\n"                                          \
  "  return " MIX "(Params.z, Params.w, Params.y * abs(0.5 - ksd_noise3(Params.x * q)));\n"      \
  "}\n"

// The rings around the axis: the light grey over most of a ring, the dark one in the
// narrow band at its end.
#define KI_LT_WOOD_HEIGHT(VEC3, FRACT, MIX)                                                          \
  "float swood_height(" VEC3 " q, " VEC3 " cg_axis_point, " VEC3 " cg_actual_axis, " VEC3 " Param, " \
  VEC3 " cg_colour) {\n"                                                                             \
  "  " VEC3 " e = q - cg_axis_point;\n"                                                              \
  "  float along = dot(e, cg_actual_axis);\n"                                                        \
  "  float r2 = dot(e, e) - along * along;\n"                                                        \
  "  float r = r2 > 0.0 ? sqrt(r2) : 0.0;\n"                                                         \
  "  r = r * Param.y + ksd_noise3(10.0 * e * Param.y) * Param.x;\n"                                  \
  "  float f = " FRACT "(r);\n"                                                                      \
  "  float v = smoothstep(0.0, 0.8, f) * (1.0 - smoothstep(0.83, 0.9, f));\n"                        \
  "  return " MIX "(cg_colour.x, cg_colour.y, v);\n"                                                 \
  "}\n"
// Starts with a comma because KI_LT_SOLID_MAIN pastes it straight after the point in each call.
// The names must match those in kWoodUniforms, and their order that of swood_height's parameters.
#define KI_LT_WOOD_ARGS ", cg_axis_point, cg_actual_axis, Param, cg_colour"

// The wrap text is passed in per language and placed ahead of the height function, which calls
// bump_wrap and so needs it declared first.
constexpr auto opengl_utilski_shader_function_wrapped_polka_displacement =
    sf::hex_lower(KI_LT_POLKA_HEIGHT(KI_LT_WRAP_GLSL, "vec2", "vec4"));
constexpr auto cg_utilski_shader_function_wrapped_polka_displacement =
    sf::hex_lower(KI_LT_POLKA_HEIGHT(KI_LT_WRAP_CG, "float2", "float4"));
constexpr auto openglki_shader_function_wrapped_polka_displacement = sf::hex_lower(KI_LT_POLKA_MAIN("vec2"));
constexpr auto cgki_shader_function_wrapped_polka_displacement = sf::hex_lower(KI_LT_POLKA_MAIN("float2"));

// The height function has a different name in each language, glsl_polka and cg_polka, and the main
// texts below must call it by the matching name.
constexpr auto opengl_utilski_shader_function_solid_polka_displacement =
    sf::hex_lower(KI_LT_SOLID_POLKA_HEIGHT("glsl_polka", KI_LT_WRAP_GLSL, "vec3", "vec4", "mix"));
constexpr auto cg_utilski_shader_function_solid_polka_displacement =
    sf::hex_lower(KI_LT_SOLID_POLKA_HEIGHT("cg_polka", KI_LT_WRAP_CG, "float3", "float4", "lerp"));
// The amplitude is the third component of Params1, where solid_uniforms puts it.
constexpr auto openglki_shader_function_solid_polka_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("vec3", "glsl_polka", ", Params0, Params1", "Params1.z"));
constexpr auto cgki_shader_function_solid_polka_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("float3", "cg_polka", ", Params0, Params1", "Params1.z"));

// The two languages differ in the vector types and in the name of the mixing function; the body is
// the same.
constexpr auto opengl_utilski_shader_function_solid_clouds_displacement =
    sf::hex_lower(KI_LT_CLOUDS_HEIGHT("vec3", "vec4", "mix"));
constexpr auto cg_utilski_shader_function_solid_clouds_displacement =
    sf::hex_lower(KI_LT_CLOUDS_HEIGHT("float3", "float4", "lerp"));
// The amplitude comes from a uniform of its own here, as the four components of Params are taken.
constexpr auto openglki_shader_function_solid_clouds_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("vec3", "sclds_height", ", Params", "Amplitude"));
constexpr auto cgki_shader_function_solid_clouds_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("float3", "sclds_height", ", Params", "Amplitude"));

constexpr auto opengl_utilski_shader_function_simple_wood_displacement =
    sf::hex_lower(KI_LT_WOOD_HEIGHT("vec3", "fract", "mix"));
constexpr auto cg_utilski_shader_function_simple_wood_displacement =
    sf::hex_lower(KI_LT_WOOD_HEIGHT("float3", "frac", "lerp"));
// Param.z is the amplitude times the scale, packed by wood::program_uniforms.
constexpr auto openglki_shader_function_simple_wood_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("vec3", "swood_height", KI_LT_WOOD_ARGS, "Param.z"));
constexpr auto cgki_shader_function_simple_wood_displacement =
    sf::hex_lower(KI_LT_SOLID_MAIN("float3", "swood_height", KI_LT_WOOD_ARGS, "Param.z"));

/* ---- the rows -------------------------------------------------------------------------------------------- */

constexpr KtNat32 V76 = KI_VERSION_RAVD76;

// The first row of all six lists, in line with kAmplitude being 0 in each Arg enum. The default
// alone varies from shader to shader.
constexpr sf::Param amplitude(double def) {
  return own("displacement amplitude", KI_TYPE_FLOAT, sf::num(def), V76, 49, sf::at_least(0));
}
// Without a hint the row has no separate suggested range.
constexpr sf::Param real(const char *name, double def, KtNat32 uid, sf::Limits range,
                         sf::Limits hint = sf::no_limits()) {
  return own(name, KI_TYPE_FLOAT, sf::num(def), V76, uid, range, hint);
}
constexpr sf::Param whole(const char *name, double def, KtNat32 uid, sf::Limits range, sf::Limits hint) {
  return own(name, KI_TYPE_INT32, sf::num(def), V76, uid, range, hint);
}
// A length of the pattern.
constexpr sf::Param length(const char *name, double def, KtNat32 uid, sf::Limits hint) {
  // Built through real, then marked as a dimension. The flag is added with |= so that flags
  // already set by own are kept.
  sf::Param p = real(name, def, uid, sf::at_least(0), hint);
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}
// Limits of -1 and 1 keep the grey 0.5 + 0.5 d within 0 to 1: -1 gives 0, 0 the middle grey and 1
// gives 1.
constexpr sf::Param relief(const char *name, double def, KtNat32 uid) { return real(name, def, uid, sf::between(-1, 1)); }

// The rows must stay in the order of polka::Arg, since the arguments are read by position. The
// same holds for the other lists below with their own enums.
constexpr sf::Param kWrappedPolkaParams[] = {
    amplitude(0.04),
    standard(KI_PARAM_SCALE_ID),
    length("separation", 1.0, 51, sf::between(1, 1)),
    length("radius", 0.4, 52, sf::between(0, 0.6)),
    real("edge softness", 0.1, 53, sf::between(0, 1), sf::between(0, 0.2)),
    relief("spot displacement", 0.5, 54),
};
constexpr sf::Param kSolidPolkaParams[] = {
    amplitude(0.04),
    standard(KI_PARAM_SCALE_ID),
    length("separation", 1.0, 51, sf::between(0, 1)),
    length("radius", 0.4, 52, sf::between(0, 0.6)),
    real("edge softness", 0.1, 53, sf::between(0, 1)),
    relief("spot displacement", 0.5, 54),
};
// "Amplitude" is the slot kSecond, which wrapped_uniforms fills with the signed height factor
// rather than the plain argument.
constexpr sf::Param kWrappedPolkaUniforms[] = {kHelperSlot, kHelperSlot, program_uniform("Params", KI_TYPE_HPOINT),
                                               program_uniform("Amplitude", KI_TYPE_FLOAT)};
// Here the slot kSecond is the point Params1, holding the two greys and the height factor.
constexpr sf::Param kSolidPolkaUniforms[] = {kHelperSlot, kHelperSlot, program_uniform("Params0", KI_TYPE_HPOINT),
                                             program_uniform("Params1", KI_TYPE_POINT)};
// Counts are compared, not order or types, so two swapped rows would still compile.
static_assert(std::size(kWrappedPolkaParams) == polka::kDisplacement + 1 &&
              std::size(kSolidPolkaParams) == polka::kDisplacement + 1 &&
              std::size(kSolidPolkaUniforms) == polka::kSecond + 1);

constexpr sf::Param kMarbleParams[] = {
    amplitude(0.01),
    standard(KI_PARAM_SCALE_ID),
    whole("detail", 4, 51, sf::between(0, 16), sf::between(2, 8)),
    relief("vein displacement", 0.5, 52),
    real("vein contrast", 1.0, 53, sf::between(0, 1), sf::between(0.25, 1)),
    real("grain", 1.0, 54, sf::between(0, 3), sf::between(0, 0.7)),
    real("grain scale", 1.0, 55, sf::between(0, 5), sf::between(0.2, 1)),
};
// The detail starts from 1 here, while the marble list also allows 0.
constexpr sf::Param kBlueMarbleParams[] = {
    amplitude(0.02),
    standard(KI_PARAM_SCALE_ID),
    whole("detail", 3, 51, sf::between(1, 16), sf::between(2, 8)),
};
// The helper slots alone.
constexpr sf::Param kHelperUniforms[] = {kHelperSlot, kHelperSlot};
static_assert(std::size(kMarbleParams) == marble::kGrainScale + 1 &&
              std::size(kBlueMarbleParams) == marble::blue::kDetail + 1);

// The detail starts from 1, which first_octave_weight relies on for its division.
constexpr sf::Param kCloudsParams[] = {
    amplitude(0.03),
    standard(KI_PARAM_SCALE_ID),
    relief("clouds displacement", 1.0, 51),
    whole("detail", 2, 52, sf::between(1, 10), sf::between(1, 5)),
};
// Params is filled by clouds::program_uniforms as frequency, weight and the two greys.
constexpr sf::Param kCloudsUniforms[] = {kHelperSlot, kHelperSlot, program_uniform("Params", KI_TYPE_HPOINT),
                                         program_uniform("Amplitude", KI_TYPE_FLOAT)};
static_assert(std::size(kCloudsParams) == clouds::kDetail + 1 &&
              std::size(kCloudsUniforms) == clouds::kAmplitudeUniform + 1);

// The default axis is x, although unit_axis turns an axis that is too short into z. sf::rgb merely
// supplies the three numbers of a point or a vector.
constexpr sf::Param kWoodParams[] = {
    amplitude(0.1),
    standard(KI_PARAM_SCALE_ID),
    relief("ring displacement", 0.5, 51),
    own("point on axis", KI_TYPE_POINT, sf::rgb(0, 0, 0), V76, 52, sf::any_value()),
    own("axis direction", KI_TYPE_VECTOR, sf::rgb(1, 0, 0), V76, 53, sf::any_value(), sf::between(0, 1)),
    real("noise", 0.5, 54, sf::between(0, 1)),
};
// The names are those used in KI_LT_WOOD_ARGS and in the wood texts, so renaming a row means
// renaming it there too.
constexpr sf::Param kWoodUniforms[] = {kHelperSlot,
                                       kHelperSlot,
                                       program_uniform("cg_axis_point", KI_TYPE_POINT),
                                       program_uniform("cg_actual_axis", KI_TYPE_POINT),
                                       program_uniform("Param", KI_TYPE_POINT),
                                       program_uniform("cg_colour", KI_TYPE_POINT)};
static_assert(std::size(kWoodParams) == wood::kNoise + 1 && std::size(kWoodUniforms) == wood::kColour + 1);

// Enough for the polka texts, which call no noise.
constexpr const char *kDisplacementLibrary[] = {"KSD displacement"};
// The clouds and wood texts call ksd_noise3 as well as the tangent and normal functions.
constexpr const char *kNoiseLibraries[] = {"KSD noise", "KSD displacement"};

// The registration of one of them: its frame, its rows and, where it has them, its
// four texts and the libraries they call.
struct Texts {
  // Four pointers of one type, filled by position: Cg before GLSL, main texts before helpers. A
  // swapped pair would compile and hand a text to the wrong language.
  const char *cg, *glsl, *cg_helpers, *glsl_helpers;
  std::span<const char *const> libraries;
};

// Taking the bump as a template argument gives each one its own reset and load functions as plain
// function pointers, with the HelperBump built in and no lookup by name.
template <const HelperBump &Bump>
KtStatus register_bump(const char *name, std::span<const sf::Param> params, std::span<const sf::Param> rows,
                       const Texts &texts = {}) {
  // Selects the frame by the space: the surface frame for BumpSpace::surface, and the solid frame
  // for the others, including the one without a program.
  sf::Shader sh = Bump.space == BumpSpace::surface
                      ? helper_bump_shader(name, reset_helper_bump<Bump>, load_helper_bump<Bump>)
                      : solid_helper_bump_shader(name, reset_helper_bump<Bump>, load_helper_bump<Bump>);
  sh.params = params;
  sh.uniforms = rows;
  // With the default Texts the four pointers are null and the library list is empty, which is how
  // the two marble shaders are registered.
  sh.cg = texts.cg;
  sh.glsl = texts.glsl;
  sh.cg_helpers = texts.cg_helpers;
  sh.glsl_helpers = texts.glsl_helpers;
  sh.gpu_libraries = texts.libraries;
  return lt::register_shader(sh);
}

}  // namespace

// The strings handed over belong to namespace-scope objects, so they outlive the temporary Texts
// that carries their pointers.
KtStatus kss_wrapped_polka_displacement(void) {
  return register_bump<kWrappedPolka>(
      "wrapped polka", kWrappedPolkaParams, kWrappedPolkaUniforms,
      {cgki_shader_function_wrapped_polka_displacement.c_str(),
       openglki_shader_function_wrapped_polka_displacement.c_str(),
       cg_utilski_shader_function_wrapped_polka_displacement.c_str(),
       opengl_utilski_shader_function_wrapped_polka_displacement.c_str(), kDisplacementLibrary});
}

KtStatus kss_solid_polka_displacement(void) {
  return register_bump<kSolidPolka>(
      "solid polka", kSolidPolkaParams, kSolidPolkaUniforms,
      {cgki_shader_function_solid_polka_displacement.c_str(), openglki_shader_function_solid_polka_displacement.c_str(),
       cg_utilski_shader_function_solid_polka_displacement.c_str(),
       opengl_utilski_shader_function_solid_polka_displacement.c_str(), kDisplacementLibrary});
}

// No Texts are given, and the uniforms are the two helper slots alone.
KtStatus kss_marble_displacement(void) { return register_bump<kMarble>("marble", kMarbleParams, kHelperUniforms); }

// Shares the uniform rows and the empty uniform function with marble, but has its own parameter
// list to suit its shorter Arg enum.
KtStatus kss_blue_marble_displacement(void) {
  return register_bump<kBlueMarble>("blue marble", kBlueMarbleParams, kHelperUniforms);
}

// Uses the noise libraries, as sclds_height draws its octave with ksd_noise3.
KtStatus kss_solid_clouds_displacement(void) {
  return register_bump<kClouds>(
      "solid clouds", kCloudsParams, kCloudsUniforms,
      {cgki_shader_function_solid_clouds_displacement.c_str(),
       openglki_shader_function_solid_clouds_displacement.c_str(),
       cg_utilski_shader_function_solid_clouds_displacement.c_str(),
       opengl_utilski_shader_function_solid_clouds_displacement.c_str(), kNoiseLibraries});
}

// The wood texts take their noise from the same two libraries, to disturb the radius of the rings.
KtStatus kss_simple_wood_displacement(void) {
  return register_bump<kWood>(
      "simple wood", kWoodParams, kWoodUniforms,
      {cgki_shader_function_simple_wood_displacement.c_str(), openglki_shader_function_simple_wood_displacement.c_str(),
       cg_utilski_shader_function_simple_wood_displacement.c_str(),
       opengl_utilski_shader_function_simple_wood_displacement.c_str(), kNoiseLibraries});
}
