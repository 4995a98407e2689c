// Module 40, "kidrvtif": the TIFF file driver's entry, controls and writer. An image
// is one baseline RGB directory of 8 bits a sample with one row a strip; rows may
// come in any order, each landing in the strip of its row number.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "ki_module.hpp"
#include "tf_internal.h"

namespace tif {
namespace {

constexpr const char *kName = "kidrvtif";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtBitfield kCapability = 0x310u;
constexpr KtStatus kRefused = KI_COND_BAD_ARG;  // 0x12
constexpr KtStatus kNoFile = 0x40000002u;
constexpr const char *kBuildWord = "prod";      // the last word of the Software text
constexpr size_t kSoftwareMax = 132;

State *g_state = nullptr;

using ki::imgfile::put_le16;
using ki::imgfile::put_le32;

/* ---- the output file ----------------------------------------------------------------------------- */

KtStatus write_bytes(const void *bytes, size_t n) {
  return n == 0 || std::fwrite(bytes, 1, n, output_file(*g_state)) == n ? 0 : kFail;
}

KtStatus ks_tf_write_nat32(KtNat32 v) {
  unsigned char b[4];
  put_le32(b, v);
  return write_bytes(b, 4);
}

// Moves the output to `position`, remembering where it was (once); 2 when the
// current position is 0 or the seek fails.
KtStatus ks_tf_push_output_fp(int64_t position) {
  FILE *out = output_file(*g_state);
  const long here = std::ftell(out);
  if (here <= 0) return kFail;
  if (g_state->saved_out == 0) g_state->saved_out = here;
  return std::fseek(out, static_cast<long>(position), SEEK_SET) == 0 ? 0 : kFail;
}

KtStatus ks_tf_pop_output_fp() {
  const int64_t back = g_state->saved_out;
  g_state->saved_out = 0;
  return back > 0 && std::fseek(output_file(*g_state), static_cast<long>(back), SEEK_SET) == 0 ? 0 : kFail;
}

const char *title() {
  _data v = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_TITLE, &v);
  return v.type == KI_TYPE_STRING && v.value.string && *v.value.string ? v.value.string : nullptr;
}

/* ---- the directory ------------------------------------------------------------------------------ */

constexpr KtNat16 kShort = 3, kLong = 4, kAscii = 2, kRational = 5;

// Builds the header, the directory and its data area in `b` for an image starting
// at file position s. Values of at most four bytes stand in their entries.
struct Layout {
  unsigned char *b;
  int64_t s;
  size_t entry = 10;  // the next entry's offset in b
  size_t data;        // the data area's next offset in b

  void put_entry(KtNat16 tag, KtNat16 type, KtNat32 count, KtNat32 value) {
    put_le16(b + entry, tag);
    put_le16(b + entry + 2, type);
    put_le32(b + entry + 4, count);
    put_le32(b + entry + 8, value);
    entry += 12;
  }
  void put_short(KtNat16 tag, KtNat16 v) {
    put_entry(tag, kShort, 1, 0);
    put_le16(b + entry - 4, v);
  }
  // A value of `size` bytes: in the entry when it fits, else in the data area;
  // answers where its bytes are in b.
  unsigned char *put_value(KtNat16 tag, KtNat16 type, KtNat32 count, size_t size) {
    if (size <= 4) {
      put_entry(tag, type, count, 0);
      return b + entry - 4;
    }
    put_entry(tag, type, count, static_cast<KtNat32>(s + static_cast<int64_t>(data)));
    unsigned char *at = b + data;
    data += size;
    return at;
  }
  void put_text(KtNat16 tag, const char *text) {
    const size_t n = std::strlen(text) + 1;
    std::memcpy(put_value(tag, kAscii, static_cast<KtNat32>(n), n), text, n);
  }
};

/* ---- rows --------------------------------------------------------------------------------------- */

// PackBits over one row's bytes: three equal bytes start a run packet of up to 128;
// the rest go into literal packets of up to 128 ending where three equal begin.
size_t encode_packbits(const KtNat8 *in, size_t n, unsigned char *out) {
  auto three = [&](size_t i) { return i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2]; };
  unsigned char *q = out;
  for (size_t i = 0; i < n;) {
    if (three(i)) {
      size_t j = i + 3;
      while (j < n && j - i < 128 && in[j] == in[i]) ++j;
      *q++ = static_cast<unsigned char>(1 - static_cast<int>(j - i));
      *q++ = in[i];
      i = j;
    } else {
      size_t j = i + 1;
      while (j < n && j - i < 128 && !three(j)) ++j;
      *q++ = static_cast<unsigned char>(j - i - 1);
      std::memcpy(q, in + i, j - i);
      q += j - i;
      i = j;
    }
  }
  return static_cast<size_t>(q - out);
}

