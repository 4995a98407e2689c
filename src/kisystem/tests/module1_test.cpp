// Module 1's services beyond dispatch: progress reports, the update steps (what it
// keeps of other modules, its native stubs) and the stub template itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

using kitest::DiagnosticCapture;
using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

struct ProgressRecord {
  KtNat32 id;
  _data value;
};
std::vector<ProgressRecord> g_progress;
KtStatus record_progress(KtNat32 id, _data *value) {
  g_progress.push_back({id, *value});
  return 0;
}

TEST(Progress, RefusedWhileTheKernelIsDown) {
  _data v = ki::data_float(0.5f);
  EXPECT_EQ(KiProgress(KI_ID(20, 2), &v), KI_COND_NOT_INIT);
  EXPECT_EQ(KiProgressControlSet(20, KI_PROGRESS_MASK, &v), KI_COND_NOT_INIT);
  EXPECT_EQ(KiProgressControlGet(20, KI_PROGRESS_MASK, &v), KI_COND_NOT_INIT);
  EXPECT_STREQ(KiProgressGetProcessString(20, 1), "Unknown");
}

TEST(Progress, FilteredStylePassesTheFullIdAndValue) {
  KernelUp k;
  KiInstallModule(make_fake(20, "kialpha").entry());
  KiSystemStart();
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record_progress));
  g_progress.clear();

  // With bit 0 of the mask set, a report also needs bit 0 of its id.
  struct Case {
    KtBitfield mask;
    KtNat32 process;
    bool reported;
  } cases[] = {{0x02, 0x02, true}, {0x02, 0x04, false}, {0x02, 0x03, true},
               {0x03, 0x02, false}, {0x03, 0x03, true}, {0x03, 0x01, false}};
  _data v = ki::data_float(0.25f);
  for (const Case &c : cases) {
    _data mask = ki::data_bits(c.mask);
    ASSERT_EQ(KiProgressControlSet(20, KI_PROGRESS_MASK, &mask), 0u);
    g_progress.clear();
    EXPECT_EQ(KiProgress(KI_ID(20, c.process), &v), 0u);
    ASSERT_EQ(g_progress.size(), c.reported ? 1u : 0u) << std::hex << c.mask << " " << c.process;
    if (!c.reported) continue;
    EXPECT_EQ(g_progress[0].id, KI_ID(20, c.process));
    EXPECT_EQ(g_progress[0].value.type, (KtType)KI_TYPE_FLOAT);
    EXPECT_EQ(g_progress[0].value.value.flt, 0.25f);
  }

  _data mask = ki::data_bits(0x02);
  ASSERT_EQ(KiProgressControlSet(20, KI_PROGRESS_MASK, &mask), 0u);
  g_progress.clear();
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiProgressControlSet(20, KI_PROGRESS_ENABLED, &off), 0u);
  EXPECT_EQ(KiProgress(KI_ID(20, 0x02), &v), 0u);
  EXPECT_TRUE(g_progress.empty()) << "the module's switch is off";
}

TEST(Progress, UnfilteredStylePassesTheModuleAndAFloatingValue) {
  KernelUp k;
  KiInstallModule(make_fake(20, "kialpha").entry());
  KiSystemStart();
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record_progress));
  _data style = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_PROGRESS_STYLE, &style), 0u);
  _data off = ki::data_bool(0);
  KiProgressControlSet(20, KI_PROGRESS_ENABLED, &off);  // ignored in this style
  g_progress.clear();

  _data i = ki::data_int32(3), f = ki::data_float(0.5f), d = ki::data_double(0.75);
  KiProgress(KI_ID(20, 0x04), &i);
  KiProgress(KI_ID(20, 0x04), &f);
  KiProgress(KI_ID(20, 0x04), &d);
  ASSERT_EQ(g_progress.size(), 3u);
  for (auto &r : g_progress) EXPECT_EQ(r.id, 20u);
  EXPECT_EQ(g_progress[0].value.type, (KtType)KI_TYPE_DOUBLE);
  EXPECT_EQ(g_progress[0].value.value.dbl, -1.0);
  EXPECT_EQ(g_progress[1].value.type, (KtType)KI_TYPE_FLOAT);
  EXPECT_EQ(g_progress[2].value.value.dbl, 0.75);
}

