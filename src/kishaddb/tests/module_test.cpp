// Module 155's entry, lifecycle, controls, call-back table, shader time, interrupt
// check, the shader-capability constraint kind and the per-thread context copies.

#include <thread>

#include "db_test.h"
#include "ki_start_fault.h"

namespace {

using dbtest::DbTest;
using dbtest::enum_value;
using dbtest::FakeShader;

// The status check is non-fatal, so a failing query is reported with its number and the caller
// goes on with the empty answer. Status 0 is expected even for numbers the module has no answer
// to, which makes the type of the returned data the only sign of "no answer".
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryShaderDatabase(query, &a), 0u) << query;
  return a;
}

// No kernel is started here: the entry has to answer these queries before the module is up.
TEST(ShaderDatabaseModule, EntryAnswers) {
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 155u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kishaddb");
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x47162F2Cu);
  EXPECT_EQ(ask(KI_QUERY_BUILD_MACHINE).type, static_cast<KtType>(KI_TYPE_STRING));
  _data mt = ask(KI_QUERY_MULTITHREADED);
  EXPECT_EQ(mt.type, static_cast<KtType>(KI_TYPE_BOOLEAN));
  EXPECT_EQ(mt.value.boolean, 1u);
  for (KtNat32 q : {1u, 2u, 5u, 8u, 9u, 10u, 12u, 20u}) EXPECT_EQ(ask(q).type, static_cast<KtType>(KI_TYPE_FUNC)) << q;
  // Query 99 and its neighbours in this list succeed like the others but leave a null type, so a
  // caller must look at the type before it uses the value.
  for (KtNat32 q : {7u, 17u, 18u, 19u, 21u, 99u}) EXPECT_EQ(ask(q).type, static_cast<KtType>(KI_TYPE_NULL)) << q;
  // The answer holds a generic function word, which must be cast back to its real signature before
  // the call. 0x9B is 155, so 0x9B0001 lies in the module's own id range; it is refused with 0x12
  // just as 0 is.
  auto execute = reinterpret_cast<KtModuleExecuteFunc>(ask(KI_QUERY_EXECUTE).value.func);
  EXPECT_EQ(execute(0x9B0001), 0x12u);
  EXPECT_EQ(execute(0), 0x12u);
  auto process = reinterpret_cast<KtModuleProcessNameFunc>(ask(KI_QUERY_PROCESS_NAME).value.func);
  EXPECT_EQ(process(1), nullptr);
}

// The kernel lives only in the inner block. Its destructor ends the module at the closing brace,
// so the two checks below the block run against a terminated module.
TEST(ShaderDatabaseModule, StartsUpdatesAndStopsUnderTheKernel) {
  {
    dbtest::Kernel k;
    EXPECT_EQ(k.start_status, 0u);
    EXPECT_EQ(KiModuleIsInitialised(155, 0), 0u);
    EXPECT_EQ(KiSystemUpdate(), 0u);
    // Classes and a registered prototype are in place; termination destroys them
    // (the leak checker of the sanitised build watches this).
    EXPECT_EQ(KsShaderClassGetClassesCount(), 16u);
    ASSERT_NE(dbtest::define(KI_SHADER_CLASS_COLOUR, "plain", dbtest::V700,
                             {dbtest::param("value", dbtest::V700, 1)}),
              nullptr);
  }
  // Both look-ups must stay callable with no module running and answer zero or null instead of
  // reading a context that is gone.
  EXPECT_EQ(KsShaderClassGetByIndex(0), 0u) << "the class table is empty after termination";
  EXPECT_EQ(KsShaderGetCurrentProto(), nullptr);
}

