// Picking on session views through the pointer: primitives at the press point, the
// pointer ray into the mouse record's intersection, the picking actions driven by
// events, and the work surface the manipulation actions move across.

#include <array>
#include <cmath>
#include <vector>

#include "ki_geom_lists.h"
#include "kidriver.h"
#include "kipoly.h"
#include "kiselect.h"
#include "kiview.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view_update.h"
#include "view_test.h"

namespace {

using namespace viewtest;

constexpr KtNat32 kMouseEvent = 0xB08002u, kSetSurface = 0xB08007u;
constexpr KtNat32 kSize = 100;
constexpr KtNat32 kPickPrimNearest = kSnPickPrimitives | kSnPickNearest;
constexpr KtNat32 kPickRayNearest = kSnPickRay | kSnPickNearest;

KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
}

using P3 = std::array<float, 3>;
KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  return KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
}
// The square [-s, s]^2 in the plane z, facing +z.
KtPrim *square(float z, float s = 1) { return mesh({{-s, -s, z}, {s, -s, z}, {s, s, z}, {-s, s, z}}, {{0, 1, 2, 3}}); }

std::vector<KtPrim *> prims_of(_pref *ring) {
  std::vector<KtPrim *> out;
  for (_pref *n = ring; n;) {
    out.push_back(static_cast<KtPrim *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
  return out;
}

// A session view of its own geometry on a plain driver, looking down -z from
// (0, 0, 10) at the origin, 100 x 100 pixels.
class MousePickTest : public ViewTest {
 protected:
  MousePickTest() : ViewTest(true) {
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometrySelection);
    kernel.start_status |= KiSystemStart();
  }
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_EQ(kernel.start_status, 0u);
    driver = KiDriverCreate(plain_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    e = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    v = ks_sn_session_view_data(e);
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
    ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
    v->view_copy = KiViewCreate();
    ASSERT_NE(v->view_copy, nullptr);
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view(), &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
    ASSERT_EQ(KiViewSetResolution(view(), kSize, kSize, 1), 0u);
    ASSERT_EQ(KiViewSetClipping(view(), 1, 100), 0u);
    v->width = v->height = v->render_width = v->render_height = kSize;
    m = ks_sn_mouse_of(v);
    ASSERT_NE(m, nullptr);
    m->view = v->view_copy;
  }
  void TearDown() override {
    if (e) {
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
    KiDriverDestroy(driver);
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
    ViewTest::TearDown();
  }
  KtView view() const { return static_cast<KtView>(v->view_copy); }
  // The view renders these primitives as its own geometry.
  void show(std::vector<KtPrim *> prims) {
    made.insert(made.end(), prims.begin(), prims.end());
    v->geometry = KiPrimitiveListCreate(KtNat32(prims.size()), prims.data());
  }
  void point_at(KtInt32 x, KtInt32 y) {
    m->press_x = m->current_x = x;
    m->press_y = m->current_y = y;
  }
  KtStatus event(KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(e, kMouseEvent, KtEntityWord(x), KtEntityWord(y), KtEntityWord{flags});
  }
  void click(KtInt32 x, KtInt32 y) {
    ASSERT_EQ(event(x, y, kSnMousePress | kSnMouseButton), 0u);
    ASSERT_EQ(event(x, y, 0), 0u);
  }
  _KtDriver *driver = nullptr;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtSnMouse *m = nullptr;
  std::vector<KtPrim *> made;
};

TEST_F(MousePickTest, APrimitivePickFindsTheNearestUnderThePressAndNothingOutsideTheRender) {
  KtPrim *near_one = square(2), *far_one = square(-2);
  show({far_one, near_one});
  point_at(50, 50);
  auto *all = static_cast<_pref *>(sn_mouse_pick(m, kSnPickPrimitives | kSnPickComplete, false));
  EXPECT_EQ(prims_of(all), (std::vector<KtPrim *>{near_one, far_one}));
  KiPrimitiveReferenceDestroy(all, 0);
  auto *nearest = static_cast<_pref *>(sn_mouse_pick(m, kPickPrimNearest | kSnPickComplete, false));
  EXPECT_EQ(prims_of(nearest), (std::vector<KtPrim *>{near_one}));
  KiPrimitiveReferenceDestroy(nearest, 0);
  // The view keeps its lists, and the pick leaves no update in hand.
  _pref *before = v->prim_list.combined;
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(prims_of(before).size(), 2u);
  for (auto [x, y] : {std::pair{-1, 50}, {50, -1}, {100, 50}, {50, 100}}) {
    point_at(x, y);
    EXPECT_EQ(sn_mouse_pick(m, kPickPrimNearest, false), nullptr) << x << "," << y;
    EXPECT_EQ(prims_of(v->prim_list.combined).size(), 2u);
  }
  EXPECT_EQ(sn_session_view_updating(), nullptr);
}

TEST_F(MousePickTest, ARayPickKeepsTheNearestHitAndTellsTheApplication) {
  show({square(-2), square(3)});
  point_at(50, 50);
  sntest::Recorder notes;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sn_mouse_pick(m, kPickRayNearest, true)), kSnPickedRay);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_NEAR(m->intersection->point[2], 3.0, 1e-3);
  // The ray starts on the front plane, one unit before the eye.
  EXPECT_NEAR(m->ray_origin[2], 9.0, 1e-3);
  EXPECT_NEAR(m->intersection->distance, 6.0, 1e-3);
  EXPECT_EQ(notes.numbered(508).size(), 1u);
  // A miss leaves no intersection.
  point_at(2, 2);
  EXPECT_EQ(sn_mouse_pick(m, kPickRayNearest, false), nullptr);
  EXPECT_EQ(m->intersection, nullptr);
}

