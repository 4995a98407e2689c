// Module 14: the entry's answers, the controls with their defaults and type rules,
// the call-back table and the reorientate hook, the processes over the current
// primitive list, the bytecode stubs and archive element made once, and a start
// without the multithreading module.

#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_vm.h"
#include "ki_geom_lists.h"
#include "ki_start_fault.h"
#include "sf_connect.h"
#include "sf_test.h"

namespace {

using namespace sftest;

// Tests the surfaces module mainly through its entry: ask() puts a numbered query to
// KiEntrySurfaces, and entry_function() turns the answer into a function the test can call for
// controls, call-backs, purge, stop or processes. The start tests choose their own modules and
// install order, and also call the start and stop functions of single parts directly. The process
// tests run beside a fake module 13 whose operations log each primitive in generated(), which
// shows what was visited and in which order.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntrySurfaces(query, &a), 0u);
  return a;
}

// The type tag is checked before the union is read, so an answer that is no function gives null
// instead of a bad pointer.
template <class F> F entry_function(KtNat32 query) {
  _data a = ask(query);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

TEST(SurfEntry, AnswersTheKernelsQueries) {
  // No kernel is started in this test, so the entry has to answer these queries without one.
  for (KtNat32 q : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  EXPECT_EQ(ask(3).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).value.nat32, 14u);
  EXPECT_STREQ(ask(6).value.string, "kisurf");
  EXPECT_EQ(ask(11).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  // No process names and no pre-terminate function.
  for (KtNat32 q : {0u, 17u, 20u, 21u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(SurfControls, DefaultsTypesAndUnknownKeys) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  auto set = entry_function<KtModuleControlFunc>(1);
  auto get = entry_function<KtModuleControlFunc>(2);
  // Values are held as doubles so that one table covers all three types.
  const struct {
    KtNat32 key;
    KtType type;
    double value;
  } rows[] = {{0xE0001, KI_TYPE_DOUBLE, 0.01},  {0xE0002, KI_TYPE_BOOLEAN, 0}, {0xE0003, KI_TYPE_BITFIELD, 4},
              {0xE0004, KI_TYPE_BOOLEAN, 0},   {0xE0005, KI_TYPE_BOOLEAN, 1}, {0xE0006, KI_TYPE_BOOLEAN, 0},
              {0xE0007, KI_TYPE_DOUBLE, 0.0001}};
  for (const auto &r : rows) {
    // Made afresh for each row, so a get that wrote nothing could not pass on the previous row's
    // answer.
    _data d = ki::data_none();
    ASSERT_EQ(get(r.key, &d), 0u) << std::hex << r.key;
    EXPECT_EQ(d.type, r.type) << std::hex << r.key;
    // Booleans and bitfields are read through nat32, which shares their storage in the union. For
    // 0xE0003 the stored 4 becomes 4.0 and is compared with the row's 4.
    EXPECT_EQ(d.type == KI_TYPE_DOUBLE ? d.value.dbl : double(d.value.nat32), r.value) << std::hex << r.key;
  }
  // A value of another type is refused and changes nothing.
  _data wrong = ki::data_int32(9);
  // The number 9 itself is acceptable, as the later write with data_bits shows. Only the type tag
  // differs, and the read after this must still give 4.
  EXPECT_EQ(set(0xE0003, &wrong), 0x40000012u);
  _data d = ki::data_none();
  get(0xE0003, &d);
  EXPECT_EQ(d.value.bits, 4u);
  _data bits = ki::data_bits(9);
  EXPECT_EQ(set(0xE0003, &bits), 0u);
  get(0xE0003, &d);
  EXPECT_EQ(d.value.bits, 9u);
  // A tolerance of 0 or below is ignored.
  for (double t : {0.0, -1.0}) {
    _data v = ki::data_double(t);
    // The status is 0 even though the value is dropped, so only reading the key back shows that
    // 0.01 was kept.
    EXPECT_EQ(set(0xE0001, &v), 0u) << t;
    get(0xE0001, &d);
    EXPECT_EQ(d.value.dbl, 0.01) << t;
  }
  // The trim-boundary key goes through its setter and getter.
  _data on = ki::data_bool(1);
  EXPECT_EQ(set(0xE0006, &on), 0u);
  EXPECT_EQ(KsGetSurfaceAddTrimBoundary(), 1u);
  // Written through the setter and read through the key, the reverse of the step before, so both
  // ways must reach the same value.
  KsSetSurfaceAddTrimBoundary(0);
  get(0xE0006, &d);
  EXPECT_EQ(d.value.boolean, 0u);
  // An unknown key: nothing set, and a get answers no value rather than a stale one.
  _data v = ki::data_double(5);
  EXPECT_EQ(set(0xE0008, &v), 0u);
  // Starts as a double of 7 so that a get which left its argument alone would be noticed.
  _data stale = ki::data_double(7);
  EXPECT_EQ(get(0xE0008, &stale), 0u);
  EXPECT_EQ(stale.type, KtType{KI_TYPE_NULL});
}

TEST(SurfCallBacks, TheBuiltFunctionsAndTheReorientateHook) {
  Kernel k;
  const std::pair<KtNat32, KtFunc> built[] = {
      {0xE0400, ki::as_func(KiCurveInitialise)},        {0xE0404, ki::as_func(KiSurfaceCalculateNormal)},
      {0xE040A, ki::as_func(KiPrimitiveSurfacePoint)},  {0xE0407, ki::as_func(KiPrimitiveSurfaceDerivs2)},
      {0xE0424, ki::as_func(KiSurfaceCurveClassSetCallBack)}, {0xE042A, ki::as_func(KiPrimitiveCreateSurface)},
      {0xE042E, ki::as_func(KiSurfaceClassCreate)},     {0xE040B, ki::as_func(KiFaceEdgeSetTopologyData)},
      {0xE040F, ki::as_func(KiFaceLoopConcatenate)},    {0xE0423, ki::as_func(KiFaceEdgeCreate)},
      {0xE0001, ki::as_func(KsPrimitiveExpandSurface)}, {0xE0405, ki::as_func(KiPrimitiveGetSurface)},
      {0xE0406, ki::as_func(KiPrimitiveUpdateSurface)}, {0xE0414, ki::as_func(KiFaceLoopDestroySurfProperty)},
      {0xE041D, ki::as_func(KiFaceEdgeResetSurfProperty)}, {0xE0410, ki::as_func(KiConnectSurfacesDebug)},
      {0xE0411, ki::as_func(KiPrimitiveReferenceDisconnectSurfaces)},
      {0xE0412, ki::as_func(KiPrimitiveReferenceConnectSurfaces)},
      {0xE0413, ki::as_func(KiPrimitiveConsistentSurfaces)}};
  // These go through the kernel's lookup by id, while the rest of the test calls the module's own
  // function from query 12.
  for (auto [id, f] : built) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  auto callback = entry_function<KtModuleCallBackFunc>(12);
  // Ids beyond the table answer as unknown.
  for (KtNat32 id : {0xE042Fu, 0xE03FFu}) {
    // Starts as a real function, so the null expected below proves that a failed get clears the
    // output.
    KtFunc f = ki::as_func(KiSurfaceClassCreate);
    EXPECT_EQ(callback(KI_CALLBACK_GET, id, &f), 0x20000012u) << std::hex << id;
    EXPECT_EQ(f, nullptr) << std::hex << id;
  }
  // Kept from before the hook is replaced, to compare with what setting null brings back.
  KtFunc builtin = nullptr;
  ASSERT_EQ(callback(KI_CALLBACK_GET, 0xE0002, &builtin), 0u);
  ASSERT_NE(builtin, nullptr);
  // Any function other than the built-in one will do: it is only stored and compared, never called
  // through the hook here.
  KtFunc mine = ki::as_func(KiSurfaceClassCreate);
  // Operation 1 is the set. Id 0xE0400 can be read, as the table above shows, but not replaced.
  EXPECT_EQ(callback(1, 0xE0400, &mine), 0x20000012u) << "only the reorientate hook is replaceable";
  EXPECT_EQ(callback(1, 0xE0002, &mine), 0u);
  KtFunc now = nullptr;
  callback(KI_CALLBACK_GET, 0xE0002, &now);
  EXPECT_EQ(now, mine);
  KtFunc none = nullptr;
  EXPECT_EQ(callback(1, 0xE0002, &none), 0u);
  callback(KI_CALLBACK_GET, 0xE0002, &now);
  EXPECT_EQ(now, builtin) << "null restores the built-in one";
}

TEST(SurfStart, RefusedBeforeTheMultithreadingModule) {
  kitest::KernelUp up;
  kitest::DiagnosticCapture diags;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntrySurfaces);
  KiSystemStart();
  // The start's own status is not checked; the refusal is recognised by exactly one diagnostic
  // 883, raised for module 14 with status 2.
  const auto raised = diags.numbered(883);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].status, 2u);
  EXPECT_EQ(raised[0].module, 14u);
  EXPECT_NE(KiModuleIsInitialised(14, 0), 0u);
  // A refused start must leave no variables block behind.
  EXPECT_EQ(ks_sf_vars(), nullptr);
}

TEST(SurfStart, InItsPlaceOfTheInstallOrderThePropertiesComeWithTheGeometryModel) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryMultiThread);
  // Installed ahead of geometry, unlike in the fixture below, so the property is looked up only
  // after a system update.
  KiInstallModule(KiEntrySurfaces);
  KiInstallModule(KiEntryGeometry);
  ASSERT_EQ(KiSystemStart(), 0u);
  KiSystemUpdate();
  const char *name = nullptr;
  ASSERT_EQ(KiPropertyEnquire(KI_SURF_PROPERTY_CLASS, &name, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "kisurf:class");
}

