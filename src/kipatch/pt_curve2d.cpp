// B-spline trimming curves in the (u, v) plane ("ks:bspline2d"), polynomial or
// rational: evaluation with the derivative from the basis of order k - 1 (raised to
// order k for the point) in the thread's scratch, which grows only when a higher
// order arrives; the stream and archive forms, checked against their counts.

#include <cstring>

#include "kimemman.h"
#include "kiobject.h"
#include "pt_internal.h"

namespace {

using namespace pt;

// The area lives in the calling thread's context, so scratch reached through it needs no lock;
// callers test for null because there is no context before the module starts.
CurveArea *area() {
  Context *c = context();
  return c ? &c->curve : nullptr;
}

// Leaves null pointers and capacity 0, so a second call does nothing and the next evaluation
// allocates afresh.
void free_scratch(CurveArea &a) {
  for (KtDouble *&d : a.scratch) {
    if (d) KiDeallocate(d);
    d = nullptr;
  }
  a.capacity = 0;
}

// Both new arrays are obtained before the old ones go, so on failure the previous scratch and its
// capacity still match. Old values are not carried over. Callers pass a 16-bit order or
// kScratchStart, so the narrowing of capacity loses nothing.
bool allocate_scratch(CurveArea &a, KtNat32 capacity) {
  auto *k = static_cast<KtDouble *>(KiAllocate(capacity * sizeof(KtDouble)));
  auto *l = static_cast<KtDouble *>(KiAllocate(capacity * sizeof(KtDouble)));
  if (!k || !l) {
    if (k) KiDeallocate(k);
    if (l) KiDeallocate(l);
    return false;
  }
  free_scratch(a);
  a.scratch[0] = k;
  a.scratch[1] = l;
  a.capacity = KtNat16(capacity);
  return true;
}

// The test that evaluation and both readers rely on: at least as many points as the order, and n +
// order non-decreasing knots. With n = 7 and order 4 that is 11 knots. The sum is widened first so
// that it cannot wrap at 16 bits.
bool valid(const KtBSplineCurve2d *c) {
  return c && c->knots && c->points && c->order >= 1 && c->n >= c->order && c->n >= 1 &&
         ascending(c->knots, KtNat32(c->n) + c->order);
}

KtStatus evaluate(void *data, KtDouble t, KtDouble *uv, KtDouble *duv) {
  auto *c = static_cast<KtBSplineCurve2d *>(data);
  CurveArea *a = area();
  if (!a || !valid(c) || !uv) return kBad;
  const KtNat32 k = c->order;
  if (k > a->capacity && !allocate_scratch(*a, k)) return kThreadNoMemory;
  // find_interval clamps its argument in place; the basis must use this clamped x, not t, so a
  // parameter outside the range evaluates at the nearer end.
  KtDouble x = t;
  const KtInt32 i = find_interval(c->n, k, c->knots, x);
  // On interval i only k points have non-zero basis values, i - k + 1 to i. For k = 4 and i = 5
  // these are points 2 to 5.
  const KtInt32 first = i - KtInt32(k) + 1;
  KtDouble *value = a->scratch[0], *lower = a->scratch[1];
  // The derivative needs the values of order k - 1, so they are computed first and raised to order
  // k, sparing a second full basis run. Order 1 has no lower order and takes the plain path.
  if (duv && k > 1) {
    basis(c->knots, i, x, k - 1, lower);
    raise_basis(c->knots, i, x, k, lower, value);
  } else {
    basis(c->knots, i, x, k, value);
  }
  // Sums in homogeneous form. A rational curve's points hold u and v already multiplied by their
  // weight, so dividing by the summed weight A[2] gives the point; a polynomial curve ignores the
  // third sum.
  KtDouble A[3] = {};
  for (KtNat32 r = 0; r < k; ++r) {
    const KtDouble *p = c->points + 3 * std::size_t(first + KtInt32(r));
    for (int q = 0; q < 3; ++q) A[q] += value[r] * p[q];
  }
  const KtDouble w = c->rational ? A[2] : 1;
  uv[0] = A[0] / w;
  uv[1] = A[1] / w;
  if (!duv) return 0;
  duv[0] = duv[1] = 0;
  // A curve of order 1 is constant on each interval, so the zeros just stored are its derivative;
  // lower was not filled either.
  if (k == 1) return 0;
  // lower[q] belongs to the function of order k - 1 starting at knot first + 1 + q.
  KtDouble D[3] = {};
  // Sums the differences of neighbouring points, each divided by its knot span and weighted by
  // lower; the common factor k - 1 follows later. For k = 4 and i = 5, a2 runs from 3 to 5, uses
  // lower[0] to lower[2], and the first span is knots[6] - knots[3].
  for (KtInt32 a2 = first + 1; a2 <= i; ++a2) {
    const KtDouble span = c->knots[a2 + KtInt32(k) - 1] - c->knots[a2];
    // Coincident knots give a zero span; by the usual B-spline convention such a term counts as
    // zero, and skipping it avoids the division.
    if (span == 0) continue;
    const KtDouble f = lower[a2 - first - 1] / span;
    const KtDouble *p = c->points + 3 * std::size_t(a2), *q = p - 3;
    for (int m = 0; m < 3; ++m) D[m] += f * (p[m] - q[m]);
  }
  const KtDouble scale = KtDouble(k - 1);
  if (!c->rational) {
    duv[0] = scale * D[0];
    duv[1] = scale * D[1];
  } else {
    // Quotient rule, with uv already divided by the weight. For k = 3, D[0] = 4, D[2] = 1, uv[0] =
    // 2 and A[2] = 2, du is 2 * (4 - 1 * 2) / 2 = 2.
    duv[0] = scale * (D[0] - D[2] * uv[0]) / A[2];
    duv[1] = scale * (D[1] - D[2] * uv[1]) / A[2];
  }
  return 0;
}

KtStatus curve_point(void *data, KtDouble t, KtDouble *uv) { return evaluate(data, t, uv, nullptr); }
// Null duv is refused here because evaluate would take it as a request for the point alone and
// succeed.
KtStatus curve_deriv(void *data, KtDouble t, KtDouble *uv, KtDouble *duv) {
  return duv ? evaluate(data, t, uv, duv) : kBad;
}

KtStatus curve_destroy(void *data) { return KsBSplineCurve2dDestroy(static_cast<KtBSplineCurve2d *>(data)); }

// Curve objects are neither shared nor copied.
void *curve_copy(void *) { return nullptr; }

KtBSplineCurve2d *record() {
  CurveArea *a = area();
  void *r = a && a->free_list ? KiFreeListAllocate(a->free_list) : nullptr;
  // Cleared so that knots and points start null: the failure paths hand half-filled records to
  // KsBSplineCurve2dDestroy, which frees whatever is set.
  if (r) std::memset(r, 0, sizeof(KtBSplineCurve2d));
  return static_cast<KtBSplineCurve2d *>(r);
}

KtStatus curve_write(void *data, void *stream) {
  auto *c = static_cast<KtBSplineCurve2d *>(data);
  if (!c) return kBad;
  // Order in the high half, n in the low half: order 4 with n = 7 is written as 0x00040007.
  // curve_read unpacks it the same way and expects the same sequence of four objects.
  KtNat32 counts = KtNat32(c->order) << 16 | c->n, rational = c->rational;
  KtDataObjectArray t{KtNat32(c->n) + c->order, KI_DATA_OBJECT_DOUBLE, c->knots};
  KtDataObjectArray p{3u * c->n, KI_DATA_OBJECT_DOUBLE, c->points};
  // The statuses are OR-ed, so a failed write does not stop the later ones but still shows in the
  // result.
  KtStatus s = KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &counts, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &rational, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &t, stream);
  return s | KiSurfaceWriteObject(KI_DATA_OBJECT_ARRAY, &p, stream);
}

