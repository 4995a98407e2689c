// The conversions of the colour utilities: pure functions of their arguments and
// the colour-matching table.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "kicolour.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

/* ---- hue ------------------------------------------------------------------------------------ */

// The hue in degrees of a colour with maximum mx and spread d > 0.
KtFloat hue_of(const KtColour &c, KtFloat mx, KtFloat d) {
  KtFloat h;
  // The branches centre the hue on red (0), green (2) and blue (4) in units of 60 degrees. The
  // exact comparison works because mx is a copy of one component; on a tie the earlier branch
  // decides.
  if (c.r == mx)
    h = (c.g - c.b) / d;
  else if (c.g == mx)
    h = 2.0f + (c.b - c.r) / d;
  else
    h = 4.0f + (c.r - c.g) / d;
  h *= 60.0f;
  // Only the red branch can go below zero: (1, 0, 0.5) gives (0 - 0.5) / 1 = -0.5, so -30 degrees,
  // which becomes 330.
  if (h < 0.0f) h += 360.0f;
  return h;
}

// One component of an HLS colour at hue h (degrees, wrapped once).
KtFloat hls_value(KtFloat m1, KtFloat m2, KtFloat h) {
  // The caller passes the hue shifted by +120, 0 or -120, so a hue in 0..360 arrives within
  // -120..480 and one turn is enough.
  if (h > 360.0f)
    h -= 360.0f;
  else if (h < 0.0f)
    h += 360.0f;
  // Over one turn the component ramps up until 60, stays at m2 until 180, ramps down until 240 and
  // rests at m1 after that.
  if (h < 60.0f) return m1 + (m2 - m1) * h / 60.0f;
  if (h < 180.0f) return m2;
  if (h < 240.0f) return m1 + (m2 - m1) * (240.0f - h) / 60.0f;
  return m1;
}

/* ---- the black body ------------------------------------------------------------------------- */

// CIE 1931 2-degree standard observer, 380 nm to 780 nm every 5 nm, to four places.
constexpr KtDouble kMatching[81][3] = {
    {0.0014, 0.0000, 0.0065}, {0.0022, 0.0001, 0.0105}, {0.0042, 0.0001, 0.0201}, {0.0076, 0.0002, 0.0362},
    {0.0143, 0.0004, 0.0679}, {0.0232, 0.0006, 0.1102}, {0.0435, 0.0012, 0.2074}, {0.0776, 0.0022, 0.3713},
    {0.1344, 0.0040, 0.6456}, {0.2148, 0.0073, 1.0391}, {0.2839, 0.0116, 1.3856}, {0.3285, 0.0168, 1.6230},
    {0.3483, 0.0230, 1.7471}, {0.3481, 0.0298, 1.7826}, {0.3362, 0.0380, 1.7721}, {0.3187, 0.0480, 1.7441},
    {0.2908, 0.0600, 1.6692}, {0.2511, 0.0739, 1.5281}, {0.1954, 0.0910, 1.2876}, {0.1421, 0.1126, 1.0419},
    {0.0956, 0.1390, 0.8130}, {0.0580, 0.1693, 0.6162}, {0.0320, 0.2080, 0.4652}, {0.0147, 0.2586, 0.3533},
    {0.0049, 0.3230, 0.2720}, {0.0024, 0.4073, 0.2123}, {0.0093, 0.5030, 0.1582}, {0.0291, 0.6082, 0.1117},
    {0.0633, 0.7100, 0.0782}, {0.1096, 0.7932, 0.0573}, {0.1655, 0.8620, 0.0422}, {0.2257, 0.9149, 0.0298},
    {0.2904, 0.9540, 0.0203}, {0.3597, 0.9803, 0.0134}, {0.4334, 0.9950, 0.0087}, {0.5121, 1.0000, 0.0057},
    {0.5945, 0.9950, 0.0039}, {0.6784, 0.9786, 0.0027}, {0.7621, 0.9520, 0.0021}, {0.8425, 0.9154, 0.0018},
    {0.9163, 0.8700, 0.0017}, {0.9786, 0.8163, 0.0014}, {1.0263, 0.7570, 0.0011}, {1.0567, 0.6949, 0.0010},
    {1.0622, 0.6310, 0.0008}, {1.0456, 0.5668, 0.0006}, {1.0026, 0.5030, 0.0003}, {0.9384, 0.4412, 0.0002},
    {0.8544, 0.3810, 0.0002}, {0.7514, 0.3210, 0.0001}, {0.6424, 0.2650, 0.0000}, {0.5419, 0.2170, 0.0000},
    {0.4479, 0.1750, 0.0000}, {0.3608, 0.1382, 0.0000}, {0.2835, 0.1070, 0.0000}, {0.2187, 0.0816, 0.0000},
    {0.1649, 0.0610, 0.0000}, {0.1212, 0.0446, 0.0000}, {0.0874, 0.0320, 0.0000}, {0.0636, 0.0232, 0.0000},
    {0.0468, 0.0170, 0.0000}, {0.0329, 0.0119, 0.0000}, {0.0227, 0.0082, 0.0000}, {0.0158, 0.0057, 0.0000},
    {0.0114, 0.0041, 0.0000}, {0.0081, 0.0029, 0.0000}, {0.0058, 0.0021, 0.0000}, {0.0041, 0.0015, 0.0000},
    {0.0029, 0.0010, 0.0000}, {0.0020, 0.0007, 0.0000}, {0.0014, 0.0005, 0.0000}, {0.0010, 0.0004, 0.0000},
    {0.0007, 0.0002, 0.0000}, {0.0005, 0.0002, 0.0000}, {0.0003, 0.0001, 0.0000}, {0.0002, 0.0001, 0.0000},
    {0.0002, 0.0001, 0.0000}, {0.0001, 0.0000, 0.0000}, {0.0001, 0.0000, 0.0000}, {0.0000, 0.0000, 0.0000},
    {0.0000, 0.0000, 0.0000}};

