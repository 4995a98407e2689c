// Test programs that draw through OpenGL, under the address sanitizer: the software
// OpenGL library renders on the calling thread (no worker threads of its own), and the
// leak check runs once every test has run. The leak checker stops every thread to read
// their stacks and thread-local data; a library thread starting or ending meanwhile
// can make it fault.
#ifndef KI_LEAK_CHECK_EARLY_H
#define KI_LEAK_CHECK_EARLY_H

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <cstdlib>

namespace kitest {

class LeakCheckAfterTests : public ::testing::Environment {
 public:
  // Ends the process with the checker's exit code when something leaked; the check
  // at exit does not run again.
  void TearDown() override { __lsan_do_leak_check(); }
};

inline const bool g_gl_on_calling_thread = setenv("LP_NUM_THREADS", "0", 0) == 0;
inline ::testing::Environment *const g_leak_check_after_tests =
    ::testing::AddGlobalTestEnvironment(new LeakCheckAfterTests);

}  // namespace kitest
#endif

#endif
