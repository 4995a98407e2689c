// The renderer's entry, its controls with their defaults and types, the controls
// fixed while an image is drawn, and the call-back table's hooks and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gl_internal.h"
#include "gl_lighting.h"
#include "gl_prim_objects.h"
#include "gl_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_shader_calls.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiopengl.h"

namespace {

using Kernel = gltest::RendererKernel;

// Checks the renderer module from outside: what its entry answers, how its controls and call-backs
// behave through the kernel and through the module's own functions, which native stubs it
// registers, and how its start and end cope with failures. The fixture serves the tests that need
// an ordinary running renderer; the others build their own kernels, with a fake machine, without
// geometry, or with the module started and ended by hand. Functions come back from the entry in
// the value's func field and are cast to the signature of the query. kiopengl::vars() ties these
// together: it is set while the module is up and null after a failed start or an end, so a test
// that ends the module by hand starts it again before its kernel goes down.
class RendererModule : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture object for each test, so the kernel is built and destroyed
  // around every one of them.
  Kernel kernel_;
};

// Takes the value by copy so that a temporary can be passed where KiControlSet wants an address.
// It goes through the kernel, unlike the module's raw set function used further down.
KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }

KtStatus some_hook() { return 0; }

TEST_F(RendererModule, TheEntryNamesTheRelease) {
  // Tests the failure bit alone, so a start status that carries other bits still passes.
  ASSERT_EQ(kernel_.start_status & KI_STATUS_FAIL, 0u);
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_MODULE_NUMBER, &a), 0u);
  EXPECT_EQ(a.value.nat32, 111u);
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_BANNER, &a), 0u);
  EXPECT_STREQ(a.value.string, "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4");
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_VERSION, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x07077301u);
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x47F0BDDFu);
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_INITIALISE, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(a.value.func)(), KI_STATUS_FAIL);  // a second initialise
  // The word answers with their types; a query the module has nothing for answers type 0.
  const struct {
    KtNat32 query;
    KtType type;
    KtNat32 word;
  } words[] = {{KI_QUERY_INTERFACE_VERSION, KI_TYPE_INT32, 4},  {KI_QUERY_MODULE_NUMBER, KI_TYPE_NAT32, 111},
               {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x07077301u},  {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x47F0BDDFu},
               {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1},    {KI_QUERY_PURGE, KI_TYPE_NULL, 0},
               {KI_QUERY_PROCESS_NAME, KI_TYPE_NULL, 0}};
  for (const auto &w : words) {
    // Cleared before each query, so the type and word compared below cannot be left over from the
    // previous answer.
    a = ki::data_none();
    ASSERT_EQ(KiEntryOpenGL(w.query, &a), 0u) << w.query;
    EXPECT_EQ(a.type, w.type) << w.query;
    // An answer of type null carries no value, so its word is not compared. The signed and boolean
    // answers are read through nat32 because the members of the value share storage.
    if (w.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.nat32, w.word) << w.query;
    }
  }
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_NAME, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_STRING);
  EXPECT_STREQ(a.value.string, "kiopengl");
}

