// The standard properties of polygons, edges and vertices, declared when the
// module starts, and their call-backs: ring links, the polygon's plane, area,
// normal deviation and vertex count, the edge's links, and the vertex defaults
// and interpolation markers.

#include <cmath>
#include <cstring>

#include "pg_internal.h"

namespace {

using ki::as_func;

// A property code holds a kind as well as an index. Layout slots and property definitions are
// addressed by the index alone, so codes pass through here before any lookup.
inline KtNat32 idx(KtNat32 code) { return KI_PROPERTY_INDEX(code); }
inline _KtGenericReference *ring_at(KtPrim *p, KtNat32 k, void *b, KtNat32 code) {
  return static_cast<_KtGenericReference *>(pg_ptr_at(pg_layout(p, k), b, idx(code)));
}

/* ---- shared ------------------------------------------------------------------------------------------- */

KtStatus store_self(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  // The block's own address makes a new polygon a ring of one through `next` and `prev`. For a
  // vertex's `covert` it means no other vertex: write_verts leaves out a covert that is the vertex
  // itself.
  pg_set_ptr_at(pg_layout(p, k), b, i, b);
  return 0;
}

// The array length is deduced from the argument, so `sizeof v` is the size of the whole array and
// not of a pointer. A layout without the property gives no address, and that counts as success
// with nothing stored.
template <int kN> KtStatus store_floats(KtPrim *p, void *b, KtNat32 k, KtNat32 i, const KtFloat (&v)[kN]) {
  if (void *at = pg_at(pg_layout(p, k), b, i)) std::memcpy(at, v, sizeof v);
  return 0;
}

/* ---- polygons ------------------------------------------------------------------------------------------- */

// The world positions of a ring's vertices, in ring order from the node given.
template <typename F> KtNat32 each_ring_position(_KtGenericReference *ring, KtInt32 world, F f) {
  // A negative offset means that the vertex layout does not hold the property, so there is nothing
  // to read at any node.
  if (!ring || world < 0) return 0;
  KtNat32 n = 0;
  _KtGenericReference *node = ring;
  // The test comes after the step because the start node is also the end mark: a ring A, B, C
  // visits A, B, C and stops on meeting A again. A chain that ends in null stops there too.
  do {
    // A node without a vertex is passed over and not counted, so the result can be smaller than
    // the number of nodes.
    if (node->datum) {
      KtFloat x[3];
      std::memcpy(x, static_cast<char *>(node->datum) + world, sizeof x);
      f(x);
      ++n;
    }
    node = node->next;
  } while (node && node != ring);
  return n;
}

// The world positions of a polygon's vertices, in ring order from its vrefs node.
template <typename F> KtNat32 each_position(KtPrim *p, void *poly, F f) {
  // The offset is taken from this primitive's own vertex layout, since `world` can lie at another
  // place in another primitive's vertices.
  return each_ring_position(ring_at(p, pg::kPoly, poly, KI_POLY_PROPERTY_VREFS),
                            pg_layout(p, pg::kVert)->slot[idx(KI_VERT_PROPERTY_WORLD)].offset, f);
}

// Asks through the property getter rather than computing directly. The answer may point into
// t_pg.plane, which plane_default overwrites for the next polygon, so use it before asking for
// another plane. The status is dropped; callers test for null instead.
const KtFloat *plane_of(KtPrim *p, void *poly) {
  _data v = ki::data_none();
  ks_pg_get_entity_property(pg_layout(p, pg::kPoly), p, poly, KI_POLY_PROPERTY_PLANE, &v);
  return static_cast<const KtFloat *>(v.value.ptr);
}

// Sums the cross products of successive vertices about the origin, projects the sum on the plane's
// normal and halves it. For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0 the z terms are 0,
// 1, 1 and 0; their sum 2 along the normal (0,0,1) gives the area 1.
KtFloat area_of(KtPrim *p, void *poly) {
  double first[3] = {0, 0, 0}, prev[3] = {0, 0, 0}, s[3] = {0, 0, 0};
  bool any = false;
  auto cross_add = [&](const double *a, const double *b) {
    s[0] += a[1] * b[2] - a[2] * b[1];
    s[1] += a[2] * b[0] - a[0] * b[2];
    s[2] += a[0] * b[1] - a[1] * b[0];
  };
  each_position(p, poly, [&](const KtFloat *x) {
    const double c[3] = {x[0], x[1], x[2]};
    // The first vertex has no predecessor yet. It is kept to close the outline after the walk.
    if (!any) {
      std::memcpy(first, c, sizeof c);
      any = true;
    } else {
      cross_add(prev, c);
    }
    std::memcpy(prev, c, sizeof c);
  });
  if (!any) return 0.0f;
  // Adds the edge from the last vertex back to the first. Without it the sum would depend on where
  // the polygon lies relative to the origin.
  cross_add(prev, first);
  const KtFloat *plane = plane_of(p, poly);
  if (!plane) return 0.0f;
  // The sum is gathered in double, where large terms cancel with less loss, and narrowed only
  // here. Moving the narrowing changes the last digits of the stored areas.
  const KtFloat sx = static_cast<KtFloat>(s[0]), sy = static_cast<KtFloat>(s[1]), sz = static_cast<KtFloat>(s[2]);
  return static_cast<KtFloat>(0.5 * (sx * plane[0] + sy * plane[1] + sz * plane[2]));
}

// Twice the widest angle between the polygon's normal and the normal of one of its vertices, in
// radians. If the smallest absolute dot product is 0.866, the angle is about 30 degrees and the
// result about 1.047. The absolute value makes a vertex normal that points the other way count as
// equally close.
KtFloat angle_of(KtPrim *p, void *poly) {
  const KtEntityContents *vl = pg_layout(p, pg::kVert);
  const KtInt32 normal = vl->slot[idx(KI_VERT_PROPERTY_NORMAL)].offset;
  _KtGenericReference *ring = ring_at(p, pg::kPoly, poly, KI_POLY_PROPERTY_VREFS);
  if (normal < 0 || !ring) return 0.0f;
  const KtFloat *plane = plane_of(p, poly);
  if (!plane) return 0.0f;
  // Starting at 1 and only going down keeps the argument of acos between 0 and 1, even when
  // rounding puts a dot product slightly above 1.
  KtFloat m = 1.0f;
  _KtGenericReference *node = ring;
  do {
    if (node->datum) {
      KtFloat n[3];
      std::memcpy(n, static_cast<char *>(node->datum) + normal, sizeof n);
      const KtFloat dot = std::fabs(plane[0] * n[0] + plane[1] * n[1] + plane[2] * n[2]);
      if (dot < m) m = dot;
    }
    node = node->next;
  } while (node && node != ring);
  return 2.0f * std::acos(m);
}

// Used both for the stored and for the computed `nverts`, so the two count in the same way.
KtNat32 vref_count(KtPrim *p, void *poly) { return pg_ring_size(ring_at(p, pg::kPoly, poly, KI_POLY_PROPERTY_VREFS)); }

KtStatus poly_self_default_next(KtPrim *, void *b, _data *out) {
  // A pointer property is answered by the address of a place that holds it, so the value needs
  // somewhere to live after the return. `next` and `prev` have separate places in t_pg, so that
  // reading one leaves the answer of the other intact.
  t_pg.poly_next = b;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.poly_next);
}
KtStatus poly_self_default_prev(KtPrim *, void *b, _data *out) {
  t_pg.poly_prev = b;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.poly_prev);
}
KtStatus poly_prim_create(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  // Stores the owning primitive in the polygon's block. poly_prim_default gives the same answer
  // without a stored value.
  pg_set_ptr_at(pg_layout(p, k), b, i, p);
  return 0;
}
KtStatus poly_prim_default(KtPrim *p, void *, _data *out) {
  t_pg.poly_prim = p;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.poly_prim);
}
KtStatus poly_edges_default(KtPrim *, void *, _data *out) {
  t_pg.poly_edges = nullptr;
  return pg_answer(out, KI_TYPE_POINTER, &t_pg.poly_edges);
}

