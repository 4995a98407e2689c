// The screen-buffer module: its entry, call-back table, module controls, the depth
// render process, native stubs, worker threads' copies, start and end.

#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "sb_internal.h"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

_data ask(KtNat32 query) {
  // The answer starts with the null type, so a query the entry does not answer can be told from
  // one that returns a zero value.
  _data a = ki::data_none();
  KiEntryScreenBuffer(query, &a);
  return a;
}

TEST(ScreenBufferModule, Entry) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  // Ids hold the module number above their low 16 bits. 69 is 0x45, hence the 0x45.... ids of the
  // call-backs, controls and processes in these tests.
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 69u);
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kiscrbuf");
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x47162C42u);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  for (KtNat32 q : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_INITIALISE, KI_QUERY_EXECUTE,
                    KI_QUERY_TERMINATE, KI_QUERY_UPDATE, KI_QUERY_CALLBACK})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  // These queries are left unanswered, and so is 99, which stands for any number outside the known
  // ones.
  for (KtNat32 q : {KtNat32{KI_QUERY_PURGE}, KtNat32{KI_QUERY_BUILD_MACHINE}, KtNat32{KI_QUERY_PROCESS_NAME},
                    KtNat32{KI_QUERY_PRE_TERMINATE}, 99u})
    EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(ScreenBufferModule, CallBackTable) {
  Kernel k;
  const std::pair<KtNat32, KtFunc> table[] = {
      {0x450001u, ki::as_func(KiScreenBufferGet)},
      {0x450002u, ki::as_func(KiScreenBufferSetControl)},
      {0x450003u, ki::as_func(KiScreenBufferGetControl)},
      {0x450004u, ki::as_func(KiScreenBufferSetPixel)},
      {0x450005u, ki::as_func(KiScreenBufferGetPixel)},
      {0x450006u, ki::as_func(KiScreenBufferCheckContents)},
      {0x450400u, ki::as_func(KiScreenBufferDataDescEnquire)},
      {0x450406u, ki::as_func(KiScreenBufferGetNextDataName)},
      {0x450407u, ki::as_func(KiScreenBufferRegionEnquire)},
      {0x450410u, ki::as_func(KiScreenBufferRegionAddSpan)},
      {0x450415u, ki::as_func(KiScreenBufferRegionCreate)},
      {0x450416u, ki::as_func(KiScreenBufferPlaneGetSpan)},
      {0x45041Cu, ki::as_func(KiScreenBufferPlaneGetNextId)},
      {0x45041Du, ki::as_func(KiScreenBufferGetPrecision)},
      {0x45041Eu, ki::as_func(KiScreenBufferSetPrecision)},
      {0x45041Fu, ki::as_func(KiScreenBufferDisplay)},
      {0x450421u, ki::as_func(KiScreenBufferSet)},
      {0x450424u, ki::as_func(KiScreenBufferClear)},
      {0x450425u, ki::as_func(KiScreenBufferGetScanRGBNat8)},
      {0x450426u, ki::as_func(KiScreenBufferSetScanRGBNat8)},
      {0x450427u, ki::as_func(KiScreenBufferGetScanRGBAZFloat)},
      {0x450428u, ki::as_func(KiScreenBufferSetScanRGBAZFloat)},
      {0x450429u, ki::as_func(KiScreenBufferGetScanRGBAFloat)},
      {0x45042Au, ki::as_func(KiScreenBufferSetScanRGBAFloat)},
      {0x45042Bu, ki::as_func(KiScreenBufferGetScanRGBFloat)},
      {0x45042Cu, ki::as_func(KiScreenBufferSetScanRGBFloat)},
      {0x45042Du, ki::as_func(KiScreenBufferGetScanRGBZFloat)},
      {0x45042Eu, ki::as_func(KiScreenBufferSetScanRGBZFloat)},
      {0x45042Fu, ki::as_func(KiScreenBufferGetSubImage)},
      {0x450430u, ki::as_func(KiScreenBufferSetSubImage)},
      {0x450434u, ki::as_func(KiScreenBufferDeallocateData)},
      {0x450435u, ki::as_func(KiScreenBufferAllocateData)},
      {0x450436u, ki::as_func(KiScreenBufferCreateImage)},
      {0x450437u, ki::as_func(KiScreenBufferReadImage)},
      {0x450438u, ki::as_func(KiScreenBufferCopyImage)},
      {0x450439u, ki::as_func(KiScreenBufferCopyContents)},
      {0x45043Au, ki::as_func(KiScreenBufferCopy)},
      {0x45043Bu, ki::as_func(KiScreenBufferDestroy)},
      {0x45043Cu, ki::as_func(KiScreenBufferCreate)},
  };
  // Comparing addresses catches two entries that were swapped, which a check for non-null would
  // miss.
  for (const auto &[id, f] : table) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  // Ids around and between the filled entries must stay empty: 0x450007 follows the last of the
  // first block, and 0x45043D is one past KiScreenBufferCreate.
  for (KtNat32 id : {0x450000u, 0x450007u, 0x450420u, 0x450422u, 0x450423u, 0x450431u, 0x450432u, 0x450433u,
                     0x45043Du, 0x451000u})
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  // An entry the module has filled cannot be replaced. The second check shows that the refused
  // call also left the old function in place.
  EXPECT_NE(KiCallBackSet(0x450001u, ki::as_func(KiScreenBufferCreate)) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(0x450001u), ki::as_func(KiScreenBufferGet));
}