/* ---- clipping ---------------------------------------------------------------------------------- */

constexpr KtDouble kLow = 0.0001, kHigh = 0.9999;

// Moves the colour towards its mean m just far enough that every offending component
// lands on its limit; `limit` gives a component's limit, or a negative number when it
// is in range.
template <typename Limit> void keep_mean(KtColour *c, KtDouble m, Limit limit) {
  // The callers return early when m is at or beyond a limit they enforce, so an offending
  // component and its limit lie on the same side of m. That keeps d[i] away from zero and the
  // quotient below between 0 and 1.
  const KtFloat mf = static_cast<KtFloat>(m);
  const KtFloat d[3] = {c->r - mf, c->g - mf, c->b - mf};
  const KtFloat v[3] = {c->r, c->g, c->b};
  KtDouble t = 1.0;
  for (int i = 0; i < 3; ++i) {
    const KtDouble target = limit(v[i]);
    // The smallest factor wins, so the worst offender lands on its limit and the others end inside
    // theirs. For (-0.2, 0.5, 1.0) the mean is 0.4333 and red gives t = (0.0001 - 0.4333) /
    // -0.6333 = 0.684.
    if (target >= 0.0) t = std::min(t, (target - m) / d[i]);
  }
  // The three offsets add up to about zero, so scaling them all by the same t leaves the mean
  // where it was.
  c->r = static_cast<KtFloat>(m + d[0] * t);
  c->g = static_cast<KtFloat>(m + d[1] * t);
  c->b = static_cast<KtFloat>(m + d[2] * t);
}

KtDouble mean_of(const KtColour *c) {
  const KtFloat sum = c->r + c->g + c->b;
  return sum * 0.3333333333;
}

// The clamp has to come before the narrowing: a bare cast keeps the low eight bits and would turn
// 256 into 0.
KtNat8 saturate(KtNat32 v) { return static_cast<KtNat8>(v > 255u ? 255u : v); }

}  // namespace

