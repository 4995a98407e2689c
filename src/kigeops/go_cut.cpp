// Cutting a polygon along a chain of segments: edges are split where segments end on
// them, new vertices are made at the other ends, each segment becomes an edge hooked
// into its neighbours' wings, the polygon's loops follow every new edge, and at the
// end the polygon is split into one polygon per separate boundary, each with its
// holes.

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

#include "go_internal.h"
#include "go_loops.hpp"

using namespace go;

namespace {

constexpr KtNat32 kDiagNoMemory = 102, kDiagCoincident = 540;
constexpr KtStatus kWingWalkFailed = KI_STATUS_WARNING;                   // 0x20000000
constexpr KtStatus kEdgeRefused = KI_STATUS_WARNING | KI_STATUS_ERROR;    // 0x60000000
constexpr KtStatus kBadData = KI_STATUS_ERROR | KI_STATUS_FAIL;           // 0x40000002
constexpr KtStatus kNoPlace = KI_STATUS_FAIL;
constexpr int kWalkLimit = 5000;

KtStatus no_memory() { return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule); }

KtFloat *world_rw(KtVert *v, const GoOffsets *o) {
  return reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(v) + o->vert_world);
}

struct Projection {
  int p, q;
  bool positive;
};
Projection projection(KtPolygon *poly, const GoOffsets *o) {
  Projection pr{};
  go_projection_axes(plane_of(poly, o), &pr.p, &pr.q, &pr.positive);
  return pr;
}

void edge_line(KtEdge *e, const GoOffsets *o, const Projection &pr, KtFloat line[3]) {
  const KtFloat *s = world(edge_start(e, o), o), *t = world(edge_end(e, o), o);
  line[0] = t[pr.q] - s[pr.q];
  line[1] = s[pr.p] - t[pr.p];
  line[2] = -(line[0] * s[pr.p] + line[1] * s[pr.q]);
}

// Each loop's nodes, visited as a list taken before the visit (nodes may be added).
template <typename Each>
void each_loop(KtPolygon *poly, const GoOffsets *o, Each each) {
  Loop *first = loops_of(poly, o);
  if (!first) return;
  Loop *l = first;
  do {
    Loop *next = l->next;
    each(l);
    l = next;
  } while (l != first);
}

std::vector<Eloop *> ring_nodes(Eloop *ring) {
  std::vector<Eloop *> out;
  if (!ring) return out;
  Eloop *n = ring->next;
  do {
    out.push_back(n);
    n = n->next;
  } while (n != ring->next);
  return out;
}

}  // namespace

/* ---- vertices and edge splits --------------------------------------------------------------------- */

KtVert *ks_go_create_vertex(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtEdge *edge, const KtFloat point[3]) {
  KtVert *v = KiVertexCreate(prim);
  if (!v) {
    no_memory();
    return nullptr;
  }
  if (edge) {
    KtVert *ends[2] = {edge_start(edge, o), edge_end(edge, o)};
    const KtFloat *a = world(ends[0], o), *b = world(ends[1], o);
    const double da = std::sqrt((a[0] - point[0]) * (a[0] - point[0]) + (a[1] - point[1]) * (a[1] - point[1]) +
                                (a[2] - point[2]) * (a[2] - point[2]));
    const double db = std::sqrt((b[0] - point[0]) * (b[0] - point[0]) + (b[1] - point[1]) * (b[1] - point[1]) +
                                (b[2] - point[2]) * (b[2] - point[2]));
    const double total = da + db;
    const KtFloat w[2] = {total > 0 ? KtFloat(db / total) : 0.5f, total > 0 ? KtFloat(da / total) : 0.5f};
    KiVertexInterpolate(prim, prim, 2, ends, w, v);
  } else {
    auto *first = static_cast<KtEdge *>(block_word(poly, o->poly_edges));
    KtVert *source = first ? edge_start(first, o) : nullptr;
    const KtFloat one = 1;
    if (source) KiVertexInterpolate(prim, prim, 1, &source, &one, v);
    const KtInt32 normal = KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_VERT_PROPERTY_NORMAL);
    if (normal > 0) std::memcpy(reinterpret_cast<char *>(v) + normal, plane_of(poly, o), 3 * sizeof(KtFloat));
  }
  std::memcpy(world_rw(v, o), point, 3 * sizeof(KtFloat));
  if (o->vert_covert >= 0) set_block_word(v, o->vert_covert, v);
  auto *head = static_cast<KtVert *>(block_word(prim->properties, o->prim_verts));
  if (head && o->vert_next >= 0) {
    set_block_word(v, o->vert_next, block_word(head, o->vert_next));
    set_block_word(head, o->vert_next, v);
  }
  return v;
}

