// The module: its entry answers, its call-backs, its context and the copies threads
// get, the registration of its bytecode stubs, and the colour saturation it offers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki_anisotropic.h"
#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kimemman.h"
#include "ki_area_gonio.h"
#include "ki_area_sky.h"
#include "ki_env_light.h"
#include "ki_final_gather.h"
#include "ki_line_gonio.h"
#include "kishpro.h"
#include "kishpro_area.h"
#include "po_internal.h"

namespace {

// Drives the module through its entry function and through a started kernel, then looks at the
// answers, the registered stubs and the module's context. ask() fetches the entry's answers; the
// update, initialise and terminate functions among them are called directly where a test needs
// their own status or another thread. Elsewhere KiSystemStart and KiSystemUpdate run them, after a
// kitest::KernelUp has been made and the modules installed. A fake bytecode machine records stub
// names for comparison with kOffered, while po::context() shows the flag that stops a second
// registration. The hooks are plain functions and report through globals, which the tests set
// before use.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Presets the type to 99, so that a query answering the null type is seen to have written it
// rather than left it alone. Each query must also return 0, whether or not it has an answer.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  a.type = KtType{99};
  EXPECT_EQ(KiEntryProShaders(query, &a), 0u) << query;
  return a;
}

TEST(ProModule, EntryAnswers) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 76u);
  EXPECT_EQ(ask(KI_QUERY_INITIALISE).type, KtType{KI_TYPE_FUNC});
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kishpro");
  EXPECT_EQ(ask(KI_QUERY_TERMINATE).type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(ask(KI_QUERY_UPDATE).type, KtType{KI_TYPE_FUNC});
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_CALLBACK).type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_MACHINE).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x47162F89u);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  // Queries without an answer still succeed; the null type in place of the preset 99 is the only
  // sign that there is nothing to give.
  for (KtNat32 q : {1u, 2u, 7u, 8u, 17u, 40u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

using CallBack = KtStatus (*)(KtNat32, KtNat32, KtFunc *);
// Gets the call-back function from the entry without a started kernel. Its arguments are a kind (0
// for offered functions, 1 for replaceable hooks), the id and the place for the function.
CallBack callback_function() { return reinterpret_cast<CallBack>(ask(KI_QUERY_CALLBACK).value.func); }

// Asks for the functions twice, first from the module itself and then, for the colour saturation,
// through a running kernel.
TEST(ProModule, CallBacksGiveTheOfferedFunctionsAndRefuseTheRest) {
  const std::pair<KtNat32, KtFunc> listed[] = {
      {0x4C0425, ki::as_func(KiSkyRadiance)},                {0x4C0426, ki::as_func(KiLightSkyEvaluatePower)},      {0x4C0427, ki::as_func(KiLightSkyRenderDataDestroy)},
      {0x4C0428, ki::as_func(KiLightSkyRenderDataCreate)},   {0x4C0429, ki::as_func(KiLightSkyRenderDataPrerender)},
      {0x4C042A, ki::as_func(KiLightSkyRenderDataSetArg)},   {0x4C0449, ki::as_func(KsColourSaturate)},
      {0x4C044B, ki::as_func(KiLightSkyAppearance)},
      {0x4C043A, ki::as_func(KiLightAreaSamplesInitialise)}, {0x4C043B, ki::as_func(KiLightAreaEvaluatePower)},
      {0x4C043C, ki::as_func(KiLightAreaRefineSolution)},    {0x4C043D, ki::as_func(KiLightAreaRenderDataGetArg)},
      {0x4C043E, ki::as_func(KiLightAreaRenderDataSetArg)},  {0x4C043F, ki::as_func(KiLightAreaRenderDataPrerender)},
      {0x4C0440, ki::as_func(KiLightAreaRenderDataDestroy)}, {0x4C0441, ki::as_func(KiLightAreaRenderDataCreate)},
      {0x4C0442, ki::as_func(KiLightAreaTypeDataDestroy)},   {0x4C0443, ki::as_func(KiLightAreaTypeDataCreate)},
      {0x4C0423, ki::as_func(KiLightSkyRefineSolution)},     {0x4C0424, ki::as_func(KiLightSkySamplesInitialise)},
      {0x4C042B, ki::as_func(KiLightAreaSkySamplesInitialise)}, {0x4C042C, ki::as_func(KiLightAreaSkyEvaluatePower)},
      {0x4C042F, ki::as_func(KiLightAreaSkyTypeDataDestroy)},   {0x4C0430, ki::as_func(KiLightAreaSkyTypeDataCreate)},
      {0x4C0431, ki::as_func(KiLightAreaSkyGetPrimitive)},
      {0x4C042D, ki::as_func(KiLightAreaSkyDestroyShadow)},    {0x4C042E, ki::as_func(KiLightAreaSkyCreateShadow)},
      {0x4C0438, ki::as_func(KiLightAreaGonioBindParameters)},
      {0x4C044A, ki::as_func(KiLightBaseEnvironmentAppearance)},
      {0x4C0432, ki::as_func(KiLightAreaGonioSamplesInitialise)}, {0x4C0433, ki::as_func(KiLightAreaGonioDestroyShadow)},
      {0x4C0434, ki::as_func(KiLightAreaGonioCreateShadow)},      {0x4C0435, ki::as_func(KiLightAreaGonioTypeDataDestroy)},
      {0x4C0436, ki::as_func(KiLightAreaGonioTypeDataCreate)},    {0x4C0437, ki::as_func(KiLightAreaGonioGetPrimitive)},
      {0x4C0439, ki::as_func(KiLightAreaGonioRenderDataPrerender)},
      {0x4C041B, ki::as_func(KiLightLineGonioRefineSolution)},
      {0x4C041C, ki::as_func(KiLightLineGonioSamplesInitialise)},
      {0x4C041D, ki::as_func(KiLightLineGonioRenderDataPrerender)}, {0x4C041F, ki::as_func(KiLightLineGonioRenderDataDestroy)},
      {0x4C041E, ki::as_func(KiLightLineGonioShadowMapCreate)},
      {0x4C0420, ki::as_func(KiLineGonioValidatePrimitive)},       {0x4C0421, ki::as_func(KiLightLineGonioRenderDataSetArg)},
      {0x4C0422, ki::as_func(KiLightLineGonioRenderDataCreate)},
      {0x4C0444, ki::as_func(KiAnisotropicTermUniforms)}, {0x4C0445, ki::as_func(KiAnisotropicSpecularTerm)},
      {0x4C0446, ki::as_func(KiAnisotropicDiffuseTerm)},
      {0x4C0001, ki::as_func(KiFinalGatherBegin)},           {0x4C0002, ki::as_func(KiFinalGatherEnd)},
      {0x4C0003, ki::as_func(KiFinalGatherIrradiance)},      {0x4C0004, ki::as_func(KiFinalGatherSamples)},
      {0x4C0005, ki::as_func(KiFinalGatherDataSetArg)},      {0x4C0006, ki::as_func(KiFinalGatherDataGetArg)},
      {0x4C0007, ki::as_func(KiFinalGatherClassCreate)},     {0x4C0008, ki::as_func(KiFinalGatherClassDestroy)},
      {0x4C0009, ki::as_func(KiFinalGatherClassSetCallBack)}, {0x4C000A, ki::as_func(KiFinalGatherClassGetCallBack)},
  };
  CallBack cb = callback_function();
  for (auto [id, f] : listed) {
    KtFunc got = nullptr;
    EXPECT_EQ(cb(0, id, &got), 0u) << std::hex << id;
    EXPECT_EQ(got, f) << std::hex << id;
    // Cleared after the successful call; otherwise the function from kind 0 would still be there
    // and hide whether kind 1 wrote anything.
    got = nullptr;
    EXPECT_EQ(cb(1, id, &got), kBad) << "no replaceable hooks";
    EXPECT_EQ(got, nullptr);
  }
  // Outside the table, in its gaps, and functions not offered yet: the out argument
  // is left as it was.
  for (KtNat32 id : {0x4C0000u, 0x4C0015u, 0x4C0409u, 0x4C044Cu, 0x4B0000u}) {
    KtFunc got = ki::as_func(KsColourSaturate);
    EXPECT_EQ(cb(0, id, &got), kBad) << std::hex << id;
    EXPECT_EQ(got, ki::as_func(KsColourSaturate)) << std::hex << id;
  }

  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryProShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_COLOUR_SATURATE), ki::as_func(KsColourSaturate));
  // Any other function serves as the replacement here. Reading the call-back again afterwards
  // shows that the refused set did not replace it.
  EXPECT_NE(KiCallBackSet(KI_CB_COLOUR_SATURATE, ki::as_func(KiLightSkyAppearance)) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_COLOUR_SATURATE), ki::as_func(KsColourSaturate));
}

