// Notifications: the core, the handler registry, the default handler with its
// questions and plug-in messages, typed texts, and the public entries.

#include <atomic>
#include <thread>

#include "sn_test.h"
#include "services/sn_services.h"
#include "sn_session_record.h"

namespace {

using namespace sntest;

// Fixture for notifications. Tests of senders and handlers put a Recorder or a handler of their
// own in place; tests of the default handler call streams() to supply its input, and written() to
// read what it printed.
class NotifyTest : public SnTest {
 protected:
  Folder data;
  FILE *in = nullptr;
  FILE *out = nullptr;

  // The streams are taken back from the handler before they are closed, so that it never holds a
  // closed file. Tests that did not call streams() have null files here.
  void TearDown() override {
    ks_sn_notify_set_streams(nullptr, nullptr);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
  // A failed ASSERT returns from this helper only, so the test that called it runs on with the
  // messages it had before.
  void messages(const std::string &content) { ASSERT_EQ(load_messages(data, content), 0u); }
  // The default handler reads these lines and writes to a file read back by written().
  void streams(const std::string &input) {
    in = std::tmpfile();
    out = std::tmpfile();
    std::fputs(input.c_str(), in);
    // Besides going back to the first line, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    std::rewind(in);
    ks_sn_notify_set_streams(in, out);
  }
  // Reads the whole output so far. The character is held in an int so that EOF stays distinct from
  // every byte. The last rewind leaves the position at the start, so output printed after this
  // call overwrites what was read; call it once the handler has finished printing.
  std::string written() {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    for (int c; (c = std::fgetc(out)) != EOF;) s += static_cast<char>(c);
    std::rewind(out);
    return s;
  }
};

// The text of message 0 is borrowed and given the unknown number as its argument, but the handler
// still sees the sender's own kind and number, not 0.
TEST_F(NotifyTest, UnknownNumbersUseMessageZero) {
  Recorder r;
  EXPECT_EQ(sn::notify(nullptr, 2, 4321, nullptr), 0);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text, "Warning: Unknown message id: 4321\n");
  EXPECT_EQ(r.notes[0].kind, 2u);
  EXPECT_EQ(r.notes[0].message, 4321u);
}

// 0x2000001 is kind 1 with the flag 0x2000000 added. With the flag the result is 0 and the
// recorder, which would answer 7, is not reached.
TEST_F(NotifyTest, FormatOnlyCallsNoHandler) {
  Recorder r(7);
  EXPECT_EQ(sn::notify(nullptr, 0x2000001u, 3, nullptr, "text"), 0);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(sn::notify(nullptr, 1, 3, nullptr, "text"), 7);  // other answers pass back unchanged
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].text, "text\n");
}

// The core checks the handler's claim: REPLIED is turned into NONE when the sender gave no place
// for a reply or when the reply is of another type, such as the number 3.
TEST_F(NotifyTest, AFileQueryCountsAsAnsweredOnlyWithAName) {
  Recorder r(KI_ANSWER_REPLIED);
  _data reply = ki::data_none();
  r.reply = ki::data_string("");
  EXPECT_EQ(sn::notify(nullptr, KI_NOTIFY_FILE_NAME, 1, &reply, "name", "filter", 0u), KI_ANSWER_NONE);
  r.reply = ki::data_string("chosen");
  EXPECT_EQ(sn::notify(nullptr, KI_NOTIFY_FILE_NAME, 1, &reply, "name", "filter", 0u), KI_ANSWER_REPLIED);
  EXPECT_STREQ(reply.value.string, "chosen");
  EXPECT_EQ(sn::notify(nullptr, KI_NOTIFY_FILE_NAME, 1, nullptr, "name", "filter", 0u), KI_ANSWER_NONE);
  r.reply = ki::data_nat32(3);
  EXPECT_EQ(sn::notify(nullptr, KI_NOTIFY_FILE_NAME, 1, &reply, "name", "filter", 0u), KI_ANSWER_NONE);
  // Other kinds keep their answer 1.
  EXPECT_EQ(sn::notify(nullptr, KI_NOTIFY_VALUE, 3, &reply, "v"), KI_ANSWER_REPLIED);
}

