// Leaf tessellation: the ring c0, m0, c1, m1, c2, m2, c3, m3 of a leaf (ck its corner
// k, mk the midpoint of side k where that side edge has halves) and the fixed facet
// patterns for each set of midpoints. Patterns name ring slots by side, so one row
// serves a case and its rotations. A side whose halves are split again (a neighbour
// finer by more than a level) also holds the vertices between: the pattern's facets
// along it take them in, fanned from the facet's corner across.

#include <cmath>
#include <cstring>
#include <vector>

#include "fa_internal.h"
#include "fa_tessellate.h"
#include "fa_trim.h"
#include "ki_support.hpp"
#include "kimemman.h"

namespace {

using namespace fa;

// Ring slots: 2k is corner k, 2k + 1 the midpoint of side k.
constexpr int kSlots = 8;
int corner(int k) { return 2 * (k & 3); }
int mid(int k) { return 2 * (k & 3) + 1; }

// Where a neighbour is more than one level finer, a side carries vertices between
// its corners and its midpoint as well; they are listed here, the whole boundary
// counter-clockwise from corner 0, so that the facets along such a side take them
// in and share every vertex with the neighbour's facets.
struct Boundary {
  static constexpr int kInline = 64;
  void *inline_vertices[kInline];
  void **v = inline_vertices;
  int n = 0, capacity = kInline;
  int at[kSlots] = {};  // the place of each ring slot in v; -1 for a missing midpoint
  ~Boundary() {
    if (v != inline_vertices) KiDeallocate(v);
  }
  bool add(void *x) {
    if (n == capacity) {
      auto *grown = static_cast<void **>(KiAllocate(2 * capacity * sizeof(void *)));
      if (!grown) return false;
      std::memcpy(grown, v, n * sizeof(void *));
      if (v != inline_vertices) KiDeallocate(v);
      v = grown;
      capacity *= 2;
    }
    v[n++] = x;
    return true;
  }
  void *operator[](int i) const { return v[((i % n) + n) % n]; }
};

struct Ring {
  void *slot[kSlots]; /* null for a side without halves */
  KsFacetOutputFunc output;
  void *context;
  KtNat32 shape;
  const Boundary *boundary; /* null when no side has vertices below its midpoint */
};

// A side edge whose halves are split again.
bool deeper(const KsQuadEdge *e) { return e && e->half[0] && (e->half[0]->half[0] || e->half[1]->half[0]); }

// The vertices of the leaf edges below e, in the side's direction (forward) or
// against it, each leaf edge's first end; false when the list cannot grow.
bool walk(const KsQuadEdge *e, bool forward, Boundary &b) {
  if (!e->half[0]) return b.add((forward ? e->start : e->end)->client);
  return walk(e->half[forward ? 0 : 1], forward, b) && walk(e->half[forward ? 1 : 0], forward, b);
}

// Sides 0 and 1 run counter-clockwise round the leaf, sides 2 and 3 against it.
bool read_boundary(const KsQuad *leaf, Boundary &b) {
  for (int k = 0; k < 4; ++k) {
    const KsQuadEdge *e = leaf->side[k];
    const bool forward = k < 2;
    b.at[corner(k)] = b.n;
    b.at[mid(k)] = -1;
    if (!e->half[0]) {
      if (!walk(e, forward, b)) return false;
      continue;
    }
    if (!walk(e->half[forward ? 0 : 1], forward, b)) return false;
    b.at[mid(k)] = b.n;
    if (!walk(e->half[forward ? 1 : 0], forward, b)) return false;
  }
  return true;
}

Ring read_ring(KsQuad *leaf) {
  Ring r{};
  for (int k = 0; k < 4; ++k) {
    const KsQuadEdge *e = leaf->side[k];
    if (!e) continue;
    // Sides 0 and 1 run from their corner, sides 2 and 3 towards it.
    r.slot[corner(k)] = (k < 2 ? e->start : e->end)->client;
    r.slot[mid(k)] = e->half[0] ? e->half[0]->end->client : nullptr;
  }
  return r;
}

// The boundary vertices strictly between ring slots a and b when b is the next ring
// vertex after a counter-clockwise, as a place in the boundary list and a count.
struct Run {
  int first = 0, count = 0;
};
Run between(const Ring &r, int a, int b) {
  int next = (a + 1) % kSlots;
  while (!r.slot[next]) next = (next + 1) % kSlots;
  if (next != b) return {};
  const Boundary &w = *r.boundary;
  const int from = w.at[a], to = w.at[b] > from ? w.at[b] : w.at[b] + w.n;
  return {from + 1, to - from - 1};
}

// Triangle (a, b, c) with the boundary vertices on its sides a-b, b-c and c-a: the
// vertices of one side are fanned from the corner across it, and the two triangles
// at its ends keep the other sides' vertices.
void triangle(const Ring &r, void *a, void *b, void *c, Run ab, Run bc, Run ca) {
  if (bc.count && !ab.count) return triangle(r, b, c, a, bc, ca, ab);
  if (ca.count && !ab.count) return triangle(r, c, a, b, ca, ab, bc);
  if (!ab.count) {
    void *v[3] = {a, b, c};
    r.output(3, v, r.context);
    return;
  }
  const Boundary &w = *r.boundary;
  void *previous = a;
  for (int i = 0; i < ab.count; ++i) {
    void *x = w[ab.first + i];
    triangle(r, previous, x, c, {}, {}, i == 0 ? ca : Run{});
    previous = x;
  }
  triangle(r, previous, b, c, {}, bc, {});
}

void emit(const Ring &r, std::initializer_list<int> slots) {
  void *v[4];
  int s[4];
  int n = 0;
  for (int x : slots) s[n] = x, v[n++] = r.slot[x];
  if (!r.boundary) {
    r.output(n, v, r.context);
    return;
  }
  Run runs[4];
  bool any = false;
  for (int i = 0; i < n; ++i) any |= (runs[i] = between(r, s[i], s[(i + 1) % n])).count > 0;
  if (!any) {
    r.output(n, v, r.context);
    return;
  }
  if (n == 3) return triangle(r, v[0], v[1], v[2], runs[0], runs[1], runs[2]);
  triangle(r, v[0], v[1], v[2], runs[0], runs[1], {});
  triangle(r, v[0], v[2], v[3], {}, runs[2], runs[3]);
}

void polygon(const Ring &r) {
  if (r.boundary) {
    r.output(r.boundary->n, r.boundary->v, r.context);
    return;
  }
  void *v[kSlots];
  int n = 0;
  for (void *x : r.slot)
    if (x) v[n++] = x;
  r.output(n, v, r.context);
}

void no_midpoint(const Ring &r, bool quads) {
  if (quads) return emit(r, {corner(0), corner(1), corner(2), corner(3)});
  emit(r, {corner(0), corner(1), corner(2)});
  emit(r, {corner(0), corner(2), corner(3)});
}

void one_midpoint(const Ring &r, int k) {
  emit(r, {corner(k), mid(k), corner(k + 3)});
  emit(r, {mid(k), corner(k + 1), corner(k + 2)});
  emit(r, {mid(k), corner(k + 2), corner(k + 3)});
}

// Midpoints on two opposite sides: 0 and 2 when k is 0, 1 and 3 when k is 1.
void opposite_midpoints(const Ring &r, int k, bool quads) {
  if (k == 0) {
    if (quads) {
      emit(r, {corner(0), mid(0), mid(2), corner(3)});
      return emit(r, {mid(0), corner(1), corner(2), mid(2)});
    }
    emit(r, {corner(0), mid(0), corner(3)});
    emit(r, {mid(0), mid(2), corner(3)});
    emit(r, {mid(0), corner(1), mid(2)});
    return emit(r, {corner(1), corner(2), mid(2)});
  }
  if (quads) {
    emit(r, {corner(0), corner(1), mid(1), mid(3)});
    return emit(r, {mid(3), mid(1), corner(2), corner(3)});
  }
  emit(r, {corner(1), mid(1), corner(0)});
  emit(r, {mid(1), mid(3), corner(0)});
  emit(r, {mid(1), corner(2), mid(3)});
  emit(r, {corner(2), corner(3), mid(3)});
}

// Midpoints on sides k and k + 1.
void adjacent_midpoints(const Ring &r, int k) {
  emit(r, {corner(k), mid(k), corner(k + 3)});
  emit(r, {mid(k), corner(k + 1), mid(k + 1)});
  emit(r, {mid(k), mid(k + 1), corner(k + 3)});
  emit(r, {mid(k + 1), corner(k + 2), corner(k + 3)});
}

// Midpoints on every side but k.
void three_midpoints(const Ring &r, int k, bool quads) {
  if (quads) {
    emit(r, {corner(k), corner(k + 1), mid(k + 1), mid(k + 3)});
  } else {
    emit(r, {corner(k), corner(k + 1), mid(k + 3)});
    emit(r, {corner(k + 1), mid(k + 1), mid(k + 3)});
  }
  emit(r, {mid(k + 1), corner(k + 2), mid(k + 2)});
  emit(r, {mid(k + 1), mid(k + 2), mid(k + 3)});
  emit(r, {mid(k + 2), corner(k + 3), mid(k + 3)});
}

void four_midpoints(const Ring &r) {
  emit(r, {corner(0), mid(0), mid(3)});
  emit(r, {mid(0), corner(1), mid(1)});
  emit(r, {corner(2), mid(2), mid(1)});
  emit(r, {mid(2), corner(3), mid(3)});
  emit(r, {mid(0), mid(1), mid(3)});
  emit(r, {mid(2), mid(3), mid(1)});
}

void tessellate(const Ring &r) {
  if (r.shape < kShapeTriangles) return polygon(r);
  const bool quads = r.shape == kShapeQuads;
  KtNat32 mask = 0;
  for (int k = 0; k < 4; ++k)
    if (r.slot[mid(k)]) mask |= 1u << k;
  switch (mask) {
    case 0x0: return no_midpoint(r, quads);
    case 0x1: return one_midpoint(r, 0);
    case 0x2: return one_midpoint(r, 1);
    case 0x4: return one_midpoint(r, 2);
    case 0x8: return one_midpoint(r, 3);
    case 0x5: return opposite_midpoints(r, 0, quads);
    case 0xA: return opposite_midpoints(r, 1, quads);
    case 0x3: return adjacent_midpoints(r, 0);
    case 0x6: return adjacent_midpoints(r, 1);
    case 0xC: return adjacent_midpoints(r, 2);
    case 0x9: return adjacent_midpoints(r, 3);
    case 0xE: return three_midpoints(r, 0, quads);
    case 0xD: return three_midpoints(r, 1, quads);
    case 0xB: return three_midpoints(r, 2, quads);
    case 0x7: return three_midpoints(r, 3, quads);
    default: return four_midpoints(r);
  }
}

void tessellate_tree(FaContext *c, KsQuad *q, KtNat32 shape, KsFacetOutputFunc output) {
  if (q->children == 0) {
    KsTesselateRestrictedLeafQuad(q, shape, output);
    return;
  }
  for (int i = 0; i < q->children; ++i)
    if (q->child[i]) tessellate_tree(c, q->child[i], shape, output);
}

}  // namespace

