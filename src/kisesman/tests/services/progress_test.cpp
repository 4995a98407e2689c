// Progress levels: the overall figure through the stack, weights, ending inner
// levels, silence, streams, interruption, per-thread stacks and the kernel's events.

#include <cmath>
#include <thread>

#include "ki_progress.h"
#include "services/sn_progress.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// One progress notification with its leading arguments decoded.
struct Event {
  KtNat32 message;
  KtNat32 id;
  KtNat32 word;    // depth (600, 601) or count (603)
  KtDouble percent;  // 602
  // Taken inside the handler, so it names the thread that made the report, not the one that later
  // reads the vector.
  std::thread::id thread;
  KtNat32 flags = 0;  // 600
};

// Set from SetUp to TearDown only. While it is null, record answers 0 and stores nothing.
std::vector<Event> *g_events = nullptr;
// What record answers to each progress message it stores. A test sets it just before the call it
// wants answered and puts it back to 0 straight after.
KtInt32 g_answer = 0;

// The message number decides which variable arguments are read, and they must be read in the order
// sent: 600 carries id, depth and flags, 602 id and percent, 603 id and count. A wrong order or
// type here is undefined behaviour, not a failed check.
KtInt32 record(_KtEntity *, KtNat32 kind, KtNat32 message, const char *, _data *, va_list args) {
  if (kind != KI_NOTIFY_PROGRESS || !g_events) return 0;
  // Messages outside 600 to 604, such as 605 or 611, keep just their number and thread, and their
  // arguments stay unread.
  Event e{message, 0, 0, 0.0, std::this_thread::get_id()};
  if (message >= 600 && message <= 604) e.id = va_arg(args, KtNat32);
  if (message == 600 || message == 601 || message == 603) e.word = va_arg(args, KtNat32);
  if (message == 600) e.flags = va_arg(args, KtNat32);
  if (message == 602) e.percent = va_arg(args, KtDouble);
  // No lock guards the vector, so a test that reports from a second thread must join it before
  // reading.
  g_events->push_back(e);
  return g_answer;
}

class ProgressTest : public SnTest {
 protected:
  void SetUp() override {
    g_events = &events;
    g_answer = 0;
    ks_sn_notify_set_handler(nullptr, record);
  }
  // Ends whatever levels a test left open, the top one first because id 0 addresses the top. The
  // pointer is cleared only after the loop, as each end may still notify.
  void TearDown() override {
    while (ks_sn_progress_depth() > 0) ks_sn_progress_end(nullptr, 0);
    g_events = nullptr;
  }
  // Returns copies in order of arrival, so an index counts messages of that one number only.
  std::vector<Event> of(KtNat32 message) const {
    std::vector<Event> out;
    for (const Event &e : events)
      if (e.message == message) out.push_back(e);
    return out;
  }
  // NAN equals nothing, itself included, so a comparison fails when no percentage was reported at
  // all.
  KtDouble last_percent() const { return of(602).empty() ? NAN : of(602).back().percent; }
  std::vector<Event> events;
};

TEST_F(ProgressTest, TheOverallFigureRunsThroughTheStack) {
  // An outer level at 20 % (weight 0) holding an inner level of weight 0.5 at 40 %.
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x1100, 0, 0), 0u);
  ASSERT_EQ(ks_sn_progress_percent(nullptr, 0, 20.0, 0), 0u);
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x1200, 0, 0), 0u);
  // The sum runs from the top down: 40 × 0.5 = 20, plus the outer level's own 20, gives 40. The
  // outer weight of 0 then ends the sum without scaling it.
  ASSERT_EQ(ks_sn_progress_set_weight(nullptr, 0, 0.5, 1), 0u);
  ASSERT_EQ(ks_sn_progress_percent(nullptr, 0, 40.0, 0), 0u);
  EXPECT_DOUBLE_EQ(last_percent(), 40.0);
  EXPECT_EQ(of(602).back().id, 0x1200u);  // id 0 reports the top level's id
  // A level of weight 0 shows its own value whatever lies below.
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x1300, 0, 0), 0u);
  ASSERT_EQ(ks_sn_progress_percent(nullptr, 0x1300, 70.0, 0), 0u);
  EXPECT_DOUBLE_EQ(last_percent(), 70.0);
  KtDouble offset = 0;
  EXPECT_EQ(ks_sn_progress_get_offset(&offset), 0u);
  EXPECT_DOUBLE_EQ(offset, 70.0);
  const auto begun = of(600);
  ASSERT_EQ(begun.size(), 3u);
  // Positions count from 0, so the third level begun reports 2.
  EXPECT_EQ(begun[2].word, 2u);  // depth
}

