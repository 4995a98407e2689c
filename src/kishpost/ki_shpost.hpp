/*
 * ki_shpost.hpp - what post-process shaders share with the post-process module (68):
 * interrupt check, progress, execution status and batch mode, the per-strip farm of
 * the variable filter, and the descriptors of the module's post-process shaders
 * (run by KiInitialiseShaders). Internal to the rendering system (C++).
 */
#ifndef KI_SHPOST_HPP
#define KI_SHPOST_HPP

#include "ki_types.h"

struct _KtShader;
struct _KtMultiThreadTask;

/* 0, or 64 (and bit 0x40 of the system status word) when the user asked to stop. */
KtStatus ks_sp_check_interrupt(void);
/* Reports a percentage of the running process. */
KtStatus ks_sp_progress(KtDouble percentage);
void ks_sp_set_exec_status(KtStatus status);
KtStatus ks_sp_get_exec_status(void);
KtBoolean ks_sp_is_batch_mode(void);
/* Reads the screen buffer's batch control into *old, then sets it to value. */
KtStatus ks_sp_switch_batch_mode(KtBoolean value, KtBoolean *old);

/* A function run for each work packet, on the packet's sub-image of the calling
 * thread's current screen buffer. */
using KtSpStripFunc = KtStatus (*)(struct _KtShader *shader, KtNat32 entry);
/* Runs the function over the current screen buffer's sub-image on worker threads. */
KtStatus ks_sp_mt_exec(KtSpStripFunc function, struct _KtShader *shader, KtNat32 entry);
/* The farm task for a sub-image by control 0x520004 (0 stripes, 1 split, else none). */
struct _KtMultiThreadTask *ks_sp_exec_task_init(const KtNat32 *sub_image);
KtStatus ks_sp_exec_task_term(struct _KtMultiThreadTask *task);

/* The pinhole of a view (null: the current one) after evaluating the current view;
 * kind 2 perspective, 1 parallel. Answers 0. */
KtStatus ks_sp_get_pinhole(void *view, KtPoint *eye, KtPoint *target, KtVector *up, KtEnum *kind, KtDouble *dimension);
/* The flare constant (control 0x440001); 0x20000002 without a module context. */
KtStatus ks_sp_light_set_flare_const(KtFloat value);
KtStatus ks_sp_light_get_flare_const(KtFloat *value);

/* Runs the post-process list (0x440002 full entries, any other id the preview ones). */
KtStatus ks_sp_exec_postprocess(KtNat32 process);

/* Feature-following anti-aliasing over the current screen buffer, whose counter plane
 * holds each pixel's state (KI_SP_FF_ bits). The seed image marks the pixels whose
 * 3 x 3 neighbourhood varies in colour by more than the threshold; with "update rgb"
 * or "update stencil" it also replaces each colour by a picture of its variance.
 * Propagation re-traces the pixels of features with up to `samples` ray-traced
 * sub-pixel samples (stopping when `early_out` are left and they agree) and follows
 * the features into their neighbours, on the kernel's worker threads; it wants the
 * ray tracer initialised. A radix below 2 takes the default (x 2, y 3). */
#define KI_SP_FF_SEED 0x80u
#define KI_SP_FF_DONE 0x40u
#define KI_SP_FF_FEATURE 0x20u
#define KI_SP_FF_SEED_MARK 0x10u
#define KI_SP_FF_PENDING 0x08u
KtStatus ks_sp_seed_image(KtDouble threshold, KtBoolean update_rgb, KtBoolean update_stencil);
KtStatus ks_sp_propagate_image(KtNat32 samples, KtNat32 early_out, KtDouble relative_sensitivity, KtInt32 y_radix,
                               KtInt32 x_radix, KtBoolean keep_seed, KtBoolean batch_mode, KtBoolean dump_each_stage,
                               KtNat32 feedback_rate);
/* The next value of the radical inverse in base b after x (a step of a Halton
 * sequence). */