void *curve_read(void *stream) {
  KtBSplineCurve2d *c = record();
  if (!c) return nullptr;
  KtNat32 counts = 0, rational = 0;
  KtStatus s = KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &counts, stream);
  if (!KI_FAILED(s)) s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &rational, stream);
  c->n = KtNat16(counts & 0xFFFFu);
  c->order = KtNat16(counts >> 16);
  c->rational = rational;
  // Array lengths follow from the counts just read, so nothing more is read after a failure. The
  // one exit below frees whichever arrays had arrived.
  if (!KI_FAILED(s)) s |= ks_pt_read_doubles(stream, KtNat32(c->n) + c->order, &c->knots);
  if (!KI_FAILED(s)) s |= ks_pt_read_doubles(stream, 3u * c->n, &c->points);
  if (KI_FAILED(s) || !valid(c)) {
    KsBSplineCurve2dDestroy(c);
    return nullptr;
  }
  return c;
}

// Works on incomplete curves too: a missing knot or point array is left out. Only the knot dump
// contributes to the status.
KtStatus curve_debug(void *data) {
  auto *c = static_cast<KtBSplineCurve2d *>(data);
  if (!c) return kBad;
  const KtNat32 knots = KtNat32(c->n) + c->order;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_BSPLINE2D, kModule, static_cast<const void *>(c), KtInt32(c->rational),
                 KtInt32(c->n), KtInt32(c->order), KtInt32(knots));
  KtStatus s = c->knots ? KsDebugKnotVector(knots, c->knots) : 0;
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_POINTS, kModule);
  for (KtNat32 n = 0; c->points && n < c->n; ++n)
    ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_PATCH_BSPLINE2D_POINT, kModule, KtInt32(n), c->points[3 * n],
                   c->points[3 * n + 1], c->points[3 * n + 2]);
  return s;
}

