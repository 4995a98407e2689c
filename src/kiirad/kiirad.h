/*
 * kiirad.h - the irradiance cache (module 163): irradiance samples measured by
 * stratified hemispheres of rays, kept as spheres of influence in an adaptive tree of
 * boxes and interpolated at every shading point of a final-gather render; the
 * material analysis final gather asks; the "final gathering" interface shader that
 * configures a cache; the module's progress functions.
 */
#ifndef KI_KIIRAD_H
#define KI_KIIRAD_H

#include "ki_types.h"

#define KI_MODULE_IRRADIANCE_CACHE 163u

/* Free lists of the module, shared by every thread. */
#define KI_FREELIST_IC_VOXEL 0xA30001u
#define KI_FREELIST_IC_SAMPLE 0xA30002u
#define KI_FREELIST_IC_BUMP_SAMPLE 0xA30003u

/* Call-back ids of the final-gather object that the session manager fetches. */
#define KI_CB_IC_FG_INITIALISE_FROM_INTERFACE 0xA30400u
#define KI_CB_IC_FG_IMAGE_BEGIN 0xA30401u
#define KI_CB_IC_FG_IMAGE_END 0xA30402u
#define KI_CB_IC_FG_RESET_CACHE 0xA30403u
#define KI_CB_IC_FG_INITIALISE_CACHE 0xA30404u
#define KI_CB_IC_FG_INITIALISE_SHOW_CACHE 0xA30405u
#define KI_CB_IC_FG_HAS_CACHE 0xA30406u

/* Progress ids of process n: (n << 8) | one of these. */
#define KI_PROGRESS_IC_BEGIN 0xA30003u
#define KI_PROGRESS_IC_VALUE 0xA30005u
#define KI_PROGRESS_IC_END 0xA30009u

/* Cache types: plain samples, bump-map samples with rotational gradients. */
#define KI_IC_CACHE_PLAIN 1u
#define KI_IC_CACHE_BUMP 2u

struct _KtPolygon;
struct _KtShader;
struct _KtMaterial;
struct _KtLightSource;
struct _KtView;
typedef struct KcIrradianceCache KcIrradianceCache;
typedef struct _KtICDebugStore KtICDebugStore;

/* The final-gather object the session manager drives: the diffuse irradiance source
 * (holding the cache), the specular source and whether the specular source takes
 * part in an image. */
typedef struct _KtICFGObject {
  struct _KtLightSource *diffuse;
  struct _KtLightSource *specular;
  KtNat32 specular_enabled;
} _KtICFGObject;
typedef _KtICFGObject KtICFGObject;

/* Called for every image position at which the view-dependent set-up stored a new
 * sample: (x, y, irradiance (three floats), 1, data). */
typedef KtStatus (*KtICInitPointFunc)(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag, void *data);
/* The progress function a cache pass is given, called as the point call-back is. */
typedef KtICInitPointFunc KtICProgressFunc;

/* The radiance and distance along one hemisphere ray: origin, direction, maximum
 * distance, the polygon left out, the sampler, the pipeline shader, the light flags
 * (16 from a hemisphere), out distance, out radiance. */
typedef KtStatus (*KtICRayFunc)(const KtPoint *origin, const KtVector *direction, KtFloat max_distance,
                                struct _KtPolygon *exclude, void *hemisphere, struct _KtShader *pipeline,
                                KtNat32 flags, KtFloat *distance, KtColour *radiance);

/* One stored sample as an export hands it out: data, position, normal, harmonic mean
 * distance, irradiance; a bump-map sample adds its three gradients (nine floats, the
 * red channel's first). */
typedef KtStatus (*KtICExportFunc)(void *data, const KtFloat *position, const KtFloat *normal, KtFloat distance,
                                   const KtFloat *irradiance, const KtFloat *gradients);

/* The progress tracker of the module's progress functions. */
typedef struct _KtICProgress {
  KtNat32 process;
  KtNat32 expected;
  KtNat32 done;
  KtNat32 interrupt_count;
  KtNat32 progress_count;
  KtNat32 interrupt_interval;
  KtNat32 progress_interval;
  KtStatus (*interrupt_check)(void);
  KtNat32 progress_base, progress_offset;
  KtNat32 interrupt_base, interrupt_offset;
  KtStatus *status_word;
} KtICProgress;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryIrad(KtNat32 query, _data *answer);

