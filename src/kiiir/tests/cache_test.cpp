// The cache body among fake renderers: which base process each id runs, the object's
// screen buffer and the current buffer around it, the controls set while the base
// renders and put back after, a failing base, and the shading state's stack.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "ir_cache.h"
#include "ir_capture.h"
#include "ir_changes.h"
#include "ir_regen.h"
#include "ir_layers.h"
#include "ir_store.h"
#include "ir_test.h"
#include "ki_lighting.h"
#include "kigeom.h"
#include "ki_geom_lists.h"
#include "kishaddb.h"
#include "kidriver.h"
#include "kishader.h"
#include "ki_pipeline.h"
#include "ki_string.h"
#include "kiview.h"

namespace irtest {
namespace {

// Runs the module's caching, capture, change detection and regeneration against fake renderers and
// checks what is left behind. Renderers starts the kernel with six fake modules, whose on_execute
// hooks stand in for the base processes. CacheTest adds a view, a shown buffer and a current
// object; CaptureTest lets the hook scan three pixels and send rays; ChangesTest answers the scene
// comparisons from a table; RegenerationTest caches in its SetUp and notes what is shaded again.
// Each derived fixture sets up its base first and tears it down last. Plain-function hooks reach
// their test through static members, which SetUp must reset.
constexpr KtNat32 kRayTolerance = 0x88000A, kRayTracing = 0x880004, kRayDepth = 0xC0013, kMinWeight = 0xC0014,
                  kViewDependent = 0xD0002, kPixelFormat = 0xC000F;
// 24 pixels in all. CaptureTest's scan covers three of them in row 1, which leaves 21 for the
// background layer.
constexpr KtNat32 kWidth = 6, kHeight = 4;

// Starts the system twice: first with the memory module alone, then with the fakes and the
// remaining modules installed. The second status is stored for SetUp to check, because gtest's
// ASSERT macros return from the function and cannot be used in a constructor.
struct Renderers : kitest::KernelUp {
  kitest::FakeModule &threads = kitest::make_fake(82, "kimultit");
  kitest::FakeModule &advanced = kitest::make_fake(0x20, "kirenadv");
  kitest::FakeModule &tracer = kitest::make_fake(0x89, "kirayful");
  kitest::FakeModule &core = kitest::make_fake(0x88, "kiraycor");
  kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
  kitest::FakeModule &faceter = kitest::make_fake(13, "kifacet");
  kitest::FakeVirtualMachine vm;
  KtStatus start_status = 0;
  Renderers() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    // The values set here are what the tests expect to find again after a render: 4 worker
    // threads, tolerance 0.25, depth 3, view dependence on. The fractions are exact in binary, so
    // they can be compared with EXPECT_EQ.
    threads.controls[kWorkerThreads] = ki::data_int32(4);
    core.controls = {{kRayTolerance, ki::data_float(0.25f)}, {kRayTracing, ki::data_bool(1)}};
    scan.controls = {{kRayDepth, ki::data_nat32(3)}, {kMinWeight, ki::data_float(0.125f)}, {kPixelFormat, typed(KI_TYPE_ENUM, 0xC0001)}};
    faceter.controls = {{kViewDependent, ki::data_bool(1)}};
    for (auto *m : {&threads, &advanced, &tracer, &core, &scan, &faceter}) KiInstallModule(m->entry());
    KiInstallModule(vm.entry());
    for (KtModuleEntry e : {KiEntryDriver, KiEntryShaderDatabase, KiEntryGeometry, KiEntryView, KiEntryShader})
      KiInstallModule(e);
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryIIR);
    start_status = KiSystemStart();
  }
};

// A failed read is not reported; the caller then gets the data_none value. The tests read the
// member they expect without looking at the type.
_data control(KtNat32 key) {
  _data d = ki::data_none();
  KiControlGet(key, &d);
  return d;
}

class CacheTest : public ::testing::Test {
 protected:
  Renderers kernel;
  KtIIRObject *object = nullptr;
  KtView view = nullptr;
  _KtScreenBuffer *shown = nullptr;
  void SetUp() override {
    // Only the failure bits are tested, so a start that merely warns still lets the tests run.
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(KiViewSetResolution(view, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    shown = KiScreenBufferCreate();
    _data w = ki::data_nat32(kWidth), h = ki::data_nat32(kHeight);
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &h);
    ASSERT_EQ(KiScreenBufferAllocateData(shown, KI_SCREEN_BUFFER_COLOUR), 0u);
    KiScreenBufferSet(shown);
    object = KiIIRObjectCreate();
    ASSERT_NE(object, nullptr);
    KiIIRObjectSet(object);
  }
  // The object, the buffer and the view are each unset as the current one before they are
  // destroyed, so that no module is left with a current pointer to something already gone.
  void TearDown() override {
    KiIIRObjectSet(nullptr);
    KiIIRObjectDestroy(object);
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(shown);
    KiViewSet(nullptr);
    KiViewDestroy(view);
  }
  // The base processes paint one pixel into whatever buffer is current and note the
  // controls of the moment.
  std::map<KtNat32, _data> seen;
  _KtScreenBuffer *rendered_into = nullptr;
  // What paint returns as the status of the base process; a test sets it to make the render end
  // early.
  KtStatus base_answer = 0;
  // Acts as the base process for whatever id it is given. Pixel (2, 1) becomes red, the same pixel
  // shown_pixel reads, so red there proves that the picture travelled from the object's buffer to
  // the shown one.
  KtStatus paint(KtNat32) {
    rendered_into = KiScreenBufferGet();
    // The controls are noted during the render because they are put back before KiExecute returns;
    // reading them afterwards would show only the restored values.
    for (KtNat32 key : {kRayTolerance, kRayDepth, kViewDependent, kWorkerThreads}) seen[key] = control(key);
    KtColour red = {1.0f, 0.0f, 0.0f};
    _data pixel = ki::data_none();
    pixel.type = KI_TYPE_COLOUR;
    pixel.value.colour = red;
    KiScreenBufferSetPixel(rendered_into, KI_SCREEN_BUFFER_COLOUR, 2, 1, &pixel);
    return base_answer;
  }
  // Covers the three fakes that own a base process. The hooks capture the fixture, and the fakes
  // are reached through its own member `kernel`.
  void paint_on_execute() {
    for (auto *m : {&kernel.advanced, &kernel.tracer, &kernel.core})
      m->on_execute = [this](KtNat32 id) { return paint(id); };
  }
  KtColour shown_pixel() {
    _data d = ki::data_none();
    KiScreenBufferGetPixel(shown, KI_SCREEN_BUFFER_COLOUR, 2, 1, &d);
    return d.value.colour;
  }
};

TEST_F(CacheTest, EachIdRendersItsBaseIntoTheObjectsBufferAndShowsIt) {
  paint_on_execute();
  const struct {
    KtNat32 id, base;
    kitest::FakeModule *module;
  } rows[] = {{KI_PROCESS_IIR_PLAIN_FULL, 0x200002, &kernel.advanced},
              {KI_PROCESS_IIR_PLAIN_RAY_TRACE, 0x890001, &kernel.tracer},
              {KI_PROCESS_IIR_CACHE_PREVIEW, 0x200001, &kernel.advanced},
              {KI_PROCESS_IIR_CACHE_INTERMEDIATE, 0x200004, &kernel.advanced},
              {KI_PROCESS_IIR_CACHE_RAY_PREVIEW, 0x880001, &kernel.core}};
  for (const auto &r : rows) {
    // The shown buffer is blackened, the module's calls are emptied and rendered_into is cleared
    // for each row. Without that, the red pixel or the call of the row before could satisfy the
    // checks.
    KtColour black = {0, 0, 0};
    _data clear = ki::data_none();
    clear.type = KI_TYPE_COLOUR;
    clear.value.colour = black;
    KiScreenBufferClear(shown, KI_SCREEN_BUFFER_COLOUR, &clear);
    r.module->calls.clear();
    rendered_into = nullptr;
    EXPECT_EQ(KiExecute(r.id), 0u) << std::hex << r.id;
    char call[32];
    // The fake records a run as text with the id in hexadecimal, so base 0x200002 is looked up as
    // "execute 0x200002". With at most eight digits this fits the 32 characters.
    std::snprintf(call, sizeof call, "execute 0x%x", r.base);
    EXPECT_EQ(r.module->count(call), 1) << std::hex << r.id;
    EXPECT_EQ(object->base_process, r.base);
    EXPECT_TRUE(object->cache_valid) << std::hex << r.id;
    ASSERT_NE(object->screen_buffer, nullptr);
    EXPECT_EQ(rendered_into, object->screen_buffer) << "the base renders into the object's buffer";
    EXPECT_EQ(object->width, kWidth);
    EXPECT_EQ(object->height, kHeight);
    EXPECT_EQ(KiScreenBufferGet(), shown) << "the shown buffer is current again";
    EXPECT_EQ(shown_pixel().r, 1.0f) << "and holds the picture";
    EXPECT_EQ(seen[kWorkerThreads].value.int32, 0) << "no worker threads while rendering";
  }
  // Checked once after all five renders: had one of them failed to restore the count, the next
  // would have saved 0 as the value to put back.
  EXPECT_EQ(control(kWorkerThreads).value.int32, 4);
}

// The object's memory holds its own picture's buffer, whichever buffer is current.
TEST_F(CacheTest, TheObjectsMemoryCountsItsPicture) {
  paint_on_execute();
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  _data picture = ki::data_none(), total = ki::data_none();
  ASSERT_EQ(KiScreenBufferGetControl(static_cast<_KtScreenBuffer *>(object->screen_buffer),
                                     KI_CONTROL_SCREEN_BUFFER_MEMORY, &picture),
            0u);
  // A lower bound, since the buffer may hold more than its colour plane: 6 x 4 pixels of three
  // 4-byte floats are 288 bytes.
  EXPECT_GE(picture.value.nat32, kWidth * kHeight * sizeof(KtColour));
  // With no buffer current, the query can find the picture only through the object itself. The
  // shown buffer is set again afterwards, as TearDown and the other tests expect it.
  KiScreenBufferSet(nullptr);
  ASSERT_EQ(KiIIRObjectQuery(object, 0, &total), 0u);
  KiScreenBufferSet(shown);
  EXPECT_GE(total.value.nat32, picture.value.nat32 + KiModelStateMemory(object->cached_state) + object->bookkeeping)
      << "the buffer, the scenes and the layers";
}

TEST_F(CacheTest, CachingLimitsTheRaysWhileRenderingAndPutsEveryControlBack) {
  paint_on_execute();
  // Both values differ from the renderers' own 3 and 0.25, so a control that was not set for the
  // render shows up, and so does one that was not put back.
  _data bounces = ki::data_nat32(2), tolerance = ki::data_float(0.01f);
  KiIIRObjectSetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &bounces);
  KiControlSet(KI_CONTROL_IIR_RAY_TOLERANCE, &tolerance);
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_EQ(seen[kRayDepth].value.nat32, 2u) << "the smaller of the bounces and the renderer's depth";
  EXPECT_EQ(seen[kRayTolerance].value.flt, 0.01f);
  EXPECT_EQ(seen[kViewDependent].value.boolean, 0);
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
  EXPECT_EQ(control(kRayTolerance).value.flt, 0.25f);
  EXPECT_EQ(control(kViewDependent).value.boolean, 1);
  EXPECT_FALSE(ir::shade_state().active());