TEST_F(ProgressTest, WeightsAreClampedAndRelativeWeightsSpanWhatRemains) {
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x1100, 0, 0), 0u);
  ks_sn_progress_percent(nullptr, 0, 25.0, 0);
  struct Case {
    KtDouble given;
    // 0 takes the given weight as a share of what the level has left, 1 takes it as it stands.
    KtBoolean absolute;
    KtDouble weight;
  };
  // The level stands at 25 %, so a relative 0.8 becomes 0.8 × (1 − 0.25) = 0.6. The absolute 1.5
  // and -0.2 are clamped to 1 and 0, and 0.3 passes unchanged.
  const Case cases[] = {{0.8, 0, 0.6}, {1.5, 1, 1.0}, {-0.2, 1, 0.0}, {0.3, 1, 0.3}};
  for (const Case &c : cases) {
    // Id 0 means the top level, so this must come before the inner begin, and the inner level must
    // be ended each round for the next weight to reach the outer one.
    ks_sn_progress_set_weight(nullptr, 0, c.given, c.absolute);
    // Seen through a full level above it: (100 + 25) × weight, or 125 for weight 0.
    ks_sn_progress_begin(nullptr, 0x1200, 0, 0);
    ks_sn_progress_set_weight(nullptr, 0, 1.0, 1);
    ks_sn_progress_percent(nullptr, 0, 100.0, 0);
    // For the first row this is 125 × 0.6 = 75. The overall figure may exceed 100, as the sum is
    // not clamped.
    EXPECT_NEAR(last_percent(), c.weight == 0.0 ? 125.0 : 125.0 * c.weight, 1e-9) << c.given;
    ks_sn_progress_end(nullptr, 0x1200);
  }
}

TEST_F(ProgressTest, EndingALowerLevelEndsTheLevelsAboveItFirst) {
  for (KtNat32 id : {0x100u, 0x200u, 0x300u, 0x400u}) ASSERT_EQ(ks_sn_progress_begin(nullptr, id, 0, 0), 0u);
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0x999), 0x20000012u);  // unknown id: nothing popped
  EXPECT_EQ(ks_sn_progress_depth(), 4);
  // 0x300 and 0x400 lie above 0x200, so one call pops three levels and sends three 601 messages,
  // the topmost first.
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0x200), 0u);
  const auto ended = of(601);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[0].id, 0x400u);
  EXPECT_EQ(ended[0].word, 3u);
  EXPECT_EQ(ended[1].id, 0x300u);
  EXPECT_EQ(ended[2].id, 0x200u);
  EXPECT_EQ(ks_sn_progress_depth(), 1);
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0), 0u);
  // An empty stack refuses everything that needs a level.
  KtDouble offset;
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0), 0x20000012u);
  // The offset query answers an empty stack with a different status from the three calls around
  // it.
  EXPECT_EQ(ks_sn_progress_get_offset(&offset), 0x40000012u);
  EXPECT_EQ(ks_sn_progress_stream_info(nullptr, 1), 0x20000012u);
  EXPECT_EQ(ks_sn_progress_end_stream(), 0x20000012u);
}

