// Adaptive sampling of the area lights: every emitting polygon is the root of a tree
// of elements (quadrilaterals split four ways through their edge midpoints, triangles
// into three corner triangles and a centre one). For each receiver the cut starts at
// the roots and is refined where the estimate of an element (from its corners and
// its centre) varies most; the leaves of the cut are the light's samples.
//
// The trees persist for the render: nodes, interpolated vertices and their samples
// are made once and reused by later receivers; only the values they hold change.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_antialias.h"
#include "ki_geom_entities.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "po_area_internal.h"
#include "area/po_area_sky.h"

namespace po::area {
namespace {

constexpr KtStatus kNoMemory = 0x20000006u;
constexpr KtFloat kTiny = 1e-6f;
constexpr KtFloat kMinArea = 5e-6f;
constexpr KtFloat kInvPi = 0.31830987f;
// A goniometric weight at or below this sends nothing.
constexpr KtFloat kLeastGonioWeight = 1e-6f;
constexpr KtFloat kGrazing = 0.087155744f;  // cos 85 degrees
// For either shape the corner weights and the centre weight add up to 1 (3 x 0.19565217 +
// 0.41304347, 4 x 0.16666667 + 0.33333334), apart from float rounding. An element seen by all its
// points therefore gets visibility 1, and changing one weight means changing the other.
constexpr KtFloat kTriangleVertex = 0.19565217f, kTriangleCentre = 0.41304347f;
constexpr KtFloat kQuadVertex = 0.16666667f, kQuadCentre = 0.33333334f;

enum Direction { kNorth = 0, kEast = 1, kSouth = 2, kWest = 3 };

using ApproximateFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *, KtBoolean *);
using ShadowFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *);
using FallOffFunc = KtDouble (*)(KtInt32, void *, KtDouble, KtDouble);

// The direction of edge i (corner i to corner i + 1) of each shape.
constexpr int kQuadEdges[4] = {kSouth, kEast, kNorth, kWest};
constexpr int kUpEdges[3] = {kSouth, kEast, kWest};
constexpr int kDownEdges[3] = {kEast, kNorth, kWest};

// Entry i of the returned table is the direction across edge i, so a ring's corner order and these
// tables must agree; po_area_refine_qtree builds the rings of new children to keep that true.
const int *edge_directions(KtNat32 shape) {
  return shape == kShapeQuad ? kQuadEdges : shape == kShapeUp ? kUpEdges : kDownEdges;
}

// The sibling across a direction inside the parent, by node type; -1 leaves the parent.
constexpr int kSiblings[12][4] = {
    /* N   E   S   W */
    {-1, -1, 1, 3},  {0, -1, -1, 2}, {3, 1, -1, -1}, {-1, 0, 2, -1}, {-1, -1, 3, -1}, {-1, -1, -1, 3},
    {-1, 3, -1, -1}, {-1, 1, 2, 0},  {-1, 3, -1, -1}, {-1, -1, -1, 3}, {3, -1, -1, -1}, {0, 1, -1, 2},
};

// The child of the neighbouring node that touches the same part of the shared edge as
// child `child` of a node of `shape`, across `direction`.
int mirror(KtNat32 shape, int direction, int child) {
  if (shape == kShapeQuad) {
    // The quarters lie 0 north-east, 1 south-east, 2 south-west and 3 north-west. Crossing a north
    // or south edge swaps 0 with 1 and 2 with 3; crossing an east or west edge swaps 0 with 3 and
    // 1 with 2.
    static constexpr int kNS[4] = {1, 0, 3, 2}, kEW[4] = {3, 2, 1, 0};
    return (direction == kNorth || direction == kSouth) ? kNS[child] : kEW[child];
  }
  const bool up = shape == kShapeUp;
  // Upward south meets downward north, upward east downward west, upward west downward east.
  switch (direction) {
    case kSouth: return child == 2 ? 0 : 1;                       // upward: 2 -> 0, 1 -> 1
    case kNorth: return child == 0 ? 2 : 1;                       // downward: 0 -> 2, 1 -> 1
    case kEast: return up ? (child == 1 ? 2 : 0) : (child == 2 ? 2 : 0);  // up 1->2, 0->0; down 2->2, 1->0
    default: return up ? (child == 2 ? 2 : 1) : (child == 2 ? 1 : 0);     // up 2->2, 0->1; down 2->1, 0->0
  }
}

inline KtNat32 shape_of(const Node *n) { return n->flags & kShapeMask; }
inline int child_index(const Node *n) { return static_cast<int>(n->flags & kChildMask); }
// The type is the shape bits together with the child index, and it serves directly as the row of
// kSiblings.
inline KtNat32 type_of(const Node *n) { return n->flags & kTypeMask; }

inline void add(KtColour &a, const KtColour &b) {
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
}
inline KtColour times(const KtColour &c, KtFloat k) { return {c.r * k, c.g * k, c.b * k}; }
inline KtColour times(const KtColour &c, const KtColour &k) { return {c.r * k.r, c.g * k.g, c.b * k.b}; }

// Gives null both when the context or the list is absent and when the list yields nothing. Callers
// clear the block themselves before using it.
void *allocate(KtNat32 which) {
  Utilities<4> *u = utilities();
  if (!u || !u->lists[which]) return nullptr;
  return KiFreeListAllocate(u->lists[which]);
}
// A null item is ignored, so a caller that made only one of two items can release both.
void release(KtNat32 which, void *item) {
  Utilities<4> *u = utilities();
  if (item && u && u->lists[which]) KiFreeListDeallocate(u->lists[which], item);
}

// Returns a pointer to the property's value, not a copy. VertexSample keeps such pointers and
// reads through them for each receiver, so the vertex has to outlive its sample.
const KtFloat *vertex_property(KtPrim *prim, KtVert *vert, KtNat32 code) {
  _data v = ki::data_none();
  if (KiVertexGetProperty(prim, vert, code, &v) != 0) return nullptr;
  return static_cast<const KtFloat *>(v.value.ptr);
}

// Centre (mean of the corners) and extent (longest distance between two corners).
bool centre_and_extent(Element *e) {
  KtDouble sum[3] = {0, 0, 0};
  for (KtNat32 i = 0; i < e->count; ++i)
    for (int k = 0; k < 3; ++k) sum[k] += e->ring[i]->world[k];
  const KtDouble w = e->count > 3 ? 0.25 : 1.0 / 3.0;
  for (int k = 0; k < 3; ++k) e->centre[k] = static_cast<KtFloat>(sum[k] * w);
  // Squared distances are compared and a single root is taken at the end. Diagonals count too: a
  // unit square has extent 1.414, not 1.
  KtDouble longest = 0;
  for (KtNat32 i = 0; i < e->count; ++i)
    for (KtNat32 j = i + 1; j < e->count; ++j) {
      KtDouble d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const KtDouble d = KtDouble(e->ring[i]->world[k]) - e->ring[j]->world[k];
        d2 += d * d;
      }
      longest = std::max(longest, d2);
    }
  e->extent = static_cast<KtFloat>(std::sqrt(longest));
  // A collapsed element is refused here, which also keeps the division by extent in
  // po_area_newly_split away from zero.
  return e->extent > kTiny;
}

