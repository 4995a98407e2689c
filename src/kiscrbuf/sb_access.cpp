// Pixel and row access: placing a pixel or a row span in the planes, the
// conversions between the callers' floats or bytes and each storage precision, and
// the public pixel and row functions.

#include "kicolour.h"
#include "kidriver.h"
#include "sb_internal.h"

namespace {

using namespace sb;

/* ---- conversions ------------------------------------------------------------------------------ */

// Components a caller's value has for a plane (a colour is three even when stored as one word).
KtNat32 value_components(const SbPlane &p) { return p.precision == kRGBE ? 3 : p.components; }

/* ---- rows ---------------------------------------------------------------------------------------- */

KtScreenBufferVal planes_of(SbFormat f) {
  // kRGB and kNat8 both take the default: they need the colour plane alone and differ in the
  // caller's data type, not in the planes.
  switch (f) {
    case SbFormat::kRGBA: return bit(kColour) | bit(kAlpha);
    case SbFormat::kRGBZ: return bit(kColour) | bit(kDepth);
    case SbFormat::kRGBAZ: return bit(kColour) | bit(kAlpha) | bit(kDepth);
    default: return bit(kColour);
  }
}

// One constant descriptor per public row function. It lets write_row, read_row and row_check serve
// them all: format chooses planes and layout, set chooses between the two diagnostics for a
// missing plane.
struct RowOp {
  const char *name;  // the function's name without its KiScreenBuffer prefix
  KtNat32 bad_object;
  SbFormat format;
  bool set;
};

// The checks every row operation makes first; on success the span of the row.
KtStatus row_check(const _KtScreenBuffer *sb, KtNat32 row, const void *data, const RowOp &op, SbSpan *span) {
  // Comes first because the tests below read the record's fields.
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, op.bad_object, kModule);
  const KtScreenBufferVal need = planes_of(op.format);
  // The planes of the format must all hold data: kRGBAZ on a buffer with colour and depth but no
  // alpha is refused before anything is moved.
  if ((sb->contents & need) != need) return ki::diagnostic(kBad, op.set ? 727 : 726, kModule, op.name);
  // row counts from the top of the sub-image, not of the image: with y0 = 10 and y1 = 19, rows 0
  // to 9 are valid and row 3 is image row 13. The test y1 < y0 must stay in front, since the
  // unsigned subtraction after it would wrap.
  if (sb->y1 < sb->y0 || row > sb->y1 - sb->y0 || !ks_sb_span(sb, row + sb->y0, span))
    return ki::diagnostic(kBad, 759, kModule, op.name, row, sb->y0, sb->y1);
  return data ? 0 : kBad;
}

// Floats per caller pixel and the places of alpha and depth in it (-1: not there).
struct Layout {
  // Distance in floats from one caller pixel to the next; colour takes the first three places in
  // each format.
  size_t stride;
  int alpha, depth;
};
// For kRGBAZ a pixel is five floats, so the alpha of pixel 2 is at 2 * 5 + 3 = 13 and its depth at
// 14.
constexpr Layout layout_of(SbFormat f) {
  switch (f) {
    case SbFormat::kRGBA: return {4, 3, -1};
    case SbFormat::kRGBZ: return {4, -1, 3};
    case SbFormat::kRGBAZ: return {5, 3, 4};
    default: return {3, -1, -1};
  }
}

KtStatus write_row(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data, const RowOp &op) {
  SbSpan s;
  if (KtStatus st = row_check(sb, row, data, op, &s)) return st;
  // When the pipeline applies it takes over the whole row and its status is the result; the plain
  // stores below are then skipped.
  if (ks_sb_pipeline_applies(sb, op.format)) return ks_sb_pipeline_write(sb, op.format, s, data);
  const Layout l = layout_of(op.format);
  // Each store starts at its own component in the first caller pixel and steps by the full stride,
  // so one interleaved row feeds up to three separate planes.
  ks_sb_store(sb->planes[kColour], s, data, l.stride);
  if (l.alpha >= 0) ks_sb_store(sb->planes[kAlpha], s, data + l.alpha, l.stride);
  if (l.depth >= 0) ks_sb_store(sb->planes[kDepth], s, data + l.depth, l.stride);
  return 0;
}

