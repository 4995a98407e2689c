/*
 * ki_shader_eval.h - running single shaders of a material outside the rendering
 * pipeline: for one shade context, over a grid of texture coordinates or image
 * positions written into an image (baking), or averaged over a fixed grid; and the
 * questions about a material's shaders other parts ask (combined flags, the image
 * behind an image shader, the wrapped resolution).
 */
#ifndef KI_SHADER_EVAL_H
#define KI_SHADER_EVAL_H

#include "ki_antialias.h"
#include "ki_image.h"
#include "ki_material.h"
#include "ki_types.h"

#define KI_CB_SHADING_SHADER_GET_IMAGE 0x5054Au
#define KI_CB_SHADING_MATERIAL_GET_FLAGS 0x5054Bu
#define KI_CB_SHADING_MATERIAL_GET_WRAPPED_RESOLUTION 0x5054Du
#define KI_CB_SHADING_SHADER_GET_WRAPPED_RESOLUTION 0x5054Eu
#define KI_CB_SHADING_SHADER_EVALUATE_ALL 0x50551u
#define KI_CB_SHADING_SHADER_EVALUATE_TEXTURE_COORDINATES 0x50552u
#define KI_CB_SHADING_SHADER_EVALUATE_BACKGROUND 0x50553u
#define KI_CB_SHADING_SHADER_EVALUATE_TRANSPARENCY 0x50554u
#define KI_CB_SHADING_SHADER_EVALUATE_COLOUR 0x50555u
#define KI_CB_SHADING_SHADER_GET_AVERAGE_BACKGROUND 0x50556u
#define KI_CB_SHADING_SHADER_GET_AVERAGE_TRANSPARENCY 0x50557u
#define KI_CB_SHADING_SHADER_GET_AVERAGE_COLOUR 0x50558u
#define KI_CB_SHADING_SHADER_CREATE_BACKGROUND_TEXTURE_MAP 0x50559u
#define KI_CB_SHADING_SHADER_CREATE_TRANSPARENCY_TEXTURE_MAP 0x5055Au
#define KI_CB_SHADING_SHADER_CREATE_COLOUR_TEXTURE_MAP 0x5055Bu

KI_BEGIN_DECLS

/* The flag word of that index (0 texture-coordinate use, 1 transparency kind, 2 a
 * further property) combined over the material's colour and transparency shaders
 * (a missing shader counts as flags 0). Index 2 leaves the output unwritten when the
 * two do not combine; an index above 2 gives 2. */
KI_API KtStatus KiMaterialGetFlags(KtMaterial *material, KtNat32 index, KtNat32 *flags);
/* The shader's predefined "wrapped x resolution" and "wrapped y resolution": found
 * when both exist (each written when it does). 0. */
KI_API KtStatus KiShaderGetWrappedResolution(struct _KtShader *shader, KtInt32 *x, KtInt32 *y, KtBoolean *found);
/* The larger resolutions of the colour and transparency shaders; found when both
 * answered. 0. */
KI_API KtStatus KiMaterialGetWrappedResolution(KtMaterial *material, KtInt32 *x, KtInt32 *y, KtBoolean *found);
/* Evaluates nothing: null. */
KI_API void *KiShaderEvaluateAll(void);
/* A new image of what the shader shows: its "texture map ptr" texture, a duplicate of
 * its "shader image ptr" image, or the image read from its "shader image file"; null
 * when it has none of them (or none can be made). */
KI_API KtImage *KiShaderGetImage(struct _KtShader *shader);

/* ---- one shade context ------------------------------------------------------------
 * The context is copied into the calling thread's globals, the shader runs there and
 * its results come back into the context and the outputs (any may be null). A null
 * context gives 0x20000012; a null shader runs nothing. To, Cb and the pixel and image
 * positions of a shade context are those of the thread's globals. */
/* Co of the material's colour shader. */
KI_API KtStatus KiShaderEvaluateColour(KtShadeContext *context, KtMaterial *material, KtColour *colour);
KI_API KtStatus KsShaderEvaluateColour(KtShadeContext *context, struct _KtShader *shader, KtColour *colour);
/* To and alpha of the material's transparency shader. */
KI_API KtStatus KiShaderEvaluateTransparency(KtShadeContext *context, KtMaterial *material, KtColour *colour,
                                             KtFloat *alpha);
