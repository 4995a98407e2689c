// Threads, locks, signals, semaphores and thread-specific data, over POSIX threads.
//
// Threads made by KiThreadCreate are kept in a table until they are joined; while
// any is unjoined the threads-active flag is set, which switches KiContext to the
// per-thread context tables, makes diagnostics take their lock and bypasses the
// control-get cache. Locks are always taken; the flag and the counts are atomics.
//
// Thread-specific data is real thread-local storage: a table of 128 key slots, each
// with a generation counter (odd while the key exists), and a thread-local array of
// {value, generation} per thread. A value reads back only while its generation is
// the slot's, so a destroyed key reads null on every thread, also once its slot has
// been given to a new key. Get and set take no lock.
//
// The cells of the platform objects (locks, signals, semaphores, keys) come from the
// C++ heap rather than KiAllocate, so that the memory module may guard its own state
// with a simple lock made on its first allocation.

#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "ki_fault.hpp"
#include "ki_memory_failures.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ss_internal.h"

/* ---- cells ---------------------------------------------------------------------------- */

struct _KtThread {
  pthread_t thread;
  KtStatus exit_status;  // handed over by KiThreadExit
  bool exited;           // KiThreadExit ended the thread
};

struct _KtThreadLock {
  pthread_mutex_t mutex;
};

// An owner word and a depth over a plain mutex: the owner takes the lock again by
// raising the depth, any other thread waits on the mutex. The owner word is written
// only by the thread that holds the mutex (its own id on taking, 0 on the last
// release), so a thread reads its own id there exactly while it holds the lock.
struct _KtThreadLockRecursive {
  pthread_mutex_t mutex;
  std::atomic<std::uintptr_t> owner;  // 0 while free
  KtNat32 depth;                      // the owner's, read and written only by it
};

struct _KtThreadLockReadWrite {
  KtNat32 readers;
  bool writer;
  pthread_mutex_t mutex;
  pthread_cond_t signal;
};

struct _KtThreadSignal {
  pthread_cond_t cond;
};

struct _KtThreadSemaphore {
  sem_t semaphore;
};

struct _KtThreadSpecificData {
  KtNat32 index;  // slot of the key table, 0 to 127
};

/* Read inline by KiContext (ss_context.cpp). */
std::atomic<bool> ks_ss_threads_active_flag{false};

