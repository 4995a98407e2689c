// View records, the current view and the view stack, comparison and view kinds.

#include "view_test.h"

namespace {

using namespace viewtest;
using kitest::DiagnosticCapture;

// Checks the life of view records: creation, copying, installation, push and pop, comparison,
// change of kind and destruction. A null view stands for the current view of the calling thread,
// so a view is installed before calls with null are meant to reach it. Pushing puts the current
// view on the stack and makes a copy current; popping destroys that copy and brings the old view
// back. Stacked views can be neither installed nor destroyed. Worker threads copy the context of
// their creator, and their results are read only after the join.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

TEST_F(ViewTest, NewViewIsTheDefaultPerspectivePinholeCamera) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  // The comparison is exact: a new view waits for its first evaluation and has no setting bits.
  EXPECT_EQ(flags_of(v), KI_VIEW_FLAG_MODIFIED);
  KtInt32 kind = -1;
  void *interface = nullptr;
  EXPECT_EQ(KiViewGetType(v, &kind, &interface), 0u);
  EXPECT_EQ(kind, KI_VIEW_TYPE_PINHOLE);
  EXPECT_NE(interface, nullptr);
  EXPECT_EQ(interface, KiViewGetInterface(v));

  // From here on the calls with a null view, and the parameter read, refer to v.
  ASSERT_EQ(KiViewSet(v), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  _data d;
  ASSERT_EQ(KiViewParamGet(KI_VIEW_PARAM_RECORD, &d), 0u);
  const auto *r = static_cast<const _view_config *>(d.value.ptr);
  const KtDouble *vd = r->vectors_double;
  EXPECT_NEAR(vd[KI_VIEW_VEC_ASPECT], 4.0 / 3.0, 1e-12);
  // An angle of 90 degrees at distance 1 gives 2 * tan(45 degrees) = 2.
  EXPECT_NEAR(vd[KI_VIEW_VEC_VIEW_DIMENSION], 2.0, 1e-12);
  EXPECT_NEAR(vd[KI_VIEW_VEC_VIEW_ANGLE], M_PI / 2, 1e-7);
  EXPECT_DOUBLE_EQ(vd[KI_VIEW_VEC_NEAR], 1.0);
  EXPECT_DOUBLE_EQ(vd[KI_VIEW_VEC_FAR], 1000.0);
  EXPECT_EQ(r->screen_data->projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(r->screen_data->image_width, 768u);
  EXPECT_EQ(r->screen_data->image_height, 576u);
  // Row k holds the expected vector at offset at[k], so the two tables must stay in the same
  // order. Direction and vpn agree because the default camera looks straight at its target:
  // (0,0,0) - (1,0,0).
  const double expected[][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {-1, 0, 0}};
  const KtNat32 at[] = {KI_VIEW_VEC_FROM, KI_VIEW_VEC_TO, KI_VIEW_VEC_UP, KI_VIEW_VEC_DIRECTION, KI_VIEW_VEC_VPN};
  for (int k = 0; k < 5; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(vd[at[k] + i], expected[k][i], 1e-12) << k << " " << i;

  // The origin is the camera's target and lands in the middle of the screen. In pixels that is 0.5
  // * 768 = 384 and 0.5 * 576 = 288.
  auto s = screen_of(0, 0, 0);
  EXPECT_NEAR(s[0], 0.5, 1e-7);
  EXPECT_NEAR(s[1], 0.5, 1e-7);
  const KtPoint origin = pt(0, 0, 0);
  KtInt32 pixel[2] = {-1, -1};
  EXPECT_EQ(KiViewProjectWorldToImage(&origin, pixel), 0u);
  EXPECT_EQ(pixel[0], 384);
  EXPECT_EQ(pixel[1], 288);
  // Up is +Z: a point above the origin is higher on the screen; +Y is to the right.
  EXPECT_LT(screen_of(0, 0, 0.5)[1], 0.5);
  EXPECT_GT(screen_of(0, 0.5, 0)[0], 0.5);

  EXPECT_EQ(KiViewDestroy(v), 0u) << "the installed view is replaced by the default one";
}

// A refusal names the view it refused; a null view stands for the current one, and is
// named by the current view's handle.
TEST_F(ViewTest, RefusalsNameTheViewAndTheirMessage) {
  DiagnosticCapture diagnostics;
  // The view that is current at the start is the default one, which may not be destroyed.
  KtView standard = KiViewGet();
  ASSERT_NE(standard, nullptr);
  KtView v = KiViewCreate();
  ASSERT_EQ(KiViewSet(v), 0u);
  KtView pushed_copy = KiViewPush();
  ASSERT_NE(pushed_copy, nullptr);  // v is now on the stack

  struct Case {
    const char *what;
    KtStatus status;
    KtNat32 number;
    const void *argument;
  };
  // The refused calls run inside this initializer. Elements of a braced list are evaluated from
  // left to right, so diagnostic i belongs to case i. The two null cases expect pushed_copy, the
  // current view at that point.
  const Case cases[] = {
      {"destroy the default view", KiViewDestroy(standard), KI_DIAG_VIEW_DESTROY_REFUSED, standard},
      {"destroy null", KiViewDestroy(nullptr), KI_DIAG_VIEW_DESTROY_REFUSED, pushed_copy},
      {"destroy a stacked view", KiViewDestroy(v), KI_DIAG_VIEW_DESTROY_REFUSED, v},
      {"install null", KiViewSet(nullptr), KI_DIAG_VIEW_INSTALL_REFUSED, pushed_copy},
      {"install a stacked view", KiViewSet(v), KI_DIAG_VIEW_INSTALL_REFUSED, v},
  };
  auto recorded = diagnostics.all();
  // Each refusal raises exactly one diagnostic. Without this check the loop could index past the
  // end of the list.
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].status, kBad) << cases[i].what;
    EXPECT_EQ(recorded[i].number, cases[i].number) << cases[i].what;
    EXPECT_EQ(recorded[i].module, KI_MODULE_VIEW);
    EXPECT_EQ(recorded[i].status, kBad);
    ASSERT_EQ(recorded[i].args.size(), 1u) << cases[i].what;
    EXPECT_EQ(recorded[i].args[0].value.ptr, cases[i].argument) << cases[i].what;
  }
  EXPECT_EQ(KiViewGet(), pushed_copy) << "nothing refused changed the current view";
  // The pop takes v off the stack and makes it current again. Another view is installed after
  // that, so v can be destroyed without being the installed one.
  EXPECT_EQ(KiViewPop(), 0u);
  EXPECT_EQ(KiViewGet(), v);
  ASSERT_EQ(KiViewSet(standard), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// The view at the bottom of the stack has nothing below it; it is still stacked.
TEST_F(ViewTest, TheBottomOfTheStackCanBeNeitherInstalledNorDestroyed) {
  DiagnosticCapture diagnostics;
  KtView v = KiViewCreate();
  ASSERT_EQ(KiViewSet(v), 0u);
  KtView top = KiViewPush();
  ASSERT_NE(top, nullptr);
  // A null link therefore does not mean that a view is off the stack; the two refusals below
  // depend on that difference.
  EXPECT_EQ(v->stack_next, nullptr) << "the bottom view";
  EXPECT_EQ(KiViewSet(v), kBad);
  EXPECT_EQ(KiViewDestroy(v), kBad);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_INSTALL_REFUSED));
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_DESTROY_REFUSED));
  EXPECT_EQ(KiViewGet(), top);
  ASSERT_EQ(KiViewPop(), 0u);
  EXPECT_EQ(KiViewGet(), v);
  // Off the stack it is an ordinary view again.
  EXPECT_EQ(KiViewSet(KiViewGet()), 0u);
  // Despite its name this is an ordinary created view. It replaces v as the current view, and so
  // it can be destroyed at the end.
  KtView standard = KiViewCreate();
  ASSERT_EQ(KiViewSet(standard), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
  EXPECT_EQ(KiViewDestroy(standard), 0u) << "the installed view is replaced by the default one";
  EXPECT_NE(KiViewGet(), nullptr);
}