KtInt32 g_session_calls = 0;
// Counts the test's own message 3 (switching sessions notifies too).
KtInt32 session_handler(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list) {
  if (message == 3) ++g_session_calls;
  return 9;
}

// The two handlers answer differently, 9 for the session's and 4 for the recorder installed
// globally, so the result of a call tells which one ran.
TEST_F(NotifyTest, TheSessionsHandlerElseTheGlobalOneElseTheDefault) {
  _KtEntity *session = ks_sn_session_create(ks_sn_string_get_constant("scene one"), nullptr);
  ASSERT_NE(session, nullptr);
  KtSnSession *record = ks_sn_session_from_entity(session);
  ASSERT_NE(record, nullptr);
  ks_sn_notify_set_handler(&record->notify_handler, session_handler);
  g_session_calls = 0;
  Recorder r(4);
  EXPECT_EQ(KiSessionNotify(session, 1, 3, nullptr, "to the session"), 9);
  EXPECT_EQ(g_session_calls, 1);
  EXPECT_TRUE(r.notes.empty());
  // Without a session the current one serves; with none current, the global handler.
  ASSERT_EQ(ks_sn_session_set(nullptr), 0u);
  EXPECT_EQ(KiSessionNotify(nullptr, 1, 3, nullptr, "global"), 4);
  ASSERT_EQ(ks_sn_session_set(session), 0u);
  EXPECT_EQ(KiSessionNotify(nullptr, 1, 3, nullptr, "current"), 9);
  EXPECT_EQ(g_session_calls, 2);
  // The session is no longer current when it is destroyed at the end. Clearing its own handler
  // next makes even a call that names the session fall back to the global one.
  ks_sn_session_set(nullptr);
  ks_sn_notify_set_handler(&record->notify_handler, nullptr);
  EXPECT_EQ(KiSessionNotify(session, 1, 3, nullptr, "back to global"), 4);
  ks_sn_entity_destroy(session, 1);
}

// In the global slot null means the default handler, and the getter returns that function instead
// of null. In a session's slot null means that the global handler serves.
TEST_F(NotifyTest, NullRestoresTheDefaultHandler) {
  ks_sn_notify_set_handler(nullptr, session_handler);
  EXPECT_EQ(ks_sn_notify_get_handler(nullptr), &session_handler);
  ks_sn_notify_set_handler(nullptr, nullptr);
  EXPECT_EQ(ks_sn_notify_get_handler(nullptr), &sn_notify_default_handler);
}

// Neither an address that is no entity nor a real entity of another kind gets as far as the
// handler. The recorder would answer 0, so the NONE must come from the check before it.
TEST_F(NotifyTest, APublicNotificationToWhatIsNoSessionAnswersFive) {
  _KtEntity *d = dir("not a session", root());
  Recorder r(0);
  EXPECT_EQ(KiSessionNotify(reinterpret_cast<_KtEntity *>(1), 1, 3, nullptr, "x"), KI_ANSWER_NONE);
  EXPECT_EQ(KiSessionNotify(d, 1, 3, nullptr, "x"), KI_ANSWER_NONE);
  EXPECT_TRUE(r.notes.empty());
}