TEST(ScreenBufferModule, ModuleControls) {
  Kernel k;
  // Each switch is read, turned on and read again, so the second read proves that the set reached
  // the value the get returns.
  for (KtNat32 id : {KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, KI_CONTROL_SCREEN_BUFFER_NO_ROW_FORWARDING}) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(id, &v), 0u);
    EXPECT_EQ(v.type, KtType{KI_TYPE_BOOLEAN});
    EXPECT_EQ(v.value.boolean, 0u) << "off by default";
    ASSERT_EQ(set_module(id, true), 0u);
    ASSERT_EQ(KiControlGet(id, &v), 0u);
    EXPECT_EQ(v.value.boolean, 1u);
  }
  _data v = ki::data_bool(1);
  EXPECT_NE(KiControlSet(0x450065u, &v), 0u);
  EXPECT_NE(KiControlGet(0x450001u, &v), 0u) << "the buffer's width is no module control";
  // An id in the module's range that names no process is refused as a bad argument.
  EXPECT_EQ(KiExecute(0x450002u), kBad);
}

/* ---- the depth render ----------------------------------------------------------------------------------------- */

struct DepthScene {
  // Four fakes take the places of the modules a depth render deals with. Their numbers match the
  // ids used below: 0x90400 belongs to 9, 0xC0001 to 12, 0x200003 to 32 and 0x50064 to 5. The
  // scene holds references only and does not own them.
  kitest::FakeModule &view = kitest::make_fake(9, "kiview");
  kitest::FakeModule &scan = kitest::make_fake(12, "kirenstd");
  kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
  kitest::FakeModule &shading = kitest::make_fake(5, "kishader");
  // The view as x0, x1, y0, y1 with both ends included, so 4 x 3 pixels. A buffer whose sub-image
  // ends elsewhere is refused.
  KtNat32 rect[4] = {0, 3, 0, 2};
  std::vector<KtNat32> rendered;  // processes run
  bool hook_present_after = true;

  // evaluate and param are plain functions with no argument that leads to the scene, so they find
  // it through this pointer. Only one scene can be live at a time.
  static DepthScene *&current() {
    static DepthScene *s = nullptr;
    return s;
  }
  static KtStatus evaluate(void *) { return 0; }
  static KtStatus param(KtNat32 id, _data *v) {
    // Only parameter 9 is known. Its answer points into the live scene's rect and is not a copy.
    if (id != 9) return kBad;
    *v = ki::data_ptr(current()->rect);
    return 0;
  }
  // A shadow-map render: every row of the view as depths x + 10 y through the hook.
  KtStatus run(KtNat32 process) {
    // Recorded before the hook is looked up, so that rendered also tells of a render whose rows
    // were refused.
    rendered.push_back(process);
    // The hook is looked up at the moment of rendering, because it is in the table only while the
    // depth process runs.
    auto hook = reinterpret_cast<KtStatus (*)(KtInt32, const KtFloat *)>(scan.callbacks[0xC0001u]);
    if (!hook) return KI_STATUS_FAIL;
    KtStatus s = 0;
    for (KtNat32 y = rect[2]; y <= rect[3]; ++y) {
      std::vector<KtFloat> depths;
      for (KtNat32 x = rect[0]; x <= rect[1]; ++x) depths.push_back(static_cast<KtFloat>(x + 10 * y));
      // Statuses are ORed, so a refused row makes the whole render fail while the remaining rows
      // are still sent.
      s |= hook(static_cast<KtInt32>(y), depths.data());
    }
    return s;
  }

