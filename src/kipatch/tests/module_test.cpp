// The patch module's frame: its entry answers, a start before the surfaces module,
// the crease tolerance control, the call-back table, updates that declare and
// register once, and thread copies of the context that start with empty caches.

#include <algorithm>
#include <string>
#include <vector>

#include "ki_fake_vm.h"
#include "pt_test.h"

namespace {

using namespace pttest;

TEST(PatchModule, TheEntryAnswersItsTable) {
  _data a = ki::data_none();
  const struct {
    KtNat32 query;
    KtType type;
    KtNat32 word;
  } rows[] = {{3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 24}, {13, KI_TYPE_NAT32, 0x0707030Au}, {16, KI_TYPE_BOOLEAN, 1}};
  for (const auto &r : rows) {
    // The same answer record serves all rows, and its type is checked along with its word, since
    // the word means little without it.
    ASSERT_EQ(KiEntryPatchGeometry(r.query, &a), 0u);
    EXPECT_EQ(a.type, r.type) << r.query;
    EXPECT_EQ(a.value.nat32, r.word) << r.query;
  }
  ASSERT_EQ(KiEntryPatchGeometry(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kipatch");
  for (KtNat32 none : {8u, 17u}) {
    // The record starts as a number so that a null type afterwards proves the entry wrote it. A
    // query without an answer still returns 0; a caller has to look at the type.
    a = ki::data_nat32(7);
    EXPECT_EQ(KiEntryPatchGeometry(none, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << none;
  }
}

TEST(PatchModule, AStartBeforeTheSurfacesModuleFailsAndMakesNothing) {
  kitest::KernelUp up;
  // The kernel starts with the memory module alone, so module 14, which the patch module asks for,
  // is not there.
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _data a = ki::data_none();
  // Query 5 answers the start function. Calling it directly shows its own status, with no kernel
  // start in between.
  ASSERT_EQ(KiEntryPatchGeometry(5, &a), 0u);
  auto initialise = reinterpret_cast<KtStatus (*)(void)>(a.value.func);
  // The expected status is taken from the kernel instead of being written out: the start has to
  // hand on the answer of this check unchanged.
  const KtStatus expected = KiModuleIsInitialised(14, 0);
  ASSERT_TRUE(expected & KI_STATUS_FAIL);
  EXPECT_EQ(initialise(), expected);
  // 24 is the module's number, as its entry answers to query 4. An empty slot and a missing class
  // show that nothing was made before the check failed.
  EXPECT_EQ(KiContext(24), nullptr);
  EXPECT_EQ(KsBSplinePatchClass(), nullptr);
}

struct Module : Running {};

_data tolerance() {
  _data d = ki::data_none();
  // EXPECT is used because an ASSERT cannot stand in a function that returns a value. The type is
  // checked at each reading, so the callers can go straight to the double.
  EXPECT_EQ(KiControlGet(KI_CTL_PATCH_NORM_DISC_TOL, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_DOUBLE);
  return d;
}

TEST_F(Module, TheCreaseToleranceReadsInDegreesAndRefusesOtherTypes) {
  EXPECT_NEAR(tolerance().value.dbl, 2.5, 1e-12);
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPatchGeometry(1, &a), 0u);
  // This is the module's own control function, so the status below is its own and has not passed
  // through KiControlSet.
  auto set = reinterpret_cast<KtModuleControlFunc>(a.value.func);
  // The number would be a fine tolerance, but it is a float. It is refused, not converted, and the
  // old value stays.
  _data f = ki::data_float(5);
  EXPECT_EQ(set(KI_CTL_PATCH_NORM_DISC_TOL, &f), 0x40000012u);
  EXPECT_NEAR(tolerance().value.dbl, 2.5, 1e-12) << "kept";
  _data d = ki::data_double(10);
  EXPECT_EQ(KiControlSet(KI_CTL_PATCH_NORM_DISC_TOL, &d), 0u);
  EXPECT_NEAR(tolerance().value.dbl, 10, 1e-12);
  d = ki::data_double(0);
  EXPECT_EQ(KiControlSet(KI_CTL_PATCH_NORM_DISC_TOL, &d), 0u);
  // Zero has to come back exactly, where the other values need only be near.
  EXPECT_EQ(tolerance().value.dbl, 0.0);
  EXPECT_EQ(pt::context()->bspline.crease_threshold, 0.0) << "both crease checks are off";
  // Another key of the module is neither taken nor answered.
  _data other = ki::data_nat32(3);
  // Both directions answer 0 for a key the module does not handle, so the status does not tell
  // whether it was known. The get leaves the record alone, which is why it still holds the 3 it
  // was given.
  EXPECT_EQ(set(0x180002u, &other), 0u);
  ASSERT_EQ(KiEntryPatchGeometry(2, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleControlFunc>(a.value.func)(0x180002u, &other), 0u);
  EXPECT_EQ(other.type, KI_TYPE_NAT32);
  EXPECT_EQ(other.value.nat32, 3u);
}

TEST_F(Module, CallBacksCannotBeReplacedAndUnknownIdsAnswerNothing) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPatchGeometry(12, &a), 0u);
  auto call_back = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  // The upper 16 bits hold the module number, 0x18 = 24. 0x1803FF and 0x18040D lie just below and
  // just past the thirteen ids 0x180400 to 0x18040C, so they catch a bound that is off by one.
  for (KtNat32 id : {0x18040Du, 0x1803FFu, 0x180001u}) {
    // The pointer starts out set, so that null afterwards shows the call cleared it.
    KtFunc f = ki::as_func(KiEntryPatchGeometry);
    EXPECT_EQ(call_back(KI_CALLBACK_GET, id, &f), 0x20000012u) << std::hex << id;
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(KiCallBackGet(id), nullptr);
  }
  // The public functions, in id order.
  const KtFunc expected[] = {
      ki::as_func(KiGetStandardCubicBasis),       ki::as_func(KiPrimitiveGetBases),
      ki::as_func(KiPrimitiveSetBases),           ki::as_func(KiPrimitiveBSplineTrimming),
      ki::as_func(KiPrimitiveLinearTrimming),     ki::as_func(KiPrimitiveCreateBSplinePatch),
      ki::as_func(KiPrimitiveCreateBezierPatch),  ki::as_func(KiPrimitiveCreateBiCubicMesh),
      ki::as_func(KiPrimitiveCreateBiCubicPatch), ki::as_func(KiPrimitiveCreateBiLinearMesh),
      ki::as_func(KiPrimitiveCreateBiLinearPatch), ki::as_func(KiFaceEdgeCreateBSpline),
      ki::as_func(KiFaceEdgeCreateLinear)};
  // The place in the table is the id less the first id. Reordering the table changes what callers
  // get for an id, and the 13 here has to follow its length.
  for (KtNat32 n = 0; n < 13; ++n) {
    KtFunc f = nullptr;
    EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CB_PATCH_API_FIRST + n, &f), 0u) << n;
    EXPECT_EQ(f, expected[n]) << n;
  }
  KtFunc replacement = ki::as_func(KiEntryPatchGeometry);
  // A replacement is refused even for an id inside the run, with the status that unknown ids get.
  EXPECT_EQ(call_back(1, 0x180405u, &replacement), 0x20000012u);
}

struct WithMachine : ::testing::Test {
  // The machine is declared before the kernel because members are built in order: the kernel's
  // start takes its entry. They are destroyed in reverse, so the machine is still there while the
  // kernel goes down.
  kitest::FakeVirtualMachine vm;
  Kernel kernel{vm.entry()};
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
};

TEST_F(WithMachine, ASecondUpdateDeclaresAndRegistersNothingTwice) {
  // The list is copied after the start has declared its names, so the later comparison covers
  // their order as well as any additions.
  const std::vector<std::string> first = vm.names();
  KcTagIntBase *patch = KsKSAInterpreterGet(KI_PATCH_TAG), *bspline = KsKSAInterpreterGet(KI_BSPLINE_PATCH_TAG);
  ASSERT_NE(patch, nullptr);
  ASSERT_NE(bspline, nullptr);
  EXPECT_EQ(std::count(first.begin(), first.end(), "KiEntryPatchGeometry"), 1);
  EXPECT_EQ(std::count(first.begin(), first.end(), "KiPrimitiveCreateBSplinePatch"), 1);
  EXPECT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(vm.names(), first);
  // Equal pointers show that the interpreters were neither replaced nor made anew by the two
  // updates.
  EXPECT_EQ(KsKSAInterpreterGet(KI_PATCH_TAG), patch);
  EXPECT_EQ(KsKSAInterpreterGet(KI_BSPLINE_PATCH_TAG), bspline);
  for (const char *name : {"KiGetStandardCubicBasis", "KiFaceEdgeCreateLinear", "KiPrimitiveSetBases"})
    EXPECT_EQ(std::count(first.begin(), first.end(), name), 1) << name;
  for (KtNat32 tag : {KI_BICUBIC_PATCH_TAG, KI_BILINEAR_PATCH_TAG, KI_BSPLINE_CURVE2D_TAG, KI_PATCH_MESH_TAG,
                      KI_PIECEWISE_LINE2D_TAG})
    EXPECT_NE(KsKSAInterpreterGet(tag), nullptr) << std::hex << tag;
}

TEST_F(Module, AThreadCopyOfTheContextStartsWithEmptyCaches) {
  KtBSplinePatch *p = make_patch(false, 4, 4, clamped(4), 4, 4, clamped(4), grid(4, 4));
  ASSERT_NE(KsGetCMesh(&p->header), nullptr);
  const double range[4] = {0, 1, 0, 1};
  KtFloat box[6];
  ASSERT_EQ(funcs().bounds(p, range, box), 0u);
  // A polyline and a mesh evaluated here fill their caches.
  const double t[2] = {0, 1}, uv[4] = {0, 0, 1, 1};
  KtPieceWiseLine2d *line = KsPieceWiseLine2dCreate(2, t, uv);
  double at[2];
  ASSERT_EQ(KsPieceWiseLine2dFuncs()->point(line, 0.5, at), 0u);
  KtPatchMesh *mesh = ks_pt_build_mesh(false, false, 2, 1, false, 2, 1, false, copy_of(grid(2, 2)));
  const double mid[2] = {0.5, 0.5};
  double q[3];
  ASSERT_EQ(KsPatchMeshFuncs()->point(mesh, mid, q), 0u);
  pt::Context *master = pt::context();
  // The master's caches must be filled at this point, or the null pointers found in the copy would
  // prove nothing.
  ASSERT_NE(master->patch.grid, nullptr);
  ASSERT_NE(master->bspline.refined, nullptr);
  ASSERT_EQ(master->line.curve, line);
  ASSERT_EQ(master->mesh.mesh, mesh);
  // 7 differs from the 2.5 a fresh start has, so an equal cosine in the copy can only have been
  // carried over.
  KsSetPatchNormDiscTol(7);
  void *made = nullptr;
  ASSERT_EQ(pt_contx_copy(master, &made), 0u);
  auto *copy = static_cast<pt::Context *>(made);
  EXPECT_EQ(copy->patch.grid, nullptr);
  EXPECT_EQ(copy->patch.patch, nullptr);
  EXPECT_EQ(copy->bspline.refined, nullptr);
  EXPECT_EQ(copy->bspline.bounds_patch, nullptr);
  EXPECT_EQ(copy->line.curve, nullptr);
  // Segments are numbered from 0, so -1 stands for none.
  EXPECT_EQ(copy->line.deriv_segment, -1);
  EXPECT_EQ(copy->mesh.mesh, nullptr);
  EXPECT_EQ(copy->mesh.patch, nullptr);
  for (KtDouble *d : copy->curve.scratch) EXPECT_NE(d, nullptr);
  // Scratch arrays are written during evaluation. Two threads using the same ones would overwrite
  // each other's work, hence the different pointers.
  EXPECT_NE(copy->curve.scratch[0], master->curve.scratch[0]);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(copy->bspline.scratch[i], nullptr);
    EXPECT_NE(copy->bspline.scratch[i], master->bspline.scratch[i]);
  }
  // Shared objects and the tolerance carry over.
  EXPECT_EQ(copy->bspline.free_list, master->bspline.free_list);
  EXPECT_EQ(copy->bspline.surface_class, master->bspline.surface_class);
  EXPECT_EQ(copy->bspline.tolerance_cosine, master->bspline.tolerance_cosine);
  EXPECT_EQ(pt_contx_delete(copy), 0u);
  // The same call that frees a copy answers 0 for the master and leaves it in place; the next line
  // reads it again to show that.
  EXPECT_EQ(pt_contx_delete(master), 0u) << "the master context stays";
  EXPECT_NE(pt::context()->patch.grid, nullptr);
  // The caches hold plain pointers to these objects. A pointer left there after a destroy would
  // dangle, so destroying has to clear it.
  KsBSplinePatchDestroy(p);
  KsPieceWiseLine2dDestroy(line);
  KsPatchMeshDestroy(mesh);
  EXPECT_EQ(pt::context()->line.curve, nullptr) << "destroying a curve empties the cache that holds it";
  EXPECT_EQ(pt::context()->mesh.mesh, nullptr);
}

TEST_F(Module, AFailedThreadCopyReportsTheMemoryStatus) {
  void *made = nullptr;
  {
    // The scope makes the first allocation fail, and the braces end it before anything else
    // allocates.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(pt_contx_copy(pt::context(), &made), 0x20000006u);
  }
  EXPECT_EQ(made, nullptr);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 2);
    EXPECT_EQ(pt_contx_copy(pt::context(), &made), 0x20000006u) << "scratch of its own";
  }
  // The second failure comes later in the copy, so a context may or may not have been handed out;
  // one that was is deleted here.
  if (made) pt_contx_delete(made);
}

