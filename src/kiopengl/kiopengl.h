/*
 * kiopengl.h - the real-time OpenGL renderer (module 111): draws the current scene
 * into the OpenGL context the OpenGL driver (module 116) makes current. The session
 * manager sets its controls around each use and reaches its functions and
 * replaceable hooks through call-back ids.
 */
#ifndef KI_KIOPENGL_H
#define KI_KIOPENGL_H

#include "ki_types.h"

struct _KtGenericReference;
struct _KtShader;
struct _view_config;
struct _prim;
struct _KtOpenGLProceduralClass;
struct _KtMaterial;
struct _KtLightGroup;

#define KI_MODULE_OPENGL 111u

/* Controls (0x6F0001-0x6F040B): the value word is stored as given and reported with
 * the type noted. */
#define KI_CTL_GL_LIGHTING_CACHE 0x6F0001u      /* KtEnum, 0 */
#define KI_CTL_GL_DRAW_STYLE 0x6F0002u          /* KtEnum, 1 */
#define KI_CTL_GL_FACETING_LEVEL 0x6F0003u      /* KtEnum, 1 */
#define KI_CTL_GL_LIGHTING_MODEL 0x6F0004u      /* KtEnum, 2 */
#define KI_CTL_GL_SHADING_LEVEL 0x6F0005u       /* KtEnum, 5 */
#define KI_CTL_GL_TRANSPARENCY 0x6F0006u        /* KtEnum, 4 */
#define KI_CTL_GL_TEXTURE_QUALITY 0x6F0007u     /* KtEnum, 1 */
#define KI_CTL_GL_IGNORED 0x6F0008u             /* KtGenericPtr: set ignored, get null */
#define KI_CTL_GL_LIGHTING_DETAIL 0x6F0009u     /* KtNat32, 20 */
#define KI_CTL_GL_BACKGROUND_COLOUR 0x6F000Au   /* KtColour, black */
#define KI_CTL_GL_DECALS 0x6F000Bu              /* KtBoolean, 1 */
#define KI_CTL_GL_TEXTURES 0x6F000Cu            /* KtBoolean, 1 */
#define KI_CTL_GL_SUPPRESS_SWAP 0x6F000Du       /* KtBoolean, 0: not settable during an image */
#define KI_CTL_GL_CLEAR_MASK 0x6F000Eu          /* KtBitfield, 3: not settable during an image */
#define KI_CTL_GL_PROCEDURAL_SIZE 0x6F000Fu     /* KtNat32, 128 */
#define KI_CTL_GL_BACKGROUND_QUALITY 0x6F0010u  /* KtEnum, 4 */
#define KI_CTL_GL_DECAL_TRANSPARENCY 0x6F0011u  /* KtEnum, 1 */
#define KI_CTL_GL_COPY_PRIMITIVES 0x6F0012u     /* KtBoolean, 0 */
#define KI_CTL_GL_SOFTWARE_LIGHTING 0x6F0013u   /* KtEnum, 0 */
#define KI_CTL_GL_SPARE_A 0x6F0014u             /* KtBoolean, 0: kept for clients */
#define KI_CTL_GL_AUTO_TONE_SETUP 0x6F0015u     /* KtBoolean, 1 */
#define KI_CTL_GL_OUTLINE_SINGLE_PASS 0x6F0016u /* KtEnum, 1 */
#define KI_CTL_GL_OVERRIDE_COLOUR 0x6F0017u     /* KtColour, white */
#define KI_CTL_GL_BACKGROUND_LIMIT 0x6F0018u    /* KtNat32, 256 */
#define KI_CTL_GL_SPARE_B 0x6F0019u             /* KtBoolean, 1: kept for clients */
#define KI_CTL_GL_SHADOW_MODE 0x6F001Au         /* KtEnum, 0 */
#define KI_CTL_GL_SHADOW_DEPTH 0x6F001Bu        /* KtEnum, 2 */
#define KI_CTL_GL_SHADOW_DEPTHS 0x6F001Cu       /* KtBitfield, read only */
#define KI_CTL_GL_MIPMAPS 0x6F001Du             /* KtBoolean, 0 */
#define KI_CTL_GL_LIMIT_TEXTURES 0x6F001Eu      /* KtBoolean, 0 */
#define KI_CTL_GL_TEXTURE_LIMIT 0x6F001Fu       /* KtNat32, 64 */
#define KI_CTL_GL_PROGRAMS 0x6F0020u            /* KtBoolean, 0 */
#define KI_CTL_GL_GLSL_MATERIALS 0x6F0021u      /* KtBoolean, 0 */
#define KI_CTL_GL_EDGE_EXPORT_MASK 0x6F0022u    /* KtBitfield, 0 */
#define KI_CTL_GL_EDGE_EXPORT_FLAGS 0x6F0023u   /* KtBitfield, 0 */
#define KI_CTL_GL_PROGRAM_OPTIONS 0x6F0024u     /* KtBitfield, 0 */
#define KI_CTL_GL_PROGRAM_LANGUAGE 0x6F0025u    /* KtEnum, 0: either, 1 Cg, 2 GLSL */
#define KI_CTL_GL_SHADOW_TARGETS 0x6F0026u      /* KtBitfield, 1 */
#define KI_CTL_GL_LIBRARY_VARIANT 0x6F0027u     /* KtEnum, 0 */
#define KI_CTL_GL_MULTISAMPLE 0x6F0028u         /* KtBoolean, 0 */
#define KI_CTL_GL_CLIP_PLANES 0x6F0029u         /* KtBoolean, 0 */
#define KI_CTL_GL_LINE_OPTIONS 0x6F002Au        /* KtBitfield, 0 */
#define KI_CTL_GL_PRIMITIVE_OPTIONS 0x6F002Bu   /* KtEnum, 1 */
#define KI_CTL_GL_VIEWPORT_X 0x6F0400u          /* KtInt32, 0 */
#define KI_CTL_GL_VIEWPORT_Y 0x6F0401u          /* KtInt32, 0 */
#define KI_CTL_GL_WRAP_SCALE 0x6F0403u          /* KtFloat, 1 */
#define KI_CTL_GL_PROGRAM_DEBUG 0x6F0404u       /* KtBoolean, 0 */
#define KI_CTL_GL_PROGRAM_DEBUG_PREFIX 0x6F0405u /* KtString, "glsl_shader" */
#define KI_CTL_GL_REFLECTIVITY 0x6F0407u        /* KtFloat, 0.5 */
#define KI_CTL_GL_EDGE_CONNECTIVITY 0x6F0408u   /* KtBoolean, 0 */
#define KI_CTL_GL_POLYGON_OFFSET 0x6F0409u      /* KtEnum, 0 */
#define KI_CTL_GL_PROGRAM_LIBRARIES 0x6F040Au   /* KtBoolean, 1 */
#define KI_CTL_GL_SOFTWARE_GLSL 0x6F040Bu       /* KtBoolean, 0 */

