// Lights that light through an area light's render data (the area sky light, later
// the area goniometric one) take their shadow and fall-off settings from that area
// light, so that they shade exactly as the area light itself would.

#include "ki_light.h"
#include "kishader.h"
#include "kishpro_area.h"

KI_API KtStatus KiLightAreaGonioBindParameters(void *light, void *area_shader) {
  auto *l = static_cast<KtGenericLight *>(light);
  const KtGenericLight *area = area_shader ? KiLightAliasGetLight(static_cast<struct _KtShader *>(area_shader)) : nullptr;
  if (!l || !area) return KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
  l->shadows = area->shadows;
  l->shadow_kind = area->shadow_kind;
  l->shadow_transparency = area->shadow_transparency;
  l->shadow_options = area->shadow_options;
  l->fall_off = area->fall_off;
  l->flags = (l->flags & ~KI_LIGHT_FLAG_ILLUMINATE_RAYS) | (area->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS);
  return 0;
}
