// Layer samples through the screen buffer's planes: every word back after runs longer
// than the staging buffer over several rows, planes only for the fields a layer keeps,
// and pixels without sample.
#include <memory>

#include "ir_samples.h"
#include "ir_test.h"
#include "kiscrbuf.h"

namespace irtest {
namespace {

constexpr KtNat32 kAllFields = 0x20000 | 0x4 | 0x8010 | 0x2 | 0x8 | 0x60 | 0x80 | 0x100 | 0x400 | 0x800 | 0x200 |
                               0x1000 | 0x2000 | 0x4000 | 0xC0000;

class SamplesTest : public IirTest {
 protected:
  void SetUp() override {
    IirTest::SetUp();
    sb = KiScreenBufferCreate();
    ASSERT_NE(sb, nullptr);
    ASSERT_EQ(descriptions.make(), 0u);
  }
  void TearDown() override {
    layers.clear();
    descriptions.destroy();
    KiScreenBufferDestroy(sb);
  }
  ir::LayerSamples &layer(KtNat32 flags) {
    layers.push_back(std::make_unique<ir::LayerSamples>(sb, &descriptions, flags));
    EXPECT_EQ(layers.back()->create(), 0u);
    return *layers.back();
  }
  _KtScreenBuffer *sb = nullptr;
  ir::SampleDescriptions descriptions;
  std::vector<std::unique_ptr<ir::LayerSamples>> layers;
};

// A sample with a value of its own in every word (the two flags in their low byte).
ir::Sample sample_at(KtInt32 x, KtInt32 y) {
  ir::Sample s{};
  for (KtNat32 w = 0; w < ir::kSampleWords; ++w) s[w] = static_cast<KtNat32>(y * 100000 + x * 100 + w);
  s[34] = static_cast<KtNat32>(x & 1);
  s[35] = static_cast<KtNat32>(y & 1);
  return s;
}

TEST_F(SamplesTest, EveryWordComesBackOverLongRunsAndSeveralRows) {
  ir::LayerSamples &l = layer(kAllFields);
  KtStatus s = 0;
  const KtInt32 rows[][3] = {{3, 0, 24}, {4, 5, 7}, {4, 30, 41}, {9, 2, 2}};  // row, x0, x1
  for (const auto &r : rows)
    for (KtInt32 x = r[1]; x <= r[2]; ++x) {
      KtNat32 *w = l.write(x, r[0], &s);
      ASSERT_NE(w, nullptr) << s;
      const ir::Sample want = sample_at(x, r[0]);
      std::copy(want.begin(), want.end(), w);
    }
  ASSERT_EQ(l.flush(), 0u);
  // s, t (and their derivatives) are in the texture planes and again in the parameter planes.
  for (KtNat32 d = 0; d < ir::kDescriptors; ++d) EXPECT_NE(l.plane(d), 0) << d;
  for (const auto &r : rows)
    for (KtInt32 x = r[1]; x <= r[2]; ++x) {
      bool none = true;
      KtNat32 *w = l.read(x, r[0], &none, &s);
      ASSERT_NE(w, nullptr);
      EXPECT_FALSE(none);
      const ir::Sample want = sample_at(x, r[0]);
      for (KtNat32 k = 0; k < ir::kSampleWords; ++k) EXPECT_EQ(w[k], want[k]) << x << "," << r[0] << " word " << k;
    }
}

TEST_F(SamplesTest, PlanesOnlyForTheFieldsTheLayerKeeps) {
  ir::LayerSamples &plain = layer(0x20000 | 0x4 | 0x8010);  // neither 0x40A nor 0x407
  KtStatus s = 0;
  ir::Sample want = sample_at(1, 1);
  std::copy(want.begin(), want.end(), plain.write(1, 1, &s));
  plain.write(1, 2, &s);  // the staged run moves on: the read below comes from the planes
  ASSERT_EQ(plain.flush(), 0u);
  for (KtNat32 d : {0u, 1u, 2u, 3u, 5u, 7u}) EXPECT_EQ(plain.plane(d), 0) << d;
  for (KtNat32 d : {4u, 8u, 14u}) EXPECT_NE(plain.plane(d), 0) << d;
  bool none = true;
  const KtNat32 *w = plain.read(1, 1, &none, &s);
  EXPECT_FALSE(none);
  EXPECT_EQ(w[0], want[0]);
  EXPECT_EQ(w[31], want[31]);
  EXPECT_EQ(w[12], 0u);  // not kept
}

TEST_F(SamplesTest, APixelWithoutSampleIsNeverAStaleOne) {
  ir::LayerSamples &l = layer(kAllFields);
  KtStatus s = 0;
  for (KtInt32 x = 0; x < 4; ++x) {
    const ir::Sample want = sample_at(x, 0);
    std::copy(want.begin(), want.end(), l.write(x, 0, &s));
  }
  bool none = false;
  // Inside the staged run's row but past it, then on another row, then before it.
  for (auto [x, y] : {std::pair{4, 0}, std::pair{2, 1}, std::pair{-1, 0}}) {
    const KtNat32 *w = l.read(x, y, &none, &s);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(none) << x << "," << y;
    for (KtNat32 k = 0; k < ir::kSampleWords; ++k) EXPECT_EQ(w[k], 0u);
  }
  // Writing next to a pixel read as empty gives that pixel no sample.
  const ir::Sample later = sample_at(6, 5);
  std::copy(later.begin(), later.end(), l.write(6, 5, &s));
  l.read(5, 5, &none, &s);
  EXPECT_TRUE(none);
  ASSERT_EQ(l.flush(), 0u);
  EXPECT_FALSE(KiScreenBufferRegionContainsPixel(l.region(), 5, 5));
  EXPECT_TRUE(KiScreenBufferRegionContainsPixel(l.region(), 6, 5));
  const KtNat32 *w = l.read(3, 0, &none, &s);
  EXPECT_FALSE(none);
  EXPECT_EQ(w[33], sample_at(3, 0)[33]);
}

}  // namespace
}  // namespace irtest