// The stub names in the order of their registration. The tests compare the whole list, so a stub
// added to the module needs its name here at the same place. It is no mirror of the call-back
// table above: KiGonioLightLoad, for one, appears only here.
const std::vector<std::string> kOffered = {
    "KiLightPortalDestroyShadowMap", "KiLightPortalCreateShadowMap", "KiLightPortalCreateContext",
    "KiLightPortalPopulate", "KiLightPortalSetArg", "KiLightPortalDestroy", "KiLightPortalCopy", "KiLightPortalCreate",
    "KiLightEnvironmentSetup", "KiLightEnvironmentSetArg", "KiLightSimpleEnvironmentSetup",
    "KiLightSimpleEnvironmentSetArg", "KiLightSimpleSkySetup", "KiLightSimpleSkySetArg",
    "KiLightSkyAppearance", "KiLightBaseEnvironmentAppearance", "KiLightBaseEnvironmentDetachShadowData",
    "KiLightBaseEnvironmentEvaluatePower", "KiLightBaseEnvironmentDestroyShadowMap",
    "KiLightBaseEnvironmentCreateShadowMap", "KiLightBaseEnvironmentCreateExtension",
    "KiLightBaseEnvironmentCreateContext", "KiLightBaseEnvironmentPopulate", "KiLightBaseEnvironmentSetArg",
    "KiLightBaseEnvironmentDestroy", "KiLightBaseEnvironmentCopy", "KiLightBaseEnvironmentCreate",
    "KiFinalGatherClassGetCallBack", "KiFinalGatherClassSetCallBack",
    "KiFinalGatherClassDestroy", "KiFinalGatherClassCreate", "KiFinalGatherDataGetArg", "KiFinalGatherDataSetArg",
    "KiFinalGatherIrradiance", "KiFinalGatherSamples", "KiFinalGatherEnd", "KiFinalGatherBegin",
    "KiDefaultGonioFreeFunc", "KiDefaultGonioEmissionFunc", "KiDefaultGonioNormaliseFunc",
    "KiEmissionSetFromImage", "KiEmissionSetToImage", "KiEmissionSetWrite",
    "KiEmissionSetRead", "KiEmissionSetDebug", "KiEmissionSetCopy", "KiEmissionSetEnquire", "KiEmissionSetDestroy",
    "KiEmissionSetPreProcess", "KiEmissionSetCreate", "KiGonioLightFree", "KiGonioLightPower", "KiGonioLightCreate",
    "KiGonioLightGetData", "KiGonioRadiantIntensity", "KiGonioLightOrient", "KiGonioLightLoadFromImage",
    "KiGonioLightLoad", "KiLightLineGonioRefineSolution", "KiLightLineGonioSamplesInitialise",
    "KiLightLineGonioRenderDataPrerender", "KiLightLineGonioShadowMapCreate",
    "KiLightLineGonioRenderDataDestroy",
    "KiLineGonioValidatePrimitive", "KiLightLineGonioRenderDataSetArg", "KiLightLineGonioRenderDataCreate",
    "KiLightSkyRefineSolution", "KiLightSkySamplesInitialise",
    "KiSkyRadiance",                 "KiLightSkyEvaluatePower",       "KiLightSkyRenderDataDestroy",
    "KiLightSkyRenderDataCreate", "KiLightSkyRenderDataPrerender", "KiLightSkyRenderDataSetArg",
    "KiLightAreaSkySamplesInitialise", "KiLightAreaSkyEvaluatePower", "KiLightAreaSkyDestroyShadow",
    "KiLightAreaSkyCreateShadow", "KiLightAreaSkyTypeDataDestroy",
    "KiLightAreaSkyTypeDataCreate", "KiLightAreaSkyGetPrimitive", "KiLightAreaGonioSamplesInitialise",
    "KiLightAreaGonioDestroyShadow", "KiLightAreaGonioCreateShadow", "KiLightAreaGonioTypeDataDestroy",
    "KiLightAreaGonioTypeDataCreate", "KiLightAreaGonioGetPrimitive", "KiLightAreaGonioBindParameters",
    "KiLightAreaGonioRenderDataPrerender", "KiLightAreaSamplesInitialise", "KiLightAreaEvaluatePower", "KiLightAreaRefineSolution",
    "KiLightAreaRenderDataGetArg", "KiLightAreaRenderDataSetArg", "KiLightAreaRenderDataPrerender",
    "KiLightAreaRenderDataDestroy", "KiLightAreaRenderDataCreate", "KiLightAreaTypeDataDestroy",
    "KiLightAreaTypeDataCreate",
    "KiAnisotropicTermUniforms", "KiAnisotropicSpecularTerm", "KiAnisotropicDiffuseTerm",
    "KiInitialiseProShaders",     "KiEntryProShaders"};