// Colour filtering: the emitter's surface colour over the element.
KtStatus po_ams_colour_filtering(KtAreaRenderData *rd, Element *e, PrimNode *pn, KtPolygon *poly) {
  e->prim_node = pn;
  e->polygon = poly;
  // White is the neutral filter; it stays in place when filtering is off (poly is null) or when no
  // material can be found.
  e->filter = {1, 1, 1};
  if (!poly || !pn) return 0;
  KtColour mean{0, 0, 0};
  if (pn->flags & kPrimVertexColours) {
    for (KtNat32 i = 0; i < e->count; ++i) {
      if (const KtFloat *c = vertex_property(pn->prim, e->ring[i]->vert, KI_VERT_PROPERTY_COLOUR))
        add(mean, KtColour{c[0], c[1], c[2]});
    }
    mean = times(mean, e->count > 3 ? 0.25f : 1.0f / 3.0f);
    e->filter = mean;
    // Without bit 0 the averaged vertex colours are the whole filter. A primitive without vertex
    // colours does not come this way and goes on to its material.
    if (!(rd->filter_flags & 1)) return 0;
  }
  _data m = ki::data_none();
  if (KiPrimitiveGetProperty(pn->prim, KI_PRIM_PROPERTY_MATERIAL, &m) != 0 || !m.value.ptr) return 0;
  auto *material = *static_cast<KtMaterial **>(m.value.ptr);
  if (!material) return 0;
  void *corners[4];
  for (KtNat32 i = 0; i < e->count; ++i) corners[i] = e->ring[i]->vert;
  const KtVector normal{e->plane[0], e->plane[1], e->plane[2]};
  KtColour colour{1, 1, 1};
  const KtStatus s = KiShadingEvalPatchColour(material, pn->prim, e->count, corners, &normal, &colour);
  // With both low bits set and vertex colours present the two are multiplied: a mean of 0.5 and a
  // material colour of 0.4 give 0.2. In the remaining cases the material colour replaces the mean.
  e->filter = ((rd->filter_flags & 3) == 3 && (pn->flags & kPrimVertexColours)) ? times(mean, colour) : colour;
  return s;
}

// A node with its centre sample and element, corners given; null when the element is
// too small (status 0) or memory runs out.
Node *po_qtree_from_verts(KtAreaRenderData *rd, VertexSample **corners, KtNat32 n, const KtFloat plane[4], KtFloat area,
               PrimNode *pn, KtPolygon *poly, KtStatus *status) {
  auto *node = static_cast<Node *>(allocate(3));
  auto *e = static_cast<Element *>(allocate(1));
  if (!node || !e) {
    release(3, node);
    release(1, e);
    *status |= kNoMemory;
    return nullptr;
  }
  std::memset(node, 0, sizeof *node);
  std::memset(e, 0, sizeof *e);
  // The centre sample starts as a ring of one and points back to its element. The node owns that
  // element: destroy_tree releases it through sample_data.
  node->centre.next = &node->centre;
  node->centre.sample_data = e;
  e->count = n;
  for (KtNat32 i = 0; i < n; ++i) e->ring[i] = corners[i];
  std::memcpy(e->plane, plane, sizeof e->plane);
  // The area arrives in unscaled world units and is scaled once, here. Corner positions and extent
  // stay unscaled, so area and extent squared need not be in the same units.
  KiUnitsSquareScale(&area);
  e->area = area;
  // Status is left alone on this path, so the caller can tell an element that is too small from a
  // lack of memory. The negated comparison also refuses an area that is not a number.
  if (!(area > kTiny) || !centre_and_extent(e)) {
    release(1, e);
    release(3, node);
    return nullptr;
  }
  *status |= po_ams_colour_filtering(rd, e, pn, rd->colour_filtering ? poly : nullptr);
  return node;
}

