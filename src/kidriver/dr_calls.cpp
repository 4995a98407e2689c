// The driver calls: one dispatch function per call-back, routed to a given driver
// or to the current-driver copy (so that interposed call-backs are reached), the
// driver's own controls, dash patterns and line clipping.

#include <cstdio>

#include "dr_internal.h"

namespace {

using namespace dr;

// Sends calls to the call-back slots of a driver. The plain entry points hand their arguments to
// ks_id_call with a call-back id and the matching function type; the later ones need work around
// the call, such as a kept file position, image data held open, a text lock or a type check, and
// turn a null driver into the state's copy themselves. The slot index is the low byte of the
// call-back id. Each successful ks_id_push_driver here is paired with a ks_id_pop_driver before
// the return. The clip window is kept in the driver record, so KiDriverInitLineClip has to run
// before KiDriverLineClip.
constexpr KtNat32 at(KtNat32 id) { return id & 0xFFu; }

}  // namespace

// The driver whose clip window the line-clipping functions use: the driver being
// called, or the current driver when that is its copy.
_KtDriver *ks_id_clip_driver(DrState *s) {
  // Storing and reading the window both go through this choice, so they meet at the same record
  // whether the driver was called directly or through the copy. With no current driver the copy
  // itself is used.
  if (s->top == &s->copy && s->current) return s->current;
  return s->top;
}

// For call-backs that take no arguments; F is the function type that the slot is called with.
#define KI_DISPATCH0(name, id, F) \
  KI_API KtStatus name(_KtDriver *driver) { return ks_id_call<F>(driver, id); }

KI_DISPATCH0(KiDriverDisplayBegin, KI_CALLBACK_DRIVER_DISPLAY_BEGIN, KtDriverFunc)
KI_DISPATCH0(KiDriverDisplayEnd, KI_CALLBACK_DRIVER_DISPLAY_END, KtDriverFunc)
KI_DISPATCH0(KiDriverImageEnd, KI_CALLBACK_DRIVER_IMAGE_END, KtDriverFunc)
KI_DISPATCH0(KiDriverClear, KI_CALLBACK_DRIVER_CLEAR, KtDriverFunc)
KI_DISPATCH0(KiDriverCheckInterrupt, KI_CALLBACK_DRIVER_CHECK_INTERRUPT, KtDriverFunc)
KI_DISPATCH0(KiDriverRefresh, KI_CALLBACK_DRIVER_REFRESH, KtDriverFunc)
KI_DISPATCH0(KiDriverReset, KI_CALLBACK_DRIVER_RESET, KtDriverFunc)
KI_DISPATCH0(KiDriverRtInitialise, KI_CALLBACK_DRIVER_RT_INITIALISE, KtDriverFunc)
KI_DISPATCH0(KiDriverRtTerminate, KI_CALLBACK_DRIVER_RT_TERMINATE, KtDriverFunc)
#undef KI_DISPATCH0

