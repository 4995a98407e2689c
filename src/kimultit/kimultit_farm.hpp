/*
 * kimultit_farm.hpp - the thread farm: caller-defined jobs run on worker threads,
 * each completed job handed to an output handler on the calling thread; and the
 * lock classes it is built from. C++ only, for the modules of the bundle: the bundle
 * does not export the classes.
 *
 * Jobs are linked through their own next member, so a job is in at most one list at
 * a time; the farmer never deletes jobs (the submitter owns them). Both job lists
 * are stacks: workers take the newest pending job first, and the handler receives
 * the newest completed job first among those waiting.
 */
#ifndef KI_KIMULTIT_FARM_HPP
#define KI_KIMULTIT_FARM_HPP

#include <atomic>
#include <cstddef>

#include "kimemman.h"
#include "kimultit.h"

/* Instances come from KiAllocate and go back with KiDeallocate; a failed allocation
 * makes the new-expression answer null. */
#define KI_FARM_ALLOCATION                                                                \
  static void *operator new(std::size_t size) noexcept {                                  \
    return KiAllocate(static_cast<KtNat32>(size));                                        \
  }                                                                                       \
  static void operator delete(void *block) noexcept { KiDeallocate(block); }

class KcThreadFarmer;

/* A simple lock. Lock and UnLock answer 0, or 2 when the platform refuses. */
class KcMutex {
 public:
  KI_FARM_ALLOCATION
  KcMutex();
  ~KcMutex();
  KcMutex(const KcMutex &) = delete;
  KcMutex &operator=(const KcMutex &) = delete;
  KtStatus Lock();
  KtStatus UnLock();
  /* Whether the lock could be made. */
  bool Made() const { return m_lock != nullptr; }

 private:
  KtThreadLock m_lock;
};

/* A read-write lock; nothing happens without the lock. */
class KcReadWriteLock {
 public:
  KI_FARM_ALLOCATION
  KcReadWriteLock();
  ~KcReadWriteLock();
  KcReadWriteLock(const KcReadWriteLock &) = delete;
  KcReadWriteLock &operator=(const KcReadWriteLock &) = delete;
  KtStatus LockRead();
  KtStatus LockWrite();
  KtStatus UnLockRead();
  KtStatus UnLockWrite();

 private:
  KtThreadLockReadWrite m_lock;
};

/* A signal with a lock of its own. Wait, TimedWait, Signal and Broadcast take the
 * lock around the platform call. For a wait on a condition that is tested under the
 * same lock (no lost wake-up), Lock, test, WaitLocked ..., UnLock. All do nothing
 * when the signal or the lock is missing. */
class KcConditionVariable {
 public:
  KI_FARM_ALLOCATION
  KcConditionVariable();
  ~KcConditionVariable();
  KcConditionVariable(const KcConditionVariable &) = delete;
  KcConditionVariable &operator=(const KcConditionVariable &) = delete;
  KtStatus Wait();
  /* Waits at most the given number of microseconds. */
  KtStatus TimedWait(KtNat32 microseconds);
  KtStatus Signal();
  KtStatus Broadcast();
  KtStatus Lock();
  KtStatus UnLock();
  /* Waits with the lock already held by the caller. */
  KtStatus WaitLocked();
  /* Whether the signal and its lock could be made. */
  bool Made() const { return m_signal && m_lock; }

 private:
  KtThreadSignal m_signal;
  KtThreadLock m_lock;
};

/* A worker thread bound to a farmer. */
class KcWorkerThread {
 public:
  KI_FARM_ALLOCATION
  explicit KcWorkerThread(KcThreadFarmer *farmer);
  virtual ~KcWorkerThread();
  /* Starts the thread on the worker's main loop; 0x20000022 when it cannot be made. */
  KtStatus Activate();
  /* Waits for the thread and answers its exit status. */
  KtStatus Join();

 private:
  static void Main(void *worker);
  KcThreadFarmer *m_farmer;
  KtThread m_thread;
  KtStatus m_lost = 0;  // why the thread gave up without working (0 when it worked)
};

