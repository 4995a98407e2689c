// IIR objects: creation with their layer-state and layer-set lists, the six object
// controls, the disk-cache path, the memory query, regeneration through the current
// object, and the two default hooks.

#include <cstring>
#include <new>

#include "ir_layers.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"

namespace ir {
namespace {

// Creates and destroys the objects that cache renders fill, and gives callers their controls,
// disk-cache path, memory figure and regeneration. What a render made is cleared separately from
// the parts an object has from creation, and destruction does both in that order. Processes find
// their object through the calling thread's context, so setting and regenerating go through its
// current pointer. The end holds the hooks a new context starts with: one ranks materials by
// number, the other lets caching go on.
constexpr KtNat32 kObjectControls = 6;
// Runs parallel to object_word(), so both must keep the same order. A write is checked against the
// type here, and a read is answered with it.
constexpr KtType kObjectControlTypes[kObjectControls] = {KI_TYPE_ENUM,    KI_TYPE_BOOLEAN,  KI_TYPE_NAT32,
                                                         KI_TYPE_BOOLEAN, KI_TYPE_BITFIELD, KI_TYPE_NAT32};
constexpr KtNat32 kQueryMemory = 0;
constexpr KtNat32 kLayersPerPage = 8;

// The default case stands for index 5. Callers test against kObjectControls first, as a larger
// index would also land on memory_limit.
KtNat32 *object_word(KtIIRObject *o, KtNat32 index) {
  switch (index) {
    case 0: return &o->control0;
    case 1: return &o->ray_tracing_off;
    case 2: return &o->max_ray_bounces;
    case 3: return &o->use_light_groups;
    case 4: return &o->control4;
    default: return &o->memory_limit;
  }
}

// Caps the figure where a plain cast would wrap: 4294967296 bytes would come out as 0.
KtNat32 clamp32(std::uint64_t bytes) { return bytes > kNat32Max ? kNat32Max : static_cast<KtNat32>(bytes); }

std::uint64_t screen_buffer_memory(const KtIIRObject *o) {
  // A missing buffer or a failed enquiry counts as 0, so the memory query still gets an answer.
  if (!o->screen_buffer) return 0;
  _data d = ki::data_none();
  return KiScreenBufferGetControl(static_cast<_KtScreenBuffer *>(o->screen_buffer), KI_CONTROL_SCREEN_BUFFER_MEMORY,
                                  &d) == 0
             ? d.value.nat32
             : 0;
}

std::uint64_t model_state_memory(KtModelState *state) { return state ? KiModelStateMemory(state) : 0; }

// Also serves a half-built object, whose unreached parts are still null from the zeroed record.
// The layer_states go before the states list they were built on. Render results are not freed
// here; clear_session() has to run first if there are any.
void free_parts(KtIIRObject *o) {
  if (o->sets) KiFreeListDestroy(o->sets);
  delete o->layer_states;
  if (o->states) KiFreeListDestroy(o->states);
  if (o->layers) KiFreeListDestroy(o->layers);
  if (o->disk_cache_path) KiDeallocate(o->disk_cache_path);
  KiDeallocate(o);
}

// Expects a zeroed record, which gives ray_tracing_off and memory_limit their starting 0. The
// bookkeeping count begins with the record itself and later follows the disk-cache path.
void set_object_defaults(KtIIRObject *o) {
  o->control0 = 2;
  o->max_ray_bounces = 5;
  o->use_light_groups = 1;
  o->control4 = 0xFFFFu;
  o->bookkeeping = sizeof(KtIIRObject);
}

}  // namespace

// Destroys what a cache render made: model states, layers, the screen buffer, the masks
// and the list of raised light groups (the groups stay).
void clear_session(KtIIRObject *o) {
  if (o->cached_state) KiModelStateDestroy(o->cached_state);
  if (o->compared_state) KiModelStateDestroy(o->compared_state);
  // Each pointer is nulled once its target is destroyed, so clearing an already cleared object
  // does no harm.
  o->cached_state = o->compared_state = nullptr;
  layers_destroy(o);
  if (o->screen_buffer) KiScreenBufferDestroy(static_cast<_KtScreenBuffer *>(o->screen_buffer));
  o->screen_buffer = nullptr;
  delete o->masks;
  o->masks = nullptr;
  if (o->raised_groups) KiLightGroupReferenceDestroy(static_cast<KtLightGroupReference>(o->raised_groups), 0);
  o->raised_groups = nullptr;
}

KtStatus reset_slots(KtIIRObject *object, const LightGroupMap &map) {
  if (!object) return kBadArg;
  object->previous_slot_count = object->slot_count;
  // One more than the live groups: three groups give 4, none gives 1.
  object->slot_count = 1 + map.live_count();
  if (!object->masks) object->masks = new (std::nothrow) PixelMasks;
  if (!object->masks) return kNoMemory;
  // Sized by the map's span and not by slot_count, because slot numbers index the masks and
  // LayerReflectances refuses a slot at or beyond the span.
  return object->masks->resize(map.slot_span());
}

}  // namespace ir

