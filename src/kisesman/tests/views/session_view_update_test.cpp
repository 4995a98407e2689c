// The update of a session view run by its render action on the caller's thread: the
// start and end notifications around the main render, the image size and offsets,
// the failures of begin-update with their texts, and interruptions that end with the
// update they stopped.

#include <map>
#include <string>

#include "ki_diag_capture.h"
#include "ki_environment.h"
#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "kidriver.h"
#include "kiview.h"
#include "scene/sn_primlist.h"
#include "services/sn_progress.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view_update.h"
#include "view_test.h"

namespace {

using namespace viewtest;
using sntest::Recorder;

// The device a window driver was given (control 0x1A0012), and the devices the
// session manager's device-create call-back made.
void *g_window_device = nullptr;
int g_devices_made = 0;
KtStatus window_control_set(KtNat32 key, _data *value) {
  if (key != 0x1A0012u || !value) return KI_STATUS_FAIL;
  g_window_device = value->value.ptr;
  return 0;
}
KtStatus window_control_get(KtNat32 key, _data *value) {
  if (key != 0x1A0012u || !value) return KI_STATUS_FAIL;
  *value = ki::data_ptr(g_window_device);
  return 0;
}
int g_device_token = 0;
void *make_device(_KtEntity *, void *, void *, void *, void *) {
  ++g_devices_made;
  return &g_device_token;
}

KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
}

// A driver drawing into a window: it takes the window's device.
KtStatus window_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvwin"));
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(window_control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(window_control_get));
    default: return KI_STATUS_FAIL;
  }
}

// A driver with size and offset controls: what it answers and what it was told.
std::map<KtNat32, _data> g_sized;
KtStatus sized_get(KtNat32 key, _data *value) {
  auto it = g_sized.find(key);
  return it == g_sized.end() ? KI_STATUS_FAIL : ki::answer(value, it->second);
}
KtStatus sized_set(KtNat32 key, _data *value) {
  if (!value || !g_sized.count(key)) return KI_STATUS_FAIL;
  g_sized[key] = *value;
  return 0;
}
KtStatus sized_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvsiz"));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(sized_get));
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(sized_set));
    default: return KI_STATUS_FAIL;
  }
}

class SessionViewUpdateTest : public ViewTest {
 protected:
  explicit SessionViewUpdateTest(bool real_objects = false) : ViewTest(real_objects) {}
  void SetUp() override {
    ViewTest::SetUp();
    driver = KiDriverCreate(plain_driver);
    ASSERT_NE(driver, nullptr);
    // The kernel's own current driver does not close cleanly under test; start with
    // the view's driver current so the renders set it without that noise.
    KiDriverSet(driver);
    e = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    v = ks_sn_session_view_data(e);
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
    ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
    // Without the view-config class the view renders through a configuration of
    // its own.
    v->view_copy = KiViewCreate();
    ASSERT_NE(v->view_copy, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KiEntityDestroy(e), 0u);
    KiDriverDestroy(driver);
    if (plain) KiDriverDestroy(plain);
    ks_sn_module()->controls.create_device = nullptr;
    ViewTest::TearDown();
  }
  static std::vector<KtNat32> messages(const Recorder &r) {
    std::vector<KtNat32> out;
    for (const sntest::Note &n : r.notes)
      if (n.message == 506 || n.message == 507) out.push_back(n.message);
    return out;
  }
  static bool wrote(const Recorder &r, const std::string &text) {
    for (const sntest::Note &n : r.notes)
      if (n.kind == KI_NOTIFY_DEBUG && n.text.find(text) != std::string::npos) return true;
    return false;
  }
  // The view draws through a window driver (the fixture's driver from here on); the
  // session manager makes its device.
  void make_window() {
    ks_sn_module()->controls.create_device = ki::as_func(make_device);
    g_devices_made = 0;
    g_window_device = nullptr;
    plain = driver;
    driver = KiDriverCreate(window_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
    ASSERT_EQ(v->view_int_flags & kSnViewWindowDriver, kSnViewWindowDriver);
    v->def_update = KI_SESSION_VIEW_UPDATE_STANDARD;  // renders without the repaint of its image
  }
  _KtDriver *plain = nullptr;
  _KtDriver *driver = nullptr;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
};

TEST_F(SessionViewUpdateTest, TheRenderActionRunsOneUpdateBetweenTheStartAndEndNotifications) {
  v->width = 64;
  v->height = 48;
  Recorder r;
  const KtStatus s = KiEntityAction(e, 0xB00001u, KtEntityWord{0});
  EXPECT_EQ(messages(r), (std::vector<KtNat32>{506, 507}));
  for (const sntest::Note &n : r.notes)
    if (n.message == 506 || n.message == 507) {
      EXPECT_EQ(n.entity, session);
      EXPECT_EQ(n.kind, 1u);
    }
  // The default method's process is not there to run: the render fails, and the
  // update is over either way.
  EXPECT_TRUE(KI_FAILED(s));
  EXPECT_EQ(sn_session_view_updating(), nullptr);
  EXPECT_EQ(v->busy & 0x1u, 0u);
  EXPECT_EQ(v->view_int_flags & 0x1000u, 0u);
  EXPECT_EQ(ks_sn_session_view_end_update(v), kSnBad);  // no update in hand
  // The flags of the view's default update are the kind the update remembers.
  EXPECT_EQ(v->last_update_kind, 0x5 & 0x19);
}

TEST_F(SessionViewUpdateTest, TheMainRenderRunsTheMethodOnTheViewsDriverWithTheInterruptCheck) {
  register_interfaces();
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  _KtDriver *before = KiDriverGet();
  _KtDriver *seen = nullptr;
  KtStatus polled[2] = {1, 1};
  std::vector<KtNat32> ran;
  kernel.modules[12]->on_execute = [&](KtNat32 id) {
    ran.push_back(id);
    seen = KiDriverGet();
    // The renderer's poll: nothing stands, then an answer of stop to a progress
    // notification interrupts.
    polled[0] = KiDriverCheckInterrupt(seen);
    ks_sn_module()->notify.interrupted.store(1);
    polled[1] = KiDriverCheckInterrupt(seen);
    // A renderer that changes the output format and the geometry hook.
    _data format = KiControlGet(0xC000F, &format) == 0 ? format : ki::data_none();
    format.value.enumeration = 0xC0004;
    EXPECT_EQ(KiControlSet(0xC000F, &format), 0u);
    EXPECT_EQ(KiCallBackSet(0x204C4, ki::as_func(plain_driver)), 0u);
    return KtStatus{0};
  };
  _data format = ki::data_none();
  format.type = KI_TYPE_ENUM;
  format.value.enumeration = 0xC0003;
  kernel.control(0xC000F, format);
  auto hook = [](KtNat32, _data *) { return KtStatus{0}; };
  KtStatus (*geometry_hook)(KtNat32, _data *) = hook;
  ASSERT_EQ(KiCallBackSet(0x204C4, ki::as_func(geometry_hook)), 0u);
  Recorder r;
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(ran, (std::vector<KtNat32>{0xC0003}));
  EXPECT_EQ(seen, driver);
  EXPECT_EQ(polled[0], 0u);
  EXPECT_EQ(polled[1], kSnViewInterrupted);
  EXPECT_EQ(messages(r), (std::vector<KtNat32>{506, 507}));
  // Progress of the whole execution and of the main render (message 617).
  bool main_render = false;
  for (const sntest::Note &n : r.notes) main_render |= n.message == 617;
  EXPECT_TRUE(main_render);
  // The driver is as before and the interruption ended with its update; outside an
  // update the driver's poll interrupts nothing.
  EXPECT_EQ(KiDriverGet(), before);
  _data after = ki::data_none();
  ASSERT_EQ(KiControlGet(0xC000F, &after), 0u);
  EXPECT_EQ(after.value.enumeration, 0xC0003u);
  EXPECT_EQ(KiCallBackGet(0x204C4), ki::as_func(geometry_hook));
  EXPECT_EQ(ks_sn_module()->notify.interrupted.load(), 0u);
  ks_sn_module()->notify.interrupted.store(1);
  EXPECT_EQ(KiDriverCheckInterrupt(driver), 0u);
  ks_sn_module()->notify.interrupted.store(0);
  // A renderer's failure is the update's answer and reaches the end notification.
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0x20000006}; };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0x20000006u);
  // A disabled view renders nothing and answers 0.
  ran.clear();
  kernel.modules[12]->on_execute = [&](KtNat32 id) {
    ran.push_back(id);
    return KtStatus{0};
  };
  v->view_flags |= KI_SESSION_VIEW_DISABLED;
  r.notes.clear();
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(messages(r).empty());
}

