// Adaptive refinement while light is shot: elements across which the radiosity
// varies too much are bisected along their longest edges, following the longest-edge
// propagation path from the element to the edge where the bisection can be made
// without leaving a hanging vertex, and back. Every bisection evaluates the source
// being shot at the new sample points, so the finer mesh carries the shot that made it.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "rp_solve.h"

namespace rp {
namespace {

// Splits triangles that fail the contrast test in ks_rp_refine_mesh, pass after pass, until a pass
// splits nothing or the element limit is reached. For a chosen element rivara fills the shared
// g_path; terminal then splits the edge at the path's end, bridges the one or two elements beside
// it and takes them off the path, and the remaining path is evaluated again until it is empty. The
// shot is evaluated at the new vertex or, in mid-point mode, at the centres of the two halves.
// ks_rp_init_riva sets up g_path, which serves one refinement at a time.
constexpr KtNat32 kPolyRefined = 0x8;  // made or looked at during this refinement
constexpr KtNat32 kPathStep = 10;

// The propagation path: elements from the one being bisected towards its terminal.
struct Path {
  KtPolygon **items = nullptr;
  KtInt32 capacity = 0;
  // Index of the path's end; -1 means an empty path, which ends the loop in rivara.
  KtInt32 last = -1;
};
Path g_path;

const Layout &L() { return ks_ra_model().layout; }

// Writing at an index also makes it the path's end, so whatever lay beyond is dropped. The array
// grows by a single step, which is enough because callers pass at most last + 1.
KtStatus path_put(KtInt32 at, KtPolygon *p) {
  if (at >= g_path.capacity) {
    const KtInt32 grown = g_path.capacity + KtInt32(kPathStep);
    auto *items = static_cast<KtPolygon **>(KiReallocate(g_path.items, grown * sizeof(KtPolygon *)));
    if (!items) return kNoMemory;
    g_path.items = items;
    g_path.capacity = grown;
  }
  g_path.items[at] = p;
  g_path.last = at;
  return 0;
}

KtNat32 flags_of(KtPolygon *p) { return L().p_flags >= 0 ? word<KtNat32>(p, L().p_flags) : 0u; }
void set_flags(KtPolygon *p, KtNat32 f) {
  if (L().p_flags >= 0) set_word(p, L().p_flags, f);
}

// Null at a boundary. The element must be one of the edge's two sides, as any other element gets
// the left side back.
KtPolygon *across(const Edge *e, const KtPolygon *p) { return e->left == p ? e->right : e->left; }

// The path from the element at the index: the neighbour across each longest edge, up
// to a boundary or to a neighbour that shares that longest edge.
KtStatus eval_or_augment_lspp(KtPolygon *p, KtInt32 at) {
  if (const KtStatus st = path_put(at, p)) return st;
  for (KtNat32 guard = 0; guard < 100000; ++guard) {
    // Slot 3 repeats the element's longest edge; slots 0 to 2 are its sides in ring order.
    Edge *e = poly_edges(p)[3];
    KtPolygon *n = e ? across(e, p) : nullptr;
    if (!n) return 0;
    // Both elements have this edge as their longest, so it can be split for the two at once. With
    // longest edges of 5, 6 and 6, the last two being the same edge, the path ends at index 2 and
    // elements 1 and 2 form the terminal pair.
    if (poly_edges(n)[3] == e) return path_put(g_path.last + 1, n);
    if (const KtStatus st = path_put(g_path.last + 1, n)) return st;
    p = n;
  }
  // Reached when the walk finds no end, as it could if equal lengths led it round in a circle.
  return KI_STATUS_ERROR | KI_STATUS_FAIL;
}

void normalise(double n[3]) {
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0)
    for (int k = 0; k < 3; ++k) n[k] /= l;
}

// Means of two per-vertex values of n floats.
void mean_of(KtVert *m, KtVert *a, KtVert *b, KtInt32 offset, int n) {
  if (offset < 0) return;
  const KtFloat *x = field<KtFloat>(a, offset), *y = field<KtFloat>(b, offset);
  KtFloat *z = field<KtFloat>(m, offset);
  for (int k = 0; k < n; ++k) z[k] = 0.5f * x[k] + 0.5f * y[k];
}

}  // namespace

