// Id dispatch: controls, executes and call-backs reach the module named by the
// upper 16 bits of the id through the functions its entry gave out.
//
// An id resolves to its module's function by one load from the published dispatch
// table (ss_internal.h), so there is no dispatch cache: a shared one-entry cache
// would be read and written by every thread at once, and a lookup costs no more
// than checking it. A function is published only while the kernel is up and its
// module initialised, so a found function needs no further test; the slow path
// tells a kernel that is down from a module that cannot be reached.

#include <atomic>

#include "ki_support.hpp"
#include "ss_internal.h"

namespace {

struct ExecuteState {
  std::atomic<KtNat32> repeat{1};
  std::atomic<KtBoolean> timing{0};
  std::atomic<KtNat32> current{0};
  std::atomic<bool> in_progress{false};
};
ExecuteState g_execute;

// Timing of executes: the timer "KiExecute" with the wall, process-user and
// process-kernel clocks, started before the pre-execute hook and stopped, output
// and destroyed after the post-execute hook.
KtTimer execute_timer_start(void) { return ks_ss_timer_execute_start(); }
KtStatus execute_timer_stop(KtTimer timer) { return ks_ss_timer_finish(timer); }

KtStatus raise_204(KtStatus status, KtNat32 id) {
  return ki::diagnostic(status, 204, KI_MODULE_SYSTEM, static_cast<KtInt32>(id),
                        static_cast<KtInt32>(KI_ID_MODULE(id)), static_cast<KtInt32>(KI_ID_INDEX(id)));
}

}  // namespace

KtStatus ks_ss_execute_state_reset(void) {
  g_execute.repeat = 1;
  g_execute.timing = 0;
  g_execute.current = 0;
  g_execute.in_progress = false;
  return 0;
}

KtNat32 ks_ss_execute_repeat(void) { return g_execute.repeat.load(std::memory_order_relaxed); }
KtBoolean ks_ss_execute_timing(void) { return g_execute.timing.load(std::memory_order_relaxed); }
KtStatus ks_ss_execute_repeat_set(KtNat32 count) {
  g_execute.repeat = count;
  return 0;
}
KtStatus ks_ss_execute_timing_set(KtBoolean flag) {
  g_execute.timing = flag;
  return 0;
}

namespace {

// The paths of KiControlGet that do not return a value, kept out of its way.
[[gnu::cold, gnu::noinline]] KtStatus control_get_failed(KtStatus status, KtNat32 id) {
  return raise_204(status, id);
}

[[gnu::cold, gnu::noinline]] KtStatus control_get_unreached(KtNat32 id, const _data *answer) {
  if (!ks_ss_kernel_up()) return KI_COND_NOT_INIT;
  if (!answer) return KI_STATUS_BAD_ARG;
  return raise_204(KI_STATUS_FAIL, id);
}

}  // namespace

KI_API KtStatus KiControlGet(KtNat32 id, _data *answer) {
  KtModuleControlFunc get = ks_ss_dispatch_of(id).control_get.load(std::memory_order_acquire);
  if (!get || !answer) [[unlikely]]
    return control_get_unreached(id, answer);
  const KtStatus s = ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return get(id, answer); });
  if (KI_FAILED(s)) [[unlikely]]
    return control_get_failed(s, id);
  return 0;
}

KI_API KtStatus KiControlSet(KtNat32 id, _data *value) {
  if (!ks_ss_kernel_up()) return KI_COND_NOT_INIT;
  if (!value) return KI_STATUS_BAD_ARG;
  KtNat32 module = KI_ID_MODULE(id);
  KtModuleControlFunc get = ks_ss_module_control_get(module);
  _data current = ki::data_none();
  KtStatus s = get ? ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return get(id, &current); }) : KI_STATUS_FAIL;
  if (KI_FAILED(s)) return raise_204(s, id);
  if (current.type != value->type)
    return ki::diagnostic(KI_STATUS_BAD_ARG, 444, KI_MODULE_SYSTEM, static_cast<KtInt32>(value->type),
                          static_cast<KtInt32>(id), static_cast<KtInt32>(current.type));
  KtModuleControlFunc set = ks_ss_module_control_set(module);
  return set ? ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return set(id, value); }) : KI_STATUS_FAIL;
}

