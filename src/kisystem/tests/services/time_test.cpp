// Timers and clocks (with a clock the test drives), the timing of executes and
// threads, the current time value, dates against the Gregorian calendar, date
// texts and wall-clock time.

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kisystem.h"

using kitest::DiagnosticCapture;
using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

// A clock whose time the test sets; it records the argument it is read with.
double g_now = 0.0;
// Written at each reading and kept from one test to the next within a process, as is g_now. A test
// that must see a new reading sets it to null first.
void *g_read_with = nullptr;
// Time stands still between calls unless the test moves g_now, so measured intervals do not depend
// on how fast the test runs.
double fake_time(void *argument) {
  g_read_with = argument;
  return g_now;
}
const char *fake_units() { return "ticks"; }
const char *fake_type() { return "fake"; }

struct TimerReport {
  std::string name, type, units;
  double last, mean, deviation;
};

// Turns each captured diagnostic numbered 852, one per clock of a timer, into a record, and checks
// its status, module and argument types on the way. The timer tests and the timing test all read
// their results through it.
std::vector<TimerReport> reports(const DiagnosticCapture &cap) {
  std::vector<TimerReport> out;
  for (auto &d : cap.numbered(852)) {
    EXPECT_EQ(d.status, KI_STATUS_DEBUG);
    EXPECT_EQ(d.module, KI_MODULE_SYSTEM);
    EXPECT_EQ(d.args.size(), 6u);
    // An EXPECT reports but does not stop, so a diagnostic with the wrong number of arguments is
    // skipped here before the code below indexes up to argument 5.
    if (d.args.size() != 6u) continue;
    const KtType kinds[] = {KI_TYPE_STRING, KI_TYPE_STRING, KI_TYPE_DOUBLE,
                            KI_TYPE_STRING, KI_TYPE_DOUBLE, KI_TYPE_DOUBLE};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d.args[i].type, kinds[i]) << i;
    // The strings are numbered among themselves, not by argument position: units is the third
    // string but the fourth argument. The arguments run name, type, last, units, mean, deviation,
    // which is why the doubles sit at 2, 4 and 5.
    out.push_back({d.strings[0], d.strings[1], d.strings[2], d.args[2].value.dbl, d.args[4].value.dbl,
                   d.args[5].value.dbl});
  }
  return out;
}

// Runs one start and stop with the clock moved in between, so the timer measures exactly the given
// seconds, up to the rounding of g_now.
void interval(KtTimer timer, double seconds) {
  KiTimerStart(timer);
  g_now += seconds;
  KiTimerStop(timer);
}

// ---- timers ---------------------------------------------------------------------------

TEST(Timers, IntervalsOneTwoThreeGiveMeanTwoAndDeviationOne) {
  KernelUp k;
  KtTimerClock clock = KiTimerClockCreate(fake_time, fake_units, fake_type);
  ASSERT_NE(clock, nullptr);
  int argument = 0;
  KtTimer timer = KiTimerCreate("render", &argument);
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(KiTimerAddClock(timer, clock), 0u);
  // The clock is gone before the first interval, so everything measured below comes from the
  // timer's own copy.
  EXPECT_EQ(KiTimerClockDestroy(clock), 0u) << "the timer keeps a copy";

  // A start far from zero shows that the difference of two readings is used: 1001 - 1000 gives 1,
  // where a raw reading would give 1001.
  g_now = 1000.0;
  interval(timer, 1.0);
  EXPECT_EQ(g_read_with, &argument);
  {
    DiagnosticCapture cap;
    EXPECT_EQ(KiTimerOutput(timer), 0u);
    auto r = reports(cap);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].name, "render");
    EXPECT_EQ(r[0].type, "fake");
    EXPECT_EQ(r[0].units, "ticks");
    EXPECT_DOUBLE_EQ(r[0].last, 1.0);
    EXPECT_DOUBLE_EQ(r[0].mean, 1.0);
    // The sample deviation divides by n - 1, which is 0 for a single interval, so this case needs
    // an answer of its own.
    EXPECT_EQ(r[0].deviation, 0.0) << "one interval has no spread";
  }
  interval(timer, 2.0);
  interval(timer, 3.0);
  DiagnosticCapture cap;
  KiTimerOutput(timer);
  auto r = reports(cap);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].last, 3.0);
  EXPECT_DOUBLE_EQ(r[0].mean, 2.0);
  // Divides by n - 1: the squared distances from the mean 2 are 1, 0 and 1, their sum 2 over 2 is
  // 1, and its root is 1. Dividing by n would give about 0.816.
  EXPECT_DOUBLE_EQ(r[0].deviation, 1.0);
}

