/*
 * Records diagnostics for tests in one process-wide list, or sends their text to a temporary file.
 * A DiagnosticCapture installs the recording call-back and puts the previous one back when
 * destroyed; both steps empty the shared list, also for an outer capture still alive.
 * DiagnosticTextCapture sets the diagnostic file control to null before closing its file, so the
 * control never keeps a closed one.
 */
#include "ki_diag_capture.h"

#include <cstdio>

#include "ki_freelist.h"
#include "ki_support.hpp"

namespace kitest {
namespace {

std::vector<Diagnostic> g_recorded;

KtStatus capture(KtStatus status, KtNat32 number, KtNat32 module, KtNat32 count,
                 const KtDiagnosticArg *args) {
  Diagnostic d{status, number, module, {}, {}, {}};
  for (KtNat32 i = 0; i < count; ++i) {
    d.args.push_back(args[i]);
    // Only string arguments add an entry, so indices differ from args: for a number followed by a
    // string, strings[0] belongs to args[1].
    if (args[i].type == KI_TYPE_STRING)
      d.strings.push_back(args[i].value.string ? args[i].value.string : "<null>");
  }
  char buffer[2048];
  KsDiagnosticFormat(buffer, sizeof buffer, status, number, module, count, args);
  d.text = buffer;
  g_recorded.push_back(d);
  return 0;
}

}  // namespace

DiagnosticCapture::DiagnosticCapture() : previous_(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT)) {
  g_recorded.clear();
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(capture));
}

DiagnosticCapture::~DiagnosticCapture() {
  KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, previous_);
  g_recorded.clear();
}

const std::vector<Diagnostic> &DiagnosticCapture::all() const { return g_recorded; }
void DiagnosticCapture::clear() { g_recorded.clear(); }

std::vector<Diagnostic> DiagnosticCapture::numbered(KtNat32 number) const {
  std::vector<Diagnostic> out;
  for (auto &d : g_recorded)
    if (d.number == number) out.push_back(d);
  return out;
}

DiagnosticTextCapture::DiagnosticTextCapture() : file_(std::tmpfile()) {
  _data v = ki::data_ptr(file_);
  KiControlSet(KI_CTL_DIAGNOSTIC_FILE, &v);
}

DiagnosticTextCapture::~DiagnosticTextCapture() {
  _data v = ki::data_ptr(nullptr);
  KiControlSet(KI_CTL_DIAGNOSTIC_FILE, &v);
  if (file_) std::fclose(file_);
}

std::string DiagnosticTextCapture::text() {
  std::string out;
  if (!file_) return out;
  std::fflush(file_);
  // The position after the last write is the length; the seek below restores it for later output.
  long end = std::ftell(file_);
  std::rewind(file_);
  out.resize(static_cast<size_t>(end));
  size_t n = std::fread(out.data(), 1, out.size(), file_);
  out.resize(n);
  std::fseek(file_, 0, SEEK_END);
  return out;
}

std::uint64_t free_list_items_in_use() {
  // This clears whatever an enclosing capture had recorded.
  DiagnosticCapture diags;
  KiMemoryDiagnostic(0);
  std::uint64_t n = 0;
  for (const Diagnostic &d : diags.numbered(KI_DIAG_FREELIST_REPORT)) n += d.args.at(3).value.nat32;
  return n;
}

}  // namespace kitest
