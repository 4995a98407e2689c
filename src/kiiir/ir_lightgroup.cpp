// The light-group map: light-group ids to dense slots, by index when the ids are dense
// and by bisection when they are not.

#include <algorithm>
#include <new>

#include "ir_internal.h"

namespace ir {

KtNat32 LightGroupMap::find(KtNat32 id) const {
  for (size_t i = 0; i < triples_.size(); ++i)
    if (triples_[i].id == id) return static_cast<KtNat32>(i);
  return kNoEntry;
}

KtStatus LightGroupMap::initialise(const KtNat32 *ids, KtNat32 count) {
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
      if (!triples_[at].live) ++live_;
      triples_[at].live = true;
      span_ = std::max(span_, triples_[at].slot + 1);
    }
    direct_.clear();
    sorted_.clear();
    const KtNat32 range = highest_ - lowest_;
    if (range - live_ + 1 < kDirectSlack) {
      mode_ = kDirect;
      direct_.assign(static_cast<size_t>(range) + 1, kNoEntry);
      for (size_t i = 0; i < triples_.size(); ++i)
        if (triples_[i].live) direct_[triples_[i].id - lowest_] = static_cast<KtNat32>(i);
    } else {
      mode_ = kSorted;
      for (size_t i = 0; i < triples_.size(); ++i)
        if (triples_[i].live) sorted_.push_back(static_cast<KtNat32>(i));
      std::sort(sorted_.begin(), sorted_.end(), [this](KtNat32 a, KtNat32 b) { return triples_[a].id < triples_[b].id; });
    }
  } catch (const std::bad_alloc &) {
    destroy();
    return kNoMemory;
  }
  return 0;
}

bool LightGroupMap::lookup(KtNat32 id, KtNat32 *slot) const {
  *slot = 0;
  const bool no_table = direct_.empty() && sorted_.empty();
  if (no_table || id == 1) return true;
  if (mode_ == kDirect) {
    const KtNat32 at = id - lowest_;  // below the lowest wraps past the table
    if (at >= direct_.size() || direct_[at] == kNoEntry) return false;
    *slot = triples_[direct_[at]].slot;
    return true;
  }
  const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                                   [this](KtNat32 index, KtNat32 key) { return triples_[index].id < key; });
  if (it == sorted_.end() || triples_[*it].id != id) return false;
  *slot = triples_[*it].slot;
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