KI_API KtStatus KiDriverImageBegin(_KtDriver *driver, KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
  return ks_id_call<KtDriverImageBeginFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_BEGIN, xmin, xmax, ymin, ymax);
}
KI_API KtStatus KiDriverColourIndex(_KtDriver *driver, KtNat32 index) {
  return ks_id_call<KtDriverIndexFunc>(driver, KI_CALLBACK_DRIVER_COLOUR_INDEX, index);
}
KI_API KtStatus KiDriverBGColourIndex(_KtDriver *driver, KtNat32 index) {
  return ks_id_call<KtDriverIndexFunc>(driver, KI_CALLBACK_DRIVER_BG_COLOUR_INDEX, index);
}
KI_API KtStatus KiDriverColourRGBNat8(_KtDriver *driver, const KtNat8 *rgb) {
  return ks_id_call<KtDriverColourNat8Func>(driver, KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8, rgb);
}
KI_API KtStatus KiDriverBGColourRGBNat8(_KtDriver *driver, const KtNat8 *rgb) {
  return ks_id_call<KtDriverColourNat8Func>(driver, KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8, rgb);
}
KI_API KtStatus KiDriverColourRGBFloat(_KtDriver *driver, const KtColour *colour) {
  return ks_id_call<KtDriverColourFloatFunc>(driver, KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT, colour);
}
KI_API KtStatus KiDriverBGColourRGBFloat(_KtDriver *driver, const KtColour *colour) {
  return ks_id_call<KtDriverColourFloatFunc>(driver, KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT, colour);
}
KI_API KtStatus KiDriverScanIndex(_KtDriver *driver, KtInt32 y, const KtNat32 *row) {
  return ks_id_call<KtDriverScanIndexFunc>(driver, KI_CALLBACK_DRIVER_SCAN_INDEX, y, row);
}
KI_API KtStatus KiDriverScanRGBNat8(_KtDriver *driver, KtInt32 y, const KtNat8 *row) {
  return ks_id_call<KtDriverScanNat8Func>(driver, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, y, row);
}
KI_API KtStatus KiDriverScanRGBFloat(_KtDriver *driver, KtInt32 y, const KtColour *row) {
  return ks_id_call<KtDriverScanFloatFunc>(driver, KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, y, row);
}
KI_API KtStatus KiDriverScanRGBAFloat(_KtDriver *driver, KtInt32 y, const KtColour4 *row) {
  return ks_id_call<KtDriverScanFloat4Func>(driver, KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT, y, row);
}
KI_API KtStatus KiDriverScanRGBANat8(_KtDriver *driver, KtInt32 y, const KtNat8 *row) {
  // Shares its function type with the RGB byte scan, so the id alone tells the two row layouts
  // apart.
  return ks_id_call<KtDriverScanNat8Func>(driver, KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8, y, row);
}
KI_API KtStatus KiDriverPoint2(_KtDriver *driver, const KtInt32 *point) {
  return ks_id_call<KtDriverPoint2Func>(driver, KI_CALLBACK_DRIVER_POINT2, point);
}
KI_API KtStatus KiDriverPoint3(_KtDriver *driver, const KtPoint *point) {
  return ks_id_call<KtDriverPoint3Func>(driver, KI_CALLBACK_DRIVER_POINT3, point);
}
KI_API KtStatus KiDriverPoint4(_KtDriver *driver, const KtHPoint *point) {
  return ks_id_call<KtDriverPoint4Func>(driver, KI_CALLBACK_DRIVER_POINT4, point);
}
KI_API KtStatus KiDriverGetColourCell(_KtDriver *driver, void *cell) {
  return ks_id_call<KtDriverPointerFunc>(driver, KI_CALLBACK_DRIVER_GET_COLOUR_CELL, cell);
}
KI_API KtStatus KiDriverInputData(_KtDriver *driver, KtImage *image) {
  return ks_id_call<KtDriverImageFunc>(driver, KI_CALLBACK_DRIVER_INPUT_DATA, image);
}
KI_API KtStatus KiDriverGeometry(_KtDriver *driver, void *geometry) {
  return ks_id_call<KtDriverPointerFunc>(driver, KI_CALLBACK_DRIVER_GEOMETRY, geometry);
}
KI_API KtStatus KiDriverLine2(_KtDriver *driver, const KtInt32 *from, const KtInt32 *to) {
  return ks_id_call<KtDriverLine2Func>(driver, KI_CALLBACK_DRIVER_LINE2, from, to);
}
KI_API KtStatus KiDriverLine3(_KtDriver *driver, const KtPoint *from, const KtPoint *to) {
  return ks_id_call<KtDriverLine3Func>(driver, KI_CALLBACK_DRIVER_LINE3, from, to);
}
KI_API KtStatus KiDriverLine4(_KtDriver *driver, const KtHPoint *from, const KtHPoint *to) {
  return ks_id_call<KtDriverLine4Func>(driver, KI_CALLBACK_DRIVER_LINE4, from, to);
}
KI_API KtStatus KiDriverEdgeFlag(_KtDriver *driver, KtBitfield flags) {
  return ks_id_call<KtDriverEdgeFlagFunc>(driver, KI_CALLBACK_DRIVER_EDGE_FLAG, flags);
}
KI_API KtStatus KiDriverImageType(_KtDriver *driver, KtInt32 type) {
  return ks_id_call<KtDriverImageTypeFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_TYPE, type);
}
KI_API KtStatus KiDriverPolygon3(_KtDriver *driver, void *a, void *b, void *c) {
  return ks_id_call<KtDriverPolygon3Func>(driver, KI_CALLBACK_DRIVER_POLYGON3, a, b, c);
}
KI_API KtStatus KiDriverImagePrimitive(_KtDriver *driver, KtBitfield flags, KtInt32 count,
                                       const KtImagePrimitivePoints *points) {
  return ks_id_call<KtDriverImagePrimitiveFunc>(driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, flags, count, points);
}
KI_API KtStatus KiDriverGetPointingDevice(_KtDriver *driver, void *a, void *b, void *c) {
  return ks_id_call<KtDriverPointer3Func>(driver, KI_CALLBACK_DRIVER_GET_POINTING_DEVICE, a, b, c);
}
KI_API KtStatus KiDriverNextPointingDevice(_KtDriver *driver, void *a, void *b, void *c, void *d) {
  return ks_id_call<KtDriverPointer4Func>(driver, KI_CALLBACK_DRIVER_NEXT_POINTING_DEVICE, a, b, c, d);
}
KI_API KtStatus KiDriverSetColourCells(_KtDriver *driver, void *unused, KtNat32 **cells, KtNat32 count) {
  // `unused` is still passed on, because the call-back's signature has a place for it.
  return ks_id_call<KtDriverColourCellsFunc>(driver, KI_CALLBACK_DRIVER_SET_COLOUR_CELLS, unused, cells, count);
}
KI_API KtStatus KiDriverPrimGeometry(_KtDriver *driver, void *geometry) {
  return ks_id_call<KtDriverPointerFunc>(driver, KI_CALLBACK_DRIVER_PRIM_GEOMETRY, geometry);
}
KI_API KtStatus KiDriverEdgeGeometry(_KtDriver *driver, void *a, void *b) {
  return ks_id_call<KtDriverPointer2Func>(driver, KI_CALLBACK_DRIVER_EDGE_GEOMETRY, a, b);
}
KI_API KtStatus KiDriverLineThickness(_KtDriver *driver, KtFloat thickness) {
  return ks_id_call<KtDriverLineThicknessFunc>(driver, KI_CALLBACK_DRIVER_LINE_THICKNESS, thickness);
}
KI_API KtStatus KiDriverLinePattern(_KtDriver *driver, const KtFloat *runs, KtInt32 pairs) {
  // `pairs` counts drawn-and-gap pairs, so `runs` holds twice that many values.
  // KiDriverPackedLinePattern also sends null runs, with 0 for an empty pattern and -1 for a full
  // one.
  return ks_id_call<KtDriverLinePatternFunc>(driver, KI_CALLBACK_DRIVER_LINE_PATTERN, runs, pairs);
}

