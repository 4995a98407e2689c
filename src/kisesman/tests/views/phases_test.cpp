// The phases around the main render, driven step by step on an execution record of
// a view: final gather with a controller whose cache module is a stand-in that logs
// its calls, tone mapping with the radiosity tone mode and the tone-map controller's
// list, and post-processing with the built-in shaders put ahead of the shaders that
// ask for them.

#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_shader_frame.hpp"
#include "kiscrbuf.h"
#include "kishader.h"
#include "views/sn_phases.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "sn_test.h"

namespace {

using namespace ki::shframe;

// The value 0x440001 plays three parts below: it is the class of the post-process shaders here,
// the id under which the fake post-process module offers posts_set, and the process id that
// on_execute receives. Changing this constant therefore does not change the other two uses.
constexpr KtNat32 kInterface = 0x8C0001u, kPostprocess = 0x440001u;
constexpr KtNat32 kLightControl = 0x50066u;

// The irradiance cache's stand-in: its calls in order, whether the object has a cache.
std::vector<std::string> g_cache;
// Only the address of g_object matters. SetUp passes it to the controller as "interface data", and
// the final-gather phase is expected to hand the same pointer back to the cache module, so its
// value is never read.
int g_object = 0;
KtInt32 g_has = 0;
KtStatus image_begin(void *) { g_cache.push_back("begin"); return 0; }
KtStatus image_end(void *) { g_cache.push_back("end"); return 0; }
KtStatus reset_cache(void *) { g_cache.push_back("reset"); return 0; }
KtStatus init_cache(void *o, _KtShader *, KtStatus (*progress)(KtFloat, KtFloat, const KtFloat *, KtInt32, void *),
                    void *data) {
  // A wrong object, a missing progress function or null data is logged as "initialise?" instead of
  // failing here. The mismatch then surfaces where a test compares the whole call log, so that one
  // comparison checks the arguments as well as the order.
  g_cache.push_back(o == &g_object && progress && data ? "initialise" : "initialise?");
  return 0;
}
KtStatus init_show(void *, _KtShader *) { g_cache.push_back("show"); return 0; }
// Answers from g_has and leaves no entry in g_cache, so the expected call logs hold no trace of
// how often the phase asks.
KtStatus has_cache(void *, KtInt32 *answer) {
  *answer = g_has;
  return 0;
}

// The post-process module's stand-in: its list.
void *g_posts = nullptr;
KtStatus posts_set(void *list) {
  g_posts = list;
  return 0;
}
void *posts_get() { return g_posts; }

// Registers a shader with the given capabilities. The lists are kept in a static vector so that
// their storage outlasts this call; when the outer vector grows, the inner vectors are moved and
// their elements stay at the same addresses. A failed ASSERT leaves only this function, so SetUp
// carries on after it.
void define(Shader s, std::initializer_list<KtNat32> caps = {}) {
  static std::vector<std::vector<KtNat32>> kept;
  kept.emplace_back(caps);
  s.capabilities = kept.back();
  ASSERT_EQ(register_shader(s), 0u) << s.name;
}

// Installs the real modules and the two fakes, then starts the system. The modules go in before
// KiSystemStart. The start's result is stored rather than asserted because a fatal gtest assertion
// cannot be used in a constructor; SetUp checks it first.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryScreenBuffer);
    // The module number is the upper part of its call-back ids: 163 is 0xA3, as in 0xA30401, and
    // 68 below is 0x44, as in 0x440001. A fake given another number would need its ids changed to
    // match.
    kitest::FakeModule &cache = kitest::make_fake(163, "kiirad");
    cache.callbacks = {{0xA30401u, ki::as_func(image_begin)}, {0xA30402u, ki::as_func(image_end)},
                       {0xA30403u, ki::as_func(reset_cache)}, {0xA30404u, ki::as_func(init_cache)},
                       {0xA30405u, ki::as_func(init_show)},   {0xA30406u, ki::as_func(has_cache)}};
    KiInstallModule(cache.entry());
    kitest::FakeModule &post = kitest::make_fake(68, "kishpost");
    postprocess = &post;
    post.callbacks = {{0x440001u, ki::as_func(posts_set)}, {0x440002u, ki::as_func(posts_get)}};
    KiInstallModule(post.entry());
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
  kitest::FakeModule *postprocess = nullptr;
};

