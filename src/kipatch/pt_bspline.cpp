// B-spline patch surfaces, polynomial or rational, of independent orders k (in u)
// and l (in v): the record and its surface class "ks:bspline-patch", evaluation
// with two derivatives, bounds of sub-ranges made of whole eighths, and the
// records' life.
//
// Evaluation reads a grid of homogeneous points (the patch's own mesh when it is
// rational, else the thread's cached grid). Per direction it builds the order-k
// values and their first and second derivatives from the bases of orders k - 2 and
// k - 1 (each raised by one recurrence level) in the thread's scratch arrays, which
// grow only when a higher order arrives; nothing is allocated per call.

#include <algorithm>
#include <cstring>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

BSplineArea *area() {
  Context *c = context();
  return c ? &c->bspline : nullptr;
}

/* ---- records ----------------------------------------------------------------------------------- */

void free_knots(KtBSplinePatch *p) {
  if (p->knots_u) KiDeallocate(p->knots_u);
  if (p->knots_v) KiDeallocate(p->knots_v);
  p->knots_u = p->knots_v = nullptr;
}

void drop_bounds_cache(BSplineArea &a) {
  if (a.refined) {
    ks_pt_release_scratch(a.refined);
    ks_pt_bspline_record_free(a.refined);
  }
  a.refined = nullptr;
  a.bounds_patch = nullptr;
  a.bounds_generation = 0;
}

/* ---- scratch ------------------------------------------------------------------------------------- */

// Each direction needs its values, first and second derivatives, and room for the
// lower orders: two halves of order + 1 entries in each array.
KtNat32 entries_for(KtNat32 order) { return 2 * (order + 1); }