namespace {

constexpr KtNat32 kSignalClock = CLOCK_MONOTONIC;

inline void fail(KtStatus *status, KtStatus bits = KI_STATUS_FAIL) {
  if (status) *status |= bits;
}

inline void *self_id() { return reinterpret_cast<void *>(pthread_self()); }

/* ---- thread table ------------------------------------------------------------------ */

struct ThreadRecord {
  void *argument;
  KtThreadCompletionFunc completion;
  KtThreadStartFunc start;
  void *creator;
  KtThread handle;
  KtNat32 number;  // unjoined threads when it was made; the first is 0
  void *timer;     // the thread's timer (a KtTimer) while timing is on
};

std::mutex g_table_lock;
std::unordered_map<KtThread, ThreadRecord *> g_threads;  // guarded by g_table_lock
std::atomic<KtNat32> g_thread_count{0};                  // changed under g_table_lock

std::atomic<void *> g_main_thread{nullptr};
std::atomic<void *> g_render_thread{nullptr};

// The kernel thread running on this thread, null on any other thread.
thread_local KtThread t_current_thread = nullptr;

// Times the thread itself: started as it begins, stopped as it ends (also when it
// ends through KiThreadExit, which unwinds the stack); its joiner reports the timer.
struct ThreadTiming {
  KtTimer timer;
  explicit ThreadTiming(KtTimer t) : timer(t) {
    if (timer) KiTimerStart(timer);
  }
  ~ThreadTiming() {
    if (timer) KiTimerStop(timer);
  }
};

void *thread_wrapper(void *p) {
  auto *rec = static_cast<ThreadRecord *>(p);
  t_current_thread = rec->handle;
  ThreadTiming timing(static_cast<KtTimer>(rec->timer));
  rec->start(rec->argument);
  return nullptr;
}

/* ---- thread-specific data ------------------------------------------------------------ */

struct KeySlot {
  std::atomic<std::uint64_t> generation{0};  // odd while the key exists
};

struct KeyValue {
  void *value;
  std::uint64_t generation;  // the slot's generation when the value was set
};

KeySlot g_keys[KI_TSD_KEYS];
std::mutex g_key_lock;  // serialises key creation and destruction
thread_local KeyValue t_values[KI_TSD_KEYS];

inline bool in_use(std::uint64_t generation) { return (generation & 1u) != 0; }

KtInt32 key_create() {
  std::lock_guard<std::mutex> guard(g_key_lock);
  for (KtNat32 i = 0; i < KI_TSD_KEYS; ++i) {
    std::uint64_t g = g_keys[i].generation.load(std::memory_order_relaxed);
    if (!in_use(g)) {
      g_keys[i].generation.store(g + 1, std::memory_order_release);
      return static_cast<KtInt32>(i);
    }
  }
  return -1;
}

KtStatus key_destroy(KtNat32 index) {
  if (index >= KI_TSD_KEYS) return KI_STATUS_FAIL;
  std::lock_guard<std::mutex> guard(g_key_lock);
  std::uint64_t g = g_keys[index].generation.load(std::memory_order_relaxed);
  if (in_use(g)) g_keys[index].generation.store(g + 1, std::memory_order_release);
  return 0;
}

void key_table_clear() {
  std::lock_guard<std::mutex> guard(g_key_lock);
  for (KeySlot &slot : g_keys) {
    std::uint64_t g = slot.generation.load(std::memory_order_relaxed);
    if (in_use(g)) slot.generation.store(g + 1, std::memory_order_release);
  }
}

/* ---- condition variables on the monotonic clock ------------------------------------ */

bool cond_init(pthread_cond_t *cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, kSignalClock) == 0 && pthread_cond_init(cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// KiThreadExit ends a thread through pthread_exit, whose first use in the process has
// the C library load its unwinder, taking memory; without that memory the library
// ends the process. A backtrace has the library load the same unwinder and keep it:
// taken on the thread that starts the services, it leaves no thread's end needing
// memory for it.
void load_the_unwinder() {
  static const bool loaded = [] {
    void *frame = nullptr;
    return backtrace(&frame, 1) >= 0;
  }();
  (void)loaded;
}

}  // namespace

/* ---- lifecycle of the thread services ------------------------------------------------ */

KtStatus ks_ss_threads_initialise(void) {
  load_the_unwinder();
  void *self = self_id();
  g_main_thread.store(self, std::memory_order_release);
  g_render_thread.store(self, std::memory_order_release);
  std::lock_guard<std::mutex> guard(g_table_lock);
  if (g_thread_count.load(std::memory_order_relaxed) == 0) g_threads.clear();
  return 0;
}

KtStatus ks_ss_threads_terminate(void) {
  {
    std::lock_guard<std::mutex> guard(g_table_lock);
    // Swapped for an empty table (which holds no memory): a rehash would allocate.
    if (g_thread_count.load(std::memory_order_relaxed) == 0) decltype(g_threads)().swap(g_threads);
  }
  key_table_clear();
  return 0;
}

/* ---- threads ---------------------------------------------------------------------------- */

KI_API KtBoolean KsThreadsActive(void) {
  return ks_ss_threads_active_flag.load(std::memory_order_acquire) ? 1 : 0;
}

KI_API KtThread KiThreadCreate(KtThreadStartFunc start, void *argument,
                               KtThreadCompletionFunc completion) {
  if (!start) return nullptr;
  if (ki::fault::should_fail(ki::fault::Site::thread_create)) [[unlikely]]
    return nullptr;
  auto *handle = static_cast<KtThread>(KiAllocate(sizeof(_KtThread)));
  auto *rec = static_cast<ThreadRecord *>(KiAllocate(sizeof(ThreadRecord)));
  if (!handle || !rec) {
    KiDeallocate(handle);
    KiDeallocate(rec);
    return nullptr;
  }
  handle->exit_status = 0;
  handle->exited = false;
  *rec = ThreadRecord{argument, completion, start, self_id(), handle, 0, nullptr};

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    KiDeallocate(handle);
    KiDeallocate(rec);
    return nullptr;
  }
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);

  bool started = false;
  {
    // The thread is counted and the flag set before it runs, so that the thread
    // itself and everything it reaches see threads active from its first step.
    std::lock_guard<std::mutex> guard(g_table_lock);
    try {
      rec->number = g_thread_count.load(std::memory_order_relaxed);
      // With timing on, the timer "thread %u" that the thread starts and stops itself.
      if (ks_ss_execute_timing()) rec->timer = ks_ss_timer_thread_make(rec->number);
      g_threads.emplace(handle, rec);
      g_thread_count.store(rec->number + 1, std::memory_order_release);
      ks_ss_threads_active_flag.store(true, std::memory_order_release);
      const int made = pthread_create(&handle->thread, &attr, thread_wrapper, rec);
      if (made == 0) {
        started = true;
      } else {
        if (made == EAGAIN) ki::memory::count_failure();  // no room for its stack, as a rule
        if (rec->timer) KiTimerDestroy(static_cast<KtTimer>(rec->timer));
        g_threads.erase(handle);
        g_thread_count.store(rec->number, std::memory_order_release);
        if (rec->number == 0) ks_ss_threads_active_flag.store(false, std::memory_order_release);
      }
    } catch (const std::bad_alloc &) {
      // the table could not take the record: nothing was counted
    }
  }
  pthread_attr_destroy(&attr);
  if (!started) {
    KiDeallocate(handle);
    KiDeallocate(rec);
    return nullptr;
  }

  return handle;
}

