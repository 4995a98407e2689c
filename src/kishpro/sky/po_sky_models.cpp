// The six daylight sky models: for each a relative luminance distribution (the
// luminance of a sky direction over the zenith's) and a zenith luminance function of
// the sun's altitude. The constants are the models' published short decimals; the
// normalisers are kept as printed, so a model is close to but not exactly 1 at the
// zenith.

#include <cmath>
#include <limits>

#include "po_internal.h"

namespace po {
namespace {

constexpr KtDouble kHalfPi = 1.5707963267948966;
// 89.9 degrees: the clear and intermediate zenith luminances stay finite at the zenith.
constexpr KtDouble kMaxTanAltitude = 1.5690509975429023;
constexpr KtDouble kTableStep = 0.08726646259971647;  // 5 degrees

// Zenith factors every 5 degrees of sun altitude; the last entry repeats the one
// before so that 90 degrees interpolates inside the table.
constexpr KtFloat kClearFactor[20] = {0.144f, 0.140f, 0.139f, 0.139f, 0.142f, 0.148f, 0.156f,
                                      0.169f, 0.185f, 0.206f, 0.234f, 0.269f, 0.314f, 0.371f,
                                      0.445f, 0.541f, 0.664f, 0.825f, 1.034f, 1.034f};
constexpr KtFloat kIntermediateFactor[20] = {0.201f, 0.202f, 0.205f, 0.209f, 0.214f, 0.221f, 0.230f,
                                             0.241f, 0.255f, 0.272f, 0.292f, 0.315f, 0.343f, 0.375f,
                                             0.413f, 0.457f, 0.501f, 0.567f, 0.637f, 0.637f};

KtDouble clear_sky(KtDouble theta, KtDouble alpha, KtDouble gamma) {
  const KtDouble zs = kHalfPi - alpha;
  // Not-a-number elevations take the formula; the horizon takes its limit 1.
  const KtDouble h = !(theta < 0.0001) ? 1.0 - std::exp(-0.32 / std::sin(theta)) : 1.0;
  const KtDouble cg = std::cos(gamma), cz = std::cos(zs);
  return h * (0.91 + 10.0 * std::exp(-3.0 * gamma) + 0.45 * cg * cg) /
         ((0.91 + 10.0 * std::exp(-3.0 * zs) + 0.45 * cz * cz) * 0.27385);
}

KtDouble tan_altitude(KtDouble alpha) { return std::tan(alpha > kMaxTanAltitude ? kMaxTanAltitude : alpha); }

}  // namespace

KtDouble po_sky_CIE_overcast(KtDouble theta, KtDouble, KtDouble) { return (1.0 + 2.0 * std::sin(theta)) * 0.3333333333; }

KtDouble po_sky_CIE_clear(KtDouble theta, KtDouble alpha, KtDouble gamma) { return clear_sky(theta, alpha, gamma); }
KtDouble po_sky_IESNA_clear(KtDouble theta, KtDouble alpha, KtDouble gamma) { return clear_sky(theta, alpha, gamma); }

KtDouble po_sky_CIE_intermediate(KtDouble theta, KtDouble alpha, KtDouble gamma) {
  const KtDouble s1 = std::sin(2.6 * alpha + 0.316);
  const KtDouble numerator = 0.43 * (theta + 4.799 + 1.35 * (std::sin(3.59 * theta - 0.009) + 2.31) * s1) *
                             std::exp(-0.563 * gamma * ((theta + 1.059) * (alpha - 0.008) + 0.812));
  const KtDouble denominator = 0.988 * (s1 + 2.772) * std::exp(-1.481 * (alpha + 0.301) * (1.571 - alpha));
  return numerator / denominator;
}

KtDouble po_sky_IESNA_overcast(KtDouble theta, KtDouble, KtDouble) {
  const KtDouble s = std::cos(kHalfPi - theta);
  if (!(s > 1e-6)) return 0.3354;
  const KtDouble b = std::exp(-0.52 / s);
  return 0.3354 * (1.0 - b) + 1.453 * b;
}

KtDouble po_sky_IESNA_intermediate(KtDouble theta, KtDouble alpha, KtDouble gamma) {
  KtDouble b = 0.526 + 5.0 * std::exp(-1.5 * gamma);
  if (theta > 1e-6) b *= 1.0 - std::exp(-0.8 / std::cos(kHalfPi - theta));
  return b / ((5.0 * std::exp(-1.5 * (kHalfPi - alpha)) + 0.526) * 0.5507);
}

KtDouble po_sky_CIE_overcastZenithLum(KtDouble alpha) {
  return 1000.0 * (15.0 * std::pow(std::sin(alpha), 1.68) + 0.07);
}

KtDouble po_sky_CIE_clearZenithLum(KtDouble alpha) {
  return 1000.0 * (4.47 * std::pow(tan_altitude(alpha), 1.13) + 0.14);
}

KtDouble po_sky_CIE_intermediateZenithLum(KtDouble alpha) {
  const KtDouble a = alpha > kMaxTanAltitude ? kMaxTanAltitude : alpha;
  return 1000.0 * (0.47 * (4.47 * std::pow(std::tan(a), 1.13) + 0.14) + 0.66 * (15.0 * std::pow(std::sin(a), 1.68) + 0.07));
}

KtDouble calcZenithLum(bool use_sqrt, KtDouble alpha, KtDouble a, KtDouble b, KtDouble c) {
  const KtDouble s = use_sqrt ? std::sqrt(std::sin(alpha)) : std::sin(alpha);
  return (a + b * s) * c;
}

KtDouble zenith_factor(bool clear, KtDouble alpha) {
  const KtFloat *table = clear ? kClearFactor : kIntermediateFactor;
  const KtDouble q = alpha / kTableStep;
  constexpr KtDouble kTop = 4294967295.0;
  // Truncation to an unsigned index, saturating at both ends (NaN gives 0).
  const KtNat32 i = q >= kTop ? 0xFFFFFFFFu : (q > 0 ? static_cast<KtNat32>(q) : 0u);
  // An altitude above the table (the caller keeps it within 0..pi/2) takes its end.
  if (i > 18) return static_cast<KtDouble>(table[18]);
  const KtDouble t = (alpha - static_cast<KtDouble>(static_cast<KtFloat>(i)) * kTableStep) / kTableStep;
  return (1.0 - t) * static_cast<KtDouble>(table[i]) + t * static_cast<KtDouble>(table[i + 1]);
}

KtDouble po_sky_IESNA_overcastZenithLum(KtDouble alpha) { return calcZenithLum(false, alpha, 0.3, 21.0, 409.0); }

KtDouble po_sky_IESNA_clearZenithLum(KtDouble alpha) {
  return calcZenithLum(true, alpha, 0.8, 15.5, 1000.0 * zenith_factor(true, alpha));
}

KtDouble po_sky_IESNA_intermediateZenithLum(KtDouble alpha) {
  return calcZenithLum(false, alpha, 0.3, 45.0, 1000.0 * zenith_factor(false, alpha));
}

SkyModel sky_model(KtInt32 type) {
  switch (type) {
    case KI_SKY_CIE_OVERCAST: return {po_sky_CIE_overcast, po_sky_CIE_overcastZenithLum};
    case KI_SKY_CIE_INTERMEDIATE: return {po_sky_CIE_intermediate, po_sky_CIE_intermediateZenithLum};
    case KI_SKY_CIE_CLEAR: return {po_sky_CIE_clear, po_sky_CIE_clearZenithLum};
    case KI_SKY_IESNA_OVERCAST: return {po_sky_IESNA_overcast, po_sky_IESNA_overcastZenithLum};
    case KI_SKY_IESNA_INTERMEDIATE: return {po_sky_IESNA_intermediate, po_sky_IESNA_intermediateZenithLum};
    case KI_SKY_IESNA_CLEAR: return {po_sky_IESNA_clear, po_sky_IESNA_clearZenithLum};
    default: return {nullptr, nullptr};
  }
}

}  // namespace po
