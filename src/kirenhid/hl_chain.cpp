// Line chaining: the store's grid emptied into chains of vectors that follow one edge
// of the scene, each grown from a seed in both directions and handed to the output
// lists.

#include <cmath>
#include <cstdlib>
#include <functional>

#include "hl_store.h"
#include "kiview.h"

namespace kirenhid {
namespace {

// Takes seeds from the grid in two passes and grows each into a chain. chain_seed removes the seed
// from the grid, has grow extend it at both ends through find_next, and passes the finished list
// to the output calls. That list lives in this one shared unit, so only one chain can be built at
// a time and it must be emptied before the next. ks_hl_init_chains has to come first. The status
// of each end tells why growth stopped: 1 a fork, 2 nothing near, 3 something there that does not
// continue, 4 a crossing or several touching vectors.
HlChainUnit g_chains;

const KtFloat *end_of(const KtHlVector *v, int k) { return k ? v->end : v->start; }
KtNat32 fork_bit(int k) { return k ? kVecFork1 : kVecFork0; }
KtNat32 touched_bit(int k) { return k ? kVecTouched1 : kVecTouched0; }
// The leading and trailing points of a vector in the chain's order.
const KtFloat *leading(const KtHlVector *v) { return (v->flags & kVecForward) ? v->start : v->end; }
const KtFloat *trailing(const KtHlVector *v) { return (v->flags & kVecForward) ? v->end : v->start; }
// Relies on the direction flags that add_to_output_list sets, so it means something only for a
// vector already in the chain.
int leading_end(const KtHlVector *v) { return (v->flags & kVecForward) ? 0 : 1; }

// One chain being grown: its driver pair and edge stack.
struct Growth {
  KtHlDrvEdge *drv;
  KtHlDrvEdge *stack;
  double t;
  KtInt32 pixel_tolerance;
};

// The bucket lists are linked through the vector's line, so the vector has to leave them before
// the line is freed.
void take_out_of_grid(KtHlVector *v) {
  hl_remove_vector_from_buckets(v);
  hl_free_line(v);
}

void add_to_output_list(KtHlVector *v, int near_end, int far_end, bool append) {
  HlChainUnit &u = g_chains;
  // The near end faces the chain. An appended vector thus runs forward if its far end is 1, a
  // prepended one if its near end is 1, so that reading from head to tail follows one direction.
  const bool forward = append ? far_end == 1 : near_end == 1;
  v->flags = (v->flags & ~(kVecForward | kVecBackward)) | (forward ? kVecForward : kVecBackward);
  v->next = nullptr;
  if (!u.head) {
    u.head = u.tail = v;
  } else if (append) {
    u.tail->next = v;
    u.tail = v;
  } else {
    v->next = u.head;
    u.head = v;
  }
  ++u.count;
}

// Moves the edge to V's points and parameters but keeps its primitive, edge, flags, id and link,
// which the fill would overwrite.
void move_points(KtHlDrvEdge *e, const KtHlVector *v, int f) {
  if (!e) return;
  KtHlDrvEdge keep = *e;
  hl_fill_drvedge(e, v, f);
  e->primitive = keep.primitive, e->edge = keep.edge, e->flags = keep.flags, e->id = keep.id, e->next = keep.next;
}

// Finds the vector after V at its far end. On success the two ends are switched to those of the
// found vector; on null the status tells why, if one was set. A touching vector comes before a
// search across a gap, and stop_at_forks leaves that search out.
KtHlVector *find_next(KtHlVector *v, Growth &g, KtInt32 *status, KtInt32 *connection, int *near_end, int *far_end,
                      bool stop_at_forks) {
  const bool no_forks = ctl_bool(KI_CTL_HL_AREA);
  const int f = *far_end;
  if (!no_forks && (v->flags & fork_bit(f))) {
    *connection = 5;
    *status = 1;
    return nullptr;
  }
  move_points(g.drv, v, f);
  move_points(g.stack, v, f);
  KtInt32 column, row;
  ks_hl_bucket_coord_from_screen(end_of(v, f), &column, &row);
  HlCandidates list;
  int touching = 0;
  if (!no_forks) touching = hl_check_fork(v, f, g.drv, g.t, g.stack, column, row, list, false);
  if (ctl_bool(KI_CTL_HL_ALL_EDGES) && touching > 1) {
    hl_destroy_chain_list(list);
    *status = 4;
    return nullptr;
  }
  // hl_check_fork lists at most one vector, so the first entry is the continuation.
  if (list.first) {
    KtHlVector *c = list.first->vector;
    if (*near_end != list.first->end) std::swap(*near_end, *far_end);
    hl_destroy_chain_list(list);
    return c;
  }
  // Something touches the end without going on, so the chain stops here instead of jumping over it
  // to a farther vector.
  if (touching > 0) {
    *status = 3;
    return nullptr;
  }
  if (stop_at_forks) return nullptr;
  HlChainUnit &u = g_chains;
  if (u.radius < 0) {
    *status = 2;
    return nullptr;
  }
  for (KtInt32 ring = 0; ring <= u.radius; ++ring)
    hl_chain_list_search(v, g.drv, g.stack, g.t, column, row, ring, *near_end, *far_end, g.pixel_tolerance, list);
  if (!list.first) {
    *status = 2;
    return nullptr;
  }
  KtHlVector *c = hl_process_chain_list(v, g.drv, g.stack, g.t, connection, near_end, far_end, list,
                                        g.pixel_tolerance, true);
  hl_destroy_chain_list(list);
  // A vector found across a gap may bring in the second primitive that the driver still lacks.
  if (c) hl_update_chain_drv_edge(g.drv, c);
  else *status = 3;
  return c;
}

void grow(KtHlVector *v, Growth &g, KtInt32 *status, int near_end, int far_end, bool append, bool stop_at_forks) {
  *status = 0;
  KtInt32 connection = 1;
  KtHlVector *c = find_next(v, g, status, &connection, &near_end, &far_end, stop_at_forks);
  while (c) {
    *status = 0;
    // Taken out before the next search, so no vector can be found twice; this also ends the loop
    // on a closed outline.
    take_out_of_grid(c);
    const int crosses = ks_hl_check_intersections(c);
    add_to_output_list(c, near_end, far_end, append);
    // The crossing vector itself stays in the chain; only growth beyond it stops.
    if (crosses) {
      *status = 4;
      return;
    }
    c = find_next(c, g, status, &connection, &near_end, &far_end, stop_at_forks);
  }
}

bool redundant(const KtHlVector *first, const KtHlVector *last, KtInt32 p) {
  if (!ctl_bool(KI_CTL_HL_DROP_REDUNDANT)) return false;
  const int lf = leading_end(first), tl = 1 - leading_end(last);
  // A short piece whose end touches or forks into other lines is kept, since it may be what links
  // them.
  if (first->flags & (touched_bit(lf) | fork_bit(lf))) return false;
  if (last->flags & (touched_bit(tl) | fork_bit(tl))) return false;
  const HlGrid &g = store().grid;
  const KtFloat *s = leading(first);
  // Each trailing point is measured against the chain's first point, so a loop that wanders off
  // and comes back is not mistaken for a speck. With p 0, scaled offsets of (0.5, 0.5) pass and
  // (1, 0.5) do not, as their squares add up to 1.25.
  for (const KtHlVector *v = first; v; v = v->next) {
    const KtFloat *q = trailing(v);
    if (p > 0) {
      if (!ks_hl_pixel_coincident(s, q, p)) return false;
    } else if (p == 0) {
      const KtFloat dx = (q[0] - s[0]) * g.sx, dy = (q[1] - s[1]) * g.sy;
      if (dx * dx + dy * dy > 1.0f) return false;
    } else {
      return false;
    }
    if (v == last) break;
  }
  return true;
}

bool on_primitive(const KtHlVector *v, const KtPrim *p) {
  return v->primitive == p || (v->alternative && v->alternative->primitive == p);
}
bool alt_on(const KtHlVector *v, const KtPrim *p) { return v->alternative && v->alternative->primitive == p; }

// The driver edge of a run that starts with V: the one whose primitive V and the
// vectors after it lie on most.
KtHlDrvEdge *choose_param_drv(KtHlDrvEdge *a_edge, KtHlDrvEdge *b_edge, const KtHlVector *v) {
  // The names are crossed: b is the primitive of a_edge and a that of b_edge, so score_a below
  // counts vectors on b.
  const KtPrim *a = b_edge->primitive, *b = a_edge->primitive;
  if (!a || a == b) return v->primitive == b || alt_on(v, b) ? a_edge : b_edge;
  const bool both = (v->primitive == b && alt_on(v, a)) || (v->primitive == a && alt_on(v, b));
  if (!both) return on_primitive(v, b) ? a_edge : b_edge;
  // If V lies on both primitives, the visible driver edge wins before anything is counted.
  const bool ah = a_edge->flags & kVecHidden, bh = b_edge->flags & kVecHidden;
  if (bh && !ah) return a_edge;
  if (ah && !bh) return b_edge;
  int score_a = 0, score_b = 0;
  for (const KtHlVector *w = v; w; w = w->next) {
    // Lying on the primitive itself counts 2, through the first alternative 1. Two vectors on b
    // with alternatives on a and one the other way round score 5 against 4, so a_edge is taken.
    score_a += w->primitive == b ? 2 : alt_on(w, b) ? 1 : 0;
    score_b += w->primitive == a ? 2 : alt_on(w, a) ? 1 : 0;
  }
  if (score_a != score_b) return score_a > score_b ? a_edge : b_edge;
  // A tie is settled by address; std::less gives a defined order even for unrelated pointers.
  return std::less<const KtPrim *>()(b, a) ? a_edge : b_edge;
}

// The length of the run on primitive P from first on; a single foreign vector
// between two of the run is bridged with the values of its neighbours.
KtNat32 param_run(const KtPrim *p, KtHlVector *first, KtHlVector **last) {
  // Counts bridged vectors too. With P, P, X, P, Q the run is 4 long; with P, X, X, P it is 1,
  // since two foreign vectors in a row end it. If the first vector is not on P, the answer is 0
  // and last stays null.
  KtNat32 n = 0;
  *last = nullptr;
  KtHlVector *prev = nullptr;
  for (KtHlVector *v = first; v;) {
    if (on_primitive(v, p)) {
      ++n, *last = prev = v, v = v->next;
      continue;
    }
    KtHlVector *succ = v->next;
    if (!prev || !succ || !on_primitive(succ, p)) break;
    const KtHlVector *from = prev->primitive == p ? prev : prev->alternative;
    const KtHlVector *to = succ->primitive == p ? succ : succ->alternative;
    const int lv = leading_end(v), tp = 1 - leading_end(prev), ls = leading_end(succ);
    KtFloat *lead = lv ? v->end : v->start, *trail = lv ? v->start : v->end;
    // End k has its parameters at 2k and 2k + 1. The bridged vector takes them, and the depth,
    // from the ends of its neighbours that face it; its screen position stays.
    v->parameters[2 * lv] = from->parameters[2 * tp], v->parameters[2 * lv + 1] = from->parameters[2 * tp + 1];
    lead[2] = end_of(from, tp)[2];
    v->parameters[2 * (1 - lv)] = to->parameters[2 * ls], v->parameters[2 * (1 - lv) + 1] = to->parameters[2 * ls + 1];
    trail[2] = end_of(to, ls)[2];
    n += 2, *last = prev = succ, v = succ->next;
  }
  return n;
}

void destroy_output_list() {
  HlChainUnit &u = g_chains;
  ks_hl_destroy_vector_chain(u.head);
  u.head = u.tail = nullptr;
  u.count = 0;
}

// One chain from a seed still in the grid; a nonzero answer stops the output.
KtStatus chain_seed(KtHlVector *seed, bool first_pass) {
  HlChainUnit &u = g_chains;
  Growth g{};
  g.t = hl_chain_tolerance();
  // The first pass takes the silhouette tolerance, the second one only for boundary seeds. With 0,
  // the ring search accepts only ends that fall in the same grid cell.
  g.pixel_tolerance = first_pass ? ctl_int32(0x190012)
                                 : ((seed->flags & kVecBoundary) ? ctl_int32(0x190010) : 0);
  // The driver names the seed's edges as they were filed; the stack, built after
  // it, merges the alternatives that are the seed's own edge.
  KtHlDrvEdge primary{}, secondary{};
  hl_set_drv_edge(seed, &primary, &secondary);
  g.stack = hl_create_edge_stack(seed, first_pass ? 0 : 1, g.t);
  g.drv = &primary;
  take_out_of_grid(seed);
  if (!g.stack) {
    // Without its stack the chain has nowhere to report its ends: it is dropped.
    hl_dealloc_vect(seed);
    return KI_STATUS_NO_MEMORY;
  }
  const int crosses = ks_hl_check_intersections(seed);
  add_to_output_list(seed, 0, 1, true);
  KtInt32 head_status = 0, tail_status = 0;
  auto both_ends = [&] {
    // A seed that crosses something is not extended at its tail, but its head is still grown.
    if (crosses) tail_status = 4;
    else grow(seed, g, &tail_status, 0, 1, true, false);
    grow(seed, g, &head_status, 1, 0, false, false);
  };
  both_ends();
  // The driver was filled before the merge, which can have given the seed the silhouette bit of an
  // absorbed alternative. A seed left alone between two touching neighbours gets a second try with
  // the bit it has now.
  if (!first_pass && u.count == 1 && head_status == 3 && tail_status == 3) {
    primary.flags = (primary.flags & ~kVecSilhouette) | (seed->flags & kVecSilhouette);
    g.stack->flags = (g.stack->flags & ~kVecSilhouette) | (seed->flags & kVecSilhouette);
    both_ends();
  }
  KtNat32 ends = 0;
  if (head_status == 3 || head_status == 4) ends |= kVecTouched0;
  if (head_status == 1) ends |= kVecFork0;
  if (tail_status == 3 || tail_status == 4) ends |= kVecTouched1;
  if (tail_status == 1) ends |= kVecFork1;
  // Both ends found nothing near but lie on each other: the chain is closed, and its ends count as
  // touched.
  if (head_status == 2 && tail_status == 2 && hl_screen_coincident(leading(u.head), trailing(u.tail), g.t))
    ends |= kVecTouched0 | kVecTouched1;
  g.stack->flags |= ends;
  primary.flags |= ends;
  secondary.flags |= ends;
  KtStatus status;
  // Judged before the snapping below, which moves the chain's ends.
  const bool is_redundant = redundant(u.head, u.tail, g.pixel_tolerance);
  if (!is_redundant && first_pass && ctl_bool(KI_CTL_HL_ALL_EDGES)) {
    // The chain's own ends move onto the nearest line ends of its kind.
    hl_check_silhouette_end_point(u.head, (u.head->flags & kVecForward) ? 0 : 1, g.pixel_tolerance);
    hl_check_silhouette_end_point(u.tail, (u.tail->flags & kVecForward) ? 1 : 0, g.pixel_tolerance);
  }
  if (is_redundant) {
    status = ks_hl_reset_output_list(primary.primitive, primary.edge, primary.flags, g.stack, u.count);
  } else if (ctl_bool(KI_CTL_HL_PARAMETRIC) && !ctl_bool(KI_CTL_HL_ALL_EDGES)) {
    // One run per primitive, each with the driver edge of its own primitive.
    status = 0;
    while (u.head && status == 0) {
      KtHlVector *last;
      const KtNat32 n = param_run(choose_param_drv(&primary, &secondary, u.head)->primitive, u.head, &last);
      // On 0 the loop stops, and what is left of the chain goes with destroy_output_list below.
      if (n == 0) break;
      KtHlVector *run = u.head;
      u.head = last->next;
      last->next = nullptr;
      u.count -= n;
      if (!u.head) u.tail = nullptr;
      // Asked again now that the run is cut off, so the score counts only the run's own vectors.
      const KtHlDrvEdge *d = choose_param_drv(&primary, &secondary, run);
      status = ks_hl_flush_output_list(d->primitive, d->edge, d->flags, nullptr, run, nullptr, n);
      ks_hl_destroy_vector_chain(run);
    }
  } else {
    status = ks_hl_flush_output_list(g.stack->primitive, g.stack->edge, g.stack->flags, g.stack, u.head, nullptr,
                                     u.count);
  }
  // Done whatever the output answered, since the next seed needs an empty list.
  destroy_output_list();
  hl_destroy_edge_stack(g.stack);
  return status;
}

// Walks the grid row by row, chaining the vectors pick chooses from each cell's
// start list until it chooses none.
template <class Pick>
KtStatus walk(Pick pick, bool first_pass) {
  const HlGrid &g = store().grid;
  if (!g.cells || !g.row_count) return 0;
  for (KtInt32 r = 0; r <= g.R; ++r) {
    // row_count is read again for each cell, because a chain can empty cells ahead of the walk;
    // the rest of an empty row is skipped.
    for (KtInt32 c = 0; c <= g.C && g.row_count[r] > 0; ++c) {
      for (;;) {
        // The cell is looked up again after each chain, which may have taken any of its vectors.
        // The loop ends because chain_seed removes its seed from the grid.
        KtHlBucket **slot = ks_hl_bucket_from_coord(c, r);
        if (!slot || !*slot || !(*slot)->head[0]) break;
        KtHlVector *seed = pick((*slot)->head[0]);
        if (!seed) break;
        if (const KtStatus s = chain_seed(seed, first_pass)) return s;
      }
    }
  }
  return 0;
}

}  // namespace

HlChainUnit &chains() { return g_chains; }

KtStatus ks_hl_init_chains() {
  HlChainUnit &u = g_chains;
  if (u.initialized) return KI_STATUS_FAIL;
  u.candidates = KiFreeListCreate(kListChainCandidates, sizeof(KtHlChainCandidate));
  if (!u.candidates) return KI_STATUS_NO_MEMORY;
  u.radius = 1;
  KtNat32 W = 0, H = 0;
  KtDouble aspect = 1.0;
  KiViewGetResolution(nullptr, &W, &H, &aspect);
  const HlGrid &g = store().grid;
  // Without a resolution the division below would be by zero, and the radius stays 1.
  if (W && H)
    for (KtInt32 T : {ctl_int32(0x190010), ctl_int32(0x190012)}) {
      // The number of rings needed to cover a tolerance given in pixels. With T 30, C 100 and W
      // 1000 it is 30 * 100 / 1000 + 1 = 4. The product is formed in 64 bits so that it cannot
      // overflow. The grid's size is read here, so the grid must be set up first.
      u.radius = std::max(u.radius, KtInt32(std::int64_t(T) * g.C / KtInt32(W) + 1));
      u.radius = std::max(u.radius, KtInt32(std::int64_t(T) * g.R / KtInt32(H) + 1));
    }
  u.head = u.tail = nullptr;
  u.count = 0;
  u.initialized = true;
  return 0;
}

KtStatus ks_hl_term_chains() {
  HlChainUnit &u = g_chains;
  if (!u.initialized) return KI_STATUS_FAIL;
  destroy_output_list();
  KiFreeListDestroy(u.candidates);
  u.candidates = nullptr;
  u.initialized = false;
  return 0;
}

KtStatus ks_hl_reset_chains() {
  if (!g_chains.initialized) return KI_STATUS_FAIL;
  const KtStatus t = ks_hl_term_chains();
  // Starting again also computes the search radius anew from the present resolution, tolerances
  // and grid.
  return t ? t : ks_hl_init_chains();
}

void ks_hl_clean_chain() {
  // Unlike ks_hl_term_chains, this accepts a unit that is not initialized and does nothing.
  if (!g_chains.initialized) return;
  ks_hl_term_chains();
}

KtStatus ks_hl_output_chains() {
  if (!g_chains.initialized) return KI_STATUS_FAIL;
  auto silhouette = [](KtHlVector *v) -> KtHlVector * {
    for (; v; v = v->line->next[0])
      if ((v->flags & kVecSilhouette) && !(v->flags & kVecBoundary)) return v;
    return nullptr;
  };
  // Silhouettes that are not boundaries are chained first; the second pass takes what is left. An
  // error in the first pass skips the second.
  if (const KtStatus s = walk(silhouette, true)) return s;
  return walk([](KtHlVector *v) { return v; }, false);
}

KtStatus ks_hl_exact_chain(KtHlVector *seed, double tolerance, KtHlVector **first, KtNat32 *count) {
  HlChainUnit &u = g_chains;
  if (first) *first = nullptr;
  if (count) *count = 0;
  if (!u.initialized || !seed) return KI_STATUS_FAIL;
  Growth g{};
  g.t = tolerance;
  g.pixel_tolerance = (seed->flags & kVecBoundary) ? ctl_int32(0x190010) : 0;
  KtHlDrvEdge primary{}, secondary{};
  hl_set_drv_edge(seed, &primary, &secondary);
  g.stack = hl_create_edge_stack(seed, 0, g.t);
  g.drv = &primary;
  hl_free_line(seed);
  add_to_output_list(seed, 0, 1, true);
  KtInt32 status = 0;
  // stop_at_forks is set, so only touching vectors are followed and no gap is bridged.
  grow(seed, g, &status, 0, 1, true, true);
  grow(seed, g, &status, 1, 0, false, true);
  if (first) *first = u.head;
  if (count) *count = u.count;
  // The list is let go without being destroyed, since its vectors now belong to the caller;
  // nothing is sent to the output.
  u.head = u.tail = nullptr;
  u.count = 0;
  hl_destroy_edge_stack(g.stack);
  return 0;
}

void ks_hl_empty_chains() {
  const HlGrid &g = store().grid;
  if (!g.cells) return;
  for (KtInt32 c = 0; c <= g.C; ++c)
    for (KtInt32 r = 0; r <= g.R; ++r)
      for (;;) {
        // Looked up again after each removal, so no bucket pointer is kept across a change to the
        // grid.
        KtHlBucket **slot = ks_hl_bucket_from_coord(c, r);
        if (!slot || !*slot || !(*slot)->head[0]) break;
        take_out_of_grid((*slot)->head[0]);
      }
}

}  // namespace kirenhid