/* ---- calls that differ from the common pattern ------------------------------------------------ */

// A test never moves the image's open file.
KI_API KtStatus KiDriverInputTest(_KtDriver *driver, KtImage *image) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = driver ? driver : &s->copy;
  // A driver with no test call-back gives 0 here, without being dispatched to.
  if (!d->slots[at(KI_CALLBACK_DRIVER_INPUT_TEST)]) return 0;
  FILE *file = image ? image->file : nullptr;
  // -1 stands both for no file and for a stream whose position cannot be told; in either case no
  // seek follows.
  const long position = file ? std::ftell(file) : -1;
  KtStatus r = ks_id_call<KtDriverImageFunc>(d, KI_CALLBACK_DRIVER_INPUT_TEST, image);
  // The position is put back whatever the test returned, so the next test or a real read starts
  // from the same place.
  if (file && position >= 0) std::fseek(file, position, SEEK_SET);
  return r;
}

KI_API KtImage *KiDriverBitBlt(_KtDriver *driver, KtImage *image) {
  DrState *s = ks_id_state();
  if (!s) return nullptr;
  _KtDriver *d = driver ? driver : &s->copy;
  // Pushed and popped by hand because the result is an image pointer, not a status. The steps
  // nest: push, begin data, call, end data, pop; a new early return in between would have to undo
  // those already done.
  if (!ks_id_push_driver(d, s)) return nullptr;
  if (image) KiImageDataBegin(image);
  auto f = dr_fn<KtDriverBitBltFunc>(d->slots[at(KI_CALLBACK_DRIVER_BITBLT)]);
  KtImage *r = f ? f(image) : nullptr;
  if (image) KiImageDataEnd(image);
  ks_id_pop_driver(s);
  return r;
}