KtStatus vrefs_destroy(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  auto *ring = static_cast<_KtGenericReference *>(pg_ptr_at(pg_layout(p, k), b, i));
  // The slot is emptied before the ring is released, so the polygon never holds a pointer to
  // released nodes.
  pg_set_ptr_at(pg_layout(p, k), b, i, nullptr);
  // A clipped outline that is the ring itself goes with it, not a second time.
  if (ring && ring_at(p, pg::kPoly, b, KI_POLY_PROPERTY_VREFSCLIP) == ring)
    pg_set_ptr_at(pg_layout(p, k), b, idx(KI_POLY_PROPERTY_VREFSCLIP), nullptr);
  return ks_pg_release_ring(ring);  // the vertices stay
}

// A clipped outline that is not the polygon's own ring: vertices made by clipping
// (in no vertex ring: their next is null) go with it.
KtStatus vrefsclip_destroy(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  auto *clip = static_cast<_KtGenericReference *>(pg_ptr_at(pg_layout(p, k), b, i));
  // A clipped outline shared with `vrefs` is left in its slot for vrefs_destroy, so the two
  // call-backs may run in either order.
  if (!clip || clip == ring_at(p, pg::kPoly, b, KI_POLY_PROPERTY_VREFS)) return 0;
  pg_set_ptr_at(pg_layout(p, k), b, i, nullptr);
  const KtEntityContents *vl = pg_layout(p, pg::kVert);
  const KtNat32 next = idx(KI_VERT_PROPERTY_NEXT);
  // Without a `next` property, vertices made by clipping cannot be told from those in the vertex
  // ring, so just the reference nodes are given back.
  if (vl->slot[next].offset < 0) return KiGenericReferenceDestroy(clip, nullptr);
  KtStatus s = 0;
  while (clip) {
    _KtGenericReference *node = nullptr;
    // Each turn detaches one node and goes on with what remains, until nothing is left. The vertex
    // is taken from the node before the node is destroyed.
    clip = KiGenericReferenceRemove(clip, &node);
    void *vertex = node ? node->datum : nullptr;
    // A vertex with a `next` is still in the primitive's vertex ring and stays. Statuses are
    // gathered with OR, so one failure does not keep the rest of the outline from being released.
    if (vertex && !pg_ptr_at(vl, vertex, next)) s |= ks_pg_deallocate_geom(p, pg::kVert, vl, vertex);
    s |= KiGenericReferenceDestroy(node, nullptr);
  }
  return s;
}

