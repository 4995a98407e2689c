// The anisotropic reflection terms: reflectance classes 9 (diffuse) and 10 (specular)
// over a model of parallel cylinders of unit radius, their axes a distance d apart,
// sunk into a floor at height h above the axes. Per light sample the model finds the
// arc of a cylinder that is both lit and seen (shadowing by the neighbour, masking
// from the viewer), integrates the diffuse reflection over it in closed form and the
// highlight through a ten-term Chebyshev series of the integral of cos^(n+1), and
// mixes in the strip of floor between two cylinders that is lit and seen.
//
// The series is fitted once per exponent (KiAnisotropicTermUniforms) and only read
// while shading. A term call keeps its record on the caller's stack and hands it to
// the class as the calling thread's data; copies of it live in model states.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ki_lighting.h"
#include "ki_light.h"
#include "ki_reflectance.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishader.h"
#include "po_aniso.h"

namespace po {
namespace {

constexpr double kPi = std::numbers::pi, kHalfPiD = kPi / 2;
constexpr KtFloat kQuarterPi = 0.7853982f;
constexpr KtInt32 kCount = KI_ANISOTROPIC_COUNT;
constexpr double kGrazing = 0.001;   // V.N below this: the simple formulas
constexpr double kLeastArc = 1e-6;   // |Omega| below this divides by it
constexpr double kSameWithin = 1e-4; // copies' exponent, distance and height
constexpr double kLeastDistance = 0.01, kMostHeight = 0.99;

KtReflectanceClass *aniso_diffuse_class = nullptr;
KtReflectanceClass *aniso_specular_class = nullptr;

KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtVector cross(const KtVector &a, const KtVector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
KtVector scaled(const KtVector &a, KtFloat f) { return {a.x * f, a.y * f, a.z * f}; }

// The unit axis of the normal's component smallest in magnitude, y before x and z
// before either on ties.
KtVector smallest_axis(const KtVector &n) {
  const KtFloat ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  KtFloat least = ax;
  KtVector e{1, 0, 0};
  if (ay <= least) least = ay, e = {0, 1, 0};
  if (az <= least) e = {0, 0, 1};
  return e;
}

// How far a cylinder is seen (or lit) from a direction at angle theta from N: the arc
// toward the direction (plus), away from it (minus), and the floor seen (or lit).
struct Extent {
  double plus, minus, floor;
};
struct Profile {
  double d, h, phi_max, w, gap;
};

Profile profile_of(KtFloat d, KtFloat h) {
  Profile p{d, h, 0, std::sqrt(1.0 - double(h) * h), 0};
  const double phi_d = p.d < 2 ? std::asin(p.d / 2) : kHalfPiD;
  p.phi_max = std::min(phi_d, std::acos(p.h));
  p.gap = std::max(0.0, p.d - 2 * p.w);
  return p;
}

Extent extent_of(const Profile &p, double theta) {
  if (kHalfPiD - theta > p.phi_max) return {p.phi_max, p.phi_max, p.gap};
  const double c = std::cos(theta);
  Extent e{0, kHalfPiD - theta, 0};
  e.plus = p.d - 1 > 1 / c ? std::min(p.phi_max, kHalfPiD) : std::min(p.phi_max, theta + std::asin(p.d * c - 1));
  const double shadow = 1 / c - p.w - p.h * std::sin(theta) / c;
  e.floor = p.gap - std::max(0.0, std::min(p.gap, shadow));
  return e;
}

// G(x) = cos^(n+1)(x) / (n+1) where cos x > 0: a primitive of cos^n(t) sin t.
double tilt_primitive(KtFloat x, KtFloat n) {
  const double c = std::cos(x);
  return c > 0 ? std::pow(c, double(n) + 1) / (double(n) + 1) : 0.0;
}

/* ---- class methods ------------------------------------------------------------------------- */

KtAnisotropicData *data_of(KtReflectanceClass *cls) {
  return static_cast<KtAnisotropicData *>(KiReflectanceClassGetData(cls));
}

void add(KtColour &acc, const KtColour &c, double value) {
  acc.r += static_cast<KtFloat>(c.r * value);
  acc.g += static_cast<KtFloat>(c.g * value);
  acc.b += static_cast<KtFloat>(c.b * value);
}

// The factor of one sample at a grazing view: N.L unclamped for the diffuse class, the
// power of the mean of V and L along N for the specular one.
double grazing_factor(bool specular, const KtVector &v, const KtVector &l, const KtVector &n, KtFloat exponent) {
  if (!specular) return dot(n, l);
  const KtVector mean{0.5f * (v.x + l.x), 0.5f * (v.y + l.y), 0.5f * (v.z + l.z)};
  const KtFloat m = dot(mean, n);
  return m > 0 ? std::pow(double(m), double(exponent)) : 0.0;
}

void evaluate(bool specular, KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *first, KtColour *out) {
  KtAnisotropicData *data = data_of(cls);
  if (!data || !data->uniforms || !g || !g->N || !out) return;
  const KtVector n = *g->N, incident = g->unitI, v = scaled(incident, -1);
  const auto e = static_cast<KtFloat>(data->exponent), d = static_cast<KtFloat>(data->distance),
             h = static_cast<KtFloat>(data->height);
  KtColour acc = *out;
  const KtFloat vn = dot(v, n);
  for (KtLightSample *s = first; s;) {
    double value;
    if (vn >= kGrazing || std::isnan(vn)) {
      const AnisoFactors f =
          ki_po_aniso_get_diffuse_and_specular(*data->uniforms, e, d, h, &s->direction, n, incident, data->direction);
      value = specular ? f.ks : f.kd;
    } else {
      value = grazing_factor(specular, v, s->direction, n, e);
    }
    add(acc, s->colour, value);
    s = s->next;
    if (s == first) break;
  }
  *out = acc;
  KtColour *result = specular ? data->specular_result : data->diffuse_result;
  if (result) *result = acc;
}

void po_anisotropic_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *first, KtColour *out) {
  evaluate(false, cls, g, first, out);
}
void po_anisotropic_specular_term(KtReflectanceClass *cls, KtShaderGlobals *g, KtLightSample *first,
                                  KtColour *out) {
  evaluate(true, cls, g, first, out);
}

// A copy owns its uniforms block, its two colours and its direction, each allocated
// on its own; a null part is copied as zeros.
template <typename T> void copy_part(T *to, const T *from) {
  if (from)
    std::memcpy(to, from, sizeof(T));
  else
    std::memset(to, 0, sizeof(T));
}

void release_copy(KtAnisotropicData *c) {
  KiDeallocate(c->uniforms);
  KiDeallocate(c->diffuse_result);
  KiDeallocate(c->specular_result);
  KiDeallocate(c->direction);
  KiDeallocate(c);
}

KtStatus po_anisotropic_data_copy_create(KtReflectanceClass *cls, void **copy) {
  if (!copy) return KI_STATUS_BAD_ARG;
  *copy = nullptr;
  const KtAnisotropicData *data = data_of(cls);
  if (!data) return 0;
  auto *c = static_cast<KtAnisotropicData *>(KiAllocate(sizeof(KtAnisotropicData)));
  if (!c) return KI_STATUS_FATAL_MEMORY;
  *c = KtAnisotropicData{static_cast<KtAnisotropicUniforms *>(KiAllocate(sizeof(KtAnisotropicUniforms))),
                         static_cast<KtColour *>(KiAllocate(sizeof(KtColour))),
                         static_cast<KtColour *>(KiAllocate(sizeof(KtColour))),
                         data->exponent,
                         static_cast<KtVector *>(KiAllocate(sizeof(KtVector))),
                         data->distance,
                         data->height};
  if (!c->uniforms || !c->diffuse_result || !c->specular_result || !c->direction) {
    release_copy(c);
    return KI_STATUS_FATAL_MEMORY;
  }
  copy_part(c->uniforms, data->uniforms);
  copy_part(c->diffuse_result, data->diffuse_result);
  copy_part(c->specular_result, data->specular_result);
  copy_part(c->direction, data->direction);
  *copy = c;
  return 0;
}

KtStatus po_anisotropic_data_copy_destroy(KtReflectanceClass *, void *copy) {
  if (copy) release_copy(static_cast<KtAnisotropicData *>(copy));
  return 0;
}

bool differ(double a, double b) {
  const double diff = a - b;
  return !(diff > -kSameWithin && diff < kSameWithin);
}
template <typename T> bool differ_bytes(const T *a, const T *b) { return std::memcmp(a, b, sizeof(T)) != 0; }

KtStatus po_anisotropic_data_compare(KtReflectanceClass *, void *left, void *right, KtInt32 *differs) {
  if (!differs) return KI_STATUS_BAD_ARG;
  *differs = 0;
  if (!left || !right) return 0;
  const auto *a = static_cast<const KtAnisotropicData *>(left), *b = static_cast<const KtAnisotropicData *>(right);
  *differs = differ(a->exponent, b->exponent) || differ(a->distance, b->distance) || differ(a->height, b->height) ||
             differ_bytes(a->direction, b->direction) || differ_bytes(a->diffuse_result, b->diffuse_result) ||
             differ_bytes(a->specular_result, b->specular_result) || differ_bytes(a->uniforms, b->uniforms);
  return 0;
}

KtReflectanceClass *make_class(KtNat32 id, KtFunc term) {
  KtReflectanceClass *cls = KiReflectanceClassCreate(id);
  if (!cls) return nullptr;
  KiReflectanceClassSetMethod(cls, KI_REFLCLASS_METHOD_TERM, term);
  KiReflectanceClassSetMethod(cls, KI_REFLCLASS_METHOD_COPY_DATA, ki::as_func(po_anisotropic_data_copy_create));
  KiReflectanceClassSetMethod(cls, KI_REFLCLASS_METHOD_DESTROY_DATA, ki::as_func(po_anisotropic_data_copy_destroy));
  KiReflectanceClassSetMethod(cls, KI_REFLCLASS_METHOD_COMPARE_DATA, ki::as_func(po_anisotropic_data_compare));
  return cls;
}

// One term call: the record on this stack as the class's data for the generic term.
KtStatus term_call(KtReflectanceClass *cls, KtAnisotropicUniforms *uniforms, KtColour *out, KtDouble exponent,
                   KtVector *direction, KtDouble distance, KtDouble height) {
  if (out) *out = KtColour{0, 0, 0};
  // Without a series or a class there is nothing to sum: the term adds no light.
  if (!cls || !uniforms || !out || !direction) return KI_STATUS_BAD_ARG;
  KtColour diffuse{0, 0, 0}, specular{0, 0, 0};
  KtAnisotropicData data{uniforms,
                         &diffuse,
                         &specular,
                         exponent,
                         direction,
                         std::max(kLeastDistance, distance),
                         height > kMostHeight ? kMostHeight : std::max(0.0, height)};
  KiReflectanceClassSetData(cls, &data);
  const KtStatus s = KiGenericReflectanceTerm(cls, out);
  // The record dies with this call: the class keeps no pointer to it.
  KiReflectanceClassSetData(cls, nullptr);
  return s;
}

}  // namespace

KtFloat ki_po_chebev(KtFloat a, KtFloat b, const KtFloat *e, KtInt32 count, KtFloat x) {
  if (count <= 1) return 0.5f * e[0];
  const KtFloat y = (2 * x - a - b) / (b - a), y2 = 2 * y;
  KtFloat s = 0, sp = 0;
  for (KtInt32 j = count - 1; j >= 1; --j) {
    const KtFloat next = y2 * s - sp + e[j];
    sp = s;
    s = next;
  }
  return y * s - sp + 0.5f * e[0];
}

AnisoFactors ki_po_aniso_get_diffuse_and_specular(const KtAnisotropicUniforms &u, KtFloat n, KtFloat d, KtFloat h,
                                                  KtVector *light, const KtVector &nrm, const KtVector &incident,
                                                  KtVector *direction) {
  // 1. Frame: D in the tangent plane; a D along N becomes N x e.
  KtVector w = cross(*direction, nrm);
  if (std::sqrt(double(dot(w, w))) < 1e-20) w = smallest_axis(nrm);
  *direction = cross(nrm, w);
  const KtVector D = *direction;
  // 2. Light angle.
  KtVector &L = *light;
  L = scaled(L, static_cast<KtFloat>(1 / std::sqrt(double(dot(L, L)))));
  const KtFloat LN = dot(L, nrm), LD = dot(L, D);
  const double sigma_l = LD < 0 ? -1 : 1;
  const KtFloat tL = std::fabs(LD);
  // A direction along the groove axis has no projection on the cross-section: its
  // angle there is taken as straight above, the limit of a direction tipped off the
  // axis (its light's integrals vanish with LN and tL all the same).
  const auto section_angle = [](double along, double up) {
    const double r = std::sqrt(along * along + up * up);
    return r > 0 ? std::asin(along / r) : 0.0;
  };
  const double theta_l = section_angle(tL, LN);
  // 3. View angle.
  const KtFloat VN = -dot(incident, nrm), VD = -dot(incident, D);
  const double sigma_v = VD < 0 ? -1 : 1;
  const double theta_v = std::fabs(section_angle(VD, VN));
  // 4 to 6. Extent, shadowing and masking.
  const Profile p = profile_of(d, h);
  const Extent lit = extent_of(p, theta_l), seen = extent_of(p, theta_v);
  // 7. The lit and visible arc, from -A to +B in the light's frame.
  const bool same = sigma_l == sigma_v;
  const double A = same ? std::min(lit.minus, seen.minus) : std::min(lit.minus, seen.plus);
  const double B = same ? std::min(lit.plus, seen.plus) : std::min(lit.plus, seen.minus);
  const double cv = std::cos(theta_v);
  const double w_vis = (std::sin(seen.plus - theta_v) + std::sin(seen.minus + theta_v)) / cv;
  const double w_lit = same ? (std::sin(B - theta_v) + std::sin(A + theta_v)) / cv
                            : (std::sin(A - theta_v) + std::sin(B + theta_v)) / cv;
  // 8. Diffuse integral over u from u0 to u1.
  const double u0 = kHalfPiD - B, u1 = kHalfPiD + A, psi = same ? kHalfPiD - theta_v : kHalfPiD + theta_v;
  const double s0 = std::sin(u0), c0 = std::cos(u0), s1 = std::sin(u1), c1 = std::cos(u1);
  const double cp = std::cos(psi), sp = std::sin(psi), span = u1 - u0, squares = s1 * s1 - s0 * s0;
  const auto kd_n = static_cast<KtFloat>(0.5 * LN * (cp * squares + sp * (span - s1 * c1 + s0 * c0)));
  const auto kd_t = static_cast<KtFloat>(0.5 * tL * (sp * squares + cp * (span + s1 * c1 - s0 * c0)));
  const double omega = cp * (s1 - s0) + sp * (c0 - c1);
  const KtFloat P = omega > -kLeastArc && omega < kLeastArc ? 1e-6f : static_cast<KtFloat>(omega);
  KtFloat kd = (kd_n + kd_t) / P;
  // 9. Specular integral through the series. A light straight against the view has no
  // half vector and so no highlight; a half vector along the groove axis has no angle
  // on the cross-section, where its tilt leaves no highlight either.
  KtVector H{L.x - incident.x, L.y - incident.y, L.z - incident.z};
  const double H2 = dot(H, H);
  KtFloat ks = 0, HN = 0;
  if (H2 > 0) {
    H = scaled(H, static_cast<KtFloat>(1 / std::sqrt(H2)));
    HN = dot(H, nrm);
    const KtFloat HD = static_cast<KtFloat>(sigma_l) * dot(H, D);
    const KtFloat beta = std::asin(std::clamp(dot(cross(nrm, D), H), -1.0f, 1.0f));
    const KtFloat HR = std::sqrt(HN * HN + HD * HD);
    const KtFloat gamma = HR > 0 ? std::acos(std::clamp(HD / HR, -1.0f, 1.0f)) : 0.0f;
    const KtFloat x1 = std::clamp(gamma - static_cast<KtFloat>(u0), -kHalfPi, kHalfPi);
    const KtFloat x2 = std::clamp(gamma - static_cast<KtFloat>(u1), -kHalfPi, kHalfPi);
    const KtFloat dF = ki_po_chebev(-kHalfPi, kHalfPi, u.coefficients, u.count, x1) -
                       ki_po_chebev(-kHalfPi, kHalfPi, u.coefficients, u.count, x2);
    const double dG = tilt_primitive(x2, n) - tilt_primitive(x1, n);
    const KtFloat cb = std::cos(beta);
    const double tilt = cb > 0 ? std::pow(double(cb), double(n)) : 0.0;
    const double cg = std::cos(gamma), sg = std::sin(gamma), cpf = std::cos(static_cast<KtFloat>(psi)),
                 spf = std::sin(static_cast<KtFloat>(psi));
    const double Ks = tilt * ((dF * cg + dG * sg) * cpf - spf * (dG * cg - dF * sg));
    ks = static_cast<KtFloat>(Ks / P);
  }
  // 10. The floor strip lit and seen, mixed in by width.
  const double f_lv = same ? std::min(seen.floor, lit.floor) : std::max(0.0, seen.floor - p.gap + lit.floor);
  const double T = seen.floor + w_vis;
  const auto arc_share = static_cast<KtFloat>(w_lit / T), floor_share = static_cast<KtFloat>(f_lv / T);
  kd = arc_share * kd + dot(nrm, L) * floor_share;
  const double floor_highlight = HN > 0 ? std::pow(double(HN), double(n)) : 0.0;
  ks = static_cast<KtFloat>(arc_share * ks + floor_highlight * floor_share);
  return {kd, ks};
}

KtStatus ks_po_init_reflection_terms() {
  aniso_diffuse_class = make_class(KI_REFLCLASS_ANISOTROPIC_DIFFUSE, ki::as_func(po_anisotropic_term));
  aniso_specular_class = make_class(KI_REFLCLASS_ANISOTROPIC_SPECULAR, ki::as_func(po_anisotropic_specular_term));
  return 0;
}

KtStatus ks_po_term_reflection_terms() {
  for (KtReflectanceClass **cls : {&aniso_diffuse_class, &aniso_specular_class}) {
    if (*cls) KiReflectanceClassDestroy(*cls);
    *cls = nullptr;
  }
  return 0;
}

}  // namespace po