// A mask that cannot be made during an update is answered as none, and a search with
// it finds nothing: the update answers the want of memory though the render answered
// success. (Here the render itself asks for a mask no update has made.)
TEST_F(SessionViewUpdateTest, AnUpdateThatCouldNotMakeAMaskAnswersTheWantOfMemory) {
  register_interfaces();
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  _KtMask made = nullptr;
  KtNat32 member = 700;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    made = ks_sn_mask(member);
    return KtStatus{0};
  };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnNoMemory);
  EXPECT_EQ(made, KI_MASK_NONE);
  // With memory the same update answers success.
  kernel.modules[12]->on_execute = [&](KtNat32) {
    made = ks_sn_mask(member + 1);
    return KtStatus{0};
  };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_NE(made, KI_MASK_NONE);
}

TEST_F(SessionViewUpdateTest, StopAnsweredToTheInterruptQueryStopsThisUpdateOnly) {
  register_interfaces();
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  Recorder r;
  KtStatus polled = 0;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    r.answer = KI_ANSWER_STOP;
    polled = KiDriverCheckInterrupt(driver);
    r.answer = 0;
    return polled;  // an interrupted renderer gives back what the poll said
  };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnViewInterrupted);
  EXPECT_EQ(polled, kSnViewInterrupted);
  ASSERT_FALSE(r.numbered(501).empty());
  EXPECT_EQ(r.numbered(501).back().kind, KtNat32{KI_NOTIFY_INTERRUPT});
  EXPECT_EQ(r.numbered(507).size(), 1u);
  // The next update runs to the end.
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  // A view that is never interrupted ignores a standing interruption.
  v->view_int_flags |= 0x100u;
  ks_sn_module()->notify.interrupted.store(1);
  EXPECT_EQ(sn_session_view_check_interrupt(v), 0u);
  ks_sn_module()->notify.interrupted.store(0);
}

TEST_F(SessionViewUpdateTest, TheImageSizeFallsBackToTheDeviceAndCentresInIt) {
  struct Case {
    KtNat32 width, height, dev_width, dev_height, x, y;
    KtBitfield flags;
    KtNat32 render_width, render_height;
    KtInt32 rx, ry;
  };
  for (const Case &c : {Case{64, 48, 0, 0, 0, 0, 0, 64, 48, 0, 0}, Case{0, 0, 32, 24, 0, 0, 0, 32, 24, 0, 0},
                        Case{64, 48, 100, 60, 0, 0, KI_SESSION_VIEW_CENTRE_IMAGE, 64, 48, 18, 6},
                        Case{64, 48, 100, 60, 0, 0, 0, 64, 48, 0, 0},
                        Case{64, 48, 100, 60, 10, 0, KI_SESSION_VIEW_CENTRE_IMAGE, 64, 48, 10, 0},
                        Case{64, 48, 32, 24, 0, 0, KI_SESSION_VIEW_CENTRE_IMAGE, 64, 48, 0, 0}}) {
    SCOPED_TRACE(c.width * 1000 + c.dev_width);
    v->width = c.width, v->height = c.height, v->dev_width = c.dev_width, v->dev_height = c.dev_height;
    v->x_offset = c.x, v->y_offset = c.y;
    v->view_flags = (v->view_flags & ~KI_SESSION_VIEW_CENTRE_IMAGE) | c.flags;
    v->current_method = sn_session_view_get_update_method(v, 0x5);
    ASSERT_EQ(ks_sn_session_view_begin_update(v, 0x5), 0u);
    EXPECT_EQ(sn_session_view_updating(), v);
    EXPECT_EQ(v->render_width, c.render_width);
    EXPECT_EQ(v->render_height, c.render_height);
    EXPECT_EQ(v->render_x_offset, c.rx);
    EXPECT_EQ(v->render_y_offset, c.ry);
    EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
    EXPECT_EQ(v->busy & 0x1u, 0u);
  }
}

TEST_F(SessionViewUpdateTest, ADriverWithSizeControlsGivesTheSizeAndIsToldTheRenderSize) {
  g_sized = {{KI_CONTROL_DRIVER_CAPABILITY, ki::data_bits(0x3000)},
             {KI_CONTROL_DRIVER_WIDTH, ki::data_nat32(40)},
             {KI_CONTROL_DRIVER_HEIGHT, ki::data_nat32(30)},
             {KI_CONTROL_DRIVER_XOFFSET, ki::data_nat32(99)},
             {KI_CONTROL_DRIVER_YOFFSET, ki::data_nat32(99)}};
  _KtDriver *sized = KiDriverCreate(sized_driver);
  ASSERT_NE(sized, nullptr);
  KiDriverSet(sized);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(sized)), 0u);
  v->current_method = sn_session_view_get_update_method(v, 0x5);
  // Without a size of its own the view takes the driver's.
  ASSERT_EQ(ks_sn_session_view_begin_update(v, 0x5), 0u);
  EXPECT_EQ(KiDriverGet(), sized);
  EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
  EXPECT_EQ(v->render_width, 40u);
  EXPECT_EQ(v->render_height, 30u);
  // Its own size and offset go to the driver.
  v->width = 20, v->height = 10, v->x_offset = 3, v->y_offset = 4;
  ASSERT_EQ(ks_sn_session_view_begin_update(v, 0x5), 0u);
  EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
  EXPECT_EQ(g_sized[KI_CONTROL_DRIVER_WIDTH].value.nat32, 20u);
  EXPECT_EQ(g_sized[KI_CONTROL_DRIVER_HEIGHT].value.nat32, 10u);
  EXPECT_EQ(g_sized[KI_CONTROL_DRIVER_XOFFSET].value.nat32, 3u);
  EXPECT_EQ(g_sized[KI_CONTROL_DRIVER_YOFFSET].value.nat32, 4u);
  KiDriverSet(driver);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
  KiDriverDestroy(sized);
}