/* Replaceable hooks (call-backs that may be set). */
#define KI_CB_GL_IMAGE_BEGIN_HOOK 0x6F0004u
#define KI_CB_GL_IMAGE_END_HOOK 0x6F0005u
#define KI_CB_GL_PLIST_RENDER_HOOK 0x6F0009u
#define KI_CB_GL_SCENE_PASSES_HOOK 0x6F001Du
#define KI_CB_GL_SCENE_BEGIN_PASS_HOOK 0x6F001Eu
#define KI_CB_GL_SCENE_END_PASS_HOOK 0x6F001Fu
#define KI_CB_GL_TEXTURE_IMAGE_HOOK 0x6F002Eu
#define KI_CB_GL_SHADOW_MAP_HOOK 0x6F0031u /* set only */

/* A function drawn at the end of every image (unless swaps are suppressed). */
typedef KtStatus (*KtGLAnnotation)(void *data);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryOpenGL(KtNat32 query, _data *answer);

/* Selects the capability record of the driver's current context (made at its first
 * selection) and the GPU-program language for it. */
KI_API KtStatus KsOpenGLContextSet(void);
/* Marks cached OpenGL switches as unknown: 0x1 or 0x2 all but lighting's group, 0x4
 * the material's, 0x8 lighting; 0x10 drops the record of slot 0 and every switch. */
