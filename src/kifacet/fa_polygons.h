/*
 * fa_polygons.h - the polygons of a face's tessellation: the generators that pass
 * the surface vertices of one polygon to the output builder (in normal or
 * reflected order, with or without the boundary records that edge sharing reads)
 * and the driver that picks them for a face.
 */
#ifndef KI_FA_POLYGONS_H
#define KI_FA_POLYGONS_H

#include "fa_surface.h"

namespace fa {
/* Polygon flags of the retaining generators. */
constexpr KtNat32 kPolyOnBoundary = 0x20, kPolyOneBoundaryVertex = 0x40, kPolyBoundaryTriangle = 0x100,
                  kPolyMoreThanThree = 0x200;
constexpr KtNat32 kIndexBufferStart = 50;
}  // namespace fa

typedef void (*KtPolygonGenerator)(KtInt32 count, KtSurfaceVertex **vertices, FaContext *context);

void generate_normal_polygon(KtInt32 count, KtSurfaceVertex **vertices, FaContext *context);
void generate_reflected_polygon(KtInt32 count, KtSurfaceVertex **vertices, FaContext *context);
void generate_normal_polygon_ret(KtInt32 count, KtSurfaceVertex **vertices, FaContext *context);
void generate_reflected_polygon_ret(KtInt32 count, KtSurfaceVertex **vertices, FaContext *context);
void tesselate_trimmed_quad(KtInt32 count, KtSurfaceVertex **vertices, KtBoolean as_is);

/* Fills the tessellation block for a face and answers its generator. */
KtPolygonGenerator ks_fa_tesselate_begin(KtSurfaceData *data);
/* Tessellates one record: a trimmed face's cells tiled and coved, an untrimmed tree
 * leaf by leaf. Answers the tiling's own failure (the generators report through the
 * failure flags); KsSurfaceDataTesselate does the same and answers 0. */
KtStatus ks_fa_tesselate(KtSurfaceData *data);
KtStatus KsSurfaceDataTesselate(KtSurfaceData *data);

KtStatus KsInitialiseTesselate(void);
KtStatus KsTerminateTesselate(void);
KtStatus KsThreadInitialiseTesselate(FaContext *copy);
KtStatus KsThreadTerminateTesselate(FaContext *copy);

#endif /* KI_FA_POLYGONS_H */
