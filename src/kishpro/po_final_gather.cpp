// The final-gather registry: classes of six call-backs under their keys in a binary
// tree of the module context, and the data records that tie one use of a class to
// its owner. The registry block is made once with the master context and shared by
// the thread copies; the data records' free list is what the rendering threads share.

#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "ki_final_gather.h"
#include "ki_support.hpp"
#include "po_internal.h"

namespace po {
namespace {

constexpr KtStatus kRefused = KI_STATUS_ERROR | KI_COND_BAD_ARG;    // 0x40000012
constexpr KtStatus kNoRecord = KI_STATUS_FATAL_MEMORY;              // 0x40000006
constexpr KtStatus kListMissing = KI_STATUS_ERROR | KI_COND_VM;     // 0x40000022
constexpr KtStatus kUnhandled = KI_STATUS_WARNING | KI_COND_BAD_ARG;
constexpr KtStatus kNotFound = 2;                                   // the tree's answer for a key not in it
constexpr KtNat32 kBegun = 1;
constexpr double kShortestDirection = 1e-6;

void *tree_key(KtNat32 key) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(key)); }

// The block of the master context (or of the thread's copy, which shares it); null
// where the module is not installed or its registry could not be made. Only the
// set-up of classes and the beginning and end of a use come here, not the queries.
GatherRegistry *registry() {
  Context *c = context_checked();
  return c && c->gather.classes ? &c->gather : nullptr;
}

// The class under `key`, or null (key 0 is never registered).
KtFinalGatherClass *find_class(KtNat32 key) {
  GatherRegistry *r = key ? registry() : nullptr;
  void *found = nullptr;
  if (r) KiBinaryTreeGetData(r->classes, tree_key(key), &found);
  return static_cast<KtFinalGatherClass *>(found);
}

KtStatus unknown_class(KtNat32 key) {
  return ki::diagnostic(kRefused, KI_DIAG_FINAL_GATHER_UNKNOWN_CLASS, KI_MODULE_PRO_SHADERS, key);
}

// The word of a class that holds the call-back of a slot.
KtFunc *slot_word(KtFinalGatherClass *c, KtNat32 slot) {
  switch (slot) {
    case KI_FINAL_GATHER_SLOT_BEGIN: return &c->begin;
    case KI_FINAL_GATHER_SLOT_END: return &c->end;
    case KI_FINAL_GATHER_SLOT_SET_ARG: return &c->set_arg;
    case KI_FINAL_GATHER_SLOT_GET_ARG: return &c->get_arg;
    case KI_FINAL_GATHER_SLOT_SAMPLES: return &c->samples;
    case KI_FINAL_GATHER_SLOT_IRRADIANCE: return &c->irradiance;
    default: return nullptr;
  }
}

// The class's word for a slot, after the key and the slot were checked.
KtStatus class_slot(KtNat32 key, KtNat32 slot, KtFunc **word) {
  KtFinalGatherClass *c = find_class(key);
  if (!c) return unknown_class(key);
  if (!(*word = slot_word(c, slot)))
    return ki::diagnostic(kRefused, KI_DIAG_FINAL_GATHER_BAD_SLOT, KI_MODULE_PRO_SHADERS, slot);
  return 0;
}

template <typename F> F call_back(const KtFinalGatherData *d, KtFunc KtFinalGatherClass::*word) {
  return d->cls ? reinterpret_cast<F>(d->cls->*word) : nullptr;
}

void release_record(KtFinalGatherData *d) {
  if (GatherRegistry *r = registry()) KiFreeListDeallocate(r->data_records, d);
}

KtStatus unhandled_argument(const char *operation, KtNat32 key, KtStatus status) {
  ki::diagnostic(kUnhandled, KI_DIAG_FINAL_GATHER_UNHANDLED_ARG, KI_MODULE_PRO_SHADERS, operation, key);
  return status;
}

}  // namespace

KtStatus ks_po_gathr_init(GatherRegistry *block) {
  if (!block) return kRefused;
  block->classes = KiBinaryTreeCreate(nullptr);
  block->class_records = KiFreeListCreate(KI_FREELIST_FINAL_GATHER_CLASS, sizeof(KtFinalGatherClass));
  block->data_records = KiFreeListCreate(KI_FREELIST_FINAL_GATHER_DATA, sizeof(KtFinalGatherData));
  if (block->classes && block->class_records && block->data_records) return 0;
  // A registry made in part is no registry: nothing is left behind.
  if (block->classes) KiBinaryTreeDestroy(block->classes);
  for (KtFreeList l : {block->class_records, block->data_records})
    if (l) KiFreeListDestroy(l);
  *block = GatherRegistry{};
  return kNoRecord;
}

KtStatus ks_po_gathr_term(GatherRegistry *block) {
  if (!block) return kRefused;
  KtStatus s = block->classes ? KiBinaryTreeDestroy(block->classes) : 0;
  for (KtFreeList l : {block->class_records, block->data_records})
    s |= l ? KiFreeListDestroy(l) : kListMissing;
  *block = GatherRegistry{};
  return s;
}

}  // namespace po

using namespace po;

/* ---- the registry ------------------------------------------------------------------------ */

KI_API KtStatus KiFinalGatherClassCreate(KtNat32 key) {
  if (key == 0) return 0;
  GatherRegistry *r = registry();
  if (!r) return kRefused;
  void *found = nullptr;
  const KtStatus lookup = KiBinaryTreeGetData(r->classes, tree_key(key), &found);
  if (found) return kRefused;
  if (lookup != kNotFound) return lookup;
  auto *c = static_cast<KtFinalGatherClass *>(KiFreeListAllocate(r->class_records));
  if (!c) return kNoRecord;
  *c = KtFinalGatherClass{};
  const KtStatus s = KiBinaryTreeInsert(r->classes, tree_key(key), c);
  if (s != 0) KiFreeListDeallocate(r->class_records, c);
  return s;
}

