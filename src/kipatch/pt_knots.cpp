// Knot-vector arithmetic of the B-spline objects: copying and printing knot vectors,
// the interval of a parameter, the non-zero basis functions of one order (built in
// place, m (m - 1) / 2 multiply-adds) and the walks for knots of high multiplicity.
//
// A spline of order k with n control points has n + k knots; its range is
// [t[k - 1], t[n]] and interval i is [t[i], t[i + 1]), on which the k functions
// N(i - k + 1) .. N(i) are non-zero. Indices are 32-bit signed: n + k <= 2^17.

#include <cstring>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

constexpr KtDouble kZeroSpan = 1e-10;  // the recurrence treats shorter knot spans as empty

KtDouble weight(KtDouble num, KtDouble den) { return std::fabs(den) < kZeroSpan ? 0 : num / den; }

void out_of_range(KtDouble x, KtDouble lo, KtDouble hi) {
  ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_PATCH_OUT_OF_RANGE, kModule, x, lo, hi);
}

// The last index of the run of knots equal to t[from] (under the tolerance) that
// starts at from, going up but not to `end`.
KtInt32 run_end(const KtDouble *t, KtInt32 from, KtInt32 end) {
  KtInt32 i = from;
  while (i + 1 < end && same(t[i + 1], t[from])) ++i;
  return i;
}

// A position outside the vector finds nothing: the value is the nearer end knot.
bool outside(const KtDouble *t, KtInt32 count, KtInt32 p, KtDouble *value) {
  if (p >= 0 && p < count) return false;
  *value = p < 0 || count < 1 ? t[0] : t[count - 1];
  return true;
}

// Bisection between t[k - 1] and t[n]; x lies inside.
KtInt32 bisect(KtInt32 n, KtInt32 k, const KtDouble *t, KtDouble x) {
  KtInt32 lo = k - 1, hi = n;
  for (;;) {
    // On a knot the interval is the one that starts at the last copy of it.
    if (x == t[lo]) {
      KtInt32 i = lo;
      while (i + 1 < n && same(t[i + 1], x)) ++i;
      return i;
    }
    if (lo + 1 >= hi) return lo;
    const KtInt32 mid = (lo + hi) / 2;
    if (t[mid] > x)
      hi = mid;
    else
      lo = mid;
  }
}

// One level j of the recurrence on interval i: the j values of order j in
// out[m - j .. m - 1] from the j - 1 of order j - 1 in out[m - j + 1 .. m - 1].
void level(const KtDouble *t, KtInt32 i, KtDouble x, KtInt32 j, KtInt32 m, KtDouble *out) {
  KtDouble c = weight(x - t[i - j + 1], t[i] - t[i - j + 1]);
  KtDouble *v = out + (m - j);
  for (KtInt32 r = 0; r <= j - 2; ++r) {
    const KtDouble e = weight(t[i + 1 + r] - x, t[i + 1 + r] - t[i - j + 2 + r]);
    v[r] = c * v[r] + e * v[r + 1];
    // The next function's left weight shares the denominator.
    c = 1 - e;
  }
  v[j - 1] *= c;
}

}  // namespace

namespace pt {

bool ascending(const KtDouble *t, KtNat32 count) {
  for (KtNat32 i = 1; i < count; ++i)
    if (!(t[i] >= t[i - 1])) return false;
  return true;
}

KtInt32 find_interval(KtNat32 n32, KtNat32 k32, const KtDouble *t, KtDouble &x) {
  const KtInt32 n = KtInt32(n32), k = KtInt32(k32);
  const KtDouble lo = t[k - 1], hi = t[n];
  if (x < lo) {
    if (!same(x, lo)) out_of_range(x, lo, hi);
    x = lo;
  }
  if (x > hi && !same(x, hi)) {
    out_of_range(x, lo, hi);
    x = hi;
  }
  if (same(x, hi)) {
    // The upper end belongs to the last interval that is not empty.
    KtInt32 i = n - 1;
    while (i > k - 1 && same(t[i], x)) --i;
    return i;
  }
  return bisect(n, k, t, x);
}

void basis(const KtDouble *t, KtInt32 i, KtDouble x, KtNat32 m32, KtDouble *out) {
  const KtInt32 m = KtInt32(m32);
  for (KtInt32 r = 0; r < m - 1; ++r) out[r] = 0;
  out[m - 1] = 1;
  for (KtInt32 j = 2; j <= m; ++j) level(t, i, x, j, m, out);
}

void raise_basis(const KtDouble *t, KtInt32 i, KtDouble x, KtNat32 k32, const KtDouble *lower, KtDouble *out) {
  const KtInt32 k = KtInt32(k32);
  // lower may be out shifted by one: copied from the top down.
  for (KtInt32 r = k - 1; r >= 1; --r) out[r] = lower[r - 1];
  out[0] = 0;
  level(t, i, x, k, k, out);
}

}  // namespace pt

