// Brick bonds: arguments, read-only values and refusals, the layouts of the six bonds,
// joints (hard, soft, roughened), area sampling (blends, the mean colour against a
// count of mortar samples, tiny footprints against the point sample), coordinates out
// of range and threads.

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "pattern_test.h"
#include "patterns/si_bbonds.h"

namespace {

using namespace patterntest;
using shadetest::ShadingTest;

const KtColour kSide{0.9f, 0.2f, 0.1f}, kEnd{0.1f, 0.3f, 0.9f}, kMortar{0.5f, 0.5f, 0.5f};

struct Bricks : ShadingTest {
  Pattern p;
  std::optional<FakeAA> aa;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(p.kind(KI_PATTERN_BRICK_BONDS), 0u);
    aa.emplace();
    g_footprint.has_rect = false;
  }
  void TearDown() override { aa.reset(); }
  const _KtBrickBondPattern &r() const { return *static_cast<const _KtBrickBondPattern *>(p.p->data); }
  void set(KtNat32 index, float value) { ASSERT_EQ(p.set(index, ki::data_float(value)), 0u) << index; }
  void colour(KtNat32 index, KtColour c) { ASSERT_EQ(p.set(index, shadetest::colour_value(c.r, c.g, c.b)), 0u); }
  // One colour for all stretchers, one for all headers.
  void plain_colours() {
    colour(48, kSide);
    colour(49, kSide);
    colour(50, kEnd);
    colour(51, kEnd);
    colour(52, kMortar);
  }
  void use(KtEnum bond) {
    ASSERT_EQ(p.set(55, enum_value(bond)), 0u);
    ASSERT_EQ(KiPatternReset(p.p), 0u);
  }
  KtColour point(float s, float t) { return p.point(s, t); }
  KtColour area(float s0, float s1, float t0, float t1) { return p.area(s0, s1, t0, t1); }
  // Bricks 0.75 x 0.75 x 0.75 with mortar 0.25: every period 1, joints 0.25 wide.
  void unit_periods() {
    set(44, 0.75f);
    set(45, 0.75f);
    set(46, 0.75f);
    set(47, 0.25f);
  }
};

/* ---- arguments -------------------------------------------------------------------------------- */

TEST_F(Bricks, ANewRecordReadsBackItsDefaultsAndRefusalsKeepTheOldValue) {
  const std::tuple<KtNat32, _data> defaults[] = {
      {43, ki::data_float(1.0f)}, {44, ki::data_float(1.0f)}, {45, ki::data_float(0.5f)},
      {46, ki::data_float(0.7f)}, {47, ki::data_float(0.1f)}, {48, shadetest::colour_value(0.9f, 0.4f, 0.1f)},
      {49, shadetest::colour_value(0.7f, 0.35f, 0.05f)},     {50, shadetest::colour_value(0.5f, 0.25f, 0)},
      {51, shadetest::colour_value(0.35f, 0.18f, 0)},        {52, shadetest::colour_value(0.3f, 0.3f, 0.3f)},
      {53, ki::data_float(1.0f)}, {54, ki::data_float(1.0f)}, {55, enum_value(1)},
      {56, ki::data_float(0.5f)}};
  for (const auto &[i, d] : defaults) {
    const _data v = p.get(i);
    EXPECT_EQ(v.type, d.type) << i;
    EXPECT_EQ(std::memcmp(&v.value, &d.value, sizeof(KtColour)), 0) << i;
  }
  const std::tuple<KtNat32, _data> refused[] = {
      {55, enum_value(7)},        {56, ki::data_float(1.5f)},  {56, ki::data_float(-0.1f)},
      {47, ki::data_float(-0.1f)}, {43, ki::data_float(-1)},    {44, ki::data_float(NAN)},
      {53, ki::data_float(1e-6f)}, {54, ki::data_float(-1)},    {48, ki::data_float(1)},
      {55, ki::data_float(1)},     {45, enum_value(1)}};
  for (const auto &[i, v] : refused) {
    const _data before = p.get(i);
    EXPECT_EQ(p.set(i, v), kBad) << i;
    const _data after = p.get(i);
    EXPECT_EQ(std::memcmp(&before.value, &after.value, sizeof before.value), 0) << i;
  }
  _data v = ki::data_float(1);
  for (KtNat32 index : {42u, 57u, 66u, 79u, 80u}) EXPECT_EQ(KiPatternSetArg(p.p, index, &v), kBad) << index;
  for (KtNat32 index : {42u, 80u}) EXPECT_EQ(KiPatternGetArg(p.p, index, &v), kBad) << index;
  // Sizes and the scale never fall below a millionth.
  for (KtNat32 index : {43u, 44u, 45u, 46u}) {
    EXPECT_EQ(p.set(index, ki::data_float(0)), 0u);
    EXPECT_EQ(p.getf(index), 0.000001f) << index;
  }
}