  // A plain render leaves the ray controls alone.
  seen.clear();
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_PLAIN_FULL), 0u);
  EXPECT_EQ(seen[kRayDepth].value.nat32, 3u);
  EXPECT_EQ(seen[kRayTolerance].value.flt, 0.25f);
}

TEST_F(CacheTest, AFailedOrRefusedRenderLeavesNoValidCache) {
  paint_on_execute();
  // Without a current object there is nothing to render into.
  KiIIRObjectSet(nullptr);
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_PLAIN_FULL), 0x12u);
  EXPECT_EQ(rendered_into, nullptr) << "the base is not run";
  KiIIRObjectSet(object);

  // A valid cache is made first; otherwise the false flag after the interrupted render would prove
  // nothing.
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  ASSERT_TRUE(object->cache_valid);
  base_answer = 0x40;  // interrupted
  // Masked, because the status may carry other bits beside the interrupt.
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW) & 0x40u, 0x40u);
  EXPECT_FALSE(object->cache_valid);
  // An interrupted render has to unwind like a successful one: depth control, current buffer and
  // shading state are all as before.
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
  EXPECT_EQ(KiScreenBufferGet(), shown);
  EXPECT_FALSE(ir::shade_state().active());
}

TEST_F(CacheTest, ASilentLightGroupIsCachedAtTheSmallestScaleAndReadsZeroAfter) {
  KtLightGroup *silent = KiLightGroupCreate(), *lit = KiLightGroupCreate();
  _data zero = ki::data_float(0.0f), one = ki::data_float(1.0f);
  KiLightGroupSetArg(silent, 0, &zero);
  KiLightGroupSetArg(lit, 0, &one);
  KtLightGroup *groups[] = {silent, lit};
  KtLightGroupReference list = KiLightGroupReferenceListCreate(2, groups);
  ASSERT_EQ(KiLightGroupListSet(list), 0u);
  // A value no scale in this test has, so that a hook that never ran cannot pass for one that saw
  // the raised scale.
  KtFloat while_rendering = -1.0f;
  kernel.core.on_execute = [&](KtNat32) {
    _data scale = ki::data_none();
    KiLightGroupGetArg(silent, 0, &scale);
    while_rendering = scale.value.flt;
    return KtStatus{0};
  };
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  // A contribution multiplied by 0 is lost, while one multiplied by 1e-12 can still be scaled up
  // again. The value lies far above the smallest normal float, so it does not vanish either.
  EXPECT_EQ(while_rendering, 1e-12f);
  _data scale = ki::data_none();
  KiLightGroupGetArg(silent, 0, &scale);
  EXPECT_EQ(scale.value.flt, 0.0f);
  // The group that was already lit must come out untouched, which shows that the restoring is
  // confined to what was raised.
  KiLightGroupGetArg(lit, 0, &scale);
  EXPECT_EQ(scale.value.flt, 1.0f);
  EXPECT_EQ(object->raised_groups, nullptr) << "the list goes, the groups stay";
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(list, 1);
}

// The memory limit stops the capture in the middle of the base render: the cache is
// dropped and not valid, and every end still runs once (AddressSanitizer).
TEST_F(CacheTest, AStopByTheMemoryLimitLeavesNoCacheAndEndsOnce) {
  for (KtNat32 stop : {KI_IIR_CACHING_STOP, KI_IIR_CACHING_STOP_INTERRUPTED}) {
    kernel.core.on_execute = [&](KtNat32) {
      // Sets the state directly, as the memory-limit hook's answer would, without having to fill
      // the store past a limit.
      object->caching_state = stop;
      // For the outright stop the base answers 0, so the dropped cache can only follow from
      // caching_state. For the other stop it answers 0x40, and that bit must reach the caller.
      return KtStatus{stop == KI_IIR_CACHING_STOP_INTERRUPTED ? 0x40u : 0u};
    };
    const KtStatus s = KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW);
    EXPECT_EQ(s & 0x40u, stop == KI_IIR_CACHING_STOP_INTERRUPTED ? 0x40u : 0u) << stop;
    EXPECT_FALSE(object->cache_valid) << stop;
    EXPECT_EQ(object->root, nullptr) << stop;
    EXPECT_FALSE(ir::shade_state().active());
    EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
    EXPECT_EQ(KiScreenBufferGet(), shown);
  }
}

TEST_F(CacheTest, TheLightPlugsAreInOnlyWhileCaching) {
  // The module made its source at its start; every render plugs in the same one.
  KtLightSource *const source = ir::light_source();
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(KsLightSourceIsRegistered(source));
  bool registered = false;
  KtNat32 source_context = 0;
  KtFunc group_execute = nullptr;
  kernel.core.on_execute = [&](KtNat32) {
    // The plug-in state is sampled inside the base render because it is undone before KiExecute
    // returns.
    registered = ir::light_source() && KsLightSourceIsRegistered(ir::light_source());
    source_context = KsLightSourceContextGet();
    if (ir::light_source()) group_execute = ir::light_source()->callbacks[KI_LIGHT_SOURCE_CB_GROUP];
    return KtStatus{0};
  };
  // The context before the render is the reference for both checks after it: one after the render,
  // one after the extra light_plugs_end. A pop too many would show as a different context.
  const KtNat32 before = KsLightSourceContextGet();
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_TRUE(registered);
  EXPECT_EQ(source_context, 1u);
  EXPECT_EQ(group_execute, nullptr) << "no light groups: the plain execute";
  EXPECT_EQ(ir::light_source(), source);
  EXPECT_FALSE(KsLightSourceIsRegistered(source));
  EXPECT_EQ(KsLightSourceContextGet(), before);
  EXPECT_EQ(ir::light_plugs_end(), 0u) << "a second end does nothing";
  EXPECT_EQ(KsLightSourceContextGet(), before) << "and pops no context";

  // With light groups the per-group call-backs are used.
  KtLightGroup *group = KiLightGroupCreate();
  KtLightGroup *groups[] = {group};
  KtLightGroupReference list = KiLightGroupReferenceListCreate(1, groups);
  // A light-group list is all that changes from the first render. The same hook must now find a
  // group call-back, where it found null before.
  KiLightGroupListSet(list);
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_NE(group_execute, nullptr);
  EXPECT_EQ(ir::light_source(), source);
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(list, 1);

  // A plain render plugs nothing in.
  registered = true;
  // Reuses the hook that samples the plug-in state. `registered` was set to true just before, so
  // the false expected below can only come from the hook having run and found nothing plugged in.
  kernel.advanced.on_execute = kernel.core.on_execute;
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_PLAIN_FULL), 0u);
  EXPECT_FALSE(registered);
}

