// The matching engine of line chaining: which stored vector continues a chain at one of
// its ends, which ends are forks or junctions, and the client edges the connection
// tests are asked about.

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "hl_store.h"

namespace kirenhid {
namespace {

// Finds the vector that carries a chain on from one end of another. hl_check_fork first looks at
// vectors touching the end point itself; hl_chain_list_search then gathers nearby ends ring by
// ring into a list sorted by distance, and hl_process_chain_list picks from it by asking the
// connection test. Vectors drawn at one place hang off a head vector as alternatives, and driver
// edges are the copies of them that the tests compare. The searches also record touched and forked
// ends as flags on the vectors they meet, so later searches depend on earlier ones. List nodes
// come from the chain unit's free list.
const KtFloat *end_of(const KtHlVector *v, int k) { return k ? v->end : v->start; }
// End 0 is the start and end 1 the end, so 1 - k names the opposite end.
KtNat32 touched_bit(int k) { return k ? kVecTouched1 : kVecTouched0; }
KtNat32 fork_bit(int k) { return k ? kVecFork1 : kVecFork0; }

// The sum of the two end depths, not their mean: ends at 0.25 and 0.5 give 0.75. A tolerance set
// against it therefore covers both ends together.
double depth(const KtHlVector *v) {
  const int i = ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT) ? 3 : 2;
  return double(KtFloat(v->start[i] + v->end[i]));
}

// Takes over the visibility and silhouette of a vector found to be the same edge.
void absorb(KtHlVector *into, const KtHlVector *from) {
  // Visible wins: a hidden vector becomes visible if its duplicate is, but a hidden duplicate does
  // not hide a visible one.
  if (from->flags & kVecVisible) into->flags = (into->flags & ~kVecHidden) | kVecVisible;
  into->flags |= from->flags & kVecSilhouette;
}

// Unlinks the alternative that follows prev (or the head's first) and destroys it.
void drop_alternative(KtHlVector *prev) {
  // prev must have an alternative. The rest of the list is joined to prev before the link of the
  // dropped vector is cleared, so that vector reaches the dealloc call with no hold on vectors
  // still in use.
  KtHlVector *gone = prev->alternative;
  prev->alternative = gone->alternative;
  gone->alternative = nullptr;
  hl_dealloc_vect(gone);
}

// Looks at the vector and its first alternative only; deeper alternatives do not count.
bool on_primitive(const KtHlVector *v, const KtPrim *p) {
  return v->primitive == p || (v->alternative && v->alternative->primitive == p);
}

// A side counts as hidden when its first member is and its second is missing or
// hidden too.
bool side_hidden(KtNat32 first, const KtNat32 *second) {
  return (first & kVecHidden) && (!second || (*second & kVecHidden));
}

// One common bit out of the mask is enough, and bits outside it are ignored: 0x1 and 0x3 agree
// through 0x1, while 0x1 and 0x2 do not.
bool shares_kind(KtNat32 f, KtNat32 g) { return (f & g & (0x1 | 0x2 | 0x4 | 0x10 | 0x200 | 0x1000)) != 0; }

// A driver edge of C with orientation e, followed by one of its first alternative.
KtHlDrvEdge *candidate_pair(KtHlVector *c, int e) {
  // The caller owns the result and gives it back with hl_destroy_edge_stack. If the second
  // allocation fails, the pair goes out with its first edge alone.
  KtHlDrvEdge *l = hl_alloc_drvedge();
  if (!l) return nullptr;
  hl_fill_drvedge(l, c, e);
  if (c->alternative)
    if (KtHlDrvEdge *l2 = hl_alloc_drvedge()) {
      hl_fill_drvedge(l2, c->alternative, e);
      // Linked only after the fills, because filling an edge clears its next.
      l->next = l2;
    }
  return l;
}

void bucket_of(const KtFloat *p, KtInt32 *c, KtInt32 *r) { ks_hl_bucket_coord_from_screen(p, c, r); }

// Visits the filled cells that lie exactly ring cells away; ring 1 is the 8 neighbours. The four
// loops share out the corners so that no cell comes twice: for ring 1 they cover 3, 2, 2 and 1
// cells. Empty cells and cells outside the grid are passed over.
template <class Visit>
void visit_ring(KtInt32 c0, KtInt32 r0, KtInt32 ring, Visit visit) {
  const HlGrid &g = store().grid;
  auto cell = [&](KtInt32 c, KtInt32 r) {
    // C and R are the highest valid indices, not counts, hence the test with > rather than >=.
    if (c < 0 || r < 0 || c > g.C || r > g.R) return;
    KtHlBucket **slot = ks_hl_bucket_from_coord(c, r);
    if (slot && *slot) visit(*slot);
  };
  if (ring == 0) return cell(c0, r0);
  for (KtInt32 r = ring; r >= -ring; --r) cell(c0 + ring, r0 + r);
  for (KtInt32 c = ring - 1; c >= -ring; --c) cell(c0 + c, r0 - ring);
  for (KtInt32 r = -ring + 1; r <= ring; ++r) cell(c0 - ring, r0 + r);
  for (KtInt32 c = -ring + 1; c <= ring - 1; ++c) cell(c0 + c, r0 + ring);
}

// Contact kind of candidate C at the chain's end point P of V.
KtInt32 contact_kind(const KtHlVector *v, int f, const KtHlVector *c) {
  // The tests run in order of precedence: 4 for a shared end, 3 for P on C, 1 or 2 for C's start
  // or end on V, and 0 for a gap. The shared end has to come first, since such a point also lies
  // on the edge. Only kinds 1 to 3 make a candidate eligible for removal as a spur.
  const KtFloat *p = end_of(v, f);
  // All three coordinates must agree here, so ends that merely meet on screen at different depths
  // are not a shared end.
  auto same = [](const KtFloat *a, const KtFloat *b) {
    return std::fabs(double(a[0] - b[0])) < 1e-6 && std::fabs(double(a[1] - b[1])) < 1e-6 &&
           std::fabs(double(a[2] - b[2])) < 1e-6;
  };
  if (same(p, c->start) || same(p, c->end)) return 4;
  if (hl_point_on_edge(p, c->start, c->end, 1e-6f)) return 3;
  if (hl_point_on_edge(c->start, v->start, v->end, 1e-6f)) return 1;
  if (hl_point_on_edge(c->end, v->start, v->end, 1e-6f)) return 2;
  return 0;
}

}  // namespace

