/*
 * fa_silhouette.h - refinement of a quad tree where the surface turns from facing
 * the viewer to facing away: the split decision, the silhouette point between two
 * surface vertices, leaf edges and trimming loops split there, and the triangulation
 * of leaves so that the silhouette runs along facet edges.
 *
 * Surface vertices are the surface data's; this part reaches them through the
 * procedures below (visibility classes 1 and 2 face either way, 3 is on the
 * silhouette, 0 not known yet).
 */
#ifndef KI_FA_SILHOUETTE_H
#define KI_FA_SILHOUETTE_H

#include "fa_cove.h"

namespace fa {
constexpr KtNat16 kVisibilityMask = 0x3, kOnSilhouette = 0x3;
constexpr KtNat8 kKeepLeaf = 16;
/* Evaluations of the silhouette search at most. */
constexpr int kSilhouetteSearches = 10;
}  // namespace fa

/* What this part needs of the surface data and its vertices. */
struct FaSilhouetteProcs {
  void *surface_data;
  void *(*allocate)(void *surface_data, const KtDouble uv[2]);
  KtStatus (*evaluate)(void *vertex, void *surface_data);
  void (*destroy)(void *vertex);
  /* The vertex's class, computed (and kept in its flags) when not known. */
  KtNat32 (*visibility)(void *surface_data, void *vertex);
  /* The class of the vertex's position and normal, and the view's value there. */
  KtNat32 (*component)(void *surface_data, void *vertex, KtDouble *value);
  /* A new vertex at the parameter midpoint, evaluated. */
  void *(*midpoint)(void *a, void *b);
  /* The vertex data of a trimmed tree's new segment at a + t (b - a), a chord vertex
   * when linear is asked for. */
  void *(*cut)(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear);
  KtDouble *(*uv)(void *vertex);
  KtDouble *(*position)(void *vertex);
  KtNat16 *(*flags)(void *vertex);
};

/* The silhouette work area of the faceter context. */
struct FaSilhouetteWork {
  FaSilhouetteProcs procs;
  KsQuadSplitFunc split;
  KtSegment *first, *last;
  KtNat32 shape;
  KsFacetOutputFunc output;
};

KtStatus KsSilhouetteSetProcs(const FaSilhouetteProcs *procs);

KtNat8 KsSurfVertexSilhoQuadConverged(KsQuad *quad);
KtNat8 KsSegVertexSilhoQuadConverged(KsQuad *quad);
void *KsSurfVertexInterpAtSilhouette(void *p, void *q);
KtSegment *KsSegVertexInterpAtSilhouette(KtSegment *p, KtSegment *q);
KtStatus KsSurfVertexSplitSilhoQuadEdges(KsQuad *leaf);
/* Inserts silhouette points into the surface's trimming loops; null. */
KtSegmentLoop *KsSplitSegmentLoopsAtSilhouettes(struct KtSurfaceData *data);
KtInt32 KsSurfaceVertexIsAtSilhouette(void *vertex);
/* Extra subdivision of the surface's (untrimmed) tree where it turns from the eye. */
KtNat32 KsRefineSurfaceAtSilhouettes(struct KtSurfaceData *data);
KtNat32 KsTesselateSilhouetteQuadRoot(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output);
KtNat32 KsTesselateSurfVertexSilhoQuad(KsQuad *leaf);
KtStatus KsTesselateSegVertexSilhoQuad(KsQuad *quad, KtSegmentTriangleFunc triangle, KtSegmentMarkFunc mark);

#endif /* KI_FA_SILHOUETTE_H */
