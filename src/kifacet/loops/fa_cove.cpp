// Coving of one cell: open trimming chains placed on the cell's boundary and closed
// into rings along it, isolated points tied in, a collapsed side gathered into its
// corner, holes connected, and the regions triangulated or emitted as polygons.
//
// The boundary is read as one array of the leaf edges of the four sides in boundary
// order, so a position is an index into it; the quad's edges are not changed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fa_internal.h"
#include "fa_trim.h"
#include "kimemman.h"

namespace {

using namespace fa;

// Null when there is no facet context, so each public function tests the result before it touches
// the state.
FaCoveWork *work() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->cove_work : nullptr;
}

// Quad vertices carry a KtSegment as their client data; its u and v are the parameters that
// positions on the boundary are compared by.
const KtSegment *client(const KsQuadVertex *v) { return static_cast<const KtSegment *>(v->client); }


/* ---- the boundary ----------------------------------------------------------------------------------- */

bool push_edge(FaCoveWork &w, KsQuadEdge *e) {
  if (w.edge_count == w.edge_capacity) {
    const KtNat32 capacity = w.edge_capacity + kCoveBufferSlots;
    auto *edges = static_cast<KsQuadEdge **>(KiReallocate(w.edges, capacity * sizeof(KsQuadEdge *)));
    if (!edges) {
      ks_fa_mem_error();
      return false;
    }
    // Pointer and capacity are stored together and only after the allocation succeeded, so a
    // failure leaves the two in agreement.
    w.edges = edges;
    w.edge_capacity = capacity;
  }
  w.edges[w.edge_count++] = e;
  return true;
}

// The leaf edges of a side edge in boundary order: forward for sides 0 and 1, backward
// for 2 and 3.
bool push_leaves(FaCoveWork &w, KsQuadEdge *e, bool forward) {
  // A side without an edge adds no leaves and is not an error; its range in side_start is then
  // empty.
  if (!e) return true;
  if (!e->half[0]) return push_edge(w, e);
  return forward ? push_leaves(w, e->half[0], forward) && push_leaves(w, e->half[1], forward)
                 : push_leaves(w, e->half[1], forward) && push_leaves(w, e->half[0], forward);
}

// Side k owns the positions from side_start[k] up to but not including side_start[k + 1]. With 1,
// 2, 1 and 1 leaves the starts are 0, 1, 3, 4 and 5, the fifth entry saving side 3 a special case.
// False means either no memory or a boundary without edges.
bool read_boundary(FaCoveWork &w, KsQuad *quad) {
  w.edge_count = 0;
  for (int k = 0; k < 4; ++k) {
    w.side_start[k] = w.edge_count;
    if (!push_leaves(w, KsQuadFindEdge(quad, k), k < 2)) return false;
  }
  w.side_start[4] = w.edge_count;
  return w.edge_count > 0;
}

// The vertex a walk in boundary order enters a leaf edge at.
const KsQuadVertex *entry_vertex(const FaCoveWork &w, KtNat32 position) {
  const KsQuadEdge *e = w.edges[position];
  // Sides 2 and 3 are walked against the direction of their edges, so there the walk comes in at
  // the edge's end.
  return position < w.side_start[2] ? e->start : e->end;
}

// A coordinate that grows in boundary order on each side. Side 2 runs from high u to low u, so u =
// 1 then u = 0 become -1 then 0. Values of different sides must not be compared.
KtDouble along(int side, KtDouble u, KtDouble v) {
  switch (side) {
    case 0: return u;
    case 1: return v;
    case 2: return -u;
    default: return -v;
  }
}

// The side a point lies on with tolerance t, or -1.
int side_of(const KtDouble box[4], KtDouble u, KtDouble v, KtDouble t) {
  // A corner is given to the side that starts there. In the cell 0..1 by 0..1 the point (1, 0)
  // matches v = 0, but u < 1 fails, so it lies on side 1; (0, 0) passes the same test and lies on
  // side 0.
  if (ks_fa_equal(v, box[2], t)) return u < box[1] ? 0 : 1;
  if (ks_fa_equal(u, box[1], t)) return v < box[3] ? 1 : 2;
  if (ks_fa_equal(v, box[3], t)) return u > box[0] ? 2 : 3;
  if (ks_fa_equal(u, box[0], t)) return v > box[2] ? 3 : 0;
  return -1;
}