TEST(Timers, EqualIntervalsAtLargeReadingsHaveNoSpread) {
  // Sums of large, equal intervals: rounding must not turn into a NaN deviation.
  KernelUp k;
  KtTimerClock clock = KiTimerClockCreate(fake_time, fake_units, fake_type);
  KtTimer timer = KiTimerCreate("equal", nullptr);
  KiTimerAddClock(timer, clock);
  KiTimerClockDestroy(clock);
  // Near 1e9 neighbouring doubles lie about 1.2e-7 apart, so each step of 0.1 is slightly off when
  // read back. The tolerances of 1e-6 below leave room for that.
  g_now = 1.0e9;
  for (int i = 0; i < 7; ++i) interval(timer, 0.1);
  DiagnosticCapture cap;
  KiTimerOutput(timer);
  auto r = reports(cap);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NEAR(r[0].mean, 0.1, 1e-6);
  // Equal intervals put the variance at zero, where rounding can push it just below, and the
  // square root of a negative number is NaN.
  EXPECT_FALSE(std::isnan(r[0].deviation));
  EXPECT_NEAR(r[0].deviation, 0.0, 1e-6);
}

TEST(Timers, FoundByNameAndDestroyedTimersKeepTheirSums) {
  KernelUp k;
  KtTimerClock clock = KiTimerClockCreate(fake_time, fake_units, fake_type);
  KtTimer timer = KiTimerCreate("again", nullptr);
  KiTimerAddClock(timer, clock);
  g_now = 0;
  interval(timer, 1.0);
  interval(timer, 2.0);
  interval(timer, 3.0);
  // The handle stays usable after this: the test passes it to KiTimerOutput and later gets the
  // same one back from a create with the same name.
  EXPECT_EQ(KiTimerDestroy(timer), 0u);
  {
    DiagnosticCapture cap;
    KiTimerOutput(timer);
    EXPECT_TRUE(cap.all().empty()) << "a destroyed timer has no clocks to report";
  }

  int argument = 0;
  // Creating by a known name returns the existing timer but takes the new argument, which the
  // interval below checks through g_read_with.
  EXPECT_EQ(KiTimerCreate("again", &argument), timer);
  EXPECT_NE(KiTimerCreate("other", nullptr), timer);
  // The slot still holds the clock with its sums; the clock added is not copied.
  KtTimerClock different = KiTimerClockCreate(KiClockWall, fake_units, fake_type);
  // Reports success although this clock is not taken over. Had the wall clock been used, the last
  // interval would be a tiny real duration and not the 6.0 by which g_now moves.
  ASSERT_EQ(KiTimerAddClock(timer, different), 0u);
  interval(timer, 6.0);
  EXPECT_EQ(g_read_with, &argument) << "the new argument is used";
  DiagnosticCapture cap;
  KiTimerOutput(timer);
  auto r = reports(cap);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].last, 6.0);
  EXPECT_DOUBLE_EQ(r[0].mean, 3.0);  // (1 + 2 + 3 + 6) / 4
  KiTimerClockDestroy(clock);
  KiTimerClockDestroy(different);
}

