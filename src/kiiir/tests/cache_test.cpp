// The cache body among fake renderers: which base process each id runs, the object's
// screen buffer and the current buffer around it, the controls set while the base
// renders and put back after, a failing base, and the shading state's stack.
#include <cstdio>
#include <map>

#include "ir_cache.h"
#include "ir_store.h"
#include "ir_test.h"
#include "ki_lighting.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"

namespace irtest {
namespace {

constexpr KtNat32 kRayTolerance = 0x88000A, kRayTracing = 0x880004, kRayDepth = 0xC0013, kMinWeight = 0xC0014,
                  kViewDependent = 0xD0002, kPixelFormat = 0xC000F;
constexpr KtNat32 kWidth = 6, kHeight = 4;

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
    threads.controls[kWorkerThreads] = ki::data_int32(4);
    core.controls = {{kRayTolerance, ki::data_float(0.25f)}, {kRayTracing, ki::data_bool(1)}};
    scan.controls = {{kRayDepth, ki::data_nat32(3)}, {kMinWeight, ki::data_float(0.125f)}, {kPixelFormat, typed(KI_TYPE_ENUM, 0xC0001)}};
    faceter.controls = {{kViewDependent, ki::data_bool(1)}};
    for (auto *m : {&threads, &advanced, &tracer, &core, &scan, &faceter}) KiInstallModule(m->entry());
    KiInstallModule(vm.entry());
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryView, KiEntryShader}) KiInstallModule(e);
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryIIR);
    start_status = KiSystemStart();
  }
};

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
  KtStatus base_answer = 0;
  KtStatus paint(KtNat32) {
    rendered_into = KiScreenBufferGet();
    for (KtNat32 key : {kRayTolerance, kRayDepth, kViewDependent, kWorkerThreads}) seen[key] = control(key);
    KtColour red = {1.0f, 0.0f, 0.0f};
    _data pixel = ki::data_none();
    pixel.type = KI_TYPE_COLOUR;
    pixel.value.colour = red;
    KiScreenBufferSetPixel(rendered_into, KI_SCREEN_BUFFER_COLOUR, 2, 1, &pixel);
    return base_answer;
  }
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
    KtColour black = {0, 0, 0};
    _data clear = ki::data_none();
    clear.type = KI_TYPE_COLOUR;
    clear.value.colour = black;
    KiScreenBufferClear(shown, KI_SCREEN_BUFFER_COLOUR, &clear);
    r.module->calls.clear();
    rendered_into = nullptr;
    EXPECT_EQ(KiExecute(r.id), 0u) << std::hex << r.id;
    char call[32];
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
  EXPECT_EQ(control(kWorkerThreads).value.int32, 4);
}

TEST_F(CacheTest, CachingLimitsTheRaysWhileRenderingAndPutsEveryControlBack) {
  paint_on_execute();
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

  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  ASSERT_TRUE(object->cache_valid);
  base_answer = 0x40;  // interrupted
  EXPECT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW) & 0x40u, 0x40u);
  EXPECT_FALSE(object->cache_valid);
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
  KtFloat while_rendering = -1.0f;
  kernel.core.on_execute = [&](KtNat32) {
    _data scale = ki::data_none();
    KiLightGroupGetArg(silent, 0, &scale);
    while_rendering = scale.value.flt;
    return KtStatus{0};
  };
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_EQ(while_rendering, 1e-12f);
  _data scale = ki::data_none();
  KiLightGroupGetArg(silent, 0, &scale);
  EXPECT_EQ(scale.value.flt, 0.0f);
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
      object->caching_state = stop;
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
  bool registered = false;
  KtNat32 source_context = 0;
  KtFunc group_execute = nullptr;
  kernel.core.on_execute = [&](KtNat32) {
    registered = ir::light_source() && KsLightSourceIsRegistered(ir::light_source());
    source_context = KsLightSourceContextGet();
    if (ir::light_source()) group_execute = ir::light_source()->callbacks[KI_LIGHT_SOURCE_CB_GROUP];
    return KtStatus{0};
  };
  const KtNat32 before = KsLightSourceContextGet();
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_TRUE(registered);
  EXPECT_EQ(source_context, 1u);
  EXPECT_EQ(group_execute, nullptr) << "no light groups: the plain execute";
  EXPECT_EQ(ir::light_source(), nullptr);
  EXPECT_EQ(KsLightSourceContextGet(), before);
  EXPECT_EQ(ir::light_plugs_end(), 0u) << "a second end does nothing";
  EXPECT_EQ(KsLightSourceContextGet(), before) << "and pops no context";

  // With light groups the per-group call-backs are used.
  KtLightGroup *group = KiLightGroupCreate();
  KtLightGroup *groups[] = {group};
  KtLightGroupReference list = KiLightGroupReferenceListCreate(1, groups);
  KiLightGroupListSet(list);
  ASSERT_EQ(KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW), 0u);
  EXPECT_NE(group_execute, nullptr);
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(list, 1);

  // A plain render plugs nothing in.
  registered = true;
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
  ASSERT_EQ(state.begin(object, ir::kModeCaching), 0u);
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u) << "the object's 5 bounces exceed the renderer's 3";
  EXPECT_EQ(state.max_depth, 4u);
  EXPECT_EQ(state.min_weight, 0.125f);
  int pushed = 0;
  while (state.push(ir::ShadeState::kEye)) ++pushed;
  EXPECT_EQ(pushed, 2 * 3 + 2);
  EXPECT_EQ(state.depth, 8u);
  state.ray_kind = 1;
  while (state.pop()) --pushed;
  EXPECT_EQ(pushed, 0);
  EXPECT_EQ(state.depth, 0u);
  EXPECT_EQ(state.ray_kind, ir::ShadeState::kOutside) << "the first push's state is back";
  EXPECT_EQ(state.end(), 0u);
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
  EXPECT_EQ(state.max_depth, 0u);
  EXPECT_EQ(state.min_weight, 1.0f);
  EXPECT_EQ(control(kRayDepth).value.nat32, 3u);
  state.end();
}

}  // namespace
}  // namespace irtest