TEST_F(ViewTest, PopOfAnEmptyStackRaisesNothing) {
  DiagnosticCapture diagnostics;
  // Unlike a refused install or destroy, this one shows only in the status.
  EXPECT_EQ(KiViewPop(), kBad);
  EXPECT_TRUE(diagnostics.all().empty());
}

TEST_F(ViewTest, PushedCopyIsIndependentAndPopRestoresTheCamera) {
  KtView v = KiViewCreate();
  const KtPoint from = pt(0, -10, 3), to = pt(0, 0, 0);
  const KtVector up = vec(0, 0, 1);
  ASSERT_EQ(KiViewSetPinhole(v, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  ASSERT_EQ(KiViewSet(v), 0u);
  // Projected before the push, as the reference for both the copy and the restored view.
  const auto before = screen_of(1, 2, 0.5);
  KtView copy = KiViewPush();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, v);
  EXPECT_NE(KiViewGetInterface(copy), KiViewGetInterface(v)) << "the copy has an interface of its own";
  const auto in_copy = screen_of(1, 2, 0.5);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(in_copy[i], before[i]);
  const KtPoint other = pt(5, 5, 5);
  // Null means the pushed copy here, so v keeps its own camera.
  ASSERT_EQ(KiViewSetPinhole(nullptr, &other, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 60), 0u);
  EXPECT_NE(screen_of(1, 2, 0.5)[0], before[0]);
  ASSERT_EQ(KiViewPop(), 0u);  // the copy is destroyed
  EXPECT_EQ(KiViewGet(), v);
  const auto after = screen_of(1, 2, 0.5);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(after[i], before[i]);
  // A replacement is installed first so that v is no longer current when it is destroyed.
  KtView standard = KiViewCreate();
  KiViewSet(standard);
  KiViewDestroy(v);
  KiViewDestroy(standard);
}

TEST_F(ViewTest, CompareOfACopyFindsNothingAndAllStopsAtTheFirstDifference) {
  KtView a = KiViewCreate();
  // The copy is made of an evaluated view, so the stamps of the two views match as well.
  ASSERT_EQ(KiViewEvaluate(a), 0u);
  KtView b = KiViewCopy(a);
  ASSERT_NE(b, nullptr);
  // The odd start value shows that a result of 0 was really written by the comparison.
  KtNat32 bits = 99;
  for (KtNat32 mask : {0x3FFFFFFu, KI_VIEW_CMP_ALL, 0x1u, 0x2000000u}) {
    EXPECT_EQ(KiViewCompare(a, b, mask, &bits), 0u);
    EXPECT_EQ(bits, 0u) << std::hex << mask;
  }
  ASSERT_EQ(KiViewSetShutterInterval(b, 0.25), 0u);
  EXPECT_EQ(KiViewGetShutterInterval(b), 0.25);
  EXPECT_EQ(KiViewCompare(a, b, KI_VIEW_CMP_ALL, &bits), 0u);
  // In this mode the result only says that something differs; which part it was takes a comparison
  // with the single bits, as below.
  EXPECT_EQ(bits, KI_VIEW_CMP_ALL);
  EXPECT_EQ(KiViewCompare(a, b, 0x3FFFFFFu, &bits), 0u);
  EXPECT_EQ(bits, KI_VIEW_CMP_SHUTTER);
  // A new evaluation gives a new stamp, and a new resolution new image settings.
  ASSERT_EQ(KiViewSetResolution(b, 640, 480, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(b), 0u);
  EXPECT_EQ(KiViewCompare(a, b, 0x3FFFFFFu, &bits), 0u);
  // The aspect bit is selected but expected to be clear: 640 / 480 equals the default 768 / 576,
  // both 4 / 3.
  EXPECT_EQ(bits & (KI_VIEW_CMP_STAMP | KI_VIEW_CMP_IMAGE | KI_VIEW_CMP_IMAGE_WIDTH | KI_VIEW_CMP_ASPECT),
            KI_VIEW_CMP_STAMP | KI_VIEW_CMP_IMAGE | KI_VIEW_CMP_IMAGE_WIDTH);
  EXPECT_EQ(bits & KI_VIEW_CMP_FROM, 0u);
  EXPECT_EQ(KiViewCompare(a, b, KI_VIEW_CMP_FROM, &bits), 0u);
  EXPECT_EQ(bits, 0u) << "only the selected parts count";
  KiViewDestroy(a);
  KiViewDestroy(b);
}

TEST_F(ViewTest, SettingTheSameKindStillClearsTheSettingBitsAndMarksTheView) {
  KtView v = KiViewCreate();
  ASSERT_EQ(KiViewSetResolution(v, 320, 200, 1), 0u);
  ASSERT_EQ(KiViewSetClipping(v, 2, 20), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  // Evaluation clears the modified flag but keeps the bits that record explicit settings.
  EXPECT_EQ(flags_of(v) & (KI_VIEW_FLAG_RESOLUTION_SET | KI_VIEW_FLAG_CLIPPING_SET | KI_VIEW_FLAG_MODIFIED),
            KI_VIEW_FLAG_RESOLUTION_SET | KI_VIEW_FLAG_CLIPPING_SET);
  void *before = KiViewGetInterface(v);
  // Naming the kind that the view already has is not a no-op: the interface instance stays, yet
  // the setting bits are dropped and the view must be evaluated again.
  EXPECT_EQ(KiViewSetType(v, KI_VIEW_KIND_PINHOLE), 0u);
  EXPECT_EQ(KiViewGetInterface(v), before) << "the same instance";
  EXPECT_EQ(flags_of(v), KI_VIEW_FLAG_MODIFIED);
  // A null kind removes the interface; the view then has no kind.
  EXPECT_EQ(KiViewSetType(v, nullptr), 0u);
  KtInt32 kind = -1;
  EXPECT_EQ(KiViewGetType(v, &kind, nullptr), 0u);
  EXPECT_EQ(kind, KI_VIEW_TYPE_UNKNOWN);
  EXPECT_EQ(KiViewGetInterface(v), nullptr);
  // Without an interface the evaluation gives the default camera.
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  KtDoubleVector vpn{};
  KtDouble size = 0;
  EXPECT_EQ(KiViewGetGeneral(v, nullptr, nullptr, nullptr, nullptr, &size, &vpn, nullptr), 0u);
  // The same vpn and size as a newly created view gives, although no interface supplied them.
  EXPECT_DOUBLE_EQ(vpn.x, -1);
  EXPECT_NEAR(size, 2, 1e-12);
  // An interface is removed by setting a null kind; passing a null interface is refused.
  EXPECT_EQ(KiViewSetInterface(v, nullptr), kBad);
  EXPECT_EQ(KiViewSize(), 1084u);
  KiViewDestroy(v);
}

TEST_F(ViewTest, AnUnknownKindLeavesTheInterface) {
  KtView v = KiViewCreate();
  void *before = KiViewGetInterface(v);
  // The view must keep its old interface when the new kind cannot be found, so the old one may not
  // be given up first.
  EXPECT_TRUE(KI_FAILED(KiViewSetType(v, "no such view")));
  EXPECT_EQ(KiViewGetInterface(v), before);
  KtInt32 kind = 0;
  KiViewGetType(v, &kind, nullptr);
  EXPECT_EQ(kind, KI_VIEW_TYPE_PINHOLE);
  KiViewDestroy(v);
}

TEST_F(ViewTest, EvaluationStampsOnlyChangeWhenAnEvaluationRuns) {
  KtView v = KiViewCreate();
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  const KtInt32 first = v->evaluation_stamp;
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  // The view was unmodified, so the second call had nothing to evaluate and used up no stamp.
  EXPECT_EQ(v->evaluation_stamp, first);
  ASSERT_EQ(KiViewSetResolution(v, 100, 100, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_GT(v->evaluation_stamp, first);
  KiViewDestroy(v);
}

// Each thread counts its own stamps: a worker's counter starts as a copy of the
// counter of the thread whose context it copies.
struct StampRun {
  KtInt32 first = 0;  // the worker's own default view
  // Written by the worker alone and read by the test after the join, so no lock is needed.
  std::vector<KtInt32> stamps;
};

void evaluate_views(void *argument) {
  auto *run = static_cast<StampRun *>(argument);
  // Must come first: it gives the thread its current view and the starting value of its stamp
  // counter.
  KiContextCopy();
  run->first = KiViewGet()->data->evaluation_stamp;
  for (int i = 0; i < 50; ++i) {
    // The width differs in every round, which marks the view modified; without a change the
    // evaluation would be skipped and the stamp would repeat.
    KiViewSetResolution(nullptr, 100 + i, 100, 1);
    KiViewEvaluate(nullptr);
    run->stamps.push_back(KiViewGet()->data->evaluation_stamp);
  }
  KiContextDestroy();
}

TEST_F(ViewTest, WorkersCountStampsOnFromTheirCreatorsCounter) {
  KtView v = KiViewCreate();
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  const KtInt32 last = v->evaluation_stamp;
  StampRun a, b;
  KtThread ta = KiThreadCreate(evaluate_views, &a, nullptr);
  KtThread tb = KiThreadCreate(evaluate_views, &b, nullptr);
  ASSERT_TRUE(ta && tb);
  KiThreadJoin(ta, nullptr);
  KiThreadJoin(tb, nullptr);
  for (const StampRun *run : {&a, &b}) {
    // Both workers are expected to count the same numbers. If the creator's last stamp is 10, each
    // finds 11 on its own default view and then counts 12 to 61. The creator evaluates nothing
    // until both are joined.
    EXPECT_EQ(run->first, last + 1);
    ASSERT_EQ(run->stamps.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(run->stamps[i], last + 2 + i);
  }
  // What the workers counted is theirs: this thread goes on from its own counter.
  ASSERT_EQ(KiViewSetResolution(v, 50, 50, 1), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  // The workers together used over a hundred stamps, yet this thread continues with the very next
  // number.
  EXPECT_EQ(v->evaluation_stamp, last + 1);
  KiViewDestroy(v);
}

// A worker starts with a copy of the creating thread's current view (its interface
// copied too); what it changes stays its own.
struct WorkerView {
  // Compared only as an address, since the worker's context has ended by the time the test looks
  // at it.
  KtView current = nullptr;
  KtInt32 kind = 0;
  void *interface = nullptr;
  KtNat32 flags = 0;
  std::array<double, 3> screen{};
  // Starts as a failure, so a worker that never got as far as the push is noticed.
  KtStatus pushed = 1;
};

void worker_view(void *argument) {
  auto *w = static_cast<WorkerView *>(argument);
  KiContextCopy();
  w->current = KiViewGet();
  // Read before the projection below, which needs an evaluated view and would clear the modified
  // flag.
  w->flags = KiViewGet()->data->flags;
  KiViewGetType(nullptr, &w->kind, &w->interface);
  w->screen = screen_of(1, 1, 1);
  const KtPoint from = pt(9, 9, 9), to = pt(0, 0, 0);
  const KtVector up = vec(0, 0, 1);
  // Changes the worker's current view after its values were recorded. The creating thread checks
  // later that its own camera did not move.
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 30);
  w->pushed = KiViewPush() ? 0 : 1;  // left on the stack: the thread's end takes it down
  KiContextDestroy();
}

TEST_F(ViewTest, WorkerThreadsStartWithACopyOfTheCurrentView) {
  const KtPoint from = pt(3, -4, 2), to = pt(0, 0, 1);
  const KtVector up = vec(0, 0, 1);
  ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50), 0u);
  const auto here = screen_of(1, 1, 1);
  WorkerView w;
  KtThread t = KiThreadCreate(worker_view, &w, nullptr);
  ASSERT_NE(t, nullptr);
  KiThreadJoin(t, nullptr);
  EXPECT_NE(w.current, KiViewGet());
  EXPECT_EQ(w.kind, KI_VIEW_TYPE_PINHOLE);
  EXPECT_NE(w.interface, KiViewGetInterface(nullptr));
  // The copy arrives marked as modified, so the worker evaluates it for itself.
  EXPECT_TRUE(w.flags & KI_VIEW_FLAG_MODIFIED);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(w.screen[i], here[i]);
  EXPECT_EQ(w.pushed, 0u);
  const auto after = screen_of(1, 1, 1);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(after[i], here[i]) << "the worker's change is its own";
}

// Uses a bare kernel instead of the fixture. There is no current view here, as the last check
// confirms, so null has nothing to stand for and the copy is refused.
TEST(ViewRecords, CopyOfAMissingViewIsRefused) {
  kitest::KernelUp kernel;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  DiagnosticCapture diagnostics;
  EXPECT_EQ(KiViewCopy(nullptr), nullptr);
  EXPECT_TRUE(diagnostics.has(KI_DIAG_VIEW_COPY_MISSING));
  EXPECT_EQ(KiViewGet(), nullptr);
}

TEST_F(ViewTest, CreateAndCopyGiveBackWhatTheyTookWhenMemoryRunsOut) {
  KtView source = KiViewCreate();
  // A size unlike the default 768 by 576, so a copy that lost its settings can be told from a
  // whole one.
  ASSERT_EQ(KiViewSetResolution(source, 33, 44, 1), 0u);
  // Creation and copying may each succeed or return null, depending on where the failure falls.
  // What is not allowed is a view that is only partly built.
  const auto failed = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtView v = KiViewCreate();
    if (v) KiViewDestroy(v);
    KtView c = KiViewCopy(source);
    if (c) {
      KtNat32 w = 0;
      KiViewGetResolution(c, &w, nullptr, nullptr);
      EXPECT_EQ(w, 33u) << "a copy that is made is whole";
      EXPECT_NE(KiViewGetInterface(c), nullptr);
      KiViewDestroy(c);
    }
  });
  // Makes sure that at least one allocation failure was tried.
  EXPECT_GT(failed, 0u);
  KiViewDestroy(source);
}

}  // namespace