TEST(Timers, FiveClocksAtMostAndUnnamedTimers) {
  KernelUp k;
  // Both text functions may be null; the reports then carry empty strings for type and units.
  KtTimerClock clock = KiTimerClockCreate(fake_time, nullptr, nullptr);
  KtTimer timer = KiTimerCreate(nullptr, nullptr);
  ASSERT_NE(timer, nullptr);
  EXPECT_NE(KiTimerCreate(nullptr, nullptr), timer) << "timers without a name are never found";
  // The same clock may be added repeatedly. Each addition takes a place of its own, so the timer
  // fills up after five and later sends five reports.
  for (KtNat32 i = 0; i < KI_TIMER_CLOCKS; ++i) EXPECT_EQ(KiTimerAddClock(timer, clock), 0u);
  EXPECT_EQ(KiTimerAddClock(timer, clock), KI_STATUS_BAD_ARG) << "a sixth clock is refused";
  EXPECT_EQ(KiTimerAddClock(timer, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiTimerAddClock(nullptr, clock), KI_STATUS_BAD_ARG);
  interval(timer, 0.5);
  DiagnosticCapture cap;
  KiTimerOutput(timer);
  auto r = reports(cap);
  ASSERT_EQ(r.size(), 5u);
  for (auto &x : r) {
    EXPECT_EQ(x.name, "<no name>");
    EXPECT_EQ(x.type, "");
    EXPECT_EQ(x.units, "");
  }
  // Drops the five reports, so the emptiness check below speaks only for the null timer and the
  // timer without clocks.
  cap.clear();
  EXPECT_EQ(KiTimerOutput(nullptr), 0u);
  KtTimer empty = KiTimerCreate("empty", nullptr);
  EXPECT_EQ(KiTimerOutput(empty), 0u);
  EXPECT_TRUE(cap.all().empty());
  EXPECT_EQ(KiTimerReset(), 0u);
  KiTimerClockDestroy(clock);
}

TEST(Timers, ClockCopyAndReset) {
  KernelUp k;
  KtTimerClock clock = KiTimerClockCreate(fake_time, fake_units, fake_type);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(KiTimerClockCreate(nullptr, fake_units, fake_type), nullptr);
  KtTimerClock copy = KiTimerClockCopy(clock);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiTimerClockCopy(nullptr), nullptr);
  EXPECT_EQ(KiTimerClockReset(copy), 0u);
  EXPECT_EQ(KiTimerClockReset(nullptr), KI_STATUS_BAD_ARG);
  // A timer given the copy reads the same functions.
  int argument = 0;
  KtTimer timer = KiTimerCreate("copy", &argument);
  KiTimerAddClock(timer, copy);
  g_now = 5;
  // Cleared so that the match below can come only from a reading made during this interval.
  g_read_with = nullptr;
  interval(timer, 0.25);
  EXPECT_EQ(g_read_with, &argument);
  DiagnosticCapture cap;
  KiTimerOutput(timer);
  auto r = reports(cap);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, "fake");
  EXPECT_EQ(r[0].units, "ticks");
  EXPECT_DOUBLE_EQ(r[0].last, 0.25);
  KiTimerClockDestroy(clock);
  // The copy is an object of its own and is destroyed separately from the clock it was made from.
  KiTimerClockDestroy(copy);
  EXPECT_EQ(KiTimerClockDestroy(nullptr), KI_STATUS_BAD_ARG);
}

// ---- the standard clocks ---------------------------------------------------------------

double thread_cpu_now() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Busy until this thread has used the given CPU time (at most ten seconds of wall time).
void spin(double seconds) {
  // Measures CPU time and not wall time, so the caller gets the requested load even when the
  // thread is preempted. The loop may overshoot by up to one batch of a million additions.
  const double start = thread_cpu_now();
  // Keeps a thread that hardly gets any CPU from looping on; the callers' lower bounds then fail
  // instead of the test hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Volatile makes each addition a real read and write; otherwise the compiler could drop the
  // whole loop and no time would be used.
  volatile unsigned x = 0;
  while (thread_cpu_now() - start < seconds && std::chrono::steady_clock::now() < give_up)
    for (int i = 0; i < 1000000; ++i) x = x + 1;  // user time, between two readings
}