/* ---- geometric predicates ------------------------------------------------------------------------- */

KtFloat hl_chain_tolerance() { return 0.1f * hl_tolerance(); }

// Each axis is compared on its own, so the area is a square: with t 0.1 an offset of (0.09, 0.09)
// passes although its length is about 0.127. The bound is strict, so t 0 matches nothing.
int hl_screen_coincident(const KtFloat *a, const KtFloat *b, double t) {
  return std::fabs(double(b[0] - a[0])) < t && std::fabs(double(b[1] - a[1])) < t ? 1 : 0;
}

// The same t serves for the third coordinate as for the screen position.
int hl_screen_equal(const KtFloat *a, const KtFloat *b, double t) {
  return hl_screen_coincident(a, b, t) && std::fabs(double(b[2] - a[2])) < t ? 1 : 0;
}

double hl_length_2d(const KtFloat *a, const KtFloat *b) {
  const double dx = double(b[0] - a[0]), dy = double(b[1] - a[1]);
  return std::sqrt(dx * dx + dy * dy);
}

// Gives the touched end, 0 or 1, or -1 for neither. Only the nearer end can answer, and a tie goes
// to end 1: distances 0.02 and 0.03 with t 0.1 give 0, although both are within reach.
int hl_point_on_end(const KtFloat *p, const KtFloat *a, const KtFloat *b, double t) {
  const double da = hl_length_2d(p, a), db = hl_length_2d(p, b);
  if (db * db > da * da) return da < t ? 0 : -1;
  return db < t ? 1 : -1;
}

// Whether C, joined by its end e to V's end f, goes on the way V was heading, judged only along
// the screen axis on which V is longer. With V running from 0 to 10 and C from 10 to 15 the answer
// is 1; with C running from 10 back to 5 it is 0.
int hl_check_chain_direction(const KtHlVector *v, int f, const KtHlVector *c, double t, int e) {
  const int axis = std::fabs(v->end[1] - v->start[1]) > std::fabs(v->end[0] - v->start[0]) ? 1 : 0;
  const KtFloat J = end_of(v, f)[axis], O = end_of(v, 1 - f)[axis];
  const KtFloat N = end_of(c, e)[axis], M = end_of(c, 1 - e)[axis];
  const KtFloat tf = KtFloat(t);
  // The three conditions reject a C that runs backwards, one that gets no farther than V's joint,
  // and one that joins at or behind V's other end. A V with no extent on the axis falls to the
  // second return and is treated as descending.
  if (J > O) return M > N && M > J + tf && N > O + tf ? 1 : 0;
  return N > M && M < J - tf && N < O - tf ? 1 : 0;
}

/* ---- identity of edges ---------------------------------------------------------------------------- */

int hl_edge_common_chain(KtHlVector *a, KtHlVector *b) {
  // A shared primitive with the same nonzero id settles it without the client. Ids of 0 prove
  // nothing, so such vectors go to the hook, and without a hook they count as different edges.
  if (a->primitive == b->primitive && a->id != 0 && a->id == b->id) return 1;
  auto hook = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_COMMON);
  if (!hook) return 0;
  // Temporary copies, each with a null next, so the hook is shown two single edges and not their
  // stacks.
  KtHlDrvEdge da{}, db{};
  hl_fill_drvedge(&da, a, 0);
  hl_fill_drvedge(&db, b, 0);
  return hook(&da, &db);
}

// Reduces the alternatives of A to distinct edges and sets their visibility against A. The work is
// done once per vector: kVecMerged makes later calls return at once, so stacks can be built for
// the same candidate again and again.
void hl_merge_common_edges(KtHlVector *a, double t) {
  if (!a || (a->flags & kVecMerged)) return;
  // Either answer names S and A one edge; a client's other answers leave both alone.
  for (KtHlVector *prev = a; prev->alternative;) {
    KtHlVector *s = prev->alternative;
    const int c = hl_edge_common_chain(a, s);
    if (c == 1 || c == 2) {
      absorb(a, s);
      // prev stays where it is, because its alternative is now the one after the dropped vector.
      drop_alternative(prev);
    } else {
      prev = s;
    }
  }
  // Read only after the first pass, which can have turned A visible by absorbing a visible
  // duplicate.
  const bool a_hidden = a->flags & kVecHidden;
  for (KtHlVector *before = a; before->alternative;) {
    KtHlVector *e = before->alternative;
    // An alternative is hidden if A is, or if its summed depth exceeds A's by more than t. With A
    // at 1.0 and t 0.01, a sum of 1.02 becomes hidden and 1.005 visible, whatever the vector's
    // flags said before.
    if (KtFloat(depth(e) - t) > depth(a) || a_hidden) e->flags = (e->flags & ~kVecVisible) | kVecHidden;
    else e->flags = (e->flags & ~kVecHidden) | kVecVisible;
    bool e_gone = false;
    for (KtHlVector *gp = e; gp->alternative;) {
      KtHlVector *g = gp->alternative;
      const int c = hl_edge_common_chain(e, g);
      // Among alternatives the two answers differ: 1 keeps E and drops G, 2 keeps G and drops E.
      if (c == 1) {
        absorb(e, g);
        drop_alternative(gp);
      } else if (c == 2) {
        absorb(g, e);
        drop_alternative(before);
        e_gone = true;
        // E has just been destroyed, so the inner scan must end without touching it again.
        break;
      } else {
        gp = g;
      }
    }
    // After a drop, before already leads to the next alternative; stepping on here would use the
    // destroyed E.
    if (!e_gone) before = e;
  }
  // One silhouette member makes the whole stack silhouette, so a test of that bit gets the same
  // answer from each member.
  bool silhouette = false;
  for (KtHlVector *m = a; m; m = m->alternative) silhouette |= (m->flags & kVecSilhouette) != 0;
  if (silhouette)
    for (KtHlVector *m = a; m; m = m->alternative) m->flags |= kVecSilhouette;
  a->flags |= kVecMerged;
}

