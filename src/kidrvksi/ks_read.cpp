// Reading KSI files: the input test recognises a stream with a size record before
// its first drawing record; the input data replays the records into the image
// through the in-memory driver.

#include "ki_image_file.hpp"
#include "ks_internal.h"

namespace ksi {
namespace {

using ki::imgfile::Block;
using ki::imgfile::Reader;

constexpr KtStatus kFail = KI_STATUS_FAIL;
constexpr KtStatus kUnsupported = KI_DRIVER_NOT_HANDLED;  // a primitive of no known kind
constexpr KtStatus kRowBuffer = KI_STATUS_NO_MEMORY;      // 0x20000006
constexpr KtStatus kPointsMemory = KI_COND_NO_MEMORY;     // 6

// What follows each token: a fixed number of bytes, or a form read by itself.
enum : int { kString = -1, kTag = -2, kTextLine = -3, kPairs = -4, kTriples = -5, kScanLine = -6, kPrimitive = -7 };
constexpr int kPayload[KI_KSI_LAST_TOKEN + 1] = {
    8, 8, 8, 8, 8, 0, 3, 3, 0, 11,                       // 0 to 9
    19, 16, 16, kPairs, kPairs, kPairs, kTriples, kScanLine, 0, 4,  // 10 to 19
    kTextLine, kString, kString, kString, kTag, kString, kString, kString, 0, kPrimitive,  // 20 to 29
    4};                                                  // 30

// Tokens that end the input test's scan: the first drawing record.
bool drawing(int token) { return token == 9 || (token >= 11 && token <= 17) || token == 28 || token == 29; }

bool read_int32(Reader &r, KtInt32 *v) {
  unsigned char b[4];
  if (!r.read(b, 4)) return false;
  *v = static_cast<KtInt32>(ki::imgfile::be32(b));
  return true;
}

// Passes over the payload of a record that is not replayed; false when the file
// ends inside it. Counted records are bounded by the bytes the file really has.
bool skip_payload(Reader &r, int token) {
  const int n = kPayload[token];
  if (n >= 0) return r.skip(static_cast<uint64_t>(n));
  switch (n) {
    case kString:
    case kTag: {
      const int length = r.byte();
      if (length < 0 || !r.skip(static_cast<uint64_t>(length))) return false;
      return n == kString || r.skip(4);
    }
    case kTextLine:
      for (int c; (c = r.byte()) != '\n';)
        if (c < 0) return false;
      return true;
    case kPairs:
    case kTriples: {
      KtInt32 count;
      if (!read_int32(r, &count) || count < 0) return false;
      return r.skip(static_cast<uint64_t>(count) * (n == kPairs ? 8 : 11));
    }
    case kScanLine: {
      if (!r.skip(12)) return false;
      for (;;) {
        unsigned char run[4];
        if (!r.read(run, 4)) return true;  // the block ends with the file
        if (run[0] == 0) return true;
      }
    }
    case kPrimitive: {
      KtInt32 flags, count;
      if (!read_int32(r, &flags) || !read_int32(r, &count)) return false;
      if (flags & KI_IMAGE_PRIM_CIRCLE) return r.skip(12);
      if (flags & KI_IMAGE_PRIM_ELLIPSE) return r.skip(16);
      if (flags & KI_IMAGE_PRIM_ARC) return r.skip(24);
      return count >= 0 && r.skip(static_cast<uint64_t>(count) * 8);
    }
    default: return false;
  }
}

// One scan-line block (after its token) into the image: rows of `width` pixels from
// (x, y) down. A run that would carry a row past its width fails the read.
KtStatus scan_block(Reader &r, KtImage *image, ki::imgfile::MemoryTarget &target, Block &row, KtInt32 *row_width) {
  KtInt32 x, y, width;
  if (!read_int32(r, &x) || !read_int32(r, &y) || !read_int32(r, &width)) return kFail;
  // The block must lie in the image: whole rows starting inside it.
  if (width <= 0 || x < 0 || y < 0 || int64_t{x} + width > image->width || y >= image->height) return kFail;
  if (width != *row_width) {
    if (!row.reserve(static_cast<size_t>(width) * 3 + 3)) return kRowBuffer;
    *row_width = width;
  }
  target.begin(x, x + width - 1, y, image->height - 1);
  KtStatus st = 0;
  KtInt32 filled = 0, line = y;
  unsigned char *p = row.bytes();
  for (;;) {
    unsigned char run[4];
    if (!r.read(run, 4) || run[0] == 0) break;  // the end of the file ends the block too
    const KtInt32 count = run[0];
    if (count > width - filled) {
      st = kFail;
      break;
    }
    for (KtInt32 i = 0; i < count; ++i, ++filled) std::memcpy(p + 3 * filled, run + 1, 3);
    if (filled == width) {
      const KtStatus delivered = target.rgb(line++, p);
      if (KI_FAILED(delivered)) {
        st = delivered;
        break;
      }
      filled = 0;
    }
  }
  target.begin(0, image->width - 1, 0, image->height - 1);
  return st;
}

// A primitive record (after its token) drawn into the image. Its numbers are read
// as they come, so that a count the file does not hold fails at its end.
KtStatus primitive(Reader &r, _KtDriver *memory) {
  KtInt32 flags, count;
  if (!read_int32(r, &flags) || !read_int32(r, &count)) return kFail;
  const auto code = static_cast<KtBitfield>(flags);
  Block numbers;
  size_t n;  // numbers of 4 bytes
  if (code & KI_IMAGE_PRIM_CIRCLE) {
    n = 3;
  } else if (code & KI_IMAGE_PRIM_ELLIPSE) {
    n = 4;
  } else if (code & KI_IMAGE_PRIM_ARC) {
    n = 6;
  } else if (code & (KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_POLYLINE)) {
    if (count < 0) return kFail;
    n = 2 * static_cast<size_t>(count);
  } else {
    return kUnsupported;
  }
  constexpr size_t kStep = 4096;  // numbers read before the block grows again
  for (size_t done = 0; done < n;) {
    const size_t take = n - done < kStep ? n - done : kStep;
    if (!numbers.reserve((done + take) * 4)) return kPointsMemory;
    if (!r.read(numbers.bytes() + done * 4, take * 4)) return kFail;
    done += take;
  }
  if (!numbers.reserve(n * 4 + 4)) return kPointsMemory;  // never an empty block
  auto *v = reinterpret_cast<KtNat32 *>(numbers.bytes());
  for (size_t i = 0; i < n; ++i) v[i] = ki::imgfile::be32(numbers.bytes() + 4 * i);
  KtImagePrimitivePoints record{};
  record.values = numbers.bytes();
  return KiDriverImagePrimitive(memory, code, count, &record);
}

}  // namespace

KtStatus ks_ki_input_test(KtImage *image) {
  if (!image || !image->file) return kFail;
  Reader r(image->file);
  bool sized = false, drawn = false;
  KtInt32 width = 0, height = 0;
  for (int token; !drawn && (token = r.byte()) >= 0;) {
    if (token > KI_KSI_LAST_TOKEN) return kFail;
    if (token >= KI_KSI_IMAGE_SIZE && token <= 3) {
      if (!read_int32(r, &width) || !read_int32(r, &height)) break;
      sized = true;
    } else if (drawing(token)) {
      drawn = true;
    } else if (!skip_payload(r, token)) {
      break;
    }
  }
  if (!sized || !drawn) return kFail;
  const KtInt32 depth = image->depth > 0 ? image->depth : 24;
  if (!ki::imgfile::size_fits(width, height, (depth + 7) / 8)) return kFail;
  image->width = width;
  image->height = height;
  return 0;
}

KtStatus ks_ki_input_data(KtImage *image) {
  if (!image || !image->file) return kFail;
  Reader r(image->file);
  _data clear = ki::data_none();
  KiControlGet(KI_CONTROL_DRIVER_CLEAR, &clear);
  _data off = ki::data_bool(0);
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &off);
  KtStatus st;
  {
    ki::imgfile::MemoryTarget target(image);
    _KtDriver *memory = target.driver();
    Block row;
    KtInt32 row_width = -1;
    st = target.status();
    bool ended = false;
    // A clear covers the whole image, so that of a run of clears only the last one
    // counts: it is replayed when something is drawn after it, when the background
    // it clears with is about to change, or at the end. The work of clears is so
    // bounded by the records of the file, not by how many clears it holds.
    bool clear_pending = false;
    auto settle_clear = [&] {
      if (clear_pending) KiDriverClear(memory);
      clear_pending = false;
    };
    for (int token; st == 0 && !ended && (token = r.byte()) >= 0;) {
      if (token > KI_KSI_LAST_TOKEN) {
        st = kFail;
        break;
      }
      if (token == KI_KSI_BACKGROUND_COLOUR || token == KI_KSI_LINE_SEGMENT || token == KI_KSI_SCANLINE_HEADER ||
          token == KI_KSI_IMAGE_PRIMITIVE || token == KI_KSI_END_IMAGE)
        settle_clear();
      switch (token) {
        case KI_KSI_COLOUR:
        case KI_KSI_BACKGROUND_COLOUR: {
          KtNat8 rgb[3];
          if (!r.read(rgb, 3)) {
            st = kFail;
          } else if (token == KI_KSI_COLOUR) {
            KiDriverColourRGBNat8(memory, rgb);
          } else {
            KiDriverBGColourRGBNat8(memory, rgb);
          }
          break;
        }
        case KI_KSI_CLEAR_IMAGE: clear_pending = true; break;
        case KI_KSI_LINE_SEGMENT: {
          KtInt32 a[2], b[2];
          if (!read_int32(r, &a[0]) || !read_int32(r, &a[1]) || !read_int32(r, &b[0]) || !read_int32(r, &b[1]))
            st = kFail;
          else
            KiDriverLine2(memory, a, b);
          break;
        }
        case KI_KSI_SCANLINE_HEADER: st = scan_block(r, image, target, row, &row_width); break;
        case KI_KSI_IMAGE_PRIMITIVE: st = primitive(r, memory); break;
        case KI_KSI_END_IMAGE: ended = true; break;
        default:
          if (!skip_payload(r, token)) st = kFail;  // a record cut short by the end of the file
          break;
      }
    }
    settle_clear();
  }
  KiControlSet(KI_CONTROL_DRIVER_CLEAR, &clear);
  r.settle();
  return st;
}

}  // namespace ksi