KI_API KtStatus KiThreadJoin(KtThread thread, KtStatus *status) {
  if (!thread) return KI_STATUS_BAD_ARG;
  ThreadRecord *rec = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_table_lock);
    auto it = g_threads.find(thread);
    if (it == g_threads.end()) return KI_STATUS_BAD_ARG;  // unknown or already joined
    rec = it->second;
    g_threads.erase(it);
  }


  KtStatus result = 0;
  KtStatus exit_status = KI_STATUS_FAIL;
  if (pthread_join(thread->thread, nullptr) == 0) {
    if (thread->exited) exit_status = thread->exit_status;
  } else {
    result |= KI_STATUS_FAIL;
  }
  if (status) *status = exit_status;
  // The thread stopped its timer as it ended; report it.
  if (rec->timer) ks_ss_timer_report(static_cast<KtTimer>(rec->timer));

  if (rec->completion) rec->completion(rec->argument);
  KiDeallocate(rec);
  KiDeallocate(thread);

  std::lock_guard<std::mutex> guard(g_table_lock);
  KtNat32 left = g_thread_count.load(std::memory_order_relaxed) - 1;
  g_thread_count.store(left, std::memory_order_release);
  if (left == 0) {
    g_threads.clear();
    ks_ss_threads_active_flag.store(false, std::memory_order_release);
  }
  return result;
}

KI_API KtStatus KiThreadExit(KtStatus status) {
  KtThread self = t_current_thread;
  // Only a thread made by KiThreadCreate has a joiner to hand the status to; any
  // other thread (the main thread above all) is not ended.
  if (!self) return KI_STATUS_BAD_ARG;
  self->exit_status = status;
  self->exited = true;
  pthread_exit(nullptr);
}

KI_API void *KiThreadSelf(void) { return self_id(); }

