// Picking on session views through the pointer: primitives at the press point, the
// pointer ray into the mouse record's intersection, the picking actions driven by
// events, the work surface and axis, and the actions that move, turn and scale what
// is selected.

#include <array>
#include <cmath>
#include <vector>

#include "ki_geom_lists.h"
#include "ki_image.h"
#include "kidriver.h"
#include "kipoly.h"
#include "kiselect.h"
#include "kiview.h"
#include "kixform.h"
#include "radiosity/sn_radio.h"
#include "sessions/sn_session.h"
#include "sn_entities.h"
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
    v->current_method = sn_session_view_get_update_method(v, 0x5);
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
  // A press at (x, y), one move by (dx, dy) and the release there.
  void drag(KtInt32 x, KtInt32 y, KtInt32 dx, KtInt32 dy) {
    ASSERT_EQ(event(x, y, kSnMousePress | kSnMouseButton), 0u);
    ASSERT_EQ(event(x + dx, y + dy, kSnMouseButton), 0u);
    ASSERT_EQ(event(x + dx, y + dy, 0), 0u);
  }
  // The matrix a primitive's transform stands for.
  static std::array<double, 16> matrix_of(KtPrim *p) {
    KtMatrix matrix{};
    std::array<double, 16> out{};
    EXPECT_EQ(KiTransformGetMatrix(KiPrimitiveGetTransform(p), matrix), 0u);
    for (int i = 0; i < 16; ++i) out[i] = matrix[i / 4][i % 4];
    return out;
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

// The view's list of an entity class is looked into only when the class is in the
// record's class mask and its entities carry geometry (class flag 0x8).
TEST_F(MousePickTest, AClassListIsPickedOnlyForAGeometryClassOfTheMask) {
  KtPrim *near_one = square(2), *far_one = square(-2);
  show({far_one});
  made.push_back(near_one);
  point_at(50, 50);
  auto pick = [&] {
    auto *one = static_cast<_pref *>(sn_mouse_pick(m, kPickPrimNearest | kSnPickComplete, false));
    std::vector<KtPrim *> out = prims_of(one);
    KiPrimitiveReferenceDestroy(one, 0);
    return out;
  };
  EXPECT_EQ(pick(), std::vector<KtPrim *>{far_one});  // the view's lists are made
  KtEntityClass *cls = sntest::Probe::make("shaped");
  ASSERT_NE(cls, nullptr);
  const bool lists_here = ks_sn_plist_initialise() == 0;  // the class lists' numbering
  const KtNat32 type = ks_sn_entity_class_get_type(cls);
  const KtNat32 slot = ks_sn_plist_convert_index_to_id(reinterpret_cast<void *>(static_cast<uintptr_t>(type)));
  ASSERT_GE(slot, kSnPlistFirstId);
  KtInt32 changed = 0;
  ASSERT_EQ(ks_sn_plist_replace_list(&v->prim_list, slot, KiPrimitiveListCreate(1, &near_one), &changed), 0u);
  struct Case {
    const char *what;
    bool in_mask, geometry;
    KtPrim *found;
  } cases[] = {{"not in the mask", false, true, far_one},
               {"no geometry class", true, false, far_one},
               {"a geometry class of the mask", true, true, near_one}};
  for (const Case &c : cases) {
    _data flags = ki::data_bits((c.geometry ? 0x40000000u : 0x80000000u) | CLASS_PRIMITIVE);
    ASSERT_EQ(ks_sn_entity_class_set_attrib(cls, 3, &flags), 0u);
    m->class_mask = c.in_mask ? ks_sn_mask(type) : KI_MASK_NONE;
    EXPECT_EQ(pick(), std::vector<KtPrim *>{c.found}) << c.what;
    EXPECT_NE(v->prim_list.slots[slot], nullptr) << c.what << ": the list went back to the view";
  }
  m->class_mask = KI_MASK_NONE;
  if (lists_here) {
    EXPECT_EQ(ks_sn_plist_terminate(), 0u);
  }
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

TEST_F(MousePickTest, SelectingByMaterialOnPrimitivesWithoutOneSelectsNothing) {
  show({square(0), square(-1)});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 9), 0u);
  m->selection_mode = kSnPickByMaterial;
  click(50, 50);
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

// The pick action: a click of the mouse at (x, y) picking with the flags as the
// selection mode, the mouse's own click action and mode back afterwards.
TEST_F(MousePickTest, ThePickActionSelectsWithItsFlagsAndLeavesTheMouseAsItWas) {
  constexpr KtNat32 kPick = 0xB08005u;
  KtPrim *target = square(1);
  show({target});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotClick, 4), 0u);
  m->selection_mode = 0x2;
  EXPECT_EQ(sn_session_view_action(e, v, kPick, std::array<KtEntityWord, 4>{50, 50, 0, 0}.data()), kSnNothingChanged);
  EXPECT_EQ(prims_of(static_cast<_pref *>(v->selection)), (std::vector<KtPrim *>{target}));
  EXPECT_EQ(ks_sn_mouse_get_action(m, kSnMouseSlotClick), 4u);
  EXPECT_EQ(m->selection_mode, 0x2u);
  // Points: the intersection is kept, readable through the view's variables.
  EXPECT_EQ(KiEntityAction(e, kPick, KtEntityWord{50}, KtEntityWord{50}, KtEntityWord{0x10000u}), 0u);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_EQ(get(e, 0xB00029).value.ptr, m->intersection);
  const _data point = get(e, 0xB00026);
  EXPECT_EQ(point.type, KtType{KI_TYPE_DOUBLE_POINT});
  EXPECT_NEAR(point.value.dpoint.z, 1.0, 1e-3);
  const _data normal = get(e, 0xB0002A);
  EXPECT_EQ(normal.type, KtType{KI_TYPE_DOUBLE_VECTOR});
  EXPECT_NEAR(normal.value.dvector.z, 1.0, 1e-3);
  // Flag 0x4 empties the selection first; a view that takes no mouse picks nothing.
  v->view_flags |= KI_SESSION_VIEW_DISABLE_MOUSE;
  EXPECT_EQ(KiEntityAction(e, kPick, KtEntityWord{1}, KtEntityWord{1}, KtEntityWord{0x4}), 0u);
  EXPECT_NE(v->selection, nullptr);
  v->view_flags &= ~KI_SESSION_VIEW_DISABLE_MOUSE;
  EXPECT_EQ(KiEntityAction(e, kPick, KtEntityWord{1}, KtEntityWord{1}, KtEntityWord{0x4}), 0u);
  EXPECT_EQ(v->selection, nullptr);
  // Without a primitive under it, 0x100 keeps the mode in force.
  EXPECT_EQ(KiEntityAction(e, kPick, KtEntityWord{50}, KtEntityWord{50}, KtEntityWord{0x100}), 0u);
  EXPECT_EQ(m->selection_mode, 0x2u);
}

