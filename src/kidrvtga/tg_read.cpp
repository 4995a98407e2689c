// Reading TGA files: the input test checks the header and chooses a decoder; the
// input data decodes the pixels into the image through the in-memory driver, rows
// placed by the file's origin corner.

#include <cstring>

#include "ki_image_file.hpp"
#include "tg_internal.h"

namespace tga {
namespace {

using ki::imgfile::Block;
using ki::imgfile::Reader;

constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kNotAvailable = KI_COND_NOT_AVAILABLE;
constexpr unsigned char kFooterText[18] = "TRUEVISION-XFILE.";

KtStatus read_failed() {
  ki::diagnostic(KI_STATUS_ERROR, kReadFailed, kModule);
  return kIoFailed;
}

KtStatus tg_read_nat8(Reader &r, KtNat8 *v) {
  const int c = r.byte();
  if (c < 0) return read_failed();
  *v = static_cast<KtNat8>(c);
  return 0;
}

KtStatus tg_read_nat16(Reader &r, KtNat16 *v) {
  unsigned char b[2];
  if (!r.read(b, 2)) return read_failed();
  *v = ki::imgfile::le16(b);
  return 0;
}

// The header field by field; every field that cannot be read is reported.
KtStatus read_header(Reader &r, Header *h) {
  KtStatus st = 0;
  auto n8 = [&](KtNat8 *v) { st |= tg_read_nat8(r, v); };
  auto n16 = [&](KtNat16 *v) { st |= tg_read_nat16(r, v); };
  n8(&h->id_length);
  n8(&h->map_type);
  n8(&h->image_type);
  n16(&h->map_first);
  n16(&h->map_length);
  n8(&h->map_entry_size);
  n16(&h->x_origin);
  n16(&h->y_origin);
  n16(&h->width);
  n16(&h->height);
  n8(&h->depth);
  n8(&h->descriptor);
  return st;
}

// Bytes of one stored pixel (or colour-map entry) of a depth.
int stored_bytes(int depth) { return (depth + 7) / 8; }

void colour16(const unsigned char *p, KtNat8 *out) {
  const KtNat16 v = ki::imgfile::le16(p);
  out[0] = static_cast<KtNat8>((v & 0x7C00) >> 7);
  out[1] = static_cast<KtNat8>((v & 0x03E0) >> 2);
  out[2] = static_cast<KtNat8>((v & 0x001F) << 3);
}

// The colour map: 3 bytes per entry; indices outside it give black.
struct Palette {
  Block entries;
  KtInt32 first = 0, length = 0;
  const KtNat8 *colour(KtInt32 index) const {
    static constexpr KtNat8 kBlack[3] = {0, 0, 0};
    const KtInt32 k = index - first;
    return k >= 0 && k < length ? entries.bytes() + 3 * k : kBlack;
  }
};

KtStatus read_palette(const State &s, FILE *file, Palette *p) {
  const Header &h = s.header;
  if (h.map_length == 0) return kFail;
  const int size = h.map_entry_size;
  if (size != 16 && size != 24 && size != 32) return kNotAvailable;
  if (!p->entries.reserve(size_t{h.map_length} * 3)) return KI_STATUS_NO_MEMORY;
  Reader r(file);
  if (!r.seek(s.read_start + KI_TGA_HEADER_SIZE + h.id_length)) return kFail;
  const int n = stored_bytes(size);
  for (KtInt32 k = 0; k < h.map_length; ++k) {
    unsigned char e[4];
    if (!r.read(e, static_cast<size_t>(n))) return read_failed();
    KtNat8 *q = p->entries.bytes() + 3 * k;
    if (size == 16) {
      colour16(e, q);
    } else {
      q[0] = e[2];
      q[1] = e[1];
      q[2] = e[0];
    }
  }
  p->first = h.map_first;
  p->length = h.map_length;
  return 0;
}

// Decodes every row: pixels placed from x start by x step, rows delivered from
// y start by y step. Run-length packets run on over as many rows as they cover.
KtStatus decode(const State &s, Reader &r, ki::imgfile::MemoryTarget &target, const Palette &palette) {
  const Header &h = s.header;
  const KtInt32 width = h.width, height = h.height;
  const int in = stored_bytes(h.depth);
  const bool rgba = s.decoder == Decoder::kColour32;
  const int out = rgba ? 4 : 3;
  Block row, stored;
  if (!row.reserve(size_t(width) * out) || !stored.reserve(size_t(width) * in)) return KI_STATUS_NO_MEMORY;
  auto place = [&](const unsigned char *p, KtNat8 *q) {
    switch (s.decoder) {
      case Decoder::kMapped8: std::memcpy(q, palette.colour(p[0]), 3); break;
      case Decoder::kColour16: colour16(p, q); break;
      case Decoder::kColour24:
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        break;
      default:
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
        q[3] = p[3];
        break;
    }
  };
  KtStatus st = 0;
  int left = 0;  // pixels left in the current packet
  bool run = false;
  unsigned char value[4] = {0, 0, 0, 0};
  KtInt32 y = s.y_start;
  for (KtInt32 n = 0; n < height && st == 0; ++n, y += s.y_step) {
    KtNat8 *q = row.bytes();
    KtInt32 x = s.x_start;
    if (!s.rle) {
      if (!r.read(stored.bytes(), size_t(width) * in)) return st | read_failed();
      for (KtInt32 i = 0; i < width; ++i, x += s.x_step) place(stored.bytes() + size_t(i) * in, q + size_t(x) * out);
    } else {
      for (KtInt32 i = 0; i < width; ++i, x += s.x_step) {
        if (left == 0) {
          const int header = r.byte();
          if (header < 0) return st | read_failed();
          run = header & 0x80;
          left = (header & 0x7F) + 1;
          if (run && !r.read(value, static_cast<size_t>(in))) return st | read_failed();
        }
        if (!run && !r.read(value, static_cast<size_t>(in))) return st | read_failed();
        --left;
        place(value, q + size_t(x) * out);
      }
    }
    st |= rgba ? target.rgba(y, q) : target.rgb(y, q);
  }
  return st;
}

// An extension area and footer right behind the pixels: the file is left after
// them when they are there, else at the end of the pixels.
void pass_extension(Reader &r) {
  const int64_t end = r.tell();
  unsigned char b[2], footer[18];
  const KtNat16 size = r.read(b, 2) ? ki::imgfile::le16(b) : 0;
  if (size >= 2 && r.skip(size - 2u + 8u) && r.read(footer, 18) && std::memcmp(footer, kFooterText, 18) == 0) return;
  r.seek(end);
}

}  // namespace

KtStatus ks_tg_input_test(KtImage *image) {
  State &s = *state();
  s.tested = false;
  if (!image || !image->file) return kFail;
  s.in = image->file;
  Reader r(s.in);
  s.read_start = r.tell();
  Header h{};
  if (KtStatus st = read_header(r, &h)) return st;
  if (h.map_type > 1) return kFail;
  if (h.map_type == 0 && (h.map_first || h.map_length || h.map_entry_size)) return kFail;
  if (h.image_type > 11 || (h.image_type >= 4 && h.image_type <= 8)) return kFail;

  switch (h.descriptor & 0x30) {
    case 0x00: s.x_start = 0, s.x_step = 1, s.y_start = h.height - 1, s.y_step = -1; break;
    case 0x10: s.x_start = h.width - 1, s.x_step = -1, s.y_start = h.height - 1, s.y_step = -1; break;
    case 0x20: s.x_start = 0, s.x_step = 1, s.y_start = 0, s.y_step = 1; break;
    default: s.x_start = h.width - 1, s.x_step = -1, s.y_start = 0, s.y_step = 1; break;
  }
  s.decoder = Decoder::kNone;
  const bool mapped = h.image_type == 1 || h.image_type == 9, colour = h.image_type == 2 || h.image_type == 10;
  if (mapped && h.depth == 8) s.decoder = Decoder::kMapped8;
  if (colour && h.depth == 16) s.decoder = Decoder::kColour16;
  if (colour && h.depth == 24) s.decoder = Decoder::kColour24;
  if (colour && h.depth == 32) s.decoder = Decoder::kColour32;
  if (s.decoder == Decoder::kNone) {
    ki::diagnostic(KI_STATUS_DEBUG, kUnsupported, kModule, image->file_name ? image->file_name : "");
    return kNotAvailable;
  }
  s.rle = h.image_type >= 9;
  s.pixel_start = s.read_start + KI_TGA_HEADER_SIZE + h.id_length + int64_t{h.map_length} * stored_bytes(h.map_entry_size);

  // The sizes must make an image, and the file must hold what they announce: the
  // colour map, and the pixels as plain bytes or as packets of at most 128 pixels.
  const int in = stored_bytes(h.depth), out = s.decoder == Decoder::kColour32 ? 4 : 3;
  if (!ki::imgfile::size_fits(h.width, h.height, out)) return kFail;
  const int64_t remaining = ki::imgfile::file_size(s.in) - s.pixel_start;
  const int64_t pixels = int64_t{h.width} * h.height;
  if (remaining < 0) return kFail;
  if (s.rle ? pixels > 128 * (remaining / (1 + in)) : pixels * in > remaining) return kFail;

  if (s.decoder == Decoder::kColour32) KiImageSetDepth(image, 32);  // 24 bits unless 32 are enabled
  s.header = h;
  image->width = h.width;
  image->height = h.height;
  s.tested = true;
  s.tested_image = image;
  s.tested_file = image->file;
  return 0;
}

KtStatus ks_tg_input_data(KtImage *image) {
  State &s = *state();
  if (!image) return kFail;
  if (!s.tested || s.tested_image != image || s.tested_file != image->file) {
    const long at = image->file ? std::ftell(image->file) : -1;
    if (KtStatus st = ks_tg_input_test(image)) return st;
    std::fseek(image->file, at, SEEK_SET);
  }
  s.tested = false;
  if (!image->data)
    if (KtStatus st = KiImageAllocateData(image)) return st;
  Palette palette;
  KtStatus st = 0;
  if (s.decoder == Decoder::kMapped8) st = read_palette(s, image->file, &palette);
  Reader r(image->file);
  if (st == 0 && !r.seek(s.pixel_start)) st = kFail;
  if (st == 0) {
    ki::imgfile::MemoryTarget target(image);
    st = target.status();
    if (st == 0) st = decode(s, r, target, palette);
  }
  pass_extension(r);
  r.settle();
  return st;
}

}  // namespace tga
