// Improving a triangle mesh: the stack of candidate diagonals and their swaps (the
// diagonal of two nearly coplanar triangles turned when that raises their smallest
// angle), the splitting of long edges before the triangulation, and the refinement
// that splits the longest edge until the mesh has enough triangles or no edge is
// too long. Every change to the primitive goes through the meshing hooks.

#include <cmath>

#include "go_internal.h"
#include "kimemman.h"

namespace {

using namespace go;

constexpr KtStatus kFailed = 0x40000002u;
constexpr KtInt32 kStackStep = 15;
constexpr KtDouble kCoplanar = 0.9999984769132877;  // the cosine of 0.1 degree
constexpr KtFloat kConvex = 1e-6f;
constexpr KtFloat kShort = 1e-15f;
constexpr KtDouble kLonger = 1.001;

// The edge reference of `edge` in the face and, in step, the face's vertex reference
// at the edge's start (walked from the first of each ring); false when not there.
bool locate(const KtGoMesh *mesh, KtGoMeshFace *face, const KtGoMeshEdge *edge, KtGoMeshEdgeRef **ref,
            KtVertexReference **vref, KtGoMeshEdgeRef **before = nullptr) {
  KtGoMeshEdgeRef *first = face->refs, *r = first, *prev = nullptr;
  KtVertexReference *v = ks_go_vrefs(mesh, face->polygon);
  if (!first || !v) return false;
  do {
    if (r->edge == edge) {
      *ref = r;
      *vref = v;
      if (before) {
        if (!prev) {
          prev = first;
          while (prev->next != first) prev = prev->next;
        }
        *before = prev;
      }
      return true;
    }
    prev = r;
    r = r->next;
    v = v->next;
  } while (r != first);
  return false;
}

// Replaces one face by another on an edge's side.
inline void hand_over(KtGoMeshEdge *e, const KtGoMeshFace *from, KtGoMeshFace *to) {
  if (e->left == from)
    e->left = to;
  else if (e->right == from)
    e->right = to;
}

struct Flat {
  KtFloat x, y;
};

// The largest cosine of the six corner angles of the two triangles either diagonal
// makes, from the unit directions q-t, u-q, p-u, t-p, q-p, u-t.
KtDouble max_cosine(const Flat d[6], bool current) {
  auto dot = [](const Flat &a, const Flat &b) { return KtDouble(a.x) * b.x + KtDouble(a.y) * b.y; };
  const Flat &qt = d[0], &uq = d[1], &pu = d[2], &tp = d[3], &qp = d[4], &ut = d[5];
  KtDouble c[6];
  if (current) {
    // (t, u, p) and (t, u, q)
    c[0] = -dot(ut, tp);
    c[1] = -dot(ut, pu);
    c[2] = -dot(tp, pu);
    c[3] = dot(ut, qt);
    c[4] = dot(ut, uq);
    c[5] = -dot(qt, uq);
  } else {
    // (p, q, t) and (p, q, u)
    c[0] = dot(qp, tp);
    c[1] = dot(qp, qt);
    c[2] = -dot(tp, qt);
    c[3] = -dot(qp, pu);
    c[4] = -dot(qp, uq);
    c[5] = -dot(pu, uq);
  }
  KtDouble m = c[0];
  for (KtDouble x : c) m = std::max(m, x);
  return m;
}

// The first vertex of the face's polygon that is neither a nor b.
KtVert *third(const KtGoMesh *mesh, KtGoMeshFace *face, const KtVert *a, const KtVert *b) {
  KtVertexReference *ring = ks_go_vrefs(mesh, face->polygon), *r = ring;
  do {
    if (r->datum != a && r->datum != b) return static_cast<KtVert *>(r->datum);
    r = r->next;
  } while (r != ring);
  return nullptr;
}

}  // namespace

/* ---- the candidate stack ---------------------------------------------------------------------------------------- */

KtStatus ks_go_DCedges_initialise(KtGoMesh *mesh) {
  if (!mesh || mesh->candidates) return kBad;
  mesh->candidates = static_cast<KtGoMeshEdge **>(KiAllocate(kStackStep * sizeof(KtGoMeshEdge *)));
  if (!mesh->candidates) return kNoMemory;
  mesh->capacity = kStackStep;
  mesh->top = -1;
  return 0;
}

// An interior edge not on the stack yet goes on top (membership is the edge's mark).
KtStatus ks_go_push_edge(KtGoMesh *mesh, KtGoMeshEdge *e) {
  if (!e || !e->left || !e->right || e->stacked) return 0;
  if (!mesh->candidates) {
    const KtStatus s = ks_go_DCedges_initialise(mesh);
    if (s) return s;
  }
  const KtInt32 at = mesh->top + 1;
  if (at == mesh->capacity) {
    auto *grown = static_cast<KtGoMeshEdge **>(
        KiReallocate(mesh->candidates, size_t(mesh->capacity + kStackStep) * sizeof(KtGoMeshEdge *)));
    if (!grown) return kNoMemory;
    mesh->candidates = grown;
    mesh->capacity += kStackStep;
  }
  mesh->candidates[at] = e;
  mesh->top = at;
  e->stacked = true;
  return 0;
}