/* A unit of work; Process runs on a worker thread. The base answers 1. */
class KcThreadJob {
 public:
  KI_FARM_ALLOCATION
  KcThreadJob() : m_next(nullptr) {}
  virtual ~KcThreadJob();
  virtual KtStatus Process(KcThreadFarmer *farmer);

 private:
  friend class KcThreadFarmer;
  KcThreadJob *m_next;  // the next job of the list the job is in
};

/* Receives every completed job on the calling thread; a result other than 0 stops
 * the run. The base answers 0. */
class KcThreadOutputHandler {
 public:
  KI_FARM_ALLOCATION
  virtual ~KcThreadOutputHandler();
  virtual KtStatus Process(KcThreadJob *job);
};

typedef KtStatus (*KcThreadFunction)(void);

class KcThreadFarmer {
 public:
  KI_FARM_ALLOCATION
  /* Either function may be null: run by every worker at its start and its end. */
  KcThreadFarmer(KcThreadFunction thread_init, KcThreadFunction thread_term);
  virtual ~KcThreadFarmer();
  KcThreadFarmer(const KcThreadFarmer &) = delete;
  KcThreadFarmer &operator=(const KcThreadFarmer &) = delete;

  void SetOutputHandler(KcThreadOutputHandler *handler);
  KcThreadOutputHandler *GetOutputHandler();
  /* A null job is ignored. SubmitNewJob waits while a Process runs; jobs that add
   * work while running use SubmitNewInternalJob. */
  void SubmitNewJob(KcThreadJob *job);
  void SubmitNewInternalJob(KcThreadJob *job);
  /* Empties both lists; the jobs are not deleted and the counts stay. */
  void ClearJobs();
  KtNat32 GetSubmittedJobs();
  KtNat32 GetCompletedJobs();
  KtNat32 CountPendingJobs();
  KcThreadJob *GetNextJob();
  void SubmitCompletedJob(KcThreadJob *job);
  KcThreadJob *GetNextCompletedJob();
  KtStatus ThreadInit();
  KtStatus ThreadTerm();
  /* Runs the pending jobs on n worker threads (0 counts as 1); answers the ORed
   * statuses, with 0x40 added when the handler stopped the run. */
  KtStatus Process(KtNat32 n);
  /* Set while a run is being stopped; jobs may look at it. */
  bool IsStopped() const { return m_stop.load(std::memory_order_acquire); }

 private:
  friend class KcWorkerThread;
  friend void ks_mt_class_farmer_wake(KcThreadFarmer *farmer);
  KcThreadJob *TakeJob(bool in_progress);  // in_progress: counted as in a worker's hands
  bool AllDone();
  void DeleteWorkers();
  void Stop();
  void WorkerMain();
  // A worker that will not run (its thread was not made, or it has no context
  // copies): the others no longer wait for it at the start.
  void WorkerLost();
  void WorkerEnded();

  KtNat32 m_submitted;
  KtNat32 m_completed;
  KtNat32 m_startCount;  // workers that have not yet run the thread-init function
  KcThreadJob *m_pending;
  KcThreadJob *m_completedList;
  KcWorkerThread **m_workers;
  KtNat32 m_workerCount;
  KcMutex m_jobLock;      // counts and completed list
  KcMutex m_processLock;  // one Process at a time, the handler, new submissions
  KcMutex m_pendingLock;  // pending list and submitted count
  KcConditionVariable m_completion;  // jobs completed, work added, the run stopped
  KcConditionVariable m_start;
  KcThreadOutputHandler *m_handler;
  std::atomic<bool> m_stop;
  KcMutex m_initLock;  // the thread-init and thread-term functions
  KcThreadFunction m_threadInit;
  KcThreadFunction m_threadTerm;
  KtNat32 m_inProgress;  // jobs taken and not yet completed (job lock)
  std::atomic<KtNat32> m_live;  // workers of the run that have not ended
};

#endif /* KI_KIMULTIT_FARM_HPP */
