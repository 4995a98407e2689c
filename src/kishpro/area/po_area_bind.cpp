// Lights that light through an area light's render data (the area sky light and the
// area goniometric one) take their shadow and fall-off settings from that area light,
// so that they shade exactly as the area light itself would, and a shadow map made
// with the area light's settings.

#include "ki_light.h"
#include "ki_shadow.h"
#include "kishader.h"
#include "kishpro_area.h"
#include "po_built_lights.h"
#include "po_internal.h"

namespace {
constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
}

KI_API KtStatus KiLightAreaGonioBindParameters(void *light, void *area_shader) {
  auto *l = static_cast<KtGenericLight *>(light);
  const KtGenericLight *area = area_shader ? KiLightAliasGetLight(static_cast<struct _KtShader *>(area_shader)) : nullptr;
  if (!l || !area) return kBad;
  l->shadows = area->shadows;
  l->shadow_kind = area->shadow_kind;
  l->shadow_transparency = area->shadow_transparency;
  l->shadow_options = area->shadow_options;
  l->fall_off = area->fall_off;
  l->flags = (l->flags & ~KI_LIGHT_FLAG_ILLUMINATE_RAYS) | (area->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS);
  return 0;
}

namespace po {

void *borrowed_area_primitive(void *light) {
  const auto *l = static_cast<KtGenericLight *>(light);
  auto *rd = l ? static_cast<KtAreaRenderData *>(l->render_data) : nullptr;
  if (!rd) return nullptr;
  _data v{};
  if (KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_PRIMITIVE, &v) != 0) return nullptr;
  return v.value.ptr;
}

KtStatus borrow_area_shadow(void *light, void *area_shader) {
  auto *l = static_cast<KtGenericLight *>(light);
  auto *shader = static_cast<struct _KtShader *>(area_shader);
  KtGenericLight *area = shader ? KiLightAliasGetLight(shader) : nullptr;
  if (!l || !area) return kBad;
  // The area light makes its map with its own settings into an empty slot; its own
  // map is put back whatever happens.
  void *kept = area->shadow_map;
  area->shadow_map = nullptr;
  KtStatus s = KiLightCreateShadow(shader);
  if (!KI_FAILED(s)) {
    // A map of an earlier render, or none when the area light's shadows need no map.
    if (l->shadow_map) s |= KiLightShadowMapDestroy(static_cast<KtShadowMap *>(l->shadow_map));
    l->shadow_map = area->shadow_map;
  } else if (area->shadow_map) {
    KiLightShadowMapDestroy(static_cast<KtShadowMap *>(area->shadow_map));
  }
  area->shadow_map = kept;
  return s;
}

KtStatus drop_borrowed_shadow(void *light, void *area_shader) {
  auto *l = static_cast<KtGenericLight *>(light);
  if (!l || !area_shader) return kBad;
  auto *map = static_cast<KtShadowMap *>(l->shadow_map);
  l->shadow_map = nullptr;
  return map ? KiLightShadowMapDestroy(map) : 0;
}

}  // namespace po

namespace po {

KtAreaTypeData *area_type_data(KtAreaRenderData *rd, bool *read) {
  _data v = ki::data_none();
  const bool ok = rd && KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &v) == 0;
  if (read) *read = ok;
  return ok ? static_cast<KtAreaTypeData *>(v.value.ptr) : nullptr;
}

void set_area_type_data(KtAreaRenderData *rd, void *type_data) {
  if (!rd) return;
  const _data v = ki::data_ptr(type_data);
  KiLightAreaRenderDataSetArg(rd, KI_AREA_ARG_TYPE_DATA, &v);
}

KtAreaRenderData *area_render_data_to_borrow(KtGenericLight *area, bool *read) {
  auto *rd = static_cast<KtAreaRenderData *>(area->render_data);
  if (KtAreaTypeData *old = area_type_data(rd, read)) {
    set_area_type_data(rd, nullptr);
    KiLightAreaTypeDataDestroy(old);
  }
  return rd;
}

void give_back_area_render_data(KtGenericLight *light) {
  auto *rd = static_cast<KtAreaRenderData *>(light->render_data);
  if (!rd) return;
  KtAreaTypeData *t = area_type_data(rd, nullptr);
  set_area_type_data(rd, nullptr);
  if (t) KiLightAreaTypeDataDestroy(t);
  light->render_data = nullptr;
}

void load_built_light(KtGenericLight *light, KtShaderData *d, std::span<const LightMethod> methods,
                      std::span<const KtNat32> shaders, KtNat32 lock) {
  for (const LightMethod &m : methods) KiLightSetMethod(light, m.id, m.function);
  for (KtNat32 position : shaders) set_shader_none(d, position);
  d->uniforms[lock] = ki::data_ptr(KiThreadLockCreate());
}

KtStatus unload_built_light(KtShaderData *d, std::span<const KtNat32> shaders, KtNat32 lock) {
  KtThreadLock held = uniform_lock(d, lock);
  d->uniforms[lock] = ki::data_ptr(nullptr);
  for (KtNat32 position : shaders) set_shader_none(d, position);
  return held ? KiThreadLockDestroy(held) : 0;
}

}  // namespace po