KI_API KtStatus KiOpenGLInvalidateState(KtBitfield flags);

/* Adds an annotation after the others (append) or in place of them; no function with
 * append 0 removes them all, with append 1 answers 2. */
KI_API KtStatus KiOpenGLSetAnnotationFunction(KtGLAnnotation function, void *data, KtBoolean append);
/* Removes the first annotation of that function and data; 0 also when none matches. */
KI_API KtStatus KiOpenGLRemoveAnnotationFunction(KtGLAnnotation function, void *data);

/* Starting and stopping: terminate drops everything kept for the GL contexts. */
KI_API KtStatus KiOpenGLInitialise(void);
KI_API KtStatus KiOpenGLTerminate(void);

/* One image: begin (hook 0x6F0004) opens the driver's frame, selects the context and
 * sets the OpenGL state up; end (hook 0x6F0005) puts back what begin changed, draws
 * the annotations, swaps (unless suppressed) and closes the frame. Begin while an
 * image is open, or end without one, answers 2. */
KI_API KtStatus KiOpenGLImageBegin(void);
KI_API KtStatus KiOpenGLImageEnd(void);
KI_API KtStatus KsOpenGLImageBegin(void);
KI_API KtStatus KsOpenGLStateSet(void);
/* A whole frame of the current scene; the hidden-line frame draws it filled without
 * colour, then as lines. */
KI_API KtStatus KiOpenGLRender(void);
KI_API KtStatus KiOpenGLRenderHiddenLine(void);
/* Projection, modelview, viewport and clip planes from a view (null: the current
 * view); 2 when the view is larger than the context's largest viewport. */
KI_API KtStatus KiOpenGLViewSet(struct _view_config *view);
KI_API struct _view_config *KiOpenGLViewGet(void);
/* Clears to the background (null: the current one); 0x100 for a background OpenGL
 * cannot draw, cleared to the background colour instead. */
KI_API KtStatus KiOpenGLBackgroundSet(struct _KtShader *background);
/* The depth map of a light drawn from a primitive list; 0x100 for a light without maps
 * (eye, point, ambient). The list form makes the maps of a ring of lights and answers
 * the OR of their answers. */
KI_API KtStatus KiOpenGLShadowMapCreate(struct _KtShader *light, struct _KtGenericReference *list);
KI_API KtStatus KiOpenGLLightListShadowMapCreate(struct _KtGenericReference *lights,
                                                 struct _KtGenericReference *list);
/* 1 when the light's map is valid and made in the current context. */
KI_API KtInt32 KiOpenGLShadowMapIsAvailable(struct _KtShader *light);
/* 1 when the light's map still matches its arguments. */
KI_API KtInt32 KiOpenGLShadowMapIsValid(struct _KtShader *light);
/* The lights of the image (a ring of light shaders, named by its last node). */
KI_API KtStatus KiOpenGLLightListSet(struct _KtGenericReference *list);
/* One light for the image as GL light n, or on the processor when GL cannot take it
 * (with software lighting); 2 for a shader that is not a light the renderer knows. */
KI_API KtStatus KiOpenGLLightSet(struct _KtShader *light, KtInt32 n);
/* Records the light list of later images; 2 while an image is drawn. */
KI_API KtStatus KiOpenGLLightListAssign(struct _KtGenericReference *list);
/* Drops what the renderer keeps for the lights of a group, or of a ring of group
 * references: 0x1 counts a change, 0x2 deletes the converted light, 0x4 invalidates
 * its shadow map (and with 0x80000000 drops the map's GL objects). */