TEST_F(NotifyTest, TextsThatDoNotFitTheirArgumentsAreDeliveredUnformatted) {
  // Message 3 is redefined here: its signature has one string, which does not fit a text that
  // wants two numbers first. The public entry takes untyped variable arguments and depends on a
  // signature to read them, while sn::notify knows the types it is given. That is why the same
  // text 100 stays unformatted in the second call and becomes "a and b" in the last.
  messages("nonewline\n3 %d%d with %s\n100 %s and %s:2\n101 %d items\n102 no placeholders\n");
  Recorder r;
  KiSessionNotify(nullptr, 1, 3, nullptr, "a text");  // the file's text wants numbers
  KiSessionNotify(nullptr, 1, 100, nullptr, "a", "b");  // no signature is known for 100
  KiSessionNotify(nullptr, 1, 102, nullptr);
  sn::notify(nullptr, 1, 101, nullptr, "not a number");
  sn::notify(nullptr, 1, 101, nullptr, 12u);
  sn::notify(nullptr, 1, 100, nullptr, "a", "b");
  ASSERT_EQ(r.notes.size(), 6u);
  EXPECT_EQ(r.notes[0].text, "%d%d with %s");
  EXPECT_EQ(r.notes[1].text, "%s and %s:2");
  EXPECT_EQ(r.notes[2].text, "no placeholders");
  EXPECT_EQ(r.notes[3].text, "%d items");
  EXPECT_EQ(r.notes[4].text, "12 items");
  EXPECT_EQ(r.notes[5].text, "a and b");
}

// The first argument of message 2 is itself a format, and its result goes into the message's
// "Debug: %s". A ":2" after a placeholder selects the second argument, so "%s:2 then %s:1" over
// "b", "a" gives "a then b". A format that is refused, as with %n, leaves the message's own text
// unformatted.
TEST_F(NotifyTest, FreeTextMessagesFormatTheirOwnFormat) {
  Recorder r;
  KiSessionNotify(nullptr, 0, 2, nullptr, "%s=%d", "x", 5);
  sn::notify(nullptr, 0, 2, nullptr, "%s:2 then %s:1", "b", "a");
  KiSessionNotify(nullptr, 0, 2, nullptr, "%n", nullptr);
  ASSERT_EQ(r.notes.size(), 3u);
  EXPECT_EQ(r.notes[0].text, "Debug: x=5\n");
  EXPECT_EQ(r.notes[1].text, "Debug: a then b\n");
  EXPECT_EQ(r.notes[2].text, "Debug: %s\n");
}

TEST_F(NotifyTest, TheDefaultHandlerAsksOnTheStandardStreams) {
  // Each line answers one of the first seven questions, in order, so a question that read too
  // little or too much would shift the answers after it. "maybe" is used up although it counts as
  // no answer, and "not numbers" does the same for the question that wants three numbers.
  streams("yes\nno\nmaybe\ncancel\n/chosen/file\n1.5 -2 3\nnot numbers\n");
  _data reply = ki::data_none();
  EXPECT_EQ(sn::notify(nullptr, 4, 3, nullptr, "Sure?"), KI_ANSWER_YES);
  EXPECT_EQ(sn::notify(nullptr, 4, 3, nullptr, "Sure?"), KI_ANSWER_NO);
  EXPECT_EQ(sn::notify(nullptr, 5, 3, nullptr, "Sure?"), KI_ANSWER_NONE);
  EXPECT_EQ(sn::notify(nullptr, 5, 3, nullptr, "Sure?"), KI_ANSWER_CANCEL);
  EXPECT_EQ(sn::notify(nullptr, 6, 1, &reply, "name", "filter", 0u), KI_ANSWER_REPLIED);
  EXPECT_STREQ(reply.value.string, "/chosen/file");
  EXPECT_EQ(sn::notify(nullptr, 7, 3, &reply, "Where?"), KI_ANSWER_REPLIED);
  EXPECT_EQ(reply.type, static_cast<KtType>(KI_TYPE_POINT));
  EXPECT_FLOAT_EQ(reply.value.point.y, -2.0f);
  EXPECT_EQ(sn::notify(nullptr, 8, 3, &reply, "Which way?"), KI_ANSWER_NONE);
  EXPECT_EQ(sn::notify(nullptr, 10, 501, nullptr, static_cast<const void *>(nullptr), 0u), 0);
  EXPECT_EQ(sn::notify(nullptr, 12, 604, nullptr, 7u), KI_ANSWER_NONE);
  EXPECT_EQ(sn::notify(nullptr, 1, 3, nullptr, "done"), 0);
  const std::string text = written();
  // Position 0, not merely found: the question is the first thing printed.
  EXPECT_EQ(text.find("Sure?\n"), 0u);
  EXPECT_NE(text.find("done\n"), std::string::npos);
}

