// The render queue: updates run at once while it is disabled; enabled, they run on
// the worker thread in the order of their priorities, a waiting view's later updates
// behind its first, with suspend, resume, interrupt, requeue, enquiry, WAIT and the
// failures of the worker's start. The renderer is a stand-in that can be held
// running, polling for interruption as a renderer does.

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kidriver.h"
#include "kiview.h"
#include "sn_entry.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view_update.h"
#include "views/sn_render_queue.h"
#include "view_test.h"

namespace {

using namespace viewtest;
using namespace std::chrono_literals;

constexpr KtNat32 kStandard = KI_SESSION_VIEW_UPDATE_STANDARD, kRefresh = KI_SESSION_VIEW_UPDATE_REFRESH,
                  kRepaint = KI_SESSION_VIEW_UPDATE_REPAINT, kQueue = KI_SESSION_VIEW_UPDATE_QUEUE,
                  kFirst = KI_SESSION_VIEW_UPDATE_FIRST, kWait = KI_SESSION_VIEW_UPDATE_WAIT,
                  kRequeue = KI_SESSION_VIEW_UPDATE_REQUEUE, kResume = KI_SESSION_VIEW_UPDATE_RESUME,
                  kNoStop = KI_SESSION_VIEW_UPDATE_NO_STOP;
constexpr KtNat32 priority(KtNat32 p) { return KI_SESSION_VIEW_UPDATE_PRIORITY(p); }

// A driver that takes rows of indices (so the rows delivered are counted).
KtStatus take_row(KtInt32, const KtNat32 *) { return 0; }
KtStatus row_callbacks(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word || id != KI_CALLBACK_DRIVER_SCAN_INDEX) return KI_STATUS_FAIL;
  *word = ki::as_func(take_row);
  return 0;
}
KtStatus plain_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvpln"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(row_callbacks));
    default: return KI_STATUS_FAIL;
  }
}

// What the render queue told the application (550 to 555), from any thread.
struct Told {
  KtNat32 message;
  std::string name;
  KtNat32 words[3];  // the numbers after the view's entity
};

struct Log {
  std::mutex lock;
  std::vector<Told> told;
  // Runs once inside the handler of a message, on the thread that sends it.
  KtNat32 hook_message = 0;
  std::function<void()> hook;

  std::vector<Told> of(KtNat32 message) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Told> out;
    for (const Told &t : told)
      if (t.message == message) out.push_back(t);
    return out;
  }
  std::vector<KtNat32> messages() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<KtNat32> out;
    for (const Told &t : told) out.push_back(t.message);
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    told.clear();
  }
};
Log *g_log = nullptr;

KtInt32 log_handler(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list args) {
  if (!g_log || message < 550 || message > 555) return 0;
  Told t{message, "", {0, 0, 0}};
  const char *name = va_arg(args, const char *);
  t.name = name ? name : "";
  (void)va_arg(args, void *);
  const int words = message == 550 || message == 551 ? 3 : message == 552 || message == 554 ? 1 : 2;
  for (int i = 0; i < words; ++i) t.words[i] = va_arg(args, unsigned);
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(g_log->lock);
    g_log->told.push_back(t);
    if (message == g_log->hook_message) std::swap(hook, g_log->hook);  // once
  }
  if (hook) hook();
  return 0;
}

// The stand-in renderer: records the view it renders and the thread it runs on; while
// `held` it keeps running, polling the driver for interruption, until let go.
struct Renderer {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<KtSessionViewData *> order;
  std::vector<KtStatus> results;
  std::set<std::thread::id> threads;
  bool held = false;
  KtInt32 row = -1;  // a row handed to the driver before holding

