// The "sky" light: a physical daylight sky (one of the CIE and IESNA sky models) over
// the scene, lit through the adaptive sampling of the sky hemisphere. It has no shader
// function: the light methods it installs give the lighting core a light context per
// shaded point, its refinement, the power and the colour seen in a direction. Its
// render data is made at prerender from the arguments and freed at postrender.

#include <cmath>
#include <cstring>
#include <utility>

#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "po_env_shader.h"
#include "sky/po_sky_tree.h"
#include "sl_light.h"

// Registers the sky light and carries its arguments from the parameter table to the tree sampler
// and its results back to the lighting core. Setters and version adaptors rewrite the argument
// array in place, the uniforms function copies the shadow settings onto the light, and prerender
// turns the arguments into render data held in light->render_data. The context, refinement and
// appearance methods installed at load work from that pointer, so they need a successful prerender
// before them and must not run once postrender has freed it. Argument positions tie the index
// enum, the parameter table and the histories together.
KtStatus kss_sky_light(void);

namespace po {

// The frame of the sky: north and up unit and perpendicular, up kept. Parallel or null
// vectors fall back to (0, 1, 0) and (0, 0, 1) with 0x40000012.
KtStatus normalise_and_perpendicular(KtVector *north, KtVector *up) {
  constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
  auto unit = [](KtVector *v, KtVector fallback) {
    const KtDouble d = std::sqrt(static_cast<KtDouble>(v->x * v->x + v->y * v->y + v->z * v->z));
    // A length within about 3e-6 of 1 counts as unit and the vector stays exactly as given, so a
    // frame already made is not altered by rounding. A not-a-number length also passes here; the
    // dot product test below then catches it.
    if (!(std::fabs(1 - d) >= (std::fabs(d) + 2) * 1e-6)) return true;
    if (d > 1e-6) {
      *v = KtVector{static_cast<KtFloat>(v->x / d), static_cast<KtFloat>(v->y / d), static_cast<KtFloat>(v->z / d)};
      return true;
    }
    *v = fallback;
    return false;
  };
  if (!unit(north, KtVector{0, 1, 0})) return kBad;
  if (!unit(up, KtVector{0, 0, 1})) return kBad;
  const KtFloat w = north->x * up->x + north->y * up->y + north->z * up->z;
  // 0.9999 is the cosine of about 0.8 degrees. Vectors closer than that, in the same or opposite
  // sense, leave no reliable plane to build the frame in, so both are replaced together.
  if (!(std::fabs(w) < 0.9999f)) {
    *north = KtVector{0, 1, 0};
    *up = KtVector{0, 0, 1};
    return kBad;
  }
  if (std::fabs(w) < (std::fabs(w) + 1) * 1e-6f) return 0;
  const KtVector &n = *north, &u = *up;
  // North is rebuilt as up x (north x up), which drops its part along up. With north (0, 0.6, 0.8)
  // and up (0, 0, 1), c is (0.6, 0, 0), its unit vector (1, 0, 0) and the new north (0, 1, 0). The
  // length l cannot be zero, since parallel vectors have already returned.
  KtVector c{n.y * u.z - n.z * u.y, n.z * u.x - n.x * u.z, n.x * u.y - n.y * u.x};
  const KtDouble l = std::sqrt(static_cast<KtDouble>(c.x * c.x + c.y * c.y + c.z * c.z));
  c = KtVector{static_cast<KtFloat>(c.x / l), static_cast<KtFloat>(c.y / l), static_cast<KtFloat>(c.z / l)};
  *north = KtVector{u.y * c.z - u.z * c.y, u.z * c.x - u.x * c.z, u.x * c.y - u.y * c.x};
  return 0;
}

}  // namespace po

