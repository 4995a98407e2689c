// Roof tiles: arguments and their refusals, tile keys and colours, hard edges, the
// shading of the curved profiles, area sampling (blends, fades, widening, the mix of
// two tiles), coordinates out of range, threads and the shared random generator.

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "ki_numeric.h"
#include "pattern_test.h"
#include "patterns/si_roof.h"

namespace {

using namespace patterntest;
using shadetest::ShadingTest;

struct Roof : ShadingTest {
  Pattern p;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(p.kind(KI_PATTERN_ROOF_TILES), 0u);
  }
  const _KtRoofPattern &r() const { return *static_cast<const _KtRoofPattern *>(p.p->data); }
  void set(KtNat32 index, float value) { ASSERT_EQ(p.set(index, ki::data_float(value)), 0u) << index; }
  void colours(KtColour c1, KtColour c2, KtColour edge) {
    ASSERT_EQ(p.set(37, shadetest::colour_value(c1.r, c1.g, c1.b)), 0u);
    ASSERT_EQ(p.set(38, shadetest::colour_value(c2.r, c2.g, c2.b)), 0u);
    ASSERT_EQ(p.set(39, shadetest::colour_value(edge.r, edge.g, edge.b)), 0u);
  }
  void use(KtEnum profile) {
    ASSERT_EQ(p.set(33, enum_value(profile)), 0u);
    ASSERT_EQ(KiPatternReset(p.p), 0u);
  }
  KtColour point(float s, float t) { return p.point(s, t); }
  KtColour area(float s0, float s1, float t0, float t1) { return p.area(s0, s1, t0, t1); }
  // The same in tile units.
  KtColour area_tiles(double x0, double x1, double y0, double y1) {
    const double v = r().v, m = r().m;
    return area(static_cast<float>(x0 * v), static_cast<float>(x1 * v), static_cast<float>(y0 * m),
                static_cast<float>(y1 * m));
  }
  // The tile colour of key k with no variation.
  KtColour tile(int k) const {
    const float h = tile_randoms()[k % 127];
    const KtColour &c1 = r().C1, &c2 = r().C2;
    return {c2.r + (c1.r - c2.r) * h, c2.g + (c1.g - c2.g) * h, c2.b + (c1.b - c2.b) * h};
  }
};

const KtColour kC1{1.0f, 0.8f, 0.2f}, kC2{0.0f, 0.1f, 0.9f}, kEdge{0.3f, 0.3f, 0.3f};

/* ---- arguments -------------------------------------------------------------------------------- */

TEST_F(Roof, ANewRecordReadsBackItsDefaultsAndRefusalsKeepTheOldValue) {
  const std::tuple<KtNat32, _data> defaults[] = {
      {32, ki::data_float(1.0f)},  {33, enum_value(0)},
      {34, ki::data_float(1.0f)},  {35, ki::data_float(0.7f)},
      {36, ki::data_float(0.03f)}, {37, shadetest::colour_value(0.7f, 0.7f, 0.7f)},
      {38, shadetest::colour_value(0.5f, 0.5f, 0.5f)}, {39, shadetest::colour_value(0, 0, 0)},
      {40, ki::data_float(0.5f)},  {41, ki::data_float(0.0f)},
      {42, ki::data_float(1.0f)}};
  for (const auto &[i, d] : defaults) {
    const _data v = p.get(i);
    EXPECT_EQ(v.type, d.type) << i;
    EXPECT_EQ(std::memcmp(&v.value, &d.value, sizeof(KtColour)), 0) << i;
  }
  const std::tuple<KtNat32, _data> refused[] = {
      {33, enum_value(8)},          {34, ki::data_float(0.00005f)}, {35, ki::data_float(0)},
      {36, ki::data_float(1e-7f)},  {32, ki::data_float(-1)},       {32, ki::data_float(NAN)},
      {40, ki::data_float(1.5f)},   {41, ki::data_float(-0.1f)},    {42, ki::data_float(0)},
      {37, ki::data_float(1)},      {33, ki::data_float(1)},        {34, enum_value(1)}};
  for (const auto &[i, v] : refused) {
    const _data before = p.get(i);
    EXPECT_EQ(p.set(i, v), 2u) << i;
    const _data after = p.get(i);
    EXPECT_EQ(std::memcmp(&before.value, &after.value, sizeof before.value), 0) << i;
  }
  _data v = ki::data_none();
  for (KtNat32 outside : {31u, 43u, 57u}) {
    EXPECT_EQ(KiPatternGetArg(p.p, outside, &v), 2u) << outside;
    EXPECT_EQ(KiPatternSetArg(p.p, outside, &v), 2u) << outside;
  }
  // A scale is kept as given, however small; only 0, whose periods would vanish,
  // counts as a millionth.
  for (float tiny : {0.0f, 1e-7f}) {
    EXPECT_EQ(p.set(32, ki::data_float(tiny)), 0u);
    EXPECT_EQ(p.getf(32), tiny > 0 ? tiny : 1e-6f);
    ASSERT_EQ(KiPatternReset(p.p), 0u);
    EXPECT_GT(r().m, 0.0f);
    at_st(0.37f, 0.52f);
    const KtColour c = point_colour(p.p);
    EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
  }
  // The profile's functions follow at once, the rest of the geometry at the reset.
  const float band = r().K;
  ASSERT_EQ(p.set(33, enum_value(kRoofEspana)), 0u);
  EXPECT_EQ(r().gap_fraction, ks_si_roof_gap_function(kRoofEspana));
  EXPECT_EQ(r().K, band);
  ASSERT_EQ(KiPatternReset(p.p), 0u);
  EXPECT_FLOAT_EQ(r().K, r().H + 0.13f);
}

