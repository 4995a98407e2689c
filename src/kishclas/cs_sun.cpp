// The sun: its position from a place and a local time (the low-precision solar
// coordinates with the observer's hour angle), the illuminance and colour of direct
// sunlight from a clear-sky spectral model (air mass, Rayleigh scattering, Angstrom
// aerosol extinction, reduced by cloud), and the sky type that describes the
// atmosphere for it.

#include <cmath>
#include <cstring>
#include <numbers>

#include "cs_internal.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kimemman.h"
#include "kishclas.h"

namespace cs {
namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtDouble kDegree = std::numbers::pi / 180.0;

constexpr KtSkyType kDefaultSky = {1013.0f, 0.2f, 1.14f, 0.0f};

// Days before each month of a common year.
constexpr KtInt32 kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Extraterrestrial solar spectral irradiance (W m-2 nm-1) at 380, 400, ..., 780 nm.
constexpr KtFloat kExtraterrestrial[kBands] = {1.119f, 1.033f, 1.701f, 1.587f, 2.005f, 1.987f, 1.896f,
                                               1.927f, 1.891f, 1.895f, 1.866f, 1.805f, 1.748f, 1.701f,
                                               1.611f, 1.527f, 1.475f, 1.391f, 1.373f, 1.258f, 1.205f};

// What the spectrum's bands need of their wavelengths w (micrometres): ln 2w and the
// inverse of the Rayleigh optical depth's divisor w^4 (115.6406 - 1.3366 / w^2).
struct Bands {
  KtDouble log_2w[kBands], inverse_rayleigh[kBands];
  Bands() {
    for (int i = 0; i < kBands; ++i) {
      const KtDouble w = (380.0 + 20.0 * i) / 1000.0, w2 = w * w;
      log_2w[i] = std::log(2.0 * w);
      inverse_rayleigh[i] = 1.0 / (w2 * w2 * (115.6406 - 1.3366 / w2));
    }
  }
};
const Bands &bands() {
  static const Bands b;
  return b;
}

bool leap_year(KtInt32 year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// An angle in degrees reduced to [0, period): the truncated quotient, then one
// period more when negative.
KtDouble reduce(KtDouble x, KtDouble period) {
  x -= period * std::trunc(x / period);
  return x < 0.0 ? x + period : x;
}

KtFloat sin_deg(KtDouble a) { return static_cast<KtFloat>(std::sin(a * kDegree)); }
KtFloat cos_deg(KtDouble a) { return static_cast<KtFloat>(std::cos(a * kDegree)); }
KtDouble clamp_unit(KtDouble x) { return x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x; }

bool in_range(KtFloat v, KtFloat lo, KtFloat hi) { return v >= lo && v <= hi; }

// Where an argument id keeps its value, and the values it accepts.
KtFloat *field(KtSkyType *sky, KtNat32 id) {
  switch (id) {
    case KI_SKY_TYPE_CLOUDINESS: return &sky->cloudiness;
    case KI_SKY_TYPE_AOD: return &sky->aod;
    case KI_SKY_TYPE_ALPHA: return &sky->alpha;
    case KI_SKY_TYPE_PRESSURE: return &sky->pressure;
    default: return nullptr;
  }
}
// NaN is none of them.
bool accepted(KtNat32 id, KtFloat v) {
  switch (id) {
    case KI_SKY_TYPE_CLOUDINESS: return in_range(v, 0.0f, 1.0f);
    case KI_SKY_TYPE_PRESSURE: return in_range(v, 0.0f, 2000.0f);
    default: return v >= 0.0f;
  }
}

}  // namespace

KtStatus ks_cs_validate_timedate(const KtTimeDate *t) {
  constexpr KtStatus kInvalid = 2;
  if (t->hours >= 24 || t->minutes >= 60 || t->seconds >= 60 || t->day == 0 || t->day > 31) return kInvalid;
  // A month below 1 is refused as well as 0: it would read before the month table.
  if (t->month < 1 || t->month > 12 || t->zone < -12 || t->zone > 12) return kInvalid;
  // February, April, June, September and November have no 31st.
  if (t->day == 31 && (t->month + t->month / 8) % 2 == 0) return kInvalid;
  if (t->month == 2 && (t->day == 30 || (t->day == 29 && !leap_year(t->year)))) return kInvalid;
  return 0;
}

KtDouble day_number(const KtTimeDate &t) {
  const KtDouble ut = (t.hours * 3600.0 + t.minutes * 60.0 + t.seconds) / 3600.0 - t.zone;
  const KtInt32 dy = t.year - 1949;
  const KtInt32 leaps = dy / 4;
  KtDouble jd = 32916.5 + 365.0 * dy + leaps + kDaysBefore[t.month - 1] + t.day + ut / 24.0;
  if (leap_year(t.year) && t.month > 2) jd += 1.0;
  if (t.year % 100 == 0 && t.year % 400 != 0) jd -= 1.0;
  return jd - 51545.0;
}

void sun_position(KtDouble latitude, KtDouble longitude, const KtTimeDate &t, KtFloat *elevation, KtFloat *azimuth) {
  // The coefficients are single-precision numbers; sums and products are formed in
  // double precision.
  constexpr KtFloat kL0 = 280.46f, kL1 = 0.9856474f, kG0 = 357.528f, kG1 = 0.9856003f, kC1 = 1.915f, kC2 = 0.020f,
                    kE0 = 23.439f, kE1 = 0.0000004f, kS0 = 6.697375f, kS1 = 0.0657098242f;
  const KtDouble ut = (t.hours * 3600.0 + t.minutes * 60.0 + t.seconds) / 3600.0 - t.zone;
  const KtDouble n = day_number(t);
  const KtDouble L = reduce(KtDouble(kL0) + KtDouble(kL1) * n, 360.0);
  const KtDouble g = reduce(KtDouble(kG0) + KtDouble(kG1) * n, 360.0);
  const KtDouble lambda = reduce(L + KtDouble(kC1) * sin_deg(g) + KtDouble(kC2) * sin_deg(2.0 * g), 360.0);
  const KtDouble epsilon = KtDouble(kE0) - KtDouble(kE1) * n;
  const KtFloat sin_eps = sin_deg(epsilon), cos_eps = cos_deg(epsilon);
  const KtFloat sin_lambda = sin_deg(lambda), cos_lambda = cos_deg(lambda);
  const auto delta = static_cast<KtFloat>(std::asin(clamp_unit(KtDouble(sin_eps) * sin_lambda)) / kDegree);
  auto alpha = static_cast<KtFloat>(std::atan2(KtDouble(cos_eps) * sin_lambda, KtDouble(cos_lambda)) / kDegree);
  if (alpha < 0.0f) alpha += 360.0f;
  const KtDouble gmst = reduce(KtDouble(kS0) + KtDouble(kS1) * n + ut, 24.0);
  const auto sidereal = static_cast<KtFloat>(reduce(15.0 * gmst + longitude, 360.0));
  KtDouble H = KtDouble(sidereal) - alpha;
  if (H < -180.0) H += 360.0;
  else if (H > 180.0) H -= 360.0;
  const KtFloat sin_phi = sin_deg(latitude), cos_phi = cos_deg(latitude);
  const KtFloat sin_delta = sin_deg(delta), cos_delta = cos_deg(delta);
  const KtDouble cos_z = clamp_unit(KtDouble(cos_delta) * cos_phi * cos_deg(H) + KtDouble(sin_delta) * sin_phi);
  const auto Z = static_cast<KtFloat>(std::acos(cos_z) / kDegree);
  const KtDouble k = KtDouble(sin_deg(Z)) * cos_phi;
  KtFloat az = 180.0f;
  if (std::fabs(k) >= 0.001) {
    const auto A =
        static_cast<KtFloat>(std::acos(clamp_unit((KtDouble(sin_phi) * cos_deg(Z) - sin_delta) / k)) / kDegree);
    az = 180.0f - A;
    if (H > 0.0) az = 360.0f - az;
  }
  *elevation = 90.0f - Z;
  *azimuth = az;
}

void sun_intensity(KtDouble elevation, const KtTimeDate &t, const KtSkyType &sky, KtInt32 unit, KtFloat *S,
                   KtFloat *illuminance, KtColour *colour) {
  const KtDouble e = elevation > 0.0 ? elevation : 0.0;
  const KtDouble m = 1.0 / (std::cos((90.0 - e) * kDegree) + 0.50572 * std::pow(e + 6.07995, -1.6364));
  const KtDouble mp = KtDouble(sky.pressure) * m / 1013.0;
  KtInt32 dn = kDaysBefore[t.month - 1] + t.day - 1;
  if (leap_year(t.year) && t.month > 2) ++dn;
  const KtDouble G = dn * 360.0 / 365.0;
  const KtDouble E0 = 1.00011 + 0.034221 * cos_deg(G) + 0.00128 * sin_deg(G) + 0.000719 * cos_deg(2.0 * G) +
                      0.000077 * sin_deg(2.0 * G);
  // A smooth rise from 0 on the horizon to full light half a degree above it.
  const KtDouble fade = e >= 0.5 ? 1.0 : (1.0 + std::sin(2.0 * std::numbers::pi * e - std::numbers::pi / 2.0)) / 2.0;
  const KtDouble scale = (1.0 - sky.cloudiness) * fade * E0;
  // Aerosol transmittance exp(-aod (2w)^-alpha m) times Rayleigh transmittance
  // exp(-mp / (w^4 (115.6406 - 1.3366 / w^2))), as one exponential a band.
  const Bands &b = bands();
  for (int i = 0; i < kBands; ++i) {
    const KtDouble aerosol = KtDouble(sky.aod) * std::exp(-KtDouble(sky.alpha) * b.log_2w[i]) * m;
    S[i] = static_cast<KtFloat>(scale * kExtraterrestrial[i] * std::exp(-aerosol - mp * b.inverse_rayleigh[i]));
  }
  // The tristimulus values by the midpoint rule over the 20 intervals of 20 nm.
  KtDouble X = 0, Y = 0, Zs = 0;
  for (int j = 0; j + 1 < kBands; ++j) {
    const auto mid = [j](const KtFloat *v) { return static_cast<KtFloat>(v[j] + (v[j + 1] - v[j]) * 0.5f); };
    const KtFloat s = mid(S);
    X += KtDouble(s) * mid(kMatchX);
    Y += KtDouble(s) * mid(kMatchY);
    Zs += KtDouble(s) * mid(kMatchZ);
  }
  X *= 20.0;
  Y *= 20.0;
  Zs *= 20.0;
  const KtDouble T = X + Y + Zs;
  KtColour c{0.0f, 0.0f, 0.0f};
  if (!(T > -0.00001 && T < 0.00001)) {
    const KtDouble x = X / T, y = Y / T, z = Zs / T;
    c.r = static_cast<KtFloat>(2.739 * x - 1.145 * y - 0.424 * z);
    c.g = static_cast<KtFloat>(-1.119 * x + 2.029 * y + 0.033 * z);
    c.b = static_cast<KtFloat>(0.138 * x - 0.333 * y + 1.105 * z);
    const auto out = [](KtFloat v) { return v < 0.0f || v > 1.0f; };
    if (out(c.r) || out(c.g) || out(c.b)) KiColourClip(&c);
  }
  KtDouble lux = 683.0 * Y;
  if (unit == kUnitKilolux) lux /= 1000.0;
  else if (unit == kUnitFootCandle) lux /= 10.76391;
  *illuminance = static_cast<KtFloat>(lux);
  *colour = c;
}

}  // namespace cs

