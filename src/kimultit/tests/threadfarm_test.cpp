// The thread farm: jobs on worker threads, completed jobs handed to the output
// handler on the calling thread, and the lock classes.

#include <chrono>
#include <future>
#include <set>

#include "ki_fault.hpp"
#include "ki_new_fault.h"
#include "kimultit_farm.hpp"
#include "mt_test.h"

using namespace std::chrono_literals;

namespace {

struct Log {
  std::mutex lock;
  std::vector<std::string> processed;
  std::set<std::thread::id> threads;
  std::vector<std::string> handled;
  std::vector<std::thread::id> handler_threads;
};

class NamedJob : public KcThreadJob {
 public:
  NamedJob(Log *log, std::string name, std::chrono::milliseconds work = 0ms)
      : log_(log), name_(std::move(name)), work_(work) {}
  KtStatus Process(KcThreadFarmer *farmer) override {
    std::this_thread::sleep_for(work_);
    if (body) body(farmer);
    std::lock_guard<std::mutex> hold(log_->lock);
    log_->processed.push_back(name_);
    log_->threads.insert(std::this_thread::get_id());
    return 0;
  }
  const std::string &name() const { return name_; }
  std::function<void(KcThreadFarmer *)> body;

 private:
  Log *log_;
  std::string name_;
  std::chrono::milliseconds work_;
};

class Recorder : public KcThreadOutputHandler {
 public:
  Recorder(Log *log, KtStatus answer = 0) : log_(log), answer_(answer) {}
  KtStatus Process(KcThreadJob *job) override {
    std::lock_guard<std::mutex> hold(log_->lock);
    log_->handled.push_back(static_cast<NamedJob *>(job)->name());
    log_->handler_threads.push_back(std::this_thread::get_id());
    return answer_;
  }