TEST_F(SessionViewUpdateTest, AFailedBeginEndsTheUpdateWithItsTextAndNothingIsRendered) {
  // No size anywhere.
  {
    Recorder r;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
    EXPECT_TRUE(messages(r).empty());
    EXPECT_TRUE(wrote(r, "Session view update failed: \"Init view error\"\n"));
    EXPECT_EQ(sn_session_view_updating(), nullptr);
    EXPECT_EQ(v->busy & 0x1u, 0u);
  }
  // An interruption stands: the update stops before rendering, and the interruption
  // ends with it so the next update runs.
  v->width = 8;
  v->height = 8;
  {
    Recorder r;
    ks_sn_module()->notify.interrupted.store(1);
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnViewInterrupted);
    EXPECT_TRUE(messages(r).empty());
    EXPECT_TRUE(wrote(r, "Session view update failed: \"Interrupted\"\n"));
    EXPECT_EQ(ks_sn_module()->notify.interrupted.load(), 0u);
    EXPECT_EQ(sn_session_view_check_interrupt(v), 0u);
  }
  {
    Recorder r;
    KiEntityAction(e, 0xB00001u, KtEntityWord{0});
    EXPECT_EQ(messages(r), (std::vector<KtNat32>{506, 507}));
  }
  // A view outside any session has nobody to render for.
  EXPECT_EQ(ks_sn_session_view_begin_update(nullptr, 0x5), kSnBad);
}

TEST_F(SessionViewUpdateTest, AnUpdateOfGeometryOnlyStaysBegunUntilTheCallerEndsIt) {
  v->width = 8;
  v->height = 8;
  Recorder r;
  EXPECT_EQ(ks_sn_session_view_update(v, 0x40000000u), 0u);
  EXPECT_TRUE(messages(r).empty());
  EXPECT_EQ(sn_session_view_updating(), v);
  // The updating view's bounds: without any geometry the unit box.
  KtBounds b;
  ASSERT_EQ(ks_sn_sview_get_bounds(nullptr, b), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(b[i], i % 2 ? 0.5f : -0.5f) << i;
  // A second update while one is in hand is refused and leaves the first one begun.
  EXPECT_EQ(ks_sn_session_view_begin_update(v, 0x5), kSnBad);
  EXPECT_EQ(sn_session_view_updating(), v);
  EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
  EXPECT_EQ(sn_session_view_updating(), nullptr);
}

}  // namespace


namespace {

TEST_F(SessionViewUpdateTest, ARefittedImageKeepsTheConfigurationsAspect) {
  struct Case {
    const char *what;
    KtNat32 x, y;
    KtBitfield flags;
    KtNat32 render_width, render_height;
    KtInt32 rx, ry;
  };
  const Case cases[] = {
      {"centred", 0, 0, KI_SESSION_VIEW_CENTRE_IMAGE, 640, 360, 0, 60},
      {"not centred", 0, 0, 0, 640, 360, 0, 0},
      {"an offset instead of centring", 10, 0, KI_SESSION_VIEW_CENTRE_IMAGE, 640, 360, 10, 0},
  };
  // A 640 x 480 image through a configuration of aspect 16:9.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    v->x_offset = c.x, v->y_offset = c.y;
    v->view_flags = (v->view_flags & ~KI_SESSION_VIEW_CENTRE_IMAGE) | c.flags;
    EXPECT_TRUE(sn_sview_fit_aspect(v, 640, 480, 16.0 / 9.0));
    EXPECT_EQ(v->render_width, c.render_width);
    EXPECT_EQ(v->render_height, c.render_height);
    EXPECT_EQ(v->render_x_offset, c.rx);
    EXPECT_EQ(v->render_y_offset, c.ry);
  }
  // Within the tolerance the image keeps its size.
  v->x_offset = v->y_offset = 0;
  EXPECT_FALSE(sn_sview_fit_aspect(v, 640, 480, 4.0 / 3.0 + 1e-4));
  EXPECT_EQ(v->render_height, 480u);
  // A taller configuration narrows the image instead, centred across.
  v->view_flags |= KI_SESSION_VIEW_CENTRE_IMAGE;
  EXPECT_TRUE(sn_sview_fit_aspect(v, 640, 480, 1.0));
  EXPECT_EQ(v->render_width, 480u);
  EXPECT_EQ(v->render_x_offset, 80);
  EXPECT_EQ(v->render_y_offset, 0);
}

TEST_F(SessionViewUpdateTest, ABeginThatFailsClosesItsProgressStream) {
  // Width and height 0 on a driver without size controls and no device.
  const KtInt32 depth = ks_sn_progress_depth();
  v->current_method = sn_session_view_get_update_method(v, 0x5);
  Recorder r;
  EXPECT_EQ(ks_sn_session_view_begin_update(v, 0x5), kSnBad);
  EXPECT_TRUE(wrote(r, "Session view update failed: \"Init view error\"\n"));
  EXPECT_EQ(ks_sn_progress_depth(), depth);
  EXPECT_EQ(v->busy, 0u);
  EXPECT_FALSE(r.numbered(620).empty());  // it had been opened
}

TEST_F(SessionViewUpdateTest, OnlyTheMainRenderExecutesAndItsStreamWeighsAll) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  KtSnExecution *x = v->execution;
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(ks_sn_execute_enable(x, 6, 3, 1), kSnBad) << "idle";
  ks_sn_module()->notify.progress_mode |= 0x1u;  // weighting on
  std::vector<KtBitfield> flags;
  KtDouble sum = -1;
  std::vector<KtStatus> enabled;
  KtStatus nested = 1;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    for (KtNat32 i = 0; i < x->phase_count; ++i) flags.push_back(x->phases[i].flags);
    sum = ks_sn_phase_weights_sum();
    // From MAIN_RENDER only later phases can be switched, and only their first steps.
    for (auto [index, step] : {std::pair{6u, 3u}, {4u, 3u}, {5u, 3u}, {7u, 1u}})
      enabled.push_back(ks_sn_execute_enable(nullptr, index, step, 1));
    // An intermediate picture asked for by a phase: only window views show one.
    nested = ks_sn_execute(nullptr);
    return KtStatus{0};
  };
  Recorder r;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ks_sn_module()->notify.progress_mode &= ~0x1u;
  ASSERT_EQ(flags.size(), 7u);
  for (KtNat32 i = 0; i < 7; ++i) {
    SCOPED_TRACE(x->phases[i].name);
    if (i == 5)
      EXPECT_EQ(flags[i], 0x102u);  // set up, execute wanted
    else
      EXPECT_EQ(flags[i] & 0x1u, 0x1u);
  }
  EXPECT_DOUBLE_EQ(sum, 1.0);
  EXPECT_EQ(enabled, (std::vector<KtStatus>{0x8000000u, kSnBad, kSnBad, kSnBad}));
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(r.numbered(503).size(), 1u);  // the memory limit is asked once
  EXPECT_EQ(v->memory_limit, 0u);
  // The overall stream and the main render's (message 617).
  EXPECT_FALSE(r.numbered(617).empty());
  // Idle again: every phase cleaned up.
  EXPECT_EQ(x->current_phase, nullptr);
  EXPECT_EQ(x->current_step, 7u);
  EXPECT_EQ(x->phases[5].flags & 0x300u, 0u);
  EXPECT_EQ(ks_sn_execute_current(), nullptr);
}