KtStatus vrefsclip_copy(KtPrim *, void *, KtPrim *target, void *target_block) {
  // The copy starts without a clipped outline. If it kept the source's pointer, the destroy
  // call-backs of both polygons would release the same nodes.
  pg_set_ptr_at(pg_layout(target, pg::kPoly), target_block, idx(KI_POLY_PROPERTY_VREFSCLIP), nullptr);
  return 0;
}

KtStatus store_float(KtPrim *p, void *b, KtNat32 i, KtFloat v) {
  // The slot is looked up in the polygon layout whatever kind the call-back was given, so this
  // helper fits polygon properties only.
  if (void *at = pg_at(pg_layout(p, pg::kPoly), b, i)) std::memcpy(at, &v, sizeof v);
  return 0;
}

// The create form computes once and stores the value in the block, so it reflects the vertices and
// plane of that moment. The default form below computes afresh at each call and stores nothing in
// the polygon.
KtStatus area_create(KtPrim *p, void *b, KtNat32, KtNat32 i) { return store_float(p, b, i, area_of(p, b)); }
KtStatus area_default(KtPrim *p, void *b, _data *out) {
  t_pg.area = area_of(p, b);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, &t_pg.area);
}

// Reads the area through the property getter, so that an area already stored is used instead of
// summing the vertices again. An area of 6.25 gives 2.5; no answer counts as an area of 0.
KtFloat sqrt_area_of(KtPrim *p, void *b) {
  _data v = ki::data_none();
  ks_pg_get_entity_property(pg_layout(p, pg::kPoly), p, b, KI_POLY_PROPERTY_AREA, &v);
  KtFloat a = 0.0f;
  if (v.value.ptr) std::memcpy(&a, v.value.ptr, sizeof a);
  return std::sqrt(a);
}
KtStatus sqrtarea_create(KtPrim *p, void *b, KtNat32, KtNat32 i) { return store_float(p, b, i, sqrt_area_of(p, b)); }
KtStatus sqrtarea_default(KtPrim *p, void *b, _data *out) {
  t_pg.sqrtarea = sqrt_area_of(p, b);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, &t_pg.sqrtarea);
}

KtStatus angle_create(KtPrim *p, void *b, KtNat32, KtNat32 i) { return store_float(p, b, i, angle_of(p, b)); }
KtStatus angle_default(KtPrim *p, void *b, _data *out) {
  t_pg.angle = angle_of(p, b);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, &t_pg.angle);
}

KtStatus nverts_create(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  const KtNat32 n = vref_count(p, b);
  if (void *at = pg_at(pg_layout(p, k), b, i)) std::memcpy(at, &n, sizeof n);
  return 0;
}
KtStatus nverts_default(KtPrim *p, void *b, _data *out) {
  t_pg.poly_nverts = vref_count(p, b);
  return pg_answer(out, KI_TYPE_NAT32_PTR, &t_pg.poly_nverts);
}

KtStatus plane_create(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  auto *at = static_cast<KtFloat *>(pg_at(pg_layout(p, k), b, i));
  // The plane is written straight into the block. For a degenerate outline nothing is written and
  // the failure status is passed on.
  return at ? ks_pg_polygon_plane_equation(p, b, at) : 0;
}
KtStatus plane_default(KtPrim *p, void *b, _data *out) {
  const KtEntityContents *l = pg_layout(p, pg::kPoly);
  // A layout with `planeptr` takes precedence: the pointer stored there is answered as it stands
  // and nothing is computed. It may be null, which area_of and angle_of take as no plane.
  if (pg_at(l, b, idx(KI_POLY_PROPERTY_PLANEPTR)))
    return pg_answer(out, KI_TYPE_FLOAT_PTR, pg_ptr_at(l, b, idx(KI_POLY_PROPERTY_PLANEPTR)));
  // The buffer is cleared first because a degenerate polygon leaves it unwritten, and the plane of
  // the polygon asked about before would show through. Such a polygon answers four zeros together
  // with the failure status.
  std::memset(t_pg.plane, 0, sizeof t_pg.plane);
  const KtStatus s = ks_pg_polygon_plane_equation(p, b, t_pg.plane);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, t_pg.plane) | s;
}

