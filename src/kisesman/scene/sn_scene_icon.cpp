// Icons of scenes and sceneries. A scene is seen from above one corner through a
// session view made for the icon and destroyed after it; a scenery is shown in a
// scene of its own under a blue sky.

#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "scene/sn_scene.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"

namespace {

constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
constexpr KtNat32 kCopyShared = KI_ENTITY_COPY_LINK;
constexpr KtNat32 kVarScene = 0xB08408u, kVarViewFlags = 0xB0800Bu, kVarStandardMethod = 0xB08014u;
constexpr KtNat32 kActionSetGeometry = 0xB08003u;
constexpr KtNat32 kExecute = 0x200002u;

KtStatus set(_KtEntity *e, KtNat32 id, _data d) { return ks_sn_entity_set_variable(e, id, &d); }

}  // namespace

KtStatus sn_scene_create_image(_KtEntity *scene, void **slot) {
  if (!scene || !slot) return kSnBad;
  KtView view = KiViewCreate();
  const KtPoint from = {30, 40, 20}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  if (!view || KI_FAILED(KiViewSetPinhole(view, &from, &to, &up, 2, 60.0))) {
    if (view) KiViewDestroy(view);
    return kSnNoMemory;
  }
  _KtEntity *sv = ks_sn_thumbnail_view_create(ks_sn_ascii_convert("$Scene icon view"), view);
  if (!sv) return kSnNoMemory;
  // The view renders a copy sharing the scene's record, which goes with the view.
  _KtEntity *copy = ks_sn_entity_copy(scene, nullptr, kCopyShared);
  if (!copy) {
    ks_sn_entity_destroy(sv, kForced);
    return kSnNoMemory;
  }
  KtStatus s = set(sv, kVarScene, ki::data_ptr(copy));
  if (KI_FAILED(s)) ks_sn_entity_destroy(copy, kForced);
  if (!KI_FAILED(s)) s = set(sv, kVarViewFlags, ki::data_bits(0x40000004u));
  if (!KI_FAILED(s)) s = set(sv, kVarStandardMethod, ki::data_word(KI_TYPE_ENUM, kExecute));
  if (!KI_FAILED(s)) {
    KtEntityWord geometry[] = {4, 1, 0};
    s = ks_sn_entity_action(sv, kActionSetGeometry, geometry);
  }
  if (!KI_FAILED(s)) s = ks_sn_thumbnail_render(sv, slot);
  ks_sn_entity_destroy(sv, kForced);
  return s;
}

KtStatus sn_scenery_create_image(_KtEntity *scenery, void **slot) {
  if (!scenery || !slot) return kSnBad;
  _KtEntity *scene = ks_sn_scene_create(ks_sn_ascii_convert("$Scenery icon scene"), nullptr);
  if (!scene) return kSnNoMemory;
  // A sky blue at the top, set on the shader by its argument's name.
  if (_KtShader *graduated = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "graduated")) {
    _data blue = ki::data_none();
    blue.type = KI_TYPE_COLOUR;
    blue.value.colour = {0, 0, 1};
    KiShaderSetArg(graduated, "top colour", &blue);
    if (_KtEntity *sky = ks_sn_background_create(ks_sn_ascii_convert("$Scenery icon background"), graduated))
      if (KI_FAILED(ks_sn_entity_exchange(sky, scene, nullptr, kAddChild))) ks_sn_entity_destroy(sky, kForced);
  }
  _KtEntity *copy = ks_sn_entity_copy(scenery, nullptr, kCopyShared);
  if (!copy || KI_FAILED(ks_sn_entity_exchange(copy, scene, nullptr, kAddChild))) {
    if (copy) ks_sn_entity_destroy(copy, kForced);
    ks_sn_entity_destroy(scene, kForced);
    return kSnNoMemory;
  }
  const KtStatus s = sn_scene_create_image(scene, slot);
  ks_sn_entity_destroy(scene, kForced);
  return s;
}

KtStatus sn_scene_icon_get(_KtEntity *e, void **icon, KtNat32 *state, _data *value) {
  // Without an icon one is made on demand while automatic icons are on.
  if (!*icon && ks_sn_icons_automatic()) {
    const bool scenery = sn_type_of(e) == KI_ENTITY_TYPE_SCENERY;
    if (!KI_FAILED(scenery ? sn_scenery_create_image(e, icon) : sn_scene_create_image(e, icon))) *state = kSnIconMade;
  }
  *value = ki::data_ptr(*icon);
  return 0;
}

KtStatus sn_scene_icon_set(void **icon, KtNat32 *state, const _data *value, KtNat32 id) {
  if (value->type != KI_TYPE_POINTER) return ks_sn_bad_var_type(value->type, KI_TYPE_POINTER, id);
  if (*icon && *icon != value->value.ptr) KiImageDestroy(static_cast<KtImage *>(*icon));
  *icon = value->value.ptr;
  *state = kSnIconUser;
  return 0;
}

KtStatus sn_scene_icon_action(_KtEntity *e, void **icon, KtNat32 *state, KtNat32 id) {
  if (id & KI_ENTITY_VAR_OWNER_ACCESS) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  const bool scenery = sn_type_of(e) == KI_ENTITY_TYPE_SCENERY;
  const KtStatus s = scenery ? sn_scenery_create_image(e, icon) : sn_scene_create_image(e, icon);
  if (!KI_FAILED(s)) *state = ks_sn_icons_automatic() ? kSnIconMade : kSnIconUser;
  return s;
}