TEST_F(RendererModule, EveryControlStartsAtItsDefaultWithItsType) {
  struct Case {
    KtNat32 key;
    KtType type;
    KtNat32 word;  // the value word; floats by their bits
  };
  // Copies the bits of the float instead of converting its value, so one integer column can hold
  // the defaults of all the types: 1.0 becomes 0x3F800000 and 0.5 becomes 0x3F000000.
  const auto bits = [](KtFloat f) {
    KtNat32 w;
    std::memcpy(&w, &f, sizeof w);
    return w;
  };
  const Case cases[] = {
      {0x6F0001, KI_TYPE_ENUM, 0},      {0x6F0002, KI_TYPE_ENUM, 1},        {0x6F0003, KI_TYPE_ENUM, 1},
      {0x6F0004, KI_TYPE_ENUM, 2},      {0x6F0005, KI_TYPE_ENUM, 5},        {0x6F0006, KI_TYPE_ENUM, 4},
      {0x6F0007, KI_TYPE_ENUM, 1},      {0x6F0008, KI_TYPE_POINTER, 0},     {0x6F0009, KI_TYPE_NAT32, 20},
      {0x6F000B, KI_TYPE_BOOLEAN, 1},   {0x6F000C, KI_TYPE_BOOLEAN, 1},     {0x6F000D, KI_TYPE_BOOLEAN, 0},
      {0x6F000E, KI_TYPE_BITFIELD, 3},  {0x6F000F, KI_TYPE_NAT32, 128},     {0x6F0010, KI_TYPE_ENUM, 4},
      {0x6F0011, KI_TYPE_ENUM, 1},      {0x6F0012, KI_TYPE_BOOLEAN, 0},     {0x6F0013, KI_TYPE_ENUM, 0},
      {0x6F0014, KI_TYPE_BOOLEAN, 0},   {0x6F0015, KI_TYPE_BOOLEAN, 1},     {0x6F0016, KI_TYPE_ENUM, 1},
      {0x6F0018, KI_TYPE_NAT32, 256},   {0x6F0019, KI_TYPE_BOOLEAN, 1},     {0x6F001A, KI_TYPE_ENUM, 0},
      {0x6F001B, KI_TYPE_ENUM, 2},      {0x6F001D, KI_TYPE_BOOLEAN, 0},     {0x6F001E, KI_TYPE_BOOLEAN, 0},
      {0x6F001F, KI_TYPE_NAT32, 64},    {0x6F0020, KI_TYPE_BOOLEAN, 0},     {0x6F0021, KI_TYPE_BOOLEAN, 0},
      {0x6F0022, KI_TYPE_BITFIELD, 0},  {0x6F0023, KI_TYPE_BITFIELD, 0},    {0x6F0024, KI_TYPE_BITFIELD, 0},
      {0x6F0025, KI_TYPE_ENUM, 0},      {0x6F0026, KI_TYPE_BITFIELD, 1},    {0x6F0027, KI_TYPE_ENUM, 0},
      {0x6F0028, KI_TYPE_BOOLEAN, 0},   {0x6F0029, KI_TYPE_BOOLEAN, 0},     {0x6F002A, KI_TYPE_BITFIELD, 0},
      {0x6F002B, KI_TYPE_ENUM, 1},      {0x6F0400, KI_TYPE_INT32, 0},       {0x6F0401, KI_TYPE_INT32, 0},
      {0x6F0403, KI_TYPE_FLOAT, bits(1)}, {0x6F0404, KI_TYPE_BOOLEAN, 0},   {0x6F0407, KI_TYPE_FLOAT, bits(0.5f)},
      {0x6F0408, KI_TYPE_BOOLEAN, 0},   {0x6F0409, KI_TYPE_ENUM, 0},        {0x6F040A, KI_TYPE_BOOLEAN, 1},
      {0x6F040B, KI_TYPE_BOOLEAN, 0}};
  for (const Case &c : cases) {
    _data d = ki::data_none();
    // Printed in hexadecimal so that a failing key can be found in the table as it is written
    // there.
    ASSERT_EQ(KiControlGet(c.key, &d), 0u) << std::hex << c.key;
    EXPECT_EQ(d.type, c.type) << std::hex << c.key;
    EXPECT_EQ(d.value.nat32, c.word) << std::hex << c.key;
  }
  // A colour has three components and does not fit the single word of the table above, so the
  // colours are compared apart.
  struct Colour {
    KtNat32 key;
    KtColour value;
  };
  for (const Colour &c : {Colour{0x6F000A, {0, 0, 0}}, Colour{0x6F0017, {1, 1, 1}}}) {
    _data d = ki::data_none();
    ASSERT_EQ(KiControlGet(c.key, &d), 0u);
    EXPECT_EQ(d.type, KI_TYPE_COLOUR);
    // Compares bytes, which is stricter than comparing floats: a negative zero would not pass for
    // 0.
    EXPECT_EQ(std::memcmp(&d.value.colour, &c.value, sizeof(KtColour)), 0) << std::hex << c.key;
  }
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(0x6F0405, &d), 0u);
  EXPECT_STREQ(d.value.string, "glsl_shader");
}

