/*
 * kirayshw.h - ray-traced shadows (module 138): the ray-trace core's shadow queries
 * published as call-backs, and the shadow bias, the distance by which a shadow ray's
 * start moves along the ray so that it does not find the surface it leaves.
 */
#ifndef KI_KIRAYSHW_H
#define KI_KIRAYSHW_H

#include "ki_types.h"

#define KI_MODULE_RAY_TRACE_SHADOWS 138u

/* Control: the shadow bias, KtFloat, 0.001. */
#define KI_CONTROL_RS_BIAS 0x8A0001u

/* Call-backs (get only). */
#define KI_CB_RS_SHADOW 0x8A0001u      /* KiRayTraceShadow */
#define KI_CB_RS_SHADOW_NEXT 0x8A0002u /* KiRayTraceShadowNext */

struct _KtPolygon;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryRayTraceShadows(KtNat32 query, _data *answer);

/* 1 when something blocks origin + t direction between the start (moved on by the
 * bias) and the end distance, else 0. The caller word is the polygon left out. */
KI_API KtFloat KiRayTraceShadow(const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble end,
                                struct _KtPolygon *caller);
/* The next occluder along the ray of the last shadow query, from the start on (no bias). */
KI_API KtFloat KiRayTraceShadowNext(const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble end,
                                    struct _KtPolygon *caller);

KI_END_DECLS

#endif /* KI_KIRAYSHW_H */
