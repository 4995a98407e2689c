// Image and list farms: a farmer thread, worker threads that draw through the
// pseudo driver, and the fake driver module standing for the real driver.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "ki_fault.hpp"
#include "ki_progress.h"
#include "mt_test.h"

using namespace std::chrono_literals;
using kitest::FakeDriverModule;

namespace {

// Every row a test draws is kWidth * 3 = 24 bytes long; the length check on the driver's events
// and the 3 given to KiMultiThreadSetImageInfo rely on the same product.
constexpr KtInt32 kWidth = 8;

// What the renderer of a test does; every hook may be left empty.
struct Renderer {
  // init_fn calls this on a worker inside KiMultiThreadWorkerBegin; an empty hook counts as status
  // 0.
  std::function<KtStatus()> init;
  // Runs on several workers at once, so a hook that touches shared state brings its own atomic or
  // mutex. A failing answer makes packet_handler skip the packet's rows.
  std::function<KtStatus(const KtMultiThreadSubImage &)> packet;  // before its rows are drawn
  bool draw_rows = true;

  // Guards the containers below, which workers and the farmer fill; the counters are atomics and
  // need no lock. The tests read the containers without it, after the farm has ended and its
  // threads are joined.
  std::mutex lock;
  std::vector<KtMultiThreadSubImage> packets;  // as the workers got them
  std::set<std::thread::id> packet_threads;
  std::vector<std::pair<KtInt32, std::thread::id>> rows_handled;  // by the farmer's handler
  std::vector<std::thread::id> output_threads;                    // the caller's row output
  std::atomic<int> rows_drawn{0}, thread_starts{0}, thread_ends{0};
  std::multiset<std::thread::id> ended;  // the threads that ran the end function
};
// The call-backs reach the current test's renderer through this pointer and do not check it for
// null, so it has to be set before a farm begins and stay valid until the farm's threads are
// joined.
Renderer *g_r = nullptr;

KtStatus init_fn(void *) { return g_r->init ? g_r->init() : 0; }
// Records the thread id as well as the count, so that a test can match thread exits against
// workers that ended their work.
KtStatus term_fn(void *) {
  ++g_r->thread_ends;
  std::lock_guard<std::mutex> hold(g_r->lock);
  g_r->ended.insert(std::this_thread::get_id());
  return 0;
}

// A row as a renderer draws it: through the current driver's 8-bit row call-back.
KtStatus draw_row(KtInt32 y) {
  unsigned char row[kWidth * 3];
  // The row number is the pixel value, so the receiver can tell whose pixels it got: row 99 is
  // filled with 99, row 300 with 300 & 0xFF = 44.
  std::memset(row, y & 0xFF, sizeof row);
  // Looked up on the drawing thread for each row, because the answer depends on the current
  // driver: a worker of a farm gets the pseudo driver, a caller working alone gets the real one.
  auto scan = ki::callback<KtStatus (*)(KtInt32, const void *)>(0x1A000F);
  if (!scan) return KI_STATUS_FAIL;
  // Counted before the row is sent, so a row lost on its way to the farmer shows up as a
  // difference between rows_drawn and rows_handled.
  ++g_r->rows_drawn;
  return scan(y, row);
}

KtStatus packet_handler(KtInt32 code, void *data, void *) {
  EXPECT_EQ(code, KI_MT_MSG_PACKET);
  KtMultiThreadSubImage p;
  std::memcpy(&p, data, sizeof p);
  {
    // The packet is logged before the hook runs, so packets that fail are counted too. The lock is
    // released before the hook, which may sleep or wait for the farmer; holding it there would
    // block farmer_handler, which takes the same mutex.
    std::lock_guard<std::mutex> hold(g_r->lock);
    g_r->packets.push_back(p);
    g_r->packet_threads.insert(std::this_thread::get_id());
  }
  KtStatus s = g_r->packet ? g_r->packet(p) : 0;
  if (KI_FAILED(s)) return s;
  // Both bounds are inclusive, so a packet of rows 0 to 15 draws 16 rows. Statuses are combined
  // and the loop goes on after a failing row.
  if (g_r->draw_rows)
    for (KtInt32 y = p.first_y; y <= p.last_y; ++y) s |= draw_row(y);
  return s;
}

void thread_fn() {
  ++g_r->thread_starts;
  // The worker loop is entered even when the start failed, and KiMultiThreadWorkerEnd is reached
  // in either case with both statuses combined. That is why tests with a failing init still count
  // four ends.
  KtStatus s = KiMultiThreadWorkerBegin(init_fn, nullptr);
  KiMultiThreadWorkerEnd(term_fn, nullptr, s | KiMultiThreadWorker(packet_handler, nullptr));
}

KtStatus row_output(KtInt32, void *) {
  std::lock_guard<std::mutex> hold(g_r->lock);
  g_r->output_threads.push_back(std::this_thread::get_id());
  return 0;
}

KtStatus farmer_handler(KtInt32 code, void *data, void *) {
  {
    // The inner block releases the mutex before KiMultiThreadScanlineOutput, which may call
    // row_output on this same thread; row_output locks the same non-recursive mutex and would
    // deadlock.
    std::lock_guard<std::mutex> hold(g_r->lock);
    g_r->rows_handled.emplace_back(code, std::this_thread::get_id());
  }
  // The code is the row number for a row message; negative codes are logged as well but have no
  // row to put out, so they answer 0.
  return code >= 0 ? KiMultiThreadScanlineOutput(data, code, row_output) : 0;
}

struct Outcome {
  KtStatus begin = 0, farmer_begin = 0, farm = 0, end = 0;
  bool multithreading = false;
  // Zero means that every call of the farm answered zero; a single bit from one of them is enough
  // to make a test's comparison with 0 fail.
  KtStatus all() const { return begin | farmer_begin | farm | end; }
};

// The farm calls in the order a renderer makes them.
Outcome render(KtMultiThreadTask task, KtInt32 rows) {
  Outcome o;
  o.begin = KiMultiThreadBegin(task);
  o.multithreading = KiMultiThreadIsMultiThreading();
  // Image information is given only when the farm really has threads; a caller working alone draws
  // straight on the real driver.
  if (o.multithreading) KiMultiThreadSetImageInfo(3, kWidth, static_cast<KtNat32>(rows));
  o.farmer_begin = KiMultiThreadFarmerBegin(thread_fn);
  // A failed begin skips the farmer loop but not the two end calls below, since the begin may have
  // started threads that still have to be ended and joined.
  if (!KI_FAILED(o.farmer_begin)) o.farm = KiMultiThreadFarmer(farmer_handler, nullptr);
  o.end = KiMultiThreadFarmerEnd();
  o.end |= KiMultiThreadEnd();
  return o;
}

struct FarmTest : ::testing::Test {
  // Four worker threads, the number behind the counts of thread starts and ends in the tests.
  // Declared before the renderer, so the renderer is destroyed first and the kernel after it.
  mttest::Kernel k{4};
  Renderer r;
  std::thread::id main_thread = std::this_thread::get_id();
  KtMultiThreadTask task = nullptr;
  void SetUp() override {
    // Tests the failure bits alone, so a start that answers with other bits set does not stop the
    // test.
    ASSERT_EQ(k.start_status & KI_STATUS_FAIL, 0u);
    g_r = &r;
  }
  void TearDown() override {
    // The fixture owns the task. A test that destroys it early has to set the pointer back to
    // null, or it would be destroyed twice.
    if (task) KiMultiThreadTaskDestroy(task);
    EXPECT_FALSE(KsThreadsActive()) << "every thread of the farm is joined";
    g_r = nullptr;
  }
  Outcome run(KtInt32 rows, KtInt32 first_x = 0) {
    // Bounds are inclusive: run(20, 5) covers columns 5 to 12 and rows 0 to 19. The new task
    // replaces the pointer in the fixture, so a test that calls run again destroys the previous
    // task first.
    KtMultiThreadSubImage area{first_x, first_x + kWidth - 1, 0, rows - 1};
    task = KiMultiThreadTaskImageHStripe(&area);
    return render(task, rows);
  }
};

TEST_F(FarmTest, RowsReachTheHandlerAndTheRealDriverOnlyOnTheFarmer) {
  Outcome o = run(100);
  EXPECT_TRUE(o.multithreading);
  EXPECT_EQ(o.all(), 0u);
  // 100 rows in stripes of 16 make six full packets and one of 4 rows.
  EXPECT_EQ(r.packets.size(), 7u);
  EXPECT_EQ(r.packet_threads.count(main_thread), 0u) << "packets run on the workers";
  EXPECT_EQ(r.thread_starts, 4);
  EXPECT_EQ(r.thread_ends, 4);

  // The set shows that no row is missing and the size of the vector that none came twice; either
  // check alone would let one of these errors through.
  std::set<KtInt32> handled;
  for (auto &[y, thread] : r.rows_handled) {
    EXPECT_EQ(thread, main_thread);
    handled.insert(y);
  }
  EXPECT_EQ(handled.size(), 100u);
  EXPECT_EQ(r.rows_handled.size(), 100u);

  auto &d = FakeDriverModule::get();
  auto rows = d.events("rows");
  ASSERT_EQ(rows.size(), 100u);
  for (auto &e : rows) {
    EXPECT_EQ(e.thread, main_thread);
    EXPECT_EQ(e.x, 0) << "a whole row of the picture";
    EXPECT_EQ(e.width, kWidth);
    EXPECT_EQ(e.rows, 1);
    ASSERT_EQ(e.bytes.size(), static_cast<size_t>(kWidth * 3));
    EXPECT_EQ(e.bytes[0], static_cast<unsigned char>(e.y & 0xFF)) << "the row's own pixels";
  }
  EXPECT_TRUE(d.events("scan").empty()) << "no worker drew on the real driver";
  auto begin = d.events("image-begin");
  ASSERT_EQ(begin.size(), 1u);
  // The first four words are the inclusive bounds of the picture, columns 0 to 7 and rows 0 to 99.
  EXPECT_EQ(begin[0].words, (std::vector<KtInt32>{0, kWidth - 1, 0, 99, 1, 3, 0}));
  EXPECT_EQ(d.events("image-end").size(), 1u);
  EXPECT_TRUE(r.output_threads.empty()) << "the screen buffer answered false";

  // Order matters here: the value goes to 1 first and back to 0 afterwards, so a farm that left it
  // at 1 would fail.
  auto direct = mttest::neighbours().sets_of(0x450401);
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].value, 1u);
  EXPECT_EQ(direct[1].value, 0u);
  // Each worker made the pseudo driver current and took the farmer's scan-line setting.
  EXPECT_EQ(mttest::neighbours().sets_of(0xC000F).size(), 4u);
  EXPECT_EQ(d.events("create").size(), 1u) << "one pseudo driver";
}

