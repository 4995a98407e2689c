// Turning a polygon's loops back into ordinary polygon data: holes are joined to the
// outer boundary by bridge edges (the shortest bridge that no loop crosses), and
// each polygon gets one ring of vertex references again, with its edges' references
// taken from it. Bridges keep flag 0x20 without 0x200, by which the next loop build
// knows and removes them.

#include <cmath>
#include <new>
#include <vector>

#include "go_internal.h"
#include "go_loops.hpp"

using namespace go;

namespace {

constexpr KtNat32 kDiagNoMemory = 102;
constexpr double kCrossing = 1e-6;
constexpr KtNat32 kPolygonHasHoles = 2;

KtStatus no_memory() { return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule); }

// A bridge candidate in the projection: its ends, its unit-normal line and its box.
struct Bridge {
  KtVert *m, *u;
  double pm[2], pu[2];
  double normal[2];
  double low[2], high[2];

  double side(const double p[2]) const { return normal[0] * (p[0] - pm[0]) + normal[1] * (p[1] - pm[1]); }
  bool in_box(const double p[2]) const {
    return p[0] >= low[0] && p[0] <= high[0] && p[1] >= low[1] && p[1] <= high[1];
  }
};

struct Axes {
  int e, d;
  void project(KtVert *v, const GoOffsets *o, double out[2]) const {
    const KtFloat *w = world(v, o);
    out[0] = w[e];
    out[1] = w[d];
  }
};

bool loop_cuts_bridge(const Bridge &b, const Axes &axes, Loop *loop, const GoOffsets *o) {
  if (!loop->ring) return false;
  Eloop *n = loop->ring;
  do {
    KtVert *s = edge_start(n->edge, o), *t = edge_end(n->edge, o);
    if (s != b.m && s != b.u && t != b.m && t != b.u) {
      double ps[2], pt[2];
      axes.project(s, o, ps);
      axes.project(t, o, pt);
      const double at_start = b.side(ps), at_end = b.side(pt);
      if ((at_start <= -kCrossing && at_end >= kCrossing) || (at_start >= kCrossing && at_end <= -kCrossing)) {
        const double k = at_start / (at_start - at_end);
        const double x[2] = {ps[0] + k * (pt[0] - ps[0]), ps[1] + k * (pt[1] - ps[1])};
        if (b.in_box(x)) return true;
      }
    }
    n = n->next;
  } while (n != loop->ring);
  return false;
}

// True when no loop of the ring cuts the bridge. With a blocker holder, a blocking A
// or B is recorded only when nothing is, and another loop replaces a recorded A or B.
bool clear_path(const Bridge &b, const Axes &axes, Loop *a, Loop *bl, Loop **blocker, const GoOffsets *o) {
  auto record = [&](Loop *l) {
    if (!blocker) return;
    if (l == a || l == bl) {
      if (!*blocker) *blocker = l;
    } else if (!*blocker || *blocker == a || *blocker == bl) {
      *blocker = l;
    }
  };
  if (loop_cuts_bridge(b, axes, a, o)) return record(a), false;
  if (loop_cuts_bridge(b, axes, bl, o)) return record(bl), false;
  for (Loop *l = a->next; l != a; l = l->next) {
    if (l == bl) continue;
    if (loop_cuts_bridge(b, axes, l, o)) return record(l), false;
  }
  return true;
}

struct Pair {
  bool found = false;
  double length = 0;
  Eloop *a_prev = nullptr, *a_node = nullptr, *b_prev = nullptr, *b_node = nullptr;
  KtVert *m = nullptr, *u = nullptr;
};

Bridge make_bridge(KtVert *m, KtVert *u, const Axes &axes, const GoOffsets *o) {
  Bridge b{};
  b.m = m;
  b.u = u;
  axes.project(m, o, b.pm);
  axes.project(u, o, b.pu);
  const double dx = b.pu[0] - b.pm[0], dy = b.pu[1] - b.pm[1], len = std::sqrt(dx * dx + dy * dy);
  b.normal[0] = -dy / len;
  b.normal[1] = dx / len;
  for (int k = 0; k < 2; ++k) {
    b.low[k] = std::min(b.pm[k], b.pu[k]);
    b.high[k] = std::max(b.pm[k], b.pu[k]);
  }
  return b;
}

