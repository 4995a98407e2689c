// Hemisphere sampling: strata, the frame, the cells' directions, post-processing and
// the module's ray function through the ray-trace core.
#include "ic_test.h"

namespace ictest {
namespace {

using ic::KcHemisphereSampling;

class HemisphereTest : public IcTest {
 protected:
  void TearDown() override {
    KcHemisphereSampling::Destroy(h);
    IcTest::TearDown();
  }
  KcHemisphereSampling *make(KtNat32 count) {
    KcHemisphereSampling::Destroy(h);
    h = KcHemisphereSampling::Create(count);
    EXPECT_NE(h, nullptr);
    return h;
  }
  KtStatus populate(const KtFloat *p, const KtFloat *ng, const KtFloat *nf, KtICRayFunc ray = constant_ray) {
    return h->Populate(&context(), p, ng, nf, some_polygon(), nullptr, ray);
  }
  KcHemisphereSampling *h = nullptr;
};

TEST_F(HemisphereTest, StrataOfTheRequestedCounts) {
  struct Case {
    KtNat32 asked, M, N;
  } cases[] = {{1, 1, 1}, {2, 1, 2}, {30, 3, 9}, {100, 5, 17}, {500, 12, 39}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    make(c.asked);
    KtNat32 m = 0, n = 0, requested = 0;
    h->GetSamplingResolution(&m, &n, &requested);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(n, c.N);
    EXPECT_EQ(requested, c.asked);
    EXPECT_NEAR(h->d_phi, 2 * kPi / c.N, 1e-12);
  }
  // Unchanged counts keep the cells; 0 drops them.
  ic::KtHemisphereCell *cells = h->cells;
  EXPECT_EQ(h->SetSampleCount(500), 0u);
  EXPECT_EQ(h->cells, cells);
  EXPECT_EQ(h->SetSampleCount(0), 0u);
  EXPECT_EQ(h->cells, nullptr);
  EXPECT_EQ(h->M, 0u);
  EXPECT_EQ(h->inv_m, 1e20);
  EXPECT_EQ(h->d_phi, 1e20);
}

TEST_F(HemisphereTest, FrameOfANormalAlongZ) {
  make(1);
  const KtFloat n[3] = {0, 0, 1};
  h->GenerateCoordinateSet(n);
  EXPECT_FLOAT_EQ(h->V[0], -1);
  EXPECT_FLOAT_EQ(h->V[1], 0);
  EXPECT_FLOAT_EQ(h->V[2], 0);
  EXPECT_FLOAT_EQ(h->U[0], 0);
  EXPECT_FLOAT_EQ(h->U[1], -1);
  EXPECT_FLOAT_EQ(h->U[2], 0);
  // Any normal gives an orthonormal frame around it.
  const KtFloat m[3] = {0.3f, -2.0f, 0.7f};
  h->GenerateCoordinateSet(m);
  EXPECT_NEAR(dot(h->U, h->V), 0, 1e-6);
  EXPECT_NEAR(dot(h->U, h->W), 0, 1e-6);
  EXPECT_NEAR(dot(h->V, h->W), 0, 1e-6);
  EXPECT_NEAR(dot(h->W, h->W), 1, 1e-6);
}

TEST_F(HemisphereTest, EveryRayLiesInItsCellOfEqualCosineWeightedSolidAngle) {
  make(500);
  ray_answer().record = true;
  const KtFloat p[3] = {1, 2, 3}, n[3] = {0, 0, 1};
  ASSERT_EQ(populate(p, n, n), 0u);
  ASSERT_EQ(ray_answer().directions.size(), 468u);
  // Cell (i, j) covers cos^2 theta in [j/M, (j+1)/M] and the azimuth [i dphi, (i+1) dphi]:
  // each the cosine-weighted solid angle pi / (M N).
  size_t k = 0;
  for (KtNat32 i = 0; i < h->N; ++i)
    for (KtNat32 j = 0; j < h->M; ++j, ++k) {
      const KtVector &d = ray_answer().directions[k];
      const double z = d.z, c2 = z * z;
      EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1, 1e-5);
      EXPECT_GE(c2, double(j) / h->M - 1e-5);
      EXPECT_LE(c2, double(j + 1) / h->M + 1e-5);
      // Azimuth in the frame (U, V) = ((0,-1,0), (-1,0,0)).
      double phi = std::atan2(-d.x, -d.y);
      if (phi < 0) phi += 2 * kPi;
      EXPECT_GE(phi, i * h->d_phi - 1e-4);
      EXPECT_LE(phi, (i + 1) * h->d_phi + 1e-4);
    }
}

TEST_F(HemisphereTest, MissesIntoConstantLightGivePiLAndTheMaximumLength) {
  make(100);
  h->max_ray_length = 40;
  ray_answer().radiance = KtColour{0.5f, 1, 2};
  const KtFloat p[3] = {0, 0, 0}, n[3] = {0, 1, 0};
  ASSERT_EQ(populate(p, n, n), 0u);
  KtFloat e[3], rh = 0;
  ASSERT_EQ(h->PostProcess(e, &rh), 0u);
  EXPECT_NEAR(e[0], kPi * 0.5, 1e-4);
  EXPECT_NEAR(e[1], kPi, 1e-4);
  EXPECT_NEAR(e[2], kPi * 2, 1e-4);
  EXPECT_NEAR(rh, 40, 1e-3);
  // Uniform light has no rotational gradient.
  KtFloat g[3][3];
  ASSERT_EQ(h->PostProcess(e, &rh, g), 0u);
  for (auto &c : g)
    for (KtFloat v : c) EXPECT_NEAR(v, 0, 1e-4);
}

TEST_F(HemisphereTest, CellsBelowTheLeavingNormalAreNotCounted) {
  make(100);
  h->max_ray_length = 10;
  ray_answer().radiance = KtColour{1, 1, 1};
  ray_answer().distance = 2;
  const KtFloat p[3] = {0, 0, 0}, nf[3] = {0, 0, 1}, ng[3] = {1, 0, 0.2f};  // tilted: some cells below
  ASSERT_EQ(populate(p, ng, nf), 0u);
  int valid = 0;
  for (KtNat32 k = 0; k < h->M * h->N; ++k) valid += h->cells[k].valid == 1;
  EXPECT_GT(valid, 0);
  EXPECT_LT(valid, 85);
  EXPECT_EQ(ray_answer().calls, valid);
  KtFloat e[3], rh = 0;
  ASSERT_EQ(h->PostProcess(e, &rh), 0u);
  EXPECT_NEAR(e[0], kPi, 1e-4);  // the average of the valid cells only
  EXPECT_NEAR(rh, 2, 1e-4);
}

TEST_F(HemisphereTest, NoValidCellGivesZeroAndAnInfiniteDistance) {
  make(30);
  const KtFloat p[3] = {0, 0, 0}, nf[3] = {0, 0, 1}, ng[3] = {0, 0, -1};
  ASSERT_EQ(populate(p, ng, nf), 0u);
  EXPECT_EQ(ray_answer().calls, 0);
  KtFloat e[3] = {1, 1, 1}, rh = 0;
  ASSERT_EQ(h->PostProcess(e, &rh), 0u);
  EXPECT_EQ(e[0], 0);
  EXPECT_TRUE(std::isinf(rh));
}

TEST_F(HemisphereTest, BadArgumentsAndFailingRays) {
  make(30);
  const KtFloat p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, zero[3] = {0, 0, 0};
  KtFloat e[3], rh;
  EXPECT_EQ(h->PostProcess(e, &rh), 0x20000012u);  // not populated
  EXPECT_EQ(h->Populate(&context(), nullptr, n, n, some_polygon(), nullptr, constant_ray), 0x12u);
  EXPECT_EQ(h->Populate(&context(), p, n, n, nullptr, nullptr, constant_ray), 0x12u);
  EXPECT_EQ(h->Populate(&context(), p, n, n, some_polygon(), nullptr, nullptr), 0x12u);
  EXPECT_EQ(populate(p, zero, n), 0x12u);
  EXPECT_EQ(populate(p, n, zero), 0x12u);
  ray_answer().status = 0x20000002u;
  EXPECT_EQ(populate(p, n, n), 0x20000002u);
  EXPECT_EQ(h->PostProcess(e, &rh), 0x20000012u);
  h->SetSampleCount(0);
  ray_answer().status = 0;
  EXPECT_EQ(populate(p, n, n), 0x22u);
}

// The core traces the rays: a sheet 0.00005 above the floor is stepped over, so the
// ray up from the floor finds the ceiling at 1.
TEST_F(HemisphereTest, TheRayFunctionStepsOverHitsNearerThanATenThousandth) {
  polygon({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}});
  polygon({{-5, -5, 0.00005}, {5, -5, 0.00005}, {5, 5, 0.00005}, {-5, 5, 0.00005}});
  polygon({{-5, -5, 1}, {5, -5, 1}, {5, 5, 1}, {-5, 5, 1}});
  scene();
  struct _KtPolygon *floor = faces()[0].polygon;
  const KtPoint p{0.1f, 0.2f, 0};
  const KtVector up{0, 0, 1}, sideways{1, 0, 0};
  KtFloat distance = 0;
  KtColour radiance{-1, -1, -1};
  ASSERT_EQ(ks_ic_one_bounce_func(&p, &up, 50, floor, nullptr, nullptr, 16, &distance, &radiance), 0u);
  EXPECT_NEAR(distance, 1, 1e-3);
  EXPECT_GE(radiance.r, 0);
  // A ray out of the scene takes the maximum distance.
  const KtPoint q{0, 0, 0.5f};
  ASSERT_EQ(ks_ic_one_bounce_func(&q, &sideways, 50, floor, nullptr, nullptr, 16, &distance, &radiance), 0u);
  EXPECT_EQ(distance, 50);
}

}  // namespace
}  // namespace ictest
