// The view functions registered with the bytecode machine: every name once, in
// order, retried after a refusal; and a compiled program that zooms the view
// through the real machine.

#include "ki_fake_vm.h"
#include "ki_vm_asm.hpp"
#include "kivm.h"
#include "view_test.h"

namespace {

// The expected order of registration, compared element by element, so a function added to the
// module's table needs its name here at the same place and the count of 68 below changed with it.
const std::vector<std::string> kNames = {
    "KiViewEvaluate", "KiViewParamGet", "KiViewGetParameter", "KiViewSetInterface", "KiViewGetInterface",
    "KiViewGetType", "KiPolygonClip", "KiPrimitiveProjectAndClip", "KiPrimitiveProject", "KiPathPoint4",
    "KiPathPoint3", "KiPathEnd", "KiPathBegin", "KiViewClassifyScreenPoints", "KiViewProjectBoundsToImage",
    "KiViewProjectImageToWorld", "KiViewProjectScreenToWorld", "KiViewProjectScreenToImage",
    "KiViewProjectWorldToImage", "KiViewProjectWorldToScreen", "KiViewGetGeneralClipping",
    "KiViewSetGeneralClipping", "KiViewAutoClipping", "KiViewGetBoundsClipping", "KiViewGetClipping",
    "KiViewSetClipping", "KiViewGetViewport", "KiViewSetViewport", "KiViewScaleImage", "KiViewGetSubImage",
    "KiViewSetSubImage", "KiViewGetResolution", "KiViewSetResolution", "KiViewGetShutterInterval",
    "KiViewSetShutterInterval", "KiViewSetProjection", "KiViewFit", "KiViewSetWindow", "KiViewSetViewUp",
    "KiViewUpTrack", "KiViewWalk", "KiViewMove", "KiViewZoom", "KiViewRoll", "KiViewPan", "KiViewTrack",
    "KiViewOrbit", "KiViewGetGeneral", "KiViewSetGeneral", "KiViewGetOpenGLViewingVolume",
    "KiViewSetOpenGLViewingVolume", "KiViewGetOpenGLMatrices", "KiViewSetOpenGLMatrices", "KiViewGetPinhole",
    "KiViewSetPinhole", "KiViewGetMatrices", "KiViewSetMatrices", "KiViewSize", "KiViewCompare", "KiViewPop",
    "KiViewPush", "KiViewGet", "KiViewSet", "KiViewDestroy", "KiViewDebug", "KiViewCopy", "KiViewCreate",
    "KiEntryView"};

TEST(ViewBytecode, RegistersEveryNameOnceInOrder) {
  viewtest::Kernel k;
  ASSERT_EQ(kNames.size(), 68u);
  kitest::FakeVirtualMachine vm;
  // Has to be set before the start below, where the first attempt at registration takes place.
  vm.fail_once("KiViewZoom");
  KiInstallModule(vm.entry());
  KiSystemStart();  // one registration is refused: the table is tried again at the next update
  // Takes the 68 names that begin with the table's first entry, so names registered by others
  // before or after that run do not disturb the comparison.
  auto ours = [&] { return vm.run_from("KiViewEvaluate", kNames.size()); };
  // The list is complete even though KiViewZoom was refused: the refusal does not end the pass,
  // and the refused name is recorded too.
  ASSERT_EQ(ours(), kNames);
  // Emptied so that the next list holds the retry alone. It is again the whole table, not just the
  // refused name, and the count of KiViewCreate shows that the retry went through it once.
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(ours(), kNames);
  const std::vector<std::string> all = vm.names();
  EXPECT_EQ(std::count(all.begin(), all.end(), "KiViewCreate"), 1);
  // Fetched before the record is cleared again, for the direct calls further down.
  const KtNativeStub zoom = vm.stub("KiViewZoom");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.all().empty()) << "registered once";

