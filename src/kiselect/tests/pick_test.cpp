// Picks under a pixel and along rays: what is met and in which order, the tests of
// sides, planes, edges and boxes, the perspective range, interrupts, region picks
// and the module's entry.

#include <cmath>
#include <cstring>

#include "gs_test.h"
#include "ki_fake_vm.h"

namespace {

using namespace gstest;

struct Pick : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

TEST_F(Pick, TheEntryAnswersItsTableAndItsCallBacks) {
  _data a = ki::data_none();
  const struct {
    KtNat32 query;
    KtType type;
    KtNat32 word;
  } rows[] = {{3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 16}, {13, KI_TYPE_NAT32, 0x07077301u},
              {15, KI_TYPE_NAT32, 0x47F0BDA5u}, {16, KI_TYPE_BOOLEAN, 1}};
  for (const auto &r : rows) {
    ASSERT_EQ(KiEntryGeometrySelection(r.query, &a), 0u);
    EXPECT_EQ(a.type, r.type) << r.query;
    EXPECT_EQ(a.value.nat32, r.word) << r.query;
  }
  ASSERT_EQ(KiEntryGeometrySelection(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiselect");
  for (KtNat32 q : {1u, 2u, 7u, 8u, 17u, 99u}) {
    ASSERT_EQ(KiEntryGeometrySelection(q, &a), 0u);
    EXPECT_EQ(a.type, KI_TYPE_NULL) << q;
  }
  const KtFunc expected[] = {ki::as_func(KiIntersectionProcess), ki::as_func(KiIntersectionPickRay),
                             ki::as_func(KiIntersectionSetData), ki::as_func(KiIntersectionGetData),
                             ki::as_func(KiIntersectionDestroy), ki::as_func(KiIntersectionCreate),
                             ki::as_func(KiIntersectionReferenceRemove), ki::as_func(KiIntersectionReferenceDestroy),
                             ki::as_func(KiIntersectionReferenceCreate), ki::as_func(KiIntersectionReferenceAppend),
                             ki::as_func(KiPrimitivePick)};
  for (KtNat32 i = 0; i < 11; ++i) EXPECT_EQ(KiCallBackGet(KI_CB_SELECT_INTERSECTION_PROCESS + i), expected[i]) << i;
  ASSERT_EQ(KiEntryGeometrySelection(KI_QUERY_CALLBACK, &a), 0u);
  auto table = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  KtFunc f = ki::as_func(KiPrimitivePick);
  EXPECT_EQ(table(1, KI_CB_SELECT_PRIMITIVE_PICK, &f), KI_STATUS_BAD_ARG);
  EXPECT_EQ(f, nullptr);
  f = ki::as_func(KiPrimitivePick);
  EXPECT_EQ(table(KI_CALLBACK_GET, 0x10040Bu, &f), KI_STATUS_BAD_ARG);
  EXPECT_EQ(f, nullptr);
}

TEST_F(Pick, APixelGivesWhatItsRayMeetsNearestFirst) {
  look_down();
  KtPrim *near_one = square(2, -1, 1, -1, 1), *far_one = square(0, -3, 3, -3, 3), *aside = square(1, 5, 6, 5, 6);
  {
    Scene scene({far_one, aside, near_one});
    _pref *ring = KiPrimitivePick(50, 50);
    EXPECT_EQ(prims_of(ring), (std::vector<KtPrim *>{near_one, far_one}));
    KiPrimitiveReferenceDestroy(ring, 0);
    // A pixel at the corner sees only the wide square... and nothing beyond it.
    ring = KiPrimitivePick(0, 0);
    EXPECT_EQ(ring, nullptr);
  }
  EXPECT_EQ(KiPrimitivePick(50, 50), nullptr) << "no current list";
}

TEST_F(Pick, EqualDistancesPutTheLaterVisitedPrimitiveFirst) {
  look_down();
  Scene scene({square(0), square(0)});
  // The list is visited from its handle on.
  const std::vector<KtPrim *> visited = prims_of(scene.list);
  _pref *ring = KiPrimitivePick(50, 50);
  EXPECT_EQ(prims_of(ring), (std::vector<KtPrim *>{visited[1], visited[0]}));
  KiPrimitiveReferenceDestroy(ring, 0);
}

// One square in the plane z = 0 at a time, and a ray against it.
struct RayCase {
  const char *what;
  bool down, double_sided;
  KtDoublePoint origin;
  KtDoubleVector direction;
  bool hit;
  double distance;
};

TEST_F(Pick, SidesPlanesEdgesAndBoxesDecideARayHit) {
  const RayCase cases[] = {
      {"front face", false, false, {0, 0, 5}, {0, 0, -1}, true, 5},
      {"single-sided from behind", true, false, {0, 0, 5}, {0, 0, -1}, false, 0},
      {"double-sided from behind", true, true, {0, 0, 5}, {0, 0, -1}, true, 5},
      {"distance in the direction's units", false, false, {0, 0, 5}, {0, 0, -2}, true, 2.5},
      {"nearly parallel: |n| below 1e-4", false, true, {-1, 0, 1e-4}, {1, 0, -5e-5}, false, 0},
      {"shallow but not parallel", false, true, {-1, 0, 4e-4}, {1, 0, -2e-4}, true, 2},
      {"on an edge", false, false, {1, 0.5, 5}, {0, 0, -1}, true, 5},
      {"just outside an edge", false, false, {1.001, 0.5, 5}, {0, 0, -1}, false, 0},
      {"behind the origin", false, false, {0, 0, -5}, {0, 0, -1}, false, 0},
  };
  for (const RayCase &c : cases) {
    Scene scene({square(0, -1, 1, -1, 1, c.down, c.double_sided)});
    KtIntersectionReference *ring = nullptr;
    ASSERT_EQ(pick_ray(c.origin, c.direction, &ring), 0u) << c.what;
    const std::vector<KtIntersection *> hits = records_of(ring);
    ASSERT_EQ(hits.size(), c.hit ? 1u : 0u) << c.what;
    if (c.hit) {
      EXPECT_NEAR(hits[0]->distance, c.distance, 1e-5 * c.distance) << c.what;
      EXPECT_EQ(hits[0]->primitive, scene.list->datum) << c.what;
      EXPECT_NEAR(hits[0]->point[2], 0, 1e-5) << c.what;
      EXPECT_NEAR(std::fabs(hits[0]->normal[2]), 1, 1e-6) << c.what;
    }
    KiIntersectionReferenceDestroy(ring, 1);
  }
}

TEST_F(Pick, AZeroDirectionComponentNeedsTheOriginInsideTheBoxOnThatAxis) {
  const KtFloat box[6] = {-1, 1, -1, 1, -1, 1};
  const struct {
    P3 origin, direction;
    bool meets;
  } cases[] = {
      {{0.5f, 0.5f, 5}, {0, 0, -1}, true},
      {{1, -1, 5}, {0, 0, -1}, true},           // on the extent's bounds
      {{1.5f, 0.5f, 5}, {0, 0, -1}, false},     // outside in x, which the ray never changes
      {{0.5f, 0.5f, 5}, {5e-7f, 0, -1}, true},  // below 1e-6 counts as zero
      {{1.5f, 0.5f, 5}, {-0.25f, 0, -1}, true}, // slanted into the box
      {{1.5f, 0.5f, 5}, {-1, 0, -1}, false},    // slanted past it
      {{0, 0, 5}, {0, 0, 1}, true},             // the range is not applied: behind passes
      {{3, 0, 5}, {0, 1, -1}, false},
  };
  for (const auto &c : cases) {
    gs::Ray ray;
    ray.set(c.origin.data(), c.direction.data());
    EXPECT_EQ(ray.meets_box(box), c.meets) << c.origin[0] << " " << c.direction[0];
  }
}

TEST_F(Pick, PerspectiveHitsOutsideTheClippingRangeAlongTheRayAreRejected) {
  // The eye is at z = 10: squares at depths 4 (z = 6) and 10 (z = 0).
  KtPrim *front = square(6, -0.5f, 0.5f, -0.5f, 0.5f), *back = square(0, -9, 9, -9, 9);
  Scene scene({front, back});
  const struct {
    KtDouble near_d, far_d;
    std::vector<KtPrim *> seen;
  } cases[] = {{1, 100, {front, back}}, {5, 100, {back}}, {1, 8, {front}}, {4.5, 9.5, {}}};
  for (const auto &c : cases) {
    look_down(c.near_d, c.far_d);
    _pref *ring = KiPrimitivePick(50, 50);
    EXPECT_EQ(prims_of(ring), c.seen) << c.near_d << " " << c.far_d;
    KiPrimitiveReferenceDestroy(ring, 0);
  }
  // Off axis the range grows by 1 / cos: the corner pixel's ray (about 18 degrees off
  // the view direction) meets the wide square at about 10.5, beyond a far of 10.2.
  look_down(1, 10.2);
  _pref *ring = KiPrimitivePick(0, 0);
  EXPECT_EQ(prims_of(ring), (std::vector<KtPrim *>{back}));
  KiPrimitiveReferenceDestroy(ring, 0);
}

TEST(PickRange, APerspectiveRangeScalesByTheCosineAndCollapsesWhenFarIsNotBeyondNear) {
  const struct {
    KtFloat near_d, far_d, cosine, smallest, largest;
  } cases[] = {
      {1, 100, 1, 1, 100},
      {1, 100, 0.5f, 2, 200},
      {0, 100, 1, 0.001f, 100},        // never below 0.001
      {1, 100, 0, 1000, 100000},       // the cosine at least 0.001
      {5, 5, 1, 5, 5},
      {30, 2, 1, 30, 30},              // far not beyond near: the one distance
      {30, 2, 0.5f, 60, 60},
  };
  for (const auto &c : cases) {
    gs::Ray ray;
    gs::perspective_range(c.near_d, c.far_d, c.cosine, &ray);
    EXPECT_FLOAT_EQ(ray.smallest, c.smallest) << c.near_d << " " << c.far_d << " " << c.cosine;
    EXPECT_FLOAT_EQ(ray.largest, c.largest) << c.near_d << " " << c.far_d << " " << c.cosine;
  }
}

TEST_F(Pick, AParallelPixelLooksAlongTheViewDirectionFromTheScreen) {
  KtPrim *a = square(6, -0.5f, 0.5f, -0.5f, 0.5f), *b = square(0, 1, 2, 1, 2);
  Scene scene({a, b});
  look_down(1, 100, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  _pref *ring = KiPrimitivePick(50, 50);
  EXPECT_EQ(prims_of(ring), (std::vector<KtPrim *>{a}));
  KiPrimitiveReferenceDestroy(ring, 0);
  // The pixel at three quarters across and down sees (1, -1) in the 4-unit window:
  // the second square lies at (1.5, 1.5), seen at the top right.
  ring = KiPrimitivePick(85, 15);
  EXPECT_EQ(prims_of(ring), (std::vector<KtPrim *>{b}));
  KiPrimitiveReferenceDestroy(ring, 0);
}

TEST_F(Pick, AnInterruptKeepsTheHitsFoundBeforeItAndLeavesBit0x40Set) {
  std::vector<KtPrim *> prims;
  for (int i = 0; i < 4; ++i) prims.push_back(square(float(i)));
  Scene scene(prims);
  // Polls come after every polygon and after every primitive: the check answers 0x40
  // from the given poll on.
  const struct {
    int polls;
    size_t hits;
  } cases[] = {{-1, 4}, {0, 1}, {1, 1}, {2, 2}, {4, 3}};
  for (const auto &c : cases) {
    polls() = 0;
    polls_before_interrupt() = c.polls;
    KtIntersectionReference *ring = nullptr;
    ASSERT_EQ(pick_ray({0, 0, 10}, {0, 0, -1}, &ring), 0u);
    EXPECT_EQ(records_of(ring).size(), c.hits) << c.polls;
    EXPECT_EQ(*status_word() & KI_STATUS_INTERRUPTED, c.polls < 0 ? 0u : KI_STATUS_INTERRUPTED) << c.polls;
    KiIntersectionReferenceDestroy(ring, 1);
  }
  polls_before_interrupt() = -1;
}

/* ---- regions ---------------------------------------------------------------------------------------------- */

// The image is 100 x 100 pixels; the view sees [-3.64, 3.64] at z = 0.
TEST_F(Pick, ARegionSelectsWhollyOrPartlyInsidePrimitives) {
  look_down();
  // Two polygons: one in the middle, one reaching beyond the region's right edge.
  KtPrim *straddling = mesh({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0},
                             {1, -0.5f, 0}, {3, -0.5f, 0}, {3, 0.5f, 0}, {1, 0.5f, 0}},
                            {{0, 1, 2, 3}, {4, 5, 6, 7}});
  KtPrim *inside = square(0, -0.5f, 0.5f, -0.5f, 0.5f), *outside = square(0, -3, -2.5f, 2.5f, 3);
  Scene scene({straddling, inside, outside});
  const KtInt32 region[4] = {30, 70, 30, 70};
  const struct {
    KtNat32 mode;
    std::vector<KtPrim *> selected;
  } cases[] = {{0, {inside}},
               {KI_PICK_REGION_PARTIAL, {straddling, inside}},
               {KI_PICK_REGION_BOXES, {inside}},
               {KI_PICK_REGION_BOXES | KI_PICK_REGION_PARTIAL, {straddling, inside}}};
  for (const auto &c : cases) {
    _pref *out = reinterpret_cast<_pref *>(1);
    ASSERT_EQ(KsPrimitivePickInRegion(region, 0, -1, c.mode, &out), 0u) << c.mode;
    // The handle is the last appended: the list starts after it.
    EXPECT_EQ(prims_of(out ? out->next : nullptr), c.selected) << c.mode;
    KiPrimitiveReferenceDestroy(out, 0);
  }
  EXPECT_EQ(KsPrimitivePickInRegion(nullptr, 0, -1, 0, nullptr), KI_STATUS_BAD_ARG);
}

TEST_F(Pick, ARegionPickKeepsOrSetsTheClippingOfItsOwnCopyOfTheView) {
  look_down(1, 100);
  KtPrim *far_one = square(-20, -1, 1, -1, 1);
  Scene scene({far_one});
  const KtInt32 region[4] = {0, 99, 0, 99};
  const struct {
    KtDouble near_d, far_d;
    size_t selected;
  } cases[] = {{0, -1, 1},   // the view's own clipping: 1 to 100
               {1, 20, 0},   // the square at depth 30 lies beyond far
               {7, 7, 1}};   // automatic clipping takes in the scene
  for (const auto &c : cases) {
    _pref *out = nullptr;
    ASSERT_EQ(KsPrimitivePickInRegion(region, c.near_d, c.far_d, 0, &out), 0u) << c.near_d;
    EXPECT_EQ(prims_of(out).size(), c.selected) << c.near_d << " " << c.far_d;
    KiPrimitiveReferenceDestroy(out, 0);
  }
  KtDouble n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(f, 100) << "the current view is left as it was";
}

}  // namespace

namespace {

TEST(PickStubs, TheStubsRegisterOnceInTheirOrderAndAFailureIsRetried) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart(), 0u);
  vm.fail_once("KiPrimitivePick");
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryGeometrySelection);
  KiSystemStart();
  const std::vector<std::string> names = {
      "KiIntersectionPickRay", "KiIntersectionSetData", "KiIntersectionGetData", "KiIntersectionDestroy",
      "KiIntersectionCreate", "KiIntersectionReferenceRemove", "KiIntersectionReferenceDestroy",
      "KiIntersectionReferenceCreate", "KiIntersectionReferenceAppend", "KiPrimitivePick",
      "KiEntryGeometrySelection", "KiIntersectionReferenceGetIntersection",
      "KiIntersectionReferenceSetIntersection", "KiIntersectionReferenceGetNext", "KiIntersectionReferenceSetNext"};
  EXPECT_EQ(vm.run_from(names.front(), names.size()), names);
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from(names.front(), names.size()), names) << "the refused one brings the table again";
  const KtNativeStub get_record = vm.stub("KiIntersectionReferenceGetIntersection");
  const KtNativeStub get_next = vm.stub("KiIntersectionReferenceGetNext");
  ASSERT_TRUE(get_record && get_next);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.names().empty()) << "registered once";

  // A shader program reads a reference's record and next node through its stubs.
  KtIntersection *r = KiIntersectionCreate();
  KtIntersectionReference *ring = KiIntersectionReferenceCreate(r);
  _data args[1] = {ki::data_ptr(ring)}, result = ki::data_none();
  ASSERT_EQ(get_record(args, 1, &result), 0u);
  EXPECT_EQ(result.value.ptr, r);
  ASSERT_EQ(get_next(args, 1, &result), 0u);
  EXPECT_EQ(result.value.ptr, ring);
  KiIntersectionReferenceDestroy(ring, 1);
}

}  // namespace