// Drops the element and everything after it; an element not on the path changes nothing. rivara
// reads the path's end afresh after each step, so it carries on from the entry before the cut.
void rp_path_cut(const KtPolygon *p) {
  for (KtInt32 i = 0; i <= g_path.last; ++i)
    if (g_path.items[i] == p) {
      g_path.last = i - 1;
      return;
    }
}

/* ---- splitting an edge ------------------------------------------------------------------------------------ */

KtStatus rp_split_rad_edge(State &s, Entity *e, Edge *edge, Edge **fresh, KtVert **made) {
  const Layout &l = L();
  KtVert *v0 = edge->start, *v1 = edge->end;
  const KtFloat *a = vert_point(v0), *b = vert_point(v1);
  const KtFloat mid[3] = {0.5f * a[0] + 0.5f * b[0], 0.5f * a[1] + 0.5f * b[1], 0.5f * a[2] + 0.5f * b[2]};
  KtFloat normal[3] = {0, 0, 0};
  const bool smooth = (e->flags & kEntitySmooth) && l.v_normal >= 0;
  // Smooth entities get the normalised sum of the end normals; two opposite normals sum to zero,
  // which normalise leaves as it is.
  if (smooth) {
    const KtFloat *n0 = field<KtFloat>(v0, l.v_normal), *n1 = field<KtFloat>(v1, l.v_normal);
    double n[3] = {double(n0[0]) + n1[0], double(n0[1]) + n1[1], double(n0[2]) + n1[2]};
    normalise(n);
    for (int k = 0; k < 3; ++k) normal[k] = KtFloat(n[k]);
  }
  KtVert *m = ks_ra_create_vert(s, e, mid, smooth ? normal : nullptr);
  if (!m) return kNoMemory;
  mean_of(m, v0, v1, l.v_texcoords, 2);
  mean_of(m, v0, v1, l.v_param, 2);
  // Each derivative is a direction whose length is held apart in the change value, so the two are
  // multiplied before averaging. Changes 2 and 4 along the same unit direction give a vector of
  // length 3: the direction is stored again and 3 becomes the new change.
  if (l.v_param_derivs >= 0) {
    const KtFloat *d0 = field<KtFloat>(v0, l.v_param_derivs), *d1 = field<KtFloat>(v1, l.v_param_derivs);
    KtFloat *d = field<KtFloat>(m, l.v_param_derivs);
    const KtFloat *c0 = l.v_param_change >= 0 ? field<KtFloat>(v0, l.v_param_change) : nullptr;
    const KtFloat *c1 = l.v_param_change >= 0 ? field<KtFloat>(v1, l.v_param_change) : nullptr;
    for (int j = 0; j < 2; ++j) {
      double v[3];
      for (int k = 0; k < 3; ++k)
        v[k] = c0 ? 0.5 * (double(c0[j]) * d0[3 * j + k] + double(c1[j]) * d1[3 * j + k])
                  : 0.5 * (double(d0[3 * j + k]) + d1[3 * j + k]);
      const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      if (c0) field<KtFloat>(m, l.v_param_change)[j] = KtFloat(len);
      // A vector too short to give a direction is stored unscaled, which avoids dividing by zero.
      for (int k = 0; k < 3; ++k) d[3 * j + k] = KtFloat(len > 1e-5 ? v[k] / len : v[k]);
    }
  } else if (l.v_param_change >= 0) {
    // Without derivatives both change values are the means of the endpoints' first.
    const KtFloat c = 0.5f * field<KtFloat>(v0, l.v_param_change)[0] + 0.5f * field<KtFloat>(v1, l.v_param_change)[0];
    field<KtFloat>(m, l.v_param_change)[0] = field<KtFloat>(m, l.v_param_change)[1] = c;
  }
  // The new edge runs from m to v1 in the old direction, so left and right mean the same for both
  // halves. The old edge keeps the v0 half, and with it its place in the elements' edge slots.
  Edge *second = ks_rp_create_edge(e, m, v1, nullptr, false);
  if (!second) return kNoMemory;
  second->left = edge->left;
  second->right = edge->right;
  if (const KtStatus st = ks_rp_edge_move(e, edge, v0, m)) return st;
  *fresh = second;
  *made = m;
  return 0;
}

