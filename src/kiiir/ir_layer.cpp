// Layer tags, the initial flags of a layer and the shared layer states.

#include <new>

#include "ir_layer.h"

namespace ir {
namespace {

// Turns a primitive's ids and vertex properties into a layer key and data flags, and keeps one
// counted state record for each key. Callers pair an acquire with a release of the same pointer;
// the record leaves the map and returns to the free list at the last release. States still held
// when the store is destroyed go back then, so the free list must outlive the store.
struct PropertyFlags {
  KtNat32 code, flags;
};
// Vertex property codes and the sample data they give a layer.
constexpr PropertyFlags kPropertyFlags[] = {
    {0x401, layer_flag::kWorldPoint | layer_flag::kGeometry},
    {0x404, layer_flag::kColour},
    {0x406, layer_flag::kShadingNormal},
    {0x40A, layer_flag::kTexture},
    {0x407, layer_flag::kParameters},
    {0x409, layer_flag::kDerivatives},
    {0x414, layer_flag::kGauss},
    {0x415, layer_flag::kMean},
    {0x416, layer_flag::kAbs},
    {0x417, layer_flag::kMin},
    {0x418, layer_flag::kMax},
};
constexpr KtNat32 kPointProperty = 0x401;

}  // namespace

LayerKey layer_key(KtNat32 material_id, bool has_texture_space, KtNat32 texture_space_id, KtNat32 contents_id) {
  return LayerKey{material_id, has_texture_space ? texture_space_id : 0, contents_id};
}

KtNat32 layer_flags(const KtNat32 *codes, KtNat32 count, bool transformed, bool sided) {
  KtNat32 flags = layer_flag::kShaded;
  for (KtNat32 i = 0; i < count; ++i) {
    // Codes missing from the table add nothing and repeated ones change nothing. A transformed
    // primitive with only 0x401 gets 0x20000 | 0x8014 | 0x2 = 0x28016.
    for (const PropertyFlags &p : kPropertyFlags)
      if (p.code == codes[i]) flags |= p.flags;
    if (codes[i] == kPointProperty && transformed) flags |= layer_flag::kTransformed;
  }
  if (sided) flags |= layer_flag::kSided;
  return flags;
}

LayerStates::~LayerStates() {
  for (auto &[key, state] : tree_) KiFreeListDeallocate(records_, state);
}

LayerState *LayerStates::acquire(const LayerKey &key, void *primitive) {
  // On a hit the primitive argument is ignored: the state keeps the one it was made with.
  if (auto it = tree_.find(key); it != tree_.end()) {
    ++it->second->references;
    return it->second;
  }
  auto *s = static_cast<LayerState *>(KiFreeListAllocate(records_));
  if (!s) return nullptr;
  *s = LayerState{key, primitive, nullptr, primitive ? 0 : kStateNoPrimitive,
                  {kLinkCleared, kLinkCleared, kLinkCleared, kLinkCleared}, 1};
  try {
    tree_.emplace(key, s);
  } catch (const std::bad_alloc &) {
    // The map did not take the record, so it must go back here or be lost.
    KiFreeListDeallocate(records_, s);
    return nullptr;
  }
  return s;
}

KtStatus LayerStates::release(LayerState *state) {
  if (!state) return kBadArg;
  auto it = tree_.find(state->key);
  if (it == tree_.end() || it->second != state) return kBadArg;
  if (--state->references > 0) return 0;
  tree_.erase(it);
  return KiFreeListDeallocate(records_, state);
}

}  // namespace ir