KI_API KtNat32 KiThreadProcessors(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<KtNat32>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

KI_API void *KiThreadMain(void) { return g_main_thread.load(std::memory_order_acquire); }
KI_API void *KiThreadRender(void) { return g_render_thread.load(std::memory_order_acquire); }

KI_API KtStatus KsThreadMainSet(void *thread) {
  g_main_thread.store(thread, std::memory_order_release);
  return 0;
}

KI_API KtStatus KsThreadRenderSet(void *thread) {
  g_render_thread.store(thread, std::memory_order_release);
  return 0;
}

KI_API KtBoolean KiThreadIsChild(void) {
  void *self = self_id();
  return (self != KiThreadMain() && self != KiThreadRender()) ? 1 : 0;
}

KI_API KtStatus KsThreadRenderInitialise(void) {
  void *self = self_id();
  void *main_thread = KiThreadMain();
  if (self == main_thread) return KI_STATUS_BAD_ARG;
  // Take the role only while the main thread holds it, so two threads asking at once
  // cannot both get it.
  void *expected = main_thread;
  if (!g_render_thread.compare_exchange_strong(expected, self, std::memory_order_acq_rel))
    return KI_STATUS_BAD_ARG;

  KtStatus s = ks_ss_context_share();
  if (KI_FAILED(s)) {
    g_render_thread.store(main_thread, std::memory_order_release);
    return s;
  }
  if (auto init = ki::callback<KtStatus (*)(void)>(0x506D4u)) {
    KtStatus r = init();
    if (r != 0) {
      g_render_thread.store(main_thread, std::memory_order_release);
      ks_ss_context_release();
      return r;
    }
  }
  return s;
}

KI_API KtStatus KsThreadRenderTerminate(void) {
  void *self = self_id();
  // Only the render thread gives the role back; on the main thread this would
  // release the master contexts.
  if (self != KiThreadRender() || self == KiThreadMain()) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  if (auto term = ki::callback<KtStatus (*)(void)>(0x506D5u)) s |= term();
  g_render_thread.store(KiThreadMain(), std::memory_order_release);
  s |= ks_ss_context_release();
  return s;
}

KI_API KtStatus KiThreadBegin(void) { return 0; }
KI_API KtStatus KiThreadEnd(void) { return 0; }

/* ---- simple locks ------------------------------------------------------------------------- */

KI_API KtThreadLock KiThreadLockCreate(void) {
  auto *lock = new (std::nothrow) _KtThreadLock;
  if (!lock) return nullptr;
  if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  return lock;
}

KI_API KtStatus KiThreadLockDestroy(KtThreadLock lock) {
  if (!lock) return 0;
  if (pthread_mutex_destroy(&lock->mutex) != 0) return KI_STATUS_FAIL;  // held: kept
  delete lock;
  return 0;
}

KI_API void KiThreadDebugLock(KtThreadLock lock, KtStatus *status) {
  if (lock && pthread_mutex_lock(&lock->mutex) != 0) fail(status);
}

KI_API void KiThreadDebugUnlock(KtThreadLock lock, KtStatus *status) {
  if (lock && pthread_mutex_unlock(&lock->mutex) != 0) fail(status);
}

KI_API KtStatus KiThreadLockNameSet(KtThreadLock, const char *) { return 0; }
KI_API KtStatus KiThreadLockNameGet(KtThreadLock, const char **) { return 0; }

/* ---- recursive locks ---------------------------------------------------------------------- */

namespace {
inline std::uintptr_t self_word() { return static_cast<std::uintptr_t>(pthread_self()); }
}  // namespace

KI_API KtThreadLockRecursive KiThreadLockRecursiveCreate(void) {
  auto *lock = new (std::nothrow) _KtThreadLockRecursive;
  if (!lock) return nullptr;
  if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  lock->owner.store(0, std::memory_order_relaxed);
  lock->depth = 0;
  return lock;
}

// A lock held by the calling thread is released and destroyed; one that another
// thread holds is refused (2) and kept.
KI_API KtStatus KiThreadLockRecursiveDestroy(KtThreadLockRecursive lock) {
  if (!lock) return 0;
  const std::uintptr_t owner = lock->owner.load(std::memory_order_acquire);
  if (owner == self_word()) {
    lock->depth = 0;
    lock->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&lock->mutex);
  } else if (owner != 0) {
    return KI_STATUS_FAIL;  // in use: kept
  }
  if (pthread_mutex_destroy(&lock->mutex) != 0) return KI_STATUS_FAIL;  // in use: kept
  delete lock;
  return 0;
}

KI_API void KiThreadLockRecursive(KtThreadLockRecursive lock, KtStatus *status) {
  if (!lock) return;
  const std::uintptr_t self = self_word();
  if (lock->owner.load(std::memory_order_relaxed) == self) {
    ++lock->depth;
    return;
  }
  if (pthread_mutex_lock(&lock->mutex) != 0) {
    fail(status);
    return;
  }
  lock->owner.store(self, std::memory_order_relaxed);
  lock->depth = 1;
}

// Only the owner unlocks: any other thread (and an unlock at depth 0) is refused
// with 2 and changes nothing.
KI_API void KiThreadUnlockRecursive(KtThreadLockRecursive lock, KtStatus *status) {
  if (!lock) return;
  if (lock->owner.load(std::memory_order_relaxed) != self_word()) {
    fail(status);
    return;
  }
  if (--lock->depth == 0) {
    lock->owner.store(0, std::memory_order_relaxed);
    if (pthread_mutex_unlock(&lock->mutex) != 0) fail(status);
  }
}

