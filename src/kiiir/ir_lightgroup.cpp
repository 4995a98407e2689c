// The light-group map: light-group ids to dense slots, by index when the ids are dense
// and by bisection when they are not.

#include <algorithm>
#include <new>

#include "ir_internal.h"

namespace ir {

// Gives each light-group id a slot that it keeps until destroy, and rebuilds the lookup table from
// the live groups at each initialise. Groups no longer listed stay in the triples as not live,
// which is what preserves their slots. The per-pixel masks, indexed by the same slots, are sized
// here too.
KtNat32 LightGroupMap::find(KtNat32 id) const {
  for (size_t i = 0; i < triples_.size(); ++i)
    if (triples_[i].id == id) return static_cast<KtNat32>(i);
  return kNoEntry;
}

KtStatus LightGroupMap::initialise(const KtNat32 *ids, KtNat32 count) {
  // An empty list leaves the earlier map as it was.
  if (count == 0 || !ids) return 0;
  try {
    const auto [lo, hi] = std::minmax_element(ids, ids + count);
    lowest_ = *lo;
    highest_ = *hi;
    if (triples_.empty()) {
      triples_.reserve(kGrowth);
      triples_.push_back({0, 1, false});  // slot 0 is the reserved group 1's
    }
    for (Triple &t : triples_) t.live = false;
    live_ = 0;
    span_ = 1;
    for (KtNat32 k = 0; k < count; ++k) {
      KtNat32 at = find(ids[k]);
      if (at == kNoEntry) {
        if (triples_.size() == triples_.capacity()) triples_.reserve(triples_.size() + kGrowth);
        at = static_cast<KtNat32>(triples_.size());
        triples_.push_back({at, ids[k], false});
      }
      // An id listed twice counts once.
      if (!triples_[at].live) ++live_;
      triples_[at].live = true;
      span_ = std::max(span_, triples_[at].slot + 1);
    }
    direct_.clear();
    sorted_.clear();
    const KtNat32 range = highest_ - lowest_;
    // The left side is the number of gaps a direct table would have. Ids 10 and 12 give 2 - 2 + 1
    // = 1, so direct; 5, 7 and 5000 give 4993, so sorted. For consecutive ids the unsigned
    // subtraction wraps and the + 1 brings it back to 0.
    if (range - live_ + 1 < kDirectSlack) {
      mode_ = kDirect;
      direct_.assign(static_cast<size_t>(range) + 1, kNoEntry);
      for (size_t i = 0; i < triples_.size(); ++i)
        if (triples_[i].live) direct_[triples_[i].id - lowest_] = static_cast<KtNat32>(i);
    } else {
      mode_ = kSorted;
      for (const Triple &t : triples_)
        if (t.live) sorted_.push_back({t.id, t.slot});
      std::sort(sorted_.begin(), sorted_.end(), [](const IdSlot &a, const IdSlot &b) { return a.id < b.id; });
    }
  } catch (const std::bad_alloc &) {
    // Running out of memory also forgets the slots given so far.
    destroy();
    return kNoMemory;
  }
  return 0;
}

bool LightGroupMap::lookup_sorted(KtNat32 id, KtNat32 *slot) const {
  // Bisection without branches on the comparison: the range halves each step.
  const IdSlot *base = sorted_.data();
  size_t n = sorted_.size();
  // Needs at least one entry. Five entries shrink to 3, 2, then 1, leaving the last id not above
  // the wanted one, or the first entry.
  while (n > 1) {
    const size_t half = n / 2;
    base = base[half].id <= id ? base + half : base;
    n -= half;
  }
  if (base->id != id) return false;
  *slot = base->slot;
  return true;
}

void LightGroupMap::destroy() {
  triples_ = {};
  direct_ = {};
  sorted_ = {};
  lowest_ = highest_ = live_ = 0;
  span_ = 1;
  mode_ = kDirect;
}

KtStatus PixelMasks::resize(KtNat32 slot_span) {
  try {
    // A span of 3 gives six words: 0 to 2 fetched, 3 to 5 stored.
    words.assign(2 * static_cast<size_t>(slot_span), 0);
  } catch (const std::bad_alloc &) {
    words.clear();
    span = 0;
    return kNoMemory;
  }
  span = slot_span;
  return 0;
}

}  // namespace ir
