/*
 * sn_phases.h - the phases that wrap a session view's main render: final gather
 * (the irradiance cache of a final-gather controller around the render), tone
 * mapping (the tone list and its automatic set-up before the render) and
 * post-processing (the render drawn into a screen buffer of the execution, then
 * the post-process list run over it). Not part of the call interface.
 */
#ifndef KI_SN_PHASES_H
#define KI_SN_PHASES_H

#include "ki_shading_util.h"
#include "views/sn_execute.h"

struct _KtScreenBuffer;

/* The phase handlers of FINAL_GATHER, TONE_MAPPING and POSTPROCESS. */
KtStatus sn_execute_phase_final_gather(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step);
KtStatus sn_execute_phase_tone_mapping(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step);
KtStatus sn_execute_phase_postprocess(KtSnExecution *execution, KtSnPhase *phase, KtNat32 step);

/* The final-gather object the controller of the phase (null: the final-gather phase)
 * names in its "interface data"; null without a controller or when it cannot be read. */
void *sn_execute_get_final_gather_plugin_light(KtSnExecution *execution, KtSnPhase *phase);
/* The irradiance cache's progress call-back while a cache builds (data: the
 * execution): every interval-th call shows the cache over the final-gather buffer. */
KtStatus sn_execute_final_gather_progress_render(KtFloat x, KtFloat y, const KtFloat *irradiance, KtInt32 flag,
                                                 void *data);
/* Runs the post-process list (null: the module's own) over the buffer, or over a
 * copy of it with copy set. */
KtStatus sn_execute_post_process(KtSnExecution *execution, _KtScreenBuffer *buffer, KtShaderReference list,
                                 KtBoolean copy);
/* A buffer of the view's render size with colour, alpha, depth and counter planes. */
KtStatus sn_execute_create_screen_buffer(KtSnExecution *execution, _KtScreenBuffer **out);
/* Uninstalls the buffer when it is the current one, then destroys it; null gives 0. */
KtStatus sn_execute_destroy_screen_buffer(_KtScreenBuffer *buffer);
/* Appends a reference to the shader (with a name: to the shader that argument of it
 * holds, nothing for none). A shader given without a name belongs to the list: when
 * no reference can be made the list goes with its shaders, and the shader too. */
KtStatus sn_execute_add_shader_to_list(KtShaderReference *list, _KtShader *shader, const char *name);

/* What the phases keep from one render to the next, freed with the execution: the
 * tone list (its shaders too when a tone mode made them), the post-process list and
 * buffer, the final-gather buffer and the show-cache reference. */
KtStatus sn_execute_phases_terminate(KtSnExecution *execution);

/* The irradiance-cache module's call-backs as the framework bound them (null when the
 * module is not there): 0 image begin, 1 image end, 2 reset, 3 initialise the cache,
 * 4 initialise the show cache, 5 has a cache. */
KtFunc ks_sn_exefw_cache_call(KtNat32 which);

#endif /* KI_SN_PHASES_H */
