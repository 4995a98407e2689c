// Module 22: the entry's answers, the controls with their defaults and range rules,
// the call-back table, the processes and process names, progress and interrupts,
// the bytecode stubs, the update, and starting and stopping again (also when memory
// runs out).

#include <cmath>
#include <string>
#include <vector>

#include "go_test.h"
#include "ki_diag_capture.h"
#include "ki_fake_vm.h"
#include "ki_geom_lists.h"
#include "ki_start_fault.h"
#include "kidriver.h"
#include "kigeom.h"

namespace {

using namespace gotest;

// The answer starts as data_none, so a query the entry leaves alone comes back as that initial
// value. The status must be 0 for every query passed here, even an unknown one such as 99; a wrong
// status is recorded without stopping the test.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryGeometryOperators(query, &a), 0u);
  return a;
}

// Gives null when the answer is not a function, so a caller can test before calling. The cast to F
// is unchecked: the signature must be the one that belongs to the query number, as
// KtModuleControlFunc does for 1 and 2.
template <class F> F entry_function(KtNat32 query) {
  _data a = ask(query);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

_data get(KtNat32 key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiControlGet(key, &d), 0u) << std::hex << key;
  return d;
}

KtStatus set(KtNat32 key, _data d) { return KiControlSet(key, &d); }

