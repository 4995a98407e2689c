// Usable normals and first and second derivatives at degenerate parameter points
// (poles, apexes, collapsed edges): the surface is sampled at the corners of a
// parameter box around the point that grows until the samples give a direction.
// Every search ends: when the box no longer grows (it covers the whole range) or
// after a bounded number of passes, it gives up with 0x40000022.

#include <algorithm>
#include <cmath>

#include "sf_internal.h"

namespace {

using namespace sf;

constexpr KtDouble kDegenerate = 1e-10;   // a vector shorter than this has no direction
constexpr KtDouble kStepFraction = 0.01;  // of the range, per pass and side
constexpr int kFromDerivsPasses = 5;
// The default window grows by 0.01 a pass and would take forever to fill.
constexpr int kMaxPasses = 10000;
constexpr KtNat32 kReversed = KI_SURF_FLAG_REVERSED, kLeftHanded = KI_SURF_FLAG_LEFT_HANDED;

struct V3 {
  KtDouble x = 0, y = 0, z = 0;
};
V3 load(const KtDouble *p) { return {p[0], p[1], p[2]}; }
void store(const V3 &v, KtDouble *p) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, KtDouble s) { return {a.x * s, a.y * s, a.z * s}; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtDouble length(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
bool usable(V3 a) { return length(a) >= kDegenerate; }

// Clears the components too small to matter, then scales to sign / length.
V3 normalised(V3 v, KtDouble sign) {
  for (KtDouble *c : {&v.x, &v.y, &v.z})
    if (std::fabs(*c) < kDegenerate) *c = 0;
  return v * (sign / length(v));
}

// The growing box about (u, v) inside the range.
class Box {
 public:
  Box(const KtDouble *uv, const KtDouble *range, const SfVars *vars) {
    static constexpr KtDouble kWindow[4] = {-1e20, 1e20, -1e20, 1e20};
    const KtDouble *r = range ? range : vars ? vars->window : kWindow;
    for (int i = 0; i < 4; ++i) range_[i] = r[i];
    du_ = range ? kStepFraction * (r[1] - r[0]) : kStepFraction;
    dv_ = range ? kStepFraction * (r[3] - r[2]) : kStepFraction;
    lo_u_ = hi_u_ = uv[0];
    lo_v_ = hi_v_ = uv[1];
  }
  // Widens the box by one step; false when it can grow no further (or has grown
  // for too many passes).
  bool widen() {
    if (++passes_ > kMaxPasses) return false;
    const KtDouble lo_u = std::max(range_[0], lo_u_ - du_), hi_u = std::min(range_[1], hi_u_ + du_);
    const KtDouble lo_v = std::max(range_[2], lo_v_ - dv_), hi_v = std::min(range_[3], hi_v_ + dv_);
    const bool grew = passes_ == 1 || lo_u != lo_u_ || hi_u != hi_u_ || lo_v != lo_v_ || hi_v != hi_v_;
    lo_u_ = lo_u, hi_u_ = hi_u, lo_v_ = lo_v, hi_v_ = hi_v;
    return grew;
  }
  // The corners in the order (lo, lo), (hi, lo), (hi, hi), (lo, hi).
  void corner(int i, KtDouble *uv) const {
    uv[0] = i == 1 || i == 2 ? hi_u_ : lo_u_;
    uv[1] = i >= 2 ? hi_v_ : lo_v_;
  }

 private:
  KtDouble range_[4];
  KtDouble du_, dv_;
  KtDouble lo_u_, hi_u_, lo_v_, hi_v_;
  int passes_ = 0;
};

KtNat32 flags_of(const KtSurfaceObject *s) { return s->flags; }
KtDouble reversed_sign(const KtSurfaceObject *s) { return flags_of(s) & kReversed ? -1.0 : 1.0; }
KtDouble handed_sign(const KtSurfaceObject *s) {
  const KtNat32 f = flags_of(s);
  return ((f & kReversed) != 0) != ((f & kLeftHanded) != 0) ? -1.0 : 1.0;
}

// Runs passes until `pass` answers a status: 0 when done, 0x40000022 when it gave up,
// or 1 to go on. `limit` bounds the passes; a box that no longer grows gives up.
template <typename Pass> KtStatus grow(Box &box, int limit, Pass pass) {
  for (int n = 0; n < limit; ++n) {
    if (!box.widen()) return kNoEvaluation;
    const KtStatus s = pass();
    if (s != 1) return s;
  }
  return kNoEvaluation;
}

constexpr KtDouble kGiveUp[3] = {0, 0, 1};

}  // namespace

KI_API KtStatus KiSurfaceGetNormal(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                   KtDouble *normal) {
  if (!surface || !surface->table || !surface->table->normal || !uv || !normal) return kBad;
  auto evaluate = surface->table->normal;
  const KtStatus first = evaluate(surface, uv, normal);
  if (KI_FAILED(first)) return first;
  V3 n = load(normal);
  if (usable(n)) {
    if (flags_of(surface) & kReversed) store(n * -1.0, normal);
    return 0;
  }
  Box box(uv, range, ks_sf_vars());
  const KtStatus s = grow(box, kMaxPasses + 1, [&]() -> KtStatus {
    V3 sum;
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
      KtDouble at[2], sample[3];
      box.corner(i, at);
      if (KI_FAILED(evaluate(surface, at, sample))) {
        ++failed;
        continue;
      }
      sum = sum + load(sample);
    }
    if (failed == 4) return kNoEvaluation;
    if (!usable(sum)) return 1;
    store(normalised(sum, reversed_sign(surface)), normal);
    return 0;
  });
  if (s == kNoEvaluation) std::copy(kGiveUp, kGiveUp + 3, normal);
  return s;
}