void rp_vert_rad_interpolate(State &s, KtVert *m, KtVert *a, KtVert *b, KtFloat ifc, bool midpoint) {
  const Layout &l = L();
  if (l.v_colour < 0) return;
  const KtFloat *ca = field<KtFloat>(a, l.v_colour), *cb = field<KtFloat>(b, l.v_colour);
  KtFloat *c = field<KtFloat>(m, l.v_colour);
  if (midpoint) {
    for (int k = 0; k < 3; ++k) c[k] = 0.5f * (ca[k] + cb[k]);
    const KtInt32 at = ks_ra_delta_take(s);
    if (at >= 0 && l.v_delta >= 0) set_word<KtNat32>(m, l.v_delta, KtNat32(at));
    if (l.v_ifc >= 0) set_word<KtFloat>(m, l.v_ifc, ifc);
    return;
  }
  // Vertex mode: the shot in progress is taken out of both ends, since evaluate_vertex works it
  // out for the new vertex itself. Colours 5 and 7 with shot parts 2 and 4 give 0.5 * (3 + 3) = 3,
  // and the new vertex's own shot part starts at zero.
  const KtFloat *da = field<KtFloat>(a, l.v_delta_rad), *db = field<KtFloat>(b, l.v_delta_rad);
  for (int k = 0; k < 3; ++k) c[k] = 0.5f * ((ca[k] - da[k]) + (cb[k] - db[k]));
  std::memset(field<KtFloat>(m, l.v_delta_rad), 0, 3 * sizeof(KtFloat));
}

namespace {

void element_receiver(Entity *e, KtPolygon *p, Receiver &r) {
  const Layout &l = L();
  r.point = field<KtFloat>(p, l.p_centre);
  KtVert *v[3];
  poly_vertices(p, v);
  if ((e->flags & kEntitySmooth) && l.v_normal >= 0) {
    double n[3] = {0, 0, 0};
    for (KtVert *x : v)
      for (int k = 0; k < 3; ++k) n[k] += field<KtFloat>(x, l.v_normal)[k];
    normalise(n);
    for (int k = 0; k < 3; ++k) r.normal[k] = KtFloat(n[k]);
    // The plane goes through the element's centre, with the averaged normal in place of the
    // element's own.
    r.offset = -(r.normal[0] * r.point[0] + r.normal[1] * r.point[1] + r.normal[2] * r.point[2]);
    rp_turn_receiver(e, r);
  } else {
    const KtFloat *pl = field<KtFloat>(p, l.p_plane);
    std::memcpy(r.normal, pl, sizeof r.normal);
    r.offset = pl[3];
  }
}

Receiver receiver_of(Entity *e) {
  Receiver r{};
  r.shadows = (KiPrimitiveGetFlags(e->mesh) & KI_PRIM_FLAG_NO_SHADOW_RECEIVE) ? 0 : 1;
  r.primitive = e->mesh;
  return r;
}

// Rescales a vertex's share of the delta array to its new number of elements.
void rescale_delta(State &s, KtVert *v) {
  const Layout &l = L();
  const KtFloat f = word<KtFloat>(v, l.v_ifc);
  if (f > 0.4f) return;
  static constexpr KtFloat kFactors[] = {0.6666667f, 0.75f, 0.8f, 0.8333333f};
  // The value held is one over the number of elements at the vertex, and the 0.1 keeps rounding
  // from losing one. For 0.25 this gives 4.1, so n is 4 and the entry is scaled by 3/4: shares
  // weighted 1/3 become shares weighted 1/4.
  const KtNat32 n = KtNat32(1.0f / f + 0.1f);
  const KtFloat k = n >= 3 && n <= 6 ? kFactors[n - 3] : KtFloat(n - 1) * f;
  const KtNat32 i = word<KtNat32>(v, l.v_delta);
  if (!i || KtInt32(i) > s.delta.last) return;
  KtColour &d = s.delta.entries[i];
  d.r *= k, d.g *= k, d.b *= k;
}

// Undoes an element's share in its vertices' delta entries (mid-point mode).
void undo_delta_rad_extrap(State &s, KtPolygon *p) {
  const Layout &l = L();
  const KtInt32 pi = KtInt32(word<KtNat32>(p, l.p_delta));
  if (pi < 0 || pi > s.delta.last) return;
  const KtColour d = s.delta.entries[pi];
  KtVert *v[3];
  poly_vertices(p, v);
  for (KtVert *x : v) {
    const KtNat32 i = word<KtNat32>(x, l.v_delta);
    if (!i || KtInt32(i) > s.delta.last) continue;
    const KtFloat f = word<KtFloat>(x, l.v_ifc);
    KtColour &e = s.delta.entries[i];
    // An entry of 0.3 whose element had 0.8 at a weight of 0.25 falls to 0.1; the clamp stops
    // rounding from leaving negative light.
    e.r = std::max(0.0f, e.r - f * d.r), e.g = std::max(0.0f, e.g - f * d.g), e.b = std::max(0.0f, e.b - f * d.b);
  }
}

}  // namespace