// Mirror of write_row without the pipeline: values come back as the planes hold them, converted to
// floats. Every float of the caller's pixel is filled, because the planes in the layout are those
// row_check has required.
KtStatus read_row(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data, const RowOp &op) {
  SbSpan s;
  if (KtStatus st = row_check(sb, row, data, op, &s)) return st;
  const Layout l = layout_of(op.format);
  ks_sb_load(sb->planes[kColour], s, data, l.stride);
  if (l.alpha >= 0) ks_sb_load(sb->planes[kAlpha], s, data + l.alpha, l.stride);
  if (l.depth >= 0) ks_sb_load(sb->planes[kDepth], s, data + l.depth, l.stride);
  return 0;
}

// The numbers are the diagnostics for an invalid screen buffer. The four operations with depth
// share 679 and the two byte operations share 677.
constexpr RowOp kSetRGB{"SetScanRGBFloat", 683, SbFormat::kRGB, true};
constexpr RowOp kGetRGB{"GetScanRGBFloat", 682, SbFormat::kRGB, false};
constexpr RowOp kSetRGBA{"SetScanRGBAFloat", 681, SbFormat::kRGBA, true};
constexpr RowOp kGetRGBA{"GetScanRGBAFloat", 680, SbFormat::kRGBA, false};
constexpr RowOp kSetRGBAZ{"SetScanRGBAZFloat", 679, SbFormat::kRGBAZ, true};
constexpr RowOp kGetRGBAZ{"GetScanRGBAZFloat", 679, SbFormat::kRGBAZ, false};
constexpr RowOp kSetRGBZ{"SetScanRGBZFloat", 679, SbFormat::kRGBZ, true};
constexpr RowOp kGetRGBZ{"GetScanRGBZFloat", 679, SbFormat::kRGBZ, false};
constexpr RowOp kSetNat8{"SetScanRGBNat8", 677, SbFormat::kNat8, true};
constexpr RowOp kGetNat8{"GetScanRGBNat8", 677, SbFormat::kNat8, false};

/* ---- pixels ------------------------------------------------------------------------------------------ */

constexpr KtType kValueType[kPlanes] = {KI_TYPE_COLOUR, KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_NAT32};

// The span of one pixel, checked against the image and against what the planes hold.
bool pixel_span(const _KtScreenBuffer *sb, KtNat32 x, KtNat32 y, SbSpan *s) {
  // x and y are positions in the full image, unlike the row functions, which count from the
  // sub-image.
  if (x >= sb->width || y >= sb->height) return false;
  // With no plane allocated there is no area to test against, so the position passes and the span
  // keeps the caller's zeros. The plane loop of the caller then reports the missing plane instead
  // of a bad position.
  return sb->contents == 0 || ks_sb_span_of(sb, y, x, x, s);
}

}  // namespace

/* ---- placing ------------------------------------------------------------------------------------------ */

bool ks_sb_span_of(const _KtScreenBuffer *sb, KtNat32 image_row, KtNat32 x0, KtNat32 x1, SbSpan *span) {
  // These tests come first so that the unsigned subtractions on the next line cannot wrap.
  if (x1 < x0 || x0 < sb->area_x0 || image_row < sb->area_y0) return false;
  const KtNat32 column = x0 - sb->area_x0, row = image_row - sb->area_y0;
  // Compares the extent with the room left in the row instead of adding, which could overflow.
  // With area_width 20 and column 15, x1 - x0 = 4 fits (columns 15 to 19) and 5 does not. column <
  // area_width is tested before area_width - column is formed.
  if (row >= sb->area_height || column >= sb->area_width || x1 - x0 >= sb->area_width - column) return false;
  // Index of the first pixel in the planes, counted from the corner of the area they hold. For an
  // area at (5, 2) that is 10 wide, image row 4 and x0 = 7 give 2 * 10 + 2 = 22. The cast widens
  // the product to size_t before multiplying.
  span->pixel = static_cast<size_t>(row) * sb->area_width + column;
  span->count = x1 - x0 + 1;
  return true;
}