// Adds the cross products of the two triangles on either side of the diagonal c0-c2 and halves the
// length of the sum. For a unit square each product has length 1, the sum 2 and the area 1.
KtFloat vector_area(VertexSample **c, KtNat32 n) {
  auto sub = [](const KtFloat *a, const KtFloat *b) { return KtVector{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](KtVector a, KtVector b) {
    return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  };
  KtVector s = cross(sub(c[1]->world, c[0]->world), sub(c[2]->world, c[0]->world));
  if (n == 4) {
    const KtVector t = cross(sub(c[3]->world, c[2]->world), sub(c[0]->world, c[2]->world));
    s = {s.x + t.x, s.y + t.y, s.z + t.z};
  }
  return 0.5f * std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
}

// A child of `parent` over the corners, of the given type; null when too small.
Node *child_from(KtAreaRenderData *rd, Node *parent, VertexSample **corners, KtNat32 n, KtNat32 type,
                 KtStatus *status) {
  // The child takes over the parent's plane, primitive and polygon, but its area is measured from
  // its own corners. That area is still unscaled, so po_qtree_from_verts does not apply the unit
  // scale twice.
  const Element *pe = element_of(parent);
  Node *child = po_qtree_from_verts(rd, corners, n, pe->plane, vector_area(corners, n), pe->prim_node, pe->polygon, status);
  if (!child) return nullptr;
  child->parent = parent;
  child->root = parent->root;
  child->flags = kLeaf | kNoChildren | type | ((depth_of(parent) + 1) << kDepthShift);
  return child;
}

// The midpoint vertex of an edge inside one tree, made once and shared.
VertexSample *po_interpolate_vertex_props(KtAreaRenderData *rd, Node *root, VertexSample **from, KtNat32 n, KtStatus *status) {
  EdgeKey key{root, nullptr, nullptr};
  // Two elements on either side of an edge walk it in opposite directions, so the ends are sorted
  // to give A-B and B-A one key. The root in the key keeps separate trees from sharing midpoints.
  // The centre of a quadrilateral (n = 4) belongs to one element and is not looked up.
  if (n == 2) {
    key.a = std::min<const void *>(from[0], from[1]);
    key.b = std::max<const void *>(from[0], from[1]);
    if (auto it = rd->midpoints->find(key); it != rd->midpoints->end()) return it->second;
  }
  KtPrim *prim = from[0]->prim;
  KtVert *vert = KiVertexCreate(prim);
  if (!vert) {
    *status |= kNoMemory;
    return nullptr;
  }
  KtVert *verts[4];
  KtFloat weights[4];
  for (KtNat32 i = 0; i < n; ++i) {
    verts[i] = from[i]->vert;
    weights[i] = 1.0f / static_cast<KtFloat>(n);
  }
  const KtStatus s = KiVertexInterpolate(prim, prim, n, verts, weights, vert);
  VertexSample *v = (s & KI_STATUS_FAIL) ? nullptr : po_avs_from_KtVert(rd, prim, vert);
  if (!v) {
    // No sample has taken the new vertex over at this point, so it must be destroyed here or it
    // would leak.
    KiVertexDestroy(prim, vert);
    *status |= (s & KI_STATUS_FAIL) ? s : kNoMemory;
    return nullptr;
  }
  // Marks the vertex as made by the sampler; po_avs_destroy destroys only such vertices and leaves
  // those of the scene's primitives alone.
  v->interpolated = true;
  if (n == 2) {
    try {
      rd->midpoints->emplace(key, v);
    } catch (...) {
      *status |= kNoMemory;  // the vertex stays in the list and is released with it
      return nullptr;
    }
  }
  return v;
}

// ---- evaluation for the receiver ----

struct Geometry {
  const KtFloat *point;
  const KtFloat *normal;
};

void eval_sample(KtAreaRenderData *rd, KtLightSample *s, const KtFloat *point, const KtFloat *normal,
                 KtFloat *emission_cosine) {
  // L runs from the receiver to the light point, so the receiver's cosine uses it as it is while
  // the emitter's cosine needs it negated. A missing emitter normal gives an emission cosine of 0,
  // a receiver without a normal a cosine of 1.
  KtVector L{point[0] - rd->P.x, point[1] - rd->P.y, point[2] - rd->P.z};
  const KtFloat d2 = L.x * L.x + L.y * L.y + L.z * L.z, d = std::sqrt(d2);
  if (d > kTiny) {
    const KtFloat inv = 1.0f / d;
    L = {L.x * inv, L.y * inv, L.z * inv};
    s->direction = L;
    s->distance = d;
    s->distance2 = d2;
    s->inverse_distance = inv;
    s->cosine = rd->has_normal ? L.x * rd->N.x + L.y * rd->N.y + L.z * rd->N.z : 1.0f;
    *emission_cosine = normal ? -(L.x * normal[0] + L.y * normal[1] + L.z * normal[2]) : 0.0f;
  } else {
    // The point coincides with the receiver and has no direction. Zero cosines and a very large
    // inverse distance replace a division by zero.
    s->direction = {0, 0, 0};
    s->distance = s->distance2 = 0;
    s->cosine = 0;
    s->inverse_distance = 1e20f;
    *emission_cosine = 0;
  }
}

void zero(KtLightSample *s) {
  s->colour = {0, 0, 0};
  s->transmission = 0;
}

// The emission of a sample point before shadows and fall-off; false when it sends
// nothing.
bool emission(KtAreaRenderData *rd, KtLightSample *s, KtFloat emission_cosine, KtColour *E) {
  // A light without type data is treated as a plain emitter.
  const KtNat32 kind = rd->type_data ? rd->type_data->kind : KI_AREA_TYPE_PLAIN;
  if (kind == KI_AREA_TYPE_SKY) {
    KtColour radiance;
    if (!(emission_cosine > kFacing) || !ks_po_sky_radiance(rd->type_data, s, &radiance)) return false;
    *E = times(radiance, emission_cosine);
    return true;
  }
  if (!(emission_cosine > kFacing)) return false;
  if (kind == KI_AREA_TYPE_GONIOMETRIC) {
    const KtFloat weight = gonio_weight(rd, s, emission_cosine);
    if (!(weight > kLeastGonioWeight)) return false;
    *E = times(rd->exitance, weight);
    return true;
  }
  // A plain emitter is diffuse: its radiance is the exitance over pi, foreshortened by the cosine.
  // An exitance of 1 gives 0.318 seen straight on and 0.159 at 60 degrees. The element's area is
  // applied later, in po_area_samples_splat.
  if (kind != KI_AREA_TYPE_PLAIN) return false;
  *E = times(rd->exitance, emission_cosine * kInvPi);
  return true;
}

// The light's shadow evaluators on the sample; its visibility is left in the sample.
KtStatus shadow(KtAreaRenderData *rd, KtLightSample *s) {
  KtGenericLight *light = rd->light;
  // The evaluators start from white, so what they leave in colour can be read as the tint of the
  // light that passes. The emission must therefore be held elsewhere, as po_area_sample_visibility
  // does with E.
  s->colour = {1, 1, 1};
  s->transmission = 0;
  // The evaluators see a distance 0.001 short of the light point, which keeps the emitter's own
  // surface from shadowing it. The same amount is put back below; distance2 and inverse_distance
  // are not touched.
  s->distance -= 0.001f;
  KtStatus status = 0;
  KtBoolean visible = 0, decided = 0;
  if (auto approximate = light ? reinterpret_cast<ApproximateFunc>(light->approximate_method) : nullptr)
    status |= approximate(light, rd->context, s, &visible, &decided);
  // The approximate method has the last word only when it sets decided to 1. Otherwise the exact
  // evaluator runs, and a light that has none counts as fully visible.
  if (decided != 1) {
    if (auto evaluate = light ? reinterpret_cast<ShadowFunc>(light->shadow_method) : nullptr) {
      status |= evaluate(light, rd->context, s, &visible);
    } else {
      visible = 1;
      s->transmission = 1.0f;
    }
  }
  // The visible flag overrides whatever transmission the evaluators left behind.
  if (!visible) s->transmission = 0;
  s->distance += 0.001f;
  return status;
}

// Jitters an element's shadow sample over its corners; false when the point drawn
// cannot be used (the sample then has visibility 0). A point that falls on the
// receiver is drawn again: an element longer than 1e-6 has points farther off.
bool jittered_shadow(KtAreaRenderData *rd, Node *node) {
  Element *e = element_of(node);
  KtLightSample *s = &node->centre;
  while (true) {
    KtFloat w[4], total = 0;
    // Weights whose sum is almost nothing are drawn again, because the sum is the divisor below.
    // Divided by it they are non-negative and add up to 1, so the point stays within the element's
    // corners.
    do {
      total = 0;
      for (KtNat32 i = 0; i < e->count; ++i) total += (w[i] = KiShadeRandomFloat());
    } while (!(total >= 1e-6f));
    KtFloat p[3] = {0, 0, 0};
    for (KtNat32 i = 0; i < e->count; ++i)
      for (int k = 0; k < 3; ++k) p[k] += w[i] / total * e->ring[i]->world[k];
    const KtVector L{p[0] - rd->P.x, p[1] - rd->P.y, p[2] - rd->P.z};
    const KtFloat d2 = L.x * L.x + L.y * L.y + L.z * L.z, d = std::sqrt(d2);
    const KtFloat cosine = rd->has_normal ? L.x * rd->N.x + L.y * rd->N.y + L.z * rd->N.z : 1.0f;
    // L is not normalised yet, but the sign of the dot product is enough to tell that the point
    // lies behind the receiver.
    if (!(cosine > 0)) {
      s->transmission = 0;
      s->distance = 1.0f;
      return false;
    }
    if (d < kTiny) continue;
    const KtFloat inv = 1.0f / d;
    // The centre sample now describes the drawn point, not the centre. po_area_newly_split relies
    // on this when it rebuilds the point from direction and distance.
    s->direction = {L.x * inv, L.y * inv, L.z * inv};
    s->distance = d;
    s->distance2 = d2;
    s->inverse_distance = inv;
    s->cosine = rd->has_normal ? cosine * inv : 1.0f;
    if (!(s->cosine > kFacing)) {
      s->transmission = 0;
      return false;
    }
    shadow(rd, s);
    if (s->distance >= kTiny) return true;
  }
}

int classify_and_colour(KtAreaRenderData *rd, KtLightSample *s, const KtColour &E, KtColour *out) {
  const KtFloat v = s->transmission;
  if (!(v > 0)) {
    zero(s);
    *out = {0, 0, 0};
    return kNothing;
  }
  const int result = v >= 1.0f ? kFullyVisible : kPartlyVisible;
  const KtLightContext *ctx = rd->context;
  const bool transmitted = ctx && (ctx->transparency & 1);
  // The tint has to be read before colour is overwritten with the final result further down.
  const KtColour through = s->colour;
  KtColour c = E;
  const KtGenericLight *light = rd->light;
  // Distances are converted to the light's units before the fall-off sees them. The light's own
  // method is preferred, with KiLightFallOff as the substitute when it has none.
  if (light && light->fall_off != KI_LIGHT_FALL_OFF_NONE) {
    KtFloat d = s->distance, d2 = s->distance2;
    KiUnitsLinearScale(&d);
    KiUnitsSquareScale(&d2);
    auto f = reinterpret_cast<FallOffFunc>(light->fall_off_method);
    const KtDouble k = f ? f(light->fall_off, light->fall_off_data, d, d2) : KiLightFallOff(light->fall_off, nullptr, d, d2);
    c = times(c, static_cast<KtFloat>(k));
  }
  // Only a partly visible sample is dimmed: by the tint when the context handles transparency,
  // else by the plain visibility. An emission of 2 at visibility 0.25 becomes 0.5.
  if (result == kPartlyVisible) c = transmitted ? times(c, through) : times(c, v);
  *out = c;
  s->colour = c;
  return result;
}

// Steps of a sample's visibility and emission common to corners and centres.
int po_area_sample_visibility(KtAreaRenderData *rd, KtLightSample *s, KtFloat emission_cosine, bool facing, Node *jitter,
                      KtColour *out) {
  *out = {0, 0, 0};
  KtColour E;
  // The cheap tests come first, so a sample that faces away or sends nothing costs no shadow
  // evaluation.
  if (!facing || !emission(rd, s, emission_cosine, &E)) {
    zero(s);
    return kNothing;
  }
  const KtLightContext *ctx = rd->context;
  if (!ctx || !ctx->shadows) {
    // With shadows off, visibility depends only on whether the point is in front of the receiver.
    s->transmission = s->cosine > kFacing ? 1.0f : 0.0f;
    s->colour = {1, 1, 1};
  } else if (jitter && KiShadeRandomFloat() < *rd->noise) {
    // Reached for a centre with a probability given by noise. Vertices pass a null jitter and keep
    // their fixed positions, because several elements share them.
    jittered_shadow(rd, jitter);
  } else if (!(s->cosine > kFacing)) {
    // A centre can get here while behind the receiver, since one corner in front is enough for
    // centre_visibility to call the element facing. Without a jittered point such a centre is
    // dark.
    s->transmission = 0;
    s->distance = 1.0f;
  } else {
    shadow(rd, s);
  }
  return classify_and_colour(rd, s, E, out);
}

// The element's estimate from its corners and its centre point (`point` the centre's
// own colour).
int po_area_samples_splat(const KtAreaRenderData *rd, Node *node, const KtColour &point) {
  Element *e = element_of(node);
  KtLightSample *c = &node->centre;
  KtFloat vis = 0, lum = 0, largest = 0, smallest = 1e30f, best_cosine = -1e30f;
  KtColour colour{0, 0, 0};
  // A polygon is stored only when colour filtering is on, so its presence tells whether the filter
  // applies.
  const bool filtered = e->polygon != nullptr;
  for (KtNat32 i = 0; i < e->count; ++i) {
    const KtLightSample *s = &e->ring[i]->sample;
    // A corner counts only if its visibility was worked out for this receiver; a value left from
    // an earlier one has an old stamp and is taken as dark.
    const KtFloat v = e->ring[i]->visible == rd->stamp ? s->transmission : 0.0f;
    if (v > 0) {
      const KtColour sc = filtered ? times(s->colour, e->filter) : s->colour;
      const KtFloat l = luminance(sc);
      vis += v;
      add(colour, sc);
      lum += l;
      largest = std::max(largest, l);
      smallest = std::min(smallest, l);
      best_cosine = std::max(best_cosine, s->cosine);
    } else {
      // One dark corner pulls the smallest value to 0. That gives elements on a shadow edge a
      // large error, so they are refined first.
      smallest = 0;
    }
  }
  const bool triangle = e->count == 3;
  const KtFloat vw = triangle ? kTriangleVertex : kQuadVertex, cw = triangle ? kTriangleCentre : kQuadCentre;
  if (vis > 0) {
    vis *= vw;
    colour = times(colour, vw);
    lum *= vw;
  }
  if (c->transmission > 0) {
    const KtColour pc = filtered ? times(point, e->filter) : point;
    const KtFloat l = luminance(pc);
    vis += c->transmission * cw;
    add(colour, times(pc, cw));
    lum += cw * l;
    largest = std::max(largest, l);
    smallest = std::min(smallest, l);
  } else {
    smallest = 0;
  }
  if (smallest > largest) smallest = 0;
  if (!(vis > 0)) {
    e->error = 0;
    c->colour = {0, 0, 0};
    c->transmission = 0;
    return kNothing;
  }
  // An element may straddle the receiver's horizon with its centre low or below it. The centre's
  // cosine is then replaced by a part of kGrazing that depends on the best corner, so the
  // element's lit part still has a cosine to work with.
  if (c->cosine < kGrazing && best_cosine > kGrazing)
    c->cosine = kGrazing * KiSmoothStep(0.0, best_cosine - c->cosine + kGrazing, best_cosine);
  // The error is the largest departure of a point from the weighted mean, times area. In a
  // quadrilateral with three corners and the centre at luminance 1 and one dark corner the mean is
  // 0.833, the departures are 0.167 and 0.833, and the error is 0.833 times the area.
  e->error = e->area * std::max(largest - lum, lum - smallest);
  // From here on colour is the estimate over the whole element, area included, and no longer the
  // colour of the centre point. Parents can therefore add up their children without weights.
  c->colour = times(colour, e->area);
  c->transmission = vis;
  // The float weights do not add up to exactly 1, so full visibility is tested with a tolerance,
  // about 3e-5 near 1.
  return std::fabs(vis - 1.0f) < (vis + 2.0f) * 1e-5f ? kFullyVisible : kPartlyVisible;
}

// Sums the four children into the node: colour, area-weighted visibility, the largest
// error and its child (ties keep the lower index).
void sum_children(Node *node) {
  Element *e = element_of(node);
  KtColour colour{0, 0, 0};
  // Starting below zero makes child 0 the choice even when all errors are 0, so the stored index
  // is usable in any case.
  KtFloat vis = 0, worst = -1;
  KtNat32 index = 0;
  for (KtNat32 i = 0; i < 4; ++i) {
    const Node *ch = node->children[i];
    const Element *ce = element_of(ch);
    add(colour, ch->centre.colour);
    // Visibility is a fraction and needs weighting by area, unlike colour. Four equal children
    // with visibilities 1, 1, 0 and 0 give 0.5.
    vis += ch->centre.transmission * ce->area / e->area;
    if (ce->error > worst) {
      worst = ce->error;
      index = i;
    }
  }
  node->centre.colour = colour;
  node->centre.transmission = vis;
  e->error = std::max(worst, 0.0f);
  node->flags = (node->flags & ~kWorstMask) | (index << kWorstShift);
}

// The largest error of the children again, without touching colours (retiring).
void rework_error(Node *node) {
  KtFloat worst = element_of(node->children[0])->error;
  KtNat32 index = 0;
  for (KtNat32 i = 1; i < 4; ++i)
    if (element_of(node->children[i])->error > worst) {
      worst = element_of(node->children[i])->error;
      index = i;
    }
  element_of(node)->error = worst;
  node->flags = (node->flags & ~kWorstMask) | (index << kWorstShift);
}

void pick_worst_root(KtAreaRenderData *rd) {
  Node *best = nullptr;
  // The comparison with 0 is strict, so no root is chosen when no visible one has any error left.
  // The null result is what ends the search in po_area_worst_leaf.
  KtFloat worst = 0;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    if (r->flags & kInactive) continue;
    const KtFloat err = element_of(r)->error;
    if (r->centre.transmission > kTiny && err > worst) {
      worst = err;
      best = r;
    }
  }
  rd->worst_root = best;
}