using namespace ir;

KI_API KtIIRObject *KiIIRObjectCreate(void) {
  auto *o = static_cast<KtIIRObject *>(KiAllocate(sizeof(KtIIRObject)));
  if (!o) return nullptr;
  std::memset(static_cast<void *>(o), 0, sizeof *o);
  set_object_defaults(o);
  // A layer carries its staging buffers and is larger than a default page.
  o->layers = KiFreeListCreateVariable(kFreeListLayer, sizeof(Layer), kLayersPerPage);
  // Each step runs only if the one before it succeeded and otherwise yields null, so the single
  // test of primary_set covers the whole chain.
  o->states = o->layers ? KiFreeListCreate(kFreeListLayerState, sizeof(LayerState)) : nullptr;
  o->sets = o->states ? KiFreeListCreate(kFreeListLayerSet, sizeof(LayerSet)) : nullptr;
  o->layer_states = o->sets ? new (std::nothrow) LayerStates(o->states) : nullptr;
  o->primary_set = o->layer_states ? set_create(o) : nullptr;
  if (!o->primary_set) {
    free_parts(o);
    return nullptr;
  }
  return o;
}

KI_API KtStatus KiIIRObjectDestroy(KtIIRObject *object) {
  if (!object) return 0;
  // Otherwise this thread's context would go on pointing at the freed object, and its next
  // regeneration would read it.
  if (Context *c = context(); c && c->current == object) c->current = nullptr;
  // Must precede free_parts(), which releases the record these pointers are read from and its free
  // lists.
  clear_session(object);
  free_parts(object);
  return 0;
}

KI_API KtStatus KiIIRObjectSetControl(KtIIRObject *object, KtNat32 index, _data *value) {
  if (!object || !value || index >= kObjectControls) return kBadArg;
  // Nothing is converted: index 1 wants KI_TYPE_BOOLEAN and refuses the same number sent as
  // KI_TYPE_NAT32.
  if (value->type != kObjectControlTypes[index]) return kBadArg;
  *object_word(object, index) = value->value.nat32;
  return 0;
}

KI_API KtStatus KiIIRObjectGetControl(KtIIRObject *object, KtNat32 index, _data *value) {
  if (!object || !value || index >= kObjectControls) return kBadArg;
  return ki::answer(value, ki::data_word(kObjectControlTypes[index], *object_word(object, index)));
}

KI_API KtStatus KiIIRObjectSet(KtIIRObject *object) {
  Context *c = context();
  if (!c) return kBadArg;
  // Stored unchecked and without taking ownership. Null leaves the thread with no current object,
  // which regenerate() answers with kBadArg under method 0.
  c->current = object;
  return 0;
}

KI_API KtIIRObject *KiIIRObjectGet(void) {
  Context *c = context();
  return c ? c->current : nullptr;
}

KI_API KtStatus KiIIRObjectDiskCache(KtIIRObject *object, const char *path) {
  if (!object) return kBadArg;
  // The new copy is complete before the old path is released. When memory runs out the object
  // keeps its path and count, and the object's own stored path may be passed in. A null path just
  // removes the old one.
  char *copy = nullptr;
  if (path) {
    const size_t size = std::strlen(path) + 1;
    copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(size)));
    if (!copy) return kNoMemory;
    std::memcpy(copy, path, size);
  }
  if (object->disk_cache_path) {
    // Counts the terminating zero, as the addition below does: "/tmp/c" takes 7 bytes off or puts
    // 7 on.
    object->bookkeeping -= std::strlen(object->disk_cache_path) + 1;
    KiDeallocate(object->disk_cache_path);
  }
  object->disk_cache_path = copy;
  if (copy) object->bookkeeping += std::strlen(copy) + 1;
  return 0;
}

