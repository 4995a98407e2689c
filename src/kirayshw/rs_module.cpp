// Module 138, "kirayshw": its entry, its record (the shadow bias), its control and
// call-backs, and the two shadow queries it publishes.

#include <atomic>
#include <new>

#include "ki_module.hpp"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiraycor.h"
#include "kirayshw.h"

namespace {

constexpr KtNat32 kModule = KI_MODULE_RAY_TRACE_SHADOWS;
// Used twice: a new record starts with it, and bias() falls back to it while there is no record.
constexpr KtFloat kDefaultBias = 0.001f;

// The module record, shared by every thread and read without a lock.
struct Record {
  std::atomic<KtFloat> bias{kDefaultBias};
  ki::StubRegistry stubs;
};
// Null before initialise and after terminate. The release store pairs with the acquire loads, so a
// thread that sees the pointer also sees a fully constructed record.
std::atomic<Record *> g_record{nullptr};

// Shadow queries have no status to return, so without a record they run with the default bias
// instead of failing.
KtFloat bias() {
  Record *r = g_record.load(std::memory_order_acquire);
  return r ? r->bias.load(std::memory_order_relaxed) : kDefaultBias;
}

KtStatus control_variable(bool set, KtNat32 id, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  // Tested before the record, so an unknown id gets the same answer whether or not the module is
  // initialised.
  if (id != KI_CONTROL_RS_BIAS) return KI_COND_BAD_ARG;
  Record *r = g_record.load(std::memory_order_acquire);
  if (!r) return KI_STATUS_MODULE_UNINIT;
  if (set) {
    // Relaxed order is enough, as no other data is published through the bias.
    r->bias.store(value->value.flt, std::memory_order_relaxed);
    return 0;
  }
  return ki::answer(value, ki::data_float(r->bias.load(std::memory_order_relaxed)));
}

KtStatus control_set(KtNat32 id, _data *value) { return control_variable(true, id, value); }
KtStatus control_get(KtNat32 id, _data *value) { return control_variable(false, id, value); }

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word || operation == KI_CALLBACK_SET) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CB_RS_SHADOW: *word = ki::as_func(KiRayTraceShadow); return 0;
    case KI_CB_RS_SHADOW_NEXT: *word = ki::as_func(KiRayTraceShadowNext); return 0;
    // Clears the word, so a caller that ignores the status does not keep an old pointer.
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}

KtStatus execute(KtNat32) { return 0; }

const ki::StubEntry kStubs[] = {
    {"KiRayTraceShadowNext", ki::native_stub<KiRayTraceShadowNext>},
    {"KiRayTraceShadow", ki::native_stub<KiRayTraceShadow>},
    {"KiEntryRayTraceShadows", ki::native_status_stub<KiEntryRayTraceShadows>},
};

KtStatus update(void) {
  Record *r = g_record.load(std::memory_order_acquire);
  return r ? r->stubs.register_once(kStubs) : 0;
}

KtStatus initialise(void) {
  // A repeated call keeps the existing record, along with any bias already set in it.
  if (g_record.load(std::memory_order_acquire)) return 0;
  void *block = KiAllocate(sizeof(Record));
  if (!block) return KI_STATUS_NO_MEMORY;
  g_record.store(new (block) Record, std::memory_order_release);
  return 0;
}

KtStatus terminate(void) {
  // The exchange hands the record to one caller only; a second call finds null and returns 0.
  Record *r = g_record.exchange(nullptr, std::memory_order_acq_rel);
  if (!r) return 0;
  // The record was built by placement new in a KiAllocate block, so its destructor is run by hand
  // before the block is given back.
  r->~Record();
  return KiDeallocate(r);
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = "kirayshw",
    .banner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4",
    .version = 0x0707030Au,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = call_back,
    .build_time = 0x4567827Du,
    .build_machine = nullptr,
};

}  // namespace

KI_API KtStatus KiEntryRayTraceShadows(KtNat32 query, _data *answer) { return ki::answer_entry(kInfo, query, answer); }

KI_API KtFloat KiRayTraceShadow(const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble end,
                                struct _KtPolygon *caller) {
  // The bias is added to the ray parameter, not to a distance in space: start 0 becomes 0.001 by
  // default, which with a direction of length 2 is 0.002 along the ray. The end stays put.
  return KsRayTraceShadow(origin, direction, start + static_cast<KtDouble>(bias()), end, caller);
}

KI_API KtFloat KiRayTraceShadowNext(const KtPoint *origin, const KtVector *direction, KtDouble start, KtDouble end,
                                    struct _KtPolygon *caller) {
  // A bias here would skip close occluders: continuing from 5 with 0.001 added would miss one at
  // 5.0005.
  return KsRayTraceShadowNext(origin, direction, start, end, caller);
}