// The memory module, the bytecode machine and this module, in that order.
void install_with_machine(kitest::FakeVirtualMachine &vm) {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryProShaders);
}

TEST(ProModule, UpdateRegistersTheStubsOnceAndRetriesAllAfterARefusal) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  // Armed before the start, because the start already runs a registration pass.
  vm.fail_once("KiLightSkyRenderDataCreate");
  KiSystemStart();
  // Looks at the run of names that begins with the first offered one, as long as the list. The
  // later checks compare the complete record, which is cleared before each update.
  EXPECT_EQ(vm.run_from(kOffered[0], kOffered.size()), kOffered) << "all are tried although one is refused";
  ASSERT_NE(po::context(), nullptr);
  // A single refusal keeps the flag at 0, so the next update repeats the complete list and not
  // just the name that failed.
  EXPECT_EQ(po::context()->stubs_registered, 0u);
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.names(), kOffered) << "all again, in order";
  EXPECT_EQ(po::context()->stubs_registered, 1u);
  // Fetched while the machine's record of the successful pass is still there, before the next
  // clear.
  KtNativeStub create = vm.stub("KiLightSkyRenderDataCreate");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.names().empty()) << "registered once";

  ASSERT_NE(create, nullptr);
  _data result = ki::data_none();
  // Calls the registered stub as the machine would, with no arguments. This shows that the name
  // leads to a working native function, whose new record comes back through the result.
  ASSERT_EQ(create(nullptr, 0, &result), 0u);
  ASSERT_NE(result.value.ptr, nullptr);
  // The caller owns the record that the stub made, so the test has to destroy it.
  EXPECT_EQ(KiLightSkyRenderDataDestroy(static_cast<KtSkyRenderData *>(result.value.ptr)), 0u);
}