TEST(SurfStubs, FortyNineNamesOnceAndTheArchiveElementOnce) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntrySurfaces);
  ASSERT_EQ(KiSystemStart(), 0u);
  // Names are compared in order, starting at the first stub. Adding, removing or moving a stub
  // means changing both the count of 49 and the list.
  const std::vector<std::string> names = vm.run_from("KiCurveInitialise", 49);
  ASSERT_EQ(names.size(), 49u);
  const std::vector<std::string> expected = {
      "KiCurveInitialise", "KiSurfaceReadObject", "KiSurfaceWriteObject", "KiSurfaceSetCallBackJournalFile",
      "KiSurfaceCalculateNormal", "KiPrimitiveGetSurface", "KiPrimitiveUpdateSurface", "KiPrimitiveSurfaceDerivs2",
      "KiPrimitiveSurfaceDerivs1", "KiPrimitiveSurfaceNormal", "KiPrimitiveSurfacePoint",
      "KiFaceEdgeSetTopologyData", "KiFaceLoopSetTopologyData", "KiPrimitiveSetTopologyData",
      "KiPrimitiveReferenceFaceEdgeOrder", "KiFaceLoopConcatenate", "KiConnectSurfacesDebug",
      "KiPrimitiveReferenceDisconnectSurfaces", "KiPrimitiveReferenceConnectSurfaces", "KiPrimitiveConnectSurfaces",
      "KiPrimitiveConsistentSurfaces", "KiFaceLoopDestroySurfProperty", "KiFaceLoopSurfDebug",
      "KiFaceLoopGetSurfProperty", "KiFaceLoopSetSurfProperty", "KiFaceLoopResetSurfProperty",
      "KiFaceEdgeDestroySurfProperty", "KiFaceEdgeSurfDebug", "KiFaceEdgeGetSurfProperty",
      "KiFaceEdgeSetSurfProperty", "KiFaceEdgeResetSurfProperty", "KiFaceEdgeLinkEnds", "KiFaceEdgeLink",
      "KiPrimitiveAddFaceLoop", "KiFaceLoopDestroy", "KiFaceLoopAddFaceEdge", "KiFaceEdgeCreate",
      "KiSurfaceCurveClassSetCallBack", "KiSurfaceCurveClassSetName", "KiSurfaceCurveClassDestroy",
      "KiSurfaceCurveClassCreate", "KiPrimitiveGetSurfaceFlags", "KiPrimitiveSetSurfaceFlags",
      "KiPrimitiveCreateSurface", "KiSurfaceClassSetCallBack", "KiSurfaceClassSetName", "KiSurfaceClassDestroy",
      "KiSurfaceClassCreate", "KiEntrySurfaces"};
  EXPECT_EQ(names, expected);
  // A stub of a part not built answers as its id does.
  _data result = ki::data_nat32(1);
  EXPECT_EQ(vm.stub("KiPrimitiveGetSurface")(nullptr, 0, &result), 0x20000012u);
  KcTagIntBase *element = KsKSAInterpreterGet(KI_SURF_CLASS_TAG);
  ASSERT_NE(element, nullptr);
  // Taken before the second update, so that a stub registered twice would show as a larger count.
  const size_t registered = vm.all().size();
  // Only the bit of value 2 is tested; other bits in the update's status do not fail the test.
  EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
  EXPECT_EQ(vm.all().size(), registered) << "no stub is registered again";
  EXPECT_EQ(KsKSAInterpreterGet(KI_SURF_CLASS_TAG), element) << "nor the element declared again";
}

