// Adaptive sampling of the sky hemisphere. Four root spherical triangles run from
// the horizon (one degree above it) to the zenith; a node splits into four by the
// midpoints of its edges: three corner children and an inverted centre child. For a
// shaded point the active nodes form a cut through the tree, their centre samples
// (splatted with the node's corners) being the point's light samples. Refinement
// splits the node of largest error until the error is small against the total,
// keeping active neighbours at most one level apart so that edges share their
// midpoints. The tree only grows during a render: each point starts again from the
// cut at the minimum level and reuses the nodes earlier points made.
//
// Directions "right", "left", "above" and "below" are read in the frame of the root
// with the zenith up. An upright node has corners A (bottom left), B (bottom right)
// and C (apex); an inverted one A (bottom apex), B (top right) and C (top left).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ki_geom_entities.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kiraycor.h"
#include "sky/po_sky_tree.h"

namespace po {
namespace {

// Lights a point from a shared tree of sky triangles in two steps: an initial pass sets the cut,
// looks along its corners and centres and sums the results towards the roots, then refinement
// splits the leaf reached through the largest errors until the total is good enough. Corner
// samples belong to a ring in the render data and are shared between nodes, while a node owns its
// centre sample. Cut flags, errors, visibilities and colours live in the tree, not in the light
// context, so one point must be finished before the next starts on the same render data.
constexpr KtStatus kInterrupted = 0x40u;  // bit of a shadow status that ends the sampling
// Edge e runs from corner e to corner e + 1, edge 2 closing from C to A. An upright node therefore
// has A-B below, B-C right and C-A left; an inverted one has A-B right, B-C above and C-A left.
constexpr KtInt32 kDirections[2][3] = {{kRight, kAbove, kLeft}, {kBelow, kRight, kLeft}};  // inverted, upright
constexpr KtDouble kPi = 3.14159265358979323846;

// Counts shadow tests per thread. Samples settled by the remembered blocker in po_context_shadow
// are not counted.
thread_local KtNat32 t_shadow_rays = 0;

using ShadowFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *);
using ApproximateFunc = KtStatus (*)(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *, KtInt32 *);

KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtVector cross(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
KtVector sub(const KtVector &a, const KtVector &b) { return KtVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
// Single-precision sum of squares, double inverse length; a null vector stays null.
KtVector normalise(const KtVector &v) {
  const KtFloat sum = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(sum > 0)) return v;
  const KtDouble inv = 1.0 / std::sqrt(static_cast<KtDouble>(sum));
  return KtVector{static_cast<KtFloat>(v.x * inv), static_cast<KtFloat>(v.y * inv), static_cast<KtFloat>(v.z * inv)};
}
void add_scaled(KtColour *to, const KtColour &c, KtFloat k) {
  to->r += k * c.r;
  to->g += k * c.g;
  to->b += k * c.b;
}
KtColour scaled(const KtColour &c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

// Null when there is no context or its sky part is not ready. The sample and node makers refuse a
// null pointer, so a build or a split that needs new samples then ends in no memory.
SkyUtilities *utilities() {
  Context *c = context();
  return c && c->sky.ready ? &c->sky : nullptr;
}

bool upright(const SkyNode *n) { return n->flags & kNodeUpright; }
KtNat32 position(const SkyNode *n) { return n->flags & 0x3u; }
// A root keeps its array of links in the parent field, so that field must not be read as a node
// before the root flag is tested.
SkyNode *parent_of(const SkyNode *n) { return node_root(n) ? nullptr : static_cast<SkyNode *>(n->parent); }
const KtInt32 *directions(const SkyNode *n) { return kDirections[upright(n) ? 1 : 0]; }
// The worst child's index shares the flag word with the level, type and state bits, so its old
// bits are cleared before the new ones go in.
void set_worst(SkyNode *n, KtNat32 i) { n->flags = (n->flags & ~kNodeWorstMask) | (i << kNodeWorstShift); }
// A node's error sits in the value slot of its centre sample. A corner sample uses the same slot
// for its luminance as seen, and a centre does too until po_sky_samples_splat turns it into an
// error.
void set_error(SkyNode *n, KtFloat e) { sample_data(node_centre(n))->value = e; }

// The root across a root's side edge: its first link's pair starts with the root to
// the right, its second link's pair ends with the root to the left.
SkyNode *root_across(const SkyNode *root, KtInt32 direction) {
  // Root i has links to pairs i + 1 and i, and pair k holds roots k and k - 1. For root 0 the
  // right neighbour is thus root 1 and the left one root 3. Other directions give null, as nothing
  // lies below the horizon edge.
  auto *links = static_cast<void **const *>(root->parent);
  if (!links) return nullptr;
  if (direction == kRight) return links[0] ? static_cast<SkyNode *>(links[0][0]) : nullptr;
  if (direction == kLeft) return links[1] ? static_cast<SkyNode *>(links[1][1]) : nullptr;
  return nullptr;
}

// The sibling across an edge, or -1 when the edge lies on the parent's boundary.
int sibling_index(const SkyNode *n, KtInt32 direction) {
  // Types 4 to 6 are the corner children of an upright parent and 3 its inverted centre; 0 to 2
  // are those of an inverted parent and 7 its upright centre. A corner child meets a sibling, the
  // centre, across one edge; a centre child has siblings across all three.
  switch (n->flags & kNodeTypeMask) {
    case 7: return direction == kRight ? 1 : direction == kLeft ? 0 : direction == kBelow ? 2 : -1;
    case 3: return direction == kRight ? 1 : direction == kLeft ? 2 : direction == kAbove ? 0 : -1;
    case 4: return direction == kBelow ? 3 : -1;
    case 5: return direction == kLeft ? 3 : -1;
    case 6: return direction == kRight ? 3 : -1;
    case 0: return direction == kRight ? 3 : -1;
    case 1: return direction == kLeft ? 3 : -1;
    case 2: return direction == kAbove ? 3 : -1;
    default: return -1;
  }
}

// The corner of `n` that is the given sample, or failing that the nearest one.
int matching_corner(const SkyNode *n, const KtLightSample *s) {
  int best = 0;
  KtFloat nearest = -2;
  for (int i = 0; i < 3; ++i) {
    // Identity settles it when both nodes share the sample. Otherwise the largest cosine wins; the
    // start value -2 lies below any cosine of unit vectors, so corner 0 is at least considered.
    if (node_corner(n, i) == s) return i;
    const KtFloat d = dot(node_corner(n, i)->direction, s->direction);
    if (d > nearest) {
      nearest = d;
      best = i;
    }
  }
  return best;
}

// The child of `r` that lies across the boundary edge from the corner child `n` of
// r's neighbour: the corner child of r at the parent corner they share (child 0 holds
// corner C, child 1 B, child 2 A).
SkyNode *adjacent_child(const SkyNode *r, const SkyNode *n) {
  // Child p keeps the parent's corner at its own index 2 - p, so this fetches the shared corner
  // directly. The node must be a corner child, since position 3 would index before the array, and
  // r must have children.
  const KtLightSample *shared = node_corner(n, 2 - static_cast<int>(position(n)));
  return r->children[2 - matching_corner(r, shared)];
}

// The node at n's level across the edge in `direction`, or the coarser leaf that
// covers it; `crossed` is set when the way led from one root to another.
SkyNode *walk(SkyNode *n, KtInt32 direction, bool *crossed) {
  // Climbs until an ancestor has a sibling across the edge, or a root is reached, then comes down
  // one level per return. Null means the way led below the horizon.
  if (node_root(n)) {
    *crossed = true;
    return root_across(n, direction);
  }
  SkyNode *p = parent_of(n);
  const int s = sibling_index(n, direction);
  if (s >= 0) return p->children[s];
  SkyNode *r = walk(p, direction, crossed);
  // A coarser node or a leaf has no children to step into at the wanted level, so it is handed
  // back as the node that covers the edge.
  if (!r || node_level(r) < node_level(p) || node_leaf(r)) return r;
  return adjacent_child(r, n);
}

// The corner of a node's centre child on the edge between samples a and b: the
// midpoint of that edge.
KtLightSample *centre_child_corner(const SkyNode *y, const KtLightSample *a, const KtLightSample *b) {
  const SkyNode *c = y->children[3];
  // The corners of a centre child are the parent's three edge midpoints. The sum a + b points at
  // the wanted one, and it need not be normalised since its length scales the three products
  // alike. The node must already be split.
  const KtVector m{a->direction.x + b->direction.x, a->direction.y + b->direction.y, a->direction.z + b->direction.z};
  int best = 0;
  KtFloat nearest = -1e30f;
  for (int i = 0; i < 3; ++i) {
    const KtFloat d = dot(node_corner(c, i)->direction, m);
    if (d > nearest) {
      nearest = d;
      best = i;
    }
  }
  return node_corner(c, best);
}

// Sets each child's error slot from the largest child error (child 0 first, strictly
// larger wins).
void worst_of_children(SkyNode *n) {
  KtFloat worst = node_error(n->children[0]);
  KtNat32 index = 0;
  for (KtNat32 i = 1; i < 4; ++i)
    if (node_error(n->children[i]) > worst) {
      worst = node_error(n->children[i]);
      index = i;
    }
  set_error(n, worst);
  set_worst(n, index);
}

// The root whose centre is visible and whose error is largest (above 0); none: null.
SkyNode *choose_worst_root(const KtSkyRenderData *rd) {
  SkyNode *worst = nullptr;
  KtFloat e = 0;
  for (void *r : rd->roots) {
    auto *root = static_cast<SkyNode *>(r);
    if (!root || !(node_centre(root)->transmission > 1e-6f)) continue;
    if (node_error(root) > e) {
      e = node_error(root);
      worst = root;
    }
  }
  return worst;
}

// The children's visibility (by solid angle), colour and worst error into the node;
// children that see nothing add nothing.
void recompute(SkyNode *n) {
  KtLightSample *c = node_centre(n);
  // Visibility is a mean weighted by solid angle, while colours are simply added, because the
  // splat has already multiplied them by the solid angle. Four equal children with visibility 1,
  // 1, 0.5 and 0 give 0.625.
  KtFloat v = 0;
  KtColour colour{0, 0, 0};
  for (SkyNode *child : n->children) {
    const KtLightSample *s = node_centre(child);
    if (s->transmission == 0) continue;
    v += s->transmission * child->solid_angle / n->solid_angle;
    add_scaled(&colour, s->colour, 1.0f);
  }
  // Starting below zero lets child 0 be taken even when no child has an error left.
  KtFloat worst = -1;
  KtNat32 index = 0;
  for (KtNat32 i = 0; i < 4; ++i)
    if (node_error(n->children[i]) > worst) {
      worst = node_error(n->children[i]);
      index = i;
    }
  c->transmission = v;
  c->colour = colour;
  set_error(n, worst);
  set_worst(n, index);
}

// Whether the triangle of `child` holds direction o.
bool contains(const SkyNode *child, const KtVector &o) {
  // The direction is inside when it lies on the same side of all three edges as the centre. The
  // small negative tolerance, scaled by the solid angle, keeps directions on a shared edge from
  // being refused by both neighbours.
  const KtVector c = node_centre(child)->direction;
  for (int e = 0; e < 3; ++e) {
    const KtVector a = sub(node_corner(child, e)->direction, o), b = sub(node_corner(child, (e + 1) % 3)->direction, o);
    if (dot(cross(a, b), c) < -0.0001f * child->solid_angle) return false;
  }
  return true;
}

void make_blank(KtLightSample *s) {
  s->colour = KtColour{0, 0, 0};
  s->transmission = 0;
  sample_data(s)->value = 0;
}

// Whether the ray from p along d (at most `distance` long) still meets the polygon
// that blocked it last time: the plane hit is tested against the polygon's outline
// projected along the plane's main axis.
bool still_blocks(KtPrim *prim, KtPolygon *poly, const KtPoint &p, const KtVector &d, KtFloat distance) {
  _data plane = ki::data_none(), refs = ki::data_none();
  // False is the cautious answer throughout: the caller then forgets the blocker and runs the
  // ordinary shadow test. Missing properties are therefore no error here.
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_PLANE, &plane) != 0 || !plane.value.ptr) return false;
  const auto *pl = static_cast<const KtFloat *>(plane.value.ptr);
  const KtDouble nx = pl[0], ny = pl[1], nz = pl[2], w = pl[3];
  const KtDouble nd = nx * d.x + ny * d.y + nz * d.z;
  if (!(std::fabs(nd) >= 1e-6)) return false;
  const KtDouble t = -(nx * p.x + ny * p.y + nz * p.z + w) / nd;
  // The hit must lie ahead of the point and within the given length; a polygon behind the point or
  // beyond the sky's distance does not block.
  if (!(t >= 1e-6 && t <= distance)) return false;
  KtDouble h[3] = {p.x + t * d.x, p.y + t * d.y, p.z + t * d.z};
  const KtDouble nn = nx * nx + ny * ny + nz * nz;
  if (nn > 0) {
    // Moves the hit back onto the plane, removing the rounding left by the ray equation before the
    // outline test.
    const KtDouble off = (nx * h[0] + ny * h[1] + nz * h[2] + w) / nn;
    h[0] -= off * nx;
    h[1] -= off * ny;
    h[2] -= off * nz;
  }
  // Drop the coordinate of the largest normal component.
  const KtDouble an[3] = {std::fabs(nx), std::fabs(ny), std::fabs(nz)};
  // Dropping the largest component keeps the projected outline from collapsing to a line. For
  // normal (0.1, 0.2, -0.9) the third coordinate goes and the test runs in the first two.
  const int drop = an[0] >= an[1] && an[0] >= an[2] ? 0 : an[1] >= an[2] ? 1 : 2;
  const int iu = drop == 0 ? 1 : 0, iv = drop == 2 ? 1 : 2;
  if (KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &refs) != 0 || !refs.value.ptr) return false;
  auto *ring = *static_cast<KtVertexReference **>(refs.value.ptr);
  if (!ring) return false;
  const KtDouble hu = h[iu], hv = h[iv];
  constexpr KtDouble kBand = 1e-6;
  int left = 0, right = 0;
  KtNat32 guard = 0;
  KtVertexReference *r = ring;
  do {
    _data pa = ki::data_none(), pb = ki::data_none();
    if (KiVertexGetProperty(prim, static_cast<KtVert *>(r->datum), KI_VERT_PROPERTY_WORLD, &pa) != 0 || !pa.value.ptr ||
        KiVertexGetProperty(prim, static_cast<KtVert *>(r->next->datum), KI_VERT_PROPERTY_WORLD, &pb) != 0 ||
        !pb.value.ptr)
      return false;
    const auto *a3 = static_cast<const KtFloat *>(pa.value.ptr), *b3 = static_cast<const KtFloat *>(pb.value.ptr);
    const KtDouble au = a3[iu], av = a3[iv], bu = b3[iu], bv = b3[iv];
    const KtDouble eu = bu - au, ev = bv - av, len2 = eu * eu + ev * ev;
    const KtDouble orient = eu * (hv - av) - ev * (hu - au);
    const bool within = hu >= std::min(au, bu) - kBand && hu <= std::max(au, bu) + kBand &&
                        hv >= std::min(av, bv) - kBand && hv <= std::max(av, bv) + kBand;
    const bool a_in = std::fabs(av - hv) < kBand, b_in = std::fabs(bv - hv) < kBand;
    // A hit on the outline counts as blocked. The box test keeps points on the edge's extended
    // line but beyond its ends from being accepted.
    if (within && (std::fabs(orient) <= 1e-10 * len2 || (a_in && b_in))) return true;  // h on the edge
    // The two strict comparisons count an edge when exactly one end lies above the hit, so a
    // vertex shared by two edges is not counted twice as the line passes through it.
    if ((av > hv) != (bv > hv) && !(a_in && b_in)) {
      const KtDouble u = au + (hv - av) * eu / ev;
      (u < hu ? left : right) += 1;
    }
    r = r->next;
    // Ends the walk on a ring that does not come back to its start.
    if (++guard > 100000) return false;
  } while (r != ring);
  // An odd number of crossings on either side means inside. Testing both sides accepts a hit when
  // rounding spoils the count on one of them.
  return (left & 1) || (right & 1);
}

}  // namespace

