// The thread farm and its lock classes.
//
// Workers and the calling thread wait on condition variables with their condition
// tested under the variable's lock, so an idle farm sleeps and nothing polls. Lock
// order: the process lock, a condition variable's lock, the job lock, the pending
// lock; a broadcast is made after the job and pending locks are released.

#include <initializer_list>

#include "kimultit_farm.hpp"
#include "mt_internal.h"

/* ---- locks ------------------------------------------------------------------------------------- */

KcMutex::KcMutex() : m_lock(KiThreadLockCreate()) {}
KcMutex::~KcMutex() { KiThreadLockDestroy(m_lock); }

KtStatus KcMutex::Lock() {
  KtStatus s = 0;
  KiThreadDebugLock(m_lock, &s);
  return s;
}

KtStatus KcMutex::UnLock() {
  KtStatus s = 0;
  KiThreadDebugUnlock(m_lock, &s);
  return s;
}

KcReadWriteLock::KcReadWriteLock() : m_lock(KiThreadLockReadWriteCreate()) {}
KcReadWriteLock::~KcReadWriteLock() {
  if (m_lock) KiThreadLockReadWriteDestroy(m_lock);
}
KtStatus KcReadWriteLock::LockRead() { return m_lock ? KiThreadLockReadWrite(m_lock, 0, nullptr) : 0; }
KtStatus KcReadWriteLock::LockWrite() { return m_lock ? KiThreadLockReadWrite(m_lock, 1, nullptr) : 0; }
KtStatus KcReadWriteLock::UnLockRead() { return m_lock ? KiThreadUnlockReadWrite(m_lock, 0, nullptr) : 0; }
KtStatus KcReadWriteLock::UnLockWrite() { return m_lock ? KiThreadUnlockReadWrite(m_lock, 1, nullptr) : 0; }

KcConditionVariable::KcConditionVariable() : m_signal(KiThreadSignalCreate()), m_lock(KiThreadLockCreate()) {}

KcConditionVariable::~KcConditionVariable() {
  KiThreadSignalDestroy(m_signal);
  KiThreadLockDestroy(m_lock);
}

namespace {

// One platform call made with the variable's lock held; nothing without the signal
// or the lock.
template <typename Call>
KtStatus locked_call(KtThreadSignal signal, KtThreadLock lock, Call call) {
  if (!signal || !lock) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(lock, &s);
  call(signal, lock, &s);
  KiThreadDebugUnlock(lock, &s);
  return s;
}

}  // namespace

KtStatus KcConditionVariable::Wait() { return locked_call(m_signal, m_lock, KsThreadSignalWait); }

KtStatus KcConditionVariable::TimedWait(KtNat32 microseconds) {
  return locked_call(m_signal, m_lock, [microseconds](KtThreadSignal signal, KtThreadLock lock, KtStatus *s) {
    KsThreadSignalTimedWait(signal, lock, microseconds * 1.0e-6, s);
  });
}

KtStatus KcConditionVariable::Signal() {
  return locked_call(m_signal, m_lock,
                     [](KtThreadSignal signal, KtThreadLock, KtStatus *s) { KiThreadSignal(signal, s); });
}

KtStatus KcConditionVariable::Broadcast() {
  return locked_call(m_signal, m_lock,
                     [](KtThreadSignal signal, KtThreadLock, KtStatus *s) { KiThreadSignalBroadcast(signal, s); });
}

KtStatus KcConditionVariable::Lock() {
  if (!m_signal || !m_lock) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(m_lock, &s);
  return s;
}

KtStatus KcConditionVariable::UnLock() {
  if (!m_signal || !m_lock) return 0;
  KtStatus s = 0;
  KiThreadDebugUnlock(m_lock, &s);
  return s;
}

KtStatus KcConditionVariable::WaitLocked() {
  if (!m_signal || !m_lock) return 0;
  KtStatus s = 0;
  KsThreadSignalWait(m_signal, m_lock, &s);
  return s;
}

/* ---- jobs and handlers -------------------------------------------------------------------------- */

KcThreadJob::~KcThreadJob() = default;
KtStatus KcThreadJob::Process(KcThreadFarmer *) { return 1; }

KcThreadOutputHandler::~KcThreadOutputHandler() = default;
KtStatus KcThreadOutputHandler::Process(KcThreadJob *) { return 0; }

/* ---- workers -------------------------------------------------------------------------------------- */