bool beyond(const KsQuadEdge *e, int side, KtDouble u, KtDouble v) {
  switch (side) {
    case 0: return client(e->end)->u > u;
    case 1: return client(e->end)->v > v;
    case 2: return client(e->start)->u < u;
    default: return client(e->start)->v < v;
  }
}

// Fills edge, position, side and along, and leaves the chain and the used mark of the record
// alone. The precision tolerance is tried on all four sides before the coving tolerance, so a
// close match on one side wins over a loose match on another.
bool place(const FaCoveWork &w, const KtDouble box[4], const KtSegment *s, FaBoundaryPoint *out) {
  const KtDouble tols[2] = {ks_fa_get_precision_tols()[0], KsFacetGetContext()->cove.tolerance};
  int side = -1;
  for (KtDouble t : tols)
    if ((side = side_of(box, s->u, s->v, t)) >= 0) break;
  if (side < 0) return false;
  KtNat32 at = w.side_start[side];
  while (at < w.side_start[side + 1] && !beyond(w.edges[at], side, s->u, s->v)) ++at;
  // No leaf of the side ends beyond the point, so it sits at the side's far corner and moves to
  // the start of the next side. The modulo takes side 3 back to side 0; the position can equal the
  // edge count only if the sides from there on have no leaves.
  if (at == w.side_start[side + 1]) {
    side = (side + 1) % 4;
    at = w.side_start[side];
    if (at == w.edge_count) at = 0;
  }
  out->edge = w.edges[at];
  out->position = at;
  out->side = static_cast<KtNat8>(side);
  out->along = along(side, s->u, s->v);
  return true;
}

/* ---- records of chain ends ----------------------------------------------------------------------------- */

bool grow_records(FaCoveWork &w) {
  // Both arrays are obtained before either old one is released, so a failure leaves the records
  // usable. Growing moves the records, so pointers into them do not survive it; the order array is
  // not copied because order_records fills it afresh.
  const KtNat32 capacity = w.capacity + kCoveRecordStep;
  auto *records = static_cast<FaBoundaryPoint *>(KiAllocate(capacity * sizeof(FaBoundaryPoint)));
  auto *order = static_cast<FaBoundaryPoint **>(KiAllocate(capacity * sizeof(FaBoundaryPoint *)));
  if (!records || !order) {
    if (records) KiDeallocate(records);
    if (order) KiDeallocate(order);
    return false;
  }
  if (w.count) std::memcpy(records, w.records, w.count * sizeof(FaBoundaryPoint));
  if (w.records) KiDeallocate(w.records);
  if (w.order) KiDeallocate(w.order);
  w.records = records;
  w.order = order;
  w.capacity = capacity;
  return true;
}

// The distance along the side decides only between points on the same leaf edge.
bool before(const FaBoundaryPoint *a, const FaBoundaryPoint *b) {
  return a->position != b->position ? a->position < b->position : a->along < b->along;
}
bool same_place(const FaBoundaryPoint *a, const FaBoundaryPoint *b, KtDouble t) {
  return a->side == b->side && ks_fa_equal(a->along, b->along, t);
}

// The records in boundary order; of ends at one boundary point only the first stays.
KtNat32 order_records(FaCoveWork &w) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  for (KtNat32 i = 0; i < w.count; ++i) w.order[i] = &w.records[i];
  // The sort is stable, so among records that compare equal the one whose chain comes earlier in
  // the list comes first and is the one kept below.
  std::stable_sort(w.order, w.order + w.count, before);
  KtNat32 n = 0;
  for (KtNat32 i = 0; i < w.count; ++i)
    if (n == 0 || !same_place(w.order[n - 1], w.order[i], t)) w.order[n++] = w.order[i];
  if (n > 1 && same_place(w.order[n - 1], w.order[0], t)) --n;
  // Only the surviving records are cleared, because close_chains reaches records through the first
  // n entries of the order array and no others.
  for (KtNat32 i = 0; i < n; ++i) w.order[i]->used = 0;
  return n;
}