// The child of a split node whose region holds point p (the node's previous sample).
int child_holding(const Node *node, const KtFloat p[3]) {
  const Element *e = element_of(node);
  auto fraction = [&](int a, int b, int towards) {
    // How far p lies from edge (a, b) towards corner `towards`, measured across the
    // element: 0 on the edge, 1 at the corner.
    const KtFloat *A = e->ring[a]->world, *B = e->ring[b]->world, *C = e->ring[towards]->world;
    KtDouble ab[3], ac[3], ap[3];
    for (int k = 0; k < 3; ++k) {
      ab[k] = B[k] - A[k];
      ac[k] = C[k] - A[k];
      ap[k] = p[k] - A[k];
    }
    // The component perpendicular to the edge, in the element's plane.
    const KtDouble abab = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    // kc and kp locate the corner and p along the edge. Removing those parts leaves the
    // perpendicular offsets, whose ratio is the fraction wanted; a degenerate edge or corner gives
    // 0.
    const KtDouble kc = abab > 0 ? (ac[0] * ab[0] + ac[1] * ab[1] + ac[2] * ab[2]) / abab : 0;
    const KtDouble kp = abab > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / abab : 0;
    KtDouble pc[3], pp[3];
    for (int k = 0; k < 3; ++k) {
      pc[k] = ac[k] - kc * ab[k];
      pp[k] = ap[k] - kp * ab[k];
    }
    const KtDouble h = pc[0] * pc[0] + pc[1] * pc[1] + pc[2] * pc[2];
    return h > 0 ? (pp[0] * pc[0] + pp[1] * pc[1] + pp[2] * pc[2]) / h : 0.0;
  };
  if (e->count == 3) {
    // Each corner child begins halfway between an edge and the opposite corner. The three
    // fractions of a point in the triangle add up to 1, so at most one can exceed 0.5, and the
    // order of the tests does not matter. If none does, the point is in the centre child.
    if (fraction(0, 1, 2) > 0.5) return 0;
    if (fraction(1, 2, 0) > 0.5) return 2;
    if (fraction(2, 0, 1) > 0.5) return 1;
    return 3;
  }
  // Quadrilateral: north half is the side of edge c2c3, west the side of c3c0.
  const bool north = fraction(0, 1, 3) > 0.5;
  const bool west = fraction(1, 2, 0) > 0.5;
  if (north) return west ? 3 : 0;
  return west ? 2 : 1;
}