bool allocate_scratch(BSplineArea &a, KtNat32 capacity) {
  KtDouble *made[6] = {};
  for (auto &m : made) {
    m = static_cast<KtDouble *>(KiAllocate(capacity * sizeof(KtDouble)));
    if (!m) {
      for (KtDouble *d : made)
        if (d) KiDeallocate(d);
      return false;
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (a.scratch[i]) KiDeallocate(a.scratch[i]);
    a.scratch[i] = made[i];
  }
  a.capacity = KtNat16(capacity);
  return true;
}

void free_scratch(BSplineArea &a) {
  for (KtDouble *&d : a.scratch) {
    if (d) KiDeallocate(d);
    d = nullptr;
  }
  a.capacity = 0;
}

bool scratch_for(BSplineArea &a, KtNat32 k, KtNat32 l) {
  const KtNat32 wanted = entries_for(k > l ? k : l);
  if (wanted <= a.capacity && a.scratch[0]) return true;
  return wanted <= 0xFFFFu && allocate_scratch(a, wanted);
}

/* ---- basis of one direction ------------------------------------------------------------------------ */

struct Direction {
  KtInt32 first;  // index of the control point the first value belongs to
  const KtDouble *value, *d1, *d2;
};

KtDouble ratio(KtDouble num, KtDouble den) { return std::fabs(den) < kTolerance ? 0 : num / den; }

// Derivatives of the order-m functions a = first + r (r = 0 .. m - 1) from the
// m - 1 values of order m - 1 (lower[q] belongs to a = first + 1 + q).
void differentiate(const KtDouble *t, KtInt32 first, KtInt32 m, const KtDouble *lower, KtDouble *out) {
  for (KtInt32 r = m - 1; r >= 0; --r) {
    const KtInt32 a = first + r;
    const KtDouble left = r >= 1 ? ratio(lower[r - 1], t[a + m - 1] - t[a]) : 0;
    const KtDouble right = r <= m - 2 ? ratio(lower[r], t[a + m] - t[a + 1]) : 0;
    out[r] = KtDouble(m - 1) * (left - right);
  }
}

// Values and derivatives (up to `derivs`) of the k functions of x in value, d1, d2;
// each of those arrays has 2 (k + 1) entries, the upper halves are working room.
Direction direction(const KtDouble *t, KtNat32 n, KtNat32 k32, KtDouble x, int derivs, KtDouble *value,
                    KtDouble *d1, KtDouble *d2) {
  const KtInt32 k = KtInt32(k32);
  const KtInt32 i = find_interval(n, k32, t, x);
  Direction d{i - k + 1, value, d1, d2};
  if (derivs == 0 || k == 1) {
    basis(t, i, x, k32, value);
    for (KtInt32 r = 0; derivs && r < k; ++r) d1[r] = d2[r] = 0;
    return d;
  }
  KtDouble *lower1 = d1 + (k + 1);  // order k - 1
  if (derivs >= 2 && k >= 3) {
    KtDouble *lower2 = d2 + (k + 1);  // order k - 2, then the derivatives of order k - 1
    basis(t, i, x, k32 - 2, lower2);
    raise_basis(t, i, x, k32 - 1, lower2, lower1);
    raise_basis(t, i, x, k32, lower1, value);
    // The order-(k - 1) derivatives go to d2's lower half first, then become the
    // second derivatives of order k in place of the working half.
    differentiate(t, i - k + 2, k - 1, lower2, d2);
    std::memcpy(lower2, d2, sizeof(KtDouble) * std::size_t(k - 1));
    differentiate(t, i - k + 1, k, lower2, d2);
  } else {
    basis(t, i, x, k32 - 1, lower1);
    raise_basis(t, i, x, k32, lower1, value);
    for (KtInt32 r = 0; r < k; ++r) d2[r] = 0;
  }
  differentiate(t, i - k + 1, k, lower1, d1);
  return d;
}

/* ---- evaluation ------------------------------------------------------------------------------------- */


// Rows of the active block along u, each folded into the sums with its v weights;
// the derivative order is fixed at compile time so the inner loop carries no tests.
template <int D> void fold(const KtDouble *grid, KtNat32 nu, const Direction &du, const Direction &dv, KtNat32 k,
                           KtNat32 l, Sums &s) {
  for (KtNat32 b = 0; b < l; ++b) {
    const KtDouble *row = grid + 4 * (std::size_t(dv.first + KtInt32(b)) * nu + std::size_t(du.first));
    KtDouble r0[4] = {}, r1[4] = {}, r2[4] = {};
    for (KtNat32 c = 0; c < k; ++c) {
      const KtDouble *q = row + 4 * c;
      add_weighted(r0, du.value[c], q);
      if constexpr (D > 0) add_weighted(r1, du.d1[c], q);
      if constexpr (D > 1) add_weighted(r2, du.d2[c], q);
    }
    add_weighted(s.a, dv.value[b], r0);
    if constexpr (D > 0) {
      add_weighted(s.u, dv.value[b], r1);
      add_weighted(s.v, dv.d1[b], r0);
    }
    if constexpr (D > 1) {
      add_weighted(s.uu, dv.value[b], r2);
      add_weighted(s.uv, dv.d1[b], r1);
      add_weighted(s.vv, dv.d2[b], r0);
    }
  }
}

// The homogeneous sums of the active control points, with derivatives up to D.
template <int D> KtStatus sums(KtBSplinePatch *p, const KtDouble *uv, Sums &s) {
  BSplineArea *a = area();
  if (!p || !uv || !a || !p->knots_u || !p->knots_v) return kBad;
  const KtNat32 k = p->order_u, l = p->order_v, nu = p->header.nu;
  // The active block must lie inside the mesh.
  if (k == 0 || l == 0 || k > nu || l > p->header.nv) return kBad;
  if (!scratch_for(*a, k, l)) return kThreadNoMemory;
  const KtDouble *grid = sums_grid(&p->header);
  if (!grid) return kThreadNoMemory;
  const Direction du = direction(p->knots_u, nu, k, uv[0], D, a->scratch[0], a->scratch[2], a->scratch[4]);
  const Direction dv = direction(p->knots_v, p->header.nv, l, uv[1], D, a->scratch[1], a->scratch[3], a->scratch[5]);
  std::memset(&s, 0, sizeof s);
  fold<D>(grid, nu, du, dv, k, l, s);
  return 0;
}

// A polynomial patch's sums are its point and derivatives as they stand: the basis
// sums to 1 only up to rounding, so nothing is divided by it.
KtStatus bspline_patch_point(void *data, const KtDouble *uv, KtDouble *point) {
  Sums s;
  auto *p = static_cast<KtBSplinePatch *>(data);
  const KtStatus st = sums<0>(p, uv, s);
  if (st || !point) return st ? st : kBad;
  sums_first(s, rational_patch(&p->header), point, nullptr, nullptr);
  return 0;
}

KtStatus bspline_patch_derivs(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv) {
  Sums s;
  auto *p = static_cast<KtBSplinePatch *>(data);
  const KtStatus st = sums<1>(p, uv, s);
  if (st) return st;
  if (!point || !du || !dv) return kBad;
  sums_first(s, rational_patch(&p->header), point, du, dv);
  return 0;
}

KtStatus bspline_patch_derivs2(void *data, const KtDouble *uv, KtDouble *point, KtDouble *du, KtDouble *dv,
                               KtDouble *duu, KtDouble *duv, KtDouble *dvv) {
  Sums s;
  auto *p = static_cast<KtBSplinePatch *>(data);
  const KtStatus st = sums<2>(p, uv, s);
  if (st) return st;
  if (!point || !du || !dv || !duu || !duv || !dvv) return kBad;
  const bool rational = rational_patch(&p->header);
  sums_first(s, rational, point, du, dv);
  sums_second(s, rational, point, du, dv, duu, duv, dvv);
  return 0;
}

/* ---- bounds --------------------------------------------------------------------------------------------- */

// The eighths of the parameter range [t[k - 1], t[n]], the midpoint first in the
// order they are made, stored ascending.
void breakpoints(const KtDouble *t, KtNat32 n, KtNat32 k, KtDouble *out) {
  const KtDouble lo = t[k - 1], hi = t[n];
  for (KtInt32 b = 0; b < kBreakpoints; ++b) out[b] = lo + (hi - lo) * KtDouble(b) / 8;
  out[0] = lo;
  out[8] = hi;
}

// Split indices of the breakpoints to the control indices a range end names: the
// first point of the span a breakpoint starts, and the last point for the upper end.
void control_indices(const KtInt32 *splits, KtInt32 *out) {
  for (KtInt32 b = 0; b < kBreakpoints; ++b) out[b] = splits[b];
  out[8] = splits[8] - 1;
}

KtStatus rebuild_bounds(BSplineArea &a, KtBSplinePatch *p) {
  drop_bounds_cache(a);
  KtBSplinePatch *in_u = ks_pt_bspline_record();
  KtBSplinePatch *both = ks_pt_bspline_record();
  if (!in_u || !both) {
    ks_pt_bspline_record_free(in_u);
    ks_pt_bspline_record_free(both);
    return kNoMemory;
  }
  breakpoints(p->knots_u, p->header.nu, p->order_u, a.break_u);
  breakpoints(p->knots_v, p->header.nv, p->order_v, a.break_v);
  KtInt32 splits[kBreakpoints];
  KtStatus s = KsBSplinePatchMultipleRefine(p, in_u, splits, a.break_u, kBreakpoints, KI_PATCH_DIRECTION_U);
  if (!KI_FAILED(s)) control_indices(splits, a.index_u);
  if (!KI_FAILED(s)) s |= KsBSplinePatchMultipleRefine(in_u, both, splits, a.break_v, kBreakpoints, KI_PATCH_DIRECTION_V);
  if (!KI_FAILED(s)) control_indices(splits, a.index_v);
  ks_pt_release_scratch(in_u);
  ks_pt_bspline_record_free(in_u);
  if (KI_FAILED(s)) {
    ks_pt_release_scratch(both);
    ks_pt_bspline_record_free(both);
    return s;
  }
  a.refined = both;
  a.bounds_patch = p;
  a.bounds_generation = p->header.generation;
  return 0;
}

// The breakpoint numbers of a range's ends; false unless both ends are breakpoints.
bool range_breakpoints(const KtDouble *bp, KtDouble lo, KtDouble hi, KtInt32 &from, KtInt32 &to) {
  from = 8;
  for (KtInt32 i = 0; i < 8; ++i)
    if (lo <= bp[i + 1] - kTolerance) {
      from = i;
      break;
    }
  to = 0;
  for (KtInt32 j = 8; j >= 1; --j)
    if (hi >= bp[j - 1] + kTolerance) {
      to = j;
      break;
    }
  return same(lo, bp[from]) && same(hi, bp[to]) && from <= to;
}

KtStatus bspline_patch_bounds(void *data, const KtDouble *range, KtFloat *box) {
  auto *p = static_cast<KtBSplinePatch *>(data);
  BSplineArea *a = area();
  if (!p || !range || !box || !a) return kBad;
  if (a->bounds_patch != p || a->bounds_generation != p->header.generation || !a->refined) {
    if (!ks_pt_bspline_valid(p)) return kBad;
    if (const KtStatus s = rebuild_bounds(*a, p)) return s;
  }
  KtInt32 u0, u1, v0, v1;
  if (!range_breakpoints(a->break_u, range[0], range[1], u0, u1) ||
      !range_breakpoints(a->break_v, range[2], range[3], v0, v1))
    return kFail;
  const KtBSplinePatch &r = *a->refined;
  const KtInt32 i0 = std::min(a->index_u[u0], a->index_u[u1]), i1 = a->index_u[u1];
  const KtInt32 j0 = std::min(a->index_v[v0], a->index_v[v1]), j1 = a->index_v[v1];
  const bool rational = (r.header.flags & KI_PATCH_FLAG_RATIONAL) != 0;
  bool seeded = false;
  KtFloat b[6] = {};
  for (KtInt32 j = j0; j <= j1; ++j)
    for (KtInt32 i = i0; i <= i1; ++i) {
      const KtDouble *q = stored_point(&r.header, KtNat32(j) * r.header.nu + KtNat32(i));
      if (rational && !valid_weight(q[3])) continue;
      const KtDouble w = rational ? q[3] : 1;
      for (int c = 0; c < 3; ++c) {
        const KtFloat f = KtFloat(q[c] / w);
        if (!seeded)
          b[2 * c] = b[2 * c + 1] = f;
        else if (f < b[2 * c])
          b[2 * c] = f;
        else if (f > b[2 * c + 1])
          b[2 * c + 1] = f;
      }
      seeded = true;
    }
  if (!seeded) return kFail;
  std::memcpy(box, b, sizeof b);
  return 0;
}

/* ---- the other call-backs ------------------------------------------------------------------------------------ */

KtStatus bspline_patch_destroy(void *data) { return KsBSplinePatchDestroy(static_cast<KtBSplinePatch *>(data)); }

KtStatus bspline_patch_prop(void *, KtDouble *, KtDouble *, KtInt32) { return kBad; }

void *bspline_patch_copy(void *data) {
  auto *p = static_cast<KtBSplinePatch *>(data);
  if (p) ++p->header.references;
  return p;
}

}  // namespace