KtEdge *go_locate_rCW(const GoOffsets *o, KtEdge *edge) {
  GoVars *v = ks_go_vars();
  KtEdge *begin = edge_wings(edge, o)[1];
  KtEdge *x = begin;
  KtVert *at = edge_start(edge, o);
  int returns = 0;
  for (int steps = 0; x && steps < kWalkLimit; ++steps) {
    if (x == begin && ++returns > 2) break;
    const bool forward = edge_start(x, o) == at;
    at = forward ? edge_end(x, o) : edge_start(x, o);
    KtEdge *next = edge_wings(x, o)[forward ? 0 : 1];
    if (next == edge && at != edge_start(edge, o)) return x;
    x = next;
  }
  if (v) v->edge_error = true;
  return nullptr;
}

namespace {

// After a split of edge E at N, a loop still runs E then N forward, N then E backward.
KtStatus update_eloop(Eloop *node, KtEdge *made) {
  auto *m = static_cast<Eloop *>(KiFreeListAllocate(g_go_lists.eloop_records));
  if (!m) return no_memory();
  m->flags = node->flags;
  m->next = node->next;
  if (node->flags & kNodeForward) {
    m->edge = made;
  } else {
    m->edge = node->edge;
    node->edge = made;
  }
  node->next = m;
  return 0;
}

KtStatus update_loops(KtPolygon *poly, const GoOffsets *o, KtEdge *split, KtEdge *made) {
  KtStatus s = 0;
  each_loop(poly, o, [&](Loop *l) {
    for (Eloop *n : ring_nodes(l->ring))
      if (!s && n->edge == split) s = update_eloop(n, made);
  });
  return s;
}

}  // namespace

KtEdge *go_split_edge(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, KtEdge *e, KtVert *v) {
  KtPolygon **sides = edge_polys(e, o);
  KtEdge **wings = edge_wings(e, o);
  KtEdge *before = nullptr;
  if (sides[1] && !(sides[0] && wings[0] == e)) {
    before = go_locate_rCW(o, e);
    if (!before) return nullptr;
  }
  KtEdge *n = KiEdgeCreate(prim);
  if (!n) return nullptr;
  KtVertexReference *s = edge_ref(e, o);
  const bool own_pair = (edge_flags(e, o) & kEdgeOperators) && s->next && s->next->next == s;
  KtVertexReference *r = KiVertexReferenceCreate(v);
  KtVertexReference *r_end = r && own_pair ? KiVertexReferenceCreate(static_cast<KtVert *>(s->next->datum)) : nullptr;
  if (!r || (own_pair && !r_end)) {
    if (r) KiVertexReferenceDestroy(prim, r, 0);
    KiEdgeDestroy(prim, n);
    return nullptr;
  }
  if (own_pair) {
    // An edge made here keeps a pair of references of its own: so does each half.
    r->next = r_end;
    r_end->next = r;
    s->next->datum = v;
  } else {
    r->next = s->next;
    s->next = r;
  }
  set_block_word(n, o->edge_vrefs, r);
  KtEdge *head = first_edge(prim, o);
  set_block_word(n, o->edge_next, edge_next(head, o));
  set_block_word(head, o->edge_next, n);
  set_edge_flags(n, o, edge_flags(e, o));
  edge_polys(n, o)[0] = sides[0];
  edge_polys(n, o)[1] = sides[1];
  KtEdge **nw = edge_wings(n, o);
  if (sides[1]) {
    nw[1] = e;
    if (before) go_set_wings(n, before, o, 2);
  } else {
    nw[1] = nullptr;
  }
  if (sides[0]) {
    nw[0] = wings[0] == e ? n : wings[0];
    wings[0] = n;
  } else {
    nw[0] = nullptr;
  }
  KtStatus st = update_loops(poly, o, e, n);
  if (!st && sides[0] != sides[1]) {
    KtPolygon *other = sides[0] == poly ? sides[1] : sides[0];
    if (other) st = update_loops(other, o, e, n);
  }
  return st ? nullptr : n;
}