TEST_F(ProgressTest, SilentLevelsAndEverythingAboveThemSendNothing) {
  // 0x10000 in the flags makes the level silent. The next level begins with flags 0 and is still
  // mute, because a silent one lies below it.
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0x10000, 0), 0u);
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
  ks_sn_progress_percent(nullptr, 0, 50.0, 0);
  ks_sn_progress_counter(nullptr, 0, 3, 0);
  ks_sn_progress_tick(nullptr, 0, 0);
  // Also ends 0x200 above it, and neither end may send a 601.
  ks_sn_progress_end(nullptr, 0x100);
  EXPECT_TRUE(events.empty());
}

TEST_F(ProgressTest, AccumulatingAddsEndedLevelsToTheirParent) {
  // Mode 1 turns accumulating on for the whole module, not just for this stack, hence the reset at
  // the end.
  ks_sn_module()->notify.progress_mode = 1;
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  ks_sn_progress_percent(nullptr, 0, 10.0, 0);
  ks_sn_progress_begin(nullptr, 0x200, 0, 0);
  ks_sn_progress_set_weight(nullptr, 0, 0.25, 1);
  ks_sn_progress_percent(nullptr, 0, 100.0, 0);
  ks_sn_progress_end(nullptr, 0x200);
  KtDouble offset = 0;
  ASSERT_EQ(ks_sn_progress_get_offset(&offset), 0u);
  // The ended level leaves 100 × 0.25 = 25 in its parent, whose own 10 becomes 35.
  EXPECT_DOUBLE_EQ(offset, 35.0);
  ks_sn_module()->notify.progress_mode = 0;
}

TEST_F(ProgressTest, StreamsReportPositionsAsPercentOrCount) {
  Folder folder;
  // 400 bytes, so position 100 in the second row is 25 %.
  const std::string file = folder.write("stream", std::string(400, 'x'));
  struct Case {
    KtInt32 size;
    const char *file;
    KtNat32 position;
    KtNat32 message;
    KtDouble percent;
  };
  // With a total, from the size or from the file, a position becomes a percentage: 50 of 200 is 25
  // %. The last two rows have no total, so the bare position is sent as a count.
  const Case cases[] = {
      {200, nullptr, 50, 602, 25.0},
      {-1, file.c_str(), 100, 602, 25.0},  // the file's size is asked
      {0, nullptr, 77, 603, 0.0},
      {-1, nullptr, 77, 603, 0.0},
  };
  for (const Case &c : cases) {
    events.clear();
    ASSERT_EQ(ks_sn_progress_begin_stream("s", c.file, c.size == 0 ? 0 : 1, c.size), 0u);
    ASSERT_EQ(of(600).size(), 1u);
    EXPECT_EQ(of(600)[0].id, 0x170300u);
    // The flags follow the size passed in, not the one found later: the file row gets 10 although
    // its positions come out as percentages.
    EXPECT_EQ(of(600)[0].flags, c.size > 0 ? 9u : 10u) << c.size;
    EXPECT_EQ(of(c.size == 0 ? 607 : 608).size(), 1u) << c.size;
    ASSERT_EQ(ks_sn_progress_stream_info(nullptr, c.position), 0u);
    ASSERT_EQ(of(c.message).size(), 1u) << c.size;
    if (c.message == 602) {
      EXPECT_DOUBLE_EQ(of(602)[0].percent, c.percent);
    } else {
      EXPECT_EQ(of(603)[0].word, c.position);
    }
    EXPECT_EQ(ks_sn_progress_end_stream(), 0u);
  }
  // Only a stream level answers the stream calls.
  ks_sn_progress_begin(nullptr, 0x100, 0, 0);
  // A plain level on top is refused with the same status as an empty stack.
  EXPECT_EQ(ks_sn_progress_stream_info(nullptr, 1), 0x20000012u);
  EXPECT_EQ(ks_sn_progress_end_stream(), 0x20000012u);
}