KI_API KtStatus KiOpenGLLightGroupInvalidate(struct _KtLightGroup *group, KtBitfield flags);
KI_API KtStatus KiOpenGLLightGroupReferenceInvalidate(struct _KtGenericReference *groups, KtBitfield flags);
/* Draws a primitive list through the hook 0x6F0009. */
KI_API KtStatus KiOpenGLPrimitiveListRender(struct _KtGenericReference *list);
// Draws one primitive with what it holds; 0x40 when the drawing was interrupted.
KI_API KtStatus KiOpenGLPrimitiveRender(struct _prim *prim);
/* Mirrors: while a list of primitives is set, frames show the scene reflected in them. */
KI_API KtStatus KiOpenGLReflectorListSet(struct _KtGenericReference *list);
KI_API struct _KtGenericReference *KiOpenGLReflectorListGet(void);
/* What the current context offers: 1 vendor, 2 renderer, 3 version (KtString); 4
 * program languages (bit 0 Cg, bit 1 GLSL); 5 lights and 6 shadowed lights a program
 * takes; 7 feature flags; 8 whether the object is a spot, distant or sun light; 9
 * clip planes. Another kind answers 2. */
KI_API KtStatus KiOpenGLQuery(KtInt32 kind, void *object, _data *value);
/* Drops what the renderer keeps for an object of a kind (4 tone list, 7 GL state with
 * the flags, ...); 0x20000100 for an unknown kind. */
KI_API KtStatus KiOpenGLInvalidate(void *object, KtInt32 kind, KtBitfield flags);
KI_API KtStatus KiOpenGLGeneralInvalidate(void *object, KtInt32 kind, KtBitfield flags);
/* Drops what the renderer keeps for a primitive or each primitive of a list (null:
 * the current one) with the members of groups and instances: 0x1 geometry, 0x2
 * materials, 0x4 transform, 0x40 validity, ... */
KI_API KtStatus KiOpenGLPrimitiveInvalidate(struct _prim *prim, KtBitfield flags);
KI_API KtStatus KiOpenGLPrimitiveListInvalidate(struct _KtGenericReference *list, KtBitfield flags);
/* A background or light shader; 2 for another class or none. */
KI_API KtStatus KiOpenGLShaderInvalidate(struct _KtShader *shader, KtBitfield flags);

/* Classes of primitives an application draws itself: call-backs in slots 0-3. Slot 0
 * draws the primitive in each pass of its material, called with the primitive, its
 * data, the pass flags and the pass's procedural-render context, and answers a
 * status; slot 1 is told when the renderer's data of a primitive are invalidated
 * (called with the primitive, its data and the invalidation flags); slot 2 destroys a
 * primitive's data (called with the primitive and its data). */
KI_API struct _KtOpenGLProceduralClass *KiOpenGLProceduralClassCreate(void);
KI_API KtStatus KiOpenGLProceduralClassDestroy(struct _KtOpenGLProceduralClass *procedural_class);
KI_API KtStatus KiOpenGLProceduralClassSetCallback(struct _KtOpenGLProceduralClass *procedural_class, KtInt32 slot,
                                                   KtFunc function);
/* Gives a primitive a class and its data; earlier data of the primitive goes to the
 * destroying call-back of its class. */
KI_API KtStatus KiOpenGLPrimitiveSetProceduralClass(struct _prim *prim,
                                                    struct _KtOpenGLProceduralClass *procedural_class, void *data);
struct _KtOpenGLProcRenContext;
struct _KtOpenGLTexCoords;
/* The procedural-render context of the material pass being drawn, for the drawing
 * call-backs of procedural classes. Query kinds: 1 pass, 3 texture-coordinate sets, 4
 * the pass's material word (KtNat32 each); 2 the colour (four KtFloat); 5 the
 * texture-coordinate descriptors; another kind answers 0x102. Set kind 1: two-sided
 * lighting from the value word. */