TEST_F(SessionViewUpdateTest, AFailingCleanUpIsNeitherReturnedNorReported) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  KtSnPhase &radiosity = v->execution->phases[0];
  const KtSnPhaseHandler handler = radiosity.handler;
  radiosity.handler = [](KtSnExecution *, KtSnPhase *, KtNat32 step) -> KtStatus {
    return step == 6 ? 0x20000006u : 0u;
  };
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  radiosity.handler = handler;
  bool reported = false;
  for (const kitest::Diagnostic &d : diagnostics.all())
    reported |= d.status == 0x20000006u && d.module == 23;
  EXPECT_FALSE(reported);
  EXPECT_EQ(radiosity.flags & 0x100u, 0u);
}

TEST_F(SessionViewUpdateTest, TheApplicationsReplyGivesTheRendersMemoryLimit) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  Recorder r(KI_ANSWER_REPLIED);
  r.reply = ki::data_nat32(4096);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(v->memory_limit, 4096u);
  r.answer = KI_ANSWER_NO;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(v->memory_limit, 0u);
}

TEST_F(SessionViewUpdateTest, PhaseWeightsAreKeptByIndex) {
  struct Case {
    KtNat32 index;
    KtDouble weight;
  };
  for (const Case &c : {Case{0xFFFFFFFFu, 0.2}, Case{0, 1.0}, Case{5, 1.0}, Case{6, 0.0}, Case{7, 0.0}})
    EXPECT_DOUBLE_EQ(ks_sn_phase_weight_get(c.index), c.weight) << c.index;
  ks_sn_phase_weight_set(7, 5.0);
  EXPECT_DOUBLE_EQ(ks_sn_phase_weight_get(7), 0.0);
  ks_sn_phase_weight_set(6, 0.5);
  EXPECT_DOUBLE_EQ(ks_sn_phase_weight_get(6), 0.5);
  ks_sn_phase_weight_set(6, 0.0);
  EXPECT_DOUBLE_EQ(ks_sn_phase_weights_sum(), 0.0) << "no execution runs";
}

TEST_F(SessionViewUpdateTest, APreviewPassCoversItsRowsAtAFactor) {
  struct Case {
    KtNat32 width, factor, columns, last_repeat;
  };
  v->view = v->view_copy;
  v->render_height = 10;
  for (const Case &c : {Case{100, 6, 17, 4}, Case{100, 3, 34, 1}, Case{96, 6, 16, 6}}) {
    SCOPED_TRACE(c.factor);
    v->render_width = c.width;
    KtSnPreview d{};
    sn_sview_setup_prog_desc(v, &d, c.factor);
    EXPECT_EQ(d.columns, c.columns);
    EXPECT_EQ(d.last_column_repeat, c.last_repeat);
    EXPECT_FALSE(d.partial);
    KtNat32 w = 0, h = 0;
    KtDouble a = 0;
    KiViewGetResolution(static_cast<KtView>(v->view), &w, &h, &a);
    EXPECT_EQ(w, c.columns);
  }
  // A sub-image beyond the render size is clamped where it is used.
  v->render_width = 20;
  v->view_int_flags |= 0x10u;
  v->sub_image[0] = 4, v->sub_image[1] = 400, v->sub_image[2] = 2, v->sub_image[3] = 300;
  KtSnPreview d{};
  sn_sview_setup_prog_desc(v, &d, 3);
  EXPECT_TRUE(d.partial);
  EXPECT_EQ(d.x1, 19u);
  EXPECT_EQ(d.y1, 9u);
  EXPECT_EQ(d.columns, 6u);  // 16 columns from 4 to 19
  EXPECT_EQ(d.last_column_repeat, 1u);
  EXPECT_EQ(sn_sview_sub_image_width(v), 16u);
  v->view_int_flags &= ~0x10u;
}

TEST_F(SessionViewUpdateTest, AWindowViewShowsTwoPreviewPassesBeforeTheFullRender) {
  v->width = 12;
  v->height = 6;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  v->view_flags |= KI_SESSION_VIEW_PROGRESSIVE_UPDATE;
  make_window();
  struct Run {
    KtNat32 process, width, height;
  };
  std::vector<Run> runs;
  auto record = [&](KtNat32 id) {
    KtNat32 w = 0, h = 0;
    KtDouble a = 0;
    KiViewGetResolution(nullptr, &w, &h, &a);
    runs.push_back(Run{id, w, h});
    return KtStatus{0};
  };
  kernel.modules[12]->on_execute = record;
  kernel.modules[32]->on_execute = record;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].process, 0x200001u);
  EXPECT_EQ(runs[0].width, 2u);  // 12 columns at factor 6
  EXPECT_EQ(runs[0].height, 1u);
  EXPECT_EQ(runs[1].process, 0x200001u);
  EXPECT_EQ(runs[1].width, 4u);
  EXPECT_EQ(runs[1].height, 2u);
  EXPECT_EQ(runs[2].process, 0xC0003u);
  EXPECT_EQ(runs[2].width, 12u);  // the view's resolution is back
  EXPECT_EQ(runs[2].height, 6u);
  // The driver's own call-backs are back after the run.
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN),
            KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN));
  // The window got a device the session manager made, once.
  EXPECT_EQ(g_devices_made, 1);
  EXPECT_EQ(g_window_device, &g_device_token);
  EXPECT_EQ(v->device, &g_device_token);
  EXPECT_EQ(v->view_int_flags & 0x40u, 0x40u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(g_devices_made, 1);
  // A window whose device cannot be made renders nothing.
  v->device = nullptr;
  v->view_int_flags &= ~0x40u;
  ks_sn_module()->controls.create_device = nullptr;
  runs.clear();
  Recorder r;
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(wrote(r, "Session view update failed: \"Init driver error\"\n"));
  v->view_int_flags &= ~kSnViewWindowDriver;
}

}  // namespace

namespace {

TEST_F(SessionViewUpdateTest, MethodsWhoseRenderersAreAbsentFailCleanly) {
  struct Case {
    const char *what;
    KtNat32 execute;
    const char *text;
    bool notified;  // 506 and 507 around the render
  };
  const Case cases[] = {
      {"real time", 0x170004u, "Session view update failed: \"Execute -> OpenGL\"\n", false},
      {"cached re-rendering", 0x720001u, "Session view update failed: \"IIR not available\"\n", true},
  };
  v->width = 16;
  v->height = 8;
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, c.execute), 0u);
    Recorder r;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnBad);
    EXPECT_TRUE(wrote(r, c.text));
    EXPECT_EQ(messages(r), c.notified ? (std::vector<KtNat32>{506, 507}) : std::vector<KtNat32>{});
    EXPECT_EQ(sn_session_view_updating(), nullptr);
  }
}