TEST_F(RendererModule, SetsKeepTheirValueWordAndTheTableType) {
  // The module stores the word whatever type comes with it.
  _data entry = ki::data_none();
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_CONTROL_SET, &entry), 0u);
  _data word = ki::data_nat32(4);
  // Calls the module's own set function, so the word arrives with its nat32 type intact. Reading
  // the control back then gives an enum of 4: the value comes from the caller and the type from
  // the module's table.
  EXPECT_EQ(reinterpret_cast<KtModuleControlFunc>(entry.value.func)(KI_CTL_GL_DRAW_STYLE, &word), 0u);
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_GL_DRAW_STYLE, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_ENUM);
  EXPECT_EQ(d.value.enumeration, 4u);
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = {0.25f, 0.5f, 0.75f};
  ASSERT_EQ(KiControlSet(KI_CTL_GL_BACKGROUND_COLOUR, &colour), 0u);
  ASSERT_EQ(KiControlGet(KI_CTL_GL_BACKGROUND_COLOUR, &d), 0u);
  EXPECT_EQ(d.value.colour.b, 0.75f);
  // An array and not a literal, because it is changed after the set. Had the renderer kept the
  // pointer, the read below would give "Xine".
  char prefix[] = "mine";
  ASSERT_EQ(set(KI_CTL_GL_PROGRAM_DEBUG_PREFIX, ki::data_string(prefix)), 0u);
  prefix[0] = 'X';  // the renderer keeps its own copy
  ASSERT_EQ(KiControlGet(KI_CTL_GL_PROGRAM_DEBUG_PREFIX, &d), 0u);
  EXPECT_STREQ(d.value.string, "mine");
}

TEST_F(RendererModule, RefusedAndIgnoredControlsChangeNothing) {
  kitest::DiagnosticCapture capture;
  // The address of the capture serves merely as some non-null pointer. The set is accepted, yet
  // the control still reads null afterwards.
  EXPECT_EQ(set(KI_CTL_GL_IGNORED, ki::data_ptr(&capture)), 0u);
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_GL_IGNORED, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_POINTER);
  EXPECT_EQ(d.value.ptr, nullptr);
  EXPECT_EQ(set(KI_CTL_GL_SHADOW_DEPTHS, ki::data_bits(1)), KI_STATUS_FAIL);
  _data entry = ki::data_none();
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_CONTROL_SET, &entry), 0u);
  // Goes past the kernel, so the status checked for the unknown keys is the module's own answer.
  auto raw_set = reinterpret_cast<KtModuleControlFunc>(entry.value.func);
  _data word = ki::data_nat32(1);
  // These keys are gaps in the table of defaults or lie just past the end of its two ranges:
  // 0x6F002C follows 0x6F002B, and 0x6F040C follows 0x6F040B.
  for (KtNat32 unknown : {0x6F002Cu, 0x6F0402u, 0x6F0406u, 0x6F040Cu}) EXPECT_EQ(raw_set(unknown, &word), 0x102u);
  // The refusals above are told by their status alone, with no diagnostic raised.
  EXPECT_TRUE(capture.all().empty());
}

TEST_F(RendererModule, SwapAndClearAreFixedWhileAnImageIsDrawn) {
  // The flag is raised by hand, which puts the controls in their fixed state without drawing an
  // image.
  kiopengl::vars()->image_in_progress = true;
  for (KtNat32 key : {KI_CTL_GL_SUPPRESS_SWAP, KI_CTL_GL_CLEAR_MASK}) {
    _data before = ki::data_none(), after = ki::data_none();
    ASSERT_EQ(KiControlGet(key, &before), 0u);
    _data changed = before;
    // Flipping the lowest bit gives a different value whatever the current one is, for example 3
    // becomes 2. Setting an equal value could not show whether the refused set had been stored
    // after all.
    changed.value.nat32 ^= 1;
    EXPECT_EQ(KiControlSet(key, &changed), KI_STATUS_FAIL) << std::hex << key;
    ASSERT_EQ(KiControlGet(key, &after), 0u);
    EXPECT_EQ(after.value.nat32, before.value.nat32) << std::hex << key;
  }
  // With the flag down the same two controls accept a set again, which ties the refusal to the
  // image in progress and not to the keys.
  kiopengl::vars()->image_in_progress = false;
  EXPECT_EQ(set(KI_CTL_GL_CLEAR_MASK, ki::data_bits(0)), 0u);
  EXPECT_EQ(set(KI_CTL_GL_SUPPRESS_SWAP, ki::data_bool(1)), 0u);
}