using namespace cs;

/* ---- sky types ----------------------------------------------------------------------------------- */

KI_API KtSkyType *KiSkyTypeCreate(void) {
  auto *sky = static_cast<KtSkyType *>(KiAllocate(sizeof(KtSkyType)));
  if (sky) *sky = kDefaultSky;
  return sky;
}

KI_API KtSkyType *KiSkyTypeCopy(const KtSkyType *sky) {
  if (!sky) return nullptr;
  auto *copy = static_cast<KtSkyType *>(KiAllocate(sizeof(KtSkyType)));
  if (copy) *copy = *sky;
  return copy;
}

KI_API KtStatus KiSkyTypeDestroy(KtSkyType *sky) { return KiDeallocate(sky); }

KI_API KtStatus KiSkyTypeSetDefault(KtSkyType *sky) {
  if (!sky) return kBad;
  *sky = kDefaultSky;
  return 0;
}

KI_API KtStatus KiSkyTypeSetArg(KtSkyType *sky, KtNat32 argument, const _data *value) {
  KtFloat *f = sky ? field(sky, argument) : nullptr;
  if (!f || !value || value->type != KI_TYPE_FLOAT || !accepted(argument, value->value.flt)) return kBad;
  *f = value->value.flt;
  return 0;
}

KI_API KtStatus KiSkyTypeGetArg(const KtSkyType *sky, KtNat32 argument, _data *value) {
  const KtFloat *f = sky ? field(const_cast<KtSkyType *>(sky), argument) : nullptr;
  if (!f || !value) return kBad;
  *value = ki::data_float(*f);
  return 0;
}