// The bytecode machine without its stub table refuses every registration with
// 0x40000022: the update answers that and registers everything again next time.
std::vector<std::string> g_refused;
// Switches the function below from refusing to accepting between two updates; a plain function
// pointer can carry no state of its own.
bool g_has_table = false;
KtStatus register_without_table(const char *name, KtNativeStub) {
  // Noted before the answer is chosen, so the list holds the accepted names too, despite its own
  // name.
  g_refused.push_back(name);
  return g_has_table ? 0 : 0x40000022u;
}

TEST(ProModule, WithoutAStubTableTheUpdateAnswersTheRefusalAndTriesAgain) {
  kitest::KernelUp up;
  kitest::FakeModule &vm = kitest::make_fake(154, "kivm");
  // The fake offers just the registration call-back, which is how the module's update reaches the
  // function above.
  vm.callbacks[KI_CB_VM_REGISTER_STUB] = ki::as_func(register_without_table);
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryProShaders);
  g_refused.clear();
  g_has_table = false;
  KiSystemStart();
  // Called directly, since the test needs the status of this module's update and not that of the
  // whole system's.
  auto update = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_UPDATE).value.func);
  // The start has already tried the names once, so its attempts are dropped before the counted
  // update.
  g_refused.clear();
  EXPECT_EQ(update(), 0x40000022u);
  // Each name is refused, yet the pass runs to the end of the list.
  EXPECT_EQ(g_refused, kOffered);
  EXPECT_EQ(po::context()->stubs_registered, 0u);
  g_refused.clear();
  g_has_table = true;
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(g_refused, kOffered);
  EXPECT_EQ(po::context()->stubs_registered, 1u);
  g_refused.clear();
  // With the flag now set, a further update succeeds without a single registration.
  EXPECT_EQ(update(), 0u);
  EXPECT_TRUE(g_refused.empty());
}