TEST_F(RendererModule, OnlyHooksAreSetAndTheShadowHookOnlySet) {
  kitest::DiagnosticCapture capture;
  const KtFunc hook = reinterpret_cast<KtFunc>(some_hook);
  // These ids are free slots: what is set through the kernel is what a get returns.
  for (KtNat32 id : {0x6F0004u, 0x6F0005u, 0x6F0009u, 0x6F001Du, 0x6F001Eu, 0x6F001Fu, 0x6F002Eu}) {
    ASSERT_EQ(KiCallBackSet(id, hook), 0u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), hook) << std::hex << id;
  }
  _data entry = ki::data_none();
  ASSERT_EQ(KiEntryOpenGL(KI_QUERY_CALLBACK, &entry), 0u);
  auto call_back = reinterpret_cast<KtModuleCallBackFunc>(entry.value.func);
  // The slot is passed by address for both operations; a set takes the function from it.
  KtFunc slot = hook;
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CB_GL_SHADOW_MAP_HOOK, &slot), 0u);
  // Looks into the record directly, since a get of this hook is refused and could not confirm the
  // set.
  EXPECT_EQ(kiopengl::vars()->hooks.shadow_map, hook);
  // Must come before the refused calls below, which do raise diagnostics.
  EXPECT_TRUE(capture.all().empty());
  EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CB_GL_SHADOW_MAP_HOOK, &slot), KI_STATUS_BAD_ARG);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, 0x6F0010u, &slot), KI_STATUS_BAD_ARG);
  // One for the get of the shadow hook and one for the get of 0x6F0010.
  EXPECT_EQ(capture.numbered(1278).size(), 2u);
  // 0x6F0001 answers one of the module's own functions, so it can be read but not replaced.
  EXPECT_EQ(call_back(KI_CALLBACK_SET, 0x6F0001u, &slot), KI_STATUS_BAD_ARG);
  const auto refused = capture.numbered(1277);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, KI_STATUS_BAD_ARG);
  EXPECT_EQ(refused[0].module, 111u);
}

TEST_F(RendererModule, TheLineStippleStartsAsFactorOneAndAlternateFours) {
  EXPECT_EQ(kiopengl::vars()->line_stipple.factor, 1);
  // Read as a glLineStipple pattern, lowest bit first, 0x0F0F draws four pixels, skips four and
  // repeats; with factor 1 each bit covers one pixel.
  EXPECT_EQ(kiopengl::vars()->line_stipple.pattern, 0x0F0F);
}

}  // namespace