KtNat32 &sky_shadow_rays() { return t_shadow_rays; }

/* ---- samples and nodes ------------------------------------------------------------------ */

KtLightSample *po_sky_light_sample(KtSkyRenderData *rd, SkyUtilities *u, SkyNode *owner, const KtVector &d) {
  if (!u) return nullptr;
  KtLightSample *s = KiLightSampleCreate();
  if (!s) return nullptr;
  // List 0 supplies sample records and list 1 nodes; a record must go back to the list it came
  // from.
  auto *data = static_cast<SkySampleData *>(KiFreeListAllocate(u->lists[0]));
  if (!data) {
    KiLightSampleDestroy(s);
    return nullptr;
  }
  std::memset(data, 0, sizeof *data);
  data->owner = owner;
  // The direction is stored here and in the sample. Jittering changes the sample's copy for one
  // shadow test, and this one restores it.
  data->direction = d;
  data->luminance = static_cast<KtFloat>(po_sky_luminance(rd, d));
  s->direction = d;
  s->distance = rd->radius;
  s->distance2 = rd->radius2;
  s->inverse_distance = rd->inverse_radius;
  s->sample_data = data;
  return s;
}

// Gives a sample and its data record back.
static KtStatus free_sample(SkyUtilities *u, KtLightSample *s) {
  // The record is released before the sample, because the sample holds the pointer to it.
  if (!s) return 0;
  KtStatus st = 0;
  if (s->sample_data && u) st |= KiFreeListDeallocate(u->lists[0], s->sample_data);
  st |= KiLightSampleDestroy(s);
  return st;
}

