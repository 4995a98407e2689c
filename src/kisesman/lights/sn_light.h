/*
 * sn_light.h - lights and light studios: the light entity (one light shader behind a
 * shader descriptor), the light studio holding lights and further studios placed by
 * an orientation, and the light lists, light geometry and light groups a studio
 * builds for the session view that reads it. Not part of the call interface.
 */
#ifndef KI_SN_LIGHT_H
#define KI_SN_LIGHT_H

#include "ki_lighting.h"
#include "ki_scene.h"
#include "kigeom.h"
#include "kixform.h"
#include "sn_descriptor.h"
#include "sn_entities.h"

/* ---- shared by the scene and light classes ------------------------------------------------ */

/* Prints the bad-type message of a variable write; 0x20000012. */
KtStatus sn_scene_bad_type(const _data *value, KtType expected, KtNat32 id);
_data sn_enum_value(KtNat32 value);
_data sn_dvector(const KtFloat value[3]);
/* Points the descriptor's interface ("kientity") at its entity. */
void sn_point_interface(KtSnShaderDesc *descriptor, _KtEntity *entity);
/* A descriptor of a new interface shader of the name, or null. */
KtSnShaderDesc *sn_new_interface(const char *name);
/* The class data of an entity of the class type, or null. */
template <typename T> T *sn_record_of(_KtEntity *entity, KtNat32 type) {
  void *data = nullptr;
  if (!entity || sn_type_of(entity) != type || ks_sn_entity_get_data(entity, &data) != 0) return nullptr;
  return static_cast<T *>(data);
}
/* Destroys a record's descriptor and directory (in the order given); what could not
 * be destroyed stays in its slot and its status is returned. */
KtStatus sn_destroy_parts(KtSnShaderDesc **descriptor, KtDirectory **dir, bool descriptor_first, KtNat32 flags);
/* The update call-back's work: the interface reset (state 4 without a descriptor). */
KtStatus sn_desc_update_state(KtSnShaderDesc *descriptor, KtInt32 *state);

/* ---- orientation ----------------------------------------------------------------------------- */

/* Places what surrounds the model (a light studio, a scenery): the model's size and
 * centre, the frame's axes, and the user's scale, rotation (degrees about x, y, z)
 * and offset (along u, v, w). Vectors are three floats. Copied as a whole. */
struct KtOrientation {
  KtFloat scale[3];   // model size per axis
  KtFloat offset[3];  // model centre per axis
  KtFloat u_axis[3], v_axis[3], w_axis[3];
  KtFloat user_scale[3];
  KtFloat user_rotation[3];
  KtFloat user_offset[3];
  KtNat16 flags;
  KtNat32 axes_mode;
  KtNat32 scale_mode;
  void *unknown_elements;  // unknown elements inside an "Orientation", kept for writing back
};
using KtSnOrientation = KtOrientation;

/* Orientation flags. */
constexpr KtNat16 kSnOrientUserScale = 0x1, kSnOrientRotateX = 0x2, kSnOrientRotateY = 0x4, kSnOrientRotateZ = 0x8,
                  kSnOrientUserOffset = 0x10, kSnOrientBounds = 0x20, kSnOrientAxes = 0x40, kSnOrientFixBase = 0x80,
                  kSnOrientFixed = 0x100, kSnOrientScale = 0x200, kSnOrientRotation = 0x400,
                  kSnOrientOffset = 0x800;
constexpr KtNat16 kSnOrientRotations = kSnOrientRotateX | kSnOrientRotateY | kSnOrientRotateZ;
constexpr KtNat16 kSnOrientChanged = kSnOrientScale | kSnOrientRotation | kSnOrientOffset;

KtStatus ks_sn_orient_initialise(KtOrientation *orientation, KtNat32 axes_mode, KtNat32 scale_mode);
KtStatus ks_sn_orient_copy(KtOrientation *to, const KtOrientation *from);
/* Recomputes the user-value bits from the values that changed (0x200, 0x400, 0x800). */
void ks_sn_orient_refresh_flags(KtOrientation *orientation);
/* The packed word of both stored forms: axes mode, scale mode << 8, flags << 16. */
KtNat32 ks_sn_orient_packed(KtOrientation *orientation);
void ks_sn_orient_unpack(KtOrientation *orientation, KtNat32 packed);
KtStatus ks_sn_orient_save(KtOrientation *orientation, void *stream);
KtStatus ks_sn_orient_restore(KtOrientation *orientation, void *stream);
/* A new transform mapping the unit model space onto the model (the caller destroys
 * it); null on failure. Without bounds the session view's are used (null: the one
 * updating, else the current session's). */
