// The module's conversions: what a driver object gets for the call-backs its
// driver does not answer. Each acts on the driver on top of the driver stack (the
// driver being called) and hands the converted call to one of its other slots.

#include "dr_internal.h"

namespace {

using namespace dr;

constexpr KtNat32 at(KtNat32 id) { return id & 0xFFu; }

// The driver being called; never null while the module runs (the copy is at the
// bottom of the stack).
_KtDriver *top(DrState **state = nullptr) {
  DrState *s = ks_id_state();
  if (state) *state = s;
  return s ? s->top : nullptr;
}

template <typename F, typename... A> KtStatus call(_KtDriver *d, KtNat32 id, A... args) {
  if (!d) return KI_COND_NOT_INIT;
  auto f = dr_fn<F>(d->slots[at(id)]);
  return f ? f(args...) : kNotAvailable;
}

/* ---- colours ----------------------------------------------------------------------------- */

void to_nat8(const KtColour *c, KtNat8 *rgb) {
  rgb[0] = KsColourFloatToNat8(c->r);
  rgb[1] = KsColourFloatToNat8(c->g);
  rgb[2] = KsColourFloatToNat8(c->b);
}

KtStatus colour_float(const KtColour *c) {
  if (!c) return kBad;
  KtNat8 rgb[3];
  to_nat8(c, rgb);
  return call<KtDriverColourNat8Func>(top(), KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8, static_cast<const KtNat8 *>(rgb));
}

KtStatus bg_colour_float(const KtColour *c) {
  if (!c) return kBad;
  KtNat8 rgb[3];
  to_nat8(c, rgb);
  return call<KtDriverColourNat8Func>(top(), KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8, static_cast<const KtNat8 *>(rgb));
}

// Edges flagged 0x2 or 0x4 are drawn black, every other kind grey.
KtStatus edge_flag(KtBitfield flags) {
  static constexpr KtNat8 kBlack[3] = {0, 0, 0};
  static constexpr KtNat8 kGrey[3] = {128, 128, 128};
  return call<KtDriverColourNat8Func>(top(), KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8, (flags & 0x6u) ? kBlack : kGrey);
}

/* ---- rows --------------------------------------------------------------------------------- */

enum class Row { kRGBFloat, kRGBAFloatToRGBA, kRGBAFloatToRGB, kRGBANat8 };

// Converts one row of the begun image into the module's row buffer and sends it to
// the 8-bit row slot (RGB, or RGBA for the RGBA-to-RGBA conversion).
template <Row R> KtStatus convert_row(KtInt32 y, const void *row) {
  DrState *s = nullptr;
  _KtDriver *d = top(&s);
  if (!d) return KI_COND_NOT_INIT;
  if (!d->image_begun) return kNotHandled;
  const int64_t width = static_cast<int64_t>(d->image_xmax) - d->image_xmin + 1;
  if (width <= 0) return R == Row::kRGBFloat ? kFail : kNotAvailable;
  if (!row) return kBad;
  constexpr size_t out_bytes = R == Row::kRGBAFloatToRGBA ? 4 : 3;
  const size_t n = static_cast<size_t>(width);
  if (!ks_id_reserve(&s->row, &s->row_capacity, n * out_bytes)) return KI_COND_NO_MEMORY;
  auto *out = static_cast<KtNat8 *>(s->row);
  if constexpr (R == Row::kRGBFloat || R == Row::kRGBAFloatToRGBA) {
    // Same layout in and out: one conversion per component.
    KsColourFloatsToNat8(static_cast<const KtFloat *>(row), out, n * out_bytes);
  } else if constexpr (R == Row::kRGBAFloatToRGB) {
    const auto *in = static_cast<const KtColour4 *>(row);
    for (size_t i = 0; i < n; ++i) {
      out[3 * i] = KsColourFloatToNat8(in[i].r);
      out[3 * i + 1] = KsColourFloatToNat8(in[i].g);
      out[3 * i + 2] = KsColourFloatToNat8(in[i].b);
    }
  } else {
    const auto *in = static_cast<const KtNat8 *>(row);
    for (size_t i = 0; i < n; ++i) {
      out[3 * i] = in[4 * i];
      out[3 * i + 1] = in[4 * i + 1];
      out[3 * i + 2] = in[4 * i + 2];
    }
  }
  const KtNat32 target = R == Row::kRGBAFloatToRGBA ? KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8 : KI_CALLBACK_DRIVER_SCAN_RGB_NAT8;
  return call<KtDriverScanNat8Func>(d, target, y, static_cast<const KtNat8 *>(out));
}

KtStatus scan_rgb_float(KtInt32 y, const KtColour *row) { return convert_row<Row::kRGBFloat>(y, row); }
KtStatus scan_rgba_float_rgba(KtInt32 y, const KtColour4 *row) { return convert_row<Row::kRGBAFloatToRGBA>(y, row); }
KtStatus scan_rgba_float_rgb(KtInt32 y, const KtColour4 *row) { return convert_row<Row::kRGBAFloatToRGB>(y, row); }
KtStatus scan_rgba_nat8(KtInt32 y, const KtNat8 *row) { return convert_row<Row::kRGBANat8>(y, row); }

/* ---- points and lines ------------------------------------------------------------------------- */

KtStatus screen_to_image(const KtHPoint *screen, KtInt32 *image) {
  auto f = ki::callback<ViewScreenToImage>(kViewScreenToImage);
  return f ? f(screen, image) : kNotAvailable;
}

KtStatus world_to_image(const KtPoint *world, KtInt32 *image) {
  auto f = ki::callback<ViewWorldToScreen>(kViewWorldToScreen);
  if (!f) return kNotAvailable;
  KtHPoint screen{};
  KtStatus s = f(world, &screen);
  if (KI_FAILED(s)) return s;
  return s | screen_to_image(&screen, image);
}

KtStatus point2(const KtInt32 *p) {
  if (!p) return kBad;
  return call<KtDriverLine2Func>(top(), KI_CALLBACK_DRIVER_LINE2, p, p);
}

// A world or screen point, and a line between two, drawn as image points.
template <typename P, KtStatus (*Project)(const P *, KtInt32 *)> KtStatus point_in_image(const P *p) {
  if (!p) return kBad;
  KtInt32 image[2] = {0, 0};
  KtStatus s = Project(p, image);
  if (KI_FAILED(s)) return s;
  return s | call<KtDriverPoint2Func>(top(), KI_CALLBACK_DRIVER_POINT2, static_cast<const KtInt32 *>(image));
}

template <typename P, KtStatus (*Project)(const P *, KtInt32 *)> KtStatus line_in_image(const P *a, const P *b) {
  if (!a || !b) return kBad;
  KtInt32 from[2] = {0, 0}, to[2] = {0, 0};
  KtStatus s = Project(a, from);
  if (!KI_FAILED(s)) s |= Project(b, to);
  if (KI_FAILED(s)) return s;
  return s | call<KtDriverLine2Func>(top(), KI_CALLBACK_DRIVER_LINE2, static_cast<const KtInt32 *>(from),
                                     static_cast<const KtInt32 *>(to));
}

// A line drawn by a driver that draws image primitives only: a polyline of two image points.
KtStatus line_as_primitive(const KtInt32 *from, const KtInt32 *to) {
  if (!from || !to) return kBad;
  KtInt32 *points[2] = {const_cast<KtInt32 *>(from), const_cast<KtInt32 *>(to)};
  KtImagePrimitivePoints record{points, nullptr};
  constexpr KtBitfield kFlags = KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_IMAGE_POINTS;
  return call<KtDriverImagePrimitiveFunc>(top(), KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, kFlags, KtInt32{2},
                                          static_cast<const KtImagePrimitivePoints *>(&record));
}

// An image primitive drawn by a driver that draws lines only: polylines, as lines
// joining consecutive points.
KtStatus primitive_as_lines(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *record) {
  if ((flags & KI_IMAGE_PRIM_KIND_MASK) != KI_IMAGE_PRIM_POLYLINE) return kNotAvailable;
  const bool image = flags & KI_IMAGE_PRIM_IMAGE_POINTS;
  if (!image && !(flags & KI_IMAGE_PRIM_SCREEN_POINTS)) return kNotAvailable;
  if (count < 2) return 0;
  if (!record || (image ? !record->image : !record->screen)) return kBad;
  DrState *s = nullptr;
  _KtDriver *d = top(&s);
  if (!d) return KI_COND_NOT_INIT;
  const size_t n = static_cast<size_t>(count);
  void *buffer = s->points;
  if (!ks_id_reserve(&buffer, &s->points_capacity, (n + 1) * 2 * sizeof(KtInt32))) return KI_COND_NO_MEMORY;
  s->points = static_cast<KtInt32 *>(buffer);
  KtInt32 *p = s->points;
  KtStatus st = 0;
  for (size_t i = 0; i < n; ++i) {
    if (image) {
      const KtInt32 *q = record->image[i];
      if (!q) return kBad;
      p[2 * i] = q[0];
      p[2 * i + 1] = q[1];
    } else {
      if (!record->screen[i]) return kBad;
      st |= screen_to_image(record->screen[i], p + 2 * i);
      if (KI_FAILED(st)) return st;
    }
  }
  for (size_t i = 0; i + 1 < n; ++i)
    st |= call<KtDriverLine2Func>(d, KI_CALLBACK_DRIVER_LINE2, static_cast<const KtInt32 *>(p + 2 * i),
                                  static_cast<const KtInt32 *>(p + 2 * i + 2));
  return st;
}

// Primitive begin of a driver that draws no points itself: notes the begun
// primitive, then calls the driver's own primitive begin.
KtStatus prim_begun(void *argument) {
  _KtDriver *d = top();
  if (!d) return KI_COND_NOT_INIT;
  d->prim_begun = 1;
  auto f = dr_fn<KtDriverPointerFunc>(d->own_prim_begin);
  return f ? f(argument) : 0;
}

KtStatus prim_begin_none(void *) { return 0; }
KtStatus prim_end_none(void) { return 0; }

KtStatus reset(void) {
  DrState *s = nullptr;
  _KtDriver *d = top(&s);
  if (!d) return KI_COND_NOT_INIT;
  if (!ks_id_push_driver(d, s)) return kFail;
  KtStatus st = call<KtDriverFunc>(d, KI_CALLBACK_DRIVER_DISPLAY_END);
  st |= call<KtDriverFunc>(d, KI_CALLBACK_DRIVER_DISPLAY_BEGIN);
  ks_id_pop_driver(s);
  return st;
}

// Call-backs marked "null" in the protocol: a driver that does not answer them
// gets the null driver's.
constexpr KtNat8 kFromNull[] = {0x01, 0x02, 0x04, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0E, 0x0F, 0x15,
                                0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x20, 0x21, 0x23, 0x24, 0x25,
                                0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x33, 0x34};

}  // namespace