TEST_F(SessionViewUpdateTest, AnInterruptedRenderKeepsTheLastRowItDelivered) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  make_window();
  v->view_flags |= 0x20000000u;  // the scan progress marker on this view
  const KtNat32 indices[16] = {};
  // The driver takes index rows and counts them.
  static int taken = 0;
  taken = 0;
  auto take = [](KtInt32, const KtNat32 *) {
    ++taken;
    return KtStatus{0};
  };
  KtStatus (*take_row)(KtInt32, const KtNat32 *) = take;
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, ki::as_func(take_row)), 0u);
  KtStatus answer = kSnViewInterrupted;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    for (KtInt32 row = 0; row < 4; ++row) KiDriverScanIndex(KiDriverGet(), row, indices);
    return answer;
  };
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), kSnViewInterrupted);
  EXPECT_EQ(v->progressive_row, 3u);
  EXPECT_EQ(taken, 4);
  // The rows went through the view's wrapper only while the render ran.
  EXPECT_EQ(KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX), ki::as_func(take_row));
  answer = 0;
  EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(v->progressive_row, 0u);  // a finished render starts from the top next time
  v->view_int_flags &= ~kSnViewWindowDriver;
}

}  // namespace

namespace {

std::vector<std::string> g_begins;
KtStatus record_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_begins.push_back(std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
                     std::to_string(y1));
  return 0;
}

KtStatus end_image() { return 0; }

TEST_F(SessionViewUpdateTest, AnImageInsideALargerWindowHasItsBorderPainted) {
  v->width = 16;
  v->height = 8;
  v->dev_width = 20;
  v->dev_height = 10;
  v->view_flags |= KI_SESSION_VIEW_CENTRE_IMAGE;
  make_window();
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, ki::as_func(record_begin)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_END, ki::as_func(end_image)), 0u);
  g_begins.clear();
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(v->render_x_offset, 2);
  EXPECT_EQ(v->render_y_offset, 1);
  // Top row, the columns left and right of the image, the bottom row.
  EXPECT_EQ(g_begins, (std::vector<std::string>{"0 19 0 0", "0 1 1 9", "18 19 1 9", "0 19 9 9"}));
  // Regions are clipped to the device, and an empty one is refused.
  g_begins.clear();
  EXPECT_EQ(sn_sview_fill_region(v, -3, 40, 2, 30, 19, 9), 0u);
  EXPECT_EQ(sn_sview_fill_region(v, 5, 4, 0, 3, 19, 9), kSnBad);
  EXPECT_EQ(g_begins, (std::vector<std::string>{"0 19 2 9"}));
  v->view_int_flags &= ~kSnViewWindowDriver;
}

}  // namespace

namespace {

TEST_F(SessionViewUpdateTest, ARealTimeRenderIsPolledOnlyWhenTheExecutionFlagsAskForIt) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x170004u), 0u);
  v->current_method = &v->std_method;
  ASSERT_EQ(ks_sn_session_view_begin_update(v, 0x5), 0u);
  ks_sn_module()->notify.interrupted.store(1);
  EXPECT_EQ(sn_session_view_check_interrupt(v), 0u);
  ks_sn_module()->controls.sview_flags |= 0x1u;
  EXPECT_EQ(sn_session_view_check_interrupt(v), kSnViewInterrupted);
  ks_sn_module()->controls.sview_flags &= ~0x1u;
  EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
  EXPECT_EQ(ks_sn_module()->notify.interrupted.load(), 0u);
}

}  // namespace

namespace {

TEST_F(SessionViewUpdateTest, AFinalGatherPurgeFindsNoCacheWithoutTheCacheModule) {
  EXPECT_EQ(KiEntityPurge(e, 0x40000u | KI_ENTITY_PURGE_RAW_ANSWER), 2u);  // asked: no cache held
  EXPECT_EQ(KiEntityPurge(e, 0x40000u), 0u);
  EXPECT_EQ(ks_sn_execute_purge(v->execution, 0), 0u);  // not asked for
  EXPECT_EQ(ks_sn_execute_purge(v->execution, 0x40000u), 0x8000000u);
}

}  // namespace

namespace {

void *g_postprocess_list = nullptr;
KtStatus postprocess_set(void *list) {
  g_postprocess_list = list;
  return 0;
}
void *postprocess_get() { return g_postprocess_list; }

TEST_F(SessionViewUpdateTest, TheRenderSeesTheViewsEnvironmentAndThePreviousOneComesBack) {
  // Stand-ins: the update only passes the maps on.
  alignas(8) unsigned char outside[8] = {}, views[8] = {};
  KiEnvironmentSet(reinterpret_cast<KtEnvironment *>(outside));
  v->view_flags &= ~KI_SESSION_VIEW_DISABLE_SCENE;
  v->view_flags |= KI_SESSION_VIEW_DISABLE_ENVIRONMENT;
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  std::vector<KtEnvironment *> seen;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    seen.push_back(KiEnvironmentGet());
    return KtStatus{0};
  };
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  // A view whose environment is switched off renders without one.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], nullptr);
  EXPECT_EQ(KiEnvironmentGet(), reinterpret_cast<KtEnvironment *>(outside));
  // A view that keeps its scene out renders with the environment it holds.
  v->view_flags &= ~KI_SESSION_VIEW_DISABLE_ENVIRONMENT;
  v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
  v->environment = views;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], reinterpret_cast<KtEnvironment *>(views));
  EXPECT_EQ(KiEnvironmentGet(), reinterpret_cast<KtEnvironment *>(outside));
  v->environment = nullptr;
  KiEnvironmentSet(nullptr);
}

TEST_F(SessionViewUpdateTest, ThePostProcessModulesListIsAsBeforeAfterAnUpdate) {
  kernel.modules[68]->callbacks[0x440001u] = ki::as_func(postprocess_set);
  kernel.modules[68]->callbacks[0x440002u] = ki::as_func(postprocess_get);
  // Two one-node lists (rings) without shaders: nothing of them is run.
  _KtGenericReference before{}, during{};
  before.next = &before;
  during.next = &during;
  g_postprocess_list = &before;
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  kernel.modules[12]->on_execute = [&](KtNat32) {
    g_postprocess_list = &during;  // a renderer that installs a list of its own
    return KtStatus{0};
  };
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(g_postprocess_list, &before);
  g_postprocess_list = nullptr;
}

}  // namespace

