/*
 * kifilter.h - the filter module (98): shader-level anti-aliasing. A filter pairs a
 * pulse generator (where to sample inside the pixel) with a reconstructor (how to
 * weight and average the samples); KiFilterExecute samples a shader over a fragment's
 * pixel polygon with them. The module also registers the "generic filter" shader of
 * the filter class, which the shading core calls in place of a material component's
 * own shader when a filter shader is set for the component's class (KiFilterSet for
 * every material, KiMaterialSetFilter for one). Filtering takes place only while the
 * a-buffer renderer has a pixel polygon for the fragment being shaded; elsewhere the
 * component is shaded plainly.
 *
 * Positions are the shade context's pixel offsets Xo and Yo in [0, 1] over the
 * pixel, its centre at (0.5, 0.5).
 */
#ifndef KI_KIFILTER_H
#define KI_KIFILTER_H

#include "ki_types.h"
#include "kishader.h"

#define KI_MODULE_FILTER 98u

typedef struct _KtFilter _KtFilter;
typedef struct _KtPulseGenerator _KtPulseGenerator;
typedef struct _KtReconstructor _KtReconstructor;

/* A class of generators or reconstructors: asked one query at a time, it answers a
 * KtFunc typed value with one operation (which may be null); 2 for a query it does
 * not answer. Generator queries: 0 create, 1 destroy, 2 reset, 3 next, 4 finished, 5
 * get argument, 6 set argument, 7 feedback, 8 pre-sample. Reconstructor queries: 0
 * create, 1 destroy, 2 reset, 3 accumulate, 4 value. */
typedef KtStatus (*KtFilterClassFunc)(KtNat32 query, _data *answer);
/* Whether the context's position lies in the polygon (0, having set the context up
 * for it) or not (2). */
typedef KtStatus (*KtFilterMapFunc)(KtShadeContext *context, KtSCref *polygon);
/* Evaluates the filtered shader at the context's position, leaving Co, To, N and
 * alpha in the context. */
typedef KtStatus (*KtFilterSamplerFunc)(KtShadeContext *context, void *data);

/* Generator arguments. */
#define KI_PULSE_ARG_COLUMNS 0u   /* lattice, KtInt32 */
#define KI_PULSE_ARG_ROWS 1u      /* lattice, KtInt32 */
#define KI_PULSE_ARG_LEVEL 2u     /* adaptive, KtNat32 */
#define KI_PULSE_ARG_THRESHOLD 3u /* adaptive, KtFloat */

/* Free-list ids. */
#define KI_FREELIST_FILTERS 0x620001u
#define KI_FREELIST_PULSE_GENERATORS 0x620002u
#define KI_FREELIST_RECONSTRUCTORS 0x620003u
#define KI_FREELIST_PULSE_QUADS 0x620004u
#define KI_FREELIST_PULSE_POINTS 0x620005u

/* Call-back ids (getting only). */
#define KI_CB_FILTER_CREATE 0x620001u
#define KI_CB_FILTER_EXECUTE 0x620002u
#define KI_CB_FILTER_PIXEL_POLYGON 0x620003u /* the shading core's KiPixelPolygonGet */

/* The generic filter's private data. */
typedef struct _KtGenericFilterData {
  KtEnum pulse_kind;     /* 0 lattice, 1 adaptive */
  KtEnum map_kind;       /* 1 screen, 2 world, 3 texture */
  KtEnum recon_kind;     /* 16 box, 17 triangle, 18 gaussian */
  _KtFilter *filter;
  _KtPulseGenerator *generator;
  KtFilterMapFunc map;
  _KtReconstructor *reconstructor;
  KtInt32 width, height, level;
  KtFloat threshold;
} _KtGenericFilterData;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryFilter(KtNat32 query, _data *answer);

