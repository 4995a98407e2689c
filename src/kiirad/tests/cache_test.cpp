// The irradiance cache: creation, parameters, interpolation against new samples, the
// store's upkeep, bad input, allocation failures and many threads at once.
#include <atomic>
#include <random>

#include "ic_test.h"

namespace ictest {
namespace {

using ic::KcIrradianceSample;

// Holds one cache per test over a floor whose diagonal of 100 gives the default radii and
// infinity, so the scene is built before make() is called. add() and query() work on that cache
// and need make() first. make() replaces the pointer without destroying an earlier cache, so call
// it once per test; TearDown destroys what it points to.
class CacheTest : public IcTest {
 protected:
  void SetUp() override {
    IcTest::SetUp();
    floor_scene();  // diagonal 100
  }
  void TearDown() override {
    if (cache) KiIrradianceCacheDestroy(cache);
    IcTest::TearDown();
  }
  KcIrradianceCache *make(KtNat32 type = 1, KtICRayFunc ray = constant_ray) {
    cache = KiIrradianceCacheCreate(type, ray);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_NE(cache, nullptr);
    return cache;
  }
  // A sample on the floor at (x, y) facing up, of radius r (both radii set to r).
  void add(KtFloat x, KtFloat y, KtFloat r, KtFloat e = 1) {
    // With both limits equal the sample's size is r whatever its harmonic mean distance of 10
    // would give. The limits stay on the cache afterwards and also apply to samples made by later
    // queries.
    ks_ic_cache_set_min_radius(cache, r);
    ks_ic_cache_set_max_radius(cache, r);
    KcIrradianceSample *s = cache->CreateIrradianceSample();
    ASSERT_NE(s, nullptr);
    const KtFloat n[3] = {0, 0, 1}, irr[3] = {e, e, e}, rh = 10;
    s->position[0] = x;
    s->position[1] = y;
    s->SetNormal(n);
    s->SetIrradiance(irr);
    s->SetHarmonicMeanDistance(&rh);
    // From here the cache owns the sample; the test does not delete it.
    ASSERT_EQ(cache->Augment(s), 0u);
  }
  // Asks at a floor point with the same upward vector in all three places. fresh comes back as 1
  // when a new sample was made and 0 when stored ones were interpolated.
  KtStatus query(KtFloat x, KtFloat y, KtColour *out, KtInt32 *fresh) {
    const KtPoint p{x, y, 0};
    const KtVector n{0, 0, 1};
    return KsIrradianceCacheGetIrradiance(cache, &p, &n, &n, &n, some_polygon(), out, fresh);
  }
  KcIrradianceCache *cache = nullptr;
};

TEST_F(CacheTest, OnlyTypesOneAndTwoMakeACache) {
  EXPECT_EQ(KiIrradianceCacheCreate(0, constant_ray), nullptr);
  EXPECT_EQ(KiIrradianceCacheCreate(3, constant_ray), nullptr);
  make(2);
  // Its "final gathering" interface holds it and has applied its settings.
  ASSERT_NE(cache->interface_shader, nullptr);
  _data d = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(cache->interface_shader, "interface data", &d), 0u);
  // The interface shader points back at the cache that holds it.
  EXPECT_EQ(d.value.ptr, cache);
  EXPECT_EQ(KiIrradianceCacheGetType(cache), 2u);
  // 500 samples and a tolerance of 30 degrees come from the interface's settings; a type 1 cache
  // built by its constructor alone starts with 30 samples and 5 degrees.
  EXPECT_EQ(ks_ic_cache_get_num_fg_samples(cache), 500);
  EXPECT_FLOAT_EQ(cache->normal_tolerance, 30);
  // From the scene's diagonal of 100: half of it, a hundredth of it and the whole.
  EXPECT_FLOAT_EQ(cache->max_radius, 50);
  EXPECT_FLOAT_EQ(cache->min_radius, 1);
  EXPECT_FLOAT_EQ(cache->infinity, 100);
  // Type 2 stores bump-map samples, which export their gradients.
  KtColour e;
  KtInt32 fresh = 0;
  ASSERT_EQ(query(10, 10, &e, &fresh), 0u);
  EXPECT_EQ(fresh, 1);
  // Radiance 1 from every direction, weighted by the cosine over the hemisphere, adds up to pi.
  EXPECT_NEAR(e.r, kPi, 1e-4);
  // A lambda turned into a plain function pointer cannot capture, so the counter is static; it is
  // zeroed separately because a static keeps its value if the test is repeated in one process.
  static int with_gradients;
  with_gradients = 0;
  auto count = +[](void *, const KtFloat *, const KtFloat *, KtFloat, const KtFloat *, const KtFloat *g) -> KtStatus {
    with_gradients += g != nullptr;
    return 0;
  };
  EXPECT_EQ(KiIrradianceCacheExportSamples(cache, count, nullptr), 0u);
  EXPECT_EQ(with_gradients, 1);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 1u);
}

