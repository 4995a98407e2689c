/*
 * ki_time.h - named timers over a set of clocks, the standard clocks, the
 * system's current time value, calendar dates and wall-clock time.
 */
#ifndef KI_TIME_H
#define KI_TIME_H

#include <time.h>

#include "ki_types.h"

/* ---- timers and clocks ------------------------------------------------------------
 * A timer is found by name; each of its clocks (at most five) measures the same
 * intervals with its own time function and keeps the last interval, their sum and
 * the sum of their squares. KiTimerOutput reports last, mean and standard deviation
 * through diagnostic 852. Timers are for one thread at a time. */
typedef struct _KtTimer *KtTimer;
typedef struct _KtTimerClock *KtTimerClock;
/* (the timer's argument) -> seconds */
typedef KtDouble (*KtTimerTimeFunc)(void *argument);
/* -> the units or the type of a clock ("secs", "wall") */
typedef const char *(*KtTimerTextFunc)(void);

#define KI_TIMER_CLOCKS 5u

KI_API KtTimer KiTimerCreate(const char *name, void *argument);
KI_API KtStatus KiTimerDestroy(KtTimer timer);
KI_API KtStatus KiTimerAddClock(KtTimer timer, KtTimerClock clock);
KI_API KtStatus KiTimerStart(KtTimer timer);
KI_API KtStatus KiTimerStop(KtTimer timer);
KI_API KtStatus KiTimerOutput(KtTimer timer);
KI_API KtStatus KiTimerReset(void);
KI_API KtTimerClock KiTimerClockCreate(KtTimerTimeFunc time, KtTimerTextFunc units,
                                       KtTimerTextFunc type);
KI_API KtTimerClock KiTimerClockCopy(KtTimerClock clock);
KI_API KtStatus KiTimerClockReset(KtTimerClock clock);
KI_API KtStatus KiTimerClockDestroy(KtTimerClock clock);

/* Seconds since the first call (which answers 0), in single precision. */
KI_API KtFloat KiClock(void);
/* Time functions of the standard clocks (the argument is not used): the calling
 * thread's CPU time, elapsed wall time, the calling thread's and the process's
 * user and system time. */
KI_API KtDouble KiClockCPU(void *argument);
KI_API KtDouble KiClockWall(void *argument);
KI_API KtDouble KiClockThreadUser(void *argument);
KI_API KtDouble KiClockThreadKernel(void *argument);
KI_API KtDouble KiClockProcessUser(void *argument);
KI_API KtDouble KiClockProcessKernel(void *argument);
KI_API KtStatus KiSleep(KtNat32 seconds);

/* ---- current time value (control 0x1000D gives its address) ------------------------- */
KI_API KtStatus KiTimeSet(KtDouble value);
KI_API KtDouble KiTimeGet(void);

/* ---- dates ---------------------------------------------------------------------------
 * A calendar date and time of day; the zone is an offset in hours, -12 to 12.
 * Default: 00:00:00 on 1 January 2000, zone 0. */
typedef struct _KtTimeDate {
  KtInt32 seconds;
  KtInt32 minutes;
  KtInt32 hours;
  KtInt32 day;   /* 1-31 */
  KtInt32 month; /* 1-12 */
  KtInt32 year;
  KtInt32 zone;
} KtTimeDate;

KI_API KtTimeDate *KiTimeDateCreate(void);
KI_API KtTimeDate *KiTimeDateCopy(const KtTimeDate *record);
KI_API KtStatus KiTimeDateDestroy(KtTimeDate *record);
KI_API KtStatus KiTimeDateSetDefault(KtTimeDate *record);
/* Gregorian dates: 0x20000012 and the record unchanged for a date that does not exist. */
KI_API KtStatus KiTimeDateSetDate(KtTimeDate *record, KtInt32 year, KtInt32 month, KtInt32 day);
KI_API KtStatus KiTimeDateSetTime(KtTimeDate *record, KtInt32 hours, KtInt32 minutes,
                                  KtInt32 seconds, KtInt32 zone);
KI_API KtStatus KiTimeDateGetDate(const KtTimeDate *record, KtInt32 *year, KtInt32 *month,
                                  KtInt32 *day);
KI_API KtStatus KiTimeDateGetTime(const KtTimeDate *record, KtInt32 *hours, KtInt32 *minutes,
                                  KtInt32 *seconds, KtInt32 *zone);

/* Seconds since 1970 of the last second (23:59:59 local time) of the date in the
 * text ("25/12/2004", "25-12-04", "Dec 25 2004"), or -1. The text is changed. */
KI_API KtDouble KiTimeConvertDate(char *text);
/* The C library's text of a time ("Sat Dec 25 23:59:59 2004\n"), per thread. */
KI_API const char *KiTimeGetString(KtDouble seconds);

/* ---- wall-clock time ----------------------------------------------------------------- */
KI_API time_t KsTime(void);
KI_API time_t KsTimeMake(struct tm *local);
/* ctime's text (ending in a newline) in a buffer of the calling thread; null for a
 * time the C library cannot express. */
KI_API const char *KsTimeString(time_t seconds);
/* Whole seconds from `earlier` to `later`. */
KI_API long KsTimeDiff(time_t later, time_t earlier);

#endif /* KI_TIME_H */
