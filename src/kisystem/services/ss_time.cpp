// Timers and clocks, the system's current time value, calendar dates and
// wall-clock time.
//
// Timers live in one process-wide list, newest first, found by name; a destroyed
// timer stays in the list with its clocks, so that timing the same thing again
// (every execute, every thread) accumulates into the same sums. Each clock keeps
// its readings in double precision. The list and the clocks of every timer are
// guarded by one lock; the time functions are called under it.
//
// The standard clocks measure what their names say: the calling thread's CPU time,
// elapsed wall time (on the monotonic clock), and user and system time of the
// calling thread and of the process.

#include <errno.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "ki_support.hpp"
#include "ki_time.h"
#include "kimemman.h"
#include "ss_internal.h"

struct _KtTimerClock {
  KtTimerTimeFunc time;
  KtTimerTextFunc units;
  KtTimerTextFunc type;
  KtNat32 starts;
  KtDouble start;
  KtDouble stop;
  KtDouble last;
  KtDouble sum;
  KtDouble sum_squares;
};

struct _KtTimer {
  char *name;  // a copy; null for a timer without a name
  void *argument;
  KtNat32 count;
  KtTimerClock clocks[KI_TIMER_CLOCKS];
  bool active;
  KtTimer next;
};

namespace {

constexpr KtNat32 kTimerMessage = 852;
constexpr KtStatus kTimerSeverity = KI_STATUS_DEBUG;  // 0x10000000

std::mutex g_timer_lock;
KtTimer g_timers = nullptr;  // guarded by g_timer_lock

KtTimerClock g_standard[KI_SS_CLOCKS] = {};

std::atomic<KtDouble> g_clock_base{0.0};

// The current time value. Its address is given out (control 0x1000D), so it is a
// plain double read and written atomically in place.
alignas(std::atomic_ref<KtDouble>::required_alignment) KtDouble g_time_value = 0.0;

/* ---- clock readings ---------------------------------------------------------------------- */

KtDouble clock_seconds(clockid_t id) {
  struct timespec ts;
  if (clock_gettime(id, &ts) != 0) return 0.0;
  return KtDouble(ts.tv_sec) + KtDouble(ts.tv_nsec) * 1e-9;
}

KtDouble usage_seconds(int who, bool user) {
  struct rusage ru;
  if (getrusage(who, &ru) != 0) return 0.0;
  const struct timeval &tv = user ? ru.ru_utime : ru.ru_stime;
  return KtDouble(tv.tv_sec) + KtDouble(tv.tv_usec) * 1e-6;
}

const char *units_secs(void) { return "secs"; }
const char *type_cpu(void) { return "cpu"; }
const char *type_wall(void) { return "wall"; }
const char *type_user(void) { return "user"; }
const char *type_kernel(void) { return "kernel"; }

KtTimerClock clock_make(KtTimerTimeFunc time, KtTimerTextFunc units, KtTimerTextFunc type) {
  auto *clock = static_cast<KtTimerClock>(KiAllocate(sizeof(_KtTimerClock)));
  if (clock) *clock = _KtTimerClock{time, units, type, 0, 0.0, 0.0, 0.0, 0.0, 0.0};
  return clock;
}

KtTimer find_timer(const char *name) {
  for (KtTimer t = g_timers; t; t = t->next)
    if (t->name && std::strcmp(t->name, name) == 0) return t;
  return nullptr;
}

void free_timer(KtTimer timer) {
  for (KtTimerClock clock : timer->clocks) KiDeallocate(clock);
  KiDeallocate(timer->name);
  KiDeallocate(timer);
}

// Frees every timer of the list, destroyed or not.
void free_timers() {
  std::lock_guard<std::mutex> guard(g_timer_lock);
  while (KtTimer t = g_timers) {
    g_timers = t->next;
    free_timer(t);
  }
}

const char *text_of(KtTimerTextFunc f) {
  const char *text = f ? f() : nullptr;
  return text ? text : "";
}

// A timer of the kernel's own: made (or found), given the standard clocks listed and started.
KtTimer timer_make(const char *name, std::initializer_list<KtNat32> clocks) {
  KtTimer timer = KiTimerCreate(name, nullptr);
  if (!timer) return nullptr;
  for (KtNat32 which : clocks) KiTimerAddClock(timer, ks_ss_clock(which));
  return timer;
}

KtTimer timer_begin(const char *name, std::initializer_list<KtNat32> clocks) {
  KtTimer timer = timer_make(name, clocks);
  if (timer) KiTimerStart(timer);
  return timer;
}

/* ---- dates ----------------------------------------------------------------------------------- */

bool is_leap(KtInt32 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool date_exists(KtInt32 year, KtInt32 month, KtInt32 day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  switch (month) {
    case 4: case 6: case 9: case 11:
      return day <= 30;
    case 2:
      return day <= (is_leap(year) ? 29 : 28);
    default:
      return true;
  }
}

constexpr KtTimeDate kDefaultDate = {0, 0, 0, 1, 1, 2000, 0};

// A decimal field of digits only, within the range of an int.
bool digits_field(const char *text, int *value) {
  if (!*text) return false;
  long v = 0;
  for (const char *c = text; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
    v = v * 10 + (*c - '0');
    if (v > INT_MAX) return false;
  }
  *value = int(v);
  return true;
}

// A signed decimal number after optional white space, as scanf's %d reads it.
bool scan_int(const char *&p, int *value) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = int(v);
  p = end;
  return true;
}

}  // namespace