TEST_F(CacheTest, ConstructionWithoutAMaximumRadiusHasNoError) {
  // Built directly, without an interface, to see the constructor's own values.
  KcIrradianceCache c(1, constant_ray);
  EXPECT_FLOAT_EQ(c.scene_diagonal, 100);
  EXPECT_FLOAT_EQ(c.infinity, 100);
  EXPECT_EQ(c.max_error, 0);
  EXPECT_EQ(c.changed, 1);
  EXPECT_EQ(c.fg_samples, 30);
  EXPECT_EQ(c.min_neighbours, 4u);
  EXPECT_NEAR(c.cos_tolerance, std::cos(5 * kPi / 180), 1e-7);
  // Every sample is then as large as the minimum radius.
  c.SetMinRadius(2);
  KcIrradianceSample *s = c.CreateIrradianceSample();
  const KtFloat rh = 30;
  s->SetHarmonicMeanDistance(&rh);
  // The maximum error is 0, so the harmonic mean distance of 30 adds nothing and the size rises
  // only to the minimum radius of 2.
  s->CalculateSize(c.max_error, c.min_radius, c.max_radius);
  EXPECT_FLOAT_EQ(s->Radius(), 2);
  // This sample was never given to the cache, so the test still owns it.
  delete s;
}

TEST_F(CacheTest, AnInfinityOfZeroComesFromTheSceneAndDropsTheSamples) {
  make();
  ASSERT_EQ(ks_ic_cache_set_infinity(cache, 10), 0u);
  EXPECT_FLOAT_EQ(cache->infinity, 10);
  KtColour e;
  KtInt32 fresh;
  ASSERT_EQ(query(5, 5, &e, &fresh), 0u);
  ASSERT_TRUE(ks_ic_cache_has_data(cache));
  // Infinity goes from 10 to the scene's 100, and samples gathered with the shorter reach are
  // dropped.
  EXPECT_EQ(ks_ic_cache_set_infinity(cache, 0), 0u);
  EXPECT_FLOAT_EQ(cache->max_radius, 50);
  EXPECT_FLOAT_EQ(cache->min_radius, 1);
  EXPECT_FLOAT_EQ(cache->infinity, 100);
  // This matches the maximum radius over infinity: 50 / 100.
  EXPECT_FLOAT_EQ(cache->max_error, 0.5f);
  EXPECT_FALSE(ks_ic_cache_has_data(cache));
  // At the same infinity the radii are set and the samples kept.
  ASSERT_EQ(query(5, 5, &e, &fresh), 0u);
  // A radius unlike the scene's 50 shows that the call below sets the radii again even though
  // infinity stays at 100.
  ks_ic_cache_set_max_radius(cache, 7);
  EXPECT_EQ(ks_ic_cache_set_infinity(cache, 0), 0u);
  EXPECT_FLOAT_EQ(cache->max_radius, 50);
  EXPECT_TRUE(ks_ic_cache_has_data(cache));
  EXPECT_EQ(ks_ic_cache_set_infinity(cache, 100.0001f), 0u);  // the same within the tolerance
  EXPECT_TRUE(ks_ic_cache_has_data(cache));
}

