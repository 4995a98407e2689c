// Pointer events on session views: how presses, moves and releases become action
// calls, the slot bindings, the stop flag, the camera actions measured against the
// view calls they stand for, rubber bands and sub-images.

#include <cmath>
#include <functional>
#include <vector>

#include "kidriver.h"
#include "kiview.h"
#include "radiosity/sn_radio.h"
#include "sn_module.h"
#include "view_test.h"
#include "views/sn_mouse.h"

namespace {

using namespace viewtest;

constexpr KtNat32 kMouseEvent = 0xB08002u;
constexpr KtNat32 kWidth = 200, kHeight = 100;

struct Call {
  KtNat32 flags;
  KtInt32 x, y;
  bool operator==(const Call &) const = default;
};
std::vector<Call> g_calls;
KtStatus g_answer = 0;

KtStatus record_call(_KtEntity *, KtNat32 flags, KtInt32 x, KtInt32 y) {
  g_calls.push_back({flags, x, y});
  return g_answer;
}
uintptr_t recorder() { return reinterpret_cast<uintptr_t>(&record_call); }

// What a camera move changes: eye, target, up and the size of the view.
struct Camera {
  KtDoublePoint from, to;
  KtDoubleVector up;
  KtDouble size;
};

Camera camera(KtView view) {
  Camera c{};
  KtEnum projection = 0;
  EXPECT_EQ(KiViewGetGeneral(view, &c.from, &c.to, &c.up, &projection, &c.size, nullptr, nullptr), 0u);
  return c;
}

void expect_same(const Camera &a, const Camera &b) {
  constexpr double kEps = 1e-6;
  const double *pa[] = {&a.from.x, &a.to.x, &a.up.x}, *pb[] = {&b.from.x, &b.to.x, &b.up.x};
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pa[v][i], pb[v][i], kEps) << "vector " << v << " item " << i;
  EXPECT_NEAR(a.size, b.size, kEps);
}

// How far apart two cameras are, summed over their items.
double apart(const Camera &a, const Camera &b) {
  const double *pa[] = {&a.from.x, &a.to.x, &a.up.x}, *pb[] = {&b.from.x, &b.to.x, &b.up.x};
  double d = std::fabs(a.size - b.size);
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) d += std::fabs(pa[v][i] - pb[v][i]);
  return d;
}

class MouseTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    e = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    v = ks_sn_session_view_data(e);
    v->render_width = kWidth;
    v->render_height = kHeight;
    v->view_copy = KiViewCreate();
    ASSERT_NE(v->view_copy, nullptr);
    m = ks_sn_mouse_of(v);
    ASSERT_NE(m, nullptr);
    g_calls.clear();
    g_answer = 0;
    sense(0);
  }
  void TearDown() override {
    sense(0);
    if (e) {
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
    if (driver) KiDriverDestroy(driver);
    ViewTest::TearDown();
  }
  static void sense(KtNat32 bits) { ks_sn_module()->controls.camera_sense = bits; }
  KtStatus event(KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(e, kMouseEvent, KtEntityWord(x), KtEntityWord(y), KtEntityWord{flags});
  }
  // A press at (x, y), one move per step, and a release where the last move ended.
  void drag(KtInt32 x, KtInt32 y, std::initializer_list<std::pair<KtInt32, KtInt32>> steps) {
    ASSERT_EQ(event(x, y, kSnMousePress | kSnMouseButton), 0u);
    for (auto [dx, dy] : steps) {
      x += dx;
      y += dy;
      ASSERT_EQ(event(x, y, kSnMouseButton), 0u);
    }
    ASSERT_EQ(event(x, y, 0), 0u);
  }
  KtView view() const { return static_cast<KtView>(v->view_copy); }
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtSnMouse *m = nullptr;
  _KtDriver *driver = nullptr;
};

KtStatus mouse_driver(KtNat32 query, _data *a) {
  return query == KI_QUERY_NAME ? ki::answer(a, ki::data_string("kidrvmse")) : KI_STATUS_FAIL;
}
KtStatus own_check() { return 0; }