bool ks_sb_span(const _KtScreenBuffer *sb, KtNat32 image_row, SbSpan *span) {
  // Covers the sub-image's columns x0 to x1 in one image row; false when they reach outside the
  // area the planes hold.
  return ks_sb_span_of(sb, image_row, sb->x0, sb->x1, span);
}

/* ---- conversions -------------------------------------------------------------------------------------- */

void ks_sb_load(const SbPlane &p, const SbSpan &s, KtFloat *out, size_t stride) {
  const KtNat32 vc = value_components(p);
  const size_t n = s.count;
  if (p.precision == kFloat) {
    const KtFloat *in = static_cast<const KtFloat *>(p.data) + s.pixel * p.components;
    // A packed caller row has the layout of the plane, so it is copied in one piece.
    if (stride == vc) {
      std::memcpy(out, in, n * vc * sizeof(KtFloat));
      return;
    }
    // Writes the vc floats of this plane and skips the rest of the caller's pixel, which belongs
    // to the other planes of the format.
    for (size_t i = 0; i < n; ++i)
      for (KtNat32 k = 0; k < vc; ++k) out[i * stride + k] = in[i * vc + k];
  } else if (p.precision == kNat8) {
    const KtNat8 *in = static_cast<const KtNat8 *>(p.data) + s.pixel * p.components;
    for (size_t i = 0; i < n; ++i)
      for (KtNat32 k = 0; k < vc; ++k) out[i * stride + k] = KsColourNat8ToFloat(in[i * vc + k]);
  } else if (p.precision == kRGBE) {
    // The whole colour is one 32-bit word, so the pixel index is used without a factor for
    // components.
    const KtNat32 *in = static_cast<const KtNat32 *>(p.data) + s.pixel;
    for (size_t i = 0; i < n; ++i) {
      KtColour c;
      KiColourRGBEInt32ToRGBFloat(in[i], &c);
      // Three floats are written whatever p.components says (it is 1 here), so a colour needs a
      // stride of at least 3.
      out[i * stride] = c.r;
      out[i * stride + 1] = c.g;
      out[i * stride + 2] = c.b;
    }
  }
}

void ks_sb_store(SbPlane &p, const SbSpan &s, const KtFloat *in, size_t stride) {
  const KtNat32 vc = value_components(p);
  const size_t n = s.count;
  if (p.precision == kFloat) {
    KtFloat *out = static_cast<KtFloat *>(p.data) + s.pixel * p.components;
    if (stride == vc) {
      std::memcpy(out, in, n * vc * sizeof(KtFloat));
      return;
    }
    for (size_t i = 0; i < n; ++i)
      for (KtNat32 k = 0; k < vc; ++k) out[i * vc + k] = in[i * stride + k];
  } else if (p.precision == kNat8) {
    KtNat8 *out = static_cast<KtNat8 *>(p.data) + s.pixel * p.components;
    // Without gaps in the caller's row the batch converter can take n * vc values in one call;
    // otherwise they are converted one at a time.
    if (stride == vc) {
      KsColourFloatsToNat8(in, out, n * vc);
      return;
    }
    for (size_t i = 0; i < n; ++i)
      for (KtNat32 k = 0; k < vc; ++k) out[i * vc + k] = KsColourFloatToNat8(in[i * stride + k]);
  } else if (p.precision == kRGBE) {
    KtNat32 *out = static_cast<KtNat32 *>(p.data) + s.pixel;
    for (size_t i = 0; i < n; ++i) {
      // The three floats are gathered first because the packing works on a whole colour, not on
      // single components.
      const KtColour c{in[i * stride], in[i * stride + 1], in[i * stride + 2]};
      KiColourRGBFloatToRGBEInt32(&c, &out[i]);
    }
  }
}