// The parameters the phases read from the controller. The default 0x20 of "domelight components"
// is the value the first-render test expects to find in the light-source control. The two lists
// carry the PREDEF flag and are set with KiShaderSetPredefinedArg, whereas "interface data" goes
// through KiShaderSetArg.
const Param kControllerArgs[] = {
    {.name = "show cache", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL, .version = 0x07000000u, .uid = 1},
    {.name = "domelight components", .type = KI_TYPE_BITFIELD, .flags = KI_PARAM_TYPE_LOCAL, .def = num(0x20), .version = 0x07000000u, .uid = 2},
    {.name = "interface data", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL, .version = 0x07000000u, .uid = 3},
    {.name = "kitonelist", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, .version = 0x07000000u, .uid = 4},
    {.name = "kipostprocesslist", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF, .version = 0x07000000u,
     .uid = 5},
};

// Fixture with a started kernel, a view, its execution record and a controller. Members are built
// in the order declared, so the kernel is up before the units are made, and they are destroyed in
// the reverse order.
class PhasesTest : public ::testing::Test {
 protected:
  Kernel kernel;
  sntest::Units units;
  KtSessionViewData view{};
  KtSnExecution x{};
  _KtShader *controller = nullptr;
  _KtEntity *entity = nullptr;

  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    // The class is created only if it is not registered yet, so SetUp works both on a fresh
    // registry and on one that already holds the class. The two classes below are treated alike.
    if (!KsShaderClassGetName(kInterface)) {
      ASSERT_EQ(KiShaderClassCreate(kInterface, "interface"), 0u);
    }
    if (!KsShaderClassGetName(KI_SHADER_CLASS_TONE)) {
      ASSERT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_TONE, "tone map"), 0u);
    }
    if (!KsShaderClassGetName(kPostprocess)) {
      ASSERT_EQ(KiShaderClassCreate(kPostprocess, "post process"), 0u);
    }
    // One lookup decides for the whole group: if "phase controller" is found, none of the shaders
    // in this block is defined again. A shader added for a new test belongs inside the block, with
    // its class created above it.
    if (!KiShaderPrototypeFindFromName(kInterface, "phase controller")) {
      Shader c{"phase controller", kInterface, 0x07000000u};
      c.params = kControllerArgs;
      define(c, {16, 128});
      define(Shader{"polynomial approximation", KI_SHADER_CLASS_TONE, 0x07000000u});
      define(Shader{"render depth", kPostprocess, 0x07000000u}, {251});
      define(Shader{"ffaa seed", kPostprocess, 0x07000000u}, {253});
      // These flag words are what makes the post-process phase put "render depth" and "ffaa seed"
      // ahead of this shader. "plain effect" below sets no flags and gets nothing put ahead of it.
      Shader asks{"asks for depth", kPostprocess, 0x07000000u};
      asks.flags = {0, 0, 4, 0x500 | 35, 0, 0, 0, 0, 0};
      define(asks);
      define(Shader{"plain effect", kPostprocess, 0x07000000u});
    }
    ASSERT_EQ(ks_sn_exefw_initialise(), 0u);
    ASSERT_EQ(ks_sn_exefw_update(), 0u);
    ASSERT_NE(ks_sn_exefw_cache_call(0), nullptr) << "the cache module's call-backs are bound";
    ASSERT_EQ(ks_sn_execute_initialise(&x, &view), 0u);
    view.execution = &x;
    // Under update kind 1 a new tone list makes the tone-mapping phase ask for its hooks. The
    // active-update test overrides this with 8 to see the opposite.
    view.last_update_kind = 1;
    controller = KiShaderCreate(kInterface, "phase controller");
    ASSERT_NE(controller, nullptr);
    const _data object = ki::data_ptr(&g_object);
    ASSERT_EQ(KiShaderSetArg(controller, "interface data", &object), 0u);
    KiShaderReset(controller);  // as an entity's update leaves its run-time shader
    entity = KiEntityCreateDirectory("controller", KI_MASK_ALL);
    ASSERT_NE(entity, nullptr);
    // The log, the cache answer and the post-process list are globals, so they outlive a fixture
    // and must be cleared before the next test reads them.
    g_cache.clear();
    g_has = 0;
    g_posts = nullptr;
  }
  // The execution goes first, because its phases point at the controller shader and the entity
  // destroyed after it. Terminating must succeed here, so a test that terminates the execution
  // itself has to initialise it again before it ends.
  void TearDown() override {
    EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
    KiEntityDestroy(entity);
    KiShaderDestroy(controller);
    EXPECT_EQ(ks_sn_exefw_terminate(), 0u);
  }

  // Gives a phase its controller shader and entity. step() does not do this, so a test calls
  // phase() first for the phase it wants driven by the controller.
  KtSnPhase *phase(KtNat32 index) {
    KtSnPhase *p = &x.phases[index];
    p->controller_shader = controller;
    p->controller = entity;
    return p;
  }
  // One step, as the framework runs it (the phase current, the step recorded).
  KtStatus step(KtNat32 index, KtNat32 s) {
    // Only current_phase is handled here. The execution's current_step is left as it is, so a test
    // whose step depends on it sets it around the call, as the first-render test does for the
    // execute step.
    KtSnPhase *p = &x.phases[index];
    x.current_phase = p;
    const KtStatus r = sn_execute_phase(&x, p, s, 0);
    x.current_phase = nullptr;
    return r;
  }
  KtBitfield light_control() {
    _data d = ki::data_none();
    EXPECT_EQ(KiControlGet(kLightControl, &d), 0u);
    return d.value.bits;
  }
};

