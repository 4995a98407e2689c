/*
 * sn_session_view_scene.cpp - what a session view renders: its primitive lists
 * (own geometry or the session's, scenery, light and environment geometry), its
 * scene (its own, the session's, a merge of both or the default one), lights,
 * background, foreground and environment, and the changed markers the update
 * reacts to.
 */
#include <algorithm>
#include <atomic>
#include <vector>

#include "ki_environment.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kSlotGeometry = 0, kSlotScenery = 1, kSlotLights = 2, kSlotEnvironment = 3, kSlotChild13 = 4;
constexpr KtNat32 kKeyUnit = 1;
constexpr KtNat32 kSceneLights = 0x800002u, kSceneScenery = 0x800004u, kSceneBackground = 0x800005u,
                  kSceneForeground = 0x800006u, kSceneEnvironment = 0x800007u, kSceneEnvGeometry = 0x800008u,
                  kSceneLightGeometry = 0x800003u, kSceneLightGroups = 0x80000Au;
constexpr KtNat32 kComponentStudio = 0, kComponentScenery = 1, kSceneryInterface = 0x900004u;
constexpr KtNat32 kStudioLights = 0x600002u, kStudioLightGroups = 0x600006u;
// The session's current scene (its current-entity place of class 8).
constexpr KtNat32 kSessionScene = 0xC08808u;
constexpr KtNat32 kManagerFlags = 0x170008u, kManagerNoMerge = 0x400u;
constexpr KtNat32 kRadiosityEnabled = 0x10u;
// The class-13 entity whose geometry list 4 holds (its class's variable 0), and the
// session's variable naming one.
constexpr KtNat32 kChild13Class = 13, kChild13Geometry = kChild13Class << 20, kSessionChild13 = 0xC0800Du;

constexpr KtNat32 kCallbackExpanded = 0x204C4u;

KtStatus update_expanded_primitive(KtPrim *prim) {
  return ks_sn_primitive_update(prim, nullptr, KI_MASK_ALL_ENTITIES, sn_session_view_changed_classes());
}

// The session manager's list change counter: moves whenever a view's list really
// changed.
KtNat32 g_list_changes = 1;

void set_slot(KtSessionViewData *v, KtNat32 slot, _pref *list) {
  ks_sn_plist_replace_list(&v->prim_list, slot, list, nullptr);
}

_pref *copy_of(void *list) { return list ? KiPrimitiveReferenceCopy(static_cast<_pref *>(list), 0) : nullptr; }

void unit_bounds(KtSessionViewData *v) {
  for (int a = 0; a < 3; ++a) {
    v->bounds[2 * a] = -0.5f;
    v->bounds[2 * a + 1] = 0.5f;
  }
}

// A variable of the scene holding a list or shader; null when it cannot be read.
void *scene_pointer(_KtEntity *scene, KtNat32 id) {
  _data d = ki::data_none();
  if (!scene || KI_FAILED(ks_sn_entity_get_variable(scene, id, &d))) return nullptr;
  return d.value.ptr;
}

