// The "lighting environment" background: a ray that leaves the scene shows the light
// environment that lights it, the radiance the extended lights of the current light
// list (environment and sky lights) send back along the ray, times pi. Without such
// lights, or without a lighting context on the thread, the background is black.

#include <cmath>

#include "ki_lighting.h"
#include "ki_shader_frame.hpp"
#include "ki_shpro_lights.hpp"
#include "kishader.h"

namespace {

using namespace ki::shframe;

constexpr KtFloat kPi = 3.1415927f;
constexpr KtBitfield kEveryExtendedLight = 0;
constexpr KtBoolean kAnyComponent = 0;

// The view ray's direction made unit: the squared length in single precision, its
// inverse root and the products in double, each component stored as a float.
KtVector unit_direction(const KtVector &i) {
  const KtFloat length2 = i.x * i.x + i.y * i.y + i.z * i.z;
  const KtDouble s = 1.0 / std::sqrt(static_cast<KtDouble>(length2));
  return {static_cast<KtFloat>(i.x * s), static_cast<KtFloat>(i.y * s), static_cast<KtFloat>(i.z * s)};
}

KtStatus ki_shader_function_lighting_environment_background(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector d = unit_direction(g->unitI);
  KtColour c{0, 0, 0};
  if (KsShadingSampleExtendedLightRadiance(&d, kEveryExtendedLight, kAnyComponent, &c) != 0) {
    // No lighting context, or a light's appearance failed: the sample stays black.
    g->Cb = KtColour{0, 0, 0};
    return 0;
  }
  g->Cb = KtColour{c.r * kPi, c.g * kPi, c.b * kPi};
  return 0;
}

KtStatus ki_uniforms_function_lighting_environment_background(void *) { return 0; }

constexpr KtNat32 kBackgroundCapability = 6;
constexpr KtNat32 kCapabilities[] = {kBackgroundCapability};
constexpr const char *kGlobals[] = {"Cb", "unitI"};

}  // namespace

KtStatus kss_lighting_environment_backgr(void) {
  return register_shader({.name = "lighting environment",
                          .class_id = KI_SHADER_CLASS_BACKGROUND,
                          .version = KI_VERSION_RAVD56,
                          .globals = kGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = ki_shader_function_lighting_environment_background,
                                    .full = ki_shader_function_lighting_environment_background,
                                    .uniforms = ki_uniforms_function_lighting_environment_background},
                          .capabilities = kCapabilities});
}
