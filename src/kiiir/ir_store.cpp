// Row changes and the memory limit of the sample store.

#include <algorithm>

#include "ir_store.h"
#include "ki_support.hpp"

namespace ir {

// Routes the sample and reflectance accesses of one render through a common row check, between
// begin and end. An access calls change_row, which on a new row flushes the layers listed so far
// and then checks the memory limit; after that the access lists its own layer and goes on to it.
// The object's caching_state carries the limit's verdict from check_memory to new_sample, which
// then refuses, and to end, which skips the flush after an outright stop. The lists hold borrowed
// pointers, so a listed layer must live until end or the next begin clears them.
void SampleStore::begin(KtIIRObject *object, KtNat32 mode) {
  object_ = object;
  mode_ = mode;
  first_ = true;
  open_.clear();
  open_reflectances_.clear();
  if (object) object->caching_state = 0;
}

// A layer is listed once however often it is used, so that flush_all and end handle it once.
void SampleStore::open(LayerReflectances &layer) {
  if (std::find(open_reflectances_.begin(), open_reflectances_.end(), &layer) == open_reflectances_.end())
    open_reflectances_.push_back(&layer);
}

KtNat32 SampleStore::slot_of(KtNat32 group) const {
  KtNat32 slot = 0;
  const Context *c = context();
  // lookup gets the address of `slot`, so after a failed lookup it is set to 0 again and not
  // relied on.
  if (c && c->light_groups && !c->light_groups->lookup(group, &slot)) slot = 0;
  return slot;
}

KtStatus SampleStore::store_reflectance(LayerReflectances &layer, KtNat32 group, KtNat32 cls, KtInt32 x, KtInt32 y,
                                        const KtColour &colour) {
  if (const KtStatus s = change_row(y)) return s;
  open(layer);
  return layer.store(slot_of(group), cls, x, y, colour);
}

KtStatus SampleStore::retrieve_reflectance(LayerReflectances &layer, KtNat32 group, KtNat32 cls, KtInt32 x,
                                           KtInt32 y, KtColour *colour, bool *found) {
  // Cleared before the row change, so that an early error return does not leave an old answer in
  // the caller's flag.
  if (found) *found = false;
  if (const KtStatus s = change_row(y)) return s;
  open(layer);
  return layer.retrieve(slot_of(group), cls, x, y, colour, found);
}

void SampleStore::open(LayerSamples &layer) {
  if (std::find(open_.begin(), open_.end(), &layer) == open_.end()) open_.push_back(&layer);
}

// The statuses are OR-ed: a failing layer does not keep the others from being flushed, and the
// result may mix the bits of several failures.
KtStatus SampleStore::flush_all() {
  KtStatus s = 0;
  for (LayerSamples *l : open_) s |= l->flush();
  for (LayerReflectances *l : open_reflectances_) s |= l->flush();
  return s;
}

// While caching, the hook decides what happens once the data pass the object's limit
// (0: no limit): continue, perhaps with another limit, or stop.
KtStatus SampleStore::check_memory() {
  if (mode_ != kModeCaching || !object_ || object_->memory_limit == 0) return 0;
  KtNat32 extra = 0;
  if (object_->screen_buffer) {
    _data d = ki::data_none();
    if (KiScreenBufferGetControl(static_cast<_KtScreenBuffer *>(object_->screen_buffer),
                                 KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY, &d) == 0)
      extra = d.value.nat32;
  }
  const std::uint64_t used = object_->data_memory + extra;
  // Use equal to the limit still passes: with a limit of 1000, 700 data bytes and 300 extra go on,
  // while 701 and 300 reach the hook. Once the state is a stop, the hook is not asked again.
  if (object_->memory_limit >= used || object_->caching_state > KI_IIR_CACHING_CONTINUE) return 0;
  Context *c = context();
  KtIIRMemoryLimitFunc hook = c ? c->memory_limit : ir_default_memory_limit_fun;
  KtNat32 limit = object_->memory_limit, state = object_->caching_state;
  _data typed = ki::data_nat32(extra);
  // The hook works on copies, so its answers reach the object only when it returns 0.
  if (const KtStatus s = hook(object_, &limit, &state, &typed)) return s;
  object_->memory_limit = limit;
  object_->caching_state = state;
  if (state > KI_IIR_CACHING_STOP) return kNotAvailable;
  if (state == KI_IIR_CACHING_STOP_INTERRUPTED && c && c->status_word) *c->status_word |= kInterrupted;
  // States 2 and 3 both end the access with kInterrupted; the context's status word is marked for
  // state 2 alone.
  return state >= KI_IIR_CACHING_STOP_INTERRUPTED ? kInterrupted : 0;
}

// The first access after begin never counts as a change: for rows 4, 4, 5 only the third access
// flushes. row_ is updated before the flush, so after a failure another access in the same row
// does not flush again.
KtStatus SampleStore::change_row(KtInt32 y) {
  const bool changed = !first_ && y != row_;
  first_ = false;
  row_ = y;
  if (!changed) return 0;
  if (const KtStatus s = flush_all()) return s;
  return check_memory();
}

KtNat32 *SampleStore::new_sample(LayerSamples &layer, KtInt32 x, KtInt32 y, KtStatus *status) {
  // Tested before the row change, so that a stopped caching flushes nothing more from here.
  if (object_ && object_->caching_state >= KI_IIR_CACHING_STOP_INTERRUPTED) {
    *status = kInterrupted;
    return nullptr;
  }
  if ((*status = change_row(y)) != 0) return nullptr;
  open(layer);
  return layer.write(x, y, status);
}

KtNat32 *SampleStore::get_sample(LayerSamples &layer, KtInt32 x, KtInt32 y, bool *no_sample, KtStatus *status,
                                 bool rewrite) {
  if ((*status = change_row(y)) != 0) return nullptr;
  open(layer);
  return layer.read(x, y, no_sample, status, rewrite);
}

KtStatus SampleStore::end() {
  KtStatus s = 0;
  if (!object_ || object_->caching_state != KI_IIR_CACHING_STOP) {
    // All layers are flushed before the first merge, so that no staged values are still
    // outstanding when layers are merged.
    s = flush_all();
    for (LayerReflectances *l : open_reflectances_)
      if (l->has_child()) s |= l->merge();
  }
  open_.clear();
  open_reflectances_.clear();
  object_ = nullptr;
  return s;
}

}  // namespace ir
