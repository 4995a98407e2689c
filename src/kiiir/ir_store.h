// The store's access bracket over one cache render or regeneration: the flush of every
// open layer when the row changes and, while caching, the memory limit of the object.
#ifndef KI_IR_STORE_H
#define KI_IR_STORE_H

#include <vector>

#include "ir_samples.h"

namespace ir {

constexpr KtNat32 kModeCaching = 2, kModeRegenerating = 4;
constexpr KtStatus kInterrupted = 0x40u;

class SampleStore {
 public:
  void begin(KtIIRObject *object, KtNat32 mode);
  // The layer's sample at a pixel, for writing; null with the status when the row change
  // failed or caching stopped (0x40).
  KtNat32 *new_sample(LayerSamples &layer, KtInt32 x, KtInt32 y, KtStatus *status);
  KtNat32 *get_sample(LayerSamples &layer, KtInt32 x, KtInt32 y, bool *no_sample, KtStatus *status);
  KtStatus end();

 private:
  KtStatus change_row(KtInt32 y);
  KtStatus flush_all();
  KtStatus check_memory();
  void open(LayerSamples &layer);

  KtIIRObject *object_ = nullptr;
  KtNat32 mode_ = 0;
  KtInt32 row_ = 0;
  bool first_ = true;
  std::vector<LayerSamples *> open_;
};

}  // namespace ir

#endif
