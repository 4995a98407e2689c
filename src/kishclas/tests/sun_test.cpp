// The sun's position against the solar position equations of the NOAA calculator
// and the NREL SPA example, its intensity and colour from the clear-sky model, the
// validation of time-dates and places, and the sky type.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "cs_internal.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishclas.h"
#include "noaa_sun.hpp"

namespace {

using kitest::noaa_sun;
using kitest::kRad;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
// Outputs start at this value, so a refused call can be seen to have left them alone.
constexpr KtFloat kSentinel = -7.0f;

// The record stores its fields from seconds up to year with the zone last, so the arguments are
// reordered here. The clock defaults to noon at zone 0, which means a test for midnight must pass
// hour 0.
KtTimeDate when(int year, int month, int day, int hour = 12, int minute = 0, int second = 0, int zone = 0) {
  return KtTimeDate{second, minute, hour, day, month, year, zone};
}

struct Position {
  KtStatus status;
  KtFloat elevation = kSentinel, azimuth = kSentinel;
};
// Only the status is given at the start; elevation and azimuth take their sentinel defaults and
// keep them if the call refuses.
Position position(KtDouble latitude, KtDouble longitude, const KtTimeDate *t) {
  Position p{0};
  p.status = KiSunPosition(latitude, longitude, t, &p.elevation, &p.azimuth);
  return p;
}

/* ---- position ------------------------------------------------------------------------------------------- */

TEST(SunPosition, MidsummerNoonInLondonStandsHighJustEastOfSouth) {
  // At noon the height is close to 90 - 51.5 + 23.44 = 61.94 degrees. In late June the sun runs a
  // little behind the clock, so it has not quite reached 180.
  const KtTimeDate t = when(2000, 6, 21);
  const Position p = position(51.5, 0, &t);
  ASSERT_EQ(p.status, 0u);
  EXPECT_NEAR(p.elevation, 61.94, 0.01);
  EXPECT_NEAR(p.azimuth, 179.11, 0.01);
  EXPECT_LT(p.azimuth, 180.0f);
}

// The places lie on both sides of the equator and of Greenwich. The zone is in hours east, so New
// York has -5 and Sydney 10.
TEST(SunPosition, AgreesWithTheNoaaEquationsInBothHemispheres) {
  struct Case {
    KtDouble lat, lon;
    KtTimeDate t;
  } cases[] = {
      {51.5, -0.12, when(1950, 3, 21, 9, 30)},       {40.7, -74.0, when(1965, 7, 4, 16, 0, 0, -5)},
      {-33.87, 151.21, when(1978, 12, 25, 7, 15, 0, 10)}, {35.68, 139.69, when(1989, 1, 15, 13, 45, 20, 9)},
      {-22.9, -43.2, when(1996, 2, 29, 10, 0, 0, -3)},   {64.1, -21.9, when(2004, 6, 21, 23, 30)},
      {-54.8, -68.3, when(2012, 9, 22, 15, 10, 0, -3)},  {1.35, 103.8, when(2020, 11, 5, 12, 0, 0, 8)},
      {28.6, 77.2, when(2033, 4, 10, 6, 40, 0, 5)},      {-41.3, 174.8, when(2050, 8, 1, 17, 20, 0, 12)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.t.year << "-" << c.t.month << "-" << c.t.day << " at " << c.lat << ", "
                                      << c.lon);
    const Position p = position(c.lat, c.lon, &c.t);
    ASSERT_EQ(p.status, 0u);
    const kitest::Sun want = noaa_sun(c.lat, c.lon, c.t);
    EXPECT_NEAR(p.elevation, want.elevation, 0.02);
    // Azimuth wraps at 360: 359.99 against 0.01 differs by 359.98, which is folded to 0.02.
    KtDouble daz = std::fabs(p.azimuth - want.azimuth);
    if (daz > 180) daz = 360 - daz;
    // Scaling by the cosine of the elevation turns the azimuth error into an angle on the sky.
    // Near the zenith a tiny shift of the sun swings the azimuth widely; at an elevation of 60, an
    // azimuth error of 0.03 counts as only 0.015.
    EXPECT_LT(daz * std::cos(want.elevation * kRad), 0.02) << p.azimuth << " against " << want.azimuth;
  }
}

TEST(SunPosition, TheSpaExample) {
  // 12:30:30 in zone -7 is 19:30:30 at Greenwich, so a zone applied with the wrong sign would miss
  // by 14 hours.
  const KtTimeDate t = when(2003, 10, 17, 12, 30, 30, -7);
  const Position p = position(39.742476, -105.1786, &t);
  ASSERT_EQ(p.status, 0u);
  EXPECT_NEAR(p.azimuth, 194.34024, 0.01);
  EXPECT_NEAR(p.elevation, 39.88838, 0.03);
}

TEST(SunPosition, PolesAndPlacesOutOfRange) {
  const KtTimeDate t = when(2000, 6, 21);
  EXPECT_EQ(position(90, 0, &t).status, 0u);
  EXPECT_EQ(position(90, 0, &t).azimuth, 180.0f) << "every direction is south at the north pole";
  EXPECT_EQ(position(-90, 45, &t).azimuth, 180.0f);
  // Latitude and longitude go wrong one at a time, so each check is tested by itself. NaN compares
  // false with everything, so a check that only asks whether a value is beyond a limit would let
  // it through.
  for (auto [lat, lon] : {std::pair{90.5, 0.0}, {-90.5, 0.0}, {0.0, 180.5}, {0.0, -180.5}, {NAN, 0.0}, {0.0, NAN}}) {
    const Position p = position(lat, lon, &t);
    EXPECT_EQ(p.status, kBad) << lat << ", " << lon;
    EXPECT_EQ(p.elevation, kSentinel);
    EXPECT_EQ(p.azimuth, kSentinel);
  }
  // The limits themselves belong to the range: exactly 180 and -180 are accepted.
  EXPECT_EQ(position(0, 180, &t).status, 0u);
  EXPECT_EQ(position(0, -180, &t).status, 0u);
}

// Day and month 0 are refused, yet a day of -3 passes, as do negative hours, minutes and seconds.
// The upper limits depend on the month and on the leap year: 29 February is valid in 2000 but not
// in 1900. The zone is limited on both sides, to 12 and -12.
TEST(SunPosition, TimeDateValidation) {
  struct Case {
    KtTimeDate t;
    bool valid;
  } cases[] = {
      {when(2000, 2, 29), true},  {when(1900, 2, 29), false}, {when(2001, 2, 29), false},
      {when(2000, 2, 30), false}, {when(2000, 4, 30), true},  {when(2000, 4, 31), false},
      {when(2000, 6, 31), false}, {when(2000, 9, 31), false}, {when(2000, 11, 31), false},
      {when(2000, 7, 31), true},  {when(2000, 8, 31), true},  {when(2000, 12, 31), true},
      {when(2000, 1, 0), false},  {when(2000, 0, 1), false},  {when(2000, 13, 1), false},
      {when(2000, 1, 32), false}, {when(2000, -1, 1), false}, {when(2000, 1, -3), true},
      {when(2000, 1, 1, 24), false}, {when(2000, 1, 1, 23, 59, 59), true}, {when(2000, 1, 1, 0, 60), false},
      {when(2000, 1, 1, 0, 0, 60), false}, {when(2000, 1, 1, -1), true}, {when(2000, 1, 1, 0, -1), true},
      {when(2000, 1, 1, 0, 0, -1), true}, {when(2000, 1, 1, 12, 0, 0, 12), true},
      {when(2000, 1, 1, 12, 0, 0, -12), true}, {when(2000, 1, 1, 12, 0, 0, 13), false},
      {when(2000, 1, 1, 12, 0, 0, -13), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.t.year << "-" << c.t.month << "-" << c.t.day << " " << c.t.hours << ":"
                                      << c.t.minutes << ":" << c.t.seconds << " zone " << c.t.zone);
    const Position p = position(51.5, 0, &c.t);
    EXPECT_EQ(p.status, c.valid ? 0u : kBad);
    if (!c.valid) {
      EXPECT_EQ(p.elevation, kSentinel);
    }
    KtFloat lux = kSentinel;
    KtColour colour{};
    // The same record goes through the intensity call, which must reach the same verdict. The
    // elevation of 45 is valid, so only the time-date can cause a refusal.
    EXPECT_EQ(KiSunIntensity(45, &c.t, nullptr, 5, &lux, &colour), c.valid ? 0u : kBad);
    if (!c.valid) {
      EXPECT_EQ(lux, kSentinel);
    }
  }
}

TEST(SunPosition, TheCenturyRuleShiftsDatesOfCommonCenturyYears) {
  // 2100 is not a leap year: its first day follows 2099's last, and the count agrees.
  const KtTimeDate first = when(2100, 1, 1), last = when(2099, 12, 31);
  const Position a = position(51.5, 0, &first), b = position(51.5, 0, &last);
  // Comparing the bytes asks for identical results, not close ones: both dates must lead to the
  // same day number and so to the same arithmetic.
  EXPECT_EQ(std::memcmp(&a.elevation, &b.elevation, sizeof(KtFloat)), 0);
  EXPECT_EQ(std::memcmp(&a.azimuth, &b.azimuth, sizeof(KtFloat)), 0);
  const KtTimeDate y1900 = when(1900, 1, 1), y1899 = when(1899, 12, 31);
  EXPECT_EQ(cs::day_number(y1900), cs::day_number(y1899)) << "1900 is shifted one day back";
  const KtTimeDate march = when(1900, 3, 1), february = when(1900, 2, 28);
  // The shift does not disappear after February. 28 February and 1 March 1900 are one day apart,
  // so the year has no gap and no doubled day there.
  EXPECT_EQ(cs::day_number(march) - cs::day_number(february), 1.0) << "and stays so through the year";
  const KtTimeDate y2000 = when(2000, 3, 1), y2000b = when(2000, 2, 29);
  EXPECT_EQ(cs::day_number(y2000) - cs::day_number(y2000b), 1.0) << "2000 is not";
  const KtTimeDate epoch = when(2000, 1, 1);
  // The count has its zero here, so day numbers before 2000 are negative.
  EXPECT_EQ(cs::day_number(epoch), 0.0);
}

TEST(SunPosition, NoTimeDateMeansMidnightOfTheFirstDayOf2000) {
  // The hour is passed as 0 because the helper would otherwise give noon. The results are compared
  // exactly, since a missing record must take the same path as this one.
  const KtTimeDate t = when(2000, 1, 1, 0);
  const Position a = position(51.5, 0, nullptr), b = position(51.5, 0, &t);
  ASSERT_EQ(a.status, 0u);
  EXPECT_EQ(a.elevation, b.elevation);
  EXPECT_EQ(a.azimuth, b.azimuth);
  EXPECT_NEAR(a.elevation, -61.6, 0.1);
  EXPECT_NEAR(a.azimuth, 358.5, 0.2);
}

/* ---- intensity ------------------------------------------------------------------------------------------ */

struct Light {
  KtStatus status;
  KtFloat lux = kSentinel;
  KtColour colour{kSentinel, kSentinel, kSentinel};
};
// Unit 5 is lux, the default for these tests. A null time or sky type asks the call to use its own
// defaults, and the outputs begin at the sentinel.
Light intensity(KtDouble elevation, const KtTimeDate *t = nullptr, const KtSkyType *sky = nullptr, KtInt32 unit = 5) {
  Light l{0};
  l.status = KiSunIntensity(elevation, t, sky, unit, &l.lux, &l.colour);
  return l;
}

TEST(SunIntensity, MidsummerDaylightByElevation) {
  const KtTimeDate t = when(2000, 6, 21);
  struct Case {
    KtDouble elevation, lux;
  } cases[] = {{90, 99942}, {60, 95815}, {10, 29162}};
  for (const Case &c : cases) {
    const Light l = intensity(c.elevation, &t);
    ASSERT_EQ(l.status, 0u);
    // The tolerance is a thousandth of the expected value, about 100 lux at the zenith and 29 at
    // an elevation of 10.
    EXPECT_NEAR(l.lux, c.lux, c.lux * 0.001) << c.elevation;
  }
  // A low sun is redder: red rises from 0.42 to 0.62 while blue falls from 0.25 to 0.10.
  const Light high = intensity(90, &t), low = intensity(10, &t);
  EXPECT_NEAR(high.colour.r, 0.42, 0.01);
  EXPECT_NEAR(high.colour.g, 0.35, 0.01);
  EXPECT_NEAR(high.colour.b, 0.25, 0.01);
  EXPECT_NEAR(low.colour.r, 0.62, 0.01);
  EXPECT_NEAR(low.colour.g, 0.37, 0.01);
  EXPECT_NEAR(low.colour.b, 0.10, 0.01);
}

TEST(SunIntensity, NoLightBelowTheHorizonOrUnderFullCloud) {
  const Light below = intensity(-5);
  ASSERT_EQ(below.status, 0u);
  EXPECT_EQ(below.lux, 0.0f);
  EXPECT_EQ(below.colour.r, 0.0f);
  EXPECT_EQ(below.colour.g, 0.0f);
  EXPECT_EQ(below.colour.b, 0.0f);
  // The record's fields run pressure, aod, alpha, cloudiness, which is not the order of the
  // argument numbers. The last 1.0 is therefore full cloud.
  KtSkyType sky{1013, 0.2f, 1.14f, 1.0f};
  const Light cloud = intensity(45, nullptr, &sky);
  ASSERT_EQ(cloud.status, 0u);
  EXPECT_EQ(cloud.lux, 0.0f);
  EXPECT_EQ(cloud.colour.r + cloud.colour.g + cloud.colour.b, 0.0f);
  // The light fades in over the first half degree.
  const Light dawn = intensity(0.25), up = intensity(0.5);
  EXPECT_GT(dawn.lux, 0.0f);
  EXPECT_LT(dawn.lux, up.lux);
}

TEST(SunIntensity, UnitsAndRefusedArguments) {
  const Light lux = intensity(45), kilo = intensity(45, nullptr, nullptr, 6), fc = intensity(45, nullptr, nullptr, 8);
  // The statuses are combined with OR, so the result is 0 only if all three calls succeeded.
  ASSERT_EQ(lux.status | kilo.status | fc.status, 0u);
  EXPECT_NEAR(kilo.lux, lux.lux / 1000.0, lux.lux * 1e-9);
  EXPECT_NEAR(fc.lux, lux.lux / 10.76391, lux.lux * 1e-7);
  // Unit 7 lies between the accepted 6 and 8, so the units are a list and not a range. The other
  // cases are elevations beyond 90 on either side, NaN, and unit 0.
  for (const Light &l : {intensity(91), intensity(-90.5), intensity(NAN), intensity(45, nullptr, nullptr, 7),
                         intensity(45, nullptr, nullptr, 0)}) {
    EXPECT_EQ(l.status, kBad);
    EXPECT_EQ(l.lux, kSentinel);
    EXPECT_EQ(l.colour.r, kSentinel);
  }
}

TEST(SunPosition, NegativeFieldsCountBackFromTheirOrigin) {
  // Only the upper limits bound the clock: an hour of -1 is 23:00 of the day before.
  const KtTimeDate before = when(2000, 6, 22, -1), evening = when(2000, 6, 21, 23);
  const Position a = position(51.5, 0, &before), b = position(51.5, 0, &evening);
  ASSERT_EQ(a.status, 0u);
  // The two records describe one instant by different sums, so the results are compared closely
  // but not bit for bit.
  EXPECT_NEAR(a.elevation, b.elevation, 1e-3);
  EXPECT_NEAR(a.azimuth, b.azimuth, 1e-3);
}

TEST(SunIntensity, MissingRecordsAreMadeForTheCallAndAFailedOneIsOutOfMemory) {
  // Each call makes its stand-ins (and the intensity its spectrum) and releases them;
  // any of them failing answers out of memory with the outputs untouched.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  const KtTimeDate t = when(2000, 6, 21);
  const KtSkyType sky{1013, 0.2f, 1.14f, 0};
  // The expected counts follow from what is missing: the position needs one time record; the
  // intensity needs a time, a sky type and a spectrum, so three; with both records given only the
  // spectrum is left.
  struct Call {
    const char *what;
    std::function<KtStatus(KtFloat *, KtColour *)> run;
    std::uint64_t allocations;
  } calls[] = {
      {"position", [](KtFloat *e, KtColour *) { return KiSunPosition(51.5, 0, nullptr, e, e + 1); }, 1},
      {"intensity", [](KtFloat *e, KtColour *c) { return KiSunIntensity(30, nullptr, nullptr, 5, e, c); }, 3},
      {"intensity with both records",
       [&](KtFloat *e, KtColour *c) { return KiSunIntensity(30, &t, &sky, 5, e, c); }, 1},
  };
  for (const Call &c : calls) {
    SCOPED_TRACE(c.what);
    {
      // The failure is set for a call number that is never reached, so this scope only counts the
      // allocations of a successful run.
      ki::fault::Scope count(ki::fault::Site::allocate, ~std::uint64_t{0});
      KtFloat out[2];
      KtColour colour;
      ASSERT_EQ(c.run(out, &colour), 0u);
      EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), c.allocations);
    }
    const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      KtFloat out[2] = {kSentinel, kSentinel};
      KtColour colour{kSentinel, kSentinel, kSentinel};
      const KtStatus st = c.run(out, &colour);
      // In this run nothing was made to fail, so the call has succeeded and the checks for a
      // refusal do not apply.
      if (ki::fault::injected(ki::fault::Site::allocate) == 0) return;  // past the last allocation
      EXPECT_EQ(st, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(out[0], kSentinel);
      EXPECT_EQ(colour.r, kSentinel);
    });
    // Ties the two measurements together: there is one failing run for each allocation counted
    // above.
    EXPECT_EQ(runs, c.allocations);
  }
  // A bad argument is still reported beside a failed stand-in.
  ki::fault::Scope fail(ki::fault::Site::allocate, 1);
  KtFloat e = kSentinel, a = kSentinel;
  // Latitude 91 is out of range and the missing time record cannot be made. Both statuses must be
  // present in the result, so the first failure found does not hide the other.
  EXPECT_EQ(KiSunPosition(91, 0, nullptr, &e, &a), KI_STATUS_NO_MEMORY | kBad);
}

