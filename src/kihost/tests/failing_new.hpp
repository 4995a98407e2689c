// The test binary's operator new, made to fail on demand: the nth use from the time it
// is armed throws std::bad_alloc (with every later use too, until a block is given
// back, as when memory runs out), or every use on the threads other than the one that
// armed it; a use that fails calls the new handler first, as the library's does. Each
// block still goes back to the allocator that made it.
#ifndef KIHOST_TESTS_FAILING_NEW_HPP
#define KIHOST_TESTS_FAILING_NEW_HPP

#include <atomic>
#include <thread>

namespace failing_new {

// The nth use of operator new from now throws (0: none).
extern std::atomic<long> countdown;
// The nth use from now and every later one throw, until a block is deleted (and from
// the next armed use on again) or disarm.
void fail_from(long nth);
void disarm();
void given_back();
// While true, every use on a thread other than `caller` throws.
extern std::atomic<bool> others_fail;
// The uses that threw, and those of them on a thread other than `caller`.
extern std::atomic<long> thrown, thrown_elsewhere;
extern std::thread::id caller;

}  // namespace failing_new

#endif  // KIHOST_TESTS_FAILING_NEW_HPP