KI_API KtStatus KiOpenGLProcRenContextGetPass(struct _KtOpenGLProcRenContext *context, KtNat32 *pass);
KI_API KtStatus KiOpenGLProcRenContextGetColour(struct _KtOpenGLProcRenContext *context, KtFloat *colour);
KI_API KtStatus KiOpenGLProcRenContextQuery(struct _KtOpenGLProcRenContext *context, KtInt32 kind, _data *value);
KI_API KtStatus KiOpenGLProcRenContextSet(struct _KtOpenGLProcRenContext *context, KtInt32 kind,
                                          const _data *value);
/* The colour and opacity of the pass's material at a point (a null normal is +z). */
KI_API KtStatus KiOpenGLProcRenEvalColour(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                          const KtVector *normal, KtColour *colour, KtFloat *opacity);
/* The processor's lighting at a point under the pass's lighting mode: the ambient,
 * diffuse and specular terms, and (ambient + diffuse) x surface + specular. */
KI_API KtStatus KiOpenGLProcRenEvalLightingElements(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                                    const KtVector *normal, KtColour *ambient, KtColour *diffuse,
                                                    KtColour *specular);
KI_API KtStatus KiOpenGLProcRenEvalLighting(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                            const KtVector *normal, const KtColour *surface, KtColour *out);

/* Texture coordinates evaluated on the processor from the pass's texture spaces.
 * A record holds as many vectors of four floats as the pass has coordinate sets
 * (owned by it when asked); get kind 1 answers the vector array. */
KI_API KtStatus KiOpenGLTexCoordsCreate(struct _KtOpenGLProcRenContext *context, struct _KtOpenGLTexCoords **record,
                                        KtBoolean owns_vectors);
KI_API KtStatus KiOpenGLTexCoordsDestroy(struct _KtOpenGLProcRenContext *context, struct _KtOpenGLTexCoords *record);
KI_API KtStatus KiOpenGLTexCoordsGet(struct _KtOpenGLTexCoords *record, KtInt32 kind, _data *value);
KI_API KtStatus KiOpenGLEvaluateTexCoordsInfo(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                              const KtVector *normal, struct _KtOpenGLTexCoords *record);
/* dPds and dPdt of a triangle (three world points, three (s, t) pairs) into vectors 1 and 2. */
KI_API KtStatus KiOpenGLEvaluateTexDerivs(struct _KtOpenGLProcRenContext *context, const KtPoint *points,
                                          const KtVector *normal, const KtFloat *st,
                                          struct _KtOpenGLTexCoords *record);
/* Sends the record's vectors to their texture units (or vector 0 without multitexture). */
KI_API KtStatus KiOpenGLSetTexCoordsInfo(struct _KtOpenGLProcRenContext *context, struct _KtOpenGLTexCoords *record);
/* (s, t, 0, 0) of the first texture space and its component count. */
KI_API KtStatus KiOpenGLProcRenEvalTexCoords(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                             const KtVector *normal, KtFloat *coords, KtNat32 *components);
/* Every texture space in use; `vectors` and `components` take up to four entries. */
KI_API KtStatus KiOpenGLEvaluateTexCoords(struct _KtOpenGLProcRenContext *context, const KtPoint *point,
                                          const KtVector *normal, KtNat32 *count, KtFloat (*vectors)[4],
                                          KtNat32 *components);
/* With `single` 1, vector 0 when enabled; otherwise each enabled vector to its unit. */
KI_API KtStatus KiOpenGLSetTexCoords(struct _KtOpenGLProcRenContext *context, KtBoolean single,
                                     const KtFloat (*vectors)[4], const KtBoolean *enabled);

/* OpenGL materials an application owns: made from a material in the renderer's
 * context (null when it cannot be), drawn pass by pass (the number of passes in the
 * current settings; begin answers the pass's procedural-render context and writes
 * the pass flags for the requested flags given), and told of changes (0x1501B
 * invalid, 0x84 texture space, 0x100 reflectance, 0x400/0x800 texture scales). */