/* ---- shared with the stored forms and refinement -------------------------------------------------------------- */

KtBSplinePatch *ks_pt_bspline_record(void) {
  BSplineArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  if (r) std::memset(r, 0, sizeof(KtBSplinePatch));
  return static_cast<KtBSplinePatch *>(r);
}

void ks_pt_bspline_record_free(KtBSplinePatch *record) {
  BSplineArea *a = area();
  if (record && a && a->free_list) KiFreeListDeallocate(a->free_list, record);
}

void ks_pt_release_scratch(KtBSplinePatch *p) {
  if (!p) return;
  free_knots(p);
  if (p->header.mesh && !(p->header.flags & KI_PATCH_FLAG_SHARED_MESH)) KiDeallocate(p->header.mesh);
  p->header.mesh = nullptr;
}

bool ks_pt_bspline_valid(const KtBSplinePatch *p) {
  const KtPatch &h = p->header;
  if (h.nu < 2 || h.nv < 2 || p->order_u < 1 || p->order_u > h.nu || p->order_v < 1 || p->order_v > h.nv) return false;
  if (!p->knots_u || !p->knots_v || (!h.mesh && !h.points)) return false;
  return ascending(p->knots_u, KtNat32(h.nu) + p->order_u) && ascending(p->knots_v, KtNat32(h.nv) + p->order_v);
}

