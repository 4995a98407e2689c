// The generic light record: creation with its defaults, destruction and the method
// table.

#include <cstring>

#include "kimemman.h"
#include "kishader.h"

namespace {

using DestroyShadowMap = KtStatus (*)(KtGenericLight *);  // also the form of method 22

// The slot of a method number: 0 to 22 directly, 30 in the last slot; -1 otherwise.
KtInt32 method_slot(KtNat32 number) {
  if (number <= KI_LIGHT_METHOD_DESTROY_RAY_DATA) return static_cast<KtInt32>(number);
  if (number == KI_LIGHT_METHOD_APPEARANCE) return static_cast<KtInt32>(KI_LIGHT_METHOD_SLOTS - 1);
  return -1;
}

// Releases the shadow map through method 6 (when the light has one and the method).
KtStatus release_shadow_map(KtGenericLight *light) {
  KtStatus s = 0;
  if (light->shadow_map) {
    if (auto destroy = reinterpret_cast<DestroyShadowMap>(light->methods[KI_LIGHT_METHOD_DESTROY_SHADOW_MAP]))
      s = destroy(light);
  }
  return s;
}

}  // namespace

KI_API KtGenericLight *KiLightGenericLightCreate(KtNat32 kind, KtNat32 family) {
  auto *light = static_cast<KtGenericLight *>(KiAllocate(sizeof(KtGenericLight)));
  if (!light) return nullptr;
  std::memset(light, 0, sizeof *light);
  light->kind = kind;
  light->family = family;
  light->shadows = 0;
  light->shadow_kind = KI_LIGHT_SHADOW_MAP;
  light->shadow_transparency = KI_LIGHT_SHADOW_TRANSPARENCY_MODULE;
  light->shadow_options = 0;
  light->fall_off = KI_LIGHT_FALL_OFF_NONE;
  light->methods[KI_LIGHT_METHOD_FALL_OFF] = reinterpret_cast<KtFunc>(KiLightFallOff);
  light->methods[KI_LIGHT_METHOD_INVERSE_FALL_OFF] = reinterpret_cast<KtFunc>(KiLightInverseFallOff);
  // The embedded context starts complete, its sample list is its embedded sample.
  light->context.light = light;
  light->context.complete = 1;
  light->context.samples = &light->context.embedded_sample;
  light->context.embedded_sample.context = &light->context;
  return light;
}

KI_API KtStatus KiLightGenericLightDestroy(KtGenericLight *light) {
  if (!light) return 0;
  light->kind = KI_LIGHT_KIND_DESTROYED;
  release_shadow_map(light);
  // Ray data still held go with the record.
  if (light->ray_data) {
    auto destroy = reinterpret_cast<DestroyShadowMap>(light->methods[KI_LIGHT_METHOD_DESTROY_RAY_DATA]);
    if (destroy)
      destroy(light);
    else
      KiLightGenericRayDataDestroy(light);
  }
  KiDeallocate(light);
  return 0;
}

KI_API KtFunc KiLightGetMethod(const KtGenericLight *light, KtNat32 number) {
  const KtInt32 slot = method_slot(number);
  return light && slot >= 0 ? light->methods[slot] : nullptr;
}

KI_API KtStatus KiLightSetMethod(KtGenericLight *light, KtNat32 number, KtFunc function) {
  const KtInt32 slot = method_slot(number);
  if (!light || slot < 0) return KI_STATUS_BAD_ARG;
  light->methods[slot] = function;
  return 0;
}
