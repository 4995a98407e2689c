// The solar position equations of the NOAA solar calculator (after Meeus; no
// refraction): the reference the sun's position is checked and measured against.
#ifndef KI_NOAA_SUN_HPP
#define KI_NOAA_SUN_HPP

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ki_time.h"

namespace kitest {

// Computes the sun's elevation and azimuth for a place and a local time in double precision. The
// date becomes a Julian day, then centuries since the year 2000, from which follow the sun's
// longitude, its declination and the equation of time. These give the hour angle, and that the two
// angles. Angles are held in degrees and multiplied by kRad only inside trigonometric calls.
constexpr KtDouble kRad = std::numbers::pi / 180.0;

// Takes a Gregorian date and gives the day number at 0h. January and February count as months 13
// and 14 of the year before, putting the leap day last: 2000-01-01 becomes month 13 of 1999, b is
// -13, and the result is 2451544.5.
inline KtDouble julian_day(int year, int month, int day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int a = year / 100, b = 2 - a + a / 4;
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

struct Sun {
  KtDouble elevation, azimuth;
};
inline Sun noaa_sun(KtDouble lat, KtDouble lon, const KtTimeDate &t) {
  const KtDouble minutes = t.hours * 60.0 + t.minutes + t.seconds / 60.0;
  // Subtracting the zone turns local time into universal time, so zones east of Greenwich are
  // positive.
  const KtDouble jd = julian_day(t.year, t.month, t.day) + (minutes / 1440.0) - t.zone / 24.0;
  const KtDouble T = (jd - 2451545.0) / 36525.0;
  const KtDouble L0 = std::fmod(280.46646 + T * (36000.76983 + T * 0.0003032), 360.0);
  const KtDouble M = 357.52911 + T * (35999.05029 - 0.0001537 * T);
  const KtDouble e = 0.016708634 - T * (0.000042037 + 0.0000001267 * T);
  const KtDouble C = std::sin(M * kRad) * (1.914602 - T * (0.004817 + 0.000014 * T)) +
                     std::sin(2 * M * kRad) * (0.019993 - 0.000101 * T) + std::sin(3 * M * kRad) * 0.000289;
  const KtDouble omega = 125.04 - 1934.136 * T;
  const KtDouble lambda = L0 + C - 0.00569 - 0.00478 * std::sin(omega * kRad);
  const KtDouble eps0 = 23.0 + (26.0 + (21.448 - T * (46.815 + T * (0.00059 - T * 0.001813))) / 60.0) / 60.0;
  const KtDouble eps = eps0 + 0.00256 * std::cos(omega * kRad);
  const KtDouble decl = std::asin(std::sin(eps * kRad) * std::sin(lambda * kRad));
  const KtDouble y = std::pow(std::tan(eps * kRad / 2), 2);
  const KtDouble eqt = 4.0 / kRad *
                       (y * std::sin(2 * L0 * kRad) - 2 * e * std::sin(M * kRad) +
                        4 * e * y * std::sin(M * kRad) * std::cos(2 * L0 * kRad) -
                        0.5 * y * y * std::sin(4 * L0 * kRad) - 1.25 * e * e * std::sin(2 * M * kRad));
  KtDouble tst = std::fmod(minutes + eqt + 4 * lon - 60 * t.zone, 1440.0);
  // fmod keeps the sign of its argument, so a negative solar time is brought into the day here.
  if (tst < 0) tst += 1440.0;
  const KtDouble ha = tst / 4 < 0 ? tst / 4 + 180 : tst / 4 - 180;
  const KtDouble phi = lat * kRad;
  const KtDouble cz = std::sin(phi) * std::sin(decl) + std::cos(phi) * std::cos(decl) * std::cos(ha * kRad);
  // Rounding can push the cosine just past 1, where acos would give NaN.
  const KtDouble zen = std::acos(std::max(-1.0, std::min(1.0, cz)));
  const KtDouble ca = (std::sin(phi) * std::cos(zen) - std::sin(decl)) / (std::cos(phi) * std::sin(zen));
  const KtDouble a = std::acos(std::max(-1.0, std::min(1.0, ca))) / kRad;
  // The arc cosine cannot tell morning from afternoon, so the hour angle's sign decides: with a =
  // 30 the azimuth is 210 after solar noon and 150 before it, clockwise from north.
  const KtDouble az = ha > 0 ? std::fmod(a + 180, 360.0) : std::fmod(540 - a, 360.0);
  return {90.0 - zen / kRad, az};
}

}  // namespace kitest

#endif