KI_API KtStatus KiDriverUpdate(_KtDriver *driver, KtImage *image) {
  KtStatus st = image ? KiImageDataBegin(image) : 0;
  // After a failed begin the driver is not called and KiImageDataEnd is not reached.
  if (KI_FAILED(st)) return st;
  // Combined with |= so that a status from the begin that is not a failure still reaches the
  // caller.
  st |= ks_id_call<KtDriverImageFunc>(driver, KI_CALLBACK_DRIVER_UPDATE, image);
  if (image) KiImageDataEnd(image);
  return st;
}

// Text from several threads never interleaves: every text goes out under the lock.
KI_API KtStatus KiDriverTextOutput(_KtDriver *driver, const char *text) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  _KtDriver *d = driver ? driver : &s->copy;
  KtStatus lock = 0;
  KiThreadDebugLock(s->text_lock, &lock);
  KtStatus r;
  // text_push selects the route: through ks_id_call, or straight to the slot without a push. Both
  // run with the lock held, so a return added here would leave it locked.
  if (s->text_push) {
    r = ks_id_call<KtDriverTextOutputFunc>(d, KI_CALLBACK_DRIVER_TEXT_OUTPUT, text);
  } else {
    auto f = dr_fn<KtDriverTextOutputFunc>(d->slots[at(KI_CALLBACK_DRIVER_TEXT_OUTPUT)]);
    r = f ? f(text) : kNotAvailable;
  }
  KtStatus unlock = 0;
  KiThreadDebugUnlock(s->text_lock, &unlock);
  // A failed unlock is added to the driver's own result and does not replace it.
  if (unlock != 0) r |= kFail;
  return r;
}

KI_API KtInt32 KiDriverTextInput(_KtDriver *driver, char *buffer, KtInt32 size) {
  DrState *s = ks_id_state();
  if (!s) return -1;
  _KtDriver *d = driver ? driver : &s->copy;
  auto f = dr_fn<KtDriverTextInputFunc>(d->slots[at(KI_CALLBACK_DRIVER_TEXT_INPUT)]);
  // -1 means that there is no driver state or no input function; otherwise the call-back's own
  // number is returned.
  if (!f) return -1;
  if (!s->text_push) return f(buffer, size);
  // The return value has no separate status, so a refused push comes back as kNoPush cast to the
  // integer type, not as -1.
  if (!ks_id_push_driver(d, s)) return static_cast<KtInt32>(kNoPush);
  KtInt32 r = f(buffer, size);
  ks_id_pop_driver(s);
  return r;
}

KI_API KtStatus KiDriverGetControl(_KtDriver *driver, KtNat32 key, _data *value) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (!value) return kBad;
  _KtDriver *d = driver ? driver : &s->copy;
  if (!d->control_get) return kFail;
  // The push comes after the checks above, so their early returns have nothing to pop.
  if (!ks_id_push_driver(d, s)) return kNoPush;
  KtStatus r = d->control_get(key, value);
  ks_id_pop_driver(s);
  return r;
}