TEST(Clocks, EachMeasuresWhatItsNameSays) {
  // Sleeping costs wall time but no CPU time.
  const double wall0 = KiClockWall(nullptr), cpu0 = KiClockCPU(nullptr);
  const double user0 = KiClockThreadUser(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A little under the 200 ms slept, to allow for the resolution of the clock.
  EXPECT_GE(KiClockWall(nullptr) - wall0, 0.19);
  EXPECT_LT(KiClockCPU(nullptr) - cpu0, 0.1);
  EXPECT_LT(KiClockThreadUser(nullptr) - user0, 0.1);

  // Spinning costs this thread's CPU (user) time, which another thread does not see.
  const double cpu1 = KiClockCPU(nullptr), user1 = KiClockThreadUser(nullptr);
  const double process1 = KiClockProcessUser(nullptr);
  spin(0.3);
  EXPECT_GE(KiClockCPU(nullptr) - cpu1, 0.29);
  // Only half of the 0.3 seconds is asked for: CPU time splits into user and kernel shares, and
  // the split is less exact than the total, which is held to 0.29 above.
  EXPECT_GT(KiClockThreadUser(nullptr) - user1, 0.15);
  EXPECT_GT(KiClockProcessUser(nullptr) - process1, 0.15);
  // A negative start makes the check for at least 0 fail if the thread stored no CPU time.
  double other_cpu = -1, other_user = -1;
  std::thread t([&] {
    other_cpu = KiClockCPU(nullptr);
    other_user = KiClockThreadUser(nullptr);
  });
  // This thread has just spun for 0.3 seconds, so readings below 0.1 from the other one show that
  // both clocks are kept per thread and not per process.
  t.join();
  EXPECT_GE(other_cpu, 0.0);
  EXPECT_LT(other_cpu, 0.1) << "a new thread has used almost no CPU time";
  EXPECT_LT(other_user, 0.1);
  // The process's figures include this thread's (they are sampled apart: a little slack).
  EXPECT_GE(KiClockProcessUser(nullptr), KiClockThreadUser(nullptr) - 0.01);
  EXPECT_GE(KiClockThreadKernel(nullptr), 0.0);
  EXPECT_GE(KiClockProcessKernel(nullptr), KiClockThreadKernel(nullptr) - 0.01);
}

TEST(Clocks, KiClockStartsAtZero) {
  KernelUp k;
  // An exact comparison: the first call has to return zero itself, not the small time since the
  // kernel came up.
  EXPECT_EQ(KiClock(), 0.0f);
  const KtFloat second = KiClock();
  EXPECT_GE(second, 0.0f);
  EXPECT_LT(second, 1.0f);
  spin(0.05);
  // Using 0.05 seconds of CPU on one thread takes at least as long in wall time, so the bound
  // holds whichever of the two is measured.
  EXPECT_GE(KiClock(), 0.04f);
  EXPECT_EQ(KiSleep(0), 0u);
  EXPECT_EQ(KiCallBackGet(0x1043E), ki::as_func(KiClock));
}

// ---- timing of executes and threads --------------------------------------------------------

TEST(Timing, ExecutesAndThreadsReportTheirClocksWhenTimingIsOn) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kitimed");
  // Gives module 20 a single execute numbered 1, which KI_ID(20, 1) addresses below.
  m.executes = {1};
  KiInstallModule(m.entry());
  KiSystemStart();
  {
    DiagnosticCapture cap;
    EXPECT_EQ(KiExecute(KI_ID(20, 1)), 0u);
    EXPECT_TRUE(cap.numbered(852).empty()) << "timing is off by default";
  }
  // The control takes effect on the next execute, and it stays on for the thread timed in the last
  // block.
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_EXECUTE_TIMING, &on), 0u);
  {
    DiagnosticCapture cap;
    EXPECT_EQ(KiExecute(KI_ID(20, 1)), 0u);
    auto r = reports(cap);
    ASSERT_EQ(r.size(), 3u);
    const char *types[] = {"wall", "user", "kernel"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r[i].name, "KiExecute");
      EXPECT_EQ(r[i].type, types[i]);
      EXPECT_EQ(r[i].units, "secs");
      // May be zero: the fake execute can finish in less time than the clocks can resolve.
      EXPECT_GE(r[i].last, 0.0);
    }
  }
  {
    DiagnosticCapture cap;
    // The thread's clocks read the thread itself: it burns CPU while its creator sleeps.
    KtThread t = KiThreadCreate([](void *) { spin(0.05); }, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
    auto r = reports(cap);
    // A thread reports two clocks, user and kernel, where an execute reports wall time as well.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "thread 0");
    EXPECT_EQ(r[0].type, "user");
    EXPECT_EQ(r[1].type, "kernel");
    // Adds both shares, since how the 0.05 seconds split between them can vary. The creator only
    // slept for its 80 ms, so its own clocks would stay near zero and fail this bound.
    EXPECT_GT(r[0].last + r[1].last, 0.03) << "the worker's CPU time, not its creator's";
  }
}

// ---- the current time value -----------------------------------------------------------------