/* ---- filters ------------------------------------------------------------------------------- */
/* A filter of a generator and a reconstructor (it owns neither); null without memory. */
KI_API _KtFilter *KiFilterCreate(_KtPulseGenerator *generator, _KtReconstructor *reconstructor);
/* Always null. */
KI_API _KtFilter *KiFilterDestroy(_KtFilter *filter);
/* Samples the shader over the polygon: on success the context holds the filtered Co,
 * To, N and alpha. A failure means the filter did not run (the caller shades plainly). */
KI_API KtStatus KiFilterExecute(_KtFilter *filter, KtFilterMapFunc map, KtSCref *polygon,
                                KtFilterSamplerFunc sampler, KtShadeContext *context, void *data);
/* The filter shaders of a class for every material, and of one material. */
KI_API KtStatus KiFilterSet(KtNat32 class_id, struct _KtShader *filter);
KI_API struct _KtShader *KiFilterGet(KtNat32 class_id);
KI_API KtStatus KiMaterialSetFilter(KtMaterial *material, KtNat32 class_id, struct _KtShader *filter);
KI_API struct _KtShader *KiMaterialGetFilter(KtMaterial *material, KtNat32 class_id);
/* A filter shader's private data (a generic filter's _KtGenericFilterData), or null. */
KI_API void *KiFilterShaderGetData(struct _KtShader *filter);

/* ---- pulse generators ----------------------------------------------------------------------- */
KI_API _KtPulseGenerator *KiPulseGeneratorCreate(KtFilterClassFunc class_function);
KI_API KtStatus KiPulseGeneratorDestroy(_KtPulseGenerator *generator);
KI_API KtStatus KiPulseGeneratorReset(_KtPulseGenerator *generator);
/* 0: a position was written into the context's Xo and Yo. */
KI_API KtStatus KiPulseGeneratorNext(_KtPulseGenerator *generator, KtShadeContext *context);
KI_API KtBoolean KiPulseGeneratorFinished(_KtPulseGenerator *generator);
/* The outcome of the position handed out last: the shaded context, or null when it
 * was not shaded. */
KI_API KtStatus KiPulseGeneratorFeedback(_KtPulseGenerator *generator, KtShadeContext *context);
/* 0 when filtering is worth doing for the current fragment. */
KI_API KtStatus KiPulseGeneratorPreSample(_KtPulseGenerator *generator);
KI_API KtStatus KiPulseGeneratorSetArg(_KtPulseGenerator *generator, KtNat32 argument, const _data *value);
KI_API KtStatus KiPulseGeneratorGetArg(_KtPulseGenerator *generator, KtNat32 argument, _data *value);
KI_API KtStatus KiPulseLatticeRect(KtNat32 query, _data *answer);
KI_API KtStatus KiPulseAdaptiveRect(KtNat32 query, _data *answer);
KI_API KtStatus KiPulseMapScreen(KtShadeContext *context, KtSCref *polygon);
KI_API KtStatus KiPulseMapWorld(KtShadeContext *context, KtSCref *polygon);
KI_API KtStatus KiPulseMapTexture(KtShadeContext *context, KtSCref *polygon);

/* ---- reconstructors -------------------------------------------------------------------------- */
KI_API _KtReconstructor *KiReconstructorCreate(KtFilterClassFunc class_function);
KI_API KtStatus KiReconstructorDestroy(_KtReconstructor *reconstructor);
KI_API KtStatus KiReconstructorReset(_KtReconstructor *reconstructor);
KI_API KtStatus KiReconstructorAccumulate(_KtReconstructor *reconstructor, KtShadeContext *context);
/* The weighted means into the context's Co, To, N and alpha; 2 with nothing accumulated. */
KI_API KtStatus KiReconstructorValue(_KtReconstructor *reconstructor, KtShadeContext *context);
KI_API KtStatus KiReconstructorBox(KtNat32 query, _data *answer);
KI_API KtStatus KiReconstructorTriangle(KtNat32 query, _data *answer);
KI_API KtStatus KiReconstructorGaussian(KtNat32 query, _data *answer);

KI_END_DECLS

#endif /* KI_KIFILTER_H */