  KtStatus run() {
    KtSessionViewData *v = sn_session_view_updating();
    _KtDriver *driver = KiDriverGet();
    KtInt32 deliver = -1;
    {
      std::lock_guard<std::mutex> hold(lock);
      deliver = row;
    }
    if (deliver >= 0) {
      auto scan = reinterpret_cast<KtStatus (*)(KtInt32, const KtNat32 *)>(
          KiDriverGetCallBack(driver, KI_CALLBACK_DRIVER_SCAN_INDEX));
      const KtNat32 indices[8] = {};
      if (scan) scan(deliver, indices);
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      order.push_back(v);
      threads.insert(std::this_thread::get_id());
      changed.notify_all();
    }
    KtStatus s = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (!held) break;
      }
      if (KiDriverCheckInterrupt(driver) & kSnViewInterrupted) {
        s = kSnViewInterrupted;
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard<std::mutex> hold(lock);
    results.push_back(s);
    changed.notify_all();
    return s;
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    held = on;
  }
  // Waits until n renders began (or ended, with `ended`).
  bool reach(size_t n, bool ended = false) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 10s, [&] { return (ended ? results.size() : order.size()) >= n; });
  }
  std::vector<KtSessionViewData *> rendered() {
    std::lock_guard<std::mutex> hold(lock);
    return order;
  }
};

KtStatus action(KtNat32 number, _data *argument = nullptr) { return KiRenderQueueAction(number, argument); }

class RenderQueueTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_EQ(ks_sn_queue_initialise(), 0u);
    EXPECT_EQ(ks_sn_queue_initialise(), kSnBad);  // once
    driver = KiDriverCreate(plain_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    for (const char *name : {"A", "B", "C", "D"}) {
      _KtEntity *e = KiEntityCreateSessionView(name, session, nullptr, nullptr, nullptr);
      ASSERT_NE(e, nullptr);
      KtSessionViewData *v = ks_sn_session_view_data(e);
      v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE;
      ASSERT_EQ(set(e, 0xB08017, ki::data_ptr(driver)), 0u);
      v->view_copy = KiViewCreate();
      ASSERT_NE(v->view_copy, nullptr);
      v->width = v->height = 8;
      ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
      entities.push_back(e);
      views.push_back(v);
    }
    kernel.modules[12]->on_execute = [this](KtNat32) { return renderer.run(); };
    g_log = &log;
    previous = ks_sn_notify_get_handler(nullptr);
    ks_sn_notify_set_handler(nullptr, log_handler);
  }
  void TearDown() override {
    renderer.hold(false);
    EXPECT_EQ(ks_sn_queue_terminate(), 0u);
    EXPECT_EQ(ks_sn_queue_terminate(), kSnBad);
    ks_sn_notify_set_handler(nullptr, previous);
    g_log = nullptr;
    for (_KtEntity *e : entities) EXPECT_EQ(KiEntityDestroy(e), 0u);
    KiDriverDestroy(driver);
    ViewTest::TearDown();
  }
  // Pushes with exactly these flags; the render action completes them from the
  // view's defaults first.
  KtStatus render(int view, KtNat32 flags) { return ks_sn_render_queue_push(views[view], flags); }
  KtStatus render_action(int view, KtNat32 flags) {
    return KiEntityAction(entities[view], 0xB00001u, KtEntityWord{flags});
  }
  // The place of a view in the queue (0 being run, 1 the first waiting), -1 not there.
  KtInt32 place(int view) {
    _data a = ki::data_ptr(entities[view]);
    const KtStatus s = action(KI_RENDER_QUEUE_ENQUIRE, &a);
    if (s == 2) return -1;
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(a.type, KtType{KI_TYPE_NAT32});
    return static_cast<KtInt32>(a.value.nat32);
  }
  std::vector<int> waiting() {
    std::vector<int> out;
    for (KtNat32 n = 1;; ++n) {
      _data a = ki::data_nat32(n);
      if (action(KI_RENDER_QUEUE_ENQUIRE, &a) != 0) break;
      for (size_t i = 0; i < entities.size(); ++i)
        if (entities[i] == a.value.ptr) out.push_back(static_cast<int>(i));
    }
    return out;
  }
  KtNat32 queued() {
    _data a = ki::data_none();
    a.type = KI_TYPE_ENUM;
    a.value.enumeration = 2;
    EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &a), 0u);
    return a.value.nat32;
  }
  bool runs() {
    _data a = ki::data_none();
    a.type = KI_TYPE_ENUM;
    a.value.enumeration = 1;
    EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &a), 0u);
    return a.value.boolean;
  }
  void wait_empty() {
    _data zero = ki::data_nat32(0);
    EXPECT_EQ(action(KI_RENDER_QUEUE_WAIT, &zero), 0u);
  }
  std::vector<int> rendered() {
    std::vector<int> out;
    for (KtSessionViewData *v : renderer.rendered())
      for (size_t i = 0; i < views.size(); ++i)
        if (views[i] == v) out.push_back(static_cast<int>(i));
    return out;
  }

  _KtDriver *driver = nullptr;
  std::vector<_KtEntity *> entities;
  std::vector<KtSessionViewData *> views;
  Renderer renderer;
  Log log;
  KtNotifyHandler previous = nullptr;
};