TEST_F(MousePickTest, AnUnknownDistanceIsMeasuredAlongTheRay) {
  m->ray_origin[0] = 1, m->ray_origin[1] = 0, m->ray_origin[2] = 0;
  m->ray_direction[0] = 0, m->ray_direction[1] = 0, m->ray_direction[2] = -1;
  const KtDouble p[3] = {4, 2, -7};
  ASSERT_EQ(sn_mouse_update_intersection(m, p, nullptr, kSnUnknownDistance), 0u);
  EXPECT_DOUBLE_EQ(m->intersection->distance, 7.0);
  EXPECT_EQ(m->intersection->point[0], 4.0);
  // Without a point the ray gives it.
  ASSERT_EQ(sn_mouse_update_intersection(m, nullptr, nullptr, 2.5), 0u);
  EXPECT_DOUBLE_EQ(m->intersection->point[0], 1.0);
  EXPECT_DOUBLE_EQ(m->intersection->point[2], -2.5);
}

TEST_F(MousePickTest, AClickSelectsThePrimitiveUnderItAndAClickOnNothingEmptiesTheSelection) {
  KtPrim *target = square(0);
  show({target});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 9), 0u);
  click(50, 50);
  EXPECT_EQ(prims_of(static_cast<_pref *>(v->selection)), (std::vector<KtPrim *>{target}));
  EXPECT_EQ(v->current_selection, v->selection);
  click(1, 1);
  EXPECT_EQ(v->selection, nullptr);
}

TEST_F(MousePickTest, ADragSelectsThePrimitivesInsideItsBand) {
  KtPrim *left = mesh({{-4, -0.5f, 0}, {-3, -0.5f, 0}, {-3, 0.5f, 0}, {-4, 0.5f, 0}}, {{0, 1, 2, 3}});
  KtPrim *centre = square(0, 0.5f);
  show({left, centre});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 9), 0u);
  // A band about the centre of the image, 30 pixels across.
  ASSERT_EQ(event(35, 35, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_EQ(event(65, 65, kSnMouseButton), 0u);
  ASSERT_EQ(event(65, 65, 0), 0u);
  EXPECT_EQ(prims_of(static_cast<_pref *>(v->selection)), (std::vector<KtPrim *>{centre}));
}

TEST_F(MousePickTest, APickPointClickSetsTheIntersectionAndSendsThePick) {
  show({square(1)});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 11), 0u);
  sntest::Recorder notes;
  click(50, 50);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_NEAR(m->intersection->point[2], 1.0, 1e-3);
  EXPECT_EQ(notes.numbered(508).size(), 1u);
}