KtTransform ks_sn_orient_get_transform(KtOrientation *orientation, const KtFloat *bounds, _KtEntity *sview);
KtStatus ks_sn_orient_fix(KtOrientation *orientation, const KtFloat *bounds, KtBoolean fix_axes, _KtEntity *sview);
KtStatus ks_sn_orient_get_bounds(const KtOrientation *orientation, _KtEntity *sview, KtFloat *bounds);
/* The axes of the orientation's axes mode for the session view (u, v, w). */
KtStatus ks_sn_orient_axes(const KtOrientation *orientation, _KtEntity *sview, KtDoubleVector axes[3]);
/* The axes (u, v, w) of an axes mode from the view's up and direction (a, b) and the
 * session's up and front (null without a session); 0x20000012 when they give no frame. */
KtStatus ks_sn_orient_frame(KtNat32 axes_mode, const KtDoubleVector &a, const KtDoubleVector &b,
                            const KtDoubleVector *up, const KtDoubleVector *front, KtDoubleVector axes[3]);
/* Carries the fixed size and centre (and whether they are fixed) over from another record. */
void ks_sn_orient_keep_bounds(KtOrientation *to, const KtOrientation *from);
KtStatus ks_sn_orient_debug(const KtOrientation *orientation);
/* The orientation part's start, purge and stop (0x20000012 out of turn). */
KtStatus ks_sn_orien_initialise(void);
KtStatus ks_sn_orien_purge(void);
KtStatus ks_sn_orien_terminate(void);

/* ---- what the reading session view asks for ------------------------------------------------- */

/* While a session view reads or writes entity variables it sets what the light parts
 * need of it on its thread: the usage it renders for, the light-list flags its
 * render method and radiosity settings give, its geometry stamp and whether its
 * render method takes light groups. */
struct KtSnLightView {
  KtNat32 usage = 15;      // KI_LIGHT_USAGE_*
  KtNat32 list_flags = 0;  // the light-list flags (0x1 ... 0x10000)
  KtNat32 geometry_stamp = 0;
  KtBoolean light_groups = 0;
  // Where the view looks from: a perspective view has an eye point, any other a
  // viewing direction (for the cone controls of spot lights).
  KtBoolean perspective = 0;
  KtDoublePoint eye = {0, 0, 0};
  KtDoubleVector direction = {0, 0, 1};
};
/* The current session view's record on this thread, or null. */
const KtSnLightView *ks_sn_light_view_current(void);
/* Sets (or, with null, clears) it; answers what was set before. */
const KtSnLightView *ks_sn_light_view_set(const KtSnLightView *view);

struct KtSessionViewData;
/* The record of a session view about to render: the usage from its radiosity flags
 * and its update kind, the light-list flags and light groups from its current render
 * method, where its view looks from; the geometry stamp is the caller's. */
KtSnLightView ks_sn_light_view_of(const KtSessionViewData *view, KtNat32 geometry_stamp);
/* The lights a render uses: the scene's light list (variable 0x800002) and, with a
 * list, its light groups (0x80000A), read with `view` current on this thread (what
 * was current comes back). A read failing with bit 0x2 or 0x40 is returned at once.
 * Without a scene or a list from it and with `defaults`, the default light studio's
 * list (0x600002) and, with one, its groups (0x600006). Both out values start null;
 * the light list is released with KiShaderReferenceDestroy (shaders kept), the groups
 * with KiLightGroupReferenceDestroy. */
KtStatus ks_sn_scene_get_render_lights(_KtEntity *scene, const KtSnLightView *view, KtBoolean defaults,
                                       KtShaderReference *lights, KtLightGroupReference *groups);

/* ---- lights ---------------------------------------------------------------------------------- */

