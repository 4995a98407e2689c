/*
 * kishpost.h - the post-process module (68): its entry, controls, processes and
 * call-backs, and the post-process list that its processes run over the current
 * screen buffer.
 *
 * The list is a ring of shader references (kishader.h: a node holds the next node
 * and a shader; the handle is the last node, whose next is the first). The module
 * keeps only the handle: the caller owns the list and its shaders and keeps them
 * alive while the list is set. Every shader of a list must be a post-process shader
 * (class 0x440001).
 */
#ifndef KI_KISHPOST_H
#define KI_KISHPOST_H

#include "ki_types.h"

#define KI_MODULE_POSTPROCESS 68u

/* ---- controls ------------------------------------------------------------------------ */
#define KI_CONTROL_POSTPROCESS_FLARE_CONSTANT 0x440001u   /* KtFloat, 1000.0 */
#define KI_CONTROL_POSTPROCESS_RENDER_PROCESS 0x440002u   /* KtEnum, 0x440000 */
#define KI_CONTROL_POSTPROCESS_PROCESS 0x440003u          /* KtEnum, 0x440000 */
#define KI_CONTROL_POSTPROCESS_FIELD_VIEW_1 0x440004u     /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_VIEW_2 0x440005u     /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1 0x440006u   /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2 0x440007u   /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_ORDER 0x440008u      /* KtEnum, 0x440002 */
#define KI_CONTROL_POSTPROCESS_FIELD_FILTER 0x440009u     /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_BATCH_MODE 0x44000Au       /* KtBoolean, true */
#define KI_CONTROL_POSTPROCESS_LIGHT_MASK 0x44000Bu       /* KtBitfield, 1 */
#define KI_CONTROL_POSTPROCESS_FIELD_MODE 0x44000Cu       /* KtEnum, 0x440003 */

/* Field modes (control 0x44000C): full-height fields through the field views as
 * given, half-height fields, or full-height fields the scan-line renderer splits. */
#define KI_FIELD_MODE_FULL 0x440003u
#define KI_FIELD_MODE_HALF 0x440005u
#define KI_FIELD_MODE_SPLIT 0x440006u

/* ---- processes (KiExecute) ------------------------------------------------------------ */
#define KI_PROCESS_POSTPROCESS_NONE 0x440000u
#define KI_PROCESS_POSTPROCESS_PREVIEW 0x440001u
#define KI_PROCESS_POSTPROCESS_FULL 0x440002u
#define KI_PROCESS_POSTPROCESS_LIGHTS 0x440003u
#define KI_PROCESS_POSTPROCESS_RENDER 0x440004u
#define KI_PROCESS_POSTPROCESS_FIELD 0x440005u
#define KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING 0x440006u

/* Process indexes of progress codes ((68 << 16) | (index << 8) | event). */
#define KI_POSTPROCESS_INDEX_SHADER 8u
#define KI_POSTPROCESS_EVENT_BEGIN 0x03u
#define KI_POSTPROCESS_EVENT_END 0x09u
#define KI_POSTPROCESS_EVENT_PERCENT 0x04u
#define KI_POSTPROCESS_EVENT_SHADER_BEGIN 0x02u
#define KI_POSTPROCESS_EVENT_SHADER_END 0x08u

/* ---- call-backs ----------------------------------------------------------------------- */
#define KI_CB_POSTPROCESS_LIST_SET 0x440001u
#define KI_CB_POSTPROCESS_LIST_GET 0x440002u

/* ---- diagnostics (module 68 unless noted) ---------------------------------------------- */
#define KI_DIAG_POSTPROCESS_LIGHTS_NO_BUFFER 732u  /* render lights: no current screen buffer */
#define KI_DIAG_POSTPROCESS_LIGHTS_NO_LIST 734u    /* render lights: no light list */
#define KI_DIAG_POSTPROCESS_LIGHTS_SIZE 735u       /* render lights: buffer and view differ in size */
#define KI_DIAG_POSTPROCESS_NO_BUFFER 736u     /* no current screen buffer */
#define KI_DIAG_POSTPROCESS_NO_LIST 737u       /* no post-process list */
#define KI_DIAG_POSTPROCESS_NO_MEMORY 738u     /* filter kernel or rows */
#define KI_DIAG_POSTPROCESS_BAD_CLASS 774u     /* the shader's name */
#define KI_DIAG_POSTPROCESS_ENQUIRE 775u       /* a shader that cannot be enquired */
#define KI_DIAG_POSTPROCESS_LIST_SHADER 992u   /* "KI_NULL_SHADER" or the shader's name */
#define KI_DIAG_POSTPROCESS_RUN_BEGIN 755u     /* notes of module 69, status 0x08000000 */
#define KI_DIAG_POSTPROCESS_RUN_END 756u
#define KI_DIAG_POSTPROCESS_SHADER 773u
#define KI_DIAG_POSTPROCESS_RUN_FAILED 809u
#define KI_DIAG_POSTPROCESS_NO_CURVE 1019u      /* "tone linear ceiling" without a segment array */
#define KI_DIAG_POSTPROCESS_NO_INTERVALS 1020u  /* "tone linear ceiling" with "interval count" 0 */
#define KI_DIAG_POSTPROCESS_WORLD_RANGE 1444u   /* world range not above the display range (warning) */
#define KI_DIAG_POSTPROCESS_STENCIL_READ 684u   /* feature following: a stencil value cannot be read */
#define KI_DIAG_POSTPROCESS_STENCIL_WRITE 685u  /* ... or written */
#define KI_DIAG_POSTPROCESS_SUB_IMAGE 687u      /* propagation: the buffer's sub-image cannot be read */
#define KI_DIAG_POSTPROCESS_PLANES 695u         /* the buffers lack a colour or counter plane */
#define KI_DIAG_POSTPROCESS_BUFFER_READ 753u    /* a buffer's size or contents cannot be read */

KI_BEGIN_DECLS

KI_API KtStatus KiEntryPostprocess(KtNat32 query, _data *answer);

/* Checks every node first (a node without a shader, a shader that cannot be enquired
 * or one of another class leaves the previous list and answers 0x20000012); null
 * empties the list. */
KI_API KtStatus KiPostprocessListSet(void *list);
KI_API void *KiPostprocessListGet(void);

KI_END_DECLS

#endif /* KI_KISHPOST_H */
