// Where two polygons cross: each is cut with the other's plane, the places where its
// boundary meets the plane become coded records along the line of the two planes,
// each list is read as inside, on and outside intervals, and the overlaps of the two
// polygons' inside intervals become the segments the first polygon (and, when asked,
// the second) is cut along. Parallel polygons and edges lying in the other plane are
// cut with a wall: a unit square standing on the edge at right angles.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "go_internal.h"
#include "go_loops.hpp"

using namespace go;

namespace {

// Drives one pair of polygons at a time, and may call itself again for walls before it returns.
// For each polygon a list sorted by the parameter t is built, reduced to one code per record and
// given states in place; the two lists are then merged into a chain of points that both
// edge-adding calls read. Scratch sides, stored edges and the single wall polygon live in the
// shared GoVars, so a nested wall cut overwrites them and callers copy what they still need. The
// free lists must exist before a pair is cut, and the wall polygon before a wall is raised.
constexpr KtNat32 kIsectList = 0x160006u, kPointsList = 0x160007u;
constexpr KtNat32 kDiagNoMemory = 102, kDiagBadState = 544;
constexpr KtStatus kBadData = KI_STATUS_ERROR | KI_STATUS_FAIL;  // 0x40000002
// Compared with the length of the cross product of the two normals, which for unit normals is the
// sine of the angle between the planes; 0.174 is about 10 degrees.
constexpr double kParallelSine = 0.174;
// Greatest distance from the plane at which the ratio test may still move a vertex onto it.
constexpr double kSnapBand = 0.01;
constexpr KtNat32 kAbove = 4, kBelow = 1, kOn = 2;
// A state describes the stretch from its record to the next one, not the record's own point.
constexpr KtNat32 kInside = 256, kOnLine = 512, kOutside = 1024;

KtStatus no_memory() { return ki::diagnostic(kNoMemory, kDiagNoMemory, kModule); }

using Side = GoSideRecord;

// go_poly_intersect_poly fills dir with unit length, so param is a signed distance along the line
// and t values can be compared with eps.
struct Line {
  double origin[3], dir[3];
  double param(const KtFloat p[3]) const {
    return (p[0] - origin[0]) * dir[0] + (p[1] - origin[1]) * dir[1] + (p[2] - origin[2]) * dir[2];
  }
};

// Meaningful as the record's one code after resolve; before that a vertex record may hold several.
KtNat32 code_of(const GoIsect *r) { return r->codes[0]; }

// Copies coordinates, so an entry does not depend on the vertices afterwards. Running out of
// memory is reported but not returned, and the caller carries on without a wall for this edge.
void store_on_edge(int store, const KtFloat *a, const KtFloat *b) {
  GoVars *v = ks_go_vars();
  try {
    std::array<KtFloat, 6> item{a[0], a[1], a[2], b[0], b[1], b[2]};
    v->on_on[store].push_back(item);
  } catch (const std::bad_alloc &) {
    no_memory();  // the edge is not stored
  }
}

// The records of one polygon's boundary against a plane; none without memory.
GoIsect *go_poly_intersect_plane(const KtFloat plane[4], KtPolygon *poly, const GoOffsets *o, const Line &line,
                                 int store, bool *failed) {
  // A null result also means that the polygon has no loops or that no loop reaches the plane;
  // *failed is set when building the list broke off, and the partial list has then been released.
  GoVars *v = ks_go_vars();
  // A local copy that snapping may enlarge. It is not reset between loops, so a snap in one loop
  // widens the tolerance for the loops after it.
  double eps = v->eps;
  const double lo = v->snap.load(std::memory_order_relaxed), hi = v->snap_complement.load(std::memory_order_relaxed);
  // Bit 0x2 turns on the storing of edges that lie in the plane; bit 0x1, tested elsewhere,
  // governs parallel polygons.
  const bool walls = v->coplanar.load(std::memory_order_relaxed) & 0x2u;
  GoIsect *list = nullptr;
  *failed = false;
  std::vector<Side> &sides = v->sides;
  Loop *first = loops_of(poly, o);
  if (!first) return nullptr;
  Loop *l = first;
  do {
    sides.clear();
    bool above = false, below = false, on = false;
    if (Eloop *h = l->ring) {
      Eloop *n = h->next;
      do {
        Side s{};
        // The ring is read from h->next round to h, so sides follow boundary order and each side's
        // edge leads from its own vertex to the next side's.
        s.vertex = node_start(n, o);
        s.edge = n->edge;
        s.pos = world(s.vertex, o);
        s.dist = KtFloat(plane[0] * s.pos[0] + plane[1] * s.pos[1] + plane[2] * s.pos[2] + plane[3]);
        // A distance of exactly eps, on either side, counts as on the plane.
        s.side = s.dist > eps ? kAbove : s.dist < -eps ? kBelow : kOn;
        try {
          sides.push_back(s);
        } catch (const std::bad_alloc &) {
          no_memory();
          go_clean_isect_ll(list);
          *failed = true;
          return nullptr;
        }
        n = n->next;
      } while (n != h->next);
    }
    for (const Side &s : sides) {
      above |= s.side == kAbove;
      below |= s.side == kBelow;
      on |= s.side == kOn;
    }
    const size_t n = sides.size();
    // Crossings need vertices on both sides. A loop with vertices on the plane and the rest on one
    // side is still walked, for its touches and on-plane edges; a loop clear of the plane is
    // skipped.
    if (n && above && below) {
      // Vertices close to the plane where the boundary nearly meets it there are
      // moved onto it; the tolerance grows to take them.
      for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; ++i) {
          Side &p = sides[(i + n - 1) % n], &c = sides[i];
          if (p.side == kBelow && c.side == kAbove) {
            // g is c's share of the edge's span across the plane, so near 1 means the crossing is
            // close to p. With p at -0.002 and c at 0.998, g is 0.998, and p is snapped if that
            // exceeds hi.
            const double g = c.dist / (double(c.dist) - p.dist);
            if (p.dist > -kSnapBand && g > hi) p.side = kOn, eps = std::max(eps, -double(p.dist)), changed = true;
            else if (c.dist < kSnapBand && g < lo) c.side = kOn, eps = std::max(eps, double(c.dist)), changed = true;
          } else if (p.side == kAbove && c.side == kBelow) {
            const double g = p.dist / (double(p.dist) - c.dist);
            if (c.dist > -kSnapBand && g > hi) c.side = kOn, eps = std::max(eps, -double(c.dist)), changed = true;
            else if (p.dist < kSnapBand && g < lo) p.side = kOn, eps = std::max(eps, double(p.dist)), changed = true;
          }
        }
        if (changed)
          for (Side &s : sides)
            if (std::fabs(s.dist) < eps) s.side = kOn;
      }
    } else if (!(n && on)) {
      // continue in a do-while jumps to the condition, so without this step the same loop would be
      // examined forever.
      l = l->next;
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      // Adding n before subtracting 1 keeps the unsigned index from wrapping: for i = 0 and n = 4
      // the previous side is 3.
      const Side &p = sides[(i + n - 1) % n], &c = sides[i], &x = sides[(i + 1) % n];
      KtStatus s = 0;
      if ((p.side == kAbove && c.side == kBelow) || (p.side == kBelow && c.side == kAbove)) {
        // The fraction of the way from p to c, with a divisor that cannot be zero because the
        // sides differ. Distances 3 and -1 give 3 / 4; -1 and 3 give -1 / -4, a quarter.
        const double f = p.dist / (double(p.dist) - c.dist);
        const KtFloat at[3] = {KtFloat(p.pos[0] + f * (c.pos[0] - p.pos[0])), KtFloat(p.pos[1] + f * (c.pos[1] - p.pos[1])),
                               KtFloat(p.pos[2] + f * (c.pos[2] - p.pos[2]))};
        // A crossing inside an edge has no vertex; its code is 2 going from above to below and 1
        // going from below to above.
        s = go_update_isect_ll(&list, at, nullptr, KtFloat(line.param(at)), p.edge, p.side == kAbove ? 2 : 1);
      } else if (c.side == kOn && p.side != kOn) {
        KtNat32 code;
        KtEdge *edge = nullptr;
        // Arrival from off the plane. Codes 3 and 0 touch and return to the same side, 2 and 1
        // pass through as an edge crossing would, and 7 and 5 start a run along the plane, from
        // above and below respectively.
        if (p.side == kAbove) code = x.side == kAbove ? 3 : x.side == kBelow ? 2 : 7;
        else code = x.side == kAbove ? 1 : x.side == kBelow ? 0 : 5;
        // For a run that starts here the record keeps the in-plane edge leaving the vertex, which
        // resolve uses to tell whether two visits share an edge.
        if (code >= 5) edge = c.edge;
        s = go_update_isect_ll(&list, c.pos, c.vertex, KtFloat(line.param(c.pos)), edge, code);
      } else if (c.side == kOn && p.side == kOn) {
        // The edge from p to c lies in the plane, and is stored when its end is reached.
        if (walls) store_on_edge(store, p.pos, c.pos);
        KtNat32 code;
        KtEdge *edge = nullptr;
        // The run ends by leaving upwards (8) or downwards (6) and keeps the in-plane edge just
        // walked. Otherwise it goes on: 9 passes along, and 10 marks a turn back to the vertex it
        // came from.
        if (x.side == kAbove) code = 8, edge = p.edge;
        else if (x.side == kBelow) code = 6, edge = p.edge;
        else code = p.vertex == x.vertex ? 10 : 9;
        s = go_update_isect_ll(&list, c.pos, c.vertex, KtFloat(line.param(c.pos)), edge, code);
      }
      if (s) {
        go_clean_isect_ll(list);
        *failed = true;
        return nullptr;
      }
    }
    l = l->next;
  } while (l != first);
  return list;
}