// The table gives the values the controls start with, so its loop has to run before the first set.
// Later steps pair a refused set with a get, to show that the refusal left the former value in
// place.
TEST_F(DbTest, ControlsKeepTheirValuesAndRefuseBadOnes) {
  struct Row {
    KtNat32 id;
    KtType type;
    KtNat32 value;
  };
  for (const Row &r : {Row{0x9B0001, KI_TYPE_BITFIELD, 15}, Row{0x9B0002, KI_TYPE_ENUM, 0x07070300},
                       Row{0x9B0003, KI_TYPE_BITFIELD, 2}, Row{0x9B0006, KI_TYPE_BOOLEAN, 0}}) {
    _data a = ki::data_none();
    ASSERT_EQ(KiControlGet(r.id, &a), 0u) << std::hex << r.id;
    EXPECT_EQ(a.type, r.type) << std::hex << r.id;
    EXPECT_EQ(a.value.nat32, r.value) << std::hex << r.id;
  }
  auto set = [](KtNat32 id, _data v) { return KiControlSet(id, &v); };
  // Reads the answer as a 32-bit word whatever its type and drops the status, so it suits only ids
  // that the loop above has already proved readable.
  auto get = [](KtNat32 id) {
    _data a = ki::data_none();
    KiControlGet(id, &a);
    return a.value.nat32;
  };
  // Warning level: below 64.
  EXPECT_EQ(set(0x9B0001, ki::data_bits(63)), 0u);
  // 63 is the largest level taken. The refused 64 must not be cut down to fit or stored, hence the
  // following get still gives 63.
  EXPECT_EQ(set(0x9B0001, ki::data_bits(64)), 0x20000002u);
  EXPECT_EQ(get(0x9B0001), 63u);
  // UI version: words of 0x050602FF and below are refused.
  EXPECT_EQ(set(0x9B0002, enum_value(0x05060300)), 0u);
  // 0x05060300 is 0x050602FF plus one, so these two sets stand on either side of the limit.
  EXPECT_EQ(get(0x9B0002), 0x05060300u);
  EXPECT_EQ(set(0x9B0002, enum_value(0x050602FF)), 0x12u);
  EXPECT_EQ(get(0x9B0002), 0x05060300u);
  // UI setup: read only.
  EXPECT_EQ(set(0x9B0003, ki::data_bits(2)), 0x20000102u);
  EXPECT_EQ(get(0x9B0003), 2u);
  EXPECT_EQ(set(0x9B0006, ki::data_bool(1)), 0u);
  EXPECT_EQ(get(0x9B0006), 1u);
  // An unknown key.
  kitest::DiagnosticCapture diags;
  _data a = ki::data_none();
  EXPECT_TRUE(KI_FAILED(KiControlGet(0x9B0004, &a)));
}

TEST_F(DbTest, CallBackIdsGiveTheInnerFunctions) {
  struct Row {
    KtNat32 id;
    KtFunc function;
  };
  using ki::as_func;
  // Casting to the generic function word lets functions of different signatures share one table
  // and be compared by address. An id whose function changes in the module needs its row changed
  // here too.
  const Row rows[] = {
      {0x9B0002, as_func(KsShaderGetCurrentProto)},
      {0x9B0003, as_func(KsShaderExists)},
      {0x9B0400, as_func(KsShaderPrototypeAddCapability)},
      {0x9B0401, as_func(KiShaderHasCapability)},
      {0x9B0407, as_func(KiShadingDebugDump)},
      {0x9B042C, as_func(__ShaderGetEntry)},
      {0x9B042D, as_func(__ShaderSetEntry)},
      {0x9B042E, as_func(__ShaderGetGlobalUse)},
      {0x9B0430, as_func(__ShaderSetGlobalUse)},
      {0x9B0431, as_func(__ShaderUseGlobal)},
      {0x9B0432, as_func(__ShaderGetShaderPrototype)},
      {0x9B0433, as_func(__ShaderArgFindFromName)},
      {0x9B0434, as_func(__ShaderParameterEnquire)},
      {0x9B0435, as_func(__ShaderGetPrototypes)},
      {0x9B0436, as_func(KiShaderClassCreate)},
      {0x9B0437, as_func(__ShaderPrototypeCommit)},
      {0x9B0438, as_func(__ShaderPrototypeCreateInstance)},
      {0x9B0439, as_func(__ShaderPrototypeDestroyInstance)},
      {0x9B043A, as_func(__ShaderPrototypeRegister)},
      {0x9B043B, as_func(__ShaderPrototypeUnregister)},
      {0x9B043C, as_func(__ShaderPrototypeSetArg)},
      {0x9B043D, as_func(__ShaderPrototypeGetArg)},
      {0x9B043E, as_func(__ShaderPrototypeGetEntryCode)},
      {0x9B043F, as_func(__ShaderPrototypeSetEntryCode)},
      {0x9B0440, as_func(__ShaderPrototypeCreate)},
      {0x9B0441, as_func(KsShaderPrototypeGetLatestVersion)},
      {0x9B0442, as_func(__ShaderPrototypeOverride)},
      {0x9B0443, as_func(__ShaderPrototypeEnquire)},
      {0x9B0444, as_func(__ShaderPrototypeFindFromName)},
      {0x9B0446, as_func(__ShaderPrototypeHide)},
      {0x9B0447, as_func(__ShaderPrototypeUnhide)},
      {0x9B0448, as_func(__ShaderPrototypeIsHidden)},
  };
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // The public forms are not handed out: calls by id are not journalled.
  EXPECT_NE(KiCallBackGet(0x9B0440), as_func(KiShaderPrototypeCreate));

  // Calling the module's own function directly, not through the kernel's look-up, shows the exact
  // status for each id. The word stays null after a refused get, so a caller that starts from null
  // can test it.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(ask(KI_QUERY_CALLBACK).value.func);
  KtFunc word = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9B042F, &word), 0x12u) << "0x9B042F is not answered";
  EXPECT_EQ(word, nullptr);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9B044F, &word), 0x12u);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9B0004, &word), 0x12u);
  word = ki::as_func(KsShaderExists);
  // Even the function already in place is refused, so a set fails whatever it is given.
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x9B0003, &word), 0x12u) << "nothing can be replaced";
  EXPECT_EQ(KiCallBackGet(0x9B0003), ki::as_func(KsShaderExists));
  // 0x9B0427 is a second id of 0x9B0420's function (an auto-setup call of the
  // instance layer): both give the same answer.
  KtFunc a = nullptr, b = nullptr;
  // Only agreement is required: the two ids must give the same status and the same word, whichever
  // status that is.
  const KtStatus sa = ks_db_callback_lookup(0x9B0420, &a), sb = ks_db_callback_lookup(0x9B0427, &b);
  EXPECT_EQ(sa, sb);
  EXPECT_EQ(a, b);
}