/* ---- wings at the ends of a new edge ------------------------------------------------------------------- */

namespace {

KtStatus locate_wings(KtPolygon *poly, const GoOffsets *o, KtVert *v, KtVert *w, KtEdge **previous, KtEdge **next) {
  *previous = *next = nullptr;
  const Projection pr = projection(poly, o);
  const KtFloat *pv = world(v, o), *pw = world(w, o);
  double dir[2] = {double(pw[pr.p]) - pv[pr.p], double(pw[pr.q]) - pv[pr.q]};
  const double length = std::hypot(dir[0], dir[1]);
  if (length < 1e-6) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagCoincident, kModule);
    return kNoPlace;
  }
  dir[0] /= length;
  dir[1] /= length;
  const GoVars *vars = ks_go_vars();
  const double tolerance = vars->wing_radians.load(std::memory_order_relaxed);
  KtEdge *max_pos = nullptr, *min_pos = nullptr, *max_neg = nullptr, *min_neg = nullptr;
  double a_max_pos = 0, a_min_pos = 0, a_max_neg = 0, a_min_neg = 0;
  bool too_close = false;
  each_loop(poly, o, [&](Loop *l) {
    for (Eloop *n : ring_nodes(l->ring)) {
      KtEdge *e = n->edge;
      KtVert *s = edge_start(e, o), *t = edge_end(e, o);
      if (s != v && t != v) continue;
      KtPolygon **sides = edge_polys(e, o);
      if (sides[0] == sides[1] && (n->flags & kNodeForward)) continue;
      const KtFloat *pu = world(s == v ? t : s, o);
      const double d[2] = {double(pu[pr.p]) - pv[pr.p], double(pu[pr.q]) - pv[pr.q]};
      const double angle = std::atan2(dir[1] * d[0] - dir[0] * d[1], dir[0] * d[0] + dir[1] * d[1]);
      if (std::fabs(angle) < tolerance) too_close = true;
      if (angle > 0) {
        if (!max_pos || angle > a_max_pos) max_pos = e, a_max_pos = angle;
        if (!min_pos || angle < a_min_pos) min_pos = e, a_min_pos = angle;
      } else if (angle < 0) {
        if (!max_neg || angle > a_max_neg) max_neg = e, a_max_neg = angle;
        if (!min_neg || angle < a_min_neg) min_neg = e, a_min_neg = angle;
      }
    }
  });
  if (too_close) return kNoPlace;
  KtEdge *after = min_pos ? min_pos : min_neg;
  KtEdge *before = max_neg ? max_neg : max_pos;
  if (pr.positive) {
    *next = after;
    *previous = before;
  } else {
    *next = before;
    *previous = after;
  }
  return 0;
}

int resolve_wing_ambiguity(KtPolygon *poly, const GoOffsets *o, KtVert *other, bool start, const KtFloat line[3]) {
  const Projection pr = projection(poly, o);
  const KtFloat *x = world(other, o);
  const double s = double(line[0]) * x[pr.p] + double(line[1]) * x[pr.q] + line[2];
  if (pr.positive) return start ? (s > 0 ? 3 : 0) : (s > 0 ? 1 : 2);
  return start ? (s > 0 ? 0 : 3) : (s > 0 ? 2 : 1);
}

/* ---- walks around the faces of a new edge --------------------------------------------------------------- */

// One step on from edge x, standing at `at`: the direction along x and the next edge.
bool step_forward(KtPolygon *poly, const GoOffsets *o, KtEdge *x, KtVert *at) {
  KtPolygon **sides = edge_polys(x, o);
  if (sides[0] == sides[1]) return at == edge_start(x, o);
  return sides[0] == poly;
}