/* ---- client edges --------------------------------------------------------------------------------- */

void hl_fill_drvedge(KtHlDrvEdge *e, const KtHlVector *v, int o) {
  // With o 1 the copy is turned round: start and end change places, and the parameter pairs with
  // them, so (0.1, 0.2, 0.8, 0.9) becomes (0.8, 0.9, 0.1, 0.2).
  e->primitive = v->primitive;
  e->edge = v->edge;
  e->id = static_cast<KtNat32>(v->id);
  // Flags are copied through a mask and do not follow the vector afterwards; whoever changes a
  // vector's flags has to change its driver edge as well.
  e->flags = v->flags & kVecWorkingMask;
  std::memcpy(e->start, end_of(v, o), sizeof e->start);
  std::memcpy(e->end, end_of(v, 1 - o), sizeof e->end);
  if (ctl_bool(KI_CTL_HL_PARAMETRIC)) {
    const KtFloat *p = v->parameters;
    e->parameters[0] = p[o ? 2 : 0], e->parameters[1] = p[o ? 3 : 1];
    e->parameters[2] = p[o ? 0 : 2], e->parameters[3] = p[o ? 1 : 3];
  } else {
    // Without parametric output the values are set to -1 rather than copied from the vector.
    for (KtFloat &q : e->parameters) q = -1.0f;
  }
  // Cleared on each fill, so edges are linked after filling, and a caller refilling a linked edge
  // has to save its next first.
  e->next = nullptr;
}

// Null if the free list does not exist or has nothing to give. The memory is zeroed, so next is
// null from the start.
KtHlDrvEdge *hl_alloc_drvedge() {
  HlStore &s = store();
  if (!s.edges) return nullptr;
  auto *e = static_cast<KtHlDrvEdge *>(KiFreeListAllocate(s.edges));
  if (e) std::memset(e, 0, sizeof *e);
  return e;
}

// Merging first means the stack holds one edge per distinct edge. The caller owns the stack and
// returns it with hl_destroy_edge_stack; null means that V was null or not even the first edge
// could be allocated.
KtHlDrvEdge *hl_create_edge_stack(KtHlVector *v, int orientation, double t) {
  if (!v) return nullptr;
  hl_merge_common_edges(v, t);
  KtHlDrvEdge *head = hl_alloc_drvedge();
  if (!head) return nullptr;
  hl_fill_drvedge(head, v, orientation);
  KtHlDrvEdge *last = head;
  for (const KtHlVector *a = v->alternative; a; a = a->alternative) {
    KtHlDrvEdge *e = hl_alloc_drvedge();
    // A failed allocation leaves out this one alternative and the stack goes on with the next.
    if (!e) continue;
    hl_fill_drvedge(e, a, orientation);
    last->next = e;
    last = e;
  }
  return head;
}

void hl_destroy_edge_stack(KtHlDrvEdge *stack) {
  HlStore &s = store();
  while (stack) {
    // Read before the node goes back to the free list, after which its contents can no longer be
    // relied on.
    KtHlDrvEdge *next = stack->next;
    KiFreeListDeallocate(s.edges, stack);
    stack = next;
  }
}

// Fills two edges that the caller owns, so they must not be passed to hl_destroy_edge_stack. The
// pair has two members even if the seed has no alternative: the secondary then carries the seed's
// points but a null primitive, which marks the place as open.
void hl_set_drv_edge(KtHlVector *seed, KtHlDrvEdge *primary, KtHlDrvEdge *secondary) {
  hl_fill_drvedge(primary, seed, 0);
  if (seed->alternative) {
    hl_fill_drvedge(secondary, seed->alternative, 0);
  } else {
    hl_fill_drvedge(secondary, seed, 0);
    secondary->primitive = nullptr, secondary->edge = nullptr, secondary->flags = 0, secondary->id = 0;
    for (KtFloat &q : secondary->parameters) q = -1.0f;
  }
  primary->next = secondary;
  secondary->next = nullptr;
}

// Fills an open secondary once, with the first primitive a chain vector brings in besides the
// primary's; after that the call returns at once. With a primary on A, a vector on A whose
// alternative is on B supplies B.
void hl_update_chain_drv_edge(KtHlDrvEdge *pair, const KtHlVector *v) {
  KtHlDrvEdge *sec = pair->next;
  if (!sec || sec->primitive) return;
  const KtHlVector *from = v->primitive != pair->primitive ? v : v->alternative;
  if (!from) return;
  sec->primitive = from->primitive;
  sec->edge = from->edge;
  sec->flags = from->flags & kVecWorkingMask;
}

// A vector on the driver's first primitive passes. Otherwise a driver with a second primitive
// wants C or its first alternative on that one, while a driver without it accepts an alternative
// on the first. So C on X with an alternative on A passes a driver of A alone, but not one of A
// and B.
int hl_check_chain_prim(const KtHlDrvEdge *drv, const KtHlVector *c) {
  if (c->primitive == drv->primitive) return 1;
  const KtPrim *b = drv->next ? drv->next->primitive : nullptr;
  if (b) return on_primitive(c, b) ? 1 : 0;
  return c->alternative && c->alternative->primitive == drv->primitive ? 1 : 0;
}