// What the driver's interrupt check answers while an action runs.
_KtDriver *g_driver = nullptr;
std::vector<KtStatus> g_checks;
KtStatus check_in_action(_KtEntity *, KtNat32, KtInt32, KtInt32) {
  auto check = reinterpret_cast<KtStatus (*)()>(KiDriverGetCallBack(g_driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT));
  g_checks.push_back(check ? check() : -1);
  return 0;
}

TEST_F(MouseTest, APressAndReleaseClicksAndMovesDragThroughTheDefaultBindings) {
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, recorder()), 0u);
  // A click runs the click slot, which forwards to the drag slot, at the press.
  drag(10, 20, {});
  EXPECT_EQ(g_calls, (std::vector<Call>{{0x43, 10, 20}}));
  // Start at the press, three steps with their deltas, the end with no delta.
  g_calls.clear();
  drag(10, 20, {{3, 2}, {2, 0}, {0, 8}});
  EXPECT_EQ(g_calls, (std::vector<Call>{{0x3, 10, 20}, {0x9, 3, 2}, {0x9, 2, 0}, {0x9, 0, 8}, {0xC, 0, 0}}));
  // Positions are taken relative to the view's render offset.
  g_calls.clear();
  v->render_x_offset = 4;
  v->render_y_offset = -6;
  drag(10, 20, {});
  EXPECT_EQ(g_calls, (std::vector<Call>{{0x43, 6, 26}}));
}

// With automatic updates the view renders after each action an event ran: the drag
// steps, the end of the drag (with the view's default update) and a click.
TEST_F(MouseTest, AutomaticUpdatesFollowTheActionsAnEventRuns) {
  driver = KiDriverCreate(mouse_driver);
  ASSERT_NE(driver, nullptr);
  KiDriverSet(driver);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
  v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
  v->width = v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  int renders = 0;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    ++renders;
    return KtStatus{0};
  };
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, recorder()), 0u);
  // The press records its flags only: nothing runs, nothing renders.
  ASSERT_EQ(event(10, 10, kSnMousePress | kSnMouseButton | kSnMouseUpdate), 0u);
  EXPECT_EQ(renders, 0);
  // A move beyond the thresholds starts the drag and makes a step: one update.
  ASSERT_EQ(event(20, 10, kSnMouseButton | kSnMouseUpdate), 0u);
  EXPECT_EQ(renders, 1);
  ASSERT_EQ(event(25, 10, kSnMouseButton | kSnMouseUpdate), 0u);
  EXPECT_EQ(renders, 2);
  // The release ends the drag (its end call runs) and updates once more.
  ASSERT_EQ(event(25, 10, kSnMouseUpdate), 0u);
  EXPECT_EQ(g_calls.back(), (Call{0xC, 0, 0}));
  EXPECT_EQ(renders, 3);
  // A click runs its slot and updates once.
  drag(10, 10, {});
  EXPECT_EQ(renders, 3);  // no automatic update asked for
  ASSERT_EQ(event(10, 10, kSnMousePress | kSnMouseButton | kSnMouseUpdate), 0u);
  ASSERT_EQ(event(10, 10, kSnMouseUpdate), 0u);
  EXPECT_EQ(g_calls.back().flags & kSnMouseClick, kSnMouseClick);
  EXPECT_EQ(renders, 4);
}