/* ---- edges ------------------------------------------------------------------------------------------------ */

KtStatus edge_edges_create(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  // The property holds two pointers, as its table entry declares, and both start as the edge
  // itself.
  if (void *at = pg_at(pg_layout(p, k), b, i)) {
    void *pair[2] = {b, b};
    std::memcpy(at, pair, sizeof pair);
  }
  return 0;
}

// An edge's own one-node reference (of a single polygon) goes with it; a reference
// into a polygon's ring belongs to the polygon.
KtStatus edge_vrefs_destroy(KtPrim *p, void *b, KtNat32 k, KtNat32 i) {
  const KtPrimFlag type = pg_type(p);
  // For other primitive types the reference is left alone, and the slot keeps its value.
  if (type != KI_PRIM_TYPE_POLYGON && type != KI_PRIM_TYPE_MESH) return 0;
  auto *node = static_cast<_KtGenericReference *>(pg_ptr_at(pg_layout(p, k), b, i));
  // A node that is its own successor is the edge's own; a longer ring is one that a polygon
  // releases in vrefs_destroy.
  if (!node || node->next != node) return 0;
  pg_set_ptr_at(pg_layout(p, k), b, i, nullptr);
  return ks_pg_release_ring(node);
}

/* ---- vertices ------------------------------------------------------------------------------------------------ */

constexpr KtFloat kZero3[3] = {0, 0, 0};
constexpr KtFloat kZero4[4] = {0, 0, 0, 0};
constexpr KtFloat kUp[3] = {0, 0, 1};

// A new normal is the unit vector along z, the same value that normal_default answers, so stored
// and missing normals start out alike.
KtStatus normal_create(KtPrim *p, void *b, KtNat32 k, KtNat32 i) { return store_floats(p, b, k, i, kUp); }

// The defaults are set again at every read: a caller that wrote through the pointer
// changes no later default.
KtStatus screen_default(KtPrim *, void *, _data *out) {
  std::memcpy(t_pg.screen, kZero4, sizeof kZero4);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, t_pg.screen);
}
KtStatus colour_default(KtPrim *, void *, _data *out) {
  std::memcpy(t_pg.colour, kZero3, sizeof kZero3);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, t_pg.colour);
}
KtStatus normal_default(KtPrim *, void *, _data *out) {
  std::memcpy(t_pg.normal, kUp, sizeof kUp);
  return pg_answer(out, KI_TYPE_FLOAT_PTR, t_pg.normal);
}

/* ---- the tables ----------------------------------------------------------------------------------------------- */

using Callback = PgStandardCallback;
using StandardProperty = PgStandardProperty;

constexpr KtType kP = KI_TYPE_POINTER, kN = KI_TYPE_NAT32, kF = KI_TYPE_FLOAT, kB = KI_TYPE_BITFIELD;

// Gives an interpolation mode the type of a function, so that it can stand in the same table
// column as real call-backs such as ks_pg_interp_param_change.
KtFunc marker(KtNat32 m) { return KI_INTERP_MARKER(m); }

}  // namespace

KtStatus ks_pg_polygon_plane_equation(KtPrim *p, void *poly, KtFloat *plane) {
  if (!p || !poly || !plane) return 0;
  const KtPrimFlag type = pg_type(p);
  // The test relies on the numeric order of the type codes from polygon to the second mesh type.
  // For a type outside that range the answer is 0 and `plane` keeps its contents, so success alone
  // does not prove that a plane was written.
  if (type < KI_PRIM_TYPE_POLYGON || type > KI_PRIM_TYPE_MESH_2) return 0;
  return ks_pg_ring_plane(ring_at(p, pg::kPoly, poly, KI_POLY_PROPERTY_VREFS),
                          pg_layout(p, pg::kVert)->slot[idx(KI_VERT_PROPERTY_WORLD)].offset, plane);
}

