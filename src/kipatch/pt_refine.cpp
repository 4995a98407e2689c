// Knot insertion for B-spline patches: values are raised to full multiplicity (the
// order) in one direction and the mesh is recomputed once with the Oslo algorithm
// (discrete B-splines), whatever the number of values. Full multiplicity splits the
// patch into independent parts, which is how segments are cut out.
//
// Records made here are scratch records: kind 8, no references, the source's flags
// without the shared-points bits, and a mesh and knot vectors of their own.

#include <cstring>

#include "kimemman.h"
#include "pt_internal.h"

namespace {

using namespace pt;

struct Axis {
  KtNat32 n, k;       // control points and order in the refined direction
  const KtDouble *t;  // its knots
};

Axis axis(const KtBSplinePatch *p, KtNat32 direction) {
  if (direction == KI_PATCH_DIRECTION_U) return {p->header.nu, p->order_u, p->knots_u};
  return {p->header.nv, p->order_v, p->knots_v};
}

// The insertion step: x raised to multiplicity k in t[0 .. count - 1]. The new vector
// (one spare double at its end) replaces *out; split is the index of x's first copy.
KtStatus pt_split_kv(const KtDouble *t, KtNat32 count, KtNat32 k, KtDouble x, KtDouble **out, KtInt32 *split,
                     KtNat32 *inserted) {
  KtInt32 c = -1;
  for (KtNat32 i = 0; i < count; ++i)
    if (t[i] == x) {
      c = KtInt32(i);
      break;
    }
  const bool present = c >= 0;
  if (!present) {
    c = 0;
    for (KtNat32 i = 0; i < count; ++i)
      if (t[i] < x) c = KtInt32(i);
  }
  KtNat32 f = 0;
  for (KtNat32 i = KtNat32(c); present && i < count && t[i] == x; ++i) ++f;
  const KtNat32 g = f >= k ? 0 : k - f;
  auto *nt = static_cast<KtDouble *>(KiAllocate((count + g + 1) * sizeof(KtDouble)));
  if (!nt) return kNoMemory;
  // With x absent everything up to c stays below it; with x present its copies join the run.
  const KtNat32 head = KtNat32(c) + 1;
  std::memcpy(nt, t, head * sizeof(KtDouble));
  for (KtNat32 i = 0; i < g; ++i) nt[head + i] = x;
  std::memcpy(nt + head + g, t + head, (count - head) * sizeof(KtDouble));
  nt[count + g] = nt[count + g - 1];
  *out = nt;
  *split = present ? c : c + 1;
  *inserted = g;
  return 0;
}

// The old interval that holds tau for the Oslo weights, capped at n - 1.
KtInt32 old_interval(const Axis &old, KtDouble tau) {
  const KtInt32 n = KtInt32(old.n);
  if (tau >= old.t[n]) return n - 1;
  KtInt32 b = 0;
  for (KtInt32 m = n + KtInt32(old.k) - 1; m >= 0; --m)
    if (old.t[m] <= tau) {
      b = m;
      break;
    }
  return b < n - 1 ? b : n - 1;
}

// The weights alpha(r) of old points b - k + 1 + r in new point i (zero where that
// index is below 0): the recurrence run at the new knots tau[i + 1 .. i + k - 1].
void alphas(const Axis &old, const KtDouble *tau, KtInt32 i, KtInt32 b, KtDouble *a) {
  const KtInt32 k = KtInt32(old.k);
  const KtDouble *t = old.t;
  for (KtInt32 r = 0; r < k; ++r) a[r] = 0;
  a[k - 1] = 1;
  for (KtInt32 r = 2; r <= k; ++r) {
    const KtDouble x = tau[i + r - 1];
    for (KtInt32 idx = k - r; idx < k; ++idx) {
      const KtInt32 j = b - (k - 1) + idx;
      if (j < 0) {
        a[idx] = 0;
        continue;
      }
      const KtDouble left = a[idx], right = idx + 1 < k ? a[idx + 1] : 0;
      const KtDouble d1 = t[j + r - 1] - t[j], d2 = t[j + r] - t[j + 1];
      const KtDouble w1 = d1 == 0 ? 0 : (x - t[j]) / d1;
      const KtDouble w2 = d2 == 0 ? 0 : (t[j + r] - x) / d2;
      a[idx] = w1 * left + w2 * right;
    }
  }
}

// The refined mesh: every new point of every mesh line along the direction.
KtStatus pt_refine_patch(const KtBSplinePatch *p, KtBSplinePatch *out, KtNat32 direction) {
  const Axis old = axis(p, direction), now = axis(out, direction);
  const KtNat32 size = dimension(p->header.flags);
  const KtNat32 lines = direction == KI_PATCH_DIRECTION_U ? p->header.nv : p->header.nu;
  const KtNat32 points = KtNat32(out->header.nu) * out->header.nv;
  auto *mesh = static_cast<KtDouble *>(KiAllocate(points * size * sizeof(KtDouble)));
  if (!mesh) return kNoMemory;
  // The alpha matrix: k weights and the old interval of each new point.
  const std::size_t cells = std::size_t(now.n) * old.k;
  auto *weights = static_cast<KtDouble *>(KiAllocate(KtNat32(cells * sizeof(KtDouble) + now.n * sizeof(KtInt32))));
  if (!weights) {
    KiDeallocate(mesh);
    return kNoMemory;
  }
  auto *interval = reinterpret_cast<KtInt32 *>(weights + cells);
  for (KtNat32 i = 0; i < now.n; ++i) {
    interval[i] = old_interval(old, now.t[i]);
    alphas(old, now.t, KtInt32(i), interval[i], &weights[std::size_t(i) * old.k]);
  }
  const bool in_u = direction == KI_PATCH_DIRECTION_U;
  for (KtNat32 line = 0; line < lines; ++line)
    for (KtNat32 i = 0; i < now.n; ++i) {
      const KtNat32 to = in_u ? line * now.n + i : i * out->header.nu + line;
      KtDouble *q = mesh + std::size_t(to) * size;
      for (KtNat32 c = 0; c < size; ++c) q[c] = 0;
      const KtInt32 b = interval[i];
      for (KtInt32 r = 0; r < KtInt32(old.k); ++r) {
        const KtInt32 j = b - KtInt32(old.k) + 1 + r;
        if (j < 0 || j >= KtInt32(old.n)) continue;
        const KtNat32 from = in_u ? line * old.n + KtNat32(j) : KtNat32(j) * p->header.nu + line;
        const KtDouble *s = stored_point(&p->header, from);
        const KtDouble w = weights[std::size_t(i) * old.k + KtNat32(r)];
        for (KtNat32 c = 0; c < size; ++c) q[c] += w * s[c];
      }
    }
  KiDeallocate(weights);
  out->header.mesh = mesh;
  return 0;
}

void clear(KtBSplinePatch *r) {
  ks_pt_release_scratch(r);
  std::memset(r, 0, sizeof *r);
}

// The result record of a refinement along `direction` with the new knot vector
// (taken over) and `count` points in that direction.
KtStatus set_up(const KtBSplinePatch *p, KtBSplinePatch *r, KtNat32 direction, KtDouble *knots, KtNat32 count) {
  const bool in_u = direction == KI_PATCH_DIRECTION_U;
  const KtNat16 flags = KtNat16(p->header.flags & ~(KI_PATCH_FLAG_SHARED_MESH | KI_PATCH_FLAG_FIRST_REF_MESH));
  const KtNat16 nu = in_u ? KtNat16(count) : p->header.nu, nv = in_u ? p->header.nv : KtNat16(count);
  const KtStatus s = pt_BSplinePatchInit(r, flags, nu, p->order_u, in_u ? nullptr : p->knots_u, nv, p->order_v,
                                         in_u ? p->knots_v : nullptr);
  if (in_u)
    r->knots_u = knots;
  else
    r->knots_v = knots;
  return s;
}

bool refinable(const KtBSplinePatch *p, KtNat32 direction) {
  return p && direction <= KI_PATCH_DIRECTION_U && ks_pt_bspline_valid(p) && (p->header.mesh || p->header.points);
}

// Every value raised to full multiplicity, one after another; the split indices are
// those of the final vector (later values lie above earlier ones).
KtStatus insert_all(const Axis &a, const KtDouble *values, KtNat32 count, KtInt32 *splits, KtDouble **knots,
                    KtNat32 *total) {
  KtDouble *t = nullptr;
  KtNat32 length = a.n + a.k;
  const KtDouble *from = a.t;
  for (KtNat32 m = 0; m < count; ++m) {
    KtDouble *next = nullptr;
    KtNat32 g = 0;
    KtInt32 split = 0;
    const KtStatus s = pt_split_kv(from, length, a.k, values[m], &next, &split, &g);
    if (t) KiDeallocate(t);
    if (s) return s;
    t = next;
    from = t;
    length += g;
    if (splits) splits[m] = split;
  }
  *knots = t;
  *total = length;
  return 0;
}

}  // namespace

