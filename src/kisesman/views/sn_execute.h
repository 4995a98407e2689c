/*
 * sn_execute.h - the execution record of a session view: the seven phases a render
 * runs through (radiosity, photon map, caustics, final gather, tone mapping, main
 * render, post-processing), their steps, weighted progress and clean-up. Not part
 * of the call interface.
 */
#ifndef KI_SN_EXECUTE_H
#define KI_SN_EXECUTE_H

#include "views/sn_render_method.h"

struct KtSessionViewData;
struct KtSnExecution;
struct KtSnPhase;

using KtSnPhaseHandler = KtStatus (*)(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step);

/* Steps of a phase. */
enum : KtNat32 {
  kSnStepSetUp = 0,
  kSnStepExecute = 1,
  kSnStepStart = 2,
  kSnStepPreRender = 3,
  kSnStepPostRender = 4,
  kSnStepFinish = 5,
  kSnStepCleanUp = 6,
  kSnStepIdle = 7
};
/* Phase flags. */
constexpr KtBitfield kSnPhaseSkipped = 0x1u, kSnPhaseExecute = 0x2u, kSnPhaseStart = 0x4u, kSnPhaseHooks = 0x8u,
                     kSnPhaseSetUp = 0x100u, kSnPhaseStarted = 0x200u, kSnPhasePreRendered = 0x400u,
                     kSnPhaseInterrupted = 0x800u;
/* A step the handler does not handle: success that leaves no mark. */
constexpr KtStatus kSnStepNotHandled = 0x8000000u;

enum : KtNat32 {
  kSnPhaseRadiosity,
  kSnPhasePhotonMap,
  kSnPhaseCaustics,
  kSnPhaseFinalGather,
  kSnPhaseToneMapping,
  kSnPhaseMainRender,
  kSnPhasePostprocess,
  kSnPhaseCount
};

struct KtSnPhase {
  KtSnPhaseHandler handler;
  _KtShader *controller_shader;  // the controller's interface shader, or null
  _KtEntity *controller;
  KtNat32 controller_time;
  KtRenderMethod method;         // the style the controller asks for
  KtNat32 progress_id;
  KtNat32 message;
  KtNat32 index;
  KtNat32 capability;            // the capability that marks the phase's controller
  const char *name;
  KtBitfield flags;
};

struct KtSnExecution {
  KtSnPhase phases[kSnPhaseCount];
  KtNat32 phase_count;
  KtSessionViewData *view;
  KtSnPhase *current_phase;       // null when idle
  KtNat32 current_step;           // kSnStepIdle when idle
  void *final_gather_object;
  void *show_cache;
  void *final_gather_buffer;
  KtInt32 progress_render_counter;
  KtInt32 progress_render_interval;
  KtInt32 saved_light_control;
  KtBoolean light_control_changed;
  KtInt32 tone_mode;
  void *tone_list;
  KtInt32 tone_update_kind;
  void *postprocess_list;
  void *postprocess_buffer;
};

KtStatus ks_sn_execute_initialise(KtSnExecution *execution, KtSessionViewData *view);
/* The view's lfrt data: none in this system; stores null, answers 0. */
KtStatus ks_sn_lfrt_view_data_initialise(void **out);
KtStatus ks_sn_execute_terminate(KtSnExecution *execution);
KtStatus ks_sn_execute_reset(KtSnExecution *execution);
/* Purges the final-gather cache with purge flag 0x40000; with 0x10000000 it only asks
 * (0 a cache is held, 2 none). */
KtStatus ks_sn_execute_purge(KtSnExecution *execution, KtNat32 flags);
/* Runs a render's phases; null means the current execution. */
KtStatus ks_sn_execute(KtSnExecution *execution);
/* Switches a step (0 to 3) of a later phase on or off while a phase runs. */
KtStatus ks_sn_execute_enable(KtSnExecution *execution, KtNat32 index, KtNat32 step, KtBoolean on);
/* The execution being run, or null. */
KtSnExecution *ks_sn_execute_current(void);
/* One step of a phase; mark is 0, a done bit, or a done bit with 0x80000000 (cleared
 * after the step). */
KtStatus sn_execute_phase(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step, KtNat32 mark);

/* Weights: index 0 to 6 a phase's, 0xFFFFFFFF the whole execution's. */
KtDouble ks_sn_phase_weight_get(KtNat32 index);
void ks_sn_phase_weight_set(KtNat32 index, KtDouble weight);
KtDouble ks_sn_phase_weights_sum(void);

/* The framework part: the built-in post-process shaders of capabilities 251, 252 and
 * 253 (from the first post-process prototype with each) made at its start and
 * destroyed at its end; the irradiance-cache module's call-backs bound at its update. */
KtStatus ks_sn_exefw_initialise(void);
KtStatus ks_sn_exefw_update(void);
KtStatus ks_sn_exefw_purge(void);
KtStatus ks_sn_exefw_terminate(void);
/* The built-in post-process shader of a capability, or null. */
_KtShader *ks_sn_exefw_postprocess_shader(KtNat32 capability);

/* The main render of the MAIN_RENDER phase (sn_session_view_execute.cpp). */
KtStatus sn_execute_main_render(KtSnExecution *execution);

#endif /* KI_SN_EXECUTE_H */
