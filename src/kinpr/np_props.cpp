// The per-primitive stroke properties: a record of the module's free list attached
// through primitive property "data" (317), each value with its own set bit so that a
// primitive overrides only what it sets; and property "prim" (318), through which
// the copies the hidden-line process makes lead back to their scene primitive.

#include <cstdio>
#include <cstring>

#include "ki_support.hpp"
#include "np_internal.h"

namespace kinpr {
namespace {

// Keeps optional stroke settings on primitives and answers reads from the module defaults where a
// primitive has set nothing. Setters go through record_for, which attaches a zeroed record on
// first use, and then mark the value in the record's mask; getters look at that mask before they
// trust the field. The property callbacks give each primitive a slot of its own, return its record
// to the free list, and copy records by content. init_props must succeed first, since the lookups
// depend on the property codes it stores in the module state.
constexpr KtNat32 kDataCode = 317, kPrimCode = 318;

// Set bits of the record's mask.
enum : KtNat32 {
  // A set bit says that the primitive has decided a value, not what the value is. For the on/off
  // settings the value is a separate kBit flag in the record's bits.
  kSetMaterial = 0x1, kSetNearZ = 0x2, kSetNearSize = 0x4, kSetFarZ = 0x8, kSetFarSize = 0x10,
  kSetSilhouette = 0x20, kSetSketchy = 0x40, kSetThin = 0x80, kSetEnabled = 0x100, kSetWobble = 0x200,
  kSetInterval = 0x400, kSetNoise1 = 0x800, kSetNoise2 = 0x1000, kSetRandom = 0x2000, kSetObject = 0x4000,
  kSetGroup = 0x8000
};

// What a primitive without the property reads.
_KtNPRPrimitiveData *g_no_record = nullptr;
// Stays null: its address is the default of the "prim" property, so source_of reads null for an
// unmarked primitive.
KtPrim *g_no_prim = nullptr;

// Gives the place where the primitive keeps its record pointer, not the record. The shared default
// slot is turned into null, so that no caller can write through it and give every primitive
// without a record the same one.
_KtNPRPrimitiveData **slot_of(KtPrim *prim) {
  NpState *s = state();
  if (!prim || !s || !s->data_property) return nullptr;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, s->data_property, &v) != 0 || !v.value.ptr) return nullptr;
  auto **slot = static_cast<_KtNPRPrimitiveData **>(v.value.ptr);
  return slot == &g_no_record ? nullptr : slot;
}

// Hands out the address of the shared null pointer, which slot_of recognises by comparing
// addresses.
KtStatus data_default(KtPrim *, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  *value = ki::data_ptr(&g_no_record);
  return 0;
}

KtStatus prim_default(KtPrim *, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  *value = ki::data_ptr(&g_no_prim);
  return 0;
}

// Finds the slot inside a raw property block by its offset, for the create and destroy callbacks,
// which are handed the block itself. A negative offset means the contents do not include the
// property.
_KtNPRPrimitiveData **block_slot(KtPrim *prim, void *block) {
  NpState *s = state();
  if (!prim || !block || !s) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(prim->contents, s->data_property);
  if (offset < 0) return nullptr;
  return reinterpret_cast<_KtNPRPrimitiveData **>(static_cast<char *>(block) + offset);
}

// A new slot must start null, because record_for and data_destroy take any other value for a live
// record.
KtStatus data_create(KtPrim *prim, void *block, KtNat32, KtNat32) {
  if (_KtNPRPrimitiveData **slot = block_slot(prim, block)) *slot = nullptr;
  return 0;
}

// The slot is cleared once its record is returned, so a second call on the same block finds
// nothing to free.
KtStatus data_destroy(KtPrim *prim, void *block, KtNat32, KtNat32) {
  _KtNPRPrimitiveData **slot = block_slot(prim, block);
  NpState *s = state();
  if (!slot || !*slot) return 0;
  // Once the module has gone its free list has taken the records with it.
  if (s) KiFreeListDeallocate(s->data_records, *slot);
  *slot = nullptr;
  return 0;
}