namespace {

using namespace sl::light;

// Positions in the argument array, which must equal the row positions in kSkyParams: kType is 12
// and its row is the thirteenth. Adding or moving a row means changing both lists together.
enum : KtNat32 {
  kIntensity = 0, kColour, kTemperature, kUnits, kMinLod, kMaxLod, kErrorBound, kNoise, kShadows, kTransparency,
  kAltitude, kAzimuth, kType, kNorth, kUp, kComponents,
  // definitions of earlier versions
  kShadows56 = 16, kNorth60, kUp60, kIntensity56, kMinLod56, kType56, kUp56
};

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtNat32 kDiagPrerender = 1063;
constexpr KtNat32 kSkyCapability = 225;
constexpr KtNat32 kModule = KI_MODULE_PRO_SHADERS;

// kUp56 is the last index, 22, so an array is accepted from 23 entries on and any index of the
// enum can then be read without a further test. A null record, null shader data or a shorter array
// gives null.
_data *args_of(void *record) {
  auto *light = static_cast<KtGenericLight *>(record);
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  return d && d->arg_count > kUp56 ? d->args : nullptr;
}

KtStatus ki_uniforms_function_sky_light(void *record) {
  auto *light = static_cast<KtGenericLight *>(record);
  const _data *a = args_of(record);
  // Without a full set of arguments the light keeps the settings it already had.
  if (!light || !a) return 0;
  light->shadows = a[kShadows].value.boolean;
  light->shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
  light->shadow_options = 0;
  light->shadow_transparency = static_cast<KtInt32>(a[kTransparency].value.bits);
  light->fall_off = KI_LIGHT_FALL_OFF_NONE;
  light->flags = po::flags_from_components(light->flags, a[kComponents].value.bits);
  return static_cast<KtStatus>(light->flags);
}

// The render data of one render, from the arguments in the order the data takes them.
KtStatus ki_prerender_function_sky_light(void *record) {
  auto *light = static_cast<KtGenericLight *>(record);
  if (!light) return kBad;
  // One render data per render: a light prepared twice (listed and also held by another
  // light) lets go of the first.
  if (light->render_data) {
    KiLightSkyRenderDataDestroy(static_cast<KtSkyRenderData *>(light->render_data));
    // Cleared at once, so the light does not point at freed data while the new render data is
    // being prepared.
    light->render_data = nullptr;
  }
  const _data *a = args_of(record);
  KtSkyRenderData *rd = KiLightSkyRenderDataCreate();
  KtStatus s = rd && a ? 0 : kBad;
  if (rd && a) {
    // Pairs a key of the render data with the position of its argument. The list order is the
    // order of the calls below and differs from the enum, for example colour before intensity.
    const std::pair<KtNat32, KtNat32> order[] = {
        {KI_SKY_ARG_COLOUR, kColour},          {KI_SKY_ARG_COLOUR_TEMPERATURE, kTemperature},
        {KI_SKY_ARG_INTENSITY, kIntensity},    {KI_SKY_ARG_INTENSITY_UNITS, kUnits},
        {KI_SKY_ARG_MIN_LOD, kMinLod},         {KI_SKY_ARG_MAX_LOD, kMaxLod},
        {KI_SKY_ARG_ERROR_BOUND, kErrorBound}, {KI_SKY_ARG_NOISE_FACTOR, kNoise},
        {KI_SKY_ARG_SHADOWS, kShadows},        {KI_SKY_ARG_SHADOW_TRANSPARENCY, kTransparency},
        {KI_SKY_ARG_SUN_ALTITUDE, kAltitude},  {KI_SKY_ARG_SUN_AZIMUTH, kAzimuth},
        {KI_SKY_ARG_TYPE, kType},              {KI_SKY_ARG_NORTH, kNorth},
        {KI_SKY_ARG_UP, kUp}};
    // Statuses are ORed, so one refused argument does not keep the rest from being passed on, but
    // any bit set here stops the prerender below from running.
    for (auto [key, at] : order) s |= KiLightSkyRenderDataSetArg(rd, key, &a[at]);
  }
  const KtStatus built = s == 0 ? KiLightSkyRenderDataPrerender(rd, light) : s;
  if (built == 0) {
    // The light takes ownership of the render data only on success. On the failure path it is
    // destroyed here and the pointer stays null, which makes sky_create_context answer with no
    // context.
    light->render_data = rd;
    return 0;
  }
  KiLightSkyRenderDataDestroy(rd);
  light->render_data = nullptr;
  ki::diagnostic(KI_STATUS_WARNING, kDiagPrerender, kModule, static_cast<const void *>(light->shader));
  // A sky the arguments or the scene cannot give lights nothing; one that memory ran
  // short for is told in the system status word (a prerender's own answer is not
  // handed on), since the render would go on without its light.
  if (!rd || (built & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) KsSystemStatusOr(KI_STATUS_NO_MEMORY);
  return 0;
}

// Clearing the pointer after the destroy makes a second call return 0 instead of freeing the same
// data twice.
KtStatus ki_postrender_function_sky_light(void *record) {
  auto *light = static_cast<KtGenericLight *>(record);
  if (!light || !light->render_data) return 0;
  const KtStatus s = KiLightSkyRenderDataDestroy(static_cast<KtSkyRenderData *>(light->render_data));
  light->render_data = nullptr;
  return s;
}

KtStatus sky_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  // Set before the light is tested, so the caller gets this answer on the null path too.
  if (per_unit_area) *per_unit_area = 1;
  if (!light) {
    if (power) *power = KtColour{0, 0, 0};
    return kNoRecord;
  }
  KiLightSkyEvaluatePower(light, power);
  return 0;
}

// The caller passes in a context it has made; the pointer is both input and output. It is nulled
// when there is no render data, as after a failed prerender, and the sampler may null it as well.
KtStatus sky_create_context(KtGenericLight *light, KtLightContext **context) {
  if (!context) return kBad;
  auto *rd = light ? static_cast<KtSkyRenderData *>(light->render_data) : nullptr;
  if (!rd || !*context) {
    *context = nullptr;
    return kBad;
  }
  (*context)->complete = 0;
  // The context goes in twice: by value to be filled, and by address so that a point that sees no
  // sky can be answered with null. The flag complete, cleared just before, stays 0 when the point
  // still needs refinement.
  return KiLightSkySamplesInitialise(*context, context, rd);
}

KtStatus sky_refine_solution(KtLightContext *context, KtFloat r0, KtFloat r1, KtFloat r2, KtInt32 word,
                             KtBoolean *more, KtNat32 *) {
  // The three numbers and the word are passed through, but the sampler leaves them unused and
  // refines in one call.
  return KiLightSkyRefineSolution(context, r0, r1, r2, word, more);
}

KtStatus sky_appearance(KtGenericLight *light, const KtVector *direction, KtColour *out) {
  if (!out) return kBad;
  *out = KtColour{0, 0, 0};
  // The output is already black at this point, so a null light or direction yields black along
  // with the error.
  if (!light || !direction) return kBad;
  return KiLightSkyAppearance(static_cast<KtSkyRenderData *>(light->render_data), direction, out);
}

// Fills the method slots through which the lighting core reaches this light. The methods find the
// render data through the light they are given, so nothing else has to be set up here.
KtStatus ki_load_function_sky_light(void *record) {
  auto *light = static_cast<KtGenericLight *>(record);
  if (!light) return kBad;
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(sky_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(sky_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_REFINE, ki::as_func(sky_refine_solution));
  KiLightSetMethod(light, KI_LIGHT_METHOD_APPEARANCE, ki::as_func(sky_appearance));
  return 0;
}

// Load allocates nothing, so there is nothing to give back.
KtStatus ki_unload_function_sky_light(void *) { return 0; }

}  // namespace

namespace po {

// Runs when the lighting components are set and rewrites the stored bits in place, so later
// readers such as the uniforms function see the converted value.
KtStatus ki_on_set_lighting_components(void *record) {
  if (_data *a = args_of(record)) split_old_component(&a[kComponents].value.bits);
  return 0;
}

// Both vectors are rewritten in place, so setting north can also change up: it is brought to unit
// length, or replaced by (0, 0, 1) when the two are parallel.
KtStatus ki_on_set_north_up(void *record) {
  _data *a = args_of(record);
  return a ? po::normalise_and_perpendicular(&a[kNorth].value.vector, &a[kUp].value.vector) : 0;
}

// 6.0.3: both levels of detail from the one of 5.6.3; the sky model from its name.
KtStatus ki_adaptor_function_sky_light_60r(void *record) {
  _data *a = args_of(record);
  if (!a) return 0;
  a[kMinLod].value.flt = a[kMinLod56].value.flt;
  a[kMaxLod].value.flt = a[kMinLod56].value.flt;
  static const std::pair<const char *, KtNat32> kNames[] = {
      {"CIE overcast", 1},   {"CIE clear", 3},   {"CIE intermediate", 2},
      {"IESNA overcast", 4}, {"IESNA clear", 6}, {"IESNA intermediate", 5}};
  // The type tag is tested before the union is read as a string; any other type counts as no name.
  const char *name = a[kType56].type == KI_TYPE_STRING ? a[kType56].value.string : nullptr;
  // The match is exact, including case. Thus "CIE clear" gives 3, while "cie clear" falls through
  // to model 1 with a warning, the same model as the old default name.
  for (auto [text, code] : kNames)
    if (name && std::strcmp(name, text) == 0) {
      a[kType].value.enumeration = code;
      return 0;
    }
  a[kType].value.enumeration = 1;
  return KI_STATUS_WARNING | KI_COND_BAD_ARG;
}

// 7.6.3: north and up from their 6.0.3 definitions, made a frame.
KtStatus ki_adaptor_function_sky_light_76r(void *record) {
  _data *a = args_of(record);
  if (!a) return 0;
  a[kNorth].value.vector = a[kNorth60].value.vector;
  a[kUp].value.vector = a[kUp60].value.vector;
  // The frame's status is the adaptor's answer, so old vectors that were parallel load as the
  // default frame and report 0x40000012.
  return po::normalise_and_perpendicular(&a[kNorth].value.vector, &a[kUp].value.vector);
}

}  // namespace po

namespace {

using namespace po;

constexpr KtNat32 kUnitChoices[] = {0, 7};
// The codes that sky_model switches on. The name table of the 6.0.3 adaptor must yield values from
// this list.
constexpr KtNat32 kTypeChoices[] = {1, 2, 3, 4, 5, 6};
constexpr KtNat32 kComponentsMask[] = {0x1007A};

constexpr Param vector_row(const char *name, KtNat32 uid, Value def, KtNat32 version, Limits hint,
                           KtShaderDataMethod on_set = nullptr) {
  // Any value is accepted as range; the limits passed in serve as the hint alone. Lengths are
  // settled later by normalise_and_perpendicular.
  return {.name = name, .type = KI_TYPE_VECTOR, .flags = kOwn, .def = def, .version = version, .uid = uid,
          .range = any_value(), .hint = hint, .on_set = on_set};
}
constexpr Param enum_choices(const char *name, KtNat32 uid, double def, std::span<const KtNat32> values,
                             KtNat32 version) {
  return {.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .choices = values};
}

// Row order defines the argument positions named by the enum. The older rows reuse names such as
// "north" and "min lod", so a definition is told apart by its uid and version: north is 62 in the
// current row and 65 in the old one.
const Param kSkyParams[] = {
    {.source = Source::standard, .def = num(0), .version = KI_VERSION_RAVD60, .uid = KI_PARAM_LIGHT_INTENSITY_ID,
     .own_uid = 49},
    colour_row(50),
    float_row("colour temperature", 51, 6500, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    enum_choices("intensity units", 52, 7, kUnitChoices, KI_VERSION_RAVD56),
    float_row("min lod", 53, 0.2, at_least(0), between(0.2, 0.6), KI_VERSION_RAVD60),
    float_row("max lod", 54, 0.6, at_least(0), between(0.5, 1), KI_VERSION_RAVD60),
    float_row("error bound", 55, 0.5, at_least(0), between(0.01, 2), KI_VERSION_RAVD60),
    float_row("noise factor", 56, 0, between(0, 1), no_limits(), KI_VERSION_RAVD60),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    bits_row("shadow transparency", 58, 8, kTransparencyMask, KI_VERSION_RAVD56),
    float_row("sun altitude", 59, 90, between(-90, 90), no_limits(), KI_VERSION_RAVD56),
    float_row("sun azimuth", 60, 0, between(0, 360), no_limits(), KI_VERSION_RAVD56),
    enum_choices("type", 61, 1, kTypeChoices, KI_VERSION_RAVD60),
    vector_row("north", 62, rgb(0, 1, 0), KI_VERSION_RAVD76, between(-1, 1), ki_on_set_north_up),
    {.source = Source::standard, .version = KI_VERSION_RAVD76, .uid = KI_PARAM_Z_UP_ID, .own_uid = KI_PARAM_Z_UP_ID},
    {.name = "lighting components", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0x10000),
     .version = KI_VERSION_RAVD76, .uid = 64, .choices = kComponentsMask, .on_set = ki_on_set_lighting_components},
    // earlier definitions
    older_shadows(71),
    vector_row("north", 65, rgb(0, 1, 0), KI_VERSION_RAVD56, between(-1, 1)),
    standard(KI_PARAM_Z_UP_ID),
    float_row("intensity", 67, 0, at_least(0), no_limits(), KI_VERSION_RAVD56),
    float_row("min lod", 68, 0, between(0, 1), between(0.2, 0.6), KI_VERSION_RAVD56),
    {.name = "type", .type = KI_TYPE_STRING, .flags = kOwn, .def = text("CIE overcast"), .version = KI_VERSION_RAVD56,
     .uid = 69},
    vector_row("up", 70, rgb(0, 0, 1), KI_VERSION_RAVD56, between(-1, 1)),
};
// Links a current argument to its older definitions, current position first. Up has two older
// ones, kUp60 and kUp56.
const History kSkyHistories[] = {{kIntensity, kIntensity56}, {kMinLod, kMinLod56}, {kShadows, kShadows56},
                                 {kType, kType56},           {kNorth, kNorth60},   {kUp, kUp60, kUp56}};
constexpr KtNat32 kSkyData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kSkyCapabilities[] = {kLightKind, kSkyCapability};
// The first adaptor writes the levels of detail and the type, the second north and up. Neither
// reads what the other writes.
const Adaptor kSkyAdaptors[] = {{ki_adaptor_function_sky_light_60r, KI_VERSION_RAVD60},
                                {ki_adaptor_function_sky_light_76r, KI_VERSION_RAVD76}};

}  // namespace

// Hands the tables above to the registry in one description; the functions reach the arguments
// later by the row positions registered here.
KtStatus kss_sky_light(void) {
  return register_shader({.name = "sky",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kSkyParams,
                          .histories = kSkyHistories,
                          .light_data = kSkyData,
                          .roles = {.uniforms = ki_uniforms_function_sky_light,
                                    .prerender = ki_prerender_function_sky_light,
                                    .postrender = ki_postrender_function_sky_light,
                                    .load = ki_load_function_sky_light,
                                    .unload = ki_unload_function_sky_light},
                          .capabilities = kSkyCapabilities,
                          .adaptors = kSkyAdaptors});
}
