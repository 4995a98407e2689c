// Module 39, "kidrvtga": the TGA file driver's entry, controls and writer. Rows of
// 8-bit RGB become 24-bit TGA pixels (blue, green, red), top row first, plain or as
// run-length packets that never cross a row.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ki_image_file.hpp"
#include "ki_module.hpp"
#include "tg_internal.h"

namespace tga {
namespace {

constexpr const char *kName = "kidrvtga";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtBitfield kCapability = 0x310u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 0x12
constexpr KtInt32 kMaxSide = 0xFFFF;            // the header's 16-bit sizes
constexpr KtNat16 kSoftwareVersion = 778;
constexpr char kFooterText[18] = "TRUEVISION-XFILE.";  // with its zero

State *g_state = nullptr;

/* ---- fields --------------------------------------------------------------------------------- */

KtStatus put(const void *bytes, size_t n) {
  FILE *out = output_file(*g_state);
  if (n == 0 || std::fwrite(bytes, 1, n, out) == n) return 0;
  ki::diagnostic(KI_STATUS_ERROR, kWriteFailed, kModule);
  return kIoFailed;
}

KtStatus write_nat8(KtNat8 v) { return put(&v, 1); }
KtStatus write_nat16(KtNat16 v) {
  unsigned char b[2];
  ki::imgfile::put_le16(b, v);
  return put(b, 2);
}
KtStatus write_nat32(KtNat32 v) {
  unsigned char b[4];
  ki::imgfile::put_le32(b, v);
  return put(b, 4);
}
// A text field of `size` bytes: the text (cut to size - 1) and zeros.
KtStatus write_text(const char *text, size_t size) {
  char field[41] = {};
  if (text) std::strncpy(field, text, size - 1);
  return put(field, size);
}
KtStatus write_zeros(size_t n) {
  static constexpr unsigned char kZeros[324] = {};
  return put(kZeros, n);
}

const char *title() {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_TITLE, &v);
  return v.type == KI_TYPE_STRING ? v.value.string : nullptr;
}

/* ---- rows ------------------------------------------------------------------------------------- */

// Run-length packets of one row into `out` (at most width x 4 bytes): two or more
// equal neighbours, up to 128, make a run packet; the rest gather into raw packets
// of up to 128 pixels, each ending just before a pair of equal neighbours.
size_t encode_rle(const KtNat8 *row, size_t width, unsigned char *out) {
  auto same = [row](size_t a, size_t b) {
    const KtNat8 *p = row + 3 * a, *q = row + 3 * b;
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  };
  auto pixel = [row](size_t i, unsigned char *q) {
    q[0] = row[3 * i + 2];
    q[1] = row[3 * i + 1];
    q[2] = row[3 * i];
  };
  unsigned char *q = out;
  for (size_t i = 0; i < width;) {
    if (i + 1 < width && same(i, i + 1)) {
      size_t n = 2;
      while (i + n < width && n < 128 && same(i, i + n)) ++n;
      *q++ = static_cast<unsigned char>(0x80 | (n - 1));
      pixel(i, q);
      q += 3;
      i += n;
    } else {
      size_t j = i + 1;
      while (j < width && j - i < 128 && !(j + 1 < width && same(j, j + 1))) ++j;
      *q++ = static_cast<unsigned char>(j - i - 1);
      for (; i < j; ++i, q += 3) pixel(i, q);
    }
  }
  return static_cast<size_t>(q - out);
}

// Red, green, blue to blue, green, red (a loop the compiler turns into vector code).
void encode_plain(const KtNat8 *row, size_t width, unsigned char *out) {
  for (size_t i = 0; i < width; ++i, row += 3, out += 3) {
    out[0] = row[2];
    out[1] = row[1];
    out[2] = row[0];
  }
}

/* ---- call-backs ---------------------------------------------------------------------------- */

KtStatus display_begin() {
  g_state->width = g_state->height = 0;
  return 0;
}

KtStatus display_end() { return 0; }

KtStatus ks_tg_image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  State &s = *g_state;
  FILE *out = output_file(s);
  if (!out) return kIoFailed;
  const int64_t w = int64_t{x1} - x0 + 1, h = int64_t{y1} - y0 + 1;
  // Sides the header's 16-bit fields cannot hold are refused, never wrapped.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return kRefused;
  s.width = static_cast<KtNat16>(w);
  s.height = static_cast<KtNat16>(h);
  const char *text = title();
  const size_t id = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  s.start = std::ftell(out);
  KtStatus st = write_nat8(static_cast<KtNat8>(id));
  st |= write_nat8(0);  // no colour map
  st |= write_nat8(s.compression == KI_TGA_COMPRESSION_RLE ? 10 : 2);
  st |= write_nat16(0) | write_nat16(0) | write_nat8(0);  // colour-map first index, length, entry size
  st |= write_nat16(0) | write_nat16(0);                   // x and y origin
  st |= write_nat16(s.width) | write_nat16(s.height);
  st |= write_nat8(24);
  st |= write_nat8(0x20);  // the first row is the top row
  st |= put(text, id);
  s.rows = 0;
  s.begun = true;
  return st;
}