SkyNode *po_sky_qtree_from_verts(KtSkyRenderData *rd, SkyUtilities *u, SkyNode *parent, KtLightSample *a,
                                 KtLightSample *b, KtLightSample *c) {
  if (!u) return nullptr;
  auto *n = static_cast<SkyNode *>(KiFreeListAllocate(u->lists[1]));
  if (!n) return nullptr;
  std::memset(n, 0, sizeof *n);
  const KtVector sum{a->direction.x + b->direction.x + c->direction.x, a->direction.y + b->direction.y + c->direction.y,
                     a->direction.z + b->direction.z + c->direction.z};
  KtLightSample *centre = po_sky_light_sample(rd, u, n, normalise(sum));
  if (!centre) {
    KiFreeListDeallocate(u->lists[1], n);
    return nullptr;
  }
  n->centre = centre;
  n->vertices[0] = a;
  n->vertices[1] = b;
  n->vertices[2] = c;
  // The corners' owner becomes the newest node built on them, so a split moves ownership to the
  // children. A split that fails has to undo this.
  for (KtLightSample *v : {a, b, c}) sample_data(v)->owner = n;

  // The spherical excess of the triangle.
  const KtVector e1 = normalise(cross(b->direction, a->direction));
  const KtVector e2 = normalise(cross(c->direction, b->direction));
  const KtVector e3 = normalise(cross(a->direction, c->direction));
  // The cosines of the triangle's interior angles, taken from the normals of the planes through
  // its edges. The solid angle is the sum of the angles less pi: an octant has three right angles,
  // giving 3 pi / 2 - pi = pi / 2.
  const KtFloat k1 = -dot(e1, e3), k2 = -dot(e1, e2), k3 = -dot(e2, e3);
  // Rounding can push the cosine of a very thin triangle just above 1, where acos gives
  // not-a-number. Such a node gets no solid angle, and po_sky_worst_leaf will not offer it for
  // splitting.
  if (k1 > 1 || k2 > 1 || k3 > 1) {
    n->solid_angle = 0;
  } else {
    n->solid_angle = static_cast<KtFloat>(std::acos(static_cast<KtDouble>(k1)) + std::acos(static_cast<KtDouble>(k2)) +
                                          std::acos(static_cast<KtDouble>(k3)) - kPi);
  }

  if (parent) {
    n->parent = parent;
    // A child starts as an active leaf one level down; the caller adds its type bits, including
    // the one for upright.
    n->flags = ((node_level(parent) + 1) << kNodeLevelShift) | kNodeLeaf | kNodeActive;
  } else {
    // A root uses the parent field for two links that po_sky_build fills in once all four roots
    // exist. The node owns this array, and po_sky_qtree_destroy frees it.
    auto *links = static_cast<void **>(KiAllocate(2 * sizeof(void *)));
    if (!links) {
      free_sample(u, centre);
      KiFreeListDeallocate(u->lists[1], n);
      return nullptr;
    }
    links[0] = links[1] = nullptr;
    n->parent = links;
    // A root starts outside the cut; po_sky_eval_root_samples activates it for each point.
    n->flags = kNodeRoot | kNodeLeaf | kNodeUpright;
  }
  return n;
}

/* ---- neighbours ----------------------------------------------------------------------------- */

SkyNode *po_sky_neighbour(SkyNode *node, KtInt32 direction, KtNat32 *code) {
  *code = 0;
  if (node_root(node)) {
    SkyNode *r = root_across(node, direction);
    if (r) *code = (node_active(r) ? kNeighbourActive : kNeighbourInside) | kNeighbourCrossed;
    return r;
  }
  SkyNode *p = parent_of(node);
  const int s = sibling_index(node, direction);
  // A sibling is at the node's own level, so the answer is either in the cut or already split
  // within it.
  if (s >= 0) {
    SkyNode *q = p->children[s];
    *code = node_active(q) ? kNeighbourActive : kNeighbourInside;
    return q;
  }
  bool crossed = false;
  SkyNode *r = walk(p, direction, &crossed);
  if (!r) return nullptr;
  const KtNat32 cross_bit = crossed ? kNeighbourCrossed : 0;
  // The node one level up is in the cut (or nothing finer exists): it covers the edge.
  if (node_level(r) < node_level(p) || node_active(r) || node_leaf(r)) {
    *code = kNeighbourCoarser | cross_bit;
    return r;
  }
  // The neighbour of the parent is itself split in the cut, so its child at the shared corner is
  // the node of equal level.
  SkyNode *q = adjacent_child(r, node);
  *code = (node_active(q) ? kNeighbourActive : kNeighbourInside) | cross_bit;
  return q;
}