KtStatus process_DCedges(KtGoMesh *mesh, bool all_pairs, KtMeshingSwapFunc swap) {
  KtPrim *prim = mesh->prim;
  while (mesh->top >= 0) {
    KtGoMeshEdge *e = mesh->candidates[mesh->top--];
    e->stacked = false;
    KtGoMeshFace *l = e->left, *r = e->right;
    if (!l || !r) continue;
    if (!all_pairs && ((l->flags ^ r->flags) & kFaceSourceMask)) continue;
    const KtFloat *nl = ks_go_plane(mesh, l->polygon), *nr = ks_go_plane(mesh, r->polygon);
    if (KtDouble(nl[0]) * nr[0] + KtDouble(nl[1]) * nr[1] + KtDouble(nl[2]) * nr[2] < kCoplanar) continue;
    KtVert *t = e->first, *u = e->second;
    KtVert *p = third(mesh, l, t, u), *q = third(mesh, r, t, u);
    if (!p || !q) continue;
    // Two coordinates of L's plane, in its turning sense.
    const KtFloat ax = std::fabs(nl[0]), ay = std::fabs(nl[1]), az = std::fabs(nl[2]);
    int i0, i1;
    if (ax > ay && ax > az)
      nl[0] >= 0 ? (i0 = 1, i1 = 2) : (i0 = 2, i1 = 1);
    else if (ay > az)
      nl[1] >= 0 ? (i0 = 2, i1 = 0) : (i0 = 0, i1 = 2);
    else
      nl[2] >= 0 ? (i0 = 0, i1 = 1) : (i0 = 1, i1 = 0);
    auto flat = [&](KtVert *v) {
      const KtFloat *w = ks_go_world(mesh, v);
      return Flat{w[i0], w[i1]};
    };
    const Flat ft = flat(t), fu = flat(u), fp = flat(p), fq = flat(q);
    const Flat d = {fq.x - fp.x, fq.y - fp.y};
    const KtFloat dl = std::sqrt(d.x * d.x + d.y * d.y);
    if (dl == 0) continue;
    auto side = [&](const Flat &x) { return ((x.x - fp.x) * d.y - (x.y - fp.y) * d.x) / dl; };
    if (!(side(ft) >= kConvex) || !(side(fu) <= -kConvex)) continue;
    const Flat from[6][2] = {{ft, fq}, {fq, fu}, {fu, fp}, {fp, ft}, {fp, fq}, {ft, fu}};
    Flat dir[6];
    bool degenerate = false;
    for (int k = 0; k < 6; ++k) {
      const Flat v = {from[k][1].x - from[k][0].x, from[k][1].y - from[k][0].y};
      const KtFloat len = std::sqrt(v.x * v.x + v.y * v.y);
      if (len <= kShort) {
        degenerate = true;
        break;
      }
      dir[k] = {v.x / len, v.y / len};
    }
    if (degenerate || !(max_cosine(dir, true) > max_cosine(dir, false))) continue;
    // L = (t, u, p) along e, R = (u, t, q) against it.
    KtGoMeshEdgeRef *el, *er;
    KtVertexReference *vt, *vu;
    if (!locate(mesh, l, e, &el, &vt) || !locate(mesh, r, e, &er, &vu)) continue;
    KtGoMeshEdgeRef *e_up = el->next, *e_pt = e_up->next, *e_tq = er->next, *e_qu = e_tq->next;
    if (e_pt->next != el || e_qu->next != er) continue;  // not two triangles
    // L becomes (p, q, u), R (q, p, t).
    e->first = p;
    e->second = q;
    go_edge_eval_length(mesh, e);
    hand_over(e_pt->edge, l, r);
    hand_over(e_qu->edge, r, l);
    el->next = e_qu;
    e_qu->next = e_up;
    e_up->next = el;
    er->next = e_pt;
    e_pt->next = e_tq;
    e_tq->next = er;
    l->refs = el;
    r->refs = er;
    const KtStatus s = swap(prim, l->polygon, vt, r->polygon, vu);
    KtStatus pushed = 0;
    for (KtGoMeshEdgeRef *x : {e_pt, e_tq, e_qu, e_up}) pushed |= ks_go_push_edge(mesh, x->edge);
    if (s) return s;
    if (pushed) return pushed;
  }
  return 0;
}

