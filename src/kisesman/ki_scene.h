/*
 * ki_scene.h - scenes, sceneries, light studios, lights and primitive entities: the
 * flag words and usage bits their variables read and write, their creators and the
 * entities a geometry primitive is associated with.
 */
#ifndef KI_KI_SCENE_H
#define KI_KI_SCENE_H

#include "ki_entity.h"
#include "kigeom.h"

/* Scene flags: a set bit switches the component off for session views. */
#define KI_SCENE_DISABLE_BACKGROUND 0x01u
#define KI_SCENE_DISABLE_FOREGROUND 0x02u
#define KI_SCENE_DISABLE_SCENERY 0x04u
#define KI_SCENE_DISABLE_ENVIRONMENT 0x08u
#define KI_SCENE_DISABLE_ENV_GEOMETRY 0x10u
#define KI_SCENE_RADIOSITY_PREVIEW 0x20u

/* Scenery flags (bits 0 to 3 hold the scenery type). */
#define KI_SCENERY_FIX_BASE 0x00001000u
#define KI_SCENERY_FIXED 0x00002000u
#define KI_SCENERY_HIDE_BASE 0x00010000u
#define KI_SCENERY_HIDE_SIDES 0x00020000u
#define KI_SCENERY_HIDE_TOP 0x00040000u
#define KI_SCENERY_HIDE_SHIFT 16

/* Light-studio flags. */
#define KI_LIGHT_STUDIO_SHADOWS_OFF 0x00000001u
#define KI_LIGHT_STUDIO_SHADOWS_ON 0x00000002u
#define KI_LIGHT_STUDIO_OVERRIDE_SHADOW_RES 0x00000004u
#define KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS 0x00000008u
#define KI_LIGHT_STUDIO_FIXED 0x00000010u
#define KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON 0x00000020u
#define KI_LIGHT_STUDIO_SOFT_SHADOWS 0x00000040u
#define KI_LIGHT_STUDIO_HARD_SHADOWS 0x00000080u
#define KI_LIGHT_STUDIO_CLAMP_INTENSITY 0x00010000u
#define KI_LIGHT_STUDIO_OPENGL_SHADOWS 0x00020000u
#define KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF 0x00040000u
#define KI_LIGHT_STUDIO_OVERRIDE_USE 0x00080000u

/* Usage bits of light studios and lights. */
#define KI_LIGHT_STUDIO_USAGE_NONE 0x0u
#define KI_LIGHT_STUDIO_USAGE_GI 0x1u
#define KI_LIGHT_STUDIO_USAGE_ACTIVE 0x2u
#define KI_LIGHT_STUDIO_USAGE_STANDARD 0x4u
#define KI_LIGHT_STUDIO_USAGE_AUTO 0x8u
#define KI_LIGHT_USAGE_NONE 0x0u
#define KI_LIGHT_USAGE_GI 0x1u
#define KI_LIGHT_USAGE_ACTIVE 0x2u
#define KI_LIGHT_USAGE_STANDARD 0x4u
#define KI_LIGHT_USAGE_AUTO 0x8u

/* Light flags. */
#define KI_LIGHT_OFF 0x01u
#define KI_LIGHT_ACTIVE 0x02u
#define KI_LIGHT_FIXED 0x04u
#define KI_LIGHT_FIXED_INTENSITY 0x08u
#define KI_LIGHT_GEOM_OFF 0x10u

/* ---- creators ------------------------------------------------------------------------------- */

/* Entities made from a shader handle, or from a shader-table index (1 to 8191) from
 * which a new shader is made: a light studio from an interface shader with
 * capability 106, a scene from one with capability 108, a light from a light shader
 * (class 0x50008). Null when the shader does not fit. */
KI_API _KtEntity *KiEntityCreateLightStudio(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateScene(const char *name, void *shader);
/* A radiosity reference (class 16) on a "radiosity refinement" interface (capability
 * 116) or a shader-table index of one: refinement criteria of the radiosity module
 * for the primitives that refer to it. Null without the radiosity module. */
KI_API _KtEntity *KiEntityCreateRadiosityRef(const char *name, void *shader);
KI_API _KtEntity *KiEntityCreateLight(const char *name, void *shader);
/* A scenery of the type (0 takes the user's primitive entities; 2 to 4 fill
 * themselves with pre-defined ones). */
KI_API _KtEntity *KiEntityCreateScenery(const char *name, KtNat32 type);

/* Primitive entities by kind: 1 a pre-defined shape (data: its number), 2 a geometry
 * primitive, 3 a closed ring of primitive references, 4 a directory of the primitive
 * entities of an entity reference list (which may be null). Null for kind 0, missing
 * data, an open ring or a list node without an entity. */
#define KI_PRIMITIVE_ENTITY_PRE_DEFINED 1u
#define KI_PRIMITIVE_ENTITY_SINGLE 2u
#define KI_PRIMITIVE_ENTITY_LIST 3u
#define KI_PRIMITIVE_ENTITY_DIRECTORY 4u
KI_API _KtEntity *KiEntityCreatePrimitive(const char *name, KtNat32 kind, void *data);

/* A procedural-geometry entity (class 25) holding the interface shader (or the shader
 * of a shader-table index), which must make geometry (interface capability 125); its
 * first update builds the procedural primitive. Null for any other shader. */
KI_API _KtEntity *KiEntityCreateProceduralGeometry(const char *name, void *shader);

/* An RPC-object entity (class 22) on an interface shader of interface class 122 (or
 * the shader of a shader-table index); null while no RPC primitive module runs. */
KI_API _KtEntity *KiEntityCreateRPCObject(const char *name, void *shader);

struct _KtPlugIn;
/* A plug-in entity holding the plug-in: with take_over 0 it adds a use of its own,
 * otherwise it takes the caller's. Null for a null plug-in. */
KI_API _KtEntity *KiEntityCreatePlugIn(const char *name, struct _KtPlugIn *plugin, KtBoolean take_over);

/* The entity of a class (3 material, 13 texture space, 16 radiosity reference, 7 the
 * light of a light primitive, 10 the primitive entity) a primitive is associated
 * with; null when there is none. Setting one with class 0 takes the class from the
 * entity, which must then be given; with a class the entity is null (the
 * association is cleared) or of that class. */
KI_API _KtEntity *KiPrimitiveGetEntity(KtPrim *primitive, KtNat32 type);
KI_API KtStatus KiPrimitiveSetEntity(KtPrim *primitive, KtNat32 type, _KtEntity *entity);

#endif /* KI_KI_SCENE_H */
