// The module frame: entry answers, controls, executes, call-backs, process names,
// the per-thread context copies and the progress reports.
#include <cstring>

#include "ic_test.h"
#include "ki_progress.h"
#include "ki_support.hpp"

namespace ictest {
namespace {

class ModuleTest : public IcTest {};

// Expects status 0 for each query it is given, so an unknown number such as 99 shows by its
// KI_TYPE_NULL answer and not by an error. The check is EXPECT because a fatal ASSERT cannot be
// used in a function that returns a value.
_data entry(KtNat32 query) {
  _data d = ki::data_none();
  EXPECT_EQ(KiEntryIrad(query, &d), 0u);
  return d;
}

// The cast is unchecked: F has to be the function type that belongs to the query.
template <typename F> F entry_function(KtNat32 query) { return reinterpret_cast<F>(entry(query).value.func); }

TEST_F(ModuleTest, EntryAnswersTheModulesTable) {
  EXPECT_EQ(entry(KI_QUERY_MODULE_NUMBER).value.nat32, 163u);
  EXPECT_STREQ(entry(KI_QUERY_NAME).value.string, "kiirad");
  EXPECT_EQ(entry(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(entry(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(entry(KI_QUERY_BUILD_TIME).value.nat32, 0x47162ECDu);
  EXPECT_EQ(entry(KI_QUERY_MULTITHREADED).value.boolean, 1);
  EXPECT_STREQ(entry(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(entry(7).type, KI_TYPE_NULL);
  EXPECT_EQ(entry(99).type, KI_TYPE_NULL);
}

TEST_F(ModuleTest, NoControlsNoExecutesAndTheFinalGatherCallBacks) {
  auto get = entry_function<KtModuleControlFunc>(KI_QUERY_CONTROL_GET);
  auto set = entry_function<KtModuleControlFunc>(KI_QUERY_CONTROL_SET);
  auto execute = entry_function<KtModuleExecuteFunc>(KI_QUERY_EXECUTE);
  auto call_back = entry_function<KtModuleCallBackFunc>(KI_QUERY_CALLBACK);
  for (KtNat32 id : {0xA30001u, 0xA30400u, 0x12345u}) {
    // The float 7 is a marker: get answers 0 even for ids it does not know, so the unchanged type
    // and value are what show that nothing was written.
    _data d = ki::data_float(7);
    EXPECT_EQ(get(id, &d), 0u);
    EXPECT_EQ(d.type, KI_TYPE_FLOAT);  // no value written
    EXPECT_EQ(d.value.flt, 7.0f);
    EXPECT_EQ(set(id, &d), 0x20000012u);
    EXPECT_EQ(execute(id), 0x12u);
  }
  // The final-gather object's call-backs answer gets only; 0xA30407 is not one of them.
  const KtFunc table[] = {ki::as_func(KsICFGObjectInitialiseFromInterface), ki::as_func(KsICFGObjectImageBegin),
                          ki::as_func(KsICFGObjectImageEnd),    ki::as_func(KsICFGObjectResetCache),
                          ki::as_func(KsICFGObjectInitialiseCache), ki::as_func(KsICFGObjectInitialiseShowCache),
                          ki::as_func(KsICFGObjectHasCache)};
  for (KtNat32 id = 0xA30400u; id <= 0xA30407u; ++id) {
    // f starts as a function outside the table, so the null expected for 0xA30407 must have been
    // written by the call. For 0xA30402 the index is 2, KsICFGObjectImageEnd.
    KtFunc f = ki::as_func(&KiEntryIrad);
    const bool known = id < 0xA30407u;
    EXPECT_EQ(call_back(KI_CALLBACK_GET, id, &f), known ? 0u : 0x12u) << std::hex << id;
    EXPECT_EQ(f, known ? table[id - 0xA30400u] : nullptr) << std::hex << id;
    EXPECT_EQ(call_back(KI_CALLBACK_SET, id, &f), 0x12u);
  }
  // Asked through the kernel there is no status, so an unknown id shows as a null pointer.
  EXPECT_EQ(KiCallBackGet(KI_CB_IC_FG_IMAGE_BEGIN), ki::as_func(KsICFGObjectImageBegin));
  EXPECT_EQ(KiCallBackGet(0xA30407u), nullptr);
}

TEST_F(ModuleTest, ProcessNames) {
  auto name = entry_function<KtModuleProcessNameFunc>(KI_QUERY_PROCESS_NAME);
  EXPECT_STREQ(name(1), "IC - View dependent initialisation");
  EXPECT_EQ(name(2), nullptr);
  EXPECT_EQ(name(0), nullptr);
  EXPECT_STREQ(KiProgressGetProcessString(163, 1), "IC - View dependent initialisation");
  auto pre = entry_function<KtModuleVoidFunc>(KI_QUERY_PRE_TERMINATE);
  EXPECT_EQ(pre(), 0u);
}

TEST_F(ModuleTest, DebugHooksAnswerZeroAndLeaveTheModuleRunning) {
  EXPECT_EQ(ic::ks_ic_init_debug(), 0u);
  ic::ks_ic_debug_example_check();
  ic::ks_ic_debug_print_out();
  EXPECT_EQ(ic::ks_ic_term_debug(), 0u);
  // Checked after the terminate hook, which must take down neither the context nor the call-backs.
  EXPECT_NE(ic::context(), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_IC_FG_IMAGE_BEGIN), ki::as_func(KsICFGObjectImageBegin));
}

TEST_F(ModuleTest, WorkerCopiesOwnTheirPartsAndAReseededGenerator) {
  ic::Context *master = ic::context();
  // What the copy's generator must give: seeded with the bits of the single-precision
  // value of the parent's next double.
  KtRandomGenerator probe = KiRandomGeneratorCopy(master->random);
  // Drawing from a copy leaves the master's generator where it was, so the worker's copy starts
  // from the same next double.
  ASSERT_NE(probe, nullptr);
  const KtFloat next = static_cast<KtFloat>(KiRandomGeneratorDouble(probe));
  KtInt32 seed;
  // Copies the bits, not the value: 0.5 gives the seed 0x3F000000, where a conversion would give
  // 0.
  std::memcpy(&seed, &next, sizeof seed);
  ASSERT_EQ(KiRandomGeneratorInitialise(seed, probe), 0u);
  const KtDouble expected = KiRandomGeneratorDouble(probe);
  KiRandomGeneratorDestroy(probe);

  ic::Context seen{};
  KtDouble first = -1;
  ASSERT_EQ(rctest::on_worker([&] {
              ic::Context *c = ic::context();
              ASSERT_NE(c, nullptr);
              // A shallow copy: once the worker is done, its pointers are compared with the
              // master's but not followed.
              seen = *c;
              first = KiRandomGeneratorDouble(c->random);
              // Its own parts work on their own.
              KtBoolean diffuse = 0;
              EXPECT_EQ(c->analysis->table, nullptr);
              EXPECT_EQ(c->neighbours->array, nullptr);
              EXPECT_EQ(ks_ic_analyse_material(c, nullptr, &diffuse, nullptr, nullptr), 0x12u);
            }),
            0u);
  EXPECT_NE(seen.neighbours, master->neighbours);
  EXPECT_NE(seen.analysis, master->analysis);
  EXPECT_NE(seen.vertex_buffer, master->vertex_buffer);
  EXPECT_EQ(seen.vertex_buffer_size, 256u);
  EXPECT_EQ(seen.last_contents, nullptr);
  EXPECT_NE(seen.random, master->random);
  EXPECT_EQ(seen.voxels, master->voxels);  // the free lists are shared
  EXPECT_EQ(seen.samples, master->samples);
  EXPECT_EQ(first, expected);
}

TEST_F(ModuleTest, ProgressReportsBeginValuesAndEnd) {
  // Static because the hook has to be a plain function pointer, and a lambda that captures cannot
  // become one; cleared in case the test runs more than once in a process.
  static std::vector<std::pair<KtNat32, double>> events;
  events.clear();
  KtFunc hook = ki::as_func(+[](KtNat32 id, _data *value) -> KtStatus {
    events.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1.0);
    return 0;
  });
  ASSERT_EQ(KiCallBackSet(KI_CB_PROGRESS, hook), 0u);
  KtICProgress t{};
  // A step of 10 in a total of 40 makes each notify report: 25, 50, 75, 100. The end adds the
  // second 100 before the closing event. The interrupt base of 1000 lies far above the 40 units
  // counted.
  t.progress_base = 10;
  t.interrupt_base = 1000;
  EXPECT_EQ(ks_ic_pint_process_begin(&t, 1, 1, 40), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ks_ic_pint_notify(&t, 10, 0), 0u);
  EXPECT_EQ(ks_ic_pint_process_end(&t), 0u);
  KiCallBackSet(KI_CB_PROGRESS, nullptr);
  const std::vector<std::pair<KtNat32, double>> want = {
      {0xA30103u, -1}, {0xA30105u, 0}, {0xA30105u, 25}, {0xA30105u, 50}, {0xA30105u, 75},
      {0xA30105u, 100}, {0xA30105u, 100}, {0xA30109u, -1}};
  EXPECT_EQ(events, want);
}

KtStatus interrupted() { return 1; }

TEST_F(ModuleTest, AnInterruptSeenByTheProgressMarksTheStatusWord) {
  KtStatus word = 0;
  KtICProgress t{};
  t.progress_base = 1000;
  t.interrupt_base = 4;
  t.interrupt_offset = 2;  // the first check after 2
  t.interrupt_check = interrupted;
  t.status_word = &word;
  ks_ic_pint_process_begin(&t, 1, 1, 100);
  EXPECT_EQ(ks_ic_pint_notify(&t, 1, 7u), 7u);  // no check yet: the status goes through
  // The count is 1 here, below the offset of 2. The next notify reaches 2, and as it passes in 0,
  // the 0x40 can come from the check alone; it is both returned and stored in the status word.
  EXPECT_EQ(ks_ic_pint_notify(&t, 1, 0), 0x40u);
  EXPECT_EQ(word, 0x40u);
}

}  // namespace
}  // namespace ictest