// The best pair of A's and B's nodes: the shortest clear one; the shortest of all in
// *shortest; the loop that blocked the first candidates in *blocker.
Pair choose_pair(Loop *a, Loop *bl, const Axes &axes, const GoOffsets *o, Pair *shortest, Loop **blocker) {
  Pair best;
  Eloop *ap = a->ring;
  do {
    Eloop *an = ap->next;
    KtVert *m = node_start(an, o);
    double pm[2];
    axes.project(m, o, pm);
    Eloop *bp = bl->ring;
    do {
      Eloop *bn = bp->next;
      KtVert *u = node_start(bn, o), *v = node_end(bn, o);
      double pu[2], pv[2];
      axes.project(u, o, pu);
      axes.project(v, o, pv);
      const double length = std::hypot(pm[0] - pu[0], pm[1] - pu[1]);
      bool usable = length != 0;
      if (usable && (bn->flags & kNodeRepeated))
        usable = (pm[0] - pu[0]) * (pu[1] - pv[1]) - (pm[1] - pu[1]) * (pu[0] - pv[0]) >= 0;
      if (usable) {
        const Pair here{true, length, ap, an, bp, bn, m, u};
        if (!shortest->found || length < shortest->length) *shortest = here;
        if (!best.found || length < best.length) {
          const Bridge b = make_bridge(m, u, axes, o);
          if (clear_path(b, axes, a, bl, best.found ? nullptr : blocker, o)) best = here;
        }
      }
      bp = bn;
    } while (bp != bl->ring);
    ap = an;
  } while (ap != a->ring);
  return best;
}

// Joins B's ring into A's along a bridge edge from the pair's A end to its B end.
KtStatus join(KtPrim *prim, KtPolygon *poly, Loop *a, Loop *bl, const Pair &p, const GoOffsets *o) {
  KtEdge *bridge = go_create_new_edge(prim, poly, o, p.m, p.u, false, true);
  if (!bridge) return no_memory();
  auto *out = static_cast<Eloop *>(KiFreeListAllocate(g_go_lists.eloop_records));
  auto *back = out ? static_cast<Eloop *>(KiFreeListAllocate(g_go_lists.eloop_records)) : nullptr;
  if (!back) {
    if (out) KiFreeListDeallocate(g_go_lists.eloop_records, out);
    return no_memory();  // the bridge stays an edge of the primitive, named by no loop
  }
  go_set_wings(bridge, p.b_node->edge, o, 1);
  go_set_wings(bridge, p.a_prev->edge, o, 0);
  go_set_wings(bridge, p.a_node->edge, o, 3);
  go_set_wings(bridge, p.b_prev->edge, o, 2);
  out->flags = kNodeForward | kNodeRepeated;
  out->edge = bridge;
  back->flags = kNodeBackward | kNodeRepeated;
  back->edge = bridge;
  p.a_prev->next = out;
  out->next = p.b_node;
  p.b_prev->next = back;
  back->next = p.a_node;
  bl->ring = nullptr;
  Loop *before = a;
  while (before->next != bl) before = before->next;
  before->next = bl->next;
  return KiFreeListDeallocate(g_go_lists.loop_records, bl);
}

KtNat32 loop_count(Loop *a) {
  KtNat32 n = 1;
  for (Loop *l = a->next; l != a; l = l->next) ++n;
  return n;
}

}  // namespace

KtEdge *go_create_new_edge(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtVert *start, KtVert *end,
                           bool intersection, bool link) {
  KtEdge *e = KiEdgeCreate(prim);
  if (!e) return nullptr;
  KtVertexReference *s = KiVertexReferenceCreate(start);
  KtVertexReference *t = s ? KiVertexReferenceCreate(end) : nullptr;
  if (!t) {
    if (s) KiVertexReferenceDestroy(prim, s, 0);
    KiEdgeDestroy(prim, e);
    return nullptr;
  }
  s->next = t;
  t->next = s;
  set_block_word(e, o->edge_vrefs, s);
  set_edge_flags(e, o, kEdgeOperators | kEdgeMade | (intersection ? kEdgeCut : 0));
  edge_polys(e, o)[0] = edge_polys(e, o)[1] = poly;
  edge_wings(e, o)[0] = edge_wings(e, o)[1] = e;
  if (link) {
    KtEdge *head = first_edge(prim, o);
    if (head) {
      set_block_word(e, o->edge_next, edge_next(head, o));
      set_block_word(head, o->edge_next, e);
    } else {
      set_block_word(e, o->edge_next, e);
      set_block_word(prim->properties, o->prim_edges, e);
    }
  }
  return e;
}