/* ---- RGBE ----------------------------------------------------------------------------------------- */

KI_API KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 *rgb, KtNat32 *rgbe) {
  // The exponent byte stays 0, so a byte b stands for b / 256 and 255 comes out just under 1.
  // Three zero bytes give the word 0 rather than KI_COLOUR_RGBE_BLACK; both decode to black.
  if (!rgb || !rgbe) return kBad;
  *rgbe = static_cast<KtNat32>(rgb[0]) | static_cast<KtNat32>(rgb[1]) << 8 | static_cast<KtNat32>(rgb[2]) << 16;
  return 0;
}

// A byte stands for 256 times the component, so m * 2^(E - 8) becomes m * 2^E, which shifts can
// do. 0x01FF8001 has E = 1 and gives 2, 255 and 255, the last two saturated.
KI_API KtStatus KiColourRGBEInt32ToRGBNat8(KtNat32 rgbe, KtNat8 *rgb) {
  if (!rgb) return kBad;
  const KtInt32 e = static_cast<int8_t>(rgbe >> 24);
  for (int i = 0; i < 3; ++i) {
    const KtNat32 m = (rgbe >> (8 * i)) & 0xFFu;
    // Shift counts stay below 8. A longer right shift would leave nothing of an 8-bit mantissa and
    // a longer left shift saturates unless the mantissa is zero, while a count of 32 or more would
    // be undefined.
    if (e == 0)
      rgb[i] = static_cast<KtNat8>(m);
    else if (e < 0)
      rgb[i] = -e >= 8 ? 0 : static_cast<KtNat8>(m >> -e);
    else
      rgb[i] = m == 0 ? 0 : e >= 8 ? 255 : saturate(m << e);
  }
  return 0;
}

KI_API KtStatus KiColourRGBEInt32ToRGBFloat(KtNat32 rgbe, KtColour *colour) {
  if (!colour) return kBad;
  const KtInt32 e = static_cast<int8_t>(rgbe >> 24);
  // No exponent byte can overflow or lose bits here: the largest result, 255 * 2^119, is below
  // FLT_MAX, and the smallest step, 2^-136, still fits a denormal float.
  colour->r = static_cast<KtFloat>(std::ldexp(static_cast<KtDouble>(rgbe & 0xFFu), e - 8));
  colour->g = static_cast<KtFloat>(std::ldexp(static_cast<KtDouble>((rgbe >> 8) & 0xFFu), e - 8));
  colour->b = static_cast<KtFloat>(std::ldexp(static_cast<KtDouble>((rgbe >> 16) & 0xFFu), e - 8));
  return 0;
}

KI_API KtStatus KiColourRGBFloatToRGBEInt32(const KtColour *colour, KtNat32 *rgbe) {
  if (!colour || !rgbe) return kBad;
  const KtFloat in[3] = {colour->r, colour->g, colour->b};
  KtInt32 e[3];
  KtNat32 m[3];
  for (int i = 0; i < 3; ++i) {
    KtFloat c = in[i];
    if (!(c > 0.0f)) {  // zero, negative or not a number
      // The lowest exponent the byte holds, so that three such components yield exactly
      // KI_COLOUR_RGBE_BLACK.
      e[i] = -128;
      m[i] = 0;
      continue;
    }
    if (c > FLT_MAX) c = FLT_MAX;
    int exponent = 0;
    const KtDouble f = std::frexp(static_cast<KtDouble>(c), &exponent);
    // The largest component is later shifted right by 8, so adding 128 rounds it to nearest. A
    // smaller one is shifted further and is in effect truncated.
    m[i] = static_cast<KtNat32>(f * 65536.0) + 128u;  // 16 significant bits, rounded
    e[i] = exponent;
    // Rounding can carry into a 17th bit: 0.999 gives 65470 + 128 = 65598, which is halved to
    // 32799 with the exponent raised from 0 to 1.
    if (m[i] & 0x10000u) {
      m[i] >>= 1;
      e[i] += 1;
    }
  }
  const KtInt32 shared = std::max({e[0], e[1], e[2]});
  if (shared < -128) {  // below what a signed byte holds: black
    *rgbe = KI_COLOUR_RGBE_BLACK;
    return 0;
  }
  KtNat32 word = 0;
  for (int i = 0; i < 3; ++i) {
    // The byte stays 0 when the shift would reach 32, which C++ leaves undefined. For (100, 1, 0)
    // the shared exponent is 7: red is 51328 >> 8 = 200, green 32896 >> 14 = 2, and blue would
    // need a shift of 143.
    KtNat32 byte = 0;
    if (shared > 127)  // beyond what a signed byte holds: as bright as the form goes
      byte = m[i] ? 255u : 0u;
    else if (const KtInt32 shift = shared + 8 - e[i]; shift < 32)
      byte = (m[i] >> shift) & 0xFFu;
    word |= byte << (8 * i);
  }
  *rgbe = word | static_cast<KtNat32>(static_cast<KtNat8>(std::min(shared, 127))) << 24;
  return 0;
}