int hl_check_chain_edge(const KtHlVector *v, int f, const KtHlVector *c, double t, int e) {
  auto same = [](const KtHlVector *a, const KtHlVector *b) { return a->primitive == b->primitive && a->edge == b->edge; };
  const KtHlVector *va = v->alternative, *ca = c->alternative;
  bool same_edge = same(c, v);
  if (va) same_edge = same_edge || same(c, va) || (ca && same(ca, va));
  else same_edge = same_edge || (ca && same(ca, v));
  if (!same_edge) return 1;
  // A vector of another edge has passed already, whatever the gap. Pieces of the same edge must
  // meet within t in depth as well as on screen, so two stretches of one edge are not joined
  // across a gap.
  return hl_screen_equal(end_of(v, f), end_of(c, e), t);
}

// The answer tells which members agree: 1 first with first, 3 second with second, 2 the chain's
// second with the candidate's first, 4 the reverse, 0 none. The order decides when several agree.
// This rule does not answer 5; a fork answer can come only from the client's hook.
KtInt32 ks_hl_edge_connect(const KtHlDrvEdge *x, const KtHlDrvEdge *l) {
  const KtHlDrvEdge *x2 = x->next, *l2 = l->next;
  if (x->primitive == l->primitive && shares_kind(x->flags, l->flags)) return 1;
  // An open secondary filled by hl_set_drv_edge has flags 0, so it matches nothing here, not even
  // another null primitive.
  if (x2 && l2 && x2->primitive == l2->primitive && shares_kind(x2->flags, l2->flags)) return 3;
  if (x2 && l->primitive == x2->primitive && shares_kind(l->flags, x2->flags)) return 2;
  if (l2 && l2->primitive == x->primitive && shares_kind(l2->flags, x->flags)) return 4;
  return 0;
}

KtInt32 hl_check_connect(KtHlDrvEdge *x, KtHlDrvEdge *l) {
  // A hook replaces the built-in rule entirely. Callers take 1 to 4 as a connection and 5 as a
  // fork.
  if (auto hook = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_CONNECT)) return hook(x, l);
  return ks_hl_edge_connect(x, l);
}

/* ---- candidate lists ------------------------------------------------------------------------------ */

int hl_add_chain_vector_to_list(HlCandidates &list, KtHlVector *v, KtInt32 end, KtInt32 contact, double distance) {
  for (KtHlChainCandidate *c = list.first; c; c = c->next) {
    if (c->vector != v) continue;
    // A vector is listed at most once, under its nearer end. If end 0 is listed at 0.5, end 1
    // offered at 0.3 replaces it, while end 1 at 0.5 is refused.
    if (c->end == end || c->distance <= distance) return 0;
    hl_del_chain_vector_from_list(list, v);
    break;
  }
  HlChainUnit &u = chains();
  auto *n = u.candidates ? static_cast<KtHlChainCandidate *>(KiFreeListAllocate(u.candidates)) : nullptr;
  if (!n) return 0;
  *n = KtHlChainCandidate{nullptr, v, distance, end, contact};
  KtHlChainCandidate **at = &list.first;
  while (*at && (*at)->distance <= distance) at = &(*at)->next;
  // Goes in behind entries of equal distance, so the list stays sorted and ties keep the order in
  // which they were found.
  n->next = *at;
  *at = n;
  ++list.count;
  return 1;
}

// V is only compared, not read, so null or a vector that is not listed does no harm. The first
// match is enough, since a vector is listed only once.
void hl_del_chain_vector_from_list(HlCandidates &list, const KtHlVector *v) {
  for (KtHlChainCandidate **at = &list.first; *at; at = &(*at)->next)
    if ((*at)->vector == v) {
      KtHlChainCandidate *gone = *at;
      *at = gone->next;
      KiFreeListDeallocate(chains().candidates, gone);
      --list.count;
      return;
    }
}

// Gives back the nodes, not the vectors. The count returns to 0, so the list can be filled again.
void hl_destroy_chain_list(HlCandidates &list) {
  while (list.first) {
    KtHlChainCandidate *next = list.first->next;
    KiFreeListDeallocate(chains().candidates, list.first);
    list.first = next;
  }
  list.count = 0;
}

/* ---- fork test ------------------------------------------------------------------------------------ */