TEST_F(FarmTest, RowsOfASubImageStartAtItsFirstColumn) {
  EXPECT_EQ(run(20, 5).all(), 0u);
  auto &d = FakeDriverModule::get();
  auto begin = d.events("image-begin");
  ASSERT_EQ(begin.size(), 1u);
  // The picture begins at column 5 and ends at 5 + 8 - 1 = 12, and the row events below have to
  // carry the same first column, not 0.
  EXPECT_EQ(begin[0].words, (std::vector<KtInt32>{5, 5 + kWidth - 1, 0, 19, 1, 3, 0}));
  auto rows = d.events("rows");
  ASSERT_EQ(rows.size(), 20u);
  for (auto &e : rows) {
    EXPECT_EQ(e.x, 5) << "row " << e.y;
    EXPECT_EQ(e.width, kWidth);
  }
}

TEST_F(FarmTest, TheScreenBufferAnswerAddsTheCallersRowOutput) {
  // With a non-zero answer row_output runs in addition to the real driver's rows, not in place of
  // them: 40 rows give 40 calls of each, all on the farmer.
  mttest::neighbours().screen_answer = 1;
  EXPECT_EQ(run(40).all(), 0u);
  EXPECT_EQ(r.output_threads.size(), 40u);
  for (auto t : r.output_threads) EXPECT_EQ(t, main_thread);
  EXPECT_EQ(FakeDriverModule::get().events("rows").size(), 40u);
}