TEST(Progress, ModuleOnesStartResetsTheStyle) {
  {
    KernelUp k;
    _data style = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CTL_PROGRESS_STYLE, &style), 0u);
  }
  KernelUp k;
  _data style = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_PROGRESS_STYLE, &style), 0u);
  EXPECT_EQ(style.type, (KtType)KI_TYPE_BOOLEAN);
  EXPECT_EQ(style.value.boolean, 0u);
}

TEST(Progress, ControlsCheckTypesAndModules) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  m.has_process_name = true;
  m.process_name = [](KtNat32 p) { return p == 3 ? "Shading" : nullptr; };
  KiInstallModule(m.entry());
  KiSystemStart();
  DiagnosticCapture cap;
  _data wrong = ki::data_nat32(30);
  EXPECT_EQ(KiProgressControlSet(20, KI_PROGRESS_MASK, &wrong), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(444));
  EXPECT_EQ(cap.numbered(444)[0].args.at(0).value.int32, int(KI_TYPE_NAT32));
  EXPECT_EQ(cap.numbered(444)[0].args.at(2).value.int32, int(KI_TYPE_BITFIELD));

  // An unknown module: diagnostic 204 with the key, the module and the key's upper half.
  _data mask = ki::data_bits(30);
  const KtNat32 rebased = KI_ID(5, KI_PROGRESS_MASK);
  EXPECT_EQ(KiProgressControlSet(99, rebased, &mask), KI_STATUS_FAIL);
  EXPECT_EQ(KiProgressControlGet(99, KI_PROGRESS_MASK, &mask), KI_STATUS_FAIL);
  auto raised = cap.numbered(204);
  ASSERT_EQ(raised.size(), 2u);
  for (auto &d : raised) {
    EXPECT_EQ(d.status, KI_STATUS_FAIL);
    ASSERT_EQ(d.args.size(), 3u);
    EXPECT_EQ(d.args[1].value.int32, 99);
  }
  EXPECT_EQ(raised[0].args[0].value.int32, KtInt32(rebased));
  EXPECT_EQ(raised[0].args[2].value.int32, KtInt32(rebased & 0xFFFF0000u));
  EXPECT_EQ(raised[1].args[0].value.int32, KtInt32(KI_PROGRESS_MASK));
  EXPECT_EQ(raised[1].args[2].value.int32, 0);

  _data got;
  EXPECT_EQ(KiProgressControlGet(20, KI_PROGRESS_MASK, &got), 0u);
  EXPECT_EQ(got.value.bits, 0xFFFFFFFFu);
  EXPECT_STREQ(KiProgressGetProcessString(20, 3), "Shading");
  EXPECT_STREQ(KiProgressGetProcessString(0, 3), "Unknown");
  EXPECT_STREQ(KiProgressGetProcessString(21, 3), "Unknown");
}

TEST(Progress, SprintfIsBoundedAndPerThread) {
  std::string long_text(1000, 'x');
  const char *s = KiSprintf("%s", long_text.c_str());
  EXPECT_EQ(std::strlen(s), 255u);
  const char *mine = KiSprintf("value %d", 42);
  std::string theirs;
  std::thread t([&] { theirs = KiSprintf("other %d", 7); });
  t.join();
  EXPECT_STREQ(mine, "value 42");
  EXPECT_EQ(theirs, "other 7");
}

// ---- update steps ------------------------------------------------------------------

std::vector<std::string> g_names;
int g_fail_first = 0;
KtStatus register_stub(const char *name, KtNativeStub stub) {
  if (!stub) return KI_STATUS_BAD_ARG;
  if (g_fail_first > 0) {
    --g_fail_first;
    return 6;
  }
  g_names.push_back(name);
  return 0;
}

