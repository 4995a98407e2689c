// The module entry, the order of its start-up, update and shut-down steps, start-up
// under memory failures, its processes and its call-back table.

#include <string>
#include <vector>

#include "core/si_core.h"
#include "ki_progress.h"
#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

// Drives the shading module from outside, through its entry function, the kernel's start, update
// and shut-down, and the call-back table, and compares the answers with fixed expected tables. The
// lifecycle tests hook ks_si_step_observer, which appends to the shared list g_steps, so a test
// clears the list before the phase it checks and unhooks the observer when it is done. The
// call-back tests look at the same table in three ways: through KiCallBackGet and KiCallBackSet,
// through ks_si_public_name, and by calling the function the entry hands out.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Checks the type answered for queries 1 to 22 first, then reads the value of those that answer
// plain data. The union member read must match the type in the table: query 3 is an int32, query 4
// a nat32.
TEST(ShadingModule, EntryAnswers) {
  struct Case {
    KtNat32 query;
    KtType type;
  };
  const Case cases[] = {{1, KI_TYPE_FUNC},    {2, KI_TYPE_FUNC},     {3, KI_TYPE_INT32},   {4, KI_TYPE_NAT32},
                        {5, KI_TYPE_FUNC},    {6, KI_TYPE_STRING},   {7, KI_TYPE_NULL},    {8, KI_TYPE_FUNC},
                        {9, KI_TYPE_FUNC},    {10, KI_TYPE_FUNC},    {11, KI_TYPE_STRING}, {12, KI_TYPE_FUNC},
                        {13, KI_TYPE_NAT32},  {14, KI_TYPE_STRING},  {15, KI_TYPE_NAT32},  {16, KI_TYPE_BOOLEAN},
                        {17, KI_TYPE_NULL},   {18, KI_TYPE_NULL},    {19, KI_TYPE_NULL},   {20, KI_TYPE_FUNC},
                        {21, KI_TYPE_NULL},   {22, KI_TYPE_NULL}};
  for (const Case &c : cases) {
    _data a = ki::data_none();
    // Overwriting the type makes sure a match comes from the entry. Without it, a query expected
    // to answer KI_TYPE_NULL could pass on a value left over from before the call.
    a.type = 99;
    // The status is 0 even for queries that answer KI_TYPE_NULL, such as 7: having nothing to
    // offer shows in the type and not as a failure.
    EXPECT_EQ(KiEntryShader(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
  }
  _data a = ki::data_none();
  KiEntryShader(3, &a);
  EXPECT_EQ(a.value.int32, 4);
  KiEntryShader(4, &a);
  EXPECT_EQ(a.value.nat32, 5u);
  KiEntryShader(6, &a);
  EXPECT_STREQ(a.value.string, "kishader");
  KiEntryShader(11, &a);
  EXPECT_STREQ(a.value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  KiEntryShader(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07074303u);
  KiEntryShader(15, &a);
  EXPECT_EQ(a.value.nat32, 0x47162F38u);
  KiEntryShader(16, &a);
  EXPECT_EQ(a.value.boolean, 1u);
}

// What the lifecycle lists ran, step by step.
std::vector<std::string> g_steps;
// The observer is a plain function with no user pointer, so it can only report through a global.
// List and step are joined by one space, as in "initialise ks_si_init_vars".
void record_step(const char *list, const char *step) { g_steps.push_back(std::string(list) + " " + step); }

// Builds the same text that record_step stores, so whole lists compare with one equality: "update"
// with "update_vars" gives "update ks_si_update_vars".
std::vector<std::string> prefixed(const char *list, const std::vector<std::string> &steps) {
  std::vector<std::string> out;
  for (const std::string &s : steps) out.push_back(std::string(list) + " ks_si_" + s);
  return out;
}

// The order is part of what is tested, so a step added to the module's start-up must be added here
// in the same position.
const std::vector<std::string> kStartUp = {
    "init_vars",          "init_globals",        "init_events",           "init_aacs",
    "init_string_table",  "init_materials",      "init_lights",           "init_render_interface",
    "init_shader_list",   "init_props",          "init_backgrounds",      "init_foregrounds",
    "init_noise",         "init_shadows",        "init_support_ray_trace", "init_texture_mapping",
    "init_rendering",     "init_env_mapping",    "init_bump_mapping",     "init_tone",
    "init_shade_context", "init_sampl",          "init_ligrp",            "init_thread",
    "init_reflection_classes", "init_reflection_terms", "init_model_state", "init_model_state_utils",
    "init_pipeline",      "init_vertex",         "init_light_sources"};
// Nearly the start-up list backwards, with three exceptions: term_aacs runs between term_sampl and
// term_shade_context, term_materials comes before term_lights, and term_plugin_lights has no
// start-up partner. That makes 32 steps against 31.
const std::vector<std::string> kShutDown = {
    "term_light_sources",  "term_vertex",          "term_pipeline",       "term_model_state_utils",
    "term_model_state",    "term_reflection_terms", "term_reflection_classes", "term_thread",
    "term_ligrp",          "term_sampl",           "term_aacs",           "term_shade_context",
    "term_tone",           "term_bump_mapping",    "term_env_mapping",    "term_rendering",
    "term_texture_mapping", "term_support_ray_trace", "term_shadows",     "term_noise",
    "term_foregrounds",    "term_backgrounds",     "term_props",          "term_shader_list",
    "term_render_interface", "term_materials",     "term_lights",         "term_string_table",
    "term_plugin_lights",  "term_events",          "term_globals",        "term_vars"};
// Runs at the end of a start as well as on each KiSystemUpdate, so a start records 31 + 4 = 35
// steps.
const std::vector<std::string> kUpdate = {"update_vars", "update_lights", "update_pipeline",
                                          "register_all_vm_stubs"};

TEST(ShadingModule, StartUpUpdateAndShutDownRunTheirStepsInOrder) {
  g_steps.clear();
  ks_si_step_observer = record_step;
  {
    // The start runs inside this constructor, so the observer has to be set before it. The inner
    // scope makes the destructor run the shut-down before the terminate list is compared.
    Kernel kernel;
    ASSERT_EQ(kernel.start_status, 0u);
    std::vector<std::string> expected = prefixed("initialise", kStartUp);
    const std::vector<std::string> update = prefixed("update", kUpdate);
    expected.insert(expected.end(), update.begin(), update.end());
    EXPECT_EQ(g_steps, expected);
    g_steps.clear();
    EXPECT_EQ(KiSystemUpdate(), 0u);
    EXPECT_EQ(g_steps, update);
    // Emptied last thing in the scope, so that what the list holds after the kernel has gone is
    // the shut-down alone.
    g_steps.clear();
  }
  EXPECT_EQ(g_steps, prefixed("terminate", kShutDown));
  // The observer is global and would go on recording in later tests.
  ks_si_step_observer = nullptr;
}

// Every allocation of the start-up failing in turn: the start fails, nothing of the
// module stays behind (the kernel terminates no module whose start failed), and a
// second start succeeds.
TEST(ShadingModule, StartUpUnderMemoryFailuresLeavesNothingBehind) {
  // The number of the allocation that fails. The loop normally ends when n passes the last
  // allocation of the start: if a start made 40, n = 41 would inject nothing. The bound of 1000
  // only stops a run that never gets there.
  std::uint64_t n = 1;
  for (; n < 1000; ++n) {
    // The kernel comes up without the shading module, so the later KiSystemStart is what starts it
    // and the kernel's own construction is not hit by the fault.
    Kernel kernel({.shading = false});
    ASSERT_EQ(kernel.start_status, 0u);
    KiInstallModule(KiEntryShader);
    g_steps.clear();
    ks_si_step_observer = record_step;
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KiSystemStart();
    // Tells whether the fault was really reached; the status alone could not separate a start with
    // no allocations left to fail from one that got over a failure.
    const bool failed = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    // Fault and observer are both off before any retry below: the retry must be able to succeed,
    // and g_steps must keep only the steps of the start under test.
    ks_si_step_observer = nullptr;
    if (!failed) break;
    EXPECT_NE(s, 0u) << n;
    // rfind with position 0 is a prefix test. A last step from the update list means that the
    // whole initialise list had already run.
    if (g_steps.back().rfind("update", 0) == 0) {
      // The start was made: an update that could not make the default pipelines
      // leaves the module up, and the next update makes them.
      ASSERT_NE(context(), nullptr) << n;
      EXPECT_EQ(KiSystemUpdate(), 0u) << n;
      EXPECT_NE(context()->default_pipeline, nullptr) << n;
      EXPECT_NE(context()->shadow_map_pipeline, nullptr) << n;
      continue;
    }
    EXPECT_EQ(KiContext(KI_MODULE_SHADER), nullptr) << n;
    // One recorded step means that the very first one failed. Only there is the exact status
    // demanded; later failures need only be non-zero.
    if (g_steps.size() == 1) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << "the context itself: " << n;
    }
    EXPECT_EQ(KiSystemStart(), 0u) << n;
    EXPECT_NE(KiContext(KI_MODULE_SHADER), nullptr) << n;
  }
  // Guards against an empty pass: leaving the loop at n = 4 means that allocations 1, 2 and 3 were
  // each made to fail.
  EXPECT_GT(n, 3u);
}

// The fallback texture space is made by the first update after a shader library
// defines it; an update before that says the prototype is missing and answers as it
// would anyway.
TEST_F(ShadingTest, AnUpdateMakesTheFallbackTextureSpaceOnceItIsDefined) {
  SiContext *c = context();
  ASSERT_EQ(c->z_plane, nullptr);
  {
    // Captures only within this block, so the report must come from the update made here.
    DiagnosticCapture capture;
    EXPECT_EQ(KiSystemUpdate(), 0u);
    EXPECT_EQ(c->z_plane, nullptr);
    bool missing = false;
    // The comparison binds tighter than |=, so one matching diagnostic anywhere in the list is
    // enough, whatever else was reported.
    for (const auto &d : capture.all()) missing |= d.number == 242;
    EXPECT_TRUE(missing) << "the missing prototype is reported";
  }
  ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane"));
  EXPECT_EQ(KiSystemUpdate(), 0u);
  ASSERT_NE(c->z_plane, nullptr);
  // Kept to compare identity: a further update must leave the same object in place, not an equal
  // new one.
  KtShader *made = c->z_plane;
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(c->z_plane, made) << "made once";
}

TEST_F(ShadingTest, ProcessesAndProcessNames) {
  // Tests the failure bit and not an exact code, unlike the refusal below.
  EXPECT_TRUE(KiExecute(KI_EXEC_SHADING_RT_SHADOWS) & KI_STATUS_FAIL) << "no ray tracer answers its depth pass";
  EXPECT_EQ(KiExecute(0x50065), kBad);
  EXPECT_STREQ(KiProgressGetProcessString(KI_MODULE_SHADER, 1), "Create Texture");
  // Process numbers start at 1, so 0 and 2 are the neighbours just outside the range.
  EXPECT_EQ(KiProgressGetProcessString(KI_MODULE_SHADER, 0), nullptr);
  EXPECT_EQ(KiProgressGetProcessString(KI_MODULE_SHADER, 2), nullptr);
}

// The two hooks serve only as distinct addresses to compare.
KtStatus some_hook() { return 0; }
KtStatus other_hook() { return 0; }

// The steps build on each other: the first loop leaves f in every settable slot, and the later
// refusal and worker checks rely on finding it there.
TEST_F(ShadingTest, HooksAreTheCallingThreadsAndFollowTheirRules) {
  const KtFunc f = ki::as_func(some_hook);
  // Hooks that can be set and got back.
  for (KtNat32 id : {0x50005u, 0x50008u, 0x5000Fu, 0x50010u, 0x50011u, 0x50012u, 0x50019u, 0x5001Au, 0x50027u}) {
    EXPECT_EQ(KiCallBackSet(id, f), 0u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  }
  // The noise hooks can be set, never got.
  for (KtNat32 id = 0x50009; id <= 0x5000E; ++id) {
    EXPECT_EQ(KiCallBackSet(id, f), 0u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  }
  // The empty-pixel hook refuses null and keeps what it has.
  EXPECT_EQ(KiCallBackSet(0x50010, nullptr), kBad);
  // Still f from the first loop, which shows that the refused null did not clear the slot.
  EXPECT_EQ(KiCallBackGet(0x50010), f);
  // The material-name hook is the one that may be emptied.
  EXPECT_EQ(KiCallBackSet(0x50011, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(0x50011), nullptr);
  // Fixed functions and holes cannot be set.
  for (KtNat32 id : {0x50001u, 0x50013u, 0x50024u, 0x50006u, 0x50028u, 0x50400u, 0x505ABu})
    EXPECT_EQ(KiCallBackSet(id, f), kBad) << std::hex << id;
  // The refused set above left the built-in function in place.
  EXPECT_EQ(KiCallBackGet(0x50024), ki::as_func(KiShadeRandomInitialise));
  // A hook set on a thread is that thread's: a worker's copy starts with it, and a
  // change on the worker is not seen here.
  ASSERT_EQ(KiCallBackSet(0x50005, f), 0u);
  on_worker([&] {
    // Read before the worker sets anything, so f can only have come from the setting thread's
    // table.
    EXPECT_EQ(KiCallBackGet(0x50005), f);
    EXPECT_EQ(KiCallBackSet(0x50005, ki::as_func(other_hook)), 0u);
    EXPECT_EQ(KiCallBackGet(0x50005), ki::as_func(other_hook));
  });
  EXPECT_EQ(KiCallBackGet(0x50005), f);
}

TEST_F(ShadingTest, PublicIdsGiveTheModulesFunctions) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  };
  const Case built[] = {
      {0x50455, ki::as_func(KiShaderEvaluateShadeableColour)},
      {0x5045A, ki::as_func(KiPrimitiveSetMaterial)},
      {0x5047F, ki::as_func(KiReverseNormals)},
      {0x50485, ki::as_func(KiRefract)},
      {0x5048B, ki::as_func(KiSmoothStep)},
      {0x50545, ki::as_func(KiShaderPopEnvironment)},
      {0x50549, ki::as_func(KiShaderAddGlobal)},
      {0x50564, ki::as_func(KiShaderExecute)},
      {0x50590, ki::as_func(KiShaderListCreate)},
      {0x50595, ki::as_func(KiShaderReferenceCreate)},
      {0x505A5, ki::as_func(KiMaterialIncrementReferenceCount)},
      {0x505AB, ki::as_func(KiMaterialCreate)},
      {0x505AC, ki::as_func(KiShaderGetGlobals)},
      {0x505AF, ki::as_func(KiShaderGlobalsReset)},
      {0x50634, ki::as_func(KiMaterialPluginLightAttach)},
      {0x50400, ki::as_func(KiShadingEvalPatchColour)},
      {0x504A4, ki::as_func(KiShadeContextSetBi)},
      {0x5050F, ki::as_func(KiShadeContextCreate)},
      {KI_CB_SHADING_THREAD_INITIALISE_GLOBALS, ki::as_func(KsThreadInitialiseShaderGlobals)},
      {KI_CB_SHADING_THREAD_TERMINATE_GLOBALS, ki::as_func(KsThreadTerminateShaderGlobals)},
  };
  // Functions are compared by address, after both sides have been brought to the generic KtFunc
  // type.
  for (const Case &c : built) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  // Every id keeps its name; those of parts not built yet answer nothing.
  struct Named {
    KtNat32 id;
    const char *name;
  };
  const Named named[] = {{0x50400, "KiShadingEvalPatchColour"}, {0x50541, "KiShaderContextGetCi"},
                         {0x50545, "KiShaderPopEnvironment"},   {0x5054D, "KiMaterialGetWrappedResolution"},
                         {0x50568, "KiShadingInitLightsShadingPoint"}, {0x505F0, "KiLightSetMethod"},
                         {0x50612, "KiLightIrradianceAtPoint"}, {0x506D9, "KiSolidPatternSamplePointPw"},
                         {0x50708, "KiLightClippedSpotShadowMapCreate"},
                         {0x5070C, "KiLightConfinedDistantIlluminateRay"}};
  for (const Named &n : named) EXPECT_STREQ(ks_si_public_name(n.id), n.name) << std::hex << n.id;
  EXPECT_EQ(KiCallBackGet(0x50409), ki::as_func(KiModelStateObjectGetItem)) << "model-state objects";
  // The table's own answers: 0x20000012 with the slot left alone.
  _data table = ki::data_none();
  ASSERT_EQ(KiEntryShader(KI_QUERY_CALLBACK, &table), 0u);
  // The entry answers with a generic function pointer, which must be cast back to its real
  // signature before it is called.
  const auto callback = reinterpret_cast<KtModuleCallBackFunc>(table.value.func);
  // A non-null marker tells a slot left alone from one set to null. KiCallBackGet returns null for
  // these ids, so only a direct call to the table can show the difference.
  const KtFunc marker = ki::as_func(some_hook);
  for (KtNat32 id : {0x50542u, 0x505B0u}) {
    KtFunc slot = marker;
    EXPECT_EQ(callback(KI_CALLBACK_GET, id, &slot), kBad) << std::hex << id;
    EXPECT_EQ(slot, marker) << std::hex << id;
  }
  KtFunc slot = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x50018, &slot), 0u);
  EXPECT_EQ(slot, ki::as_func(KiBumpGetSourceImage)) << "the bump map's source image";
  // The slot still holds the previous answer here, so the next check also proves that a successful
  // get overwrites it.
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x505AB, &slot), 0u);
  EXPECT_EQ(slot, ki::as_func(KiMaterialCreate));
  // Holes between the runs, below and after the table.
  for (KtNat32 id : {0x50542u, 0x50544u, 0x5054Cu, 0x50567u, 0x505B0u, 0x505EFu, 0x50609u, 0x50611u, 0x506DAu,
                     0x50707u, 0x5070Du, 0x50006u, 0x50007u, 0x50028u, 0x503FFu, 0x50000u}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    // The missing name is what marks a hole: 0x50542 lies between the named 0x50541 and 0x50545
    // yet has neither function nor name.
    EXPECT_EQ(ks_si_public_name(id), nullptr) << std::hex << id;
  }
}

}  // namespace