// The answer is the current screen buffer's address: one whose low half is zero is
// a screen buffer all the same.
TEST_F(FarmTest, TheScreenBufferAnswerIsAnAddress) {
  // An answer cut to 32 bits would read as 0 here, row_output would not be called and
  // output_threads would stay empty.
  mttest::neighbours().screen_answer = std::uintptr_t{1} << 32;
  EXPECT_EQ(run(40).all(), 0u);
  EXPECT_EQ(r.output_threads.size(), 40u);
}

TEST_F(FarmTest, WorkerTextIsWrittenOnTheFarmerAndLongTextIsCut) {
  // Has to be longer than KI_MT_TEXT_MAX - 1 characters; otherwise substr below would return the
  // whole string and the test would not show a cut.
  std::string longer(300, 'x');
  std::atomic<bool> once{false};
  r.packet = [&](const KtMultiThreadSubImage &) -> KtStatus {
    // The exchange lets one packet through among all the workers, so exactly two texts are
    // expected however many packets there are.
    if (once.exchange(true)) return 0;
    auto text = ki::callback<KtStatus (*)(const char *)>(0x1A0017);  // the pseudo driver's
    return text("short line") | text(longer.c_str());
  };
  EXPECT_EQ(run(40).all(), 0u);
  std::vector<kitest::DriverEvent> texts;  // the diagnostics write here too
  for (auto &e : FakeDriverModule::get().events("text"))
    if (e.text[0] == 's' || e.text[0] == 'x') texts.push_back(e);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "short line");
  EXPECT_EQ(texts[1].text, longer.substr(0, KI_MT_TEXT_MAX - 1));
  for (auto &e : texts) EXPECT_EQ(e.thread, main_thread);
}