TEST_F(Bricks, ReadOnlyValuesFollowTheReset) {
  set(43, 2);
  ASSERT_EQ(KiPatternReset(p.p), 0u);
  const float ls = (0.1f + 1.0f) * 2, lc = (0.5f + 0.1f) * 2, lh = (0.1f + 0.7f) * 2;
  EXPECT_FLOAT_EQ(p.getf(65), ls);
  EXPECT_FLOAT_EQ(p.getf(66), ls / (ls + lh));
  EXPECT_FLOAT_EQ(p.getf(67), ls + lh);
  EXPECT_FLOAT_EQ(p.getf(57), 1 / ls);
  EXPECT_FLOAT_EQ(p.getf(58), 1 / lh);
  EXPECT_FLOAT_EQ(p.getf(60), 0.5f / lc);
  EXPECT_FLOAT_EQ(p.getf(61), 0.05f);
  EXPECT_FLOAT_EQ(p.getf(62), 10.0f);
  EXPECT_EQ(p.getf(63), 0.5f);
  EXPECT_EQ(p.getf(64), 0.5f);
  // Joints of 0.2 with fuzz 0.5: the steps from 0.05 to 0.15 of a period's start.
  EXPECT_FLOAT_EQ(p.getf(68), 0.05f / ls);
  EXPECT_FLOAT_EQ(p.getf(69), 0.15f / ls);
  EXPECT_FLOAT_EQ(p.getf(70), (2 + 0.05f) / ls);
  EXPECT_FLOAT_EQ(p.getf(73), 0.15f / lc);
  EXPECT_FLOAT_EQ(p.getf(75), (1 + 0.15f) / lc);
  EXPECT_FLOAT_EQ(p.getf(76), (1.4f + 0.05f) / lh);
  EXPECT_FLOAT_EQ(p.getf(79), 0.15f / lh);
  // Stack bonds align their courses; rowlock exchanges height and depth.
  use(kBondStack);
  EXPECT_EQ(p.getf(63), 0.0f);
  use(kBondRowlock);
  EXPECT_FLOAT_EQ(p.getf(60), 0.5f / ((0.7f + 0.1f) * 2));
  EXPECT_FLOAT_EQ(p.getf(58), 1 / ((0.5f + 0.1f) * 2));
  EXPECT_FLOAT_EQ(p.getf(59), 1 / (ls + (0.5f + 0.1f) * 2));
}

/* ---- layouts and joints ----------------------------------------------------------------------- */

TEST_F(Bricks, EachBondLaysStretchersAndHeadersWhereItShould) {
  plain_colours();
  set(47, 0);
  set(54, 0);
  // The share of headers in each of ten courses, sampled along the courses.
  auto header_shares = [&] {
    std::vector<double> shares;
    for (int course = 0; course < 10; ++course) {
      // Over whole periods of the bond.
      const float period = ks_si_bond_is_flemish(r().bond) ? r().lr : r().ls;
      int headers = 0, n = 0;
      for (float s = 0.013f * period; s < 20 * period; s += 0.00937f * period, ++n) {
        const KtColour c = point(s, (course + 0.5f) * r().lc);
        EXPECT_TRUE(c == kSide || c == kEnd) << course << " " << s;
        headers += c == kEnd;
      }
      shares.push_back(static_cast<double>(headers) / n);
    }
    return shares;
  };
  use(kBondStretcher);
  for (double h : header_shares()) EXPECT_EQ(h, 0.0);
  use(kBondStack);
  for (double h : header_shares()) EXPECT_EQ(h, 0.0);
  use(kBondEnglish);
  const std::vector<double> english = header_shares();
  for (int c = 0; c < 10; ++c) EXPECT_EQ(english[c], c % 2 ? 1.0 : 0.0) << c;
  use(kBondCommon);
  const std::vector<double> common = header_shares();
  for (int c = 0; c < 10; ++c) EXPECT_EQ(common[c], c % 5 == 4 ? 1.0 : 0.0) << c;
  for (KtEnum bond : {kBondFlemish, kBondRowlock}) {
    use(bond);
    for (double h : header_shares()) EXPECT_NEAR(h, 1 - r().t, 0.002) << bond;
  }
  // The mean colour weighs the ends by their share of the face.
  use(kBondCommon);
  EXPECT_NEAR(r().mean.b, kSide.b + (kEnd.b - kSide.b) * 0.2f, 1e-6f);
}