KcWorkerThread::KcWorkerThread(KcThreadFarmer *farmer) : m_farmer(farmer), m_thread(nullptr) {}

KcWorkerThread::~KcWorkerThread() {
  if (m_thread) Join();  // a worker is never left running
}

KtStatus KcWorkerThread::Activate() {
  if (m_thread) return KI_STATUS_BAD_ARG;
  m_thread = KiThreadCreate(Main, this, nullptr);
  return m_thread ? 0 : (KI_STATUS_WARNING | KI_COND_VM);
}

KtStatus KcWorkerThread::Join() {
  if (!m_thread) return KI_STATUS_BAD_ARG;
  KtStatus exit_status = 0;
  KtStatus s = KiThreadJoin(m_thread, &exit_status);
  m_thread = nullptr;
  if (m_lost) exit_status = m_lost;  // it returned from Main rather than exit with it
  m_lost = 0;
  return s | exit_status;
}

void KcWorkerThread::Main(void *argument) {
  auto *self = static_cast<KcWorkerThread *>(argument);
  const KtStatus copied = KiContextCopy();
  KtStatus lost = 0;
  if (!KiContextDebug(KI_MODULE_MULTITHREAD))
    lost = KI_STATUS_NO_MEMORY;  // without its own copy the thread would change the master context
  else if (KI_FAILED(copied))
    lost = copied;  // a module's copy made part of the way would give its jobs other results
  else if (!self->m_farmer)
    lost = KI_STATUS_FAIL;
  if (lost) {
    // Returned from, not ended with KiThreadExit: see abandon (mt_farmer.cpp).
    KiContextDestroy();
    self->m_lost = lost;
    if (self->m_farmer) self->m_farmer->WorkerLost();
    return;
  }
  KsMultiThreadSetWorker(1);
  self->m_farmer->WorkerMain();
}

/* ---- farmer ------------------------------------------------------------------------------------------ */

void ks_mt_class_farmer_wake(KcThreadFarmer *farmer) {
  if (farmer) farmer->m_completion.Broadcast();
}

KcThreadFarmer::KcThreadFarmer(KcThreadFunction thread_init, KcThreadFunction thread_term)
    : m_submitted(0),
      m_completed(0),
      m_startCount(0),
      m_pending(nullptr),
      m_completedList(nullptr),
      m_workers(nullptr),
      m_workerCount(0),
      m_handler(nullptr),
      m_stop(false),
      m_threadInit(thread_init),
      m_threadTerm(thread_term),
      m_inProgress(0),
      m_live(0) {}

KcThreadFarmer::~KcThreadFarmer() {
  m_processLock.Lock();
  DeleteWorkers();
  m_processLock.UnLock();
}

void KcThreadFarmer::DeleteWorkers() {
  for (KtNat32 i = 0; i < m_workerCount; ++i) delete m_workers[i];
  KiDeallocate(m_workers);
  m_workers = nullptr;
  m_workerCount = 0;
}

void KcThreadFarmer::SetOutputHandler(KcThreadOutputHandler *handler) {
  m_processLock.Lock();
  m_handler = handler;
  m_processLock.UnLock();
}

KcThreadOutputHandler *KcThreadFarmer::GetOutputHandler() {
  m_processLock.Lock();
  KcThreadOutputHandler *h = m_handler;
  m_processLock.UnLock();
  return h;
}

void KcThreadFarmer::SubmitNewJob(KcThreadJob *job) {
  if (!job) return;
  m_processLock.Lock();
  m_jobLock.Lock();
  m_pendingLock.Lock();
  job->m_next = m_pending;
  m_pending = job;
  ++m_submitted;
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
  m_processLock.UnLock();
}

void KcThreadFarmer::SubmitNewInternalJob(KcThreadJob *job) {
  if (!job) return;
  m_pendingLock.Lock();
  job->m_next = m_pending;
  m_pending = job;
  ++m_submitted;
  m_pendingLock.UnLock();
  m_completion.Broadcast();  // a waiting worker can take it
}

void KcThreadFarmer::ClearJobs() {
  m_jobLock.Lock();
  m_pendingLock.Lock();
  for (KcThreadJob **list : {&m_pending, &m_completedList}) {
    for (KcThreadJob *j = *list; j;) {
      KcThreadJob *next = j->m_next;
      j->m_next = nullptr;
      j = next;
    }
    *list = nullptr;
  }
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
}

