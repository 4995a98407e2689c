// Inside the basic shader library: what its light shaders share. A light's role
// functions and methods receive the lighting service's generic light record, whose
// shader_data is the instance's data record.
#ifndef KI_SL_LIGHT_H
#define KI_SL_LIGHT_H

#include "ki_light.h"
#include "ki_light_eval.h"
#include "sl_internal.h"

namespace sl::light {

using namespace ki::shframe;

inline KtGenericLight *record_of(void *record) { return static_cast<KtGenericLight *>(record); }
inline KtShaderData *data_of(const KtGenericLight *light) { return static_cast<KtShaderData *>(light->shader_data); }

// "KSD:light data" words: the type (1 ambient, 2 from a point or a direction), one
// kind bit per light shader, and the transfer mode.
constexpr KtNat32 kTypeAmbient = KI_LIGHT_KIND_NON_POSITIONAL, kTypePositional = KI_LIGHT_KIND_POSITIONAL;
constexpr KtNat32 kLightKind = 7;  // the capability code of a light
// Light flags the uniforms roles set.
constexpr KtNat32 kFlagScattering = KI_LIGHT_FLAG_ILLUMINATE_RAYS, kFlagPositioned = 0x2u;
// Bits of flag word 7 the lights' programs use.
constexpr KtNat32 kProgramPw = 0x1u, kProgramN = 0x2u, kProgramE = 0x8000u, kProgramUnitI = 0x10000u,
                  kProgramAmbient = 0x20000u, kProgramDiffuse = 0x40000u, kProgramSpecular = 0x80000u,
                  kProgramShadowCoords = 0x400000u, kProgramEyeVec = 0x800000u;
// The variables every positioned light's program reads and writes.
constexpr KtNat32 kProgramLit = kProgramPw | kProgramN | kProgramUnitI | kProgramDiffuse | kProgramSpecular;

// The warning of an intensity unit a light does not accept (module 73).
constexpr KtNat32 kDiagnosticUnits = 943;
// The power method's answer without a light record.
constexpr KtStatus kNoRecord = 0x10u;
// The sampling bias every shadow-casting light gives its map.
constexpr KtFloat kShadowBias = 0.01f;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kPlaced = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtBitfield kObsolete = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
constexpr KtBitfield kSoftware = KI_PARAM_TYPE_UNIFORM;
constexpr KtBitfield kProgram = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kShadowMapInput = kProgram | KI_PARAM_TYPE_TEXTURE | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kExtendedShadowMap = 4;

inline constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
inline constexpr KtNat32 kShadowTypes[] = {1, 2};
inline constexpr KtNat32 kTransparencyMask[] = {0xF};
inline constexpr KtNat32 kAccelerationMask[] = {0x2};
inline constexpr KtNat32 kPointUnits[] = {0, 1, 2, 3, 4};

constexpr Param uniform(const char *name, KtType type, KtBitfield flags, Value def = none(), KtNat32 extended = 0) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags, .def = def, .extended = extended};
}
constexpr Param standard(KtNat32 uid) { return Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }

// The rows of the argument groups the shadow-casting lights share (their own uids).
constexpr Param colour_row(KtNat32 uid) {
  return {.name = "colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1), .version = KI_VERSION_RAVD56,
          .uid = uid, .range = at_least(0), .hint = between(0, 1)};
}
constexpr Param point_row(const char *name, KtNat32 uid, KtBitfield flags, KtNat32 version, Value def) {
  return {.name = name, .type = KI_TYPE_POINT, .flags = flags, .def = def, .version = version, .uid = uid,
          .range = any_value()};
}
constexpr Param enum_row(const char *name, KtNat32 uid, double def, std::span<const KtNat32> values) {
  return {.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
          .uid = uid, .choices = values};
}
constexpr Param bits_row(const char *name, KtNat32 uid, double def, std::span<const KtNat32> mask, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .choices = mask};
}
constexpr Param int_row(const char *name, KtNat32 uid, double def, Limits range, Limits hint, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_INT32, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .range = range, .hint = hint};
}
constexpr Param float_row(const char *name, KtNat32 uid, double def, Limits range, Limits hint, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .range = range, .hint = hint};
}
constexpr Param bool_row(const char *name, KtNat32 uid, KtBitfield flags, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_BOOLEAN, .flags = flags, .def = num(0), .version = version, .uid = uid};
}
inline constexpr KtNat32 kBooleanValues[] = {0, 1};
// The "shadows" a light had before it took the standard one: its hint lists 0 and 1.
constexpr Param older_shadows(KtNat32 uid) {
  return {.name = "shadows", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
          .uid = uid, .choices = kBooleanValues, .choices_hint = true};
}
constexpr Param older_intensity(KtNat32 uid, double def, Limits hint) {
  return float_row("intensity", uid, def, any_value(), hint, KI_VERSION_RAVD56);
}