KtStatus ks_go_mesh_CDT(KtGoMesh *mesh, KtEnum swap_mode, KtMeshingSwapFunc swap) {
  if (!mesh) return kBad;
  if (KtGoMeshEdge *start = mesh->edges) {
    KtGoMeshEdge *e = start;
    do {
      const KtStatus s = ks_go_push_edge(mesh, e);
      if (s) return s;
      e = e->next;
    } while (e != start);
  }
  return process_DCedges(mesh, swap_mode == KI_EDGE_SWAP_ALL, swap);
}

/* ---- splitting edges --------------------------------------------------------------------------------------------- */

KtStatus split_face_edge(KtGoMesh *mesh, KtGoMeshFace *f, KtVertexReference *r, KtGoMeshEdgeRef *s, KtNat32 count,
                         KtMeshingSplitFunc split, bool push) {
  const KtNat32 k = std::max<KtNat32>(count, 1);
  KtGoMeshEdge *e = s->edge;
  KtVert *h = static_cast<KtVert *>(r->next->datum);
  KtGoMeshFace *g = e->right;
  KtGoMeshEdgeRef *ge = nullptr, *g_before = nullptr;
  KtVertexReference *gh = nullptr;
  if (g) {
    if (!locate(mesh, g, e, &ge, &gh, &g_before)) return kFailed;
    if (ks_go_vrefs(mesh, g->polygon) == gh) {
      // Its first corner's edge is the one split: the first ones move on past it.
      g->refs = ge->next;
      ks_go_set_vrefs(mesh, g->polygon, gh->next);
    }
  }
  KtGoMeshEdge *current = e;
  KtGoMeshEdgeRef *mine = s, *theirs = ge;
  KtVertexReference *at = r;
  for (KtNat32 i = 0; i < k; ++i) {
    const KtDouble fraction = 1.0 / KtDouble(k + 1 - i);
    KtVert *w = split(mesh->prim, f->polygon, at, g ? g->polygon : nullptr, gh, fraction);
    if (!w) return kFailed;
    current->second = w;
    current->length *= fraction;
    KtGoMeshEdge *piece = go_create_edge(mesh, w, h, f, g);
    KtGoMeshEdgeRef *in_f = piece ? go_edge_create_ref(piece) : nullptr;
    KtGoMeshEdgeRef *in_g = in_f && g ? go_edge_create_ref(piece) : nullptr;
    if (!in_f || (g && !in_g)) return kNoMemory;
    in_f->next = mine->next;
    mine->next = in_f;
    if (g) {
      g_before->next = in_g;
      in_g->next = theirs;
      theirs = in_g;
    }
    at = at->next;
    mine = in_f;
    current = piece;
  }
  return push ? ks_go_push_edge(mesh, current) : 0;
}

KtGoMeshEdge *mesh_face_insert_bridge(KtGoMesh *mesh, KtGoMeshFace *f, KtVertexReference *a, KtVertexReference *b,
                                      KtMeshingBridgeFunc bridge, bool push) {
  // The edge references of a and of b, and the ones before them.
  KtGoMeshEdgeRef *ea = nullptr, *eb = nullptr, *ea_before = nullptr, *eb_before = nullptr;
  {
    KtGoMeshEdgeRef *first = f->refs, *x = first, *prev = nullptr;
    KtVertexReference *v = ks_go_vrefs(mesh, f->polygon);
    do {
      if (v == a) ea = x, ea_before = prev;
      if (v == b) eb = x, eb_before = prev;
      prev = x;
      x = x->next;
      v = v->next;
    } while (x != first);
    if (!ea_before) ea_before = prev;
    if (!eb_before) eb_before = prev;
  }
  if (!ea || !eb || ea == eb) return nullptr;
  GoVars *v = ks_go_vars();
  KtGoMeshFace *g = ks_go_create_face(mesh, nullptr, 0);
  if (!g) return nullptr;
  KtGoMeshEdge *e = go_create_edge(mesh, static_cast<KtVert *>(a->datum), static_cast<KtVert *>(b->datum), f, g);
  KtGoMeshEdgeRef *rf = e ? go_edge_create_ref(e) : nullptr, *rg = rf ? go_edge_create_ref(e) : nullptr;
  if (!rg) {
    if (rf) go_edge_ref_destroy(rf);
    KiFreeListDeallocate(v->faces, g);
    if (e) e->left = e->right = nullptr;
    return nullptr;
  }
  g->next = f->next;
  f->next = g;
  ++mesh->triangles;
  // F keeps b ... a and a -> b; G takes a ... b and b -> a.
  rf->next = eb;
  ea_before->next = rf;
  rg->next = ea;
  eb_before->next = rg;
  f->refs = rf;
  g->refs = rg;
  for (KtGoMeshEdgeRef *x = ea; x != rg; x = x->next) hand_over(x->edge, f, g);
  KtPolygon *poly = bridge(mesh->prim, f->polygon, a, b);
  if (!poly) return nullptr;
  g->polygon = poly;
  f->flags = (f->flags & kFaceSourceMask) | kFaceMeshed;
  g->flags = f->flags;
  if (push) {
    ks_go_push_edge(mesh, eb->edge);
    ks_go_push_edge(mesh, eb_before->edge);
  }
  return e;
}

