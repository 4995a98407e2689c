// The "final gathering" interface shader: its prototype, load, set hooks, the
// settings it applies to its cache and the reset or update when executed.
#include "ic_test.h"
#include "ki_fault.hpp"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"

namespace ictest {
namespace {

class GatheringTest : public IcTest {
 protected:
  void TearDown() override {
    if (shader) KiShaderDestroy(shader);
    if (cache) KiIrradianceCacheDestroy(cache);
    IcTest::TearDown();
  }
  // A flat rectangle of the given diagonal (3 : 4 sides), made the input list.
  void scene_of(KtFloat diagonal) {
    const double a = 0.6 * diagonal, b = 0.8 * diagonal;
    polygon({{0, 0, 0}, {a, 0, 0}, {a, b, 0}, {0, b, 0}});
    scene();
  }
  KtFloat arg(const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(shader, name, &d), 0u) << name;
    return d.value.flt;
  }
  KtStatus set(const char *name, _data v) { return KiShaderSetArg(shader, name, &v); }
  // A cache over a scene 100 across, its interface shader the test's as well.
  void cache_over_scene() {
    scene_of(100);
    cache = KiIrradianceCacheCreate(1, constant_ray);
    ASSERT_NE(cache, nullptr);
    shader = cache->interface_shader;
    KiShaderIncrementReferenceCount(shader);  // the test's own reference
  }
  KtShader *shader = nullptr;
  KcIrradianceCache *cache = nullptr;
};

TEST_F(GatheringTest, AnInterfaceOfClass128WithFinalGatherParameters) {
  scene_of(100);
  shader = KiInterfaceCreate("final gathering");
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(KiInterfaceGetClass(shader), 128u);
  for (KtNat32 c : {16u, 128u, 210u}) {
    KtBoolean has = 0;
    EXPECT_EQ(KiShaderHasCapability(shader, c, &has), 0u);
    EXPECT_TRUE(has) << c;
  }
  // Loading derives the radii from the scene.
  EXPECT_FLOAT_EQ(arg("minimum radius"), 1);
  EXPECT_FLOAT_EQ(arg("maximum radius"), 50);
  EXPECT_FLOAT_EQ(arg("normal tolerance"), 30);
  _data d = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader, "number of rays", &d), 0u);
  EXPECT_EQ(d.value.nat32, 500u);
  ASSERT_EQ(KiShaderGetArg(shader, "interface data", &d), 0u);
  EXPECT_EQ(d.value.ptr, nullptr);
  // Executed without a cache it does nothing.
  EXPECT_EQ(KiShaderExecute(shader), 0u);
}

TEST_F(GatheringTest, RadiiFollowEachOther) {
  scene_of(200);
  shader = KiInterfaceCreate("final gathering");
  ASSERT_NE(shader, nullptr);
  EXPECT_FLOAT_EQ(arg("maximum radius"), 100);
  EXPECT_EQ(set("minimum radius", ki::data_float(150)), 0u);
  EXPECT_FLOAT_EQ(arg("maximum radius"), 150);
  EXPECT_EQ(set("maximum radius", ki::data_float(3)), 0u);
  EXPECT_FLOAT_EQ(arg("minimum radius"), 3);
  // A maximum ray length of exactly 0 derives the radii from the scene again.
  EXPECT_EQ(set("maximum ray length", ki::data_float(5)), 0u);
  EXPECT_FLOAT_EQ(arg("maximum radius"), 3);
  EXPECT_EQ(set("maximum ray length", ki::data_float(0)), 0u);
  EXPECT_FLOAT_EQ(arg("maximum radius"), 100);
  EXPECT_FLOAT_EQ(arg("minimum radius"), 2);
}

