/*
 * ki_texture_cache.h - purging the shading module's (5) texture cache.
 */
#ifndef KI_TEXTURE_CACHE_H
#define KI_TEXTURE_CACHE_H

#include "ki_types.h"

#define KI_CB_SHADING_TEXTURE_CACHE_PURGE 0x50021u

#ifdef __cplusplus
extern "C" {
#endif

/* Purges the cached textures' derived data now; 0. */
KI_API KtStatus KsTextureCachePurge(void);
/* While the ray tracer runs (its can-purge hook answers 0) the purge is left to it,
 * at its next restart with the workers stopped; otherwise it is done now. 0. */
KI_API KtStatus KiTextureCachePurge(void);

#ifdef __cplusplus
}
#endif

#endif /* KI_TEXTURE_CACHE_H */