TEST_F(ProgressTest, AStopAnswerInterruptsUntilTheOutermostLevelEnds) {
  KtSnNotify &n = ks_sn_module()->notify;
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x200, 0, 0), 0u);
  g_answer = KI_ANSWER_STOP;
  // The handler's stop comes back to the reporting caller as status 0x40, and the module's flag is
  // raised as well.
  EXPECT_EQ(ks_sn_progress_percent(nullptr, 0, 5.0, 0), 0x40u);
  g_answer = 0;
  EXPECT_EQ(n.interrupted.load(), 1u);
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0x200), 0u);
  // Level 0x100 is still open, so the interruption stands. Only the end that empties the stack
  // clears it.
  EXPECT_EQ(n.interrupted.load(), 1u);
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0x100), 0u);
  EXPECT_EQ(n.interrupted.load(), 0u);
  // A stop answered to the last end keeps the flag.
  ks_sn_progress_begin(nullptr, 0x100, 0, 0);
  g_answer = KI_ANSWER_STOP;
  EXPECT_EQ(ks_sn_progress_end(nullptr, 0), 0x40u);
  g_answer = 0;
  EXPECT_EQ(n.interrupted.load(), 1u);
  // No open level is left whose end would clear the flag, so it is lowered by hand.
  n.interrupted.store(0);
}

TEST_F(ProgressTest, EachThreadHasAStackOfItsOwn) {
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
  ks_sn_progress_percent(nullptr, 0, 60.0, 0);
  // Starts at -1, so the 0 checked below must have come from the worker.
  KtInt32 depth_there = -1;
  KtStatus end_there = 0;
  // The worker only stores its results, and they are checked after the join, when its writes are
  // visible here.
  std::thread worker([&] {
    depth_there = ks_sn_progress_depth();
    ks_sn_progress_begin(nullptr, 0x880200, 0, 0);
    ks_sn_progress_percent(nullptr, 0, 10.0, 0);
    ks_sn_progress_end(nullptr, 0);
    end_there = ks_sn_progress_end(nullptr, 0);
  });
  worker.join();
  EXPECT_EQ(depth_there, 0);
  EXPECT_EQ(end_there, 0x20000012u);  // the worker's own stack is empty again
  // The 10 stands alone: this thread's 60 is not added to the worker's figure.
  EXPECT_DOUBLE_EQ(last_percent(), 10.0);
  EXPECT_NE(of(602).back().thread, std::this_thread::get_id());  // delivered on the reporting thread
  EXPECT_EQ(ks_sn_progress_depth(), 1);
  KtDouble offset = 0;
  ks_sn_progress_get_offset(&offset);
  EXPECT_DOUBLE_EQ(offset, 60.0);
}

