/*
 * ki_material.h - materials of the shading module (5): one shader per surface class
 * (colour, transparency, reflectance, displacement, texture space, pipeline, vertex),
 * optional filter shaders, and values derived from the shaders that renderers read
 * without running a shader. Materials are reference-counted; every material starts as
 * a copy of the module's default material, which the module owns and which reference
 * counting never touches. Primitives carry their material and texture space as two
 * primitive properties of the geometry module.
 *
 * Included from kishader.h.
 */
#ifndef KI_MATERIAL_H
#define KI_MATERIAL_H

#include "ki_types.h"

struct _KtShader;
struct _prim;

/* Filter classes recorded in filter_flags (set when that class's filter was replaced
 * or removed while an "all" filter was present), and the "all" filter itself. */
#define KI_MATERIAL_FILTER_DISPLACEMENT 0x1u
#define KI_MATERIAL_FILTER_COLOUR 0x2u
#define KI_MATERIAL_FILTER_REFLECTANCE 0x4u
#define KI_MATERIAL_FILTER_TRANSPARENCY 0x8u
#define KI_MATERIAL_FILTER_ALL 0x10u

/* The filters of a material (also the layout of the module-wide shader filters). */
typedef struct _KtMaterialFilters {
  KtBoolean any_filter;
  KtBitfield filter_flags;
  KtNat32 derived; /* read by nothing */
  struct _KtShader *all_filter; /* class "all" 0x5000B */
  struct _KtShader *displacement_filter;
  struct _KtShader *colour_filter;
  struct _KtShader *reflectance_filter;
  struct _KtShader *transparency_filter;
} KtMaterialFilters;

/* Patch-property support: not yet known, supported, not supported. */
#define KI_MATERIAL_PATCH_PROPS_UNKNOWN 2
#define KI_MATERIAL_PATCH_PROPS_YES 1
#define KI_MATERIAL_PATCH_PROPS_NO 0

typedef struct _KtMaterial {
  KtNat32 reset_time;              /* shader time at which the derived fields were computed */
  KtBoolean transparent;           /* derived: flag word 1 of the transparency shader is set */
  KtBoolean displaced;             /* set on the default material, carried by copies */
  KtBoolean transmits;             /* derived: specular transmission > 0 */
  KtBoolean refl_transmits;        /* derived: flag word 1 of the reflectance shader is set */
  KtBoolean texspace_per_sample;   /* derived: the texture space's flag word 5 is not 8 */
  KtBoolean requires_texture_space;
  KtBoolean requires_raytrace;
  struct _KtShader *colour;        /* class 0x50001 */
  struct _KtShader *transparency;  /* class 0x50003 */
  struct _KtShader *reflectance;   /* class 0x50002 */
  struct _KtShader *displacement;  /* class 0x50004 */
  struct _KtShader *texture_space; /* class 0x50005, may be null */
  struct _KtShader *pipeline;      /* class 0x5000E, may be null */
  struct _KtShader *vertex;        /* class 0x5000F, may be null */
  KtGenericPtr texspace_data;      /* filled per surface when texspace_per_sample is set */
  KtFunc texspace_function;
  KtColour average_colour;         /* derived: the colour shader's Co at a canonical sample */
  KtFloat specular_transmission;   /* derived: "reflectance kt" of the reflectance shader */
  KtFloat diffuse_reflectance;     /* derived: "reflectance kd" of the reflectance shader */
  KtFloat spare_value;
  KtGenericPtr generic_ptr;        /* the application's pointer */
  KtInt32 reference_count;         /* 1 at creation; changed atomically */
  KtInt32 thread_index;            /* index in the image's per-thread material table */
  KtNat32 id;                      /* unique */
  KtMaterialFilters filters;
  KtInt32 patch_props;             /* KI_MATERIAL_PATCH_PROPS_... */
} _KtMaterial;
typedef _KtMaterial KtMaterial;

/* The material-name hook (call-back 0x50011) and the session manager's answer share
 * this form; the returned text is the caller's to free. */
typedef KtStatus (*KtMaterialNameFunc)(struct _prim *prim, KtMaterial *material, KtString *name);
/* Called by the lazy shadeable-colour evaluation with the address of its flag. */
typedef void (*KtShadeableNotifyFunc)(KtInt32 *flag);

/* Diagnostics of module 5 (status 0x20000012). */
#define KI_DIAG_MATERIAL_DESTROY_NULL 237u
#define KI_DIAG_MATERIAL_SET_NULL 238u
#define KI_DIAG_MATERIAL_GET_NULL 239u
#define KI_DIAG_MATERIAL_BAD_SHADER 240u
#define KI_DIAG_MATERIAL_BAD_CLASS 241u
#define KI_DIAG_MATERIAL_RESET_NULL 299u
#define KI_DIAG_MATERIAL_AVERAGE_NULL 300u
#define KI_DIAG_PRIMITIVE_NULL 908u
#define KI_DIAG_PRIMITIVE_NULL_MATERIAL 909u