TEST_F(Bricks, HardJointsLieOnThePeriodsAndRoughnessMovesThem) {
  unit_periods();
  plain_colours();
  set(56, 0);
  set(54, 0);
  use(kBondStretcher);
  ASSERT_EQ(r().ls, 1.0f);
  ASSERT_EQ(r().lc, 1.0f);
  // A point on the lower step of a head joint or of a bed joint: mortar; just past it, brick.
  EXPECT_EQ(point(0.125f, 0.5f), kMortar);
  EXPECT_EQ(point(0.1251f, 0.5f), kSide);
  EXPECT_EQ(point(0.5f, 0.125f), kMortar);
  EXPECT_EQ(point(0.5f, 0.1251f), kSide);
  // Without roughness every joint is centred on its period's start; odd courses are
  // offset by half a brick.
  auto joints_in_place = [&] {
    int moved = 0;
    for (int k = -20; k < 20; ++k)
      for (float f : {0.1f, 0.15f}) {
        const bool mortar = f < 0.125f;
        moved += (point(k + f, 2.5f) == kMortar) != mortar;
        moved += (point(k + 0.5f + f, 3.5f) == kMortar) != mortar;
        moved += (point(k + 0.3f, 2 + f) == kMortar) != mortar;
      }
    return moved;
  };
  EXPECT_EQ(joints_in_place(), 0);
  set(54, 1);
  use(kBondStretcher);
  EXPECT_GT(joints_in_place(), 4);
  // Stack bonds put the odd courses' joints over the even ones'.
  set(54, 0);
  use(kBondStack);
  for (float s = -3.02f; s < 3; s += 0.0113f) EXPECT_EQ(point(s, 2.5f) == kMortar, point(s, 3.5f) == kMortar) << s;
}

TEST_F(Bricks, WithoutMortarEveryPointIsBrick) {
  plain_colours();
  set(47, 0);
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    EXPECT_EQ(r().stretcher_left.lo, r().stretcher_left.hi);
    EXPECT_EQ(r().Mx, 0.0f);
    for (float s = -2.03f; s < 2; s += 0.0571f)
      for (float t = -1.01f; t < 1; t += 0.0313f) {
        const KtColour c = point(s, t);
        EXPECT_TRUE(c == kSide || c == kEnd) << bond << " " << s << " " << t;
      }
  }
}

TEST_F(Bricks, BondNoneWritesNothing) {
  use(kBondNone);
  const KtColour untouched{-7, -7, -7};
  KtColour c = untouched;
  at_st(0.3f, 0.4f);
  EXPECT_EQ(KiPatternSamplePoint(p.p, &c), 0u);
  EXPECT_EQ(c, untouched);
  EXPECT_EQ(KiPatternSampleArea(p.p, &c), 0u);
  g_footprint.has_rect = true;
  g_footprint.rect = {0.1f, 0.5f, 0.2f, 0.6f};
  EXPECT_EQ(KiPatternSampleArea(p.p, &c), 0u);
  EXPECT_EQ(c, untouched);
}

/* ---- area sampling ------------------------------------------------------------------------------ */

TEST_F(Bricks, DefaultBlendSizesAndTheBlendBetweenThem) {
  EXPECT_FLOAT_EQ(r().Mx, 0.1f / 1.1f);
  EXPECT_FLOAT_EQ(r().Ny, 0.1f / 0.6f);
  EXPECT_FLOAT_EQ(r().O, 1.0f / 24);
  EXPECT_FLOAT_EQ(r().P, 1.0f / 15);
  // White bricks, black mortar, no roughness.
  for (KtNat32 i : {48u, 49u, 50u, 51u}) colour(i, {1, 1, 1});
  colour(52, {0, 0, 0});
  set(54, 0);
  use(kBondStretcher);
  // Inside the bed joint of course 0, its centre on the joint's soft step: the area
  // estimate is mortar, the point sample a little brick.
  const float lc = r().lc, ls = r().ls, yc = 0.055f, s = 0.5f * ls;
  at_st(s, yc * lc);
  const float centre = point_colour(p.p).r;
  ASSERT_GT(centre, 0.01f);
  const float c = area(s - 0.005f * ls, s + 0.005f * ls, (yc - 0.025f) * lc, (yc + 0.025f) * lc).r;
  EXPECT_NEAR(c, centre * (1 - (0.05f - 1.0f / 24) * 40), 2e-6f);
  // Fuzz 0: no blend at all, every footprint with a size takes the area estimate.
  set(56, 0);
  use(kBondStretcher);
  EXPECT_EQ(r().O, 0.0f);
  EXPECT_EQ(r().P, 0.0f);
  EXPECT_EQ(r().min_width, 0.0f);
  EXPECT_NEAR(area(s - 0.005f * ls, s + 0.005f * ls, (yc - 0.025f) * lc, (yc + 0.025f) * lc).r, 0.0f, 1e-6f);
}