// Carries the update function into the thread and its results back. The defaults 1 and 9 differ
// from the expected 0 and 1, so a thread that finds no context fails both checks.
struct UpdateOnThread {
  KtModuleVoidFunc update = nullptr;
  KtStatus status = 1;
  KtBoolean flag_after = 9;
};

// A thread whose copy of the context has the flag clear registers every name itself,
// whatever another context did before.
void update_with_the_flag_clear(void *out) {
  auto *u = static_cast<UpdateOnThread *>(out);
  // Gives this thread a context of its own; the flag cleared below is then the copy's, and the
  // main thread's stays at 1.
  KiContextCopy();
  if (po::Context *c = po::context()) {
    c->stubs_registered = 0;
    u->status = u->update();
    u->flag_after = c->stubs_registered;
  }
  // Outside the condition, so that the thread ends its contexts even when this module's was not
  // found.
  KiContextDestroy();
}

TEST(ProModule, TheFlagThatStopsARegistrationIsTheCallingThreadsOwn) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(po::context()->stubs_registered, 1u);
  vm.clear();
  UpdateOnThread u;
  u.update = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_UPDATE).value.func);
  KtThread t = KiThreadCreate(update_with_the_flag_clear, &u, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  // The record lies on this function's stack and is filled by the thread, so it may be read only
  // after the join.
  KiThreadJoin(t, &st);
  EXPECT_EQ(u.status, 0u);
  EXPECT_EQ(vm.names(), kOffered);
  EXPECT_EQ(u.flag_after, 1u);
  // Drops the names registered by the thread, so that whatever follows comes from the main
  // thread's update.
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.names().empty()) << "the main thread's context keeps its flag";
}

TEST(ProModule, WithoutTheMachineTheUpdateSucceedsAndLeavesTheFlagClear) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryProShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  ASSERT_NE(po::context(), nullptr);
  // A missing machine is no failure, but the flag must not claim a registration: at 0, a later
  // update goes through the list again.
  EXPECT_EQ(po::context()->stubs_registered, 0u);
}

// Checks the context that a normal start leaves, then calls the sky lists' set-up and end directly
// on blocks in other states.
TEST(ProModule, InitialiseMakesTheLocksTheGeneratorAndTheSkyLists) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryProShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  po::Context *c = po::context();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->area_lock, nullptr);
  EXPECT_NE(c->line_gonio_lock, nullptr);
  EXPECT_NE(c->sky_lock, nullptr);
  EXPECT_NE(c->portal_lock, nullptr);
  EXPECT_NE(c->generator, nullptr);
  // 0 marks the record made by the start; a thread's copy has 1 here.
  EXPECT_EQ(c->copy, 0u);
  EXPECT_EQ(c->sky.ready, 1u);
  EXPECT_NE(c->sky.lists[0], nullptr);
  EXPECT_NE(c->sky.lists[1], nullptr);
  EXPECT_EQ(c->agarwal.controls.strata_count, 5u);
  EXPECT_EQ(c->agarwal.controls.sample_count, 0u) << "no centre until a caller asks for some";
  EXPECT_EQ(*po::ks_po_vars_get_lg_data(), nullptr);

  // The sky lists' set-up refuses a ready block and leaves it as it was.
  const po::SkyUtilities before = c->sky;
  EXPECT_EQ(po::ks_po_skyut_init(&c->sky), 0x40000012u);
  EXPECT_EQ(c->sky.lists[0], before.lists[0]);
  EXPECT_EQ(po::ks_po_skyut_init(nullptr), 0x40000012u);
  // A zeroed block is not ready, so ending it is refused; after a set-up the end succeeds and
  // clears both the flag and the pointers.
  po::SkyUtilities fresh{};
  EXPECT_EQ(po::ks_po_skyut_term(&fresh), 0x40000012u) << "not ready";
  ASSERT_EQ(po::ks_po_skyut_init(&fresh), 0u);
  EXPECT_EQ(po::ks_po_skyut_term(&fresh), 0u);
  EXPECT_EQ(fresh.ready, 0u);
  EXPECT_EQ(fresh.lists[0], nullptr);
  EXPECT_EQ(fresh.lists[1], nullptr);
  // Not ready, but with one list pointer already filled. The set-up refuses this with a status
  // different from that for a ready block. The list is only borrowed from the context, so it is
  // not ended here.
  po::SkyUtilities stale{};
  stale.lists[0] = before.lists[0];
  EXPECT_EQ(po::ks_po_skyut_init(&stale), 0x40000002u) << "a list that already exists";
}

