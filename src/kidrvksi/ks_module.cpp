// Module 28, "kidrvksi": the driver that writes the driver calls of one image as
// KSI records on a file handle set through a control, and reads KSI files back.

#include <cstdlib>

#include "ki_image_file.hpp"
#include "ki_module.hpp"
#include "ks_internal.h"

namespace ksi {

// The static local is built on the first call and lives until the program ends, so the call-backs
// reach one shared record through this reference. Two images written in turns would mix their rows
// and colours.
State &state() {
  static State s;
  return s;
}

namespace {

constexpr const char *kName = "kidrvksi";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtBitfield kCapability = 0xB10u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;     // 0x12
constexpr KtStatus kWrongState = KI_DRIVER_WRONG_STATE;

// The answer starts as none and its type is checked, so a control that yields no boolean counts as
// false.
bool control_flag(KtNat32 key) {
  _data v = ki::data_none();
  KiControlGet(key, &v);
  return v.type == KI_TYPE_BOOLEAN && v.value.boolean;
}

const char *title() {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_TITLE, &v);
  return v.type == KI_TYPE_STRING ? v.value.string : nullptr;
}

// Vector output inside a raster image ends the open scan-line block first, so that
// a reader never takes its record for runs.
bool vector_record() {
  // The result tells the caller whether a record may be written at all; outside an image nothing
  // goes out. Closing the block leaves next_row alone, which lets scan_rgb_nat8 resume at the
  // right row.
  State &s = state();
  if (!s.inside) return false;
  if (s.block_open) {
    ks_ki_write_scanline_tail();
    s.block_open = false;
  }
  return true;
}

/* ---- call-backs ------------------------------------------------------------------------------ */

KtStatus display_begin() {
  State &s = state();
  // A repeated begin keeps size, bias, type and colours; the defaults return only after
  // display_end. The output file is not touched in either case.
  if (!s.display) {
    s.full_width = s.full_height = 1;
    s.bias_x = s.bias_y = 0;
    s.type = KI_DRIVER_IMAGE_TYPE_RASTER;
    s.colour[0] = s.colour[1] = s.colour[2] = 0;
    s.background[0] = s.background[1] = s.background[2] = 255;
  }
  s.display = true;
  s.inside = false;
  return 0;
}

KtStatus display_end() {
  state().display = false;
  return 0;
}

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  State &s = state();
  // A begin inside an open image is ignored, so the header is written once per image.
  if (s.inside) return 0;
  FILE *file = output_file(s);
  if (!file) return kOutputFailed;
  // Tested before the first record and before any state changes, so a refused image leaves the
  // stream as it was. Both bounds are inclusive: x0 = x1 is one pixel wide.
  if (x1 < x0 || y1 < y0) return kRefused;  // no pixels to write
  s.full_width = x1 - x0 + 1;
  s.full_height = y1 - y0 + 1;
  const bool at_origin = control_flag(KI_CONTROL_DRIVER_SET_AT_ORIGIN);
  // For x0 = 10 and x1 = 19, full_width is 10. At origin, the bias is 10, the size record says 10
  // and rows start at x 0. Otherwise the bias is 0, the size record says 20 and rows start at x
  // 10, so the image keeps its offset.
  s.bias_x = at_origin ? x0 : 0;
  s.bias_y = at_origin ? y0 : 0;
  ks_ki_start_image_output(file);
  ks_ki_write_image_header(KI_KSI_CREATOR_TEXT, std::getenv("USER"), title());
  ks_ki_write_image_frame(0);
  ks_ki_write_image_size(x1 - s.bias_x + 1, y1 - s.bias_y + 1);
  ks_ki_write_image_scale(1.0f, 1.0f);
  ks_ki_write_background_colour(s.background);
  ks_ki_write_colour(s.colour);
  if (control_flag(KI_CONTROL_DRIVER_CLEAR)) ks_ki_write_clear_image();
  s.block_open = false;
  // Only a raster image starts with an open block; for other types the first record after the
  // header is whatever the caller draws.
  if (s.type == KI_DRIVER_IMAGE_TYPE_RASTER) {
    s.block_x = x0 - s.bias_x;
    s.next_row = y0 - s.bias_y;
    ks_ki_write_scanline_header(s.block_x, s.next_row, s.full_width);
    s.block_open = true;
  }
  s.inside = true;
  return 0;
}

