// The KSI record writer: one record or field at a time on the current output
// stream. A field that cannot be written raises diagnostic 827 and writing goes on
// with the next one.

#include <cstring>
#include <ctime>

#include "ki_image_file.hpp"
#include "ks_internal.h"

namespace ksi {
namespace {

constexpr KtNat32 kViewScreenToImage = 0x9040Fu;  // KiViewProjectScreenToImage
using ScreenToImage = KtStatus (*)(const KtHPoint *screen, KtInt32 *image);
constexpr size_t kMaxWindowPixels = 255;  // so that no run is longer than 128 pixels

static_assert(sizeof(KI_KSI_TAG_TEXT) - 1 == KI_KSI_TAG_TEXT_LENGTH, "the tag record is 55 bytes");

int put(const void *bytes, size_t n) {
  FILE *out = state().out;
  if (out && std::fwrite(bytes, 1, n, out) == n) return 1;
  ki::diagnostic(KI_STATUS_ERROR, kWriteFailed, kModule);
  return 0;
}

// The current local time as ctime writes it, spaces made underscores, without
// the newline ("Tue_Mar__5_09:07:01_2024").
void date_text(char out[32]) {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (!ctime_r(&now, text)) text[0] = '\0';
  size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  for (size_t i = 0; i < n; ++i) out[i] = text[i] == ' ' ? '_' : text[i];
  out[n] = '\0';
}

void write_date() {
  char date[32];
  date_text(date);
  output_token(KI_KSI_IMAGE_DATE);
  output_string(date);
}

const char *or_missing(const char *text) { return text && *text ? text : KI_KSI_MISSING_TEXT; }

// A row's next run from p (pixels of 3 bytes, `remaining` pixels left): 1, 2, 4,
// ... 128 equal pixels, found by comparing halves that double while four times
// the length still fits the window.
size_t run_length(const KtNat8 *p, size_t remaining) {
  const size_t window = remaining < kMaxWindowPixels ? remaining : kMaxWindowPixels;
  if (window < 2) return 1;
  size_t length = 1;
  for (;;) {
    if (std::memcmp(p, p + 3 * length, 3 * length) != 0) return length;
    if (4 * length > window) return 2 * length;
    length *= 2;
  }
}

}  // namespace

/* ---- fields ------------------------------------------------------------------------------------ */

int output_byte(KtNat8 b) { return put(&b, 1); }
int output_token(KtNat8 token) { return put(&token, 1); }

int output_integer(KtInt32 v) {
  unsigned char b[4];
  ki::imgfile::put_be32(b, static_cast<KtNat32>(v));
  return put(b, 4);
}

int output_float(KtFloat v) {
  KtNat32 bits;
  std::memcpy(&bits, &v, 4);
  unsigned char b[4];
  ki::imgfile::put_be32(b, bits);
  return put(b, 4);
}

// The length byte holds the text's length modulo 256 and that many of its first
// bytes follow, so a text of 256 bytes is written empty; an empty text is written as
// the length 0 and reported.
int output_string(const char *text) {
  const size_t full = text ? std::strlen(text) : 0;
  const KtNat8 n = static_cast<KtNat8>(full % 256);
  int ok = output_byte(n);
  if (n == 0) {
    ki::diagnostic(KI_STATUS_ERROR, kWriteFailed, kModule);
    return 0;
  }
  return ok & put(text, n);
}

/* ---- records ------------------------------------------------------------------------------------ */

void ks_ki_start_image_output(FILE *file) { state().out = file; }

void ks_ki_write_image_header(const char *creator, const char *user, const char *title) {
  output_token(KI_KSI_TAG);
  output_string(KI_KSI_TAG_TEXT);
  output_integer(KI_KSI_FORMAT_VERSION);
  output_token(KI_KSI_CREATOR);
  output_string(or_missing(creator));
  output_token(KI_KSI_USER);
  output_string(or_missing(user));
  output_token(KI_KSI_TITLE);
  output_string(or_missing(title));
  write_date();
}

void ks_ki_write_image_frame(KtInt32 frame) {
  state().frame = frame;
  output_token(KI_KSI_IMAGE_FRAME);
  output_integer(frame);
}

void ks_ki_write_image_size(KtInt32 width, KtInt32 height) {
  output_token(KI_KSI_IMAGE_SIZE);
  output_integer(width);
  output_integer(height);
}

void ks_ki_write_image_scale(KtFloat x, KtFloat y) {
  output_token(KI_KSI_IMAGE_SCALE);
  output_float(x);
  output_float(y);
}

void ks_ki_write_colour(const KtNat8 *rgb) {
  output_token(KI_KSI_COLOUR);
  put(rgb, 3);
}

void ks_ki_write_background_colour(const KtNat8 *rgb) {
  output_token(KI_KSI_BACKGROUND_COLOUR);
  put(rgb, 3);
}

void ks_ki_write_clear_image() { output_token(KI_KSI_CLEAR_IMAGE); }

void ks_ki_write_line_segment(KtInt32 x1, KtInt32 y1, KtInt32 x2, KtInt32 y2) {
  output_token(KI_KSI_LINE_SEGMENT);
  output_integer(x1);
  output_integer(y1);
  output_integer(x2);
  output_integer(y2);
}

void ks_ki_write_polyline_header(KtInt32 n) {
  output_token(KI_KSI_POLYLINE);
  output_integer(n);
}

void ks_ki_write_coord_pair(KtInt32 x, KtInt32 y) {
  output_integer(x);
  output_integer(y);
}

void ks_ki_write_scanline_header(KtInt32 x, KtInt32 y, KtInt32 width) {
  state().row_width = width;
  output_token(KI_KSI_SCANLINE_HEADER);
  output_integer(x);
  output_integer(y);
  output_integer(width);
}

KtStatus ks_ki_write_scanline(const KtNat8 *row) {
  const KtInt32 width = state().row_width;
  if (!row || width <= 0) return kOutputFailed;
  KtStatus st = 0;
  size_t remaining = static_cast<size_t>(width);
  for (const KtNat8 *p = row; remaining > 0;) {
    const size_t n = run_length(p, remaining);
    const KtNat8 run[4] = {static_cast<KtNat8>(n), p[0], p[1], p[2]};
    if (!put(run, 4)) st = kOutputFailed;
    p += 3 * n;
    remaining -= n;
  }
  return st;
}

void ks_ki_write_scanline_tail() {
  static constexpr KtNat8 kEnd[4] = {0, 0, 0, 0};
  put(kEnd, 4);
}

// A primitive as one record; its token goes out only with a payload. Points given
// as screen points are projected to image pixels first, all of them before
// anything is written.
KtStatus ks_ki_write_image_prim(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *primitive) {
  if ((flags & KI_IMAGE_PRIM_UNSUPPORTED) || !primitive) return kNotAvailable;
  const bool screen = flags & KI_IMAGE_PRIM_SCREEN_POINTS, image = flags & KI_IMAGE_PRIM_IMAGE_POINTS;
  // The points of a polyline or polygon as pairs of image coordinates.
  ki::imgfile::Block pairs;
  auto points = [&](KtInt32 n) -> const KtInt32 * {
    if (n < 0 || !pairs.reserve(static_cast<size_t>(n) * 2 * sizeof(KtInt32) + 1)) return nullptr;
    auto *out = reinterpret_cast<KtInt32 *>(pairs.bytes());
    if (screen) {
      auto project = ki::callback<ScreenToImage>(kViewScreenToImage);
      if (!project || !primitive->screen) return nullptr;
      for (KtInt32 i = 0; i < n; ++i)
        if (!primitive->screen[i] || KI_FAILED(project(primitive->screen[i], out + 2 * i))) return nullptr;
    } else if (image) {
      if (!primitive->image) return nullptr;
      for (KtInt32 i = 0; i < n; ++i) {
        if (!primitive->image[i]) return nullptr;
        out[2 * i] = primitive->image[i][0];
        out[2 * i + 1] = primitive->image[i][1];
      }
    } else {
      return nullptr;
    }
    return out;
  };
  if ((flags & KI_IMAGE_PRIM_POLYLINE) && count == 2) {
    const KtInt32 *p = points(2);
    if (!p) return kNotAvailable;
    ks_ki_write_line_segment(p[0], p[1], p[2], p[3]);
    return 0;
  }
  const KtBitfield kind = flags & KI_IMAGE_PRIM_SELECT;
  const KtInt32 *first = primitive->image ? primitive->image[0] : nullptr;
  auto header = [&](KtBitfield stored, KtInt32 n) {
    output_token(KI_KSI_IMAGE_PRIMITIVE);
    output_integer(static_cast<KtInt32>(stored));
    output_integer(n);
  };
  switch (kind) {
    case KI_IMAGE_PRIM_CIRCLE:
    case KI_IMAGE_PRIM_CIRCLE_FILL:
    case KI_IMAGE_PRIM_ELLIPSE:
    case KI_IMAGE_PRIM_ELLIPSE_FILL: {
      if (!first) return kNotAvailable;
      header(flags, 0);
      const int n = kind == KI_IMAGE_PRIM_CIRCLE || kind == KI_IMAGE_PRIM_CIRCLE_FILL ? 3 : 4;
      for (int i = 0; i < n; ++i) output_integer(first[i]);
      return 0;
    }
    case KI_IMAGE_PRIM_ARC: {
      if (!first) return kNotAvailable;
      header(flags, 0);
      const auto *f = reinterpret_cast<const KtFloat *>(first);
      for (int i = 0; i < 6; ++i) output_float(f[i]);
      return 0;
    }
    case KI_IMAGE_PRIM_POLYGON:
    case KI_IMAGE_PRIM_POLYLINE:
    case KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_POLYLINE: {
      const KtInt32 *p = points(count);
      if (!p) return kNotAvailable;
      header((flags & ~KtBitfield{KI_IMAGE_PRIM_SCREEN_POINTS}) | KI_IMAGE_PRIM_IMAGE_POINTS, count);
      for (KtInt32 i = 0; i < count; ++i) ks_ki_write_coord_pair(p[2 * i], p[2 * i + 1]);
      return 0;
    }
    default: return kNotAvailable;
  }
}

void ks_ki_end_image_output() {
  write_date();
  output_token(KI_KSI_IMAGE_FRAME);
  output_integer(state().frame);
  output_token(KI_KSI_END_IMAGE);
  ks_ki_flush_image_output();
}

void ks_ki_flush_image_output() {
  if (FILE *out = state().out) std::fflush(out);
}

}  // namespace ksi
