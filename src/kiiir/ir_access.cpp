// The store's bracket over a cache render or a regeneration: the object's layers and
// light-group slots made anew for caching, the root layer, and what a stopped cache
// render leaves behind.

#include "ir_layers.h"
#include "ir_store.h"
#include "ki_lighting.h"
#include "ki_support.hpp"

namespace ir {
namespace {

constexpr KtNat32 kScaleArg = 0;
constexpr KtFloat kSmallestScale = 1e-12f;

// The ids of the current light groups; groups of scale below the smallest are raised to
// it (a scale of 0 would leave nothing to re-scale later) and listed on the object.
KtStatus collect_groups(KtIIRObject *object, std::vector<KtNat32> &ids) {
  KtLightGroupReference list = KiLightGroupListGet();
  if (!list) return 0;
  KtLightGroupReference node = list;
  do {
    node = node->next;
    auto *group = static_cast<KtLightGroup *>(node->datum);
    try {
      ids.push_back(KiLightGroupGetId(group));
    } catch (const std::bad_alloc &) {
      return kNoMemory;
    }
    _data scale = ki::data_none();
    if (KiLightGroupGetArg(group, kScaleArg, &scale) == 0 && scale.value.flt < kSmallestScale) {
      _data raised = ki::data_float(kSmallestScale);
      KiLightGroupSetArg(group, kScaleArg, &raised);
      KtLightGroupReference ref = KiLightGroupReferenceCreate(group);
      if (!ref) return kNoMemory;
      object->raised_groups =
          KiLightGroupReferenceAppend(static_cast<KtLightGroupReference>(object->raised_groups), ref);
    }
  } while (node != list);
  return 0;
}

KtStatus start_caching(KtIIRObject *object, Context *c) {
  if (const KtStatus s = layers_reset(object)) return s;
  std::vector<KtNat32> ids;
  if (const KtStatus s = collect_groups(object, ids)) return s;
  c->light_groups->destroy();
  if (const KtStatus s = c->light_groups->initialise(ids.data(), static_cast<KtNat32>(ids.size()))) return s;
  return reset_slots(object, *c->light_groups);
}

}  // namespace

KtStatus access_begin(KtIIRObject *object, KtNat32 mode) {
  Context *c = context();
  if (!object || !c || !c->store || !c->descriptions) return kBadArg;
  if (mode != kModeCaching && mode != kModeRegenerating) return kBadArg;
  c->store->begin(object, mode);
  if (mode == kModeCaching)
    if (const KtStatus s = start_caching(object, c)) return s;
  if (!object->masks)
    if (const KtStatus s = reset_slots(object, *c->light_groups)) return s;
  if (!object->root) {
    KtStatus s = 0;
    object->root = layer_create(object, c->descriptions, nullptr, kKindRoot, &s);
    if (!object->root) return s;
    for (Layer *l = object->primary_set ? object->primary_set->first : nullptr; l; l = l->next)
      l->samples.also_mark(object->root->samples.region());
  }
  return c->descriptions->samples.make();
}

KtStatus access_end(KtIIRObject *object, KtNat32 mode) {
  Context *c = context();
  if (!object || !c || !c->store) return kBadArg;
  const KtStatus s = c->store->end();
  if (mode == kModeCaching && object->caching_state >= KI_IIR_CACHING_STOP_INTERRUPTED) {
    // A cache cut short is no cache: nothing of it stays.
    if (object->cached_state) KiModelStateDestroy(object->cached_state);
    if (object->compared_state) KiModelStateDestroy(object->compared_state);
    object->cached_state = object->compared_state = nullptr;
    layers_destroy(object);
    delete object->masks;
    object->masks = nullptr;
    object->cache_valid = 0;
  }
  return s;
}

}  // namespace ir