/* ---- archive element "BSplineCurve2D" ---------------------------------------------------------------- */

enum Attribute : KtNat32 { kAtN = 1, kAtOrder, kAtRational, kAtKnots, kAtPoints };

KtStatus bspl2_ksa_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *c = static_cast<KtBSplineCurve2d *>(object);
  if (!c) return kBad;
  auto add = archive<decltype(&KsKSAAttributeAdd)>(kArAttributeAdd);
  auto start = archive<decltype(&KsKSAWriteStartElement)>(kArWriteStart);
  auto end = archive<decltype(&KsKSAWriteEndElement)>(kArWriteEnd);
  if (!add || !start || !end) return kBad;
  const _data values[5] = {ki::data_nat32(c->n), ki::data_nat32(c->order),
                           ki::data_word(KI_TYPE_BOOLEAN, c->rational ? 1 : 0),
                           ki::data_array(KI_TYPE_DOUBLE_ARRAY, KtNat32(c->n) + c->order, c->knots),
                           ki::data_array(KI_TYPE_DOUBLE_ARRAY, 3u * c->n, c->points)};
  KtStatus s = 0;
  for (KtNat32 id = kAtN; id <= kAtPoints; ++id) s |= add(attributes, id, &values[id - 1], 0);
  // Leaves before the element is started if an attribute could not be added.
  if (s) return s;
  return start(writer, KI_BSPLINE_CURVE2D_TAG, attributes) | end(writer, KI_BSPLINE_CURVE2D_TAG);
}