// A pointer event succeeds without marking the view changed; the selection mode is the
// mouse's.
TEST_F(MousePickTest, APointerEventAnswersNothingChangedAndTheSelectionModeIsTheMouses) {
  std::array<KtEntityWord, 4> args{50, 50, kSnMousePress | kSnMouseButton, 0};
  EXPECT_EQ(sn_session_view_action(e, v, kMouseEvent, args.data()), kSnNothingChanged);
  args[2] = 0;
  EXPECT_EQ(sn_session_view_action(e, v, kMouseEvent, args.data()), kSnNothingChanged);
  _data mode = ki::data_bits(0x30002);
  ASSERT_EQ(KiEntitySetVariable(e, 0xB0C00F, &mode), 0u);
  EXPECT_EQ(m->selection_mode, 0x30002u);
  m->selection_mode = 0x1;
  EXPECT_EQ(get(e, 0xB0C00F).value.enumeration, 0x1u);
  // The class mask the mouse selects with: 1 until set.
  EXPECT_EQ(get(e, 0xB08031).value.ptr, reinterpret_cast<void *>(uintptr_t{1}));
}

// A ray against the sphere of radius 1 about the origin, and against planes.
TEST_F(MousePickTest, TheWorkSurfaceMeetsTheRayWhereTheGeometryWouldNot) {
  const KtDouble centre[3] = {0, 0, 0}, pole[3] = {0, 0, 1};
  const KtDouble radius = 1;
  ASSERT_EQ(KiEntityAction(e, kSetSurface, KtEntityWord{kSnSurfaceSphere}, reinterpret_cast<KtEntityWord>(centre),
                           reinterpret_cast<KtEntityWord>(pole), radius),
            0u);
  EXPECT_EQ(m->surface.radius, 1.0f) << "the distance given as a double";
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

TEST_F(MousePickTest, ScalingADragDownShrinksByItsLengthAndNeverPastAHundredth) {
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  struct Case {
    KtInt32 dx, dy;
    double factor;
  };
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 14), 0u);
  // Rates are 1 / 100 a pixel.
  for (const Case &c : {Case{0, 10, 0.9}, Case{0, -10, 1.1}, Case{30, -40, 1.5}, Case{30, 40, 0.5}, Case{0, 300, 0.01}}) {
    SCOPED_TRACE(c.dy);
    KtPrim *box = square(0);
    made.push_back(box);
    m->prim = box;
    ASSERT_EQ(ks_sn_mouse_set_axis(m, reinterpret_cast<uintptr_t>(origin), reinterpret_cast<uintptr_t>(z)), 0u);
    drag(50, 50, c.dx, c.dy);
    const auto a = matrix_of(box);
    EXPECT_NEAR(a[0], c.factor, 1e-9);
    EXPECT_NEAR(a[5], c.factor, 1e-9);
    EXPECT_NEAR(a[10], c.factor, 1e-9);
  }
}

TEST_F(MousePickTest, TranslatingMovesAlongTheAxisByTheViewsExtentAndTheDragsLength) {
  KtPrim *box = square(0);
  show({box});
  m->prim = box;
  const KtDouble origin[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  ASSERT_EQ(ks_sn_mouse_set_axis(m, reinterpret_cast<uintptr_t>(origin), reinterpret_cast<uintptr_t>(x)), 0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 15), 0u);
  const KtBounds bounds = {0, 4, 0, 2, 0, 2};
  std::copy(bounds, bounds + 6, v->bounds);
  // Rightwards on the screen is +x in the world: 10 pixels of 100 times the extent 4.
  drag(50, 50, 10, 0);
  EXPECT_NEAR(matrix_of(box)[12], 0.4, 1e-6);
  // Against the axis it goes back.
  drag(50, 50, -20, 0);
  EXPECT_NEAR(matrix_of(box)[12], -0.4, 1e-6);
  // Without an axis nothing moves.
  ASSERT_EQ(ks_sn_mouse_set_axis(m, 0, 0), 0u);
  ASSERT_EQ(event(50, 50, kSnMousePress | kSnMouseButton), 0u);
  EXPECT_EQ(event(60, 50, kSnMouseButton), kSnBad);
  EXPECT_NEAR(matrix_of(box)[12], -0.4, 1e-6);
}