// Follows the face cycle from the new edge; 1 when it closes.
bool walk_and_check(KtPolygon *poly, const GoOffsets *o, KtEdge *e, bool forward, bool *passed) {
  *passed = false;
  KtVert *leave = forward ? edge_end(e, o) : edge_start(e, o);
  KtVert *at = leave;
  KtEdge *x = edge_wings(e, o)[forward ? 0 : 1];
  KtEdge *first_after = x;
  int reached = 0, returns = 0;
  for (int steps = 0; steps < kWalkLimit; ++steps) {
    if (!x) return false;
    if (x == e) {
      if (++reached > 2) return false;
      if (at != leave) return true;
      *passed = true;
      // Through the new edge the other way.
      at = forward ? edge_start(e, o) : edge_end(e, o);
      x = edge_wings(e, o)[forward ? 1 : 0];
      continue;
    }
    if (x == first_after && steps > 0) {
      KtPolygon **sides = edge_polys(x, o);
      if (++returns > 1 || !(sides[0] && sides[1])) return false;
    }
    const bool fwd = step_forward(poly, o, x, at);
    at = fwd ? edge_end(x, o) : edge_start(x, o);
    x = edge_wings(x, o)[fwd ? 0 : 1];
  }
  return false;
}

// The loop on one side of the new edge (code 3), its edges marked by the way it
// walks them; none without memory or when the walk does not close.
Loop *walk_a_loop(KtPolygon *poly, const GoOffsets *o, KtEdge *e, bool forward, KtStatus *status) {
  Loop *l = go_new_loop(kLoopUnclassified);
  if (!l) {
    *status = no_memory();
    return nullptr;
  }
  auto add = [&](KtEdge *x, bool fwd) {
    add_edge_flags(x, o, fwd ? kEdgeWalkedForward : kEdgeWalkedBackward);
    return go_add_to_edge_loop(&l->ring, x, fwd);
  };
  KtVert *leave = forward ? edge_end(e, o) : edge_start(e, o);
  KtStatus s = add(e, forward);
  KtVert *at = leave;
  KtEdge *x = edge_wings(e, o)[forward ? 0 : 1];
  bool closed = false;
  for (int steps = 0; !s && x && steps < kWalkLimit; ++steps) {
    if (x == e) {
      if (at != leave) {
        closed = true;
        break;
      }
      s = add(e, !forward);
      at = forward ? edge_start(e, o) : edge_end(e, o);
      x = edge_wings(e, o)[forward ? 1 : 0];
      continue;
    }
    const bool fwd = step_forward(poly, o, x, at);
    s = add(x, fwd);
    at = fwd ? edge_end(x, o) : edge_start(x, o);
    x = edge_wings(x, o)[fwd ? 0 : 1];
  }
  if (s || !closed) {
    go_free_loops(l, o);
    *status = s;
    return nullptr;
  }
  if (forward) {
    for (Eloop *n : ring_nodes(l->ring)) {
      const KtNat32 f = edge_flags(n->edge, o);
      if ((f & kEdgeWalkedForward) && (f & kEdgeWalkedBackward)) n->flags |= kNodeRepeated;
    }
  }
  return l;
}

/* ---- holes, islands and new polygons ------------------------------------------------------------------------ */

// Whether the hole's first point lies inside the boundary loop (a ray in +a).
bool inside(Loop *boundary, Loop *hole, const GoOffsets *o, int a, int b) {
  KtVert *pv = edge_start(hole->ring->edge, o);
  const KtFloat *p = world(pv, o);
  int crossings = 0;
  for (Eloop *n : ring_nodes(boundary->ring)) {
    KtVert *sv = node_start(n, o), *ev = node_end(n, o);
    if (sv == pv || ev == pv) return false;
    const KtFloat *s = world(sv, o), *e = world(ev, o);
    const bool spans = (s[b] > p[b]) != (e[b] > p[b]);
    if (!spans) continue;
    if (s[a] >= p[a] && e[a] >= p[a]) {
      ++crossings;
    } else {
      const double x = s[a] + (double(p[b]) - s[b]) * (double(e[a]) - s[a]) / (double(e[b]) - s[b]);
      if (x > p[a]) ++crossings;
    }
  }
  return crossings % 2 == 1;
}

