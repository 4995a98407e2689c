// The six sky luminance models: their limits at the horizon and the zenith, the
// zenith luminance tables, and the clear sky against the general sky formula of the
// daylight standard.

#include <gtest/gtest.h>

#include <cmath>

#include "po_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = 0.017453292519943295;

TEST(SkyModels, HorizonLimitsAndTheGuards) {
  for (double alpha : {0.1, 0.7, 1.5}) {
    for (double gamma : {0.0, 1.0, 3.0}) {
      // h = 1 at the horizon: the clear skies are the gradation factor over its normaliser.
      const double zs = kPi / 2 - alpha;
      const double f = (0.91 + 10 * std::exp(-3 * gamma) + 0.45 * std::cos(gamma) * std::cos(gamma)) /
                       ((0.91 + 10 * std::exp(-3 * zs) + 0.45 * std::cos(zs) * std::cos(zs)) * 0.27385);
      EXPECT_DOUBLE_EQ(po::po_sky_CIE_clear(0, alpha, gamma), f);
      EXPECT_DOUBLE_EQ(po::po_sky_CIE_clear(0.00005, alpha, gamma), f) << "below the guard";
      EXPECT_EQ(po::po_sky_IESNA_overcast(0, alpha, gamma), 0.3354);
      // The intermediate IESNA sky keeps b unreduced at the horizon.
      const double b = 0.526 + 5 * std::exp(-1.5 * gamma);
      EXPECT_DOUBLE_EQ(po::po_sky_IESNA_intermediate(0, alpha, gamma),
                       b / ((5 * std::exp(-1.5 * (kPi / 2 - alpha)) + 0.526) * 0.5507));
      EXPECT_TRUE(std::isfinite(po::po_sky_CIE_intermediate(0, alpha, gamma)));
    }
  }
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_overcast(0, 0, 0), 0.3333333333);
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_overcast(kPi / 2, 0, 0), 0.9999999999);
}

TEST(SkyModels, AtTheZenithTheRoundedNormalisersComeCloseToOne) {
  for (double alpha : {0.2, 0.8, 1.3}) {
    const double zs = kPi / 2 - alpha;
    for (auto f : {po::po_sky_CIE_clear, po::po_sky_IESNA_clear, po::po_sky_CIE_intermediate}) {
      const double v = f(kPi / 2, alpha, zs);
      EXPECT_NEAR(v, 1, 0.05) << alpha;
      EXPECT_NE(v, 1.0);
    }
  }
}

TEST(SkyModels, TheIesnaClearSkyIsTheCieClearSky) {
  for (double theta = 0; theta <= kPi / 2; theta += 0.13)
    for (double alpha = 0; alpha <= kPi / 2; alpha += 0.17)
      for (double gamma = 0; gamma <= kPi; gamma += 0.29)
        EXPECT_EQ(po::po_sky_IESNA_clear(theta, alpha, gamma), po::po_sky_CIE_clear(theta, alpha, gamma));
}

// The general sky of the daylight standard: L/Lz = f(chi) phi(Z) / (f(Zs) phi(0)), with
// phi(Z) = 1 + a exp(b / cos Z) and f(chi) = 1 + c (exp(d chi) - exp(d pi/2)) + e cos^2 chi,
// Z the element's zenith angle and chi its angular distance from the sun. Type 12 (clear,
// low turbidity) has a, b, c, d, e = -1, -0.32, 10, -3, 0.45.
double general_sky(double theta, double alpha, double gamma) {
  const double a = -1, b = -0.32, c = 10, d = -3, e = 0.45;
  const double z = kPi / 2 - theta, zs = kPi / 2 - alpha;
  auto phi = [&](double zenith) { return 1 + a * std::exp(b / std::cos(zenith)); };
  auto f = [&](double chi) { return 1 + c * (std::exp(d * chi) - std::exp(d * kPi / 2)) + e * std::cos(chi) * std::cos(chi); };
  return f(gamma) * phi(z) / (f(zs) * phi(0));
}