/* ---- tiles and edges --------------------------------------------------------------------------- */

TEST_F(Roof, HardEdgesTakeTheEdgeColourAndTileBodiesOneColour) {
  // Tiles 0.75 x 0.75 of thickness 0.25: row and tile periods 1, edge steps at 0.125.
  colours(kC1, kC2, kEdge);
  set(34, 0.75f);
  set(35, 0.75f);
  set(36, 0.25f);
  set(40, 0);
  ASSERT_EQ(KiPatternReset(p.p), 0u);
  ASSERT_EQ(r().m, 1.0f);
  ASSERT_EQ(r().a0, 0.125f);
  // On the lower step of the row edge and of the left side gap: the edge colour; just
  // past either step the tile.
  EXPECT_EQ(point(0.5f, 0.125f), kEdge);
  EXPECT_EQ(point(r().F, 0.5f), kEdge);
  EXPECT_EQ(point(0.5f, 0.1251f), tile(0));
  EXPECT_EQ(point(r().F + 1e-4f, 0.5f), tile(0));
  // No blend anywhere: a point is the edge colour or its tile's colour.
  for (float s = -1.03f; s < 1.5f; s += 0.0173f)
    for (float t = -1.01f; t < 2.0f; t += 0.0191f) {
      const KtColour c = point(s, t);
      const SiRoofTile k = ks_si_roof_locate(r(), s, t, true, 1);
      EXPECT_EQ(c, k.coverage == 0 ? kEdge : tile(si_key_index(k.key))) << s << " " << t;
    }
}

TEST_F(Roof, FlatRowsAreStaggeredByHalfATile) {
  colours(kC1, kC2, kEdge);
  // Row 0, column 0; row 1, offset by half a period, column -1.
  const std::tuple<float, float, std::int64_t, std::int64_t, std::int64_t> points[] = {
      {0.35f, 0.5f, 0, 0, 0}, {0.35f, 1.5f, 1, -1, 229}, {0.1f, 1.5f, 1, -1, 229}, {0.5f, 1.5f, 1, 0, 230},
      {-0.35f, -0.5f, -1, -1, -231}};
  for (const auto &[s, t, row, column, key] : points) {
    const SiRoofTile k = ks_si_roof_locate(r(), s * r().inv_v, t * r().inv_m, true, 1);
    EXPECT_EQ(k.row, row) << s << " " << t;
    EXPECT_EQ(k.column, column) << s << " " << t;
    EXPECT_EQ(k.key, key) << s << " " << t;
    EXPECT_EQ(point(s, t), tile(si_key_index(key))) << s << " " << t;
  }
}

TEST_F(Roof, AScallopedPointHighInTheRowOffItsScallopTakesTheNextRowsTile) {
  colours(kC1, kC2, kEdge);
  use(kRoofScalloped);
  const float v = r().v, m = r().m;
  // Beside the scallop near the top of row 0: row 1's tile, column -1 (key 229), which
  // covers the lower part of row 1 there too.
  const SiRoofTile beside = ks_si_roof_locate(r(), 0.1f, 0.97f, true, 1);
  EXPECT_EQ(beside.row, 1);
  EXPECT_EQ(beside.key, 229);
  EXPECT_EQ(point(0.1f * v, 0.97f * m), tile(102));
  EXPECT_EQ(point(0.1f * v, 1.2f * m), tile(102));
  // On the scallop at the same height: still row 0's tile.
  EXPECT_EQ(ks_si_roof_locate(r(), 0.5f, 0.8f, true, 1).key, 0);
  EXPECT_EQ(point(0.5f * v, 0.8f * m), tile(0));
}

