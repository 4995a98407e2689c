// Inside the lite shader library: what its procedural colours share. The wrap of a
// coordinate into its period (a negative exact multiple lands on the far end of the
// period, so the pattern stays symmetric about 0), the unit vector of a direction
// argument with its fallback, and the guarded smooth step of the brick and tile
// shaders' helper texts.
#ifndef KI_LT_PROCEDURAL_H
#define KI_LT_PROCEDURAL_H

#include <cmath>

#include "lt_internal.h"

namespace lt {

// The position of y inside its unit period, in [0, 1]: fmod(y, 1) for y at or above
// 0 and 1 + fmod(y, 1) below, in double precision. y - trunc(y) is that remainder
// exactly (the whole part of a double subtracts without rounding), without the
// library's division loop.
inline KtFloat wrap_unit(KtDouble y) {
  const KtDouble f = y - std::trunc(y);
  return static_cast<KtFloat>(y < 0 ? 1.0 + f : f);
}

// The position of v inside a cell of size c, in [0, c].
inline KtFloat wrap_cell(KtDouble v, KtDouble c) {
  const KtDouble m = std::fmod(v, c);
  return static_cast<KtFloat>(v >= 0 ? m : c + m);
}

// A direction argument made unit length; a vector shorter than 0.001 is replaced by
// `fallback` as it stands. A length that is not a number takes the division.
inline KtVector unit_or(const KtVector &v, const KtVector &fallback) {
  constexpr KtDouble kShortest = 0.001;
  const KtDouble length = std::sqrt(static_cast<KtDouble>(v.x * v.x + v.y * v.y + v.z * v.z));
  if (length < kShortest) return fallback;
  const KtDouble k = 1.0 / length;
  return {static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}

// The smooth step of the helper texts of the brick and tile shaders. The languages
// leave smoothstep undefined for edges that meet or cross; there the helper gives the
// hard edge of the software evaluation: 0 up to and including the lower edge, 1
// beyond it. The same text serves both languages.
#define KI_LT_SMOOTHSTEP_TEXT                                                        \
  "float lt_smoothstep(float edge0, float edge1, float x) {\n"                      \
  "  return edge1 <= edge0 ? 1.0 - step(x, edge0) : smoothstep(edge0, edge1, x);\n" \
  "}\n"
inline constexpr char kSmoothStepText[] = KI_LT_SMOOTHSTEP_TEXT;

// from + (to - from) x m, per component: the procedural colours' blend of their two
// colours by the pattern's mix factor.
inline KtColour blend(const KtColour &from, const KtColour &to, KtFloat m) {
  return {from.r + (to.r - from.r) * m, from.g + (to.g - from.g) * m, from.b + (to.b - from.b) * m};
}

// What the procedural colours declare: their capability, the globals of those driven
// by P, and the real-time library of those that call the noise.
inline constexpr KtNat32 kColourCapabilities[] = {kColourKind};
inline constexpr const char *kSolidColourGlobals[] = {"Co", "P"};
inline constexpr const char *kNoiseLibrary[] = {"KSD noise"};

}  // namespace lt

#endif  // KI_LT_PROCEDURAL_H