KtStatus po_area_newly_split(KtAreaRenderData *rd, Node *node, bool use_visibility) {
  Element *ne = element_of(node);
  // What the node held before: a jittered shadow edge is handed to its child.
  const KtLightSample before = node->centre;
  // All corners are finished before any centre. centre_visibility reads the cosines and
  // visibilities of the whole ring, and corners shared between children are evaluated once thanks
  // to their stamps.
  for (Node *ch : node->children) {
    Element *ce = element_of(ch);
    for (KtNat32 i = 0; i < ce->count; ++i) {
      eval_vertex(rd, ce->ring[i]);
      if (use_visibility) vertex_visibility(rd, ce->ring[i]);
    }
  }
  for (Node *ch : node->children) {
    eval_centre(rd, ch);
    Element *ce = element_of(ch);
    // Distance over extent says how large the element looks: at distance 10 an extent of 2 gives
    // 5. It is taken before centre_visibility, which may move the sample to a jittered point.
    ce->relative_distance = ch->centre.distance / ce->extent;
    if (use_visibility) centre_visibility(rd, ch);
  }
  // Without visibility only the geometry is refreshed, which is enough for po_area_init_sampling
  // to decide on further splits.
  if (!use_visibility) return 0;
  node->flags &= ~kWorstMask;
  const KtFloat previous = before.transmission;
  sum_children(node);
  const KtFloat now = node->centre.transmission;
  // The node saw a partial shadow but its children see none, or see only shadow, so refining would
  // make the shadow edge vanish. The old sample is then given to the child whose region holds its
  // point.
  if (previous > 0 && previous < 1 && (now <= 0 || now >= 1)) {
    KtFloat p[3] = {rd->P.x + before.direction.x * before.distance, rd->P.y + before.direction.y * before.distance,
                    rd->P.z + before.direction.z * before.distance};
    Node *ch = node->children[child_holding(node, p)];
    Element *ce = element_of(ch);
    KtLightSample &cs = ch->centre;
    cs.direction = before.direction;
    cs.distance = before.distance;
    cs.distance2 = before.distance2;
    cs.inverse_distance = before.inverse_distance;
    cs.cosine = before.cosine;
    cs.transmission = previous;
    if (now <= 0) {
      // The old colour covers the node's whole area, so the child receives its share by area: a
      // quarter of it when its area is 1 and the node's is 4.
      const KtFloat share = ce->area / ne->area;
      cs.colour = times(before.colour, share);
      ce->error = ne->error * share;
    } else {
      // The node's own point colour scaled back from its estimate.
      const KtColour point = ne->area > 0 ? times(before.colour, 1.0f / ne->area) : before.colour;
      po_area_samples_splat(rd, ch, point);
    }
    // One child has changed since the first sum, so the node is summed again before the change is
    // carried up to the root.
    sum_children(node);
  }
  for (Node *n = node->parent; n; n = n->parent) sum_children(n);
  // The split can change the error of the tree that was ranked worst, so the choice among the
  // roots is made afresh.
  if (node->root == rd->worst_root) pick_worst_root(rd);
  return 0;
}

}  // namespace

KtFloat luminance(const KtColour &c) { return KiPhotoConvertToPhoto(&c); }

// Grows roughly tenfold for each unit of lod: lod 0 gives 0.125 and lod 1 gives 10 x 1.6 = 16.
KtFloat lambda(KtFloat lod) {
  const KtDouble p = std::pow(10.0, static_cast<KtDouble>(lod));
  return static_cast<KtFloat>(p) * (1.475f * lod + 0.125f);
}

Utilities<4> *utilities() {
  Context *c = context();
  return c ? &c->area : nullptr;
}

