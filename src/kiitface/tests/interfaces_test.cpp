// The interfaces module: its entry and start-up, interface classes, render-style
// execution and the interface shader a primitive holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "if_internal.h"
#include "ki_geom_lists.h"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

// Tests the interfaces module on a kernel that is started anew for each fixture. define makes
// small interface prototypes whose callbacks write their steps to g_log and report statuses set
// beforehand in globals. The style tests run them through KiRenderStyleExecute and compare the
// log, the returned status and the active style. Other tests check the entry's answers, the
// start-up order, the call-back table, the primitive property and the stubs. Some of them need no
// running kernel and use plain TEST.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Starts the system twice: first with the memory module alone, then with the modules installed
// after it. The statuses of both starts are or-ed together for the tests to inspect.
struct Kernel : kitest::KernelUp {
  explicit Kernel(KtModuleEntry extra = nullptr) {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    // Goes in ahead of the interfaces module, so a fake machine is already installed when that
    // module starts.
    if (extra) KiInstallModule(extra);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status |= KiSystemStart();
  }
  // This initialiser runs before the constructor's body although it is written below it, so the
  // or-ed statuses survive.
  KtStatus start_status = 0;
};

class InterfacesTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for every test, so prototypes defined in one test do
  // not reach the next.
  Kernel kernel;
};

// What the test styles did, in order.
std::vector<std::string> g_log;
// Statuses the callbacks hand to KsInterfaceSetGlobalStatus; 0 means that nothing is reported.
KtStatus g_prerender_reports = 0, g_execute_reports = 0;
// When set, the next execute call runs this style nested inside itself, once.
KtShader *g_inner = nullptr;
// The active style seen by the latest execute call; after a nested run that is the inner style.
KtShader *g_active_seen = nullptr;
KtStatus g_inner_result = 0;

// Returns 0 even when it reports a status, so a render that is skipped was stopped by the record's
// global status and not by this return value.
KtStatus prerender(void *) {
  g_log.push_back("prerender");
  if (g_prerender_reports) KsInterfaceSetGlobalStatus(g_prerender_reports);
  return 0;
}
// Does nothing, but has to be there: the reset of a shader without a uniforms function fails.
KtStatus uniforms(void *) { return 0; }
KtStatus postrender(void *) {
  g_log.push_back("postrender");
  return 0;
}
KtStatus execute(KtShaderProto *, void *, void *) {
  g_log.push_back("execute");
  KtShader *me = KsRenderStyleGetActive();
  g_active_seen = me;
  if (g_inner) {
    KtShader *inner = g_inner;
    // Cleared before the nested run, because the inner style uses this same function and would
    // otherwise start itself again without end. The inner call then finds null and takes the
    // reporting branch.
    g_inner = nullptr;
    g_inner_result = KiRenderStyleExecute(inner);
    EXPECT_EQ(g_active_seen, inner) << "the inner style was active in it";
    EXPECT_EQ(KsRenderStyleGetActive(), me) << "the outer style is active again";
  } else if (g_execute_reports) {
    KsInterfaceSetGlobalStatus(g_execute_reports);
  }
  return 0;
}

// A prototype of the interface class with the given capabilities.
bool define(const char *name, std::vector<KtNat32> capabilities, bool with_methods = true, bool with_uniforms = true) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, KI_SHADER_CLASS_INTERFACE, KsStringNew(name), 0x07030300u);
  KiHistoryAddElement(names, r);
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_INTERFACE, names, nullptr, nullptr, nullptr);
  _data u = ki::data_func(uniforms);
  // Left out on request, to make a shader whose reset fails.
  if (with_uniforms) s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  if (with_methods) {
    _data f = ki::data_func(execute), pre = ki::data_func(prerender), post = ki::data_func(postrender);
    // The execute function is installed as the preview entry, and that is the entry
    // KiShaderExecute reaches in these tests.
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_PRERENDER, &pre);
    s |= KiShaderSetEntry(KI_SHADER_ENTRY_POSTRENDER, &post);
  }
  // The order of the list matters: the second capability added is the one KiInterfaceGetClass
  // reads.
  for (KtNat32 c : capabilities) s |= KsShaderPrototypeAddCapability(KsShaderGetCurrentProto(), c);
  // The commit receives the statuses gathered so far, so an earlier failure is passed on to it.
  return KiShaderPrototypeCommit(s) == 0;
}