TEST_F(CacheTest, APlainPictureRegeneratesInFull) {
  paint_on_execute();
  EXPECT_EQ(KiIIRObjectRegenerate(object), 0x12u) << "no cache yet";
  const struct {
    KtNat32 id, base;
    kitest::FakeModule *module;
  } rows[] = {{KI_PROCESS_IIR_PLAIN_FULL, 0x200002, &kernel.advanced},
              {KI_PROCESS_IIR_PLAIN_RAY_TRACE, 0x890001, &kernel.tracer}};
  for (const auto &r : rows) {
    ASSERT_EQ(KiExecute(r.id), 0u);
    // Emptied after the first render, so that the count of 1 below belongs to the regeneration and
    // not to the render that made the picture.
    r.module->calls.clear();
    seen.clear();
    EXPECT_EQ(KiIIRObjectRegenerate(object), 0u) << std::hex << r.id;
    char call[32];
    std::snprintf(call, sizeof call, "execute 0x%x", r.base);
    EXPECT_EQ(r.module->count(call), 1) << std::hex << r.id;
    EXPECT_EQ(seen[kWorkerThreads].value.int32, 0);
  }
}

TEST_F(CacheTest, TheStateStackHoldsTwiceTheDepthPlusTwoAndEndsOnce) {
  ir::ShadeState &state = ir::shade_state();
  // begin is called directly, without a render around it, so the test itself has to call end to
  // get the controls back.
  ASSERT_EQ(state.begin(object, ir::kModeCaching), 0u);
  // The object allows 5 bounces and the renderer 3. The smaller one stays in the control, and
  // max_depth is one more: 3 + 1 = 4.
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u) << "the object's 5 bounces exceed the renderer's 3";
  EXPECT_EQ(state.max_depth, 4u);
  EXPECT_EQ(state.min_weight, 0.125f);
  int pushed = 0;
  while (state.push(ir::ShadeState::kEye)) ++pushed;
  // A depth of 3 gives room for 2 * 3 + 2 = 8 states. The ninth push fails and leaves the depth at
  // 8.
  EXPECT_EQ(pushed, 2 * 3 + 2);
  EXPECT_EQ(state.depth, 8u);
  // Disturbs the current state, so that the value checked after the pops must come from the stack
  // and not from a field nobody touched.
  state.ray_kind = 1;
  while (state.pop()) --pushed;
  // Back at 0: as many pops as pushes succeeded. One more pop answers false instead of going below
  // the empty stack.
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(state.depth, 0u);
  EXPECT_EQ(state.ray_kind, ir::ShadeState::kOutside) << "the first push's state is back";
  EXPECT_EQ(state.end(), 0u);
  // A value that neither the object nor the renderer had. If the second end restored again, the
  // control would go back to 3.
  _data other = ki::data_nat32(7);
  KiControlSet(kRayDepth, &other);
  EXPECT_EQ(state.end(), 0u);
  EXPECT_EQ(control(kRayDepth).value.nat32, 7u) << "a second end puts nothing back";
  EXPECT_FALSE(state.push(ir::ShadeState::kEye)) << "no room after the end";
}

TEST_F(CacheTest, WithoutRayTracingNoSecondaryRayIsTraced) {
  kernel.core.controls[kRayTracing] = ki::data_bool(0);
  ir::ShadeState &state = ir::shade_state();
  ASSERT_EQ(state.begin(object, ir::kModeCaching), 0u);
  // With ray tracing on, the same object and renderer give a max_depth of 4 and a min_weight of
  // 0.125. The depth control keeps its 3, as the limit is held in the state.
  EXPECT_EQ(state.max_depth, 0u);
  EXPECT_EQ(state.min_weight, 1.0f);
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
  state.end();
}


// A base render that drives the shading module as a scan of the picture does: each
// covered pixel an eye sample with its vertex shaded, and from there the rays the
// material asks for, each shaded through whatever ray-shade hook is in place.
class CaptureTest : public CacheTest {
 protected:
  using RayShade = KtStatus (*)(KtColour *, KtInt32, const KtPoint *, const KtVector *, KtDouble);
  using Connect = KtStatus (*)(void *);
  // The present hooks are saved before `tracer` replaces one of them, so that TearDown can put
  // them back. g_self comes with them: `tracer` is a plain function pointer and has no other way
  // to the fixture.
  void SetUp() override {
    CacheTest::SetUp();
    saved_shade = KiCallBackGet(KI_CB_SHADING_RAY_SHADE);
    saved_connect = KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER);
    KiCallBackSet(KI_CB_SHADING_RAY_SHADE, ki::as_func(tracer));
    mirror = prim(1);
    ball = prim(2);
    g_self = this;
  }
  // The object is destroyed before the primitives and materials its layers point to. The member is
  // then cleared, so that CacheTest::TearDown does not hand the same pointer to the destroy call
  // again.
  void TearDown() override {
    KiCallBackSet(KI_CB_SHADING_RAY_SHADE, saved_shade);
    KiCallBackSet(KI_CB_SHADING_CONNECT_RAY_TRACER, saved_connect);
    KiIIRObjectSet(nullptr);
    KiIIRObjectDestroy(object);
    object = nullptr;
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    CacheTest::TearDown();
  }
  // Makes a primitive with a material of its own and the given id. Both are noted in the fixture's
  // lists, which TearDown walks to destroy them, so a test must not destroy them itself.
  KtPrim *prim(KtNat32 material_id) {
    KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
    KtPrim *p = KiPrimitiveCreate(KiContentsMatch(1, codes), 0);
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetId(m, material_id);
    KiPrimitiveSetMaterial(p, m);
    prims.push_back(p);
    materials.push_back(m);
    return p;
  }
  // Read anew at each call, because the control names a different shader while caching than before
  // and after it.
  static KtShader *pipeline() {
    _data d = ki::data_none();
    KiControlGet(KI_CTL_SHADING_VERTEX_PIPELINE, &d);
    return static_cast<KtShader *>(d.value.ptr);
  }
  // The tracer behind the hook: a ray of kind 1 reaches the ball (and, from the ball,
  // the next ray again), kind 2 reaches nothing.
  static KtStatus tracer(KtColour *out, KtInt32 kind, const KtPoint *, const KtVector *, KtDouble) {
    // The colour is written before the kind is looked at, so a ray that reaches nothing also
    // brings back (0.25, 0.5, 0.75). The tests later look for these numbers in the cached samples.
    // The answer is 1 for a hit and 0 for a miss.
    CaptureTest *t = g_self;
    ++t->traced;
    *out = KtColour{0.25f, 0.5f, 0.75f};
    if (kind != 1) return 0;
    KtShaderGlobals *g = KiShaderGetGlobals();
    // The ball becomes the current primitive and the pipeline shades it, which is how the capture
    // learns what the ray reached.
    g->prim = t->ball;
    KsShaderExecute(pipeline(), g, nullptr);
    // The next ray goes through the hook in place, not straight back to this function. The
    // recursion therefore ends only where that hook stops calling the tracer, at the bounce limit.
    if (t->chain) t->ray(1);
    return 1;
  }
  // Looks the hook up for each ray. While caching, the module's own hook stands there and calls
  // `tracer` in turn; a direct call to `tracer` would bypass the capture.
  KtStatus ray(KtInt32 kind) {
    KtColour c{};
    KtPoint o{};
    KtVector d{0, 0, 1};
    auto shade = reinterpret_cast<RayShade>(KiCallBackGet(KI_CB_SHADING_RAY_SHADE));
    return shade(&c, kind, &o, &d, 1.0);
  }
  // Pixels (0..2, 1) show the mirror; each sends a reflected and a refracted ray.
  KtStatus scan(KtNat32) {
    in_pipeline = pipeline();
    // The call-back may be null, so it is tested first. It runs before the first pixel, so that a
    // tracer is connected by the time a ray is sent.
    if (auto connect = reinterpret_cast<Connect>(KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER))) connect(nullptr);
    KtShaderGlobals *g = KiShaderGetGlobals();
    for (KtInt32 x = 0; x < 3; ++x) {
      // Set again for each pixel, since a reflected ray puts the ball into the shader globals.
      g->prim = mirror;
      g->xp = x;
      g->yp = 1;
      KtDouble size[2] = {1, 1};
      // The order matters: the begin event opens the eye sample's state, the vertex shading names
      // its layer, and the rays then hang their layers below it. The end event closes the state.
      KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
      KsShaderExecute(pipeline(), g, nullptr);
      ray(1);
      ray(2);
      // Read between the rays and the end event, so it counts the eye sample's own state and
      // whatever a ray failed to pop.
      depth_in_pixel = ir::shade_state().depth;
      KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
    }
    return 0;
  }
  static inline CaptureTest *g_self = nullptr;
  KtFunc saved_shade = nullptr, saved_connect = nullptr;
  KtPrim *mirror = nullptr, *ball = nullptr;
  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
  KtShader *in_pipeline = nullptr;
  int traced = 0;
  bool chain = false;
  KtNat32 depth_in_pixel = 0;
};