// One code per record; 0 for a list of touches only, which cuts nothing.
KtStatus resolve(GoIsect *list, bool left, bool *touches_only) {
  *touches_only = true;
  // A vertex record gathers one code per visit of the boundary that matters. Here they become one
  // code that classify can read; records with a single code keep it.
  for (GoIsect *r = list; r; r = r->next) {
    if (r->vertex && r->count > 1) {
      const KtNat32 n = r->count;
      KtNat32 c[4];
      for (KtNat32 i = 0; i < 4; ++i) c[i] = r->codes[i];
      KtNat32 code;
      if (n == 2) {
        const bool a = c[0] <= 4, b = c[1] <= 4;
        // Two passes or touches at one vertex leave the polygon's inside after it. Code 1 under
        // the left rules and 2 under the right lead to inside from outside and from inside alike.
        if (a && b) code = left ? 1 : 2;
        else if (a != b) code = 10;
        else if (c[0] == 9 || c[1] == 9 || !r->edge) code = 9;
        else if ((c[0] == 5 && c[1] == 8) || (c[0] == 8 && c[1] == 5) || (c[0] == 6 && c[1] == 7) ||
                 (c[0] == 7 && c[1] == 6))
          code = left ? 7 : 8;
        else code = 10;
      } else if (n == 3) {
        code = (c[0] == 9 || c[1] == 9 || c[2] == 9 || (c[0] >= 5 && c[1] >= 5 && c[2] >= 5)) ? 9 : 10;
      } else if (n == 4) {
        code = 9;
      } else {
        // codes has room for four, but count goes on rising, which is how a fifth visit is noticed
        // here.
        return kBadData;
      }
      r->codes[0] = KtNat8(code);
      r->count = 1;
    }
    // The edge has served its purpose; from here on a record is known either by its vertex or by
    // its edge.
    if (r->vertex) r->edge = nullptr;
    if (!r->vertex || (code_of(r) != 0 && code_of(r) != 3)) *touches_only = false;
  }
  return 0;
}