TEST(TimeValue, SetGetAndTheReadOnlyControl) {
  KernelUp k;
  EXPECT_EQ(KiTimeGet(), 0.0);
  _data d;
  ASSERT_EQ(KiControlGet(KI_CTL_TIME_VALUE, &d), 0u);
  EXPECT_EQ(d.type, KtType(KI_TYPE_POINTER));
  // The control gives out the address of the live time value, not a copy: the set below shows
  // through this pointer, and a write through the pointer shows in KiTimeGet.
  auto *value = static_cast<KtDouble *>(d.value.ptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(KiTimeSet(2.5), 0u);
  EXPECT_EQ(*value, 2.5);
  *value = 7.25;
  EXPECT_EQ(KiTimeGet(), 7.25);
  // Read only applies to the address: a control set cannot replace the pointer, though the value
  // behind it was changed through it just above.
  _data other = ki::data_ptr(nullptr);
  DiagnosticCapture cap;
  EXPECT_EQ(KiControlSet(KI_CTL_TIME_VALUE, &other), KI_COND_BAD_ARG) << "read only";
  EXPECT_EQ(KiTimeGet(), 7.25);

  EXPECT_EQ(KiCallBackGet(0x1044A), ki::as_func(KiTimeGet));
  EXPECT_EQ(KiCallBackGet(0x1044B), ki::as_func(KiTimeSet));
}

// ---- dates ------------------------------------------------------------------------------------

TEST(Dates, DefaultCopyAndTheEdgeCases) {
  KtTimeDate *date = KiTimeDateCreate();
  ASSERT_NE(date, nullptr);
  KtInt32 y, mo, d, h, mi, s, z;
  EXPECT_EQ(KiTimeDateGetDate(date, &y, &mo, &d), 0u);
  EXPECT_EQ(KiTimeDateGetTime(date, &h, &mi, &s, &z), 0u);
  // Defaults to midnight on 1 January 2000 in zone 0. Comparing vectors shows all seven fields in
  // a failure message.
  EXPECT_EQ((std::vector<KtInt32>{y, mo, d, h, mi, s, z}), (std::vector<KtInt32>{2000, 1, 1, 0, 0, 0, 0}));

  // 2000 is a leap year because 400 divides it; 1900 is divisible by 100 but not by 400, so 29
  // February is refused there.
  EXPECT_EQ(KiTimeDateSetDate(date, 2000, 2, 29), 0u);
  EXPECT_EQ(KiTimeDateSetDate(date, 1900, 2, 29), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiTimeDateSetDate(date, 2004, 4, 31), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiTimeDateSetDate(date, 2004, 2, 30), KI_STATUS_BAD_ARG);
  // Three sets have been refused since 29 February 2000 was stored. A set that wrote the year or
  // month before checking the day would show here.
  KiTimeDateGetDate(date, &y, &mo, &d);
  EXPECT_EQ((std::vector<KtInt32>{y, mo, d}), (std::vector<KtInt32>{2000, 2, 29})) << "unchanged";

  // Zones run from -12 to 12 inclusive, and 24:00:00 and second 60 are refused. The last row must
  // stay an accepted one, as its values, 12:30:15 in zone 5, are what the test reads back after
  // the loop.
  struct {
    KtInt32 h, m, s, z;
    KtStatus want;
  } times[] = {{23, 59, 59, 12, 0},  {0, 0, 0, -12, 0},  {24, 0, 0, 0, KI_STATUS_BAD_ARG},
               {0, 60, 0, 0, KI_STATUS_BAD_ARG},  {0, 0, 60, 0, KI_STATUS_BAD_ARG},
               {0, 0, 0, 13, KI_STATUS_BAD_ARG},  {0, 0, 0, -13, KI_STATUS_BAD_ARG},
               {-1, 0, 0, 0, KI_STATUS_BAD_ARG},  {12, 30, 15, 5, 0}};
  for (auto &t : times) EXPECT_EQ(KiTimeDateSetTime(date, t.h, t.m, t.s, t.z), t.want) << t.h << t.m << t.s << t.z;
  KiTimeDateGetTime(date, &h, &mi, &s, &z);
  EXPECT_EQ((std::vector<KtInt32>{h, mi, s, z}), (std::vector<KtInt32>{12, 30, 15, 5}));

  KtTimeDate *copy = KiTimeDateCopy(date);
  ASSERT_NE(copy, nullptr);
  // Compares the bytes of the whole structure, padding included, so a copy made field by field
  // might not pass.
  EXPECT_EQ(std::memcmp(copy, date, sizeof *date), 0);
  EXPECT_EQ(KiTimeDateSetDefault(copy), 0u);
  KiTimeDateGetDate(copy, &y, &mo, &d);
  EXPECT_EQ((std::vector<KtInt32>{y, mo, d}), (std::vector<KtInt32>{2000, 1, 1}));
  EXPECT_EQ(KiTimeDateCopy(nullptr), nullptr);
  EXPECT_EQ(KiTimeDateSetDate(nullptr, 2000, 1, 1), KI_STATUS_BAD_ARG);
  // One null output is enough to have the whole call refused, even though the other two are good.
  EXPECT_EQ(KiTimeDateGetDate(date, nullptr, &mo, &d), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiTimeDateGetTime(date, &h, &mi, &s, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiTimeDateDestroy(copy), 0u);
  EXPECT_EQ(KiTimeDateDestroy(date), 0u);
}

TEST(Dates, FollowTheGregorianCalendar) {
  namespace c = std::chrono;
  KtTimeDate *date = KiTimeDateCreate();
  ASSERT_NE(date, nullptr);
  int accepted = 0;
  // Tries about 1.9 million dates (4201 years, 14 months, 33 days) against std::chrono. Months 0
  // and 13 and days 0 and 32 lie just outside the valid ranges, and the span covers year 0 and
  // negative years.
  for (int year = -1200; year <= 3000; ++year) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        const c::year_month_day ymd{c::year{year}, c::month{unsigned(month)}, c::day{unsigned(day)}};
        const bool valid = ymd.ok();
        const KtStatus s = KiTimeDateSetDate(date, year, month, day);
        if (valid) ++accepted;
        if ((s == 0) != valid) {
          ADD_FAILURE() << year << "-" << month << "-" << day << " valid " << valid << " status " << s;
          // Stops at the first mismatch; a wrong rule would otherwise repeat its failure for
          // thousands of dates.
          return;
        }
      }
    }
    // Checks the yardstick itself: std::chrono's view of 29 February must agree with its own
    // leap-year rule.
    const c::year_month_day feb29{c::year{year}, c::February, c::day{29}};
    ASSERT_EQ(feb29.ok(), c::year{year}.is_leap());
  }
  // Guards against both sides refusing everything. 4201 years of at least 365 days give at least
  // 1533365 dates, above the bound of 1533000.
  EXPECT_GT(accepted, 4200 * 365);
  KiTimeDateDestroy(date);
}

