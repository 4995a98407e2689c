// The module-wide part of the execution framework: the built-in post-process shaders
// made at its start from the first post-process prototype with each capability and
// destroyed at its end, and the irradiance-cache module's call-backs bound at its
// update, through which the final-gather cache of an execution is asked about and
// reset.

#include "ki_fake_module.h"
#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include "views/sn_execute.h"
#include "sn_test.h"

namespace {

using namespace ki::shframe;

constexpr KtNat32 kPostprocessClass = 0x440001u;

void define(const char *name, std::initializer_list<KtNat32> capabilities) {
  static std::vector<std::vector<KtNat32>> kept;
  kept.emplace_back(capabilities);
  Shader s{name, kPostprocessClass, 0x07000000u};
  s.capabilities = kept.back();
  ASSERT_EQ(register_shader(s), 0u) << name;
}

std::string name_of(_KtShader *s) {
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  return s && KiShaderEnquire(s, &cls, &name, &count, &names) == 0 && name ? name : "";
}

// The irradiance-cache module's stand-in: whether an object has a cache, and resets.
int g_resets = 0;
void *g_reset_object = nullptr;
KtStatus has_cache(void *object, KtInt32 *answer) {
  *answer = object == &g_resets ? 1 : 0;
  return 0;
}
KtStatus reset_cache(void *object) {
  ++g_resets;
  g_reset_object = object;
  return 0;
}

class ExecuteFrameworkTest : public ::testing::Test {
 protected:
  sntest::ShaderKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(units.status, 0u);
    if (!KsShaderClassGetName(kPostprocessClass)) {
      ASSERT_EQ(KiShaderClassCreate(kPostprocessClass, "post process"), 0u);
    }
  }
};

TEST_F(ExecuteFrameworkTest, TheStartMakesOneBuiltInShaderOfEachCapabilityAndTheEndDestroysThem) {
  define("tone only", {100});
  define("render depth", {251});
  define("render lights", {252, 251});  // 251 is taken by the first
  define("ffaa seed", {253});
  ASSERT_EQ(ks_sn_exefw_initialise(), 0u);
  EXPECT_EQ(ks_sn_exefw_initialise(), kSnBad);  // once
  EXPECT_EQ(name_of(ks_sn_exefw_postprocess_shader(251)), "render depth");
  EXPECT_EQ(name_of(ks_sn_exefw_postprocess_shader(252)), "render lights");
  EXPECT_EQ(name_of(ks_sn_exefw_postprocess_shader(253)), "ffaa seed");
  EXPECT_EQ(ks_sn_exefw_postprocess_shader(100), nullptr);
  EXPECT_EQ(ks_sn_exefw_update(), 0u);
  EXPECT_EQ(ks_sn_exefw_purge(), 0u);
  EXPECT_EQ(ks_sn_exefw_terminate(), 0u);
  for (KtNat32 c : {251u, 252u, 253u}) EXPECT_EQ(ks_sn_exefw_postprocess_shader(c), nullptr) << c;
  EXPECT_EQ(ks_sn_exefw_terminate(), kSnBad);
  EXPECT_EQ(ks_sn_exefw_update(), kSnBad);
  EXPECT_EQ(ks_sn_exefw_purge(), kSnBad);
}

TEST_F(ExecuteFrameworkTest, AViewsLfrtDataStaysEmpty) {
  int marker = 0;
  void *data = &marker;
  EXPECT_EQ(ks_sn_lfrt_view_data_initialise(&data), 0u);
  EXPECT_EQ(data, nullptr);
}

TEST_F(ExecuteFrameworkTest, TheFinalGatherCacheIsAskedAboutAndResetThroughTheBoundCallBacks) {
  ASSERT_EQ(ks_sn_exefw_initialise(), 0u);
  KtSnExecution x;
  ASSERT_EQ(ks_sn_execute_initialise(&x, nullptr), 0u);
  x.final_gather_object = &g_resets;
  x.phases[kSnPhaseFinalGather].controller_time = 9;
  // Without the cache module: no cache, and nothing to reset.
  ASSERT_EQ(ks_sn_exefw_update(), 0u);
  EXPECT_EQ(ks_sn_execute_purge(&x, 0x40000u | 0x10000000u), 2u);
  EXPECT_EQ(ks_sn_execute_purge(&x, 0x40000u), 0x08000000u);
  EXPECT_EQ(ks_sn_execute_purge(&x, 0), 0u);
  // The module comes: its call-backs are bound at the next update.
  kitest::FakeModule &cache = kitest::make_fake(163, "kiirad");
  cache.callbacks[0xA30401u] = ki::as_func(has_cache);  // its presence
  cache.callbacks[0xA30403u] = ki::as_func(reset_cache);
  cache.callbacks[0xA30406u] = ki::as_func(has_cache);
  KiInstallModule(cache.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(ks_sn_exefw_update(), 0u);
  EXPECT_EQ(ks_sn_execute_purge(&x, 0x40000u | 0x10000000u), 0u);
  g_resets = 0;
  EXPECT_EQ(ks_sn_execute_purge(&x, 0x40000u), 0u);
  EXPECT_EQ(g_resets, 1);
  EXPECT_EQ(g_reset_object, &g_resets);
  EXPECT_EQ(x.phases[kSnPhaseFinalGather].controller_time, 0u);
  int other = 0;
  x.final_gather_object = &other;
  EXPECT_EQ(ks_sn_execute_purge(&x, 0x40000u | 0x10000000u), 2u);
  EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
  EXPECT_EQ(ks_sn_exefw_terminate(), 0u);
}

}  // namespace