/* ---- HSV and HLS --------------------------------------------------------------------------------------- */

KI_API KtStatus KiColourRGBFloatToHSV(const KtColour *colour, KtColour *hsv) {
  if (!colour || !hsv) return kBad;
  // The copy lets hsv be the same record as colour.
  const KtColour c = *colour;
  const KtFloat mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const KtFloat d = mx - mn;
  // Black has a maximum of 0 and must not reach the division.
  const KtFloat s = mx != 0.0f ? d / mx : 0.0f;
  if (s != 0.0f) {
    *hsv = KtColour{hue_of(c, mx, d), s, mx};
    return 0;
  }
  *hsv = KtColour{KI_COLOUR_HUE_UNDEFINED, s, mx};
  // The triple is already filled in here; the non-zero status just tells the caller that the hue
  // means nothing.
  return KI_COLOUR_ACHROMATIC;
}

KI_API KtStatus KiColourHSVToRGBFloat(const KtColour *hsv, KtColour *colour) {
  if (!hsv || !colour) return kBad;
  const KtFloat h = hsv->r, s = hsv->g, v = hsv->b;
  // A grey is written whatever the hue is, but a hue other than -1 is reported as bad.
  if (s == 0.0f) {
    *colour = KtColour{v, v, v};
    return h == KI_COLOUR_HUE_UNDEFINED ? 0 : KI_COLOUR_BAD_HUE;
  }
  const KtFloat hp = h == 360.0f ? 0.0f : h / 60.0f;
  // The negated form also catches a hue that is not a number, before it is converted to an int.
  if (!(hp >= 0.0f && hp < 6.0f)) {  // outside 0..360 (or not a number)
    *colour = KtColour{-1.0f, -1.0f, -1.0f};
    return KI_COLOUR_BAD_HUE;
  }
  const int i = static_cast<int>(std::floor(hp));
  const KtFloat f = hp - static_cast<KtFloat>(i);
  const KtFloat p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  // Within each sixth one component is at v, one at p, and one moves along q (falling) or t
  // (rising). Hue 30 with s = v = 1 gives i = 0, f = 0.5 and the colour (1, 0.5, 0).
  switch (i) {
    case 0: *colour = KtColour{v, t, p}; break;
    case 1: *colour = KtColour{q, v, p}; break;
    case 2: *colour = KtColour{p, v, t}; break;
    case 3: *colour = KtColour{p, q, v}; break;
    case 4: *colour = KtColour{t, p, v}; break;
    default: *colour = KtColour{v, p, q}; break;
  }
  return 0;
}