/* ---- read-write locks --------------------------------------------------------------------- */

KI_API KtThreadLockReadWrite KiThreadLockReadWriteCreate(void) {
  auto *lock = new (std::nothrow) _KtThreadLockReadWrite;
  if (!lock) return nullptr;
  if (pthread_mutex_init(&lock->mutex, nullptr) != 0) {
    delete lock;
    return nullptr;
  }
  if (!cond_init(&lock->signal)) {
    pthread_mutex_destroy(&lock->mutex);
    delete lock;
    return nullptr;
  }
  lock->readers = 0;
  lock->writer = false;
  return lock;
}

KI_API KtStatus KiThreadLockReadWriteDestroy(KtThreadLockReadWrite lock) {
  if (!lock) return KI_STATUS_BAD_ARG;
  if (pthread_mutex_destroy(&lock->mutex) != 0) return KI_STATUS_FAIL;  // in use: kept
  KtStatus s = pthread_cond_destroy(&lock->signal) == 0 ? 0 : KI_STATUS_FAIL;
  delete lock;
  return s;
}

// Readers enter whenever no writer holds the lock, even while writers wait.
KI_API KtStatus KiThreadLockReadWrite(KtThreadLockReadWrite lock, KtBoolean write, KtStatus *status) {
  KtStatus s = 0;
  if (!lock) {
    s = KI_STATUS_BAD_ARG;
  } else {
    if (pthread_mutex_lock(&lock->mutex) != 0) s |= KI_STATUS_FAIL;
    if (write) {
      while (lock->writer || lock->readers > 0) {
        if (pthread_cond_wait(&lock->signal, &lock->mutex) != 0) {
          s |= KI_STATUS_FAIL;
          break;
        }
      }
      lock->writer = true;
    } else {
      while (lock->writer) {
        if (pthread_cond_wait(&lock->signal, &lock->mutex) != 0) {
          s |= KI_STATUS_FAIL;
          break;
        }
      }
      ++lock->readers;
    }
    if (pthread_mutex_unlock(&lock->mutex) != 0) s |= KI_STATUS_FAIL;
  }
  if (status) *status = s;
  return s;
}

KI_API KtStatus KiThreadUnlockReadWrite(KtThreadLockReadWrite lock, KtBoolean write,
                                        KtStatus *status) {
  KtStatus s = 0;
  if (!lock) {
    s = KI_STATUS_BAD_ARG;
  } else {
    if (pthread_mutex_lock(&lock->mutex) != 0) s |= KI_STATUS_FAIL;
    if (write) {
      if (lock->writer) {
        lock->writer = false;
        if (pthread_cond_broadcast(&lock->signal) != 0) s |= KI_STATUS_FAIL;
      } else {
        s |= KI_STATUS_BAD_ARG;
      }
    } else {
      if (lock->readers > 0) {
        if (--lock->readers == 0 && pthread_cond_signal(&lock->signal) != 0) s |= KI_STATUS_FAIL;
      } else {
        s |= KI_STATUS_BAD_ARG;
      }
    }
    if (pthread_mutex_unlock(&lock->mutex) != 0) s |= KI_STATUS_FAIL;
  }
  if (status) *status = s;
  return s;
}

/* ---- signals -------------------------------------------------------------------------------- */

KI_API KtThreadSignal KiThreadSignalCreate(void) {
  auto *signal = new (std::nothrow) _KtThreadSignal;
  if (!signal) return nullptr;
  if (!cond_init(&signal->cond)) {
    delete signal;
    return nullptr;
  }
  return signal;
}

KI_API KtStatus KiThreadSignalDestroy(KtThreadSignal signal) {
  if (!signal) return 0;
  if (pthread_cond_destroy(&signal->cond) != 0) return KI_STATUS_FAIL;  // waited on: kept
  delete signal;
  return 0;
}

KI_API void KiThreadSignal(KtThreadSignal signal, KtStatus *status) {
  if (signal && pthread_cond_signal(&signal->cond) != 0) fail(status);
}

KI_API void KiThreadSignalBroadcast(KtThreadSignal signal, KtStatus *status) {
  if (signal && pthread_cond_broadcast(&signal->cond) != 0) fail(status);
}