TEST_F(RenderQueueTest, DisabledAPushRunsAtOnceOnTheCallersThreadAndAnswersItsResult) {
  EXPECT_FALSE(ks_sn_render_queue_enabled());
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE), 2u);
  EXPECT_EQ(render_action(0, kStandard | kQueue | priority(3)), 0u);
  EXPECT_EQ(rendered(), std::vector<int>{0});
  EXPECT_EQ(renderer.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_TRUE(log.messages().empty());  // no 550: nothing was queued
  // A renderer's failure is the push's answer.
  kernel.modules[12]->on_execute = [](KtNat32) { return KtStatus{0x20000006}; };
  EXPECT_EQ(render_action(1, kStandard | kQueue), 0x20000006u);
  // What needs the enabled queue is refused; interrupting only raises the flag.
  for (KtNat32 a : {KI_RENDER_QUEUE_DISABLE, KI_RENDER_QUEUE_SUSPEND, KI_RENDER_QUEUE_RESUME, KI_RENDER_QUEUE_WAIT,
                    KI_RENDER_QUEUE_REMOVE, 9u})
    EXPECT_EQ(action(a), kSnBad) << a;
  EXPECT_EQ(action(8), 0u);
  EXPECT_EQ(action(KI_RENDER_QUEUE_INTERRUPT), 0u);
  EXPECT_EQ(ks_sn_module()->notify.interrupted.load(), 1u);
  ks_sn_module()->notify.interrupted.store(0);
  // Suspending off the running queue counts nothing.
  EXPECT_EQ(ks_sn_render_queue_suspend(8), 0u);
  EXPECT_EQ(ks_sn_render_queue_resume(), 0u);
}

