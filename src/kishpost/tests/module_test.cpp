// The module: entry, controls, processes, call-backs and the post-process list.

#include "ki_fake_vm.h"
#include "ki_new_fault.h"
#include "ki_start_fault.h"
#include "ki_progress.h"
#include "kimemman.h"
#include "kishslte.h"
#include "pp_test.h"
#include "ki_shpost.hpp"
#include "kicolour.h"
#include "kiitface.h"
#include "sp_internal.h"
#include "sp_lights.h"

namespace pptest {
namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

TEST_F(PostTest, StartsWithTheBuiltInPostProcessesRegistered) {
  ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
  for (const char *name : {"tone", "tone contrast scale", "tone diagnostic", "none"})
    EXPECT_TRUE(KsShaderExists(KI_SHADER_CLASS_POSTPROCESS, name)) << name;
}

TEST_F(PostTest, EntryAnswers) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_MODULE_NUMBER, &a), 0u);
  EXPECT_EQ(a.value.nat32, 68u);
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.string, "kishpost");
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_VERSION, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x47162F74u);
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_BANNER, &a), 0u);
  EXPECT_STREQ(a.value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  ASSERT_EQ(KiEntryPostprocess(KI_QUERY_MULTITHREADED, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(a.value.boolean, 1u);
  ASSERT_EQ(KiEntryPostprocess(99, &a), 0u);
  // A query the module does not know is no error: the status is 0, and the type is set to null
  // even though the value still held the answer before it.
  EXPECT_EQ(a.type, KI_TYPE_NULL);
}

// The defaults are read before anything is set, because the second half of the test changes some
// of the same controls.
TEST_F(PostTest, ControlsStartAtTheirDefaultsAndKeepWhatIsSet) {
  struct Case {
    KtNat32 id;
    KtType type;
    KtNat32 word;
  };
  const Case cases[] = {
      {KI_CONTROL_POSTPROCESS_RENDER_PROCESS, KI_TYPE_ENUM, 0x440000},
      {KI_CONTROL_POSTPROCESS_PROCESS, KI_TYPE_ENUM, 0x440000},
      {KI_CONTROL_POSTPROCESS_FIELD_ORDER, KI_TYPE_ENUM, 0x440002},
      {KI_CONTROL_POSTPROCESS_BATCH_MODE, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_POSTPROCESS_LIGHT_MASK, KI_TYPE_BITFIELD, 1},
      {KI_CONTROL_POSTPROCESS_FIELD_MODE, KI_TYPE_ENUM, 0x440003},
  };
  for (const Case &c : cases) {
    const _data v = get_control(c.id);
    EXPECT_EQ(v.type, c.type) << std::hex << c.id;
    // Enumerations, booleans and bit fields are all compared through the same 32-bit member of the
    // value. The float and the pointers have members of their own and are checked apart from the
    // table.
    EXPECT_EQ(v.value.nat32, c.word) << std::hex << c.id;
  }
  const _data flare = get_control(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT);
  EXPECT_EQ(flare.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(flare.value.flt, 1000.0f);
  for (KtNat32 id : {KI_CONTROL_POSTPROCESS_FIELD_VIEW_1, KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2,
                     KI_CONTROL_POSTPROCESS_FIELD_FILTER}) {
    EXPECT_EQ(get_control(id).type, KI_TYPE_POINTER);
    EXPECT_EQ(get_control(id).value.ptr, nullptr);
  }

  _data e = ki::data_nat32(KI_PROCESS_POSTPROCESS_FULL);
  e.type = KI_TYPE_ENUM;
  EXPECT_EQ(set_control(KI_CONTROL_POSTPROCESS_PROCESS, e), 0u);
  EXPECT_EQ(get_control(KI_CONTROL_POSTPROCESS_PROCESS).value.nat32, KI_PROCESS_POSTPROCESS_FULL);
  EXPECT_EQ(set_control(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT, ki::data_float(250.0f)), 0u);
  EXPECT_FLOAT_EQ(get_control(KI_CONTROL_POSTPROCESS_FLARE_CONSTANT).value.flt, 250.0f);
  // Only the address matters: the control has to give the same pointer back, and nothing reads
  // through it.
  int here = 0;
  EXPECT_EQ(set_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2, ki::data_ptr(&here)), 0u);
  EXPECT_EQ(get_control(KI_CONTROL_POSTPROCESS_FIELD_VIEW_2).value.ptr, &here);
  _data v = ki::data_none();
  EXPECT_EQ(KiControlGet(0x44000Du, &v), kBad);
}

TEST_F(PostTest, ProcessesAndTheirNames) {
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_NONE), 0u);
  // Identifiers carry the module number in their upper half: 0x44 is 68, the number the entry
  // answers and the one passed for the process names below. The lower half counts within the
  // module, and 7 is not a process that can be executed.
  EXPECT_EQ(KiExecute(0x440007u), kBad);
  EXPECT_STREQ(KiProgressGetProcessString(68, 5), "Render & Postprocess");
  EXPECT_STREQ(KiProgressGetProcessString(68, 3), "Full");
  EXPECT_STREQ(KiProgressGetProcessString(68, 8), "Shader Execute");
  // The names are numbered from 1, so 0 and the number after the last one, 8, both answer null.
  EXPECT_EQ(KiProgressGetProcessString(68, 0), nullptr);
  EXPECT_EQ(KiProgressGetProcessString(68, 9), nullptr);
}