// The first record strictly beyond the end in boundary order (or the first), then on
// past used ones unless it is the one the loop started with.
KtNat32 next_start(const FaCoveWork &w, KtNat32 n, const FaBoundaryPoint &end, KtNat32 loop_start) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  KtNat32 i = 0;
  while (i < n) {
    const FaBoundaryPoint *r = w.order[i];
    if (r->position > end.position ||
        (r->position == end.position && r->along > end.along && !ks_fa_equal(r->along, end.along, t)))
      break;
    ++i;
  }
  // Nothing lies beyond the end, so the search goes on from the first record, past the point where
  // the boundary array begins.
  if (i == n) i = 0;
  // The record that began the ring may be returned although it is used, since arriving there is
  // what closes the ring. It is among the n records, so the scan ends there at the latest unless
  // it meets an unused one first.
  for (KtNat32 k = 0; k < n && w.order[i]->used && i != loop_start; ++k) i = (i + 1) % n;
  return i;
}

// The new segment takes the data of the quad vertex, so the ring refers to the vertex data the
// quad already has. Must run between KsBeginSegments and KsEndSegments.
bool add_boundary_vertex(const FaCoveWork &w, KtNat32 position) {
  const KtSegment *c = client(entry_vertex(w, position));
  const KtDouble p[2] = {c->u, c->v};
  return KsNewSegment(p, c->data) != nullptr;
}

// Adds the entry vertices from the end's leaf edge on to the start's; once round the
// whole boundary when the start lies behind the end on the same leaf edge.
void walk_boundary(const FaCoveWork &w, const FaBoundaryPoint &end, const FaBoundaryPoint &start, bool same_chain) {
  const KtNat32 n = w.edge_count;
  // Adding n keeps the unsigned difference from wrapping. With n = 8, an end at position 6 and a
  // start at 1 this gives 3 steps, which add the entry vertices of 7, 0 and 1. The entry vertex of
  // the end's own edge lies behind the end and is left out.
  KtNat32 steps = (start.position + n - end.position) % n;
  // On one leaf edge a start ahead of the end needs no vertex between them. A start at or behind
  // the end, or a lone point that comes back to itself, needs the full tour of n vertices instead
  // of none.
  if (steps == 0 && (same_chain || start.along <= end.along)) steps = n;
  for (KtNat32 k = 1; k <= steps; ++k) add_boundary_vertex(w, (end.position + k) % n);
}

// Appends the chain's segments to the ring being built and reports in end where the chain meets
// the boundary again. A chain of one point ends where it starts. If the last point is on no side,
// placed becomes false and the caller gives up the ring.
void add_chain(const FaCoveWork &w, const KtDouble box[4], const FaBoundaryPoint &start, FaBoundaryPoint *end,
               bool *placed) {
  const KtSegmentLoop *chain = start.chain;
  KtSegment *first = chain->first;
  const KtDouble p[2] = {first->u, first->v};
  KsPutSegment(p, first->data);
  *end = start;
  if (chain->flags & kLoopPoint || first == chain->last) return;
  KtSegment *last = chain->last;
  for (KtSegment *s = first->next; s && s != last; s = s->next) {
    const KtDouble q[2] = {s->u, s->v};
    KsNewSegment(q, s->data);
  }
  if (!place(w, box, last, end)) *placed = false;
  const KtDouble q[2] = {last->u, last->v};
  KsNewSegment(q, last->data);
}