// No Kernel is built in this test, so the entry has to answer these queries without the test
// starting the module first.
TEST(GeopsEntry, AnswersTheKernelsQueries) {
  for (KtNat32 q : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u, 20u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  EXPECT_EQ(ask(3).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(4).value.nat32, 22u);
  EXPECT_STREQ(ask(6).value.string, "kigeops");
  EXPECT_EQ(ask(11).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(13).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(16).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  // Numbers in the gaps and past the end still give status 0, which ask checks; the null type is
  // what says there is no answer.
  for (KtNat32 q : {0u, 17u, 18u, 19u, 21u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
  auto name = entry_function<KtModuleProcessNameFunc>(20);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(1), "Interpenetration");
  for (KtNat32 n : {0u, 2u, 3u}) EXPECT_EQ(name(n), nullptr) << n;
}

TEST(GeopsControls, TheTableOfDefaults) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const struct {
    KtNat32 key;
    KtType type;
    double value;
  } rows[] = {{0x160001, KI_TYPE_NAT32, 20},      {0x160002, KI_TYPE_BOOLEAN, 0}, {0x160003, KI_TYPE_BOOLEAN, 0},
              {0x160005, KI_TYPE_FLOAT, 0.00001}, {0x160006, KI_TYPE_FLOAT, 0.005}, {0x160007, KI_TYPE_FLOAT, 0.5},
              {0x160008, KI_TYPE_BOOLEAN, 0},     {0x160009, KI_TYPE_BOOLEAN, 1}, {0x16000A, KI_TYPE_BITFIELD, 0},
              {0x16000B, KI_TYPE_NAT32, 150},     {0x16000C, KI_TYPE_FLOAT, 0},   {0x16000D, KI_TYPE_BOOLEAN, 0},
              {0x16000E, KI_TYPE_BITFIELD, 13},   {0x16000F, KI_TYPE_POINTER, 0}, {0x160010, KI_TYPE_NAT32, 100},
              {0x160011, KI_TYPE_FLOAT, 0.1}};
  for (const auto &r : rows) {
    const _data d = get(r.key);
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    // Brings the answer to one double for the comparison: a float as it is, a pointer as 1 or 0
    // for set or null, and the nat32, boolean and bitfield answers through the nat32 member.
    double v = d.type == KI_TYPE_FLOAT ? d.value.flt : d.type == KI_TYPE_POINTER ? (d.value.ptr ? 1 : 0) : d.value.nat32;
    // The tolerance has a fixed part for values near zero and a part that grows with the value:
    // 1e-6 for 0, about 1.5e-4 for 150.
    EXPECT_NEAR(v, r.value, 1e-6 * (1 + r.value)) << std::hex << r.key;
  }
  // No key 0x160004, nor any outside the table: 2 from both.
  auto setter = entry_function<KtModuleControlFunc>(1);
  auto getter = entry_function<KtModuleControlFunc>(2);
  _data d = ki::data_nat32(1);
  // 0x160000 and 0x160012 sit just outside the two ends of the table, and 0x160004 is the hole
  // inside it.
  for (KtNat32 key : {0x160000u, 0x160004u, 0x160012u}) {
    EXPECT_EQ(setter(key, &d), 2u) << std::hex << key;
    EXPECT_EQ(getter(key, &d), 2u) << std::hex << key;
  }
  EXPECT_TRUE(KiControlGet(0x160004, &d) & 2u);
}

TEST(GeopsControls, SettingRules) {
  Kernel k;
  kitest::DiagnosticCapture diags;
  auto setter = entry_function<KtModuleControlFunc>(1);
  struct Case {
    KtNat32 key;
    float given;
    float read;
    int diagnostics;  // 546 raised with the key
  };
  // A correction can take two steps, each raising its own 546: for 0x160006, -0.5 loses its sign
  // to become 0.5 and is then cut to 0.1, giving two, while -0.05 becomes 0.05 with one. Key
  // 0x160011 is brought into 0.0001 to 10 without a diagnostic.
  const Case cases[] = {
      {0x160006, 0.5f, 0.1f, 1},   {0x160006, -0.05f, 0.05f, 1}, {0x160006, -0.5f, 0.1f, 2},
      {0x160006, 0.02f, 0.02f, 0}, {0x160005, 0.5f, 0.01f, 1},   {0x160007, 20, 10, 1},
      {0x160007, 3, 3, 0},         {0x160011, 0, 0.0001f, 0},    {0x160011, 50, 10, 0},
      {0x160011, 2.5f, 2.5f, 0},   {0x160011, -1, 0.0001f, 0},
  };
  for (const Case &c : cases) {
    diags.clear();
    ASSERT_EQ(set(c.key, ki::data_float(c.given)), 0u) << std::hex << c.key << " " << c.given;
    EXPECT_NEAR(get(c.key).value.flt, c.read, 1e-6) << std::hex << c.key << " " << c.given;
    const std::vector<kitest::Diagnostic> raised = diags.numbered(546);
    ASSERT_EQ(int(raised.size()), c.diagnostics) << std::hex << c.key << " " << c.given;
    for (const auto &r : raised) {
      EXPECT_EQ(r.module, 22u);
      EXPECT_EQ(r.status, KI_STATUS_WARNING);
      ASSERT_EQ(r.args.size(), 1u);
      EXPECT_EQ(r.args[0].value.nat32, c.key);
    }
  }
  // The snap fraction's complement and the wing angle's sine go with them.
  ASSERT_EQ(set(0x160006, ki::data_float(0.5f)), 0u);
  // The 0.5 set above is cut to 0.1 first, so the complement is 1 - 0.1 = 0.9: it follows the
  // stored value, not the given one.
  EXPECT_NEAR(ks_go_vars()->snap_complement.load(), 0.9f, 1e-6);
  ASSERT_EQ(set(0x160007, ki::data_float(10)), 0u);
  // The wing angle is held in degrees, hence the conversion before the sine.
  EXPECT_NEAR(ks_go_vars()->wing_sine.load(), std::sin(10 * M_PI / 180), 1e-6);
  ASSERT_EQ(set(0x160011, ki::data_float(2.5f)), 0u);
  // This angle is in radians, unlike the wing angle, so 2.5 goes straight into the cosine.
  EXPECT_NEAR(ks_go_vars()->simplify_cosine.load(), std::cos(2.5f), 1e-6);
  // The angle of simplification takes floats only; a double is refused and changes nothing.
  _data twice = ki::data_double(2.0);
  EXPECT_EQ(setter(0x160011, &twice), 0x40000012u);
  EXPECT_NEAR(get(0x160011).value.flt, 2.5f, 1e-6);

  ASSERT_EQ(set(0x160001, ki::data_nat32(0)), 0u);
  EXPECT_EQ(get(0x160001).value.nat32, 1u);
  ASSERT_EQ(set(0x160001, ki::data_nat32(7)), 0u);
  EXPECT_EQ(get(0x160001).value.nat32, 7u);
  // The client default refinement takes generic pointers only, and holds what it names.
  KtMeshingRefinement *refinement = KiMeshingRefinementCreate();
  ASSERT_NE(refinement, nullptr);
  _data word = ki::data_nat32(5);
  EXPECT_EQ(setter(0x16000F, &word), 0x40000012u);
  ASSERT_EQ(set(0x16000F, ki::data_ptr(refinement)), 0u);
  EXPECT_EQ(get(0x16000F).value.ptr, refinement);
  EXPECT_EQ(refinement->refs, 2);
  // Gives up the creator's reference. Of the two counted above, the control's own is left, which
  // is why refs can still be read on the next line.
  EXPECT_EQ(KiMeshingRefinementDestroy(refinement), 0u);
  EXPECT_EQ(refinement->refs, 1) << "the default keeps it";
  // Setting null lets go of the default's reference, the last one counted, so the refinement is
  // not read after this.
  ASSERT_EQ(set(0x16000F, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(get(0x16000F).value.ptr, nullptr);
  // The progress step is 100 again after every update.
  ASSERT_EQ(set(0x160010, ki::data_nat32(7)), 0u);
  EXPECT_EQ(get(0x160010).value.nat32, 7u);
  KiSystemUpdate();
  EXPECT_EQ(get(0x160010).value.nat32, 100u);
}

TEST(GeopsCallBacks, TheBuiltFunctionsAnswerAndNothingElse) {
  Kernel k;
  const std::pair<KtNat32, KtFunc> built[] = {
      {0x160426, ki::as_func(KiSegmentLoopTriangulate)}, {0x160427, ki::as_func(KiSegmentLoopDestroy)},
      {0x160428, ki::as_func(KiSegmentLoopCreate)},      {0x160429, ki::as_func(KiSegmentDestroy)},
      {0x16042A, ki::as_func(KiSegmentCreate)},          {0x160425, ki::as_func(KiPrimitiveTriangulate)},
      {0x160407, ki::as_func(KiPrimitiveHierarchicalTriangulate)}, {0x160408, ki::as_func(KiMeshingTriProperties)},
      {0x16040B, ki::as_func(KiMeshingInsertBridge)},    {0x160412, ki::as_func(KiMeshingCallBacksCreate)},
      {0x16041C, ki::as_func(KiMeshingRefinementCreate)}, {0x160421, ki::as_func(KiTriMeshGetTriStrip)},
      {0x160422, ki::as_func(KiPrimitiveTriMesh)},       {0x160423, ki::as_func(KiPrimitiveDuplicateSides)},
      {0x16042B, ki::as_func(KiPrimitiveReferenceDuplicateSides)}, {0x160405, ki::as_func(KiPrimitiveReferenceReverse)},
      {0x160406, ki::as_func(KiPrimitiveReverse)}, {0x160402, ki::as_func(KiPrimitiveConsistentPolygon)},
      {0x160403, ki::as_func(KiPrimitiveReferenceConsistentParts)}, {0x160404, ki::as_func(KiPrimitiveConsistentParts)},
      {0x160400, ki::as_func(KiPrimitiveReferenceSimplifyMesh)}, {0x160401, ki::as_func(KiPrimitiveSimplifyMesh)},
      {0x160424, ki::as_func(KiPrimitiveReferenceIntersect)}};
  for (auto [id, f] : built) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  int answered = 0;
  // Ids 0x160400 to 0x16042B are 0x2C, that is 44, entries; scanning beyond both ends makes an
  // extra answer show up in the count.
  for (KtNat32 id = 0x160000; id < 0x160500; ++id) answered += KiCallBackGet(id) != nullptr;
  EXPECT_EQ(answered, 44) << "the whole table";
  auto callback = entry_function<KtModuleCallBackFunc>(12);
  KtFunc f = ki::as_func(KiSegmentCreate);
  for (KtNat32 id : {0x16042Cu, 0x1603FFu}) {
    // Refilled each time with a non-null function, so the null below proves that the refusal
    // cleared it.
    f = ki::as_func(KiSegmentCreate);
    EXPECT_EQ(callback(0, id, &f), 0x20000012u) << std::hex << id;
    EXPECT_EQ(f, nullptr) << std::hex << id;
  }
  EXPECT_EQ(callback(1, 0x160426, &f), 0x20000012u) << "nothing is replaceable";
  EXPECT_EQ(callback(0, 0x160426, &f), 0u);
  EXPECT_EQ(f, ki::as_func(KiSegmentLoopTriangulate));
}

TEST(GeopsProcesses, AnswerWithoutAListAndRefuseTheUnbuiltOperators) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryGeometryOperators);
  ASSERT_EQ(KiSystemStart(), 0u);
  // The answers below all rest on there being no primitive list.
  ASSERT_EQ(KiPrimitiveListGet(), nullptr);
  auto execute = entry_function<KtModuleExecuteFunc>(8);
  EXPECT_EQ(execute(0x160001), 0x40000012u) << "no list";
  {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(execute(0x160002), 16u) << "no list: nothing to cut";
    EXPECT_FALSE(diags.has(545)) << "the run ends before it looks for pairs";
  }
  EXPECT_EQ(execute(0x160003), 0u) << "no list: nothing to duplicate";
  EXPECT_EQ(execute(0x160004), 0x40000012u);
  EXPECT_EQ(KiExecute(0x160003), 0u);
}

// The interrupt check the driver module answers.
KtStatus g_interrupt_answer = 0;
// Answers from a global, so a test can change the driver's reply between calls without registering
// it anew.
KtStatus interrupt_check() { return g_interrupt_answer; }
std::vector<std::pair<KtNat32, double>> g_progress;
// Stores -1 for a null value or one that is not a double, so a wrong report cannot pass for the
// fraction 0.25.
KtStatus progress_sink(KtNat32 id, _data *value) {
  g_progress.emplace_back(id, value && value->type == KI_TYPE_DOUBLE ? value->value.dbl : -1);
  return 0;
}

TEST(GeopsProgress, ReportsTheFractionAndNoticesAnInterrupt) {
  kitest::KernelUp up;
  kitest::FakeModule &driver = kitest::make_fake(26, "kidriver");
  driver.callbacks[KI_CALLBACK_DRIVER_CHECK_INTERRUPT] = ki::as_func(interrupt_check);
  KiInstallModule(KiEntryMemory);
  KiInstallModule(driver.entry());
  KiInstallModule(KiEntryGeometryOperators);
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(ks_go_check_interrupt(), 0u);
  // Of the driver's answers tried here, 1 alone counts as an interrupt; 2 is treated like 0.
  g_interrupt_answer = 2;  // a driver that cannot tell
  EXPECT_EQ(ks_go_check_interrupt(), 0u);
  g_interrupt_answer = 1;
  EXPECT_EQ(ks_go_check_interrupt(), KI_STATUS_INTERRUPTED);
  // The interrupt is also left in the system status, tested by mask because other bits may stand
  // beside it.
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  // The global outlives this test, so the answer is put back.
  g_interrupt_answer = 0;

  // In the style that hands on module numbers and values, the code carries the module.
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(progress_sink));
  _data style = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_PROGRESS_STYLE, &style), 0u);
  g_progress.clear();
  EXPECT_EQ(ks_go_progress(0.25), 0u);
  ASSERT_EQ(g_progress.size(), 1u);
  EXPECT_EQ(g_progress[0].first, 22u);
  EXPECT_EQ(g_progress[0].second, 0.25);
}