KI_API KtStatus KiSurfaceGetNormalFromDerivs(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                             const KtDouble *du, const KtDouble *dv, KtDouble *normal) {
  if (!surface || !surface->table || !uv || !du || !dv || !normal) return kBad;
  const KtDouble sign = handed_sign(surface);
  const V3 n = cross(load(du), load(dv));
  if (usable(n)) {
    store(n * (sign / length(n)), normal);
    return 0;
  }
  if (flags_of(surface) & KI_SURF_OBJECT_HAS_NORMAL) return KiSurfaceGetNormal(surface, uv, range, normal);
  auto derivs = surface->table->derivs1;
  if (!derivs) return kBad;
  Box box(uv, range, ks_sf_vars());
  const KtStatus s = grow(box, kFromDerivsPasses, [&]() -> KtStatus {
    V3 sum;
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
      KtDouble at[2], p[3], su[3], sv[3];
      box.corner(i, at);
      if (KI_FAILED(derivs(surface, at, p, su, sv))) {
        ++failed;
        continue;
      }
      const V3 c = cross(load(su), load(sv));
      if (usable(c)) sum = sum + c * (1 / length(c));
    }
    if (failed == 4) return kNoEvaluation;
    if (!usable(sum)) return 1;
    store(normalised(sum, sign), normal);
    return 0;
  });
  if (s == kNoEvaluation) std::copy(kGiveUp, kGiveUp + 3, normal);
  return s;
}

KI_API KtStatus KiSurfaceCalculateNormal(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                         KtDouble *normal) {
  if (!surface || !surface->table || !uv || !normal) return kBad;
  const KtNat32 f = flags_of(surface);
  if (f & KI_SURF_OBJECT_HAS_NORMAL) return KiSurfaceGetNormal(surface, uv, range, normal);
  if (!(f & KI_SURF_OBJECT_HAS_DERIVS) || !surface->table->derivs1) return kBad;
  KtDouble p[3], du[3], dv[3];
  const KtStatus s = surface->table->derivs1(surface, uv, p, du, dv);
  if (KI_FAILED(s)) return s;
  return KiSurfaceGetNormalFromDerivs(surface, uv, range, du, dv, normal);
}