// One advance brings the time to 2 while the call itself answers 1, so its result is not the new
// time. The warp adds 0xFFFFF, which is 1048575, and 2 + 1048575 = 1048577. The reset goes back to
// 1, not to 0.
TEST_F(DbTest, ShaderTimeAdvancesWarpsAndResets) {
  EXPECT_EQ(KsShaderAdvanceTime(), 1u);
  EXPECT_EQ(KsShaderCurrentTime(), 2u);
  EXPECT_EQ(KsShaderTimeWarp(), 0u);
  EXPECT_EQ(KsShaderCurrentTime(), 2u + 0xFFFFFu);
  EXPECT_EQ(KsShaderCurrentTime(), 1048577u);
  EXPECT_EQ(KsShaderResetTime(), 0u);
  EXPECT_EQ(KsShaderCurrentTime(), 1u);
}

// The driver's answer is switched by hand between the two halves. The half without an interrupt
// comes first, while the status word has no interrupt bit that could be mistaken for a new one.
TEST(ShaderDatabaseModule, InterruptCheckMarksTheStatusWord) {
  dbtest::Kernel k(true);
  auto &driver = kitest::FakeDriverModule::get();
  kitest::DiagnosticCapture diags;
  driver.check_interrupt_answer = 0;
  EXPECT_EQ(ks_db_check_interrupt(), 0u);
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u) << "untouched without an interrupt";
  EXPECT_FALSE(diags.has(105));
  driver.check_interrupt_answer = 1;
  // The answer and the bit set in the system status word are the same 0x40, so a caller may test
  // either.
  EXPECT_EQ(ks_db_check_interrupt(), 0x40u);
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0x40u);
  auto d = diags.numbered(105);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].module, 155u);
  // The diagnostic has a status of its own, different from the 0x40 returned, and names the module
  // a second time as its single argument.
  EXPECT_EQ(d[0].status, 0x10000000u);
  ASSERT_EQ(d[0].args.size(), 1u);
  EXPECT_EQ(d[0].args[0].value.nat32, 155u);
}

// A missing driver gives the same 0 as a driver that saw no interrupt.
TEST(ShaderDatabaseModule, InterruptCheckWithoutADriverReportsNothing) {
  dbtest::Kernel k(false);
  EXPECT_EQ(ks_db_check_interrupt(), 0u);
}