TEST(SkyModels, TheCieClearSkyIsTheStandardsClearSkyOfLowTurbidity) {
  double worst = 0;
  for (double theta = 0.01; theta <= kPi / 2; theta += 0.07) {
    for (double alpha = 0; alpha <= kPi / 2; alpha += 0.11) {
      for (double az = 0; az < 2 * kPi; az += 0.37) {
        // The angle to the sun from the two elevations and the difference of azimuths.
        const double cg = std::sin(theta) * std::sin(alpha) + std::cos(theta) * std::cos(alpha) * std::cos(az);
        const double gamma = std::acos(std::fmax(-1.0, std::fmin(1.0, cg)));
        const double want = general_sky(theta, alpha, gamma);
        const double got = po::po_sky_CIE_clear(theta, alpha, gamma);
        worst = std::fmax(worst, std::fabs(got - want) / want);
      }
    }
  }
  EXPECT_LT(worst, 2e-4);
}

TEST(SkyModels, ZenithLuminances) {
  // 89.9 degrees stands for the zenith in the clear and intermediate CIE skies.
  const double t = std::tan(1.5690509975429023);
  EXPECT_NEAR(t, 572.96, 0.01);
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_clearZenithLum(kPi / 2), 1000 * (4.47 * std::pow(t, 1.13) + 0.14));
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_clearZenithLum(1.6), po::po_sky_CIE_clearZenithLum(kPi / 2));
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_intermediateZenithLum(kPi / 2),
                   1000 * (0.47 * (4.47 * std::pow(t, 1.13) + 0.14) +
                           0.66 * (15 * std::pow(std::sin(1.5690509975429023), 1.68) + 0.07)));
  EXPECT_DOUBLE_EQ(po::po_sky_CIE_overcastZenithLum(kPi / 6), 1000 * (15 * std::pow(0.5, 1.68) + 0.07));
  // At the horizon.
  EXPECT_NEAR(po::po_sky_IESNA_clearZenithLum(0), 115.2, 1e-4);
  EXPECT_DOUBLE_EQ(po::po_sky_IESNA_clearZenithLum(0), 1000.0 * double(0.144f) * 0.8);
  EXPECT_NEAR(po::po_sky_IESNA_intermediateZenithLum(0), 60.3, 1e-4);
  EXPECT_NEAR(po::po_sky_IESNA_overcastZenithLum(0), 122.7, 1e-9);
  EXPECT_DOUBLE_EQ(po::po_sky_IESNA_overcastZenithLum(kPi / 2), 409 * 21.3);
  EXPECT_DOUBLE_EQ(po::calcZenithLum(true, kPi / 6, 1, 2, 3), (1 + 2 * std::sqrt(0.5)) * 3);
}

TEST(SkyModels, TheZenithFactorTablesInterpolateAndStayInside) {
  // 90 degrees as the render data stores it is exactly entry 18.
  const double ninety = 90 * kDegree;
  EXPECT_EQ(po::zenith_factor(true, ninety), double(1.034f));
  EXPECT_EQ(po::zenith_factor(false, ninety), double(0.637f));
  EXPECT_DOUBLE_EQ(po::po_sky_IESNA_clearZenithLum(ninety), 1000 * double(1.034f) * 16.3);
  // Half-way between 10 and 15 degrees.
  EXPECT_NEAR(po::zenith_factor(true, 12.5 * kDegree), (0.139 + 0.139) / 2, 1e-6);
  EXPECT_NEAR(po::zenith_factor(false, 12.5 * kDegree), (0.205 + 0.209) / 2, 1e-6);
  EXPECT_NEAR(po::zenith_factor(true, 87.5 * kDegree), (0.825 + 1.034) / 2, 1e-6);
  // Outside the caller's range the index stays on the table: its ends are used.
  EXPECT_EQ(po::zenith_factor(true, 3.0), double(1.034f));
  EXPECT_EQ(po::zenith_factor(false, 1e12), double(0.637f));
  EXPECT_TRUE(std::isfinite(po::zenith_factor(true, -0.5)));
}

TEST(SkyModels, TheTypeCodesSelectTheirPairs) {
  EXPECT_EQ(po::sky_model(1).distribution, po::po_sky_CIE_overcast);
  EXPECT_EQ(po::sky_model(2).zenith, po::po_sky_CIE_intermediateZenithLum);
  EXPECT_EQ(po::sky_model(3).distribution, po::po_sky_CIE_clear);
  EXPECT_EQ(po::sky_model(4).zenith, po::po_sky_IESNA_overcastZenithLum);
  EXPECT_EQ(po::sky_model(5).distribution, po::po_sky_IESNA_intermediate);
  EXPECT_EQ(po::sky_model(6).zenith, po::po_sky_IESNA_clearZenithLum);
  for (int t : {0, 7, -1}) EXPECT_EQ(po::sky_model(t).distribution, nullptr) << t;
}

}  // namespace
