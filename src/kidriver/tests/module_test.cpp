// Module 26: its entry, the control keys of the driver family, the native stubs,
// the null driver's interrupt, text and controls, thread copies of its state, and
// a start and end that survive running out of memory anywhere.

#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "dr_test.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

_data ask(KtNat32 query) {
  // The entry's own status is dropped, so callers judge an answer by its type. Starting from an
  // empty value leaves nothing stale in it.
  _data a = ki::data_none();
  KiEntryDriver(query, &a);
  return a;
}

// Runs without a kernel: the entry answers these queries before the module has been started.
TEST(DriverModule, EntryAnswers) {
  EXPECT_EQ(ask(3).type, KI_TYPE_INT32);
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KI_TYPE_NAT32);
  EXPECT_EQ(ask(4).value.nat32, 26u);
  EXPECT_STREQ(ask(6).value.string, "kidriver");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(15).value.nat32, 0x47162C6Cu);
  EXPECT_EQ(ask(16).type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(ask(16).value.boolean, 1u);
  EXPECT_EQ(ask(14).type, KI_TYPE_STRING);
  // For queries that hand out functions only the type is checked. Two of them are called
  // elsewhere, 20 just below and 1 in the unknown-key test.
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u, 20u}) EXPECT_EQ(ask(q).type, KI_TYPE_FUNC) << q;
  for (KtNat32 q : {7u, 8u, 17u, 99u}) EXPECT_EQ(ask(q).type, KI_TYPE_NULL) << q;
  auto name = reinterpret_cast<KtModuleProcessNameFunc>(ask(20).value.func);
  EXPECT_STREQ(name(1), "Read Image");
  EXPECT_EQ(name(2), nullptr);
}

// No display driver is made here, so a test starts with the null driver as the current one. Tests
// that need another make it themselves.
struct ModuleTest : ::testing::Test {
  Kernel k{0};
  kitest::DiagnosticCapture diags;
  void SetUp() override { ASSERT_EQ(k.start, 0u); }
};

TEST_F(ModuleTest, ADriverKeyTheNullDriverCannotAnswerReportsItsDefault) {
  // Starts at 1 so that the 0 checked below must have been written by the call.
  KtStatus s = 1;
  _data gamma = get_control(KI_CONTROL_DRIVER_GAMMA, &s);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(gamma.type, KI_TYPE_FLOAT);
  EXPECT_EQ(gamma.value.flt, 1.0f);
  // The caller sees success and a usable 1.0. The refusal is visible only in this warning, which
  // names the key and the driver that could not answer.
  auto failed = diags.numbered(591);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(failed[0].strings, (std::vector<std::string>{"KI_CONTROL_DRIVER_GAMMA", "kidrvnul"}));

  // The reported defaults, by key.
  const std::pair<KtNat32, _data> defaults[] = {
      {KI_CONTROL_DRIVER_RGB_BASE, ki::data_int32(-1)},
      {KI_CONTROL_DRIVER_WIDTH, ki::data_nat32(0)},
      {KI_CONTROL_DRIVER_CAPABILITY, ki::data_bits(0)},
      {KI_CONTROL_DRIVER_MAKE_CHILD, ki::data_bool(0)},
  };
  for (auto &[key, expected] : defaults) {
    _data v = get_control(key);
    EXPECT_EQ(v.type, expected.type) << std::hex << key;
    EXPECT_EQ(v.value.int32, expected.value.int32) << std::hex << key;
  }
}

TEST_F(ModuleTest, AnUnknownKeyIsReportedByNumber) {
  // Query 1 gives the module's own set function. Calling it directly goes round the kernel, so the
  // returned 0 is the module's answer to a key it does not know.
  auto set = reinterpret_cast<KtModuleControlFunc>(ask(1).value.func);
  _data v = ki::data_int32(5);
  EXPECT_EQ(set(0x1A0027u, &v), 0u);
  auto failed = diags.numbered(585);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(failed[0].strings, (std::vector<std::string>{"0x1a0027", "kidrvnul"}));
  // Through the kernel: the key's get gives no value, so a value without a type passes.
  diags.clear();
  EXPECT_EQ(set_control(0x1A0027u, ki::data_none()), 0u);
  EXPECT_TRUE(diags.has(585));
  // A key without a name of its own in the family is printed too.
  diags.clear();
  get_control(KI_CONTROL_DRIVER_RGB_R_MASK);
  ASSERT_TRUE(diags.has(591));
  EXPECT_EQ(diags.numbered(591)[0].strings[0], "0x1a0023");
}