TEST_F(Roof, CurvedTilesAreShadedAcrossTheirWidth) {
  // White tiles: the colour is the shade.
  colours({1, 1, 1}, {1, 1, 1}, kEdge);
  auto espana_shade = [](double fx) {
    const double q = std::pow(fx, 0.7), f = 0.228799991607666 * q * std::cos(5.15 * q) / fx;
    return 0.707 * (1 - f) / std::sqrt(1 + f * f);
  };
  // Lit from one side: the shade of a slope f; the barrels never darker than 0.6.
  auto lit = [](double f) { return (0.5 * f + 0.86) / std::sqrt(f * f + 1); };
  const std::tuple<KtEnum, float, double> shades[] = {
      {kRoofClassic, 0.2f, 0.86},
      {kRoofClassic, 0.72f, 0.86},
      {kRoofClassic, 0.05f, 0.774},
      {kRoofClassic, 0.15f, 0.26},
      {kRoofClassic, 0.35f, 0.97},
      {kRoofEspana, 0.25f, espana_shade(0.25)},
      {kRoofEspana, 0.4f, espana_shade(0.4)},
      {kRoofEspana, 0.75f, 0.707},
      {kRoofSpanish, 0.8f, 0.86},
      {kRoofSpanish, 0.3f, lit(0.5 * 0.025 / std::sqrt(0.35 * 0.3))},
      {kRoofSpanish, 0.6f, 0.6},
      {kRoofRoma, 0.25f, 0.86},
      {kRoofRoma, 0.1f, lit(-0.35 * 0.1 / std::sqrt(0.17 * 0.17 - 0.01))},
      {kRoofRoma, 0.16f, 0.6}};
  for (const auto &[profile, fx, shade] : shades) {
    use(profile);
    // Mid-row: away from every edge band.
    EXPECT_NEAR(point_sample(r(), fx, 3.5f).r, shade, 1e-6) << profile << " " << fx;
  }
  // As the variation factor falls the shade moves towards 0.9.
  use(kRoofClassic);
  KtColour c{};
  r().tile_colour(0.15f, 3.5f, r(), &c, false, 0.1f);
  EXPECT_FLOAT_EQ(c.r, 0.26f + (0.9f - 0.26f) * 0.9f);
  // Classic at p = 0.2 leaves the row boundary in place; at p = 0.05 it is 0.05 rows lower.
  set(40, 0);
  use(kRoofClassic);
  const float H = r().H;
  EXPECT_EQ(ks_si_roof_locate(r(), 0.2f, 2 + H / 2 + 1e-4f, true, 1).coverage, 1.0f);
  EXPECT_EQ(ks_si_roof_locate(r(), 0.2f, 2 + H / 2 - 1e-4f, true, 1).coverage, 0.0f);
  EXPECT_EQ(ks_si_roof_locate(r(), 0.05f, 2 + H / 2 - 1e-4f, true, 1).coverage, 1.0f);
  EXPECT_EQ(ks_si_roof_locate(r(), 0.05f, 2 - 0.05f, true, 1).coverage, 0.0f);
}

/* ---- area sampling ------------------------------------------------------------------------------ */

struct RoofArea : Roof {
  std::optional<FakeAA> aa;
  void SetUp() override {
    Roof::SetUp();
    aa.emplace();
    g_footprint.has_rect = false;
  }
  void TearDown() override { aa.reset(); }
};

// Counts the calls of the calling thread's 2D noise (once per tile colour).
std::atomic<int> g_noise_calls{0};
KtFunc g_noise2 = nullptr;
KtFloat counting_noise2(KtDouble x, KtDouble y) {
  ++g_noise_calls;
  return reinterpret_cast<KtFloat (*)(KtDouble, KtDouble)>(g_noise2)(x, y);
}
struct CountingNoise {
  SiNoiseFunctions &n = shadetest::context()->noise;
  KtFunc saved = n.noise2;
  CountingNoise() {
    g_noise2 = saved;
    g_noise_calls = 0;
    n.noise2 = ki::as_func(counting_noise2);
  }
  ~CountingNoise() { n.noise2 = saved; }
};