// Where the arguments the shadow-casting lights share sit in one light's list.
struct Layout {
  KtNat32 intensity, colour, location, fall_off, shadows, shadow_type, transparency, acceleration, resolution,
      quality, softness, tolerance, temperature, units, scattering;
};

// Steps of the shadow-casting lights' uniforms roles.
void copy_shadow_settings(KtGenericLight *light, const KtShaderData *d, const Layout &at);
void set_flags(KtGenericLight *light, const KtShaderData *d, const Layout &at);
// Resets "intensity units" above `highest` to 0 with warning 943 naming the light.
void check_units(KtShaderData *d, const Layout &at, KtNat32 highest, const char *name);
// The light's colour of a point-like light whose beam integral is `solid_angle`.
void evaluate_colour(KtGenericLight *light, const KtShaderData *d, const Layout &at, KtFloat solid_angle);
// The real-time fall-off coefficients of a law.
KtHPoint fall_off_coefficients(KtInt32 law, KtHPoint keep);
// The shadow-map sampling of the light's map (nothing without one).
KtStatus set_sampling(const KtGenericLight *light, const KtShaderData *d, const Layout &at);

// The lighting service's shadow maps and ray illumination, by call-back id: without
// them a light casts no shadow map and lights no rays.
using RayMethod = KtStatus (*)(KtGenericLight *, const KtPoint *, const KtVector *, KtFloat, KtFloat, void *,
                               KtFloat, KtFloat, KtFloat, KtColour *);
KtStatus destroy_shadow_map(KtGenericLight *light);
// Installs the ray-data pair of the lighting service (21, 22) when it has one.
void install_ray_data(KtGenericLight *light);

// The unit vector from "location" towards "to" of the directed lights; (0, 0, 1) when
// they are closer than 0.001.
KtVector direction_between(KtPoint from, KtPoint to);

// The beam integral S of a spot light from the cosines of its inner and outer half
// angles and its beam exponent.
KtFloat spot_integral(KtDouble inner, KtDouble outer, KtDouble n);

// The methods of the lights that shine from a direction ("distant", "sun"), whose
// uniform 0 holds the direction of travel of their light: one sample per shaded point
// that faces the light, the colour as an irradiance, the rays lit through media.
void far_sample(KtLightSample *s, const KtVector &D);
KtStatus dist_create_context(KtGenericLight *light, KtLightContext **context);
KtStatus dist_eval_ppua(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area);
KtStatus dist_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                             KtFloat t1, void *medium, KtFloat initial, KtFloat maximum, KtFloat tolerance,
                             KtColour *colour);
// Installs them with the light's own shadow-map pair, and the ray-data pair of the
// lighting service; sets the program bits of word 7.
void install_directional_methods(KtGenericLight *light, KtFunc create_map, KtFunc destroy_map);

// The sample the context method fills: the context's own.
inline KtLightSample *sample_of(KtLightContext *ctx) { return ctx->samples ? ctx->samples->next : &ctx->embedded_sample; }

}  // namespace sl::light

#endif  // KI_SL_LIGHT_H