TEST_F(CaptureTest, EachPixelsPointsGoToTheirLayersAndTheHooksComeBack) {
  kernel.core.on_execute = [this](KtNat32 id) { return scan(id); };
  KtShader *before = pipeline();
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_TRUE(object->cache_valid);
  EXPECT_EQ(in_pipeline, ir::vertex_shader()) << "the vertex shader \"IIR\" shades while caching";
  // Three pixels with two rays each.
  EXPECT_EQ(traced, 6);
  EXPECT_EQ(depth_in_pixel, 1u) << "every ray's state is popped again";

  ir::Layer *primary = nullptr;
  ASSERT_EQ(ir::set_find(object->primary_set, ir::primitive_key(mirror), &primary), 0u);
  for (KtInt32 x = 0; x < 3; ++x) EXPECT_TRUE(KiScreenBufferRegionContainsPixel(primary->samples.region(), x, 1));
  ir::Layer *reflected = nullptr, *missed = nullptr;
  // `linked` is indexed by the ray's kind: kind 1 reached the ball, so the ball's layer is in set
  // 1. Kind 2 reached nothing and is found in set 2 under kNoPrimitiveKey, and kind 0 was never
  // sent, so its set does not exist.
  ASSERT_EQ(ir::set_find(primary->linked[1], ir::primitive_key(ball), &reflected), 0u);
  EXPECT_EQ(reflected->parent, primary);
  EXPECT_TRUE(KiScreenBufferRegionContainsPixel(reflected->samples.region(), 2, 1));
  ASSERT_EQ(ir::set_find(primary->linked[2], ir::kNoPrimitiveKey, &missed), 0u) << "a ray reaching nothing";
  EXPECT_TRUE(KiScreenBufferRegionContainsPixel(missed->samples.region(), 1, 1));
  EXPECT_EQ(primary->linked[0], nullptr);

  // The ray's traced colour is the shaded colour of the point it reached.
  bool none = true;
  KtStatus s = 0;
  // The store is read inside a bracket of its own, as the one of the render has ended. The
  // regenerating mode is used because caching mode would make the object's layers anew.
  ASSERT_EQ(ir::access_begin(object, ir::kModeRegenerating), 0u);
  const KtNat32 *sample = ir::context()->store->get_sample(reflected->samples, 1, 1, &none, &s);
  ASSERT_NE(sample, nullptr);
  EXPECT_FALSE(none);
  KtFloat shaded[3];
  // Words 30 to 32 of the sample hold the shaded colour. They are stored as integers, so the bits
  // are copied rather than converted. The values are those `tracer` returned for the ray.
  std::memcpy(shaded, sample + 30, sizeof shaded);
  EXPECT_EQ(shaded[0], 0.25f);
  EXPECT_EQ(shaded[2], 0.75f);
  ir::access_end(object, ir::kModeRegenerating);

  // The pixels no eye sample covered are the background layer's, and only those.
  ir::Layer *background = nullptr;
  ASSERT_EQ(ir::set_find(object->primary_set, ir::kNoPrimitiveKey, &background), 0u);
  // The expected answer is the complement of the scan: (2, 1) was covered and must be missing,
  // while (3, 1) and (2, 0) belong to the background.
  for (KtInt32 y = 0; y < static_cast<KtInt32>(kHeight); ++y)
    for (KtInt32 x = 0; x < static_cast<KtInt32>(kWidth); ++x)
      EXPECT_EQ(KiScreenBufferRegionContainsPixel(background->samples.region(), x, y) != 0, y != 1 || x > 2)
          << x << "," << y;

  EXPECT_EQ(pipeline(), before);
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_RAY_SHADE), ki::as_func(tracer));
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_CONNECT_RAY_TRACER), saved_connect);
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
  EXPECT_FALSE(ir::capture_active());
  EXPECT_EQ(ir::capture_end(), 0u) << "a second end does nothing";
}

// Rays past the bounce limit, or with ray tracing off, give the ambient term and reach
// no tracer; the states are popped on that way out too.
TEST_F(CaptureTest, RaysPastTheLimitAreNotTracedAndLeaveNoLinkedLayers) {
  kernel.core.on_execute = [this](KtNat32 id) { return scan(id); };
  // Makes the ball send a further reflected ray each time it is reached, so that the bounce limit
  // and not the scene ends the chain.
  chain = true;
  const struct {
    bool tracing;
    KtNat32 bounces;
    int traced_per_reflection;
  } rows[] = {{true, 2, 2}, {true, 1, 1}, {false, 5, 0}};
  // Two bounces give 3 * (2 + 1) = 9 traced rays and one bounce gives 3 * (1 + 1) = 6. Without ray
  // tracing there are none, although that row allows five bounces.
  for (const auto &r : rows) {
    kernel.core.controls[kRayTracing] = ki::data_bool(r.tracing);
    _data bounces = ki::data_nat32(r.bounces);
    KiIIRObjectSetControl(object, KI_IIR_OBJECT_MAX_RAY_BOUNCES, &bounces);
    traced = 0;
    ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u) << r.bounces;
    // Per pixel the reflected chain and one refracted ray (when any is traced).
    EXPECT_EQ(traced, 3 * (r.traced_per_reflection + (r.tracing ? 1 : 0))) << r.bounces;
    EXPECT_EQ(depth_in_pixel, 1u);
    ir::Layer *primary = nullptr;
    ASSERT_EQ(ir::set_find(object->primary_set, ir::primitive_key(mirror), &primary), 0u);
    // With nothing traced there must be no set for the reflected kind at all, not merely an empty
    // one.
    EXPECT_EQ(primary->linked[1] != nullptr, r.tracing) << r.bounces;
  }
}


// An eye sample that finds the state stack full is not followed, and its end pops
// nothing of the states below it.
TEST_F(CaptureTest, AnEyeSampleWithoutRoomPopsNothingAtItsEnd) {
  KtNat32 full = 0, after = 0;
  kernel.core.on_execute = [&](KtNat32) {
    ir::ShadeState &state = ir::shade_state();
    int pushed = 0;
    while (state.push(1)) ++pushed;
    // The stack is filled inside the base render, where the state has been begun. Its depth is
    // noted before the eye sample tries to enter.
    full = state.depth;
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->prim = mirror;
    g->xp = 0;
    g->yp = 0;
    KtDouble size[2] = {1, 1};
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_END, nullptr);
    // Taken before the clean-up pops below, so it shows the effect of the two events alone.
    after = state.depth;
    while (pushed-- > 0) state.pop();
    return KtStatus{0};
  };
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_EQ(after, full);
  // Without this, an empty stack would pass the comparison above as 0 equal to 0.
  EXPECT_GT(full, 0u);
}

