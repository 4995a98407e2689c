/*
 * ki_shader_eval.h - questions about a material's shaders asked outside the
 * rendering pipeline: the combined shader flags of a material and the wrapped
 * resolution a shader (or a material's colour and transparency shaders) publishes.
 */
#ifndef KI_SHADER_EVAL_H
#define KI_SHADER_EVAL_H

#include "ki_material.h"
#include "ki_types.h"

#define KI_CB_SHADING_MATERIAL_GET_FLAGS 0x5054Bu
#define KI_CB_SHADING_MATERIAL_GET_WRAPPED_RESOLUTION 0x5054Du
#define KI_CB_SHADING_SHADER_GET_WRAPPED_RESOLUTION 0x5054Eu
#define KI_CB_SHADING_SHADER_EVALUATE_ALL 0x50551u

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

KI_END_DECLS

#endif /* KI_SHADER_EVAL_H */