// ---- date texts --------------------------------------------------------------------------------

// A zone with daylight-saving time that needs no zone files.
void use_zone_with_summer_time() {
  // Summer time runs from the last Sunday in March to the last Sunday in October. The setting
  // belongs to the process and outlives the test, so each test that depends on a zone sets its
  // own.
  setenv("TZ", "GMT0BST,M3.5.0/1,M10.5.0", 1);
  tzset();
}

struct LocalDate {
  int year, month, day, hour, minute, second, dst;
};

// Breaks a time down in the zone set above, dropping any fraction of a second. tm counts years
// from 1900 and months from 0, hence the additions.
LocalDate local(double seconds) {
  time_t t = time_t(seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_isdst};
}

TEST(DateTexts, LastSecondOfTheDayInLocalTime) {
  use_zone_with_summer_time();
  // Numeric dates put the day first, with a slash, dash or colon between parts; dates with a month
  // name put the month first. Year 99 becomes 2099, while 150 becomes 2050, that is 1900 + 150. An
  // unknown month name such as Xyz counts as January.
  struct {
    const char *text;
    int year, month, day, dst;
  } cases[] = {
      {"25/12/2004", 2004, 12, 25, 0}, {"25-12-04", 2004, 12, 25, 0}, {"25:12:2004", 2004, 12, 25, 0},
      {"Dec 25 2004", 2004, 12, 25, 0}, {"1/7/2020", 2020, 7, 1, 1},  {"Jul 1 2020", 2020, 7, 1, 1},
      {"Xyz 5 2004", 2004, 1, 5, 0},   {"1/1/99", 2099, 1, 1, 0},     {"1/1/150", 2050, 1, 1, 0},
      {"1/1/1999", 1999, 1, 1, 0},     {"29/2/2000", 2000, 2, 29, 0}, {"  Mar 3 2010", 2010, 3, 3, 0},
  };
  for (auto &c : cases) {
    // A writable copy for each case, as data() on a non-const string gives a char pointer that a
    // literal would not.
    std::string text = c.text;
    const double t = KiTimeConvertDate(text.data());
    // Stops the test on a -1 result, which would otherwise be broken down as a date in 1969 or
    // 1970.
    ASSERT_GT(t, 0) << c.text;
    LocalDate l = local(t);
    EXPECT_EQ(l.year, c.year) << c.text;
    EXPECT_EQ(l.month, c.month) << c.text;
    EXPECT_EQ(l.day, c.day) << c.text;
    // In the July rows, reading the text as standard time would give 23:59:59 GMT, which is
    // 00:59:59 summer time on the next day, so both the hour and the day would be wrong.
    EXPECT_EQ(l.hour, 23) << c.text;
    EXPECT_EQ(l.minute, 59) << c.text;
    EXPECT_EQ(l.second, 59) << c.text;
    EXPECT_EQ(l.dst, c.dst) << c.text;
  }
}