TEST_F(RoofArea, WithoutAFootprintTheShadingPointIsSampled) {
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    at_st(0.41f, 2.37f);
    EXPECT_EQ(area_colour(p.p), point_colour(p.p)) << profile;
  }
}

TEST_F(RoofArea, FlatFootprintsBetweenBlendStartAndEndBlendPointAndAreaEstimate) {
  // White tiles, black edges.
  colours({1, 1, 1}, {1, 1, 1}, {0, 0, 0});
  const float N = r().N, P = r().P;
  ASSERT_FLOAT_EQ(N, r().H * 0.5f / 2);
  // Inside the lower edge band of row 0, the centre on the band's fuzzy step: the area
  // estimate is the edge colour, the point sample at the centre a little of the tile.
  const double yc = 0.0088, xc = 0.5;
  const KtColour centre = point_sample(r(), static_cast<KtFloat>(xc), static_cast<KtFloat>(yc));
  ASSERT_GT(centre.r, 0.01f);
  for (double W : {N * 1.05, (N + P) / 2.0, P * 0.97}) {
    const KtColour c = area_tiles(xc - 0.001, xc + 0.001, yc - W / 2, yc + W / 2);
    const float k = static_cast<float>((W - N) / (P - N));
    EXPECT_NEAR(c.r, centre.r * (1 - k), 2e-6f) << W;
  }
  // Up to the blend start the point sample alone, from the blend end the estimate alone.
  EXPECT_NEAR(area_tiles(xc - 0.001, xc + 0.001, yc - N * 0.45, yc + N * 0.45).r, centre.r, 2e-6f);
  const double low = 0.008;
  EXPECT_NEAR(area_tiles(xc - 0.001, xc + 0.001, low - P * 0.51, low + P * 0.51).r, 0.0f, 2e-6f);
}

TEST_F(RoofArea, LargeFootprintsShowTheMeanColourMixedWithTheEdgeByTheGapFraction) {
  colours(kC1, kC2, kEdge);
  set(41, 1);
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    const KtColour mean = r().mean;
    // 8 tiles; and 2 tiles, which count as 4 x 2 - 0.45 = 7.55, past the average limit.
    for (double size : {8.0, 2.0}) {
      const double xc = 3.3, yc = -1.7;
      const KtColour c = area_tiles(xc - size / 2, xc + size / 2, yc - size / 2, yc + size / 2);
      const SiSpan x = ks_si_span(static_cast<KtFloat>((xc - size / 2)), static_cast<KtFloat>(xc + size / 2));
      const SiSpan y = ks_si_span(static_cast<KtFloat>((yc - size / 2)), static_cast<KtFloat>(yc + size / 2));
      ASSERT_GE(x.width, 7.5f);
      const KtFloat gf = r().gap_fraction(x.lo, x.hi, y.lo, y.hi, r());
      EXPECT_GT(gf, 0.01f);
      expect_near(c, si_towards(mean, kEdge, gf), 2e-4f, "mean and edge");
    }
  }
}

TEST(RoofSpans, SidesAboveFifteenHundredthsGrowAboutTheirCentre) {
  const SiSpan wide = ks_si_span(0.1f, 0.3f);
  EXPECT_FLOAT_EQ(wide.width, 0.35f);
  EXPECT_NEAR(wide.lo, 0.025f, 1e-7f);
  EXPECT_NEAR(wide.hi, 0.375f, 1e-7f);
  const SiSpan narrow = ks_si_span(0.1f, 0.25f);
  EXPECT_FLOAT_EQ(narrow.width, 0.15f);
  EXPECT_FLOAT_EQ(narrow.lo, 0.1f);
  SiSpan raised = narrow;
  ks_si_span_at_least(&raised, 0.2f);
  EXPECT_FLOAT_EQ(raised.lo, 0.075f);
  EXPECT_FLOAT_EQ(raised.centre, 0.175f);
}

