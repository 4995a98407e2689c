// Progress reports: filtered per module (or, in the other style, passed on with
// the module number alone and a floating-point value) and handed to the progress
// call-back of module 1.

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "ki_progress.h"
#include "ki_support.hpp"
#include "ss_internal.h"

namespace {

// Zero, the value set at initialisation, sends KiProgress reports through KsModuleProgressReport;
// any other value hands them straight to the progress call-back. The control get and set calls
// ignore this choice.
std::atomic<KtBoolean> g_style{0};

constexpr size_t kFormatBuffer = 256;
thread_local char t_format[kFormatBuffer];

// Called with a status that has already failed. The last argument keeps only the upper half of the
// key: 0x000A0003 gives 0x000A0000.
KtStatus raise_204(KtStatus status, KtNat32 module, KtNat32 key) {
  return ki::diagnostic(status, 204, KI_MODULE_SYSTEM, static_cast<KtInt32>(key), static_cast<KtInt32>(module),
                        static_cast<KtInt32>(key & 0xFFFF0000u));
}

}  // namespace

KtStatus ks_ss_progress_initialise(void) {
  g_style = 0;
  return 0;
}

KtStatus ks_ss_progress_terminate(void) { return 0; }

KtBoolean ks_ss_progress_style(void) { return g_style.load(std::memory_order_relaxed); }

KtStatus ks_ss_progress_style_set(KtBoolean style) {
  g_style = style;
  return 0;
}

KI_API KtStatus KiProgress(KtNat32 id, _data *value) {
  if (!ks_ss_kernel_up()) return KI_COND_NOT_INIT;
  if (!ks_ss_progress_style()) return KsModuleProgressReport(id, value);
  // A null value, or one that is not floating-point, reaches the call-back as -1.0, so an integer
  // 50 is not converted to 50.0. A float stays a float. The call-back gets the address of this
  // local, valid only until it returns.
  _data converted = ki::data_double(-1.0);
  if (value && (value->type == KI_TYPE_FLOAT || value->type == KI_TYPE_DOUBLE)) converted = *value;
  auto progress = ks_ss_hook_as<KtProgressFunc>(KI_CB_PROGRESS);
  return progress ? progress(KI_ID_MODULE(id), &converted) : 0;
}

KI_API KtStatus KiProgressControlGet(KtNat32 module, KtNat32 key, _data *value) {
  if (!ks_ss_kernel_up()) return KI_COND_NOT_INIT;
  KtStatus s = KsModuleProgressControlGet(module, key, value);
  if (KI_FAILED(s)) return raise_204(s, module, key);
  return s;
}

KI_API KtStatus KiProgressControlSet(KtNat32 module, KtNat32 key, _data *value) {
  if (!ks_ss_kernel_up()) return KI_COND_NOT_INIT;
  if (!value) return KI_STATUS_BAD_ARG;
  // The stored value is read first because its type is the one the new value must match exactly; a
  // failed read ends the call before anything is set.
  _data current = ki::data_none();
  KtStatus s = KsModuleProgressControlGet(module, key, &current);
  if (KI_FAILED(s)) return raise_204(s, module, key);
  if (current.type != value->type)
    return ki::diagnostic(KI_STATUS_BAD_ARG, 444, KI_MODULE_SYSTEM, static_cast<KtInt32>(value->type),
                          static_cast<KtInt32>(key), static_cast<KtInt32>(current.type));
  return KsModuleProgressControlSet(module, key, value);
}

KI_API const char *KiProgressGetProcessString(KtNat32 module, KtNat32 process) {
  if (!ks_ss_kernel_up()) return "Unknown";
  return KsModuleProcessName(module, process);
}

KI_API const char *KiSprintf(const char *format, ...) {
  // The result lives in a per-thread buffer that the next call on the same thread overwrites, so
  // callers copy what they keep and never free it. A 300-character result is cut to 255 plus the
  // terminator.
  t_format[0] = '\0';
  if (!format) return t_format;
  va_list args;
  va_start(args, format);
  std::vsnprintf(t_format, sizeof t_format, format, args);
  va_end(args);
  return t_format;
}