KtNat32 KcThreadFarmer::GetSubmittedJobs() {
  m_jobLock.Lock();
  m_pendingLock.Lock();
  KtNat32 n = m_submitted;
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
  return n;
}

KtNat32 KcThreadFarmer::GetCompletedJobs() {
  m_jobLock.Lock();
  KtNat32 n = m_completed;
  m_jobLock.UnLock();
  return n;
}

KtNat32 KcThreadFarmer::CountPendingJobs() {
  m_jobLock.Lock();
  m_pendingLock.Lock();
  KtNat32 n = 0;
  for (KcThreadJob *j = m_pending; j; j = j->m_next) ++n;
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
  return n;
}

KcThreadJob *KcThreadFarmer::GetNextJob() { return TakeJob(false); }

// A worker takes a job and counts it in progress in the same step, so that the
// farm is never seen done while a job is in a worker's hands.
KcThreadJob *KcThreadFarmer::TakeJob(bool in_progress) {
  m_jobLock.Lock();
  m_pendingLock.Lock();
  KcThreadJob *j = m_pending;
  if (j) {
    m_pending = j->m_next;
    j->m_next = nullptr;
    if (in_progress) ++m_inProgress;
  }
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
  return j;
}

void KcThreadFarmer::SubmitCompletedJob(KcThreadJob *job) {
  if (!job) return;
  m_jobLock.Lock();
  job->m_next = m_completedList;
  m_completedList = job;
  ++m_completed;
  if (m_inProgress > 0) --m_inProgress;
  m_jobLock.UnLock();
  m_completion.Broadcast();
}

KcThreadJob *KcThreadFarmer::GetNextCompletedJob() {
  m_jobLock.Lock();
  KcThreadJob *j = m_completedList;
  if (j) {
    m_completedList = j->m_next;
    j->m_next = nullptr;
  }
  m_jobLock.UnLock();
  return j;
}

// No job is pending and none is in a worker's hands.
bool KcThreadFarmer::AllDone() {
  m_jobLock.Lock();
  m_pendingLock.Lock();
  bool done = !m_pending && m_inProgress == 0;
  m_pendingLock.UnLock();
  m_jobLock.UnLock();
  return done;
}

void KcThreadFarmer::Stop() {
  m_stop.store(true, std::memory_order_release);
  m_completion.Broadcast();
}

KtStatus KcThreadFarmer::ThreadInit() {
  KtStatus s = 0;
  m_initLock.Lock();
  if (m_threadInit) s = m_threadInit();
  m_initLock.UnLock();
  // No worker starts on jobs before every worker has run the thread-init function.
  m_start.Lock();
  if (m_startCount > 0 && --m_startCount == 0) {
    m_start.UnLock();
    m_start.Broadcast();
    return s;
  }
  while (m_startCount > 0) s |= m_start.WaitLocked();
  m_start.UnLock();
  return s;
}

void KcThreadFarmer::WorkerLost() {
  m_start.Lock();
  const bool last = m_startCount > 0 && --m_startCount == 0;
  m_start.UnLock();
  if (last) m_start.Broadcast();
  WorkerEnded();
}

// The calling thread waits for jobs while any worker lives.
void KcThreadFarmer::WorkerEnded() {
  m_live.fetch_sub(1, std::memory_order_acq_rel);
  m_completion.Broadcast();
}

KtStatus KcThreadFarmer::ThreadTerm() {
  KtStatus s = 0;
  m_initLock.Lock();
  if (m_threadTerm) s = m_threadTerm();
  m_initLock.UnLock();
  return s;
}

void KcThreadFarmer::WorkerMain() {
  // A worker whose thread-init ran out of memory (its ray tracer left without an
  // octree, say) would do its jobs without what the init makes: it takes none, and its
  // thread ends with the failure, which the farm's run answers. Other failures are the
  // jobs' to meet (a ray tracer without geometry: every ray misses, as it should).
  const KtStatus init = ThreadInit();
  const bool short_of_memory = (init & KI_COND_NO_MEMORY) == KI_COND_NO_MEMORY;
  for (; !short_of_memory;) {
    KcThreadJob *job = nullptr;
    m_completion.Lock();
    while (!IsStopped()) {
      job = TakeJob(true);
      if (job || AllDone()) break;
      m_completion.WaitLocked();
    }
    m_completion.UnLock();
    if (!job) break;
    job->Process(this);  // the result is the handler's to judge
    SubmitCompletedJob(job);
  }
  ThreadTerm();
  KiContextDestroy();
  WorkerEnded();
  KiThreadExit(short_of_memory ? init : 0);
}