// Writes one slot of a strip array (or, for one row, the entry's value field) at its
// place in the file and comes back to where the output was.
KtStatus write_slot(int64_t at, KtNat32 value) {
  KtStatus st = ks_tf_push_output_fp(at);
  if (!KI_FAILED(st)) st |= ks_tf_write_nat32(value);
  return st | ks_tf_pop_output_fp();
}

/* ---- call-backs ----------------------------------------------------------------------------------- */

KtStatus nothing() { return 0; }

KtStatus ks_tf_image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  State &s = *g_state;
  FILE *out = output_file(s);
  if (!out) return kNoFile;
  const int64_t w = int64_t{x1} - x0 + 1, h = int64_t{y1} - y0 + 1;
  if (w <= 0 || h <= 0) return kRefused;
  s.begun = false;
  s.swap = false;
  s.y0 = y0;
  const int64_t start = std::ftell(out);
  if (start < 0) return kFail;

  char software[kSoftwareMax + 1];
  const char *arch = std::getenv("KI_ARCH");
  std::snprintf(software, sizeof software, "kidrvtif: Ver. %4.2f :: %s/%s", 1179000.42, arch ? arch : kBanner,
                kBuildWord);
  char date[32];
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::snprintf(date, sizeof date, "%4.4d:%2.2d:%2.2d %2.2d:%2.2d:%2.2d", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  const char *description = title();
  const char *user = std::getenv("USER");
  if (user && !*user) user = nullptr;

  const size_t n = 16 + (description ? 1 : 0) + (user ? 1 : 0);
  const size_t text_bytes = (description ? std::strlen(description) + 1 : 0) + (user ? std::strlen(user) + 1 : 0);
  const size_t arrays = h > 1 ? 8 * static_cast<size_t>(h) : 0;
  const size_t head = 14 + 12 * n + 6 + arrays + 16 + std::strlen(software) + 1 + std::strlen(date) + 1 + text_bytes;
  // Every position in the file, the last strip's end included, must fit 32 bits;
  // PackBits may add a byte to every 128.
  const uint64_t row_bytes = static_cast<uint64_t>(w) * 3, worst = row_bytes + (row_bytes + 127) / 128;
  if (static_cast<uint64_t>(start) + head + worst * static_cast<uint64_t>(h) > 0xFFFFFFFFu) return kRefused;
  ki::imgfile::Block header;
  if (!header.reserve(head) || !s.row_buffer.reserve(worst)) return KI_STATUS_NO_MEMORY;
  std::memset(header.bytes(), 0, head);
  s.width = static_cast<KtNat32>(w);
  s.height = static_cast<KtNat32>(h);

  Layout l{header.bytes(), start, 10, 14 + 12 * n};
  unsigned char *b = header.bytes();
  b[0] = b[1] = 'I';
  put_le16(b + 2, 42);
  put_le32(b + 4, static_cast<KtNat32>(start + 8));
  put_le16(b + 8, static_cast<KtNat16>(n));
  l.put_entry(254, kLong, 1, 0);
  l.put_entry(256, kLong, 1, s.width);
  l.put_entry(257, kLong, 1, s.height);
  unsigned char *bits = l.put_value(258, kShort, 3, 6);
  put_le16(bits, 8);
  put_le16(bits + 2, 8);
  put_le16(bits + 4, 8);
  l.put_short(259, s.compression == KI_TIFF_COMPRESSION_PACKBITS ? 32773 : 1);
  l.put_short(262, 2);
  if (description) l.put_text(270, description);
  s.offsets_at = start + (l.put_value(273, kLong, s.height, 4 * size_t{s.height}) - b);
  l.put_short(277, 3);
  l.put_entry(278, kLong, 1, 1);
  s.counts_at = start + (l.put_value(279, kLong, s.height, 4 * size_t{s.height}) - b);
  for (KtNat16 tag : {KtNat16{282}, KtNat16{283}}) {
    unsigned char *r = l.put_value(tag, kRational, 1, 8);
    put_le32(r, 1);
    put_le32(r + 4, 1);
  }
  l.put_short(284, 1);
  l.put_short(296, 1);
  l.put_text(305, software);
  l.put_text(306, date);
  if (user) l.put_text(315, user);
  // The next-directory position stays 0.
  KtStatus st = write_bytes(b, l.data);
  s.begun = !KI_FAILED(st);
  return st;
}