TEST_F(ProgressTest, TheKernelsEventsOpenWeightAndEndLevels) {
  auto event = [](KtNat32 module, KtNat32 number, KtNat32 bits, _data value) {
    // Module, number and event bits share one word: module 99, number 1 gives 0x630100, with the
    // bits in the low byte. Bit 0x2 begins a level, 0x4 reports, 0x8 ends and 0x10 weights.
    return sn_ravd_progress(module << 16 | number << 8 | bits, &value);
  };
  // The standard scan-line renderer's level spans its parent (weight 1); another
  // module's level adds nothing to it (weight 0).
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x170100, 0, 0), 0u);
  ASSERT_EQ(event(12, 1, 0x2, ki::data_none()), 0u);
  _data half{};
  half.type = KI_TYPE_DOUBLE;
  half.value.dbl = 50.0;
  ASSERT_EQ(event(12, 1, 0x4, half), 0u);
  EXPECT_DOUBLE_EQ(last_percent(), 50.0);
  ASSERT_EQ(event(99, 1, 0x2, ki::data_none()), 0u);
  _data quarter{};
  quarter.type = KI_TYPE_FLOAT;
  quarter.value.flt = 25.0f;
  ASSERT_EQ(event(99, 1, 0x4, quarter), 0u);
  // Weight 0 leaves out the 50 of the level below. With weight 1 this would read 75.
  EXPECT_DOUBLE_EQ(last_percent(), 25.0);
  _data count{};
  count.type = KI_TYPE_NAT32;
  count.value.nat32 = 9;
  // The value's type picks the message: a double or float is sent as a percentage, a KtNat32 as a
  // count by 603.
  ASSERT_EQ(event(99, 1, 0x4, count), 0u);
  EXPECT_EQ(of(603).back().word, 9u);
  EXPECT_EQ(event(99, 1, 0x10, count), 0u);  // a count as weight is ignored
  _data text{};
  text.type = KI_TYPE_STRING;
  // Text is no progress value. The refusal leaves the level open, as the end event below still
  // succeeds.
  EXPECT_EQ(event(99, 1, 0x4, text), 0x20000012u);
  ASSERT_EQ(event(99, 1, 0x8, ki::data_none()), 0u);
  ASSERT_EQ(event(12, 1, 0x8, ki::data_none()), 0u);
  EXPECT_EQ(of(601).size(), 2u);
  EXPECT_EQ(of(601)[0].id, 0x630100u);
  ks_sn_progress_end(nullptr, 0);
  EXPECT_EQ(event(99, 1, 0x4, half), 0x20000012u);  // nothing open
  EXPECT_EQ(event(99, 1, 0x8, half), 0x20000012u);
  // The kernel's own call-back leads here while the session manager runs.
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x170100, 0, 0), 0u);
  auto hook = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CB_PROGRESS));
  ASSERT_NE(hook, nullptr);
  // 0x630202 is the begin bit for module 99, number 2. A begin needs no value, so null is
  // accepted.
  EXPECT_EQ(hook(0x630202u, nullptr), 0u);
  EXPECT_EQ(ks_sn_progress_depth(), 2);
}

// Stands in for the radiosity module's own progress. The hook is a plain function without a
// context argument, so the figure has to live in a global.
KtDouble g_radiosity_offset = 0.0;
KtDouble radiosity_offset() { return g_radiosity_offset; }