KI_API KtDouble *KsCopyKnotVector(KtNat32 count, const KtDouble *knots) {
  if (count < 2 || !knots) return nullptr;
  auto *copy = static_cast<KtDouble *>(KiAllocate(count * sizeof(KtDouble)));
  if (copy) std::memcpy(copy, knots, count * sizeof(KtDouble));
  return copy;
}

KI_API KtStatus KsDebugKnotVector(KtNat32 count, const KtDouble *knots) {
  if (!knots) return kBad;
  const KtStatus debug = KI_STATUS_DEBUG;
  KtNat32 i = 0;
  for (; i + 3 <= count; i += 3)
    ki::diagnostic(debug, KI_DIAG_PATCH_KNOT_ROW, kModule, KtInt32(i), KtInt32(i + 2), knots[i], knots[i + 1],
                   knots[i + 2]);
  if (count - i == 1) ki::diagnostic(debug, KI_DIAG_PATCH_KNOT_ONE, kModule, KtInt32(i), KtInt32(i), knots[i]);
  if (count - i == 2)
    ki::diagnostic(debug, KI_DIAG_PATCH_KNOT_TWO, kModule, KtInt32(i), KtInt32(i + 1), knots[i], knots[i + 1]);
  return 0;
}

KI_API KtInt32 KsFindBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble x,
                                         KtInt32 *interval) {
  if (n <= k || k < 1 || !knots || !interval) return 0;
  *interval = find_interval(n, k, knots, x);
  return 1;
}

KI_API KtDouble *KsComputeBSplineBasis(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble x,
                                       const KtDouble *lower, KtInt32 *interval, KtDouble *out) {
  if (!knots || !interval || !out || k < 1 || n < 1) return nullptr;
  if (lower) {
    const KtInt32 i = *interval;
    // The k - 1 functions below and the k of order k must lie inside the vector.
    if (k < 2 || i < KtInt32(k) - 1 || i + KtInt32(k) >= KtInt32(n) + KtInt32(k)) return nullptr;
    raise_basis(knots, i, x, k, lower, out);
    return out;
  }
  const KtInt32 m = *interval;
  if (m < 1 || m > KtInt32(k) || n < k) return nullptr;
  const KtInt32 i = find_interval(n, k, knots, x);
  *interval = i;
  basis(knots, i, x, KtNat32(m), out);
  return out;
}

KI_API KtInt32 KsFindNextBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value) {
  if (!knots || !position || !value) return 0;
  const KtInt32 count = KtInt32(n) + KtInt32(k);
  const KtInt32 p = *position;
  if (outside(knots, count, p, value)) return 0;
  // Past the run that holds the position; runs that reach the end are not reported.
  for (KtInt32 start = run_end(knots, p, count) + 1; start < count;) {
    const KtInt32 end = run_end(knots, start, count);
    if (end + 1 >= count) break;
    if (end - start + 1 >= m) {
      *position = end;
      *value = knots[end];
      return 1;
    }
    start = end + 1;
  }
  *value = knots[count - 1];
  return 0;
}

KI_API KtInt32 KsFindNextBSplineKnotDisc(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 *position,
                                         KtDouble *value) {
  return KsFindNextBSplineKnotInterval(n, k, knots, KtInt32(k) - 1, position, value);
}

KI_API KtInt32 KsFindPrevBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value) {
  if (!knots || !position || !value) return 0;
  const KtInt32 count = KtInt32(n) + KtInt32(k);
  const KtInt32 p = *position;
  if (outside(knots, count, p, value)) return 0;
  KtInt32 top = p;
  while (top >= 0 && same(knots[top], knots[p])) --top;
  // top is now the highest knot of the run below; walk down run by run.
  while (top >= 0) {
    KtInt32 low = top;
    while (low - 1 >= 0 && same(knots[low - 1], knots[top])) --low;
    if (top - low + 1 >= m) {
      *position = top;
      *value = knots[top];
      return 1;
    }
    top = low - 1;
  }
  *value = knots[0];
  return 0;
}

KI_API KtNat32 KsBSplineKnotDiscontinuities(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble t0,
                                            KtDouble t1, KtDouble **values) {
  if (!values) return 0;
  *values = nullptr;
  if (!knots) return 0;
  if (t0 > t1) std::swap(t0, t1);
  const KtNat32 capacity = KtNat32(n) + k;
  auto *found = static_cast<KtDouble *>(KiAllocate(capacity * sizeof(KtDouble)));
  if (!found) return 0;
  KtNat32 count = 0;
  KtInt32 position = 0;
  KtDouble value = 0;
  // The ends themselves are left out, "equal" under the knot tolerance.
  while (KsFindNextBSplineKnotDisc(n, k, knots, &position, &value)) {
    if (value < t0 || same(value, t0)) continue;
    if (value > t1 || same(value, t1)) break;
    found[count++] = value;
  }
  if (count == 0) {
    KiDeallocate(found);
    return 0;
  }
  *values = found;
  return count;
}
