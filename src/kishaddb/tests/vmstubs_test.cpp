// The shader database's bytecode stubs and its shading-context accessors, and a
// compiled program that calls the shader database and the shading module by name.

#include <set>
#include <string>
#include <vector>

#include "db_test.h"
#include "ki_fake_vm.h"
#include "ki_vm_asm.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishader.h"
#include "kivm.h"

namespace {

// The public calls in their order, and the five internal ones after them.
const std::vector<std::string> kPublic = {
    "KiDataDictionaryDestroy", "KiDataDictionaryAdd", "KiDataDictionaryFindHistory",
    "KiDataDictionaryFindDefinition", "KiDataDictionaryGet", "KiShaderHasCapability", "KiShaderGetData",
    "KiShaderGetFlags", "KiShaderExecuteEntry", "KiShaderCopy", "KiShaderDestroy", "KiShaderReplace",
    "KiShaderCreate", "KiShaderAutoSetupPostProcess", "KiShaderAutoSetupResetBuffer",
    "KiShaderAutoSetupSetBuffer", "KiShaderAutoSetupSet", "KiShaderAutoSetupGet", "KiShaderAutoSetupGetArg",
    "KiShaderAutoSetupSetArg", "KiShaderAutoSetupDestroy", "KiShaderAutoSetupCreate", "KiShaderAutoSetup",
    "KiShaderDecrementReferenceCount", "KiShaderIncrementReferenceCount", "KiShaderGetId", "KiShaderSetId",
    "KiShaderSetColour", "KiShaderGetPredefinedArg", "KiShaderSetPredefinedArg", "KiShaderSetArgFlags",
    "KiShaderGetArgFlags", "KiShaderGetArgById", "KiShaderSetArgById", "KiShaderGetArg", "KiShaderSetArg",
    "KiShaderDebug", "KiShaderEnquire", "KiShaderInverse", "KiShaderAliasPostrender",
    "KiShaderAliasPrerender", "KiShaderPostscatter", "KiShaderScatter", "KiShaderScatterIntegral",
    "KiShaderPrescatter", "KiShaderPostrender", "KiShaderPrerender", "KiShaderReset", "KiShaderCompare",
    "KiShaderArgFindFromName", "KiShaderPrototypeOverride", "KiShaderPrototypeEnquire",
    "KiShaderGetShaderPrototype", "KiShaderParameterEnquire", "KiShaderGetGlobalUse", "KiShaderSetGlobalUse",
    "KiShaderUseGlobal", "KiShaderGetEntry", "KiShaderSetEntry", "KiShaderPrototypeIsHidden",
    "KiShaderPrototypeUnhide", "KiShaderPrototypeHide", "KiShaderPrototypeCreateInterfaces",
    "KiShaderPrototypeUnregister", "KiShaderPrototypeRegister", "KiShaderPrototypeGetArg",
    "KiShaderPrototypeSetArg", "KiShaderPrototypeGetEntryCode", "KiShaderPrototypeSetEntryCode",
    "KiShaderPrototypeDestroyInstance", "KiShaderPrototypeCreateInstance", "KiShaderGetPrototypes",
    "KiShaderClassCreate", "KiShaderPrototypeCommit", "KiShaderPrototypeCreate",
    "KiShaderPrototypeFindFromName", "KiShadingDebugDump", "KiEntryShaderDatabase",
};
// The test compares names in sequence, so the order inside both lists matters as much as their
// content. A new stub also changes the counts checked in the first test.
const std::vector<std::string> kInternal = {"KsShaderDataGetArgFlagsAddr", "KsShaderDataGetShader",
                                            "KsShaderDataMarkInvalid", "KsShaderGetLastChangeTime",
                                            "KsShaderHasArg"};


std::vector<std::string> expected_names() {
  std::vector<std::string> e;
  for (const std::string &n : kPublic) e.push_back(n);
  e.insert(e.end(), kInternal.begin(), kInternal.end());
  return e;
}

// The machine is a member and so is built before the constructor's body runs, which lets the body
// install its entry. All three modules are installed before the one start, so the database finds a
// machine when it starts.
struct WithMachine : kitest::KernelUp {
  WithMachine() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(vm.entry());
    KiInstallModule(KiEntryShaderDatabase);
    start_status = KiSystemStart();
  }
  kitest::FakeVirtualMachine vm;
  KtStatus start_status = 0;
};

