// The pieces the plug-in's shaders share: the model's unit factor, counts written
// from floats, the entity actions on controller arguments and the set hooks that take
// controller entities into uniform slots.

#include <cmath>

#include "ki_support.hpp"
#include "my_ks_calls.hpp"
#include "shaders/sd_internal.hpp"

namespace sd {

namespace {
// kUnset is the value that makes units_per_metre fall through from the display units to the
// model's.
constexpr KtNat32 kDisplayUnits = 0x20040, kModelUnits = 0x20005, kUnset = 9;
constexpr KtNat32 kEntityWord = 4, kResetShaders = 0x10, kTakesEntities = 0x100;

// The fallback is returned both when the control entry is not there and when the call reports a
// failure.
KtNat32 read_units(KtNat32 id, KtNat32 fallback) {
  _data v = ki::data_none();
  if (!ks::calls().KiControlGet || ks::calls().KiControlGet(id, &v) != 0) return fallback;
  return v.value.nat32;
}
}  // namespace

// Display units come first, then model units, and failing both the code is 6, which gives a factor
// of 1. A length of 2.5 metres under code 4 becomes 2500.
double units_per_metre() {
  KtNat32 units = read_units(kDisplayUnits, kUnset);
  if (units == kUnset) units = read_units(kModelUnits, 6);
  switch (units) {
    case 0: return 39.37008;
    case 1: return 3.28084;
    case 2: return 1.0936133;
    case 3: return 0.0006213712;
    case 4: return 1000;
    case 5: return 100;
    case 7: return 0.001;
    case 11: return 1e9;
    case 12: return 1e6;
    default: return 1;
  }
}

// Cuts the fraction off, so 575.9 gives 575. NaN and negative values give 0 and large ones the
// highest count, because casting a value out of range is undefined in C++.
KtNat32 as_count(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<KtNat32>(v);
}

_KtEntity *entity_arg(_KtEntity *entity, KtNat32 at) { return entity ? ks::arg_entity(entity, at) : nullptr; }
void write_float(_KtEntity *entity, KtNat32 at, double v) {
  ks::arg_set(entity, at, ki::data_float(static_cast<KtFloat>(v)));
}
void write_count(_KtEntity *entity, KtNat32 at, KtNat32 v) { ks::arg_set(entity, at, ki::data_nat32(v)); }
void write_bool(_KtEntity *entity, KtNat32 at, bool v) { ks::arg_set(entity, at, ki::data_bool(v ? 1 : 0)); }
void enable(_KtEntity *entity, bool on) { ks::enable(entity, on); }

// The first handle stays: a later one does not replace it, but the argument is cleared either way.
KtStatus take_into_slot(KtShaderData *d, KtNat32 arg, KtNat32 slot) {
  if (!d || arg >= d->arg_count || slot >= d->uniform_count) return 0;
  if (!d->uniforms[slot].value.ptr) d->uniforms[slot] = ki::data_ptr(d->args[arg].value.ptr);
  d->args[arg].value.ptr = nullptr;
  return 0;
}

// The newest handle wins, and a null argument empties the slot.
KtStatus move_into_slot(KtShaderData *d, KtNat32 arg, KtNat32 slot) {
  if (!d || arg >= d->arg_count || slot >= d->uniform_count) return 0;
  d->uniforms[slot] = ki::data_ptr(d->args[arg].value.ptr);
  d->args[arg].value.ptr = nullptr;
  return 0;
}

KtStatus receive_entities(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  // Changes two bits and keeps the others: a word of 0x10 becomes 0x100.
  if (d) d->flags[kEntityWord] = (d->flags[kEntityWord] & ~kResetShaders) | kTakesEntities;
  return 0;
}

}  // namespace sd