// The interval state after each record, by the rules of the first polygon of the
// pair (left) or of the second.
KtStatus classify(GoIsect **head, bool left) {
  auto in = [](KtNat32 c, std::initializer_list<KtNat32> set) { return std::find(set.begin(), set.end(), c) != set.end(); };
  // Removing a record starts the walk again from the head with the state outside. This ends
  // because every restart has made the list one shorter.
  for (bool restart = true; restart;) {
    restart = false;
    KtNat32 state = kOutside;
    GoIsect *prev = nullptr;
    for (GoIsect **at = head; *at;) {
      GoIsect *r = *at;
      const KtNat32 c = code_of(r);
      // 99 stands for no next record and is in none of the sets, so a final 9 is not removed by
      // the look-ahead.
      KtNat32 next_code = r->next ? code_of(r->next) : 99;
      // Frees r, so the caller must leave the inner loop at once. head is a pointer to the
      // caller's pointer because the first record may be the one removed.
      auto remove_nine = [&]() {
        *at = r->next;
        KiFreeListDeallocate(g_go_lists.isect_records, r);
        restart = true;
      };
      if (c > 10) return kBadData;
      // The right rules are the left ones with 1 and 2, 5 and 6, and 7 and 8 exchanged, since the
      // line runs the other way relative to the second polygon's sides. Left codes 1, 2 read as
      // inside then outside; the right list needs 2, 1 for the same.
      if (state == kOutside) {
        if (in(c, {0, 3, 4})) r->state = kOutside;
        else if (c == (left ? 1u : 2u)) r->state = kInside;
        else if (left ? in(c, {5, 7, 8, 10}) : in(c, {6, 7, 8, 10})) r->state = kOnLine;
        else if (c == 9) {
          if (left ? in(next_code, {5, 7, 8}) : in(next_code, {6, 7, 8})) {
            remove_nine();
            break;
          }
          return kBadData;
        } else {
          return kBadData;
        }
      } else if (state == kOnLine) {
        if (left ? in(c, {6, 7}) : in(c, {5, 8})) r->state = kOutside;
        else if (left ? in(c, {5, 8, 10}) : in(c, {6, 7, 10})) r->state = kInside;
        else if (in(c, {0, 3, 9})) r->state = kOnLine;
        else return kBadData;
      } else if (state == kInside) {
        if (c == (left ? 2u : 1u)) r->state = kOutside;
        else if (left ? in(c, {0, 1, 3, 4}) : in(c, {0, 2, 3, 4})) r->state = kInside;
        else if (left ? in(c, {6, 7, 10}) : in(c, {5, 8, 10})) r->state = kOnLine;
        else if (left && prev && code_of(prev) == 10) {
          prev->state = kOnLine;
          prev->codes[0] = 9;
          state = kOnLine;
          continue;  // this record again, from on the line
        } else if (c == 9 && (left ? in(next_code, {6, 7, 10}) : in(next_code, {5, 8, 10}))) {
          remove_nine();
          break;
        } else {
          return kBadData;
        }
      } else {
        ki::diagnostic(KI_STATUS_ERROR, kDiagBadState, kModule);
        return kBadData;
      }
      state = r->state;
      prev = r;
      at = &r->next;
    }
  }
  return 0;
}