namespace {

TEST_F(RendererModule, CallBacksAnswerTheirFunctions) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  };
  // Generic because the functions have different signatures. The cast pointers are compared as
  // addresses and not called through this type.
  const auto f = [](auto function) { return reinterpret_cast<KtFunc>(function); };
  // The ids that the hook test sets, such as 0x6F0004 and 0x6F002E, are left out, since their
  // answer depends on what was last set.
  const Case cases[] = {
      {0x6F0001u, f(KiOpenGLInitialise)},
      {0x6F0002u, f(KiOpenGLTerminate)},
      {0x6F0003u, f(KiOpenGLRender)},
      {0x6F0006u, f(KiOpenGLViewSet)},
      {0x6F0007u, f(KiOpenGLBackgroundSet)},
      {0x6F0008u, f(KiOpenGLLightListSet)},
      {0x6F000Au, f(KiOpenGLPrimitiveListInvalidate)},
      {0x6F000Bu, f(KiOpenGLLightSet)},
      {0x6F000Cu, f(KiOpenGLPrimitiveRender)},
      {0x6F000Du, f(KiOpenGLPrimitiveInvalidate)},
      {0x6F000Eu, f(KiOpenGLShaderInvalidate)},
      {0x6F0011u, f(KiOpenGLToneListSet)},
      {0x6F0012u, f(KiOpenGLToneListInvalidate)},
      {0x6F0013u, f(KiOpenGLPolygonOffsetEnable)},
      {0x6F0014u, f(KiOpenGLPolygonOffsetDisable)},
      {0x6F0015u, f(KiOpenGLViewGet)},
      {0x6F0020u, f(KiOpenGLShadowMapCreate)},
      {0x6F0021u, f(KiOpenGLLightListShadowMapCreate)},
      {0x6F0022u, f(KiOpenGLShadowMapIsAvailable)},
      {0x6F0023u, f(KiOpenGLShadowMapIsValid)},
      {0x6F0024u, f(KiOpenGLMaterialInvalidate)},
      {0x6F0026u, f(KiOpenGLLightGroupInvalidate)},
      {0x6F0027u, f(KiOpenGLLightGroupReferenceInvalidate)},
      {0x6F0028u, f(KiOpenGLSetAnnotationFunction)},
      {0x6F0029u, f(KiOpenGLRemoveAnnotationFunction)},
      {0x6F002Au, f(KiOpenGLProcRenContextQuery)},
      {0x6F002Bu, f(KiOpenGLProcRenContextSet)},
      {0x6F002Cu, f(KiOpenGLMaterialRepInvalidate)},
      {0x6F002Fu, f(KiOpenGLGeneralInvalidate)},
      {0x6F0030u, f(KiOpenGLQuery)},
      {0x6F0032u, f(KiOpenGLReflectorListSet)},
      {0x6F0033u, f(KiOpenGLReflectorListGet)},
      {0x6F0034u, f(KiOpenGLClipPlaneSet)},
      {0x6F0035u, f(KiOpenGLClipPlaneGet)},
      {0x6F0036u, f(KiOpenGLLineStippleSet)},
      {0x6F0037u, f(KiOpenGLLineStippleGet)},
      {0x6F0038u, f(KiOpenGLRenderHiddenLine)},
      {0x6F0039u, f(KiOpenGLInvalidate)},
      {0x6F003Au, f(KiOpenGLDecalInvalidate)},
      {0x6F003Bu, f(KiOpenGLDecalRepInvalidate)},
      {0x6F0400u, f(KiOpenGLProcRenContextGetColour)},
      {0x6F0401u, f(KiOpenGLProcRenContextGetPass)},
      {0x6F0402u, f(KiOpenGLProcRenEvalLightingElements)},
      {0x6F0403u, f(KiOpenGLProcRenEvalLighting)},
      {0x6F0404u, f(KiOpenGLProcRenEvalColour)},
      {0x6F0405u, f(KiOpenGLProcRenEvalTexCoords)},
      {0x6F0406u, f(KiOpenGLSetTexCoords)},
      {0x6F0407u, f(KiOpenGLEvaluateTexCoords)},
      {0x6F0408u, f(KiOpenGLProceduralClassSetCallback)},
      {0x6F0409u, f(KiOpenGLProceduralClassDestroy)},
      {0x6F040Au, f(KiOpenGLProceduralClassCreate)},
      {0x6F040Bu, f(KiOpenGLPrimitiveSetProceduralClass)},
      {0x6F040Cu, f(KiOpenGLSetDrawBuffer)},
      {0x6F040Du, f(KiOpenGLGetDrawBuffer)},
  };
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  // The default hooks are the frame's own.
  EXPECT_EQ(KiCallBackGet(KI_CB_GL_IMAGE_BEGIN_HOOK), reinterpret_cast<KtFunc>(kiopengl::default_image_begin));
  // No hook has been set in this test's kernel, so the get shows what the start put there.
  EXPECT_EQ(KiCallBackGet(KI_CB_GL_PLIST_RENDER_HOOK), reinterpret_cast<KtFunc>(kiopengl::default_plist_render));
}

std::vector<std::string> g_stubs;  // the renderer's (the kernel registers its own beside them)
// Global, like the list, because the call-back is a plain function with no argument to carry
// state. It has to be set before a WithMachine is built, as registration already happens during
// that kernel's start.
KtStatus g_stub_answer = 0;         // what the machine answers the renderer's registrations
KtStatus register_stub(const char *name, KtNativeStub) {
  const std::string n(name);
  // rfind with position 0 can match only at the start of the name, so this is a prefix test. Names
  // of other modules are accepted and not recorded, which keeps g_stub_answer from affecting them.
  if (n.rfind("KiOpenGL", 0) != 0 && n != "KiEntryOpenGL") return 0;
  // Recorded before the answer is given, so refused attempts count as well; the retry test relies
  // on that.
  g_stubs.push_back(n);
  return g_stub_answer;
}

