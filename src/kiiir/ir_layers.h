// Layers: the pixels at which one kind of surface is seen along one kind of ray path,
// with their samples and reflectances; the sets that hold them (a list and a tree by
// key), the primary layers of an object, the layers linked to them by ray kind and
// the root layer that covers every pixel showing a primitive.
#ifndef KI_IR_LAYERS_H
#define KI_IR_LAYERS_H

#include <map>

#include "ir_layer.h"
#include "ir_reflect.h"
#include "ir_samples.h"
#include "kigeom.h"

namespace ir {

constexpr KtNat32 kRayKinds = 4;
constexpr KtNat32 kKindRoot = 0, kKindPrimary = 5;
constexpr KtNat32 kActionFetch = 1, kActionShade = 2;
constexpr KtNat32 kFlags2Start = 8;
constexpr KtNat32 kFreeListLayer = 0x720004u;
constexpr KtStatus kEmptySet = KI_STATUS_FAIL;

struct Layer;

// The descriptions layers share, made once per context.
struct LayerDescriptions {
  SampleDescriptions samples;
  ReflectanceDescriptions reflectances;
};

// A set of layers: a list through the layers' next field (last match first) and a
// tree by layer key. Built in place in a record of the object's set free list.
struct LayerSet {
  Layer *first = nullptr;
  std::map<LayerKey, Layer *> tree;
};

struct Layer {
  Layer(KtIIRObject *object, _KtScreenBuffer *sb, LayerDescriptions *d, KtNat32 data_flags)
      : flags(data_flags), samples(sb, &d->samples, data_flags), reflectances(object, sb, &d->reflectances) {}
  Layer *parent = nullptr;
  Layer *next = nullptr;
  KtPrim *primitive = nullptr;
  KtNat32 flags;
  LayerKey key = kNoPrimitiveKey;
  KtNat32 flags2 = kFlags2Start;
  KtNat32 action = kActionFetch;
  KtNat32 kind = kKindRoot;
  LayerState *state = nullptr;
  LayerSet *linked[kRayKinds] = {};
  LayerSamples samples;
  LayerReflectances reflectances;
};

// The key and data flags of a primitive's layer, from its material, texture space,
// contents and their vertex properties.
LayerKey primitive_key(KtPrim *primitive);
KtNat32 primitive_flags(KtPrim *primitive);

// A new layer of the object for a primitive (null: a root or background layer).
Layer *layer_create(KtIIRObject *object, LayerDescriptions *d, KtPrim *primitive, KtNat32 kind, KtStatus *status);
// The layer with its linked layers, their planes and state references.
void layer_destroy(KtIIRObject *object, Layer *layer);

// Set operations; find answers kEmptySet (no layer) in an empty set.
LayerSet *set_create(KtIIRObject *object);
void set_destroy(KtIIRObject *object, LayerSet *set, bool with_layers);
KtStatus set_add(LayerSet *set, Layer *layer);
KtStatus set_remove(LayerSet *set, Layer *layer);
KtStatus set_find(LayerSet *set, const LayerKey &key, Layer **layer);
// The layer whose staged run or region holds the pixel, moved to the front.
Layer *set_find_by_pixel(LayerSet *set, KtInt32 x, KtInt32 y);

// The primary layer of a primitive, made and added when missing.
Layer *primary_layer(KtIIRObject *object, LayerDescriptions *d, KtPrim *primitive, KtStatus *status);
// The layer reached from `parent` along rays of `ray_kind` (0 to 3) at a primitive.
Layer *linked_layer(KtIIRObject *object, LayerDescriptions *d, Layer *parent, KtNat32 ray_kind, KtPrim *primitive,
                    KtStatus *status);

// Destroys every layer of the object (primary, linked and root) and gives it a new
// empty primary set; 0x20000006 when the set cannot be made.
KtStatus layers_reset(KtIIRObject *object);
void layers_destroy(KtIIRObject *object);

}  // namespace ir

#endif