/* ---- module functions ------------------------------------------------------------------------------------------ */

KI_API KtBSplinePatch *KsBSplinePatchCreate(KtNat16 flags, KtNat16 nu, KtNat16 order_u, KtDouble *knots_u,
                                            KtNat16 nv, KtNat16 order_v, KtDouble *knots_v, void *mesh) {
  KtBSplinePatch *p = ks_pt_bspline_record();
  if (!p) return nullptr;
  KsInitPatch(&p->header, KI_PATCH_KIND_BSPLINE, flags, nu, nv, mesh);
  p->order_u = order_u;
  p->order_v = order_v;
  p->knots_u = knots_u;
  p->knots_v = knots_v;
  return p;
}

KI_API KtStatus KsBSplinePatchDestroy(KtBSplinePatch *p) {
  if (!p) return kBad;
  if (--p->header.references > 0) return 0;
  BSplineArea *a = area();
  if (a && a->bounds_patch == p && a->bounds_generation == p->header.generation) drop_bounds_cache(*a);
  free_knots(p);
  KsDestroyPatch(&p->header);
  ks_pt_bspline_record_free(p);
  return 0;
}

KI_API KtSurfaceClass *KsBSplinePatchClass(void) {
  BSplineArea *a = area();
  return a ? a->surface_class : nullptr;
}