TEST_F(MousePickTest, RotatingTurnsAboutTheAxisByHalfATurnAcrossTheRender) {
  KtPrim *box = square(0);
  made.push_back(box);
  m->prim = box;
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_axis(m, reinterpret_cast<uintptr_t>(origin), reinterpret_cast<uintptr_t>(z)), 0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 16), 0u);
  // 10 pixels of 100: 18 degrees about z, whichever way.
  drag(70, 50, 10, 0);
  const auto a = matrix_of(box);
  const double turn = 18 * M_PI / 180;
  EXPECT_NEAR(a[0], std::cos(turn), 1e-6);
  EXPECT_NEAR(std::fabs(a[1]), std::sin(turn), 1e-6);
  EXPECT_NEAR(a[10], 1.0, 1e-9);
}

TEST_F(MousePickTest, ManipulationNeedsASelection) {
  for (KtNat32 id : {14u, 15u, 16u, 21u}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, id), 0u);
    ASSERT_EQ(event(50, 50, kSnMousePress | kSnMouseButton), 0u);
    EXPECT_EQ(event(60, 50, kSnMouseButton), kSnBad);
  }
}

class MouseEntityTest : public MousePickTest {
 protected:
  void SetUp() override {
    MousePickTest::SetUp();
    cls = sntest::Probe::make("pointed");
    ASSERT_NE(cls, nullptr);
    entity = sntest::probe(cls, "pointed", nullptr, &record);
    ASSERT_NE(entity, nullptr);
    record->two_points = true;
  }
  void TearDown() override {
    // The view (and the mouse's reference to the entity) goes first.
    if (e) {
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
    e = nullptr;
    if (entity) ks_sn_entity_destroy(entity, KI_ENTITY_DESTROY_FORCE);
    MousePickTest::TearDown();
  }
  KtEntityClass *cls = nullptr;
  _KtEntity *entity = nullptr;
  sntest::Probe *record = nullptr;
};

TEST_F(MouseEntityTest, TheSelectedEntitysVariablesAreReachedInsideTheViewsContext) {
  std::vector<KtSnViewContext> seen;
  record->during_get = [&] { seen.push_back(ks_sn_view_context()); };
  const KtNat32 number = sntest::Probe::var(cls, 1);
  _data value = ki::data_none();
  EXPECT_EQ(sn_mouse_get_entity_var(m, number, &value), kSnBad);  // nothing selected
  EXPECT_EQ(sn_mouse_set_entity_var(m, number, &value), kSnBad);
  EXPECT_TRUE(seen.empty());

  ASSERT_EQ(sn_mouse_set_entity_and_prim(m, entity, nullptr), 0u);
  seen.clear();
  ASSERT_EQ(sn_mouse_get_entity_var(m, number, &value), 0u);
  EXPECT_EQ(value.value.int32, 7);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].view, v);
  EXPECT_EQ(seen[0].view_entity, e);
  EXPECT_EQ(seen[0].session_entity, session);
  EXPECT_EQ(ks_sn_view_context().view, nullptr);  // taken back after the call
  _data twelve = ki::data_int32(12);
  ASSERT_EQ(sn_mouse_set_entity_var(m, number, &twelve), 0u);
  EXPECT_EQ(record->number, 12);
  EXPECT_EQ(ks_sn_view_context().view_entity, nullptr);

  // An access made inside another finds the context and leaves it for the outer one.
  bool nested = false;
  record->during_get = [&] {
    seen.push_back(ks_sn_view_context());
    if (nested) return;
    nested = true;
    _data inner = ki::data_none();
    EXPECT_EQ(sn_mouse_get_entity_var(m, number, &inner), 0u);
    seen.push_back(ks_sn_view_context());
  };
  seen.clear();
  ASSERT_EQ(sn_mouse_get_entity_var(m, number, &value), 0u);
  ASSERT_EQ(seen.size(), 3u);
  for (const KtSnViewContext &c : seen) EXPECT_EQ(c.view, v);
  EXPECT_EQ(ks_sn_view_context().view, nullptr);
  record->during_get = [&] { seen.push_back(ks_sn_view_context()); };

  // A drag of the entity's position across a sphere, the selection start's search of
  // its datum points included, reads it inside the context.
  const KtDouble centre[3] = {0, 0, 0}, pole[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, reinterpret_cast<uintptr_t>(centre),
                                         reinterpret_cast<uintptr_t>(pole), 1.0),
            0u);
  record->from = {1, 0, 0};
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  seen.clear();
  drag(64, 50, 10, 0);
  ASSERT_FALSE(seen.empty());
  for (const KtSnViewContext &c : seen) EXPECT_EQ(c.view_entity, e);
}

TEST_F(MouseEntityTest, ADatumDraggedOnASphereTurnsAboutItsCentreAndStopsAtThePoles) {
  const KtDouble centre[3] = {0, 0, 0}, pole[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, reinterpret_cast<uintptr_t>(centre),
                                         reinterpret_cast<uintptr_t>(pole), 1.0),
            0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  struct Case {
    KtInt32 dx, dy;
    KtDoublePoint to;
  };
  // Rates are 1 / 100 a pixel: 50 pixels across turn a quarter about the pole; up or
  // down by 200 would pass the pole.
  for (const Case &c : {Case{0, 200, {0, 0, 1}}, Case{0, -200, {0, 0, -1}}, Case{-50, 0, {0, 1, 0}}}) {
    SCOPED_TRACE(c.dx * 1000 + c.dy);
    record->from = {1, 0, 0};
    m->entity = entity;
    m->variable = 0;
    drag(64, 50, c.dx, c.dy);
    EXPECT_EQ(m->variable, 0x8048u);
    EXPECT_NEAR(record->from.x, c.to.x, 1e-6);
    EXPECT_NEAR(record->from.y, c.to.y, 1e-6);
    EXPECT_NEAR(record->from.z, c.to.z, 1e-6);
  }
}