// These keys are held by the module itself. The closing checks for 585 and 591 confirm that no
// driver was asked, as the null driver would have refused them.
TEST_F(ModuleTest, ModuleKeysKeepTheirValues) {
  struct Case {
    KtNat32 key;
    _data initial, changed;
  };
  const Case cases[] = {
      {KI_CONTROL_DRIVER_CLEAR, ki::data_bool(1), ki::data_bool(0)},
      {KI_CONTROL_DRIVER_TEXT_PUSH, ki::data_bool(1), ki::data_bool(0)},
      {KI_CONTROL_DRIVER_BUFFERING, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_DRIVER_SET_AT_ORIGIN, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_DRIVER_DEFER_DECODE, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_DRIVER_KEEP_ENCODED, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_DRIVER_TRACK_REGION, ki::data_bool(0), ki::data_bool(1)},
      {KI_CONTROL_DRIVER_MODE, ki::data_bits(0), ki::data_bits(1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.key);
    // The initial value is read before the change, so both the default and the stored value are
    // covered. The fixture's new kernel gives each test the defaults again.
    _data v = get_control(c.key);
    EXPECT_EQ(v.type, c.initial.type);
    EXPECT_EQ(v.value.nat32, c.initial.value.nat32);
    ASSERT_EQ(set_control(c.key, c.changed), 0u);
    EXPECT_EQ(get_control(c.key).value.nat32, c.changed.value.nat32);
  }
  // Static because the module keeps the pointer: the text has to outlive the call that sets it.
  // The check below compares addresses, not characters.
  static const char title[] = "My render";
  EXPECT_EQ(get_control(KI_CONTROL_DRIVER_TITLE).type, KI_TYPE_STRING);
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_TITLE, ki::data_string(title)), 0u);
  EXPECT_EQ(get_control(KI_CONTROL_DRIVER_TITLE).value.string, title) << "kept, not copied";
  EXPECT_FALSE(diags.has(585));
  EXPECT_FALSE(diags.has(591));
}

TEST_F(ModuleTest, DriverKeysReachTheCurrentDriverAndImageAlwaysTheMemoryDriver) {
  TestDriver &t = make_driver("sized", display_six());
  // The test driver answers from this map, so both keys are filled in before it is created. The 1s
  // are placeholders that the following calls must replace.
  t.controls[KI_CONTROL_DRIVER_WIDTH] = ki::data_nat32(1);
  t.controls[KI_CONTROL_DRIVER_HEIGHT] = ki::data_nat32(1);
  ASSERT_NE(t.create(), nullptr);
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_WIDTH, ki::data_nat32(640)), 0u);
  EXPECT_EQ(t.controls[KI_CONTROL_DRIVER_WIDTH].value.nat32, 640u);
  // A resize reaches the current driver as its width and height controls, replacing the 640 set
  // just before.
  ASSERT_EQ(KiDriverResizeNotify(320, 200), 0u);
  EXPECT_EQ(t.controls[KI_CONTROL_DRIVER_WIDTH].value.nat32, 320u);
  EXPECT_EQ(t.controls[KI_CONTROL_DRIVER_HEIGHT].value.nat32, 200u);
  EXPECT_EQ(get_control(KI_CONTROL_DRIVER_NAME).value.string, std::string("sized"));
  EXPECT_FALSE(diags.has(591));
  // No memory-driver level is open, so the image key cannot be answered. The resulting diagnostic
  // names the driver that was asked, which is the point of this check.
  get_control(KI_CONTROL_DRIVER_IMAGE);
  auto failed = diags.numbered(591);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].strings[1], "kidrvimg") << "whichever driver is current";
}