namespace {

// The plane about the centre (cx, cy, cz) of n corners, which `each` visits in ring
// order: the summed cross products of the corners' offsets from the centre.
template <typename Each>
KtStatus plane_about(KtNat32 n, double cx, double cy, double cz, Each &&each, KtFloat *plane) {
  // The centre arrives as plain sums and becomes a mean here, so n must not be 0;
  // ks_pg_corners_plane returns earlier in that case. Working from the centre keeps the products
  // small for a polygon far from the origin.
  cx /= n;
  cy /= n;
  cz /= n;
  double fx = 0, fy = 0, fz = 0, px = 0, py = 0, pz = 0, nx = 0, ny = 0, nz = 0;
  bool any = false;
  each([&](const KtFloat *x) {
    // For a unit square at z = 3 the offsets are half a unit each way. The four cross products are
    // 0.5 each along z, their sum is 2 (twice the area), and the plane comes out as (0, 0, 1, -3).
    const double dx = x[0] - cx, dy = x[1] - cy, dz = x[2] - cz;
    if (!any) {
      fx = dx, fy = dy, fz = dz;
      any = true;
    } else {
      nx += py * dz - pz * dy;
      ny += pz * dx - px * dz;
      nz += px * dy - py * dx;
    }
    px = dx, py = dy, pz = dz;
  });
  // The edge from the last corner back to the first, which the visit itself does not cover.
  nx += py * fz - pz * fy;
  ny += pz * fx - px * fz;
  nz += px * fy - py * fx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  const double tolerance = g_pg ? g_pg->control.plane_tolerance.load(std::memory_order_relaxed) : 1e-15;
  // Written as a negated comparison so that a length that is not a number is refused too. `plane`
  // has not been touched at this point.
  if (!(len > tolerance)) return KI_STATUS_FAIL;  // degenerate: no plane
  const double a = nx / len, b = ny / len, c = nz / len;
  plane[0] = static_cast<KtFloat>(a);
  plane[1] = static_cast<KtFloat>(b);
  plane[2] = static_cast<KtFloat>(c);
  // The fourth value makes the plane pass through the centre of the corners, so for corners that
  // are not quite flat it runs between them.
  plane[3] = static_cast<KtFloat>(-(a * cx + b * cy + c * cz));
  return 0;
}

}  // namespace

KtStatus ks_pg_corners_plane(const KtFloat (*corners)[3], KtNat32 n, KtFloat *plane) {
  // No corners is not an error: the answer is 0 and `plane` stays as it was.
  if (n == 0) return 0;
  double cx = 0, cy = 0, cz = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    cx += corners[i][0];
    cy += corners[i][1];
    cz += corners[i][2];
  }
  return plane_about(
      n, cx, cy, cz,
      [&](auto &&corner) {
        for (KtNat32 i = 0; i < n; ++i) corner(corners[i]);
      },
      plane);
}

/* ---- planes a batch at a time ---- */

