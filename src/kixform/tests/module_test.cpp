// Module 15: the entry's answers, the two controls, the call-back table, the
// bytecode names, purge, and terminating and initialising again.

#include <algorithm>
#include <string>
#include <vector>

#include "ki_stub.hpp"
#include "ki_fake_vm.h"
#include "kiksaio.h"
#include "xf_test.h"

struct KtObjectStream;

namespace {

using namespace xftest;

// The value starts empty, so nothing left from an earlier query can pass for an answer. The status
// of the entry is dropped, which leaves the type of the value as the only sign that a query was
// answered.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryTransforms(query, &a);
  return a;
}

// Gives null when the answer is not a function, so callers must test the result before calling it.
// The cast is unchecked: F has to match the real signature behind the query.
template <class F> F entry_function(KtNat32 query) {
  _data a = ask(query);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

// No Kernel is built here, so the entry is expected to answer before any module has been
// initialised.
TEST(XformEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(4).value.nat32, 15u);
  EXPECT_EQ(ask(6).type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(ask(6).value.string, "kixform");
  EXPECT_EQ(ask(16).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  for (KtNat32 q : {1u, 2u, 5u, 7u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  EXPECT_EQ(ask(11).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(13).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).type, KtType{KI_TYPE_NAT32});
  // 8 is a gap inside the answered range 1 to 16; the others lie outside it.
  for (KtNat32 q : {0u, 8u, 17u, 18u, 19u, 20u, 21u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(XformControls, DefaultsAndChanges) {
  Kernel k;
  // Only bit 2 is tested, so a start status with other bits set still passes.
  ASSERT_EQ(k.start_status & 2u, 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_XFORM_TOLERANCE, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_DOUBLE});
  EXPECT_EQ(v.value.dbl, 1e-10);
  ASSERT_EQ(KiControlGet(KI_CTL_XFORM_GROUP_MEMBERS, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(v.value.boolean, 0u);

  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_XFORM_GROUP_MEMBERS, &on), 0u);
  KiControlGet(KI_CTL_XFORM_GROUP_MEMBERS, &v);
  EXPECT_EQ(v.value.boolean, 1u);

  // The tolerance decides when a homogeneous w counts as zero.
  KtTransform t = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});  // w = z
  // With this matrix w equals z, here 0.01. That is above the default tolerance of 1e-10, so the
  // point transforms; once the tolerance is 0.1, the same w counts as zero and the call must give
  // kBad.
  KtPoint p{1, 1, 0.01f}, out;
  EXPECT_EQ(KiTransformPoint(&out, &p, t), 0u);
  _data tol = ki::data_double(0.1);
  ASSERT_EQ(KiControlSet(KI_CTL_XFORM_TOLERANCE, &tol), 0u);
  EXPECT_EQ(KiTransformPoint(&out, &p, t), kBad);
  // A value of the wrong type has to be refused without touching the control, which is why 0.1 is
  // read back afterwards.
  _data word = ki::data_nat32(3);
  EXPECT_TRUE(KiControlSet(KI_CTL_XFORM_TOLERANCE, &word) & 2u) << "no double in the value";
  KiControlGet(KI_CTL_XFORM_TOLERANCE, &v);
  EXPECT_EQ(v.value.dbl, 0.1);

  EXPECT_TRUE(KiControlGet(0xF0003u, &v) & 2u);
  EXPECT_TRUE(KiControlSet(0xF0003u, &tol) & 2u);
  KiTransformDestroy(t);
}

TEST(XformCallBacks, AnswerTheirFunctionsAndNothingElse) {
  Kernel k;
  EXPECT_EQ(KiCallBackGet(0xF0421u), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_DEFINE), ki::as_func(KiTransformDefine));
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_POINT), ki::as_func(KiTransformPoint));
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_BOUNDS), ki::as_func(KiTransformBounds));
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_PRIMITIVE_SET), ki::as_func(KiPrimitiveSetTransform));
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_PRIMITIVE_GET), ki::as_func(KiPrimitiveGetTransform));
  EXPECT_EQ(KiCallBackGet(0xF0402u), ki::as_func(KiTransformDebug));
  EXPECT_EQ(KiCallBackGet(0xF0427u), ki::as_func(KiTransformClassCreate));
  int answered = 0;
  std::vector<KtFunc> seen;
  // Walks 0x500 ids, the unused ones included, so a call-back answered under an unexpected id
  // shows up in the count. Adding a call-back to the table means changing the 45 below.
  for (KtNat32 id = 0xF0000u; id < 0xF0500u; ++id)
    if (KtFunc f = KiCallBackGet(id)) {
      ++answered;
      seen.push_back(f);
    }
  EXPECT_EQ(answered, 45);
  // std::unique only finds equal neighbours, so the functions are sorted first. Getting end() back
  // means that no two ids share a function.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "each id gives a function of its own";
  EXPECT_TRUE(KiCallBackSet(KI_CB_XFORM_POINT, ki::as_func(KiTransformVector)) & 2u) << "nothing is replaceable";
  EXPECT_EQ(KiCallBackGet(KI_CB_XFORM_POINT), ki::as_func(KiTransformPoint));
}

