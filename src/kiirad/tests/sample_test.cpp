// Irradiance samples: sizes, validity, weights, bump-map irradiance; neighbour lists.
#include "ic_test.h"

namespace ictest {
namespace {

using ic::KcIrradianceBumpMapSample;
using ic::KcIrradianceSample;

class SampleTest : public IcTest {
 protected:
  // The samples go back to the module's free lists when deleted, so this has to happen before the
  // base class shuts things down. Bump samples are in the list too and rely on the virtual
  // destructor.
  void TearDown() override {
    for (KcIrradianceSample *s : made) delete s;
    IcTest::TearDown();
  }
  // A sample at the origin facing +z with the given harmonic mean distance.
  KcIrradianceSample *sample(KtFloat rh, KtFloat a = 0.5f, KtFloat rmin = 1, KtFloat rmax = 50) {
    // The distance has to be set before CalculateSize, which derives the radius from it. With the
    // defaults, a distance of 10 gives radius 0.5 x 10 = 5 and a front tolerance of 1.
    KcIrradianceSample *s = KcIrradianceSample::Create();
    EXPECT_NE(s, nullptr);
    const KtFloat n[3] = {0, 0, 1};
    s->SetNormal(n);
    s->SetHarmonicMeanDistance(&rh);
    s->CalculateSize(a, rmin, rmax);
    made.push_back(s);
    return s;
  }
  std::vector<KcIrradianceSample *> made;
};

TEST_F(SampleTest, SizesFollowTheHarmonicMeanDistanceWithinTheRadii) {
  // The radius is a x rh, held within rmin and rmax: 0.5 x 200 = 100 is cut to 50, and 0.5 x 0.1 =
  // 0.05 is raised to 1. Zero radii set no limits, so 1e6 gives 5e5. The tolerance equals rmin, or
  // 0.001 when rmin is 0. raw_radius keeps the product before the limits.
  struct Case {
    KtFloat a, rmin, rmax, rh, radius, tolerance;
  } cases[] = {{0.5f, 1, 50, 10, 5, 1},  {0.5f, 1, 50, 200, 50, 1}, {0.5f, 1, 50, 0.1f, 1, 1},
               {0.5f, 0, 0, 10, 5, 0.001f}, {0.5f, 0, 0, 1e6f, 5e5f, 0.001f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rh);
    KcIrradianceSample *s = sample(c.rh, c.a, c.rmin, c.rmax);
    EXPECT_FLOAT_EQ(s->Radius(), c.radius);
    EXPECT_FLOAT_EQ(s->raw_radius, c.a * c.rh);
    EXPECT_FLOAT_EQ(s->front_tolerance, c.tolerance);
  }
}

TEST_F(SampleTest, WeightsFallToTheFloorAtTheSphereAndBehindThePlane) {
  KcIrradianceSample *s = sample(10);  // R 5, m 1
  const KtFloat n[3] = {0, 0, 1};
  const KtFloat c = static_cast<KtFloat>(std::cos(5 * kPi / 180));
  // Starts at 7 so that the 0 expected after the first call must have been written by it.
  KtInt32 exact = 7;
  const KtFloat at[3] = {0, 0, 0}, rim[3] = {5, 0, 0};
  EXPECT_FLOAT_EQ(s->CalculateWeight(at, n, 0.5f, c, &exact), 1);
  EXPECT_EQ(exact, 0);
  EXPECT_FLOAT_EQ(s->CalculateWeight(rim, n, 0.5f, c, &exact), 0.0001f);
  // t = d.Ni / m: in front 0.5 m has h 0; behind 0.5 m h = 0.25; behind 2 m h = 1.
  const KtFloat front[3] = {0, 0, 0.5f}, behind[3] = {0, 0, -0.5f}, far_behind[3] = {0, 0, -2};
  // The distance term is 1 - (d/R)^2: at 0.5 from the centre with R 5 that is 1 - 0.1^2 = 0.99,
  // the same in front and behind. At the rim it is 0, and the weight stays at 0.0001.
  const KtFloat s_front = 1 - 0.01f, s_behind = 1 - 0.01f;
  EXPECT_NEAR(s->CalculateWeight(front, n, 0.5f, c, &exact), s_front, 1e-6);
  EXPECT_NEAR(s->CalculateWeight(behind, n, 0.5f, c, &exact), 0.75f * s_behind, 1e-6);
  EXPECT_FLOAT_EQ(s->CalculateWeight(far_behind, n, 0.5f, c, &exact), 0.0001f);
}

TEST_F(SampleTest, NormalToleranceDecidesValidityAndScalesTheWeight) {
  KcIrradianceSample *s = sample(10);
  const double c5 = std::cos(5 * kPi / 180);
  // Tilts +z towards +x, so the dot product with the sample's normal is the cosine of the given
  // angle.
  auto normal_at = [](double degrees) {
    return std::array<KtFloat, 3>{static_cast<KtFloat>(std::sin(degrees * kPi / 180)), 0,
                                  static_cast<KtFloat>(std::cos(degrees * kPi / 180))};
  };
  const KtFloat p[3] = {0, 0, 0};
  auto n10 = normal_at(10), n3 = normal_at(3);
  // The array for Valid carries the normal in its first three places and the cosine of the largest
  // angle in its last. At 10 degrees the cosine 0.985 is below the limit 0.996 and the sample is
  // refused; at 3 degrees 0.9986 passes.
  const KtFloat d10[6] = {n10[0], n10[1], n10[2], 0.5f, 2, static_cast<KtFloat>(c5)};
  const KtFloat d3[6] = {n3[0], n3[1], n3[2], 0.5f, 2, static_cast<KtFloat>(c5)};
  EXPECT_EQ(ic::Valid(p, d10, s), 0);
  EXPECT_EQ(ic::Valid(p, d3, s), 1);
  EXPECT_EQ(ic::Valid(nullptr, d3, s), 0);
  KtInt32 exact = 0;
  // The normal's share runs from 1 at equal normals to 0 at the limit: at 3 degrees (0.99863 -
  // 0.99619) / (1 - 0.99619) is about 0.64.
  EXPECT_NEAR(s->CalculateWeight(p, n3.data(), 0.5f, static_cast<KtFloat>(c5), &exact),
              (std::cos(3 * kPi / 180) - c5) / (1 - c5), 1e-3);
  // A point behind the tangent plane by m or more is not valid.
  const KtFloat behind[3] = {0, 0, -1}, slightly[3] = {0, 0, -0.99f};
  EXPECT_EQ(ic::Valid(behind, d3, s), 0);
  EXPECT_EQ(ic::Valid(slightly, d3, s), 1);
}

TEST_F(SampleTest, ASampleWithoutExtentCountsAtItsOwnPointOnly) {
  // Made without the helper, which would call CalculateSize and give the sample a radius.
  KcIrradianceSample *s = KcIrradianceSample::Create();
  ASSERT_NE(s, nullptr);
  made.push_back(s);
  const KtFloat n[3] = {0, 0, 1};
  s->SetNormal(n);
  s->front_tolerance = 0.001f;  // radius 0 as constructed
  const KtFloat at[3] = {0, 0, 0}, near[3] = {0.001f, 0, 0};
  KtInt32 exact = 0;
  const KtFloat w = s->CalculateWeight(at, n, 0.5f, 0.99f, &exact);
  // At the sample's own point both distance and radius are 0, and a plain division would give NaN.
  // Anywhere else the weight is 0 and not the usual floor of 0.0001.
  EXPECT_FALSE(std::isnan(w));
  EXPECT_FLOAT_EQ(w, 1);
  EXPECT_EQ(s->CalculateWeight(near, n, 0.5f, 0.99f, &exact), 0);
}

TEST_F(SampleTest, BumpSamplesTurnTheirGradientsWithTheNormal) {
  KcIrradianceBumpMapSample *s = KcIrradianceBumpMapSample::Create();
  ASSERT_NE(s, nullptr);
  made.push_back(s);
  const KtFloat n[3] = {0, 0, 1}, e[3] = {1, 2, 3};
  s->SetNormal(n);
  s->SetIrradiance(e);
  const KtFloat g0[3] = {0, 5, 0}, g1[3] = {0, -5, 0}, g2[3] = {100, 0, 0};
  // One gradient per colour channel, chosen so that the channels react differently to the same
  // tilt.
  s->SetRotationalGradient(0, g0);
  s->SetRotationalGradient(1, g1);
  s->SetRotationalGradient(2, g2);
  s->SetRotationalGradient(3, g2);  // ignored
  KtFloat out[3];
  // With the sample's own normal the cross product is 0, so the gradients have no effect and the
  // irradiance comes back as set.
  s->CalculateIrradiance(nullptr, n, out);
  EXPECT_FLOAT_EQ(out[0], 1);
  EXPECT_FLOAT_EQ(out[1], 2);
  EXPECT_FLOAT_EQ(out[2], 3);
  // v = N x Ni with N tilted towards +x: v = (0, -0.1, 0) for N = (0.1, 0, ~1).
  const KtFloat tilted[3] = {0.1f, 0, 0.995f};
  s->CalculateIrradiance(nullptr, tilted, out);
  EXPECT_NEAR(out[0], 1 + 0.5, 1e-5);  // E - v.G = 1 - (-0.1 x 5)
  // Channel 1 has the opposite gradient: v.G = -0.1 x -5 = 0.5. Channel 2 has its gradient along
  // x, at right angles to v, and so does not change.
  EXPECT_NEAR(out[1], 2 - 0.5, 1e-5);
  EXPECT_NEAR(out[2], 3, 1e-5);
  // Never below 0.
  const KtFloat g_big[3] = {0, 100, 0};
  s->SetRotationalGradient(1, g_big);
  s->CalculateIrradiance(nullptr, tilted, out);
  // 2 - (-0.1 x 100) = 12. With the sign of the gradient turned it would be 2 - 10 = -8, which is
  // held at 0.
  EXPECT_NEAR(out[1], 12, 1e-4);
  const KtFloat g_neg[3] = {0, -100, 0};
  s->SetRotationalGradient(1, g_neg);
  s->CalculateIrradiance(nullptr, tilted, out);
  EXPECT_EQ(out[1], 0);
}

TEST_F(SampleTest, SamplesReturnToTheirFreeLists) {
  // Allocating, deleting and allocating again reuses the item of the same list.
  KcIrradianceSample *a = KcIrradianceSample::Create();
  // Kept as a bare address, to be compared after the sample itself is gone.
  void *where = a;
  delete a;
  KcIrradianceSample *b = KcIrradianceSample::Create();
  EXPECT_EQ(static_cast<void *>(b), where);
  delete b;
  KcIrradianceBumpMapSample *c = KcIrradianceBumpMapSample::Create();
  where = c;
  KcIrradianceSample *as_base = c;
  delete as_base;  // the bump list, through the virtual destructor
  // Getting the same address again shows that the item went back to the bump list, although it was
  // deleted as a plain sample.
  EXPECT_EQ(static_cast<void *>(KcIrradianceBumpMapSample::Create()), where);
  delete static_cast<KcIrradianceSample *>(where);
}

TEST_F(SampleTest, ExportHandsOutPositionNormalDistanceAndIrradiance) {
  KcIrradianceSample *s = sample(10);
  const KtFloat e[3] = {1, 2, 3};
  s->SetIrradiance(e);
  static KtFloat seen[8];
  static const KtFloat *gradients;
  auto f = +[](void *, const KtFloat *p, const KtFloat *n, KtFloat d, const KtFloat *irr, const KtFloat *g) -> KtStatus {
    seen[0] = p[0];
    seen[1] = n[2];
    seen[2] = d;
    seen[3] = irr[2];
    gradients = g;
    // An unusual status, to show that Export passes on what the function returns.
    return 5;
  };
  EXPECT_EQ(s->Export(f, nullptr), 5u);
  EXPECT_EQ(seen[1], 1);
  // The harmonic mean distance of 10 is handed out, not the radius of 5 derived from it.
  EXPECT_EQ(seen[2], 10);
  EXPECT_EQ(seen[3], 3);
  // A plain sample has no gradients to give, so a receiver has to accept null here.
  EXPECT_EQ(gradients, nullptr);
  EXPECT_EQ(s->Export(nullptr, nullptr), 0x20000012u);
}

TEST_F(SampleTest, NeighbourListsGrowByEight) {
  ic::KcNeighbours *list = ic::KcNeighbours::Create();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->NextSample(), nullptr);
  std::vector<KcIrradianceSample *> samples;
  // Made-up, distinct addresses: the list stores and returns the pointers without following them.
  for (int i = 0; i < 33; ++i) samples.push_back(reinterpret_cast<KcIrradianceSample *>(0x1000 + 16 * i));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(list->AddSample(samples[i]), 0u);
  EXPECT_EQ(list->capacity, 32);
  EXPECT_EQ(list->AddSample(samples[32]), 0u);
  EXPECT_EQ(list->capacity, 40);
  EXPECT_EQ(list->Count(), 33);
  // Reading goes on from a position kept in the list, so it is set back to the start before the
  // entries are read in order.
  list->Rewind();
  for (int i = 0; i < 33; ++i) EXPECT_EQ(list->NextSample(), samples[i]);
  EXPECT_EQ(list->NextSample(), nullptr);
  // A growth that fails leaves an empty list without an array.
  for (int i = 33; i < 40; ++i) list->AddSample(samples[0]);
  {
    // The seven additions above fill the list to 33 + 7 = 40, so the next one has to grow it and
    // meets the failing allocation. The 40 entries are lost with it.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(list->AddSample(samples[0]), 0x20000002u);
  }
  EXPECT_EQ(list->array, nullptr);
  EXPECT_EQ(list->capacity, 0);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->AddSample(samples[1]), 0u);  // starts again at 32
  EXPECT_EQ(list->capacity, 32);
  ic::KcNeighbours::Destroy(list);
}

TEST_F(SampleTest, NearAndContainsCountTheBoundary) {
  KcIrradianceSample *s = sample(10);  // radius 5 at the origin
  const KtFloat on[3] = {5, 0, 0}, out[3] = {5.01f, 0, 0}, diagonal[3] = {3, 3, 3};
  EXPECT_TRUE(s->Contains(on));
  EXPECT_FALSE(s->Contains(out));
  KtFloat sq = 0;
  EXPECT_TRUE(s->Near(on, 5, &sq));
  EXPECT_FLOAT_EQ(sq, 25);
  // The squared distance is 3 x 9 = 27, more than 25. On a miss sq gets 1e20 in place of the real
  // value.
  EXPECT_FALSE(s->Near(diagonal, 5, &sq));  // each axis within 5, the distance not
  EXPECT_EQ(sq, 1e20f);
}

}  // namespace
}  // namespace ictest