 private:
  Log *log_;
  KtStatus answer_;
};

TEST(ThreadFarm, ProcessOfZeroRunsThePendingJobsOnOneWorker) {
  mttest::Kernel k;
  Log log;
  KcThreadFarmer *farm = new KcThreadFarmer(nullptr, nullptr);
  ASSERT_NE(farm, nullptr);
  NamedJob a(&log, "A"), b(&log, "B"), c(&log, "C");
  farm->SubmitNewJob(&a);
  farm->SubmitNewJob(&b);
  farm->SubmitNewJob(&c);
  farm->SubmitNewJob(nullptr);  // ignored
  Recorder handler(&log);
  farm->SetOutputHandler(&handler);
  EXPECT_EQ(farm->GetOutputHandler(), &handler);
  EXPECT_EQ(farm->GetSubmittedJobs(), 3u);
  EXPECT_EQ(farm->Process(0), 0u);
  EXPECT_EQ(log.processed, (std::vector<std::string>{"C", "B", "A"})) << "newest first";
  EXPECT_EQ(log.threads.size(), 1u);
  EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(log.handled.size(), 3u);
  for (auto t : log.handler_threads) EXPECT_EQ(t, std::this_thread::get_id());
  EXPECT_EQ(farm->GetCompletedJobs(), 3u);
  EXPECT_EQ(farm->CountPendingJobs(), 0u);
  EXPECT_FALSE(KsThreadsActive());
  delete farm;
}

std::atomic<int> g_inits{0}, g_terms{0};
KtStatus count_init() {
  std::this_thread::sleep_for(10ms);
  ++g_inits;
  return 0;
}
KtStatus count_term() {
  ++g_terms;
  return 0;
}

TEST(ThreadFarm, WithoutPendingJobsNoThreadStarts) {
  mttest::Kernel k;
  g_inits = g_terms = 0;
  KcThreadFarmer farm(count_init, count_term);
  EXPECT_EQ(farm.Process(4), 0u);
  EXPECT_EQ(g_inits, 0);
  EXPECT_FALSE(KsThreadsActive());
}

TEST(ThreadFarm, EveryWorkerRunsItsInitBeforeAnyJob) {
  mttest::Kernel k;
  g_inits = g_terms = 0;
  Log log;
  KcThreadFarmer farm(count_init, count_term);
  std::vector<std::unique_ptr<NamedJob>> jobs;
  std::atomic<int> seen_before_all{0};
  for (int i = 0; i < 16; ++i) {
    jobs.push_back(std::make_unique<NamedJob>(&log, std::string(1, 'j').append(std::to_string(i)), 1ms));
    jobs.back()->body = [&](KcThreadFarmer *) {
      if (g_inits.load() != 4) ++seen_before_all;
    };
    farm.SubmitNewJob(jobs.back().get());
  }
  EXPECT_EQ(farm.Process(4), 0u) << "no handler: the jobs just run";
  EXPECT_EQ(log.processed.size(), 16u);
  EXPECT_EQ(seen_before_all, 0);
  EXPECT_EQ(g_inits, 4);
  EXPECT_EQ(g_terms, 4);
  EXPECT_EQ(farm.GetCompletedJobs(), 16u);
  // Without a handler the completed jobs stay on the completed list, newest first.
  EXPECT_NE(farm.GetNextCompletedJob(), nullptr);
}

TEST(ThreadFarm, AHandlerThatFailsStopsTheRunAndLeavesJobsPending) {
  mttest::Kernel k;
  Log log;
  KcThreadFarmer farm(nullptr, nullptr);
  NamedJob a(&log, "A", 50ms), b(&log, "B", 50ms), c(&log, "C", 50ms);
  farm.SubmitNewJob(&a);
  farm.SubmitNewJob(&b);
  farm.SubmitNewJob(&c);
  Recorder handler(&log, 2);
  farm.SetOutputHandler(&handler);
  KtStatus s = farm.Process(1);
  EXPECT_EQ(s & (KI_STATUS_INTERRUPTED | 2u), KI_STATUS_INTERRUPTED | 2u);
  EXPECT_EQ(log.handled, (std::vector<std::string>{"C"}));
  // The worker may have taken B before the stop; A is never taken.
  EXPECT_GE(farm.CountPendingJobs(), 1u);
  EXPECT_EQ(log.processed.size() + farm.CountPendingJobs(), 3u);
  EXPECT_EQ(log.processed.front(), "C");
  // The counts stay; the lists can be emptied, and the farm runs again.
  farm.ClearJobs();
  EXPECT_EQ(farm.CountPendingJobs(), 0u);
  NamedJob d(&log, "D");
  farm.SubmitNewJob(&d);
  Recorder quiet(&log);
  farm.SetOutputHandler(&quiet);
  EXPECT_EQ(farm.Process(2), 0u) << "jobs cleared earlier do not keep the workers waiting";
  EXPECT_EQ(log.processed.back(), "D");
}

// A farm whose workers cannot be made or cannot make their context copies: the run
// always ends; a failure leaves the jobs not done pending; success did every job.
struct FaultyRun {
  KtStatus status = 0;
  size_t processed = 0, handled = 0, pending = 0;
};

// `arm` sets the fault once the jobs are made.
FaultyRun run_under_fault(KtNat32 workers, const std::string &what, const std::function<void()> &arm) {
  Log log;
  KcThreadFarmer farm(nullptr, nullptr);
  std::vector<std::unique_ptr<NamedJob>> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(std::make_unique<NamedJob>(&log, "j" + std::to_string(i)));
    farm.SubmitNewJob(jobs.back().get());
  }
  Recorder handler(&log);
  farm.SetOutputHandler(&handler);
  FaultyRun r;
  {
    mttest::Watchdog watch(std::chrono::seconds(30), what);
    arm();
    r.status = farm.Process(workers);
    ki::fault::disarm_all();
  }
  r.processed = log.processed.size();
  r.handled = log.handled.size();
  r.pending = farm.CountPendingJobs();
  EXPECT_FALSE(KsThreadsActive()) << what;
  if (KI_FAILED(r.status)) {
    EXPECT_EQ(r.processed + r.pending, jobs.size()) << what << ": no job lost or run twice";
  } else {
    EXPECT_EQ(r.processed, jobs.size()) << what;
    EXPECT_EQ(r.handled, jobs.size()) << what;
  }
  return r;
}

