// The plug-in module started on the kernel, with a session manager stand-in that
// records the notifications the module sends; diagnostics captured.
#ifndef KI_PL_TEST_H
#define KI_PL_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiplugin.h"

namespace pltest {

// One list for the whole program, since an inline function's static is shared by the sources that
// include it. It outlives a test, so a test that counts notifications clears it first.
inline std::vector<KtNat32> &notes() {
  static std::vector<KtNat32> all;
  return all;
}

// Keeps just the message number and answers 0; the other arguments are dropped, so tests can check
// which messages came and in what order, not their data.
extern "C" inline KtInt32 record_notify(void *, KtNat32, KtNat32 message, _data *, ...) {
  notes().push_back(message);
  return 0;
}

extern "C" inline char *same_string(const char *s) { return const_cast<char *>(s); }

struct PlugInUp : kitest::KernelUp {
  PlugInUp() {
    kitest::reset_fakes();
    notes().clear();
    // 23 is 0x17, the upper half of the callback ids 0x170455 and 0x1704B1 below.
    kitest::FakeModule &sesman = kitest::make_fake(23, "kisesman");
    sesman.callbacks[0x170455u] = ki::as_func(record_notify);
    sesman.callbacks[0x1704B1u] = ki::as_func(same_string);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(sesman.entry());
    KiSystemStart();
    // Made before the plug-in module is installed, so that what the module reports while starting
    // is captured too.
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryPlugIn);
    KiSystemStart();
    KiSystemUpdate();
  }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
};

inline _data word(KtNat32 v) { return ki::data_nat32(v); }
inline _data text(const char *s) { return ki::data_string(s); }

}  // namespace pltest

#endif