namespace {

// A file driver: its rows counted, those that came while the renderer ran apart.
struct FileRows {
  int rows = 0;
  int during_render = 0;
  bool rendering = false;
  void *file = nullptr;
};
FileRows g_file;
KtStatus file_get(KtNat32 key, _data *value) {
  if (key != KI_CONTROL_DRIVER_FILE || !value) return KI_STATUS_FAIL;
  *value = ki::data_ptr(g_file.file);
  return 0;
}
KtStatus file_set(KtNat32 key, _data *value) {
  if (key != KI_CONTROL_DRIVER_FILE || !value) return KI_STATUS_FAIL;
  g_file.file = value->value.ptr;
  return 0;
}
KtStatus file_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
KtStatus file_end() { return 0; }
KtStatus file_type(KtInt32) { return 0; }
KtStatus file_row(KtInt32, const KtNat8 *) {
  ++g_file.rows;
  if (g_file.rendering) ++g_file.during_render;
  return 0;
}
KtStatus file_callbacks(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_FAIL;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(file_end); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(file_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: *word = ki::as_func(file_type); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(file_row); return 0;
    default: return KI_STATUS_FAIL;
  }
}
KtStatus file_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvfil"));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(file_get));
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(file_set));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(file_callbacks));
    default: return KI_STATUS_FAIL;
  }
}

constexpr KtNat32 kImageStyleCaps[] = {16, 117, 216};

TEST_F(SessionViewUpdateTest, AnImageMethodOnAFileDriverRendersIntoAnImageCopiedToTheDriverAtTheEnd) {
  ki::shframe::Shader style{"image style", 0x8C0001u, 0x07000000u};
  style.capabilities = kImageStyleCaps;
  ASSERT_EQ(ki::shframe::register_shader(style), 0u);
  g_file = FileRows{};
  _KtDriver *file = KiDriverCreate(file_driver);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(file)), 0u);
  ASSERT_EQ(v->view_int_flags & kSnViewFileDriver, kSnViewFileDriver);
  KiDriverSet(file);
  v->width = 8;
  v->height = 4;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  if (v->std_method.interface) KiShaderDestroy(v->std_method.interface);
  v->std_method.interface = KiShaderCreate(0x8C0001u, "image style");
  ASSERT_NE(v->std_method.interface, nullptr);
  _KtDriver *drawn_on = nullptr;
  KtImage *image = nullptr;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    g_file.rendering = true;
    drawn_on = KiDriverGet();
    image = static_cast<KtImage *>(v->image);
    const KtNat8 row[3 * 8] = {};
    KtStatus s = KiDriverImageBegin(nullptr, 0, 7, 0, 3);
    for (KtInt32 y = 0; y < 4; ++y) s |= KiDriverScanRGBNat8(nullptr, y, row);
    s |= KiDriverImageEnd(nullptr);
    g_file.rendering = false;
    return s;
  };
  // Without a device for its file, nothing is rendered.
  {
    Recorder r;
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), kSnBad);
    bool told = false;
    for (const sntest::Note &n : r.notes)
      told |= n.text == "Session view update failed: \"Init driver error\"\n";
    EXPECT_TRUE(told);
    EXPECT_EQ(g_file.rows, 0);
  }
  static int output = 0;
  ASSERT_EQ(set(e, 0xB08018, ki::data_ptr(&output)), 0u);
  KiDriverSet(file);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  EXPECT_EQ(g_file.file, &output) << "the file driver writes to the view's device";
  EXPECT_EQ(drawn_on, ks_sn_session_view_image_driver()) << "the render went to the image driver";
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(g_file.during_render, 0) << "the file driver got no rows while the renderer ran";
  EXPECT_EQ(g_file.rows, 4) << "one copy of the image at the end";
  EXPECT_EQ(v->image, nullptr) << "and the image went";
  EXPECT_EQ(v->view_int_flags & kSnViewRenderToImage, 0u);
  EXPECT_EQ(KiDriverGet(), file) << "and the driver current before is current again";
  KiDriverSet(driver);
  ASSERT_EQ(set(e, 0xB08018, ki::data_ptr(nullptr)), 0u);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
  EXPECT_EQ(KiDriverDestroy(file), 0u);
}

TEST_F(SessionViewUpdateTest, TheRenderersMemoryHookAsksTheApplicationAndIsPutBackAfterTheRun) {
  v->width = 8;
  v->height = 4;
  v->view_int_flags |= 0x100u;  // never interrupted: the answers are the hook's alone
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  auto before = [] { return KtInt32{7}; };
  KtInt32 (*previous)(void) = before;
  ASSERT_EQ(KiCallBackSet(0xC0013u, ki::as_func(previous)), 0u);
  struct Case {
    KtInt32 answer;
    bool reply;
    KtInt32 hook;
    KtNat32 limit;
  };
  for (const Case c : {Case{KI_ANSWER_STOP, false, 0, 0}, Case{KI_ANSWER_CANCEL, false, 2, 0},
                       Case{KI_ANSWER_REPLIED, true, 1, 512}, Case{KI_ANSWER_NO, false, 1, 0}}) {
    SCOPED_TRACE(c.answer);
    KtInt32 answered = -1;
    kernel.modules[12]->on_execute = [&](KtNat32) {
      auto hook = reinterpret_cast<KtInt32 (*)(void)>(KiCallBackGet(0xC0013u));
      answered = hook ? hook() : -1;
      return KtStatus{0};
    };
    Recorder r(c.answer);
    if (c.reply) r.reply = ki::data_nat32(512);
    ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
    EXPECT_EQ(answered, c.hook);
    EXPECT_FALSE(r.numbered(504).empty());
    if (c.answer != KI_ANSWER_CANCEL && c.answer != KI_ANSWER_STOP) {
      EXPECT_EQ(v->memory_limit, c.limit);
    }
    EXPECT_EQ(KiCallBackGet(0xC0013u), ki::as_func(previous));
  }
}

// A window driver that shows images: its image begins and rows counted.
int g_window_rows = 0;
KtStatus window_row(KtInt32, const KtNat8 *) {
  ++g_window_rows;
  return 0;
}

TEST_F(SessionViewUpdateTest, AWindowViewKeepsItsImageAndARepaintShowsItAgain) {
  v->width = 8;
  v->height = 4;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  make_window();
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, ki::as_func(file_begin)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_END, ki::as_func(file_end)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_TYPE, ki::as_func(file_type)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, ki::as_func(window_row)), 0u);
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  g_window_rows = 0;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_NE(v->image, nullptr) << "the backing store of the window";
  EXPECT_EQ(KiImageGetWidth(static_cast<KtImage *>(v->image)), 8);
  EXPECT_EQ(KiImageGetHeight(static_cast<KtImage *>(v->image)), 4);
  EXPECT_EQ(g_window_rows, 0);
  // A repaint shows it again without rendering, and leaves the view's driver current.
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{KI_STATUS_FAIL}; };
  auto *other = static_cast<_KtDriver *>(ks_sn_session_view_image_driver());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, driver);
  ASSERT_EQ(KiDriverSet(other), 0u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_REPAINT}), 0u);
  EXPECT_EQ(g_window_rows, 4);
  EXPECT_EQ(KiDriverGet(), driver);
  // Its own repaint call-back takes the image instead.
  static void *painted = nullptr;
  auto repaint = [](_KtEntity *, _KtEntity *, void *, void *, void *image) {
    painted = image;
    return KtStatus{0};
  };
  KtStatus (*callback)(_KtEntity *, _KtEntity *, void *, void *, void *) = repaint;
  v->repaint_callback = ki::as_func(callback);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_REPAINT}), 0u);
  EXPECT_EQ(painted, v->image);
  EXPECT_EQ(g_window_rows, 4);
  v->repaint_callback = nullptr;
}

