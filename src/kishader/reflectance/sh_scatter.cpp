// Random outgoing directions of secondary rays: cosine-weighted diffuse directions,
// glossy reflection and transmission about a cos^n lobe, the same weighted by the
// conductor or dielectric Fresnel reflectance, and the integral of the glossy lobe.
// Random numbers come from the calling thread's scatter generator.

#include <cmath>

#include "reflectance/sh_optics.hpp"
#include "si_internal.h"

namespace {

using namespace sh;

constexpr KtDouble kTwoPi = 6.283185307179586;
constexpr int kAttempts = 5;
constexpr KtBitfield kReflected = 0x40000u;
constexpr KtBitfield kTransmitted = 0x80000u;

KtDouble uniform() {
  SiContext *c = ks_si_context();
  return c ? KiRandomGeneratorDouble(c->scatter_random) : 0.0;
}

// Tangent and bitangent of the frame about A: the tangent is A crossed with the axis
// of A's smallest component (ties go to y over x and to z over either).
void frame(const KtVector &A, KtVector *T, KtVector *B) {
  const KtFloat ax = std::fabs(A.x), ay = std::fabs(A.y), az = std::fabs(A.z);
  int k = ax < ay ? 0 : 1;
  if ((k == 0 ? ax : ay) >= az) k = 2;
  KtVector t = k == 0 ? KtVector{0, A.z, -A.y} : k == 1 ? KtVector{-A.z, 0, A.x} : KtVector{A.y, -A.x, 0};
  normalise(t);
  *T = t;
  *B = KtVector{t.y * A.z - t.z * A.y, t.z * A.x - t.x * A.z, t.x * A.y - t.y * A.x};
}

KtVector in_frame(const KtVector &A, KtDouble phi, KtDouble sin_theta, KtDouble cos_theta) {
  KtVector T, B;
  frame(A, &T, &B);
  const KtDouble x = sin_theta * std::cos(phi), y = sin_theta * std::sin(phi);
  return KtVector{static_cast<KtFloat>(x * T.x + y * B.x + cos_theta * A.x),
                  static_cast<KtFloat>(x * T.y + y * B.y + cos_theta * A.y),
                  static_cast<KtFloat>(x * T.z + y * B.z + cos_theta * A.z)};
}

KtVector diffuse_direction(const KtVector &N) {
  const KtDouble phi = kTwoPi * uniform();
  const KtDouble u2 = uniform();
  return in_frame(N, phi, std::sqrt(u2), std::sqrt(1.0 - u2));
}

// A direction of the cos^n lobe about A; its cosine to A in *cos_theta.
KtVector lobe_direction(const KtVector &A, KtDouble n, KtDouble *cos_theta) {
  const KtDouble phi = kTwoPi * uniform();
  const KtDouble c = std::pow(uniform(), 1.0 / (n + 1.0));
  *cos_theta = c;
  return in_frame(A, phi, std::sin(std::acos(c)), c);
}

// The glossy reflection; the lobe normal always in *H.
void glossy_reflection(const KtVector &N, KtDouble n, const KtVector &I, KtVector *out, KtVector *H) {
  const KtFloat ni = dot(N, I);
  const KtVector axis = ni >= 0.0f ? -N : N;
  const KtDouble q = ni >= 0.0f ? -ni : ni;
  for (int i = 0; i < kAttempts; ++i) {
    KtDouble cos_theta = 0;
    const KtVector h = lobe_direction(axis, n, &cos_theta);
    const KtDouble ih = dot(I, h);
    if (q > cos_theta * 2.0 * ih) {
      *out = I - (2.0 * ih) * h;
      *H = h;
      return;
    }
  }
  *H = N;
  *out = diffuse_direction(N);
}

// Up to five refractions of I about lobe normals about N; true on the first success.
bool glossy_transmission(const KtVector &N, KtDouble n, const KtVector &I, KtDouble eta, KtVector *out,
                         KtVector *H) {
  for (int i = 0; i < kAttempts; ++i) {
    KtDouble cos_theta = 0;
    const KtVector h = lobe_direction(N, n, &cos_theta);
    if (KiRefract(out, &I, &h, eta)) {
      *H = h;
      return true;
    }
  }
  return false;
}

// The solid scatter; the lobe normal in *H (left alone when nothing scatters).
void solid_scatter(const KtVector &N, KtDouble n, const KtVector &I, KtDouble eta, KtBitfield *flags, KtVector *out,
                   KtVector *H) {
  const KtBitfield f = *flags;
  const bool transmit = (f & KI_SCATTER_TRANSMIT) != 0;
  if (f & KI_SCATTER_REFLECT) {
    if (!transmit || dot(I, N) <= 0.0f) {
      *flags = KI_SCATTER_GLOSSY_REFLECTION;
      glossy_reflection(N, n, I, out, H);
      return;
    }
    *flags = glossy_transmission(N, n, I, eta, out, H) ? KI_SCATTER_GLOSSY_TRANSMISSION : 0;
    return;
  }
  if (!transmit) {
    *flags = 0;
    return;
  }
  if (glossy_transmission(N, n, I, eta, out, H)) {
    *flags = KI_SCATTER_GLOSSY_TRANSMISSION;
    return;
  }
  *flags = KI_SCATTER_GLOSSY_REFLECTION;
  glossy_reflection(N, n, I, out, H);
}

}  // namespace