TEST_F(ModuleTest, TheMemoryAndMultiplexDriversAnswerTheirNames) {
  _data name = ki::data_none();
  // The drivers are looked up by name and asked directly, so neither has to be the current one.
  ASSERT_EQ(KiDriverGetControl(KiDriverFindFromName("kidrvimg"), KI_CONTROL_DRIVER_NAME, &name), 0u);
  EXPECT_STREQ(name.value.string, "kidrvimg");
  _data capability = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(KiDriverFindFromName("kidrvimg"), KI_CONTROL_DRIVER_CAPABILITY, &capability), 0u);
  EXPECT_EQ(capability.value.bits, 0x5E2Au);
  ASSERT_EQ(KiDriverGetControl(KiDriverFindFromName("kidrvmul"), KI_CONTROL_DRIVER_NAME, &name), 0u);
  EXPECT_STREQ(name.value.string, "kidrvmul");
  EXPECT_EQ(KiDriverGetControl(KiDriverFindFromName("kidrvmul"), KI_CONTROL_DRIVER_GAMMA, &name), 0x102u);
}

TEST(DriverStubs, RegisteredOnceWithTheBytecodeMachine) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryDriver);
  // Armed before the start, because that is when the module registers its stubs. One refused name
  // turns up as the status of the whole start.
  vm.fail_once("KiDriverSet");
  EXPECT_EQ(KiSystemStart(), KI_STATUS_BAD_ARG) << "the refused registration is reported";
  auto names = vm.names();
  for (const char *n : {"KiDriverCreate", "KiDriverScanRGBFloat", "KiImageGetWidth", "KiImageCompare",
                        "KsImageCodecFromDriver", "KiEntryDriver", "KiDriverInitialiseImageUtils",
                        "KiDriverIndexFromRGBNat8", "KiDriverSetImageSize"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  // The refused name is tried again at the next update; after that nothing.
  auto registrations = [&](const char *name) {
    auto all = vm.names();
    return std::count(all.begin(), all.end(), std::string(name));
  };
  EXPECT_EQ(registrations("KiEntryDriver"), 1);
  KiSystemUpdate();
  // KiEntryDriver was not refused, yet it is registered again: the retry is not limited to the
  // name that failed.
  EXPECT_EQ(registrations("KiEntryDriver"), 2);
  EXPECT_EQ(registrations("KiDriverSet"), 2);
  KiSystemUpdate();
  EXPECT_EQ(registrations("KiEntryDriver"), 2) << "a later update registers nothing";
  ASSERT_NE(vm.stub("KiImageGetWidth"), nullptr);
  // A stub calls its function: the width of an image.
  KtImage *image = KiImageCreate();
  image->width = 17;
  _data arg = ki::data_ptr(image), result = ki::data_none();
  // A stub takes an array of arguments, their count and a place for the result. The image pointer
  // travels as an ordinary value and the width comes back as an integer.
  ASSERT_EQ(vm.stub("KiImageGetWidth")(&arg, 1, &result), 0u);
  EXPECT_EQ(result.value.int32, 17);
  KiImageDestroy(image);
}

// ---- the null driver -------------------------------------------------------------------------------

TEST_F(ModuleTest, OneCheckPerInterruptSignal) {
  // Two signals before one check: they are not counted, so the first check reports the interrupt
  // and clears it, and the second finds nothing.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), 0u);
  auto raised = diags.numbered(414);
  ASSERT_EQ(raised.size(), 1u) << "raised by the check, on the polling thread";
  EXPECT_EQ(raised[0].status, 0u);
  EXPECT_EQ(raised[0].module, 26u);
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_INTERRUPTED, 0u) << "the check answers; its callers note the interrupt";
  // The renderers' way: the current driver's check by id.
  ASSERT_EQ(raise(SIGINT), 0);
  // Looked up by id, the check shares its pending flag with KiDriverCheckInterrupt: it too reports
  // a signal once and then returns 0.
  auto check = ki::callback<KtDriverFunc>(KI_CALLBACK_DRIVER_CHECK_INTERRUPT);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check(), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(check(), 0u);
}