TEST_F(CacheTest, SettersClampAndDerive) {
  make();
  ks_ic_cache_set_normal_tolerance(cache, 120);
  EXPECT_EQ(cache->normal_tolerance, 90);
  EXPECT_NEAR(cache->cos_tolerance, 0, 1e-6);
  // A NaN must not reach the cosine: the tolerance has to remain a real angle.
  ks_ic_cache_set_normal_tolerance(cache, NAN);
  EXPECT_EQ(cache->normal_tolerance, 90);
  ks_ic_cache_set_num_i_samples(cache, 0);
  EXPECT_EQ(cache->min_neighbours, 1u);
  ks_ic_cache_set_num_fg_samples(cache, 0);
  EXPECT_EQ(ks_ic_cache_get_num_fg_samples(cache), 1);
  ks_ic_cache_set_min_weight(cache, -3);
  EXPECT_EQ(cache->min_weight, 0);
  ks_ic_cache_set_min_radius(cache, -1);
  EXPECT_EQ(cache->min_radius, 0);
  // The type is clamped here, 7 becoming 2 with status 0, whereas creation refuses types out of
  // range.
  EXPECT_EQ(ks_ic_cache_set_type(cache, 7), 0u);
  EXPECT_EQ(ks_ic_cache_get_type(cache), 2u);
  // A type change drops the samples.
  KtColour e;
  KtInt32 fresh;
  ASSERT_EQ(query(5, 5, &e, &fresh), 0u);
  EXPECT_EQ(ks_ic_cache_set_type(cache, 1), 0u);
  EXPECT_FALSE(ks_ic_cache_has_data(cache));
}

TEST_F(CacheTest, TooFewOrTooWeakNeighboursMakeANewSample) {
  make();
  ks_ic_cache_set_num_i_samples(cache, 4);
  // All three lie within 0.2 of the query point and have radius 2, so only their number can make
  // the query fall short.
  for (int i = 0; i < 3; ++i) add(10 + 0.1f * i, 10, 2, 5);
  KtColour e;
  KtInt32 fresh = 0;
  ASSERT_EQ(query(10, 10, &e, &fresh), 0u);
  EXPECT_EQ(fresh, 1);  // 3 of a minimum of 4
  EXPECT_NEAR(e.r, kPi, 1e-4);
  add(10.05f, 10, 2, 5);  // now the new sample and 4 more
  ASSERT_EQ(query(10.01f, 10, &e, &fresh), 0u);
  EXPECT_EQ(fresh, 0);

  // One neighbour of weight 0.5 at the query point: under a minimum weight of 1 a new
  // sample is made, under 0.4 it is interpolated.
  ks_ic_cache_reset(cache);
  ks_ic_cache_set_num_i_samples(cache, 1);
  add(30, 30, 2, 5);
  // d is about 1.414, so d² / r² is 2 / 4, which leaves the weight of 0.5.
  const KtFloat d = 2 / std::sqrt(2.0f);
  ks_ic_cache_set_min_weight(cache, 1);
  ASSERT_EQ(query(30 + d, 30, &e, &fresh), 0u);
  EXPECT_EQ(fresh, 1);
  // The query above stored a sample at the very point asked for next; without the reset it would
  // be a neighbour too.
  ks_ic_cache_reset(cache);
  add(30, 30, 2, 5);
  ks_ic_cache_set_min_weight(cache, 0.4f);
  ASSERT_EQ(query(30 + d, 30, &e, &fresh), 0u);
  EXPECT_EQ(fresh, 0);
  // 5 is the irradiance given to add(); a newly gathered sample would have answered pi.
  EXPECT_NEAR(e.r, 5, 1e-5);
}

TEST_F(CacheTest, RadiusChangesResizeTheSamplesAtTheNextUpdate) {
  make();
  add(10, 10, 2);
  add(20, 10, 2);
  // add() has already raised this flag through the radius setters, so it is lowered by hand to
  // show that the two calls below raise it again.
  cache->changed = 0;
  ks_ic_cache_set_min_radius(cache, 4);
  ks_ic_cache_set_max_radius(cache, 4);
  ASSERT_EQ(cache->changed, 1);
  EXPECT_EQ(ks_ic_cache_update_store(cache), 0u);
  EXPECT_EQ(cache->changed, 0);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 2u);
  static std::vector<KtFloat> positions;
  positions.clear();
  auto record = +[](void *, const KtFloat *p, const KtFloat *, KtFloat, const KtFloat *, const KtFloat *) -> KtStatus {
    positions.push_back(p[0]);
    return 0;
  };
  EXPECT_EQ(KiIrradianceCacheExportSamples(cache, record, nullptr), 0u);
  EXPECT_EQ(positions.size(), 2u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 2u);  // exported, kept
  // A point 3 away is now inside a sample.
  ic::KcNeighbours &n = *context().neighbours;
  // The list belongs to the thread and may still hold what an earlier query found.
  n.Empty();
  const KtFloat p[3] = {13, 10, 0};
  cache->store.load()->LookUp(p, nullptr, nullptr, &n);
  // The sample at x = 10 is 3 away, outside its old radius of 2 but inside the new 4. The one at x
  // = 20 is 7 away and stays out.
  EXPECT_EQ(n.Count(), 1);
}