TEST_F(PostTest, CallBacksGiveTheListFunctionsAndRefuseReplacements) {
  EXPECT_EQ(KiCallBackGet(KI_CB_POSTPROCESS_LIST_SET), ki::as_func(KiPostprocessListSet));
  EXPECT_EQ(KiCallBackGet(KI_CB_POSTPROCESS_LIST_GET), ki::as_func(KiPostprocessListGet));
  EXPECT_EQ(KiCallBackGet(0x440003u), nullptr);
  // Replacing a list function must fail, and the next line checks that the refused call did not
  // change the entry in passing.
  EXPECT_NE(KiCallBackSet(KI_CB_POSTPROCESS_LIST_SET, ki::as_func(KiPostprocessListGet)) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_POSTPROCESS_LIST_SET), ki::as_func(KiPostprocessListSet));
}

// A new list is accepted as a whole or not at all. The good list is set first, and after each
// refusal it must still be the one in place, also when the bad node comes last and the ones before
// it passed.
TEST_F(PostTest, AListIsCheckedWholeBeforeItReplacesThePreviousOne) {
  KtShader *tone = make(KI_SHADER_CLASS_POSTPROCESS, "tone");
  KtShader *none = make(KI_SHADER_CLASS_POSTPROCESS, "none");
  KtShader *colour = make(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader unknown{};  // no prototype: cannot be enquired
  KtShaderReference good = list({tone, none});
  ASSERT_EQ(KiPostprocessListSet(good), 0u);
  ASSERT_EQ(KiPostprocessListGet(), good);

  struct Case {
    const char *what;
    KtShaderReference list;
    KtNat32 diagnostic;
    const char *text;  // the diagnostic's text argument, or null
  };
  const Case cases[] = {
      {"a node without a shader", list({tone, nullptr}), KI_DIAG_POSTPROCESS_LIST_SHADER, "KI_NULL_SHADER"},
      {"a shader of another class last", list({none, colour}), KI_DIAG_POSTPROCESS_LIST_SHADER, "plain"},
      {"a shader that cannot be enquired", list({&unknown, tone}), KI_DIAG_POSTPROCESS_ENQUIRE, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(KiPostprocessListSet(c.list), kBad);
    const auto found = capture.numbered(c.diagnostic);
    // One diagnostic for one refused list, although the last case has a good shader after the bad
    // one.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, kBad);
    EXPECT_EQ(found[0].module, 68u);
    if (c.text) {
      ASSERT_EQ(found[0].strings.size(), 1u);
      EXPECT_EQ(found[0].strings[0], c.text);
    }
    EXPECT_EQ(KiPostprocessListGet(), good);
  }
  // Null is a valid argument and takes the list away; it is not treated like a list with a bad
  // node.
  EXPECT_EQ(KiPostprocessListSet(nullptr), 0u);
  EXPECT_EQ(KiPostprocessListGet(), nullptr);
}

TEST_F(PostTest, ARunNeedsAListAndACurrentScreenBuffer) {
  {
    // Neither a list nor a screen buffer is there yet, and the missing list is what gets reported.
    // The inner block ends this capture before the second one begins.
    kitest::DiagnosticCapture capture;
    EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_PREVIEW), kBad);
    EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_NO_LIST));
  }
  KtShader *none = make(KI_SHADER_CLASS_POSTPROCESS, "none");
  ASSERT_EQ(KiPostprocessListSet(list({none})), 0u);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiExecute(KI_PROCESS_POSTPROCESS_FULL), kBad);
  EXPECT_TRUE(capture.has(KI_DIAG_POSTPROCESS_NO_BUFFER));
}

// The least the module starts with: the shader database and the "none" post-process
// that its default filter and composer fall back to.
void install_none() {
  // The order matters: the database has to be started before a class can be created in it, and the
  // class has to exist before "none" can be registered there.
  for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryShader}) KiInstallModule(e);
  KiSystemStart();
  EXPECT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_POSTPROCESS_NAME), 0u);
  EXPECT_EQ(kss_none_postprocess(), 0u);
}