void ks_id_fill_defaults(_KtDriver *d, const _KtDriver *null_driver) {
  KtFunc *slot = d->slots;
  auto fill = [&](KtNat32 id, KtFunc f) {
    if (!slot[at(id)]) slot[at(id)] = f;
  };
  // Decided on what the driver itself answers, before anything is filled in.
  const bool rgba8 = slot[at(KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8)] != nullptr;
  const bool line = slot[at(KI_CALLBACK_DRIVER_LINE2)] != nullptr;
  const bool primitive = slot[at(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE)] != nullptr;
  const bool points = slot[at(KI_CALLBACK_DRIVER_POINT2)] != nullptr;

  if (null_driver) {
    for (KtNat8 i : kFromNull)
      if (!slot[i]) slot[i] = null_driver->slots[i];
    if (!d->own_image_begin) d->own_image_begin = null_driver->own_image_begin;
    if (!line && !primitive) {
      slot[at(KI_CALLBACK_DRIVER_LINE2)] = null_driver->slots[at(KI_CALLBACK_DRIVER_LINE2)];
      slot[at(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE)] = null_driver->slots[at(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE)];
    }
  }
  if (line != primitive) {
    fill(KI_CALLBACK_DRIVER_LINE2, ki::as_func(line_as_primitive));
    fill(KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, ki::as_func(primitive_as_lines));
  }
  slot[at(KI_CALLBACK_DRIVER_IMAGE_BEGIN)] = ki::as_func(ks_id_image_begin);
  fill(KI_CALLBACK_DRIVER_PRIM_BEGIN, ki::as_func(prim_begin_none));
  fill(KI_CALLBACK_DRIVER_PRIM_END, ki::as_func(prim_end_none));
  if (!points) {
    slot[at(KI_CALLBACK_DRIVER_POINT2)] = ki::as_func(point2);
    d->own_prim_begin = slot[at(KI_CALLBACK_DRIVER_PRIM_BEGIN)];
    slot[at(KI_CALLBACK_DRIVER_PRIM_BEGIN)] = ki::as_func(prim_begun);
  }
  fill(KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT, ki::as_func(colour_float));
  fill(KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT, ki::as_func(bg_colour_float));
  fill(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, ki::as_func(scan_rgb_float));
  fill(KI_CALLBACK_DRIVER_POINT3, ki::as_func(point_in_image<KtPoint, world_to_image>));
  fill(KI_CALLBACK_DRIVER_POINT4, ki::as_func(point_in_image<KtHPoint, screen_to_image>));
  fill(KI_CALLBACK_DRIVER_LINE3, ki::as_func(line_in_image<KtPoint, world_to_image>));
  fill(KI_CALLBACK_DRIVER_LINE4, ki::as_func(line_in_image<KtHPoint, screen_to_image>));
  fill(KI_CALLBACK_DRIVER_EDGE_FLAG, ki::as_func(edge_flag));
  fill(KI_CALLBACK_DRIVER_RESET, ki::as_func(reset));
  fill(KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, rgba8 ? ki::as_func(scan_rgba_float_rgba) : ki::as_func(scan_rgba_float_rgb));
  fill(KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8, ki::as_func(scan_rgba_nat8));
  fill(KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT, ki::as_func(ks_id_ext_begin_default));
  fill(KI_CALLBACK_DRIVER_IMAGE_END_EXT, ki::as_func(ks_id_ext_end_default));
  fill(KI_CALLBACK_DRIVER_IMAGE_EXT, ki::as_func(ks_id_ext_rows_default));
  fill(KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED, ki::as_func(ks_id_channel_supported_default));
}