// The first polygon's list by the left rules, the second's by the right rules.
KtStatus go_classify_left_segments(GoIsect **head) { return classify(head, true); }
KtStatus go_classify_right_segments(GoIsect **head) { return classify(head, false); }

// Returns null without a diagnostic; merge_segments passes the failure on and its caller reports
// it.
GoPtOnLine *new_point() {
  auto *p = static_cast<GoPtOnLine *>(KiFreeListAllocate(g_go_lists.point_records));
  if (p) std::memset(p, 0, sizeof *p);
  return p;
}

// col is 0 for the first polygon and 1 for the second. The other column is left as it was, so p
// must start zeroed.
void take(GoPtOnLine *p, const GoIsect *r, int col) {
  std::memcpy(p->point, r->point, sizeof p->point);
  p->t = r->t;
  p->vertex[col] = r->vertex;
  p->edge[col] = r->edge;
}
// For ends closer than eps: the point and t are averaged, and both polygons' vertex and edge are
// kept, so each can be cut at its own element.
void take_both(GoPtOnLine *p, const GoIsect *a, const GoIsect *b) {
  for (int k = 0; k < 3; ++k) p->point[k] = (a->point[k] + b->point[k]) / 2;
  p->t = (a->t + b->t) / 2;
  p->vertex[0] = a->vertex;
  p->edge[0] = a->edge;
  p->vertex[1] = b->vertex;
  p->edge[1] = b->edge;
}

void release_points(GoPtOnLine *p) {
  while (p) {
    GoPtOnLine *next = p->next;
    KiFreeListDeallocate(g_go_lists.point_records, p);
    p = next;
  }
}