using po::kHalfPi;

KI_API KtAnisotropicUniforms *KiAnisotropicTermUniforms(KtDouble exponent) {
  auto *u = static_cast<KtAnisotropicUniforms *>(KiAllocate(sizeof(KtAnisotropicUniforms)));
  if (!u) return nullptr;
  std::memset(u, 0, sizeof *u);
  u->count = po::kCount;
  auto *f = static_cast<KtFloat *>(KiAllocate(po::kCount * sizeof(KtFloat)));
  auto *g = static_cast<KtFloat *>(KiAllocate(po::kCount * sizeof(KtFloat)));
  if (!f || !g) {
    // Without scratch space the series stays zero: no highlight, no failure.
    KiDeallocate(f);
    KiDeallocate(g);
    return u;
  }
  // The function at the Chebyshev nodes of [-1, 1], which maps onto [-pi/2, pi/2].
  const auto p = static_cast<KtFloat>(exponent + 1);
  for (KtInt32 k = 0; k < po::kCount; ++k) {
    const auto x = static_cast<KtFloat>(std::cos(po::kPi * (k + 0.5) / po::kCount));
    const auto c = static_cast<KtFloat>(std::cos(x * po::kHalfPiD));
    f[k] = c > 0 ? std::pow(c, p) : 0.0f;
  }
  for (KtInt32 j = 0; j < po::kCount; ++j) {
    KtFloat sum = 0;
    for (KtInt32 k = 0; k < po::kCount; ++k)
      sum += static_cast<KtFloat>(std::cos(po::kPi * j * (k + 0.5) / po::kCount)) * f[k];
    g[j] = 0.2f * sum;
  }
  // The integrated series; e0 makes it vanish at -pi/2.
  KtFloat *e = u->coefficients;
  for (KtInt32 j = 1; j < po::kCount - 1; ++j) e[j] = po::kQuarterPi * (g[j - 1] - g[j + 1]) / static_cast<KtFloat>(j);
  e[po::kCount - 1] = po::kQuarterPi * g[po::kCount - 2] / static_cast<KtFloat>(po::kCount - 1);
  KtFloat alternating = 0;
  for (KtInt32 j = 1; j < po::kCount; ++j) alternating += j % 2 ? e[j] : -e[j];
  e[0] = 2 * alternating;
  KiDeallocate(f);
  KiDeallocate(g);
  return u;
}

KI_API KtStatus KiAnisotropicSpecularTerm(KtAnisotropicUniforms *uniforms, KtColour *out, KtDouble exponent,
                                          KtVector *direction, KtDouble distance, KtDouble height) {
  return po::term_call(po::aniso_specular_class, uniforms, out, exponent, direction, distance, height);
}

KI_API KtStatus KiAnisotropicDiffuseTerm(KtAnisotropicUniforms *uniforms, KtColour *out, KtDouble exponent,
                                         KtVector *direction, KtDouble distance, KtDouble height) {
  return po::term_call(po::aniso_diffuse_class, uniforms, out, exponent, direction, distance, height);
}