// For the colour plane: three bytes per pixel are assumed on the caller's side, and three
// components in float and byte planes.
void ks_sb_load_nat8(const SbPlane &p, const SbSpan &s, KtNat8 *out) {
  const size_t n = s.count;
  if (p.precision == kFloat) {
    KsColourFloatsToNat8(static_cast<const KtFloat *>(p.data) + s.pixel * 3, out, 3 * n);
  } else if (p.precision == kNat8) {
    // Bytes stored as bytes pass through unchanged, with no trip through floats.
    std::memcpy(out, static_cast<const KtNat8 *>(p.data) + s.pixel * 3, 3 * n);
  } else if (p.precision == kRGBE) {
    const KtNat32 *in = static_cast<const KtNat32 *>(p.data) + s.pixel;
    for (size_t i = 0; i < n; ++i) KiColourRGBEInt32ToRGBNat8(in[i], out + 3 * i);
  }
}

void ks_sb_store_nat8(SbPlane &p, const SbSpan &s, const KtNat8 *in) {
  const size_t n = s.count;
  if (p.precision == kFloat) {
    KtFloat *out = static_cast<KtFloat *>(p.data) + s.pixel * 3;
    // The 3 * n components are converted one by one, in the same r, g, b order on both sides.
    for (size_t i = 0; i < 3 * n; ++i) out[i] = KsColourNat8ToFloat(in[i]);
  } else if (p.precision == kNat8) {
    std::memcpy(static_cast<KtNat8 *>(p.data) + s.pixel * 3, in, 3 * n);
  } else if (p.precision == kRGBE) {
    KtNat32 *out = static_cast<KtNat32 *>(p.data) + s.pixel;
    for (size_t i = 0; i < n; ++i) KiColourRGBNat8ToRGBEInt32(in + 3 * i, &out[i]);
  }
}

// Takes an image row, not one counted from the sub-image, and one float for each sub-image column.
// Goes straight to the depth plane, past the pipeline.
KtStatus ks_sb_store_depth_row(_KtScreenBuffer *sb, KtNat32 image_row, const KtFloat *depths) {
  SbSpan s;
  if (!ks_sb_valid(sb) || !ks_sb_has(sb, kDepth) || !depths || !ks_sb_span(sb, image_row, &s)) return kBad;
  ks_sb_store(sb->planes[kDepth], s, depths, 1);
  return 0;
}

void ks_sb_accumulate_pixel(_KtScreenBuffer *sb, int plane, const SbSpan &span, const KtFloat *value) {
  // Room for one colour, so span must cover exactly one pixel; a longer one would run past the
  // array.
  KtFloat stored[3];
  SbPlane &p = sb->planes[plane];
  const KtNat32 vc = value_components(p);
  ks_sb_load(p, span, stored, vc);
  // Adds the weighted value to what is stored: 0.2 stored, 0.6 given and a weight of 0.5 make 0.2
  // + 0.3 = 0.5. In a byte or packed plane the sum is converted again on its way back.
  for (KtNat32 k = 0; k < vc; ++k) stored[k] += value[k] * sb->accumulate_weight;
  ks_sb_store(p, span, stored, vc);
}

