// Better element shapes by diagonal swaps: two neighbouring triangles of one patch
// and one plane exchange their shared diagonal whenever the other diagonal makes
// the smallest of their angles larger. Interior edges wait on a candidate stack;
// every swap stacks the four edges around it, so the improvement spreads until no
// swap helps, which leaves the mesh constrained Delaunay within each patch.

#include <algorithm>
#include <cmath>

#include "kimemman.h"
#include "rp_solve.h"

namespace rp {
namespace {

constexpr KtInt32 kStackStep = 10;
constexpr double kCosTenthDegree = 0.9999984769132877;
constexpr double kConvex = 1e-6;  // how far the endpoints must lie from the new diagonal

struct Stack {
  Edge **items = nullptr;
  KtInt32 capacity = 0;
  KtInt32 last = -1;  // -1 while empty
};
Stack g_stack;

const Layout &L() { return ks_ra_model().layout; }

struct V3 {
  double x, y, z;
};
V3 point(const KtVert *v) {
  const KtFloat *p = vert_point(v);
  return {p[0], p[1], p[2]};
}
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : V3{0, 0, 0};
}

// The corner of the element that is neither a nor b.
KtVert *third(KtPolygon *p, const KtVert *a, const KtVert *b) {
  KtVert *v[3];
  poly_vertices(p, v);
  for (KtVert *x : v)
    if (x && x != a && x != b) return x;
  return nullptr;
}

// The cosine of the triangle's angle at x.
double corner_cos(V3 x, V3 y, V3 z) { return dot(unit(sub(y, x)), unit(sub(z, x))); }
// The largest cosine of the triangle: that of its smallest angle.
double largest_cos(V3 a, V3 b, V3 c) {
  return std::max({corner_cos(a, b, c), corner_cos(b, c, a), corner_cos(c, a, b)});
}

Patch *patch_of(KtPolygon *p) { return L().p_patch >= 0 ? word<Patch *>(p, L().p_patch) : nullptr; }

bool joins(const Edge *e, const KtVert *a, const KtVert *b) {
  return e && ((e->start == a && e->end == b) || (e->start == b && e->end == a));
}
Edge *side(KtPolygon *p, const KtVert *a, const KtVert *b) {
  Edge **slots = poly_edges(p);
  for (int k = 0; k < 3; ++k)
    if (joins(slots[k], a, b)) return slots[k];
  return nullptr;
}
KtVertexReference *ref_of(KtPolygon *p, const KtVert *v) {
  KtVertexReference *r = word<KtVertexReference *>(p, L().p_vrefs);
  for (int k = 0; k < 3 && r; ++k, r = r->next)
    if (r->datum == v) return r;
  return nullptr;
}
void rename(Edge *e, const KtPolygon *from, KtPolygon *to) {
  if (e->left == from)
    e->left = to;
  else if (e->right == from)
    e->right = to;
}

void set_plane(KtPolygon *p, V3 n, V3 at) {
  if (L().p_plane < 0) return;
  KtFloat *pl = field<KtFloat>(p, L().p_plane);
  pl[0] = KtFloat(n.x), pl[1] = KtFloat(n.y), pl[2] = KtFloat(n.z);
  pl[3] = KtFloat(-dot(n, at));
}

}  // namespace

/* ---- the candidate stack ---------------------------------------------------------------------------------- */

bool rp_dce_candidate_on_list(const Edge *edge) { return edge && edge->candidate; }

KtStatus rp_dce_push(Edge *edge) {
  if (!edge || !edge->left || !edge->right || edge->candidate) return 0;
  if (g_stack.last + 1 >= g_stack.capacity) {
    const KtInt32 grown = g_stack.capacity + kStackStep;
    auto *items = static_cast<Edge **>(KiReallocate(g_stack.items, size_t(grown) * sizeof(Edge *)));
    if (!items) return kNoMemory;
    g_stack.items = items;
    g_stack.capacity = grown;
  }
  g_stack.items[++g_stack.last] = edge;
  edge->candidate = true;
  return 0;
}

KtStatus rp_dce_init() {
  if (g_stack.items) return kBad;
  g_stack.items = static_cast<Edge **>(KiAllocate(kStackStep * sizeof(Edge *)));
  if (!g_stack.items) return kNoMemory;
  g_stack.capacity = kStackStep;
  g_stack.last = -1;
  return 0;
}

void rp_dce_reset(KtNat32 reset) {
  // Edges kept by a reset of the solution alone may wait again later; the others
  // went with their entities.
  if (reset == KI_PROCESS_RADIOS_RESET_SOLUTION)
    for (KtInt32 i = 0; i <= g_stack.last; ++i) g_stack.items[i]->candidate = false;
  g_stack.last = -1;
  if (g_stack.capacity > kStackStep) {
    if (auto *items = static_cast<Edge **>(KiReallocate(g_stack.items, kStackStep * sizeof(Edge *)))) {
      g_stack.items = items;
      g_stack.capacity = kStackStep;
    }
  }
}

void rp_dce_term() {
  if (g_stack.items) KiDeallocate(g_stack.items);
  g_stack = Stack{};
}