// Fills the slots in edge order, so slot e belongs to the edge from corner e to corner e + 1.
// po_sky_refine_qtree relies on that pairing.
void po_sky_neighbour_info(SkyNode *node, NeighbourInfo *info) {
  const KtInt32 *d = directions(node);
  for (int e = 0; e < 3; ++e) {
    info->direction[e] = d[e];
    info->node[e] = po_sky_neighbour(node, d[e], &info->code[e]);
  }
}

/* ---- refinement ----------------------------------------------------------------------------- */

KtStatus po_sky_refine_qtree(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *n, NeighbourInfo *info,
                             const KtNat32 *limit, KtBoolean *split) {
  *split = 0;
  // No limit means the initial descent: the cut moves without any sample being looked at, and
  // level 9 is the floor. With a limit the new children are evaluated at once by
  // po_sky_newly_split.
  const KtNat32 deepest = limit ? *limit : 9u;
  // A node already at the limit is left alone with split at 0, which callers must test before
  // using its children.
  if (node_level(n) >= deepest) return 0;
  NeighbourInfo own;
  if (!info) {
    po_sky_neighbour_info(n, &own);
    info = &own;
  }
  KtInt32 states[3];

  // The node's children and midpoints exist, but what they hold belongs to an earlier point. The
  // edge states record which midpoints must be looked at again for this one.
  if (!node_leaf(n)) {
    // Split for an earlier point: only the cut moves.
    for (int e = 0; e < 3; ++e) {
      SkyNode *q = info->node[e];
      const KtNat32 code = info->code[e];
      if (!limit) {
        states[e] = kEdgeInitial;
        // A coarser neighbour is split first. If a level 3 node beside an active level 2 node were
        // split alone, its level 4 children would lie two levels away from it.
        if (q && (code & kNeighbourCoarser)) {
          KtBoolean ignored = 0;
          if (const KtStatus s = po_sky_refine_qtree(rd, lc, q, nullptr, nullptr, &ignored)) return s;
        }
        continue;
      }
      // An edge on the horizon has no neighbour that could have evaluated its midpoint for this
      // point.
      if (!q) {
        states[e] = kEdgeUnevaluated;
      } else if (code & kNeighbourCoarser) {
        KtBoolean ignored = 0;
        if (const KtStatus s = po_sky_refine_qtree(rd, lc, q, nullptr, limit, &ignored)) return s;
        states[e] = kEdgeUnevaluated;
      } else if (code & kNeighbourInside) {
        // The neighbour is split in this point's cut, so the shared midpoint has been looked at
        // already and its values can be used.
        states[e] = kEdgeEvaluated;
      } else {
        states[e] = kEdgeUnevaluated;
      }
    }
    // The cut moves from the node to its four children; the samples stay in the tree.
    n->flags &= ~kNodeActive;
    for (SkyNode *c : n->children) c->flags |= kNodeActive;
    *split = 1;
    return limit ? po_sky_newly_split(rd, lc, n, states, rd->noise_factor_ptr, limit) : 0;
  }

  SkyUtilities *u = utilities();
  KtLightSample *mid[3] = {nullptr, nullptr, nullptr};
  for (int e = 0; e < 3; ++e) {
    SkyNode *q = info->node[e];
    const KtNat32 code = info->code[e];
    KtLightSample *a = node_corner(n, e), *b = node_corner(n, (e + 1) % 3);
    states[e] = kEdgeNew;
    if (!q) continue;
    if (code & kNeighbourCoarser) {
      // Although the cut is still coarser here, an earlier point may have split further. If so,
      // the midpoint exists and is reused, but it has to be evaluated for this point.
      if (!node_leaf(q)) {
        SkyNode *y = adjacent_child(q, n);
        if (y && !node_leaf(y)) {
          mid[e] = centre_child_corner(y, a, b);
          states[e] = kEdgeUnevaluated;
        }
      }
      // Done after the search for a midpoint and before this node changes, so the neighbour
      // reaches this level first. A failure leaves the node unsplit.
      KtBoolean ignored = 0;
      if (const KtStatus s = po_sky_refine_qtree(rd, lc, q, nullptr, limit, &ignored)) return s;
    } else if (code & kNeighbourInside) {
      // The neighbour's centre child has this edge's midpoint as a corner. Sharing the sample
      // avoids a second shadow test and keeps both sides of the edge equal.
      if (!node_leaf(q)) {
        mid[e] = centre_child_corner(q, a, b);
        states[e] = kEdgeEvaluated;
      }
    } else if (!node_leaf(q)) {
      mid[e] = centre_child_corner(q, a, b);
      states[e] = kEdgeUnevaluated;
    }
  }
  for (int e = 0; e < 3; ++e) {
    if (mid[e]) continue;
    const KtVector a = node_corner(n, e)->direction, b = node_corner(n, (e + 1) % 3)->direction;
    KtLightSample *m = po_sky_light_sample(
        rd, u, nullptr, normalise(KtVector{0.5f * a.x + 0.5f * b.x, 0.5f * a.y + 0.5f * b.y, 0.5f * a.z + 0.5f * b.z}));
    if (!m) return KI_STATUS_NO_MEMORY;
    // The ring pointer names the newest sample, whose next is the oldest, so insertion comes after
    // the newest. The ring owns the midpoints, which is why a failure below need not free them.
    auto *newest = static_cast<KtLightSample *>(rd->vertex_ring);
    if (newest) {
      m->next = newest->next;
      newest->next = m;
    }
    rd->vertex_ring = m;
    mid[e] = m;
  }
  KtLightSample *A = node_corner(n, 0), *B = node_corner(n, 1), *C = node_corner(n, 2);
  // Child 0 keeps corner C, child 1 corner B and child 2 corner A, each at its old index.
  // adjacent_child and po_sky_newly_split depend on this layout.
  KtLightSample *corners[4][3] = {{mid[2], mid[1], C}, {mid[0], B, mid[1]}, {A, mid[0], mid[2]},
                                  {mid[0], mid[1], mid[2]}};
  // The centre child of an inverted node is upright, so the same three midpoints are turned to
  // start at its bottom left corner: left, right, then top.
  if (!upright(n)) {
    corners[3][0] = mid[2];
    corners[3][1] = mid[0];
    corners[3][2] = mid[1];
  }
  // The low two bits give the child's position, and the next one marks it upright. Corner children
  // keep the parent's orientation and the centre child reverses it.
  const KtNat32 types[4] = {upright(n) ? 4u : 0u, upright(n) ? 5u : 1u, upright(n) ? 6u : 2u, upright(n) ? 3u : 7u};
  for (int i = 0; i < 4; ++i) {
    SkyNode *c = po_sky_qtree_from_verts(rd, u, n, corners[i][0], corners[i][1], corners[i][2]);
    if (!c) {
      // The node stays a leaf: the children made so far go, the midpoints stay in
      // the ring for the next try.
      for (int k = 0; k < i; ++k) {
        po_sky_qtree_destroy(u, n->children[k]);
        n->children[k] = nullptr;
      }
      // Building the children handed them these samples as owners, and those nodes are now gone,
      // so the owner pointers must be reset.
      for (KtLightSample *m : mid) sample_data(m)->owner = nullptr;
      for (int k = 0; k < 3; ++k) sample_data(node_corner(n, k))->owner = n;
      return KI_STATUS_NO_MEMORY;
    }
    c->flags |= types[i];
    n->children[i] = c;
  }
  // The leaf and active bits fall only once all four children exist, so a walk never enters a node
  // with children missing.
  n->flags &= ~(kNodeLeaf | kNodeActive);
  *split = 1;
  return limit ? po_sky_newly_split(rd, lc, n, states, rd->noise_factor_ptr, limit) : 0;
}

