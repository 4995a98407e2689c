/*
 * ki_line_gonio.h - the "line goniometric" light's render data (module 76): poly-line
 * geometry (tubes, light strips) emitting a goniometric light's distribution, each
 * segment the root of a binary tree that halves it where a shading point needs it.
 */
#ifndef KI_KISHPRO_LINE_GONIO_H
#define KI_KISHPRO_LINE_GONIO_H

#include "ki_gonio.h"

KI_BEGIN_DECLS

struct _prim;
struct _KtShadowMap;
struct _KtLightContext;

#define KI_CB_LIGHT_LINE_GONIO_REFINE_SOLUTION 0x4C041Bu
#define KI_CB_LIGHT_LINE_GONIO_SAMPLES_INITIALISE 0x4C041Cu
#define KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_PRERENDER 0x4C041Du
#define KI_CB_LIGHT_LINE_GONIO_SHADOW_MAP_CREATE 0x4C041Eu
#define KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_DESTROY 0x4C041Fu
#define KI_CB_LINE_GONIO_VALIDATE_PRIMITIVE 0x4C0420u
#define KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_SET_ARG 0x4C0421u
#define KI_CB_LIGHT_LINE_GONIO_RENDER_DATA_CREATE 0x4C0422u

/* Keys of KiLightLineGonioRenderDataSetArg, with the value type each takes. */
#define KI_LINE_GONIO_ARG_GONIO_SHADER 0u /* pointer, the goniometric light shader or NULL */
#define KI_LINE_GONIO_ARG_PRIMITIVE 1u    /* pointer, the emitting primitive (not owned) */
#define KI_LINE_GONIO_ARG_MIN_LOD 2u      /* KtFloat, below 0 becomes 0 */
#define KI_LINE_GONIO_ARG_MAX_LOD 3u      /* KtFloat, below 0 becomes 0 */
#define KI_LINE_GONIO_ARG_NOISE_FACTOR 4u /* KtFloat, limited to 0..1; jitter from 1e-4 on */
#define KI_LINE_GONIO_ARG_ERROR_BOUND 5u  /* KtFloat, at least 0.001 */

typedef struct _KtLineGonioRenderData KtLineGonioRenderData;

/* A zeroed render data, NULL when out of memory. */
KI_API KtLineGonioRenderData *KiLightLineGonioRenderDataCreate(void);
/* Sets one value (keys above). 0x40000012 for a missing render data or a value of the
 * wrong type, 0x102 for an unknown key. */
KI_API KtStatus KiLightLineGonioRenderDataSetArg(KtLineGonioRenderData *rd, KtNat32 key, const _data *value);
/* Cuts the primitive's poly-lines into segments, each the root of a sampling tree;
 * segments not longer than 3e-6 are dropped. 0x40000012 for a missing render data or
 * no segment, 0x40000002 when the primitive cannot be expanded, 0x102 when the kept
 * segments are too short together, 0x20000006 out of memory; a failure keeps no
 * segment. */
KI_API KtStatus KiLightLineGonioRenderDataPrerender(KtLineGonioRenderData *rd);
/* The light samples of the point in `context` (its point, normal, primitive and
 * shadow settings): *out is `context`, or NULL when the light sends nothing there.
 * A point on the light itself gets one sample along its normal. When shadows cut the
 * light partly and the levels of detail differ, the context may be left incomplete
 * for KiLightLineGonioRefineSolution. Each shading thread samples its own copy of
 * the render data, made at its first point and destroyed with the render data.
 * 0x40000012 for a missing argument; the status of a shadow test or out of memory. */
KI_API KtStatus KiLightLineGonioSamplesInitialise(struct _KtLightContext *context, struct _KtLightContext **out,
                                                  KtLineGonioRenderData *rd);
/* Halves the pieces whose estimate is worst until the light's error is within its
 * bound, then hands the context its visible samples. The three values and the word
 * are not used; *more (when given) is set to 0. 0x40000012 for a missing context or
 * one KiLightLineGonioSamplesInitialise did not prepare. */
KI_API KtStatus KiLightLineGonioRefineSolution(struct _KtLightContext *context, KtFloat, KtFloat, KtFloat, KtInt32,
                                               KtBoolean *more);
/* Releases everything, the shading threads' copies too; NULL accepted. */
KI_API void KiLightLineGonioRenderDataDestroy(KtLineGonioRenderData *rd);
/* An area-light shadow map of `primitive` with the shadow resolution, quality,
 * softness and tolerance of the goniometric light shader `gonio_shader`; `light` is
 * not used. 0x40000012 for a missing shader or map slot; the status of an argument
 * that cannot be read. */
KI_API KtStatus KiLightLineGonioShadowMapCreate(void *light, void *gonio_shader, struct _prim *primitive,
                                                struct _KtShadowMap **map);
/* 0 when the primitive is poly-line geometry, or a group, instance or procedural
 * primitive expanding to nothing else; 0x40000012 otherwise, 0x40000002 when an
 * expansion fails. */
KI_API KtStatus KiLineGonioValidatePrimitive(struct _prim *primitive);

KI_END_DECLS

#endif /* KI_KISHPRO_LINE_GONIO_H */