/* ---- lifecycle (module 1) ------------------------------------------------------------------- */

KtStatus ks_ss_clocks_initialise(void) {
  g_clock_base.store(0.0);
  std::atomic_ref<KtDouble>(g_time_value).store(0.0);
  free_timers();
  struct Standard {
    KtTimerTimeFunc time;
    KtTimerTextFunc type;
  };
  static constexpr Standard kStandard[KI_SS_CLOCKS] = {
      {KiClockCPU, type_cpu},          {KiClockWall, type_wall},
      {KiClockThreadUser, type_user},  {KiClockThreadKernel, type_kernel},
      {KiClockProcessUser, type_user}, {KiClockProcessKernel, type_kernel},
  };
  KtStatus status = 0;
  for (KtNat32 i = 0; i < KI_SS_CLOCKS; ++i) {
    KiDeallocate(g_standard[i]);
    g_standard[i] = clock_make(kStandard[i].time, units_secs, kStandard[i].type);
    if (!g_standard[i]) status = KI_STATUS_NO_MEMORY;
  }
  return status;
}

KtStatus ks_ss_clocks_terminate(void) {
  free_timers();
  for (KtTimerClock &clock : g_standard) {
    KiDeallocate(clock);
    clock = nullptr;
  }
  return 0;
}

KtTimerClock ks_ss_clock(KtNat32 which) { return which < KI_SS_CLOCKS ? g_standard[which] : nullptr; }

KtTimer ks_ss_timer_execute_start(void) {
  return timer_begin("KiExecute", {KI_SS_CLOCK_WALL, KI_SS_CLOCK_PROCESS_USER, KI_SS_CLOCK_PROCESS_KERNEL});
}

KtTimer ks_ss_timer_thread_make(KtNat32 number) {
  char name[32];
  std::snprintf(name, sizeof name, "thread %u", number);
  return timer_make(name, {KI_SS_CLOCK_THREAD_USER, KI_SS_CLOCK_THREAD_KERNEL});
}

KtStatus ks_ss_timer_report(KtTimer timer) {
  if (!timer) return 0;
  KiTimerOutput(timer);
  return KiTimerDestroy(timer);
}

KtStatus ks_ss_timer_finish(KtTimer timer) {
  if (!timer) return 0;
  KiTimerStop(timer);
  return ks_ss_timer_report(timer);
}

KtDouble *ks_ss_time_value(void) { return &g_time_value; }

/* ---- timers ------------------------------------------------------------------------------------ */