// List 0 and the key it was built from.
KtStatus update_geometry_part(KtSessionViewData *v, KtSnSession *session, KtNat32 *out_count) {
  v->view_int_flags &= ~kSnViewSessionGeometry;
  v->current_selection = (v->geometry || !session) ? v->selection : static_cast<void *>(session->selection);
  KtNat32 key = v->prim_list.slot0_tag;
  if (v->geom_id == kKeyUnit) {
    if (key != kKeyUnit) {
      set_slot(v, kSlotGeometry, nullptr);
      unit_bounds(v);
    }
    key = kKeyUnit;
  } else if (v->view_int_flags & kSnViewShowsSelection) {
    set_slot(v, kSlotGeometry, copy_of(v->current_selection));
    key = v->current_selection ? v->selection_count : kKeyUnit;
  } else if (v->geometry) {
    if (key != v->geom_id || !v->prim_list.slots[kSlotGeometry]) {
      _pref *list = copy_of(v->geometry);
      if (!list) return kSnNoMemory;
      set_slot(v, kSlotGeometry, list);
      for (KtNat32 slot = kSnPlistFirstId; slot < v->prim_list.slot_count; ++slot) set_slot(v, slot, nullptr);
      if (KI_FAILED(ks_sn_prim_list_get_bounds(list, v->bounds))) unit_bounds(v);
    }
    key = v->geom_id;
  } else if (session) {
    v->view_int_flags |= kSnViewSessionGeometry;
    bool bounds_known = false;
    if (session->prim_list) {
      if (key != session->prim_list_id || !v->prim_list.slots[kSlotGeometry])
        set_slot(v, kSlotGeometry, copy_of(session->prim_list));
      for (int i = 0; i < 6; ++i) v->bounds[i] = session->bounds[i];
      key = session->prim_list_id;
      bounds_known = true;
    } else {
      set_slot(v, kSlotGeometry, nullptr);
    }
    // The repository primitives of every primitive-associated class the view takes.
    KtNat32 *members = nullptr;
    const KtInt32 n = ks_sn_mask_get_flags(ks_sn_prim_entity_associations(), &members);
    const std::vector<KtNat32> classes(members, members + (n > 0 && members ? n : 0));
    bool changed = false;
    KtNat32 largest = 0;
    for (KtNat32 type : classes) {
      const KtNat32 slot = ks_sn_plist_convert_index_to_id(reinterpret_cast<void *>(static_cast<uintptr_t>(type)));
      _KtGenericReference *list = nullptr;
      KtNat32 state = 0;
      if (ks_sn_mask_flag_in_mask(v->prim_entity_mask, type) > 0) {
        const KtStatus s = ks_sn_session_get_repository_primitives(session, type, &list, &state);
        if (KI_FAILED(s)) return s;
      }
      _pref *prims = reinterpret_cast<_pref *>(list);
      KtBounds b;
      if (prims && !KI_FAILED(ks_sn_prim_list_get_bounds(prims, b))) {
        for (int a = 0; a < 3; ++a) {
          v->bounds[2 * a] = bounds_known ? std::min(v->bounds[2 * a], b[2 * a]) : b[2 * a];
          v->bounds[2 * a + 1] = bounds_known ? std::max(v->bounds[2 * a + 1], b[2 * a + 1]) : b[2 * a + 1];
        }
        bounds_known = true;
      }
      KtInt32 moved = 0;
      ks_sn_plist_replace_list(&v->prim_list, slot, prims, &moved);
      changed |= moved != 0;
      largest = std::max(largest, state);
    }
    if (out_count) *out_count = changed ? ++g_list_changes : largest;
    if (!bounds_known) {
      key = 0;
      unit_bounds(v);
    } else {
      // The list of class 0x16 depends on the view: after the view moved since the
      // last standard or automatic update, a standard or automatic update renews it.
      const KtNat32 slot = ks_sn_plist_convert_index_to_id(reinterpret_cast<void *>(uintptr_t{0x16}));
      const bool kind = v->last_update_kind == 1 || v->last_update_kind == 16;
      if (slot >= kSnPlistFirstId && slot < v->prim_list.slot_count && v->prim_list.slots[slot] && kind &&
          v->view_change_count != v->std_view_change_count)
        ks_sn_plist_invalidate(&v->prim_list, slot, 0x1000008u);
    }
  } else {
    key = 0;
    unit_bounds(v);
  }
  v->prim_list.slot0_tag = key;
  return 0;
}

// The view's scene when it is not merged: its own child, the session's current
// scene, or the default one.
_KtEntity *session_scene(const KtSessionViewData *v) {
  return static_cast<_KtEntity *>(v->session ? scene_pointer(v->session->entity, kSessionScene) : nullptr);
}