// The record of a primitive, made and attached when it has none (null on failure).
_KtNPRPrimitiveData *record_for(KtPrim *prim) {
  NpState *s = state();
  if (!prim || !s) return nullptr;
  if (_KtNPRPrimitiveData **slot = slot_of(prim); slot && *slot) return *slot;
  auto *r = static_cast<_KtNPRPrimitiveData *>(KiFreeListAllocate(s->data_records));
  if (!r) return nullptr;
  // A zero mask means nothing is set, so a fresh record still reads as the defaults.
  std::memset(r, 0, sizeof *r);
  const _data value = ki::data_ptr(&r);
  if (KiPrimitiveSetProperty(prim, s->data_property, &value) != 0) {
    KiFreeListDeallocate(s->data_records, r);
    return nullptr;
  }
  // The slot is read back to prove that the primitive now holds this very record. If it does not,
  // the record goes back to the free list, as a caller would otherwise write settings that no
  // getter finds.
  _KtNPRPrimitiveData **slot = slot_of(prim);
  if (!slot || *slot != r) {
    KiFreeListDeallocate(s->data_records, r);
    return nullptr;
  }
  return r;
}

// The target receives its own record with the same content. Sharing one would let a change to
// either primitive show in both, and data_destroy would return it twice.
KtStatus data_copy(KtPrim *source, KtPrim *target) {
  _KtNPRPrimitiveData **from = slot_of(source);
  if (from && *from) {
    // Clearing the shared pointer makes record_for allocate a new record instead of returning the
    // source's.
    if (_KtNPRPrimitiveData **to = slot_of(target); to && *to == *from) *to = nullptr;  // a block copied whole
    _KtNPRPrimitiveData *r = record_for(target);
    if (r) std::memcpy(r, *from, sizeof *r);
    return 0;
  }
  // The source has no settings, so the target must read the defaults too. Its record stays
  // attached and just loses its set bits.
  if (_KtNPRPrimitiveData **to = slot_of(target); to && *to) (*to)->set_mask = 0;
  return 0;
}

// Returns the code, or 0 on failure, which init_props tests for. The code is part of the name:
// "data" with 317 gives "kinpr:data:317".
KtNat32 declare(const char *part, KtNat32 code) {
  char name[64];
  std::snprintf(name, sizeof name, "kinpr:%s:%u", part, code);
  const char *declared = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  // Declared once per process: a later start finds it declared.
  if (KiPropertyEnquire(code, &declared, &type, &count, &size) == 0) return code;
  return KiPrimitiveDeclareProperty(name, KI_TYPE_POINTER, 1) == code ? code : 0;
}

// The member pointer lets one template serve all plain fields. Order of choice: the primitive's
// own value if its bit is set, then the module default, then a zero value when there is no module
// state.
template <typename T> T value_or(KtPrim *prim, KtNat32 bit, T _KtNPRPrimitiveData::*field) {
  const _KtNPRPrimitiveData *r = data_of(prim);
  if (r && (r->set_mask & bit)) return r->*field;
  return state() ? state()->defaults.*field : T{};
}

template <typename T> KtStatus set_value(KtPrim *prim, KtNat32 bit, T _KtNPRPrimitiveData::*field, T v) {
  _KtNPRPrimitiveData *r = record_for(prim);
  if (!r) return KI_STATUS_FAIL;
  r->set_mask |= bit;
  r->*field = v;
  return 0;
}

// Returns the masked flag itself rather than 1, so test the result against zero.
KtBoolean bit_or(KtPrim *prim, KtNat32 set_bit, KtNat32 bit) {
  const _KtNPRPrimitiveData *r = data_of(prim);
  if (r && (r->set_mask & set_bit)) return r->bits & bit;
  return state() ? state()->default_bits & bit : 0;
}