TEST_F(FarmTest, ImagesAreReadAndDestroyedOnTheFarmer) {
  std::mutex m;
  std::vector<std::pair<void *, KtStatus>> results;
  r.packet = [&](const KtMultiThreadSubImage &p) -> KtStatus {
    // The driver module sends a worker's reads here (call-backs 0x52000A, 0x52000E).
    auto read = ki::callback<void *(*)(const char *)>(KI_CB_MULTITHREAD_IMAGE_READ);
    auto destroy = ki::callback<KtStatus (*)(void *)>(KI_CB_MULTITHREAD_IMAGE_DESTROY);
    // The first row makes the name different for each packet: tex0.png, tex16.png and so on up to
    // tex96.png.
    std::string name = "tex" + std::to_string(p.first_y) + ".png";
    // The farmer does the reading, yet the worker needs the image pointer at once for the destroy
    // call, so the request has to come back with an answer and cannot merely be queued.
    void *image = read(name.c_str());
    KtStatus st = destroy(image);
    // Taken after both calls, so no worker holds the mutex while it waits for the farmer.
    std::lock_guard<std::mutex> hold(m);
    results.emplace_back(image, st);
    return 0;
  };
  EXPECT_EQ(run(100).all(), 0u);
  auto reads = FakeDriverModule::get().events("image-read");
  auto destroys = FakeDriverModule::get().events("image-destroy");
  ASSERT_EQ(reads.size(), 7u);
  ASSERT_EQ(destroys.size(), 7u);
  for (auto &e : reads) EXPECT_EQ(e.thread, main_thread);
  for (auto &e : destroys) EXPECT_EQ(e.thread, main_thread);
  ASSERT_EQ(results.size(), 7u);
  for (auto &[image, st] : results) {
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(st, 0u);
  }
}

TEST_F(FarmTest, TheInterruptPollSetsTheInterruptAndHaltsEveryWorker) {
  mttest::set_nat32(KI_CONTROL_MULTITHREAD_POLL_PERIOD, 2);
  FakeDriverModule::get().check_interrupt_answer = KI_STATUS_INTERRUPTED;
  r.packet = [](const KtMultiThreadSubImage &) -> KtStatus {
    auto check = ki::callback<KtStatus (*)(void)>(0x1A001A);  // the pseudo driver's
    KtStatus s = 0;
    // Several polls in one packet, so that the shortened poll period is reached early, long before
    // the 25 packets are used up.
    for (int i = 0; i < 4; ++i) s |= check();
    std::this_thread::sleep_for(20ms);  // the halt arrives before the next packet
    return s & ~static_cast<KtStatus>(KI_COND_NO_MEMORY);
  };
  Outcome o = run(400);  // 25 packets
  EXPECT_TRUE(o.multithreading);
  EXPECT_NE(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);
  // 400 rows in stripes of 16 are 25 packets, so a smaller count proves that packets were left
  // undone. The exact number depends on timing.
  EXPECT_LT(r.packets.size(), 25u) << "the workers stopped taking packets";
  auto checks = FakeDriverModule::get().events("check-interrupt");
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(checks.empty());
  for (auto &e : checks) EXPECT_EQ(e.thread, main_thread) << "only the farmer asks the real driver";
}

TEST_F(FarmTest, AFailingPacketHandlerHaltsTheOthers) {
  r.packet = [](const KtMultiThreadSubImage &p) -> KtStatus {
    if (p.first_y == 0) {
      // Drawn here by hand because the failing answer makes packet_handler return before its own
      // row loop; packet 0 therefore sends exactly this one row.
      draw_row(0);  // a row already sent still reaches the handler
      return KI_STATUS_WARNING | KI_STATUS_FAIL;
    }
    // Keeps the other workers busy long enough for the halt to arrive before they have taken all
    // 25 packets.
    std::this_thread::sleep_for(20ms);
    return 0;
  };
  Outcome o = run(400);
  EXPECT_NE(o.all() & KI_STATUS_FAIL, 0u) << "the worker's failure is the farm's";
  EXPECT_NE(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u);
  EXPECT_LT(r.packets.size(), 25u);
  // How many packets run before the halt varies, so the rows handled are compared with the rows
  // drawn and not with a fixed number.
  EXPECT_EQ(static_cast<int>(r.rows_handled.size()), r.rows_drawn.load()) << "no row drawn is lost";
}

TEST_F(FarmTest, WorkerActiveAsksForASecondPass) {
  std::atomic<int> first_packets{0};
  r.draw_rows = false;
  r.packet = [&](const KtMultiThreadSubImage &p) -> KtStatus {
    // The counter moves only for the packet at row 0. In the first pass it is 0 and asks for
    // another pass; in the second it is 1 and does not, so the farm stops after two passes of 7
    // packets, 14 in all.
    if (p.first_y == 0 && first_packets++ == 0) return KiMultiThreadWorkerActive();
    return 0;
  };
  EXPECT_EQ(run(100).all(), 0u);
  EXPECT_EQ(first_packets, 2);
  EXPECT_EQ(r.packets.size(), 14u) << "every packet again";
}

