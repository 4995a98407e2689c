// The archive module itself: its entry, its controls with their defaults and
// refusals, the call-back table with its hooks, the default configuration call,
// the type-code-to-element mapping, the native stub, the emission-set functions
// fetched at update and a start that runs out of memory.

#include "ki_diag_capture.h"
#include "ki_fake_vm.h"
#include "ki_start_fault.h"
#include "la_test.h"

namespace {

using namespace latest;

// Hands one query to the module entry and gives back the answer record. The entry's own status is
// dropped, so the tests judge a query by the type and value it leaves: one without an answer is
// expected as KI_TYPE_NULL.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryKSAIO(query, &a);
  return a;
}

// Reads a control through the kernel. The status is optional because most callers look just at the
// value; a test that expects a refusal has to pass a pointer, since the record alone doesn't carry
// the status.
_data control(KtNat32 id, KtStatus *status = nullptr) {
  _data d = ki::data_none();
  const KtStatus st = KiControlGet(id, &d);
  if (status) *status = st;
  return d;
}

// A plain TEST without a kernel: ask calls KiEntryKSAIO directly, so these answers have to be
// there before anything is installed or started.
TEST(ArchiveModuleEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).type, KtType(KI_TYPE_INT32));
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).type, KtType(KI_TYPE_NAT32));
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 150u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kiksaio");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x47162CA8u);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).type, KtType(KI_TYPE_BOOLEAN));
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_MACHINE).type, KtType(KI_TYPE_STRING));
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) {
    EXPECT_EQ(ask(q).type, KtType(KI_TYPE_FUNC)) << q;
    EXPECT_NE(ask(q).value.func, nullptr) << q;
  }
  for (KtNat32 q : {7u, 8u, 17u, 99u}) EXPECT_EQ(ask(q).type, KtType(KI_TYPE_NULL)) << q;
}

// Googletest builds a new fixture for each test, so Kernel's constructor has installed and started
// both modules before SetUp runs. The ASSERT there keeps the test body from running on a module
// that did not start.
struct ArchiveModule : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

TEST_F(ArchiveModule, ControlsStartWithTheirDefaults) {
  struct Row {
    KtNat32 id;
    KtType type;
    KtNat32 value;
  };
  const Row rows[] = {{KI_CTL_KSA_IMAGE_CODEC, KI_TYPE_ENUM, 3},      {KI_CTL_KSA_KEEP_UNKNOWN, KI_TYPE_BOOLEAN, 1},
                      {KI_CTL_KSA_WRITE_UNKNOWN, KI_TYPE_BOOLEAN, 1}, {KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 0},
                      {KI_CTL_KSA_NO_REFERENCES, KI_TYPE_BOOLEAN, 0}, {KI_CTL_KSA_FORM, KI_TYPE_ENUM, 2},
                      {KI_CTL_KSA_PAGER_FLAGS, KI_TYPE_BITFIELD, 2},  {KI_CTL_KSA_FORMAT_FLAGS, KI_TYPE_BITFIELD, 0x2E}};
  // Enums, booleans and bit fields are all compared through value.nat32, so a default has to fill
  // the whole word. A boolean with stray bits above its lowest byte would fail here.
  for (const Row &r : rows) {
    KtStatus st = 1;
    const _data d = control(r.id, &st);
    EXPECT_EQ(st, 0u) << std::hex << r.id;
    EXPECT_EQ(d.type, r.type) << std::hex << r.id;
    EXPECT_EQ(d.value.nat32, r.value) << std::hex << r.id;
  }
  // The page exponent stands outside the table because it is a KI_TYPE_NAT8: one byte of the value
  // counts, and comparing the full word could pick up the bytes beside it.
  const _data e = control(KI_CTL_KSA_PAGE_EXPONENT);
  EXPECT_EQ(e.type, KtType(KI_TYPE_NAT8));
  EXPECT_EQ(e.value.nat8, 16u);
}