/* ---- caches --------------------------------------------------------------------------- */
/* A cache of type 1 or 2 answering new samples through the ray function; null for
 * another type or when it cannot be initialised. */
KI_API KcIrradianceCache *KiIrradianceCacheCreate(KtNat32 type, KtICRayFunc ray);
KI_API KtStatus KiIrradianceCacheDestroy(KcIrradianceCache *cache);
KI_API KtStatus KsIrradianceCacheCreateStore(KcIrradianceCache *cache);
KI_API KtNat32 KiIrradianceCacheGetNumIrradianceSamples(KcIrradianceCache *cache);
KI_API KtNat32 KiIrradianceCacheGetType(KcIrradianceCache *cache);
/* Calls the function once per stored sample. */
KI_API KtStatus KiIrradianceCacheExportSamples(KcIrradianceCache *cache, KtICExportFunc function, void *data);
/* The irradiance at P with the geometric, smooth and perturbed normals, from the
 * stored samples or from a new one (*new_sample 1); on the calling thread's context. */
KI_API KtStatus KsIrradianceCacheGetIrradiance(KcIrradianceCache *cache, const KtPoint *p, const KtVector *n1,
                                               const KtVector *n2, const KtVector *n3, struct _KtPolygon *polygon,
                                               KtColour *irradiance, KtInt32 *new_sample);

/* Parameters, as the "final gathering" interface applies them. */
KI_INNER KtStatus ks_ic_cache_reset(KcIrradianceCache *cache);
KI_INNER KtStatus ks_ic_cache_update_store(KcIrradianceCache *cache);
KI_INNER KtNat32 ks_ic_cache_get_type(KcIrradianceCache *cache);
KI_INNER KtStatus ks_ic_cache_set_type(KcIrradianceCache *cache, KtNat32 type);
KI_INNER void ks_ic_cache_set_normal_tolerance(KcIrradianceCache *cache, KtFloat degrees);
KI_INNER void ks_ic_cache_set_min_radius(KcIrradianceCache *cache, KtFloat radius);
KI_INNER void ks_ic_cache_set_max_radius(KcIrradianceCache *cache, KtFloat radius);
KI_INNER KtStatus ks_ic_cache_set_infinity(KcIrradianceCache *cache, KtFloat distance);
KI_INNER void ks_ic_cache_set_num_i_samples(KcIrradianceCache *cache, KtNat32 count);
KI_INNER KtInt32 ks_ic_cache_get_num_fg_samples(KcIrradianceCache *cache);
KI_INNER void ks_ic_cache_set_num_fg_samples(KcIrradianceCache *cache, KtInt32 count);
KI_INNER KtBoolean ks_ic_cache_has_data(KcIrradianceCache *cache);
KI_INNER void ks_ic_cache_set_min_weight(KcIrradianceCache *cache, KtFloat weight);
KI_INNER KtStatus ks_ic_cache_set_handle_translucency(KcIrradianceCache *cache, KtNat32 flag);

/* ---- final gather --------------------------------------------------------------------- */
/* The module's ray function: the light seen along one hemisphere ray. */
KI_INNER KtStatus ks_ic_one_bounce_func(const KtPoint *origin, const KtVector *direction, KtFloat max_distance,
                                      struct _KtPolygon *exclude, void *hemisphere, struct _KtShader *pipeline,
                                      KtNat32 flags, KtFloat *distance, KtColour *radiance);
/* Whether the material reflects diffusely, transmits, acts as a mirror (the calling
 * thread's analysis; the last two outputs may be null). */
KI_INNER KtStatus ks_ic_analyse_material(void *context, struct _KtMaterial *material, KtBoolean *diffuse,
                                       KtBoolean *transmission, KtBoolean *mirror);
/* 1 while the calling thread sets up a cache before a render. */
KI_API KtInt32 KsICFGCacheInitialising(void);
KI_INNER KtStatus ks_ic_register_all_vm_stubs(void);
KI_INNER KtStatus ks_ic_register_vm_stubs(void);
/* Defines the "final gathering" interface shader. */
KI_INNER KtStatus kss_final_gathering_interface(void);