TEST(SurfStart, AStartFailingAtAnyAllocationStartsAfreshNextTime) {
  const auto before = [] {
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
  };
  // The count must be above zero, or the test would pass without a single failed start having been
  // tried.
  EXPECT_GT(kitest::each_start_failure(KiEntrySurfaces, before), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

/* ---- the order of the parts ------------------------------------------------------------------------ */

TEST(SurfStart, EachPartRefusesASecondStartOrAStopOfWhatIsDown) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const struct {
    const char *part;
    KtStatus (*start)(void);
    // Not all parts answer a second start alike: classes and segments accept it with 0, the others
    // refuse with 0x40000012.
    KtStatus again;
  } starts[] = {{"classes", KsInitialiseEvalSurfaces, 0},          {"curves", KsInitialiseSurfCurve, 0x40000012u},
                {"topology", KsInitialiseTopology, 0x40000012u},   {"expand", KsInitialiseSurfaceExpand, 0x40000012u},
                {"connect", KsInitialiseSurfaceConnect, 0x40000012u}, {"segments", KsInitialiseIntersectSegs, 0},
                {"discs", KsInitialiseDiscontSurfaces, 0x40000012u}, {"disc curves", KsInitialiseDiscSurfaceCurve, 0x40000012u}};
  for (const auto &r : starts) EXPECT_EQ(r.start(), r.again) << r.part;
  EXPECT_EQ(KsTerminateSurfCurve(), 0u);
  // The first stop took the part down, so a second stop and a purge are both refused with the same
  // status.
  EXPECT_EQ(KsTerminateSurfCurve(), 0x40000012u);
  EXPECT_EQ(KsPurgeSurfCurve(), 0x40000012u);
  // Brought up again before k goes out of scope, because the module's stop ends at the first part
  // that refuses.
  EXPECT_EQ(KsInitialiseSurfCurve(), 0u);
}

// Purge and stop go through the parts in their order and end at the first refusal:
// with the surface curves down a purge touches nothing, and a stop with the expansion
// down ends after the topology, before the connect block.
TEST(SurfStart, PurgeAndStopEndAtTheFirstPartThatRefuses) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  auto purge = entry_function<KtModuleVoidFunc>(7);
  auto stop = entry_function<KtModuleVoidFunc>(9);
  ASSERT_EQ(KsTerminateSurfCurve(), 0u);
  EXPECT_EQ(purge(), 0x40000012u);
  // With the curves back, the same purge returns 0, so the refusal above came from that part
  // alone.
  ASSERT_EQ(KsInitialiseSurfCurve(), 0u);
  EXPECT_EQ(purge(), 0u);
  ASSERT_EQ(KsTerminateSurfaceExpand(), 0u);
  // The stop gets past curves and topology and is refused by the expansion. Topology is therefore
  // down, while the connect block and the variables still exist.
  EXPECT_EQ(stop(), 0x40000012u);
  EXPECT_FALSE(ks_sf_topology_up());
  EXPECT_NE(ks_sf_connect(), nullptr);
  ASSERT_NE(ks_sf_vars(), nullptr);
  // What the stop passed comes back, so that the module stops whole.
  ASSERT_EQ(KsInitialiseSurfCurve(), 0u);
  // Topology was taken down by the partial stop and the expansion by hand. They are started after
  // the curves, in the order of the table in the test above.
  ASSERT_EQ(KsInitialiseTopology(), 0u);
  ASSERT_EQ(KsInitialiseSurfaceExpand(), 0u);
}