/* ---- bisecting one element ------------------------------------------------------------------------------------- */

// Bisects the element whose side `first` was split at m (its second half `second`)
// by the bridge from the opposite corner to m; the new element follows the element
// in the polygon ring.
KtStatus rp_insert_bridge(State &s, Entity *e, KtPolygon *p, Edge *first, Edge *second, KtVert *m, Source *src,
                          bool midpoint) {
  const Layout &l = L();
  // Has to come first: the share was added for the element's old three corners, with the weights
  // they have before the bridge changes them.
  if (midpoint && src) undo_delta_rad_extrap(s, p);
  Edge **slots = poly_edges(p);
  // Either half may be met, though the slot normally still holds the original edge. Side i runs
  // from corner i to corner i + 1, so for i = 1 the corners Vi, Vn and O are 1, 2 and 0.
  int i = 0;
  while (i < 3 && slots[i] != first && slots[i] != second) ++i;
  if (i == 3) return kBad;
  KtVertexReference *rv[3];
  KtVertexReference *r0 = word<KtVertexReference *>(p, l.p_vrefs);
  rv[0] = r0, rv[1] = r0->next, rv[2] = r0->next->next;
  KtVert *Vn = static_cast<KtVert *>(rv[(i + 1) % 3]->datum);
  KtVert *O = static_cast<KtVert *>(rv[(i + 2) % 3]->datum);
  // The reference and the bridge are both had before the element's ring and slots are touched, so
  // running out of memory here leaves its shape whole.
  KtVertexReference *to_m = KiVertexReferenceCreate(m);
  if (!to_m) return 6;
  Edge *bridge = ks_rp_create_edge(e, O, m, nullptr, false);
  if (!bridge) {
    KiVertexReferenceDestroy(e->mesh, to_m, 0);
    return 6;
  }
  ++ks_ra_model().vertex_refs;
  // The bridge adds one element at m and one at O; the other two corners keep their number.
  if (midpoint && l.v_ifc >= 0) {
    set_word<KtFloat>(m, l.v_ifc, ifc_add(word<KtFloat>(m, l.v_ifc)));
    set_word<KtFloat>(O, l.v_ifc, ifc_add(word<KtFloat>(O, l.v_ifc)));
  }
  bridge->right = p;
  // The element becomes O, Vi, M.
  KtVertexReference *rO = rv[(i + 2) % 3], *rVi = rv[i], *rVn = rv[(i + 1) % 3];
  rO->next = rVi;
  rVi->next = to_m;
  to_m->next = rO;
  set_word(p, l.p_vrefs, rO);
  // Made a ring of its own before it is freed, so that it no longer leads into the element's ring.
  rVn->next = rVn;
  ks_ra_deallocate_vref(e->mesh, rVn);
  // A left element runs along the edge from start to end, so its corner Vi is the start and the
  // first half is the near one; a right element runs the other way and the halves change places.
  // This must be read before the new element takes over a half.
  const bool left = first->left == p;
  Edge *near_half = left ? first : second, *far_half = left ? second : first;
  Edge *o_vi = slots[(i + 2) % 3], *vn_o = slots[(i + 1) % 3];
  slots[0] = o_vi, slots[1] = near_half, slots[2] = bridge;
  ks_rp_poly_geometry(p, nullptr);
  KtPolygon *n = ks_rp_create_poly(s, e, word<Patch *>(p, l.p_patch), m, Vn, O, far_half, vn_o, bridge);
  if (!n) return 6;
  // Both halves lie in the plane of the element they came from.
  if (l.p_plane >= 0) std::memcpy(field<KtFloat>(n, l.p_plane), field<KtFloat>(p, l.p_plane), 4 * sizeof(KtFloat));
  // Into the polygon ring right after the element.
  KtPolygon *after = word<KtPolygon *>(p, l.p_next);
  set_word(n, l.p_next, after);
  set_word(p, l.p_next, n);
  if (const KtInt32 prev = KiContentsFindOffset(KiPrimitiveGetContents(e->mesh), KI_POLY_PROPERTY_PREV); prev >= 0) {
    set_word(n, prev, p);
    if (after) set_word(after, prev, n);
  }
  KtStatus st = ks_rp_sort_poly_props(e, n, p);
  // The mark keeps ks_rp_refine_mesh from testing the halves again before its marks are cleared.
  if (src) {
    set_flags(p, flags_of(p) | kPolyRefined);
    set_flags(n, flags_of(n) | kPolyRefined);
  }
  if (midpoint) {
    rp_poly_centre(p);
    rp_poly_centre(n);
    const KtInt32 at = ks_ra_delta_take(s);
    if (at >= 0) set_word<KtNat32>(n, l.p_delta, KtNat32(at));
  }
  // Without a source the shapes are improved afterwards: the edges around the two
  // halves wait for a swap test.
  if (!src)
    for (Edge *x : {second, vn_o, first, o_vi}) st |= rp_dce_push(x);
  if (midpoint && src) {
    // The weights at m and O have shrunk, so what their entries already hold is scaled to match
    // before the shot is evaluated at the two new centres.
    rescale_delta(s, m);
    rescale_delta(s, O);
    const KtFloat K = rp_diffuse_factor(e);
    Receiver r = receiver_of(e);
    for (KtPolygon *x : {p, n}) {
      element_receiver(e, x, r);
      st |= ks_rp_midpt_rad(s, src, r, K, x);
    }
  }
  return st;
}