int hl_check_fork(KtHlVector *v, int f, KtHlDrvEdge *drv, double t, KtHlDrvEdge *stack, KtInt32 column,
                  KtInt32 row, HlCandidates &list, bool inner) {
  // Counts the distinct vectors that touch V's end within its own cell and returns that number.
  // None leaves the end free, two or more make a fork, and exactly one is tested as the
  // continuation. An answer of 1 with an empty list therefore means that something touches but
  // does not go on.
  KtHlBucket **slot = ks_hl_bucket_from_coord(column, row);
  if (!slot || !*slot) return 0;
  const KtFloat *P = end_of(v, f);
  struct Touch {
    KtHlVector *vector;
    int end;
  };
  // A cell holds few ends; more than a handful touching one point is a fork anyway.
  constexpr int kMaxTouch = 64;
  Touch touch[kMaxTouch];
  int n = 0;
  // head[0] lists vectors by their start and head[1] by their end, so one with both ends in this
  // cell comes up twice.
  for (int list_end = 0; list_end < 2; ++list_end)
    for (KtHlVector *c = (*slot)->head[list_end]; c; c = c->line->next[list_end]) {
      if (c == v) continue;
      const int k = hl_point_on_end(P, c->start, c->end, t);
      if (k < 0) continue;
      // Set before the test for repeats, so a piece lying over one already found is marked as
      // touched too.
      c->flags |= touched_bit(k);
      bool repeat = false;
      for (int i = 0; i < n && !repeat; ++i) {
        // C is no new branch if it is already recorded, or if a recorded vector's far end lies on
        // either end of C: the two then cover the same stretch, or the recorded one is so short
        // that both its ends lie at the joint.
        const KtFloat *far = end_of(touch[i].vector, 1 - touch[i].end);
        repeat = touch[i].vector == c || hl_screen_coincident(far, end_of(c, 1 - k), t) ||
                 hl_screen_coincident(far, end_of(c, k), t);
      }
      if (repeat) continue;
      // Past the array's end vectors are still counted but not stored, which is why the loop
      // marking forks is bounded by both n and kMaxTouch.
      if (n < kMaxTouch) touch[n++] = Touch{c, k};
      else ++n;
    }
  if (n > 0) v->flags |= touched_bit(f);
  if (n != 1) {
    if (n >= 2) {
      v->flags |= fork_bit(f);
      // The branches are marked as well as V, so hl_chain_list_search, coming from elsewhere,
      // skips these ends too unless area mode is on.
      for (int i = 0; i < n && i < kMaxTouch; ++i) touch[i].vector->flags |= fork_bit(touch[i].end);
    }
    return n;
  }
  KtHlVector *c = touch[0].vector;
  const int k = touch[0].end;
  // In all-edges mode the whole stacks of edges drawn at the place must agree.
  const bool all_edges = ctl_bool(KI_CTL_HL_ALL_EDGES);
  const bool fits = all_edges ? hl_check_list_visprim(stack, c, t) != 0 : hl_check_chain_prim(drv, c) != 0;
  // Still 1 and not 0: the end is touched, and the caller must not look past the touching vector
  // for a farther one.
  if (!fits || !hl_check_chain_direction(v, f, c, t, k)) return 1;
  KtHlDrvEdge *l = all_edges ? hl_create_edge_stack(c, k, t) : candidate_pair(c, k);
  if (!l) return 1;
  KtHlDrvEdge *x = all_edges ? stack : drv;
  auto mark_forks = [&] {
    v->flags |= fork_bit(f);
    c->flags |= fork_bit(k);
  };
  auto take = [&] { hl_add_chain_vector_to_list(list, c, k, 4, hl_length_2d(P, end_of(c, k))); };
  const KtInt32 answer = hl_check_connect(x, l);
  if (answer == 5) {
    mark_forks();
  } else if (answer >= 1 && answer <= 4) {
    take();
  } else if (answer == 0 && !inner) {
    // The touching vector may be classed the other way: try it with its silhouette
    // bit flipped, and keep the flip only when the chain goes on beyond it.
    c->flags ^= kVecSilhouette;
    // L holds a copy of C's flags, so the bit has to be flipped in both for the test to see the
    // change.
    l->flags ^= kVecSilhouette;
    const KtInt32 again = hl_check_connect(x, l);
    if (again == 0 || again == 5) {
      c->flags ^= kVecSilhouette;
      if (again == 5) mark_forks();
    } else {
      KtInt32 fc, fr;
      bucket_of(end_of(c, 1 - k), &fc, &fr);
      HlCandidates scratch;
      // With inner set the nested call does no flipping of its own, so the look-ahead stops after
      // one vector. Its finding goes into a scratch list, but the touched and fork bits it sets on
      // vectors remain.
      const int beyond = hl_check_fork(c, 1 - k, drv, t, stack, fc, fr, scratch, true);
      if (scratch.count > 0) {
        take();
      } else {
        c->flags ^= kVecSilhouette;
        // Something touches C's far end without continuing the chain, so the joint is marked as a
        // fork. If C's far end is free, only the flip is undone.
        if (beyond != 0) mark_forks();
      }
      hl_destroy_chain_list(scratch);
    }
  }
  hl_destroy_edge_stack(l);
  return 1;
}

/* ---- all-edges agreement ------------------------------------------------------------------------- */

int hl_check_list_visprim(const KtHlDrvEdge *stack, KtHlVector *c, double t) {
  if (!stack) return 0;
  // The stack was merged when it was built, so C has to be merged too before the two counts can be
  // compared.
  hl_merge_common_edges(c, t);
  int n_stack = 0, n_c = 0;
  bool seen_stack = false, seen_c = false;
  for (const KtHlDrvEdge *e = stack; e; e = e->next) ++n_stack, seen_stack |= (e->flags & kVecVisible) != 0;
  for (const KtHlVector *w = c; w; w = w->alternative) ++n_c, seen_c |= (w->flags & kVecVisible) != 0;
  // Both sides need the same number of edges and must agree on whether any of them is visible. A
  // stack on A and B thus refuses a C on A alone before primitives are compared.
  if (seen_stack != seen_c || n_stack != n_c) return 0;
  for (const KtHlVector *w = c; w; w = w->alternative) {
    bool match = false;
    for (const KtHlDrvEdge *e = stack; e && !match; e = e->next)
      match = e->primitive == w->primitive && (e->flags & kVecHidden) == (w->flags & kVecHidden);
    if (!match) return 0;
  }
  return 1;
}

/* ---- ring search ---------------------------------------------------------------------------------- */

