// Module 79, "kidrvjpg": the JPEG file driver's entry, controls and call-backs,
// the driver's output of rows into a JPEG file, and images turned into JPEG data
// in memory and back.
//
// Every library operation sets its jump point first; an error comes back there
// with the library object destroyed. Those functions hold nothing with a
// destructor, so nothing is skipped by the jump.


#include "ki_image_file.hpp"
#include "ki_module.hpp"
#include "jp_internal.h"

namespace jpg {
namespace {

constexpr const char *kName = "kidrvjpg";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtBitfield kCapability = 0x310u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 0x12

State *g_state = nullptr;

// The settings of a module that is not running (the API functions work without it).
const State &settings() {
  static const State kDefaults{};
  return g_state ? *g_state : kDefaults;
}

bool side_fits(int64_t v) { return v > 0 && v <= kMaxSide; }

// Pixels the module can write into: 24-bit RGB.
bool rgb24(const KtImage *image) { return image->format == KI_IMAGE_FORMAT_RGB && image->depth == 24; }

/* ---- the driver's output ---------------------------------------------------------------------- */

KtStatus nothing() { return 0; }

KtStatus ks_jp_image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  State &s = *g_state;
  FILE *out = output_file(s);
  const int64_t w = int64_t{x1} - x0 + 1, h = int64_t{y1} - y0 + 1;
  if (!out || !side_fits(w) || !side_fits(h)) return kNoFile;
  // Read again after the jump point is set: kept in memory, not in registers.
  volatile KtInt32 width = static_cast<KtInt32>(w), height = static_cast<KtInt32>(h);
  if (s.compressing) jpeg_destroy_compress(&s.compress);
  s.compressing = false;
  s.compress.err = ks_jp_error_manager(&s.error, false);
  if (setjmp(s.error.jump)) {
    s.compressing = false;
    return kFail;
  }
  jpeg_create_compress(&s.compress);
  s.compressing = true;
  jpeg_stdio_dest(&s.compress, out);
  ks_jp_settings(s, &s.compress, width, height);
  jpeg_start_compress(&s.compress, TRUE);
  ks_jp_write_title(&s.compress);
  return 0;
}

KtStatus ks_jp_scan_rgb_nat8(KtInt32, const KtNat8 *row) {
  State &s = *g_state;
  if (!s.compressing) return KI_DRIVER_WRONG_STATE;
  if (!row) return KI_STATUS_BAD_ARG;
  if (setjmp(s.error.jump)) {
    s.compressing = false;
    return kFail;
  }
  JSAMPROW rows[1] = {const_cast<JSAMPLE *>(row)};
  return jpeg_write_scanlines(&s.compress, rows, 1) == 1 ? 0 : kFail;
}

KtStatus ks_jp_image_end() {
  State &s = *g_state;
  if (!s.compressing) return 0;
  if (setjmp(s.error.jump)) {
    s.compressing = false;
    std::fflush(output_file(s));
    return kFail;
  }
  jpeg_finish_compress(&s.compress);
  jpeg_destroy_compress(&s.compress);
  s.compressing = false;
  std::fflush(output_file(s));
  return 0;
}

KtStatus ks_jp_image_type(KtInt32 type) { return type == KI_DRIVER_IMAGE_TYPE_RASTER ? 0 : KI_COND_NOT_AVAILABLE; }

/* ---- images in memory ---------------------------------------------------------------------------- */

// Compresses every row of the image into the destination; true when the library
// took them all.
bool compress_rows(const State &s, const KtImage *image, MemoryDestination *destination) {
  jpeg_compress_struct c;
  ErrorManager e;
  c.err = ks_jp_error_manager(&e, false);
  if (setjmp(e.jump)) return false;
  jpeg_create_compress(&c);
  ks_jp_memory_destination(&c, destination);
  ks_jp_settings(s, &c, image->width, image->height);
  jpeg_start_compress(&c, TRUE);
  ks_jp_write_title(&c);
  auto *base = static_cast<JSAMPLE *>(image->data);
  JDIMENSION taken = 0;
  for (KtInt32 y = 0; y < image->height; ++y) {
    JSAMPROW row = base + static_cast<size_t>(y) * static_cast<size_t>(image->row_offset);
    taken += jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return taken == static_cast<JDIMENSION>(image->height);
}

}  // namespace

// Chooses the output colours: greyscale stays one component, YCbCr and RGB become
// RGB; four-component (CMYK, YCCK) and unknown data are refused.
bool ks_jp_colours_readable(j_decompress_ptr c) {
  switch (c->jpeg_color_space) {
    case JCS_GRAYSCALE:
      if (c->num_components != 1) return false;
      c->out_color_space = JCS_GRAYSCALE;
      return true;
    case JCS_YCbCr:
    case JCS_RGB:
      if (c->num_components != 3) return false;
      c->out_color_space = JCS_RGB;
      return true;
    default: return false;
  }
}

// A row of the library's output as RGB: grey values spread over the three
// channels, from the end so that the row can be its own target.
void ks_jp_to_rgb(JSAMPLE *row, JDIMENSION width, int components) {
  if (components == 3) return;
  for (JDIMENSION i = width; i-- > 0;) row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = row[i];
}

namespace {

KtStatus decode_block(const void *data, size_t size, KtImage *image) {
  jpeg_decompress_struct c;
  ErrorManager e;
  MemorySource source;
  jpeg_progress_mgr progress;
  c.err = ks_jp_error_manager(&e, false);
  if (setjmp(e.jump)) return kFail;
  jpeg_create_decompress(&c);
  ks_jp_limit_scans(&c, &progress);
  ks_jp_memory_source(&c, &source, data, size);
  if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK || !ks_jp_colours_readable(&c)) {
    jpeg_destroy_decompress(&c);
    return kFail;
  }
  jpeg_start_decompress(&c);
  // The pixels hold exactly the JPEG's rows and columns, or nothing is written.
  if (c.output_width != static_cast<JDIMENSION>(image->width) ||
      c.output_height != static_cast<JDIMENSION>(image->height)) {
    jpeg_destroy_decompress(&c);
    return kFail;
  }
  auto *base = static_cast<JSAMPLE *>(image->data);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = base + static_cast<size_t>(c.output_scanline) * static_cast<size_t>(image->row_offset);
    if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    ks_jp_to_rgb(row, c.output_width, c.output_components);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return e.cut_short ? kFail : 0;
}

}  // namespace
}  // namespace jpg

