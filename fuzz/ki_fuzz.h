// What every fuzz target shares: the kernel brought up once, with its diagnostics
// written nowhere, and a check that stops the run with a message.
#ifndef KI_FUZZ_H
#define KI_FUZZ_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ki.h"

namespace kifuzz {

inline void start_kernel() {
  if (KI_FAILED(KiSystemInitialise()) || KI_FAILED(KiInstallModule(KiEntryMemory)) ||
      KI_FAILED(KiSystemStart())) {
    std::fprintf(stderr, "the kernel does not start\n");
    std::abort();
  }
  static FILE *nowhere = std::fopen("/dev/null", "w");
  _data file;
  std::memset(&file, 0, sizeof file);
  file.type = KI_TYPE_POINTER;
  file.value.ptr = nowhere;
  KiControlSet(KI_CTL_DIAGNOSTIC_FILE, &file);
}

[[noreturn]] inline void fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace kifuzz

#endif