KI_API KtStatus KiIIRObjectQuery(KtIIRObject *object, KtNat32 what, _data *value) {
  if (!object || !value) return kBadArg;
  if (what == kQueryMemory) {
    // Added up in 64 bits, since several 32-bit figures together can pass the 32-bit limit; the
    // cap is applied to the finished sum.
    const std::uint64_t bytes = screen_buffer_memory(object) + model_state_memory(object->cached_state) +
                                model_state_memory(object->compared_state) + object->bookkeeping;
    return ki::answer(value, ki::data_nat32(clamp32(bytes)));
  }
  // Other queries are passed on to the cached model state, so an object without one cannot answer
  // them.
  if (!object->cached_state) return kBadArg;
  return KiModelStateEnquire(object->cached_state, what, 0, nullptr, value);
}

KI_API KtStatus KiIIRObjectRegenerate(KtIIRObject *object) {
  Context *c = context();
  if (!c) return kBadArg;
  KtIIRObject *previous = c->current;
  // The process takes no object argument; regenerate() reads it from the context, so it is made
  // current for the length of the call.
  c->current = object;
  const KtStatus s = KiExecute(KI_PROCESS_IIR_REGENERATE);
  // The execute may have run on another thread's context copy; this thread's is restored.
  if (Context *own = context()) own->current = previous;
  return s;
}

KI_API KtStatus KiIIRObjectSave(KtIIRObject *, const char *) { return kNotAvailable; }
// Loading is as unavailable as saving: answering 0 would report a cache that was never read.
KI_API KtStatus KiIIRObjectLoad(KtIIRObject *, const char *) { return kNotAvailable; }
KI_API KtStatus KiPrimitiveSetIIRObject(struct _prim *, KtIIRObject *) { return kNotAvailable; }

/* ---- default hooks ----------------------------------------------------------------------------------------------- */

namespace {
constexpr KtNat32 kFlagShaded = 0x20000u, kFlagModI = 0x8000u, kFlagReverse = 0x10000u;
constexpr KtNat32 kPriorityEdited = 100001, kPriorityBackground = 100000;
// Four bands, each 24750 wide, which is 247.5 times 100 percent. With the floor added the last one
// ends at 74250 + 24750 + 1000 = 100000, the background's priority, and the edited material's
// 100001 lies above them all. This holds for percentages from 0 to 100.
constexpr KtNat32 kBaseShadedModI = 0, kBaseShaded = 24750, kBaseReverse = 49500, kBasePlain = 74250;
constexpr KtDouble kPerPercent = 247.5;
constexpr KtNat32 kPriorityFloor = 1000;

// kFlagModI counts only together with kFlagShaded, and kFlagReverse only without it: 0x28000 gives
// 0, 0x30000 gives 24750 and 0x10000 gives 49500.
KtNat32 priority_base(KtNat32 flags) {
  if (flags & kFlagShaded) return (flags & kFlagModI) ? kBaseShadedModI : kBaseShaded;
  return (flags & kFlagReverse) ? kBaseReverse : kBasePlain;
}
}  // namespace

KI_API KtStatus ks_ir_standard_priority_fun(struct _KtMaterial *material, KtDouble percentage, KtNat32 flags,
                                      KtNat32 *priority) {
  // Worked through for flags 0x10000 and 33 percent: 49500 + 8167 (8167.5 cut by the cast) + 1000
  // = 58667.
  if (!priority) return kBadArg;
  Context *c = context();
  // The null test on edit_material matters when no material is being edited: a null material would
  // match it and get 100001 instead of 100000. Without a context the ranking still works, just
  // with no edited material.
  if (c && c->edit_material && c->edit_material == material) {
    *priority = kPriorityEdited;
  } else if (!material) {
    *priority = kPriorityBackground;
  } else {
    *priority = priority_base(flags) + static_cast<KtNat32>(kPerPercent * percentage) + kPriorityFloor;
  }
  return 0;
}

KI_API KtStatus ir_default_memory_limit_fun(KtIIRObject *, KtNat32 *, KtNat32 *state, _data *) {
  // The other arguments are ignored, so this hook never asks for caching to stop, whatever limit
  // the object carries.
  if (!state) return kBadArg;
  *state = KI_IIR_CACHING_CONTINUE;
  return 0;
}
