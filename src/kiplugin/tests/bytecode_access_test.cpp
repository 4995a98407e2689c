// Compiled programs reach the shading module's light accessors by name through the
// real bytecode machine, and read what native code set.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_vm_asm.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kivm.h"
#include "ki_shading_util.h"
#include "si_internal.h"
#include "core/si_core.h"

namespace {

namespace va = kitest::vmasm;

constexpr unsigned kPrepNcall = 476, kNcall = 475, kLdargs = 504, kLdiPtr = 153, kPushnargSp = 493,
                   kAddToPointer = 502, kLoadFloat = 152, kMulByFloat = 265, kRet = 111;

// Each test gets a fresh kernel from the KernelUp base. On teardown the destructor body runs
// first, then the capture goes, then the base, so the program is destroyed while the modules are
// still up.
struct Machine : ::testing::Test, kitest::KernelUp {
  Machine() {
    KiInstallModule(KiEntryMemory);
    // The memory module is started alone first, so that the capture exists before the other
    // modules are installed and started by the second start.
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryShader, KiEntryVirtualMachine})
      KiInstallModule(e);
    KiSystemStart();
    // The bytecode normal test depends on this update: it expects the shading module to have
    // filled in invoke_bytecode_by_id by then.
    KiSystemUpdate();
  }
  // program is still null here when a test compiled nothing, as in the sample list test.
  ~Machine() override { KsByteCodeProgramDestroy(program); }

  // Calls import 0 with the function's pointer argument; `then` runs on the result.
  static va::Code call_with_argument(const va::Code &then) {
    va::Code c;
    // The address of argument slot 0 is taken, the pointer stored there is loaded and passed on,
    // and only then is the import called.
    c.op(kPrepNcall).op(kLdargs, 0).op(kLdiPtr).op(kPushnargSp).op(kNcall, 0);
    // Nothing is added after these bytes, so `then` has to end with its own kRet.
    c.raw(then.bytes, then.records);
    return c;
  }

  // Builds a program with the single function "read", runs it and hands back its result. The type
  // must match what `then` leaves: a pointer for a bare return, a float after kLoadFloat. If the
  // program cannot be created the result is an empty value, so a caller notices a failure only by
  // checking the value. Each call overwrites program, so an earlier one must be destroyed first.
  _data run(const char *import, const va::Code &then, KtNat32 type, void *argument) {
    va::Program p;
    // The only import, hence the index 0 that call_with_argument gives to kNcall.
    p.imports = {import};
    p.add("read", call_with_argument(then), type);
    const va::Bytes block = p.build();
    if (KsByteCodeProgramCreate(block.data(), &program)) return ki::data_none();
    _data args[1] = {ki::data_ptr(argument)}, result = ki::data_none();
    KsByteCodeProgramInvoke(program, "read", args, 1, &result);
    return result;
  }

  std::unique_ptr<kitest::DiagnosticCapture> capture;
  // Owned by the fixture; null means there is nothing to destroy.
  KtByteCodeProgram *program = nullptr;
};

TEST_F(Machine, AProgramReadsTheLightsShader) {
  KtGenericLight light{};
  // Only this address is compared. It is not a shader, so nothing may read through it.
  int shader = 0;
  ASSERT_EQ(KiLightSetShader(&light, &shader), 0u);
  const _data r = run("KiLightGetShader", va::Code().op(kRet, 1), KI_TYPE_POINTER, &light);
  EXPECT_EQ(r.value.ptr, &shader);
}

TEST_F(Machine, AProgramReadsTheMediumsColour) {
  KtLightMedium medium{};
  // Three different values, so a wrong offset shows: offset 0 would give 0.125 and offset 8 would
  // give 0.75. All three are exact in binary, which allows the comparison without a tolerance.
  ASSERT_EQ(KiLightMediumSetColour(&medium, KtColour{0.125f, 0.5f, 0.75f}), 0u);
  // The green component: the colour's address, four bytes on, read as a float.
  const _data r = run("KiLightMediumGetColour", va::Code().op(kAddToPointer, 4).op(kLoadFloat).op(kRet, 1),
                      KI_TYPE_FLOAT, &medium);
  EXPECT_EQ(r.value.flt, 0.5f);
}

// The colour the light's uniforms method wrote, and its shadow map as its shadow data.
TEST_F(Machine, AProgramReadsTheLightsActualColourAndShadowData) {
  KtGenericLight light{};
  light.colour = KtColour{0.25f, 0.5f, 0.875f};
  // Blue is the third float, so its offset is 2 * 4 = 8 bytes.
  const _data blue = run("KiLightGetActualColour", va::Code().op(kAddToPointer, 8).op(kLoadFloat).op(kRet, 1),
                         KI_TYPE_FLOAT, &light);
  EXPECT_EQ(blue.value.flt, 0.875f);
  // The second run overwrites the pointer, so the first program is released here. It must also be
  // nulled: if the assertion below ends the test early, the destructor would otherwise destroy the
  // same program again.
  KsByteCodeProgramDestroy(program);
  program = nullptr;
  int map = 0;
  ASSERT_EQ(KiLightSetShadowData(&light, &map), 0u);
  EXPECT_EQ(light.shadow_map, &map);
  const _data r = run("KiLightGetShadowData", va::Code().op(kRet, 1), KI_TYPE_POINTER, &light);
  EXPECT_EQ(r.value.ptr, &map);
}