KI_API KtStatus KsShaderEvaluateTransparency(KtShadeContext *context, struct _KtShader *shader, KtColour *colour,
                                             KtFloat *alpha);
/* s and t of a texture-space shader; the derivative vectors it writes are the call's. */
KI_API KtStatus KiShaderEvaluateTextureCoordinates(KtShadeContext *context, struct _KtShader *shader, KtFloat *s,
                                                   KtFloat *t);
/* The same, starting from dPds = (1, 0, 0) and dPdt = (0, -1, 0) and handing s, t, ds,
 * dt and the two vectors as the shader left them to the caller. */
KI_API KtStatus KsShaderEvaluateTextureCoordsWithDerivs(KtShadeContext *context, struct _KtShader *shader, KtFloat *s,
                                                        KtFloat *t, KtFloat *ds, KtFloat *dt, KtVector *dPds,
                                                        KtVector *dPdt);
/* Cb of a background shader at the thread's pixel and image position. */
KI_API KtStatus KiShaderEvaluateBackground(KtShadeContext *context, struct _KtShader *shader, KtColour *colour);

/* ---- texture maps of shaders ---------------------------------------------------------
 * The material's colour (or transparency) shader over s, t in [0, "scale"]^2 into a
 * width x height 24-bit colour image (and an 8-bit alpha image), samples per pixel
 * rounded down to a square (fewer than one counts as one). A missing shader, one that
 * does not vary with s and t, a null output or a size below 1 give 0x20000012; an
 * image that cannot be made 0x20000006 (an image already made stays in its output).
 * The thread's globals, the shader-entry selector and the anti-aliasing index are
 * restored afterwards. */
KI_API KtStatus KiShaderCreateColourTextureMap(KtMaterial *material, KtInt32 width, KtInt32 height, KtInt32 samples,
                                               KtImage **image);
/* The transparency kind (flag 1) chooses the outputs: 1 alpha only, 2 colour only, 3
 * both; any other kind gives two nulls and 0. */
KI_API KtStatus KiShaderCreateTransparencyTextureMap(KtMaterial *material, KtInt32 width, KtInt32 height,
                                                     KtInt32 samples, KtImage **colour, KtImage **alpha);
/* A background over the image positions (xi, yi in [0, 1)). */
KI_API KtStatus KiShaderCreateBackgroundTextureMap(struct _KtShader *shader, KtInt32 width, KtInt32 height,
                                                   KtInt32 samples, KtImage **image);
/* The shader over s in [s0, s1] x "scale", t in [t0, t1] x "scale": each pixel the mean
 * of its four corners, or, mirrored, the quarter evaluated at pixel centres and
 * mirrored into the other three (an odd middle column or row takes the value at the
 * fold). */
KI_API KtStatus KsShaderCreateGLColourTextureMap(struct _KtShader *shader, KtFloat s0, KtFloat s1, KtFloat t0,
                                                 KtFloat t1, KtBoolean mirrored, KtInt32 width, KtInt32 height,
                                                 KtImage **image);
/* To and alpha likewise (the "scale" argument is not used). */
KI_API KtStatus KsShaderCreateGLTransparencyTextureMap(struct _KtShader *shader, KtFloat s0, KtFloat s1, KtFloat t0,
                                                       KtFloat t1, KtBoolean mirrored, KtInt32 width, KtInt32 height,
                                                       KtImage **colour, KtImage **alpha);

/* ---- averages over 25 x 25 points ------------------------------------------------------ */
KI_API KtStatus KiShaderGetAverageColour(KtMaterial *material, KtColour *colour);
KI_API KtStatus KiShaderGetAverageTransparency(KtMaterial *material, KtColour *colour, KtFloat *alpha);
KI_API KtStatus KiShaderGetAverageBackground(struct _KtShader *shader, KtColour *colour);

KI_END_DECLS

#endif /* KI_SHADER_EVAL_H */
