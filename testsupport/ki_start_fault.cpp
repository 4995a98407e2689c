#include "ki_start_fault.h"

#include <gtest/gtest.h>

#include "ki_fault.hpp"
#include "kimemman.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kitest {

bool leaks_found() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

std::uint64_t each_start_failure(KtModuleEntry entry, const std::function<void()> &before,
                                 const std::function<void(std::uint64_t)> &after) {
  _data number = {};
  entry(KI_QUERY_MODULE_NUMBER, &number);
  const KtNat32 module = number.value.nat32;
  std::uint64_t failed = 0;
  for (std::uint64_t n = 1;; ++n) {
    EXPECT_EQ(KiSystemInitialise(), 0u);
    EXPECT_EQ(KiInstallModule(KiEntryMemory), 0u);
    if (before) before();
    EXPECT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_EQ(KiInstallModule(entry), 0u);
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KiSystemStart();
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (KI_FAILED(s)) {
      ++failed;
      // A failed initialise leaves the module down and the next start brings it up; a
      // failure of a later step of the start (another module's update declaring what
      // it keeps in this one) leaves it up and the next update completes it.
      if (KiModuleIsInitialised(module, 0) != 0)
        EXPECT_FALSE(KI_FAILED(KiSystemStart())) << "the next start initialises it, allocation " << n;
      else
        EXPECT_FALSE(KI_FAILED(KiSystemUpdate())) << "the next update completes the start, allocation " << n;
    }
    EXPECT_EQ(KiModuleIsInitialised(module, 0), 0u) << "allocation " << n;
    if (after) after(n);
    KiSystemTerminate();
    if (!hit) break;
  }
  return failed;
}

}  // namespace kitest