// The height 2 x, natively and as the program's function "height" (its point argument
// arrives as the address of the caller's point, then the data pointer).
KtFloat twice_x(const KtPoint *p, void *) { return 2.0f * p->x; }

TEST_F(Machine, TheBytecodeNormalRunsTheProgramsHeightAndAgreesWithTheNativeOne) {
  SiContext *c = ks_si_context();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->invoke_bytecode_by_id, nullptr) << "the shading module found the machine at update";
  KtShaderGlobals *g = c->globals;
  ASSERT_NE(g, nullptr);
  // N and Pw are pointers that the next lines write through, so this call has to come before them;
  // Ng is held by value.
  ks_si_globals_own_storage(g);
  *g->N = KtVector{0, 0, 1};
  g->Ng = KtVector{0, 0, 1};
  *g->Pw = KtPoint{0, 0, 0};
  c->per_pixel_direction = 0;
  // The step runs along x only, the one direction in which the height 2 x changes. Both
  // calculations read the same globals and so work with the same step.
  c->rays.du[0] = 0.05;
  c->rays.du[1] = c->rays.du[2] = 0;
  va::Program p;
  // Slot 0 holds the point's address. x is its first member, so the float is loaded with no offset
  // and then doubled: x = 0.5 gives the height 1.
  p.add("height", va::Code().op(kLdargs, 0).op(kLdiPtr).op(kLoadFloat).real(kMulByFloat, 2.0).op(kRet, 1),
        KI_TYPE_FLOAT);
  const va::Bytes block = p.build();
  ASSERT_EQ(KsByteCodeProgramCreate(block.data(), &program), 0u);
  // The bytecode calculation takes a function id instead of a name, so "height" is looked up once
  // before the loop.
  KtNat32 id = 0;
  ASSERT_EQ(KsByteCodeProgramGetFunctionID(program, "height", &id), 0u);
  for (const KtPoint at : {KtPoint{0, 0, 0}, KtPoint{0.5f, -0.25f, 1}}) {
    // The bytecode result starts at 9, 9, 9, so a call that reports success without writing fails
    // the comparisons below.
    KtVector native{}, bytecode{9, 9, 9};
    ASSERT_EQ(KiCalculateNormal3D(&native, &at, twice_x, nullptr), 0u);
    ASSERT_EQ(KiCalculateNormal3DBytecode(&bytecode, &at, program, id, nullptr), 0u);
    EXPECT_NEAR(bytecode.x, native.x, 1e-6);
    EXPECT_NEAR(bytecode.y, native.y, 1e-6);
    EXPECT_NEAR(bytecode.z, native.z, 1e-6);
    // The surface z = 2 x has the tangent (1, 0, 2), so its normal is (-2, 0, 1) / sqrt(5), with x
    // about -0.894. The slope is the same everywhere, so one value serves both points.
    EXPECT_NEAR(native.x, -2 / std::sqrt(5.0), 1e-4) << "tilted against the ramp";
  }
}