namespace {

// One first derivative being repaired: its sum over the samples of a pass and how
// many samples gave it.
struct Repair {
  KtDouble *out = nullptr;
  bool marked = false;
  V3 sum;
  int count = 0;
  // The second derivative that goes with it alone (Suu with Su, Svv with Sv).
  KtDouble *second = nullptr;
  V3 second_sum;
};

// The shared steps of both repairs: `sample` evaluates a corner into first
// derivatives (and second ones when asked).
template <typename Sample>
KtStatus repair(const KtDouble *uv, const KtDouble *range, KtDouble *du, KtDouble *dv,
                KtDouble *duu, KtDouble *duv, KtDouble *dvv, Sample sample) {
  Repair r[2];
  r[0].out = du, r[0].marked = !usable(load(du)), r[0].second = duu;
  r[1].out = dv, r[1].marked = !usable(load(dv)), r[1].second = dvv;
  if (!r[0].marked && !r[1].marked) return 0;
  Box box(uv, range, ks_sf_vars());
  return grow(box, kMaxPasses + 1, [&]() -> KtStatus {
    V3 cross_sum;
    int cross_count = 0;
    for (Repair &x : r) {
      x.sum = x.second_sum = V3{};
      x.count = 0;
    }
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
      KtDouble at[2], p[3], d[2][3] = {}, dd[3][3] = {};
      box.corner(i, at);
      if (KI_FAILED(sample(at, p, d[0], d[1], dd[0], dd[1], dd[2]))) {
        ++failed;
        continue;
      }
      bool gave_cross = false;
      for (int k = 0; k < 2; ++k) {
        Repair &x = r[k];
        if (!x.marked || !usable(load(d[k]))) continue;
        x.sum = x.sum + load(d[k]);
        ++x.count;
        x.second_sum = x.second_sum + load(dd[k == 0 ? 0 : 2]);
        gave_cross = true;
      }
      // The mixed derivative counts once for a sample, whichever repair took it.
      if (gave_cross) {
        cross_sum = cross_sum + load(dd[1]);
        ++cross_count;
      }
    }
    if (failed == 4) return kNoEvaluation;
    for (Repair &x : r) {
      if (!x.marked) continue;
      if (x.count == 0) {
        store(V3{}, x.out);
        if (duv) store(V3{}, x.second);
        continue;
      }
      const V3 mean = x.sum * (1.0 / x.count);
      store(mean, x.out);
      if (duv) store(x.second_sum * (1.0 / x.count), x.second);
      if (usable(mean)) x.marked = false;
    }
    if (duv) store(cross_count ? cross_sum * (1.0 / cross_count) : V3{}, duv);
    return r[0].marked || r[1].marked ? 1 : 0;
  });
}

}  // namespace

KI_API KtStatus KiSurfaceGetNonZeroDerivatives(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                               KtDouble *point, KtDouble *du, KtDouble *dv) {
  if (!surface || !surface->table || !surface->table->derivs1 || !uv || !point || !du || !dv) return kBad;
  auto derivs = surface->table->derivs1;
  const KtStatus s = derivs(surface, uv, point, du, dv);
  if (KI_FAILED(s)) return s;
  return repair(uv, range, du, dv, nullptr, nullptr, nullptr,
                [&](const KtDouble *at, KtDouble *p, KtDouble *su, KtDouble *sv, KtDouble *, KtDouble *, KtDouble *) {
                  return derivs(surface, at, p, su, sv);
                });
}

KI_API KtStatus KiSurfaceGetNonZeroDerivatives2(KtSurfaceObject *surface, const KtDouble *uv, const KtDouble *range,
                                                KtDouble *point, KtDouble *du, KtDouble *dv, KtDouble *duu,
                                                KtDouble *duv, KtDouble *dvv) {
  if (!surface || !surface->table || !surface->table->derivs2 || !uv || !point || !du || !dv || !duu || !duv || !dvv)
    return kBad;
  auto derivs = surface->table->derivs2;
  const KtStatus s = derivs(surface, uv, point, du, dv, duu, duv, dvv);
  if (KI_FAILED(s)) return s;
  return repair(uv, range, du, dv, duu, duv, dvv,
                [&](const KtDouble *at, KtDouble *p, KtDouble *su, KtDouble *sv, KtDouble *suu, KtDouble *suv,
                    KtDouble *svv) { return derivs(surface, at, p, su, sv, suu, suv, svv); });
}
