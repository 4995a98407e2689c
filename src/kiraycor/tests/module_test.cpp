// Modules 136 and 138: their entries, controls (on the calling thread's context),
// call-back tables, processes, bytecode stubs and start-up.

#include <pthread.h>

#include <algorithm>
#include <string>

#include "ki_fake_vm.h"
#include "kimemman.h"
#include "rc_test.h"

// The kernel's lock record, to make a lock that refuses the thread that holds it.
struct _KtThreadLock {
  // The lock is taken through a pointer to this record, so its layout has to agree with the
  // kernel's own definition of the same name.
  pthread_mutex_t mutex;
};

namespace {

using namespace rctest;

// One query and the answer expected of it. A null text means the answer is compared as a 32-bit
// word; otherwise the string is compared and the word is ignored.
struct EntryCase {
  KtNat32 query;
  KtType type;
  KtNat32 word;
  const char *text;
};

// Takes an entry through three groups of queries: those with a known value, those that answer with
// a function, whose address is not compared, and those that answer with the null type.
void check_entry(KtModuleEntry entry, const std::vector<EntryCase> &cases, const std::vector<KtNat32> &functions,
                 const std::vector<KtNat32> &nothing) {
  for (const EntryCase &c : cases) {
    // The slot starts with a value that no case expects, so an entry that leaves it untouched
    // fails. For query 4 the type would already match, but 99 is not 136.
    _data a = ki::data_nat32(99);
    EXPECT_EQ(entry(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text)
      EXPECT_STREQ(a.value.string, c.text) << c.query;
    else
      EXPECT_EQ(a.value.nat32, c.word) << c.query;
  }
  for (KtNat32 q : functions) {
    // This slot starts without a function, so the function type can only come from the entry.
    _data a = ki::data_none();
    entry(q, &a);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << q;
  }
  for (KtNat32 q : nothing) {
    // Filled beforehand, so the null type has to be written by the entry and cannot be left over
    // from the start value.
    _data a = ki::data_nat32(99);
    entry(q, &a);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << q;
  }
}

TEST(RayTraceModules, EntriesAnswerTheirQueries) {
  check_entry(KiEntryRayTraceCore,
              {{3, KI_TYPE_INT32, 4, nullptr},
               {4, KI_TYPE_NAT32, 136, nullptr},
               {6, KI_TYPE_STRING, 0, "kiraycor"},
               {11, KI_TYPE_STRING, 0, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4"},
               {13, KI_TYPE_NAT32, 0x07074303u, nullptr},
               {15, KI_TYPE_NAT32, 0x47162CB8u, nullptr},
               {16, KI_TYPE_BOOLEAN, 1, nullptr}},
              {1, 2, 5, 8, 9, 10, 12, 20}, {7, 14, 17, 18, 19, 21});
  // Query 20 tells the two modules apart: the core answers it with a function, this module with
  // the null type.
  check_entry(KiEntryRayTraceShadows,
              {{3, KI_TYPE_INT32, 4, nullptr},
               {4, KI_TYPE_NAT32, 138, nullptr},
               {6, KI_TYPE_STRING, 0, "kirayshw"},
               {11, KI_TYPE_STRING, 0, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4"},
               {13, KI_TYPE_NAT32, 0x0707030Au, nullptr},
               {15, KI_TYPE_NAT32, 0x4567827Du, nullptr},
               {16, KI_TYPE_BOOLEAN, 1, nullptr}},
              {1, 2, 5, 8, 9, 10, 12}, {7, 14, 17, 18, 19, 20, 21});
}

// Tests under this name run inside the set-up of RayTest; those under RayTraceModules arrange for
// themselves whatever kernel they need.
class RayModuleTest : public RayTest {};

TEST_F(RayModuleTest, ControlsHaveTheirDefaultsAndTheModuleStoresAValueOfAnotherTypeAsGiven) {
  _data f = ki::data_none();
  ASSERT_EQ(KiEntryRayTraceCore(1, &f), 0u);
  // Query 1 hands out the module's own control setter. Calling it directly goes past the type
  // check that KiControlSet makes.
  const auto module_set = reinterpret_cast<KtModuleControlFunc>(f.value.func);
  struct Control {
    KtNat32 id;
    _data initial, changed;
  };
  auto nat = ki::data_nat32;
  auto dbl = ki::data_double;
  // In each row the changed value differs from the initial one, so a set that stores nothing is
  // noticed. The ids missing from the sequence are the ones refused further down.
  const Control controls[] = {
      {0x880001, nat(8), nat(5)},
      {0x880002, nat(8), nat(3)},
      {0x880003, nat(0x10000000u), nat(4096)},
      {0x880004, ki::data_bool(1), ki::data_bool(0)},
      {0x880005, dbl(1e-10), dbl(1e-8)},
      {0x880006, nat(0), nat(2)},
      {0x880007, nat(1), nat(4)},
      {0x880008, status_value(0), status_value(0x20000006u)},
      {0x880009, dbl(1e-5), dbl(1e-4)},
      {0x88000A, ki::data_float(1e-4f), ki::data_float(1e-3f)},
      {0x88000B, dbl(0.99), dbl(0.5)},
      {0x88000C, ki::data_bool(0), ki::data_bool(1)},
      {0x88000F, ki::data_bool(0), ki::data_bool(1)},
      {0x880010, nat(0x80000u), nat(0x1000u)},
  };
  // Types are compared first, then only the union member that the type selects, for exact
  // equality. Booleans and statuses are compared through their 32-bit word, like the naturals.
  auto same = [](const _data &a, const _data &b) {
    if (a.type != b.type) return false;
    if (a.type == KI_TYPE_DOUBLE) return a.value.dbl == b.value.dbl;
    if (a.type == KI_TYPE_FLOAT) return a.value.flt == b.value.flt;
    return a.value.nat32 == b.value.nat32;
  };
  for (const Control &c : controls) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    EXPECT_TRUE(same(get(c.id), c.initial));
    // The kernel refuses another type and nothing changes; the module's own set takes
    // the value's words as given and get answers them under the table's type.
    _data wrong = c.initial.type == KI_TYPE_NAT32 ? ki::data_int32(7) : ki::data_nat32(7);
    // Only the one bit is tested, so the kernel may report other bits along with it.
    EXPECT_TRUE(KiControlSet(c.id, &wrong) & 2u);
    EXPECT_TRUE(same(get(c.id), c.initial));
    _data as_given = c.changed;
    // Only the type label is altered, the value's words stay. The double 1e-8 of 0x880005 is
    // handed over labelled as a natural and must still read back as the double 1e-8.
    as_given.type = c.initial.type == KI_TYPE_NAT32 ? KtType{KI_TYPE_INT32} : KtType{KI_TYPE_NAT32};
    EXPECT_EQ(module_set(c.id, &as_given), 0u);
    EXPECT_TRUE(same(get(c.id), c.changed));
    // Going back to the initial value first makes the next set through the kernel a real change.
    // The last set of the row restores the default, so no row affects a later one.
    EXPECT_EQ(set(c.id, c.initial), 0u);
    EXPECT_EQ(set(c.id, c.changed), 0u);
    EXPECT_TRUE(same(get(c.id), c.changed));
    EXPECT_EQ(set(c.id, c.initial), 0u);
  }
  // Two gaps inside the id range and one id past its end. The module's setter must answer exactly
  // 0x12, while for the kernel's get either of those bits is enough.
  for (KtNat32 id : {0x88000Du, 0x88000Eu, 0x880011u}) {
    _data d = ki::data_nat32(1);
    EXPECT_EQ(module_set(id, &d), 0x12u) << std::hex << id;
    EXPECT_TRUE(KiControlGet(id, &d) & 0x12u) << std::hex << id;
  }
  // The shadow bias of module 138.
  EXPECT_EQ(get(KI_CONTROL_RS_BIAS).type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(get(KI_CONTROL_RS_BIAS).value.flt, 0.001f);
  EXPECT_EQ(set(KI_CONTROL_RS_BIAS, ki::data_float(0.5f)), 0u);
  EXPECT_EQ(get(KI_CONTROL_RS_BIAS).value.flt, 0.5f);
  _data d = ki::data_float(1);
  EXPECT_EQ(KiControlSet(0x8A0002u, &d), 0x12u);
}

TEST_F(RayModuleTest, CallBacksAreGetOnlyAndUnknownIdsAnswerNothing) {
  const KtNat32 ids[] = {0x880001, 0x880002, 0x880003, 0x880004, 0x880006, 0x880007, 0x880009,
                         0x880401, 0x880402, 0x880403, 0x880404, 0x880405, 0x880406, 0x880407};
  std::vector<KtFunc> seen;
  for (KtNat32 id : ids) {
    const KtFunc f = KiCallBackGet(id);
    EXPECT_NE(f, nullptr) << std::hex << id;
    seen.push_back(f);
    // The function offered is a real one, so the refusal is due to the id being get-only and not
    // to a bad pointer.
    EXPECT_EQ(KiCallBackSet(id, ki::as_func(KiRayTraceTerminate)), KI_STATUS_BAD_ARG) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), f) << "unchanged";
  }
  EXPECT_EQ(KiCallBackGet(0x880007), KiCallBackGet(0x880404)) << "one function under two ids";
  EXPECT_EQ(KiCallBackGet(0x880007), ki::as_func(KiRayTraceIntersectPolygon));
  // std::unique drops only neighbouring duplicates, hence the sort. Fourteen ids with one function
  // shared by two of them leave 13.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 13) << "every other id its own function";
  for (KtNat32 id : {0x880005u, 0x880008u, 0x880400u, 0x880408u, 0x8A0003u})
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  EXPECT_EQ(KiCallBackGet(0x8A0001), ki::as_func(KiRayTraceShadow));
  EXPECT_EQ(KiCallBackGet(0x8A0002), ki::as_func(KiRayTraceShadowNext));
  EXPECT_EQ(KiCallBackSet(0x8A0001, ki::as_func(KiRayTraceShadowNext)), KI_STATUS_BAD_ARG);
}

TEST_F(RayModuleTest, TwoProcessesAndIndexTwoHasAName) {
  // The id carries the module number above its low 16 bits: 0x88 is 136, and the 2 below is the
  // index whose name is asked for next.
  EXPECT_EQ(KiExecute(0x880002u) & 0xFFu, 0x12u);
  EXPECT_STREQ(KsModuleProcessName(136, 2), "Raytrace Preview");
  EXPECT_EQ(KsModuleProcessName(136, 1), nullptr);
  EXPECT_EQ(KsModuleProcessName(136, 3), nullptr);
  EXPECT_EQ(KiExecute(0x8A0001u), 0u) << "the shadows module has no processes";
}

// A worker's copy starts from its source's settings (the point-in-polygon tolerance
// too), and its controls are its own.
TEST_F(RayModuleTest, WorkerCopiesKeepTheSettingsOfTheirSourceAndHaveTheirOwn) {
  // Both values are set before the worker starts, and both differ from the defaults of 1e-5 and
  // 1e-10, so finding them in the worker proves that they were copied.
  ASSERT_EQ(set(KI_CONTROL_RT_POINT_TOLERANCE, ki::data_double(0.25)), 0u);
  ASSERT_EQ(set(KI_CONTROL_RT_EPSILON, ki::data_double(0.5)), 0u);
  double tolerance = -1, epsilon = -1;
  ASSERT_EQ(on_worker([&] {
              tolerance = get(KI_CONTROL_RT_POINT_TOLERANCE).value.dbl;
              epsilon = get(KI_CONTROL_RT_EPSILON).value.dbl;
              set(KI_CONTROL_RT_OCTREE_DEPTH, ki::data_nat32(2));
              // Settings are copied but the octree is not: the worker begins with nothing built
              // and would have to build its own.
              EXPECT_EQ(ctx().built, 0u);
              EXPECT_EQ(ctx().root, nullptr);
            }),
            0u);
  EXPECT_EQ(tolerance, 0.25);
  EXPECT_EQ(epsilon, 0.5);
  // The worker set its depth to 2; here the default of 8 must still stand.
  EXPECT_EQ(get(KI_CONTROL_RT_OCTREE_DEPTH).value.nat32, 8u) << "the main thread's own";
}

TEST_F(RayModuleTest, RenderDataSetsTheStateOfARayKind) {
  using RenderData = KtStatus (*)(KtInt32, KtInt32, KtDouble);
  // The function is reached through the call-back table. Its arguments are the ray kind, the count
  // stored in that kind's counter, and the weight, which is kept as a float.
  auto data = ki::callback<RenderData>(KI_CB_RT_SET_RENDER_DATA);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(KsRayTraceShadingEyeSample(), 1u);
  EXPECT_EQ(data(KI_RAY_KIND_REFLECTION, 1, 0.3), 0u);
  EXPECT_EQ(ctx().counters[KI_RAY_KIND_REFLECTION], 1u);
  EXPECT_EQ(ctx().weight, 0.3f);
  EXPECT_EQ(KsRayTraceShadingEyeSample(), 0u) << "seen through a reflection";
  // Each counter goes back to zero before the next kind is tried, so every answer below depends on
  // one kind alone.
  EXPECT_EQ(data(KI_RAY_KIND_REFLECTION, 0, 1.0), 0u);
  EXPECT_EQ(data(KI_RAY_KIND_REFRACTION, 2, 1.0), 0u);
  EXPECT_EQ(KsRayTraceShadingEyeSample(), 0u);
  EXPECT_EQ(data(KI_RAY_KIND_REFRACTION, 0, 1.0), 0u);
  EXPECT_EQ(data(KI_RAY_KIND_TRANSPARENCY, 3, 1.0), 0u);
  EXPECT_EQ(KsRayTraceShadingEyeSample(), 1u) << "transparency still sees the sample directly";
  // Kinds outside the range, above and below, are refused; the kind serves as an index into the
  // counters.
  EXPECT_EQ(data(6, 1, 1.0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(data(-1, 1, 1.0), KI_STATUS_BAD_ARG);
}

TEST(RayTraceModules, TheCoreNeedsTheMultithreadModule) {
  Kernel kernel({.multithread = false});
  EXPECT_TRUE(kernel.start_status & 2u);
  EXPECT_NE(KiModuleIsInitialised(136, 0), 0u);
  // Capturing begins only after the failed start, so the single diagnostic counted below belongs
  // to the direct call of the function from query 5.
  kitest::DiagnosticCapture diagnostics;
  _data f = ki::data_none();
  ASSERT_EQ(KiEntryRayTraceCore(5, &f), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(f.value.func)(), 2u);
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_RT_NO_MULTITHREAD).size(), 1u);
  EXPECT_EQ(rc::context(), nullptr);
  const KtPoint o{0, 0, 1};
  const KtVector d{0, 0, -1};
  EXPECT_EQ(KiRayTraceShadow(&o, &d, 0, 10, nullptr), 0.0f) << "no core: nothing blocks";
}

TEST(RayTraceModules, StubsAreRegisteredOnceThroughTheMachine) {
  kitest::FakeVirtualMachine vm;
  Kernel kernel;
  // Refuses one registration from the core's table, once. The shadows module's table is not
  // touched by it.
  vm.fail_once("KiRayTraceVisibility");
  KiInstallModule(vm.entry());
  EXPECT_EQ(KiSystemStart(), KI_STATUS_BAD_ARG) << "the refused registration";
  // Forgets what was recorded during the start, so the lists below show only what the update
  // registers: the core's table again, and none of the shadows module's stubs.
  vm.clear();
  KiSystemUpdate();  // the failed table is registered again
  EXPECT_EQ(vm.run_from("KiRayTraceShade", 11),
            (std::vector<std::string>{"KiRayTraceShade", "KiRayTraceIntersectDistance", "KiRayTraceIntersectPrimitive",
                                      "KiRayTraceIntersectPolygon", "KiRayTraceIntersect", "KiRayTraceVisibility",
                                      "KiRayTraceTerminate", "KiRayTraceInitialise", "KiEntryRayTraceCore",
                                      "KsRayTracePhongDirection", "KsRayTraceShadingEyeSample"}));
  EXPECT_TRUE(vm.run_from("KiRayTraceShadowNext", 3).empty()) << "registered already";
  EXPECT_EQ(vm.stub("KsRayTracePhongDirection"), ki::native_stub<KsRayTracePhongDirection>);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.all().empty()) << "once";
  // The Phong stub answers its cosine.
  KtVector r{0, 0, 1}, out{};
  // With r along +z, the cosine between r and a unit direction is that direction's z. An out of
  // (0, 0.6, 0.8) would have to come with the result 0.8.
  _data args[3] = {ki::data_ptr(&r), ki::data_float(10), ki::data_ptr(&out)}, result = ki::data_none();
  ASSERT_EQ(ki::native_stub<KsRayTracePhongDirection>(args, 3, &result), 0u);
  EXPECT_EQ(result.type, KtType{KI_TYPE_FLOAT});
  EXPECT_NEAR(result.value.flt, out.z, 1e-6);
}

TEST(RayTraceModules, TheShadowsModuleRegistersItsThreeStubs) {
  kitest::FakeVirtualMachine vm;
  KiSystemInitialise();
  // The system is put together by hand, without the ray-trace core: memory is started first, then
  // the machine and the shadows module are installed and a second start brings them up.
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryRayTraceShadows);
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(vm.run_from("KiRayTraceShadowNext", 3),
            (std::vector<std::string>{"KiRayTraceShadowNext", "KiRayTraceShadow", "KiEntryRayTraceShadows"}));
  // No Kernel object is in use here, so the test shuts the system down and resets the fakes
  // itself.
  KiSystemTerminate();
  kitest::reset_fakes();
}