// Switching off also marks the setting as set, so a primitive can override a default that is on.
KtStatus set_bit(KtPrim *prim, KtNat32 set_bit, KtNat32 bit, KtBoolean on) {
  _KtNPRPrimitiveData *r = record_for(prim);
  if (!r) return KI_STATUS_FAIL;
  r->set_mask |= set_bit;
  r->bits = on ? (r->bits | bit) : (r->bits & ~bit);
  return 0;
}

}  // namespace

const _KtNPRPrimitiveData *data_of(KtPrim *prim) {
  _KtNPRPrimitiveData **slot = slot_of(prim);
  return slot ? *slot : nullptr;
}

// The property value points to a slot that holds the primitive, hence the extra dereference.
KtPrim *source_of(KtPrim *prim) {
  NpState *s = state();
  if (!prim || !s || !s->prim_property) return nullptr;
  _data v = ki::data_none();
  if (KiPrimitiveGetProperty(prim, s->prim_property, &v) != 0 || !v.value.ptr) return nullptr;
  return *static_cast<KtPrim **>(v.value.ptr);
}

// The primitive is stored as its own source, so a copy that carries the property still names the
// original.
KtStatus mark_source(KtPrim *prim) {
  NpState *s = state();
  if (!prim || !s) return KI_STATUS_FAIL;
  const _data v = ki::data_ptr(&prim);
  return KiPrimitiveSetProperty(prim, s->prim_property, &v);
}

KtStatus init_props(NpState &s) {
  s.data_property = declare("data", kDataCode);
  s.prim_property = declare("prim", kPrimCode);
  if (!s.data_property || !s.prim_property) return KI_STATUS_FAIL;
  KtStatus st = 0;
  // Statuses are gathered with OR, so one failure is kept while the remaining callbacks are still
  // installed.
  st |= KiPropertySetCallBack(s.data_property, KI_PROPERTY_CB_DEFAULT, ki::as_func(data_default));
  st |= KiPropertySetCallBack(s.data_property, KI_PROPERTY_CB_CREATE, ki::as_func(data_create));
  st |= KiPropertySetCallBack(s.data_property, KI_PROPERTY_CB_DESTROY, ki::as_func(data_destroy));
  st |= KiPropertySetCallBack(s.data_property, KI_PROPERTY_CB_COPY, ki::as_func(data_copy));
  st |= KiPropertySetCallBack(s.prim_property, KI_PROPERTY_CB_DEFAULT, ki::as_func(prim_default));
  return KI_FAILED(st) ? KI_STATUS_FAIL : 0;
}

}  // namespace kinpr

using namespace kinpr;
using D = _KtNPRPrimitiveData;

// A null group still counts as set and hides the default, unlike a null material, which brings the
// default back.
KI_API KtStatus KiPrimitiveSetNPREdgeGroup(KtPrim *p, void *v) { return set_value(p, kSetGroup, &D::group, v); }
KI_API void *KiPrimitiveGetNPREdgeGroup(KtPrim *p) { return value_or(p, kSetGroup, &D::group); }
KI_API KtStatus KiPrimitiveSetNPRWobbleUseObjCoors(KtPrim *p, KtBoolean on) { return set_bit(p, kSetObject, kBitObject, on); }
KI_API KtBoolean KiPrimitiveGetNPRWobbleUseObjCoors(KtPrim *p) { return bit_or(p, kSetObject, kBitObject); }
KI_API KtStatus KiPrimitiveSetNPRWobbleEnabled(KtPrim *p, KtBoolean on) { return set_bit(p, kSetWobble, kBitWobble, on); }
KI_API KtBoolean KiPrimitiveGetNPRWobbleEnabled(KtPrim *p) { return bit_or(p, kSetWobble, kBitWobble); }
KI_API KtStatus KiPrimitiveSetNPREdgeEnabled(KtPrim *p, KtBoolean on) { return set_bit(p, kSetEnabled, kBitEnabled, on); }
KI_API KtBoolean KiPrimitiveGetNPREdgeEnabled(KtPrim *p) { return bit_or(p, kSetEnabled, kBitEnabled); }
KI_API KtStatus KiPrimitiveSetNPREdgeSketchyFlag(KtPrim *p, KtBoolean on) { return set_bit(p, kSetSketchy, kBitSketchy, on); }
KI_API KtBoolean KiPrimitiveGetNPREdgeSketchyFlag(KtPrim *p) { return bit_or(p, kSetSketchy, kBitSketchy); }

