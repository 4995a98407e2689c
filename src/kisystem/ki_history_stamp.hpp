/*
 * ki_history_stamp.hpp - the word every change to a history moves on. For module
 * code only.
 *
 * A history changes through the collection calls alone: an element added or removed,
 * an index made or re-sorted, the history destroyed, or a history element's version
 * set by its initialise call. Each of these moves the word on after its change, so a
 * module that read what it needed of a history while the word held one value (read
 * before it looked) may keep its answer for as long as the word holds that value.
 */
#ifndef KI_HISTORY_STAMP_HPP
#define KI_HISTORY_STAMP_HPP

#include <atomic>

#include "ki_types.h"

namespace ki {

extern std::atomic<KtNat32> g_history_stamp;  // never 0

inline KtNat32 history_stamp() { return g_history_stamp.load(std::memory_order_acquire); }

}  // namespace ki

#endif