// A lock that cannot be taken ends the initialise with status 2, builds nothing, and
// the thread starts again once the build status is cleared.
TEST_F(RayModuleTest, AFailedInitialiseLockEndsTheInitialise) {
  polygon({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
  scene();
  rc::Context &c = ctx();
  // Kept so that the context gets its own lock back before the local one is destroyed.
  KtThreadLock real = c.initialise_lock;
  _KtThreadLock refusing;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // An error-checking mutex answers a second lock by its holder with an error. A default one could
  // leave the test waiting for ever.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&refusing.mutex, &attributes);
  pthread_mutex_lock(&refusing.mutex);  // held by this thread: a second take fails
  c.initialise_lock = &refusing;
  EXPECT_EQ(KiRayTraceInitialise(), 2u);
  EXPECT_EQ(c.built, 0u);
  EXPECT_EQ(c.root, nullptr);
  EXPECT_EQ(get(KI_CONTROL_RT_BUILD_STATUS).value.status, 2u);
  // Has to come before the local lock goes away, since the successful ray at the end initialises
  // through this pointer.
  c.initialise_lock = real;
  // Unlocked first, because destroying a locked mutex is undefined behaviour.
  pthread_mutex_unlock(&refusing.mutex);
  pthread_mutex_destroy(&refusing.mutex);
  pthread_mutexattr_destroy(&attributes);
  // A ray straight down from z = 5 at (0.5, 0.5), well inside the square spanning -1 to 1, so a
  // miss can only mean that there is no tree.
  const KtPoint o{0.5f, 0.5f, 5};
  const KtVector d{0, 0, -1};
  EXPECT_EQ(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr) << "blocked by the build status";
  ASSERT_EQ(set(KI_CONTROL_RT_BUILD_STATUS, status_value(0)), 0u);
  // No explicit initialise precedes this ray: with the status cleared, the trace builds the octree
  // itself, as the last check confirms.
  EXPECT_NE(KiRayTraceVisibility(&o, &d, 0, 1e20, nullptr), nullptr);
  EXPECT_EQ(c.built, 1u);
}

}  // namespace