TEST_F(MouseEntityTest, TheDatumNearestThePointerIsTheOneDragged) {
  // The target shows at the centre of the image, the position well away from it.
  record->from = {3, 3, 0};
  record->to = {0, 0, 0};
  m->entity = entity;
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfacePlane, reinterpret_cast<uintptr_t>(origin),
                                         reinterpret_cast<uintptr_t>(z), 0),
            0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  drag(51, 51, 10, 0);
  EXPECT_EQ(m->variable, 0x8049u);
  EXPECT_GT(record->to.x, 0.5);
  EXPECT_NEAR(record->to.z, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(record->from.x, 3.0);
  // Four pixels away is within reach, five is not (the position is then taken).
  struct Case {
    KtInt32 x;
    KtNat32 variable;
  };
  for (const Case &c : {Case{54, 0x8049u}, Case{55, 0x8048u}}) {
    record->to = {0, 0, 0};
    m->variable = 0;
    ASSERT_EQ(event(c.x, 50, kSnMousePress | kSnMouseButton), 0u);
    ASSERT_EQ(event(c.x, 50, 0), 0u);
    EXPECT_EQ(m->variable, c.variable) << c.x;
  }
}

TEST_F(MouseEntityTest, ANewEntityWithoutAHitLandsMidwayThroughTheClippingDepthFacingTheBounds) {
  // The session asks the entity it takes in for capabilities with fewer words than the
  // probe's action reads: this entity has no actions.
  cls->callbacks[KI_ENTITY_CB_ACTION] = nullptr;
  // Geometry aside from the pointer's ray: the view's bounds centre on (6, 0, -4).
  show({mesh({{5, -1, -4}, {7, -1, -4}, {7, 1, -4}}, {{0, 1, 2}})});
  // A sphere far away from the pointer's ray.
  const KtDouble far_centre[3] = {100, 100, 100}, z[3] = {0, 0, 1};
  KtDouble radius = 1;
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfaceSphere, reinterpret_cast<uintptr_t>(far_centre),
                                         reinterpret_cast<uintptr_t>(z), radius),
            0u);
  m->entity = entity;
  m->context_kind = 1;
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  ASSERT_EQ(event(50, 50, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_EQ(event(50, 50, 0), 0u);
  // Near plane at z = 9, far at z = -90 on the axis of the view.
  EXPECT_NEAR(record->from.z, -40.5, 1e-3);
  EXPECT_NEAR(record->from.x, 0, 1e-3);
  EXPECT_NEAR(record->to.x, 6.0, 1e-6);
  EXPECT_NEAR(record->to.z, -4.0, 1e-6);
  EXPECT_EQ(m->context_kind, 0u);
}

TEST_F(MouseEntityTest, TheContextSelectsPlacesOrClearsAndRefusesWhatIsMissing) {
  constexpr KtNat32 kSetContext = 0xB08006u;
  auto context = [&](KtNat32 kind, uintptr_t arg) {
    return KiEntityAction(e, kSetContext, KtEntityWord{kind}, KtEntityWord{arg});
  };
  sntest::Recorder notes;
  ASSERT_EQ(context(0, reinterpret_cast<uintptr_t>(entity)), 0u);
  EXPECT_EQ(m->entity, entity);
  EXPECT_EQ(notes.numbered(509).size(), 1u);
  // The same again changes nothing and keeps it.
  EXPECT_EQ(ks_sn_mouse_set_context(m, 0, reinterpret_cast<uintptr_t>(entity)), 0x08000000u);
  EXPECT_EQ(m->entity, entity);
  EXPECT_EQ(notes.numbered(509).size(), 1u);
  // The variable reads the selection through the mouse's reference.
  _data now = get(e, 0xB0802F);
  EXPECT_EQ(now.value.ptr, entity);
  // Placing needs an entity; so does taking a class's current one: the record resets.
  m->context_kind = 6;
  EXPECT_EQ(context(1, 0), kSnBad);
  EXPECT_EQ(m->entity, nullptr);
  EXPECT_EQ(m->context_kind, 0u);
  EXPECT_EQ(context(3, 0), kSnBad);
  EXPECT_EQ(context(7, 0), kSnBad);
  // Operating on the selection list clears the entity, also when none was selected.
  ASSERT_EQ(context(0, reinterpret_cast<uintptr_t>(entity)), 0u);
  EXPECT_EQ(context(6, 0), 0u);
  EXPECT_EQ(m->entity, nullptr);
  EXPECT_EQ(m->context_kind, 6u);
  EXPECT_EQ(context(5, reinterpret_cast<uintptr_t>(KI_MASK_NONE)), 0u);
  EXPECT_EQ(m->context_kind, 5u);
  // An entity to place.
  ASSERT_EQ(context(1, reinterpret_cast<uintptr_t>(entity)), 0u);
  EXPECT_EQ(m->context_kind, 1u);
  EXPECT_EQ(m->entity, entity);
  // Kind 4 keeps a selection made in kind 0 until the start of a manipulation, which
  // clears it as any selection goes: the following reference and the application's
  // word (509) go with it.
  ASSERT_FALSE(KI_FAILED(context(0, reinterpret_cast<uintptr_t>(entity))));
  ASSERT_EQ(context(4, reinterpret_cast<uintptr_t>(KI_MASK_NONE)), 0u);
  EXPECT_EQ(m->entity, entity);
  ASSERT_NE(m->reference, nullptr);
  const size_t told = notes.numbered(509).size();
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  ASSERT_EQ(event(190, 90, kSnMousePress | kSnMouseButton), 0u);
  EXPECT_EQ(event(200, 90, kSnMouseButton), kSnBad);  // the start found nothing to move
  EXPECT_EQ(m->entity, nullptr);
  EXPECT_EQ(m->reference, nullptr);
  EXPECT_GT(notes.numbered(509).size(), told);
}

// Entities of a class whose datum points the pointer selects, kept in the session's
// repository of the class.
class MouseSelectTest : public MouseEntityTest {
 protected:
  void SetUp() override {
    MouseEntityTest::SetUp();
    type = ks_sn_entity_class_get_type(cls);
    _data flags = ki::data_bits(0x40000010);  // sets the flag of classes with datum points
    ASSERT_EQ(ks_sn_entity_class_set_attrib(cls, 3, &flags), 0u);
    m->class_mask = ks_sn_mask(type);
    repository = sn_session_get_repository(v->session, type, true);
    ASSERT_NE(repository, nullptr);
  }
  _KtEntity *add(const char *name, KtDoublePoint at) {
    sntest::Probe *r = nullptr;
    _KtEntity *p = sntest::probe(cls, name, repository, &r);
    r->two_points = true;
    r->from = at;
    r->to = {50, 50, 50};  // off the screen's middle
    return p;
  }
  static bool said(const sntest::Recorder &notes, const std::string &text) {
    for (const sntest::Note &n : notes.notes)
      if (n.text.find(text) != std::string::npos) return true;
    return false;
  }
  KtNat32 type = 0;
  _KtEntity *repository = nullptr;
};

TEST_F(MouseSelectTest, TheEntityWhoseDatumShowsWithinFivePixelsIsSelected) {
  _KtEntity *at_centre = add("at the centre", {0, 0, 0});
  struct Case {
    KtInt32 x;
    bool selected;
  };
  for (const Case &c : {Case{54, true}, Case{55, false}, Case{50, true}}) {
    SCOPED_TRACE(c.x);
    point_at(c.x, 50);
    sntest::Recorder notes;
    void *result = sn_mouse_pick(m, kSnPickEntity | kSnPickComplete | kSnPickNearest, false);
    EXPECT_EQ(m->entity, c.selected ? at_centre : nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), c.selected ? kSnPickedEntity : 0u);
    if (c.selected) {
      EXPECT_EQ(m->variable, 0x8048u);
      ASSERT_NE(m->intersection, nullptr);
      EXPECT_NEAR(m->intersection->point[0], 0.0, 1e-9);
    } else {
      EXPECT_TRUE(said(notes, "of type 0")) << "the pick names no entity";
    }
  }
}