KtPolygon *create_poly_from_loops(KtPrim *prim, const GoOffsets *o, KtPolygon *parent, const std::vector<Loop *> &group) {
  KtPolygon *poly = KiPolygonCreate(prim);
  if (!poly) return nullptr;
  for (size_t i = 0; i < group.size(); ++i) group[i]->next = group[(i + 1) % group.size()];
  set_loops(poly, o, group[0]);
  set_block_word(poly, o->poly_edges, group[0]->ring->edge);
  std::memcpy(reinterpret_cast<char *>(poly) + o->poly_plane, plane_of(parent, o), 4 * sizeof(KtFloat));
  group[0]->code = kLoopOuter;
  if (group.size() > 1 && o->poly_flags >= 0) {
    const KtNat32 holes = 2;
    std::memcpy(reinterpret_cast<char *>(poly) + o->poly_flags, &holes, sizeof holes);
  }
  set_block_word(poly, o->poly_next, block_word(parent, o->poly_next));
  set_block_word(parent, o->poly_next, poly);
  for (Loop *l : group) {
    for (Eloop *n : ring_nodes(l->ring)) {
      const int side = (n->flags & kNodeForward) ? 0 : 1;
      KtPolygon **sides = edge_polys(n->edge, o);
      sides[side] = poly;
      if (sides[1 - side] == parent) {
        add_edge_flags(n->edge, o, kEdgeSplitOff);
        clear_edge_flags(n->edge, o, kEdgeMade);
      }
    }
  }
  return poly;
}

// The loops of the polygon as boundaries and islands, each followed by its holes;
// the first group stays with the polygon and each further one becomes a polygon.
KtStatus split_polygon(KtPrim *prim, KtPolygon *poly, const GoOffsets *o) {
  const Projection pr = projection(poly, o);
  std::vector<Loop *> all;
  each_loop(poly, o, [&](Loop *l) {
    if (l->code == kLoopUnclassified) l->code = go_loop_classify(l->ring, o, pr.p, pr.q, pr.positive, true);
    all.push_back(l);
  });
  if (all.size() == 1) return all[0]->code == kLoopOuter ? 0 : kBadData;
  std::vector<std::vector<Loop *>> groups;
  std::vector<Loop *> holes;
  for (Loop *l : all)
    if (l->code == kLoopOuter) groups.push_back({l});
  const size_t boundaries = groups.size();
  for (Loop *l : all)
    if (l->code == kLoopIsland) groups.push_back({l});
  for (Loop *l : all)
    if (l->code == kLoopHole) holes.push_back(l);
  if (groups.empty()) return kBadData;
  for (Loop *h : holes) {
    // Islands first, then boundaries.
    bool placed = false;
    for (size_t pass = 0; pass < 2 && !placed; ++pass) {
      for (size_t g = pass == 0 ? boundaries : 0; g < (pass == 0 ? groups.size() : boundaries) && !placed; ++g)
        if (inside(groups[g][0], h, o, pr.p, pr.q)) {
          // Each hole placed goes right behind its boundary, ahead of those placed before it.
          groups[g].insert(groups[g].begin() + 1, h);
          placed = true;
        }
    }
    if (!placed) {
      go_wipe_eloop(h->ring, o);
      h->ring = nullptr;
      KiFreeListDeallocate(g_go_lists.loop_records, h);
    }
  }
  std::vector<Loop *> &first = groups[0];
  for (size_t i = 0; i < first.size(); ++i) first[i]->next = first[(i + 1) % first.size()];
  set_loops(poly, o, first[0]);
  if (o->poly_flags >= 0) {
    KtNat32 *flags = reinterpret_cast<KtNat32 *>(reinterpret_cast<char *>(poly) + o->poly_flags);
    *flags = first.size() > 1 ? 2u : (*flags & ~KtNat32(KI_STATUS_FAIL));
  }
  for (size_t g = 1; g < groups.size(); ++g)
    if (!create_poly_from_loops(prim, o, poly, groups[g])) {
      // What is left keeps to the polygon, so that no loop is lost.
      for (size_t r = g; r < groups.size(); ++r) first.insert(first.end(), groups[r].begin(), groups[r].end());
      for (size_t i = 0; i < first.size(); ++i) first[i]->next = first[(i + 1) % first.size()];
      return no_memory();
    }
  return 0;
}