TEST_F(ArchiveModule, ControlsRefuseValuesOutsideTheirRange) {
  // The page-size exponent: 8 to 21.
  for (KtNat32 bad : {7u, 22u, 0u, 255u}) {
    // 7 and 22 are the neighbours of the range, 0 and 255 the ends of a byte, so set_control's
    // cast to KtNat8 passes all four on unchanged. After each refusal the default 16 must still
    // stand.
    EXPECT_EQ(set_control(KI_CTL_KSA_PAGE_EXPONENT, KI_TYPE_NAT8, bad), 0x20000012u) << bad;
    EXPECT_EQ(control(KI_CTL_KSA_PAGE_EXPONENT).value.nat8, 16u) << bad;
  }
  for (KtNat32 good : {8u, 21u}) {
    EXPECT_EQ(set_control(KI_CTL_KSA_PAGE_EXPONENT, KI_TYPE_NAT8, good), 0u);
    EXPECT_EQ(control(KI_CTL_KSA_PAGE_EXPONENT).value.nat8, good);
  }
  // The form: 1 or 2.
  EXPECT_EQ(set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, 3), 2u);
  // This 2 is the default form, still in place after the refused 3. The 2 expected from the call
  // before is the status of the refusal; the two are unrelated.
  EXPECT_EQ(control(KI_CTL_KSA_FORM).value.nat32, 2u);
  EXPECT_EQ(set_control(KI_CTL_KSA_FORM, KI_TYPE_ENUM, 1), 0u);
  EXPECT_EQ(control(KI_CTL_KSA_FORM).value.nat32, 1u);
  // Unknown shaders are kept only where an "unknown" colour prototype exists.
  EXPECT_EQ(set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 1), 0x100u);
  // The fixture's kernel has no shader database installed, so there is no prototype to find:
  // switching on is refused with 0x100 and the value stays 0. Switching off, as the next call
  // shows, needs no prototype.
  EXPECT_EQ(control(KI_CTL_KSA_UNKNOWN_SHADER).value.boolean, 0u);
  EXPECT_EQ(set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 0), 0u);
  // The others store what they are given.
  EXPECT_EQ(set_control(KI_CTL_KSA_FORMAT_FLAGS, KI_TYPE_BITFIELD, 0x40), 0u);
  // The new value replaces the old one and is not merged into it: the default 0x2E lacks the bit
  // 0x40, so merging would give 0x6E here.
  EXPECT_EQ(control(KI_CTL_KSA_FORMAT_FLAGS).value.bits, 0x40u);
  EXPECT_EQ(set_control(KI_CTL_KSA_IMAGE_CODEC, KI_TYPE_ENUM, 6), 0u);
  EXPECT_EQ(control(KI_CTL_KSA_IMAGE_CODEC).value.nat32, 6u);
  // Ids of the module that are not controls.
  KtStatus st = 0;
  // 0x960006 does exist in the module, but as a function of the call-back table, so asking for it
  // as a control fails with 2 just like an id that is not known.
  control(0x960006, &st);
  EXPECT_EQ(st, 2u);
  EXPECT_EQ(set_control(0x960405, KI_TYPE_NAT32, 1), 2u);
}

// Plays the shader database's lookup. as_func drops the parameter types, so this signature has to
// match the way the archive module calls it; a mismatch would not be caught by the compiler.
KtBoolean shader_exists(KtNat32 klass, const char *name) {
  return klass == 0x50001 && std::strcmp(name, "unknown") == 0;
}

TEST(ArchiveModuleShaders, UnknownShadersAreKeptWhenTheShaderDatabaseHasTheUnknownPrototype) {
  kitest::KernelUp k;
  kitest::FakeModule &db = kitest::make_fake(155, "kishaddb");
  // The upper half of a call-back id is the module number: 155 is 0x9B, which gives 0x9B0003. The
  // function is put in before the start, so that it can be found when the archive module looks for
  // the prototype.
  db.callbacks[0x9B0003] = ki::as_func(shader_exists);
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryKSAIO);
  KiInstallModule(db.entry());
  // Just the bit of value 2 decides whether the start failed; other bits in the status are let
  // through.
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  EXPECT_EQ(control(KI_CTL_KSA_UNKNOWN_SHADER).value.boolean, 1u) << "set at the update once the database is up";
  // Off and on again shows that the setter accepts the value too, not just the update that set it
  // first. Without the database the same request for 1 is answered with 0x100.
  EXPECT_EQ(set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 0), 0u);
  EXPECT_EQ(set_control(KI_CTL_KSA_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, 1), 0u);
  EXPECT_EQ(control(KI_CTL_KSA_UNKNOWN_SHADER).value.boolean, 1u);
}