/* ---- processes -------------------------------------------------------------------------------------- */

std::vector<KtPrim *> &generated() {
  static std::vector<KtPrim *> g;
  return g;
}
// The primitive for which the fake operations report the special status; null means none does.
KtPrim *g_interrupting = nullptr;

KtStatus create_generators(KtPrim *p, KtContents *) {
  // Logged before the status is chosen, so the interrupting primitive appears in the list too.
  generated().push_back(p);
  return p == g_interrupting ? KI_STATUS_INTERRUPTED : 0;
}
KtStatus destroy_facets(KtPrim *p) {
  generated().push_back(p);
  // The two results use different bits, so an ORed total shows that both kinds were returned.
  return p == g_interrupting ? 0x10u : 0x1u;
}

struct Processes : ::testing::Test {
  void SetUp() override {
    // The log and the interrupting primitive outlive a test, so each test has to start by clearing
    // them.
    generated().clear();
    g_interrupting = nullptr;
    // Only creating generators and destroying facets are provided. The missing-operation test
    // relies on the fake having no others.
    faceter.callbacks[0xD0004] = ki::as_func(create_generators);
    faceter.callbacks[0xD0003] = ki::as_func(destroy_facets);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(faceter.entry());
    KiInstallModule(KiEntrySurfaces);
    ASSERT_EQ(KiSystemStart(), 0u);
    c = bilinear_class();
  }
  void TearDown() override {
    _pref *list = KiPrimitiveListGet();
    // The list is taken out of the kernel before it is destroyed, so the kernel is not left
    // holding a dead list.
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  // Three surface primitives with a polygon primitive between the first two.
  void make_list() {
    for (int i = 0; i < 3; ++i) surfaces.push_back(bilinear_primitive(c));
    KtPrim *polygon = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
    // The polygon is there to be skipped: a process that did not check the primitive type would
    // add it to generated().
    KtPrim *all[] = {surfaces[0], polygon, surfaces[1], surfaces[2]};
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveListCreate(4, all)), 0u);
  }
  kitest::KernelUp up;
  kitest::FakeModule &faceter = kitest::make_fake(13, "kifacet");
  KtSurfaceClass *c = nullptr;
  std::vector<KtPrim *> surfaces;
};