struct _KtOpenGLMaterial;
KI_API struct _KtOpenGLMaterial *KiOpenGLMaterialCreate(struct _KtMaterial *material);
KI_API KtStatus KiOpenGLMaterialDestroy(struct _KtOpenGLMaterial *material);
KI_API KtNat32 KiOpenGLMaterialGetNumPasses(struct _KtOpenGLMaterial *material);
KI_API struct _KtOpenGLProcRenContext *KiOpenGLMaterialBeginPass(struct _KtOpenGLMaterial *material,
                                                                 struct _KtShader *space, KtNat32 pass,
                                                                 KtBitfield *flags);
KI_API KtStatus KiOpenGLMaterialEndPass(struct _KtOpenGLMaterial *material);
/* 1 when the material is drawn blended (after the opaque primitives). */
KI_API KtBoolean KiOpenGLMaterialIsBlend(struct _KtOpenGLMaterial *material);
KI_API KtStatus KiOpenGLMaterialRepInvalidate(struct _KtOpenGLMaterial *material, KtBitfield flags);
/* Decals: the record made from a material, or the program of one decal of a record, made again. */
KI_API KtStatus KiOpenGLDecalInvalidate(struct _KtMaterial *material, struct _KtShader *decal, KtBitfield flags);
KI_API KtStatus KiOpenGLDecalRepInvalidate(struct _KtOpenGLMaterial *material, struct _KtShader *decal,
                                           KtBitfield flags);
/* Every converted form of the material the frame keeps. */
KI_API KtStatus KiOpenGLMaterialInvalidate(struct _KtMaterial *material, KtBitfield flags);

/* The texture space of a primitive or a material; none for a "none" space. */
KI_API struct _KtShader *KsGLPrimitiveGetTextureSpace(struct _prim *prim);
KI_API struct _KtShader *KsGLMaterialGetTextureSpace(struct _KtMaterial *material);

/* Polygon offset of kind 1 points, 2 lines, 3 fills; direction 0 towards the eye, 1
 * away. 0x100 for another kind or direction. */
KI_API KtStatus KiOpenGLPolygonOffsetEnable(KtInt32 kind, KtInt32 direction);
KI_API KtStatus KiOpenGLPolygonOffsetDisable(KtInt32 kind);
/* 0 the back buffer, 1 the front; another value is refused (0x20000012) and read back as 2. */
KI_API KtStatus KiOpenGLSetDrawBuffer(KtInt32 which);
KI_API KtInt32 KiOpenGLGetDrawBuffer(void);
/* User clip planes 0-5 (a, b, c, d); a null plane disables the slot. */
KI_API KtStatus KiOpenGLClipPlaneSet(KtInt32 index, const KtDouble *plane);
KI_API KtStatus KiOpenGLClipPlaneGet(KtInt32 index, KtDouble *plane);
/* Line stipple: factor 1-256 and a 16-bit pattern. */
KI_API KtStatus KiOpenGLLineStippleSet(KtInt32 factor, KtNat32 pattern);
KI_API KtStatus KiOpenGLLineStippleGet(KtInt32 *factor, KtNat16 *pattern);

/* Scene passes, through the replaceable hooks 0x6F001D-0x6F001F. */
KI_API KtNat32 KiOpenGLSceneGetNumPasses(void);
KI_API KtStatus KiOpenGLSceneBeginPass(KtNat32 pass);
KI_API KtStatus KiOpenGLSceneEndPass(KtNat32 pass);
/* The renderer's tone list (a ring of tone shaders, named by its last node), made the
 * system's too; invalidation with bit 0x1 has it set up again at the next draw. */
KI_API KtStatus KiOpenGLToneListSet(struct _KtGenericReference *list);
KI_API KtStatus KiOpenGLToneListInvalidate(void *object, KtBitfield flags);

KI_END_DECLS

#endif /* KI_KIOPENGL_H */
