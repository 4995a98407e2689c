// Loop records and the hole merge: a polygon with holes becomes one ring of
// vertex references by joining each hole to the outer boundary with a bridge, a
// pair of coincident edges from a boundary vertex to the hole's extreme vertex
// and back. Loops are projected on the coordinate plane that their normal is
// most nearly perpendicular to; all bridge geometry is worked in that plane.

#include <cmath>

#include "py_internal.h"

namespace {

struct UV {
  KtFloat u, v;
};

inline UV uv_of(const KtVertexReference *node, const KtPolygonalLoop *loop, KtInt32 world) {
  const KtFloat *p = py_position(static_cast<const KtVert *>(node->datum), world);
  return {p[loop->u_axis], p[loop->v_axis]};
}

// Bounds and extreme vertex (smallest u, then smallest v, the first met from the
// start on a full tie) in the loop's projection.
void project(KtPolygonalLoop *loop, KtInt32 world) {
  KtVertexReference *node = loop->start, *extreme = loop->start;
  UV best = uv_of(node, loop, world);
  loop->u_min = loop->u_max = best.u;
  loop->v_min = loop->v_max = best.v;
  for (node = node->next; node != loop->start; node = node->next) {
    const UV p = uv_of(node, loop, world);
    loop->u_min = std::fmin(loop->u_min, p.u);
    loop->u_max = std::fmax(loop->u_max, p.u);
    loop->v_min = std::fmin(loop->v_min, p.v);
    loop->v_max = std::fmax(loop->v_max, p.v);
    if (p.u < best.u || (p.u == best.u && p.v < best.v)) {
      best = p;
      extreme = node;
    }
  }
  loop->start = extreme;
}

// A small list of vertices (the blockers tried for one hole) on the module's memory.
class TriedList {
 public:
  ~TriedList() {
    if (items_) KiDeallocate(items_);
  }
  bool has(const void *v) const {
    for (KtNat32 i = 0; i < count_; ++i)
      if (items_[i] == v) return true;
    return false;
  }
  bool add(const void *v) {
    if (count_ == capacity_) {
      const KtNat32 grown = capacity_ ? capacity_ * 2 : 8;
      void *p = items_ ? KiReallocate(items_, grown * sizeof(void *)) : KiAllocate(grown * sizeof(void *));
      if (!p) return false;
      items_ = static_cast<const void **>(p);
      capacity_ = grown;
    }
    items_[count_++] = v;
    return true;
  }

 private:
  const void **items_ = nullptr;
  KtNat32 count_ = 0, capacity_ = 0;
};

class Merger {
 public:
  Merger(KtPolygonalLoop *outer, KtInt32 world) : outer_(outer), world_(world) {}

  KtStatus merge(KtPolygonalLoop *hole) {
    KtVertexReference *f = hole->start;
    const UV fp = uv(f);
    // The boundary vertex to the hole's left that is nearest by du + |dv|.
    KtVertexReference *t = nullptr;
    KtFloat best = 0;
    KtVertexReference *node = outer_->start;
    do {
      const UV o = uv(node);
      if (o.u <= fp.u) {
        const KtFloat cost = (fp.u - o.u) + std::fabs(fp.v - o.v);
        if (!t || cost < best) {
          t = node;
          best = cost;
        } else if (cost == best && tie_takes(t, node, fp)) {
          t = node;
        }
      }
      node = node->next;
    } while (node != outer_->start);
    if (!t) return py::kFailed;
    KtVertexReference *blocker = blocking_edge(t, fp);
    if (!blocker) return splice(t, f);
    return join_to_blocker(blocker, f, fp);
  }

 private:
  UV uv(const KtVertexReference *node) const { return uv_of(node, outer_, world_); }

  static bool coincide(const UV &a, const UV &b) { return a.u == b.u && a.v == b.v; }

  // 1 when X lies right of the direction from O to F (negative cross product), -1
  // when left, 0 on the line.
  static int side(const UV &o, const UV &f, const UV &x) {
    const KtFloat c = (f.u - o.u) * (x.v - o.v) - (f.v - o.v) * (x.u - o.u);
    return c < 0 ? 1 : (c > 0 ? -1 : 0);
  }

  static KtFloat cosine(const UV &o, const UV &x, const UV &f) {
    const KtFloat au = x.u - o.u, av = x.v - o.v, du = f.u - o.u, dv = f.v - o.v;
    const KtFloat n = std::sqrt(au * au + av * av) * std::sqrt(du * du + dv * dv);
    return n > 0 ? (au * du + av * dv) / n : 0.0f;
  }

