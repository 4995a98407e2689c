// The destructors a thread registers with the C library for its thread-local objects.
// Such a registration takes memory of the C library's own, and the process ends when
// that memory cannot be had: code reached by the call interface keeps its per-thread
// objects without one (ki::ThreadOwn). Linking this file interposes the registration
// for the whole test program; every registration is passed on.
#ifndef KI_THREAD_EXIT_PROBE_H
#define KI_THREAD_EXIT_PROBE_H

#include <functional>

namespace kitest {

// Runs `body` on a thread of its own and answers how many thread-local destructors
// were registered on that thread while it ran; `prepare` runs on the thread first,
// uncounted (the test's own thread-local objects).
int thread_exit_registrations(const std::function<void()> &body, const std::function<void()> &prepare = {});

}  // namespace kitest

#endif