KI_API KtTimer KiTimerCreate(const char *name, void *argument) {
  std::lock_guard<std::mutex> guard(g_timer_lock);
  KtTimer timer = name ? find_timer(name) : nullptr;
  if (!timer) {
    timer = static_cast<KtTimer>(KiAllocate(sizeof(_KtTimer)));
    if (!timer) return nullptr;
    std::memset(timer, 0, sizeof *timer);
    if (name) {
      const size_t length = std::strlen(name);
      timer->name = length < UINT32_MAX ? static_cast<char *>(KiAllocate(KtNat32(length + 1))) : nullptr;
      if (!timer->name) {
        KiDeallocate(timer);
        return nullptr;
      }
      std::memcpy(timer->name, name, length + 1);
    }
    timer->next = g_timers;
    g_timers = timer;
  }
  timer->active = true;
  timer->argument = argument;
  return timer;
}

KI_API KtStatus KiTimerDestroy(KtTimer timer) {
  if (!timer) return KI_STATUS_BAD_ARG;
  std::lock_guard<std::mutex> guard(g_timer_lock);
  timer->active = false;
  timer->count = 0;
  return 0;
}

KI_API KtStatus KiTimerAddClock(KtTimer timer, KtTimerClock clock) {
  if (!timer || !clock) return KI_STATUS_BAD_ARG;
  std::lock_guard<std::mutex> guard(g_timer_lock);
  // Five clocks at most: a sixth is refused.
  if (timer->count >= KI_TIMER_CLOCKS) return KI_STATUS_BAD_ARG;
  KtTimerClock &slot = timer->clocks[timer->count];
  if (!slot) {
    slot = clock_make(clock->time, clock->units, clock->type);
    if (!slot) return KI_STATUS_NO_MEMORY;
  }
  ++timer->count;
  return 0;
}

KI_API KtStatus KiTimerStart(KtTimer timer) {
  if (!timer) return KI_STATUS_BAD_ARG;
  std::lock_guard<std::mutex> guard(g_timer_lock);
  for (KtNat32 i = 0; i < timer->count; ++i) {
    KtTimerClock c = timer->clocks[i];
    ++c->starts;
    c->start = c->time(timer->argument);
  }
  return 0;
}

KI_API KtStatus KiTimerStop(KtTimer timer) {
  if (!timer) return KI_STATUS_BAD_ARG;
  std::lock_guard<std::mutex> guard(g_timer_lock);
  for (KtNat32 i = 0; i < timer->count; ++i) {
    KtTimerClock c = timer->clocks[i];
    c->stop = c->time(timer->argument);
    c->last = c->stop - c->start;
    c->sum += c->last;
    c->sum_squares += c->last * c->last;
  }
  return 0;
}

KI_API KtStatus KiTimerOutput(KtTimer timer) {
  if (!timer) return 0;
  struct Row {
    const char *type, *units;
    KtDouble last, mean, deviation;
  } rows[KI_TIMER_CLOCKS];
  KtNat32 count;
  const char *name;
  {
    // The figures are taken under the lock and reported after it, so that a
    // diagnostic output that uses timers does not wait on itself.
    std::lock_guard<std::mutex> guard(g_timer_lock);
    count = timer->count;
    name = timer->name ? timer->name : "<no name>";
    for (KtNat32 i = 0; i < count; ++i) {
      const _KtTimerClock &c = *timer->clocks[i];
      const KtDouble n = c.starts;
      Row &r = rows[i];
      r.type = text_of(c.type);
      r.units = text_of(c.units);
      r.last = c.last;
      r.mean = c.starts > 0 ? c.sum / n : 0.0;
      r.deviation = 0.0;
      if (c.starts >= 2) {
        // Rounding can make the spread of equal intervals a tiny negative number.
        const KtDouble variance = (c.sum_squares - c.sum * c.sum / n) / (n - 1);
        r.deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
      }
    }
  }
  for (KtNat32 i = 0; i < count; ++i)
    ki::diagnostic(kTimerSeverity, kTimerMessage, KI_MODULE_SYSTEM, name, rows[i].type, rows[i].last,
                   rows[i].units, rows[i].mean, rows[i].deviation);
  return 0;
}

