// The ray cast: the bound test, the tests of polygonal primitives polygon by polygon
// against their planes, the tests of every other primitive through its expansion,
// and the ring of records sorted by distance.

#include <cmath>
#include <cstring>

#include "gs_internal.h"
#include "ki_geom_entities.h"
#include "ki_geom_expand.h"
#include "ki_pipeline.h"
#include "kixform.h"

namespace {

using namespace gs;

constexpr KtFloat kSignless = 1e-6f;  // a direction component below this has sign 0
constexpr KtFloat kParallel = 1e-4f;  // |plane normal . direction| below this: no hit
constexpr KtFloat kOnEdge = 1e-5f;    // relative tolerance of a point on an edge

/* The offsets of the last polygonal primitive's contents tested on this thread. */
struct ContentsCache {
  // An offset of -1 means the contents lack that field. The initial null matches null contents,
  // whose offsets then stay -1, and polygonal_hit refuses them.
  KtContents *contents = nullptr;
  KtInt32 polys = -1, plane = -1, vrefs = -1, next = -1, world = -1, normal = -1;

  void use(KtContents *c) {
    // Primitives that share contents share offsets, so neighbours in a list usually skip the six
    // lookups. The cache is per thread and needs no lock.
    if (c == contents) return;
    contents = c;
    polys = KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS);
    plane = KiContentsFindOffset(c, KI_POLY_PROPERTY_PLANE);
    vrefs = KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS);
    next = KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT);
    world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD);
    normal = KiContentsFindOffset(c, KI_VERT_PROPERTY_NORMAL);
  }
};
thread_local ContentsCache t_cache;

template <typename T> T *pointer_at(const void *block, KtInt32 offset) {
  T *p = nullptr;
  // Copied byte by byte because the field sits at a run-time offset in an untyped block.
  std::memcpy(&p, static_cast<const char *>(block) + offset, sizeof p);
  return p;
}
const KtFloat *floats_at(const void *block, KtInt32 offset) {
  return reinterpret_cast<const KtFloat *>(static_cast<const char *>(block) + offset);
}

bool transformed(KtPrim *p) { return (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED) != 0; }
bool polygonal(KtPrim *p) {
  const KtNat32 type = KiPrimitiveGetFlags(p) & KI_PRIM_TYPE_MASK;
  return type == KI_PRIM_TYPE_POLYGON || type == KI_PRIM_TYPE_MESH;
}

// The box in world space: a transformed primitive's box goes through its transform.
bool world_box(KtPrim *p, const KtFloat own[6], KtFloat out[6]) {
  std::memcpy(out, own, 6 * sizeof(KtFloat));
  if (!transformed(p)) return true;
  KtTransform transform = KiPrimitiveGetTransform(p);
  // A primitive flagged as transformed but without a transform keeps its own box.
  if (!transform) return true;
  return KiTransformBounds(out, own, transform) == 0;
}

