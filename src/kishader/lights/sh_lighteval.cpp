// The preparation services of lights: emitted colour of point-like and distant lights
// by intensity units, the shadow kind a resolution calls for, and the up vector of a
// shadow view.

#include <cmath>

#include "ki_light_eval.h"
#include "ki_support.hpp"

namespace {

// The photometry module's conversions, reached by call-back id (no link to it).
constexpr KtNat32 kCbConvertToRadio = 0x42040Eu;
constexpr KtNat32 kCbFreeColourHandle = 0x42040Fu;
constexpr KtNat32 kCbColourHandle = 0x420410u;
using ConvertToRadio = KtStatus (*)(KtDouble, const KtColour *, KtColour *);
using FreeColourHandle = KtStatus (*)(KtColour *);
using ColourHandle = KtColour *(*)(KtDouble, const KtColour *);

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtFloat kLuxPerFootCandle = 10.76391f;
constexpr KtStatus kNotAvailable = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;

}  // namespace

namespace {

// The emitted colour on the hue of the colour at the temperature: intensity x hue for
// plain units, else the photometric value converted to radiometric.
KtStatus emitted_colour(const KtColour *colour, KtFloat intensity, KtFloat temperature, bool plain,
                        KtDouble photometric, KtColour *out) {
  auto make_handle = ki::callback<ColourHandle>(kCbColourHandle);
  KtColour *handle = make_handle ? make_handle(temperature, colour) : nullptr;
  const KtColour hue = handle ? *handle : *colour;
  KtStatus s = 0;
  if (plain) {
    *out = KtColour{intensity * hue.r, intensity * hue.g, intensity * hue.b};
  } else {
    auto convert = ki::callback<ConvertToRadio>(kCbConvertToRadio);
    s = convert ? convert(photometric, &hue, out) : kNotAvailable;
  }
  if (handle)
    if (auto release = ki::callback<FreeColourHandle>(kCbFreeColourHandle)) s |= release(handle);
  return s;
}

}  // namespace

KI_API KtStatus KiLightPointEvaluateColour(const KtColour *colour, KtFloat intensity, KtFloat temperature,
                                           KtFloat divisor, KtInt32 units, KtColour *out) {
  if (!colour || !out) return kBad;
  if (units < KI_LIGHT_UNITS_PLAIN || units > KI_LIGHT_UNITS_PER_DIVISOR_K) return kBad;
  KtDouble value = intensity;
  if (units == KI_LIGHT_UNITS_PHOTOMETRIC_K || units == KI_LIGHT_UNITS_PER_DIVISOR_K) value = intensity * 1000.0f;
  if (units == KI_LIGHT_UNITS_PER_DIVISOR || units == KI_LIGHT_UNITS_PER_DIVISOR_K)
    value = static_cast<KtFloat>(value) / divisor;
  return emitted_colour(colour, intensity, temperature, units == KI_LIGHT_UNITS_PLAIN, value, out);
}

KI_API KtStatus KiLightDistantEvaluateColour(const KtColour *colour, KtFloat intensity, KtFloat temperature,
                                             KtInt32 units, KtColour *out) {
  if (!colour || !out) return kBad;
  KtDouble value = intensity;
  switch (units) {
    case KI_LIGHT_UNITS_PLAIN: break;
    case KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC: break;
    case KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC_K: value = intensity * 1000.0f; break;
    case KI_LIGHT_UNITS_DISTANT_FOOT_CANDLES: value = intensity * kLuxPerFootCandle; break;
    default: return kBad;
  }
  return emitted_colour(colour, intensity, temperature, units == KI_LIGHT_UNITS_PLAIN, value, out);
}

KI_API KtStatus KiLightCalculateShadowType(KtInt32 resolution, KtInt32 *stored, KtInt32 *type) {
  if (!stored || !type) return kBad;
  if (resolution != *stored) {
    if (resolution == 0) *type = 2;
    else if (resolution > 0 && *stored == 0) *type = 1;
    *stored = resolution;
  } else if (resolution == 0) {
    *type = 2;
  }
  return 0;
}

KI_API KtStatus KiLightCalculateUpVector(const KtVector *direction, KtVector *up) {
  if (!direction || !up) return kBad;
  *up = std::fabs(direction->x) < 0.001f && std::fabs(direction->y) < 0.001f ? KtVector{1, 0, 0} : KtVector{0, 0, 1};
  return 0;
}
