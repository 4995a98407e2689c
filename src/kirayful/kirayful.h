/*
 * kirayful.h - the full ray tracer (module 137): the anti-aliased ray-traced image.
 *
 * Its process traces one eye ray through every pixel corner of the view's window and
 * refines the four edges of each pixel where the colours (and, on request, the
 * alphas) at the ends of an edge differ by more than a contrast threshold: the edge
 * is halved, down to four levels, and the halves integrated. A pixel's colour
 * combines its four edge integrals with weights that follow where the unresolved
 * detail lies. Corner rays and edge integrals are shared by the pixels that meet
 * them. The process runs in the ray-trace core's multi-threaded frame (kiraycor.h),
 * one window of the image per worker; on request the pixel colours and a mark for
 * refined pixels also go into the current screen buffer.
 */
#ifndef KI_KIRAYFUL_H
#define KI_KIRAYFUL_H

#include "ki_types.h"

#define KI_MODULE_RAY_TRACE_FULL 137u

/* ---- the process ----------------------------------------------------------------------- */
#define KI_PROCESS_RT_FULL 0x890001u /* "Raytrace Full" */
#define KI_RTF_PROCESS_NUMBER 1      /* the process's number in its progress ids */
#define KI_RTF_PROCESS_INDEX 3       /* what the frame hands to the shading core: full shading */

/* ---- controls --------------------------------------------------------------------------- */
#define KI_CONTROL_RTF_ALPHA_CONTRAST 0x890001u /* KtBoolean, FALSE: alpha differences count */
#define KI_CONTROL_RTF_THRESHOLD 0x890002u      /* KtFloat, 0.125: contrast per unit of edge length */
#define KI_CONTROL_RTF_FIRST_CHECK 0x890003u    /* KtNat32, 0: rows before the first interrupt check */
#define KI_CONTROL_RTF_CHECK_EVERY 0x890004u    /* KtNat32, 0: a check every n + 1 rows */
#define KI_CONTROL_RTF_PROPAGATE 0x890005u      /* KtBitfield, 0: what goes into the screen buffer */

/* Bits of control 0x890005. */
#define KI_RTF_PROPAGATE_COLOUR 0x1u  /* the pixel colours into the colour plane */
#define KI_RTF_PROPAGATE_MARK 0x8u    /* 0xA0 into the counter plane of refined pixels, else 0 */
#define KI_RTF_REFINED_MARK 0xA0u

/* ---- progress events: (137 << 16) | (1 << 8) | event ------------------------------------ */
#define KI_PROGRESS_RTF_START 0x890103u
#define KI_PROGRESS_RTF_VALUE 0x890105u /* KtDouble, percent */
#define KI_PROGRESS_RTF_END 0x890109u

/* ---- diagnostics of module 137 --------------------------------------------------------------- */
#define KI_DIAG_RTF_NO_MULTITHREAD 826u /* 2: the multithread module is not initialised */
#define KI_DIAG_RTF_PROPAGATION 729u    /* the colours could not go into the screen buffer; the status */

KI_BEGIN_DECLS

KI_API KtStatus KiEntryRayTraceFull(KtNat32 query, _data *answer);

KI_END_DECLS

#endif /* KI_KIRAYFUL_H */