// Runs four cases: both partial-update markers, each with and without a scene change. With the
// scene changed the log must be exactly "reset", otherwise empty, and the later steps must add
// nothing to it.
TEST_F(PhasesTest, APartialUpdateResetsTheCacheOnlyOnASceneChangeAndKeepsNoObject) {
  KtSnPhase *fg = phase(kSnPhaseFinalGather);
  const KtBitfield before = light_control();
  for (const KtNat32 partial : {kSnViewAutoSubImage, kSnViewUseSubImage}) {
    for (const bool scene : {false, true}) {
      g_cache.clear();
      // The phase record is reused from case to case, so flags left by the previous one would
      // otherwise satisfy or spoil the checks below.
      fg->flags = 0;
      view.view_int_flags = partial | (scene ? kSnViewSceneChanged : 0u);
      EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepSetUp), 0u);
      EXPECT_EQ(g_cache, scene ? std::vector<std::string>{"reset"} : std::vector<std::string>{});
      EXPECT_EQ(x.final_gather_object, nullptr);
      EXPECT_FALSE(fg->flags & (kSnPhaseSkipped | kSnPhaseStart));
      for (KtNat32 s : {kSnStepExecute, kSnStepPreRender, kSnStepPostRender, kSnStepCleanUp})
        EXPECT_EQ(step(kSnPhaseFinalGather, s), 0u) << s;
      EXPECT_EQ(g_cache.size(), scene ? 1u : 0u) << "steps 1 to 4 do nothing";
      EXPECT_EQ(light_control(), before) << "the light-source control is left alone";
    }
  }
}