namespace {

KtStatus evaluate_vertex(State &s, Entity *e, KtVert *m, Source *src) {
  Receiver r = receiver_of(e);
  rp_vertex_receiver(e, m, r);
  return ks_rp_vert_rad(s, src, r, rp_diffuse_factor(e), m);
}

KtStatus terminal(State &s, Entity *e, KtPolygon *p, KtPolygon *neighbour, Edge *edge, Source *src, bool midpoint) {
  // Read before the split, which moves the edge's end to m.
  KtVert *a = edge->start, *b = edge->end;
  Edge *second = nullptr;
  KtVert *m = nullptr;
  KtStatus st = rp_split_rad_edge(s, e, edge, &second, &m);
  if (st) return st;
  // The starting weight counts the elements on the edge before bridging: two inside the mesh, one
  // at a boundary. Each bridge then adds one.
  rp_vert_rad_interpolate(s, m, a, b, neighbour ? 0.5f : 1.0f, midpoint);
  st |= rp_insert_bridge(s, e, p, edge, second, m, src, midpoint);
  // Without this second bridge m would hang on the neighbour's unsplit side.
  if (neighbour && !KI_FAILED(st)) st |= rp_insert_bridge(s, e, neighbour, edge, second, m, src, midpoint);
  g_path.last -= neighbour ? 2 : 1;
  // In vertex mode the shot is evaluated once for m, however many elements meet there.
  if (!midpoint && !KI_FAILED(st)) st |= evaluate_vertex(s, e, m, src);
  return st;
}

}  // namespace