// Lives as long as the program, not one test, so reports of an earlier farm are still in it when a
// later test starts.
struct ProgressLog {
  std::mutex lock;
  std::vector<std::pair<KtNat32, std::thread::id>> reports;
} g_progress;

// Locked although reports are expected on the main thread alone: a report wrongly passed on from a
// worker has to be logged intact for the test to catch it.
KtStatus progress_hook(KtNat32 id, _data *) {
  std::lock_guard<std::mutex> hold(g_progress.lock);
  g_progress.reports.emplace_back(id, std::this_thread::get_id());
  return 0;
}

TEST_F(FarmTest, ProgressReachesTheApplicationOnlyFromTheMainThread) {
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(progress_hook));
  r.packet = [](const KtMultiThreadSubImage &) -> KtStatus {
    _data half = ki::data_double(50.0);
    // The worker sends this report during a farm; had it reached the hook, the thread comparison
    // below would fail on the worker's id.
    return KiProgress(0x520105, &half);  // a worker's own report is dropped
  };
  EXPECT_EQ(run(100).all(), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_PROGRESS), ki::as_func(progress_hook)) << "the hook is put back";
  std::map<KtNat32, int> ids;
  for (auto &[id, thread] : g_progress.reports) {
    EXPECT_EQ(thread, main_thread);
    ++ids[id];
  }
  // Indexing the map gives 0 for an id that was not reported, so a missing report fails the
  // comparison.
  EXPECT_EQ(ids[KI_PROGRESS_MULTITHREAD_BEGIN], 1);
  EXPECT_EQ(ids[KI_PROGRESS_MULTITHREAD_END], 1);
  EXPECT_GE(ids[KI_PROGRESS_MULTITHREAD_VALUE], 100) << "one report per row, and the 100 at the end";
}

// A farm that runs on the caller alone begins no farm of threads, and ends as every
// farm does.
TEST_F(FarmTest, AFarmOnTheCallerAloneReportsItsEndOnly) {
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(progress_hook));
  g_progress.reports.clear();
  // Set after the fixture has started the kernel with four threads and before the farm begins, so
  // this farm has no workers.
  mttest::set_threads(0);
  EXPECT_EQ(run(100).all(), 0u);
  std::vector<KtNat32> ids;
  for (auto &[id, thread] : g_progress.reports) ids.push_back(id);
  // The whole vector is compared, so a begin or value report, or a second end report, would fail
  // as well.
  EXPECT_EQ(ids, std::vector<KtNat32>{KI_PROGRESS_MULTITHREAD_END});
}

std::atomic<int> g_code20{0};   // how often the farmer saw code 20
std::atomic<int> g_restarts{0};  // how often the workers were stopped and restarted
// Row 20 is logged and put out by farmer_handler before the workers are stopped. The counter is
// raised on each sight of row 20, but only the first one restarts, since a row may be handled
// again after the restart.
KtStatus restarting_handler(KtInt32 code, void *data, void *user) {
  KtStatus s = farmer_handler(code, data, user);
  if (code == 20 && g_code20++ == 0) {
    // Raised before the workers are stopped: packets from row 40 on wait for this value, and
    // terminating joins their threads. Raised afterwards, the join would have to sit out their
    // wait of about 5 seconds.
    ++g_restarts;
    // Stop the workers between packets (to release memory, say) and go on.
    s |= KsMultiThreadWorkersTerminate();
    EXPECT_FALSE(KsThreadsActive());
    s |= KsMultiThreadWorkersRestart();
  }
  return s;
}