int hl_chain_list_search(KtHlVector *v, KtHlDrvEdge *drv, KtHlDrvEdge *stack, double t, KtInt32 column, KtInt32 row,
                         KtInt32 ring, int near_end, int far_end, KtInt32 pixel_tolerance, HlCandidates &list) {
  // Searches one ring and returns 1 if it added anything. In area mode the test for junctions is
  // left out, so ends that touch other vectors can be taken as well.
  const bool any_end = ctl_bool(KI_CTL_HL_AREA), all_edges = ctl_bool(KI_CTL_HL_ALL_EDGES);
  const KtFloat *P = end_of(v, far_end);
  KtInt32 pc, pr;
  bucket_of(P, &pc, &pr);
  // An open secondary has a null primitive and is passed as missing; otherwise its zero flags
  // would make a hidden chain count as not hidden.
  const bool v_hidden = side_hidden(drv->flags, drv->next && drv->next->primitive ? &drv->next->flags : nullptr);
  int added = 0;
  visit_ring(column, row, ring, [&](KtHlBucket *cell) {
    for (int j : {near_end, far_end})
      for (KtHlVector *c = cell->head[j]; c; c = c->line->next[j]) {
        if (c == v) continue;
        const KtFloat *Q = end_of(c, j);
        KtInt32 qc, qr;
        bucket_of(Q, &qc, &qr);
        // The distance is counted in grid cells, from the cell of one point to that of the other:
        // with a tolerance of 1, columns 10 and 11 are near enough, 10 and 12 are not.
        if (std::abs(qc - pc) > pixel_tolerance || std::abs(qr - pr) > pixel_tolerance) continue;
        if (!any_end) {
          if (c->flags & (touched_bit(j) | fork_bit(j))) continue;
          bool junction = false;
          for (int i = 0; i < 2 && !junction; ++i)
            for (KtHlVector *o = cell->head[i]; o; o = o->line->next[i]) {
              // V itself is no junction: in a look-ahead it is still filed.
              if (o == c || o == v) continue;
              const int k = hl_point_on_end(Q, o->start, o->end, t);
              if (k < 0) continue;
              // Both vectors keep the mark, so a later search drops this end by its flags without
              // going through the cell again.
              o->flags |= touched_bit(k);
              c->flags |= touched_bit(j);
              junction = true;
              break;
            }
          if (junction) continue;
        }
        if (all_edges) {
          if (!hl_check_list_visprim(stack, c, t) || !hl_check_chain_edge(v, far_end, c, t, j)) continue;
        } else {
          if (!hl_check_chain_prim(drv, c) || !hl_check_chain_edge(v, far_end, c, t, j)) continue;
          const KtNat32 *c2 = c->alternative ? &c->alternative->flags : nullptr;
          // A chain does not pass from hidden to visible or back. In all-edges mode
          // hl_check_list_visprim has compared visibility already.
          if (side_hidden(c->flags, c2) != v_hidden) continue;
        }
        if (!hl_check_chain_direction(v, far_end, c, t, j)) continue;
        added |= hl_add_chain_vector_to_list(list, c, j, contact_kind(v, far_end, c), hl_length_2d(P, Q));
      }
  });
  return added ? 1 : 0;
}

/* ---- choice among candidates ---------------------------------------------------------------------- */

namespace {

// The pair that stands for V in the connection tests.
KtHlDrvEdge *test_pair(KtHlVector *v, const KtHlDrvEdge *drv) {
  // Builds a pair with V's points that stands on the driver's primitives. A member borrowed from
  // the driver gets parameters of -1, since the driver's values do not belong to V's points. The
  // caller owns the pair.
  const KtHlDrvEdge *sec = drv->next;
  const KtPrim *d1 = drv->primitive, *d2 = sec ? sec->primitive : nullptr;
  const KtHlVector *a = v->alternative;
  KtHlDrvEdge *k = hl_alloc_drvedge();
  if (!k) return nullptr;
  hl_fill_drvedge(k, v, 0);
  auto from_driver = [&](const KtHlDrvEdge *src) {
    KtHlDrvEdge *e = hl_alloc_drvedge();
    if (!e) return static_cast<KtHlDrvEdge *>(nullptr);
    hl_fill_drvedge(e, v, 0);
    e->primitive = src->primitive, e->edge = src->edge, e->flags = src->flags, e->id = drv->id;
    for (KtFloat &q : e->parameters) q = -1.0f;
    return e;
  };
  auto of_alt = [&] {
    KtHlDrvEdge *e = hl_alloc_drvedge();
    if (e) hl_fill_drvedge(e, a, 0);
    return e;
  };
  if (v->primitive == d1) {
    // V's own alternative is used if it fits the driver's second primitive or the driver has none.
    // With a driver on A and B, V on A with an alternative on C gives the pair A, B, the second
    // taken from the driver.
    if (a && (!d2 || a->primitive == d2)) k->next = of_alt();
    if (!k->next && d2) k->next = from_driver(sec);
  } else if (d2 && v->primitive == d2) {
    k->next = a && a->primitive == d1 ? of_alt() : from_driver(sec);
  } else if (a) {
    // V itself is on neither driver primitive. Its alternative becomes the second member, and the
    // first takes the primitive the alternative does not cover: with a driver on A and B and an
    // alternative on A, the pair is B, A.
    k->next = of_alt();
    const KtHlDrvEdge *src = a->primitive == d1 ? (d2 ? sec : nullptr) : drv;
    if (src) {
      k->primitive = src->primitive, k->edge = src->edge, k->flags = src->flags, k->id = drv->id;
      for (KtFloat &q : k->parameters) q = -1.0f;
    }
  }
  return k;
}

// Whether W goes on from its end f (rings around it, the chosen vector left out).
bool continues(KtHlVector *w, int f, KtHlDrvEdge *drv, KtHlDrvEdge *stack, double t, KtInt32 limit,
               const KtHlVector *chosen) {
  KtInt32 col, row;
  bucket_of(end_of(w, f), &col, &row);
  HlCandidates found;
  for (KtInt32 ring = 0; ring <= chains().radius; ++ring) {
    hl_chain_list_search(w, drv, stack, t, col, row, ring, 1 - f, f, limit, found);
    // Struck out after each ring, so a way back into the chosen vector does not count as going on.
    hl_del_chain_vector_from_list(found, chosen);
  }
  KtInt32 connection = 1;
  int ne = 1 - f, fe = f;
  KtHlVector *next =
      found.first ? hl_process_chain_list(w, drv, stack, t, &connection, &ne, &fe, found, limit, false) : nullptr;
  hl_destroy_chain_list(found);
  return next != nullptr;
}

// Tiny pieces along the joint that lead nowhere are deleted once the chain has
// chosen its way past them.
void remove_spurs(HlCandidates &list, KtHlVector *chosen, KtHlVector *ahead, int far_end, double t,
                  KtInt32 pixel_tolerance) {
  // The chosen vector and the one ahead of it are wanted for the chain, so they leave the list
  // before anything on it can be destroyed.
  hl_del_chain_vector_from_list(list, chosen);
  hl_del_chain_vector_from_list(list, ahead);
  for (KtHlChainCandidate *rec = list.first; rec; rec = rec->next) {
    KtHlVector *w = rec->vector;
    // Boundary vectors stay, and so do candidates that share an end with the chain or lie apart
    // from it.
    if (!w || (w->flags & kVecBoundary) || rec->contact < 1 || rec->contact > 3) continue;
    KtHlDrvEdge primary{}, secondary{};
    hl_set_drv_edge(w, &primary, &secondary);
    KtHlDrvEdge *stack = hl_create_edge_stack(w, 0, t);
    const bool on = continues(w, far_end, &primary, stack, t, pixel_tolerance - 1, chosen) ||
                    continues(w, 1 - far_end, &primary, stack, t, pixel_tolerance - 1, chosen);
    hl_destroy_edge_stack(stack);
    if (on || !ks_hl_pixel_coincident(w->start, w->end, 2 * pixel_tolerance)) continue;
    // Out of the buckets first, or they would keep a pointer to a destroyed vector. The record
    // stays listed with a null vector, which is why loops over a list test for null.
    hl_remove_vector_from_buckets(w);
    rec->vector = nullptr;
    hl_dealloc_vect(w);
  }
}

}  // namespace