KI_API KtStatus KiDiffuseScatter(const KtVector *normal, KtVector *out) {
  if (!normal || !out) return si::kBad;
  *out = diffuse_direction(*normal);
  return 0;
}

KI_API KtStatus KiSpecularScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident, KtVector *out,
                                  KtVector *lobe_normal) {
  if (!normal || !incident || !out) return si::kBad;
  KtVector H;
  glossy_reflection(*normal, exponent, *incident, out, &H);
  if (lobe_normal) *lobe_normal = H;
  return 0;
}

KI_API KtStatus KiSpecularSolidScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident,
                                       KtFloat index, KtBitfield *flags, KtVector *out, KtVector *lobe_normal) {
  if (!normal || !incident || !flags || !out) return si::kBad;
  KtVector H = *normal;
  solid_scatter(*normal, exponent, *incident, index, flags, out, &H);
  if (lobe_normal && *flags) *lobe_normal = H;
  return 0;
}

KI_API KtStatus KiSpecularFresnelScatter(const KtVector *normal, const KtColour *index, const KtColour *absorption,
                                         KtFloat exponent, const KtVector *incident, KtVector *out,
                                         KtColour *weight) {
  if (!normal || !index || !absorption || !incident || !out || !weight) return si::kBad;
  KtVector H;
  glossy_reflection(*normal, exponent, *incident, out, &H);
  // The weight and the mirror direction about the lobe normal (N after the diffuse
  // fallback).
  fresnel_conductor(*incident, H, *index, *absorption, weight, out);
  return 0;
}

KI_API KtStatus KiSpecularSolidFresnelScatter(const KtVector *normal, KtFloat exponent, const KtVector *incident,
                                              KtFloat index, KtBitfield *flags, KtVector *out, KtColour *weight) {
  if (!normal || !incident || !flags || !out || !weight) return si::kBad;
  const KtVector N = *normal;
  KtVector H = N;
  solid_scatter(N, exponent, *incident, index, flags, out, &H);
  if (*flags == 0) return 0;
  if (dot(H, N) < 0.0f) H = -H;
  KtFloat w = 0.0f;
  if (*flags & kTransmitted) {
    *flags |= KI_SCATTER_FRESNEL_WEIGHT;
    KtFloat F = 1.0f;
    w = fresnel_dielectric(*incident, H, index, &F, nullptr, nullptr) ? 1.0f - F : 0.0f;
  }
  if (*flags & kReflected) {
    *flags |= KI_SCATTER_FRESNEL_WEIGHT;
    fresnel_dielectric(*incident, H, index, &w, nullptr, nullptr);  // 1 at total internal reflection
  }
  *weight = KtColour{w, w, w};
  return 0;
}

KI_API KtStatus KsSpecularScatterIntegral(void *, void *, void *, KtFloat exponent, KtDouble *out) {
  if (!out) return si::kBad;
  *out = kTwoPi / (static_cast<KtDouble>(exponent) + 2.0);
  return 0;
}