/* The polygon test: the distance and plane normal of a hit of polygon q. */
bool poly_hit(const Ray &ray, KtPrim *p, KtPolygon *q, bool double_sided, KtFloat *t_out, KtFloat plane_out[4]) {
  // Reads the offsets from the thread's cache, so polygonal_hit must have called use for this
  // primitive's contents first.
  const ContentsCache &c = t_cache;
  KtFloat plane[4];
  // A plane stored in the polygon is read directly; otherwise it is asked for as a property, and
  // without one the polygon cannot be hit.
  if (c.plane >= 0) {
    std::memcpy(plane, floats_at(q, c.plane), sizeof plane);
  } else {
    _data v = ki::data_none();
    if (KiPolygonGetProperty(p, q, KI_POLY_PROPERTY_PLANE, &v) != 0 || !v.value.ptr) return false;
    std::memcpy(plane, v.value.ptr, sizeof plane);
  }
  const KtFloat *o = ray.origin, *d = ray.direction;
  // Positive when the origin lies on the side the normal points to. A single-sided polygon is hit
  // from that side only, so an origin exactly on the plane misses it.
  const KtFloat side = plane[0] * o[0] + plane[1] * o[1] + plane[2] * o[2] + plane[3];
  if (!double_sided && !(side > 0)) return false;
  const KtFloat n = plane[0] * d[0] + plane[1] * d[1] + plane[2] * d[2];
  if (std::fabs(n) < kParallel) return false;
  // For the plane z = 0 with normal (0, 0, 1), origin z = 5 and direction (0, 0, -1), side is 5
  // and n is -1, so t is 5. A plane behind the origin gives a negative t, which the caller's range
  // test sorts out.
  const KtFloat t = -side / n;
  const KtFloat h[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
  // Drop the axis of the normal's largest component; u is crossed, v scanned.
  const KtFloat a = std::fabs(plane[0]), b = std::fabs(plane[1]), cc = std::fabs(plane[2]);
  // Dropping the largest component keeps the flattened polygon from collapsing to a line. A normal
  // (0.1, 0.9, 0.3) takes u = 2 and v = 0, so y is dropped; with all three equal, x is.
  int u, v;
  if (b > a) {
    if (cc > b) u = 1, v = 0;
    else if (cc > a) u = 2, v = 0;
    else u = 0, v = 2;
  } else {
    if (cc > a) u = 0, v = 1;
    else if (cc > b) u = 2, v = 1;
    else u = 1, v = 2;
  }
  auto *ring = pointer_at<KtVertexReference>(q, c.vrefs);
  if (!ring) return false;
  bool inside = false;
  KtVertexReference *node = ring;
  do {
    const KtFloat *A = floats_at(node->datum, c.world), *B = floats_at(node->next->datum, c.world);
    // The strict comparison on both ends counts a vertex at the scan height once: with h[v] = 4,
    // the edge 0 to 4 is not crossed and the edge 4 to 8 is. Edges level in v are skipped too, so
    // the division below never has a zero divisor.
    if ((A[v] > h[v]) != (B[v] > h[v])) {
      // The u where the edge crosses the scan height: from (0, 0) to (4, 4) at height 1 this gives
      // 1.
      const KtFloat e = A[u] - (A[u] - B[u]) * (A[v] - h[v]) / (A[v] - B[v]);
      // A point on a crossed edge counts as inside at once, whatever the parity so far, so that a
      // ray through an edge shared by two polygons does not slip between them. At u = 100 the
      // tolerance is about 1e-5 * 201 = 0.002.
      if (std::fabs(e - h[u]) < kOnEdge * (std::fabs(h[u]) + std::fabs(e) + 1)) {
        inside = true;
        break;
      }
      // Even-odd rule: each edge crossed on the lower-u side of the point flips the answer, so
      // concave outlines work as well.
      if (h[u] > e) inside = !inside;
    }
    node = node->next;
  } while (node != ring);
  if (!inside) return false;
  *t_out = t;
  std::memcpy(plane_out, plane, sizeof plane);
  return true;
}

// The vertex at the hit point, interpolated between the corners that bracket it
// (null when it cannot be made), and its weights.
struct Bracket {
  // A null first corner means that no bracket was found; hit_vertex and hit_normal both test it
  // before using the weights.
  KtVert *corners[4] = {};
  KtFloat weights[4] = {};
};
Bracket bracket_of(const Ray &ray, KtPrim *p, KtPolygon *q, KtFloat t, const KtFloat plane[4]) {
  Bracket k;
  const KtPoint h = {ray.origin[0] + t * ray.direction[0], ray.origin[1] + t * ray.direction[1],
                     ray.origin[2] + t * ray.direction[2]};
  const KtVector n = {plane[0], plane[1], plane[2]};
  KtFloat between[2], lower[2], upper[2];
  KsPointWeightPolygon(&h, p, q, &n, k.corners, between, lower, upper);
  // Each corner's weight is its share along its own edge times that edge's share. With between
  // 0.25 and 0.75, lower 0.5 and 0.5, upper 0.2 and 0.8, the four are 0.125, 0.125, 0.15 and 0.6,
  // which add up to 1.
  k.weights[0] = lower[0] * between[0];
  k.weights[1] = lower[1] * between[0];
  k.weights[2] = upper[0] * between[1];
  k.weights[3] = upper[1] * between[1];
  return k;
}

// The vertex belongs to the caller, who destroys it; a failed interpolation destroys it here and
// gives null.
KtVert *hit_vertex(KtPrim *p, const Bracket &k) {
  if (!k.corners[0]) return nullptr;
  KtVert *v = KiVertexCreate(p);
  if (!v) return nullptr;
  if (KiVertexInterpolate(p, p, 4, const_cast<KtVert **>(k.corners), k.weights, v) != 0) {
    KiVertexDestroy(p, v);
    return nullptr;
  }
  return v;
}

// The normal at the hit: the corners' normals weighted as the hit vertex would be,
// else the plane's.
void hit_normal(const Bracket &k, const KtFloat plane[4], KtFloat out[3]) {
  const ContentsCache &c = t_cache;
  // The plane's normal is written first, so each early return below leaves a usable answer.
  out[0] = plane[0], out[1] = plane[1], out[2] = plane[2];
  if (c.normal < 0 || !k.corners[0]) return;
  KtFloat sum[3] = {0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const KtFloat *n = floats_at(k.corners[i], c.normal);
    for (int j = 0; j < 3; ++j) sum[j] += k.weights[i] * n[j];
  }
  const KtFloat length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // Corner normals that cancel out have no direction, and dividing by their length would fail; the
  // plane's normal stays.
  if (!(length > 0)) return;
  for (int j = 0; j < 3; ++j) out[j] = sum[j] / length;
}

/* The polygonal primitive test. */
bool polygonal_hit(const Ray &ray, KtPrim *p, KtIntersection *record, Hit *hit) {
  // Must come before poly_hit and hit_normal, which take their offsets from this cache without
  // checking whose they are.
  t_cache.use(KiPrimitiveGetContents(p));
  const ContentsCache &c = t_cache;
  // Only these three fields are indispensable. Without a plane the property is asked for, without
  // a normal the plane's serves, and without next only the first polygon is tested.
  if (c.polys < 0 || c.vrefs < 0 || c.world < 0) return false;
  const bool double_sided = (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_SIDEDNESS) != 0;
  auto *first = pointer_at<KtPolygon>(p->properties, c.polys);
  KtPolygon *best = nullptr;
  KtFloat best_t = kFar, best_plane[4] = {0, 0, 0, 0};
  for (KtPolygon *q = first; q;) {
    KtFloat t, plane[4];
    // The range is tested before the distance, so a polygon in front of the near limit cannot hide
    // one behind it. The strict comparison keeps the first of two polygons at equal distance.
    if (poly_hit(ray, p, q, double_sided, &t, plane) && ray.in_range(t) && (!best || t < best_t)) {
      best = q;
      best_t = t;
      std::memcpy(best_plane, plane, sizeof plane);
    }
    // An interrupt ends the search but not the answer: the nearest hit found so far is still
    // reported.
    if (interrupted() || c.next < 0) break;
    q = pointer_at<KtPolygon>(q, c.next);
    if (q == first) break;
  }
  if (!best) return false;
  hit->distance = best_t;
  const Bracket k = bracket_of(ray, p, best, best_t, best_plane);
  hit_normal(k, best_plane, hit->normal);
  // The call-back comes last because it may pick again on this thread, which refills the offset
  // cache that c refers to. It may be handed a null vertex, and a real one is destroyed as soon as
  // it returns, so it must not keep the pointer.
  if (record && record->process) {
    KtVert *v = hit_vertex(p, k);
    const KtDoublePoint o = {ray.origin[0], ray.origin[1], ray.origin[2]};
    const KtDoubleVector d = {ray.direction[0], ray.direction[1], ray.direction[2]};
    record->process(record, &o, &d, p, v);
    if (v) KiVertexDestroy(p, v);
  }
  return true;
}

bool test_child(const Ray &ray, KtPrim *child, KtIntersection *record, Hit *hit);

/* The expansion test: the best of the children. */
bool expansion_hit(const Ray &ray, KtPrim *p, KtIntersection *record, Hit *hit) {
  State *s = state();
  // Expanding with the module's contents gives the children the planes, world positions and
  // normals that the polygon test reads. Without a state the choice of contents is left to the
  // expansion.
  _pref *ring = KiPrimitiveExpand(p, s ? s->pick_contents : nullptr, 2);
  if (!ring) return false;
  bool any = false;
  _pref *node = ring;
  do {
    auto *child = static_cast<KtPrim *>(node->datum);
    Hit h;
    // The incoming distance must be kFar or nothing could be accepted at first. With <= the later
    // of two equally near children wins, unlike the polygons of one primitive.
    if (child && test_child(ray, child, record, &h) && h.distance <= hit->distance) {
      *hit = h;
      any = true;
    }
    node = node->next;
    if (interrupted()) break;
  } while (node && node != ring);
  // Reached from both ends of the loop, interrupt included. The hit holds plain numbers, so
  // nothing refers to the children afterwards.
  KiPrimitiveReferenceContract(ring);
  return any;
}

// Tests one child by its box first, then directly or by expanding it again.
bool test_child(const Ray &ray, KtPrim *child, KtIntersection *record, Hit *hit) {
  _data b = ki::data_none();
  if (KiPrimitiveGetProperty(child, KI_PRIM_PROPERTY_BOUNDS, &b) != 0 || !b.value.ptr) return false;
  KtFloat box[6];
  if (!world_box(child, static_cast<const KtFloat *>(b.value.ptr), box) || !ray.meets_box(box)) return false;
  // A transformed polygon or mesh is not tested directly; it goes through another expansion like
  // the remaining types.
  if (!transformed(child) && polygonal(child)) return polygonal_hit(ray, child, record, hit);
  return expansion_hit(ray, child, record, hit);
}

// Inserts the node before the first record at least as far: the handle stays the
// nearest, and a new record precedes older ones of equal distance.
void insert_sorted(KtIntersectionReference *&handle, KtIntersectionReference *&tail, KtIntersectionReference *node) {
  // The distance is read from the record, so it has to be filled in before the node is inserted.
  const KtDouble t = static_cast<KtIntersection *>(node->datum)->distance;
  if (!handle) {
    handle = tail = node;
    node->next = node;
    return;
  }
  auto distance = [](KtIntersectionReference *n) { return static_cast<KtIntersection *>(n->datum)->distance; };
  if (distance(handle) >= t) {
    node->next = handle;
    // A new nearest record also becomes what the tail points to, or the ring would no longer
    // close.
    tail->next = node;
    handle = node;
    return;
  }
  KtIntersectionReference *previous = handle;
  while (previous->next != handle && distance(previous->next) < t) previous = previous->next;
  // With 2, 5 and 7 in the ring, a new 5 stops behind 2 and lands before the older 5. A new 9
  // stops at 7, which is the tail, so the tail moves to it.
  node->next = previous->next;
  previous->next = node;
  if (previous == tail) tail = node;
}

}  // namespace