/* ---- sky type ----------------------------------------------------------------------------------------------- */

TEST(SkyType, DefaultsCopiesAndArguments) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtSkyType *sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  // The numbers name cloudiness, aod, alpha and pressure in that order, and they are the only
  // valid ones: 0 and 5 are refused below.
  const std::pair<KtNat32, KtFloat> defaults[] = {{1, 0.0f}, {2, 0.2f}, {3, 1.14f}, {4, 1013.0f}};
  for (auto [id, v] : defaults) {
    _data d = ki::data_none();
    ASSERT_EQ(KiSkyTypeGetArg(sky, id, &d), 0u);
    EXPECT_EQ(d.type, KtType{KI_TYPE_FLOAT});
    EXPECT_EQ(d.value.flt, v) << id;
  }
  _data d = ki::data_none();
  EXPECT_EQ(KiSkyTypeGetArg(sky, 5, &d), kBad);
  EXPECT_EQ(KiSkyTypeGetArg(sky, 0, &d), kBad);

  struct Case {
    KtNat32 id;
    _data value;
    bool accepted;
  } cases[] = {
      {1, ki::data_float(1.5f), false}, {1, ki::data_float(1.0f), true},    {1, ki::data_float(-0.1f), false},
      {2, ki::data_float(0.0f), true},  {2, ki::data_float(-0.01f), false}, {3, ki::data_float(2.0f), true},
      {4, ki::data_float(2500), false}, {4, ki::data_float(2000), true},    {4, ki::data_int32(900), false},
      {2, ki::data_float(NAN), false},  {1, ki::data_float(NAN), false},    {6, ki::data_float(0.5f), false},
      {3, ki::data_float(INFINITY), true},
  };
  // The cases share one record, so accepted values stay in it. At the end it holds cloudiness 1,
  // aod 0, an infinite alpha and pressure 2000, and the copy below is thus tested with values that
  // are not the defaults.
  for (const Case &c : cases) {
    // A snapshot of the whole record shows that a refused set changes no field at all, not just
    // the one it names. An integer for the pressure is refused by its type, although 900 would be
    // in range.
    const KtSkyType before = *sky;
    EXPECT_EQ(KiSkyTypeSetArg(sky, c.id, &c.value), c.accepted ? 0u : kBad) << c.id;
    if (!c.accepted) {
      EXPECT_EQ(std::memcmp(&before, sky, sizeof before), 0) << "unchanged";
    }
  }
  KtSkyType *copy = KiSkyTypeCopy(sky);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, sky, sizeof *sky), 0);
  EXPECT_EQ(KiSkyTypeCopy(nullptr), nullptr);
  // The copy still had the pressure 2000 and cloudiness 1 from the cases above, so the two checks
  // that follow show a real change.
  EXPECT_EQ(KiSkyTypeSetDefault(copy), 0u);
  EXPECT_EQ(copy->pressure, 1013.0f);
  EXPECT_EQ(copy->cloudiness, 0.0f);
  EXPECT_EQ(KiSkyTypeDestroy(copy), 0u);
  EXPECT_EQ(KiSkyTypeDestroy(sky), 0u);
  {
    // The first allocation fails, and creation must answer with null.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiSkyTypeCreate(), nullptr);
  }
}

}  // namespace