/* ---- the swap test and the swap --------------------------------------------------------------------------- */

bool rp_swappable_edge(const Edge *edge) {
  if (!edge || !edge->left || !edge->right || L().p_plane < 0) return false;
  KtPolygon *p = edge->left, *q = edge->right;
  if (patch_of(p) != patch_of(q)) return false;
  const KtFloat *np = field<KtFloat>(p, L().p_plane), *nq = field<KtFloat>(q, L().p_plane);
  const V3 n{np[0], np[1], np[2]};
  if (dot(n, V3{nq[0], nq[1], nq[2]}) < kCosTenthDegree) return false;
  KtVert *vP = third(p, edge->start, edge->end), *vQ = third(q, edge->start, edge->end);
  if (!vP || !vQ || vP == vQ) return false;
  const V3 a = point(edge->start), b = point(edge->end), P = point(vP), Q = point(vQ);
  // Strictly convex across the new diagonal P-Q: a and b on either side of it.
  const V3 m = unit(cross(n, sub(P, Q)));
  if (!(dot(m, sub(a, P)) >= kConvex && dot(m, sub(b, P)) <= -kConvex)) return false;
  const double before = std::max(largest_cos(a, b, P), largest_cos(a, b, Q));
  const double after = std::max(largest_cos(P, Q, a), largest_cos(P, Q, b));
  return before > after;
}

KtStatus rp_swap_edge(Edge *edge, bool midpoint) {
  if (!edge || !edge->left || !edge->right) return kBad;
  const Layout &l = L();
  KtPolygon *p = edge->left, *q = edge->right;
  KtVert *a = edge->start, *b = edge->end;
  KtVert *vP = third(p, a, b), *vQ = third(q, a, b);
  Patch *patch = patch_of(p);
  KtVertexReference *rP = ref_of(p, vP), *ra = ref_of(p, a), *rb = ref_of(p, b);
  KtVertexReference *rQ = ref_of(q, vQ), *qa = ref_of(q, a), *qb = ref_of(q, b);
  Edge *bP = side(p, b, vP), *Pa = side(p, vP, a), *aQ = side(q, a, vQ), *Qb = side(q, vQ, b);
  if (!patch || !patch->entity || !rP || !ra || !rb || !rQ || !qa || !qb || !bP || !Pa || !aQ || !Qb) return kBad;

  // Rings: p becomes Q, P, a and q becomes P, Q, b; the corner references P and Q
  // change elements.
  rb->datum = vP;
  rQ->next = rb;
  rb->next = ra;
  ra->next = rQ;
  set_word(p, l.p_vrefs, rQ);
  qa->datum = vQ;
  rP->next = qa;
  qa->next = qb;
  qb->next = rP;
  set_word(q, l.p_vrefs, rP);

  // Sides: the diagonal now runs Q->P, p on its left.
  Edge **ps = poly_edges(p), **qs = poly_edges(q);
  ps[0] = edge, ps[1] = Pa, ps[2] = aQ;
  qs[0] = edge, qs[1] = Qb, qs[2] = bP;
  rename(aQ, q, p);
  rename(bP, p, q);
  KtStatus st = ks_rp_edge_move(patch->entity, edge, vQ, vP);
  if (KI_FAILED(st)) return st;
  st |= ks_rp_poly_geometry(p, nullptr);
  st |= ks_rp_poly_geometry(q, nullptr);
  if (midpoint) {
    rp_poly_centre(p);
    rp_poly_centre(q);
    if (l.v_ifc >= 0) {
      for (KtVert *v : {vP, vQ}) set_word<KtFloat>(v, l.v_ifc, ifc_add(word<KtFloat>(v, l.v_ifc)));
      for (KtVert *v : {a, b}) set_word<KtFloat>(v, l.v_ifc, ifc_remove(word<KtFloat>(v, l.v_ifc)));
    }
  }
  const V3 A = point(a), B = point(b), P = point(vP), Q = point(vQ);
  set_plane(p, unit(cross(sub(P, Q), sub(A, Q))), Q);
  set_plane(q, unit(cross(sub(Q, P), sub(B, P))), P);

  rp_path_cut(p);
  rp_path_cut(q);
  for (Edge *x : {bP, Pa, aQ, Qb}) st |= rp_dce_push(x);
  return st;
}

/* ---- running the stack --------------------------------------------------------------------------------------- */

KtStatus rp_process_DCedges(bool midpoint) {
  while (g_stack.last >= 0) {
    Edge *edge = g_stack.items[g_stack.last--];
    edge->candidate = false;
    if (!rp_swappable_edge(edge)) continue;
    const KtStatus st = rp_swap_edge(edge, midpoint);
    if (KI_FAILED(st)) return st;
  }
  return 0;
}

KtStatus ks_rp_enti_CDT(Entity *e, bool midpoint) {
  if (!e) return kBad;
  if (e->mesh) ks_ra_prim_get_offset(e->mesh);
  if (Edge *last = e->edges) {
    Edge *x = last;
    do {
      x = x->next;
      if (const KtStatus st = rp_dce_push(x)) return st;
    } while (x != last);
  }
  return rp_process_DCedges(midpoint);
}

}  // namespace rp
