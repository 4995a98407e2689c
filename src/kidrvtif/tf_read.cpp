// Reading TIFF files: the input test walks the image file directories for the
// first image the driver can decode; the input data decodes it row by row into
// the image through the in-memory driver. Every count and position a file gives is
// checked against the file before it is used.

#include <algorithm>
#include <cstring>

#include "tf_internal.h"

namespace tif {
namespace {

using ki::imgfile::Block;
using ki::imgfile::Reader;

constexpr KtNat16 kAscii = 2, kShort = 3, kLong = 4;
constexpr KtNat32 kMaxDirectories = 4096;
// The most bytes of pixels one byte of a strip can stand for: PackBits repeats a
// byte up to 128 times in a packet of 2; an LZW code of 9 bits or more stands for
// at most 4095 bytes.
constexpr uint64_t kPackBitsGain = 64, kLzwGain = 4096;

// How a directory ends: used, skipped (the walk goes on) or refusing the file.
enum class Verdict { kGoOn, kSkip, kError };

struct File {
  Reader &r;
  bool swap;
  int64_t size;

  KtNat16 u16(const unsigned char *p) const { return swap ? ki::imgfile::be16(p) : ki::imgfile::le16(p); }
  KtNat32 u32(const unsigned char *p) const { return swap ? ki::imgfile::be32(p) : ki::imgfile::le32(p); }
  bool within(uint64_t position, uint64_t bytes) const {
    return position <= static_cast<uint64_t>(size) && bytes <= static_cast<uint64_t>(size) - position;
  }
};

// One directory entry as it stands in the file.
struct Entry {
  KtNat16 tag, type;
  KtNat32 count;
  const unsigned char *field;  // the 4-byte value field
};

// The entry's values as SHORTs or LONGs (`size` bytes each) into `out` (KtNat32
// each): from the value field when they fit in it, else from the position it holds.
bool read_values(const File &f, const Entry &e, size_t size, Block *out) {
  const uint64_t bytes = uint64_t{e.count} * size;
  if (bytes > 4 && !f.within(f.u32(e.field), bytes)) return false;
  if (!out->reserve(static_cast<size_t>(e.count) * 4 + 4)) return false;
  auto *v = reinterpret_cast<KtNat32 *>(out->bytes());
  auto value = [&](const unsigned char *p) { return size == 2 ? KtNat32{f.u16(p)} : f.u32(p); };
  if (bytes <= 4) {
    for (KtNat32 i = 0; i < e.count; ++i) v[i] = value(e.field + i * size);
    return true;
  }
  if (!f.r.seek(f.u32(e.field))) return false;
  unsigned char chunk[512];
  for (KtNat32 i = 0; i < e.count;) {
    const KtNat32 n = std::min<KtNat32>(e.count - i, static_cast<KtNat32>(sizeof chunk / size));
    if (!f.r.read(chunk, n * size)) return false;
    for (KtNat32 k = 0; k < n; ++k) v[i + k] = value(chunk + k * size);
    i += n;
  }
  return true;
}

bool one_short(const Entry &e) { return e.count == 1 && e.type == kShort; }
bool one_number(const Entry &e) { return e.count == 1 && (e.type == kShort || e.type == kLong); }
KtNat32 number(const File &f, const Entry &e) { return e.type == kShort ? f.u16(e.field) : f.u32(e.field); }

// One entry into the directory's fields.
Verdict take(State &s, const File &f, const Entry &e, KtStatus *status) {
  Directory &d = s.dir;
  switch (e.tag) {
    case 254:
      if (e.count != 1 || e.type != kLong) return Verdict::kError;
      return f.u32(e.field) & 0x5 ? Verdict::kSkip : Verdict::kGoOn;  // a reduced image or a mask
    case 255:
      if (!one_short(e)) return Verdict::kError;
      return f.u16(e.field) & 0x2 ? Verdict::kSkip : Verdict::kGoOn;
    case 256:
    case 257:
      if (!one_number(e)) return Verdict::kError;
      (e.tag == 256 ? d.width : d.length) = number(f, e);
      return Verdict::kGoOn;
    case 258: {
      if (e.type != kShort) return Verdict::kError;
      if (!d.samples_given) d.samples = static_cast<KtInt32>(std::min<KtNat32>(e.count, 0x7FFF));
      if (e.count != 1 && e.count != 3 && e.count != 4) return Verdict::kSkip;
      Block values;
      if (!read_values(f, e, 2, &values)) return Verdict::kError;
      for (KtNat32 i = 0; i < e.count; ++i)
        if (reinterpret_cast<const KtNat32 *>(values.bytes())[i] != 8) return Verdict::kSkip;
      d.bits = 8;
      return Verdict::kGoOn;
    }
    case 259:
      if (!one_short(e)) return Verdict::kError;
      switch (f.u16(e.field)) {
        case 1: d.compression = Compression::kNone; return Verdict::kGoOn;
        case 32773: d.compression = Compression::kPackBits; return Verdict::kGoOn;
        case 5:
          if (!s.lzw_input) return Verdict::kSkip;
          d.compression = Compression::kLzw;
          return Verdict::kGoOn;
        default: return Verdict::kSkip;
      }
    case 262:
      if (!one_short(e)) return Verdict::kError;
      d.photometric = f.u16(e.field);
      return d.photometric > 3 ? Verdict::kSkip : Verdict::kGoOn;
    case 263:
    case 264:
    case 265: return one_short(e) ? Verdict::kGoOn : Verdict::kError;  // kept by nothing
    case 273:
    case 279: {
      if (e.type != kShort && e.type != kLong) return Verdict::kError;
      Block &table = e.tag == 273 ? d.offsets : d.counts;
      const size_t size = e.type == kShort ? 2 : 4;
      if (!f.within(0, uint64_t{e.count} * size)) return Verdict::kError;
      if (!table.reserve(static_cast<size_t>(e.count) * 4 + 4)) {
        *status |= KI_STATUS_NO_MEMORY;
        return Verdict::kError;
      }
      if (!read_values(f, e, size, &table)) return Verdict::kError;
      (e.tag == 273 ? d.strips : d.count_entries) = e.count;
      return Verdict::kGoOn;
    }
    case 274:
      if (!one_short(e)) return Verdict::kError;
      d.orientation = f.u16(e.field);
      return Verdict::kGoOn;
    case 277:
      if (!one_short(e)) return Verdict::kError;
      d.samples = f.u16(e.field);
      d.samples_given = true;
      return Verdict::kGoOn;
    case 278:
      if (!one_number(e)) return Verdict::kError;
      d.rows_per_strip = number(f, e);
      return Verdict::kGoOn;
    case 284:
      if (!one_short(e)) return Verdict::kError;
      d.planar = f.u16(e.field);
      return d.planar == 1 ? Verdict::kGoOn : Verdict::kSkip;
    case 305:
    case 306:
    case 315:
    case 316:  // texts nothing uses: they only have to be there
      if (e.type != kAscii) return Verdict::kError;
      return e.count <= 4 || f.within(f.u32(e.field), e.count) ? Verdict::kGoOn : Verdict::kError;
    case 317:
      if (!one_short(e)) return Verdict::kError;
      d.predictor = f.u16(e.field);
      return Verdict::kGoOn;
    case 320: {
      // The red values, then the green, then the blue ones; each entry keeps the
      // high byte of its 16-bit values.
      const KtNat32 entries = e.count / 3;
      Entry shorts = e;
      shorts.type = kShort;
      Block values;
      if (entries == 0 || !f.within(0, uint64_t{e.count} * 2) || !read_values(f, shorts, 2, &values) ||
          !d.palette.reserve(size_t{entries} * 3))
        return Verdict::kError;
      const auto *v = reinterpret_cast<const KtNat32 *>(values.bytes());
      for (KtNat32 i = 0; i < entries; ++i)
        for (int c = 0; c < 3; ++c) d.palette.bytes()[3 * i + c] = static_cast<KtNat8>(v[c * entries + i] >> 8);
      d.palette_entries = entries;
      return Verdict::kGoOn;
    }
    default: return Verdict::kGoOn;
  }
}

// Whether the directory's image can be decoded; sets the decoder and the layout.
bool usable(State &s, const File &f) {
  Directory &d = s.dir;
  if (d.width == 0 || d.length == 0 || d.bits != 8 || d.strips == 0) return false;
  if (d.rows_per_strip == 0) return false;  // no strip would hold a row
  if (d.rows_per_strip < 0 || d.rows_per_strip > d.length) d.rows_per_strip = d.length;
  if (d.planar != 1) return false;
  if (d.samples == 3 || d.samples == 4) {
    if (d.photometric != 2) return false;
    s.decoder = Decoder::kColour;
  } else if (d.samples == 1) {
    if (d.compression == Compression::kLzw) return false;
    s.decoder = d.photometric == 3 ? Decoder::kMap : Decoder::kGrey;
    if (s.decoder == Decoder::kMap && d.palette_entries == 0) return false;  // no colours to look up
  } else {
    return false;
  }
  if (d.compression == Compression::kLzw && d.count_entries == 0) return false;  // strips of unknown length
  s.rgba = d.samples == 4;
  switch (d.orientation) {
    case 1: s.x_start = 0, s.x_step = 1, s.y_start = 0, s.y_step = 1; break;
    case 2: s.x_start = static_cast<KtInt32>(d.width) - 1, s.x_step = -1, s.y_start = 0, s.y_step = 1; break;
    case 3:
      s.x_start = static_cast<KtInt32>(d.width) - 1, s.x_step = -1;
      s.y_start = static_cast<KtInt32>(d.length) - 1, s.y_step = -1;
      break;
    case 4: s.x_start = 0, s.x_step = 1, s.y_start = static_cast<KtInt32>(d.length) - 1, s.y_step = -1; break;
    default: return false;
  }
  // An image that fits the record, and a file that can hold its pixels.
  if (!ki::imgfile::size_fits(d.width, d.length, s.rgba ? 4 : 3)) return false;
  const uint64_t raw = uint64_t{d.width} * d.length * static_cast<uint64_t>(d.samples);
  const uint64_t gain = d.compression == Compression::kNone ? 1 : d.compression == Compression::kPackBits ? kPackBitsGain : kLzwGain;
  return raw <= static_cast<uint64_t>(f.size) * gain;
}

/* ---- rows ---------------------------------------------------------------------------------------- */

// Places one row of stored samples into `out` (3 or 4 bytes a pixel).
void place(const State &s, const unsigned char *in, unsigned char *out) {
  const Directory &d = s.dir;
  const int bytes = s.rgba ? 4 : 3;
  KtInt32 x = s.x_start;
  for (KtNat32 i = 0; i < d.width; ++i, x += s.x_step) {
    unsigned char *q = out + static_cast<size_t>(x) * bytes;
    switch (s.decoder) {
      case Decoder::kColour: std::memcpy(q, in + static_cast<size_t>(i) * d.samples, static_cast<size_t>(bytes)); break;
      case Decoder::kGrey: {
        const unsigned char v = d.photometric == 0 ? static_cast<unsigned char>(255 - in[i]) : in[i];
        q[0] = q[1] = q[2] = v;
        break;
      }
      default: {
        static constexpr unsigned char kBlack[3] = {0, 0, 0};
        const unsigned char *c = in[i] < d.palette_entries ? d.palette.bytes() + 3 * size_t{in[i]} : kBlack;
        std::memcpy(q, c, 3);
        break;
      }
    }
  }
}

// One PackBits row of n bytes: a packet is cut at the row's end, what a literal
// packet has beyond it passed over.
bool packbits_row(Reader &r, unsigned char *out, size_t n) {
  for (size_t at = 0; at < n;) {
    const int header = r.byte();
    if (header < 0) return false;
    if (header < 128) {
      const size_t count = static_cast<size_t>(header) + 1, take = count < n - at ? count : n - at;
      if (!r.read(out + at, take) || !r.skip(count - take)) return false;
      at += take;
    } else if (header > 128) {
      const int v = r.byte();
      if (v < 0) return false;
      const size_t count = 257 - static_cast<size_t>(header), take = count < n - at ? count : n - at;
      std::memset(out + at, v, take);
      at += take;
    }
  }
  return true;
}

KtStatus deliver(State &s, ki::imgfile::MemoryTarget &t, KtInt32 y, const unsigned char *row) {
  return s.rgba ? t.rgba(y, row) : t.rgb(y, row);
}

// Strips in order, RowsPerStrip rows each, never more rows than the image has. A
// row that cannot be read is delivered as far as it was read; the failure is
// reported and the next rows go on.
KtStatus strip_walk(State &s, Reader &r, ki::imgfile::MemoryTarget &t) {
  const Directory &d = s.dir;
  const size_t n = size_t{d.width} * static_cast<size_t>(d.samples);
  Block stored, row;
  if (!stored.reserve(n) || !row.reserve(size_t{d.width} * (s.rgba ? 4 : 3))) return KI_STATUS_NO_MEMORY;
  KtStatus st = 0;
  KtNat32 done = 0;
  KtInt32 y = s.y_start;
  for (KtNat32 strip = 0; strip < d.strips && done < d.length; ++strip) {
    if (!r.seek(d.offset(strip))) return st | kFail;
    for (int64_t k = 0; k < d.rows_per_strip && done < d.length; ++k, ++done, y += s.y_step) {
      std::memset(stored.bytes(), 0, n);
      const bool read = d.compression == Compression::kPackBits ? packbits_row(r, stored.bytes(), n)
                                                                : r.read(stored.bytes(), n);
      if (!read) st |= kFail;
      place(s, stored.bytes(), row.bytes());
      st |= deliver(s, t, y, row.bytes());
    }
  }
  return st;
}

// Rows 0 to ImageLength - 1 in order, each from its strip's LZW codes.
KtStatus lzw_scan(State &s, Reader &r, ki::imgfile::MemoryTarget &t, const File &f) {
  const Directory &d = s.dir;
  const size_t n = size_t{d.width} * static_cast<size_t>(d.samples);
  LzwDecoder lzw;
  Block raw, stored, row;
  if (!lzw.ready() || !stored.reserve(n) || !row.reserve(size_t{d.width} * (s.rgba ? 4 : 3)))
    return KI_STATUS_NO_MEMORY;
  int64_t current = -1;
  KtInt32 y = s.y_start;
  for (KtNat32 k = 0; k < d.length; ++k, y += s.y_step) {
    const int64_t strip = k / d.rows_per_strip;
    if (strip != current) {
      // Fewer strips than the rows need leave the remaining rows as they are.
      if (strip >= d.strips || strip >= d.count_entries) return 0;
      const auto i = static_cast<KtNat32>(strip);
      const KtNat32 bytes = d.count(i);
      if (!f.within(d.offset(i), bytes) || !raw.reserve(size_t{bytes} + 1) || !r.seek(d.offset(i)) ||
          !r.read(raw.bytes(), bytes))
        return kFail;
      if (d.predictor != 1 && d.predictor != 2) return kFail;
      if (KtStatus st = lzw.start_strip(raw.bytes(), bytes)) return st;
      current = strip;
    }
    if (KtStatus st = lzw.read_row(stored.bytes(), n)) return st;
    if (d.predictor == 2)
      for (size_t b = static_cast<size_t>(d.samples); b < n; ++b)
        stored.bytes()[b] = static_cast<unsigned char>(stored.bytes()[b] + stored.bytes()[b - d.samples]);
    place(s, stored.bytes(), row.bytes());
    if (KtStatus st = deliver(s, t, y, row.bytes())) return st;
  }
  return 0;
}

}  // namespace

KtStatus ks_tf_input_test(KtImage *image) {
  State &s = *state();
  s.tested = false;
  if (!image || !image->file) return kFail;
  s.in = image->file;
  Reader r(s.in);
  File f{r, false, ki::imgfile::file_size(s.in)};
  unsigned char head[8];
  if (f.size < 8 || !r.read(head, 8)) return kFail;
  if (head[0] == 'I' && head[1] == 'I') {
    f.swap = false;
  } else if (head[0] == 'M' && head[1] == 'M') {
    f.swap = true;
  } else {
    return kFail;
  }
  if (f.u16(head + 2) != 42) return kFail;
  s.swap = f.swap;
  KtStatus st = 0;
  Block entries;
  KtNat32 seen[64];  // the directories visited, for the walk never to go round
  KtNat32 visited = 0;
  for (KtNat32 at = f.u32(head + 4); at != 0;) {
    for (KtNat32 i = 0; i < std::min<KtNat32>(visited, 64); ++i)
      if (seen[i] == at) return st | kFail;
    if (visited < 64) seen[visited] = at;
    if (++visited > kMaxDirectories) return st | kFail;
    unsigned char count[2];
    if (!f.within(at, 2) || !r.seek(at) || !r.read(count, 2)) return st | kFail;
    const KtNat16 n = f.u16(count);
    if (!f.within(uint64_t{at} + 2, 12u * n + 4u) || !entries.reserve(12u * n + 4u) ||
        !r.read(entries.bytes(), 12u * n + 4u))
      return st | kFail;
    s.dir.reset();
    Verdict v = Verdict::kGoOn;
    for (KtNat16 i = 0; i < n && v == Verdict::kGoOn; ++i) {
      const unsigned char *p = entries.bytes() + 12 * size_t{i};
      const Entry e{f.u16(p), f.u16(p + 2), f.u32(p + 4), p + 8};
      v = take(s, f, e, &st);
    }
    if (v == Verdict::kError) return st | kFail;
    if (v == Verdict::kGoOn) {
      if (!usable(s, f)) return st | kFail;
      image->width = static_cast<KtInt32>(s.dir.width);
      image->height = static_cast<KtInt32>(s.dir.length);
      if (s.rgba) KiImageSetDepth(image, 32);  // 24 bits unless 32 are enabled
      s.tested = true;
      s.tested_image = image;
      s.tested_file = image->file;
      return 0;
    }
    at = f.u32(entries.bytes() + 12 * size_t{n});
  }
  return st | kFail;
}

KtStatus ks_tf_input_data(KtImage *image) {
  State &s = *state();
  if (!image) return kFail;
  if (!s.tested || s.tested_image != image || s.tested_file != image->file) {
    const long at = image->file ? std::ftell(image->file) : -1;
    if (KtStatus st = ks_tf_input_test(image)) return st;
    std::fseek(image->file, at, SEEK_SET);
  }
  s.tested = false;
  if (!image->data)
    if (KtStatus st = KiImageAllocateData(image)) return st;
  Reader r(image->file);
  const File f{r, s.swap, ki::imgfile::file_size(image->file)};
  KtStatus st;
  {
    ki::imgfile::MemoryTarget target(image);
    st = target.status();
    if (st == 0) st = s.dir.compression == Compression::kLzw ? lzw_scan(s, r, target, f) : strip_walk(s, r, target);
  }
  r.settle();
  return st;
}

}  // namespace tif