// Change detection over the layers of a captured picture, with the scene comparisons
// answering as a table says (everything else unchanged).
class ChangesTest : public CaptureTest {
 protected:
  // SetUp walks this range of class ids and replaces the comparison of each class in it; a class
  // outside the range would still be compared for real.
  static constexpr KtNat32 kFirstClass = KI_MODEL_STATE_MATERIALS, kLastClass = KI_MODEL_STATE_TEXTURE_SPACES;
  using Key = std::pair<KtNat32, KtNat32>;  // class, compare mode (0: none)
  static inline std::map<Key, _data> answers;
  // A level list holding nothing but its end mark: the answer "no rays differ" for the modes that
  // return a list.
  static inline const KtNat32 kNoLevels[] = {KI_MODEL_STATE_LEVELS_END};
  static _data word(KtType type, KtNat32 value) { return ki::data_word(type, value); }
  // The value keeps a pointer to the list and not a copy, which is why the lists given to it in
  // this file are static.
  static _data levels(const KtNat32 *list) {
    _data d = ki::data_none();
    d.type = KI_TYPE_ENUM_PTR;
    d.value.ptr = const_cast<KtNat32 *>(list);
    return d;
  }
  // The lights compared one by one (their object ids), in order.
  static inline std::vector<KtNat32> lights_compared;
  // Answers for single lights by object id, before the table's.
  static inline std::map<KtNat32, _data> light_answers;
  // Stands in for both the class and the object comparison. An entry for a single light wins, then
  // the table entry for (class, mode). Failing both, the answer is "no change" in the form the
  // mode calls for: an empty bitfield, an empty level list or the unchanged value. Missing options
  // count as mode 0.
  static KtStatus fake_compare(void *, void *, KtNat32 cls, KtNat32 object_id, _data *options, _data *result) {
    const KtNat32 mode = options ? options->value.nat32 : 0;
    // An object id of 0 is a comparison of the whole class, which is not noted.
    if (cls == KI_MODEL_STATE_LIGHTS && object_id) lights_compared.push_back(object_id);
    if (auto it = light_answers.find(object_id); cls == KI_MODEL_STATE_LIGHTS && it != light_answers.end())
      *result = it->second;
    else if (auto it = answers.find({cls, mode}); it != answers.end())
      *result = it->second;
    else if (mode == KI_MODEL_STATE_MODE_SLOTS || mode == KI_MODEL_STATE_MODE_PRIMITIVE)
      *result = word(KI_TYPE_BITFIELD, 0);
    else if (mode >= KI_MODEL_STATE_MODE_CLASSES_RIGHT && mode <= KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER)
      *result = levels(kNoLevels);
    else
      *result = word(KI_TYPE_ENUM, KI_MODEL_STATE_UNCHANGED);
    return 0;
  }
  void SetUp() override {
    CaptureTest::SetUp();
    answers.clear();
    light_answers.clear();
    // The real call-backs are kept per class as a pair, class comparison first and object
    // comparison second; TearDown restores them in the same order.
    for (KtNat32 cls = kFirstClass; cls <= kLastClass; ++cls) {
      KtFunc f = nullptr, g = nullptr;
      KiModelStateClassGetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, &f);
      KiModelStateObjectGetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, &g);
      saved[cls] = {f, g};
      KiModelStateClassSetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, ki::as_func(fake_compare));
      KiModelStateObjectSetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, ki::as_func(fake_compare));
    }
    kernel.core.on_execute = [this](KtNat32 id) { return scan(id); };
  }
  // The real comparisons come back before the base fixture tears down, so that nothing destroyed
  // there is still compared through the table.
  void TearDown() override {
    for (const auto &[cls, fs] : saved) {
      KiModelStateClassSetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, fs.first);
      KiModelStateObjectSetCallBack(cls, KI_MODEL_STATE_CB_COMPARE, fs.second);
    }
    CaptureTest::TearDown();
  }
  // Null asks for the background layer. The result is null when no such layer was cached, so
  // callers test it where they depend on it.
  ir::Layer *layer_of(KtPrim *p) {
    ir::Layer *l = nullptr;
    ir::set_find(object->primary_set, p ? ir::primitive_key(p) : ir::kNoPrimitiveKey, &l);
    return l;
  }
  // A fresh cache, then the pass over it with the table's answers.
  ir::Regeneration pass(std::map<Key, _data> table) {
    // The table is emptied while the cache is made and takes effect only for the comparison that
    // follows. scene_regenerate_begin must run before layers_for_regeneration, which answers 0x12
    // without a scene to compare with. The checks are EXPECTs because an ASSERT cannot return from
    // a function with a result.
    answers.clear();
    EXPECT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
    answers = std::move(table);
    ir::Regeneration r;
    EXPECT_EQ(ir::scene_regenerate_begin(object), 0u);
    EXPECT_EQ(ir::layers_for_regeneration(object, &r), 0u);
    return r;
  }
  std::map<KtNat32, std::pair<KtFunc, KtFunc>> saved;
};

TEST_F(ChangesTest, EachKindOfChangeMarksTheLayersForWhatTheirPixelsNeed) {
  using namespace ir::change;
  const _data changed = word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
  // Names ray kind 1, the reflected one, and then the end mark.
  static const KtNat32 reflected[] = {1, KI_MODEL_STATE_LEVELS_END};
  const struct {
    const char *what;
    std::map<Key, _data> table;
    bool listed;
    // `set` lists flags that must all be present on the mirror's layer, `clear` flags of which
    // none may be. A 0 in either checks nothing.
    KtNat32 set, clear;
  } rows[] = {
      {"nothing", {}, false, 0, kReshade | kDropReflectances | kDropLinked},
      {"a light group's scale", {{{KI_MODEL_STATE_LIGHT_GROUPS, KI_MODEL_STATE_MODE_COMMON}, changed}}, true,
       kReshade, kDropReflectances | kReflectancesDropped | kDropLinked},
      {"a light moved", {{{KI_MODEL_STATE_LIGHTS, 0}, changed}}, true, kRelight, kDropLinked},
      {"transparent shadows", {{{KI_MODEL_STATE_CONTROLS, 0}, changed}}, true, kRelight, kDropLinked},
      {"the reflected rays of the material",
       {{{KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER}, levels(reflected)}}, true, kRetrace,
       0},
  };
  for (const auto &r : rows) {
    const ir::Regeneration regen = pass(r.table);
    ir::Layer *mirror_layer = layer_of(mirror);
    ASSERT_NE(mirror_layer, nullptr) << r.what;
    const KtNat32 flags = mirror_layer->state->flags;
    EXPECT_EQ(flags & r.set, r.set) << r.what;
    EXPECT_EQ(flags & r.clear, 0u) << r.what;
    EXPECT_EQ(regen.layers.size(), r.listed ? 1u : 0u) << r.what << ": the mirror only, not the background";
    EXPECT_EQ(mirror_layer->action, r.listed ? ir::kActionShade : ir::kActionFetch) << r.what;
    EXPECT_EQ(layer_of(nullptr)->action, ir::kActionEmptyFetch) << r.what;
  }
  // The rays that changed are traced anew: their linked layers go, the others stay.
  ir::Layer *mirror_layer = layer_of(mirror);
  // These checks look at the layers the last row left behind, so the row with the reflected rays
  // has to stay last in the table.
  EXPECT_EQ(mirror_layer->state->link_state[1], ir::kLinkTraceAnew);
  EXPECT_EQ(mirror_layer->state->link_state[2], ir::kLinkValid);
  EXPECT_EQ(mirror_layer->linked[1], nullptr);
  EXPECT_NE(mirror_layer->linked[2], nullptr);
}

TEST_F(ChangesTest, WithRayTracingOffMaterialChangesKeepTheLinkedLayers) {
  // Names all ray kinds from 0 to 3, so that with ray tracing on both linked sets of the mirror
  // are affected.
  static const KtNat32 every_ray[] = {0, 1, 2, 3, KI_MODEL_STATE_LEVELS_END};
  const std::map<Key, _data> table = {
      {{KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER}, levels(every_ray)},
      {{KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_MODE_SLOTS}, word(KI_TYPE_BITFIELD, KI_MODEL_STATE_SLOT_DISPLACEMENT)}};
  for (KtBoolean off : {KtBoolean{0}, KtBoolean{1}}) {
    _data v = ki::data_bool(off);
    KiIIRObjectSetControl(object, KI_IIR_OBJECT_RAY_TRACING_OFF, &v);
    const ir::Regeneration regen = pass(table);
    ir::Layer *mirror_layer = layer_of(mirror);
    ASSERT_NE(mirror_layer, nullptr);
    EXPECT_EQ(regen.layers.size(), 1u) << "the displaced surface is shaded anew either way";
    // With ray tracing on, the flag is set and both sets are gone. With it off nothing could trace
    // them again, so the flag stays clear and both sets survive.
    EXPECT_EQ((mirror_layer->state->flags & ir::change::kDropLinked) != 0, !off) << int(off);
    EXPECT_EQ(mirror_layer->linked[1] != nullptr, bool(off)) << int(off);
    EXPECT_EQ(mirror_layer->linked[2] != nullptr, bool(off)) << int(off);
  }
}