namespace {

KtStatus split_long_edge(KtGoMesh *mesh, KtGoMeshEdge *e, KtEnum swap_mode) {
  KtGoMeshFace *f = e->left, *g = e->right;
  KtGoMeshEdgeRef *s;
  KtVertexReference *r;
  if (!f || !locate(mesh, f, e, &s, &r)) return kFailed;
  f->flags |= kFaceSplit;
  if (g) g->flags |= kFaceSplit;
  const bool push = swap_mode != KI_EDGE_SWAP_NONE;
  KtStatus st = split_face_edge(mesh, f, r, s, 1, ks_go_split_hook(), push);
  if (st) return st;
  KtVertexReference *m = r->next;
  const KtMeshingBridgeFunc bridge = ks_go_bridge_hook();
  if (!mesh_face_insert_bridge(mesh, f, m, m->next->next, bridge, push)) return kFailed;
  if (g) {
    KtVertexReference *ring = ks_go_vrefs(mesh, g->polygon), *x = ring;
    while (x->datum != m->datum) {
      x = x->next;
      if (x == ring) return kFailed;
    }
    if (!mesh_face_insert_bridge(mesh, g, x, x->next->next, bridge, push)) return kFailed;
  }
  return push ? process_DCedges(mesh, swap_mode == KI_EDGE_SWAP_ALL, ks_go_swap_hook()) : 0;
}

// The longest edge with a face along it: one has to be more than 0.1 % longer than
// the best so far to win, so ties go to the edge met first.
KtGoMeshEdge *longest(const KtGoMesh *mesh) {
  KtGoMeshEdge *best = mesh->edges;
  if (!best) return nullptr;
  for (KtGoMeshEdge *e = best->next; e != mesh->edges; e = e->next)
    if (e->left && e->length > best->length * kLonger) best = e;
  return best;
}

}  // namespace

KtStatus ks_go_mesh_poly_count(KtGoMesh *mesh, KtNat32 target, KtEnum swap_mode) {
  while (mesh->triangles < target) {
    KtGoMeshEdge *e = longest(mesh);
    if (!e) return kFailed;
    const KtStatus s = split_long_edge(mesh, e, swap_mode);
    if (s) return s;
  }
  return 0;
}

KtStatus ks_go_mesh_max_edge_length(KtGoMesh *mesh, KtDouble max_length, KtEnum swap_mode) {
  for (;;) {
    KtGoMeshEdge *e = longest(mesh);
    if (!e || !(e->length > max_length)) return 0;
    const KtStatus s = split_long_edge(mesh, e, swap_mode);
    if (s) return s;
  }
}

KtStatus ks_go_edge_splitting(KtPrim *prim, KtDouble max_length, bool keep_edges, KtGoMesh **io) {
  const KtMeshingSplitFunc split = ks_go_split_hook();
  if (!*io) {
    *io = ks_go_prim_mesh_create(prim);
    if (!*io) return kNoMemory;
  }
  KtGoMesh *mesh = *io;
  if (KtGoMeshFace *start = mesh->faces) {
    KtGoMeshFace *f = start;
    do {
      KtGoMeshEdgeRef *first = f->refs, *s = first;
      KtVertexReference *r = ks_go_vrefs(mesh, f->polygon);
      KtNat32 edges = 0;
      for (KtGoMeshEdgeRef *x = first;;) {
        ++edges;
        x = x->next;
        if (x == first) break;
      }
      for (KtNat32 i = 0; i < edges; ++i) {
        KtGoMeshEdge *e = s->edge;
        KtNat32 skip = 1;
        if (e->left == f && e->length > max_length && e->right != f) {
          const KtDouble pieces = std::min(e->length * 0.999999 / max_length, 4294967295.0);
          const KtNat32 k = std::max<KtNat32>(1, static_cast<KtNat32>(pieces));
          const KtStatus st = split_face_edge(mesh, f, r, s, k, split, false);
          if (st) return st;
          skip = k + 1;
        }
        for (KtNat32 j = 0; j < skip; ++j) {
          s = s->next;
          r = r->next;
        }
      }
      f = f->next;
    } while (f != start);
  }
  KtStatus s = go_face_destroy(mesh, nullptr);
  if (!keep_edges) s |= go_edge_destroy(mesh, nullptr);
  return s;
}