// The merge of the view's scene with the session's: the components the view's
// scene lacks come from the other one, in the view's "$ Merged Scene".
KtStatus merged_scene(KtSessionViewData *v, _KtEntity **out) {
  _KtEntity *own = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE);
  _KtEntity *mine[6] = {}, *theirs[6] = {};
  int found = 0;
  if (own)
    for (KtNat32 i = 0; i < 6; ++i) {
      const KtStatus s = ks_sn_scene_get_entity(own, i, &mine[i]);
      if (KI_FAILED(s)) return s;
      found += mine[i] != nullptr;
    }
  if (found == 6) {
    *out = own;
    return 0;
  }
  _KtEntity *other = session_scene(v);
  if (!other) other = own;
  if (found == 0 && other) {
    *out = other;
    return 0;
  }
  int borrowed = 0, any = found;
  if (other && other != own)
    for (KtNat32 i = 0; i < 6; ++i)
      if (!mine[i] && !KI_FAILED(ks_sn_scene_get_entity(other, i, &theirs[i])) && theirs[i]) {
        ++borrowed;
        ++any;
      }
  if (any == 0) {
    *out = ks_sn_scene_default();
    return 0;
  }
  if (borrowed == 0) {
    *out = own;
    return 0;
  }
  if (!v->merged_scene) {
    v->merged_scene = ks_sn_scene_create("$ Merged Scene", nullptr);
    if (!v->merged_scene) return kSnNoMemory;
  }
  for (KtNat32 i = 0; i < 6; ++i) {
    _KtEntity *chosen = mine[i] ? mine[i] : theirs[i];
    _KtEntity *held = nullptr;
    ks_sn_scene_get_entity(v->merged_scene, i, &held);
    if (chosen) {
      if (held && ks_sn_entities_are_linked(held, chosen)) continue;
      _KtEntity *copy = ks_sn_entity_copy(chosen, nullptr, 1);
      if (!copy) return kSnNoMemory;
      const KtStatus s = ks_sn_entity_exchange(copy, v->merged_scene, nullptr, 0x40030000u);
      if (KI_FAILED(s)) {
        ks_sn_entity_destroy(copy, 0x40000001u);
        return s;
      }
    } else if (held) {
      ks_sn_entity_destroy(held, 0x40000001u);
    }
  }
  *out = v->merged_scene;
  return 0;
}

KtStatus choose_scene(KtSessionViewData *v, _KtEntity **scene) {
  *scene = nullptr;
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_SCENE) return 0;
  _data flags = ki::data_none();
  const bool no_merge = (v->view_aux_flags & KI_SESSION_VIEW_DISABLE_SCENE_MERGE) ||
                        (KiControlGet(kManagerFlags, &flags) == 0 && (flags.value.bits & kManagerNoMerge));
  if (!no_merge) return merged_scene(v, scene);
  *scene = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE);
  if (!*scene) *scene = session_scene(v);
  if (!*scene) *scene = ks_sn_scene_default();
  return 0;
}

}  // namespace

void sn_session_view_drop_lights(KtSessionViewData *v) {
  if (v->light_list) {
    if (KiLightListGet() == v->light_list) KiLightListSet(nullptr);
    KiShaderReferenceDestroy(static_cast<KtShaderReference>(v->light_list), 0);
    v->light_list = nullptr;
  }
  if (v->light_group_list) {
    if (KiLightGroupListGet() == v->light_group_list) KiLightGroupListSet(nullptr);
    KiLightGroupReferenceDestroy(static_cast<KtLightGroupReference>(v->light_group_list), 0);
    v->light_group_list = nullptr;
  }
}

namespace {

// Reads the lights of a scene or studio with the interrupt check installed and the
// view current for the light parts (the usage, light-list flags and geometry stamp
// they build the list for).
KtStatus read_lights(KtSessionViewData *v, _KtEntity *from, KtNat32 lights, KtNat32 groups) {
  _KtDriver *driver = static_cast<_KtDriver *>(v->driver);
  sn_sview_interrupt_install(driver);
  const KtSnLightView reading = ks_sn_light_view_of(v, v->geometry_stamp);
  const KtSnLightView *before = ks_sn_light_view_set(&reading);
  _data d = ki::data_none();
  const KtStatus s = ks_sn_entity_get_variable(from, lights, &d);
  ks_sn_light_view_set(before);
  sn_sview_interrupt_remove(driver);
  if (s & 0x42u) return s;
  if (KI_FAILED(s)) return 0;
  v->light_list = d.value.ptr;
  if (v->light_list) v->light_group_list = scene_pointer(from, groups);
  return 0;
}

KtStatus default_lights(KtSessionViewData *v) {
  _KtEntity *studio = nullptr;
  _KtEntity *scene = ks_sn_scene_default();
  if (!scene || KI_FAILED(ks_sn_scene_get_entity(scene, kComponentStudio, &studio)) || !studio) return 0;
  return read_lights(v, studio, kStudioLights, kStudioLightGroups);
}

}  // namespace