KtStatus KsTesselateRestrictedLeafQuad(KsQuad *leaf, KtNat32 shape, KsFacetOutputFunc output) {
  FaContext *c = KsFacetGetContext();
  if (!leaf || !output || !c) return kBad;
  c->quads.current = leaf;
  Ring r = read_ring(leaf);
  for (int k = 0; k < 4; ++k)
    if (!r.slot[corner(k)]) return kBad;
  r.output = output;
  r.context = c;
  r.shape = shape;
  Boundary boundary;
  bool deep = false;
  for (const KsQuadEdge *e : leaf->side) deep = deep || deeper(e);
  if (deep) {
    // Without room for the list the leaf keeps the plain patterns.
    if (read_boundary(leaf, boundary)) r.boundary = &boundary;
    else ks_fa_mem_error();
  }
  tessellate(r);
  return 0;
}

KtStatus KsTesselateQuad(KsQuad *root, KtNat32 shape, KsFacetOutputFunc output) {
  FaContext *c = KsFacetGetContext();
  if (!root || !c) return 0;
  tessellate_tree(c, root, shape, output);
  c->quads.current = nullptr;
  return 0;
}

/* ---- the better tile-and-cove -------------------------------------------------------------------------------------- */

namespace {

// The trimming loops' distance factors and the thinning threshold's scale; the
// literal values are the ones the stored results were made with.
constexpr KtDouble kSideFactor = 0.166666, kCellScale = 0.66666;
constexpr int kMaxTurns = 64;

FaCellRecord *cell_of(const KsQuad *q) { return q ? static_cast<FaCellRecord *>(q->data) : nullptr; }
bool inside_cell(const KsQuad *q) {
  const FaCellRecord *c = cell_of(q);
  return c && c->classification == kCellInside;
}
bool tiled(const KsQuad *q) {
  const FaCellRecord *c = cell_of(q);
  return c && c->classification == kCellInside && !(c->flags & (kCellTested | kCellBoundaryRegion));
}
const KtSegment *client(const KsQuadVertex *v) { return static_cast<const KtSegment *>(v->client); }
KsQuad *across(const KsQuadEdge *e, int side) { return side < 2 ? e->right : e->left; }

template <typename Visit>
void each_leaf_edge(KsQuadEdge *e, bool forward, Visit &&visit) {
  if (!e) return;
  if (!e->half[0]) return visit(e);
  each_leaf_edge(e->half[forward ? 0 : 1], forward, visit);
  each_leaf_edge(e->half[forward ? 1 : 0], forward, visit);
}


KtDouble squared_distance_to_edge(const KtSegment *p, const KsQuadEdge *e) {
  const KtSegment *a = client(e->start), *b = client(e->end);
  const KtDouble eu = b->u - a->u, ev = b->v - a->v, pu = p->u - a->u, pv = p->v - a->v;
  const KtDouble len2 = eu * eu + ev * ev;
  const KtDouble x = len2 > 0 ? (pu * eu + pv * ev) / len2 : 0.0;
  if (x < 0.0) return pu * pu + pv * pv;
  if (x > 1.0) return (p->u - b->u) * (p->u - b->u) + (p->v - b->v) * (p->v - b->v);
  const KtDouble du = pu - x * eu, dv = pv - x * ev;
  return du * du + dv * dv;
}

bool side_clear(const FaCellRecord *cell, const KsQuadEdge *e, KtDouble t) {
  bool clear = true;
  for (const KtSegmentLoop *l = cell->loops; l && clear; l = l->next)
    ks_fa_each_segment(l, [&](KtSegment *s) { clear = clear && squared_distance_to_edge(s, e) >= t; });
  return clear;
}

void mark_boundary_region(KsQuad *q) {
  if (inside_cell(q)) cell_of(q)->flags |= kCellBoundaryRegion;
}

void flag_side_too_close(KsQuadEdge *side, int k) {
  each_leaf_edge(side, true, [&](KsQuadEdge *leaf) {
    leaf->flags |= kEdgeNearTrim;
    mark_boundary_region(across(leaf, k));
  });
}

// Every edge round the vertex is too close and every inside cell round it a boundary
// region.
void flag_corner_too_close(KsQuadVertex *v, KsQuadEdge *start) {
  KsQuadEdge *e = start;
  for (int turns = 0; e && turns < kMaxTurns; ++turns) {
    e->flags |= kEdgeNearTrim;
    mark_boundary_region(e->left);
    mark_boundary_region(e->right);
    e = KsQuadVertexGetNextCCWQuadEdge(v, e, 0, nullptr);
    if (e == start) break;
  }
}

bool side_tested(const KsQuad *leaf, int k) {
  const KsQuad *n = across(leaf->side[k], k);
  const FaCellRecord *c = cell_of(n);
  return n && n->method != kQuadLeaveAlone && !(c && c->classification == kCellOutside);
}

KtNat32 side_test(KsQuad *leaf) {
  FaCellRecord *cell = cell_of(leaf);
  if (!cell) return 0;
  if (cell->classification == kCellOutside) {
    cell->flags |= kCellDone;
    return 0;
  }
  if (!cell->loops) return 0;
  FaTileWork &w = KsFacetGetContext()->tile;
  const KtSegment *a = client(leaf->side[0]->start), *c = client(leaf->side[2]->end);
  const KtDouble du = c->u - a->u, dv = c->v - a->v;
  w.u_sum += du;
  w.v_sum += dv;
  ++w.count;
  const KtDouble tu = kSideFactor * du * du, tv = kSideFactor * dv * dv;
  bool failed[4] = {};
  for (int k = 0; k < 4; ++k) {
    if (!side_tested(leaf, k) || side_clear(cell, leaf->side[k], k % 2 ? tu : tv)) continue;
    failed[k] = true;
    flag_side_too_close(leaf->side[k], k);
  }
  for (int k = 0; k < 4; ++k) {
    const int next = (k + 1) % 4;
    if (!failed[k] || !failed[next]) continue;
    // Sides k and k + 1 meet at corner k + 1: the end of sides 0 and 1, the start of 2 and 3.
    KsQuadEdge *e = leaf->side[next];
    flag_corner_too_close(next < 2 ? e->start : e->end, e);
  }
  cell->flags |= kCellTested;
  return 0;
}

/* ---- tracing the tiled region's boundary ---------------------------------------------------------------------------- */

KtBoolean traceable(KsQuadVertex *, KsQuadEdge *e) {
  return e->left && e->right && !(e->flags & kEdgeNearTrim) && tiled(e->left) != tiled(e->right);
}

KtSegment *segment_at(const KsQuadVertex *v, KtSegment *after) {
  const KtSegment *c = client(v);
  const KtDouble p[2] = {c->u, c->v};
  KtSegment *s = KsCreateSegment(p, c->data, nullptr);
  if (s && after) after->next = s;
  return s;
}

bool same_exactly(const KtSegment *a, const KtSegment *b) { return a->u == b->u && a->v == b->v; }

void free_chain(KtSegment *s) {
  while (s) {
    KtSegment *next = s->next;
    KsDeallocateSegment(&s, nullptr);
    s = next;
  }
}

// Closes an open chain whose last point is its first into a ring in the closed list.
void close_if_ring(FaTileWork &w, KtSegmentLoop *o) {
  if (o->first == o->last || !same_exactly(o->first, o->last)) return;
  KtSegment *dropped = o->first;
  o->first = dropped->next;
  KsDeallocateSegment(&dropped, nullptr);
  o->last->next = o->first;
  o->flags = kLoopClosedRing;
  for (KtSegmentLoop **at = &w.open; *at; at = &(*at)->next)
    if (*at == o) {
      *at = o->next;
      break;
    }
  o->next = w.closed;
  w.closed = o;
}

// Joins an open trace F .. S with the open chains found before; a trace that meets
// none becomes an open chain of its own.
void join_open(FaTileWork &w, KtSegment *f, KtSegment *s) {
  KtSegmentLoop *joined = nullptr;
  bool at_end = false;
  for (KtSegmentLoop **at = &w.open; *at;) {
    KtSegmentLoop *o = *at;
    if (!joined && same_exactly(f, o->last)) {
      o->last->next = f->next;
      KsDeallocateSegment(&f, nullptr);
      o->last = s;
      joined = o;
      at_end = true;
    } else if (!joined && same_exactly(s, o->first)) {
      s->next = o->first->next;
      KsDeallocateSegment(&o->first, nullptr);
      o->first = f;
      joined = o;
    } else if (joined && o != joined && at_end && same_exactly(joined->last, o->first)) {
      joined->last->next = o->first->next;
      KsDeallocateSegment(&o->first, nullptr);
      joined->last = o->last;
      *at = o->next;
      o->first = o->last = nullptr;
      KsSegmentLoopDestroy(o, nullptr);
      break;
    } else if (joined && o != joined && !at_end && same_exactly(o->last, joined->first)) {
      o->last->next = joined->first->next;
      KsDeallocateSegment(&joined->first, nullptr);
      joined->first = o->first;
      *at = o->next;
      o->first = o->last = nullptr;
      KsSegmentLoopDestroy(o, nullptr);
      break;
    }
    at = &(*at)->next;
  }
  if (joined) return close_if_ring(w, joined);
  if (KtSegmentLoop *loop = KsSegmentLoopCreate(kLoopOpen, f, s, w.open))
    w.open = loop;
  else
    free_chain(f);
}

void trace(FaTileWork &w, KsQuadVertex *v0, KsQuadEdge *edge) {
  KtSegment *first = segment_at(v0, nullptr), *last = first;
  if (!first) return;
  edge->flags |= kEdgeVisited;
  KsQuadVertex *at = v0;
  for (int steps = 0;; ++steps) {
    KsQuadVertex *wv = edge->start == at ? edge->end : edge->start;
    if (wv == v0) {
      if (KtSegmentLoop *loop = KsSegmentLoopCreate(kLoopClosedRing, first, last, w.closed)) {
        last->next = first;
        w.closed = loop;
      } else {
        free_chain(first);
      }
      return;
    }
    KtSegment *s = segment_at(wv, last);
    if (!s) break;
    last = s;
    KsQuadEdge *next = KsQuadVertexGetNextCWQuadEdge(wv, edge, 1, traceable);
    if (!next || (next->flags & kEdgeVisited)) break;
    next->flags |= kEdgeVisited;
    edge = next;
    at = wv;
  }
  join_open(w, first, last);
}

KtNat32 generate_loops(KsQuad *leaf) {
  FaCellRecord *cell = cell_of(leaf);
  FaTileWork &w = KsFacetGetContext()->tile;
  if (!cell || (cell->flags & kCellDone)) return 0;
  if (tiled(leaf)) {
    if (w.tile_cell) w.tile_cell(leaf);
    cell->flags |= kCellDone;
    return 0;
  }
  for (int k = 0; k < 4; ++k)
    each_leaf_edge(leaf->side[k], k < 2, [&](KsQuadEdge *e) {
      if ((e->flags & kEdgeVisited) || !traceable(nullptr, e)) return;
      trace(w, k < 2 ? e->start : e->end, e);
    });
  return 0;
}

/* ---- the whole region's loops ----------------------------------------------------------------------------------------- */

KtDouble squared(const KtSegment *a, const KtSegment *b) {
  const KtDouble du = a->u - b->u, dv = a->v - b->v;
  return du * du + dv * dv;
}

// A copy of a trimming loop without the interpolated points crowded within h.
KtSegmentLoop *thinned_copy(const KtSegmentLoop *t, KtDouble h, KsInterpolatedFunc interpolated, KtSegmentLoop *next) {
  KtSegmentLoop *loop = KsSegmentLoopCreate(t->flags & ~kLoopBorrowed, nullptr, nullptr, next);
  if (!loop) return next;
  std::vector<KtSegment *> points;
  ks_fa_each_segment(t, [&](KtSegment *s) { points.push_back(s); });
  const KtSegment *kept = nullptr;
  auto keep = [&](const KtSegment *s) {
    const KtDouble p[2] = {s->u, s->v};
    KtSegment *c = KsCreateSegment(p, s->data, nullptr);
    if (!c) return;
    (loop->last ? loop->last->next : loop->first) = c;
    loop->last = c;
    kept = s;
  };
  for (std::size_t i = 0; i < points.size();) {
    const KtSegment *s = points[i];
    if (!interpolated || !interpolated(s->data)) {
      keep(s);
      ++i;
      continue;
    }
    if (kept && squared(s, kept) < h) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < points.size() && squared(points[j], s) <= h && interpolated(points[j]->data)) ++j;
    if (j < points.size() && squared(points[j], s) <= h) {
      ++i;  // a real point follows closely: this one goes
      continue;
    }
    keep(s);
    i = j;
  }
  if (loop->last && (loop->flags & kLoopRing)) loop->last->next = loop->first;
  return loop;
}