void go_set_wings(KtEdge *made, KtEdge *neighbour, const GoOffsets *o, int kind) {
  switch (kind) {
    case 0:
      edge_wings(neighbour, o)[edge_start(neighbour, o) == edge_start(made, o) ? 1 : 0] = made;
      break;
    case 1:
      edge_wings(made, o)[0] = neighbour;
      break;
    case 2:
      edge_wings(neighbour, o)[edge_end(neighbour, o) == edge_end(made, o) ? 0 : 1] = made;
      break;
    default:
      edge_wings(made, o)[1] = neighbour;
      break;
  }
}

KtStatus go_loop_link_loop(KtPrim *prim, KtPolygon *poly, Loop *a, Loop *b, const GoOffsets *o) {
  int e, d;
  bool positive;
  go_projection_axes(plane_of(poly, o), &e, &d, &positive);
  const Axes axes{e, d};
  // Each round joins one loop. A loop blocked by another is left for later and the
  // blocker is joined first; when nothing clear is found the shortest pair is taken,
  // so every round ends with one loop fewer.
  KtNat32 detours = 0;
  while (b && b != a) {
    if (!b->ring) {
      Loop *before = a;
      while (before->next != b) before = before->next;
      before->next = b->next;
      KiFreeListDeallocate(g_go_lists.loop_records, b);
    } else {
      Pair shortest;
      Loop *blocker = nullptr;
      const Pair best = choose_pair(a, b, axes, o, &shortest, &blocker);
      if (!best.found && blocker && blocker != a && blocker != b && detours < loop_count(a)) {
        ++detours;
        b = blocker;
        continue;
      }
      const Pair &chosen = best.found ? best : shortest;
      if (chosen.found) {
        if (const KtStatus s = join(prim, poly, a, b, chosen, o)) return s;
      } else {
        // No pair of distinct points: the loop is dropped rather than bridged.
        Loop *before = a;
        while (before->next != b) before = before->next;
        before->next = b->next;
        go_wipe_eloop(b->ring, o);
        KiFreeListDeallocate(g_go_lists.loop_records, b);
      }
    }
    detours = 0;
    b = a->next;
  }
  return 0;
}