/* ---- one segment -------------------------------------------------------------------------------------------- */

struct End {
  KtVert *vertex;
  KtEdge *edge;  // the split edge the end lies on, or none
  const KtFloat *line;
  KtEdge *previous = nullptr, *next = nullptr;
};

struct SavedWings {
  KtEdge *edge;
  KtEdge *wings[2];
};

KtStatus settle_end(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, End &end, const KtFloat point[3], KtVert *other) {
  if (!end.vertex) {
    end.vertex = ks_go_create_vertex(prim, poly, o, nullptr, point);
    return end.vertex ? 0 : kNoMemory;
  }
  if (end.edge) {
    if (resolve_wing_ambiguity(poly, o, other, false, end.line) == 1) {
      end.next = end.edge;
      end.previous = edge_wings(end.edge, o)[0];
    } else {
      end.previous = end.edge;
      end.next = edge_wings(end.edge, o)[0];
    }
    return 0;
  }
  return locate_wings(poly, o, end.vertex, other, &end.previous, &end.next);
}

KtStatus settle_start(KtPolygon *poly, const GoOffsets *o, End &start, KtVert *other) {
  if (start.edge) {
    if (resolve_wing_ambiguity(poly, o, other, true, start.line) == 3) {
      start.next = start.edge;
      start.previous = go_locate_rCW(o, start.edge);
      return start.previous ? 0 : kWingWalkFailed;
    }
    start.previous = start.edge;
    start.next = edge_wings(start.edge, o)[0];
    return 0;
  }
  return locate_wings(poly, o, start.vertex, other, &start.previous, &start.next);
}

// The old loops a new loop has taken the place of go; the new loops join the ring
// right after the first loop kept, in place. Every loop is judged by its holder's mark
// before any is wiped, as wiping clears the marks of the wiped loop's edges.
void replace_loops(KtPolygon *poly, const GoOffsets *o, Loop *made) {
  constexpr KtNat32 kGone = 0x10u;  // scratch mark between the two passes
  Loop *const first = loops_of(poly, o);
  if (first) {
    Loop *l = first;
    do {
      const Eloop *h = l->ring;
      const KtNat32 mark = h && (h->flags & kNodeForward) ? kEdgeWalkedForward : kEdgeWalkedBackward;
      if (h && (edge_flags(h->edge, o) & mark)) l->code |= kGone;
      l = l->next;
    } while (l != first);
  }
  Loop *kept = nullptr, *last_kept = nullptr;
  if (first) {
    Loop *l = first;
    for (bool done = false; !done;) {
      Loop *next = l->next;
      done = next == first;
      if (l->code & kGone) {
        go_wipe_eloop(l->ring, o);
        l->ring = nullptr;
        KiFreeListDeallocate(g_go_lists.loop_records, l);
      } else {
        (last_kept ? last_kept->next : kept) = l;
        last_kept = l;
      }
      l = next;
    }
  }
  if (!kept) {
    set_loops(poly, o, made);
    return;
  }
  Loop *last_made = made;
  while (last_made->next != made) last_made = last_made->next;
  last_made->next = last_kept == kept ? kept : kept->next;
  if (last_kept != kept) last_kept->next = kept;
  kept->next = made;
  set_loops(poly, o, kept);
}

// Clears the walks' marks from the edges of the loops in the ring of `made`; takes no
// memory, so that it cannot stop half way.
void clear_walk_marks(Loop *made, const GoOffsets *o) {
  for (Loop *l = made;;) {
    if (Eloop *r = l->ring) {
      Eloop *n = r->next;
      do {
        clear_edge_flags(n->edge, o, kEdgeWalkedForward | kEdgeWalkedBackward);
        n = n->next;
      } while (n != r->next);
    }
    l = l->next;
    if (l == made) break;
  }
}