TEST_F(ChangesTest, ALitForegroundShowsEveryChangeOfLightingOnTheBackgroundToo) {
  // A foreground of its own, with nothing to shade.
  KtHistory *names = KiHistoryCreate();
  auto *name = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(name, KI_SHADER_CLASS_FOREGROUND, KsStringNew("haze"), 0x07000000u);
  KiHistoryAddElement(names, name);
  KtStatus made = KiShaderPrototypeCreate(KI_SHADER_CLASS_FOREGROUND, names, nullptr, nullptr, nullptr);
  _data uniforms = ki::data_func(+[](void *) -> KtStatus { return 0; });
  // Failures are gathered in `made` and handed to the commit, so that one check covers the whole
  // definition.
  made |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &uniforms);
  ASSERT_EQ(KiShaderPrototypeCommit(made), 0u);
  KtShader *haze = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "haze");
  ASSERT_NE(haze, nullptr);
  ASSERT_EQ(KiForegroundSet(haze), 0u);
  const _data changed = word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
  const struct {
    const char *what;
    std::map<Key, _data> table;
    std::size_t listed;
  } rows[] = {
      {"nothing", {}, 0},
      {"a light group's scale", {{{KI_MODEL_STATE_LIGHT_GROUPS, KI_MODEL_STATE_MODE_COMMON}, changed}}, 2},
      {"a light moved", {{{KI_MODEL_STATE_LIGHTS, 0}, changed}}, 2},
  };
  for (const auto &r : rows) {
    const ir::Regeneration regen = pass(r.table);
    // Two layers where CaptureTest's picture gave one: the foreground lies over empty pixels too,
    // so the background joins the mirror.
    EXPECT_EQ(regen.layers.size(), r.listed) << r.what;
    EXPECT_EQ(regen.recompute_background, r.listed != 0) << r.what;
    EXPECT_EQ(layer_of(nullptr)->action, r.listed ? ir::kActionEmptyShade : ir::kActionEmptyFetch) << r.what;
    // Closes what `pass` opened with scene_regenerate_begin. No layer was recomputed, hence the
    // false.
    ir::scene_update(object, 0, false);
  }
  KiForegroundSet(nullptr);
  KiShaderDestroy(haze);
}

// Once the lights changed, the ambient lights are compared one by one, the cached
// state's first, until one has changed; the other lights are not. An ambient light (kind 1, family 8) and a point
// light in the light list.
TEST_F(ChangesTest, OnceTheLightsChangedTheAmbientLightsAreComparedOneByOne) {
  // Defines a light shader of the given name with its kind and family. An ASSERT in here leaves
  // only the lambda and not the test, so the shaders created afterwards are checked for null as
  // well.
  auto define = [](const char *name, KtNat32 kind, KtNat32 family) {
    KtHistory *names = KiHistoryCreate();
    auto *element = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
    KiHistoryElementInitialise(element, KI_SHADER_CLASS_LIGHT, KsStringNew(name), 0x07000000u);
    KiHistoryAddElement(names, element);
    KtStatus made = KiShaderPrototypeCreate(KI_SHADER_CLASS_LIGHT, names, nullptr, nullptr, nullptr);
    _data uniforms = ki::data_func(+[](void *) -> KtStatus { return 0; });
    made |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &uniforms);
    ASSERT_EQ(KiShaderPrototypeCommit(made), 0u);
    KtShaderProto *proto = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name);
    ASSERT_NE(proto, nullptr);
    // The prototype is given a pointer to these words, so they must outlive the call. Each family
    // has a row of its own; with a single row the second definition would overwrite the first
    // light's data.
    static KtNat32 words[2][3];
    KtNat32 *w = words[family == KI_LIGHT_FAMILY_AMBIENT ? 0 : 1];
    w[0] = kind, w[1] = family, w[2] = 1;
    const _data v = ki::data_ptr(w);
    ASSERT_EQ(KiShaderPrototypeSetArg(proto, "KSD:light data", nullptr, &v), 0u);
  };
  define("glow", KI_LIGHT_KIND_NON_POSITIONAL, KI_LIGHT_FAMILY_AMBIENT);
  define("bulb", KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_POINT);
  KtShader *glow = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "glow"), *bulb = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "bulb");
  ASSERT_NE(glow, nullptr);
  ASSERT_NE(bulb, nullptr);
  ASSERT_NE(KiLightAliasGetLight(glow), nullptr);
  KiShaderSetId(glow, 41);
  KiShaderSetId(bulb, 42);
  // The point light comes first in the list. That 42 never appears among the compared ids
  // therefore shows that it was passed over, not merely that the walk ended before it.
  KtShaderReference lights = KiShaderReferenceAppend(KiShaderReferenceCreate(bulb), KiShaderReferenceCreate(glow));
  ASSERT_EQ(KiLightListSet(lights), 0u);
  const _data changed = word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
  const _data same = word(KI_TYPE_ENUM, KI_MODEL_STATE_UNCHANGED);
  const struct {
    const char *what;
    std::map<Key, _data> table;
    std::map<KtNat32, _data> lights;
    std::vector<KtNat32> compared;
  } rows[] = {
      {"nothing", {}, {}, {}},
      {"a light group's scale", {{{KI_MODEL_STATE_LIGHT_GROUPS, KI_MODEL_STATE_MODE_COMMON}, changed}}, {}, {}},
      // The cached state's ambient light answers changed: the compared state's is not
      // asked.
      {"a light moved", {{{KI_MODEL_STATE_LIGHTS, 0}, changed}}, {}, {41}},
      // Unchanged in the cached state: the compared state's is asked too.
      {"the point light moved", {{{KI_MODEL_STATE_LIGHTS, 0}, changed}}, {{41, same}}, {41, 41}},
  };
  for (const auto &r : rows) {
    lights_compared.clear();
    light_answers = r.lights;
    pass(r.table);
    // Compares ids and order together: {41, 41} is the ambient light asked for once in each of the
    // two states.
    EXPECT_EQ(lights_compared, r.compared) << r.what;
    ir::scene_update(object, 0, false);
  }
  light_answers.clear();
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 0);
  KiShaderDestroy(glow);
  KiShaderDestroy(bulb);
}

TEST_F(ChangesTest, AForcedToneListsEveryPrimaryLayerAndTheCompareFollowsTheUpdate) {
  const ir::Regeneration regen = pass({{{KI_MODEL_STATE_TONE, 0}, word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED)}});
  EXPECT_EQ(regen.layers.size(), 2u) << "the mirror and the background";
  EXPECT_TRUE(regen.recompute_background);
  EXPECT_EQ(layer_of(nullptr)->action, ir::kActionEmptyShade);
  // Both layers carry the reshade flag, although the table reported no change of light, material
  // or geometry.
  for (ir::Layer *l : regen.layers) EXPECT_NE(l->state->flags & ir::change::kReshade, 0u);

  // A regeneration that recomputed layers keeps the scene it compared with.
  KtModelState *compared = object->compared_state;
  ASSERT_NE(compared, nullptr);
  EXPECT_EQ(ir::scene_update(object, 0, true), 0u);
  EXPECT_EQ(object->cached_state, compared);
  EXPECT_EQ(object->compared_state, nullptr);
  // One that failed drops it and keeps the cached scene.
  ASSERT_EQ(ir::scene_regenerate_begin(object), 0u);
  // The failing status comes back as it was given, and the scene adopted just before stays the
  // cached one.
  EXPECT_EQ(ir::scene_update(object, 0x40, true), 0x40u);
  EXPECT_EQ(object->cached_state, compared);
  EXPECT_EQ(object->compared_state, nullptr);
  ir::Regeneration none;
  // The failed update took the compared scene away, so a further comparison is refused until
  // scene_regenerate_begin has run again.
  EXPECT_EQ(ir::layers_for_regeneration(object, &none), 0x12u) << "no compared scene";
}