KtHlVector *hl_process_chain_list(KtHlVector *v, KtHlDrvEdge *drv, KtHlDrvEdge *stack, double t, KtInt32 *connection,
                                  int *near_end, int *far_end, HlCandidates &list, KtInt32 pixel_tolerance, bool top) {
  // Walks the candidates nearest first. On success connection holds the test's answer and the two
  // ends are those of the chosen vector. With top set and several candidates, one that leads on is
  // preferred; otherwise the first that connects is taken.
  if (!v || !list.first) return nullptr;
  KtHlDrvEdge *k = test_pair(v, drv);
  if (!k) return nullptr;
  KtHlVector *chosen = nullptr, *remembered = nullptr, *found_ahead = nullptr;
  int chosen_end = 0, remembered_end = 0;
  KtInt32 chosen_c = 0, remembered_c = 0;
  const KtInt32 radius = chains().radius;
  const bool all_edges = ctl_bool(KI_CTL_HL_ALL_EDGES) && stack;
  for (KtHlChainCandidate *rec = list.first; rec && !chosen; rec = rec->next) {
    KtHlVector *c = rec->vector;
    if (!c) continue;
    const int e = rec->end;
    KtHlDrvEdge *l = all_edges ? hl_create_edge_stack(c, e, t) : candidate_pair(c, e);
    if (!l) continue;
    const KtInt32 answer = hl_check_connect(all_edges ? stack : k, l);
    hl_destroy_edge_stack(l);
    if (answer == 5) {
      *connection = 5;
      // A fork ends the walk, but a nearer candidate remembered before it can still be chosen
      // below.
      break;
    }
    if (answer < 1 || answer > 4) continue;
    if (!top || list.count < 2) {
      chosen = c, chosen_end = e, chosen_c = answer;
      break;
    }
    // The nearest candidate that connects, kept as a fallback if none of them leads on.
    if (!remembered) remembered = c, remembered_end = e, remembered_c = answer;
    // Look one vector ahead: a candidate that leads on beats a nearer dead end.
    KtHlDrvEdge k2{}, k2b{};
    // The look-ahead works on copies, so a primitive learnt from C does not get into the pair used
    // for the next candidate. The copied next still points into the original pair and has to be
    // set to the copy below.
    k2 = *k;
    if (k->next) k2b = *k->next;
    else hl_fill_drvedge(&k2b, v, 0), k2b.primitive = nullptr;
    k2.next = &k2b;
    k2b.next = nullptr;
    hl_update_chain_drv_edge(&k2, c);
    KtInt32 fc, fr;
    bucket_of(end_of(c, 1 - e), &fc, &fr);
    HlCandidates ahead;
    for (KtInt32 ring = 0; ring <= radius; ++ring)
      hl_chain_list_search(c, &k2, stack, t, fc, fr, ring, e, 1 - e, pixel_tolerance, ahead);
    KtInt32 inner_c = 1;
    int ne = e, fe = 1 - e;
    KtHlVector *next = ahead.first ? hl_process_chain_list(c, &k2, stack, t, &inner_c, &ne, &fe, ahead,
                                                           pixel_tolerance, false)
                                   : nullptr;
    hl_destroy_chain_list(ahead);
    if (next) chosen = c, chosen_end = e, chosen_c = answer, found_ahead = next;
  }
  hl_destroy_edge_stack(k);
  if (!chosen && top && remembered) chosen = remembered, chosen_end = remembered_end, chosen_c = remembered_c;
  if (chosen) {
    // The chain enters the chosen vector by its near end. With ends 0 and 1, a vector reached by
    // its end 1 turns them into 1 and 0.
    if (*near_end != chosen_end) std::swap(*near_end, *far_end);
    *connection = chosen_c;
  }
  // A spur's continuation is sought first from its end of the index the chosen
  // vector goes on from.
  if (top && found_ahead && list.count > 1) remove_spurs(list, chosen, found_ahead, *far_end, t, pixel_tolerance);
  return chosen;
}