TEST_F(NotifyTest, AnUnreadableAnswerIsNoAnswer) {
  streams("");  // nothing to read
  _data reply = ki::data_none();
  EXPECT_EQ(sn::notify(nullptr, 4, 3, nullptr, "Sure?"), KI_ANSWER_NONE);
  EXPECT_EQ(sn::notify(nullptr, 6, 1, &reply, "name", "filter", 0u), KI_ANSWER_NONE);
  EXPECT_EQ(sn::notify(nullptr, 9, 3, &reply, "text?"), KI_ANSWER_NONE);
  // The flags start at 1 to show that an install query without an answer clears them instead of
  // leaving the caller's values.
  KtNat32 flags[3] = {1, 1, 1};
  EXPECT_EQ(sn::notify(nullptr, 13, 900, nullptr, static_cast<const void *>(nullptr), static_cast<void *>(flags), 3u),
            KI_ANSWER_NONE);
  EXPECT_EQ(flags[0] + flags[1] + flags[2], 0u);
}

TEST_F(NotifyTest, InstallQueriesSetTheFlagsFromTheAnswers) {
  struct Case {
    std::string input;
    std::vector<KtNat32> flags, expected;
  };
  // One line answers for one flag: y sets it and n clears it. "a" sets the current flag and those
  // left, so "n", "a" turns four flags into 0, 1, 1, 1; "o" clears them in the same way. Another
  // letter, such as x, counts as no for its flag.
  const Case cases[] = {
      {"y\nn\ny\n", {1, 1, 1}, {1, 0, 1}},
      {"n\na\n", {1, 1, 1, 1}, {0, 1, 1, 1}},
      {"o\n", {1, 0, 1}, {0, 0, 0}},
      {"y\nx\n", {1, 1}, {1, 0}},
  };
  for (const Case &c : cases) {
    streams(c.input);
    // The handler writes the answers into the array it is given, and the cases are const.
    std::vector<KtNat32> flags = c.flags;
    // The answer is YES even when every flag ends up 0; the choice is in the flags alone.
    EXPECT_EQ(sn::notify(nullptr, 13, 900, nullptr, static_cast<const void *>(nullptr), static_cast<void *>(flags.data()),
                         static_cast<KtNat32>(flags.size())),
              KI_ANSWER_YES);
    EXPECT_EQ(flags, c.expected) << c.input;
    // The next round opens new files into the same members, so this round's are released here,
    // detached first. Setting them to null keeps TearDown from closing them a second time.
    ks_sn_notify_set_streams(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    in = out = nullptr;
  }
}

TEST_F(NotifyTest, PlugInFailuresNameTheirReason) {
  messages("nonewline\n146 something failed\n160 no licence\n161 bad version\n");
  struct Case {
    KtStatus failure;
    const char *reason;
  };
  // The status picks the reason: with the bit 0x4000000 it is message 161, with 0x8000000 message
  // 160, and with neither of them the general message 146.
  const Case cases[] = {{0x4000012u, "bad version"}, {0x8000012u, "no licence"}, {0x12u, "something failed"}};
  for (const Case &c : cases) {
    streams("");
    EXPECT_EQ(sn::notify(nullptr, 13, 903, nullptr, "plug", 0x01020000u, "supplier", c.failure), 0);
    const std::string text = written();
    // The version is packed with the major number in the top byte and the minor in the next, so
    // 0x01020000 prints as 1.2.
    EXPECT_NE(text.find("plug 1.2"), std::string::npos) << text;
    EXPECT_NE(text.find("(supplier) : " + std::string(c.reason)), std::string::npos) << text;
    ks_sn_notify_set_streams(nullptr, nullptr);
    std::fclose(in);
    std::fclose(out);
    in = out = nullptr;
  }
  streams("");
  EXPECT_EQ(sn::notify(nullptr, 13, 901, nullptr), 0);
  EXPECT_EQ(sn::notify(nullptr, 13, 950, nullptr), KI_ANSWER_NOT_HANDLED);
}

TEST_F(NotifyTest, EachThreadReadsIntoItsOwnBuffer) {
  streams("alpha\nbeta\n");
  _data first = ki::data_none();
  ASSERT_EQ(sn::notify(nullptr, 9, 3, &first, "first?"), KI_ANSWER_REPLIED);
  // Points into the answering thread's buffer, not at a copy, so an answer read into a shared
  // buffer would change it.
  const char *kept = first.value.string;
  _data second = ki::data_none();
  std::thread other([&] { sn::notify(nullptr, 9, 3, &second, "second?"); });
  other.join();
  EXPECT_STREQ(kept, "alpha");  // not overwritten by the other thread's answer
  // Read after the other thread has ended, so its buffer has to outlive the thread.
  EXPECT_STREQ(second.value.string, "beta");
  EXPECT_NE(kept, second.value.string);
}

std::atomic<int> g_deepest{0};
KtInt32 depth_handler(_KtEntity *, KtNat32, KtNat32, const char *, _data *, va_list) {
  const int d = ks_sn_module()->notify.notify_depth.load();
  int seen = g_deepest.load();
  // Keeps the largest depth seen. A failed exchange loads the stored value into seen: with d = 2
  // and seen = 1, if another thread stores 3 first, seen becomes 3 and the loop ends without
  // lowering it.
  while (d > seen && !g_deepest.compare_exchange_weak(seen, d)) {
  }
  return 0;
}

TEST_F(NotifyTest, TheDepthCountsHandlerCallsOnEveryThread) {
  ks_sn_notify_set_handler(nullptr, depth_handler);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 500; ++i) sn::notify(nullptr, 1, 3, nullptr, "x");
    });
  for (auto &t : threads) t.join();
  // Only a depth of 1 is certain, since the threads need not overlap. The 0 after the joins shows
  // that the 2000 calls counted up and down without losing a step.
  EXPECT_GE(g_deepest.load(), 1);
  EXPECT_EQ(ks_sn_module()->notify.notify_depth.load(), 0);
}

}  // namespace

