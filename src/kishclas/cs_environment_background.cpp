// The "environment" background: a ray that hits nothing takes its colour from an
// environment map in its direction, averaged over a small cone and scaled by an
// intensity. The map is the scene's global environment or that of an environment-map
// interface shader given as the argument; the lighting core samples it.

#include <algorithm>

#include "cs_internal.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "ki_environment.h"
#include "ki_shader_frame.hpp"
#include "ki_shclas.hpp"
#include "kishader.h"
#include "kishslte.h"

namespace {

using namespace ki::shframe;

enum : KtNat32 { kIntensity = 0, kAngle, kUseGlobal, kEnvironment, kOlderIntensity };
enum : KtNat32 { kUIntensity = 0, kUMap, kUStamp };

KtShaderData *data_of(void *data) { return static_cast<KtShaderData *>(data); }

KtStatus ki_shader_function_environment_background(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtShaderData *d = data_of(data);
  const KtFloat intensity = d->uniforms[kUIntensity].value.flt;
  if (!(intensity > 0.0f)) return 0;
  const KtDouble cone = d->args[kAngle].value.flt;
  KtColour c{0, 0, 0};
  if (d->args[kUseGlobal].value.boolean) {
    KsBackgroundSampleEnvironment(&c, nullptr, g->E, g->unitI, cone);
  } else if (auto *map = static_cast<KtEnvironment *>(d->uniforms[kUMap].value.ptr)) {
    KsBackgroundSampleEnvironment(&c, map, g->E, g->unitI, cone);
  }
  g->Cb = KtColour{intensity * c.r, intensity * c.g, intensity * c.b};
  return 0;
}

// The interface's map is refreshed only when the interface changed since the last
// refresh. With the global environment the instance never counts as up to date, so
// every reset of the scene's shaders comes here again.
KtStatus ki_uniforms_function_environment_background(void *data) {
  KtShaderData *d = data_of(data);
  if (auto *environment = static_cast<KtShader *>(d->args[kEnvironment].value.ptr)) {
    const KtNat32 stamp = KsShaderGetLastChangeTime(environment);
    if (stamp != d->uniforms[kUStamp].value.nat32) {
      d->uniforms[kUStamp].value.nat32 = stamp;
      KiInterfaceUpdateEnvironment(environment, reinterpret_cast<KtEnvironment **>(&d->uniforms[kUMap].value.ptr),
                                   nullptr);
    }
  } else {
    d->uniforms[kUMap].value.ptr = nullptr;
  }
  d->flags[KI_SHADER_FLAG_CHAIN] |= 0x2u;
  d->uniforms[kUIntensity].value.flt = std::max(0.0f, d->args[kIntensity].value.flt);
  if (d->args[kUseGlobal].value.boolean) KsShaderDataMarkInvalid(d);
  return 0;
}

KtStatus ki_load_function_environment_background(void *) { return 0; }
KtStatus ki_unload_function_environment_background(void *) { return 0; }

constexpr KtNat32 kBackgroundKind = 6;
inline constexpr KtNat32 kBackgrounds[] = {kBackgroundKind};
inline constexpr KtNat32 kEnvironmentInterfaces[] = {16, 114};

const Param kParams[] = {
    // The dictionary's "intensity" with its default and minimum, shown from 0 to 1.
    {.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = KI_PARAM_LIGHT_INTENSITY_ID,
     .hint = between(0, 1), .own_uid = 49},
    {.name = "angle", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0.0), .version = KI_VERSION_RAVD56,
     .uid = 51, .range = between(0, 0.0872), .hint = between(0, 0.0174)},
    {.name = "use global environment", .type = KI_TYPE_BOOLEAN, .flags = KI_PARAM_TYPE_LOCAL, .def = num(1),
     .version = KI_VERSION_RAVD75, .uid = 52},
    {.name = "environment", .type = KI_TYPE_INTERFACE, .flags = KI_PARAM_TYPE_LOCAL, .version = KI_VERSION_RAVD75,
     .uid = 53, .choices = kEnvironmentInterfaces},
    {.name = "intensity", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_LOCAL, .def = num(1.0),
     .version = KI_VERSION_RAVD56, .uid = 50, .range = between(0, 1), .hint = between(0, 1)},
};
const History kHistories[] = {{kIntensity, kOlderIntensity}};
const Param kUniforms[] = {
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_FLOAT, .flags = KI_PARAM_TYPE_UNIFORM},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM},
    {.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_NAT32, .flags = KI_PARAM_TYPE_UNIFORM,
     .def = num(0)},
};
constexpr const char *kGlobals[] = {"Cb", "E", "unitI"};

}  // namespace

KtStatus kss_environment_background(void) {
  return register_shader({.name = "environment",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .globals = kGlobals,
                          .flags = {3, 0, 4, 35, 16, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_environment_background,
                                    .full = ki_shader_function_environment_background,
                                    .uniforms = ki_uniforms_function_environment_background,
                                    .load = ki_load_function_environment_background,
                                    .unload = ki_unload_function_environment_background},
                          .capabilities = kBackgrounds});
}