// Follows a chain to its end, then the boundary to the next chain start, until it is back at the
// start of the ring. With chains A and B, the start of B following the end of A gives one ring
// through both; the start of A following it closes A alone, and B begins a second ring. Each pass
// marks a record that was unused, so there are at most n passes.
KtSegmentLoop *close_chains(FaCoveWork &w, const KtDouble box[4], KtNat32 n, KtSegmentLoop *result, bool *placed) {
  KtNat32 loop_start = 0, current = 0;
  if (KsBeginSegments() != 0) return result;
  for (;;) {
    FaBoundaryPoint *r = w.order[current];
    r->used = 1;
    FaBoundaryPoint end{};
    add_chain(w, box, *r, &end, placed);
    if (!*placed) break;
    const bool single = r->chain->flags & kLoopPoint || r->chain->first == r->chain->last;
    const KtNat32 next = next_start(w, n, end, loop_start);
    walk_boundary(w, end, *w.order[next], single && next == current);
    if (!w.order[next]->used) {
      current = next;
      continue;
    }
    result = KsEndSegments(kLoopBoundaryRing, result);
    // The ring is closed, but records it did not pass through may remain; the first unused one
    // begins the next ring.
    KtNat32 k = 0;
    while (k < n && w.order[k]->used) ++k;
    if (k == n || KsBeginSegments() != 0) return result;
    loop_start = current = k;
  }
  // Reached only when a chain end could not be placed. The unfinished ring is ended on a null
  // list, so that freeing it does not touch the rings already in the result.
  KtSegmentLoop *partial = KsEndSegments(kLoopBoundaryRing, nullptr);
  KsDeallocateSegmentLoop(&partial, 1, nullptr);
  return result;
}

// A ring round the whole cell, made of the entry vertex of every leaf edge. It serves as the outer
// ring when the cell has nothing but holes or points.
KtSegmentLoop *boundary_ring(const FaCoveWork &w, KtSegmentLoop *result) {
  if (KsBeginSegments() != 0) return result;
  for (KtNat32 i = 0; i < w.edge_count; ++i) add_boundary_vertex(w, i);
  return KsEndSegments(kLoopBoundaryRing, result);
}

/* ---- coving ------------------------------------------------------------------------------------------------ */

bool is_point(const KtSegmentLoop *l) { return l->flags & kLoopPoint; }

// The counter-clockwise angle at h from its successor to p, in [0, 2 pi).
KtDouble slit_angle(const KtSegment *h, const KtSegment *p, const KtSegmentLoop *loop) {
  const KtSegment *n = h->next;
  // Without a direction to measure from, the result is the full turn, which ranks last when two
  // candidates are equally near.
  if (!n || n == h || is_point(loop)) return 2 * M_PI;
  // The arguments are the cross and dot products of the two directions. With h at (0, 0) and its
  // successor at (1, 0), p at (0, 1) gives pi / 2, and p at (0, -1) gives -pi / 2, which becomes 3
  // pi / 2.
  KtDouble a = std::atan2((n->u - h->u) * (p->v - h->v) - (n->v - h->v) * (p->u - h->u),
                          (n->u - h->u) * (p->u - h->u) + (n->v - h->v) * (p->v - h->v));
  if (a < 0) a += 2 * M_PI;
  return a;
}

// The distance d is squared, and h stays null when no other loop has a point.
struct Nearest {
  KtSegment *h = nullptr;
  KtSegmentLoop *loop = nullptr;
  KtDouble d = 1e20;
};

Nearest nearest_point(KtSegmentLoop *list, KtSegmentLoop *single) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  const KtSegment *p = single->first;
  Nearest best;
  for (KtSegmentLoop *o = list; o; o = o->next) {
    if (o == single) continue;
    ks_fa_each_segment(o, [&](KtSegment *h) {
      const KtDouble du = h->u - p->u, dv = h->v - p->v, d = du * du + dv * dv;
      // Equal distances are common once a point was tied in, because the loop then passes the same
      // place twice. The smaller angle picks the visit whose wedge holds p; linking to the other
      // would make the loop cross itself.
      if (best.h && ks_fa_equal(d, best.d, t) && !is_point(o)) {
        if (slit_angle(h, p, o) < slit_angle(best.h, p, best.loop)) best = {h, o, d};
      } else if (d < best.d) {
        best = {h, o, d};
      }
    });
  }
  return best;
}