TEST_F(PhasesTest, AFirstRenderBuildsTheCacheAroundTheImageThenTheTonesSetThemselvesUp) {
  KtSnPhase *fg = phase(kSnPhaseFinalGather);
  const KtBitfield before = light_control();
  // The two rounds differ only in what has_cache answers. The cache calls expected are the same in
  // both; with 0 the execute step must also flag the tone-mapping phase for its hooks, and with 1
  // it must not.
  for (const KtInt32 had : {0, 1}) {
    g_cache.clear();
    g_has = had;
    fg->flags = 0;
    x.phases[kSnPhaseToneMapping].flags = 0;
    view.view_int_flags = kSnViewChanged;
    ASSERT_EQ(step(kSnPhaseFinalGather, kSnStepSetUp), 0u);
    EXPECT_EQ(x.final_gather_object, &g_object);
    EXPECT_TRUE(fg->flags & kSnPhaseStart);
    EXPECT_TRUE(fg->flags & kSnPhaseExecute) << "the first look at the controller sees a change";
    EXPECT_EQ(light_control(), 0x20u) << "the controller's dome components";
    x.current_step = kSnStepExecute;
    EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepExecute) & KI_STATUS_FAIL, 0u);
    x.current_step = kSnStepIdle;
    EXPECT_EQ(bool(x.phases[kSnPhaseToneMapping].flags & kSnPhaseHooks), !had)
        << "only a cache made now has the tones set up again";
    EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepStart), 0u);
    EXPECT_TRUE(fg->flags & kSnPhaseHooks);
    EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepPreRender), 0u);
    // Light-source context 3 may be current only between the pre-render and post-render steps; the
    // check after post-render makes sure that it does not leak into later work.
    EXPECT_EQ(KsLightSourceContextGet(), 3u) << "the final gather's light sources";
    EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepPostRender), 0u);
    EXPECT_NE(KsLightSourceContextGet(), 3u);
    EXPECT_EQ(step(kSnPhaseFinalGather, kSnStepCleanUp), 0u);
    // The exact comparison also shows that no "reset" was issued and that "initialise" came with
    // the right object, a progress function and data, since init_cache would have logged
    // "initialise?" otherwise.
    EXPECT_EQ(g_cache, (std::vector<std::string>{"initialise", "begin", "end"}));
    EXPECT_EQ(x.final_gather_object, nullptr);
    EXPECT_EQ(light_control(), before) << "put back after the render";
  }
}

// The first two calls are refused, one for null data and one for a missing show cache. They must
// not count towards the interval: if they did, the pictures would come at calls 48 and 98 instead
// of 50 and 100.
TEST_F(PhasesTest, TheProgressPictureIsShownOnEveryFiftiethCall) {
  EXPECT_EQ(sn_execute_final_gather_progress_render(0, 0, nullptr, 1, nullptr), kSnBad);
  EXPECT_EQ(sn_execute_final_gather_progress_render(0, 0, nullptr, 1, &x), kSnBad) << "no show cache";
  x.show_cache = KiShaderReferenceCreate(controller);
  view.render_width = 8;
  view.render_height = 4;
  _KtScreenBuffer *buffer = nullptr;
  ASSERT_EQ(sn_execute_create_screen_buffer(&x, &buffer), 0u);
  x.final_gather_buffer = buffer;
  // The set-up step is not run in this test, so the object and the buffer it draws into are put
  // into the record by hand.
  x.final_gather_object = &g_object;
  std::vector<int> shown;
  for (int call = 1; call <= 120; ++call) {
    const size_t before = g_cache.size();
    sn_execute_final_gather_progress_render(0, 0, nullptr, 1, &x);
    // init_show is what adds to the log during this loop, so a longer log means that this call
    // showed the picture.
    if (g_cache.size() != before) shown.push_back(call);
  }
  EXPECT_EQ(shown, (std::vector<int>{50, 100}));
  EXPECT_EQ(KiScreenBufferGet(), nullptr) << "the buffer is current only for the run";
}