// An export function that fails still sees every sample, and the store keeps them all.
TEST_F(CacheTest, ExportingHandsOutEverySampleWhateverTheFunctionAnswers) {
  make();
  for (KtFloat x : {10.0f, 20.0f, 30.0f}) add(x, 10, 2);
  static int calls;
  calls = 0;
  auto refuse = +[](void *, const KtFloat *, const KtFloat *, KtFloat, const KtFloat *, const KtFloat *) -> KtStatus {
    ++calls;
    // The first call answers differently from the other two so that the combined result shows
    // both.
    return calls == 1 ? 0x40000002u : 0x100u;
  };
  // The answers are joined bit by bit: 0x40000002 | 0x100 | 0x100 = 0x40000102.
  EXPECT_EQ(KiIrradianceCacheExportSamples(cache, refuse, nullptr), 0x40000102u);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 3u);
}

TEST_F(CacheTest, BadInputAnswersAStatusAndStoresNothing) {
  KtColour e;
  // Starts at 7 so that the 0 expected after a refused call must have been written by it.
  KtInt32 fresh = 7;
  const KtPoint p{1, 1, 0};
  const KtVector n{0, 0, 1}, zero{0, 0, 0};
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(nullptr, &p, &n, &n, &n, some_polygon(), &e, &fresh), 0x20000012u);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(KiIrradianceCacheDestroy(nullptr), 0x12u);
  EXPECT_EQ(ks_ic_cache_reset(nullptr), 0x20000012u);
  EXPECT_EQ(ks_ic_cache_update_store(nullptr), 0x20000012u);
  EXPECT_EQ(KsIrradianceCacheCreateStore(nullptr), 0x20000012u);
  EXPECT_EQ(KiIrradianceCacheExportSamples(nullptr, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(ks_ic_cache_set_handle_translucency(nullptr, 1), 0x20000082u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(nullptr), 0u);
  EXPECT_EQ(ks_ic_cache_has_data(nullptr), 0);
  make();
  // A zero vector is refused in either of the first two vector places, and so is a missing point.
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(cache, &p, &zero, &n, &n, some_polygon(), &e, &fresh), 0x20000012u);
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(cache, &p, &n, &zero, &n, some_polygon(), &e, &fresh), 0x20000012u);
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(cache, nullptr, &n, &n, &n, some_polygon(), &e, &fresh), 0x20000012u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 0u);
  EXPECT_EQ(KiIrradianceCacheExportSamples(cache, nullptr, nullptr), 0x20000012u);
}

// A hemisphere that saw nothing above its surface makes no sample (rather than a
// black one of infinite extent).
TEST_F(CacheTest, AHemisphereWithoutValidCellsMakesNoSample) {
  make();
  const KtPoint p{1, 1, 0};
  const KtVector up{0, 0, 1}, down{0, 0, -1};
  KtColour e{1, 1, 1};
  KtInt32 fresh = 7;
  // The first vector points down while the other two point up, so no gathered direction counts.
  // Both outputs are still cleared from their starting values of 7 and 1.
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(cache, &p, &down, &up, &up, some_polygon(), &e, &fresh), 0x20000022u);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(e.r, 0);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 0u);
  // A failing ray likewise.
  ray_answer().status = 0x20000002u;
  // All vectors agree here, so the failing ray status alone prevents the sample.
  EXPECT_EQ(KsIrradianceCacheGetIrradiance(cache, &p, &up, &up, &up, some_polygon(), &e, &fresh), 0x20000022u);
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), 0u);
}

