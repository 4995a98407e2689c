// Layers of an object: creation from a primitive, the sets by key and by pixel, the
// primary and linked layers, and their destruction.

#include <new>

#include "ir_layers.h"
#include "ki_material.h"
#include "ki_shader_instance.h"

namespace ir {

// Builds, finds and frees the layers of an object. A lookup derives a key from the primitive,
// searches a set's tree and, on a miss, makes a layer with a shared state and enters it in both
// the tree and the list of the set. Linked sets hang from their parent layer, so destroying a
// layer also destroys what was reached from it. The object's free lists and layer states must
// exist before a layer is made, and its memory counters rise and fall by the same amounts.
LayerKey primitive_key(KtPrim *primitive) {
  if (!primitive) return kNoPrimitiveKey;
  KtMaterial *material = KiPrimitiveGetMaterial(primitive);
  KtShader *space = KiPrimitiveGetTextureSpace(primitive);
  return layer_key(material ? KiMaterialGetId(material) : 0, space != nullptr, space ? KiShaderGetId(space) : 0,
                   KiContentsGetId(KiPrimitiveGetContents(primitive)));
}

KtNat32 primitive_flags(KtPrim *primitive) {
  KtNat32 count = 0, *codes = nullptr;
  // After a failed match the count is 0, so codes is not read and only the shaded and sided flags
  // can result.
  if (KiPropertiesMatch(KiPrimitiveGetContents(primitive), &count, &codes) != 0) count = 0;
  const KtPrimFlag flags = KiPrimitiveGetFlags(primitive);
  return layer_flags(codes, count, (flags & KI_PRIM_FLAG_TRANSFORMED) != 0, (flags & KI_PRIM_FLAG_SIDEDNESS) != 0);
}

Layer *layer_create(KtIIRObject *object, LayerDescriptions *d, KtPrim *primitive, KtNat32 kind, KtStatus *status) {
  *status = kNoMemory;
  void *record = KiFreeListAllocate(object->layers);
  if (!record) return nullptr;
  const KtNat32 flags = primitive ? primitive_flags(primitive) : layer_flag::kShaded;
  auto *layer = new (record) Layer(object, static_cast<_KtScreenBuffer *>(object->screen_buffer), d, flags);
  layer->primitive = primitive;
  layer->key = primitive_key(primitive);
  layer->kind = kind;
  // The state is acquired only once the samples exist, so one null test covers both failures, and
  // the status set at the top stands for either.
  layer->state = layer->samples.create() == 0 ? object->layer_states->acquire(layer->key, primitive) : nullptr;
  if (!layer->state) {
    // Placement new built the layer, so its destructor is called by hand before the record goes
    // back. The counters have not risen yet, which is why layer_destroy would be wrong here.
    layer->~Layer();
    KiFreeListDeallocate(object->layers, record);
    return nullptr;
  }
  // The layer's staging buffer counts in the data memory the memory limit watches, the
  // rest of its record in the bookkeeping.
  object->bookkeeping += sizeof(Layer) - kSampleStagingBytes;
  object->data_memory += kSampleStagingBytes;
  *status = 0;
  return layer;
}

void layer_destroy(KtIIRObject *object, Layer *layer) {
  if (!layer) return;
  // This recurses through set_destroy, down to layers without linked sets.
  for (LayerSet *&set : layer->linked) {
    set_destroy(object, set, true);
    set = nullptr;
  }
  if (layer->state) object->layer_states->release(layer->state);
  layer->~Layer();
  KiFreeListDeallocate(object->layers, layer);
  object->bookkeeping -= sizeof(Layer) - kSampleStagingBytes;
  object->data_memory -= kSampleStagingBytes;
}

LayerSet *set_create(KtIIRObject *object) {
  void *record = KiFreeListAllocate(object->sets);
  if (!record) return nullptr;
  object->bookkeeping += sizeof(LayerSet);
  return new (record) LayerSet;
}

void set_destroy(KtIIRObject *object, LayerSet *set, bool with_layers) {
  if (!set) return;
  for (Layer *l = set->first; l && with_layers;) {
    // The next pointer is read first because the layer's record is gone after the call.
    Layer *next = l->next;
    layer_destroy(object, l);
    l = next;
  }
  set->~LayerSet();
  KiFreeListDeallocate(object->sets, set);
  object->bookkeeping -= sizeof(LayerSet);
}

KtStatus set_add(LayerSet *set, Layer *layer) {
  if (!set || !layer) return kBadArg;
  try {
    // The tree comes first: a duplicate key or lack of memory returns before the list is touched,
    // so both always hold the same layers.
    if (!set->tree.emplace(layer->key, layer).second) return kBadArg;
  } catch (const std::bad_alloc &) {
    return kNoMemory;
  }
  layer->next = set->first;
  set->first = layer;
  return 0;
}

KtStatus set_remove(LayerSet *set, Layer *layer) {
  if (!set || !layer) return kBadArg;
  auto it = set->tree.find(layer->key);
  if (it == set->tree.end() || it->second != layer) return kEmptySet;
  set->tree.erase(it);
  // Walking the links instead of the layers lets the first layer be unhooked like any other. The
  // layer itself is not destroyed and passes to the caller.
  for (Layer **at = &set->first; *at; at = &(*at)->next)
    if (*at == layer) {
      *at = layer->next;
      break;
    }
  layer->next = nullptr;
  return 0;
}

KtStatus set_find(LayerSet *set, const LayerKey &key, Layer **layer) {
  *layer = nullptr;
  if (!set) return kEmptySet;
  auto it = set->tree.find(key);
  if (it == set->tree.end()) return kEmptySet;
  *layer = it->second;
  return 0;
}

Layer *set_find_by_pixel(LayerSet *set, KtInt32 x, KtInt32 y) {
  if (!set) return nullptr;
  for (Layer **at = &set->first; *at; at = &(*at)->next) {
    Layer *l = *at;
    if (!l->samples.holds(x, y) && !KiScreenBufferRegionContainsPixel(l->samples.region(), x, y)) continue;
    // Neighbouring pixels mostly show the same layer: the match leads the next walk.
    *at = l->next;
    // With A, B, C and a match at C, B now ends the list and the order becomes C, A, B. A match
    // already in front is unhooked and put back, leaving the order as it was.
    l->next = set->first;
    set->first = l;
    return l;
  }
  return nullptr;
}

namespace {

Layer *find_or_make(KtIIRObject *object, LayerDescriptions *d, LayerSet *set, Layer *parent, KtNat32 kind,
                    KtPrim *primitive, KtStatus *status) {
  Layer *layer = nullptr;
  if (set_find(set, primitive_key(primitive), &layer) == 0) {
    *status = 0;
    return layer;
  }
  if (!(layer = layer_create(object, d, primitive, kind, status))) return nullptr;
  layer->parent = parent;
  if ((*status = set_add(set, layer)) != 0) {
    // The set did not take the layer, so nothing else would free it.
    layer_destroy(object, layer);
    return nullptr;
  }
  // A primary layer's runs also mark the pixels of the root layer.
  if (!parent && object->root) layer->samples.also_mark(object->root->samples.region());
  return layer;
}

}  // namespace

Layer *primary_layer(KtIIRObject *object, LayerDescriptions *d, KtPrim *primitive, KtStatus *status) {
  if (!object || !d || !primitive || !object->primary_set) {
    *status = kBadArg;
    return nullptr;
  }
  return find_or_make(object, d, object->primary_set, nullptr, kKindPrimary, primitive, status);
}

Layer *linked_layer(KtIIRObject *object, LayerDescriptions *d, Layer *parent, KtNat32 ray_kind, KtPrim *primitive,
                    KtStatus *status) {
  if (!object || !d || !parent || ray_kind >= kRayKinds) {
    *status = kBadArg;
    return nullptr;
  }
  // A reference, so a new set is stored in the parent at once; if making the layer then fails, the
  // empty set stays for the next call. A null primitive is allowed here, and such layers share one
  // key, hence one per set.
  LayerSet *&set = parent->linked[ray_kind];
  if (!set && !(set = set_create(object))) {
    *status = kNoMemory;
    return nullptr;
  }
  return find_or_make(object, d, set, parent, ray_kind, primitive, status);
}

void layers_destroy(KtIIRObject *object) {
  // The primary layers were given the root's region to mark, so the root goes after them. The
  // purges come last, once the records have been returned.
  set_destroy(object, object->primary_set, true);
  object->primary_set = nullptr;
  layer_destroy(object, object->root);
  object->root = nullptr;
  KiFreeListPurge(object->layers);
  KiFreeListPurge(object->states);
  KiFreeListPurge(object->sets);
}

KtStatus layers_reset(KtIIRObject *object) {
  // The root is null after a reset, and primary layers made before a new root is set do not mark
  // one.
  layers_destroy(object);
  object->primary_set = set_create(object);
  return object->primary_set ? 0 : kNoMemory;
}

}  // namespace ir
