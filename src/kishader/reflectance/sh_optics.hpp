// Small vector helpers and the two Fresnel reflectances that the reflectance terms,
// the Fresnel functions and the scatter functions share.
#ifndef KI_SH_OPTICS_HPP
#define KI_SH_OPTICS_HPP

#include <cmath>

#include "ki_types.h"

namespace sh {

inline KtFloat dot(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KtVector operator+(const KtVector &a, const KtVector &b) { return KtVector{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline KtVector operator-(const KtVector &a, const KtVector &b) { return KtVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KtVector operator-(const KtVector &a) { return KtVector{-a.x, -a.y, -a.z}; }
inline KtVector operator*(KtDouble s, const KtVector &a) {
  return KtVector{static_cast<KtFloat>(s * a.x), static_cast<KtFloat>(s * a.y), static_cast<KtFloat>(s * a.z)};
}
// The length computed in double precision.
inline KtDouble length(const KtVector &a) {
  return std::sqrt(static_cast<KtDouble>(a.x) * a.x + static_cast<KtDouble>(a.y) * a.y +
                   static_cast<KtDouble>(a.z) * a.z);
}
inline KtFloat length2(const KtVector &a) { return dot(a, a); }
// Normalises v when |v|^2 > 0; false (v unchanged) otherwise.
inline bool normalise(KtVector &v) {
  if (!(length2(v) > 0.0f)) return false;
  v = (1.0 / length(v)) * v;
  return true;
}
inline void add_scaled(KtColour &out, const KtColour &c, KtDouble f) {
  out.r = static_cast<KtFloat>(out.r + f * c.r);
  out.g = static_cast<KtFloat>(out.g + f * c.g);
  out.b = static_cast<KtFloat>(out.b + f * c.b);
}

// Dielectric reflectance of incident direction I at normal N with index eta; the
// reflected and transmitted directions when asked for. Answers 0 at total internal
// reflection (reflectance 1, no transmitted direction), else 1.
KtInt32 fresnel_dielectric(const KtVector &I, const KtVector &N, KtDouble eta, KtFloat *reflectance,
                           KtVector *reflected, KtVector *transmitted);
// Conductor reflectance of one channel (index n, absorption k) at the cosine c = |N.I|.
KtFloat fresnel_conductor(KtDouble c, KtDouble n, KtDouble k);
// The three channels at normal N; the mirror direction of I when asked for.
void fresnel_conductor(const KtVector &I, const KtVector &N, const KtColour &n, const KtColour &k, KtColour *out,
                       KtVector *reflected);

}  // namespace sh

#endif /* KI_SH_OPTICS_HPP */
