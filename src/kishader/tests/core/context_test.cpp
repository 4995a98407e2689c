// The module context: its start values, the copies worker threads get (their own
// globals, buffers, identity transform and re-seeded random generators), copies that
// fail part-way, the view it caches and what the update fetches.

#include <cstring>
#include <thread>
#include <vector>

#include "ki_fake_driver.h"
#include "kiview.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

struct Seen {
  SiContext copy{};
  std::vector<float> draws;
};

// What a worker's copy holds, and its first shading random numbers.
Seen look_on_worker() {
  Seen seen;
  EXPECT_EQ(on_worker([&] {
              std::memcpy(&seen.copy, context(), sizeof seen.copy);
              for (int i = 0; i < 8; ++i) seen.draws.push_back(KiShadeRandomFloat());
            }),
            0u);
  return seen;
}

std::vector<float> draws_here(int n) {
  std::vector<float> d;
  for (int i = 0; i < n; ++i) d.push_back(KiShadeRandomFloat());
  return d;
}

TEST(ShadingContext, WorkerCopiesOwnTheirStateAndDrawTheirOwnRandomNumbers) {
  Kernel kernel({.transform = true});
  ASSERT_EQ(kernel.start_status, 0u);
  SiContext *main = context();
  ASSERT_NE(main->identity_transform, nullptr) << "the transform module is running";
  main->ray_depth = 3;
  main->clamp_vertex_max = 0.5;  // a setting: copies start with it
  const Seen a = look_on_worker();
  const Seen b = look_on_worker();
  const std::vector<float> here = draws_here(8);
  for (const Seen *s : {&a, &b}) {
    const SiContext &c = s->copy;
    EXPECT_EQ(c.main, 0u);
    EXPECT_NE(c.globals, main->globals);
    EXPECT_NE(c.globals_free_list, main->globals_free_list);
    EXPECT_NE(c.vertex_buffer.data, main->vertex_buffer.data);
    EXPECT_EQ(c.vertex_buffer.capacity, si::kBufferBytes);
    EXPECT_EQ(c.vertex_buffer.key, nullptr);
    EXPECT_NE(c.transparent_shadow_buffer.data, main->transparent_shadow_buffer.data);
    EXPECT_EQ(c.transparent_shadow_buffer.count, 0u);
    EXPECT_NE(c.identity_transform, nullptr);
    EXPECT_NE(c.identity_transform, main->identity_transform);
    EXPECT_NE(c.shading_random, main->shading_random);
    EXPECT_NE(c.scatter_random, main->scatter_random);
    EXPECT_EQ(c.ray_depth, 0);
    EXPECT_EQ(c.thread_initialised, 0u);
    EXPECT_EQ(c.clamp_vertex_max, 0.5);
    // Shared objects are the main context's.
    EXPECT_EQ(c.lock, main->lock);
    EXPECT_EQ(c.random_table, main->random_table);
  }
  EXPECT_NE(a.draws, b.draws);
  EXPECT_NE(a.draws, here);
  EXPECT_NE(b.draws, here);
}

// The copy draws its seed from the source's generator: the source's sequence moves
// on by one draw per copy.
TEST_F(ShadingTest, ACopysSeedIsTheSourcesNextDraw) {
  SiContext *main = context();
  KtRandomGenerator probe = KiRandomGeneratorCopy(main->shading_random);
  const KtFloat next = static_cast<KtFloat>(KiRandomGeneratorDouble(probe));
  KtInt32 seed = 0;
  std::memcpy(&seed, &next, sizeof seed);
  KtRandomGenerator expected = KiRandomGeneratorCreate();
  KiRandomGeneratorInitialise(seed, expected);
  const Seen s = look_on_worker();
  for (float d : s.draws) EXPECT_EQ(d, KiRandomGeneratorFloat(expected));
  EXPECT_EQ(KiShadeRandomFloat(), KiRandomGeneratorFloat(probe)) << "the source went on one draw";
  KiRandomGeneratorDestroy(probe);
  KiRandomGeneratorDestroy(expected);
}

// Every allocation of a copy failing in turn: the copy reports it, and deleting the
// part-made copy (as the kernel does with the thread) releases what it made: nothing
// leaks and nothing of the source is released.
TEST_F(ShadingTest, ACopyThatFailsPartWayIsDeletedCleanly) {
  SiContext *main = context();
  EXPECT_GT(copy_under_allocation_failures(main), 3u);
  // The source is whole.
  EXPECT_EQ(KiShaderPushEnvironment(), 0u);
  EXPECT_EQ(KiShaderPopEnvironment(), 0u);
  EXPECT_EQ(KiShaderGetGlobals(), main->globals);
  EXPECT_NE(main->vertex_buffer.data, nullptr);
}

TEST(ShadingContext, TheViewConfigurationPointsIntoTheCurrentView) {
  Kernel kernel({.view = true});
  ASSERT_EQ(kernel.start_status, 0u);
  const SiContext *c = context();
  struct Case {
    KtNat32 pointer;  // 1 to 20
    KtNat32 parameter;
    KtNat32 offset;   // bytes past the parameter's data
  };
  const Case cases[] = {{1, 4, 0},  {2, 17, 0}, {3, 19, 0}, {4, 6, 16 * sizeof(KtDouble)}, {5, 11, 0}, {6, 22, 0},
                        {7, 12, 0}, {8, 12, 4}, {9, 9, 0},  {12, 9, 12},                  {13, 14, 0}, {14, 14, 12},
                        {15, 15, 0}, {16, 24, 0}, {17, 26, 0}, {18, 28, 0},               {19, 28, 24}, {20, 27, 0}};
  for (const Case &k : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiViewParamGet(k.parameter, &v), 0u) << k.parameter;
    EXPECT_EQ(c->view_parameters[k.pointer - 1], static_cast<const char *>(v.value.ptr) + k.offset) << k.pointer;
  }
}

TEST_F(ShadingTest, WithoutATransformModuleTheUpdateUsesItsOwnTypeQuery) {
  const SiContext *c = context();
  EXPECT_EQ(c->identity_transform, nullptr);
  ASSERT_NE(c->transform_get_type, nullptr);
  EXPECT_EQ(reinterpret_cast<KtNat32 (*)(void)>(c->transform_get_type)(), 0u);
  EXPECT_EQ(c->transform_vector, nullptr);
  EXPECT_NE(c->system_status, nullptr);
  EXPECT_EQ(c->archive_write, nullptr);
  EXPECT_EQ(c->invoke_bytecode_by_id, nullptr);
  for (const void *p : c->view_parameters) EXPECT_EQ(p, nullptr) << "no view module";
}

TEST(ShadingContext, TheInterruptCheckIsTheDriversAndSetsTheStatusWord) {
  auto &driver = kitest::FakeDriverModule::get();
  driver.reset();
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(driver.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(ks_si_check_interrupt(), 0u);
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);
  driver.check_interrupt_answer = 1;
  EXPECT_EQ(ks_si_check_interrupt(), KI_STATUS_INTERRUPTED);
  EXPECT_NE(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);
  driver.reset();
}

}  // namespace