// Amplitude and scale share one set bit, so they are overridden together and never mixed with a
// default.
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise1(KtPrim *p, KtFloat amplitude, KtFloat scale) {
  _KtNPRPrimitiveData *r = record_for(p);
  if (!r) return KI_STATUS_FAIL;
  r->set_mask |= kSetNoise1;
  r->noise1_amplitude = amplitude, r->noise1_scale = scale;
  return 0;
}
// Either output may be null when the caller does not need it.
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise1(KtPrim *p, KtFloat *amplitude, KtFloat *scale) {
  if (amplitude) *amplitude = value_or(p, kSetNoise1, &D::noise1_amplitude);
  if (scale) *scale = value_or(p, kSetNoise1, &D::noise1_scale);
  return 0;
}
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise2(KtPrim *p, KtFloat amplitude, KtFloat scale) {
  _KtNPRPrimitiveData *r = record_for(p);
  if (!r) return KI_STATUS_FAIL;
  r->set_mask |= kSetNoise2;
  r->noise2_amplitude = amplitude, r->noise2_scale = scale;
  return 0;
}
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise2(KtPrim *p, KtFloat *amplitude, KtFloat *scale) {
  if (amplitude) *amplitude = value_or(p, kSetNoise2, &D::noise2_amplitude);
  if (scale) *scale = value_or(p, kSetNoise2, &D::noise2_scale);
  return 0;
}

// Writes the setter and getter of one float setting with the same bit and field, so the two cannot
// drift apart.
#define KI_NPR_FLOAT_PROPERTY(Name, bit, field)                                                          \
  KI_API KtStatus KiPrimitiveSet##Name(KtPrim *p, KtFloat v) { return set_value(p, bit, &D::field, v); } \
  KI_API KtFloat KiPrimitiveGet##Name(KtPrim *p) { return value_or(p, bit, &D::field); }
KI_NPR_FLOAT_PROPERTY(NPRWobbleInterval, kSetInterval, wobble_interval)
KI_NPR_FLOAT_PROPERTY(NPRWobbleRandom, kSetRandom, wobble_random)
KI_NPR_FLOAT_PROPERTY(NPREdgeSketchyThinMul, kSetThin, sketchy_thin_mul)
KI_NPR_FLOAT_PROPERTY(NPREdgeSilhouetteMul, kSetSilhouette, silhouette_mul)
KI_NPR_FLOAT_PROPERTY(NPREdgeFarZSize, kSetFarSize, far_size)
KI_NPR_FLOAT_PROPERTY(NPREdgeFarZ, kSetFarZ, far_z)
KI_NPR_FLOAT_PROPERTY(NPREdgeNearZSize, kSetNearSize, near_size)
KI_NPR_FLOAT_PROPERTY(NPREdgeNearZ, kSetNearZ, near_z)
#undef KI_NPR_FLOAT_PROPERTY

KI_API KtStatus KiPrimitiveSetNPREdgeMaterial(KtPrim *p, struct _KtMaterial *material) {
  if (material) return set_value(p, kSetMaterial, &D::material, material);
  // No material: the default applies again.
  _KtNPRPrimitiveData *r = record_for(p);
  if (!r) return KI_STATUS_FAIL;
  // Clearing the bit is what brings the default back, since the getter ignores the field without
  // it.
  r->set_mask &= ~kSetMaterial;
  r->material = nullptr;
  return 0;
}
KI_API struct _KtMaterial *KiPrimitiveGetNPREdgeMaterial(KtPrim *p) { return value_or(p, kSetMaterial, &D::material); }