TEST_F(FarmTest, WorkersStoppedAndRestartedInsideAFarmFinishTheImage) {
  r.packet = [](const KtMultiThreadSubImage &p) -> KtStatus {
    // The wait that follows is limited to 5000 steps of 1 ms, so a farm that does not restart ends
    // in failed expectations and not in a hang.
    std::this_thread::sleep_for(2ms);
    // Rows from 40 on wait for the restart, so packets are still to come when the
    // farmer sees row 20, however slowly it is scheduled.
    for (int i = 0; p.first_y >= 40 && g_restarts.load() == 0 && i < 5000; ++i)
      std::this_thread::sleep_for(1ms);
    return 0;
  };
  // The farm calls are written out here because render has farmer_handler built in, while this
  // test needs its own handler.
  KtMultiThreadSubImage area{0, kWidth - 1, 0, 199};
  task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  KiMultiThreadSetImageInfo(3, kWidth, 200);
  ASSERT_EQ(KiMultiThreadFarmerBegin(thread_fn), 0u);
  EXPECT_EQ(KiMultiThreadFarmer(restarting_handler, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_EQ(g_restarts.load(), 1);
  // Four threads from the begin and four more from the restart.
  EXPECT_EQ(r.thread_starts, 8);
  EXPECT_EQ(r.thread_ends, 8);
  std::set<KtInt32> handled;
  for (auto &[y, thread] : r.rows_handled) handled.insert(y);
  EXPECT_EQ(handled.size(), 200u) << "every row, some perhaps twice";
}

// The setting is read once the threads run: the farm begins no image, and its end
// stops the threads.
TEST_F(FarmTest, ABadScanlineSettingIsRefusedWithTheThreadsStartedAndEndedByTheFarmsEnd) {
  mttest::neighbours().scanline_output = 0xC0009;
  Outcome o = run(100);
  // An exact comparison: the refusal is expected to carry this status and no other bits.
  EXPECT_EQ(o.farmer_begin, KI_STATUS_BAD_ARG);
  EXPECT_EQ(r.thread_starts, 4);
  EXPECT_EQ(r.thread_ends, 4);
  EXPECT_FALSE(KsThreadsActive());
  EXPECT_TRUE(FakeDriverModule::get().events("image-begin").empty());
}

TEST_F(FarmTest, AWorkerFailingItsStartEndsTheWholeFarm) {
  std::atomic<int> inits{0};
  // The counter picks the second worker to arrive, whichever thread that is; the other three start
  // normally and have to be ended too.
  r.init = [&]() -> KtStatus { return inits++ == 1 ? KI_STATUS_WARNING | KI_STATUS_FAIL : 0; };
  Outcome o = run(100);
  EXPECT_NE(o.farmer_begin & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(r.thread_starts, 4);
  EXPECT_EQ(r.thread_ends, 4) << "every worker was terminated";
  EXPECT_TRUE(r.packets.empty()) << "the farm does no work";
  EXPECT_TRUE(FakeDriverModule::get().events("image-begin").empty());
}

TEST_F(FarmTest, AThreadFunctionThatReturnsEarlyStillEndsTheFarm) {
  KtMultiThreadSubImage area{0, kWidth - 1, 0, 99};
  task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  // The function returns without calling KiMultiThreadWorkerBegin. The farmer has to notice that
  // the threads are gone, as waiting for them to be ready would not end.
  KtStatus b = KiMultiThreadFarmerBegin([] {});  // never reports ready
  EXPECT_NE(b & KI_STATUS_FAIL, 0u);
  // Checked before the end calls: here the begin itself has already joined its threads.
  EXPECT_FALSE(KsThreadsActive());
  KiMultiThreadFarmerEnd();
  KiMultiThreadEnd();
}

TEST_F(FarmTest, AFailingImageBeginEndsTheThreadsItStarted) {
  FakeDriverModule::get().image_begin_status = KI_STATUS_WARNING | KI_STATUS_FAIL;
  Outcome o = run(100);
  EXPECT_NE(o.farmer_begin & KI_STATUS_FAIL, 0u);
  // The threads are running by the time the image begin fails, so all four starts are counted and
  // each needs its end.
  EXPECT_EQ(r.thread_starts, 4);
  EXPECT_EQ(r.thread_ends, 4);
}

// Each allocation of an image farm failing in turn: the farm always ends, every
// thread is joined, and a farm that answers success handed every row to the
// farmer's handler exactly once. A message that cannot be sent (a packet to a
// worker, a worker's rows or its packet-done report) fails and halts the farm
// rather than being dropped or waited for.
TEST_F(FarmTest, EveryAllocationMayFailWithoutAHangOrALostRow) {
  constexpr KtInt32 kRows = 100;
  KtMultiThreadSubImage area{0, kWidth - 1, 0, kRows - 1};
  task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_NE(task, nullptr);
  // Counts the rounds in which the farm failed; if it stayed 0, the loop would have tested nothing
  // but successful farms.
  std::uint64_t failed = 0;
  // Round n makes the n-th allocation fail. The loop ends at the first n beyond the last
  // allocation of a farm, when nothing was injected; 5000 is just an upper limit.
  for (std::uint64_t n = 1; n < 5000; ++n) {
    // A new renderer for each round, so rows of an earlier round cannot hide a lost one. It dies
    // at the end of the loop body, hence g_r goes back to the fixture's renderer before the break.
    Renderer fresh;
    g_r = &fresh;
    // The same task serves all rounds, so its packets have to be made available again.
    KiMultiThreadTaskReset(task);
    Outcome o;
    {
      mttest::Watchdog watch(std::chrono::seconds(30), "a farm with allocation " + std::to_string(n) + " failing");
      ki::fault::arm(ki::fault::Site::allocate, n);
      o = render(task, kRows);
      ki::fault::disarm(ki::fault::Site::allocate);
    }
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    EXPECT_FALSE(KsThreadsActive()) << n;
    // A farm that reports failure may have lost rows, so rows are checked only after success, and
    // only with threads, where they go through the farmer's handler.
    if (KI_FAILED(o.all())) {
      ++failed;
    } else if (o.multithreading) {
      std::map<KtInt32, int> seen;
      for (auto &row : fresh.rows_handled) ++seen[row.first];
      EXPECT_EQ(seen.size(), static_cast<size_t>(kRows)) << "allocation " << n;
      for (auto &[y, times] : seen) EXPECT_EQ(times, 1) << "row " << y << ", allocation " << n;
    }
    // A failed farm can leave KI_STATUS_INTERRUPTED in the system status, which would carry over
    // into the next round.
    mttest::clear_status_word();
    g_r = &r;
    if (!reached) break;
  }
  EXPECT_GT(failed, 0u);
}

// Each allocation failing in turn, the workers' copies of the module contexts among
// them: a worker that cannot work returns from its thread, and the only threads
// that end through the C library's thread exit are workers that ended their work.
TEST_F(FarmTest, AWorkerThatCannotWorkReturnsInsteadOfExiting) {
  constexpr KtInt32 kRows = 100;
  KtMultiThreadSubImage area{0, kWidth - 1, 0, kRows - 1};
  task = KiMultiThreadTaskImageHStripe(&area);
  ASSERT_NE(task, nullptr);
  for (std::uint64_t n = 1; n < 5000; ++n) {
    Renderer fresh;
    g_r = &fresh;
    KiMultiThreadTaskReset(task);
    // Starts each round with an empty list, to match the empty one in the fresh renderer.
    mttest::clear_thread_exits();
    {
      mttest::Watchdog watch(std::chrono::seconds(30), "a farm with allocation " + std::to_string(n) + " failing");
      ki::fault::arm(ki::fault::Site::allocate, n);
      render(task, kRows);
      ki::fault::disarm(ki::fault::Site::allocate);
    }
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    const std::multiset<std::thread::id> exited = mttest::thread_exits();
    // Thread ids can be used again after a join, so occurrences are compared and not mere
    // presence: an id that exited twice in a round needs two entries in ended. A worker that
    // returns from its function adds nothing to exited and needs no entry.
    for (const std::thread::id &t : exited)
      EXPECT_GE(fresh.ended.count(t), exited.count(t)) << "a thread exited without ending its work, allocation " << n;
    mttest::clear_status_word();
    g_r = &r;
    if (!reached) break;
  }
}

TEST_F(FarmTest, WithoutThreadsTheCallerProcessesEveryPacket) {
  // Zero and a negative count other than -1 have to behave alike: no worker threads.
  for (KtInt32 threads : {0, -2}) {
    SCOPED_TRACE(threads);
    mttest::set_threads(threads);
    r.packets.clear();
    // The single packet starts at row 0, so this fails the whole image and shows that the caller's
    // own work reports its status through the farm call.
    r.packet = [](const KtMultiThreadSubImage &p) -> KtStatus {
      return p.first_y == 0 ? (KI_STATUS_WARNING | KI_STATUS_FAIL) : 0;
    };
    Outcome o = run(100);
    EXPECT_FALSE(o.multithreading);
    EXPECT_NE(o.farm & KI_STATUS_FAIL, 0u) << "a failing packet is not reported as success";
    ASSERT_EQ(r.packets.size(), 1u) << "no threads: the whole image in one packet";
    EXPECT_EQ(r.packets[0].last_y, 99);
    EXPECT_EQ(r.packet_threads, (std::set<std::thread::id>{main_thread}));
    EXPECT_EQ(r.thread_starts, 1) << "the thread function once, on the caller";
    // The counter and the task are set back for the second thread count; the null pointer also
    // keeps TearDown from destroying the task again.
    r.thread_starts = 0;
    KiMultiThreadTaskDestroy(task);
    task = nullptr;
  }
}

TEST_F(FarmTest, ATaskTooSmallToSplitRunsOnTheCaller) {
  Outcome o = run(12);  // 3-row stripes
  EXPECT_FALSE(o.multithreading);
  EXPECT_EQ(o.all(), 0u);
  // Four packets of 3 rows cover the 12 rows, all on the calling thread.
  EXPECT_EQ(r.packets.size(), 4u);
  EXPECT_EQ(r.packet_threads, (std::set<std::thread::id>{main_thread}));
  EXPECT_EQ(FakeDriverModule::get().events("scan").size(), 12u) << "alone, rows go to the real driver";
}

TEST(FarmThreads, TheProcessorCountUnlessSet) {
  mttest::Kernel k(-1);
  KtNat32 n = KiThreadProcessors();
  // With -1 the count follows the machine: 8 processors give 8, while a single one gives 0, which
  // means no worker threads.
  EXPECT_EQ(KiMultiThreadThreads(), n <= 1 ? 0 : static_cast<KtInt32>(n));
  mttest::set_threads(3);
  EXPECT_EQ(KiMultiThreadThreads(), 3);
  mttest::set_threads(-5);
  EXPECT_EQ(KiMultiThreadThreads(), 0);
}

/* ---- list farms ------------------------------------------------------------------------------- */

std::mutex g_list_lock;
// Maps an element to the threads that handled it; a list longer than one entry means that the
// element was handed out twice.
std::map<void *, std::vector<std::thread::id>> g_list_seen;
std::atomic<int> g_once_calls{0};
std::set<std::thread::id> g_once_threads;

KtStatus count_once(void *) {
  ++g_once_calls;
  std::lock_guard<std::mutex> hold(g_list_lock);
  g_once_threads.insert(std::this_thread::get_id());
  return 0;
}

KtStatus element_handler(KtInt32, void *data, void *) {
  // Called for every element, yet count_once is expected to run only at a worker's first one.
  KiMultiThreadWorkerOnce(count_once, nullptr);
  // The data is the address of the element pointer, not the pointer itself, hence the extra
  // dereference.
  void *element = *static_cast<void **>(data);
  // Slows the work down so that no worker empties the list before the others get an element; the
  // test needs all three to run their once function. It sleeps without the lock, so the workers
  // still overlap.
  std::this_thread::sleep_for(2ms);
  std::lock_guard<std::mutex> hold(g_list_lock);
  g_list_seen[element].push_back(std::this_thread::get_id());
  return 0;
}

void list_thread() {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  KiMultiThreadWorkerEnd(nullptr, nullptr, s | KiMultiThreadWorker(element_handler, nullptr));
}

TEST(ListFarm, EveryElementOnceAndEachWorkerRunsItsOnceFunctionOnce) {
  mttest::Kernel k(3);
  int items[30];
  std::vector<_KtGenericReference> nodes(30);
  // The nodes form a ring, with node 29 pointing back to node 0. The vector has its full size from
  // the start, so the node addresses stay valid.
  for (int i = 0; i < 30; ++i) nodes[i] = {&nodes[(i + 1) % 30], &items[i]};
  KtMultiThreadTask task = KiMultiThreadTaskPrimitiveList(&nodes[0]);
  ASSERT_EQ(KiMultiThreadBegin(task), 0u);
  ASSERT_TRUE(KiMultiThreadIsMultiThreading());
  ASSERT_EQ(KiMultiThreadFarmerBegin(list_thread), 0u);
  // No handler is needed, since the workers of this farm send no rows.
  EXPECT_EQ(KiMultiThreadFarmer(nullptr, nullptr), 0u);
  EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
  EXPECT_EQ(KiMultiThreadEnd(), 0u);
  EXPECT_FALSE(KsThreadsActive());
  ASSERT_EQ(g_list_seen.size(), 30u);
  for (auto &[element, threads] : g_list_seen) EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(g_once_calls, 3) << "once per worker thread";
  EXPECT_EQ(g_once_threads.size(), 3u);
  EXPECT_TRUE(FakeDriverModule::get().events("image-begin").empty()) << "no image without image information";
  // Outside a farm the function runs every time.
  KiMultiThreadWorkerOnce(count_once, nullptr);
  KiMultiThreadWorkerOnce(count_once, nullptr);
  // The 3 calls from the farm plus the 2 just made.
  EXPECT_EQ(g_once_calls, 5);
  KiMultiThreadTaskDestroy(task);
}

/* ---- an idle farm ---------------------------------------------------------------------------- */

TEST(IdleFarm, WaitingWorkersAndFarmerUseNoMeasurableCpu) {
  mttest::Kernel k(4);
  Renderer r;
  g_r = &r;
  // Starts below zero so that a hook which did not run fails the first check and does not pass as
  // an idle farm.
  std::atomic<double> idle_cpu{-1.0};
  r.draw_rows = false;
  r.packet = [&](const KtMultiThreadSubImage &p) -> KtStatus {
    if (p.first_y != 0) return 0;
    // The three other workers have nothing left; the farmer waits for this one.
    std::this_thread::sleep_for(100ms);
    // Taken after a pause of 100 ms that lets the other packets finish, so their work is not
    // measured.
    double before = mttest::cpu_seconds();
    std::this_thread::sleep_for(400ms);
    idle_cpu = mttest::cpu_seconds() - before;
    return 0;
  };
  KtMultiThreadSubImage area{0, kWidth - 1, 0, 63};  // four packets, one per worker
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(&area);
  EXPECT_EQ(render(task, 64).all(), 0u);
  EXPECT_GE(idle_cpu.load(), 0.0);
  // A tenth of the waiting time: one thread spinning for the 0.4 s would use about ten times the
  // limit.
  EXPECT_LT(idle_cpu.load(), 0.04) << "seconds of CPU over 0.4 s of waiting";
  KiMultiThreadTaskDestroy(task);
  g_r = nullptr;
}

}  // namespace