namespace {

// Bisects along the propagation path; without a source (`improve`) the element
// shapes are improved after every terminal step, and the longest edge an element may
// keep is the element's limit rather than the patch's.
KtStatus rivara(State &s, Entity *e, KtPolygon *p, Source *src, KtNat32 *count, bool midpoint, bool improve) {
  *count = 0;
  const Layout &l = L();
  const KtRadiosityRefinement &c = s.effective ? *s.effective : *s.default_criteria;
  // A floor on the smallest area, so that a shadow edge cannot bisect elements until
  // they degenerate.
  const double min_area = std::max(double(c.min_area_eps), 1e-7 * s.scene_size);
  const double max_len = improve ? c.max_elt_edge_len : c.max_edge_len;
  // Both limits must be met: a small element with a long edge is still bisected.
  if (word<KtFloat>(p, l.p_area) < min_area && word<KtFloat>(p, l.p_max_len) < max_len) return 0;
  set_flags(p, flags_of(p) & ~kPolyRefined);
  g_path.last = -1;
  KtStatus st = eval_or_augment_lspp(p, 0);
  if (st) return st;
  for (KtNat32 guard = 0; guard < 1000000; ++guard) {
    KtPolygon *last = g_path.items[g_path.last];
    Edge *edge = poly_edges(last)[3];
    KtPolygon *n = across(edge, last);
    if (g_path.last == 0 || !n) {
      st |= terminal(s, e, last, nullptr, edge, src, midpoint);
      *count += 1;
    } else {
      st |= terminal(s, e, last, n, edge, src, midpoint);
      *count += 2;
    }
    // An interruption alone does not stop the work here, so the path is finished.
    if (KI_FAILED(st) || (st & ~KtStatus{KI_STATUS_INTERRUPTED})) return st;
    if (improve) {
      st |= rp_process_DCedges(midpoint);
      if (KI_FAILED(st)) return st;
    }
    if (g_path.last < 0) return st;
    // The bisection has changed the neighbour of the element now at the end, so its part of the
    // path is found anew from there.
    st |= eval_or_augment_lspp(g_path.items[g_path.last], g_path.last);
    if (KI_FAILED(st)) return st;
  }
  return st | KI_STATUS_ERROR | KI_STATUS_FAIL;
}

}  // namespace

KtStatus ks_rp_rivara97(State &s, Entity *e, KtPolygon *p, Source *src, KtNat32 *count, bool midpoint) {
  return rivara(s, e, p, src, count, midpoint, false);
}

KtStatus ks_rp_rivara97_dpi(State &s, Entity *e, KtPolygon *p, KtNat32 *count, bool midpoint) {
  if (!e || !p || !count) return KI_COND_BAD_ARG;
  return rivara(s, e, p, nullptr, count, midpoint, true);
}

bool rp_sort_local_specifics(State &s, Entity *e) {
  const KtRadiosityRefinement *c = s.effective ? s.effective : s.default_criteria;
  if (!c || !(c->bits & kBitAdaptive)) return false;
  // An unset or zero maximum means no limit. The count is tested between passes and not per
  // element, so a pass may end above it.
  if (!(c->setbits & kSetMaxElements) || c->max_elts == 0) return true;
  const KtNat32 n = (c->bits & kBitGlobal) ? s.elements : e->element_count;
  return n < c->max_elts;
}

