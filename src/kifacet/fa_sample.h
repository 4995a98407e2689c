/*
 * fa_sample.h - the sampled convergence test of a parameter-space quad: the surface
 * at a small grid of sample parameters against what the quad's facets would show
 * (bilinear position, corner normals, corner derivative directions), the sample grid
 * as points, and the mean derivative lengths over a face for the coving's scales.
 */
#ifndef KI_FA_SAMPLE_H
#define KI_FA_SAMPLE_H

#include "fa_output.h"
#include "kisurf.h"
#include "kixform.h"

struct KtUsableFacetRefinement;

namespace fa {
/* Criteria bits a sampled test reads. */
constexpr KtNat32 kTestFlatness = 0x1, kTestSurfDev = 0x8, kTestNormDev = 0x10;
/* Surface class flags it reads. */
constexpr KtNat32 kClassUvScales = 0x4, kClassDerivTest = 0x100, kClassOwnNormals = 0x2000000,
                  kClassDerivAfterNormal = 0x4000000;
/* The largest sample grid: 8 x 8. */
constexpr KtNat32 kMaxSampleCount = 8;
}  // namespace fa

/* The squared screen offset of two projected points. */
typedef KtDouble (*FaOffsetFunc)(void *view, const KtFloat a[4], const KtFloat b[4]);
/* A normal recomputed where the evaluation gives none. */
typedef KtStatus (*FaRecalcNormalFunc)(void *surface_data, const KtDouble uv[2], KtDouble normal[3]);

/* What the sampled tests read of a face's surface data. */
struct FaSampleFace {
  KtSurfaceObject *surface; /* evaluation and class flags (its flag word) */
  KtDouble window[4];       /* u0, u1, v0, v1 of the face */
  KtTransform transform;    /* or null */
  const KtUsableFacetRefinement *refinement;
  KtNat32 samples; /* 0 to 8 */
  const KtDouble *sample_table;
  KtNat32 facet_flags; /* kFdDerivs: corner derivatives are kept current */
  KtBoolean reversed;
  void *view;
  FaProjectFunc project;
  FaOffsetFunc offset;
  void *surface_data;
  FaRecalcNormalFunc recalc_normal, recalc_deriv_normal;
};

/* A quad corner as the tests read it. */
struct FaSampleCorner {
  KtDouble u, v;
  KtDouble position[3];
  KtDouble normal[3];
  KtDouble pu[3], pv[3];
};

/* 1 when the quad has converged for the tests (criteria bits), 0 when it must be split. */
KtBoolean KsRandomSurfaceConvergence(const FaSampleFace *face, FaSampleCorner *corners[4], KtNat32 tests);
/* 1 when a and b deviate by at least the tolerance (a usable normal deviation). */
KtBoolean check_angle(const KtDouble a[3], const KtDouble b[3], KtBoolean unit, KtDouble tolerance);
/* The surface at the quad's sample grid (u outer, v inner) into room for n * n points. */
KtInt32 KsCalcSamplePoints(const FaSampleFace *face, FaSampleCorner *corners[4], KtDouble (*points)[3]);
KtStatus KsCalcSamplePointsUVScales(const FaSampleFace *face, KtDouble *u_scale, KtDouble *v_scale);
/* The sampling view of a face's surface data. */
void ks_fa_sample_face(struct KtSurfaceData *data, FaSampleFace *face);

#endif /* KI_FA_SAMPLE_H */