KtStatus po_sky_newly_split(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *n, const KtInt32 states[3],
                            KtFloat *noise, const KtNat32 *limit) {
  const KtVector *normal = lc->no_normal ? nullptr : &lc->normal;
  KtStatus collected = 0;
  // Midpoints of edges A-B, B-C and C-A in the children.
  KtLightSample *mid[3] = {node_corner(n->children[1], 0), node_corner(n->children[1], 2),
                           node_corner(n->children[0], 0)};
  // Midpoints come before the centres below, because the splat of a centre reads the values of its
  // node's corners. A midpoint the neighbour has evaluated for this point is skipped.
  for (int e = 0; e < 3; ++e)
    if (states[e] == kEdgeNew || states[e] == kEdgeUnevaluated) {
      po_sky_eval_sample(normal, mid[e]);
      po_sky_sample_visibility(rd, lc, mid[e], true, noise, &collected);
    }
  for (SkyNode *c : n->children) {
    po_sky_eval_sample(normal, node_centre(c));
    po_sky_sample_visibility(rd, lc, node_centre(c), false, noise, &collected);
  }

  KtLightSample *centre = node_centre(n);
  // Kept before recompute overwrites them: the old values serve the check for a lost shadow edge
  // and the changes passed up to the root.
  const KtColour old_colour = centre->colour;
  const KtFloat old_visibility = centre->transmission, old_error = node_error(n);
  recompute(n);
  const KtFloat v = centre->transmission;
  // Fully lit children sum to 1 only within rounding (the splat's weights and the
  // children's solid angles are single precision): "all lit" uses the splat's bound.
  const bool all_lit = v >= 1 || std::fabs(v - 1) < 0.0001f * (v + 2);
  if (old_visibility > 0 && old_visibility < 1 && !(std::fabs(old_visibility - 1) < 0.0001f * (old_visibility + 2)) &&
      (v <= 0 || all_lit)) {
    // The children missed the shadow edge the parent saw: the parent's partial sample
    // moves into the child that holds its direction.
    SkyNode *holder = n->children[3];
    // Looks through the centre child first, the usual place of the parent's centre direction; it
    // is also the fallback when no triangle accepts the direction.
    for (int i = 3; i >= 0; --i)
      if (contains(n->children[i], centre->direction)) {
        holder = n->children[i];
        break;
      }
    KtLightSample *s = node_centre(holder);
    SkySampleData *sd = sample_data(s);
    // Both copies of the direction change, so the child keeps the moved sample for later points as
    // well.
    s->direction = centre->direction;
    sd->direction = centre->direction;
    s->transmission = old_visibility;
    s->cosine = centre->cosine;
    sd->luminance = sample_data(centre)->luminance;
    // With no child lit, the holder takes the parent's old result in proportion to its solid
    // angle: a child covering a quarter gets a quarter of the colour and of the error.
    if (v <= 0) {
      const KtFloat r = holder->solid_angle / n->solid_angle;
      s->colour = scaled(old_colour, r);
      sd->value = r * old_error;
    } else {
      // Its own partial value, then spread with its corners again.
      KtColour radiance{0, 0, 0};
      if (sd->luminance > 0 && KiPhotoConvertToRadio(sd->luminance, rd->colour_handle, &radiance) == 0) {
        s->colour = scaled(radiance, old_visibility);
        sd->value = old_visibility * sd->luminance;
      } else {
        s->colour = KtColour{0, 0, 0};
        sd->value = 0;
      }
      po_sky_samples_splat(s);
    }
    // The holder has changed, so the sums taken over the children before are out of date.
    recompute(n);
  }

  // Up to the root: the changes of colour and visibility, and the worst child.
  KtColour dc{centre->colour.r - old_colour.r, centre->colour.g - old_colour.g, centre->colour.b - old_colour.b};
  // Colours are already integrated over solid angle and pass up unchanged, while visibility is a
  // mean and shrinks with the share of the parent. A change of 0.4 in a node covering a quarter of
  // its parent adds 0.1 there.
  KtFloat dv = centre->transmission - old_visibility;
  SkyNode *node = n;
  for (SkyNode *p = parent_of(n); p; node = p, p = parent_of(p)) {
    KtLightSample *pc = node_centre(p);
    add_scaled(&pc->colour, dc, 1.0f);
    dv = dv * (node->solid_angle / p->solid_angle);
    pc->transmission += dv;
    worst_of_children(p);
  }
  // The loop leaves node at the root. If that was the worst one, its error has just changed, and
  // another root may now lead.
  if (node == rd->worst_root) rd->worst_root = choose_worst_root(rd);
  // The new children sit at the limit and cannot be split, so their errors are cleared to keep the
  // search for the worst leaf from returning to them.
  if (limit && node_level(n) + 1 == *limit)
    for (SkyNode *c : n->children) po_sky_defunct_qtree(rd, c);
  return collected;
}

// Goes down from the node until the cut lies at the wanted level or finer. Inactive inner nodes
// are passed through, since they may have been split already to keep a neighbour within one level.
KtStatus po_sky_init_sampling(KtSkyRenderData *rd, KtLightContext *lc, SkyNode *n, KtNat32 level) {
  if (node_active(n)) {
    if (node_level(n) >= level) return 0;
    KtBoolean split = 0;
    if (const KtStatus s = po_sky_refine_qtree(rd, lc, n, nullptr, nullptr, &split)) return s;
    // Without a split there may be no children to visit.
    if (!split) return 0;
  } else if (node_leaf(n)) {
    return 0;
  }
  KtStatus s = 0;
  for (SkyNode *c : n->children) {
    s |= po_sky_init_sampling(rd, lc, c, level);
    if (s) return s;
  }
  return s;
}

/* ---- evaluation ---------------------------------------------------------------------------- */

void po_sky_eval_sample(const KtVector *normal, KtLightSample *s) {
  // Without a normal the point takes light from all directions, so the factor is 1.
  s->cosine = normal ? dot(s->direction, *normal) : 1.0f;
}

void po_sky_eval_root_samples(KtSkyRenderData *rd, KtLightContext *lc) {
  const KtVector *normal = lc->no_normal ? nullptr : &lc->normal;
  for (void *r : rd->roots) {
    auto *root = static_cast<SkyNode *>(r);
    if (!root) continue;
    // Activating the roots resets the cut. Walks start at the top and stop at the first active
    // node, so flags left deeper down by earlier points have no effect.
    root->flags |= kNodeActive;
    po_sky_eval_sample(normal, node_centre(root));
  }
}

