// Shading threads for the tests of the per-thread copies: kernel threads, each with
// its own copies of the module contexts while it runs.
#ifndef KI_PO_SHADING_THREADS_H
#define KI_PO_SHADING_THREADS_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ki_kernel.h"

namespace shadingthreads {

struct Run {
  const std::function<void(int)> *body;
  int index;
  KtStatus copy_status;
};

inline void worker(void *argument) {
  auto *run = static_cast<Run *>(argument);
  run->copy_status = KiContextCopy();
  (*run->body)(run->index);
  KiContextDestroy();
}

// Runs body(i) on n kernel threads at once, each with its copies of the module
// contexts.
inline void on_threads(int n, const std::function<void(int)> &body) {
  std::vector<Run> runs(static_cast<size_t>(n));
  std::vector<KtThread> threads;
  for (int i = 0; i < n; ++i) {
    runs[static_cast<size_t>(i)] = Run{&body, i, KI_STATUS_FAIL};
    KtThread t = KiThreadCreate(worker, &runs[static_cast<size_t>(i)], nullptr);
    ASSERT_NE(t, nullptr);
    threads.push_back(t);
  }
  for (KtThread t : threads) EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  for (const Run &r : runs) EXPECT_EQ(r.copy_status & KI_STATUS_FAIL, 0u);
}

}  // namespace shadingthreads

#endif