TEST(GeopsBytecode, RegistersTheTableAndTheEntryOnce) {
  Kernel k;
  kitest::FakeVirtualMachine vm;
  // One failed registration leaves the whole table due again: the next update goes through all 45
  // names, not just this one.
  vm.fail_once("KiSegmentCreate");
  KiInstallModule(vm.entry());
  KiSystemStart();
  ASSERT_EQ(vm.run_from("KiPrimitiveReferenceSimplifyMesh", 45).size(), 45u);
  vm.clear();
  KiSystemUpdate();  // the failed registration is tried again
  // The 44 call-back functions come first, at 0 to 43, and the module's entry last, at 44.
  const std::vector<std::string> names = vm.run_from("KiPrimitiveReferenceSimplifyMesh", 45);
  ASSERT_EQ(names.size(), 45u);
  EXPECT_EQ(names[38], "KiSegmentLoopTriangulate");
  EXPECT_EQ(names[42], "KiSegmentCreate");
  EXPECT_EQ(names[43], "KiPrimitiveReferenceDuplicateSides");
  EXPECT_EQ(names[44], "KiEntryGeometryOperators");

  // A function's stub calls it.
  _data args[4] = {ki::data_double(1), ki::data_double(2), ki::data_ptr(nullptr), ki::data_ptr(nullptr)};
  _data result = ki::data_none();
  ASSERT_EQ(vm.stub("KiSegmentCreate")(args, 4, &result), 0u);
  ASSERT_EQ(result.type, KtType{KI_TYPE_POINTER});
  auto *s = static_cast<KtSegment *>(result.value.ptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->u, 1);
  EXPECT_EQ(s->v, 2);
  EXPECT_EQ(KiSegmentDestroy(s, nullptr), 0u);
  // args + 2 skips the two doubles and passes the two null pointers as the lists. The stub's own
  // status is 0; the function's 16 comes back inside the result.
  EXPECT_EQ(vm.stub("KiPrimitiveReferenceIntersect")(args + 2, 2, &result), 0u);
  EXPECT_EQ(result.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(result.value.status, 16u) << "no lists: nothing to cut";

  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.all().empty()) << "registered once";
}