TEST(NullDriver, TheSignalHandlingBeforeTheModuleComesBack) {
  struct sigaction before {};
  // With a null new action, sigaction only reads the handler. The block below limits the kernel's
  // life, so its destructor has run before the handler is read again.
  sigaction(SIGINT, nullptr, &before);
  {
    Kernel k;
    struct sigaction during {};
    sigaction(SIGINT, nullptr, &during);
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Standard input replaced by a pipe holding `text`.
struct StdinPipe {
  int saved;
  explicit StdinPipe(const std::string &text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    // The whole text is written before anything reads it, so it must fit in the pipe's buffer or
    // the write would block.
    EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing the write end is what lets the reader meet the end of input after the text, where it
    // would otherwise wait for more.
    close(fds[1]);
    saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    // The stream remembers an end of file or an error from earlier reads, so the flags are cleared
    // here and again when the old input is put back.
    clearerr(stdin);
  }
  ~StdinPipe() {
    dup2(saved, 0);
    close(saved);
    clearerr(stdin);
  }
};

TEST_F(ModuleTest, TextInputReadsLinesFromStandardInput) {
  // With 8 bytes, each read takes up to 7 characters and a terminator. "abc" loses its line end
  // and returns 3, "longer line" arrives as "longer " and "line", and "last" returns 8 because no
  // line end was met.
  StdinPipe in("abc\r\nlonger line\nlast");
  char buffer[8];
  EXPECT_EQ(KiDriverTextInput(nullptr, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(KiDriverTextInput(nullptr, buffer, sizeof buffer), 8) << "did not fit: the buffer's size";
  EXPECT_STREQ(buffer, "longer ");
  EXPECT_EQ(KiDriverTextInput(nullptr, buffer, sizeof buffer), 4) << "the rest and its line end";
  EXPECT_EQ(KiDriverTextInput(nullptr, buffer, sizeof buffer), 8) << "a last line without its end";
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(KiDriverTextInput(nullptr, buffer, sizeof buffer), -1) << "end of input";
}

TEST_F(ModuleTest, TheNullDriversEntryStartsAndEndsNothing) {
  _KtDriver *null_driver = KiDriverGet();
  auto entry = reinterpret_cast<KtModuleEntry>(KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_ENTRY));
  ASSERT_NE(entry, nullptr);
  _data name = ki::data_none();
  ASSERT_EQ(entry(KI_QUERY_NAME, &name), 0u);
  EXPECT_STREQ(name.value.string, "kidrvnul");
  KtNat32 before = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiDriverGetList(&before, &names), 0u);
  // Both functions are really called. The checks after the loop show that they had no effect: same
  // driver count, same current driver, and SIGINT still not at its default.
  for (KtNat32 query : {KI_QUERY_INITIALISE, KI_QUERY_TERMINATE}) {
    _data f = ki::data_none();
    ASSERT_EQ(entry(query, &f), 0u);
    ASSERT_EQ(f.type, KI_TYPE_FUNC) << query;
    EXPECT_EQ(reinterpret_cast<KtModuleVoidFunc>(f.value.func)(), 0u) << query;
  }
  KtNat32 after = 0;
  ASSERT_EQ(KiDriverGetList(&after, &names), 0u);
  EXPECT_EQ(after, before) << "no second null driver";
  EXPECT_EQ(KiDriverGet(), null_driver);
  EXPECT_EQ(KiDriverFindFromName("kidrvnul"), null_driver);
  // The interrupt signal is still the null driver's.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &now), 0);
  EXPECT_NE(now.sa_handler, SIG_DFL);
}

TEST_F(ModuleTest, TheNullDriverRefusesControlsAndDrawing) {
  _KtDriver *null_driver = KiDriverGet();
  auto set = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_CONTROL_SET));
  auto get = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(null_driver, KI_CALLBACK_DRIVER_CONTROL_GET));
  // The float goes in so that the get below can be seen to replace it: a refused key leaves an
  // integer 0, not the caller's old value.
  _data v = ki::data_float(2.0f);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_GAMMA, &v), 0x100u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_GAMMA, &v), 0x100u);
  EXPECT_EQ(v.type, KI_TYPE_INT32);
  EXPECT_EQ(v.value.int32, 0);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_NAME, &v), 0u);
  EXPECT_STREQ(v.value.string, "kidrvnul");
  const KtInt32 p[2] = {0, 0};
  // A null driver argument stands for the current driver, here the null driver. Lines are passed
  // over with 0x100, while points and display levels are refused with 0x102.
  EXPECT_EQ(KiDriverLine2(nullptr, p, p), 0x100u) << "not a failure";
  EXPECT_EQ(KiDriverPoint2(nullptr, p), 0x102u) << "a failure";
  EXPECT_EQ(KiDriverDisplayBegin(nullptr), 0x102u);
  EXPECT_EQ(KiDriverTextOutput(nullptr, ""), 0u);
}

// ---- threads ----------------------------------------------------------------------------------------