KtStatus po_context_shadow(KtLightContext *lc, KtLightSample *s, KtBoolean *visible) {
  SkySampleData *sd = sample_data(s);
  // Nearby points are often shadowed by the same polygon, so the last blocker is tried before a
  // ray is traced. The polygon being shaded is left out, so that it does not shadow itself.
  if (sd->blocker_polygon && sd->blocker_polygon != lc->polygon) {
    if (still_blocks(static_cast<KtPrim *>(sd->blocker_primitive), static_cast<KtPolygon *>(sd->blocker_polygon),
                     lc->point, s->direction, s->distance)) {
      s->transmission = 0;
      s->colour = KtColour{0, 0, 0};
      *visible = 0;
      return 0;
    }
    sd->blocker_primitive = nullptr;
    sd->blocker_polygon = nullptr;
  }
  // White is the starting filter for the shadow methods, which get this sample and may leave a
  // tint in it; it is used later for coloured transparency.
  s->colour = KtColour{1, 1, 1};
  const KtFloat distance = s->distance;
  // The ray is cut slightly short of the sky's distance for the test. The full length is put back
  // below, since the sample lives on in the tree.
  s->distance = distance - 0.001f;
  KtGenericLight *light = lc->light;
  KtStatus st = 0;
  *visible = 0;
  ++t_shadow_rays;
  auto approximate = light ? reinterpret_cast<ApproximateFunc>(light->approximate_method) : nullptr;
  auto full = light ? reinterpret_cast<ShadowFunc>(light->shadow_method) : nullptr;
  KtInt32 outcome = 0;
  if (approximate) st |= approximate(light, lc, s, visible, &outcome);
  // An outcome of 1 means the approximate method has settled the matter; anything else falls to
  // the full shadow test when the light has one.
  if (!approximate || outcome != 1) {
    if (full) {
      st |= full(light, lc, s, visible);
    } else if (!approximate) {
      s->transmission = 1;  // nothing shadows a light without a shadow test
      *visible = 1;
    }
  }
  // Remembers what the ray hit. These calls report on the latest ray, so they must come straight
  // after the shadow test.
  if (!*visible) {
    sd->blocker_primitive = KiRayTraceIntersectPrimitive();
    sd->blocker_polygon = KiRayTraceIntersectPolygon();
  }
  s->distance = distance;
  return st;
}

KtInt32 po_sky_sample_visibility(KtSkyRenderData *rd, KtLightContext *lc, KtLightSample *s, bool vertex,
                                 KtFloat *noise, KtStatus *collected) {
  SkySampleData *sd = sample_data(s);
  // Samples behind the surface are not traced. A centre gets a second chance when one of its
  // corners faces the sky, but only with a noise pointer, as a jittered direction may then still
  // fall on the lit side.
  bool look = s->cosine > kSkyCosineThreshold;
  if (!look && !vertex && noise && sd->owner)
    for (int i = 0; i < 3 && !look; ++i) look = node_corner(sd->owner, i)->cosine > kSkyCosineThreshold;
  const KtFloat L = sd->luminance;
  KtColour radiance{0, 0, 0};
  // A blanked centre skips the splat, so it takes nothing from its corners either.
  if (!look || !(L > 0) || KiPhotoConvertToRadio(L, rd->colour_handle, &radiance) != 0) {
    make_blank(s);
    return kHidden;
  }
  KtInt32 state = kSeen;
  KtFloat v = 1;
  if (!lc->shadows) {
    s->transmission = 1;
    sd->value = L;
  } else {
    KtStatus st = 0;
    KtBoolean visible = 0;
    // The larger the noise factor, the more often a centre is tested along a random direction in
    // its triangle. Corners are not jittered, because neighbouring nodes share them.
    if (!vertex && noise && sd->owner && *noise > KiShadeRandomFloat()) {
      // A jittered direction inside the node.
      KtFloat r1, r2, r3;
      do {
        r1 = KiShadeRandomFloat();
        r2 = KiShadeRandomFloat();
        r3 = KiShadeRandomFloat();
      } while (r1 + r2 + r3 < 1e-6f);
      const KtVector a = node_corner(sd->owner, 0)->direction, b = node_corner(sd->owner, 1)->direction,
                     c = node_corner(sd->owner, 2)->direction;
      s->direction = normalise(KtVector{r1 * a.x + r2 * b.x + r3 * c.x, r1 * a.y + r2 * b.y + r3 * c.y,
                                        r1 * a.z + r2 * b.z + r3 * c.z});
      s->cosine = lc->no_normal ? 1.0f : dot(s->direction, lc->normal);
      // A jittered direction can fall below the surface; it then counts as unseen without a ray.
      if (s->cosine > 0) {
        st = po_context_shadow(lc, s, &visible);
      } else {
        s->transmission = 0;
      }
      // The jitter is for this one test; tree searches and later points need the true direction
      // back.
      s->direction = sd->direction;
    } else {
      st = po_context_shadow(lc, s, &visible);
    }
    // Other status bits from the shadow test are dropped here, and the sample is judged by its
    // visibility alone.
    if (st & kInterrupted) *collected |= st;
    v = s->transmission;
    if (v > 0) {
      if (v >= 1) {
        sd->value = L;
      } else {
        sd->value = v * L;
        state = kPartly;
      }
    } else {
      s->colour = KtColour{0, 0, 0};
      sd->value = 0;
      s->transmission = 0;
      state = kHidden;
    }
  }
  if (state == kSeen) {
    s->colour = radiance;
  } else if (state == kPartly) {
    // With bit 0 of the transparency word the light is tinted by the filter the shadow test left
    // in the sample; otherwise it is dimmed evenly by the visibility.
    if (lc->transparency & 1)
      s->colour = KtColour{radiance.r * s->colour.r, radiance.g * s->colour.g, radiance.b * s->colour.b};
    else
      s->colour = scaled(radiance, v);
  }
  // A corner keeps its plain value for the nodes around it. A centre goes on to be combined with
  // its corners, which must have been evaluated first.
  return vertex ? state : po_sky_samples_splat(s);
}

// Turns a centre's own reading into the node's estimate: weighted visibility, colour times solid
// angle, and an error in place of the luminance. Running it twice without a fresh reading would
// weigh the result again.
KtInt32 po_sky_samples_splat(KtLightSample *s) {
  SkySampleData *sd = sample_data(s);
  const SkyNode *n = sd->owner;
  KtFloat V = kSplatCentre * s->transmission, A = kSplatCentre * sd->value;
  KtColour sum = scaled(s->colour, kSplatCentre);
  KtFloat hi = sd->value, lo = sd->value;
  for (int i = 0; i < 3 && n; ++i) {
    const KtLightSample *c = node_corner(n, i);
    if (!(c->transmission > 0)) {  // unseen (or not looked at for this point)
      // A corner without light adds nothing to the sums but pulls the minimum to zero, so a shadow
      // edge crossing the node shows up as a large error.
      lo = 0;
      continue;
    }
    const KtFloat cv = sample_data(c)->value;
    V += kSplatCorner * c->transmission;
    A += kSplatCorner * cv;
    add_scaled(&sum, c->colour, kSplatCorner);
    if (cv > hi)
      hi = cv;
    else
      lo = std::min(cv, lo);
  }
  if (V > 0) {
    const KtFloat omega = n ? n->solid_angle : 0.0f;
    // The error is the largest departure from the weighted mean, times the solid angle. With a
    // highest value of 120, a mean of 100, a lowest of 40 and a solid angle of 0.5, it is 60 * 0.5
    // = 30.
    sd->value = std::max(hi - A, A - lo) * omega;
    s->colour = scaled(sum, omega);
    s->transmission = V;
    return std::fabs(V - 1) < 0.0001f * (V + 2) ? kSeen : kPartly;
  }
  sd->value = 0;
  return kHidden;
}