VertexSample *po_avs_from_KtVert(KtAreaRenderData *rd, KtPrim *prim, KtVert *vert) {
  auto *v = static_cast<VertexSample *>(allocate(0));
  if (!v) return nullptr;
  std::memset(v, 0, sizeof *v);
  v->sample.next = &v->sample;
  v->sample.sample_data = v;
  // A negative transmission marks a sample not evaluated yet; the tests for visibility above 0
  // read it as dark.
  v->sample.transmission = -1.0f;
  v->prim = prim;
  v->vert = vert;
  v->world = vertex_property(prim, vert, KI_VERT_PROPERTY_WORLD);
  v->normal = vertex_property(prim, vert, KI_VERT_PROPERTY_NORMAL);
  // A position is indispensable, whereas a missing normal is accepted and leads to an emission
  // cosine of 0. The check comes before linking, so a rejected sample never enters the list.
  if (!v->world) {
    release(0, v);
    return nullptr;
  }
  if (rd->vertices_tail)
    rd->vertices_tail->link = v;
  else
    rd->vertices = v;
  // The list in rd holds every vertex sample, and tree nodes only refer to them. This is why
  // destroy_tree leaves the corners alone.
  rd->vertices_tail = v;
  return v;
}

Node *make_root(KtAreaRenderData *rd, PrimNode *pn, KtPolygon *poly, VertexSample **corners, KtNat32 n,
                const KtFloat plane[4], KtFloat area, KtStatus *status) {
  Node *root = po_qtree_from_verts(rd, corners, n, plane, area, pn, poly, status);
  if (!root) return nullptr;
  // A root is its own root; its children copy this pointer, and it is the part of the midpoint key
  // that names the tree.
  root->root = root;
  root->flags = kRoot | kNoChildren | kLeaf | (n == 3 ? kShapeUp : kShapeQuad);
  return root;
}

KtStatus destroy_tree(Node *node) {
  if (!node) return 0;
  KtStatus s = 0;
  // The test is on kNoChildren and not on kLeaf, because a leaf of the current cut may still hold
  // children made for an earlier receiver.
  if (!(node->flags & kNoChildren))
    for (Node *ch : node->children) s |= destroy_tree(ch);
  release(1, node->centre.sample_data);
  release(3, node);
  return s;
}

KtStatus po_avs_destroy(VertexSample *v) {
  KtStatus s = 0;
  if (v->interpolated && v->vert) s = KiVertexDestroy(v->prim, v->vert);
  release(0, v);
  return s;
}

// Looks at the primitive's first polygon only, and accepts it when the primitive has four vertices
// and the polygon four sides with moderate angles.
bool po_poly_is_near_rectangular(KtPrim *prim) {
  _data n = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_NVERTS, &n) != 0 || !n.value.ptr) return false;
  if (*static_cast<const KtInt32 *>(n.value.ptr) != 4) return false;
  _data p = ki::data_none();
  if (KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_POLYS, &p) != 0 || !p.value.ptr) return false;
  auto *poly = *static_cast<KtPolygon **>(p.value.ptr);
  _data r = ki::data_none();
  if (!poly || KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &r) != 0 || !r.value.ptr) return false;
  auto *first = *static_cast<KtVertexReference **>(r.value.ptr);
  const KtFloat *w[4];
  KtVertexReference *ref = first;
  for (int i = 0; i < 4; ++i) {
    if (!ref) return false;
    if (!(w[i] = vertex_property(prim, KiVertexReferenceGetVert(ref), KI_VERT_PROPERTY_WORLD))) return false;
    ref = KiVertexReferenceGetNext(ref);
  }
  // After four steps the walk must be back at the start, otherwise the polygon has more than four
  // sides.
  if (ref != first) return false;
  for (int i = 0; i < 4; ++i) {
    const KtFloat *a = w[(i + 3) % 4], *b = w[i], *c = w[(i + 1) % 4];
    KtDouble u[3], v[3], lu = 0, lv = 0, dot = 0;
    for (int k = 0; k < 3; ++k) {
      u[k] = KtDouble(a[k]) - b[k];
      v[k] = KtDouble(c[k]) - b[k];
      lu += u[k] * u[k];
      lv += v[k] * v[k];
      dot += u[k] * v[k];
    }
    if (!(lu > 0 && lv > 0)) return false;
    const KtDouble cosine = dot / std::sqrt(lu * lv);
    // Each corner's angle must lie between 60 and 120 degrees. A rhombus with 70 and 110 degrees
    // passes, one with 50 and 130 does not.
    if (cosine < -0.5 || cosine > 0.5) return false;
  }
  return true;
}

void eval_vertex(KtAreaRenderData *rd, VertexSample *v) {
  // Shared corners are evaluated once per receiver. The stamp has to change with every receiver
  // and must not be 0, since a new sample is cleared to 0 and would look evaluated already.
  if (v->evaluated == rd->stamp) return;
  eval_sample(rd, &v->sample, v->world, v->normal, &v->emission_cosine);
  v->evaluated = rd->stamp;
  // Moving to a new receiver invalidates the old visibility, which vertex_visibility works out
  // again on demand.
  v->visible = 0;
}

void eval_centre(KtAreaRenderData *rd, Node *node) {
  Element *e = element_of(node);
  eval_sample(rd, &node->centre, e->centre, e->plane, &e->emission_cosine);
}

// Repeated calls for one receiver answer from the stored transmission, so a corner shared by
// several elements is shadow-tested once.
int vertex_visibility(KtAreaRenderData *rd, VertexSample *v) {
  eval_vertex(rd, v);
  if (v->visible == rd->stamp) return v->sample.transmission >= 1.0f ? kFullyVisible : v->sample.transmission > 0 ? kPartlyVisible : kNothing;
  KtColour c;
  const int r = po_area_sample_visibility(rd, &v->sample, v->emission_cosine, v->sample.cosine > kFacing, nullptr, &c);
  v->visible = rd->stamp;
  return r;
}

int centre_visibility(KtAreaRenderData *rd, Node *node) {
  Element *e = element_of(node);
  KtLightSample *s = &node->centre;
  bool facing = s->cosine > kFacing;
  // With noise a jittered point may fall on the visible part of an element whose centre is behind
  // the receiver, so one corner in front is enough. The corners must have been evaluated for this
  // receiver before.
  if (!facing && rd->noise)
    for (KtNat32 i = 0; i < e->count; ++i) facing = facing || e->ring[i]->sample.cosine > kFacing;
  KtColour point;
  po_area_sample_visibility(rd, s, e->emission_cosine, facing, rd->noise ? node : nullptr, &point);
  // Turns the centre's own colour into the element's estimate. It uses corner visibilities, so
  // vertex_visibility has to run on the ring first.
  return po_area_samples_splat(rd, node, point);
}

Node *po_area_first_leaf(Node *node) {
  while (node && !is_leaf(node)) node = node->children[0];
  return node;
}

Node *po_area_next_leaf(Node *leaf) {
  Node *n = leaf;
  // A root that is itself a leaf is the whole cut, so nothing follows it.
  if (!n->parent) return nullptr;
  // Climbs as long as the node is a last child, then steps to the next sibling and down to its
  // first leaf. From child 3 of child 1 it goes up to child 1 and on to the first leaf under child
  // 2.
  while (child_index(n) == 3 && n->parent) {
    n = n->parent;
    if (!n->parent) return nullptr;
  }
  if (!n->parent) return nullptr;
  return po_area_first_leaf(n->parent->children[child_index(n) + 1]);
}