TEST(PostStart, WithoutAPrototypeForItsDefaultShadersTheStartFails) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryShader}) KiInstallModule(e);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_POSTPROCESS_NAME), 0u);
  // The class exists but has no prototype in it, so the default filter and composer cannot be
  // made. The start then answers KI_STATUS_NO_MEMORY, though no allocation failed.
  KiInstallModule(KiEntryPostprocess);
  EXPECT_EQ(KiSystemStart(), KI_STATUS_NO_MEMORY);
  // KiModuleIsInitialised() answers 0 for a module that is up, so a value other than 0 means that
  // the start left it down.
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_POSTPROCESS, 0), 0u);
  // With "none" the defaults are two "none" shaders.
  EXPECT_EQ(kss_none_postprocess(), 0u);
  // The same installed module is started again once the prototype is there; a failed start does
  // not rule out a later one.
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  const char *names[2] = {nullptr, nullptr};
  ASSERT_EQ(KiShaderEnquire(sp::context()->default_filter, nullptr, &names[0], nullptr, nullptr), 0u);
  ASSERT_EQ(KiShaderEnquire(sp::context()->default_composer, nullptr, &names[1], nullptr, nullptr), 0u);
  EXPECT_STREQ(names[0], "none");
  EXPECT_STREQ(names[1], "none");
}

// The global lock is made but nothing needs it to start: the start fails without the
// random generator or the stencil lock, not without it. The locks come from the
// standard library's allocator, failed here call by call.
TEST(PostStart, OnlyTheGeneratorAndTheStencilLockAreNeededToStart) {
  bool without_global = false;
  // Fails the first allocation of the start, then the second, and so on up to the twelfth, with a
  // new kernel each time so that nothing is left over from the turn before.
  for (std::uint64_t n = 1; n <= 12; ++n) {
    SCOPED_TRACE(testing::Message() << "operator new call " << n);
    kitest::KernelUp up;
    KiInstallModule(KiEntryMemory);
    install_none();
    KiInstallModule(KiEntryPostprocess);
    // Armed after the installations, so that the count begins with the start itself, and disarmed
    // directly after it, so that the checks below can allocate.
    kitest::fail_new_at(n);
    const KtStatus s = KiSystemStart();
    kitest::fail_new_at(0);
    // The context is fetched only from a module that came up. A turn in which the start failed has
    // nothing to look at and is skipped.
    const sp::SpContext *c = KiModuleIsInitialised(KI_MODULE_POSTPROCESS, 0) == 0 ? sp::context() : nullptr;
    if (!c) continue;
    EXPECT_NE(c->random, nullptr);
    EXPECT_NE(c->stencil_lock, nullptr);
    if (!c->global_lock) {
      without_global = true;
      EXPECT_FALSE(KI_FAILED(s)) << std::hex << s;
    }
  }
  // Makes sure that one of the turns did hit the global lock. Without it the test would pass even
  // if that lock were never the one to fail.
  EXPECT_TRUE(without_global);
}

TEST(PostStubs, AreRegisteredAtTheFirstUpdateWithABytecodeMachineAndNeverTwice) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  install_none();
  KiInstallModule(KiEntryPostprocess);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  // Without a bytecode machine nothing can be registered yet, and that does not keep the module
  // from starting.
  EXPECT_TRUE(vm.run_from("KiEntryPostprocess", 1).empty());
  KiInstallModule(vm.entry());
  KiSystemStart();
  KiSystemUpdate();
  const std::vector<std::string> want = {"KiEntryPostprocess", "KiPostprocessListGet", "KiPostprocessListSet"};
  EXPECT_EQ(vm.run_from("KiEntryPostprocess", 3), want);
  // The record is emptied before the second update, so anything found in it afterwards would be a
  // second registration.
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from("KiEntryPostprocess", 1).empty());
}

TEST(PostStart, StartsWhateverAllocationFailsAndRetries) {
  // The answer must be above 0, or no allocation would have been made to fail and the test would
  // have shown nothing.
  EXPECT_GT(kitest::each_start_failure(KiEntryPostprocess, install_none), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

// With "lens flares" registered the start also makes the flare block and every lens
// preset; whichever allocation fails, the next start has them all.
TEST(PostStart, WithLensFlaresStartsWhateverAllocationFailsAndHasEveryPreset) {
  // Sets up what the module finds at its start. The lens flares and the other post-processes must
  // be registered before it starts, because the start decides by them whether to make the flare
  // block and the presets.
  const auto before = [] {
    for (KtModuleEntry e : {KiEntryScreenBuffer, KiEntryColourUtilities, KiEntryShaderDatabase, KiEntryShader})
      KiInstallModule(e);
    KiSystemStart();
    EXPECT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_POSTPROCESS_NAME), 0u);
    for (auto descriptor : {kss_lens_flares_postprocess, kss_matrix_postprocess, kss_interlace_postprocess,
                            kss_none_postprocess})
      EXPECT_EQ(descriptor(), 0u);
  };
  // Looks at the state once the start has succeeded. The number of the failed allocation is passed
  // in for the messages, as it is the one thing that differs between the turns.
  const auto after = [](std::uint64_t n) {
    EXPECT_NE(sp::context()->flare_block, nullptr) << "allocation " << n;
    for (const char *preset : {"standard", "polygon", "lens35", "polygon35", "lens50", "polygon50", "lens105",
                               "spark", "star4"})
      EXPECT_NE(sp::ks_sp_cam_retrieve(preset), nullptr) << preset << ", allocation " << n;
  };
  EXPECT_GT(kitest::each_start_failure(KiEntryPostprocess, before, after), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
}  // namespace pptest