TEST(GeopsLifecycle, TerminatesAndStartsAgainFromAFreshState) {
  Kernel k;
  // The functions are fetched first and kept, since initialise and terminate are called again
  // after the module is down.
  auto initialise = entry_function<KtModuleVoidFunc>(5);
  auto terminate = entry_function<KtModuleVoidFunc>(9);
  auto purge = entry_function<KtModuleVoidFunc>(7);
  EXPECT_EQ(initialise(), 0x40000012u) << "initialised already";
  // Moves the control off its default of 150, so that a state surviving the restart would show as
  // 3 at the end.
  ASSERT_EQ(set(0x16000B, ki::data_nat32(3)), 0u);
  KtSegment *s = KiSegmentCreate(0, 0, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiSegmentDestroy(s, nullptr), 0u);
  EXPECT_EQ(purge(), 0u);
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(ks_go_vars(), nullptr);
  EXPECT_EQ(KiSegmentCreate(0, 0, nullptr, nullptr), nullptr) << "no pools without the module";
  // s is not null, so this refusal comes from the module being down, not from a null argument.
  EXPECT_EQ(KiSegmentDestroy(s, nullptr), 0x40000012u);
  EXPECT_EQ(KsTriangulateSegmentLoop(nullptr, 1, nullptr, nullptr), 0x40000012u);
  EXPECT_EQ(terminate(), 0x40000012u);
  ASSERT_EQ(initialise(), 0u);
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(0x16000B, &d), 0u);
  EXPECT_EQ(d.value.nat32, 150u) << "a fresh state";
}

TEST(GeopsStart, EachPartRefusesASecondStart) {
  Kernel k;
  const struct {
    const char *part;
    KtStatus (*start)(void);
  } parts[] = {{"variables", ks_go_init_vars},
               {"pools", ks_go_init_api},
               {"corners", KsInitialiseSegs2dTriangulate},
               {"loop lists", ks_go_loops_free_list_init},
               {"intersection lists", ks_go_isect_free_list_init},
               {"call-backs", ks_go_callbacks_initialise},
               {"refinements", ks_go_meshref_initialise},
               {"mesher", ks_go_mesh_initialise},
               {"consistency", ks_go_norm_initialise}};
  // The module is already started by Kernel, so each call here is a second start and has to be
  // refused with the same status.
  for (const auto &p : parts) EXPECT_EQ(p.start(), 0x40000012u) << p.part;
}

TEST(GeopsStart, StartsWhateverAllocationFailsAndRetries) {
  // The helper gets the entry itself and no Kernel is built here; the leak check comes afterwards
  // so that it covers the starts the helper made.
  EXPECT_GT(kitest::each_start_failure(KiEntryGeometryOperators), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