TEST_F(MouseTest, SlotsTakeBuiltInIdsOrTheApplicationsFunctions) {
  // Defaults: none, then drag forwarding twice and click forwarding.
  const uintptr_t defaults[] = {0, 17, 17, 19};
  for (KtNat32 slot = 0; slot < kSnMouseSlots; ++slot) EXPECT_EQ(ks_sn_mouse_get_action(m, slot), defaults[slot]);
  EXPECT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotClick, recorder()), 0u);
  EXPECT_EQ(m->ids[kSnMouseSlotClick], kSnMouseApplicationAction);
  EXPECT_EQ(ks_sn_mouse_get_action(m, kSnMouseSlotClick), recorder());
  EXPECT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotClick, recorder()), 0x08000000u);
  EXPECT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotClick, 3), 0u);
  EXPECT_EQ(ks_sn_mouse_get_action(m, kSnMouseSlotClick), 3u);
  EXPECT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlots, 3), kSnBad);
  // The view's slot variables are the record's slots.
  _data fn = ki::data_func(reinterpret_cast<KtFunc>(recorder()));
  EXPECT_EQ(set(e, 0xB0802D, fn), 0u);
  EXPECT_EQ(ks_sn_mouse_get_action(m, kSnMouseSlotDoubleClick), recorder());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(get(e, 0xB0802B).value.func), 17u);
  EXPECT_EQ(set(e, 0xB08019, ki::data_func(reinterpret_cast<KtFunc>(uintptr_t{1}))), 0u);
  EXPECT_EQ(m->actions[kSnMouseSlotDrag], ks_sn_mouse_builtin(1));
  // The drag slot forwarding to itself does nothing instead of looping.
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 17), 0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotClick, 17), 0u);
  drag(5, 5, {{20, 0}});
  drag(5, 5, {});
  EXPECT_EQ(m->state & kSnMouseForwarding, 0u);
  // A fresh record's work surface is none with the stored radius 0.
  EXPECT_EQ(m->surface.kind, kSnSurfaceNone);
  EXPECT_EQ(m->surface.radius_mode, kSnRadiusStored);
  // A copied view takes the bindings, the surface and the axis over, not their
  // validity.
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotMove, recorder()), 0u);
  const KtDouble at[3] = {1, 2, 3}, up[3] = {0, 0, 1};
  ASSERT_EQ(ks_sn_mouse_set_work_surface(m, kSnSurfacePlane, reinterpret_cast<uintptr_t>(at),
                                         reinterpret_cast<uintptr_t>(up), 0.0),
            0u);
  ASSERT_TRUE(m->built & kSnSurfaceValid);
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  KtSnMouse *cm = ks_sn_session_view_data(copy)->mouse;
  ASSERT_NE(cm, nullptr);
  EXPECT_NE(cm, m);
  EXPECT_EQ(ks_sn_mouse_get_action(cm, kSnMouseSlotMove), recorder());
  EXPECT_EQ(cm->view_record, ks_sn_session_view_data(copy));
  EXPECT_EQ(cm->surface.kind, kSnSurfacePlane);
  EXPECT_EQ(cm->surface.frame.point[2], 3.0f);
  EXPECT_EQ(cm->built, 0u);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
}

TEST_F(MouseTest, AStopIgnoresEventsUntilThePressAfterIt) {
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, recorder()), 0u);
  ASSERT_EQ(event(10, 10, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_EQ(event(20, 10, kSnMouseButton | kSnMouseStop), 0u);
  ASSERT_EQ(event(30, 10, kSnMouseButton), 0u);
  ASSERT_EQ(event(30, 10, 0), 0u);
  EXPECT_TRUE(g_calls.empty());
  drag(10, 10, {});
  EXPECT_EQ(g_calls.size(), 1u);
  // A failing start stops the interaction as well; the press after it starts afresh.
  g_calls.clear();
  g_answer = kSnBad;
  ASSERT_EQ(event(10, 10, kSnMousePress | kSnMouseButton), 0u);
  EXPECT_EQ(event(20, 10, kSnMouseButton), kSnBad);
  EXPECT_EQ(event(30, 10, kSnMouseButton), 0u);
  EXPECT_EQ(g_calls.size(), 1u);
  g_answer = 0;
  drag(10, 10, {{5, 0}});
  EXPECT_EQ(g_calls.size(), 4u);
  // A view without a render size refuses and stops.
  v->render_width = 0;
  EXPECT_EQ(event(10, 10, kSnMousePress | kSnMouseButton), kSnBad);
  EXPECT_NE(m->state & kSnMouseStopped, 0u);
  EXPECT_EQ(ks_sn_mouse_current(), nullptr);
}

TEST_F(MouseTest, RendersDuringAnEventAskTheMouseWhetherToStop) {
  driver = g_driver = KiDriverCreate(mouse_driver);
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, ki::as_func(own_check)), 0u);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, reinterpret_cast<uintptr_t>(&check_in_action)), 0u);
  g_checks.clear();
  {
    sntest::Recorder go_on(0);
    drag(5, 5, {});
    EXPECT_EQ(go_on.numbered(501).size(), 1u);
  }
  {
    sntest::Recorder stop(KI_ANSWER_STOP);
    drag(5, 5, {});
    // Radiosity shooting for a picture is never stopped from here.
    v->view_int_flags |= kSnViewRadiosityBusy;
    drag(5, 5, {});
    v->view_int_flags &= ~kSnViewRadiosityBusy;
  }
  EXPECT_EQ(g_checks, (std::vector<KtStatus>{0, 64, 0}));
  // The driver's own check is back after each event.
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_CHECK_INTERRUPT), ki::as_func(own_check));
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  e = nullptr;
}