void gs::Ray::set(const KtFloat o[3], const KtFloat d[3]) {
  // The range is left alone, so callers set it separately. The direction is stored as given, which
  // makes each parameter a multiple of its length.
  for (int k = 0; k < 3; ++k) {
    origin[k] = o[k];
    direction[k] = d[k];
    // A tiny component would give an enormous inverse; meets_box looks only at the origin on such
    // an axis.
    if (std::fabs(d[k]) < kSignless) {
      sign[k] = 0;
      inverse[k] = 0;
    } else {
      sign[k] = d[k] < 0 ? -1 : 1;
      inverse[k] = 1.0f / d[k];
    }
  }
}

bool gs::Ray::meets_box(const KtFloat b[6]) const {
  // The parameters between which the ray is inside all the slabs seen so far; each axis can only
  // narrow them.
  KtFloat tnear = -kFar, tfar = kFar;
  for (int k = 0; k < 3; ++k) {
    const KtFloat lo = b[2 * k], hi = b[2 * k + 1];
    if (sign[k] == 0) {
      // The ray does not move along this axis, so it stays within the slab or outside it for its
      // whole length.
      if (origin[k] < lo || origin[k] > hi) return false;
      continue;
    }
    KtFloat t1 = (lo - origin[k]) * inverse[k], t2 = (hi - origin[k]) * inverse[k];
    // Going down an axis the ray meets the upper side first, and the swap makes t1 the entry
    // again. With origin 10, direction -1 and slab 2 to 4, the values 8 and 6 become 6 and 8.
    if (sign[k] < 0) std::swap(t1, t2);
    if (t1 > tnear) tnear = t1;
    if (t2 < tfar) tfar = t2;
    // Equal values still pass, so the flat box of a polygon lying in an axis plane can be met. The
    // ray's own range plays no part here; it is applied to each polygon hit.
    if (tnear > tfar) return false;
  }
  return true;
}