TEST_F(GatheringTest, UniformsApplyTheSettingsToTheCache) {
  ASSERT_NO_FATAL_FAILURE(cache_over_scene());
  EXPECT_EQ(set("interpolation quality", ki::data_float(0.5f)), 0u);
  EXPECT_EQ(set("normal tolerance", ki::data_float(12)), 0u);
  EXPECT_EQ(set("maximum ray length", ki::data_float(40)), 0u);
  EXPECT_EQ(set("maximum radius", ki::data_float(8)), 0u);
  ks_ic_cache_set_type(cache, 1);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  EXPECT_EQ(KiIrradianceCacheGetType(cache), 2u);
  EXPECT_FLOAT_EQ(cache->min_weight, 4);
  EXPECT_FLOAT_EQ(cache->normal_tolerance, 12);
  EXPECT_FLOAT_EQ(cache->infinity, 40);
  EXPECT_FLOAT_EQ(cache->max_radius, 8);
  EXPECT_FLOAT_EQ(cache->max_error, 8.0f / 40);
  EXPECT_EQ(cache->min_neighbours, 1u);
  EXPECT_EQ(ks_ic_cache_get_num_fg_samples(cache), 500);
}

// Each allocation of the interface's reset failing in turn (its pipeline shader made
// again among them): the reset answers the want of memory, or the cache has the
// pipeline it shades its rays with.
TEST_F(GatheringTest, AResetShortOfMemoryAnswersItOrLeavesTheCacheItsPipeline) {
  ASSERT_NO_FATAL_FAILURE(cache_over_scene());
  std::uint64_t short_of_memory = 0;
  bool translucency = false;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    ki::fault::disarm(ki::fault::Site::allocate);
    translucency = !translucency;  // a changed argument: the reset runs the uniforms again
    ASSERT_EQ(set("handle translucency", ki::data_bool(translucency ? 1 : 0)), 0u);
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KiShaderReset(shader);
    ki::fault::disarm(ki::fault::Site::allocate);
    if ((s & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY) {
      ++short_of_memory;
      return;
    }
    EXPECT_EQ(s, 0u) << n;
    EXPECT_NE(cache->pipeline_shader, nullptr) << "allocation " << n << ": no pipeline and success";
  });
  EXPECT_GT(runs, 0u);
  EXPECT_GT(short_of_memory, 0u);
}

TEST_F(GatheringTest, MoreRaysThanTheCacheHoldsResetItAtTheNextRenderFewerDoNot) {
  scene_of(100);
  cache = KiIrradianceCacheCreate(2, constant_ray);
  ASSERT_NE(cache, nullptr);
  shader = cache->interface_shader;
  KiShaderIncrementReferenceCount(shader);
  // Without the view-dependent set-up, which would fill the cache again.
  _data init = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader, "initialisation", &init), 0u);
  ASSERT_NE(init.value.ptr, nullptr);
  const _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(static_cast<KtShader *>(init.value.ptr), "initialise cache", &off), 0u);
  auto fill = [&] {
    const KtPoint p{10, 10, 0};
    const KtVector n{0, 0, 1};
    KtColour e;
    KtInt32 fresh = 0;
    ASSERT_EQ(KsIrradianceCacheGetIrradiance(cache, &p, &n, &n, &n, some_polygon(), &e, &fresh), 0u);
    ASSERT_TRUE(ks_ic_cache_has_data(cache));
  };
  fill();
  EXPECT_EQ(set("number of rays", ki::data_nat32(100)), 0u);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  ASSERT_EQ(KiShaderExecute(shader), 0u);
  EXPECT_TRUE(ks_ic_cache_has_data(cache));
  EXPECT_EQ(ks_ic_cache_get_num_fg_samples(cache), 100);
  EXPECT_EQ(set("number of rays", ki::data_nat32(600)), 0u);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  EXPECT_TRUE(ks_ic_cache_has_data(cache));  // the reset waits for the render
  ASSERT_EQ(KiShaderExecute(shader), 0u);
  EXPECT_FALSE(ks_ic_cache_has_data(cache));
  // "reset cache" asks for a fresh cache on every render.
  fill();
  EXPECT_EQ(set("reset cache", ki::data_bool(1)), 0u);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  ASSERT_EQ(KiShaderExecute(shader), 0u);
  EXPECT_FALSE(ks_ic_cache_has_data(cache));
}

}  // namespace
}  // namespace ictest
