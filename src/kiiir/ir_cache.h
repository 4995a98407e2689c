// The cache render's shading state and body (processes 0x720001-0x720003, 0x720005,
// 0x720006).
#ifndef KI_IR_CACHE_H
#define KI_IR_CACHE_H

#include <vector>

#include "ir_internal.h"

struct _KtLightSource;

namespace ir {

struct Layer;

// The state of the point being shaded while caching or regenerating, with a stack of
// the states of the rays that led to it. The stack has room for 2 x D + 2 states, D the
// standard renderer's ray depth at the start: a push past it is refused rather than
// written beyond the end.
class ShadeState {
 public:
  static constexpr KtInt32 kOutside = -1, kEye = 5;

  // Saves the controls the render changes and sets the depth limits (mode 2 caching,
  // 4 regenerating). Out of memory: 0x20000006.
  KtStatus begin(KtIIRObject *object, KtNat32 mode);
  // Puts the controls back and frees the stack; a second call does nothing.
  KtStatus end();
  bool active() const { return active_; }

  // Saves the current state; the current layer becomes the parent. False when the
  // stack is full (nothing changed).
  bool push(KtInt32 ray_kind);
  // Restores the last pushed state; false when none is left.
  bool pop();

  KtNat32 mode = 0;
  KtNat32 *sample = nullptr;
  Layer *layer = nullptr, *parent = nullptr;
  KtInt32 ray_kind = kOutside;
  KtInt32 x = 0, y = 0;  // the pixel being shaded
  KtNat32 depth = 0, max_depth = 0;
  KtFloat weight = 1.0f, min_weight = 1.0f;
  bool parallel_view = false;  // the eye rays of the view at the begin are parallel
  size_t capacity() const { return stack_.capacity(); }

 private:
  struct Saved {
    KtNat32 *sample;
    KtNat32 mode;
    Layer *layer, *parent;
    KtInt32 ray_kind;
  };
  KtIIRObject *object_ = nullptr;
  std::vector<Saved> stack_;
  size_t room_ = 0;
  _data saved_tolerance_{}, saved_depth_{};
  bool have_tolerance_ = false, have_depth_ = false, active_ = false;
};

ShadeState &shade_state();

// The module's light source and collector: made at the module's start (0x20000006
// when they cannot be) and destroyed at its end; in the light evaluation while caching
// or regenerating. The end is safe to call twice.
KtStatus light_plugs_start();
void light_plugs_stop();
KtStatus light_plugs_begin(KtIIRObject *object);
KtStatus light_plugs_end();
_KtLightSource *light_source();  // the module's source

// The cache body for process `id`: renders through the id's base process into the
// current object's screen buffer, caching for the caching ids.
KtStatus cache_render(Context *c, KtNat32 id);

}  // namespace ir

#endif