// Joins every single point to its nearest point of another loop; true when any was.
bool tie_in_points(KtSegmentLoop **list) {
  // Walks by the address of the link, so a tied loop can be taken out without a separate
  // predecessor. Points tied earlier are already part of their new loop and are candidates for the
  // later ones.
  const KtDouble t = ks_fa_get_precision_tols()[0];
  bool tied = false;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *single = *at;
    if (!is_point(single) || !single->first) {
      at = &single->next;
      continue;
    }
    const Nearest n = nearest_point(*list, single);
    if (!n.h) {
      at = &single->next;
      continue;
    }
    KtSegment *p = single->first;
    if (n.d < t) {
      KsDeallocateSegment(&p, nullptr);
    } else if (is_point(n.loop)) {
      // Two lone points become a ring of two segments that runs out to p and straight back.
      n.h->next = p;
      p->next = n.h;
      n.loop->first = n.h;
      n.loop->last = p;
      n.loop->flags = (n.loop->flags & 0x807u) | kLoopHole | kLoopTiedRing | kLoopRing;
    } else {
      // The copy has to be made before h is relinked, because it carries on to the old successor
      // of h. A ring a, h, b becomes a, h, p, copy, b: out to the point and back along the same
      // line. Without memory the point stays a loop of its own.
      KtSegment *copy = KsCopySegment(n.h, nullptr);
      if (!copy) {
        ks_fa_mem_error();
        at = &single->next;
        continue;
      }
      n.h->next = p;
      p->next = copy;
      if (n.loop->last == n.h) n.loop->last = copy;
    }
    *at = single->next;
    // The segment now belongs to the other loop or is already freed, so the emptied loop must not
    // take it along when it is destroyed.
    single->first = single->last = nullptr;
    KsSegmentLoopDestroy(single, nullptr);
    tied = true;
  }
  return tied;
}

// Of a run of points on the collapsed side only the first stays; on a ring the run may
// wrap round from the last point to the first.
void thin_collapsed_run(KtSegmentLoop *loop, int side, const KtDouble box[4]) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  auto on_side = [&](const KtSegment *s) {
    switch (side) {
      case 0: return ks_fa_equal(s->v, box[2], t);
      case 1: return ks_fa_equal(s->u, box[1], t);
      case 2: return ks_fa_equal(s->v, box[3], t);
      default: return ks_fa_equal(s->u, box[0], t);
    }
  };
  KtSegment *first = loop->first;
  if (!first) return;
  // Read from the links and not from the flags, since it decides whether the last kept segment is
  // linked back to the first.
  const bool ring = loop->last && loop->last->next == first;
  KtSegment *last = loop->last ? loop->last : KsFindLastSegment(first);
  bool all = true;
  ks_fa_each_segment(loop, [&](KtSegment *s) { all = all && on_side(s); });
  KtSegment *kept_first = nullptr, *kept_last = nullptr;
  // On a ring the first point's predecessor is the last one. In the ring a, b, c, d with d and a
  // on the side, a is dropped and d, where the run begins, stays. When all points lie on the side
  // this starts as false, or none would be left.
  bool previous_on = ring && !all && on_side(last);
  ks_fa_each_segment(loop, [&](KtSegment *s) {
    const bool on = on_side(s);
    const bool keep = !(on && previous_on) || (all && s == first);
    previous_on = on;
    if (!keep) {
      KsDeallocateSegment(&s, nullptr);
      return;
    }
    (kept_last ? kept_last->next : kept_first) = s;
    kept_last = s;
  });
  loop->first = kept_first;
  loop->last = kept_last;
  // The dropped segments may have been the first or the last, so the ring is closed again here; a
  // single survivor links to itself.
  if (kept_last) kept_last->next = ring ? kept_first : nullptr;
}

// Turns the cell into a triangle by mapping the collapsed side to one corner while the opposite
// side stays in place. For side 0 in the cell 0..1 by 0..1, u becomes w * c: (0.5, 0.5) goes to u
// = 0.25, and on v = 0 every u goes to 0. Sides 1 and 2 use w + c - w * c and gather at the
// maximum.
void squeeze_pole(KtSegmentLoop *list, KtNat32 collapsed, const KtDouble box[4]) {
  const KtDouble du = box[1] - box[0], dv = box[3] - box[2];
  // A cell without area has nothing to squeeze (and would divide by zero).
  if (!collapsed || !(du > 0) || !(dv > 0)) return;
  // If more than one side is marked collapsed, the lowest numbered one is squeezed.
  int side = 0;
  while (!(collapsed & (1u << side))) ++side;
  for (KtSegmentLoop *l = list; l; l = l->next) {
    ks_fa_each_segment(l, [&](KtSegment *s) {
      const KtDouble w = (s->u - box[0]) / du, c = (s->v - box[2]) / dv;
      switch (side) {
        case 0: s->u = box[0] + w * c * du; break;
        case 1: s->v = box[2] + (w + c - w * c) * dv; break;
        case 2: s->u = box[0] + (w + c - w * c) * du; break;
        default: s->v = box[2] + w * c * dv; break;
      }
    });
    // The points of the side now coincide, so each run of them is reduced to one before the
    // regions are made.
    thin_collapsed_run(l, side, box);
  }
}