KI_API KtStatus KiTimerReset(void) { return 0; }

KI_API KtTimerClock KiTimerClockCreate(KtTimerTimeFunc time, KtTimerTextFunc units,
                                       KtTimerTextFunc type) {
  if (!time) return nullptr;
  return clock_make(time, units, type);
}

KI_API KtTimerClock KiTimerClockCopy(KtTimerClock clock) {
  return clock ? clock_make(clock->time, clock->units, clock->type) : nullptr;
}

KI_API KtStatus KiTimerClockReset(KtTimerClock clock) {
  if (!clock) return KI_STATUS_BAD_ARG;
  std::lock_guard<std::mutex> guard(g_timer_lock);
  *clock = _KtTimerClock{clock->time, clock->units, clock->type, 0, 0.0, 0.0, 0.0, 0.0, 0.0};
  return 0;
}

KI_API KtStatus KiTimerClockDestroy(KtTimerClock clock) {
  if (!clock) return KI_STATUS_BAD_ARG;
  KiDeallocate(clock);
  return 0;
}

/* ---- clocks ----------------------------------------------------------------------------------- */

KI_API KtFloat KiClock(void) {
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return 0.0f;
  const KtDouble now = KtDouble(tv.tv_sec) + KtDouble(tv.tv_usec) / 1e6;
  KtDouble base = g_clock_base.load();
  if (base == 0.0 && g_clock_base.compare_exchange_strong(base, now)) return 0.0f;
  return static_cast<KtFloat>(now - base);  // base: ours, or the one another thread set first
}

KI_API KtDouble KiClockCPU(void *) { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }
KI_API KtDouble KiClockWall(void *) { return clock_seconds(CLOCK_MONOTONIC); }
KI_API KtDouble KiClockThreadUser(void *) { return usage_seconds(RUSAGE_THREAD, true); }
KI_API KtDouble KiClockThreadKernel(void *) { return usage_seconds(RUSAGE_THREAD, false); }
KI_API KtDouble KiClockProcessUser(void *) { return usage_seconds(RUSAGE_SELF, true); }
KI_API KtDouble KiClockProcessKernel(void *) { return usage_seconds(RUSAGE_SELF, false); }