// What the thread saw. The context is copied by value because the thread destroys its own before
// the join; the bare pointer is kept for comparison and must not be followed afterwards.
struct SeenOnThread {
  po::Context copy{};
  void *context = nullptr;
  KtFloat draw = 0;
  int hook_calls = 0;
};
// Where copy_hook counts its calls, as its signature has no room for a pointer to the record. It
// must be set before a context is copied with the hook in place.
SeenOnThread *g_seen = nullptr;

// Stores the source plus one, a value that is neither null nor the source, so a field copied
// plainly would be noticed.
KtStatus copy_hook(void *source, void **field) {
  ++g_seen->hook_calls;
  *field = static_cast<char *>(source) + 1;
  return 0;
}
int g_deleted = 0;
KtStatus delete_hook(void *) {
  ++g_deleted;
  return 0;
}

void thread_context(void *out) {
  auto *seen = static_cast<SeenOnThread *>(out);
  KiContextCopy();
  seen->context = KiContext(KI_MODULE_PRO_SHADERS);
  if (seen->context) {
    seen->copy = *static_cast<po::Context *>(seen->context);
    // The number must be drawn before the context is destroyed, because the generator belongs to
    // the copy.
    seen->draw = KiRandomGeneratorFloat(seen->copy.generator);
  }
  KiContextDestroy();
}

TEST(ProModule, AThreadCopyOwnsAGeneratorInItsSourcesStateAndSharesTheLocks) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  po::Context *c = po::context();
  ASSERT_NE(c, nullptr);
  // A generator still in its first state could not show whether the thread's was copied or newly
  // made.
  KiRandomGeneratorFloat(c->generator);  // move the source's generator on
  // The probe foretells the next number without advancing the source, so the thread's copy starts
  // from the same state and must draw exactly this value.
  KtRandomGenerator probe = KiRandomGeneratorCopy(c->generator);
  const KtFloat expected = KiRandomGeneratorFloat(probe);
  KiRandomGeneratorDestroy(probe);
  // Only the address matters; two elements keep the hook's plus one inside the array.
  static char scattering[2];
  c->lg_data = scattering;
  ASSERT_EQ(po::ks_po_vars_set_mt_callback(copy_hook, delete_hook), 0u);
  SeenOnThread seen;
  g_seen = &seen;
  g_deleted = 0;
  KtThread t = KiThreadCreate(thread_context, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  KiThreadJoin(t, &st);
  ASSERT_NE(seen.context, nullptr);
  EXPECT_NE(seen.context, c) << "a record of its own";
  EXPECT_EQ(seen.copy.copy, 1u);
  EXPECT_EQ(c->copy, 0u);
  EXPECT_NE(seen.copy.generator, c->generator);
  EXPECT_EQ(seen.draw, expected) << "the copy's generator continues where its source stands";
  // Equal pointers show that the locks and the sky lists are shared, while the generator above
  // differs.
  EXPECT_EQ(seen.copy.sky_lock, c->sky_lock);
  EXPECT_EQ(seen.copy.area_lock, c->area_lock);
  EXPECT_EQ(seen.copy.portal_lock, c->portal_lock);
  EXPECT_EQ(seen.copy.sky.lists[1], c->sky.lists[1]);
  EXPECT_EQ(seen.copy.stubs_registered, 1u);
  EXPECT_EQ(seen.hook_calls, 1);
  EXPECT_EQ(seen.copy.lg_data, scattering + 1) << "the copy hook fills the copy's field";
  EXPECT_EQ(g_deleted, 1) << "the delete hook sees the copy go";
  // The hooks and the field are cleared before the kernel goes down at the end of the scope;
  // copy_hook writes through g_seen, which is null from here on.
  po::ks_po_vars_set_mt_callback(nullptr, nullptr);
  c->lg_data = nullptr;
  g_seen = nullptr;
}