KtSegmentLoop *make_regions(KtSegmentLoop *list, bool tied, const FaCoveWork &w) {
  const FaContext *c = KsFacetGetContext();
  auto monotone = [&] { return w.monotone ? w.monotone(list, 1, 0, w.split) : KsConnectClosedSegmentLoops(list); };
  // Tested before the count of loops: a loop with a tied point runs along the same line twice, so
  // it is decomposed even when it is the only one.
  if (tied) return monotone();
  if (!list || !list->next) return list;
  if (c->cove.fast_connect || KsAllOuterSegmentLoops(list)) return KsConnectClosedSegmentLoops(list);
  return monotone();
}

// The triangulator hands over three vertices and nothing else, so the output function is looked up
// through the context. Without one the triangle is passed over with status 0.
KtStatus emit_triangle(void *a, void *b, void *c) {
  const FaCoveWork *w = work();
  void *corners[3] = {a, b, c};
  return w && w->output ? w->output(3, corners, reinterpret_cast<void *>(std::uintptr_t{1})) : 0;
}

bool buffer_room(FaCoveWork &w, KtNat32 count) {
  if (count <= w.buffer_capacity) return true;
  // Rounds up to the next step beyond the count, so an exact multiple gets one step more than it
  // needs.
  const KtNat32 capacity = (count / kCoveBufferSlots + 1) * kCoveBufferSlots;
  auto *buffer = static_cast<void **>(KiReallocate(w.buffer, capacity * sizeof(void *)));
  if (!buffer) return false;
  w.buffer = buffer;
  w.buffer_capacity = capacity;
  return true;
}

// Gives back what an unusually large polygon needed. If the smaller block cannot be had, the large
// one stays with its capacity unchanged.
void shrink_buffer(FaCoveWork &w) {
  if (w.buffer_capacity <= kCoveBufferSlots) return;
  if (auto *buffer = static_cast<void **>(KiReallocate(w.buffer, kCoveBufferSlots * sizeof(void *)))) {
    w.buffer = buffer;
    w.buffer_capacity = kCoveBufferSlots;
  }
}

// Each region is counted first so the buffer is large enough before it is filled. The buffer is
// reused for the next region, so the output function must take what it needs during the call. The
// status is 0 even without memory; that is reported through ks_fa_mem_error.
KtStatus emit_polygons(FaCoveWork &w, const KtSegmentLoop *regions) {
  for (const KtSegmentLoop *r = regions; r; r = r->next) {
    KtNat32 count = 0;
    ks_fa_each_segment(r, [&](KtSegment *) { ++count; });
    if (!buffer_room(w, count)) {
      ks_fa_mem_error();
      return 0;
    }
    count = 0;
    ks_fa_each_segment(r, [&](KtSegment *s) { w.buffer[count++] = s->data; });
    if (w.output) w.output(static_cast<KtInt32>(count), w.buffer, reinterpret_cast<void *>(std::uintptr_t{1}));
  }
  return 0;
}

KtStatus emit_triangles(const KtSegmentLoop *regions, KtSegmentMarkFunc mark) {
  for (const KtSegmentLoop *r = regions; r; r = r->next) {
    // The first status other than 0 ends the work, and the remaining regions are not triangulated.
    const KtStatus s = KiSegmentLoopTriangulate(const_cast<KtSegmentLoop *>(r), emit_triangle, mark);
    if (s) {
      if (s & kStatusMemoryFailed) ks_fa_mem_error();
      return s;
    }
  }
  return 0;
}