KtNat32 *sn_session_view_list_changes(void) { return &g_list_changes; }

KtStatus ks_sn_session_view_update_current_prim_list(KtSessionViewData *v, KtSnSession *session, _KtEntity *scene,
                                                     KtNat32 parts, KtNat32 *out_count) {
  if (!v) return kSnBad;
  if (!session) session = v->session;
  if (parts & kSnPartGeometry) {
    const KtStatus s = update_geometry_part(v, session, out_count);
    if (KI_FAILED(s)) return s;
  }
  if (parts & kSnPartScenery) {
    const bool scenery = !(v->view_flags & KI_SESSION_VIEW_DISABLE_SCENERY);
    set_slot(v, kSlotScenery, scenery ? copy_of(scene_pointer(scene, kSceneScenery)) : nullptr);
  }
  if (parts & kSnPartEnvironment) {
    const bool env = v->view_flags & KI_SESSION_VIEW_ENABLE_ENV_GEOMETRY;
    set_slot(v, kSlotEnvironment, env ? copy_of(scene_pointer(scene, kSceneEnvGeometry)) : nullptr);
  }
  if (parts & kSnPartLights) {
    const bool lights = v->view_flags & KI_SESSION_VIEW_ENABLE_LIGHT_GEOMETRY;
    set_slot(v, kSlotLights, lights ? copy_of(scene_pointer(scene, kSceneLightGeometry)) : nullptr);
  }
  if ((parts & kSnPartChild13) && session) {
    // The view's class-13 child, else the one the session names.
    _KtEntity *child = ks_sn_session_view_get_child(v, kChild13Class);
    if (!child) child = static_cast<_KtEntity *>(scene_pointer(session->entity, kSessionChild13));
    set_slot(v, kSlotChild13, copy_of(scene_pointer(child, kChild13Geometry)));
  }
  return 0;
}

KtStatus sn_session_view_update_geometry(KtSessionViewData *v) {
  if (!v) return kSnBad;
  v->view_int_flags &= ~kSnViewListChanged;
  for (KtNat32 slot : {kSlotScenery, kSlotLights, kSlotEnvironment, kSlotChild13}) set_slot(v, slot, nullptr);
  KtNat32 count = 0;
  const KtStatus s = update_geometry_part(v, v->session, &count);
  if (KI_FAILED(s)) return s;
  const KtNat32 key = v->prim_list.slot0_tag;
  if (key != v->last_list_key) {
    v->last_list_key = key;
    v->list_change_count = g_list_changes;
    v->view_int_flags |= kSnViewListChanged;
  } else if (count > v->list_change_count) {
    v->list_change_count = count;
    v->view_int_flags |= kSnViewListChanged;
  }
  if ((v->view_int_flags & kSnViewListChanged) &&
      (!(v->view_int_flags & kSnViewShowsSelection) || v->last_list_key) &&
      (v->geom_id < 20 || v->geom_id > 22) && (v->view_flags & KI_SESSION_VIEW_AUTO_FIT_VIEW))
    v->view_int_flags |= kSnViewFitPending;
  if (v->view_int_flags & kSnViewFitPending) v->view_int_flags |= kSnViewChanged;
  return 0;
}

namespace {

// Shader-table indices of the backgrounds a view shows as they are (the ray cube, the
// two planes and one more), and of those whose picture is clamped (81) or repeated
// (84, 337) outside its frame when it is wrapped.
constexpr KtNat32 kUnwrapped[] = {403, 406, 409};
constexpr KtNat32 kTwoPlanesIndex = 409, kClampedIndex = 81, kTiledIndices[] = {84, 337};

KtStatus set_shader_arg(_KtShader *s, const char *name, _KtShader *value) {
  _data d = ki::data_ptr(value);
  d.type = KI_TYPE_SHADER;
  return KiShaderSetArg(s, name, &d);
}
KtStatus set_enum_arg(_KtShader *s, const char *name, KtEnum value) {
  _data d = ki::data_nat32(value);
  d.type = KI_TYPE_ENUM;
  return KiShaderSetArg(s, name, &d);
}

// The view's wrappers, made on first need: a "two planes" background with a grey
// "plain" one behind the eye; false when either cannot be made.
bool make_wrappers(KtSessionViewData *v) {
  if (v->two_planes_background) return true;
  _KtShader *planes = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "two planes");
  _KtShader *plain = planes ? KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain") : nullptr;
  if (!plain) {
    if (planes) KiShaderDestroy(planes);
    return false;
  }
  _data grey = ki::data_none();
  grey.type = KI_TYPE_COLOUR;
  grey.value.colour = KtColour{0.5f, 0.5f, 0.5f};
  KiShaderSetArg(plain, "colour", &grey);
  set_shader_arg(planes, "back shader", plain);
  set_enum_arg(planes, "back extrapolation", 2);
  v->two_planes_background = planes;
  v->plain_background = plain;
  return true;
}