struct KtLightData {
  KtSnShaderDesc *descriptor;
  void *compiled;           // the shader the light lists hold, or null
  void *variable_shader;    // the shader handed out by variable 0x700002, or null
  KtLightGroup *group;
  void *light_prim;         // the light primitive, made at the first update; null before
  KtNat32 shadow_stamp;
  KtNat32 flags;
  KtNat32 usage;
  void *unknown;
};

/* Shader-table indices of the light kinds treated specially. */
constexpr KtNat32 kSnLightDistant = 93, kSnLightPoint = 107, kSnLightSpot = 122, kSnLightAimed = 415,
                  kSnLightGoniometric = 587, kSnLightReset = 989;
constexpr KtNat32 kSnLightSpotCone = 128;

/* The light class alone (the light unit's steps bring it up with the studios). */
KtStatus ks_sn_light_class_initialise(void);
KtStatus ks_sn_light_class_purge(void);
KtStatus ks_sn_light_class_terminate(void);
_KtEntity *ks_sn_light_create(const char *name, void *shader);
KtLightData *sn_get_light_data(_KtEntity *entity);
KtNat16 ks_sn_light_get_index(const KtLightData *record);
/* The compiled shader while a session view is current, else the descriptor's. */
void *ks_sn_light_get_shader(const KtLightData *record);
/* Location and target argument indices of the light's kind (0x20000012 and 0 for
 * one the kind lacks while it is asked for). */
KtStatus sn_light_get_location_and_to(const KtLightData *record, KtNat32 *location, KtNat32 *target);
/* Query flags: 0x10000 world coordinates, 0x20000 location, 0x40000 target, both the
 * direction, 0x80000 keep the length. */
KtStatus ks_sn_light_action_query_arg(_KtEntity *entity, KtLightData *record, KtNat32 index, KtNat32 kind,
                                      KtNat32 flags, _KtEntity *sview, _data *value);
KtStatus sn_light_action_set_arg(_KtEntity *entity, KtLightData *record, KtNat32 index, KtNat32 flags,
                                 _KtEntity *sview, _data *value);
/* The light's world transform (the caller destroys it), or null when it has none. */
KtTransform sn_light_get_transform(_KtEntity *entity, const KtLightData *record, _KtEntity *sview);
KtStatus sn_light_transform_vector(KtVector *out, const KtVector *in, KtTransform transform);
KtStatus sn_light_transform_arg(void *shader, const char *name, _data *value, KtTransform transform);
/* Moves the light's stored arguments (and those of lights held in its arguments). */
KtStatus sn_light_transform(_KtEntity *entity, KtTransform transform);
KtStatus sn_light_get_control(_KtEntity *entity, KtLightData *record, KtNat32 control, _data *value);
KtStatus sn_light_set_control(_KtEntity *entity, KtLightData *record, KtNat32 control, const _data *value);

/* ---- light studios ----------------------------------------------------------------------------- */

struct KtLightStudioData {
  KtSnShaderDesc *descriptor;
  KtDirectory *lights;
  KtSnOrientation orientation;
  KtTransform fix_transform;
  KtTransform orientation_transform;
  KtLightGroupReference group_references;
  KtLightGroup *group;
  void *icon;
  KtNat32 icon_state;
  KtNat32 shadow_resolution;
  KtFloat intensity_scale;
  KtNat32 flags;
  KtNat32 usage;
  KtNat32 build_state;
  void *unknown;
};
constexpr KtNat32 kSnStudioInterface = 1545;
constexpr KtNat32 kSnBuiltList = 0x1, kSnBuiltGroups = 0x2, kSnGroupsHandedOut = 0x4;

_KtEntity *ks_sn_light_studio_create(const char *name, void *shader);
KtLightStudioData *sn_light_studio_get(_KtEntity *entity);
KtSnOrientation *ks_sn_light_studio_get_orientation(KtLightStudioData *record);
KtInt32 ks_sn_light_studio_get_lights(_KtEntity *entity, KtEntityRef **list);
KtStatus ks_sn_light_studio_update_from_interface(_KtEntity *entity, const KtSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32 unused,
                                                  KtNat32 usage, KtNat32 flags);