// A kernel in which a fake module stands for the machine and passes registrations to
// register_stub. All modules are installed before the single system start, so by the end of the
// constructor the renderer has made its first attempt at registering.
struct WithMachine : kitest::KernelUp {
  WithMachine() {
    // The list outlives the kernel, so names from an earlier kernel in the same process have to go
    // before this one starts.
    g_stubs.clear();
    auto &vm = kitest::make_fake(154, "kivm");
    vm.callbacks[KI_CB_VM_REGISTER_STUB] = reinterpret_cast<KtFunc>(register_stub);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(vm.entry());
    gltest::install_renderer_needs();
    KiInstallModule(KiEntryOpenGL);
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

TEST(RendererStubs, AreRegisteredOnceOverUpdates) {
  WithMachine k;
  // Taken after the start and before any update; the comparison at the end shows that neither kind
  // of update adds a name.
  const size_t first = g_stubs.size();
  const std::vector<std::string> in_order = {
      "KiOpenGLReflectorListGet", "KiOpenGLReflectorListSet", "KiOpenGLLineStippleGet", "KiOpenGLLineStippleSet",
      "KiOpenGLClipPlaneGet", "KiOpenGLClipPlaneSet", "KiOpenGLQuery", "KiOpenGLGeneralInvalidate",
      "KiOpenGLInvalidate", "KiOpenGLLightListAssign", "KiOpenGLDecalRepInvalidate", "KiOpenGLDecalInvalidate",
      "KiOpenGLMaterialRepInvalidate", "KiOpenGLProcRenContextSet", "KiOpenGLRemoveAnnotationFunction",
      "KiOpenGLSetAnnotationFunction", "KiOpenGLLightGroupReferenceInvalidate", "KiOpenGLLightGroupInvalidate",
      "KiOpenGLSetDrawBuffer", "KiOpenGLGetDrawBuffer", "KiOpenGLShadowMapIsValid", "KiOpenGLShadowMapIsAvailable",
      "KiOpenGLLightListShadowMapCreate", "KiOpenGLShadowMapCreate", "KiOpenGLSceneEndPass",
      "KiOpenGLSceneBeginPass", "KiOpenGLSceneGetNumPasses", "KiOpenGLInvalidateState", "KiOpenGLMaterialEndPass",
      "KiOpenGLMaterialBeginPass", "KiOpenGLMaterialGetNumPasses", "KiOpenGLMaterialIsBlend",
      "KiOpenGLMaterialDestroy", "KiOpenGLMaterialCreate", "KiOpenGLPolygonOffsetDisable",
      "KiOpenGLPolygonOffsetEnable", "KiOpenGLProcRenContextGetColour", "KiOpenGLProcRenContextGetPass",
      "KiOpenGLProcRenContextQuery", "KiOpenGLTexCoordsGet", "KiOpenGLTexCoordsDestroy", "KiOpenGLTexCoordsCreate",
      "KiOpenGLSetTexCoordsInfo", "KiOpenGLEvaluateTexCoordsInfo", "KiOpenGLProcRenEvalLightingElements",
      "KiOpenGLProcRenEvalLighting", "KiOpenGLProcRenEvalColour", "KiOpenGLProcRenEvalTexCoords",
      "KiOpenGLSetTexCoords", "KiOpenGLEvaluateTexCoords", "KiOpenGLProceduralClassSetCallback",
      "KiOpenGLProceduralClassDestroy", "KiOpenGLProceduralClassCreate", "KiOpenGLPrimitiveSetProceduralClass",
      "KiOpenGLToneListInvalidate", "KiOpenGLMaterialInvalidate", "KiOpenGLPrimitiveInvalidate",
      "KiOpenGLToneListSet", "KiOpenGLViewGet", "KiOpenGLLightSet", "KiOpenGLPrimitiveRender", "KiOpenGLTerminate",
      "KiOpenGLInitialise", "KiEntryOpenGL", "KiOpenGLShaderInvalidate", "KiOpenGLPrimitiveListInvalidate",
      "KiOpenGLPrimitiveListRender", "KiOpenGLBackgroundSet", "KiOpenGLViewSet", "KiOpenGLLightListSet",
      "KiOpenGLRenderHiddenLine", "KiOpenGLRender", "KiOpenGLImageEnd", "KiOpenGLImageBegin"};
  // Compares whole vectors, so a changed order, a duplicate or an extra name fails as much as an
  // absent one.
  EXPECT_EQ(g_stubs, in_order);
  EXPECT_EQ(KsModuleUpdate("kiopengl"), 0u);
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(g_stubs.size(), first);
}

}  // namespace

namespace {

// Without the geometry module the primitive that expansions are made into cannot be
// made, and the start answers 6 with nothing left behind.
struct WithoutGeometry : kitest::KernelUp {
  WithoutGeometry() {
    KiInstallModule(KiEntryMemory);
    // Brings up the memory module alone. The renderer is installed afterwards, so the status kept
    // from the second start reflects its arrival.
    KiSystemStart();
    KiInstallModule(KiEntryOpenGL);
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

TEST(RendererObjects, AreMadeAtTheStart) {
  {
    // Lives in its own block so that this kernel is gone before the complete one below is built.
    WithoutGeometry bare;
    // Only the low byte is compared, because the status may carry further bits above the code.
    EXPECT_EQ(bare.start_status & 0xFF, 6u);
    EXPECT_EQ(kiopengl::vars(), nullptr);
  }
  gltest::SceneKernel k;
  const kiopengl::Vars &v = *kiopengl::vars();
  EXPECT_TRUE(kiopengl::shader_is_type(v.z_plane_shader, "z plane"));
  EXPECT_TRUE(kiopengl::shader_is_type(v.eye_light_shader, "eye"));
  ASSERT_NE(kiopengl::lighting().eye_light_reference, nullptr) << "made with the head light, before any frame";
  // The reference and the record must name the same shader object, not two shaders of one type.
  EXPECT_EQ(KiShaderReferenceGetShader(kiopengl::lighting().eye_light_reference), v.eye_light_shader);
  _data coverage = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(v.plain_coverage_shader, "coverage", &coverage), 0u);
  EXPECT_EQ(coverage.value.flt, 1.0f);
  EXPECT_NE(v.default_environment, nullptr);
  EXPECT_NE(v.default_material, nullptr);
  EXPECT_NE(v.shade_context, nullptr);
  EXPECT_NE(v.texture_transform, nullptr);
  ASSERT_NE(v.expansion_primitive, nullptr);
  // The flags hold more than the type, so the type bits are masked out before comparing.
  EXPECT_EQ(KiPrimitiveGetFlags(v.expansion_primitive) & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_SURFACE);
}

}  // namespace

namespace {

// The module's own start and end, as the kernel gets them from its entry.
std::pair<KtModuleVoidFunc, KtModuleVoidFunc> start_and_end() {
  _data a = ki::data_none();
  KiEntryOpenGL(KI_QUERY_INITIALISE, &a);
  // The query hands out the function without running it. The pointer is saved here because the
  // next query overwrites the same value.
  const auto start = reinterpret_cast<KtModuleVoidFunc>(a.value.func);
  KiEntryOpenGL(KI_QUERY_TERMINATE, &a);
  return {start, reinterpret_cast<KtModuleVoidFunc>(a.value.func)};
}

// The module's own start and end, run again and again under a kernel whose other
// modules stay up: a start that cannot make everything answers the failure and leaves
// nothing behind, so that the next start begins afresh; a whole start's end frees all.
TEST(RendererObjects, AStartThatFailsAnswersItAndLeavesNothingForTheNext) {
  gltest::SceneKernel k;
  ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
  const auto [start, end] = start_and_end();
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  // The kernel has already started the module, so it is ended first to reach the state from which
  // the starts below are made.
  ASSERT_EQ(end(), 0u);
  // Counted while the module is down, so it is the baseline to which the count must return after
  // every end and every failed start.
  const KtNat32 caches = kiopengl::KcDataCache::m_ObjCount;

  ASSERT_EQ(start(), 0u);
  ASSERT_NE(kiopengl::vars()->data_cache, nullptr);
  EXPECT_NE(kiopengl::vars()->texture_transform, nullptr);
  // A whole start makes exactly one data cache, and the refused second start below must not add
  // another, since a single end brings the count back.
  EXPECT_EQ(kiopengl::KcDataCache::m_ObjCount, caches + 1);
  EXPECT_EQ(start(), KI_STATUS_FAIL) << "a second start while up is refused";
  EXPECT_EQ(end(), 0u);
  EXPECT_EQ(kiopengl::KcDataCache::m_ObjCount, caches);

  KtStatus seen = 0;
  // One round for a given failure: start, check what a failed start leaves, recover, end. A start
  // that succeeds skips the middle part, and both ways reach the end with the module up.
  const auto run = [&](std::uint64_t n) {
    SCOPED_TRACE(n);
    // Taken before the start, so a failed start can be shown to have returned all the free-list
    // records it took.
    const std::uint64_t records = kitest::free_list_items_in_use();
    const KtStatus s = start();
    if (s) {
      // Gathers the bits of all failures over both fault sites, for the check after the runs.
      seen |= s;
      EXPECT_NE(s & KI_STATUS_FAIL, 0u) << std::hex << s;
      EXPECT_EQ(kiopengl::vars(), nullptr) << "a failed start keeps no record";
      EXPECT_EQ(kiopengl::KcDataCache::m_ObjCount, caches);
      EXPECT_EQ(kitest::free_list_items_in_use(), records);
      // No fault may stay armed here, since the start that follows is required to succeed.
      ki::fault::disarm_all();
      ASSERT_EQ(start(), 0u) << "the next start begins afresh";
    }
    EXPECT_EQ(end(), 0u);
    EXPECT_EQ(kiopengl::vars(), nullptr);
    EXPECT_EQ(kiopengl::KcDataCache::m_ObjCount, caches);
  };
  // The count must be above zero, so the test cannot pass on rounds in which nothing failed.
  EXPECT_GT(ki::fault::each_failure(ki::fault::Site::allocate, run), 0u);
  EXPECT_GT(ki::fault::each_failure(ki::fault::Site::free_list, run), 0u);
  // Compares against the full constant, so all of its bits must have been seen and not just one it
  // shares with another status.
  EXPECT_EQ(seen & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << "the objects it could not make are reported";
  EXPECT_FALSE(kitest::leaks_found());
  ASSERT_EQ(start(), 0u);  // for the kernel's own end
}

// The module's end answers what its destructions answer: here the scene passes' own
// data, whose destroy fails.
KtStatus failing_destroy(void *) { return KI_STATUS_FAIL; }

TEST(RendererObjects, TheEndAnswersWhatItsDestructionsAnswer) {
  gltest::SceneKernel k;
  ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
  const auto [start, end] = start_and_end();
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  // Planted straight into the record, because the end destroys what it finds there and so calls
  // failing_destroy.
  kiopengl::vars()->scene_multipass = kiopengl::multipass_create(1, nullptr, failing_destroy);
  ASSERT_NE(kiopengl::vars()->scene_multipass, nullptr);
  // The failure is reported but does not cut the end short: the record is gone afterwards and the
  // next start succeeds.
  EXPECT_EQ(end(), KI_STATUS_FAIL);
  EXPECT_EQ(kiopengl::vars(), nullptr);
  ASSERT_EQ(start(), 0u);  // for the kernel's own end
}

// The same through the kernel: a system start whose renderer cannot start answers the
// failure, the renderer stays down, and the next system start brings it up.
TEST(RendererObjects, TheKernelsStartAnswersAFailedRendererStartAndRetriesIt) {
  // Prepares what the renderer rests on but not the renderer itself, which goes to
  // each_start_failure as a separate argument.
  const auto before = [] {
    odtest::surfaceless();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryGeometry, KiEntryTransforms, KiEntryShaderDatabase, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntrySuperLiteShaders, KiEntryOGLDrv})
      KiInstallModule(e);
  };
  EXPECT_GT(kitest::each_start_failure(KiEntryOpenGL, before), 0u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace

namespace {

// A refused registration leaves the stubs unregistered: the next update registers
// them all again, and once accepted they stay.
TEST(RendererStubs, ARefusedRegistrationIsTriedAgainAtTheNextUpdate) {
  // Set before the kernel is built, because the constructor's system start already tries to
  // register.
  g_stub_answer = KI_STATUS_FAIL;
  WithMachine k;
  // The refusal does not keep the module down: the record exists, with the flag still unset, and
  // that is what makes the next update try again.
  EXPECT_FALSE(kiopengl::vars()->stubs_registered);
  const size_t refused = g_stubs.size();
  // Accepts from here on, and also leaves the global at 0 for tests that run later in the same
  // process.
  g_stub_answer = 0;
  EXPECT_EQ(KsModuleUpdate("kiopengl"), 0u);
  EXPECT_TRUE(kiopengl::vars()->stubs_registered);
  // Twice the first count means that the refused round had gone through the whole list. Had it
  // stopped at the first refusal, the first count would be 1 and the total 1 plus the full list.
  EXPECT_EQ(g_stubs.size(), 2 * refused);
  EXPECT_EQ(KsModuleUpdate("kiopengl"), 0u);
  // Once the flag is set, a further update registers nothing, so the total stays where it was.
  EXPECT_EQ(g_stubs.size(), 2 * refused);
}

}  // namespace
