// The store's access bracket over one cache render or regeneration: the flush of every
// open layer when the row changes and, while caching, the memory limit of the object.
#ifndef KI_IR_STORE_H
#define KI_IR_STORE_H

#include <vector>

#include "ir_reflect.h"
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
  // With `rewrite` the run's shaded colours go back to the planes at its flush.
  KtNat32 *get_sample(LayerSamples &layer, KtInt32 x, KtInt32 y, bool *no_sample, KtStatus *status,
                      bool rewrite = false);
  // A reflectance of a layer at a pixel by light-group id (an unknown id: slot 0).
  KtStatus store_reflectance(LayerReflectances &layer, KtNat32 group, KtNat32 cls, KtInt32 x, KtInt32 y,
                             const KtColour &colour);
  KtStatus retrieve_reflectance(LayerReflectances &layer, KtNat32 group, KtNat32 cls, KtInt32 x, KtInt32 y,
                                KtColour *colour, bool *found);
  // Unless caching stopped outright: flushes every open layer and merges the layers
  // that have a child.
  KtStatus end();

 private:
  KtStatus change_row(KtInt32 y);
  KtStatus flush_all();
  KtStatus check_memory();
  void open(LayerSamples &layer);
  void open(LayerReflectances &layer);
  KtNat32 slot_of(KtNat32 group) const;

  KtIIRObject *object_ = nullptr;
  KtNat32 mode_ = 0;
  KtInt32 row_ = 0;
  bool first_ = true;
  std::vector<LayerSamples *> open_;
  std::vector<LayerReflectances *> open_reflectances_;
};

// The bracket of a cache render (mode 2: the object's layers made anew, the light
// groups' slots, the root layer) or a regeneration (mode 4), through the thread's store.
KtStatus access_begin(KtIIRObject *object, KtNat32 mode);
// Flushes and merges; a cache render that stopped drops what it cached.
KtStatus access_end(KtIIRObject *object, KtNat32 mode);

}  // namespace ir

#endif
