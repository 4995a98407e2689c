// Fresnel reflectances: the dielectric form, the conductor form with a complex index
// per colour channel, and the dielectric form with wave impedances, each at the
// calling thread's current point.

#include "reflectance/sh_optics.hpp"
#include "si_internal.h"

namespace {

// Only the ratio of this value to the caller's impedance affects the result in
// KiFresnelReflectCoeff, so the caller has to give its impedance in the same unit.
constexpr KtDouble kFreeSpaceImpedance = 376.7;

// Null unless a context, its globals and a normal all exist, so callers may dereference g->N after
// the one test of g.
KtShaderGlobals *point_globals() {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  return g && g->N ? g : nullptr;
}

}  // namespace

namespace sh {

KtInt32 fresnel_dielectric(const KtVector &I, const KtVector &N, KtDouble eta, KtFloat *reflectance,
                           KtVector *reflected, KtVector *transmitted) {
  KtDouble c = dot(N, I);
  // Done before the side is known, because N enters twice and its sign cancels; it is therefore
  // also set at total reflection.
  if (reflected) *reflected = I - (2.0 * c) * N;
  const bool front = c <= 0.0;
  // e is the incident index over the transmitting one, and g2 is the inverse ratio squared plus c
  // squared minus 1. With eta 1.5 met head on from the front, e is 0.667 and g2 is 2.25.
  KtDouble e, g2;
  if (front) {
    c = -c;
    e = 1.0 / eta;
    g2 = eta * eta + c * c - 1.0;
  } else {
    e = eta;
    g2 = (1.0 / eta) * (1.0 / eta) + c * c - 1.0;
  }
  // A negative g2 has no real root: no ray passes. From behind with eta 1.5 and c 0.6, g2 is 0.444
  // + 0.36 - 1 = -0.196. *transmitted stays unwritten.
  if (g2 < 0.0) {
    *reflectance = 1.0f;
    return 0;
  }
  const KtDouble g = std::sqrt(g2);
  if (transmitted) {
    const KtDouble d = front ? c - g : g - c;
    *transmitted = e * (I + d * N);
  }
  // The two factors combine both polarisations. For g 1.5 and c 1, a is 0.2 and b is 1, so the
  // reflectance is 0.5 * 0.04 * 2 = 0.04.
  const KtDouble a = (g - c) / (g + c);
  const KtDouble b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
  *reflectance = static_cast<KtFloat>(0.5 * a * a * (1.0 + b * b));
  return 1;
}

KtFloat fresnel_conductor(KtDouble c, KtDouble n, KtDouble k) {
  const KtDouble s2 = 1.0 - c * c;
  const KtDouble d = n * n - k * k - s2;
  const KtDouble f = -2.0 * n * k;
  // At this point a is still the square of the real part of the complex root; the branch below
  // takes the root.
  KtDouble a = (d + std::sqrt(f * f + d * d)) / 2.0;
  KtDouble b;
  // The test keeps the division by a away from zero. a comes out as 0 when f is 0 and d is not
  // positive, and then the root is purely imaginary with size sqrt(-d). The sign of b does not
  // matter, since b is only used squared.
  if (a > 0.0) {
    a = std::sqrt(a);
    b = f / (2.0 * a);
  } else {
    b = std::sqrt(-d);  // a keeps the value of its square
  }
  // t is half the reflectance of one polarisation; the return adds the other as t times a ratio.
  // With n 1.5, k 0 and c 1, t is 0.02 and the ratio 1, giving 0.04, the same as the dielectric
  // form.
  const KtDouble t = 0.5 * (b * b + (a - c) * (a - c)) / (b * b + (a + c) * (a + c));
  const KtDouble u = (b * c) * (b * c);
  const KtDouble v = (a + c) * c - 1.0;
  const KtDouble w = 1.0 + (a - c) * c;
  return static_cast<KtFloat>(t + t * (u + v * v) / (u + w * w));
}

void fresnel_conductor(const KtVector &I, const KtVector &N, const KtColour &n, const KtColour &k, KtColour *out,
                       KtVector *reflected) {
  const KtDouble ni = dot(N, I);
  if (reflected) *reflected = I - (2.0 * ni) * N;
  // The absolute value makes both sides of the surface reflect alike.
  const KtDouble c = std::fabs(ni);
  *out = KtColour{fresnel_conductor(c, n.r, k.r), fresnel_conductor(c, n.g, k.g), fresnel_conductor(c, n.b, k.b)};
}

}  // namespace sh