TEST(InterfacesModule, EntryAnswers) {
  _data a = ki::data_none();
  struct Case {
    KtNat32 query;
    KtType type;
  };
  const Case cases[] = {{1, KI_TYPE_NULL},    {2, KI_TYPE_NULL},   {3, KI_TYPE_INT32},  {4, KI_TYPE_NAT32},
                        {5, KI_TYPE_FUNC},    {6, KI_TYPE_STRING}, {7, KI_TYPE_NULL},   {8, KI_TYPE_NULL},
                        {9, KI_TYPE_FUNC},    {10, KI_TYPE_FUNC},  {11, KI_TYPE_STRING}, {12, KI_TYPE_FUNC},
                        {13, KI_TYPE_NAT32},  {14, KI_TYPE_NULL},  {15, KI_TYPE_NAT32}, {16, KI_TYPE_BOOLEAN},
                        {21, KI_TYPE_NULL}};
  for (const Case &c : cases) {
    // A type that no answer uses, so a query that leaves the answer untouched shows up in the next
    // comparison.
    a.type = 99;
    EXPECT_EQ(KiEntryInterfaces(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
  }
  KiEntryInterfaces(3, &a);
  EXPECT_EQ(a.value.int32, 4);
  KiEntryInterfaces(4, &a);
  EXPECT_EQ(a.value.nat32, 140u);
  KiEntryInterfaces(6, &a);
  EXPECT_STREQ(a.value.string, "kiitface");
  KiEntryInterfaces(11, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  KiEntryInterfaces(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  KiEntryInterfaces(15, &a);
  EXPECT_EQ(a.value.nat32, 0x47162CA5u);
  KiEntryInterfaces(16, &a);
  EXPECT_EQ(a.value.boolean, 1u);
}

TEST_F(InterfacesTest, StartUpMakesTheClassesAndTheProperty) {
  // Looks at the failure bit alone; other bits in the gathered status do not fail the test.
  EXPECT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  EXPECT_STREQ(KsShaderClassGetName(KI_SHADER_CLASS_POSTPROCESS), "postprocess");
  EXPECT_STREQ(KsShaderClassGetName(KI_SHADER_CLASS_REALTIME_LIBS), "realtime libs");
  // The descriptors already ran when the fixture started, so this is a second full registration.
  EXPECT_EQ(KiInitialiseShaders(), 0u) << "the status of the last registration";
}

// The built-in shaders come in their start-up order, which is each class's order of
// prototypes; "add displacement" is among them.
TEST_F(InterfacesTest, TheBuiltInShadersRegisterInTheirOrder) {
  const auto names = [](KtNat32 shader_class) {
    KtNat32 count = 0;
    const char **list = nullptr;
    std::vector<std::string> out;
    // A class whose list cannot be had gives an empty vector, which then fails the comparison with
    // the expected names.
    if (KiShaderGetPrototypes(shader_class, &count, &list) == 0 && list)
      for (KtNat32 i = 0; i < count; ++i) out.push_back(list[i]);
    return out;
  };
  // The first eleven names come from places 2 to 12 of the descriptor table, the last two from
  // places 163 and 182, where later runs add to the class.
  EXPECT_EQ(names(KI_SHADER_CLASS_BACKGROUND),
            (std::vector<std::string>{"graduated", "graduated three colour", "image", "plain", "none", "clouds",
                                      "mixed", "scaled image", "ray cube", "two planes", "environment",
                                      "lighting environment", "unknown"}));
  EXPECT_EQ(names(KI_SHADER_CLASS_TONE), (std::vector<std::string>{"brighten up", "polynomial approximation",
                                                                   "scale", "none", "unknown"}));
  EXPECT_EQ(names(KI_SHADER_CLASS_PIPELINE),
            (std::vector<std::string>{"final gather", "final gather translucency", "add displacement"}));
  const std::vector<std::string> spaces = names(KI_SHADER_CLASS_TEXTURE_SPACE);
  ASSERT_FALSE(spaces.empty());
  EXPECT_EQ(spaces.front(), "arbitrary plane");
  // kss_auto_plane_texture_space stands at place 234, well after the placeholder "unknown" at 180,
  // so here the placeholder is not the last name.
  EXPECT_EQ(spaces.back(), "auto plane") << "the last registration";
}

// The wood, plank floor and granite shaders stand at fixed places of the start-up
// calls, counted from the dictionary of standard arguments at 1; the registrations
// added after the built-in list move none of them.
TEST(BuiltInShaderOrder, TheWoodAndGraniteUnitsStandAtTheirPlaces) {
  struct Case {
    KtStatus (*descriptor)(void);
    KtNat32 place;
  };
  // The two groups pin both ends of the long middle part: an entry added before place 42 moves
  // every place from there on, one added between 55 and 198 moves just the displacements and the
  // last texture space.
  const Case cases[] = {{kss_shader_arguments_dictionary, 1},
                        {kss_birch_colour, 42},
                        {kss_wrapped_birch_floor_colour, 43},
                        {kss_cherry_colour, 44},
                        {kss_wrapped_cherry_floor_colour, 45},
                        {kss_decal_colour, 46},
                        {kss_granite_colour, 47},
                        {kss_maple_colour, 48},
                        {kss_wrapped_maple_floor_colour, 49},
                        {kss_pine_colour, 50},
                        {kss_wrapped_pine_floor_colour, 51},
                        {kss_oak_colour, 52},
                        {kss_wrapped_oak_floor_colour, 53},
                        {kss_wood_colour, 54},
                        {kss_wrapped_wood_floor_colour, 55},
                        {kss_birch_displacement, 198},
                        {kss_cherry_displacement, 199},
                        {kss_granite_displacement, 200},
                        {kss_maple_displacement, 201},
                        {kss_oak_displacement, 202},
                        {kss_pine_displacement, 203},
                        {kss_wrapped_birch_floor_displac, 204},
                        {kss_wrapped_cherry_floor_displa, 205},
                        {kss_wrapped_wood_floor_displace, 206},
                        {kss_wrapped_maple_floor_displac, 207},
                        {kss_wrapped_oak_floor_displacem, 208},
                        {kss_wood_displacement, 209},
                        {kss_wrapped_pine_floor_displace, 210},
                        {kss_auto_plane_texture_space, 234}};
  for (const Case &c : cases) EXPECT_EQ(ks_if_descriptor_place(c.descriptor), c.place) << c.place;
  // Strictly greater, because registrations follow the one at place 234.
  EXPECT_GT(ks_if_descriptor_count(), 234u);
}

TEST_F(InterfacesTest, CallBacksAreGetOnly) {
  struct Case {
    KtNat32 id;
    KtFunc f;
  };
  const Case cases[] = {{0x8C0400, ki::as_func(KiRenderStyleExecute)},
                        {0x8C0401, ki::as_func(KiInterfaceGetClass)},
                        {0x8C0402, ki::as_func(KiInterfaceCreate)},
                        {0x8C0404, ki::as_func(KsInterfaceSetGlobalStatus)},
                        {0x8C0405, ki::as_func(KiPrimitiveSetInterface)},
                        {0x8C0406, ki::as_func(KiPrimitiveGetInterface)}};
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.f) << std::hex << c.id;
  _data cb = ki::data_none();
  KiEntryInterfaces(KI_QUERY_CALLBACK, &cb);
  // Takes the call-back function from the entry's answer, so that the get and set operations can
  // be tried on it directly.
  auto table = reinterpret_cast<KtModuleCallBackFunc>(cb.value.func);
  KtFunc f = nullptr;
  // The id 0x8C0403 falls in the gap between the creation and the global status call-backs.
  EXPECT_EQ(table(KI_CALLBACK_GET, 0x8C0403, &f), kBad);
  EXPECT_EQ(f, nullptr);
  // Starts as a valid function, so the refusal below is due to the set operation and not to a null
  // word.
  f = ki::as_func(KiInterfaceCreate);
  EXPECT_EQ(table(KI_CALLBACK_SET, 0x8C0402, &f), kBad);
}

TEST_F(InterfacesTest, TheSecondCapabilityNamesTheClassUpTo199) {
  struct Case {
    const char *name;
    std::vector<KtNat32> capabilities;
    KtNat32 interface_class;
  };
  // 199 and 200 test both sides of the limit, and "bare" and "plain" have no second capability. In
  // "three" the third number, 218, is above the limit but is not looked at.
  const Case cases[] = {{"style", {16, 117}, 117},    {"marked", {16, 212}, 100}, {"plain", {16}, 100},
                        {"highest", {16, 199}, 199},  {"past", {16, 200}, 100},   {"bare", {}, 100},
                        {"three", {16, 123, 218}, 123}};
  for (const Case &c : cases) {
    ASSERT_TRUE(define(c.name, c.capabilities)) << c.name;
    KtShader *s = KiInterfaceCreate(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(KiInterfaceGetClass(s), c.interface_class) << c.name;
    KiShaderDestroy(s);
  }
  EXPECT_EQ(KiInterfaceGetClass(nullptr), 100u);
  EXPECT_EQ(KiInterfaceCreate("no such interface"), nullptr);
  EXPECT_EQ(KiInterfaceCreate(nullptr), nullptr);
}

TEST_F(InterfacesTest, CapabilitiesOfAShaderWithoutThemAreNone) {
  ASSERT_TRUE(define("plain", {16}));
  KtShader *s = KiInterfaceCreate("plain");
  // Starts as a pointer that is not null, so the null found afterwards must have been written by
  // the call.
  KtCollection *c = reinterpret_cast<KtCollection *>(&c);
  EXPECT_EQ(KiInterfaceGetCapabilities(s, &c), 0u);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(KiInterfaceGetCapabilities(nullptr, &c), kBad);
  EXPECT_EQ(KiInterfaceGetCapabilities(s, nullptr), kBad);
  KiShaderDestroy(s);
}

class StyleTest : public InterfacesTest {
 protected:
  // The globals outlive a fixture, so values left by an earlier style test are reset before the
  // prototype is made.
  void SetUp() override {
    g_log.clear();
    g_prerender_reports = g_execute_reports = 0;
    g_inner = nullptr;
    g_active_seen = nullptr;
    ASSERT_TRUE(define("style", {16, 117}));
    style = KiInterfaceCreate("style");
    ASSERT_NE(style, nullptr);
  }
  // Runs while the kernel member still exists, which the shader needs for its destruction.
  void TearDown() override { KiShaderDestroy(style); }
  KtShader *style = nullptr;
};

TEST_F(StyleTest, AStyleRendersBetweenItsPrerenderAndPostrender) {
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"prerender", "execute", "postrender"}));
  EXPECT_EQ(g_active_seen, style);
  EXPECT_EQ(KsRenderStyleGetActive(), nullptr);
  EXPECT_EQ(KiRenderStyleExecute(nullptr), kBad);
}

TEST_F(StyleTest, AStatusReportedByThePrerenderStopsTheRender) {
  // A warning is enough: the render is skipped for a status other than 0, not just for errors.
  const KtStatus reported = KI_STATUS_WARNING | 0x42;
  g_prerender_reports = reported;
  // The three steps that ran returned 0, so the value comes from the global status alone.
  EXPECT_EQ(KiRenderStyleExecute(style), reported);
  EXPECT_EQ(g_log, (std::vector<std::string>{"prerender", "postrender"}));
  // The status was cleared: the next execution renders.
  g_prerender_reports = 0;
  g_log.clear();
  EXPECT_EQ(KiRenderStyleExecute(style), 0u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"prerender", "execute", "postrender"}));
}