TEST(XformBytecode, RegistersEveryNameOnceThroughTheMachine) {
  Kernel k;
  kitest::FakeVirtualMachine vm;
  // Armed before the start, so that the refusal falls into the first registration.
  vm.fail_once("KiTransformPoint");
  KiInstallModule(vm.entry());
  KiSystemStart();  // one registration fails: the table is tried again at the next update
  // The lambda holds the machine by reference and reads its log anew at each call, so its result
  // depends on the last clear().
  auto ours = [&] { return vm.run_from("KiPrimitiveGetTransform", 46); };
  // One refusal must not cut the table short: a full run of 46 is expected even from the failed
  // attempt.
  ASSERT_EQ(ours().size(), 46u);
  // Emptying the log here makes the names checked next come from the retry alone.
  vm.clear();
  KiSystemUpdate();
  const std::vector<std::string> names = ours();
  ASSERT_EQ(names.size(), 46u);
  EXPECT_EQ(names[27], "KiTransformPoint");
  EXPECT_EQ(names[45], "KiEntryTransforms");
  std::vector<std::string> all = vm.names();
  EXPECT_EQ(std::count(all.begin(), all.end(), "KiTransformCreate"), 1);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(ours().empty()) << "registered once";
  EXPECT_TRUE(vm.all().empty());
}