void gs::clear_status() {
  State *s = state();
  if (s && s->status_word) *s->status_word = 0;
}

bool gs::interrupted() {
  State *s = state();
  if (!s) return false;
  if (s->interrupt && s->interrupt() != 0) {
    // Recording the bit makes the interrupt last: later calls answer true from the status word,
    // even if the driver's check has gone quiet, until clear_status.
    if (s->status_word) *s->status_word |= kInterrupted;
    return true;
  }
  return s->status_word && (*s->status_word & kInterrupted) != 0;
}

bool gs::prim_hit(const Ray &ray, KtPrim *p, KtIntersection *record, Hit *hit) {
  // Set before the early returns, so a miss leaves the distance at kFar, and expansion_hit relies
  // on this starting value.
  hit->distance = kFar;
  if (!p) return false;
  KtFloat own[6], box[6];
  if (KiPrimitiveGetBounds(p, own) != 0) return false;
  if (!world_box(p, own, box) || !ray.meets_box(box)) return false;
  const bool hit_one = !transformed(p) && polygonal(p) ? polygonal_hit(ray, p, record, hit)
                                                       : expansion_hit(ray, p, record, hit);
  // The ray's upper limit can exceed kFar when a large far distance is divided by a small cosine,
  // so the reported distance is capped.
  if (hit->distance > kFar) hit->distance = kFar;
  return hit_one;
}