// Regeneration of the captured picture: which pixels are shaded again, in what order,
// and what stops it.
class RegenerationTest : public ChangesTest {
 protected:
  void SetUp() override {
    ChangesTest::SetUp();
    // The static records outlive a test, so they are emptied before the handler can write to them.
    shaded.clear();
    rays.clear();
    fire_rays = false;
    ray_kinds = {1, 2};
    priorities = 0;
    handler = KiEventHandlerCreate();
    KiEventHandlerCallBackSet(handler, KI_EVENT_VERTEX_SHADE_BEGIN, +[](void *, KtNat32, void *) -> KtStatus {
      ir::ShadeState &state = ir::shade_state();
      // The event also fires while caching. Leaving here in any other mode keeps the pixels of the
      // caching render out of `shaded`.
      if (state.mode != ir::kModeRegenerating) return 0;
      const KtShaderGlobals *g = KiShaderGetGlobals();
      shaded.push_back({g->xp, g->yp});
      // Rays are sent only from an eye point that shows a surface. The ball reached by a reflected
      // ray is shaded through this same handler, and sending from there would start rays without
      // end.
      if (fire_rays && state.ray_kind == ir::ShadeState::kEye && state.layer && state.layer->primitive)
        for (KtInt32 kind : ray_kinds) {
          KtColour c{};
          KtPoint o{};
          KtVector d{0, 0, 1};
          auto shade = reinterpret_cast<RayShade>(KiCallBackGet(KI_CB_SHADING_RAY_SHADE));
          const KtStatus reached = shade(&c, kind, &o, &d, 1.0);
          rays.push_back({kind, reached, c});
        }
      return 0;
    });
    KiEventHandlerRegister(handler);
    answers.clear();
    // The cache is made with an empty table and with the handler in place, so each test starts
    // from an unchanged valid picture and `traced` at 6.
    ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
    ASSERT_TRUE(object->cache_valid);
  }
  void TearDown() override {
    // Unregistered first, so that no event can reach a handler already destroyed.
    KiEventHandlerUnregister(handler);
    KiEventHandlerDestroy(handler);
    ir::context()->priority = ks_ir_standard_priority_fun;
    ChangesTest::TearDown();
  }
  static KtStatus count_priority(KtMaterial *, KtDouble, KtNat32, KtNat32 *priority) {
    ++priorities;
    *priority = 1;
    return 0;
  }
  // Answers 0 for any layer it is asked about, which leaves all of them out.
  static KtStatus none_first(KtMaterial *, KtDouble, KtNat32, KtNat32 *priority) {
    ++priorities;
    *priority = 0;
    return 0;
  }
  static inline std::vector<std::pair<KtInt32, KtInt32>> shaded;
  struct Ray {
    KtInt32 kind;
    KtStatus reached;
    KtColour colour;
  };
  static inline std::vector<Ray> rays;
  static inline bool fire_rays = false;
  static inline std::vector<KtInt32> ray_kinds;
  static inline int priorities = 0;
  KtEventHandler *handler = nullptr;
};

TEST_F(RegenerationTest, OnlyTheListedLayersPixelsAreShadedAgain) {
  ir::context()->priority = count_priority;
  const _data changed = word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
  // Nothing changed: nothing shaded, the cache stays valid.
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  EXPECT_TRUE(shaded.empty());
  EXPECT_TRUE(object->cache_valid);

  // A light moved: the mirror's three pixels, one listed layer and no priority asked.
  answers = {{{KI_MODEL_STATE_LIGHTS, 0}, changed}};
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  EXPECT_EQ(shaded, (std::vector<std::pair<KtInt32, KtInt32>>{{0, 1}, {1, 1}, {2, 1}}));
  // With a single listed layer there is no order to decide, so the hook is not called.
  EXPECT_EQ(priorities, 0);

  // A forced tone lists the background too: two layers, each given its priority.
  shaded.clear();
  answers = {{{KI_MODEL_STATE_TONE, 0}, changed}};
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  EXPECT_EQ(priorities, 2);
  EXPECT_EQ(shaded.size(), 3u) << "empty pixels are shaded without a surface";

  // Priority 0 for every layer regenerates nothing, and that is no failure.
  shaded.clear();
  priorities = 0;
  ir::context()->priority = none_first;
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  EXPECT_EQ(priorities, 2);
  EXPECT_TRUE(shaded.empty());

  // Everything the regeneration changed is back.
  EXPECT_EQ(KiScreenBufferGet(), shown);
  // The ray hook of the regeneration must no longer be installed once it has ended, here after a
  // run that regenerated nothing.
  EXPECT_NE(KiCallBackGet(KI_CB_SHADING_RAY_SHADE), ki::as_func(ir::ir_ray_trace));
  EXPECT_FALSE(ir::capture_active());
  EXPECT_FALSE(ir::shade_state().active());
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
}

TEST_F(RegenerationTest, AMaterialEditShadesOnlyTheEditedMaterialsLayersAndTheCacheTakesIt) {
  // Tags whose low bits name their primitive's material, cached again.
  KiPrimitiveSetTag(mirror, 0x2000u | 1u);
  KiPrimitiveSetTag(ball, 0x4000u | 2u);
  KtPrim *both[] = {mirror, ball};
  _pref *list = KiPrimitiveListCreate(2, both);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // Cached again because the cache made in SetUp knew neither the tags nor the primitive list.
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  KtMaterial *edited = KiMaterialCopy(KiPrimitiveGetMaterial(mirror));
  ASSERT_NE(edited, nullptr);
  materials.push_back(edited);
  // The copy gets id 1, the same as the mirror's material; the edit is matched to the mirror
  // through this id.
  KiMaterialSetId(edited, 1);  // the mirror's, being edited
  static int marker;
  // The address of `marker` tells the edited copy from the original, as both have the same id. It
  // is looked for in the cached scene at the end.
  KiMaterialSetGenericPtr(edited, &marker);
  KtMaterial *unused = KiMaterialCreate();
  KiMaterialSetId(unused, 7);
  materials.push_back(unused);
  // Sets both controls on each call, so no row inherits the flags or the material of the one
  // before.
  const auto regenerate = [&](KtBitfield flags, KtMaterial *material) {
    shaded.clear();
    _data f = typed(KI_TYPE_BITFIELD, flags), m = ki::data_ptr(material);
    KiControlSet(KI_CONTROL_IIR_REGENERATE_FLAGS, &f);
    KiControlSet(KI_CONTROL_IIR_EDIT_MATERIAL, &m);
    return KiExecute(KI_PROCESS_IIR_REGENERATE);
  };
  const std::vector<std::pair<KtInt32, KtInt32>> mirror_pixels = {{0, 1}, {1, 1}, {2, 1}};
  const struct {
    const char *what;
    KtBitfield flags;
    KtMaterial *material;
    bool mirror_shaded;
  } rows[] = {
      {"no edit", 0, edited, false},
      {"an edit without a material", 0x2, nullptr, false},
      {"a material no primitive uses", 0x2, unused, false},
      {"the mirror's material", 0x2, edited, true},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(regenerate(r.flags, r.material), 0u) << r.what;
    EXPECT_EQ(shaded, r.mirror_shaded ? mirror_pixels : decltype(shaded){}) << r.what;
    EXPECT_TRUE(object->cache_valid) << r.what;
    EXPECT_EQ(object->compared_state, nullptr) << r.what;
  }
  // The mirror was shaded with the edited material, and the cached scene holds it now.
  ir::Layer *mirror_layer = layer_of(mirror);
  ASSERT_NE(mirror_layer, nullptr);
  EXPECT_EQ(mirror_layer->state->material, edited);
  _data cached = ki::data_none();
  ASSERT_EQ(KiModelStateEnquire(object->cached_state, KI_MODEL_STATE_MATERIALS, KiPrimitiveGetTag(mirror), nullptr,
                                &cached),
            0u);
  ASSERT_NE(cached.value.ptr, nullptr);
  EXPECT_EQ(KiMaterialGetGenericPtr(static_cast<KtMaterial *>(cached.value.ptr)), &marker);
  const ir::EditedMaterial &record = ir::context()->edited;
  EXPECT_FALSE(record.has_id || record.has_tag) << "the record is used up at the end";
  // Puts both controls back to 0 and null, so that the module no longer holds a material TearDown
  // is about to destroy.
  regenerate(0, nullptr);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
}

TEST_F(RegenerationTest, BadRequestsRegenerateNothing) {
  // A light that counts as changed gives the regeneration something to do. The empty `shaded`
  // below then shows a refusal and not a lack of work.
  answers = {{{KI_MODEL_STATE_LIGHTS, 0}, word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED)}};
  EXPECT_EQ(KiIIRObjectRegenerate(nullptr) & 0x12u, 0x12u);
  _data method = typed(KI_TYPE_ENUM, 1);
  KiControlSet(KI_CONTROL_IIR_REGENERATION_METHOD, &method);
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0x20000102u);
  // The method is valid again before the next case, so that the 0x12 there comes from the missing
  // cache alone.
  method = typed(KI_TYPE_ENUM, 0);
  KiControlSet(KI_CONTROL_IIR_REGENERATION_METHOD, &method);
  EXPECT_TRUE(shaded.empty());
  object->cache_valid = 0;
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0x12u);
  EXPECT_TRUE(shaded.empty());
}

