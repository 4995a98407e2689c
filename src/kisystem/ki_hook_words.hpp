/*
 * ki_hook_words.hpp - the words behind module 1's settable call-backs, for module
 * code that reads one on every call of a hot path (KiCallBackGet answers the same
 * in a call). Not part of the call interface: the modules link the kernel
 * statically.
 */
#ifndef KI_HOOK_WORDS_HPP
#define KI_HOOK_WORDS_HPP

#include <array>
#include <atomic>

#include "ki_kernel.h"

/* Module 1's settable slots, ids 0x10000 .. 0x10017 (0x1000F and 0x10016 are not settable). */
constexpr KtNat32 kKsHookCount = 0x18;
extern std::array<std::atomic<KtFunc>, kKsHookCount> ks_ss_hooks;
/* The kernel is up: the module table exists and is initialised. */
extern std::atomic<bool> ks_ss_kernel_up_flag;

/* The journal's control word (control 0x10006): 0 while the kernel is down. */
extern std::atomic<KtBitfield> ks_ss_journal_control;

namespace ki {

/* Whether the journal is on: one load, for the public functions that journal. */
inline bool journal_on() { return (ks_ss_journal_control.load(std::memory_order_acquire) & 0x1u) != 0; }

/* What KiCallBackGet answers for a settable id of module 1 (other than the page-purge
 * hook, 0x10011, which it does not give out): one or two loads for a constant id. */
template <KtNat32 Id> inline KtFunc system_hook() {
  constexpr KtNat32 index = Id - KI_ID(KI_MODULE_SYSTEM, 0);
  static_assert(index < kKsHookCount && index != 0x0F && index != 0x16 && index != 0x11,
                "a settable slot of module 1 that KiCallBackGet gives out");
  if (!ks_ss_kernel_up_flag.load(std::memory_order_acquire)) return nullptr;
  return ks_ss_hooks[index].load(std::memory_order_acquire);
}

}  // namespace ki

#endif /* KI_HOOK_WORDS_HPP */