// Each of these lies on the ray through the middle of the image: only the one inside
// the clipping depth in front of the eye shows there.
TEST_F(MouseSelectTest, ADatumBehindTheEyeOrOutsideTheClippingDepthIsNotSelected) {
  sntest::Probe *r = nullptr;
  _KtEntity *p = sntest::probe(cls, "on the axis", repository, &r);
  r->two_points = true;
  r->to = {50, 50, 50};
  struct Case {
    KtDouble z;
    bool selected;
  };
  // The eye is at z = 10, the clipping depth runs from 1 to 100 in front of it.
  for (const Case &c : {Case{0, true}, Case{20, false}, Case{9.5, false}, Case{-95, false}}) {
    SCOPED_TRACE(c.z);
    r->from = {0, 0, c.z};
    point_at(50, 50);
    sn_mouse_pick(m, kSnPickEntity | kSnPickComplete | kSnPickNearest, false);
    EXPECT_EQ(m->entity, c.selected ? p : nullptr);
  }
}

TEST_F(MouseSelectTest, OfTwoDatumPointsAsNearTheFirstTestedStays) {
  add("one", {0, 0, 0});
  add("two", {0, 0, 0});
  KtEntityRef *order = nullptr;
  ASSERT_EQ(ks_sn_session_get_repository_entities(v->session, type, &order), 0u);
  ASSERT_NE(order, nullptr);
  _KtEntity *first = order->entity;
  ks_sn_entity_ref_destroy(order);
  point_at(52, 50);
  sn_mouse_pick(m, kSnPickEntity | kSnPickComplete | kSnPickNearest, false);
  EXPECT_EQ(m->entity, first);
}