TEST_F(RoofArea, AFootprintInsideOneTileBodyTakesOneTileColour) {
  // Centres away from every edge and shading line of each profile.
  const std::tuple<KtEnum, double, double> centres[] = {
      {kRoofFlat, 0.5, 0.5},      {kRoofScalloped, 0.25, 0.3}, {kRoofDiamond, 0.25, 0.2}, {kRoofHexagonal, 0.25, 0.5},
      {kRoofClassic, 0.25, 0.5},  {kRoofEspana, 0.25, 0.5},    {kRoofSpanish, 0.25, 0.5}, {kRoofRoma, 0.25, 0.5}};
  for (const auto &[profile, xc, yc] : centres) {
    use(profile);
    const double h = 0.025;
    KtFloat x2 = 0, y2 = 0;
    EXPECT_EQ(r().mix_factor(static_cast<KtFloat>(xc), static_cast<KtFloat>(yc), 0.05f, 0.05f, 1, r(), &x2, &y2), 1.0f)
        << profile;
    CountingNoise noise;
    const KtColour c = area_tiles(xc - h, xc + h, yc - h, yc + h);
    EXPECT_EQ(g_noise_calls.load(), 1) << profile;
    EXPECT_TRUE(near(c, point_sample(r(), static_cast<KtFloat>(xc), static_cast<KtFloat>(yc)), 0.01f))
        << profile;
  }
}

TEST_F(RoofArea, FuzzZeroKeepsTheBlendSizesAboveZero) {
  set(40, 0);
  use(kRoofFlat);
  const float M = 0.001f * std::max(r().D, r().H);
  EXPECT_FLOAT_EQ(r().N, M / 2);
  EXPECT_FLOAT_EQ(r().P, 0.8f * M);
  EXPECT_EQ(r().min_width, 0.0f);
  EXPECT_EQ(r().min_height, 0.0f);
  use(kRoofHexagonal);
  EXPECT_FLOAT_EQ(r().N, 0.0005f * std::max(r().D, r().H));
  // The curved profiles use the area estimate for every footprint with a size.
  use(kRoofSpanish);
  EXPECT_EQ(r().N, 0.0f);
  EXPECT_EQ(r().P, 0.0f);
  EXPECT_FLOAT_EQ(r().V0, 0.75f * 0.0005f * std::max(r().D, r().H));
}

TEST_F(RoofArea, AnEmptyOrReversedFootprintIsSampledAtItsCentre) {
  colours(kC1, kC2, kEdge);
  set(41, 0.7f);
  use(kRoofSpanish);
  // The shading point elsewhere: an empty footprint takes the point at its own centre.
  g_footprint.has_rect = true;
  g_footprint.rect = {0.41f, 0.41f, 2.2f, 2.2f};
  at_st(5, 5);
  EXPECT_EQ(area_colour(p.p), point_sample(r(), 0.41f * r().inv_v, 2.2f * r().inv_m));
  // A footprint handed over high side first is the same footprint.
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    const KtColour ordered = area(0.3f, 0.52f, 1.1f, 1.25f);
    EXPECT_EQ(area(0.52f, 0.3f, 1.25f, 1.1f), ordered) << profile;
  }
}

TEST_F(RoofArea, TinyHardEdgedFootprintsAgreeWithThePointSample) {
  colours(kC1, kC2, kEdge);
  set(41, 1);
  set(40, 0);
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    const double h = 2.5 * r().P + 1e-5;  // past the blend end
    int differ = 0, all = 0;
    for (double x = -1.27; x < 1.3; x += 0.0173)
      for (double y = -1.31; y < 1.3; y += 0.0191, ++all) {
        const KtColour a = area_tiles(x - h, x + h, y - h, y + h);
        differ += !near(a, point_sample(r(), static_cast<KtFloat>(x), static_cast<KtFloat>(y)), 2e-3f);
      }
    // Only footprints on an edge's step differ.
    EXPECT_LT(differ, all / 200) << profile;
  }
}

TEST_F(RoofArea, TheSecondTileOfACurvedTileMixIsOneTheFootprintTouches) {
  // The row boundary of the curved tiles follows their wave: the second point is a plain
  // point of the footprint's neighbour, which the colour function bends as it bends any.
  for (KtEnum profile : {kRoofClassic, kRoofEspana, kRoofSpanish, kRoofRoma}) {
    use(profile);
    int mixes = 0, strays = 0;
    for (auto [wx, wy] : {std::pair{0.3, 0.1}, std::pair{0.1, 0.4}, std::pair{0.5, 0.5}})
      for (double xc = -1.3; xc < 1.7; xc += 0.0931)
        for (double yc = -0.8; yc < 2.2; yc += 0.0877) {
          KtFloat x2 = 0, y2 = 0;
          const KtFloat mf = r().mix_factor(static_cast<KtFloat>(xc), static_cast<KtFloat>(yc), static_cast<KtFloat>(wx),
                                            static_cast<KtFloat>(wy), 1, r(), &x2, &y2);
          // (A footprint that only grazes a boundary may send its point just past it.)
          if (!(mf < 0.99f)) continue;
          ++mixes;
          const std::int64_t second = ks_si_roof_locate(r(), x2, y2, false, 1).key;
          std::set<std::int64_t> touched;
          for (int i = 0; i <= 40; ++i)
            for (int j = 0; j <= 40; ++j)
              touched.insert(ks_si_roof_locate(r(), static_cast<KtFloat>(xc + wx * (i / 40.0 - 0.5)),
                                               static_cast<KtFloat>(yc + wy * (j / 40.0 - 0.5)), false, 1)
                                 .key);
          strays += !touched.count(second);
        }
    EXPECT_GT(mixes, 500) << profile;
    EXPECT_EQ(strays, 0) << profile << " of " << mixes;
  }
}