KI_API KtStatus KiDriverJPGCompress(KtImage *image, void **data, KtNat32 *size) {
  using namespace jpg;
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!image || !data || !size) return KI_STATUS_BAD_ARG;
  if (!side_fits(image->width) || !side_fits(image->height)) return kNoFile;
  if (!rgb24(image)) return kRefused;  // the rows are read as 3-byte RGB pixels
  const KtStatus begin = KiImageDataBegin(image);
  if (KI_FAILED(begin) || !image->data) {
    KiImageDataEnd(image);
    return begin | kFail;
  }
  MemoryDestination destination;
  destination.buffer = nullptr;
  const bool taken = compress_rows(settings(), image, &destination);
  const KtStatus end = KiImageDataEnd(image);
  if (!taken || destination.used > 0xFFFFFFFFu) {
    KiDeallocate(destination.buffer);
    return kFail | end;
  }
  *data = destination.buffer;
  *size = static_cast<KtNat32>(destination.used);
  return end;
}

KI_API KtStatus KiDriverJPGDecompress(const void *data, KtNat32 size, KtImage *image) {
  using namespace jpg;
  if (!data || !image) return kFail;
  if (!image->data) {
    KiImageDataDecode(image);
    if (!image->data)
      if (KtStatus st = KiImageAllocateData(image)) return st;
  }
  if (!rgb24(image) || !image->data) return kFail;
  return decode_block(data, size, image);
}

namespace jpg {
namespace {

/* ---- call-backs and controls ---------------------------------------------------------------------- */

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(nothing);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(ks_jp_image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(ks_jp_image_end);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(ks_jp_scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_INPUT_DATA: return ki::as_func(ks_jp_input_data);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(ks_jp_input_test);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(ks_jp_image_type);
    case KI_CALLBACK_JPEG_DECOMPRESS: return ki::as_func(KiDriverJPGDecompress);
    case KI_CALLBACK_JPEG_COMPRESS: return ki::as_func(KiDriverJPGCompress);
    default: return nullptr;
  }
}

KtStatus ks_jp_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

KtStatus ks_jp_control_variable(bool set, KtNat32 key, _data *value) {
  State *s = g_state;
  if (!value || !s) return kRefused;
  switch (key) {
    case KI_CONTROL_DRIVER_FILE: return ki::imgfile::file_control(set, s->out, output_file(*s), value);
    case KI_CONTROL_JPEG_QUALITY:
    case KI_CONTROL_JPEG_SMOOTHING: {
      KtNat32 &field = key == KI_CONTROL_JPEG_QUALITY ? s->quality : s->smoothing;
      if (!set) return ki::answer(value, ki::data_nat32(field));
      field = value->value.nat32 > 100 ? 100 : value->value.nat32;
      return 0;
    }
    default: break;
  }
  return ki::imgfile::fact_control(set, {kName, ".jpg", kCapability, "JPEG"}, key, value);
}

/* ---- lifecycle ---------------------------------------------------------------------------------------- */

KtStatus ks_jp_init_driver() {
  if (g_state) return 0;
  g_state = ki::imgfile::create_state<State>();
  if (!g_state) return kFail;
  g_state->driver = KiDriverCreate(KiEntryDriverJPG);
  return 0;
}

KtStatus ks_jp_term_driver() {
  if (!g_state) return 0;
  if (_KtDriver *d = KiDriverFindFromName(kName)) KiDriverDestroy(d);
  if (g_state->compressing) jpeg_destroy_compress(&g_state->compress);
  ki::imgfile::destroy_state(g_state);
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = ks_jp_init_driver,
    .terminate = ks_jp_term_driver,
    .control_set = ki::imgfile::control_set<ks_jp_control_variable>,
    .control_get = ki::imgfile::control_get<ks_jp_control_variable>,
    .callback = ks_jp_call_back,
};

}  // namespace

State *state() { return g_state; }

}  // namespace jpg

KI_API KtStatus KiEntryDriverJPG(KtNat32 query, _data *answer) { return ki::answer_entry(jpg::kInfo, query, answer); }