TEST_F(CacheTest, CreationUnderEachAllocationFailureLeavesNothingBehind) {
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KcIrradianceCache *c = KiIrradianceCacheCreate(1, constant_ray);
    // Creation may answer null or a cache under a failure; a cache made here is not the fixture's,
    // so it is destroyed at once.
    if (c) KiIrradianceCacheDestroy(c);
  });
  EXPECT_GT(runs, 3u);
}

// Radiance growing with x: the irradiance is pi (1 + x / 100) at (x, y, 0).
KtStatus sloped_ray(const KtPoint *o, const KtVector *, KtFloat max_distance, struct _KtPolygon *, void *,
                    struct _KtShader *, KtNat32, KtFloat *distance, KtColour *radiance) {
  // Depends on the ray's origin and not its direction, so each hemisphere is uniform and its
  // irradiance is known exactly: at x = 50 it is 1.5 pi.
  const KtFloat l = 1 + o->x / 100;
  *radiance = KtColour{l, l, l};
  *distance = max_distance;
  return 0;
}

TEST_F(CacheTest, SixteenThreadsQueryWhileSamplesAreAdded) {
  make(1, sloped_ray);
  ks_ic_cache_set_num_fg_samples(cache, 30);
  ks_ic_cache_set_min_radius(cache, 0.5f);
  // The tolerance at the end rests on this maximum radius of 2; change the two together.
  ks_ic_cache_set_max_radius(cache, 2);
  std::atomic<int> bad{0}, fresh_total{0};
  std::atomic<double> worst{0};
  auto run = [&](int seed, int count) {
    std::mt19937 random(static_cast<unsigned>(seed));
    std::uniform_real_distribution<float> x(0, 60), y(0, 80);
    for (int i = 0; i < count; ++i) {
      KtColour e;
      KtInt32 fresh = 0;
      const KtFloat px = x(random), py = y(random);
      // Failures are counted and checked after the threads have joined, instead of asserting
      // inside them.
      if (query(px, py, &e, &fresh) != 0) ++bad;
      fresh_total += fresh;
      const double want = kPi * (1 + px / 100);
      double err = std::fabs(e.g - want), seen = worst.load();
      // Keeps the largest error without a lock: a failed exchange reloads seen, and the loop ends
      // once this error is stored or another thread has stored one at least as large.
      while (err > seen && !worst.compare_exchange_weak(seen, err)) {
      }
    }
  };
  ASSERT_EQ(rctest::on_threads(16, [&](int i) { run(i + 1, 400); }), 0u);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(fresh_total.load(), 0);
  // Each query that reported a new sample must have left exactly one in the store, so none was
  // lost or counted twice while threads added at once.
  EXPECT_EQ(KiIrradianceCacheGetNumIrradianceSamples(cache), static_cast<KtNat32>(fresh_total.load()));
  // Within what one thread gets: a sample's reach of 2 changes x by at most 2 (pi / 50).
  const double one_thread_tolerance = kPi * 2 / 100 + 1e-4;
  EXPECT_LE(worst.load(), one_thread_tolerance);
  worst = 0;
  // Repeats the check on one thread against the cache the sixteen have filled.
  run(99, 2000);
  EXPECT_LE(worst.load(), one_thread_tolerance);
}

}  // namespace
}  // namespace ictest

namespace ictest {
namespace {

// A thread whose context has no neighbour list cannot interpolate: it is told so,
// not handed a zero irradiance as an answer.
TEST_F(CacheTest, AContextWithoutNeighboursAnswersAStatus) {
  make();
  // A copy, so that removing the list leaves the thread's real context whole for the last query.
  ic::Context c = context();
  c.neighbours = nullptr;
  add(10, 10, 2);
  const KtFloat p[3] = {10, 10, 0}, n[3] = {0, 0, 1};
  KtFloat e[3] = {7, 7, 7};
  KtInt32 fresh = 7;
  EXPECT_EQ(cache->GetIrradiance(&c, p, n, n, n, some_polygon(), e, &fresh), 0x20000022u);
  EXPECT_EQ(fresh, 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(cache->GetIrradiance(&context(), p, n, n, n, some_polygon(), e, &fresh), 0u);
  // 1 is the irradiance add() gives by default, so the stored sample was interpolated and no new
  // one gathered.
  EXPECT_FLOAT_EQ(e[0], 1);
}

}  // namespace
}  // namespace ictest