KtStatus dictionary_get(KtNat32) { return 0; }

TEST(ModuleOneUpdate, RegistersItsStubsOnceWhenTheMachineAnswers) {
  KernelUp k;
  FakeModule &vm = make_fake(154, "kivm");
  vm.callbacks[KI_CB_VM_REGISTER_STUB] = ki::as_func(register_stub);
  g_names.clear();
  g_fail_first = 1;
  KiInstallModule(vm.entry());
  KiSystemStart();  // the update pass: one registration fails, so nothing is marked
  size_t first_pass = g_names.size();
  ASSERT_GT(first_pass, 50u);
  g_names.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);  // retried, all succeed
  EXPECT_EQ(g_names.size(), first_pass + 1);
  auto starting = std::find(g_names.begin(), g_names.end(), "KiSystemSetStarting");
  auto control = std::find(g_names.begin(), g_names.end(), "KiControlGet");
  ASSERT_NE(control, g_names.end());
  EXPECT_LT(starting, control) << "in registration order";
  g_names.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(g_names.empty()) << "registered once per process";
}

TEST(ModuleOneUpdate, RefetchesWhatItKeepsOfOtherModules) {
  KernelUp k;
  EXPECT_EQ(ks_ss_neighbours().data_dictionary_get, nullptr);
  FakeModule &db = make_fake(155, "kishaddb");
  db.callbacks[0x9B0406] = ki::as_func(dictionary_get);
  KiInstallModule(db.entry());
  KiSystemStart();
  EXPECT_EQ(ks_ss_neighbours().data_dictionary_get, ki::as_func(dictionary_get));
  EXPECT_EQ(ks_ss_neighbours().data_dictionary_find_definition, nullptr);
}

// ---- the stub template ---------------------------------------------------------------

KtInt32 add3(KtInt32 a, KtNat32 b, KtFloat c) { return a + KtInt32(b) + KtInt32(c); }
double halve(double v) { return v / 2; }
int g_touched = 0;
void touch(int *p) {
  if (p) *p += 1;
}

TEST(NativeStub, ReadsArgumentsByTheFunctionsSignature) {
  _data args[3] = {ki::data_int32(-4), ki::data_nat32(10), ki::data_float(2.5f)};
  _data r = ki::data_none();
  EXPECT_EQ(ki::native_stub<add3>(args, 3, &r), 0u);
  EXPECT_EQ(r.type, (KtType)KI_TYPE_INT32);
  EXPECT_EQ(r.value.int32, 8);

  _data d = ki::data_double(3.0);
  EXPECT_EQ(ki::native_stub<halve>(&d, 1, &r), 0u);
  EXPECT_EQ(r.type, (KtType)KI_TYPE_DOUBLE);
  EXPECT_EQ(r.value.dbl, 1.5);
  _data f = ki::data_float(3.0f);
  EXPECT_EQ(ki::native_stub<halve>(&f, 1, &r), 0u) << "a float widens";

  _data p = ki::data_ptr(&g_touched);
  EXPECT_EQ(ki::native_stub<touch>(&p, 1, &r), 0u);
  EXPECT_EQ(g_touched, 1);
  EXPECT_EQ(r.type, (KtType)KI_TYPE_NULL);

  _data name = ki::data_nat32(KI_TYPE_STRING);
  EXPECT_EQ(ki::native_stub<KiTypeGetTypeName>(&name, 1, &r), 0u);
  EXPECT_EQ(r.type, (KtType)KI_TYPE_STRING);
  EXPECT_STREQ(r.value.string, "KtString");
}

