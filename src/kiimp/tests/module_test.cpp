// The module's entry: its answers, the call-back table, the archive elements
// declared once the archive module runs, the bytecode stubs registered once, the
// classes made and given back, threads' copies of the variables, and a start that
// runs out of memory.

#include <string>

#include "ki_fake_vm.h"
#include "ki_start_fault.h"
#include "im_test.h"

namespace {

using namespace imtest;

// Questions the module's entry directly, with no kernel running, then brings up kernels with
// differing sets of modules and watches the module's variables, its classes and what it registers
// elsewhere. The order of calls matters throughout: modules are installed first, KiSystemStart
// brings them up, and KiSystemUpdate gives the module another chance to declare what it could not
// before. Tests that make primitives destroy them while their kernel is still up.
_data ask(KtNat32 query) {
  // Filled beforehand with a typed value, so a query that left the answer alone would show as
  // NAT32 and not as the null type expected of unknown queries.
  _data a = ki::data_nat32(77);
  EXPECT_EQ(KiEntryImplicitGeometry(query, &a), 0u) << query;
  return a;
}

TEST(ImpEntry, AnswersItsQueriesAndNothingElse) {
  struct Word {
    KtNat32 query;
    KtType type;
    KtNat32 value;
  };
  for (const Word &w : {Word{3, KI_TYPE_INT32, 4}, Word{4, KI_TYPE_NAT32, 19}, Word{13, KI_TYPE_NAT32, 0x0707030Au},
                        Word{15, KI_TYPE_NAT32, 0x45678240u}, Word{16, KI_TYPE_BOOLEAN, 1}}) {
    const _data a = ask(w.query);
    EXPECT_EQ(a.type, w.type) << w.query;
    EXPECT_EQ(a.value.nat32, w.value) << w.query;
  }
  EXPECT_STREQ(ask(6).value.string, "kiimp");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(14).type, KI_TYPE_STRING);
  for (KtNat32 q : {1u, 2u, 5u, 7u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KI_TYPE_FUNC) << q;
  EXPECT_EQ(ask(1).value.func, ask(2).value.func) << "one control function serves both";
  // Unknown queries still return status 0, which ask checks; only the null type tells them apart.
  for (KtNat32 q : {0u, 8u, 17u, 18u, 19u, 20u, 100u}) EXPECT_EQ(ask(q).type, KI_TYPE_NULL) << q;
}

TEST(ImpEntry, TheCallBackTableHoldsTheFourteenPublicCalls) {
  auto cb = reinterpret_cast<KtModuleCallBackFunc>(ask(12).value.func);
  // The ids are written as numbers and not by their KI_CB_IMP names, so renumbering the header
  // makes this test fail.
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x130400u, ki::as_func(KiPrimitiveQueryImplicitSurface)}, {0x130401u, ki::as_func(KiFaceEdgeCreateEllipse)},
      {0x130402u, ki::as_func(KiPrimitiveSectionParaboloid)},    {0x130403u, ki::as_func(KiPrimitiveCreateParaboloid)},
      {0x130404u, ki::as_func(KiPrimitiveSectionDisk)},          {0x130405u, ki::as_func(KiPrimitiveCreateDisk)},
      {0x130406u, ki::as_func(KiPrimitiveSectionTorus)},         {0x130407u, ki::as_func(KiPrimitiveCreateTorus)},
      {0x130408u, ki::as_func(KiPrimitiveSectionCone)},          {0x130409u, ki::as_func(KiPrimitiveCreateCone)},
      {0x13040Au, ki::as_func(KiPrimitiveSectionCylinder)},      {0x13040Bu, ki::as_func(KiPrimitiveCreateCylinder)},
      {0x13040Cu, ki::as_func(KiPrimitiveSectionSphere)},        {0x13040Du, ki::as_func(KiPrimitiveCreateSphere)},
  };
  for (auto [id, f] : table) {
    KtFunc got = nullptr;
    EXPECT_EQ(cb(KI_CALLBACK_GET, id, &got), 0u) << std::hex << id;
    EXPECT_EQ(got, f) << std::hex << id;
  }
  // Starts non-null, so that the null found after the refused call must have been stored by it.
  KtFunc got = ki::as_func(KiEntryImplicitGeometry);
  EXPECT_EQ(cb(KI_CALLBACK_GET, 0x13040Eu, &got), 0x20000012u);
  EXPECT_EQ(got, nullptr) << "an unknown id stores null";
  // 0x1303FF lies just below the first id and 0x13040E just above the last, so both ends of the
  // table are tried.
  EXPECT_EQ(cb(KI_CALLBACK_GET, 0x1303FFu, &got), 0x20000012u);
  got = ki::as_func(KiEntryImplicitGeometry);
  EXPECT_EQ(cb(1, 0x130400u, &got), 0x20000012u) << "a set, or any other owner, is refused";
}