// Checks order and number separately: first the run of names as the machine received them, then
// how often each name occurs after further updates.
TEST(ShaderDatabaseStubs, RegisterInTheirOrderOnce) {
  WithMachine k;
  // Bit 2 marks a failed status: 0x12 and 0x40000022 both contain it. Other bits may be set
  // without the start having failed.
  ASSERT_EQ(k.start_status & 2u, 0u);
  const std::vector<std::string> expected = expected_names();
  // Catches a name dropped from or added to the lists above before the comparison of sequences
  // gives a less clear failure.
  ASSERT_EQ(expected.size(), 78u + 5u);
  // The run starts at the first expected name, so whatever other modules registered earlier does
  // not disturb the comparison.
  EXPECT_EQ(k.vm.run_from("KiDataDictionaryDestroy", expected.size()), expected);
  // Two more updates after the start must add nothing, and the count of one for each name below
  // proves it.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  for (const std::string &n : expected) {
    int times = 0;
    for (const std::string &r : k.vm.names()) times += r == n;
    EXPECT_EQ(times, 1) << n;
  }
  EXPECT_EQ(ks_db_context()->vm_stubs_registered, 1u);
  // The stubs call their functions.
  KtNativeStub get_id = k.vm.stub("KiShaderGetId");
  ASSERT_NE(get_id, nullptr);
  // The result starts as none, so the integer type checked below can only come from the stub. A
  // null shader is passed and the stub still answers 0.
  _data arg = ki::data_ptr(nullptr), r = ki::data_none();
  EXPECT_EQ(get_id(&arg, 1, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_NAT32});
}

// Without a machine the registration succeeds with nothing done, and the flag stays 0, so the work
// is not recorded as finished.
TEST(ShaderDatabaseStubs, WithoutAMachineNothingIsRegistered) {
  dbtest::Kernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(ks_db_register_all_vm_stubs(), 0u);
  EXPECT_EQ(ks_db_context()->vm_stubs_registered, 0u);
}

// One refused name fails the whole start and leaves the flag at 0. The next update goes through
// the list again from its beginning, this time without a refusal.
TEST(ShaderDatabaseStubs, AFailedRegistrationIsMadeAgainInFull) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  // Must be set before the start, because the first registration happens during it.
  vm.fail_once("KiShaderGetArg");
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryShaderDatabase);
  EXPECT_TRUE(KiSystemStart() & 2u);
  EXPECT_EQ(ks_db_context()->vm_stubs_registered, 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(ks_db_context()->vm_stubs_registered, 1u);
  int times = 0;
  // "KiShaderDestroy" comes before "KiShaderGetArg" in the order, so the first pass had already
  // registered it when it failed. The second pass registers it again, which makes two.
  for (const std::string &r : vm.names()) times += r == "KiShaderDestroy";
  EXPECT_EQ(times, 2) << "the first pass's entries stay";
}

/* ---- shading-context accessors ---------------------------------------------------------------------- */

using Accessor = KtStatus (*)(const KtShaderContextHandle *, void *);
// Ties an entry code to the accessor that should answer for it, so that the tests can go through
// all pairs in loops.
struct AccessorCode {
  KtNat32 code;
  Accessor call;
};
// The codes run from 100 to 152 without 145 and 151, which gives 51 entries. Up to 144 the
// position is the code less 100; after each gap it falls one further behind, so 146 stands at 45
// and 152 at 50.
const AccessorCode kAccessors[] = {
    {100, KiShaderContextGetCi},
    {101, KiShaderContextGetCo},
    {102, KiShaderContextGetCb},
    {103, KiShaderContextGetTi},
    {104, KiShaderContextGetTo},
    {105, KiShaderContextGetPw},
    {106, KiShaderContextGetP},
    {107, KiShaderContextGetE},
    {108, KiShaderContextGetNg},
    {109, KiShaderContextGetN},
    {110, KiShaderContextGetI},
    {111, KiShaderContextGets},
    {112, KiShaderContextGett},
    {113, KiShaderContextGetdPds},
    {114, KiShaderContextGetdPdt},
    {115, KiShaderContextGetxi},
    {116, KiShaderContextGetyi},
    {117, KiShaderContextGetxp},
    {118, KiShaderContextGetyp},
    {119, KiShaderContextGetunitI},
    {120, KiShaderContextGetmodI},
    {121, KiShaderContextGetreverse},
    {122, KiShaderContextGetalpha},
    {123, KiShaderContextGetu},
    {124, KiShaderContextGetv},
    {125, KiShaderContextGetdPdu},
    {126, KiShaderContextGetdPdv},
    {127, KiShaderContextGetdu},
    {128, KiShaderContextGetdv},
    {129, KiShaderContextGetds},
    {130, KiShaderContextGetdt},
    {131, KiShaderContextGetphong_power},
    {132, KiShaderContextGetspecular_power},
    {133, KiShaderContextGetkgauss},
    {134, KiShaderContextGetkmean},
    {135, KiShaderContextGetkabs},
    {136, KiShaderContextGetkmin},
    {137, KiShaderContextGetkmax},
    {138, KiShaderContextGetxf},
    {139, KiShaderContextGetyf},
    {140, KiShaderContextGetFwidth},
    {141, KiShaderContextGetFheight},
    {142, KiShaderContextGetBi},
    {143, KiShaderContextGetBo},
    {144, KiShaderContextGetxs},
    {146, KiShaderContextGetys},
    {147, KiShaderContextGetinside_solid},
    {148, KiShaderContextGetinside_shadow},
    {149, KiShaderContextGetglob_kt},
    {150, KiShaderContextGetsample_type},
    {152, KiShaderContextGetNi},
};

