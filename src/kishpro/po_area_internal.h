// Inside the pro shader library: the records of the area lights' adaptive sampling,
// shared by the sampling, the render data and their tests.
#ifndef KI_PO_AREA_INTERNAL_H
#define KI_PO_AREA_INTERNAL_H

#include <cstddef>
#include <unordered_map>

#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kishpro_area.h"
#include "po_internal.h"

namespace po::area {

// Free lists of the area-light utilities, in the order of their handles.
constexpr KtNat32 kVertexList = 0x4C0002u, kElementList = 0x4C0003u, kPrimNodeList = 0x4C0004u,
                  kTreeNodeList = 0x4C0005u;

// Tree-node flags.
constexpr KtNat32 kTypeMask = 0xFu, kChildMask = 0x3u, kShapeMask = 0xCu;
constexpr KtNat32 kShapeQuad = 0x0u, kShapeUp = 0x4u, kShapeDown = 0x8u;
constexpr KtNat32 kNoChildren = 0x10u, kRoot = 0x20u, kLeaf = 0x40u, kInactive = 0x80u;
constexpr KtNat32 kDepthShift = 8, kDepthMask = 0xF00u, kWorstShift = 12, kWorstMask = 0x3000u;
constexpr KtNat32 kMaxDepth = 15;
// Primitive-node flags.
constexpr KtNat32 kPrimVertexColours = 0x400u;

// Results of evaluating a sample's visibility.
constexpr int kFullyVisible = 1, kPartlyVisible = 2, kNothing = 4;

constexpr KtFloat kFacing = 0.00017453292f;  // cosine of 89.99 degrees

struct PrimNode {
  KtPrim *prim;
  KtContents *contents;
  KtNat32 flags;
  PrimNode *next;
};

// A vertex sample: the light sample at one corner of the elements and what it needs
// to be evaluated. Shared by every element that has the corner.
struct VertexSample {
  KtLightSample sample;
  KtPrim *prim;
  KtVert *vert;
  const KtFloat *world;
  const KtFloat *normal;
  KtFloat emission_cosine;
  KtNat32 evaluated;      // receiver stamp of the direction and distance
  KtNat32 visible;        // receiver stamp of the visibility (0: stale)
  bool interpolated;      // made by subdivision: its vertex is destroyed with it
  VertexSample *link;     // the render data's list, in order of making
};

struct Element {
  KtFloat centre[3];
  KtFloat area;
  KtFloat extent;
  KtFloat relative_distance;
  KtFloat plane[4];
  KtFloat emission_cosine;
  KtFloat error;
  PrimNode *prim_node;
  KtPolygon *polygon;     // set only with colour filtering
  KtColour filter;
  KtNat32 count;          // 3 or 4 corners
  VertexSample *ring[4];  // in polygon order
};

struct Node {
  KtNat32 flags;
  Node *children[4];
  Node *parent;
  KtLightSample centre;   // its sample_data is the element
  Node *root;             // the tree's root (itself for a root)
};

inline Element *element_of(const Node *n) { return static_cast<Element *>(n->centre.sample_data); }
inline KtNat32 depth_of(const Node *n) { return (n->flags & kDepthMask) >> kDepthShift; }
inline bool is_leaf(const Node *n) { return (n->flags & kLeaf) != 0; }

// Kinds of neighbour answers.
constexpr int kNeighbourSplit = 1, kNeighbourLeaf = 2, kNeighbourCoarser = 4;

// Midpoints made inside one tree, by the tree and the two ends of the edge.
struct EdgeKey {
  const void *root;
  const void *a, *b;
  bool operator==(const EdgeKey &o) const { return root == o.root && a == o.a && b == o.b; }
};
struct EdgeHash {
  std::size_t operator()(const EdgeKey &k) const {
    const auto h = [](const void *p) { return std::hash<const void *>{}(p); };
    return h(k.root) ^ (h(k.a) * 0x9E3779B97F4A7C15ull) ^ (h(k.b) * 0xC2B2AE3D27D4EB4Full);
  }
};
using MidpointMap = std::unordered_map<EdgeKey, VertexSample *, EdgeHash>;

}  // namespace po::area

