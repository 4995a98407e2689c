// The "environment" and "simple environment" lights: a scene lit from an environment
// map, the map of an environment interface shader or the system's global environment.
// Both are thin shaders around a base environment, which turns the environment into
// a ring of distant lights; they hand it their arguments at every reset, keep the map
// made from their "environment" shader while that shader does not change, and answer
// the light methods through a copy made for each render.

#include <algorithm>
#include <array>
#include <utility>

#include "ki_environment.h"
#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "environment/po_env_calls.h"
#include "po_env_shader.h"
#include "po_shaders.hpp"
#include "sl_light.h"

// The render style and the irradiance cache are other modules' (weak: absent in
// programs built without them).
extern "C" KI_API struct _KtShader *KsRenderStyleGetActive(void) __attribute__((weak));
extern "C" KI_API KtInt32 KsICFGCacheInitialising(void) __attribute__((weak));

KtStatus kss_environment_light(void);
KtStatus kss_simple_environment_light(void);

namespace {

using namespace po;
using namespace po::shaders;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtFloat kSaturationLimit = 0.9999f;
constexpr KtNat32 kMapWidth = 150;  // of the latitude-longitude grid "environment" resamples to
constexpr const char *kSetupFailed = "Error in sky samples";

// Internal values: the base environment (shared index 0), the map, then "environment"
// keeps the resampling width before the change time of its "environment" shader.
constexpr KtNat32 kUMap = 1;

// The arguments both shaders share, at the same positions.
enum : KtNat32 {
  kIntensity = 0, kUnits, kShadows, kShadowType, kTransparency, kAcceleration, kResolution, kQuality, kSoftness,
  kTolerance, kSamples, kNoise
};

// One shader's own positions, internal values and keys.
struct Layout {
  EnvSetupCall BaseEnvironmentCalls::*setup;
  EnvSetArgCall BaseEnvironmentCalls::*set_arg;
  KtNat32 use_global, environment, saturation, upper_only, components, arg_count;
  KtNat32 stamp, uniform_count;  // internal values
  bool clamp_saturation;
  KtNat32 environment_key;       // the map's key
};

// "environment": positions 12 to 16; internal values 2 (the width) and 3 (the stamp).
enum : KtNat32 { kEUseGlobal = 12, kEEnvironment, kESaturation, kEUpperOnly, kEComponents };
enum : KtNat32 { kEUWidth = 2, kEUStamp = 3 };
constexpr Layout kEnvironment = {&BaseEnvironmentCalls::setup_environment,
                                 &BaseEnvironmentCalls::set_environment_arg,
                                 kEUseGlobal, kEEnvironment, kESaturation, kEUpperOnly, kEComponents, kEComponents + 1,
                                 kEUStamp, kEUStamp + 1, true, KI_ENVL_ARG_ENVIRONMENT};
// "simple environment": "softness" at 12 and the rest one further; the stamp is
// internal value 2.
enum : KtNat32 { kSSoftness = 12, kSUseGlobal, kSEnvironment, kSSaturation, kSUpperOnly, kSComponents };
enum : KtNat32 { kSUStamp = 2 };
constexpr Layout kSimple = {&BaseEnvironmentCalls::setup_simple_environment,
                            &BaseEnvironmentCalls::set_simple_environment_arg,
                            kSUseGlobal, kSEnvironment, kSSaturation, kSUpperOnly, kSComponents, kSComponents + 1,
                            kSUStamp, kSUStamp + 1, false, KI_SENV_ARG_ENVIRONMENT};

// The keys of the base environment's own arguments, in the order a reset passes them.
constexpr std::pair<KtNat32, KtNat32> kBaseKeys[] = {
    {KI_BENV_ARG_INTENSITY, kIntensity},           {KI_BENV_ARG_INTENSITY_MODE, kUnits},
    {KI_BENV_ARG_SHADOWS, kShadows},               {KI_BENV_ARG_SHADOW_TYPE, kShadowType},
    {KI_BENV_ARG_SHADOW_TRANSPARENCY, kTransparency}, {KI_BENV_ARG_SHADOW_ACCELERATION, kAcceleration},
    {KI_BENV_ARG_SHADOW_RESOLUTION, kResolution},  {KI_BENV_ARG_SHADOW_QUALITY, kQuality},
    {KI_BENV_ARG_SHADOW_SOFTNESS, kSoftness},      {KI_BENV_ARG_SHADOW_TOLERANCE, kTolerance},
    {KI_BENV_ARG_LIGHT_COUNT, kSamples}};
constexpr ShadowPositions kShadowPositions = {kShadows, kShadowType, kTransparency, kAcceleration};

KtShaderData *data_of(const KtGenericLight *light, const Layout &at) {
  return env_data_of(light, at.arg_count, at.uniform_count);
}

KtEnvironment *map_of(const KtShaderData *d) { return static_cast<KtEnvironment *>(d->uniforms[kUMap].value.ptr); }

// The map is made again only when the "environment" shader changed since it was made;
// without a shader there is none.
void refresh_map(KtShaderData *d, const Layout &at) {
  auto *shader = static_cast<KtShader *>(d->args[at.environment].value.ptr);
  if (shader) {
    const KtNat32 stamp = KsShaderGetLastChangeTime(shader);
    if (stamp == d->uniforms[at.stamp].value.nat32 && map_of(d)) return;
    d->uniforms[at.stamp].value.nat32 = stamp;
  }
  if (KtEnvironment *old = map_of(d)) KiEnvironmentDestroy(old);
  d->uniforms[kUMap].value.ptr = shader ? KiEnvironmentCreateFromInterface(shader) : nullptr;
}

// The keys a shader passes after its map, in its order; "environment" writes the
// clamped saturation back into its argument.
KtStatus pass_map_keys(KtGenericLight *light, KtShaderData *d, KtLightBaseEnvironment *r, const Layout &at) {
  const EnvSetArgCall set = base_environment_calls().*at.set_arg;
  const _data map = ki::data_ptr(d->args[at.use_global].value.boolean ? nullptr : map_of(d));
  _data &saturation = d->args[at.saturation];
  if (at.clamp_saturation) saturation.value.flt = std::clamp(saturation.value.flt, -kSaturationLimit, kSaturationLimit);
  KtStatus s = set(light, r, at.environment_key, &map);
  if (at.clamp_saturation) {
    const _data width = ki::data_nat32(d->uniforms[kEUWidth].value.nat32);
    s |= set(light, r, KI_ENVL_ARG_MAP_WIDTH, &width);
  } else {
    s |= set(light, r, KI_SENV_ARG_SOFTNESS, &d->args[kSSoftness]);
  }
  s |= set(light, r, KI_BENV_ARG_NOISE_FACTOR, &d->args[kNoise]);
  s |= set(light, r, KI_ENV_ARG_SATURATION, &saturation);
  if (at.clamp_saturation) s |= set(light, r, KI_ENV_ARG_USE_GLOBAL, &d->args[at.use_global]);
  s |= set(light, r, KI_ENV_ARG_UPPER_ONLY, &d->args[at.upper_only]);
  return s;
}

// The base environment of internal value 0, made and set up when there is none; the
// statuses of the set-up ORed into *status.
KtLightBaseEnvironment *held_or_new(KtShaderData *d, const Layout &at, KtStatus *status) {
  if (KtLightBaseEnvironment *r = base_environment_of(d)) return r;
  const BaseEnvironmentCalls &calls = base_environment_calls();
  KtLightBaseEnvironment *r = calls.create();
  d->uniforms[kUBaseEnvironment].value.ptr = r;
  if (!r) {
    *status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  *status |= (calls.*at.setup)(r);
  *status |= calls.create_extension(r);
  return r;
}

// Outside a render (no process executing, no render style active, the irradiance
// cache not starting) a light of the global environment is left needing another
// reset, so that the next one samples the global environment again.
bool outside_a_render() {
  KtNat32 id = 0;
  if (!KI_FAILED(KiExecuteGet(&id))) return false;
  if (KsRenderStyleGetActive && KsRenderStyleGetActive()) return false;
  return !(KsICFGCacheInitialising && KsICFGCacheInitialising() != 0);
}

KtStatus env_uniforms(KtGenericLight *light, const Layout &at) {
  KtShaderData *d = data_of(light, at);
  if (!d) return 0;
  KtStatus s = 0;
  KtLightBaseEnvironment *r = held_or_new(d, at, &s);
  if (r) {
    const EnvSetArgCall set = base_environment_calls().*at.set_arg;
    for (auto [key, position] : kBaseKeys) s |= set(light, r, key, &d->args[position]);
    if (!at.clamp_saturation) s |= set(light, r, KI_ENV_ARG_USE_GLOBAL, &d->args[at.use_global]);
    refresh_map(d, at);
    s |= pass_map_keys(light, d, r, at);
    if (s == 0) s = base_environment_calls().populate(r, light);
  }
  if (!r || KI_FAILED(s)) drop_base_environment(light, d, kSetupFailed);
  copy_env_shadow_settings(light, d, kShadowPositions);
  light->flags = flags_from_components(light->flags, d->args[at.components].value.bits);
  if (d->args[at.use_global].value.boolean && outside_a_render()) KsShaderDataMarkInvalid(d);
  return 0;
}

KtStatus env_postrender_marked(KtGenericLight *light, const Layout &at) {
  const KtStatus s = env_postrender(light);
  if (KtShaderData *d = data_of(light, at); d && d->args[at.use_global].value.boolean) KsShaderDataMarkInvalid(d);
  return s;
}

KtStatus env_unload(KtGenericLight *light, const Layout &at) {
  KtShaderData *d = data_of(light, at);
  if (!d) return 0;
  if (KtEnvironment *map = map_of(d)) KiEnvironmentDestroy(map);
  d->uniforms[kUMap].value.ptr = nullptr;
  KtStatus s = 0;
  if (KtLightBaseEnvironment *r = base_environment_of(d)) s = base_environment_calls().destroy(r);
  d->uniforms[kUBaseEnvironment].value.ptr = nullptr;
  return s;
}

KtStatus ibl_create_shadow_map(KtGenericLight *light) { return env_create_shadow_map(light, kResolution); }

KtStatus env_load(KtGenericLight *light) {
  if (!light) return kBad;
  install_env_methods(light, ki::as_func(ibl_create_shadow_map));
  return 0;
}

// "lighting components" of either shader: the old bit split into its three.
template <const Layout &At>
KtStatus ki_on_set_lighting_components(void *record) {
  if (KtShaderData *d = data_of(static_cast<KtGenericLight *>(record), At)) split_old_component(&d->args[At.components].value.bits);
  return 0;
}

KtGenericLight *light_of(void *record) { return static_cast<KtGenericLight *>(record); }

KtStatus ki_uniforms_function_environment_light(void *r) { return env_uniforms(light_of(r), kEnvironment); }
KtStatus ki_prerender_function_environment_light(void *r) { return env_prerender(light_of(r)); }
KtStatus ki_postrender_function_environment_light(void *r) { return env_postrender_marked(light_of(r), kEnvironment); }
KtStatus ki_load_function_environment_light(void *r) { return env_load(light_of(r)); }
KtStatus ki_unload_function_environment_light(void *r) { return env_unload(light_of(r), kEnvironment); }

KtStatus ki_uniforms_function_simple_environment_light(void *r) { return env_uniforms(light_of(r), kSimple); }
KtStatus ki_prerender_function_simple_environment_light(void *r) { return env_prerender(light_of(r)); }
KtStatus ki_postrender_function_simple_environment_light(void *r) { return env_postrender_marked(light_of(r), kSimple); }
KtStatus ki_load_function_simple_environment_light(void *r) { return env_load(light_of(r)); }
KtStatus ki_unload_function_simple_environment_light(void *r) { return env_unload(light_of(r), kSimple); }

// ---- the descriptors ----

using sl::light::int_row;
using sl::light::float_row;
using sl::light::bits_row;
using sl::light::kLightKind;

constexpr KtNat32 kUnitChoices[] = {0, 5, 6, 8};
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kComponentsMask[] = {0x1007A};
constexpr KtNat32 kEnvironmentInterfaces[] = {16, 114};
constexpr KtNat32 kV74 = 0x07040300u;  // the version the lights came with

constexpr Param enum_row(const char *name, KtNat32 uid, double def, std::span<const KtNat32> values) {
  return {.name = name, .type = KI_TYPE_ENUM, .flags = kOwn, .def = num(def), .version = kV74, .uid = uid,
          .choices = values};
}
constexpr Param boolean_row(const char *name, KtNat32 uid, bool def, KtNat32 version) {
  return {.name = name, .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(def ? 1 : 0), .version = version, .uid = uid};
}
constexpr Param environment_row(KtNat32 uid, KtNat32 version) {
  return {.name = "environment", .type = KI_TYPE_INTERFACE, .flags = kOwn, .version = version, .uid = uid,
          .choices = kEnvironmentInterfaces};
}
constexpr Param components_row(KtNat32 uid, KtShaderDataMethod on_set) {
  return {.name = "lighting components", .type = KI_TYPE_BITFIELD, .flags = kOwn, .def = num(0x10000),
          .version = KI_VERSION_RAVD76, .uid = uid, .choices = kComponentsMask, .on_set = on_set};
}
// A standard argument of the dictionary used as it is.
constexpr Param unchanged(KtNat32 uid) { return {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
constexpr Param samples_row() {
  return {.name = "number of samples", .type = KI_TYPE_NAT32, .flags = kOwn, .def = num(10), .version = kV74,
          .uid = 59, .range = between(1, 8000), .hint = between(10, 2000)};
}

// Positions 1 to 11, the same in both shaders.
const std::array<Param, 11> kSharedRows = {
    enum_row("intensity units", 50, 0, kUnitChoices),
    unchanged(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 52, 2, kShadowTypes),
    bits_row("shadow transparency", 53, 8, kTransparencyMask, kV74),
    unchanged(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 55, 256, between(0, 8000), between(50, 2048), kV74),
    int_row("shadow quality", 56, 4, between(1, 16), between(4, 9), kV74),
    float_row("shadow softness", 57, 1, between(0.1, 20), between(1, 4), kV74),
    float_row("shadow tolerance", 58, 0, between(0, 1), between(0, 0.1), kV74),
    samples_row(),
    float_row("noise factor", 60, 0, between(0, 1), no_limits(), kV74),
};

// A shader's rows: its "intensity", the shared rows, then its own.
template <std::size_t N>
std::array<Param, 1 + kSharedRows.size() + N> rows_with_shared(const Param &intensity, const std::array<Param, N> &own) {
  std::array<Param, 1 + kSharedRows.size() + N> out{};
  out[0] = intensity;
  std::copy(kSharedRows.begin(), kSharedRows.end(), out.begin() + 1);
  std::copy(own.begin(), own.end(), out.begin() + 1 + kSharedRows.size());
  return out;
}

const auto kEnvironmentParams = rows_with_shared(
    unchanged(KI_PARAM_LIGHT_INTENSITY_ID),
    std::array{boolean_row("use global environment", 61, true, kV74), environment_row(62, kV74),
               float_row("saturation", 63, 0, between(-1, 1), no_limits(), kV74),
               boolean_row("use upper hemisphere only", 64, false, KI_VERSION_RAVD76),
               components_row(65, ki_on_set_lighting_components<kEnvironment>)});
const auto kSimpleParams = rows_with_shared(
    standard(KI_PARAM_LIGHT_INTENSITY_ID, num(1), 49, kV74),
    std::array{float_row("softness", 61, 1, at_least(0), between(0, 20), kV74),
               boolean_row("use global environment", 62, true, KI_VERSION_RAVD75),
               environment_row(63, KI_VERSION_RAVD75),
               float_row("saturation", 64, 0, between(-1, 1), no_limits(), kV74),
               boolean_row("use upper hemisphere only", 65, false, KI_VERSION_RAVD76),
               components_row(66, ki_on_set_lighting_components<kSimple>)});

constexpr Param pointer_value() { return uniform(KI_TYPE_POINTER); }
constexpr Param nat32_value(double def) {
  Param p = uniform(KI_TYPE_NAT32);
  p.def = num(def);
  return p;
}
const Param kEnvironmentUniforms[] = {pointer_value(), pointer_value(), nat32_value(kMapWidth), nat32_value(0)};
const Param kSimpleUniforms[] = {pointer_value(), pointer_value(), nat32_value(0)};

constexpr KtNat32 kLightData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kCapabilities[] = {kLightKind};
constexpr Flags kFlags = {0, 0, 4, 35, 16, 0, 0, 0, 0};  // word 4: it holds a shader, reset before it

}  // namespace

KtStatus kss_environment_light(void) {
  return register_shader({.name = "environment",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = kV74,
                          .params = kEnvironmentParams,
                          .uniforms = kEnvironmentUniforms,
                          .flags = kFlags,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_environment_light,
                                    .prerender = ki_prerender_function_environment_light,
                                    .postrender = ki_postrender_function_environment_light,
                                    .load = ki_load_function_environment_light,
                                    .unload = ki_unload_function_environment_light},
                          .capabilities = kCapabilities});
}

KtStatus kss_simple_environment_light(void) {
  return register_shader({.name = "simple environment",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = kV74,
                          .params = kSimpleParams,
                          .uniforms = kSimpleUniforms,
                          .flags = kFlags,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_simple_environment_light,
                                    .prerender = ki_prerender_function_simple_environment_light,
                                    .postrender = ki_postrender_function_simple_environment_light,
                                    .load = ki_load_function_simple_environment_light,
                                    .unload = ki_unload_function_simple_environment_light},
                          .capabilities = kCapabilities});
}