TEST_F(RenderQueueTest, WaitingUpdatesGoInPriorityOrderAndRunInThatOrderOnTheWorker) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);  // the state asked for: nothing
  EXPECT_TRUE(ks_sn_render_queue_enabled());
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  EXPECT_EQ(render_action(0, kStandard | kQueue | priority(3)), 0u);
  EXPECT_EQ(render_action(1, kStandard | kQueue | priority(1)), 0u);
  EXPECT_EQ(render_action(2, kStandard | kQueue | priority(3)), 0u);
  EXPECT_EQ(waiting(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(render_action(3, kStandard | kQueue | kFirst | priority(3)), 0u);
  EXPECT_EQ(waiting(), (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(queued(), 4u);
  EXPECT_EQ(place(0), 3);
  // 550 told each entry's place and the count.
  const std::vector<Told> added = log.of(550);
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(added[3].name, "D");
  EXPECT_EQ(added[3].words[1], 2u);
  EXPECT_EQ(added[3].words[2], 4u);
  EXPECT_EQ(added[3].words[0] & kFirst, kFirst);
  EXPECT_TRUE(rendered().empty());  // suspended: nothing ran
  ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  wait_empty();
  EXPECT_EQ(rendered(), (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(renderer.threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(queued(), 0u);
  // Each update was told as it began and ended.
  EXPECT_EQ(log.of(553).size(), 4u);
  ASSERT_EQ(log.of(555).size(), 4u);
  EXPECT_EQ(log.of(555)[0].name, "B");
  EXPECT_EQ(log.of(555)[0].words[1], 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_DISABLE), 0u);
  EXPECT_FALSE(ks_sn_render_queue_enabled());
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE), 2u);
}

TEST_F(RenderQueueTest, OnlyAnUpdateOnTheWorkerRunsOnTheRenderingThread) {
  std::vector<bool> seen;
  kernel.modules[12]->on_execute = [&](KtNat32) {
    seen.push_back(ks_sn_sview_is_updating_in_rendering_thread());
    return KtStatus{0};
  };
  EXPECT_EQ(render_action(0, kStandard), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  EXPECT_EQ(render_action(1, kStandard | kQueue), 0u);
  wait_empty();
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_FALSE(ks_sn_sview_is_updating_in_rendering_thread()) << "no update in hand";
  ASSERT_EQ(action(KI_RENDER_QUEUE_DISABLE), 0u);
}

TEST_F(RenderQueueTest, AViewsLaterUpdateGoesBehindItsWaitingOneAndKindsDropWhatTheyReplace) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  EXPECT_EQ(render(0, kStandard | kQueue | priority(3)), 0u);
  EXPECT_EQ(render(1, kStandard | kQueue | priority(5)), 0u);
  // Priority 0 would go first; behind A's waiting update it goes.
  EXPECT_EQ(render(0, kRefresh | kQueue | priority(0)), 0u);
  EXPECT_EQ(waiting(), (std::vector<int>{0, 0, 1}));
  // A repaint alone drops only the view's waiting repaints.
  EXPECT_EQ(render(0, kRepaint | kQueue), 0u);
  EXPECT_EQ(render(0, kRepaint | kQueue), 0u);
  EXPECT_EQ(waiting(), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(log.of(552).size(), 1u);
  // A standard update drops all of the view's waiting updates.
  EXPECT_EQ(render(0, kStandard | kQueue | priority(6)), 0u);
  EXPECT_EQ(waiting(), (std::vector<int>{1, 0}));
  const std::vector<Told> removed = log.of(552);
  ASSERT_EQ(removed.size(), 4u);
  EXPECT_EQ(removed[1].name, "A");
  EXPECT_EQ(removed[3].words[0], 1u);  // B alone left
  // CLEAN empties the queue before its own entry goes in.
  EXPECT_EQ(render(2, kStandard | kQueue | KI_SESSION_VIEW_UPDATE_CLEAN), 0u);
  EXPECT_EQ(waiting(), std::vector<int>{2});
  // Removing a view's updates, then all.
  EXPECT_EQ(render(3, kStandard | kQueue), 0u);
  _data c = ki::data_ptr(entities[2]);
  EXPECT_EQ(action(KI_RENDER_QUEUE_REMOVE, &c), 0u);
  EXPECT_EQ(waiting(), std::vector<int>{3});
  EXPECT_EQ(action(KI_RENDER_QUEUE_REMOVE), 0u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  wait_empty();
  EXPECT_TRUE(rendered().empty());
}

TEST_F(RenderQueueTest, APushWithoutQueueFirstOrForceInterruptsTheRunningUpdateAndGoesFirst) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  renderer.hold(true);
  EXPECT_EQ(render(0, kStandard | kQueue), 0u);
  ASSERT_TRUE(renderer.reach(1));
  EXPECT_TRUE(runs());
  // The view being rendered is in place 0; enquiries name it.
  EXPECT_EQ(place(0), 0);
  _data current = ki::data_none();
  current.type = KI_TYPE_ENUM;
  current.value.enumeration = 3;
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &current), 0u);
  EXPECT_EQ(current.value.ptr, entities[0]);
  _data zero = ki::data_nat32(0);
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &zero), 0u);
  EXPECT_EQ(zero.value.ptr, entities[0]);
  // Waiting behind it: C; then B without QUEUE, FIRST or FORCE stops A and goes first.
  EXPECT_EQ(render(2, kStandard | kQueue), 0u);
  EXPECT_EQ(render(1, kStandard), 0u);
  ASSERT_TRUE(renderer.reach(2));
  EXPECT_EQ(rendered(), (std::vector<int>{0, 1}));
  EXPECT_EQ(place(0), -1);  // interrupted and not asked to be requeued
  EXPECT_EQ(place(2), 1);
  ASSERT_EQ(log.of(554).size(), 1u);
  EXPECT_EQ(log.of(554)[0].name, "A");
  renderer.hold(false);
  wait_empty();
  EXPECT_EQ(rendered(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(renderer.results, (std::vector<KtStatus>{kSnViewInterrupted, 0, 0}));
  // No update left: no entity of place 0; past the end nothing; other types refused.
  zero = ki::data_nat32(0);
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &zero), kSnBad);
  _data far = ki::data_nat32(1);
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &far), kSnBad);
  _data other = ki::data_double(1.0);
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &other), kSnBad);
  _data unknown = ki::data_none();
  unknown.type = KI_TYPE_ENUM;
  unknown.value.enumeration = 4;
  EXPECT_EQ(action(KI_RENDER_QUEUE_ENQUIRE, &unknown), kSnBad);
}

