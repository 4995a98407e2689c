/*
 * fa_tessellate.h - the facets of the leaves of a quad tree. A leaf side may carry
 * the midpoint of a finer neighbour, or more vertices of a neighbour finer still; the
 * patterns take them in, so that the facets of neighbouring leaves meet without cracks.
 */
#ifndef KI_FA_TESSELLATE_H
#define KI_FA_TESSELLATE_H

#include "fa_cove.h"

namespace fa {
/* Shape modes: below kShapeTriangles one polygon a leaf; above kShapeQuads as triangles. */
constexpr KtNat32 kShapeTriangles = 3, kShapeQuads = 4;
}  // namespace fa

/* The tile-and-cove of one cell (classification, procedures and shape from the
 * context) that the better tile-and-cove hands its tiled cells and then its root to. */
typedef KtNat32 (*KsTileCellFunc)(KsQuad *quad);
/* Whether a trimming point's vertex data was interpolated into its curve. */
typedef KtBoolean (*KsInterpolatedFunc)(const void *vertex_data);

/* The tile-and-cove work record of the faceter context. */
struct FaTileWork {
  KtSegmentLoop *all;
  KtSegmentLoop *closed;
  KtSegmentLoop *open;
  KtSegment *first, *last;
  KtDouble u_sum, v_sum;
  KtNat32 count;
  KsTileCellFunc tile_cell;       /* set by the trimmed surface's tile-and-cove */
  KsInterpolatedFunc interpolated; /* null: no point counts as interpolated */
};

/* Emits the leaf's facets (client vertices, counter-clockwise) and makes it the
 * current quad; 0. */
KtStatus KsTesselateRestrictedLeafQuad(KsQuad *leaf, KtNat32 shape, KsFacetOutputFunc output);
/* Every leaf of the tree, children in slot order, depth first; then no current quad. */
KtStatus KsTesselateQuad(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output);

/* Tiles the inside cells far from the trimming curves with the leaf patterns and
 * coves the rest of the root's region in one piece; the result of freeing the loops. */
KtStatus KsTileAndCoveBetter(KsQuad *root);

#endif /* KI_FA_TESSELLATE_H */
