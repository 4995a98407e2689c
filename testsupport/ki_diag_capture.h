// Captures diagnostics for tests: installs a diagnostic output that records each
// diagnostic and its standard text.
#ifndef KI_TEST_DIAG_CAPTURE_H
#define KI_TEST_DIAG_CAPTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "ki_kernel.h"

namespace kitest {

struct Diagnostic {
  KtStatus status;
  KtNat32 number;
  KtNat32 module;
  std::vector<KtDiagnosticArg> args;
  std::vector<std::string> strings;  // copies of the KtString arguments, in order
  std::string text;                  // the standard text of KsDiagnosticFormat
};

// While alive, every diagnostic is recorded (and not written anywhere else).
// Installed with KsCallBackSet (no update pass); the previous output is restored.
class DiagnosticCapture {
 public:
  DiagnosticCapture();
  ~DiagnosticCapture();
  const std::vector<Diagnostic> &all() const;
  void clear();
  // The recorded diagnostics with this message number.
  std::vector<Diagnostic> numbered(KtNat32 number) const;
  bool has(KtNat32 number) const { return !numbered(number).empty(); }

 private:
  KtFunc previous_;
};

// Texts handed to the diagnostics' text output: captured through an output file.
class DiagnosticTextCapture {
 public:
  DiagnosticTextCapture();  // sets control 0x10002 to a temporary file
  ~DiagnosticTextCapture();
  std::string text();       // everything written so far

 private:
  FILE *file_;
};

// Items in use over every free list of the system, as the memory report gives
// them (what a leak of records raises). Not to be called while a capture is alive.
std::uint64_t free_list_items_in_use();

}  // namespace kitest

#endif
