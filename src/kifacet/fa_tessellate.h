/*
 * fa_tessellate.h - the facets of the leaves of a quad tree. A leaf side may carry
 * the midpoint of a finer neighbour; the patterns take those midpoints in, so that
 * the facets of neighbouring leaves meet without cracks.
 */
#ifndef KI_FA_TESSELLATE_H
#define KI_FA_TESSELLATE_H

#include "fa_cove.h"

namespace fa {
/* Shape modes: below kShapeTriangles one polygon a leaf; above kShapeQuads as triangles. */
constexpr KtNat32 kShapeTriangles = 3, kShapeQuads = 4;
}  // namespace fa

/* Emits the leaf's facets (client vertices, counter-clockwise) and makes it the
 * current quad; 0. */
KtStatus KsTesselateRestrictedLeafQuad(KsQuad *leaf, KtNat32 shape, KsFacetOutputFunc output);
/* Every leaf of the tree, children in slot order, depth first; then no current quad. */
KtStatus KsTesselateQuad(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output);

#endif /* KI_FA_TESSELLATE_H */