/* ---- pixels ---------------------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferSetPixel(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       const _data *value) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 685, kModule);
  if (!value) return kBad;
  SbSpan s{};
  if (!pixel_span(sb, x, y, &s)) return ki::diagnostic(kBad, 729, kModule, x, y);
  // Planes are taken in index order and the first refusal ends the call; planes already written
  // keep their new value.
  for (int p = 0; p < kPlanes; ++p) {
    if (!(planes & bit(p))) continue;
    if (!ks_sb_has(sb, p)) return ki::diagnostic(kBad, 709, kModule);
    // There is one value for all the planes asked for, so alpha and depth can share a call (both
    // take a float), while colour together with either is refused here.
    if (value->type != kValueType[p]) return ki::diagnostic(kBad, 713, kModule, value->type);
    if (p == kCounter) {
      // The counter keeps the low eight bits: 300 is stored as 44.
      static_cast<KtNat8 *>(sb->planes[p].data)[s.pixel] = static_cast<KtNat8>(value->value.nat32);
      continue;
    }
    const KtFloat *v = p == kColour ? &value->value.colour.r : &value->value.flt;
    // Accumulation concerns colour and alpha; a depth replaces the stored one even while
    // accumulate is on.
    if (sb->accumulate && (p == kColour || p == kAlpha))
      ks_sb_accumulate_pixel(sb, p, s, v);
    else
      ks_sb_store(sb->planes[p], s, v, p == kColour ? 3 : 1);
  }
  return 0;
}

KI_API KtStatus KiScreenBufferGetPixel(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       _data *value) {
  if (!ks_sb_valid(sb)) return ki::diagnostic(kBad, 684, kModule);
  if (!value) return kBad;
  SbSpan s{};
  if (!pixel_span(sb, x, y, &s)) return ki::diagnostic(kBad, 728, kModule, x, y);
  // One result for possibly several planes: each plane read overwrites *value, so the last one in
  // index order is what the caller gets.
  for (int p = 0; p < kPlanes; ++p) {
    if (!(planes & bit(p))) continue;
    if (!ks_sb_has(sb, p)) return ki::diagnostic(kBad, 708, kModule);
    // Built in a local first, so *value changes only once a plane has been read.
    _data v = ki::data_none();
    v.type = kValueType[p];
    if (p == kCounter)
      v.value.nat32 = static_cast<const KtNat8 *>(sb->planes[p].data)[s.pixel];
    else
      ks_sb_load(sb->planes[p], s, p == kColour ? &v.value.colour.r : &v.value.flt, p == kColour ? 3 : 1);
    *value = v;
  }
  return 0;
}

/* ---- rows ------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiScreenBufferSetScanRGBFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data) {
  // data holds three floats for each column of the sub-image, so x1 - x0 + 1 pixels, not the
  // image's width.
  return write_row(sb, row, data, kSetRGB);
}
KI_API KtStatus KiScreenBufferGetScanRGBFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data) {
  return read_row(sb, row, data, kGetRGB);
}
KI_API KtStatus KiScreenBufferSetScanRGBAFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data) {
  return write_row(sb, row, data, kSetRGBA);
}
KI_API KtStatus KiScreenBufferGetScanRGBAFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data) {
  return read_row(sb, row, data, kGetRGBA);
}
KI_API KtStatus KiScreenBufferSetScanRGBZFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data) {
  // Depth is the fourth float of a pixel here, where the RGBA form has alpha.
  return write_row(sb, row, data, kSetRGBZ);
}
KI_API KtStatus KiScreenBufferGetScanRGBZFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data) {
  return read_row(sb, row, data, kGetRGBZ);
}
KI_API KtStatus KiScreenBufferSetScanRGBAZFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data) {
  // Five floats per pixel: colour, then alpha, then depth.
  return write_row(sb, row, data, kSetRGBAZ);
}
KI_API KtStatus KiScreenBufferGetScanRGBAZFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data) {
  return read_row(sb, row, data, kGetRGBAZ);
}

// Bytes do not fit write_row's float layout, so the same order of check, pipeline and store is
// repeated here for the byte conversions.
KI_API KtStatus KiScreenBufferSetScanRGBNat8(_KtScreenBuffer *sb, KtNat32 row, const KtNat8 *data) {
  SbSpan s;
  if (KtStatus st = row_check(sb, row, data, kSetNat8, &s)) return st;
  if (ks_sb_pipeline_applies(sb, SbFormat::kNat8)) return ks_sb_pipeline_write(sb, SbFormat::kNat8, s, data);
  ks_sb_store_nat8(sb->planes[kColour], s, data);
  return 0;
}

KI_API KtStatus KiScreenBufferGetScanRGBNat8(_KtScreenBuffer *sb, KtNat32 row, KtNat8 *data) {
  SbSpan s;
  if (KtStatus st = row_check(sb, row, data, kGetNat8, &s)) return st;
  ks_sb_load_nat8(sb->planes[kColour], s, data);
  return 0;
}