TEST_F(ProgressTest, EachKernelModuleGetsItsSilenceWeightAndText) {
  auto event = [](KtNat32 id, KtNat32 bits, _data value) { return sn_ravd_progress(id | bits, &value); };
  _data half{};
  half.type = KI_TYPE_DOUBLE;
  half.value.dbl = 50.0;
  // The event's level reports 50 % under a level at 20 %: a level of weight 1 adds
  // the 20, one of weight 0 shows its own 50.
  struct Case {
    KtNat32 id;
    bool accumulating;
    bool silent;
    KtDouble overall;
    KtNat32 text;  // the begin's text message (0: none)
  };
  // An overall of 70 is the level's 50 plus the parent's 20, and 50 is the level alone. 0x440100,
  // 0x820300 and 0x60300 appear in both modes and are silent only when accumulating.
  const Case cases[] = {
      {0xC0100, false, false, 70.0, 0},   {0xC0300, true, false, 70.0, 0},   {0x200400, false, false, 70.0, 0},
      {0x880200, false, false, 70.0, 0},  {0x890100, false, false, 70.0, 0}, {0xA30500, false, false, 70.0, 0},
      {0x440100, false, false, 70.0, 0},  {0x440100, true, true, 0.0, 0},    {0x820300, false, false, 70.0, 0},
      {0x820300, true, true, 0.0, 0},     {0x820200, true, false, 70.0, 0},  {0x60200, false, false, 50.0, 611},
      {0x60300, false, false, 50.0, 612}, {0x60300, true, true, 0.0, 0},     {0x60500, false, false, 70.0, 0},
      {0xC0400, false, false, 50.0, 0},   {0x200200, false, false, 50.0, 0}, {0x630100, true, false, 50.0, 0},
  };
  for (const Case &c : cases) {
    ks_sn_module()->notify.progress_mode = c.accumulating ? 1 : 0;
    ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x170100, 0, 0), 0u);
    ASSERT_EQ(ks_sn_progress_percent(nullptr, 0, 20.0, 0), 0u);
    // Drops the parent's messages, so the counts below cover the event's own level alone.
    events.clear();
    ASSERT_EQ(event(c.id, 0x2, ki::data_none()), 0u) << std::hex << c.id;
    ASSERT_EQ(event(c.id, 0x4, half), 0u) << std::hex << c.id;
    if (c.silent) {
      EXPECT_TRUE(events.empty()) << std::hex << c.id;
    } else {
      ASSERT_EQ(of(600).size(), 1u) << std::hex << c.id;
      EXPECT_EQ(of(600)[0].id, c.id);
      EXPECT_DOUBLE_EQ(last_percent(), c.overall) << std::hex << c.id;
      // A begin and a percentage, with the text message between them when the row names one.
      EXPECT_EQ(events.size(), c.text ? 3u : 2u) << std::hex << c.id;
      if (c.text) {
        EXPECT_EQ(events[1].message, c.text) << std::hex << c.id;
      }
    }
    // A silent level is still on the stack and has to be ended like the others.
    ASSERT_EQ(event(c.id, 0x8, ki::data_none()), 0u) << std::hex << c.id;
    ASSERT_EQ(ks_sn_progress_end(nullptr, 0x170100), 0u);
  }
  // In the accumulating mode the radiosity phases' own reports are dropped and its
  // other reports lose the radiosity module's interruption progress.
  ks_sn_module()->notify.progress_mode = 1;
  ks_sn_module()->notify.radiosity_offset_hook = ki::as_func(radiosity_offset);
  g_radiosity_offset = 15.0;
  ASSERT_EQ(event(0x60200, 0x2, ki::data_none()), 0u);
  EXPECT_EQ(event(0x60200, 0x4, half), 0u);
  // A start of -1 shows that the 0 was really written.
  KtDouble offset = -1.0;
  ASSERT_EQ(ks_sn_progress_get_offset(&offset), 0u);
  EXPECT_EQ(offset, 0.0);  // dropped: the silent level keeps no value either
  ASSERT_EQ(event(0x60200, 0x8, ki::data_none()), 0u);
  ASSERT_EQ(ks_sn_progress_begin(nullptr, 0x170100, 0, 0), 0u);
  ASSERT_EQ(event(0x60500, 0x2, ki::data_none()), 0u);
  events.clear();
  ASSERT_EQ(event(0x60500, 0x4, half), 0u);
  ASSERT_EQ(of(602).size(), 1u);
  // The parent stands at 0, so this is the reported 50 less the hook's 15.
  EXPECT_DOUBLE_EQ(of(602)[0].percent, 35.0);
  ASSERT_EQ(ks_sn_progress_end(nullptr, 0x170100), 0u);
  ks_sn_module()->notify.radiosity_offset_hook = nullptr;
  ks_sn_module()->notify.progress_mode = 0;
  // A begin with a text value names the level by message 605.
  _data named{};
  named.type = KI_TYPE_STRING;
  named.value.string = const_cast<char *>("Shadows");
  events.clear();
  ASSERT_EQ(event(0x630100, 0x2, named), 0u);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, 605u);
  ASSERT_EQ(event(0x630100, 0x8, ki::data_none()), 0u);
}

TEST_F(ProgressTest, RecordsThatCannotBeHadAreReported) {
  {
    // Allocation fails only inside this block, so the begin after it succeeds.
    ki::fault::Scope scope(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0, 0), kSnNoMemory);
    // A begin that gets no record must leave the stack as it was.
    EXPECT_EQ(ks_sn_progress_depth(), 0);
  }
  EXPECT_EQ(ks_sn_progress_begin(nullptr, 0x100, 0, 0), 0u);
}

}  // namespace