/* ---- snapping of line ends onto nearby vector ends ------------------------------------------------ */

void hl_vect_list_search(const KtHlVector *v, int end, KtInt32 column, KtInt32 row, KtInt32 ring,
                         KtInt32 pixel_tolerance, HlCandidates &list) {
  // Sorts by distance from V's line, not from its end, and tests neither primitive nor direction.
  // For V from (0, 0) to (10, 0), a point at (11, 0.2) gets 0.2 and comes before one at (10.1,
  // 0.5). A V of almost no length gives 0 throughout, leaving the order found.
  const KtFloat *P = end_of(v, end);
  KtInt32 pc, pr;
  bucket_of(P, &pc, &pr);
  const double lx = double(v->end[0] - v->start[0]), ly = double(v->end[1] - v->start[1]);
  const double len2 = lx * lx + ly * ly;
  visit_ring(column, row, ring, [&](KtHlBucket *cell) {
    for (int j = 0; j < 2; ++j)
      for (KtHlVector *c = cell->head[j]; c; c = c->line->next[j]) {
        if (c == v) continue;
        const KtFloat *Q = end_of(c, j);
        KtInt32 qc, qr;
        bucket_of(Q, &qc, &qr);
        if (std::abs(qc - pc) > pixel_tolerance || std::abs(qr - pr) > pixel_tolerance) continue;
        // Distance of Q from the line through V's ends.
        const double d = len2 < 1e-6 ? 0.0
                                     : std::fabs(lx * double(Q[1] - v->start[1]) - ly * double(Q[0] - v->start[0])) /
                                           std::sqrt(len2);
        hl_add_chain_vector_to_list(list, c, j, 4, d);
      }
  });
}

namespace {

// The vectors whose ends lie near V's end, rings 0 to radius, nearest to V's line first.
void near_ends(const KtHlVector *v, int end, KtInt32 radius, KtInt32 pixel_tolerance, HlCandidates &list) {
  KtInt32 c, r;
  bucket_of(end_of(v, end), &c, &r);
  for (KtInt32 ring = 0; ring <= radius; ++ring) hl_vect_list_search(v, end, c, r, ring, pixel_tolerance, list);
}

// The first found vector that has all the bits of one of the wanted sets, tried in order.
KtHlChainCandidate *first_with(const HlCandidates &list, std::initializer_list<KtNat32> wanted,
                               KtNat32 visibility_of = 0, bool match_visibility = false) {
  // The order of the sets outranks distance: a farther vector with the first set of bits beats a
  // nearer one that has only a later set.
  for (KtNat32 bits : wanted)
    for (KtHlChainCandidate *rec = list.first; rec; rec = rec->next) {
      const KtHlVector *c = rec->vector;
      if (!c || (c->flags & bits) != bits) continue;
      if (match_visibility && (c->flags & kVecVisible) != (visibility_of & kVecVisible)) continue;
      return rec;
    }
  return nullptr;
}

}  // namespace

void hl_check_silhouette_end_point(KtHlVector *v, int end, KtInt32 pixel_tolerance) {
  // The largest 32-bit value has to be turned away as well as negative ones: near_ends counts
  // rings up to and including the tolerance, and the counter could not get past it.
  if (pixel_tolerance < 0 || pixel_tolerance == 2147483647) return;
  HlCandidates found;
  near_ends(v, end, pixel_tolerance, pixel_tolerance, found);
  const KtNat32 both = kVecBoundary | kVecSilhouette;
  if (KtHlChainCandidate *rec = first_with(found, {both, kVecBoundary, kVecSilhouette}, v->flags, true)) {
    KtFloat *p = v->end;
    if (!end) p = v->start;
    const KtFloat *q = end_of(rec->vector, rec->end);
    // Only the screen position moves; the depth stays. V is not filed again here, so it should
    // already be out of the grid, as it is when chain_seed calls this.
    p[0] = q[0], p[1] = q[1];
  }
  hl_destroy_chain_list(found);
}

int ks_hl_check_circle_arc(KtHlVector *v, int end) {
  const KtInt32 tolerance = (v->flags & kVecBoundary)     ? ctl_int32(0x190010)
                            : (v->flags & kVecSilhouette) ? ctl_int32(0x190012)
                                                          : 0;
  // One cell beyond the tolerance: an arc end on a cell border still finds the
  // vector end across it.
  HlCandidates found;
  near_ends(v, end, tolerance + 1, tolerance + 1, found);
  int answer = 0;
  const KtNat32 lit = kVecSilhouette | kVecVisible;
  if (!found.first) {
    answer = 0;
  } else if ((v->flags & lit) != lit) {
    answer = 1;  // something lies there, but only a visible silhouette pulls ends onto itself
  } else if (KtHlChainCandidate *rec = first_with(
                 found, {kVecBoundary | kVecVisible | kVecSilhouette, kVecBoundary | kVecVisible, lit})) {
    KtHlVector *c = rec->vector;
    const int j = rec->end;
    const KtFloat *p = end_of(v, end);
    // The cell follows from the coordinates, so the end is unlisted before they change and listed
    // again afterwards; otherwise it would stay in the wrong cell. Here the found vector moves
    // onto V's end, not V onto it.
    ks_hl_remove_vector_from_list(c, j);
    KtFloat *q = j ? c->end : c->start;
    q[0] = p[0], q[1] = p[1];
    ks_hl_enter_vector_into_list(c, j);
    answer = 1;
  }
  hl_destroy_chain_list(found);
  return answer;
}

}  // namespace kirenhid