TEST(XformBytecode, StubsUnpackTheirArguments) {
  Kernel k;
  KtTransform t = translation(1, 2, 3);
  _data args[1] = {ki::data_ptr(t)}, result = ki::data_none();
  // The stub's own status is its return value, while the function's answer arrives in result. The
  // type word 0x21 is the linear kind, 1, with the orthogonal flag, 0x20.
  ASSERT_EQ(ki::native_stub<KiTransformGetType>(args, 1, &result), 0u);
  EXPECT_EQ(result.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(result.value.nat32, 0x21u);
  KtDoubleVector v{0, 0, 1};
  _data scale[4] = {ki::data_ptr(t), ki::data_double(2), ki::data_double(2), ki::data_double(2)};
  // Two statuses are in play: the returned one says whether the stub could make the call, and
  // result.value.status carries what KiTransformScale answered.
  ASSERT_EQ(ki::native_status_stub<KiTransformScale>(scale, 4, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
  EXPECT_EQ(scale_of(t), 2);
  _data translate[2] = {ki::data_ptr(t), ki::data_ptr(&v)};
  ASSERT_EQ(ki::native_status_stub<KiTransformTranslate>(translate, 2, &result), 0u);
  KiTransformDestroy(t);
}

TEST(XformLifecycle, TerminatesAndInitialisesAgainFromAFreshState) {
  Kernel k;
  auto initialise = entry_function<KtModuleVoidFunc>(5);
  auto terminate = entry_function<KtModuleVoidFunc>(9);
  auto purge = entry_function<KtModuleVoidFunc>(7);
  auto update = entry_function<KtModuleVoidFunc>(10);
  ASSERT_TRUE(initialise && terminate && purge && update);
  // Building the Kernel has already run the initialisation, so a repeat has to be refused.
  EXPECT_EQ(initialise(), kBad) << "initialised already";
  _data tol = ki::data_double(0.5);
  // Moves the tolerance off its default; without this the later check for 1e-10 could not tell a
  // new state from one that was kept.
  KiControlSet(KI_CTL_XFORM_TOLERANCE, &tol);
  KtTransform t = translation(1, 2, 3);
  KiTransformDestroy(t);
  EXPECT_EQ(purge(), 0u);

  EXPECT_EQ(terminate(), 0u);
  // From here until the next initialise() there is no state, and each entry point tried must fail
  // with null or kBad.
  EXPECT_EQ(ks_xf_state(), nullptr);
  EXPECT_EQ(KiTransformCreate(), nullptr) << "no stores without the module";
  EXPECT_EQ(terminate(), kBad);
  EXPECT_EQ(purge(), kBad);
  EXPECT_EQ(update(), kBad);

  ASSERT_EQ(initialise(), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_XFORM_TOLERANCE, &v), 0u);
  EXPECT_EQ(v.value.dbl, 1e-10) << "a fresh state";
  EXPECT_EQ(update(), 0u);
  KtDoubleVector vel{1, 0, 0};
  KtTransform m = KiTransformCreateLinearMotion(&vel);
  ASSERT_NE(m, nullptr) << "the motion class is back";
  KtTransform l = translation(4, 5, 6);
  // A linear transform and a procedural motion do not merge into one matrix, so the result is a
  // list of two members. The list keeps what it needs of m, which may therefore be destroyed
  // first.
  KiTransformConcatenate(l, m);
  EXPECT_EQ(members(l), 2);
  KiTransformDestroy(m);
  KiTransformDestroy(l);
}

// Stand-ins for the object streams (module 112) and the archive (module 150) that
// record what the update declares, in order.
std::vector<std::string> g_declared;
// Only its address matters: it serves as the non-null element handle that archive_declare gives
// back for each declaration.
char g_element;

using Coder = KtStatus (*)(void *, KtObjectStream *);
// Records the type number alone and reports success, so that the update goes on to its next step.
KtStatus object_declare(KtNat32 type, KtNat32, Coder, Coder, void *(*)(KtNat32), KtStatus (*)(void *)) {
  g_declared.push_back("object type " + std::to_string(type));
  return 0;
}
// Succeeds without recording, which keeps the expected list down to declarations and maps.
KtStatus object_set_func(KtNat32, KtNat32, KtFunc) { return 0; }
KtStatus object_value(KtNat32, void *, KtObjectStream *) { return 0; }

// The signature must stay in step with the way the module calls it, since as_func erases the type
// and the compiler can no longer compare them.
KcTagIntBase *archive_declare(KtNat32, const char *name, KtNat32, KtKSAPreReadFunc, KtKSAReadFunc, KtKSAWriteFunc,
                              KtKSADestroyFunc, KtKSARefGeneratorFunc, KtKSAHandleUnknownFunc, KtKSAIndexChildFunc) {
  g_declared.push_back(name);
  return reinterpret_cast<KcTagIntBase *>(&g_element);
}
KtStatus archive_attribute(KcTagIntBase *, KtNat32, const char *, KtNat32) { return 0; }
KtStatus archive_map(KtNat32 element, KtNat32 type) {
  g_declared.push_back("map " + std::to_string(element) + " " + std::to_string(type));
  return 0;
}

// The update binds the object streams before the archive's elements, and declares
// "Transform", "TransformLinear" and "TransformList" in its steps in that order, each
// once.
TEST(XformUpdate, BindsTheObjectStreamsThenTheArchiveElementsInTheirSteps) {
  kitest::KernelUp kernel;
  // The list is global, so entries from an earlier run in the same process would otherwise spoil
  // the comparison.
  g_declared.clear();
  kitest::FakeModule &streams = kitest::make_fake(112, "kiobject");
  streams.callbacks = {{0x700006u, ki::as_func(object_declare)},
                       {0x700009u, ki::as_func(object_set_func)},
                       {0x700004u, ki::as_func(object_value)},
                       {0x700005u, ki::as_func(object_value)}};
  kitest::FakeModule &archive = kitest::make_fake(150, "kiksaio");
  archive.callbacks = {{0x96042Eu, ki::as_func(archive_declare)},
                       {0x960430u, ki::as_func(archive_attribute)},
                       {0x960447u, ki::as_func(archive_map)}};
  KiInstallModule(KiEntryMemory);
  KiInstallModule(streams.entry());
  KiInstallModule(archive.entry());
  KiInstallModule(KiEntryTransforms);
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  // std::to_string writes decimal, so 0xF0001 appears as 983041 and the map entry reads "map
  // 983041 983041".
  const std::string type = std::to_string(0xF0001u);
  const std::vector<std::string> expected = {"object type " + type, "Transform", "map " + type + " " + type,
                                             "TransformLinear", "TransformList"};
  EXPECT_EQ(g_declared, expected);
  // The list is deliberately not cleared: a repeated declaration would make it longer than
  // expected.
  KiSystemUpdate();
  EXPECT_EQ(g_declared, expected) << "declared once";
}

}  // namespace