namespace {

using Floats = float __attribute__((vector_size(PgPlaneBatch::kLanes * sizeof(float))));
using Doubles = double __attribute__((vector_size(PgPlaneBatch::kLanes * sizeof(double))));

// The planes of a group's polygons, one to a lane, lane by lane the same operations
// in the same order as plane_about (so the same roundings; a division by a power of
// two is the multiplication by its inverse, exactly): the divisions and roots of
// the polygons of a group overlap. N is the number of corners when it is known
// here (0: the group's).
template <KtNat32 N>
[[gnu::always_inline]] inline void group_planes(const PgPlaneBatch::Group &g, double tolerance) {
  constexpr KtNat32 kL = PgPlaneBatch::kLanes;
  // With N given, the loop bounds are constants the compiler can unroll. The arrays below hold
  // kCorners entries, so a group must not have more corners than that.
  const KtNat32 n = N ? N : g.n;
  Doubles x[PgPlaneBatch::kCorners], y[PgPlaneBatch::kCorners], z[PgPlaneBatch::kCorners];
  Doubles cx = {}, cy = {}, cz = {};
  for (KtNat32 i = 0; i < n; ++i) {
    // Loaded by copies: clang keeps the vector type's own alignment on the alias.
    Floats f[3];
    // Corners are stored by component: all lanes' x of a corner, then all y, then all z. With four
    // lanes, the y of corner 1 in lane 2 would be float 3 * 1 * 4 + 4 + 2 = 18. PgPlaneBatch::add
    // relies on the same order.
    std::memcpy(f, g.corners + 3 * i * kL, sizeof f);
    x[i] = __builtin_convertvector(f[0], Doubles);
    y[i] = __builtin_convertvector(f[1], Doubles);
    z[i] = __builtin_convertvector(f[2], Doubles);
    cx += x[i];
    cy += y[i];
    cz += z[i];
  }
  const double count = n;
  // True for powers of two: 4 & 3 is 0, so quadrilaterals multiply by 0.25, which is exact. 3 & 2
  // is 2, so triangles divide, because a third has no exact binary form and multiplying could
  // round differently from plane_about.
  if ((n & (n - 1)) == 0) {
    const double inverse = 1.0 / count;
    cx *= inverse;
    cy *= inverse;
    cz *= inverse;
  } else {
    cx /= count;
    cy /= count;
    cz /= count;
  }
  const Doubles fx = x[0] - cx, fy = y[0] - cy, fz = z[0] - cz;
  // The first corner is taken before the loop, as the first visit in plane_about does, and so the
  // loop starts at 1.
  Doubles px = fx, py = fy, pz = fz, nx = {}, ny = {}, nz = {};
  for (KtNat32 i = 1; i < n; ++i) {
    const Doubles dx = x[i] - cx, dy = y[i] - cy, dz = z[i] - cz;
    nx += py * dz - pz * dy;
    ny += pz * dx - px * dz;
    nz += px * dy - py * dx;
    px = dx, py = dy, pz = dz;
  }
  nx += py * fz - pz * fy;
  ny += pz * fx - px * fz;
  nz += px * fy - py * fx;
  const Doubles squared = nx * nx + ny * ny + nz * nz;
  // Lane by lane, which the compiler makes one vector root (the file is built
  // without errno from the maths functions).
  Doubles len = {};
  for (KtNat32 l = 0; l < kL; ++l) len[l] = __builtin_sqrt(squared[l]);
  // A degenerate lane may divide by zero here. That spoils its own lane only, and the tolerance
  // test below keeps the result from being stored.
  const Doubles a = nx / len, b = ny / len, c = nz / len;
  const Doubles d = -(a * cx + b * cy + c * cz);
  const Floats fa = __builtin_convertvector(a, Floats), fb = __builtin_convertvector(b, Floats),
               fc = __builtin_convertvector(c, Floats), fd = __builtin_convertvector(d, Floats);
  // Stops at the lanes in use, since the remaining ones have no destination of their own in this
  // group.
  for (KtNat32 l = 0; l < g.lanes; ++l) {
    // No status tells the caller about a degenerate polygon; its destination keeps what it held
    // before, so it needs a sensible value beforehand.
    if (!(len[l] > tolerance)) continue;  // degenerate: no plane
    const KtFloat plane[4] = {fa[l], fb[l], fc[l], fd[l]};
    std::memcpy(g.plane[l], plane, sizeof plane);
  }
}

// Every group's planes; triangles and quadrilaterals have their own code.
[[gnu::always_inline]] inline void groups_planes(const PgPlaneBatch::Group *groups, KtNat32 count, double tolerance) {
  for (KtNat32 i = 0; i < count; ++i) {
    switch (groups[i].n) {
      case 3: group_planes<3>(groups[i], tolerance); break;
      case 4: group_planes<4>(groups[i], tolerance); break;
      default: group_planes<0>(groups[i], tolerance); break;
    }
  }
}

// The shared body is inlined here and compiled for AVX instructions, so this may be called only
// when g_avx is true.
[[gnu::target("avx")]] void groups_planes_avx(const PgPlaneBatch::Group *groups, KtNat32 count, double tolerance) {
  groups_planes(groups, count, tolerance);
}

void groups_planes_plain(const PgPlaneBatch::Group *groups, KtNat32 count, double tolerance) {
  groups_planes(groups, count, tolerance);
}

const bool g_avx = __builtin_cpu_supports("avx");

}  // namespace

// The polygon's corners must already be in the first free lane of the open group when this is
// called; here they are only counted in. `plane` is kept as a pointer and written at a later
// flush, so it must stay valid until then.
void PgPlaneBatch::add(KtNat32 n, KtFloat *plane) {
  Group *g = &group_[open_];
  if (g->lanes && g->n != n) {
    // Another number of corners: the polygon starts a group of its own.
    KtFloat moved[3 * kCorners];
    // The corners are copied out before the group is closed, because closing may flush, and a
    // flush fills unused lanes with zeros. If two triangles are waiting when a quadrilateral
    // arrives, they become a group of two lanes and the quadrilateral moves to lane 0 of the next.
    for (KtNat32 i = 0; i < 3 * n; ++i) moved[i] = g->corners[i * kLanes + g->lanes];
    close();
    // Closing changes open_, so the group has to be looked up again.
    g = &group_[open_];
    for (KtNat32 i = 0; i < 3 * n; ++i) g->corners[i * kLanes] = moved[i];
  }
  g->n = n;
  g->plane[g->lanes++] = plane;
  // A full group is closed at once, so the open group has a free lane for the next polygon's
  // corners.
  if (g->lanes == kLanes) close();
}

void PgPlaneBatch::close() {
  // After the last group the flush puts open_ back to 0, so the line below indexes a group that
  // exists.
  if (++open_ == kGroups) flush();
  group_[open_].lanes = 0;
}