// The overlaps of the two lists' inside intervals; false without memory.
bool merge_segments(GoIsect *a, GoIsect *b, GoPtOnLine **chain) {
  // Relies on both lists being sorted by t. On failure *chain holds what was linked so far, and
  // the caller owns it either way.
  GoVars *v = ks_go_vars();
  const double eps = v->eps, ratio = v->snap.load(std::memory_order_relaxed);
  GoPtOnLine *seg_start = nullptr, *seg_end = nullptr, *tail = nullptr;
  for (GoIsect *h = a; h; h = h->next) {
    if (h->state != kInside) continue;
    GoIsect *m = h->next;
    if (!m) break;
    for (GoIsect *o = b; o; o = o->next) {
      if (o->state != kInside) continue;
      // Later records of b start further on still, so none can overlap this interval; an overlap
      // of less than eps is refused here too.
      if (o->t > m->t - eps) break;
      GoIsect *u = o->next;
      if (!u) return true;
      if (u->t < h->t + eps) continue;
      GoPtOnLine s{}, e{};
      // The start is the later of the two starts and the end the earlier of the two ends.
      // Intervals 1 to 5 of a and 3 to 8 of b give 3, taken from b, to 5, taken from a.
      if (h->t > o->t + eps) take(&s, h, 0);
      else if (o->t > h->t + eps) take(&s, o, 1);
      else take_both(&s, h, o);
      if (m->t > u->t + eps) take(&e, u, 1);
      else if (m->t < u->t - eps) take(&e, m, 0);
      else take_both(&e, m, u);
      // The overlap begins exactly where the last one ended, so the shared point can serve both
      // instead of being added twice.
      if (seg_end && seg_end->t == s.t) {
        const double l_new = double(e.t) - s.t, l_prev = double(s.t) - seg_start->t;
        if (l_new * ratio > l_prev) {
          // The previous overlap is too short beside this one: it becomes part of it.
          GoPtOnLine *keep_next = seg_start->next;
          *seg_start = s;
          // The records are overwritten in place with their links kept. If ratio were 0.01, the
          // overlap 0 to 0.01 followed by 0.01 to 5 would leave one segment, 0.01 to 5.
          seg_start->next = keep_next;
          seg_start->state = kSegmentStart;
          GoPtOnLine *after = seg_end->next;
          *seg_end = e;
          seg_end->next = after;
          seg_end->state = kSegmentEnd;
        } else if (!(l_new < l_prev * ratio)) {
          GoPtOnLine *n = new_point();
          if (!n) return false;
          seg_end->state = kSegmentStart;
          *n = e;
          n->state = kSegmentEnd;
          n->next = nullptr;
          seg_end->next = n;
          seg_start = seg_end;
          seg_end = tail = n;
        }
        continue;
      }
      // Both points are obtained before either is linked, so a failure leaves the chain well
      // formed.
      GoPtOnLine *ps = new_point(), *pe = ps ? new_point() : nullptr;
      if (!pe) {
        if (ps) KiFreeListDeallocate(g_go_lists.point_records, ps);
        return false;
      }
      *ps = s;
      *pe = e;
      ps->state = kSegmentStart;
      pe->state = kSegmentEnd;
      ps->next = pe;
      pe->next = nullptr;
      if (tail) tail->next = ps;
      else *chain = ps;
      seg_start = ps;
      seg_end = tail = pe;
    }
  }
  return true;
}

void plane_normal(KtPolygon *p, const GoOffsets *o, double n[3]) {
  const KtFloat *pl = plane_of(p, o);
  for (int k = 0; k < 3; ++k) n[k] = pl[k];
}


}  // namespace

// Keeps the list sorted by t and folds repeated visits to a vertex or edge into one record. Fails
// only when no record can be allocated, leaving the list unchanged.
KtStatus go_update_isect_ll(GoIsect **head, const KtFloat point[3], KtVert *vertex, KtFloat t, KtEdge *edge,
                            KtNat32 code) {
  GoIsect **at = head;
  while (*at && (*at)->t < t) at = &(*at)->next;
  // The first record at or beyond t is looked at whatever its t, so that the second
  // crossing of an edge whose point came out a rounding short of the first's still
  // finds it; the records after it only while their t is t.
  GoIsect *const first = *at;
  for (GoIsect *r = first; r && (r == first || r->t == t); r = r->next) {
    if (vertex && r->vertex == vertex) {
      // A touch adds nothing to a vertex already recorded, while a recorded touch gives way to any
      // other code.
      if (code == 0 || code == 3) return 0;
      if (r->codes[0] == 0 || r->codes[0] == 3) {
        r->codes[0] = KtNat8(code);
        return 0;
      }
      // An edge survives when the visits agree on it; two different edges, or a later visit with
      // none, clear it.
      r->edge = !r->edge ? edge : (r->edge != edge || !edge ? nullptr : r->edge);
      if (r->count < 4) r->codes[r->count] = KtNat8(code);
      ++r->count;
      return 0;
    }
    if (!vertex && edge && !r->vertex && r->edge == edge) {
      // The boundary runs along this edge twice, so the crossings cancel: classify leaves both
      // inside and outside unchanged at a 4.
      r->codes[0] = 4;
      return 0;
    }
    // Moves the insertion point past records with equal t, so a new one lands after them.
    if (r->t == t) at = &r->next;
  }
  auto *n = static_cast<GoIsect *>(KiFreeListAllocate(g_go_lists.isect_records));
  if (!n) return no_memory();
  std::memset(n, 0, sizeof *n);
  n->codes[0] = KtNat8(code);
  n->count = 1;
  n->vertex = vertex;
  n->edge = edge;
  std::memcpy(n->point, point, sizeof n->point);
  n->t = t;
  n->next = *at;
  *at = n;
  return 0;
}

// Releases every record even if one release fails, and returns the combined status; an empty list
// gives 0.
KtStatus go_clean_isect_ll(GoIsect *list) {
  KtStatus s = 0;
  while (list) {
    GoIsect *next = list->next;
    s |= KiFreeListDeallocate(g_go_lists.isect_records, list);
    list = next;
  }
  return s;
}