// A point where the split pass cut an edge of the polygon as it was at the start of
// the call: its place along that edge (0 at its start, 1 at its end), the vertex made
// there and the piece of the edge that now begins at it.
struct Cut {
  KtEdge *original;
  double t;
  KtVert *vertex;
  KtEdge *piece;
};

// Where a point lies along the edge from a to b, as a fraction of its length.
double along(const KtFloat a[3], const KtFloat b[3], const KtFloat p[3]) {
  double dot = 0, length = 0;
  for (int i = 0; i < 3; ++i) {
    dot += (double(p[i]) - a[i]) * (double(b[i]) - a[i]);
    length += (double(b[i]) - a[i]) * (double(b[i]) - a[i]);
  }
  return length > 0 ? dot / length : 0;
}

bool same_point(const KtFloat a[3], const KtFloat b[3], double eps) {
  double d = 0;
  for (int i = 0; i < 3; ++i) d += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return d <= eps * eps;
}

// The split pass: each record on an edge gets a vertex there. Records name the edges
// as they were before the call; once an edge has been cut, a later record on it
// belongs to whichever piece holds its point, and a record at a point already cut
// takes that vertex (and no edge: it ends at an existing vertex).
KtStatus split_edges(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, GoPtOnLine *chain, int col,
                     const Projection &pr) {
  GoVars *v = ks_go_vars();
  std::vector<Cut> cuts;
  // The ends of each cut edge as they were before its first cut.
  std::vector<std::pair<KtEdge *, std::array<KtFloat, 6>>> ends;
  try {
    for (GoPtOnLine *r = chain; r; r = r->next) {
      KtEdge *original = r->edge[col];
      if (!original) continue;
      edge_line(original, o, pr, r->line[col]);
      if (r->vertex[col]) continue;
      KtEdge *piece = original;
      size_t which = 0;
      while (which < ends.size() && ends[which].first != original) ++which;
      if (which < ends.size()) {
        const KtFloat *was = ends[which].second.data();
        const double t = along(was, was + 3, r->point);
        KtVert *shared = nullptr;
        double from = 0;
        for (const Cut &c : cuts) {
          if (c.original != original) continue;
          if (same_point(world(c.vertex, o), r->point, v->eps)) shared = c.vertex;
          if (c.t < t && c.t > from) from = c.t, piece = c.piece;
        }
        if (shared) {
          r->vertex[col] = shared;
          r->edge[col] = nullptr;
          continue;
        }
      }
      KtVert *made = ks_go_create_vertex(prim, poly, o, piece, r->point);
      if (!made) return kNoMemory;
      std::array<KtFloat, 6> was{};
      std::copy_n(world(edge_start(piece, o), o), 3, was.begin());
      std::copy_n(world(edge_end(piece, o), o), 3, was.begin() + 3);
      KtVert *old_end = edge_end(piece, o);
      KtEdge *after = go_split_edge(prim, poly, o, piece, made);
      if (!after) return v->edge_error ? kWingWalkFailed : no_memory();
      // A record is settled on the piece that ends at its vertex: the piece cut here
      // now ends at the new vertex, and the new piece at the one it ended at before.
      for (GoPtOnLine *q = chain; q != r; q = q->next)
        if (q->edge[col] == piece && q->vertex[col] == old_end) q->edge[col] = after;
      r->vertex[col] = made;
      r->edge[col] = piece;
      if (which == ends.size()) ends.emplace_back(original, was);
      const KtFloat *first = ends[which].second.data();
      cuts.push_back({original, along(first, first + 3, r->point), made, after});
    }
  } catch (const std::bad_alloc &) {
    return no_memory();
  }
  return 0;
}

}  // namespace