  // Must be built after the Kernel, as it installs modules and starts the system. The tables and
  // controls are filled in before that, so the modules are complete when they are first called.
  explicit DepthScene(bool ray_traced) {
    current() = this;
    view.callbacks[0x90400u] = ki::as_func(evaluate);
    view.callbacks[0x90401u] = ki::as_func(param);
    advanced.on_execute = [this](KtNat32 id) { return run(id); };
    shading.on_execute = [this](KtNat32 id) { return run(id); };
    // This control selects the shading module's process 0x50064. Without it the render is process
    // 0x200003 of module 32.
    if (ray_traced) shading.controls[0x50064u] = ki::data_nat32(1);
    for (kitest::FakeModule *m : {&view, &scan, &advanced, &shading}) KiInstallModule(m->entry());
    KiSystemStart();
  }
  // Cleared so that no later call through evaluate or param can reach a scene that is gone.
  ~DepthScene() { current() = nullptr; }
};

TEST(ScreenBufferModule, DepthRenderFillsTheDepthPlane) {
  // Both render processes have to fill the plane through the same hook, so everything but the
  // process id is checked alike.
  for (bool ray_traced : {false, true}) {
    Kernel k;
    DepthScene scene(ray_traced);
    _KtScreenBuffer *sb = make_buffer(4, 3, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
    // The process takes no argument and works on the current screen buffer, so this must come
    // first.
    ASSERT_EQ(KiScreenBufferSet(sb), 0u);
    ASSERT_EQ(KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH), 0u) << ray_traced;
    EXPECT_EQ(scene.rendered, std::vector<KtNat32>{ray_traced ? 0x50064u : 0x200003u});
    for (KtNat32 y = 0; y < 3; ++y)
      for (KtNat32 x = 0; x < 4; ++x) {
        _data d = ki::data_none();
        KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_DEPTH, x, y, &d);
        // Exact comparison is right here: the depths are whole numbers from 0 to 23 and pass
        // through without arithmetic. Pixel (2, 1) holds 12.
        EXPECT_EQ(d.value.flt, static_cast<KtFloat>(x + 10 * y));
      }
    EXPECT_EQ(scene.scan.callbacks[0xC0001u], nullptr) << "the hook is removed afterwards";
    // The buffer is made non-current before it is destroyed, so the module is not left with a
    // pointer to it.
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(sb);
  }
}