struct _KtAreaRenderData {
  KtFloat min_lod, max_lod;
  KtFloat error_bound;
  KtFloat colour_temperature;
  KtFloat intensity;
  KtFloat noise_factor;
  KtFloat *noise;                  // &noise_factor when jitter is on
  KtFloat initial_threshold;       // lambda(min lod)
  KtFloat refinement_limit;        // lambda(max lod)
  KtFloat total_flux;
  KtFloat total_area;
  KtInt32 intensity_units;
  KtNat32 gonio_mode;
  KtPrim *primitive;
  KtPrim *copied;
  KtPrim *last_receiver;
  KtBoolean last_receiver_descends;
  KtBoolean colour_filtering;
  KtBoolean refinement;
  KtNat32 filter_flags;
  _pref *expanded;
  KtColour colour;
  KtColour exitance;
  KtAreaTypeData *type_data;
  po::area::Node *worst_root;
  po::area::Node **roots;
  KtNat32 root_count;
  po::area::PrimNode *prim_nodes;          // tail of the circular list
  po::area::VertexSample *vertices;        // first of the list of vertex samples
  po::area::VertexSample *vertices_tail;
  po::area::VertexSample *last_own;        // the last sample of a vertex of the primitive itself
  std::unordered_map<KtVert *, po::area::VertexSample *> *vertex_index;  // prerender only
  po::area::MidpointMap *midpoints;
  KtNat32 stamp;                           // the current receiver
  KtBoolean counted;                       // holds one count of the expand-mode change
  KtBoolean inside_prerender;
  // The receiver being lit.
  KtPoint P;
  KtVector N;
  KtBoolean has_normal;
  struct _KtGenericLight *light;
  struct _KtLightContext *context;
};

namespace po::area {

// lambda(x) = 10^x (1.475 x + 0.125).
KtFloat lambda(KtFloat lod);
// The utilities of the calling thread's context (null before the module starts).
Utilities<4> *utilities();

// ---- the sampling trees (the render data calls these) ----
// A vertex sample of a vertex of `prim`, appended to the render data's list.
VertexSample *po_avs_from_KtVert(KtAreaRenderData *rd, KtPrim *prim, KtVert *vert);
// A root over the given corners (3 or 4), its element filled from the polygon; null
// when the element is too small or memory runs out (*status says which).
Node *make_root(KtAreaRenderData *rd, PrimNode *pn, KtPolygon *poly, VertexSample **corners, KtNat32 n,
                const KtFloat plane[4], KtFloat area, KtStatus *status);
KtStatus destroy_tree(Node *node);
KtStatus po_avs_destroy(VertexSample *v);
bool po_poly_is_near_rectangular(KtPrim *prim);

// Per receiver.
void eval_vertex(KtAreaRenderData *rd, VertexSample *v);
void eval_centre(KtAreaRenderData *rd, Node *node);
int vertex_visibility(KtAreaRenderData *rd, VertexSample *v);
int centre_visibility(KtAreaRenderData *rd, Node *node);
KtStatus po_area_init_sampling(KtAreaRenderData *rd, Node *node, KtFloat threshold);
KtStatus po_area_refine_qtree(KtAreaRenderData *rd, Node *node, bool use_visibility, bool *split);
void po_all_up_from_leaves(Node *node, KtColour *colour, KtFloat *visibility, KtFloat *error, KtNat32 *worst);
bool po_area_good_enough(KtAreaRenderData *rd, bool keep_worst);
Node *po_area_worst_leaf(KtAreaRenderData *rd);
void po_area_defunct_qtree(KtAreaRenderData *rd, Node *leaf);
KtLightSample *po_area_visible_samples(KtAreaRenderData *rd);
Node *po_area_first_leaf(Node *node);
Node *po_area_next_leaf(Node *leaf);
// The node across edge `direction` (0 north, 1 east, 2 south, 3 west) and its kind.
Node *po_locate_neighbour(Node *node, int direction, int *kind);
// Emission modes of an area goniometric light's render data.
constexpr KtNat32 kGonioShaped = 1, kGonioPlain = 2, kGonioDark = 3;
// The weight of an area goniometric light's sample whose emission cosine (the cosine
// between the polygon's normal and the direction away from it) is given.
KtFloat gonio_weight(const KtAreaRenderData *rd, const KtLightSample *sample, KtFloat emission_cosine);

// A property of a primitive or of one of its polygons (or poly-lines), null when it
// has none.
template <typename T> T *property(KtPrim *prim, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, code, &v) != 0) return nullptr;
  return static_cast<T *>(v.value.ptr);
}
template <typename T> T *polygon_property(KtPrim *prim, KtPolygon *poly, KtNat32 code) {
  _data v = ki::data_none();
  if (KiPolygonGetProperty(prim, poly, code, &v) != 0) return nullptr;
  return static_cast<T *>(v.value.ptr);
}

// The light samples' luminance.
KtFloat luminance(const KtColour &c);

}  // namespace po::area

namespace po {
// The weight of one sample of an area goniometric light: with a shaping distribution
// its intensity toward the sample's receiver times the normalisation, otherwise the
// cosine emitter's cos / pi. `shading` is not used.
KtFloat ks_po_gonio_scale(const KtAreaRenderData *rd, const void *shading, const KtLightSample *sample,
                          const KtFloat normal[3]);
}  // namespace po

#endif