TEST(ImpModule, StartsAfterTheSurfacesAndMakesItsClasses) {
  {
    // The inner scope ends this kernel before k brings up its own.
    kitest::KernelUp up;
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryImplicitGeometry);
    KiSystemStart();
    // Nonzero means not initialised. The result of the start is not looked at, since the missing
    // module is the point here.
    EXPECT_NE(KiModuleIsInitialised(KI_MODULE_IMPLICIT, 0), 0u) << "not without the surfaces module";
  }
  Kernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  // Must stay in the order of im::Class, because the index is cast to it and also picks the entry
  // of im::kInfo.
  const char *names[] = {"ks:cylinder", "ks:sphere", "ks:cone", "ks:torus", "ks:disk", "ks:paraboloid", "ks:helix"};
  for (int c = 0; c < im::kSurfaceClasses; ++c) {
    KtSurfaceClass *h = KsEvalSurfaceLookup(names[c]);
    ASSERT_NE(h, nullptr) << names[c];
    EXPECT_EQ(h, im::class_handle(im::Class(c)));
    EXPECT_EQ(h->tag, KtInt32(im::kInfo[c].tag)) << names[c];
    // Paraboloid and helix have no bounds; the helix no normal, the paraboloid no second derivatives.
    const bool p = c == im::kParaboloid, hx = c == im::kHelix;
    EXPECT_EQ(h->call_backs[KI_SURF_CLASS_BOUNDS] != nullptr, !p && !hx) << names[c];
    EXPECT_EQ(h->call_backs[KI_SURF_CLASS_NORMAL] != nullptr, !hx) << names[c];
    EXPECT_EQ(h->call_backs[KI_SURF_CLASS_DERIVS2] != nullptr, !p) << names[c];
  }
  // A class started twice is refused and nothing changes.
  KtSurfaceClass *torus = im::class_handle(im::kTorus);
  EXPECT_EQ(im::class_initialise(im::kTorus), 0x40000012u);
  EXPECT_EQ(im::class_handle(im::kTorus), torus);
  // Purging with the classes registered but no primitive made must not fail.
  EXPECT_EQ(KiSystemPurge() & 2u, 0u);
}

TEST(ImpModule, ArchiveElementsAreDeclaredOnceTheArchiveModuleRuns) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntrySurfaces);
  KiInstallModule(KiEntryImplicitGeometry);
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
  EXPECT_FALSE(im::vars()->declared) << "no archive module, nothing declared";
  // Added to a kernel already running; the second start brings it up, and the update after that
  // declares the elements.
  KiInstallModule(KiEntryKSAIO);
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
  ASSERT_TRUE(im::vars()->declared);
  // Keeps the pointers so that the last loop can tell the same elements from ones declared anew.
  std::vector<KcTagIntBase *> elements;
  // The tags run without a gap from 0x130001 to 0x130008, so the loop meets eight elements and tag
  // minus KI_IMP_TAG_FRAME indexes them from 0 to 7.
  for (KtNat32 tag = KI_IMP_TAG_FRAME; tag <= KI_IMP_TAG_TORUS; ++tag) {
    elements.push_back(KsKSAInterpreterGet(tag));
    EXPECT_NE(elements.back(), nullptr) << std::hex << tag;
  }
  // A second declaration of a tag would be refused: later updates declare nothing.
  EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
  for (KtNat32 tag = KI_IMP_TAG_FRAME; tag <= KI_IMP_TAG_TORUS; ++tag)
    EXPECT_EQ(KsKSAInterpreterGet(tag), elements[tag - KI_IMP_TAG_FRAME]);
}

