/*
 * sn_radio.h - radiosity execution on session views: the radiosity data of sessions
 * and views, the six steps of the RADIOSITY phase that drive the radiosity module
 * (meshing, primary shooting, three convergence phases, completion) with their
 * intermediate pictures, the removal and replacement of direct light for hybrid
 * rendering, and the temporary files, streams and archive elements that keep the
 * solutions of sessions that are not current. Not part of the call interface.
 */
#ifndef KI_SN_RADIO_H
#define KI_SN_RADIO_H

#include "kigeom.h"
#include "sn_session_record.h"

struct KtSessionViewData;
struct KtSnExecution;
struct KtSnPhase;

/* Bits of a session's radiosity data (int_flags). */
constexpr KtNat32 kSnRadShadowsOverridden = 0x2u, kSnRadInterrupted = 0x4u, kSnRadChanged = 0x8u,
                  kSnRadRefinementInForce = 0x10u, kSnRadFromRefinement = 0x20u, kSnRadAdaptiveOn = 0x40u,
                  kSnRadAmbient = 0x100u, kSnRadAreaDirectRemoved = 0x200u, kSnRadDirectRemoved = 0x400u,
                  kSnRadToneDone = 0x800u, kSnRadHybridInterrupted = 0x1000u, kSnRadHybridBits = 0x1600u,
                  kSnRadFresh = 0x1000000u, kSnRadPreview = 0x2000000u;
/* Tone modes of a session's radiosity data. */
constexpr KtNat32 kSnRadiosityToneLinear = 0x10000u, kSnRadiosityTonePiecewise = 0x20000u,
                  kSnRadiosityToneBits = 0xF0000u;
/* Bits of a view's radiosity data (run_flags). */
constexpr KtNat32 kSnRadShow = 0x1u, kSnRadStoppedToShow = 0x2u, kSnRadTimeUp = 0x4u;
/* The view's internal flag that keeps other interrupt checks quiet while a primary is
 * shot for a picture. */
constexpr KtNat32 kSnViewRadiosityBusy = 0x100u;

/* Records. */
KtStatus ks_sn_radiosity_data_reset(KtRadiosityData *data, KtBoolean query);
KtStatus ks_sn_radiosity_view_data_initialise(KtRadiosityViewData *view_data, KtSessionViewData *view);
KtStatus ks_sn_radiosity_view_data_terminate(KtRadiosityViewData *view_data);
KtStatus sn_radiosity_view_set_radiosity_data(KtRadiosityViewData *view_data, KtRadiosityData *data);
/* Makes a data the one whose solution the radiosity module holds (null: none). */
KtStatus sn_radiosity_data_set(KtRadiosityData *data);
KtStatus sn_radiosity_data_reset_solution(KtRadiosityData *data);
/* The data whose solution the radiosity module holds, or null. */
KtRadiosityData *ks_sn_radiosity_current_data(void);
/* Counts resets and restores of the module's solution. */
KtNat32 ks_sn_radiosity_solution_count(void);
/* Whether the radiosity module's call-backs are bound (the module is there). */
bool ks_sn_radiosity_module_bound(void);
/* The meshes of the solution the radiosity module holds, or null when it holds none. */
_pref *ks_sn_radiosity_solution(void);

/* The steps of the RADIOSITY phase. */
KtStatus ks_sn_radiosity_view_initialise(KtRadiosityViewData *view_data, _KtEntity *control, _KtEntity *ref);
KtStatus ks_sn_radiosity_view_execute(KtRadiosityViewData *view_data);
KtStatus ks_sn_radiosity_view_start(void);
KtStatus ks_sn_radiosity_view_pre_render(KtRadiosityViewData *view_data);
KtStatus ks_sn_radiosity_view_post_render(KtRadiosityViewData *view_data);
KtStatus ks_sn_radiosity_view_finish(void);
/* The solution's phase as the radiosity module's controls tell it. */
KtInt32 sn_radiosity_get_phase(KtRadiosityViewData *view_data);
/* The interrupt check while the radiosity module works: 0, 64 or 0x20000022. */
KtStatus ks_sn_radio_interrupt(KtRadiosityViewData *view_data);
/* Takes direct light out of the solution or puts it back (actions 0 to 4). */
KtStatus sn_radiosity_hybrid_action(KtRadiosityViewData *view_data, KtNat32 action);
KtStatus sn_radiosity_execute_push_solution(void);
KtStatus sn_radiosity_execute_pop_solution(void);
/* The radio flags from a radiosity control's "enabled" and "continue after
 * interrupt" (null: not enabled). */
KtStatus ks_sn_session_view_update_radiosity_flags(KtSessionViewData *view, _KtEntity *control);
/* The RADIOSITY phase's handler of the execution framework. */
KtStatus ks_sn_execute_phase_radiosity(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step);

/* Progress weights of the radiosity phases 0 to 5 and their messages. */
KtDouble ks_sn_radios_weight_get(KtNat32 index);
void ks_sn_radios_weight_set(KtNat32 index, KtDouble value);
KtDouble ks_sn_radios_weights_sum(KtNat32 first);
KtNat32 ks_sn_radios_msgID_from_proc_id(KtNat32 process_index);

/* Solutions in temporary files (null stream) and in binary object streams. */
KtStatus ks_sn_radiosity_save(KtRadiosityData *data, void *stream);
KtStatus ks_sn_radiosity_restore(KtRadiosityData *data, void *stream);
/* The scan-line method that stands in for cached re-rendering in the picture, and the
 * faceter refinement the pictures of a solution are faceted with. */
struct KtRenderMethod;
KtRenderMethod *ks_sn_radiosity_render_method(void);
void *ks_sn_radiosity_facet_refinement(void);

/* Declares "RadiosityState", the radiosity data inside a session's archive element. */
KtStatus ks_sn_radio_declare_ksa_interpreters(void);

/* The part. */
KtStatus ks_sn_radio_initialise(void);
KtStatus ks_sn_radio_update(void);
KtStatus ks_sn_radio_purge(void);
KtStatus ks_sn_radio_terminate(void);

/* Shared inside the part (sn_radio*.cpp). */
namespace snradio {
struct Calls {
  _pref *(*get_solution)(void);
  KtBoolean (*has_solution)(void);
  KtStatus (*save)(void);
  KtStatus (*restore)(void);
};
Calls &calls();
KtDouble now();
/* A control's value (none when it cannot be read). */
KtStatus get_control(KtNat32 key, _data *value);
/* The file a data's solution is written to or read from for a stream: null for the
 * module itself (the current data's). */
KtStatus stream_file(KtRadiosityData *data, bool writing, FILE **file);
}  // namespace snradio

#endif /* KI_SN_RADIO_H */