// The mirror's rays while it is shaded again: the reflected ball is shaded again from
// its own sample, the ray that reached nothing keeps its cached colour, and rays of a
// kind marked for re-tracing are traced anew.
TEST_F(RegenerationTest, SecondaryRaysFollowTheLayersTheyReachedWhenCached) {
  fire_rays = true;
  answers = {{{KI_MODEL_STATE_LIGHTS, 0}, word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED)}};
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  // Three mirror pixels with two rays each, kinds 1 and 2.
  ASSERT_EQ(rays.size(), 6u);
  EXPECT_EQ(shaded.size(), 6u) << "three mirror pixels and the ball seen in each";
  for (const Ray &r : rays) {
    EXPECT_EQ(r.reached, r.kind == 1 ? 1u : 0u) << r.kind;
    if (r.kind == 2) {
      EXPECT_EQ(r.colour.r, 0.25f) << "the cached colour of a ray that reached nothing";
      EXPECT_EQ(r.colour.b, 0.75f);
    }
  }
  EXPECT_EQ(traced, 6) << "no ray was traced again; six were while caching";

  // Reflections marked for re-tracing go to the tracer connected now.
  static const KtNat32 reflected[] = {1, KI_MODEL_STATE_LEVELS_END};
  // Emptied for the second regeneration. This time the table reports the reflected rays as
  // different instead of a moved light.
  rays.clear();
  answers = {{{KI_MODEL_STATE_MATERIALS, KI_MODEL_STATE_MODE_RAYS_LEFT_OR_DIFFER}, levels(reflected)}};
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  ASSERT_EQ(rays.size(), 6u);
  ir::Layer *mirror_layer = layer_of(mirror);
  ASSERT_NE(mirror_layer, nullptr);
  ir::Layer *empty = nullptr;
  EXPECT_EQ(ir::set_find(mirror_layer->linked[1], ir::kNoPrimitiveKey, &empty), 0u)
      << "the connected tracer reaches nothing: the reflections are captured as empty";
  for (const Ray &r : rays) {
    if (r.kind == 2) {
      EXPECT_EQ(r.colour.r, 0.25f) << "refractions as cached";
    }
  }
}

// Without ray tracing nothing is traced: a ray of a kind never cached shows black,
// the cached ones as before.
TEST_F(RegenerationTest, WithoutRayTracingOnlyCachedRaysAreSeen) {
  _data off = ki::data_bool(1);
  KiIIRObjectSetControl(object, KI_IIR_OBJECT_RAY_TRACING_OFF, &off);
  fire_rays = true;
  // Kind 0 was never sent while caching, so there is no cached layer to answer it, and with ray
  // tracing off none can be made. Three kinds on three pixels give the nine rays below.
  ray_kinds = {0, 1, 2};
  answers = {{{KI_MODEL_STATE_LIGHTS, 0}, word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED)}};
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  ASSERT_EQ(rays.size(), 9u);
  for (const Ray &r : rays) {
    EXPECT_EQ(r.reached, r.kind == 1 ? 1u : 0u) << r.kind;
    // Expects 0.25 for kind 2 and 0 for kind 0. Kind 1 is compared with itself, so its colour is
    // left open here.
    EXPECT_EQ(r.colour.r, r.kind == 2 ? 0.25f : r.kind == 0 ? 0.0f : r.colour.r) << r.kind;
  }
  ir::Layer *mirror_layer = layer_of(mirror);
  ASSERT_NE(mirror_layer, nullptr);
  EXPECT_EQ(mirror_layer->linked[0], nullptr) << "nothing captured for the ray never cached";
}

// A driver that notes the images and rows it is given.
struct Shown {
  std::vector<std::array<KtInt32, 4>> images;
  std::vector<KtInt32> rows;
};
// The driver's functions are plain call-backs without a context pointer, so they write their notes
// here; the test empties them before each run it checks.
Shown g_shown;
// Notes the bounds in the order they are passed: first x, last x, first y, last y.
KtStatus shown_image(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_shown.images.push_back({x0, x1, y0, y1});
  return 0;
}
KtStatus shown_row(KtInt32 y, const void *) {
  g_shown.rows.push_back(y);
  return 0;
}
KtStatus shown_quiet() { return 0; }
// Answers requests to read a call-back and refuses others. The calls the test has no interest in
// share shown_quiet; an unknown id gets a null pointer together with the error.
KtStatus shown_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_TYPE:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(shown_quiet); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(shown_image); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: *word = ki::as_func(shown_row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
KtStatus shown_entry(KtNat32 query, _data *a) {
  // Set before the query is looked at, so a query this driver does not know leaves an empty answer
  // with status 0.
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("regeneration watcher"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(shown_call_back));
    default: return 0;
  }
}

// Output mode 1 shows each regenerated layer's box as an image of its own; mode 3 keeps
// the driver out of it until the picture is shown whole at the end.
TEST_F(RegenerationTest, TheOutputModeDecidesWhatTheDriverSees) {
  _KtDriver *driver = KiDriverCreate(shown_entry);
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(KiDriverSet(driver), 0u);
  const _data changed = word(KI_TYPE_ENUM, KI_MODEL_STATE_CHANGED);
  const struct {
    KtNat32 mode;
    std::vector<std::array<KtInt32, 4>> images;
    std::vector<KtInt32> rows;
  } rows[] = {{1, {{0, 2, 1, 1}}, {1}}, {0, {}, {}}};
  for (const auto &r : rows) {
    _data mode = typed(KI_TYPE_ENUM, r.mode);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_OUTPUT_MODE, &mode), 0u);
    g_shown = {};
    answers = {{{KI_MODEL_STATE_LIGHTS, 0}, changed}};
    ASSERT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u) << r.mode;
    EXPECT_EQ(g_shown.images, r.images) << r.mode;
    EXPECT_EQ(g_shown.rows, r.rows) << r.mode;
  }
  // Mode 3: one image, the whole picture, after the regeneration.
  _data mode = typed(KI_TYPE_ENUM, 3);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IIR_OUTPUT_MODE, &mode), 0u);
  g_shown = {};
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_REGENERATE), 0u);
  ASSERT_EQ(g_shown.images.size(), 1u);
  // Both ends of the bounds are inclusive: 0 to 5 across and 0 to 3 down.
  EXPECT_EQ(g_shown.images[0], (std::array<KtInt32, 4>{0, static_cast<KtInt32>(kWidth) - 1, 0,
                                                       static_cast<KtInt32>(kHeight) - 1}));
  KiDriverSet(nullptr);
  KiDriverDestroy(driver);
}

int g_checks = 0;
std::vector<KtNat32> g_checked_at;
ir::RowProgress *g_progress = nullptr;
// Notes how many rows were done at the time of the check and answers true from `rows` on. It reads
// the count through g_progress because the interrupt check takes no arguments, so the pointer must
// be set before the walk begins.
KtBoolean interrupt_after(KtNat32 rows) {
  ++g_checks;
  g_checked_at.push_back(g_progress->done());
  return g_progress->done() >= rows;
}

class RowProgressTest : public IirTest {};

TEST_F(RowProgressTest, ChecksAfterTheInitialRowsThenEveryFrequencyAndStopsOnAnInterrupt) {
  ir::Context c{};
  c.initial_interrupt = 1;
  c.interrupt_frequency = 5;
  c.initial_progress = 1;
  c.progress_frequency = 20;
  KtStatus word = 0;
  c.status_word = &word;
  // A threshold of 1000 is out of reach for 12 rows, so the first walk shows the check points
  // without an interrupt.
  c.interrupt_check = ki::as_func(+[]() -> KtBoolean { return interrupt_after(1000); });
  ir::RowProgress p;
  g_progress = &p;
  g_checked_at.clear();
  p.begin(c, 1, 1, 12);
  for (int row = 0; row < 12; ++row) EXPECT_EQ(p.rows(1), 0u);
  // The first check comes after 1 row and the next ones 5 rows apart: 1, 6, 11. The following one
  // would be at 16, past the 12 rows of the walk.
  EXPECT_EQ(g_checked_at, (std::vector<KtNat32>{1, 6, 11}));
  p.end();

  // The check at row 1 still passes, as 1 is below 6. The one at row 6 interrupts, so the walk
  // stops halfway through its 12 rows.
  c.interrupt_check = ki::as_func(+[]() -> KtBoolean { return interrupt_after(6); });
  g_checked_at.clear();
  p.begin(c, 1, 1, 12);
  KtStatus s = 0;
  int rows = 0;
  while (s == 0 && rows < 12) s = p.rows(1), ++rows;
  EXPECT_EQ(s, 0x40u);
  EXPECT_EQ(rows, 6) << "the walk ends at the row whose check found the interrupt";
  // The interrupt must also be marked in the context's status word, beside the status returned to
  // the caller.
  EXPECT_EQ(word & 0x40u, 0x40u);
  p.end();
}

}  // namespace
}  // namespace irtest