TEST_F(MousePickTest, ATrackClickRecentresOnThePointHitAlongTheViewingDirection) {
  show({square(0, 2)});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 2), 0u);
  click(75, 50);
  KtDoublePoint from{}, to{};
  KtDoubleVector up{};
  KtEnum projection = 0;
  KtDouble size = 0;
  ASSERT_EQ(KiViewGetGeneral(view(), &from, &to, &up, &projection, &size, nullptr, nullptr), 0u);
  EXPECT_GT(to.x, 1.0);
  EXPECT_NEAR(to.z, 0.0, 1e-4);
  EXPECT_NEAR(from.x, to.x, 1e-4);
  EXPECT_NEAR(from.z, 10.0, 1e-4);
  // Off the geometry nothing moves.
  click(1, 1);
  KtDoublePoint again{};
  ASSERT_EQ(KiViewGetGeneral(view(), &again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_DOUBLE_EQ(again.x, from.x);
}

// A cone light: shader-table index 122, its target at the origin, one control point
// at (1, 0, 0) and its position well away; the cone angle is argument 0x80.
struct Lamp {
  KtFloat angle = 30;
  KtFloat set_angle = -1;
  static void point(_data *value, double x, double y, double z) {
    *value = ki::data_none();
    value->type = KI_TYPE_DOUBLE_POINT;
    value->value.dpoint = {x, y, z};
  }
  static KtStatus get(_KtEntity *, void *, KtNat32 id, _data *value) {
    const KtNat32 base = id & ~0xF0000u;
    const bool query = id & KI_ENTITY_VAR_QUERY;
    switch (base) {
      case 0x8045: if (!query) *value = ki::data_nat32(122); return 0;
      case 0x53: if (!query) *value = ki::data_nat32(1); return 0;
      case 0x8048: if (!query) point(value, -3, -3, 0); return 0;
      case 0x8049: if (!query) point(value, 0, 0, 0); return 0;
      case 0x8080: if (!query) point(value, 1, 0, 0); return 0;
      default: return 2;
    }
  }
  static KtStatus action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
    auto *l = static_cast<Lamp *>(data);
    if (id == 10 && args[0] == 0x80) {
      *reinterpret_cast<_data *>(args[2]) = ki::data_float(l->angle);
      return 0;
    }
    if (id == 0x8009 && args[0] == 0x80) {
      l->set_angle = reinterpret_cast<const _data *>(args[1])->value.flt;
      return 0;
    }
    return 2;
  }
};

TEST_F(MousePickTest, DraggingAConeLightsPointOpensItsConeButNeverTo180Degrees) {
  KtEntityClass *c = ks_sn_entity_class_create("lamp", 0);
  ASSERT_NE(c, nullptr);
  c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(Lamp::get);
  c->callbacks[KI_ENTITY_CB_ACTION] = ki::as_func(Lamp::action);
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfacePlane, reinterpret_cast<uintptr_t>(origin),
                                         reinterpret_cast<uintptr_t>(z), 0),
            0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 21), 0u);
  struct Case {
    KtFloat angle;
    double lower, upper;
  };
  // The point at pixel 64 dragged to 78 lies 2.04 along the reference: twice the angle.
  for (const Case &k : {Case{30, 58, 64}, Case{90, 179, 179}}) {
    SCOPED_TRACE(k.angle);
    Lamp lamp;
    lamp.angle = k.angle;
    _KtEntity *light = ks_sn_entity_create(ks_sn_string_get_constant("lamp"), c, &lamp);
    ASSERT_NE(light, nullptr);
    m->entity = light;
    m->variable = 0;
    drag(64, 50, 14, 0);
    EXPECT_EQ(m->variable, 0x8080u);
    EXPECT_GE(lamp.set_angle, k.lower);
    EXPECT_LE(lamp.set_angle, k.upper);
    m->entity = nullptr;
    ks_sn_entity_destroy(light, 1);
  }
}

// What a driver was asked to draw: each image primitive with the colour it was in.
struct Drawn {
  KtBitfield kind;
  std::vector<std::pair<KtInt32, KtInt32>> corners;
  KtColour colour;
};
std::vector<Drawn> g_drawn;
KtColour g_colour{};
KtStatus record_colour(const KtColour *c) {
  g_colour = *c;
  return 0;
}
KtStatus record_primitive(KtBitfield kind, KtInt32 count, const KtImagePrimitivePoints *points) {
  Drawn d{kind, {}, g_colour};
  for (KtInt32 i = 0; i < count; ++i) d.corners.push_back({points->image[i][0], points->image[i][1]});
  g_drawn.push_back(d);
  return 0;
}

// Entities with numbered points: variable 0x53 the count, 0x8080 + i point i at (i, 0, 0).
struct Pointed {
  KtNat32 count = 5;
  static KtStatus get(_KtEntity *, void *data, KtNat32 id, _data *value) {
    const auto *p = static_cast<const Pointed *>(data);
    const KtNat32 base = id & ~0xF0000u;
    if (base == 0x53) {
      if (value) *value = ki::data_nat32(p->count);
      return 0;
    }
    if (base < 0x8080 || base >= 0x8080 + p->count) return 2;
    if (value) {
      *value = ki::data_none();
      value->type = KI_TYPE_DOUBLE_POINT;
      value->value.dpoint = {double(base - 0x8080) * 0.5, 0, 0};
    }
    return 0;
  }
};

class AnnotationTest : public MousePickTest {
 protected:
  void SetUp() override {
    MousePickTest::SetUp();
    g_drawn.clear();
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, ki::as_func(record_primitive));
    KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT, ki::as_func(record_colour));
    v->view = v->view_copy;
    v->view_flags |= KI_SESSION_VIEW_ANNOTATE;
    ASSERT_EQ(KiViewEvaluate(view()), 0u);
  }
  // A class of pointed entities of the type (made when the type has no class yet).
  _KtEntity *pointed(KtNat32 type) {
    KtEntityClass *c = ks_sn_entity_type_get_class(type);
    if (!c) c = ks_sn_entity_class_create("pointed", type);
    EXPECT_NE(c, nullptr);
    if (!c) return nullptr;
    c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(Pointed::get);
    return ks_sn_entity_create(ks_sn_string_get_constant("p"), c, &record);
  }
  // The filled squares drawn, by their centres' x.
  static std::vector<KtInt32> filled_centres() {
    std::vector<KtInt32> out;
    for (const Drawn &d : g_drawn)
      if (d.kind == (KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_IMAGE_POINTS)) out.push_back((d.corners[0].first + d.corners[1].first) / 2);
    return out;
  }
  Pointed record;
};