KI_BEGIN_DECLS

/* ---- materials ------------------------------------------------------------------------- */
/* A copy of the default material (null when no item can be had). */
KI_API KtMaterial *KiMaterialCreate(void);
/* A new material with copies of the source's shaders; null copies the default material. */
KI_API KtMaterial *KiMaterialCopy(KtMaterial *material);
/* Drops one reference; the last releases the shaders and the material. */
KI_API KtStatus KiMaterialDestroy(KtMaterial *material);
/* The new count; 0 for null and for the default material, which is never counted. */
KI_API KtInt32 KiMaterialIncrementReferenceCount(KtMaterial *material);
KI_API KtInt32 KiMaterialDecrementReferenceCount(KtMaterial *material);
/* Puts the shader into the slot of its class, taking a reference of its own. */
KI_API KtStatus KiMaterialSetShader(KtMaterial *material, struct _KtShader *shader);
KI_API struct _KtShader *KiMaterialGetShader(KtMaterial *material, KtNat32 class_id);
/* A new shader of the named prototype in the slot of the class. */
KI_API KtStatus KiMaterialSetShaderByPrototype(KtMaterial *material, KtNat32 class_id, const char *name);
/* A texture-space shader or null; another class leaves the material unchanged (0x20000012). */
KI_API KtStatus KiMaterialSetTextureSpace(KtMaterial *material, struct _KtShader *shader);
KI_API struct _KtShader *KiMaterialGetTextureSpace(KtMaterial *material);
/* Sets argument "colour" of the colour shader. */
KI_API KtStatus KiMaterialSetColour(KtMaterial *material, const KtColour *colour);
KI_API KtStatus KiMaterialSetGenericPtr(KtMaterial *material, KtGenericPtr pointer);
KI_API KtGenericPtr KiMaterialGetGenericPtr(KtMaterial *material);
KI_API KtStatus KiMaterialSetId(KtMaterial *material, KtNat32 id);
KI_API KtNat32 KiMaterialGetId(KtMaterial *material);
/* Recomputes the derived fields when the shader time has moved since the last reset. */
KI_API KtStatus KiMaterialReset(KtMaterial *material);
/* Resets, then copies the average colour; a null material gives (0, 0, 0). */
KI_API KtStatus KiMaterialGetAverageColour(KtMaterial *material, KtColour *colour);
/* "reflectance kd" / "reflectance kt" of the reflectance shader, read now (0 without one). */
KI_API KtFloat KiMaterialDiffuseReflectance(KtMaterial *material);
KI_API KtFloat KiMaterialSpecularTransmission(KtMaterial *material);
/* The stored derived diffuse reflectance (0 for null). */
KI_API KtFloat KsMaterialGetDiffuseReflectance(KtMaterial *material);
KI_API KtBoolean KiMaterialIsOpaque(KtMaterial *material);
KI_API KtBoolean KiMaterialSupportsPatchProps(KtMaterial *material);
/* The name of the material on the primitive, from the material-name hook or the
 * session manager; the caller frees it. */
KI_API KtStatus KiMaterialGetName(struct _prim *prim, KtMaterial *material, KtString *name);

/* Plug-in lights attached to materials: not supported; they do nothing. */
KI_API KtStatus KiMaterialPluginLightAttach(KtMaterial *material, void *light);
KI_API KtStatus KiMaterialPluginLightDetach(KtMaterial *material, void *light);
KI_API KtBoolean KiMaterialPluginLightIsAttached(KtMaterial *material, void *light);
KI_API void *KiMaterialPluginLightListGet(KtMaterial *material);
KI_API KtStatus KiMaterialPluginLightSetData(KtMaterial *material, void *light, void *data);
KI_API void *KiMaterialPluginLightGetData(KtMaterial *material, void *light);

/* ---- shader-valued arguments evaluated into a colour ---------------------------------- */
/* With a shader: evaluates it into out and clears *pending. Answers *pending. */
KI_API KtInt32 KiShaderEvaluateShadeableColour(KtColour *out, struct _KtShader *shader, KtInt32 *pending);
/* With a shader in the slot: evaluates it once and clears the slot; with a notify
 * function and a flag, sets the flag to 1 and calls the function with it. Answers out. */
KI_API KtColour *KiShaderLazyEvaluateShadeableColour(KtColour *out, struct _KtShader **slot,
                                                     KtShadeableNotifyFunc notify, KtInt32 *flag);

/* ---- material and texture space of a primitive ---------------------------------------- */
KI_API KtStatus KiPrimitiveSetMaterial(struct _prim *prim, KtMaterial *material);
KI_API KtMaterial *KiPrimitiveGetMaterial(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetTextureSpace(struct _prim *prim, struct _KtShader *shader);
KI_API struct _KtShader *KiPrimitiveGetTextureSpace(struct _prim *prim);

KI_END_DECLS

#endif /* KI_MATERIAL_H */