KtStatus pt_BSplinePatchInit(KtBSplinePatch *r, KtNat16 flags, KtNat16 nu, KtNat16 order_u, const KtDouble *knots_u,
                             KtNat16 nv, KtNat16 order_v, const KtDouble *knots_v) {
  if (!r) return kBad;
  std::memset(r, 0, sizeof *r);
  r->header.kind = KI_PATCH_KIND_BSPLINE;
  r->header.flags = flags;
  r->header.nu = nu;
  r->header.nv = nv;
  r->header.generation = next_generation();
  r->order_u = order_u;
  r->order_v = order_v;
  if (knots_u && !(r->knots_u = KsCopyKnotVector(KtNat32(nu) + order_u, knots_u))) return kNoMemory;
  if (knots_v && !(r->knots_v = KsCopyKnotVector(KtNat32(nv) + order_v, knots_v))) return kNoMemory;
  return 0;
}

KI_API KtStatus KsBSplinePatchMultipleRefine(KtBSplinePatch *patch, KtBSplinePatch *result, KtInt32 *splits,
                                             const KtDouble *values, KtNat32 count, KtNat32 direction) {
  if (count == 0) return 0;
  if (!refinable(patch, direction) || !result || !values || !splits) return kBad;
  const Axis a = axis(patch, direction);
  // Values must be ascending and inside the knot vector.
  for (KtNat32 m = 0; m < count; ++m)
    if (!(values[m] >= a.t[0] && values[m] <= a.t[a.n + a.k - 1]) || (m && values[m] < values[m - 1])) return kBad;
  KtDouble *knots = nullptr;
  KtNat32 length = 0;
  if (const KtStatus s = insert_all(a, values, count, splits, &knots, &length)) return s;
  const KtNat32 points = length - a.k;
  if (points > 0xFFFFu) {
    KiDeallocate(knots);
    return kBad;
  }
  KtStatus s = set_up(patch, result, direction, knots, points);
  if (!s) s = pt_refine_patch(patch, result, direction);
  if (s) clear(result);
  return s;
}