// Only the memory module is installed, so initialise and terminate of this module run when the
// test calls them and each pass begins without its context.
TEST(ProModule, AFailedStartLeavesNothingAndTheEndAnswersWhatItCouldNotEnd) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_INITIALISE).value.func);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_TERMINATE).value.func);
  // Without a start the module variables have nothing to end; only the emission sets'
  // list, never made, is refused.
  EXPECT_EQ(terminate(), 0x40000012u) << "no context yet";
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    const KtStatus s = initialise();
    // The lookup tells the two outcomes apart: the start either gave up and removed its context,
    // or kept it with some part missing.
    if (KiContextDebug(KI_MODULE_PRO_SHADERS) == nullptr) {
      // The full bit pattern of the no-memory status must be present; other bits may be set beside
      // it.
      EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << "nothing left registered";
    } else {
      // The module still stands; a block its start could not make answers its
      // refusal at the end, and the end leaves nothing behind either way.
      const KtStatus t = terminate();
      // Only the failure bits are compared: a start that failed must have an end that fails, and a
      // start that succeeded an end that succeeds.
      EXPECT_EQ(t & KI_STATUS_FAIL, s & KI_STATUS_FAIL) << "allocation " << n;
      EXPECT_EQ(KiContextDebug(KI_MODULE_PRO_SHADERS), nullptr);
    }
  });
}

// The HLS form is held in a KtColour with hue in r, lightness in g and saturation in b.
TEST(ProModule, SaturationMovesTowardsOneOrZeroAndKeepsBrightColours) {
  const KtColour base{0.8f, 0.4f, 0.2f};
  KtColour hls{};
  ASSERT_EQ(KiColourRGBFloatToHLS(&base, &hls), 0u);
  struct Case {
    KtFloat amount;
    KtFloat saturation;
  } cases[] = {{0.5f, hls.b + 0.5f * (1 - hls.b)}, {-0.5f, hls.b * 0.5f}, {0.0f, hls.b}, {1.0f, 1.0f}, {-1.0f, 0.0f}};
  for (const Case &k : cases) {
    KtColour out{};
    ASSERT_EQ(KsColourSaturate(&base, k.amount, &out), 0u);
    KtColour got{};
    KiColourRGBFloatToHLS(&out, &got);
    EXPECT_NEAR(got.b, k.saturation, 1e-5) << k.amount;
    // At saturation 0 the colour is grey and its hue has no meaning, so the case of amount -1
    // skips this check.
    if (k.saturation > 0) {
      EXPECT_NEAR(got.r, hls.r, 1e-4) << "hue kept";
    }
    EXPECT_NEAR(got.g, hls.g, 1e-5) << "lightness kept";
  }
  // A colour brighter than 1 is changed at its scaled-down brightness.
  const KtColour bright{2, 1, 0};
  KtColour out{};
  // Amount 0 must return the colour itself, which shows that scaling down and back loses nothing
  // and clips nothing to 1.
  ASSERT_EQ(KsColourSaturate(&bright, 0, &out), 0u);
  EXPECT_NEAR(out.r, 2, 1e-5);
  EXPECT_NEAR(out.g, 1, 1e-5);
  EXPECT_NEAR(out.b, 0, 1e-5);
  // {2, 1, 0} is scaled to {1, 0.5, 0}, whose lightness is 0.5; fully desaturated that is grey
  // 0.5, and scaled back by 2 it is 1.
  ASSERT_EQ(KsColourSaturate(&bright, -1, &out), 0u);
  EXPECT_NEAR(out.r, out.g, 1e-5) << "grey";
  EXPECT_NEAR(out.r, 2 * 0.5f, 1e-5) << "at the lightness of the scaled colour, scaled back";
  // Nothing positive: copied unchanged; in place works.
  KtColour dark{-1, 0, -0.5f};
  // Input and output are the same object here. The largest component is 0, which gives no
  // brightness to scale by.
  ASSERT_EQ(KsColourSaturate(&dark, 0.7f, &dark), 0u);
  EXPECT_EQ(dark.r, -1.0f);
  EXPECT_EQ(dark.b, -0.5f);
  // A null input and a null output are each refused with the same status.
  EXPECT_EQ(KsColourSaturate(nullptr, 0, &out), 0x40000012u);
  EXPECT_EQ(KsColourSaturate(&base, 0, nullptr), 0x40000012u);
}

}  // namespace