/* ---- free lists ----------------------------------------------------------------------------------------- */

KtStatus ks_go_isect_free_list_init(void) {
  // Both lists exist afterwards or neither does, so init can be tried again after a failure, and
  // term need test only one.
  if (g_go_lists.isect_records) return kBad;
  g_go_lists.isect_records = KiFreeListCreate(kIsectList, sizeof(GoIsect));
  g_go_lists.point_records = g_go_lists.isect_records ? KiFreeListCreate(kPointsList, sizeof(GoPtOnLine)) : nullptr;
  if (!g_go_lists.point_records) {
    if (g_go_lists.isect_records) KiFreeListDestroy(g_go_lists.isect_records);
    g_go_lists.isect_records = nullptr;
    return no_memory();
  }
  return 0;
}

KtStatus ks_go_isect_free_list_term(void) {
  if (!g_go_lists.isect_records) return kBad;
  const KtStatus s = KiFreeListDestroy(g_go_lists.isect_records) | KiFreeListDestroy(g_go_lists.point_records);
  g_go_lists.isect_records = g_go_lists.point_records = nullptr;
  return s;
}

/* ---- walls ---------------------------------------------------------------------------------------------- */

namespace {

// Stands the d0 polygon on the segment a-b, reaching one unit along n to each side.
KtStatus raise_wall(const KtFloat a[3], const KtFloat b[3], const double n[3]) {
  GoVars *v = ks_go_vars();
  if (!v->d0) return kBad;
  const GoOffsets *o = ks_go_get_offsets(v->d0);
  if (!o) return no_memory();
  // The corners go round the rectangle in the order in which go_init_d0 links the vertices;
  // another order would make the outline cross itself.
  const double corner[4][3] = {{a[0] + n[0], a[1] + n[1], a[2] + n[2]},
                               {b[0] + n[0], b[1] + n[1], b[2] + n[2]},
                               {b[0] - n[0], b[1] - n[1], b[2] - n[2]},
                               {a[0] - n[0], a[1] - n[1], a[2] - n[2]}};
  auto *vert = static_cast<KtVert *>(block_word(v->d0->properties, o->prim_verts));
  for (int i = 0; i < 4 && vert; ++i) {
    auto *w = reinterpret_cast<KtFloat *>(reinterpret_cast<char *>(vert) + o->vert_world);
    for (int k = 0; k < 3; ++k) w[k] = KtFloat(corner[i][k]);
    vert = static_cast<KtVert *>(block_word(vert, o->vert_next));
  }
  // The cut reads the stored plane, which still belongs to the wall's previous position until it
  // is reset.
  return KiPolygonResetProperty(v->d0, first_polygon(v->d0, o), KI_POLY_PROPERTY_PLANE);
}

// The polygon to cut goes first and split_both is false, so the wall itself is not cut. With n at
// or near the polygon's normal the wall stands steeply to it, and the pair does not take the
// parallel branch.
KtStatus cut_with_wall(KtPrim *prim, KtPolygon *poly, const GoOffsets *o, const KtFloat a[3], const KtFloat b[3],
                       const double n[3]) {
  GoVars *v = ks_go_vars();
  if (const KtStatus s = raise_wall(a, b, n)) return s;
  const GoOffsets *od = ks_go_get_offsets(v->d0);
  if (!od) return no_memory();
  return go_poly_intersect_poly(prim, poly, o, v->d0, first_polygon(v->d0, od), od, false);
}

KtStatus go_process_on_on_store(const std::vector<std::array<KtFloat, 6>> &items, KtPrim *prim, KtPolygon *poly,
                                const GoOffsets *o) {
  double n[3];
  plane_normal(poly, o, n);
  for (const auto &item : items)
    if (const KtStatus s = cut_with_wall(prim, poly, o, item.data(), item.data() + 3, n)) return s;
  return 0;
}

// The tolerance grows with the coordinates: about 1e-6 near 0 and 2e-4 near 100. Edges this short
// are skipped because a wall on them would have no usable plane.
bool same_point(const KtFloat *p, const KtFloat *q) {
  for (int k = 0; k < 3; ++k)
    if (!(std::fabs(p[k] - q[k]) < (std::fabs(p[k]) + std::fabs(q[k]) + 1) * 1e-6)) return false;
  return true;
}

}  // namespace

/* ---- a pair of polygons ------------------------------------------------------------------------------------ */

