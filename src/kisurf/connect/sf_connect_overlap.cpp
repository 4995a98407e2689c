// The partial overlap of two face edges: the runs of their sample rings that lie along
// each other, the way they run, and the join (or candidate, or answer) that follows.

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "sf_connect.h"

namespace {

using namespace sf;

SfConnectSettings &settings() { return ks_sf_vars()->connect; }


void unit(const KtConnectPoint &from, const KtConnectPoint &to, KtDouble out[3]) {
  out[0] = to.x - from.x, out[1] = to.y - from.y, out[2] = to.z - from.z;
  const KtDouble n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (n > 0)
    for (int k = 0; k < 3; ++k) out[k] /= n;
}
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool near_segment(const KtConnectPoint *x, const KtConnectPoint *a, const KtConnectPoint *b) {
  return sf_point_near_edge(x, a, b) != 1 ? false : true;
}

// The working tolerance comes back on every return.
struct ToleranceKept {
  KtDouble saved = settings().tolerance;
  ~ToleranceKept() { KsSetSurfaceConnectTolerance(saved); }
};

}  // namespace

KtStatus KsFaceEdgeCheckDisconnEdges(KtPrim *prim_a, KtSfFaceEdge *a, KtConnectPoint *ring_a, const KtFloat *box_a,
                                     KtPrim *prim_b, KtSfFaceEdge *b, KtConnectPoint *ring_b, const KtFloat *box_b,
                                     KtSfFaceEdge **new_face_edge, KtTransform transform_a, KtTransform transform_b,
                                     KtInt32 *joined, KtBoolean link_now, KtBoolean test_only) {
  if (!joined || !ring_a || !ring_b || !box_a || !box_b) return kBad;
  *joined = 0;
  if (new_face_edge) *new_face_edge = nullptr;
  const ToleranceKept kept;
  SfConnectSettings &c = settings();
  const KtDouble tol = c.tolerance;

  // The box both edges share, widened by the tolerance.
  KtFloat box[6];
  const KtFloat pad = static_cast<KtFloat>(tol);
  for (int k = 0; k < 3; ++k) {
    box[2 * k] = std::max(box_a[2 * k], box_b[2 * k]) - pad;
    box[2 * k + 1] = std::min(box_a[2 * k + 1], box_b[2 * k + 1]) + pad;
  }
  auto inside = [&](const KtConnectPoint *p) {
    const KtDouble v[3] = {p->x, p->y, p->z};
    for (int k = 0; k < 3; ++k)
      if (v[k] < box[2 * k] || v[k] > box[2 * k + 1]) return false;
    return true;
  };
  KtConnectPoint *const a_first = ring_a, *const a_last = ring_a->prev;
  KtConnectPoint *const b_first = ring_b, *const b_last = ring_b->prev;

  // Where the runs can start and end.
  KtConnectPoint *limit = a_first;
  if (!inside(a_first)) {
    KtConnectPoint *s = a_first->next;
    while (s != a_first && !inside(s)) s = s->next;
    if (s == a_first) return 0;
    for (int i = 0; i < 2 && s != a_first; ++i) s = s->prev;
    limit = s;
  }
  KtConnectPoint *run_start = b_first;
  if (!inside(b_first)) {
    KtConnectPoint *s = b_first->next;
    while (s != b_first && !inside(s)) s = s->next;
    if (s == b_first) return 0;
    run_start = s->prev;
  }
  KtConnectPoint *run_end = b_last;
  if (!inside(b_last)) {
    KtConnectPoint *s = b_last->prev;
    while (s != run_start && !inside(s)) s = s->prev;
    if (s == run_start && !inside(s)) return 0;
    for (int i = 0; i < 2 && s != b_last; ++i) s = s->next;
    run_end = s;
  }
  std::vector<KtConnectPoint *> bp;  // B's run, in ring order
  for (KtConnectPoint *s = run_start;; s = s->next) {
    bp.push_back(s);
    if (s == run_end || s->next == b_first) break;
  }
  const int segments = int(bp.size()) - 1;
  if (segments < 1) return 0;
  const bool closed_run = ks_sf_close(*run_start, *run_end, tol);
  auto near_b = [&](const KtConnectPoint *x, int from, int to, int step) {
    for (int j = from; j != to + step; j += step)
      if (near_segment(x, bp[j], bp[j + 1])) return j;
    return -1;
  };

  // A finer pass joins only what it can confirm at its own tolerance.
  if (tol != c.active_tolerance) {
    bool matched = false, confirmed = false;
    int outside = 0;
    for (KtConnectPoint *s = limit;; s = s->next) {
      if (near_b(s, 0, segments - 1, 1) >= 0) {
        if (matched) {
          confirmed = true;
          break;
        }
        matched = true;
      } else if (matched) {
        break;
      } else if (s != a_last && !inside(s) && ++outside > 1) {
        break;
      }
      if (s == a_last) break;
    }
    if (!confirmed) return 0;
  }
  KsSetSurfaceConnectTolerance(c.active_tolerance);

  // The walk along B, from sample `from` of A to its last.
  KtConnectPoint *a_start = nullptr, *a_end = nullptr, *missed = nullptr;
  int first_seg = -1, b_lo = -1, b_hi = -1, dir = 0, matches = 0, current = 0;
  bool opposite = false;
  auto walk = [&](KtConnectPoint *from) {
    a_start = a_end = missed = nullptr;
    first_seg = b_lo = b_hi = -1;
    dir = matches = current = 0;
    opposite = false;
    for (KtConnectPoint *s = from;; s = s->next) {
      int j = -1;
      if (dir == 0)
        j = near_b(s, 0, segments - 1, 1);
      else
        j = dir > 0 ? near_b(s, current, segments - 1, 1) : near_b(s, current, 0, -1);
      if (j < 0) {
        if (matches) {
          missed = s;
          break;
        }
      } else if (!matches) {
        a_start = a_end = s;
        first_seg = b_lo = b_hi = current = j;
        matches = 1;
      } else {
        // On a closed run a match far from the last one has come round over the seam.
        // The walk stands on the first match's segment until the direction is known,
        // so the second match is measured against the first, later ones against the
        // segment of the one before.
        if (closed_run && std::abs(j - current) > 5) break;
        if (dir == 0 && j != first_seg) {
          KtDouble ua[3], ub[3];
          unit(*a_start, *s, ua);
          unit(*bp[std::min(j, first_seg)], *bp[std::max(j, first_seg) + 1], ub);
          opposite = dot(ua, ub) <= 0;
          dir = j < first_seg ? -1 : 1;
        }
        a_end = s;
        ++matches;
        if (dir != 0) {
          current = j;
          if (dir > 0)
            b_hi = std::max(b_hi, j);
          else
            b_lo = std::min(b_lo, j);
        }
      }
      if (s == a_last) break;
    }
  };
  walk(limit);
  // On a closed A whose seam lies inside the overlap the walk from the first sample
  // meets only that one; the rest of the overlap ends the ring. The lone match is kept
  // in case the walk from past the miss finds nothing.
  if (matches == 1 && a_start == a_first && missed == a_first->next && missed != a_last &&
      ks_sf_close(*a_first, *a_last, c.tolerance)) {
    const auto reserve = std::make_tuple(a_start, a_end, first_seg, b_lo, b_hi, dir, current, opposite);
    walk(missed->next);
    if (!matches) {
      std::tie(a_start, a_end, first_seg, b_lo, b_hi, dir, current, opposite) = reserve;
      matches = 1;
    }
  }
  if (!matches) return 0;
  KtConnectPoint *b_start = bp[b_lo], *b_end = bp[b_hi + 1];

  if (matches >= 2) {
    if (dir == 0) {
      KtDouble ua[3], ub[3];
      unit(*a_start, *a_end, ua);
      unit(*b_start, *b_end, ub);
      opposite = dot(ua, ub) <= 0;
      dir = opposite ? -1 : 1;
    }
    // Each end of the runs grows outward while it stays near the other edge.
    KtConnectPoint *&b_at_a_start = dir > 0 ? b_start : b_end;
    KtConnectPoint *&b_at_a_end = dir > 0 ? b_end : b_start;
    auto outward = [&](KtConnectPoint *p, bool at_a_start) {
      const bool back = (dir > 0) == at_a_start;  // toward B's first sample
      if (back) return p == b_first ? nullptr : p->prev;
      return p == b_last ? nullptr : p->next;
    };
    if (a_start != a_first && near_segment(b_at_a_start, a_start->prev, a_start)) a_start = a_start->prev;
    for (KtConnectPoint *n = outward(b_at_a_start, true); n && a_start != a_last &&
                                                          near_segment(n, a_start, a_start->next);
         n = outward(b_at_a_start, true))
      b_at_a_start = n;
    if (dir < 0) {
      while (b_start != b_first && near_segment(a_end, b_start->prev, b_start)) b_start = b_start->prev;
    } else {
      while (b_end != b_last && near_segment(a_end, b_end->prev, b_end)) b_end = b_end->next;
    }
    while (a_start != a_first && near_segment(b_at_a_start, a_start->prev, a_start)) a_start = a_start->prev;
    while (a_end != a_last && near_segment(b_at_a_end, a_end, a_end->next)) a_end = a_end->next;
    for (KtConnectPoint *n = outward(b_at_a_end, false); n && a_end != a_first &&
                                                        near_segment(n, a_end->prev, a_end);
         n = outward(b_at_a_end, false))
      b_at_a_end = n;
    KsSetSurfaceConnectTolerance(kept.saved);
  } else {
    // One sample touches B: only a segment of A parallel to B's there joins.
    if (test_only) return 0;
    KtDouble ub[3];
    unit(*bp[first_seg], *bp[first_seg + 1], ub);
    KtConnectPoint *s = a_start;
    bool after = false, before = false;
    KtDouble d_after = 0, d_before = 0;
    if (s != a_last) {
      KtDouble u[3];
      unit(*s, *s->next, u);
      d_after = dot(u, ub);
      after = std::fabs(d_after) >= 0.99;
    }
    if (s != a_first) {
      KtDouble u[3];
      unit(*s->prev, *s, u);
      d_before = dot(u, ub);
      before = std::fabs(d_before) >= 0.99;
    }
    if (!after && !before) return 0;
    opposite = (after ? d_after : d_before) <= 0;
    a_start = before ? s->prev : s;
    a_end = after ? s->next : s;
    b_start = bp[first_seg];
    b_end = bp[first_seg + 1];
  }

  KsSetSurfaceConnectTolerance(c.active_tolerance);
  const KtBoolean opp = opposite ? 1 : 0;
  if (link_now) {
    KtSfFaceEdge *made = nullptr;
    const KtStatus s = sf_internal_join_faceedges(prim_a, a, prim_b, b, a_start, a_end, b_start, b_end, opp, joined,
                                                  transform_a, transform_b, 1, &made);
    if (new_face_edge) *new_face_edge = made;
    return s;
  }
  if (!test_only) {
    auto *r = static_cast<KtConnectCandidate *>(KiFreeListAllocate(ks_sf_connect()->candidates));
    if (!r) return kNoMemory;
    *r = {prim_b, b, nullptr, transform_b, std::fabs(a_end->t - a_start->t), kept.saved};
    ks_sf_enter_candidate(r);
    return 0;
  }
  const KtDouble span = std::fabs(a_last->t - a_first->t);
  if (!(span > 0) || std::fabs(a_end->t - a_start->t) / span <= 0.1) return 0;
  KtSfFaceEdge *made = nullptr;
  const KtStatus s = sf_internal_join_faceedges(prim_a, a, prim_b, b, a_start, a_end, b_start, b_end, opp, joined,
                                                transform_a, transform_b, 0, &made);
  if (*joined) ks_sf_connect()->overlap_orientation = opposite ? 2 : 1;
  return s;
}