// A shader without uniforms function fails its reset (0x12).
TEST_F(StyleTest, AFailingResetSkipsTheRenderButNotThePostrender) {
  // The last argument leaves out the uniforms function.
  ASSERT_TRUE(define("broken style", {16, 117}, true, false));
  KtShader *broken = KiInterfaceCreate("broken style");
  // The failed reset gives 0x12 and the prerender still runs and gives 0, so the two combine to
  // 0x12 and the render is left out.
  EXPECT_EQ(KiRenderStyleExecute(broken), 0x12u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"prerender", "postrender"}));
  KiShaderDestroy(broken);
}

TEST_F(StyleTest, ANestedStyleHandsItsStatusToItsOwnCaller) {
  ASSERT_TRUE(define("inner style", {16, 117}));
  KtShader *inner = KiInterfaceCreate("inner style");
  // The outer execute call picks this up and runs the inner style, and only that inner call
  // reports g_execute_reports.
  g_inner = inner;
  g_execute_reports = KI_STATUS_WARNING | 0x40;
  // The inner execution fetched and cleared the status as it ended, so the outer one reads 0 in
  // its own last step.
  EXPECT_EQ(KiRenderStyleExecute(style), 0u) << "the outer execution sees a cleared status";
  EXPECT_EQ(g_inner_result, g_execute_reports);
  // The inner three steps lie between the outer execute and the outer postrender.
  EXPECT_EQ(g_log, (std::vector<std::string>{"prerender", "execute", "prerender", "execute", "postrender",
                                             "postrender"}));
  EXPECT_EQ(KsRenderStyleGetActive(), nullptr);
  KiShaderDestroy(inner);
}

