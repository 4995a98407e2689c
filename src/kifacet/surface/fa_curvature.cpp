// Curvature at a facet vertex from the two fundamental forms; where the first
// is singular, the mean of the curvature at the corners of a growing parameter
// rectangle round the vertex; where even that finds nothing, signed markers.

#include <cmath>

#include "fa_curvature.h"
#include "fa_internal.h"
#include "ki_numeric.h"

namespace {

using namespace fa;

constexpr KtDouble kNeighbourhoodStep = 0.01;  // of the parameter range, per widening
constexpr KtStatus kOnlyMarkers = 0x40000022u;

double dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

double precision() { return ks_fa_get_precision_tols()[1]; }

struct Forms {
  double e, f, g, l, m, n;
  Forms(const KtDouble *normal, const KtDouble *pu, const KtDouble *pv, const KtDouble *puu, const KtDouble *puv,
        const KtDouble *pvv)
      : e(dot(pu, pu)), f(dot(pu, pv)), g(dot(pv, pv)), l(dot(normal, puu)), m(dot(normal, puv)), n(dot(normal, pvv)) {}
  double d() const { return e * g - f * f; }
  double gauss_numerator() const { return l * n - m * m; }
  double mean_numerator() const { return e * n - 2 * f * m + g * l; }
};

// The root of S^2 - 4K, which rounding can take a hair below 0 at an umbilic.
double discriminant_root(double s, double k) {
  const double x = s * s - 4 * k;
  return x > 0 ? KiSqrtFast(x) : 0;
}

// Gaussian, mean, absolute, minimum, maximum; false when the first form is singular.
bool curvature(const Forms &w, double out[5]) {
  const double d = w.d();
  if (std::fabs(d) < precision()) return false;
  const double k = w.gauss_numerator() / d, s = w.mean_numerator() / d;
  const double r = discriminant_root(s, k);
  out[0] = k;
  out[1] = s / 2;
  out[2] = k > 0 || -k < precision() ? std::fabs(s) : r;
  out[3] = (s - r) / 2;
  out[4] = (s + r) / 2;
  return true;
}

void store(KtNat32 selection, const double values[5], const FaCurvatureOut &out) {
  for (int i = 0; i < 5; ++i)
    if ((selection & (1u << i)) && out.slot[i]) *out.slot[i] = static_cast<KtFloat>(values[i]);
}

double marker(double quantity) {
  if (std::fabs(quantity) < precision()) return 0;
  return quantity < 0 ? -kCurvMarker : kCurvMarker;
}

// From the vertex's own derivatives, not divided by the singular form.
void markers(const Forms &w, double out[5]) {
  const double dg = w.gauss_numerator(), sm = w.mean_numerator();
  const double root = std::sqrt(std::fmax(sm * sm - 4 * dg, 0.0));
  out[0] = marker(dg);
  out[1] = marker(sm);
  out[2] = dg < 0 && -dg >= precision() ? kCurvMarker : std::fabs(marker(sm));
  out[3] = marker(sm - root);
  out[4] = marker(sm + root);
}

enum class Sample { missed, singular, found };

// The curvature at (u, v) through the surface's own evaluation.
Sample curvature_at(const FaSurfaceRecord &s, const KtDouble uv[2], double out[5]) {
  KtDouble p[3], du[3], dv[3], duu[3], duv[3], dvv[3], normal[3];
  if (KI_FAILED(s.surface->table->derivs2(s.surface, uv, p, du, dv, duu, duv, dvv)) ||
      KI_FAILED(KiSurfaceGetNormalFromDerivs(s.surface, uv, s.range, du, dv, normal)))
    return Sample::missed;
  return curvature(Forms(normal, du, dv, duu, duv, dvv), out) ? Sample::found : Sample::singular;
}

// Widens a rectangle round (u, v) by a hundredth of the range a time until one of
// its corners gives a curvature; false when every corner misses or the rectangle
// has reached the range.
bool neighbourhood(const FaSurfaceRecord &s, const KtDouble uv[2], double out[5]) {
  if (!s.surface || !s.surface->table || !s.surface->table->derivs2) return false;
  const double *r = s.range;
  const double du = kNeighbourhoodStep * (r[1] - r[0]), dv = kNeighbourhoodStep * (r[3] - r[2]);
  double lo_u = uv[0], hi_u = uv[0], lo_v = uv[1], hi_v = uv[1];
  for (;;) {
    if (lo_u <= r[0] && hi_u >= r[1] && lo_v <= r[2] && hi_v >= r[3]) return false;
    lo_u = std::fmax(lo_u - du, r[0]), hi_u = std::fmin(hi_u + du, r[1]);
    lo_v = std::fmax(lo_v - dv, r[2]), hi_v = std::fmin(hi_v + dv, r[3]);
    const KtDouble corners[4][2] = {{lo_u, lo_v}, {hi_u, lo_v}, {hi_u, hi_v}, {lo_u, hi_v}};
    double sum[5] = {};
    int found = 0, missed = 0;
    for (const auto &c : corners) {
      double here[5];
      const Sample got = curvature_at(s, c, here);
      if (got == Sample::missed) ++missed;
      if (got != Sample::found) continue;
      for (int i = 0; i < 5; ++i) sum[i] += here[i];
      ++found;
    }
    if (missed == 4) return false;
    if (found) {
      for (int i = 0; i < 5; ++i) out[i] = sum[i] / found;
      return true;
    }
  }
}

}  // namespace

KtStatus KsFacetCalculateCurvature(const FaSurfaceRecord *surface, const KtDouble uv[2], const KtDouble normal[3],
                                   const KtDouble pu[3], const KtDouble pv[3], const KtDouble puu[3],
                                   const KtDouble puv[3], const KtDouble pvv[3], KtNat32 selection,
                                   const FaCurvatureOut &out) {
  const Forms here(normal, pu, pv, puu, puv, pvv);
  double values[5];
  if (curvature(here, values) || (surface && uv && neighbourhood(*surface, uv, values))) {
    store(selection, values, out);
    return 0;
  }
  markers(here, values);
  store(selection, values, out);
  return kOnlyMarkers;
}