/* ---- view-dependent set-up --------------------------------------------------------------- */
/* Fills the cache from image positions spread over the view (spacing in pixels), on
 * the worker threads; with specular scatters 0 no mirror or transmission ray follows.
 * An interrupt alone answers 0 and keeps the samples made. */
KI_API KtStatus KsIrradianceCacheInitialiseFromView(KcIrradianceCache *cache, void *view, KtFloat spacing,
                                                    KtInt32 specular_scatters, KtInt32 follow_reflection,
                                                    KtInt32 follow_transmission, KtICInitPointFunc callback,
                                                    void *data);

/* ---- final-gather light sources ---------------------------------------------------------- */
KI_INNER struct _KtLightSource *ks_ic_init_plug(void);
KI_INNER KtStatus ks_ic_term_plug(struct _KtLightSource *source);
KI_INNER KtStatus ks_ic_plug_image_begin(struct _KtLightSource *source);
KI_INNER KtStatus ks_ic_plug_image_end(struct _KtLightSource *source);
KI_INNER struct _KtLightSource *ks_ic_init_specular_light_source(void);
KI_INNER KtStatus ks_ic_term_specular_light_source(struct _KtLightSource *source);
KI_INNER KtStatus ks_ic_specular_source_image_begin(struct _KtLightSource *source);
KI_INNER KtStatus ks_ic_specular_source_image_end(struct _KtLightSource *source);
KI_INNER KtStatus ks_ic_specular_perform_prescatter(void);
KI_INNER KtStatus ks_ic_specular_perform_postscatter(void);

/* ---- debug points ---------------------------------------------------------------------- */
KI_INNER KtICDebugStore *ks_ic_debug_store_create(void);
KI_INNER KtStatus ks_ic_debug_store_destroy(KtICDebugStore *store);
/* Appends (x, y) to the render list when list is non-zero, else to the initialisation list. */
KI_INNER KtStatus ks_ic_debug_store_add_point(KtICDebugStore *store, KtFloat x, KtFloat y, KtInt32 list);
KI_INNER KtStatus ks_ic_debug_store_point_callback(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag,
                                                 void *store);
/* data: {progress function, progress data, debug call-back, debug store}. */
KI_INNER KtStatus InitPointFunc(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag, void *data);

/* ---- the final-gather object (call-backs 0xA30400 to 0xA30406) ---------------------------- */
KI_API KtICFGObject *KsICFGObjectInit(void);
KI_API KtStatus KsICFGObjectTerm(KtICFGObject *object);
KI_API KtStatus KsICFGObjectEnable(KtICFGObject *object, KtNat32 flag);
KI_API KtStatus KsICFGObjectInitialiseFromInterface(KtICFGObject *object, struct _KtShader *shader);
KI_API KtStatus KsICFGObjectImageBegin(KtICFGObject *object);
KI_API KtStatus KsICFGObjectImageEnd(KtICFGObject *object);
KI_API KtStatus KsICFGObjectResetCache(KtICFGObject *object);
KI_API KtStatus KsICFGObjectInitialiseCache(KtICFGObject *object, struct _KtShader *shader,
                                            KtICProgressFunc progress, void *progress_data);
KI_API KtStatus KsICFGObjectInitialiseShowCache(KtICFGObject *object, struct _KtShader *shader);
KI_API KtStatus KsICFGObjectHasCache(KtICFGObject *object, KtInt32 *answer);

/* ---- the interface and post-process shaders the module defines ---------------------------- */
KI_INNER KtStatus kss_final_gather_interface(void);
KI_INNER KtStatus kss_debug_final_gather_postproc(void);
KI_INNER KtStatus kss_show_irradiance_cache_postp(void);
KI_INNER KtStatus kss_final_gather_controller_int(void);
KI_INNER KtStatus kss_view_dependent_ic_initialis(void);
KI_INNER KtStatus kss_final_gather_specular_inter(void);

/* ---- progress --------------------------------------------------------------------------- */
KI_INNER KtStatus ks_ic_pint_process_begin(KtICProgress *tracker, KtNat32 process, KtNat32 scale, KtNat32 expected);
KI_INNER KtStatus ks_ic_pint_notify(KtICProgress *tracker, KtNat32 count, KtStatus status);
KI_INNER KtStatus ks_ic_pint_process_end(KtICProgress *tracker);

KI_END_DECLS

#endif /* KI_KIIRAD_H */