TEST_F(PhasesTest, RadiosityToneModeTwoReplacesTheControllersListWithItsOwnTone) {
  KtSnSession session{};
  view.session = &session;
  KtSnPhase *tones = phase(kSnPhaseToneMapping);
  // The controller's list: one tone, shared with the controller.
  _KtShader *theirs = KiShaderCreate(KI_SHADER_CLASS_TONE, "polynomial approximation");
  ASSERT_NE(theirs, nullptr);
  const _data list = ki::data_ptr(KiShaderReferenceCreate(theirs));
  KtBoolean set = 0;
  ASSERT_EQ(KiShaderSetPredefinedArg(controller, "kitonelist", &list, &set), 0u);
  ASSERT_EQ(step(kSnPhaseToneMapping, kSnStepSetUp), 0u);
  EXPECT_EQ(x.tone_mode, 0);
  ASSERT_NE(x.tone_list, nullptr);
  // The list the phase installs must lead to the controller's own shader, not to a duplicate,
  // which is why pointers are compared here and below.
  EXPECT_EQ(static_cast<KtShaderReference>(x.tone_list)->datum, theirs);
  EXPECT_EQ(KiToneListGet(), x.tone_list);
  EXPECT_TRUE(tones->flags & kSnPhaseHooks) << "a new list sets itself up";
  // The session's radiosity solution asks for its own tone.
  ASSERT_EQ(ks_sn_radiosity_data_set_tone_mode(&session.radiosity_data, 2), 0u);
  tones->flags = 0;
  ASSERT_EQ(step(kSnPhaseToneMapping, kSnStepSetUp), 0u);
  EXPECT_EQ(x.tone_mode, 2);
  auto *own = static_cast<KtShaderReference>(x.tone_list);
  ASSERT_NE(own, nullptr);
  // Shader lists are rings, so a node that is its own successor is a list of one.
  EXPECT_EQ(own->next, own) << "one tone";
  EXPECT_NE(own->datum, theirs);
  KtNat32 cls = 0, count = 0;
  const char *name = nullptr;
  const char **names = nullptr;
  ASSERT_EQ(KiShaderEnquire(static_cast<_KtShader *>(own->datum), &cls, &name, &count, &names), 0u);
  EXPECT_STREQ(name, "polynomial approximation");
  EXPECT_EQ(KiToneListGet(), own);
  EXPECT_EQ(KiShaderEnquire(theirs, &cls, &name, &count, &names), 0u) << "the controller's tone is kept";
  // The same mode again keeps the list.
  ASSERT_EQ(step(kSnPhaseToneMapping, kSnStepSetUp), 0u);
  EXPECT_EQ(x.tone_list, own);
  // The execution is terminated before the list and the tone are destroyed, so that it no longer
  // refers to them, and initialised again for TearDown.
  EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
  EXPECT_EQ(KiToneListGet(), nullptr) << "the execution's list is taken out of the shading module";
  ASSERT_EQ(ks_sn_execute_initialise(&x, &view), 0u);
  // With 0 the reference is destroyed but not the tone, which is why the tone has its own destroy
  // call next. The post-process tests pass 1 and make no separate call for their shaders.
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(list.value.ptr), 0);
  KiShaderDestroy(theirs);
  view.session = nullptr;
}

TEST_F(PhasesTest, AnActiveUpdateNeverSetsTheTonesUpAgain) {
  _KtShader *theirs = KiShaderCreate(KI_SHADER_CLASS_TONE, "polynomial approximation");
  const _data list = ki::data_ptr(KiShaderReferenceCreate(theirs));
  KtBoolean set = 0;
  ASSERT_EQ(KiShaderSetPredefinedArg(controller, "kitonelist", &list, &set), 0u);
  KtSnPhase *tones = phase(kSnPhaseToneMapping);
  view.last_update_kind = 8;
  ASSERT_EQ(step(kSnPhaseToneMapping, kSnStepSetUp), 0u);
  EXPECT_FALSE(tones->flags & kSnPhaseHooks);
  EXPECT_EQ(step(kSnPhaseToneMapping, kSnStepPreRender), 0u) << "not handled";
  // The phase function is called directly, without step(), so current_phase stays null during the
  // call. The phase reports success and marks itself skipped.
  EXPECT_EQ(sn_execute_phase_postprocess(&x, &x.phases[kSnPhasePostprocess], kSnStepSetUp), 0u);
  EXPECT_TRUE(x.phases[kSnPhasePostprocess].flags & kSnPhaseSkipped);
  EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
  ASSERT_EQ(ks_sn_execute_initialise(&x, &view), 0u);
  KiShaderReferenceDestroy(static_cast<KtShaderReference>(list.value.ptr), 0);
  KiShaderDestroy(theirs);
}

