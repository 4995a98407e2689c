// The control bookkeeping the render styles share (sl_style.h).

#include "sl_style.h"

#include <cmath>
#include <cstdint>

#include "ki_support.hpp"

namespace sl::style {

namespace {

constexpr KtNat32 kTransparentShadows = 0x50007u;
constexpr KtNat32 kCbShadingSetMethod = 0x50565u;  // KiShadingSetMethod
constexpr KtNat32 kCbSetGlobalStatus = 0x8C0404u;  // KsInterfaceSetGlobalStatus
using SetMethod = KtStatus (*)(KtInt32);
using SetGlobalStatus = void (*)(KtStatus);

}  // namespace

bool read(KtNat32 id, _data &out) { return KiControlGet(id, &out) == 0; }
KtStatus write(KtNat32 id, _data v) { return KiControlSet(id, &v); }
_data typed(KtType type, KtNat32 word) {
  _data d = ki::data_nat32(word);
  d.type = type;
  return d;
}

void set_method(KtInt32 method) {
  if (auto f = ki::callback<SetMethod>(kCbShadingSetMethod)) f(method);
}

// The added 1.0 keeps the tolerance above zero when both values are near 0. For 50 against
// 50.00005 the gap of 0.00005 is under about 101 * 1e-6, so the two count as equal.
bool near_equal(double v, double c) { return std::fabs(v - c) < (std::fabs(v) + 1.0 + std::fabs(c)) * 1e-6; }

void word_control(const Instance &in, KtNat32 id, KtType type, KtNat32 slot, KtNat32 target, KtBitfield c) {
  _data v = ki::data_none();
  if (!read(id, v)) return;
  // The value read is stored before the comparison and the mark is set after the write, so a
  // marked control has its old word in the slot for restore. A boolean holding 2 with a target of
  // 1 is left alone.
  in.slot(slot).value.nat32 = v.value.nat32;
  const bool differs = type == KI_TYPE_BOOLEAN ? (v.value.boolean != 0) != (target != 0) : v.value.nat32 != target;
  if (!differs) return;
  write(id, typed(type, target));
  in.mark(c);
}

void contribution(const Instance &in, KtNat32 id, KtNat32 slot, KtFloat percent, KtBitfield c) {
  _data v = ki::data_none();
  if (!read(id, v)) return;
  _data &s = in.slot(slot);
  s.value.floats[kRead] = v.value.flt;
  s.value.floats[kPercent] = 100.0f * v.value.flt;
  // The comparison is made in percent but the control is written as a fraction: 50 is written as
  // 0.5.
  if (near_equal(percent, 100.0 * static_cast<double>(v.value.flt))) return;
  write(id, ki::data_float(0.01f * percent));
  in.mark(c);
}

bool depth(const Instance &in, KtNat32 id, KtNat32 slot, bool feature, KtNat32 target, KtNat32 off, KtBitfield c) {
  _data v = ki::data_none();
  if (!read(id, v)) return false;
  in.slot(slot).value.nat32 = v.value.nat32;
  if (feature) {
    if (v.value.nat32 != target) {
      write(id, ki::data_nat32(target));
      in.mark(c);
    }
    return false;
  }
  // The control is marked even when this write fails; the status decides just the answer.
  const bool done = write(id, ki::data_nat32(off)) == 0;
  in.mark(c);
  return done;
}

void shadows_off(const Instance &in, KtNat32 slot, KtBitfield c) {
  // Testing the mark first keeps a later call from replacing the saved value.
  if (in.marked(c)) return;
  _data v = ki::data_none();
  if (!read(kTransparentShadows, v) || v.value.bits == 0) return;
  in.slot(slot).value.bits = v.value.bits;
  write(kTransparentShadows, ki::data_bits(0));
  in.mark(c);
}

KtNat32 octree_bytes(KtNat32 mebibytes) {
  // The shift is done in 64 bits so that it cannot wrap: 4095 gives 4293918720, while 4096 gives
  // 4294967296, one too many for 32 bits, and is held at 4294967295.
  const std::uint64_t bytes = static_cast<std::uint64_t>(mebibytes) << 20;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<KtNat32>(bytes);
}

void run_process(const Instance &in, KtNat32 slot) {
  const KtStatus s = KiExecute(in.slot(slot).value.nat32);
  if (s != 0)
    if (auto report = ki::callback<SetGlobalStatus>(kCbSetGlobalStatus)) report(s);
}

void restore(const Instance &in, KtBitfield c, KtNat32 id, KtType type, KtNat32 slot) {
  if (in.marked(c)) write(id, typed(type, in.slot(slot).value.nat32));
}

void restore_contribution(const Instance &in, KtBitfield c, KtNat32 id, KtNat32 slot) {
  // Taken from the kRead word because 0.01 times the percentage could differ from the old value in
  // its last bit.
  if (in.marked(c)) write(id, ki::data_float(in.slot(slot).value.floats[kRead]));
}

}  // namespace sl::style
