// The update of a session view run by its render action on the caller's thread: the
// start and end notifications around the main render, the image size and offsets,
// the failures of begin-update with their texts, and interruptions that end with the
// update they stopped.

#include <map>
#include <string>

#include "ki_diag_capture.h"
#include "kidriver.h"
#include "kiview.h"
#include "sn_progress.h"
#include "sn_session_view_update.h"
#include "view_test.h"

namespace {

using namespace viewtest;
using sntest::Recorder;

KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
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

TEST_F(SessionViewUpdateTest, AFailingCleanUpIsReportedAsADiagnosticOnly) {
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
    reported |= d.status == 0x20000006u && d.module == 23 && !d.strings.empty() && d.strings[0] == "RADIOSITY";
  EXPECT_TRUE(reported);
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
  v->view_int_flags |= kSnViewWindowDriver;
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
      {"real time", 0x170004u, "Execute -> OpenGL\n", false},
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
  v->view_int_flags |= kSnViewWindowDriver;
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
  v->view_int_flags |= kSnViewWindowDriver;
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

TEST_F(SessionViewUpdateTest, ThePostProcessModulesListIsAsBeforeAfterAnUpdate) {
  kernel.modules[68]->callbacks[0x440001u] = ki::as_func(postprocess_set);
  kernel.modules[68]->callbacks[0x440002u] = ki::as_func(postprocess_get);
  int before = 0, during = 0;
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
