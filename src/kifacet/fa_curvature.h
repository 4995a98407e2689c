/*
 * fa_curvature.h - the surface's curvature at a facet vertex from its first and
 * second derivatives, estimated from the neighbourhood where the first fundamental
 * form is singular (poles, collapsed sides).
 */
#ifndef KI_FA_CURVATURE_H
#define KI_FA_CURVATURE_H

#include "kisurf.h"

namespace fa {
/* Selection bits, in the order of the output slots. */
constexpr KtNat32 kCurvGaussian = 0x1, kCurvMean = 0x2, kCurvAbsolute = 0x4, kCurvMinimum = 0x8,
                  kCurvMaximum = 0x10;
constexpr KtNat32 kCurvAll = 0x1F;
/* The magnitude of a curvature that could only be given its sign. */
constexpr KtFloat kCurvMarker = 1e20f;
}  // namespace fa

/* The surface a face is faceted on and its parameter range u0, u1, v0, v1. */
struct FaSurfaceRecord {
  KtSurfaceObject *surface;
  KtDouble range[4];
};

/* Gaussian, mean, absolute, minimum and maximum curvature; a slot whose selection
 * bit is clear may be null. */
struct FaCurvatureOut {
  KtFloat *slot[5];
};

/* 0 when the values are exact or estimated from the neighbourhood; 0x40000022 when
 * only signed markers (0 or +-1e20) could be given. */
KtStatus KsFacetCalculateCurvature(const FaSurfaceRecord *surface, const KtDouble uv[2], const KtDouble normal[3],
                                   const KtDouble pu[3], const KtDouble pv[3], const KtDouble puu[3],
                                   const KtDouble puv[3], const KtDouble pvv[3], KtNat32 selection,
                                   const FaCurvatureOut &out);

#endif /* KI_FA_CURVATURE_H */