// The constraint lists 100 and 101. The prototype with both passes and the one with only 100
// fails, which shows that the list means "all of these" and not "one of these".
TEST_F(DbTest, ShaderConstraintTakesShadersWithEveryListedCapability) {
  KtShaderProto *both = dbtest::define(KI_SHADER_CLASS_COLOUR, "both");
  KtShaderProto *first = dbtest::define(KI_SHADER_CLASS_COLOUR, "first");
  ASSERT_TRUE(both && first);
  for (KtNat32 c : {100u, 101u}) KsShaderPrototypeAddCapability(both, c);
  KsShaderPrototypeAddCapability(first, 100);

  KtParamConstraint *c = KiParamConstraintCreate(KI_TYPE_SHADER, KI_CONSTRAINT_SHADER);
  ASSERT_NE(c, nullptr) << "the shader database registers constraint kind 5";
  // The array comes from the kernel's allocator, and nothing here frees it once it has been handed
  // to the constraint.
  auto *values = static_cast<KtNat32 *>(KiAllocate(2 * sizeof(KtNat32)));
  values[0] = 100;
  values[1] = 101;
  _data count = ki::data_nat32(2), list = ki::data_ptr(values), none = ki::data_ptr(nullptr);
  _data *args[] = {&count, &list, &none};
  ASSERT_EQ(KiParamConstraintModify(c, args), 0u);

  auto check = [&](void *shader) {
    _data v = ki::data_ptr(shader);
    v.type = KI_TYPE_SHADER;
    // Starting from 7, which is neither answer, proves that the check wrote the result itself.
    KtBoolean ok = 7;
    EXPECT_EQ(KiParamConstraintCheckValue(c, &v, &ok), 0u);
    return ok;
  };
  FakeShader sb{both, nullptr}, sf{first, nullptr};
  EXPECT_EQ(check(&sb), 1u);
  EXPECT_EQ(check(&sf), 0u) << "lacks the second capability";
  EXPECT_EQ(check(nullptr), 1u) << "a null shader is always accepted";
  // A value that is no shader is reported.
  kitest::DiagnosticCapture diags;
  // 100 is one of the listed capability codes, so only the type of this value can cause the
  // refusal. The result starts at 1 to show that it is cleared on failure as well.
  _data wrong = enum_value(100);
  KtBoolean ok = 1;
  EXPECT_EQ(KiParamConstraintCheckValue(c, &wrong, &ok), 0x12u);
  EXPECT_EQ(ok, 0u);
  EXPECT_TRUE(diags.has(100)) << "assertion";
  KiParamConstraintDestroy(c);
}

// The master advances from 1 to 2 before the thread starts. The worker's copy begins at 2, five
// advances take it to 7, and the master must still read 2 afterwards.
TEST_F(DbTest, WorkerCopiesKeepTheirOwnTimeAndShareTheClasses) {
  KtShaderProto *p = dbtest::define(KI_SHADER_CLASS_COLOUR, "shared");
  ASSERT_NE(p, nullptr);
  KsShaderAdvanceTime();  // master at 2
  // Carries the worker's findings back to the test. It lives on the test's stack and is read only
  // after the join, so it needs no lock.
  struct Seen {
    KtNat32 time_at_start = 0, time_after = 0;
    KtShaderProto *found = nullptr;
    bool own_context = false;
    std::string capitalised;
  } seen;
  KtShaderDatabaseContext *master = ks_db_context();
  KtThread t = KiThreadCreate(
      [](void *arg) {
        auto *s = static_cast<Seen *>(arg);
        // The copy must come before the look-ups below, which work on the calling thread's
        // context, and the destroy at the end must come after the last of them.
        KiContextCopy();
        s->own_context = ks_db_context() != nullptr;
        s->time_at_start = KsShaderCurrentTime();
        for (int i = 0; i < 5; ++i) KsShaderAdvanceTime();
        s->time_after = KsShaderCurrentTime();
        s->found = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "shared");
        _data key = ki::data_string(nullptr), out = ki::data_none();
        KiShaderPrototypeGetArg(s->found, "KSD:locale name", &key, &out);
        // The text is copied out because the capitalised name sits in a buffer of the worker's
        // context, which is destroyed on the next line.
        if (out.value.string) s->capitalised = out.value.string;
        KiContextDestroy();
      },
      &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus ts = 0;
  KiThreadJoin(t, &ts);
  EXPECT_TRUE(seen.own_context);
  EXPECT_EQ(seen.time_at_start, 2u) << "the copy starts from the master's time";
  EXPECT_EQ(seen.time_after, 7u);
  EXPECT_EQ(KsShaderCurrentTime(), 2u) << "the master's time is its own";
  EXPECT_EQ(seen.found, p) << "the classes are the module's";
  EXPECT_EQ(seen.capitalised, "Shared");
  EXPECT_EQ(ks_db_context(), master);
  EXPECT_EQ(master->capitalised, nullptr) << "the worker's buffer was its own";
}

}  // namespace

namespace {

TEST(ShaderDatabaseModule, StartsWhateverAllocationFailsAndRetries) {
  // The count of failed starts must be above zero, or the run would have failed no allocation and
  // proved nothing.
  EXPECT_GT(kitest::each_start_failure(KiEntryShaderDatabase), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

// Whichever allocation fails the start, the start after it leaves the module's
// context registered with the kernel, where every thread's lookup finds it (a start
// that failed while registering must not leave the module marked up).
TEST(ShaderDatabaseModule, ContextRegisteredByTheStartAfterAFailedOne) {
  // The function passed in gets the number of the allocation that was made to fail, so a lost
  // context can be traced to one point of the start.
  kitest::each_start_failure(KiEntryShaderDatabase, {}, [](std::uint64_t n) {
    EXPECT_NE(KiContextDebug(db::kModule), nullptr) << "allocation " << n;
  });
}

}  // namespace