  // A stub unpacks its arguments and packs the function's result.
  ASSERT_NE(zoom, nullptr);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const double size = viewtest::evaluation_of(nullptr)->view_dimension;
  _data args[2] = {ki::data_ptr(nullptr), ki::data_double(4)}, result = ki::data_none();
  ASSERT_EQ(zoom(args, 2, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  // A zoom by 4 divides the view dimension by 4; the tolerance scales with the starting size.
  EXPECT_NEAR(viewtest::evaluation_of(nullptr)->view_dimension, size / 4, 1e-6 * size);
  _data zero[2] = {ki::data_ptr(nullptr), ki::data_double(0)};
  // Two statuses are in play: the stub returns 0 because it could make the call, and the refusal
  // of the zero factor by KiViewZoom itself arrives in `result`.
  ASSERT_EQ(zoom(zero, 2, &result), 0u);
  EXPECT_EQ(result.value.status, KI_STATUS_BAD_ARG);
}

// Brings up the same modules as viewtest::Kernel plus the real virtual machine, which is installed
// ahead of the modules that follow it. Memory is started by itself first, and the statuses of both
// starts are merged.
struct MachineKernel : kitest::KernelUp {
  MachineKernel() {
    KiInstallModule(KiEntryMemory);
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryVirtualMachine);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryInterfaces);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// zoom(view) = KiViewZoom(view, 2).
TEST(ViewBytecode, ACompiledProgramZoomsTheView) {
  MachineKernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  constexpr unsigned kRet = 111, kLdiPtr = 153, kNcall = 475, kPrepNcall = 476, kPushnargD = 484,
                     kPushnargSp = 493, kLdargs = 504;
  kitest::vmasm::Code c;
  // Pushes the arguments in call order, first the view loaded from the program's own argument 0,
  // then the constant 2. The native call names import 0, which is the only entry of `imports`,
  // KiViewZoom.
  c.op(kPrepNcall).op(kLdargs, 0).op(kLdiPtr).op(kPushnargSp).real(kPushnargD, 2).op(kNcall, 0).op(kRet, 1);
  kitest::vmasm::Program p;
  p.imports = {"KiViewZoom"};
  p.add("zoom", c, KI_TYPE_INT32);
  const kitest::vmasm::Bytes block = p.build();
  KtByteCodeProgram *prog = nullptr;
  ASSERT_EQ(KsByteCodeProgramCreate(block.data(), &prog), 0u);
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  const double size = view->evaluation->view_dimension;
  _data arg = ki::data_ptr(view), r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvoke(prog, "zoom", &arg, 1, &r), 0u);
  // The program is declared to return an int32, so this is the status of KiViewZoom handed back
  // through the machine.
  EXPECT_EQ(r.value.int32, 0);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  EXPECT_NEAR(view->evaluation->view_dimension, size / 2, 1e-6 * size);
  EXPECT_EQ(KsByteCodeProgramDestroy(prog), 0u);
  KiViewDestroy(view);
}

// A worker's context starts from the creating thread's camera settings.
struct WorkerCamera {
  _data fixed_up = ki::data_none(), margin = ki::data_none(), preserve = ki::data_none();
  // Starts as a failure, so a worker that never reached its zoom cannot pass for one that
  // succeeded.
  KtStatus zoom = 1;
};

// Runs on the new thread. The context is copied before anything is read, so the controls and the
// null view below are those of the worker's own context, which is destroyed again before the
// thread ends.
void read_camera(void *argument) {
  auto *w = static_cast<WorkerCamera *>(argument);
  KiContextCopy();
  KiControlGet(KI_CONTROL_VIEW_FIXED_UP, &w->fixed_up);
  KiControlGet(KI_CONTROL_VIEW_FIT_MARGIN, &w->margin);
  KiControlGet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &w->preserve);
  w->zoom = KiViewZoom(nullptr, 2);
  KiContextDestroy();
}

TEST(ViewModule, AWorkerStartsWithTheCreatorsCameraSettings) {
  viewtest::Kernel k;
  _data off = ki::data_bool(0), on = ki::data_bool(1), margin = ki::data_float(10);
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIXED_UP, &off), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &on), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIT_MARGIN, &margin), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const double size = viewtest::evaluation_of(nullptr)->view_dimension;
  WorkerCamera w;
  KtThread t = KiThreadCreate(read_camera, &w, nullptr);
  ASSERT_NE(t, nullptr);
  // The worker writes into `w` on this stack without a lock, so its fields may be read only after
  // the join.
  KiThreadJoin(t, nullptr);
  EXPECT_EQ(w.fixed_up.value.boolean, 0u);
  EXPECT_EQ(w.preserve.value.boolean, 1u);
  EXPECT_FLOAT_EQ(w.margin.value.flt, 10);
  EXPECT_EQ(w.zoom, 0u);
  // Evaluated again before comparing; otherwise a zoom that had reached this view could go
  // unnoticed behind the old evaluation.
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_DOUBLE_EQ(viewtest::evaluation_of(nullptr)->view_dimension, size) << "the worker zoomed its own view";
}

}  // namespace