KI_API KtStatus KiFinalGatherClassDestroy(KtNat32 key) {
  if (key == 0) return 0;
  GatherRegistry *r = registry();
  if (!r) return kRefused;
  void *found = nullptr;
  const KtStatus lookup = KiBinaryTreeGetData(r->classes, tree_key(key), &found);
  if (!found) return lookup;
  return KiBinaryTreeRemove(r->classes, tree_key(key)) | KiFreeListDeallocate(r->class_records, found);
}

KI_API KtStatus KiFinalGatherClassSetCallBack(KtNat32 key, KtNat32 slot, KtFunc callback) {
  KtFunc *word = nullptr;
  if (const KtStatus s = class_slot(key, slot, &word)) return s;
  *word = callback;
  return 0;
}

KI_API KtStatus KiFinalGatherClassGetCallBack(KtNat32 key, KtNat32 slot, KtFunc *callback) {
  if (!callback) return kRefused;
  KtFunc *word = nullptr;
  if (const KtStatus s = class_slot(key, slot, &word)) return s;
  *callback = *word;
  return 0;
}

/* ---- one use of a class ------------------------------------------------------------------- */

KI_API KtStatus KiFinalGatherBegin(void *owner, KtNat32 key, KtFinalGatherData **data) {
  if (!data) return kRefused;
  *data = nullptr;
  KtFinalGatherClass *c = find_class(key);
  if (!c) return unknown_class(key);
  auto *d = static_cast<KtFinalGatherData *>(KiFreeListAllocate(registry()->data_records));
  if (!d) return kNoRecord;
  *d = KtFinalGatherData{owner, nullptr, 0, 0, c};
  auto begin = reinterpret_cast<KtFinalGatherBeginFunc>(c->begin);
  if (!begin) {
    d->state = kBegun;
    *data = d;
    return 0;
  }
  KtFinalGatherData *designated = d;
  const KtStatus s = begin(owner, key, &designated);
  // A class may hand out a record of its own instead; then the one made here goes,
  // and a class that leaves no record has not begun.
  if (s != 0 || designated != d) release_record(d);
  if (s != 0) return s;
  if (!designated) return kRefused;
  designated->state = kBegun;
  *data = designated;
  return 0;
}

KI_API KtStatus KiFinalGatherEnd(KtFinalGatherData *data) {
  auto end = data && data->state == kBegun ? call_back<KtFinalGatherEndFunc>(data, &KtFinalGatherClass::end) : nullptr;
  if (!end) return kRefused;
  const KtStatus s = end(data);
  GatherRegistry *r = registry();
  return s | (r ? KiFreeListDeallocate(r->data_records, data) : kRefused);
}

KI_API KtStatus KiFinalGatherIrradiance(KtFinalGatherData *data, const KtPoint *point, const KtVector *direction,
                                        KtColour *colour, KtBoolean *lit) {
  if (!data || data->state != kBegun || !direction) return kRefused;
  const double x = direction->x, y = direction->y, z = direction->z;
  const double length = std::sqrt(x * x + y * y + z * z);
  if (!(length >= kShortestDirection))
    return ki::diagnostic(kRefused, KI_DIAG_FINAL_GATHER_NO_DIRECTION, KI_MODULE_PRO_SHADERS);
  auto irradiance = call_back<KtFinalGatherIrradianceFunc>(data, &KtFinalGatherClass::irradiance);
  if (!irradiance) return kRefused;
  const double inverse = 1.0 / length;
  const KtVector unit{static_cast<KtFloat>(x * inverse), static_cast<KtFloat>(y * inverse),
                      static_cast<KtFloat>(z * inverse)};
  return irradiance(data, point, &unit, colour, lit);
}

KI_API KtStatus KiFinalGatherSamples(KtFinalGatherData *data, const KtPoint *point, const KtVector *direction,
                                     struct _KtLightSample **samples) {
  auto get = data ? call_back<KtFinalGatherSamplesFunc>(data, &KtFinalGatherClass::samples) : nullptr;
  return get ? get(data, point, direction, samples) : kRefused;
}

KI_API KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *data, KtNat32 key, const _data *value) {
  if (!data || !value) return kRefused;
  switch (key) {
    case KI_FINAL_GATHER_DATA_OWNER: data->owner = value->value.ptr; return 0;
    case KI_FINAL_GATHER_DATA_OWN: data->own = value->value.ptr; return 0;
    case KI_FINAL_GATHER_DATA_FLAGS: data->flags = value->value.bits; return 0;
    default: break;
  }
  auto set = call_back<KtFinalGatherSetArgFunc>(data, &KtFinalGatherClass::set_arg);
  const KtStatus s = set ? set(data, key, value) : kRefused;
  return s == 0 ? 0 : unhandled_argument("KiFinalGatherDataSetArg", key, s);
}

KI_API KtStatus KiFinalGatherDataGetArg(KtFinalGatherData *data, KtNat32 key, _data *value) {
  if (!data || !value) return kRefused;
  switch (key) {
    case KI_FINAL_GATHER_DATA_OWNER: *value = ki::data_ptr(data->owner); return 0;
    case KI_FINAL_GATHER_DATA_OWN: *value = ki::data_ptr(data->own); return 0;
    case KI_FINAL_GATHER_DATA_FLAGS: *value = ki::data_bits(data->flags); return 0;
    default: break;
  }
  auto get = call_back<KtFinalGatherGetArgFunc>(data, &KtFinalGatherClass::get_arg);
  const KtStatus s = get ? get(data, key, value) : kRefused;
  return s == 0 ? 0 : unhandled_argument("KiFinalGatherDataGetArg", key, s);
}