// The installed function is a plain function pointer and can carry no data of its own, so it
// leaves what it was given in these two globals for the test to read.
int g_context_seen = 0;
void *g_out_seen = nullptr;
// Stands in for a prototype's native entry. It returns a status that no accessor gives by itself,
// so seeing 0x123 proves that the call arrived here and that its result was passed on unchanged.
KtStatus reads(void *context, void *out) {
  g_context_seen = *static_cast<int *>(context);
  g_out_seen = out;
  return 0x123;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Accessors : public dbtest::DbTest {};

TEST_F(Accessors, AFreshPrototypeAnswersNone) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  ASSERT_NE(p, nullptr);
  int context = 0;
  const KtShaderContextHandle handle{p, &context};
  kitest::DiagnosticCapture diags;
  // The null output is harmless here, since without an installed function there is nothing that
  // would write to it.
  for (const AccessorCode &a : kAccessors) EXPECT_EQ(a.call(&handle, nullptr), 0x40000022u) << a.code;
  EXPECT_EQ(kAccessors[0].call(nullptr, nullptr), 0x40000022u);
  // A handle without a prototype must give the same status as a missing handle and as a prototype
  // without the entry.
  const KtShaderContextHandle no_prototype{nullptr, &context};
  EXPECT_EQ(kAccessors[3].call(&no_prototype, nullptr), 0x40000022u);
  // One diagnostic per refused call: 51 from the table, one for the null handle and one for the
  // handle without a prototype, 53 in all.
  ASSERT_EQ(diags.numbered(100).size(), 53u);
  EXPECT_EQ(diags.numbered(100)[0].strings, std::vector<std::string>{"kishaddb/db_cache"});
  KiShaderPrototypeDestroyInstance(p);
}

// The function installed for an entry code answers the accessor of that code, and
// only it; codes 145 and 151 have none.
TEST_F(Accessors, EachCodeReachesItsAccessor) {
  KtShaderProto *p = KiShaderPrototypeCreateInstance();
  ASSERT_NE(p, nullptr);
  int context = 7;
  const KtShaderContextHandle handle{p, &context};
  // Setting a null function for a code takes the entry out again, which is what the end of each
  // round below relies on.
  const _data f = ki::data_func(reads), none = ki::data_func(static_cast<KtFunc>(nullptr));
  kitest::DiagnosticCapture diags;
  // Each round installs one function and calls all 51 accessors, so an accessor wired to a wrong
  // code shows up both as a missing answer and as an unexpected one.
  for (const AccessorCode &installed : kAccessors) {
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, installed.code, KI_SHADER_CODE_NATIVE, &f), 0u);
    for (const AccessorCode &a : kAccessors) {
      float out = 0;
      // Cleared before each call, because the local output may have the same address in every pass
      // and an old pointer would then look like a new answer.
      g_out_seen = nullptr;
      const KtStatus s = a.call(&handle, &out);
      // Both names refer to elements of the same table, so equal addresses mean the same entry.
      if (&a == &installed) {
        EXPECT_EQ(s, 0x123u) << a.code;
        EXPECT_EQ(g_out_seen, &out);
        EXPECT_EQ(g_context_seen, 7);
      } else {
        EXPECT_EQ(s, 0x40000022u) << a.code << " with " << installed.code;
      }
    }
    // Without this removal the functions of earlier rounds would still answer and the expected
    // refusals would fail.
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, installed.code, KI_SHADER_CODE_NATIVE, &none), 0u);
  }
  EXPECT_EQ(kAccessors[45].code, 146u);
  // The two missing codes are refused when a function is set for them, not just left without an
  // accessor.
  EXPECT_TRUE(KiShaderPrototypeSetEntryCode(p, 145, KI_SHADER_CODE_NATIVE, &f) & 2u);
  EXPECT_TRUE(KiShaderPrototypeSetEntryCode(p, 151, KI_SHADER_CODE_NATIVE, &f) & 2u);
  KiShaderPrototypeDestroyInstance(p);
}