// Must also be called after the last polygon, or the planes of groups still waiting are never
// written.
void PgPlaneBatch::flush() {
  const double tolerance = g_pg ? g_pg->control.plane_tolerance.load(std::memory_order_relaxed) : 1e-15;
  // Includes a partly filled open group. The bound is tested first because close() calls this with
  // open_ equal to kGroups, where there is no such group to look at.
  const KtNat32 groups = open_ < kGroups && group_[open_].lanes ? open_ + 1 : open_;
  // Lanes left empty are reckoned with zeros, and not stored.
  for (KtNat32 i = 0; i < groups; ++i)
    if (Group &g = group_[i]; g.lanes < kLanes)
      for (KtNat32 k = 0; k < 3 * g.n; ++k)
        for (KtNat32 l = g.lanes; l < kLanes; ++l) g.corners[k * kLanes + l] = 0;
  (g_avx ? groups_planes_avx : groups_planes_plain)(group_, groups, tolerance);
  open_ = 0;
  group_[0].lanes = 0;
}

KtStatus ks_pg_ring_plane(_KtGenericReference *ring, KtInt32 world, KtFloat *plane) {
  // The corners are read once into a small buffer (a ring longer than it is read
  // twice): the centre, then the summed cross products about it.
  KtFloat held[kPgHeldCorners][3];
  KtNat32 n = 0;
  double cx = 0, cy = 0, cz = 0;
  each_ring_position(ring, world, [&](const KtFloat *x) {
    // Copying stops when the buffer is full, but the count and the sums go on, so the centre is
    // right for a ring of any length.
    if (n < kPgHeldCorners) std::memcpy(held[n], x, sizeof held[n]);
    ++n;
    cx += x[0];
    cy += x[1];
    cz += x[2];
  });
  // Both ways end in plane_about with the same corners in the same order, so the buffer changes
  // the cost and not the result. An empty ring comes here with n = 0 and leaves `plane` as it was.
  if (n <= kPgHeldCorners) return ks_pg_corners_plane(held, n, plane);
  return plane_about(
      n, cx, cy, cz, [&](auto &&corner) { each_ring_position(ring, world, corner); }, plane);
}

bool ks_pg_plane_is_standard(void) {
  // Compares the call-back now in force, so the answer turns false once another create call-back
  // has been set for `plane`.
  return ks_pg_def(pg::kPoly, idx(KI_POLY_PROPERTY_PLANE)).create == as_func(plane_create);
}

bool ks_pg_clip_copy_is_standard(KtFunc copy) { return copy == as_func(vrefsclip_copy); }

KtStatus ks_pg_init_standard_poly_props(void) {
  using CB = Callback;
  // The number in front of each call-back is its role: 1 copies, 2 creates, 4 gives the default
  // and 5 destroys. The roles have different signatures and as_func hides them, so a function
  // under the wrong number would compile and then be called with the wrong arguments.
  const StandardProperty table[] = {
      {KI_POLY_PROPERTY_NEXT, "next", kP, 1, false, {CB{2, as_func(store_self)}, CB{4, as_func(poly_self_default_next)}}},
      {KI_POLY_PROPERTY_PREV, "prev", kP, 1, false, {CB{2, as_func(store_self)}, CB{4, as_func(poly_self_default_prev)}}},
      {KI_POLY_PROPERTY_VREFS, "vrefs", kP, 1, true, {CB{5, as_func(vrefs_destroy)}}},
      {KI_POLY_PROPERTY_VREFSCLIP, "vrefsclip", kP, 1, false,
       {CB{5, as_func(vrefsclip_destroy)}, CB{1, as_func(vrefsclip_copy)}}},
      {KI_POLY_PROPERTY_AREA, "area", kF, 1, false, {CB{2, as_func(area_create)}, CB{4, as_func(area_default)}}},
      {KI_POLY_PROPERTY_SQRTAREA, "sqrtarea", kF, 1, false,
       {CB{2, as_func(sqrtarea_create)}, CB{4, as_func(sqrtarea_default)}}},
      {KI_POLY_PROPERTY_ANGLE, "angle", kF, 1, false, {CB{2, as_func(angle_create)}, CB{4, as_func(angle_default)}}},
      {KI_POLY_PROPERTY_CENTRE, "centre", kF, 3, false, {}},
      {KI_POLY_PROPERTY_FLAGS, "flags", kB, 1, false, {}},
      {KI_POLY_PROPERTY_NVERTS, "nverts", kN, 1, false, {CB{2, as_func(nverts_create)}, CB{4, as_func(nverts_default)}}},
      {KI_POLY_PROPERTY_PLANE, "plane", kF, 4, false, {CB{2, as_func(plane_create)}, CB{4, as_func(plane_default)}}},
      {KI_POLY_PROPERTY_PLANEPTR, "planeptr", KI_TYPE_FLOAT_PTR, 1, false, {}},
      {KI_POLY_PROPERTY_PRIM, "prim", kP, 1, false, {CB{2, as_func(poly_prim_create)}, CB{4, as_func(poly_prim_default)}}},
      {KI_POLY_PROPERTY_EDGES, "edges", kP, 1, false, {CB{2, as_func(ks_pg_store_zeros)}, CB{4, as_func(poly_edges_default)}}},
  };
  return ks_pg_declare_standard_props(KI_ENTITY_POLYGON, table, sizeof table / sizeof table[0]);
}

