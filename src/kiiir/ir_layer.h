// Layer tags, the data flags a primitive's layer starts with, and the layer states an
// object shares among the layers of one tag.
#ifndef KI_IR_LAYER_H
#define KI_IR_LAYER_H

#include <map>
#include <tuple>

#include "ir_internal.h"

namespace ir {

// The key of a layer in its set and of its layer state: each id in a field of its own,
// so that no two (material, texture space, contents) share a key. Layers without a
// primitive all have the key kNoPrimitiveKey.
struct LayerKey {
  KtNat32 material, texture_space, contents;
  friend bool operator<(const LayerKey &a, const LayerKey &b) {
    return std::tie(a.contents, a.texture_space, a.material) < std::tie(b.contents, b.texture_space, b.material);
  }
  friend bool operator==(const LayerKey &a, const LayerKey &b) {
    return a.material == b.material && a.texture_space == b.texture_space && a.contents == b.contents;
  }
};
constexpr LayerKey kNoPrimitiveKey{kNat32Max, kNat32Max, kNat32Max};

// A primitive's key; a primitive without texture space has texture-space field 0.
LayerKey layer_key(KtNat32 material_id, bool has_texture_space, KtNat32 texture_space_id, KtNat32 contents_id);

// Sample data a layer keeps, by the vertex properties of its primitive.
namespace layer_flag {
constexpr KtNat32 kTransformed = 0x2, kWorldPoint = 0x4, kShadingNormal = 0x8, kTexture = 0x60, kParameters = 0x80,
                  kDerivatives = 0x100, kAbs = 0x200, kGauss = 0x400, kMean = 0x800, kMin = 0x1000, kMax = 0x2000,
                  kColour = 0x4000, kGeometry = 0x8010, kShaded = 0x20000, kSided = 0xC0000;
}
// The flags of a new layer: always the shaded colour, then one group per vertex
// property code present, the transform and the sidedness of the primitive.
KtNat32 layer_flags(const KtNat32 *codes, KtNat32 count, bool transformed, bool sided);

// The state all layers of one key share, counted by the layers that use it.
struct LayerState {
  LayerKey key;
  void *primitive;
  void *material;
  KtNat32 flags;
  KtNat32 link_state[4];
  KtNat32 references;
};
constexpr KtNat32 kStateNoPrimitive = 0x1;
constexpr KtNat32 kLinkCleared = 4;

// An object's layer states by key, their records from the object's state free list.
class LayerStates {
 public:
  explicit LayerStates(KtFreeList records) : records_(records) {}
  ~LayerStates();
  // The state of the key with one more reference, made when missing (null when out of memory).
  LayerState *acquire(const LayerKey &key, void *primitive);
  // Drops a reference; the state goes with its last one.
  KtStatus release(LayerState *state);
  size_t size() const { return tree_.size(); }
  template <class F>
  void for_each(F f) const {
    for (const auto &entry : tree_) f(entry.second);
  }

 private:
  KtFreeList records_;
  std::map<LayerKey, LayerState *> tree_;
};

}  // namespace ir

#endif