// A driver created during the pass (the multithreading module's pseudo driver at its
// first farm) stays idle even while the driver mode lets the first driver created
// become current; the caller's driver keeps its display, and the row hook and the
// mode are as they were.
TEST(ScreenBufferModule, DepthRenderLeavesTheCallersDriverCurrent) {
  Kernel k;
  DepthScene scene(true);
  Recorder &mine = recorder(0, "recdrv", display_six());
  Recorder &pseudo = recorder(1, "otherdrv", display_six());
  _KtDriver *driver = mine.create();
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(KiDriverSet(driver), 0u);
  _data mode = ki::data_bits(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &mode), 0u);
  _KtDriver *created = nullptr;
  // Replaces the scene's own handler but still calls run, so the second driver appears in the
  // middle of the pass. The scene is built as ray traced because only then does the process go to
  // the shading module.
  scene.shading.on_execute = [&](KtNat32 id) {
    created = pseudo.create();
    return scene.run(id);
  };
  // Any non-null function would do. It only has to be recognised again after the pass, to show
  // that the earlier hook is put back and not just cleared.
  const KtFunc earlier = ki::as_func(DepthScene::evaluate);
  scene.scan.callbacks[0xC0001u] = earlier;
  _KtScreenBuffer *sb = make_buffer(4, 3, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  // Making the buffer current may have reached the driver already. Only calls made during the pass
  // are to be counted.
  mine.clear();
  EXPECT_EQ(KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH), 0u);
  // Proves that the replaced handler ran. Without it the checks below could pass with no second
  // driver ever made.
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(KiDriverGet(), driver);
  EXPECT_EQ(mine.count(KI_CALLBACK_DRIVER_DISPLAY_END), 0u);
  EXPECT_EQ(pseudo.count(KI_CALLBACK_DRIVER_DISPLAY_BEGIN), 0u);
  EXPECT_EQ(scene.scan.callbacks[0xC0001u], earlier);
  _data after = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_DRIVER_MODE, &after), 0u);
  EXPECT_EQ(after.value.bits, 0u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferModule, DepthRenderRefusals) {
  Kernel k;
  DepthScene scene(false);
  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH), kBad) << "no current screen buffer";
  EXPECT_TRUE(capture.has(757));
  // A view whose sub-image ends elsewhere renders nothing.
  _KtScreenBuffer *sb = make_buffer(5, 3, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
  // The buffer is 5 wide and its sub-image ends at column 4, while the view ends at column 3.
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  capture.clear();
  EXPECT_EQ(KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH), kBad);
  ASSERT_TRUE(capture.has(758));
  EXPECT_TRUE(capture.numbered(758)[0].args.empty());
  EXPECT_TRUE(scene.rendered.empty());
  // Without a depth plane the rows are refused.
  const KtNat32 rect[4] = {0, 3, 0, 2};
  // Now the sub-image agrees with the view, so the process gets past that check and the missing
  // depth plane is what stops it.
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  ASSERT_EQ(KiScreenBufferDeallocateData(sb, KI_SCREEN_BUFFER_DEPTH), 0u);
  EXPECT_EQ(KiExecute(KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH), kBad);
  // The one entry is from this last attempt: the render was started, and its failure is the status
  // the hook returned for the rows.
  EXPECT_EQ(scene.rendered.size(), 1u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

/* ---- stubs ----------------------------------------------------------------------------------------------- */

TEST(ScreenBufferModule, NativeStubsAreRegisteredOnce) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryColourUtilities);
  KiInstallModule(KiEntryScreenBuffer);
  // Set before the start, so that the very first round of registration meets the refusal.
  vm.fail_once("KiScreenBufferCopy");
  KiSystemStart();
  // Takes 61 names in the order they were registered, beginning at KiScreenBufferGet. The refused
  // one is among them, so a refusal does not stop the names after it.
  const std::vector<std::string> first = vm.run_from("KiScreenBufferGet", 61);
  ASSERT_EQ(first.size(), 61u);
  EXPECT_EQ(first.back(), "KiScreenBufferCreate");
  vm.clear();
  // One refusal makes the next update offer the whole run again, not just the missing name.
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from("KiScreenBufferGet", 61), first) << "the refused one is tried again";
  KtNativeStub create = vm.stub("KiScreenBufferCreate"), destroy = vm.stub("KiScreenBufferDestroy");
  vm.clear();
  KiSystemUpdate();
  // After a round with no refusal a further update registers nothing.
  EXPECT_TRUE(vm.run_from("KiScreenBufferGet", 1).empty());
  // A compiled program makes and ends a screen buffer through the stubs.
  ASSERT_TRUE(create && destroy);
  _data result = ki::data_none();
  // A stub takes an array of values, their count and a place for the result. Creating needs no
  // arguments, and destroying takes the pointer as its only one.
  ASSERT_EQ(create(nullptr, 0, &result), 0u);
  ASSERT_EQ(result.type, KtType{KI_TYPE_POINTER});
  ASSERT_NE(result.value.ptr, nullptr);
  _data arg = ki::data_ptr(result.value.ptr);
  ASSERT_EQ(destroy(&arg, 1, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
}

/* ---- threads ----------------------------------------------------------------------------------------------- */

struct OnThread {
  _KtScreenBuffer *seen = nullptr;
  // Each starts at the opposite of what the test expects: row and sub must become 0 and destroy
  // must become an error. A worker that never ran therefore cannot pass.
  KtStatus row = 1, sub = 1, destroy = 0;
  std::vector<KtNat32> own_rect;
};

void worker_rows(void *argument) {
  auto *o = static_cast<OnThread *>(argument);
  // Must come first: it gives the thread a context of its own, and the lookup below then returns
  // that context's record of the screen buffer.
  KiContextCopy();
  o->seen = KiScreenBufferGet();
  // Its own sub-image, then a row into the shared planes.
  const KtNat32 rect[4] = {1, 2, 3, 3};
  o->sub = KiScreenBufferSetSubImage(o->seen, rect);
  const KtFloat row[6] = {0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f};
  o->row = KiScreenBufferSetScanRGBFloat(o->seen, 0, row);
  KtNat32 r[4];
  KiScreenBufferGetSubImage(o->seen, r);
  // Copied out because the thread's record does not outlive its context, while the test reads the
  // values after the join.
  o->own_rect.assign(r, r + 4);
  o->destroy = KiScreenBufferDestroy(o->seen);  // a thread's copy cannot end the screen buffer
  KiContextDestroy();
}

TEST(ScreenBufferModule, WorkerThreadsWriteThroughTheirOwnRecordIntoSharedPlanes) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(4, 4, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  // The pipeline on the worker uses row buffers of its own (freed with its context).
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  // With weight 1 the accumulated value is 0 + 1 * 0.75, so the row passes through the pipeline
  // and still arrives unchanged.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(1.0f)), 0u);
  OnThread o;
  KtThread t = KiThreadCreate(worker_rows, &o, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus status = 0;
  // The worker writes into o on this stack, so nothing in it may be read before the join.
  KiThreadJoin(t, &status);
  ASSERT_NE(o.seen, nullptr);
  EXPECT_NE(o.seen, sb) << "a record of its own";
  EXPECT_EQ(o.sub, 0u);
  EXPECT_EQ(o.row, 0u);
  EXPECT_EQ(o.own_rect, (std::vector<KtNat32>{1, 2, 3, 3}));
  EXPECT_EQ(o.destroy, kBad);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 2, 3, &v);
  EXPECT_EQ(v.value.colour.g, 0.75f) << "written into the shared plane";
  KtNat32 mine[4];
  // The worker narrowed only its own record. Here the sub-image still covers all 4 x 4 pixels.
  KiScreenBufferGetSubImage(sb, mine);
  EXPECT_EQ(std::vector<KtNat32>(mine, mine + 4), (std::vector<KtNat32>{0, 3, 0, 3}));
  EXPECT_EQ(KiScreenBufferGet(), sb);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
}

/* ---- start and end ---------------------------------------------------------------------------------------- */

TEST(ScreenBufferModule, InitialiseWithoutMemoryLeavesNothing) {
  // The screen-buffer module is not installed. Its start function is fetched from the entry and
  // called by hand, so that it alone meets the failing allocations.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryDriver);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_INITIALISE).value.func);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_TERMINATE).value.func);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = initialise();
    if (s == 0) {
      // A start that succeeds is ended at once, so that the next run begins from nothing again.
      terminate();
      return;
    }
    EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
    EXPECT_EQ(ks_sb_context(), nullptr);
  });
  // More than one run means that at least one failure was really tried, not only a start that
  // succeeded.
  EXPECT_GT(runs, 1u);
}

TEST(ScreenBufferModule, TerminatePutsTheDriversFunctionsBack) {
  Kernel k;
  Recorder &r = recorder(0, "recdrv", display_six());
  KiDriverSet(r.create());
  // The driver's own function is noted before any screen buffer is current. Making one current
  // puts another function into the call-back table.
  const KtFunc own = KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  _KtScreenBuffer *sb = make_buffer(3, 3, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSet(sb), 0u);
  ASSERT_NE(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_TERMINATE).value.func);
  // Called while sb is still current, because that is the state in which the driver's functions
  // are replaced and have to be restored.
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  const KtNat8 row[9] = {};
  KiDriverImageBegin(nullptr, 0, 2, 0, 2);
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 0, row), 0u) << "rows go straight to the driver";
  // The table could look right while rows still went elsewhere, so one row of 3 pixels is sent and
  // must arrive at the recorder exactly once.
  EXPECT_EQ(r.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 1u);
}

}  // namespace