KtStatus ks_pg_init_standard_edge_props(void) {
  using CB = Callback;
  // `polys` and `edges` hold two pointers each. edge_edges_create writes exactly two, and
  // read_refs, which reads these links from a stream, refuses more than two, so the counts cannot
  // grow alone.
  const StandardProperty table[] = {
      {KI_EDGE_PROPERTY_FLAGS, "flags", kB, 1, true, {}},
      {KI_EDGE_PROPERTY_NEXT, "next", kP, 1, true, {}},
      {KI_EDGE_PROPERTY_VREFS, "vrefs", kP, 1, true, {CB{5, as_func(edge_vrefs_destroy)}}},
      {KI_EDGE_PROPERTY_VREFSCLIP, "vrefsclip", kP, 1, true, {}},
      {KI_EDGE_PROPERTY_CENTRE, "centre", kF, 3, false, {}},
      {KI_EDGE_PROPERTY_LENGTH, "length", kF, 1, false, {}},
      {KI_EDGE_PROPERTY_POLYS, "polys", kP, 2, false, {CB{2, as_func(ks_pg_store_zeros)}}},
      {KI_EDGE_PROPERTY_EDGES, "edges", kP, 2, false, {CB{2, as_func(edge_edges_create)}}},
  };
  return ks_pg_declare_standard_props(KI_ENTITY_EDGE, table, sizeof table / sizeof table[0]);
}

KtStatus ks_pg_init_standard_vert_props(void) {
  using CB = Callback;
  constexpr KtNat32 I = KI_PROPERTY_CB_INTERPOLATION;
  // Normals are normalised because a blend of unit vectors is shorter than 1: halfway between
  // (1,0,0) and (0,1,0) the length is about 0.707. Flags are copied, since a blend of bit fields
  // has no meaning. `covert` and `next` are links to other vertices and have no interpolation.
  const StandardProperty table[] = {
      {KI_VERT_PROPERTY_SCREEN, "screen", kF, 4, false,
       {CB{2, as_func(ks_pg_store_zeros)}, CB{4, as_func(screen_default)}, CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_COLOUR, "colour", kF, 3, false,
       {CB{2, as_func(ks_pg_store_zeros)}, CB{4, as_func(colour_default)}, CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_TRANSPARENCY, "transparency", kF, 3, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_FLAGS, "flags", kB, 1, false, {CB{I, marker(KI_INTERP_COPY)}}},
      {KI_VERT_PROPERTY_COVERT, "covert", kP, 1, false, {CB{2, as_func(store_self)}}},
      {KI_VERT_PROPERTY_NORMAL, "normal", kF, 3, false,
       {CB{2, as_func(normal_create)}, CB{4, as_func(normal_default)}, CB{I, marker(KI_INTERP_NORMALISE)}}},
      {KI_VERT_PROPERTY_WORLD, "world", kF, 3, true, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_NEXT, "next", kP, 1, true, {}},
      {KI_VERT_PROPERTY_PARAMETRICCHANGE, "parametricchange", kF, 2, false,
       {CB{I, as_func(ks_pg_interp_param_change)}}},
      {KI_VERT_PROPERTY_PARAMETRICCOORDS, "parametriccoords", kF, 2, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_PARAMETRICDERIVS, "parametricderivs", kF, 6, false,
       {CB{I, as_func(ks_pg_interp_param_derivs)}}},
      {KI_VERT_PROPERTY_PARAMETRICDERIVS2, "parametricderivs2", kF, 9, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_GAUSSIAN_CURVATURE, "gaussian_curvature", kF, 1, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_MEAN_CURVATURE, "mean_curvature", kF, 1, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_ABSOLUTE_CURVATURE, "absolute_curvature", kF, 1, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_MINIMUM_CURVATURE, "minimum_curvature", kF, 1, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_MAXIMUM_CURVATURE, "maximum_curvature", kF, 1, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
      {KI_VERT_PROPERTY_TEXCOORDS, "texcoords", kF, 2, false, {CB{I, marker(KI_INTERP_LINEAR)}}},
  };
  return ks_pg_declare_standard_props(KI_ENTITY_VERTEX, table, sizeof table / sizeof table[0]);
}