KI_API KtStatus KiSleep(KtNat32 seconds) {
  struct timespec left = {static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return 0;
}

/* ---- current time value ------------------------------------------------------------------------- */

KI_API KtStatus KiTimeSet(KtDouble value) {
  std::atomic_ref<KtDouble>(g_time_value).store(value);
  return 0;
}

KI_API KtDouble KiTimeGet(void) { return std::atomic_ref<KtDouble>(g_time_value).load(); }

/* ---- dates ---------------------------------------------------------------------------------------- */

KI_API KtTimeDate *KiTimeDateCreate(void) {
  auto *record = static_cast<KtTimeDate *>(KiAllocate(sizeof(KtTimeDate)));
  if (record) *record = kDefaultDate;
  return record;
}

KI_API KtTimeDate *KiTimeDateCopy(const KtTimeDate *record) {
  if (!record) return nullptr;
  auto *copy = static_cast<KtTimeDate *>(KiAllocate(sizeof(KtTimeDate)));
  if (copy) *copy = *record;
  return copy;
}

KI_API KtStatus KiTimeDateDestroy(KtTimeDate *record) {
  if (!record) return KI_STATUS_BAD_ARG;
  KiDeallocate(record);
  return 0;
}

KI_API KtStatus KiTimeDateSetDefault(KtTimeDate *record) {
  if (!record) return KI_STATUS_BAD_ARG;
  *record = kDefaultDate;
  return 0;
}

KI_API KtStatus KiTimeDateSetDate(KtTimeDate *record, KtInt32 year, KtInt32 month, KtInt32 day) {
  if (!record || !date_exists(year, month, day)) return KI_STATUS_BAD_ARG;
  record->year = year;
  record->month = month;
  record->day = day;
  return 0;
}

KI_API KtStatus KiTimeDateSetTime(KtTimeDate *record, KtInt32 hours, KtInt32 minutes,
                                  KtInt32 seconds, KtInt32 zone) {
  if (!record || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
      seconds > 59 || zone < -12 || zone > 12)
    return KI_STATUS_BAD_ARG;
  record->hours = hours;
  record->minutes = minutes;
  record->seconds = seconds;
  record->zone = zone;
  return 0;
}

KI_API KtStatus KiTimeDateGetDate(const KtTimeDate *record, KtInt32 *year, KtInt32 *month,
                                  KtInt32 *day) {
  if (!record || !year || !month || !day) return KI_STATUS_BAD_ARG;
  *year = record->year;
  *month = record->month;
  *day = record->day;
  return 0;
}

KI_API KtStatus KiTimeDateGetTime(const KtTimeDate *record, KtInt32 *hours, KtInt32 *minutes,
                                  KtInt32 *seconds, KtInt32 *zone) {
  if (!record || !hours || !minutes || !seconds || !zone) return KI_STATUS_BAD_ARG;
  *hours = record->hours;
  *minutes = record->minutes;
  *seconds = record->seconds;
  *zone = record->zone;
  return 0;
}

KI_API KtDouble KiTimeConvertDate(char *text) {
  if (!text) return -1.0;
  int day = 0, month = 0, year = 0;
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    // day, month and year, separated by any of '/', ':' and '-'
    char *save = nullptr;
    int fields[3];
    int n = 0;
    for (char *field = strtok_r(text, "/:-", &save); field; field = strtok_r(nullptr, "/:-", &save)) {
      if (n == 3 || !digits_field(field, &fields[n])) return -1.0;
      ++n;
    }
    if (n < 3) return -1.0;
    day = fields[0];
    month = fields[1];
    year = fields[2];
  } else {
    // up to three letters of a month's name, the day and the year
    static constexpr const char *kMonths[12] = {"January", "February", "March",     "April",
                                                "May",     "June",     "July",      "August",
                                                "September", "October", "November", "December"};
    const char *p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    char letters[4] = {};
    size_t n = 0;
    while (n < 3 && *p && !std::isspace(static_cast<unsigned char>(*p))) letters[n++] = *p++;
    if (n == 0 || !scan_int(p, &day) || !scan_int(p, &year)) return -1.0;
    month = 1;
    for (int m = 0; m < 12; ++m)
      if (std::strncmp(letters, kMonths[m], 3) == 0) month = m + 1;
  }

  // Years from 1900 on are themselves, years below 100 lie in this century, the
  // others count from 1900.
  const long full_year = year >= 1900 ? long(year) : year < 100 ? 2000L + year : 1900L + year;
  if (full_year > INT_MAX || full_year - 1900 < INT_MIN || !date_exists(KtInt32(full_year), month, day))
    return -1.0;

  // The last second of the day, local time (daylight-saving time as it is on that day).
  struct tm local = {};
  local.tm_sec = 59;
  local.tm_min = 59;
  local.tm_hour = 23;
  local.tm_mday = day;
  local.tm_mon = month - 1;
  local.tm_year = int(full_year - 1900);
  local.tm_isdst = -1;
  const time_t t = KsTimeMake(&local);
  return t < 0 ? -1.0 : KtDouble(t);
}

KI_API const char *KiTimeGetString(KtDouble seconds) {
  // time_t is 64-bit: the double must lie well inside its range to convert.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e18) return nullptr;
  return KsTimeString(static_cast<time_t>(seconds));
}

/* ---- wall-clock time ------------------------------------------------------------------------------- */

KI_API time_t KsTime(void) { return time(nullptr); }

KI_API time_t KsTimeMake(struct tm *local) { return local ? mktime(local) : time_t(-1); }

KI_API const char *KsTimeString(time_t seconds) {
  thread_local char text[64];  // ctime_r needs 26
  return ctime_r(&seconds, text);
}

KI_API long KsTimeDiff(time_t later, time_t earlier) {
  // 0.1 guards against a difference that comes out just below a whole second.
  const double d = difftime(later, earlier);
  return d >= 0 ? long(d + 0.1) : -long(-d + 0.1);
}
