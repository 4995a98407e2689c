// The in-memory image driver "kidrvimg": its entry, its controls and its place in
// the module's start. It answers no drawing call-back yet, so every call reaches
// the null driver's functions; display levels and drawing come beside these.

#include "dr_internal.h"

namespace {

using namespace dr;

constexpr KtBitfield kCapability = 0x5E2A;  // never display-capable (no 0x4)

// Values answered while the colour utilities are not active on this driver.
KtStatus control_variable(bool set, KtNat32 key, _data *value) {
  if (!value) return kBad;
  _data answer = ki::data_none();
  switch (key) {
    case KI_CONTROL_DRIVER_NAME: answer = ki::data_string(kImageName); break;
    case KI_CONTROL_DRIVER_BUFFER: answer = ki::data_ptr(nullptr); break;
    case KI_CONTROL_DRIVER_GAMMA: answer = ki::data_float(1.0f); break;
    case KI_CONTROL_DRIVER_CONVERSION:
      answer = ki::data_nat32(6);  // nearest RGB
      answer.type = KI_TYPE_ENUM;
      break;
    case KI_CONTROL_DRIVER_RGB_BASE: answer = ki::data_int32(0); break;
    case KI_CONTROL_DRIVER_RGB_SIZE: answer = ki::data_int32(256); break;
    case KI_CONTROL_DRIVER_RGB_R_MULT: answer = ki::data_nat32(0x10000); break;
    case KI_CONTROL_DRIVER_RGB_G_MULT: answer = ki::data_nat32(256); break;
    case KI_CONTROL_DRIVER_RGB_B_MULT: answer = ki::data_nat32(1); break;
    case KI_CONTROL_DRIVER_DITHER_AMP: answer = ki::data_float(0.0f); break;
    case KI_CONTROL_DRIVER_PALETTE_CELLS: answer = ki::data_nat32(0); break;
    case KI_CONTROL_DRIVER_CAPABILITY: answer = ki::data_bits(kCapability); break;
    case KI_CONTROL_DRIVER_RT_REFRESH: answer = ki::data_bool(0); break;
    case KI_CONTROL_DRIVER_RGB_R_MASK:
    case KI_CONTROL_DRIVER_RGB_G_MASK:
    case KI_CONTROL_DRIVER_RGB_B_MASK: return kNotAvailable;
    default: return kBadArg;  // width, height and image need a display level
  }
  if (set) {
    if (key == KI_CONTROL_DRIVER_NAME || key == KI_CONTROL_DRIVER_BUFFER) return kBadArg;
    if (key == KI_CONTROL_DRIVER_RT_REFRESH) return 0;  // outside real-time mode nothing is kept
    return kNotAvailable;
  }
  return ki::answer(value, answer);
}

KtStatus control_set(KtNat32 key, _data *value) { return control_variable(true, key, value); }
KtStatus control_get(KtNat32 key, _data *value) { return control_variable(false, key, value); }

}  // namespace

KtStatus kidrvimg_entry(KtNat32 query, _data *answer) {
  static constexpr DrBuiltInEntry kEntry{kImageName, control_set, control_get, ks_id_no_call_backs};
  return ks_id_builtin_entry(kEntry, query, answer);
}

KtStatus ks_id_init_kidrvimg(void) { return ks_id_builtin_create(kidrvimg_entry, &DrState::image_driver); }

KtStatus ks_id_term_kidrvimg(void) { return 0; }
