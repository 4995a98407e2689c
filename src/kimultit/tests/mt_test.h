// A running kernel for the multithreading module's tests: the memory module, the
// fake driver module, small thread-safe scan-line renderer and screen-buffer
// modules, and module 82, with a fixed worker count.
#ifndef KI_MT_TEST_H
#define KI_MT_TEST_H

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ki_fake_driver.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kimultit.h"

namespace mttest {

// Modules 12 and 69 as far as the farm uses them: the scan-line output setting, the
// screen buffer's answer and its direct-output flag, every set noted with its thread.
struct Neighbours {
  std::atomic<KtNat32> scanline_output{0xC0002};
  std::atomic<std::uintptr_t> screen_answer{0};  // the current screen buffer's address
  std::atomic<KtBoolean> direct{0};
  struct Set {
    KtNat32 id;
    KtNat32 value;
    std::thread::id thread;
  };
  std::mutex lock;
  std::vector<Set> sets;
  std::vector<Set> sets_of(KtNat32 id) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Set> out;
    for (auto &s : sets)
      if (s.id == id) out.push_back(s);
    return out;
  }
};
Neighbours &neighbours();
KtModuleEntry scanline_entry();
KtModuleEntry screen_buffer_entry();

struct Kernel : kitest::KernelUp {
  explicit Kernel(KtInt32 threads = 4, bool driver = true);
  ~Kernel();
  KtStatus start_status = 0;
};

void set_threads(KtInt32 n);
void set_nat32(KtNat32 id, KtNat32 v);
KtStatus set_bool(KtNat32 id, KtBoolean v);

// Ends the test program when a step does not finish within the limit, so that a
// hang shows as a failure instead of a stalled run.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock<std::mutex> hold(lock_);
          if (!woken_.wait_for(hold, limit, [this] { return done_; })) {
            std::fprintf(stderr, "%s did not finish\n", what_.c_str());
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex lock_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

// Clears the system status word (an interrupt seen by one farm stays in it).
void clear_status_word();

// The threads that ended through the C library's thread exit since the last clear.
// It unwinds with an unwinder the library loads on first use and aborts the process
// when that load fails, as it does once memory has run out: a worker that gives up
// for want of memory must not end through it. The test program's own definition
// stands in for the library's (and then calls it), so that every caller is seen.
std::multiset<std::thread::id> thread_exits();
void clear_thread_exits();

// Process CPU time in seconds.
inline double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

}  // namespace mttest

#endif