// Each row's strip slots reach the file as the row comes, so that the rows may come
// in any order and a row sent again takes its strip over.
KtStatus ks_tf_scan_rgb_nat8(KtInt32 y, const KtNat8 *row) {
  State &s = *g_state;
  if (!s.begun) return KI_DRIVER_WRONG_STATE;
  if (!row) return KI_STATUS_BAD_ARG;
  const int64_t r = int64_t{y} - s.y0;
  if (r < 0 || r >= s.height) return kRefused;  // its strip slot does not exist
  FILE *out = output_file(s);
  const long at = std::ftell(out);
  if (at <= 0) return kFail;
  KtStatus st = write_slot(s.offsets_at + 4 * r, static_cast<KtNat32>(at));
  const size_t n = size_t{s.width} * 3;
  size_t written = n;
  if (s.compression == KI_TIFF_COMPRESSION_PACKBITS) {
    written = encode_packbits(row, n, s.row_buffer.bytes());
    st |= write_bytes(s.row_buffer.bytes(), written);
  } else {
    st |= write_bytes(row, n);
  }
  return st | write_slot(s.counts_at + 4 * r, static_cast<KtNat32>(written));
}

// The file is complete once every row has come; rows that never came keep empty
// strips. The caller closes the file.
KtStatus ks_tf_image_end() {
  g_state->begun = false;
  return 0;
}

KtStatus image_type(KtInt32 type) { return type == KI_DRIVER_IMAGE_TYPE_RASTER ? 0 : KI_COND_NOT_AVAILABLE; }

KtFunc function(KtNat32 id) {
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END: return ki::as_func(nothing);
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: return ki::as_func(ks_tf_image_begin);
    case KI_CALLBACK_DRIVER_IMAGE_END: return ki::as_func(ks_tf_image_end);
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: return ki::as_func(ks_tf_scan_rgb_nat8);
    case KI_CALLBACK_DRIVER_INPUT_DATA: return ki::as_func(ks_tf_input_data);
    case KI_CALLBACK_DRIVER_INPUT_TEST: return ki::as_func(ks_tf_input_test);
    case KI_CALLBACK_DRIVER_IMAGE_TYPE: return ki::as_func(image_type);
    default: return nullptr;
  }
}

KtStatus ks_tf_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  return ki::imgfile::answer_callback(function, operation, id, word);
}

/* ---- controls --------------------------------------------------------------------------------------- */

KtStatus ks_tf_control_variable(bool set, KtNat32 key, _data *value) {
  State *s = g_state;
  if (!value || !s) return kRefused;
  switch (key) {
    case KI_CONTROL_DRIVER_FILE: return ki::imgfile::file_control(set, s->out, output_file(*s), value);
    case KI_CONTROL_DRIVER_COMPRESSION:
      return ki::imgfile::enum_control(set, s->compression, value,
                                       {KI_TIFF_COMPRESSION_NONE, KI_TIFF_COMPRESSION_PACKBITS});
    case KI_CONTROL_TIFF_OPTION: return ki::imgfile::enum_control(set, s->option, value, {1});
    case KI_CONTROL_TIFF_LZW_INPUT:
      // Answered as well: the kernel reads a control before it sets one.
      if (!set) return ki::answer(value, ki::data_int32(s->lzw_input));
      s->lzw_input = value->value.int32;
      return 0;
    default: break;
  }
  return ki::imgfile::fact_control(set, {kName, ".tif", kCapability, "TIFF"}, key, value);
}

/* ---- lifecycle ------------------------------------------------------------------------------------------ */

KtStatus ks_tf_init_driver() {
  if (g_state) return 0;
  g_state = ki::imgfile::create_state<State>();
  if (!g_state) return kFail;
  g_state->in = stdin;
  g_state->driver = KiDriverCreate(KiEntryDriverTif);
  return 0;
}

KtStatus ks_tf_term_driver() {
  if (!g_state) return 0;
  if (g_state->driver) KiDriverDestroy(g_state->driver);
  ki::imgfile::destroy_state(g_state);  // the reading tables and the write buffers go with it
  return 0;
}

constexpr ki::ModuleInfo kInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = ks_tf_init_driver,
    .terminate = ks_tf_term_driver,
    .control_set = ki::imgfile::control_set<ks_tf_control_variable>,
    .control_get = ki::imgfile::control_get<ks_tf_control_variable>,
    .callback = ks_tf_call_back,
};

}  // namespace

State *state() { return g_state; }

}  // namespace tif

KI_API KtStatus KiEntryDriverTif(KtNat32 query, _data *answer) { return ki::answer_entry(tif::kInfo, query, answer); }