KtDouble ks_sp_radical_inverse_step(KtDouble x, KtInt32 base);

/* The composite runs (processes 0x440004, 0x440005 and 0x440006), and the default
 * field filter and composer they use, made at initialise and destroyed at terminate. */
KtStatus ks_sp_exec_ren_and_post(void);
KtStatus ks_sp_exec_field(void);
KtStatus ks_sp_exec_ren_ffaa(void);
KtStatus ks_sp_ren_init(void);
KtStatus ks_sp_ren_term(void);

/* Folds the source buffer into the running average of `accumulated` frames that the
 * current screen buffer holds, over the corner both share; with `dither` each new
 * pixel weighs an 8 x 8 dither entry and the alpha plane keeps the total weight.
 * Shows the average through the current driver every `feedback_rate` rows when
 * `update_rgb` is set and `batch_mode` is not. */
KtStatus ks_sp_mblur_image(struct _KtScreenBuffer *source, KtNat32 accumulated, KtBoolean dither,
                           KtBoolean update_rgb, KtBoolean batch_mode, KtNat32 feedback_rate);
/* Writes the current screen buffer as 8-bit RGB through the image driver of that
 * name into the file; the file is replaced only by a complete write. The current
 * driver is the caller's again afterwards. */
KtStatus ks_sp_write_image(const char *driver_name, const char *file_name);

/* One straight piece of a tone curve made by "tone linear ceiling": over log world
 * luminance from `start`, log display luminance = slope x log world luminance +
 * intercept. The tone shader that asks for the curve owns the array. */
typedef struct _KtToneCurveSegment {
  KtDouble start;
  KtDouble slope;
  KtDouble intercept;
} _KtToneCurveSegment;

/* The working state of the histogram adjustment. */
typedef struct _KtToneHistogram {
  KtDouble *cumulative; /* count + 1 values */
  KtDouble bias;
  KtDouble log_world_minimum, log_world_maximum;
  KtDouble log_display_minimum, log_display_maximum;
  KtNat32 *bins;
  KtNat32 count;
} _KtToneHistogram;

/* The lens model of "depth of field": the blur diameter on the image plane of a
 * point at distance z (focal length f, aperture A, image distance v0 of the focus);
 * the squared near and far limits of sharpness for a hyperfocal distance H and a
 * focus distance s (the far one 1e20 when H <= s); the line through (a, 1) and (b, k). */
KtFloat calc_coc_radius(KtDouble f, KtDouble A, KtDouble v0, KtDouble z);
void calculate_near_stop_sqr(KtFloat *result, KtDouble H, KtDouble s);
void calculate_far_stop_sqr(KtFloat *result, KtDouble H, KtDouble s);
void calc_blur_smooth_coeffs(KtFloat *slope, KtFloat *intercept, KtDouble a, KtDouble b, KtDouble k);

/* The descriptors of the module's post-process shaders. */
KtStatus kss_add_grounds_postprocess(void);
KtStatus kss_archive_postprocess(void);
KtStatus kss_average_frames_postprocess(void);
KtStatus kss_depth_of_field_postprocess(void);
KtStatus kss_execute_postprocess(void);
KtStatus kss_ffaa_propagator_postprocess(void);
KtStatus kss_ffaa_seed_postprocess(void);
KtStatus kss_flares_3d_postprocess(void);
KtStatus kss_interlace_postprocess(void);
KtStatus kss_lens_flares_postprocess(void);
KtStatus kss_linear_scale_postprocess(void);
KtStatus kss_matrix_postprocess(void);
KtStatus kss_render_depth_postprocess(void);
KtStatus kss_render_lights_postprocess(void);
KtStatus kss_tone_postprocess(void);
KtStatus kss_tone_contrast_scale_postpro(void);
KtStatus kss_tone_linear_ceiling_postpro(void);
KtStatus kss_tone_diagnostic_postprocess(void);
KtStatus kss_none_postprocess(void);

#endif  // KI_SHPOST_HPP