// Serves as a recognisable address to set and compare; none of the tests here calls it.
KtStatus my_read(void *, KtNat32, void *) { return 0; }

TEST_F(ArchiveModule, FunctionsCanBeGotAndOnlyTheHooksSet) {
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_READ), ki::as_func(KsKSARead));
  // A function of the table is read-only. The refused set must leave KsKSARead in place, which the
  // get after it checks.
  EXPECT_EQ(KiCallBackSet(KI_CB_KSA_READ, ki::as_func(my_read)), 0x20000012u);
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_READ), ki::as_func(KsKSARead));
  // An unset stream hook reads as null and not as some built-in function, unlike the parser hooks,
  // which fall back to one.
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_READ), nullptr);
  ASSERT_EQ(KiCallBackSet(KI_CB_KSA_STREAM_READ, ki::as_func(my_read)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_READ), ki::as_func(my_read));
  // The open and close hooks start with the file functions; write and seek are not set.
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_OPEN), ki::as_func(ks_la_default_open));
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_CLOSE), ki::as_func(ks_la_default_close));
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_WRITE), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_KSA_STREAM_SEEK), nullptr);
  // A table of the functions by id.
  const std::pair<KtNat32, KtFunc> named[] = {
      {0x96041E, ki::as_func(KsKSADestroyUnknownData)},    {0x960420, ki::as_func(KsKSAAttributeAdd)},
      {0x960422, ki::as_func(KsKSAWriteStartElement)},     {0x960429, ki::as_func(KsKSAReadStackReturn)},
      {0x96042E, ki::as_func(KsKSAInterpreterDeclare)},    {0x960435, ki::as_func(KsKSAInterpreterGet)},
      {0x960438, ki::as_func(KsKSADataTypeGetTag)},        {0x96043B, ki::as_func(KsKSAConvert)},
      {0x96043C, ki::as_func(KsKSACreateDataSourceMemory)}, {0x960440, ki::as_func(KiMemoryBufferCreate)},
      {0x960445, ki::as_func(KiMemoryBufferDetachBuffer)},  {0x960447, ki::as_func(KsKSAMapTAG2LOB)},
      {0x960448, ki::as_func(KsKSAReadAddress)},           {0x96044F, ki::as_func(KiKSAObjectDestroy)},
      {0x960450, ki::as_func(KsKSAElementHandlerGetDataSource)}, {0x960452, ki::as_func(KsKSAElementWriterGetFlags)}};
  for (const auto &[id, f] : named) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  // The object back end answers its ids; they cannot be set either.
  _data table = ask(KI_QUERY_CALLBACK);
  // The module's own call-back function is called directly because it returns a status.
  // KiCallBackGet gives just a function or null and could not tell 2 from 0x20000012.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(table.value.func);
  for (KtNat32 id : {0x960006u, 0x960007u, 0x960008u, 0x960019u, 0x96001Au, 0x96041Cu, 0x96041Du, 0x960446u}) {
    EXPECT_NE(KiCallBackGet(id), nullptr) << std::hex << id;
    KtFunc slot = ki::as_func(my_read);
    EXPECT_EQ(callback(KI_CALLBACK_SET, id, &slot), 0x20000012u) << std::hex << id;
  }
  // Ids that answer nothing: holes of the table.
  for (KtNat32 id : {0x96042Fu, 0x960453u, 0x960000u, 0x96041Fu}) {
    // The slot starts with a real function, so the null expected after the get proves that a
    // failed get clears it and doesn't merely leave it alone.
    KtFunc slot = ki::as_func(my_read);
    EXPECT_EQ(callback(KI_CALLBACK_GET, id, &slot), 2u) << std::hex << id;
    EXPECT_EQ(slot, nullptr) << std::hex << id;
    // Setting a hole gives the same 0x20000012 as setting a read-only function, so the get is what
    // tells the two apart.
    EXPECT_EQ(callback(KI_CALLBACK_SET, id, &slot), 0x20000012u) << std::hex << id;
  }
}