TEST_F(Processes, GeneratorsStopOnceAPrimitiveReportsAnInterrupt) {
  make_list();
  g_interrupting = surfaces[1];
  EXPECT_EQ(KiExecute(KI_PROCESS_SURF_CREATE_GENERATORS) & KI_STATUS_INTERRUPTED, KI_STATUS_INTERRUPTED);
  // The second surface interrupts, so the third is never reached.
  EXPECT_EQ(generated(), (std::vector<KtPrim *>{surfaces[0], surfaces[1]}));
  // The facets of every surface primitive go, the results ORed.
  generated().clear();
  auto execute = entry_function<KtModuleExecuteFunc>(8);
  // surfaces[1] is still the special one, so the results are 0x1, 0x10 and 0x1, which OR to 0x11.
  // The 0x10 does not end the walk, unlike an interrupt. Calling the module's function directly
  // allows an exact comparison.
  EXPECT_EQ(execute(KI_PROCESS_SURF_DESTROY_FACETS), 0x11u);
  EXPECT_EQ(generated(), surfaces);
}

TEST_F(Processes, MissingOperationsAndPartsNotBuilt) {
  auto execute = entry_function<KtModuleExecuteFunc>(8);
  // The faceter's operation is looked for before the list: an empty list is no excuse.
  EXPECT_EQ(execute(KI_PROCESS_SURF_FACET), 0x40000012u);
  EXPECT_EQ(execute(KI_PROCESS_SURF_DESTROY_GENERATORS), 0x40000012u);
  // The fake provides this operation, so an empty list is simply no work; the two refusals above
  // come from the missing operations.
  EXPECT_EQ(execute(KI_PROCESS_SURF_CREATE_GENERATORS), 0u) << "empty list";
  for (KtNat32 id : {KI_PROCESS_SURF_CONNECT, KI_PROCESS_SURF_CONSISTENT, KI_PROCESS_SURF_DISCONNECT})
    EXPECT_EQ(execute(id), 0u) << std::hex << id;
  make_list();
  // Stitching runs: primitives without face loops have nothing to stitch, unstitch or turn.
  for (KtNat32 id : {KI_PROCESS_SURF_CONNECT, KI_PROCESS_SURF_CONSISTENT, KI_PROCESS_SURF_DISCONNECT})
    EXPECT_EQ(execute(id), 0u) << std::hex << id;
  // An unknown process is refused, whereas the same number used as a control key is quietly
  // accepted with 0.
  EXPECT_EQ(execute(0xE0008), 0x40000012u);
  // The one operation the fake could have answered ran while the list was empty, so nothing may
  // have been logged.
  EXPECT_TRUE(generated().empty());
}

}  // namespace