namespace {

void prepro_visibility(SkyNode *n) {
  if (node_active(n) || node_leaf(n)) {
    // The value -1 marks a corner as not yet looked at for this point. Several nodes share a
    // corner, and the mark makes tree_visibility trace it once.
    for (int i = 0; i < 3; ++i) node_corner(n, i)->transmission = -1;
    return;
  }
  for (SkyNode *c : n->children) prepro_visibility(c);
}

KtInt32 tree_visibility(KtSkyRenderData *rd, KtLightContext *lc, const KtVector *normal, SkyNode *n, KtFloat *noise,
                        KtStatus *collected) {
  if (node_active(n) || node_leaf(n)) {
    for (int i = 0; i < 3; ++i) {
      KtLightSample *c = node_corner(n, i);
      if (c->transmission < 0) {
        po_sky_eval_sample(normal, c);
        po_sky_sample_visibility(rd, lc, c, true, noise, collected);
      }
    }
    po_sky_eval_sample(normal, node_centre(n));
    return po_sky_sample_visibility(rd, lc, node_centre(n), false, noise, collected);
  }
  KtInt32 states = 0;
  // States are collected as bits, so a mixture of seen and hidden nodes stays recognisable at the
  // top.
  for (SkyNode *c : n->children) states |= tree_visibility(rd, lc, normal, c, noise, collected);
  return states;
}

void append_visible(SkyNode *n, KtLightSample **list) {
  if (node_active(n) || node_leaf(n)) {
    KtLightSample *s = node_centre(n);
    if (s->transmission > 1e-6f) {
      // A ring of one, so that any link left from an earlier point's list is gone before the
      // sample is appended.
      s->next = s;
      *list = KiLightSampleVisibleAppend(*list, s);
    }
    return;
  }
  for (SkyNode *c : n->children) append_visible(c, list);
}

}  // namespace

KtInt32 po_sky_visibility(KtSkyRenderData *rd, KtLightContext *lc, KtFloat *noise, KtStatus *collected) {
  const KtVector *normal = lc->no_normal ? nullptr : &lc->normal;
  // All roots are marked before any is evaluated, because neighbouring roots share corners;
  // marking in the same pass would wipe results already obtained.
  for (void *r : rd->roots)
    if (r) prepro_visibility(static_cast<SkyNode *>(r));
  KtInt32 states = 0;
  for (void *r : rd->roots)
    if (r) states |= tree_visibility(rd, lc, normal, static_cast<SkyNode *>(r), noise, collected);
  // One pure state over the whole cut means all hidden or all seen; any mixture counts as partly
  // seen.
  if (states == kHidden) return kHidden;
  if (states == kSeen) return kSeen;
  return kPartly;
}

void po_skytree_up_from_leaves(SkyNode *n, KtColour *colour, KtFloat *visibility, KtFloat *error) {
  KtLightSample *c = node_centre(n);
  if (node_active(n) || node_leaf(n)) {
    *visibility = c->transmission;
    if (c->transmission == 0) {
      *colour = KtColour{0, 0, 0};
      *error = 0;
    } else {
      *colour = c->colour;
      *error = sample_data(c)->value;
    }
    return;
  }
  set_worst(n, 0);
  KtFloat v = 0, worst = 0;
  KtNat32 index = 0;
  KtColour sum{0, 0, 0};
  for (KtNat32 i = 0; i < 4; ++i) {
    KtColour cc{0, 0, 0};
    KtFloat cv = 0, ce = 0;
    po_skytree_up_from_leaves(n->children[i], &cc, &cv, &ce);
    // A child that sees nothing brings neither light nor error. Index 0, set beforehand, remains
    // when no child has an error.
    if (cv == 0) continue;
    v += cv * n->children[i]->solid_angle / n->solid_angle;
    add_scaled(&sum, cc, 1.0f);
    if (ce > worst) {
      worst = ce;
      index = i;
    }
  }
  set_worst(n, index);
  c->transmission = v;
  c->colour = sum;
  sample_data(c)->value = worst;
  *visibility = v;
  *colour = sum;
  *error = worst;
}

bool po_sky_good_enough(KtSkyRenderData *rd, int form) {
  KtDouble total = 0;
  for (void *r : rd->roots) {
    auto *root = static_cast<SkyNode *>(r);
    if (root && node_centre(root)->transmission > 1e-6f) total += KiPhotoConvertToPhoto(&node_centre(root)->colour);
  }
  KtFloat e = 0;
  // Form 1 trusts the worst root kept up to date by the splits; the other form searches the roots
  // again and stores the answer, as needed after a fresh evaluation.
  if (form == 1) {
    if (!rd->worst_root) return true;
    e = node_error(static_cast<SkyNode *>(rd->worst_root));
  } else {
    SkyNode *w = choose_worst_root(rd);
    rd->worst_root = w;
    e = w ? node_error(w) : 0.0f;
  }
  // The floor of 0.1 keeps very dark points from being refined without end. With a total of 200
  // and an error bound of 0.5, refinement stops once the worst error is below 100; even with a
  // bound of 0 it stops below 0.02.
  const KtDouble T = total < 0.1 ? 0.1 : total;
  return T * 0.0001 > e || e < T * rd->error_bound;
}

// Takes a node out of the search by clearing its error, then renews the worst child of its
// ancestors and the worst root. Its colour and visibility still count.
void po_sky_defunct_qtree(KtSkyRenderData *rd, SkyNode *n) {
  set_error(n, 0);
  set_worst(n, 0);
  for (SkyNode *p = parent_of(n); p; p = parent_of(p)) worst_of_children(p);
  rd->worst_root = choose_worst_root(rd);
}

// Follows the worst child from the worst root down to the cut. Null means no visible root has an
// error left, which ends the callers' loops.
SkyNode *po_sky_worst_leaf(KtSkyRenderData *rd) {
  for (;;) {
    auto *n = static_cast<SkyNode *>(rd->worst_root);
    if (!n) return nullptr;
    while (!node_active(n) && !node_leaf(n)) n = n->children[node_worst(n)];
    // Nodes too deep or too small to split are retired and the search starts again from the top.
    // Since a retired node's error is zero, the loop moves on to other nodes.
    if (node_level(n) < rd->max_level && n->solid_angle >= 1e-6f) return n;
    po_sky_defunct_qtree(rd, n);
  }
}

KtLightSample *po_sky_visible_samples(KtSkyRenderData *rd) {
  KtLightSample *list = nullptr;
  for (void *r : rd->roots)
    if (r) append_visible(static_cast<SkyNode *>(r), &list);
  return list;
}

// Frees the node, its centre and its descendants. Corners are left alone, as they belong to the
// vertex ring and may be used by nodes that remain.
KtStatus po_sky_qtree_destroy(SkyUtilities *u, SkyNode *n) {
  if (!n || !u) return 0;
  KtStatus s = free_sample(u, node_centre(n));
  if (!node_leaf(n))
    for (SkyNode *c : n->children) s |= po_sky_qtree_destroy(u, c);
  // The root flag and the link array are read from the node, so this must come before the node is
  // released.
  if (node_root(n)) KiDeallocate(n->parent);
  s |= KiFreeListDeallocate(u->lists[1], n);
  return s;
}

/* ---- the render data's tree ------------------------------------------------------------------ */

KtStatus po_sky_free_tree(KtSkyRenderData *rd, SkyUtilities *u) {
  KtStatus s = 0;
  if (auto *head = static_cast<KtLightSample *>(rd->vertex_ring)) {
    KtLightSample *v = head->next;
    for (;;) {
      // The link and the test for the last sample are taken before the sample is freed, since
      // neither can be read afterwards.
      KtLightSample *next = v->next;
      const bool last = v == head;
      s |= free_sample(u, v);
      if (last) break;
      v = next;
    }
    rd->vertex_ring = nullptr;
  }
  for (void *&r : rd->roots) {
    s |= po_sky_qtree_destroy(u, static_cast<SkyNode *>(r));
    r = nullptr;
  }
  std::memset(rd->root_links, 0, sizeof rd->root_links);
  rd->worst_root = nullptr;
  return s;
}