/* ---- a compiled program calls both modules ------------------------------------------------------ */

struct Everything : kitest::KernelUp {
  // The memory module is started by itself before the others are installed, and a second start
  // brings those up. The statuses are joined with or, so a failure of either start is still
  // visible to the test.
  Everything() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryVirtualMachine);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// gain(shader) = the shader's argument "gain" times the y of KiReflect((1, -1, 0), (0, 1, 0)).
TEST(CompiledPrograms, CallTheShaderDatabaseAndTheShadingModuleByName) {
  Everything k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  // The value 0.75 is exact in binary, and the result is compared without a tolerance further
  // down.
  const _data gain = ki::data_float(0.75f);
  ASSERT_NE(dbtest::define(KI_SHADER_CLASS_COLOUR, "gain shader", dbtest::V700,
                           {dbtest::param("gain", dbtest::V700, 1, 0, KI_TYPE_FLOAT, &gain)}),
            nullptr);
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "gain shader");
  ASSERT_NE(shader, nullptr);

  using kitest::vmasm::Code;
  Code c;
  c.op(476).op(504, 0).op(153).op(493);      // prep_ncall; the shader
  c.op(452, 0).op(493);                      // the name
  c.op(495, 3).op(493).op(475, 0).op(115);   // native record 3 for the value; KiShaderGetArg; its status
  c.op(495, 3).op(502, 8).op(152);           // the value's float
  // Three vectors of three 4-byte floats need 36 bytes: out at offset 0, the incident direction at
  // 12 and the normal at 24. The stores and the call below use these same offsets.
  c.op(451, 36);                             // out, I, N on the local heap
  c.op(450, 12).real(232, 1).real(232, -1).real(232, 0).op(115);
  c.op(450, 24).real(232, 0).real(232, 1).real(232, 0).op(115);
  c.op(476).op(450, 0).op(493).op(450, 12).op(493).op(450, 24).op(493).op(475, 1);  // KiReflect
  // The y component is the second float of the vector at offset 0, hence 4 bytes in.
  c.op(450, 0).op(502, 4).op(152);           // out.y
  c.op(267).op(111, 1);                      // times the gain
  kitest::vmasm::Program p;
  // The order is part of the program: the call instructions above name their function by position,
  // 0 for the argument query and 1 for the reflection.
  p.imports = {"KiShaderGetArg", "KiReflect"};
  // The argument's name with its closing zero; the code reaches it as block 0.
  p.blocks = {{'g', 'a', 'i', 'n', 0}};
  p.add("gain", c, KI_TYPE_FLOAT);
  const kitest::vmasm::Bytes block = p.build();
  KtByteCodeProgram *prog = nullptr;
  ASSERT_EQ(KsByteCodeProgramCreate(block.data(), &prog), 0u);
  // The same two vectors as in the byte code, so that the expected y comes from a direct call of
  // the same function instead of a constant.
  KtVector out{}, incident{1, -1, 0}, normal{0, 1, 0};
  KiReflect(&out, &incident, &normal);
  _data arg = ki::data_ptr(shader), r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "gain", &arg, 1, &r), 0u);
  EXPECT_EQ(r.type, KtType{KI_TYPE_FLOAT});
  EXPECT_EQ(r.value.flt, 0.75f * out.y);
  // Were y zero, the product would be zero whatever gain had been read, and the comparison above
  // would prove nothing.
  EXPECT_NE(out.y, 0.0f);
  EXPECT_EQ(KsByteCodeProgramDestroy(prog), 0u);
  KiShaderDestroy(shader);
}

}  // namespace