TEST_F(RenderQueueTest, NoStopUpdatesAreWaitedForNotInterrupted) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  renderer.hold(true);
  EXPECT_EQ(render(0, kStandard | kQueue | kNoStop), 0u);
  ASSERT_TRUE(renderer.reach(1));
  std::thread release([&] {
    std::this_thread::sleep_for(20ms);
    renderer.hold(false);
  });
  EXPECT_EQ(render(1, kStandard), 0u);  // waits for A to end
  release.join();
  wait_empty();
  EXPECT_EQ(rendered(), (std::vector<int>{0, 1}));
  EXPECT_EQ(renderer.results, (std::vector<KtStatus>{0, 0}));
}

TEST_F(RenderQueueTest, SuspensionsNestAndAThirdResumeIsRefused) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  ASSERT_EQ(ks_sn_render_queue_suspend(8), 0u);
  EXPECT_EQ(render(0, kStandard | kQueue), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(queued(), 1u);  // still suspended
  EXPECT_TRUE(rendered().empty());
  ASSERT_EQ(ks_sn_render_queue_resume(), 0u);
  wait_empty();
  EXPECT_EQ(rendered(), std::vector<int>{0});
  EXPECT_EQ(action(KI_RENDER_QUEUE_RESUME), kSnBad);
  // Suspend flag 0x2 drops every waiting update.
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  EXPECT_EQ(render(1, kStandard | kQueue), 0u);
  EXPECT_EQ(render(2, kStandard | kQueue), 0u);
  renderer.hold(true);
  ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  _data drop = ki::data_nat32(KI_RENDER_QUEUE_SUSPEND_DROP);
  ASSERT_TRUE(renderer.reach(2));
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND, &drop), 0u);
  EXPECT_EQ(queued(), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  renderer.hold(false);
  wait_empty();
  EXPECT_EQ(rendered(), (std::vector<int>{0, 1}));
}