KtStatus ks_go_add_intersect_edges(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, GoPtOnLine *chain,
                                   bool first_polygon) {
  GoVars *v = ks_go_vars();
  if (!prim || !poly || !o || !v) return kBad;
  const int col = first_polygon ? 0 : 1;
  v->edge_error = false;
  prim->flags &= ~KI_PRIM_FLAG_TRIANGULATED;
  if (!chain) return 0;
  const bool edges_only = v->edges_only.load(std::memory_order_relaxed);
  const Projection pr = projection(poly, o);

  if (!edges_only)
    if (const KtStatus s = split_edges(prim, poly, o, chain, col, pr); s != 0) return s;

  const KtFloat min_segment = v->min_segment.load(std::memory_order_relaxed);
  bool added = false;
  for (GoPtOnLine *r = chain; r; r = r->next) {
    if (r->state != kSegmentStart) continue;
    GoPtOnLine *t = r->next;
    if (!t) return kBadData;
    End start{edges_only ? nullptr : r->vertex[col], edges_only ? nullptr : r->edge[col], r->line[col]};
    End end{edges_only ? nullptr : t->vertex[col], edges_only ? nullptr : t->edge[col], t->line[col]};
    if (min_segment > 0) {
      const double dx = r->point[0] - t->point[0], dy = r->point[1] - t->point[1], dz = r->point[2] - t->point[2];
      if (std::sqrt(dx * dx + dy * dy + dz * dz) < min_segment) continue;
    }
    KtStatus s;
    if (start.vertex) {
      s = settle_end(prim, poly, o, end, t->point, start.vertex);
      if (!s) s = settle_start(poly, o, start, end.vertex);
    } else {
      start.vertex = ks_go_create_vertex(prim, poly, o, nullptr, r->point);
      s = start.vertex ? settle_end(prim, poly, o, end, t->point, start.vertex) : kNoMemory;
    }
    if (s & KI_STATUS_ERROR || v->edge_error) return v->edge_error ? kWingWalkFailed : s;
    if (s) continue;
    // A junction's vertex is the next segment's start.
    if (!edges_only) {
      r->vertex[col] = start.vertex;
      t->vertex[col] = end.vertex;
    }

    KtEdge *e = go_create_new_edge(prim, poly, o, start.vertex, end.vertex, true, false);
    if (!e) return no_memory();
    SavedWings saved[2] = {};
    int saves = 0;
    for (KtEdge *x : {end.previous, start.previous})
      if (x) saved[saves++] = {x, {edge_wings(x, o)[0], edge_wings(x, o)[1]}};
    if (end.next) {
      go_set_wings(e, end.next, o, 1);
      if (end.previous) go_set_wings(e, end.previous, o, 2);
    }
    if (start.previous) {
      go_set_wings(e, start.previous, o, 0);
      if (start.next) go_set_wings(e, start.next, o, 3);
    }
    if (!edges_only) {
      bool passed = false, dummy = false;
      bool stays = walk_and_check(poly, o, e, true, &passed) && (passed || walk_and_check(poly, o, e, false, &dummy));
      KtStatus ls = 0;
      Loop *made = stays ? walk_a_loop(poly, o, e, true, &ls) : nullptr;
      if (made && !(edge_flags(e, o) & kEdgeWalkedBackward)) {
        Loop *other = walk_a_loop(poly, o, e, false, &ls);
        if (other) {
          other->next = made;
          made->next = other;
        } else {
          go_free_loops(made, o);
          made = nullptr;
        }
      }
      if (made) replace_loops(poly, o, made);
      if (!made) {
        for (int i = 0; i < saves; ++i) {
          edge_wings(saved[i].edge, o)[0] = saved[i].wings[0];
          edge_wings(saved[i].edge, o)[1] = saved[i].wings[1];
        }
        KiVertexReferenceDestroy(prim, edge_ref(e, o), 0);
        KiEdgeDestroy(prim, e);
        return kEdgeRefused;
      }
      clear_walk_marks(made, o);  // of no use past this segment
    }
    KtEdge *head = first_edge(prim, o);
    if (head) {
      set_block_word(e, o->edge_next, edge_next(head, o));
      set_block_word(head, o->edge_next, e);
    } else {
      set_block_word(e, o->edge_next, e);
      set_block_word(prim->properties, o->prim_edges, e);
    }
    added = true;
  }
  if (added && !edges_only) return split_polygon(prim, poly, o);
  return 0;
}