KtInt32 sn_light_studio_get_children(KtLightStudioData *record, _KtMask mask, KtNat32 flags, KtEntityRef **list);
KtStatus sn_light_studio_update_flags(KtLightStudioData *record, KtNat32 flags);
KtStatus sn_light_studio_fix(KtLightStudioData *record, const KtFloat *bounds, _KtEntity *sview);
KtStatus sn_light_studio_transform_lights(KtLightStudioData *record, KtTransform transform);
/* Stored usage words: below 0x10000 gain 0xF0008, up to 0xEFFFF become 15. */
KtNat32 sn_light_usage_from_stored(KtNat32 value);
/* The default light studio made by the first module update, or null. */
_KtEntity *ks_sn_light_default_studio(void);

KtStatus ks_sn_light_initialise(void);
KtStatus ks_sn_light_update(void);
KtStatus ks_sn_light_purge(void);
KtStatus ks_sn_light_terminate(void);

/* Masks of the light part: {7}, {6} and {6, 7}. */
_KtMask ks_sn_light_mask(void);
_KtMask ks_sn_light_studio_mask(void);
_KtMask ks_sn_light_and_studio_mask(void);
/* Whether the ray tracer (module 136) was there at the light unit's last update. */
KtBoolean ks_sn_light_ray_trace(void);

/* ---- light lists ------------------------------------------------------------------------------ */

KtStatus sn_light_studio_get_sview_usage(const KtSnLightView *view, KtNat32 *usage);
KtInt32 sn_light_studio_get_lights(KtLightStudioData *record, KtInt32 selector, KtNat32 view_usage,
                                   KtEntityRef **list);
KtStatus sn_light_studio_combine_attribs(const KtLightStudioData *record, KtNat32 *flags, KtInt32 *resolution,
                                         KtInt32 *selector);
KtStatus sn_light_update_use_light(void **slot, KtSnShaderDesc *descriptor, KtNat32 *flags, KtInt32 *resolution,
                                   KtFloat *intensity, KtTransform transform);
KtStatus sn_light_update_shader(void *shader, KtNat32 index, KtNat32 *flags, KtInt32 *resolution,
                                KtFloat *intensity, KtTransform transform);
KtStatus sn_light_studio_get_light_lists(KtLightStudioData *record, KtNat32 flags, KtInt32 resolution,
                                         KtFloat *total, KtNat32 stamp, KtInt32 selector, KtNat32 view_usage,
                                         KtShaderReference *counted, KtShaderReference *uncounted);
KtStatus sn_light_studio_get_light_geometry(KtLightStudioData *record, KtInt32 selector, KtNat32 view_usage,
                                            _pref **list);
/* A light whose shadow the list read is to make, with the shadow passes it takes
 * (0x20000012 for a null argument, 0x20000006 without memory). */
KtStatus sn_light_studio_add_shadow(_KtEntity *light, void *shader);
/* Releases the shadow progress list (the light unit's end). */
void sn_light_shadow_progress_release(void);
/* While the gathered lights' shadow maps are made (between start and stop), the
 * light a shadow pass is made for and the share of the shadow stream it takes: one
 * over the number of lights times one over that light's passes. Each call counts a
 * pass of the light at the cursor; its last moves the cursor on. False when no maps
 * are being made or every pass is counted. */
void sn_light_shadow_progress_start(void);
void sn_light_shadow_progress_stop(void);
bool sn_light_shadow_pass(_KtEntity **light, KtDouble *weight);
/* The three reads of a studio: 0x600002, 0x600003 and 0x600006. */
KtStatus sn_light_studio_read_light_list(_KtEntity *entity, KtLightStudioData *record, _data *value);
KtStatus sn_light_studio_read_light_geometry(KtLightStudioData *record, _data *value);
KtStatus sn_light_studio_read_light_groups(KtLightStudioData *record, _data *value);

/* Intensity, shadow and argument helpers on a shader by argument name. */
bool sn_light_arg_float(void *shader, const char *name, KtFloat *out);
KtStatus sn_light_scale_intensity(void *shader, KtFloat factor);

#endif /* KI_SN_LIGHT_H */