KI_API KtStatus KsBSplineRefine(KtBSplinePatch *patch, KtBSplinePatch *result, KtDouble x, KtNat32 direction) {
  KtInt32 split = 0;
  return KsBSplinePatchMultipleRefine(patch, result, &split, &x, 1, direction);
}

KI_API KtStatus KsBSplineExtractPatchSeg(KtBSplinePatch *patch, KtBSplinePatch *refined, KtBSplinePatch *segment,
                                         KtDouble a, KtDouble b, KtNat32 direction) {
  if (!refinable(patch, direction) || !refined || !segment) return kBad;
  if (a > b) std::swap(a, b);
  if (a == b) return kFail;
  const KtDouble values[2] = {a, b};
  KtInt32 splits[2] = {};
  KtStatus s = KsBSplinePatchMultipleRefine(patch, refined, splits, values, 2, direction);
  if (s) return s;
  const Axis r = axis(refined, direction);
  const KtNat32 count = KtNat32(splits[1] - splits[0]);
  const bool in_u = direction == KI_PATCH_DIRECTION_U;
  KtDouble *knots = KsCopyKnotVector(count + r.k, r.t + splits[0]);
  if (!knots) return kNoMemory;
  s = set_up(refined, segment, direction, knots, count);
  const KtNat32 size = dimension(refined->header.flags);
  const KtNat32 nu = segment->header.nu, nv = segment->header.nv;
  auto *mesh = s ? nullptr : static_cast<KtDouble *>(KiAllocate(nu * nv * size * sizeof(KtDouble)));
  if (!mesh) {
    clear(segment);
    return s ? s : kNoMemory;
  }
  for (KtNat32 j = 0; j < nv; ++j)
    for (KtNat32 i = 0; i < nu; ++i) {
      const KtNat32 from = in_u ? j * refined->header.nu + i + KtNat32(splits[0])
                                : (j + KtNat32(splits[0])) * refined->header.nu + i;
      std::memcpy(mesh + std::size_t(j * nu + i) * size, refined->header.mesh + std::size_t(from) * size,
                  size * sizeof(KtDouble));
    }
  segment->header.mesh = mesh;
  return 0;
}