  // The first vertex after `from` whose position differs from `o`; null when the walk
  // comes round to `from` again.
  KtVertexReference *first_apart(KtVertexReference *from, const UV &o) const {
    for (KtVertexReference *n = from->next; n != from; n = n->next)
      if (!coincide(uv(n), o)) return n;
    return nullptr;
  }

  // Between two candidates at the same cost (a position the outer ring visits more
  // than once, as it does after earlier bridges): whether O replaces T, so that the
  // bridge leaves from the visit whose wedge faces the hole.
  bool tie_takes(KtVertexReference *t, KtVertexReference *o_ref, const UV &f) const {
    const UV o = uv(o_ref);
    KtVertexReference *p_ref = first_apart(t, o);
    KtVertexReference *s_ref = first_apart(o_ref, o);
    if (!p_ref || !s_ref) return false;
    const UV p = uv(p_ref), s = uv(s_ref);
    const int sp = side(o, f, p), ss = side(o, f, s);
    const KtFloat v = cosine(o, p, f), q = cosine(o, s, f);
    const bool e = outer_->orientation != 0;
    if (sp == 0 && ss != 0) return v < 0 && ss == (e ? 1 : -1);
    if (sp == 0 && ss == 0) return v < q;
    if (sp != 0 && ss == 0) return sp == (e ? -1 : 1) || q > 0;
    if (sp == 1) return e ? (ss == 1 && v < q) : (ss == -1 || v > q);
    return e ? (ss == 1 || v > q) : (ss == -1 && v < q);  // sp == -1
  }

  // The first edge of the outer ring (as the reference of its first end) that blocks
  // the bridge from T to F; null when the bridge is clear.
  KtVertexReference *blocking_edge(KtVertexReference *t_ref, const UV &fp) const {
    const UV tp = uv(t_ref);
    const void *tv = t_ref->datum;
    const KtFloat b = tp.u, d = tp.v, c = fp.u, e = fp.v;
    const KtFloat lo = std::fmin(d, e), hi = std::fmax(d, e);
    const bool descending = d > e;
    KtVertexReference *node = outer_->start;
    do {
      KtVertexReference *next = node->next;
      if (node->datum != tv && next->datum != tv && blocks(uv(node), uv(next), b, c, d, e, lo, hi, descending))
        return node;
      node = next;
    } while (node != outer_->start);
    return nullptr;
  }

  static bool blocks(const UV &a, const UV &bb, KtFloat b, KtFloat c, KtFloat d, KtFloat e, KtFloat lo, KtFloat hi,
                     bool descending) {
    const KtFloat ua = a.u, va = a.v, ub = bb.u, vb = bb.v;
    if ((ua <= b && ub <= b) || (ua >= c && ub >= c)) return false;
    if ((va <= lo && vb <= lo) || (va >= hi && vb >= hi)) return false;
    const KtFloat du = ua - ub, dv = va - vb;
    if (du != 0 || dv != 0) {
      if (std::fabs(dv) < std::fabs(du)) {
        // The edge's v where the bridge starts and ends.
        const KtFloat s = dv / du, k = va - ua * s;
        const KtFloat v1 = b * s + k, v2 = c * s + k;
        bool passes;
        if (v1 >= hi)
          passes = v2 >= hi || (descending && v2 > lo);
        else if (v1 <= lo)
          passes = v2 <= lo || (!descending && v2 < hi);
        else
          passes = descending ? v2 < lo : v2 > hi;
        if (passes) return false;
      } else {
        // The edge's u at the bridge's lowest and highest v.
        const KtFloat s = du / dv, k = ua - va * s;
        const KtFloat u1 = lo * s + k, u2 = hi * s + k;
        bool passes;
        if (c <= u1)
          passes = c <= u2 || (descending && b < u2);
        else if (b >= u1)
          passes = b >= u2 || (!descending && u2 < c);
        else
          passes = descending ? u2 < b : u2 > c;
        if (passes) return false;
      }
    }
    // Both ends strictly on one side of the bridge's line.
    const KtFloat sa = (d - e) * ua - (b - c) * va + e * (b - c) - c * (d - e);
    const KtFloat sb = (d - e) * ub - (b - c) * vb + e * (b - c) - c * (d - e);
    if ((sa > 0 && sb > 0) || (sa < 0 && sb < 0)) return false;
    return true;
  }