KI_API KtStatus KiDriverSetControl(_KtDriver *driver, KtNat32 key, _data *value) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  if (!value) return kBad;
  _KtDriver *d = driver ? driver : &s->copy;
  // Setting needs the getter as well, because the present value is read first to learn the type of
  // the control.
  if (!d->control_get || !d->control_set) return kFail;
  if (!ks_id_push_driver(d, s)) return kNoPush;
  _data current = ki::data_none();
  // This read is a probe: a non-zero status means that the driver does not give this key, and the
  // setter is then not called.
  KtStatus r = d->control_get(key, &current);
  if (r != 0) {
    KtNat32 module = 0;
    // The module number is wanted only for the message, and stays 0 for a driver without an entry
    // function.
    if (d->entry) {
      _data a = ki::data_none();
      d->entry(KI_QUERY_MODULE_NUMBER, &a);
      module = a.value.nat32;
    }
    ki::diagnostic(r, 204, kModule, static_cast<KtInt32>(key), static_cast<KtInt32>(module),
                   static_cast<KtInt32>(key & 0xFFFFu));
  } else if (current.type != value->type) {
    // The setter runs only when the types agree, so a driver's control_set can rely on value->type
    // being the type its getter reports.
    r = ki::diagnostic(kBad, 444, kModule, static_cast<KtInt32>(value->type), static_cast<KtInt32>(key),
                       static_cast<KtInt32>(current.type));
  } else {
    r = d->control_set(key, value);
  }
  ks_id_pop_driver(s);
  return r;
}

// A 32-bit dash pattern as alternating drawn and gap runs, from bit 0 upward.
KI_API KtStatus KiDriverPackedLinePattern(_KtDriver *driver, KtNat32 pattern, KtFloat scale) {
  // Must come before the shift loop below, which would never end on a pattern with no bit set.
  if (pattern == 0) return KiDriverLinePattern(driver, nullptr, 0);
  if (pattern == 0xFFFFFFFFu) return KiDriverLinePattern(driver, nullptr, -1);
  while (!(pattern & 1u)) pattern >>= 1;
  // 32 bits give at most 32 runs, reached by 0x55555555. A pattern that ends drawn has an odd
  // number of runs, at most 31, so the gap added at the end fits as well.
  KtFloat runs[33];
  KtInt32 count = 0, gaps = 0;
  // The shift has brought a set bit to position 0, so the first run is always a drawn one. The
  // zeros shifted in at the top lengthen the last gap: 0xF0 becomes 0xF, which is 4 drawn and 28
  // gap.
  bool drawn = true;
  KtInt32 length = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const bool on = (pattern >> bit) & 1u;
    if (on != drawn) {
      // `scale` is the length of the whole 32-bit pattern, so a run of 8 bits measures a quarter
      // of it.
      runs[count++] = static_cast<KtFloat>(length) * scale / 32.0f;
      if (!drawn) ++gaps;  // a gap followed by a drawn run is complete
      drawn = on;
      length = 0;
    }
    ++length;
  }
  runs[count++] = static_cast<KtFloat>(length) * scale / 32.0f;
  // A pattern with bit 31 still set ends on a drawn run that has no gap to pair with, so the first
  // gap is repeated. 0x8000000F gives runs of 4, 27, 1 and again 27 bits.
  if (drawn && count > 1) runs[count++] = runs[1];
  // The last gap is never followed by a drawn run and so was not counted in the loop; the 1 adds
  // it. 0xF00F has runs of 4, 8, 4 and 16 bits: gaps is 1, and 2 pairs are sent.
  return KiDriverLinePattern(driver, runs, gaps + 1);
}

KI_API KtStatus KiDriverResizeNotify(KtNat32 width, KtNat32 height) {
  _data w = ki::data_nat32(width);
  _data h = ki::data_nat32(height);
  // The new size is stored through the driver controls, width first and then height, and the
  // function returns 0 in every case.
  ks_id_control_set(KI_CONTROL_DRIVER_WIDTH, &w);
  ks_id_control_set(KI_CONTROL_DRIVER_HEIGHT, &h);
  return 0;
}