KtStatus go_poly_intersect_poly(KtPrim *prim_a, KtPolygon *a, const GoOffsets *oa, KtPrim *prim_b, KtPolygon *b,
                                const GoOffsets *ob, bool split_both) {
  GoVars *v = ks_go_vars();
  // Also stops the recursion: an edge stored while cutting with a wall is later walked against the
  // wall polygon, and cut_with_wall then passes that polygon as both sides.
  if (a == b) return 0;
  double na[3], nb[3];
  plane_normal(a, oa, na);
  plane_normal(b, ob, nb);
  const double c[3] = {na[1] * nb[2] - na[2] * nb[1], na[2] * nb[0] - na[0] * nb[2], na[0] * nb[1] - na[1] * nb[0]};
  const double f = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  // Both limits must hold, so wing_sine can narrow the parallel range but not widen it past
  // kParallelSine.
  if (f < kParallelSine && f < v->wing_sine.load(std::memory_order_relaxed)) {
    if (!(v->coplanar.load(std::memory_order_relaxed) & 0x1u)) return 0;
    // Taken as coordinates before the first round of walls cuts b, so the second round uses b's
    // edges as they were.
    std::vector<std::array<KtFloat, 6>> b_edges;
    try {
      for_each_edge(prim_b, ob, [&](KtEdge *e) {
        const KtFloat *s = world(edge_start(e, ob), ob), *t = world(edge_end(e, ob), ob);
        b_edges.push_back({s[0], s[1], s[2], t[0], t[1], t[2]});
      });
    } catch (const std::bad_alloc &) {
      return no_memory();
    }
    KtStatus s = 0;
    std::vector<KtEdge *> a_edges;
    for_each_edge(prim_a, oa, [&](KtEdge *e) { a_edges.push_back(e); });
    for (KtEdge *e : a_edges) {
      const KtFloat *p = world(edge_start(e, oa), oa), *q = world(edge_end(e, oa), oa);
      if (same_point(p, q)) continue;
      if ((s = cut_with_wall(prim_b, b, ob, p, q, na))) break;
    }
    for (size_t i = 0; !s && i < b_edges.size(); ++i) {
      if (same_point(b_edges[i].data(), b_edges[i].data() + 3)) continue;
      s = cut_with_wall(prim_a, a, oa, b_edges[i].data(), b_edges[i].data() + 3, nb);
    }
    return s;
  }
  Line line{};
  for (int k = 0; k < 3; ++k) line.dir[k] = c[k] / f;
  int big = std::fabs(line.dir[0]) > std::fabs(line.dir[1]) ? 0 : 1;
  if (!(std::fabs(line.dir[big]) > std::fabs(line.dir[2]))) big = 2;
  {
    // The point of the line with coordinate 0 on its largest axis.
    const int i = (big + 1) % 3, j = (big + 2) % 3;
    const double *pa = na, *pb = nb;
    const double da = plane_of(a, oa)[3], db = plane_of(b, ob)[3];
    // det equals the cross product's component on the largest axis, the divisor furthest from
    // zero. For the planes x = 2 and y = 3 the largest axis is z, det is 1 and the origin is (2,
    // 3, 0).
    const double det = pa[i] * pb[j] - pa[j] * pb[i];
    line.origin[big] = 0;
    line.origin[i] = (-da * pb[j] + db * pa[j]) / det;
    line.origin[j] = (-db * pa[i] + da * pb[i]) / det;
  }
  v->on_on[0].clear();
  v->on_on[1].clear();
  bool failed = false;
  GoIsect *la = go_poly_intersect_plane(plane_of(b, ob), a, oa, line, 0, &failed);
  // A polygon that does not reach the other's plane cannot meet the other polygon, so walls are
  // not needed either.
  if (!la) return 0;
  GoIsect *lb = go_poly_intersect_plane(plane_of(a, oa), b, ob, line, 1, &failed);
  if (!lb) {
    go_clean_isect_ll(la);
    return 0;
  }
  bool touch_a = false, touch_b = false;
  if (KtStatus s = resolve(la, true, &touch_a); s || (s = resolve(lb, false, &touch_b))) {
    go_clean_isect_ll(la);
    go_clean_isect_ll(lb);
    return s;
  }
  KtStatus status = 0;
  bool walls = true;
  // Touches cut nothing along the line, but edges stored on the way may still need walls, so
  // control goes on to them.
  if (touch_a || touch_b) {
    go_clean_isect_ll(la);
    go_clean_isect_ll(lb);
  } else if (go_classify_left_segments(&la) || go_classify_right_segments(&lb)) {
    go_clean_isect_ll(la);
    go_clean_isect_ll(lb);
    return 0;
  } else {
    GoPtOnLine *chain = nullptr;
    if (!merge_segments(la, lb, &chain)) {
      no_memory();
      status = go_clean_isect_ll(la) | go_clean_isect_ll(lb);
      release_points(chain);
      la = lb = nullptr;
    } else if (chain) {
      status = ks_go_add_intersect_edges(prim_a, a, oa, chain, true);
      if (!status && split_both) status = ks_go_add_intersect_edges(prim_b, b, ob, chain, false);
      if (status) walls = false;
    }
    release_points(chain);
    go_clean_isect_ll(la);
    go_clean_isect_ll(lb);
  }
  if (walls) {
    // Both stores are taken before either is walked: each wall cut starts its own pair.
    std::vector<std::array<KtFloat, 6>> stored[2];
    try {
      stored[0] = v->on_on[0];
      stored[1] = v->on_on[1];
    } catch (const std::bad_alloc &) {
      no_memory();
      return status;
    }
    go_process_on_on_store(stored[0], prim_b, b, ob);
    go_process_on_on_store(stored[1], prim_a, a, oa);
  }
  return status;
}