// The B-spline curve part answers memory it cannot have with 0x20000006, for its free
// list and for its scratch (and 0x40000012 for a class it cannot make).
TEST_F(Module, TheCurvePartAnswersMissingMemoryWithTheMemoryStatus) {
  // The kernel has already started this part, so it is taken down first and each run below begins
  // from nothing.
  ASSERT_EQ(KsTerminateBSplineCurve2d(), 0u);
  std::vector<KtStatus> failed;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = KsInitialiseBSplineCurve2d();
    // A run in which no failure was injected got through every allocation. It returns early and
    // leaves the part started, as the kernel had it.
    if (ki::fault::injected(ki::fault::Site::allocate) == 0) return;
    failed.push_back(s);
    KsTerminateBSplineCurve2d();
  });
  // front and back need entries to look at, and they have to be two different failures.
  ASSERT_GE(failed.size(), 2u);
  EXPECT_EQ(failed.front(), 0x20000006u) << "the free list";
  EXPECT_EQ(failed.back(), 0x20000006u) << "the scratch";
  for (KtStatus s : failed) EXPECT_TRUE(s == 0x20000006u || s == 0x40000012u) << std::hex << s;
}

// A start whose allocation fails anywhere answers a failure and leaves no context
// behind, so that the next start succeeds.
TEST(PatchModule, AStartThatRunsOutOfMemoryCanBeMadeAgain) {
  Kernel kernel;
  ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPatchGeometry(9, &a), 0u);
  // The kernel's start has made the context already. Terminating it first lets every run below
  // begin without one.
  ASSERT_EQ(reinterpret_cast<KtStatus (*)(void)>(a.value.func)(), 0u) << "the module the kernel started";
  ASSERT_EQ(KiEntryPatchGeometry(5, &a), 0u);
  auto initialise = reinterpret_cast<KtStatus (*)(void)>(a.value.func);
  ASSERT_EQ(KiEntryPatchGeometry(9, &a), 0u);
  auto terminate = reinterpret_cast<KtStatus (*)(void)>(a.value.func);
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    const KtStatus s = initialise();
    if (ki::fault::injected(ki::fault::Site::allocate) == 0) {
      // The run without a failure is a full start, so it is terminated to leave the same state as
      // the failed ones.
      EXPECT_EQ(s, 0u);
      terminate();
      return;
    }
    EXPECT_TRUE(s & KI_STATUS_FAIL) << "allocation " << n;
    // No terminate is called after a failure: the start has to undo its own work, down to the
    // context slot.
    EXPECT_EQ(KiContext(24), nullptr) << "allocation " << n;
  });
  EXPECT_GT(runs, 3u);
  EXPECT_EQ(initialise(), 0u);
  EXPECT_EQ(terminate(), 0u);
}

}  // namespace