TEST_F(ArchiveModule, TheBuiltInParserHooksReportThatNoParserIsThere) {
  kitest::DiagnosticCapture diagnostics;
  using Start = KtStatus (*)(const char *);
  using End = KtStatus (*)();
  using Parse = KtStatus (*)(void *, KtNat32, void *);
  // The module starts with libexpat behind the hooks; a hook set to none is the
  // built-in one.
  auto expat_start = reinterpret_cast<Start>(KiCallBackGet(KI_CB_KSA_PARSER_START));
  ASSERT_NE(expat_start, nullptr);
  EXPECT_EQ(expat_start("schema.xsd"), 0u);
  for (KtNat32 id : {KI_CB_KSA_PARSER_START, KI_CB_KSA_PARSER_END, KI_CB_KSA_PARSER_PARSE})
    ASSERT_EQ(KiCallBackSet(id, nullptr), 0u);
  // The hooks are fetched again after being set to null. They come back as callable functions, so
  // code that goes through a parser hook gets a status of 2 instead of jumping to a null address.
  auto start = reinterpret_cast<Start>(KiCallBackGet(KI_CB_KSA_PARSER_START));
  auto end = reinterpret_cast<End>(KiCallBackGet(KI_CB_KSA_PARSER_END));
  auto parse = reinterpret_cast<Parse>(KiCallBackGet(KI_CB_KSA_PARSER_PARSE));
  ASSERT_TRUE(start && end && parse);
  EXPECT_EQ(start("schema.xsd"), 2u);
  EXPECT_EQ(end(), 2u);
  EXPECT_EQ(parse(nullptr, 0, nullptr), 2u);
  // One report for each of the three built-in calls. The capture has been running since before
  // expat_start was called, so a report of this number from that call would make four.
  ASSERT_EQ(diagnostics.numbered(1338).size(), 3u);
  EXPECT_EQ(diagnostics.numbered(1338)[0].module, 150u);
  EXPECT_EQ(diagnostics.numbered(1338)[0].status, 2u);
}

TEST_F(ArchiveModule, TheDefaultConfigurationKeepsAnExponentOutOfRange) {
  // The fields are, in order, the pager flags, the page exponent and the format flags, as the
  // checks below show. 30 lies above the exponent's limit of 21.
  KtKSAConfiguration c{0, 30, 0x06};
  EXPECT_EQ(KsKSASetDefaultConfiguration(&c), 0x20000000u);
  // The call is not all or nothing: both flag words are taken over although the status reports the
  // bad exponent, and the exponent alone keeps its former 16.
  EXPECT_EQ(control(KI_CTL_KSA_PAGER_FLAGS).value.bits, 0u);
  EXPECT_EQ(control(KI_CTL_KSA_FORMAT_FLAGS).value.bits, 0x06u);
  EXPECT_EQ(control(KI_CTL_KSA_PAGE_EXPONENT).value.nat8, 16u);
  c = {2, 12, 0x2E};
  EXPECT_EQ(KsKSASetDefaultConfiguration(&c), 0u);
  EXPECT_EQ(control(KI_CTL_KSA_PAGE_EXPONENT).value.nat8, 12u);
  EXPECT_EQ(control(KI_CTL_KSA_PAGER_FLAGS).value.bits, 2u);
  // A null configuration is accepted and counts as nothing to change, so the exponent stays at the
  // 12 set just before and does not return to 16.
  EXPECT_EQ(KsKSASetDefaultConfiguration(nullptr), 0u);
  EXPECT_EQ(control(KI_CTL_KSA_PAGE_EXPONENT).value.nat8, 12u);
}