TEST(ThreadFarm, WithoutALiveWorkerTheRunEndsAndKeepsItsJobs) {
  mttest::Kernel k;
  constexpr KtStatus kNoWorker = KI_STATUS_WARNING | KI_COND_VM;  // 0x20000022
  for (KtNat32 workers : {1u, 3u}) {
    FaultyRun r = run_under_fault(workers, "a farm whose threads cannot be made",
                                  [] { ki::fault::arm(ki::fault::Site::thread_create, 1, true); });
    EXPECT_EQ(r.status & kNoWorker, kNoWorker) << workers;
    EXPECT_EQ(r.pending, 6u) << workers;
  }
  // One worker of three cannot be made: the others do the work.
  FaultyRun r = run_under_fault(3, "a farm with one thread missing",
                                [] { ki::fault::arm(ki::fault::Site::thread_create, 2); });
  EXPECT_EQ(r.status & kNoWorker, kNoWorker);
  EXPECT_EQ(r.processed, 6u);
  EXPECT_EQ(r.pending, 0u);
}

// Twelve short jobs run by the farm on `workers` workers, handed to a recording
// handler: the run's answer.
constexpr size_t kJobs = 12;
KtStatus run_jobs(KcThreadFarmer &farm, Log &log, KtNat32 workers, const std::string &what) {
  std::vector<std::unique_ptr<NamedJob>> jobs;
  for (size_t i = 0; i < kJobs; ++i) {
    jobs.push_back(std::make_unique<NamedJob>(&log, "j" + std::to_string(i), 2ms));
    farm.SubmitNewJob(jobs.back().get());
  }
  Recorder handler(&log);
  farm.SetOutputHandler(&handler);
  mttest::Watchdog watch(std::chrono::seconds(30), what);
  const KtStatus s = farm.Process(workers);
  farm.SetOutputHandler(nullptr);
  farm.ClearJobs();  // the jobs go with this scope
  return s;
}

// A module context whose copy for the nth worker fails, the rest of that worker's
// copies made: the worker does no job, which it would do with a context other than
// the one the jobs expect, and the others do them all.
constexpr KtNat32 kCopiedModule = 200;
std::atomic<int> g_copies{0}, g_failing_copy{0};
std::mutex g_refused_lock;
std::set<std::thread::id> g_refused;
KtStatus copy_or_refuse(void *, void **slot) {
  *slot = nullptr;
  if (++g_copies != g_failing_copy) return 0;
  std::lock_guard<std::mutex> hold(g_refused_lock);
  g_refused.insert(std::this_thread::get_id());
  return KI_STATUS_NO_MEMORY;
}
KtStatus delete_nothing(void *) { return 0; }

TEST(ThreadFarm, AWorkerWhoseContextCopyFailedDoesNoJob) {
  mttest::Kernel k;
  static int context;
  ASSERT_EQ(KiContextRegister(kCopiedModule, &context, copy_or_refuse, delete_nothing, nullptr), 0u);
  for (int failing : {1, 2}) {
    g_copies = 0;
    g_failing_copy = failing;
    g_refused.clear();
    Log log;
    KcThreadFarmer farm(nullptr, nullptr);
    run_jobs(farm, log, 2, "a farm with a worker's copy failing");
    EXPECT_FALSE(KsThreadsActive());
    ASSERT_EQ(g_refused.size(), 1u) << "copy " << failing;
    EXPECT_EQ(log.threads.count(*g_refused.begin()), 0u) << "copy " << failing << ": the refused worker did jobs";
    EXPECT_EQ(log.processed.size(), kJobs) << "copy " << failing;
    EXPECT_EQ(log.handled.size(), kJobs) << "copy " << failing;
    mttest::clear_status_word();
  }
  KiContextUnregister(kCopiedModule);
}

