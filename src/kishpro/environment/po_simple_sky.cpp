// The "simple sky" light: a sky dome over the scene made of a ring of distant lights.
// A thin shader around a base environment set up as a simple sky: it hands the base
// environment its arguments at every reset, and answers the light methods through a
// copy made for each render, as the environment lights do.

#include <utility>

#include "ki_light.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishpro.h"
#include "environment/po_env_calls.h"
#include "po_env_shader.h"
#include "po_shaders.hpp"
#include "sl_light.h"

// Builds the sky light by keeping one base environment record in the instance's uniforms and
// letting shared environment helpers do the lighting. Load installs the light methods; a reset
// creates the record if there is none, passes it the arguments key by key and populates it.
// Prerender and postrender hand the light to the helpers that manage the render's copy, and unload
// destroys the record itself. The argument positions tie the parameter rows, the key table and the
// shadow helpers together, so they have to change together.
KtStatus kss_simple_sky_light(void);

namespace {

using namespace po;
using namespace po::shaders;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr const char *kSetupFailed = "Error in simple sky";

// Positions in the instance's argument array, in the same order as the rows of kParams: a row
// inserted in one place has to be inserted in the other. kArgCount comes out as 16, the number of
// rows, and is the count data_of asks for.
enum : KtNat32 {
  kColour = 0, kTemperature, kIntensity, kUnits, kShadows, kShadowType, kTransparency, kAcceleration, kResolution,
  kQuality, kSoftness, kTolerance, kNoise, kUp, kSamples, kComponents, kArgCount
};

// The keys in the order a reset passes them, with the argument each takes.
constexpr std::pair<KtNat32, KtNat32> kKeys[] = {
    {KI_SSKY_ARG_COLOUR, kColour},
    {KI_SSKY_ARG_COLOUR_TEMPERATURE, kTemperature},
    {KI_BENV_ARG_INTENSITY, kIntensity},
    {KI_BENV_ARG_INTENSITY_MODE, kUnits},
    {KI_BENV_ARG_SHADOWS, kShadows},
    {KI_BENV_ARG_SHADOW_TYPE, kShadowType},
    {KI_BENV_ARG_SHADOW_TRANSPARENCY, kTransparency},
    {KI_BENV_ARG_SHADOW_ACCELERATION, kAcceleration},
    {KI_BENV_ARG_SHADOW_RESOLUTION, kResolution},
    {KI_BENV_ARG_SHADOW_QUALITY, kQuality},
    {KI_BENV_ARG_SHADOW_SOFTNESS, kSoftness},
    {KI_BENV_ARG_SHADOW_TOLERANCE, kTolerance},
    {KI_BENV_ARG_NOISE_FACTOR, kNoise},
    {KI_SSKY_ARG_UP, kUp},
    {KI_BENV_ARG_LIGHT_COUNT, kSamples}};
// Tells the shared helper where this light keeps its shadow arguments, since their positions
// belong to this light's own list.
constexpr ShadowPositions kShadowPositions = {kShadows, kShadowType, kTransparency, kAcceleration};

KtGenericLight *light_of(void *record) { return static_cast<KtGenericLight *>(record); }
// Asks for all 16 arguments and a uniform array long enough to hold the base environment's slot.
// Callers test the result for null before they touch either array.
KtShaderData *data_of(const KtGenericLight *light) { return env_data_of(light, kArgCount, kUBaseEnvironment + 1); }

KtStatus ki_uniforms_function_simple_sky_light(void *record) {
  KtGenericLight *light = light_of(record);
  KtShaderData *d = data_of(light);
  if (!d) return 0;
  const BaseEnvironmentCalls &calls = base_environment_calls();
  KtLightBaseEnvironment *r = base_environment_of(d);
  // The record outlives a reset: it is made when the uniform is empty, set up as a simple sky
  // once, and later resets just pass it new arguments.
  if (!r) {
    r = calls.create();
    d->uniforms[kUBaseEnvironment].value.ptr = r;
    if (r) {
      // A set-up that falls short shows in the keys or the population that follow.
      calls.setup_simple_sky(r);
      calls.create_extension(r);
    }
  }
  // A failed creation is turned into a status here, so that it takes the same clean-up path below
  // as a refused argument.
  KtStatus s = r ? 0 : KI_STATUS_NO_MEMORY;
  if (r) {
    // Statuses are OR-ed together, so the remaining keys are still passed after one fails. Any bit
    // left set, a warning's included, then keeps the record from being populated.
    for (auto [key, position] : kKeys) s |= calls.set_simple_sky_arg(light, r, key, &d->args[position]);
    if (s == 0) s = calls.populate(r, light);
  }
  if (!r || s != 0) drop_base_environment(light, d, kSetupFailed);
  // Runs whether or not the record survived, so the light's shadow settings and flags follow the
  // arguments even when the set-up failed. The reset itself then returns 0; a failure is reported
  // through the drop above.
  copy_env_shadow_settings(light, d, kShadowPositions);
  light->flags = flags_from_components(light->flags, d->args[kComponents].value.bits);
  return 0;
}

KtStatus ki_prerender_function_simple_sky_light(void *record) { return env_prerender(light_of(record)); }
KtStatus ki_postrender_function_simple_sky_light(void *record) { return env_postrender(light_of(record)); }

KtStatus ki_unload_function_simple_sky_light(void *record) {
  KtShaderData *d = data_of(light_of(record));
  KtLightBaseEnvironment *r = d ? base_environment_of(d) : nullptr;
  if (!r) return 0;
  // The uniform is cleared before the record is destroyed, so the instance holds no pointer to
  // freed memory if it is reset or unloaded again.
  d->uniforms[kUBaseEnvironment].value.ptr = nullptr;
  return base_environment_calls().destroy(r);
}

// The method takes nothing but the light, so this wrapper supplies the position of the resolution
// argument for the shared function.
KtStatus sky_create_shadow_map(KtGenericLight *light) { return env_create_shadow_map(light, kResolution); }

KtStatus ki_load_function_simple_sky_light(void *record) {
  KtGenericLight *light = light_of(record);
  if (!light) return kBad;
  install_env_methods(light, ki::as_func(sky_create_shadow_map));
  return 0;
}

// Rewrites the stored bits in place when the argument is set, so the next reset reads the
// converted value when it derives the light's flags.
KtStatus ki_on_set_simple_sky_components(void *record) {
  if (KtShaderData *d = data_of(light_of(record))) split_old_component(&d->args[kComponents].value.bits);
  return 0;
}

// ---- the descriptor ----

using sl::light::bits_row;
using sl::light::colour_row;
using sl::light::float_row;
using sl::light::int_row;
using sl::light::kLightKind;

constexpr KtNat32 kV74 = 0x07040300u;  // the version the light came with
constexpr KtNat32 kUnitChoices[] = {0, 5, 6, 8};
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
// Allows bits 1, 3, 4, 5, 6 and 16. The default of the "lighting components" row, 0x10000, is bit
// 16 alone and so lies within the mask.
constexpr KtNat32 kComponentsMask[] = {0x1007A};

constexpr Param enum_row(const char *name, KtNat32 uid, double def, std::span<const KtNat32> values) {
  return {.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = kV74, .uid = uid,
          .choices = values};
}
// Takes a standard row as it stands and states just its version and id, so name, type, default and
// limits stay those of the shared definition.
constexpr Param unchanged(KtNat32 uid) { return {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
// The shared colour row is called with an id alone, so the version is overwritten afterwards to
// match the other rows.
constexpr Param sky_colour() {
  Param p = colour_row(49);
  p.version = kV74;
  return p;
}

// Row order is the order of the argument enum, while ids run separately from 49 to 64. The range
// is the wider limit and the hint the narrower one: softness, for example, has a range of 0.1 to
// 20 and a hint of 1 to 4.
const Param kParams[] = {
    sky_colour(),
    float_row("colour temperature", 50, 0, between(0, 50000), between(150, 50000), kV74),
    standard(KI_PARAM_LIGHT_INTENSITY_ID, num(1), 51, kV74),
    enum_row("intensity units", 52, 0, kUnitChoices),
    unchanged(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 54, 2, kShadowTypes),
    bits_row("shadow transparency", 55, 8, kTransparencyMask, kV74),
    unchanged(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 57, 256, between(0, 8000), between(50, 2048), kV74),
    int_row("shadow quality", 58, 4, between(1, 16), between(4, 9), kV74),
    float_row("shadow softness", 59, 1, between(0.1, 20), between(1, 4), kV74),
    float_row("shadow tolerance", 60, 0, between(0, 1), between(0, 0.1), kV74),
    float_row("noise factor", 61, 0, between(0, 1), no_limits(), kV74),
    {.name = "up", .type = KI_TYPE_VECTOR, .flags = kOwn, .def = rgb(0, 0, 1), .version = kV74, .uid = 62,
     .range = any_value(), .hint = between(-1, 1)},
    {.name = "number of samples", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(10), .version = kV74, .uid = 63,
     .range = between(1, 8000), .hint = between(10, 2000)},
    {.name = "lighting components", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0x10000),
     .version = KI_VERSION_RAVD76, .uid = 64, .choices = kComponentsMask, .on_set = ki_on_set_simple_sky_components},
};
const Param kUniforms[] = {uniform(KI_TYPE_POINTER)};
constexpr KtNat32 kLightData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kCapabilities[] = {kLightKind};

}  // namespace

KtStatus kss_simple_sky_light(void) {
  return register_shader({.name = "simple sky",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = kV74,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_simple_sky_light,
                                    .prerender = ki_prerender_function_simple_sky_light,
                                    .postrender = ki_postrender_function_simple_sky_light,
                                    .load = ki_load_function_simple_sky_light,
                                    .unload = ki_unload_function_simple_sky_light},
                          .capabilities = kCapabilities});
}
