// Entering vectors into the store: the size and redundancy checks, the search for a
// coincident vector, the search along a vector's line for colinear ones, and the
// touch query of the chaining.

#include <algorithm>
#include <cmath>

#include "hl_store.h"

namespace kirenhid {
namespace {

// The node comes from the store's check free list, so it has to go back there through
// hl_destroy_vector_checklist. Null means the free list could not supply one.
KtHlVectorCheck *new_check(KtHlVector *v, KtInt32 value) {
  auto *n = static_cast<KtHlVectorCheck *>(KiFreeListAllocate(store().checks));
  if (!n) return nullptr;
  n->vector = v, n->value = value, n->next = nullptr;
  return n;
}

// Vectors are matched by address, not by coordinates, so two separate vectors over the same pixels
// count as different.
bool in_checklist(const KtHlVectorCheck *l, const KtHlVector *v) {
  for (; l; l = l->next)
    if (l->vector == v) return true;
  return false;
}

// The box order is x min, x max, y min, y max. A vector that has a line record reuses the bounds
// kept there; otherwise they are worked out from the vector.
const KtInt32 *pixel_box(const KtHlVector *v, KtInt32 own[4]) {
  if (v->line) {
    own[0] = v->line->px_min, own[1] = v->line->px_max, own[2] = v->line->py_min, own[3] = v->line->py_max;
  } else {
    hl_vector_image_bounds(v, own);
  }
  return own;
}

// No gap between the two pixel boxes is wider than margin pixels (boxes in
// neighbouring pixels have no gap).
bool bounds_intersect(const KtHlVector *a, const KtHlVector *b, KtInt32 margin) {
  KtInt32 ba[4], bb[4];
  pixel_box(a, ba);
  pixel_box(b, bb);
  // Ranges 3..5 and 6..9 give 6 - 5 - 1 = 0, no gap; 3..5 and 8..9 give 2, so they pass only with
  // a margin of 2 or more. Overlapping ranges come out negative.
  const KtInt32 gx = std::max(ba[0] - bb[1], bb[0] - ba[1]) - 1, gy = std::max(ba[2] - bb[3], bb[2] - ba[3]) - 1;
  return gx <= margin && gy <= margin;
}

// Both outputs are running maxima, so the caller must zero them before the first call. At scale 1,
// 4.9 against 5.1 gives a fraction of 0.2 but a whole difference of 1, because each value is
// truncated to its pixel first.
void pixel_diff(double a, double b, double scale, double *frac, KtInt32 *whole) {
  *frac = std::max(*frac, std::fabs(a - b) * scale);
  *whole = std::max(*whole, std::abs(KtInt32(a * scale) - KtInt32(b * scale)));
}

// Calls check (cell) for the cells of the band around (c, r), skipping empty
// columns and rows before any cell is touched.
template <class Check>
void visit_band(KtInt32 c, KtInt32 r, bool by_rows, Check check) {
  // The band is one cell wide along the line and radius cells to either side of it: rows of column
  // c when by_rows is false, columns of row r when it is true. The centre cell is visited first.
  // Indices run from 0 to C and R inclusive.
  HlGrid &g = store().grid;
  const KtInt32 rad = g.radius;
  if (!by_rows) {
    // The range tests must come before the count lookup, which would otherwise index outside
    // col_count.
    if (c < 0 || c > g.C || g.col_count[c] == 0) return;
    auto one = [&](KtInt32 rr) {
      if (g.row_count[rr] == 0) return;
      if (KtHlBucket **slot = ks_hl_bucket_from_coord(c, rr); slot && *slot) check(*slot, c, rr);
    };
    if (r < 0 || r > g.R) return;
    one(r);
    for (KtInt32 rr = r - 1; rr >= std::max(r - rad, 0); --rr) one(rr);
    for (KtInt32 rr = r + 1; rr <= std::min(r + rad, g.R); ++rr) one(rr);
  } else {
    if (r < 0 || r > g.R || g.row_count[r] == 0) return;
    auto one = [&](KtInt32 cc) {
      if (g.col_count[cc] == 0) return;
      if (KtHlBucket **slot = ks_hl_bucket_from_coord(cc, r); slot && *slot) check(*slot, cc, r);
    };
    if (c < 0 || c > g.C) return;
    one(c);
    for (KtInt32 cc = c - 1; cc >= std::max(c - rad, 0); --cc) one(cc);
    for (KtInt32 cc = c + 1; cc <= std::min(c + rad, g.C); ++cc) one(cc);
  }
}

// A cell keeps one list for each end of a vector, so a vector with both ends here can be passed to
// fn twice. Callers have to cope with repeats.
template <class Fn>
void each_in_cell(KtHlBucket *b, Fn fn) {
  for (int end = 0; end < 2; ++end) {
    for (KtHlVector *s = b->head[end]; s;) {
      // The successor is read before the call, because fn may unlink or free s.
      KtHlVector *next = s->line->next[end];
      fn(s);
      s = next;
    }
  }
}

// State of one search for partners of v. Its line is minor = m * major + c, with y as the major
// axis when y_major is set. Accepted vectors gather in list, which whoever runs the search must
// release or hand on.
struct Colinear {
  KtHlVector *v;
  bool y_major;
  double m, c;
  // World tolerance for the overlap, slope and point-on-line tests: half of hl_tolerance() when
  // merging, all of it in ks_hl_vectors_colinear.
  KtFloat h;
  KtHlVectorCheck *list = nullptr;
};

// The colinearity test of a stored vector s against the new vector; an accepted
// one joins the candidate list with its value.
int check_vector_colinear(Colinear &k, KtHlVector *s) {
  if (s == k.v) return 0;
  auto accept_hook = hl_hook<KtHlPairHook>(KI_CB_HL_COLINEAR_ACCEPT);
  // With an accept hook installed, candidates one pixel further away get through, and the hook has
  // the last word on them.
  const KtInt32 T = hl_pixel_tolerance(s, k.v) + (accept_hook ? 1 : 0);
  if (!bounds_intersect(s, k.v, T)) return 0;
  KtFloat lo, hi;
  if (!hl_test_common_interval(k.v, k.y_major, s, k.h, &lo, &hi)) return 0;
  double m2, c2;
  bool y2;
  if (hl_vector_line_equation(s, &m2, &c2, &y2) != 0) return 0;
  // Gives the minor coordinate of s's line at v's major coordinate t. If s runs along the other
  // axis, its equation is inverted: slope 0.5, offset 1 and t = 3 give (3 - 1) / 0.5 = 4. A slope
  // near zero has no usable inverse.
  auto other = [&](double t, double *out) {
    if (y2 == k.y_major) {
      *out = m2 * t + c2;
      return true;
    }
    if (std::fabs(m2) <= 1e-6) return false;
    *out = (t - c2) / m2;
    return true;
  };
  // Both lines are compared only at the two ends of the shared stretch; being straight, they are
  // furthest apart at one of these.
  double a_lo = k.m * lo + k.c, a_hi = k.m * hi + k.c, b_lo, b_hi;
  if (!other(lo, &b_lo) || !other(hi, &b_hi)) return 0;
  // The distance is measured across the line, so it takes the pixel scale of the minor axis.
  const double scale = k.y_major ? store().grid.sx : store().grid.sy;
  double F = 0;
  KtInt32 D = 0;
  pixel_diff(a_lo, b_lo, scale, &F, &D);
  pixel_diff(a_hi, b_hi, scale, &F, &D);
  bool accept = false;
  // Past the tolerance the pair fails, except when truncation alone splits it: with T = 0, pixel
  // positions 6.9 and 7.1 give D = 1 but F = 0.2 and stay in play. The same pixel at both ends is
  // accepted outright, and anything between needs the tests below.
  if (D > T) {
    if (!(T == 0 && D == 1 && F < 0.5)) return 0;
  } else if (D == 0) {
    accept = true;
  }
  if (!accept) {
    // Lines a pixel or more apart that never converge.
    if (std::fabs(k.m - m2) < k.h) return 0;
    // Two non-boundary vectors of the same primitive need no further geometric proof. For other
    // pairs more than a pixel apart, an end of one lying inside the other rules the pair out.
    if (!(s->flags & kVecBoundary) && !(k.v->flags & kVecBoundary) && s->primitive == k.v->primitive) {
      accept = true;
    } else if (D > 1 && hl_test_point_on_line(s, k.v, k.h)) {
      return 0;
    }
  }
  // Pairs not yet accepted must also agree in depth once they are 0.75 pixel or more apart. The
  // all-edges control waives this below one full pixel.
  if (!accept && !(ctl_bool(KI_CTL_HL_ALL_EDGES) && F < 1.0)) {
    if (F >= 0.75 && !hl_test_lines_depth(s, k.v, 0.05)) return 0;
  }
  // This comes before the hook, so a vector already accepted through another cell or its other end
  // is not put to the hook again.
  if (in_checklist(k.list, s)) return 1;
  KtInt32 r = 1;
  // The hook's answer becomes the value stored with the candidate, and zero vetoes it. Both
  // temporary edges are destroyed before the answer is looked at, so neither outcome leaves them
  // behind.
  if (accept_hook) {
    KtHlDrvEdge a{}, b{};
    hl_assign_drvedge(&a, s);
    hl_assign_drvedge(&b, k.v);
    r = accept_hook(&a, &b);
    hl_destroy_drvedge(&a);
    hl_destroy_drvedge(&b);
    if (r == 0) return 0;
  }
  hl_add_vector_checklist(s, r, &k.list, true);
  return r;
}

void check_bucket_colinear(Colinear &k, KtHlBucket *b) {
  each_in_cell(b, [&](KtHlVector *s) { check_vector_colinear(k, s); });
}

// Takes over v: it is freed if it has no line equation, entered alone if nothing is colinear with
// it, or passed to hl_merge_colinear together with the candidates.
void enter_or_merge(KtHlVector *v) {
  double m, c;
  bool y_major;
  if (hl_vector_line_equation(v, &m, &c, &y_major) != 0) {
    hl_dealloc_vect(v);
    return;
  }
  const KtFloat h = hl_tolerance() / 2, q = h / 2;
  Colinear k{v, y_major, m, c, h};
  KtFloat lo, hi;
  int lo_end, hi_end;
  hl_vector_limits(v, y_major, &lo, &lo_end, &hi, &hi_end);
  KtInt32 lc, lr, hc, hr;
  ks_hl_bucket_coord_from_vector(v, lo_end, &lc, &lr);
  ks_hl_bucket_coord_from_vector(v, hi_end, &hc, &hr);
  const HlSearchRange range = hl_search_bucket_bounds(v, y_major, m, c);
  // Only cells within the longest stored extent of V's stretch can hold a vector
  // that overlaps it: the others are passed over unread.
  const HlGrid &g = store().grid;
  // For v from 10 to 14 with a longest stored extent of 3, cells from just under 7 to just over 17
  // are read.
  const double reach = (y_major ? g.reach_y : g.reach_x) + h;
  const KtInt32 near_lo = y_major ? hl_bucket_y_idx(lo - reach) : hl_bucket_x_idx(lo - reach);
  const KtInt32 near_hi = y_major ? hl_bucket_y_idx(hi + reach) : hl_bucket_x_idx(hi + reach);
  auto check = [&](KtHlBucket *b, KtInt32 cc, KtInt32 rr) {
    const KtInt32 major = y_major ? rr : cc;
    if (major >= near_lo && major <= near_hi) check_bucket_colinear(k, b);
  };
  auto visit = [&](KtInt32 cc, KtInt32 rr, bool by_rows) { visit_band(cc, rr, by_rows, check); };
  // A band range keeps one minor index throughout, so the major index is simply stepped and
  // clipped to the near cells before visiting.
  if (range.band) {
    if (!y_major) {
      for (KtInt32 cc = std::max(range.c0, near_lo); cc <= std::min(range.c1, near_hi); ++cc)
        visit_band(cc, range.r0, false, check);
    } else {
      for (KtInt32 rr = std::max(range.r0, near_lo); rr <= std::min(range.r1, near_hi); ++rr)
        visit_band(range.c0, rr, true, check);
    }
  } else {
    const KtInt32 lmaj = y_major ? lr : lc, hmaj = y_major ? hr : hc;
    const KtInt32 smaj = y_major ? range.r0 : range.c0, emaj = y_major ? range.r1 : range.c1;
    // The walk is split at the cells of v's own ends, so that it passes through them and not just
    // through cells on a direct route between the range ends. Joints may be visited twice; the
    // checklist absorbs the repeats.
    if (lmaj > smaj && lmaj < emaj && hmaj > smaj) {
      hl_walk_cells(range.c0, range.r0, lc, lr, visit);
      hl_walk_cells(lc, lr, hc, hr, visit);
      hl_walk_cells(hc, hr, range.c1, range.r1, visit);
    } else {
      hl_walk_cells(range.c0, range.r0, range.c1, range.r1, visit);
    }
  }
  if (!k.list) {
    hl_enter_vector_into_buckets(v);
    return;
  }
  // The candidate list is handed over here and is not released by this function.
  hl_merge_colinear(v, k.list, h, q);
}

}  // namespace

// Returns 0 and leaves the list as it was when no node can be had. Adding at the back walks the
// whole list; adding at the front does not.
int hl_add_vector_checklist(KtHlVector *v, KtInt32 value, KtHlVectorCheck **list, bool front) {
  KtHlVectorCheck *n = new_check(v, value);
  if (!n) return 0;
  if (front || !*list) {
    n->next = *list;
    *list = n;
    return 1;
  }
  KtHlVectorCheck *l = *list;
  while (l->next) l = l->next;
  l->next = n;
  return 1;
}

int hl_del_vector_checklist(KtHlVector *v, KtHlVectorCheck **list) {
  // Walking the links rather than the nodes lets the head be unlinked like any other entry. The
  // search ends at the first match.
  for (KtHlVectorCheck **p = list; *p; p = &(*p)->next) {
    if ((*p)->vector == v) {
      *p = (*p)->next;
      return 1;
    }
  }
  return 0;
}

// Only the nodes go back to the free list; the vectors they point to are left alone.
void hl_destroy_vector_checklist(KtHlVectorCheck *list) {
  while (list) {
    KtHlVectorCheck *next = list->next;
    KiFreeListDeallocate(store().checks, list);
    list = next;
  }
}

void hl_destroy_vector_vectlist(KtHlVectorLink *list) { ks_hl_destroy_vect_list(list); }

// The ranges must reach past each other by more than the tolerance. With 0.5, 0..5 and 4..9 share
// 4..5, but 0..5 and 4.8..9 fail since 4.5 is not above 4.8. On failure lo and hi are not written.
bool hl_common_interval(KtFloat a_lo, KtFloat a_hi, KtFloat b_lo, KtFloat b_hi, KtFloat tolerance, KtFloat *lo,
                        KtFloat *hi) {
  if (!(b_hi > a_lo + tolerance && a_hi - tolerance > b_lo)) return false;
  *lo = std::max(b_lo, a_lo);
  *hi = std::min(a_hi, b_hi);
  return true;
}

bool hl_test_common_interval(const KtHlVector *v, bool y_major, KtHlVector *s, KtFloat tolerance, KtFloat *lo,
                             KtFloat *hi) {
  double m2, c2;
  bool y2;
  if (hl_vector_line_equation(s, &m2, &c2, &y2) != 0) return false;
  // A vector along the other axis with almost no slope is nearly perpendicular to v's axis, so it
  // has no usable stretch on it.
  if (y2 != y_major && !(std::fabs(m2) > 1e-6)) return false;
  const int a = y_major ? 1 : 0;
  const KtFloat v_lo = std::min(v->start[a], v->end[a]), v_hi = std::max(v->start[a], v->end[a]);
  const KtFloat s_lo = std::min(s->start[a], s->end[a]), s_hi = std::max(s->start[a], s->end[a]);
  return hl_common_interval(v_lo, v_hi, s_lo, s_hi, tolerance, lo, hi);
}

bool hl_test_lines_depth(const KtHlVector *a, const KtHlVector *b, double tolerance) {
  const int d = ctl_bool(KI_CTL_HL_CONT_WORLD_OUTPUT) ? 3 : 2;
  const double a_lo = std::min(a->start[d], a->end[d]), a_hi = std::max(a->start[d], a->end[d]);
  const double b_lo = std::min(b->start[d], b->end[d]), b_hi = std::max(b->start[d], b->end[d]);
  // Both differences are small only if all four depths nearly agree, so slope in depth counts as
  // well: two vectors that both run from 0.2 to 0.6 differ by 0.4 and fail at 0.05.
  return std::fabs(a_hi - b_lo) <= tolerance && std::fabs(b_hi - a_lo) <= tolerance;
}

bool hl_point_on_edge(const KtFloat *p, const KtFloat *a, const KtFloat *b, KtFloat tolerance) {
  // The cross product is not divided by the edge length, so it equals distance times length: a
  // point 0.01 off an edge of length 10 gives 0.1. Longer edges are therefore judged more
  // strictly.
  const double cross = (double(a[0]) - b[0]) * (double(b[1]) - p[1]) - (double(a[1]) - b[1]) * (double(b[0]) - p[0]);
  if (!(std::fabs(cross) <= tolerance)) return false;
  // The range test uses the axis on which the edge is longer, so a vertical or horizontal edge
  // still has a span to compare. Points within the tolerance of either end do not count.
  const int k = std::fabs(b[0] - a[0]) > std::fabs(b[1] - a[1]) ? 0 : 1;
  const KtFloat lo = std::min(a[k], b[k]), hi = std::max(a[k], b[k]);
  return p[k] > lo + tolerance && p[k] < hi - tolerance;
}

bool hl_test_point_on_line(const KtHlVector *a, const KtHlVector *b, KtFloat tolerance) {
  return hl_point_on_edge(a->start, b->start, b->end, tolerance) || hl_point_on_edge(a->end, b->start, b->end, tolerance) ||
         hl_point_on_edge(b->start, a->start, a->end, tolerance) || hl_point_on_edge(b->end, a->start, a->end, tolerance);
}

// Extends v's line to the grid borders and then trims it to the occupied columns or rows. The
// resulting cells run from low to high major index, whichever way v points.
HlSearchRange hl_search_bucket_bounds(const KtHlVector *v, bool y_major, double m, double c) {
  const HlGrid &g = store().grid;
  KtFloat lo, hi;
  int lo_end, hi_end;
  hl_vector_limits(v, y_major, &lo, &lo_end, &hi, &hi_end);
  KtInt32 lc, lr, hc, hr;
  ks_hl_bucket_coord_from_vector(v, lo_end, &lc, &lr);
  ks_hl_bucket_coord_from_vector(v, hi_end, &hc, &hr);
  // Work in (major, minor) and turn back into (column, row) at the end.
  const KtInt32 occ_lo = y_major ? g.row_lo : g.col_lo, occ_hi = y_major ? g.row_hi : g.col_hi;
  KtInt32 s_maj = y_major ? lr : lc, s_min = y_major ? lc : lr;
  KtInt32 e_maj = y_major ? hr : hc, e_min = y_major ? hc : hr;
  auto to_cell = [&](KtInt32 maj0, KtInt32 min0, KtInt32 maj1, KtInt32 min1, bool band) {
    return y_major ? HlSearchRange{min0, maj0, min1, maj1, band} : HlSearchRange{maj0, min0, maj1, min1, band};
  };
  // A nearly flat line stays at its minor index across the occupied span. Leaving here also keeps
  // major_at from dividing by a slope close to zero.
  if (std::fabs(m) < 1e-6) return to_cell(occ_lo, s_min, occ_hi, e_min, true);
  const double Mlo = y_major ? g.ymin : g.xmin, Mhi = y_major ? g.ymax : g.xmax;
  const double Nlo = y_major ? g.xmin : g.ymin, Nhi = y_major ? g.xmax : g.ymax;
  const KtInt32 CM = y_major ? g.R : g.C, CN = y_major ? g.C : g.R;
  auto idx_M = [&](double t) { return y_major ? hl_bucket_y_idx(t) : hl_bucket_x_idx(t); };
  auto idx_N = [&](double u) { return y_major ? hl_bucket_x_idx(u) : hl_bucket_y_idx(u); };
  auto minor_at = [&](double t) { return m * t + c; };
  auto major_at = [&](double u) { return (u - c) / m; };
  auto inside_M = [&](double t) { return t > Mlo && t < Mhi; };
  // Finds the two borders the line crosses. On a 0..10 grid with m = 2, c = -4 it is at -4 at the
  // low major border, so it enters on the low minor side at 2 and leaves on the high one at 7.
  const double at_lo = minor_at(Mlo);
  const double x_nlo = major_at(Nlo), x_nhi = major_at(Nhi);
  KtInt32 a_maj, a_min, b_maj, b_min;
  auto on_low_N = [&](KtInt32 &maj, KtInt32 &mn) { maj = idx_M(x_nlo), mn = 0; };
  auto on_high_N = [&](KtInt32 &maj, KtInt32 &mn) { maj = idx_M(x_nhi), mn = CN; };
  auto on_high_M = [&](KtInt32 &maj, KtInt32 &mn) { maj = CM, mn = idx_N(minor_at(Mhi)); };
  if (at_lo >= Nlo && at_lo <= Nhi) {
    a_maj = 0, a_min = idx_N(at_lo);
    if (inside_M(x_nlo)) on_low_N(b_maj, b_min);
    else if (inside_M(x_nhi)) on_high_N(b_maj, b_min);
    else on_high_M(b_maj, b_min);
  } else if (!inside_M(x_nlo)) {
    on_high_N(a_maj, a_min);
    on_high_M(b_maj, b_min);
  } else if (inside_M(x_nhi)) {
    on_low_N(a_maj, a_min);
    on_high_N(b_maj, b_min);
  } else {
    on_low_N(a_maj, a_min);
    on_high_M(b_maj, b_min);
  }
  // A falling line can produce its crossings in reverse: m = -2, c = 14 on the same grid gives 7
  // first and then 2.
  if (b_maj < a_maj) {
    std::swap(a_maj, b_maj);
    std::swap(a_min, b_min);
  }
  auto minor_of = [&](KtInt32 maj) {
    return y_major ? hl_bucket_x_from_y(maj, true, m, c) : hl_bucket_y_from_x(maj, false, m, c);
  };
  // With no occupied cells, or none along this stretch, the range shrinks to a single cell.
  if (occ_lo > occ_hi || b_maj < occ_lo || a_maj > occ_hi) {
    b_maj = a_maj, b_min = a_min;
  } else {
    // A trimmed end gets its minor index from the line again, otherwise the cell would lie off the
    // line.
    if (a_maj < occ_lo) a_maj = occ_lo, a_min = minor_of(a_maj);
    if (b_maj > occ_hi) b_maj = occ_hi, b_min = minor_of(b_maj);
  }
  (void)s_maj, (void)e_maj;
  return to_cell(a_maj, a_min, b_maj, b_min, a_maj == b_maj);
}

// Takes ownership of v on every path: it ends up stored, merged, attached to a coincident vector
// or freed, so the caller must not use it afterwards. Colinear merging, when on, replaces the
// redundancy and coincidence steps.
KtStatus ks_hl_add_vector(KtHlVector *v) {
  const KtFloat h = hl_tolerance() / 2;
  if (!hl_check_vect_size(v, h)) {
    hl_dealloc_vect(v);
    return 0;
  }
  if (ctl_bool(KI_CTL_HL_COLINEAR_MERGE)) {
    enter_or_merge(v);
    return 0;
  }
  if (ctl_bool(KI_CTL_HL_DROP_REDUNDANT) && hl_check_redundant(v) != 1) {
    hl_dealloc_vect(v);
    return 0;
  }
  // The coincidence search below runs only with this control on; with it off, v is stored straight
  // away.
  if (!ctl_bool(KI_CTL_HL_KEEP_COINCIDENT)) {
    hl_enter_vector_into_buckets(v);
    return 0;
  }
  KtInt32 col, row;
  // Only the cell of end 0 is searched, but through both of its lists, so a stored vector running
  // the opposite way can be found too.
  ks_hl_bucket_coord_from_vector(v, 0, &col, &row);
  KtHlBucket **slot = ks_hl_bucket_from_coord(col, row);
  KtHlVector *match = nullptr;
  if (slot && *slot) {
    each_in_cell(*slot, [&](KtHlVector *s) {
      // The cell walk cannot be stopped early, so the first match is kept and later vectors are
      // skipped.
      if (match) return;
      const KtInt32 P = hl_pixel_tolerance(s, v);
      if ((ks_hl_pixel_coincident(s->start, v->start, P) && ks_hl_pixel_coincident(s->end, v->end, P)) ||
          (ks_hl_pixel_coincident(s->start, v->end, P) && ks_hl_pixel_coincident(s->end, v->start, P)))
        match = s;
    });
  }
  if (!match) {
    hl_enter_vector_into_buckets(v);
    return 0;
  }
  const KtFloat tol = hl_tolerance();
  // The vector with priority stays in the grid and the other is offered to it as an alternative.
  // If it is not taken, it is freed here.
  if (hl_vector_priority(match, v)) {
    if (!hl_alt_vect_assign(match, &v, tol)) hl_dealloc_vect(v);
  } else {
    // The old vector must leave the cells before it is attached or freed, or their lists would
    // still point to it.
    hl_remove_vector_from_buckets(match);
    if (!hl_alt_vect_assign(v, &match, tol)) hl_dealloc_vect(match);
    hl_enter_vector_into_buckets(v);
  }
  return 0;
}

// Returns 1 and puts other at the front of list when the two are colinear. A failed link
// allocation still returns 1, with the list unchanged.
int ks_hl_vectors_colinear(KtHlVector *v, KtHlVector *other, KtHlVectorLink **list) {
  double m, c;
  bool y_major;
  if (hl_vector_line_equation(v, &m, &c, &y_major) != 0) return 0;
  Colinear k{v, y_major, m, c, hl_tolerance()};
  const int r = check_vector_colinear(k, other);
  // Only the verdict matters here, so the temporary candidate list is dropped at once.
  hl_destroy_vector_checklist(k.list);
  if (!r) return 0;
  auto *n = static_cast<KtHlVectorLink *>(KiFreeListAllocate(store().links));
  if (n) {
    n->vector = other, n->next = *list;
    *list = n;
  }
  return 1;
}

// Compares only the line equations, so two segments far apart on one line also count as colinear.
// Both must share a major axis, since slopes and offsets along different axes cannot be compared.
int ks_hl_colinear_segments(KtHlVector *a, KtHlVector *b) {
  double ma, ca, mb, cb;
  bool ya, yb;
  if (hl_vector_line_equation(a, &ma, &ca, &ya) != 0 || hl_vector_line_equation(b, &mb, &cb, &yb) != 0) return 0;
  const double t = hl_tolerance();
  return ya == yb && std::fabs(ma - mb) < t && std::fabs(ca - cb) < t ? 1 : 0;
}

// Returns 1 if a stored vector near v's own cells touches it, meaning an end of one lies inside
// the other. A plain crossing or a shared end does not count. Without the all-edges control the
// answer is 0.
int ks_hl_check_intersections(KtHlVector *v) {
  if (!ctl_bool(KI_CTL_HL_ALL_EDGES)) return 0;
  double m, c;
  bool y_major;
  if (hl_vector_line_equation(v, &m, &c, &y_major) != 0) return 0;
  KtFloat lo, hi;
  int lo_end, hi_end;
  hl_vector_limits(v, y_major, &lo, &lo_end, &hi, &hi_end);
  KtInt32 lc, lr, hc, hr;
  ks_hl_bucket_coord_from_vector(v, lo_end, &lc, &lr);
  ks_hl_bucket_coord_from_vector(v, hi_end, &hc, &hr);
  const KtFloat half = hl_tolerance() / 2;
  KtHlVectorCheck *found = nullptr;
  auto check = [&](KtHlBucket *b, KtInt32, KtInt32) {
    each_in_cell(b, [&](KtHlVector *s) {
      if (s == v || in_checklist(found, s)) return;
      if (bounds_intersect(s, v, hl_pixel_tolerance(s, v) + 1) && hl_test_point_on_line(v, s, half))
        hl_add_vector_checklist(s, 0, &found, true);
    });
  };
  hl_walk_cells(lc, lr, hc, hr, [&](KtInt32 cc, KtInt32 rr, bool by_rows) { visit_band(cc, rr, by_rows, check); });
  // The answer has to be taken before the list is released.
  const int any = found ? 1 : 0;
  hl_destroy_vector_checklist(found);
  return any;
}

}  // namespace kirenhid