TEST_F(AnnotationTest, ALightShowsItsNumberedPointsFromTheThirdOnInThePointColour) {
  struct Case {
    KtNat32 type;
    size_t first;
  };
  for (const Case &c : {Case{7, 2}, Case{19, 0}}) {
    SCOPED_TRACE(c.type);
    g_drawn.clear();
    _KtEntity *e = pointed(c.type);
    ASSERT_NE(e, nullptr);
    m->entity = e;
    ASSERT_EQ(ks_sn_session_view_annotate_and_highlight(v), 0u);
    m->entity = nullptr;
    // Points 0.5 apart from the centre to the right: 13.7 pixels a unit.
    std::vector<KtInt32> expected;
    for (KtNat32 i = KtNat32(c.first); i < 5; ++i) expected.push_back(static_cast<KtInt32>(50 + i * 0.5 * 13.737));
    const auto centres = filled_centres();
    ASSERT_EQ(centres.size(), expected.size());
    for (size_t i = 0; i < centres.size(); ++i) EXPECT_NEAR(centres[i], expected[i], 1);
    // Each point: its outline in the marker colour, then outlined and filled a pixel
    // smaller in the point colour.
    ASSERT_EQ(g_drawn.size(), 3 * expected.size());
    for (size_t i = 0; i < g_drawn.size(); ++i) {
      const Drawn &d = g_drawn[i];
      EXPECT_EQ(i % 3 == 0 ? d.colour.g : d.colour.r, 1.0f) << i;
      EXPECT_EQ(d.kind, i % 3 == 2 ? KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_IMAGE_POINTS
                                   : KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_IMAGE_POINTS);
      EXPECT_EQ(d.corners.size(), 5u);
    }
    ks_sn_entity_destroy(e, 1);
  }
}

TEST_F(AnnotationTest, ARepaintShowsTheImageWithoutAnnotatingTheEntityUnderTheMouse) {
  _KtEntity *pointed_entity = pointed(19);
  ASSERT_NE(pointed_entity, nullptr);
  m->entity = pointed_entity;
  auto *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  KiImageSetWidth(image, static_cast<KtInt32>(kSize));
  KiImageSetHeight(image, static_cast<KtInt32>(kSize));
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  v->image = image;
  KtStatus (*shown)(_KtEntity *, _KtEntity *, void *, void *, void *) = [](_KtEntity *, _KtEntity *, void *, void *,
                                                                          void *) { return KtStatus{0}; };
  v->repaint_callback = ki::as_func(shown);
  ASSERT_EQ(ks_sn_session_view_repaint(v), 0u);
  v->repaint_callback = nullptr;
  EXPECT_TRUE(g_drawn.empty()) << g_drawn.size() << " primitives drawn";
  // A render annotates them.
  ASSERT_EQ(ks_sn_session_view_annotate_and_highlight(v), 0u);
  EXPECT_EQ(g_drawn.size(), 3u * 5u);
  m->entity = nullptr;
  ks_sn_entity_destroy(pointed_entity, 1);
  KiImageDestroy(image);
  v->image = nullptr;
}

TEST_F(AnnotationTest, ControlPointsAreClippedToTheRenderAndDroppedOnlyWhollyOutside) {
  // Half width of the view at depth 0 is 10 tan 20 = 3.64: x = 3.64 shows on pixel 100.
  const double edge = 10 * std::tan(20 * M_PI / 180);
  struct Case {
    double x;
    size_t drawn;
    KtInt32 x0, x1;
  };
  for (const Case &c : {Case{edge * 49.5 / 50, 2, 95, 99}, Case{edge * 1.2, 0, 0, 0}, Case{0, 2, 46, 54}}) {
    SCOPED_TRACE(c.x);
    g_drawn.clear();
    const KtDouble p[3] = {c.x, 0, 0};
    ASSERT_EQ(sn_sview_draw_control_point(v, p, 4, false), 0u);
    ASSERT_EQ(g_drawn.size(), c.drawn);
    if (!c.drawn) continue;
    EXPECT_EQ(g_drawn[0].corners[0].first, c.x0);
    EXPECT_EQ(g_drawn[0].corners[1].first, c.x1);
  }
  // Behind the eye nothing shows.
  g_drawn.clear();
  const KtDouble behind[3] = {0, 0, 20};
  EXPECT_EQ(sn_sview_draw_control_point(v, behind, 4, false), 0u);
  EXPECT_TRUE(g_drawn.empty());
}

// The final-gather probe against stand-ins of the pro shader library's entries and of
// the radiosity module's solution.
struct Gathering {
  std::vector<std::pair<void *, KtNat32>> begun;
  std::vector<_KtFinalGatherData *> ended;
  std::vector<std::array<float, 6>> asked;  // point, normal
  KtStatus begin_answer = 0;
  int token = 0;
  _pref *solution = nullptr;
};
Gathering g_gather;