KI_API KtStatus KiColourRGBFloatToHLS(const KtColour *colour, KtColour *hls) {
  if (!colour || !hls) return kBad;
  const KtColour c = *colour;
  const KtFloat mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
  const KtFloat l = (mx + mn) * 0.5f;
  // Besides marking greys, this keeps black and white away from the divisions below, where their
  // denominators would be 0.
  if (mx == mn) {
    *hls = KtColour{KI_COLOUR_HUE_UNDEFINED, l, 0.0f};
    return 0;
  }
  const KtFloat d = mx - mn;
  const KtFloat s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
  *hls = KtColour{hue_of(c, mx, d), l, s};
  return 0;
}

KI_API KtStatus KiColourHLSToRGBFloat(const KtColour *hls, KtColour *colour) {
  if (!hls || !colour) return kBad;
  const KtFloat h = hls->r, l = hls->g, s = hls->b;
  // m2 is the largest component and m1 the smallest. For (220, 0.5, 0.6) they are 0.8 and 0.2, and
  // the colour is (0.2, 0.4, 0.8).
  const KtFloat m2 = l <= 0.5f ? l * (1.0f + s) : l + s - l * s;
  const KtFloat m1 = 2.0f * l - m2;
  if (s == 0.0f) {
    *colour = KtColour{l, l, l};
    return 0;
  }
  *colour = KtColour{hls_value(m1, m2, h + 120.0f), hls_value(m1, m2, h), hls_value(m1, m2, h - 120.0f)};
  return 0;
}

/* ---- black body ------------------------------------------------------------------------------------------ */

KI_API void KiColourTemperatureToXYZ(KtDouble kelvin, KtColour *xyz) {
  if (!xyz) return;
  constexpr KtFloat kEqual = static_cast<KtFloat>(1.0 / 3.0);
  KtDouble x = 0.0, y = 0.0, z = 0.0;
  if (kelvin > 0.0) {
    for (int i = 0; i < 81; ++i) {
      const KtDouble lambda = 380.0 + 5.0 * i;
      // The constant factor in front cancels when the sums are normalised, so only the ratios
      // between wavelengths matter.
      const KtDouble m = 3.74183e-16 / (std::pow(lambda, 5.0) * (std::exp(14387690.0 / kelvin / lambda) - 1.0));
      x += m * kMatching[i][0];
      y += m * kMatching[i][1];
      z += m * kMatching[i][2];
    }
  }
  const KtDouble total = x + y + z;
  // At a very low temperature exp overflows and all weights become 0; at an extremely high one
  // exp(...) - 1 can round to 0 and the sums stop being finite. The negated test also catches a
  // total that is not a number.
  if (!(total > 0.0) || !std::isfinite(total)) {  // no light left to weigh
    *xyz = KtColour{kEqual, kEqual, kEqual};
    return;
  }
  const KtDouble scale = 1.0 / total;
  *xyz = KtColour{static_cast<KtFloat>(x * scale), static_cast<KtFloat>(y * scale), static_cast<KtFloat>(z * scale)};
}

/* ---- clipping -------------------------------------------------------------------------------------------- */

KI_API void KiColourClipNonNegative(KtColour *colour) {
  if (!colour) return;
  const KtDouble m = mean_of(colour);
  if (m <= kLow) {
    *colour = KtColour{0.0f, 0.0f, 0.0f};
    return;
  }
  keep_mean(colour, m, [](KtFloat c) { return c < 0.0f ? kLow : -1.0; });
}

KI_API void KiColourClip(KtColour *colour) {
  if (!colour) return;
  const KtDouble m = mean_of(colour);
  if (m <= kLow) {
    *colour = KtColour{0.0f, 0.0f, 0.0f};
    return;
  }
  // A mean this high leaves no room to move towards grey, so the result is white and the mean is
  // given up.
  if (m >= kHigh) {
    *colour = KtColour{1.0f, 1.0f, 1.0f};
    return;
  }
  // Both limits can apply at once: (1.5, -0.3, 0.3) has mean 0.5 and factors 0.4999 and 0.6249,
  // and the smaller gives (0.9999, 0.10008, 0.40002).
  keep_mean(colour, m, [](KtFloat c) { return c > 1.0f ? kHigh : c < 0.0f ? kLow : -1.0; });
}