KtStatus ks_tg_scan_rgb_nat8(KtInt32, const KtNat8 *row) {
  State &s = *g_state;
  if (!s.begun) return KI_DRIVER_WRONG_STATE;
  if (!row) return KI_STATUS_BAD_ARG;
  if (s.rows >= kMaxSide) return kRefused;  // more rows than the header can count
  ++s.rows;
  const size_t width = s.width;
  ki::imgfile::Block &buffer = s.row_buffer;
  if (!buffer.reserve(width * 4)) return KI_STATUS_NO_MEMORY;
  size_t n = width * 3;
  if (s.compression == KI_TGA_COMPRESSION_RLE)
    n = encode_rle(row, width, buffer.bytes());
  else
    encode_plain(row, width, buffer.bytes());
  return put(buffer.bytes(), n);
}

// The version 2 extension area and the footer; a header announcing more rows than
// came is put right.
KtStatus ks_tg_image_end() {
  State &s = *g_state;
  if (!s.begun) return 0;
  s.begun = false;
  FILE *out = output_file(s);
  const long extension = std::ftell(out);
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const char *user = std::getenv("USER");
  KtStatus st = write_nat16(KI_TGA_EXTENSION_SIZE);
  st |= write_text(user && *user ? user : "Unknown", 41);
  st |= write_zeros(324);  // author comments
  st |= write_nat16(static_cast<KtNat16>(t.tm_mon + 1)) | write_nat16(static_cast<KtNat16>(t.tm_mday)) |
        write_nat16(static_cast<KtNat16>(t.tm_year + 1900)) | write_nat16(static_cast<KtNat16>(t.tm_hour)) |
        write_nat16(static_cast<KtNat16>(t.tm_min)) | write_nat16(static_cast<KtNat16>(t.tm_sec));
  st |= write_zeros(41);    // job name
  st |= write_zeros(6);     // job time
  st |= write_text(kName, 41);
  st |= write_nat16(kSoftwareVersion) | write_nat8(0);
  st |= write_nat32(0);     // key colour
  st |= write_zeros(8);     // pixel aspect ratio and gamma
  st |= write_zeros(12);    // colour-correction, postage-stamp and scan-line offsets
  st |= write_nat8(0);      // attributes type
  st |= write_nat32(static_cast<KtNat32>(extension)) | write_nat32(0);
  st |= put(kFooterText, sizeof kFooterText);
  if (s.rows != s.height) {
    const long end = std::ftell(out);
    if (s.rows == 0 && std::fseek(out, static_cast<long>(s.start) + 2, SEEK_SET) == 0) st |= write_nat8(0);
    if (std::fseek(out, static_cast<long>(s.start) + 14, SEEK_SET) == 0)
      st |= write_nat16(static_cast<KtNat16>(s.rows));
    else
      st |= kIoFailed;
    std::fseek(out, end, SEEK_SET);
    ki::diagnostic(KI_STATUS_DEBUG, kRowsMissing, kModule, KtInt32{s.rows}, KtInt32{s.height});
  }
  std::fflush(out);
  return st;
}

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN: return ki::as_func(display_begin);
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(display_end);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(ks_tg_image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(ks_tg_image_end);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(ks_tg_scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_INPUT_DATA: return ki::as_func(ks_tg_input_data);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(ks_tg_input_test);
    default: return nullptr;
  }
}

KtStatus ks_tg_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

/* ---- controls ---------------------------------------------------------------------------------- */

KtStatus ks_tg_control_variable(bool set, KtNat32 key, _data *value) {
  State *s = g_state;
  if (!value || !s) return kRefused;
  switch (key) {
    case KI_CONTROL_DRIVER_FILE: return ki::imgfile::file_control(set, s->out, output_file(*s), value);
    case KI_CONTROL_DRIVER_COMPRESSION:
      return ki::imgfile::enum_control(set, s->compression, value, {KI_TGA_COMPRESSION_NONE, KI_TGA_COMPRESSION_RLE});
    default: break;
  }
  return ki::imgfile::fact_control(set, {kName, ".tga", kCapability, "Targa"}, key, value);
}

/* ---- lifecycle ----------------------------------------------------------------------------------- */

KtStatus ks_tg_init_driver() {
  if (g_state) return 0;
  g_state = ki::imgfile::create_state<State>();
  if (!g_state) return KI_STATUS_FAIL;
  g_state->in = stdin;
  g_state->driver = KiDriverCreate(KiEntryDriverTga);
  return 0;
}

KtStatus ks_tg_term_driver() {
  if (_KtDriver *d = KiDriverFindFromName(kName)) KiDriverDestroy(d);
  ki::imgfile::destroy_state(g_state);
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = ks_tg_init_driver,
    .terminate = ks_tg_term_driver,
    .control_set = ki::imgfile::control_set<ks_tg_control_variable>,
    .control_get = ki::imgfile::control_get<ks_tg_control_variable>,
    .callback = ks_tg_call_back,
};

}  // namespace

State *state() { return g_state; }

}  // namespace tga

KI_API KtStatus KiEntryDriverTga(KtNat32 query, _data *answer) { return ki::answer_entry(tga::kInfo, query, answer); }