// No fixture is used and no module is started, so these accessors have to work from the record
// alone.
TEST(LightAccess, NullRecordsReadAsZeroAndRefuseSets) {
  EXPECT_EQ(KiLightGetShader(nullptr), nullptr);
  EXPECT_EQ(KiLightGetShadowType(nullptr), 0);
  EXPECT_EQ(KiLightContextGetPoint(nullptr), nullptr);
  EXPECT_EQ(KiLightSampleGetModL(nullptr), 0.0f);
  EXPECT_EQ(KiLightMediumGetColour(nullptr), nullptr);
  EXPECT_EQ(KiLightGetShadowData(nullptr), nullptr);
  EXPECT_EQ(KiLightGetActualColour(nullptr), nullptr);
  EXPECT_EQ(KiLightSetShadowData(nullptr, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiLightSetShader(nullptr, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiLightSampleSetL(nullptr, KtVector{0, 0, 1}), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiLightMediumSetBounds(nullptr, nullptr), KI_STATUS_BAD_ARG);
  KtLightMedium medium{};
  const KtFloat bounds[6] = {-1, -2, -3, 1, 2, 3};
  ASSERT_EQ(KiLightMediumSetBounds(&medium, bounds), 0u);
  // Index 5 is the last of the six floats, so the whole array has to be reachable and not just its
  // first half.
  EXPECT_EQ(KiLightMediumGetBounds(&medium)[5], 3.0f);
  EXPECT_EQ(KiLightMediumSetBounds(&medium, nullptr), KI_STATUS_BAD_ARG);
}

}  // namespace

TEST_F(Machine, AProgramReadsTheShaderOfAReferenceNode) {
  int shader = 0;
  _KtGenericReference node{};
  // A circle of one: the node is both the last and the first of its list.
  node.next = &node;
  ASSERT_EQ(KiShaderReferenceSetShader(&node, reinterpret_cast<struct _KtShader *>(&shader)), 0u);
  const _data r = run("KiShaderReferenceGetShader", va::Code().op(kRet, 1), KI_TYPE_POINTER, &node);
  EXPECT_EQ(r.value.ptr, &shader);
}

// The sample lists the shading module builds read back through the accessors: a list's
// handle is its last node, whose next is the first.
TEST_F(Machine, TheSampleReferenceAccessorsWalkABuiltList) {
  KtLightSample first{}, second{};
  KtGenericReference list = KiLightSampleReferenceCreate(&first);
  ASSERT_NE(list, nullptr);
  // The handle moves when a node is appended, so the returned one must replace the old.
  list = KiLightSampleReferenceAppend(list, KiLightSampleReferenceCreate(&second));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(KiLightSampleReferenceGetSample(list), &second) << "the handle is the last node";
  KtGenericReference head = KiLightSampleReferenceGetNext(list);
  EXPECT_EQ(KiLightSampleReferenceGetSample(head), &first);
  EXPECT_EQ(KiLightSampleReferenceGetNext(head), list) << "a circle of two";
  // The samples are locals of this test, so destroying the list must leave them alone.
  EXPECT_EQ(KiLightSampleReferenceDestroy(list, false), 0u);
}

// Each reference record: its setters write the link and the record its getters read,
// and a null node reads as null and refuses both sets.
TEST(ReferenceAccess, EachNodeKeepsWhatWasSetAndANullNodeRefuses) {
  int record = 0;
  // One address serves all four record types through casts; only its identity is compared.
  void *const r = &record;
  {
    // a links to b but b links nowhere, so the setters must not need a closed circle.
    _KtPluginLightReference a{}, b{};
    EXPECT_EQ(KiPluginLightReferenceSetNext(&a, &b), 0u);
    EXPECT_EQ(KiPluginLightReferenceSetLight(&a, static_cast<KtPluginLight *>(r)), 0u);
    EXPECT_EQ(KiPluginLightReferenceGetNext(&a), &b);
    EXPECT_EQ(KiPluginLightReferenceGetLight(&a), r);
    EXPECT_EQ(KiPluginLightReferenceGetNext(nullptr), nullptr);
    EXPECT_EQ(KiPluginLightReferenceGetLight(nullptr), nullptr);
    EXPECT_EQ(KiPluginLightReferenceSetNext(nullptr, &b), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiPluginLightReferenceSetLight(nullptr, nullptr), KI_STATUS_BAD_ARG);
  }
  {
    _KtGenericReference a{}, b{};
    EXPECT_EQ(KiLightSampleReferenceSetNext(&a, &b), 0u);
    EXPECT_EQ(KiLightSampleReferenceSetSample(&a, static_cast<KtLightSample *>(r)), 0u);
    EXPECT_EQ(KiLightSampleReferenceGetNext(&a), &b);
    EXPECT_EQ(KiLightSampleReferenceGetSample(&a), r);
    EXPECT_EQ(KiLightSampleReferenceGetSample(nullptr), nullptr);
    EXPECT_EQ(KiLightSampleReferenceSetSample(nullptr, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiLightSampleReferenceSetNext(nullptr, &b), KI_STATUS_BAD_ARG);
  }
  {
    KtSCref a{}, b{};
    EXPECT_EQ(KiShadeContextReferenceSetNext(&a, &b), 0u);
    EXPECT_EQ(KiShadeContextReferenceSetShade(&a, static_cast<KtShadeContext *>(r)), 0u);
    EXPECT_EQ(KiShadeContextReferenceGetNext(&a), &b);
    EXPECT_EQ(KiShadeContextReferenceGetShade(&a), r);
    EXPECT_EQ(KiShadeContextReferenceGetShade(nullptr), nullptr);
    EXPECT_EQ(KiShadeContextReferenceSetShade(nullptr, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiShadeContextReferenceSetNext(nullptr, &b), KI_STATUS_BAD_ARG);
  }
  {
    // The same node type as for light samples above, here holding a shader.
    _KtGenericReference a{}, b{};
    EXPECT_EQ(KiShaderReferenceSetNext(&a, &b), 0u);
    EXPECT_EQ(KiShaderReferenceSetShader(&a, static_cast<struct _KtShader *>(r)), 0u);
    EXPECT_EQ(KiShaderReferenceGetNext(&a), &b);
    EXPECT_EQ(KiShaderReferenceGetShader(&a), r);
    EXPECT_EQ(KiShaderReferenceGetShader(nullptr), nullptr);
    EXPECT_EQ(KiShaderReferenceSetShader(nullptr, nullptr), KI_STATUS_BAD_ARG);
    EXPECT_EQ(KiShaderReferenceSetNext(nullptr, &b), KI_STATUS_BAD_ARG);
  }
}