KtStatus ks_go_prim_destroy_loops(KtPrim *prim) {
  GoVars *v = ks_go_vars();
  if (!prim || !v) return kBad;
  const GoOffsets *o = ks_go_get_offsets(prim);
  if (!o) return no_memory();
  if (!first_polygon(prim, o) || o->poly_loops < 0) return 0;
  bool without_loops = false, holes = false;
  KtNat32 polygons = 0;
  KtStatus status = 0;
  std::vector<KtVertexReference *> old_rings;
  try {
    KtNat32 count = 0;
    for_each_polygon(prim, o, [&](KtPolygon *) { ++count; });
    old_rings.reserve(count);
  } catch (const std::bad_alloc &) {
    return no_memory();
  }
  for_each_polygon(prim, o, [&](KtPolygon *poly) {
    ++polygons;
    if (status) return;
    Loop *first = loops_of(poly, o);
    if (!first) {
      without_loops = true;
      return;
    }
    for (Loop *l = first;;) {
      if (Eloop *r = l->ring) {
        Eloop *n = r;
        do {
          if (!edge_polys(n->edge, o)[(n->flags & kNodeForward) ? 1 : 0]) add_edge_flags(n->edge, o, kEdgeBoundary);
          n = n->next;
        } while (n != r);
      }
      l = l->next;
      if (l == first) break;
    }
    auto *pflags = o->poly_flags >= 0 ? reinterpret_cast<KtNat32 *>(reinterpret_cast<char *>(poly) + o->poly_flags)
                                      : nullptr;
    // A loop that already runs along a bridge was bridged by a try that ran out of
    // memory before its ring was made: it keeps the flags of a polygon with holes.
    bool bridged = false;
    if (first->next == first && first->ring) {
      Eloop *n = first->ring;
      do {
        bridged = bridged || ((n->flags & kNodeRepeated) && is_bridge(edge_flags(n->edge, o)));
        n = n->next;
      } while (n != first->ring);
    }
    if (bridged) {
      if (pflags) *pflags = kPolygonHasHoles;
      holes = true;
    } else if (first->next == first) {
      if (pflags) *pflags &= ~kPolygonHasHoles;
    } else {
      if (pflags) *pflags = kPolygonHasHoles;
      if ((status = go_loop_link_loop(prim, poly, first, first->next, o))) return;
      holes = true;
    }
    // One reference per node, to where the node's loop enters its edge, in loop order
    // from the holder, the node entered last; "edges" names the holder's edge.
    Eloop *holder = first->ring;
    Eloop *start = holder;
    KtVertexReference *ring = nullptr, *last = nullptr;
    if (holder) {
      Eloop *n = start;
      do {
        KtVertexReference *r = KiVertexReferenceCreate(node_start(n, o));
        if (!r) {
          if (ring) {
            last->next = ring;
            KiVertexReferenceDestroy(prim, ring, 0);
          }
          status = no_memory();
          return;
        }
        if (!ring) ring = r;
        else last->next = r;
        last = r;
        n = n->next;
      } while (n != start);
      last->next = ring;
      KtVertexReference *r = ring;
      n = start;
      do {
        if (n->flags & kNodeForward) {
          KtVertexReference *old = edge_ref(n->edge, o);
          if ((edge_flags(n->edge, o) & kEdgeOperators) && old && old->next && old->next != old &&
              old->next->next == old)
            KiVertexReferenceDestroy(prim, old, 0);  // the pair the edge was made with
          set_block_word(n->edge, o->edge_vrefs, r);
        }
        r = r->next;
        n = n->next;
      } while (n != start);
    }
    // Old rings go once every polygon is rebuilt: edges of later polygons may still
    // hold references into them.
    if (auto *old_ring = static_cast<KtVertexReference *>(block_word(poly, o->poly_vrefs))) {
      old_rings.push_back(old_ring);  // room for one a polygon was made first
    }
    set_block_word(poly, o->poly_vrefs, ring);
    if (start) set_block_word(poly, o->poly_edges, start->edge);
    go_wipe_eloop(holder, o);
    first->ring = nullptr;
    if ((status = KiFreeListDeallocate(g_go_lists.loop_records, first))) return;
    set_loops(poly, o, nullptr);
  });
  if (status) {
    // Edges of the polygons not yet rebuilt may still hold references into these
    // rings: they go with the teardown that completes.
    try {
      for (KtVertexReference *r : old_rings) v->pending_rings.emplace_back(prim, r);
    } catch (const std::bad_alloc &) {
    }
    return status;
  }
  for (auto at = v->pending_rings.begin(); at != v->pending_rings.end();) {
    if (at->first != prim) {
      ++at;
      continue;
    }
    const KtStatus s = KiVertexReferenceDestroy(prim, at->second, 0);
    if (!status) status = s;
    at = v->pending_rings.erase(at);
  }
  for (KtVertexReference *r : old_rings) {
    const KtStatus s = KiVertexReferenceDestroy(prim, r, 0);
    if (!status) status = s;
  }
  if (status) return status;
  KtPrimFlag type = polygons > 1 ? KI_PRIM_TYPE_MESH : without_loops ? KI_PRIM_TYPE_POLY_LINE : KI_PRIM_TYPE_POLYGON;
  prim->flags = (prim->flags & ~(KI_PRIM_TYPE_MASK | KI_PRIM_FLAG_HOLES)) | type | (holes ? KI_PRIM_FLAG_HOLES : 0);
  if (const KtStatus s = go_transform_prim(prim, o, true)) return s;
  if (!(prim->flags & KI_PRIM_FLAG_TRIANGULATED)) {
    KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NPOLYS);
    KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NEDGES);
    KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_NVERTS);
  }
  return 0;
}