TEST_F(RenderQueueTest, AnInterruptedResumeUpdateComesBackFirstWithItsRowAndRequeueStartsAgain) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  struct Case {
    KtNat32 flags;
    KtNat32 row_after;
  };
  for (const Case c : {Case{kResume, 5}, Case{kRequeue, 0}}) {
    SCOPED_TRACE(c.flags);
    log.clear();
    renderer.hold(true);
    {
      std::lock_guard<std::mutex> hold(renderer.lock);
      renderer.row = 5;
    }
    const size_t before = renderer.rendered().size();
    EXPECT_EQ(render(0, kStandard | kQueue | c.flags), 0u);
    ASSERT_TRUE(renderer.reach(before + 1));
    ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);  // interrupts A, which asked to come back
    EXPECT_EQ(views[0]->progressive_row, c.row_after);
    EXPECT_EQ(waiting(), std::vector<int>{0});
    ASSERT_EQ(log.of(551).size(), 1u);
    EXPECT_EQ(log.of(551)[0].words[1], 1u);
    renderer.hold(false);
    {
      std::lock_guard<std::mutex> hold(renderer.lock);
      renderer.row = -1;
    }
    ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
    wait_empty();
    EXPECT_EQ(views[0]->progressive_row, 0u);  // done: starts afresh next time
  }
  // Suspend flag 0x4 keeps an interrupted update out of the queue; 0x8 requeues one
  // that did not ask for it.
  for (const KtNat32 flags : {KI_RENDER_QUEUE_SUSPEND_KEEP, KI_RENDER_QUEUE_SUSPEND_REQUEUE}) {
    renderer.hold(true);
    const size_t before = renderer.rendered().size();
    EXPECT_EQ(render(2, kStandard | kQueue | kResume), 0u);
    ASSERT_TRUE(renderer.reach(before + 1));
    _data f = ki::data_nat32(flags);
    ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND, &f), 0u);
    EXPECT_EQ(place(2), flags == KI_RENDER_QUEUE_SUSPEND_KEEP ? 0 : 1) << flags;
    renderer.hold(false);
    ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
    wait_empty();
  }
}

TEST_F(RenderQueueTest, AWaitReturnsWhenItsUpdateEndsOrItsEntryIsDropped) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  // Its update runs and ends.
  EXPECT_EQ(render(0, kStandard | kQueue | kWait), 0u);
  EXPECT_EQ(rendered(), std::vector<int>{0});
  EXPECT_EQ(renderer.results.size(), 1u);
  // Its entry is dropped by another thread while A renders.
  renderer.hold(true);
  EXPECT_EQ(render(0, kStandard | kQueue), 0u);
  ASSERT_TRUE(renderer.reach(2));
  std::thread remover([&] {
    while (place(1) != 1) std::this_thread::sleep_for(1ms);
    _data b = ki::data_ptr(entities[1]);
    EXPECT_EQ(action(KI_RENDER_QUEUE_REMOVE, &b), 0u);
  });
  EXPECT_EQ(render(1, kStandard | kQueue | kWait), 0u);
  remover.join();
  EXPECT_EQ(place(1), -1);
  // Its entry is dropped by a later push for its view (inside the 550 handler of its own
  // entry, before the wait begins): the wait is over at once.
  log.hook_message = 550;
  log.hook = [&] { render(2, kStandard | kQueue | priority(7)); };
  EXPECT_EQ(render(2, kStandard | kQueue | kWait), 0u);
  EXPECT_EQ(place(2), 1);
  // The queue stops under a waiting caller.
  std::thread stopper([&] {
    while (place(3) != 2) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(action(KI_RENDER_QUEUE_DISABLE), 0u);
  });
  EXPECT_EQ(render(3, kStandard | kQueue | kWait | priority(7)), 0u);
  stopper.join();
  EXPECT_FALSE(ks_sn_render_queue_enabled());
  renderer.hold(false);
  EXPECT_EQ(rendered(), (std::vector<int>{0, 0}));
}