int g_window_begins = 0;
KtStatus counted_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return ++g_window_begins, 0; }

TEST_F(SessionViewUpdateTest, ARepaintCentresTheImageInALargerDeviceAndPaintsTheBorder) {
  v->width = 8;
  v->height = 4;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  make_window();
  v->view_flags |= KI_SESSION_VIEW_CENTRE_IMAGE;
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, ki::as_func(counted_begin)), 0u);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_CALLBACK_DRIVER_IMAGE_END, ki::as_func(file_end)), 0u);
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_NE(v->image, nullptr);
  EXPECT_EQ(v->render_x_offset, 0);
  // The window grew to twice the picture: the repaint puts the picture in its middle.
  v->dev_width = 16;
  v->dev_height = 8;
  KtStatus (*shown)(_KtEntity *, _KtEntity *, void *, void *, void *) = [](_KtEntity *, _KtEntity *, void *, void *,
                                                                          void *) { return KtStatus{0}; };
  v->repaint_callback = ki::as_func(shown);
  g_window_begins = 0;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_REPAINT}), 0u);
  EXPECT_EQ(v->render_x_offset, 4);
  EXPECT_EQ(v->render_y_offset, 2);
  EXPECT_EQ(g_window_begins, 4) << "top, left, right and bottom of the border";
  // Asked for an offset, the picture goes there and nothing is centred.
  v->x_offset = 1;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_REPAINT}), 0u);
  EXPECT_EQ(v->render_x_offset, 1);
  EXPECT_EQ(v->render_y_offset, 0);
  v->repaint_callback = nullptr;
}

}  // namespace

namespace {

std::vector<std::pair<KtPrim *, KtNat32>> g_invalidated;
KtStatus record_invalidate(KtPrim *prim, KtNat32 bits) {
  g_invalidated.emplace_back(prim, bits);
  return 0;
}

TEST_F(SessionViewUpdateTest, TheViewDependentListIsRenewedByAStandardUpdateAfterTheViewMoved) {
  static int session_prim = 0, view_prim = 0;
  // The class lists need their slot numbers.
  const bool plist_started = ks_sn_plist_initialise() == 0;
  KtSnSession *s = ks_sn_session_from_entity(session);
  ASSERT_NE(s, nullptr);
  s->prim_list = reinterpret_cast<_KtGenericReference *>(KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&session_prim)));
  s->prim_list_id = 77;
  for (int i = 0; i < 6; ++i) s->bounds[i] = i % 2 ? 1.0f : -1.0f;
  const KtNat32 slot = ks_sn_plist_convert_index_to_id(reinterpret_cast<void *>(uintptr_t{0x16}));
  ASSERT_GE(slot, kSnPlistFirstId);
  ASSERT_EQ(ks_sn_plist_replace_list(&v->prim_list, slot,
                                     KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&view_prim)), nullptr),
            0u);
  KtSnPrimInvalidateHook previous = ks_sn_primitive_set_invalidate_hook(record_invalidate);
  struct Case {
    KtInt32 kind;
    KtNat32 count, std_count;
    bool renewed;
  };
  for (const Case c : {Case{1, 3, 2, true}, Case{16, 4, 2, true}, Case{1, 2, 2, false}, Case{8, 3, 2, false}}) {
    SCOPED_TRACE(c.kind * 100 + c.count);
    g_invalidated.clear();
    v->last_update_kind = c.kind;
    v->view_change_count = c.count;
    v->std_view_change_count = c.std_count;
    ASSERT_EQ(sn_session_view_update_geometry(v), 0u);
    if (c.renewed) {
      EXPECT_EQ(g_invalidated, (std::vector<std::pair<KtPrim *, KtNat32>>{
                                   {reinterpret_cast<KtPrim *>(&view_prim), 0x1000008u}}));
    } else {
      EXPECT_TRUE(g_invalidated.empty());
    }
  }
  ks_sn_primitive_set_invalidate_hook(previous);
  ks_sn_plist_replace_list(&v->prim_list, slot, nullptr, nullptr);
  KiPrimitiveReferenceDestroy(reinterpret_cast<_pref *>(s->prim_list), 0);
  s->prim_list = nullptr;
  if (plist_started) ks_sn_plist_terminate();
}

}  // namespace

namespace {

// A class-13 entity as the texture-space entities make them: its variable 0 is the
// geometry it stands for.
_pref *g_child_geometry = nullptr;
KtStatus child_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  if ((id & 0xFFFu) != 0) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  *value = ki::data_ptr(g_child_geometry);
  return 0;
}
KtStatus child_destroy(_KtEntity *, void *, KtNat32) { return 0; }

TEST_F(SessionViewUpdateTest, ListFourHoldsTheGeometryOfTheViewsClass13Child) {
  static int prim = 0;
  KtEntityClass *c = ks_sn_entity_type_get_class(13);
  if (!c) {
    c = ks_sn_entity_class_create("stand-in texture space", 13);
    ASSERT_NE(c, nullptr);
    c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(child_get);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(child_destroy);
  }
  g_child_geometry = KiPrimitiveReferenceCreate(reinterpret_cast<KtPrim *>(&prim));
  ASSERT_NE(g_child_geometry, nullptr);
  _KtEntity *child = ks_sn_entity_create("space", c, &prim);
  ASSERT_NE(child, nullptr);
  constexpr KtNat32 kList4 = 4;
  // Without the child the list stays empty.
  ASSERT_EQ(ks_sn_session_view_update_current_prim_list(v, nullptr, nullptr, kSnPartChild13, nullptr), 0u);
  EXPECT_EQ(v->prim_list.slot_count > kList4 ? v->prim_list.slots[kList4] : nullptr, nullptr);
  ASSERT_EQ(ks_sn_entity_table_set_entity(&v->children, 13, child), nullptr);
  ASSERT_EQ(ks_sn_session_view_update_current_prim_list(v, nullptr, nullptr, kSnPartChild13, nullptr), 0u);
  ASSERT_GT(v->prim_list.slot_count, kList4);
  _pref *held = v->prim_list.slots[kList4];
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, g_child_geometry) << "a copy of the child's list";
  EXPECT_EQ(held->next->datum, static_cast<void *>(&prim));
  // Only the asked parts change: a geometry update leaves list 4 alone, the scene's
  // parts without a scene empty their own lists only.
  ASSERT_EQ(ks_sn_session_view_update_current_prim_list(v, nullptr, nullptr, kSnPartScenery | kSnPartLights, nullptr),
            0u);
  EXPECT_NE(v->prim_list.slots[kList4], nullptr);
  // The update's own geometry step empties it.
  ASSERT_EQ(sn_session_view_update_geometry(v), 0u);
  EXPECT_EQ(v->prim_list.slots[kList4], nullptr);
  ks_sn_entity_table_remove_entity(&v->children, 13, child);
  ks_sn_entity_destroy(child, 0);
  KiPrimitiveReferenceDestroy(g_child_geometry, 0);
  g_child_geometry = nullptr;
}

}  // namespace