// Three shaders go in and five come out. The two "asks for depth" shaders are separate objects
// that ask for the same built-ins, which are inserted once, ahead of the first of them.
TEST_F(PhasesTest, TheBuiltInsAShaderAsksForGoAheadOfItOnce) {
  std::vector<_KtShader *> made;
  KtShaderReference list = nullptr;
  for (const char *name : {"plain effect", "asks for depth", "asks for depth"}) {
    made.push_back(KiShaderCreate(kPostprocess, name));
    ASSERT_NE(made.back(), nullptr) << name;
    ASSERT_EQ(sn_execute_add_shader_to_list(&list, made.back(), nullptr), 0u);
  }
  const _data value = ki::data_ptr(list);
  KtBoolean set = 0;
  ASSERT_EQ(KiShaderSetPredefinedArg(controller, "kipostprocesslist", &value, &set), 0u);
  phase(kSnPhasePostprocess);
  KtShaderReference chosen = nullptr;
  // The list the set-up gathers; the buffer it would make needs the screen-buffer module.
  sn_execute_phase_postprocess(&x, &x.phases[kSnPhasePostprocess], kSnStepSetUp);
  chosen = static_cast<KtShaderReference>(x.postprocess_list);
  std::vector<std::string> names;
  // The list pointer names the last node of the ring, so the walk starts at its successor. The
  // check for the end comes after the name is stored; testing it earlier would lose the last
  // shader, and the only one in a list of one.
  if (chosen)
    for (KtShaderReference n = chosen->next;; n = n->next) {
      KtNat32 cls = 0, count = 0;
      const char *name = nullptr;
      const char **all = nullptr;
      KiShaderEnquire(static_cast<_KtShader *>(n->datum), &cls, &name, &count, &all);
      names.push_back(name ? name : "");
      if (n == chosen) break;
    }
  EXPECT_EQ(names, (std::vector<std::string>{"plain effect", "render depth", "ffaa seed", "asks for depth",
                                             "asks for depth"}));
  EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
  ASSERT_EQ(ks_sn_execute_initialise(&x, &view), 0u);
  KiShaderReferenceDestroy(list, 1);
}