KtStatus po_sky_build(KtSkyRenderData *rd, KtGenericLight *light) {
  SkyUtilities *u = utilities();
  if (!u) return KI_STATUS_NO_MEMORY;
  // A second build starts from an empty tree. A build that fails partway leaves its samples in the
  // ring and its nodes in the roots, where po_sky_free_tree can find them.
  if (rd->vertex_ring || rd->roots[0]) po_sky_free_tree(rd, u);

  // Four vertices one degree above the horizon and the zenith.
  const KtFloat a = 0.99984777f, b = 0.01744975f;
  const KtVector local[5] = {{a, 0, b}, {0, a, b}, {-a, 0, b}, {0, -a, b}, {0, 0, 1}};
  KtLightSample *v[5];
  for (int i = 0; i < 5; ++i) {
    KtVector d{};
    // The corners are given in the sky's own frame and turned into the scene's frame by the
    // transform, which must be set before the build.
    KiTransformVector(&d, &local[i], rd->transform);
    v[i] = po_sky_light_sample(rd, u, nullptr, d);
    if (!v[i]) return KI_STATUS_NO_MEMORY;
    if (auto *newest = static_cast<KtLightSample *>(rd->vertex_ring)) {
      v[i]->next = newest->next;
      newest->next = v[i];
    }
    rd->vertex_ring = v[i];
  }
  for (int i = 0; i < 4; ++i) {
    // Root i spans horizon corners i and i + 1 and the zenith, so root 3 closes the circle with
    // corners 3 and 0.
    SkyNode *r = po_sky_qtree_from_verts(rd, u, nullptr, v[i], v[(i + 1) % 4], v[4]);
    if (!r) return KI_STATUS_NO_MEMORY;
    rd->roots[i] = r;
  }
  for (int i = 0; i < 4; ++i) {
    rd->root_links[i][0] = rd->roots[i];
    // Pair i holds root i and the one before it. A root's first link goes to the next pair and its
    // second to its own, which is how root_across finds right and left.
    rd->root_links[i][1] = rd->roots[(i + 3) % 4];
  }
  for (int i = 0; i < 4; ++i) {
    auto **links = static_cast<void **>(static_cast<SkyNode *>(rd->roots[i])->parent);
    links[0] = rd->root_links[(i + 1) % 4];
    links[1] = rd->root_links[i];
  }

  // The set-up pass: an upward receiver without shadows.
  KtLightContext *lc = nullptr;
  if (KI_FAILED(KiLightContextCreate(light, &lc)) || !lc) return KI_STATUS_NO_MEMORY;
  lc->light = light;
  lc->no_normal = 0;
  lc->shadows = 0;
  lc->normal = rd->up;
  KtStatus s = 0;
  po_sky_eval_root_samples(rd, lc);
  // The set-up pass uses fixed levels of detail, independent of those given for shading.
  const KtNat32 initial = sky_level(0.2f), limit = sky_level(0.6f);
  for (void *r : rd->roots) s |= po_sky_init_sampling(rd, lc, static_cast<SkyNode *>(r), initial);
  if (s == 0) {
    KtStatus collected = 0;
    // No noise pointer is passed, so this pass looks along the true centre directions.
    po_sky_visibility(rd, lc, nullptr, &collected);
    for (void *r : rd->roots) {
      KtColour c{};
      KtFloat vis = 0, err = 0;
      po_skytree_up_from_leaves(static_cast<SkyNode *>(r), &c, &vis, &err);
    }
    if (!po_sky_good_enough(rd, 0)) {
      while (SkyNode *leaf = po_sky_worst_leaf(rd)) {
        KtBoolean split = 0;
        s = po_sky_refine_qtree(rd, lc, leaf, nullptr, &limit, &split);
        if (s) break;
        // The search allows leaves down to the render data's own maximum level, which can lie
        // beyond the limit used here. Without retiring a leaf that did not split, the loop would
        // pick it again and again.
        if (!split) po_sky_defunct_qtree(rd, leaf);
        if (po_sky_good_enough(rd, 1)) break;
      }
    }
  }
  if (s == 0) {
    rd->power = KtColour{0, 0, 0};
    // Root colours are already integrated over solid angle, so their sum is the light from the
    // whole sky without shadows. It is stored only when the pass succeeded.
    for (void *r : rd->roots) add_scaled(&rd->power, node_centre(static_cast<SkyNode *>(r))->colour, 1.0f);
  }
  // The temporary context goes on success and on failure alike.
  KiLightContextDestroy(lc);
  return s;
}

}  // namespace po

using namespace po;

KI_API KtStatus KiLightSkySamplesInitialise(KtLightContext *lc, KtLightContext **out, KtSkyRenderData *rd) {
  if (!lc || !out || !rd || !rd->roots[0]) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  // 0.9998477 is the cosine of one degree. The lowest sky corners stand one degree above the
  // horizon, so a surface facing down this squarely sees none of them; the null context with
  // status 0 means no light, not an error.
  if (!lc->no_normal && dot(rd->up, lc->normal) < -0.9998477f) {
    *out = nullptr;
    return 0;
  }
  po_sky_eval_root_samples(rd, lc);
  KtStatus s = 0;
  // Brings the cut to the minimum level before anything is looked at, so that the evaluation below
  // sees the final set of nodes.
  for (void *r : rd->roots) s |= po_sky_init_sampling(rd, lc, static_cast<SkyNode *>(r), rd->min_level);
  if (s) return s;
  KtStatus collected = 0;
  const KtInt32 state = po_sky_visibility(rd, lc, rd->noise_factor_ptr, &collected);
  if (state == kHidden) {
    *out = nullptr;
    return collected;
  }
  // Errors are summed towards the roots only when the sky is partly seen and refinement is
  // allowed. A result that is not good enough returns here with complete still 0 and no sample
  // list, leaving KiLightSkyRefineSolution to finish.
  if (state == kPartly && rd->can_refine) {
    for (void *r : rd->roots) {
      KtColour c{};
      KtFloat vis = 0, err = 0;
      po_skytree_up_from_leaves(static_cast<SkyNode *>(r), &c, &vis, &err);
    }
    if (!po_sky_good_enough(rd, 0)) return collected;
  }
  lc->samples = po_sky_visible_samples(rd);
  lc->complete = 1;
  return collected;
}

// Continues from the cut and errors the initialisation left in the render data, so it must follow
// that call for the same point, with no other point started in between. All refinement happens in
// this call, hence more is 0.
KI_API KtStatus KiLightSkyRefineSolution(KtLightContext *lc, KtFloat, KtFloat, KtFloat, KtInt32, KtBoolean *more) {
  if (more) *more = 0;
  if (!lc || !lc->light || !lc->light->render_data) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  auto *rd = static_cast<KtSkyRenderData *>(lc->light->render_data);
  while (SkyNode *leaf = po_sky_worst_leaf(rd)) {
    KtBoolean split = 0;
    // A failure or an interrupted shadow test ends the work before the sample list is made.
    if (const KtStatus s = po_sky_refine_qtree(rd, lc, leaf, nullptr, &rd->max_level, &split)) return s;
    // A leaf that could not be split loses its error, so the next search finds another one and the
    // loop comes to an end.
    if (!split) po_sky_defunct_qtree(rd, leaf);
    if (po_sky_good_enough(rd, 1)) break;
  }
  // The list is made last, from the final cut, because splitting replaces a node's sample by those
  // of its children.
  lc->samples = po_sky_visible_samples(rd);
  return 0;
}