/* ---- the wall polygon ------------------------------------------------------------------------------------------ */

KtStatus go_init_d0(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  // A repeated call keeps the existing wall polygon.
  if (v->d0) return 0;
  static constexpr KtNat32 kCodes[] = {KI_VERT_PROPERTY_WORLD, KI_PRIM_PROPERTY_VERTS, KI_PRIM_PROPERTY_POLYS,
                                       KI_POLY_PROPERTY_PLANE, KI_POLY_PROPERTY_VREFS, KI_POLY_PROPERTY_NEXT,
                                       KI_VERT_PROPERTY_NEXT};
  KtContents *c = KiContentsMatch(KtNat32(sizeof kCodes / sizeof kCodes[0]), kCodes);
  KtPrim *d0 = c ? KiPrimitiveCreate(c, KI_PRIM_TYPE_POLYGON) : nullptr;
  if (!d0) return no_memory();
  // Zeroed, so the cleanup below can tell which vertices and references were made.
  KtVert *verts[4] = {};
  KtVertexReference *refs[4] = {};
  bool made = true;
  for (int i = 0; i < 4; ++i) {
    verts[i] = KiVertexCreate(d0);
    refs[i] = verts[i] ? KiVertexReferenceCreate(verts[i]) : nullptr;
    made = made && refs[i];
  }
  KtPolygon *poly = made ? KiPolygonCreate(d0) : nullptr;
  if (!poly) {
    for (int i = 0; i < 4; ++i) {
      if (refs[i]) KiVertexReferenceDestroy(d0, refs[i], 0);
      if (verts[i]) KiVertexDestroy(d0, verts[i]);
    }
    KiPrimitiveDestroy(d0);
    return no_memory();
  }
  const KtInt32 world = KiContentsFindOffset(c, KI_VERT_PROPERTY_WORLD), next = KiContentsFindOffset(c, KI_VERT_PROPERTY_NEXT);
  // Any shape with an area would do here, as the plane is computed from it below; raise_wall moves
  // the corners before each cut.
  static constexpr KtFloat kSquare[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    refs[i]->next = refs[(i + 1) % 4];
    std::memcpy(reinterpret_cast<char *>(verts[i]) + world, kSquare[i], sizeof kSquare[i]);
    set_block_word(verts[i], next, verts[(i + 1) % 4]);
  }
  // Polygon lists are rings, so a lone polygon is its own next.
  set_block_word(poly, KiContentsFindOffset(c, KI_POLY_PROPERTY_NEXT), poly);
  set_block_word(poly, KiContentsFindOffset(c, KI_POLY_PROPERTY_VREFS), refs[0]);
  set_block_word(d0->properties, KiContentsFindOffset(c, KI_PRIM_PROPERTY_VERTS), verts[0]);
  set_block_word(d0->properties, KiContentsFindOffset(c, KI_PRIM_PROPERTY_POLYS), poly);
  v->d0 = d0;
  KtStatus s = KiPolygonResetProperty(d0, poly, KI_POLY_PROPERTY_PLANE);
  if (!s) s = ks_go_init_contents(d0);
  if (!s) s = ks_go_prim_create_loops(d0);
  return s;
}

KtStatus go_term_d0(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->d0) return 0;
  // The loops built by go_init_d0 are taken off while the primitive still exists.
  const KtStatus s = ks_go_prim_destroy_loops(v->d0);
  if (!s) KiPrimitiveDestroy(v->d0);
  v->d0 = nullptr;
  return s;
}