TEST_F(PhasesTest, TheRenderDrawsIntoABufferOfItsSizeAndTheListRunsOverACopy) {
  _KtShader *effect = KiShaderCreate(kPostprocess, "plain effect");
  ASSERT_NE(effect, nullptr);
  KtShaderReference list = nullptr;
  ASSERT_EQ(sn_execute_add_shader_to_list(&list, effect, nullptr), 0u);
  const _data value = ki::data_ptr(list);
  KtBoolean set = 0;
  ASSERT_EQ(KiShaderSetPredefinedArg(controller, "kipostprocesslist", &value, &set), 0u);
  KtSnPhase *post = phase(kSnPhasePostprocess);
  // The second round finds the 16-wide buffer left by the first and asks for 32, so it covers
  // replacing a buffer as well as making the first one.
  for (const KtNat32 width : {16u, 32u}) {
    view.render_width = width;
    view.render_height = 8;
    post->flags = 0;
    ASSERT_EQ(step(kSnPhasePostprocess, kSnStepSetUp), 0u) << width;
    auto *buffer = static_cast<_KtScreenBuffer *>(x.postprocess_buffer);
    ASSERT_NE(buffer, nullptr);
    _data w = ki::data_none();
    ASSERT_EQ(KiScreenBufferGetControl(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w), 0u);
    EXPECT_EQ(w.value.nat32, width) << "a kept buffer of another size is made again";
    EXPECT_TRUE(post->flags & kSnPhaseExecute);
    EXPECT_TRUE(post->flags & kSnPhaseHooks);
    ASSERT_EQ(step(kSnPhasePostprocess, kSnStepPreRender), 0u);
    EXPECT_EQ(KiScreenBufferGet(), buffer) << "the main render draws into the phase's buffer";
    ASSERT_EQ(step(kSnPhasePostprocess, kSnStepPostRender), 0u);
    EXPECT_EQ(KiScreenBufferGet(), nullptr);
    // The run: the phase's list over a copy of the buffer, both gone afterwards.
    KtNat32 process = 0;
    void *run_list = nullptr;
    _KtScreenBuffer *run_buffer = nullptr;
    // The post-process list and the current buffer are in place only while the module runs, so
    // they are captured from inside the run and checked afterwards.
    kernel.postprocess->on_execute = [&](KtNat32 id) {
      process = id;
      run_list = g_posts;
      run_buffer = KiScreenBufferGet();
      return KtStatus{0};
    };
    ASSERT_EQ(step(kSnPhasePostprocess, kSnStepExecute), 0u);
    // The handler refers to locals of this loop round, so it is removed before they go out of
    // scope.
    kernel.postprocess->on_execute = nullptr;
    EXPECT_EQ(process, 0x440001u);
    EXPECT_EQ(run_list, x.postprocess_list);
    EXPECT_NE(run_buffer, nullptr);
    EXPECT_NE(run_buffer, buffer) << "a copy, the rendered picture stays for another run";
    EXPECT_EQ(KiScreenBufferGet(), nullptr);
    EXPECT_EQ(g_posts, nullptr) << "the module's list is put back";
  }
  EXPECT_EQ(ks_sn_execute_terminate(&x), 0u);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  ASSERT_EQ(ks_sn_execute_initialise(&x, &view), 0u);
  KiShaderReferenceDestroy(list, 1);
}

// A buffer kept from the last render holds what the view showed then: a change of
// the view, its scene, scenery or list lets it go before the next render.
TEST_F(PhasesTest, AKeptPostProcessBufferGoesWhenTheViewOrWhatItShowsChanged) {
  view.render_width = 8;
  view.render_height = 4;
  // Marker 0 is the control case in which the buffer must survive; each of the other four must be
  // enough on its own to drop it.
  for (const KtNat32 marker : {0u, kSnViewSceneChanged, kSnViewChanged, kSnViewListChanged, kSnViewSceneryChanged}) {
    SCOPED_TRACE(marker);
    _KtScreenBuffer *buffer = nullptr;
    ASSERT_EQ(sn_execute_create_screen_buffer(&x, &buffer), 0u);
    // The buffer is made current so that dropping it also has to uninstall it.
    ASSERT_EQ(KiScreenBufferSet(buffer), 0u);
    x.postprocess_buffer = buffer;
    view.view_int_flags = marker;
    sn_session_view_drop_stale(&view);
    if (marker) {
      EXPECT_EQ(x.postprocess_buffer, nullptr);
      EXPECT_EQ(KiScreenBufferGet(), nullptr) << "uninstalled before it went";
    } else {
      EXPECT_EQ(x.postprocess_buffer, buffer) << "nothing changed: kept for the next render";
      EXPECT_EQ(sn_execute_destroy_screen_buffer(buffer), 0u);
      // The kept buffer was destroyed by the test itself, so the record's pointer is cleared to
      // avoid leaving it pointing at freed memory for the next round.
      x.postprocess_buffer = nullptr;
    }
  }
  view.view_int_flags = 0;
}

}  // namespace