TEST_F(Bricks, LargeFootprintsShowTheMeanColourMixedWithMortarByTheJointShare) {
  plain_colours();
  set(56, 0);
  set(54, 0);
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    const float period = ks_si_bond_is_flemish(bond) ? r().lr : r().ls, lc = r().lc;
    // 10 periods by 10 courses, which count as 39.55 of each.
    const float s0 = -3.3f * period, s1 = s0 + 10 * period, t0 = 1.7f * lc, t1 = t0 + 10 * lc;
    const KtColour c = area(s0, s1, t0, t1);
    const double grown = 4 * 10.0 - 0.45, sc = (s0 + s1) / 2.0, tc = (t0 + t1) / 2.0;
    Sequence q;
    int mortar = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i, q.next()) {
      const auto s = static_cast<KtFloat>(sc + (q.a - 0.5) * grown * period);
      const auto t = static_cast<KtFloat>(tc + (q.b - 0.5) * grown * lc);
      mortar += ks_si_bbonds_point_sample(r(), s, t) == kMortar;
    }
    const KtColour expected = si_towards(r().mean, kMortar, static_cast<KtFloat>(mortar) / n);
    expect_near(c, expected, 2e-3f, "joint share");
  }
}

TEST_F(Bricks, TinyFootprintsOfRoughHardJointsAgreeWithThePointSample) {
  set(56, 0);
  set(54, 4);
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    const float ls = r().ls, lc = r().lc, h = 1e-4f;
    int differ = 0, all = 0;
    for (float s = -2.03f; s < 2; s += 0.0137f)
      for (float t = -1.01f; t < 1.5f; t += 0.0113f, all += 2) {
        const KtColour centre = ks_si_bbonds_point_sample(r(), s, t);
        differ += !near(area(s - h * ls, s + h * ls, t - h * lc, t + h * lc), centre, 2e-3f);
        // A footprint without width: the head joints are a point test.
        differ += !near(area(s, s, t - h * lc, t + h * lc), centre, 2e-3f);
      }
    EXPECT_LT(differ, all / 100) << bond << " of " << all;
  }
}

TEST_F(Bricks, AnEmptyOrReversedFootprintIsSampledAtItsCentre) {
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    g_footprint.has_rect = true;
    g_footprint.rect = {0.41f, 0.41f, 2.2f, 2.2f};
    at_st(5, 5);
    EXPECT_EQ(area_colour(p.p), ks_si_bbonds_point_sample(r(), 0.41f, 2.2f)) << bond;
    EXPECT_EQ(area(0.52f, 0.3f, 1.25f, 1.1f), area(0.3f, 0.52f, 1.1f, 1.25f)) << bond;
    // Without a footprint the shading point.
    g_footprint.has_rect = false;
    at_st(0.77f, 1.3f);
    EXPECT_EQ(area_colour(p.p), point_colour(p.p)) << bond;
  }
}

/* ---- limits and threads --------------------------------------------------------------------------- */

TEST_F(Bricks, HugeAndNotANumberCoordinatesGiveFiniteColours) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto finite = [](const KtColour &c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); };
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    for (float big : {3e9f, -3e9f, 1e30f, -1e38f, inf, nan}) {
      EXPECT_TRUE(finite(point(big, 0.5f))) << bond << " " << big;
      EXPECT_TRUE(finite(point(0.5f, big))) << bond << " " << big;
      EXPECT_TRUE(finite(area(big, big, 0.2f, 0.4f))) << bond << " " << big;
      EXPECT_TRUE(finite(area(0.1f, 0.3f, -big, big))) << bond << " " << big;
    }
  }
}

TEST_F(Bricks, CoursesAndColumnsOfHugeCoordinatesStayInTheClampedRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // A few times the 32-bit range at most (rows count pairs of cells).
  constexpr std::int64_t kReach = 4 * 4294967296LL;
  for (KtEnum bond = kBondStretcher; bond < kBonds; ++bond) {
    use(bond);
    for (double big : {3e9, -3e9, 1e30, -1e300, inf, -inf, nan})
      for (auto [x, y] : {std::pair{big, 0.3}, std::pair{0.3, big}, std::pair{big, big}}) {
        const SiBrick k = ks_si_brick_at(r(), x, y);
        EXPECT_LE(std::llabs(k.course), kReach) << bond << " " << x << " " << y;
        EXPECT_LE(std::llabs(k.column), kReach) << bond << " " << x << " " << y;
      }
    // In range the course is unchanged: pairs of courses a million up, the upper one.
    EXPECT_EQ(ks_si_brick_at(r(), 0.3, 1000000.75).course, 2000001) << bond;
  }
}

TEST_F(Bricks, ThreadsSamplingOneRecordAgreeWithOneThread) {
  use(kBondFlemish);
  expect_threads_agree(p);
}

}  // namespace