KtNat32 ring_threshold_control() {
  _data d = ki::data_none();
  return KiControlGet(KI_CTL_GEOPS_RING_THRESHOLD, &d) == 0 ? d.value.nat32 : 0;
}
void set_ring_threshold_control(KtNat32 value) {
  _data d = ki::data_nat32(value);
  KiControlSet(KI_CTL_GEOPS_RING_THRESHOLD, &d);
}

}  // namespace

KtStatus KsTileAndCoveBetter(KsQuad *root) {
  FaContext *c = KsFacetGetContext();
  if (!c || !root) return kBad;
  FaTileWork &w = c->tile;
  w.u_sum = w.v_sum = 0;
  w.count = 0;
  KsApplyToQuad(root, side_test, 1);
  if (w.count) {
    w.u_sum = w.u_sum * kCellScale / w.count;
    w.v_sum = w.v_sum * kCellScale / w.count;
  }
  w.closed = w.open = nullptr;
  KsApplyToQuad(root, generate_loops, 1);
  // The rings are told outer from hole by the turn of the first and their nesting,
  // so that a ring round a tiled island is a hole of the coved region about it.
  KsClassifyClosedSegmentLoops(w.closed, nullptr);
  KtSegmentLoop **tail = &w.closed;
  while (*tail) tail = &(*tail)->next;
  *tail = w.open;
  w.all = w.closed;
  w.closed = w.open = nullptr;

  FaCellRecord *root_cell = cell_of(root);
  KtSegmentLoop *trimming = root_cell ? root_cell->loops : nullptr;
  const KtDouble h = std::pow(0.5 * (w.u_sum + w.v_sum), 2);
  for (const KtSegmentLoop *t = trimming; t; t = t->next) w.all = thinned_copy(t, h, w.interpolated, w.all);

  const KtNat32 saved = ring_threshold_control();
  set_ring_threshold_control(0);
  if (root_cell) root_cell->loops = w.all;
  if (w.tile_cell) w.tile_cell(root);
  if (root_cell) root_cell->loops = trimming;
  set_ring_threshold_control(saved);
  return KsDeallocateSegmentLoop(&w.all, 1, nullptr);
}