TEST_F(RenderQueueTest, PushesFromOtherThreadsRunAtOnceThereAndTheWorkerCannotStopItself) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  // From another thread an update runs on that thread, after the running one.
  std::thread::id other;
  std::thread t([&] {
    other = std::this_thread::get_id();
    EXPECT_EQ(KiApplicationGetThreadID(), 2);
    EXPECT_EQ(render(0, kStandard | kQueue), 0u);
  });
  t.join();
  EXPECT_EQ(rendered(), std::vector<int>{0});
  EXPECT_EQ(renderer.threads.count(other), 1u);
  EXPECT_TRUE(log.of(550).empty());
  // A disable or a wait asked for from the worker's own update is refused (it cannot
  // join or wait for itself); an update it asks for runs at once there, before its own
  // (553 comes first); enquiries answer.
  KtStatus disable = 0, wait = 0, push = 0;
  KtInt32 thread_id = -1;
  KtNat32 seen_place = 99;
  log.hook_message = 553;
  log.hook = [&] {
    thread_id = KiApplicationGetThreadID();
    disable = action(KI_RENDER_QUEUE_DISABLE);
    _data zero = ki::data_nat32(0);
    wait = action(KI_RENDER_QUEUE_WAIT, &zero);
    push = render(2, kStandard | kQueue);
    seen_place = static_cast<KtNat32>(place(1));
  };
  EXPECT_EQ(render(1, kStandard | kQueue | kWait), 0u);
  EXPECT_EQ(thread_id, 1);
  EXPECT_EQ(disable, kSnBad);
  EXPECT_EQ(wait, kSnBad);
  EXPECT_EQ(push, 0u);
  EXPECT_EQ(rendered(), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(seen_place, 0u);
  EXPECT_TRUE(ks_sn_render_queue_enabled());
  wait_empty();
}

TEST_F(RenderQueueTest, InterruptingWithDropEmptiesTheQueueAndForgetsTheUpdate) {
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  renderer.hold(true);
  EXPECT_EQ(render(0, kStandard | kQueue | kResume), 0u);
  ASSERT_TRUE(renderer.reach(1));
  EXPECT_EQ(render(1, kStandard | kQueue), 0u);
  EXPECT_EQ(render(2, kStandard | kQueue), 0u);
  _data drop = ki::data_bool(1);
  EXPECT_EQ(action(KI_RENDER_QUEUE_INTERRUPT, &drop), 0u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(place(0), -1);  // not requeued for all its RESUME
  EXPECT_EQ(ks_sn_module()->notify.interrupted.load(), 0u);
  renderer.hold(false);
  wait_empty();
  EXPECT_EQ(rendered(), std::vector<int>{0});
  // A view destroyed while it waits leaves the queue.
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  EXPECT_EQ(render(3, kStandard | kQueue), 0u);
  EXPECT_EQ(KiEntityDestroy(entities[3]), 0u);
  entities.pop_back();
  views.pop_back();
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
}

TEST_F(RenderQueueTest, AWorkerThatCannotBeMadeLeavesTheQueueDisabled) {
  {
    ki::fault::Scope fail(ki::fault::Site::thread_create, 1);
    EXPECT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0x20000022u);
  }
  EXPECT_FALSE(ks_sn_render_queue_enabled());
  EXPECT_EQ(render(0, kStandard | kQueue), 0u);  // at once
  EXPECT_EQ(renderer.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  // Every allocation of the start failing in turn: refused cleanly or started.
  std::set<KtStatus> seen;
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = action(KI_RENDER_QUEUE_ENABLE);
    if (s == 0) {
      EXPECT_TRUE(ks_sn_render_queue_enabled());
      EXPECT_EQ(action(KI_RENDER_QUEUE_DISABLE), 0u);
    } else {
      seen.insert(s);
      EXPECT_FALSE(ks_sn_render_queue_enabled());
    }
  });
  EXPECT_GT(runs, 0u);
  EXPECT_EQ(seen, (std::set<KtStatus>{kSnNoMemory, kSnUnread}));
  // An entry that cannot be had is not queued.
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_SUSPEND), 0u);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(render(2, kStandard | kQueue), kSnNoMemory);
  }
  EXPECT_EQ(queued(), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_RESUME), 0u);
  ASSERT_EQ(action(KI_RENDER_QUEUE_DISABLE), 0u);
  // And the queue starts afterwards.
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  EXPECT_EQ(render(1, kStandard | kQueue | kWait), 0u);
  EXPECT_EQ(rendered(), (std::vector<int>{0, 1}));
}

