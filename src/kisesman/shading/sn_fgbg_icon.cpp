// Icons of foregrounds and backgrounds: a small kit made at the first icon (a scene
// for each, a session view over them and a cube for foregrounds to stand in front
// of) shows the entity in its scene, through a copy sharing its record, while the
// icon renders.

#include <mutex>

#include "ki_material.h"
#include "kishader.h"
#include "kiview.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"
#include "sn_internal.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"

namespace {

constexpr KtNat32 kAddChild = 0x40030000u;
constexpr KtNat32 kForced = KI_ENTITY_DESTROY_QUIET | KI_ENTITY_DESTROY_RELAXED;
constexpr KtNat32 kVarScene = 0xB08408u, kVarStandardMethod = 0xB08014u, kVarPrimFlags = 0xA0C001u;
constexpr KtNat32 kActionSetGeometry = 0xB08003u;
constexpr KtNat32 kSetOwn = 4, kIdPrimitiveEntity = 255, kIdNothing = 1, kCubeSlot = 11;
constexpr KtNat32 kCopyShared = KI_ENTITY_COPY_LINK;
constexpr KtNat32 kExecute = 0x200002u;

struct Kit {
  std::mutex lock;
  bool made = false;
  _KtEntity *background_scene = nullptr, *foreground_scene = nullptr, *cube = nullptr, *view = nullptr;
};
Kit g_kit;

void set_var(_KtEntity *e, KtNat32 id, _data d) {
  if (e) ks_sn_entity_set_variable(e, id, &d);
}

// The cube foregrounds are seen over: a turquoise of constant shading.
_KtEntity *make_cube() {
  _KtEntity *cube = ks_sn_primitive_create(ks_sn_ascii_convert("$FG icon primitive"), 1,
                                           reinterpret_cast<void *>(uintptr_t{kCubeSlot}));
  if (!cube) return nullptr;
  set_var(cube, kVarPrimFlags, ki::data_bits(0x40000002u));
  if (KtMaterial *m = KiMaterialCreate()) {
    const KtColour turquoise = {0, 0.6f, 0.6f};
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetColour(m, &turquoise);
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
    _KtEntity *material = ks_sn_material_create(ks_sn_ascii_convert("$FG primitive material"), m);
    if (!material) KiMaterialDestroy(m);
    else if (KI_FAILED(ks_sn_entity_exchange(material, cube, nullptr, kAddChild)))
      ks_sn_entity_destroy(material, kForced);
  }
  return cube;
}

// The parts that cannot be made are missing from the kit; the view is needed.
KtStatus make_kit(Kit &k) {
  if (k.made) return k.view ? 0 : kSnNoMemory;
  k.made = true;
  k.background_scene = ks_sn_scene_create(ks_sn_ascii_convert("$BG icon scene"), nullptr);
  k.foreground_scene = ks_sn_scene_create(ks_sn_ascii_convert("$FG icon scene"), nullptr);
  KtView view = KiViewCreate();
  const KtPoint from = {1.2f, 1.6f, 0.8f}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  if (view && KI_FAILED(KiViewSetPinhole(view, &from, &to, &up, 2, 60.0))) {
    KiViewDestroy(view);
    view = nullptr;
  }
  k.view = ks_sn_thumbnail_view_create(ks_sn_ascii_convert("$BG+FG icon view"), view);
  set_var(k.view, 0xB08015u, ki::data_nat32(kSnIconSide));
  set_var(k.view, 0xB08016u, ki::data_nat32(kSnIconSide));
  set_var(k.view, kVarStandardMethod, ki::data_word(KI_TYPE_ENUM, kExecute));
  k.cube = make_cube();
  return k.view ? 0 : kSnNoMemory;
}

}  // namespace

KtStatus ks_sn_fgbg_icon(_KtEntity *entity, KtNat32 shader_class, void **slot) {
  if (!entity || !slot) return kSnBad;
  const bool foreground = shader_class == KI_SHADER_CLASS_FOREGROUND;
  if (!foreground && shader_class != KI_SHADER_CLASS_BACKGROUND) return kSnBad;
  std::lock_guard<std::mutex> hold(g_kit.lock);
  KtStatus s = make_kit(g_kit);
  if (KI_FAILED(s)) return s;
  _KtEntity *scene = foreground ? g_kit.foreground_scene : g_kit.background_scene;
  if (!scene) return kSnNoMemory;
  // Scenes hold their components themselves, not references: the entity goes in as
  // a copy sharing its record.
  const char *name = ks_sn_string_get_constant(foreground ? "$Fg ref" : "$Bg ref");
  _KtEntity *ref = ks_sn_entity_copy(entity, name, kCopyShared);
  if (!ref) return kSnNoMemory;
  s = ks_sn_entity_exchange(ref, scene, nullptr, kAddChild);
  // The view renders a copy sharing the scene's record, which it owns.
  if (!KI_FAILED(s)) {
    _KtEntity *shown = ks_sn_entity_copy(scene, nullptr, kCopyShared);
    _data child = ki::data_ptr(shown);
    s = shown ? ks_sn_entity_set_variable(g_kit.view, kVarScene, &child) : kSnNoMemory;
    if (KI_FAILED(s) && shown) ks_sn_entity_destroy(shown, kForced);
  }
  if (!KI_FAILED(s)) {
    KtEntityWord geometry[] = {kSetOwn, foreground ? kIdPrimitiveEntity : kIdNothing,
                               reinterpret_cast<KtEntityWord>(foreground ? g_kit.cube : nullptr)};
    s = ks_sn_entity_action(g_kit.view, kActionSetGeometry, geometry);
  }
  if (!KI_FAILED(s)) s = ks_sn_thumbnail_render(g_kit.view, slot);
  ks_sn_entity_destroy(ref, kForced);
  return s;
}

KtStatus ks_sn_fgbg_icon_release(void) {
  std::lock_guard<std::mutex> hold(g_kit.lock);
  KtStatus s = 0;
  for (_KtEntity *e : {g_kit.background_scene, g_kit.foreground_scene, g_kit.view, g_kit.cube})
    if (e) s |= ks_sn_entity_destroy(e, kForced);
  g_kit.background_scene = g_kit.foreground_scene = g_kit.view = g_kit.cube = nullptr;
  g_kit.made = false;
  return s;
}
