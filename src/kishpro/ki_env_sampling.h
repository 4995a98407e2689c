/*
 * ki_env_sampling.h - structured importance sampling of environment images (module
 * 76): a bounded number of representative pixels, the centres, each with the mean
 * colour and the pixel count of the part of the image it stands for.
 *
 * The image is cut into luminance strata of equal energy; each stratum into
 * 8-connected regions; every region receives a share of the N centres from a metric
 * of its luminance and solid angle; centres inside a region are placed farthest point
 * first; every pixel then joins its nearest centre. The measures are call-backs kept
 * per thread in module 76's context (KsAgarwalControlsGet/Set); the defaults suit a
 * latitude-longitude panorama whose row 0 is one pole.
 *
 * Results belong to the caller: per region, each sample (KsSampleDestroy, then
 * KiDeallocate), then the region (KsConnectedComponentDestroy, then KiDeallocate);
 * per centre KsChosenSampleInfoDestroy, then KiDeallocate; then both arrays.
 */
#ifndef KI_ENV_SAMPLING_H
#define KI_ENV_SAMPLING_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _image;

/* One pixel taking part in the clustering. */
typedef struct _KtSample {
  KtInt32 index;   /* insertion index of the nearest centre so far; -1 = none yet */
  KtFloat dist;    /* squared pixel distance to it; 2^32 at first, exactly 0 for a centre */
  KtNat16 *coords; /* column x, then row y; owned */
} KtSample;

/* One 8-connected region of one stratum. A record is live while its id is its
 * position in its run plus the run's first id; a merged record holds the id of the
 * region it joined and keeps its stale sums. */
typedef struct _KtConnectedComponent {
  KtNat32 id;
  KtNat16 *seed;           /* x and y of the region's first pixel in raster order; owned */
  KtFloat luminance_sum;
  KtFloat solid_angle_sum;
  KtFloat net_samples;     /* centres due to the region less those of the brighter regions inside it */
  KtFloat total_samples;   /* centres due to the whole region */
  KtSample **samples;      /* the pixels that entered at its stratum, raster order; or null */
  KtNat32 sample_count;
} KtConnectedComponent;

/* One centre. */
typedef struct _KtChosenSampleInfo {
  KtSample *sample; /* the centre pixel (owned by its region) */
  KtNat32 count;    /* pixels assigned to it */
  KtFloat *average; /* their mean weighted colour, three floats; owned */
} KtChosenSampleInfo;

typedef KtFloat (*KtSampleDistanceFunc)(const KtSample *a, const KtSample *b);
/* Luminance or solid angle of pixel (x, y) of a width x height image. */
typedef KtFloat (*KtPixelMeasureFunc)(const KtColour *colour, KtNat32 x, KtNat32 y, KtNat32 width, KtNat32 height);
typedef KtFloat (*KtRegionMetricFunc)(KtFloat luminance_sum, KtFloat solid_angle_sum, void *user_data);
/* Weights a pixel colour in place before it is averaged. */
typedef KtStatus (*KtPixelPostFunc)(KtColour *colour, KtNat32 x, KtNat32 y, KtNat32 width, KtNat32 height);

/* The controls of a run. */
typedef struct _KtAgarwalControls {
  void *user_data;                 /* handed to the metric */
  KtNat32 sample_count;            /* N, the centres wanted */
  KtSampleDistanceFunc distance;
  KtPixelMeasureFunc luminance;
  KtPixelMeasureFunc solid_angle;
  KtRegionMetricFunc metric;
  KtPixelPostFunc post;            /* may be null */
  KtNat32 strata_count;            /* S */
} KtAgarwalControls;

/* ---- the default measures ------------------------------------------------------------------ */
/* (x2 - x1)^2 + (y2 - y1)^2, in double, as a float; no wrap-around in x. */
KI_API KtFloat KsImageSamplesDistance(const KtSample *a, const KtSample *b);
/* 0.299 r + 0.587 g + 0.114 b. */
KI_API KtFloat KsImageSampleLuminance(const KtColour *colour, KtNat32 x, KtNat32 y, KtNat32 width, KtNat32 height);
/* The solid angle of the pixel's row of a latitude-longitude panorama, measured at its
 * top edge: cos(latitude) 2 pi / width / (height / 2). */