// A worker whose thread-init fails takes no job and ends with the failure, which the
// run answers; its thread-term still runs, and the other workers do every job.
std::atomic<int> g_init_calls{0};
std::set<std::thread::id> g_init_failed;
KtStatus init_failing_second() {
  if (++g_init_calls != 2) return 0;
  std::lock_guard<std::mutex> hold(g_refused_lock);
  g_init_failed.insert(std::this_thread::get_id());
  return KI_STATUS_NO_MEMORY;
}
TEST(ThreadFarm, AWorkerWhoseInitFailedDoesNoJobAndTheRunAnswersIt) {
  mttest::Kernel k;
  g_init_calls = g_terms = 0;
  g_init_failed.clear();
  Log log;
  KcThreadFarmer farm(init_failing_second, count_term);
  const KtStatus s = run_jobs(farm, log, 3, "a farm with a worker's init failing");
  EXPECT_EQ(s & KI_COND_NO_MEMORY, KI_COND_NO_MEMORY);
  EXPECT_FALSE(KsThreadsActive());
  ASSERT_EQ(g_init_failed.size(), 1u);
  EXPECT_EQ(log.threads.count(*g_init_failed.begin()), 0u) << "the worker whose init failed did jobs";
  EXPECT_EQ(log.processed.size(), kJobs);
  EXPECT_EQ(g_terms, 3);
  mttest::clear_status_word();
}

// A farmer whose locks or conditions could not be made (each of their allocations
// failing in turn) runs nothing and answers the want of memory; run unsynchronised,
// its workers lost their counts and the farm waited for ever. A farmer made whole runs
// every job.
TEST(ThreadFarm, AFarmerWithoutItsLocksRunsNothing) {
  mttest::Kernel k;
  int refused = 0;
  for (std::uint64_t n = 1;; ++n) {
    kitest::fail_new_at(n);
    auto farm = std::make_unique<KcThreadFarmer>(nullptr, nullptr);
    const bool reached = kitest::new_calls() >= n;
    kitest::fail_new_at(0);
    Log log;
    const KtStatus s = run_jobs(*farm, log, 2, "a farm made with allocation " + std::to_string(n) + " failing");
    EXPECT_FALSE(KsThreadsActive()) << n;
    if (!reached) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(log.processed.size(), kJobs);
      break;
    }
    ++refused;
    EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << n;
    EXPECT_TRUE(log.processed.empty()) << n;
  }
  EXPECT_GT(refused, 0);
}

TEST(ThreadFarm, EveryAllocationMayFailFromAnyPointOn) {
  mttest::Kernel k;
  for (KtNat32 workers : {1u, 2u}) {
    // From the nth allocation on everything fails: the farmer's own records, the
    // threads, and (once they are made) the workers' context copies before the
    // start barrier, so that no worker runs.
    bool lost_every_worker = false;
    for (std::uint64_t n = 1; n < 2000; ++n) {
      std::uint64_t injected = 0;
      mttest::clear_thread_exits();
      FaultyRun r = run_under_fault(workers, "allocations failing from " + std::to_string(n), [&] {
        ki::fault::arm(ki::fault::Site::allocate, n, true);
      });
      injected = ki::fault::injected(ki::fault::Site::allocate);
      if (KI_FAILED(r.status) && r.pending == 6) {
        lost_every_worker = true;
        // Workers that gave up return from their threads (mttest::thread_exits).
        EXPECT_TRUE(mttest::thread_exits().empty()) << "allocations failing from " << n;
      }
      mttest::clear_status_word();
      if (injected == 0) break;
    }
    EXPECT_TRUE(lost_every_worker) << workers;
    // And each allocation failing alone.
    for (std::uint64_t n = 1; n < 2000; ++n) {
      run_under_fault(workers + 1, "allocation " + std::to_string(n) + " failing",
                      [&] { ki::fault::arm(ki::fault::Site::allocate, n); });
      mttest::clear_status_word();
      if (ki::fault::injected(ki::fault::Site::allocate) == 0) break;
    }
  }
}

TEST(ThreadFarm, JobsMayAddJobsWhileTheyRun) {
  mttest::Kernel k;
  Log log;
  KcThreadFarmer farm(nullptr, nullptr);
  NamedJob root(&log, "root"), x(&log, "x", 5ms), y(&log, "y", 5ms);
  root.body = [&](KcThreadFarmer *f) {
    f->SubmitNewInternalJob(&x);
    f->SubmitNewInternalJob(&y);
  };
  farm.SubmitNewJob(&root);
  Recorder handler(&log);
  farm.SetOutputHandler(&handler);
  EXPECT_EQ(farm.Process(3), 0u);
  EXPECT_EQ(log.processed.size(), 3u);
  EXPECT_EQ(log.handled.size(), 3u);
  EXPECT_EQ(farm.GetSubmittedJobs(), 3u);
}