KtStatus bspl2_ksa_read(KcTagStackElement *element, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  auto get = archive<decltype(&KsKSAReadStackGetAttribute)>(kArGetAttribute);
  auto give = archive<decltype(&KsKSAReadStackReturn)>(kArReturn);
  if (!get || !give) return kBad;
  KtBSplineCurve2d *c = record();
  if (!c) return KI_STATUS_NO_MEMORY;
  const _data *n = get(element, kAtN, 1), *k = get(element, kAtOrder, 1), *r = get(element, kAtRational, 1);
  // Both counts are stored in 16 bits; without this limit 65540 would be narrowed to 4 and pass as
  // a different curve.
  bool ok = n && k && r && n->value.nat32 <= 0xFFFFu && k->value.nat32 <= 0xFFFFu;
  if (ok) {
    c->n = KtNat16(n->value.nat32);
    c->order = KtNat16(k->value.nat32);
    c->rational = r->value.nat32 ? 1 : 0;
  }
  // The call stands before && ok, so an earlier failure is kept whatever this one answers. An
  // array taken over belongs to the record and is freed with it.
  ok = ks_pt_take_doubles(get(element, kAtKnots, 0), KtNat32(c->n) + c->order, &c->knots) && ok;
  ok = ks_pt_take_doubles(get(element, kAtPoints, 0), 3u * c->n, &c->points) && ok;
  if (!ok || !valid(c)) {
    KsBSplineCurve2dDestroy(c);
    return kFail;
  }
  const KtStatus s = give(element, c);
  // A non-zero status means the record was not handed on, so it is destroyed here.
  if (s) KsBSplineCurve2dDestroy(c);
  return s;
}

void bspl2_ksa_destroy(_KtKSAObject *object) {
  if (!object || !object->data) return;
  KsBSplineCurve2dDestroy(static_cast<KtBSplineCurve2d *>(object->data));
  // Cleared so that a second call on the same object returns early instead of freeing the curve
  // twice.
  object->data = nullptr;
}

}  // namespace

// Copies its input, so the caller keeps its arrays. A rational curve takes three doubles a point,
// already in homogeneous form, a polynomial one takes two.
KI_API KtBSplineCurve2d *KsBSplineCurve2dCreate(KtNat32 rational, KtNat16 n, KtNat16 order, const KtDouble *knots,
                                                const KtDouble *points) {
  if (!knots || !points || !n || !order) return nullptr;
  KtBSplineCurve2d *c = record();
  if (!c) return nullptr;
  c->rational = rational ? 1 : 0;
  c->n = n;
  c->order = order;
  c->knots = KsCopyKnotVector(KtNat32(n) + order, knots);
  c->points = static_cast<KtDouble *>(KiAllocate(3u * n * sizeof(KtDouble)));
  if (!c->knots || !c->points) {
    KsBSplineCurve2dDestroy(c);
    return nullptr;
  }
  for (KtNat32 i = 0; i < n; ++i) {
    KtDouble *to = c->points + 3 * i;
    if (rational) {
      std::memcpy(to, points + 3 * i, 3 * sizeof(KtDouble));
    } else {
      // Stored with stride 3 and weight 1, so evaluation and both file forms share one layout:
      // {u0, v0, u1, v1} becomes {u0, v0, 1, u1, v1, 1}.
      to[0] = points[2 * i];
      to[1] = points[2 * i + 1];
      to[2] = 1;
    }
  }
  return c;
}

// Also the clean-up for partly built records, hence the separate tests of the arrays. The record
// itself goes back to the free list and must not be used afterwards.
KI_API KtStatus KsBSplineCurve2dDestroy(KtBSplineCurve2d *c) {
  if (!c) return kBad;
  if (c->knots) KiDeallocate(c->knots);
  if (c->points) KiDeallocate(c->points);
  c->knots = c->points = nullptr;
  CurveArea *a = area();
  if (a && a->free_list) KiFreeListDeallocate(a->free_list, c);
  return 0;
}

KI_API KtSurfaceCurveClass *KsBSplineCurve2dClass(void) {
  CurveArea *a = area();
  return a ? a->curve_class : nullptr;
}