using namespace sh;

KI_API KtInt32 KiFresnelSolidReflect(KtFloat *reflectance, KtVector *reflected, KtVector *transmitted,
                                     KtDouble index) {
  KtShaderGlobals *g = point_globals();
  // This 0 leaves the outputs untouched, whereas the 0 for total internal reflection comes with
  // reflectance 1.
  if (!g || !reflectance) return 0;
  return fresnel_dielectric(g->unitI, *g->N, index, reflectance, reflected, transmitted);
}

KI_API void KiFresnelReflect(KtColour *reflectance, KtVector *reflected, const KtColour *index,
                             const KtColour *absorption) {
  KtShaderGlobals *g = point_globals();
  if (!g || !reflectance || !index || !absorption) return;
  fresnel_conductor(g->unitI, *g->N, *index, *absorption, reflectance, reflected);
}

KI_API KtInt32 KiFresnelReflectCoeff(KtFloat *reflectance, KtVector *reflected, KtVector *transmitted,
                                     KtDouble index, KtDouble impedance, KtNat32 *word_a, KtNat32 *word_b) {
  KtShaderGlobals *g = point_globals();
  if (!g || !reflectance) return 0;
  // The shared normal itself is normalised: later terms of the point see it so.
  KtVector &N = *g->N;
  normalise(N);
  KtVector V = -g->unitI;
  normalise(V);
  KtDouble c = dot(V, N);
  if (reflected) *reflected = (2.0 * c) * N - V;
  KtDouble eta, z1, z2, scale;
  KtVector base;
  // V on the side of N means the ray enters the material. z1 is then the impedance on the incident
  // side and z2 the one beyond; the other branch swaps them and turns c positive.
  if (c >= 0.0) {
    eta = 1.0 / index;
    base = -N;
    z1 = kFreeSpaceImpedance;
    z2 = impedance;
    scale = index;
  } else {
    c = -c;
    eta = index;
    base = N;
    z1 = impedance;
    z2 = kFreeSpaceImpedance;
    scale = 1.0 / index;
    // The copy has to come before the clearing, or word_a would receive the 0. Without word_a,
    // word_b is cleared all the same.
    if (word_a && word_b) *word_a = *word_b;
    if (word_b) *word_b = 0;
  }
  // Snell's law as the squared cosine of the transmitted ray: entering index 1.5 at c 0.6 gives 1
  // - 0.444 * 0.64 = 0.716. Below zero no ray passes.
  const KtDouble k = 1.0 - eta * eta * (1.0 - c * c);
  if (k < 0.0 || k > 1.0) {
    *reflectance = 1.0f;
    return 0;
  }
  const KtDouble ct = std::sqrt(k);
  if (transmitted) *transmitted = g->unitI + (ct * scale) * base;
  // rs and rp are amplitude ratios, one for each polarisation; averaging their squares drops the
  // signs. Head on, with an impedance of 376.7 / 1.5, both are -0.2 and the reflectance is 0.04.
  const KtDouble rs = (z2 * ct - z1 * c) / (z1 * c + z2 * ct);
  const KtDouble rp = (z2 * c - z1 * ct) / (z1 * ct + z2 * c);
  *reflectance = static_cast<KtFloat>(0.5 * (rs * rs + rp * rp));
  return 1;
}