struct ThreadSeen {
  _KtDriver *current_before = reinterpret_cast<_KtDriver *>(1);
  KtFunc row_before = reinterpret_cast<KtFunc>(1);
  _KtDriver *current_after = nullptr;
  KtStatus set = 1, rows = 1;
  KtImage *image = nullptr;
  _KtDriver *driver = nullptr;
};

void on_thread(void *argument) {
  auto *seen = static_cast<ThreadSeen *>(argument);
  // The thread needs its own copy of the state before its first driver call. The image below is
  // created and destroyed before that copy goes away, since it belongs to the thread's own list.
  KiContextCopy();
  seen->current_before = KiDriverGet();
  seen->row_before = KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  seen->set = KiDriverSet(seen->driver);
  seen->current_after = KiDriverGet();
  seen->rows = KiDriverImageBegin(nullptr, 0, 1, 0, 0);
  const KtColour row[2] = {{1, 0, 0}, {0, 1, 0}};
  // The statuses are combined with OR, so the 0 checked by the test means that both the image
  // begin and the row succeeded.
  seen->rows |= KiDriverScanRGBFloat(nullptr, 0, row);
  seen->image = KiImageCreate();  // the thread's own list
  KiImageDestroy(seen->image);
  KiContextDestroy();
}

TEST_F(ModuleTest, AThreadStartsWithoutACurrentDriver) {
  TestDriver &t = make_driver("threaded", display_six());
  ThreadSeen seen;
  seen.driver = t.create();
  ASSERT_EQ(KiDriverGet(), seen.driver);
  // Passing the address of a local is sound only because the join below finishes the thread before
  // seen is read or goes out of scope.
  KtThread thread = KiThreadCreate(on_thread, &seen, nullptr);
  ASSERT_NE(thread, nullptr);
  KtStatus status = 0;
  ASSERT_EQ(KiThreadJoin(thread, &status), 0u);
  EXPECT_EQ(seen.current_before, nullptr);
  EXPECT_EQ(seen.row_before, nullptr);
  EXPECT_EQ(seen.set, 0u);
  EXPECT_EQ(seen.current_after, seen.driver);
  EXPECT_EQ(seen.rows, 0u);
  auto rows = t.calls(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(rows.size(), 1u);
  // The row was sent as floats and arrives as bytes, with 1 turned into 255. The thread id checked
  // next shows that the driver was called on the drawing thread itself.
  EXPECT_EQ(rows[0].bytes, (std::vector<unsigned char>{255, 0, 0, 0, 255, 0}));
  EXPECT_NE(rows[0].thread, std::this_thread::get_id());
  EXPECT_EQ(KiDriverGet(), seen.driver) << "this thread's current driver is its own";
}

// ---- start and end -------------------------------------------------------------------------------------

TEST(DriverModuleStart, RunningOutOfMemoryAnywhereLeavesNothingBehind) {
  // Every allocation of the module's start, use and end fails once in turn; the
  // kernel itself comes up before the failures begin.
  std::uint64_t n = 1;
  // Round n makes the nth allocation fail. The loop ends at the first round whose failure was not
  // reached, meaning that the run needed fewer than n allocations; 10000 only bounds a run that
  // does not settle.
  for (bool reached = true; reached && n < 10000; ++n) {
    kitest::KernelUp up;
    ASSERT_EQ(up.init_status, 0u);
    KiInstallModule(KiEntryMemory);
    ASSERT_EQ(KiSystemStart(), 0u);
    // Armed after the kernel has started and before the driver module is installed, so the
    // numbering begins with the module's own work.
    ki::fault::arm(ki::fault::Site::allocate, n);
    KiInstallModule(KiEntryDriver);
    // A start that fails is an accepted outcome, and the use is then skipped. When it succeeds,
    // later calls may still fail, which is why the image is checked before it is filled in.
    if (KiSystemStart() == 0) {
      TestDriver &t = make_driver("late", display_six());
      t.create();
      KtImage *image = KiImageCreate();
      if (image) {
        image->width = image->height = 2;
        KiImageAllocateData(image);
      }
      KiDriverGet();
    }
    // Read before the disarm, while the count still belongs to this round. The test drivers are
    // then reset so that the next round starts without them.
    reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    reset_drivers();
  }
  // A final n above 10 means that at least nine rounds really had a failing allocation, so the
  // loop cannot pass by stopping at once.
  EXPECT_GT(n, 10u);
}

}  // namespace