// A background the view does not show as it is goes in front of the view's "two
// planes", so that reflected and refracted rays see it placed as the view places it.
void wrap_background(KtSessionViewData *v) {
  auto *background = static_cast<_KtShader *>(v->background);
  if (!background || background == v->two_planes_background) return;
  // Without a "two planes" in the shader table nothing is wrapped.
  if (ks_sn_shader_index_get_class(kTwoPlanesIndex) == 0) return;
  const KtNat32 index = ks_sn_shader_get_index(background);
  if (std::find(std::begin(kUnwrapped), std::end(kUnwrapped), index) != std::end(kUnwrapped)) return;
  if (!make_wrappers(v)) return;
  auto *planes = static_cast<_KtShader *>(v->two_planes_background);
  const bool tiled = std::find(std::begin(kTiledIndices), std::end(kTiledIndices), index) != std::end(kTiledIndices);
  set_enum_arg(planes, "front extrapolation", index == kClampedIndex ? 1 : (tiled ? 0 : 2));
  set_shader_arg(planes, "front shader", background);
  v->background = planes;
}

}  // namespace

void sn_session_view_destroy_wrappers(KtSessionViewData *v) {
  if (v->two_planes_background) KiShaderDestroy(static_cast<_KtShader *>(v->two_planes_background));
  if (v->plain_background) KiShaderDestroy(static_cast<_KtShader *>(v->plain_background));
  v->two_planes_background = v->plain_background = nullptr;
}