  // The bridge to T is blocked: try the blocking edge's ends that lie left of F,
  // nearer first, then the ends of whatever blocks them, until one is clear.
  KtStatus join_to_blocker(KtVertexReference *edge, KtVertexReference *f, const UV &fp) {
    TriedList tried;
    for (;;) {
      KtVertexReference *a = edge, *b = edge->next;
      const UV pa = uv(a), pb = uv(b);
      const bool a_ok = pa.u < fp.u && !tried.has(a->datum);
      const bool b_ok = pb.u < fp.u && !tried.has(b->datum);
      if (!a_ok && !b_ok) return py::kFailed;
      KtVertexReference *x;
      if (a_ok && b_ok) {
        const KtFloat da = (pa.u - fp.u) * (pa.u - fp.u) + (pa.v - fp.v) * (pa.v - fp.v);
        const KtFloat db = (pb.u - fp.u) * (pb.u - fp.u) + (pb.v - fp.v) * (pb.v - fp.v);
        x = da < db ? a : b;
      } else {
        x = a_ok ? a : b;
      }
      KtVertexReference *next_blocker = blocking_edge(x, fp);
      if (!next_blocker) return splice(x, f);
      if (!tried.add(x->datum)) return py::kNoMemory;
      edge = next_blocker;
    }
  }

  // The outer ring runs: T's predecessor, T2, F2, F's former successor, around the hole
  // back to F, then T and on; T2 and F2 are second references to T's and F's vertices.
  KtStatus splice(KtVertexReference *t, KtVertexReference *f) {
    KtVertexReference *t2 = KiVertexReferenceCreate(static_cast<KtVert *>(t->datum));
    KtVertexReference *f2 = t2 ? KiVertexReferenceCreate(static_cast<KtVert *>(f->datum)) : nullptr;
    if (!f2) {
      if (t2) KiVertexReferenceDestroy(nullptr, t2, 0);
      return py::kNoMemory;
    }
    KtVertexReference *pred = t;
    while (pred->next != t) pred = pred->next;
    pred->next = t2;
    t2->next = f2;
    f2->next = f->next;
    f->next = t;
    return 0;
  }

  KtPolygonalLoop *outer_;
  KtInt32 world_;
};

// Ordering of loops by their lowest u, then lowest v.
inline bool before(const KtPolygonalLoop *a, const KtPolygonalLoop *b) {
  return a->u_min < b->u_min || (a->u_min == b->u_min && a->v_min < b->v_min);
}

}  // namespace

KtPolygonalLoop *ks_py_loop_create(KtPrim *prim, KtVertexReference *ring) {
  PyVars *v = ks_py_vars();
  if (!v || !v->loops) return nullptr;
  auto *loop = static_cast<KtPolygonalLoop *>(KiFreeListAllocate(v->loops));
  if (!loop) return nullptr;
  std::memset(static_cast<void *>(loop), 0, sizeof *loop);
  loop->start = ring;
  loop->next = loop;
  loop->prim = prim;
  return loop;
}

KtStatus ks_py_loop_prepare(KtPolygonalLoop *loop, KtInt32 world, KtFloat normal[3]) {
  if (!loop || !loop->start || world < 0 || !normal) return KI_STATUS_POLYGONAL_BAD_KIND;
  KtVertexReference *start = loop->start, *node = start;
  double c[3] = {0, 0, 0};
  double n = 0;
  do {
    if (!node->datum) return KI_STATUS_POLYGONAL_BAD_KIND;
    const KtFloat *p = py_position(static_cast<KtVert *>(node->datum), world);
    for (int k = 0; k < 3; ++k) c[k] += p[k];
    n += 1;
    node = node->next;
  } while (node != start);
  for (double &x : c) x /= n;
  // Newell's normal about the centroid.
  double nx = 0, ny = 0, nz = 0;
  node = start;
  do {
    const KtFloat *p = py_position(static_cast<KtVert *>(node->datum), world);
    const KtFloat *q = py_position(static_cast<KtVert *>(node->next->datum), world);
    const double ax = p[0] - c[0], ay = p[1] - c[1], az = p[2] - c[2];
    const double bx = q[0] - c[0], by = q[1] - c[1], bz = q[2] - c[2];
    nx += ay * bz - az * by;
    ny += az * bx - ax * bz;
    nz += ax * by - ay * bx;
    node = node->next;
  } while (node != start);
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  KtFloat x, y, z;
  if (length > 1e-15) {
    x = static_cast<KtFloat>(nx / length);
    y = static_cast<KtFloat>(ny / length);
    z = static_cast<KtFloat>(nz / length);
    normal[0] = x;
    normal[1] = y;
    normal[2] = z;
  } else {
    // A degenerate loop takes the normal of its polygon's earlier loop.
    x = normal[0];
    y = normal[1];
    z = normal[2];
    if (x == 0 && y == 0 && z == 0) return KI_STATUS_FAIL;
  }
  const KtFloat ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  if (ay < ax && az < ax) {
    loop->u_axis = 1;
    loop->v_axis = 2;
    loop->orientation = x > 0;
  } else if (ay >= ax && az < ay) {
    loop->u_axis = 2;
    loop->v_axis = 0;
    loop->orientation = y > 0;
  } else {
    loop->u_axis = 0;
    loop->v_axis = 1;
    loop->orientation = z > 0;
  }
  project(loop, world);
  return 0;
}

