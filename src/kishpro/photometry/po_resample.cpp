// Resampling of emission sets to equal angular steps over the whole sphere (symmetric
// data unfolded, type A and B angles converted to the axis-based layout), and the
// lookup of a resampled set by index arithmetic and a bilinear blend.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "po_photometry.h"

namespace po {
namespace {

constexpr KtDouble kPi = 3.14159265358979323846;
constexpr KtDouble kDegree = kPi / 180.0;
constexpr KtDouble kToDegrees = 57.29577951308232;

bool near(KtDouble a, KtDouble b) { return std::fabs(a - b) < 0.001 * (std::fabs(a) + std::fabs(b) + 1.0); }

// The new count of a list of angles covering `span` in steps of `step`.
KtDouble grid_count(KtDouble span, KtDouble step) {
  KtDouble k = std::trunc(span / step);
  if (!(k > 0)) k = 0;
  return std::fabs(k * step - span) > 0.01 * step ? k + 2 : k + 1;
}

}  // namespace

KtFloat ks_po_conv_get_step(const KtFloat *a, KtInt32 n, KtFloat span) {
  if (!a || n <= 0) return -1.0f;
  KtFloat step = (a[0] > 0 && a[0] < span) ? a[0] : span;
  if (a[n - 1] < span) step = std::min(step, span - a[n - 1]);
  for (KtInt32 i = 1; i < n; ++i) {
    const KtFloat d = a[i] - a[i - 1];
    if (d != 0) step = std::min(step, std::fabs(d));
  }
  return step;
}

// The direction's unit vector (z along the photometric axis), from angles rounded to
// single precision in radians.
static void axis_vector(KtDouble phi, KtDouble theta, KtDouble *x, KtDouble *y, KtDouble *z) {
  const KtFloat t = static_cast<KtFloat>((theta - 90.0) * kDegree);
  const KtFloat p = static_cast<KtFloat>(phi * kDegree);
  const KtDouble sin_theta = std::cos(t), cos_theta = -std::sin(t);
  *x = sin_theta * std::cos(p);
  *y = sin_theta * std::sin(p);
  *z = cos_theta;
}

// Type A angles of a vector: v from the (z, x) plane toward y, h from z toward x.
static void across_angles(KtDouble x, KtDouble y, KtDouble z, KtFloat *plane, KtFloat *cone) {
  KtDouble v = std::asin(std::min(1.0, std::fabs(y)));
  if (y < 0) v = -v;
  const KtDouble c = std::cos(v);
  const KtDouble l = z / c, q = x / c;
  const KtDouble h0 = std::acos(std::fmin(1.0, std::fabs(l)));
  KtDouble h;
  if (l >= 0) {
    h = q >= 0 ? h0 : 2 * kPi - h0;
  } else {
    h = q >= 0 ? kPi - h0 : kPi + h0;
  }
  *plane = static_cast<KtFloat>(h * kToDegrees);
  *cone = static_cast<KtFloat>(v * kToDegrees);
}

void po_convert_theta_phi_to_type_A(KtFloat *plane, KtFloat *cone, KtDouble phi, KtDouble theta) {
  KtDouble x, y, z;
  axis_vector(phi, theta, &x, &y, &z);
  across_angles(x, y, z, plane, cone);
}

KtFloat po_get_data_at_angle(KtNat32 nh, const KtFloat *H, KtNat32 nv, const KtFloat *V, const KtFloat *val,
                             KtDouble phi, KtDouble theta, KtInt32 kind) {
  KtDouble h, v;
  const bool across = kind != 3;  // types A (1, 4) and B (2)
  if (kind == 2) {
    KtDouble x, y, z;
    axis_vector(phi, theta, &x, &y, &z);
    KtFloat hf, vf;
    across_angles(y, x, z, &hf, &vf);
    h = hf;
    v = vf;
  } else if (across) {
    KtFloat hf, vf;
    po_convert_theta_phi_to_type_A(&hf, &vf, phi, theta);
    h = hf;
    v = vf;
  } else {
    h = phi;
    v = theta;
  }
  if (v > 180) v -= 180;
  if (h > 360) h -= 360;
  if (std::isnan(v) || std::isnan(h)) return 0;
  if (v < V[0] - 0.001 || v > V[nv - 1] + 0.001) return 0;
  KtNat32 i;
  if (v <= V[0]) {
    v = V[0];
    i = 0;
  } else if (v > V[nv - 1]) {
    v = V[nv - 1];
    i = nv - 2;
  } else {
    i = KtNat32(std::lower_bound(V, V + nv, v) - V) - 1;
  }
  const KtDouble vlo = V[i], vhi = V[i + 1];
  if (near(vlo, vhi)) return 0;
  const KtDouble Q = (v - vlo) / (vhi - vlo);
  if (nh == 1) return static_cast<KtFloat>(val[i] + Q * (val[i + 1] - val[i]));

  const KtDouble H0 = H[0], Hl = H[nh - 1];
  KtDouble C, D;
  if (H0 < 0) {
    if (h >= 270) h -= 360;
    if (h > 90) {
      if (across) return 0;
      h = 180 - h;
    }
    C = -90;
    D = 90;
  } else if (H0 < 90) {
    C = 0;
    if (Hl > 180) {
      D = 360;
    } else if (Hl > 90) {
      if (h > 180) h = 360 - h;
      D = 180;
    } else if (Hl > 0) {
      if (h > 180) h = 360 - h;
      if (h > 90) h = 180 - h;
      D = 90;
    } else {
      D = 0;
    }
  } else {
    if (h < 90) h = 180 - h;
    if (h > 270) h = 540 - h;
    C = 90;
    D = 270;
  }
  // The planes around h; one beyond either end of the list wraps to the other end.
  KtNat32 lo, hi;
  KtDouble Hlo, Hhi, P;
  bool real = true;
  const KtDouble gap = (D - Hl) + (H0 - C);
  if (h <= H0 && near(h, H0)) {
    h = H0;
    lo = 0;
  } else if (h > Hl && near(h, Hl)) {
    h = Hl;
    lo = nh - 2;
  } else if (h <= H0 || h > Hl) {
    lo = nh - 1;
    real = false;
  } else {
    lo = KtNat32(std::lower_bound(H, H + nh, h) - H) - 1;
  }
  if (real) {
    hi = lo + 1;
    Hlo = H[lo];
    Hhi = H[hi];
    if (near(Hlo, Hhi)) return 0;
    P = (h - Hlo) / (Hhi - Hlo);
  } else {
    hi = 0;
    if (h > Hl) {
      if (gap > 0) {
        P = (h - Hl) / gap;
      } else {
        if (near(Hl, D)) return 0;
        P = (h - Hl) / (D - Hl);
      }
    } else {
      if (gap > 0) {
        P = ((h - C) + (D - Hl)) / gap;
      } else {
        if (near(C, H0)) return 0;
        P = (h - C) / (H0 - C);
      }
    }
  }
  const KtFloat *low = val + size_t(lo) * nv, *high = val + size_t(hi) * nv;
  const KtDouble K = low[i], L = low[i + 1], J = high[i], M = high[i + 1];
  const KtDouble lower = K + Q * (L - K), upper = J + Q * (M - J);
  return static_cast<KtFloat>(lower + P * (upper - lower));
}

KtStatus ks_po_conv_convert_to_equal_intervals(KtEmissionSet *set) {
  if (!set) return kNullArg;
  const KtInt32 kind = (set->flags & KI_EMISSION_TYPE_A) ? 1 : (set->flags & KI_EMISSION_TYPE_B) ? 2 : 3;
  const KtNat32 nh = set->plane_count, nv = set->cone_count;
  const bool single = nh <= 1;
  const KtFloat sv = ks_po_conv_get_step(set->cone_angles, KtInt32(nv), 180.0f);
  const KtFloat sh = single ? -1.0f : ks_po_conv_get_step(set->plane_angles, KtInt32(nh), 360.0f);
  if (!(sv > 0) || (!single && !(sh > 0)) || !set->values) return kNoMem;
  const KtDouble mv_d = grid_count(180.0, sv), mh_d = single ? 1.0 : grid_count(360.0, sh);
  // Steps so fine that the grid would not fit are refused before anything is sized.
  if (mv_d * mh_d > KtDouble(kMaxGrid)) return kNoMem;
  const KtNat32 mv = KtNat32(mv_d), mh = KtNat32(mh_d), count = mv * mh;

  // The new tables are filled from the old ones, which are released afterwards; a
  // failure leaves the set as it was.
  auto *values = static_cast<KtFloat *>(KiAllocate(count * KtNat32(sizeof(KtFloat))));
  auto *cones = static_cast<KtFloat *>(KiAllocate(mv * KtNat32(sizeof(KtFloat))));
  auto *planes = single ? nullptr : static_cast<KtFloat *>(KiAllocate(mh * KtNat32(sizeof(KtFloat))));
  if (!values || !cones || (!single && !planes)) {
    KiDeallocate(values);
    KiDeallocate(cones);
    KiDeallocate(planes);
    return kNoMem;
  }
  // The values are taken at running sums of the steps; the lists hold the products.
  for (KtNat32 c = 0; c < mv; ++c) cones[c] = KtFloat(c) * sv;
  KtFloat phi = 0;
  for (KtNat32 p = 0; p < mh; ++p, phi += sh) {
    if (planes) planes[p] = KtFloat(p) * sh;
    KtFloat theta = 0;
    for (KtNat32 c = 0; c < mv; ++c, theta += sv)
      values[size_t(p) * mv + c] = po_get_data_at_angle(nh, set->plane_angles, nv, set->cone_angles, set->values,
                                                        single ? 0.0 : KtDouble(phi), theta, kind);
  }
  // The angle lists always describe the grid the values now stand on (a list of the
  // same length as the old one, type A cones from -90 to 90 say, is replaced too).
  KiDeallocate(set->values);
  KiDeallocate(set->cone_angles);
  set->values = values;
  set->cone_angles = cones;
  set->value_count = count;
  set->cone_count = mv;
  if (!single) {
    KiDeallocate(set->plane_angles);
    set->plane_angles = planes;
    set->plane_count = mh;
  }
  set->cone_step = static_cast<KtFloat>(sv * kDegree);
  set->plane_step = static_cast<KtFloat>(sh * kDegree);
  return 0;
}

KtFloat ks_po_conv_get_light_intensity(const KtEmissionSet *set, KtDouble phi, KtDouble theta) {
  if (!set) return 0;
  const KtFloat *val = set->values;
  const KtNat32 nv = set->cone_count;
  // A NaN angle falls to index 0 and fraction 0 through the comparisons below.
  const KtDouble qi = theta / set->cone_step;
  const KtNat32 i = qi > 0 ? (qi < KtDouble(nv - 1) ? KtNat32(qi) : nv - 2) : 0;
  // (theta - i dv) / dv, with the one division already made.
  KtDouble t = qi - i;
  if (!(t >= 0.0001)) t = 0;
  if (set->plane_count <= 1) return static_cast<KtFloat>(val[i] + t * (val[i + 1] - val[i]));
  const KtNat32 nh = set->plane_count;
  const KtDouble qj = phi / set->plane_step;
  const KtNat32 j = qj > 0 ? (qj < KtDouble(nh - 1) ? KtNat32(qj) : nh - 2) : 0;
  KtDouble u = qj - j;
  if (u != u) u = 0;
  const KtFloat *p = val + size_t(j) * nv + i, *q = p + nv;
  const KtDouble a = p[0] + t * (p[1] - p[0]);
  const KtDouble b = q[0] + t * (q[1] - q[0]);
  return static_cast<KtFloat>(a + u * (b - a));
}

}  // namespace po