// Each camera action, driven by one drag step, against the view call it stands for.
TEST_F(MouseTest, CameraActionsMoveTheViewAsTheirViewCalls) {
  struct Case {
    const char *name;
    KtNat32 action, sense;
    KtInt32 px, py, dx, dy;
    std::function<KtStatus(KtView)> direct;
  };
  const Case cases[] = {
      {"orbit half width", 1, 0, 50, 50, 100, 0, [](KtView w) { return KiViewOrbit(w, 90, 0); }},
      {"orbit reversed", 1, kSnSenseOrbit, 50, 50, 100, 0, [](KtView w) { return KiViewOrbit(w, -90, 0); }},
      {"orbit down", 1, 0, 50, 20, 0, 50, [](KtView w) { return KiViewOrbit(w, 0, -45); }},
      {"pan", 4, 0, 50, 50, 20, 0, [](KtView w) { return KiViewPan(w, 18, 0); }},
      {"zoom across", 3, 0, 50, 50, 20, 0, [](KtView w) { return KiViewZoom(w, 1.1); }},
      {"zoom down", 3, 0, 50, 50, 0, 10, [](KtView w) { return KiViewZoom(w, 0.9); }},
      {"zoom past nothing", 3, 0, 50, 0, 0, 150, [](KtView w) { return KiViewZoom(w, 0.01); }},
      {"move back", 5, 0, 50, 50, 0, 10, [](KtView w) { return KiViewMove(w, 1.1); }},
      {"move past the target", 5, kSnSenseMove, 50, 0, 0, 150, [](KtView w) { return KiViewMove(w, 0.01); }},
      {"roll through the centre", 7, 0, 100, 50, 20, 0, [](KtView w) { return KiViewRoll(w, 18); }},
      {"roll reversed", 7, kSnSenseRoll, 100, 50, 20, 0, [](KtView w) { return KiViewRoll(w, -18); }},
      {"roll below the centre", 7, 0, 100, 80, 20, 0, [](KtView w) { return KiViewRoll(w, -18); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KiViewDestroy(view());
    v->view_copy = KiViewCreate();
    KtView expected = KiViewCopy(view());
    ASSERT_EQ(c.direct(expected), 0u);
    sense(c.sense);
    ASSERT_FALSE(KI_FAILED(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, c.action)));
    // The start does nothing: a press and a click leave the camera alone.
    const Camera before = camera(view());
    drag(c.px, c.py, {});
    expect_same(camera(view()), before);
    EXPECT_GT(apart(before, camera(expected)), 1e-3);  // the case moves the camera
    drag(c.px, c.py, {{c.dx, c.dy}});
    expect_same(camera(view()), camera(expected));
    KiViewDestroy(expected);
  }
}

TEST_F(MouseTest, RubberBandsSmallerThanTenPixelsAreTheWholeView) {
  struct Case {
    const char *name;
    KtNat32 sense;
    bool zoom_out;
    KtInt32 px, py, ax, ay;
    KtInt32 r[4];
  };
  // Full-view half extents are 100 and 50.
  const Case cases[] = {
      {"band", 0, false, 5, 5, 20, 30, {5, 25, 5, 35}},
      {"odd band", 0, false, 5, 5, 21, -31, {5, 25, -25, 5}},
      {"narrow band", 0, false, 5, 5, 9, 30, {-91, 109, -30, 70}},
      {"centred band", kSnSenseCentred, false, 50, 50, 5, -6, {45, 55, 44, 56}},
      {"narrow centred band", kSnSenseCentred, false, 50, 50, 4, 30, {-50, 150, 0, 100}},
      // A leftward drag zooms out: the band grows past the view with its length.
      {"zoom out flat", 0, true, 150, 50, -100, 0, {0, 200, 0, 100}},
      {"zoom out band", 0, true, 150, 50, -100, 50, {-50, 250, 0, 150}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m->camera_sense = c.sense;
    m->press_x = c.px;
    m->press_y = c.py;
    m->acc_dx = c.ax;
    m->acc_dy = c.ay;
    KtInt32 r[4] = {};
    sn_mouse_get_viewport(m, c.zoom_out, r);
    EXPECT_EQ(std::vector<KtInt32>(r, r + 4), std::vector<KtInt32>(c.r, c.r + 4));
  }
}

TEST_F(MouseTest, SubImagesFromADragAreClampedToTheRenderAndEmptyOnesAreNone) {
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 10), 0u);
  // Leftward from near the corner: clamped at the left edge, not wrapped round.
  drag(5, 5, {{-20, 30}});
  ASSERT_NE(v->view_int_flags & kSnViewSubImage, 0u);
  EXPECT_EQ(std::vector<KtNat32>(v->sub_image, v->sub_image + 4), (std::vector<KtNat32>{0, 5, 5, 35}));
  // Past the right and bottom edges: cut at the render size.
  drag(190, 90, {{40, 30}});
  EXPECT_EQ(std::vector<KtNat32>(v->sub_image, v->sub_image + 4), (std::vector<KtNat32>{190, 200, 90, 100}));
  // A click clears it; so do a small band and one wholly outside the render.
  drag(5, 5, {});
  EXPECT_EQ(v->view_int_flags & kSnViewSubImage, 0u);
  for (auto [x, y, dx, dy] : {std::tuple{5, 5, 9, 30}, std::tuple{-40, 5, -20, 30}}) {
    drag(5, 5, {{20, 30}});
    ASSERT_NE(v->view_int_flags & kSnViewSubImage, 0u);
    drag(x, y, {{dx, dy}});
    EXPECT_EQ(v->view_int_flags & kSnViewSubImage, 0u) << x << " " << dx;
  }
}

}  // namespace
namespace {

// A view whose mouse record can't be made refuses the event; a copy that can't make
// one is no copy; neither leaves anything behind.
TEST_F(MouseTest, MouseRecordsThatRunOutOfMemoryLeaveNothingBehind) {
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, recorder()), 0u);
  int copied = 0, refused = 0;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtEntity *copy = KiEntityCopy(e, nullptr);
    if (!copy) return;
    ++copied;
    KtSessionViewData *cv = ks_sn_session_view_data(copy);
    ASSERT_NE(cv->mouse, nullptr);
    EXPECT_EQ(ks_sn_mouse_get_action(cv->mouse, kSnMouseSlotDrag), recorder());
    // A fresh view makes its record on its first event.
    _KtEntity *fresh = KiEntityCreateSessionView("fresh", session, nullptr, nullptr, nullptr);
    if (fresh) {
      ks_sn_session_view_data(fresh)->render_width = kWidth;
      ks_sn_session_view_data(fresh)->render_height = kHeight;
      ks_sn_session_view_data(fresh)->view_copy = KiViewCreate();
      const KtStatus s = KiEntityAction(fresh, kMouseEvent, KtEntityWord{1}, KtEntityWord{1}, KtEntityWord{3});
      if (s == kSnNoMemory) ++refused;
      EXPECT_EQ(KiEntityDestroy(fresh), 0u);
    }
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
  });
  EXPECT_GT(runs, 3u);
  EXPECT_GT(copied, 0);
  EXPECT_GT(refused, 0);
}

// The end of a band sets the view's window on it (on a perspective view, kind 0).
TEST_F(MouseTest, TheEndOfAWindowBandSetsTheViewWindowOnTheBand) {
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 22), 0u);
  KtView expected = KiViewCopy(view());
  const KtInt32 band[4] = {50, 90, 50, 70};  // 40 by 20 pixels from (50, 50)
  ASSERT_EQ(KiViewSetWindow(expected, band, 0, nullptr), 0u);
  const Camera before = camera(view());
  drag(50, 50, {{40, 20}});
  EXPECT_GT(apart(before, camera(view())), 1e-3);
  expect_same(camera(view()), camera(expected));
  KiViewDestroy(expected);
}

}  // namespace
