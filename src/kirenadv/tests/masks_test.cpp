// Coverage masks: the segment table, lattice snapping, areas, the shading sample of a
// mask and the sample hints.

#include <gtest/gtest.h>

#include <bit>

#include "ar_internal.h"

namespace {

KtNat32 entry(int xa, int ya, int xb, int yb) {
  return ar::mask_table()[static_cast<size_t>((xa + 9 * ya) * 45 + xb + 9 * yb)];
}

TEST(Masks, SampleIJIsBit8Times3MinusJPlus7MinusI) {
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) {
      // A segment just left of sample i across sample row j alone.
      const double x = (2 * i + 1) / 16.0 - 0.01, y = (2 * j + 1) / 8.0;
      const KtNat32 m = ar::generate_mask(x, y - 0.01, x, y + 0.01);
      const KtNat32 row = 0xFFu >> i << (8 * (3 - j));
      EXPECT_EQ(m, row) << i << "," << j;
      EXPECT_TRUE(m & (1u << (8 * (3 - j) + (7 - i))));
    }
}

TEST(Masks, TableEntriesAreTheSamplesRightOfTheSegment) {
  struct Case {
    int xa, ya, xb, yb;
    KtNat32 mask;
  } cases[] = {
      {4, 0, 4, 4, 0x0F0F0F0Fu}, {4, 4, 4, 0, 0x0F0F0F0Fu},  // symmetric
      {4, 0, 4, 2, 0x0F0F0000u}, {0, 0, 1, 1, 0x7F000000u},  // a sample on the segment is out
      {0, 0, 0, 4, 0xFFFFFFFFu}, {8, 0, 8, 4, 0x00000000u},
      {0, 0, 8, 0, 0x00000000u},                             // horizontal: nothing
      {0, 4, 8, 0, 0x01071F7Fu},  // the diagonal: the samples with x + y > 1
  };
  for (const Case &c : cases) EXPECT_EQ(entry(c.xa, c.ya, c.xb, c.yb), c.mask) << c.xa << c.ya << c.xb << c.yb;
}

TEST(Masks, PointsSnapToTheNearestEighthAndQuarter) {
  struct Case {
    KtInt32 dx, dy;
    int lattice;
  } cases[] = {{15, 0, 0}, {16, 0, 1}, {0, 31, 0}, {0, 32, 9}, {255, 255, 8 + 36}, {128, 128, 4 + 18}};
  for (const Case &c : cases) EXPECT_EQ(ar::snap(c.dx, c.dy), c.lattice) << c.dx << "," << c.dy;
}

// The byte bit counts the module exports.
TEST(Masks, TheExportedBitCountsAreThoseOfEveryByte) {
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(ks_ar_bitcount[b], std::popcount(b)) << b;
}

TEST(Masks, AreaCountsSamplesAndTheSampleIsTheMostCentralCoveredQuad) {
  struct Case {
    KtNat32 mask;
    KtFloat area;
    int quad;
    bool middle;
    KtFloat x, y;
  } cases[] = {
      {0xF0F0F0F0u, 0.5f, 0, true, 0.4375f, 0.5f},
      {0xFFFFFFFFu, 1.0f, 0, true, 0.5f, 0.5f},
      {0x80000000u, 1.0f / 32, 5, false, 0.0625f, 0.125f},  // top-left sample only
      {0x00000001u, 1.0f / 32, 6, false, 0.9375f, 0.875f},  // bottom-right sample only
      {0x00010100u, 2.0f / 32, 6, true, 0.9375f, 0.5f},     // the outer column: quad 6
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask);
    EXPECT_FLOAT_EQ(ar::areaof(c.mask), c.area);
    bool middle = false;
    KtFloat x = -1, y = -1;
    EXPECT_EQ(ar::fragment_sample(c.mask, &middle, &x, &y), c.quad);
    EXPECT_EQ(middle, c.middle);
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
  bool middle = true;
  KtFloat x = 0, y = 0;
  EXPECT_EQ(ar::fragment_sample(0, &middle, &x, &y), 255);
  EXPECT_EQ(ar::areaof(0), 0.0f);
}

TEST(Masks, SampleHintsAreTheTopmostAndTheLowestCoveredRuns) {
  struct Case {
    KtNat32 mask;
    KtFloat p[4], q[4];  // x0, y0, x1, y1
  } cases[] = {
      {0xFF000000u, {0.0625f, 0.125f, 0.9375f, 0.125f}, {0.0625f, 0.125f, 0.9375f, 0.125f}},  // top row only
      {0x3C00000Fu, {0.3125f, 0.125f, 0.6875f, 0.125f}, {0.5625f, 0.875f, 0.9375f, 0.875f}},
      {0x000000F1u, {0.0625f, 0.875f, 0.4375f, 0.875f}, {0.0625f, 0.875f, 0.4375f, 0.875f}},  // first run of a row
      {0x00180300u, {0.4375f, 0.375f, 0.5625f, 0.375f}, {0.8125f, 0.625f, 0.9375f, 0.625f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask);
    KtFloat p0[2], p1[2], q0[2], q1[2];
    ASSERT_TRUE(ar::sample_hint(c.mask, p0, p1, q0, q1));
    const KtFloat got[8] = {p0[0], p0[1], p1[0], p1[1], q0[0], q0[1], q1[0], q1[1]};
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(got[k], c.p[k]) << k;
      EXPECT_FLOAT_EQ(got[4 + k], c.q[k]) << k;
    }
  }
  KtFloat untouched[2] = {7, 7};
  EXPECT_FALSE(ar::sample_hint(0, untouched, untouched, untouched, untouched));
  EXPECT_EQ(untouched[0], 7.0f);
}

}  // namespace