/* ---- limits, threads and the shared generator ------------------------------------------------- */

TEST(TileCells, HugeAndNotANumberCoordinatesAreClampedBeforeBecomingCellNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  constexpr std::int64_t kLow = -2147483648LL - 1, kHigh = 2147483647LL;
  // In range: the cell below the value (whole negative numbers are the cell below).
  const std::pair<double, std::int64_t> cells[] = {
      {0.0, 0},          {0.99, 0},           {1.0, 1},           {-0.25, -1},       {-1.0, -2},
      {123456.7, 123456}, {-2147483000.5, -2147483001}, {2147483000.5, 2147483000},
      {3e9, kHigh},       {1e300, kHigh},      {inf, kHigh},       {-3e9, kLow},      {-inf, kLow},
      {nan, 0}};
  for (const auto &[z, cell] : cells) EXPECT_EQ(si_cell(z), cell) << z;
}

TEST_F(Roof, RowsAndColumnsOfHugeCoordinatesStayInTheClampedRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // A few times the 32-bit range at most (rows count pairs of cells).
  constexpr std::int64_t kReach = 4 * 4294967296LL;
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    for (float big : {3e9f, -3e9f, 1e30f, -1e38f, inf, -inf, nan})
      for (auto [x, y] : {std::pair{big, 0.5f}, std::pair{0.5f, big}, std::pair{big, big}}) {
        const SiRoofTile k = ks_si_roof_locate(r(), x, y, true, 1);
        EXPECT_LE(std::llabs(k.row), kReach) << profile << " " << x << " " << y;
        EXPECT_LE(std::llabs(k.column), kReach) << profile << " " << x << " " << y;
      }
    // Coordinates in range keep their rows: a point a million rows up.
    EXPECT_EQ(ks_si_roof_locate(r(), 0.35f, 1000000.5f, true, 1).row, 1000000) << profile;
  }
}

TEST_F(RoofArea, HugeAndNotANumberCoordinatesGiveFiniteColours) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto finite = [](const KtColour &c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); };
  for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
    use(profile);
    for (float big : {3e9f, -3e9f, 1e30f, -1e38f, inf, nan}) {
      EXPECT_TRUE(finite(point(big, 0.5f))) << profile << " " << big;
      EXPECT_TRUE(finite(point(0.5f, big))) << profile << " " << big;
      EXPECT_TRUE(finite(area(big, big, 0.2f, 0.4f))) << profile << " " << big;
      EXPECT_TRUE(finite(area(0.1f, 0.3f, -big, big))) << profile << " " << big;
      EXPECT_TRUE(finite(area(big, big * 1.5f, big, big))) << profile << " " << big;
    }
  }
}

TEST_F(RoofArea, ThreadsSamplingOneRecordAgreeWithOneThread) {
  set(41, 0.6f);
  use(kRoofRoma);
  expect_threads_agree(p);
}

TEST_F(Roof, CreatingTilesAndBricksLeavesTheSharedGeneratorAlone) {
  KiRandomInitialise(99);
  {
    Pattern more;
    ASSERT_EQ(more.kind(KI_PATTERN_ROOF_TILES), 0u);
    ASSERT_EQ(more.kind(KI_PATTERN_BRICK_BONDS), 0u);
    _KtPattern *copy = KiPatternCopy(more.p);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KiPatternDestroy(copy), 0u);
  }
  srand48(99);
  EXPECT_EQ(KiRandomInt32(), static_cast<KtInt32>(lrand48()));
  // The table is the generator's seeded 23, for every record.
  const std::vector<float> expected = tile_randoms();
  EXPECT_EQ(std::memcmp(r().random, expected.data(), sizeof r().random), 0);
}

}  // namespace