Node *po_locate_neighbour(Node *node, int direction, int *kind) {
  *kind = 0;
  if (!node->parent) return nullptr;
  const int direct = kSiblings[type_of(node)][direction];
  if (direct >= 0) {
    Node *s = node->parent->children[direct];
    *kind = is_leaf(s) ? kNeighbourLeaf : kNeighbourSplit;
    return s;
  }
  // Ascend to the first ancestor with a sibling across the direction.
  Node *path[kMaxDepth + 2];
  int depth = 0;
  Node *y = node;
  while (true) {
    // No node is deeper than kMaxDepth, so the climb stores at most kMaxDepth + 1 nodes and fits
    // the array.
    path[depth++] = y;
    // The climb reached the root, so the edge lies on the outline of the light's polygon. Trees
    // are not linked to each other, and there is no neighbour.
    if (!y->parent) return nullptr;
    const int sib = kSiblings[type_of(y)][direction];
    if (sib >= 0) break;
    y = y->parent;
  }
  // Take child 0 of child 3 of a quadrilateral root, going east. Child 0 has no sibling there,
  // child 3 has sibling 0. If that sibling is split, its child 3 is the neighbour, because mirror
  // maps 0 to 3 across east.
  Node *n = y->parent->children[kSiblings[type_of(y)][direction]];
  // path[depth - 1] is y; descend mirroring path[depth - 2] ... path[1] down to the
  // level just above the starting node.
  for (int i = depth - 2; i >= 1; --i) {
    if (is_leaf(n)) {
      *kind = kNeighbourCoarser;
      return n;
    }
    n = n->children[mirror(shape_of(path[i + 1]), direction, child_index(path[i]))];
  }
  // The neighbour at the parent's level was never split in this cut, so it is one level coarser
  // than the node.
  if (is_leaf(n)) {
    *kind = kNeighbourCoarser;
    return n;
  }
  n = n->children[mirror(shape_of(node->parent), direction, child_index(node))];
  *kind = is_leaf(n) ? kNeighbourLeaf : kNeighbourSplit;
  return n;
}

KtStatus po_area_refine_qtree(KtAreaRenderData *rd, Node *node, bool use_visibility, bool *split) {
  *split = false;
  // Splits one leaf of the cut, reopening children kept from an earlier receiver where there are
  // any and making new ones otherwise. When a limit or a tiny child prevents this, split stays
  // false and the node remains a leaf.
  Element *e = element_of(node);
  const KtNat32 shape = shape_of(node);
  const int *dirs = edge_directions(shape);
  KtStatus s = 0;
  // A coarser neighbour across an edge is split first: leaves sharing an edge stay at
  // most one level apart.
  for (KtNat32 i = 0; i < e->count; ++i) {
    int kind = 0;
    Node *nb = po_locate_neighbour(node, dirs[i], &kind);
    if (nb && kind == kNeighbourCoarser) {
      bool ignored = false;
      s |= po_area_refine_qtree(rd, nb, use_visibility, &ignored);
      if (s & KI_STATUS_FAIL) return s;
    }
  }
  if (!(node->flags & kNoChildren)) {
    node->flags &= ~kLeaf;
    // Reopened children become the leaves of the cut. Any descendants they have stay attached but
    // hidden until their own parent is split again.
    for (Node *ch : node->children) ch->flags |= kLeaf;
    *split = true;
    return s | po_area_newly_split(rd, node, use_visibility);
  }
  // These limits concern new children only; the reuse above has already returned. A refusal is not
  // an error, and the status carries only what splitting the neighbours reported.
  if (depth_of(node) >= kMaxDepth || e->area < kMinArea) return s;
  VertexSample **c = e->ring;
  VertexSample *m[4] = {nullptr, nullptr, nullptr, nullptr}, *mc = nullptr;
  for (KtNat32 i = 0; i < e->count; ++i) {
    VertexSample *ends[2] = {c[i], c[(i + 1) % e->count]};
    // Midpoints made before a failure are not undone: they are in the vertex list and the midpoint
    // map, ready for a later attempt.
    if (!(m[i] = po_interpolate_vertex_props(rd, node->root, ends, 2, &s))) return s ? s : kNoMemory;
  }
  if (e->count == 4 && !(mc = po_interpolate_vertex_props(rd, node->root, c, 4, &s))) return s ? s : kNoMemory;
  Node *children[4] = {nullptr, nullptr, nullptr, nullptr};
  const KtNat32 n = e->count;
  VertexSample *rings[4][4];
  KtNat32 types[4];
  if (shape == kShapeQuad) {
    // Every child lists its corners in the parent's order, from the south-west round to the
    // north-west. Edge i of a child thus faces the same way as edge i of the parent, as kQuadEdges
    // requires.
    VertexSample *q[4][4] = {{mc, m[1], c[2], m[2]}, {m[0], c[1], m[1], mc}, {c[0], m[0], mc, m[3]}, {m[3], mc, m[2], c[3]}};
    std::memcpy(rings, q, sizeof q);
    for (KtNat32 i = 0; i < 4; ++i) types[i] = i;
  } else {
    // The three corner children keep the parent's shape and corner order, while the centre one is
    // turned over and takes the other shape. Its ring starts at a different midpoint for each case
    // so that its edges match kDownEdges or kUpEdges.
    const bool up = shape == kShapeUp;
    VertexSample *t[4][4] = {{m[2], m[1], c[2], nullptr},
                             {m[0], c[1], m[1], nullptr},
                             {c[0], m[0], m[2], nullptr},
                             {up ? m[0] : m[2], up ? m[1] : m[0], up ? m[2] : m[1], nullptr}};
    std::memcpy(rings, t, sizeof t);
    const KtNat32 base = up ? kShapeUp : kShapeDown;
    types[0] = base | 0;
    types[1] = base | 1;
    types[2] = base | 2;
    types[3] = up ? (kShapeDown | 3) : (kShapeUp | 3);
  }
  for (KtNat32 i = 0; i < 4; ++i) {
    children[i] = child_from(rd, node, rings[i], n, types[i], &s);
    if (!children[i]) {
      // The node's own flags and child pointers are not changed yet, so removing the siblings
      // already made leaves it a valid leaf.
      for (KtNat32 j = 0; j < i; ++j) destroy_tree(children[j]);
      return s;  // too small (0), or out of memory
    }
  }
  // The children are attached only when all four exist, so a node never has a partial set.
  std::memcpy(node->children, children, sizeof children);
  node->flags &= ~(kLeaf | kNoChildren);
  *split = true;
  return s | po_area_newly_split(rd, node, use_visibility);
}

KtStatus po_area_init_sampling(KtAreaRenderData *rd, Node *node, KtFloat threshold) {
  if (!is_leaf(node)) {
    KtStatus s = 0;
    for (Node *ch : node->children) s |= po_area_init_sampling(rd, ch, threshold);
    return s;
  }
  // Splits leaves that look too large from the receiver, using geometry alone. At distance 10 an
  // extent of 4 gives 2.5; with a threshold of 4 it is split, and children of extent 2 give about
  // 5 and stay whole.
  if (!(element_of(node)->relative_distance < threshold)) return 0;
  bool split = false;
  KtStatus s = po_area_refine_qtree(rd, node, false, &split);
  if (s & KI_STATUS_FAIL) return s;
  // If a limit prevented the split there are no new leaves to visit, and the recursion ends here.
  if (split)
    for (Node *ch : node->children) s |= po_area_init_sampling(rd, ch, threshold);
  return s;
}