KtStatus gs::cast(const Ray &ray, KtIntersectionReference **out) {
  *out = nullptr;
  clear_status();
  _pref *list = KiPrimitiveListGet();
  // An empty list is a success with a null ring, not an error.
  if (!list) return 0;
  KtIntersectionReference *handle = nullptr, *tail = nullptr;
  _pref *node = list;
  do {
    auto *p = static_cast<KtPrim *>(node->datum);
    Hit hit;
    // No record is passed, so a cast over the list never runs a process call-back.
    if (p && prim_hit(ray, p, nullptr, &hit)) {
      KtIntersection *r = KiIntersectionCreate();
      KtIntersectionReference *ref = r ? KiIntersectionReferenceCreate(r) : nullptr;
      if (!ref) {
        // The new record is not in the ring yet, so destroying the ring would miss it.
        if (r) KiIntersectionDestroy(r);
        destroy_ring(handle);
        return kNoMemory;
      }
      r->primitive = p;
      r->distance = hit.distance;
      std::memcpy(r->normal, hit.normal, sizeof r->normal);
      for (int k = 0; k < 3; ++k) r->point[k] = KtFloat(ray.origin[k] + hit.distance * ray.direction[k]);
      insert_sorted(handle, tail, ref);
    }
    node = node->next;
    // An interrupted cast still returns 0 with the records found so far; the status word tells the
    // caller that the list was not finished.
    if (interrupted()) break;
  } while (node && node != list);
  *out = handle;
  return 0;
}