KtStatus gather_begin(void *owner, KtNat32 kind, _KtFinalGatherData **data) {
  g_gather.begun.emplace_back(owner, kind);
  *data = g_gather.begin_answer ? nullptr : reinterpret_cast<_KtFinalGatherData *>(&g_gather.token);
  return g_gather.begin_answer;
}
KtStatus gather_end(_KtFinalGatherData *data) {
  g_gather.ended.push_back(data);
  return 0;
}
KtStatus gather_irradiance(_KtFinalGatherData *, const KtPoint *p, const KtVector *n, KtColour *colour, KtBoolean *lit) {
  g_gather.asked.push_back({p->x, p->y, p->z, n->x, n->y, n->z});
  *colour = {0.25f, 0.5f, 1.0f};
  *lit = 1;
  return 0;
}
_pref *gather_solution() { return g_gather.solution; }
std::array<float, 3> rgb(const _data &c) { return {c.value.colour.r, c.value.colour.g, c.value.colour.b}; }

class MouseGatherTest : public MousePickTest {
 protected:
  MouseGatherTest() {
    kitest::FakeModule &pro = kitest::make_fake(76, "kishpro");
    pro.callbacks[kSnGatherBegin] = ki::as_func(gather_begin);
    pro.callbacks[kSnGatherEnd] = ki::as_func(gather_end);
    pro.callbacks[kSnGatherIrradiance] = ki::as_func(gather_irradiance);
    KiInstallModule(pro.entry());
    kitest::FakeModule &radiosity = kitest::make_fake(6, "kiradios");
    radiosity.callbacks[0x60001u] = ki::as_func(gather_solution);
    KiInstallModule(radiosity.entry());
    kernel.start_status |= KiSystemStart();
  }
  void SetUp() override {
    MousePickTest::SetUp();
    g_gather = Gathering{};
    ASSERT_EQ(ks_sn_radio_initialise(), 0u);
    ASSERT_EQ(ks_sn_radio_update(), 0u);
    ASSERT_EQ(ks_sn_mouse_update(), 0u);
    ASSERT_NE(ks_sn_mouse_gather_calls().begin, nullptr);
    target = square(0);
    show({target});
    g_gather.solution = static_cast<_pref *>(v->geometry);
    ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 11), 0u);  // a click picks a point
    m->selection_mode = kSnPickGatherProbe;
  }
  void TearDown() override {
    MousePickTest::TearDown();
    ks_sn_radio_terminate();
  }
  // The probe's colour, or none.
  _data colour() const {
    _data c = ki::data_none();
    if (m->intersection) {
      EXPECT_EQ(KiIntersectionGetData(m->intersection, KI_INTERSECTION_USER_DATA, &c), 0u);
    }
    return c;
  }
  KtPrim *target = nullptr;
};

TEST_F(MouseGatherTest, AGatherProbeAsksTheSolutionAtTheHitAndKeepsTheColour) {
  click(50, 50);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_EQ(g_gather.begun, (std::vector<std::pair<void *, KtNat32>>{{g_gather.solution, 1u}}));
  ASSERT_EQ(g_gather.asked.size(), 1u);
  EXPECT_NEAR(g_gather.asked[0][2], 0.0f, 1e-4);  // the point hit on the square
  EXPECT_EQ(g_gather.asked[0][5], 1.0f);          // and its normal
  EXPECT_EQ(g_gather.ended, std::vector<_KtFinalGatherData *>{reinterpret_cast<_KtFinalGatherData *>(&g_gather.token)});
  const _data c = colour();
  ASSERT_EQ(c.type, KI_TYPE_COLOUR);
  EXPECT_EQ(rgb(c), (std::array<float, 3>{0.25f, 0.5f, 1.0f}));
}

TEST_F(MouseGatherTest, WhatTheGatherLacksLeavesTheColourOutButNotTheHit) {
  // A failed begin is not ended and gathers nothing.
  g_gather.begin_answer = kSnBad;
  click(50, 50);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_EQ(g_gather.begun.size(), 1u);
  EXPECT_TRUE(g_gather.ended.empty());
  EXPECT_EQ(colour().type, KI_TYPE_COLOUR);
  EXPECT_EQ(rgb(colour()), (std::array<float, 3>{0, 0, 0}));

  // Without a solution, or outside a pointer event, nothing is begun or set.
  g_gather = Gathering{};
  click(50, 50);
  ASSERT_NE(m->intersection, nullptr);
  EXPECT_EQ(colour().type, 0u);
  g_gather.solution = static_cast<_pref *>(v->geometry);
  point_at(50, 50);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(sn_mouse_pick(m, kSnPickRay | kSnPickNearest, false)), kSnPickedRay);
  EXPECT_EQ(colour().type, 0u);
  EXPECT_TRUE(g_gather.begun.empty());
}

// Without the pro shader library the update leaves the entries unbound (and forgets
// any bound while it ran).
TEST_F(MousePickTest, WithoutTheProShaderLibraryTheGatherProbeFindsNoEntries) {
  ASSERT_EQ(ks_sn_mouse_update(), 0u);
  EXPECT_EQ(ks_sn_mouse_gather_calls().begin, nullptr);
  EXPECT_EQ(ks_sn_mouse_gather_calls().irradiance, nullptr);
  show({square(0)});
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 11), 0u);
  m->selection_mode = kSnPickGatherProbe;
  click(50, 50);
  ASSERT_NE(m->intersection, nullptr);
  _data c = ki::data_none();
  EXPECT_EQ(KiIntersectionGetData(m->intersection, KI_INTERSECTION_USER_DATA, &c), 0u);
  EXPECT_EQ(c.type, 0u);
}

}  // namespace
