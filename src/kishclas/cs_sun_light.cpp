// The "sun" light: a distant light placed by an altitude and an azimuth in a frame
// of a north and an up vector, or by a latitude, a longitude and a local time; its
// intensity and colour are given, or come from the clear-sky model of the sun. It
// casts shadows through an orthographic shadow map or by ray tracing.

#include <cmath>

#include "cs_internal.h"
#include "ki_shclas.hpp"
#include "ki_support.hpp"
#include "kishader.h"
#include "sl_light.h"

namespace {

using namespace sl::light;

// Indices into the shader's arguments. They follow the first 22 rows of kSunParams one for one, so
// a new argument has to be added at the same place in both, and the row numbers in kSunHistories
// move with it.
enum : KtNat32 {
  kIntensity = 0, kAltitude, kAzimuth, kNorth, kUp, kColour, kTemperature, kMode, kLatitude, kLongitude, kTime,
  kSky, kShadows, kShadowType, kTransparency, kAcceleration, kResolution, kQuality, kSoftness, kUnits, kScattering,
  kTolerance
};
// The shared steps' view of the arguments (the sun has no location or fall-off).
constexpr Layout kAt{kIntensity, kColour, 0, 0, kShadows, kShadowType, kTransparency, kAcceleration,
                     kResolution, kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering};
// Indices into the uniforms, in the row order of kSunUniforms. The entries up to kUSky are kept
// for the C++ side; the later ones carry the names that the real-time program reads.
enum : KtNat32 {
  kUDirection = 0, kUResolution, kUEye, kUUp, kUNorth, kUTime, kUSky, kUColour, kUDirectionOut, kUShadowMap,
  kUShadowsEnabled
};
// "mode" bits: the position from the place and time, the intensity from the sun model.
constexpr KtBitfield kModePosition = 0x1u, kModeIntensity = 0x2u;

constexpr KtNat32 kDiagnosticPosition = 1447, kDiagnosticIntensity = 1448;
constexpr KtNat32 kCbOrthoValidate = 0x50660u, kCbOrthoCreate = 0x50661u;
using OrthoCreate = decltype(&KiLightOrthoShadowMapCreate);
using OrthoValidate = decltype(&KiLightOrthoShadowMapValidate);

// Passed as the width when the shadow map is created, so the map is not cut to a size taken from
// the light.
constexpr KtFloat kSceneWide = 1e20f;  // the map's width: as wide as the scene
// How far from the origin, towards the sun, the shadow map's eye is put.
constexpr KtFloat kEyeDistance = 1000.0f;
constexpr KtNat32 kDirectionalCapability = 200;
constexpr KtDouble kDegree = 3.14159265358979323846 / 180.0;

// The products are formed in double, so large float components do not overflow when squared.
KtDouble length(KtVector v) { return std::sqrt(KtDouble(v.x) * v.x + KtDouble(v.y) * v.y + KtDouble(v.z) * v.z); }
KtVector scaled(KtVector v, KtDouble k) {
  return {static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}
// Right-handed: north (0,1,0) crossed with up (0,0,1) gives (1,0,0), the east that frame() relies
// on.
KtVector cross(KtVector a, KtVector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A vector shorter than 0.001 counts as having no direction and gives the fallback, which also
// keeps the division away from zero.
KtVector unit_or(KtVector v, KtVector fallback) {
  const KtDouble l = length(v);
  return l < 0.001 ? fallback : scaled(v, 1.0 / l);
}

// The shader's own copy of the owner's time-date: the date first, the time only
// when the date was accepted.
KtTimeDate *copy_time(const KtTimeDate *source) {
  // The caller owns the result. A null source still yields a new object, left as it was created;
  // null comes back only when the creation fails.
  KtTimeDate *t = KiTimeDateCreate();
  if (t && source && KiTimeDateSetDate(t, source->year, source->month, source->day) == 0)
    KiTimeDateSetTime(t, source->hours, source->minutes, source->seconds, source->zone);
  return t;
}

// The shader's own copy of the owner's sky type, value by value; the first refused
// value ends the copying.
KtSkyType *copy_sky(const KtSkyType *source) {
  // Ownership is as in copy_time: the caller destroys the result, and a null source gives a sky
  // type with its created values. Values copied before a refused one stay in place.
  KtSkyType *sky = KiSkyTypeCreate();
  if (!sky || !source) return sky;
  for (KtNat32 id : {KI_SKY_TYPE_CLOUDINESS, KI_SKY_TYPE_AOD, KI_SKY_TYPE_ALPHA, KI_SKY_TYPE_PRESSURE}) {
    _data v = ki::data_none();
    if (KiSkyTypeGetArg(source, id, &v) != 0 || KiSkyTypeSetArg(sky, id, &v) != 0) break;
  }
  return sky;
}

// The frame of the scene: a unit north N and up U, and east E = N x U. Vectors
// that are not perpendicular are made so; parallel ones get an up of their own.
void frame(KtVector north, KtVector up, KtVector *N, KtVector *U, KtVector *E) {
  *N = unit_or(north, KtVector{0, 1, 0});
  *U = unit_or(up, KtVector{0, 0, 1});
  *E = cross(*N, *U);
  // N and U are unit vectors here, so this length is the sine of the angle between them: 1 when
  // perpendicular, 0 when parallel.
  const KtDouble e = length(*E);
  // Holds for a sine above about 0.997, that is for vectors within some 4 degrees of
  // perpendicular, which are then used as they are.
  if (std::fabs(e - 1.0) < 0.001 * (e + 2.0)) return;
  // North is kept and up gives way. With north (0,1,0) and up (0,0.707,0.707), E is (0.707,0,0)
  // and is stretched to (1,0,0); E x N then gives the up (0,0,1).
  if (e >= 0.001) {
    *E = scaled(*E, 1.0 / e);
    *U = cross(*E, *N);
    return;
  }
  *U = unit_or(N->z < 0.5f ? cross(*N, KtVector{0, 0, 1}) : cross(*N, KtVector{0, 1, 0}), KtVector{0, 0, 1});
  *E = cross(*N, *U);
}

// Turns the arguments into the light record and the uniforms. The steps depend on each other: the
// frame and the position give the direction, the sun model needs the altitude, the colour needs
// the final intensity and units, and the shadow map needs the eye, the direction and the up
// vector. Results of the sun model are written back into the arguments, so those no longer hold
// what the owner gave.
KtStatus ki_uniforms_function_sun_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  _data *a = d->args, *u = d->uniforms;
  // Both vectors are fetched afresh on every run because the uniforms are overwritten below: by
  // the unit frame, and the up vector once more by KiLightCalculateUpVector. The arguments
  // themselves stay as given.
  u[kUUp].value.vector = a[kUp].value.vector;
  u[kUNorth].value.vector = a[kNorth].value.vector;

  // The uniform owns the copy from the previous run, so that one is destroyed before its pointer
  // is replaced; otherwise each run would leak a time-date.
  KiTimeDateDestroy(static_cast<KtTimeDate *>(u[kUTime].value.ptr));
  auto *when = copy_time(static_cast<const KtTimeDate *>(a[kTime].value.ptr));
  u[kUTime].value.ptr = when;
  // The same exchange for the sky type. Both new copies are used further down by the sun model, so
  // they have to be made before it.
  KiSkyTypeDestroy(static_cast<KtSkyType *>(u[kUSky].value.ptr));
  auto *sky = copy_sky(static_cast<const KtSkyType *>(a[kSky].value.ptr));
  u[kUSky].value.ptr = sky;

  // A resolution of 0 asks for ray-traced shadows: the argument itself changes.
  auto *type = reinterpret_cast<KtInt32 *>(&a[kShadowType].value.enumeration);
  // This has to run before the shadow type is copied into the light record below, since it may
  // change that argument through the pointer.
  KiLightCalculateShadowType(a[kResolution].value.int32, &u[kUResolution].value.int32, type);
  light->shadows = a[kShadows].value.boolean;
  light->shadow_kind = static_cast<KtInt32>(a[kShadowType].value.enumeration);
  light->shadow_options = static_cast<KtInt32>(a[kAcceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(a[kTransparency].value.bits);
  if (a[kScattering].value.boolean) light->flags |= kFlagScattering;
  else light->flags &= ~kFlagScattering;

  KtVector N{}, U{}, E{};
  // The frame is built from the uniforms and stored back there, so from here on they hold unit
  // vectors.
  frame(u[kUNorth].value.vector, u[kUUp].value.vector, &N, &U, &E);
  u[kUNorth].value.vector = N;
  u[kUUp].value.vector = U;

  const KtBitfield mode = a[kMode].value.bits;
  if (mode & kModePosition) {
    // Altitude and azimuth are outputs here: the computed position replaces the arguments, and the
    // code below reads them the same way whichever source they have.
    const KtStatus s = KiSunPosition(a[kLatitude].value.flt, a[kLongitude].value.flt, when, &a[kAltitude].value.flt,
                                     &a[kAzimuth].value.flt);
    if (s != 0) {
      ki::diagnostic(s, kDiagnosticPosition, KI_MODULE_SHADER);
      // Without a position the sun is put overhead: at altitude 90 the cosine is practically 0 and
      // the sine 1, so the direction becomes the up vector.
      a[kAltitude].value.flt = 90.0f;
      a[kAzimuth].value.flt = 0.0f;
    }
  }
  // Both angles are in degrees, and the azimuth turns from north towards east. Altitude 0 with
  // azimuth 90 gives ce = 1, cn = 0 and cu = 0, which is due east on the horizon; altitude 30 with
  // azimuth 0 gives cn = 0.866 and cu = 0.5.
  const KtDouble alt = a[kAltitude].value.flt * kDegree, az = a[kAzimuth].value.flt * kDegree;
  const KtDouble ce = std::cos(alt) * std::sin(az), cn = std::cos(alt) * std::cos(az), cu = std::sin(alt);
  // D points from the scene to the sun, as a sum of the three frame vectors weighted by the
  // angles.
  const KtVector D{static_cast<KtFloat>(E.x * ce + N.x * cn + U.x * cu),
                   static_cast<KtFloat>(E.y * ce + N.y * cn + U.y * cu),
                   static_cast<KtFloat>(E.z * ce + N.z * cn + U.z * cu)};
  u[kUEye].value.point = KtPoint{kEyeDistance * D.x, kEyeDistance * D.y, kEyeDistance * D.z};
  // Light travels away from the sun, so the direction handed on is the opposite of D. The shadow
  // map, the sample and the real-time program all take this sense.
  const KtVector travel{-D.x, -D.y, -D.z};
  u[kUDirection].value.vector = travel;

  if (mode & kModeIntensity) {
    // The altitude passed here is the final one, whether given or computed above, so this step
    // cannot move ahead of the position. The intensity and the colour arguments receive the
    // result.
    const KtStatus s = KiSunIntensity(a[kAltitude].value.flt, when, sky, cs::kUnitLux, &a[kIntensity].value.flt,
                                      &a[kColour].value.colour);
    if (s == 0) {
      // The model delivers its own colour, in lux. Temperature and units are set to match, so that
      // the owner's values do not enter the colour evaluation below.
      a[kTemperature].value.flt = 0.0f;
      a[kUnits].value.enumeration = static_cast<KtNat32>(cs::kUnitLux);
    } else {
      ki::diagnostic(s, kDiagnosticIntensity, KI_MODULE_SHADER);
      // When the model fails, the light becomes white with intensity 1, while temperature and
      // units stay as the owner set them.
      a[kIntensity].value.flt = 1.0f;
      a[kColour].value.colour = KtColour{1, 1, 1};
    }
  }
  // Read after the sun model, which may just have changed the units. A unit that does not suit a
  // distant light is reported and replaced by 0, so the light still works.
  const KtNat32 units = a[kUnits].value.enumeration;
  if (units != KI_LIGHT_UNITS_PLAIN && units != KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC &&
      units != KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC_K && units != KI_LIGHT_UNITS_DISTANT_FOOT_CANDLES) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagnosticUnits, KI_MODULE_CLASSIC_SHADERS, units, "sun");
    a[kUnits].value.enumeration = 0;
  }
  const KtColour colour = a[kColour].value.colour;
  // The result goes straight into the light record; the uniform for the real-time program is
  // copied from there at the end.
  KiLightDistantEvaluateColour(&colour, a[kIntensity].value.flt, a[kTemperature].value.flt,
                               static_cast<KtInt32>(a[kUnits].value.enumeration), &light->colour);

  // Works on the up uniform in place, for the direction of travel. It therefore comes after the
  // frame's up has been used for the direction, and before the shadow map reads the uniform.
  KiLightCalculateUpVector(&travel, &u[kUUp].value.vector);
  // An existing map is checked against the new resolution, eye, direction and up vector. With no
  // map yet, or no such callback in the host, nothing is done; dist_create_shadow_map makes the
  // first map.
  if (light->shadow_map)
    if (auto validate = ki::callback<OrthoValidate>(kCbOrthoValidate))
      validate(static_cast<KtShadowMap *>(light->shadow_map), a[kResolution].value.int32, &u[kUEye].value.point, &travel,
               &u[kUUp].value.vector);
  set_sampling(light, d, kAt);
  KiLightGenericLightInitialise(light);
  far_sample(&light->context.embedded_sample, travel);

  u[kUColour].value.colour = light->colour;
  // The program declares its Direction as a point, so the vector is repeated here in that type
  // next to the one kept for the C++ side.
  u[kUDirectionOut].value.point = KtPoint{travel.x, travel.y, travel.z};
  u[kUShadowMap].value.ptr = nullptr;
  // A float rather than a boolean, because the program multiplies it by ShadowsOn and compares the
  // product with 0.5.
  u[kUShadowsEnabled].value.flt = light->shadows ? 1.0f : 0.0f;
  return 0;
}

// Reads the eye, direction and up vector from the uniforms, so the uniforms function has to have
// run before.
KtStatus dist_create_shadow_map(KtGenericLight *light) {
  KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Resolution 0 means ray-traced shadows, so having no map is a success here.
  if (resolution == 0) return 0;
  auto create = ki::callback<OrthoCreate>(kCbOrthoCreate);
  if (!create) return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  KtShadowMap *map = nullptr;
  const KtVector D = d->uniforms[kUDirection].value.vector;
  const KtStatus s = create(resolution, &d->uniforms[kUEye].value.point, &D, &d->uniforms[kUUp].value.vector,
                            kSceneWide, &map);
  // The map starts as null and is stored whatever the status, so a creation that failed without
  // delivering one leaves the light with no map.
  light->shadow_map = map;
  // Set again now that the light's map has changed; the uniforms function made the same call
  // before this map existed.
  set_sampling(light, d, kAt);
  return s;
}

KtStatus dist_destroy_shadow_map(KtGenericLight *light) { return destroy_shadow_map(light); }

// The methods of the distant light, with the sun's own shadow map.
KtStatus ki_load_function_sun_light(void *record) {
  // Only creating and destroying the shadow map are given here; the other methods are those
  // installed for directional lights in general.
  install_directional_methods(record_of(record), ki::as_func(dist_create_shadow_map),
                              ki::as_func(dist_destroy_shadow_map));
  return 0;
}

KtStatus ki_unload_function_sun_light(void *record) {
  // A shader whose making failed half way is unloaded without its light record.
  KtGenericLight *light = record_of(record);
  KtShaderData *d = light ? data_of(light) : nullptr;
  if (!d) return 0;
  // These are the copies made by the uniforms function; the objects the owner passed as arguments
  // are not touched.
  KiTimeDateDestroy(static_cast<KtTimeDate *>(d->uniforms[kUTime].value.ptr));
  KiSkyTypeDestroy(static_cast<KtSkyType *>(d->uniforms[kUSky].value.ptr));
  // Cleared so that neither uniform is left pointing at a destroyed object.
  d->uniforms[kUTime].value.ptr = nullptr;
  d->uniforms[kUSky].value.ptr = nullptr;
  return 0;
}

}  // namespace

// The real-time program; its GLSL text is also kept plain for the check that compiles it.
#define KI_SUN_PROGRAM_BODY(VEC3, TEXTURE)                                              \
  "float isLit = 1.0;\n"                                                                \
  "if (ShadowsEnabled * ShadowsOn > 0.5) {\n"                                           \
  "  " VEC3 " LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"              \
  "  float z = " TEXTURE "(ShadowMap, LU.xy).x;\n"                                      \
  "  if (z < 1.0) isLit = (z + 0.004 < LU.z) ? 0.0 : 1.0;\n"                            \
  "}\n"                                                                                 \
  "if (isLit > 0.5) {\n"                                                                \
  "  float LdotN = dot(-Direction, N);\n"                                               \
  "  " VEC3 " H = normalize(-UnitI - Direction);\n"                                     \
  "  float HdotN = dot(H, N);\n"                                                        \
  "  float diffuseFactor = max(LdotN, 0.0);\n"                                          \
  "  float specularFactor = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;\n" \
  "  Diffuse += diffuseFactor * Colour;\n"                                              \
  "  Specular += specularFactor * Colour;\n"                                            \
  "}\n"

// In this program the shadow coordinates go from -1..1 to 0..1 before the depth is compared, with
// a margin of 0.004 against self-shadowing. A stored depth of 0.5 leaves a point at 0.503 lit and
// shades one at 0.51. A stored depth of 1 counts as nothing in the way.
const char *const cs::kSunGlsl = KI_SUN_PROGRAM_BODY("vec3", "texture2D");

namespace {

// Both encoded programs come from the same macro body and differ only in the vector type and the
// texture function, so a change to the body reaches the two languages and the plain text together.
constexpr auto cg_sun_program = hex(KI_SUN_PROGRAM_BODY("float3", "tex2D"));
constexpr auto glsl_sun_program = hex(KI_SUN_PROGRAM_BODY("vec3", "texture2D"));

// The union of kModePosition and kModeIntensity; a further mode bit has to be added here too.
constexpr KtNat32 kModeBits[] = {0x3};
constexpr KtNat32 kOlderModes[] = {0, 1, 2};
// The uniforms function tests the units once more against named constants, so this list and that
// test have to change together.
constexpr KtNat32 kSunUnits[] = {0, 5, 6, 8};

constexpr Param vector_row(const char *name, KtNat32 uid, Value def, Limits range, Limits hint, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_VECTOR, .flags = kOwn, .def = def, .version = version, .uid = uid,
          .range = range, .hint = hint};
}
// A row without a default, so the pointer can be null; copy_time and copy_sky accept that.
constexpr Param pointer_row(const char *name, KtNat32 uid) {
  return {.name = name, .type = KI_TYPE_POINTER, .flags = kOwn, .version = KI_VERSION_RAVD56, .uid = uid};
}

// The position of a row is its argument index, so the current rows keep the order of the first
// enumeration. Older definitions come after them, from row 22 on, and are reached by number only.
const Param kSunParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    float_row("altitude", 50, 90, between(-90, 90), no_limits(), KI_VERSION_RAVD56),
    float_row("azimuth", 51, 0, between(0, 360), no_limits(), KI_VERSION_RAVD56),
    vector_row("north", 52, rgb(0, 1, 0), any_value(), between(-1, 1), KI_VERSION_RAVD56),
    standard(KI_PARAM_Z_UP_ID),
    colour_row(54),
    float_row("colour temperature", 55, 0, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    bits_row("mode", 56, 0, kModeBits, KI_VERSION_RAVD60),
    float_row("latitude", 57, 51.5, between(-90, 90), no_limits(), KI_VERSION_RAVD56),
    float_row("longitude", 58, 0, between(-180, 180), no_limits(), KI_VERSION_RAVD56),
    pointer_row("time", 59),
    pointer_row("sky type", 60),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 62, 1, kShadowTypes),
    bits_row("shadow transparency", 63, 8, kTransparencyMask, KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 65, 256, between(0, 8000), between(50, 2048), KI_VERSION_RAVD56),
    int_row("shadow quality", 66, 4, between(1, 16), between(4, 9), KI_VERSION_RAVD60),
    float_row("shadow softness", 67, 1, between(0.1, 20), between(1, 4), KI_VERSION_RAVD56),
    enum_row("intensity units", 68, 0, kSunUnits),
    bool_row("scattering", 69, kOwn, KI_VERSION_RAVD56),
    float_row("shadow tolerance", 70, 0, between(0, 1), between(0, 0.1), KI_VERSION_RAVD60),
    // older definitions
    bits_row("shadow acceleration", 77, 0, kAccelerationMask, KI_VERSION_RAVD56),
    older_intensity(71, 1, between(0, 10)),
    {.name = "mode", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56, .uid = 72,
     .choices = kOlderModes},
    older_shadows(73),
    int_row("shadow quality", 74, 4, between(1, 16), no_limits(), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 75, 0, between(0, 1), no_limits(), KI_VERSION_RAVD56),
    vector_row("up", 76, rgb(0, 0, 1), at_least(0), between(0, 1), KI_VERSION_RAVD56),
};
// Each pair links a current argument to the row of its older definition, counted from 0: the older
// acceleration is row 22 and the older up vector row 28, the last. A row inserted before them
// shifts these numbers.
const History kSunHistories[] = {{kIntensity, 23},   {kUp, 28},      {kMode, 24},     {kShadows, 25},
                                 {kAcceleration, 22}, {kQuality, 26}, {kTolerance, 27}};