TEST(ThreadFarm, ImagesAskedForByAJobAreReadOnTheCallingThread) {
  mttest::Kernel k;
  Log log;
  KcThreadFarmer farm(nullptr, nullptr);
  std::vector<std::unique_ptr<NamedJob>> jobs;
  std::atomic<int> read{0};
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(std::make_unique<NamedJob>(&log, "j"));
    jobs.back()->body = [&](KcThreadFarmer *) {
      auto image_read = ki::callback<void *(*)(const char *)>(KI_CB_MULTITHREAD_IMAGE_READ);
      if (image_read("wood.png")) ++read;
    };
    farm.SubmitNewJob(jobs.back().get());
  }
  EXPECT_EQ(farm.Process(3), 0u);
  EXPECT_EQ(read, 6);
  auto reads = kitest::FakeDriverModule::get().events("image-read");
  ASSERT_EQ(reads.size(), 6u);
  for (auto &e : reads) EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_FALSE(KiMultiThreadIsMultiThreading()) << "the farming state ends with the run";
}

TEST(ThreadFarm, AnIdleFarmUsesNoMeasurableCpu) {
  mttest::Kernel k;
  Log log;
  KcThreadFarmer farm(nullptr, nullptr);
  std::atomic<double> idle{-1.0};
  NamedJob slow(&log, "slow");
  slow.body = [&](KcThreadFarmer *) {
    std::this_thread::sleep_for(100ms);  // the other workers find nothing to do
    double before = mttest::cpu_seconds();
    std::this_thread::sleep_for(400ms);
    idle = mttest::cpu_seconds() - before;
  };
  farm.SubmitNewJob(&slow);
  Recorder handler(&log);
  farm.SetOutputHandler(&handler);
  EXPECT_EQ(farm.Process(4), 0u);
  EXPECT_GE(idle.load(), 0.0);
  EXPECT_LT(idle.load(), 0.04) << "seconds of CPU over 0.4 s of waiting";
}

TEST(ThreadFarm, ClassesComeFromTheSystemAllocator) {
  mttest::Kernel k;
  Log log;
  KcMutex *m = new KcMutex;
  EXPECT_EQ(m->Lock(), 0u);
  EXPECT_EQ(m->UnLock(), 0u);
  delete m;
  KcThreadJob *base = new KcThreadJob;
  EXPECT_EQ(base->Process(nullptr), 1u);
  delete base;
  KcThreadOutputHandler handler;
  EXPECT_EQ(handler.Process(nullptr), 0u);
}

TEST(LockClasses, ReadersShareAndAWriterIsAlone) {
  mttest::Kernel k;
  KcReadWriteLock rw;
  ASSERT_EQ(rw.LockRead(), 0u);
  ASSERT_EQ(rw.LockRead(), 0u);
  std::atomic<bool> written{false};
  auto writer = std::async(std::launch::async, [&] {
    rw.LockWrite();
    written = true;
    rw.UnLockWrite();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written);
  rw.UnLockRead();
  rw.UnLockRead();
  writer.get();
  EXPECT_TRUE(written);
  EXPECT_EQ(rw.UnLockRead(), KI_STATUS_BAD_ARG) << "not held";
}

TEST(LockClasses, ConditionVariableWakesAndTimesOut) {
  mttest::Kernel k;
  KcConditionVariable cv;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cv.TimedWait(20000), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 15ms);
  bool ready = false;
  auto waiter = std::async(std::launch::async, [&] {
    cv.Lock();
    while (!ready) cv.WaitLocked();
    cv.UnLock();
  });
  std::this_thread::sleep_for(20ms);
  cv.Lock();
  ready = true;
  cv.UnLock();
  EXPECT_EQ(cv.Broadcast(), 0u);
  waiter.get();
}

}  // namespace
