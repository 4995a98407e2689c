// Samples shared among worker threads made as a farm's workers are (each copies the
// calling thread's module contexts and starts its own shading), for benchmarks that
// time a shading road on one thread and on several.
#ifndef KI_BENCH_THREADS_H
#define KI_BENCH_THREADS_H

#include <functional>
#include <vector>

#include "ki_kernel.h"
#include "kishader.h"

namespace kibench {

// The samples [from, to) shaded by one thread; the sum of what they gave.
using ShadeShare = std::function<float(KtNat32 from, KtNat32 to)>;

// `samples` split evenly among `threads` workers (one: the calling thread itself);
// the sum of the shares.
inline float shade_on_threads(KtNat32 threads, KtNat32 samples, const ShadeShare &shade) {
  if (threads <= 1) return shade(0, samples);
  struct Share {
    const ShadeShare *shade;
    KtNat32 from, to;
    float sum;
  };
  std::vector<Share> shares(threads);
  std::vector<KtThread> running;
  for (KtNat32 t = 0; t < threads; ++t) {
    shares[t] = Share{&shade, samples / threads * t, samples / threads * (t + 1), 0};
    running.push_back(KiThreadCreate(
        [](void *argument) {
          auto *share = static_cast<Share *>(argument);
          KiContextCopy();
          KiShadingInitialiseThread();
          share->sum = (*share->shade)(share->from, share->to);
          KiShadingTerminateThread();
          KiContextDestroy();
        },
        &shares[t], nullptr));
  }
  for (KtThread t : running) KiThreadJoin(t, nullptr);
  float sum = 0;
  for (const Share &s : shares) sum += s.sum;
  return sum;
}

}  // namespace kibench

#endif
