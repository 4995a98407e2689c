// What changed in the scene since it was cached, and which primary layers a
// regeneration must recompute.
#ifndef KI_IR_CHANGES_H
#define KI_IR_CHANGES_H

#include <vector>

#include "ir_layers.h"

namespace ir {

// Bits of a layer state set by change detection.
namespace change {
constexpr KtNat32 kNoPrimitive = 0x1, kKeptOnReset = 0x3, kReshade = 0x4, kChecked = 0x10, kDropReflectances = 0x20,
                  kDropLinked = 0x40, kLinkedDropped = 0x8000, kReflectancesDropped = 0x10000,
                  kLinkedChanged = 0x20000;
// Re-shade with the reflectances computed anew.
constexpr KtNat32 kRelight = kReshade | kDropReflectances | kReflectancesDropped;
// Trace the rays of some kinds anew.
constexpr KtNat32 kRetrace = kDropLinked | kLinkedDropped | kLinkedChanged;
}  // namespace change

constexpr KtNat32 kLinkValid = 0, kLinkTraceAnew = 3;
constexpr KtNat32 kActionTrace = 0, kActionEmptyShade = 3, kActionEmptyFetch = 4, kActionChecking = 5;

// The primary layers to recompute, each with the action for its pixels.
struct Regeneration {
  std::vector<Layer *> layers;
  bool lighting_changed = false;
  bool recompute_background = false;
};

// The compared scene of a regeneration: a snapshot of now, taken when the cached one
// may be reused (else the pre-conditions' answer, and no compared scene).
KtStatus scene_regenerate_begin(KtIIRObject *object);
// Walks the layers against the cached and compared scenes; no list after a failed
// comparison of the whole scene.
KtStatus layers_for_regeneration(KtIIRObject *object, Regeneration *out);
// After a regeneration that recomputed layers the compared scene becomes the cached one;
// otherwise it goes.
KtStatus scene_update(KtIIRObject *object, KtStatus status, bool regenerated);

}  // namespace ir

#endif