TEST_F(InterfacesTest, APrimitiveHoldsItsInterface) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  // The default contents of a mesh do not hold the property yet, so the lookup of its offset fails
  // and the answer is null.
  EXPECT_EQ(KiPrimitiveGetInterface(p), nullptr);
  int shader = 0;  // any handle: it is not reference-counted here
  EXPECT_EQ(KiPrimitiveSetInterface(p, &shader), 0u);
  EXPECT_EQ(KiPrimitiveGetInterface(p), &shader);
  // Storing null leaves the property in place with a null pointer in it, which reads back like a
  // primitive without an interface.
  EXPECT_EQ(KiPrimitiveSetInterface(p, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveGetInterface(p), nullptr);
  EXPECT_EQ(KiPrimitiveSetInterface(nullptr, &shader), 0x12u);
  EXPECT_EQ(KiPrimitiveGetInterface(nullptr), nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(InterfacesTest, ProceduralGeometryPrimitivesCanBeMade) {
  // Made without execute, prerender and postrender functions, as this shader is never run as a
  // style.
  ASSERT_TRUE(define("generator", {16, 125}, false));
  KtShader *s = KiInterfaceCreate("generator");
  KtPrim *p = KiPrimitiveCreateProcGeom(s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KiPrimitiveGetInterface(p), s);
  // The shader must not be destroyed again after this.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);  // the primitive owns the shader
}

TEST(InterfacesModule, RegistersItsStubsOnce) {
  kitest::FakeVirtualMachine vm;
  // The fake machine must be declared before the kernel, so that it outlives the kernel that has
  // its entry installed.
  Kernel kernel(vm.entry());
  EXPECT_EQ(vm.run_from("KiEntryInterfaces", 8),
            (std::vector<std::string>{"KiEntryInterfaces", "KiRenderStyleExecute", "KiPrimitiveSetInterface",
                                      "KiPrimitiveGetInterface", "KiInterfaceGetClass", "KiInterfaceCreate",
                                      "KsInterfaceSetGlobalStatus", "KsRenderStyleGetActive"}));
  const size_t before = vm.all().size();
  // A further update finds the stubs registered and sends nothing more to the machine, so the
  // total stays the same.
  KiSystemUpdate();
  EXPECT_EQ(vm.all().size(), before);
}

}  // namespace