/* ---- the sun ----------------------------------------------------------------------------------------- */

// A given time-date is validated; a missing one is made for the call in *own.
static KtStatus given_or_default(const KtTimeDate **when, KtTimeDate **own) {
  if (*when) return ks_cs_validate_timedate(*when) ? kBad : 0;
  return (*when = *own = KiTimeDateCreate()) ? 0 : kNoMemory;
}

// A missing time-date or sky type is stood in for by a default record made for the
// call and released before it returns.
KI_API KtStatus KiSunPosition(KtDouble latitude, KtDouble longitude, const KtTimeDate *when, KtFloat *elevation,
                              KtFloat *azimuth) {
  KtTimeDate *own = nullptr;
  KtStatus s = given_or_default(&when, &own);
  // NaN fails both comparisons: a place is accepted only when it is plainly in range.
  if (!(std::fabs(latitude) <= 90.0) || !(std::fabs(longitude) <= 180.0) || !elevation || !azimuth) s |= kBad;
  if (s == 0) sun_position(latitude, longitude, *when, elevation, azimuth);
  if (own) KiTimeDateDestroy(own);
  return s;
}

KI_API KtStatus KiSunIntensity(KtDouble elevation, const KtTimeDate *when, const KtSkyType *sky, KtInt32 unit,
                               KtFloat *illuminance, KtColour *colour) {
  KtTimeDate *own_time = nullptr;
  KtSkyType *own_sky = nullptr;
  KtStatus s = given_or_default(&when, &own_time);
  if (!sky && !(sky = own_sky = KiSkyTypeCreate())) s |= kNoMemory;
  if (unit != kUnitLux && unit != kUnitKilolux && unit != kUnitFootCandle) s |= kBad;
  if (!(std::fabs(elevation) <= 90.0) || !illuminance || !colour) s |= kBad;
  if (s == 0) {
    // The working spectrum is the call's own.
    if (auto *spectrum = static_cast<KtFloat *>(KiAllocate(kBands * sizeof(KtFloat)))) {
      sun_intensity(elevation, *when, *sky, unit, spectrum, illuminance, colour);
      KiDeallocate(spectrum);
    } else {
      s = kNoMemory;
    }
  }
  if (own_sky) KiSkyTypeDestroy(own_sky);
  if (own_time) KiTimeDateDestroy(own_time);
  return s;
}