void free_arrays(FaCoveWork &w) {
  for (void *p : {static_cast<void *>(w.records), static_cast<void *>(w.order), static_cast<void *>(w.edges),
                  static_cast<void *>(w.buffer)})
    if (p) KiDeallocate(p);
  // Pointers and counts are cleared together, so the next cell allocates from nothing, and a
  // repeated call has nothing to free.
  w.records = nullptr;
  w.order = nullptr;
  w.edges = nullptr;
  w.buffer = nullptr;
  w.capacity = w.count = w.edge_capacity = w.edge_count = w.buffer_capacity = 0;
}

// The split procedure the coving is given makes the new vertices of the monotone
// decomposition.
KtSegmentLoop *monotone_regions(KtSegmentLoop *loops, KtInt32 sweep, KtInt32 cross, KtFunc split) {
  // The cast holds only if the caller's split procedure really has the signature of
  // KtCutVertexFunc.
  return KsConvertToMonotoneRegions(loops, sweep, cross, reinterpret_cast<KtCutVertexFunc>(split));
}

// Arrays held by the structure are dropped, not freed, so it is meant for a state that owns none.
// The scale has to be set to 1 here, since each cell's loops are multiplied by it.
void set_defaults(FaCoveWork &w) {
  w = FaCoveWork{};
  w.u_scale = w.v_scale = 1.0;
  w.monotone = monotone_regions;
}

}  // namespace

/* ---- merging with the boundary ---------------------------------------------------------------------------------- */

KtSegmentLoop *KsMergeSegmentLoopsWithQuadBoundary(KsQuad *quad, const KtDouble box[4], const KtSegmentLoop *list) {
  FaCoveWork *w = work();
  if (!w || !quad || !box) return nullptr;
  // The caller's list is kept as it is; the work goes on copies, because tying, squeezing and
  // scaling later change the loops in place.
  KtSegmentLoop *copies = list ? KsCopySegmentLoop(const_cast<KtSegmentLoop *>(list), kCopyLoops, nullptr) : nullptr;
  // Afterwards copies holds the loops that are not rings, the chains still to be closed.
  KtSegmentLoop *rings = KsExtractSegmentLoops(&copies, kLoopRing);
  KtSegmentLoop *result = rings ? KsCopySegmentLoop(rings, kCopySegments, nullptr) : nullptr;
  if (rings && !result) KsDeallocateSegmentLoop(&rings, 0, nullptr);
  if (!copies) {
    if (!read_boundary(*w, quad)) return result;
    for (const KtSegmentLoop *r = result; r; r = r->next) {
      // The first ring that lies in no other decides: if it is a hole or a point and not an outer
      // ring, the region around it is bounded by the cell itself.
      if (KsGetClosedSegmentLoopDepth(r, result) != 0) continue;
      if ((r->flags & (kLoopHole | kLoopPoint)) && !(r->flags & (kLoopOuter | kLoopCountsOuter)))
        result = boundary_ring(*w, result);
      break;
    }
    return result;
  }
  // Without room for the boundary the merge keeps what it has, the rings.
  if (!read_boundary(*w, quad)) {
    KsDeallocateSegmentLoop(&copies, 0, nullptr);
    return result;
  }
  // The previous setting is kept and put back on the way out; there must be no return between the
  // two calls.
  const KtBoolean warn = KsWarnOfNullSegments(0);
  bool placed = true;
  w->count = 0;
  for (KtSegmentLoop *chain = copies; chain && placed; chain = chain->next) {
    if (!chain->first) continue;
    if (w->count == w->capacity && !grow_records(*w)) {
      ks_fa_mem_error();
      w->count = 0;
      break;
    }
    // The reference is taken after the growth, which would have moved the record.
    FaBoundaryPoint &r = w->records[w->count];
    r = FaBoundaryPoint{chain->first, chain, 0, nullptr, 0, 0, 0.0};
    if (!chain->last) chain->last = KsFindLastSegment(chain->first);
    if (!place(*w, box, chain->first, &r)) placed = false;
    ++w->count;
  }
  if (placed && w->count) result = close_chains(*w, box, order_records(*w), result, &placed);
  if (!placed) {
    // A chain that ends off the boundary leaves no defined cell: nothing is coved.
    w->failure |= kFailureChainOffBoundary;
    KsDeallocateSegmentLoop(&result, 1, nullptr);
  }
  // The records point at chains that are freed just below, so none may be left counted.
  w->count = 0;
  KsWarnOfNullSegments(warn);
  KsDeallocateSegmentLoop(&copies, 0, nullptr);
  return result;
}

