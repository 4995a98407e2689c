/*
 * sn_scene.h - scenes and sceneries: a scene names the light studio, scenery,
 * background, foreground, environment and radiosity refinement a session view
 * renders with; a scenery holds primitive entities placed by an orientation. Not
 * part of the call interface.
 */
#ifndef KI_SN_SCENE_H
#define KI_SN_SCENE_H

#include "kigeom.h"
#include "lights/sn_light.h"

struct KtSceneData {
  KtSnShaderDesc *descriptor;
  _KtEntity *components[6];  // light studio, scenery, background, foreground, environment, radiosity
  void *icon;
  KtNat32 icon_state;
  KtNat32 flags;
  void *unknown;
  KtBoolean destroying;  // the descriptor is taking its components down
};

struct KtSceneryData {
  KtSnShaderDesc *descriptor;
  _pref *primitives;
  KtTransform placed;
  KtSnOrientation orientation;
  KtTransform transform;
  KtDirectory *children;
  void *icon;
  KtNat32 icon_state;
  KtNat32 stamp;
  KtNat32 flags;
  void *unknown;
};
constexpr KtNat32 kSnSceneInterface = 1801, kSnSceneryInterface = 1809;
constexpr KtNat32 kSnSceneryRebuild = 0x10000000u, kSnSceneryReplace = 0x20000000u;

_KtEntity *ks_sn_scene_create(const char *name, void *shader);
_KtEntity *ks_sn_scenery_create(const char *name, KtNat32 type);
_KtEntity *ks_sn_scene_create_default(const char *scene, const char *studio, const char *scenery);
_KtEntity *sn_scenery_create_default(const char *name);
KtStatus ks_sn_scene_get_entity(_KtEntity *entity, KtNat32 component, _KtEntity **out);
KtInt32 ks_sn_scene_can_own_entity_type(KtNat32 type);
KtStatus ks_sn_scene_update_from_interface(_KtEntity *entity, _KtEntity *studio, _KtEntity *scenery,
                                           _KtEntity *background, _KtEntity *foreground, _KtEntity *environment,
                                           _KtEntity *radiosity, KtNat32 flags);
KtStatus ks_sn_scenery_update_from_interface(_KtEntity *entity, const KtSnOrientation *orientation, KtNat32 flags,
                                             KtNat32 type);
KtSnOrientation *ks_sn_scenery_get_orientation(KtSceneryData *record);
/* The default scene and scenery made by the first module update, or null. */
_KtEntity *ks_sn_scene_default(void);
_KtEntity *ks_sn_scene_default_scenery(void);

/* Records for the archive elements: a scene record with the descriptor (a new "scene"
 * interface when null; a given descriptor stays the caller's on failure), a scenery
 * record with a new "scenery" interface; null without memory. */
KtSceneData *sn_scene_record_make(KtSnShaderDesc *descriptor);
void sn_scene_record_free(KtSceneData *record);
/* Puts a component (0 light studio ... 5 radiosity refinement) into the record and
 * the interface's slot. */
void sn_scene_hold_component(KtSceneData *record, KtNat32 component, _KtEntity *entity);
/* Pushes the record's values into the interface's arguments, as the entity's. */
KtStatus sn_scene_show_flags(KtSceneData *record, _KtEntity *entity);
KtSceneryData *sn_scenery_record_make(void);
void sn_scenery_record_free(KtSceneryData *record);
KtStatus sn_scenery_show(KtSceneryData *record, _KtEntity *entity);
/* An empty children directory of a scenery (primitive entities only). */
KtDirectory *sn_scenery_children_make(void);
/* The object-stream forms of scenes and sceneries (the class slots 12 and 13). */
KtStatus sn_scene_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_scene_restore(_KtEntity *entity, void *stream, void **data);
KtStatus sn_scenery_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_scenery_restore(_KtEntity *entity, void *stream, void **data);
/* Icons (sn_scene_icon.cpp): a scene seen through a session view made for the icon,
 * a scenery in a scene of its own; the slot takes the image only on success. The
 * icon variable and action of both classes: a read makes a missing icon while
 * automatic icons are on (state 4), a write replaces it (state 1), the action makes
 * a new one (state 4, or 1 while automatic icons are off). */
KtStatus sn_scene_create_image(_KtEntity *scene, void **slot);
KtStatus sn_scenery_create_image(_KtEntity *scenery, void **slot);
KtStatus sn_scene_icon_get(_KtEntity *entity, void **icon, KtNat32 *state, _data *value);
KtStatus sn_scene_icon_set(void **icon, KtNat32 *state, const _data *value, KtNat32 id);
KtStatus sn_scene_icon_action(_KtEntity *entity, void **icon, KtNat32 *state, KtNat32 id);
/* Declares "SceneEntity", "SceneryEntity" and "Orientation" with the archive layer. */
KtStatus ks_sn_scene_declare_ksa_interpreters(void);

KtStatus ks_sn_scene_initialise(void);
KtStatus ks_sn_scene_update(void);
KtStatus ks_sn_scene_purge(void);
KtStatus ks_sn_scene_terminate(void);

/* The interface shaders of light studios, scenes and sceneries. */
KtStatus kss_light_studio_interface(void);
KtStatus kss_scene_interface(void);
KtStatus kss_primitive_attributes_interf(void);
KtStatus kss_primitive_flags_interface(void);
KtStatus kss_scenery_interface(void);
/* The argument-set handlers of the "scene" and "primitive attributes" interfaces:
 * each takes the instance's data record and answers 0. */
KtStatus ki_on_set_light_studio(void *data);
KtStatus ki_on_set_scenery(void *data);
KtStatus ki_on_set_bg(void *data);
KtStatus ki_on_set_fg(void *data);
KtStatus ki_on_set_environment(void *data);
KtStatus ki_on_set_radiosity_ref(void *data);
KtStatus ki_on_set_flags(void *data);
KtStatus ki_on_set_session_view(void *data);
KtStatus ki_on_set_material(void *data);
KtStatus ki_on_set_texture_space(void *data);
KtStatus ki_on_set_radiosity_refinement(void *data);
/* Puts a component (or null) into the uniform slot of a "scene" interface that the
 * interface hands to its scene at reset. */
KtStatus ks_sn_scene_interface_hold(void *shader, KtNat32 component, _KtEntity *entity);

#endif /* KI_SN_SCENE_H */