KI_API KtFloat KsImageSamplePanoramaAngle(const KtColour *colour, KtNat32 x, KtNat32 y, KtNat32 width,
                                          KtNat32 height);
/* L m^(1/4) with m = min(A, the float the user data points at), 0 when m <= 0; null
 * user data sets no cap (m = A). */
KI_API KtFloat KsImageSampleAgarwalMetric(KtFloat luminance_sum, KtFloat solid_angle_sum, void *user_data);
/* Multiplies the colour by |cos(latitude)| of the row; 0. */
KI_API KtStatus KsImageSamplePanoramaPost(KtColour *colour, KtNat32 x, KtNat32 y, KtNat32 width, KtNat32 height);

/* ---- records --------------------------------------------------------------------------------- */
/* Index 0, dist 0, no coordinates / frees the coordinates. 0x40000012 for null. */
KI_API KtStatus KsSampleInitialise(KtSample *sample);
KI_API KtStatus KsSampleDestroy(KtSample *sample);
/* Every field 0 / frees the seed and the sample array (not the samples), count 0. */
KI_API KtStatus KsConnectedComponentInitialise(KtConnectedComponent *component);
KI_API KtStatus KsConnectedComponentDestroy(KtConnectedComponent *component);
/* Every field 0 / frees the average. */
KI_API KtStatus KsChosenSampleInfoInitialise(KtChosenSampleInfo *info);
KI_API KtStatus KsChosenSampleInfoDestroy(KtChosenSampleInfo *info);

/* ---- controls (the calling thread's) ----------------------------------------------------------- */
/* 0x40000012 for a null record or without module 76. */
KI_API KtStatus KsAgarwalControlsGet(KtAgarwalControls *controls);
/* Refused with 0x40000012, nothing changed, for a null record, without module 76, or
 * when N, S or the distance, luminance, solid-angle or metric call-back is zero. */
KI_API KtStatus KsAgarwalControlsSet(const KtAgarwalControls *controls);
/* Fills the record (not the context): no user data, N = 100, S = 5, the defaults
 * above (post: KsImageSamplePanoramaPost). */
KI_API KtStatus KsAgarwalControlsSetDefault(KtAgarwalControls *controls);

/* ---- sampling ------------------------------------------------------------------------------------- */
/* The whole sampling of an image (float RGB, or 8, 24 or 32 bits, decoded when
 * needed). Out: every region record of the run in creation order (position p holds
 * id p + 1), each with its samples, and the centres newest first (a sample of index
 * i belongs to the centre at position count - 1 - i). 0x40000012 for null outputs,
 * an empty image, S = 0, a metric that is not positive or no centre (N = 0);
 * 0x20000006 when memory runs out. On failure every output is null and 0. */
KI_API KtStatus KsAgarwalImageSampling(struct _image *image, KtConnectedComponent ***components,
                                       KtNat32 *component_count, KtChosenSampleInfo ***centres,
                                       KtNat32 *centre_count);
/* Labels the non-zero pixels of `labels` (width x height of the image, the caller's)
 * into 8-connected regions with ids from `first_id`, taken from *next_id (which must
 * equal first_id and is left one past the last id used). On return each marked pixel
 * holds the id of its live region; the array holds every record made (merged ones
 * too) with its sums and without samples. */
KI_API KtStatus KsFindImageComponents(struct _image *image, KtNat32 *labels, KtConnectedComponent ***components,
                                      KtNat32 *component_count, KtNat32 first_id, KtNat32 *next_id);
/* Chooses the centres of the given regions (each live region with its net samples,
 * a sample array of at least one sample and samples whose index and dist are set;
 * live regions have id = position + first id) with the calling thread's N and
 * distance. Out: the centres newest first (count 0, no average) and the ids of the
 * regions deferred for having fewer than one net sample, newest first. Without a
 * deferred region the call fails with 0x40000012; a region without samples gives
 * 0x20000006. On failure every output is null and 0. */
KI_API KtStatus KsAgarwalChooseSamples(KtConnectedComponent **components, KtNat32 component_count,
                                       KtNat32 **deferred, KtNat32 *deferred_count, KtChosenSampleInfo ***centres,
                                       KtNat32 *centre_count, KtNat32 first_id);

KI_END_DECLS

#endif /* KI_ENV_SAMPLING_H */
