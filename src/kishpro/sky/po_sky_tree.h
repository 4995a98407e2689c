// Inside the pro shader library: the adaptive sampling of the sky hemisphere. The
// hemisphere is covered by four root spherical triangles (horizon to zenith), each
// split into four by the midpoints of its edges as far as a point needs; the active
// nodes of the tree are the current cut, whose centre samples are the light samples
// of the point. Shared by the sky render data, the sky light and the tests.
#ifndef KI_PO_SKY_TREE_H
#define KI_PO_SKY_TREE_H

#include "ki_light.h"
#include "po_internal.h"

namespace po {

/* Node flag bits. */
constexpr KtNat32 kNodeTypeMask = 0x7u;     // 4 upright, plus the position among the siblings
constexpr KtNat32 kNodeUpright = 0x4u;
constexpr KtNat32 kNodeRoot = 0x8u;
constexpr KtNat32 kNodeLeaf = 0x10u;
constexpr KtNat32 kNodeLevelShift = 5, kNodeLevelMask = 0xFu << kNodeLevelShift;
constexpr KtNat32 kNodeActive = 0x200u;
constexpr KtNat32 kNodeWorstShift = 10, kNodeWorstMask = 0x3u << kNodeWorstShift;

/* Edge directions (the neighbour across the edge lies there, in the root's frame). */
constexpr KtInt32 kRight = 0, kLeft = 1, kAbove = 2, kBelow = 3;
/* Neighbour codes. */
constexpr KtNat32 kNeighbourInside = 1, kNeighbourActive = 2, kNeighbourCoarser = 4, kNeighbourCrossed = 8;
/* Edge states of a split. */
constexpr KtInt32 kEdgeNew = 0, kEdgeUnevaluated = 1, kEdgeEvaluated = 2, kEdgeInitial = 4;
/* Visibility states of a sample. */
constexpr KtInt32 kSeen = 1, kPartly = 2, kHidden = 4;

/* The cosine below which a sample is not looked at (the sine of half a degree). */
constexpr KtFloat kSkyCosineThreshold = 0.008726535f;
/* Splatting weights of a node's centre and of each corner. */
constexpr KtFloat kSplatCentre = 0.41304347f, kSplatCorner = 0.19565217f;

inline KtNat32 node_level(const SkyNode *n) { return (n->flags & kNodeLevelMask) >> kNodeLevelShift; }
inline bool node_active(const SkyNode *n) { return n->flags & kNodeActive; }
inline bool node_leaf(const SkyNode *n) { return n->flags & kNodeLeaf; }
inline bool node_root(const SkyNode *n) { return n->flags & kNodeRoot; }
inline KtNat32 node_worst(const SkyNode *n) { return (n->flags & kNodeWorstMask) >> kNodeWorstShift; }
inline KtLightSample *node_centre(const SkyNode *n) { return static_cast<KtLightSample *>(n->centre); }
inline KtLightSample *node_corner(const SkyNode *n, int i) { return static_cast<KtLightSample *>(n->vertices[i]); }
inline SkySampleData *sample_data(const KtLightSample *s) { return static_cast<SkySampleData *>(s->sample_data); }
/* A node's error: the value of its centre sample's data. */
inline KtFloat node_error(const SkyNode *n) { return sample_data(node_centre(n))->value; }

/* One edge of a node: its direction, the node across it and the neighbour code. */
struct NeighbourInfo {
  KtInt32 direction[3];
  SkyNode *node[3];
  KtNat32 code[3];
};

KtLightSample *po_sky_light_sample(KtSkyRenderData *rd, SkyUtilities *u, SkyNode *owner, const KtVector &d);
SkyNode *po_sky_qtree_from_verts(KtSkyRenderData *rd, SkyUtilities *u, SkyNode *parent, KtLightSample *a,
                                 KtLightSample *b, KtLightSample *c);
SkyNode *po_sky_neighbour(SkyNode *node, KtInt32 direction, KtNat32 *code);
void po_sky_neighbour_info(SkyNode *node, NeighbourInfo *info);
KtStatus po_sky_refine_qtree(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *node, NeighbourInfo *info,
                             const KtNat32 *limit, KtBoolean *split);
KtStatus po_sky_newly_split(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *node, const KtInt32 states[3],
                            KtFloat *noise, const KtNat32 *limit);
KtStatus po_sky_init_sampling(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *node, KtNat32 level);
void po_sky_eval_sample(const KtVector *normal, KtLightSample *s);
void po_sky_eval_root_samples(KtSkyRenderData *rd, KtLightContext *lc);
KtInt32 po_sky_sample_visibility(KtSkyRenderData *rd, KtLightContext *lc, KtLightSample *s, bool vertex,
                                 KtFloat *noise, KtStatus *collected);
KtStatus po_context_shadow(KtLightContext *lc, KtLightSample *s, KtBoolean *visible);
KtInt32 po_sky_samples_splat(KtLightSample *s);
KtInt32 po_sky_visibility(KtSkyRenderData *rd, KtLightContext *lc, KtFloat *noise, KtStatus *collected);
void po_skytree_up_from_leaves(SkyNode *node, KtColour *colour, KtFloat *visibility, KtFloat *error);
bool po_sky_good_enough(KtSkyRenderData *rd, int form);
void po_sky_defunct_qtree(KtSkyRenderData *rd, SkyNode *node);
SkyNode *po_sky_worst_leaf(KtSkyRenderData *rd);
KtLightSample *po_sky_visible_samples(KtSkyRenderData *rd);
KtStatus po_sky_qtree_destroy(SkyUtilities *u, SkyNode *node);

/* The vertex samples, the roots and the set-up pass of the prerender; the power. */
KtStatus po_sky_build(KtSkyRenderData *rd, KtGenericLight *light);
/* Frees the vertex ring and the trees of the render data. */
KtStatus po_sky_free_tree(KtSkyRenderData *rd, SkyUtilities *u);

/* The "sky" light's frame of north and up, its on-set hooks and version adaptors (the
 * record is the light's generic light record). */
KtStatus normalise_and_perpendicular(KtVector *north, KtVector *up);
KtStatus ki_on_set_lighting_components(void *record);
KtStatus ki_on_set_north_up(void *record);
KtStatus ki_adaptor_function_sky_light_60r(void *record);
KtStatus ki_adaptor_function_sky_light_76r(void *record);

/* How many shadow rays the calling thread's sky sampling traced (for measurements). */
KtNat32 &sky_shadow_rays();

}  // namespace po


#endif