TEST(ImpModule, StubsAreRegisteredOnceAndRetriedAfterAFailure) {
  // The order matters, as whole runs are compared with this list. It has twelve section and create
  // calls and then the entry; the helix, ellipse and query calls are not in it.
  const std::vector<std::string> expected = {
      "KiPrimitiveSectionParaboloid", "KiPrimitiveCreateParaboloid", "KiPrimitiveSectionDisk",
      "KiPrimitiveCreateDisk",        "KiPrimitiveSectionTorus",     "KiPrimitiveCreateTorus",
      "KiPrimitiveSectionCone",       "KiPrimitiveCreateCone",       "KiPrimitiveSectionCylinder",
      "KiPrimitiveCreateCylinder",    "KiPrimitiveSectionSphere",    "KiPrimitiveCreateSphere",
      "KiEntryImplicitGeometry"};
  {
    // Without the registrar the update succeeds and tries again next time.
    Kernel k;
    ASSERT_EQ(k.start_status & 2u, 0u);
    EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
    EXPECT_FALSE(im::vars()->stubs_registered);
  }
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  // Armed before the start because the start itself already tries to register: the run is checked
  // below before any update.
  vm.fail_once("KiPrimitiveCreateTorus");
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntrySurfaces);
  KiInstallModule(KiEntryFaceter);
  KiInstallModule(KiEntryImplicitGeometry);
  KiSystemStart();
  // The run is complete although the torus stub was refused, so one refusal does not stop the
  // seven names after it.
  EXPECT_EQ(vm.run_from("KiPrimitiveSectionParaboloid", expected.size()), expected);
  EXPECT_FALSE(im::vars()->stubs_registered) << "one refused: not marked";
  // Forgets the first run, so that what is compared next can only come from the update.
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from("KiPrimitiveSectionParaboloid", expected.size()), expected) << "all again";
  EXPECT_TRUE(im::vars()->stubs_registered);
  const KtNativeStub make_sphere = vm.stub("KiPrimitiveCreateSphere");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from("KiPrimitiveSectionParaboloid", expected.size()).empty()) << "and never more";
  // A stub calls its function: a sphere made from the bytecode machine's arguments.
  KtDoublePoint c = pt(1, 2, 3);
  // In the order of KiPrimitiveCreateSphere's parameters: the centre by pointer, then the radius,
  // which must turn up as 2.0 in field[0].
  _data args[2] = {ki::data_ptr(&c), ki::data_double(2)};
  _data result = ki::data_none();
  ASSERT_NE(make_sphere, nullptr);
  ASSERT_EQ(make_sphere(args, 2, &result), 0u);
  auto *sphere = static_cast<KtPrim *>(result.value.ptr);
  ASSERT_NE(sphere, nullptr);
  EXPECT_EQ(record(sphere)->field[0], 2.0);
  KiPrimitiveDestroy(sphere);
}

// Filled in by the thread and read by the test only after the join, so it needs no lock. context
// is compared as an address and never followed, as the thread has destroyed its context by then.
struct OnThread {
  void *context = nullptr;
  KtSurfaceClass *sphere = nullptr;
  bool made = false;
};

void on_thread(void *out) {
  auto *seen = static_cast<OnThread *>(out);
  // Has to come first: the variables and class handle read below are then those of the thread's
  // own copy.
  KiContextCopy();
  seen->context = im::vars();
  seen->sphere = im::class_handle(im::kSphere);
  const KtDoublePoint c = pt(0, 0, 0);
  KtPrim *p = KiPrimitiveCreateSphere(&c, 1);
  seen->made = p != nullptr;
  // Given back before the context goes, so the count of free list items can return to what it was.
  KiPrimitiveDestroy(p);
  KiContextDestroy();
}

TEST(ImpModule, ThreadsHaveCopiesSharingTheClassesAndFreeLists) {
  Kernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  // The first thread leaves the kernel's own records of threads behind to reuse.
  const auto run = [](OnThread &seen) {
    KtThread t = KiThreadCreate(on_thread, &seen, nullptr);
    // A fatal assertion leaves only this lambda, not the test; made then stays false and the check
    // further down fails.
    ASSERT_NE(t, nullptr);
    KtStatus st = 0;
    KiThreadJoin(t, &st);
  };
  OnThread first;
  run(first);
  // Counted after the first thread, so that records kept for reuse are already included and only a
  // loss by the second thread changes the number.
  const std::uint64_t before = kitest::free_list_items_in_use();
  OnThread seen;
  run(seen);
  EXPECT_NE(seen.context, nullptr);
  EXPECT_NE(seen.context, im::vars()) << "a record of its own";
  EXPECT_EQ(seen.sphere, im::class_handle(im::kSphere));
  EXPECT_TRUE(seen.made);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

TEST(ImpModule, AStartFailingAtAnyAllocationStartsAfreshNextTime) {
  const auto before = [] {
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
  };
  // Zero would mean that no failure was exercised, and the leak check after it would then prove
  // little.
  EXPECT_GT(kitest::each_start_failure(KiEntryImplicitGeometry, before), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
