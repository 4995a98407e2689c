// Colour saturation of the environment lights (also offered to other modules): the
// saturation is moved towards 1 or towards 0 in HLS space.

#include "kicolour.h"
#include "po_internal.h"

KI_API KtStatus KsColourSaturate(const KtColour *colour, KtFloat amount, KtColour *out) {
  if (!colour || !out) return KI_STATUS_ERROR | KI_COND_BAD_ARG;
  const KtColour c = *colour;
  const KtFloat m0 = c.r > c.g ? c.r : c.g;
  const KtFloat m = m0 > c.b ? m0 : c.b;
  if (!(m > 0)) {
    *out = c;
    return 0;
  }
  KtColour rgb = c;
  if (m > 1) rgb = KtColour{c.r / m, c.g / m, c.b / m};
  KtColour hls{};
  if (const KtStatus s = KiColourRGBFloatToHLS(&rgb, &hls)) return s;
  if (amount > 0)
    hls.b += amount * (1 - hls.b);
  else if (amount < 0)
    hls.b += amount * hls.b;
  if (const KtStatus s = KiColourHLSToRGBFloat(&hls, &rgb)) return s;
  if (m > 1) rgb = KtColour{rgb.r * m, rgb.g * m, rgb.b * m};
  *out = rgb;
  return 0;
}