KtStatus ks_rp_refine_mesh(State &s, Entity *e, Source *src, bool midpoint) {
  if ((e->flags & kEntityEmitter) || !rp_sort_local_specifics(s, e)) return 0;
  const Layout &l = L();
  const KtRadiosityRefinement &c = s.effective ? *s.effective : *s.default_criteria;
  // The lower bound also keeps the division by hi below away from zero.
  const double T = std::max(double(s.threshold), 1e-6), a = c.mesh_accu;
  KtStatus result = 0;
  for (;;) {
    bool productive = false;
    KtPolygon *first = e->first_element;
    KtPolygon *p = first;
    do {
      // Taken before refining, which inserts new elements right after p; they are met in the next
      // pass, already marked.
      KtPolygon *next = word<KtPolygon *>(p, l.p_next);
      bool refine = false;
      if (!(flags_of(p) & kPolyRefined)) {
        KtVert *v[3];
        poly_vertices(p, v);
        bool seen = !s.view_dependent;
        for (KtVert *x : v) seen |= l.v_flags >= 0 && (word<KtNat32>(x, l.v_flags) & 1u);
        if (seen && l.v_colour >= 0) {
          for (int k = 0; k < 3 && !refine; ++k) {
            double lo = 1e30, hi = -1e30;
            for (KtVert *x : v) {
              double r = field<KtFloat>(x, l.v_colour)[k];
              if (midpoint) {
                // In mid-point mode the shot is still apart from the colour, in the delta array,
                // and has to be added for the comparison.
                const KtNat32 i = word<KtNat32>(x, l.v_delta);
                if (i && KtInt32(i) <= s.delta.last) r += (&s.delta.entries[i].r)[k];
              }
              lo = std::min(lo, r), hi = std::max(hi, r);
            }
            // With mesh_accu at 0.5, values from 0.2 to 0.5 give a ratio of 0.4 and the element is
            // refined; 0.3 to 0.5 gives 0.6 and it is kept. One colour channel is enough.
            refine = hi > T && lo / hi < a;
          }
        }
      }
      if (refine) {
        KtNat32 count = 0;
        const KtStatus st = ks_rp_rivara97(s, e, p, src, &count, midpoint);
        result |= st;
        if (st & ~KtStatus{KI_STATUS_INTERRUPTED}) return result;
        productive |= count > 0;
      }
      p = next;
    } while (p && p != first);
    if (!productive) break;
    result |= ks_rp_check_interrupt(s);
    if (!rp_sort_local_specifics(s, e)) break;
  }
  // The marks hold for one call, so the next shot tests all elements again.
  KtPolygon *first = e->first_element;
  for (KtPolygon *p = first; p;) {
    set_flags(p, flags_of(p) & ~kPolyRefined);
    p = word<KtPolygon *>(p, l.p_next);
    if (p == first) break;
  }
  return result;
}

KtStatus ks_rp_init_riva(State &) {
  if (g_path.items) return kBad;
  g_path.items = static_cast<KtPolygon **>(KiAllocate(kPathStep * sizeof(KtPolygon *)));
  if (!g_path.items) return kNoMemory;
  g_path.capacity = KtInt32(kPathStep);
  g_path.last = -1;
  return rp_dce_init();
}

// If the array cannot be shrunk, the larger one stays in use with its true capacity.
KtStatus ks_rp_reset_riva(State &, KtNat32 reset) {
  rp_dce_reset(reset);
  if (g_path.capacity > KtInt32(kPathStep)) {
    if (auto *items = static_cast<KtPolygon **>(KiReallocate(g_path.items, kPathStep * sizeof(KtPolygon *)))) {
      g_path.items = items;
      g_path.capacity = KtInt32(kPathStep);
    }
  }
  g_path.last = -1;
  return 0;
}

KtStatus ks_rp_term_riva(State &) {
  if (g_path.items) KiDeallocate(g_path.items);
  g_path = Path{};
  rp_dce_term();
  return 0;
}

}  // namespace rp