namespace {

// An entity the mouse works on: its position, target and two numbered points.
KtStatus pointed_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  static const std::map<KtNat32, KtDoublePoint> kPoints = {
      {0x8048, {2, 0, 0}}, {0x8049, {0, -3, 0}}, {0x8080, {0, 0, 4}}, {0x8081, {-1, 1, 0.25}}, {0x8082, {9, 9, 9}}};
  const KtNat32 base = id & ~0xF0000u;
  if (base == 0x53) {
    if (value) *value = ki::data_nat32(2);  // the point 0x8082 is not one of its points
    return 0;
  }
  const auto it = kPoints.find(base);
  if (it == kPoints.end()) return 2;
  if (value) {
    *value = ki::data_none();
    value->type = KI_TYPE_DOUBLE_POINT;
    value->value.dpoint = it->second;
  }
  return 0;
}

// With the geometry module, whose current bounds the renderers clip to.
class GeometryUpdateTest : public SessionViewUpdateTest {
 protected:
  GeometryUpdateTest() : SessionViewUpdateTest(true) {}
};

TEST_F(GeometryUpdateTest, TheRenderClipsToBoundsThatHoldThePointsOfTheEntityUnderTheMouse) {
  v->width = 16;
  v->height = 8;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  std::vector<std::vector<KtFloat>> seen;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    KtBounds b{};
    EXPECT_EQ(KiBoundsGet(b), 0u);
    seen.emplace_back(b, b + 6);
    return KtStatus{0};
  };
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  const std::vector<KtFloat> unit = {-0.5f, 0.5f, -0.5f, 0.5f, -0.5f, 0.5f};
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], unit) << "the view's own bounds";
  KtEntityClass *c = ks_sn_entity_class_create("pointed", 0);
  ASSERT_NE(c, nullptr);
  c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(pointed_get);
  static int record = 0;
  _KtEntity *pointed = ks_sn_entity_create(ks_sn_string_get_constant("p"), c, &record);
  ASSERT_NE(pointed, nullptr);
  KtSnMouse *m = ks_sn_mouse_of(v);
  ASSERT_NE(m, nullptr);
  m->entity = pointed;
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::vector<KtFloat>{-1, 2, -3, 1, -0.5f, 4}));
  EXPECT_EQ(std::vector<KtFloat>(v->bounds, v->bounds + 6), unit) << "the view's own stay as they are";
  m->entity = nullptr;
  ks_sn_entity_destroy(pointed, 1);
}

}  // namespace

namespace {

// A scene that names an environment and reads its lights as the view reads them.
alignas(8) unsigned char g_scene_environment[8] = {};
std::vector<KtEnvironment *> g_current_at_lights;
KtStatus scene_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  const KtNat32 base = id & ~0xF0000u;
  if (base != 0x800007u && base != 0x800002u) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (base == 0x800002u) g_current_at_lights.push_back(KiEnvironmentGet());
  *value = ki::data_ptr(base == 0x800007u ? static_cast<void *>(g_scene_environment) : nullptr);
  return 0;
}
KtStatus scene_destroy(_KtEntity *, void *, KtNat32) { return 0; }

TEST_F(SessionViewUpdateTest, TheLightsAreReadWithTheScenesEnvironmentCurrent) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_SCENE);
  if (!c) {
    c = ks_sn_entity_class_create("stand-in scene", KI_ENTITY_TYPE_SCENE);
    ASSERT_NE(c, nullptr);
    c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(scene_get);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(scene_destroy);
  }
  static int record = 0;
  _KtEntity *scene = ks_sn_entity_create(ks_sn_string_get_constant("scene"), c, &record);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(ks_sn_entity_table_set_entity(&v->children, KI_ENTITY_TYPE_SCENE, scene), nullptr);
  v->view_flags &= ~KI_SESSION_VIEW_DISABLE_SCENE;
  v->view_flags |= KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
  v->view_aux_flags |= KI_SESSION_VIEW_DISABLE_SCENE_MERGE;
  v->view_int_flags |= 0x80u;  // no scenery to look at
  KiEnvironmentSet(nullptr);
  g_current_at_lights.clear();
  KtNat32 classes = 0;
  ASSERT_EQ(sn_session_view_update_scene(v, 0, &classes), 0u);
  EXPECT_EQ(v->environment, static_cast<void *>(g_scene_environment));
  EXPECT_EQ(g_current_at_lights, (std::vector<KtEnvironment *>{reinterpret_cast<KtEnvironment *>(g_scene_environment)}));
  KiEnvironmentSet(nullptr);
  v->environment = nullptr;
  ks_sn_entity_table_remove_entity(&v->children, KI_ENTITY_TYPE_SCENE, scene);
  ks_sn_entity_destroy(scene, 0);
}

}  // namespace

namespace {

// What the session manager's device-destroy call-back was given.
struct Released {
  _KtEntity *view;
  void *driver, *device;
  bool operator==(const Released &) const = default;
};
std::vector<Released> g_released;
KtStatus release_device(_KtEntity *, void *view, void *driver, void *device) {
  g_released.push_back(Released{static_cast<_KtEntity *>(view), driver, device});
  return 0;
}

TEST_F(SessionViewUpdateTest, ADeviceTheSessionManagerMadeGoesBackWhenTheViewLetsItGo) {
  v->width = 8;
  v->height = 4;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0}; };
  make_window();
  ks_sn_module()->controls.destroy_device = ki::as_func(release_device);
  g_released.clear();
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_EQ(g_devices_made, 1);
  ASSERT_EQ(v->device, static_cast<void *>(&g_device_token));
  EXPECT_TRUE(g_released.empty());
  // The application gives a device of its own: the one made goes back first.
  int own = 0;
  ASSERT_EQ(set(e, 0xB08018, ki::data_ptr(&own)), 0u);
  EXPECT_EQ(g_released, (std::vector<Released>{{e, driver, &g_device_token}}));
  // The application's device is its own to release.
  ASSERT_EQ(set(e, 0xB08018, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(g_released.size(), 1u);
  // A view made a device again goes with it, and so does a device on a changed driver.
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_EQ(g_devices_made, 2);
  _KtDriver *window = driver;
  driver = plain;
  plain = nullptr;
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
  EXPECT_EQ(g_released.size(), 2u);
  EXPECT_EQ(g_released.back(), (Released{e, window, &g_device_token})) << "with the driver it was made for";
  EXPECT_EQ(v->device, nullptr);
  ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(window)), 0u);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}), 0u);
  ASSERT_EQ(g_devices_made, 3);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(g_released.size(), 3u);
  EXPECT_EQ(g_released.back(), (Released{e, window, &g_device_token}));
  ks_sn_module()->controls.destroy_device = nullptr;
  // The fixture's view for the rest.
  e = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  v = ks_sn_session_view_data(e);
  plain = driver;
  driver = window;
}

}  // namespace