// A mouse action asks whether the queue is held for it: resuming succeeds only on a
// suspended queue, and the suspension is put back at once.
std::vector<KtStatus> g_resumed_in_action;
KtStatus probe_queue_hold(_KtEntity *, KtNat32, KtInt32, KtInt32) {
  g_resumed_in_action.push_back(KiRenderQueueAction(KI_RENDER_QUEUE_RESUME, nullptr));
  if (g_resumed_in_action.back() == 0) KiRenderQueueAction(KI_RENDER_QUEUE_SUSPEND, nullptr);
  return 0;
}

TEST_F(RenderQueueTest, EachMouseEventHoldsTheQueue) {
  KtSessionViewData *v = views[0];
  v->render_width = v->render_height = 8;
  KtSnMouse *m = ks_sn_mouse_of(v);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ks_sn_mouse_set_action(m, 0, reinterpret_cast<uintptr_t>(probe_queue_hold)), 0u);
  auto event = [&](KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(entities[0], 0xB08002u, KtEntityWord(x), KtEntityWord(y), KtEntityWord{flags});
  };
  g_resumed_in_action.clear();
  // Disabled, there is nothing to hold: the action finds no suspension.
  ASSERT_EQ(event(2, 2, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_EQ(event(2, 2, 0), 0u);
  EXPECT_EQ(g_resumed_in_action, std::vector<KtStatus>{kSnBad});

  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  g_resumed_in_action.clear();
  ASSERT_EQ(event(2, 2, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_EQ(event(5, 2, kSnMouseButton), 0u);
  ASSERT_EQ(event(5, 2, 0), 0u);
  // Start, step and end each ran inside a held queue, and every event let it go.
  EXPECT_EQ(g_resumed_in_action, (std::vector<KtStatus>{0, 0, 0}));
  EXPECT_EQ(action(KI_RENDER_QUEUE_RESUME), kSnBad);
}

TEST_F(RenderQueueTest, AnUpdateRunningWhenAnEventArrivesIsInterruptedAndRunsAgain) {
  KtSessionViewData *v = views[0];
  v->render_width = v->render_height = 8;
  KtSnMouse *m = ks_sn_mouse_of(v);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ks_sn_mouse_set_action(m, 0, reinterpret_cast<uintptr_t>(probe_queue_hold)), 0u);
  auto event = [&](KtInt32 x, KtInt32 y, KtNat32 flags) {
    return KiEntityAction(entities[0], 0xB08002u, KtEntityWord(x), KtEntityWord(y), KtEntityWord{flags});
  };
  ASSERT_EQ(action(KI_RENDER_QUEUE_ENABLE), 0u);
  // An update running on the worker when an event arrives is interrupted and put back.
  renderer.hold(true);
  ASSERT_EQ(render(1, kStandard | kQueue | kRequeue), 0u);
  ASSERT_TRUE(renderer.reach(1));
  ASSERT_EQ(event(2, 2, kSnMousePress | kSnMouseButton), 0u);
  ASSERT_TRUE(renderer.reach(1, true));
  ASSERT_TRUE(renderer.reach(2));  // the event over, the interrupted update runs again
  renderer.hold(false);
  wait_empty();
  EXPECT_EQ(rendered(), (std::vector<int>{1, 1}));
  std::lock_guard<std::mutex> hold(renderer.lock);
  EXPECT_EQ(renderer.results, (std::vector<KtStatus>{kSnViewInterrupted, 0}));
}

}  // namespace