KtStatus image_end() {
  State &s = state();
  if (!s.inside) return 0;
  // The tail must come before the end record, because a reader inside a block takes bytes as runs
  // until it meets a count of 0.
  if (s.block_open) ks_ki_write_scanline_tail();
  s.block_open = false;
  ks_ki_end_image_output();
  s.inside = false;
  return 0;
}

KtStatus clear() {
  if (vector_record()) ks_ki_write_clear_image();
  return 0;
}

// The colour is kept even outside an image, and image_begin then writes it into the header. Inside
// one it also goes out at once, closing an open block first.
template <bool Background> KtStatus colour(const KtNat8 *rgb) {
  if (!rgb) return KI_STATUS_BAD_ARG;
  State &s = state();
  KtNat8 *kept = Background ? s.background : s.colour;
  kept[0] = rgb[0];
  kept[1] = rgb[1];
  kept[2] = rgb[2];
  if (vector_record()) Background ? ks_ki_write_background_colour(kept) : ks_ki_write_colour(kept);
  return 0;
}

// Rows are stored in the order they come; a row after a vector record opens a new
// block at the row it continues with.
KtStatus scan_rgb_nat8(KtInt32, const KtNat8 *row) {
  State &s = state();
  if (!s.inside || s.type != KI_DRIVER_IMAGE_TYPE_RASTER) return kWrongState;
  // If a line is drawn after rows 0 to 2, next_row is 3 and the new header places the following
  // row at y 3. The row number passed by the caller is not used.
  if (!s.block_open) {
    ks_ki_write_scanline_header(s.block_x, s.next_row, s.full_width);
    s.block_open = true;
  }
  ++s.next_row;
  return ks_ki_write_scanline(row);
}

KtStatus line2(const KtInt32 *from, const KtInt32 *to) {
  if (!from || !to) return KI_STATUS_BAD_ARG;
  const State &s = state();
  // Subtracting the bias puts the ends in the coordinates of the size record: with a bias of (10,
  // 5), the point (12, 7) is written as (2, 2).
  if (vector_record()) ks_ki_write_line_segment(from[0] - s.bias_x, from[1] - s.bias_y, to[0] - s.bias_x, to[1] - s.bias_y);
  return 0;
}

KtStatus image_type(KtInt32 type) {
  state().type = type;
  return 0;
}

KtStatus image_primitive(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *points) {
  if (!state().inside) return 0;
  // Refused before vector_record, so an unsupported primitive leaves the open block unbroken.
  if (flags & KI_IMAGE_PRIM_UNSUPPORTED) return kNotAvailable;
  // Called only to close the block; its result is already known, since inside was tested above.
  vector_record();
  return ks_ki_write_image_prim(flags, count, points);
}

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(display_begin);
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(display_end);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(image_end);
    case KI_CALLBACK_DRIVER_CLEAR: return ki::as_func(clear);
    case KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8: return ki::as_func(colour<false>);
    case KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8: return ki::as_func(colour<true>);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_INPUT_DATA: return ki::as_func(ks_ki_input_data);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(ks_ki_input_test);
    case KI_CALLBACK_DRIVER_LINE2: return ki::as_func(line2);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(image_type);
    case KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE: return ki::as_func(image_primitive);
    default: return nullptr;
  }
}

KtStatus ks_ki_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

/* ---- controls ----------------------------------------------------------------------------------- */

KtStatus ks_ki_control_variable(bool set, KtNat32 key, _data *value) {
  if (!value) return kRefused;
  State &s = state();
  if (key == KI_CONTROL_DRIVER_FILE) return ki::imgfile::file_control(set, s.file, output_file(s), value);
  return ki::imgfile::fact_control(set, {kName, ".ksi", kCapability, "KSI"}, key, value);
}

/* ---- lifecycle --------------------------------------------------------------------------------------- */

// The driver belongs to the driver module from here on, which destroys it at its end.
KtStatus ks_ki_init_driver() {
  State &s = state();
  // Starting from a fresh State also drops a file set earlier, so output goes to standard output
  // until the control sets one.
  s = State{};
  KiDriverCreate(KiEntryDriverKsi);
  return 0;
}

KtStatus ks_ki_term_driver() { return 0; }

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = ks_ki_init_driver,
    .terminate = ks_ki_term_driver,
    .control_set = ki::imgfile::control_set<ks_ki_control_variable>,
    .control_get = ki::imgfile::control_get<ks_ki_control_variable>,
    .callback = ks_ki_call_back,
};

}  // namespace
}  // namespace ksi

KI_API KtStatus KiEntryDriverKsi(KtNat32 query, _data *answer) { return ki::answer_entry(ksi::kInfo, query, answer); }