/* ---- coving a cell ---------------------------------------------------------------------------------------------- */

KtStatus KsCoveSegmentsInCell(KsQuad *quad, KtNat32 shape, KtFunc split, KsFacetOutputFunc output,
                              KtSegmentMarkFunc mark) {
  FaCoveWork *w = work();
  if (!w || !quad) return kBad;
  w->split = split;
  w->output = output;
  w->triangles = shape > 2;
  KtNat32 collapsed = 0;
  KsGetQuadCollapsedEdges(quad, &collapsed);
  void *corners[4];
  KsGetQuadCorners(quad, corners);
  // The two opposite corners give the box as u minimum, u maximum, v minimum, v maximum, the order
  // the side tests expect.
  if (!corners[0] || !corners[2]) return kBad;
  const auto *c0 = static_cast<const KtSegment *>(corners[0]), *c2 = static_cast<const KtSegment *>(corners[2]);
  const KtDouble box[4] = {c0->u, c2->u, c0->v, c2->v};
  const auto *cell = static_cast<const FaCellRecord *>(KsGetQuadData(quad));
  // A merge that ran out of memory or met a chain off the boundary records why; the
  // cell without a loop answers the same either way.
  KtSegmentLoop *loops = KsMergeSegmentLoopsWithQuadBoundary(quad, box, cell ? cell->loops : nullptr);
  if (!loops) return kNoMemory;
  // The order matters: points are tied and the pole is squeezed in the cell's own parameters,
  // which the box is given in. Scaling first would take the loops out of that box.
  const bool tied = tie_in_points(&loops);
  squeeze_pole(loops, collapsed, box);
  KsSegmentLoopScaleSegments(loops, w->u_scale, w->v_scale);
  KtSegmentLoop *regions = make_regions(loops, tied, *w);
  const KtStatus s = w->triangles ? emit_triangles(regions, mark) : emit_polygons(*w, regions);
  shrink_buffer(*w);
  // The regions take the place of the loops, and they are freed whatever status the output gave.
  KsDeallocateSegmentLoop(&regions, 1, nullptr);
  return s;
}

// The scale stays in force for all later cells until it is set again or the defaults are restored.
KtStatus KsCoveSetSegmentScale(KtDouble u_scale, KtDouble v_scale) {
  FaCoveWork *w = work();
  if (!w) return kBad;
  w->u_scale = u_scale;
  w->v_scale = v_scale;
  return 0;
}

// The bits gather over the cells since the last call, and reading clears them.
KtNat32 KsCoveTakeFailure(void) {
  FaCoveWork *w = work();
  if (!w) return 0;
  const KtNat32 f = w->failure;
  w->failure = 0;
  return f;
}

/* ---- part hooks ----------------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseCove(void) {
  FaCoveWork *w = work();
  if (!w || w->initialised) return kBad;
  set_defaults(*w);
  // Must follow the defaults, which reset the whole structure and this mark with it.
  w->initialised = 1;
  ks_fa_refresh_precision_tols();
  return KsCoveSetFastConnectLoops(1);
}

// Frees the working arrays but keeps the scale and the initialised mark, so coving can go on and
// allocates again as needed.
KtStatus KsPurgeCove(void) {
  FaCoveWork *w = work();
  if (!w || !w->initialised) return kBad;
  free_arrays(*w);
  return 0;
}

KtStatus KsTerminateCove(void) {
  FaCoveWork *w = work();
  if (!w || !w->initialised) return kBad;
  free_arrays(*w);
  w->initialised = 0;
  return 0;
}

KtStatus KsThreadInitialiseCove(FaContext *copy) {
  // Array pointers that came over with a copied context are dropped here, so two threads do not
  // share or free the same arrays.
  if (!copy) return kBad;
  set_defaults(copy->cove_work);
  copy->cove_work.initialised = 1;
  return 0;
}

KtStatus KsThreadTerminateCove(FaContext *copy) {
  if (!copy) return kBad;
  free_arrays(copy->cove_work);
  return 0;
}