TEST(DateTexts, BadTextsGiveMinusOne) {
  use_zone_with_summer_time();
  // Covers month and day ranges, stray letters, missing and extra parts, and a year too large. Foo
  // x 2004 fails for its day, since an unknown month name alone is accepted. 1/1/1960 is a real
  // date but lies before 1970 and is refused too.
  const char *bad[] = {"25/13/2004", "25/0/2004",  "25x/12/2004", "25/12",     "25/12/2004/1",
                       "Dec 25",     "Dec",        "",            "Foo x 2004", "1/1/1960",
                       "31/4/2004",  "29/2/1900",  "0/1/2004",    "1/1/99999999999"};
  for (const char *b : bad) {
    std::string text = b;
    EXPECT_EQ(KiTimeConvertDate(text.data()), -1.0) << b;
  }
  EXPECT_EQ(KiTimeConvertDate(nullptr), -1.0);
}

// ---- wall-clock time ---------------------------------------------------------------------------

TEST(WallClock, TimeTextsAndDifferences) {
  // Replaces whatever zone an earlier test left, so the texts and the time made from a tm below
  // are in UTC.
  setenv("TZ", "UTC0", 1);
  tzset();
  ASSERT_NE(KsTimeString(0), nullptr);
  EXPECT_STREQ(KsTimeString(0), "Thu Jan  1 00:00:00 1970\n");
  // 86400 seconds are one day, so only the weekday and date move. The text keeps ctime's form: the
  // day padded to two places and a newline at the end.
  EXPECT_STREQ(KiTimeGetString(86400.0), "Fri Jan  2 00:00:00 1970\n");
  // Neither NaN nor 1e300 fits a time_t, and converting such a double to an integer is undefined
  // in C++, so they have to be caught before the conversion.
  EXPECT_EQ(KiTimeGetString(NAN), nullptr);
  EXPECT_EQ(KiTimeGetString(1e300), nullptr);

  // Each thread has its own text.
  const char *mine = KsTimeString(0);
  // A string holds the other thread's text because that thread's buffer need not outlive it. mine
  // stays a bare pointer, so the check after the join shows whether the other call overwrote this
  // thread's text.
  std::string theirs;
  std::thread t([&] { theirs = KsTimeString(86400); });
  t.join();
  EXPECT_STREQ(mine, "Thu Jan  1 00:00:00 1970\n");
  EXPECT_EQ(theirs, "Fri Jan  2 00:00:00 1970\n");

  const time_t now = KsTime();
  // The two clock readings can fall on either side of a change of second, so a difference of 1 is
  // allowed.
  EXPECT_LE(std::labs(long(now - time(nullptr))), 1);
  EXPECT_EQ(KsTimeDiff(now, now), 0);
  // The result is the first time minus the second, so it is negative when the second is later.
  EXPECT_EQ(KsTimeDiff(now + 5, now), 5);
  EXPECT_EQ(KsTimeDiff(now, now + 5), -5);

  struct tm tm = {};
  tm.tm_year = 100;
  // The day has to be set, as it counts from 1 and a zero would mean the last day of the month
  // before. The month counts from 0 and stays January; year 100 is 2000. That is 10957 days after
  // 1970 began, times 86400 seconds.
  tm.tm_mday = 1;
  EXPECT_EQ(KsTimeMake(&tm), time_t(946684800));  // 2000-01-01 00:00 UTC
  EXPECT_EQ(KsTimeMake(nullptr), time_t(-1));
}

}  // namespace