TEST(ArchiveTypeTags, EveryTypeCodeWithAnElementAndNoOther) {
  const std::pair<KtNat32, KtInt32> mapped[] = {
      {1, 1},    {2, 2},    {3, 4},    {4, 5},    {5, 12},   {6, 14},   {7, 6},   {8, 8},  {9, 9},
      {10, 17},  {23, 116}, {24, 115}, {25, 117}, {26, 118}, {27, 119}, {32, 121}, {37, 114}, {38, 113},
      {39, 13},  {41, 120}, {42, 10},  {43, 11},  {44, 15},  {45, 3},   {48, 16},  {49, 7}};
  // Every code from 0 to 79 is tried, not just the listed ones: 10 must give 17, while 11 is
  // missing from the table and must give -1. A mapping added below 80 therefore fails here until
  // it is listed too.
  for (KtNat32 type = 0; type < 80; ++type) {
    KtInt32 expected = -1;
    for (const auto &[t, tag] : mapped)
      if (t == type) expected = tag;
    EXPECT_EQ(KsKSADataTypeGetTag(type), expected) << type;
  }
}

TEST(ArchiveModuleStub, TheEntryIsRegisteredWithTheBytecodeMachine) {
  kitest::KernelUp k;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryKSAIO);
  // The failure is armed before the start because that is when the module registers its stub;
  // installing it does not do so yet.
  vm.fail_once("KiEntryKSAIO");
  EXPECT_EQ(KiSystemStart() & 2u, 2u) << "the registration failed";
  // Clearing the recorded names between the updates lets each check see just the registrations of
  // the update before it.
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(vm.names(), std::vector<std::string>{"KiEntryKSAIO"}) << "tried again at the next update";
  KtNativeStub stub = vm.stub("KiEntryKSAIO");
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(vm.names().empty()) << "and then not again";
  ASSERT_NE(stub, nullptr);
  _data answer = ki::data_none();
  // The stub takes its arguments as the bytecode machine passes them: the query, then the address
  // of the answer. The answer therefore arrives through args[1], while result carries the entry's
  // status and the stub's own return value says whether the call itself went through.
  _data args[2] = {ki::data_nat32(KI_QUERY_MODULE_NUMBER), ki::data_ptr(&answer)};
  _data result = ki::data_none();
  EXPECT_EQ(stub(args, 2, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
  EXPECT_EQ(answer.value.nat32, 150u);
}

// These two are compared by address and not called. Their return values differ from the 0 and
// 0x100 of the placeholders all the same.
KtStatus emission_create() { return 7; }
KtStatus emission_enquire() { return 8; }

TEST(ArchiveModuleEmission, TheEmissionSetFunctionsAreFetchedAtUpdateOnceTheyAreThere) {
  kitest::KernelUp k;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryKSAIO);
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  using Fn = KtStatus (*)();
  LaContext *c = ks_la_context();
  // Before the other module is there, the slots hold small functions and not null, so they can be
  // called without a check. Enquire answers 0x100 where the other two answer 0.
  EXPECT_EQ(reinterpret_cast<Fn>(c->emission_create)(), 0u) << "placeholders";
  EXPECT_EQ(reinterpret_cast<Fn>(c->emission_enquire)(), 0x100u);
  EXPECT_EQ(reinterpret_cast<Fn>(c->emission_destroy)(), 0u);
  kitest::FakeModule &photometry = kitest::make_fake(0x4C, "kiphoto");
  // Create and enquire are supplied but destroy is left out on purpose, so that the last check can
  // show its placeholder surviving the update.
  photometry.callbacks[0x4C000B] = ki::as_func(emission_create);
  photometry.callbacks[0x4C0012] = ki::as_func(emission_enquire);
  KiInstallModule(photometry.entry());
  // The new module arrives after the archive module has already started, so a second start brings
  // it up and the update after it gives the archive module the chance to fetch the functions.
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  EXPECT_EQ(KiSystemUpdate() & 2u, 0u);
  c = ks_la_context();
  EXPECT_EQ(c->emission_create, ki::as_func(emission_create));
  EXPECT_EQ(c->emission_enquire, ki::as_func(emission_enquire));
  EXPECT_EQ(reinterpret_cast<Fn>(c->emission_destroy)(), 0u) << "kept where the module has none";
}

TEST(ArchiveModuleStart, EveryFailedAllocationFailsTheStartCleanly) {
  // Zero would mean that no failure was tried at all, and the test would then prove nothing. The
  // leak check after it covers what the broken starts had allocated by the time they stopped.
  EXPECT_GT(kitest::each_start_failure(KiEntryKSAIO), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