KtStatus sn_session_view_update_scene(KtSessionViewData *v, KtBoolean geometry_only, KtNat32 *changed_classes) {
  if (!v) return kSnBad;
  sn_session_view_drop_lights(v);
  _KtEntity *scene = nullptr;
  KtStatus s = choose_scene(v, &scene);
  if (KI_FAILED(s)) return s;
  const bool radiosity = v->radiosity.radio_flags & kRadiosityEnabled;
  if (scene) {
    // A radiosity view takes no light or environment geometry.
    KtNat32 parts = kSnPartScenery;
    if (radiosity) {
      set_slot(v, kSlotLights, nullptr);
      set_slot(v, kSlotEnvironment, nullptr);
    } else {
      parts |= kSnPartEnvironment | kSnPartLights;
    }
    s = ks_sn_session_view_update_current_prim_list(v, v->session, scene, parts, nullptr);
    if (KI_FAILED(s)) return s;
  } else {
    for (KtNat32 slot : {kSlotScenery, kSlotLights, kSlotEnvironment}) set_slot(v, slot, nullptr);
  }
  // The changed markers of the scene and its scenery.
  v->view_int_flags &= ~(kSnViewSceneChanged | kSnViewSceneryChanged);
  const KtNat32 state = scene ? ks_sn_entity_update_state(scene, 0, nullptr) : 0;
  if (state != v->last_scene_state) {
    v->view_int_flags |= kSnViewSceneChanged;
    v->last_scene_state = state;
  } else if (scene != v->last_scene) {
    v->view_int_flags |= kSnViewSceneChanged;
  }
  v->last_scene = scene;
  if (scene && !(v->view_int_flags & 0x80u)) {
    _KtEntity *scenery_entity = nullptr;
    ks_sn_scene_get_entity(scene, kComponentScenery, &scenery_entity);
    void *scenery = scene_pointer(scenery_entity, kSceneryInterface);
    if (scenery != v->last_scenery) {
      v->last_scenery = scenery;
      v->view_int_flags |= kSnViewSceneryChanged;
    }
  }
  if (v->view_int_flags & (kSnViewListChanged | kSnViewSceneryChanged)) sn_session_view_empty_selection(v);
  if (v->geometry_stamp == 0 || (v->view_int_flags & (kSnViewListChanged | kSnViewSceneChanged | kSnViewSceneryChanged))) {
    static std::atomic<KtNat32> stamps{0};
    KtNat32 next = ++stamps;
    if (next == 0) next = ++stamps;
    v->geometry_stamp = next;
  }
  if (geometry_only) return 0;
  // Changed classes: material, decal, texture space, radiosity reference.
  static constexpr KtNat32 kClasses[4] = {3, 15, 13, 16}, kBits[4] = {0x1, 0x1, 0x2, 0x10};
  KtNat32 bits = 0;
  int read = 0;
  for (int i = 0; i < 4; ++i) {
    KtEntityClass *cls = ks_sn_entity_type_get_class(kClasses[i]);
    _data count = ki::data_none();
    if (!cls || KI_FAILED(ks_sn_entity_class_get_attrib(cls, 6, &count))) continue;
    ++read;
    if (count.value.nat32 > v->class_change_counts[i]) {
      v->class_change_counts[i] = count.value.nat32;
      bits |= kBits[i];
    }
  }
  if (bits) {
    // Primitives the geometry module expands while classes changed are brought up
    // to date as they come (end-update puts the module's own hook back).
    v->view_int_flags |= kSnViewChanged;
    KiCallBackSet(kCallbackExpanded, ki::as_func(update_expanded_primitive));
  }
  if (read == 4 && changed_classes) *changed_classes = bits;
  if (v->current_method && ks_sn_render_method_has_capability(v->current_method, 216) && !radiosity) {
    v->background = v->foreground = v->environment = nullptr;
    return 0;
  }
  if (!scene) return (v->view_flags & KI_SESSION_VIEW_NO_DEFAULT_LIGHTS) ? 0 : default_lights(v);
  v->background = (v->view_flags & KI_SESSION_VIEW_DISABLE_BACKGROUND) ? nullptr : scene_pointer(scene, kSceneBackground);
  v->foreground = (v->view_flags & KI_SESSION_VIEW_DISABLE_FOREGROUND) ? nullptr : scene_pointer(scene, kSceneForeground);
  v->environment =
      (v->view_flags & KI_SESSION_VIEW_DISABLE_ENVIRONMENT) ? nullptr : scene_pointer(scene, kSceneEnvironment);
  // The lights are read with the scene's environment and list current.
  KiEnvironmentSet(static_cast<KtEnvironment *>(v->environment));
  sn_session_view_make_list_current(v);
  if (!(v->view_flags & KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS)) {
    s = read_lights(v, scene, kSceneLights, kSceneLightGroups);
    if (s & 0x42u) return s;
    if (!v->light_list && !(v->view_flags & KI_SESSION_VIEW_NO_DEFAULT_LIGHTS)) s = default_lights(v);
  }
  if (!KI_FAILED(s)) wrap_background(v);
  return s;
}

KtStatus ks_sn_sview_get_bounds(_KtEntity *entity, KtBounds bounds) {
  if (!bounds) return kSnBad;
  if (!entity) {
    const KtSessionViewData *v = sn_session_view_updating();
    entity = v ? v->entity : nullptr;
  }
  _data d = ki::data_none();
  KtStatus s = entity ? ks_sn_entity_get_variable(entity, 0xB0800Cu, &d) : kSnBad;
  if (KI_FAILED(s) || d.type != KI_TYPE_BOUNDS) {
    // The current session's bounds, else the unit box.
    KtSnSession *session = ks_sn_session_from_entity(nullptr);
    d = ki::data_none();
    s = session ? ks_sn_entity_get_variable(session->entity, 0xC0800Cu, &d) : kSnBad;
    if (KI_FAILED(s) || d.type != KI_TYPE_BOUNDS) {
      for (int a = 0; a < 3; ++a) {
        bounds[2 * a] = -0.5f;
        bounds[2 * a + 1] = 0.5f;
      }
      return KI_FAILED(s) ? s : kSnBad;
    }
  }
  for (int i = 0; i < 6; ++i) bounds[i] = d.value.floats[i];
  return 0;
}