KtStatus KcThreadFarmer::Process(KtNat32 n) {
  // A farmer whose locks or conditions could not be made would run its workers
  // unsynchronised and wait for ever on the counts they lose: it runs nothing.
  for (const bool made : {m_jobLock.Made(), m_processLock.Made(), m_pendingLock.Made(), m_completion.Made(),
                          m_start.Made(), m_initLock.Made()})
    if (!made) return KI_STATUS_NO_MEMORY;
  m_processLock.Lock();
  m_stop.store(false, std::memory_order_release);
  if (CountPendingJobs() == 0) {
    m_processLock.UnLock();
    return 0;
  }
  KtStatus s = 0;
  DeleteWorkers();
  if (n == 0) n = 1;
  m_workers = static_cast<KcWorkerThread **>(KiAllocate(n * static_cast<KtNat32>(sizeof(KcWorkerThread *))));
  if (!m_workers) {
    m_processLock.UnLock();
    return KI_STATUS_FAIL;
  }
  m_workerCount = n;
  KtNat32 made = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    m_workers[i] = new KcWorkerThread(this);
    if (m_workers[i])
      ++made;
    else
      s |= KI_STATUS_WARNING | KI_COND_VM;
  }

  auto driver_get = ki::callback<MtDriverGet>(mt_ids::kDriverGet);
  _KtDriver *driver = driver_get ? driver_get() : nullptr;
  MtSavedFarm saved{};
  s |= ks_mt_class_farm_begin(this, n, &saved);

  m_start.Lock();
  m_startCount = made;
  m_start.UnLock();
  m_live.store(made, std::memory_order_release);
  for (KtNat32 i = 0; i < n; ++i) {
    if (!m_workers[i]) continue;
    KtStatus a = m_workers[i]->Activate();
    if (a) {
      s |= a;
      WorkerLost();  // the others do not wait for a worker that never runs
    }
  }

  // Hand completed jobs to the handler until every job is done, serving what the
  // workers ask of this thread meanwhile.
  bool stopped = false;
  // A handler's result other than 0 stops the run.
  auto hand_over = [&](KcThreadJob *job) {
    KtStatus r = m_handler->Process(job);
    if (r == 0) return true;
    s |= r;
    stopped = true;
    Stop();
    return false;
  };
  for (;;) {
    KcThreadJob *job = nullptr;
    bool requests = false, done = false;
    m_completion.Lock();
    for (;;) {
      if (m_handler && (job = GetNextCompletedJob())) break;
      if ((requests = ks_mt_class_farm_pending())) break;
      if (IsStopped() || AllDone() || m_live.load(std::memory_order_acquire) == 0) {
        done = true;
        break;
      }
      m_completion.WaitLocked();
    }
    m_completion.UnLock();
    if (job) {
      hand_over(job);
    } else if (requests) {
      s |= ks_mt_class_farm_serve();
    } else if (done) {
      // No worker is left to take what is still pending: the jobs stay.
      if (!IsStopped() && !AllDone()) s |= KI_STATUS_WARNING | KI_COND_VM;
      // Jobs completed after the last look still go to the handler.
      if (m_handler && !stopped) {
        while (KcThreadJob *late = GetNextCompletedJob())
          if (!hand_over(late)) break;
      }
      break;
    }
  }

  for (KtNat32 i = 0; i < n; ++i)
    if (m_workers[i]) {
      KtStatus j = m_workers[i]->Join();
      if (j != KI_STATUS_BAD_ARG) s |= j;  // a worker that never started has nothing to join
    }

  s |= ks_mt_class_farm_end(&saved);
  if (driver) {
    if (auto driver_set = ki::callback<MtDriverSet>(mt_ids::kDriverSet)) driver_set(driver);
  }
  // The renderers re-read what the farm changed (absent modules are passed over).
  if (KiModuleFindIdByName("kirenstd")) KsModuleUpdate("kirenstd");
  if (KiModuleFindIdByName("kirenadv")) KsModuleUpdate("kirenadv");

  DeleteWorkers();
  m_processLock.UnLock();
  return stopped ? (s | KI_STATUS_INTERRUPTED) : s;
}