KI_API const KtCurve2dFuncs *KsBSplineCurve2dFuncs(void) {
  CurveArea *a = area();
  // The table is a member of the area and so has an address at any time; the free list tells
  // whether initialisation has begun to set it up.
  return a && a->free_list ? &a->funcs : nullptr;
}

KtStatus KsInitialiseBSplineCurve2d(void) {
  CurveArea *a = area();
  // The free list marks the area as initialised, so a repeated call is refused. It stays set if a
  // later step fails, so KsTerminateBSplineCurve2d still accepts the area.
  if (!a || a->free_list) return kBad;
  a->free_list = KiFreeListCreate(KI_PATCH_CURVE2D_FREE_LIST, sizeof(KtBSplineCurve2d));
  if (!a->free_list) return kThreadNoMemory;
  a->funcs = KtCurve2dFuncs{curve_destroy, curve_point, curve_deriv, curve_copy, curve_write, curve_read, curve_debug};
  if (const KtStatus s =
          ks_pt_make_curve_class(&a->curve_class, "ks:bspline2d", a->funcs, KtInt32(KI_BSPLINE_CURVE2D_TAG)))
    return s;
  return allocate_scratch(*a, kScratchStart) ? 0 : kThreadNoMemory;
}

KtStatus KsPurgeBSplineCurve2d(void) {
  CurveArea *a = area();
  if (!a || !a->free_list) return kBad;
  return KiFreeListPurge(a->free_list);
}

KtStatus KsTerminateBSplineCurve2d(void) {
  CurveArea *a = area();
  if (!a || !a->free_list) return kBad;
  const KtStatus s = ks_pt_terminate_shared(&a->free_list, &a->curve_class);
  // Frees the calling thread's scratch only, whatever the status above; another thread's goes
  // through KsThreadTerminateBSplineCurve2d.
  free_scratch(*a);
  return s;
}

KtStatus KsThreadInitialiseBSplineCurve2d(CurveArea *a) {
  if (!a) return kBad;
  // allocate_scratch frees what these pointers hold, so they must be null first. The area must not
  // own scratch yet, as it would be lost here. The free list, class and functions are left as they
  // are.
  a->scratch[0] = a->scratch[1] = nullptr;
  a->capacity = 0;
  return allocate_scratch(*a, kScratchStart) ? 0 : kThreadNoMemory;
}

KtStatus KsThreadTerminateBSplineCurve2d(CurveArea *a) {
  if (!a) return kBad;
  free_scratch(*a);
  return 0;
}

KtStatus ks_pt_init_bspl2_ksa_interp(void) {
  auto declare = archive<decltype(&KsKSAInterpreterDeclare)>(kArDeclare);
  auto attribute = archive<decltype(&KsKSAInterpreterDeclareAttribute)>(kArDeclareAttribute);
  if (!declare || !attribute) return kBad;
  KcTagIntBase *e = declare(KI_BSPLINE_CURVE2D_TAG, "BSplineCurve2D", KI_PATCH_ARCHIVE_VERSION, nullptr,
                            bspl2_ksa_read, bspl2_ksa_write, bspl2_ksa_destroy, nullptr, nullptr, nullptr);
  // No new element came back, so the answer is left to ks_pt_kept_declaration and no attributes
  // are declared.
  if (!e) return ks_pt_kept_declaration(KI_BSPLINE_CURVE2D_TAG);
  // Ids and types must agree with the values bspl2_ksa_write adds and the fields bspl2_ksa_read
  // fetches.
  KtStatus s = attribute(e, kAtN, "n", KI_TYPE_NAT32);
  s |= attribute(e, kAtOrder, "order", KI_TYPE_NAT32);
  s |= attribute(e, kAtRational, "rational", KI_TYPE_BOOLEAN);
  s |= attribute(e, kAtKnots, "knots", KI_TYPE_DOUBLE_ARRAY);
  return s | attribute(e, kAtPoints, "uv_control_points", KI_TYPE_DOUBLE_ARRAY);
}