KI_API const KtPatchFuncs *KsBSplinePatchFuncs(void) {
  BSplineArea *a = area();
  return a && a->free_list ? &a->funcs : nullptr;
}

KI_API KtStatus KsSetPatchNormDiscTol(KtDouble degrees) {
  BSplineArea *a = area();
  if (!a) return kBad;
  a->tolerance_cosine = std::cos(degrees * M_PI / 180);
  a->crease_threshold = degrees != 0 ? std::fabs(1 - a->tolerance_cosine) : 0;
  return 0;
}

KI_API KtDouble KsGetPatchNormDiscTol(void) {
  BSplineArea *a = area();
  if (!a || a->crease_threshold == 0) return 0;
  return std::acos(a->tolerance_cosine) * 180 / M_PI;
}

/* ---- lifecycle -------------------------------------------------------------------------------------------------- */

namespace {

constexpr KtDouble kDefaultToleranceRadians = 0.04363323129985824;  // 2.5 degrees

KtStatus bspline_patch_write_cb(void *data, void *stream);
void *bspline_patch_read_cb(void *stream);
KtStatus bspline_patch_debug_cb(void *data);

}  // namespace

KtStatus ks_pt_bspline_write(KtBSplinePatch *p, void *stream);
KtBSplinePatch *ks_pt_bspline_read(void *stream);
KtStatus ks_pt_bspline_debug(KtBSplinePatch *p);