KI_API KtStatus KiThreadDebugWait(KtThreadSignal, KtThreadLock, KtStatus *) { return 0; }
KI_API KtStatus KiThreadDebugTimedWait(KtThreadSignal, KtThreadLock, KtDouble, KtStatus *) {
  return 0;
}

KI_API void KsThreadSignalWait(KtThreadSignal signal, KtThreadLock lock, KtStatus *status) {
  if (!signal || !lock) {
    fail(status, KI_STATUS_BAD_ARG);
    return;
  }
  if (pthread_cond_wait(&signal->cond, &lock->mutex) != 0) fail(status);
}

KI_API KtBoolean KsThreadSignalTimedWait(KtThreadSignal signal, KtThreadLock lock,
                                         KtDouble seconds, KtStatus *status) {
  if (!signal || !lock) {
    fail(status, KI_STATUS_BAD_ARG);
    return 0;
  }
  if (!(seconds > 0.0)) seconds = 0.0;               // negative or NaN: no wait
  if (seconds > 1.0e9) seconds = 1.0e9;              // keeps the deadline representable
  timespec deadline;
  clock_gettime(kSignalClock, &deadline);
  double whole = std::floor(seconds);
  deadline.tv_sec += static_cast<time_t>(whole);
  deadline.tv_nsec += static_cast<long>((seconds - whole) * 1.0e9);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int rc = pthread_cond_timedwait(&signal->cond, &lock->mutex, &deadline);
  if (rc == ETIMEDOUT) return 1;
  if (rc != 0) fail(status);
  return 0;
}

/* ---- semaphores (Claim posts, Release waits) ------------------------------------------------ */

KI_API KtThreadSemaphore KiThreadSemaphoreCreate(void) {
  auto *semaphore = new (std::nothrow) _KtThreadSemaphore;
  if (!semaphore) return nullptr;
  if (sem_init(&semaphore->semaphore, 0, 0) != 0) {
    delete semaphore;
    return nullptr;
  }
  return semaphore;
}

KI_API KtStatus KiThreadSemaphoreDestroy(KtThreadSemaphore semaphore) {
  if (!semaphore) return 0;
  if (sem_destroy(&semaphore->semaphore) != 0) return KI_STATUS_FAIL;
  delete semaphore;
  return 0;
}

KI_API KtStatus KiThreadSemaphoreClaim(KtThreadSemaphore semaphore) {
  if (!semaphore) return KI_STATUS_BAD_ARG;
  return sem_post(&semaphore->semaphore) == 0 ? 0 : KI_STATUS_FAIL;
}

KI_API KtStatus KiThreadSemaphoreRelease(KtThreadSemaphore semaphore) {
  if (!semaphore) return KI_STATUS_BAD_ARG;
  int rc;
  do {
    rc = sem_wait(&semaphore->semaphore);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : KI_STATUS_FAIL;
}

/* ---- thread-specific data ------------------------------------------------------------------- */

KI_API KtThreadSpecificData KiThreadSpecificDataCreate(void) {
  auto *key = new (std::nothrow) _KtThreadSpecificData;
  if (!key) return nullptr;
  KtInt32 index = key_create();
  if (index < 0) {
    delete key;
    return nullptr;
  }
  key->index = static_cast<KtNat32>(index);
  return key;
}

KI_API KtStatus KiThreadSpecificDataDestroy(KtThreadSpecificData key) {
  if (!key) return KI_STATUS_BAD_ARG;
  KtStatus s = key_destroy(key->index);
  if (s == 0) delete key;
  return s;
}

KI_API KtStatus KiThreadDebugTSDSet(KtThreadSpecificData key, void *value) {
  if (!key || key->index >= KI_TSD_KEYS) return KI_STATUS_BAD_ARG;
  std::uint64_t g = g_keys[key->index].generation.load(std::memory_order_acquire);
  if (!in_use(g)) return KI_STATUS_BAD_ARG;  // destroyed key
  t_values[key->index] = KeyValue{value, g};
  return 0;
}

KI_API void *KiThreadDebugTSDGet(KtThreadSpecificData key) {
  if (!key || key->index >= KI_TSD_KEYS) return nullptr;
  const KeyValue &v = t_values[key->index];
  return v.generation == g_keys[key->index].generation.load(std::memory_order_relaxed) ? v.value
                                                                                     : nullptr;
}