namespace {

using namespace sntest;

// The tests compare the address of this function; its value plays no part.
KtDouble interruption_progress() { return 12.5; }

// The first update takes the radiosity module's interruption progress, which the
// progress hook takes off radiosity percentages, from the module when it runs; without
// the module there is none.
TEST(NotifyUpdate, TheFirstUpdateTakesTheRadiosityInterruptionProgressWhenTheModuleRuns) {
  for (bool radiosity : {false, true}) {
    Kernel kernel;
    if (radiosity) {
      kitest::FakeModule &module = kitest::make_fake(6, "kiradios");
      module.callbacks[0x60021u] = ki::as_func(interruption_progress);
      // The module has to be installed before the system starts, and running before the units come
      // up, because their start already includes the first update.
      KiInstallModule(module.entry());
      ASSERT_EQ(KiSystemStart(), 0u);
    }
    Units units;
    ASSERT_EQ(units.status, 0u);
    KtSnNotify &n = ks_sn_module()->notify;
    EXPECT_EQ(n.radiosity_offset_hook, radiosity ? ki::as_func(interruption_progress) : nullptr) << radiosity;
    // A hook left from before goes when the module is not there.
    n.radiosity_offset_hook = ki::as_func(interruption_progress);
    // Marks the update as due again and drops the data of the first one, so that the call below
    // does the work a second time. Without the module it must then replace the hook planted above
    // with null.
    n.notify_update_pending = 1;
    ks_sn_notify_data_terminate(&n.notify_data);
    ASSERT_EQ(ks_sn_notfy_update(), 0u);
    EXPECT_EQ(n.radiosity_offset_hook, radiosity ? ki::as_func(interruption_progress) : nullptr) << radiosity;
  }
}

}  // namespace