void po_all_up_from_leaves(Node *node, KtColour *colour, KtFloat *visibility, KtFloat *error, KtNat32 *worst) {
  Element *e = element_of(node);
  // A leaf reports what it holds, with colour and error forced to 0 when it is dark. It does not
  // set worst, which the recursion ignores for its children.
  if (is_leaf(node)) {
    *visibility = node->centre.transmission;
    const bool lit = *visibility != 0;
    *colour = lit ? node->centre.colour : KtColour{0, 0, 0};
    *error = lit ? e->error : 0.0f;
    return;
  }
  // The old index is cleared first because the new one is combined into the flags with an OR at
  // the end.
  node->flags &= ~kWorstMask;
  KtColour sum{0, 0, 0};
  KtFloat vis = 0, largest = -1;
  KtNat32 index = 0;
  for (KtNat32 i = 0; i < 4; ++i) {
    KtColour c;
    KtFloat v, err;
    KtNat32 ignored;
    po_all_up_from_leaves(node->children[i], &c, &v, &err, &ignored);
    add(sum, c);
    vis += v * element_of(node->children[i])->area / e->area;
    if (err > largest) {
      largest = err;
      index = i;
    }
  }
  node->centre.colour = sum;
  node->centre.transmission = vis;
  e->error = std::max(largest, 0.0f);
  node->flags |= index << kWorstShift;
  *colour = sum;
  *visibility = vis;
  *error = e->error;
  *worst = index;
}

bool po_area_good_enough(KtAreaRenderData *rd, bool keep_worst) {
  KtDouble total = 0;
  Node *largest = nullptr;
  KtFloat e = -1;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    if (r->flags & kInactive) continue;
    if (r->centre.transmission > kTiny) total += luminance(r->centre.colour);
    if (!keep_worst && element_of(r)->error > e) {
      e = element_of(r)->error;
      largest = r;
    }
  }
  // In this mode the ranking done by pick_worst_root is trusted, and a null worst root means
  // nothing is left to refine.
  if (keep_worst) {
    if (!rd->worst_root) return true;
    e = element_of(rd->worst_root)->error;
    largest = rd->worst_root;
  }
  if (!largest) return true;
  // The floor keeps the relative test from demanding ever finer sampling of a nearly dark
  // receiver. With a bound of 0.05 a total of 2 stops below an error of 0.1, and a total of 0.02
  // is treated as 0.1 and stops below 0.005.
  if (total < 0.1) total = 0.1;
  if (e < total * 1e-4 || e < total * rd->error_bound) return true;
  // Left for po_area_worst_leaf, which starts its descent from this root.
  rd->worst_root = largest;
  return false;
}

void po_area_defunct_qtree(KtAreaRenderData *rd, Node *leaf) {
  // With its error at 0 the leaf loses its rank for refinement but keeps its colour and
  // visibility, so it still lights the receiver.
  element_of(leaf)->error = 0;
  leaf->flags &= ~kWorstMask;
  // Goes from the parent upwards, since each ancestor's error is taken from children that must be
  // up to date.
  for (Node *n = leaf->parent; n; n = n->parent) rework_error(n);
  pick_worst_root(rd);
}

Node *po_area_worst_leaf(KtAreaRenderData *rd) {
  while (rd->worst_root) {
    Node *n = rd->worst_root;
    while (!is_leaf(n)) n = n->children[(n->flags & kWorstMask) >> kWorstShift];
    const Element *e = element_of(n);
    // Such a leaf already looks small enough from the receiver or is too small to split. It is
    // retired and the search starts over; each round removes one leaf's error, so the loop ends
    // with a usable leaf or no root.
    if (e->relative_distance > rd->refinement_limit || e->area < kMinArea || e->extent < kTiny) {
      po_area_defunct_qtree(rd, n);
      continue;
    }
    return n;
  }
  return nullptr;
}

KtLightSample *po_area_visible_samples(KtAreaRenderData *rd) {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; i < rd->root_count; ++i) {
    Node *r = rd->roots[i];
    if (r->flags & kInactive) continue;
    for (Node *leaf = po_area_first_leaf(r); leaf; leaf = po_area_next_leaf(leaf)) {
      if (leaf->centre.transmission > kTiny) {
        // The link may still point into the list built for an earlier receiver, so the sample is
        // made a ring of one again before it is appended.
        leaf->centre.next = &leaf->centre;
        leaf->centre.context = rd->context;
        list = KiLightSampleVisibleAppend(list, &leaf->centre);
      }
    }
  }
  // The samples in the list are the nodes' own, not copies. They stay the property of the trees,
  // and their values change when the next receiver is evaluated. With no visible leaf the result
  // is null.
  return list;
}

}  // namespace po::area

namespace po {

KtStatus ks_po_autil_init(Utilities<4> *block) {
  constexpr KtStatus kError = KI_STATUS_ERROR | KI_COND_BAD_ARG;
  // A block that is already set up is refused, so its lists cannot be overwritten.
  if (!block || block->ready) return kError;
  // The order fixes the indices used by allocate and release: 0 vertex samples, 1 elements, 2
  // primitive nodes, 3 tree nodes. The sizes below must follow the same order.
  constexpr KtNat32 ids[4] = {area::kVertexList, area::kElementList, area::kPrimNodeList, area::kTreeNodeList};
  constexpr KtNat32 sizes[4] = {sizeof(area::VertexSample), sizeof(area::Element), sizeof(area::PrimNode),
                                sizeof(area::Node)};
  // A failure releases the lists made so far.
  auto undo = [&](int made, KtStatus status) {
    for (int j = 0; j < made; ++j) {
      status |= KiFreeListDestroy(block->lists[j]);
      block->lists[j] = nullptr;
    }
    return status;
  };
  for (int i = 0; i < 4; ++i) {
    // A list that already exists in a block not marked ready is reported and left as it is; only
    // the lists made in this call are destroyed.
    if (block->lists[i]) return undo(i, 0x40000022u);
    block->lists[i] = KiFreeListCreate(ids[i], sizes[i]);
    if (!block->lists[i]) return undo(i, 0x40000006u);
  }
  block->ready = 1;
  return 0;
}

KtStatus ks_po_autil_term(Utilities<4> *block) {
  if (!block || !block->ready) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  KtStatus s = 0;
  bool clean = true;
  for (KtFreeList &l : block->lists) {
    // A missing list is recorded in the status, but the remaining ones are still destroyed.
    if (!l) {
      s |= 0x40000022u;
      continue;
    }
    const KtStatus d = KiFreeListDestroy(l);
    if (d) clean = false;
    s |= d;
    l = nullptr;
  }
  // The block can be initialised again only after ready is cleared, which requires that each list
  // present was destroyed with status 0.
  if (clean) block->ready = 0;
  return s;
}

KtStatus ks_po_qtree_destroy(Utilities<4> *, void *node) { return area::destroy_tree(static_cast<area::Node *>(node)); }

}  // namespace po