KI_API KtStatus KiExecute(KtNat32 id) {
  if (!ks_ss_kernel_up()) return KI_STATUS_FAIL;
  KtStatus result = 0;
  KtNat32 repeat = ks_ss_execute_repeat();
  for (KtNat32 i = 0; i < repeat; ++i) {
    bool timing = ks_ss_execute_timing() != 0;
    KtTimer timer = timing ? execute_timer_start() : nullptr;
    KtNat32 word = 0;
    if (auto pre = ks_ss_hook_as<KtPreExecuteFunc>(KI_CB_PRE_EXECUTE)) result |= pre(&word);
    g_execute.current.store(id, std::memory_order_relaxed);
    g_execute.in_progress.store(true, std::memory_order_release);
    KtModuleExecuteFunc exec = ks_ss_module_execute(KI_ID_MODULE(id));
    // A process that runs out of memory in the standard library ends as one that
    // runs out of it anywhere: with the no-memory status.
    result |= exec ? ki::no_throw(KI_STATUS_NO_MEMORY, [&] { return exec(id); }) : KI_STATUS_FAIL;
    g_execute.in_progress.store(false, std::memory_order_release);
    if (auto post = ks_ss_hook_as<KtPostExecuteFunc>(KI_CB_POST_EXECUTE)) result |= post(word);
    if (timer) execute_timer_stop(timer);
  }
  result |= KsSystemStatusGet();
  if (result & 0x10u)
    ki::diagnostic(result, 205, KI_MODULE_SYSTEM, static_cast<KtInt32>(id),
                   static_cast<KtInt32>(KI_ID_MODULE(id)), static_cast<KtInt32>(KI_ID_INDEX(id)));
  return result;
}

KI_API KtStatus KiExecuteGet(KtNat32 *id) {
  if (!id) return KI_STATUS_BAD_ARG;
  if (!g_execute.in_progress.load(std::memory_order_acquire)) return KI_STATUS_FAIL;
  *id = g_execute.current.load(std::memory_order_relaxed);
  return 0;
}

KI_INNER KtStatus ks_ss_execute_set(KtNat32 id) {
  g_execute.current.store(id, std::memory_order_relaxed);
  return 0;
}

KI_API KtFunc KiCallBackGet(KtNat32 id) {
  if (!ks_ss_kernel_up()) return nullptr;
  KtNat32 module = KI_ID_MODULE(id);
  if (module == KI_MODULE_SYSTEM) {
    // A hook of module 1 is one load (the page-purge hook is not given out).
    const KtNat32 index = KI_ID_INDEX(id);
    if (ks_ss_hook_settable(index) && index != 0x11) return ks_ss_hooks[index].load(std::memory_order_acquire);
    return ks_ss_callback_get(id);
  }
  KtFunc word = nullptr;
  if (KtModuleCallBackFunc cb = ks_ss_module_callback(module)) cb(KI_CALLBACK_GET, id, &word);
  return word;
}

KI_API KtStatus KsCallBackSet(KtNat32 id, KtFunc function) {
  if (!ks_ss_kernel_up()) return KI_STATUS_BAD_ARG;
  KtNat32 module = KI_ID_MODULE(id);
  if (module == KI_MODULE_SYSTEM) return ks_ss_hook_set(id, function);
  KtModuleCallBackFunc cb = ks_ss_module_callback(module);
  if (!cb) return KI_STATUS_FAIL;
  KtFunc word = function;
  return cb(KI_CALLBACK_SET, id, &word);
}

KI_API KtStatus KiCallBackSet(KtNat32 id, KtFunc function) {
  KtStatus s = KsCallBackSet(id, function);
  if (s == 0) KiSystemUpdate();
  return s;
}