/* ---- line clipping ----------------------------------------------------------------------------- */

KI_API KtStatus KiDriverInitLineClip(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax) {
  DrState *s = ks_id_state();
  if (!s) return KI_COND_NOT_INIT;
  // The four bounds are stored as given, with no check of their order. KiDriverLineClip treats
  // them as inclusive.
  _KtDriver *d = ks_id_clip_driver(s);
  d->clip_xmin = xmin;
  d->clip_xmax = xmax;
  d->clip_ymin = ymin;
  d->clip_ymax = ymax;
  return 0;
}

// The parametric method: the line is cut where it enters and leaves the window.
KI_API KtInt32 KiDriverLineClip(KtInt32 *from, KtInt32 *to) {
  DrState *s = ks_id_state();
  if (!s || !from || !to) return 0;
  const _KtDriver *d = ks_id_clip_driver(s);
  const KtInt32 xmin = d->clip_xmin, xmax = d->clip_xmax, ymin = d->clip_ymin, ymax = d->clip_ymax;
  // A single point has no direction, so it is tested exactly, in integers, against the inclusive
  // window.
  if (from[0] == to[0] && from[1] == to[1])
    return from[0] >= xmin && from[0] <= xmax && from[1] >= ymin && from[1] <= ymax ? 1 : 0;
  // Differences of far-apart points do not fit 32 bits: taken in 64.
  const KtFloat dx = static_cast<KtFloat>(static_cast<int64_t>(to[0]) - from[0]);
  const KtFloat dy = static_cast<KtFloat>(static_cast<int64_t>(to[1]) - from[1]);
  const KtFloat fx = static_cast<KtFloat>(from[0]), fy = static_cast<KtFloat>(from[1]);
  // At parameter t the line is inside edge i when p[i] * t >= q[i], with the edges in the order
  // xmin, xmax, ymin, ymax.
  const KtFloat p[4] = {dx, -dx, dy, -dy};
  const KtFloat q[4] = {static_cast<KtFloat>(xmin) - fx, fx - static_cast<KtFloat>(xmax),
                        static_cast<KtFloat>(ymin) - fy, fy - static_cast<KtFloat>(ymax)};
  // The part still visible runs from enter to leave. For (0,5) to (100,5) in a window of x 25 to
  // 50 and y 0 to 10, enter becomes 0.25 and leave 0.5, which gives (25,5) and (50,5).
  KtFloat enter = 0.0f, leave = 1.0f;
  for (int i = 0; i < 4; ++i) {
    // A positive p crosses this edge inward and can only raise enter; a negative one crosses
    // outward and can only lower leave. Once the two would pass each other, nothing is visible.
    if (p[i] > 0.0f) {
      const KtFloat r = q[i] / p[i];
      if (r > leave) return 0;
      if (r > enter) enter = r;
    } else if (p[i] < 0.0f) {
      const KtFloat r = q[i] / p[i];
      if (r < enter) return 0;
      if (r < leave) leave = r;
    } else if (q[i] > 0.0f) {
      return 0;
    }
  }
  // Both new ends are measured from the original start, so it is kept before `from` is
  // overwritten.
  const int64_t x0 = from[0], y0 = from[1];
  // The cast drops the fraction toward zero, so an offset of -2.5 becomes -2. The sum is made in
  // 64 bits and narrowed only afterwards.
  auto along = [](int64_t start, KtFloat delta, KtFloat t) {
    return static_cast<KtInt32>(start + static_cast<int64_t>(delta * t));
  };
  // An end that was not cut keeps its exact integers, with no trip through floating point. The
  // points are written only from here on, so a line that is rejected leaves the caller's arrays
  // unchanged.
  if (leave < 1.0f) {
    to[0] = along(x0, dx, leave);
    to[1] = along(y0, dy, leave);
  }
  if (enter > 0.0f) {
    from[0] = along(x0, dx, enter);
    from[1] = along(y0, dy, enter);
  }
  return 1;
}
