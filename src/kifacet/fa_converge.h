/*
 * fa_converge.h - the convergence tests the quad tree asks of every quad: whether
 * the quad is a good enough facet, must be divided, or only needs extra vertices
 * on some of its edges. The answer is a convergence code: bits 0x1..0x8 name the
 * edges (0: corners 0-1, 1: corners 1-2, 2: corners 3-2, 3: corners 0-3) and 0x10
 * marks a final decision about the quad.
 */
#ifndef KI_FA_CONVERGE_H
#define KI_FA_CONVERGE_H

#include "fa_surface.h"

namespace fa {
/* Convergence codes. */
constexpr KtNat8 kConverged = 0, kConvergedLeaf = 0x10, kConvergeSplitU = 0x15, kConvergeSplitV = 0x1a,
                 kConvergeFourWay = 0x1f, kConvergeFinal = 0x10, kConvergeEdges = 0xF;
/* A deviation that cannot be measured (a point at or behind the eye's plane). */
constexpr KtDouble kUnmeasured = 1e20;
/* Edges and sides shorter than this count as collapsed in the aspect test. */
constexpr KtDouble kShortSide = 1e-4;
/* The aspect limit of a trimmed quad under the quality tiling. */
constexpr KtDouble kQualityAspect = 0.75;
/* Surface flag bits the tests read beyond those of kisurf.h. */
constexpr KtNat32 kSfHasBound = 0x10000000u, kSfFailed = 0x80000000u;
}  // namespace fa

/* The first words of a trimmed quad's data: its trimming segments (loop pieces),
 * and a byte that is 1 where they are to be merged with the quad's vertices. */
struct KtTrimQuadData {
  KtSegmentLoop *segments;
  KtNat8 merge;
};

/* The deviation of the surface from the chord between two corners, into the
 * scratch slot `index` where the projected middle is kept. */
typedef KtDouble (*KtDeviationFunc)(KtSurfaceData *data, const KtSurfaceVertex *a, const KtSurfaceVertex *b,
                                    KtInt32 index);

/* 1 when the face's faceting has stopped or now stops: a failure already marked,
 * memory running out (0x80000100) or the interrupt call-back answering (0x80000080),
 * asked when the previous count ANDed with the mask is 0. */
KtBoolean ks_fa_surface_stopped(KtSurfaceDataRoot *root);

/* Makes the record the one the tests read and resets the edge bits. */
void ks_fa_convergence_begin(KtSurfaceData *data);

KtNat8 check_convergence(KsQuad *quad, KtSurfaceData *data, KtSurfaceVertex *corners[4]);
KtNat8 converged_surface(KsQuad *quad, KsQuad *parent);
KtNat8 converged_trimmed_surface(KsQuad *quad, KsQuad *parent);

/* 1 when a diagonal forced a four-way division (code 0x1f). */
KtInt32 check_deviation(KtSurfaceData *data, KtSurfaceVertex *corners[4], KtBoolean silhouette_diagonals,
                        KtDouble limit, KtDouble fallback, KtDeviationFunc deviation, KtInt32 *count, KtNat8 *code);
KtDouble get_chord_deviation(KtSurfaceData *data, const KtSurfaceVertex *a, const KtSurfaceVertex *b, KtInt32 index);
KtDouble get_surface_deviation(KtSurfaceData *data, const KtSurfaceVertex *a, const KtSurfaceVertex *b,
                               KtInt32 index);
/* The squared screen offset of the surface point at uv from the projected chord
 * point; the projected surface point goes to *surface_point. */
KtDouble calculate_projected_deviation(KtSurfaceData *data, const KtDouble uv[2], const KtHPoint *chord,
                                       KtHPoint *surface_point);
/* vectors[k] holds the two vectors compared along edge k. */
void check_angles(const KtDouble *const vectors[4][2], KtBoolean unit, KtDouble limit, KtInt32 *count, KtNat8 *code);
KtNat8 check_aspect_ratio(KtSurfaceVertex *const corners[4], KtNat8 code, KtDouble limit);
KtInt32 quad_is_at_silhouette(KtFacetView *view, KtSurfaceVertex *const corners[4]);
/* After a trimmed surface is divided: merges the quad's vertices with its trimming
 * segments' vertices. Visitor form for KsApplyToQuad. */
KtNat32 merge_trimcurve_vertices(KsQuad *quad);
void *merge_vertices(void *quad_vertex, KtNat32 side);

#endif /* KI_FA_CONVERGE_H */