void ks_py_loop_insert(KtPolygonalLoop **first, KtPolygonalLoop *loop) {
  if (!*first) {
    *first = loop;
    loop->next = loop;
    return;
  }
  loop->next = (*first)->next;
  (*first)->next = loop;
}

KtStatus ks_py_loop_release(KtPolygonalLoop *first, bool destroy_rings) {
  PyVars *v = ks_py_vars();
  if (!first) return 0;
  if (!v || !v->loops) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KtPolygonalLoop *loop = first;
  do {
    KtPolygonalLoop *next = loop->next;
    if (destroy_rings && loop->start) s |= KiVertexReferenceDestroy(loop->prim, loop->start, 0);
    s |= KiFreeListDeallocate(v->loops, loop);
    loop = next;
  } while (loop && loop != first);
  return s;
}

bool ks_py_loop_singular(KtVertexReference *ring, KtInt32 world) {
  if (!ring || world < 0) return false;
  KtVertexReference *node = ring;
  do {
    const KtFloat *p = py_position(static_cast<KtVert *>(node->datum), world);
    const KtFloat *q = py_position(static_cast<KtVert *>(node->next->datum), world);
    if (!(p[0] == q[0] && p[1] == q[1] && p[2] == q[2])) return false;
    node = node->next;
  } while (node != ring);
  return true;
}

KtStatus ks_py_loop_merge(KtPolygonalLoop **first, KtInt32 world) {
  if (!first || !*first || world < 0) return KI_STATUS_POLYGONAL_BAD_KIND;
  KtPolygonalLoop *head = *first;
  // The list in order, from the first loop.
  KtNat32 n = 0;
  KtPolygonalLoop *l = head;
  do {
    ++n;
    l = l->next;
  } while (l && l != head);
  if (n == 1) return 0;
  KtPolygonalLoop *local[16] = {};
  KtPolygonalLoop **all = local;
  if (n > 16) {
    all = static_cast<KtPolygonalLoop **>(KiAllocate(n * sizeof *all));
    if (!all) return py::kNoMemory;
  }
  l = head;
  for (KtNat32 i = 0; i < n; ++i, l = l->next) all[i] = l;

  // Every loop is worked in the first loop's projection.
  for (KtNat32 i = 1; i < n; ++i) {
    KtPolygonalLoop *h = all[i];
    if (h->u_axis == head->u_axis && h->v_axis == head->v_axis) continue;
    ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_POLYGONS_REPROJECTED, KI_MODULE_POLYGONS);
    h->u_axis = head->u_axis;
    h->v_axis = head->v_axis;
    h->orientation = head->orientation;
    project(h, world);
  }
  // The outer loop comes first, the holes follow by their lowest u (a stable order).
  KtNat32 outer = 0;
  for (KtNat32 i = 1; i < n; ++i)
    if (before(all[i], all[outer])) outer = i;
  KtPolygonalLoop *o = all[outer];
  for (KtNat32 i = outer; i > 0; --i) all[i] = all[i - 1];
  all[0] = o;
  for (KtNat32 i = 2; i < n; ++i) {
    KtPolygonalLoop *h = all[i];
    KtNat32 j = i;
    for (; j > 1 && before(h, all[j - 1]); --j) all[j] = all[j - 1];
    all[j] = h;
  }

  Merger merger(o, world);
  KtStatus s = 0;
  KtNat32 done = 1;
  PyVars *v = ks_py_vars();
  for (; done < n; ++done) {
    s = merger.merge(all[done]);
    if (s) break;
    all[done]->start = nullptr;
    KiFreeListDeallocate(v->loops, all[done]);
  }
  // What is left: the outer loop and any holes not joined.
  o->next = o;
  for (KtNat32 i = n; i-- > done;) ks_py_loop_insert(&o, all[i]);
  *first = o;
  if (all != local) KiDeallocate(all);
  return s;
}