namespace {

KtStatus bspline_patch_write_cb(void *data, void *stream) {
  return ks_pt_bspline_write(static_cast<KtBSplinePatch *>(data), stream);
}
void *bspline_patch_read_cb(void *stream) { return ks_pt_bspline_read(stream); }
KtStatus bspline_patch_debug_cb(void *data) { return ks_pt_bspline_debug(static_cast<KtBSplinePatch *>(data)); }

KtStatus make_class(BSplineArea &a) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  if (!c) return kBad;
  const struct {
    KtNat32 slot;
    KtFunc f;
  } slots[] = {{KI_SURF_CLASS_DESTROY, ki::as_func(bspline_patch_destroy)},
               {KI_SURF_CLASS_POINT, ki::as_func(bspline_patch_point)},
               {KI_SURF_CLASS_DERIVS, ki::as_func(bspline_patch_derivs)},
               {KI_SURF_CLASS_DERIVS2, ki::as_func(bspline_patch_derivs2)},
               {KI_SURF_CLASS_BOUNDS, ki::as_func(bspline_patch_bounds)},
               {KI_SURF_CLASS_PROP, ki::as_func(bspline_patch_prop)},
               {KI_SURF_CLASS_COPY, ki::as_func(bspline_patch_copy)},
               {KI_SURF_CLASS_WRITE, ki::as_func(bspline_patch_write_cb)},
               {KI_SURF_CLASS_READ, ki::as_func(bspline_patch_read_cb)},
               {KI_SURF_CLASS_DEBUG, ki::as_func(bspline_patch_debug_cb)}};
  KtStatus s = KiSurfaceClassSetName(c, "ks:bspline-patch");
  for (const auto &e : slots)
    if (!KI_FAILED(s)) s |= KiSurfaceClassSetCallBack(c, e.slot, e.f);
  if (!KI_FAILED(s)) s |= KsSurfaceClassSetKSATag(c, KtInt32(KI_BSPLINE_PATCH_TAG));
  if (KI_FAILED(s)) {
    KiSurfaceClassDestroy(c);
    return s;
  }
  a.surface_class = c;
  return 0;
}

void fill_funcs(KtPatchFuncs &f) {
  f = KtPatchFuncs{bspline_patch_destroy,  bspline_patch_point,   nullptr,
                   bspline_patch_derivs,   bspline_patch_derivs2, bspline_patch_bounds,
                   bspline_patch_copy,     bspline_patch_write_cb, bspline_patch_read_cb,
                   bspline_patch_debug_cb, KtInt32(KI_BSPLINE_PATCH_TAG)};
}

}  // namespace

KtStatus KsInitialiseBSplinePatches(void) {
  BSplineArea *a = area();
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_BSPLINE_FREE_LIST, sizeof(KtBSplinePatch));
  if (!a->free_list) return kNoMemory;
  if (const KtStatus s = make_class(*a)) return s;
  fill_funcs(a->funcs);
  a->tolerance_cosine = std::cos(kDefaultToleranceRadians);
  a->crease_threshold = std::fabs(1 - a->tolerance_cosine);
  a->refined = nullptr;
  a->bounds_patch = nullptr;
  for (KtDouble *&d : a->scratch) d = nullptr;
  return allocate_scratch(*a, kScratchStart) ? 0 : kNoMemory;
}

KtStatus KsPurgeBSplinePatches(void) {
  BSplineArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminateBSplinePatches(void) {
  BSplineArea *a = area();
  if (!a || !a->free_list) return kBad;
  drop_bounds_cache(*a);
  free_scratch(*a);
  return ks_pt_terminate_shared(&a->free_list, &a->surface_class);
}

// A thread's copy starts with an empty bounds cache and scratch of its own.
KtStatus KsThreadInitialiseBSplinePatches(BSplineArea *a) {
  if (!a) return kBad;
  a->refined = nullptr;
  a->bounds_patch = nullptr;
  a->bounds_generation = 0;
  for (KtDouble *&d : a->scratch) d = nullptr;
  a->capacity = 0;
  return allocate_scratch(*a, kScratchStart) ? 0 : kThreadNoMemory;
}

KtStatus KsThreadTerminateBSplinePatches(BSplineArea *a) {
  if (!a) return kBad;
  drop_bounds_cache(*a);
  free_scratch(*a);
  return 0;
}