// One row for each uniform index, in the same order. The types have to agree with the value
// members that the uniforms function writes.
const Param kSunUniforms[] = {
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Unnamed", KI_TYPE_POINT, kSoftware),
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Direction", KI_TYPE_POINT, kProgram),
    uniform("ShadowMap", KI_TYPE_POINTER, kShadowMapInput, none(), kExtendedShadowMap),
    uniform("ShadowsEnabled", KI_TYPE_FLOAT, kProgram),
};
constexpr KtNat32 kSunData[] = {kTypePositional, 64, 1};
constexpr KtNat32 kSunCapabilities[] = {kLightKind, kDirectionalCapability};

}  // namespace

// The tables and encoded programs passed here are objects at namespace scope, so pointers to them
// stay valid for the whole run.
KtStatus kss_sun_light(void) {
  return register_shader({.name = "sun",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kSunParams,
                          .histories = kSunHistories,
                          .uniforms = kSunUniforms,
                          .light_data = kSunData,
                          .roles = {.uniforms = ki_uniforms_function_sun_light,
                                    .load = ki_load_function_sun_light,
                                    .unload = ki_unload_function_sun_light},
                          .cg = cg_sun_program.c_str(),
                          .glsl = glsl_sun_program.c_str(),
                          .capabilities = kSunCapabilities});
}