// A ray against the sphere of radius 1 about the origin, and against planes.
TEST_F(MousePickTest, TheWorkSurfaceMeetsTheRayWhereTheGeometryWouldNot) {
  const KtDouble centre[3] = {0, 0, 0}, pole[3] = {0, 0, 1};
  KtDouble radius = 1;
  ASSERT_EQ(KiEntityAction(e, kSetSurface, KtEntityWord{kSnSurfaceSphere}, reinterpret_cast<KtEntityWord>(centre),
                           reinterpret_cast<KtEntityWord>(pole), reinterpret_cast<KtEntityWord>(&radius)),
            0u);
  EXPECT_TRUE(m->built & kSnSurfaceValid) << "explicit point and direction need no building";
  struct Case {
    std::array<double, 3> origin, direction;
    KtStatus status;
    double t;
  };
  for (const Case &c : {Case{{0, 0, 0}, {1, 0, 0}, 0, 1.0},    // from inside: the far side
                        Case{{-3, 0, 0}, {1, 0, 0}, 0, 2.0},   // from outside: the near side
                        Case{{-3, 1, 0}, {2, 0, 0}, 0, 1.5},   // tangent: t = b / a
                        Case{{-3, 2, 0}, {1, 0, 0}, 2, 0}}) {  // a miss
    SCOPED_TRACE(c.origin[0] * 10 + c.origin[1]);
    std::copy(c.origin.begin(), c.origin.end(), m->ray_origin);
    std::copy(c.direction.begin(), c.direction.end(), m->ray_direction);
    if (m->intersection) KiIntersectionDestroy(m->intersection), m->intersection = nullptr;
    EXPECT_EQ(sn_mouse_pick_work_surface(m), c.status);
    if (c.status) {
      EXPECT_EQ(m->intersection, nullptr);
      continue;
    }
    ASSERT_NE(m->intersection, nullptr);
    EXPECT_NEAR(m->intersection->distance, c.t, 1e-9);
  }
  // A plane behind a nearer geometry hit leaves that hit; one in front replaces it.
  const KtDouble origin_point[3] = {0, 0, 0};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfacePlane, reinterpret_cast<uintptr_t>(origin_point),
                                         reinterpret_cast<uintptr_t>(pole), 0),
            0u);
  m->ray_origin[0] = 0, m->ray_origin[1] = 0, m->ray_origin[2] = 5;
  m->ray_direction[0] = 0, m->ray_direction[1] = 0, m->ray_direction[2] = -1;
  const KtDouble hit[3] = {0, 0, 4};
  ASSERT_EQ(sn_mouse_update_intersection(m, hit, nullptr, 1.0), 0u);
  EXPECT_EQ(sn_mouse_pick_work_surface(m), 0u);
  EXPECT_DOUBLE_EQ(m->intersection->point[2], 4.0);
  m->intersection->distance = 9;
  EXPECT_EQ(sn_mouse_pick_work_surface(m), 0u);
  EXPECT_DOUBLE_EQ(m->intersection->point[2], 0.0);
  // Parallel to the plane the ray misses.
  m->ray_direction[0] = 1, m->ray_direction[2] = 0;
  EXPECT_EQ(sn_mouse_pick_work_surface(m), 2u);
  // A kind above 2 is refused.
  EXPECT_EQ(KiEntityAction(e, kSetSurface, KtEntityWord{3}, KtEntityWord{0}, KtEntityWord{0}, KtEntityWord{0}), kSnBad);
}

TEST_F(MousePickTest, AxesAndSurfacesAreBuiltFromTheirKinds) {
  // Extents (2, 2, 5): the smallest is X (ties go to the earlier axis); (2, 5, 5): the
  // largest is Y.
  struct Case {
    std::array<float, 3> extent;
    KtNat32 kind;
    std::array<float, 3> direction;
  };
  for (const Case &c : {Case{{2, 2, 5}, 5, {1, 0, 0}}, Case{{2, 5, 5}, 6, {0, 1, 0}}, Case{{5, 5, 2}, 5, {0, 0, 1}},
                        Case{{2, 2, 2}, 6, {1, 0, 0}}}) {
    SCOPED_TRACE(c.kind * 1000 + c.extent[0] * 100 + c.extent[1] * 10 + c.extent[2]);
    KtPrim *box = mesh({{0, 0, 0}, {c.extent[0], 0, 0}, {c.extent[0], c.extent[1], c.extent[2]}}, {{0, 1, 2}});
    made.push_back(box);
    m->prim = box;
    ASSERT_EQ(ks_sn_mouse_set_axis(m, 2, c.kind), 0u);
    EXPECT_FALSE(m->built & kSnAxisValid);
    ASSERT_EQ(sn_mouse_make_axis(m, &m->axis), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m->axis.direction[i], c.direction[i]);
    EXPECT_FLOAT_EQ(m->axis.point[0], c.extent[0] / 2);
  }
  // Nothing selected: no bounds to build from.
  m->prim = nullptr;
  EXPECT_EQ(sn_mouse_make_axis(m, &m->axis), 2u);
  // The view direction, reversed for the far point.
  ASSERT_EQ(ks_sn_mouse_set_axis(m, 5, 4), 0u);
  ASSERT_EQ(sn_mouse_make_axis(m, &m->axis), 0u);
  EXPECT_NEAR(m->axis.direction[2], 1.0, 1e-6);
  EXPECT_NEAR(m->axis.point[2], -90.0, 1e-3);
  // A sphere whose radius comes from an entity needs one; an unknown mode fails.
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, 1, 3, -1), 0u);
  EXPECT_EQ(m->surface.radius_mode, kSnRadiusFromEntity);
  EXPECT_EQ(sn_mouse_create_work_surface(m), 2u);
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, 1, 3, -7), 0u);
  EXPECT_EQ(sn_mouse_create_work_surface(m), 2u);
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, 1, 3, 2.5), 0u);
  EXPECT_EQ(sn_mouse_create_work_surface(m), 0u);
  EXPECT_TRUE(m->built & kSnSurfaceValid);
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceNone, 0, 0, 0), 0u);
  EXPECT_EQ(sn_mouse_create_work_surface(m), kSnBad);
}

}  // namespace