TEST(NativeStub, RefusesMissingAndMistypedArguments) {
  _data r = ki::data_none();
  _data two[2] = {ki::data_int32(1), ki::data_nat32(2)};
  EXPECT_EQ(ki::native_stub<add3>(two, 2, &r), KI_STATUS_BAD_ARG);
  EXPECT_EQ(ki::native_stub<add3>(nullptr, 3, &r), KI_STATUS_BAD_ARG);
  _data s = ki::data_string("text");
  EXPECT_EQ(ki::native_stub<halve>(&s, 1, &r), KI_STATUS_BAD_ARG) << "a text is no number";
  _data n = ki::data_nat32(5);
  int before = g_touched;
  EXPECT_EQ(ki::native_stub<touch>(&n, 1, &r), KI_STATUS_BAD_ARG) << "a number is no pointer";
  EXPECT_EQ(g_touched, before);
}

}  // namespace

// ---- the service layers ----------------------------------------------------------------------------

namespace layers {

struct Run {
  std::string list, layer;
  KtStatus status;
};
std::vector<Run> g_runs;
void observe(const char *list, const char *layer, KtStatus status) { g_runs.push_back({list, layer, status}); }

std::vector<std::string> of(const std::string &list) {
  std::vector<std::string> names;
  for (const Run &r : g_runs)
    if (r.list == list) names.push_back(r.layer);
  return names;
}

KtStatus status_of(const std::string &list, const std::string &layer) {
  for (const Run &r : g_runs)
    if (r.list == list && r.layer == layer) return r.status;
  return 0xDEADu;
}

struct Watch {
  Watch() {
    g_runs.clear();
    ks_ss_layers_observe(observe);
  }
  ~Watch() { ks_ss_layers_observe(nullptr); }
};

}  // namespace layers

TEST(ModuleOneLayers, EachStepRunsItsServicesInTheirOrder) {
  using Names = std::vector<std::string>;
  layers::Watch watch;
  ASSERT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(layers::of("initialise"), (Names{"clocks", "threads", "contexts", "sorting", "files", "fast roots",
                                             "journal", "progress", "constraint types"}));
  EXPECT_TRUE(layers::of("second stage").empty()) << "not before the memory module is there";
  EXPECT_EQ(layers::of("update"), (Names{"diagnostic output", "refetch", "parameter elements", "native stubs"}));

  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  layers::g_runs.clear();
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(layers::of("second stage"), (Names{"free lists", "typed values", "generic lists", "random numbers",
                                               "marshalling", "hash tables", "binary trees"}));
  EXPECT_TRUE(layers::of("initialise").empty()) << "module 1 is initialised once";
  // The update pass of the start comes after the second stage.
  ASSERT_FALSE(layers::g_runs.empty());
  EXPECT_EQ(layers::g_runs.back().list, "update");

  layers::g_runs.clear();
  ASSERT_EQ(KiSystemTerminate(), 0u);
  EXPECT_EQ(layers::of("terminate"),
            (Names{"native stubs", "constraint types", "progress", "journal", "marshalling", "random numbers", "fast roots", "files",
                   "generic lists", "typed values", "sorting", "hash tables", "binary trees", "free lists",
                   "contexts", "threads", "clocks"}));
  for (const layers::Run &r : layers::g_runs) EXPECT_EQ(r.status, 0u) << r.list << " " << r.layer;
}

TEST(ModuleOneLayers, ServicesThatNeverStartedSayItAndTerminationStaysClean) {
  layers::Watch watch;
  ASSERT_EQ(KiSystemInitialise(), 0u);  // no second start: those services never came up
  DiagnosticCapture cap;
  EXPECT_EQ(KiSystemTerminate(), 0u) << "nothing failed to come down";
  EXPECT_FALSE(cap.has(260));
  EXPECT_EQ(layers::status_of("terminate", "hash tables"), KI_STATUS_NOT_STARTED);
  EXPECT_EQ(layers::status_of("terminate", "binary trees"), KI_STATUS_NOT_STARTED);
  EXPECT_EQ(layers::status_of("terminate", "marshalling"), KI_STATUS_ERROR | KI_COND_BAD_ARG);
}
